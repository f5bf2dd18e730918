#include "core/graphics/IconUtils.h"

#include "core/graphics/BitmapBudget.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace tessivo {

namespace {

int roundEven(double v) { return int(std::nearbyint(v)); }

void put16(QByteArray& b, int v)
{
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}
void put32(QByteArray& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

// Bounds-checked little-endian reads from a file image.
struct Bytes {
    const QByteArray& data;
    bool has(qint64 at, qint64 n) const { return at >= 0 && n >= 0 && at + n <= data.size(); }
    std::uint32_t u8(qint64 at) const { return has(at, 1) ? std::uint8_t(data[at]) : 0; }
    std::uint32_t u16(qint64 at) const { return has(at, 2) ? qFromLittleEndian<quint16>(data.constData() + at) : 0; }
    std::uint32_t u32(qint64 at) const { return has(at, 4) ? qFromLittleEndian<quint32>(data.constData() + at) : 0; }
};

// The resource section of a Windows program file (PE).
class PeResources {
public:
    explicit PeResources(const QString& fileName)
    {
        QFile f(fileName);
        // Program files above 256 MiB are not icon sources worth reading.
        if (!f.open(QIODevice::ReadOnly) || f.size() > (qint64(256) << 20))
            return;
        m_data = f.readAll();
        const Bytes b{m_data};
        if (b.u16(0) != 0x5A4D) // "MZ"
            return;
        const qint64 pe = b.u32(0x3C);
        if (b.u32(pe) != 0x00004550) // "PE\0\0"
            return;
        const qint64 coff = pe + 4;
        const int sections = int(b.u16(coff + 2));
        const int optSize = int(b.u16(coff + 16));
        const qint64 opt = coff + 20;
        const std::uint32_t magic = b.u16(opt);
        const qint64 dirs = magic == 0x20B ? opt + 112 : magic == 0x10B ? opt + 96 : -1;
        if (dirs < 0 || !b.has(dirs + 2 * 8, 8))
            return;
        m_resourceRva = b.u32(dirs + 2 * 8);
        const qint64 table = opt + optSize;
        for (int i = 0; i < sections && b.has(table + 40 * i, 40); ++i) {
            const qint64 s = table + 40 * i;
            m_sections.push_back({b.u32(s + 12), std::max(b.u32(s + 8), b.u32(s + 16)), b.u32(s + 20),
                                  b.u32(s + 16)});
        }
        m_root = fileOffset(m_resourceRva);
        m_valid = m_root >= 0 && b.has(m_root, 16);
    }

    bool valid() const { return m_valid; }

    struct Entry {
        bool named;
        QString name;
        std::uint32_t id;
        qint64 target; // offset from the resource root, subdirectory flag cleared
        bool isDirectory;
    };

    // Entries of the directory at offset (from the root); named ones first.
    std::vector<Entry> entries(qint64 dirOffset) const
    {
        std::vector<Entry> list;
        const Bytes b{m_data};
        const qint64 dir = m_root + dirOffset;
        if (!b.has(dir, 16))
            return list;
        const int count = int(b.u16(dir + 12) + b.u16(dir + 14));
        for (int i = 0; i < count && i < 4096; ++i) {
            const qint64 e = dir + 16 + 8 * i;
            if (!b.has(e, 8))
                break;
            const std::uint32_t nameField = b.u32(e), dataField = b.u32(e + 4);
            Entry entry{(nameField & 0x80000000u) != 0, {}, nameField & 0xFFFF,
                        qint64(dataField & 0x7FFFFFFFu), (dataField & 0x80000000u) != 0};
            if (entry.named) {
                const qint64 s = m_root + (nameField & 0x7FFFFFFFu);
                const int len = int(b.u16(s));
                if (b.has(s + 2, 2 * qint64(len)))
                    entry.name = QString::fromUtf16(reinterpret_cast<const char16_t*>(m_data.constData() + s + 2), len);
            }
            list.push_back(entry);
        }
        return list;
    }

    // The bytes of the first language's data under type/name.
    std::optional<QByteArray> data(const Entry& nameEntry) const
    {
        qint64 target = nameEntry.target;
        bool isDir = nameEntry.isDirectory;
        for (int depth = 0; isDir && depth < 2; ++depth) { // language level
            const auto langs = entries(target);
            if (langs.empty())
                return std::nullopt;
            target = langs.front().target;
            isDir = langs.front().isDirectory;
        }
        if (isDir)
            return std::nullopt;
        const Bytes b{m_data};
        const qint64 leaf = m_root + target;
        if (!b.has(leaf, 16))
            return std::nullopt;
        const qint64 at = fileOffset(b.u32(leaf));
        const qint64 size = b.u32(leaf + 4);
        if (at < 0 || !b.has(at, size))
            return std::nullopt;
        return m_data.mid(at, size);
    }

    std::optional<Entry> type(std::uint32_t id) const
    {
        for (const Entry& e : entries(0))
            if (!e.named && e.id == id && e.isDirectory)
                return e;
        return std::nullopt;
    }

private:
    struct Section {
        std::uint32_t rva, size, raw, rawSize;
    };
    qint64 fileOffset(std::uint32_t rva) const
    {
        for (const Section& s : m_sections)
            if (rva >= s.rva && rva < s.rva + s.size && rva - s.rva < s.rawSize)
                return qint64(s.raw) + (rva - s.rva);
        return -1;
    }

    QByteArray m_data;
    std::vector<Section> m_sections;
    std::uint32_t m_resourceRva = 0;
    qint64 m_root = -1;
    bool m_valid = false;
};

constexpr std::uint32_t RT_ICON = 3, RT_GROUP_ICON = 14;

QString entryName(const PeResources::Entry& e) { return e.named ? e.name : QString::number(e.id); }

// The best image of an icon file for the size (Qt's reader reads each
// image of the file in turn).
QImage readIcon(QIODevice& device, QSize wanted, bool iconOnly)
{
    QImageReader reader(&device, iconOnly ? QByteArray("ico") : QByteArray());
    if (reader.format() != "ico") {
        if (iconOnly)
            return {};
        return reader.read();
    }
    QImage best;
    for (int i = 0; i < std::max(reader.imageCount(), 1); ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
        const QImage img = reader.read();
        if (img.isNull())
            continue;
        if (best.isNull() || img.size() == wanted ||
            (best.size() != wanted &&
             std::abs(img.width() - wanted.width()) < std::abs(best.width() - wanted.width())))
            best = img;
    }
    return best.convertToFormat(QImage::Format_ARGB32);
}

bool isIconFile(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray h = f.read(4);
    return h.size() == 4 && h[0] == 0 && h[1] == 0 && h[2] == 1 && h[3] == 0;
}

} // namespace

QSize GetIconSize(const QImage& icon) { return icon.isNull() ? QSize(0, 0) : icon.size(); }
QSize GetIconGraphicSize(const QImage& icon) { return GetIconSize(icon); }

void WriteIconToStream(QIODevice& stream, const QImage& icon, bool withLength)
{
    const QImage img = icon.convertToFormat(QImage::Format_ARGB32);
    const int w = img.width(), h = img.height();
    const std::uint32_t colourBytes = std::uint32_t(w) * h * 4;
    const std::uint32_t maskStride = std::uint32_t((w + 31) / 32 * 4);
    const std::uint32_t maskBytes = maskStride * h;
    const std::uint32_t imageSize = 40 + colourBytes + maskBytes;
    QByteArray out;
    if (withLength)
        put32(out, imageSize + 22);
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    out.append(char(w & 0xFF));
    out.append(char(h & 0xFF));
    put16(out, 1 * 32); // planes x bits per pixel of the colour bitmap
    put16(out, 0);
    put16(out, 0);
    put32(out, imageSize);
    put32(out, 22);
    // Colour header, height doubled for the mask that follows.
    put32(out, 40);
    put32(out, std::uint32_t(w));
    put32(out, std::uint32_t(2 * h));
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);
    put32(out, colourBytes);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (int y = h - 1; y >= 0; --y) // bottom-up, blue first
        out.append(reinterpret_cast<const char*>(img.constScanLine(y)), w * 4);
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(int(maskStride), '\0');
        const auto* px = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (qAlpha(px[x]) == 0)
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        out.append(row);
    }
    stream.write(out);
}

