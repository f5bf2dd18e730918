/*
 * Renders one page of a PDF file into a cached bitmap and paints it into a given rectangle. The
 * setters only record the file or page and raise Changed; the work waits until RenderPreviewImage
 * or DrawPreviewImage is called. A failure is cached like a success: Error keeps the reason,
 * Changed is lowered, and the file is not tried again on each paint until something raises
 * Changed.
 */
#include "stamps/window/PagePreviewObject.h"

#include "imaging/filters/BitmapFilters.h"
#include "pdf/content/docinfo/PDFInfo.h"

#include <QFileInfo>
#include <QPainter>

namespace tessivo::stamps {

namespace {

// Why a file the picture could not open is not shown.
QString openFailure(const QString& file, const QString& password)
{
    // The file is opened a second time here only to learn the cause. Prompting is turned off
    // first, since this can run in the middle of painting.
    if (!QFileInfo::exists(file))
        return QStringLiteral("%1: the file does not exist").arg(QFileInfo(file).fileName());
    TPDFInfo reader;
    reader.promptForPassword = false;
    reader.Password = password;
    TInfoDic info;
    reader.GetInfo(file, info, false);
    if (reader.PasswordMissing)
        return QStringLiteral("%1: the page cannot be shown, the file needs a password that was not given")
            .arg(QFileInfo(file).fileName());
    return QStringLiteral("%1: the page cannot be shown, the file is damaged or not a PDF file")
        .arg(QFileInfo(file).fileName());
}

} // namespace

TPagePreviewObject::~TPagePreviewObject() = default;

bool TPagePreviewObject::RenderPreviewImage()
{
    // A new Picture holds no document yet, so Changed is raised to force loading even if file and
    // page are the same as before.
    if (!Picture) {
        Picture = std::make_unique<imaging::TPDFImage>();
        Picture->BackColor = 0xFFFFFFFFu;
        Picture->MaxSize = kMaxSide;
        Changed = true;
    }
    if (!Changed)
        return HasBitmap();
    Bitmap = QImage();
    PageSizePoints = QSizeF();
    Error.clear();
    try {
        if (!FileName.isEmpty()) {
            Picture->Password = Password;
            if (!Picture->LoadFromFile(FileName) || !Picture->Opened()) {
                Pages = 0;
                Error = openFailure(FileName, Password);
                Changed = false;
                return false;
            }
            Pages = Picture->PageCount();
            // PageIndex counts from 0 and the message from 1: index 3 in a file of 3 pages reports
            // that page 4 cannot be shown.
            if (PageIndex < 0 || PageIndex >= Pages) {
                Error = QStringLiteral("%1 has %2 pages: page %3 cannot be shown")
                            .arg(QFileInfo(FileName).fileName())
                            .arg(Pages)
                            .arg(PageIndex + 1);
                Changed = false;
                return false;
            }
            Picture->SetImageIndex(PageIndex);
        }
        Picture->EnsureRendered();
        QImage bitmap = Picture->Picture().convertToFormat(QImage::Format_ARGB32);
        if (bitmap.isNull()) {
            Error = QStringLiteral("%1: page %2 cannot be rendered")
                        .arg(QFileInfo(FileName).fileName())
                        .arg(PageIndex + 1);
        } else {
            // Blended by its alpha as premultiplied pixels from here on.
            imaging::PremultiplyAlpha(bitmap);
            // This only relabels the pixels; convertToFormat would multiply by alpha again, taking
            // a channel of 200 at alpha 128 to 50 instead of 100.
            bitmap.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
            Bitmap = bitmap;
            PageSizePoints = QSizeF(Picture->GetWidth(), Picture->GetHeight());
        }
    } catch (const std::exception& e) {
        Error = QString::fromUtf8(e.what());
        Bitmap = QImage();
    }
    Changed = false;
    return HasBitmap();
}

// The bitmap is stretched to fill rect, so the caller must choose a rect with the page's
// proportions. False means nothing was drawn.
bool TPagePreviewObject::DrawPreviewImage(QPainter& canvas, const QRect& rect)
{
    if (Changed || !Picture)
        RenderPreviewImage();
    if (Bitmap.isNull())
        return false;
    canvas.save();
    canvas.setRenderHint(QPainter::SmoothPixmapTransform);
    canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
    canvas.drawImage(rect, Bitmap);
    canvas.restore();
    return true;
}

// A new file starts at page 0, so the page index must be set after the file. The same name again
// keeps page and bitmap.
void TPagePreviewObject::SetPreviewFile(const QString& name)
{
    if (name == FileName)
        return;
    FileName = name;
    Changed = true;
    PageIndex = 0;
}

// The index is not checked here, as the page count is known only once the file is loaded.
void TPagePreviewObject::SetPreviewPageIndex(int index)
{
    if (index == PageIndex)
        return;
    PageIndex = index;
    Changed = true;
}

// FileName and PageIndex stay, so the next draw loads and renders the same page again.
void TPagePreviewObject::FreePreviewImage()
{
    Picture.reset();
    Bitmap = QImage();
    Changed = true;
}

} // namespace tessivo::stamps
