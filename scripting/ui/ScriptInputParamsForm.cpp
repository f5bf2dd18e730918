/*
 * Shows a script's parameter description as input controls in a scroll box and gives what they
 * hold back as one text. The constructor only lays out the empty panels with the OK and Cancel
 * buttons. BuildControls fills the scroll box once, either from the first showEvent or by a direct
 * call for a dialog that is never shown. GetChangedValues and GetResult read the controls
 * themselves, so they have to be called while the dialog still exists.
 */
#include "scripting/ui/ScriptInputParamsForm.h"

#include "core/ui/WindowDriver.h"
#include "scripting/ui/ScriptParamsControls.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tessivo::scripting {

TScriptInputParamsForm::TScriptInputParamsForm(const QString& caption, QWidget* owner, const QString& description)
    : TForm(owner, QStringLiteral("ScriptInputParamsForm")), m_caption(caption), m_description(description)
{
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The dialog sizes itself to its content (the scroll box scrolls the rest).
    layout->setSizeConstraint(QLayout::SetNoConstraint);

    Panel2 = new QFrame(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameShape(QFrame::StyledPanel);
    Panel2->setLineWidth(1);
    auto* inner = new QVBoxLayout(Panel2);
    inner->setContentsMargins(Panel2->frameWidth(), Panel2->frameWidth(), Panel2->frameWidth(), Panel2->frameWidth());
    ScritpOptGroupBox = new QGroupBox(Panel2);
    ScritpOptGroupBox->setObjectName(QStringLiteral("ScritpOptGroupBox"));
    auto* groupLayout = new QVBoxLayout(ScritpOptGroupBox);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    ScritpOptScrollBox = new QScrollArea(ScritpOptGroupBox);
    ScritpOptScrollBox->setObjectName(QStringLiteral("ScritpOptScrollBox"));
    ScritpOptScrollBox->setFrameShape(QFrame::NoFrame);
    groupLayout->addWidget(ScritpOptScrollBox);
    inner->addWidget(ScritpOptGroupBox);
    layout->addWidget(Panel2, 1);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(41);
    auto* buttons = new QHBoxLayout(Panel1);
    buttons->addStretch(1);
    Button1 = new QPushButton(tr("OK"), Panel1);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    Button2 = new QPushButton(tr("Cancel"), Panel1);
    Button2->setObjectName(QStringLiteral("Button2"));
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    layout->addWidget(Panel1);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    resize(400, 300);
    LoadForm();
}

// This has to happen in the destructor's body: the scroll box is still alive here, while the base
// class destructor that runs afterwards deletes the child widgets.
TScriptInputParamsForm::~TScriptInputParamsForm() { FreeScriptParamsControlsData(ScritpOptScrollBox); }

bool TScriptInputParamsForm::BuildControls()
{
    // A repeated call gives the first outcome again, so the controls are not added twice.
    if (m_built)
        return m_any;
    m_built = true;
    // Before the first show the layout may not have placed the panels yet, and the positions and
    // heights read below would be wrong. Activating it puts them in place now.
    if (QLayout* l = layout())
        l->activate();
    m_any = BuildScriptParamsControls(m_description, ScritpOptScrollBox, {});
    if (!m_any)
        return false;
    // As tall as the content needs, at most half the owner's height (the
    // screen's without an owner).
    const int scrollTop = ScritpOptScrollBox->mapTo(this, QPoint(0, 0)).y();
    const int wanted = scrollTop + ScriptParamsContentBottom(ScritpOptScrollBox) + 2 * Panel2->frameWidth()
                       + Panel1->height() + 10;
    int ownerHeight = 0;
    if (QWidget* owner = parentWidget())
        ownerHeight = owner->height();
    else if (QScreen* s = screen())
        ownerHeight = s->availableGeometry().height();
    // With an owner 800 high, a wanted height of 520 is cut to 400 and the scroll box takes up the
    // rest, while a wanted height of 300 is kept.
    const int height = ownerHeight > 0 ? std::min(ownerHeight / 2, wanted) : wanted;
    resize(width(), height);
    // A check list first in the tab order keeps its height as a minimum
    // and grows with the dialog.
    QWidget* content = ScritpOptScrollBox->widget();
    QWidget* first = nullptr;
    // Children come in the order they were created. Labels and widgets that take no focus are
    // passed over, so a caption above the list does not count as the first control.
    for (QWidget* w : content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!qobject_cast<QLabel*>(w) && w->focusPolicy() != Qt::NoFocus) {
            first = w;
            break;
        }
    if (auto* list = qobject_cast<QListWidget*>(first)) {
        list->setMinimumHeight(list->viewport()->height());
        list->setProperty("anchorBottom", true);
        auto* edge = new QLabel(content);
        edge->setObjectName(QString());
        edge->move(list->x(), list->geometry().bottom() + 1);
        edge->resize(1, 1);
    }
    return true;
}

// The reject goes through a zero timer because exec() shows the dialog before it enters its event
// loop, and a reject made right here would come too early to end that loop. A dialog whose
// controls were built by an earlier call skips the check.
void TScriptInputParamsForm::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    if (!m_built && !BuildControls()) {
        // Nothing to ask: the dialog ends with Cancel at once.
        QTimer::singleShot(0, this, &QDialog::reject);
        return;
    }
    TWindowDriver::Shown(this, QStringLiteral("ScriptInputParams"),
                         [this] { return QJsonObject{{QStringLiteral("caption"), windowTitle()}}; });
}

QString TScriptInputParamsForm::GetChangedValues() const
{
    return GetScriptParamsValues(m_caption, ScritpOptScrollBox, false, false);
}

// Still works after exec() has returned, because ending a dialog only hides it. The caller passes
// canceled itself; it is not taken from the dialog's own result.
QString TScriptInputParamsForm::GetResult(bool canceled) const
{
    return GetScriptParamsValues(QString(), ScritpOptScrollBox, true, canceled);
}

} // namespace tessivo::scripting
