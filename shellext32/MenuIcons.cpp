/*
 * Turns the bytes of an icon file into images of a requested size, scaling a larger image down or
 * padding a smaller one when no exact one exists. LoadIconScaled reads the file, has the directory
 * parsed, lets LoadIconWithScaleDown try the exact and larger entries, and pads only when that
 * answers E_NOTIMPL. A decoded TIcon holds straight-alpha colours and perhaps a separate mask;
 * IconToBitmapPARGB32 alone decides how the two combine, and scaling and padding both go through
 * it. Failures come back as a null icon or a failing HRESULT.
 */
#include "shellext32/MenuIcons.h"

#include <QApplication>
#include <QFile>
#include <QStyle>

#include <algorithm>

namespace tessivo {

namespace {

// Does no bounds check, so the caller must have made sure that four bytes exist at this offset.
// Building the value byte by byte makes it independent of alignment and of the byte order of the
// machine.
uint32_t le32(const QByteArray& b, qsizetype at)
{
    const auto* p = reinterpret_cast<const uchar*>(b.constData()) + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const QByteArray& b, qsizetype at)
{
    const auto* p = reinterpret_cast<const uchar*>(b.constData()) + at;
    return uint16_t(p[0] | p[1] << 8);
}

// A device-independent bitmap with its mask below it (height counts both).
TIcon decodeDib(const QByteArray& d)
{
    // The fixed header fields read below end at byte 36, so this one check covers them all.
    if (d.size() < 40)
        return {};
    const uint32_t headerSize = le32(d, 0);
    const int32_t width = int32_t(le32(d, 4));
    const int32_t doubleHeight = int32_t(le32(d, 8));
    const int bitCount = le16(d, 14);
    const uint32_t compression = le32(d, 16);
    const uint32_t coloursUsed = le32(d, 32);
    if (headerSize < 40 || headerSize > uint32_t(d.size()) || le16(d, 12) != 1)
        return {};
    // 32-bit images may name their channel masks; they are the plain ones.
    if (compression != 0 && !(compression == 3 && bitCount == 32))
        return {};
    // The stored height covers colours and mask, so 32 means a 16-pixel image. A negative height
    // fails the range check that follows.
    const int h = doubleHeight / 2;
    if (width < 1 || width > MaxIconSide || h < 1 || h > MaxIconSide)
        return {};
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)
        return {};
    // With a 40-byte header the three 4-byte channel masks follow it and must be skipped; a longer
    // header already contains them.
    qsizetype pos = qsizetype(headerSize) + (compression == 3 && headerSize == 40 ? 12 : 0);
    QList<QRgb> palette;
    if (bitCount <= 8) {
        const uint32_t full = 1u << bitCount;
        // A count of zero or one beyond the bit depth means a full palette: at 8 bits, 16 gives 16
        // entries, while 0 or 300 gives 256.
        const uint32_t n = coloursUsed && coloursUsed < full ? coloursUsed : full;
        if (pos + qsizetype(n) * 4 > d.size())
            return {};
        for (uint32_t i = 0; i < n; ++i) {
            const qsizetype at = pos + qsizetype(i) * 4;
            // Entries are stored blue, green, red. Alpha stays 0 on purpose: IconToBitmapPARGB32
            // takes an image without any alpha as one whose mask decides what is transparent.
            palette << qRgba(uchar(d[at + 2]), uchar(d[at + 1]), uchar(d[at]), 0);
        }
        pos += qsizetype(n) * 4;
    }
    // Rows are padded to whole 32-bit units: 17 pixels at 24 bits are 408 bits, which gives 13
    // units or 52 bytes.
    const qsizetype stride = (qsizetype(width) * bitCount + 31) / 32 * 4;
    if (pos + stride * h > d.size())
        return {};
    TIcon icon;
    icon.Color = QImage(width, h, QImage::Format_ARGB32);
    const auto* bits = reinterpret_cast<const uchar*>(d.constData()) + pos;
    for (int y = 0; y < h; ++y) {
        // Rows are stored bottom-up, so output row 0 of a 16-row image comes from stored row 15.
        const uchar* row = bits + stride * (h - 1 - y);
        auto* out = reinterpret_cast<QRgb*>(icon.Color.scanLine(y));
        for (int x = 0; x < width; ++x) {
            switch (bitCount) {
            case 32:
                out[x] = qRgba(row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]);
                break;
            case 24:
                out[x] = qRgba(row[3 * x + 2], row[3 * x + 1], row[3 * x], 0);
                break;
            default: {
                const int perByte = 8 / bitCount;
                // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x
                // = 1 by 0.
                const int shift = 8 - bitCount * (x % perByte + 1);
                const int index = (row[x / perByte] >> shift) & ((1 << bitCount) - 1);
                // A short palette can leave indexes without a colour; they must not read past its
                // end.
                out[x] = index < palette.size() ? palette[index] : qRgba(0, 0, 0, 0);
            }
            }
        }
    }
    pos += stride * h;
    // The mask has one bit per pixel whatever the colour depth, with its own padding: 16 or 32
    // pixels take 4 bytes, 33 take 8. A set bit becomes 255, meaning transparent.
    const qsizetype maskStride = (qsizetype(width) + 31) / 32 * 4;
    // An image whose mask is cut off keeps its colours and no mask.
    if (pos + maskStride * h <= d.size()) {
        icon.Mask = QImage(width, h, QImage::Format_Grayscale8);
        const auto* mask = reinterpret_cast<const uchar*>(d.constData()) + pos;
        for (int y = 0; y < h; ++y) {
            const uchar* row = mask + maskStride * (h - 1 - y);
            uchar* out = icon.Mask.scanLine(y);
            for (int x = 0; x < width; ++x)
                out[x] = (row[x / 8] >> (7 - x % 8) & 1) ? 255 : 0;
        }
    }
    return icon;
}

