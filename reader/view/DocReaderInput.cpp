// The page view's wheel, keys and magnifier: the wheel scrolls along the
// orientation and with Ctrl zooms round the pointer, the keys scroll and
// page, and the magnifier's viewport is drawn over the pages while its
// window shows the page under it enlarged.

#include "reader/view/DocReader.h"

#include "imaging/pdfium/PdfiumBinding.h"
#include "reader/favourites/ReaderSmallForms.h"

#include <QJsonArray>
#include <QKeyEvent>
#include <QPainter>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace tessivo::reader {

namespace {

// Qt gives wheel turns in eighths of a degree, so a usual notch of 15 degrees arrives as 120.
constexpr int WheelNotch = 120;
constexpr double MinWheelZoom = 0.1, MaxWheelZoom = 15;
constexpr int MagnifierVisibilityMs = 100;

// Halves round away from zero, on both sides alike: 2.5 gives 3 and -2.5 gives -3.
int nearest(double value) { return int(std::lround(value)); }
// QRect::right() and bottom() name the last pixel inside, one less than x + width. These edges are
// exclusive, so right minus left is the width: a rectangle at 10 that is 100 wide ends at 110, not
// 109.
int rightEdge(const QRect& r) { return r.x() + r.width(); }
int bottomEdge(const QRect& r) { return r.y() + r.height(); }
QRect rectOfEdges(int left, int top, int right, int bottom) { return QRect(left, top, right - left, bottom - top); }

// What the gathered part of a notch was meant for. A change of kind drops the rest, so half a
// notch of zooming can't complete a scroll step.
enum TWheelKind { wkNone, wkZoom, wkPixel, wkPage };

} // namespace

// ---- Scrolling ------------------------------------------------------------------------------------------

void TDocReader::scrollTo(int x, int y)
{
    // Callers pass plain sums that may lie outside the range, such as a page above the top or a
    // drag past the end, and rely on this cut.
    x = std::clamp(x, 0, m_scrollMaxX);
    y = std::clamp(y, 0, m_scrollMaxY);
    // At either end of the range a further step changes nothing and costs no redraw.
    if (x == m_scrollX && y == m_scrollY)
        return;
    m_scrollX = x;
    m_scrollY = y;
    setBarsSilently();
    UpdatePages();
}

// Returns whole notches with the sign of the turn and keeps the remainder for the next event.
// Three deltas of 50 return 0, 0 and 1 and leave 30. The division truncates towards zero, so -150
// gives -1 and leaves -30.
int TDocReader::wheelNotches(int delta, int kind)
{
    // Wheels and touchpads that send parts of a notch: the parts add up
    // until a whole notch is reached; a turn the other way starts afresh.
    if (kind != m_wheelKind || (m_wheelRest != 0 && (m_wheelRest > 0) != (delta > 0)))
        m_wheelRest = 0;
    m_wheelKind = kind;
    m_wheelRest += delta;
    const int notches = m_wheelRest / WheelNotch;
    m_wheelRest -= notches * WheelNotch;
    return notches;
}

void TDocReader::wheelEvent(QWheelEvent* event)
{
    // Accepted before anything is decided, so a turn that moves nothing here doesn't go on to a
    // parent widget.
    event->accept();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    int delta = event->angleDelta().y();
    // With Shift the platform may turn the wheel sideways.
    if (delta == 0 && shift)
        delta = event->angleDelta().x();
    // A delta of zero must not reach wheelNotches: it would count as a turn the other way and
    // throw away a positive rest.
    if (delta == 0)
        return;
    if (ctrl) {
        // Nothing to zoom without pages: no change is told either.
        if (!m_document || m_pages.empty())
            return;
        // Less than a notch only adds to the rest; the zoom changes once a whole notch is there.
        if (const int notches = wheelNotches(delta, wkZoom))
            zoomAtPointer(event->position().toPoint(), notches, shift);
        return;
    }
    // One page at a time moves a page a notch: its position is the page.
    const bool pages = m_scrollMode == smSinglePage;
    // The unit depends on the branch: pages in single page mode, one pixel a notch with Shift,
    // otherwise the raw delta as pixels, which makes 120 a notch.
    int distance = 0;
    if (pages)
        distance = wheelNotches(delta, wkPage);
    else if (shift)
        distance = wheelNotches(delta, wkPixel);
    else {
        // The plain wheel uses up every part of a turn at once, so a rest left from another kind
        // must not survive it.
        m_wheelKind = wkNone;
        m_wheelRest = 0;
        distance = delta;
    }
    if (distance != 0) {
        // A positive delta is a turn away from the user and leads towards the start, hence the
        // subtraction.
        if (m_orientation == soVert)
            scrollTo(m_scrollX, m_scrollY - distance);
        else
            scrollTo(m_scrollX - distance, m_scrollY);
    }
    setFocus();
}

