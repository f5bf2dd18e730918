// RFC 3161 requests, answers and their checks over OpenSSL's TS functions;
// the transport is the process-wide HTTP client.

#include "pdf/reader/certs/TimeStampClient.h"
#include "pdf/reader/certs/OpenSslHandles.h"

#include "core/net/HttpClient.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ts.h>

#include <iterator>
#include <mutex>

namespace tessivo::pdf {

using namespace certs_detail;

namespace {

using TsRespPtr = Handle<TS_RESP, TS_RESP_free>;
using TsReqPtr = Handle<TS_REQ, TS_REQ_free>;
using TsVerifyPtr = Handle<TS_VERIFY_CTX, TS_VERIFY_CTX_free>;

// The imprint's header: the MessageImprint SEQUENCE, the AlgorithmIdentifier
// with its OID and no parameters, and the OCTET STRING's tag and length.
QByteArray imprintHeader(int hashKind)
{
    // The lengths inside each header already count the digest that is to follow, so a header is
    // valid only when exactly TimeStampDigestLength(hashKind) bytes are put after it.
    // TimeStampRequestBytes checks that before it joins the two. An unknown kind gives an empty
    // header, which that method takes as a refusal.
    switch (hashKind) {
    case tshMD5:
        return QByteArray::fromHex("301E300A06082A864886F70D02050410");
    case tshSHA1:
        return QByteArray::fromHex("301F300706052B0E03021A0414");
    case tshSHA256:
        return QByteArray::fromHex("302F300B0609608648016503040201" "0420");
    default:
        return {};
    }
}

// Keeps text sent by a server on one line of a message: each control character, line breaks and
// tabs included, becomes one space, so the length stays the same.
QString printable(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    return out;
}

// Takes the length from the ASN.1 object, not from a terminating zero, and copies the bytes, so
// the result outlives s.
QString asn1Text(const ASN1_STRING* s)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
}

// The index is the bit number in the PKIFailureInfo bit string of RFC 3161: bit 0 is badAlg, bit
// 14 timeNotAvailable, bit 25 systemFailure. A null entry holds the place of a bit without a name;
// removing one would shift every name after it.
const char* const FailureNames[] = {
    "badAlg", nullptr, "badRequest", nullptr, nullptr, "badDataFormat", nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, "timeNotAvailable", "unacceptedPolicy", "unacceptedExtension",
    "addInfoNotAvailable", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "systemFailure"};

// Stands in for the authority's own text when it sent none; a number outside 0 to 5 stays visible
// in the message.
QString statusName(int status)
{
    switch (status) {
    case 0: return QStringLiteral("granted");
    case 1: return QStringLiteral("granted with modifications");
    case 2: return QStringLiteral("rejection");
    case 3: return QStringLiteral("waiting");
    case 4: return QStringLiteral("revocation warning");
    case 5: return QStringLiteral("revocation notification");
    default: return QStringLiteral("status %1").arg(status);
    }
}

QString isoTime(const ASN1_GENERALIZEDTIME* t)
{
    // YYYYMMDDHHMMSS[.fff]Z
    const QString s = asn1Text(t);
    // Fourteen digits and the Z are the shortest form that can be cut at fixed places. Anything
    // else is returned unchanged, not rejected.
    if (s.size() < 15 || !s.endsWith('Z'))
        return s;
    // "20240131120000.5Z" becomes "2024-01-31T12:00:00" here, and mid(14) then adds ".5Z"; without
    // a fraction it adds only "Z".
    QString iso = s.left(4) + '-' + s.mid(4, 2) + '-' + s.mid(6, 2) + 'T' + s.mid(8, 2) + ':' + s.mid(10, 2) + ':' +
                  s.mid(12, 2);
    return iso + s.mid(14);
}

QString hexOf(const ASN1_INTEGER* i)
{
    // Goes through a BIGNUM because a serial number may be longer than any built-in integer type.
    Handle<BIGNUM, BN_free> bn(ASN1_INTEGER_to_BN(i, nullptr));
    if (!bn)
        return {};
    char* hex = BN_bn2hex(bn.get());
    QString s = QString::fromLatin1(hex);
    OPENSSL_free(hex);
    return s;
}

// The reasons the TS functions queued, as one message saying which check failed.
QString verifyFailureText()
{
    QString which;
    QStringList details;
    const char* data = nullptr;
    int flags = 0;
    // Takes entries off the queue, oldest first, until it is empty, so nothing is left over for a
    // later message. The first time-stamp reason known below gives the headline, and the text of
    // each entry goes into the details.
    while (const unsigned long e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
        if (ERR_GET_LIB(e) == ERR_LIB_TS && which.isEmpty()) {
            switch (ERR_GET_REASON(e)) {
            case TS_R_NONCE_MISMATCH:
                which = QStringLiteral("the nonce of the answer is not the one sent");
                break;
            case TS_R_NONCE_NOT_RETURNED:
                which = QStringLiteral("the answer carries no nonce");
                break;
            case TS_R_MESSAGE_IMPRINT_MISMATCH:
                which = QStringLiteral("the time stamp is for other data: its imprint is not the digest sent");
                break;
            case TS_R_CERTIFICATE_VERIFY_ERROR:
                which = QStringLiteral("the authority's certificate does not chain to a trusted certificate allowed "
                                       "to sign time stamps");
                break;
            case TS_R_ESS_SIGNING_CERTIFICATE_ERROR:
            case TS_R_TSA_UNTRUSTED:
                which = QStringLiteral("the token's signer is not the certificate it names");
                break;
            case TS_R_SIGNATURE_FAILURE:
                which = QStringLiteral("the token's signature is not valid");
                break;
            case TS_R_UNSUPPORTED_VERSION:
                which = QStringLiteral("the token's version is not supported");
                break;
            default:
                break;
            }
        }
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        // The library's string has the form "error:code:library:function:reason". Section 4 onward
        // is the reason, including any colons within it.
        QString line = QString::fromLatin1(buf).section(':', 4);
        // The flag tells that data is text; without it the pointer must not be read as a string.
        if (data && (flags & ERR_TXT_STRING) && *data)
            line += QStringLiteral(" (%1)").arg(QString::fromUtf8(data));
        details << line;
    }
    if (which.isEmpty())
        which = QStringLiteral("the time stamp does not verify");
    return details.isEmpty() ? which : which + QStringLiteral(": ") + details.join(QStringLiteral("; "));
}

// The system's authorities and the user's additional trusted certificates,
// read once for each choice of the additional file; a new reference each
// call.
X509_STORE* trustedStore()
{
    // The lock covers the cached store and the file name it was built for, which must change
    // together. The store is built under the lock too, so two threads cannot both replace it.
    static std::mutex lock;
    static X509_STORE* cached = nullptr;
    static QString cachedFile;
    const QString extra = net::THttpClient::AdditionalTrustedCertificatesFile();
    std::lock_guard<std::mutex> hold(lock);
    // The cache is keyed by the file's name alone: another name, or going from a name to none,
    // builds a new store.
    if (!cached || cachedFile != extra) {
        X509_STORE* store = X509_STORE_new();
        if (!store)
            return nullptr;
        // The results of loading are not checked here. Authorities that could not be loaded are
        // simply absent from the store, and a time stamp that depends on them then fails its
        // check.
        X509_STORE_set_default_paths(store);
        if (!extra.isEmpty())
            X509_STORE_load_file(store, QFile::encodeName(extra).constData());
        // Reasons queued while loading would otherwise turn up in verifyFailureText as if they
        // belonged to the time stamp.
        ERR_clear_error();
        // Gives up only the cache's own reference; a check still running with the old store holds
        // its own and can finish. Null, on the first call, is accepted.
        X509_STORE_free(cached);
        cached = store;
        cachedFile = extra;
    }
    // The extra reference is the caller's to free or hand on. It is taken under the lock, before
    // another thread could replace and free the cached store.
    X509_STORE_up_ref(cached);
    return cached;
}

} // namespace