bool readSource(const QString& source, QByteArray& bytes)
{
    QFile f(source);
    if (!f.open(QIODevice::ReadOnly) || f.size() > MaxIconFileBytes)
        return false;
    bytes = f.read(MaxIconFileBytes);
    return true;
}

// The straight-alpha pixels an icon shows.
QImage visiblePixels(const TIcon& icon)
{
    // Goes through the premultiplied form so that the mask has become alpha; the result needs no
    // mask of its own.
    return IconToBitmapPARGB32(icon).convertToFormat(QImage::Format_ARGB32);
}

// The one entry of the best bit depth among those that pass.
template <class Pass>
const TIconDirEntry* bestEntry(const QList<TIconDirEntry>& entries, Pass pass, bool smallest)
{
    // Width decides first, and bit depth only breaks ties between equal widths. The result points
    // into entries, so that list must outlive it unchanged; it is null when nothing passes.
    const TIconDirEntry* best = nullptr;
    for (const TIconDirEntry& e : entries) {
        if (!pass(e))
            continue;
        if (!best || (smallest ? e.Width < best->Width : e.Width > best->Width)
            || (e.Width == best->Width && e.BitCount > best->BitCount))
            best = &e;
    }
    return best;
}

} // namespace

// True means only that the header was valid; the list may still be empty. Entries beyond
// MaxIconImages are ignored, and a truncated directory yields the entries read so far.
bool ReadIconDirectory(const QByteArray& file, QList<TIconDirEntry>& entries)
{
    entries.clear();
    if (file.size() < 6 || file.size() > MaxIconFileBytes || le16(file, 0) != 0 || le16(file, 2) != 1)
        return false;
    const int count = le16(file, 4);
    for (int i = 0; i < count && i < MaxIconImages; ++i) {
        const qsizetype at = 6 + qsizetype(i) * 16;
        if (at + 16 > file.size())
            break;
        TIconDirEntry e;
        // The size is stored in one byte, where 0 stands for 256.
        e.Width = uchar(file[at]) ? uchar(file[at]) : 256;
        e.Height = uchar(file[at + 1]) ? uchar(file[at + 1]) : 256;
        e.BitCount = le16(file, at + 6);
        e.Size = le32(file, at + 8);
        e.Offset = le32(file, at + 12);
        // The sum is made in 64 bits, since two large 32-bit values could wrap round and pass. A
        // bad entry is dropped alone, and the others stay usable.
        if (qint64(e.Offset) + e.Size > file.size() || e.Size == 0)
            continue;
        entries << e;
    }
    return true;
}

// Accepts both forms an entry may hold, told apart by the PNG signature. A PNG result has no mask,
// because its own alpha channel carries the transparency.
TIcon DecodeIconImage(const QByteArray& file, const TIconDirEntry& entry)
{
    if (qint64(entry.Offset) + entry.Size > file.size())
        return {};
    const QByteArray d = file.mid(entry.Offset, entry.Size);
    if (d.startsWith("\x89PNG\r\n\x1a\n")) {
        QImage png;
        if (!png.loadFromData(d, "PNG") || png.width() > MaxIconSide || png.height() > MaxIconSide)
            return {};
        TIcon icon;
        icon.Color = png.convertToFormat(QImage::Format_ARGB32);
        return icon;
    }
    return decodeDib(d);
}

void GetSmallShellIconSize(int& width, int& height)
{
    // Stays at 16 when there is no widget application, as without one there is no style to ask.
    width = height = 16;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    if (QStyle* style = QApplication::style()) {
        const int size = style->pixelMetric(QStyle::PM_SmallIconSize);
        if (size > 0)
            width = height = size;
    }
}

