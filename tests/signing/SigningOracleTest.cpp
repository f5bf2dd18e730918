// Signing as a person does it until the signing tool exists: through the
// probe, with an ID of the store or a PFX file, time-stamped by a local
// authority, judged by pdfsig, mutool, openssl and qpdf.

#include "LocalServers.h"
#include "SigningFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <gtest/gtest.h>

using namespace tessivo::test;
using namespace tessivo::test::signing;

namespace {

// A second call with the same name overwrites the first file, so tests that need several files at
// once give each its own name.
QString fixture(const QString& name, const QByteArray& bytes)
{
    const QString path = testTempDir() + "/" + name;
    writeFileBytes(path, bytes);
    return path;
}

// Input and output are the same path here, so the original bytes survive in two places that are
// both checked: as the prefix of the signed file and in the backup.
TEST(SigningProbe, StoreIdSignsAFieldInPlaceWithABackup)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("openssl");
    TESSIVO_REQUIRE_TOOL("pdfsig");
    TESSIVO_REQUIRE_TOOL("mutool");
    QString why;
    const auto id = RsaIdFromProbe(testTempDir() + "/rsa", &why);
    ASSERT_TRUE(id) << why.toStdString();
    const QString store = testTempDir() + "/rsa/store";
    const ProcessResult listed = runProbe({"cert", "list", "--store", store});
    const auto ids = probeJsonLines(listed.out);
    ASSERT_EQ(ids.size(), 1u) << listed.err.toStdString();
    // The store was created for this test and holds one ID, so the first line of the list is the
    // right one. Its serial is what --id takes when --store is given.
    const QString serial = ids.front()["serial"].toString();

    const QByteArray source = EmptyFieldPdf();
    const QString file = fixture("contract.pdf", source);
    const ProcessResult fields = runProbe({"sign", "fields", file});
    ASSERT_EQ(fields.exitCode, 0) << fields.err.toStdString();
    const auto found = probeJsonLines(fields.out);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front()["name"].toString(), "Approval");
    EXPECT_EQ(found.front()["text"].toString(), "Approval (Boss)");
    EXPECT_EQ(found.front()["pageIndex"].toInt(), 0);
    // The rectangle of the empty field is checked before signing, so that the zeros in the signing
    // record further down are known to come from signing.
    EXPECT_EQ(found.front()["rect"].toArray(), (QJsonArray{300, 100, 500, 160}));

    const ProcessResult signedRun =
        runProbe({"sign", "file", file, file, "--store", store, "--id", serial, "--password", "pw", "--field",
                  "Approval", "--hash", "2", "--signer-name", "Probe Signer", "--reason", "Agreed", "--backup"});
    ASSERT_EQ(signedRun.exitCode, 0) << signedRun.err.toStdString();
    // The search includes a closing quote, as it would stand at the end of a JSON string value;
    // the bare letters could turn up in other output.
    EXPECT_FALSE((signedRun.out + signedRun.err).contains("pw\"")) << "no password is printed";
    const auto record = probeJsonLines(signedRun.out);
    ASSERT_EQ(record.size(), 1u);
    const QJsonObject r = record.front();
    EXPECT_EQ(r["field"].toString(), "Approval");
    // The record counts pages from 1, while pageIndex in the field list above counts from 0: both
    // mean the same page.
    EXPECT_EQ(r["page"].toInt(), 1);
    EXPECT_EQ(r["rect"].toArray(), (QJsonArray{0, 0, 0, 0})) << "invisible: the field is emptied of its look";
    EXPECT_GT(r["used"].toInt(), 0);
    // The message has to fit the space set aside for it in /Contents, since the byte range is
    // fixed around that space.
    EXPECT_LE(r["used"].toInt(), r["reserved"].toInt());
    const LastSignature last = ReadLastSignature(readFileBytes(file));
    ASSERT_TRUE(last.Error.isEmpty()) << last.Error.toStdString();
    // The range the probe reports is compared with the one parsed from the file's own bytes, so a
    // record that does not describe the written file fails.
    const QJsonArray range = r["byterange"].toArray();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(range[i].toInteger(), last.Range[size_t(i)]) << i;
    EXPECT_EQ(JudgeSigned(file, source, 1, *id), QString());
    const QStringList backups = QDir(testTempDir()).entryList({"contract*.bak*"});
    ASSERT_EQ(backups.size(), 1) << backups.join(' ').toStdString();
    EXPECT_EQ(readFileBytes(testTempDir() + "/" + backups.front()), source);
    const ProcessResult after = runProbe({"sign", "fields", file});
    EXPECT_EQ(after.exitCode, 0);
    EXPECT_TRUE(probeJsonLines(after.out).empty()) << "the signed field is no longer empty";
}

