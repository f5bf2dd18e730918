// The renamer's window in this process, driven as a person uses it: the
// preview it shows, the tags its option pages insert, the colours and the
// double click of its expression, the runs judged by ls and stat, the stop
// and undo offers, the undo of the last run and the composer modes.

#include "RenamerFixtures.h"

#include "../mixtools/MixToolsTestSupport.h"
#include "../ui/UiTestSupport.h"

#include "core/config/ProgramPaths.h"
#include "core/ui/PDFOperationsOptionsFrm.h"
#include "core/ui/WindowDriver.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/lists/FunctionScripts.h"
#include "tools/renamer/RenamerForm.h"
#include "tools/renamer/RenamerJournal.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTreeView>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSpinBox>

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessivo;
using namespace tessivo::renamer;
using namespace tessivo::test;
using namespace renamer_test;

namespace {

// Opens the renamer's window inside the test process and checks it from three sides: the rows the
// window reports, the messages and run log in the report file, and the folder itself. The fixture
// gives each test a folder, a report file and an empty rename record; open() builds a window the
// way a command-line job or the composer does, and step() plays driver steps on it. The preview is
// computed on a worker, so settle() has to come between a change and a look at the rows. Answers
// go in before the click that raises their questions.
struct File {
    QString leaf;
    QByteArray bytes;
};

File titled(const QString& leaf, const QString& title) { return {leaf, titledPdf(title)}; }

// A PDF whose Info dictionary holds info (empty: no value at all).
File described(const QString& leaf, const QByteArray& info)
{
    docinfo_test::Fixture f;
    f.info = info;
    return {leaf, f.bytes()};
}

// Holds what keeps a test apart from the others: the numbered folder, the report file and the
// cleared record. The report lies beside the folder and not in it, so ls of the folder shows
// nothing but the test's own files.
class RenamerWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        dir = testTempDir() + QStringLiteral("/ren%1").arg(++counter);
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir));
        report = testTempDir() + QStringLiteral("/report%1.jsonl").arg(counter);
        QFile::remove(report);
        // The window runs in this process, so the report's path goes into the process's own
        // environment; TearDown takes it out again, or later tests in the same program would write
        // to this report.
        qputenv("TESSIVO_UI_REPORT", report.toUtf8());
        TRenameJournal::Clear(TRenameJournal::DefaultPath());
    }
    void TearDown() override { qunsetenv("TESSIVO_UI_REPORT"); }

    QString write(const File& f)
    {
        const QString path = dir + '/' + f.leaf;
        EXPECT_TRUE(writeFileBytes(path, f.bytes));
        return path;
    }

    static TBatchFileArray batch(const QStringList& names)
    {
        TBatchFileArray files;
        for (const QString& n : names)
            files.push_back(TBatchFile{n, nullptr});
        return files;
    }

    // The window of a job from the file manager's command line, shown, with
    // its preview settled.
    std::unique_ptr<TRenamerForm> open(const QStringList& names, const QString& expression, int mode = rmRenamer)
    {
        auto form = std::make_unique<TRenamerForm>(nullptr, mode);
        // A job comes in through ApplyConfig, and an empty expression there ends as [Title]; the
        // composer gets its files and expression set one by one. The test of the remembered
        // expression builds its first and last window by hand, because a window opened here in the
        // renamer's mode counts as a job.
        if (mode == rmRenamer) {
            TRenamerCfg cfg;
            cfg.RenameFormula = expression;
            cfg.ShowErrors = 1;
            cfg.RunDirectly = 1;
            form->ApplyConfig(cfg, batch(names));
        } else {
            form->SetFiles(batch(names));
            form->SetExpression(expression);
        }
        form->show();
        settle(*form);
        return form;
    }

    // Runs the event loop, in which the worker's results can arrive, until the window's busy
    // property is false, for at most 20 seconds. A timeout is recorded as a failure but does not
    // end the test.
    static void settle(TRenamerForm& form)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form.property("busy").toBool(); }, 20000));
    }

    // A click on the run button returns when the run is over, so callers look at the folder
    // directly after the step. Answers to what the run will ask must therefore have been queued by
    // earlier steps.
    static void step(QWidget& w, const QJsonObject& s)
    {
        QString error;
        EXPECT_TRUE(TWindowDriver::RunStep(&w, s, error)) << error.toStdString();
    }

    static QStringList shown(TRenamerForm& form)
    {
        QStringList out;
        for (const QJsonValue& r : form.PreviewRows())
            out << r.toObject().value("shown").toString();
        return out;
    }
    static QList<bool> clashes(TRenamerForm& form)
    {
        QList<bool> out;
        for (const QJsonValue& r : form.PreviewRows())
            out << r.toObject().value("clash").toBool();
        return out;
    }
    static QStringList oldNames(const TRenamerForm& form)
    {
        QStringList out;
        for (const TBatchFile& f : form.BatchFiles())
            out << QFileInfo(f.FileName).fileName();
        return out;
    }

    // ls of the folder, with the names in its sub-folders as "sub/name".
    QStringList tree() const
    {
        QStringList out;
        for (const QString& name : lsNames(dir)) {
            if (QFileInfo(dir + '/' + name).isDir()) {
                for (const QString& inner : lsNames(dir + '/' + name))
                    out << name + '/' + inner;
                // The folder gets an entry of its own, so that one left empty still shows up. The
                // final sort puts "sub/" before "sub/Alpha.pdf", although it is appended after it.
                out << name + '/';
            } else {
                out << name;
            }
        }
        out.sort();
        return out;
    }

    QList<QJsonObject> messages() const { return eventsOf(reportLines(report), "message"); }
    // The report is read anew at each call, so a test that wants the messages of one run removes
    // the file before that run.
    QStringList messageTitles(const QString& kind) const
    {
        QStringList out;
        for (const QJsonObject& m : messages())
            if (m.value("kind").toString() == kind)
                out << m.value("title").toString();
        return out;
    }

    QString dir, report;
    static inline int counter = 0;
};

