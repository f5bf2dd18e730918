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
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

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

} // namespace
