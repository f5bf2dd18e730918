// TVo64 SIZE NAME: brings a job record of the 64-bit shell library into the
// 32-bit library. It loads libPDFTessivo.so from its own folder by full path
// and calls its export TV64 the way rundll32 would, with the command line
// "SIZE NAME"; TV64 opens the record, sets "PDFTV64Waiting" + NAME once it
// has read it, and replays the command or the drop.
//
// Exit codes: 0 TV64 answered 1; 1 it answered 0; 2 wrong arguments (a
// usage line); 3 the library or its export is missing (one line).

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The rundll32 form: window, instance, command line, show mode.
using TV64Fn = int (*)(void* window, void* instance, const char* commandLine, int show);

constexpr int kShowNormal = 1;

bool isDecimalSize(const char* s)
{
    const std::size_t n = std::strlen(s);
    if (n == 0 || n > 10)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return std::stoull(s) <= static_cast<unsigned long long>(INT_MAX);
}

std::string ownFolder()
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    std::string path(buf, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int notAvailable()
{
    std::fputs("TVo64: TV64 is not available in this build\n", stderr);
    return 3;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || !isDecimalSize(argv[1])) {
        std::fputs("usage: TVo64 SIZE NAME\n", stderr);
        return 2;
    }
    const std::string folder = ownFolder();
    if (folder.empty())
        return notAvailable();
    const std::string library = folder + "libPDFTessivo.so";
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return notAvailable();
    // The library stays loaded until the process ends: what it set up at
    // load time goes with the process.
    auto tv64 = reinterpret_cast<TV64Fn>(::dlsym(handle, "TV64"));
    if (!tv64)
        return notAvailable();
    const std::string commandLine = std::string(argv[1]) + ' ' + argv[2];
    return tv64(nullptr, nullptr, commandLine.c_str(), kShowNormal) == 1 ? 0 : 1;
}
