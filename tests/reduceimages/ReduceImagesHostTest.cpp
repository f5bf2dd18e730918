// The reduce-images window opened by the real program for a job from the
// file manager's menu (tessivo-host invokes the item, the program shows the
// window offscreen, the window driver runs the batch), and the command-line
// export run hidden through the launcher, judged by pdfimages.

#include "ReduceFixtures.h"

#include "../shellext32/ProgramMenuHost.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::test::reduce;

namespace {

// Each line that is not blank is parsed as a JSON document of its own. One that does not parse
// becomes an empty object, which eventsOf then passes over because its event name is empty.
QList<QJsonObject> reportLines(const QString& path)
{
    QList<QJsonObject> lines;
    for (const QByteArray& line : readFileBytes(path).split('\n'))
        if (!line.trimmed().isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    return lines;
}

QList<QJsonObject> eventsOf(const QList<QJsonObject>& lines, const QString& event)
{
    QList<QJsonObject> out;
    for (const QJsonObject& l : lines)
        if (l.value("event").toString() == event)
            out << l;
    return out;
}

// pdfimages prints two heading lines, so lines[2] is the first image and its fourth column the
// width. Without an image the result is -1 or 0, which matches no expected width.
int firstImageWidth(const QString& file)
{
    const QList<QByteArray> lines = runProcess("pdfimages", {"-list", file}).out.split('\n');
    return lines.size() > 2 ? lines[2].simplified().split(' ').value(3).toInt() : -1;
}

class ReduceImagesHost : public ProgramMenuHost {
protected:
    void SetUp() override
    {
        ProgramMenuHost::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // asked for here before docs is used.
        if (HasFatalFailure())
            return;
        if (!haveTool("pdfimages"))
            GTEST_SKIP() << "pdfimages missing; test skipped";
        ASSERT_TRUE(writeFileBytes(docs + "/a.pdf", ImagesFixturePdf()));
        ASSERT_TRUE(writeFileBytes(docs + "/b.pdf", ImagesFixturePdf()));
    }
};

TEST_F(ReduceImagesHost, TheMenuItemOpensTheWindowAndReducesTheBatch)
{
    // The steps must be on disk before invoke starts the run, and both settings must come before
    // the click that starts the batch.
    ASSERT_TRUE(writeFileBytes(drive, R"([{"dump":true},{"set":{"ColorResamplePercentage":50}},
        {"set":{"FileSaveMode":"Overwrite the original files, keep a backup"}},{"click":"Button1"}])"));
    EXPECT_EQ(invoke("PDF-Tessivo/Optimize Images...", {"a.pdf", "b.pdf"}), 0) << readFileBytes(report).toStdString();
    const QList<QJsonObject> lines = reportLines(report);
    const QList<QJsonObject> shown = eventsOf(lines, "shown");
    ASSERT_EQ(shown.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(shown[0].value("window").toString(), "ReduceImagesSize");
    // The job names the files by full path and in the order they were selected.
    EXPECT_EQ(shown[0].value("jobFiles").toArray(), QJsonArray({docs + "/a.pdf", docs + "/b.pdf"}));
    EXPECT_TRUE(shown[0].value("settings").toString().startsWith("<bit>"));
    const QJsonObject controls = shown[0].value("controls").toObject();
    for (const char* name : {"ColorConvertMethod", "ColorResamplePercentage", "ColorInterMode", "FileSaveMode",
                             "ExtraOptionsBtn", "Button1", "PreviewBtn", "CancelBtn"})
        EXPECT_TRUE(controls.value(name).toObject().value("visible").toBool()) << name;
    EXPECT_EQ(eventsOf(lines, "output").size(), 2);
    for (const char* name : {"a", "b"}) {
        // Half of 240 in the file itself, while the backup beside it still has the full width.
        EXPECT_EQ(firstImageWidth(docs + "/" + name + ".pdf"), 120) << name;
        EXPECT_EQ(firstImageWidth(docs + "/" + name + ".bak.pdf"), 240) << name;
    }
    // An ASSERT, since the next line reads element 0.
    ASSERT_EQ(eventsOf(lines, "closed").size(), 1);
    EXPECT_EQ(eventsOf(lines, "closed")[0].value("result").toString(), "ok");
}

// Sets up a small installation of its own for the command-line tool: the library, the tool and,
// under the program's name, a script that starts the built program.
class ReduceImagesExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveTool("pdfimages"))
            GTEST_SKIP() << "pdfimages missing; test skipped";
        // A new number for each test gives it fresh folders; QFile::copy fails when the target
        // exists.
        static int n = 0;
        inst = testTempDir() + QStringLiteral("/xinst%1").arg(++n);
        docs = testTempDir() + QStringLiteral("/xdocs%1").arg(n);
        QDir().mkpath(inst);
        QDir().mkpath(docs);
        ASSERT_TRUE(QFile::copy(shellLibraryPath(), inst + "/libPDFTessivo.so"));
        ASSERT_TRUE(QFile::copy(builtProgram("program/pdftessivo-tool"), inst + "/pdftessivo-tool"));
        // exec puts the program in the shell's place, so its exit code reaches the caller, and
        // "$@" passes arguments with spaces on unsplit.
        const QString script = QStringLiteral("#!/bin/sh\nexec '%1' \"$@\"\n").arg(programPath());
        ASSERT_TRUE(writeFileBytes(inst + "/PDF-Tessivo", script.toUtf8()));
        // A file just written has no execute permission, and the script could not be started
        // without it.
        QFile::setPermissions(inst + "/PDF-Tessivo", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        a = docs + "/a.pdf";
        b = docs + "/b.pdf";
        ASSERT_TRUE(writeFileBytes(a, ImagesFixturePdf()));
        ASSERT_TRUE(writeFileBytes(b, ImagesFixturePdf()));
    }
    ProcessResult tool(const QStringList& items) { return runProcess(inst + "/pdftessivo-tool", items, 300000); }
    QString inst, docs, a, b;
};

TEST_F(ReduceImagesExport, RunsHiddenAndNamesWhatFailed)
{
    // The files travel as one argument, joined by semicolons.
    const ProcessResult ok = tool({"OptimizeImages", "ResamplePercentage=50", "-s", a + ";" + b});
    EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    EXPECT_EQ(firstImageWidth(a), 120);
    EXPECT_EQ(firstImageWidth(b), 120);

    const QString damaged = docs + "/damaged.pdf";
    ASSERT_TRUE(writeFileBytes(damaged, "%PDF-1.7\nthis is no document, only its first line\n"));
    // The damaged file goes first, so that the result of b shows the batch going on after a
    // failure. The exit code is still 1.
    const ProcessResult failed = tool({"OptimizeImages", "ResamplePercentage=50", "-s", damaged + ";" + b});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.err.count(damaged.toUtf8()), 1) << failed.err.toStdString();
    EXPECT_TRUE(failed.err.contains("Operation failed")) << failed.err.toStdString();
    // b was already halved by the first call, so another 50 percent takes it from 120 to 60.
    EXPECT_EQ(firstImageWidth(b), 60) << "the file after the failed one is done";
}

} // namespace
