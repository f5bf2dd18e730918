#pragma once
// A control that draws what its window gives it and hands its mouse to the
// window: the appearance preview, its magnifier and the colour swatch. The
// window driver reads its state through driverState().

#include <QJsonObject>
#include <QWidget>
#include <functional>

namespace tessivo::signing {

class TDrawnBox : public QWidget {
    Q_OBJECT
public:
    explicit TDrawnBox(QWidget* parent = nullptr) : QWidget(parent) {}

    std::function<void(QPainter&)> OnPaint;
    std::function<void(QMouseEvent*)> OnMouseDown;
    std::function<void(QMouseEvent*)> OnMouseMove;
    std::function<QJsonObject()> OnState;

    Q_INVOKABLE QJsonObject driverState() const { return OnState ? OnState() : QJsonObject(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};

} // namespace tessivo::signing