// Keeps the document point under the pointer in place. The point is worked out without zoom from
// the old scroll position, then the scroll position is solved for the new zoom. The gaps between
// pages don't scale, so they come off before the division and go back on afterwards. With a gap of
// 10, k = 1, zoom 1, pointer 100 and scroll 200 the point is 290; at zoom 1.1 the scroll becomes
// 319 - 100 + 10 = 229.
void TDocReader::zoomAtPointer(const QPoint& at, int notches, bool fine)
{
    m_zoomFixed = true;
    change(ckView);
    const int mx = at.x(), my = at.y();
    const int S = m_pagesSpace;
    const int CW = clientWidth(), CH = clientHeight();
    // The page whose gap count places the point: the band across the
    // scroll axis at the pointer.
    const int k = 1 + (m_orientation == soVert ? PageAtRect(QRect(0, my - S, CW, 2 * S))
                                               : PageAtRect(QRect(mx - S, 0, 2 * S, CH)));
    double z = m_zoom;
    double x0, y0;
    if (m_orientation == soVert) {
        y0 = (my + m_scrollY - k * S) / z;
        x0 = (m_scrollX + mx - S) / z;
    } else {
        y0 = (my + m_scrollY - S) / z;
        x0 = (m_scrollX + mx - k * S) / z;
    }
    // The step is added, not multiplied: two notches from 1.0 give 1.2, or 1.02 with Shift.
    z += notches * (fine ? 0.01 : 0.1);
    // Each limit is tested only in the direction of the turn, so from a zoom of 20 a notch down
    // gives 19.9 instead of a jump to 15.
    z = notches > 0 ? std::min(z, MaxWheelZoom) : std::max(z, MinWheelZoom);
    m_zoom = z;
    // The layout has to take the new zoom before the scroll maxima are read for the clamps below.
    UpdateLayout();
    int sx, sy;
    if (m_orientation == soVert) {
        sy = nearest(z * y0 - my) + k * S;
        sx = nearest(x0 * z - mx) + S;
    } else {
        sy = nearest(z * y0 - my) + S;
        sx = nearest(x0 * z - mx) + k * S;
    }
    // scrollTo would return early when the position happens to stay the same, but the pages must
    // be drawn again at the new zoom even then.
    m_scrollX = std::clamp(sx, 0, m_scrollMaxX);
    m_scrollY = std::clamp(sy, 0, m_scrollMaxY);
    setBarsSilently();
    UpdatePages();
    setFocus();
}

// ---- Keys ---------------------------------------------------------------------------------------------------

