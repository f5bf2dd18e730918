// Picture stamps and PDF pages in the preview: the object's frame of its
// picture (a GIF frame, a TIFF page, a comic-book page, a PDF page) loaded
// once and kept with the object, sized as the output sizes it, and drawn
// with its own transparency.

#include "stamps/preview/StampPreview.h"
#include "stamps/preview/StampPreviewInternal.h"

#include "core/graphics/BitmapBudget.h"
#include "core/text/StrUtils.h"
#include "imaging/pictures/PDFImage.h"
#include "pdf/engine/geometry/PdfGeometry.h"
#include "pdf/engine/images/ImageDocument.h"
#include "stamps/objects/StampImageObject.h"
#include "stamps/objects/StampPDFPageObject.h"

#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <stdexcept>

namespace tessivo::stamps {

using namespace preview_detail;

namespace {

// The page the painter shows, in points: what an object is laid out on.
TPDFRectRec pageBox(const TStampDesignerPainter& painter)
{
    return pdf::engine::PDFRect(0, 0, painter.DrawWidth / painter.ScaleX, painter.DrawHeight / painter.ScaleY);
}

// The picture's frame index (clamped to its frames) drawn into a w x h
// cache, stretched; a PDF page rendered at that size on a transparent
// ground.
QImage drawFrame(imaging::TGraphic& picture, int index, int w, int h)
{
    if (picture.PageCount() > 0)
        picture.SetImageIndex(std::clamp(index, 0, picture.PageCount() - 1));
    if (auto* pdf = dynamic_cast<imaging::TPDFImage*>(&picture)) {
        pdf->BackColor = 0x00FFFFFFu;
        if (pdf->MaxSize < std::max(w, h)) {
            pdf->MaxSize = std::max(w, h);
            pdf->SetImageIndex(pdf->ImageIndex()); // drawn again at the new size
        }
    }
    QImage work = NewPreviewBitmap(w, h);
    QPainter p(&work);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The frame as decoded keeps its transparency (an alpha channel, or the
    // one transparent colour of a GIF or PNG); a picture too large to be
    // held whole is drawn from the reduced decoding its class makes.
    const QImage frame = dynamic_cast<imaging::TPDFImage*>(&picture) == nullptr &&
                                 ShownPictureSizeAllowed(picture.GetWidth(), picture.GetHeight())
                             ? picture.CurrentImage()
                             : QImage();
    if (!frame.isNull())
        p.drawImage(work.rect(), frame);
    else
        picture.Draw(p, work.rect());
    return work;
}

// Sizes in pixels from the object's placed size in points, each side 1 to
// kMaxPreviewSide.
void cacheSize(double w, double h, const TStampDesignerPainter& painter, int& pw, int& ph)
{
    const double k = std::min({1.0, kMaxPreviewSide / std::max(1e-9, w * painter.ScaleX),
                               kMaxPreviewSide / std::max(1e-9, h * painter.ScaleY)});
    pw = int(std::clamp(std::nearbyint(w * painter.ScaleX * k), 1.0, double(kMaxPreviewSide)));
    ph = int(std::clamp(std::nearbyint(h * painter.ScaleY * k), 1.0, double(kMaxPreviewSide)));
}

} // namespace

void PaintStampImageObject(pdf::engine::TStampObject& object, pdf::engine::TStampDesignerPainter& painter,
                           bool selected)
{
    if (!(painter.ScaleX > 0) || !(painter.ScaleY > 0))
        return;
    if (dynamic_cast<TStampPDFPageObject*>(&object)) {
        PaintStampPDFPageObject(object, painter, selected, true);
        return;
    }
    auto* image = dynamic_cast<TStampImageObject*>(&object);
    if (!image)
        return;
    RebuildPreview(*image, [&] {
        image->Preview = QImage();
        image->PreviewUsable = 0;
        if (!image->Picture) {
            std::unique_ptr<imaging::TGraphic> picture;
            if (!pdf::engine::CreateGraphicFromFile(image->ImageFileName, picture) || !picture) {
                image->PreviewProblem = image->OutputProblem();
                if (image->PreviewProblem.isEmpty())
                    image->PreviewProblem = image->ImageFileName + QStringLiteral(": the picture cannot be read");
                return;
            }
            image->Picture = std::move(picture);
        }
        imaging::TGraphic& picture = *image->Picture;
        const QString ext = QLatin1Char('.') + QFileInfo(image->ImageFileName).suffix().toLower();
        const bool comic = std::strcmp(picture.ClassName(), "TCBRCBZImage") == 0;
        const bool known = comic || ExtInList(ext, pdf::engine::GetImageFileExtensions() + QStringLiteral("pdf."));
        if (!known) {
            image->PreviewProblem = image->ImageFileName + QStringLiteral(": not a picture file this build reads");
            return;
        }
        image->FrameCount = std::max(picture.PageCount(), 1);
        if (picture.PageCount() > 0)
            picture.SetImageIndex(std::clamp(image->FrameIndex, 0, picture.PageCount() - 1));
        image->ImagePixelWidth = picture.GetWidth();
        image->ImagePixelHeight = picture.GetHeight();
        if (image->ImagePixelWidth <= 0 || image->ImagePixelHeight <= 0) {
            image->PreviewProblem = image->ImageFileName + QStringLiteral(": the picture cannot be read");
            return;
        }
        double w = 0, h = 0;
        image->PlacedSize(pageBox(painter), w, h);
        int pw = 0, ph = 0;
        cacheSize(w, h, painter, pw, ph);
        const QImage work = drawFrame(picture, image->FrameIndex, pw, ph);
        SetPreviewCache(*image, work);
        image->PreviewUsable = 1;
    });
    if (image->PreviewUsable)
        PlacePreviewCache(*image, painter, selected, 0);
}

void PaintStampPDFPageObject(pdf::engine::TStampObject& object, pdf::engine::TStampDesignerPainter& painter,
                             bool selected, bool renderPage)
{
    auto* page = dynamic_cast<TStampPDFPageObject*>(&object);
    if (!page || !(painter.ScaleX > 0) || !(painter.ScaleY > 0))
        return;
    if (!renderPage) {
        PaintStampPDFPagePlaceholder(object, painter, selected, painter.PageNumber);
        return;
    }
    // The page shown decides which source page the rule puts there.
    const int32_t source = page->GetSourcePageNumber(std::max(painter.PageNumber - 1, 0));
    if (source >= 1 && source != page->SourcePage)
        page->Changed = 1;
    RebuildPreview(*page, [&] {
        page->Preview = QImage();
        if (source < 1)
            return; // the rule shows no page here
        if (!page->PreviewPicture) {
            std::unique_ptr<imaging::TGraphic> picture;
            const QString file = page->WorkingFileName();
            if (file.isEmpty() || !pdf::engine::CreateGraphicFromFile(file, picture) || !picture ||
                !dynamic_cast<imaging::TPDFImage*>(picture.get()) || picture->PageCount() <= 0) {
                page->PreviewProblem = page->OutputProblem();
                if (page->PreviewProblem.isEmpty())
                    page->PreviewProblem = file + QStringLiteral(": the document cannot be opened");
                return;
            }
            page->PreviewPicture = std::move(picture);
        }
        if (page->SourcePage != source)
            page->SelectSourcePage(source);
        double w = 0, h = 0, sx = 0, sy = 0;
        page->PlacedSize(pageBox(painter), w, h, sx, sy);
        int pw = 0, ph = 0;
        cacheSize(w, h, painter, pw, ph);
        const QImage work = drawFrame(*page->PreviewPicture, source - 1, pw, ph);
        SetPreviewCache(*page, work);
    });
    // Drawn as its page, the object is framed as pictures are.
    PlacePreviewCache(*page, painter, selected, 0);
}

} // namespace tessivo::stamps
