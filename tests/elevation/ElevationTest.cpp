// Elevated starts through a stand-in pkexec first in PATH, the administrator
// test and IsElevationNeeded, driven through the probe as a process of a user
// who is not root: the tests themselves, or nobody (through setpriv) when the
// tests run as root, since root's "runas" never reaches pkexec.

#include "TestSupport.h"
#include "ElevationTestSupport.h"

#include "core/entry/ProgramEntry.h"
#include "platform/system/Elevation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QXmlStreamReader>
#include <cerrno>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tessivo::test::ProcessResult;
using namespace tessivo::test::elevated;

// The run's JSON line (the last) and what the started program printed
// before it.
struct ElevatedRun {
    // The tests read the keys ran, exit, cancelled, error and, for the event loop, ticks.
    QJsonObject result;
    // Either empty or ending in a newline, since the cut falls just after the line break before
    // the JSON line.
    QByteArray programOutput;
};

// Splits the probe's output at its last line break: for "first\n{...}\n" the final newline is
// dropped, the break is found at 5, the JSON starts at 6 and "first\n" remains as the program's
// output.
ElevatedRun readElevatedRun(const ProcessResult& r)
{
    // This is the probe's own exit code, 0 even when the started program failed; the program's
    // code is in the JSON's exit key.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    ElevatedRun run;
    QByteArray out = r.out;
    // Without this the last line break would be the one after the JSON, and the part to parse
    // would be empty.
    if (out.endsWith('\n'))
        out.chop(1);
    // With no line break left, lastIndexOf gives -1 and the sum 0: the whole output is the JSON
    // and the program printed nothing.
    const qsizetype lastLine = out.lastIndexOf('\n') + 1;
    run.result = QJsonDocument::fromJson(out.mid(lastLine)).object();
    run.programOutput = out.left(lastLine);
    // Output that is no JSON gives an empty object, whose missing keys read as false, 0 and "".
    // This check keeps such a run from satisfying the cases that expect ran to be false.
    EXPECT_TRUE(run.result.contains("ran")) << r.out.toStdString() << r.err.toStdString();
    return run;
}

// The exec keeps the process id, so $$ in the started script is the id of the process that was
// started as pkexec. The quoted "$@" hands on each argument as one word.
const QByteArray kPassThrough = "exec \"$@\"";