void TDocReader::keyPressEvent(QKeyEvent* event)
{
    int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool keypad = mods & Qt::KeypadModifier;
    // The keys press the form's own buttons, so the factor's limits and the redraw take the same
    // path as a mouse click.
    if (keypad && (key == Qt::Key_Plus || key == Qt::Key_Minus) && MagnifierShown && m_magnifier) {
        (key == Qt::Key_Plus ? m_magnifier->MoreZoomBtn : m_magnifier->LessZoomBtn)->click();
        return;
    }
    // Keypad 0 is Insert while Num Lock is off.
    if ((mods & Qt::ControlModifier) && keypad && (key == Qt::Key_0 || key == Qt::Key_Insert)) {
        SetZoomPercent(1.0);
        return;
    }
    // When the full width is already in view there is nothing to scroll sideways, so Left and
    // Right turn into page keys.
    if (m_orientation == soVert && m_scrollMaxX == 0) {
        if (key == Qt::Key_Left)
            key = Qt::Key_PageUp;
        else if (key == Qt::Key_Right)
            key = Qt::Key_PageDown;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)
        key = (mods & Qt::ShiftModifier) ? Qt::Key_PageUp : Qt::Key_PageDown;
    // Escape ends the magnifier and the snapshot mode together, and the change is told even when
    // neither was on.
    if (key == Qt::Key_Escape) {
        if (MagnifierShown)
            ShowMagnifier(false);
        if (m_snapshotMode)
            SetSnapshotMode(false);
        change(ckTools);
        return;
    }
    switch (key) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down: break;
    default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    const bool pageKey = key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Home || key == Qt::Key_End;
    // Up and Down are vertical in either orientation, and Left and Right horizontal; the page keys
    // and Home and End follow the orientation.
    const bool vertical = key == Qt::Key_Up || key == Qt::Key_Down || (m_orientation == soVert && pageKey);
    // One page at a time: along the orientation a step is a page.
    const bool pages = m_scrollMode == smSinglePage && (m_orientation == soVert) == vertical;
    const int position = vertical ? m_scrollY : m_scrollX;
    const int maximum = vertical ? m_scrollMaxY : m_scrollMaxX;
    const int line = pages ? 1 : m_lineStep;
    // A page step is the full visible extent, with no overlap: 800 pixels of height take position
    // 1000 to 1800. In single page mode the position is itself a page index, so both steps are 1.
    const int page = pages ? 1 : (vertical ? clientHeight() : clientWidth());
    int target = position;
    switch (key) {
    case Qt::Key_Home: target = 0; break;
    case Qt::Key_End: target = maximum; break;
    case Qt::Key_Up:
    case Qt::Key_Left: target = position - line; break;
    case Qt::Key_Down:
    case Qt::Key_Right: target = position + line; break;
    case Qt::Key_PageUp: target = position - page; break;
    case Qt::Key_PageDown: target = position + page; break;
    default: break;
    }
    // The target may lie outside the range: Page Up from 100 in a view 800 high asks for -700, and
    // scrollTo makes it 0.
    if (vertical)
        scrollTo(m_scrollX, target);
    else
        scrollTo(target, m_scrollY);
    event->accept();
}

// ---- Magnifier ----------------------------------------------------------------------------------------------

void TDocReader::ShowMagnifier(bool visible)
{
    if (visible) {
        if (m_magnifier)
            return;
        m_magnifier = new TMagnifierForm(this);
        m_magnifier->PlaceAtOwnerOrigin();
        MagnifierShown = true;
        // Starts at twice the page zoom, kept between 1 and 8: a zoom of 1.5 gives 3, 0.3 gives 1
        // and 5 gives 8.
        m_magnifier->Factor = std::min(std::max(2 * m_zoom, 1.0), 8.0);
        m_magnifier->OnViewportChanged = [this] { MagnifierViewportChanged(); };
        m_magnifier->ApplyMouseTransparency();
        // The snapshot band uses this rectangle too. A leftover would be taken for an old
        // magnifier frame and its pixels restored.
        BandRect = QRect();
        // With no viewport yet there is no midpoint to keep, so the centre of the view is given
        // and forced.
        UpdateMagnifier(clientWidth() / 2, clientHeight() / 2, true);
        if (!m_magnifierTimer.isActive()) {
            m_magnifierTimer.setInterval(MagnifierVisibilityMs);
            // The timer outlives the form, so each opening connects it again; the unique
            // connection keeps the tick from running several times per interval.
            connect(&m_magnifierTimer, &QTimer::timeout, this, &TDocReader::MagnifierVisibilityTick,
                    Qt::UniqueConnection);
            m_magnifierTimer.start();
        }
        return;
    }
    m_magnifierTimer.stop();
    if (m_magnifier) {
        // The form may be answering the event that closes it.
        TMagnifierForm* form = m_magnifier;
        // Cleared before the form is hidden, so that whatever the hiding sets off already finds no
        // magnifier here.
        m_magnifier = nullptr;
        form->OnViewportChanged = nullptr;
        form->hide();
        form->deleteLater();
    }
    MagnifierShown = false;
    viewport()->setCursor(m_defaultCursor);
    // The frame is wiped by copying its pixels back from the clean picture. One rectangle
    // addresses both images, which is why their sizes must match.
    if (!BandRect.isEmpty() && !m_back.isNull() && m_clean.size() == m_back.size()) {
        const QRect old = BandRect.normalized().adjusted(-1, -1, 1, 1) & m_back.rect();
        QPainter restore(&m_back);
        restore.drawImage(old.topLeft(), m_clean, old);
        viewport()->update(old);
    }
    BandRect = QRect();
    m_magnifiedArea = QRect();
    m_magnifiedPage = -1;
}

