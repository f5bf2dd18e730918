// The rotate-pages window opened by the real program for a job from the file
// manager's menu (tessivo-host invokes the item, the program shows the
// window offscreen, the window driver turns the batch), and the command-line
// export run hidden through the launcher, judged by pdfinfo.

#include "RotatePagesTestSupport.h"

#include "../shellext32/ProgramMenuHost.h"

#include <QJsonArray>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::test::rotate;

namespace {

// These tests turn the pages of small PDFs through the program's two entry points and check the
// result from outside with pdfinfo. The window tests write a drive script first, invoke the menu
// item, then read the report for what was shown, asked and written. The export tests run the
// command-line tool from a private install folder and judge exit code, error text and files.
// Turned files keep their paths, so later checks in a test see the effect of earlier runs.
class RotatePagesHost : public ProgramMenuHost {
protected:
    void SetUp() override
    {
        ProgramMenuHost::SetUp();
        // A fatal assertion in the base set-up only returns from that function, so without this
        // check the fixtures would be built on a half-made host.
        if (HasFatalFailure())
            return;
        ASSEMBLER_REQUIRE_ORACLES();
        a = portraitPages(docs, "a.pdf", 3);
        b = portraitPages(docs, "b.pdf", 2);
    }
    QString a, b;
};

TEST_F(RotatePagesHost, TheMenuItemOpensTheWindowAndTurnsTheBatch)
{
    ASSERT_TRUE(writeFileBytes(drive, R"([{"dump":true},{"set":{"RotationAngle":"180"}},{"set":{"PageRange":"1;last"}},
        {"click":"Button1"}])"));
    EXPECT_EQ(invoke("PDF-Tessivo/Rotate pages...", {"a.pdf", "b.pdf"}), 0);
    const QList<QJsonObject> lines = reportLines(report);
    const QList<QJsonObject> shown = eventsOf(lines, "shown");
    ASSERT_EQ(shown.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(shown[0].value("window").toString(), "RotatePages");
    EXPECT_EQ(shown[0].value("jobFiles").toArray(), QJsonArray({a, b}));
    const QJsonObject controls = shown[0].value("controls").toObject();
    // A control absent from the report reads as an empty object and then as false, so a missing
    // control fails here just like a hidden one.
    for (const char* name : {"RotationAngle", "AutoDeskewCheckBox", "PageRange", "RotatePagesRangeHint",
                             "ResizeContentRB", "Button1", "PreviewBtn", "Button2", "AdditionalOptionsBtn"})
        EXPECT_TRUE(controls.value(name).toObject().value("visible").toBool()) << name;
    // The range "1;last" is worked out for each file: pages 1 and 3 of the three-page file, and
    // both pages of the two-page one.
    EXPECT_EQ(pageRotations(a), (std::vector<int>{180, 0, 180}));
    EXPECT_EQ(pageRotations(b), (std::vector<int>{180, 180}));
    const QList<QJsonObject> outputs = eventsOf(lines, "output");
    ASSERT_EQ(outputs.size(), 2);
    EXPECT_EQ(outputs[0].value("path").toString(), a);
    EXPECT_EQ(outputs[1].value("path").toString(), b);
    // Other bars may report too; only ProgressBar1 counts files, so a batch of two gives 1, then
    // 2.
    QList<int> positions;
    for (const QJsonObject& p : eventsOf(lines, "progress"))
        if (p.value("bar").toString() == "ProgressBar1")
            positions << p.value("pos").toInt();
    EXPECT_EQ(positions, (QList<int>{1, 2}));
    ASSERT_EQ(eventsOf(lines, "closed").size(), 1);
    EXPECT_EQ(eventsOf(lines, "closed")[0].value("result").toString(), "ok");
}

// A file that needs a password to open asks for it in the window; its
// answer turns the pages, and the password is kept nowhere.
TEST_F(RotatePagesHost, AnEncryptedFileAsksInTheWindow)
{
    const QString locked = docs + "/locked.pdf";
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "user-pw", "owner-pw", "256", "--", a, locked}).exitCode, 0);
    ASSERT_TRUE(writeFileBytes(drive, R"([{"text":"user-pw"},{"click":"Button1"}])"));
    // The drive file answers for the person; nothing else may keep the
    // password dialog from asking.
    const QByteArray nonInteractive = qgetenv("TESSIVO_NONINTERACTIVE");
    qunsetenv("TESSIVO_NONINTERACTIVE");
    const int code = invoke("PDF-Tessivo/Rotate pages...", {"locked.pdf"});
    // Restored before the first check, because a failing ASSERT leaves the test at once and would
    // leave the variable unset for later tests.
    qputenv("TESSIVO_NONINTERACTIVE", nonInteractive);
    EXPECT_EQ(code, 0) << readFileBytes(report).toStdString();
    const QList<QJsonObject> asked = eventsOf(reportLines(report), "message");
    ASSERT_EQ(asked.size(), 1) << "one question for the password, asked once";
    EXPECT_EQ(asked[0].value("kind").toString(), "password");
    // pageRotations passes no password and would return an empty list for this file, so pdfinfo is
    // called directly with one.
    const ProcessResult info = runProcess("pdfinfo", {"-upw", "user-pw", "-f", "1", "-l", "3", locked});
    EXPECT_EQ(info.out.count("rot:   90"), 3) << info.out.toStdString();
    const ProcessResult dump = runProbe({"settings-dump", "Software\\PDFTessivo\\PDFTools\\RotatePages"});
    EXPECT_FALSE(dump.out.contains("user-pw"));
    EXPECT_FALSE(readFileBytes(report).contains("user-pw"));
}

