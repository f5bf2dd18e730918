// A MixTools job applied to the window: every mode's page and fields, how
// far the carried options are trusted, the resolution, the per-file rules
// of a merge, the new package and the empty job. Jobs travel through the
// block writer and reader as the program gets them.

#include "MixToolsTestSupport.h"

#include "../ui/UiTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>

#include <functional>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::mixtools;
using namespace tessivo::test;

namespace {

// The fixture only makes sure an application object exists, since the tests build real widgets.
// Each test makes its own jobs and forms, so nothing carries over from one case to the next.
class MixToolsJob : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

// Each table row fills a job, sends it through throughBlock and ApplyConfig, calls FormShow and
// then reads the widgets. The merge and insert rows rely on /docs/a.pdf and /docs/b.pdf being
// unreadable: they expect empty lists and a log line naming the file. Real files at those paths
// would break them.
TEST_F(MixToolsJob, EveryModeShowsItsPageWithTheJobsFields)
{
    const QStringList two{"/docs/a.pdf", "/docs/b.pdf"};
    struct Case {
        const char* name;
        int mode;
        // Runs before the block is written, so whatever it sets has to survive the round trip to
        // reach the check.
        std::function<void(TMixToolsCfg&)> fill;
        // Index of the page in PageControl1. Modes share pages: 0 serves split and delete pages, 1
        // merge and insert, 2 attach and package. That is why some checks also look at which
        // widgets are hidden.
        int page;
        std::function<void(TMixToolsForm&)> check;
    };
    const Case cases[] = {
        {"split", 0,
         [](TMixToolsCfg& j) {
             j.Strings1 = "1-3;4-6";
             j.Strings2 = "[F]_[1SP4]";
             j.Text3 = "/out/";
             j.Options3.DeleteSrcFiles = 1;
         },
         0,
         [](TMixToolsForm& f) {
             EXPECT_EQ(f.SplitRules->currentText(), "1-3;4-6");
             EXPECT_EQ(f.OutputFilenameRules->currentText(), "[F]_[1SP4]");
             EXPECT_EQ(f.OutputFolder->text(), "/out/");
             EXPECT_TRUE(f.DeleteSrcFilesAfterMerge->isChecked());
             EXPECT_FALSE(f.OutputFolder->isHidden());
         }},
        {"merge", 1,
         [](TMixToolsCfg& j) {
             j.Strings1 = "2-3\r\n1";
             j.Text3 = "/out/merged.pdf";
         },
         1,
         [](TMixToolsForm& f) {
             // The list took the job's rules when it loaded; files that
             // cannot be read add no rows and are logged.
             EXPECT_TRUE(f.FileRules().isEmpty());
             EXPECT_TRUE(f.InsertAppendFilesList->isHidden());
             EXPECT_EQ(f.FilesListView->topLevelItemCount(), 0);
             EXPECT_TRUE(f.RunLog().join('\n').contains("/docs/b.pdf"));
             EXPECT_EQ(f.OutputPath(), "/out/merged.pdf");
         }},
        {"insert", 2,
         [](TMixToolsCfg& j) {
             // A list ends each entry with CR LF. The check expects exactly one file, so the empty
             // piece after the last line break must not become a second entry.
             j.Text2 = "/docs/pages.pdf\r\n";
             j.Text3 = "/out/";
             j.Options3.Insert.InsertPoint = 7;
             j.Options3.Insert.InsertBefore = 1;
         },
         1,
         [](TMixToolsForm& f) {
             EXPECT_EQ(f.TargetFiles(), QStringList({"/docs/a.pdf", "/docs/b.pdf"}));
             EXPECT_EQ(f.OpenDialogFiles(), QStringList({"/docs/pages.pdf"}));
             EXPECT_EQ(f.InsertPoint(), 7);
             EXPECT_TRUE(f.InsertBefore->isChecked());
             EXPECT_EQ(f.FileSaveMode->currentIndex(), 2) << "no backup and an output folder: save there";
             // Targets that cannot be read add no rows and are logged.
             EXPECT_EQ(f.InsertAppendFilesList->topLevelItemCount(), 0);
             EXPECT_TRUE(f.RunLog().join('\n').contains("/docs/b.pdf"));
         }},
        {"attach", 3,
         [](TMixToolsCfg& j) {
             j.Text2 = "/docs/x.txt\r\n/docs/folder\r\n";
             j.Options3.Backup.CreateBackup = 0;
         },
         2,
         [](TMixToolsForm& f) {
             EXPECT_EQ(f.JobAttachFiles(), QStringList({"/docs/x.txt", "/docs/folder"}));
             EXPECT_FALSE(f.CreateBackupOfFile->isChecked());
             EXPECT_TRUE(f.AttachmentsTreeView->isHidden());
         }},
        {"open options", 4,
         [](TMixToolsCfg& j) {
             auto& o = j.Options3.OpenOptions;
             o.VPHMB = 1;
             o.VPDT = 1;
             o.PageLayout = 3;
             o.PageMode = 9; // beyond the items: the last
             o.NonFullScreenPMode = 2;
             o.Magnification = 4;
             o.OpenAtPage = 12;
             o.CreateBackup = 1;
         },
         3,
         [](TMixToolsForm& f) {
             // The fill sets VPHMB and VPDT and leaves the toolbar flag alone. Checking one box
             // that stays off beside two that go on shows that each flag reaches its own box.
             EXPECT_FALSE(f.HideToolbar->isChecked());
             EXPECT_TRUE(f.HideMenubar->isChecked());
             EXPECT_TRUE(f.DisplayDocTitle->isChecked());
             EXPECT_EQ(f.PageLayout->currentIndex(), 3);
             EXPECT_EQ(f.PageMode->currentIndex(), f.PageMode->count() - 1);
             EXPECT_EQ(f.NuonFullScreenPageMode->currentIndex(), 2);
             EXPECT_EQ(f.Magnification->currentIndex(), 4);
             EXPECT_EQ(f.OpenAtPage->text(), "12");
             EXPECT_TRUE(f.CreateBackupOfFile->isChecked());
         }},
        {"security", 6,
         [](TMixToolsCfg& j) {
             auto& s = j.Options3.Security;
             s.EncLevel = 2;
             s.EncObjects = 1;
             s.PermPrint = 2;
             s.PermChanges = 3;
             s.CreateBackup = 1;
             j.Strings4 = "open";
             j.Strings5 = "owner";
         },
         4,
         [](TMixToolsForm& f) {
             // The job has no compatibility value of its own. It is worked out from the level and
             // the encrypted parts, here level 2 with parts 1, which gives 2.
             EXPECT_EQ(f.Compatibility->currentIndex(), 2);
             EXPECT_EQ(f.EncryptLevelSelector->currentIndex(), 2);
             EXPECT_EQ(f.DocumentComponentstoEncrypt->currentIndex(), 1);
             EXPECT_TRUE(f.NeedPassToOpen->isChecked());
             EXPECT_EQ(f.UserPassword->text(), "open");
             EXPECT_TRUE(f.RestrictPrintAndEdits->isChecked());
             EXPECT_EQ(f.OwnerPassword->text(), "owner");
             EXPECT_EQ(f.PrintRestrictions->currentIndex(), 2);
             EXPECT_EQ(f.ChangesRestrictions->currentIndex(), 3);
             EXPECT_TRUE(f.CreateBackupOfFile->isChecked());
         }},
        {"text", 7,
         [](TMixToolsCfg& j) {
             j.Options3.Text.encoding = 2;
             j.Strings6 = "2-5";
             j.Strings7 = "----";
             j.Text3 = "/out/text/";
         },
         5,
         [](TMixToolsForm& f) {
             EXPECT_EQ(f.Encoding->currentIndex(), 2);
             EXPECT_EQ(f.PageRange->text(), "2-5");
             EXPECT_EQ(f.PageBreakString->text(), "----");
             // The job's folder is put on top of the list at index 0, with two further choices
             // after it.
             EXPECT_EQ(f.ExtractTextOutputFolder->count(), 3);
             EXPECT_EQ(f.ExtractTextOutputFolder->currentIndex(), 0);
             EXPECT_EQ(f.ExtractTextOutputFolder->itemText(0), "/out/text/");
         }},
        {"delete pages", 8,
         [](TMixToolsCfg& j) {
             j.Strings3 = "2,5-7";
             j.Options3.Backup.CreateBackup = 1;
         },
         0,
         [](TMixToolsForm& f) {
             // Delete pages borrows the split page. Its rule travels in Strings3 but appears in
             // the same SplitRules box that a split fills from Strings1, under another label and
             // with the output widgets hidden.
             EXPECT_EQ(f.SplitRules->currentText(), "2,5-7");
             EXPECT_EQ(f.FileSaveMode->currentIndex(), 1);
             EXPECT_TRUE(f.OutputFolder->isHidden());
             EXPECT_TRUE(f.OutputFilenameRules->isHidden());
             EXPECT_EQ(f.SplitRulesLabel->text(), "Pages to delete");
         }},
        {"package", 9,
         [](TMixToolsCfg& j) {
             j.Options3.Package.PackageFromList = 1;
             j.Options3.Package.InitialView = 2;
             j.Options3.Package.SplitView = 0;
             j.Options3.Package.SplitArea = 40;
             j.Strings8 = "/docs/cover.pdf";
         },
         2,
         [](TMixToolsForm& f) {
             EXPECT_EQ(f.InitialViewRadioGroup->currentIndex(), 2);
             EXPECT_TRUE(f.NotSplit->isChecked());
             EXPECT_EQ(f.SplitAreaEdit->text(), "40");
             EXPECT_TRUE(f.PackageCustomCoverSheetOpt->isChecked());
             EXPECT_EQ(f.PackageCustomCoverSheetFile->text(), "/docs/cover.pdf");
             EXPECT_FALSE(f.AttachmentsTreeView->isHidden());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The source kind is left to mixJob's default. It has to be 2 for this table, because
        // JobOptions is expected to be true for merge as well, and merge trusts no other kind.
        TMixToolsCfg job = mixJob(c.mode, two, true);
        c.fill(job);
        TMixToolsForm form;
        ASSERT_TRUE(form.ApplyConfig(throughBlock(job)));
        // Called directly, without showing a window. Tests further down that read only what
        // ApplyConfig has already set leave this call out.
        form.FormShow();
        EXPECT_EQ(form.Mode(), c.mode);
        EXPECT_EQ(form.PageControl1->currentIndex(), c.page);
        EXPECT_TRUE(form.JobOptions());
        EXPECT_FALSE(form.NoWindow());
        // Compares two truth values: the help context must equal ModeHelpContext for the mode,
        // except in modes 2, 8 and 9, where it must differ.
        EXPECT_EQ(form.HelpContext() == ModeHelpContext(c.mode), c.mode != 2 && c.mode != 8 && c.mode != 9);
        c.check(form);
    }
}

// Runs 9 modes by 3 sources by 2 window settings, 54 forms in all. The expected values are
// computed inside the loop, so a change to the trust rules has to be made here too.
TEST_F(MixToolsJob, CarriedOptionsAreTrustedAsTheirSourceAllows)
{
    // Merge trusts only 2; insert 2, or 1 without window; attach and open
    // options copy only 2; split, security, delete and package always;
    // text extraction never. Untrusted merge and insert jobs behave as if
    // they carried no options.
    for (int mode : {0, 1, 2, 3, 4, 6, 7, 8, 9}) {
        for (int kind : {0, 1, 2}) {
            for (int interactive : {0, 1}) {
                SCOPED_TRACE(QStringLiteral("mode %1 source %2 interactive %3").arg(mode).arg(kind).arg(interactive).toStdString());
                TMixToolsCfg job = mixJob(mode, {"/docs/a.pdf"}, true, kind);
                // Zero means a job without a window, which NoWindow reports and which lets an
                // insert job trust source 1.
                job.ShowErrors = std::uint8_t(interactive);
                job.Options3.Package.PackageFromList = 1;
                job.Options.IncludeLayers = 1;
                // 300 lies inside the accepted range and differs from the default of 72, so the
                // value read back tells whether the options were copied.
                job.Options.DefaultDPI = 300;
                TMixToolsForm form;
                ASSERT_TRUE(form.ApplyConfig(throughBlock(job)));
                // Two separate outcomes: trusted is what JobOptions reports, copied is whether
                // NewDocOptions took the job's values. An attach job from source 1 is trusted but
                // not copied: JobOptions is true while the resolution stays 72.
                bool trusted = true, copied = true;
                if (mode == 1)
                    trusted = kind == 2;
                if (mode == 2)
                    trusted = kind == 2 || (kind == 1 && interactive == 0);
                copied = trusted;
                if (mode == 3 || mode == 4)
                    copied = kind == 2;
                if (mode == 7)
                    copied = false;
                EXPECT_EQ(form.JobOptions(), trusted);
                EXPECT_EQ(form.NoWindow(), interactive == 0);
                EXPECT_EQ(form.NewDocOptions().IncludeLayers, copied ? 1 : 0);
                EXPECT_EQ(std::int32_t(form.NewDocOptions().DefaultDPI), copied ? 300 : 72);
            }
        }
    }
}

// Zero and negative values fall back to 72, while positive ones are bounded to 10 and 5000. So -5
// becomes 72 and not 10, but 4 becomes 10.
TEST_F(MixToolsJob, ResolutionIsFixedAndBounded)
{
    const struct {
        std::int32_t given, applied;
    } cases[] = {{0, 72}, {-5, 72}, {4, 10}, {6000, 5000}, {150, 150}};
    for (const auto& c : cases) {
        TMixToolsCfg job = mixJob(0, {"/docs/a.pdf"}, true);
        job.Options.DefaultDPI = c.given;
        TMixToolsForm form;
        ASSERT_TRUE(form.ApplyConfig(throughBlock(job)));
        EXPECT_EQ(std::int32_t(form.NewDocOptions().DefaultDPI), c.applied) << c.given;
    }
}

// Rules are matched to files by position, one line each. A trailing star repeats its rule for the
// files that remain: with four files, "1-3" and "5*" give 1-3, 5, 5, 5. A bare star adds nothing.
// Blank lines are dropped before counting, so in the fourth case "2" belongs to the second file. A
// starred rule beyond the last file still appears once, without its star.
TEST_F(MixToolsJob, PerFileRulesOfAMerge)
{
    const QStringList four{"/d/1.pdf", "/d/2.pdf", "/d/3.pdf", "/d/4.pdf"};
    const struct {
        const char* text;
        QStringList rules;
    } cases[] = {
        {"1-3\r\n5*", {"1-3", "5", "5", "5"}},
        {"1-3\r\n*", {"1-3"}},
        {"*", {}},
        {"1\r\n\r\n   \r\n2", {"1", "2"}},
        {" odd \r\n", {"odd"}},
        {"1\r\n2\r\n3\r\n4\r\n5*", {"1", "2", "3", "4", "5"}},
    };
    for (const auto& c : cases) {
        TMixToolsCfg job = mixJob(1, four, true);
        job.Strings1 = c.text;
        TMixToolsForm form;
        ASSERT_TRUE(form.ApplyConfig(throughBlock(job)));
        EXPECT_EQ(form.FileRules(), c.rules) << c.text;
    }
    // Untrusted options carry no rules.
    TMixToolsCfg job = mixJob(1, four, true, 1);
    job.Strings1 = "1-3\r\n5*";
    TMixToolsForm form;
    ASSERT_TRUE(form.ApplyConfig(throughBlock(job)));
    EXPECT_TRUE(form.FileRules().isEmpty());
}

// The compatibility follows the level, but is at least 1 and is raised to 3 when parts is 2. Level
// 1 with parts 2 therefore gives 3, and level 0 gives 1.
TEST_F(MixToolsJob, SecurityCompatibilityFollowsLevelAndParts)
{
    const struct {
        int level, parts, compatibility;
    } cases[] = {{4, 0, 4}, {3, 0, 3}, {1, 2, 3}, {2, 1, 2}, {1, 0, 1}, {0, 0, 1}};
    for (const auto& c : cases) {
        TMixToolsCfg job = mixJob(6, {"/docs/a.pdf"}, true);
        job.Options3.Security.EncLevel = c.level;
        job.Options3.Security.EncObjects = c.parts;
        TMixToolsForm form;
        ASSERT_TRUE(form.ApplyConfig(throughBlock(job)));
        EXPECT_EQ(form.Compatibility->currentIndex(), c.compatibility) << c.level << "/" << c.parts;
        // The level stays as the job gave it, even where the parts raised the compatibility above
        // it.
        EXPECT_EQ(form.EncryptLevelSelector->currentIndex(), c.level);
    }
}

// Modes 5 and 10 are refused even with a file and trusted options. A job without files is refused
// too, except for a new package, which may start empty.
TEST_F(MixToolsJob, PackagesEmptyJobsAndUnknownModes)
{
    const struct {
        const char* name;
        int mode;
        QStringList files;
        bool jobOptions;
        // 0 makes a new package out of the job's files, 1 edits the package the job names.
        int fromList;
        bool applies;
        // Files of a new package land here when the job carries options. Without them the same
        // file counts as a batch file instead, as the menu case shows.
        QStringList attach;
        int batch;
    } cases[] = {
        {"new package without files", 9, {}, true, 0, true, {}, 0},
        {"new package of the job's files", 9, {"/d/a.txt", "/d/folder"}, true, 0, true, {"/d/a.txt", "/d/folder"}, 0},
        {"new package from the menu", 9, {"/d/a.txt"}, false, 0, true, {}, 1},
        {"package to edit, none named", 9, {}, true, 1, false, {}, 0},
        {"package to edit", 9, {"/d/p.pdf"}, true, 1, true, {}, 1},
        {"split without files", 0, {}, false, 0, false, {}, 0},
        {"security without files", 6, {}, true, 0, false, {}, 0},
        {"mode 5", 5, {"/d/a.pdf"}, true, 0, false, {}, 0},
        {"mode 10", 10, {"/d/a.pdf"}, true, 0, false, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMixToolsCfg job = mixJob(c.mode, c.files, c.jobOptions);
        job.Options3.Package.PackageFromList = std::uint8_t(c.fromList);
        TMixToolsForm form;
        // The two checks below also run for refused jobs, which must leave no attachments and no
        // batch files behind.
        EXPECT_EQ(form.ApplyConfig(throughBlock(job)), c.applies);
        EXPECT_EQ(form.JobAttachFiles(), c.attach);
        EXPECT_EQ(int(form.BatchFiles().size()), c.batch);
    }
}

} // namespace