// Zero marks an unknown kind; the TTimeStampClient constructor relies on that to refuse it.
int TimeStampDigestLength(int hashKind)
{
    switch (hashKind) {
    case tshMD5: return 16;
    case tshSHA1: return 20;
    case tshSHA256: return 32;
    default: return 0;
    }
}

// Builds the DER of a TimeStampReq by hand and returns empty bytes for arguments it cannot encode.
// It depends on each length fitting in one byte, which DER allows up to 127.
QByteArray TimeStampRequestBytes(int hashKind, const QByteArray& digest, const QByteArray& nonce)
{
    const QByteArray header = imprintHeader(hashKind);
    // The limit of 64 nonce bytes is what keeps the lengths short: with a sign byte the value has
    // at most 65 bytes, and the whole body at most 122.
    if (header.isEmpty() || digest.size() != TimeStampDigestLength(hashKind) || nonce.isEmpty() || nonce.size() > 64)
        return {};
    // A positive INTEGER in its shortest form: no leading zero bytes but one
    // that keeps a high first bit from reading as a sign.
    qsizetype first = 0;
    // Stops before the last byte, so a nonce of zeros still leaves one byte, the valid INTEGER 0.
    // The bytes 00 00 7F become 7F; the bytes 00 80 01 become 80 01 and get one zero back below.
    while (first + 1 < nonce.size() && nonce[first] == 0)
        ++first;
    QByteArray value = nonce.mid(first);
    if (uchar(value[0]) >= 0x80)
        value.prepend('\0');
    QByteArray body = QByteArray::fromHex("020101") + header + digest;
    body += char(0x02);
    body += char(value.size());
    body += value;
    // The certReq field set to true asks the authority to put its signing certificate in the
    // token. VerifyTimeStampResponse supplies no signer certificates of its own, so without it the
    // signature could not be checked.
    body += QByteArray::fromHex("0101FF");
    QByteArray request;
    request += char(0x30);
    request += char(body.size()); // at most 3 + 49 + 67 + 3 bytes: one length byte
    return request + body;
}

