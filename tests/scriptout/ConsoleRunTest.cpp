// The program's "MyScripts" verb as the file manager and a terminal start
// it, through the hand-off writer: a script chosen by name writes to the
// standard output it inherited, with ANSI colours and line rewrites on a
// terminal (under script(1)) and plain lines into a pipe; a missing script
// is exit code 4 with one line naming it; SIGINT, SIGTERM and SIGHUP stop a
// script that never ends, and the program ends with 128 + the signal.

#include "PdfFixtures.h"
#include "TestSupport.h"

#include "core/config/ProgramPaths.h"
#include "scripting/lists/ActiveScripts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <csignal>

using namespace tessivo;
using namespace tessivo::test;

namespace {

QString writerPath() { return builtProgram("tests/tools/handoff/tessivo-handoff-writer"); }

const char* kEchoes = "Echo('plain'); Echo('red', 0xFF0000); Echo('count 1'); Echo('count 2', 0x0000FF, 2);"
                      "Echo('gone', 0, 3); Echo('after'); Echo(' too', 0x00FF00, 1); foo();";

void saveUserScripts(const std::vector<std::pair<QString, QString>>& scripts, const QString& language = "JScript")
{
    TActiveScriptsList list;
    for (const auto& [name, code] : scripts)
        list.AddScript(name, language, code);
    QString error;
    ASSERT_TRUE(list.SaveToFile(GetUserDataFolder() + "MyScripts.dat", false, &error)) << error.toStdString();
}

QStringList byName(const QString& name)
{
    return {programPath(), "--verb", "MyScripts", "--edit-flag", "0", "--script-name", name, "--console"};
}

QString lineStarting(const QByteArray& out, const char* prefix)
{
    for (const QByteArray& l : out.split('\n'))
        if (l.startsWith(prefix))
            return QString::fromUtf8(l.mid(int(qstrlen(prefix)))).trimmed();
    return {};
}

} // namespace

TEST(ScriptConsoleRun, IntoAPipeEveryEchoIsAPlainLine)
{
    saveUserScripts({{"Echoes", kEchoes}});
    const ProcessResult r = runProcess(writerPath(), byName("echoes"));
    ASSERT_FALSE(r.crashed) << r.err.toStdString();
    EXPECT_EQ(lineStarting(r.out, "exit "), "0") << r.out.toStdString() << r.err.toStdString();
    // The script's lines come before the writer's own, without a byte of
    // terminal control.
    EXPECT_EQ(r.out.left(r.out.indexOf("name ")), "plain\nred\ncount 1\ncount 2\ngone\nafter too\n"
                                              "Error (0,0): ReferenceError: identifier 'foo' undefined\n");
}

// A VBScript script that does not parse is refused before anything runs,
// with the engine's zero-based line and column and the language's text.
TEST(ScriptConsoleRun, AVBScriptSyntaxErrorSaysWhere)
{
    saveUserScripts({{"Basic", "Dim x\nIf x y\n  x = 1\nEnd If\n"}}, "VBScript");
    const ProcessResult r = runProcess(writerPath(), byName("Basic"));
    ASSERT_FALSE(r.crashed) << r.err.toStdString();
    EXPECT_EQ(lineStarting(r.out, "exit "), "0") << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(r.out.left(r.out.indexOf("name ")), "Error (1,5): Expected 'Then'\n");
}

namespace {

// A PDF of pages with a title in its information dictionary.
QString titledPdf(const QString& name, const QByteArray& title, int pages)
{
    QByteArray kids;
    QList<QByteArray> objects{"<</Type/Catalog/Pages 2 0 R>>", "", "<</Title(" + title + ")>>"};
    for (int i = 0; i < pages; ++i) {
        kids += QByteArray::number(4 + i) + " 0 R ";
        objects << "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>";
    }
    objects[1] = "<</Type/Pages/Kids[" + kids + "]/Count " + QByteArray::number(pages) + ">>";
    QByteArray pdf = BuildPdf(objects);
    pdf.replace("/Root 1 0 R>>", "/Root 1 0 R/Info 3 0 R>>");
    const QString path = testTempDir() + "/" + name;
    EXPECT_TRUE(writeFileBytes(path, pdf));
    return path;
}

QString pdfinfoField(const QString& path, const QString& field)
{
    const ProcessResult r = runProcess("pdfinfo", {path});
    for (const QString& line : QString::fromUtf8(r.out).split('\n'))
        if (line.startsWith(field + ":"))
            return line.mid(field.size() + 1).trimmed();
    return {};
}

const char* kVbsListing = "For Each f In WScript.SelectedFiles\n"
                          "  WScript.Echo f.Filename & \": \" & f.Metadata.Title & \" \" & f.NumPages\n"
                          "Next\n";

} // namespace

