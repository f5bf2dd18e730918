/*
 * Presents a COM IStream as a random-access Qt device. There are two positions, the device's and
 * the stream's own: seek() moves only the first, and a read or write brings the stream to it
 * before moving bytes, while Seek() moves the stream and then copies the result back to the
 * device. Results of reads, writes, size changes and moves after construction pass through
 * check(), which chooses between success, a quiet false and an exception. Reads and writes share
 * one block loop.
 */
#include "platform/shell/OleStream.h"

#include <algorithm>
#include <limits>

namespace tessivo::platform::shell {

TOLEStreamError::TOLEStreamError(const QString& message, HRESULT code)
    : std::runtime_error(message.toStdString()), m_code(code)
{
}

TOLEStream::TOLEStream(IStream* stream, bool writable, Failures failures) : m_stream(stream), m_failures(failures)
{
    if (!m_stream)
        return;
    // Opened before the seek below, since a closed QIODevice refuses to seek.
    QIODevice::open((writable ? QIODevice::ReadWrite : QIODevice::ReadOnly) | QIODevice::Unbuffered);
    LARGE_INTEGER none{};
    ULARGE_INTEGER at{};
    // A move by zero only asks where the stream stands; if it cannot tell, the device starts at 0.
    if (SUCCEEDED(m_stream->Seek(none, STREAM_SEEK_CUR, &at)) && at.QuadPart > 0 &&
        at.QuadPart <= ULONGLONG(std::numeric_limits<qint64>::max()))
        QIODevice::seek(qint64(at.QuadPart));
}

TOLEStream::~TOLEStream() { QIODevice::close(); }

QString TOLEStream::CodeName(HRESULT code)
{
    switch (quint32(code)) {
    case 0x00000001u: return QStringLiteral("S_FALSE");
    case 0x8000000Au: return QStringLiteral("E_PENDING");
    case 0x80030001u: return QStringLiteral("STG_E_INVALIDFUNCTION");
    case 0x80030005u: return QStringLiteral("STG_E_ACCESSDENIED");
    case 0x80030009u: return QStringLiteral("STG_E_INVALIDPOINTER");
    case 0x8003001Du: return QStringLiteral("STG_E_WRITEFAULT");
    case 0x80030070u: return QStringLiteral("STG_E_MEDIUMFULL");
    case 0x80030102u: return QStringLiteral("STG_E_REVERTED");
    case 0x80030103u: return QStringLiteral("STG_E_CANTSAVE");
    default: return QStringLiteral("Unknow error");
    }
}

// S_FALSE shows the difference: it passes the lenient test, which takes any success code, and
// fails the strict one, which takes S_OK alone.
bool TOLEStream::check(HRESULT hr, bool strict, const char* operation) const
{
    if (strict ? hr == S_OK : SUCCEEDED(hr))
        return true;
    if (m_failures == Failures::Quiet)
        return false;
    throw TOLEStreamError(QStringLiteral("TOLEStream - Error while %1: %2").arg(QLatin1String(operation), CodeName(hr)),
                          hr);
}

qint64 TOLEStream::size() const
{
    if (!m_stream)
        return 0;
    STATSTG stat;
    // Does not go through check(), so a failing Stat gives 0 on a raising device too.
    if (FAILED(m_stream->Stat(&stat, STATFLAG_NONAME)))
        return 0;
    CoTaskMemFree(stat.pwcsName);
    return stat.cbSize.QuadPart > ULONGLONG(std::numeric_limits<qint64>::max()) ? 0 : qint64(stat.cbSize.QuadPart);
}

bool TOLEStream::seek(qint64 pos)
{
    if (!m_stream || pos < 0)
        return false;
    return QIODevice::seek(pos);
}

qint64 TOLEStream::Seek(qint64 offset, DWORD origin)
{
    if (!m_stream)
        return -1;
    LARGE_INTEGER move{};
    move.QuadPart = offset;
    ULARGE_INTEGER at{};
    if (!check(m_stream->Seek(move, origin, &at), false, "seeking"))
        return -1;
    // Clamped so that a position beyond the signed range does not turn negative.
    const qint64 pos = qint64(std::min<ULONGLONG>(at.QuadPart, ULONGLONG(std::numeric_limits<qint64>::max())));
    QIODevice::seek(pos);
    return pos;
}

void TOLEStream::SetSize(quint64 size)
{
    if (!m_stream)
        return;
    ULARGE_INTEGER s{};
    s.QuadPart = size;
    check(m_stream->SetSize(s), true, "setting size");
}

// Moves maxSize bytes in blocks through step (a read or a write of the
// stream); a step that moves nothing ends it. Answers what moved, -1 when
// nothing could.
template <typename Step>
static qint64 transfer(qint64 maxSize, Step step)
{
    qint64 done = 0;
    while (done < maxSize) {
        // At most 1 MiB a call: 2,500,000 bytes go as 1,048,576, 1,048,576 and 402,848.
        const ULONG ask = ULONG(std::min<qint64>(maxSize - done, 1 << 20));
        ULONG moved = 0;
        // A quiet failure after some blocks answers what those moved; on a raising device the step
        // throws and no count is returned.
        if (!step(done, ask, &moved))
            return done > 0 ? done : -1;
        if (moved == 0)
            break;
        done += moved;
    }
    return done;
}

// Needed before each transfer, because seek() leaves the stream behind and a holder of Stream()
// may have moved it.
bool TOLEStream::toDevicePosition()
{
    LARGE_INTEGER to{};
    to.QuadPart = pos();
    return check(m_stream->Seek(to, STREAM_SEEK_SET, nullptr), false, "seeking");
}

qint64 TOLEStream::readData(char* data, qint64 maxSize)
{
    if (!m_stream || !toDevicePosition())
        return -1;
    // S_FALSE is the stream's end: what it gave is all there is.
    bool ended = false;
    return transfer(maxSize, [&](qint64 done, ULONG ask, ULONG* got) {
        if (ended) {
            *got = 0;
            return true;
        }
        const HRESULT hr = m_stream->Read(data + done, ask, got);
        // With 100 bytes left and 4096 asked, a Read may give 100 and S_FALSE; the next step then
        // reports 0 without calling the stream, and the loop answers 100.
        ended = hr == S_FALSE;
        return check(hr, false, "reading");
    });
}

qint64 TOLEStream::writeData(const char* data, qint64 maxSize)
{
    if (!m_stream || !(openMode() & QIODevice::WriteOnly) || !toDevicePosition())
        return -1;
    // A stream that takes nothing more (a full disk) gives a short write.
    return transfer(maxSize, [&](qint64 done, ULONG ask, ULONG* put) {
        return check(m_stream->Write(data + done, ask, put), true, "writing");
    });
}

} // namespace tessivo::platform::shell
