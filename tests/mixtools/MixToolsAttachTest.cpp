// The attachments and package page as a person uses it (offscreen): unique
// names, new folders, rename clashes, removed additions, where the cover
// sheet comes from, a folder onto its own sub-folder, the split position's
// edit, and Run and Preview following the options.

#include "MixToolsTestSupport.h"

#include "../ui/UiTestSupport.h"

#include "core/config/ProgramPaths.h"
#include "core/files/TempFiles.h"
#include "core/ui/WindowDriver.h"
#include "pdf/engine/attachments/PdfAttachments.h"
#include "support/PdfFixtures.h"
#include "support/TestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tessivo;
using namespace tessivo::mixtools;
using namespace tessivo::test;
using tessivo::pdf::engine::TAttachmentsTreeNode;
using namespace tessivo::pdf::engine;

namespace {

// Each test works in its own folder and has its own report. The form runs inside the test process
// and writes its events to the file named by TESSIVO_UI_REPORT; the tests read them back from
// there, beside looking at the form's widgets directly.
class MixToolsAttach : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        // The counter is shared by all tests of the process, so each SetUp gets a new folder:
        // /attach1, /attach2 and so on. One left by an earlier run is removed first.
        dir = testTempDir() + QStringLiteral("/attach%1").arg(++counter);
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir + "/sub"));
        // Each file holds its own relative path, so the two files called Report.pdf differ in
        // content. They are plain text and no real PDFs, which is enough for files that are only
        // packed.
        for (const char* leaf : {"Report.pdf", "sub/Report.pdf", "a.txt", "b.txt"})
            ASSERT_TRUE(writeFileBytes(dir + '/' + leaf, QByteArray("bytes of ") + leaf));
        report = dir + "/report.jsonl";
        qputenv("TESSIVO_UI_REPORT", report.toUtf8());
    }
    // Without this, a form opened by a later test that sets no report would still write into this
    // one.
    void TearDown() override { qunsetenv("TESSIVO_UI_REPORT"); }

    // A new package from the menu: the chosen files become entries.
    std::unique_ptr<TMixToolsForm> newPackage(const QStringList& files)
    {
        auto form = openMixTools(mixJob(mmPackage, files));
        QCoreApplication::processEvents(); // the job's files are added from the timer
        return form;
    }
    // Only the rows the list shows now, which are those of the selected folder, sub-folders among
    // them.
    static QStringList names(const TMixToolsForm& f)
    {
        QStringList list;
        for (int r = 0; r < f.FilesToAttachListView->topLevelItemCount(); ++r)
            list << f.FilesToAttachListView->topLevelItem(r)->text(0);
        return list;
    }
    // Rows shift when entries are added, moved or removed, so tests look an index up right before
    // using it. A name that isn't shown gives -1.
    static int rowOf(const TMixToolsForm& f, const QString& name) { return int(names(f).indexOf(name)); }
    static QStringList folders(const TMixToolsForm& f)
    {
        QStringList list;
        for (const QJsonValue& v : f.DriverDetails().value("folders").toArray())
            list << v.toString();
        return list;
    }

    QString dir, report;
    static inline int counter = 0;
};

