#pragma once
// What the image-document tests share: a working folder, tools run with a
// bound on their time, small writers of Mobipocket books, BMP files and
// 1-bit pictures, and the pixels of pictures for comparisons.

#include "TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QList>
#include <QString>
#include <QtEndian>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tessivo::test::images {

inline QString work(const QString& name)
{
    const QString dir = testTempDir() + QStringLiteral("/work/");
    QDir().mkpath(dir);
    return dir + name;
}

// Runs a tool that makes a fixture; true when it ends with 0.
inline bool make(const QString& program, const QStringList& args, QByteArray* err = nullptr)
{
    const ProcessResult r = runProcess(program, args, 60000);
    if (err)
        *err = r.err;
    return r.exitCode == 0 && !r.crashed && !r.timedOut;
}

inline QByteArray be16(uint32_t v)
{
    QByteArray b(2, '\0');
    qToBigEndian<uint16_t>(uint16_t(v), b.data());
    return b;
}

inline QByteArray be32(uint32_t v)
{
    QByteArray b(4, '\0');
    qToBigEndian<uint32_t>(v, b.data());
    return b;
}

inline QByteArray le16(uint32_t v)
{
    QByteArray b(2, '\0');
    qToLittleEndian<uint16_t>(uint16_t(v), b.data());
    return b;
}

inline QByteArray le32(uint32_t v)
{
    QByteArray b(4, '\0');
    qToLittleEndian<uint32_t>(v, b.data());
    return b;
}

// ---- Mobipocket books -----------------------------------------------------------------

struct ExthEntry {
    uint32_t Type;
    QByteArray Data;
};

inline QByteArray exthBlock(const std::vector<ExthEntry>& entries)
{
    QByteArray body;
    for (const ExthEntry& e : entries)
        body += be32(e.Type) + be32(uint32_t(8 + e.Data.size())) + e.Data;
    QByteArray block = "EXTH" + be32(uint32_t(12 + body.size())) + be32(uint32_t(entries.size())) + body;
    while (block.size() % 4)
        block += '\0';
    return block;
}

struct Record0 {
    uint16_t Compression = 2;
    uint16_t Field14 = 0; // the 16 bits after the encryption type
    QByteArray Identifier = "MOBI";
    uint32_t HeaderLength = 232;
    uint32_t Encoding = 65001;
    uint32_t FirstImage = 0;
    uint32_t Huffman = 0;
    uint32_t Drm = 0xFFFFFFFFu;
    QByteArray FullName = "A Book";
    std::vector<ExthEntry> Exth;
};

// Record 0: the PalmDOC header, the MOBI header, the EXTH block and the
// full name.
inline QByteArray record0(const Record0& r)
{
    QByteArray palm = be16(r.Compression) + be16(0) + be32(1000) + be16(1) + be16(4096) + be16(0) + be16(r.Field14);
    QByteArray mobi(int(r.HeaderLength), '\0');
    mobi.replace(0, 4, r.Identifier.leftJustified(4, '\0', true));
    auto put = [&mobi](int at, uint32_t v) {
        if (at + 4 <= mobi.size())
            mobi.replace(at, 4, be32(v));
    };
    put(4, r.HeaderLength);
    put(8, 2);
    put(12, r.Encoding);
    put(92, r.FirstImage);
    put(96, r.Huffman);
    put(112, r.Exth.empty() ? 0 : 0x40);
    put(152, r.Drm);
    const QByteArray exth = r.Exth.empty() ? QByteArray() : exthBlock(r.Exth);
    put(68, uint32_t(16 + mobi.size() + exth.size()));
    put(72, uint32_t(r.FullName.size()));
    return palm + mobi + exth + r.FullName + QByteArray(2, '\0');
}

