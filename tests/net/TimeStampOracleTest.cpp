// Time-stamped signatures as openssl judges them, made through the probe
// against the local authority: the request `openssl ts -query` reads, the
// answer `openssl ts -verify` accepts, the token inside the CMS signature
// (`openssl cms -cmsout -print`) verified for the digest of the signature
// value while `openssl cms -verify` still accepts the signature, a signed
// PDF pdfsig finds valid; and every refusal with its message and no
// signature written.

#include "LocalServers.h"
#include "certs/SignablePdf.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/cms.h>

using namespace tessivo::test;

namespace {

// An imprint hash, over plain http or TLS.
struct ImprintCase {
    int kind;
    const char* algorithm;
    QCryptographicHash::Algorithm hash;
    const char* listener;
};

// A digital ID in a store of the test's folder; its serial number.
QString makeId(const QString& store)
{
    const ProcessResult r = runProbe({"cert", "create", "--subject", "CN=Stamped Signer", "--key", "2048", "--sigalg",
                                      "1", "--usage", "1", "--password", "id-pw", "--store", store});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return firstJson(r.out)["serial"].toString();
}

QString pemOfStoreId(const QString& store)
{
    const QStringList pems = QDir(store).entryList({"*.pem"});
    return pems.isEmpty() ? QString() : store + "/" + pems.first();
}

// The signature value and the token of a CMS message's first signer.
bool takeApart(const QByteArray& message, QByteArray& signatureValue, QByteArray& token)
{
    const auto* p = reinterpret_cast<const unsigned char*>(message.constData());
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, long(message.size()));
    if (!cms)
        return false;
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    const ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
    signatureValue = QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(sig)), ASN1_STRING_length(sig));
    const int at = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
    if (at >= 0) {
        ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, at), 0);
        if (value && value->type == V_ASN1_SEQUENCE)
            token = QByteArray(reinterpret_cast<const char*>(value->value.sequence->data), value->value.sequence->length);
    }
    CMS_ContentInfo_free(cms);
    return true;
}

TEST(TimeStamps, RequestsAndAnswersAsOpensslReadsThem)
{
    TESSIVO_START_LOCAL_SERVERS(s);
    const ImprintCase cases[] = {{0, "md5", QCryptographicHash::Md5, "http"},
                                 {1, "sha1", QCryptographicHash::Sha1, "https"},
                                 {2, "sha256", QCryptographicHash::Sha256, "https"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.algorithm);
        const QByteArray digest = QCryptographicHash::hash(QByteArray("data ") + c.algorithm, c.hash).toHex();
        const QString req = testTempDir() + "/req.tsq", out = testTempDir() + "/out.tsr";
        const ProcessResult r = probe(s, {"tsa", "request", s.url(c.listener, "/tsa"), "--hash", QString::number(c.kind),
                                          "--digest", digest, "--save-request", req, "--verify", out});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QJsonObject o = firstJson(r.out);
        EXPECT_EQ(o["status"].toInt(), 200);
        EXPECT_EQ(o["bytes"].toInt(), QFileInfo(out).size());

        const ProcessResult q = runProcess("openssl", {"ts", "-query", "-in", req, "-text"});
        EXPECT_TRUE(q.out.contains("Hash Algorithm: " + QByteArray(c.algorithm))) << q.out.toStdString();
        QByteArray nonce = o["nonce"].toString().toLatin1();
        while (nonce.startsWith("00") && nonce.size() > 2)
            nonce.remove(0, 2);
        EXPECT_TRUE(q.out.contains("Nonce: 0x" + nonce)) << q.out.toStdString();
        const ProcessResult v = runProcess("openssl", {"ts", "-verify", "-digest", digest, "-in", out, "-CAfile", s.caFile()});
        EXPECT_TRUE(v.out.contains("Verification: OK")) << v.out.toStdString() << v.err.toStdString();
        // The serial and time the probe reports are the token's.
        const ProcessResult t = runProcess("openssl", {"ts", "-reply", "-in", out, "-text"});
        EXPECT_TRUE(t.out.contains("Serial number: 0x" + o["serial"].toString().toLatin1())) << t.out.toStdString();
        EXPECT_TRUE(t.out.contains("Hash Algorithm: " + QByteArray(c.algorithm)));
        EXPECT_FALSE(o["time"].toString().isEmpty());
    }
}

