// Time stamps in process: the request's bytes for each imprint hash and
// nonce form, read back by `openssl ts -query`; the answer reader on
// damaged and refusing answers; and, against the local authority, the
// reservation a signer makes for its token and the token it adds.

#include "LocalServers.h"

#include "core/net/HttpClient.h"
#include "pdf/reader/certs/CertSignData.h"
#include "pdf/reader/certs/Certificates.h"
#include "pdf/reader/certs/TimeStampClient.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>

#include <openssl/cms.h>

using namespace tessivo::test;
using namespace tessivo::pdf;

namespace {

// The application object the HTTP client lives under, for the test's
// length: it goes, and the client with it, before the process ends.
struct TestApplication {
    int argc = 1;
    char name[32] = "tessivo_tests_timestamps";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

TEST(TimeStampRequest, BytesAreTheTablesAndOpensslReadsThem)
{
    TESSIVO_REQUIRE_TOOL("openssl");
    const QByteArray sha256Digest(32, char(0x11));
    struct Case {
        int kind;
        const char* nonce;
        int length;     // bytes of the whole request
        int nonceBytes; // content octets of the INTEGER
        const char* algorithm;
        const char* printed; // the nonce as openssl prints it
    } cases[] = {
        {tshSHA256, "0102030405060708", 67, 8, "sha256", "0x0102030405060708"},
        {tshSHA256, "8102030405060708", 68, 9, "sha256", "0x8102030405060708"}, // the high bit needs a leading zero
        {tshSHA256, "0000030405060708", 65, 6, "sha256", "0x030405060708"}, // leading zero bytes go: the shortest form
        {tshSHA256, "0000000000000000", 60, 1, "sha256", "0x0"},
        {tshSHA1, "7F02030405060708", 51, 8, "sha1", "0x7F02030405060708"},
        {tshMD5, "FF02030405060708", 51, 9, "md5", "0xFF02030405060708"},
        {tshMD5, "0102030405060708", 50, 8, "md5", "0x0102030405060708"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.algorithm) + " nonce " + c.nonce);
        const QByteArray digest(TimeStampDigestLength(c.kind), char(0x11));
        const QByteArray nonce = QByteArray::fromHex(c.nonce);
        const QByteArray req = TimeStampRequestBytes(c.kind, digest, nonce);
        ASSERT_EQ(req.size(), c.length);
        EXPECT_EQ(uchar(req[0]), 0x30);
        EXPECT_EQ(uchar(req[1]), c.length - 2);
        EXPECT_TRUE(req.endsWith(QByteArray::fromHex("0101FF")));
        EXPECT_EQ(req.mid(req.size() - 3 - c.nonceBytes - 2, 2), QByteArray::fromHex("02") + char(c.nonceBytes));

        const QString file = testTempDir() + "/req.tsq";
        ASSERT_TRUE(writeFileBytes(file, req));
        const ProcessResult r = runProcess("openssl", {"ts", "-query", "-in", file, "-text"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains("Version: 1"));
        EXPECT_TRUE(r.out.contains("Hash Algorithm: " + QByteArray(c.algorithm))) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("Policy OID: unspecified"));
        EXPECT_TRUE(r.out.contains("Certificate required: yes"));
        EXPECT_TRUE(r.out.contains("Nonce: " + QByteArray(c.printed) + "\n")) << r.out.toStdString();
    }
    // The SHA-256 request of the table, byte for byte.
    EXPECT_EQ(TimeStampRequestBytes(tshSHA256, sha256Digest, QByteArray::fromHex("0102030405060708")).toHex().toUpper(),
              QByteArray("3041020101302F300B060960864801650304020104201111111111111111111111111111111111111111111111111"
                         "11111111111111102080102030405060708" "0101FF"));
    EXPECT_TRUE(TimeStampRequestBytes(tshSHA256, QByteArray(20, 'x'), "1").isEmpty()) << "a digest of the wrong length";
    EXPECT_TRUE(TimeStampRequestBytes(7, QByteArray(32, 'x'), "1").isEmpty()) << "an unknown hash";
    EXPECT_TRUE(TimeStampRequestBytes(tshSHA1, QByteArray(20, 'x'), {}).isEmpty()) << "no nonce";
}

QByteArray der(int tag, const QByteArray& content)
{
    QByteArray out(1, char(tag));
    if (content.size() < 0x80) {
        out += char(content.size());
    } else {
        out += char(0x82);
        out += char(content.size() >> 8);
        out += char(content.size() & 0xFF);
    }
    return out + content;
}

TEST(TimeStampResponse, ReaderTakesDamagedAndRefusingAnswers)
{
    const QByteArray granted = readFileBytes(QStringLiteral(TESSIVO_TIMESTAMP_SEEDS "/granted-sha256.tsr"));
    ASSERT_FALSE(granted.isEmpty());
    const TTimeStampAnswer good = ReadTimeStampResponse(granted);
    EXPECT_TRUE(good.Readable) << good.Error.toStdString();
    EXPECT_EQ(good.Status, 0);
    EXPECT_GT(good.Token.size(), 500);

    // A refusal's texts are shown whole, in their order, control characters as blanks.
    const QString longText = QString::fromUtf8("Zeitstempel verweigert \xE2\x80\x93 ") + QString(300, 'x');
    const QByteArray status = der(0x02, "\x02") +
                              der(0x30, der(0x0C, longText.toUtf8()) + der(0x0C, "second\ttext")) +
                              der(0x03, QByteArray::fromHex("0520"));
    const TTimeStampAnswer refused = ReadTimeStampResponse(der(0x30, der(0x30, status)));
    EXPECT_TRUE(refused.Readable) << refused.Error.toStdString();
    EXPECT_EQ(refused.Status, 2);
    EXPECT_EQ(refused.StatusText, longText + "; second text");
    EXPECT_EQ(refused.FailureInfo, QStringList{"badRequest"});
    EXPECT_TRUE(refused.Token.isEmpty());

    const struct {
        const char* name;
        QByteArray bytes;
    } damaged[] = {
        {"empty", {}},
        {"no DER", "this is no DER"},
        {"cut in the token", granted.left(granted.size() / 2)},
        {"cut by one byte", granted.left(granted.size() - 1)},
        {"bytes after it", granted + '\0'},
        {"a length beyond the end", QByteArray::fromHex("3084FFFFFFFF3003020100")},
        {"a status string that is no UTF8String", der(0x30, der(0x30, der(0x02, "\x02") + der(0x30, der(0x04, "x"))))},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        const TTimeStampAnswer a = ReadTimeStampResponse(d.bytes);
        EXPECT_FALSE(a.Readable);
        EXPECT_FALSE(a.Error.isEmpty());
        EXPECT_THROW(VerifyTimeStampResponse(d.bytes, TimeStampRequestBytes(tshSHA256, QByteArray(32, 'a'), "1")),
                     ETimeStampError);
    }
}

// An ID of the test's own, made and opened in process.
TCertContextPtr signer()
{
    QString error;
    const TCertContextPtr id = CreateSelfSignedCertificate("CN=Time Stamped Signer", 2048, 1, 1, error);
    EXPECT_TRUE(id) << error.toStdString();
    return id;
}

// The token attributes of a CMS message in DER.
int tokenCount(const QByteArray& message)
{
    const auto* p = reinterpret_cast<const unsigned char*>(message.constData());
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, long(message.size()));
    if (!cms)
        return -1;
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    int count = 0;
    for (int i = -1; (i = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, i)) >= 0;)
        ++count;
    CMS_ContentInfo_free(cms);
    return count;
}

