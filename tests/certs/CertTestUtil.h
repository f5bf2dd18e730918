#pragma once
// Certificates the tests make themselves with OpenSSL: keys of other kinds
// than the IDs the program creates, and certificates whose names and
// serial numbers a case needs.

#include "pdf/reader/certs/Certificates.h"

#include <QByteArray>
#include <QString>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tessivo::test {

// A self-signed (or, with issuerCN, issuer-named) certificate for key with
// the given serial number (hexadecimal), signed with SHA-256.
inline pdf::TCertContextPtr makeCertificate(EVP_PKEY* key, const QString& subjectCN, const QByteArray& serialHex,
                                            const QString& issuerCN = {})
{
    X509* cert = X509_new();
    BIGNUM* bn = nullptr;
    BN_hex2bn(&bn, serialHex.constData());
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    X509_set_version(cert, X509_VERSION_3);
    const auto name = [](const QString& cn) {
        X509_NAME* n = X509_NAME_new();
        const QByteArray u = cn.toUtf8();
        X509_NAME_add_entry_by_NID(n, NID_commonName, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(u.constData()), int(u.size()), -1, 0);
        return n;
    };
    X509_NAME* subject = name(subjectCN);
    X509_NAME* issuer = name(issuerCN.isEmpty() ? subjectCN : issuerCN);
    X509_set_subject_name(cert, subject);
    X509_set_issuer_name(cert, issuer);
    X509_NAME_free(subject);
    X509_NAME_free(issuer);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    pdf::TCertContextPtr context = pdf::TCertContext::Make(cert, key);
    X509_free(cert);
    return context;
}

// An EC key on a named curve ("P-256", "P-384", "P-521").
inline EVP_PKEY* makeECKey(const char* curve) { return EVP_EC_gen(curve); }
inline EVP_PKEY* makeRSAKey(unsigned bits) { return EVP_RSA_gen(bits); }

} // namespace tessivo::test
