// The MixTools window as a person uses it (offscreen), driven through the
// window driver's steps: Enter and Esc, closing during a run, F1, the checks
// of Run with their messages and carets, the split preview's rule menu.

#include "MixToolsTestSupport.h"

#include "../ui/UiTestSupport.h"

#include "core/help/HelpBinding.h"
#include "core/ui/Translator.h"
#include "core/ui/WindowDriver.h"
#include "pdf/engine/rules/SplitRules.h"
#include "support/TestSupport.h"
#include "tools/mixtools/MixToolsRun.h"

#include <QAction>
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::mixtools;
using namespace tessivo::test;

namespace {

// Opens real windows offscreen and acts on them through window-driver steps such as clicks, keys
// and set values. The program writes its events as JSON lines to the file named by
// TESSIVO_UI_REPORT, and the tests read that file back to learn which messages appeared and how a
// window closed. Each test has its own report, and the variable has to be set before a window
// opens. Run states that would pass too quickly to observe are stepped through by calling the run
// object directly.
class MixToolsWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        report = testTempDir() + QStringLiteral("/report%1.jsonl").arg(++counter);
        qputenv("TESSIVO_UI_REPORT", report.toUtf8());
    }
    // Without this the variable would outlive the test, and later windows in the same process
    // would go on writing to its report.
    void TearDown() override { qunsetenv("TESSIVO_UI_REPORT"); }

    std::unique_ptr<TMixToolsForm> open(const TMixToolsCfg& job) { return openMixTools(job); }
    void step(TMixToolsForm& form, const QJsonObject& s) { driveStep(form, s); }
    // Reads the whole report again on every call, so sizes and indexes count from the start of the
    // file. A test that wants just the newest messages must remove the file or allow for the
    // earlier ones. A missing file gives an empty list.
    QList<QJsonObject> messages() const { return eventsOf(reportLines(report), "message"); }

    QString report;
    // Static because the test framework builds a new fixture object for every test; a plain member
    // would give each of them report1.jsonl.
    static inline int counter = 0;
};

TEST_F(MixToolsWindow, TheShownReportCarriesTheJob)
{
    TMixToolsCfg job = mixJob(0, {"/docs/a.pdf", "/docs/b.pdf"}, true);
    job.Strings1 = "2-4";
    job.Text3 = testTempDir() + "/";
    auto form = open(job);
    const QList<QJsonObject> shown = eventsOf(reportLines(report), "shown");
    // Fatal, since the next line takes the first entry and an empty list would be read out of
    // bounds.
    ASSERT_EQ(shown.size(), 1);
    const QJsonObject s = shown[0];
    EXPECT_EQ(s.value("window").toString(), "MixTools");
    EXPECT_EQ(s.value("mode").toInt(), 0);
    EXPECT_EQ(s.value("caption").toString(), "Split/Extract pages");
    EXPECT_EQ(s.value("jobFiles").toArray(), QJsonArray({"/docs/a.pdf", "/docs/b.pdf"}));
    EXPECT_EQ(s.value("pid").toInteger(), QCoreApplication::applicationPid());
    const QJsonObject controls = s.value("controls").toObject();
    EXPECT_EQ(controls.value("SplitRules").toObject().value("text").toString(), "2-4");
    EXPECT_TRUE(controls.value("Button1").toObject().value("visible").toBool());
    EXPECT_FALSE(controls.value("InsertAppendFilesList").toObject().value("visible").toBool());

    // Names the window does not have, and controls nobody could reach, are refused.
    QString error;
    // RunStep is called directly here because driveStep expects success. The progress bar does
    // exist in the form but is hidden while no run is going on, so a step must be refused for a
    // hidden control as well as for an unknown name or key.
    EXPECT_FALSE(TWindowDriver::RunStep(form.get(), {{"click", "NoSuchButton"}}, error));
    EXPECT_TRUE(error.contains("NoSuchButton"));
    EXPECT_FALSE(TWindowDriver::RunStep(form.get(), {{"click", "ProgressBar1"}}, error));
    EXPECT_FALSE(TWindowDriver::RunStep(form.get(), {{"key", "NoSuchKey"}, {"on", "SplitRules"}}, error));
}

TEST_F(MixToolsWindow, EnterRunsEscCloses)
{
    TMixToolsCfg job = mixJob(mmExtractText, {"/docs/a.pdf", "/docs/b.pdf"}, true);
    job.Strings6 = "2-x";
    auto form = open(job);
    // Enter is sent to the edit field and not to a button, which shows that the key reaches Run
    // from where the user types. The rule "2-x" is refused before any source file is mentioned.
    step(*form, {{"key", "Enter"}, {"on", "PageRange"}});
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages()[0].value("text").toString(),
              "Malformed rule. First error position indicated by current cursor position");
    EXPECT_TRUE(form->isVisible()) << "a run refused leaves the window open";
    step(*form, {{"key", "Escape"}, {"on", "PageRange"}});
    EXPECT_FALSE(form->isVisible());
    const QList<QJsonObject> closed = eventsOf(reportLines(report), "closed");
    ASSERT_EQ(closed.size(), 1);
    EXPECT_EQ(closed[0].value("result").toString(), "cancel");
}

