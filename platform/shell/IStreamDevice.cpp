#include "platform/shell/IStreamDevice.h"

#include <algorithm>
#include <limits>

namespace tessivo::platform::shell {

TIStreamDevice::TIStreamDevice(IStream* stream, bool writable) : m_stream(stream)
{
    if (!m_stream)
        return;
    // Unbuffered: every read and write goes to the stream at the device's
    // position.
    QIODevice::open((writable ? QIODevice::ReadWrite : QIODevice::ReadOnly) | QIODevice::Unbuffered);
    LARGE_INTEGER none{};
    ULARGE_INTEGER at{};
    if (SUCCEEDED(m_stream->Seek(none, STREAM_SEEK_CUR, &at)) && at.QuadPart > 0 &&
        at.QuadPart <= ULONGLONG(std::numeric_limits<qint64>::max()))
        QIODevice::seek(qint64(at.QuadPart));
}

TIStreamDevice::~TIStreamDevice() { QIODevice::close(); }

qint64 TIStreamDevice::size() const
{
    if (!m_stream)
        return 0;
    STATSTG stat;
    if (FAILED(m_stream->Stat(&stat, STATFLAG_NONAME)))
        return 0;
    CoTaskMemFree(stat.pwcsName);
    return stat.cbSize.QuadPart > ULONGLONG(std::numeric_limits<qint64>::max()) ? 0 : qint64(stat.cbSize.QuadPart);
}

bool TIStreamDevice::seek(qint64 pos)
{
    if (!m_stream || pos < 0)
        return false;
    return QIODevice::seek(pos);
}

// Moves the stream to the device's position, then moves maxSize bytes in
// blocks through step (a read or a write of the stream); a step that moves
// nothing ends it. Answers what moved, -1 when nothing could.
template <typename Step>
static qint64 transfer(IStream* stream, qint64 pos, qint64 maxSize, Step step)
{
    LARGE_INTEGER to{};
    to.QuadPart = pos;
    if (FAILED(stream->Seek(to, STREAM_SEEK_SET, nullptr)))
        return -1;
    qint64 done = 0;
    while (done < maxSize) {
        const ULONG ask = ULONG(std::min<qint64>(maxSize - done, 1 << 20));
        ULONG moved = 0;
        if (FAILED(step(done, ask, &moved)))
            return done > 0 ? done : -1;
        if (moved == 0)
            break;
        done += moved;
    }
    return done;
}

qint64 TIStreamDevice::readData(char* data, qint64 maxSize)
{
    if (!m_stream)
        return -1;
    return transfer(m_stream.get(), pos(), maxSize, [&](qint64 done, ULONG ask, ULONG* got) {
        return m_stream->Read(data + done, ask, got);
    });
}

qint64 TIStreamDevice::writeData(const char* data, qint64 maxSize)
{
    if (!m_stream || !(openMode() & QIODevice::WriteOnly))
        return -1;
    // A stream that takes nothing more (a full disk) gives a short write.
    return transfer(m_stream.get(), pos(), maxSize, [&](qint64 done, ULONG ask, ULONG* put) {
        return m_stream->Write(data + done, ask, put);
    });
}

} // namespace tessivo::platform::shell
