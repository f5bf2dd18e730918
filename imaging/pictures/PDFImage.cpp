/*
 * Opens a PDF through two independent readers and turns the selected page into a cached picture on
 * demand. Loading stores the source, then openDocument has the engine open it and the reader's
 * page walk count and measure its pages. Nothing is drawn at that point: m_needsRender marks the
 * cache stale, and the first request for a size, an image or a drawing goes through EnsureRendered
 * to renderPicture. Where the engine cannot deliver a page, a placeholder is drawn from the walk's
 * box or the page size. RenderCurrentPage and SaveCurrentPageAsPNG go straight to the engine and
 * leave the cache alone.
 */
#include "imaging/pictures/PDFImage.h"

#include "core/graphics/BitmapBudget.h"
#include "core/graphics/GraphicsUtils.h"
#include "pdf/reader/parser/PdfFile.h"
#include "pdf/reader/parser/PdfPageTree.h"

#include <QBuffer>
#include <cmath>

namespace tessivo::imaging {

namespace {

// Halves go to the even neighbour in the default rounding mode: 594.5 gives 594 and 595.5 gives
// 596.
int roundPoints(double v) { return int(std::nearbyint(v)); }

} // namespace

const TGraphicClass TPDFImage::Class{"TPDFImage", &TPDFImage::New};

std::unique_ptr<TGraphic> TPDFImage::New() { return std::make_unique<TPDFImage>(); }

TPDFImage::TPDFImage() = default;

TPDFImage::~TPDFImage() = default;

// Password must be set before the call, as openDocument reads it. Dropping the old stream matters:
// openDocument tries a stream before the file name.
bool TPDFImage::LoadFromFile(const QString& fileName)
{
    m_picture = QImage();
    m_needsRender = true;
    m_pageIndex = 0;
    m_fileName = fileName;
    m_stream.reset();
    openDocument();
    return m_opened;
}

bool TPDFImage::LoadFromStream(const std::shared_ptr<QIODevice>& stream)
{
    m_picture = QImage();
    m_needsRender = true;
    m_pageIndex = 0;
    // Without this, a stream the engine refuses would make openDocument fall back to the file
    // loaded earlier.
    m_fileName.clear();
    m_stream = stream;
    openDocument();
    return m_opened;
}

namespace {

// The pages the reader's walk of the page tree finds, as the engine document
// counts them, with their media boxes after inheritance turned by /Rotate.
// False when the reader cannot open the document.
bool walkPageTree(pdf::TPDFFile& file, std::vector<QSizeF>& boxes)
{
    pdf::TPDFCatalog catalog;
    pdf::ReadPageTree(file.Document(), catalog);
    const pdf::TPagesInfo& info = catalog.PagesInfo;
    for (int32_t i = 0; i < info.Found && size_t(i) < info.Items.size(); ++i) {
        const pdf::TPDFPageEntry& page = info.Items[size_t(i)];
        // The size for a page without a usable box. Each walked page must add exactly one entry,
        // since m_pageBoxes is indexed by page number.
        QSizeF box(595, 842);
        if (page.MediaBoxIndex >= 0 && size_t(page.MediaBoxIndex) < info.Boxes.size()) {
            const pdf::TPDFDoubleRect& r = info.Boxes[size_t(page.MediaBoxIndex)];
            // Absolute values, because a box may name its corners in either order.
            const double w = std::abs(r.Right - r.Left), h = std::abs(r.Top - r.Bottom);
            // The upper bound keeps the later rounding to int in range; a NaN fails these
            // comparisons too and leaves the default box.
            if (w > 0 && h > 0 && w < 1e7 && h < 1e7)
                box = QSizeF(w, h);
        }
        // Brings negative and repeated turns into 0 to 359: -90 becomes 270 and 450 becomes 90. A
        // quarter turn then makes 595 x 842 into 842 x 595.
        const int rotation = ((page.Rotation % 360) + 360) % 360;
        if (rotation == 90 || rotation == 270)
            box.transpose();
        boxes.push_back(box);
    }
    return true;
}

bool walkFile(const QString& fileName, std::vector<QSizeF>& boxes, const QString& password)
{
    pdf::TPDFFile file;
    const QByteArray bytes = password.toUtf8();
    return !fileName.isEmpty() && file.Open(fileName, password.isEmpty() ? nullptr : &bytes) == pdf::TPDFOpenStatus::Ok &&
           walkPageTree(file, boxes);
}

bool walkStream(QIODevice& stream, std::vector<QSizeF>& boxes)
{
    // The engine has been given this same device, so its position is put back after the whole
    // content is read from the start.
    const qint64 pos = stream.pos();
    if (!stream.seek(0))
        return false;
    const QByteArray bytes = stream.readAll();
    stream.seek(pos);
    pdf::TPDFFile file;
    return file.OpenBytes(bytes) == pdf::TPDFOpenStatus::Ok && walkPageTree(file, boxes);
}

} // namespace

// Sets m_pageCount, m_opened and m_pageBoxes from m_stream or m_fileName, which the caller has
// set. A failure to create the engine is remembered in m_pdfiumUnavailable, so this object does
// not try again on later loads.
void TPDFImage::openDocument()
{
    m_pageCount = 0;
    m_opened = false;
    m_pageBoxes.clear();
    if (!m_renderer && !m_pdfiumUnavailable) {
        try {
            m_renderer = std::make_unique<TpdfiumPageRender>();
        } catch (...) {
            m_pdfiumUnavailable = true;
        }
    }
    if (m_renderer) {
        bool walked = false;
        bool ok = m_stream && m_renderer->LoadFromIStream(m_stream, Password);
        if (ok)
            walked = walkStream(*m_stream, m_pageBoxes);
        if (!ok && !m_fileName.isEmpty()) {
            ok = m_renderer->LoadFromFile(m_fileName, Password);
            walked = ok && walkFile(m_fileName, m_pageBoxes, Password);
        }
        if (ok) {
            // The pages are those of the reader's walk. A walk that finds
            // none tells of a file or tree the reader cannot read, which the
            // engine may have repaired: its own walk counts then.
            if (!walked || m_pageBoxes.empty()) {
                m_pageBoxes.clear();
                m_pageCount = m_renderer->PageCount();
            } else {
                // This count can exceed the engine's own; renderPicture handles a page the engine
                // does not know.
                m_pageCount = int(m_pageBoxes.size());
            }
            m_opened = true;
        } else {
            m_pageBoxes.clear();
            // A refused document leaves no renderer behind; the next load creates a new one. The
            // walk below is not tried in this case, as it stands in for a missing engine and not
            // for a failed open.
            m_renderer.reset();
        }
        return;
    }
    // Without the engine: the reader's page walk gives the pages and their
    // media boxes.
    if (!walkFile(m_fileName, m_pageBoxes, Password))
        return;
    m_pageCount = int(m_pageBoxes.size());
    m_opened = m_pageCount > 0;
}

// The current index is accepted before the range check, so 0 passes even with no pages. Another
// valid index drops the picture, and the new page is rendered at the next access.
void TPDFImage::SetImageIndex(int index)
{
    if (index == m_pageIndex)
        return;
    m_needsRender = true;
    if (index < 0 || index >= m_pageCount)
        throw EInvalidGraphic(QStringLiteral("Invalid image index"));
    m_pageIndex = index;
    m_picture = QImage();
}

// The longer side decides, so that the picture never passes MaxSize.
void TPDFImage::scaleFor(int width, int height, int& pictureWidth, int& pictureHeight)
{
    const int longer = std::max(width, height);
    // A page of 595 x 842 with MaxSize 256 gets the scale 842 / 256, about 3.29, and a picture of
    // 181 x 256. A smaller page is not enlarged, and a MaxSize of 0 or less lifts the limit.
    m_scale = MaxSize > 0 && MaxSize < longer ? double(longer) / MaxSize : 1.0;
    // At least one pixel: at 1000 x 1 the short side would round to 0, which makes no image.
    pictureWidth = std::max(1, roundPoints(width / m_scale));
    pictureHeight = std::max(1, roundPoints(height / m_scale));
}

// Needs m_pageWidth and m_pageHeight set first and draws at that size, not reduced to MaxSize. If
// the size is refused or the image cannot be made, the picture stays null and m_needsRender stays
// true, so the next access tries again.
void TPDFImage::placeholder()
{
    m_picture = QImage();
    if (!BitmapSizeAllowed(m_pageWidth, m_pageHeight))
        return;
    QImage image(m_pageWidth, m_pageHeight, QImage::Format_ARGB32);
    if (image.isNull())
        return;
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::black, 0));
    // An outline covers one pixel more than the width it is given, so 594 frames an image 595
    // wide.
    const int r = m_pageWidth - 1, b = m_pageHeight - 1;
    painter.drawRect(0, 0, r, b);
    painter.drawLine(0, 0, r, b);
    painter.drawLine(0, b, r, 0);
    painter.end();
    m_picture = image;
    m_needsRender = false;
}

