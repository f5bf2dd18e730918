/*
 * Turns one frame of a picture document into a PDF image object, preceded by a soft mask object
 * when its alpha needs one. WriteImageXObject selects the frame, planFrame chooses a plan function
 * by the picture's class, and the result gathers in a TImagePlan. Nothing reaches the output
 * before writePlan, so a failure while planning leaves it untouched. JPEG, JPEG 2000 and Group 4
 * data that a PDF filter can read is passed through; other frames become deflated samples or
 * indices, mostly through planBitmap. The frame must be selected first, because the plan functions
 * read the picture's current image.
 */
#include "pdf/engine/images/ImageXObject.h"

#include "core/graphics/BitmapBudget.h"
#include "imaging/jpeg2000/Jpeg2000.h"
#include "imaging/pictures/PDFImage.h"
#include "imaging/pictures/WICImage.h"
#include "imaging/tiff/TiffImage.h"
#include "pdf/engine/images/CCITTCompress.h"
#include "pdf/engine/images/GifFrames.h"
#include "pdf/engine/mobi/PalmDocImages.h"
#include "pdf/engine/newdoc/PdfStreamWriter.h"

#include <QBuffer>
#include <QFile>
#include <cstring>
#include <memory>

namespace tessivo::pdf::engine {

using imaging::TGraphic;
using imaging::TGraphicClass;

namespace {

// The cast picks the same overload of number whatever integer type int64_t stands for on the
// platform.
QByteArray num(int64_t v) { return QByteArray::number(qlonglong(v)); }

constexpr int FastDeflate = 1;       // raw TIFF samples: much to read, little to gain
constexpr int DefaultDeflate = -1;
constexpr uint32_t CMYKColourSpace = 12; // the JP2 enumerated colour space

// One image object (and its soft mask) ready to be written.
struct TImagePlan {
    int32_t Width = 0;
    int32_t Height = 0;
    // When set, writePlan streams from this device and ignores Data. The plan owns it, so it may
    // outlive the picture object it was opened for.
    std::unique_ptr<QIODevice> Source; // data passed through, positioned at 0
    QByteArray Data;                   // else the stream's data as written
    QByteArray Filter;                 // "/Filter..." with its parameters
    int32_t Bits = 8;                  // 0: no /BitsPerComponent
    QByteArray ColourSpace;            // "/DeviceRGB"; empty with a palette or none
    QByteArray Palette;                // red, green, blue per entry: an indexed space
    // Decode and Mask hold whole dictionary entries, key included, such as "/Mask[3 3]". writePlan
    // appends them as they stand, and an empty one adds nothing.
    QByteArray Decode;
    QByteArray Mask;
    QByteArray SoftMask;               // the deflated alpha samples, when any
};

bool deflated(const QByteArray& in, QByteArray& out, int level) { return DeflateBytes(in, out, level); }

// ---- JPEG -------------------------------------------------------------------------

// A reader takes the file as it is only for an 8-bit baseline, extended or
// progressive frame of one, three or four components.
bool jpegPassesThrough(const TJpegFrameInfo& info)
{
    // ReadJpegFrameInfo also accepts marker C3, the lossless frame, so the upper bound here is
    // what sends such a file, like a 12-bit one, to the decoder instead.
    return info.Marker >= 0xC0 && info.Marker <= 0xC2 && info.Precision == 8 &&
           (info.Components == 1 || info.Components == 3 || info.Components == 4) && info.Width > 0 &&
           info.Height > 0;
}

// Takes over the source, which must stand at its first byte because the whole file becomes the
// stream's data. The caller has checked the frame with jpegPassesThrough, so the last branch can
// only mean four components.
void planJpeg(const TJpegFrameInfo& info, std::unique_ptr<QIODevice> source, TImagePlan& plan)
{
    plan.Width = info.Width;
    plan.Height = info.Height;
    plan.Source = std::move(source);
    plan.Filter = "/Filter/DCTDecode";
    plan.Bits = 8;
    if (info.Components == 1) {
        plan.ColourSpace = "/DeviceGray";
    } else if (info.Components == 3) {
        plan.ColourSpace = "/DeviceRGB";
    } else {
        plan.ColourSpace = "/DeviceCMYK";
        // Adobe's CMYK JPEGs store their inks inverted.
        if (info.Adobe)
            plan.Decode = "/Decode[1 0 1 0 1 0 1 0]";
    }
}

// ---- Decoded frames -----------------------------------------------------------------

// Whether the samples whose alpha is given need a soft mask: some pixel is
// not opaque.
bool anyTransparent(const QByteArray& alpha)
{
    for (char a : alpha)
        if (uint8_t(a) != 255)
            return true;
    return false;
}

// True without a mask when every pixel is opaque: the plan then keeps an empty SoftMask and
// writePlan writes no mask object. False means only that deflating failed.
bool setSoftMask(const QByteArray& alpha, TImagePlan& plan)
{
    if (!anyTransparent(alpha))
        return true;
    return deflated(alpha, plan.SoftMask, DefaultDeflate);
}

// Indexed samples (8 bits an index) with the palette's alpha: a colour-key
// mask for one fully transparent entry among opaque ones, else a soft mask
// from each pixel's alpha, when any pixel is not opaque.
bool planPaletteAlpha(const QList<QRgb>& table, const QImage& indexed, TImagePlan& plan)
{
    // Two facts decide the kind of mask: how many entries are fully transparent, and whether any
    // entry lies between. Alphas 255, 0, 255 give transparentEntry 1, a count of 1 and partial
    // false, which allows a colour key.
    int transparentEntry = -1, transparentEntries = 0;
    bool partial = false;
    for (int i = 0; i < table.size(); ++i) {
        const int a = qAlpha(table[i]);
        if (a == 0) {
            transparentEntry = i;
            ++transparentEntries;
        } else if (a != 255) {
            partial = true;
        }
    }
    if (transparentEntries == 0 && !partial)
        return true;
    const int w = indexed.width(), h = indexed.height();
    // Starts opaque, so a pixel whose index lies beyond the table keeps alpha 255 instead of
    // reading past the table's end.
    QByteArray alpha(qsizetype(w) * h, char(255));
    for (int y = 0; y < h; ++y) {
        char* out = alpha.data() + qsizetype(y) * w;
        for (int x = 0; x < w; ++x) {
            const int index = indexed.pixelIndex(x, y);
            if (index < table.size())
                out[x] = char(qAlpha(table[index]));
        }
    }
    // The table may hold transparent entries that no pixel uses; such an image needs no mask at
    // all.
    if (!anyTransparent(alpha))
        return true;
    // A colour key is one index range, fully hidden. Entry 1 gives "/Mask[1 1]". Two transparent
    // entries such as 1 and 5 would need the range 1 to 5, which also hides 2 to 4, and partial
    // alpha cannot be expressed by a key, so both cases take the soft mask.
    if (transparentEntries == 1 && !partial) {
        plan.Mask = "/Mask[" + num(transparentEntry) + ' ' + num(transparentEntry) + ']';
        return true;
    }
    return deflated(alpha, plan.SoftMask, DefaultDeflate);
}

// Keeps the indices and writes the colour table as an indexed space. An index is one byte, so a
// table of more than 256 entries is refused, as is an empty one.
bool planIndexed(const QImage& image, TImagePlan& plan)
{
    const QList<QRgb> table = image.colorTable();
    if (table.isEmpty() || table.size() > 256)
        return false;
    const int w = image.width(), h = image.height();
    // Rows are copied one at a time because QImage pads each scan line to four bytes, while PDF
    // rows follow each other at the next whole byte. At width 5 a scan line takes 8 bytes and the
    // stream's row 5.
    QByteArray samples(qsizetype(w) * h, '\0');
    for (int y = 0; y < h; ++y)
        std::memcpy(samples.data() + qsizetype(y) * w, image.constScanLine(y), size_t(w));
    plan.Bits = 8;
    plan.Palette = GetPaletteRGB(table);
    plan.Filter = "/Filter/FlateDecode";
    return deflated(samples, plan.Data, DefaultDeflate) && planPaletteAlpha(table, image, plan);
}

// Alpha counts too: a transparent black or white entry must keep the palette route in planMono,
// since the fax-coded route carries no mask.
bool isBlackOrWhite(QRgb c)
{
    return qAlpha(c) == 255 && ((qRed(c) == 0 && qGreen(c) == 0 && qBlue(c) == 0) ||
                                (qRed(c) == 255 && qGreen(c) == 255 && qBlue(c) == 255));
}

// K -1 selects Group 4. With blackIs1 the decoder gives black runs as 1 bits instead of 0, which
// /DeviceGray then shows as white.
QByteArray ccittParameters(int32_t width, int32_t height, bool blackIs1)
{
    return "<</K -1/Columns " + num(width) + "/Rows " + num(height) + (blackIs1 ? "/BlackIs1 true" : "") + ">>";
}

// Group 4 data of our own coding inside Flate.
QByteArray ccittFilter(int32_t width, int32_t height)
{
    // Filters are undone in array order, Flate first and then the fax code. The null keeps the
    // parameters lined up with the second filter.
    return "/Filter[/FlateDecode/CCITTFaxDecode]/DecodeParms[null " + ccittParameters(width, height, false) + ']';
}

// Writes one bit a pixel in either of two ways: Group 4 for an opaque black and white pair, a
// two-entry palette for other pairs. The conversion turns MonoLSB into Mono, whose leftmost pixel
// is the high bit, as PDF sample rows need.
bool planMono(const QImage& source, TImagePlan& plan)
{
    const QImage mono = source.format() == QImage::Format_Mono ? source : source.convertToFormat(QImage::Format_Mono);
    QList<QRgb> table = mono.colorTable();
    if (table.size() < 2)
        return false;
    // A one-bit index reaches only entries 0 and 1, so later entries are dropped and the palette
    // written has exactly two colours.
    table.resize(2);
    const int w = mono.width(), h = mono.height();
    if (isBlackOrWhite(table[0]) && isBlackOrWhite(table[1]) && table[0] != table[1]) {
        // Black and white in either order: the encoder codes by colour.
        QBuffer coded;
        coded.open(QIODevice::WriteOnly);
        EncodeBitmapCCITT(mono, &coded, 2, false);
        plan.Filter = ccittFilter(w, h);
        plan.Bits = 1;
        plan.ColourSpace = "/DeviceGray";
        return deflated(coded.data(), plan.Data, DefaultDeflate);
    }
    // Any other pair stays a two-colour palette.
    const int rowBytes = (w + 7) / 8;
    QByteArray samples(qsizetype(rowBytes) * h, '\0');
    for (int y = 0; y < h; ++y)
        std::memcpy(samples.data() + qsizetype(y) * rowBytes, mono.constScanLine(y), size_t(rowBytes));
    plan.Bits = 1;
    plan.Palette = GetPaletteRGB(table);
    plan.Filter = "/Filter/FlateDecode";
    return deflated(samples, plan.Data, DefaultDeflate) && planPaletteAlpha(table, mono, plan);
}

bool planGrey(const QImage& source, TImagePlan& plan)
{
    // Sixteen-bit grey is reduced to eight bits here. A failed conversion gives a null image,
    // which is caught before its rows are read.
    const QImage grey =
        source.format() == QImage::Format_Grayscale8 ? source : source.convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull())
        return false;
    const int w = grey.width(), h = grey.height();
    QByteArray samples(qsizetype(w) * h, '\0');
    for (int y = 0; y < h; ++y)
        std::memcpy(samples.data() + qsizetype(y) * w, grey.constScanLine(y), size_t(w));
    plan.Bits = 8;
    plan.ColourSpace = "/DeviceGray";
    plan.Filter = "/Filter/FlateDecode";
    return deflated(samples, plan.Data, DefaultDeflate);
}

// Writes three bytes a pixel, red, green, blue, whatever the source format. Alpha cannot stay
// among the samples, so it is split into an array of one byte a pixel and goes to setSoftMask.
bool planRGB(const QImage& source, TImagePlan& plan)
{
    const int w = source.width(), h = source.height();
    QByteArray samples(qsizetype(w) * h * 3, '\0');
    if (source.hasAlphaChannel()) {
        // Un-premultiplied: the soft mask carries the alpha.
        const QImage argb = source.convertToFormat(QImage::Format_ARGB32);
        if (argb.isNull())
            return false;
        QByteArray alpha(qsizetype(w) * h, '\0');
        for (int y = 0; y < h; ++y) {
            const auto* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            char* out = samples.data() + qsizetype(y) * w * 3;
            char* a = alpha.data() + qsizetype(y) * w;
            for (int x = 0; x < w; ++x) {
                out[3 * x] = char(qRed(in[x]));
                out[3 * x + 1] = char(qGreen(in[x]));
                out[3 * x + 2] = char(qBlue(in[x]));
                a[x] = char(qAlpha(in[x]));
            }
        }
        if (!setSoftMask(alpha, plan))
            return false;
    } else {
        // Format_RGB888 already has the byte order of the stream, so whole rows can be copied;
        // only the row padding is left out.
        const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
        if (rgb.isNull())
            return false;
        for (int y = 0; y < h; ++y)
            std::memcpy(samples.data() + qsizetype(y) * w * 3, rgb.constScanLine(y), size_t(w) * 3);
    }
    plan.Bits = 8;
    plan.ColourSpace = "/DeviceRGB";
    plan.Filter = "/Filter/FlateDecode";
    return deflated(samples, plan.Data, DefaultDeflate);
}

// A decoded frame by its pixel format. Decoded rows run top-down whatever
// the file stored.
bool planBitmap(const QImage& image, TImagePlan& plan)
{
    if (image.isNull() || !BitmapSizeAllowed(image.width(), image.height()))
        return false;
    plan.Width = image.width();
    plan.Height = image.height();
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return planMono(image, plan);
    case QImage::Format_Indexed8:
        return planIndexed(image, plan);
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
        return planGrey(image, plan);
    // Every other format, with or without alpha, goes through planRGB, which converts it first.
    default:
        return planRGB(image, plan);
    }
}

