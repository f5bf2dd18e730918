#pragma once
// Digital IDs: X.509 certificates with, when opened, their private keys; the
// user's certificate store; PKCS#12 ("PFX") files; self-signed IDs.
//
// The store "My" is the folder "digital-ids/" of the per-user data folder
// (mode 0700). Each ID is two files named after the certificate's SHA-256
// fingerprint: NAME.pfx, the PKCS#12 file with the certificate and its own
// private key (mode 0600), and NAME.pem, the certificate alone, so that the
// store is listed without any password. A private key is never written
// anywhere but inside an encrypted PKCS#12 file.
//
// PKCS#12 files are written with AES-256-CBC under PBKDF2 and a SHA-256 MAC.
// Older files whose bags use RC2 or 3DES are read with OpenSSL's legacy
// provider, which is loaded only for the time of that one read. Passwords
// are given to OpenSSL as UTF-8, as its own tools and other programs read
// them, and every copy this code makes of one is wiped after use.

#include "core/base/CertificateDetails.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <openssl/types.h>

namespace tessivo::pdf {

// A failure of the certificate code; the message says what failed and why,
// with the cryptographic library's own reasons (CryptErrorText).
class ECertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One certificate and, when it was opened from its PKCS#12 file or just
// created, its private key. Shared by the certificate objects that refer to
// it (a duplicate is one more reference); the key is freed, and its memory
// wiped by the library, with the last one.
class TCertContext {
public:
    // Takes a reference of each; key may be null.
    static std::shared_ptr<const TCertContext> Make(X509* certificate, EVP_PKEY* key = nullptr);
    ~TCertContext();
    TCertContext(const TCertContext&) = delete;
    TCertContext& operator=(const TCertContext&) = delete;

    X509* Certificate() const { return certificate_; }
    EVP_PKEY* PrivateKey() const { return key_; }
    // The certificate in DER.
    QByteArray Encoded() const;

private:
    TCertContext(X509* certificate, EVP_PKEY* key);
    X509* certificate_;
    EVP_PKEY* key_;
};
using TCertContextPtr = std::shared_ptr<const TCertContext>;

// The bit names of the X.509 key-usage extension, first bit first.
const QStringList& KeyUsageNames();

class TCertificate {
public:
    // Shares context (null: an empty object) and reads its properties.
    explicit TCertificate(TCertContextPtr context = {});
    // Deletes PFXFileName when DeletePFXFile is set.
    ~TCertificate();
    TCertificate(const TCertificate&) = delete;
    TCertificate& operator=(const TCertificate&) = delete;

    void SetContext(TCertContextPtr context);
    // Opens the file with the password and takes the first certificate that
    // has its private key in the file; true then, and PFXFileName is the
    // file. False when the file holds no certificate with its key. Raises
    // ECertError when the file cannot be read or the password is wrong.
    bool LoadFromPFXFile(const QString& fileName, const QString& password);
    // Fills the text and date fields from Context (clears them without one).
    void ReadProperties();
    // Everything the details dialog shows; HasPrivateKey as below.
    TCertificateDetails Details() const;
    // The key is open, or the certificate is an ID of the store, whose
    // PKCS#12 file always holds its key.
    bool HasPrivateKey() const;
    bool KeyOpen() const { return Context && Context->PrivateKey(); }

    TCertContextPtr Context;
    QString Email;
    QString SubjectName;  // the simple display name: common name, else unit, organisation, e-mail
    QString FriendlyName;
    QString SerialNumber; // the DER content octets, upper-case hexadecimal, most significant first
    QString IssuerName;
    QDateTime NotBefore, NotAfter; // local time
    QString PFXFileName;
    bool DeletePFXFile = false;
    // Set for the IDs that TCertStore::LoadSystemStore lists.
    bool InStore = false;
};

// What a PKCS#12 file holds, opened with its password.
struct TPFXContents {
    TCertContextPtr WithKey;                  // the first certificate whose key the file holds, or null
    std::vector<TCertContextPtr> Certificates; // every certificate, in the file's order
    QString FriendlyName;                      // of WithKey (else of the first certificate)
    bool NeededLegacyProvider = false;
};
// Raises ECertError when the file cannot be read, is no PKCS#12 file or the
// password is wrong.
TPFXContents ReadPFXFile(const QString& fileName, const QString& password);
// The same from the file's bytes (fileName only names it in messages).
TPFXContents ReadPFXData(const QByteArray& data, const QString& password, const QString& fileName = {});

// A certificate in DER or PEM; null (with nothing raised) when the bytes are
// neither.
TCertContextPtr ReadCertificateData(const QByteArray& data);

class TCertStore {
public:
    TCertStore() = default;
    TCertStore(const TCertStore&) = delete;
    TCertStore& operator=(const TCertStore&) = delete;