// A VBScript chosen by name runs on the selected files through the same
// root object as a JScript one; pdfinfo says what each line must hold.
TEST(ScriptConsoleRun, AVBScriptListsTheSelectedFiles)
{
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QStringList files{titledPdf("one.pdf", "First title", 2), titledPdf("two.pdf", "Second", 3)};
    saveUserScripts({{"Listing", kVbsListing}}, "VBScript");
    QStringList args = byName("Listing");
    for (const QString& f : files)
        args << "--file" << f;
    const ProcessResult r = runProcess(writerPath(), args);
    ASSERT_FALSE(r.crashed) << r.err.toStdString();
    EXPECT_EQ(lineStarting(r.out, "exit "), "0") << r.out.toStdString() << r.err.toStdString();
    QString expected;
    for (const QString& f : files)
        expected += f + ": " + pdfinfoField(f, "Title") + " " + pdfinfoField(f, "Pages") + "\n";
    EXPECT_EQ(QString::fromUtf8(r.out.left(r.out.indexOf("name "))), expected);
}

// The usual library calls of a "My Scripts" script, run by name in a German
// locale: the title in capitals (pdfinfo's title, upper-cased by Python)
// and the file's date in the locale's short form (stat's date written by
// babel's short pattern with a four-digit year).
TEST(ScriptConsoleRun, AVBScriptWritesTitlesAndDatesInTheUsersLocale)
{
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    TESSIVO_REQUIRE_TOOL("stat");
    if (!runProcess("locale", {"-a"}).out.toLower().contains("de_de.utf8"))
        GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed";
    if (runProcess("/usr/bin/python3", {"-c", "import babel"}).exitCode != 0)
        GTEST_SKIP() << "python3-babel is not installed";
    const QStringList files{titledPdf("erste.pdf", "Greetings from Cologne", 1), titledPdf("second.pdf", "mixed Case b", 2)};
    saveUserScripts({{"Titles", "For Each f In WScript.SelectedFiles\n"
                                "  WScript.Echo UCase(f.Metadata.Title) & \" | \" & "
                                "FormatDateTime(f.DateLastModified, vbShortDate) & \" | \" & "
                                "Split(f.Filename, \"/\")(UBound(Split(f.Filename, \"/\")))\n"
                                "Next\n"}},
                    "VBScript");
    QStringList args = byName("Titles");
    for (const QString& f : files)
        args << "--file" << f;
    const ProcessResult r = runProcess(writerPath(), args, 120000, {}, {"LC_ALL=de_DE.UTF-8"});
    ASSERT_FALSE(r.crashed) << r.err.toStdString();
    EXPECT_EQ(lineStarting(r.out, "exit "), "0") << r.out.toStdString() << r.err.toStdString();
    QString expected;
    for (const QString& f : files) {
        const QString when = QString::fromUtf8(runProcess("stat", {"-c", "%Y", f}).out).trimmed();
        const ProcessResult oracle = runProcess(
            "/usr/bin/python3",
            {"-c",
             "import sys, re, datetime\nfrom babel import dates\n"
             "p = re.sub('y+', 'yyyy', dates.get_date_format('short', 'de_DE').pattern)\n"
             "d = datetime.datetime.fromtimestamp(int(sys.argv[2]))\n"
             "print(sys.argv[1].upper() + ' | ' + dates.format_date(d.date(), p, locale='de_DE'))",
             pdfinfoField(f, "Title"), when});
        ASSERT_EQ(oracle.exitCode, 0) << oracle.err.toStdString();
        expected += QString::fromUtf8(oracle.out).trimmed() + " | " + QFileInfo(f).fileName() + "\n";
    }
    EXPECT_EQ(QString::fromUtf8(r.out.left(r.out.indexOf("name "))), expected);
}

