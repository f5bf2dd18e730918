// What the engine, the metadata layer and the document tools rely on of the
// certificate, signing and time-stamp classes, one behaviour a line: the
// certificate objects and the store "My", PFX files, self-signed IDs, the
// CMS signing state and the time-stamp client whose probe sizes the room a
// signature keeps for its token.

#include "LocalServers.h"

#include "core/net/HttpClient.h"
#include "pdf/reader/certs/CertSignData.h"
#include "pdf/reader/certs/Certificates.h"
#include "pdf/reader/certs/TimeStampClient.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::pdf;

namespace {

TEST(SigningServices, CertificatesStoreAndPfxFiles)
{
    const QString store = testTempDir() + "/store";
    QDir().mkpath(store);
    TCertStore::SetMyStoreFolder(store);

    // Self-signed IDs: key size by index, key usage by index, SHA-2 or SHA-1,
    // valid for a year from now.
    QString error;
    QStringList warnings;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const TCertContextPtr weak = CreateSelfSignedCertificate("CN=Weak", 0, 0, 2, error, &warnings);
    ASSERT_TRUE(weak) << error.toStdString();
    TCertificate weakCert(weak);
    EXPECT_EQ(weakCert.Details().KeyBits, 1024);
    EXPECT_EQ(weakCert.Details().SignatureAlgorithm, "sha1WithRSAEncryption");
    EXPECT_EQ(weakCert.Details().KeyUsage, QStringList{"dataEncipherment"});
    EXPECT_FALSE(warnings.isEmpty()) << "a 1024-bit key that cannot sign is reported";
    const TCertContextPtr id = CreateSelfSignedCertificate("CN=Contract Signer, O=Tessivo", 1, 1, 0, error);
    ASSERT_TRUE(id) << error.toStdString();
    TCertificate cert(id);
    EXPECT_EQ(cert.Context, id);
    EXPECT_EQ(cert.SubjectName, "Contract Signer");
    EXPECT_EQ(cert.IssuerName, "Contract Signer");
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]+$").match(cert.SerialNumber).hasMatch()) << cert.SerialNumber.toStdString();
    EXPECT_EQ(cert.Details().KeyBits, 2048);
    EXPECT_EQ(cert.Details().SignatureAlgorithm, "sha256WithRSAEncryption");
    EXPECT_EQ(cert.Details().KeyUsage, (QStringList{"digitalSignature", "dataEncipherment"}));
    EXPECT_LE(qAbs(cert.NotBefore.toUTC().secsTo(now)), 120);
    EXPECT_EQ(cert.NotAfter.toUTC().date(), cert.NotBefore.toUTC().date().addYears(1));

    // The store: added IDs listed, out-of-range indexes null, IndexOf by
    // serial number and issuer, copies sharing context and PFX file.
    const QString pfx = TCertStore::AddToSystemStore(cert, "My", "pw");
    EXPECT_THROW(TCertStore::AddToSystemStore(cert, "My", "pw"), ECertError) << "the same ID twice";
    TCertStore list;
    list.LoadSystemStore("My");
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.GetCertificate(1), nullptr);
    EXPECT_EQ(list.GetCertificate(-1), nullptr);
    EXPECT_EQ(list.IndexOf(cert), 0);
    EXPECT_EQ(list.IndexOf(weakCert), -1);
    TCertificate* copy = list.AddCopy(*list.GetCertificate(0));
    EXPECT_EQ(copy->Context, list.GetCertificate(0)->Context);
    EXPECT_EQ(copy->PFXFileName, pfx);

    // PFX files: the password checked, the first certificate with its key
    // added, none without one; exports raise on failure.
    EXPECT_TRUE(VerifyPFXFilePassword(pfx, "pw"));
    EXPECT_FALSE(VerifyPFXFilePassword(pfx, "wrong"));
    TCertStore fromFile;
    EXPECT_TRUE(fromFile.AddFromPFXFile(pfx, "pw"));
    EXPECT_EQ(fromFile.GetCertificate(0)->SerialNumber, cert.SerialNumber);
    const QString keyless = testTempDir() + "/keyless.pfx";
    TCertStore::ExportToPFXFile(cert, keyless, "pw", false);
    EXPECT_FALSE(fromFile.AddFromPFXFile(keyless, "pw"));
    EXPECT_THROW(TCertStore::ExportToPFXFile(cert, testTempDir() + "/no/such/folder/x.pfx", "pw", true), ECertError);

    // A temporary certificate takes its PFX file with it.
    const QString temporary = testTempDir() + "/temporary.pfx";
    ASSERT_TRUE(QFile::copy(pfx, temporary));
    {
        TCertificate t;
        t.PFXFileName = temporary;
        t.DeletePFXFile = true;
    }
    EXPECT_FALSE(QFile::exists(temporary));
    TCertStore::SetMyStoreFolder({});
}