TEST_F(MixToolsAttach, EditsOfThePackageTree)
{
    // Every case gets a fresh form holding Report.pdf and a.txt, so changes to one tree don't
    // reach the next case. The folder on disk and the report are shared by all of them.
    struct Case {
        const char* name;
        std::function<void(TMixToolsForm&)> check;
    };
    const Case cases[] = {
        {"a second Report.pdf in a folder becomes Report_1.pdf",
         [&](TMixToolsForm& f) {
             // The file goes straight into the tree here, without a click, so
             // AttachmentsTreeViewChange is called before the list is read.
             f.AddAttachmentFile(dir + "/sub/Report.pdf", f.SelectedFolder());
             f.AttachmentsTreeViewChange();
             EXPECT_EQ(names(f), QStringList({"Report.pdf", "a.txt", "Report_1.pdf"}));
             // A row is name, description and a number. The number is 2 for a file added in the
             // window; TheEmbeddedTabShowsEveryEmbeddedFile reads 0 for entries that came with the
             // PDF.
             const QJsonArray row = f.DriverDetails().value("rows").toObject().value("FilesToAttachListView").toArray().at(2).toArray();
             EXPECT_EQ(row, QJsonArray({"Report_1.pdf", "", 2}));
         }},
        {"three new folders are numbered",
         [&](TMixToolsForm& f) {
             for (int i = 0; i < 3; ++i) {
                 // Going back to the root before each click keeps the three folders side by side.
                 // The first one has no number, so the third is "New folder 2".
                 f.SelectFolderPath("/");
                 driveStep(f, {{"click", "AttachmentsCreateFolderBtn"}});
             }
             EXPECT_EQ(folders(f), QStringList({"/", "/New folder", "/New folder 1", "/New folder 2"}));
         }},
        {"a rename that clashes is refused in its folder, accepted in another",
         [&](TMixToolsForm& f) {
             // Names have to be unique only within one folder. The root holds an a.txt already, so
             // the rename is refused and the old name stays; once the file is alone in /Other, the
             // same rename succeeds. Column 0 is the name, column 1 the description.
             EXPECT_FALSE(f.FilesToAttachListViewEdited(rowOf(f, "Report.pdf"), 0, "a.txt"));
             EXPECT_TRUE(names(f).contains("Report.pdf"));
             TAttachmentsTreeNode* other = f.AddAttachmentFolder("Other", f.SelectedFolder());
             ASSERT_TRUE(f.MoveRowsToFolder({rowOf(f, "Report.pdf")}, other));
             ASSERT_TRUE(f.SelectFolderPath("/Other"));
             EXPECT_EQ(names(f), QStringList({"Report.pdf"}));
             EXPECT_TRUE(f.FilesToAttachListViewEdited(0, 0, "a.txt"));
             EXPECT_TRUE(f.FilesToAttachListViewEdited(0, 1, "described"));
             f.AttachmentsTreeViewChange();
             EXPECT_EQ(f.DriverDetails().value("rows").toObject().value("FilesToAttachListView").toArray().at(0).toArray(),
                       QJsonArray({"a.txt", "described", 2}));
         }},
        {"a folder onto its own sub-folder is refused",
         [&](TMixToolsForm& f) {
             TAttachmentsTreeNode* a = f.AddAttachmentFolder("A", f.SelectedFolder());
             f.AddAttachmentFolder("B", a);
             f.SelectFolderPath("/");
             f.AttachmentsTreeViewChange();
             TAttachmentsTreeNode* b = a->SubFolders.at(0);
             // Moving A into B, which lies in A, would cut both off from the root and make them
             // hold each other. A dropped on itself is refused for the same reason, and the tree
             // stays as it was.
             EXPECT_FALSE(f.MoveRowsToFolder({rowOf(f, "A")}, b));
             EXPECT_FALSE(f.MoveRowsToFolder({rowOf(f, "A")}, a));
             EXPECT_EQ(folders(f), QStringList({"/", "/A", "/A/B"}));
             // Dropped on another folder, it moves with what it holds.
             TAttachmentsTreeNode* c = f.AddAttachmentFolder("C", f.SelectedFolder());
             f.AttachmentsTreeViewChange();
             EXPECT_TRUE(f.MoveRowsToFolder({rowOf(f, "A")}, c));
             EXPECT_EQ(folders(f), QStringList({"/", "/C", "/C/A", "/C/A/B"}));
         }},
        {"rows dropped onto a folder through the driver",
         [&](TMixToolsForm& f) {
             driveStep(f, {{"click", "AttachmentsCreateFolderBtn"}});
             driveStep(f, {{"treefolder", "/"}});
             driveStep(f, {{"movefolder", QJsonObject{{"rows", QJsonArray{rowOf(f, "a.txt")}}, {"to", "/New folder"}}}});
             // The index is looked up again, since the first drop took a.txt out of the list. This
             // step drops the folder on itself and has to be refused.
             driveStep(f, {{"movefolder", QJsonObject{{"rows", QJsonArray{rowOf(f, "New folder")}}, {"to", "/New folder"}}}});
             QList<bool> accepted;
             for (const QJsonObject& d : eventsOf(reportLines(report), "drop"))
                 accepted << d.value("accepted").toBool();
             // The report is shared by the cases, so only the last two drops are judged: the file
             // accepted, the folder refused.
             EXPECT_EQ(accepted.mid(accepted.size() - 2), QList<bool>({true, false}));
             EXPECT_EQ(names(f), QStringList({"Report.pdf", "New folder"}));
             driveStep(f, {{"treefolder", "/New folder"}});
             EXPECT_EQ(f.DriverDetails().value("folder").toString(), "/New folder");
             EXPECT_EQ(names(f), QStringList({"a.txt"}));
         }},
        {"the split position is clamped, a non-number emptied",
         [&](TMixToolsForm& f) {
             // Setting the text from code doesn't leave the field, so the exit handler is called
             // by hand. It turns 150 into 100, empties "x" and keeps 35.
             for (const auto& [typed, kept] : std::vector<std::pair<QString, QString>>{{"150", "100"}, {"x", ""}, {"35", "35"}}) {
                 f.SplitAreaEdit->setText(typed);
                 f.SplitAreaEditExit();
                 EXPECT_EQ(f.SplitAreaEdit->text(), kept) << typed.toStdString();
             }
             f.NotSplit->setChecked(true);
             EXPECT_FALSE(f.SplitAreaEdit->isEnabled());
             EXPECT_EQ(f.InitialDocumentRadioGroup->count(), 3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = newPackage({dir + "/Report.pdf", dir + "/a.txt"});
        ASSERT_EQ(form->Mode(), mmPackage);
        ASSERT_EQ(names(*form), QStringList({"Report.pdf", "a.txt"}));
        c.check(*form);
    }
}

TEST_F(MixToolsAttach, CoverSheetOrderRemovedAdditionsAndRunState)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString user = GetUserDataFolder();
    ASSERT_FALSE(user.isEmpty());
    // The first part needs a cover sheet to be found nowhere. QFile::copy also refuses to
    // overwrite, so a copy left here would make the later one fail.
    QFile::remove(user + "coversheet.pdf");
    const QString target = dir + "/pkg.pdf";
    {
        // Found nowhere (the test program has none beside it): nothing written.
        auto form = newPackage({dir + "/a.txt", dir + "/b.txt"});
        EXPECT_TRUE(form->CoverSheetFile().isEmpty());
        // The target is given before the click, so it is there when Button1 starts the run. The
        // other runs in this file keep the same order.
        driveStep(*form, {{"file", target}});
        driveStep(*form, {{"click", "Button1"}});
        const QList<QJsonObject> messages = eventsOf(reportLines(report), "message");
        ASSERT_FALSE(messages.isEmpty());
        EXPECT_EQ(messages.last().value("text").toString(), "Cover sheet not found: coversheet.pdf");
        EXPECT_FALSE(QFileInfo::exists(target));
    }
    // The per-user copy is used; a custom one that exists wins.
    const QString programCover = QStringLiteral(TESSIVO_BINARY_DIR) + "/program/coversheet.pdf";
    ASSERT_TRUE(QFile::copy(programCover, user + "coversheet.pdf")) << programCover.toStdString();
    ASSERT_TRUE(QFile::copy(programCover, dir + "/mine.pdf"));
    {
        auto form = newPackage({dir + "/a.txt", dir + "/b.txt"});
        EXPECT_EQ(form->CoverSheetFile(), user + "coversheet.pdf");
        // Filling in the path alone isn't what is tested: the custom sheet is expected once its
        // option is checked too, and going back to the default option lets the package below be
        // built on the per-user copy.
        form->PackageCustomCoverSheetFile->setText(dir + "/mine.pdf");
        form->PackageCustomCoverSheetOpt->setChecked(true);
        EXPECT_EQ(form->CoverSheetFile(), dir + "/mine.pdf");
        form->PackageDefaultCoverSheetOpt->setChecked(true);
        // Removing only an addition still saves the other one.
        driveStep(*form, {{"select", QJsonObject{{"list", "FilesToAttachListView"}, {"rows", QJsonArray{0}}}}});
        driveStep(*form, {{"click", "Button6"}});
        EXPECT_EQ(names(*form), QStringList({"b.txt"}));
        EXPECT_TRUE(form->Button1->isEnabled());
        driveStep(*form, {{"file", target}});
        driveStep(*form, {{"click", "Button1"}});
    }
    // Removed before the next ASSERT, which would leave the test on failure and let other tests
    // find the copy in the user's folder.
    QFile::remove(user + "coversheet.pdf");
    ASSERT_TRUE(QFileInfo::exists(target));
    const ProcessResult list = runProcess("qpdf", {"--list-attachments", target});
    EXPECT_TRUE(list.out.startsWith("b.txt -> ")) << list.out.toStdString();
    EXPECT_FALSE(list.out.contains("a.txt"));

    // Editing that package: nothing to run until an option differs from
    // what was read; back as it was, nothing again.
    auto form = openMixTools(mixJob(mmPackage, {target}));
    QCoreApplication::processEvents();
    EXPECT_EQ(names(*form), QStringList({"b.txt"}));
    EXPECT_FALSE(form->Button1->isEnabled());
    EXPECT_FALSE(form->PreviewBtn->isEnabled());
    const int view = form->InitialViewRadioGroup->currentIndex();
    // The new value has to differ from the one read: 0 becomes 2, anything else becomes 0. Setting
    // the old value again must disable Button1, so the form has to compare with what was read and
    // not just remember that something was touched.
    driveStep(*form, {{"set", QJsonObject{{"InitialViewRadioGroup", view == 0 ? 2 : 0}}}});
    EXPECT_TRUE(form->Button1->isEnabled());
    EXPECT_TRUE(form->PreviewBtn->isEnabled());
    driveStep(*form, {{"set", QJsonObject{{"InitialViewRadioGroup", view}}}});
    EXPECT_FALSE(form->Button1->isEnabled());
}

// A PDF (the built cover sheet) with one attachment per name, each holding
// "payload of " and its name.
QString attachedPdf(const QString& dir, const QStringList& names)
{
    // The helper leaves base.pdf, the payload files and attached.pdf in the folder, so a test that
    // compares folder listings has to take its first one after this call.
    const QString base = dir + "/base.pdf";
    QFile::remove(base);
    EXPECT_TRUE(QFile::copy(QStringLiteral(TESSIVO_BINARY_DIR) + "/program/coversheet.pdf", base));
    TDocOpenParams params;
    params.NoPrompt = 1;
    TPDFAttachments doc(params);
    TAttachmentsTree tree;
    TAttachmentsTreeNode* root = tree.CreateRoot();
    int n = 0;
    for (const QString& name : names) {
        // The payload files are numbered and not called after the attachments, because a name may
        // be a path such as "../x" and would then be written somewhere else.
        const QString payload = dir + QStringLiteral("/payload%1").arg(++n);
        EXPECT_TRUE(writeFileBytes(payload, "payload of " + name.toUtf8()));
        auto* e = new TPDFAttachment;
        e->Kind = akNewFile;
        e->SourceFileName = payload;
        e->Name = name;
        root->AddFile(e);
    }
    const QString out = dir + "/attached.pdf";
    EXPECT_TRUE(doc.SaveChanges(base, tree, false, false, out, nullptr)) << doc.LastError.toStdString();
    return out;
}

TEST_F(MixToolsAttach, ViewedEntriesStayInTheWindowsFolderAndProgramsAsk)
{
    // Taken as paths, the first two names lead out of the folder; the next two are files a desktop
    // could run. Only the last is harmless in both ways.
    const QStringList hostile{"../x", "/etc/x", "a.desktop", "run.sh", "plain.txt"};
    const QString pdf = attachedPdf(dir, hostile);
    // The machine may have such a file already, so the test compares before and after instead of
    // expecting none.
    const bool etcHadX = QFileInfo::exists("/etc/x");
    auto listing = [&] {
        QStringList leaves = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // The report grows while the test runs and would make the two listings differ.
        leaves.removeAll("report.jsonl");
        return leaves;
    };
    const QStringList before = listing();
    QString folder;
    {
        auto form = openMixTools(mixJob(mmAttach, {pdf}));
        QCoreApplication::processEvents();
        // The list follows the order of the PDF's name tree, not the order in which the files were
        // attached, so both sides are sorted.
        QStringList shown = names(*form), expected = hostile;
        shown.sort();
        expected.sort();
        ASSERT_EQ(shown, expected); // in the name tree's order
        for (int r = 0; r < int(hostile.size()); ++r)
            driveStep(*form, {{"activate", QJsonObject{{"list", "FilesToAttachListView"}, {"row", r}}}});
        folder = form->ViewFolder();
        ASSERT_FALSE(folder.isEmpty());
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
        // Only the owner may read, write or enter the folder; the mask drops the file type bits
        // from the mode.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_FALSE(folder.startsWith(QDir::tempPath() + "/x")) << "a name nobody can guess";
        QStringList opened;
        for (const QJsonObject& o : eventsOf(reportLines(report), "open")) {
            const QString path = o.value("path").toString();
            EXPECT_EQ(QFileInfo(path).absolutePath(), folder) << path.toStdString();
            // "payload of " is 11 bytes long. Finding it shows that the attachment's content was
            // in the file named by the event.
            EXPECT_EQ(readFileBytes(path).left(11), QByteArray("payload of "));
            opened << QFileInfo(path).fileName();
        }
        // The desktop entry and the script were asked about (No by default) and not opened.
        opened.sort();
        // Both "../x" and "/etc/x" are cut down to the leaf "x" and opened from the window's
        // folder, which is why it appears twice.
        EXPECT_EQ(opened, QStringList({"plain.txt", "x", "x"}));
        int asked = 0;
        // Each comparison adds 1 when true, so this counts the questions answered with no: one for
        // a.desktop and one for run.sh.
        for (const QJsonObject& m : eventsOf(reportLines(report), "message"))
            asked += m.value("kind").toString() == "confirm" && m.value("answer").toString() == "no";
        EXPECT_EQ(asked, 2);
    }
    // The block above ends the form's life, and its folder has to be gone with it.
    EXPECT_FALSE(QFileInfo::exists(folder)) << "gone with the window";
    EXPECT_FALSE(QFileInfo::exists(dir + "/../x"));
    EXPECT_EQ(QFileInfo::exists("/etc/x"), etcHadX);
    EXPECT_EQ(listing(), before) << "nothing written beside the document";
}

TEST_F(MixToolsAttach, APreviewOfARemovalLeavesTheSourceAsItWas)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString pdf = attachedPdf(dir, {"keep.txt", "drop.txt"});
    const QByteArray before = readFileBytes(pdf);
    auto form = openMixTools(mixJob(mmAttach, {pdf}));
    QCoreApplication::processEvents();
    ASSERT_EQ(names(*form).size(), 2);
    EXPECT_FALSE(form->Button1->isEnabled());
    driveStep(*form, {{"select", QJsonObject{{"list", "FilesToAttachListView"}, {"rows", QJsonArray{rowOf(*form, "drop.txt")}}}}});
    // The removal goes through the Delete key here; other tests use Button6 for it.
    driveStep(*form, {{"key", "Delete"}, {"on", "FilesToAttachListView"}});
    EXPECT_EQ(names(*form), QStringList({"keep.txt"}));
    EXPECT_TRUE(form->PreviewBtn->isEnabled());
    driveStep(*form, {{"click", "PreviewBtn"}});
    const QList<QJsonObject> opened = eventsOf(reportLines(report), "open");
    ASSERT_EQ(opened.size(), 1) << readFileBytes(report).toStdString();
    const QString preview = opened[0].value("path").toString();
    // The preview is read from the path in the "open" event and lacks the removed file, while the
    // source still has the same bytes.
    const ProcessResult list = runProcess("qpdf", {"--list-attachments", preview});
    EXPECT_TRUE(list.out.contains("keep.txt") && !list.out.contains("drop.txt")) << list.out.toStdString();
    EXPECT_EQ(readFileBytes(pdf), before);
    EXPECT_TRUE(QDir(dir).entryList({"*.bak*"}, QDir::Files).isEmpty());
    EXPECT_TRUE(form->isVisible()) << "a preview keeps the window";
    // The removal is still there to run.
    EXPECT_TRUE(form->Button1->isEnabled());
}

TEST_F(MixToolsAttach, AFolderWalkSkipsLinksBackUp)
{
    ASSERT_TRUE(QDir().mkpath(dir + "/walk/sub"));
    ASSERT_TRUE(writeFileBytes(dir + "/walk/f1.txt", "1"));
    ASSERT_TRUE(writeFileBytes(dir + "/walk/sub/f2.txt", "2"));
    // The link points from walk/sub back to walk, so a walk that followed it would come round to
    // the same folders again and again.
    ASSERT_TRUE(QFile::link(dir + "/walk", dir + "/walk/sub/loop"));
    auto form = newPackage({dir + "/a.txt"});
    ASSERT_NE(form->AddFolderTree(dir + "/walk", form->SelectedFolder(), nullptr), nullptr);
    EXPECT_EQ(folders(*form), QStringList({"/", "/walk", "/walk/sub"}));
    QStringList sources;
    // FlatFiles covers the files of all folders, while the list shows only the selected one.
    for (const TPDFAttachment* e : form->AttachmentsTreeData()->FlatFiles)
        sources << e->SourceFileName;
    EXPECT_EQ(sources, QStringList({dir + "/a.txt", dir + "/walk/f1.txt", dir + "/walk/sub/f2.txt"}));
}

TEST_F(MixToolsAttach, ARunRemovesAndAddsInOneGo)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfdetach");
    const QString pdf = attachedPdf(dir, {"keep.txt", "drop.txt"});
    auto form = openMixTools(mixJob(mmAttach, {pdf}));
    QCoreApplication::processEvents();
    driveStep(*form, {{"select", QJsonObject{{"list", "FilesToAttachListView"}, {"rows", QJsonArray{rowOf(*form, "drop.txt")}}}}});
    driveStep(*form, {{"click", "Button6"}});
    // The files are named before the click, so that AddFilesToAttachBtn finds them when it asks.
    driveStep(*form, {{"files", QJsonArray{dir + "/b.txt"}}});
    driveStep(*form, {{"click", "AddFilesToAttachBtn"}});
    ASSERT_TRUE(form->FilesToAttachListViewEdited(rowOf(*form, "b.txt"), 1, "the second"));
    driveStep(*form, {{"click", "Button1"}});
    // A run that succeeds closes the window; a preview and a cancelled run keep it open.
    EXPECT_FALSE(form->isVisible()) << readFileBytes(report).toStdString();
    EXPECT_EQ(runProcess("qpdf", {"--check", pdf}).exitCode, 0);
    const ProcessResult list = runProcess("qpdf", {"--list-attachments", pdf});
    EXPECT_TRUE(list.out.contains("keep.txt") && list.out.contains("b.txt") && !list.out.contains("drop.txt"))
        << list.out.toStdString();
    EXPECT_EQ(runProcess("qpdf", {"--show-attachment=b.txt", pdf}).out, readFileBytes(dir + "/b.txt"));
    const ProcessResult detach = runProcess("pdfdetach", {"-list", pdf});
    // Two files are left: keep.txt from before and the added b.txt.
    EXPECT_TRUE(detach.out.startsWith("2 embedded files")) << detach.out.toStdString();
    const ProcessResult json = runProcess("qpdf", {"--json=2", "--json-key=qpdf", pdf});
    // In its JSON, qpdf marks a text string with "u:" before the value.
    EXPECT_TRUE(json.out.contains("u:the second")) << "the description in /Desc";
}

