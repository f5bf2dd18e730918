/*
 * Holds a signature's picture as the file the user chose, as a preview bitmap with one colour
 * cleared, and as a temporary PNG with that colour cleared for a signing run.
 * ApplyTransparentColor makes the preview or the PNG, and both go through ClearColorPixels, so one
 * distance rule decides the pixels. For the PNG it raises switching_ around SetImageFileName, so
 * that the setter skips the cleanup it does for a newly chosen file. RestoreOriginalImageFile ends
 * the run through the same setter with the flag down, which deletes the PNG.
 */
#include "SignStampImageObject.h"

#include "core/files/TempFiles.h"
#include "pdf/engine/images/ImageDocument.h"

#include <QFile>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>

namespace tessivo::signing {

TSignStampImageObject::TSignStampImageObject(pdf::engine::TStampObjectList* owner, int32_t version)
    : TStampImageObject(owner, version)
{
}

TSignStampImageObject::~TSignStampImageObject()
{
    if (!FTempPNGFile.isEmpty())
        QFile::remove(FTempPNGFile);
}

void TSignStampImageObject::SetImageFileName(const QString& name)
{
    // Without this early way out the cleanup below would delete the very PNG being switched to,
    // and clear FTempPNGFile, which name refers to during that call.
    if (switching_) {
        // The run's own switch to the temporary PNG: nothing else changes.
        TStampImageObject::SetImageFileName(name);
        return;
    }
    FPreviewBackup = QImage();
    if (!FTempPNGFile.isEmpty()) {
        QFile::remove(FTempPNGFile);
        FTempPNGFile.clear();
    }
    TStampImageObject::SetImageFileName(name);
    FOriginalImageFile = name;
}

void TSignStampImageObject::RestoreOriginalImageFile()
{
    if (FTempPNGFile.isEmpty() && ImageFileName == FOriginalImageFile)
        return;
    // Copied before the setter runs, because with switching_ down it empties FPreviewBackup.
    const QImage backup = FPreviewBackup;
    const QImage preview = Preview;
    const uint8_t usable = PreviewUsable;
    SetImageFileName(FOriginalImageFile);
    // The window's preview stays as it was shown.
    FPreviewBackup = backup;
    Preview = preview;
    PreviewUsable = usable;
    // UpdateAppearancePreview takes a set Changed as a preview drawn anew, so the mark goes down
    // after the shown preview is back.
    Changed = 0;
}

QRgb ColorToRgb(TColor color)
{
    const uint32_t v = uint32_t(color.Value);
    return qRgb(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

TColor RgbToColor(QRgb rgb) { return TColor{int32_t(qRed(rgb) | (qGreen(rgb) << 8) | (qBlue(rgb) << 16))}; }

int64_t ClearColorPixels(QImage& image, QRgb color, int tolerance)
{
    if (image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_ARGB32);
    // Turned away before squaring: a tolerance of -5 would otherwise give the same limit, 25, as
    // 5.
    if (tolerance < 0)
        return 0;
    const int r0 = qRed(color), g0 = qGreen(color), b0 = qBlue(color);
    // Squared distances in integers: no pixel is decided by rounding.
    const int64_t limit = int64_t(tolerance) * tolerance;
    int64_t cleared = 0;
    const int w = image.width();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb p = line[x];
            const int dr = qRed(p) - r0, dg = qGreen(p) - g0, db = qBlue(p) - b0;
            // With tolerance 10 the limit is 100: differences of 6, 8 and 0 add up to 100 and
            // clear the pixel, 6, 8 and 1 give 101 and keep it. The largest sum, 3 * 255 * 255 =
            // 195075, fits an int.
            if (int64_t(dr * dr + dg * dg + db * db) <= limit && qAlpha(p) != 0) {
                line[x] = p & 0x00FFFFFFu;
                ++cleared;
            }
        }
    }
    return cleared;
}

namespace {

bool failWith(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

} // namespace

bool ApplyTransparentColor(pdf::engine::TStampObject& object, TColor color, int tolerance, bool preview,
                           QString* error)
{
    auto* image = dynamic_cast<TSignStampImageObject*>(&object);
    if (!image)
        return failWith(error, QStringLiteral("the appearance is no picture"));
    const QRgb rgb = ColorToRgb(color);
    if (preview) {
        if (image->Preview.isNull())
            return failWith(error, QStringLiteral("the picture has no preview yet"));
        // Taken before the first change only, so each later colour or tolerance starts from the
        // untouched preview instead of adding to the last result.
        if (image->FPreviewBackup.isNull())
            image->FPreviewBackup = image->Preview;
        QImage shown = image->FPreviewBackup.convertToFormat(QImage::Format_ARGB32);
        ClearColorPixels(shown, rgb, tolerance);
        image->Preview = shown.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        return true;
    }
    // The frame at its own size, read from the file the user chose.
    const QString source = image->FOriginalImageFile.isEmpty() ? image->ImageFileName : image->FOriginalImageFile;
    std::unique_ptr<imaging::TGraphic> picture;
    if (!pdf::engine::CreateGraphicFromFile(source, picture) || !picture || picture->GetEmpty())
        return failWith(error, source + QStringLiteral(": the picture cannot be read"));
    // A FrameIndex of 7 in a picture of 3 pages becomes 2. The test for a positive count keeps the
    // upper bound from falling below the lower one.
    if (picture->PageCount() > 0)
        picture->SetImageIndex(std::clamp(image->FrameIndex, 0, picture->PageCount() - 1));
    QImage frame = picture->CurrentImage();
    // A graphic that yields no bitmap is drawn on white at its own size.
    if (frame.isNull()) {
        frame = QImage(picture->GetWidth(), picture->GetHeight(), QImage::Format_ARGB32);
        if (frame.isNull())
            return failWith(error, source + QStringLiteral(": the picture cannot be read"));
        frame.fill(Qt::white);
        QPainter p(&frame);
        picture->Draw(p, frame.rect());
    }
    // Every pixel opaque but the colour's, whatever the picture held.
    QImage rgba = frame.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32);
    ClearColorPixels(rgba, rgb, tolerance);
    if (image->FTempPNGFile.isEmpty()) {
        const QString folder = GetTempFolder();
        if (folder.isEmpty())
            return failWith(error, QStringLiteral("the private temporary folder cannot be made"));
        try {
            image->FTempPNGFile = GetUniqueTempFileName(folder, QStringLiteral(".png"));
        } catch (const std::exception& e) {
            return failWith(error, QString::fromUtf8(e.what()));
        }
    }
    QImageWriter writer(image->FTempPNGFile, "png");
    // The PNG lives for one run only: quick compression beats a small file.
    writer.setQuality(90);
    if (!writer.write(rgba)) {
        // The message is put together first, since it needs the name that is cleared two lines
        // down. An empty name makes the next call ask for a new file.
        const QString why = image->FTempPNGFile + QStringLiteral(": ") + writer.errorString();
        QFile::remove(image->FTempPNGFile);
        image->FTempPNGFile.clear();
        return failWith(error, why);
    }
    QFile::setPermissions(image->FTempPNGFile, QFile::ReadOwner | QFile::WriteOwner);
    const QString original = image->FOriginalImageFile;
    image->switching_ = true;
    image->SetImageFileName(image->FTempPNGFile);
    image->switching_ = false;
    image->FOriginalImageFile = original;
    return true;
}

bool RestorePreviewBitmap(pdf::engine::TStampObject& object)
{
    auto* image = dynamic_cast<TSignStampImageObject*>(&object);
    if (!image || image->FPreviewBackup.isNull())
        return false;
    // The backup itself stays, so a colour applied later still starts from it.
    image->Preview = image->FPreviewBackup;
    return true;
}

} // namespace tessivo::signing
