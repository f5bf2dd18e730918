// Certificates, the store folder, PKCS#12 files and self-signed IDs over
// OpenSSL 3.

#include "pdf/reader/certs/Certificates.h"
#include "pdf/reader/certs/OpenSslHandles.h"

#include "core/config/ProgramPaths.h"
#include "core/files/SafeOutput.h"
#include "pdf/reader/crypto/CryptoErrors.h"
#include "pdf/reader/crypto/Md5.h"
#include "pdf/reader/crypto/Sha2.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo::pdf {

using namespace certs_detail;

namespace certs_detail {

// Appends the reasons waiting in the library's error queue to what, as "what: reason; reason", or
// leaves what alone when the queue is empty. CryptErrorText drains the queue while reading it, so
// callers run ERR_clear_error before the work they report on; otherwise stale reasons of an
// earlier call would show up here.
ECertError ErrorWithReasons(const QString& what)
{
    const QString why = CryptErrorText();
    return ECertError((why.isEmpty() ? what : what + ": " + why).toStdString());
}

// BIO_get_mem_data hands out a pointer into the BIO's own buffer. The QByteArray constructor
// copies those bytes, so the result stays valid after the caller's BioPtr frees the BIO.
QByteArray BioBytes(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? QByteArray(data, qsizetype(size)) : QByteArray();
}

} // namespace certs_detail

namespace {

// Brings any ASN.1 string type to UTF-8, so callers need not care how the certificate stored the
// text. The converter allocates the buffer, which is released with OPENSSL_free once QString has
// its copy. A failed conversion gives an empty string, which callers treat like a missing value.
QString utf8Of(const ASN1_STRING* s)
{
    unsigned char* out = nullptr;
    const int n = ASN1_STRING_to_UTF8(&out, s);
    if (n < 0)
        return {};
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(out), n);
    OPENSSL_free(out);
    return text;
}

QString firstEntry(const X509_NAME* name, int nid)
{
    // The search starts after the given position, so -1 includes entry 0. A negative result means
    // the name has no such attribute.
    const int i = X509_NAME_get_index_by_NID(name, nid, -1);
    if (i < 0)
        return {};
    return utf8Of(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
}

// The first RFC 822 name of the subject-alternative-name extension.
QString altNameEmail(X509* cert)
{
    // The decoded extension is a fresh structure that this function owns and must free, unlike the
    // names borrowed from the certificate elsewhere. The loop runs until an address decodes to
    // non-empty text, so an empty e-mail entry does not hide a later usable one.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (!names)
        return {};
    QString email;
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && email.isEmpty(); ++i) {
        const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
        if (g->type == GEN_EMAIL)
            email = utf8Of(g->d.rfc822Name);
    }
    GENERAL_NAMES_free(names);
    return email;
}

// An address in the subject name wins over one in the alternative name; the result is empty when
// neither has one.
QString emailOf(X509* cert)
{
    const QString email = firstEntry(X509_get_subject_name(cert), NID_pkcs9_emailAddress);
    return email.isEmpty() ? altNameEmail(cert) : email;
}

// The simple display name: the common name, else the unit, the
// organisation, the e-mail address, else the first attribute's value.
QString simpleDisplayName(X509* cert, bool issuer)
{
    const X509_NAME* name = issuer ? X509_get_issuer_name(cert) : X509_get_subject_name(cert);
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        const QString v = firstEntry(name, nid);
        if (!v.isEmpty())
            return v;
    }
    // The alternative-name extension read here describes the certificate's subject, so its address
    // must not be offered as a name for the issuer.
    if (!issuer) {
        const QString email = altNameEmail(cert);
        if (!email.isEmpty())
            return email;
    }
    if (X509_NAME_entry_count(name) > 0)
        return utf8Of(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, 0)));
    return {};
}

QString oneLineName(const X509_NAME* name)
{
    // XN_FLAG_RFC2253 would write every non-ASCII byte as a backslash escape. Taking
    // ASN1_STRFLGS_ESC_MSB out keeps such characters as plain UTF-8, which fromUtf8 below relies
    // on.
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return {};
    return QString::fromUtf8(BioBytes(bio.get()));
}

// The serial number's DER content octets (with the leading zero that keeps
// a number positive), as upper-case hexadecimal.
QString serialText(X509* cert)
{
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    unsigned char* der = nullptr;
    const int n = i2d_ASN1_INTEGER(serial, &der);
    // A DER integer needs a tag, a length and at least one content octet, so two bytes or fewer,
    // or a negative error result, hold no serial number. OPENSSL_free accepts the null pointer
    // that a failed encoding leaves behind.
    if (n <= 2) {
        OPENSSL_free(der);
        return {};
    }
    // Tag, then a short or long length.
    int at = 2;
    // With the top bit set, the low seven bits of the second octet count the length octets that
    // follow. For 02 02 00 90 the bit is clear, the content starts at 2 and the text is "0090"; a
    // length octet of 82 would move the start to 4. The clamps below keep the slice inside the n
    // encoded bytes.
    if (der[1] & 0x80)
        at += der[1] & 0x7F;
    const QByteArray content(reinterpret_cast<const char*>(der) + std::min(at, n), std::max(0, n - at));
    OPENSSL_free(der);
    return QString::fromLatin1(content.toHex().toUpper());
}

QDateTime utcOf(const ASN1_TIME* t)
{
    // The null test matters because ASN1_TIME_to_tm takes a null time to mean the current time,
    // which would pass off today as a validity date. An unreadable time gives an invalid
    // QDateTime. struct tm counts years from 1900 and months from 0, hence the two corrections
    // below.
    struct tm tm {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return {};
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec),
                     Qt::UTC);
}

uint32_t keyUsageBits(X509* cert, bool& present)
{
    // Without the extension X509_get_key_usage returns a value with all bits set. The flag is
    // therefore tested first, and a certificate without the extension reports 0 and present =
    // false instead of looking as if it named every usage.
    present = (X509_get_extension_flags(cert) & EXFLAG_KUSAGE) != 0;
    return present ? X509_get_key_usage(cert) : 0;
}

QStringList keyUsageList(X509* cert)
{
    bool present = false;
    const uint32_t ku = keyUsageBits(cert, present);
    // Entry i here belongs to entry i of KeyUsageNames(), and the loop below walks both by the
    // same index. A change to the order or number of either list must be made in both, and in the
    // loop's bound of 9.
    static const uint32_t bits[] = {KU_DIGITAL_SIGNATURE, KU_NON_REPUDIATION, KU_KEY_ENCIPHERMENT,
                                    KU_DATA_ENCIPHERMENT, KU_KEY_AGREEMENT,   KU_KEY_CERT_SIGN,
                                    KU_CRL_SIGN,          KU_ENCIPHER_ONLY,   KU_DECIPHER_ONLY};
    QStringList names;
    for (int i = 0; i < 9; ++i)
        if (ku & bits[i])
            names << KeyUsageNames()[i];
    return names;
}