// The list of a file with one attachment in the name tree, one only on a
// page's annotation (listed, not removable) and one that neither reaches:
// only the "Embedded" tab shows that one, and its rows cannot be removed.
TEST_F(MixToolsAttach, TheEmbeddedTabShowsEveryEmbeddedFile)
{
    const QString pdf = dir + "/embedded.pdf";
    // Objects are numbered by their place in the list, starting at 1, so one put in between would
    // shift the references. The name tree points to object 6 (listed.txt) and the annotation to
    // object 5 (annot.txt); nothing refers to object 9 (orphan.txt).
    ASSERT_TRUE(writeFileBytes(
        pdf, BuildPdf({
                 "<</Type/Catalog/Pages 2 0 R/Names<</EmbeddedFiles<</Names[(listed.txt) 6 0 R]>>>>>>",
                 "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                 "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[4 0 R]>>",
                 "<</Type/Annot/Subtype/FileAttachment/Rect[10 10 30 30]/FS 5 0 R/Contents(note)>>",
                 "<</Type/Filespec/F(annot.txt)/UF(annot.txt)/EF<</F 7 0 R>>>>",
                 "<</Type/Filespec/F(listed.txt)/UF(listed.txt)/Desc(in the list)/EF<</F 8 0 R>>>>",
                 StreamObject("annotation data", "/Type/EmbeddedFile"),
                 StreamObject("listed data", "/Type/EmbeddedFile"),
                 "<</Type/Filespec/F(orphan.txt)/UF(orphan.txt)/EF<</F 10 0 R>>>>",
                 StreamObject("orphan data", "/Type/EmbeddedFile"),
             })));
    auto form = openMixTools(mixJob(mmAttach, {pdf}));
    QCoreApplication::processEvents();
    auto rows = [&] { return form->DriverDetails().value("rows").toObject().value("FilesToAttachListView").toArray(); };
    // The name tree's entry comes first, then the annotation's. Neither was added here, so both
    // have 0 as their number.
    EXPECT_EQ(rows(), QJsonArray({QJsonArray({"listed.txt", "in the list", 0}), QJsonArray({"annot.txt", "", 0})}));
    // The annotation's file belongs to its annotation: not removed.
    driveStep(*form, {{"select", QJsonObject{{"list", "FilesToAttachListView"}, {"rows", QJsonArray{1}}}}});
    driveStep(*form, {{"click", "Button6"}});
    EXPECT_EQ(rows().size(), 2);
    // The refused removal must not count as a change either, so there is still nothing to run.
    EXPECT_FALSE(form->Button1->isEnabled());

    driveStep(*form, {{"set", QJsonObject{{"AttachementsListTypeTabControl", 1}}}});
    QStringList embedded = names(*form);
    embedded.sort();
    EXPECT_EQ(embedded, QStringList({"annot.txt", "listed.txt", "orphan.txt"}));
    EXPECT_FALSE(form->Button6->isEnabled());
    // The rows of this tab can't be renamed either; the edit is refused and returns false.
    EXPECT_FALSE(form->FilesToAttachListViewEdited(0, 0, "renamed.txt"));
    // Back on "Attached", the list is the tree's again.
    driveStep(*form, {{"set", QJsonObject{{"AttachementsListTypeTabControl", 0}}}});
    EXPECT_EQ(rows().size(), 2);
}

