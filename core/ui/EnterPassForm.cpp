/*
 * Asks for the password of a protected document and hands back the answer with a flag for
 * remembering it. The form builds its widgets in the constructor, takes the file name in Prepare
 * and ends through accept() or reject(). RunPasswordPrompt wraps this into one blocking call, but
 * first tries two ways that open no window: a non-interactive run gets a plain refusal, and a
 * driven run gets its answer from TWindowDriver. An embedded form skips that call, so its host has
 * to call Prepare to name the file and show the check box.
 */
#include "core/ui/EnterPassForm.h"

#include "core/base/Messages.h"
#include "core/files/FileUtils.h"
#include "core/ui/Dialogs.h"
#include "core/ui/Translator.h"
#include "core/ui/WindowDriver.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessivo {

TEnterPasswordForm::TEnterPasswordForm(QWidget* owner, bool embedded)
    : TForm(owner, QStringLiteral("EnterPasswordForm"), embedded ? Qt::Widget : Qt::Dialog)
{
    // A dialog is a window of its own unless told otherwise.
    if (embedded)
        setWindowFlags(Qt::Widget);
    setWindowTitle(QStringLiteral("File protected by password"));
    PasswordEditLabel = new QLabel(QStringLiteral("Please enter password to open"), this);
    PasswordEditLabel->setObjectName("PasswordEditLabel");
    PasswordEditLabel->setWordWrap(true);
    PasswordEdit = new QLineEdit(this);
    PasswordEdit->setObjectName("PasswordEdit");
    PasswordEdit->setEchoMode(QLineEdit::Password);
    PasswordEdit->setContextMenuPolicy(Qt::NoContextMenu); // our own edit menu, below
    PasswordEdit->installEventFilter(this);
    AddToPasswordManager = new QCheckBox(QStringLiteral("Remember this password"), this);
    AddToPasswordManager->setObjectName("AddToPasswordManager");
    AddToPasswordManager->setVisible(false);
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName("Button1");
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName("Button2");
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PasswordEditLabel);
    layout->addWidget(PasswordEdit);
    layout->addWidget(AddToPasswordManager);
    layout->addLayout(buttons);
    SetFormPosition(this, poOwnerFormCenter);
    setMinimumWidth(340);
    LoadForm();
}

void TEnterPasswordForm::Prepare(const QString& fileName, bool allowIgnore)
{
    setWindowTitle(TranslateControlText(QStringLiteral("File protected by password"), this));
    // Only the caption changes: the button still rejects, so a caller of RunPasswordPrompt gets ok
    // == false for Ignore and Cancel alike.
    if (allowIgnore)
        Button2->setText(TranslateControlText(QStringLiteral("Ignore"), this));
    // The name goes in after translation, so the lookup sees a fixed text, and a translation has
    // to keep %s to show the name. With a display name of a.pdf the untranslated label ends in
    // "open :" and a.pdf follows on the next line.
    PasswordEditLabel->setText(TranslateControlText(QStringLiteral("Please enter password to open %s"), this)
                                   .replace(QLatin1String("%s"), ":\n" + ExtractDisplayFileName(fileName)));
    AddToPasswordManager->setVisible(true);
    PasswordEdit->clear();
}

void TEnterPasswordForm::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    if (PasswordEdit->isEnabled())
        PasswordEdit->setFocus();
}

// Turns a right-button release or the Menu key on the edit into ShowEditContextMenu, with false
// for the mouse and true for the key. Returning true keeps the event from the edit itself.
bool TEnterPasswordForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == PasswordEdit) {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
            ShowEditContextMenu(PasswordEdit, false);
            return true;
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Menu) {
            ShowEditContextMenu(PasswordEdit, true);
            return true;
        }
    }
    return TForm::eventFilter(watched, event);
}

TPasswordPromptResult RunPasswordPrompt(QWidget* owner, const QString& fileName, bool allowIgnore)
{
    TPasswordPromptResult r;
    if (IsNonInteractive())
        return r;
    if (TWindowDriver::Unattended()) {
        // A drive file answers with its next text step; the report says
        // whether a password was given, never which.
        const std::optional<TDrivenAnswer> driven = TWindowDriver::TakeAnswer();
        // An mrOk without a text counts as a cancel, as does a missing answer; r.remember stays
        // false in a driven run.
        if (driven && driven->answer == mrOk && !driven->paths.isEmpty()) {
            r.ok = true;
            r.password = driven->paths.front();
        }
        TWindowDriver::ReportMessage(QStringLiteral("password"),
                                     TranslateText(QStringLiteral("File protected by password")), fileName,
                                     r.ok ? mrOk : mrCancel);
        return r;
    }
    TEnterPasswordForm form(owner);
    // Set before exec() because changing the window flags hides a window that is already on
    // screen.
    form.setWindowFlag(Qt::WindowStaysOnTopHint);
    form.Prepare(fileName, allowIgnore);
    if (form.exec() != QDialog::Accepted)
        return r;
    r.ok = true;
    r.password = form.PasswordEdit->text();
    r.remember = form.AddToPasswordManager->isChecked();
    return r;
}

} // namespace tessivo
