/*
 * Lays a document's pages out in a scroll area, draws the ones in view into a back buffer and
 * paints the window from that buffer. Changes of size, zoom or mode run in a fixed order: pages
 * are measured, UpdateLayout fixes zoom, content size and bars, and UpdatePages places the pages,
 * draws them and fetches their neighbours. Two images are kept: m_clean holds finished pages,
 * while m_back also carries placeholders and the moving highlight frame, which are erased by
 * copying from m_clean. The list m_listed joins these steps: the visible pages stand at its front,
 * m_visibleCount of them, and the prefetched ones follow. Single-shot polling redraws pages whose
 * rendering is still under way, and other timers drive the loading animation and the highlight.
 */
#include "reader/view/DocReader.h"

#include "reader/framework/DocPage.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMovie>
#include <QPaintEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessivo::reader {

namespace {

// The poll timer is single shot: while m_pending has pages, UpdatePages and PagesRendered start it
// again, so polling ends by itself when nothing is left to wait for.
constexpr int RenderPollMs = 50;
// The first tick of the loading animation comes late, so a document that opens within a quarter of
// a second shows no animation; after it the frames follow every LoadingFrameMs.
constexpr int LoadingFirstMs = 250;
constexpr int LoadingFrameMs = 50;
// Ten steps of 50 ms: the highlight frame takes half a second to reach its target.
constexpr int HighlightMs = 50;
constexpr int HighlightSteps = 10;
// The easing the highlight frame moves with: exponential ease-out.
constexpr int HighlightEasing = 18;
// The loading animator's random start shape is repeatable.
constexpr quint32 AnimatorSeed = 0x5eed;

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int roundToInt(double value) { return int(std::lround(value)); }

// Edges here are exclusive, unlike QRect::right() and QRect::bottom(), which are one less: for x
// 10 and width 5 this gives 15, where right() gives 14. Mixing the two conventions shifts
// rectangles by a pixel.
int rightOf(const QRect& r) { return r.x() + r.width(); }
int bottomOf(const QRect& r) { return r.y() + r.height(); }
QRect fromEdges(int left, int top, int right, int bottom) { return QRect(left, top, right - left, bottom - top); }

} // namespace

// The value at time t of a movement that starts at b and changes by c during d. Kind 1 is linear;
// then come groups of three (in, out, in-out) for the powers 2 to 5, sine, exponential and
// circular. With kind 18, b 0, c 100 and d 10, t 5 gives 100 * (1 - 2^-5) = 96.875. An unknown
// kind gives 0, not b.
double Ease(int kind, double t, double b, double c, double d)
{
    // A movement without duration has already arrived; this also keeps d from being a zero divisor
    // below.
    if (d <= 0)
        return b + c;
    constexpr double pi = 3.14159265358979323846;
    switch (kind) {
    case 1: return c * t / d + b;
    case 2: t /= d; return c * t * t + b;
    case 3: t /= d; return -c * t * (t - 2) + b;
    // The in-out kinds scale t to 0..2 and join two half curves at 1. Here t = d becomes 2, then 1
    // after the subtraction, and -c / 2 * (1 * (1 - 2) - 1) gives exactly c.
    case 4:
        t /= d / 2;
        if (t < 1)
            return c / 2 * t * t + b;
        t -= 1;
        return -c / 2 * (t * (t - 2) - 1) + b;
    case 5: t /= d; return c * t * t * t + b;
    case 6: t = t / d - 1; return c * (t * t * t + 1) + b;
    case 7:
        t /= d / 2;
        if (t < 1)
            return c / 2 * t * t * t + b;
        t -= 2;
        return c / 2 * (t * t * t + 2) + b;
    case 8: t /= d; return c * t * t * t * t + b;
    case 9: t = t / d - 1; return -c * (t * t * t * t - 1) + b;
    case 10:
        t /= d / 2;
        if (t < 1)
            return c / 2 * t * t * t * t + b;
        t -= 2;
        return -c / 2 * (t * t * t * t - 2) + b;
    case 11: t /= d; return c * t * t * t * t * t + b;
    case 12: t = t / d - 1; return c * (t * t * t * t * t + 1) + b;
    case 13:
        t /= d / 2;
        if (t < 1)
            return c / 2 * t * t * t * t * t + b;
        t -= 2;
        return c / 2 * (t * t * t * t * t + 2) + b;
    case 14: return -c * std::cos(t / d * (pi / 2)) + c + b;
    case 15: return c * std::sin(t / d * (pi / 2)) + b;
    case 16: return -c / 2 * (std::cos(pi * t / d) - 1) + b;
    case 17: return t == 0 ? b : c * std::pow(2.0, 10 * (t / d - 1)) + b;
    // The power does not reach zero: at t = d the formula would give c * (1 - 1/1024), a little
    // short of the target. The test on t makes the movement end exactly at b + c; kinds 17 and 19
    // treat their ends in the same way.
    case 18: return t == d ? b + c : c * (1 - std::pow(2.0, -10 * t / d)) + b;
    case 19:
        if (t == 0)
            return b;
        if (t == d)
            return b + c;
        t /= d / 2;
        if (t < 1)
            return c / 2 * std::pow(2.0, 10 * (t - 1)) + b;
        return c / 2 * (2 - std::pow(2.0, -10 * (t - 1))) + b;
    // The circular curves need t between 0 and d: for this kind a t beyond d would take the root
    // of a negative number.
    case 20: t /= d; return -c * (std::sqrt(1 - t * t) - 1) + b;
    case 21: t = t / d - 1; return c * std::sqrt(1 - t * t) + b;
    case 22:
        t /= d / 2;
        if (t < 1)
            return -c / 2 * (std::sqrt(1 - t * t) - 1) + b;
        t -= 2;
        return c / 2 * (std::sqrt(1 - t * t) + 1) + b;
    default: return 0;
    }
}

// ---- Loading animator ----------------------------------------------------------------------------

TLoadingProgressAnimator::TLoadingProgressAnimator() { SetSize(Width, Height); }

// A new size means a new bitmap and a restart of the bars from their start shape, since the bar
// width depends on Width.
void TLoadingProgressAnimator::SetSize(int width, int height)
{
    Width = std::max(1, width);
    Height = std::max(1, height);
    Bitmap = QImage(Width, Height, QImage::Format_RGB32);
    Init();
}

// Splits the width into equal bars with 3 pixels between neighbours: for Width 100 and 10 bars,
// (100 - 30 + 3) / 10 gives 7, and 10 * 7 + 9 * 3 = 97 pixels are used. The remainder of the
// division stays empty at the right.
void TLoadingProgressAnimator::Init()
{
    const int count = std::max(1, BarCount);
    BarWidth = (Width - count * 3 + 3) / count;
    Offsets.assign(size_t(count), 0);
    Directions.assign(size_t(count), 1);
    Advances.assign(size_t(count), BarWidth + 3);
    QRandomGenerator random(AnimatorSeed);
    for (int i = 0; i < count; ++i) {
        int offset = 0;
        // The shapes are 1 random, 2 half a sine wave and 3 a rising ramp; with another value the
        // bars start flat at 0. With Amplitude 40 and 8 bars, bar 4 of the ramp starts at 4 * 40 /
        // 8 = 20.
        switch (StartShape) {
        case 1: offset = int(random.bounded(Amplitude + 1)); break;
        case 2: offset = int(std::trunc(std::sin(double(i) / count * 3.14159265358979323846) * Amplitude)); break;
        case 3: offset = i * Amplitude / count; break;
        default: break;
        }
        Offsets[size_t(i)] = offset;
    }
}

// A bar grows from the middle line both ways, and its offset is its height: Height 60 and offset
// 20 give c = 40 and a span of 20 to 40. Offset 0 gives 30 to 30, which draws nothing.
std::pair<int, int> TLoadingProgressAnimator::BarSpan(int i) const
{
    const int c = (Offsets[size_t(i)] + Height) / 2;
    return {Height - c, c};
}

// Moves the bars one step, then draws them, so each call is one frame of the animation; the
// caller's timer sets the pace.
void TLoadingProgressAnimator::Frame(QPainter& canvas, const QPoint& at, const QColor& background)
{
    for (size_t i = 0; i < Offsets.size(); ++i) {
        int& offset = Offsets[i];
        offset += Directions[i] * Speed;
        if (offset > Amplitude) {
            // An overshoot is reflected, not cut off: with Amplitude 40 and Speed 3, an offset of
            // 39 goes to 42 and comes back as 38, now moving down. The lower end mirrors at 0 in
            // the same way.
            offset = 2 * Amplitude - offset;
            Directions[i] = -1;
        } else if (offset <= 0) {
            offset = -offset;
            Directions[i] = 1;
        }
    }
    Bitmap.fill(background);
    QPainter bars(&Bitmap);
    int x = 0;
    for (size_t i = 0; i < Offsets.size(); ++i) {
        const auto [top, bottom] = BarSpan(int(i));
        bars.fillRect(fromEdges(x, top, x + BarWidth, bottom), Qt::black);
        x += Advances[i];
    }
    // The painter must let go of Bitmap before Bitmap is itself drawn onto the canvas.
    bars.end();
    canvas.drawImage(at, Bitmap);
}

// ---- The view ------------------------------------------------------------------------------------

