// The document JavaScript editor in this process, driven as a person uses
// it: what it lists, the rules of adding and deleting, the shared-script
// question, and its runs judged by qpdf --json, qpdf --check and pdfinfo.

#include "DocJSFixture.h"

#include "../mixtools/MixToolsTestSupport.h"
#include "../ui/UiTestSupport.h"

#include "core/base/Registry.h"
#include "core/files/SafeOutput.h"
#include "core/help/HelpBinding.h"
#include "core/ui/PDFOperationsOptionsFrm.h"
#include "core/ui/RecentFiles.h"
#include "core/ui/Translator.h"
#include "core/ui/WindowDriver.h"
#include "pdf/engine/commit/PdfCommit.h"
#include "pdf/engine/javascript/PdfJavascriptEdit.h"
#include "pdf/reader/passwords/PasswordStore.h"
#include "pdf/reader/passwords/ResolvePassword.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/ui/ScriptFormatter.h"
#include "tools/docjs/DocumentJSEditorForm.h"

#include <QDir>
#include <cerrno>
#include <QFile>
#include <QFontDatabase>
#include <QFileInfo>
#include <QAction>
#include <QClipboard>
#include <QGroupBox>
#include <QMenu>
#include <QToolButton>
#include <QLineEdit>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QSplitter>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLayout>
#include <QTimer>
#include <QTabBar>
#include <QTabWidget>
#include <QCheckBox>
#include <QWhatsThis>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <array>
#include <sys/stat.h>
#include <functional>
#include <memory>

using namespace tessivo;
using namespace tessivo::docjs;
using namespace tessivo::test;

namespace {

// Drives the editor window inside the test process and checks both what it shows and the files it
// writes. A test makes its PDFs in a folder of its own; open() applies a job, shows the window and
// waits for the reading to end; step() then plays single driver steps, and tabs() and rows() read
// the state back from DriverDetails. Answers, file names and folders are queued by a step before
// the click that raises the question. Environment variables, the password prompt and the help
// opener belong to the whole process, so a test that sets them has to put them back.
class DocJSWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No widget can be constructed before the application object exists, so this comes first.
        ensureApplication();
        // A test before may have let dialogs show.
        qputenv("TESSIVO_NONINTERACTIVE", "1");
        // The number starts again at 1 in a new process, so the folder may hold files of an
        // earlier run. It is emptied because some tests compare a complete listing of it.
        dir = testTempDir() + QStringLiteral("/docjs%1").arg(++counter);
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir));
    }

    // Returns the path even when the write failed: the failure is recorded, but ASSERT cannot
    // leave a function that returns a value.
    QString file(const QString& leaf, const QByteArray& bytes)
    {
        const QString path = dir + '/' + leaf;
        EXPECT_TRUE(writeFileBytes(path, bytes));
        return path;
    }

    // A saveMode of 1 turns the backup on and other values leave it off. The window is returned
    // already shown and filled, ready for steps.
    std::unique_ptr<TDocumentJSEditorForm> open(const QStringList& files, int saveMode = 0, bool keepTimes = false,
                                                const QString& outputFolder = {})
    {
        auto form = std::make_unique<TDocumentJSEditorForm>();
        TDocumentJSCfg cfg;
        cfg.Files = files;
        cfg.CreateBackup = saveMode == 1;
        cfg.KeepTimestamps = keepTimes;
        cfg.OutputFolder = outputFolder;
        cfg.RunDirectly = 1;
        EXPECT_TRUE(form->ApplyConfig(cfg));
        form->show();
        // Reading goes on after show(), so both signs have to clear: the window enabled and its
        // "busy" property false. A step played earlier would meet an unfilled list. After 60000 ms
        // the failure is recorded and the window is returned as it is.
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->isEnabled() && !form->property("busy").toBool(); }, 60000));
        return form;
    }

    // The driver puts its reason into error, which becomes the failure text. The test goes on
    // after a failed step, so later failures can be a consequence of the first one.
    void step(QWidget& w, const QJsonObject& s)
    {
        QString error;
        EXPECT_TRUE(TWindowDriver::RunStep(&w, s, error)) << error.toStdString();
    }

    // Gives the captions in tab order. A tab's position is not its category number, since tabs can
    // be absent: a document without fields and links shows three. TabOfCategory does the
    // translation.
    static QStringList tabs(const TDocumentJSEditorForm& f)
    {
        QStringList out;
        for (const QJsonValue& v : f.DriverDetails().value("tabs").toArray())
            out << v.toString();
        return out;
    }
    // Gives the rows of the tab now chosen, as cell texts. A missing key in the JSON turns into an
    // empty array, so a window without that list looks the same as one without rows.
    static QList<QStringList> rows(const TDocumentJSEditorForm& f)
    {
        QList<QStringList> out;
        const QJsonArray list = f.DriverDetails().value("rows").toObject().value("JSObjectsTreeView").toArray();
        for (const QJsonValue& r : list) {
            QStringList cells;
            for (const QJsonValue& c : r.toArray())
                cells << c.toString();
            out << cells;
        }
        return out;
    }
    // Opens the add panel on the tab of category, types text and confirms.
    void add(TDocumentJSEditorForm& f, int category, const QString& text, int kindIndex = 0)
    {
        // The tab comes first because the add panel takes its fields from the chosen category.
        step(f, {{"set", QJsonObject{{"JSObjectsTypeTabControl", f.TabOfCategory(category)}}}});
        step(f, {{"click", "NewScriptToolButton"}});
        // The text is a name for category 0 and a page number for category 2. Category 1 has
        // neither, so its text is ignored.
        if (category != 1)
            step(f, {{"set", QJsonObject{{"NewScriptName", text}}}});
        // A document-level script has no trigger to choose, so kindIndex is ignored for category
        // 0. For example, add(f, 2, "3", 1) makes a "Page closed" event on page 3.
        if (category != 0)
            step(f, {{"set", QJsonObject{{"MouseTriggerTypeCB", kindIndex}}}});
        step(f, {{"click", "AddScriptBtn"}});
    }

    QString dir;
    // Static because the framework makes a new fixture object for each test: as a plain member it
    // would start over and the tests would share one folder.
    static inline int counter = 0;
};