// Renames as a person runs them, judged by ls (the names in the folder) and
// stat (a renamed file is the same file: its inode stays).
TEST_F(RenamerWindow, RunsRenameWithoutReplacingOrLosingAFile)
{
    // Longer than a file name may be: 255 bytes less the 4 of ".pdf" leave 251 letters of the 300.
    const QString longTitle(300, QLatin1Char('L'));
    const QString cjk = QString::fromUtf8("\xE6\x96\x87\xE6\x9B\xB8");
    // Each case is a fresh folder and one run. In the reversed case b.pdf becomes Beta.pdf, a.pdf
    // then meets the existing Alpha.pdf, "abort" ends the run and "yes" takes the first rename
    // back. Its moves entry leads from b.pdf to b.pdf: it checks the inode after the way there and
    // back, without counting as a rename when the window is judged at the end.
    const struct Case {
        const char* name;
        std::vector<File> files; // the batch, in list order
        std::vector<File> others; // files of the folder outside the batch
        QString expression;
        QStringList answers; // to the questions after the confirmation
        QStringList shown;   // the preview; empty: not judged
        QList<bool> clash;
        QStringList after;   // the folder after the run
        std::map<QString, QString> moves; // old leaf -> new name: the same file
        QStringList errors;  // titles of the error messages
    } cases[] = {
        {"counters in list order",
         {titled("a.pdf", "Alpha"), titled("b.pdf", "Beta")}, {}, "[F]_[Counter:1|1|2|A]", {},
         {"a_01.pdf", "b_02.pdf"}, {false, false}, {"a_01.pdf", "b_02.pdf"},
         {{"a.pdf", "a_01.pdf"}, {"b.pdf", "b_02.pdf"}}, {}},
        {"a title with a path stays in the folder",
         {titled("c.pdf", "../../x")}, {}, "[Title]", {}, {".. .. x.pdf"}, {false}, {".. .. x.pdf"},
         {{"c.pdf", ".. .. x.pdf"}}, {}},
        {"a collision inside the batch, ignored",
         {titled("a.pdf", "Alpha"), titled("b.pdf", "Alpha"), titled("c.pdf", "Gamma")}, {}, "[Title]", {"ignore"},
         {"Alpha.pdf", "Alpha.pdf", "Gamma.pdf"}, {false, true, false}, {"Alpha.pdf", "Gamma.pdf", "b.pdf"},
         {{"a.pdf", "Alpha.pdf"}, {"c.pdf", "Gamma.pdf"}}, {"Unable to rename file - File exists"}},
        {"an existing file, aborted: nothing renamed",
         {titled("a.pdf", "Alpha"), titled("b.pdf", "Beta")}, {{"Alpha.pdf", "existing"}}, "[Title]", {"abort"},
         {"Alpha.pdf", "Beta.pdf"}, {true, false}, {"Alpha.pdf", "a.pdf", "b.pdf"}, {},
         {"Unable to rename file - File exists"}},
        {"an existing file, aborted after a rename that is reversed",
         {titled("b.pdf", "Beta"), titled("a.pdf", "Alpha"), titled("d.pdf", "Delta")}, {{"Alpha.pdf", "existing"}},
         "[Title]", {"abort", "yes"}, {}, {}, {"Alpha.pdf", "a.pdf", "b.pdf", "d.pdf"}, {{"b.pdf", "b.pdf"}},
         {"Unable to rename file - File exists"}},
        {"an existing file, retried then ignored",
         {titled("a.pdf", "Alpha"), titled("b.pdf", "Beta")}, {{"Alpha.pdf", "existing"}}, "[Title]",
         {"retry", "ignore"}, {}, {}, {"Alpha.pdf", "Beta.pdf", "a.pdf"}, {{"b.pdf", "Beta.pdf"}},
         {"Unable to rename file - File exists", "Unable to rename file - File exists"}},
        {"a case-only rename", {titled("alpha.pdf", "ALPHA")}, {}, "[Title]", {}, {"ALPHA.pdf"}, {false},
         {"ALPHA.pdf"}, {{"alpha.pdf", "ALPHA.pdf"}}, {}},
        {"a move into a sub-folder the expression names", {titled("a.pdf", "Alpha")}, {}, "sub/[Title]", {},
         {"<dir>/sub/Alpha.pdf"}, {false}, {"sub/", "sub/Alpha.pdf"}, {{"a.pdf", "sub/Alpha.pdf"}}, {}},
        {"a folder made for a rename that failed goes again", {}, {}, "new/[F]", {}, {}, {}, {}, {},
         {"Unable to rename file - No such file or directory"}},
        {"a long title is cut at 255 bytes", {titled("a.pdf", longTitle)}, {}, "[Title]", {},
         {QString(251, QLatin1Char('L')) + ".pdf"}, {false}, {QString(251, QLatin1Char('L')) + ".pdf"},
         {{"a.pdf", QString(251, QLatin1Char('L')) + ".pdf"}}, {}},
        {"a CJK title", {titled("a.pdf", cjk)}, {}, "[Title]", {}, {cjk + ".pdf"}, {false}, {cjk + ".pdf"},
         {{"a.pdf", cjk + ".pdf"}}, {}},
        {"a damaged file is skipped", {{"damaged.pdf", damagedPdf()}, titled("a.pdf", "Alpha")}, {}, "[Title]",
         {"ignore"}, {}, {}, {"Alpha.pdf", "damaged.pdf"}, {{"a.pdf", "Alpha.pdf"}},
         {"Unable to get file Metadata"}},
        {"a JPEG", {{"photo.jpg", jpegBytes()}}, {}, "[F]_1", {}, {"photo_1.jpg"}, {false}, {"photo_1.jpg"},
         {{"photo.jpg", "photo_1.jpg"}}, {}},
        {"an unchanged name is no failure", {titled("a.pdf", "Alpha")}, {}, "[F]", {}, {"a.pdf"}, {false},
         {"a.pdf"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir));
        QFile::remove(report);
        QStringList names;
        std::map<QString, QString> inodes;
        for (const File& f : c.files) {
            names << write(f);
            inodes[f.leaf] = inodeOf(names.last());
        }
        for (const File& f : c.others)
            write(f);
        // The case without files gets one that is not on disk. Its rename into new/ must fail, and
        // the empty list in after shows that the folder made for it was removed again.
        if (names.isEmpty())
            names << dir + "/gone.pdf";
        auto form = open(names, c.expression);
        if (!c.shown.isEmpty()) {
            QStringList expected = c.shown;
            expected.replaceInStrings("<dir>", dir);
            EXPECT_EQ(shown(*form), expected);
            EXPECT_EQ(clashes(*form), c.clash);
        }
        // Answers are used up in the order given: the confirmation first, then the questions the
        // run raises, such as "retry" and "ignore" for the same file.
        step(*form, {{"answer", "ok"}});
        for (const QString& a : c.answers)
            step(*form, {{"answer", a}});
        step(*form, {{"click", "Button1"}});
        EXPECT_EQ(tree(), c.after);
        for (const auto& [from, to] : c.moves)
            EXPECT_EQ(inodeOf(dir + '/' + to), inodes[from]) << from.toStdString();
        // An overwritten file would keep its name in the listing, so the bytes are compared too.
        for (const File& f : c.others)
            EXPECT_EQ(readFileBytes(dir + '/' + f.leaf), f.bytes) << "the existing file is never replaced";
        EXPECT_EQ(messageTitles("error"), c.errors);
        EXPECT_EQ(messageTitles("confirm").value(0), "Please confirm");
        bool renamed = false;
        // A pair with equal names is not a rename. In these cases a run that renamed at least one
        // file closes the window, even if another file failed; one that renamed nothing or took
        // everything back leaves it open.
        for (const auto& [from, to] : c.moves)
            renamed = renamed || from != to;
        EXPECT_EQ(form->isVisible(), !renamed) << "the window closes after a run that renamed";
    }
}