TEST(TimeStampSigning, TheReservationHoldsTheTokenOrSigningFails)
{
    TestApplication app;
    TESSIVO_START_LOCAL_SERVERS(s);
    tessivo::net::THttpClient::SetAdditionalTrustedCertificatesFile(s.caFile());

    TTimeStampClient client(s.url("https", "/tsa"), tshSHA256, {}, {});
    EXPECT_GT(client.ResponseSize, 500) << "the probe sizes the reservation";
    EXPECT_TRUE(s.requestLog().contains("POST /tsa -")) << "the constructor probes the authority";

    TCertSignData data;
    data.SetCertificate(signer());
    ASSERT_TRUE(data.BeginSigning(1));
    QByteArray bytes("the signed bytes");
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    data.AddData(buffer, -1, true);
    EXPECT_EQ(data.ReservedLength(&client), data.EncodedLength + client.ResponseSize + TCertSignData::TokenMargin);
    EXPECT_EQ(data.ReservedLength(nullptr), data.EncodedLength);

    QString hex;
    ASSERT_TRUE(data.GetEncodedSignature(&client, hex)) << data.ErrorText.toStdString();
    EXPECT_LE(data.EncodedSignature().size(), data.ReservedLength(&client));
    EXPECT_GT(data.EncodedSignature().size(), data.EncodedLength);
    EXPECT_EQ(tokenCount(data.EncodedSignature()), 1);
    EXPECT_FALSE(client.LastToken.Serial.isEmpty());
    EXPECT_EQ(client.LastToken.Policy, "1.3.6.1.4.1.55555.1");

    // A second call replaces the token instead of adding one more.
    ASSERT_TRUE(data.GetEncodedSignature(&client, hex)) << data.ErrorText.toStdString();
    EXPECT_EQ(tokenCount(data.EncodedSignature()), 1);

    // A token larger than the room kept for it is an error, never a cut signature.
    client.ResponseSize = 10;
    EXPECT_FALSE(data.GetEncodedSignature(&client, hex));
    EXPECT_TRUE(data.ErrorText.contains("does not fit the room reserved")) << data.ErrorText.toStdString();
    EXPECT_TRUE(hex.isEmpty());
    EXPECT_TRUE(data.EncodedSignature().isEmpty());

    // The answer is checked on the signing request too, not just on the probe's.
    client.ResponseSize = 4000;
    client.URL = s.url("https", "/tsa-wrong-nonce");
    EXPECT_FALSE(data.GetEncodedSignature(&client, hex));
    EXPECT_TRUE(data.ErrorText.startsWith("GetTimeStamp: the nonce of the answer is not the one sent"))
        << data.ErrorText.toStdString();

    // The same digest twice gets two nonces.
    QByteArray a, b;
    ASSERT_TRUE(client.RequestTimeStamp(QByteArray(32, 'd'), a));
    const QByteArray first = client.LastNonce;
    ASSERT_TRUE(client.RequestTimeStamp(QByteArray(32, 'd'), b));
    EXPECT_NE(first, client.LastNonce);
}

TEST(TimeStampSigning, AddressesOtherThanHttpAreRefused)
{
    TestApplication app;
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/tsa", "127.0.0.1/tsa", "https://u:p@127.0.0.1/tsa"}) {
        SCOPED_TRACE(url);
        try {
            TTimeStampClient client(url, tshSHA256, {}, {});
            ADD_FAILURE() << "accepted";
        } catch (const ETimeStampError& e) {
            EXPECT_FALSE(QString::fromUtf8(e.what()).isEmpty());
        }
    }
}

} // namespace
