// Detached CMS signatures over OpenSSL's streaming CMS interface: the data
// runs through the message's digest BIOs piece by piece and is never kept.

#include "pdf/reader/certs/CertSignData.h"
#include "pdf/reader/certs/OpenSslHandles.h"
#include "pdf/reader/certs/TimeStampClient.h"

#include <QBuffer>
#include <QIODevice>

#include <openssl/err.h>
#include <openssl/ess.h>

#include <algorithm>

namespace tessivo::pdf {

using namespace certs_detail;

namespace {

// Bounds the memory AddData needs for a stream, and keeps each piece's size within the int that
// BIO_write takes.
constexpr int64_t PieceSize = 1'000'000;

// The indexes are those BeginSigning receives as hashAlgorithm. Null for any other index, which
// BeginSigning reports as an unknown algorithm.
const EVP_MD* digestByIndex(int index)
{
    switch (index) {
    case 0: return EVP_sha1();
    case 1: return EVP_sha256();
    case 2: return EVP_sha384();
    case 3: return EVP_sha512();
    default: return nullptr;
    }
}

// The ESS signing-certificate-v2 attribute (RFC 5035): the SHA-256 hash of
// the signer's certificate with its issuer and serial number, so that a
// verifier knows which certificate was meant to sign.
bool addSigningCertificateV2(CMS_SignerInfo* si, X509* signer)
{
    Handle<ESS_SIGNING_CERT_V2, ESS_SIGNING_CERT_V2_free> sc(
        OSSL_ESS_signing_cert_v2_new_init(EVP_sha256(), signer, nullptr, 1));
    if (!sc)
        return false;
    // The attribute takes ready-made DER, so the structure is encoded first. It is a signed
    // attribute, covered by the signature, and so must be in place before CMS_dataFinal signs.
    const QByteArray der = DerOf(sc.get(), i2d_ESS_SIGNING_CERT_V2);
    return !der.isEmpty() && CMS_signed_add1_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE,
                                                         der.constData(), int(der.size())) == 1;
}

// A signed message for this signer, not yet finished, with its signer info.
CMSPtr openMessage(const TCertContext& cert, const EVP_MD* md, CMS_SignerInfo** signerInfo)
{
    // Without content and without finishing: the data comes later, and a
    // message whose content is left out stays detached.
    CMSPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_DETACHED | CMS_BINARY | CMS_PARTIAL));
    if (!cms)
        return {};
    // CMS_PARTIAL keeps the signer info open, so that a signed attribute can still be added to it.
    // The message takes its own references to the certificate and the key.
    CMS_SignerInfo* si =
        CMS_add1_signer(cms.get(), cert.Certificate(), cert.PrivateKey(), md, CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP);
    if (!si || !addSigningCertificateV2(si, cert.Certificate()))
        return {};
    // The signer info belongs to the message: the pointer is good only while the returned CMSPtr,
    // or whoever it is released to, keeps the message alive.
    if (signerInfo)
        *signerInfo = si;
    return cms;
}

QByteArray encode(CMS_ContentInfo* cms)
{
    return DerOf(cms, i2d_CMS_ContentInfo);
}

// An upper bound of the message's length: a message over no data, signed
// now, with room for the longest signature the key can make and for a
// signing time in its longer form (and the lengths that then grow).
int32_t estimateLength(const TCertContext& cert, const EVP_MD* md)
{
    CMS_SignerInfo* si = nullptr;
    CMSPtr cms = openMessage(cert, md, &si);
    if (!cms)
        return -1;
    // Opening and finishing at once makes a real signature over empty data, so the private key is
    // used once here, before the actual signing. No data is needed for the estimate, because the
    // message holds only a digest of it, whose length does not depend on the amount of data.
    BioPtr data(CMS_dataInit(cms.get(), nullptr));
    if (!data || CMS_dataFinal(cms.get(), data.get()) != 1)
        return -1;
    const QByteArray der = encode(cms.get());
    const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(si);
    if (der.isEmpty() || !signature)
        return -1;
    const int longest = EVP_PKEY_get_size(cert.PrivateKey());
    // ECDSA signatures vary in length from one signing to the next. With a P-256 key the longest
    // is 72 bytes; if this trial gave 70, grow is 2 and the estimate is the trial's DER length + 2
    // + 32. An RSA signature always has the length of the modulus, so grow is 0.
    const int grow = std::max(0, longest - ASN1_STRING_length(signature));
    constexpr int Slack = 32;
    return int32_t(der.size() + grow + Slack);
}

