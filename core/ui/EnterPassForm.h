#pragma once
// The password prompt of a protected document: a prompt naming the file, a
// password edit, OK and Cancel (or "Ignore"), and "remember the password".
// It runs as a modal window (RunPasswordPrompt), or sits embedded in another
// window, which then listens to accepted()/rejected() itself.

#include "core/ui/FormBase.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tessivo {

class TEnterPasswordForm : public TForm {
public:
    // embedded: a child widget of owner instead of a window of its own.
    TEnterPasswordForm(QWidget* owner, bool embedded = false);

    // Sets the prompt for a file and the second button's role.
    void Prepare(const QString& fileName, bool allowIgnore);

    QLineEdit* PasswordEdit;
    QLabel* PasswordEditLabel;
    QPushButton* Button1;
    QPushButton* Button2;
    QCheckBox* AddToPasswordManager;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

struct TPasswordPromptResult {
    bool ok = false;
    QString password;
    bool remember = false;
};
// The prompt as a modal window, stay-on-top, owned by owner. With nobody to
// answer (TESSIVO_NONINTERACTIVE=1) it answers cancel at once.
TPasswordPromptResult RunPasswordPrompt(QWidget* owner, const QString& fileName, bool allowIgnore);

} // namespace tessivo