// Only parses: it raises nothing itself for bad bytes but sets Error and leaves Readable unset,
// and it checks neither signature, nonce nor imprint. That is the work of VerifyTimeStampResponse.
TTimeStampAnswer ReadTimeStampResponse(const QByteArray& der)
{
    TTimeStampAnswer answer;
    // Makes sure that the reasons read by CryptErrorText below come from this parse and not from
    // earlier work on the thread.
    ERR_clear_error();
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    TsRespPtr resp(d2i_TS_RESP(nullptr, &p, long(der.size())));
    if (!resp) {
        answer.Error = QStringLiteral("the answer is no time-stamp response");
        const QString reasons = CryptErrorText();
        if (!reasons.isEmpty())
            answer.Error += QStringLiteral(" (%1)").arg(reasons);
        return answer;
    }
    // d2i_TS_RESP moves p past what it consumed, so p must now be at the end; any bytes left over
    // make the answer unreadable.
    if (p != reinterpret_cast<const unsigned char*>(der.constData()) + der.size()) {
        answer.Error = QStringLiteral("the answer has %1 bytes after its time-stamp response")
                           .arg(reinterpret_cast<const unsigned char*>(der.constData()) + der.size() - p);
        return answer;
    }
    // Readable speaks of the form alone: a well-formed refusal is readable too, with its reason in
    // Status, StatusText and FailureInfo.
    answer.Readable = true;
    TS_STATUS_INFO* info = TS_RESP_get_status_info(resp.get());
    answer.Status = int(ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(info)));
    QStringList texts;
    if (const STACK_OF(ASN1_UTF8STRING)* text = TS_STATUS_INFO_get0_text(info))
        for (int i = 0; i < sk_ASN1_UTF8STRING_num(text); ++i)
            texts << printable(asn1Text(sk_ASN1_UTF8STRING_value(text, i)));
    answer.StatusText = texts.join(QStringLiteral("; "));
    if (const ASN1_BIT_STRING* failure = TS_STATUS_INFO_get0_failure_info(info))
        for (int bit = 0; bit < int(std::size(FailureNames)); ++bit)
            if (FailureNames[bit] && ASN1_BIT_STRING_get_bit(failure, bit))
                answer.FailureInfo << QString::fromLatin1(FailureNames[bit]);
    // A refusal normally has no token, and Token then stays empty. The pointer belongs to resp and
    // must not be freed here.
    if (PKCS7* token = TS_RESP_get_token(resp.get()))
        answer.Token = DerOf(token, i2d_PKCS7);
    return answer;
}

