#pragma once
// What the image-object tests share: our source of a file's image objects,
// pdfimages' list and PNG files, and the comparisons of pixels.

#include "InkOracle.h"
#include "TestSupport.h"

#include "tools/imagesources/PdfGetImages.h"
#include "tools/imagesources/ImagesDecoder.h"

#include <QDir>
#include <QImage>
#include <cmath>
#include <map>
#include <memory>

namespace tessivo::test::pdfimages {

// Pixels as 8-bit RGB, one row after another; empty for a null picture.
inline QByteArray rgbBytes(const QImage& picture)
{
    if (picture.isNull())
        return {};
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    QByteArray out;
    out.reserve(qsizetype(rgb.width()) * rgb.height() * 3);
    for (int y = 0; y < rgb.height(); ++y)
        out.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), qsizetype(rgb.width()) * 3);
    return out;
}

// Pixels as 8-bit grey (for pictures of grey pixels: a quarter of the
// memory of RGB on the large pages of fax files).
inline QByteArray greyBytes(const QImage& picture)
{
    if (picture.isNull())
        return {};
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    QByteArray out;
    out.reserve(qsizetype(grey.width()) * grey.height());
    for (int y = 0; y < grey.height(); ++y)
        out.append(reinterpret_cast<const char*>(grey.constScanLine(y)), grey.width());
    return out;
}

// The largest difference of one channel, -1 when the sizes differ or there
// is nothing.
inline int maxChannelDifference(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size() || a.isEmpty())
        return -1;
    int worst = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int(uchar(a[i])) - int(uchar(b[i]))));
    return worst;
}

inline double psnrOf(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size() || a.isEmpty())
        return 0;
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const double d = double(uchar(a[i])) - double(uchar(b[i]));
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// A picture of one colour passes against a blank one: our pictures must
// have more than one.
inline bool severalColours(const QByteArray& rgb)
{
    for (qsizetype i = 3; i + 2 < rgb.size(); i += 3)
        if (rgb.mid(i, 3) != rgb.left(3))
            return true;
    return false;
}

// Every colour channel turned over.
inline QByteArray inverted(QByteArray rgb)
{
    for (char& c : rgb)
        c = char(255 - uchar(c));
    return rgb;
}

// MuPDF's rendering at 360 dpi of a page that draws an image one point a
// sample: the ink values at the centre of each sample's five-pixel square.
inline QByteArray centreInks(const QString& pam, int width, int height)
{
    int w = 0, h = 0;
    QByteArray inks;
    if (!readCmykPam(pam, w, h, inks) || w != 5 * width || h != 5 * height)
        return {};
    QByteArray out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out += inks.mid((qsizetype(5 * y + 2) * w + 5 * x + 2) * 4, 4);
    return out;
}

// The program's ink rule, and the JPEG decoder's (max(0, 255 - C - K)).
inline QByteArray inkRuleRgb(const QByteArray& inks, bool jpegRule)
{
    QByteArray out;
    for (qsizetype i = 0; i + 3 < inks.size(); i += 4) {
        const auto* ink = reinterpret_cast<const uchar*>(inks.constData() + i);
        if (!jpegRule) {
            out += inksToRgb(ink);
            continue;
        }
        for (int c = 0; c < 3; ++c)
            out += char(std::max(0, 255 - int(ink[c]) - int(ink[3])));
    }
    return out;
}

// One row of pdfimages -list.
struct PopplerImage {
    int Page = 0, Num = 0;
    QByteArray Type; // image, mask, smask, stencil
    int Width = 0, Height = 0;
    QByteArray Color;
    int Bpc = 0;
    QByteArray Enc; // image, jpeg, jpx, jbig2, ccitt
    int Object = 0;
};

inline std::vector<PopplerImage> parsePopplerList(const QByteArray& out)
{
    std::vector<PopplerImage> rows;
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        bool ok = false;
        if (f.size() < 12 || (f[0].toInt(&ok), !ok))
            continue;
        PopplerImage p;
        p.Page = f[0].toInt();
        p.Num = f[1].toInt();
        p.Type = f[2];
        p.Width = f[3].toInt();
        p.Height = f[4].toInt();
        p.Color = f[5];
        p.Bpc = f[7].toInt();
        p.Enc = f[8];
        p.Object = f[10].toInt();
        rows.push_back(p);
    }
    return rows;
}

// Our colour kind for pdfimages' color column (-1: not one kind).
inline int colourKindOf(const QByteArray& popplerColor)
{
    static const std::map<QByteArray, int> kinds = {{"gray", 1}, {"rgb", 3}, {"cmyk", 5}, {"lab", 6},
                                                    {"index", 8}, {"sep", 9}, {"devn", 9}, {"-", 0}};
    const auto it = kinds.find(popplerColor);
    return it == kinds.end() ? -1 : it->second;
}

// Our source of a file's image objects, opened with password; null (with a
// failure recorded) when it is not made, not ready or not opened.
inline std::unique_ptr<imaging::TPDFGetImages> openImages(const QString& pdf, const QString& password = {},
                                                          bool brief = false)
{
    std::unique_ptr<imaging::TImagesDecoder> source = imaging::CreateImagesDecoder(pdf, QString(), brief, false);
    auto* images = dynamic_cast<imaging::TPDFGetImages*>(source.get());
    if (!images || !images->Ready) {
        ADD_FAILURE() << pdf.toStdString() << ": no ready source of image objects";
        return nullptr;
    }
    bool unsupported = false;
    if (!images->CanExtract(password, unsupported)) {
        ADD_FAILURE() << pdf.toStdString() << ": not opened with the password";
        return nullptr;
    }
    source.release();
    return std::unique_ptr<imaging::TPDFGetImages>(images);
}

// Object number's image decoded: its pixels (as RGB when asked), with the
// result of Select and DecodeToBitmap and what the source says of it.
struct Decoded {
    int Select = -1, Decode = -1;
    QImage Bitmap;
    QString Description;
    QByteArray Rgb;
    int Kind = -1, Bpc = 0, ColorKind = 0;
    bool Mask = false;
    QString Reason;
};

inline Decoded decodeObject(imaging::TPDFGetImages& source, int object, bool rgb = true)
{
    Decoded d;
    d.Select = source.Select(object, false);
    if (d.Select == 1) {
        d.Decode = source.DecodeToBitmap(d.Bitmap, object, true, d.Description);
        if (d.Decode == 1 && rgb)
            d.Rgb = rgbBytes(d.Bitmap);
    }
    if (d.Select != -1) {
        d.Kind = source.ImageKind;
        d.Bpc = source.BitsPerComponent;
        d.ColorKind = source.ColorKind;
        d.Mask = source.ImageMask;
    }
    d.Reason = source.Reason;
    return d;
}

} // namespace tessivo::test::pdfimages
