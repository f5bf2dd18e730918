#pragma once
// The certificate-details window: subject, issuer, serial number, validity
// (in local time), public key and size, signature algorithm, key usage,
// SHA-256 fingerprint, and whether the user holds the private key. What the
// digital-ID windows open to show an ID.

#include "core/base/CertificateDetails.h"
#include "core/ui/FormBase.h"

class QLabel;
class QPushButton;

namespace tessivo {

class TCertificateDetailsForm : public TForm {
public:
    TCertificateDetailsForm(QWidget* owner, const TCertificateDetails& details);

    QLabel* SubjectValue;
    QLabel* IssuerValue;
    QLabel* SerialValue;
    QLabel* ValidFromValue;
    QLabel* ValidToValue;
    QLabel* PublicKeyValue;
    QLabel* SignatureAlgorithmValue;
    QLabel* KeyUsageValue;
    QLabel* FingerprintValue;
    QLabel* PrivateKeyValue;
    QPushButton* OKBtn;
};

// A validity time as the window shows it: local time, "dd-mm-yyyy hh:nn:ss".
QString CertificateTimeText(const QDateTime& utc);

// Shows the window modally, owned by owner. With nobody to answer
// (TESSIVO_NONINTERACTIVE=1) it is not shown.
void ShowCertificateDetails(QWidget* owner, const TCertificateDetails& details);

} // namespace tessivo
