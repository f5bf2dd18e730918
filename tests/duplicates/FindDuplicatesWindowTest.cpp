// The duplicate finder's window in this process, driven as a person uses
// it: folders become their PDF files, the criteria bar and its history, the
// columns of a search, the content comparison, and what copy, move and
// delete do and refuse (the trash judged in the freedesktop folders, the
// bytes by cmp), links and loops, script criteria, Stop, and the settings
// as the probe reads them back.

#include "DuplicatesTestSupport.h"
#include "DuplicatePdfs.h"

#include "../mixtools/MixToolsTestSupport.h"
#include "../ui/UiTestSupport.h"

#include "core/config/ProgramPaths.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/lists/FunctionScripts.h"
#include "tools/findduplicates/FindDuplicatesForm.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QItemSelectionModel>
#include <QAbstractItemModel>
#include <QRegularExpression>
#include <utime.h>

#include <gtest/gtest.h>
#include <unistd.h>

using namespace tessivo;
using namespace tessivo::findduplicates;
using namespace tessivo::test;

namespace {

using duplicates_test::pdfWithTitle;

class FindDuplicatesWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        dir = testTempDir() + QStringLiteral("/fd%1").arg(++counter);
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir));
        report = dir + "/../fd-report" + QString::number(counter) + ".jsonl";
        qputenv("TESSIVO_UI_REPORT", report.toUtf8());
        trash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash";
    }
    void TearDown() override { qunsetenv("TESSIVO_UI_REPORT"); }

    QString write(const QString& leaf, const QByteArray& bytes)
    {
        const QString path = dir + '/' + leaf;
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(writeFileBytes(path, bytes));
        return path;
    }

    // The window of a job, shown, its files collected and searched.
    static std::unique_ptr<TFindDuplicatesForm> open(const QStringList& names,
                                                     const QList<QJsonObject>& before = {})
    {
        auto form = std::make_unique<TFindDuplicatesForm>();
        TBatchFileArray files;
        for (const QString& n : names)
            files.push_back({n, nullptr});
        EXPECT_TRUE(form->SetFiles(files));
        for (const QJsonObject& step : before)
            driveStep(*form, step);
        form->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form->property("busy").toBool(); }, 120000));
        return form;
    }

    static QStringList sorted(QStringList l)
    {
        l.sort();
        return l;
    }
    static std::vector<QStringList> groupsOf(const TFindDuplicatesForm& form)
    {
        std::vector<QStringList> out;
        for (const TFileGroup& g : form.Groups()) {
            QStringList names;
            for (TFileItem* item : g)
                names << item->Entry.FileName;
            out.push_back(names);
        }
        return out;
    }
    QList<QJsonObject> messages() const { return eventsOf(reportLines(report), "message"); }
    bool inTrash(const QString& path) const
    {
        const QString leaf = QFileInfo(path).fileName();
        return QFileInfo::exists(trash + "/files/" + leaf) && QFileInfo::exists(trash + "/info/" + leaf + ".trashinfo");
    }

    static inline int counter = 0;
    QString dir, report, trash;
};

