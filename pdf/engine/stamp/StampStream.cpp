/*
 * Reads and writes the basic values of a stamp model stream: bytes, 32-bit integers, singles and
 * length-prefixed byte strings, with numbers in little-endian order on any host. Fixed-size reads
 * go through readExact, variable ones through StampReadBytes, and the writers all end in
 * StampWriteBytes. A short read or write throws EStampStreamError, and nothing is rewound, so the
 * device stays where the failed call left it.
 */
#include "pdf/engine/stamp/StampStream.h"

#include <QtEndian>
#include <cstring>
#include <limits>

namespace tessivo::pdf::engine {

EStampStreamError::EStampStreamError(qint64 offset, const std::string& what)
    : std::runtime_error(what), Offset(offset)
{
}

namespace {

[[noreturn]] void fail(QIODevice& stream, const std::string& what) { throw EStampStreamError(stream.pos(), what); }

void readExact(QIODevice& stream, char* data, qint64 count, const char* what)
{
    // Taken before the read, so the error's offset marks where the value starts, not where a
    // partial read stopped.
    const qint64 at = stream.pos();
    if (stream.read(data, count) != count)
        throw EStampStreamError(at, std::string("stream ends while reading ") + what);
}

} // namespace

int64_t StampStreamRemaining(QIODevice& stream)
{
    if (stream.isSequential())
        return stream.bytesAvailable();
    // A position past the end gives 0, not a negative count.
    return std::max<int64_t>(0, stream.size() - stream.pos());
}

uint8_t StampReadByte(QIODevice& stream, const char* what)
{
    char c = 0;
    readExact(stream, &c, 1, what);
    return uint8_t(c);
}

int32_t StampReadInt32(QIODevice& stream, const char* what)
{
    char b[4];
    readExact(stream, b, 4, what);
    return qFromLittleEndian<qint32>(b);
}

float StampReadSingle(QIODevice& stream, const char* what)
{
    char b[4];
    readExact(stream, b, 4, what);
    const quint32 bits = qFromLittleEndian<quint32>(b);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

QByteArray StampReadBytes(QIODevice& stream, int64_t count, const char* what)
{
    if (count < 0)
        fail(stream, std::string("negative length of ") + what);
    // Refuses a damaged length before reading any data. A sequential device skips this, as its
    // count covers only what has arrived.
    if (!stream.isSequential() && count > StampStreamRemaining(stream))
        fail(stream, std::string("length ") + std::to_string(count) + " of " + what + " beyond the end of the stream");
    QByteArray data;
    // A sequential device grows the data only with what really arrives.
    constexpr int64_t kChunk = 1 << 20;
    // A count of 2500000 is read as 1048576, 1048576 and 402848 bytes; 0 returns empty without
    // reading.
    while (data.size() < count) {
        const QByteArray part = stream.read(std::min<int64_t>(kChunk, count - data.size()));
        if (part.isEmpty())
            fail(stream, std::string("stream ends while reading ") + what);
        data += part;
    }
    return data;
}

QByteArray StampReadString(QIODevice& stream, const char* what)
{
    const int32_t n = StampReadInt32(stream, what);
    return StampReadBytes(stream, n, what);
}

void StampWriteBytes(QIODevice& stream, const QByteArray& bytes)
{
    if (stream.write(bytes) != bytes.size())
        throw EStampStreamError(stream.pos(), "the stream cannot be written");
}

void StampWriteByte(QIODevice& stream, uint8_t value) { StampWriteBytes(stream, QByteArray(1, char(value))); }

void StampWriteInt32(QIODevice& stream, int32_t value)
{
    char b[4];
    qToLittleEndian<qint32>(value, b);
    StampWriteBytes(stream, QByteArray(b, 4));
}

void StampWriteSingle(QIODevice& stream, float value)
{
    quint32 bits;
    // The bit pattern is stored, so 1.0 goes out as 00 00 80 3F.
    std::memcpy(&bits, &value, 4);
    char b[4];
    qToLittleEndian<quint32>(bits, b);
    StampWriteBytes(stream, QByteArray(b, 4));
}

void StampWriteString(QIODevice& stream, const QByteArray& text)
{
    // Checked before the int32 prefix is written, so an oversized text leaves no partial record.
    if (text.size() > std::numeric_limits<int32_t>::max())
        throw EStampStreamError(stream.pos(), "a text too long for the stream");
    StampWriteInt32(stream, int32_t(text.size()));
    StampWriteBytes(stream, text);
}

} // namespace tessivo::pdf::engine