// Returns the token in DER only after all checks have passed and raises ETimeStampError otherwise.
// The request must be the exact bytes that were sent, since the expected imprint and nonce are
// read from it.
QByteArray VerifyTimeStampResponse(const QByteArray& response, const QByteArray& request, TTimeStampInfo* info)
{
    const TTimeStampAnswer answer = ReadTimeStampResponse(response);
    if (!answer.Readable)
        throw ETimeStampError(answer.Error.toStdString());
    // Only these two statuses come with a token. A refusal without text but with failure bit 0
    // reads "TSA - rejection (badAlg)".
    if (answer.Status != 0 && answer.Status != 1) {
        QString text = QStringLiteral("TSA - ") + (answer.StatusText.isEmpty() ? statusName(answer.Status) : answer.StatusText);
        if (!answer.FailureInfo.isEmpty())
            text += QStringLiteral(" (%1)").arg(answer.FailureInfo.join(QStringLiteral(", ")));
        throw ETimeStampError(text.toStdString());
    }
    if (answer.Token.isEmpty())
        throw ETimeStampError("the time-stamp authority granted the request but sent no token");

    ERR_clear_error();
    // Parsed a second time because the answer read above keeps only plain values, while the
    // library's check needs the response object itself.
    const auto* p = reinterpret_cast<const unsigned char*>(response.constData());
    TsRespPtr resp(d2i_TS_RESP(nullptr, &p, long(response.size())));
    const auto* q = reinterpret_cast<const unsigned char*>(request.constData());
    TsReqPtr req(d2i_TS_REQ(nullptr, &q, long(request.size())));
    if (!resp || !req)
        throw ETimeStampError(("the request or its answer cannot be read: " + CryptErrorText()).toStdString());
    // Imprint, nonce and version from the request; the signature against
    // the trusted certificates for time stamps.
    TsVerifyPtr ctx(TS_REQ_to_TS_VERIFY_CTX(req.get(), nullptr));
    X509_STORE* store = trustedStore();
    if (!ctx || !store) {
        // The context has not taken the store yet, so the reference from trustedStore must be
        // given back here; null is accepted.
        X509_STORE_free(store);
        throw ETimeStampError(("the time stamp cannot be checked: " + CryptErrorText()).toStdString());
    }
    // A context made from a request does not include the signature check, so it has to be added;
    // without it, only the contents would be compared.
    TS_VERIFY_CTX_add_flags(ctx.get(), TS_VFY_SIGNATURE | TS_VFY_VERSION | TS_VFY_IMPRINT | TS_VFY_NONCE);
    TS_VERIFY_CTX_set_store(ctx.get(), store); // the context owns it now
    if (TS_RESP_verify_response(ctx.get(), resp.get()) != 1)
        throw ETimeStampError(verifyFailureText().toStdString());
    ERR_clear_error();

    // Reached only after the checks passed, so a failure leaves the caller's info untouched.
    if (info) {
        TS_TST_INFO* tst = TS_RESP_get_tst_info(resp.get());
        *info = {};
        if (tst) {
            info->Time = isoTime(TS_TST_INFO_get_time(tst));
            info->Serial = hexOf(TS_TST_INFO_get_serial(tst));
            // Zeroed, so that a missing policy gives an empty string. The last argument of
            // OBJ_obj2txt asks for the dotted number even when the library knows a name.
            char oid[128] = {};
            if (ASN1_OBJECT* policy = TS_TST_INFO_get_policy_id(tst))
                OBJ_obj2txt(oid, sizeof oid, policy, 1);
            info->Policy = QString::fromLatin1(oid);
            // The authority's name is optional and may be of another kind; Authority is then left
            // empty.
            if (GENERAL_NAME* name = TS_TST_INFO_get_tsa(tst); name && name->type == GEN_DIRNAME) {
                BioPtr bio(BIO_new(BIO_s_mem()));
                X509_NAME_print_ex(bio.get(), name->d.directoryName, 0, XN_FLAG_RFC2253);
                info->Authority = QString::fromUtf8(BioBytes(bio.get()));
            }
        }
    }
    return answer.Token;
}

