/*
 * Builds a small PDF in memory with one page for each image kind, and measures how close two
 * pictures are. ImagesFixturePdf stores the samples of synthetic pictures in different encodings
 * and hands each object to a TWriter under a fixed number; finish then lays the objects out in
 * number order with a matching cross-reference table. The numbers are a shared plan: 1 the
 * catalog, 2 the page tree, 10 on the pages, 20 on their contents, 30 the layer, 31 and 32 the
 * signature, 40 on the images, 60 the soft mask. Psnr stands apart and serves the tests that
 * compare rendered pages.
 */
#include "ReduceFixtures.h"

#include "pdf/engine/newdoc/PdfStreamWriter.h"
#include "tools/reduceimages/ImageEncoding.h"

#include <QBuffer>
#include <cmath>
#include <map>

namespace tessivo::test::reduce {

namespace {

// Both halve evenly, to the 120 by 90 the tests expect, and W is a multiple of 8, so a 1-bit row
// fills its 30 bytes without padding.
constexpr int W = 240, H = 180;

QByteArray deflate(const QByteArray& in)
{
    QByteArray out;
    pdf::engine::DeflateBytes(in, out);
    return out;
}

// QImage pads scan lines to four bytes and PDF rows are not padded that way, so the rows are
// copied one by one: a 2 pixel RGB row gives 6 of its 8 bytes. Any format but Grayscale8 is taken
// to have three bytes per pixel.
QByteArray samples(const QImage& image)
{
    QByteArray out;
    const int bpl = image.format() == QImage::Format_Grayscale8 ? image.width() : image.width() * 3;
    for (int y = 0; y < image.height(); ++y)
        out.append(reinterpret_cast<const char*>(image.constScanLine(y)), bpl);
    return out;
}

// Keeps objects by number, so they may be added in any order, and adding a number twice replaces
// the first text.
struct TWriter {
    std::map<int, QByteArray> objects;
    void add(int n, const QByteArray& text) { objects[n] = text; }
    void stream(int n, const QByteArray& dict, const QByteArray& data)
    {
        // /Length counts the data alone; the newline before endstream lies outside it.
        objects[n] = "<<" + dict + "/Length " + QByteArray::number(data.size()) + ">>\nstream\n" + data + "\nendstream";
    }
    QByteArray finish(int root)
    {
        QByteArray out = "%PDF-1.6\n%\xE2\xE3\xCF\xD3\n";
        // One above the highest number, as object 0 counts too: with 60 as the highest it is 61.
        // At least one object must have been added.
        const int size = objects.rbegin()->first + 1;
        std::vector<qint64> offsets(size_t(size), -1);
        for (const auto& [n, text] : objects) {
            // Taken before the object is appended, so the offset points at its "n 0 obj".
            offsets[size_t(n)] = out.size();
            out += QByteArray::number(n) + " 0 obj\n" + text + "\nendobj\n";
        }
        const qint64 xref = out.size();
        out += "xref\n0 " + QByteArray::number(size) + "\n0000000000 65535 f \n";
        for (int n = 1; n < size; ++n) {
            char line[32];
            // Numbers without an object, such as 3 to 9, still need an entry and are written as
            // free. Each entry must be exactly 20 bytes, which is why a space stands before the
            // newline.
            if (offsets[size_t(n)] < 0)
                std::snprintf(line, sizeof line, "%010d %05d f \n", 0, 1);
            else
                std::snprintf(line, sizeof line, "%010lld %05d n \n", static_cast<long long>(offsets[size_t(n)]), 0);
            out += line;
        }
        out += "trailer\n<</Size " + QByteArray::number(size) + "/Root " + QByteArray::number(root) +
               " 0 R/ID[<00112233445566778899AABBCCDDEEFF><00112233445566778899AABBCCDDEEFF>]>>\nstartxref\n" +
               QByteArray::number(xref) + "\n%%EOF\n";
        return out;
    }
};

} // namespace

QImage FixturePicture(int width, int height, bool gray)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // u and v stay below 1, and the amplitudes keep red within 28 to 228, green within 40
            // to 220 and blue within 38 to 218, so no value wraps in the cast to uchar.
            const double u = double(x) / width, v = double(y) / height;
            row[3 * x] = uchar(std::lround(128 + 100 * std::sin(6.0 * u) * std::cos(4.0 * v)));
            row[3 * x + 1] = uchar(std::lround(40 + 180 * u * v));
            row[3 * x + 2] = uchar(std::lround(128 + 90 * std::cos(5.0 * u + 3.0 * v)));
        }
    }
    return gray ? image.convertToFormat(QImage::Format_Grayscale8) : image;
}