void TPDFImage::renderPicture()
{
    m_picture = QImage();
    int w = 0, h = 0;
    if (m_renderer) {
        if (!m_renderer->GetPageSize(m_pageIndex, w, h)) {
            // A page of the walk that the engine does not have: the
            // placeholder of its box.
            if (size_t(m_pageIndex) < m_pageBoxes.size()) {
                const QSizeF box = m_pageBoxes[size_t(m_pageIndex)];
                m_pageWidth = roundPoints(box.width());
                m_pageHeight = roundPoints(box.height());
                placeholder();
            }
            return;
        }
        m_pageWidth = w;
        m_pageHeight = h;
        int pw = 0, ph = 0;
        scaleFor(w, h, pw, ph);
        if (BitmapSizeAllowed(pw, ph)) {
            QImage image(pw, ph, QImage::Format_ARGB32);
            if (!image.isNull() &&
                m_renderer->RenderPageToBitmap(m_pageIndex, image, BackColor, RenderFlags)) {
                m_picture = image;
                m_needsRender = false;
                return;
            }
        }
        // The placeholder also clears m_needsRender, so a page that fails to render is not sent to
        // the engine again at each access.
        placeholder();
        return;
    }
    if (m_pageIndex < 0 || size_t(m_pageIndex) >= m_pageBoxes.size())
        return;
    const QSizeF box = m_pageBoxes[size_t(m_pageIndex)];
    m_pageWidth = roundPoints(box.width());
    m_pageHeight = roundPoints(box.height());
    int pw = 0, ph = 0;
    scaleFor(m_pageWidth, m_pageHeight, pw, ph);
    placeholder();
}

