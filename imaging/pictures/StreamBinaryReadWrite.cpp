/*
 * Reads integers of a chosen byte order from a wrapped device, which does the actual input and
 * output. The integer reads go through readRaw, which gathers the bytes, and assemble, which
 * builds the value by shifts, so the host's own byte order does not matter. The wrapper and the
 * device each keep a position, and seeking has to move both. Moving the wrapped device directly
 * leaves the wrapper's position behind.
 */
#include "imaging/pictures/StreamBinaryReadWrite.h"

#include <QBuffer>
#include <QFile>
#include <cstring>
#include <stdexcept>

namespace tessivo::imaging {

// 0x12345678 becomes 0x12347856.
std::uint32_t SwapEndian16(std::uint32_t value)
{
    return (value & 0xFFFF0000u) | ((value & 0xFFu) << 8) | ((value >> 8) & 0xFFu);
}

std::uint32_t SwapEndian32(std::uint32_t value)
{
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

// Swaps the bytes within each half and exchanges the halves: 0x0102030405060708 becomes
// 0x0807060504030201.
std::uint64_t SwapEndian64(std::uint64_t value)
{
    return (std::uint64_t(SwapEndian32(std::uint32_t(value))) << 32) |
           SwapEndian32(std::uint32_t(value >> 32));
}

TStreamBinaryReadWrite::TStreamBinaryReadWrite(QIODevice* stream, bool ownsStream, bool bigEndian)
    : m_stream(stream), m_ownsStream(ownsStream), m_bigEndian(bigEndian)
{
    if (!m_stream)
        throw std::invalid_argument("TStreamBinaryReadWrite needs a stream");
    // Unbuffered: every read and seek reaches the wrapped device at once, so
    // positions never drift apart.
    QIODevice::open((m_stream->openMode() & QIODevice::ReadWrite) | QIODevice::Unbuffered);
    // Starts the wrapper where the device already stands, so reading goes on from there; a
    // sequential device has no position to take over.
    if (!m_stream->isSequential())
        QIODevice::seek(m_stream->pos());
}

std::unique_ptr<TStreamBinaryReadWrite> TStreamBinaryReadWrite::CreateFromFile(const QString& fileName,
                                                                               QIODevice::OpenMode mode,
                                                                               bool bigEndian)
{
    auto file = std::make_unique<QFile>(fileName);
    if (!file->open(mode))
        throw std::runtime_error(QStringLiteral("Cannot open file \"%1\". %2")
                                     .arg(fileName, file->errorString())
                                     .toStdString());
    return std::make_unique<TStreamBinaryReadWrite>(file.release(), true, bigEndian);
}

TStreamBinaryReadWrite::~TStreamBinaryReadWrite()
{
    QIODevice::close();
    if (m_ownsStream)
        delete m_stream;
}

bool TStreamBinaryReadWrite::isSequential() const { return m_stream && m_stream->isSequential(); }

qint64 TStreamBinaryReadWrite::size() const { return m_stream ? m_stream->size() : 0; }

bool TStreamBinaryReadWrite::seek(qint64 pos)
{
    // The device moves first; if it refuses, the wrapper's position stays as it was.
    if (!m_stream || !m_stream->seek(pos))
        return false;
    return QIODevice::seek(pos);
}

bool TStreamBinaryReadWrite::SetSize(qint64 newSize)
{
    if (auto* file = qobject_cast<QFileDevice*>(m_stream))
        return file->resize(newSize);
    if (auto* buffer = qobject_cast<QBuffer*>(m_stream)) {
        buffer->buffer().resize(newSize);
        return true;
    }
    return false;
}

qint64 TStreamBinaryReadWrite::readData(char* data, qint64 maxSize)
{
    return m_stream ? m_stream->read(data, maxSize) : -1;
}

qint64 TStreamBinaryReadWrite::writeData(const char* data, qint64 maxSize)
{
    return m_stream ? m_stream->write(data, maxSize) : -1;
}

// Loops because a device may deliver less than asked for; 0 or an error ends the loop. The zeroing
// beforehand is what makes missing bytes count as zero.
qint64 TStreamBinaryReadWrite::readRaw(unsigned char* buffer, qint64 n)
{
    std::memset(buffer, 0, size_t(n));
    qint64 done = 0;
    while (done < n) {
        const qint64 got = read(reinterpret_cast<char*>(buffer) + done, n - done);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

namespace {

// The bytes 12 34 (hex) give 0x1234 as big-endian and 0x3412 as little-endian. n may be at most 8.
std::uint64_t assemble(const unsigned char* b, int n, bool bigEndian)
{
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= std::uint64_t(b[i]) << (8 * (bigEndian ? n - 1 - i : i));
    return v;
}

} // namespace

std::uint16_t TStreamBinaryReadWrite::GetUInt16()
{
    unsigned char b[2];
    readRaw(b, 2);
    return std::uint16_t(assemble(b, 2, m_bigEndian));
}

// With just 12 34 (hex) left, a big-endian read gives 0x12340000 and a little-endian one
// 0x00003412. Callers that must notice the end use TryReadUInt32.
std::uint32_t TStreamBinaryReadWrite::GetUInt32()
{
    unsigned char b[4];
    readRaw(b, 4);
    return std::uint32_t(assemble(b, 4, m_bigEndian));
}

std::uint16_t TStreamBinaryReadWrite::ReadWord(std::uint16_t& value) { return value = GetUInt16(); }

std::uint32_t TStreamBinaryReadWrite::ReadCardinal(std::uint32_t& value) { return value = GetUInt32(); }

std::int32_t TStreamBinaryReadWrite::ReadInteger(std::int32_t& value)
{
    return value = std::int32_t(GetUInt32());
}

bool TStreamBinaryReadWrite::TryReadUInt32(std::uint32_t& value)
{
    unsigned char b[4];
    // A short read still consumes the bytes it got. With 12 34 (hex) left in a big-endian stream,
    // value becomes 0x3412, unlike GetUInt32's result.
    const qint64 got = readRaw(b, 4);
    // Short: the bytes as read, unswapped, i.e. in memory order.
    value = std::uint32_t(assemble(b, 4, got == 4 && m_bigEndian));
    return got == 4;
}

bool TStreamBinaryReadWrite::TryReadUInt64(std::uint64_t& value)
{
    unsigned char b[8];
    const qint64 got = readRaw(b, 8);
    value = assemble(b, 8, got == 8 && m_bigEndian);
    return got == 8;
}

// The wrapper keeps its pointer and goes on using the device, so the caller must not delete it
// while the wrapper is still in use.
QIODevice* TStreamBinaryReadWrite::DetachStream()
{
    m_ownsStream = false;
    return m_stream;
}

} // namespace tessivo::imaging