// ---- By picture class -------------------------------------------------------------------

std::unique_ptr<QIODevice> openSource(const imaging::TWICImage& picture)
{
    // A picture loaded from a file is reopened under its name, giving a separate device at
    // position 0; one loaded from memory gets a buffer over its bytes. Null means the file could
    // not be opened.
    if (!picture.FileName().isEmpty()) {
        auto file = std::make_unique<QFile>(picture.FileName());
        if (!file->open(QIODevice::ReadOnly))
            return nullptr;
        return file;
    }
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(picture.Bytes());
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

bool planIndexedGif(const TGifIndexedFrame& frame, TImagePlan& plan)
{
    plan.Width = frame.Width;
    plan.Height = frame.Height;
    plan.Bits = 8;
    plan.Palette = frame.Palette;
    plan.Filter = "/Filter/FlateDecode";
    // The key is written only if some pixel uses the transparent index: index 5 found among the
    // indices gives "/Mask[5 5]". A negative Transparent means the frame has none.
    if (frame.Transparent >= 0 && frame.Indices.contains(char(frame.Transparent)))
        plan.Mask = "/Mask[" + num(frame.Transparent) + ' ' + num(frame.Transparent) + ']';
    return deflated(frame.Indices, plan.Data, DefaultDeflate);
}

// Tries the stored form first and falls back to the decoded image. A JPEG that cannot pass
// through, or a GIF frame that cannot be read as indices, still gets written from its pixels.
bool planWIC(imaging::TWICImage& picture, int32_t frame, TImagePlan& plan)
{
    std::unique_ptr<QIODevice> source = openSource(picture);
    if (!source)
        return false;
    // peek leaves the position at 0, so the readers below start at the signature.
    const QByteArray head = source->peek(6);
    if (frame == 0 && head.startsWith("\xFF\xD8")) {
        TJpegFrameInfo info;
        // ReadJpegFrameInfo leaves the stream behind the frame header, so it must be rewound
        // before the plan takes it over. Without the seek the object would lack the start of the
        // JPEG.
        if (ReadJpegFrameInfo(*source, info) && jpegPassesThrough(info) && source->seek(0)) {
            planJpeg(info, std::move(source), plan);
            return true;
        }
    } else if (head == "GIF87a" || head == "GIF89a") {
        TGifIndexedFrame indexed;
        if (ReadGifIndexedFrame(*source, frame, indexed))
            return planIndexedGif(indexed, plan);
    }
    return planBitmap(picture.CurrentImage(), plan);
}

// Uses the raw strip when it is Group 4 or uncompressed and falls back to the decoded frame for
// anything else, including an uncompressed strip that is too short.
bool planTiff(imaging::TTiffImage& picture, TImagePlan& plan)
{
    QByteArray strip;
    if (picture.GetRawStripData(strip)) {
        const int64_t w = picture.ImageWidth(), h = picture.ImageLength();
        const int bits = picture.BitsPerSample();
        const bool blackIsZero = picture.Photometric() == 1;
        // This check also comes before w and h are narrowed to 32 bits and before they are
        // multiplied for the strip size.
        if (BitmapSizeAllowed(w, h, 1)) {
            if (picture.Compression() == 4 && bits == 1) {
                // The strip is Group 4 already and is kept as it is: Flate
                // would win a fifth of its size at ten times the time of
                // writing it.
                plan.Width = int32_t(w);
                plan.Height = int32_t(h);
                plan.Filter = "/Filter/CCITTFaxDecode/DecodeParms" + ccittParameters(plan.Width, plan.Height, blackIsZero);
                plan.Bits = 1;
                plan.ColourSpace = "/DeviceGray";
                plan.Data = std::move(strip);
                return true;
            }
            // Bytes the rows take, each rounded up to a whole byte. Width 10, one bit and height 3
            // give (10 + 7) / 8 * 3 = 6. A longer strip is cut to this; a shorter one would leave
            // rows without data.
            const int64_t need = (w * bits + 7) / 8 * h;
            if (picture.Compression() == 1 && strip.size() >= need) {
                plan.Width = int32_t(w);
                plan.Height = int32_t(h);
                plan.Filter = "/Filter/FlateDecode";
                plan.Bits = bits;
                plan.ColourSpace = "/DeviceGray";
                // Without BlackIsZero a 0 sample means white, the reverse of /DeviceGray, so the
                // decode array swaps the ends of the range.
                if (!blackIsZero)
                    plan.Decode = "/Decode[1 0]";
                return deflated(strip.left(qsizetype(need)), plan.Data, FastDeflate);
            }
        }
    }
    return planBitmap(picture.CurrentImage(), plan);
}

bool planJpeg2000(imaging::TJpeg2KBitmap& picture, const QString& fileName, TImagePlan& plan)
{
    const int components = picture.Components();
    const bool cmyk = components == 4 && picture.EnumeratedColourSpace() == CMYKColourSpace &&
                      picture.CodecFormat() == imaging::TJpeg2KBitmap::CodecJP2;
    // The file passes through only when its channels are plain grey, RGB or declared CMYK. A
    // palette, an opacity channel or a picture without a file name takes the decoded route, as
    // does a file that cannot be reopened.
    const bool passes = !fileName.isEmpty() && !picture.HasPalette() && !picture.HasOpacity() &&
                        (components == 1 || components == 3 || cmyk) && picture.GetWidth() > 0 &&
                        picture.GetHeight() > 0;
    if (passes) {
        auto file = std::make_unique<QFile>(fileName);
        if (file->open(QIODevice::ReadOnly)) {
            plan.Width = picture.GetWidth();
            plan.Height = picture.GetHeight();
            plan.Source = std::move(file);
            plan.Filter = "/Filter/JPXDecode";
            // JPEG 2000 data states its own bit depth, so zero makes writePlan leave out
            // /BitsPerComponent.
            plan.Bits = 0;
            plan.ColourSpace = components == 1 ? "/DeviceGray" : components == 3 ? "/DeviceRGB" : "/DeviceCMYK";
            return true;
        }
    }
    return planBitmap(picture.CurrentImage(), plan);
}

bool planPdfPage(imaging::TPDFImage& picture, TImagePlan& plan)
{
    QImage page;
    if (!picture.RenderCurrentPage(page, 72) || page.isNull())
        return false;
    // Taken from the last row, since row 0 is the top.
    const QRgb key = page.pixel(0, page.height() - 1);
    if (!planBitmap(page, plan))
        return false;
    // The page's bottom-left colour is its transparent colour.
    plan.Mask = "/Mask[" + num(qRed(key)) + ' ' + num(qRed(key)) + ' ' + num(qGreen(key)) + ' ' + num(qGreen(key)) +
                ' ' + num(qBlue(key)) + ' ' + num(qBlue(key)) + ']';
    return true;
}

// Classes are compared by the address of their class object, which is what makes the static casts
// below valid. A class with no branch of its own is written from its current image.
bool planFrame(TImageDocument& document, TImagePlan& plan, int depth)
{
    TGraphic* picture = document.GetFrameGraphic();
    if (!picture)
        return false;
    const TGraphicClass* cls = &picture->GraphicClass();
    if (const TPageFileExtractor extract = GetPageFileExtractor(cls)) {
        // A page that is a picture file of its own, written as that file.
        QString pageFile;
        // Only one level of nesting is followed: a page file that is itself made of page files
        // arrives with depth 1 and is refused, so the recursion ends.
        if (depth > 0 || !extract(*picture, document.FrameIndex, pageFile))
            return false;
        // This document ends with the call, which works because the plan holds its own device or
        // data and no pointer into the document.
        TImageDocument page;
        if (!page.Open(pageFile, nullptr) || !page.SetFrameIndex(0))
            return false;
        return planFrame(page, plan, depth + 1);
    }
    if (cls == &TPalmDocImages::Class) {
        // The selected record is the picture file it holds.
        QByteArray bytes;
        imaging::TWICImage record;
        if (!static_cast<TPalmDocImages*>(picture)->GetImageData(bytes) || !record.LoadFromBytes(bytes))
            return false;
        return planWIC(record, 0, plan);
    }
    if (cls == &imaging::TWICImage::Class)
        return planWIC(*static_cast<imaging::TWICImage*>(picture), document.FrameIndex, plan);
    if (cls == &imaging::TTiffImage::Class)
        return planTiff(*static_cast<imaging::TTiffImage*>(picture), plan);
    if (cls == &imaging::TJpeg2KBitmap::Class)
        return planJpeg2000(*static_cast<imaging::TJpeg2KBitmap*>(picture), document.FileName, plan);
    if (cls == &imaging::TPDFImage::Class)
        return planPdfPage(*static_cast<imaging::TPDFImage*>(picture), plan);
    return planBitmap(picture->CurrentImage(), plan);
}

// Writes the soft mask first, if there is one, then the image that refers to it. With number 7 and
// a mask, the mask is object 7, the image 8, and number becomes 9; without a mask the image is 7
// and number becomes 8. number changes only on success.
bool writePlan(TImagePlan& plan, int32_t& number, TPDFXrefObj* xref, QIODevice* output,
               TPasswordPDFSecurity* handler)
{
    int32_t n = number;
    const QByteArray size = "/Width " + num(plan.Width) + "/Height " + num(plan.Height);
    QByteArray softMask;
    if (!plan.SoftMask.isEmpty()) {
        // The mask has the image's own width and height, and its samples were deflated when
        // planned, so they are written with the filter already named.
        const QByteArray extra =
            "/Type/XObject/Subtype/Image/Filter/FlateDecode/BitsPerComponent 8/ColorSpace/DeviceGray" + size;
        if (!WriteTextStreamObject(plan.SoftMask, false, n, output, extra, handler, xref, 0))
            return false;
        softMask = "/SMask " + num(n) + " 0 R";
        ++n;
    }
    QByteArray colourSpace = plan.ColourSpace;
    if (!plan.Palette.isEmpty()) {
        QByteArray encoded;
        // The palette string is encoded for the object that contains it, so this must come after n
        // has moved past the soft mask.
        if (!EncodeStringForOutput(plan.Palette, handler, n, encoded, 0))
            return false;
        // The indexed space takes the highest index, not the count: 256 entries are 768 bytes, and
        // 768 / 3 - 1 = 255.
        colourSpace = "[/Indexed/DeviceRGB " + num(plan.Palette.size() / 3 - 1) + " (" + encoded + ")]";
    }
    QByteArray extra = "/Type/XObject/Subtype/Image" + plan.Filter;
    if (plan.Bits > 0)
        extra += "/BitsPerComponent " + num(plan.Bits);
    if (!colourSpace.isEmpty())
        extra += "/ColorSpace" + colourSpace;
    extra += size + plan.Decode + plan.Mask + softMask;
    // Declared outside the branch so that it still exists when WriteStreamObject reads through
    // source.
    QBuffer data;
    QIODevice* source = plan.Source.get();
    if (!source) {
        data.setData(plan.Data);
        data.open(QIODevice::ReadOnly);
        source = &data;
    }
    if (!WriteStreamObject(source, false, n, output, extra, handler, xref, 0, -1))
        return false;
    number = n + 1;
    return true;
}

} // namespace

