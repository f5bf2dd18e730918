// The anonymise tool with the real program: opened from the file manager's
// menu through tessivo-host and driven as a person uses it, and run without
// a window by pdftessivo-tool's export; the files judged by pdfinfo, qpdf
// and a byte search, the exit codes and standard error as the caller sees
// them.

#include "AnonymizeFixtures.h"

#include "../mixtools/MixToolsTestSupport.h"
#include "../shellext32/ProgramMenuHost.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::test::anon;

namespace {

class AnonymizeHost : public ProgramMenuHost {
protected:
    void SetUp() override
    {
        ProgramMenuHost::SetUp();
        if (HasFatalFailure())
            return;
        for (const char* leaf : {"a.pdf", "b.pdf"})
            ASSERT_TRUE(writeFileBytes(docs + '/' + leaf, metadataPdf()));
    }

    QList<QJsonObject> messages(const QString& kind) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject& m : eventsOf(reportLines(report), "message"))
            if (m.value("kind").toString() == kind)
                out << m;
        return out;
    }
};

TEST_F(AnonymizeHost, TheMenuItemOpensTheWindowWithTheMenusChoicesAndRunsTheBatch)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    ASSERT_TRUE(writeFileBytes(drive, R"([{"click":"Button1"}])"));
    EXPECT_EQ(invoke("PDF-Tessivo/Anonymize...", {"a.pdf", "b.pdf"}), 0);
    const QList<QJsonObject> lines = reportLines(report);
    const QList<QJsonObject> shown = eventsOf(lines, "shown");
    ASSERT_EQ(shown.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(shown[0].value("window").toString(), "Anonymize");
    const QStringList files = {docs + "/a.pdf", docs + "/b.pdf"};
    EXPECT_EQ(shown[0].value("jobFiles").toArray(), QJsonArray::fromStringList(files));
    const QJsonObject controls = shown[0].value("controls").toObject();
    // The menu asks for the Info dictionary and the document's packet.
    EXPECT_TRUE(controls.value("ClearInfoDictionary").toObject().value("checked").toBool());
    EXPECT_TRUE(controls.value("ClearDocumentXMP").toObject().value("checked").toBool());
    EXPECT_FALSE(controls.value("ClearComponentsXMP").toObject().value("checked").toBool());
    EXPECT_FALSE(controls.value("ProgressBar1").toObject().value("visible").toBool());

    QList<int> positions;
    for (const QJsonObject& p : eventsOf(lines, "progress")) {
        EXPECT_EQ(p.value("bar").toString(), "ProgressBar1");
        EXPECT_EQ(p.value("max").toInt(), 2);
        positions << p.value("pos").toInt();
    }
    EXPECT_EQ(positions, QList<int>({1, 2}));
    QStringList outputs;
    for (const QJsonObject& o : eventsOf(lines, "output"))
        outputs << o.value("path").toString();
    EXPECT_EQ(outputs, files);
    ASSERT_EQ(eventsOf(lines, "closed").size(), 1);
    EXPECT_EQ(eventsOf(lines, "closed")[0].value("result").toString(), "ok");

    for (const QString& f : files) {
        SCOPED_TRACE(f.toStdString());
        EXPECT_EQ(runProcess("qpdf", {"--check", f}).exitCode, 0);
        const Oracles after(f);
        EXPECT_FALSE(after.info.contains("Secret")) << after.info.toStdString();
        EXPECT_FALSE(after.meta.contains("Secret")) << after.meta.toStdString();
        EXPECT_TRUE(readFileBytes(f).contains("SecretPageXmp")) << "components were not asked for";
        EXPECT_EQ(after.secretTitles, 0);
    }
}

// A person is there: the password of an encrypted file is asked (and typed
// by the drive file's text step), the file is anonymised with it, and the
// password is nowhere in the report.
TEST_F(AnonymizeHost, AnEncryptedFileIsAnonymisedWithThePasswordAskedInTheWindow)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString secret = "0pen-sesame";
    const QString locked = docs + "/locked.pdf";
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", secret, "owner-" + secret, "256", "--", docs + "/a.pdf", locked})
                  .exitCode,
              0);
    ASSERT_TRUE(writeFileBytes(drive, QJsonDocument(QJsonArray{QJsonObject{{"text", secret}},
                                                               QJsonObject{{"click", "Button1"}}})
                                          .toJson()));
    qputenv("TESSIVO_NONINTERACTIVE", "0");
    const int exit = invoke("PDF-Tessivo/Anonymize...", {"locked.pdf"});
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    EXPECT_EQ(exit, 0);
    const QList<QJsonObject> asked = messages("password");
    ASSERT_EQ(asked.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(asked[0].value("text").toString(), locked);
    EXPECT_FALSE(readFileBytes(report).contains(secret.toUtf8()));
    EXPECT_EQ(runProcess("qpdf", {"--check", "--password=" + secret, locked}).exitCode, 0);
    const Oracles after(locked, secret);
    EXPECT_FALSE(after.info.contains("Secret")) << after.info.toStdString();
    EXPECT_FALSE(after.meta.contains("Secret")) << after.meta.toStdString();
    EXPECT_TRUE(after.text.contains("Plain words stay"));
}

