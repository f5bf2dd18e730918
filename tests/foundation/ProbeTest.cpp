/*
 * Runs the command-line probe in child processes and checks exit code, standard output and error
 * text. Settings and files are written by the test first, since the runs read them from the store
 * or the disk. The later tests take a plain runProbe result as the reference and hold a served
 * run, or a run of the small program, against it. Checks on fixed text stand beside these
 * comparisons, because two runs that fail alike would also compare equal.
 */
#include "platform/settings/SettingsStore.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using tessivo::test::runProbe;

namespace {

// A one-page file with Info values, its cross-reference table counted here.
QString smallPdf()
{
    // Objects are numbered from 1 in array order. The references inside the strings, and /Root 1
    // and /Info 4 in the trailer, hold only while this order stays.
    const char* objects[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>",
                             "<< /Title (Small probe) /Author (Tests) >>"};
    QByteArray pdf = "%PDF-1.4\n";
    QByteArray table = "xref\n0 5\n0000000000 65535 f \n";
    int number = 0;
    for (const char* object : objects) {
        // The offset is taken before the object is appended: the header has 9 bytes, so object 1
        // gets 0000000009, and its 49 bytes put object 2 at 0000000058. Ten digits plus the ten
        // characters after them give the 20-byte entry that the PDF format requires.
        table += QByteArray::number(pdf.size()).rightJustified(10, '0') + " 00000 n \n";
        pdf += QByteArray::number(++number) + " 0 obj\n" + object + "\nendobj\n";
    }
    // Taken after the last object and before the table is appended, so it is the offset of the
    // word xref.
    const QByteArray start = QByteArray::number(pdf.size());
    pdf += table + "trailer\n<< /Size 5 /Root 1 0 R /Info 4 0 R >>\nstartxref\n" + start + "\n%%EOF\n";
    const QString path = tessivo::test::testTempDir() + "/small.pdf";
    EXPECT_TRUE(tessivo::test::writeFileBytes(path, pdf));
    return path;
}

} // namespace

