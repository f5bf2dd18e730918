// Split and delete-pages runs of the MixTools window as a person runs them
// (offscreen, driven through the window driver's steps): outputs judged by
// pdftotext page by page and qpdf, name conflicts answered each way, files
// that fail named with their reason, each file-save choice, kept file times
// and modes, and Cancel at several points of a run.

#include "MixToolsTestSupport.h"

#include "../engineassembler/AssemblerTestUtil.h"
#include "../ui/UiTestSupport.h"

#include "core/ui/QuickSettings.h"
#include "core/ui/WindowDriver.h"
#include "pdf/engine/rules/SplitRules.h"
#include "support/SafeOutputFaults.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QHeaderView>
#include <QImage>
#include <QMouseEvent>
#include <QTreeWidget>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessivo;
using namespace tessivo::mixtools;
using namespace tessivo::test;
using namespace tessivo::test::assembler;

namespace {

// A PDF whose pages print their own label: prefix + page number.
QString labelled(const QString& dir, const QString& leaf, const QByteArray& prefix, int pages)
{
    // Pages count from 1, so prefix "A" with three pages prints A1, A2 and A3. Where a page ended
    // up can then be read from its text alone.
    PdfSpec spec;
    for (int i = 1; i <= pages; ++i) {
        PageSpec p;
        p.Text = prefix + QByteArray::number(i);
        spec.Pages.push_back(p);
    }
    return writePdf(dir, leaf, spec);
}

// The counterpart of labelled: the texts expected from the given pages, in the given order. Prefix
// "A" with pages 3 and 4 gives A3 and A4.
QStringList labels(const QString& prefix, std::initializer_list<int> pages)
{
    QStringList out;
    for (int p : pages)
        out << prefix + QString::number(p);
    return out;
}

// Gives each test a folder of its own with src, out and tmp in it, and a report file the window
// writes its events to. Tests make sources with labelled, build a job, open it, drive it with
// step, and then compare the files on disk with the events read back. Answers to boxes must be
// given as steps before the click that raises the boxes. Deleting the report starts a new count of
// events.
class MixToolsRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        ASSEMBLER_REQUIRE_ORACLES();
        // The counter is shared by all tests of the process, so no two of them work in the same
        // folder.
        dir = freshDir(QStringLiteral("mixruns%1").arg(++counter));
        report = dir + "/report.jsonl";
        // The run's private temporary folder lives under TMPDIR: a fresh one
        // shows what a run leaves there.
        tmp = dir + "/tmp";
        QDir().mkpath(tmp);
        // Kept for TearDown, because the environment belongs to the whole process and later tests
        // would otherwise inherit this test's folder.
        savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.toUtf8());
        qputenv("TESSIVO_UI_REPORT", report.toUtf8());
        src = dir + "/src";
        out = dir + "/out";
        QDir().mkpath(src);
        QDir().mkpath(out);
    }
    void TearDown() override
    {
        qunsetenv("TESSIVO_UI_REPORT");
        // An unset TMPDIR reads as empty here. It is unset again and not put back as an empty
        // value, which would be a different state.
        if (savedTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp);
    }

    std::unique_ptr<TMixToolsForm> open(const TMixToolsCfg& job) { return openMixTools(job); }
    void step(TMixToolsForm& form, const QJsonObject& s) { driveStep(form, s); }
    // Reads the report file afresh at each call and returns events in the order written. What is
    // counted is everything since the report was last removed.
    QList<QJsonObject> events(const QString& name) const { return eventsOf(reportLines(report), name); }
    QStringList paths(const QString& event) const
    {
        QStringList p;
        for (const QJsonObject& e : events(event))
            p << e.value("path").toString();
        return p;
    }
    QString closedResult() const
    {
        // Takes the last close event. An empty result means that no window closed since the report
        // was last removed.
        const auto closed = events("closed");
        return closed.isEmpty() ? QString() : closed.back().value("result").toString();
    }
    // Whatever the runs left in the private temporary folder.
    QStringList tempLeft() const
    {
        // Looks one level down, into the folders a run makes under tmp. Each entry keeps its
        // folder's name, so that a failing check shows where the file was left.
        QStringList left;
        for (const QString& sub : QDir(tmp).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString& f : leaves(tmp + "/" + sub))
                left << sub + "/" + f;
        return left;
    }

    TMixToolsCfg splitJob(const QStringList& files, const QString& rule, const QString& nameTemplate, bool deleteSources)
    {
        // Text3 is a folder for a split and ends with a slash, while mergeJob passes a full file
        // path in the same field.
        TMixToolsCfg job = mixJob(mmSplit, files, true);
        job.Strings1 = ansi(rule);
        job.Strings2 = ansi(nameTemplate);
        job.Text3 = out + "/";
        job.Options3.DeleteSrcFiles = deleteSources ? 1 : 0;
        return job;
    }

    // Empties the folders (and the report) for the next case of a table.
    void fresh(const QStringList& folders)
    {
        // Each folder is removed with all its contents and made anew, so sources have to be
        // written again after a call that names src.
        for (const QString& f : folders) {
            QDir(f).removeRecursively();
            QDir().mkpath(f);
        }
        QFile::remove(report);
    }

    TMixToolsCfg mergeJob(const QStringList& files, const QString& rules, const QString& output, bool deleteSources)
    {
        // The rules are CR LF lines matched to the files by position. An empty output leaves the
        // target open, and the run then asks for it with a save dialog.
        TMixToolsCfg job = mixJob(mmMerge, files, true);
        job.Strings1 = ansi(rules);
        job.Text3 = output;
        job.Options3.DeleteSrcFiles = deleteSources ? 1 : 0;
        return job;
    }
    // Removes the report before asking for a dump, so events from earlier steps are lost. Read
    // messages and outputs before calling this. If no state event arrives, the result is an empty
    // array.
    QJsonArray shownRows(TMixToolsForm& form)
    {
        QFile::remove(report);
        step(form, {{"dump", true}});
        const auto state = events("state");
        return state.isEmpty() ? QJsonArray()
                               : state[0].value("rows").toObject().value("FilesListView").toArray();
    }

    QString dir, report, tmp, src, out;
    QByteArray savedTmp;
    static inline int counter = 0;
};

// With "1-2;3-" each source gives two files, named after the first page of their range in four
// digits. The open range "3-" runs to each file's own end: pages 3 to 5 of a.pdf, but only page 3
// of b.pdf.
TEST_F(MixToolsRuns, SplitWritesEachRulesFileInTheOutputFolder)
{
    for (const bool deleteSources : {false, true}) {
        SCOPED_TRACE(deleteSources ? "sources deleted afterwards" : "sources kept");
        // Only out is emptied. The sources that the second pass deletes are written again by
        // labelled at the start of each pass.
        fresh({out});
        const QString a = labelled(src, "a.pdf", "A", 5);
        const QString b = labelled(src, "b.pdf", "B", 3);
        auto form = open(splitJob({a, b}, "1-2;3-", "[F]_[1SP4]", deleteSources));
        // The step returns once the run is over, so files and events can be checked straight away.
        step(*form, {{"click", "Button1"}});

        EXPECT_EQ(leaves(out), QStringList({"a_0001.pdf", "a_0003.pdf", "b_0001.pdf", "b_0003.pdf"}));
        const struct {
            const char* leaf;
            QStringList pages;
        } expected[] = {{"a_0001.pdf", labels("A", {1, 2})},
                        {"a_0003.pdf", labels("A", {3, 4, 5})},
                        {"b_0001.pdf", labels("B", {1, 2})},
                        {"b_0003.pdf", labels("B", {3})}};
        for (const auto& e : expected) {
            const QString path = out + "/" + e.leaf;
            EXPECT_EQ(pageTexts(path), e.pages) << e.leaf;
            EXPECT_TRUE(qpdfClean(path)) << e.leaf;
        }
        // Sorted before comparing, so this test does not depend on the order in which outputs are
        // reported.
        QStringList outputs = paths("output");
        outputs.sort();
        EXPECT_EQ(outputs, QStringList({out + "/a_0001.pdf", out + "/a_0003.pdf", out + "/b_0001.pdf",
                                        out + "/b_0003.pdf"}));
        // The file gauge counts both files; the output gauge the two rules.
        bool filesCounted = false, rulesCounted = false;
        // A gauge sends many events, so the flags collect over all of them: at some moment each
        // bar must have stood at 2 of 2.
        for (const QJsonObject& p : events("progress")) {
            filesCounted |= p.value("bar") == "ProgressBar1" && p.value("pos") == 2 && p.value("max") == 2;
            rulesCounted |= p.value("bar") == "ProgressBar3" && p.value("pos") == 2 && p.value("max") == 2;
        }
        EXPECT_TRUE(filesCounted);
        EXPECT_TRUE(rulesCounted);
        EXPECT_EQ(QFile::exists(a), !deleteSources);
        EXPECT_EQ(QFile::exists(b), !deleteSources);
        // Unlike the outputs, the deletions are compared unsorted and have to come in the order of
        // the job's files.
        EXPECT_EQ(paths("deleted"), deleteSources ? QStringList({a, b}) : QStringList());
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(closedResult(), "ok");
        EXPECT_TRUE(tempLeft().isEmpty()) << tempLeft().join(' ').toStdString();
    }
}