bool allowsSigning(X509* cert)
{
    // A certificate without a key usage extension is not restricted, so it may sign. With the
    // extension, one of the two bits is enough; a certificate marked for key encipherment alone is
    // turned down.
    if (!(X509_get_extension_flags(cert) & EXFLAG_KUSAGE))
        return true;
    return (X509_get_key_usage(cert) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) != 0;
}

} // namespace

TCertSignData::TCertSignData() = default;

TCertSignData::~TCertSignData()
{
    closeMessage();
}

// Returns the object to the state before BeginSigning but keeps the certificate. The BIO chain and
// the message are owned separately and both are freed here; the null pointers make a repeated call
// harmless and let AddData see that no signing is open.
void TCertSignData::closeMessage()
{
    if (dataBio_)
        BIO_free_all(dataBio_);
    dataBio_ = nullptr;
    if (msg_)
        CMS_ContentInfo_free(msg_);
    msg_ = nullptr;
    finished_ = false;
    updates_.clear();
    encoded_.clear();
}

void TCertSignData::SetCertificate(TCertContextPtr certificate)
{
    // Any signing in progress is dropped and the old certificate released before the new one is
    // checked. After a throw no certificate is held, and BeginSigning then fails instead of
    // signing with the previous one.
    closeMessage();
    certificate_.reset();
    if (!certificate)
        throw ECertError("no certificate was given");
    if (!certificate->PrivateKey())
        throw ECertError("the private key of the digital ID is not open: the password of its PFX file is needed");
    // OpenSSL's error queue outlives the call that filled it; emptying it keeps reasons from
    // earlier work out of the message of a failure below.
    ERR_clear_error();
    if (X509_check_private_key(certificate->Certificate(), certificate->PrivateKey()) != 1)
        throw ErrorWithReasons(QStringLiteral("the private key does not belong to the certificate"));
    if (!allowsSigning(certificate->Certificate()))
        throw ECertError("this digital ID cannot sign: its key usage allows neither digital signatures nor "
                         "non-repudiation, so verifiers would reject the signature");
    certificate_ = std::move(certificate);
}

// Starts afresh each time: an open message, the previous error, the warnings and the length are
// all discarded first. On failure it returns false with ErrorText set, and msg_ stays null, so
// that AddData throws.
bool TCertSignData::BeginSigning(int hashAlgorithm)
{
    closeMessage();
    ErrorText.clear();
    Warnings.clear();
    EncodedLength = 0;
    ERR_clear_error();
    if (!certificate_) {
        ErrorText = QStringLiteral("no certificate to sign with");
        return false;
    }
    digest_ = digestByIndex(hashAlgorithm);
    if (!digest_) {
        ErrorText = QStringLiteral("unknown hash algorithm %1").arg(hashAlgorithm);
        return false;
    }
    if (hashAlgorithm == 0)
        Warnings << QStringLiteral("SHA-1 digests are no longer safe: verifiers may reject the signature");
    EVP_PKEY* key = certificate_->PrivateKey();
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA && EVP_PKEY_get_bits(key) < 2048)
        Warnings << QStringLiteral("A %1-bit RSA key is weak: verifiers may reject the signature")
                        .arg(EVP_PKEY_get_bits(key));
    const int32_t estimate = estimateLength(*certificate_, digest_);
    // A failed estimate (-1) leaves cms empty, and that leaves data null, so the three ways to
    // fail share the one error branch below.
    CMSPtr cms = estimate > 0 ? openMessage(*certificate_, digest_, nullptr) : CMSPtr();
    BIO* data = cms ? CMS_dataInit(cms.get(), nullptr) : nullptr;
    if (!data) {
        ErrorText = CryptErrorText();
        if (ErrorText.isEmpty())
            ErrorText = QStringLiteral("the signed message cannot be opened");
        return false;
    }
    EncodedLength = estimate;
    // Ownership passes to the members only once nothing can fail any more; until then CMSPtr frees
    // the message on an early return.
    msg_ = cms.release();
    dataBio_ = data;
    return true;
}