// Uses the document that has an event in each of the five categories. Tabs and categories then run
// in opposite directions, tab = 4 - category, so category 0 is the last tab and category 4 the
// first.
TEST_F(DocJSWindow, ListsEveryCategoryOfTheDocument)
{
    const QString pdf = file("s.pdf", scriptsPdf());
    auto f = open({pdf});
    EXPECT_EQ(tabs(*f), QStringList({"Form fields JS actions (1)", "Annotations JS actions (1)", "Page JS actions (1)",
                                     "Document JS actions (1)", "Document level scripts (3)"}));
    EXPECT_EQ(f->DriverDetails().value("tab").toInt(), 4) << "the lowest category with events";
    EXPECT_EQ(rows(*f), QList<QStringList>({{"A"}, {"B"}, {"C"}}));
    EXPECT_EQ(f->Editor->text(), "shared();");
    // The script shows in the JavaScript colours, in the monospace font.
    ASSERT_NE(f->Editor->lexer(), nullptr);
    EXPECT_STREQ(f->Editor->lexer()->language(), "JavaScript");
    EXPECT_EQ(f->Editor->lexer()->font(f->Editor->StyleAt(0)).family(),
              QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    // The bracket is at index 6 of "shared();", after the six letters, so this looks at the style
    // of a symbol and the check before it at the style of a word.
    EXPECT_TRUE(f->Editor->lexer()->font(f->Editor->StyleAt(int(QString("shared();").indexOf('(')))).bold())
        << "a bracket is a symbol";
    EXPECT_TRUE(f->ScriptName->isEnabled());
    // The columns differ by category: a document event has its trigger alone, a page event adds
    // the page number, the link leaves its second cell empty, and a field puts its name before the
    // trigger.
    const struct {
        int category;
        QList<QStringList> rows;
        QString script;
    } cases[] = {
        {1, {{"Document opened"}}, "opened();"},
        {2, {{"Page opened", "1"}}, "pageOpen();"},
        {3, {{"onMouseClick", ""}}, "clicked();"},
        {4, {{"field", "onKeyStroke"}}, "keystroke();"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.category);
        step(*f, {{"tab", f->TabOfCategory(c.category)}});
        EXPECT_EQ(f->DriverDetails().value("tab").toInt(), f->TabOfCategory(c.category));
        EXPECT_EQ(rows(*f), c.rows);
        EXPECT_EQ(f->editorText(), c.script);
        // The name can be edited for document-level scripts alone; the other four categories
        // identify an event by its trigger and place.
        EXPECT_FALSE(f->ScriptName->isEnabled());
        // Categories 0 to 2 can get new events. Those of 3 and 4 hang on a link or field that must
        // already be in the document.
        EXPECT_EQ(f->AddScriptAct->isEnabled(), c.category <= 2);
    }
    EXPECT_FALSE(f->Button1->isEnabled()) << "nothing changed yet";
    // Drive files and translations reach the window's parts by these names.
    for (const char* name :
         {"EditorPanel", "Editor", "ToolBar1", "FormatcodeBtn", "AddToRepositoryBtn", "actlMain", "FormatCodeAct",
          "EditorPopMnu", "lmiEditUndo", "lmiEditRedo", "lmiEditCut", "lmiEditCopy", "lmiEditPaste", "lmiEditDelete",
          "lmiEditSelectAll", "ScriptName", "JSMRUListListBox", "OptionsPanel", "JSObjectsTypeTabControl",
          "JSObjectsTreeView", "ScriptsListToolBar", "NewScriptToolButton", "DeleteToolButton", "AddScriptAct",
          "DeleteSelectedScriptAct", "AddNewScriptOptionGroupBox", "TriggerTypeLabel", "MouseTriggerTypeCB",
          "NewScriptName", "AddScriptBtn", "CancelAddNewScriptBtn", "Splitter1", "OptionsGroupBox", "FileSaveMode",
          "TemplateOpen", "SaveTemplate", "RecentTemplatesPopupMenu", "AdditionalOptionsBtn", "Button1", "PreviewBtn",
          "CancelBtn", "ProgressBar1", "Label3"})
        EXPECT_NE(f->findChild<QObject*>(name), nullptr) << name;
    QString error;
    // The five tabs have indices 0 to 4, so 5 is the first one past the end. The driver must
    // refuse with a reason and not fall back to another tab.
    EXPECT_FALSE(TWindowDriver::RunStep(f.get(), {{"tab", 5}}, error));
    EXPECT_EQ(error, "JSObjectsTypeTabControl has no tab 5 to choose");
}

TEST_F(DocJSWindow, AddingNamesAndOrdersEventsAsPeopleExpect)
{
    auto f = open({file("p.pdf", plainPdf())});
    // A document without fields and annotations gets no tabs for them, and a category without
    // events has a caption without a number. Document-level scripts are therefore at index 2 here.
    EXPECT_EQ(tabs(*f), QStringList({"Page JS actions", "Document JS actions", "Document level scripts"}));
    EXPECT_EQ(f->DriverDetails().value("tab").toInt(), 2);
    // Without a selected event there is nothing the text could belong to. The first added script
    // enables the editor.
    EXPECT_FALSE(f->Editor->isEnabled());

    // Three empty names must come out distinct: the first becomes "Script", the next two get the
    // numbers 1 and 2. A typed name is taken as it is.
    for (const char* name : {"", "", "", "Own"})
        add(*f, 0, name);
    EXPECT_EQ(rows(*f), QList<QStringList>({{"Script"}, {"Script1"}, {"Script2"}, {"Own"}}));
    EXPECT_EQ(tabs(*f).last(), "Document level scripts (4)");
    EXPECT_TRUE(f->Editor->isEnabled());
    EXPECT_EQ(f->JSObjectsTreeView->currentIndex().row(), 3) << "the new row is selected";

    // The pages are entered out of order, and "0" and "x" are no pages of this document. Both
    // become page 1, which with the typed "1" makes three rows there, and the list comes out
    // sorted by page.
    for (const char* page : {"3", "1", "2", "0", "x"})
        add(*f, 2, page, 1);
    EXPECT_EQ(rows(*f), QList<QStringList>({{"Page closed", "1"},
                                            {"Page closed", "1"},
                                            {"Page closed", "1"},
                                            {"Page closed", "2"},
                                            {"Page closed", "3"}}));
    // Category 1 ignores the empty text; index 2 of its trigger list is "Document will save".
    add(*f, 1, {}, 2);
    EXPECT_EQ(rows(*f), QList<QStringList>({{"Document will save"}}));
    EXPECT_TRUE(f->Button1->isEnabled());

    // Deleting keeps the row's place, or takes the last.
    step(*f, {{"set", QJsonObject{{"JSObjectsTypeTabControl", f->TabOfCategory(0)}}}});
    // Row 1 is Script1. Once it is gone, Script2 moves up into row 1 and the selection stays at
    // that index.
    step(*f, {{"select", QJsonObject{{"list", "JSObjectsTreeView"}, {"rows", QJsonArray{1}}}}});
    step(*f, {{"click", "DeleteToolButton"}});
    EXPECT_EQ(rows(*f), QList<QStringList>({{"Script"}, {"Script2"}, {"Own"}}));
    EXPECT_EQ(f->JSObjectsTreeView->currentIndex().row(), 1);
    // Row 2 is now the last one, so no row moves into its place and the selection steps back to
    // row 1.
    step(*f, {{"select", QJsonObject{{"list", "JSObjectsTreeView"}, {"rows", QJsonArray{2}}}}});
    step(*f, {{"click", "DeleteToolButton"}});
    EXPECT_EQ(f->JSObjectsTreeView->currentIndex().row(), 1);
    EXPECT_EQ(tabs(*f).last(), "Document level scripts (2)");

    // Esc closes the add panel before it closes the window.
    step(*f, {{"click", "NewScriptToolButton"}});
    EXPECT_FALSE(f->DeleteSelectedScriptAct->isEnabled()) << "no delete while the add panel is open";
    // The key goes to the name field inside the panel, so the panel has to take it before the
    // window's own Escape does.
    step(*f, {{"key", "Escape"}, {"on", "NewScriptName"}});
    EXPECT_TRUE(f->AddNewScriptOptionGroupBox->isHidden());
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(rows(*f).size(), 2) << "Esc adds nothing";
}

// A and B point to one action object, so an edit of A could mean B as well. Answering "no" gives A
// an action of its own and leaves B alone; "yes" changes the shared one, and B follows.
TEST_F(DocJSWindow, ASharedScriptIsChangedForAllOrMadeIndependent)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    struct Case {
        const char* answer;
        QString a, b;
    };
    const Case cases[] = {{"no", "mine();", "shared();"}, {"yes", "mine();", "mine();"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const QString pdf = file(QStringLiteral("shared-%1.pdf").arg(c.answer), scriptsPdf());
        const int updates = updateCount(pdf);
        auto f = open({pdf});
        step(*f, {{"set", QJsonObject{{"Editor", "mine();"}}}});
        EXPECT_TRUE(f->Button1->isEnabled());
        // The answer has to be waiting before the row is left or the run starts, since the
        // question comes up when the edit is taken over.
        step(*f, {{"answer", c.answer}});
        step(*f, {{"select", QJsonObject{{"list", "JSObjectsTreeView"}, {"rows", QJsonArray{2}}}}});
        step(*f, {{"click", "Button1"}});
        EXPECT_FALSE(f->isVisible()) << "a run that wrote closes the window";
        const std::map<QString, QString> names = QpdfView(pdf).nameTree();
        EXPECT_EQ(names, (std::map<QString, QString>{{"A", c.a}, {"B", c.b}, {"C", "docC();"}}));
        EXPECT_EQ(qpdfCheck(pdf), QString());
        // Both answers must be written as a single update, although one adds an action and the
        // other changes an existing one.
        EXPECT_EQ(updateCount(pdf), updates + 1);
        EXPECT_TRUE(pdfinfoScripts(pdf).contains("mine();"));
    }
}

// Three runs work on the same file, each on the result of the one before, so their order matters:
// the first adds a page event, the second deletes C, the third edits A after the file's mode was
// narrowed.
TEST_F(DocJSWindow, RunsInPlaceWithBackupAndKeepingTimes)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QByteArray old = scriptsPdf();
    const QString pdf = file("r.pdf", old);
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1500000000);
    {
        // Setting a file time needs an open file. The block closes it again before the editor
        // reads the document.
        QFile f(pdf);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    {
        // Save mode 1 asks for a backup, and the last argument for the old modification time.
        auto f = open({pdf}, 1, true);
        add(*f, 2, "1", 1);
        step(*f, {{"set", QJsonObject{{"Editor", "closing(\"\\u4e2d\");"}}}});
        step(*f, {{"click", "Button1"}});
    }
    EXPECT_EQ(readFileBytes(dir + "/r.bak.pdf"), old) << "the backup is the old file";
    EXPECT_EQ(QFileInfo(pdf).lastModified(), stamp);
    QpdfView view(pdf);
    // /C is the page's close action and /O its open action. The new event has to join the existing
    // one in the page's /AA dictionary without replacing it.
    EXPECT_EQ(view.pageAction("/C"), QString::fromUtf8("closing(\"\\u4e2d\");"));
    EXPECT_EQ(view.pageAction("/O"), "pageOpen();");
    EXPECT_EQ(qpdfCheck(pdf), QString());
    EXPECT_TRUE(pdfinfoScripts(pdf).contains("closing("));

    // A second run on the written file adds one more update; the deleted
    // script leaves the name tree.
    const int updates = updateCount(pdf);
    {
        auto f = open({pdf});
        // The names are listed as A, B, C, so row 2 is C, which shares its action with no other
        // name.
        step(*f, {{"select", QJsonObject{{"list", "JSObjectsTreeView"}, {"rows", QJsonArray{2}}}}});
        step(*f, {{"click", "DeleteToolButton"}});
        step(*f, {{"click", "Button1"}});
    }
    EXPECT_EQ(updateCount(pdf), updates + 1);
    EXPECT_EQ(QpdfView(pdf).nameTree(), (std::map<QString, QString>{{"A", "shared();"}, {"B", "shared();"}}));
    EXPECT_EQ(qpdfCheck(pdf), QString());

    // A replaced file keeps its mode.
    ASSERT_TRUE(QFile::setPermissions(pdf, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    {
        auto f = open({pdf});
        step(*f, {{"set", QJsonObject{{"Editor", "third();"}}}});
        step(*f, {{"click", "Button1"}});
    }
    EXPECT_EQ(QpdfView(pdf).nameTree().at("A"), "third();");
    // Qt reports the rights twice for a file the current user owns, as owner and as user, so the
    // expected value holds both: 0x6000 + 0x0600 + 0x0040 = 0x6640. The mask keeps the four digits
    // for owner, user, group and other.
    EXPECT_EQ(QFileInfo(pdf).permissions() & 0x7777,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
}

// With several files the window does not list what they hold. It starts empty, and what is added
// goes into each output beside the scripts that file already has.
TEST_F(DocJSWindow, ABatchWritesTheEventsIntoEveryFileOfTheFolder)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString a = file("a.pdf", plainPdf());
    const QString b = file("b.pdf", scriptsPdf());
    const QString out = dir + "/out/";
    ASSERT_TRUE(QDir().mkpath(out));
    auto f = std::make_unique<TDocumentJSEditorForm>();
    TDocumentJSCfg cfg;
    cfg.Files = {a, b};
    cfg.OutputFolder = out;
    cfg.RunDirectly = 1;
    ASSERT_TRUE(f->ApplyConfig(cfg));
    f->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f->isEnabled() && !f->property("busy").toBool(); }, 60000));
    EXPECT_EQ(rows(*f).size(), 0) << "several files start with no events";
    add(*f, 0, "Batch");
    step(*f, {{"set", QJsonObject{{"Editor", "batch();"}}}});
    step(*f, {{"click", "Button1"}});
    // The expected bytes are built afresh, which relies on the builder giving the same output for
    // the same objects.
    EXPECT_EQ(readFileBytes(a), plainPdf()) << "the sources stay";
    EXPECT_EQ(QpdfView(out + "a.pdf").nameTree(), (std::map<QString, QString>{{"Batch", "batch();"}}));
    // b.pdf keeps its own three names and gains the new one, while a.pdf had none and ends with
    // "Batch" alone.
    EXPECT_EQ(QpdfView(out + "b.pdf").nameTree(),
              (std::map<QString, QString>{{"A", "shared();"}, {"B", "shared();"}, {"Batch", "batch();"}, {"C", "docC();"}}));
    // New files get the modes the user's mask allows.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(out + "a.pdf").constData(), &st), 0);
    // The mask can be read just by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the expected mode is 0644; an output left with the narrow mode of a temporary file
    // would fail here.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    for (const char* leaf : {"a.pdf", "b.pdf"})
        EXPECT_EQ(qpdfCheck(out + leaf), QString()) << leaf;
}