// Sends no request to the URL: it is only checked, and when it is refused, client keeps the URL it
// had.
bool SetTimeStampURL(net::TMyHTTPCli& client, const QString& url)
{
    net::THttpRequest request;
    request.Url = QUrl(url.trimmed(), QUrl::StrictMode);
    if (!net::THttpClient::CheckRequest(request).isEmpty())
        return false;
    if (request.Url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        net::THttpClient::Instance().PrepareTls();
    client.URL = url.trimmed();
    return true;
}

TTimeStampClient::TTimeStampClient(const QString& url, int hashKind, const QString& userName,
                                   const QString& password, const TTimeStampOptions& options)
    : URL(url.trimmed()), UserName(userName), Password(password), Options(options)
{
    if (TimeStampDigestLength(hashKind) == 0)
        throw ETimeStampError(QStringLiteral("unknown imprint hash %1").arg(hashKind).toStdString());
    // Narrowed only after the check above: cut to eight bits first, a wrong value such as 257
    // would become 1 and might pass for a known kind.
    HashKind = uint8_t(hashKind);
    if (HashKind == tshMD5)
        Warnings << QStringLiteral("MD5 imprints are no longer safe: verifiers may reject the time stamp");
    // The probe's answer sizes the room a signature keeps for its token.
    QByteArray response;
    try {
        // The digest here is just spaces, 32 of them for SHA-256. The answer is measured but not
        // verified, and a false result leaves ResponseSize as it was.
        if (RequestTimeStamp(QByteArray(TimeStampDigestLength(HashKind), ' '), response))
            ResponseSize = int32_t(response.size());
    } catch (...) {
        // No destructor runs for an object whose constructor raises.
        Password.fill(QChar(0));
        throw;
    }
}

TTimeStampClient::~TTimeStampClient()
{
    Password.fill(QChar(0));
}

QByteArray TTimeStampClient::nextNonce() const
{
    // A nonce set beforehand is used on each call, which makes the request bytes repeatable.
    if (!FixedNonce.isEmpty())
        return FixedNonce;
    QByteArray nonce(8, Qt::Uninitialized);
    // Fills all eight bytes, which were left uninitialized. On failure nothing is sent, since the
    // nonce is what ties an answer to this request.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), int(nonce.size())) != 1)
        throw ETimeStampError(("no random nonce: " + CryptErrorText()).toStdString());
    return nonce;
}

// True means an answer with HTTP status 200, whose body is not examined here; false means another
// status without a reason phrase. Everything else that goes wrong raises ETimeStampError.
bool TTimeStampClient::RequestTimeStamp(const QByteArray& digest, QByteArray& response)
{
    response.clear();
    // The nonce and request are kept before sending because TimeStampToken checks the answer
    // against LastRequest; the next call replaces both.
    LastNonce = nextNonce();
    LastRequest = TimeStampRequestBytes(HashKind, digest, LastNonce);
    if (LastRequest.isEmpty())
        throw ETimeStampError(QStringLiteral("the digest has %1 bytes, not the %2 of the imprint hash")
                                  .arg(digest.size())
                                  .arg(TimeStampDigestLength(HashKind))
                                  .toStdString());
    net::THttpRequest request;
    request.Method = "POST";
    request.Url = QUrl(URL, QUrl::StrictMode);
    request.Body = LastRequest;
    request.ContentType = "application/timestamp-query";
    request.UserName = UserName;
    request.Password = Password;
    request.AllowPlainCredentials = Options.AllowPlainCredentials;
    request.SameHostOnly = true;
    request.TimeoutMs = Options.TimeoutMs;
    request.MaxBodySize = Options.MaxResponseSize;
    const net::THttpResponse r = net::THttpClient::Instance().Send(request);
    if (!r.Answered)
        throw ETimeStampError(r.Error.toStdString());
    // Concerns HTTP alone. An authority can refuse a request inside an answer with status 200,
    // which shows only when the body is read.
    if (r.Status != 200) {
        if (r.Reason.isEmpty())
            return false;
        throw ETimeStampError(QStringLiteral("the time-stamp authority answered %1 %2").arg(r.Status).arg(r.Reason)
                                  .toStdString());
    }
    response = r.Body;
    return true;
}

QByteArray TTimeStampClient::TimeStampToken(const QByteArray& data)
{
    QByteArray digest;
    // The last branch needs no test for SHA-256, since the constructor lets only the three kinds
    // through.
    const bool hashed = HashKind == tshMD5    ? ProviderMD5(data, digest)
                        : HashKind == tshSHA1 ? ProviderSHA1(data, digest)
                                              : ProviderSHA256(data, digest);
    if (!hashed)
        throw ETimeStampError(("the imprint cannot be computed: " + CryptErrorText()).toStdString());
    QByteArray response;
    if (!RequestTimeStamp(digest, response))
        throw ETimeStampError("the time-stamp authority did not grant the request (no reason given)");
    // LastRequest is still the one RequestTimeStamp just sent. If the check raises, LastToken
    // keeps what the last successful call put there.
    return VerifyTimeStampResponse(response, LastRequest, &LastToken);
}

} // namespace tessivo::pdf
