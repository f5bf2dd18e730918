#include "core/graphics/PngChunks.h"

#include <QByteArray>
#include <algorithm>
#include <cstdint>

namespace tessivo {

namespace {

constexpr char PngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr qint64 SignatureSize = 8;
constexpr qint64 ChunkHeaderSize = 8; // length, type
constexpr qint64 CrcSize = 4;
constexpr std::uint32_t MaxChunkLength = 0x7FFFFFFF;

std::uint32_t bigEndian32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(u[0]) << 24 | std::uint32_t(u[1]) << 16 | std::uint32_t(u[2]) << 8 | u[3];
}

std::uint32_t littleEndian32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(u[3]) << 24 | std::uint32_t(u[2]) << 16 | std::uint32_t(u[1]) << 8 | u[0];
}

std::uint16_t littleEndian16(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint16_t(u[1] << 8 | u[0]);
}

// Reads size bytes at an absolute position; empty when fewer are there.
QByteArray readAt(QIODevice& device, qint64 at, qint64 size)
{
    if (!device.seek(at))
        return {};
    QByteArray bytes = device.read(size);
    return bytes.size() == size ? bytes : QByteArray();
}

bool startsWithSignature(QIODevice& device, qint64 at, qint64 end)
{
    return end - at >= SignatureSize && readAt(device, at, SignatureSize) == QByteArray(PngSignature, SignatureSize);
}

// The chunks of the PNG stream whose signature is at start, up to IEND or
// end. A header cut short by end is no allocation: libpng fails on it.
bool chunksFit(QIODevice& device, qint64 start, qint64 end)
{
    qint64 at = start + SignatureSize;
    while (end - at >= ChunkHeaderSize) {
        const QByteArray header = readAt(device, at, ChunkHeaderSize);
        if (header.isEmpty())
            return false;
        const std::uint32_t length = bigEndian32(header.constData());
        if (length > MaxChunkLength || qint64(length) + CrcSize > end - at - ChunkHeaderSize)
            return false;
        if (header.mid(4) == "IEND")
            return true;
        at += ChunkHeaderSize + qint64(length) + CrcSize;
    }
    return true;
}

// The stream at start, when there is one, within [start, end).
bool entryFits(QIODevice& device, qint64 start, qint64 end)
{
    return !startsWithSignature(device, start, end) || chunksFit(device, start, end);
}

// ICO and CUR: reserved 0, type 1 or 2, a count, then 16-byte entries
// whose last two fields are the image's size and its offset in the file.
bool iconEntriesFit(QIODevice& device, qint64 base, qint64 end)
{
    const QByteArray head = readAt(device, base, 6);
    if (head.isEmpty() || littleEndian16(head.constData()) != 0)
        return true;
    const std::uint16_t type = littleEndian16(head.constData() + 2);
    const std::uint16_t count = littleEndian16(head.constData() + 4);
    if ((type != 1 && type != 2) || count == 0)
        return true;
    const qint64 listed = std::min<qint64>(count, (end - base - 6) / 16);
    const QByteArray entries = readAt(device, base + 6, listed * 16);
    for (qint64 i = 0; i < listed; ++i) {
        const char* e = entries.constData() + i * 16;
        const qint64 size = littleEndian32(e + 8);
        const qint64 offset = base + qint64(littleEndian32(e + 12));
        if (offset >= end)
            continue;
        // The reader takes the entry's declared size, or what the file holds.
        if (!entryFits(device, offset, std::min(end, offset + size)))
            return false;
    }
    return true;
}

// ICNS: "icns" and the file's length, then entries of a type and a length
// that counts their own 8-byte header.
bool appleIconEntriesFit(QIODevice& device, qint64 base, qint64 end)
{
    const QByteArray head = readAt(device, base, 8);
    if (head.isEmpty() || !head.startsWith("icns"))
        return true;
    const qint64 last = std::min(end, base + qint64(bigEndian32(head.constData() + 4)));
    qint64 at = base + 8;
    while (last - at >= 8) {
        const QByteArray entry = readAt(device, at, 8);
        if (entry.isEmpty())
            return false;
        const qint64 length = bigEndian32(entry.constData() + 4);
        if (length < 8)
            break;
        if (!entryFits(device, at + 8, std::min(last, at + length)))
            return false;
        at += length;
    }
    return true;
}

} // namespace

bool PngChunkLengthsFit(QIODevice& device)
{
    if (!device.isOpen() || !device.isReadable() || device.isSequential())
        return false;
    const qint64 base = device.pos();
    const qint64 end = device.size();
    const bool fits =
        entryFits(device, base, end) && iconEntriesFit(device, base, end) && appleIconEntriesFit(device, base, end);
    device.seek(base);
    return fits;
}

bool SplitWideColourKey(QIODevice& device, qint64 maxBytes, QByteArray& bytes, TPngColourKey& key)
{
    key = TPngColourKey();
    if (!device.isOpen() || !device.isReadable() || device.isSequential())
        return false;
    const qint64 base = device.pos();
    const qint64 end = device.size();
    auto done = [&](bool result) {
        device.seek(base);
        return result;
    };
    // The signature and the IHDR chunk: 16 bits per sample, colour type 2.
    const QByteArray head = readAt(device, base, SignatureSize + ChunkHeaderSize + 13);
    if (head.isEmpty() || !head.startsWith(QByteArray(PngSignature, SignatureSize)) ||
        head.mid(SignatureSize + 4, 4) != "IHDR" || head[SignatureSize + ChunkHeaderSize + 8] != 16 ||
        head[SignatureSize + ChunkHeaderSize + 9] != 2 || end - base > maxBytes)
        return done(false);
    // A tRNS chunk stands before the image data.
    for (qint64 at = base + SignatureSize; end - at >= ChunkHeaderSize;) {
        const QByteArray header = readAt(device, at, ChunkHeaderSize);
        if (header.isEmpty())
            return done(false);
        const std::uint32_t length = bigEndian32(header.constData());
        const QByteArray type = header.mid(4, 4);
        if (length > MaxChunkLength || type == "IDAT" || type == "IEND")
            return done(false);
        const qint64 next = at + ChunkHeaderSize + qint64(length) + CrcSize;
        if (type == "tRNS") {
            if (length != 6 || next > end)
                return done(false);
            const QByteArray sample = readAt(device, at + ChunkHeaderSize, 6);
            if (sample.isEmpty())
                return done(false);
            const auto* u = reinterpret_cast<const unsigned char*>(sample.constData());
            key.Present = true;
            key.Red = std::uint16_t(u[0] << 8 | u[1]);
            key.Green = std::uint16_t(u[2] << 8 | u[3]);
            key.Blue = std::uint16_t(u[4] << 8 | u[5]);
            bytes = readAt(device, base, at - base) + readAt(device, next, end - next);
            return done(bytes.size() == end - base - (next - at));
        }
        at = next;
    }
    return done(false);
}

QImage ApplyWideColourKey(const QImage& image, const TPngColourKey& key)
{
    if (!key.Present || image.isNull())
        return image;
    QImage keyed = image.convertToFormat(QImage::Format_RGBA64);
    for (int y = 0; y < keyed.height(); ++y) {
        auto* line = reinterpret_cast<QRgba64*>(keyed.scanLine(y));
        for (int x = 0; x < keyed.width(); ++x)
            if (line[x].red() == key.Red && line[x].green() == key.Green && line[x].blue() == key.Blue)
                line[x].setAlpha(0);
    }
    return keyed;
}

} // namespace tessivo