TEST(Probe, OptionsStandBeforeOrAfterArgumentsAndFailuresAreOneLine)
{
    auto key = tessivo::platform::RegKey::open(tessivo::platform::RootKey::CurrentUser, "Software\\P", true);
    ASSERT_TRUE(key && key->writeString("Name", "value"));
    // An empty password may come as its own argument or after an equals sign, and a bare -- ends
    // the options. All three forms must print the same line.
    for (const QStringList& args : {QStringList{"settings-dump", "Software\\P", "--password", ""},
                                    QStringList{"settings-dump", "--password=", "Software\\P"},
                                    QStringList{"settings-dump", "--", "Software\\P"}}) {
        const auto r = runProbe(args);
        EXPECT_EQ(r.exitCode, 0) << args.join(' ').toStdString() << r.err.toStdString();
        EXPECT_EQ(r.out, "Name\t1\tvalue\n");
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }
    // An option without its value, an unknown command, a missing argument and a missing key: each
    // must leave standard output empty, so that a caller never takes an error for data.
    for (const QStringList& args : {QStringList{"settings-dump", "Software\\P", "--password"},
                                    QStringList{"no-such-command"}, QStringList{"settings-dump"},
                                    QStringList{"settings-dump", "Software\\Missing"}}) {
        const auto r = runProbe(args);
        EXPECT_EQ(r.exitCode, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    }
}

// Runs served by one probe process answer as runs of their own would, one
// after another, and a run past its bound is stopped without ending the
// server.
TEST(Probe, ServedRunsAnswerAsRunsOfTheirOwn)
{
    using tessivo::test::runProbeServed;
    auto key = tessivo::platform::RegKey::open(tessivo::platform::RootKey::CurrentUser, "Software\\Served", true);
    ASSERT_TRUE(key && key->writeString("Name", "value"));
    const QString script = tessivo::test::testTempDir() + "/served.js";
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The sleep is far longer than the bound of 1500 given below, so that run ends only by being
    // stopped.
    file.write("Echo('before'); Sleep(600000); Echo('late')");
    file.close();
    // The second round begins after a run was stopped, which shows that later requests are still
    // answered in full.
    for (int round = 0; round < 2; ++round) {
        for (const QStringList& args :
             {QStringList{"settings-dump", "Software\\Served"}, QStringList{"settings-dump", "Software\\Missing"},
              QStringList{"no-such-command"}, QStringList{"settings-dump"},
              QStringList{"doc-pages", tessivo::test::testTempDir() + "/missing.pdf"}}) {
            const auto own = runProbe(args);
            const auto served = runProbeServed(args);
            EXPECT_EQ(served.exitCode, own.exitCode) << args.join(' ').toStdString();
            EXPECT_EQ(served.out, own.out) << args.join(' ').toStdString();
            EXPECT_EQ(served.err, own.err) << args.join(' ').toStdString();
            EXPECT_FALSE(served.crashed || served.timedOut);
        }
        EXPECT_EQ(runProbeServed({"settings-dump", "Software\\Served"}).out, "Name\t1\tvalue\n");
        const auto stopped = runProbeServed({"script", "run", script}, 1500);
        EXPECT_TRUE(stopped.timedOut);
        EXPECT_FALSE(stopped.crashed);
    }
}

// tessivo-probe runs document information itself, without the libraries of
// the other commands, and becomes tessivo-probe-all for everything else:
// each answers as the full probe does.
TEST(Probe, TheSmallProbeRunsDocumentInformationAndHandsEveryOtherCommandOn)
{
    using tessivo::test::runProcess;
    using tessivo::test::smallProbePath;
    const QString pdf = smallPdf();
    // The flag own marks the commands the small program must run itself, a failing one with a
    // missing file among them.
    const struct {
        QStringList args;
        bool own;
    } cases[] = {{{"info", pdf}, true},
                 {{"batchinfo", pdf, "--def", "Project"}, true},
                 {{"info", tessivo::test::testTempDir() + "/missing.pdf"}, true},
                 {{"formats"}, false},
                 {{"help"}, false},
                 {{"no-such-command"}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QByteArray loads;
        const auto small = tessivo::test::runProcessRecordingLoads(smallProbePath(), c.args, loads);
        const auto full = runProbe(c.args);
        EXPECT_EQ(small.exitCode, full.exitCode);
        EXPECT_EQ(small.out, full.out);
        EXPECT_EQ(small.err, full.err);
        // Without this guard an empty record would pass the Qt Gui check below for each command
        // marked own.
        ASSERT_TRUE(loads.contains("libQt6Core")) << "the loader recorded nothing";
        // The full probe links Qt Gui, as most of its commands need.
        EXPECT_EQ(loads.contains("libQt6Gui"), !c.own);
    }
    EXPECT_TRUE(runProcess(smallProbePath(), {"info", pdf}).out.contains("Small probe"));
    // Served runs too.
    const auto served = runProcess(smallProbePath(), {"serve"}, 120000, "{\"args\": [\"info\", \"" +
                                                                           QFile::encodeName(pdf) + "\"]}\n");
    EXPECT_EQ(served.exitCode, 0) << served.err.toStdString();
    EXPECT_TRUE(served.out.startsWith("run 0 0 0 ")) << served.out.left(200).toStdString();
    EXPECT_TRUE(served.out.contains("Small probe"));

    // Alone in a folder it still runs its own commands, and says what it
    // misses for the others.
    const QString alone = tessivo::test::testTempDir() + "/alone/tessivo-probe";
    // QFile::copy does not create the target folder.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(alone).path()));
    ASSERT_TRUE(QFile::copy(smallProbePath(), alone));
    ASSERT_TRUE(QFile::setPermissions(alone, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const auto info = runProcess(alone, {"info", pdf});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_EQ(info.out, runProbe({"info", pdf}).out);
    // The same program now has no tessivo-probe-all beside it, so a command it would hand on must
    // fail with one line naming that program.
    const auto other = runProcess(alone, {"formats"});
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_TRUE(other.out.isEmpty());
    EXPECT_EQ(other.err.count('\n'), 1) << other.err.toStdString();
    EXPECT_TRUE(other.err.contains("tessivo-probe-all")) << other.err.toStdString();
}