// The command-line export without a window ("-s"): exit 0 when every file
// was done; a damaged, a signed and an encrypted file are each one line on
// standard error, nobody is asked a password, the other files are done and
// the exit code is 1.
TEST_F(AnonymizeHost, TheHiddenExportEndsWithZeroOnlyWhenEveryFileWasDone)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString launcher = inst + "/pdftessivo-tool";
    ASSERT_TRUE(QFile::copy(builtProgram("program/pdftessivo-tool"), launcher));
    // The program itself beside the library, so that its exit code is the one the export sees.
    ASSERT_TRUE(writeFileBytes(inst + "/PDF-Tessivo", QStringLiteral("#!/bin/sh\nexec '%1' \"$@\"\n").arg(programPath()).toUtf8()));
    ASSERT_TRUE(writeFileBytes(drive, "[]"));
    const QString a = docs + "/a.pdf", b = docs + "/b.pdf";
    const ProcessResult ok = runProcess(launcher, {"Anonymize", "-docinfo", "-docxmp", "-s", a + ";" + b}, 120000);
    EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    EXPECT_TRUE(ok.err.isEmpty()) << ok.err.toStdString();
    for (const QString& f : {a, b}) {
        EXPECT_EQ(runProcess("qpdf", {"--check", f}).exitCode, 0);
        EXPECT_EQ(Oracles(f).secretTitles, 0) << f.toStdString();
    }
    // A file with nothing left to remove counts as done.
    EXPECT_EQ(runProcess(launcher, {"Anonymize", "-docinfo", "-s", a}, 120000).exitCode, 0);
    EXPECT_EQ(Oracles(a).secretTitles, 0);

    const QString bad = docs + "/damaged.pdf", sig = docs + "/signed.pdf", locked = docs + "/locked.pdf",
                  good = docs + "/good.pdf";
    ASSERT_TRUE(writeFileBytes(bad, damagedPdf()));
    ASSERT_TRUE(writeFileBytes(sig, signedPdf()));
    ASSERT_TRUE(writeFileBytes(good, metadataPdf()));
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "u", "o", "256", "--", good, locked}).exitCode, 0);
    const QByteArray sigHash = sha256Of(sig);
    qputenv("TESSIVO_NONINTERACTIVE", "0");
    const ProcessResult failed = runProcess(
        launcher, {"Anonymize", "-docinfo", "-docxmp", "-compxmp", "-s", bad + ";" + sig + ";" + locked + ";" + good},
        120000);
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    EXPECT_EQ(failed.exitCode, 1) << failed.err.toStdString();
    QStringList errLines = QString::fromUtf8(failed.err).split('\n', Qt::SkipEmptyParts);
    // The export's own closing line names the exit code.
    errLines.removeIf([](const QString& l) { return l.contains("exit code"); });
    ASSERT_EQ(errLines.size(), 3) << failed.err.toStdString();
    EXPECT_TRUE(errLines[0].endsWith(bad)) << errLines[0].toStdString();
    EXPECT_TRUE(errLines[1].endsWith(sig) && errLines[1].contains("signature")) << errLines[1].toStdString();
    EXPECT_TRUE(errLines[2].endsWith(locked)) << errLines[2].toStdString();
    EXPECT_TRUE(messages("password").isEmpty()) << readFileBytes(report).toStdString();
    EXPECT_EQ(sha256Of(sig), sigHash);
    EXPECT_EQ(Oracles(good).secretTitles, 0);
    EXPECT_FALSE(readFileBytes(good).contains("SecretPageXmp"));
    const QList<QJsonObject> logs = eventsOf(reportLines(report), "runlog");
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs[0].value("lines").toArray().size(), 3);
}

} // namespace