QStringList EnumIconGroupNames(const QString& fileName)
{
    QStringList names;
    const PeResources pe(fileName);
    if (!pe.valid())
        return names;
    if (const auto groups = pe.type(RT_GROUP_ICON))
        for (const auto& e : pe.entries(groups->target))
            names << entryName(e);
    return names;
}

bool ExtractIconFromFile(const QString& fileName, QIODevice& stream)
{
    const QStringList names = EnumIconGroupNames(fileName);
    return !names.isEmpty() && ExtractIconGroup(fileName, stream, names.first());
}

bool ExtractIconGroup(const QString& fileName, QIODevice& stream, const QString& groupName)
{
    const PeResources pe(fileName);
    if (!pe.valid())
        return false;
    const auto groups = pe.type(RT_GROUP_ICON);
    const auto icons = pe.type(RT_ICON);
    if (!groups || !icons)
        return false;
    // By name (names compare without regard to case), then "#" + name as an id.
    std::optional<PeResources::Entry> group;
    const auto list = pe.entries(groups->target);
    for (const auto& e : list)
        if (e.named && e.name.compare(groupName, Qt::CaseInsensitive) == 0)
            group = e;
    bool isNumber = false;
    const uint id = groupName.startsWith('#') ? groupName.mid(1).toUInt(&isNumber) : groupName.toUInt(&isNumber);
    if (!group && isNumber)
        for (const auto& e : list)
            if (!e.named && e.id == id)
                group = e;
    if (!group)
        return false;
    const auto dir = pe.data(*group);
    if (!dir)
        return false;
    const Bytes g{*dir};
    const int count = int(g.u16(4));
    struct Image {
        int width, height, colours, bits, planes;
        bool png;
        QByteArray data;
    };
    std::vector<Image> images;
    const auto iconEntries = pe.entries(icons->target);
    for (int i = 0; i < count; ++i) {
        const qint64 e = 6 + 14 * qint64(i);
        if (!g.has(e, 14))
            return false;
        const std::uint32_t iconId = g.u16(e + 12);
        std::optional<QByteArray> bytes;
        for (const auto& ie : iconEntries)
            if (!ie.named && ie.id == iconId)
                bytes = pe.data(ie);
        if (!bytes)
            return false;
        Image img{};
        img.data = *bytes;
        img.png = img.data.startsWith("\x89PNG\r\n\x1a\n");
        const Bytes d{img.data};
        if (img.png) {
            img.width = int(g.u8(e));
            img.height = int(g.u8(e + 1));
            img.colours = int(g.u8(e + 2));
            img.bits = int(g.u16(e + 6));
            img.planes = 1;
        } else {
            if (!d.has(0, 40))
                return false;
            img.width = int(d.u32(4));
            img.height = int(d.u32(8) / 2);
            img.planes = int(d.u16(12));
            img.bits = int(d.u16(14));
            img.colours = img.planes * img.bits;
        }
        if (img.width == 0)
            img.width = 256;
        if (img.height == 0)
            img.height = 256;
        images.push_back(std::move(img));
    }
    // Images wider than 256 pixels cannot be described in an icon file.
    std::vector<const Image*> kept;
    for (const Image& img : images)
        if (img.width <= 256)
            kept.push_back(&img);
    QByteArray out;
    put16(out, 0);
    put16(out, 1);
    put16(out, int(kept.size()));
    std::uint32_t offset = std::uint32_t(6 + 16 * kept.size());
    for (const Image* img : kept) {
        out.append(char(img->width == 256 ? 0 : img->width));
        out.append(char(img->height >= 256 ? 0 : img->height));
        if (img->png) {
            out.append(char(img->bits <= 8 ? (1 << img->bits) & 0xFF : 0));
            out.append('\0');
            put16(out, 1);
            put16(out, img->bits);
        } else {
            const int pb = img->planes * img->bits;
            out.append(char(pb < 8 ? 1 << pb : 0));
            out.append('\0');
            put16(out, img->planes);
            put16(out, img->bits);
        }
        put32(out, std::uint32_t(img->data.size()));
        put32(out, offset);
        offset += std::uint32_t(img->data.size());
    }
    for (const Image* img : kept) {
        QByteArray data = img->data;
        if (!img->png && data.size() >= 24)
            std::memset(data.data() + 20, 0, 4); // image-size field of the header
        out.append(data);
    }
    return stream.write(out) == out.size();
}

