#pragma once
// The dialog that makes a new self-signed digital ID: an RSA key pair and a
// certificate for the name, e-mail, organisation, unit and country typed,
// stored in a password-protected PKCS#12 file or in the user's store of
// digital IDs (also a PKCS#12 file, so it needs the password too). It ends
// with OK and the new certificate in CreatedCertificate; a failed attempt
// leaves it open. The window driver knows it as "CreateDigitalID".

#include "core/ui/Dialogs.h"
#include "core/ui/FormBase.h"
#include "pdf/reader/certs/Certificates.h"

#include <QJsonObject>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tessivo::signing {

class TCreateDigitalIDForm : public TForm {
public:
    // Without an owner the active window owns the dialog.
    explicit TCreateDigitalIDForm(QWidget* owner);
    ~TCreateDigitalIDForm() override;

    // Set by the caller before the dialog is shown: SHA-256 with RSA, else SHA-1.
    bool SHA2Capable = true;
    // The ID made by CreateItBtnClick; owned by the dialog.
    std::unique_ptr<pdf::TCertificate> CreatedCertificate;

    QLineEdit* ID_Name;
    QLineEdit* ID_Email;
    QLineEdit* ID_ON;
    QLineEdit* ID_OU;
    QComboBox* ID_LocationCB;
    QComboBox* KeyAlgorithmCB;
    QComboBox* UsageCB;
    QLabel* WarningLabel;
    QRadioButton* StoreInPKCSFile;
    QRadioButton* StoreInWindowsStore;
    QLabel* PasswordLabel;
    QLineEdit* PKCSFilePassword;
    QPushButton* CreateItBtn;
    QPushButton* CancelBtn;
    TFileDialogSetup SaveDialog1;

    // The subject as the fields give it: CN, Email, then O, OU and C when given.
    pdf::TNameAttributes Subject() const;

    void FieldsChange();
    void StoreInPKCSFileClick();
    void CreateItBtnClick();
    void FormHelp();

    QJsonObject DriverDetails() const;

    // The usage item that allows no signature, and why it cannot be chosen.
    static constexpr int EnciphermentOnlyUsage = 2;
    static QString EnciphermentOnlyReason();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void done(int r) override;

private:
    void FormCreate();
    void usageChanged(int index);
    void showWarnings();
    // Writes the ID to the file chosen in SaveDialog1; false when nothing
    // was written (cancelled, refused, or failed with its message shown).
    bool saveToFile(pdf::TCertificate& certificate);
    void tell(const QString& text);

    int usage_ = 0;
    bool closedReported_ = false;
};

} // namespace tessivo::signing