TDocReader::TDocReader(QWidget* parent) : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("DocReader"));
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setFocusPolicy(Qt::StrongFocus);
    // Qt is not left to decide about the bars: applyBars switches these policies from the layout's
    // own result.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // paintEvent covers the whole clip from the back buffer or with the background colour, so Qt
    // need not erase the viewport first, which would flicker.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    resize(200, 200);
    m_back = QImage(200, 200, QImage::Format_RGB32);
    m_back.fill(palette().color(QPalette::Dark));
    // The two images share their pixels until one of them is drawn into; QImage then makes that
    // one a copy of its own.
    m_clean = m_back;
    m_hintLabel = new QLabel(viewport());
    m_hintLabel->setObjectName(QStringLiteral("HintLabel"));
    m_hintLabel->setAutoFillBackground(true);
    m_hintLabel->setBackgroundRole(QPalette::ToolTipBase);
    m_hintLabel->setForegroundRole(QPalette::ToolTipText);
    m_hintLabel->hide();
    m_noPageLabel = new QLabel(viewport());
    m_noPageLabel->setObjectName(QStringLiteral("NoPageLabel"));
    m_noPageLabel->setAlignment(Qt::AlignCenter);
    m_noPageLabel->setWordWrap(true);
    m_noPageLabel->setForegroundRole(QPalette::BrightText);
    m_noPageLabel->hide();
    m_renderPoll.setSingleShot(true);
    m_renderPoll.setInterval(RenderPollMs);
    connect(&m_renderPoll, &QTimer::timeout, this, &TDocReader::RenderPollTick);
    connect(&m_loadingTimer, &QTimer::timeout, this, &TDocReader::LoadingTick);
    m_highlightTimer.setInterval(HighlightMs);
    connect(&m_highlightTimer, &QTimer::timeout, this, &TDocReader::HighlightTick);
    m_autoScrollTimer.setSingleShot(true);
    connect(&m_autoScrollTimer, &QTimer::timeout, this, &TDocReader::AutoScrollTick);
    // Moves without a button reach the view too: the pointer shows text.
    viewport()->setMouseTracking(true);
    // The view takes no input until SetDocument attaches a document, and is disabled again when
    // the document is taken away.
    setEnabled(false);
}

TDocReader::~TDocReader()
{
    m_renderPoll.stop();
    m_loadingTimer.stop();
    m_highlightTimer.stop();
    m_autoScrollTimer.stop();
    m_magnifierTimer.stop();
    delete m_magnifier.data();
}

double TDocReader::PixelsPerInch() const
{
    const QScreen* s = screen();
    return s ? s->logicalDotsPerInchY() : 96.0;
}

// The client is the viewport, so it excludes the frame and the bars shown at the moment. It
// changes as soon as applyBars shows or hides a bar, which is why the layout works from width()
// and height() where it has yet to decide about the bars.
int TDocReader::clientWidth() const { return viewport()->width(); }
int TDocReader::clientHeight() const { return viewport()->height(); }
// Page sizes are rounded one by one, while page positions are rounded from the unscaled sums. At
// zoom 1.25 two pages of height 101 are 126 each, but the third starts at 252.5, rounded to 253,
// plus its gaps: rounding errors do not add up over a long document.
int TDocReader::scaled(double units) const { return roundToInt(units * m_zoom); }
int TDocReader::pageW(int i) const { return m_widths[size_t(i)]; }
int TDocReader::pageH(int i) const { return m_heights[size_t(i)]; }

bool TDocReader::waitsForRendering(IGenericPage& page, int pending)
{
    // A page whose rendering failed at this size draws its placeholder and
    // asks nothing more: polling it would never end.
    return pending != 0 && page.GetRenderState() != 0;
}

double TDocReader::minimumZoom() const
{
    // 1 % of 100 %: a fit mode whose space is taken by its margins would
    // otherwise give pages of no size or a negative one.
    const double resolution = m_document ? m_document->GetResolution() : 0;
    // At 96 pixels per inch and a document resolution of 72, 100 % is a zoom of 96 / 72, so the
    // floor is about 0.0133. Without a resolution the zoom is the percentage itself and the floor
    // is 0.01.
    return resolution > 0 ? 0.01 * PixelsPerInch() / resolution : 0.01;
}

void TDocReader::change(TChangeKind kind)
{
    if (OnChange)
        OnChange(kind);
}

void TDocReader::setPageVisible(int page, bool visible)
{
    if (!m_document)
        return;
    if (IGenericPage* p = m_document->GetPage(page))
        if (TDocPage* object = p->GetObject())
            object->Visible = visible;
}

// Looks only at the first m_visibleCount entries: the pages behind them are listed for their
// prefetch and do not count as visible.
bool TDocReader::isListedVisible(int page) const
{
    const auto end = m_listed.begin() + std::min<size_t>(size_t(std::max(0, m_visibleCount)), m_listed.size());
    return std::find(m_listed.begin(), end, page) != end;
}

// Puts the page at the position counted without it, adding it when it is not listed yet. In [4, 5,
// 6], moving 6 to 0 gives [6, 4, 5]; a position past the end appends. Since the page is erased
// first, it is not listed twice.
void TDocReader::moveInList(int page, size_t position)
{
    auto it = std::find(m_listed.begin(), m_listed.end(), page);
    if (it != m_listed.end()) {
        const size_t from = size_t(it - m_listed.begin());
        if (from == position)
            return;
        m_listed.erase(it);
    }
    m_listed.insert(m_listed.begin() + std::min(position, m_listed.size()), page);
}

// ---- Attaching ------------------------------------------------------------------------------------

void TDocReader::SetDocument(IGenericDocument* document, const TDocReaderState* state)
{
    const bool hadPages = m_pageCount > 0;
    // This has to happen while m_document is still the old one, because setPageVisible works on
    // m_document. Taking the callback away stops the old document from reporting changes to a view
    // that no longer shows it.
    if (m_document && m_document != document) {
        // The old document's pages may be released by the budget again.
        for (int page : m_listed)
            setPageVisible(page, false);
        m_document->SetOnChange(nullptr);
    }
    m_document = document;
    setEnabled(document != nullptr);
    m_loadingState = 0;
    m_loadingTimer.stop();
    if (document) {
        // The document may outlive the view; the guarded pointer then turns its callback into
        // nothing.
        QPointer<TDocReader> self(this);
        document->SetOnChange([self](TChangeKind kind) {
            // A rotation changes the pages' sizes; anything else redraws.
            if (self)
                self->DocumentChanged(kind != ckView);
        });
        // The state is restored twice. The first time gives resetPages the saved modes and zoom to
        // lay out with; measuring then sets the scroll position to 0, so the second time puts the
        // saved position back and draws. Neither needs a layout of its own.
        if (state) {
            m_pageCount = std::max(0, document->GetPageCount());
            RestoreState(*state, false, false);
            resetPages();
            RestoreState(*state, true, false);
            updateNoPageNotice();
            change(ckPage);
        } else {
            // Without a saved state the zoom is fitted to the window by the current fit mode.
            m_zoomFixed = false;
            SetPageCount(document->GetPageCount());
        }
    } else {
        m_listed.clear();
        if (MagnifierShown)
            ShowMagnifier(false);
        // SetPageCount(0) also reports the page change to the listener. A view that had no pages
        // only drops its buffers through UpdatePages and reports nothing.
        if (hadPages)
            SetPageCount(0);
        else
            UpdatePages();
        updateNoPageNotice();
    }
}

void TDocReader::updateNoPageNotice()
{
    // A document that opened with nothing to draw is never a blank view.
    if (!m_document || m_pageCount > 0) {
        m_noPageLabel->hide();
        m_noPageLabel->clear();
        return;
    }
    QString text = QCoreApplication::translate("TDocReader", "The document has no page that can be shown.");
    if (const QString reason = m_document->NoPageReason(); !reason.isEmpty())
        text += QStringLiteral("\n") + reason;
    m_noPageLabel->setText(text);
    m_noPageLabel->setGeometry(viewport()->rect().adjusted(8, 8, -8, -8));
    m_noPageLabel->show();
}

void TDocReader::ShowLoading(bool show, const QString& text)
{
    // Detaching the document also sets the loading state to 0 and stops its timer. A call with
    // show false therefore ends the animation, and one with show true starts it afresh with the
    // full first delay.
    SetDocument(nullptr, nullptr);
    if (show && m_loadingState == 0) {
        m_loadingText = text;
        m_loadingState = 1;
        m_loadingTimer.start(LoadingFirstMs);
    }
}

// The order matters: resetPages measures and lays out, UpdatePages draws from that layout, and the
// listener hears of the page change last, when the view is consistent.
void TDocReader::SetPageCount(int count)
{
    m_pageCount = std::max(0, count);
    resetPages();
    UpdatePages();
    updateNoPageNotice();
    change(ckPage);
}

// Forgets what belongs to the former set of pages: highlight, list, pending renderings and
// selection band. The visible flags are cleared while m_listed still names their pages. The
// listener's ckView comes before the measuring, so during that call the page sizes and the layout
// are not yet the new ones.
void TDocReader::resetPages()
{
    m_highlightPage = -1;
    m_highlightStep = 0;
    m_highlightTimer.stop();
    for (int page : m_listed)
        setPageVisible(page, false);
    m_pages.assign(size_t(m_pageCount), TPageLayoutRec());
    m_listed.clear();
    m_pending.clear();
    m_visibleCount = 0;
    change(ckView);
    BandRect = QRect();
    MeasurePages();
    UpdateLayout();
}

