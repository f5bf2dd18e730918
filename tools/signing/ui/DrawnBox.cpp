/*
 * Passes painting and mouse events to the callbacks its window sets. Without a mouse callback
 * QWidget's own handling applies; without a paint callback nothing is drawn.
 */
#include "DrawnBox.h"

#include <QMouseEvent>
#include <QPainter>

namespace tessivo::signing {

void TDrawnBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (OnPaint)
        OnPaint(p);
}

void TDrawnBox::mousePressEvent(QMouseEvent* event)
{
    if (OnMouseDown)
        OnMouseDown(event);
    else
        QWidget::mousePressEvent(event);
}

void TDrawnBox::mouseMoveEvent(QMouseEvent* event)
{
    if (OnMouseMove)
        OnMouseMove(event);
    else
        QWidget::mouseMoveEvent(event);
}

} // namespace tessivo::signing