// The window's answers to the edge cases of a person's job.
TEST_F(FindDuplicatesWindow, EdgeCasesOfTheJob)
{
    // A folder becomes its PDF files: files before subfolders, "." folders
    // skipped, other extensions left, the extension in any case.
    {
        SCOPED_TRACE("a folder");
        const QString b = write("tree/b.pdf", pdfWithTitle("Bee"));
        const QString a = write("tree/a.PDF", pdfWithTitle("Aye"));
        const QString c = write("tree/sub/c.pdf", pdfWithTitle("Cee"));
        write("tree/.hidden/d.pdf", pdfWithTitle("Dee"));
        write("tree/e.txt", "not a pdf");
        auto form = open({dir + "/tree"});
        EXPECT_EQ(form->FileNames(), QStringList({a, b, c}));
        EXPECT_EQ(form->UnreadCount(), 0);
    }
    // Two copies: one group under "5,15,13"; a yes to Delete sends the
    // checked one to the trash and the group is gone.
    {
        SCOPED_TRACE("delete to the trash");
        const QString one = write("copies/one.pdf", pdfWithTitle("Same"));
        const QString two = write("copies/two.pdf", pdfWithTitle("Same"));
        auto form = open({one, two});
        EXPECT_EQ(form->CurrentCriteriaText(), "5,15,13");
        ASSERT_EQ(groupsOf(*form), std::vector<QStringList>({{one, two}}));
        // Columns: the name, the criteria, then the other fields; never
        // the disk label or serial.
        const QStringList columns = form->ColumnCaptions();
        ASSERT_GE(columns.size(), 5);
        EXPECT_EQ(columns.mid(0, 5), QStringList({"Filename", "Size", "Pages", "Creation Date", "File Path"}));
        EXPECT_FALSE(columns.contains("Disk label"));
        EXPECT_FALSE(columns.contains("Disk serial"));
        EXPECT_TRUE(columns.contains("Title"));
        driveStep(*form, {{"check", QJsonArray{two}}});
        EXPECT_EQ(form->CheckedFiles(), QStringList({two}));
        driveStep(*form, {{"answer", "yes"}});
        driveStep(*form, {{"action", "DeleteFilesAct"}});
        EXPECT_TRUE(form->Groups().empty());
        EXPECT_FALSE(QFileInfo::exists(two));
        EXPECT_TRUE(inTrash(two));
        EXPECT_EQ(runProcess("cmp", {one, trash + "/files/two.pdf"}).exitCode, 0);
        EXPECT_TRUE(readFileBytes(trash + "/info/two.pdf.trashinfo").contains("Path="));
    }
    // Shift deletes permanently: nothing lands in the trash.
    {
        SCOPED_TRACE("shift delete");
        const QString one = write("perm/keep.pdf", pdfWithTitle("Perm"));
        const QString two = write("perm/gone.pdf", pdfWithTitle("Perm"));
        auto form = open({one, two});
        driveStep(*form, {{"check", QJsonArray{two}}});
        driveStep(*form, {{"answer", "yes"}});
        driveStep(*form, {{"action", "DeleteFilesAct"}, {"shift", true}});
        EXPECT_FALSE(QFileInfo::exists(two));
        EXPECT_FALSE(inTrash(two));
        EXPECT_TRUE(QFileInfo::exists(one));
        const QList<QJsonObject> asked = messages();
        ASSERT_FALSE(asked.isEmpty());
        EXPECT_TRUE(asked.last().value("text").toString().contains("permanently")) << asked.last().value("text").toString().toStdString();
    }
    // The eleventh distinct criteria text takes the tenth entry's place.
    {
        SCOPED_TRACE("history");
        const QString one = write("hist/one.pdf", pdfWithTitle("H"));
        auto form = open({one});
        EXPECT_TRUE(form->NotFound());
        const QStringList texts = {"1", "2", "5", "6", "7", "8", "9", "10", "11", "12", "14"};
        for (const QString& t : texts)
            form->AddCriteriaToMRU(t, false);
        const QStringList history = form->History();
        ASSERT_EQ(history.size(), 10);
        EXPECT_EQ(history.first(), "5,15,13");
        EXPECT_EQ(history[9], "14");
        EXPECT_FALSE(history.contains("12"));
        // Disk label and serial are criteria, but never columns.
        driveStep(*form, {{"criteria", "3,4,5"}});
        EXPECT_EQ(form->CurrentCriteriaText(), "3,4,5");
        driveStep(*form, {{"search", true}});
        EXPECT_FALSE(form->ColumnCaptions().contains("Disk label"));
        EXPECT_FALSE(form->ColumnCaptions().contains("Disk serial"));
        EXPECT_EQ(form->ColumnCaptions().value(1), "Size");
    }
}

// Equal size, pages and creation date, other bytes: one group by the
// criteria, none after the content comparison; a delete before it is
// refused and removes nothing.
TEST_F(FindDuplicatesWindow, OtherBytesAreSplitByTheComparisonAndNeverDeleted)
{
    const QString a = write("a.pdf", pdfWithTitle("Same A"));
    const QString b = write("b.pdf", pdfWithTitle("Same B"));
    ASSERT_NE(runProcess("cmp", {"-s", a, b}).exitCode, 0);
    {
        auto form = open({a, b});
        ASSERT_EQ(groupsOf(*form), std::vector<QStringList>({{a, b}}));
        driveStep(*form, {{"check", QJsonArray{b}}});
        driveStep(*form, {{"answer", "yes"}});
        driveStep(*form, {{"action", "DeleteFilesAct"}});
        EXPECT_TRUE(QFileInfo::exists(a));
        EXPECT_TRUE(QFileInfo::exists(b));
        EXPECT_FALSE(inTrash(b));
        EXPECT_TRUE(form->Groups().empty());
        const QList<QJsonObject> told = messages();
        ASSERT_FALSE(told.isEmpty());
        EXPECT_TRUE(told.last().value("text").toString().contains(b)) << told.last().value("text").toString().toStdString();
    }
    {
        auto form = open({a, b});
        ASSERT_EQ(form->Groups().size(), 1u);
        driveStep(*form, {{"action", "CRCCompareAct"}});
        EXPECT_TRUE(form->Groups().empty());
        EXPECT_TRUE(form->NotFound());
    }
}

