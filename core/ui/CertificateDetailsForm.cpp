/*
 * Shows the fields of one certificate in a modal dialog with a single OK button.
 * ShowCertificateDetails builds the form on the stack and runs it. The constructor turns the
 * fields into rows of caption and value through one lambda, with CertificateTimeText supplying the
 * two dates. The details are only read while the form is built, so later changes to them do not
 * reach the labels.
 */
#include "core/ui/CertificateDetailsForm.h"

#include "core/base/Messages.h"
#include "core/ui/Translator.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessivo {

// Converts to the system's local zone, so 23:30 UTC reads 01:30 of the next day at UTC+2. An
// invalid date gives an empty text, which leaves the value in its row blank.
QString CertificateTimeText(const QDateTime& utc)
{
    return utc.isValid() ? utc.toLocalTime().toString(QStringLiteral("dd-MM-yyyy HH:mm:ss")) : QString();
}

TCertificateDetailsForm::TCertificateDetailsForm(QWidget* owner, const TCertificateDetails& details)
    : TForm(owner, QStringLiteral("CertificateDetailsForm"), Qt::Dialog)
{
    setWindowTitle(QStringLiteral("Certificate"));
    auto* form = new QFormLayout;
    // Builds one row and returns its value label, which the calls below keep in members. Both
    // labels are children of the dialog, which frees them.
    const auto row = [this, form](const char* captionName, const QString& caption, const char* valueName,
                                  const QString& value) {
        auto* label = new QLabel(caption, this);
        label->setObjectName(QLatin1String(captionName));
        auto* text = new QLabel(value, this);
        text->setObjectName(QLatin1String(valueName));
        // Lets the user mark and copy a value such as the serial number or the fingerprint.
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setWordWrap(true);
        form->addRow(label, text);
        return text;
    };
    SubjectValue = row("SubjectLabel", QStringLiteral("Issued to:"), "SubjectValue", details.Subject);
    IssuerValue = row("IssuerLabel", QStringLiteral("Issued by:"), "IssuerValue", details.Issuer);
    SerialValue = row("SerialLabel", QStringLiteral("Serial number:"), "SerialValue", details.SerialNumber);
    ValidFromValue = row("ValidFromLabel", QStringLiteral("Valid from:"), "ValidFromValue",
                         CertificateTimeText(details.NotBefore));
    ValidToValue = row("ValidToLabel", QStringLiteral("Valid to:"), "ValidToValue", CertificateTimeText(details.NotAfter));
    // With KeyAlgorithm "RSA" and KeyBits 2048 this reads "RSA (2048 bits)".
    PublicKeyValue = row("PublicKeyLabel", QStringLiteral("Public key:"), "PublicKeyValue",
                         QStringLiteral("%1 (%2 bits)").arg(details.KeyAlgorithm).arg(details.KeyBits));
    SignatureAlgorithmValue = row("SignatureAlgorithmLabel", QStringLiteral("Signature algorithm:"),
                                  "SignatureAlgorithmValue", details.SignatureAlgorithm);
    // An empty list gets a phrase of its own, so the row is not mistaken for a value that failed
    // to load.
    KeyUsageValue = row("KeyUsageLabel", QStringLiteral("Key usage:"), "KeyUsageValue",
                        details.KeyUsage.isEmpty() ? TranslateText(QStringLiteral("not restricted"))
                                                   : details.KeyUsage.join(QStringLiteral(", ")));
    FingerprintValue = row("FingerprintLabel", QStringLiteral("SHA-256 fingerprint:"), "FingerprintValue",
                           details.SHA256Fingerprint);
    PrivateKeyValue = row("PrivateKeyLabel", QStringLiteral("Private key:"), "PrivateKeyValue",
                          TranslateText(details.HasPrivateKey
                                            ? QStringLiteral("You have a private key that corresponds to this certificate.")
                                            : QStringLiteral("No private key corresponds to this certificate here.")));
    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    auto* layout = new QVBoxLayout(this);
    // The row layout was created without a parent; adding it here makes the dialog's layout its
    // owner.
    layout->addLayout(form);
    layout->addLayout(buttons);
    SetFormPosition(this, poOwnerFormCenter);
    setMinimumWidth(480);
    LoadForm();
}

void ShowCertificateDetails(QWidget* owner, const TCertificateDetails& details)
{
    // exec blocks until the dialog is closed, so a non-interactive run has to return before it.
    if (IsNonInteractive())
        return;
    TCertificateDetailsForm form(owner, details);
    form.exec();
}

} // namespace tessivo
