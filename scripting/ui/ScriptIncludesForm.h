#pragma once
// The popup in which the script manager picks a script's libraries: one
// checkable list whose entries and checks the manager fills and reads. The
// popup hides itself when it loses activation (the manager reacts through
// OnHide) and frees itself when closed.

#include "core/ui/FormBase.h"

#include <QDialog>
#include <functional>

class QListWidget;

namespace tessivo {

class TScriptIncludesForm : public TForm {
public:
    explicit TScriptIncludesForm(QWidget* owner);

    QListWidget* CheckListBox1 = nullptr;
    // Called each time the popup is hidden.
    std::function<void()> OnHide;

    // Adds an unchecked or checked entry.
    void AddItem(const QString& text, bool checked);
    QStringList CheckedItems() const;

protected:
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};

} // namespace tessivo
