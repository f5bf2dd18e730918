#pragma once
// What the certificate-details dialog shows of one certificate. The
// certificate code fills it; the dialog only displays it, so the window
// layer needs no cryptographic library.

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace tessivo {

struct TCertificateDetails {
    QString Subject;            // the whole distinguished name, one line
    QString Issuer;
    QString SerialNumber;       // upper-case hexadecimal
    QDateTime NotBefore;        // UTC
    QDateTime NotAfter;         // UTC
    QString KeyAlgorithm;       // "RSA", "EC (prime256v1)", ...
    int KeyBits = 0;
    QString SignatureAlgorithm; // "sha256WithRSAEncryption", ...
    QStringList KeyUsage;       // "digitalSignature", ... (empty: no key-usage extension)
    QString SHA256Fingerprint;  // pairs of upper-case hexadecimal digits joined by ':'
    bool HasPrivateKey = false;
};

} // namespace tessivo
