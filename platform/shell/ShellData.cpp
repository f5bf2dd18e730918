/*
 * Supplies the shell's data-transfer pieces on top of POSIX files and the COM task allocator:
 * global memory blocks, dropped-file lists, a data object that offers such a list, and a stream
 * over a file descriptor. A file list travels from the data object's GetData, which lays it out in
 * a global block, through hdropBlockOf, which copies the bytes and releases the medium, to
 * filesFromHDropBlock, which parses them. Streams start in createFileStream, which checks the mode
 * and the file and hands the open descriptor to the stream object; cloning a stream goes through
 * the same function.
 */
#include "platform/shell/ShellData.h"

#include "platform/com/ComPtr.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessivo::platform;
using namespace tessivo::platform::com;

namespace {

// Each global block starts with its size; the caller sees what follows.
constexpr std::size_t kHeader = 16;

} // namespace

// The size is stored in front of the pointer handed out: a request for 100 bytes allocates 116 and
// returns the address 16 bytes in. A request for 0 bytes still gives a block, of size 0.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T size)
{
    auto* raw = static_cast<unsigned char*>(CoTaskMemAlloc(size + kHeader));
    if (!raw)
        return nullptr;
    std::memcpy(raw, &size, sizeof size);
    if (flags & GMEM_ZEROINIT)
        std::memset(raw + kHeader, 0, size);
    return raw + kHeader;
}

// Reads the header in front of the block, so the pointer must be one that GlobalAlloc returned,
// unmoved; memory straight from CoTaskMemAlloc has no such header. Null counts as size 0.
SIZE_T GlobalSize(HGLOBAL block)
{
    if (!block)
        return 0;
    SIZE_T size = 0;
    std::memcpy(&size, static_cast<unsigned char*>(block) - kHeader, sizeof size);
    return size;
}

// Steps back over the header to the address that was really allocated. The answer is null in every
// case, which is how the Windows function reports success.
HGLOBAL GlobalFree(HGLOBAL block)
{
    if (block)
        CoTaskMemFree(static_cast<unsigned char*>(block) - kHeader);
    return nullptr;
}

// The handle is the address itself and blocks do not move, so locking has nothing to do and keeps
// no count.
void* GlobalLock(HGLOBAL block) { return block; }
// FALSE is also what Windows answers once a block is no longer locked, so it is not a sign of
// failure.
BOOL GlobalUnlock(HGLOBAL) { return FALSE; }

// Three uses in one call: index 0xFFFFFFFF answers the number of names, a null buffer answers a
// name's length without its terminator, and otherwise the name is copied and the copied length
// answered. An index past the last name gives 0.
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size)
{
    const SIZE_T total = GlobalSize(drop);
    if (!drop || total < sizeof(DROPFILES))
        return 0;
    DROPFILES head;
    std::memcpy(&head, drop, sizeof head);
    // Only wide lists are read here. The offset pFiles counts bytes from the start of the block,
    // and must lie past the header and within the block before any name is touched.
    if (!head.fWide || head.pFiles < sizeof(DROPFILES) || head.pFiles > total)
        return 0;
    const auto* base = static_cast<const unsigned char*>(drop);
    const std::size_t units = (total - head.pFiles) / sizeof(WCHAR);
    auto unit = [&](std::size_t i) {
        WCHAR c;
        // Copied out rather than dereferenced, because pFiles may be odd and leave the characters
        // unaligned.
        std::memcpy(&c, base + head.pFiles + i * sizeof(WCHAR), sizeof c);
        return c;
    };
    UINT n = 0;
    std::size_t i = 0;
    // An empty name ends the list. For "/a" and "/bc" the units are / a 0 / b c 0 0: the first
    // name stops at unit 2, the second starts at 3 and stops at 6, so index 1 has length 3.
    while (i < units && unit(i) != 0) {
        std::size_t start = i;
        while (i < units && unit(i) != 0)
            ++i;
        if (i >= units)
            break; // a name without its terminator is not a name
        if (n == index) {
            const std::size_t len = i - start;
            if (!buffer)
                return static_cast<UINT>(len);
            if (size == 0)
                return 0;
            // One unit is kept for the terminator: "/bc" into a buffer of 3 copies "/b" and
            // answers 2.
            const std::size_t copy = std::min<std::size_t>(len, size - 1);
            for (std::size_t k = 0; k < copy; ++k)
                buffer[k] = unit(start + k);
            buffer[copy] = 0;
            return static_cast<UINT>(copy);
        }
        ++n;
        ++i;
    }
    return index == 0xFFFFFFFFu ? n : 0;
}

