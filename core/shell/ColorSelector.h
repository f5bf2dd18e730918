#pragma once
// The colour button of the reader's and the stamp tool's settings: a swatch
// and a drop-down arrow; a click drops the colour grid (TColorGridForm)
// below it.

#include "core/graphics/GraphicsUtils.h"
#include "core/shell/ColorForm.h"
#include "core/ui/WindowDriver.h"

#include <QPointer>
#include <QWidget>
#include <functional>

namespace tessivo {

class TColorSelector : public QWidget, public TDrivenValue {
public:
    // 42 x 21, reached by Tab, colour black.
    explicit TColorSelector(QWidget* owner = nullptr);

    TColor Color() const { return color_; }
    // Nothing when the colour is the same; else stores it, repaints and
    // fires OnChangeColor.
    void SetColor(TColor value);

    std::function<void(TColorSelector* sender)> OnChangeColor;
    std::function<void(TColorSelector* sender)> OnClick;

    // Drops the grid below the button, as a click does, then fires OnClick.
    void Click();
    // The grid the last click opened (while it exists).
    TColorGridForm* GridForm() const { return grid_; }
    // True while the button is drawn pressed.
    bool IsDrawnPressed() const;
    // The window driver: "color" as "#RRGGBB"; a set step takes the same
    // form, as a choice in the grid would.
    QJsonObject DrivenState() const override;
    bool SetDrivenValue(const QJsonValue& value, QString& error) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    TColor color_ = 0;
    bool pressed_ = false;
    bool mouseOver_ = false;
    bool spaceHeld_ = false;
    bool focused_ = false;
    QPointer<TColorGridForm> grid_;
};

} // namespace tessivo
