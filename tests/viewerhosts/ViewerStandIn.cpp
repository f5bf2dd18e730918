// Stands in for the outside viewer program: records its arguments, its
// parent and its process group in "<TESSIVO_STANDIN_DIR>/<pid>.json", and with
// "--reparent=XID" first puts a window of its own inside XID (as the viewer
// does), so that the host's child-window handling can be seen. Then it waits
// for a signal. With TESSIVO_STANDIN_IGNORE_TERM set it ignores SIGTERM, so
// only SIGKILL ends it.

#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string jsonText(const char* s)
{
    std::string out = "\"";
    for (; *s; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("TESSIVO_STANDIN_IGNORE_TERM"))
        std::signal(SIGTERM, SIG_IGN);
    const char* dir = std::getenv("TESSIVO_STANDIN_DIR");
    if (!dir)
        return 2;

    unsigned long parentWindow = 0;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--reparent=", 11) == 0)
            parentWindow = std::strtoul(argv[i] + 11, nullptr, 10);

    xcb_connection_t* c = nullptr;
    xcb_window_t child = 0;
    if (parentWindow != 0 && std::getenv("DISPLAY")) {
        c = xcb_connect(nullptr, nullptr);
        if (c && !xcb_connection_has_error(c)) {
            child = xcb_generate_id(c);
            xcb_create_window(c, XCB_COPY_FROM_PARENT, child, xcb_window_t(parentWindow), 5, 5, 50, 40, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
            xcb_map_window(c, child);
            // A round trip: the window exists before the record says so.
            free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        }
    }

    std::string record = "{\"pid\":" + std::to_string(getpid()) + ",\"ppid\":" + std::to_string(getppid()) +
                         ",\"pgid\":" + std::to_string(getpgrp()) + ",\"window\":" + std::to_string(child) +
                         ",\"args\":[";
    for (int i = 1; i < argc; ++i)
        record += (i > 1 ? "," : "") + jsonText(argv[i]);
    record += "]}\n";
    const std::string path = std::string(dir) + "/" + std::to_string(getpid()) + ".json";
    const std::string temp = path + ".part";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f)
        return 3;
    std::fputs(record.c_str(), f);
    std::fclose(f);
    std::rename(temp.c_str(), path.c_str());

    for (;;)
        pause();
}
