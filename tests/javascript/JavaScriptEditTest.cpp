// The reader and writer in process: a cancelled read keeps what it read and
// says it is not complete; a cancelled write leaves the file as it was.

#include "TestSupport.h"
#include "pdf/engine/javascript/PdfJavascriptEdit.h"
#include "pdfreader/PdfBuilder.h"

#include <QFile>

using namespace tessivo::pdf::engine;
using namespace tessivo::test;

namespace {

// pages pages, each with a page-open script "pN()".
QString manyPages(int pages)
{
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    QByteArray kids;
    // Page i is object 10 + i and carries script number i + 1. For 25 pages that is objects 10 to
    // 34 with p1() to p25().
    for (int i = 0; i < pages; ++i) {
        kids += QByteArray::number(10 + i) + " 0 R ";
        // The doubled backslashes leave \( and \) in the PDF string, which read back as plain
        // parentheses.
        b.obj(10 + i, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 100 100]/AA<</O<</S/JavaScript/JS(p" +
                          QByteArray::number(i + 1) + "\\(\\))>>>>>>");
    }
    // Written after the loop because /Kids needs the references gathered there.
    b.obj(2, "<</Type/Pages/Kids[" + kids + "]/Count " + QByteArray::number(pages) + ">>");
    b.classic(b.allInUse(10 + pages), "/Size " + QByteArray::number(10 + pages) + "/Root 1 0 R");
    const QString path = testTempDir() + QStringLiteral("/pages.pdf");
    EXPECT_TRUE(writeFileBytes(path, b.bytes()));
    return path;
}

} // namespace

// The blocks work on one file in order: the third leaves 24 events in it, and the fourth counts on
// that number.
TEST(JavaScriptEdit, CancelledReadsAndWrites)
{
    const QString file = manyPages(25);
    TDocOpenParams params;
    params.NoPrompt = 1;
    {
        TPDFJavascriptEdit edit(params);
        TPDFJSEventActionsList list;
        int changes = 0;
        list.OnChange = [&] { ++changes; };
        EXPECT_EQ(edit.ReadScripts(file, list), 25);
        EXPECT_TRUE(list.Complete);
        EXPECT_EQ(list.FileName, file);
        EXPECT_EQ(changes, 26); // emptied, then each event added
        EXPECT_EQ(list.GetEvent(24)->GetScript(), QStringLiteral("p25()"));
        // Events are counted from 0 and pages from 1, so event 24 belongs to page 25.
        EXPECT_EQ(list.GetEvent(24)->Index, 25);
        EXPECT_FALSE(edit.Document()); // opened for the read, closed after it
    }
    {
        TPDFJavascriptEdit edit(params);
        TPDFJSEventActionsList list;
        QStringList phases;
        edit.OnProgress = [&](int32_t, int32_t, bool& cancel, const TUpdateProgressInfo& info) {
            // The progress value is a variant; get_if gives null when it holds something other
            // than a text, and such calls are not recorded.
            if (const QString* phase = std::get_if<QString>(&info))
                phases << *phase;
            // Cancels at the very first report. The ten events read before it are expected to stay
            // in the list.
            cancel = true;
        };
        const int32_t read = edit.ReadScripts(file, list);
        EXPECT_EQ(read, 10);
        EXPECT_EQ(list.Count(), 10);
        EXPECT_FALSE(list.Complete);
        // The list carries its own reason for being incomplete, so whoever receives it later can
        // tell why it is short.
        EXPECT_TRUE(list.Incomplete.contains(QLatin1String("cancel")));
        // One entry means that no other phase was announced after the cancel.
        EXPECT_EQ(phases, QStringList{QStringLiteral("Page JS actions")});
    }
    {
        TPDFJavascriptEdit edit(params);
        TPDFJSEventActionsList list;
        ASSERT_EQ(edit.ReadScripts(file, list), 25);
        // Event 3 is p4() and event 7, deleted next, is p8().
        list.GetEvent(3)->SetScript(QStringLiteral("changed()"));
        list.DeleteEvent(list.GetEvent(7), true);
        // Taken after the read and before the first write, so it is the state a cancelled write
        // must leave.
        const QByteArray before = readFileBytes(file);
        edit.OnProgress = [](int32_t, int32_t, bool& cancel, const TUpdateProgressInfo&) { cancel = true; };
        EXPECT_FALSE(edit.WriteScripts(file, {}, list, false));
        EXPECT_EQ(readFileBytes(file), before);
        // A cancelled write gives a reason just as a failed one does.
        EXPECT_FALSE(edit.LastError.isEmpty());

        // Written without cancel, the edit and the deletion are read back.
        edit.OnProgress = nullptr;
        // The same list is written again: the cancelled attempt must not have marked its edit and
        // deletion as done.
        ASSERT_TRUE(edit.WriteScripts(file, {}, list, false)) << edit.LastError.toStdString();
        TPDFJSEventActionsList back;
        // 25 events less the deleted one.
        EXPECT_EQ(edit.ReadScripts(file, back), 24);
        // The index is still 3 because the deleted event stood behind it.
        EXPECT_EQ(back.GetEvent(3)->GetScript(), QStringLiteral("changed()"));
        for (const TJSActionEvent* e : back.Items)
            EXPECT_NE(e->GetScript(), QStringLiteral("p8()"));
    }
    {
        // Events read from one document are not placed into another by
        // their object numbers; new ones are.
        const QString other = testTempDir() + QStringLiteral("/other.pdf");
        // QFile::copy does not overwrite, so a file left by an earlier run has to go first.
        QFile::remove(other);
        ASSERT_TRUE(QFile::copy(file, other));
        TPDFJavascriptEdit edit(params);
        TPDFJSEventActionsList list;
        ASSERT_EQ(edit.ReadScripts(file, list), 24);
        // This event came from file, and its object numbers mean nothing in other, even though the
        // two files have the same bytes here.
        list.GetEvent(0)->SetScript(QStringLiteral("elsewhere()"));
        list.AddEvent(QStringLiteral("New"), QStringLiteral("fresh()"), false, -1, -1, jekDocLevel, jecDocLevel, {}, {},
                      {}, 0);
        // The mark sets the event apart from those read from a document and lets it be placed in
        // another one.
        list.GetEvent(list.Count() - 1)->IsNew = true;
        // False although fresh() does get written: the result says that something was skipped, not
        // that the file is untouched.
        EXPECT_FALSE(edit.WriteScripts(other, {}, list, false));
        ASSERT_EQ(edit.Skipped.size(), 1u);
        EXPECT_EQ(edit.Skipped[0].EventId, list.GetEvent(0)->Id);
        TPDFJSEventActionsList back;
        // The copy had 24 events and gained the new one.
        ASSERT_EQ(edit.ReadScripts(other, back), 25);
        for (const TJSActionEvent* e : back.Items)
            EXPECT_NE(e->GetScript(), QStringLiteral("elsewhere()"));
        // The document-level script is listed ahead of the page events, so the newest event comes
        // first.
        EXPECT_EQ(back.GetEvent(0)->GetScript(), QStringLiteral("fresh()"));
    }
    // A file that does not open reads nothing and writes nothing.
    TPDFJavascriptEdit edit(params);
    // Fresh objects, so nothing read in the blocks above can hide a failure to open.
    TPDFJSEventActionsList list;
    EXPECT_EQ(edit.ReadScripts(file + QStringLiteral(".missing"), list), 0);
    EXPECT_FALSE(edit.WriteScripts(file + QStringLiteral(".missing"), {}, list, false));
}