bool LoadSmallIconIntoImage(QImage& image, const QString& fileName)
{
    image = QImage();
    try {
        const QSize small(16, 16);
        QImage loaded;
        bool icon = false;
        if (QFileInfo(fileName).suffix().compare("exe", Qt::CaseInsensitive) == 0) {
            QBuffer buffer;
            buffer.open(QIODevice::ReadWrite);
            if (ExtractIconFromFile(fileName, buffer)) {
                buffer.seek(0);
                loaded = readIcon(buffer, small, true);
                icon = !loaded.isNull();
            }
        } else {
            QFile f(fileName);
            if (!f.open(QIODevice::ReadOnly))
                return false;
            icon = isIconFile(fileName);
            loaded = readIcon(f, small, icon);
        }
        if (loaded.isNull())
            return false;
        if (icon) {
            if (GetIconGraphicSize(loaded) != small) {
                // Asked again for 16 x 16 from the file itself: a program file
                // is no icon file, so this fails for it.
                QFile f(fileName);
                if (!f.open(QIODevice::ReadOnly))
                    return false;
                loaded = readIcon(f, small, true);
                if (loaded.isNull())
                    return false;
            }
            if (GetIconGraphicSize(loaded) == small) {
                image = loaded;
                return true;
            }
            // Scaled to 16 x 16 as an image list does, and round-tripped
            // through the icon file format.
            const QImage scaled = loaded.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            QBuffer ico;
            ico.open(QIODevice::ReadWrite);
            WriteIconToStream(ico, scaled, false);
            ico.seek(0);
            image = readIcon(ico, small, true);
            return !image.isNull();
        }
        // Another picture: stretched onto white into (0, 0)-(15, 15), so the
        // last row and column stay white; white is the transparent colour.
        QImage bitmap(small, QImage::Format_ARGB32);
        bitmap.fill(qRgb(255, 255, 255));
        {
            QPainter p(&bitmap);
            p.setRenderHint(QPainter::SmoothPixmapTransform, false);
            p.drawImage(QRect(0, 0, 15, 15), loaded);
        }
        for (int y = 0; y < 16; ++y) {
            auto* px = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
            for (int x = 0; x < 16; ++x)
                px[x] = (px[x] & 0x00FFFFFFu) == 0x00FFFFFFu ? 0x00FFFFFFu : (px[x] | 0xFF000000u);
        }
        QBuffer ico;
        ico.open(QIODevice::ReadWrite);
        WriteIconToStream(ico, bitmap, false);
        ico.seek(0);
        image = readIcon(ico, small, true);
        return !image.isNull();
    } catch (...) {
        image = QImage();
        return false;
    }
}