void TPDFImage::EnsureRendered()
{
    if (m_needsRender && m_opened)
        renderPicture();
}

int TPDFImage::GetWidth()
{
    // The size is set by renderPicture, so asking for it may render the page. It is in points: 595
    // for a page whose cached picture is 181 pixels wide.
    if (!m_opened)
        return 0;
    EnsureRendered();
    return m_pageWidth;
}

int TPDFImage::GetHeight()
{
    if (!m_opened)
        return 0;
    EnsureRendered();
    return m_pageHeight;
}

QImage TPDFImage::CurrentImage()
{
    EnsureRendered();
    return m_picture;
}

void TPDFImage::Draw(QPainter& canvas, const QRect& rect)
{
    EnsureRendered();
    if (m_picture.isNull())
        return;
    // The comparison includes the position, so this branch is taken just for a rectangle starting
    // at 0, 0.
    if (rect == m_picture.rect())
        canvas.drawImage(0, 0, m_picture);
    else
        StretchCanvasToCanvas(m_picture, m_picture.rect(), canvas, TRect::fromQRect(rect), true);
}

void TPDFImage::Assign(const TGraphic* source)
{
    // The document stays open; the next access renders the page again.
    if (!source) {
        m_picture = QImage();
        m_needsRender = true;
        return;
    }
    const auto* other = dynamic_cast<const TPDFImage*>(source);
    if (!other)
        throw EInvalidGraphic(QStringLiteral("Cannot assign a %1 to a TPDFImage")
                                  .arg(QString::fromLatin1(source->ClassName())));
    if (other == this)
        return;
    if (other->m_stream) {
        // A copy of the bytes: two documents reading one device would move
        // each other's position.
        QIODevice& s = *other->m_stream;
        const qint64 pos = s.pos();
        QByteArray bytes;
        if (s.seek(0)) {
            bytes = s.readAll();
            s.seek(pos);
        }
        auto copy = std::make_shared<QBuffer>();
        // The data is set before opening, as an open QBuffer refuses new data.
        copy->setData(bytes);
        copy->open(QIODevice::ReadOnly);
        LoadFromStream(copy);
        return;
    }
    // The source's password is not taken over: this object's own Password opens the document. The
    // result is not returned, so callers check Opened().
    LoadFromFile(other->m_fileName);
}

bool TPDFImage::RenderCurrentPage(QImage& bitmap, int dpi)
{
    if (!m_opened || !m_renderer)
        return false;
    // Rendered into a local image, so the caller's bitmap is unchanged on failure. MaxSize does
    // not apply here.
    QImage image;
    if (!m_renderer->RenderPageToNewBitmap(m_pageIndex, image, dpi, BackColor, RenderFlags))
        return false;
    bitmap = std::move(image);
    return true;
}

QString TPDFImage::RenderErrorText() const
{
    if (!m_opened || !m_renderer)
        return QStringLiteral("no document is open");
    return m_renderer->LastErrorText();
}

bool TPDFImage::SaveCurrentPageAsPNG(QString& fileName, int dpi)
{
    if (!m_opened || !m_renderer || fileName.isEmpty())
        return false;
    // Appended whatever the name ends in: "page.png" is written as "page.png.png".
    const QString target = fileName + QStringLiteral(".png");
    if (!m_renderer->SavePageAsImage(m_pageIndex, target, dpi, BackColor, RenderFlags))
        return false;
    fileName = target;
    return true;
}

} // namespace tessivo::imaging