TEST_F(MixToolsWindow, CloseIsRefusedDuringARunAndCancelIsHeard)
{
    auto form = open(mixJob(0, {"/docs/a.pdf", "/docs/b.pdf", "/docs/c.pdf"}, true));
    TMixToolsRun& run = *form->Run();
    // Begin, StartFile and End are called by hand with no real work between them, so the window
    // can be examined in the middle of a run. The arguments are three files and no preview.
    run.Begin(3, false);
    EXPECT_TRUE(form->Button1->isHidden());
    EXPECT_TRUE(form->PreviewBtn->isHidden());
    EXPECT_FALSE(form->PageControl1->isEnabled());
    EXPECT_FALSE(form->ProgressBar1->isHidden()) << "three files, no preview";
    // File indexes start at 0 while the bar counts from 1, so index 1 shows as 2. Just the end of
    // the label is checked, which leaves room for a long path to be shortened.
    run.StartFile(1, "/a/very/long/folder/name/that/goes/on/b.pdf");
    EXPECT_EQ(form->ProgressBar1->Progress(), 2);
    EXPECT_TRUE(form->Label3->text().endsWith("b.pdf"));

    // Closing is refused without turning into a cancel: the request must still be unset
    // afterwards, and it takes the button to set it.
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(run.CancelRequested());
    step(*form, {{"click", "Button2"}});
    EXPECT_TRUE(run.CancelRequested());
    EXPECT_TRUE(form->isVisible()) << "Cancel during a run asks the run to stop";

    run.End(false);
    EXPECT_FALSE(form->Button1->isHidden());
    EXPECT_TRUE(form->PageControl1->isEnabled());
    EXPECT_TRUE(form->ProgressBar1->isHidden());
    EXPECT_TRUE(form->isVisible()) << "a run that did not complete leaves the window open";
    EXPECT_TRUE(form->close());

    // A completed run that is no preview finishes the window with OK.
    auto done = open(mixJob(8, {"/docs/a.pdf"}, true));
    done->Run()->Begin(1, false);
    // Nobody closes this window; End with a completed run does, and its result is Accepted, where
    // Escape reports "cancel".
    done->Run()->End(true);
    EXPECT_FALSE(done->isVisible());
    EXPECT_EQ(done->result(), QDialog::Accepted);
}

TEST_F(MixToolsWindow, F1OpensTheGuideAtTheModesContext)
{
    Translator().SetProgramFolder(makeProgramFolder());
    QStringList opened;
    // Replaces the real opener, so no browser starts and the requested page is recorded by its
    // file name. The lambda holds a reference to the local list, so it must be taken out again
    // before the test returns.
    SetHelpPageOpener([&](const QString& page) {
        opened << QFileInfo(page).fileName();
        return true;
    });
    const struct {
        int mode;
        const char* page;
    } cases[] = {{0, "split.html"}, {1, "merge.html"}, {2, "insert.html"}, {6, "security.html"},
                 {7, "extract-text.html"}, {8, "delete-pages.html"}, {9, "package.html"}};
    for (const auto& c : cases) {
        TMixToolsCfg job = mixJob(c.mode, {"/docs/a.pdf"}, true);
        job.Options3.Package.PackageFromList = 1;
        if (c.mode == 2)
            job.Text2 = "/docs/b.pdf\r\n"; // else the open dialog asks, and closes the window unanswered
        auto form = open(job);
        // Cleared after the window is open, so that what is compared is the single page F1 asked
        // for.
        opened.clear();
        // A package with nothing changed yet has Run disabled: F1 on its list.
        step(*form, {{"key", "F1"},
                     {"on", c.mode == 1 || c.mode == 2 ? "FilesListView" : c.mode == 9 ? "FilesToAttachListView" : "Button1"}});
        EXPECT_EQ(opened, QStringList{c.page}) << c.mode;
    }
    SetHelpPageOpener({});
}