TEST(ScriptConsoleRun, OnATerminalColoursAndRewritesAreSequences)
{
    TESSIVO_REQUIRE_TOOL("script");
    saveUserScripts({{"Echoes", kEchoes}});
    QStringList command;
    for (const QString& a : QStringList{writerPath()} + byName("Echoes"))
        command << "'" + a + "'";
    const ProcessResult r = runProcess("script", {"-q", "-e", "-c", command.join(' '), "/dev/null"});
    ASSERT_FALSE(r.crashed) << r.err.toStdString();
    QByteArray out = r.out;
    out.replace("\r\n", "\n");
    EXPECT_EQ(lineStarting(out, "exit "), "0") << out.toStdString();
    // Red is the nearest console colour of 0xFF0000, blue of 0x0000FF;
    // colour 0 resets; a rewrite goes back to the line's start and erases
    // it; a clear clears the screen and homes the cursor.
    const QByteArray expected = "plain\n\x1b[91mred\n\x1b[0mcount 1\r\x1b[2K\x1b[94mcount 2\x1b[2J\x1b[H"
                                "\x1b[0mafter\x1b[92m too\n\x1b[91mError (0,0): ReferenceError: identifier 'foo' "
                                "undefined\x1b[0m\n";
    EXPECT_TRUE(out.contains(expected)) << out.toStdString();
}

TEST(ScriptConsoleRun, AScriptThatIsNotThereIsExitCodeFourNamingIt)
{
    // A block nobody published is exit code 1.
    const ProcessResult unread = runProcess(programPath(), {"MyScripts", "0", "100", "nosuchblock"});
    EXPECT_EQ(unread.exitCode, 1) << unread.err.toStdString();
    EXPECT_TRUE(unread.err.contains("could not be read")) << unread.err.toStdString();

    saveUserScripts({{"Mine", "Echo(1);"}});
    const ProcessResult named = runProcess(writerPath(), byName("Nobody"));
    EXPECT_EQ(lineStarting(named.out, "exit "), "4") << named.out.toStdString();
    EXPECT_TRUE(named.err.contains("PDF-Tessivo: the script \"Nobody\" was not found")) << named.err.toStdString();
    const ProcessResult indexed = runProcess(
        writerPath(), {programPath(), "--verb", "MyScripts", "--edit-flag", "0", "--script-index", "1003", "--console"});
    EXPECT_EQ(lineStarting(indexed.out, "exit "), "4") << indexed.out.toStdString();
    EXPECT_TRUE(indexed.err.contains("there is no script 1003 in the sample scripts")) << indexed.err.toStdString();
}

TEST(ScriptConsoleRun, EndSignalsStopAScriptThatNeverEnds)
{
    saveUserScripts({{"Forever", "Echo('ready'); while (true) {}"}});
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        QProcess writer;
        writer.start(writerPath(), byName("Forever"));
        ASSERT_TRUE(writer.waitForStarted(30000));
        QByteArray out;
        QElapsedTimer waited;
        waited.start();
        // A line is ended when the next begins: the text alone says the loop is reached.
        while (!out.contains("ready") && waited.elapsed() < 60000 && writer.state() == QProcess::Running) {
            writer.waitForReadyRead(200);
            out += writer.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("ready")) << out.toStdString() << writer.readAllStandardError().toStdString();
        // The program is the writer's child (the small program became the desktop one).
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(writer.processId()));
        ASSERT_TRUE(children.open(QIODevice::ReadOnly));
        const QList<QByteArray> pids = children.readAll().trimmed().split(' ');
        ASSERT_EQ(pids.size(), 1);
        ASSERT_EQ(::kill(pid_t(pids[0].toInt()), sig), 0);
        ASSERT_TRUE(writer.waitForFinished(60000));
        out += writer.readAllStandardOutput();
        EXPECT_EQ(lineStarting(out, "exit "), QString::number(128 + sig)) << out.toStdString();
        // The run ended as a stopped run does, not by the signal's default
        // death: the pending line was ended.
        EXPECT_TRUE(out.startsWith("ready\n")) << out.toStdString();
    }
}