// The SHA-256 digest of the certificate's DER form in lower-case hexadecimal, or empty on failure.
// AddToSystemStore uses it as the base name of the stored files, so a change of digest or letter
// case would stop its existence check from finding files already stored.
QString fingerprintHex(X509* cert)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (X509_digest(cert, EVP_sha256(), md, &n) != 1)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), int(n)).toHex());
}

QString keyAlgorithmName(EVP_PKEY* key)
{
    if (!key)
        return {};
    // The base identifier tells the key family. For elliptic curves the curve's name is asked for
    // as well, giving for example "EC (prime256v1)", and plain "EC" when the key does not report
    // its group. Other families fall through to the library's short name.
    const int id = EVP_PKEY_get_base_id(key);
    if (id == EVP_PKEY_RSA)
        return QStringLiteral("RSA");
    if (id == EVP_PKEY_EC) {
        char group[80] = {};
        size_t len = 0;
        if (EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &len) == 1)
            return QStringLiteral("EC (%1)").arg(QString::fromUtf8(group, int(len)));
        return QStringLiteral("EC");
    }
    const char* name = OBJ_nid2sn(id);
    return name ? QString::fromLatin1(name) : QStringLiteral("unknown");
}

QByteArray readWholeFile(const QString& fileName)
{
    // Failures are raised as ECertError with the file name in front, so callers can show the text
    // as it is. The size is tested before readAll so that an oversized file is refused without
    // being loaded into memory.
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw ECertError(QStringLiteral("%1: cannot be read: %2").arg(fileName, f.errorString()).toStdString());
    // A PKCS#12 file is small; anything near this size is no digital ID.
    constexpr qint64 MaxIdFileSize = 16 * 1024 * 1024;
    if (f.size() > MaxIdFileSize)
        throw ECertError(QStringLiteral("%1: the file is too large for a digital ID").arg(fileName).toStdString());
    return f.readAll();
}

// Loads OpenSSL's legacy provider (RC2 and other old ciphers) beside the
// default one into the default context, and unloads both again: old PKCS#12
// files are the only thing that needs it, and nothing else should find its
// ciphers.
class TLegacyProviderScope {
public:
    // The default provider is loaded by name because OpenSSL stops supplying it on its own once
    // another provider has been loaded explicitly. With the legacy one alone, the common
    // algorithms a PKCS#12 file also needs would be missing.
    TLegacyProviderScope()
        : default_(OSSL_PROVIDER_load(nullptr, "default")), legacy_(OSSL_PROVIDER_load(nullptr, "legacy"))
    {
    }
    // Each handle is unloaded only if its own load succeeded, since either may be null. The scope
    // must outlive the parse that needs the old ciphers, so ReadPFXData makes its second attempt
    // inside the object's block.
    ~TLegacyProviderScope()
    {
        if (legacy_)
            OSSL_PROVIDER_unload(legacy_);
        if (default_)
            OSSL_PROVIDER_unload(default_);
    }
    bool Loaded() const { return legacy_ != nullptr; }

private:
    OSSL_PROVIDER* default_;
    OSSL_PROVIDER* legacy_;
};

// Which form of the password the MAC accepts: the UTF-8 bytes, or, for an
// empty password, also no password at all (the library tells them apart).
enum class TMacAnswer { NoMac, Bytes, Null, Wrong };

// NoMac says nothing about the password, so callers must learn from an actual read whether it
// fits. PKCS#12 encodes an empty password as a two-byte terminator and a missing one as nothing at
// all, which gives different keys; the second check, made just for an empty password, covers files
// written the other way.
TMacAnswer checkMac(PKCS12* p12, const TSecretBytes& pass)
{
    if (!PKCS12_mac_present(p12))
        return TMacAnswer::NoMac;
    if (PKCS12_verify_mac(p12, pass.data(), pass.size()) == 1)
        return TMacAnswer::Bytes;
    if (pass.empty() && PKCS12_verify_mac(p12, nullptr, 0) == 1)
        return TMacAnswer::Null;
    return TMacAnswer::Wrong;
}

// Key derivations a file may ask for: far above what any tool writes (a few
// thousand to some hundred thousand rounds), low enough that a damaged or
// hostile file cannot keep the program busy for minutes.
constexpr long MaxIterations = 1'000'000;

// Digs the round count out of an encryption algorithm's parameters without deriving any key. The
// result is 0 when the parameters are no sequence or no count can be decoded from them.
long iterationsOf(const X509_ALGOR* algorithm)
{
    const ASN1_OBJECT* oid = nullptr;
    int type = 0;
    const void* value = nullptr;
    // The three pointers lead into the algorithm structure and are not freed here. The structures
    // unpacked further down are separate copies and are.
    X509_ALGOR_get0(&oid, &type, &value, algorithm);
    if (type != V_ASN1_SEQUENCE || !value)
        return 0;
    const auto* params = static_cast<const ASN1_STRING*>(value);
    long iter = 0;
    if (OBJ_obj2nid(oid) == NID_pbes2) {
        // PBES2 wraps a key-derivation algorithm with parameters of its own, so the count sits two
        // levels deep: first the PBES2 parameters, then the PBKDF2 parameters inside them. Each
        // level is tested before it is opened because the data comes straight from the file.
        auto* pbe2 = static_cast<PBE2PARAM*>(ASN1_item_unpack(params, ASN1_ITEM_rptr(PBE2PARAM)));
        if (pbe2 && pbe2->keyfunc && OBJ_obj2nid(pbe2->keyfunc->algorithm) == NID_id_pbkdf2 &&
            pbe2->keyfunc->parameter && pbe2->keyfunc->parameter->type == V_ASN1_SEQUENCE) {
            auto* kdf = static_cast<PBKDF2PARAM*>(
                ASN1_item_unpack(pbe2->keyfunc->parameter->value.sequence, ASN1_ITEM_rptr(PBKDF2PARAM)));
            if (kdf)
                iter = ASN1_INTEGER_get(kdf->iter);
            PBKDF2PARAM_free(kdf);
        }
        PBE2PARAM_free(pbe2);
    } else {
        // The older password schemes keep salt and count directly in their parameters, so a single
        // unpacking reaches the number: parameters with a salt and 2048 give 2048.
        auto* pbe = static_cast<PBEPARAM*>(ASN1_item_unpack(params, ASN1_ITEM_rptr(PBEPARAM)));
        if (pbe)
            iter = ASN1_INTEGER_get(pbe->iter);
        PBEPARAM_free(pbe);
    }
    return iter;
}