TEST(SigningServices, SigningAndTimeStampsAsCallersUseThem)
{
    int argc = 1;
    char name[] = "contract";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TESSIVO_START_LOCAL_SERVERS(s);
    net::THttpClient::SetAdditionalTrustedCertificatesFile(s.caFile());

    QString error;
    const TCertContextPtr id = CreateSelfSignedCertificate("CN=Contract Signer", 1, 1, 1, error);
    ASSERT_TRUE(id) << error.toStdString();
    TCertSignData data;
    EXPECT_THROW(data.SetCertificate(TCertContext::Make(id->Certificate())), ECertError) << "no private key";
    data.SetCertificate(id);
    for (int hash = 0; hash < 4; ++hash) {
        SCOPED_TRACE(hash);
        ASSERT_TRUE(data.BeginSigning(hash)) << data.ErrorText.toStdString();
        EXPECT_GT(data.EncodedLength, 256) << "the estimate sizes the placeholder";
        QByteArray bytes(2'500'000, 'z');
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        // A device that is no QBuffer goes in pieces of 1,000,000 bytes.
        QFile file(testTempDir() + "/data.bin");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        data.AddData(file, -1, true);
        ASSERT_EQ(data.Updates().size(), 3u);
        EXPECT_EQ(data.Updates()[0].Size, 1'000'000);
        EXPECT_TRUE(data.Updates()[2].Final);
        QString hex;
        ASSERT_TRUE(data.GetEncodedSignature(nullptr, hex)) << data.ErrorText.toStdString();
        EXPECT_EQ(hex.size(), data.EncodedSignature().size() * 2);
        EXPECT_LE(data.EncodedSignature().size(), data.EncodedLength);
    }

    // An HTTP client gets an authority's address, http or https only.
    net::TMyHTTPCli cli;
    EXPECT_TRUE(SetTimeStampURL(cli, s.url("https", "/tsa")));
    EXPECT_EQ(cli.URL, s.url("https", "/tsa"));
    EXPECT_FALSE(SetTimeStampURL(cli, "file:///etc/passwd"));
    EXPECT_EQ(cli.URL, s.url("https", "/tsa"));
    cli.ContentTypePost = "application/timestamp-query";
    QByteArray request = TimeStampRequestBytes(tshSHA256, QByteArray(32, 'r'), "\x01\x02");
    QBuffer send(&request);
    send.open(QIODevice::ReadOnly);
    cli.SendStream = &send;
    cli.DoRequestSync(net::httpPOST);
    EXPECT_EQ(cli.StatusCode, 200);
    EXPECT_EQ(VerifyTimeStampResponse(cli.RcvdData, request).isEmpty(), false);

    // The time-stamp client probes the authority as it is made, and raises
    // when the probe fails; the probe's size is added to the placeholder.
    EXPECT_THROW(TTimeStampClient(s.url("http", "/status/500"), tshSHA256, {}, {}), ETimeStampError);
    TTimeStampClient client(s.url("https", "/tsa"), tshSHA1, {}, {});
    ASSERT_GT(client.ResponseSize, 0);
    ASSERT_TRUE(data.BeginSigning(1));
    QByteArray bytes("contract");
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    data.AddData(buffer, -1, true);
    EXPECT_EQ(data.ReservedLength(&client), data.EncodedLength + client.ResponseSize + TCertSignData::TokenMargin);
    QString hex;
    ASSERT_TRUE(data.GetEncodedSignature(&client, hex)) << data.ErrorText.toStdString();
    EXPECT_LE(hex.size() / 2, data.ReservedLength(&client));
    // Failure: false, and the reason in the error text.
    client.URL = s.url("http", "/tsa-untrusted");
    EXPECT_FALSE(data.GetEncodedSignature(&client, hex));
    EXPECT_TRUE(data.ErrorText.startsWith("GetTimeStamp: ")) << data.ErrorText.toStdString();
    EXPECT_TRUE(hex.isEmpty());
}

} // namespace