// "[Title] - [Author]" over files that lack one value or both: the preview
// trims the blank an empty value leaves and marks a name of nothing but
// separators and blanks; the run asks once for all such names, leaves those
// files as they are on No or with nobody to answer (a run-log line each),
// and renames them on Yes.
TEST_F(RenamerWindow, NamesOfNothingButSeparatorsAreMarkedAndAskedFor)
{
    // The files cover what the expression can lack: without an author it gives "Alpha -", without
    // either value "-" for b.pdf and c.pdf alike, and d.pdf has both. The producer of c.pdf is not
    // used by the expression.
    const std::vector<File> files = {described("a.pdf", "/Title (Alpha)"), described("b.pdf", ""),
                                     described("c.pdf", "/Producer (Maker)"),
                                     described("d.pdf", "/Title (Delta) /Author (Dan)")};
    // With Yes, b.pdf takes "-.pdf" and c.pdf then finds that name in use. It counts as a failed
    // rename and not as skipped, hence the error and the 0.
    const struct Case {
        const char* name;
        QStringList answers; // to the questions after the confirmation; none: nobody answers
        QString answered;    // the answer the question got
        QStringList after;
        QStringList errors;
        int skipped;
    } cases[] = {
        {"No", {"no"}, "no", {"Alpha -.pdf", "Delta - Dan.pdf", "b.pdf", "c.pdf"}, {}, 2},
        {"nobody answers", {}, "no", {"Alpha -.pdf", "Delta - Dan.pdf", "b.pdf", "c.pdf"}, {}, 2},
        {"Yes, then the second such name is taken", {"yes", "ignore"}, "yes",
         {"-.pdf", "Alpha -.pdf", "Delta - Dan.pdf", "c.pdf"}, {"Unable to rename file - File exists"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir));
        QFile::remove(report);
        QStringList names;
        for (const File& f : files)
            names << write(f);
        const QString inodeB = inodeOf(names[1]);
        auto form = open(names, "[Title] - [Author]");
        EXPECT_EQ(shown(*form), QStringList({"Alpha -.pdf", "-.pdf", "-.pdf", "Delta - Dan.pdf"}));
        // Row 2 wants the same "-.pdf" as row 1, so the later of the two is marked as a clash. The
        // mark for separators is independent of that and stands on both.
        EXPECT_EQ(clashes(*form), QList<bool>({false, false, true, false}));
        const QJsonArray rows = form->PreviewRows();
        ASSERT_EQ(rows.size(), 4);
        const QAbstractItemModel* model = form->RenameFilesListView->model();
        for (int r = 0; r < 4; ++r) {
            const bool marked = r == 1 || r == 2;
            EXPECT_EQ(rows[r].toObject().value("separatorsOnly").toBool(), marked) << r;
            // What a person sees in the list: a warning sign and its tip.
            const QModelIndex newName = model->index(r, 1);
            EXPECT_EQ(model->data(newName, Qt::DecorationRole).isNull(), !marked) << r;
            EXPECT_EQ(model->data(newName, Qt::ToolTipRole).toString(),
                      marked ? "The new name holds nothing but separators and blanks" : "")
                << r;
        }

        step(*form, {{"answer", "ok"}});
        for (const QString& a : c.answers)
            step(*form, {{"answer", a}});
        step(*form, {{"click", "Button1"}});
        EXPECT_EQ(lsNames(dir), c.after);
        EXPECT_EQ(messageTitles("error"), c.errors);
        EXPECT_EQ(form->SkippedCount(), c.skipped);
        // Picked by their text, as the confirmation before the run has the kind "confirm" too. Two
        // files are concerned, but one question is expected, and it names the first of them,
        // b.pdf.
        QList<QJsonObject> questions;
        for (const QJsonObject& m : messages())
            if (m.value("text").toString().contains("holds nothing but separators and blanks"))
                questions << m;
        ASSERT_EQ(questions.size(), 1) << "one question for the run";
        EXPECT_EQ(questions[0].value("kind").toString(), "confirm");
        EXPECT_TRUE(questions[0].value("text").toString().startsWith("The new name of b.pdf, \"-.pdf\", holds"))
            << questions[0].value("text").toString().toStdString();
        EXPECT_EQ(questions[0].value("answer").toString(), c.answered);
        if (c.skipped) {
            EXPECT_EQ(inodeOf(dir + "/b.pdf"), inodeB) << "a skipped file keeps its name";
            // The run log names every file left alone.
            const QList<QJsonObject> log = eventsOf(reportLines(report), "runlog");
            ASSERT_EQ(log.size(), 1);
            QStringList lines;
            for (const QJsonValue& l : log[0].value("lines").toArray())
                lines << l.toString();
            EXPECT_EQ(lines.filter("Skipped: ").size(), 2) << lines.join('\n').toStdString();
            for (const char* leaf : {"/b.pdf", "/c.pdf"})
                EXPECT_EQ(lines.filter("Skipped: " + dir + leaf + " keeps its name").size(), 1) << leaf;
        } else {
            EXPECT_EQ(inodeOf(dir + "/-.pdf"), inodeB) << "confirmed, the name is given";
        }
    }
}