// False when the MAC or a key derivation the file's outer layer names asks
// for more rounds than MaxIterations (or a negative count).
bool iterationsBounded(const PKCS12* p12)
{
    if (PKCS12_mac_present(p12)) {
        const ASN1_INTEGER* iter = nullptr;
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &iter, p12);
        // A count left out of the file stands for the format's default of 1. ASN1_INTEGER_get
        // returns -1 for a number too large for a long, so the test for a negative value also
        // catches absurdly large counts.
        const long n = iter ? ASN1_INTEGER_get(iter) : 1;
        if (n < 0 || n > MaxIterations)
            return false;
    }
    // Works without the password: the algorithm identifiers lie outside the encrypted content. An
    // encrypted safe names one algorithm for its whole content, while in a plain safe each
    // shrouded key bag carries its own, so the bags are looked at one by one.
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    bool bounded = true;
    for (int i = 0; safes && bounded && i < sk_PKCS7_num(safes); ++i) {
        PKCS7* p7 = sk_PKCS7_value(safes, i);
        const int nid = OBJ_obj2nid(p7->type);
        if (nid == NID_pkcs7_encrypted && p7->d.encrypted && p7->d.encrypted->enc_data) {
            const long n = iterationsOf(p7->d.encrypted->enc_data->algorithm);
            bounded = n >= 0 && n <= MaxIterations;
        } else if (nid == NID_pkcs7_data) {
            STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7data(p7);
            for (int j = 0; bags && bounded && j < sk_PKCS12_SAFEBAG_num(bags); ++j) {
                const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, j);
                if (PKCS12_SAFEBAG_get_nid(bag) != NID_pkcs8ShroudedKeyBag)
                    continue;
                const X509_ALGOR* algorithm = nullptr;
                X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
                const long n = algorithm ? iterationsOf(algorithm) : 0;
                bounded = n >= 0 && n <= MaxIterations;
            }
            // The loops end through the bounded flag rather than by a return, so that this list
            // and the outer one are released even when a count is refused.
            sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
        }
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    return bounded;
}

PKCS12Ptr decodePKCS12(const QByteArray& data)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    // d2i_PKCS12 moves the pointer it is given past the bytes it reads, so it gets a local copy.
    // The handle is null when the data does not decode.
    return PKCS12Ptr(d2i_PKCS12(nullptr, &p, long(data.size())));
}

// Builds the file image in memory: the certificate, and the key when withPrivateKey is set. All
// failures are raised before any output exists, so ExportToPFXFile and AddToSystemStore start
// writing only with complete data.
QByteArray encodePKCS12(const TCertificate& certificate, const QString& password, bool withPrivateKey)
{
    if (!certificate.Context)
        throw ECertError("there is no certificate to export");
    EVP_PKEY* key = nullptr;
    if (withPrivateKey) {
        key = certificate.Context->PrivateKey();
        if (!key)
            throw ECertError("the private key of the digital ID is not open: the password of its PFX file is needed");
    }
    const TSecretBytes pass(password);
    // The name stored with the entry falls back from the friendly name to the subject name. When
    // both are empty, a null pointer is passed below and no name is stored.
    const QByteArray name = certificate.FriendlyName.isEmpty() ? certificate.SubjectName.toUtf8()
                                                                : certificate.FriendlyName.toUtf8();
    ERR_clear_error();
    // AES-256-CBC under PBKDF2 for both bags; the MAC is added below with
    // SHA-256 in place of the library's SHA-1 default.
    PKCS12Ptr p12(PKCS12_create(pass.data(), name.isEmpty() ? nullptr : name.constData(), key,
                                certificate.Context->Certificate(), nullptr, NID_aes_256_cbc, NID_aes_256_cbc,
                                PKCS12_DEFAULT_ITER, -1, 0));
    if (!p12)
        throw ErrorWithReasons(QStringLiteral("the PKCS#12 data cannot be made"));
    // The MAC iteration count of -1 given to PKCS12_create made it leave the MAC out, so without
    // this call the file would have none. The null salt lets the library generate one. The
    // password must be the same as above, since checkMac tests it against this MAC.
    if (PKCS12_set_mac(p12.get(), pass.data(), pass.size(), nullptr, 0, PKCS12_DEFAULT_ITER, EVP_sha256()) != 1)
        throw ErrorWithReasons(QStringLiteral("the PKCS#12 MAC cannot be made"));
    QByteArray bytes = DerOf(p12.get(), i2d_PKCS12);
    if (bytes.isEmpty())
        throw ErrorWithReasons(QStringLiteral("the PKCS#12 data cannot be encoded"));
    return bytes;
}

// Writes a file readable by its owner only, through the safe-output helper.
void writePrivateFile(const QString& fileName, const QByteArray& data)
{
    TSafeOutputOptions options;
    options.attributes = TFileAttributes{0600, ::getuid(), ::getgid(), {}, {}};
    int error = 0;
    if (!WriteFileSafely(fileName, data, options, &error))
        throw ECertError(QStringLiteral("%1: cannot be written: %2").arg(fileName, SystemErrorText(error)).toStdString());
}

// The form with auxiliary data has a PEM header of its own, TRUSTED CERTIFICATE.
// ReadCertificateData reads with the matching AUX function, which takes both forms, so the
// friendly name comes back when AddFromStore loads the file.
QByteArray pemOf(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // The friendly name travels in the auxiliary data of the PEM form.
    const bool aux = X509_alias_get0(cert, nullptr) != nullptr;
    if (!bio || (aux ? PEM_write_bio_X509_AUX(bio.get(), cert) : PEM_write_bio_X509(bio.get(), cert)) != 1)
        throw ErrorWithReasons(QStringLiteral("the certificate cannot be encoded"));
    return BioBytes(bio.get());
}

// Guards g_myStoreFolder, which SetMyStoreFolder writes and SystemStoreFolder reads. An empty
// folder there means that none was set and the one under the user's data folder applies.
QMutex g_storeMutex;
QString g_myStoreFolder;

bool makePrivateFolder(const QString& folder)
{
    // Trailing slashes are cut off first because QFileInfo takes the path of "/a/ids/" to be
    // "/a/ids", the folder itself. mkpath would then create the store folder with ordinary
    // permissions instead of leaving it to mkdir below. Cut to "/a/ids", the parent is "/a".
    QString parent = folder;
    while (parent.endsWith('/'))
        parent.chop(1);
    parent = QFileInfo(parent).path();
    if (!QDir().mkpath(parent))
        return false;
    const QByteArray path = QFile::encodeName(folder);
    // Creating the folder with mode 0700 keeps it closed to others from its first moment, which a
    // later chmod could not do. An existing entry is accepted here, and stat below tells whether
    // it really is a directory.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // The folder holds private keys (encrypted): nobody else may even list it.
    if ((st.st_mode & 07777) != 0700 && st.st_uid == ::getuid())
        ::chmod(path.constData(), 0700);
    return true;
}

} // namespace

// ---- TCertContext -------------------------------------------------------------------

TCertContext::TCertContext(X509* certificate, EVP_PKEY* key)
    : certificate_(certificate), key_(key)
{
}

// Gives back the references that Make took; other holders of the same certificate or key are not
// affected.
TCertContext::~TCertContext()
{
    X509_free(certificate_);
    // The library wipes the private parts of a key as it frees them.
    EVP_PKEY_free(key_);
}