// Alpha is dropped here; planPaletteAlpha turns it into a mask separately.
QByteArray GetPaletteRGB(const QList<QRgb>& palette)
{
    QByteArray rgb;
    rgb.reserve(palette.size() * 3);
    for (QRgb c : palette) {
        rgb.append(char(qRed(c)));
        rgb.append(char(qGreen(c)));
        rgb.append(char(qBlue(c)));
    }
    return rgb;
}

// Walks the marker segments from the start of the file to the first frame header and stops there,
// without rewinding. Running out of data or meeting something other than a marker gives false. The
// stream must be seekable and know its size.
bool ReadJpegFrameInfo(QIODevice& stream, TJpegFrameInfo& info)
{
    info = TJpegFrameInfo();
    const QByteArray soi = stream.read(2);
    if (soi.size() != 2 || uint8_t(soi[0]) != 0xFF || uint8_t(soi[1]) != 0xD8)
        return false;
    char c = 0;
    for (;;) {
        if (!stream.getChar(&c))
            return false;
        if (uint8_t(c) != 0xFF)
            return false; // a marker must stand here
        do {
            if (!stream.getChar(&c))
                return false;
        } while (uint8_t(c) == 0xFF); // fill bytes
        const uint8_t marker = uint8_t(c);
        // These markers stand alone with no length field, so reading two more bytes would lose the
        // place.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (marker == 0xD8 || marker == 0xD9 || marker == 0x00)
            return false; // a second start, the end, or a stuffed zero before any frame
        const QByteArray lengthBytes = stream.read(2);
        if (lengthBytes.size() != 2)
            return false;
        // Big-endian, and the length counts its own two bytes: 00 10 is 16, with 14 bytes still to
        // come. Below 2 it would move the stream backwards.
        const int length = (uint8_t(lengthBytes[0]) << 8) | uint8_t(lengthBytes[1]);
        if (length < 2 || stream.size() - stream.pos() < length - 2)
            return false;
        if (marker >= 0xC0 && marker <= 0xC3) {
            const QByteArray frame = stream.read(6);
            // Two length bytes and the six read here make 8, the least a frame header can have to
            // supply these fields.
            if (length < 8 || frame.size() != 6)
                return false;
            info.Marker = marker;
            info.Precision = uint8_t(frame[0]);
            // Height comes before width in the frame header. The bytes 02 80 give 2 * 256 + 128 =
            // 640.
            info.Height = uint16_t((uint8_t(frame[1]) << 8) | uint8_t(frame[2]));
            info.Width = uint16_t((uint8_t(frame[3]) << 8) | uint8_t(frame[4]));
            info.Components = uint8_t(frame[5]);
            return true;
        }
        // Peeking keeps the position at the segment's start for the seek below. The tag needs 2 +
        // 5 = 7 bytes of length. It is noticed only ahead of the frame header, where the walk
        // ends.
        if (marker == 0xEE && length >= 7) {
            const QByteArray tag = stream.peek(5);
            if (tag == "Adobe")
                info.Adobe = true;
        }
        if (!stream.seek(stream.pos() + length - 2))
            return false;
    }
}