// Every case names the same output path and nothing removes it between them, so a case that did
// write would also fail those after it. What is checked is the exit code, a single line of error
// text and the absence of the file.
TEST(SigningProbe, RefusedBeforeAnythingIsWritten)
{
    TESSIVO_REQUIRE_TOOL("openssl");
    QString why;
    const auto id = EcIdFromOpenssl(testTempDir() + "/ec", &why);
    ASSERT_TRUE(id) << why.toStdString();
    const QString in = fixture("in.pdf", OnePagePdf()), out = testTempDir() + "/out.pdf";
    struct Case {
        const char* name;
        QStringList args;
        int exitCode;
        QString error;
    };
    // The cases run from outside in: a wrong password fails at the ID, a missing file at opening,
    // and an unknown field name once the document can be read. The missing file has its own exit
    // code, 2, and the others give 1.
    const Case cases[] = {
        {"a wrong PFX password", {"sign", "file", in, out, "--id", id->Pfx, "--password", "wrong"}, 1, "password"},
        {"a file that is not there", {"sign", "file", in + ".gone", out, "--id", id->Pfx, "--password", "pw"}, 2, ""},
        {"a field of no such name",
         {"sign", "file", in, out, "--id", id->Pfx, "--password", "pw", "--field", "Nope"}, 1,
         "Field \"Nope\" not found"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = runProbe(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err.toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << c.name << ": one line: " << r.err.toStdString();
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(c.error)) << c.name << ": " << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(out)) << c.name;
        // The wrong password must not be echoed in the message, again searched for with a closing
        // quote.
        EXPECT_FALSE(r.err.contains("wrong\"")) << c.name;
    }
    // OnePagePdf builds the same bytes on each call, so calling it again serves as the record of
    // what the input held.
    EXPECT_EQ(readFileBytes(in), OnePagePdf());
}

// No field is named, so a new one is made on the page given by --page. The same input is signed
// twice, first with an authority that answers and then with one that refuses, and it must be
// unchanged at the end.
TEST(SigningProbe, TimeStampedByALocalAuthority)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("openssl");
    TESSIVO_REQUIRE_TOOL("pdfsig");
    TESSIVO_REQUIRE_TOOL("mutool");
    TESSIVO_START_LOCAL_SERVERS(servers);
    QString why;
    const auto id = EcIdFromOpenssl(testTempDir() + "/ec", &why);
    ASSERT_TRUE(id) << why.toStdString();
    const QByteArray source = ThreePagesWithTotalPdf();
    const QString in = fixture("stamped.pdf", source), out = testTempDir() + "/stamped-signed.pdf";
    const ProcessResult r = probe(servers, {"sign", "file", in, out, "--id", id->Pfx, "--password", "pw", "--tsa",
                                            servers.url("http", "/tsa"), "--page", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject record = firstJson(r.out);
    EXPECT_EQ(record["page"].toInt(), 2);
    EXPECT_EQ(JudgeSigned(out, source, 1, *id), QString());
    // The token sits in the signer's unsigned attributes.
    const LastSignature last = ReadLastSignature(readFileBytes(out));
    // JudgeSigned verifies the signature but does not look for a time stamp, so the message is
    // printed in full and searched for the attribute's name.
    writeFileBytes(testTempDir() + "/stamped.der", last.Der);
    const ProcessResult print =
        runProcess("openssl", {"cms", "-cmsout", "-print", "-inform", "DER", "-in", testTempDir() + "/stamped.der"});
    EXPECT_TRUE(print.out.contains("id-smime-aa-timeStampToken")) << print.out.left(4000).toStdString();
    // The log shows that the token was requested from the local server during the run.
    EXPECT_TRUE(servers.requestLog().contains("POST /tsa"));

    // An authority that grants the probe of the size and refuses the real
    // request: nothing is written.
    QFile::remove(out);
    // The first run's output is gone by now, so a file at that path could only come from this run.
    const ProcessResult refused = probe(servers, {"sign", "file", in, out, "--id", id->Pfx, "--password", "pw",
                                                  "--tsa", servers.url("http", "/tsa-reject-probe")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains("GetTimeStamp")) << refused.err.toStdString();
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_EQ(readFileBytes(in), source);
}

} // namespace
