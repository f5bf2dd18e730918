// Dynamic stamp text that runs things, through the probe as a job runs it:
// outside programs from the user's list (arguments, pages, work folder,
// failures, floods), the programs a template brings, the user's script
// functions, custom texts and Bates numbers. Stamped files are judged by
// pdftotext per page, qpdf --check and qpdf's view of the content streams.

#include "StampingTestUtil.h"

#include "core/config/ProgramPaths.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/lists/FunctionScripts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace tessivo::test;
using namespace tessivo::test::stamps;

namespace {

// Each test has a settings root and user data folder of its own: the
// user's list of programs and function scripts live there.
class DynTextJob : public ::testing::Test {
protected:
    // The current settings root is read before useConfigRoot() replaces it, because TearDown()
    // puts that value back. A fatal assertion in here keeps gtest from running the test body.
    void SetUp() override
    {
        TESSIVO_REQUIRE_TOOL("qpdf");
        TESSIVO_REQUIRE_TOOL("pdftotext");
        ASSERT_TRUE(tmp.isValid());
        // The canonical path has its symbolic links resolved. The first test compares it with what
        // "pwd -P" prints, which is resolved too, so a temporary folder reached through a link
        // would otherwise not match. The slash at the end lets the tests append names directly.
        dir = QFileInfo(tmp.path()).canonicalFilePath() + "/";
        oldRoot = qgetenv("TESSIVO_CONFIG_ROOT");
        useConfigRoot("config");
    }
    void TearDown() override
    {
        qputenv("TESSIVO_CONFIG_ROOT", oldRoot);
        tessivo::ResetUserDataFolderCache();
    }
    // Makes the folder, points the environment at it and then drops the cached user data folder,
    // in that order, so that the next lookup works from the new root. A test may call it again to
    // go on as another user whose lists are still empty, as the template test does.
    void useConfigRoot(const QString& name)
    {
        QDir().mkpath(dir + name);
        qputenv("TESSIVO_CONFIG_ROOT", QFile::encodeName(dir + name));
        tessivo::ResetUserDataFolderCache();
    }
    // Returns the full path even when writing fails: the EXPECT marks the test as failed but lets
    // it go on.
    QString write(const QString& name, const QByteArray& bytes)
    {
        EXPECT_TRUE(writeFileBytes(dir + name, bytes));
        return dir + name;
    }
    // An executable shell script.
    QString program(const QString& name, const QByteArray& body)
    {
        const QString path = write(name, "#!/bin/sh\n" + body + "\n");
        // setPermissions() replaces the whole set of bits, so the present ones are read first and
        // the owner's execute bit is added to them.
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
        return path;
    }
    // The four values go between their tags as they are, with no escaping, so a caller must not
    // pass text that looks like a tag. An empty work folder or parameter string leaves an empty
    // element, not a missing one.
    static QString entry(const QString& name, const QString& app, const QString& workDir, const QString& params)
    {
        return "<Name>" + name + "</Name><app>" + app + "</app><WorkDir>" + workDir + "</WorkDir><params>" + params +
               "</params>";
    }
    // Function scripts of the user's list, in the stamp tool's folder.
    void functionScripts(const std::vector<std::tuple<QString, QString, QString>>& scripts)
    {
        // The list is written below the user data folder of the moment, so the settings root has
        // to be in place first. The ASSERT at the end leaves just this helper; a test goes on
        // after a failed save, marked as failed.
        tessivo::TActiveScriptsList list(tessivo::ScriptsAllFolders);
        for (const auto& [name, language, code] : scripts)
            list.AddScript("Stamp\\" + name, language, code);
        ASSERT_TRUE(list.SaveToFile(tessivo::GetUserDataFolder() + tessivo::FunctScriptsFile));
    }
    static QStringList textOptions(const QString& text) { return {"--text", text, "--dynamic", "--size", "6", "--anchor", "3"}; }
    // Evaluates a text through the probe's "dyntext" command with no PDF involved. The outcome is
    // JSON on standard output, which valueOf() reads, and warnings arrive on standard error.
    static ProcessResult dyntext(const QStringList& args) { return runProcess(probePath(), QStringList{"dyntext"} + args); }

    QTemporaryDir tmp{testTempDir() + "/dyntextjob-XXXXXX"};
    QString dir;
    QByteArray oldRoot;
};

// Output that is not JSON, or that has no "value", comes back as an empty string, just like a text
// that evaluates to nothing. That is why the callers assert the exit code before they compare.
QString valueOf(const ProcessResult& r)
{
    return QJsonDocument::fromJson(r.out).object()["value"].toString();
}

} // namespace