TEST(TimeStamps, TokensInSignaturesVerify)
{
    TESSIVO_START_LOCAL_SERVERS(s);
    const QString store = testTempDir() + "/store";
    const QString serial = makeId(store);
    const QString input = testTempDir() + "/data.bin";
    ASSERT_TRUE(writeFileBytes(input, QByteArray(70000, 'q')));
    const ImprintCase cases[] = {{0, "md5", QCryptographicHash::Md5, "https"},
                                 {1, "sha1", QCryptographicHash::Sha1, "http"},
                                 {2, "sha256", QCryptographicHash::Sha256, "https"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.algorithm);
        const QString out = testTempDir() + "/sig-" + c.algorithm + ".der";
        const ProcessResult r =
            probe(s, {"cms", "sign", "--id", serial, "--password", "id-pw", "--hash", "1", "--store", store, out, input,
                      "--tsa", s.url(c.listener, "/tsa"), "--tsa-hash", QString::number(c.kind)});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QJsonObject o = firstJson(r.out);
        EXPECT_LE(o["length"].toInt(), o["reserved"].toInt());
        EXPECT_FALSE(o["tsa_serial"].toString().isEmpty());
        EXPECT_FALSE(o["tsa_time"].toString().isEmpty());
        const bool md5Warned = QJsonDocument(o["warnings"].toArray()).toJson().contains("MD5");
        EXPECT_EQ(md5Warned, c.kind == 0);

        const ProcessResult print = runProcess("openssl", {"cms", "-cmsout", "-print", "-inform", "DER", "-in", out});
        EXPECT_TRUE(print.out.contains("id-smime-aa-timeStampToken")) << print.out.left(3000).toStdString();
        EXPECT_EQ(runProcess("openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in", out, "-content", input,
                                         "-CAfile", pemOfStoreId(store), "-purpose", "any", "-out", "/dev/null"})
                      .exitCode,
                  0);

        QByteArray value, token;
        ASSERT_TRUE(takeApart(readFileBytes(out), value, token));
        ASSERT_FALSE(token.isEmpty());
        const QString tokenFile = testTempDir() + "/token.der";
        ASSERT_TRUE(writeFileBytes(tokenFile, token));
        const QByteArray digest = QCryptographicHash::hash(value, c.hash).toHex();
        const ProcessResult v = runProcess("openssl", {"ts", "-verify", "-token_in", "-in", tokenFile, "-digest",
                                                       QString::fromLatin1(digest), "-CAfile", s.caFile()});
        EXPECT_TRUE(v.out.contains("Verification: OK")) << v.out.toStdString() << v.err.toStdString();
        // Not for other data: the digest of the signed content is not the imprint.
        const ProcessResult wrong = runProcess(
            "openssl", {"ts", "-verify", "-token_in", "-in", tokenFile, "-digest",
                        QString::fromLatin1(QCryptographicHash::hash(readFileBytes(input), c.hash).toHex()), "-CAfile",
                        s.caFile()});
        EXPECT_FALSE(wrong.out.contains("Verification: OK"));
        const ProcessResult text = runProcess("openssl", {"ts", "-reply", "-token_in", "-in", tokenFile, "-token_out", "-text"});
        EXPECT_TRUE(text.out.contains("Serial number: 0x" + o["tsa_serial"].toString().toLatin1())) << text.out.toStdString();
    }
}