TEST_F(DocJSWindow, EditActionsFollowTheEditorAndF1OpensTheGuide)
{
    auto f = open({file("e.pdf", scriptsPdf())});
    // Whether Paste is enabled depends on the clipboard, so it gets a known text before the states
    // are compared.
    QGuiApplication::clipboard()->setText("pasted");
    // A right click in the text opens the window's edit menu, never the
    // editing component's own.
    auto* popup = f->findChild<QMenu*>("EditorPopMnu");
    ASSERT_NE(popup, nullptr);
    // The event carries the place twice, within the viewport and on the screen, as the menu opens
    // at a screen position. It is sent to the viewport, the part of a scroll area that gets mouse
    // events.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(40, 5), f->Editor->viewport()->mapToGlobal(QPoint(40, 5)));
    QApplication::sendEvent(f->Editor->viewport(), &click);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(QApplication::activePopupWidget(), popup);
    // An open popup takes the keyboard and mouse input, so it is closed before the next steps.
    popup->hide();
    // Each act starts from what the one before left in the editor, so the order of the states is
    // part of the test.
    struct State {
        const char* what;
        std::function<void()> act;
        // undo, redo, cut, copy, paste, delete, select all
        std::array<bool, 7> enabled;
    };
    // Typing makes undo possible, selecting adds cut, copy and delete, and undoing swaps undo for
    // redo. Deleting the whole text leaves nothing to select, so select all goes off too. With the
    // one field event deleted, the editor belongs to no event and even paste is off.
    const State states[] = {
        {"as loaded", [] {}, {false, false, false, false, true, false, true}},
        {"typed", [&] { step(*f, {{"set", QJsonObject{{"Editor", "x();"}}}}); },
         {true, false, false, false, true, false, true}},
        {"selected", [&] { f->Editor->selectAll(); }, {true, false, true, true, true, true, true}},
        {"undone", [&] { f->lmiEditUndo->trigger(); }, {false, true, false, false, true, false, true}},
        {"emptied", [&] { f->Editor->selectAll(); f->lmiEditDelete->trigger(); },
         {true, false, false, false, true, false, false}},
        {"no event", [&] { step(*f, {{"set", QJsonObject{{"JSObjectsTypeTabControl", f->TabOfCategory(4)}}}}); f->DeleteSelected(); },
         {false, false, false, false, false, false, false}},
    };
    for (const State& st : states) {
        SCOPED_TRACE(st.what);
        st.act();
        // The order has to match the seven flags of State, since the two are compared by index.
        QAction* const actions[] = {f->lmiEditUndo, f->lmiEditRedo,   f->lmiEditCut,      f->lmiEditCopy,
                                    f->lmiEditPaste, f->lmiEditDelete, f->lmiEditSelectAll};
        for (size_t i = 0; i < 7; ++i)
            EXPECT_EQ(actions[i]->isEnabled(), st.enabled[i]) << actions[i]->objectName().toStdString();
    }
    EXPECT_FALSE(f->AddScriptAct->isEnabled()) << "fields are edited and deleted, never added";

    Translator().SetProgramFolder(makeProgramFolder());
    QStringList opened;
    // Takes the place of the real opener, so no browser starts, and collects the file names of the
    // pages asked for.
    SetHelpPageOpener([&](const QString& page) {
        opened << QFileInfo(page).fileName();
        return true;
    });
    step(*f, {{"key", "F1"}, {"on", "JSObjectsTreeView"}});
    EXPECT_EQ(opened, QStringList{"javascript.html"});
    // The title bar's help button opens the same page.
    EXPECT_TRUE(f->windowFlags() & Qt::WindowContextHelpButtonHint);
    f->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));
    QWhatsThis::enterWhatsThisMode();
    // The window leaves the help mode by itself once it has answered. Waiting for that makes sure
    // the second page was asked for before the list is compared.
    EXPECT_TRUE(QTest::qWaitFor([] { return !QWhatsThis::inWhatsThisMode(); }));
    // The handler holds a reference to the local list, so it is removed before that list goes out
    // of scope.
    SetHelpPageOpener({});
    EXPECT_EQ(opened, QStringList({"javascript.html", "javascript.html"}));
}

