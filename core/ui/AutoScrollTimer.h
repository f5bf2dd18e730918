#pragma once
// Scrolls a list while something is dragged near its upper or lower edge,
// faster the longer the drag stays there; frees itself when the drag ends.

#include <QPoint>
#include <QPointer>
#include <QTimer>

class QAbstractScrollArea;

namespace tessivo {

class TAutoScrollTimer : public QTimer {
public:
    // Owned by the control; follows the drags over its viewport.
    explicit TAutoScrollTimer(QAbstractScrollArea* control);
    ~TAutoScrollTimer() override;

    // Back to the slowest speed: no steps, 250 ms, running.
    void Reset();
    // While the control is dragged over, one Step at the cursor; else the
    // timer deletes itself.
    void Tick();
    // One step with the cursor at pos in the viewport's coordinates.
    void Step(const QPoint& pos);
    int ScrollCount() const { return scrollCount_; }
    // Whether a drag is over the control: followed from the drag events of
    // its viewport, and settable by drag handlers that see the end first.
    bool DraggedOver() const { return dragging_; }
    void SetDraggedOver(bool dragging) { dragging_ = dragging; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractScrollArea* control() const;
    // Kept as widgets: the timer is a child of the control and goes while
    // the control is being destroyed.
    QPointer<QWidget> control_;
    QPointer<QWidget> viewport_;
    int scrollCount_ = 0;
    // A timer is made when a drag starts over the control.
    bool dragging_ = true;
};

} // namespace tessivo