TEST_F(RenamerWindow, UnchangedNamesAreCountedAsSuch)
{
    const QString a = write(titled("a.pdf", "Alpha")), b = write(titled("b.pdf", "Beta"));
    auto form = open({a, b}, "[Title]");
    step(*form, {{"set", QJsonObject{{"RenameFormula", "[F]"}}}});
    settle(*form);
    step(*form, {{"click", "Button1"}});
    // The expression [F] gives a.pdf and b.pdf their own names back. They count as unchanged,
    // neither failed nor renamed, so the window stays open.
    EXPECT_EQ(form->UnchangedCount(), 2);
    EXPECT_EQ(form->FailedCount(), 0);
    EXPECT_EQ(form->RenamedCount(), 0);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(lsNames(dir), QStringList({"a.pdf", "b.pdf"}));
}

// Stop during a run: after the second rename the run offers to take the
// renames back; No keeps them and the window shows the new names as the
// files' names, Yes gives every file its old name back.
TEST_F(RenamerWindow, StopAfterTwoRenamesOffersTheUndo)
{
    for (const char* answer : {"no", "yes"}) {
        SCOPED_TRACE(answer);
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir));
        QStringList names;
        for (const char* leaf : {"a.pdf", "b.pdf", "c.pdf", "d.pdf"})
            names << write(titled(leaf, "T"));
        auto form = open(names, "[F]_[Counter:1|1|2|A]");
        // Registered before the run starts, because the click on Button1 does not return until the
        // run has ended. It presses Button2 at the second progress event, so a.pdf and b.pdf are
        // renamed and c.pdf and d.pdf are not yet touched.
        step(*form, {{"on", "progress"}, {"count", 2}, {"click", "Button2"}});
        step(*form, {{"answer", "ok"}});
        step(*form, {{"answer", answer}});
        step(*form, {{"click", "Button1"}});
        EXPECT_TRUE(form->isVisible()) << "nothing is left renamed to close for";
        if (QString(answer) == "no") {
            EXPECT_EQ(lsNames(dir), QStringList({"a_01.pdf", "b_02.pdf", "c.pdf", "d.pdf"}));
            // After No the batch holds the new names. With the old ones a further run would look
            // for a.pdf and b.pdf, which are no longer there.
            EXPECT_EQ(oldNames(*form), QStringList({"a_01.pdf", "b_02.pdf", "c.pdf", "d.pdf"}));
            EXPECT_TRUE(form->UndoLastRunBtn->isEnabled()) << "the run can still be undone";
        } else {
            EXPECT_EQ(lsNames(dir), QStringList({"a.pdf", "b.pdf", "c.pdf", "d.pdf"}));
            EXPECT_EQ(oldNames(*form), QStringList({"a.pdf", "b.pdf", "c.pdf", "d.pdf"}));
        }
        const QList<QJsonObject> m = messages();
        ASSERT_FALSE(m.isEmpty());
        EXPECT_EQ(m.last().value("text").toString(), "Reverse back all the renames already done?");
    }
}