// What move and delete refuse, each leaving every byte where it was.
TEST_F(FindDuplicatesWindow, RefusalsKeepTheFiles)
{
    const QByteArray bytes = pdfWithTitle("Twin");
    // Every file of the group checked: no copy would stay.
    {
        SCOPED_TRACE("all checked");
        const QString x = write("all/x.pdf", bytes);
        const QString y = write("all/y.pdf", bytes);
        auto form = open({x, y});
        driveStep(*form, {{"check", QJsonArray{x, y}}});
        driveStep(*form, {{"answer", "yes"}});
        driveStep(*form, {{"action", "DeleteFilesAct"}});
        EXPECT_TRUE(QFileInfo::exists(x));
        EXPECT_TRUE(QFileInfo::exists(y));
        const QString text = messages().last().value("text").toString();
        EXPECT_TRUE(text.contains(x) && text.contains(y)) << text.toStdString();
        EXPECT_EQ(form->Groups().size(), 1u);
    }
    // A file appended to after the comparison is left.
    {
        SCOPED_TRACE("changed after comparison");
        const QString x = write("grown/x.pdf", bytes);
        const QString y = write("grown/y.pdf", bytes);
        auto form = open({x, y});
        driveStep(*form, {{"action", "CRCCompareAct"}});
        ASSERT_EQ(form->Groups().size(), 1u);
        QFile f(y);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("% appended\n");
        f.close();
        driveStep(*form, {{"check", QJsonArray{y}}});
        driveStep(*form, {{"answer", "yes"}});
        driveStep(*form, {{"action", "DeleteFilesAct"}});
        EXPECT_TRUE(QFileInfo::exists(y));
        EXPECT_FALSE(inTrash(y));
        const QString text = messages().last().value("text").toString();
        EXPECT_TRUE(text.contains(y) && text.contains("changed")) << text.toStdString();
    }
    // Stop in the comparison that must come first: nothing was compared,
    // nothing goes.
    {
        SCOPED_TRACE("stopped comparison");
        const QString x = write("stopped/x.pdf", bytes);
        const QString y = write("stopped/y.pdf", bytes);
        auto form = open({x, y});
        driveStep(*form, {{"check", QJsonArray{y}}});
        driveStep(*form, {{"on", "progress"}, {"count", 1}, {"click", "Stop"}});
        driveStep(*form, {{"answer", "yes"}});
        driveStep(*form, {{"action", "DeleteFilesAct"}});
        EXPECT_TRUE(QFileInfo::exists(y));
        EXPECT_FALSE(inTrash(y));
        const QString text = messages().last().value("text").toString();
        EXPECT_TRUE(text.contains(y) && text.contains("not compared")) << text.toStdString();
        EXPECT_EQ(form->Groups().size(), 1u);
    }
    // Nobody answers: the default No removes nothing.
    {
        SCOPED_TRACE("default answer");
        const QString x = write("noanswer/x.pdf", bytes);
        const QString y = write("noanswer/y.pdf", bytes);
        auto form = open({x, y});
        driveStep(*form, {{"check", QJsonArray{y}}});
        driveStep(*form, {{"action", "DeleteFilesAct"}});
        EXPECT_TRUE(QFileInfo::exists(y));
        const QList<QJsonObject> asked = messages();
        ASSERT_FALSE(asked.isEmpty());
        EXPECT_EQ(asked.last().value("kind").toString(), "confirm");
        EXPECT_EQ(asked.last().value("answer").toString(), "no");
        EXPECT_TRUE(asked.last().value("text").toString().contains("1 files")) << asked.last().value("text").toString().toStdString();
        EXPECT_EQ(form->Groups().size(), 1u);
    }
    // A move onto a taken name: the next free "[1]" name, the old bytes kept.
    {
        SCOPED_TRACE("move onto a taken name");
        const QString x = write("move/x.pdf", bytes);
        const QString y = write("move/y.pdf", bytes);
        const QString taken = write("target/y.pdf", "older bytes");
        auto form = open({x, y});
        driveStep(*form, {{"check", QJsonArray{y}}});
        driveStep(*form, {{"folder", dir + "/target"}});
        driveStep(*form, {{"answer", "yes"}});
        driveStep(*form, {{"action", "MoveFilesAct"}});
        EXPECT_FALSE(QFileInfo::exists(y));
        EXPECT_EQ(readFileBytes(taken), QByteArray("older bytes"));
        EXPECT_EQ(runProcess("cmp", {x, dir + "/target/y[1].pdf"}).exitCode, 0);
        EXPECT_TRUE(messages().last().value("text").toString().contains("y[1].pdf"));
        EXPECT_TRUE(form->Groups().empty());
        // Copy leaves the lists and the sources, and never replaces either.
        const QString z = write("copy/z.pdf", bytes);
        auto again = open({x, z});
        driveStep(*again, {{"check", QJsonArray{x, z}}});
        driveStep(*again, {{"folder", dir + "/target"}});
        driveStep(*again, {{"action", "CopyFilesAct"}});
        EXPECT_TRUE(QFileInfo::exists(x));
        EXPECT_TRUE(QFileInfo::exists(z));
        EXPECT_EQ(runProcess("cmp", {x, dir + "/target/x.pdf"}).exitCode, 0);
        EXPECT_EQ(runProcess("cmp", {z, dir + "/target/z.pdf"}).exitCode, 0);
        EXPECT_EQ(again->Groups().size(), 1u);
    }
}