HRESULT LoadIconWithScaleDown(const QString& source, int cx, int cy, TIcon& icon)
{
    icon = TIcon();
    QByteArray file;
    if (!readSource(source, file))
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    QList<TIconDirEntry> entries;
    if (!ReadIconDirectory(file, entries))
        return E_FAIL;
    // Several entries may share the exact size; the one with the most bits per pixel wins.
    if (const TIconDirEntry* e = bestEntry(entries, [&](const TIconDirEntry& e) { return e.Width == cx && e.Height == cy; }, true)) {
        icon = DecodeIconImage(file, *e);
        // The directory can disagree with the image itself, so the decoded size is checked too. On
        // a mismatch the search goes on with the larger entries.
        if (!icon.isNull() && icon.width() == cx && icon.height() == cy)
            return S_OK;
        icon = TIcon();
    }
    const TIconDirEntry* larger = bestEntry(
        entries, [&](const TIconDirEntry& e) { return e.Width >= cx && e.Height >= cy && (e.Width > cx || e.Height > cy); },
        true);
    // This code is a signal to LoadIconScaled, which pads a smaller image on E_NOTIMPL but gives
    // up on any other failure.
    if (!larger)
        return E_NOTIMPL;
    const TIcon big = DecodeIconImage(file, *larger);
    if (big.isNull())
        return E_FAIL;
    // The mask is applied before scaling, so edges blend through alpha and the result carries no
    // mask. Proportions are not kept: the image fills cx by cy.
    icon.Color = visiblePixels(big).scaled(cx, cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_ARGB32);
    return S_OK;
}

TIcon LoadIconScaled(const QString& source, int size, TIconOrigin* origin, int* sourceWidth)
{
    // Both outputs are optional and are reset first, so every early return leaves them at None and
    // 0.
    if (origin)
        *origin = TIconOrigin::None;
    if (sourceWidth)
        *sourceWidth = 0;
    if (size < 1 || size > MaxIconSide)
        return {};
    QByteArray file;
    QList<TIconDirEntry> entries;
    if (!readSource(source, file) || !ReadIconDirectory(file, entries))
        return {};
    TIcon icon;
    const HRESULT hr = LoadIconWithScaleDown(source, size, size, icon);
    if (SUCCEEDED(hr)) {
        const TIconDirEntry* exact = bestEntry(entries, [&](const TIconDirEntry& e) { return e.Width == size && e.Height == size; }, true);
        const TIconDirEntry* larger = bestEntry(entries, [&](const TIconDirEntry& e) { return e.Width > size; }, true);
        if (origin)
            *origin = exact ? TIconOrigin::Exact : TIconOrigin::ScaledDown;
        if (sourceWidth)
            *sourceWidth = exact ? exact->Width : larger ? larger->Width : 0;
        return icon;
    }
    if (hr != E_NOTIMPL)
        return {};
    // Nothing as large: the largest smaller image (the 256-pixel ones aside)
    // centred on a transparent square.
    const TIconDirEntry* smaller = bestEntry(entries, [&](const TIconDirEntry& e) { return e.Width < size && e.Width < 256; }, false);
    if (!smaller)
        return {};
    const TIcon padded = PadIconToSize(DecodeIconImage(file, *smaller), size);
    if (!padded.isNull()) {
        if (origin)
            *origin = TIconOrigin::Padded;
        if (sourceWidth)
            *sourceWidth = smaller->Width;
    }
    return padded;
}

// Only enlarges the canvas, never the pixels; an icon larger than size in either direction gives a
// null icon.
TIcon PadIconToSize(const TIcon& icon, int size)
{
    if (icon.isNull() || icon.width() > size || icon.height() > size)
        return {};
    TIcon padded;
    padded.Color = QImage(size, size, QImage::Format_ARGB32);
    padded.Color.fill(0);
    // The pixels as they show (the mask applied), so that the square around
    // them stays transparent whatever kind of image it was.
    const QImage pixels = visiblePixels(icon);
    // An odd remainder goes to the right and bottom: 16 pixels in 25 leave 4 on the left and 5 on
    // the right.
    const int left = (size - icon.width()) / 2, top = (size - icon.height()) / 2;
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        auto* to = reinterpret_cast<QRgb*>(padded.Color.scanLine(top + y)) + left;
        std::copy(from, from + pixels.width(), to);
    }
    return padded;
}

QImage IconToBitmapPARGB32(const TIcon& icon)
{
    if (icon.isNull())
        return {};
    const QImage color = icon.Color.convertToFormat(QImage::Format_ARGB32);
    // A single pixel with non-zero alpha makes the alpha channel count for the whole image, and
    // the mask is then ignored. If all alpha is 0, the channel is taken as unused; otherwise such
    // icons would come out invisible.
    bool anyAlpha = false;
    for (int y = 0; y < color.height() && !anyAlpha; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(color.constScanLine(y));
        for (int x = 0; x < color.width(); ++x)
            if (qAlpha(row[x])) {
                anyAlpha = true;
                break;
            }
    }
    if (anyAlpha)
        return color.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage out(color.size(), QImage::Format_ARGB32_Premultiplied);
    // A missing mask, or one of another size, is left out, and every pixel becomes opaque.
    const bool haveMask = !icon.Mask.isNull() && icon.Mask.size() == color.size();
    const QImage mask = haveMask ? icon.Mask.convertToFormat(QImage::Format_Grayscale8) : QImage();
    for (int y = 0; y < color.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(color.constScanLine(y));
        auto* to = reinterpret_cast<QRgb*>(out.scanLine(y));
        const uchar* m = haveMask ? mask.constScanLine(y) : nullptr;
        for (int x = 0; x < color.width(); ++x)
            to[x] = (m && m[x]) ? 0 : (from[x] | 0xFF000000u);
    }
    return out;
}

} // namespace tessivo