// The form calls this after a change of factor or size. The viewport grows or shrinks round its
// own midpoint, or round the last point used if there is none yet.
void TDocReader::MagnifierViewportChanged()
{
    if (BandRect.isEmpty())
        UpdateMagnifier(m_magnifierPoint.x(), m_magnifierPoint.y(), false);
    else
        UpdateMagnifier((BandRect.left() + rightEdge(BandRect)) / 2, (BandRect.top() + bottomEdge(BandRect)) / 2, false);
}

void TDocReader::refreshMagnifier()
{
    if (!MagnifierShown || !m_magnifier || !m_magnifier->isVisible() || m_updatingMagnifier)
        return;
    // Click to move keeps the viewport where it was put: only its frame and
    // picture are drawn again.
    if (m_magnifier->ClickToMove())
        MagnifierViewportChanged();
    else
        UpdateMagnifier(m_magnifierPoint.x(), m_magnifierPoint.y(), false);
}

// Takes a point of the view, works out which part of the page the form can show at its factor,
// moves the frame there and draws that part into the form's bitmap. Away from a page the frame and
// picture stay as they are, but the form is still moved and shown.
void TDocReader::UpdateMagnifier(int X, int Y, bool center)
{
    // Showing or sizing the form can come back here through its resizeEvent and OnViewportChanged;
    // the flag stops that second round.
    if (!m_magnifier || m_updatingMagnifier)
        return;
    m_updatingMagnifier = true;
    m_magnifierPoint = QPoint(X, Y);
    TMagnifierForm& form = *m_magnifier;
    const int index = m_document ? PageAtPoint(X, Y) : -1;
    IGenericPage* page = index >= 0 ? m_document->GetPage(index) : nullptr;
    if (page) {
        const double z = m_zoom;
        const QRect screen = m_pages[size_t(index)].ScreenRect;
        int cx, cy;
        // In click-to-move mode an unforced update ignores X and Y and keeps the midpoint of the
        // present viewport.
        if (center || !form.ClickToMove()) {
            cx = nearest(X / z);
            cy = nearest(Y / z);
        } else {
            cx = nearest((BandRect.left() + rightEdge(BandRect)) / 2.0 / z);
            cy = nearest((BandRect.top() + bottomEdge(BandRect)) / 2.0 / z);
        }
        const QSize client = form.ClientRect().size();
        // Half the area that fits, in units of zoom 1. A client area of 200 by 150 at factor 4
        // gives 25 and 19, so at a page zoom of 2 the viewport is 100 by 76 pixels.
        const int hx = nearest(client.width() / form.Factor * 0.5);
        const int hy = nearest(client.height() / form.Factor * 0.5);
        int l = nearest((cx - hx) * z), t = nearest((cy - hy) * z);
        int r = nearest((cx + hx) * z), b = nearest((cy + hy) * z);
        // The viewport stays on the page.
        if (l < screen.left()) {
            // The opposite edge moves by the same amount, so the size is kept: with the page at 0,
            // edges of -20 and 80 become 0 and 100.
            r += screen.left() - l;
            l = screen.left();
        } else if (r > rightEdge(screen)) {
            l -= r - rightEdge(screen);
            r = rightEdge(screen);
        }
        if (t < screen.top()) {
            b += screen.top() - t;
            t = screen.top();
        } else if (b > bottomEdge(screen)) {
            t -= b - bottomEdge(screen);
            b = bottomEdge(screen);
        }
        const QRect viewportRect = rectOfEdges(l, t, r, b);
        QRect dirty;
        if (!m_back.isNull() && m_clean.size() == m_back.size()) {
            QPainter canvas(&m_back);
            // The old frame goes before the new one is drawn, because the two may overlap.
            if (!BandRect.isEmpty()) {
                const QRect old = BandRect.normalized().adjusted(-1, -1, 1, 1) & m_back.rect();
                canvas.drawImage(old.topLeft(), m_clean, old);
                dirty = old;
            }
            canvas.setBrush(Qt::NoBrush);
            if (viewportRect.width() > 0 && viewportRect.height() > 0) {
                canvas.setPen(QColor(0, 0, 255));
                // A one pixel pen paints one pixel beyond the width and height given, so the
                // rectangle is made smaller to keep the frame within the viewport.
                canvas.drawRect(viewportRect.adjusted(0, 0, -1, -1));
                canvas.setPen(QColor(166, 202, 240));
                if (viewportRect.width() > 2 && viewportRect.height() > 2)
                    canvas.drawRect(viewportRect.adjusted(1, 1, -2, -2));
            }
        }
        BandRect = viewportRect;
        viewport()->update(dirty.united(viewportRect.adjusted(-1, -1, 1, 1)));
        // The page area under the viewport, drawn at the magnifier's scale.
        const QRect area = rectOfEdges(nearest((l - screen.left()) / z), nearest((t - screen.top()) / z),
                                     nearest((r - screen.left()) / z), nearest((b - screen.top()) / z));
        // The area counts from the page's own corner in page units: a viewport edge at 150 on a
        // page starting at 50 is 50 at zoom 2.
        m_magnifiedArea = area;
        m_magnifiedPage = index;
        // Whatever the page doesn't cover keeps this colour.
        form.Bitmap.fill(palette().color(QPalette::Dark));
        if (!area.isEmpty()) {
            // The engine is not shared with the render thread while it draws.
            std::lock_guard<imaging::PdfiumLockType> guard(imaging::PdfiumLock());
            QPainter canvas(&form.Bitmap);
            page->DrawScaled(canvas, QRectF(area), form.Factor);
        }
    }
    // The window is centred on the pointer, which works only because it lets the mouse through in
    // this mode.
    if (form.FollowsTheMouse()) {
        const QPoint global = viewport()->mapToGlobal(QPoint(X, Y));
        form.move(global - QPoint(form.width() / 2, form.height() / 2));
    }
    // State 3 is the one in which MagnifierVisibilityTick hides the form, so it isn't shown then;
    // a later tick brings it back.
    if (form.isVisible())
        form.update();
    else if (GetWindowVisibility(window()) != 3)
        form.show();
    // Released only after the move and the show, since both can lead back into this method.
    m_updatingMagnifier = false;
}

