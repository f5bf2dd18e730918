/*
 * Draws and runs a push button that shows one colour and drops a grid to pick another. The mouse,
 * keyboard and focus handlers keep a few flags and ask for a repaint; paintEvent turns those flags
 * into the raised or pressed picture. A left release inside the button, the release of a held
 * space key, or Enter leads to Click, which opens the grid. A choice made there comes back through
 * SetColor, the same way a value from the window driver takes, so OnChangeColor fires for both.
 */
#include "core/shell/ColorSelector.h"

#include <QJsonObject>
#include <QJsonValue>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>

namespace tessivo {

namespace {

// Right and bottom are exclusive here, while QRect's two-point constructor includes both corners,
// hence the minus one: edges 5, 4, 27, 17 cover x 5 to 26 and y 4 to 16.
QRect edgesRect(int left, int top, int right, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// The arrow: 5, 3 and 1 pixels wide on three lines.
void drawArrow(QPainter& p, int x, int y, const QColor& colour)
{
    p.fillRect(QRect(x, y, 5, 1), colour);
    p.fillRect(QRect(x + 1, y + 1, 3, 1), colour);
    p.fillRect(QRect(x + 2, y + 2, 1, 1), colour);
}

} // namespace

TColorSelector::TColorSelector(QWidget* owner) : QWidget(owner)
{
    setObjectName(QStringLiteral("ColorSelector"));
    resize(42, 21);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
}

// The new colour is stored before OnChangeColor runs, so a handler that reads Color() sees it, and
// one that sets the same colour again stops at the first test instead of recursing.
void TColorSelector::SetColor(TColor value)
{
    if (value == color_)
        return;
    color_ = value;
    update();
    if (OnChangeColor)
        OnChangeColor(this);
}

// A mouse press shows only while the pointer is over the button, so dragging off lifts it; a held
// space key shows wherever the pointer is.
bool TColorSelector::IsDrawnPressed() const { return (pressed_ && mouseOver_) || spaceHeld_; }

void TColorSelector::Click()
{
    // One grid at a time; the one a previous click opened goes.
    if (grid_) {
        // Closing only hides the grid, so deleteLater() is needed to free it. It waits for the
        // event loop, by which time grid_ already points to the new grid.
        grid_->close();
        grid_->deleteLater();
    }
    grid_ = new TColorGridForm(this);
    // The colour must be set before show(), because the grid's showEvent picks its hot cell from
    // it. The grid is a child of this button, so the callback does not outlast the object it
    // captures.
    grid_->CurrentColor = color_;
    grid_->OnSelectColor = [this](QObject*, TColor newColor) { SetColor(newColor); };
    grid_->move(mapToGlobal(QPoint(0, height())));
    grid_->show();
    if (OnClick)
        OnClick(this);
}

void TColorSelector::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = width();
    const int h = height();
    // A quarter of the width, rounded down, is left for the arrow: 42 wide gives wp = 42 - 10 =
    // 32.
    const int wp = w - w / 4;
    const bool down = IsDrawnPressed();
    const bool enabled = isEnabled();

    QStyleOptionButton frame;
    frame.initFrom(this);
    frame.rect = rect();
    frame.state |= down ? QStyle::State_Sunken : QStyle::State_Raised;
    // The focus mark is drawn separately at the end, so the style must not add its own.
    frame.state &= ~QStyle::State_HasFocus;
    p.fillRect(rect(), palette().color(QPalette::Button));
    style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &frame, &p, this);

    const QColor shadow = palette().color(QPalette::Dark);
    const QColor light = palette().color(QPalette::Light);
    const QColor grayText = palette().color(QPalette::Disabled, QPalette::WindowText);
    const QColor outline = enabled ? QColor(Qt::black) : grayText;
    QColor swatch = ColorFromTColor(color_);
    if (!enabled) {
        // Dividing the sum by 4 rather than 3 gives a grey darker than the mean: white becomes 765
        // / 4 = 191.
        const int grey = (swatch.red() + swatch.green() + swatch.blue()) / 4;
        swatch = QColor(grey, grey, grey);
    }

    // Etched line between swatch and arrow; the lines end before their last
    // coordinate.
    const int lineX = down ? wp : wp - 1;
    const int lineTop = down ? 4 : 3;
    const int lineEnd = down ? h - 2 : h - 3;
    p.fillRect(QRect(lineX, lineTop, 1, lineEnd - lineTop), shadow);
    p.fillRect(QRect(lineX + 1, lineTop, 1, lineEnd - lineTop), light);