namespace {

// Source pixel spans of an area-weighted resampling along one axis.
struct Span {
    int first, last;
    double firstWeight, lastWeight;
};

Span areaSpan(int i, int sourceSize, int targetSize)
{
    const double start = double(i) * sourceSize / targetSize;
    const double end = double(i + 1) * sourceSize / targetSize;
    Span s;
    s.first = int(std::trunc(start));
    s.firstWeight = 1 - (start - std::trunc(start));
    if (end == std::trunc(end)) {
        s.last = int(end) - 1;
        s.lastWeight = 1;
    } else {
        s.last = int(std::trunc(end));
        s.lastWeight = end - std::trunc(end);
    }
    s.last = std::min(s.last, sourceSize - 1);
    if (s.first >= s.last) {
        s.last = s.first;
        s.firstWeight = s.lastWeight = end - start;
    }
    return s;
}

double weightAt(const Span& s, int k)
{
    if (k == s.first)
        return s.firstWeight;
    if (k == s.last)
        return s.lastWeight;
    return 1;
}

QImage areaResample(const QImage& src, int tw, int th)
{
    QImage target(tw, th, QImage::Format_RGB32);
    std::vector<Span> cols(static_cast<std::size_t>(tw));
    for (int c = 0; c < tw; ++c)
        cols[size_t(c)] = areaSpan(c, src.width(), tw);
    for (int r = 0; r < th; ++r) {
        const Span rs = areaSpan(r, src.height(), th);
        auto* out = reinterpret_cast<QRgb*>(target.scanLine(r));
        for (int c = 0; c < tw; ++c) {
            const Span& cs = cols[size_t(c)];
            double sum[3] = {0, 0, 0}, total = 0;
            for (int y = rs.first; y <= rs.last; ++y) {
                const auto* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
                const double wy = weightAt(rs, y);
                for (int x = cs.first; x <= cs.last; ++x) {
                    const double w = wy * weightAt(cs, x);
                    sum[0] += w * qRed(in[x]);
                    sum[1] += w * qGreen(in[x]);
                    sum[2] += w * qBlue(in[x]);
                    total += w;
                }
            }
            // Qt's 32-bit RGB format keeps its fourth byte opaque.
            out[c] = total > 0 ? qRgb(roundEven(sum[0] / total), roundEven(sum[1] / total),
                                      roundEven(sum[2] / total))
                               : qRgb(0, 0, 0);
        }
    }
    return target;
}

} // namespace