// Links and loops: a folder that links back up is searched once and the
// search ends; a link and its target, and a hard link, are one item; names
// with "?", "*", "<" and a newline are ordinary names.
TEST_F(FindDuplicatesWindow, LinksLoopsAndOddNames)
{
    const QByteArray bytes = pdfWithTitle("Odd");
    const QString plain = write("tree/plain.pdf", bytes);
    const QStringList odd = {write("tree/sub/what?.pdf", bytes), write("tree/sub/star*.pdf", bytes),
                             write("tree/sub/less<than.pdf", bytes), write("tree/sub/new\nline.pdf", bytes)};
    ASSERT_EQ(::symlink(QFile::encodeName(dir + "/tree").constData(), QFile::encodeName(dir + "/tree/sub/loop").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(plain).constData(), QFile::encodeName(dir + "/tree/sub/zlink.pdf").constData()), 0);
    ASSERT_EQ(::link(QFile::encodeName(plain).constData(), QFile::encodeName(dir + "/tree/sub/zhard.pdf").constData()), 0);
    auto form = open({dir + "/tree", plain, dir + "/tree"});
    QStringList expected = QStringList{plain} + odd;
    EXPECT_EQ(sorted(form->FileNames()), sorted(expected));
    ASSERT_EQ(form->Groups().size(), 1u);
    EXPECT_EQ(sorted(groupsOf(*form)[0]), sorted(expected));
    // The odd names are acted on as any other.
    driveStep(*form, {{"check", QJsonArray{odd[0], odd[1], odd[2], odd[3]}}});
    driveStep(*form, {{"answer", "yes"}});
    driveStep(*form, {{"action", "DeleteFilesAct"}, {"shift", true}});
    for (const QString& name : odd)
        EXPECT_FALSE(QFileInfo::exists(name)) << name.toStdString();
    EXPECT_TRUE(QFileInfo::exists(plain));
}

// A script criterion groups by its JScript function's value; a failing one
// gives every file the empty value.
TEST_F(FindDuplicatesWindow, ScriptCriteria)
{
    TActiveScriptsList list(ScriptsAllFolders);
    list.AddScript("Head", "JScript", "function Head() { return BatchFile.Metadata.Title.substr(0, parseInt(CurrentField.Value)); }");
    list.AddScript("Fails", "JScript", "function Fails() { throw new Error('never'); }");
    ASSERT_TRUE(list.SaveToFile(GetUserDataFolder() + FunctScriptsFile));
    const QString a1 = write("a1.pdf", pdfWithTitle("Alpha one"));
    const QString a2 = write("a2.pdf", pdfWithTitle("Alpha two"));
    const QString b1 = write("b1.pdf", pdfWithTitle("Beta one"));
    auto form = open({a1, a2, b1});
    driveStep(*form, {{"criteria", "'Head:5'"}});
    driveStep(*form, {{"search", true}});
    EXPECT_EQ(groupsOf(*form), std::vector<QStringList>({{a1, a2}}));
    EXPECT_EQ(form->ColumnCaptions().value(1), "Head:5");
    EXPECT_EQ(form->History().first(), "'Head:5'");
    driveStep(*form, {{"criteria", "'Fails'"}});
    driveStep(*form, {{"search", true}});
    EXPECT_EQ(groupsOf(*form), std::vector<QStringList>({{a1, a2, b1}}));
    ASSERT_EQ(form->Groups().size(), 1u);
    EXPECT_EQ(form->Groups()[0][0]->ScriptValues, QStringList({""}));
}

