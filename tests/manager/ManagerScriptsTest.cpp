// The manager's script and tool lists as a person uses them: the real
// program beside the real library (registered in both views) in a folder of
// the test, its own settings root and data folder, the window driven by the
// window driver. What Apply wrote is read back by the lists' own dump, and
// what the file manager's menu then offers by tessivo-host.

#include "../shellext32/MenuHostFixture.h"
#include "core/config/ProgramPaths.h"

#include <QJsonDocument>

using namespace tessivo;
using namespace tessivo::test;

namespace {

QJsonObject step(const char* key, const QJsonValue& value) { return QJsonObject{{key, value}}; }
QJsonObject set(const char* control, const QJsonValue& value) { return step("set", QJsonObject{{control, value}}); }
const QJsonObject kDump = step("dump", true);
const QJsonObject kApply = step("click", "ApplyBtn");

QJsonObject script(const QString& name, const QString& ext, bool shown, const QString& language = "JScript",
                   const QString& code = "1;", bool external = false)
{
    return QJsonObject{{"name", name}, {"language", language}, {"code", code}, {"availableToFileExtenssions", ext},
                       {"showInToolsMenu", shown}, {"hideOutputWindow", external}};
}

void buildList(const QString& file, const QJsonArray& scripts)
{
    const ProcessResult r = runProcess(probePath(), {"scriptlist", "build", file}, 120000,
                                       QJsonDocument(QJsonObject{{"scripts", scripts}}).toJson());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

QJsonArray dumpList(const QString& file)
{
    const ProcessResult r = runProcess(probePath(), {"scriptlist", "dump", file});
    return QJsonDocument::fromJson(r.out).object()["scripts"].toArray();
}

QStringList names(const QJsonArray& scripts)
{
    QStringList out;
    for (const QJsonValue& s : scripts)
        out << s.toObject()["name"].toString();
    return out;
}

QStringList column(const QJsonArray& rows, const char* field)
{
    QStringList out;
    for (const QJsonValue& r : rows) {
        const QJsonValue v = r.toObject()[field];
        out << (v.isBool() ? QString(v.toBool() ? "1" : "0") : v.toString());
    }
    return out;
}

// Every text of a menu tree, depth first.
void menuTexts(const QJsonArray& items, QStringList& out)
{
    for (const QJsonValue& v : items) {
        const QJsonObject o = v.toObject();
        if (o["text"].isString())
            out << o["text"].toString();
        if (o["items"].isArray())
            menuTexts(o["items"].toArray(), out);
    }
}

struct WindowRun {
    ProcessResult process;
    std::vector<QJsonObject> events;
    std::vector<QJsonObject> of(const QString& kind, const QString& window = QString()) const
    {
        std::vector<QJsonObject> found;
        for (const QJsonObject& e : events)
            if (e["event"].toString() == kind && (window.isEmpty() || e["window"].toString() == window))
                found.push_back(e);
        return found;
    }
    std::vector<QJsonObject> dumps() const { return of("state", "OptionsManagerForm"); }
    QJsonArray rows(size_t dump, const char* list) const { return dumps().at(dump)["rows"].toObject()[list].toArray(); }
    QJsonObject control(size_t dump, const char* name) const
    {
        return dumps().at(dump)["controls"].toObject()[name].toObject();
    }
    QStringList messages(const QString& kind = "error") const
    {
        QStringList out;
        for (const QJsonObject& e : of("message"))
            if (e["kind"].toString() == kind)
                out << e["text"].toString();
        return out;
    }
};

class ManagerLists : public ShellMenuHost {
protected:
    void SetUp() override
    {
        ShellMenuHost::SetUp();
        if (HasFatalFailure())
            return;
        // The program beside the library the host found; the 64-bit library
        // and its helper beside them.
        const QString built = QFileInfo(shellLibraryPath()).absolutePath();
        for (const char* f : {"PDF-Tessivo", "PDF-Tessivo-desktop", "libPDFTessivo64.so", "TVo64", "cmdhelp.xml"})
            ASSERT_TRUE(QFile::copy(built + '/' + f, inst + '/' + f)) << f;
        const ProcessResult r =
            runProcess(hostProgramPath(), {"--json", "--view", "64", "--register", inst + "/libPDFTessivo64.so"});
        ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        data = GetUserDataFolder();
        ASSERT_FALSE(data.isEmpty());
        setString(false, "Software\\PDFTessivo\\Translator", "LangFile", "embedded [English]");
        setDWord(false, "Software\\PDFTessivo\\Translator", "V", 1);
    }
    void TearDown() override
    {
        runProcess(hostProgramPath(), {"--json", "--view", "64", "--unregister", inst + "/libPDFTessivo64.so"});
        ShellMenuHost::TearDown();
    }

    WindowRun run(const QJsonArray& steps) const
    {
        static int n = 0;
        const QString report = testTempDir() + QString("/report-%1.jsonl").arg(++n);
        const QString drive = testTempDir() + QString("/drive-%1.json").arg(n);
        writeFileBytes(drive, QJsonDocument(steps).toJson());
        writeFileBytes(report, "");
        WindowRun r;
        r.process = runProcess(inst + "/PDF-Tessivo", {"-Manager"}, 120000, {},
                               {"TESSIVO_UI_REPORT=" + report, "TESSIVO_UI_DRIVE=" + drive});
        EXPECT_FALSE(r.process.crashed) << r.process.err.toStdString();
        EXPECT_EQ(r.process.exitCode, 0) << r.process.err.toStdString();
        for (const QByteArray& line : readFileBytes(report).split('\n'))
            if (!line.trimmed().isEmpty())
                r.events.push_back(QJsonDocument::fromJson(line).object());
        return r;
    }

    // The texts the menu offers for a file in one view.
    QStringList menu(int view, const QString& file) const
    {
        const ProcessResult r = runProcess(hostProgramPath(), {"--json", "--view", QString::number(view), "--menu", file});
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        QStringList texts;
        for (const QJsonValue& h : jsonOf(r)["handlers"].toArray())
            menuTexts(h.toObject()["result"].toArray(), texts);
        return texts;
    }

    // A program that writes each argument it gets on a line of ran.txt.
    QString recorder() const
    {
        const QString path = inst + "/recorder.sh";
        EXPECT_TRUE(writeFileBytes(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/ran.txt\"\n"));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    QString data;
};

// The panel opens on the samples when the user's list is empty; a tool the
// program folder ships is shown in italics without counting as a change,
// and is written only once ticked; dragging the first script onto the third
// is a change; Apply writes exactly the ticked items, which the menus of
// both views then offer for the files their extensions name.
TEST_F(ManagerLists, ApplyWritesTheListsAndTheMenusOfferExactlyTheTickedItems)
{
    buildList(data + "MyScripts.dat", {});
    buildList(data + "MyScriptsSamples.dat",
              {script("Sample A", ".pdf", false), script("Sample B", ".txt", false), script("Sample C", "", false)});
    buildList(data + "MyTools.dat", {script("My tool", ".pdf", true, "Rotate", "Angle=90"),
                                     script("My tool 2", ".pdf", true, "Rotate", "Angle=180")});
    buildList(inst + "/MyTools.dat", {script("My tool", ".pdf", true, "Rotate", "Angle=270"),
                                      script("Shipped", ".pdf", false, "Rotate", "Angle=90")});
    const QByteArray toolsBefore = readFileBytes(data + "MyTools.dat");

    const WindowRun first = run({kDump, set("ContextMenuOptionsPageControl", 1), kDump,
                                 set("ContextMenuOptionsPageControl", 0),
                                 step("move", QJsonObject{{"list", "ScriptsListBox"}, {"from", 0}, {"to", 2}}), kDump,
                                 set("ScriptsListBox", QJsonArray{"Sample A", "Sample B"}), kApply, kDump});
    ASSERT_EQ(first.dumps().size(), 4u);
    EXPECT_EQ(first.dumps()[0]["scriptsTab"].toInt(), 1) << "an empty list of the user's opens the samples";
    EXPECT_EQ(column(first.rows(0, "ScriptsListBox"), "text"), QStringList({"Sample A", "Sample B", "Sample C"}));
    EXPECT_FALSE(first.control(0, "ApplyBtn")["enabled"].toBool());
    // The shipped tool the user lacks, at the end in italics; the one the
    // user has is the user's.
    const QJsonArray tools = first.rows(1, "MyToolsListBox");
    EXPECT_EQ(column(tools, "text"), QStringList({"My tool", "My tool 2", "Shipped"}));
    EXPECT_EQ(column(tools, "italic"), QStringList({"0", "0", "1"}));
    EXPECT_EQ(column(tools, "checked"), QStringList({"1", "1", "0"}));
    EXPECT_FALSE(first.control(1, "ApplyBtn")["enabled"].toBool()) << "merging is no change";
    EXPECT_EQ(column(first.rows(2, "ScriptsListBox"), "text"), QStringList({"Sample B", "Sample C", "Sample A"}));
    EXPECT_TRUE(first.control(2, "ApplyBtn")["enabled"].toBool());
    EXPECT_FALSE(first.control(3, "ApplyBtn")["enabled"].toBool());
    EXPECT_TRUE(first.messages().isEmpty()) << first.messages().join('|').toStdString();

    const QJsonArray samples = dumpList(data + "MyScriptsSamples.dat");
    EXPECT_EQ(names(samples), QStringList({"Sample B", "Sample C", "Sample A"}));
    EXPECT_EQ(column(samples, "showInToolsMenu"), QStringList({"1", "0", "1"}));
    EXPECT_EQ(readFileBytes(data + "MyTools.dat"), toolsBefore) << "an unchanged tool list is not written";
    EXPECT_TRUE(dumpList(data + "MyScripts.dat").isEmpty());

    // The shipped tool ticked, the second tool unticked.
    const WindowRun second = run({set("ContextMenuOptionsPageControl", 1),
                                  set("MyToolsListBox", QJsonArray{"My tool", "Shipped"}), kApply, kDump});
    ASSERT_EQ(second.dumps().size(), 1u);
    EXPECT_EQ(column(second.rows(0, "MyToolsListBox"), "italic"), QStringList({"0", "0", "0"}))
        << "a kept tool is the user's";
    const QJsonArray written = dumpList(data + "MyTools.dat");
    EXPECT_EQ(names(written), QStringList({"My tool", "My tool 2", "Shipped"}));
    EXPECT_EQ(column(written, "showInToolsMenu"), QStringList({"1", "0", "1"}));
    EXPECT_EQ(written[0].toObject()["code"].toString(), "Angle=90") << "the user's own tool is kept over the shipped one";

    for (int view : {32, 64}) {
        SCOPED_TRACE(view);
        const QStringList pdf = menu(view, docs + "/a.pdf");
        EXPECT_TRUE(pdf.contains("Sample A")) << pdf.join('|').toStdString();
        EXPECT_FALSE(pdf.contains("Sample B")) << "a script for text files is absent on a PDF";
        EXPECT_FALSE(pdf.contains("Sample C"));
        EXPECT_TRUE(pdf.contains("My tool"));
        EXPECT_TRUE(pdf.contains("Shipped"));
        EXPECT_FALSE(pdf.contains("My tool 2"));
        const QStringList txt = menu(view, docs + "/c.txt");
        EXPECT_TRUE(txt.contains("Sample B")) << txt.join('|').toStdString();
        EXPECT_FALSE(txt.contains("Sample A"));
    }
}

// A tool run from the list reaches the library's entry with every name
// whole: blanks, quotes, backslashes and letters outside ASCII; a name with
// a line break is refused and nothing runs.
TEST_F(ManagerLists, AToolRunHandsEveryNameWholeAndRefusesALineBreak)
{
    const QString program = recorder();
    buildList(data + "MyTools.dat", {script("Record", "", true, program, "%1", true),
                                     script("Plain", "", true, program, "--now", true),
                                     script("Bare", "", true, program, "", true)});
    const QStringList files{docs + "/with blank.pdf", docs + "/quo\"te.pdf", docs + "/back\\slash.pdf",
                            docs + QString::fromUtf8("/Ünïcødé ĳ.pdf")};
    for (const QString& f : files)
        ASSERT_TRUE(writeFileBytes(f, "x"));
    const QString broken = docs + "/line\nbreak.pdf";
    ASSERT_TRUE(writeFileBytes(broken, "x"));
    QJsonArray chosen;
    for (const QString& f : files)
        chosen.append(f);
    auto select = [](int row) { return step("select", QJsonObject{{"list", "MyToolsListBox"}, {"rows", QJsonArray{row}}}); };
    const WindowRun r = run({set("ContextMenuOptionsPageControl", 1), select(0), step("files", chosen),
                             step("click", "MyToolsRunBtn"), step("files", QJsonArray{broken}),
                             step("click", "MyToolsRunBtn"), select(1), step("click", "MyToolsRunBtn"),
                             select(2), step("cancel", true), step("click", "MyToolsRunBtn")});
    const auto runs = r.of("tool");
    ASSERT_EQ(runs.size(), 3u) << r.process.err.toStdString();
    EXPECT_EQ(runs[0]["name"].toString(), "Record");
    EXPECT_EQ(runs[0]["files"].toArray(), chosen);
    EXPECT_EQ(runs[0]["result"].toInt(), 1);
    EXPECT_EQ(runs[1]["result"].toString(), "refused");
    // Parameters without "%1" run at once, without asking.
    EXPECT_EQ(runs[2]["name"].toString(), "Plain");
    EXPECT_TRUE(runs[2]["files"].toArray().isEmpty());
    EXPECT_EQ(r.messages().size(), 1) << r.messages().join('|').toStdString();
    EXPECT_TRUE(r.messages().value(0).contains(broken)) << r.messages().join('|').toStdString();
    // The recorder got each name once per run and "--now" once; the
    // cancelled dialog ran nothing.
    const QStringList ran = waitForLines(inst + "/ran.txt", files.size() + 1);
    QStringList expected = files;
    expected << "--now";
    QStringList sortedRan = ran, sortedExpected = expected;
    sortedRan.sort();
    sortedExpected.sort();
    EXPECT_EQ(sortedRan, sortedExpected);
}

// The tool editor from the list: a new tool gets the first free "My tool"
// name and goes into the menu; "Merge" takes the image types; a test run
// from the editor runs the tool as "<name>_test" and leaves the list on
// disk without it, also when the run is refused.
TEST_F(ManagerLists, TheEditorNamesNewToolsAndItsTestRunLeavesNoTrace)
{
    const QString program = recorder();
    buildList(data + "MyTools.dat", {script("My tool", ".pdf", true, "Rotate", "Angle=90"),
                                     script("My tool 2", ".pdf", true, "Rotate", "Angle=90")});
    ASSERT_TRUE(writeFileBytes(docs + "/one.pdf", "x"));
    const QString broken = docs + "/two\nlines.pdf";
    ASSERT_TRUE(writeFileBytes(broken, "x"));
    const WindowRun r = run({
        set("ContextMenuOptionsPageControl", 1), step("click", "MyToolsNewBtn"),
        // In the editor.
        kDump, set("ToolSelector", "Merge"), step("click", "OKBtn"),
        // Back in the manager.
        kDump,
        step("select", QJsonObject{{"list", "MyToolsListBox"}, {"rows", QJsonArray{0}}}),
        step("click", "MyToolsEditBtn"), set("ToolName", "Probe"), step("file", program),
        set("ToolSelector", "Select external application..."), set("ToolParameters", "%1"),
        step("files", QJsonArray{docs + "/one.pdf"}), step("click", "RunButton"),
        step("files", QJsonArray{broken}), step("click", "RunButton"), step("click", "CancelBtn"),
        kDump});
    const auto editor = r.of("shown", "MyToolsOptionsForm");
    ASSERT_EQ(editor.size(), 2u) << r.process.err.toStdString();
    const auto editorDumps = r.of("state", "MyToolsOptionsForm");
    ASSERT_FALSE(editorDumps.empty());
    EXPECT_EQ(editorDumps[0]["controls"].toObject()["ToolName"].toObject()["text"].toString(), "My tool 3");
    ASSERT_EQ(r.dumps().size(), 2u);
    const QJsonArray rows = r.rows(0, "MyToolsListBox");
    EXPECT_EQ(column(rows, "text"), QStringList({"My tool", "My tool 2", "My tool 3"}));
    EXPECT_EQ(column(rows, "checked").value(2), "1") << "a new tool goes into the menu";
    const QString extensions = r.control(0, "MyToolsFileExtenssionsEdit")["text"].toString();
    EXPECT_TRUE(extensions.startsWith(".pdf.")) << extensions.toStdString();
    EXPECT_TRUE(extensions.contains(".png") && extensions.contains(".jpg")) << extensions.toStdString();
    EXPECT_TRUE(r.control(0, "ApplyBtn")["enabled"].toBool());

    const auto runs = r.of("tool");
    ASSERT_EQ(runs.size(), 2u) << r.process.err.toStdString();
    EXPECT_EQ(runs[0]["name"].toString(), "Probe_test");
    EXPECT_EQ(runs[0]["result"].toInt(), 1);
    EXPECT_EQ(runs[1]["name"].toString(), "Probe_test");
    EXPECT_EQ(runs[1]["result"].toString(), "refused");
    EXPECT_EQ(waitForLines(inst + "/ran.txt", 1), QStringList{docs + "/one.pdf"});
    // The list on disk: what the manager had when the test ran (the new tool
    // included), without the test tool; the editor was cancelled.
    EXPECT_EQ(names(dumpList(data + "MyTools.dat")), QStringList({"My tool", "My tool 2", "My tool 3"}));
    EXPECT_EQ(column(r.rows(1, "MyToolsListBox"), "text"), QStringList({"My tool", "My tool 2", "My tool 3"}));
}

// Without "ChangeSettings" every editing button only says so; a run still works.
TEST_F(ManagerLists, WithoutTheRightEditingSaysSoAndRunningStillWorks)
{
    const QString program = recorder();
    buildList(data + "MyScripts.dat", {script("Mine", ".pdf", true)});
    buildList(data + "MyTools.dat", {script("Plain", "", true, program, "--now", true)});
    setDWord(true, "Software\\PDFTessivo\\Options\\FeaturesState", "ChangeSettings", 0);
    const WindowRun r = run({step("click", "EditBtn"), step("click", "NewBtn"), step("click", "ImportScriptBtn"),
                             set("ContextMenuOptionsPageControl", 1), step("click", "MyToolsNewBtn"),
                             step("click", "MyToolsEditBtn"), step("click", "MyToolsRunBtn")});
    EXPECT_EQ(r.messages(), QStringList(5, "You don't have permissions to execute this operation"));
    EXPECT_TRUE(r.of("shown", "ScriptManagerForm").empty());
    EXPECT_TRUE(r.of("shown", "MyToolsOptionsForm").empty());
    ASSERT_EQ(r.of("tool").size(), 1u);
    EXPECT_EQ(waitForLines(inst + "/ran.txt", 1), QStringList{"--now"});
}

} // namespace

namespace {

// A list that cannot be written is named, Apply stays on, and the file in
// its place is left as it was.
TEST_F(ManagerLists, AListThatCannotBeWrittenIsNamedAndApplyStaysOn)
{
    buildList(inst + "/MyTools.dat", {script("Shipped", ".pdf", false, "Rotate", "Angle=90")});
    // Where the user's tools would go stands a folder: the shipped tools are
    // shown, and no file can replace it.
    ASSERT_TRUE(QDir().mkpath(data + "MyTools.dat/kept"));
    const WindowRun r = run({set("ContextMenuOptionsPageControl", 1), set("MyToolsListBox", QJsonArray{"Shipped"}),
                             kApply, kDump, step("answer", "ok")});
    ASSERT_EQ(r.dumps().size(), 1u);
    EXPECT_EQ(column(r.rows(0, "MyToolsListBox"), "italic"), QStringList{"1"});
    ASSERT_EQ(r.messages().size(), 1) << r.process.err.toStdString();
    EXPECT_TRUE(r.messages()[0].startsWith("These lists could not be written:\nMyTools.dat: "))
        << r.messages()[0].toStdString();
    EXPECT_TRUE(r.control(0, "ApplyBtn")["enabled"].toBool());
    EXPECT_TRUE(QFileInfo(data + "MyTools.dat/kept").isDir());
}

} // namespace