bool GetJpegBitsPerPixel(QIODevice& stream, int32_t& bits)
{
    TJpegFrameInfo info;
    bits = 0;
    if (!ReadJpegFrameInfo(stream, info))
        return false;
    // Eight bits for each component, so three components give 24. On failure bits stays 0.
    bits = int32_t(info.Components) * 8;
    return true;
}

bool WriteImageXObject(TCustomDocument* document, int32_t& number, TPDFXrefObj* xref, QIODevice* output,
                       TPasswordPDFSecurity* handler, int32_t frameIndex, int32_t& height, int32_t& width)
{
    auto* images = dynamic_cast<TImageDocument*>(document);
    // The cast gives null for a null document as well as for one of another kind. SetFrameIndex
    // must succeed before planning, and it leaves the caller's document on that frame.
    if (!images || !images->Graphic || !output || number <= 0 || !images->SetFrameIndex(frameIndex))
        return false;
    // Allocating sample arrays for a large picture can throw; the exception is turned into the
    // same false as other failures.
    try {
        TImagePlan plan;
        // Also a file passed through must stay within the pixel budget: a
        // reader would have to decode it.
        if (!planFrame(*images, plan, 0) || !BitmapSizeAllowed(plan.Width, plan.Height))
            return false;
        if (!writePlan(plan, number, xref, output, handler))
            return false;
        // Set only after the object has been written, so on failure the caller's height and width
        // keep their values.
        height = plan.Height;
        width = plan.Width;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool WriteImageFileXObject(const QString& fileName, int32_t& number, TPDFXrefObj* xref, QIODevice* output,
                           TPasswordPDFSecurity* handler, int32_t frameIndex, int32_t& height, int32_t& width)
{
    // The document lives only for this call. Width, height and the next free object number come
    // back through WriteImageXObject.
    TImageDocument document;
    if (!document.Open(fileName, nullptr))
        return false;
    return WriteImageXObject(&document, number, xref, output, handler, frameIndex, height, width);
}

} // namespace tessivo::pdf::engine