// Both output names are taken before the run starts. "Yes" replaces the old file, "no" keeps it
// and writes the new piece under another name, and "cancel" stops the run.
TEST_F(MixToolsRuns, SplitNameConflictsFollowTheAnswers)
{
    struct Answer {
        const char* answer;
        // The box's tick to use the same answer for the rest, which is why the cases that set it
        // expect a single prompt for two conflicts.
        bool check;
    };
    const struct {
        const char* name;
        std::vector<Answer> answers;
        int prompts;
        bool firstReplaced, secondReplaced;
        // Starts from the two old files, and each "no" adds one. "No, then yes" gives 3: both old
        // names, the second now holding new pages, plus the renamed first piece.
        int filesAfter; // in the output folder
    } cases[] = {
        {"yes to each", {{"yes", false}, {"yes", false}}, 2, true, true, 2},
        {"yes for all", {{"yes", true}}, 1, true, true, 2},
        {"no for all", {{"no", true}}, 1, false, false, 4},
        {"no, then yes", {{"no", false}, {"yes", false}}, 2, false, true, 3},
        {"cancel", {{"cancel", false}}, 1, false, false, 2},
        // Nobody answers: each output gets a new name, every file there stays.
        {"nobody to answer", {}, 2, false, false, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh({out});
        const QString a = labelled(src, "a.pdf", "A", 4);
        const QString old1 = labelled(out, "a_0001.pdf", "OLD", 1);
        const QString old3 = labelled(out, "a_0003.pdf", "OLD", 1);
        const QByteArray oldBytes = readFileBytes(old1);
        const QByteArray sourceBytes = readFileBytes(a);
        // Deleting the sources is asked for: a stopped split keeps its source.
        auto form = open(splitJob({a}, "1-2;3-4", "[F]_[1SP4]", true));
        // Answers are queued before the click, since the boxes appear in the middle of the run.
        // They are used in order, one for each box.
        for (const Answer& ans : c.answers)
            step(*form, {{"answer", ans.answer}, {"check", ans.check}});
        step(*form, {{"click", "Button1"}});

        const auto asked = events("message");
        ASSERT_EQ(asked.size(), c.prompts);
        EXPECT_EQ(asked[0].value("title").toString(), "Warning");
        EXPECT_TRUE(asked[0].value("text").toString().contains("A file with same name, a_0001.pdf, already exists."));
        EXPECT_EQ(pageTexts(old1), c.firstReplaced ? labels("A", {1, 2}) : QStringList{"OLD1"});
        EXPECT_EQ(pageTexts(old3), c.secondReplaced ? labels("A", {3, 4}) : QStringList{"OLD1"});
        // Equal text would also pass for a file that was written again. Equal bytes show that the
        // old file was left alone.
        if (!c.firstReplaced)
            EXPECT_EQ(readFileBytes(old1), oldBytes);
        EXPECT_EQ(leaves(out).size(), c.filesAfter) << leaves(out).join(' ').toStdString();
        for (const QString& leaf : leaves(out))
            EXPECT_TRUE(qpdfClean(out + "/" + leaf)) << leaf.toStdString();
        // A run answered with "no" still counts as completed, because its pages were written under
        // new names. Its source is deleted like any other.
        const bool completed = std::string(c.name) != "cancel";
        EXPECT_EQ(QFile::exists(a), !completed) << "the source goes only after a split that ran to its end";
        if (!completed)
            EXPECT_EQ(readFileBytes(a), sourceBytes);
        EXPECT_TRUE(tempLeft().isEmpty());
        if (c.answers.empty()) {
            // The run log says which answer was taken for the person who was not there.
            const QStringList log = form->RunLog();
            ASSERT_EQ(log.size(), 2) << log.join('|').toStdString();
            for (const QString& line : log) {
                // The common start a_000 covers both names, a_0001.pdf and a_0003.pdf.
                EXPECT_TRUE(line.startsWith("Warning: A file with same name, a_000")) << line.toStdString();
                EXPECT_TRUE(line.endsWith("-> \"No\" (nobody to answer)")) << line.toStdString();
            }
            for (const QJsonObject& m : asked)
                EXPECT_EQ(m.value("answer").toString(), "no");
            EXPECT_EQ(form->RunFailure(), 0) << "renamed outputs are no failure";
        }
    }
}

// The failing file stands between two good ones. "Ignore" has to go on to good2, while "cancel"
// leaves just the output of good1, which was finished before the failure.
TEST_F(MixToolsRuns, FilesThatFailAreNamedWithTheirReason)
{
    const QString good1 = labelled(src, "good1.pdf", "G", 2);
    const QString good2 = labelled(src, "good2.pdf", "H", 2);
    const QString whole = labelled(src, "whole.pdf", "T", 3);
    const QString truncated = src + "/truncated.pdf";
    // The first 40 bytes keep the beginning of a PDF but lose its pages, so the file fails as one
    // that cannot be opened. The text file below fails earlier, as no PDF at all.
    ASSERT_TRUE(writeFileBytes(truncated, readFileBytes(whole).left(40)));
    const QString text = src + "/notes.pdf";
    ASSERT_TRUE(writeFileBytes(text, "just some words, no PDF\n"));
    const QString encrypted = src + "/locked.pdf";
    // Encrypted with a password needed for opening, which gives a third reason, distinct from
    // damage and from a wrong file type.
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "user-pw", "owner-pw", "256", "--", whole, encrypted}).exitCode, 0);
    const struct {
        const char* name;
        QString bad;
        const char* answer;
        QStringList written;
        const char* reason;
    } cases[] = {
        {"damaged, ignored", truncated, "ignore", {"good1_0001.pdf", "good2_0001.pdf"}, "cannot be opened"},
        {"damaged, cancelled", truncated, "cancel", {"good1_0001.pdf"}, "cannot be opened"},
        {"not a PDF, ignored", text, "ignore", {"good1_0001.pdf", "good2_0001.pdf"}, "not a PDF"},
        {"encrypted, ignored", encrypted, "ignore", {"good1_0001.pdf", "good2_0001.pdf"}, "password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh({out});
        auto form = open(splitJob({good1, c.bad, good2}, "1-", "[F]_[1SP4]", false));
        step(*form, {{"answer", c.answer}});
        step(*form, {{"click", "Button1"}});
        const auto shown = events("message");
        ASSERT_EQ(shown.size(), 1);
        const QString message = shown[0].value("text").toString();
        // The message has to carry three things: the fixed opening, the file's name and the
        // specific reason. "Unknown error" in its place fails the test.
        EXPECT_EQ(shown[0].value("title").toString(), "Error");
        EXPECT_TRUE(message.startsWith("Operation failed - ")) << message.toStdString();
        EXPECT_TRUE(message.contains(QFileInfo(c.bad).fileName())) << message.toStdString();
        EXPECT_FALSE(message.contains("Unknown error")) << message.toStdString();
        EXPECT_TRUE(message.contains(c.reason)) << message.toStdString();
        EXPECT_EQ(shown[0].value("answer").toString(), c.answer);
        EXPECT_EQ(leaves(out), c.written);
    }

    // The last file failing gives one OK box.
    fresh({out});
    // With no file left there is nothing to ignore or go on to, so the box offers only OK. No
    // answer is queued, and "ok" is what the report shows.
    auto last = open(splitJob({good1, truncated}, "1-", "[F]_[1SP4]", false));
    step(*last, {{"click", "Button1"}});
    ASSERT_EQ(events("message").size(), 1);
    EXPECT_EQ(events("message")[0].value("answer").toString(), "ok");
    EXPECT_EQ(leaves(out), QStringList{"good1_0001.pdf"});
}

// Without a window there is nobody to ask, so the failure must turn into one log line, with no
// message event and no file left behind. Split and delete pages go through the same checks.
TEST_F(MixToolsRuns, AHiddenJobLogsAFailingFileOnceWithoutABox)
{
    const QString whole = labelled(src, "whole.pdf", "T", 3);
    const QString truncated = src + "/truncated.pdf";
    ASSERT_TRUE(writeFileBytes(truncated, readFileBytes(whole).left(40)));
    for (const int mode : {int(mmSplit), int(mmDeletePages)}) {
        SCOPED_TRACE(mode);
        QFile::remove(report);
        // Both jobs take the truncated file as their only source. The split has an empty name
        // template, which does not matter here, since no output is written.
        TMixToolsCfg job = mode == mmSplit ? splitJob({truncated}, "1-", "", false) : mixJob(mode, {truncated}, true);
        job.ShowErrors = 0;
        if (mode == mmDeletePages)
            job.Strings3 = "1"; // the pages to delete, as the job gives them
        // Made directly and not through open, which is for windows that are driven. FormShow and
        // Button1Click stand in for showing the window and pressing its button.
        TMixToolsForm form;
        ASSERT_TRUE(form.ApplyConfig(throughBlock(job)));
        // Guards the rest of the test: if the job counted as one with a window, the run could wait
        // for an answer to a box.
        ASSERT_TRUE(form.NoWindow());
        form.FormShow();
        form.Button1Click(form.Button1);
        const QStringList log = form.RunLog();
        ASSERT_EQ(log.size(), 1) << log.join('|').toStdString();
        EXPECT_TRUE(log[0].startsWith("Operation failed - ")) << log[0].toStdString();
        EXPECT_TRUE(log[0].contains("truncated.pdf"));
        EXPECT_TRUE(events("message").isEmpty());
        EXPECT_TRUE(leaves(out).isEmpty());
        EXPECT_TRUE(tempLeft().isEmpty());
    }
}

// The template "[F]" yields the source's own name. The run must notice that the target is the
// source, by path in the first pass and through a hard link in the second, and write under another
// name.
TEST_F(MixToolsRuns, AHiddenSplitNeverWritesOverItsSource)
{
    // The output's name is the source itself, or a hard link to it.
    const QString a = labelled(src, "a.pdf", "A", 3);
    const QByteArray before = readFileBytes(a);
    // A hard link is a second name for the same file. Its path differs from the source's, so
    // comparing paths would not find the clash, and writing into it would change the source as
    // well.
    ASSERT_EQ(::link(QFile::encodeName(a).constData(), QFile::encodeName(out + "/a.pdf").constData()), 0);
    for (const QString& folder : {src, out}) {
        SCOPED_TRACE(folder.toStdString());
        TMixToolsCfg job = splitJob({a}, "1-", "[F]", false);
        job.Text3 = folder + "/";
        job.ShowErrors = 0;
        TMixToolsForm form;
        ASSERT_TRUE(form.ApplyConfig(throughBlock(job)));
        form.FormShow();
        form.Button1Click(form.Button1);
        EXPECT_EQ(readFileBytes(a), before);
        const QStringList written = leaves(folder);
        // a.pdf, or the link of that name, plus the renamed output. Each pass looks into its own
        // folder, so the first pass's output does not count in the second.
        ASSERT_EQ(written.size(), 2) << written.join(' ').toStdString();
        const QString other = written[0] == "a.pdf" ? written[1] : written[0];
        EXPECT_EQ(pageTexts(folder + "/" + other), labels("A", {1, 2, 3}));
        // The run log says where the output went instead.
        const QStringList log = form.RunLog();
        ASSERT_EQ(log.size(), 1) << log.join('|').toStdString();
        // The line has to name both places: the path that was wanted somewhere in it, and the path
        // really written at its end.
        EXPECT_TRUE(log[0].contains(folder + "/a.pdf")) << log[0].toStdString();
        EXPECT_TRUE(log[0].endsWith(folder + "/" + other)) << log[0].toStdString();
    }
}