// The outside check of the window: tessivo-probe script window prints the
// window's events as they happen and then its lines with their colours.
TEST(ScriptWindowProbe, PrintsTheEventsThenTheLines)
{
    TActiveScriptsList list;
    list.AddScript("Fails", "JScript", "Echo('before', 0x008000); foo();");
    list.AddScript("Silent", "JScript", "while (true) {}");
    list.AddScript("Basic", "VBScript", "x = 1\nSelect Case x\nCase 1 To 5\nEnd Select");
    const QString path = testTempDir() + "/window.dat";
    ASSERT_TRUE(list.SaveToFile(path));
    const ProcessResult fails = runProcess(probePath(), {"script", "window", path, "0", "--hidden"});
    EXPECT_EQ(fails.exitCode, 0) << fails.err.toStdString();
    EXPECT_EQ(fails.out, "{\"event\":\"shown\"}\n{\"event\":\"hidden\"}\n{\"event\":\"closed\"}\n"
                         "{\"bold\":false,\"color\":32768,\"line\":\"before\"}\n"
                         "{\"bold\":true,\"color\":16711680,\"line\":\"Error (0,0): ReferenceError: identifier "
                         "'foo' undefined\"}\n");
    // A VBScript syntax error is a red bold line like any script error.
    const ProcessResult basic = runProcess(probePath(), {"script", "window", path, "2", "--hidden"});
    EXPECT_EQ(basic.exitCode, 0) << basic.err.toStdString();
    EXPECT_TRUE(basic.out.endsWith("{\"bold\":true,\"color\":16711680,\"line\":\"Error (2,7): Expected end of "
                                   "statement\"}\n"))
        << basic.out.toStdString();
    // A VBScript runs in the window: the listing's lines, Echo's colour and
    // a failing line's place and text.
    TActiveScriptsList vbs;
    vbs.AddScript("Listing", "VBScript", kVbsListing);
    vbs.AddScript("Colours", "VBScript", "WScript.Echo \"a\"\nWScript.Echo \"x\", 255, True\nWScript.Echo \"b\", 255\n"
                                         "  y = \"a\" * 2");
    const QString vbsPath = testTempDir() + "/window-vbs.dat";
    ASSERT_TRUE(vbs.SaveToFile(vbsPath));
    const QString pdf = titledPdf("window.pdf", "Window title", 1);
    const ProcessResult listing =
        runProcess(probePath(), {"script", "window", vbsPath, "0", "--hidden", "--file", pdf});
    EXPECT_EQ(listing.exitCode, 0) << listing.err.toStdString();
    EXPECT_TRUE(listing.out.contains(QJsonDocument(QJsonObject{{"bold", false}, {"color", 0},
                                                                {"line", pdf + ": Window title 1"}})
                                         .toJson(QJsonDocument::Compact)))
        << listing.out.toStdString();
    const ProcessResult colours = runProcess(probePath(), {"script", "window", vbsPath, "1", "--hidden"});
    EXPECT_EQ(colours.exitCode, 0) << colours.err.toStdString();
    // True as the option appends ("a" then "x" in blue on one line).
    EXPECT_TRUE(colours.out.endsWith("{\"bold\":false,\"color\":0,\"line\":\"ax\"}\n"
                                     "{\"bold\":false,\"color\":255,\"line\":\"b\"}\n"
                                     "{\"bold\":true,\"color\":16711680,\"line\":\"Error (3,2): Type mismatch\"}\n"))
        << colours.out.toStdString();
    const ProcessResult silent = runProcess(
        probePath(), {"script", "window", path, "1", "--hidden", "--silence-ms", "150", "--answer-prompt", "no"});
    EXPECT_EQ(silent.exitCode, 0) << silent.err.toStdString();
    EXPECT_EQ(silent.out, "{\"event\":\"shown\"}\n{\"event\":\"prompt\"}\n{\"event\":\"hidden\"}\n"
                          "{\"event\":\"shown\"}\n{\"event\":\"prompt\"}\n{\"event\":\"closed\"}\n");
}

namespace {

const char* kBoxes = "x = MsgBox(\"Keep going?\", vbYesNo + vbQuestion + vbDefaultButton2, \"Check\")\n"
                     "WScript.Echo \"answer \" & x\n"
                     "n = InputBox(\"Your name?\", \"Name\", \"Anna\")\n"
                     "WScript.Echo \"name \" & n\n"
                     "c = InputBox(\"Again?\", \"Name\", \"Zed\")\n"
                     "WScript.Echo \"second [\" & c & \"]\"\n";

QStringList outputLines(const QByteArray& out)
{
    QStringList lines;
    for (const QByteArray& l : out.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(l).object();
        if (o.contains("line"))
            lines << o.value("line").toString();
    }
    return lines;
}

} // namespace