// Frees what a medium carries according to who owns it, and may be called again on the same
// medium, since the fields it decides by are reset at the end.
void ReleaseStgMedium(STGMEDIUM* medium)
{
    if (!medium)
        return;
    // With a release object set, the storage belongs to its provider, so only that object is
    // released and the handle is left alone.
    if (medium->pUnkForRelease) {
        medium->pUnkForRelease->Release();
    } else {
        switch (medium->tymed) {
        case TYMED_HGLOBAL: GlobalFree(medium->hGlobal); break;
        case TYMED_FILE: CoTaskMemFree(medium->lpszFileName); break;
        case TYMED_ISTREAM:
            if (medium->pstm)
                medium->pstm->Release();
            break;
        default: break;
        }
    }
    medium->tymed = TYMED_NULL;
    medium->hGlobal = nullptr;
    medium->pUnkForRelease = nullptr;
}

namespace tessivo::platform::shell {

namespace {

// Offers one fixed file list in one form, CF_HDROP in global memory. The list is set at
// construction and cannot change afterwards, so SetData and the change notifications are refused.
class FileDataObject final : public ComObject<IDataObject> {
public:
    explicit FileDataObject(QStringList files) : m_files(std::move(files)) {}

    HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) override
    {
        if (!format || !medium)
            return E_INVALIDARG;
        // Asking first means that a refused format leaves the medium untouched.
        const HRESULT hr = QueryGetData(format);
        if (hr != S_OK)
            return hr;
        // Starts at 1 for the extra zero that closes the list: "/a" and "/bc" need 1 + 3 + 4 = 8
        // units.
        std::size_t units = 1;
        for (const QString& f : m_files)
            units += f.size() + 1;
        HGLOBAL block = GlobalAlloc(GHND, sizeof(DROPFILES) + units * sizeof(WCHAR));
        if (!block)
            return E_OUTOFMEMORY;
        // The header goes in as default-constructed, so the defaults of DROPFILES have to describe
        // wide names that begin right after it.
        DROPFILES head;
        std::memcpy(block, &head, sizeof head);
        auto* out = static_cast<unsigned char*>(block) + sizeof(DROPFILES);
        for (const QString& f : m_files) {
            std::memcpy(out, f.utf16(), f.size() * sizeof(WCHAR));
            out += (f.size() + 1) * sizeof(WCHAR); // the terminator is zeroed already
        }
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = block;
        // No release object: the block now belongs to the receiver, who frees it with
        // ReleaseStgMedium.
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT GetDataHere(const FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT QueryGetData(const FORMATETC* format) override
    {
        if (!format)
            return E_INVALIDARG;
        if (format->cfFormat != CF_HDROP)
            return DV_E_FORMATETC;
        // tymed is a set of bits, so a caller that accepts several media is served as long as
        // global memory is among them.
        if (!(format->tymed & TYMED_HGLOBAL))
            return DV_E_TYMED;
        if (format->dwAspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        return S_OK;
    }
    // The answer says that the canonical format is the one asked about; only the target device
    // pointer is written, as null.
    HRESULT GetCanonicalFormatEtc(const FORMATETC*, FORMATETC* out) override
    {
        if (out)
            out->ptd = nullptr;
        return DATA_S_SAMEFORMATETC;
    }
    HRESULT SetData(const FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC** formats) override
    {
        // Cleared even though the call fails, so that the caller is not left with a stray pointer
        // to release.
        if (formats)
            *formats = nullptr;
        return E_NOTIMPL;
    }
    HRESULT DAdvise(const FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    QStringList m_files;
};

// The added 11644473600 is the number of seconds from 1601 to 1970, so Unix time 0 becomes
// 116444736000000000. A time before 1970 works too: the unsigned sum wraps back, and -1 s gives
// 11644473599 s.
FILETIME toFileTime(const struct timespec& t)
{
    // 100-ns intervals since 1601-01-01.
    const std::uint64_t v = (static_cast<std::uint64_t>(t.tv_sec) + 11644473600ull) * 10000000ull
        + static_cast<std::uint64_t>(t.tv_nsec) / 100;
    FILETIME f;
    f.dwLowDateTime = static_cast<DWORD>(v & 0xFFFFFFFFu);
    f.dwHighDateTime = static_cast<DWORD>(v >> 32);
    return f;
}

// Serves opening, Stat and SetSize; Read, Write and Seek choose their own codes. A read-only file
// system counts as denied access.
HRESULT errnoToStg(int e)
{
    switch (e) {
    case ENOENT: return STG_E_FILENOTFOUND;
    case ENOTDIR: return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS: return STG_E_ACCESSDENIED;
    case ENOSPC: return STG_E_MEDIUMFULL;
    case ENOMEM: return STG_E_INSUFFICIENTMEMORY;
    default: return E_FAIL;
    }
}

// Owns the descriptor and closes it when destroyed. It keeps no buffer and no position of its own:
// the position is the descriptor's, so code that reads or seeks through FileDescriptor() moves
// this stream as well.
class FileStream final : public ComObject<IStream, IFileStreamDescriptor> {
public:
    FileStream(int fd, QString path, DWORD mode) : m_fd(fd), m_path(std::move(path)), m_mode(mode) {}
    ~FileStream() override { ::close(m_fd); }

    int FileDescriptor() override { return m_fd; }

    HRESULT Read(void* buffer, ULONG size, ULONG* read) override
    {
        if (read)
            *read = 0;
        if (!buffer && size)
            return STG_E_INVALIDPOINTER;
        ULONG done = 0;
        // A single read may return less than asked, so it repeats until the request is filled or
        // the file ends; a call interrupted by a signal is simply tried again.
        while (done < size) {
            const ssize_t n = ::read(m_fd, static_cast<char*>(buffer) + done, size - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                // The bytes that arrived before the fault are still counted for the caller.
                if (read)
                    *read = done;
                return STG_E_READFAULT;
            }
            if (n == 0)
                break;
            done += static_cast<ULONG>(n);
        }
        if (read)
            *read = done;
        // Fewer bytes than asked is end of stream, which a stream reports as success.
        return S_OK;
    }
    HRESULT Write(const void* buffer, ULONG size, ULONG* written) override
    {
        if (written)
            *written = 0;
        // The low two bits of the mode hold the access. It is tested before anything else, so a
        // read-only stream refuses even an empty write.
        if ((m_mode & 3) == STGM_READ)
            return STG_E_ACCESSDENIED;
        if (!buffer && size)
            return STG_E_INVALIDPOINTER;
        ULONG done = 0;
        while (done < size) {
            const ssize_t n = ::write(m_fd, static_cast<const char*>(buffer) + done, size - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (written)
                    *written = done;
                return errno == ENOSPC ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
            }
            done += static_cast<ULONG>(n);
        }
        if (written)
            *written = done;
        return S_OK;
    }
    // The move is signed, and the system refuses one that would land before the start; the
    // position then stays where it was. A position past the end is allowed.
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override
    {
        int whence;
        switch (origin) {
        case STREAM_SEEK_SET: whence = SEEK_SET; break;
        case STREAM_SEEK_CUR: whence = SEEK_CUR; break;
        case STREAM_SEEK_END: whence = SEEK_END; break;
        default: return STG_E_INVALIDFUNCTION;
        }
        const off_t pos = ::lseek(m_fd, static_cast<off_t>(move.QuadPart), whence);
        if (pos < 0)
            return STG_E_INVALIDFUNCTION;
        if (newPosition)
            newPosition->QuadPart = static_cast<ULONGLONG>(pos);
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER size) override
    {
        if ((m_mode & 3) == STGM_READ)
            return STG_E_ACCESSDENIED;
        // The position is not moved by this. Growing the file fills the new part with zeros.
        return ::ftruncate(m_fd, static_cast<off_t>(size.QuadPart)) == 0 ? S_OK : errnoToStg(errno);
    }
    HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override
    {
        if (!target)
            return STG_E_INVALIDPOINTER;
        ULONGLONG left = size.QuadPart, in = 0, out = 0;
        char buf[65536];
        HRESULT hr = S_OK;
        // Copying 100,000 bytes from a file with 70,000 left reads 65,536, then 4,464, then 0, and
        // ends as a success with 70,000 read. The end of the file is therefore seen only in the
        // counts.
        while (left > 0) {
            ULONG got = 0;
            hr = Read(buf, static_cast<ULONG>(std::min<ULONGLONG>(left, sizeof buf)), &got);
            if (FAILED(hr) || got == 0)
                break;
            in += got;
            ULONG put = 0;
            hr = target->Write(buf, got, &put);
            out += put;
            if (FAILED(hr))
                break;
            left -= got;
        }
        if (read)
            read->QuadPart = in;
        if (written)
            written->QuadPart = out;
        return hr;
    }
    // EINVAL means that the descriptor is of a kind that cannot be synced, which is taken as
    // nothing to do.
    HRESULT Commit(DWORD) override { return ::fsync(m_fd) == 0 || errno == EINVAL ? S_OK : STG_E_WRITEFAULT; }
    HRESULT Revert() override { return S_OK; } // a file stream writes through: nothing to take back
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* stat, DWORD flags) override
    {
        if (!stat)
            return STG_E_INVALIDPOINTER;
        *stat = STATSTG{};
        struct stat st;
        if (::fstat(m_fd, &st) != 0)
            return errnoToStg(errno);
        // The name is duplicated only after fstat has succeeded, so that failure leaves nothing to
        // free. The caller frees the name with CoTaskMemFree.
        if (!(flags & STATFLAG_NONAME)) {
            stat->pwcsName = coTaskStrDup(m_path);
            if (!stat->pwcsName)
                return STG_E_INSUFFICIENTMEMORY;
        }
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = static_cast<ULONGLONG>(st.st_size);
        stat->mtime = toFileTime(st.st_mtim);
        stat->ctime = toFileTime(st.st_ctim);
        stat->atime = toFileTime(st.st_atim);
        stat->grfMode = m_mode;
        return S_OK;
    }
    HRESULT Clone(IStream** copy) override
    {
        if (!copy)
            return STG_E_INVALIDPOINTER;
        *copy = nullptr;
        // A duplicated descriptor would share the position; a clone has its own.
        IStream* s = nullptr;
        // The create flag has to go: opening with it again would truncate the file that this
        // stream is using. The clone is opened by path, so it fails when the path can no longer be
        // opened.
        const HRESULT hr = createFileStream(m_path, m_mode & ~STGM_CREATE, &s);
        if (FAILED(hr))
            return hr;
        // The new descriptor starts at 0, so it is moved to where this one stands; from then on
        // the two move apart.
        const off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
        LARGE_INTEGER li;
        li.QuadPart = pos;
        s->Seek(li, STREAM_SEEK_SET, nullptr);
        *copy = s;
        return S_OK;
    }

private:
    int m_fd;
    // Kept as given, for Stat's name and for Clone; a relative path is resolved against the
    // current folder at the time of the clone.
    QString m_path;
    // The whole mode as passed in, which Stat reports back; the access checks look at its low two
    // bits.
    DWORD m_mode;
};

} // namespace

// The files need not exist, as nothing is opened. An empty list still gives an object, whose block
// holds just the header and the closing zero.
HRESULT createFileDataObject(const QStringList& files, IDataObject** object)
{
    return createInstance<FileDataObject>(IDataObject::iid, reinterpret_cast<void**>(object), files);
}

// A null object, a refused format and a damaged block all end as an empty list.
QStringList filesFromDataObject(IDataObject* data)
{
    const QByteArray block = hdropBlockOf(data);
    return filesFromHDropBlock(block.constData(), std::size_t(block.size()));
}

QByteArray hdropBlockOf(IDataObject* data)
{
    QByteArray block;
    if (!data)
        return block;
    // Only the format is set here; the medium and the aspect rest on the defaults of FORMATETC.
    FORMATETC fmt;
    fmt.cfFormat = CF_HDROP;
    STGMEDIUM medium;
    if (data->GetData(&fmt, &medium) != S_OK)
        return block;
    if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) {
        if (const void* bytes = GlobalLock(medium.hGlobal)) {
            // A deep copy, taken before the medium is released below, since the block may be gone
            // after that.
            block = QByteArray(static_cast<const char*>(bytes), qsizetype(GlobalSize(medium.hGlobal)));
            GlobalUnlock(medium.hGlobal);
        }
    }
    // Runs for a medium of another type too, because a successful GetData has handed over
    // something to release.
    ReleaseStgMedium(&medium);
    return block;
}

// Takes plain bytes and their size, so it needs no global handle, and unlike DragQueryFileW it
// reads narrow lists as well. The offset is checked against the size before any name is read, and
// an empty name ends the list.
QStringList filesFromHDropBlock(const void* block, std::size_t size)
{
    QStringList files;
    if (!block || size < sizeof(DROPFILES))
        return files;
    DROPFILES head;
    std::memcpy(&head, block, sizeof head);
    if (head.pFiles < sizeof(DROPFILES) || head.pFiles > size)
        return files;
    const auto* base = static_cast<const unsigned char*>(block) + head.pFiles;
    const std::size_t width = head.fWide ? sizeof(WCHAR) : 1;
    // Counts whole characters only: with wide names an odd byte at the end is ignored.
    const std::size_t units = (size - head.pFiles) / width;
    auto unit = [&](std::size_t i) -> unsigned {
        if (width == 1)
            return base[i];
        WCHAR c;
        std::memcpy(&c, base + i * width, sizeof c);
        return c;
    };
    std::size_t i = 0;
    while (i < units && unit(i) != 0) {
        const std::size_t start = i;
        while (i < units && unit(i) != 0)
            ++i;
        if (i >= units)
            break; // a name without its terminator is not a name
        if (width == 1) {
            files << QString::fromLocal8Bit(reinterpret_cast<const char*>(base + start), qsizetype(i - start));
        } else {
            QString name(qsizetype(i - start), Qt::Uninitialized);
            for (std::size_t k = start; k < i; ++k)
                name[qsizetype(k - start)] = QChar(char16_t(unit(k)));
            files << name;
        }
        ++i;
    }
    return files;
}

HRESULT createFileStream(const QString& path, DWORD mode, IStream** stream)
{
    if (!stream)
        return STG_E_INVALIDPOINTER;
    *stream = nullptr;
    // Close-on-exec keeps the descriptor from being inherited by programs started later.
    int flags = O_CLOEXEC;
    switch (mode & 3) {
    case STGM_READ: flags |= O_RDONLY; break;
    case STGM_WRITE: flags |= O_WRONLY; break;
    case STGM_READWRITE: flags |= O_RDWR; break;
    default: return STG_E_INVALIDFLAG;
    }
    if (mode & STGM_CREATE) {
        // Creating also empties an existing file, which needs write access. Without the create
        // flag a missing file is an error.
        if ((mode & 3) == STGM_READ)
            return STG_E_INVALIDFLAG;
        flags |= O_CREAT | O_TRUNC;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0666);
    if (fd < 0)
        return errnoToStg(errno);
    struct stat st;
    // The system lets a folder be opened for reading, so it has to be turned away here, and the
    // descriptor closed, before a stream takes it over.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return STG_E_ACCESSDENIED;
    }
    return createInstance<FileStream>(IStream::iid, reinterpret_cast<void**>(stream), fd, path, mode);
}

// The size counts characters, terminator included: "Title" into a buffer of 4 gives "Tit". With no
// room for even the terminator nothing is written.
void copyToWide(const QString& text, WCHAR* buffer, std::size_t size)
{
    if (!buffer || size == 0)
        return;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(text.size()), size - 1);
    std::memcpy(buffer, text.utf16(), n * sizeof(WCHAR));
    buffer[n] = 0;
}

} // namespace tessivo::platform::shell

namespace tessivo {

// Gives the name that the stream reports in its statistics; for the file streams above that is the
// whole path they were opened with. Empty when the stream is null, fails or has no name.
QString GetIStreamName(IStream* stream)
{
    if (!stream)
        return {};
    STATSTG stat;
    const HRESULT hr = stream->Stat(&stat, STATFLAG_DEFAULT);
    QString name;
    if (SUCCEEDED(hr) && stat.pwcsName)
        name = QString::fromUtf16(stat.pwcsName);
    // The name was allocated for the caller, so it is freed once the QString holds its own copy.
    CoTaskMemFree(stat.pwcsName);
    return name;
}

} // namespace tessivo