// Takes references of its own to both objects, so callers keep theirs and still free them. That is
// why ReadPFXData can pass pointers its handles own. The key may be null; a null certificate gives
// an empty pointer, and a failed key reference gives the certificate's back first.
std::shared_ptr<const TCertContext> TCertContext::Make(X509* certificate, EVP_PKEY* key)
{
    if (!certificate || X509_up_ref(certificate) != 1)
        return {};
    if (key && EVP_PKEY_up_ref(key) != 1) {
        X509_free(certificate);
        return {};
    }
    return std::shared_ptr<const TCertContext>(new TCertContext(certificate, key));
}

QByteArray TCertContext::Encoded() const
{
    return DerOf(certificate_, i2d_X509);
}

// One list built on first use and shared by all callers. The order is that of the bits in the
// X.509 key-usage extension, digitalSignature being bit 0 and decipherOnly bit 8, and keyUsageList
// depends on it.
const QStringList& KeyUsageNames()
{
    static const QStringList names{"digitalSignature", "nonRepudiation", "keyEncipherment",
                                   "dataEncipherment", "keyAgreement",   "keyCertSign",
                                   "cRLSign",          "encipherOnly",   "decipherOnly"};
    return names;
}

// ---- TCertificate -------------------------------------------------------------------

TCertificate::TCertificate(TCertContextPtr context)
    : Context(std::move(context))
{
    ReadProperties();
}

// Destroying the object deletes its PFX file when DeletePFXFile is set, so the flag decides the
// fate of a file on disk. That also happens when a TCertStore drops the entry through Remove,
// Replace or a reload.
TCertificate::~TCertificate()
{
    if (DeletePFXFile && !PFXFileName.isEmpty())
        QFile::remove(PFXFileName);
}

// The context is replaced together with the texts derived from it. Assigning Context directly
// would leave names, dates and serial number describing the previous certificate.
void TCertificate::SetContext(TCertContextPtr context)
{
    Context = std::move(context);
    ReadProperties();
}

void TCertificate::ReadProperties()
{
    // The fields are cleared before the test for a context, so an object without one shows no
    // leftovers. PFXFileName and InStore are not derived from the certificate and stay as they
    // are.
    Email.clear();
    SubjectName.clear();
    FriendlyName.clear();
    SerialNumber.clear();
    IssuerName.clear();
    NotBefore = NotAfter = QDateTime();
    if (!Context)
        return;
    X509* cert = Context->Certificate();
    IssuerName = simpleDisplayName(cert, true);
    SubjectName = simpleDisplayName(cert, false);
    Email = emailOf(cert);
    // These two fields hold local time, while Details() reports the same moments in UTC. Comparing
    // the date or hour parts of the two directly would be off by the zone's offset.
    NotBefore = utcOf(X509_get0_notBefore(cert)).toLocalTime();
    NotAfter = utcOf(X509_get0_notAfter(cert)).toLocalTime();
    SerialNumber = serialText(cert);
    int len = 0;
    if (const unsigned char* alias = X509_alias_get0(cert, &len))
        FriendlyName = QString::fromUtf8(reinterpret_cast<const char*>(alias), len);
}

// False means that the file was read but holds no key matching a certificate; an unreadable file
// or a wrong password raises ECertError from ReadPFXFile. In both cases the object keeps its
// former state, because it is changed only after the test.
bool TCertificate::LoadFromPFXFile(const QString& fileName, const QString& password)
{
    const TPFXContents contents = ReadPFXFile(fileName, password);
    if (!contents.WithKey)
        return false;
    SetContext(contents.WithKey);
    PFXFileName = fileName;
    return true;
}

// True also for a stored ID whose key is still locked in its PFX file. Code about to use the key
// must test KeyOpen() instead, as AddToSystemStore does.
bool TCertificate::HasPrivateKey() const
{
    return KeyOpen() || (InStore && !PFXFileName.isEmpty());
}

TCertificateDetails TCertificate::Details() const
{
    TCertificateDetails d;
    if (!Context)
        return d;
    X509* cert = Context->Certificate();
    d.Subject = oneLineName(X509_get_subject_name(cert));
    d.Issuer = oneLineName(X509_get_issuer_name(cert));
    d.SerialNumber = SerialNumber;
    d.NotBefore = utcOf(X509_get0_notBefore(cert));
    d.NotAfter = utcOf(X509_get0_notAfter(cert));
    // The key is borrowed from the certificate and is null when the library cannot decode it. The
    // algorithm name is then empty and the size 0, while the other details are still filled in.
    EVP_PKEY* pub = X509_get0_pubkey(cert);
    d.KeyAlgorithm = keyAlgorithmName(pub);
    d.KeyBits = pub ? EVP_PKEY_get_bits(pub) : 0;
    d.SignatureAlgorithm = QString::fromLatin1(OBJ_nid2ln(X509_get_signature_nid(cert)));
    d.KeyUsage = keyUsageList(cert);
    const QString fp = fingerprintHex(cert).toUpper();
    QStringList pairs;
    // Splits the fingerprint into bytes for display: "AB12CD" becomes "AB:12:CD". The bound i + 1
    // keeps mid to complete pairs and leaves the list empty when the digest failed.
    for (int i = 0; i + 1 < fp.size(); i += 2)
        pairs << fp.mid(i, 2);
    d.SHA256Fingerprint = pairs.join(':');
    d.HasPrivateKey = HasPrivateKey();
    return d;
}

// ---- PKCS#12 files -------------------------------------------------------------------

