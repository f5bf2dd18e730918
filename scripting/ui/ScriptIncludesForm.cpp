/*
 * A frameless window holds one checkable list, which AddItem fills and CheckedItems reads in list
 * order. Losing activation only hides the window, so the list is still there to read when
 * hideEvent calls OnHide; closing it deletes it.
 */
#include "scripting/ui/ScriptIncludesForm.h"

#include <QEvent>
#include <QListWidget>
#include <QVBoxLayout>

namespace tessivo {

TScriptIncludesForm::TScriptIncludesForm(QWidget* owner)
    : TForm(owner, QStringLiteral("ScriptIncludesForm"), Qt::Tool | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    CheckListBox1 = new QListWidget(this);
    CheckListBox1->setObjectName(QStringLiteral("CheckListBox1"));
    layout->addWidget(CheckListBox1);
    resize(200, 160);
    LoadForm();
}

void TScriptIncludesForm::AddItem(const QString& text, bool checked)
{
    // Giving the list as parent appends the item and makes the list its owner.
    auto* item = new QListWidgetItem(text, CheckListBox1);
    // Replaces the default flags; the checkable flag is what lets a click change the mark.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

QStringList TScriptIncludesForm::CheckedItems() const
{
    QStringList out;
    for (int i = 0; i < CheckListBox1->count(); ++i)
        if (CheckListBox1->item(i)->checkState() == Qt::Checked)
            out << CheckListBox1->item(i)->text();
    return out;
}

// The visibility test keeps a popup that is already hidden from being hidden again.
void TScriptIncludesForm::changeEvent(QEvent* event)
{
    TForm::changeEvent(event);
    // A click anywhere else ends the choice.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow())
        hide();
}

void TScriptIncludesForm::hideEvent(QHideEvent* event)
{
    TForm::hideEvent(event);
    if (OnHide)
        OnHide();
}

} // namespace tessivo