TEST(TimeStamps, RefusalsSayWhyAndWriteNoSignature)
{
    TESSIVO_START_LOCAL_SERVERS(s);
    const QString store = testTempDir() + "/store";
    const QString serial = makeId(store);
    const QString input = testTempDir() + "/data.bin";
    ASSERT_TRUE(writeFileBytes(input, "some data"));
    const QString rejectText =
        (QString::fromUtf8("Anfrage abgelehnt \xE2\x80\x93 ") +
         QString("the policy of this authority does not allow the request; ").repeated(6))
            .left(300);
    const struct {
        const char* name;
        QString url;
        QString message;
    } cases[] = {
        {"rejection", s.url("http", "/tsa-reject"), "GetTimeStamp: TSA - " + rejectText + " (badRequest)"},
        {"rejection after a granted probe", s.url("http", "/tsa-reject-probe"), "GetTimeStamp: TSA - " + rejectText},
        {"wrong imprint", s.url("http", "/tsa-wrong-imprint"), "its imprint is not the digest sent"},
        {"wrong nonce", s.url("http", "/tsa-wrong-nonce"), "the nonce of the answer is not the one sent"},
        {"authority not trusted", s.url("http", "/tsa-untrusted"), "does not chain to a trusted certificate"},
        {"status 500", s.url("http", "/status/500"), "answered 500 Internal Server Error"},
        {"no DER", s.url("http", "/tsa-garbage"), "the answer is no time-stamp response"},
        {"too large", s.url("http", "/tsa-huge"), "larger than the 1048576 bytes accepted"},
        {"never answers", s.url("http", "/hang"), "no answer within 1 seconds"},
        {"TLS of an unknown authority", s.url("unknownca", "/tsa"), "certificate was not accepted"},
        {"credentials over plain http", s.url("http", "/tsa-auth"), "not sent over plain http"},
        {"not http", "file:///etc/passwd", "only http and https"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = testTempDir() + "/refused.der";
        QStringList args{"cms", "sign", "--id", serial, "--password", "id-pw", "--hash", "1", "--store", store, out, input,
                         "--tsa", c.url, "--timeout", "1"};
        if (QString(c.name).startsWith("credentials"))
            args << "--tsa-user" << "user" << "--tsa-password" << "secret";
        const ProcessResult r = probe(s, args);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(c.message)) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith("GetTimeStamp: ")) << r.err.toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << "one line";
        EXPECT_FALSE(QFile::exists(out)) << "a signature was written";
    }
    // The same credentials go over TLS.
    const QString out = testTempDir() + "/auth.der";
    const ProcessResult ok = probe(s, {"cms", "sign", "--id", serial, "--password", "id-pw", "--hash", "1", "--store",
                                       store, out, input, "--tsa", s.url("https", "/tsa-auth"), "--tsa-user", "user",
                                       "--tsa-password", "secret"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    EXPECT_TRUE(s.requestLog().contains("POST /tsa-auth auth"));
    // No password in any output, nor in the settings.
    EXPECT_FALSE(everyOutput().contains("secret"));
    EXPECT_FALSE(everyOutput().contains("id-pw"));
    QDirIterator it(qEnvironmentVariable("TESSIVO_CONFIG_ROOT"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        EXPECT_FALSE(readFileBytes(f).contains("secret")) << f.toStdString();
    }
}

// A PDF signed over its byte ranges with a time-stamped signature: pdfsig
// finds it valid, with the token inside, and invalid once a signed byte changes.
TEST(TimeStamps, TimeStampedPdfSignatureIsValidForPdfsig)
{
    TESSIVO_REQUIRE_TOOL("pdfsig");
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_START_LOCAL_SERVERS(s);
    const QString store = testTempDir() + "/store";
    const QString serial = makeId(store);
    const int placeholder = 2 * 8192;
    const TSignablePdf signable = MakeSignablePdf(placeholder);
    const QString unsignedFile = testTempDir() + "/unsigned.pdf";
    ASSERT_TRUE(writeFileBytes(unsignedFile, signable.Bytes));
    const QString hexFile = testTempDir() + "/signature.hex";
    const ProcessResult r = probe(
        s, {"cms", "sign", "--id", serial, "--password", "id-pw", "--hash", "1", "--store", store, hexFile, "--range",
            QString("%1:0:%2").arg(unsignedFile).arg(signable.ContentsStart), "--range",
            QString("%1:%2:%3").arg(unsignedFile).arg(signable.ContentsEnd).arg(signable.Tail), "--hex", "--tsa",
            s.url("https", "/tsa")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject o = firstJson(r.out);
    ASSERT_LE(2 * o["reserved"].toInt(), placeholder) << "the reservation fits the placeholder";
    const QByteArray hex = readFileBytes(hexFile);
    ASSERT_EQ(hex.size(), 2 * o["length"].toInt());
    QByteArray value, token;
    ASSERT_TRUE(takeApart(QByteArray::fromHex(hex), value, token));
    EXPECT_FALSE(token.isEmpty());

    const QString signedFile = testTempDir() + "/signed.pdf";
    ASSERT_TRUE(writeFileBytes(signedFile, signable.Signed(hex)));
    const ProcessResult check = runProcess("pdfsig", {signedFile});
    EXPECT_TRUE(check.out.contains("Signature Validation: Signature is Valid.")) << check.out.toStdString();
    EXPECT_TRUE(check.out.contains("Total document signed")) << check.out.toStdString();
    EXPECT_EQ(runProcess("qpdf", {"--check", signedFile}).exitCode, 0);

    QByteArray tampered = signable.Signed(hex);
    tampered[tampered.indexOf("(Signed page)") + 1] = 's';
    ASSERT_TRUE(writeFileBytes(testTempDir() + "/tampered.pdf", tampered));
    EXPECT_FALSE(runProcess("pdfsig", {testTempDir() + "/tampered.pdf"}).out.contains("Signature is Valid."));
}

} // namespace