// A function that declares input parameters asks for them when it is
// chosen from the criteria menu; Cancel adds nothing, OK adds a section
// whose element carries the values changed.
TEST_F(FindDuplicatesWindow, ScriptParametersAreAskedWhenTheCriterionIsChosen)
{
    TActiveScriptsList list(ScriptsAllFolders);
    list.AddScript("Cut", "JScript",
                   "function Cut() { return BatchFile.Metadata.Title.substr(0, 5); }\n"
                   "function CutParams() { return '{\"params\":[{\"name\":\"Len\",\"type\":\"edit\",\"def\":\"5\"}]}'; }");
    ASSERT_TRUE(list.SaveToFile(GetUserDataFolder() + FunctScriptsFile));
    const QString a1 = write("p1.pdf", pdfWithTitle("Alpha one"));
    const QString a2 = write("p2.pdf", pdfWithTitle("Alpha two"));
    auto form = open({a1, a2});
    driveStep(*form, {{"criteria", "5"}});
    QMenu* scripts = form->findChild<QMenu*>("ScriptsMenu");
    ASSERT_NE(scripts, nullptr);
    QAction* cut = nullptr;
    for (QAction* a : scripts->actions())
        if (a->text() == "Cut")
            cut = a;
    ASSERT_NE(cut, nullptr);
    allowDialogs();
    bool asked = false;
    whenModalShows([&](QWidget* dialog) {
        asked = true;
        dialog->findChild<QPushButton*>("Button2")->click();
    });
    cut->trigger();
    EXPECT_TRUE(asked);
    EXPECT_EQ(form->CurrentCriteriaText(), "5");
    asked = false;
    whenModalShows([&](QWidget* dialog) {
        asked = true;
        // The values kept in the element are those changed from the defaults.
        QLineEdit* edit = dialog->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        edit->setText("7");
        dialog->findChild<QPushButton*>("Button1")->click();
    });
    cut->trigger();
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    EXPECT_TRUE(asked);
    const QString text = form->CurrentCriteriaText();
    EXPECT_TRUE(text.startsWith("5,'Cut:")) << text.toStdString();
    driveStep(*form, {{"search", true}});
    EXPECT_EQ(groupsOf(*form), std::vector<QStringList>({{a1, a2}}));
}