// MsgBox and InputBox in a hidden window ask nobody: their texts join the
// output, MsgBox answers its default button and InputBox its default text.
TEST(ScriptWindowBoxes, AHiddenWindowTakesTheDefaultsAndShowsTheTexts)
{
    TActiveScriptsList list;
    list.AddScript("Boxes", "VBScript", kBoxes);
    const QString path = testTempDir() + "/boxes.dat";
    ASSERT_TRUE(list.SaveToFile(path));
    const ProcessResult r = runProcess(probePath(), {"script", "window", path, "0", "--hidden"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(outputLines(r.out),
              (QStringList{"Keep going?", "answer 7", "Your name?", "name Anna", "Again?", "second [Zed]"}))
        << r.out.toStdString();
}

// In the shown window of a real run the boxes are asked: the drive file
// answers No, types a name into the one-line dialog and cancels the next
// (an empty text); the report names each box with its answer. Without a
// drive file and nobody there, the defaults are taken.
TEST(ScriptWindowBoxes, TheShownWindowAsksAndTheDriverAnswers)
{
    saveUserScripts({{"Boxes", kBoxes}}, "VBScript");
    const QString report = testTempDir() + "/boxes-report.jsonl";
    const QString drive = testTempDir() + "/boxes-drive.json";
    ASSERT_TRUE(writeFileBytes(drive, R"([{"answer":"no"},{"text":"Bertha"},{"cancel":true},)"
                                      R"({"wait":"idle"},{"dump":true}])"));
    const QStringList run{programPath(), "--verb", "MyScripts", "--edit-flag", "0", "--script-index", "0",
                          "--wait-program"};
    const ProcessResult r = runProcess(writerPath(), run, 120000, {},
                                       {"TESSIVO_UI_REPORT=" + report, "TESSIVO_UI_DRIVE=" + drive});
    ASSERT_FALSE(r.crashed) << r.err.toStdString();
    EXPECT_EQ(lineStarting(r.out, "exit "), "0") << r.out.toStdString() << r.err.toStdString();
    QList<QJsonObject> messages, states;
    for (const QByteArray& l : readFileBytes(report).split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(l).object();
        if (o.value("event") == "message")
            messages << o;
        else if (o.value("event") == "state")
            states << o;
    }
    ASSERT_EQ(messages.size(), 3) << readFileBytes(report).toStdString();
    EXPECT_EQ(messages[0].value("title").toString(), "Check");
    EXPECT_EQ(messages[0].value("text").toString(), "Keep going?");
    EXPECT_EQ(messages[0].value("answer").toString(), "no");
    EXPECT_EQ(messages[1].value("kind").toString(), "text");
    EXPECT_EQ(messages[1].value("title").toString(), "Name");
    EXPECT_EQ(messages[1].value("text").toString(), "Your name?\nBertha");
    EXPECT_EQ(messages[1].value("answer").toString(), "ok");
    EXPECT_EQ(messages[2].value("answer").toString(), "cancel");
    ASSERT_FALSE(states.isEmpty()) << readFileBytes(report).toStdString();
    QStringList lines;
    for (const QJsonValue& l : states.back().value("lines").toArray())
        lines << l.toObject().value("line").toString();
    EXPECT_EQ(lines, (QStringList{"answer 7", "name Bertha", "second []"}));

    // Nobody there and no drive file: the defaults, the texts on stderr.
    const ProcessResult alone = runProcess(writerPath(), run, 120000, {}, {"TESSIVO_NONINTERACTIVE=1"});
    ASSERT_FALSE(alone.crashed) << alone.err.toStdString();
    EXPECT_TRUE(alone.err.contains("answer 7\nname Anna\nsecond [Zed]")) << alone.err.toStdString();
    EXPECT_TRUE(alone.err.contains("Your name?")) << alone.err.toStdString();
}

// The language's CreateObject refuses a name it does not make with 429
// naming it; the root object's CreateObject keeps its documented empty
// answer (Nothing) for the same name.
TEST(ScriptWindowBoxes, CreateObjectNamesWhatItCannotMakeWhereTheRootAnswersNothing)
{
    TActiveScriptsList list;
    list.AddScript("Create", "VBScript",
                   "Set o = WScript.CreateObject(\"X.Y\")\nWScript.Echo \"root \" & (o Is Nothing)\n"
                   "On Error Resume Next\nSet p = CreateObject(\"X.Y\")\nWScript.Echo Err.Number & \" \" & Err.Description\n"
                   "Err.Clear\nSet p = CreateObject(\"Scripting.Spreadsheet\")\n"
                   "WScript.Echo Err.Number & \" \" & Err.Description\n");
    const QString path = testTempDir() + "/create.dat";
    ASSERT_TRUE(list.SaveToFile(path));
    const ProcessResult r = runProcess(probePath(), {"script", "window", path, "0", "--hidden"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The root object says in the output what it could not make.
    EXPECT_EQ(outputLines(r.out), (QStringList{"CreateObject: Cannot create object 'X.Y': no such class", "root True",
                                               "429 Cannot create object 'X.Y'",
                                               "429 Cannot create object 'Scripting.Spreadsheet'"}))
        << r.out.toStdString();
}