// Offsets are unscaled sums of the sizes before a page; zoom and gaps are added where a position
// is computed, so a zoom needs no new measuring. Heights 800, 600 and 700 give OffsetY 0, 800 and
// 1400 and a sum of 2100. With keepScroll the position survives, for pages whose size turns out
// different once rendered.
void TDocReader::MeasurePages(bool keepScroll)
{
    m_sumWidth = m_sumHeight = 0;
    m_maxWidth = m_maxHeight = 0;
    if (!keepScroll)
        m_scrollX = m_scrollY = 0;
    const size_t n = m_pages.size();
    m_widths.assign(n, 1);
    m_heights.assign(n, 1);
    for (size_t i = 0; i < n; ++i) {
        IGenericPage* page = m_document ? m_document->GetPage(int(i)) : nullptr;
        // A page of no size is measured as one unit: the fit modes divide by
        // page sizes.
        const int w = page ? std::max(1, page->GetWidth()) : 1;
        const int h = page ? std::max(1, page->GetHeight()) : 1;
        m_widths[i] = w;
        m_heights[i] = h;
        m_pages[i].OffsetX = m_sumWidth;
        m_pages[i].OffsetY = m_sumHeight;
        m_sumWidth += w;
        m_sumHeight += h;
        m_maxWidth = std::max(m_maxWidth, w);
        m_maxHeight = std::max(m_maxHeight, h);
    }
    if (n > 0) {
        // Page 0 stands in for the current page until LayoutVisiblePages finds the real one: the
        // fit modes need a page size before the first layout.
        m_currentPageWidth = m_widths[0];
        m_currentPageHeight = m_heights[0];
    }
}

// Width and height modes fit the widest and the highest page of the document, the others the
// current page. The results leave room for the gaps around the pages, and the multi-column modes
// also for a vertical bar, so that its appearing does not spoil the fit.
double TDocReader::ZoomForFitMode(TFitMode mode) const
{
    if (!m_document)
        return 1;
    const bool enlarge = (m_document->CanEnlarge() & 1) != 0;
    const double pw = std::max(1, m_currentPageWidth), ph = std::max(1, m_currentPageHeight);
    const double maxW = std::max(1, m_maxWidth), maxH = std::max(1, m_maxHeight);
    const int CW = clientWidth(), CH = clientHeight();
    const double S = m_pagesSpace;
    const double vsb = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // A document that may not be enlarged pretends the client is no larger than the page. With a
    // page width of 600, a client of 1000 and gaps of 10, fit to width gives (600 - 20) / 600 =
    // 0.967; with enlarging it is (1000 - 20) / 600 = 1.633.
    const auto cw = [&](double x) { return enlarge ? double(CW) : std::min(x, double(CW)); };
    const auto ch = [&](double x) { return enlarge ? double(CH) : std::min(x, double(CH)); };
    double zoom = 1;
    switch (mode) {
    case fmWidth: zoom = (cw(maxW) - 2 * S) / maxW; break;
    case fmHeight: zoom = (ch(maxH) - 2 * S) / maxH; break;
    case fmPage: zoom = std::min((ch(ph) - 2 * S) / ph, (cw(pw) - 2 * S) / pw); break;
    // Two columns need three gaps: a client of 1017 with gaps of 10 and a bar of 17 leaves (1017 -
    // 30 - 17) / 2 = 485 pixels for each page.
    case fmTwoPages: zoom = (cw(pw) - 3 * S - vsb) * 0.5 / pw; break;
    case fmFourPages: zoom = (cw(pw) - 5 * S - vsb) * 0.25 / pw; break;
    case fmTiles:
        // Tiles aim at two rows of three pages. In the other scroll modes this fit mode means zoom
        // 1.
        zoom = m_scrollMode == smTilePages ? std::min((ch(ph) - 3 * S) * 0.5 / ph, (cw(pw) - 5 * S) / 3 / pw) : 1;
        break;
    default: zoom = 1; break;
    }
    return std::max(zoom, minimumZoom());
}

// ---- Layout -----------------------------------------------------------------------------------------

void TDocReader::UpdateLayout()
{
    // Showing or hiding a bar resizes the viewport and calls resizeEvent from inside this method.
    // While m_inLayout is set, that event only notes the resize instead of starting another
    // layout; rerun tells the outermost call from the repeated one.
    const bool rerun = m_inLayout;
    m_inLayout = true;
    m_resizedInLayout = false;
    m_highlightCurrentPage = false;
    const int N = int(m_pages.size());
    if (N == 0) {
        m_currentPage = -1;
        m_scrollX = m_scrollY = m_scrollMaxX = m_scrollMaxY = 0;
        m_hbarShown = m_vbarShown = false;
        m_contentWidth = m_contentHeight = 0;
        applyBars();
        m_inLayout = rerun;
        return;
    }
    // The first listed page and its place on screen are noted before anything moves, so that the
    // tile and pair layouts can put that page back at the same height.
    const int remembered = m_listed.empty() ? -1 : m_listed.front();
    const QRect rememberedScreen = remembered >= 0 ? m_pages[size_t(remembered)].ScreenRect : QRect();
    // A fitted zoom is worked out again in every layout and so follows the window; a fixed one is
    // kept.
    if (!m_zoomFixed)
        m_zoom = ZoomForFitMode(m_fitMode);
    const int S = m_pagesSpace;
    // The space the view has without bars, and each bar's size.
    const int f = 2 * frameWidth();
    const int W = width() - f, H = height() - f;
    const int vsb = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const int hsb = vsb;
    if (m_scrollMode == smTilePages) {
        layoutTiles(remembered, rememberedScreen);
    } else if (m_scrollMode == smSinglePage) {
        // One page per step along the scroll axis: its position is the
        // current page.
        const int current = std::clamp(m_currentPage, 0, N - 1);
        if (m_orientation == soVert) {
            m_contentWidth = scaled(m_maxWidth) + 2 * S;
            m_vbarShown = N > 1;
            m_hbarShown = m_contentWidth > W - (m_vbarShown ? vsb : 0);
            m_scrollMaxY = N - 1;
            m_scrollY = current;
            // The overflow across the scroll axis starts centred: a content width of 1000, W 817
            // and a bar of 17 give a range of 200 and a position of 100.
            m_scrollMaxX = m_hbarShown ? std::max(0, m_contentWidth - (W - (m_vbarShown ? vsb : 0))) : 0;
            m_scrollX = m_scrollMaxX / 2;
        } else {
            m_contentHeight = scaled(m_maxHeight) + 2 * S;
            m_hbarShown = N > 1;
            m_vbarShown = m_contentHeight > H - (m_hbarShown ? hsb : 0);
            m_scrollMaxX = N - 1;
            m_scrollX = current;
            m_scrollMaxY = m_vbarShown ? std::max(0, m_contentHeight - (H - (m_hbarShown ? hsb : 0))) : 0;
            m_scrollY = m_scrollMaxY / 2;
        }
    } else {
        int contentWidth = 0, contentHeight = 0;
        const bool pairs = m_orientation == soVert && m_fitMode == fmTwoPages;
        if (m_orientation == soHorz) {
            // There is a gap before each page and one after the last: 3 pages, gaps of 10 and a
            // sum of 2100 at zoom 0.5 give 40 + 1050 = 1090. The gaps are multiplied in 64 bits,
            // as are the page positions elsewhere.
            contentWidth = int((N + 1) * qint64(S) + std::llround(m_zoom * m_sumWidth));
            contentHeight = scaled(m_maxHeight) + 2 * S;
        } else if (pairs) {
            layoutPairs(contentWidth, contentHeight);
            // The distance between the page's new place and its old place on screen is the scroll
            // position that keeps it where the reader saw it.
            m_scrollY = remembered >= 0 ? m_pages[size_t(remembered)].TileRect.top() - rememberedScreen.top() : 0;
        } else {
            contentWidth = scaled(m_maxWidth) + 2 * S;
            contentHeight = int((N + 1) * qint64(S) + std::llround(m_zoom * m_sumHeight));
        }
        m_contentWidth = contentWidth;
        m_contentHeight = contentHeight;
        m_hbarShown = W < contentWidth;
        m_vbarShown = H < contentHeight;
        if (!m_hbarShown)
            m_scrollX = 0;
        if (!m_vbarShown)
            m_scrollY = 0;
        // The client the bars leave.
        const int CW = W - (m_vbarShown ? vsb : 0), CH = H - (m_hbarShown ? hsb : 0);
        m_scrollMaxX = m_hbarShown ? std::max(0, contentWidth - CW) : 0;
        m_scrollMaxY = m_vbarShown ? std::max(0, contentHeight - CH) : 0;
        // The scroll position grows with the zoom, which keeps the same spot at the upper edge:
        // 500 at zoom 1 becomes 1000 at zoom 2. A layout without a zoom change has the ratio 1 and
        // leaves the position alone, apart from limiting it.
        const double ratio = m_previousZoom > 0 ? m_zoom / m_previousZoom : 1;
        if (m_orientation == soVert) {
            m_scrollX = m_scrollMaxX / 2;
            if (remembered < 0)
                m_scrollY = 0;
            else if (pairs)
                // Already the remembered page's new place: scaling it again
                // would move that page away.
                m_scrollY = std::clamp(m_scrollY, 0, m_scrollMaxY);
            else
                m_scrollY = std::clamp(roundToInt(ratio * m_scrollY), 0, m_scrollMaxY);
        } else {
            m_scrollY = m_scrollMaxY / 2;
            m_scrollX = std::clamp(roundToInt(ratio * m_scrollX), 0, m_scrollMaxX);
        }
    }
    m_previousZoom = m_zoom;
    applyBars();
    m_inLayout = rerun;
    // Showing or hiding a bar changed the client: lay out once more for
    // the client the pages now have.
    if (m_resizedInLayout && !rerun) {
        m_resizedInLayout = false;
        m_inLayout = true;
        // The repeated call finds m_inLayout set and does not repeat again, so a bar that comes
        // and goes with the client size cannot loop forever.
        UpdateLayout();
        m_inLayout = false;
    }
}