    int Count() const { return int(items_.size()); }
    void Clear() { items_.clear(); }
    // Clears the list, then adds every ID of the store of that name ("My");
    // a store that does not exist or cannot be read leaves the list empty.
    void LoadSystemStore(const QString& storeName);
    // Adds a certificate for each ID of a store folder, oldest first.
    void AddFromStore(const QString& folder);
    TCertificate* GetCertificate(int index) const;
    bool AddFromPFXFile(const QString& fileName, const QString& password);
    TCertificate* AddCopy(const TCertificate& certificate);
    // Takes ownership; returns the certificate.
    TCertificate* Add(std::unique_ptr<TCertificate> certificate);
    // Frees the item (which deletes a temporary PFX file of it).
    void Remove(int index);
    // Hands the item over to the caller; the list no longer holds it.
    std::unique_ptr<TCertificate> Take(int index);
    // Puts certificate in the item's place, freeing the item.
    void Replace(int index, std::unique_ptr<TCertificate> certificate);
    // The first item with the same serial number and issuer name, else -1.
    int IndexOf(const TCertificate& certificate) const;
    // The first item whose serial number is serial (letter case ignored), else -1.
    int IndexOfSerial(const QString& serial) const;

    // Writes a PKCS#12 file of the certificate (with its private key when
    // asked, which must then be open) protected by password, through a
    // temporary file: a failure leaves an existing file as it was. The file
    // is readable by its owner only. Raises ECertError.
    static void ExportToPFXFile(const TCertificate& certificate, const QString& fileName, const QString& password,
                                bool withPrivateKey);
    // Adds the ID to the store of that name, its PKCS#12 file protected by
    // password. The certificate's key must be open. Raises ECertError when
    // the store already holds the certificate (same serial number and
    // issuer) or cannot be written. Returns the new PKCS#12 file's name.
    static QString AddToSystemStore(const TCertificate& certificate, const QString& storeName,
                                    const QString& password);

    // The folder of a store ("My"), or empty for a store that does not exist.
    static QString SystemStoreFolder(const QString& storeName);
    // Puts the store "My" in another folder for this process (empty: the
    // per-user data folder again), for tests and the developer probe.
    static void SetMyStoreFolder(const QString& folder);

private:
    std::vector<std::unique_ptr<TCertificate>> items_;
};

// Key sizes of CreateSelfSignedCertificate: index 0 is RSA 1024 bits, 1 is
// 2048 bits; 2048, 3072 and 4096 are taken as bit counts.
// Signature algorithms by index: SHA-1, SHA-256, SHA-384, SHA-512 with RSA.
// Key usage by index: 0x90 (digital signature, data encipherment), 0x80
// (digital signature), 0x10 (data encipherment), 0x90.
//
// Makes a fresh key pair and a self-signed certificate for subject (an X.500
// string: "CN=Name, Email=a@b.c, O=Org", values UTF-8, a value in double
// quotes may hold commas), valid from now for one year (created on 29
// February, it ends on 1 March). now (UTC) replaces the clock when valid.
// Null with errorText set on failure. warnings receive what makes the ID
// weak or unusable for signing.
TCertContextPtr CreateSelfSignedCertificate(const QString& subject, int keySize, int signatureAlgorithm,
                                            int keyUsage, QString& errorText, QStringList* warnings = nullptr,
                                            const QDateTime& now = {});

// The subject's attributes in order, each a key as the X.500 string names it
// ("CN", "E", "O", "OU", "C", ...) and its value as typed: a value is never
// split, so "Doe, Jane" or "A=B" stays one value.
using TNameAttributes = std::vector<std::pair<QString, QString>>;
TCertContextPtr CreateSelfSignedCertificate(const TNameAttributes& subject, int keySize, int signatureAlgorithm,
                                            int keyUsage, QString& errorText, QStringList* warnings = nullptr,
                                            const QDateTime& now = {});

// What makes an ID of these choices weak or unusable for signing, as
// CreateSelfSignedCertificate reports it (nothing for choices it refuses).
QStringList SelfSignedCertificateWarnings(int keySize, int signatureAlgorithm, int keyUsage);

// True when password opens the PKCS#12 file (its MAC, or, without one, its
// contents).
bool VerifyPFXFilePassword(const QString& fileName, const QString& password);

// The reasons the cryptographic library has queued on this thread, joined
// by "; ", without trailing white space, control characters and periods;
// the queue is emptied. Empty when it held nothing.
QString CryptErrorText();

// Digests for the time-stamp imprint; false when the library fails.
bool ProviderMD5(const QByteArray& data, QByteArray& digest);
bool ProviderSHA1(const QByteArray& data, QByteArray& digest);
bool ProviderSHA256(const QByteArray& data, QByteArray& digest);

} // namespace tessivo::pdf