TEST_F(DynTextJob, ProgramsGetTheFileAsOneArgumentThePageAndTheFilesFolder)
{
    // Blanks, quotes, ";", "$(...)" and a macro in the name: no shell ever
    // reads it, and what a macro puts in is not expanded again.
    QDir().mkpath(dir + "in dir");
    const QString in = write("in dir/a \"b\" ;$(touch MARK) $PageNum.pdf", simplePdf(2));
    const QString out = dir + "out.pdf";
    // Prints the work folder and then each argument in its own brackets, which makes the argument
    // boundaries visible: a file name split at its blanks would show up as several bracket pairs.
    const QString app = program("args.sh", "printf 'cwd=%s' \"$(pwd -P)\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done");
    // The parameters make two arguments, split at the blank in this pattern and not at blanks that
    // a macro brings in. On page 2 the program gets the whole path, with "$PageNum.pdf" still
    // spelled out at its end, and then "p2".
    const QString e = entry("Args", app, "$AFDir", "$AFFull p$PageNum");
    const ProcessResult r = stamp(QStringList{in, out, "--external-app", e} + textOptions("[X1]"));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectQpdfCheck(out);
    for (int page = 1; page <= 2; ++page) {
        const QString text = pdfText(out, page).simplified();
        // The two-argument arg() fills %1 and %2 in one pass, and the second call fills %3, the
        // lowest marker left. The text was simplified first, so line breaks in the extracted page
        // count as single blanks.
        EXPECT_TRUE(text.contains(QString("cwd=%1 [%2] [p%3]").arg(dir + "in dir", in).arg(page))) << text.toStdString();
    }
    // Had a shell read the name, "touch MARK" would have left a file in the folder it ran in. Both
    // the work folder and the test's own folder are looked at.
    EXPECT_FALSE(QFileInfo::exists(dir + "in dir/MARK"));
    EXPECT_FALSE(QFileInfo::exists(dir + "MARK"));
}

TEST_F(DynTextJob, AProgramThatFailsFailsTheFileNamingItAndWritesNothing)
{
    const QString in = write("in.pdf", simplePdf(1));
    // Four ways to fail before there is any output to stamp: a path that does not exist, a bare
    // name to be searched on the path, a program that outlasts its time, and a good program with a
    // bad work folder. The sleeper uses exec so that the sleep takes over the shell's own process
    // and stopping the program leaves no child behind.
    const struct {
        const char* why;
        QString app;
        const char* message;
    } cases[] = {
        {"missing", dir + "no such program", "no such program cannot start: no such file"},
        {"not on the path", "tessivo-no-such-program", "tessivo-no-such-program cannot start: no such program on the path"},
        {"past the time-out", program("sleeps.sh", "echo started; exec sleep 60"), "sleeps.sh did not end within 1 s"},
        {"missing work folder", "/bin/echo", "cannot start: the work folder"},
    };
    for (const auto& c : cases) {
        const QString out = dir + "out.pdf";
        // The last case alone gets a work folder, and one that was not created. /bin/echo itself
        // can start, so the folder is the sole reason left for the failure.
        const QString workDir = QString(c.why) == "missing work folder" ? dir + "gone" : QString();
        const ProcessResult r = stamp(QStringList{in, out, "--app-timeout", "1", "--external-app",
                                                  entry("P", c.app, workDir, "x")} +
                                      textOptions("[X1]"));
        EXPECT_EQ(r.exitCode, 1) << c.why;
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(QString::fromUtf8(c.message))) << c.why << ": " << r.err.toStdString();
        // The cases share one output path, so this check also shows that the next case starts
        // without a file from this one.
        EXPECT_FALSE(QFileInfo::exists(out)) << c.why;
    }
}

TEST_F(DynTextJob, AnExitCodeIsAWarningAndAFloodIsCutToTheStampsLength)
{
    const QString in = write("in.pdf", simplePdf(1));
    const QString three = entry("Three", program("three.sh", "echo three; exit 3"), "", "");
    // Ten megabytes; the program is stopped at the cap.
    const QString flood = entry("Flood", program("flood.sh", "head -c 10000000 /dev/zero | tr '\\0' A"), "", "");
    const QString out = dir + "out.pdf";
    const ProcessResult r = stamp(QStringList{in, out, "--external-app", three, "--external-app", flood} +
                                  textOptions("<[X1]>[X2]"));
    // Unlike a program that cannot start or runs out of time, one that ends with a nonzero code
    // still has its output stamped, and so does one stopped for printing too much. Both leave a
    // warning.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString err = QString::fromUtf8(r.err);
    EXPECT_TRUE(err.contains("warning: " + dir + "three.sh ended with exit code 3 on page 1")) << r.err.toStdString();
    EXPECT_TRUE(err.contains("flood.sh printed more than 65536 bytes")) << r.err.toStdString();
    expectQpdfCheck(out);
    EXPECT_TRUE(pdfText(out, 1).contains("<three>AAAA"));
    // Program output is held to the length of any stamp text.
    const QJsonObject json = qpdfJson(out);
    const QStringList contents = pageContents(json, 0);
    const QString stream = streamData(json, contents.last());
    // Two limits apply in turn: the program's output is capped at 65536 bytes, and the finished
    // text at 65000 characters. "<three>" takes 7 of those, so 64993 letters follow. The closing
    // ")Tj" right after them proves that the text ends there.
    EXPECT_TRUE(stream.contains("(<three>" + QString(65000 - 7, 'A') + ")Tj")) << stream.left(200).toStdString();
}

