// The attachments and package page as a person uses it (offscreen): unique
// names, new folders, rename clashes, removed additions, where the cover
// sheet comes from, a folder onto its own sub-folder, the split position's
// edit, and Run and Preview following the options.

#include "MixToolsTestSupport.h"

#include "../ui/UiTestSupport.h"

#include "core/config/ProgramPaths.h"
#include "core/ui/WindowDriver.h"
#include "pdf/engine/attachments/PdfAttachments.h"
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

using namespace tessivo;
using namespace tessivo::mixtools;
using namespace tessivo::test;
using tessivo::pdf::engine::TAttachmentsTreeNode;

namespace {

class MixToolsAttach : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        dir = testTempDir() + QStringLiteral("/attach%1").arg(++counter);
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir + "/sub"));
        for (const char* leaf : {"Report.pdf", "sub/Report.pdf", "a.txt", "b.txt"})
            ASSERT_TRUE(writeFileBytes(dir + '/' + leaf, QByteArray("bytes of ") + leaf));
        report = dir + "/report.jsonl";
        qputenv("TESSIVO_UI_REPORT", report.toUtf8());
    }
    void TearDown() override { qunsetenv("TESSIVO_UI_REPORT"); }

    // A new package from the menu: the chosen files become entries.
    std::unique_ptr<TMixToolsForm> newPackage(const QStringList& files)
    {
        auto form = openMixTools(mixJob(mmPackage, files));
        QCoreApplication::processEvents(); // the job's files are added from the timer
        return form;
    }
    static QStringList names(const TMixToolsForm& f)
    {
        QStringList list;
        for (int r = 0; r < f.FilesToAttachListView->topLevelItemCount(); ++r)
            list << f.FilesToAttachListView->topLevelItem(r)->text(0);
        return list;
    }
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
    struct Case {
        const char* name;
        std::function<void(TMixToolsForm&)> check;
    };
    const Case cases[] = {
        {"a second Report.pdf in a folder becomes Report_1.pdf",
         [&](TMixToolsForm& f) {
             f.AddAttachmentFile(dir + "/sub/Report.pdf", f.SelectedFolder());
             f.AttachmentsTreeViewChange();
             EXPECT_EQ(names(f), QStringList({"Report.pdf", "a.txt", "Report_1.pdf"}));
             const QJsonArray row = f.DriverDetails().value("rows").toObject().value("FilesToAttachListView").toArray().at(2).toArray();
             EXPECT_EQ(row, QJsonArray({"Report_1.pdf", "", 2}));
         }},
        {"three new folders are numbered",
         [&](TMixToolsForm& f) {
             for (int i = 0; i < 3; ++i) {
                 f.SelectFolderPath("/");
                 driveStep(f, {{"click", "AttachmentsCreateFolderBtn"}});
             }
             EXPECT_EQ(folders(f), QStringList({"/", "/New folder", "/New folder 1", "/New folder 2"}));
         }},
        {"a rename that clashes is refused in its folder, accepted in another",
         [&](TMixToolsForm& f) {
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
             EXPECT_FALSE(f.MoveRowsToFolder({rowOf(f, "A")}, b));
             EXPECT_FALSE(f.MoveRowsToFolder({rowOf(f, "A")}, a));
             EXPECT_EQ(folders(f), QStringList({"/", "/A", "/A/B"}));
             // Dropped on another folder, it moves with what it holds.
             TAttachmentsTreeNode* c = f.AddAttachmentFolder("C", f.SelectedFolder());
             f.AttachmentsTreeViewChange();
             EXPECT_TRUE(f.MoveRowsToFolder({rowOf(f, "A")}, c));
             EXPECT_EQ(folders(f), QStringList({"/", "/C", "/C/A", "/C/A/B"}));
         }},
        {"the split position is clamped, a non-number emptied",
         [&](TMixToolsForm& f) {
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
    QFile::remove(user + "coversheet.pdf");
    const QString target = dir + "/pkg.pdf";
    {
        // Found nowhere (the test program has none beside it): nothing written.
        auto form = newPackage({dir + "/a.txt", dir + "/b.txt"});
        EXPECT_TRUE(form->CoverSheetFile().isEmpty());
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
    driveStep(*form, {{"set", QJsonObject{{"InitialViewRadioGroup", view == 0 ? 2 : 0}}}});
    EXPECT_TRUE(form->Button1->isEnabled());
    EXPECT_TRUE(form->PreviewBtn->isEnabled());
    driveStep(*form, {{"set", QJsonObject{{"InitialViewRadioGroup", view}}}});
    EXPECT_FALSE(form->Button1->isEnabled());
}

} // namespace