// Builds an install folder and a documents folder for each test, with no menu host involved.
class RotatePagesExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSEMBLER_REQUIRE_ORACLES();
        // Each test gets a new fixture object, so the counter must be static to keep folder names
        // apart: rinst1 with rdocs1, then rinst2 with rdocs2.
        static int n = 0;
        inst = assembler::freshDir(QStringLiteral("rinst%1").arg(++n));
        docs = assembler::freshDir(QStringLiteral("rdocs%1").arg(n));
        ASSERT_TRUE(QFile::copy(shellLibraryPath(), inst + "/libPDFTessivo.so"));
        ASSERT_TRUE(QFile::copy(builtProgram("program/pdftessivo-tool"), inst + "/pdftessivo-tool"));
        // The exec replaces the shell, so the exit code and error output are the program's own,
        // and the quoted "$@" keeps arguments with spaces whole.
        const QString script = QStringLiteral("#!/bin/sh\nexec '%1' \"$@\"\n").arg(programPath());
        ASSERT_TRUE(writeFileBytes(inst + "/PDF-Tessivo", script.toUtf8()));
        QFile::setPermissions(inst + "/PDF-Tessivo", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        a = portraitPages(docs, "a.pdf", 3);
        b = portraitPages(docs, "b.pdf", 2);
    }
    ProcessResult tool(const QStringList& items) { return runProcess(inst + "/pdftessivo-tool", items, 300000); }
    QString inst, docs, a, b;
};

TEST_F(RotatePagesExport, RunsHiddenAndNamesWhatFailed)
{
    const ProcessResult ok = tool({"Rotate", "Angle=90", "Pages=1-2", "-s", a + ";" + b});
    EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    EXPECT_EQ(pageRotations(a), (std::vector<int>{90, 90, 0}));
    EXPECT_EQ(pageRotations(b), (std::vector<int>{90, 90}));

    // A damaged file is named with its reason; the files around it are done.
    const QString damaged = damagedFile(docs, "damaged.pdf");
    const QString locked = docs + "/locked.pdf";
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "user-pw", "owner-pw", "256", "--", b, locked}).exitCode, 0);
    const QByteArray lockedBefore = sha256Of(locked);
    // The good files stand first and last, so a run that stopped at either bad file would leave b
    // unturned.
    const ProcessResult failed = tool({"Rotate", "Angle=-90", "-s", a + ";" + damaged + ";" + locked + ";" + b});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.err.contains("Unable to edit file") && failed.err.contains(damaged.toUtf8()))
        << failed.err.toStdString();
    EXPECT_TRUE(failed.err.contains(locked.toUtf8())) << "a hidden run names the locked file and goes on";
    EXPECT_EQ(failed.err.count(damaged.toUtf8()), 1) << "one line for each file not done";
    EXPECT_EQ(failed.err.count(locked.toUtf8()), 1) << failed.err.toStdString();
    EXPECT_EQ(sha256Of(locked), lockedBefore);
    // Angles add to what the first run left: 90 - 90 is 0, and the untouched third page goes from
    // 0 to -90, stored as 270.
    EXPECT_EQ(pageRotations(a), (std::vector<int>{0, 0, 270}));
    EXPECT_EQ(pageRotations(b), (std::vector<int>{0, 0}));
}

} // namespace