// "2,4" leaves pages 1, 3 and 5 of the five-page file and pages 1 and 3 of the four-page one. Each
// save choice must give these pages and differ only in where they land and what is kept.
TEST_F(MixToolsRuns, DeletePagesWithEachFileSaveChoice)
{
    const QString other = dir + "/elsewhere";
    const struct {
        const char* name;
        // Index in FileSaveMode: 0 replaces the source, 1 replaces it and keeps a backup, 2 writes
        // into a folder that the picker asks for.
        int choice;
        QString folder; // the driven answer of the folder picker
        bool replaced;  // the source holds the result
        // Also true for choice 2 when the picked folder is the source's own. The result then takes
        // the source's name, so the old file is kept as a backup.
        bool backup;
        bool keepTimes;
    } cases[] = {
        {"replace", 0, QString(), true, false, false},
        {"replace, keeping the times", 0, QString(), true, false, true},
        {"replace with backup", 1, QString(), true, true, false},
        {"into another folder", 2, other, false, false, false},
        {"into the source's own folder", 2, src, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh({src, other});
        const QString a = labelled(src, "a.pdf", "A", 5);
        const QString b = labelled(src, "b.pdf", "B", 4);
        const QByteArray aBytes = readFileBytes(a);
        // A moment far in the past, so a freshly written file cannot carry the same time by
        // chance.
        const QDateTime old = QDateTime::fromSecsSinceEpoch(1000000000);
        for (const QString& f : {a, b}) {
            QFile file(f);
            // setFileTime works on an open file, and the file closes at the end of each pass,
            // before the job reads it.
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
            ::chmod(QFile::encodeName(f).constData(), 0640);
        }
        TMixToolsCfg job = mixJob(mmDeletePages, {a, b}, true);
        auto form = open(job);
        // Set on the form after the job is applied, as a change of the options in the open window
        // would be, and not carried in the job.
        form->NewDocOptions().KeepTimestamps = c.keepTimes ? 1 : 0;
        step(*form, {{"set", QJsonObject{{"SplitRules", "2,4"}, {"FileSaveMode", c.choice}}}});
        // Only plain replacing asks first. An answer queued in the other cases would be left
        // waiting for some later box.
        if (c.choice == 0)
            step(*form, {{"answer", "ok"}}); // "Are you sure you want to overwrite source files?"
        if (!c.folder.isEmpty())
            step(*form, {{"folder", c.folder}});
        step(*form, {{"click", "Button1"}});

        const QString aResult = c.replaced ? a : other + "/a.pdf";
        const QString bResult = c.replaced ? b : other + "/b.pdf";
        EXPECT_EQ(pageTexts(aResult), labels("A", {1, 3, 5}));
        EXPECT_EQ(pageTexts(bResult), labels("B", {1, 3}));
        EXPECT_TRUE(qpdfClean(aResult));
        EXPECT_EQ(paths("output"), QStringList({aResult, bResult}));
        if (!c.replaced)
            EXPECT_EQ(readFileBytes(a), aBytes) << "the source stays as it was";
        const QStringList inSource = leaves(src);
        // Two sources, plus one backup for each when backups are made, so 4 or 2. A leftover
        // temporary file in the folder would also raise the count.
        EXPECT_EQ(inSource.size(), c.backup ? 4 : 2) << inSource.join(' ').toStdString();
        if (c.backup) {
            bool found = false;
            // The backup's name is not assumed. Any other file in the folder that holds the old
            // bytes of a.pdf counts.
            for (const QString& leaf : inSource)
                found |= leaf != "a.pdf" && leaf != "b.pdf" && readFileBytes(src + "/" + leaf) == aBytes;
            EXPECT_TRUE(found) << "the backup holds the old file";
        }
        struct stat st{};
        ASSERT_EQ(::stat(QFile::encodeName(aResult).constData(), &st), 0);
        if (c.keepTimes)
            EXPECT_EQ(st.st_mtime, old.toSecsSinceEpoch());
        else
            EXPECT_NE(st.st_mtime, old.toSecsSinceEpoch());
        if (c.replaced) {
            // 0640 was set on purpose above. Under a common mask such as 022 a new file would get
            // 0644, so a replacement that did not copy the mode would show.
            EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its mode";
        } else {
            // The mask can be read only by setting it, so it is set to 0 and put back at once.
            // Files made between the two calls would get too many permissions.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            // For example, a mask of 022 turns 0666 into 0644. The source's 0640 must not carry
            // over to a file in another folder.
            EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << "a new file is made as any other";
        }
        EXPECT_EQ(closedResult(), "ok");
        EXPECT_TRUE(tempLeft().isEmpty()) << tempLeft().join(' ').toStdString();
    }
}

// A file whose folder takes no new file (here its rename into place fails,
// as on a read-only or immutable folder, whoever runs the test): the file
// keeps its pages, and the run says so in a box naming the file and the
// system's reason, in its run log and in its result, whether a person
// answers the box or nobody does. The run's files are all gone.
TEST_F(MixToolsRuns, DeletePagesThatCannotReplaceTheFileSaySo)
{
    const struct {
        const char* name;
        int choice;            // replace, or replace keeping a backup
        const char* answer;    // to the file error; empty: nobody answers
        // The answer reported for the last error box. When nobody answers it is "cancel", so an
        // unattended run stops instead of retrying without end.
        const char* taken;
    } cases[] = {
        {"replace, nobody answers", 0, "", "cancel"},
        {"replace, cancelled", 0, "cancel", "cancel"},
        {"backup, nobody answers", 1, "", "cancel"},
        {"replace, retried and then cancelled", 0, "retry", "cancel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh({src});
        const QString a = labelled(src, "a.pdf", "A", 3);
        const QByteArray before = readFileBytes(a);
        auto form = open(mixJob(mmDeletePages, {a}, true));
        step(*form, {{"set", QJsonObject{{"SplitRules", "2"}, {"FileSaveMode", c.choice}}}});
        if (c.choice == 0)
            step(*form, {{"answer", "ok"}}); // "Are you sure you want to overwrite source files?"
        // An empty string queues nothing, which leaves the error box without an answer.
        if (*c.answer)
            step(*form, {{"answer", c.answer}});
        // The retry meets the same refusal, so a second box comes up and needs an answer of its
        // own.
        if (QByteArray(c.answer) == "retry")
            step(*form, {{"answer", "cancel"}});
        {
            // In force only inside this block. The refusal ends with the run, before the checks
            // below read and list the files.
            const TFailedLanding refused(QStringLiteral("/a.pdf"));
            step(*form, {{"click", "Button1"}});
        }
        QList<QJsonObject> errors;
        // The question about overwriting is a message event as well, so the errors are picked out
        // by kind before they are counted.
        for (const QJsonObject& m : events("message"))
            if (m.value("kind").toString() == "error")
                errors << m;
        ASSERT_EQ(errors.size(), QByteArray(c.answer) == "retry" ? 2 : 1);
        const QString text = errors.back().value("text").toString();
        EXPECT_TRUE(text.contains(a)) << text.toStdString();
        // The box must give the system's text for a denied access, and not just say that the
        // operation failed.
        EXPECT_TRUE(text.contains(SystemErrorText(EACCES))) << text.toStdString();
        EXPECT_EQ(errors.back().value("answer").toString(), c.taken);
        const QStringList log = form->RunLog();
        ASSERT_FALSE(log.isEmpty());
        EXPECT_TRUE(log.join('\n').contains(a)) << log.join('|').toStdString();
        EXPECT_EQ(form->RunFailure(), 1);
        EXPECT_EQ(readFileBytes(a), before) << "the file keeps every page";
        EXPECT_EQ(leaves(src), QStringList{"a.pdf"}) << "no backup or temporary file is left";
        EXPECT_TRUE(tempLeft().isEmpty());
        EXPECT_TRUE(form->isVisible()) << "the window stays with the job";
    }
}

// One rule, two outcomes: "1-2" would empty the two-page file, which is refused, but leaves page 3
// of the other. The run must report the first file and still change the second.
TEST_F(MixToolsRuns, DeletePagesPassesOverFilesItCannotChange)
{
    const QString a = labelled(src, "a.pdf", "A", 2);
    const QString b = labelled(src, "b.pdf", "B", 3);
    const QByteArray aBytes = readFileBytes(a);
    auto form = open(mixJob(mmDeletePages, {a, b}, true));
    // Every page of a.pdf, only the first two of b.pdf.
    step(*form, {{"set", QJsonObject{{"SplitRules", "1-2"}, {"FileSaveMode", 0}}}});
    // Queued in the order the boxes come: first the question about overwriting, then the failure
    // of a.pdf. That is also why the error is the second message below.
    step(*form, {{"answer", "ok"}});
    step(*form, {{"answer", "ignore"}});
    step(*form, {{"click", "Button1"}});
    const auto shown = events("message");
    ASSERT_EQ(shown.size(), 2);
    const QString message = shown[1].value("text").toString();
    EXPECT_TRUE(message.contains("a.pdf")) << message.toStdString();
    EXPECT_TRUE(message.contains("no page would remain")) << message.toStdString();
    EXPECT_EQ(readFileBytes(a), aBytes) << "a rule that deletes every page leaves the file as it was";
    EXPECT_EQ(pageTexts(b), QStringList{"B3"});
    EXPECT_TRUE(tempLeft().isEmpty());
}

// Cancels by counting progress events, so the run stops at different depths: early in the first
// file, or later. Whatever is in the output folder afterwards must be a whole, valid file.
TEST_F(MixToolsRuns, CancelLeavesNoPartialOutput)
{
    for (const int mode : {int(mmSplit), int(mmDeletePages)}) {
        for (const int after : {1, 3, 6}) {
            SCOPED_TRACE(QString("mode %1, cancelled after %2 progress events").arg(mode).arg(after).toStdString());
            fresh({src, out});
            const QStringList files = {labelled(src, "a.pdf", "A", 6), labelled(src, "b.pdf", "B", 6)};
            QList<QByteArray> before;
            for (const QString& f : files)
                before << readFileBytes(f);
            // Six one-page rules on two six-page files would give 12 outputs, and the check below
            // wants fewer. Deleting the sources is asked for, so this also shows that a cancelled
            // split keeps them.
            TMixToolsCfg job = mode == mmSplit ? splitJob(files, "1;2;3;4;5;6", "[F]_[1SP4]", true)
                                               : mixJob(mode, files, true);
            // A folder in the job makes the window save there, so no question about overwriting
            // interrupts the run.
            if (mode == mmDeletePages)
                job.Text3 = out;
            auto form = open(job);
            QString refused;
            // A count of 0 could never be reached. The driver is called directly here because the
            // refusal, with its reason, is the expected result.
            EXPECT_FALSE(TWindowDriver::RunStep(form.get(), {{"on", "progress"}, {"count", 0}, {"click", "Button2"}},
                                                refused));
            EXPECT_FALSE(refused.isEmpty());
            if (mode == mmDeletePages)
                step(*form, {{"set", QJsonObject{{"SplitRules", "1"}}}});
            // Must be registered before the click on Button1, which starts the run and returns
            // only when it has ended.
            step(*form, {{"on", "progress"}, {"count", after}, {"click", "Button2"}});
            step(*form, {{"click", "Button1"}});

            for (int i = 0; i < files.size(); ++i)
                EXPECT_EQ(readFileBytes(files[i]), before[i]) << "a cancelled run keeps every source";
            EXPECT_TRUE(events("message").isEmpty()) << "the run went without a question";
            EXPECT_FALSE(events("progress").isEmpty());
            EXPECT_LT(leaves(out).size(), mode == mmSplit ? 12 : 2) << "the run stopped";
            for (const QString& leaf : leaves(out)) {
                EXPECT_TRUE(qpdfClean(out + "/" + leaf)) << leaf.toStdString();
                // A split output holds one page. A file from delete pages holds five, the six of
                // its source less page 1.
                EXPECT_EQ(allPageTexts(out + "/" + leaf).size(), mode == mmSplit ? 1 : 5) << leaf.toStdString();
            }
            EXPECT_TRUE(tempLeft().isEmpty()) << tempLeft().join(' ').toStdString();
        }
    }
}

// Four files get three rules by position: bad.pdf uses up "1", a.pdf gets "2-3", b.pdf gets "2",
// and c.pdf, left without a rule, takes all its pages. Leaving out the unreadable file must not
// move the rules up to other rows.
TEST_F(MixToolsRuns, MergeTakesEachRowsRuleAndCopiesInListOrder)
{
    const QString a = labelled(src, "a.pdf", "A", 3);
    const QString b = labelled(src, "b.pdf", "B", 2);
    const QString c = labelled(src, "c.pdf", "C", 1);
    const QString bad = src + "/bad.pdf";
    ASSERT_TRUE(writeFileBytes(bad, readFileBytes(a).left(40)));
    // The job's rules by position: the unreadable file takes "1" along.
    auto form = open(mergeJob({bad, a, b, c}, "1\r\n2-3\r\n2", out + "/merged.pdf", true));
    // Read before shownRows is called, since that removes the report and this message with it.
    ASSERT_EQ(events("message").size(), 1);
    EXPECT_TRUE(events("message")[0].value("text").toString().startsWith("Unable to add 1 file(s) to the list"));
    EXPECT_TRUE(events("message")[0].value("text").toString().contains(bad));
    const QJsonArray rows = shownRows(*form);
    const QJsonArray expected = {
        QJsonObject{{"file", a}, {"rule", "2-3"}, {"pages", 3}, {"copies", 1}},
        QJsonObject{{"file", b}, {"rule", "2"}, {"pages", 2}, {"copies", 1}},
        QJsonObject{{"file", c}, {"rule", "1"}, {"pages", 1}, {"copies", 1}},
    };
    EXPECT_EQ(rows, expected);
    // Two copies repeat the row's pages in place, so B2 comes twice before C1 instead of at the
    // end of the merge.
    step(*form, {{"edit", QJsonObject{{"list", "FilesListView"}, {"row", 1}, {"column", "copies"}, {"text", "2"}}}});
    QFile::remove(report);
    step(*form, {{"click", "Button1"}});
    const QString merged = out + "/merged.pdf";
    EXPECT_EQ(allPageTexts(merged), QStringList({"A2", "A3", "B2", "B2", "C1"}));
    EXPECT_TRUE(qpdfClean(merged));
    // The report was removed after the dump, so these are the events of this run alone.
    EXPECT_EQ(paths("output"), QStringList{merged});
    // bad.pdf was asked for and never listed: the merge lacks it, so no
    // source goes.
    EXPECT_TRUE(paths("deleted").isEmpty());
    for (const QString& f : {a, b, c, bad})
        EXPECT_TRUE(QFile::exists(f)) << f.toStdString();
    EXPECT_EQ(closedResult(), "ok");
    EXPECT_TRUE(tempLeft().isEmpty());
}

// The outline's top-level titles and the page-label ranges as qpdf reads them.
QStringList outlineTitles(const QString& pdf)
{
    // Uses qpdf's JSON so that the result is judged by another program. Only the titles of the top
    // level are collected. Nested entries are not followed, and a file without an outline gives an
    // empty list.
    const ProcessResult r = runProcess("qpdf", {"--json=2", "--json-key=outlines", pdf});
    QStringList titles;
    for (const QJsonValue& item : QJsonDocument::fromJson(r.out).object().value("outlines").toArray())
        titles << item.toObject().value("title").toString();
    return titles;
}

QJsonArray pageLabelRanges(const QString& pdf)
{
    // Each entry holds the index of the page where a range starts, counted from 0, and the label
    // dictionary that applies from there.
    const ProcessResult r = runProcess("qpdf", {"--json=2", "--json-key=pagelabels", pdf});
    return QJsonDocument::fromJson(r.out).object().value("pagelabels").toArray();
}

// Three rows, with a.pdf listed twice, must give three top-level titles in list order. The counter
// follows the row and not the file, so the two rows of a.pdf become "a 01" and "a 03".
TEST_F(MixToolsRuns, MergedFilesGetBookmarkTitlesFromTheExpression)
{
    const struct {
        const char* name;
        bool always;           // always add bookmarks
        const char* expression;
        QStringList titles;
    } cases[] = {
        {"file names", true, "[F]", {"a", "b", "a"}},
        {"with the row number as counter", true, "[F] [Counter:1|1|2|A]", {"a 01", "b 02", "a 03"}},
        {"no expression: the file's title", true, "", {"a", "b", "a"}},
        {"not asked for", false, "[F]", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh({src, out});
        const QString a = labelled(src, "a.pdf", "A", 2);
        const QString b = labelled(src, "b.pdf", "B", 1);
        TMixToolsCfg job = mergeJob({a, b}, "", out + "/m.pdf", false);
        job.Options.IncludeBookmarks = 1;
        job.Options.BookmarkAll = c.always ? 1 : 0;
        const QByteArray expression = ansi(c.expression);
        // The name is stored with its length in the first byte and the characters after it. The
        // copy below checks no bounds, so an expression added to the table has to fit the array.
        job.Options.BookmarkName[0] = std::uint8_t(expression.size());
        std::copy(expression.begin(), expression.end(), job.Options.BookmarkName + 1);
        auto form = open(job);
        // A third row: a's clone, at the end.
        step(*form, {{"select", QJsonObject{{"list", "FilesListView"}, {"rows", QJsonArray{0}}}}});
        step(*form, {{"click", "CloneBtn"}});
        step(*form, {{"select", QJsonObject{{"list", "FilesListView"}, {"rows", QJsonArray{0}}}}});
        step(*form, {{"click", "SpeedButton2"}});
        step(*form, {{"click", "SpeedButton2"}});
        step(*form, {{"click", "Button1"}});
        const QString merged = out + "/m.pdf";
        EXPECT_EQ(allPageTexts(merged), QStringList({"A1", "A2", "B1", "A1", "A2"}));
        EXPECT_TRUE(qpdfClean(merged));
        // With bookmarks not asked for the list is empty: the sources have no outline of their own
        // that could appear instead.
        EXPECT_EQ(outlineTitles(merged), c.titles);
    }
}

// Covers three kinds of source: roman numerals, a prefix with a start number, and no labels at
// all. Page counts of 3, 2 and 2 put the ranges at indexes 0, 3 and 5.
TEST_F(MixToolsRuns, MergeKeepsEachFilesPageLabels)
{
    PdfSpec roman;
    roman.Pages = plainPages(3);
    roman.Labels = "<</Nums[0<</S/r>>]>>";
    const QString a = writePdf(src, "a.pdf", roman);
    PdfSpec prefixed;
    prefixed.Pages = plainPages(2);
    // Labels this file's two pages B-5 and B-6. The start number 5 has to survive the merge,
    // although the pages now stand fourth and fifth.
    prefixed.Labels = "<</Nums[0<</P(B-)/S/D/St 5>>]>>";
    const QString b = writePdf(src, "b.pdf", prefixed);
    const QString c = labelled(src, "c.pdf", "C", 2); // no labels of its own
    auto form = open(mergeJob({a, b, c}, "", out + "/m.pdf", false));
    step(*form, {{"click", "Button1"}});
    const QString merged = out + "/m.pdf";
    EXPECT_TRUE(qpdfClean(merged));
    // The first five pages come from plainPages and have no labelled texts, so only the two of
    // c.pdf are compared.
    EXPECT_EQ(allPageTexts(merged).mid(5), QStringList({"C1", "C2"}));
    // Each file's pages are labelled as in the file itself: one without
    // labels of its own counts from 1, not on from the file before.
    const QJsonArray expected = {
        QJsonObject{{"index", 0}, {"label", QJsonObject{{"/S", "/r"}, {"/St", 1}}}},
        QJsonObject{{"index", 3}, {"label", QJsonObject{{"/P", "u:B-"}, {"/S", "/D"}, {"/St", 5}}}},
        QJsonObject{{"index", 5}, {"label", QJsonObject{{"/S", "/D"}, {"/St", 1}}}},
    };
    // The whole array is compared, so an extra range fails the test just as a missing or shifted
    // one does.
    EXPECT_EQ(pageLabelRanges(merged), expected) << QJsonDocument(pageLabelRanges(merged)).toJson().toStdString();
}

// Rows give one page each in turn, and a row that has run out is passed over: after A2 and B2 only
// A3 is left. The third row has 0 copies and gives nothing.
TEST_F(MixToolsRuns, InterleavedMergeTakesOnePageOfEachRowInTurn)
{
    const QString a = labelled(src, "a.pdf", "A", 3);
    const QString b = labelled(src, "b.pdf", "B", 2);
    const QString c = labelled(src, "c.pdf", "C", 2);
    auto form = open(mergeJob({a, b, c}, "", QString(), false));
    // A row without pages is said before the run and gives nothing.
    step(*form, {{"edit", QJsonObject{{"list", "FilesListView"}, {"row", 2}, {"column", "copies"}, {"text", "0"}}}});
    step(*form, {{"set", QJsonObject{{"MergeSequencing", true}}}});
    // The answers follow the order of the boxes: "ok" for the warning about the empty row, then
    // the file for the save dialog, which appears because the job names no output.
    step(*form, {{"answer", "ok"}});
    step(*form, {{"file", out + "/mixed.pdf"}});
    step(*form, {{"click", "Button1"}});
    const auto shown = events("message");
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].value("kind").toString(), "warning");
    // The warning counts rows from 1, while the edit step above counts from 0, so row 2 there is
    // row 3 here.
    EXPECT_TRUE(shown[0].value("text").toString().contains("3: c.pdf"));
    EXPECT_EQ(shown[1].value("kind").toString(), "save");
    EXPECT_EQ(allPageTexts(out + "/mixed.pdf"), QStringList({"A1", "B1", "A2", "B2", "A3"}));
    EXPECT_TRUE(qpdfClean(out + "/mixed.pdf"));
    EXPECT_EQ(closedResult(), "ok");
    EXPECT_TRUE(tempLeft().isEmpty());
}

// The output's place may be taken, missing or still to be chosen. The merge then goes to a new
// name or beside the first source, and the log says so. The sources are deleted only when the file
// landed exactly where it was asked for.
TEST_F(MixToolsRuns, MergedFileGoesWhereItCanAndNeverSilentlyAway)
{
    // Not created anywhere in this test, so a job that names it finds its folder gone.
    const QString gone = dir + "/gone";
    const struct {
        const char* name;
        QString jobOutput;
        // Empty where no dialog is expected. The step is then left out, so that no answer waits
        // for a box that does not come.
        QJsonObject answer; // of the save dialog
        // An existing old.pdf leads to old[1].pdf in the same folder. The missing folder leads to
        // the folder of the sources under the name the job wanted.
        QString expected;   // where the merged file is
        bool sourcesDeleted;
        bool windowOpen;
    } cases[] = {
        {"the job's file", out + "/m.pdf", {}, out + "/m.pdf", true, false},
        {"the job's file exists", out + "/old.pdf", {}, out + "/old[1].pdf", false, false},
        {"the job's folder went away", gone + "/m.pdf", {}, src + "/m.pdf", false, false},
        {"the save dialog", QString(), {{"file", out + "/chosen.pdf"}}, out + "/chosen.pdf", true, false},
        {"the save dialog cancelled", QString(), {{"cancel", true}}, QString(), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh({src, out});
        const QString old = labelled(out, "old.pdf", "OLD", 1);
        const QByteArray oldBytes = readFileBytes(old);
        const QString a = labelled(src, "a.pdf", "A", 2);
        const QString b = labelled(src, "b.pdf", "B", 1);
        auto form = open(mergeJob({a, b}, "", c.jobOutput, true));
        if (!c.answer.isEmpty())
            step(*form, c.answer);
        step(*form, {{"click", "Button1"}});
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(allPageTexts(c.expected), QStringList({"A1", "A2", "B1"}));
            EXPECT_EQ(paths("output"), QStringList{c.expected});
        } else {
            EXPECT_TRUE(paths("output").isEmpty());
        }
        // Checked in every case, because old.pdf must stay as it is even when the job asks for
        // that very name.
        EXPECT_EQ(readFileBytes(old), oldBytes);
        EXPECT_EQ(QFile::exists(a), !c.sourcesDeleted);
        EXPECT_EQ(QFile::exists(b), !c.sourcesDeleted);
        if (c.expected.endsWith("[1].pdf") || c.expected.startsWith(src))
            EXPECT_TRUE(form->RunLog().join('\n').contains(c.expected)) << "the log says where it went";
        EXPECT_EQ(form->isVisible(), c.windowOpen);
        // Cancelling the dialog is no end of the work: the button and both rows have to be there
        // again for another try.
        if (c.windowOpen) {
            EXPECT_FALSE(form->Button1->isHidden()) << "the window is back with its settings";
            EXPECT_EQ(form->FilesListView->topLevelItemCount(), 2);
        }
        EXPECT_TRUE(tempLeft().isEmpty());
    }
}

// Three situations: one row of several fails, all rows fail, and a row fails in a job without a
// window. The sources stay in each of them, although the job asks for their deletion.
TEST_F(MixToolsRuns, MergeOfAFileThatFailsKeepsTheSources)
{
    const struct {
        const char* name;
        const char* answer; // to the failure of the middle row
        // "Ignore" merges the rows that remain into A1 and C1. "Cancel" gives up the whole merge,
        // including pages already taken from a.pdf.
        QStringList pages;  // of the merged file; empty: none written
        bool windowOpen;
    } cases[] = {
        {"ignored", "ignore", {"A1", "C1"}, false},
        {"cancelled", "cancel", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh({src, out});
        const QString a = labelled(src, "a.pdf", "A", 1);
        const QString b = labelled(src, "b.pdf", "B", 1);
        const QString cc = labelled(src, "c.pdf", "C", 1);
        // The files must be whole when the window opens. A file damaged earlier would not be
        // listed at all, and its failure would come while loading and not in the run.
        auto form = open(mergeJob({a, b, cc}, "", out + "/m.pdf", true));
        // Damaged after it was listed.
        ASSERT_TRUE(writeFileBytes(b, readFileBytes(b).left(40)));
        step(*form, {{"answer", c.answer}});
        step(*form, {{"click", "Button1"}});
        const auto shown = events("message");
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown[0].value("text").toString().contains("b.pdf"));
        EXPECT_FALSE(shown[0].value("text").toString().contains("Unknown error"));
        if (c.pages.isEmpty())
            EXPECT_TRUE(leaves(out).isEmpty());
        else
            EXPECT_EQ(allPageTexts(out + "/m.pdf"), c.pages);
        EXPECT_TRUE(QFile::exists(a) && QFile::exists(cc)) << "not every row was merged: the sources stay";
        EXPECT_EQ(form->isVisible(), c.windowOpen);
        EXPECT_TRUE(tempLeft().isEmpty());
    }

    // Every file failing: a box for each, no output, and the window closes.
    fresh({src, out});
    {
        QStringList files;
        for (const char* leaf : {"a.pdf", "b.pdf", "c.pdf"})
            files << labelled(src, leaf, "X", 1);
        auto form = open(mergeJob(files, "", out + "/m.pdf", true));
        for (const QString& f : files)
            ASSERT_TRUE(writeFileBytes(f, readFileBytes(f).left(40)));
        // One answer for each file, the last included: unlike the split above, the last failure of
        // a merge still accepts "ignore".
        for (int i = 0; i < 3; ++i)
            step(*form, {{"answer", "ignore"}});
        step(*form, {{"click", "Button1"}});
        const auto shown = events("message");
        ASSERT_EQ(shown.size(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(shown[i].value("text").toString().contains(QFileInfo(files[i]).fileName()));
            EXPECT_EQ(shown[i].value("answer").toString(), "ignore");
        }
        EXPECT_TRUE(leaves(out).isEmpty());
        EXPECT_FALSE(form->isVisible());
        // Nothing could be merged, so the window closes with "cancel" and not "ok", even though
        // every box was answered with "ignore".
        EXPECT_EQ(closedResult(), "cancel");
        for (const QString& f : files)
            EXPECT_TRUE(QFile::exists(f));
        EXPECT_TRUE(tempLeft().isEmpty());
    }

    // Without window the first failure ends the merge: one log line, no box.
    fresh({out});
    const QString a = labelled(src, "a.pdf", "A", 1);
    const QString b = labelled(src, "b.pdf", "B", 1);
    TMixToolsCfg job = mergeJob({a, b}, "", out + "/m.pdf", true);
    job.ShowErrors = 0;
    TMixToolsForm form;
    ASSERT_TRUE(form.ApplyConfig(throughBlock(job)));
    // The list is loaded here, so b.pdf is damaged only afterwards. The failure then happens in
    // the run and not while loading.
    form.FormShow();
    ASSERT_TRUE(writeFileBytes(b, readFileBytes(b).left(40)));
    form.Button1Click(form.Button1);
    ASSERT_EQ(form.RunLog().size(), 1) << form.RunLog().join('|').toStdString();
    EXPECT_TRUE(form.RunLog()[0].contains("b.pdf"));
    EXPECT_TRUE(events("message").isEmpty());
    EXPECT_TRUE(leaves(out).isEmpty());
    EXPECT_TRUE(QFile::exists(a));
}

// Unlike a split, a merge has one output, so a cancel at any point must leave the folder empty.
// Straight and interleaved merges are both stopped after 1, 2 and 3 progress events.
TEST_F(MixToolsRuns, CancelledMergeWritesNothing)
{
    for (const bool interleaved : {false, true}) {
        for (const int after : {1, 2, 3}) {
            SCOPED_TRACE(QString("%1, after %2").arg(interleaved ? "interleaved" : "straight").arg(after).toStdString());
            fresh({out});
            const QStringList files = {labelled(src, "a.pdf", "A", 3), labelled(src, "b.pdf", "B", 3)};
            const QByteArray aBytes = readFileBytes(files[0]);
            auto form = open(mergeJob(files, "", out + "/m.pdf", true));
            if (interleaved)
                step(*form, {{"set", QJsonObject{{"MergeSequencing", true}}}});
            step(*form, {{"on", "progress"}, {"count", after}, {"click", "Button2"}});
            step(*form, {{"click", "Button1"}});
            EXPECT_FALSE(events("progress").isEmpty());
            EXPECT_TRUE(leaves(out).isEmpty()) << leaves(out).join(' ').toStdString();
            // Deleting the sources was asked for, so these checks also show that a cancelled merge
            // does not reach that step.
            EXPECT_EQ(readFileBytes(files[0]), aBytes);
            EXPECT_TRUE(QFile::exists(files[1]));
            EXPECT_TRUE(tempLeft().isEmpty());
        }
    }
}

// Merges the source rows once and puts the same pages into each target. Targets have 3 and 2
// pages, so one position from the job can mean different places, and t3.pdf, which is no PDF, must
// not stop the others.
TEST_F(MixToolsRuns, InsertPutsTheSourcePagesIntoEveryTarget)
{
    const QString other = dir + "/elsewhere";
    const struct {
        const char* name;
        int choice;
        bool before;          // insert before the position, not after
        int insertPoint;      // the job's page (0: after the last; at most the page count)
        bool twoSources;      // a merge of two rows first, not the one file as it is
        QString folder;       // the folder picker's answer
        QStringList t1, t2;   // the targets' pages afterwards
        bool replaced, backup;
    } cases[] = {
        {"appended (the job's page beyond the last)", 0, false, 9, false, QString(), {"T1", "T2", "T3", "S1", "S2"}, {"U1", "U2", "S1", "S2"}, true, false},
        {"before the first page", 0, true, 1, false, QString(), {"S1", "S2", "T1", "T2", "T3"}, {"S1", "S2", "U1", "U2"},
         true, false},
        {"after page 2, merged first", 0, false, 2, true, QString(), {"T1", "T2", "S1", "S2", "R2", "T3"},
         {"U1", "U2", "S1", "S2", "R2"}, true, false},
        {"with backups", 1, false, 0, false, QString(), {"T1", "T2", "T3", "S1", "S2"}, {"U1", "U2", "S1", "S2"}, true,
         true},
        {"into another folder", 2, false, 0, false, other, {"T1", "T2", "T3", "S1", "S2"}, {"U1", "U2", "S1", "S2"}, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh({src, other});
        const QString t1 = labelled(src, "t1.pdf", "T", 3);
        const QString t2 = labelled(src, "t2.pdf", "U", 2);
        const QString bad = src + "/t3.pdf";
        ASSERT_TRUE(writeFileBytes(bad, "not a PDF"));
        const QString s1 = labelled(src, "s.pdf", "S", 2);
        const QString s2 = labelled(src, "r.pdf", "R", 2);
        const QByteArray t1Bytes = readFileBytes(t1);
        TMixToolsCfg job = mixJob(mmInsertAppend, {t1, t2, bad}, true);
        job.Text2 = (c.twoSources ? QStringList{s1, s2} : QStringList{s1}).join("\r\n") + "\r\n";
        job.Options3.Insert.InsertPoint = c.insertPoint;
        job.Options3.Insert.InsertBefore = c.before ? 1 : 0;
        job.Options3.Insert.CreateBackup = c.choice == 1 ? 1 : 0;
        job.Options3.DeleteSrcFiles = 1;
        auto form = open(job);
        ASSERT_EQ(events("message").size(), 1) << "the target that cannot be read";
        EXPECT_TRUE(events("message")[0].value("text").toString().startsWith("Unable to add 1 file(s)"));
        // The lambda runs at once. It removes the report first, so the only state event read is
        // the one from this dump, and the message checked above has to be read before it.
        const QJsonArray targets = [&] {
            QFile::remove(report);
            step(*form, {{"dump", true}});
            return events("state")[0].value("rows").toObject().value("InsertAppendFilesList").toArray();
        }();
        ASSERT_EQ(targets.size(), 2);
        // A position of 0 stands for the last page, and a larger one than the file has is lowered
        // to it. The job's 9 becomes 3 for t1.pdf and 2 for t2.pdf, so both are appended to.
        EXPECT_EQ(targets[0].toObject().value("position").toInt(), c.insertPoint > 0 ? std::min(c.insertPoint, 3) : 3);
        EXPECT_EQ(targets[1].toObject().value("position").toInt(), c.insertPoint > 0 ? std::min(c.insertPoint, 2) : 2);
        EXPECT_EQ(targets[1].toObject().value("pages").toInt(), 2);
        // Limits r.pdf to its second page. The merged source is then S1, S2, R2, which goes behind
        // page 2 of each target: before T3 in the first file and at the end of the second.
        if (c.twoSources)
            step(*form, {{"edit", QJsonObject{{"list", "FilesListView"}, {"row", 1}, {"column", "rule"}, {"text", "2"}}}});
        step(*form, {{"set", QJsonObject{{"FileSaveMode", c.choice}}}});
        if (c.choice == 0)
            step(*form, {{"answer", "ok"}});
        if (!c.folder.isEmpty())
            step(*form, {{"folder", c.folder}});
        // Drops the events of loading and editing, so the outputs below belong to the run.
        QFile::remove(report);
        step(*form, {{"click", "Button1"}});
        const QString r1 = c.replaced ? t1 : other + "/t1.pdf";
        const QString r2 = c.replaced ? t2 : other + "/t2.pdf";
        EXPECT_EQ(allPageTexts(r1), c.t1);
        EXPECT_EQ(allPageTexts(r2), c.t2);
        EXPECT_TRUE(qpdfClean(r1));
        EXPECT_EQ(paths("output"), QStringList({r1, r2}));
        if (!c.replaced)
            EXPECT_EQ(readFileBytes(t1), t1Bytes);
        bool backupFound = false;
        // Needs both the ".bak" in the name and the old bytes of t1.pdf, so neither a changed file
        // nor another source can pass for the backup.
        for (const QString& leaf : leaves(src))
            backupFound |= leaf.contains(".bak") && readFileBytes(src + "/" + leaf) == t1Bytes;
        EXPECT_EQ(backupFound, c.backup);
        // Not every job file was listed (t3.pdf is no PDF): the sources stay.
        EXPECT_TRUE(QFile::exists(s1));
        EXPECT_EQ(closedResult(), "ok");
        EXPECT_TRUE(tempLeft().isEmpty()) << tempLeft().join(' ').toStdString();
    }
}

// Replacing and writing elsewhere both have to honour the option. In the other folder, too, the
// result takes the time of the target and not that of the inserted file.
TEST_F(MixToolsRuns, InsertKeepsTheTargetsFileTimesWhenAsked)
{
    const QString other = dir + "/elsewhere";
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1000000000);
    for (const int choice : {0, 2}) {
        for (const bool keepTimes : {false, true}) {
            SCOPED_TRACE(QString("choice %1, %2").arg(choice).arg(keepTimes ? "times kept" : "new times").toStdString());
            fresh({src, other});
            const QString t = labelled(src, "t.pdf", "T", 2);
            const QString s1 = labelled(src, "s.pdf", "S", 1);
            {
                // The block closes the file before the job opens it, so nothing written late can
                // change the time that was set.
                QFile file(t);
                ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
            }
            TMixToolsCfg job = mixJob(mmInsertAppend, {t}, true);
            job.Text2 = s1 + "\r\n";
            job.Options.KeepTimestamps = keepTimes ? 1 : 0;
            // Naming the folder in the job means the run needs no answer from the folder picker.
            if (choice == 2)
                job.Text3 = other;
            auto form = open(job);
            step(*form, {{"set", QJsonObject{{"FileSaveMode", choice}}}});
            if (choice == 0)
                step(*form, {{"answer", "ok"}});
            step(*form, {{"click", "Button1"}});
            const QString result = choice == 0 ? t : other + "/t.pdf";
            EXPECT_EQ(allPageTexts(result), QStringList({"T1", "T2", "S1"}));
            // Prints the modification time in whole seconds, the same unit as the value it is
            // compared with.
            const ProcessResult r = runProcess("stat", {"-c", "%Y", result});
            const qint64 mtime = r.out.trimmed().toLongLong();
            if (keepTimes)
                EXPECT_EQ(mtime, old.toSecsSinceEpoch());
            else
                EXPECT_NE(mtime, old.toSecsSinceEpoch());
        }
    }
}

// The second pass cancels between the two targets. What was finished stays finished, the rest is
// untouched, and the sources survive because the second target never got their pages.
TEST_F(MixToolsRuns, InsertDeletesTheSourcesOnlyAfterAFullRun)
{
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "completed");
        fresh({src});
        const QString t1 = labelled(src, "t1.pdf", "T", 2);
        const QString t2 = labelled(src, "t2.pdf", "U", 2);
        const QString s1 = labelled(src, "s.pdf", "S", 1);
        const QString s2 = labelled(src, "r.pdf", "R", 1);
        const QByteArray t2Bytes = readFileBytes(t2);
        TMixToolsCfg job = mixJob(mmInsertAppend, {t1, t2}, true);
        job.Text2 = s1 + "\r\n" + s2 + "\r\n";
        job.Options3.DeleteSrcFiles = 1;
        // Backups make the run start without the question about overwriting, so no answer has to
        // be queued.
        job.Options3.Insert.CreateBackup = 1;
        auto form = open(job);
        // As the second target starts: after the merge's two rows, the
        // first target's start and its two pages.
        if (cancelled)
            step(*form, {{"on", "progress"}, {"count", 6}, {"click", "Button2"}});
        step(*form, {{"click", "Button1"}});
        // The sources exist afterwards exactly when the run was cancelled.
        EXPECT_EQ(QFile::exists(s1), cancelled);
        EXPECT_EQ(QFile::exists(s2), cancelled);
        EXPECT_EQ(allPageTexts(t1), QStringList({"T1", "T2", "S1", "R1"}))
            << "a finished target stays finished" << readFileBytes(report).toStdString();
        if (cancelled) {
            EXPECT_EQ(readFileBytes(t2), t2Bytes) << "the target after the cancel is unchanged";
            // A cancelled insert leaves the window open, so the job can be run again for the
            // remaining target.
            EXPECT_TRUE(form->isVisible());
        } else {
            EXPECT_EQ(allPageTexts(t2), QStringList({"U1", "U2", "S1", "R1"}));
            EXPECT_EQ(closedResult(), "ok");
        }
        EXPECT_TRUE(tempLeft().isEmpty());
    }
}