void TDocReader::MagnifierVisibilityTick()
{
    if (!m_magnifier)
        return;
    // Hidden while the reader is covered; back, without activation, when
    // it can be seen again.
    const int state = GetWindowVisibility(window());
    if (state == 3) {
        if (m_magnifier->isVisible())
            m_magnifier->hide();
    } else if (!m_magnifier->isVisible()) {
        m_magnifier->show();
    }
}

QJsonObject TDocReader::driverState() const
{
    const QPoint global = viewport()->mapToGlobal(QPoint(0, 0));
    QString cursor;
    switch (viewport()->cursor().shape()) {
    case Qt::ClosedHandCursor: cursor = QStringLiteral("closedhand"); break;
    case Qt::PointingHandCursor: cursor = QStringLiteral("pointinghand"); break;
    case Qt::IBeamCursor: cursor = QStringLiteral("ibeam"); break;
    case Qt::CrossCursor: cursor = QStringLiteral("cross"); break;
    default: cursor = QStringLiteral("arrow"); break;
    }
    return QJsonObject{{"scrollX", m_scrollX},
                       {"scrollY", m_scrollY},
                       {"zoom", m_zoom},
                       {"current", m_currentPage},
                       {"cursor", cursor},
                       {"panning", Panning},
                       {"global", QJsonArray{global.x(), global.y()}},
                       {"size", QJsonArray{viewport()->width(), viewport()->height()}}};
}

QMenu* TDocReader::GetPopupMenu() const
{
    // The magnifier's menu takes over as long as the form is open, because a form that follows the
    // mouse passes its clicks on to this view.
    return MagnifierShown && m_magnifier ? m_magnifier->MainPopupMenu : PopupMenu;
}

} // namespace tessivo::reader