// Sets the TileRect of each page for rows of two facing pages, in content coordinates, and returns
// the content's size. The two pages of a row touch, without a gap between them, and the lower one
// is centred against the higher.
void TDocReader::layoutPairs(int& contentWidth, int& contentHeight)
{
    const int N = int(m_pages.size());
    const int S = m_pagesSpace;
    const int CW = clientWidth();
    int y = S;
    int widest = 0;
    const bool cover = m_showCoverPageSeparately;
    int i = 0;
    while (i < N) {
        const int first = i;
        // A page stands alone as the cover or when no partner is left: five pages make the rows
        // 0-1, 2-3, 4, or with a separate cover 0, 1-2, 3-4.
        const bool alone = (cover && i == 0) || i + 1 >= N;
        const int second = alone ? -1 : i + 1;
        i += alone ? 1 : 2;
        QRect& a = m_pages[size_t(first)].TileRect;
        a = QRect(S, y, scaled(pageW(first)), scaled(pageH(first)));
        int rowWidth = rightOf(a) + S;
        int rowHeight = a.height();
        if (second >= 0) {
            QRect& b = m_pages[size_t(second)].TileRect;
            b = QRect(rightOf(a), y, scaled(pageW(second)), scaled(pageH(second)));
            rowWidth = rightOf(b) + S;
            rowHeight = std::max(rowHeight, b.height());
            b.moveTop(y + (rowHeight - b.height()) / 2);
        }
        a.moveTop(y + (rowHeight - a.height()) / 2);
        const bool coverRow = cover && first == 0;
        // The spine goes to the middle of the client: with a client of 1000 and pages 300 wide,
        // the left page starts at 200 and the right one at 500. A row too wide for the client
        // keeps its start at the left gap.
        if (rowWidth < CW && !coverRow) {
            a.moveLeft(CW / 2 - a.width());
            if (second >= 0)
                m_pages[size_t(second)].TileRect.moveLeft(CW / 2);
        }
        widest = std::max(widest, rowWidth);
        y += rowHeight + S;
    }
    // The cover stands as a right-hand page.
    if (cover && N > 0)
        m_pages[0].TileRect.moveLeft(widest < CW ? CW / 2 : widest / 2);
    contentWidth = widest;
    contentHeight = y;
}

// Fills rows from left to right and finds out on the way which bars are needed. It first assumes
// none; when the tiles turn out too high or too wide, that bar is assumed, its thickness is taken
// from the room and everything is laid out again. An assumption is not taken back, so the loop
// ends after three rounds at the latest.
void TDocReader::layoutTiles(int remembered, const QRect& rememberedScreen)
{
    const int N = int(m_pages.size());
    const int S = m_pagesSpace;
    const int f = 2 * frameWidth();
    const int W = width() - f, H = height() - f;
    const int vsb = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const int hsb = vsb;
    int availW = W, availH = H;
    bool vAssumed = false, hAssumed = false;
    int widest = 0, lastBottom = S;
    for (;;) {
        bool restart = false;
        int x = S, y = S, rowStart = 0, rowHeight = 0;
        widest = 0;
        const auto finishRow = [&](int end) {
            // After the last tile x already includes the gap behind it, so it is the row's width
            // with both margins. Three tiles of 300 with gaps of 10 give 940; in a room of 1000
            // the row moves 30 to the right.
            const int rowWidth = x;
            widest = std::max(widest, rowWidth);
            const int shift = rowWidth < availW ? (availW - rowWidth) / 2 : 0;
            for (int k = rowStart; k < end; ++k) {
                QRect& r = m_pages[size_t(k)].TileRect;
                r.translate(shift, (rowHeight - r.height()) / 2);
            }
            lastBottom = y + rowHeight;
            if (vAssumed && hAssumed)
                return false;
            bool assumed = false;
            if (y + rowHeight + S - availH > 0 && !vAssumed) {
                vAssumed = true;
                availW = W - vsb;
                assumed = true;
            }
            if (widest > availW && !hAssumed) {
                hAssumed = true;
                availH = H - hsb;
                assumed = true;
            }
            return assumed;
        };
        for (int i = 0; i < N && !restart; ++i) {
            const int w = scaled(pageW(i)), h = scaled(pageH(i));
            // The first tile of a row is placed even when it is wider than the room: a new row
            // would not help it.
            if (x + w > availW && i != rowStart) {
                if (finishRow(i)) {
                    restart = true;
                    break;
                }
                y += rowHeight + S;
                x = S;
                rowStart = i;
                rowHeight = 0;
            }
            m_pages[size_t(i)].TileRect = QRect(x, y, w, h);
            x += w + S;
            rowHeight = std::max(rowHeight, h);
        }
        if (!restart && finishRow(N))
            restart = true;
        if (!restart)
            break;
    }
    m_contentWidth = widest;
    m_contentHeight = lastBottom + S;
    m_scrollMaxY = std::max(0, m_contentHeight - availH);
    m_scrollMaxX = std::max(0, m_contentWidth - availW);
    m_hbarShown = m_scrollMaxX > 0;
    m_scrollX = m_hbarShown ? m_scrollMaxX / 2 : 0;
    // A bar that was assumed is shown even if the tiles now fit, because they were placed for the
    // narrower room.
    m_vbarShown = m_scrollMaxY > 0 || vAssumed;
    if (remembered >= 0 && m_vbarShown)
        m_scrollY = std::clamp(m_pages[size_t(remembered)].TileRect.top() - rememberedScreen.top(), 0, m_scrollMaxY);
    else
        m_scrollY = 0;
}