// Stop in "Collecting files information..." keeps the files read so far;
// the criteria and history are in the settings once the window goes, and
// the next window starts from them.
TEST_F(FindDuplicatesWindow, StopKeepsTheFilesReadAndSettingsReadBack)
{
    QStringList names;
    for (int i = 0; i < 5; ++i)
        names << write(QStringLiteral("s%1.pdf").arg(i), pdfWithTitle("Stop"));
    {
        auto form = open(names, {{{"on", "progress"}, {"count", 3}, {"click", "Stop"}}});
        EXPECT_EQ(form->FileNames(), names.mid(0, 2));
        ASSERT_EQ(form->Groups().size(), 1u);
        driveStep(*form, {{"criteria", "5,15"}});
        driveStep(*form, {{"search", true}});
        driveStep(*form, {{"criteria", "1"}});
        driveStep(*form, {{"search", true}});
    }
    const ProcessResult dump = runProbe({"settings-dump", "Software\\PDFTessivo\\PDFTools\\FindDuplicates"});
    ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
    const QString out = QString::fromUtf8(dump.out);
    EXPECT_TRUE(out.contains(QRegularExpression("LastUsedCriteria\\t[^\\n]*\\t1\\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression("CriteriaMRU1\\t[^\\n]*\\t5,15\\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression("CriteriaMRU2\\t[^\\n]*\\t5,15,13\\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains("FormState"));
    auto next = open({names[0], names[1]});
    EXPECT_EQ(next->CurrentCriteriaText(), "1");
    EXPECT_EQ(next->History(), QStringList({"1", "5,15", "5,15,13"}));
}

// "Export to CSV": disabled without groups; the file written through the
// save dialog; an existing file replaced only after a yes; a failed write
// says so.
TEST_F(FindDuplicatesWindow, ExportToCSV)
{
    {
        SCOPED_TRACE("no groups");
        auto form = open({write("lone/a.pdf", pdfWithTitle("One")), write("lone/b.pdf", pdfWithTitle("Other title"))});
        EXPECT_TRUE(form->Groups().empty());
        EXPECT_FALSE(form->ExportToCSVAct->isEnabled());
    }
    const QString one = write("csv/one.pdf", pdfWithTitle("Same"));
    const QString two = write("csv/two.pdf", pdfWithTitle("Same"));
    auto form = open({one, two});
    ASSERT_TRUE(form->ExportToCSVAct->isEnabled());
    const QString out = dir + "/groups.csv";
    driveStep(*form, {{"file", out}});
    driveStep(*form, {{"action", "ExportToCSVAct"}});
    const QByteArray bytes = readFileBytes(out);
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF\"Duplicates group\",\"Filename\",\"Size\",\"Pages\",\"Creation Date\","))
        << bytes.toStdString();
    const QList<QByteArray> lines = bytes.mid(3).split('\n');
    ASSERT_EQ(lines.size(), 4) << bytes.toStdString(); // three lines, each ending in CR LF
    const QString size = QString::number(pdfWithTitle("Same").size());
    EXPECT_TRUE(lines[1].startsWith(("\"Group 0\",\"one.pdf\",\"" + size + "\",\"1\",\"13-05-2021 14:30:00\"").toUtf8()))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith("\"Group 0\",\"two.pdf\"")) << lines[2].toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(lines[i].endsWith('\r'));
    const QList<QJsonObject> outputs = eventsOf(reportLines(report), "output");
    ASSERT_FALSE(outputs.isEmpty());
    EXPECT_EQ(outputs.last().value("path").toString(), out);

    // An existing file stays unless the question is answered yes.
    const QString existing = dir + "/existing.csv";
    ASSERT_TRUE(writeFileBytes(existing, "old"));
    driveStep(*form, {{"file", existing}});
    driveStep(*form, {{"action", "ExportToCSVAct"}});
    EXPECT_EQ(readFileBytes(existing), "old");
    bool asked = false;
    for (const QJsonObject& m : messages())
        asked = asked || m.value("text").toString().contains("already exists");
    EXPECT_TRUE(asked);
    driveStep(*form, {{"file", existing}});
    driveStep(*form, {{"answer", "yes"}});
    driveStep(*form, {{"action", "ExportToCSVAct"}});
    EXPECT_EQ(readFileBytes(existing), bytes);

    // A folder that does not exist: the error names the file, nothing is written.
    const QString nowhere = dir + "/missing/groups.csv";
    driveStep(*form, {{"file", nowhere}});
    driveStep(*form, {{"action", "ExportToCSVAct"}});
    EXPECT_FALSE(QFileInfo::exists(nowhere));
    EXPECT_TRUE(messages().last().value("text").toString().contains("Cannot write " + nowhere))
        << messages().last().value("text").toString().toStdString();
}

// The viewers: the focused file shows in the receiving viewer a second
// later; the right viewer receives only when open; a group node shows
// nothing; a file that cannot be opened says why; before a delete both
// viewers let go of their files; the panel's width is kept in the settings.
TEST_F(FindDuplicatesWindow, ViewersShowTheFocusedFile)
{
    const QString one = write("view/one.pdf", pdfWithTitle("Same"));
    const QString two = write("view/two.pdf", pdfWithTitle("Same"));
    auto form = open({one, two});
    ASSERT_EQ(groupsOf(*form), std::vector<QStringList>({{one, two}}));
    driveStep(*form, {{"split", QJsonObject{{"ViewerPanel", 720}}}});
    auto viewer = [&](int panel) { return form->DriverDetails().value("viewers").toArray()[panel].toObject(); };
    auto viewerEvents = [&] { return eventsOf(reportLines(report), "viewer").size(); };

    driveStep(*form, {{"focus", one}});
    EXPECT_EQ(form->ViewerFile(0), QString()); // not before the timer
    EXPECT_TRUE(form->CheckedFiles().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->ViewerFile(0) == one; }, 10000));
    EXPECT_EQ(viewer(0).value("kind").toString(), "Builtin reader");
    EXPECT_EQ(viewer(0).value("notice").toString(), "") << viewer(0).value("notice").toString().toStdString();
    EXPECT_TRUE(viewer(0).value("receiver").toBool());
    EXPECT_TRUE(form->CheckedFiles().isEmpty()); // the focus checks nothing

    // The right viewer is closed: its section keeps the left one receiving.
    EXPECT_LE(viewer(1).value("width").toInt(), 1);
    driveStep(*form, {{"section", 1}});
    EXPECT_EQ(form->ViewerReceiver(), 0);
    driveStep(*form, {{"split", QJsonObject{{"RightViewPanel", 360}}}});
    driveStep(*form, {{"section", 1}});
    EXPECT_EQ(form->ViewerReceiver(), 1);
    EXPECT_TRUE(viewer(1).value("receiver").toBool());
    driveStep(*form, {{"focus", two}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->ViewerFile(1) == two; }, 10000));
    EXPECT_EQ(form->ViewerFile(0), one);
    // Each section names its panel's file, shortened in the middle.
    const QString left = viewer(0).value("header").toString();
    const QString right = viewer(1).value("header").toString();
    EXPECT_TRUE(left.endsWith("one.pdf")) << left.toStdString();
    EXPECT_TRUE(right.endsWith("two.pdf")) << right.toStdString();

    // A group node: nothing new is shown.
    const qsizetype before = viewerEvents();
    driveStep(*form, {{"focus", ""}});
    QTest::qWait(1600);
    EXPECT_EQ(viewerEvents(), before);
    EXPECT_EQ(form->ViewerFile(1), two);

    // Delete: both viewers let go of their files before the trash gets one.
    driveStep(*form, {{"focus", two}});
    driveStep(*form, {{"check", QJsonArray{two}}});
    driveStep(*form, {{"answer", "yes"}});
    driveStep(*form, {{"action", "DeleteFilesAct"}});
    EXPECT_TRUE(inTrash(two));
    const QList<QJsonObject> lines = reportLines(report);
    qsizetype released = -1, deleted = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString event = lines[i].value("event").toString();
        if (event == "viewers-released" && released < 0
            && lines[i].value("paths").toArray().contains(QJsonValue(two)))
            released = i;
        if (event == "deleted" && lines[i].value("path").toString() == two)
            deleted = i;
    }
    EXPECT_GE(released, 0);
    EXPECT_LT(released, deleted);
    EXPECT_NE(form->ViewerFile(1), two);

    const int width = form->ViewerPanel->width();
    EXPECT_GT(width, 30);
    form.reset();
    const ProcessResult dump = runProbe({"settings-dump", "Software\\PDFTessivo\\PDFTools\\FindDuplicates"});
    ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
    const QString settings = QString::fromUtf8(dump.out);
    EXPECT_TRUE(settings.contains(QRegularExpression(QStringLiteral("ViewerPanelWidth\\t[^\\n]*\\t%1\\n").arg(width))))
        << settings.toStdString();
    // The next window opens its viewers at that width. A file that cannot
    // be opened says why, never an empty panel: two files of one name that
    // are no PDF.
    const QString bad = write("view/a/bad.pdf", "not a PDF at all");
    const QString bad2 = write("view/b/bad.pdf", "not a PDF at all");
    auto next = open({bad, bad2});
    EXPECT_EQ(next->ViewerPanel->width(), width);
    driveStep(*next, {{"criteria", "1"}});
    driveStep(*next, {{"search", true}});
    ASSERT_EQ(groupsOf(*next), std::vector<QStringList>({{bad, bad2}}));
    driveStep(*next, {{"focus", bad}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return next->ViewerFile(0) == bad; }, 10000));
    const auto notice = [&] {
        return next->DriverDetails().value("viewers").toArray()[0].toObject().value("notice").toString();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return notice().contains("bad.pdf"); }, 10000)) << notice().toStdString();
}

