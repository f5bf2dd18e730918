// Fuzz entry of reading a file's protection: the input is a whole file,
// whose structure, /Encrypt dictionary and crypt filters are read without
// a password. Nothing may crash, read out of bounds or hang.

#include "pdf/engine/encrypt/PdfEncrypt.h"

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

using namespace tessivo::pdf::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One memory file for every input, read through its /proc name.
    static const int fd = ::memfd_create("fuzz-security-read", 0);
    if (fd < 0 || ::ftruncate(fd, 0) != 0)
        return 0;
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, off_t(done));
        if (n <= 0)
            return 0;
        done += size_t(n);
    }
    TPDFSetResetEncryptByPassword reader(TDocOpenParams{});
    reader.ReadEncryption(QStringLiteral("/proc/self/fd/%1").arg(fd));
    return 0;
}