void TDocReader::applyBars()
{
    // Changing ranges can change values, and Qt reports that through scrollContentsBy. The flag
    // keeps those reports from overwriting the scroll position the layout has just worked out.
    m_settingBars = true;
    const bool single = m_scrollMode == smSinglePage;
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    setHorizontalScrollBarPolicy(m_hbarShown ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(m_vbarShown ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    h->setRange(0, m_scrollMaxX);
    v->setRange(0, m_scrollMaxY);
    // In single page mode the bar along the scroll axis counts pages, so both its steps are 1; the
    // other bar still counts pixels.
    const bool horzPages = single && m_orientation == soHorz, vertPages = single && m_orientation == soVert;
    h->setPageStep(horzPages ? 1 : std::max(1, clientWidth()));
    v->setPageStep(vertPages ? 1 : std::max(1, clientHeight()));
    h->setSingleStep(horzPages ? 1 : m_lineStep);
    v->setSingleStep(vertPages ? 1 : m_lineStep);
    m_settingBars = false;
    setBarsSilently();
}

// Limits the scroll position to the ranges and hands it to the bars without a redraw; callers set
// m_scrollX or m_scrollY, even beyond the range, and then call this and UpdatePages.
void TDocReader::setBarsSilently()
{
    m_settingBars = true;
    m_scrollX = std::clamp(m_scrollX, 0, m_scrollMaxX);
    m_scrollY = std::clamp(m_scrollY, 0, m_scrollMaxY);
    horizontalScrollBar()->setValue(m_scrollX);
    verticalScrollBar()->setValue(m_scrollY);
    // The position the bars settle on is the view's.
    if (m_hbarShown)
        m_scrollX = horizontalScrollBar()->value();
    if (m_vbarShown)
        m_scrollY = verticalScrollBar()->value();
    m_settingBars = false;
}

// Overrides Qt's shifting of the viewport's contents: the pages are placed and drawn anew from the
// bars' values. Changes made by the layout itself are passed over.
void TDocReader::scrollContentsBy(int, int)
{
    if (m_settingBars || m_inLayout)
        return;
    m_scrollX = horizontalScrollBar()->value();
    m_scrollY = verticalScrollBar()->value();
    UpdatePages();
}

// ---- Visible pages ------------------------------------------------------------------------------------

int TDocReader::LayoutVisiblePages()
{
    // Computes the pages' screen rectangles, sorts the visible ones to the front of m_listed and
    // chooses the current page. It returns the number of visible pages and tells the listener only
    // when the current page has changed.
    const int N = int(m_pages.size());
    const int remembered = m_currentPage;
    const int CW = clientWidth(), CH = clientHeight();
    const int S = m_pagesSpace;
    const QRect client(0, 0, CW, CH);
    int count = 0;
    if (N == 0) {
        m_visibleCount = 0;
        return 0;
    }
    // Pages are centred across the scroll axis in a box at least as large as the client, so narrow
    // pages stand in the middle and the widest one can be scrolled through.
    const int widthBox = std::max(scaled(m_maxWidth) + 2 * S, CW);
    const int heightBox = std::max(scaled(m_maxHeight) + 2 * S, CH);
    const auto screenRect = [&](int i) {
        const TPageLayoutRec& rec = m_pages[size_t(i)];
        const int w = scaled(pageW(i)), h = scaled(pageH(i));
        if (m_scrollMode == smTilePages || (m_fitMode == fmTwoPages && m_orientation == soVert &&
                                            m_scrollMode == smAllPages))
            return rec.TileRect.translated(-m_scrollX, -m_scrollY);
        if (m_orientation == soHorz) {
            const int left = int(std::llround(rec.OffsetX * m_zoom) + qint64(i + 1) * S) - m_scrollX;
            return QRect(left, (heightBox - h) / 2 - m_scrollY, w, h);
        }
        // For page 2 with OffsetY 1400, zoom 0.5, gaps of 10 and a scroll position of 600, the top
        // is 700 + 30 - 600 = 130.
        const int top = int(std::llround(rec.OffsetY * m_zoom) + qint64(i + 1) * S) - m_scrollY;
        return QRect((widthBox - w) / 2 - m_scrollX, top, w, h);
    };
    if (m_scrollMode == smSinglePage) {
        const int current = std::clamp(m_orientation == soVert ? m_scrollY : m_scrollX, 0, N - 1);
        const int w = scaled(pageW(current)), h = scaled(pageH(current));
        QRect r;
        if (m_orientation == soVert)
            r = QRect((widthBox - w) / 2 - m_scrollX, h < CH ? (CH - h) / 2 : S, w, h);
        else
            r = QRect(w < CW ? (CW - w) / 2 : S, (heightBox - h) / 2 - m_scrollY, w, h);
        m_pages[size_t(current)].ScreenRect = r;
        m_currentPage = current;
        moveInList(current, 0);
        count = 1;
    } else {
        qint64 best = 0;
        for (int i = 0; i < N; ++i) {
            const QRect r = screenRect(i);
            m_pages[size_t(i)].ScreenRect = r;
            const QRect shown = r.intersected(client);
            if (!shown.isEmpty()) {
                moveInList(i, size_t(count));
                ++count;
                const qint64 area = qint64(shown.width()) * shown.height();
                // The page with the largest visible area becomes the current one; on a tie the
                // earlier page stays, since the comparison is strict.
                if (area > best) {
                    best = area;
                    m_currentPage = i;
                }
            } else {
                auto it = std::find(m_listed.begin(), m_listed.end(), i);
                if (it != m_listed.end()) {
                    // A listed page that is out of view goes to the end, clear of the visible
                    // front. If it is not chosen for prefetching, UpdatePages lets its rendering
                    // go.
                    m_listed.erase(it);
                    m_listed.push_back(i);
                }
                // Once something is visible, the search ends at a hidden page more than ten past
                // the current one. The margin matters for tiles, where a page scrolled out
                // sideways can be followed by visible ones in the next row.
                if (count > 0 && i > m_currentPage + 10)
                    break;
            }
        }
        // A short document stands in the middle of the view.
        if (count == N) {
            const int last = N - 1;
            const QRect lastRect = m_pages[size_t(last)].ScreenRect;
            if (m_orientation == soVert && bottomOf(lastRect) - S < CH) {
                // Centres the block between equal margins. With a client height of 1000, gaps of
                // 10 and one page from 10 to 410, dy is (1000 + 10 - 410) / 2 - 10 = 290, and the
                // page then stands from 300 to 700.
                const int dy = roundToInt((CH + S - bottomOf(lastRect)) / 2.0) - S;
                for (auto& rec : m_pages)
                    rec.ScreenRect.translate(0, dy);
            } else if (m_orientation == soHorz && rightOf(lastRect) - S < CW) {
                const int dx = roundToInt((CW + S - rightOf(lastRect)) / 2.0) - S;
                for (auto& rec : m_pages)
                    rec.ScreenRect.translate(dx, 0);
            }
        }
    }
    // Pages listed beyond the visible ones keep the screen rectangle of the
    // current layout, for their prefetch.
    for (size_t k = size_t(count); k < m_listed.size(); ++k)
        if (m_scrollMode != smSinglePage)
            m_pages[size_t(m_listed[k])].ScreenRect = screenRect(m_listed[k]);
        else
            m_pages[size_t(m_listed[k])].ScreenRect = QRect();
    if (m_currentPage >= N)
        m_currentPage = N - 1;
    // These sizes feed the fit modes at the next layout, so a fitted zoom follows the page last
    // found current.
    if (m_currentPage >= 0) {
        m_currentPageWidth = pageW(m_currentPage);
        m_currentPageHeight = pageH(m_currentPage);
    }
    if (m_currentPage < 0)
        m_currentPage = 0;
    m_visibleCount = count;
    if (m_currentPage != remembered)
        change(ckPage);
    return count;
}

// ---- Drawing -------------------------------------------------------------------------------------------

void TDocReader::UpdatePages()
{
    const int N = int(m_pages.size());
    m_pending.clear();
    if (!m_document || N == 0) {
        // Nothing to draw: the background is painted directly, and the
        // window's layout, which resizes an empty view many times while a
        // document opens, makes no buffer for it.
        m_back = QImage();
        m_clean = QImage();
        m_visibleCount = 0;
        viewport()->update();
        return;
    }
    // At least one pixel each way: an image of no size is null, and paintEvent takes a null buffer
    // for a view without pages.
    const QSize size = viewport()->size().expandedTo(QSize(1, 1));
    // A back buffer shared with the clean copy would be copied before the fill.
    if (m_back.size() != size || !m_back.isDetached())
        m_back = QImage(size, QImage::Format_RGB32);
    m_back.fill(palette().color(QPalette::Dark));
    // The background and the placing come before the painter: the loop below relies on m_listed
    // starting with the visible pages and on their current screen rectangles.
    const int count = LayoutVisiblePages();
    const int S = m_pagesSpace;
    bool highlightDrawn = false;
    {
        QPainter canvas(&m_back);
        for (int k = 0; k < count; ++k) {
            const int index = m_listed[size_t(k)];
            setPageVisible(index, true);
            const QRect r = m_pages[size_t(index)].ScreenRect;
            // The shadow reaches four pixels to the right of and below the page; with narrower
            // gaps it would fall on the neighbour, so it is left out.
            if (S > 3) {
                canvas.fillRect(fromEdges(rightOf(r), r.top() + 4, rightOf(r) + 4, bottomOf(r) + 4), Qt::black);
                canvas.fillRect(fromEdges(r.left() + 4, bottomOf(r), rightOf(r), bottomOf(r) + 4), Qt::black);
            }
            IGenericPage* page = m_document->GetPage(index);
            if (!page)
                continue;
            int pending = 0;
            page->Draw(canvas, r, pending);
            if (waitsForRendering(*page, pending))
                m_pending.push_back(index);
            if (index == m_highlightPage)
                highlightDrawn = true;
        }
    }
    if (!m_pending.empty())
        m_renderPoll.start();
    startHighlightIfDrawn(highlightDrawn);
    // The neighbours are fetched: two before the visible pages, three after.
    size_t position = size_t(count);
    if (count > 0) {
        const int first = m_listed.front(), last = m_listed[size_t(count - 1)];
        std::vector<int> around;
        for (int p = std::max(0, first - 2); p < first; ++p)
            around.push_back(p);
        for (int p = last + 1; p <= std::min(last + 3, N - 1); ++p)
            around.push_back(p);
        for (int p : around) {
            // In tiles the visible pages need not follow each other without holes, so a neighbour
            // may itself be visible; moving it would break the front of the list.
            if (isListedVisible(p))
                continue;
            // The neighbours queue up right behind the visible pages: with 4 and 5 visible in a
            // longer document, the list becomes 4, 5, 2, 3, 6, 7, 8 and position ends at 7, where
            // the releasing below stops.
            moveInList(p, position++);
            setPageVisible(p, false);
            TPageLayoutRec& rec = m_pages[size_t(p)];
            // Single page mode gives hidden pages an empty rectangle. The prefetch needs the size
            // the page will be drawn at, so one at the origin serves.
            if (rec.ScreenRect.isEmpty())
                rec.ScreenRect = QRect(0, 0, scaled(pageW(p)), scaled(pageH(p)));
            if (IGenericPage* page = m_document->GetPage(p))
                page->Prefetch(rec.ScreenRect);
        }
    }
    // Everything else lets its rendering go.
    while (m_listed.size() > position) {
        const int p = m_listed.back();
        m_listed.pop_back();
        setPageVisible(p, false);
        if (IGenericPage* page = m_document->GetPage(p))
            page->ReleaseRendering();
    }
    // The copy is taken before placeholders or highlight frames are drawn into m_back, so m_clean
    // stays free of them.
    keepClean();
    refreshMagnifier();
    viewport()->update();
}

void TDocReader::keepClean()
{
    // The clean copy has pixels of its own, copied into the memory it
    // already has: a rendering drawn into it then neither allocates nor
    // copies the whole view.
    if (m_clean.size() == m_back.size() && m_clean.format() == m_back.format() && m_clean.isDetached() &&
        m_clean.bytesPerLine() == m_back.bytesPerLine())
        std::memcpy(m_clean.bits(), m_back.constBits(), size_t(m_back.sizeInBytes()));
    else
        m_clean = m_back.copy();
}

// Draws the waiting picture's current frame in the middle of the rectangle, or the frame number
// when there is no picture.
void TDocReader::drawPlaceholder(QPainter& canvas, const QRect& rect)
{
    if (rect.isEmpty())
        return;
    if (RenderingWaitingImage && RenderingWaitingImage->frameCount() != 0) {
        QMovie* movie = RenderingWaitingImage;
        if (movie->currentFrameNumber() != m_animationFrame) {
            movie->jumpToFrame(m_animationFrame);
            // Pictures read only forwards (GIF) answer the jump without
            // making it: they step to the frame, starting again after the
            // last.
            for (int steps = std::max(1, movie->frameCount()) + 1;
                 steps-- > 0 && movie->currentFrameNumber() != m_animationFrame;)
                if (!movie->jumpToNextFrame())
                    break;
        }
        const QImage frame = movie->currentImage();
        // The picture must take no more than half the rectangle each way: one of 100 by 100 needs
        // at least 200 by 200, otherwise nothing is drawn.
        if (!frame.isNull() && 2 * frame.width() <= rect.width() && 2 * frame.height() <= rect.height())
            canvas.drawImage(QPoint(rect.left() + (rect.width() - frame.width()) / 2,
                                    rect.top() + (rect.height() - frame.height()) / 2),
                             frame);
        return;
    }
    canvas.save();
    canvas.setPen(Qt::black);
    canvas.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, QString::number(m_animationFrame));
    canvas.restore();
}

// Redraws single pages without a new layout. The poll timer calls it with the pages still pending,
// to show the next animation frame or the finished page; other callers name pages to draw now.
// With remeasure the sizes are read again and the whole view is laid out first, keeping the scroll
// position.
void TDocReader::PagesRendered(const std::vector<int>& pages, bool remeasure, bool fromTimer)
{
    if (fromTimer) {
        ++m_animationFrame;
        const int frames = RenderingWaitingImage ? RenderingWaitingImage->frameCount() : 0;
        if (frames > 0 && m_animationFrame >= frames)
            m_animationFrame = 0;
    }
    if (!m_document)
        return;
    if (remeasure) {
        MeasurePages(true);
        UpdateLayout();
        UpdatePages();
    }
    const QRect client(0, 0, clientWidth(), clientHeight());
    bool highlightDrawn = false;
    QRect changed;
    {
        QPainter clean(&m_clean), back(&m_back);
        for (int index : pages) {
            if (!isListedVisible(index))
                continue;
            IGenericPage* page = m_document->GetPage(index);
            if (!page)
                continue;
            const QRect r = m_pages[size_t(index)].ScreenRect;
            const QRect shown = r.intersected(client);
            // A page still being rendered gets its placeholder in m_back alone and stays pending
            // for the next tick.
            if (fromTimer && page->GetRenderState() != 0) {
                drawPlaceholder(back, shown);
                if (std::find(m_pending.begin(), m_pending.end(), index) == m_pending.end())
                    m_pending.push_back(index);
            } else {
                int pending = 0;
                page->Draw(clean, r, pending);
                // A page is drawn into m_clean first, and only its visible part is copied over.
                // This also wipes the placeholder that stood there in m_back.
                back.drawImage(shown.topLeft(), m_clean, shown);
                auto it = std::find(m_pending.begin(), m_pending.end(), index);
                const bool waits = waitsForRendering(*page, pending);
                if (!waits && it != m_pending.end())
                    m_pending.erase(it);
                else if (waits && it == m_pending.end())
                    m_pending.push_back(index);
                if (index == m_highlightPage)
                    highlightDrawn = true;
            }
            changed = changed.united(shown);
        }
    }
    if (!m_pending.empty())
        m_renderPoll.start();
    else
        m_renderPoll.stop();
    startHighlightIfDrawn(highlightDrawn);
    if (!changed.isEmpty()) {
        refreshMagnifier();
        viewport()->repaint(changed);
    }
    // Animation ticks do not count as drawn pages, even when they find one finished; the callback
    // is for calls from outside the timer that touched the view.
    if (!fromTimer && !changed.isEmpty() && OnPagesDrawn)
        OnPagesDrawn();
}

void TDocReader::RenderPollTick()
{
    // A copy is needed: PagesRendered adds to and erases from m_pending while it goes through the
    // pages it was given.
    const std::vector<int> pending = m_pending;
    PagesRendered(pending, false, true);
}

void TDocReader::RedrawPage(int index)
{
    if (m_document && isListedVisible(index))
        PagesRendered(std::vector<int>{index}, false, false);
}

// With keepLayout false the page sizes may have changed. Measuring sets the scroll position to 0,
// so GotoPage brings the view back to the page it was on.
void TDocReader::DocumentChanged(bool keepLayout)
{
    const int remembered = m_currentPage;
    if (!keepLayout) {
        MeasurePages();
        UpdateLayout();
        GotoPage(remembered);
    }
    UpdatePages();
    // The drawing may have chosen another page by its larger visible area; the page the reader was
    // on is kept as current.
    m_currentPage = remembered;
}

void TDocReader::resizeEvent(QResizeEvent*)
{
    m_hintLabel->move(0, viewport()->height() - m_hintLabel->height());
    m_noPageLabel->setGeometry(viewport()->rect().adjusted(8, 8, -8, -8));
    if (m_inLayout) {
        const QSize size = viewport()->size().expandedTo(QSize(1, 1));
        // Inside a layout the buffers only take the new size, and the outermost UpdateLayout runs
        // again afterwards. A null buffer stays null, because an empty view needs none.
        if (!m_back.isNull() && m_back.size() != size) {
            m_back = QImage(size, QImage::Format_RGB32);
            m_back.fill(palette().color(QPalette::Dark));
            m_clean = m_back;
        }
        m_resizedInLayout = true;
        return;
    }
    // The layout draws the buffers of the new size.
    UpdateLayout();
    UpdatePages();
}

// Paints only from the buffer, so it does not ask a page to draw. The red frame of the current
// page and the focus frame go straight onto the viewport; they are not in the buffer and disappear
// with the next repaint that leaves them out.
void TDocReader::paintEvent(QPaintEvent* event)
{
    QPainter p(viewport());
    const QRect clip = event->rect();
    if (m_back.isNull())
        p.fillRect(clip, palette().color(QPalette::Dark));
    else
        p.drawImage(clip.topLeft(), m_back, clip);
    if (m_highlightCurrentPage && m_currentPage >= 0 &&
        std::find(m_listed.begin(), m_listed.end(), m_currentPage) != m_listed.end()) {
        const QRect r = m_pages[size_t(m_currentPage)].ScreenRect.adjusted(-1, -1, 1, 1);
        p.setPen(Qt::red);
        p.setBrush(Qt::NoBrush);
        // A one pixel pen draws a rectangle one pixel larger than its size, hence the smaller
        // width and height.
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
    if (m_focused) {
        // Around the whole client, clipped to what is painted: a frame
        // around each partial update would leave pieces of it inside.
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = viewport()->rect();
        option.backgroundColor = palette().color(QPalette::Dark);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
    }
}

void TDocReader::focusInEvent(QFocusEvent* event)
{
    m_focused = true;
    viewport()->update();
    QAbstractScrollArea::focusInEvent(event);
}

void TDocReader::focusOutEvent(QFocusEvent* event)
{
    m_focused = false;
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(event);
}

// ---- Navigation ----------------------------------------------------------------------------------------

void TDocReader::GotoPage(int index)
{
    const int N = int(m_pages.size());
    if (N == 0) {
        change(ckPage);
        return;
    }
    const int page = std::clamp(index, 0, N - 1);
    m_currentPage = page;
    const int S = m_pagesSpace;
    // In these modes the positions come from TileRect; in the others they are computed from the
    // page offsets.
    const bool tiled = m_scrollMode == smTilePages || (m_fitMode == fmTwoPages && m_orientation == soVert &&
                                                       m_scrollMode == smAllPages);
    bool moved = false;
    if (m_scrollMode == smSinglePage) {
        int& axis = m_orientation == soVert ? m_scrollY : m_scrollX;
        moved = axis != page;
        axis = page;
    } else if (m_orientation == soHorz) {
        const int target = int(std::llround(m_pages[size_t(page)].OffsetX * m_zoom) + qint64(page + 1) * S);
        if (target != m_scrollX) {
            // Near the end of the document a page may be unable to reach the upper edge; the view
            // then stops at the end of the range.
            m_scrollX = std::min(target, m_scrollMaxX);
            moved = true;
        }
    } else {
        const int target = tiled ? m_pages[size_t(page)].TileRect.top()
                                 : int(std::llround(m_zoom * m_pages[size_t(page)].OffsetY) + qint64(page + 1) * S);
        if (target != m_scrollY) {
            m_scrollY = std::min(target, m_scrollMaxY);
            moved = true;
        }
    }
    if (moved) {
        // Tiles, pairs and single pages only need their bars moved. The plain modes run the layout
        // again, which keeps the new position, as the zoom is unchanged, and centres the other
        // axis.
        if (tiled || m_scrollMode == smSinglePage)
            setBarsSilently();
        else
            UpdateLayout();
    }
    UpdatePages();
    change(ckPage);
}

// Scrolls so that the point (left, top), in unscaled page units, comes to the upper left of the
// view as far as the ranges allow. A zoom of 0 or less, or one that is not finite, keeps the
// present zoom. The view is switched to all pages in a vertical column.
void TDocReader::ShowPageAt(int page, double zoom, int top, int left)
{
    const int N = int(m_pages.size());
    if (page < 0 || page >= N)
        return;
    bool changed = false;
    if (zoom > 0 && std::isfinite(zoom)) {
        if (std::abs(zoom - m_zoom) > 0.001)
            changed = true;
        m_zoom = zoom;
        m_zoomFixed = true;
    }
    m_currentPage = page;
    if (m_orientation != soVert || m_scrollMode != smAllPages) {
        m_orientation = soVert;
        m_scrollMode = smAllPages;
        changed = true;
    }
    if (changed) {
        UpdateLayout();
        m_currentPage = page;
    }
    const int S = m_pagesSpace;
    // The position within the page is scaled together with the page's offset, while the gaps are
    // not: OffsetY 800, top 100, zoom 0.5, page 1 and gaps of 10 give 450 + 20 = 470.
    m_scrollY = int(std::llround((m_pages[size_t(page)].OffsetY + top) * m_zoom) + qint64(page + 1) * S);
    if (m_scrollMaxX > 0) {
        const int pageLeft = (std::max(scaled(m_maxWidth) + 2 * S, clientWidth()) - scaled(pageW(page))) / 2;
        m_scrollX = std::max(0, pageLeft + scaled(left));
    }
    setBarsSilently();
    UpdatePages();
    change(ckPage);
    change(ckView);
}

void TDocReader::FitPageRect(int page, int bottom, int right, int top, int left)
{
    if (page < 0 || page >= int(m_pages.size()))
        return;
    // Mind the order of the parameters: bottom and right come before top and left. A rectangle 300
    // high and 200 wide in a client of 600 by 800 pixels gets the smaller of 600 / 300 and 800 /
    // 200, zoom 2.
    const int h = bottom - top, w = right - left;
    // A rectangle without height or width is fitted by its other side, a
    // point keeps the zoom.
    double zoom = 0;
    if (h > 0 && w > 0)
        zoom = std::min(double(clientHeight()) / h, double(clientWidth()) / w);
    else if (h > 0)
        zoom = double(clientHeight()) / h;
    else if (w > 0)
        zoom = double(clientWidth()) / w;
    ShowPageAt(page, zoom, top, left);
}

void TDocReader::ScrollToPageRect(int page, const QRectF& rect, bool highlight)
{
    const int N = int(m_pages.size());
    if (page < 0 || page >= N)
        return;
    const int CW = clientWidth(), CH = clientHeight();
    // Without a highlight, a rectangle that is already wholly in view causes no scrolling; with
    // one, the view moves so that the target lies near the middle.
    if (!highlight) {
        QRect onScreen;
        if (PageRectToScreen(page, rect, onScreen) && onScreen.left() >= 0 && onScreen.top() >= 0 &&
            rightOf(onScreen) < CW && bottomOf(onScreen) < CH) {
            UpdatePages();
            return;
        }
    }
    m_currentPage = page;
    const int S = m_pagesSpace;
    const TPageLayoutRec& rec = m_pages[size_t(page)];
    const bool tiled = m_scrollMode == smTilePages || (m_fitMode == fmTwoPages && m_orientation == soVert &&
                                                       m_scrollMode == smAllPages);
    if (tiled) {
        m_scrollY = std::max(0, roundToInt(rect.top() * m_zoom) + rec.TileRect.top() - CH / 2);
        if (m_scrollMaxX > 0)
            m_scrollX = std::max(0, roundToInt(rect.left() * m_zoom) + rec.TileRect.left() - CW / 2);
    } else if (m_scrollMode == smAllPages && m_orientation == soVert) {
        m_scrollY = std::max<qint64>(0, std::llround(m_zoom * rec.OffsetY) + qint64(page + 1) * S +
                                            roundToInt(rect.top() * m_zoom) - CH / 2);
        if (m_scrollMaxX > 0)
            m_scrollX = std::max(0, roundToInt(m_zoom * rect.left()) - (scaled(pageW(page)) - m_scrollMaxX) / 2) + S;
    } else if (m_scrollMode == smAllPages) {
        m_scrollX = std::max<qint64>(0, std::llround(m_zoom * rec.OffsetX) + qint64(page + 1) * S +
                                            roundToInt(rect.left() * m_zoom) - CW / 2);
        if (m_scrollMaxY > 0)
            m_scrollY = std::max(0, roundToInt(m_zoom * rect.top()) - (scaled(pageH(page)) - m_scrollMaxY) / 2) + S;
    }
    setBarsSilently();
    // The list and the rectangles must belong to the new scroll position before the test below
    // asks whether the page is listed.
    LayoutVisiblePages();
    if (highlight && std::find(m_listed.begin(), m_listed.end(), page) != m_listed.end()) {
        m_highlightRect = rect;
        m_highlightPage = page;
        m_highlightStep = HighlightSteps;
    }
    UpdatePages();
    change(ckPage);
}

void TDocReader::startHighlightIfDrawn(bool drawn)
{
    // A full step count means the animation has not begun. Redraws in the middle of it therefore
    // do not touch the timer, and a page that was not drawn yet starts it when it is.
    if (drawn && m_highlightStep == HighlightSteps)
        m_highlightTimer.start();
}

// The frame shrinks from the whole client at step 0 to the target at step HighlightSteps, each
// edge eased on its own. An edge going from 0 to 400 is at 200 after one step and at 300 after
// two. It is computed from the current screen rectangle, so it follows the page.
QRect TDocReader::highlightFrame(int step) const
{
    const QRect& origin = m_pages[size_t(m_highlightPage)].ScreenRect;
    const QRect target = fromEdges(origin.left() + roundToInt(m_highlightRect.left() * m_zoom),
                                   origin.top() + roundToInt(m_highlightRect.top() * m_zoom),
                                   origin.left() + roundToInt(m_highlightRect.right() * m_zoom),
                                   origin.top() + roundToInt(m_highlightRect.bottom() * m_zoom));
    const QRect from(0, 0, clientWidth(), clientHeight());
    const auto ease = [step](int a, int b) {
        return roundToInt(Ease(HighlightEasing, step, a, b - a, HighlightSteps));
    };
    return fromEdges(ease(from.left(), target.left()), ease(from.top(), target.top()),
                     ease(rightOf(from), rightOf(target)), ease(bottomOf(from), bottomOf(target)));
}

void TDocReader::HighlightTick()
{
    if (m_highlightStep < 1 || m_highlightPage < 0 || m_highlightPage >= int(m_pages.size())) {
        m_highlightTimer.stop();
        return;
    }
    // m_highlightStep counts the steps left, so the frame on screen is number HighlightSteps -
    // m_highlightStep. Its area is restored from m_clean before the next one is drawn; the last
    // tick only restores, so no frame remains.
    const QRect previous = highlightFrame(HighlightSteps - m_highlightStep).adjusted(-1, -1, 1, 1);
    QPainter back(&m_back);
    back.drawImage(previous.topLeft(), m_clean, previous);
    --m_highlightStep;
    QRect touched = previous;
    if (m_highlightStep > 0) {
        const QRect frame = highlightFrame(HighlightSteps - m_highlightStep);
        back.setPen(Qt::red);
        back.setBrush(Qt::NoBrush);
        back.drawRect(frame.adjusted(0, 0, -1, -1));
        touched = touched.united(frame);
    } else {
        m_highlightTimer.stop();
    }
    back.end();
    viewport()->update(touched);
}

// State 0 is no loading, 1 waits for the first tick and 2 is running; the first tick changes the
// timer to the frame pace.
void TDocReader::LoadingTick()
{
    if (m_loadingState == 0) {
        m_loadingTimer.stop();
        return;
    }
    if (m_loadingState == 1) {
        m_loadingState = 2;
        m_loadingTimer.setInterval(LoadingFrameMs);
    }
    if (!m_animator)
        m_animator = std::make_unique<TLoadingProgressAnimator>();
    const int CW = clientWidth(), CH = clientHeight();
    const QPoint at((CW - m_animator->Width) / 2, (CH - m_animator->Height) / 2);
    // Detaching the document has dropped the buffers, so the first tick usually makes them here,
    // and a later tick does so after a resize.
    if (m_back.size() != viewport()->size().expandedTo(QSize(1, 1))) {
        m_back = QImage(viewport()->size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
        m_back.fill(palette().color(QPalette::Dark));
        m_clean = m_back;
    }
    QPainter canvas(&m_back);
    m_animator->Frame(canvas, at, palette().color(QPalette::Dark));
    QFont font = this->font();
    font.setPointSize(16);
    canvas.setFont(font);
    canvas.setPen(palette().color(QPalette::WindowText));
    canvas.drawText(QRect(0, at.y(), CW, m_animator->Height), Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine,
                    m_loadingText);
    canvas.end();
    viewport()->update();
}

// ---- Zoom and modes ----------------------------------------------------------------------------------

void TDocReader::SetZoom(double value)
{
    // Setting a zoom ends the fitting, even when the value is then refused or is the one already
    // in use.
    m_zoomFixed = true;
    if (!std::isfinite(value) || value <= 0)
        return;
    if (value != m_zoom) {
        m_zoom = value;
        UpdateLayout();
        UpdatePages();
    }
}

// The percentage is a factor: 1 means 100 %. At 96 pixels per inch and a resolution of 72 it
// becomes a zoom of 1.333, and GetZoomPercent divides by the same 96 / 72 to give 1 back.
void TDocReader::SetZoomPercent(double value)
{
    m_zoomPercent = value;
    const double resolution = m_document ? m_document->GetResolution() : 0;
    if (resolution > 0)
        SetZoom(PixelsPerInch() * value / resolution);
    else
        SetZoom(value);
}

double TDocReader::GetZoomPercent() const
{
    // Without a document there is no resolution to convert with, so the value last set is
    // returned.
    if (!m_document)
        return m_zoomPercent;
    const double resolution = m_document->GetResolution();
    // Pictures measure in pixels: their zoom is the percentage itself.
    return resolution > 0 ? m_zoom / (PixelsPerInch() / resolution) : m_zoom;
}

void TDocReader::FitWidth()
{
    m_fitMode = fmWidth;
    SetZoom(ZoomForFitMode(fmWidth));
    // SetZoom has marked the zoom as fixed; clearing the mark lets the next layouts fit the width
    // again, for instance after a resize.
    m_zoomFixed = false;
    change(ckView);
}

void TDocReader::FitPage()
{
    m_fitMode = fmPage;
    SetZoom(ZoomForFitMode(fmPage));
    change(ckView);
}

void TDocReader::ClearFitMode()
{
    // Outside the tile mode this fit mode stands for zoom 1, so it fits nothing; a fixed zoom
    // stays as it is. No layout is run here.
    m_fitMode = fmTiles;
    change(ckView);
}

// Changes the three modes in one layout and fits the zoom again, then scrolls to the page that was
// current, with the position each mode uses for its pages.
void TDocReader::SetViewMode(TFitMode fitMode, TScrollMode scrollMode, TScrollOrientation orientation)
{
    m_fitMode = fitMode;
    m_scrollMode = scrollMode;
    m_orientation = orientation;
    m_zoomFixed = false;
    change(ckView);
    const int N = int(m_pages.size());
    if (N == 0)
        return;
    const int page = std::clamp(m_currentPage, 0, N - 1);
    UpdateLayout();
    m_currentPage = page;
    if (m_document) {
        const int S = m_pagesSpace;
        const TPageLayoutRec& rec = m_pages[size_t(page)];
        if (m_scrollMode == smTilePages) {
            if (m_scrollMaxY > 0)
                m_scrollY = rec.TileRect.top();
        } else if (m_scrollMode == smSinglePage) {
            (m_orientation == soVert ? m_scrollY : m_scrollX) = page;
        } else if (m_orientation == soHorz) {
            m_scrollX = int(std::llround(rec.OffsetX * m_zoom) + qint64(page + 1) * S);
        } else if (m_fitMode == fmTwoPages) {
            m_scrollY = rec.TileRect.top();
        } else {
            m_scrollY = int(std::llround(m_zoom * rec.OffsetY) + qint64(page + 1) * S);
        }
        setBarsSilently();
    }
    UpdatePages();
    // In tiles the largest visible area may belong to another page than the one the reader came
    // from. That page is made current again and framed in red until the next layout clears the
    // mark.
    if (m_scrollMode == smTilePages && m_currentPage != page) {
        m_currentPage = page;
        m_highlightCurrentPage = true;
        viewport()->update();
        change(ckPage);
    }
}

void TDocReader::SetShowCoverPageSeparately(bool value)
{
    if (value == m_showCoverPageSeparately)
        return;
    m_showCoverPageSeparately = value;
    // Only the layout in pairs knows a cover, so the other modes need no new layout.
    if (m_fitMode == fmTwoPages) {
        UpdateLayout();
        UpdatePages();
    }
}

void TDocReader::SetPagesSpace(int value)
{
    value = std::max(0, value);
    if (value == m_pagesSpace)
        return;
    m_pagesSpace = value;
    UpdateLayout();
    UpdatePages();
}

void TDocReader::SetScrollOrientation(TScrollOrientation value)
{
    m_orientation = value;
    UpdateLayout();
    UpdatePages();
}

void TDocReader::SetScrollMode(TScrollMode value)
{
    m_scrollMode = value;
    UpdateLayout();
    UpdatePages();
}

void TDocReader::SetSnapshotMode(bool active)
{
    m_snapshotMode = active;
    m_defaultCursor = active ? Qt::CrossCursor : Qt::ArrowCursor;
    viewport()->setCursor(m_defaultCursor);
}

// ---- State ----------------------------------------------------------------------------------------------

void TDocReader::SaveState(TDocReaderState& state) const
{
    state.Zoom = float(m_zoom);
    state.ZoomPercent = float(m_zoomPercent);
    state.ScrollX = m_scrollX;
    state.ScrollY = m_scrollY;
    state.ScrollMaxX = m_scrollMaxX;
    state.ScrollMaxY = m_scrollMaxY;
    state.FitMode = m_fitMode;
    state.ScrollMode = m_scrollMode;
    state.ScrollOrientation = m_orientation;
    // The front of m_listed is the first visible page; -1 stands for an empty view.
    state.FirstVisiblePage = m_listed.empty() ? -1 : m_listed.front();
    state.ZoomFixed = m_zoomFixed;
}

std::unique_ptr<TDocReaderState> TDocReader::GetState() const
{
    auto state = std::make_unique<TDocReaderState>();
    SaveState(*state);
    return state;
}

// Takes the modes, zoom and scroll position from a state. With relayout the layout runs before the
// scroll position is set, as it would change it; the position is limited to the ranges only when
// redraw is set, so otherwise the caller has to do it.
void TDocReader::RestoreState(const TDocReaderState& state, bool redraw, bool relayout)
{
    // A fitted state's zoom is the window's it was saved in: the layout
    // fits again to the window it finds, and the pages are drawn at the
    // zoom they were laid out with.
    if (state.ZoomFixed && std::isfinite(state.Zoom) && state.Zoom > 0)
        m_zoom = state.Zoom;
    m_zoomPercent = state.ZoomPercent;
    m_zoomFixed = state.ZoomFixed;
    // A stored value above the last mode is cut to that mode, as in the two lines below.
    m_fitMode = TFitMode(std::min<int>(state.FitMode, fmTiles));
    m_scrollMode = TScrollMode(std::min<int>(state.ScrollMode, smSinglePage));
    m_orientation = TScrollOrientation(std::min<int>(state.ScrollOrientation, soHorz));
    if (relayout)
        UpdateLayout();
    m_scrollX = state.ScrollX;
    m_scrollY = state.ScrollY;
    if (!m_listed.empty() && state.FirstVisiblePage >= 0 && state.FirstVisiblePage < int(m_pages.size()))
        moveInList(state.FirstVisiblePage, 0);
    change(ckView);
    if (redraw) {
        setBarsSilently();
        UpdatePages();
    }
}

// ---- Questions ------------------------------------------------------------------------------------------

int TDocReader::PageAtPoint(int x, int y) const
{
    // The visible pages are asked first, as they lead the list; a point in a gap between pages
    // gives -1.
    for (int page : m_listed)
        if (m_pages[size_t(page)].ScreenRect.contains(x, y))
            return page;
    return -1;
}

int TDocReader::PageAtRect(const QRect& rect) const
{
    for (int page : m_listed)
        if (m_pages[size_t(page)].ScreenRect.intersects(rect))
            return page;
    return -1;
}

// Converts the page's rectangle from the screen's resolution to dpi: at 96 pixels per inch, a left
// edge of 10 becomes 15 for 144. Edges are rounded rather than sizes, so rectangles that touch
// still touch afterwards. A page that is not listed gives an empty rectangle.
QRect TDocReader::GetPageScreenRect(int page, int dpi) const
{
    if (std::find(m_listed.begin(), m_listed.end(), page) == m_listed.end())
        return QRect();
    const QRect& r = m_pages[size_t(page)].ScreenRect;
    const double k = dpi / PixelsPerInch();
    return fromEdges(roundToInt(r.left() * k), roundToInt(r.top() * k), roundToInt(rightOf(r) * k),
                     roundToInt(bottomOf(r) * k));
}

// Converts a rectangle in unscaled page units to the viewport. True only means that the page is
// listed, which includes prefetched ones; the result may lie outside the view, so the caller has
// to compare it with the client. On false, screenRect is left as it was.
bool TDocReader::PageRectToScreen(int page, const QRectF& rect, QRect& screenRect) const
{
    if (std::find(m_listed.begin(), m_listed.end(), page) == m_listed.end())
        return false;
    const QPoint origin = m_pages[size_t(page)].ScreenRect.topLeft();
    screenRect = fromEdges(origin.x() + roundToInt(rect.left() * m_zoom), origin.y() + roundToInt(rect.top() * m_zoom),
                           origin.x() + roundToInt(rect.right() * m_zoom),
                           origin.y() + roundToInt(rect.bottom() * m_zoom));
    return true;
}

} // namespace tessivo::reader