TPFXContents ReadPFXData(const QByteArray& data, const QString& password, const QString& fileName)
{
    const QString name = fileName.isEmpty() ? QStringLiteral("PKCS#12 data") : fileName;
    ERR_clear_error();
    PKCS12Ptr p12 = decodePKCS12(data);
    if (!p12)
        throw ErrorWithReasons(name + QStringLiteral(": not a PKCS#12 file"));
    // This must come before checkMac, since verifying the MAC already runs a key derivation with
    // the count the file asks for.
    if (!iterationsBounded(p12.get()))
        throw ECertError((name + QStringLiteral(": the file asks for more than %1 rounds of key derivation")
                                     .arg(MaxIterations))
                             .toStdString());
    const TSecretBytes pass(password);
    const TMacAnswer mac = checkMac(p12.get(), pass);
    if (mac == TMacAnswer::Wrong)
        throw ErrorWithReasons(name + QStringLiteral(": the password is not correct"));
    // The parser has to get the password in the form the MAC accepted, because the bags are
    // normally encrypted under the same one. A file without a MAC is tried with the bytes as
    // given.
    const char* usePass = mac == TMacAnswer::Null ? nullptr : pass.data();

    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* others = nullptr;
    TPFXContents contents;
    ERR_clear_error();
    bool parsed = PKCS12_parse(p12.get(), usePass, &key, &cert, &others) == 1;
    if (!parsed) {
        // Bags under RC2 and the like: only the legacy provider decrypts them.
        TLegacyProviderScope legacy;
        if (legacy.Loaded()) {
            // Drops the reasons of the first attempt, so that an error raised below tells why the
            // second one failed.
            ERR_clear_error();
            parsed = PKCS12_parse(p12.get(), usePass, &key, &cert, &others) == 1;
            contents.NeededLegacyProvider = parsed;
        }
    }
    // Without a MAC nothing has tested the password up to here, so the message mentions it as a
    // possible cause. With a MAC the password is known to fit and the trouble lies elsewhere.
    if (!parsed)
        throw ErrorWithReasons(mac == TMacAnswer::NoMac ? name + QStringLiteral(": cannot be read (wrong password?)")
                                                 : name + QStringLiteral(": cannot be read"));
    // From here on the handles own what the parser returned, and the raw pointers key, cert and
    // others are borrowed views. Any later exception or return releases all three.
    PKeyPtr keyHandle(key);
    X509Ptr certHandle(cert);
    X509StackPtr otherHandle(others);

    // A key whose certificate the file did not mark is matched by its public key.
    if (key && !cert) {
        for (int i = 0; otherHandle && i < sk_X509_num(others); ++i) {
            X509* c = sk_X509_value(others, i);
            if (X509_check_private_key(c, key) == 1) {
                // The stack keeps its own reference to the element, so the handle needs one more;
                // without it the certificate would be freed twice, by the handle and by the stack.
                certHandle.reset(c);
                X509_up_ref(c);
                break;
            }
        }
    }
    ERR_clear_error();
    if (certHandle) {
        // WithKey is set only when key and certificate belong together. A key without a matching
        // certificate leaves it empty, which LoadFromPFXFile reports as false.
        if (keyHandle && X509_check_private_key(certHandle.get(), keyHandle.get()) == 1)
            contents.WithKey = TCertContext::Make(certHandle.get(), keyHandle.get());
        // The key's certificate goes first, sharing its context with WithKey, and the rest follow
        // in the file's order. With a key, no marked certificate and others holding A and B, where
        // B fits the key, the list becomes B, A; the pointer test below keeps B from being added
        // twice.
        contents.Certificates.push_back(contents.WithKey ? contents.WithKey : TCertContext::Make(certHandle.get()));
    }
    for (int i = 0; otherHandle && i < sk_X509_num(others); ++i) {
        X509* c = sk_X509_value(others, i);
        if (c != certHandle.get())
            contents.Certificates.push_back(TCertContext::Make(c));
    }
    if (!contents.Certificates.empty()) {
        int len = 0;
        if (const unsigned char* alias = X509_alias_get0(contents.Certificates.front()->Certificate(), &len))
            contents.FriendlyName = QString::fromUtf8(reinterpret_cast<const char*>(alias), len);
    }
    return contents;
}

TPFXContents ReadPFXFile(const QString& fileName, const QString& password)
{
    return ReadPFXData(readWholeFile(fileName), password, fileName);
}

// Answers without raising: an unreadable file, data that is no PKCS#12 and too many rounds all
// give false, like a wrong password. Where a MAC exists, checking it suffices and the bags stay
// undecrypted; without one, a complete read is the only test.
bool VerifyPFXFilePassword(const QString& fileName, const QString& password)
{
    QByteArray data;
    try {
        data = readWholeFile(fileName);
    } catch (const ECertError&) {
        return false;
    }
    ERR_clear_error();
    PKCS12Ptr p12 = decodePKCS12(data);
    bool ok = false;
    if (p12 && iterationsBounded(p12.get())) {
        const TSecretBytes pass(password);
        const TMacAnswer mac = checkMac(p12.get(), pass);
        if (mac == TMacAnswer::NoMac) {
            try {
                ReadPFXData(data, password, fileName);
                ok = true;
            } catch (const ECertError&) {
            }
        } else {
            ok = mac != TMacAnswer::Wrong;
        }
    }
    ERR_clear_error();
    return ok;
}

TCertContextPtr ReadCertificateData(const QByteArray& data)
{
    ERR_clear_error();
    BioPtr bio(BIO_new_mem_buf(data.constData(), int(data.size())));
    X509Ptr cert;
    // The marker is looked for anywhere in the data because PEM files may carry text before it. If
    // the PEM reading gives nothing, the same bytes are tried as DER from their beginning.
    if (bio && data.contains("-----BEGIN"))
        cert.reset(PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
        cert.reset(d2i_X509(nullptr, &p, long(data.size())));
    }
    ERR_clear_error();
    // Make takes its own reference, so the local handle can release its one on return. Data in
    // neither form gives an empty pointer, which AddFromStore skips.
    return cert ? TCertContext::Make(cert.get()) : TCertContextPtr();
}

// ---- TCertStore ------------------------------------------------------------------------

QString TCertStore::SystemStoreFolder(const QString& storeName)
{
    // "My" in any letter case is the one store known here. For other names the empty result makes
    // LoadSystemStore end with an empty list and AddToSystemStore raise an error.
    if (storeName.compare(QLatin1String("My"), Qt::CaseInsensitive) != 0)
        return {};
    {
        QMutexLocker lock(&g_storeMutex);
        if (!g_myStoreFolder.isEmpty())
            return g_myStoreFolder;
    }
    // Runs after the lock's block has ended, so the mutex is not held during the call. The
    // subfolder name is appended without a separator, so the data folder has to end in one.
    const QString data = GetUserDataFolder();
    return data.isEmpty() ? QString() : data + QStringLiteral("digital-ids/");
}

void TCertStore::SetMyStoreFolder(const QString& folder)
{
    QMutexLocker lock(&g_storeMutex);
    g_myStoreFolder = folder;
    // Callers build paths by appending file names directly to the folder, so it must end in a
    // slash. An empty folder stays empty, which brings back the default.
    if (!g_myStoreFolder.isEmpty() && !g_myStoreFolder.endsWith('/'))
        g_myStoreFolder += '/';
}

void TCertStore::LoadSystemStore(const QString& storeName)
{
    items_.clear();
    const QString folder = SystemStoreFolder(storeName);
    if (!folder.isEmpty())
        AddFromStore(folder);
}

void TCertStore::AddFromStore(const QString& folder)
{
    QDir dir(folder);
    // Oldest first, as the IDs were added; the name orders IDs of one second.
    QFileInfoList files = dir.entryInfoList({QStringLiteral("*.pem")}, QDir::Files, QDir::Name);
    // The list arrives sorted by name, and the stable sort keeps that order among files with equal
    // times. A plain std::sort could shuffle them and change the indexes from one load to the
    // next.
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() < b.lastModified();
    });
    for (const QFileInfo& info : files) {
        QFile f(info.filePath());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // An unreadable file or one without a certificate is skipped, so a single damaged entry
        // does not block the others. The read stops at 1 MiB, whatever the file's size.
        TCertContextPtr context = ReadCertificateData(f.read(1024 * 1024));
        if (!context)
            continue;
        auto cert = std::make_unique<TCertificate>(context);
        // The key file lies beside the certificate under the same base name: "x.pem" goes with
        // "x.pfx". It is not opened here, as that takes the password. Without it the entry is
        // still listed, but HasPrivateKey() is false.
        const QString pfx = info.path() + '/' + info.completeBaseName() + QStringLiteral(".pfx");
        if (QFileInfo(pfx).isFile()) {
            cert->PFXFileName = pfx;
            cert->InStore = true;
        }
        items_.push_back(std::move(cert));
    }
}