    // Pressed, the picture moves one pixel right and down. At 42 x 21 the raised outline runs from
    // (5, 4) to (26, 16) with the arrow at (33, 9); pressed, it runs from (6, 5) to (27, 17) with
    // the arrow at (34, 10).
    if (down) {
        p.fillRect(edgesRect(6, 5, wp - 4, h - 3), outline);
        p.fillRect(edgesRect(7, 6, wp - 5, h - 4), swatch);
        drawArrow(p, w + w / 8 - w / 4 - 3, h / 2, outline);
    } else {
        p.fillRect(edgesRect(5, 4, wp - 5, h - 4), outline);
        p.fillRect(edgesRect(6, 5, wp - 6, h - 5), swatch);
        drawArrow(p, w + w / 8 - w / 4 - 4, h / 2 - 1, outline);
    }

    if (focused_) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = down ? edgesRect(4, 4, w - 2, h - 2) : rect().adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}

void TColorSelector::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    pressed_ = true;
    mouseOver_ = rect().contains(event->position().toPoint());
    update();
    setFocus(Qt::MouseFocusReason);
}

void TColorSelector::mouseMoveEvent(QMouseEvent* event)
{
    const bool over = rect().contains(event->position().toPoint());
    if (over != mouseOver_) {
        mouseOver_ = over;
        update();
    }
}

void TColorSelector::mouseReleaseEvent(QMouseEvent* event)
{
    // A release without a press that began here must not count as a click.
    if (event->button() != Qt::LeftButton || !pressed_)
        return QWidget::mouseReleaseEvent(event);
    pressed_ = false;
    const bool inside = rect().contains(event->position().toPoint());
    update();
    if (inside)
        Click();
}

void TColorSelector::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
        // Key repeat sends more presses while space is held; only the first one changes the state.
        if (!event->isAutoRepeat() && !spaceHeld_) {
            spaceHeld_ = true;
            pressed_ = true;
            update();
        }
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Click();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TColorSelector::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Space || event->isAutoRepeat())
        return QWidget::keyReleaseEvent(event);
    // Losing focus clears spaceHeld_, so a space key released after that opens nothing.
    if (!spaceHeld_)
        return;
    spaceHeld_ = false;
    pressed_ = false;
    update();
    Click();
}

void TColorSelector::enterEvent(QEnterEvent* event)
{
    mouseOver_ = true;
    update();
    QWidget::enterEvent(event);
}

void TColorSelector::leaveEvent(QEvent* event)
{
    mouseOver_ = false;
    update();
    QWidget::leaveEvent(event);
}

void TColorSelector::focusInEvent(QFocusEvent* event)
{
    focused_ = true;
    update();
    QWidget::focusInEvent(event);
}

void TColorSelector::focusOutEvent(QFocusEvent* event)
{
    focused_ = false;
    // A held space key no longer belongs to this button.
    spaceHeld_ = false;
    pressed_ = false;
    update();
    QWidget::focusOutEvent(event);
}

void TColorSelector::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        update();
    QWidget::changeEvent(event);
}

QJsonObject TColorSelector::DrivenState() const
{
    const std::uint32_t c = std::uint32_t(color_);
    // Red is the lowest byte, so the value 0x0000FF reads "#FF0000". The zero-filled width of 2
    // keeps six digits for small parts.
    return {{QStringLiteral("color"), QStringLiteral("#%1%2%3")
                                          .arg(c & 0xFF, 2, 16, QLatin1Char('0'))
                                          .arg((c >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
                                          .arg((c >> 16) & 0xFF, 2, 16, QLatin1Char('0'))
                                          .toUpper()}};
}

bool TColorSelector::SetDrivenValue(const QJsonValue& value, QString& error)
{
    const QString text = value.toString();
    // A value that is no string reads as empty and fails the length test; toUInt then clears ok
    // when the digits are not hexadecimal. "#0080FF" gives 0x0080FF, split below into red 0, green
    // 128 and blue 255.
    bool ok = text.size() == 7 && text.startsWith(QLatin1Char('#'));
    const std::uint32_t rgb = ok ? text.mid(1).toUInt(&ok, 16) : 0;
    if (!ok) {
        error = QStringLiteral("%1 takes a colour as \"#RRGGBB\", not \"%2\"").arg(objectName(), text);
        return false;
    }
    SetColor(MakeRGBColor(std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)));
    return true;
}

} // namespace tessivo