TEST_F(DocJSWindow, TemplatesKeepEveryCharacterAndTheRecentList)
{
    // The recent list outlives windows and tests, so entries left from before would upset the
    // counts below. It is cleared before the first window reads it.
    TRegistry(true).DeleteKey(QStringLiteral("\\Software\\PDFTessivo\\PDFTools\\PDFDocJSEditor\\RecentItems"));
    // U+2028 is a line separator that text code may treat as an ordinary line break. The editor,
    // the template and the PDF string all have to bring it back unchanged, together with the two
    // characters outside Latin.
    const QString tricky = QString::fromUtf8("app.alert(\"\u6f22\u5b57\");") + QChar(0x2028) + QStringLiteral("next();");
    const QString jst = dir + "/set.jst";
    {
        auto f = open({file("t.pdf", plainPdf())});
        add(*f, 0, QString::fromUtf8("\u540d\u524d"));
        step(*f, {{"set", QJsonObject{{"Editor", tricky}}}});
        add(*f, 1, {}, 0);
        step(*f, {{"set", QJsonObject{{"Editor", "opened();"}}}});
        // Queues the path for the save dialog that the next click opens.
        step(*f, {{"file", jst}});
        step(*f, {{"click", "SaveTemplate"}});
        EXPECT_EQ(f->RecentTemplatesPopupMenu->actions().size(), 1);
        // Closing is what stores the recent list, so the window has to close before the next one
        // is opened.
        f->close();
    }
    // A new window lists it and loads it into a document that has scripts.
    const QString pdf = file("s.pdf", scriptsPdf());
    auto f = open({pdf});
    ASSERT_EQ(f->RecentTemplatesPopupMenu->actions().size(), 1);
    EXPECT_EQ(f->RecentTemplatesPopupMenu->actions()[0]->text(), jst);
    // A template that cannot be read leaves the events as they were.
    const QString broken = file("broken.jst", "PDFJST01 not a template");
    step(*f, {{"files", QJsonArray{broken}}});
    step(*f, {{"click", "TemplateOpen"}});
    // The rows are the same as before the failed load, so the list may not be emptied until the
    // template has been read completely.
    EXPECT_EQ(rows(*f), QList<QStringList>({{"A"}, {"B"}, {"C"}}));
    f->RecentTemplatesPopupMenu->actions()[0]->trigger();
    // A loaded template replaces what the window lists: the document's field and link have no tabs
    // any more, and its page event is not counted.
    EXPECT_EQ(tabs(*f), QStringList({"Page JS actions", "Document JS actions (1)", "Document level scripts (1)"}));
    EXPECT_EQ(rows(*f), QList<QStringList>({{QString::fromUtf8("\u540d\u524d")}}));
    EXPECT_EQ(f->editorText(), tricky);
    // Written into the document, the template's events are new ones.
    step(*f, {{"click", "Button1"}});
    // The document's A, B and C are still there beside the template's script, which makes four:
    // leaving the list did not count as deleting them.
    const std::map<QString, QString> names = QpdfView(pdf).nameTree();
    EXPECT_EQ(names.at(QString::fromUtf8("\u540d\u524d")), tricky);
    EXPECT_EQ(names.size(), 4u);

    // Ten at most; a template that is gone says so and leaves the menu.
    auto g = open({pdf});
    // With set.jst from before, this offers thirteen names to the menu. The oldest have to go, and
    // the newest stands at the end, so t11.jst is the last entry.
    for (int i = 0; i < 12; ++i) {
        const QString name = dir + QStringLiteral("/t%1.jst").arg(i);
        ASSERT_TRUE(QFile::copy(jst, name));
        step(*g, {{"files", QJsonArray{name}}});
        step(*g, {{"click", "TemplateOpen"}});
    }
    EXPECT_EQ(g->RecentTemplatesPopupMenu->actions().size(), kMaxRecentFiles);
    EXPECT_EQ(g->RecentTemplatesPopupMenu->actions().last()->text(), dir + "/t11.jst");
    // Removing the file does not touch the menu. The entry goes when it is chosen and the file
    // turns out to be missing.
    QFile::remove(dir + "/t11.jst");
    g->RecentTemplatesPopupMenu->actions().last()->trigger();
    EXPECT_EQ(g->RecentTemplatesPopupMenu->actions().size(), kMaxRecentFiles - 1);
    g->close();
    auto h = open({pdf});
    EXPECT_EQ(h->RecentTemplatesPopupMenu->actions().size(), kMaxRecentFiles - 1) << "the list is stored on close";
}

TEST_F(DocJSWindow, AFileThatFailsIsNamedAndTheBatchGoesOnOrEnds)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString plain = file("plain.pdf", plainPdf());
    // b.pdf cannot be opened without a password, and with TESSIVO_NONINTERACTIVE at 1 there is
    // nobody to ask, so it is the one that fails, in the middle of the batch.
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "secret", "owner", "256", "--", plain, dir + "/b.pdf"}).exitCode, 0);
    file("a.pdf", plainPdf());
    file("c.pdf", plainPdf());
    const QString report = dir + "/report.jsonl";
    qputenv("TESSIVO_UI_REPORT", report.toUtf8());
    struct Case {
        const char* what;
        QJsonArray steps;         // before the run
        QStringList written;      // in the output folder afterwards
        int errors;               // messages naming b.pdf
    };
    // "ignore" skips the failing file and goes on to c.pdf, "cancel" ends the batch after a.pdf.
    // In the third case Cancel is pressed at the first progress report, while a.pdf is in work, so
    // b.pdf is not reached and there is no error to report.
    const Case cases[] = {
        {"ignore", {QJsonObject{{"answer", "ignore"}}}, {"a.pdf", "c.pdf"}, 1},
        {"cancel", {QJsonObject{{"answer", "cancel"}}}, {"a.pdf"}, 1},
        {"stopped", {QJsonObject{{"on", "progress"}, {"count", 1}, {"click", "CancelBtn"}}}, {"a.pdf"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts with a fresh report, so the errors counted below belong to this case alone.
        QFile::remove(report);
        const QString out = dir + "/out-" + c.what + "/";
        ASSERT_TRUE(QDir().mkpath(out));
        auto f = open({dir + "/a.pdf", dir + "/b.pdf", dir + "/c.pdf"}, 0, false, out);
        add(*f, 0, "Batch");
        step(*f, {{"set", QJsonObject{{"Editor", "batch();"}}}});
        for (const QJsonValue& v : c.steps)
            step(*f, v.toObject());
        // The click returns when the run is over, so the folder and the report can be read
        // straight after it.
        step(*f, {{"click", "Button1"}});
        // Hidden files are listed too, so that a temporary file with a leading dot would show up.
        EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), c.written) << "no partial or temporary file";
        for (const QString& leaf : c.written)
            EXPECT_EQ(QpdfView(out + leaf).nameTree(), (std::map<QString, QString>{{"Batch", "batch();"}})) << leaf.toStdString();
        int errors = 0;
        for (const QJsonObject& m : eventsOf(reportLines(report), "message"))
            if (m.value("kind").toString() == "error") {
                ++errors;
                EXPECT_TRUE(m.value("text").toString().contains("b.pdf")) << m.value("text").toString().toStdString();
                EXPECT_FALSE(m.value("text").toString().contains("Unknown error"));
            }
        EXPECT_EQ(errors, c.errors);
        // A progress step that was not used up would otherwise press Cancel in the next case.
        TWindowDriver::DropProgressSteps();
    }
    EXPECT_EQ(readFileBytes(dir + "/a.pdf"), plainPdf()) << "sources stay as they were";
    qunsetenv("TESSIVO_UI_REPORT");
}

