/*
 * Wraps a file descriptor received from a client as a read-only IStream. CreateDescriptorStream
 * checks the descriptor and name, duplicates the descriptor and gives the copy to the stream,
 * which closes it when destroyed. Reads and seeks go straight to the system calls, so the file
 * position lives in the descriptor and not in the class.
 */
#include "shellsvc/bus/DescriptorStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo::shellsvc {

using platform::com::ComObject;
using platform::com::ComPtr;

namespace {

// Owns m_fd from construction on, so a caller must not close that descriptor itself.
class DescriptorStream final : public ComObject<IStream> {
public:
    DescriptorStream(int fd, QString name) : m_fd(fd), m_name(std::move(name)) {}
    ~DescriptorStream() override { ::close(m_fd); }

    HRESULT Read(void* buffer, ULONG size, ULONG* read) override
    {
        if (read)
            *read = 0;
        if (!buffer && size)
            return STG_E_INVALIDPOINTER;
        ULONG done = 0;
        // One read may return less than asked, so it repeats until the buffer is full or the file
        // ends. With 10 bytes left and 16 asked, it gets 10, then 0, and returns S_FALSE with
        // *read at 10.
        while (done < size) {
            const ssize_t n = ::read(m_fd, static_cast<char*>(buffer) + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return STG_E_READFAULT;
            if (n == 0)
                break;
            done += ULONG(n);
        }
        if (read)
            *read = done;
        return done == size ? S_OK : S_FALSE;
    }
    HRESULT Write(const void*, ULONG, ULONG* written) override
    {
        if (written)
            *written = 0;
        return STG_E_ACCESSDENIED;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override
    {
        const int whence = origin == STREAM_SEEK_SET ? SEEK_SET
                           : origin == STREAM_SEEK_CUR ? SEEK_CUR
                           : origin == STREAM_SEEK_END ? SEEK_END
                                                       : -1;
        if (whence < 0)
            return STG_E_INVALIDFUNCTION;
        // Fails for a target before the start of the file; the position then stays as it was.
        const off_t at = ::lseek(m_fd, off_t(move.QuadPart), whence);
        if (at < 0)
            return STG_E_INVALIDFUNCTION;
        if (newPosition)
            newPosition->QuadPart = ULONGLONG(at);
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* stat, DWORD flags) override
    {
        if (!stat)
            return STG_E_INVALIDPOINTER;
        *stat = STATSTG{};
        struct stat st {};
        if (::fstat(m_fd, &st) != 0)
            return STG_E_ACCESSDENIED;
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = ULONGLONG(st.st_size);
        stat->grfMode = STGM_READ;
        // A stream without a name reports none (not an empty one).
        if (!(flags & STATFLAG_NONAME) && !m_name.isEmpty()) {
            // Room for the terminating zero is included, which utf16() supplies: "a.txt" needs 6
            // units. The caller frees the name with CoTaskMemFree.
            const std::size_t bytes = (std::size_t(m_name.size()) + 1) * sizeof(WCHAR);
            auto* name = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
            if (!name)
                return STG_E_INSUFFICIENTMEMORY;
            std::memcpy(name, m_name.utf16(), bytes);
            stat->pwcsName = name;
        }
        return S_OK;
    }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

private:
    int m_fd;
    QString m_name;
};

} // namespace

bool IsAcceptableBusPath(const QString& path)
{
    // The limit counts UTF-8 bytes, not characters: "é" counts as 2. A zero character would cut
    // the path short in C functions.
    return !path.contains(QChar(0)) && path.toUtf8().size() <= kMaxBusPathBytes;
}

bool IsReadableRegularFile(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // The open mode is tested as well: read-only and read-write pass, write-only does not, as Read
    // would fail.
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_WRONLY;
}

HRESULT CreateDescriptorStream(int fd, const QString& name, IStream** stream)
{
    if (!stream)
        return E_POINTER;
    *stream = nullptr;
    if (!IsReadableRegularFile(fd) || !IsAcceptableBusPath(name))
        return E_INVALIDARG;
    // The copy closes independently of fd, which stays the caller's, but both share one file
    // position, so a Read or Seek here moves fd too.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return E_OUTOFMEMORY;
    *stream = new DescriptorStream(own, name);
    return S_OK;
}

} // namespace tessivo::shellsvc
