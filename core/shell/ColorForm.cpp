#include "core/shell/ColorForm.h"

#include "core/base/Messages.h"

#include <QApplication>
#include <QColorDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionButton>
#include <cstdio>

namespace tessivo {

QColor ColorFromTColor(TColor color)
{
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

TColor TColorFromColor(const QColor& color)
{
    return GridRGB(color.red(), color.green(), color.blue());
}

namespace {

// A RECT (right and bottom exclusive) as a QRect.
QRect rectOf(int left, int top, int right, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// The outline of a rectangle, one pixel wide, inside it.
void frameRect(QPainter& p, const QRect& r, const QColor& colour)
{
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), colour);
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), colour);
    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), colour);
    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), colour);
}

// The sunken swatch of a cell: grey and white outside, black and light grey
// inside, the colour 2 pixels in.
void drawSwatch(QPainter& p, const QRect& r, const QColor& colour)
{
    const QColor grey(128, 128, 128), light(223, 223, 223);
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), grey);
    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), grey);
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), Qt::white);
    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), Qt::white);
    const QRect inner = r.adjusted(1, 1, -1, -1);
    p.fillRect(QRect(inner.left(), inner.top(), inner.width(), 1), Qt::black);
    p.fillRect(QRect(inner.left(), inner.top(), 1, inner.height()), Qt::black);
    p.fillRect(QRect(inner.left(), inner.bottom(), inner.width(), 1), light);
    p.fillRect(QRect(inner.right(), inner.top(), 1, inner.height()), light);
    p.fillRect(r.adjusted(2, 2, -2, -2), colour);
}

// Black one pixel outside, white on the edge, black one pixel inside.
void drawHotFrame(QPainter& p, const QRect& r)
{
    frameRect(p, r.adjusted(-1, -1, 1, 1), Qt::black);
    frameRect(p, r, Qt::white);
    frameRect(p, r.adjusted(1, 1, -1, -1), Qt::black);
}

bool strictlyInside(const QRect& r, const QPoint& p)
{
    // r.right() + 1 and r.bottom() + 1 are the RECT's exclusive edges.
    return p.x() > r.left() && p.x() < r.right() + 1 && p.y() > r.top() && p.y() < r.bottom() + 1;
}

} // namespace

TColorGridForm::TColorGridForm(QWidget* owner)
    : QWidget(owner ? owner : QApplication::activeWindow(),
              Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("ColorGridForm"));
    setFixedSize(FormWidth, FormHeight);
    setMouseTracking(true);
    // Everything is painted from an off-screen bitmap; nothing to erase.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QRect TColorGridForm::CellRect(int column, int row)
{
    return rectOf(18 * column - 14, 18 * row - 14, 18 * column + 2, 18 * row + 2);
}

QRect TColorGridForm::CustomSwatchRect() const
{
    return rectOf(width() - 20, height() - 20, width() - 4, height() - 4);
}

QRect TColorGridForm::OtherButtonRect() const
{
    return rectOf(3, height() - 21, CustomSwatchShown() ? 56 : 65, height() - 3);
}

bool TColorGridForm::CustomSwatchShown() const
{
    for (const TColor c : ColorGridPalette)
        if (c == CurrentColor)
            return false;
    return true;
}

QPoint TColorGridForm::HotCellAt(const QPoint& point) const
{
    for (int row = 1; row <= 5; ++row)
        for (int column = 1; column <= 4; ++column)
            if (strictlyInside(CellRect(column, row).adjusted(-2, -2, 2, 2), point))
                return QPoint(column, row);
    if (CustomSwatchShown() && strictlyInside(CustomSwatchRect(), point))
        return CustomSwatchCell;
    return NoCell;
}

void TColorGridForm::setHotCell(const QPoint& cell)
{
    if (cell == hotCell_)
        return;
    hotCell_ = cell;
    update();
}