// Each case runs its steps and notes which of them brought a new preview. Previews must lie in the
// private folder, replace one another, leave every source unchanged and vanish with the window.
// The jobs ask for their sources to be deleted where the mode allows it, to show that a preview
// ignores this.
TEST_F(MixToolsRuns, PreviewsAreTemporaryFilesOpenedAndKeptUntilTheNext)
{
    const QString a = labelled(src, "a.pdf", "A", 5);
    const QString b = labelled(src, "b.pdf", "B", 2);
    const QString t = labelled(src, "t.pdf", "T", 3);
    struct Case {
        const char* name;
        TMixToolsCfg job;
        std::vector<QJsonObject> steps; // before each preview
        // One entry for each step that gives a preview. Steps that only open the menu or change a
        // setting have none.
        std::vector<QStringList> previews; // the pages of each preview, in order
    };
    // Two rules make the button open a menu, and PreviewRule1 is its second entry, pages 3 to 5.
    // With the single rule of oneRule the button shows the preview directly.
    TMixToolsCfg split = splitJob({a, b}, "1-2;3-5", "[F]_[1SP4]", true);
    TMixToolsCfg oneRule = splitJob({a, b}, "3-5", "[F]_[1SP4]", true);
    // Keeps A4 and A5 of the first file and B2 of the second. Interleaved, the same pages come as
    // A4, B2, A5.
    TMixToolsCfg merge = mergeJob({a, b}, "4-\r\n2", out + "/m.pdf", true);
    TMixToolsCfg insert = mixJob(mmInsertAppend, {a, t}, true);
    insert.Text2 = b + "\r\n";
    // Insert after page 1 of the selected target. The case selects row 1, so t.pdf is shown with
    // B1 and B2 behind T1, and a.pdf is left out.
    insert.Options3.Insert.InsertPoint = 1;
    insert.Options3.DeleteSrcFiles = 1;
    TMixToolsCfg deletePages = mixJob(mmDeletePages, {a, b}, true);
    deletePages.Strings3 = "2-4";
    const Case cases[] = {
        // Several rules: the preview menu names each; its items preview theirs.
        {"split, from the menu", split,
         {{{"click", "PreviewBtn"}}, {{"click", "PreviewRule1"}}, {{"click", "PreviewBtn"}}, {{"click", "PreviewRule0"}}},
         {labels("A", {3, 4, 5}), labels("A", {1, 2})}},
        {"split, one rule", oneRule, {{{"click", "PreviewBtn"}}}, {labels("A", {3, 4, 5})}},
        {"merge", merge, {{{"click", "PreviewBtn"}}}, {{"A4", "A5", "B2"}}},
        {"interleaved merge", merge,
         {{{"set", QJsonObject{{"MergeSequencing", true}}}}, {{"click", "PreviewBtn"}}}, {{"A4", "B2", "A5"}}},
        {"insert into the selected target", insert,
         {{{"select", QJsonObject{{"list", "InsertAppendFilesList"}, {"rows", QJsonArray{1}}}}},
          {{"click", "PreviewBtn"}}},
         {{"T1", "B1", "B2", "T2", "T3"}}},
        {"delete pages of the first file", deletePages, {{{"click", "PreviewBtn"}}}, {labels("A", {1, 5})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh({out});
        QList<QByteArray> before;
        for (const QString& f : {a, b, t})
            before << readFileBytes(f);
        QStringList shown;
        {
            // The form lives in this inner block so that it is gone before the last check on the
            // temporary folder.
            auto form = open(c.job);
            QFile::remove(report);
            for (const QJsonObject& s : c.steps) {
                step(*form, s);
                const auto outputs = events("output");
                // A step produced a preview if there are more output events than noted so far. The
                // report is not removed between steps, so the count keeps growing.
                if (outputs.size() > shown.size()) {
                    const QString preview = outputs.back().value("path").toString();
                    EXPECT_TRUE(outputs.back().value("preview").toBool());
                    shown << preview;
                    // Only the newest preview is kept, in the private folder.
                    EXPECT_EQ(form->PreviewFiles(), QStringList{preview});
                    EXPECT_EQ(tempLeft().size(), 1) << tempLeft().join(' ').toStdString();
                }
            }
            ASSERT_EQ(shown.size(), c.previews.size());
            for (size_t i = 0; i < c.previews.size(); ++i) {
                if (i + 1 < c.previews.size())
                    EXPECT_FALSE(QFile::exists(shown[int(i)])) << "an earlier preview goes with the next";
            }
            // Earlier previews are deleted by now, so only the newest can still be read.
            EXPECT_EQ(allPageTexts(shown.back()), c.previews.back());
            EXPECT_TRUE(qpdfClean(shown.back()));
            EXPECT_TRUE(shown.back().startsWith(tmp + "/"));
            // Reported as opened, not launched.
            EXPECT_EQ(paths("open"), shown);
            EXPECT_TRUE(form->isVisible()) << "a preview leaves the window open";
            EXPECT_FALSE(form->Button1->isHidden());
            if (form->QuickSettings())
                EXPECT_TRUE(form->QuickSettings()->Completed) << "the settings tried come back as \"Last used\"";
        }
        EXPECT_TRUE(events("message").isEmpty());
        EXPECT_TRUE(leaves(out).isEmpty()) << "a preview writes nothing beside the temporary file";
        QList<QByteArray> after;
        for (const QString& f : {a, b, t})
            after << readFileBytes(f);
        // Bytes are compared for all three files, including those a case does not use.
        EXPECT_EQ(after, before) << "a preview deletes and changes no source";
        EXPECT_TRUE(tempLeft().isEmpty()) << "the window's end takes its preview along";
    }

    // A merge preview goes to the reader's hook when it has one, not opened.
    fresh({out});
    QString handed;
    {
        auto form = open(merge);
        // With this hook set, the finished file is handed over and the window no longer tracks it:
        // nothing is reported as opened and PreviewFiles stays empty.
        form->FOnMergedFileReady = [&](const QString& file) { handed = file; };
        QFile::remove(report);
        step(*form, {{"click", "PreviewBtn"}});
        EXPECT_TRUE(paths("open").isEmpty());
        EXPECT_TRUE(form->PreviewFiles().isEmpty());
    }
    ASSERT_FALSE(handed.isEmpty());
    EXPECT_EQ(allPageTexts(handed), QStringList({"A4", "A5", "B2"}));
    // The file outlives the form once it is handed over, so whoever received it has to delete it.
    // Here that is the test.
    QFile::remove(handed);
}

// The hook gets the figures that otherwise go to ProgressBar2, and its return value decides
// whether the run goes on: true stops it at once.
TEST_F(MixToolsRuns, TheReadersProgressHookTakesTheGaugesPlace)
{
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "the hook stops the run" : "the hook lets it go");
        fresh({src, out});
        const QString a = labelled(src, "a.pdf", "A", 3);
        const QString b = labelled(src, "b.pdf", "B", 2);
        auto form = open(mergeJob({a, b}, "", out + "/m.pdf", true));
        QStringList seen;
        form->FOnRunProgress = [&](int position, int maximum, const QString& text, int total, int current) {
            // The hook receives the total before the current page, but the text puts current
            // first. While page 3 of a.pdf is copied, the entry starts with 1/2 and ends with 3/3.
            seen << QString("%1/%2 %3 %4/%5").arg(position).arg(maximum).arg(text).arg(current).arg(total);
            return stop;
        };
        QFile::remove(report);
        step(*form, {{"click", "Button1"}});
        ASSERT_FALSE(seen.isEmpty());
        // The file gauge and the label of the merge, then the assembler's
        // page figures.
        EXPECT_TRUE(seen[0].startsWith("1/2 ")) << seen[0].toStdString();
        EXPECT_TRUE(seen[0].contains("a.pdf")) << seen[0].toStdString();
        for (const QJsonObject& p : events("progress"))
            EXPECT_NE(p.value("bar").toString(), "ProgressBar2") << "the hook has the page progress";
        if (stop) {
            // After the first true the hook must not be called again, and the merge leaves no
            // file.
            EXPECT_EQ(seen.size(), 1);
            EXPECT_TRUE(leaves(out).isEmpty());
            EXPECT_TRUE(QFile::exists(a) && QFile::exists(b));
        } else {
            // Each file's start and each of its pages.
            EXPECT_EQ(seen.size(), 2 + 5) << seen.join('|').toStdString();
            // Takes the text between the first and second space of the first entry, so this check
            // relies on the label having no spaces in it.
            EXPECT_TRUE(seen.contains(QString("1/2 %1 3/3").arg(seen[0].section(' ', 1, 1))))
                << seen.join('|').toStdString();
            EXPECT_TRUE(seen.last().startsWith("2/2 ")) << seen.last().toStdString();
            EXPECT_TRUE(seen.last().contains("b.pdf")) << seen.last().toStdString();
            EXPECT_EQ(allPageTexts(out + "/m.pdf"), QStringList({"A1", "A2", "A3", "B1", "B2"}));
        }
        EXPECT_TRUE(tempLeft().isEmpty());
    }
}