TEST_F(DocJSWindow, PreviewAndASingleFileIntoAFolderAskForTheirTarget)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QByteArray old = scriptsPdf();
    const QString pdf = file("one.pdf", old);
    const QString report = dir + "/report.jsonl";
    qputenv("TESSIVO_UI_REPORT", report.toUtf8());
    // Opens a single file with an output folder configured and edits A. In this combination the
    // run asks for its target by a save dialog and does not use the folder.
    auto openInFolder = [&] {
        auto f = std::make_unique<TDocumentJSEditorForm>();
        TDocumentJSCfg cfg;
        cfg.Files = {pdf};
        cfg.OutputFolder = dir + "/unused";
        cfg.RunDirectly = 1;
        EXPECT_TRUE(f->ApplyConfig(cfg));
        f->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return f->isEnabled() && !f->property("busy").toBool(); }, 60000));
        step(*f, {{"set", QJsonObject{{"Editor", "changed();"}}}});
        return f;
    };
    QString previewPath;
    {
        auto f = openInFolder();
        step(*f, {{"click", "PreviewBtn"}});
        // The second preview has to remove the file of the first and write a new one, so both
        // paths are taken from the report.
        step(*f, {{"click", "PreviewBtn"}});
        const QList<QJsonObject> opened = eventsOf(reportLines(report), "open");
        ASSERT_EQ(opened.size(), 2);
        EXPECT_FALSE(QFileInfo::exists(opened[0].value("path").toString())) << "an earlier preview goes";
        previewPath = opened[1].value("path").toString();
        EXPECT_TRUE(pdfinfoScripts(previewPath).contains("changed();"));
        EXPECT_EQ(QpdfView(previewPath).nameTree().at("A"), "changed();");
        EXPECT_TRUE(f->isVisible()) << "a preview keeps the window";
    }
    EXPECT_FALSE(QFileInfo::exists(previewPath)) << "previews go with the window";
    EXPECT_EQ(readFileBytes(pdf), old);

    // The save dialog names the target; the source itself keeps a backup.
    {
        auto f = openInFolder();
        step(*f, {{"answer", "yes"}}); // A's script is B's too: to all
        step(*f, {{"file", dir + "/copy.pdf"}});
        step(*f, {{"click", "Button1"}});
    }
    EXPECT_EQ(readFileBytes(pdf), old);
    EXPECT_EQ(QpdfView(dir + "/copy.pdf").nameTree().at("A"), "changed();");
    // The configured folder must not even be created when the dialog's answer sends the result
    // elsewhere.
    EXPECT_FALSE(QDir(dir + "/unused").exists());
    {
        auto f = openInFolder();
        step(*f, {{"answer", "yes"}});
        // The chosen target is the source itself. No backup was configured, yet the old file has
        // to be kept as one.bak.pdf, because it is replaced by way of a dialog.
        step(*f, {{"file", pdf}});
        step(*f, {{"click", "Button1"}});
    }
    EXPECT_EQ(readFileBytes(dir + "/one.bak.pdf"), old);
    EXPECT_EQ(QpdfView(pdf).nameTree().at("A"), "changed();");
    EXPECT_EQ(qpdfCheck(pdf), QString());
    qunsetenv("TESSIVO_UI_REPORT");
}

TEST_F(DocJSWindow, TheModalEditorReturnsTextAndNameOnOK)
{
    allowDialogs();
    // A line separator and an escaped quote have to pass through the editor and back to the caller
    // as they are.
    const QString tricky = QStringLiteral("a();") + QChar(0x2028) + QStringLiteral("b(\"\\\"\");");
    struct Case {
        const char* button;
        bool accepted;
    };
    for (const Case& c : {Case{"Button1", true}, Case{"CancelBtn", false}}) {
        SCOPED_TRACE(c.button);
        // An ASSERT in the handler leaves just the handler. The flag is set as its last act, so it
        // shows that the handler ran and got to its end.
        bool checked = false;
        // EditScript does not return until its dialog is closed, so the steps have to be
        // registered before the call.
        whenModalShows([&](QWidget* w) {
            auto* form = dynamic_cast<TDocumentJSEditorForm*>(w);
            ASSERT_NE(form, nullptr);
            for (const char* hidden : {"OptionsPanel", "PreviewBtn"})
                EXPECT_FALSE(w->findChild<QWidget*>(hidden)->isVisible()) << hidden;
            EXPECT_EQ(form->editorText(), "old();");
            EXPECT_EQ(form->Button1->text(), "OK");
            step(*w, {{"set", QJsonObject{{"Editor", tricky}, {"ScriptName", "Renamed"}}}});
            step(*w, {{"click", c.button}});
            checked = true;
        });
        const TEditScriptResult r = EditScript(nullptr, "old();", "Old");
        EXPECT_TRUE(checked);
        EXPECT_EQ(r.Accepted, c.accepted);
        // After Cancel both strings are empty and do not hold the original values, so a caller has
        // to look at Accepted before using them.
        EXPECT_EQ(r.Text, c.accepted ? tricky : QString());
        EXPECT_EQ(r.Name, c.accepted ? "Renamed" : QString());
    }

    // The reader's use: no name to edit, and the guide's start for F1.
    Translator().SetProgramFolder(makeProgramFolder());
    QStringList opened;
    SetHelpPageOpener([&](const QString& page) {
        opened << QFileInfo(page).fileName();
        return true;
    });
    whenModalShows([&](QWidget* w) {
        auto* form = dynamic_cast<TDocumentJSEditorForm*>(w);
        ASSERT_NE(form, nullptr);
        EXPECT_FALSE(form->ScriptName->isVisible());
        EXPECT_FALSE(form->ScriptNameLabel->isVisible());
        step(*w, {{"key", "F1"}, {"on", "Editor"}});
        step(*w, {{"set", QJsonObject{{"Editor", "action();"}}}});
        step(*w, {{"click", "Button1"}});
    });
    const TEditScriptResult r = EditScript(nullptr, "old();", {}, nullptr, -1, TEditScriptOptions{0, false});
    SetHelpPageOpener({});
    EXPECT_TRUE(r.Accepted);
    EXPECT_EQ(r.Text, "action();");
    // With these options F1 leads to index.html, where the full editor window opens
    // javascript.html.
    EXPECT_EQ(opened, QStringList{"index.html"});
}

TEST(ScriptFormatter, FormatsTextWithoutRunningItAndInterruptsABeautifierThatLoops)
{
    using tessivo::scripting::TScriptFormatter;
    ensureApplication();
    // The beautifier is installed separately, so a machine without it skips the test and names the
    // package.
    if (TScriptFormatter::BeautifierFile().isEmpty())
        GTEST_SKIP() << "no beautifier: install " << TScriptFormatter::BeautifierPackage().toStdString();
    TScriptFormatter formatter;
    QString out, error;
    ASSERT_TRUE(formatter.Format("function f(a){if(a){return 1;}else{return 2}}", out, error)) << error.toStdString();
    // Only the white space differs from the input: the second return had no semicolon and gets
    // none.
    EXPECT_EQ(out, "function f(a) {\n    if (a) {\n        return 1;\n    } else {\n        return 2\n    }\n}");
    // Text that would end the string and run code if it were spliced into
    // source: it stays data and comes back as text.
    const QString hostile = QStringLiteral("var s = \"\\\"\");for(;;){}(\"\";") + QChar(0x2028) + QChar(0xD800)
                            + QStringLiteral("x = 1;");
    // Emptied so that the result of the first call cannot satisfy the checks on the second.
    out.clear();
    // The input also holds half of a surrogate pair, which is not valid UTF-16 by itself, and an
    // endless loop. Running the text would not come back, so returning with a result shows that it
    // was handled as data.
    ASSERT_TRUE(formatter.Format(hostile, out, error)) << error.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("for (;;) {}(\"\";"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QChar(0x2028)));
    EXPECT_TRUE(out.contains("x = 1;"));

    TScriptFormatter looping;
    // Replaces the beautifier with a script that does not end, so that the limit of 300 given to
    // Format is what stops it.
    looping.FileName = QStringLiteral(TESSIVO_SOURCE_DIR "/tests/docjs/data/LoopingBeautify.js");
    out = "unchanged";
    EXPECT_FALSE(looping.Format("a();", out, error, 300));
    // On failure the output argument keeps its value, so a caller can go on with the text it had.
    EXPECT_EQ(out, "unchanged");
    EXPECT_TRUE(error.contains("did not finish")) << error.toStdString();
}

TEST_F(DocJSWindow, FormatCodeIsOneEditThatUndoTakesBack)
{
    if (tessivo::scripting::TScriptFormatter::BeautifierFile().isEmpty())
        GTEST_SKIP() << "no beautifier";
    auto f = open({file("f.pdf", scriptsPdf())});
    step(*f, {{"set", QJsonObject{{"Editor", "if(a){b()}"}}}});
    step(*f, {{"click", "FormatcodeBtn"}});
    EXPECT_EQ(f->editorText(), "if (a) {\n    b()\n}");
    // One undo has to bring back the text as it was before formatting, and not the loaded
    // "shared();". Formatting is therefore one step of its own, apart from the edit before it.
    f->lmiEditUndo->trigger();
    EXPECT_EQ(f->editorText(), "if(a){b()}");
}

