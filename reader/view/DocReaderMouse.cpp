// The page view's mouse for text: the left button's press, drag and
// release handed to the document and the page under the pointer, the
// I-beam over text, and the automatic scrolling while a selection is
// dragged past an edge of the view.

#include "reader/view/DocReader.h"

#include "core/graphics/GraphicsUtils.h"
#include "imaging/pdfium/PdfiumBinding.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <mutex>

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

bool TDocReader::pressAt(const QPoint& at, Qt::KeyboardModifiers shift)
{
    stopAutoScroll();
    m_leftDown = true;
    m_pressPoint = at;
    const int page = PageAtPoint(at.x(), at.y());
    const QRect screenRect = page >= 0 ? m_pages[size_t(page)].ScreenRect : QRect();
    bool repaint = false, consumed = false;
    m_document->MouseDown(this, at.x(), at.y(), shift, mpPress, page, screenRect, repaint, consumed);
    if (repaint)
        UpdatePages();
    // Nobody took the press: the page is dragged with the closed hand.
    if (!m_banding && !consumed) {
        Panning = true;
        PanStartX = m_scrollX;
        PanStartY = m_scrollY;
        viewport()->setCursor(Qt::ClosedHandCursor);
    }
    if (page >= 0) {
        if (MagnifierShown && m_magnifier && m_magnifier->ClickToMove())
            UpdateMagnifier(at.x(), at.y(), true);
        if (m_scrollMode == smTilePages) {
            if (page != m_currentPage || !m_highlightCurrentPage) {
                m_currentPage = page;
                m_highlightCurrentPage = true;
                change(ckPage);
            }
            m_highlightCurrentPage = true;
            viewport()->update();
        }
    }
    return consumed;
}

void TDocReader::mousePressEvent(QMouseEvent* event)
{
    // Any button focuses the view.
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton || !m_document) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    if (m_snapshotMode) {
        // A rubber band starts; the document still hears of the press.
        m_banding = true;
        m_bandStart = at;
        BandRect = QRect(at, QSize(0, 0));
        m_bandDrawn = QRect();
    }
    pressAt(at, shiftOf(*event));
}

void TDocReader::setBandCorner(const QPoint& corner)
{
    // Right and bottom exclusive: a band from x to x + 100 is 100 wide.
    BandRect = QRect(QPoint(std::min(m_bandStart.x(), corner.x()), std::min(m_bandStart.y(), corner.y())),
                     QSize(std::abs(corner.x() - m_bandStart.x()), std::abs(corner.y() - m_bandStart.y())));
}

void TDocReader::drawBand(const QPoint& corner)
{
    QRect dirty = m_bandDrawn;
    if (!m_bandDrawn.isEmpty() && !m_back.isNull() && m_clean.size() == m_back.size()) {
        // The old band goes: its pixels come back from the clean copy.
        const QRect old = m_bandDrawn.adjusted(-1, -1, 1, 1) & m_back.rect();
        QPainter restore(&m_back);
        restore.drawImage(old.topLeft(), m_clean, old);
        dirty = old;
    }
    setBandCorner(corner);
    m_bandDrawn = BandRect;
    if (!m_back.isNull()) {
        QPainter canvas(&m_back);
        const QColor hot = palette().color(QPalette::Highlight);
        DrawTranslucentRect(canvas, TRect::fromQRect(m_bandDrawn), MakeRGBColor(hot.red(), hot.green(), hot.blue()),
                            128);
    }
    viewport()->update(dirty.united(m_bandDrawn.adjusted(-1, -1, 1, 1)));
}