// Each piece of data passes through here. The write feeds the digests in the BIO chain; the final
// piece then makes the signature. A final piece of size 0 writes nothing but still completes the
// message, which lets a caller close it after the last data.
void TCertSignData::update(const char* data, int64_t size, bool isFinal)
{
    if (size > 0 && BIO_write(dataBio_, data, int(size)) != int(size))
        throw ErrorWithReasons(QStringLiteral("the data cannot be digested"));
    updates_.push_back({size, isFinal});
    if (isFinal) {
        if (CMS_dataFinal(msg_, dataBio_) != 1)
            throw ErrorWithReasons(QStringLiteral("the signature cannot be made"));
        // Set only after CMS_dataFinal has succeeded, so GetEncodedSignature does not encode a
        // message that has no signature.
        finished_ = true;
    }
}

// Can be called several times after BeginSigning, with the pieces in the order they are to be
// signed and isFinal on the last. A negative count means the whole of a QBuffer, or the rest of
// another stream from its position. Misuse and short data are thrown as ECertError.
void TCertSignData::AddData(QIODevice& stream, int64_t count, bool isFinal)
{
    if (!msg_)
        throw ECertError("signing has not begun");
    if (finished_)
        throw ECertError("the data to sign is already complete");
    ERR_clear_error();
    if (auto* buffer = qobject_cast<QBuffer*>(&stream)) {
        // Memory is passed whole, from its start.
        const QByteArray& bytes = buffer->data();
        if (count < 0)
            count = bytes.size();
        if (count > bytes.size())
            throw ECertError(QStringLiteral("the data holds %1 bytes, fewer than the %2 to sign")
                                 .arg(bytes.size())
                                 .arg(count)
                                 .toStdString());
        update(bytes.constData(), count, isFinal);
        return;
    }
    if (count < 0) {
        if (stream.isSequential())
            throw ECertError("the amount of data to sign must be given for a sequential stream");
        count = std::max<int64_t>(0, stream.size() - stream.pos());
    }
    // A short stream is found before anything is signed, where it can be.
    if (!stream.isSequential() && stream.size() - stream.pos() < count)
        throw ECertError(QStringLiteral("the stream holds %1 bytes from its position, fewer than the %2 to sign")
                             .arg(std::max<int64_t>(0, stream.size() - stream.pos()))
                             .arg(count)
                             .toStdString());
    // One buffer serves all pieces. A count of 2500000 gives pieces of 1000000, 1000000 and 500000
    // bytes.
    QByteArray piece(int(std::min(count, PieceSize)), Qt::Uninitialized);
    int64_t left = count;
    // The body runs once even for a count of 0, so that an empty final call still reaches update
    // and finishes the message.
    do {
        const int64_t n = std::min(left, PieceSize);
        int64_t got = 0;
        // A device may return fewer bytes than asked for, so reading goes on until the piece is
        // full or the stream ends or fails.
        while (got < n) {
            const qint64 r = stream.read(piece.data() + got, n - got);
            if (r <= 0)
                break;
            got += r;
        }
        // Earlier pieces are already in the digests by now, and only closeMessage discards them.
        // If the second piece of 2500000 bytes stops after 300000, left is 1500000 and the message
        // names 1300000 bytes.
        if (got < n)
            throw ECertError(QStringLiteral("the stream ended after %1 of the %2 bytes to sign")
                                 .arg(count - left + got)
                                 .arg(count)
                                 .toStdString());
        left -= n;
        // The caller's final mark is passed on with the last piece only; given earlier, it would
        // sign before all the data was digested.
        update(piece.constData(), n, isFinal && left == 0);
    } while (left > 0);
}