TEST_F(DynTextJob, ATemplatesProgramsRunOnlyOnceTheUserAllowsThem)
{
    const QString in = write("in.pdf", simplePdf(1));
    // The program touches this file, whose path it gets as its first argument, so the file's
    // existence tells whether the program ran.
    const QString marker = dir + "ran";
    const QString e = entry("Marker", program("marker.sh", "touch \"$1\"; echo marked"), "", marker);
    const QString model = dir + "model.stp";
    // Made by a user who has the program in the list.
    ASSERT_EQ(stamp(QStringList{in, dir + "first.pdf", "--external-app", e, "--save-model", model} + textOptions("[X1]"))
                  .exitCode,
              0);
    // Removing the file does two jobs: it proves that the program ran while the template was made,
    // and it clears the trace so that the check after the refused run means something.
    ASSERT_TRUE(QFile::remove(marker));

    // Opened, drawn and dumped by someone else, it starts nothing.
    useConfigRoot("other");
    ASSERT_EQ(runProcess(probePath(), {"stampmodel", "dump", model}).exitCode, 0);
    ASSERT_EQ(runProcess(probePath(), {"stampmodel", "paint", model, dir + "p.png", "100", "100"}).exitCode, 0);
    const ProcessResult refused = stamp({in, dir + "out.pdf", "--model", model});
    EXPECT_EQ(refused.exitCode, 1);
    const QString err = QString::fromUtf8(refused.err);
    EXPECT_TRUE(err.contains("This template proposes to run: Marker (" + dir + "marker.sh " + marker + "). Allow?"))
        << err.toStdString();
    EXPECT_TRUE(err.contains("was not allowed to run: nothing was stamped")) << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir + "out.pdf"));
    // One check covers the dump, the painting and the refused stamping, since none of them may
    // have started the program.
    EXPECT_FALSE(QFileInfo::exists(marker));

    const ProcessResult accepted = stamp({in, dir + "out.pdf", "--model", model, "--accept-template-apps"});
    ASSERT_EQ(accepted.exitCode, 0) << accepted.err.toStdString();
    EXPECT_TRUE(pdfText(dir + "out.pdf", 1).contains("marked"));
    EXPECT_TRUE(QFileInfo::exists(marker));
    // Accepted once, the entry is the user's own from then on.
    const ProcessResult again = stamp({in, dir + "again.pdf", "--model", model});
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(pdfText(dir + "again.pdf", 1).contains("marked"));
}