TEST_F(DocJSWindow, TheModalEditorAddsReplacesAndDeletesRepositoryScripts)
{
    allowDialogs();
    // The editor's own questions take the driven answers below.
    qputenv("TESSIVO_UI_DRIVE", (dir + "/steps.json").toUtf8());
    // The list belongs to the test and is passed by pointer, so what the dialog adds, replaces or
    // deletes can be read from it afterwards.
    TActiveScriptsList repository;
    repository.AddScript("First", "PDFScript", "first();");
    repository.AddScript("Second", "PDFScript", "second();");
    // Joins name and code in list order, so one comparison covers the order, the names and the
    // texts.
    auto codes = [&] {
        QStringList out;
        for (int i = 0; i < repository.Count(); ++i)
            out << repository.GetScript(i)->name + "=" + repository.GetScript(i)->code;
        return out;
    };
    whenModalShows([&](QWidget* w) {
        auto* form = dynamic_cast<TDocumentJSEditorForm*>(w);
        ASSERT_NE(form, nullptr);
        EXPECT_TRUE(form->AddToRepositoryBtn->isVisible());
        // Row 1 is "Second": the index passed to EditScript below chooses the row at the start.
        EXPECT_EQ(form->JSMRUListListBox->currentRow(), 1);
        // A new name adds the editor's text.
        step(*w, {{"set", QJsonObject{{"Editor", "mine();"}}}});
        // Queues the answer to the question for a name, which the next click raises.
        step(*w, {{"text", "Mine"}});
        step(*w, {{"click", "AddToRepositoryBtn"}});
        // A taken name asks; No asks for a name again, Yes replaces.
        step(*w, {{"set", QJsonObject{{"Editor", "again();"}}}});
        // The four answers are queued in the order they will be asked for and used up by one
        // click: the taken name, No to replacing it, the same name again, then Yes. Afterwards
        // "First" holds "again();".
        step(*w, {{"text", "First"}});
        step(*w, {{"answer", "no"}});
        step(*w, {{"text", "First"}});
        step(*w, {{"answer", "yes"}});
        step(*w, {{"click", "AddToRepositoryBtn"}});
        // Delete on the list removes the selected script after Yes.
        step(*w, {{"click", "RepositoryBtn"}});
        // A borderless list of 272 by 200 under its button.
        QWidget* popup = form->RepositoryPopup;
        EXPECT_TRUE(popup->isVisible());
        EXPECT_EQ(popup->windowType(), Qt::Popup);
        EXPECT_EQ(popup->size(), QSize(272, 200));
        const QPoint under = form->RepositoryBtn->mapToGlobal(QPoint(0, form->RepositoryBtn->height()));
        EXPECT_LE(std::abs(popup->pos().y() - under.y()), 4) << "under its button";
        EXPECT_LE(std::abs(popup->pos().x() - under.x()), 8) << "kept on the screen";
        // The list is now First, Second, Mine, so row 1 is "Second" and deleting it leaves two.
        step(*w, {{"select", QJsonObject{{"list", "JSMRUListListBox"}, {"rows", QJsonArray{1}}}}});
        step(*w, {{"answer", "yes"}});
        step(*w, {{"key", "Delete"}, {"on", "JSMRUListListBox"}});
        EXPECT_EQ(form->JSMRUListListBox->count(), 2);
        EXPECT_TRUE(popup->isVisible()) << "the list is back once the question is answered";
        // A double click loads a script into the editor and the list goes.
        emit form->JSMRUListListBox->itemActivated(form->JSMRUListListBox->item(1));
        // "Mine" has moved up into row 1 after the deletion, so activating that row loads its
        // text.
        EXPECT_EQ(form->editorText(), "mine();");
        EXPECT_FALSE(popup->isVisible());
        step(*w, {{"click", "Button1"}});
    });
    const TEditScriptResult r = EditScript(nullptr, "old();", "Old", &repository, 1);
    EXPECT_TRUE(r.Accepted);
    EXPECT_EQ(codes(), QStringList({"First=again();", "Mine=mine();"}));
    EXPECT_EQ(r.Text, "mine();");
    // Loading a repository script also takes over its name, so the "Old" passed in is gone from
    // the result.
    EXPECT_EQ(r.Name, "Mine");
    EXPECT_EQ(r.RepositoryIndex, 1);
    qunsetenv("TESSIVO_UI_DRIVE");
}

TEST_F(DocJSWindow, AnIncompleteListWarnsAndIsNeverWritten)
{
    // The second page of the tree cannot be read.
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/AA<</O<</S/JavaScript/JS(first\\(\\);)>>>>>>");
    // The page tree counts two pages, but its second kid is a font and no page, so reading cannot
    // get past page 1.
    b.obj(4, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
    b.classic(b.allInUse(5), "/Size 5/Root 1 0 R");
    const QString pdf = file("broken.pdf", b.bytes());
    auto f = open({pdf});
    EXPECT_TRUE(f->IncompleteLabel->isVisible());
    EXPECT_TRUE(f->IncompleteLabel->text().contains("page 2")) << f->IncompleteLabel->text().toStdString();
    // What could be read is still listed, so a person can look at the scripts although the
    // document cannot be written.
    EXPECT_EQ(rows(*f), QList<QStringList>({{"Page opened", "1"}}));
    step(*f, {{"set", QJsonObject{{"Editor", "changed();"}}}});
    // An edit would enable the run in a complete list. Here it stays off, because the list may
    // lack scripts that the document holds.
    EXPECT_FALSE(f->Button1->isEnabled());
    EXPECT_FALSE(f->PreviewBtn->isEnabled());
    // Called directly, past the disabled button: Run has to refuse by itself, and the file keeps
    // its bytes.
    EXPECT_FALSE(f->Run(false));
    EXPECT_EQ(readFileBytes(pdf), b.bytes());
}

TEST_F(DocJSWindow, AMissingTemplateEndsTheCommandLineJob)
{
    TDocumentJSEditorForm f;
    TDocumentJSCfg cfg;
    cfg.Files = {file("t.pdf", plainPdf())};
    cfg.TemplateFile = dir + "/none.jst";
    cfg.RunDirectly = 1;
    // A false result is how the caller learns that the job is over. The window is not shown and no
    // file is opened for editing.
    EXPECT_FALSE(f.ApplyConfig(cfg));
}

TEST_F(DocJSWindow, TabsShareTheWidthAndTheButtonsStandWhereTheyShould)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    auto f = open({file("l.pdf", scriptsPdf())});
    // Points into the first window and goes with it when f is given another one further down, so
    // expectShared must not be called after that.
    const QTabBar* bar = f->JSObjectsTypeTabControl->tabBar();
    // Compares with a fifth of the control's width and allows a pixel for rounding. For a width of
    // 503 the share is 100, and five such tabs end at 500, which is more than 498 and not beyond
    // 503.
    auto expectShared = [&] {
        const int control = f->JSObjectsTypeTabControl->width();
        ASSERT_EQ(bar->count(), 5);
        for (int i = 0; i < bar->count(); ++i)
            EXPECT_NEAR(bar->tabRect(i).width(), control / 5, 1) << i;
        EXPECT_GT(bar->tabRect(4).right() + 1, control - 5) << "together they span the control";
        EXPECT_LE(bar->tabRect(4).right() + 1, control);
    };
    expectShared();
    EXPECT_EQ(bar->tabToolTip(1), "Annotations JS actions (1)") << "a shortened caption is whole in its hint";
    // 90 % of the monitor's width and 80 % of its height.
    const QRect monitor = f->screen()->availableGeometry();
    // The size may not fall below what the layout needs, so on a small screen the hint decides. A
    // screen of 1920 by 1080 gives 1728 by 864.
    EXPECT_EQ(f->size(), QSize(monitor.width() * 9 / 10, monitor.height() * 8 / 10).expandedTo(f->minimumSizeHint()));
    const int before = f->JSObjectsTypeTabControl->width();
    // The window grows first, so that the splitter has room to give the tab control 200 pixels
    // more. The layouts have to be processed before widths are read again.
    f->resize(f->width() + 400, f->height());
    QCoreApplication::processEvents();
    auto* splitter = f->findChild<QSplitter*>("Splitter1");
    splitter->setSizes({before + 200, splitter->width() - before - 200});
    QCoreApplication::processEvents();
    ASSERT_GT(f->JSObjectsTypeTabControl->width(), before);
    expectShared();

    // The run buttons share one width, 5 pixels apart and from the edge.
    auto expectButtons = [&] {
        const QRect cancel = f->CancelBtn->geometry(), run = f->Button1->geometry();
        // QRect::right() is the last pixel inside, left + width - 1, so 1 is added wherever a gap
        // is measured.
        EXPECT_EQ(f->width() - f->layout()->contentsMargins().right() - (cancel.right() + 1), 5);
        EXPECT_EQ(cancel.left() - (run.right() + 1), 5);
        EXPECT_EQ(run.width(), cancel.width());
        EXPECT_EQ(f->PreviewBtn->width(), cancel.width());
        // A button can change its caption, as Close turns into Cancel during a run, so the shared
        // width has to fit the longest of them with 10 pixels to spare.
        const QFontMetrics metrics(f->CancelBtn->font());
        for (const char* caption : {"Run", "Preview", "Close", "Cancel"})
            EXPECT_GE(cancel.width(), metrics.horizontalAdvance(caption) + 10) << caption;
    };
    expectButtons();
    int toolButtons = 0;
    for (const QToolButton* t : f->ToolBar1->findChildren<QToolButton*>())
        if (t->isVisible()) {
            ++toolButtons;
            EXPECT_GE(t->width(), 31) << t->objectName().toStdString();
            EXPECT_GE(t->height(), 25) << t->objectName().toStdString();
        }
    EXPECT_EQ(toolButtons, 7) << "undo, redo, cut, copy, paste, delete, select all";
    EXPECT_EQ(f->ToolBar1->findChild<QToolButton*>("ToolButton_lmiEditCut")->toolTip(), "Cut");

    // During a batch: Run and Preview give way, the progress ends 3 pixels
    // left of Cancel, nothing else can be changed. A batch into a folder
    // that was not given asks for it once.
    const QString a = file("a.pdf", plainPdf()), b = file("b.pdf", plainPdf());
    const QString out = dir + "/out/";
    ASSERT_TRUE(QDir().mkpath(out));
    f = open({a, b});
    add(*f, 0, "Batch");
    // Save mode 2 writes into a folder. None was given, so the run asks for it and takes the one
    // queued below.
    step(*f, {{"set", QJsonObject{{"Editor", "batch();"}, {"FileSaveMode", 2}}}});
    bool seen = false;
    // Runs at the run's first look at the window's events.
    QTimer::singleShot(0, f.get(), [&] {
        seen = true;
        // Hiding the buttons merely requests a new layout, and that request may still be waiting
        // here, so the layout is done at once before positions are read.
        f->layout()->activate();
        EXPECT_TRUE(f->Button1->isHidden());
        EXPECT_TRUE(f->PreviewBtn->isHidden());
        EXPECT_TRUE(f->ProgressBar1->isVisible());
        EXPECT_EQ(f->CancelBtn->text(), "Cancel");
        EXPECT_EQ(f->CancelBtn->geometry().left() - (f->ProgressBar1->geometry().right() + 1), 3);
        for (const QWidget* w : {static_cast<QWidget*>(f->Editor), static_cast<QWidget*>(f->FileSaveMode),
                                 static_cast<QWidget*>(f->JSObjectsTreeView), f->ToolBar1})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    });
    step(*f, {{"folder", out}});
    step(*f, {{"click", "Button1"}});
    // Without this check the test would pass even if the run had not looked at its events and the
    // checks above had not been made.
    EXPECT_TRUE(seen);
    for (const char* leaf : {"a.pdf", "b.pdf"})
        EXPECT_EQ(QpdfView(out + leaf).nameTree(), (std::map<QString, QString>{{"Batch", "batch();"}})) << leaf;
}