int32_t TCertSignData::ReservedLength(const TTimeStampClient* timeStampClient) const
{
    // Counted in bytes of DER; the hexadecimal text from GetEncodedSignature takes two characters
    // for each. Pass the same client here as for the signature itself, since the room is checked
    // against this sum again.
    return EncodedLength + (timeStampClient ? timeStampClient->ResponseSize + TokenMargin : 0);
}

bool TCertSignData::GetEncodedSignature(TTimeStampClient* timeStampClient, QString& text)
{
    text.clear();
    ErrorText.clear();
    encoded_.clear();
    if (!msg_ || !finished_) {
        ErrorText = QStringLiteral("the data to sign is incomplete: no piece was marked final");
        return false;
    }
    ERR_clear_error();
    // The time stamp has to come before encoding, as it becomes part of the message. It can be
    // added after signing because it is an unsigned attribute, which the signature does not cover.
    if (timeStampClient && !addTimeStamp(*timeStampClient))
        return false;
    encoded_ = encode(msg_);
    if (encoded_.isEmpty()) {
        ErrorText = CryptErrorText();
        if (ErrorText.isEmpty())
            ErrorText = QStringLiteral("the signed message cannot be encoded");
        return false;
    }
    // The reservation sized the placeholder the signature must fit in; a
    // cut signature would be worse than none.
    const int32_t room = ReservedLength(timeStampClient);
    if (encoded_.size() > room) {
        ErrorText = timeStampClient
                        ? QStringLiteral("the time-stamped signature (%1 bytes) does not fit the room reserved for it "
                                         "(%2 bytes): the authority's token is longer than its probe's answer")
                              .arg(encoded_.size())
                              .arg(room)
                        : QStringLiteral("the signature (%1 bytes) is longer than its estimate (%2 bytes)")
                              .arg(encoded_.size())
                              .arg(room);
        encoded_.clear();
        return false;
    }
    // Two upper-case digits per byte: the byte 0x30 that opens a DER sequence becomes "30".
    text = QString::fromLatin1(encoded_.toHex().toUpper());
    return true;
}

bool TCertSignData::addTimeStamp(TTimeStampClient& client)
{
    // openMessage adds exactly one signer, so index 0 is the one to stamp. The message keeps
    // ownership of the signer info and of its signature value.
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(msg_), 0);
    const ASN1_OCTET_STRING* value = si ? CMS_SignerInfo_get0_signature(si) : nullptr;
    if (!value) {
        ErrorText = QStringLiteral("GetTimeStamp: ") + CryptErrorText();
        return false;
    }
    // The token stamps the signature value, as RFC 3161's appendix A asks.
    const QByteArray signature(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), ASN1_STRING_length(value));
    QByteArray token;
    try {
        // The client reports failure by throwing; it is turned into ErrorText here, so that
        // GetEncodedSignature can answer with false. The message is not touched until a token has
        // arrived.
        token = client.TimeStampToken(signature);
    } catch (const ECertError& e) {
        ErrorText = QStringLiteral("GetTimeStamp: ") + QString::fromUtf8(e.what());
        return false;
    }
    // A second call replaces the token of the first.
    for (int i; (i = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1)) >= 0;)
        X509_ATTRIBUTE_free(CMS_unsigned_delete_attr(si, i));
    if (CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, token.constData(),
                                      int(token.size())) != 1) {
        ErrorText = QStringLiteral("GetTimeStamp: ") + CryptErrorText();
        return false;
    }
    // Warnings from BeginSigning are kept, and a text already listed is not added again when the
    // signature is requested twice.
    for (const QString& w : client.Warnings)
        if (!Warnings.contains(w))
            Warnings << w;
    return true;
}

} // namespace tessivo::pdf