TEST_F(DynTextJob, ScriptFunctionsGetTheirArgumentThePageAndTheFile)
{
    functionScripts({
        {"Echo", "JScript", "function Echo(a) { return '<' + a + '>'; }"},
        {"Page", "JScript", "function Page() { return 'pg' + CurrentTask.PageNumber; }"},
        {"File", "JScript", "function File() { return BatchFile.Filename; }"},
    });
    const QString in = write("in.pdf", simplePdf(2));
    const QString out = dir + "out.pdf";
    // The backslash keeps the first ")" from ending Echo's argument and stays in the text, while
    // [p] inside the argument is evaluated before the call. On page 2 Echo receives "a\)b 2".
    const ProcessResult r = stamp(QStringList{in, out} + textOptions("[<Echo>](a\\)b [p]) [<Page>] [<File>]"));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectQpdfCheck(out);
    for (int page = 1; page <= 2; ++page) {
        const QString text = pdfText(out, page).simplified();
        EXPECT_TRUE(text.contains(QString("<a\\)b %1> pg%1 %2").arg(page).arg(in))) << text.toStdString();
    }
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

TEST_F(DynTextJob, AFailingScriptAddsNothingAndLogsOneWarning)
{
    functionScripts({
        {"Loop", "JScript", "function Loop() { for (;;) {} }"},
        {"Throw", "JScript", "function Throw() { throw new Error('boom'); }"},
        {"Basic", "VBScript", "Function Basic()\nBasic = \"vb\"\nEnd Function"},
        {"BasicFails", "VBScript", "Function BasicFails()\nBasicFails = 1 / 0\nEnd Function"},
        {"BasicLoop", "VBScript", "Function BasicLoop()\nDo: Loop\nEnd Function"},
    });
    // The endless loops are matched with their full message. For the thrown errors just the prefix
    // is given here; the error's own words are looked for after the loop. The limit is passed in
    // seconds and reported in milliseconds.
    const struct {
        const char* text;
        const char* warning;
    } cases[] = {
        {"a[<Loop>]b", "Script function Loop failed: the script function did not end within 1000 ms"},
        {"a[<Throw>]b", "Script function Throw failed: "},
        {"a[<BasicFails>]b", "Script function BasicFails failed: "},
        {"a[<BasicLoop>]b", "Script function BasicLoop failed: the script function did not end within 1000 ms"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = dyntext({c.text, "--script-timeout", "1"});
        ASSERT_EQ(r.exitCode, 0) << c.text << r.err.toStdString();
        EXPECT_EQ(valueOf(r), "ab") << c.text;
        // Empty parts are skipped so that the line break at the end does not count as a second
        // line. Exactly one warning may remain.
        const QStringList lines = QString::fromUtf8(r.err).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << c.text << r.err.toStdString();
        EXPECT_TRUE(lines[0].startsWith(QString("warning: ") + c.warning)) << lines[0].toStdString();
    }
    // What failed is said: the error in either language.
    EXPECT_TRUE(dyntext({"[<Throw>]"}).err.contains("boom"));
    EXPECT_TRUE(dyntext({"[<BasicFails>]"}).err.contains("Division by zero"));
    // A VBScript function gives its text.
    const ProcessResult basic = dyntext({"a[<Basic>]b"});
    ASSERT_EQ(basic.exitCode, 0) << basic.err.toStdString();
    EXPECT_EQ(valueOf(basic), "avbb");
    EXPECT_TRUE(basic.err.isEmpty()) << basic.err.toStdString();

    // A looping script is stopped and the stamp written without it.
    const QString in = write("in.pdf", simplePdf(1));
    const ProcessResult r = stamp(QStringList{in, dir + "out.pdf", "--script-timeout", "1"} + textOptions("x[<Loop>]y"));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(pdfText(dir + "out.pdf", 1).contains("xy"));
    EXPECT_TRUE(r.err.contains("Script function Loop failed")) << r.err.toStdString();
}

TEST_F(DynTextJob, CustomTextsAndTheBatesStartOfTheJob)
{
    // Custom texts count from 1, so [C0], [C9] and [Cx] give nothing and leave just their bars. In
    // the second case the start text 41 plus counter 2 gives 43, padded to six digits.
    const struct {
        QStringList args;
        const char* value;
    } cases[] = {
        {{"[C0]|[C1]|[C2]|[C9]|[Cx]", "--custom-text", "one", "--custom-text", "two"}, "|one|two||"},
        {{"[B]", "--bates-pattern", "N-%1", "--bates-start-text", "41", "--bates-counter", "2"}, "N-000043"},
        // A start text that is no number leaves the object's start.
        {{"[B]", "--bates-pattern", "N-%1", "--bates-start", "7", "--bates-start-text", "x7"}, "N-000007"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = dyntext(c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(valueOf(r), c.value) << c.args.join(' ').toStdString();
    }
    // The start text carries across the pages of a stamped file, and a
    // number past its digits fails the file instead of starting over at 0.
    const QString in = write("in.pdf", simplePdf(3));
    // With two digits and a start of 98 the pages get 98, 99 and 100. The third number does not
    // fit, so the whole three-page file fails. Limited to pages 1 and 2, the same settings succeed
    // below.
    const QStringList bates = {"--bates-pattern", "N%1", "--bates-digits", "2", "--bates-start-text", "98"};
    const ProcessResult r = stamp(QStringList{in, dir + "out.pdf"} + bates + textOptions("[B]"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("the Bates number 100 has more than 2 digits")) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir + "out.pdf"));
    const ProcessResult fits = stamp(QStringList{in, dir + "out.pdf", "--pages", "1-2"} + bates + textOptions("[B]"));
    ASSERT_EQ(fits.exitCode, 0) << fits.err.toStdString();
    EXPECT_TRUE(pdfText(dir + "out.pdf", 1).contains("N98"));
    EXPECT_TRUE(pdfText(dir + "out.pdf", 2).contains("N99"));
}