void TDocReader::endBand()
{
    m_banding = false;
    if (!m_bandDrawn.isEmpty() && !m_back.isNull() && m_clean.size() == m_back.size()) {
        const QRect old = m_bandDrawn.adjusted(-1, -1, 1, 1) & m_back.rect();
        QPainter restore(&m_back);
        restore.drawImage(old.topLeft(), m_clean, old);
        viewport()->update(old);
    }
    m_bandDrawn = QRect();
    const int page = PageAtRect(BandRect);
    if (!m_snapshotMode || page < 0 || !OnTakeSnapshot || !m_document)
        return;
    IGenericPage* target = m_document->GetPage(page);
    if (!target)
        return;
    // The band's part of the first page it covers, in page units.
    const QRect screen = m_pages[size_t(page)].ScreenRect;
    const QRect part = BandRect & screen;
    if (part.isEmpty())
        return;
    const double z = m_zoom;
    const QRect r(QPoint(int(std::lround((part.left() - screen.left()) / z)),
                         int(std::lround((part.top() - screen.top()) / z))),
                  QSize(std::max(1, int(std::lround(part.width() / z))), std::max(1, int(std::lround(part.height() / z)))));
    // Never smaller than the page's own size: below a zoom of 1 the picture
    // has the area's page units.
    const QSize size = z >= 1 ? QSize(std::max(1, int(std::lround(r.width() * z))),
                                      std::max(1, int(std::lround(r.height() * z))))
                              : r.size();
    QImage bitmap(size, QImage::Format_RGB32);
    bitmap.fill(Qt::white);
    {
        // A snapshot waits for the engine: drawing skips a page while the
        // render thread holds it, which would give a blank picture here.
        std::lock_guard<imaging::PdfiumLockType> guard(imaging::PdfiumLock());
        QPainter canvas(&bitmap);
        target->DrawScaled(canvas, QRectF(r), std::max(z, 1.0));
    }
    OnTakeSnapshot(bitmap);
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
    if (Panning && (event->buttons() & Qt::LeftButton)) {
        scrollTo(m_pressPoint.x() + PanStartX - at.x(), m_pressPoint.y() + PanStartY - at.y());
    } else if (m_banding) {
        drawBand(at);
        return;
    }
    if (MagnifierShown && m_magnifier) {
        // The viewport follows the pointer, or in click-to-move mode the
        // held left button.
        if (!m_magnifier->ClickToMove() || (event->buttons() & Qt::LeftButton))
            UpdateMagnifier(at.x(), at.y(), true);
        return;
    }
    if (Panning)
        return;
    const int page = PageAtPoint(at.x(), at.y());
    if (page < 0) {
        setHover(m_defaultCursor, QString());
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
        // Links first, then text.
        QString text;
        const int hit = target->HitTest(screenRect, at.x(), at.y(), shift, text, 6);
        setHover(hit == 1 ? Qt::PointingHandCursor : hit == 2 ? Qt::IBeamCursor : m_defaultCursor,
                 hit == 1 ? text : QString());
    }
}

void TDocReader::setHover(Qt::CursorShape cursor, const QString& hint)
{
    viewport()->setCursor(cursor);
    m_overLink = cursor == Qt::PointingHandCursor;
    m_hintLabel->setText(hint);
    m_hintLabel->adjustSize();
    m_hintLabel->move(0, viewport()->height() - m_hintLabel->height());
    m_hintLabel->setVisible(!hint.isEmpty());
    if (cursor == m_hoverCursor && hint == m_hoverHint)
        return;
    m_hoverCursor = cursor;
    m_hoverHint = hint;
    if (OnHoverChange)
        OnHoverChange(cursor, hint);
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
    if (m_banding) {
        setBandCorner(at);
        endBand();
        return;
    }
    const int page = PageAtPoint(at.x(), at.y());
    if (Panning) {
        Panning = false;
        viewport()->setCursor(m_defaultCursor);
    }
    if (IGenericPage* target = page >= 0 ? m_document->GetPage(page) : nullptr) {
        bool changed = false;
        target->MouseSelect(m_pages[size_t(page)].ScreenRect, at.x(), at.y(), shiftOf(*event), mpRelease, changed);
        if (changed)
            UpdatePages();
        // Released over a link: the page follows it.
        if (m_overLink)
            target->Click(m_pages[size_t(page)].ScreenRect, at.x(), at.y());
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