// The store keeps ownership. The pointer is good until the entry is removed, replaced or dropped
// by LoadSystemStore, and an index out of range gives null.
TCertificate* TCertStore::GetCertificate(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    return items_[size_t(index)].get();
}

// An unreadable file, a wrong password and a file without a usable key all end in false, with the
// list unchanged. Callers who need the reason should use LoadFromPFXFile or ReadPFXFile, which
// raise it.
bool TCertStore::AddFromPFXFile(const QString& fileName, const QString& password)
{
    auto cert = std::make_unique<TCertificate>();
    try {
        if (!cert->LoadFromPFXFile(fileName, password))
            return false;
    } catch (const ECertError&) {
        return false;
    }
    items_.push_back(std::move(cert));
    return true;
}

TCertificate* TCertStore::AddCopy(const TCertificate& certificate)
{
    // The new object shares the immutable context instead of duplicating the certificate.
    // DeletePFXFile is not carried over, so the duty to delete the file is not passed on to the
    // copy.
    auto copy = std::make_unique<TCertificate>(certificate.Context);
    copy->PFXFileName = certificate.PFXFileName;
    copy->InStore = certificate.InStore;
    if (!certificate.Context) {
        // Known by its PFX file alone: the names travel with it.
        copy->SubjectName = certificate.SubjectName;
        copy->IssuerName = certificate.IssuerName;
        copy->SerialNumber = certificate.SerialNumber;
    }
    return Add(std::move(copy));
}

TCertificate* TCertStore::Add(std::unique_ptr<TCertificate> certificate)
{
    items_.push_back(std::move(certificate));
    // The vector holds owning pointers, so the returned address stays valid when later additions
    // move the vector's storage.
    return items_.back().get();
}

// Later entries move down by one, so indexes kept by a caller are stale afterwards. An index out
// of range is ignored.
void TCertStore::Remove(int index)
{
    if (index >= 0 && index < Count())
        items_.erase(items_.begin() + index);
}

std::unique_ptr<TCertificate> TCertStore::Take(int index)
{
    if (index < 0 || index >= Count())
        return nullptr;
    // Ownership is moved out before the now empty slot is erased, so the certificate survives and
    // its destructor, which may delete a PFX file, does not run here.
    std::unique_ptr<TCertificate> item = std::move(items_[size_t(index)]);
    items_.erase(items_.begin() + index);
    return item;
}

// The former entry is destroyed, along with its PFX file if it was marked for deletion. With an
// index out of range the new certificate is destroyed instead, since ownership was already passed
// in.
void TCertStore::Replace(int index, std::unique_ptr<TCertificate> certificate)
{
    if (index >= 0 && index < Count())
        items_[size_t(index)] = std::move(certificate);
}

// Issuer and serial number together identify a certificate, as a serial number is unique just
// within its issuer. The issuer is compared by the display name that ReadProperties chose, or by
// the one AddCopy took over.
int TCertStore::IndexOf(const TCertificate& certificate) const
{
    for (int i = 0; i < Count(); ++i)
        if (items_[size_t(i)]->SerialNumber == certificate.SerialNumber &&
            items_[size_t(i)]->IssuerName == certificate.IssuerName)
            return i;
    return -1;
}

