#include "platform/shell/IStreamDevice.h"

#include <algorithm>
#include <limits>

namespace tessivo::platform::shell {

TIStreamDevice::TIStreamDevice(IStream* stream) : m_stream(stream)
{
    if (!m_stream)
        return;
    // Unbuffered: every read goes to the stream at the device's position.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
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

qint64 TIStreamDevice::readData(char* data, qint64 maxSize)
{
    if (!m_stream)
        return -1;
    LARGE_INTEGER to{};
    to.QuadPart = pos();
    if (FAILED(m_stream->Seek(to, STREAM_SEEK_SET, nullptr)))
        return -1;
    qint64 done = 0;
    while (done < maxSize) {
        const ULONG ask = ULONG(std::min<qint64>(maxSize - done, 1 << 20));
        ULONG got = 0;
        if (FAILED(m_stream->Read(data + done, ask, &got)))
            return done > 0 ? done : -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

qint64 TIStreamDevice::writeData(const char*, qint64) { return -1; }

} // namespace tessivo::platform::shell