// The last run is undone from a later window: files that still carry their
// new names get their old ones; one that was moved away meanwhile is
// reported, the others are still taken back, and the record is emptied.
TEST_F(RenamerWindow, UndoOfTheLastRunAfterTheWindowClosed)
{
    const QStringList names = {write(titled("a.pdf", "Alpha")), write(titled("b.pdf", "Beta")),
                               write(titled("c.pdf", "Gamma"))};
    const QString inodeA = inodeOf(names[0]);
    {
        // The block destroys the first window before the undo, so the later window has to work
        // from the record on disk. No answer is queued for this click, and the run is expected to
        // go through all the same.
        auto form = open(names, "sub/[Title]");
        step(*form, {{"click", "Button1"}});
        EXPECT_FALSE(form->isVisible());
    }
    EXPECT_EQ(tree(), QStringList({"sub/", "sub/Alpha.pdf", "sub/Beta.pdf", "sub/Gamma.pdf"}));
    struct stat st{};
    ASSERT_EQ(::stat(TRenameJournal::DefaultPath().toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the record is its owner's";
    // Breaks one of the three renames: Beta.pdf is no longer where the run left it, so its way
    // back must fail while Alpha.pdf and Gamma.pdf return.
    ASSERT_TRUE(QFile::rename(dir + "/sub/Beta.pdf", dir + "/Moved.pdf"));

    auto later = open({dir + "/sub/Alpha.pdf"}, "[F]");
    ASSERT_TRUE(later->UndoLastRunBtn->isEnabled());
    QFile::remove(report);
    step(*later, {{"answer", "ok"}});
    step(*later, {{"click", "UndoLastRunBtn"}});
    // sub was made by the run; once the two files are back and Beta.pdf has been moved out it is
    // empty, and removing it is part of the undo.
    EXPECT_EQ(tree(), QStringList({"Moved.pdf", "a.pdf", "c.pdf"})) << "the emptied folder went too";
    EXPECT_EQ(inodeOf(dir + "/a.pdf"), inodeA);
    EXPECT_EQ(oldNames(*later), QStringList({"a.pdf"}));
    const QStringList errors = messageTitles("error");
    ASSERT_EQ(errors.size(), 1);
    const QString text = messages().last().value("text").toString();
    EXPECT_TRUE(text.contains(dir + "/sub/Beta.pdf -> " + dir + "/b.pdf: the file no longer carries its new name"))
        << text.toStdString();
    // The entry that could not be taken back does not keep the record alive: the button is off and
    // the file is gone.
    EXPECT_FALSE(later->UndoLastRunBtn->isEnabled());
    EXPECT_FALSE(QFileInfo::exists(TRenameJournal::DefaultPath()));
}

// Each option page inserts its tag at once, renews it with every change and
// keeps it with Add; Cancel puts the expression back.
TEST_F(RenamerWindow, OptionPagesInsertTheirTags)
{
    const QString a = write(titled("a.pdf", "Alpha"));
    auto form = open({a}, "[Title]");
    // Gives the page a selection to work on. Tags that take an argument wrap it, as in
    // "[Substr:2|3]([Title])"; counters and dates replace it.
    auto selectAll = [&] {
        QTextCursor c = form->RenameFormula->textCursor();
        c.select(QTextCursor::Document);
        form->RenameFormula->setTextCursor(c);
    };
    // Some settings are list indexes: for the counter 1 and 2 write R and H, and for the case 3
    // writes C. A part left empty keeps its bar, as in "[ReplaceS:x|]" or "[CD:yyyyMMdd|]", so the
    // parts after the tag's name hold their places.
    const struct {
        const char* item;
        QJsonObject settings;
        int tab; // of the replace page; -1: none
        QString expected;
    } cases[] = {
        {"OptionItem0", {{"RenameCounterStart", 5}, {"RenameCounterStep", 2}, {"RenameCounterPad", 3},
                         {"RenameCounterRepresentation", 2}}, -1, "[Counter:5|2|3|H]"},
        {"OptionItem0", {{"RenameCounterRepresentation", 1}}, -1, "[Counter:1|1|1|R]"},
        {"OptionItem1", {{"RenameDateFormat", "yyyy-MM-dd"}, {"RenameTimeFormat", "HH-mm"}}, -1,
         "[Date:yyyy-MM-dd|HH-mm]"},
        {"FieldItemCD", {{"RenameDateFormat", "yyyyMMdd"}, {"RenameTimeFormat", ""}}, -1, "[CD:yyyyMMdd|]"},
        {"FieldItemMD", {{"RenameDateFormat", "yyyy-MM"}}, -1, "[MD:yyyy-MM|]"},
        {"OptionItem2", {{"RenameSetCase", 3}}, -1, "[SetCase:C]([Title])"},
        {"OptionItem3", {{"RenameSearchFor", "a"}, {"RenameReplaceBy", "b"}, {"RenameCaseSensitive", true},
                         {"RenameWholeWordsOnly", true}}, 0, "[ReplaceS:a|b|cs|wo]([Title])"},
        {"OptionItem3", {{"RenameSearchFor", "x"}}, 0, "[ReplaceS:x|]([Title])"},
        {"OptionItem3", {{"RenameReplaceFirstn", 1}, {"RenameReplaceLastn", 2}, {"RenameReplaceFrom", 3},
                         {"RenameReplaceTo", 4}, {"RenameReplaceBy", "-"}}, 1, "[ReplaceP:1|2|3|4|-]([Title])"},
        {"OptionItem4", {{"RenameSubStrStart", 2}, {"RenameSubStrLen", 3}}, -1, "[Substr:2|3]([Title])"},
        {"OptionItem5", {{"RenameSplitSeparator", "_"}, {"RenameSplitUseIndex", 1}}, -1, "[Split:_|1]([Title])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        form->SetExpression("[Title]");
        selectAll();
        step(*form, {{"click", c.item}});
        EXPECT_FALSE(form->RenameFormula->isEnabled()) << "the expression waits for Add or Cancel";
        // The two tabs of the replace page write different tags, ReplaceS for text and ReplaceP
        // for positions, so the tab is chosen before its fields are set.
        if (c.tab >= 0)
            step(*form, {{"tab", c.tab}});
        step(*form, {{"set", c.settings}});
        EXPECT_EQ(form->Expression(), c.expected);
        EXPECT_EQ(form->RenameFormula->textCursor().selectedText(), c.expected) << "the inserted text stays selected";
        step(*form, {{"click", "RenameAddItemWithOptionsBtn"}});
        EXPECT_EQ(form->Expression(), c.expected);
        EXPECT_TRUE(form->RenameFormula->isEnabled());
        EXPECT_FALSE(form->RenameOptionsPanel->isVisible());
        // Back to the defaults for the next case.
        for (QSpinBox* spin : {form->RenameCounterStart, form->RenameCounterStep, form->RenameCounterPad})
            spin->setValue(1);
        for (QSpinBox* spin : {form->RenameReplaceFirstn, form->RenameReplaceLastn, form->RenameReplaceFrom,
                               form->RenameReplaceTo})
            spin->setValue(0);
        form->RenameCounterRepresentation->setCurrentIndex(0);
        form->RenameCaseSensitive->setChecked(false);
        form->RenameWholeWordsOnly->setChecked(false);
        // This field serves both replace tabs, and the case that expects "[ReplaceS:x|]" follows
        // one that set it to "b".
        form->RenameReplaceBy->clear();
        form->RenameSearchFor->clear();
        form->RenameSubStrStart->setValue(1);
        form->RenameSubStrLen->setValue(10);
    }
    // Cancel (and Esc) put the expression back with its selection.
    form->SetExpression("x [Title] y");
    QTextCursor c = form->RenameFormula->textCursor();
    // Positions 2 to 9 of "x [Title] y" are exactly "[Title]": the bracket opens at 2 and the end
    // is exclusive.
    c.setPosition(2);
    c.setPosition(9, QTextCursor::KeepAnchor);
    form->RenameFormula->setTextCursor(c);
    step(*form, {{"click", "OptionItem4"}});
    EXPECT_EQ(form->Expression(), "x [Substr:1|10]([Title]) y");
    step(*form, {{"key", "Escape"}});
    EXPECT_EQ(form->Expression(), "x [Title] y");
    // The selection has to come back along with the text, since the next item replaces it: with a
    // bare cursor the author would be added and [Title] would stay.
    EXPECT_EQ(form->RenameFormula->textCursor().selectedText(), "[Title]");
    // A field item replaces the selection.
    step(*form, {{"click", "FieldItemAuthor"}});
    EXPECT_EQ(form->Expression(), "x [Author] y");
}

// Each element is coloured by its kind over its source; a double click
// selects the element under the mouse.
TEST_F(RenamerWindow, ElementsAreColouredAndSelectedByDoubleClick)
{
    const QString a = write(titled("a.pdf", "Alpha"));
    auto form = open({a}, "x[Title][Counter:1|1|2|A][SetCase:U]([F])[ReplaceS:a|b]([F])[Date:yyyy|][Substr:1|2]([F])"
                          "[Split:_|0]([F])");
    // ElementColour is asked for each kind directly because the expression above has no script, no
    // named value and no replacement by position.
    const struct {
        int kind;
        QColor colour;
    } kinds[] = {{ekLiteral, QColor(0, 0, 0)},       {ekField, QColor(0, 128, 0)},    {ekCounter, QColor(128, 0, 128)},
                 {ekSetCase, QColor(0, 0, 255)},      {ekReplaceText, QColor(0, 0, 255)}, {ekDate, QColor(128, 0, 128)},
                 {ekSubstring, QColor(0, 0, 255)},    {ekSplit, QColor(0, 0, 255)},    {ekScript, QColor(0, 165, 255)},
                 {ekNamedValue, QColor(192, 192, 192)}, {ekReplacePositions, QColor(0, 0, 255)}};
    for (const auto& k : kinds)
        EXPECT_EQ(ElementColour(k.kind), k.colour) << k.kind;
    // The colours are extra selections, laid over the text without changing the document. Mark i
    // belongs to element i and covers its source from SourcePos for SourceLen characters; for
    // [Title] that is 1 to 8.
    const QList<QTextEdit::ExtraSelection> marks = form->RenameFormula->extraSelections();
    ASSERT_EQ(marks.size(), int(form->Elements().size()));
    for (int i = 0; i < marks.size(); ++i) {
        const TRenameExpElement& e = *form->Elements()[size_t(i)];
        EXPECT_EQ(marks[i].cursor.selectionStart(), e.SourcePos);
        EXPECT_EQ(marks[i].cursor.selectionEnd(), e.SourcePos + e.SourceLen);
        EXPECT_EQ(marks[i].format.foreground().color(), ElementColour(e.Kind));
    }
    // A double click on a character of "[Counter...]" and one on "x".
    QPlainTextEdit* edit = form->RenameFormula;
    // In the source "x" is character 0, [Title] runs from 1 to 7 and the counter tag from 8 to 24,
    // so the indexes 12, 0 and 3 fall into the counter, the literal and the field.
    for (const auto& [charIndex, expected] : std::vector<std::pair<int, QString>>{{12, "[Counter:1|1|2|A]"}, {0, "x"},
                                                                                  {3, "[Title]"}}) {
        QTextCursor at(edit->document());
        at.setPosition(charIndex);
        const QRect r = edit->cursorRect(at);
        // cursorRect gives the narrow caret in front of the character, in the viewport's
        // coordinates. Two pixels to the right lie on the character itself, and the event goes to
        // the viewport to match.
        const QPoint p(r.x() + 2, r.center().y());
        QTest::mouseDClick(edit->viewport(), Qt::LeftButton, Qt::NoModifier, p);
        EXPECT_EQ(edit->textCursor().selectedText(), expected) << charIndex;
    }
}

// The list's order: the first column's header sorts by file name, up and
// down in turn; a drop moves the selected rows; counters follow the order.
TEST_F(RenamerWindow, SortingAndDraggingReorderTheBatch)
{
    QStringList names;
    // The capital C shows that the sort ignores case: by character code C.pdf would come before
    // a.pdf.
    for (const char* leaf : {"b.pdf", "C.pdf", "a.pdf", "d.pdf"})
        names << write(titled(leaf, "T"));
    auto form = open(names, "[Counter:1|1|1|A]-[F]");
    QHeaderView* header = form->RenameFilesListView->header();
    emit header->sectionClicked(0);
    settle(*form);
    EXPECT_EQ(oldNames(*form), QStringList({"a.pdf", "b.pdf", "C.pdf", "d.pdf"}));
    EXPECT_EQ(shown(*form), QStringList({"1-a.pdf", "2-b.pdf", "3-C.pdf", "4-d.pdf"}));
    emit header->sectionClicked(0);
    settle(*form);
    EXPECT_EQ(oldNames(*form), QStringList({"d.pdf", "C.pdf", "b.pdf", "a.pdf"}));

    // Rows 0 and 1 dropped on row 3: both land after it.
    auto drop = [&](const QList<int>& rows, int onRow) {
        // The selection decides which rows move: the payload set below is "0" for each drop, yet
        // both selected rows land. A list of one row is filled up with the same row.
        step(*form, {{"select", QJsonObject{{"list", "RenameFilesListView"}, {"rows", QJsonArray::fromVariantList(
                                                                                      {rows[0], rows.value(1, rows[0])})}}}});
        QTreeView* view = form->RenameFilesListView;
        QMimeData data;
        data.setData("application/x-tessivo-renamer-rows", "0");
        const QPoint at = view->visualRect(view->model()->index(onRow, 0)).center();
        QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &enter);
        QDropEvent event(QPointF(at), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &event);
        settle(*form);
    };
    drop({0, 1}, 3);
    // From d, C, b, a the rows 0 and 1 dropped on a, which is below them, land behind it in their
    // old order: b, a, d, C.
    EXPECT_EQ(oldNames(*form), QStringList({"b.pdf", "a.pdf", "d.pdf", "C.pdf"}));
    EXPECT_TRUE(form->OrderChanged);
    // From below: before the row.
    drop({3, 3}, 0);
    EXPECT_EQ(oldNames(*form), QStringList({"C.pdf", "b.pdf", "a.pdf", "d.pdf"}));
    // Dropping on a selected row does nothing.
    drop({1, 2}, 2);
    EXPECT_EQ(oldNames(*form), QStringList({"C.pdf", "b.pdf", "a.pdf", "d.pdf"}));
    EXPECT_EQ(shown(*form), QStringList({"1-C.pdf", "2-b.pdf", "3-a.pdf", "4-d.pdf"}));
    step(*form, {{"click", "Button1"}});
    EXPECT_EQ(lsNames(dir), QStringList({"1-C.pdf", "2-b.pdf", "3-a.pdf", "4-d.pdf"})) << "counters in list order";
}

// The composer: OK returns the expression and renames nothing; mode 2 shows
// the result as computed and reorders only with permission.
TEST_F(RenamerWindow, ComposerModesReturnTheExpression)
{
    QStringList names;
    for (const char* leaf : {"b.pdf", "a.pdf"})
        names << write(titled(leaf, QString(leaf).left(1).toUpper() + "eta"));
    for (int mode : {rmComposer, rmComposerWithResult}) {
        for (bool reorder : {false, true}) {
            SCOPED_TRACE(QStringLiteral("mode %1 reorder %2").arg(mode).arg(reorder).toStdString());
            // Built by hand because ReorderAllowed and NamedValues are set before the files and
            // the expression, which open() leaves no room for.
            auto form = std::make_unique<TRenamerForm>(nullptr, mode);
            form->ReorderAllowed = reorder;
            form->NamedValues = {"BatesStart=0007"};
            form->SetFiles(batch(names));
            form->SetExpression("[Title]");
            form->show();
            settle(*form);
            EXPECT_EQ(form->windowTitle(), "Expression composer");
            EXPECT_EQ(form->Button1->text(), "OK");
            EXPECT_EQ(shown(*form), mode == rmComposerWithResult ? QStringList({"Beta", "Aeta"})
                                                                  : QStringList({"Beta.pdf", "Aeta.pdf"}));
            emit form->RenameFilesListView->header()->sectionClicked(0);
            settle(*form);
            // The plain composer sorts in any case, the one with the result only where
            // ReorderAllowed is set. Otherwise the click on the header changes neither the order
            // nor OrderChanged.
            const bool sorted = mode == rmComposer || reorder;
            EXPECT_EQ(oldNames(*form), sorted ? QStringList({"a.pdf", "b.pdf"}) : QStringList({"b.pdf", "a.pdf"}));
            EXPECT_EQ(form->OrderChanged, sorted);
            // The entry "BatesStart=0007" gives a menu item: its name goes into the tag, its value
            // into the preview, so the sorted first row begins with Aeta and contains 0007.
            step(*form, {{"click", "NamedValueItem0"}});
            EXPECT_EQ(form->Expression(), "[Title][BatesStart]");
            settle(*form);
            EXPECT_EQ(shown(*form).value(0).left(4), sorted ? "Aeta" : "Beta");
            EXPECT_TRUE(shown(*form).value(0).contains("0007"));
            step(*form, {{"click", "Button1"}});
            EXPECT_EQ(form->result(), QDialog::Accepted);
            EXPECT_EQ(lsNames(dir), QStringList({"a.pdf", "b.pdf"})) << "the composer renames nothing";
        }
    }
}

// Sorting and dragging while the worker computes 2,000 rows: every row
// ends with the name of the file it shows, in the order shown.
TEST_F(RenamerWindow, ReorderingWhileThePreviewComputes)
{
    TBatchFileArray files;
    QStringList names;
    for (int i = 0; i < 2000; ++i)
        names << dir + QStringLiteral("/f%1.pdf").arg(i, 4, 10, QLatin1Char('0'));
    auto form = std::make_unique<TRenamerForm>();
    form->SetFiles(batch(names));
    form->show();
    form->SetExpression("[F]-[Counter:1|1|4|A]");
    form->RequestAllRows();
    // No settle between these calls: the order changes while results for an earlier order may
    // still be on their way. A result filed under its old row number would put one file's name
    // beside another file.
    emit form->RenameFilesListView->header()->sectionClicked(0);
    form->DropRows({0, 5, 7}, 1500, true);
    emit form->RenameFilesListView->header()->sectionClicked(0);
    form->DropRows({1999}, -1, true);
    form->RequestAllRows();
    settle(*form);
    const QJsonArray rows = form->PreviewRows();
    ASSERT_EQ(rows.size(), 2000);
    // The final order is not written out; each row is judged by itself. Its new name must be built
    // from its own old name and its present place, so row 0 ends in -0001 and row 1999 in -2000.
    // ASSERT stops at the first wrong row.
    for (int r = 0; r < rows.size(); ++r) {
        const QString old = QFileInfo(rows[r].toObject().value("old").toString()).completeBaseName();
        ASSERT_EQ(rows[r].toObject().value("shown").toString(),
                  old + QStringLiteral("-%1.pdf").arg(r + 1, 4, 10, QLatin1Char('0')))
            << r;
    }
}

// A job with an empty expression starts with "[Title]"; the quick settings
// keep the expression as a settings text.
TEST_F(RenamerWindow, AJobWithoutExpressionStartsWithTheTitle)
{
    const QString a = write(titled("a.pdf", "Alpha"));
    auto form = open({a}, QString());
    EXPECT_EQ(form->Expression(), "[Title]");
    EXPECT_EQ(shown(*form), QStringList({"Alpha.pdf"}));
    // The angle bracket and the ampersand are markup in the settings text and are escaped, so that
    // an expression holding them can be read back unchanged.
    EXPECT_EQ(StoreRenameExpression("a<b&c"), "<rf>a&lt;b&amp;c</rf>");
}

} // namespace

namespace {

// The operation options' bookmark-title button opens the window as the
// composer over the drop-down's files; OK hands the expression back,
// Cancel keeps the old one.
TEST_F(RenamerWindow, TheBookmarkNameButtonOpensTheComposer)
{
    // The composer is installed for the whole process, so the end of the test sets the bookmark
    // name's editor back to null for the tests after it.
    InstallExpressionComposer();
    const QString a = write(titled("a.pdf", "Alpha"));
    TOperationsOptionsForm options(nullptr);
    options.Files = batch({a});
    options.AlwaysAddBookmarksCheckBox->setChecked(true);
    options.BookmarkName->setText("[F]");
    ASSERT_TRUE(options.BookmarkNameEditBtn->isEnabled());
    // Cancel has to come first: both rounds expect to start from [F], and OK leaves "[Title] -
    // [F]" in the field.
    for (const char* button : {"Button2", "Button1"}) {
        QJsonArray rows;
        // Arranged before the click, because the click returns only when the modal window has
        // closed. The rows are copied out while the window exists; if the cast fails, the lambda
        // just returns and the size check below fails.
        whenModalShows([&](QWidget* w) {
            auto* form = dynamic_cast<TRenamerForm*>(w);
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(form->Mode(), int(rmComposerWithResult));
            EXPECT_EQ(form->Expression(), "[F]");
            step(*form, {{"set", QJsonObject{{"RenameFormula", "[Title] - [F]"}}}});
            settle(*form);
            rows = form->PreviewRows();
            step(*form, {{"click", button}});
        });
        options.BookmarkNameEditBtn->click();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].toObject().value("shown").toString(), "Alpha - a") << "the result as computed";
        EXPECT_EQ(options.BookmarkName->text(), QString(button) == "Button1" ? "[Title] - [F]" : "[F]");
    }
    TOperationsOptionsForm::SetBookmarkNameEditor(nullptr);
}

