// The metadata pane as a person meets it: tessivo-host previews a file
// by its path through the 32-bit library, the bus starts the program's preview service,
// and the window driver opens the pane, types a title and saves. pdfinfo
// judges the file; the pane shows the document again.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QStandardPaths>

using namespace tessivo::test;

namespace {

QString hostPath() { return builtProgram(QStringLiteral("tests/tools/host/tessivo-host")); }

// The report is read and parsed afresh at each call, so the result holds what had been written up
// to then. Lines keep their order, which the checks below need to tell earlier events from later
// ones.
std::vector<QJsonObject> reportLines(const QString& path, const QString& event)
{
    std::vector<QJsonObject> out;
    for (const QJsonObject& line : probeJsonLines(readFileBytes(path)))
        if (line.value(QStringLiteral("event")).toString() == event)
            out.push_back(line);
    return out;
}

} // namespace

TEST(MetadataPaneX11, AnEditSavedFromThePaneReachesTheFileAndTheDocumentShowsAgain)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no X11 display";
    for (const char* tool : {"dbus-run-session", "pdfinfo"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    const QString dir = testTempDir();
    ASSERT_TRUE(QDir().mkpath(dir + "/data"));
    const QString report = dir + "/report.jsonl";
    const QString drive = dir + "/drive.jsonl";
    // The shell loop below counts "rendered" lines in this file, so lines left by an earlier run
    // would end the wait too early.
    QFile::remove(report);
    // The two dumps around the save are the states compared at the end. The wait for the second
    // "rendered" keeps the last dump from being taken before the saved document is back. The bytes
    // c3 a4 are one non-ASCII letter in UTF-8, so the title also tests the encoding on its way
    // into the file.
    ASSERT_TRUE(writeFileBytes(
        drive, "{\"click\":\"ShowMetadataBtn\"}\n"
               "{\"dump\":true}\n"
               "{\"edit\":{\"list\":\"MetadataVST\",\"row\":0,\"column\":\"Value\",\"text\":\"Driven title \xc3\xa4\"}}\n"
               "{\"dump\":true}\n"
               "{\"click\":\"SaveMetadataBtn\"}\n"
               "{\"wait\":\"rendered\",\"count\":2,\"ms\":60000}\n"
               "{\"dump\":true}\n"));
    // Registration and preview run with the same environment, so both work on the data folder made
    // above. H carries the host's path into the shell script.
    QStringList env = busServerEnvironment(dir + "/data");
    env << "TESSIVO_UI_REPORT=" + report << "TESSIVO_UI_DRIVE=" + drive << "H=" + hostPath() << "QT_QPA_PLATFORM=xcb";
    const ProcessResult reg = runProcess(
        hostPath(), {"--json", "--view", "32", "--register", builtProgram("program/libPDFTessivo.so")}, 120000, {}, env);
    ASSERT_EQ(reg.exitCode, 0) << reg.out.constData() << reg.err.constData();
    const QString pdf = dir + "/driven.pdf";
    ASSERT_TRUE(writeFileBytes(pdf, onePagePdf("0 0 0 rg 20 80 160 40 re f", 200, 200)));

    // The loop looks up to 1800 times, 0.05 s apart, about 90 s in all: less than the host's hold
    // of 120 s and the 300 s limit of the whole run. Exit code 7 means that the host died or the
    // second rendering never came. The last half second leaves time for the final dump.
    const ProcessResult r = runProcess(
        "dbus-run-session",
        {"--", "sh", "-c",
         "cd \"" + dir + "\"\n"
         "\"$H\" --json --view 32 --init file --preview \"" + pdf + "\" --window --size 640x480 --hold 120000 > host.out &\n"
         "hp=$!\n"
         "n=0; until [ \"$(grep -c '\"rendered\"' \"$TESSIVO_UI_REPORT\" 2>/dev/null || true)\" -ge 2 ] 2>/dev/null; do\n"
         "  n=$((n+1)); if [ $n -gt 1800 ] || ! kill -0 $hp 2>/dev/null; then kill $hp 2>/dev/null; exit 7; fi\n"
         "  sleep 0.05; done\n"
         "sleep 0.5; kill $hp; wait $hp 2>/dev/null; exit 0\n"},
        300000, {}, env);
    ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData() << readFileBytes(report).constData();

    const std::vector<QJsonObject> saved = reportLines(report, "metadatasaved");
    ASSERT_EQ(saved.size(), 1u) << readFileBytes(report).constData();
    EXPECT_TRUE(saved[0].value("result").toBool()) << saved[0].value("error").toString().toStdString();
    EXPECT_EQ(saved[0].value("path").toString(), pdf);
    const ProcessResult info = runProcess("pdfinfo", {pdf});
    EXPECT_TRUE(info.out.contains(QByteArray("Title:") + QByteArray(11, ' ') + "Driven title \xc3\xa4\n")) << info.out.constData();
    // Before Save the row showed the text and waited; after it, nothing waits.
    const std::vector<QJsonObject> states = reportLines(report, "state");
    ASSERT_GE(states.size(), 2u);
    // Counted from the end: the last state is the dump after the save, the one before it the dump
    // between typing and saving.
    const QJsonObject before = states[states.size() - 2].value("controls").toObject().value("MetadataVST").toObject();
    EXPECT_TRUE(before.value("pending").toBool());
    EXPECT_EQ(before.value("rows").toArray().at(0).toObject().value("value").toString(),
              QString::fromUtf8("Driven title \xc3\xa4"));
    const QJsonObject after = states.back().value("controls").toObject().value("MetadataVST").toObject();
    EXPECT_FALSE(after.value("pending").toBool());
    EXPECT_EQ(after.value("warning").toString(), "");
    // The document was shown again after the save.
    const std::vector<QJsonObject> rendered = reportLines(report, "rendered");
    ASSERT_GE(rendered.size(), 2u);
    EXPECT_EQ(rendered.back().value("file").toString(), pdf);
}