TEST(ElevatedStart, ExitCodesOfPkexecAndOfTheProgramAreToldApart)
{
    REQUIRE_A_USER_WHO_IS_NOT_ROOT();
    const struct {
        const char* name;
        QByteArray standIn; // the stand-in pkexec's behaviour
        const char* script; // the started program: /bin/sh -c SCRIPT
        bool ran;
        // -1 wherever there is no exit code of the program to report, which includes an end by a
        // signal.
        int exitCode;
        bool cancelled;
        const char* error; // contained in the error text; "" for none
        // The start of the output that must come through. A prefix is enough because the process
        // id after a marker that is passed on can't be known beforehand.
        QByteArray passedOn;
    } cases[] = {
        {"announced 0", kPassThrough, "echo PDFTESSIVO-ELEVATED $$; exit 0", true, 0, false, "", ""},
        {"announced 1", kPassThrough, "echo PDFTESSIVO-ELEVATED $$; exit 1", true, 1, false, "", ""},
        {"announced 126", kPassThrough, "echo PDFTESSIVO-ELEVATED $$; exit 126", true, 126, false, "", ""},
        {"announced 127", kPassThrough, "echo PDFTESSIVO-ELEVATED $$; exit 127", true, 127, false, "", ""},
        {"announced 255", kPassThrough, "echo PDFTESSIVO-ELEVATED $$; exit 255", true, 255, false, "", ""},
        {"prompt dismissed", "exit 126", "exit 0", false, -1, true, "", ""},
        {"pkexec refused", "exit 127", "exit 0", false, -1, false, "pkexec refused to start /bin/sh", ""},
        {"unannounced 126", kPassThrough, "exit 126", false, -1, true, "", ""},
        {"unannounced 127", kPassThrough, "exit 127", false, -1, false, "pkexec refused to start /bin/sh", ""},
        // pkexec keeps only 126 and 127 for itself.
        {"unannounced 5", kPassThrough, "exit 5", true, 5, false, "", ""},
        // Only the started process announces itself.
        {"another process's marker", kPassThrough, "echo PDFTESSIVO-ELEVATED 1; exit 126", false, -1, true, "",
         "PDFTESSIVO-ELEVATED 1\n"},
        {"marker not first", kPassThrough, "echo first; echo PDFTESSIVO-ELEVATED $$; exit 127", false, -1, false,
         "pkexec refused", "first\nPDFTESSIVO-ELEVATED "},
        {"ended by a signal", kPassThrough, "echo PDFTESSIVO-ELEVATED $$; kill -KILL $$", false, -1, false,
         "/bin/sh was ended by signal 9", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder, so an argument file left by an earlier case can't satisfy
        // the check at the end of the loop.
        const QString pkexec = standInPkexec(QStringLiteral("pkexec%1").arg(++n), c.standIn);
        const QString config = userFolder(QStringLiteral("config%1").arg(n));
        const ElevatedRun run =
            readElevatedRun(runProbeAsUser({"elevation", "run", "--runas", "--", "/bin/sh", "-c", c.script},
                                           environmentWithPath(pkexec, config)));
        EXPECT_EQ(run.result["ran"].toBool(), c.ran);
        EXPECT_EQ(run.result["exit"].toInt(), c.exitCode);
        EXPECT_EQ(run.result["cancelled"].toBool(), c.cancelled);
        const QString error = run.result["error"].toString();
        // Each string contains "", so a case without an error needs the comparison for equality
        // instead.
        if (*c.error)
            EXPECT_TRUE(error.contains(QLatin1String(c.error))) << error.toStdString();
        else
            EXPECT_EQ(error, "");
        EXPECT_TRUE(run.programOutput.startsWith(c.passedOn)) << run.programOutput.toStdString();
        // Any output starts with "", so the line above proves nothing for an empty passedOn.
        // Comparing emptiness shows that an accepted marker line was taken out.
        EXPECT_EQ(run.programOutput.isEmpty(), c.passedOn.isEmpty()) << run.programOutput.toStdString();
        // Every case went through the stand-in.
        EXPECT_TRUE(QFile::exists(pkexec + "/pkexec-arguments"));
    }
}

// Words that a shell would split, expand or drop if they were joined into one command line have to
// arrive unchanged, both at pkexec and at the program.
TEST(ElevatedStart, ArgumentsStayWordsAndTheProgramsOutputIsPassedOn)
{
    REQUIRE_A_USER_WHO_IS_NOT_ROOT();
    const QString pkexec = standInPkexec("pkexec", kPassThrough);
    const QString config = userFolder("config");
    // printf repeats its format for each argument, so every word gets a bracketed line of its own.
    // The "sh" passed after the script becomes $0 and is not among them.
    const QString script = "echo PDFTESSIVO-ELEVATED $$; printf '[%s]\\n' \"$@\"; exit 4";
    const QStringList words{"two words", "it's \"quoted\"", "$(touch made)", "-x", "*", ""};
    const ElevatedRun run = readElevatedRun(runProbeAsUser(
        QStringList{"elevation", "run", "--runas", "--", "/bin/sh", "-c", script, "sh"} + words,
        environmentWithPath(pkexec, config)));
    EXPECT_EQ(run.result["exit"].toInt(), 4);
    // The marker line is gone, and the empty last word still shows as [].
    EXPECT_EQ(run.programOutput, "[two words]\n[it's \"quoted\"]\n[$(touch made)]\n[-x]\n[*]\n[]\n");
    // pkexec is given the program and its arguments as they are.
    EXPECT_EQ(tessivo::test::readFileBytes(pkexec + "/pkexec-arguments"),
              (QStringList{"/bin/sh", "-c", script, "sh"} + words).join('\n').toUtf8() + '\n');
    EXPECT_FALSE(QFile::exists(tessivo::test::testTempDir() + "/made"));
}

// The probe counts timer ticks while it waits; a wait that blocked its event loop would leave the
// count near zero.
TEST(ElevatedStart, TheEventLoopRunsWhileTheProgramRuns)
{
    REQUIRE_A_USER_WHO_IS_NOT_ROOT();
    const ElevatedRun run = readElevatedRun(runProbeAsUser(
        {"elevation", "run", "--runas", "--", "/bin/sh", "-c", "echo PDFTESSIVO-ELEVATED $$; sleep 2; exit 0"},
        environmentWithPath(standInPkexec("pkexec", kPassThrough), userFolder("config"))));
    EXPECT_TRUE(run.result["ran"].toBool());
    // A 50 ms timer during 2 s: some 40 ticks on an idle machine.
    EXPECT_GE(run.result["ticks"].toInt(), 5);
}

TEST(ElevatedStart, WithoutPkexecItSaysWhichPackageBringsIt)
{
    REQUIRE_A_USER_WHO_IS_NOT_ROOT();
    // PATH holds this empty folder alone, so no pkexec can be found, not even one installed on the
    // machine.
    const QString empty = userFolder("nothing");
    const ElevatedRun run = readElevatedRun(
        runProbeAsUser({"elevation", "run", "--runas", "/bin/true"},
                       {"PATH=" + empty, "TESSIVO_CONFIG_ROOT=" + userFolder("config")}));
    EXPECT_FALSE(run.result["ran"].toBool());
    // A missing pkexec is an error with a text, to be told apart from a prompt the user dismissed.
    EXPECT_FALSE(run.result["cancelled"].toBool());
    EXPECT_EQ(run.result["error"].toString(), "Elevation needs the program pkexec (Debian package pkexec)");
}

TEST(ElevatedStart, TheProgramAnnouncesItselfAcrossItsTwoExecutables)
{
    REQUIRE_A_USER_WHO_IS_NOT_ROOT();
    // Run without pkexec first: the elevated run below can only be recognised if the program
    // prints its marker before anything else.
    const ProcessResult direct = tessivo::test::runProcess(tessivo::test::programPath(), {"-SetAllUsersDefauls"});
    ASSERT_TRUE(direct.out.startsWith("PDFTESSIVO-ELEVATED ")) << direct.out.toStdString();
    // Started elevated, the program becomes its desktop half for this mode:
    // its line names the process pkexec started all the same, so it is
    // taken, not passed on.
    const ElevatedRun run = readElevatedRun(
        runProbeAsUser({"elevation", "run", "--runas", "--", tessivo::test::programPath(), "-SetAllUsersDefauls"},
                       environmentWithPath(standInPkexec("pkexec", kPassThrough), userFolder("config"))));
    EXPECT_TRUE(run.result["ran"].toBool()) << run.result["error"].toString().toStdString();
    // Without a folder or a list nothing was set for all users: 0 steps.
    EXPECT_EQ(run.result["exit"].toInt(), 0);
    // Had the process id changed between the two executables, the marker would be passed on here,
    // as in the case of another process's marker above.
    EXPECT_EQ(run.programOutput, "");
}

// For root, 126 and 127 without a marker are the program's codes with ran true, where the same
// scripts behind pkexec count as dismissed or refused.
TEST(ElevatedStart, RootStartsTheProgramItselfAndEveryCodeIsItsOwn)
{
    if (!testsRunAsRoot())
        GTEST_SKIP() << "only root starts without pkexec; test skipped";
    // A pkexec that would refuse everything is never asked.
    const QString pkexec = standInPkexec("pkexec", "exit 127");
    const QString config = userFolder("config");
    for (const auto& [script, code] : {std::pair{"exit 126", 126}, std::pair{"exit 127", 127},
                                       std::pair{"echo PDFTESSIVO-ELEVATED $$; exit 3", 3}}) {
        SCOPED_TRACE(script);
        // The probe is started directly, not through runProbeAsUser, so that it stays root.
        const ElevatedRun run = readElevatedRun(tessivo::test::runProcess(
            tessivo::test::probePath(), {"elevation", "run", "--runas", "--", "/bin/sh", "-c", script}, 120000, {},
            environmentWithPath(pkexec, config)));
        EXPECT_TRUE(run.result["ran"].toBool());
        EXPECT_EQ(run.result["exit"].toInt(), code);
        // The third script prints a marker, and that line is taken out for root as well.
        EXPECT_EQ(run.programOutput, "");
    }
    EXPECT_FALSE(QFile::exists(pkexec + "/pkexec-arguments"));
    // Root needs no elevation, even where it could not write as anyone else.
    QDir().mkpath(config + "/machine");
    // Mode 0555 gives nobody write permission, but root isn't bound by the mode bits.
    setMode(config + "/machine", 0555);
    const ProcessResult r = tessivo::test::runProcess(tessivo::test::probePath(), {"elevation", "status"}, 120000,
                                                      {}, {"TESSIVO_CONFIG_ROOT=" + config});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(r.out).object(),
              (QJsonObject{{"administrator", true}, {"elevationType", 2}, {"needed", false}, {"neededForced", false}}));
}

