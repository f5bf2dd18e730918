#pragma once
// The modal dialog in which the user fills in a script function's
// parameters: the controls of the description in a scroll box, OK and
// Cancel. It ends with Cancel at once when the description makes no
// control.

#include "core/ui/FormBase.h"

#include <QString>

class QFrame;
class QGroupBox;
class QPushButton;
class QScrollArea;
class QWidget;

namespace tessivo::scripting {

class TScriptInputParamsForm : public TForm {
public:
    // caption: the function's name, or "Query dialog" for a script's own dialog.
    TScriptInputParamsForm(const QString& caption, QWidget* owner, const QString& description);
    ~TScriptInputParamsForm() override;

    QGroupBox* ScritpOptGroupBox = nullptr;
    QScrollArea* ScritpOptScrollBox = nullptr;
    QWidget* Panel1 = nullptr;
    QFrame* Panel2 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

    // Builds the controls and sizes the dialog (done when it is first
    // shown); false when no control was made.
    bool BuildControls();
    QString GetChangedValues() const;
    QString GetResult(bool canceled) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString m_caption;
    QString m_description;
    bool m_built = false;
    bool m_any = false;
};

} // namespace tessivo::scripting
