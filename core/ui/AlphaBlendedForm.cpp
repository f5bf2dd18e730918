/*
 * Lays a translucent, frameless window over a control. Both factory methods start from the
 * constructor, which sets the opacity, window flags and geometry, then add their colour and show
 * the window before returning it. The geometry is read once, and nothing here updates it when the
 * control moves or resizes.
 */
#include "core/ui/AlphaBlendedForm.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace tessivo {

TAlphaBlendedForm::TAlphaBlendedForm(QWidget* control, int alpha)
    : QWidget(control ? control->window() : nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      alpha_(alpha)
{
    setObjectName(QStringLiteral("AlphaBlendedForm"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowOpacity(alpha / 255.0);
    // A top-level window is placed in screen coordinates, hence mapToGlobal; without a control
    // Qt's default geometry stays.
    if (control)
        setGeometry(QRect(control->mapToGlobal(QPoint(0, 0)), control->size()));
}

TAlphaBlendedForm* TAlphaBlendedForm::CreateMessageOverlay(QWidget* control, const QString& text)
{
    auto* form = new TAlphaBlendedForm(control, MessageAlpha);
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    form->Panel = new QLabel(text, form);
    form->Panel->setObjectName(QStringLiteral("Panel"));
    form->Panel->setAlignment(Qt::AlignCenter);
    form->Panel->setWordWrap(true);
    QFont font = form->Panel->font();
    font.setPointSize(14);
    form->Panel->setFont(font);
    // A label paints no background by default, so the palette colour set below would not show
    // without this.
    form->Panel->setAutoFillBackground(true);
    QPalette palette = form->Panel->palette();
    palette.setColor(QPalette::Window, QColor(0x87, 0xCE, 0xEB)); // sky blue
    form->Panel->setPalette(palette);
    layout->addWidget(form->Panel);
    form->show();
    return form;
}

TAlphaBlendedForm* TAlphaBlendedForm::CreateFlash(QWidget* control, int ms)
{
    auto* form = new TAlphaBlendedForm(control, 128);
    form->setAutoFillBackground(true);
    QPalette palette = form->palette();
    palette.setColor(QPalette::Window, QColor(0, 0, 255));
    form->setPalette(palette);
    form->show();
    // With the form as context object, freeing it before the time is up cancels the call, so the
    // lambda never sees a dangling pointer.
    if (ms > 0)
        QTimer::singleShot(ms, form, [form] { form->hide(); });
    return form;
}

} // namespace tessivo
