// A stand-in for the 32-bit library's TV64 export, loaded by TVo64 from its
// own folder as libPDFTessivo.so. It reads the job record with plain POSIX
// calls (an oracle independent of the project's stream and naming code) and
// writes what it got to the file named by TESSIVO_TEST_TV64_LOG:
//   line 1: the command line; line 2: the record's bytes in hex.
// TESSIVO_TEST_TV64_DELAY_MS makes it a slow reader; TESSIVO_TEST_TV64_MODE
// "silent" answers 0 without reading or setting the event.

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string objectName(const std::string& name)
{
    return "/pdftessivo-" + std::to_string(::getuid()) + "-" + name;
}

void log(const std::string& text)
{
    const char* path = std::getenv("TESSIVO_TEST_TV64_LOG");
    if (!path || !*path)
        return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) int TV64(void*, void*, const char* commandLine, int)
{
    const std::string line = commandLine ? commandLine : "";
    const char* mode = std::getenv("TESSIVO_TEST_TV64_MODE");
    if (mode && std::strcmp(mode, "silent") == 0) {
        log(line + "\nsilent\n");
        return 0;
    }
    if (const char* delay = std::getenv("TESSIVO_TEST_TV64_DELAY_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));

    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos)
        return 0;
    const long size = std::atol(line.substr(0, blank).c_str());
    const std::string name = line.substr(blank + 1);
    const int fd = ::shm_open(objectName(name).c_str(), O_RDONLY, 0);
    if (fd < 0) {
        log(line + "\nno block\n");
        return 0;
    }
    struct stat st {};
    std::string hex;
    if (::fstat(fd, &st) == 0 && size > 0 && st.st_size >= size) {
        void* p = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            static const char digits[] = "0123456789abcdef";
            const auto* b = static_cast<const unsigned char*>(p);
            for (long i = 0; i < size; ++i) {
                hex += digits[b[i] >> 4];
                hex += digits[b[i] & 15];
            }
            ::munmap(p, std::size_t(size));
        }
    }
    ::close(fd);
    log(line + "\n" + hex + "\n");
    // Read: the 64-bit side may go on.
    sem_t* ev = ::sem_open(objectName("PDFTV64Waiting" + name).c_str(), 0);
    if (ev == SEM_FAILED)
        return 0;
    ::sem_post(ev);
    ::sem_close(ev);
    return 1;
}