// Each case opens a new window, types into one cell and compares what the cell holds afterwards.
// Numbers are brought into range, unwanted characters are dropped, and a rule that does not parse
// is refused with a box.
TEST_F(MixToolsRuns, ListCellsTakeWhatTheyCanHold)
{
    const QString one = labelled(src, "one.pdf", "O", 1);
    const QString ten = labelled(src, "ten.pdf", "T", 10);
    const QString target = labelled(src, "target.pdf", "G", 4);
    const struct {
        const char* name;
        const char* list;
        int row;
        const char* column;
        // Null means nothing is typed, and the cell is read as loading left it: "1" for a single
        // page, "1-10" for ten.
        const char* typed;
        // A JSON value, because rules are shown as text while copies and positions are numbers,
        // and the comparison keeps the two apart.
        QJsonValue shown; // the cell afterwards
        bool error;
    } cases[] = {
        {"a one-page file's rule", "FilesListView", 0, "rule", nullptr, "1", false},
        {"a ten-page file's rule", "FilesListView", 1, "rule", nullptr, "1-10", false},
        {"a new rule", "FilesListView", 1, "rule", "3-5", "3-5", false},
        {"';' and 'x' never get in", "FilesListView", 1, "rule", "2;4x", "24", false},
        {"a rule that does not parse", "FilesListView", 1, "rule", "3-b", "1-10", true},
        {"copies above 100", "FilesListView", 0, "copies", "250", 100, false},
        {"copies below 0", "FilesListView", 0, "copies", "-3", 0, false},
        {"copies that are no number", "FilesListView", 0, "copies", "-", 1, false},
        {"position 0", "InsertAppendFilesList", 0, "position", "0", 1, false},
        {"position past the end", "InsertAppendFilesList", 0, "position", "9", 4, false},
        {"position with letters", "InsertAppendFilesList", 0, "position", "2a", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMixToolsCfg job = mixJob(mmInsertAppend, {target}, true);
        // The one-page file is row 0 and the ten-page file row 1, the row numbers the table uses.
        // The only target has four pages, so position 9 becomes 4.
        job.Text2 = one + "\r\n" + ten + "\r\n";
        auto form = open(job);
        QFile::remove(report);
        if (c.typed)
            step(*form, {{"edit", QJsonObject{{"list", c.list}, {"row", c.row}, {"column", c.column}, {"text", c.typed}}}});
        const auto shown = events("message");
        ASSERT_EQ(shown.size(), c.error ? 1 : 0);
        if (c.error) {
            EXPECT_EQ(shown[0].value("text").toString(),
                      "Malformed rule. First error position indicated by current cursor position");
            // The editor is open again on what was typed, the caret at the error.
            QCoreApplication::processEvents();
            // The editor opens again from the event loop, so events have to run before it can be
            // found as the list's focused widget.
            auto* editor = qobject_cast<QLineEdit*>(form->FilesListView->focusWidget());
            ASSERT_NE(editor, nullptr);
            EXPECT_EQ(editor->text(), c.typed);
            pdf::engine::TSplitRuleParser parser;
            ASSERT_FALSE(parser.Parse(c.typed));
            // ErrorPos counts from 1 and the caret from 0. The lower bound keeps an error position
            // of 0 from giving a caret before the text.
            EXPECT_EQ(editor->cursorPosition(), std::max(parser.ErrorPos - 1, 0));
        }
        const QJsonArray rows = shownRows(*form);
        ASSERT_FALSE(rows.isEmpty());
        QFile::remove(report);
        step(*form, {{"dump", true}});
        const QJsonObject lists = events("state")[0].value("rows").toObject();
        const QJsonObject row = lists.value(c.list).toArray()[c.row].toObject();
        EXPECT_EQ(row.value(c.column == std::string("rule") ? "rule" : c.column), c.shown);
    }
}

// Each command works on the selected rows, and several rows move together in their order. Moving
// rows 1 and 2 up puts a.pdf behind both.
TEST_F(MixToolsRuns, RowCommandsCloneMoveAndRemove)
{
    const QString a = labelled(src, "a.pdf", "A", 3);
    const QString b = labelled(src, "b.pdf", "B", 2);
    const QString c = labelled(src, "c.pdf", "C", 1);
    const struct {
        const char* name;
        QJsonArray selected;
        const char* click;
        // The clone lands beside its row and not at the end, which the bookmark test also depends
        // on.
        QStringList files; // in list order afterwards
    } cases[] = {
        {"clone", {0}, "CloneBtn", {a, a, b, c}},
        {"up", {1, 2}, "SpeedButton1", {b, c, a}},
        {"down", {0, 1}, "SpeedButton2", {c, a, b}},
        {"remove", {0, 1}, "Button6", {c}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto form = open(mergeJob({a, b, c}, "", out + "/m.pdf", false));
        step(*form, {{"select", QJsonObject{{"list", "FilesListView"}, {"rows", k.selected}}}});
        step(*form, {{"click", k.click}});
        QStringList files;
        for (const QJsonValue& r : shownRows(*form))
            files << r.toObject().value("file").toString();
        EXPECT_EQ(files, k.files);
    }
    // The Delete key on a list removes its selected rows.
    {
        auto form = open(mergeJob({a, b, c}, "", out + "/m.pdf", false));
        step(*form, {{"select", QJsonObject{{"list", "FilesListView"}, {"rows", QJsonArray{1}}}}});
        // Here "on" names the widget that gets the key, while in the cancel steps it names the
        // event to wait for.
        step(*form, {{"key", "Delete"}, {"on", "FilesListView"}});
        QStringList files;
        for (const QJsonValue& r : shownRows(*form))
            files << r.toObject().value("file").toString();
        EXPECT_EQ(files, QStringList({a, c}));
    }
    // Nothing moves past either end.
    auto form = open(mergeJob({a, b, c}, "", out + "/m.pdf", false));
    step(*form, {{"select", QJsonObject{{"list", "FilesListView"}, {"rows", QJsonArray{0}}}}});
    EXPECT_FALSE(form->SpeedButton1->isEnabled());
    EXPECT_TRUE(form->SpeedButton2->isEnabled());

    // A clone given the rule "last" takes the last page a second time.
    fresh({out});
    // Row 0 is still selected from the check above, so the list becomes a, a, b, c. The new rule
    // goes to the first of the two, which gives A3 ahead of the full A1 to A3.
    step(*form, {{"click", "CloneBtn"}});
    step(*form, {{"edit", QJsonObject{{"list", "FilesListView"}, {"row", 0}, {"column", "rule"}, {"text", "last"}}}});
    step(*form, {{"click", "Button1"}});
    EXPECT_EQ(allPageTexts(out + "/m.pdf"), QStringList({"A3", "A1", "A2", "A3", "B1", "B2", "C1"}));
}

// An insert job without sources asks for them in an open dialog. Files that can be read are listed
// and the others reported, while cancelling the dialog leaves nothing to do and closes the window.
TEST_F(MixToolsRuns, TheOpenDialogLoadsSourcesAndItsCancelClosesTheWindow)
{
    const QString t = labelled(src, "t.pdf", "T", 2);
    const QString s1 = labelled(src, "s.pdf", "S", 3);
    const QString bad = src + "/bad.pdf";
    ASSERT_TRUE(writeFileBytes(bad, "no PDF"));
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "files chosen");
        QFile::remove(report);
        // Registered before the window asks, as a drive file's first steps are.
        QWidget nobody;
        if (cancelled)
            driveStep(nobody, {{"cancel", true}});
        else
            driveStep(nobody, {{"files", QJsonArray{s1, bad}}});
        // Nothing to insert yet: the open dialog asks once the window is up.
        auto form = std::make_unique<TMixToolsForm>();
        // The job names a target but no Text2, and that is what makes the window ask.
        ASSERT_TRUE(form->ApplyConfig(throughBlock(mixJob(mmInsertAppend, {t}, true))));
        form->show();
        EXPECT_TRUE(events("message").isEmpty()) << "not while the window is being shown";
        // The dialog is opened from the event loop and not during show, so this call is what
        // brings it up.
        QCoreApplication::processEvents();
        const auto asked = events("message");
        ASSERT_GE(asked.size(), 1);
        EXPECT_EQ(asked[0].value("kind").toString(), "open");
        if (cancelled) {
            EXPECT_FALSE(form->isVisible()) << "nothing to work on: the window closes";
            EXPECT_EQ(closedResult(), "cancel");
            continue;
        }
        // The open dialog and the box about bad.pdf. The good file is listed even though the other
        // one failed.
        ASSERT_EQ(asked.size(), 2);
        EXPECT_TRUE(asked[1].value("text").toString().startsWith("Unable to add 1 file(s) to the list"));
        const QJsonArray rows = shownRows(*form);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].toObject().value("file").toString(), s1);
        EXPECT_EQ(rows[0].toObject().value("rule").toString(), "1-3");
        EXPECT_TRUE(form->isVisible());
    }
}

