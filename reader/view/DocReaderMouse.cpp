// The page view's mouse for text: the left button's press, drag and
// release handed to the document and the page under the pointer, the
// I-beam over text, and the automatic scrolling while a selection is
// dragged past an edge of the view.

#include "reader/view/DocReader.h"

#include <QCursor>
#include <QMouseEvent>
#include <algorithm>

namespace tessivo::reader {

namespace {

// The shift state a page takes from a mouse event: the keys, and the left button
// while it is held.
Qt::KeyboardModifiers shiftOf(const QMouseEvent& event)
{
    Qt::KeyboardModifiers shift = event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (event.buttons() & Qt::LeftButton)
        shift |= kLeftButtonShift;
    return shift;
}

} // namespace

void TDocReader::pressAt(const QPoint& at, Qt::KeyboardModifiers shift)
{
    stopAutoScroll();
    m_leftDown = true;
    const int page = PageAtPoint(at.x(), at.y());
    const QRect screenRect = page >= 0 ? m_pages[size_t(page)].ScreenRect : QRect();
    bool repaint = false, consumed = false;
    m_document->MouseDown(this, at.x(), at.y(), shift, mpPress, page, screenRect, repaint, consumed);
    if (repaint)
        UpdatePages();
}

void TDocReader::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_document) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    pressAt(event->position().toPoint(), shiftOf(*event));
}

void TDocReader::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click.
    if (event->button() != Qt::LeftButton || !m_document) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    pressAt(event->position().toPoint(), shiftOf(*event) | kDoubleClickShift);
}

void TDocReader::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_document) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    const int page = PageAtPoint(at.x(), at.y());
    if (page < 0) {
        viewport()->setCursor(m_defaultCursor);
        return;
    }
    const QRect screenRect = m_pages[size_t(page)].ScreenRect;
    const Qt::KeyboardModifiers shift = shiftOf(*event);
    if (shift & kLeftButtonShift) {
        // Beyond an edge whose bar is shown the view scrolls by itself, the
        // faster the further out.
        const int W = clientWidth(), H = clientHeight();
        int distance = 0;
        if (m_vbarShown)
            distance = at.y() < 0 ? -at.y() : std::max(0, at.y() - H);
        if (m_hbarShown && (at.x() < 0 || at.x() > W))
            distance = at.x() < 0 ? -at.x() : at.x() - W;
        if (distance < 1) {
            stopAutoScroll();
        } else {
            const int c = std::clamp(distance / 3, 1, 6);
            AutoScrolling = true;
            m_autoScrollTimer.start(50 / c);
        }
        if (IGenericPage* target = m_document->GetPage(page)) {
            bool changed = false;
            target->MouseSelect(screenRect, at.x(), at.y(), shift, mpMove, changed);
            if (changed)
                UpdatePages();
        }
    }
    if (IGenericPage* target = m_document->GetPage(page)) {
        QString text;
        const int hit = target->HitTest(screenRect, at.x(), at.y(), shift, text, 4);
        viewport()->setCursor(hit == 2 ? Qt::IBeamCursor : m_defaultCursor);
    }
}

void TDocReader::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_document) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    stopAutoScroll();
    m_leftDown = false;
    const QPoint at = event->position().toPoint();
    const int page = PageAtPoint(at.x(), at.y());
    if (IGenericPage* target = page >= 0 ? m_document->GetPage(page) : nullptr) {
        bool changed = false;
        target->MouseSelect(m_pages[size_t(page)].ScreenRect, at.x(), at.y(), shiftOf(*event), mpRelease, changed);
        if (changed)
            UpdatePages();
    }
}

void TDocReader::stopAutoScroll()
{
    m_autoScrollTimer.stop();
    AutoScrolling = false;
}

void TDocReader::AutoScrollTick()
{
    m_autoScrollTimer.stop();
    const QPoint at = viewport()->mapFromGlobal(QCursor::pos());
    const int W = clientWidth(), H = clientHeight();
    int dx = 0, dy = 0;
    if (at.x() < 0)
        dx = -25;
    else if (at.x() >= W)
        dx = 25;
    else if (at.y() < 0)
        dy = -25;
    else if (at.y() >= H)
        dy = 25;
    if (dx == 0 && dy == 0) {
        AutoScrolling = false;
        return;
    }
    m_scrollX += dx;
    m_scrollY += dy;
    setBarsSilently();
    UpdatePages();
    // The same point again: the move it makes selects on and starts the
    // next step while the pointer stays outside.
    if (m_leftDown) {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(viewport()->mapToGlobal(at)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        mouseMoveEvent(&move);
    }
}

} // namespace tessivo::reader