// A Palm database of the records; type and creator as given.
inline QByteArray palmDatabase(const std::vector<QByteArray>& records, const QByteArray& typeCreator = "BOOKMOBI",
                               const std::vector<uint32_t>* offsets = nullptr)
{
    QByteArray header = QByteArray("test book").leftJustified(32, '\0');
    header += be16(0) + be16(0) + be32(0) + be32(0) + be32(0) + be32(0) + be32(0) + be32(0);
    header += typeCreator + be32(0) + be32(0) + be16(uint32_t(records.size()));
    uint32_t at = uint32_t(78 + 8 * records.size() + 2);
    QByteArray table, data;
    for (size_t i = 0; i < records.size(); ++i) {
        table += be32(offsets ? (*offsets)[i] : at) + be32(uint32_t(2 * i));
        at += uint32_t(records[i].size());
        data += records[i];
    }
    return header + table + QByteArray(2, '\0') + data;
}

// ---- Pictures -----------------------------------------------------------------------------

// A 1-bit BMP of the picture's pixels (1 where the picture is white), with
// palette entries 0 and 1 as given and rows stored top-down when asked.
inline QByteArray bmp1(const QImage& picture, QRgb colour0, QRgb colour1, bool topDown)
{
    const int w = picture.width(), h = picture.height();
    const int stride = (w + 31) / 32 * 4;
    QByteArray pixels(stride * h, '\0');
    const bool oneIsWhite = qGray(colour1) > qGray(colour0);
    for (int y = 0; y < h; ++y) {
        const int row = topDown ? y : h - 1 - y;
        for (int x = 0; x < w; ++x) {
            const bool white = qGray(picture.pixel(x, y)) >= 128;
            if (white == oneIsWhite)
                pixels[row * stride + x / 8] = char(uint8_t(pixels[row * stride + x / 8]) | (0x80 >> (x % 8)));
        }
    }
    auto entry = [](QRgb c) { return QByteArray(1, char(qBlue(c))) + char(qGreen(c)) + char(qRed(c)) + '\0'; };
    const QByteArray info = le32(40) + le32(uint32_t(w)) + le32(uint32_t(topDown ? -h : h)) + le16(1) + le16(1) +
                            le32(0) + le32(uint32_t(pixels.size())) + le32(2835) + le32(2835) + le32(2) + le32(0);
    const QByteArray palette = entry(colour0) + entry(colour1);
    const uint32_t offset = uint32_t(14 + info.size() + palette.size());
    return "BM" + le32(uint32_t(offset + pixels.size())) + le32(0) + le32(offset) + info + palette + pixels;
}

// A black-and-white test pattern: text-like strokes, a border, a diagonal.
inline QImage pattern(int width, int height, uint32_t seed = 1)
{
    QImage mono(width, height, QImage::Format_Mono);
    mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    mono.fill(1);
    uint32_t s = seed;
    auto next = [&s]() {
        s = s * 1103515245u + 12345u;
        return (s >> 16) & 0x7FFF;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool border = x == 0 || y == 0 || x == width - 1 || y == height - 1;
            const bool diagonal = height > 1 && x == int(int64_t(y) * (width - 1) / (height - 1));
            const bool stroke = (y / 3) % 4 == 1 && (next() % 7) < 4;
            if (border || diagonal || stroke)
                mono.setPixel(x, y, 0);
        }
    return mono;
}

// Largest difference of one channel (alpha included) between two pictures
// of the same size, -1 when the sizes differ. Where onlyOpaque is set,
// pixels whose alpha in b is 0 compare alpha only.
inline int maxDifference(const QImage& a, const QImage& b, bool onlyOpaque = false)
{
    if (a.size() != b.size() || a.isNull())
        return -1;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int r = 0; r < x.height(); ++r) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(r));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(r));
        for (int c = 0; c < x.width(); ++c) {
            worst = std::max(worst, std::abs(qAlpha(p[c]) - qAlpha(q[c])));
            if (onlyOpaque && qAlpha(q[c]) == 0)
                continue;
            worst = std::max({worst, std::abs(qRed(p[c]) - qRed(q[c])), std::abs(qGreen(p[c]) - qGreen(q[c])),
                              std::abs(qBlue(p[c]) - qBlue(q[c]))});
        }
    }
    return worst;
}

} // namespace tessivo::test::images