TEST_F(DocJSWindow, TheOptionsDropDownSetsWhetherFileTimesAreKept)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1400000000);
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        const QString pdf = file(QStringLiteral("k%1.pdf").arg(keep), plainPdf());
        {
            QFile f(pdf);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
        }
        // The window starts with the opposite of what is wanted, so the final state has to come
        // from the check box.
        auto f = open({pdf}, 0, !keep);
        step(*f, {{"click", "AdditionalOptionsBtn"}});
        auto* drop = f->findChild<TOperationsOptionsForm*>();
        ASSERT_NE(drop, nullptr);
        EXPECT_TRUE(drop->isVisible());
        EXPECT_EQ(drop->DontChangeFileDateAttributesCheckBox->isChecked(), !keep) << "it shows the window's state";
        // isVisibleTo asks whether the part itself is hidden, whatever the state of the drop-down
        // around it. The form also holds options for other operations, and those are out of place
        // here.
        for (const QWidget* other : {static_cast<QWidget*>(drop->KeepLayersCheckBox),
                                     static_cast<QWidget*>(drop->KeepBookmarksCheckBox),
                                     static_cast<QWidget*>(drop->AddBlankPageToOddNPagesPDFs),
                                     static_cast<QWidget*>(drop->BookmarkName)})
            EXPECT_FALSE(other->isVisibleTo(drop)) << other->objectName().toStdString();
        EXPECT_FALSE(drop->OptionsPageControl->tabBar()->isVisibleTo(drop));
        step(*f, {{"set", QJsonObject{{"DontChangeFileDateAttributesCheckBox", keep}}}});
        // Escape has to close the drop-down and leave the window open, since the steps after it
        // still use the window.
        step(*f, {{"key", "Escape"}, {"on", "DontChangeFileDateAttributesCheckBox"}});
        EXPECT_EQ(f->KeepFileTimes(), keep);
        add(*f, 0, "T");
        step(*f, {{"set", QJsonObject{{"Editor", "t();"}}}});
        step(*f, {{"click", "Button1"}});
        EXPECT_EQ(QpdfView(pdf).nameTree(), (std::map<QString, QString>{{"T", "t();"}}));
        // Both directions are checked: the old time after the write when it is kept, and a
        // different one when it is not.
        EXPECT_EQ(QFileInfo(pdf).lastModified() == stamp, keep);
    }
}

TEST_F(DocJSWindow, ClosingDuringARunEndsItAfterTheCurrentFileAndThenCloses)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    QStringList files;
    for (const char* leaf : {"a.pdf", "b.pdf", "c.pdf"})
        files << file(leaf, plainPdf());
    const QString out = dir + "/out/";
    ASSERT_TRUE(QDir().mkpath(out));
    auto f = open(files, 0, false, out);
    add(*f, 0, "Batch");
    step(*f, {{"set", QJsonObject{{"Editor", "batch();"}}}});
    // Closed at the run's first look at the window's events, while the first
    // file is written: that one is finished, the others are left alone.
    int refused = 0;
    // close() returns false while the file is being written, which counts as one refusal. The
    // window is the timer's context, so the call is dropped if the window goes first.
    QTimer::singleShot(0, f.get(), [&] { refused += f->close() ? 0 : 1; });
    step(*f, {{"click", "Button1"}});
    EXPECT_EQ(refused, 1) << "the window waits for the file being written";
    // The refused close is not forgotten: the window goes once the current file is finished.
    EXPECT_FALSE(f->isVisible());
    // One file was written before the end, so the dialog counts as accepted although the batch was
    // cut short.
    EXPECT_EQ(f->result(), QDialog::Accepted);
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"a.pdf"}) << "no partial or temporary file";
    EXPECT_EQ(QpdfView(out + "a.pdf").nameTree(), (std::map<QString, QString>{{"Batch", "batch();"}}));
    for (const QString& source : files)
        EXPECT_EQ(readFileBytes(source), plainPdf());
}

TEST_F(DocJSWindow, ReadingShowsItsProgressAndCancelListsWhatWasRead)
{
    // Twelve pages with an opening script on the first and the last: the
    // read reports its progress at the tenth page, where Cancel ends it.
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    QByteArray kids;
    // The pages become objects 3 to 14, page n + 1 in object 3 + n. With the catalog, the page
    // tree and the free entry 0 that makes a table size of 15.
    for (int n = 0; n < 12; ++n) {
        kids += QByteArray::number(3 + n) + " 0 R ";
        const QByteArray script = "/AA<</O<</S/JavaScript/JS(p" + QByteArray::number(n + 1) + "\\(\\);)>>>>";
        b.obj(3 + n, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]" + (n == 0 || n == 11 ? script : QByteArray())
                         + ">>");
    }
    // Written after the pages because the loop collects the list of kids; objects may come in
    // whatever order the table points to.
    b.obj(2, "<</Type/Pages/Kids[" + kids + "]/Count 12>>");
    b.classic(b.allInUse(15), "/Size 15/Root 1 0 R");
    const QString pdf = file("twelve.pdf", b.bytes());
    const QString report = dir + "/read.jsonl";
    qputenv("TESSIVO_UI_REPORT", report.toUtf8());
    struct Case {
        bool cancel;
        QList<QStringList> rows;
    };
    // A full read finds both scripts. A read ended at the tenth page has page 1's script and has
    // not reached page 12.
    for (const Case& c : {Case{false, {{"Page opened", "1"}, {"Page opened", "12"}}}, Case{true, {{"Page opened", "1"}}}}) {
        SCOPED_TRACE(c.cancel);
        QFile::remove(report);
        auto f = std::make_unique<TDocumentJSEditorForm>();
        TDocumentJSCfg cfg;
        cfg.Files = {pdf};
        cfg.RunDirectly = 1;
        ASSERT_TRUE(f->ApplyConfig(cfg));
        // Reading starts with show(), so the step has to be in place before it. That is why
        // open(), which shows the window itself, is not used here.
        if (c.cancel)
            step(*f, {{"on", "progress"}, {"count", 1}, {"click", "CancelButton"}});
        f->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return f->isEnabled() && !f->property("busy").toBool(); }, 60000));
        EXPECT_EQ(rows(*f), c.rows);
        const QList<QJsonObject> progress = eventsOf(reportLines(report), "progress");
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_EQ(progress.first().value("bar").toString(), "ProgressDialog");
        EXPECT_EQ(progress.first().value("max").toInt(), 12);
        EXPECT_EQ(f->IncompleteLabel->isVisible(), c.cancel);
        if (c.cancel) {
            EXPECT_TRUE(f->IncompleteLabel->text().contains("cancelled")) << f->IncompleteLabel->text().toStdString();
            step(*f, {{"set", QJsonObject{{"Editor", "changed();"}}}});
            EXPECT_FALSE(f->Button1->isEnabled()) << "a list cut short is never written back";
        }
        // A window given to deleteLater() lives on until its delete event is handled. Handling it
        // now keeps findChild from finding one that is already on its way out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QWidget* window = f->findChild<QWidget*>("ProgressDialog");
        EXPECT_TRUE(!window || !window->isVisible()) << "the progress window is gone";
        TWindowDriver::DropProgressSteps();
    }
    qunsetenv("TESSIVO_UI_REPORT");
}