TEST_F(MixToolsWindow, RunChecksRulesAndFoldersFirst)
{
    const QString folder = testTempDir() + "/";
    struct Case {
        const char* name;
        int mode;
        const char* rule;
        QString output;
        const char* message;
        bool caretAtError;
    };
    const Case cases[] = {
        {"malformed split rule", 0, "1-3,x4", folder,
         "Malformed rule. First error position indicated by current cursor position", true},
        {"missing output folder", 0, "1-3", folder + "no/such/", "Output folder does not exist or is write protected", false},
        {"empty pages to delete", 8, "", folder, "Please specify pages to delete", false},
        {"malformed pages to delete", 8, "2-;;", folder,
         "Malformed rule. First error position indicated by current cursor position", true},
        {"valid pages to delete", 8, "2", QString(), "Are you sure you want to overwrite source files?", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMixToolsCfg job = mixJob(c.mode, {"/docs/a.pdf"}, true);
        job.Text3 = c.output;
        auto form = open(job);
        // Drops what opening the window reported, so the first message found below belongs to Run.
        QFile::remove(report);
        step(*form, {{"set", QJsonObject{{"SplitRules", c.rule}}}});
        // The answer has to be waiting before the click, because the question comes up while the
        // click is still being handled. Rows that end in a plain error do not depend on it.
        step(*form, {{"answer", "cancel"}});
        step(*form, {{"click", "Button1"}});
        const QList<QJsonObject> m = messages();
        ASSERT_FALSE(m.isEmpty());
        EXPECT_EQ(m[0].value("text").toString(), c.message);
        if (c.caretAtError) {
            pdf::engine::TSplitRuleParser parser;
            // The expected caret comes from the parser itself and not from a fixed number. The
            // split field puts it one place before ErrorPos, but not below 0: an ErrorPos of 5
            // gives 4, and 0 stays 0.
            ASSERT_FALSE(parser.Parse(c.rule));
            EXPECT_TRUE(form->SplitRules->lineEdit()->hasFocus());
            EXPECT_EQ(form->SplitRules->lineEdit()->cursorPosition(), std::max(parser.ErrorPos - 1, 0));
        }
        // Wrapped in QByteArray to compare the characters; comparing the two char pointers
        // directly would compare addresses.
        if (c.mode == 8 && QByteArray(c.rule) == "2") {
            // The question was answered Cancel: nothing else happened.
            EXPECT_EQ(m[0].value("kind").toString(), "confirm");
            EXPECT_EQ(m[0].value("answer").toString(), "cancel");
            EXPECT_EQ(m.size(), 1);
        }
    }
    // Text extraction puts the caret at the error position itself.
    auto text = open(mixJob(7, {"/docs/a.pdf"}, true));
    step(*text, {{"set", QJsonObject{{"PageRange", "1,,3"}}}});
    step(*text, {{"click", "Button1"}});
    pdf::engine::TSplitRuleParser parser;
    ASSERT_FALSE(parser.Parse("1,,3"));
    // No 1 is subtracted here, unlike in the SplitRules field, so the two must not be merged into
    // one shared check.
    EXPECT_EQ(text->PageRange->cursorPosition(), parser.ErrorPos);
}

TEST_F(MixToolsWindow, PreviewOfSeveralRulesOffersEachRule)
{
    TMixToolsCfg job = mixJob(0, {"/docs/a.pdf"}, true);
    job.Text3 = testTempDir() + "/";
    job.Strings1 = "1-3;4-6";
    auto form = open(job);
    step(*form, {{"click", "PreviewBtn"}});
    ASSERT_NE(form->PreviewRulesMenu, nullptr);
    QStringList captions;
    // Text and tool tip are joined with a bar so that one comparison covers both, along with the
    // number and order of the entries.
    for (QAction* a : form->PreviewRulesMenu->actions())
        captions << a->text() + "|" + a->toolTip();
    EXPECT_EQ(captions, (QStringList{"1-3|1-3", "4-6|4-6"}));
    EXPECT_TRUE(messages().isEmpty()) << "the menu comes first";
    // The item previews its rule: here of a file that is not there, which
    // the preview names.
    step(*form, {{"click", "PreviewRule1"}});
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages()[0].value("text").toString().startsWith("Operation failed - "));
    EXPECT_TRUE(messages()[0].value("text").toString().contains("/docs/a.pdf"));
    EXPECT_TRUE(form->isVisible());

    // One rule previews at once.
    form->PreviewRulesMenu->close();
    step(*form, {{"set", QJsonObject{{"SplitRules", "2"}}}});
    step(*form, {{"click", "PreviewBtn"}});
    // The count includes the message from the menu item, so 2 means one new message. It came
    // straight from the button, since a single rule needs no menu to choose from.
    EXPECT_EQ(messages().size(), 2);
}

TEST_F(MixToolsWindow, AttachmentsNeedThePermission)
{
    TMixToolsCfg job = mixJob(3, {"/docs/a.pdf"}, true);
    // mixJob grants the permission by default, so it is withdrawn here. The refusal comes as the
    // second message, after the source has been looked at.
    job.Permitted = 0;
    // Something to attach, so that Run can be pressed.
    ASSERT_TRUE(writeFileBytes(testTempDir() + "/note.txt", "note"));
    job.Text2 = testTempDir() + "/note.txt\r\n";
    auto form = open(job);
    step(*form, {{"click", "Button1"}});
    // The unreadable batch file is named first, then the refusal.
    ASSERT_EQ(messages().size(), 2);
    EXPECT_TRUE(messages()[0].value("text").toString().contains("a.pdf"));
    EXPECT_EQ(messages()[1].value("text").toString(), "You don't have permissions to execute this operation");
}

TEST_F(MixToolsWindow, MacrosGoToTheOutputNameRule)
{
    auto form = open(mixJob(0, {"/docs/a.pdf"}, true));
    step(*form, {{"set", QJsonObject{{"OutputFilenameRules", "out_"}}}});
    // Each macro item adds its text after what is already in the field, so the order of the clicks
    // is the order in the name: "out_", then [1SP4], then [F].
    step(*form, {{"click", "StartPageNumberItem"}});
    step(*form, {{"click", "SourceFileNameItem"}});
    EXPECT_EQ(form->OutputFilenameRules->currentText(), "out_[1SP4][F]");
}

} // namespace
