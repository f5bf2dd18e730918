#pragma once
// Owning handles of the cryptographic library's objects, and a byte buffer
// for secrets that wipes itself. Private to the certificate code.

#include "pdf/reader/certs/Certificates.h"

#include <QByteArray>
#include <QString>
#include <memory>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tessivo::pdf::certs_detail {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Handle = std::unique_ptr<T, Deleter<T, Free>>;

inline void freeBio(BIO* b) { BIO_free_all(b); }
inline void freeX509Stack(STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); }

using BioPtr = Handle<BIO, freeBio>;
using X509Ptr = Handle<X509, X509_free>;
using X509NamePtr = Handle<X509_NAME, X509_NAME_free>;
using PKeyPtr = Handle<EVP_PKEY, EVP_PKEY_free>;
using PKCS12Ptr = Handle<PKCS12, PKCS12_free>;
using CMSPtr = Handle<CMS_ContentInfo, CMS_ContentInfo_free>;
using X509StackPtr = Handle<STACK_OF(X509), freeX509Stack>;
using BitStringPtr = Handle<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;

// A password as the UTF-8 bytes the library reads, wiped when it goes.
class TSecretBytes {
public:
    explicit TSecretBytes(const QString& text)
        : bytes_(text.toUtf8())
    {
    }
    ~TSecretBytes() { OPENSSL_cleanse(bytes_.data(), size_t(bytes_.size())); }
    TSecretBytes(const TSecretBytes&) = delete;
    TSecretBytes& operator=(const TSecretBytes&) = delete;
    const char* data() const { return bytes_.constData(); }
    int size() const { return int(bytes_.size()); }
    bool empty() const { return bytes_.isEmpty(); }

private:
    QByteArray bytes_;
};

// A memory BIO's contents.
QByteArray BioBytes(BIO* bio);

// An object in DER through its i2d function; empty when encoding fails.
template <class T, class Encode>
QByteArray DerOf(const T* object, Encode i2d)
{
    unsigned char* der = nullptr;
    const int n = i2d(object, &der);
    if (n <= 0)
        return {};
    QByteArray bytes(reinterpret_cast<const char*>(der), n);
    OPENSSL_free(der);
    return bytes;
}

// What failed, followed by the reasons the library queued (CryptErrorText).
ECertError ErrorWithReasons(const QString& what);

} // namespace tessivo::pdf::certs_detail
