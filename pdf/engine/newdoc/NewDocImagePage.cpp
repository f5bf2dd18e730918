// Image pages of the new-document writer: a frame of a picture file written
// as an image XObject and drawn over a page of the frame's size.

#include "imaging/pictures/PDFImage.h"
#include "pdf/engine/geometry/PdfGeometry.h"
#include "pdf/engine/images/ImageDocument.h"
#include "pdf/engine/images/ImageResolution.h"
#include "pdf/engine/images/ImageXObject.h"
#include "pdf/engine/newdoc/NewDocText.h"
#include "pdf/engine/newdoc/NewPDFDocument.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace tessivo::pdf::engine {

using namespace newdoc;

namespace {
// The largest side of a page readers accept, in points.
constexpr double kMaxPageSide = 14400;
} // namespace

// Tries its sources in order: a page of a PDF gives 72 both ways, a frame that can be taken out to
// a file of its own is read from that file, and any other frame is read from the picture file
// itself. Both results are cleared first, so they are 0 whenever false is returned.
bool GetImageResolution(TImageDocument* document, int32_t index, double& horizontal, double& vertical)
{
    horizontal = vertical = 0;
    if (!document || document->FileName.isEmpty())
        return false;
    if (document->GraphicClass() == &imaging::TPDFImage::Class) {
        horizontal = vertical = 72;
        return true;
    }
    QString file = document->FileName;
    if (document->Graphic) {
        if (TPageFileExtractor extract = GetPageFileExtractor(document->GraphicClass())) {
            QString page;
            if (!extract(*document->Graphic, index, page))
                return false;
            // The extracted file stands for this one frame, so the frame number starts again at 0.
            file = page;
            index = 0;
        }
    }
    TImageResolution r;
    if (!ReadFileResolution(file, index, r))
        return false;
    horizontal = r.X;
    vertical = r.Y;
    return true;
}

bool TNewPDFDocument::AddImagePage(int32_t index, TImageDocument* document, const TPDFCreatorPage* creator)
{
    LastError.clear();
    if (!Output || !Xref)
        return fail(QStringLiteral("no file was begun"));
    if (!document)
        return fail(QStringLiteral("no image document"));
    if (creator)
        return fail(QStringLiteral("page layouts are not applied to image pages"));
    // The page below is entered at its bare file position, without OffsetAdjust, which holds only
    // for an output that starts at byte 0.
    if (OffsetAdjust != 0)
        return fail(QStringLiteral("image pages are not written into an update"));
    if (PageCount >= Limits.MaxPages)
        return fail(QStringLiteral("an output holds at most %1 pages").arg(Limits.MaxPages));
    if (document->FileName.isEmpty()) {
        if (!AddBlankPage(210, 297))
            return false;
        if (document->FirstOutputPage == 0)
            document->FirstOutputPage = Kids.back();
        return true;
    }
    const QString what = QStringLiteral("%1: frame %2").arg(QFileInfo(document->FileName).fileName()).arg(index + 1);
    // The number goes in as the next free one and comes back one past the image. With LastNumber 3
    // it starts at 4; should it return as 6, the image is object 5 and the next object written is
    // 6.
    int32_t number = LastNumber + 1, height = 0, width = 0;
    if (!WriteImageXObject(document, number, Xref.get(), Output, TargetHandler, index, height, width) ||
        width <= 0 || height <= 0)
        return fail(what + QStringLiteral(" cannot be written"));
    const int32_t image = number - 1;
    LastNumber = image;

    double dpiX = std::max<int32_t>(Options.DefaultDPI, 1), dpiY = dpiX;
    if (Options.UseSourceDPI) {
        double x = 0, y = 0;
        if (GetImageResolution(document, index, x, y)) {
            dpiX = x;
            dpiY = y;
        }
    }
    // Pixels divided by pixels per point: 1654 pixels at 200 dpi make about 595 points. A
    // resolution below 1 counts as 1, so a source that states 0 cannot cause a division by zero.
    double w = width / (std::max(dpiX, 1.0) / 72), h = height / (std::max(dpiY, 1.0) / 72);
    if (w > kMaxPageSide || h > kMaxPageSide) {
        // One factor for both sides keeps the proportions: 28800 by 7200 points is halved to 14400
        // by 3600.
        const double scale = kMaxPageSide / std::max(w, h);
        w *= scale;
        h *= scale;
    }
    const QByteArray ws = FormatPDFReal(w), hs = FormatPDFReal(h);
    // An image fills the unit square, so the matrix stretches it to the page's width and height.
    const QByteArray draw = ws + " 0 0 " + hs + " 0 0 cm /img Do";
    const int32_t content = ++LastNumber;
    if (!WriteTextStreamObject(draw, false, content, Output, {}, TargetHandler, Xref.get(), 0))
        return fail(what + QStringLiteral(": the page cannot be written"));
    const int32_t page = ++LastNumber;
    const QByteArray text = num(page) + " 0 obj\r\n<</Type/Page/Parent " + refText(PagesNumber, PagesGeneration) +
                            "/Resources<</XObject<</img " + num(image) + " 0 R>>>>/MediaBox[0 0 " + ws + ' ' + hs +
                            "]/Contents " + num(content) + " 0 R>>\nendobj\n";
    const int64_t at = Output->pos();
    if (Output->write(text) != text.size())
        return fail(what + QStringLiteral(": the page cannot be written"));
    Xref->AddEntry(page, 0, xtInUse, at);
    // The index -1 says that no source page stands behind this one, so its label is its place in
    // the output.
    addKid(page, -1);
    if (document->FirstOutputPage == 0)
        document->FirstOutputPage = page;
    return true;
}

} // namespace tessivo::pdf::engine