// A package built on a custom cover sheet that has attachments: the one
// removed is left out of the package and the cover sheet stays as it was.
TEST_F(MixToolsAttach, ANewPackageNeverChangesItsCoverSheet)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString cover = attachedPdf(dir, {"keep.txt", "drop.txt"});
    const QByteArray coverBytes = readFileBytes(cover);
    auto form = newPackage({dir + "/a.txt"});
    EXPECT_TRUE(eventsOf(reportLines(report), "message").isEmpty()) << "a file to pack is no document to read";
    form->PackageCustomCoverSheetOpt->setChecked(true);
    EXPECT_TRUE(form->PackageCustomCoverSheetOpt->isEnabled());
    QString error;
    // RunStep is called directly so that its error text can be shown if the step fails.
    EXPECT_TRUE(TWindowDriver::RunStep(form.get(), {{"set", QJsonObject{{"PackageCustomCoverSheetFile", cover}}}}, error))
        << error.toStdString();
    form->PackageDefaultCoverSheetOptClick();
    QStringList shown = names(*form);
    shown.sort();
    // The list now holds the cover sheet's own attachments beside the file to pack, so one of them
    // can be removed like any other row.
    ASSERT_EQ(shown, QStringList({"a.txt", "drop.txt", "keep.txt"}));
    driveStep(*form, {{"select", QJsonObject{{"list", "FilesToAttachListView"}, {"rows", QJsonArray{rowOf(*form, "drop.txt")}}}}});
    driveStep(*form, {{"click", "Button6"}});
    const QString target = dir + "/package.pdf";
    driveStep(*form, {{"file", target}});
    driveStep(*form, {{"click", "Button1"}});
    // The removal is applied to the package only, so the cover sheet must be the same byte for
    // byte.
    EXPECT_EQ(readFileBytes(cover), coverBytes);
    const ProcessResult list = runProcess("qpdf", {"--list-attachments", target});
    EXPECT_TRUE(list.out.contains("keep.txt") && list.out.contains("a.txt") && !list.out.contains("drop.txt"))
        << list.out.toStdString();
    EXPECT_EQ(runProcess("qpdf", {"--check", target}).exitCode, 0);
}