// The first file decides whether a drop is taken at all. After that, files the list cannot hold
// are skipped and logged. Sources accept a JPEG and targets do not, so the same drop can pass on
// one list and fail on the other.
TEST_F(MixToolsRuns, DroppedFilesGoToTheListThatTakesThem)
{
    const QString a = labelled(src, "a.pdf", "A", 2);
    const QString b = labelled(src, "b.pdf", "B", 3);
    const QString c = labelled(src, "c.pdf", "C", 1);
    const QString text = src + "/notes.txt";
    ASSERT_TRUE(writeFileBytes(text, "words\n"));
    const QString jpeg = src + "/photo.jpg";
    // A real picture, because the source list has to read it to give it a row.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(jpeg, "JPG"));
    const struct {
        const char* name;
        const char* list;
        QStringList dropped;
        bool accepted;
        QStringList sources, targets; // the lists' files afterwards
        int unadded;                  // reported as not added
    } cases[] = {
        {"PDFs on the targets", "InsertAppendFilesList", {b, c}, true, {a}, {a, b, c}, 0},
        {"a JPEG first on the targets: refused as a whole", "InsertAppendFilesList", {jpeg, b}, false, {a}, {a}, 0},
        {"a text file among PDFs on the targets", "InsertAppendFilesList", {b, text, c}, true, {a}, {a, b, c}, 1},
        {"PDFs and a text file on the sources", "FilesListView", {b, text, c}, true, {a, b, c}, {a}, 1},
        {"a JPEG first on the sources", "FilesListView", {jpeg, b}, true, {a, jpeg, b}, {a}, 0},
        {"a text file first on the sources: refused", "FilesListView", {text, b}, false, {a}, {a}, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TMixToolsCfg job = mixJob(mmInsertAppend, {a}, true);
        // The same file is both the only target and the only source, so the two lists start equal
        // and a drop that reaches the wrong one shows.
        job.Text2 = a + "\r\n";
        auto form = open(job);
        QFile::remove(report);
        QJsonArray dropped;
        for (const QString& f : k.dropped)
            dropped << f;
        step(*form, {{"drop", QJsonObject{{"on", k.list}, {"files", dropped}}}});
        // The files are loaded after the drop step returns, so the lists are read once the window
        // is idle.
        step(*form, {{"wait", "idle"}});
        ASSERT_EQ(events("drop").size(), 1);
        EXPECT_EQ(events("drop")[0].value("accepted").toBool(), k.accepted);
        QFile::remove(report);
        step(*form, {{"dump", true}});
        const QJsonObject lists = events("state")[0].value("rows").toObject();
        QStringList sources, targets;
        for (const QJsonValue& r : lists.value("FilesListView").toArray())
            sources << r.toObject().value("file").toString();
        for (const QJsonValue& r : lists.value("InsertAppendFilesList").toArray())
            targets << r.toObject().value("file").toString();
        EXPECT_EQ(sources, k.sources);
        EXPECT_EQ(targets, k.targets);
        if (k.unadded == 0) {
            EXPECT_TRUE(form->RunLog().isEmpty()) << form->RunLog().join('|').toStdString();
        } else {
            // The log must hold just the path of the skipped file, with no line for the files that
            // were added.
            EXPECT_EQ(form->RunLog(), QStringList{text}) << "reported, never passed over in silence";
        }
    }
}

// A chain of steps in one window, each building on the lists the one before left. The final run
// checks that the files follow what the cells show.
TEST_F(MixToolsRuns, AddFilesPopupCommandsAndDoubleClick)
{
    const QString t1 = labelled(src, "t1.pdf", "T", 4);
    const QString t2 = labelled(src, "t2.pdf", "U", 2);
    const QString s1 = labelled(src, "s1.pdf", "S", 3);
    const QString s2 = labelled(src, "s2.pdf", "R", 2);
    TMixToolsCfg job = mixJob(mmInsertAppend, {t1, t2}, true);
    job.Text2 = s1 + "\r\n";
    job.Options3.Insert.InsertPoint = 2;
    auto form = open(job);
    // Returns one column of a list as text, turning numbers into strings so that rules and
    // positions can be compared alike. It removes the report, so outputs and messages have to be
    // read before it is used.
    auto column = [&](const char* list, const char* key) {
        QFile::remove(report);
        step(*form, {{"dump", true}});
        QStringList values;
        for (const QJsonValue& r : events("state")[0].value("rows").toObject().value(list).toArray()) {
            const QJsonValue v = r.toObject().value(key);
            values << (v.isString() ? v.toString() : QString::number(v.toInt()));
        }
        return values;
    };
    // Add files: the open dialog's files join the end of the list.
    step(*form, {{"files", QJsonArray{s2}}});
    step(*form, {{"click", "AddFilesBtn"}});
    EXPECT_EQ(column("FilesListView", "file"), QStringList({s1, s2}));
    step(*form, {{"files", QJsonArray{s1}}});
    step(*form, {{"click", "Addfiles1"}});
    EXPECT_EQ(column("FilesListView", "file"), QStringList({s1, s2, s1}));

    // The job's position 2 fits both targets, which have 4 and 2 pages. The commands below then
    // change all rows at once, selected or not.
    EXPECT_EQ(column("InsertAppendFilesList", "position"), QStringList({"2", "2"}));
    step(*form, {{"click", "Insertbeforefirstpage1"}});
    EXPECT_EQ(column("InsertAppendFilesList", "position"), QStringList({"1", "1"}));
    EXPECT_TRUE(form->InsertBefore->isChecked());
    step(*form, {{"click", "Appendtodocument1"}});
    // Appending sets each row to its own last page, so the two values differ.
    EXPECT_EQ(column("InsertAppendFilesList", "position"), QStringList({"4", "2"}));
    EXPECT_TRUE(form->InsertAfter->isChecked());
    step(*form, {{"click", "Firstpage1"}});
    EXPECT_EQ(column("FilesListView", "rule"), QStringList({"1", "1", "1"}));

    // Each row draws with its file's icon, looked up as it is drawn.
    form->FilesListView->grab();
    // Icons are looked up while drawing, so the grab above has to come first, or the rows would
    // have nothing stored here yet.
    for (int r = 0; r < form->FilesListView->topLevelItemCount(); ++r)
        EXPECT_TRUE(form->FilesListView->topLevelItem(r)->data(0, Qt::UserRole + 1).isValid()) << r;

    // A double-clicked row opens its file (reported, not launched).
    for (QTreeWidget* list : {form->FilesListView, form->InsertAppendFilesList}) {
        QFile::remove(report);
        const QPointF at = list->visualItemRect(list->topLevelItem(1)).center();
        const QPointF global = list->viewport()->mapToGlobal(at);
        // As the platform sends a double click: press, release, double click, release.
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                        QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            // A release carries no pressed button, while a press and a double click carry the left
            // one.
            const bool down = type != QEvent::MouseButtonRelease;
            QMouseEvent e(type, at, global, Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(list->viewport(), &e);
        }
        // Row 1 is s2.pdf among the sources and t2.pdf among the targets. Exactly one open event
        // is expected, so the first press of the pair must not open the file as well.
        EXPECT_EQ(paths("open"), QStringList{list == form->FilesListView ? s2 : t2});
    }

    // The run takes what the lists now hold: every source's first page,
    // after each target's last.
    step(*form, {{"set", QJsonObject{{"FileSaveMode", 1}}}});
    step(*form, {{"click", "Button1"}});
    EXPECT_EQ(allPageTexts(t1), QStringList({"T1", "T2", "T3", "T4", "S1", "R1", "S1"}));
    EXPECT_EQ(allPageTexts(t2), QStringList({"U1", "U2", "S1", "R1", "S1"}));
}

// Drops five files, the third of them missing, and cancels when that one comes up. The two loaded
// before it stay in the list, and the missing one is not reported, since loading stopped there.
TEST_F(MixToolsRuns, CancelWhileLoadingKeepsWhatWasLoaded)
{
    const QString a = labelled(src, "a.pdf", "A", 1);
    QStringList dropped;
    for (int i = 0; i < 4; ++i)
        dropped << labelled(src, QString("d%1.pdf").arg(i), "D", 1);
    dropped.insert(2, src + "/missing.pdf");
    auto form = open(mergeJob({a}, "", out + "/m.pdf", false));
    // The loading dialog's Cancel as the third dropped file comes up.
    step(*form, {{"on", "progress"}, {"count", 3}, {"click", "CancelButton"}});
    step(*form, {{"drop", QJsonObject{{"on", "FilesListView"}, {"files", QJsonArray::fromStringList(dropped)}}}});
    QStringList files;
    for (const QJsonValue& r : shownRows(*form))
        files << r.toObject().value("file").toString();
    EXPECT_EQ(files, QStringList({a, dropped[0], dropped[1]}));
    EXPECT_TRUE(events("message").isEmpty()) << "the files not loaded are not reported";
    // The form must accept input again once the loading dialog is gone, also after a cancel.
    EXPECT_TRUE(form->isEnabled());
}

// The rows differ in name, page count and folder in such a way that each column gives its own
// order. The clicks go to one window in turn, so each starts from the order the last one left.
TEST_F(MixToolsRuns, HeaderClicksSortByNameCountAndFolder)
{
    QDir().mkpath(src + "/a");
    QDir().mkpath(src + "/z");
    const QString b = labelled(src, "b.pdf", "B", 3);
    // The capital letter matters: sorted by character code it would stand before any small letter,
    // and the folder column needs it in z, away from its place by name.
    const QString bigA = labelled(src + "/z", "A.pdf", "A", 1);
    const QString c = labelled(src + "/a", "c.pdf", "C", 2);
    auto form = open(mergeJob({b, bigA, c}, "", out + "/m.pdf", false));
    QHeaderView* header = form->FilesListView->header();
    const struct {
        int column;
        QStringList files;
    } clicks[] = {
        // A column's first click sorts descending, the next ascending;
        // another column starts over.
        {SourceFileColumn, {c, b, bigA}},   // by name, whatever the case
        {SourceFileColumn, {bigA, b, c}},
        {SourcePagesColumn, {b, c, bigA}},  // by page count
        {SourceFolderColumn, {bigA, c, b}}, // by folder
        {SourceRuleColumn, {bigA, c, b}},   // rules do not sort
    };
    for (const auto& k : clicks) {
        SCOPED_TRACE(k.column);
        // A real mouse click in the middle of the column's header, in the coordinates of the
        // header's viewport, so the window's own click handling does the sorting.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(k.column) + header->sectionSize(k.column) / 2,
                                 header->height() / 2));
        QStringList files;
        for (const QJsonValue& r : shownRows(*form))
            files << r.toObject().value("file").toString();
        EXPECT_EQ(files, k.files) << files.join(' ').toStdString();
    }
}