// Elevation is needed as soon as one of the two places can't be written. Where the machine root
// doesn't exist yet, the folder that would hold it decides: config at 0755 gives false, at 0555
// true.
TEST(ElevationNeeded, UnlessTheUserCanWriteTheMachineRootAndTheProgramFolder)
{
    REQUIRE_A_USER_WHO_IS_NOT_ROOT();
    const struct {
        const char* name;
        bool makeMachineRoot;
        // machineMode is used only when makeMachineRoot is set; the rows without a machine root
        // carry 0.
        mode_t configMode, machineMode, programMode;
        bool needed;
    } cases[] = {
        {"both writable", true, 0755, 0755, 0755, false},
        {"machine root missing, its folder writable", false, 0755, 0, 0755, false},
        {"machine root read-only", true, 0755, 0555, 0755, true},
        {"machine root missing, its folder read-only", false, 0555, 0, 0755, true},
        {"program folder read-only", true, 0755, 0755, 0555, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString base = userFolder(QStringLiteral("case%1").arg(++n));
        const QString config = base + "/config", machine = config + "/machine", program = base + "/program";
        // The program folder is where the probe was started from: a link to it.
        for (const QString& folder : {config, program}) {
            ASSERT_TRUE(QDir().mkpath(folder));
            // Mode 0755 lets only the owner write, so a folder left to root would be read-only for
            // a probe that runs as nobody.
            giveToProbeUser(folder);
        }
        ASSERT_TRUE(QFile::link(tessivo::test::probePath(), program + "/tessivo-probe-all"));
        if (c.makeMachineRoot) {
            ASSERT_TRUE(QDir().mkpath(machine));
            giveToProbeUser(machine);
            setMode(machine, c.machineMode);
        }
        // The modes come last: in a config folder already at 0555 a user who is not root could not
        // create machine, nor the link in a read-only program folder.
        setMode(config, c.configMode);
        setMode(program, c.programMode);
        const ProcessResult r = runProbeAsUser({"elevation", "status"}, {"TESSIVO_CONFIG_ROOT=" + config},
                                               program + "/tessivo-probe-all");
        // Done before the assertions, because a failing ASSERT leaves the test at once and would
        // leave read-only folders behind. Where machine was not made, chmod merely fails and its
        // result is ignored.
        for (const QString& folder : {config, machine, program})
            ::chmod(QFile::encodeName(folder).constData(), 0755); // for the clean-up
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Whole objects are compared, so a missing or additional key fails too. Only needed
        // differs between the rows.
        EXPECT_EQ(QJsonDocument::fromJson(r.out).object(),
                  (QJsonObject{{"administrator", false}, {"elevationType", 3}, {"needed", c.needed},
                               {"neededForced", true}}))
            << r.out.toStdString();
    }
}

// Calls the function in this process instead of through the probe. "open" involves no pkexec, so
// the test runs for root and other users alike.
TEST(ElevatedStart, TheWaitTakesReentrantStartsAndVerbsInAnyCase)
{
    // QCoreApplication keeps references to argc and argv, so they are locals that outlive it.
    int argc = 1;
    char name[] = "tessivo_tests_elevation";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // -1 is none of the codes the scripts give, so a code that was never stored shows up.
    int inner = -1, outer = -1;
    bool innerRan = false;
    // A start made while the first one waits ends first and gives its own code.
    QTimer::singleShot(50, [&] {
        innerRan = tessivo::platform::ShellExecuteAndWait("/bin/sh", {"-c", "exit 7"}, inner, "OPEN");
    });
    EXPECT_TRUE(tessivo::platform::ShellExecuteAndWait("/bin/sh", {"-c", "sleep 1; exit 4"}, outer, "Open"));
    // Stays false if the timer never fired during the wait.
    EXPECT_TRUE(innerRan);
    EXPECT_EQ(inner, 7);
    EXPECT_EQ(outer, 4);
    // "open" knows no prompt: 126 is the program's code.
    EXPECT_TRUE(tessivo::platform::ShellExecuteAndWait("/bin/sh", {"-c", "exit 126"}, outer, "open"));
    EXPECT_EQ(outer, 126);
    // /bin/true exists, so it is the unknown verb that raises the error.
    EXPECT_THROW(tessivo::platform::ShellExecuteAndWait("/bin/true", {}, outer, "edit"), tessivo::platform::EStartError);
    try {
        tessivo::platform::ShellExecuteAndWait(tessivo::test::testTempDir() + "/missing", {}, outer, "open");
        // Reached only when nothing was thrown; an exception of another type would leave the test
        // and fail it as well.
        ADD_FAILURE() << "a missing program started";
    } catch (const tessivo::platform::EFunctionError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
        // The number and text are those of ENOENT on Linux, the same code ErrorCode() gives.
        EXPECT_STREQ(e.what(), "Function posix_spawn failed with message: 2 - No such file or directory");
    }
}

TEST(FunctionError, NamesTheFunctionTheCodeAndTheSystemsText)
{
    const struct {
        std::function<void()> raise;
        int code;
        const char* text;
    } cases[] = {
        {[] { tessivo::platform::RaiseFunctionError("waitpid", ECHILD); }, ECHILD,
         "Function waitpid failed with message: 10 - No child processes"},
        {[] {
             // Set directly before the call, since errno is where the function finds its code and
             // any call in between could change it.
             errno = EACCES;
             tessivo::platform::RaiseLastFunctionError("open");
         },
         EACCES, "Function open failed with message: 13 - Permission denied"},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << "nothing raised for " << c.text;
        } catch (const tessivo::platform::EFunctionError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code);
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

// Checks the policy file twice: xmllint judges its form, then a reader collects the action's id,
// its defaults and the program path by which pkexec finds the action.
TEST(PolkitAction, IsValidAndLetsPkexecRunTheInstalledProgram)
{
    TESSIVO_REQUIRE_TOOL("xmllint");
    const QString policy = TESSIVO_POLKIT_POLICY;
    // Against polkit's own document type where polkit is installed.
    const QString dtd = "/usr/share/polkit-1/policyconfig-1.dtd";
    // --noout keeps the document itself from being printed, and --nonet keeps xmllint from
    // fetching a document type over the network.
    QStringList args{"--noout", "--nonet"};
    if (QFile::exists(dtd))
        args << "--dtdvalid" << dtd;
    const ProcessResult lint = tessivo::test::runProcess("xmllint", args << policy);
    EXPECT_EQ(lint.exitCode, 0) << lint.err.toStdString();
    // xmllint can print a warning and still exit with 0, so its error output has to be empty too.
    EXPECT_EQ(lint.err, "");

    QFile file(policy);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QString action, execPath;
    QStringList defaults;
    // readElementText moves on to the element's end, and the next readNext continues from there.
    // atEnd is also true after a parse error, hence the hasError check behind the loop.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"action")
            action = xml.attributes().value("id").toString();
        else if (xml.name().startsWith(u"allow_"))
            defaults << xml.readElementText();
        else if (xml.name() == u"annotate" && xml.attributes().value("key") == u"org.freedesktop.policykit.exec.path")
            execPath = xml.readElementText();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(action, "org.pdftessivo.worker");
    // Exactly three allow_ elements, all with the same value; a fourth one or a differing one
    // fails.
    EXPECT_EQ(defaults, QStringList(3, "auth_admin_keep"));
    // The slash after the prefix matters: with a prefix of /opt/app, a path under /opt/app2 would
    // otherwise pass.
    EXPECT_TRUE(execPath.startsWith(QStringLiteral(TESSIVO_INSTALL_PREFIX "/"))) << execPath.toStdString();
    EXPECT_TRUE(execPath.endsWith("/PDF-Tessivo")) << execPath.toStdString();
}

} // namespace
