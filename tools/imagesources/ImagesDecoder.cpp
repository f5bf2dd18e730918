/*
 * Chooses the decoder for a file by its extension, counts a file's pages and writes decoded
 * bitmaps in the save formats. SaveImage ties the parts together: the derived class decodes,
 * TargetName settles the name, and SaveBitmapAs encodes into a TSafeOutputFile that is committed
 * only after the encoder succeeded. The decoder's Batch serves both the name check and the output,
 * so names still pending in it count as taken.
 */
#include "tools/imagesources/ImagesDecoder.h"

#include "core/files/SafeOutput.h"
#include "core/graphics/GraphicsUtils.h"
#include "tools/imagesources/GifEncoder.h"
#include "tools/imagesources/QuorGetImagesObj.h"
#include "tools/imagesources/PdfGetImages.h"
#include "imaging/pictures/Graphic.h"
#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/engine/images/ImageDocument.h"
#include "pdf/engine/mobi/PalmDocImages.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>

namespace tessivo::imaging {

namespace {

// The extension after the last '.' of the name's last part, lower case;
// empty without one.
QString lowerExtension(const QString& fileName)
{
    // A dot in a folder name does not count: in "/a.b/file" the dot lies before the last slash.
    // With neither character both positions are -1, which also gives an empty result.
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot <= slash ? QString() : fileName.mid(dot + 1).toLower();
}

bool hasPictureClass(const QString& extension)
{
    // Books register their class on first need, as the image document does.
    pdf::engine::RegisterPalmDocImages();
    // The first lookup takes the extension without its dot, the second with it, and the second
    // runs only when the first finds no class.
    return GetRegisteredGraphicClass(extension) || RegisterWICFileFormat(QLatin1Char('.') + extension);
}

bool writeQtFormat(QIODevice& device, const QImage& image, const char* format, int quality)
{
    QImageWriter writer(&device, format);
    // A negative quality leaves the writer's own default in force.
    if (quality >= 0)
        writer.setQuality(quality);
    return writer.write(image);
}

} // namespace

// A format outside the table gives an empty string, which SaveImage takes as a refusal.
QString ImageSaveExtension(int format)
{
    return format >= 0 && format < int(std::size(ImageSaveExtensions)) ? QString::fromLatin1(ImageSaveExtensions[format])
                                                                      : QString();
}

// ---- TImagesDecoder ---------------------------------------------------------------------

TImagesDecoder::TImagesDecoder(const QString& fileName, const QString& ansiName, bool brief)
    : FileName(fileName), AnsiName(ansiName), Brief(brief)
{
}

TImagesDecoder::~TImagesDecoder() = default;

void TImagesDecoder::Open() {}

int TImagesDecoder::GetCount() { return 0; }

// Accepts whatever it is given; the flag is cleared so that the caller does not read an old value.
bool TImagesDecoder::CanExtract(const QString&, bool& unsupported)
{
    unsupported = false;
    return true;
}

// The callback is asked only when the name is taken; without a callback the name is used even
// then.
QString TImagesDecoder::TargetName(const QString& baseName, const QString& extension,
                                   const TImageNameCallback& rename) const
{
    QString base = baseName;
    const QFileInfo existing(baseName + extension);
    // A link whose target is gone does not count as existing, so links are tested separately.
    if (rename && (existing.exists() || existing.isSymLink() || (Batch && Batch->IsPending(baseName + extension)))) {
        // Starts as the old name, so a callback that sets nothing keeps it.
        QString renamed = baseName;
        rename(baseName, extension, renamed);
        base = renamed;
    }
    return base + extension;
}

// The name comes in without an extension and goes out as the full target name. It is replaced only
// once the picture is decoded and the format accepted, but stays replaced when the writing then
// fails.
bool TImagesDecoder::SaveImage(QString& fileName, int index, int format, bool, int quality, int, bool selected,
                               const TImageNameCallback& rename)
{
    try {
        QImage bitmap;
        QString description;
        if (DecodeToBitmap(bitmap, index, selected, description) != 1)
            return false;
        const QString extension = ImageSaveExtension(format);
        // Tested before TargetName so that the rename callback is not bothered for a picture that
        // will be refused anyway.
        if (extension.isEmpty() || (format == isfJPEG && bitmap.height() <= 1))
            return false;
        fileName = TargetName(fileName, extension, rename);
        return SaveBitmapAs(bitmap, format, quality, fileName, Batch);
    } catch (const std::exception&) {
        return false;
    }
}

// ---- Factory, page count, writers ---------------------------------------------------------

std::unique_ptr<TImagesDecoder> CreateImagesDecoder(const QString& fileName, const QString& ansiName, bool brief,
                                                    bool wholePages)
{
    // The result is null when the extension is empty or has no picture class, so callers must test
    // it. PDF files are told apart first and never reach the class lookup.
    const QString extension = lowerExtension(fileName);
    std::unique_ptr<TImagesDecoder> decoder;
    if (extension == QLatin1String("pdf") && wholePages)
        decoder = std::make_unique<TPDFGetPagesImages>(fileName, ansiName, brief);
    else if (extension == QLatin1String("pdf"))
        decoder = std::make_unique<TPDFGetImages>(fileName, ansiName, brief);
    else if (!extension.isEmpty() && hasPictureClass(extension))
        decoder = std::make_unique<TQuorGetImagesObj>(fileName, ansiName, brief);
    if (decoder)
        decoder->WholePages = wholePages;
    return decoder;
}

// The count is written only on success; on false the caller's value is unchanged.
bool GetFilePageCount(const QString& fileName, int32_t& count, bool silent)
{
    if (fileName.isEmpty())
        return false;
    try {
        if (lowerExtension(fileName) == QLatin1String("pdf")) {
            TPDFInfo reader;
            // A silent call must not stop at a password prompt.
            reader.promptForPassword = !silent;
            TInfoDic info;
            if (!reader.GetInfo(fileName, info, false) || info.EncryptLevel == elUnsupported)
                return false;
            // A password that was not given can hide the page tree (in an
            // encrypted object stream): no pages read is then no count.
            if (info.EncryptLevel == elPasswordNeeded && info.PageCount == 0)
                return false;
            count = info.PageCount;
            return true;
        }
        // Everything that is not a PDF is opened as an image document, whatever its extension.
        pdf::engine::TImageDocument document;
        if (!document.Open(fileName, nullptr))
            return false;
        count = document.GetPageCount();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void DrawMessageBitmap(QImage& bitmap, const QString& message)
{
    bitmap = QImage(300, 100, QImage::Format_RGB16);
    bitmap.fill(Qt::white);
    // Text needs the font database, which only a GUI application has.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    QPainter canvas(&bitmap);
    canvas.setPen(Qt::black);
    const QFontMetrics metrics(canvas.font());
    // A message 120 pixels wide starts at (300 - 120) / 2 = 90. One wider than the bitmap gets a
    // negative start and is cut on both sides.
    const int left = (bitmap.width() - metrics.horizontalAdvance(message)) / 2;
    // The point is the baseline, so adding the ascent puts the top of the text near the middle
    // line, not its centre.
    canvas.drawText(QPoint(left, bitmap.height() / 2 + metrics.ascent()), message);
}

bool SaveBitmapAs(const QImage& image, int format, int quality, const QString& fileName, TSafeOutputBatch* batch)
{
    if (image.isNull() || fileName.isEmpty())
        return false;
    // SaveImage makes the same test, but this function can also be called directly.
    if (format == isfJPEG && image.height() <= 1)
        return false;
    TSafeOutputOptions options;
    options.buffered = true;
    options.batch = batch;
    TSafeOutputFile output(fileName, options);
    if (!output.Open())
        return false;
    QIODevice& device = *output.Device();
    bool written = false;
    switch (format) {
    case isfBMP:
    case isfJPEG: {
        // Neither format keeps alpha: transparent parts become the white a
        // page shows under them, not the colour the pixels hide.
        const QImage flat = FlattenOnWhite(image);
        // The clamp also matters at the lower end: a negative quality would otherwise select the
        // writer's default.
        written = !flat.isNull() && (format == isfBMP ? writeQtFormat(device, flat, "bmp", -1)
                                                      : writeQtFormat(device, flat, "jpeg", std::clamp(quality, 0, 100)));
        break;
    }
    case isfPNG:
        written = writeQtFormat(device, image, "png", -1);
        break;
    case isfGIF: {
        TGifIndexedPicture indexed;
        // Nothing is written to the device unless the reduction to 256 colours succeeded.
        written = QuantiseForGif(image, indexed) && WriteGif(device, indexed);
        break;
    }
    default:
        break;
    }
    // An unknown format or a failed encoder leaves the flag false, and the commit is then never
    // reached.
    return written && output.Commit();
}

} // namespace tessivo::imaging