// Runs the job in a separate process from a JSON file. Its output is one JSON object per line:
// first the events, then a summary with the result, the number of boxes, the log and the outputs.
TEST_F(MixToolsRuns, TheProbeRunsAJobWithoutWindow)
{
    const QString a = labelled(src, "a.pdf", "A", 2);
    const QString b = labelled(src, "b.pdf", "B", 1);
    const QString whole = labelled(src, "whole.pdf", "W", 2);
    const QString truncated = src + "/truncated.pdf";
    ASSERT_TRUE(writeFileBytes(truncated, readFileBytes(whole).left(40)));
    const struct {
        const char* name;
        QJsonObject job;
        // Mirrors the result text: 0 with "ok" and 1 with "failed", so a script can tell a failed
        // job without reading the output.
        int exitCode;
        const char* result;
        int logLines;
        QStringList outputs;
    } cases[] = {
        {"merge",
         {{"Files", QJsonArray{a, b}}, {"Text3", out + "/m.pdf"}, {"Strings1", "2\r\n1"},
          {"Options3", QJsonObject{{"1", 1}}}, {"OptionsKind", 2}, {"RunDirectly", 1}, {"ShowErrors", 0}},
         0, "ok", 0, {out + "/m.pdf"}},
        {"split of a damaged file",
         {{"Files", QJsonArray{truncated}}, {"Text3", out + "/"}, {"Strings1", "1-"},
          {"Options3", QJsonObject{{"1", 0}}}, {"OptionsKind", 2}, {"RunDirectly", 1}, {"ShowErrors", 0}},
         1, "failed", 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh({out});
        const QString jobFile = dir + "/job.json";
        ASSERT_TRUE(writeFileBytes(jobFile, QJsonDocument(c.job).toJson()));
        const ProcessResult r = runProbe({"mixtools", "run", jobFile});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        QList<QJsonObject> lines;
        for (const QByteArray& line : r.out.split('\n'))
            if (!line.trimmed().isEmpty())
                lines << QJsonDocument::fromJson(line).object();
        ASSERT_FALSE(lines.isEmpty()) << r.out.toStdString();
        // Takes the summary off the list, so that the loop further down sees only event lines.
        const QJsonObject last = lines.takeLast();
        EXPECT_EQ(last.value("result").toString(), c.result);
        // No box may come up in either case, since nobody is there to answer it. The failure goes
        // to the run log instead.
        EXPECT_EQ(last.value("boxes").toInt(), 0);
        EXPECT_EQ(last.value("runLog").toArray().size(), c.logLines) << r.out.toStdString();
        QStringList outputs;
        for (const QJsonValue& v : last.value("outputs").toArray())
            outputs << v.toString();
        EXPECT_EQ(outputs, c.outputs);
        // Any other event in the output fails here, a message for instance, which would mean that
        // the job tried to ask something.
        for (const QJsonObject& e : lines)
            EXPECT_TRUE(QStringList({"progress", "output", "deleted", "open"}).contains(e.value("event").toString()));
        if (std::string(c.result) == "ok")
            EXPECT_EQ(allPageTexts(out + "/m.pdf"), QStringList({"A2", "B1"}));
        else
            EXPECT_TRUE(last.value("runLog").toArray()[0].toString().contains("truncated.pdf"));
    }
}

} // namespace