// The function scripts in the tag menu: a script with a parameter
// description opens the parameter page, whose values go into its tag; any
// other inserts its tag at once; the preview calls them on its worker.
TEST_F(RenamerWindow, ScriptItemsInsertTheirTags)
{
    // The list is saved before the window opens, so that its menu can be built from the file.
    // Shout has a ShoutParams function returning a parameter description; Bare has none, which
    // makes the difference in the clicks below.
    TActiveScriptsList list(ScriptsAllFolders);
    list.AddScript("Shout", "JScript",
                   "function Shout() { var p = CurrentField.Value; return 'S'; }\n"
                   "function ShoutParams() { return '{\"params\":[{\"name\":\"Mode\",\"type\":\"edit\",\"def\":\"a\"}]}'; }");
    list.AddScript("Bare", "JScript", "function Bare() { return 'B'; }");
    ASSERT_TRUE(list.SaveToFile(GetUserDataFolder() + FunctScriptsFile));
    const QString a = write(titled("a.pdf", "Alpha"));
    auto form = open({a}, "");
    // open() with an empty expression starts with [Title], so the text is cleared here for the
    // tags to stand alone.
    form->SetExpression("");
    auto* scripts = form->findChild<QMenu*>("ScriptsSubmenu");
    ASSERT_NE(scripts, nullptr);
    QStringList captions;
    for (QAction* item : scripts->actions())
        captions << (item->isSeparator() ? QString("-") : item->text());
    EXPECT_EQ(captions, QStringList({"Manage scripts...", "-", "Shout", "Bare"}));
    EXPECT_EQ(form->RenameItemsPopupMenu->actions().first(), scripts->menuAction()) << "the submenu comes first";

    step(*form, {{"click", "ScriptItem1"}});
    EXPECT_EQ(form->Expression(), "[Bare]");
    step(*form, {{"click", "ScriptItem0"}});
    EXPECT_TRUE(form->ScritpOptGroupBox->isVisible());
    // The tag goes in without values as long as none was changed, although Mode has the default
    // "a"; the change to "b" adds the JSON part.
    EXPECT_EQ(form->Expression(), "[Bare][Shout]");
    step(*form, {{"set", QJsonObject{{"Mode", "b"}}}});
    EXPECT_EQ(form->Expression(), "[Bare][Shout:{\"Mode\":\"b\"}]");
    step(*form, {{"click", "RenameAddItemWithOptionsBtn"}});
    settle(*form);
    EXPECT_EQ(shown(*form), QStringList({"BS.pdf"}));
    // The file lies in the shared user data folder; left there, it would put the two scripts into
    // the menus of later windows.
    QFile::remove(GetUserDataFolder() + FunctScriptsFile);
}

} // namespace

