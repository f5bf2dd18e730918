// A "My Scripts" script started as the file manager starts it, through the
// hand-off writer: it merges the selected files into one, which qpdf and
// pdfinfo judge.

#include "PdfFixtures.h"
#include "TestSupport.h"

#include "core/config/ProgramPaths.h"
#include "scripting/lists/ActiveScripts.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;

// Saves a one-script list as MyScripts.dat in the user data folder, then has the hand-off writer
// start the program on two fixture PDFs, and reads back the echoed line and the merged file. The
// list has to be on disk before the writer runs, because the run names the script just by its
// title. An output left from an earlier run is deleted first, so the checks at the end judge what
// this run wrote.
TEST(ScriptMergerRun, AMyScriptsRunMergesTheSelectedFiles)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString one = testTempDir() + "/run-one.pdf";
    const QString two = testTempDir() + "/run-two.pdf";
    ASSERT_TRUE(writeFileBytes(one, BlankPagesPdf(2, "[0 0 200 300]")));
    ASSERT_TRUE(writeFileBytes(two, BlankPagesPdf(3, "[0 0 300 200]")));
    const QString out = testTempDir() + "/run-merged.pdf";
    QFile::remove(out);
    TActiveScriptsList list;
    list.AddScript("Merge all", "JScript",
                   "var m = CreateDocumentMerger(); var e = new Enumerator(SelectedFiles);"
                   "for (; !e.atEnd(); e.moveNext()) m.MergeDocument(e.item().Filename, e.item().NumPages == 3 ? '2-3' : '');"
                   "Echo(m.EndAndSaveTo('" + out + "') + ' ' + SelectedFiles.Count);");
    QString error;
    ASSERT_TRUE(list.SaveToFile(GetUserDataFolder() + "MyScripts.dat", false, &error)) << error.toStdString();
    const ProcessResult r = runProcess(builtProgram("tests/tools/handoff/tessivo-handoff-writer"),
                                       {programPath(), "--verb", "MyScripts", "--edit-flag", "0", "--script-name",
                                        "Merge all", "--console", "--file", one, "--file", two});
    ASSERT_FALSE(r.crashed) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("true 2\n")) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(0, runProcess("qpdf", {"--check", out}).exitCode);
    // Both pages of the first file and pages 2-3 of the three-page second one make 4.
    EXPECT_EQ("4", runProcess("qpdf", {"--show-npages", out}).out.trimmed());
    // Page 3 of the output is the first one taken from the second file, so its 300 x 200 box shows
    // that the selection order was kept.
    const QByteArray boxes = runProcess("pdfinfo", {"-box", "-f", "3", "-l", "3", out}).out;
    EXPECT_TRUE(boxes.contains("Page    3 MediaBox:      0.00     0.00   300.00   200.00")) << boxes.constData();
}