int ImageObject(int image)
{
    return 40 + image;
}

QByteArray ImagesFixturePdf(bool signed_)
{
    TWriter w;
    const QByteArray dims = "/Type/XObject/Subtype/Image/Width " + QByteArray::number(W) + "/Height " +
                            QByteArray::number(H);
    const QImage rgb = FixturePicture(W, H, false);
    const QImage gray = FixturePicture(W, H, true);
    QByteArray jpeg;
    tweaks::EncodeJpeg(rgb, 90, jpeg);
    w.stream(ImageObject(fiDctRgb), dims + "/ColorSpace/DeviceRGB/BitsPerComponent 8/Filter/DCTDecode", jpeg);
    // The buffer can be filled again because stream has already copied the first picture's bytes
    // into its object.
    tweaks::EncodeJpeg(gray, 90, jpeg);
    w.stream(ImageObject(fiDctGray), dims + "/ColorSpace/DeviceGray/BitsPerComponent 8/Filter/DCTDecode", jpeg);
    // The soft mask: an ellipse with soft edges.
    QImage alpha(W, H, QImage::Format_Grayscale8);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double dx = (x - W / 2.0) / (W / 2.0), dy = (y - H / 2.0) / (H / 2.0);
            // Opaque up to 0.8 of the radius, about half at the edge of the ellipse and 0 from 1.2
            // on; the corners, at about 1.41, would be negative without the clamp.
            alpha.scanLine(y)[x] = uchar(std::clamp(std::lround(255 * (1.2 - std::sqrt(dx * dx + dy * dy)) * 2.5), 0L, 255L));
        }
    w.stream(ImageObject(fiFlateRgbSMask),
             dims + "/ColorSpace/DeviceRGB/BitsPerComponent 8/Filter/FlateDecode/SMask " +
                 QByteArray::number(SMaskObject) + " 0 R",
             deflate(samples(rgb)));
    w.stream(SMaskObject, dims + "/ColorSpace/DeviceGray/BitsPerComponent 8/Filter/FlateDecode",
             deflate(samples(alpha)));
    // Indexed: 16 colours of a gradient, smooth bands.
    QByteArray palette, indexes;
    for (int i = 0; i < 16; ++i)
        palette += char(i * 16) + QByteArray(1, char(255 - i * 12)) + QByteArray(1, char(80 + i * 8));
    // Diagonal bands of about 26 pixels, one byte per index; the last pixel gives 418 * 16 / 420 =
    // 15, the highest palette entry.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            indexes += char(std::min(15, (x + y) * 16 / (W + H)));
    w.stream(ImageObject(fiIndexed),
             dims + "/ColorSpace[/Indexed/DeviceRGB 15<" + palette.toHex() + ">]/BitsPerComponent 8/Filter/FlateDecode",
             deflate(indexes));
    // 1 bit: squares of 20 pixels.
    QByteArray bits;
    const int rowBytes = (W + 7) / 8;
    for (int y = 0; y < H; ++y)
        for (int b = 0; b < rowBytes; ++b) {
            // The leftmost pixel goes into the highest bit. In row 0, byte 2 covers x 16 to 23 and
            // becomes 0x0F, as a set square starts at 20.
            uchar v = 0;
            for (int k = 0; k < 8; ++k) {
                const int x = b * 8 + k;
                if (x < W && ((x / 20 + y / 20) & 1))
                    v |= uchar(0x80 >> k);
            }
            bits += char(v);
        }
    w.stream(ImageObject(fiOneBit), dims + "/ColorSpace/DeviceGray/BitsPerComponent 1/Filter/FlateDecode", deflate(bits));
    // The same bits as a mask: zeros paint with the current fill colour and ones leave the page as
    // it is.
    w.stream(ImageObject(fiStencil), dims + "/ImageMask true/Filter/FlateDecode", deflate(bits));
    // Inverted samples and /Decode[1 0] cancel out, so the page shows the plain gray picture. A
    // rewrite that lost or misapplied the array would show a negative.
    QByteArray inverted = samples(gray);
    for (char& c : inverted)
        c = char(255 - uchar(c));
    w.stream(ImageObject(fiDecodeInverted), dims + "/ColorSpace/DeviceGray/BitsPerComponent 8/Decode[1 0]/Filter/FlateDecode",
             deflate(inverted));
    w.stream(ImageObject(fiColorKey), dims + "/ColorSpace/DeviceRGB/BitsPerComponent 8/Mask[0 60 0 60 0 60]/Filter/FlateDecode",
             deflate(samples(rgb)));
    w.stream(ImageObject(fiOptionalContent),
             dims + "/ColorSpace/DeviceRGB/BitsPerComponent 8/OC 30 0 R/Interpolate true/Filter/FlateDecode",
             deflate(samples(rgb)));
    const QImage tiny = FixturePicture(2, 2, false);
    w.stream(ImageObject(fiTiny), "/Type/XObject/Subtype/Image/Width 2/Height 2/ColorSpace/DeviceRGB/BitsPerComponent 8",
             samples(tiny));
    w.add(30, "<</Type/OCG/Name(Layer)>>");

    QByteArray kids;
    for (int i = 0; i < fiCount; ++i) {
        const int page = 10 + i, content = 20 + i;
        const QByteArray draw = i == fiStencil ? "0 0 1 rg " : "";
        // The matrix stretches the unit square of the image to W by H points, the whole page, so a
        // rendering at 72 dpi has one pixel per sample.
        w.stream(content, "", "q " + draw + QByteArray::number(W) + " 0 0 " + QByteArray::number(H) + " 0 0 cm /Im0 Do Q");
        w.add(page, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 " + QByteArray::number(W) + ' ' + QByteArray::number(H) +
                        "]/Contents " + QByteArray::number(content) + " 0 R/Resources<</XObject<</Im0 " +
                        QByteArray::number(ImageObject(i)) + " 0 R>>>>>>");
        kids += QByteArray::number(page) + " 0 R ";
    }
    w.add(2, "<</Type/Pages/Count " + QByteArray::number(int(fiCount)) + "/Kids[" + kids + "]>>");
    // Left open, so that the signed variant can add its /AcroForm before the closing brackets are
    // appended.
    QByteArray catalog = "<</Type/Catalog/Pages 2 0 R/OCProperties<</OCGs[30 0 R]/D<</ON[30 0 R]>>>>";
    if (signed_) {
        catalog += "/AcroForm<</SigFlags 3/Fields[31 0 R]>>";
        w.add(31, "<</FT/Sig/T(Signature1)/V 32 0 R/Rect[0 0 0 0]/Subtype/Widget/P 10 0 R>>");
        w.add(32, "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/adbe.pkcs7.detached/ByteRange[0 0 0 0]/Contents<00>>>");
    }
    w.add(1, catalog + ">>");
    return w.finish(1);
}

double Psnr(const QImage& a0, const QImage& b0)
{
    const QImage a = a0.convertToFormat(QImage::Format_RGB888), b = b0.convertToFormat(QImage::Format_RGB888);
    // A picture that could not be loaded or has another size scores 0 and so misses any positive
    // limit.
    if (a.size() != b.size() || a.isNull())
        return 0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int x = 0; x < a.width() * 3; ++x) {
            const double d = double(p[x]) - q[x];
            sum += d * d;
        }
    }
    const double mse = sum / (double(a.width()) * a.height() * 3);
    // The mean runs over all three channels: a difference of 1 everywhere gives about 48.1 dB.
    // Equal pictures would divide by zero, hence the fixed 99.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace tessivo::test::reduce
