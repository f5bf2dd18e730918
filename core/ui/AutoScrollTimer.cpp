/*
 * Turns a repeating timer into scroll steps while a drag hovers near the top or bottom edge of a
 * viewport. The event filter keeps dragging_ current, Tick checks it and passes the cursor
 * position to Step, and Step scrolls and shortens the interval. Reset brings back the starting
 * speed.
 */
#include "AutoScrollTimer.h"

#include <QAbstractScrollArea>
#include <QCursor>
#include <QEvent>
#include <QScrollBar>

namespace tessivo {

TAutoScrollTimer::TAutoScrollTimer(QAbstractScrollArea* control)
    : QTimer(control), control_(control), viewport_(control ? control->viewport() : nullptr)
{
    if (viewport_)
        viewport_->installEventFilter(this);
    connect(this, &QTimer::timeout, this, &TAutoScrollTimer::Tick);
    Reset();
}

TAutoScrollTimer::~TAutoScrollTimer()
{
    if (viewport_)
        viewport_->removeEventFilter(this);
}

QAbstractScrollArea* TAutoScrollTimer::control() const
{
    return qobject_cast<QAbstractScrollArea*>(control_.data());
}

void TAutoScrollTimer::Reset()
{
    scrollCount_ = 0;
    start(250);
}

bool TAutoScrollTimer::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: dragging_ = true; break;
    case QEvent::DragLeave:
    case QEvent::Drop: dragging_ = false; break;
    default: break;
    }
    // False lets the viewport still receive its own drag events.
    return false;
}

void TAutoScrollTimer::Tick()
{
    if (!control() || !viewport_ || !dragging_) {
        stop();
        // Deletion is deferred because Tick runs inside this object's own timeout signal.
        deleteLater();
        return;
    }
    Step(viewport_->mapFromGlobal(QCursor::pos()));
}

void TAutoScrollTimer::Step(const QPoint& pos)
{
    QAbstractScrollArea* area = control();
    if (!area || !viewport_)
        return;
    const QWidget* view = viewport_;
    const int height = view->height();
    // A low viewport keeps its middle free: height 60 gives zones of 15 pixels, height 200 gives
    // 25.
    const int zone = std::min(25, height / 4);
    // Leaving sideways pauses the scrolling but keeps the speed reached; a position above or below
    // the viewport still counts as its edge.
    if (pos.x() < 0 || pos.x() > view->width())
        return;
    if (pos.y() >= zone && pos.y() <= height - zone) {
        Reset();
        return;
    }
    area->verticalScrollBar()->triggerAction(pos.y() < zone ? QAbstractSlider::SliderSingleStepSub
                                                                 : QAbstractSlider::SliderSingleStepAdd);
    // Each fifth step cuts the interval by a quarter, from 250 to 188 to 141 ms and so on, until
    // step 50 leaves it at 15 ms.
    if (scrollCount_ < 50) {
        ++scrollCount_;
        if (scrollCount_ % 5 == 0)
            setInterval(qRound(interval() * 3 / 4.0));
    }
}

} // namespace tessivo