void ResampleBitmap(const QImage& source, QImage& target, double factor)
{
    const QImage src = source.convertToFormat(QImage::Format_ARGB32);
    const int tw = roundEven(src.width() * factor), th = roundEven(src.height() * factor);
    if (src.isNull() || tw <= 0 || th <= 0 || !BitmapSizeAllowed(tw, th)) {
        target = QImage();
        return;
    }
    if (tw >= src.width()) {
        target = areaResample(src, tw, th);
        return;
    }
    QImage out(tw, th, QImage::Format_ARGB32);
    auto range = [&](int i, int limit) {
        const int first = std::min(roundEven(i / factor), limit - 1);
        const int last = std::clamp(roundEven((i + 1) / factor) - 1, first, limit - 1);
        return std::pair(first, last);
    };
    for (int r = 0; r < th; ++r) {
        const auto [y0, y1] = range(r, src.height());
        uchar* o = out.scanLine(r);
        for (int c = 0; c < tw; ++c) {
            const auto [x0, x1] = range(c, src.width());
            int sum[4] = {0, 0, 0, 0};
            for (int y = y0; y <= y1; ++y) {
                const uchar* in = src.constScanLine(y);
                for (int x = x0; x <= x1; ++x)
                    for (int k = 0; k < 4; ++k)
                        sum[k] += in[4 * x + k];
            }
            const int n = (y1 - y0 + 1) * (x1 - x0 + 1);
            for (int k = 0; k < 4; ++k)
                o[4 * c + k] = uchar(roundEven(double(sum[k]) / n));
        }
    }
    target = out;
}

void AddBitmapMasked(QList<QImage>& list, const QImage& bitmap, QRgb colour)
{
    QImage img = bitmap.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* px = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if ((px[x] & 0x00FFFFFFu) == (colour & 0x00FFFFFFu))
                px[x] = 0;
    }
    list.append(img);
}

void ResampleImageList(const QList<QImage>& source, QList<QImage>& target, int width, int height,
                       QRgb buttonFace)
{
    target.clear();
    for (const QImage& image : source) {
        QImage canvas(image.size(), QImage::Format_ARGB32);
        canvas.fill(buttonFace);
        {
            QPainter p(&canvas);
            p.drawImage(0, 0, image);
        }
        const QImage resampled = areaResample(canvas, width, height);
        AddBitmapMasked(target, resampled, buttonFace);
    }
}

} // namespace tessivo