TEST_F(DocJSWindow, APasswordTypedForTheFirstReadServesTheWriteAndIsKeptNowhere)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    using namespace tessivo::pdf;
    // The letter outside ASCII makes the encodings differ, which matters for the password itself
    // and for the search through the written files at the end.
    const QString secret = QString::fromUtf8("p\u00e4ss-w0rd");
    const QString plain = file("plain.pdf", scriptsPdf());
    const QString pdf = dir + "/locked.pdf";
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", secret, "owner-" + secret, "256", "--", plain, pdf}).exitCode, 0);
    const QByteArray locked = readFileBytes(pdf);
    const QString report = dir + "/report.jsonl";
    qputenv("TESSIVO_UI_REPORT", report.toUtf8());
    // Questions of the window take driven answers; the password prompt is
    // the program's, here answered as a person would.
    qputenv("TESSIVO_UI_DRIVE", (dir + "/steps.json").toUtf8());
    qputenv("TESSIVO_NONINTERACTIVE", "0");
    QList<TPasswordPromptRequest> asked;
    // Each question is recorded before it is answered, so a second one, raised by the write, would
    // show in the size of the list.
    SetPasswordPrompt([&](const TPasswordPromptRequest& request) {
        asked << request;
        return TPasswordPromptAnswer{true, secret, false};
    });
    // The store is shared by the whole program and may hold entries already, so the check is that
    // the count does not change.
    const int remembered = PasswordManager().Count();
    {
        auto f = open({pdf});
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked[0].owner, f.get()) << "asked over the editor";
        EXPECT_EQ(asked[0].fileName, pdf);
        EXPECT_FALSE(asked[0].allowIgnore);
        EXPECT_EQ(rows(*f), QList<QStringList>({{"A"}, {"B"}, {"C"}}));
        step(*f, {{"set", QJsonObject{{"Editor", "unlocked();"}}}});
        step(*f, {{"answer", "no"}}); // make A's script its own
        step(*f, {{"file", dir + "/set.jst"}});
        step(*f, {{"click", "SaveTemplate"}});
        step(*f, {{"click", "Button1"}});
        EXPECT_FALSE(f->isVisible()) << "the write succeeded";
    }
    // The prompt refers to locals of this test, so it is removed before they go, and the
    // environment is put back with it.
    SetPasswordPrompt({});
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    qunsetenv("TESSIVO_UI_DRIVE");
    qunsetenv("TESSIVO_UI_REPORT");
    EXPECT_EQ(asked.size(), 1) << "the write did not ask again";
    EXPECT_EQ(PasswordManager().Count(), remembered) << "nothing remembered that was not asked to be";
    EXPECT_NE(readFileBytes(pdf), locked);
    // The name tree is read from a decrypted copy, since QpdfView gives qpdf no password.
    const QString opened = dir + "/opened.pdf";
    ASSERT_EQ(runProcess("qpdf", {"--password=" + secret, "--decrypt", pdf, opened}).exitCode, 0);
    EXPECT_EQ(QpdfView(opened).nameTree(),
              (std::map<QString, QString>{{"A", "unlocked();"}, {"B", "shared();"}, {"C", "docC();"}}));
    EXPECT_EQ(runProcess("qpdf", {"--check", "--password=" + secret, pdf}).exitCode, 0);
    // The password is in no file the window wrote.
    for (const QString& written : {dir + "/set.jst", report}) {
        const QByteArray bytes = readFileBytes(written);
        // A search in an empty or missing file would find nothing and pass, so the files must have
        // content.
        EXPECT_FALSE(bytes.isEmpty()) << written.toStdString();
        // Looks for the password as UTF-8, as Latin-1 and as raw UTF-16: its nine characters make
        // 10, 9 and 18 bytes.
        for (const QByteArray& form : {secret.toUtf8(), secret.toLatin1(), QByteArray(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2)})
            EXPECT_FALSE(bytes.contains(form)) << written.toStdString();
    }
}

TEST_F(DocJSWindow, ATargetThatCannotBeWrittenIsNamedAndNothingIsLeft)
{
    using namespace tessivo::pdf::engine;
    // The chosen folder is a file: no user, not even an administrator, can
    // write into it.
    const QByteArray old = scriptsPdf();
    const QString pdf = file("w.pdf", old);
    file("blocker", "not a folder");
    // The window asks about it itself (reported, answered by the drive file
    // or for nobody), never through the program-wide dialog.
    QList<TFileErrorPrompt> prompts;
    // Catches the program-wide dialog, which the window is not expected to use. The handler set
    // before is kept and put back, as this one refers to the local list.
    const TFileErrorPromptHandler before = SetFileErrorPromptHandler([&](const TFileErrorPrompt& p) {
        prompts << p;
        return TFileErrorAnswer{TFileErrorButton::Cancel, {}};
    });
    const QString report = dir + "/blocked.jsonl";
    qputenv("TESSIVO_UI_REPORT", report.toUtf8());
    qputenv("TESSIVO_UI_DRIVE", (dir + "/steps.json").toUtf8());
    qputenv("TESSIVO_NONINTERACTIVE", "0");
    int failed = 0;
    QStringList log;
    {
        auto f = open({pdf}, 0, false, dir + "/blocker/");
        step(*f, {{"set", QJsonObject{{"Editor", "never();"}}}});
        // Answers the question about the script shared by A and B. Nothing is queued for the write
        // error that follows, so that one goes unanswered.
        step(*f, {{"answer", "yes"}});
        step(*f, {{"file", dir + "/blocker/w.pdf"}});
        step(*f, {{"click", "Button1"}});
        EXPECT_TRUE(f->isVisible()) << "nothing was written";
        EXPECT_TRUE(f->Button1->isVisible());
        EXPECT_TRUE(f->Editor->isEnabled());
        // Read while the window still exists, since it is destroyed at the end of this block and
        // the count is checked after it.
        failed = f->FailedFiles();
        f->close();
    }
    SetFileErrorPromptHandler(before);
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    qunsetenv("TESSIVO_UI_DRIVE");
    qunsetenv("TESSIVO_UI_REPORT");
    EXPECT_TRUE(prompts.isEmpty());
    QList<QJsonObject> errors;
    for (const QJsonObject& m : eventsOf(reportLines(report), "message"))
        if (m.value("kind").toString() == "error")
            errors << m;
    ASSERT_EQ(errors.size(), 1) << readFileBytes(report).toStdString();
    const QString text = errors[0].value("text").toString();
    EXPECT_TRUE(text.contains(dir + "/blocker/w.pdf")) << text.toStdString();
    // ENOTDIR is the system's error when a file stands where a path needs a folder. Its text is
    // looked up and not spelled out, so the check holds in other languages.
    EXPECT_TRUE(text.contains(SystemErrorText(ENOTDIR))) << "the reason is given: " << text.toStdString();
    EXPECT_EQ(errors[0].value("answer").toString(), "cancel") << "nobody answered: the run stops, never retries";
    const QList<QJsonObject> runLog = eventsOf(reportLines(report), "runlog");
    ASSERT_EQ(runLog.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_TRUE(runLog[0].value("lines").toVariant().toStringList().join('\n').contains(dir + "/blocker/w.pdf"));
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(readFileBytes(pdf), old);
    // Lists folders and hidden files as well. What remains is the report, the blocking file and
    // the source, so the failed write left nothing beside them.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList({"blocked.jsonl", "blocker", "w.pdf"}))
        << "no temporary file";
}

} // namespace