namespace {

// A move to another file system: the expression's own folder is made there,
// the file arrives whole and the source is gone.
TEST_F(RenamerWindow, AMoveToAnotherFileSystemKeepsTheBytes)
{
    // A plain rename works only within one file system, so a move between two has to copy. The
    // test is skipped where /dev/shm is missing, not writable or on the same device as the test
    // folder.
    struct stat here{}, shm{};
    if (::stat(dir.toUtf8().constData(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev
        || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";
    const QString target = QStringLiteral("/dev/shm/tessivo-renamer-%1").arg(::getpid());
    QDir(target).removeRecursively();
    const QByteArray bytes = titledPdf("Alpha");
    const QString a = write({"a.pdf", bytes});
    auto form = open({a}, target + "/[Title]");
    EXPECT_EQ(shown(*form), QStringList({target + "/Alpha.pdf"}));
    step(*form, {{"click", "Button1"}});
    EXPECT_EQ(lsNames(target), QStringList({"Alpha.pdf"}));
    // Inodes mean nothing across file systems, so the bytes stand in for the usual check.
    EXPECT_EQ(readFileBytes(target + "/Alpha.pdf"), bytes);
    EXPECT_EQ(lsNames(dir), QStringList());
    QDir(target).removeRecursively();
}

} // namespace

namespace {

// The quick settings keep the expression of a run as "Last used" for the
// next window from the file manager; a command-line job neither takes nor
// leaves one.
TEST_F(RenamerWindow, TheLastUsedExpressionComesBack)
{
    const QString a = write(titled("a.pdf", "Alpha"));
    {
        // Built without ApplyConfig, so this window does not count as a job and its run leaves the
        // expression behind. The ampersand and the angle brackets typed below also go through the
        // escaping of the settings text.
        auto form = std::make_unique<TRenamerForm>();
        form->SetFiles(batch({a}));
        form->show();
        settle(*form);
        step(*form, {{"set", QJsonObject{{"RenameFormula", "[Title] & <[F]>"}}}});
        settle(*form);
        step(*form, {{"key", "Enter"}});
        EXPECT_FALSE(form->isVisible());
    }
    EXPECT_EQ(lsNames(dir), QStringList({"Alpha & a.pdf"})) << "no '<' or '>' in a name, no blank ending it";
    const QString renamed = dir + "/Alpha & a.pdf";
    {
        // A job in between, with another expression, must not replace the remembered one; its
        // rename makes the file "Alpha & a-job.pdf" that the last window opens.
        auto job = open({renamed}, "[F]-job");
        step(*job, {{"click", "Button1"}});
    }
    auto next = std::make_unique<TRenamerForm>();
    next->SetFiles(batch({dir + "/Alpha & a-job.pdf"}));
    next->show();
    settle(*next);
    EXPECT_EQ(next->Expression(), "[Title] & <[F]>");
}

} // namespace