void TColorGridForm::showEvent(QShowEvent* event)
{
    hotCell_ = CustomSwatchCell;
    for (int i = 0; i < int(ColorGridPalette.size()); ++i)
        if (ColorGridPalette[i] == CurrentColor) {
            hotCell_ = QPoint(i % 4 + 1, i / 4 + 1);
            break;
        }
    QWidget::showEvent(event);
}

void TColorGridForm::paintEvent(QPaintEvent*)
{
    QPixmap bitmap(size());
    {
        QPainter p(&bitmap);
        QStyleOptionButton frame;
        frame.initFrom(this);
        frame.rect = rect();
        frame.state |= QStyle::State_Raised;
        p.fillRect(rect(), palette().color(QPalette::Button));
        style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &frame, &p, this);

        for (int i = 0; i < int(ColorGridPalette.size()); ++i)
            drawSwatch(p, CellRect(i % 4 + 1, i / 4 + 1), ColorFromTColor(ColorGridPalette[i]));
        const bool custom = CustomSwatchShown();
        if (custom)
            drawSwatch(p, CustomSwatchRect(), ColorFromTColor(CurrentColor));

        const int y = height() - 24;
        p.fillRect(QRect(QPoint(4, y), QPoint(width() - 5, y)), QColor(128, 128, 128));
        p.fillRect(QRect(QPoint(4, y + 1), QPoint(width() - 5, y + 1)), Qt::white);

        QStyleOptionButton button;
        button.initFrom(this);
        button.rect = OtherButtonRect();
        button.text = TranslateText(QStringLiteral("&Other..."));
        button.state |= QStyle::State_Raised;
        button.state &= ~QStyle::State_HasFocus;
        style()->drawControl(QStyle::CE_PushButton, &button, &p, this);

        if (hotCell_ == CustomSwatchCell) {
            if (custom)
                drawHotFrame(p, CustomSwatchRect());
        } else if (hotCell_ != NoCell) {
            drawHotFrame(p, CellRect(hotCell_.x(), hotCell_.y()));
        }
    }
    QPainter(this).drawPixmap(0, 0, bitmap);
}

void TColorGridForm::mouseMoveEvent(QMouseEvent* event)
{
    setHotCell(HotCellAt(event->position().toPoint()));
}

void TColorGridForm::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (event->button() != Qt::LeftButton)
        return;
    // The press itself says where the user points, moved there or not.
    setHotCell(HotCellAt(point));
    if (hotCell_ != NoCell) {
        // The custom swatch selects the colour it shows: the current one.
        const TColor chosen = hotCell_ == CustomSwatchCell
                                  ? CurrentColor
                                  : ColorGridPalette[(hotCell_.y() - 1) * 4 + hotCell_.x() - 1];
        if (hotCell_ != CustomSwatchCell || CustomSwatchShown()) {
            if (OnSelectColor)
                OnSelectColor(this, chosen);
            close();
            return;
        }
    }
    // The button as drawn: while the custom swatch is shown the button
    // ends before it, and a press on the swatch is no press on the button.
    if (OtherButtonRect().contains(point))
        chooseOtherColor();
}

void TColorGridForm::chooseOtherColor()
{
    if (IsNonInteractive()) {
        const QString line = TranslateText(QStringLiteral("A colour dialog was cancelled: nobody can answer it"));
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        std::fflush(stderr);
        // Cancelled like a dialog the user dismissed: the pop-up goes too.
        close();
        return;
    }
    // The pop-up would close under the dialog; it stays until the choice.
    QColorDialog dialog(ColorFromTColor(CurrentColor), parentWidget());
    dialog.setObjectName(QStringLiteral("ColorDialog"));
    dialog.setOption(QColorDialog::DontUseNativeDialog, true);
    if (dialog.exec() == QDialog::Accepted) {
        const TColor chosen = TColorFromColor(dialog.selectedColor());
        if (OnSelectColor)
            OnSelectColor(this, chosen);
    }
    close();
}

} // namespace tessivo