// Close while the package is written: the run stops, and neither the
// package nor any temporary file is left.
TEST_F(MixToolsAttach, ACancelledRunLeavesNoFile)
{
    // A temporary folder of this test's own: other tests running beside it
    // use the shared one.
    const QByteArray tmpBefore = qgetenv("TMPDIR");
    ASSERT_TRUE(QDir().mkpath(dir + "/tmp"));
    qputenv("TMPDIR", QFile::encodeName(dir + "/tmp"));
    // The destructor puts TMPDIR back even when an ASSERT leaves the test early. A null value
    // means that it wasn't set before, so it is unset again. The form is declared later and
    // therefore destroyed first, while the test's own folder is still in force.
    struct Restore {
        QByteArray value;
        ~Restore() { value.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", value); }
    } restore{tmpBefore};
    const QString cover = attachedPdf(dir, {"inside.txt"});
    // Asked for only after TMPDIR is set. If the folder were somewhere else, the comparison at the
    // end would look in the wrong place, so the prefix is checked first.
    const QString temp = GetTempFolder();
    ASSERT_TRUE(temp.startsWith(dir + "/tmp/")) << temp.toStdString();
    ASSERT_FALSE(temp.isEmpty());
    const QStringList tempBefore = QDir(temp).entryList(QDir::Files);
    auto form = newPackage({dir + "/a.txt", dir + "/b.txt", dir + "/Report.pdf"});
    form->PackageCustomCoverSheetOpt->setChecked(true);
    form->PackageCustomCoverSheetFile->setText(cover);
    // Taken after attachedPdf has written its files, so that only what the run leaves behind can
    // make a difference.
    const QStringList before = QDir(dir).entryList(QDir::Files);
    const QString target = dir + "/cancelled.pdf";
    // This step has to be given before the run starts: it waits for the first progress event and
    // then clicks Button2, in the middle of the run that Button1 begins.
    driveStep(*form, {{"on", "progress"}, {"count", 1}, {"click", "Button2"}});
    driveStep(*form, {{"file", target}});
    driveStep(*form, {{"click", "Button1"}});
    EXPECT_FALSE(QFileInfo::exists(target));
    QStringList after = QDir(dir).entryList(QDir::Files);
    after.removeAll("report.jsonl");
    QStringList expected = before;
    expected.removeAll("report.jsonl");
    EXPECT_EQ(after, expected) << "nothing beside the files";
    EXPECT_EQ(QDir(temp).entryList(QDir::Files), tempBefore) << "no temporary file left";
    EXPECT_TRUE(form->isVisible()) << "a package not written keeps the window";
    // At least one progress event shows that the run had really begun, so the missing package
    // comes from stopping it.
    EXPECT_FALSE(eventsOf(reportLines(report), "progress").isEmpty());
}

} // namespace