// Selection scripts over one group of three copies of different ages, as a
// table; then parameters asked, and every selected group from the current.
TEST_F(FindDuplicatesWindow, SelectionScripts)
{
    TActiveScriptsList list(QString::fromLatin1(FDSelecScriptsPrefix));
    list.AddScript("KeepNewest", "JScript",
                   "function KeepNewest(duplicates, options) {\n"
                   "  var best = -1, bestTime = 0;\n"
                   "  for (var i = 0; i < duplicates.Count; i++) {\n"
                   "    var t = Number(new Date(duplicates.Item(i).DateLastModified));\n"
                   "    if (best < 0 || t > bestTime) { best = i; bestTime = t; }\n"
                   "  }\n"
                   "  for (var i = 0; i < duplicates.Count; i++) duplicates.Item(i).Selected = (i != best);\n"
                   "  return true;\n"
                   "}\n");
    list.AddScript("SaysNo", "JScript",
                   "function SaysNo(duplicates, options) {\n"
                   "  for (var i = 0; i < duplicates.Count; i++) duplicates.Item(i).Selected = true;\n"
                   "  return false;\n"
                   "}\n");
    list.AddScript("Throws", "JScript",
                   "function Throws(duplicates, options) { duplicates.Item(1).Selected = true; throw new Error('no'); }");
    list.AddScript("Loops", "JScript",
                   "function Loops(duplicates, options) { duplicates.Item(1).Selected = true; while (true) {} }");
    list.AddScript("Pick", "JScript",
                   "function Pick(duplicates, options) {\n"
                   "  duplicates.Item(parseInt(JSON.parse(options).Which)).Selected = true;\n"
                   "  return true;\n"
                   "}\n"
                   "function PickParams() { return '{\"params\":[{\"name\":\"Which\",\"type\":\"edit\",\"def\":\"0\"}]}'; }");
    list.AddScript("MarkFirst", "JScript",
                   "function MarkFirst(duplicates, options) { duplicates.Item(0).Selected = true; return true; }");
    ASSERT_TRUE(list.SaveToFile(GetUserDataFolder() + FunctScriptsFile));

    const QString c1 = write("sel/c1.pdf", pdfWithTitle("Same"));
    const QString c2 = write("sel/c2.pdf", pdfWithTitle("Same"));
    const QString c3 = write("sel/c3.pdf", pdfWithTitle("Same"));
    const QString d1 = write("sel/d1.pdf", pdfWithTitle("Other length"));
    const QString d2 = write("sel/d2.pdf", pdfWithTitle("Other length"));
    // c1 oldest, c2 newest, c3 between.
    const time_t now = time(nullptr);
    for (const auto& [path, age] : {std::pair{c1, 3000}, std::pair{c2, 1000}, std::pair{c3, 2000}}) {
        const utimbuf times{now - age, now - age};
        ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
    }
    auto form = open({c1, c2, c3, d1, d2});
    ASSERT_EQ(groupsOf(*form), std::vector<QStringList>({{c1, c2, c3}, {d1, d2}}));
    QMenu* menu = form->SelectByScripttPopupMenu;
    form->FillSelectionScriptsMenu();
    QStringList items;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            items << a->text();
    EXPECT_EQ(items.value(0), "Manage dynamic selection scripts...");
    EXPECT_TRUE(items.contains("KeepNewest")) << items.join('|').toStdString();

    const struct {
        const char* script;
        QStringList checked;
        bool named; // a message names the script
    } cases[] = {
        {"KeepNewest", {c1, c3}, false},
        {"SaysNo", {c3}, false},
        {"Throws", {c3}, true},
        {"Loops", {c3}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        driveStep(*form, {{"check", QJsonArray{c3}}});
        driveStep(*form, {{"focus", c2}});
        const qsizetype before = messages().size();
        QElapsedTimer clock;
        clock.start();
        driveStep(*form, {{"pick", QJsonObject{{"menu", "SelectByScripttPopupMenu"}, {"item", c.script}}}});
        if (QLatin1String(c.script) == QLatin1String("Loops")) {
            EXPECT_LT(clock.elapsed(), 30000);
        }
        EXPECT_EQ(sorted(form->CheckedFiles()), c.checked);
        EXPECT_EQ(form->CheckedFiles().contains(d1) || form->CheckedFiles().contains(d2), false);
        const QList<QJsonObject> all = messages();
        const bool named = all.size() > before && all.last().value("text").toString().contains(c.script);
        EXPECT_EQ(named, c.named);
    }

    // Input parameters are asked; Cancel runs nothing, OK passes them.
    allowDialogs();
    driveStep(*form, {{"check", QJsonArray{}}});
    driveStep(*form, {{"focus", c1}});
    bool asked = false;
    whenModalShows([&](QWidget* dialog) {
        asked = true;
        dialog->findChild<QPushButton*>("Button2")->click();
    });
    auto pick = [&] {
        for (QAction* a : form->SelectByScripttPopupMenu->actions())
            if (a->text() == "Pick")
                a->trigger();
    };
    pick();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(form->CheckedFiles().isEmpty());
    asked = false;
    whenModalShows([&](QWidget* dialog) {
        asked = true;
        QLineEdit* edit = dialog->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        edit->setText("2");
        dialog->findChild<QPushButton*>("Button1")->click();
    });
    pick();
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    EXPECT_TRUE(asked);
    EXPECT_EQ(form->CheckedFiles(), QStringList({c3}));

    // The focus on a group node: every selected group from the first
    // selected one; a group not selected is left.
    driveStep(*form, {{"check", QJsonArray{}}});
    QTreeView* tree = form->DuplicatesVirtualTreeView;
    QAbstractItemModel* model = tree->model();
    auto selectGroups = [&](std::initializer_list<int> rows) {
        QItemSelection selection;
        for (int row : rows)
            selection.select(model->index(row, 0), model->index(row, model->columnCount() - 1));
        tree->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        tree->selectionModel()->setCurrentIndex(model->index(0, 0), QItemSelectionModel::NoUpdate);
    };
    selectGroups({0, 1});
    driveStep(*form, {{"pick", QJsonObject{{"menu", "SelectByScripttPopupMenu"}, {"item", "MarkFirst"}}}});
    EXPECT_EQ(form->CheckedFiles(), QStringList({c1, d1}));
    driveStep(*form, {{"check", QJsonArray{}}});
    selectGroups({1});
    driveStep(*form, {{"pick", QJsonObject{{"menu", "SelectByScripttPopupMenu"}, {"item", "MarkFirst"}}}});
    EXPECT_EQ(form->CheckedFiles(), QStringList({d1}));

    // Checks made by a script are checks like a person's: Delete still
    // refuses a group with every copy checked.
    driveStep(*form, {{"check", QJsonArray{}}});
    driveStep(*form, {{"focus", d1}});
    list.AddScript("MarkAll", "JScript",
                   "function MarkAll(d, o) { for (var i = 0; i < d.Count; i++) d.Item(i).Selected = true; return true; }");
    ASSERT_TRUE(list.SaveToFile(GetUserDataFolder() + FunctScriptsFile));
    form->SelectByScripttPopupMenu->clear();
    driveStep(*form, {{"pick", QJsonObject{{"menu", "SelectByScripttPopupMenu"}, {"item", "MarkAll"}}}});
    EXPECT_EQ(form->CheckedFiles(), QStringList({d1, d2}));
    driveStep(*form, {{"answer", "yes"}});
    driveStep(*form, {{"action", "DeleteFilesAct"}});
    EXPECT_TRUE(QFileInfo::exists(d1));
    EXPECT_TRUE(QFileInfo::exists(d2));
}

} // namespace
