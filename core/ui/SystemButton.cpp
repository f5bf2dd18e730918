/*
 * Paints a push button from a ready-made list of pixmaps, one per state, drawn with the widget's
 * style. buildImages() fills the list, CurrentImageIndex() picks an entry from the live button
 * state and paintEvent() copies it to the widget. An empty list, as for kinds other than sbClose,
 * hands the painting to QPushButton. The pixmaps are made only by the constructor and SetKind(),
 * so call SetKind() after sizing the button.
 */
#include "SystemButton.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace tessivo {

TSystemButton::TSystemButton(QWidget* parent) : QPushButton(parent)
{
    setAttribute(Qt::WA_Hover);
    buildImages();
}

void TSystemButton::SetKind(TSystemButtonKind kind)
{
    kind_ = kind;
    buildImages();
    update();
}

void TSystemButton::buildImages()
{
    images_.clear();
    if (kind_ != sbClose)
        return;
    const QSize size(std::max(width(), 1), std::max(height(), 1));
    const QRect drawRect = QRect(QPoint(0, 0), size).adjusted(1, 1, -1, -1);
    const QIcon glyph = style()->standardIcon(QStyle::SP_TitleBarCloseButton, nullptr, this);
    // For a 20 by 18 button drawRect is 18 by 16 at 1,1, and the glyph's side is min(18, 16) - 4 =
    // 12.
    const int side = std::max(1, std::min(drawRect.width(), drawRect.height()) - 4);

    auto draw = [&](QStyle::State state, QIcon::Mode mode) {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        QStyleOptionToolButton option;
        option.initFrom(this);
        option.rect = drawRect;
        option.state = state;
        // Hot and pushed show the button's face, as a caption's button does.
        if (state & (QStyle::State_MouseOver | QStyle::State_Sunken))
            style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &p, this);
        const QPixmap g = glyph.pixmap(QSize(side, side), devicePixelRatioF(), mode);
        const QSize gs = g.deviceIndependentSize().toSize();
        QPoint at = drawRect.center() - QPoint(gs.width() / 2, gs.height() / 2);
        if (state & QStyle::State_Sunken)
            at += QPoint(1, 1);
        p.drawPixmap(at, g);
        return pixmap;
    };
    const QStyle::State enabled = QStyle::State_Enabled;
    // The order of these additions must match the Img enum, because images_ is indexed with it.
    images_ << draw(enabled | QStyle::State_Raised, QIcon::Normal);
    images_ << draw(enabled | QStyle::State_Raised | QStyle::State_MouseOver, QIcon::Active);
    images_ << draw(enabled | QStyle::State_Sunken | QStyle::State_MouseOver, QIcon::Selected);
    images_ << draw(QStyle::State_None, QIcon::Disabled);
    // Focused: the hot look with a focus frame one pixel further in.
    QPixmap focused = images_[ImgHot];
    {
        QPainter p(&focused);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = drawRect.adjusted(1, 1, -1, -1);
        option.backgroundColor = palette().color(QPalette::Button);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
        p.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        // drawRect() with a one pixel pen covers one pixel more than the given width and height,
        // hence the smaller rectangle.
        p.drawRect(option.rect.adjusted(0, 0, -1, -1));
    }
    images_ << focused;
    images_ << images_[ImgNormal].copy();
}

int TSystemButton::CurrentImageIndex() const
{
    if (images_.isEmpty())
        return -1;
    // The tests run from strongest to weakest: a button held down under the mouse gives ImgPushed,
    // not ImgHot, and a disabled one gives ImgDisabled whatever else holds.
    if (!isEnabled())
        return ImgDisabled;
    if (isDown())
        return ImgPushed;
    if (underMouse())
        return ImgHot;
    if (isDefault() || hasFocus())
        return ImgFocused;
    return ImgNormal;
}

void TSystemButton::paintEvent(QPaintEvent* event)
{
    const int index = CurrentImageIndex();
    if (index < 0) {
        QPushButton::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, images_[index]);
}

} // namespace tessivo