// The serial must be written as serialText gives it, leading zero octet included: "0090" is found,
// "90" is not. Letter case does not matter. The first match wins when issuers share a number.
int TCertStore::IndexOfSerial(const QString& serial) const
{
    for (int i = 0; i < Count(); ++i)
        if (items_[size_t(i)]->SerialNumber.compare(serial, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void TCertStore::ExportToPFXFile(const TCertificate& certificate, const QString& fileName, const QString& password,
                                 bool withPrivateKey)
{
    writePrivateFile(fileName, encodePKCS12(certificate, password, withPrivateKey));
}

QString TCertStore::AddToSystemStore(const TCertificate& certificate, const QString& storeName,
                                     const QString& password)
{
    const QString folder = SystemStoreFolder(storeName);
    if (folder.isEmpty())
        throw ECertError(QStringLiteral("there is no certificate store named \"%1\"").arg(storeName).toStdString());
    if (!certificate.KeyOpen())
        throw ECertError("the private key of the digital ID is not open: the password of its PFX file is needed");
    if (!makePrivateFolder(folder))
        throw ECertError(QStringLiteral("%1: the store folder cannot be made: %2")
                             .arg(folder, SystemErrorText(errno))
                             .toStdString());
    // The folder is read afresh instead of relying on a list loaded earlier, so IDs added since
    // then count. The file test below also finds a PFX file that has no readable certificate
    // beside it.
    TCertStore present;
    present.AddFromStore(folder);
    const QString base = folder + fingerprintHex(certificate.Context->Certificate());
    if (present.IndexOf(certificate) >= 0 || QFileInfo::exists(base + QStringLiteral(".pfx")))
        throw ECertError("the store already holds this certificate");
    const QString pfx = base + QStringLiteral(".pfx");
    // The key file is written before the certificate file because AddFromStore looks for *.pem, so
    // an ID is listed only once its key is in place. If the second write fails, the PFX file is
    // removed; left there, it would make a new attempt fail as "already holds".
    writePrivateFile(pfx, encodePKCS12(certificate, password, true));
    try {
        writePrivateFile(base + QStringLiteral(".pem"), pemOf(certificate.Context->Certificate()));
    } catch (...) {
        QFile::remove(pfx);
        throw;
    }
    return pfx;
}

// ---- Self-signed IDs -----------------------------------------------------------------

namespace {

int nidOfAttribute(const QString& key)
{
    // Names are compared without regard to case. "SN" is the surname here; the serial-number
    // attribute has to be spelled out as "SERIALNUMBER". Several spellings may lead to one
    // identifier.
    static const struct {
        const char* Name;
        int Nid;
    } table[] = {{"CN", NID_commonName},
                 {"E", NID_pkcs9_emailAddress},
                 {"Email", NID_pkcs9_emailAddress},
                 {"emailAddress", NID_pkcs9_emailAddress},
                 {"O", NID_organizationName},
                 {"OU", NID_organizationalUnitName},
                 {"C", NID_countryName},
                 {"L", NID_localityName},
                 {"S", NID_stateOrProvinceName},
                 {"ST", NID_stateOrProvinceName},
                 {"STREET", NID_streetAddress},
                 {"T", NID_title},
                 {"Title", NID_title},
                 {"G", NID_givenName},
                 {"GN", NID_givenName},
                 {"GivenName", NID_givenName},
                 {"SN", NID_surname},
                 {"I", NID_initials},
                 {"DC", NID_domainComponent},
                 {"SERIALNUMBER", NID_serialNumber},
                 {"PostalCode", NID_postalCode},
                 {"Description", NID_description}};
    for (const auto& e : table)
        if (key.compare(QLatin1String(e.Name), Qt::CaseInsensitive) == 0)
            return e.Nid;
    // "OID.2.5.4.3" or a bare dotted number.
    QString oid = key;
    if (oid.startsWith(QLatin1String("OID."), Qt::CaseInsensitive))
        oid = oid.mid(4);
    if (!oid.isEmpty() && oid[0].isDigit()) {
        const int nid = OBJ_txt2nid(oid.toLatin1().constData());
        if (nid != NID_undef)
            return nid;
    }
    return NID_undef;
}

// "KEY=value" pairs separated by ',' or ';'; a value in double quotes may
// hold separators, and "" inside it stands for one quote.
bool parseSubject(const QString& subject, TNameAttributes& attributes, QString& error)
{
    // Example: CN="A, ""B""";O=X gives CN with the value A, "B" and then O with X. The pairs keep
    // their order and repeated keys are kept too; whether a key is known is decided later by
    // nameOf.
    int i = 0;
    const int n = int(subject.size());
    while (i < n) {
        while (i < n && (subject[i].isSpace() || subject[i] == ',' || subject[i] == ';'))
            ++i;
        if (i >= n)
            break;
        // The key reaches to the next '=', wherever that is. In "CN, O=X" it becomes "CN, O",
        // which nameOf refuses as unknown, so a part without a value is not silently dropped.
        const int eq = int(subject.indexOf('=', i));
        if (eq < 0) {
            error = QStringLiteral("\"%1\" has no value").arg(subject.mid(i).trimmed());
            return false;
        }
        const QString key = subject.mid(i, eq - i).trimmed();
        i = eq + 1;
        while (i < n && subject[i] == ' ')
            ++i;
        QString value;
        if (i < n && subject[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                if (subject[i] == '"') {
                    // The doubled quote must be tested before a quote is taken as the end,
                    // otherwise the value would stop at its first inner quote.
                    if (i + 1 < n && subject[i + 1] == '"') {
                        value += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += subject[i++];
            }
            if (!closed) {
                error = QStringLiteral("the quoted value of %1 is not closed").arg(key);
                return false;
            }
            // After the closing quote only white space may stand before the next separator.
            // Anything else is refused, because it most likely means that an inner quote was not
            // doubled.
            while (i < n && subject[i] != ',' && subject[i] != ';') {
                if (!subject[i].isSpace()) {
                    error = QStringLiteral("text after the quoted value of %1").arg(key);
                    return false;
                }
                ++i;
            }
        } else {
            // An unquoted value runs to the next separator and loses the white space around it.
            // Quotes further inside it are ordinary characters.
            const int start = i;
            while (i < n && subject[i] != ',' && subject[i] != ';')
                ++i;
            value = subject.mid(start, i - start).trimmed();
        }
        attributes.emplace_back(key, value);
    }
    return true;
}

// The name of the attributes in their order, each value one entry as it is.
bool nameOf(const TNameAttributes& attributes, X509_NAME* name, QString& error)
{
    for (const auto& [key, value] : attributes) {
        const int nid = nidOfAttribute(key);
        if (nid == NID_undef) {
            error = QStringLiteral("unknown attribute \"%1\"").arg(key);
            return false;
        }
        const QByteArray utf8 = value.toUtf8();
        // The type MBSTRING_UTF8 lets the library choose a suitable ASN.1 string type and apply
        // the attribute's length limits; a country name, for instance, must have two characters.
        // Position -1 with set 0 appends each value as a component of its own, which keeps the
        // caller's order.
        if (X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(utf8.constData()),
                                       int(utf8.size()), -1, 0) != 1) {
            error = QStringLiteral("the value of %1 cannot be encoded").arg(key);
            const QString why = CryptErrorText();
            if (!why.isEmpty())
                error += " (" + why + ")";
            return false;
        }
    }
    if (attributes.empty()) {
        error = QStringLiteral("the subject is empty");
        return false;
    }
    return true;
}

// One year on; 29 February becomes 1 March.
QDateTime oneYearOn(const QDateTime& from)
{
    const QDate d = from.date();
    QDate end(d.year() + 1, d.month(), d.day());
    // From 2024-02-29 the same day in 2025 does not exist, so QDate is invalid and 2025-03-01 is
    // used.
    if (!end.isValid())
        end = QDate(d.year() + 1, 3, 1);
    return QDateTime(end, from.time(), Qt::UTC);
}

bool setTime(ASN1_TIME* field, const QDateTime& utc)
{
    // UTCTime up to 2049, GeneralizedTime from 2050 on (RFC 5280).
    return ASN1_TIME_set(field, time_t(utc.toSecsSinceEpoch())) != nullptr;
}

} // namespace

// keySize is a code here, 0 meaning 1024 bits, not a number of bits. The warnings do not stop
// anything: CreateSelfSignedCertificate still makes the certificate and passes them on.
QStringList SelfSignedCertificateWarnings(int keySize, int signatureAlgorithm, int keyUsage)
{
    QStringList said;
    if (keySize == 0)
        said << QStringLiteral("A 1024-bit RSA key is weak: many verifiers reject signatures made with it");
    if (signatureAlgorithm == 0)
        said << QStringLiteral("SHA-1 is no longer safe for signatures: many verifiers reject certificates signed with it");
    if (keyUsage == 2)
        said << QStringLiteral("The key usage allows no digital signatures: the ID cannot sign documents");
    return said;
}

TCertContextPtr CreateSelfSignedCertificate(const QString& subject, int keySize, int signatureAlgorithm, int keyUsage,
                                            QString& errorText, QStringList* warnings, const QDateTime& now)
{
    // Turns the text into attributes and leaves the rest to the overload below. A syntax error is
    // reported with the same prefix as a name that cannot be encoded, so callers see one kind of
    // message for a bad subject.
    TNameAttributes attributes;
    QString why;
    if (!parseSubject(subject, attributes, why)) {
        errorText = QStringLiteral("could not encode subject name for self signed cert: ") + why;
        return {};
    }
    return CreateSelfSignedCertificate(attributes, keySize, signatureAlgorithm, keyUsage, errorText, warnings, now);
}

TCertContextPtr CreateSelfSignedCertificate(const TNameAttributes& subject, int keySize, int signatureAlgorithm,
                                            int keyUsage, QString& errorText, QStringList* warnings,
                                            const QDateTime& now)
{
    errorText.clear();
    ERR_clear_error();
    // keySize may be the code 0 or 1, for 1024 or 2048 bits, or one of three sizes given in bits.
    // Any other value leaves bits at 0, which is refused below.
    int bits = 0;
    if (keySize == 0)
        bits = 1024;
    else if (keySize == 1)
        bits = 2048;
    else if (keySize == 2048 || keySize == 3072 || keySize == 4096)
        bits = keySize;
    static const unsigned char usageBytes[] = {0x90, 0x80, 0x10, 0x90};
    const EVP_MD* md = nullptr;
    switch (signatureAlgorithm) {
    case 0: md = EVP_sha1(); break;
    case 1: md = EVP_sha256(); break;
    case 2: md = EVP_sha384(); break;
    case 3: md = EVP_sha512(); break;
    default: break;
    }
    // All three choices are checked before the costly key generation, and keyUsage also before it
    // serves as an index into usageBytes. When several are wrong, the message names the first in
    // the order size, algorithm, usage.
    if (bits == 0 || !md || keyUsage < 0 || keyUsage > 3) {
        errorText = bits == 0 ? QStringLiteral("unsupported key size %1").arg(keySize)
                    : !md     ? QStringLiteral("unsupported signature algorithm %1").arg(signatureAlgorithm)
                              : QStringLiteral("unsupported key usage %1").arg(keyUsage);
        return {};
    }
    const QStringList said = SelfSignedCertificateWarnings(bits < 2048 ? 0 : 1, signatureAlgorithm, keyUsage);

    // 1. The key-usage extension from its one byte.
    BitStringPtr usage(ASN1_BIT_STRING_new());
    bool usageOk = usage != nullptr;
    // ASN.1 numbers the bits of a bit string from the most significant one, so the mask starts at
    // 0x80 and moves right: bit 0 here is entry 0 of KeyUsageNames().
    for (int bit = 0; usageOk && bit < 8; ++bit)
        if (usageBytes[keyUsage] & (0x80 >> bit))
            usageOk = ASN1_BIT_STRING_set_bit(usage.get(), bit, 1) == 1;
    if (!usageOk) {
        errorText = QStringLiteral("CryptEncodeObject failed with : ") + CryptErrorText();
        return {};
    }
    // 2 and 3. A key pair of its own for every ID.
    PKeyPtr key(EVP_RSA_gen(unsigned(bits)));
    if (!key) {
        errorText = QStringLiteral("could not generate keypair: ") + CryptErrorText();
        return {};
    }
    // 4. The subject.
    X509NamePtr name(X509_NAME_new());
    QString why;
    if (!name || !nameOf(subject, name.get(), why)) {
        errorText = QStringLiteral("could not encode subject name for self signed cert: ") + why;
        return {};
    }
    // 5. The certificate.
    const QDateTime start = now.isValid() ? now.toUTC() : QDateTime::currentDateTimeUtc();
    // Certificate times have no fractions of a second, so they are cut off before both ends of the
    // validity are derived from the same start.
    const QDateTime startSecond = QDateTime::fromSecsSinceEpoch(start.toSecsSinceEpoch(), Qt::UTC);
    X509Ptr cert(X509_new());
    // Sixteen random octets make a repeated serial number practically impossible without keeping a
    // counter. The mask below turns a first octet of FF into 7F and one of 00 into 40, so the sign
    // bit is clear and the length stays at sixteen.
    unsigned char serial[16];
    bool ok = cert && RAND_bytes(serial, sizeof serial) == 1;
    if (ok) {
        // Sixteen octets, positive, never with a leading zero octet.
        serial[0] = (serial[0] & 0x7F) | 0x40;
        // X509_get_serialNumber returns the certificate's own field, which BN_to_ASN1_INTEGER
        // fills in place; the big number is just a carrier and is freed at the end of the block.
        Handle<BIGNUM, BN_free> bn(BN_bin2bn(serial, sizeof serial, nullptr));
        ok = bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) != nullptr;
    }
    // The chain stops at the first step that fails, so the reasons reported below belong to that
    // step. Signing has to stay last because the signature covers all fields set before it.
    // Subject and issuer get the same name, and the certificate is signed with the key it
    // contains.
    ok = ok && X509_set_version(cert.get(), X509_VERSION_3) == 1 && X509_set_subject_name(cert.get(), name.get()) == 1 &&
         X509_set_issuer_name(cert.get(), name.get()) == 1 && X509_set_pubkey(cert.get(), key.get()) == 1 &&
         setTime(X509_getm_notBefore(cert.get()), startSecond) &&
         setTime(X509_getm_notAfter(cert.get()), oneYearOn(startSecond)) &&
         X509_add1_ext_i2d(cert.get(), NID_key_usage, usage.get(), 0, X509V3_ADD_DEFAULT) == 1 &&
         X509_sign(cert.get(), key.get(), md) > 0;
    if (!ok) {
        errorText = QStringLiteral("could not create self signed certificate: ") + CryptErrorText();
        return {};
    }
    // Warnings are added to the caller's list, not put in place of it, and only once the
    // certificate exists. After a failure just errorText has changed.
    if (warnings)
        *warnings << said;
    return TCertContext::Make(cert.get(), key.get());
}

// ---- Errors and digests -----------------------------------------------------------------

QString CryptErrorText()
{
    QStringList reasons;
    const char* data = nullptr;
    int flags = 0;
    // Each call takes the oldest entry off the queue until 0 says it is empty, so a second call of
    // this function right away returns an empty string. Code that needs the text twice must keep
    // it.
    while (const unsigned long e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
        QString text;
        if (const char* reason = ERR_reason_error_string(e))
            text = QString::fromUtf8(reason);
        else {
            char buf[256];
            ERR_error_string_n(e, buf, sizeof buf);
            text = QString::fromUtf8(buf);
        }
        // The extra data is readable text only when ERR_TXT_STRING is set, so the flag is tested
        // before the pointer is used as a string. It often names the detail that the general
        // reason leaves out.
        if ((flags & ERR_TXT_STRING) && data && *data)
            text += QStringLiteral(": ") + QString::fromUtf8(data).trimmed();
        // One failure often leaves the same reason at several levels of the library, so repeats
        // are dropped while the order is kept.
        if (!reasons.contains(text))
            reasons << text;
    }
    QString joined = reasons.join(QStringLiteral("; "));
    // Trailing periods, spaces and control characters are removed, because callers embed the text
    // in longer sentences or brackets.
    while (!joined.isEmpty() && (joined.back().isSpace() || joined.back() < QChar(32) || joined.back() == '.'))
        joined.chop(1);
    return joined;
}

bool ProviderMD5(const QByteArray& data, QByteArray& digest)
{
    // Turns the exception of the digest routine into a result value. On failure digest keeps its
    // former content, so the return value must be tested before it is used.
    try {
        digest = crypto::MD5Bytes(data);
        return true;
    } catch (const crypto::ECryptoKeyError&) {
        return false;
    }
}

bool ProviderSHA1(const QByteArray& data, QByteArray& digest)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Calls the library directly, so a failure leaves entries in the error queue. They are cleared
    // here, otherwise the next message made by CryptErrorText would include them.
    if (EVP_Digest(data.constData(), size_t(data.size()), out, &len, EVP_sha1(), nullptr) != 1) {
        ERR_clear_error();
        return false;
    }
    digest = QByteArray(reinterpret_cast<const char*>(out), int(len));
    return true;
}

bool ProviderSHA256(const QByteArray& data, QByteArray& digest)
{
    // Follows the same contract as ProviderMD5: false instead of an exception, and digest assigned
    // only on success.
    try {
        digest = crypto::SHA256(data);
        return true;
    } catch (const crypto::ECryptoKeyError&) {
        return false;
    }
}

} // namespace tessivo::pdf
