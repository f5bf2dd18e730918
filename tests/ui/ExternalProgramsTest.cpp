// Outside programs start from an argument vector: names with quotes, blanks,
// "$()", ";" and line breaks each arrive as one argument and run nothing;
// capture reads standard output only, with standard input from /dev/null,
// and a capture that reaches its bound ends the child.

#include "TestSupport.h"
#include "UiTestSupport.h"

#include "core/exec/ExternalPrograms.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <csignal>
#include <thread>

using namespace tessivo;
using namespace tessivo::test;

namespace {
// A script that prints each of its arguments followed by a NUL byte.
QString argsScript()
{
    // The blank in the script's own name means the program path, too, has to reach the system
    // unsplit.
    const QString path = testTempDir() + "/print args.sh";
    // The shell's printf gets "%s\0" and runs once per argument. No argument can hold a NUL, so it
    // separates names safely even when one contains a line break.
    writeFileBytes(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Reverses the script's output: "a\0b\0" splits into "a", "b" and an empty tail, and that tail is
// dropped. Only one empty entry goes, so an empty last argument would still be seen.
QStringList splitNul(const QByteArray& out)
{
    QStringList list;
    for (const QByteArray& part : out.split('\0'))
        list << QString::fromUtf8(part);
    if (!list.isEmpty() && list.back().isEmpty())
        list.removeLast();
    return list;
}

QStringList hostileNames()
{
    // A shell that expanded the "$(...)" or the backtick name would create this file, so its
    // absence shows that the names stayed plain text.
    const QString marker = testTempDir() + "/pwned";
    return {"plain.pdf", "with space.pdf", "quote\"inside.pdf", "it's.pdf", "$(touch " + marker + ").pdf",
            "`touch " + marker + "`.pdf", "semi;touch " + marker + ".pdf", "line\nbreak.pdf", "-dash.pdf",
            "$HOME", "*", "back\\slash"};
}
} // namespace

TEST(ExternalPrograms, EachNameArrivesAsOneArgument)
{
    const QStringList names = hostileNames();
    const TCaptureResult r = RunConsoleCapture(argsScript(), names, QString());
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.limitHit);
    EXPECT_EQ(r.exitCode, 0);
    // Comparing whole lists checks the number, order and bytes of the arguments together; a name
    // split at its blank would make the list longer.
    EXPECT_EQ(splitNul(r.output), names);
    EXPECT_FALSE(QFile::exists(testTempDir() + "/pwned")) << "a name ran a command";
}

TEST(ExternalPrograms, StoredParametersSplitByQuotesThenMacrosPerArgument)
{
    for (const QString& name : hostileNames()) {
        const QString file = testTempDir() + "/" + name;
        // The parameter string is split before the macros are filled in, so a quote or blank in
        // the file name can't shift the argument borders. The last argument shows a macro being
        // replaced inside a longer word.
        const QStringList args = ExpandExternalAppParams(
            "\"$AFFull\" -p $PageNum \"two words\" --in=$AFFull", file, 7);
        EXPECT_EQ(args, (QStringList{file, "-p", "7", "two words", "--in=" + file})) << name.toStdString();
        const TCaptureResult r = RunConsoleCapture(argsScript(), args, QString());
        EXPECT_EQ(splitNul(r.output), args) << name.toStdString();
    }
    // Without quotes around the macro, the blank in "a b" still doesn't split: two macros give two
    // arguments, not four.
    EXPECT_EQ(ExpandExternalAppParams("$AFFull $AFFull", "a b", 1), (QStringList{"a b", "a b"}));
    // Every macro of the menu, and nothing of what they put in read again.
    EXPECT_EQ(ExpandExternalAppParams("$AFFull|$AFName|$SFListFull|$SFListName|$PageNum", "/d/x $PageNum $AFName.pdf", 4),
              (QStringList{"/d/x $PageNum $AFName.pdf|x $PageNum $AFName.pdf|/d/x $PageNum $AFName.pdf|"
                           "x $PageNum $AFName.pdf|4"}));
    // Only double quotes group words, and they are removed; single quotes and "$(x)" pass through
    // as ordinary characters.
    EXPECT_EQ(SplitParameters("a \"b c\" $(x) 'q'"), (QStringList{"a", "b c", "$(x)", "'q'"}));
    EXPECT_FALSE(QFile::exists(testTempDir() + "/pwned"));
}

TEST(ExternalPrograms, ExternalAppEntryRunsInTheFilesFolder)
{
    // The blank and "$(x)" in the folder name test the working folder the way the other names test
    // arguments.
    const QString folder = testTempDir() + "/docs $(x)";
    QDir().mkpath(folder);
    const QString file = folder + "/report \"final\".pdf";
    const QString script = testTempDir() + "/where.sh";
    writeFileBytes(script, "#!/bin/sh\npwd\nprintf '[%s]' \"$1\"\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray entry = "<app>" + script.toLatin1() + "</app>\r\n<WorkDir>$AFDir</WorkDir>\r\n"
                             "<params>\"$AFFull\"</params>";
    // The script prints the folder it runs in and its one argument.
    const QString out = RunExternalAppForText(entry, file, 3);
    // pwd ends its line with a line break, then the argument follows in brackets, so a file name
    // cut at its blank or stripped of its quotes would show up here.
    EXPECT_EQ(out, folder + "\n[" + file + "]");
}

TEST(ExternalPrograms, StandardInputIsNotThePipe)
{
    // cat would wait for input forever if standard input were left open to us.
    const TCaptureResult r = RunConsoleCapture("cat", {}, QString());
    // With /dev/null as input, cat meets the end of file at once, so it exits with 0, prints
    // nothing and reaches no limit.
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.limitHit);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.output.isEmpty());
}

TEST(ExternalPrograms, OutputBoundEndsTheChild)
{
    const QString pidFile = testTempDir() + "/yes.pid";
    TCaptureLimits limits;
    limits.maxBytes = 64 * 1024;
    // After -c and its command text, sh takes the next argument as $0, so the file path needs no
    // quoting inside the command. exec keeps the process id, so the number written is that of yes
    // itself.
    const TCaptureResult r = RunConsoleCapture("/bin/sh", {"-c", "echo $$ > \"$0\"; exec yes", pidFile}, QString(), limits);
    ASSERT_TRUE(r.started);
    EXPECT_TRUE(r.limitHit);
    // yes never stops on its own, so the output must be cut at exactly 65536 bytes, even if the
    // last read brought more.
    EXPECT_EQ(r.output.size(), limits.maxBytes);
    EXPECT_TRUE(r.output.startsWith("y\ny\n"));
    const pid_t pid = readFileBytes(pidFile).trimmed().toInt();
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only asks whether the process exists. A zombie would still
    // count as existing, so the failure also shows that the child was waited for.
    EXPECT_NE(::kill(pid, 0), 0) << "the child was ended and reaped";
}

TEST(ExternalPrograms, TimeBoundEndsTheChild)
{
    const QString pidFile = testTempDir() + "/sleep.pid";
    TCaptureLimits limits;
    // This time bound is counted in polls, and two are far fewer than a sleep of 600 seconds
    // needs.
    limits.maxPolls = 2;
    const TCaptureResult r =
        RunConsoleCapture("/bin/sh", {"-c", "echo $$ > \"$0\"; echo started; exec sleep 600", pidFile}, QString(), limits);
    ASSERT_TRUE(r.started);
    EXPECT_TRUE(r.limitHit);
    // Output that arrived before the limit is kept, not thrown away with the ended child.
    EXPECT_EQ(r.output, "started\n");
    const pid_t pid = readFileBytes(pidFile).trimmed().toInt();
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0);
}

// The caller's poll (a window processing its events) ends the program when
// it says so: a long time bound does not hold the run, and the child is gone.
TEST(ExternalPrograms, APollThatSaysStopEndsTheChild)
{
    const QString pidFile = testTempDir() + "/polled.pid";
    TCaptureLimits limits;
    limits.maxPolls = 6000;
    int polls = 0;
    // The count starts only once the file exists, because && skips the increment before that. The
    // second counted poll asks for the stop, and a final count of 2 shows that no poll followed
    // it.
    limits.onPoll = [&] { return QFileInfo::exists(pidFile) && ++polls >= 2; };
    const TCaptureResult r =
        RunConsoleCapture("/bin/sh", {"-c", "echo $$ > \"$0\"; echo started; exec sleep 600", pidFile}, QString(), limits);
    ASSERT_TRUE(r.started);
    EXPECT_TRUE(r.cancelled);
    // A stop asked for by the caller is reported apart from a limit that was reached.
    EXPECT_FALSE(r.limitHit);
    EXPECT_EQ(polls, 2);
    const pid_t pid = readFileBytes(pidFile).trimmed().toInt();
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST(ExternalPrograms, ProgramThatCannotStart)
{
    const TCaptureResult r = RunConsoleCapture(testTempDir() + "/no such program", {}, QString());
    // A failed launch is reported through started, so callers can tell it from a program that ran
    // and returned an error code.
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(ShellExecuteAndWaitW(testTempDir() + "/no such program", QString(), "open", false, {}, false));
}

TEST(ExternalPrograms, RunAndWaitGivesTheExitCodeAndPassesArguments)
{
    const QString out = testTempDir() + "/args.out";
    const QString script = testTempDir() + "/write args.sh";
    // The first argument names the output file and is shifted away, so only the remaining ones are
    // recorded. The unusual exit code 3 can't be mistaken for the initial 0.
    writeFileBytes(script, "#!/bin/sh\nout=\"$1\"; shift\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out\"\nexit 3\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    int code = 0;
    ASSERT_TRUE(ShellExecuteAndWaitW(script, "\"" + out + "\" \"a b\" 'c' \"$(touch " + testTempDir() + "/pwned)\"",
                                     "open", false, {}, true, &code));
    EXPECT_EQ(code, 3);
    EXPECT_EQ(splitNul(readFileBytes(out)), (QStringList{"a b", "'c'", "$(touch " + testTempDir() + "/pwned)"}));
    EXPECT_FALSE(QFile::exists(testTempDir() + "/pwned"));
}

TEST(ExternalPrograms, CancelEndsTheProgramAndGivesFalse)
{
    const QString pidFile = testTempDir() + "/wait.pid";
    const QString script = testTempDir() + "/long.sh";
    writeFileBytes(script, "#!/bin/sh\necho $$ > \"$1\"\nexec sleep 60\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    int polls = 0;
    int code = 0;
    QElapsedTimer clock;
    clock.start();
    // Cancel once the program has said who it is.
    EXPECT_FALSE(ShellExecuteAndWaitW(script, "\"" + pidFile + "\"", "open", false,
                                      [&] { return ++polls > 1 && QFileInfo(pidFile).size() > 0; }, true, &code));
    EXPECT_LT(clock.elapsed(), 30000) << "the wait ended long before the program would have";
    // A cancelled run has no exit code of its own, so the initial 0 is replaced by -1.
    EXPECT_EQ(code, -1);
    const pid_t pid = readFileBytes(pidFile).trimmed().toInt();
    ASSERT_GT(pid, 0);
    // Ended and reaped: no such process any more, not even a zombie.
    EXPECT_NE(::kill(pid, 0), 0) << "the program still runs";
    // kill can also fail with EPERM for a process that is still there; ESRCH rules that out. errno
    // has to be read before another call changes it.
    EXPECT_EQ(errno, ESRCH);
}

TEST(ExternalPrograms, CancelThatNeverFiresWaitsForTheEnd)
{
    // A start value that the program doesn't return proves that the code was really written.
    int code = -5;
    EXPECT_TRUE(ShellExecuteAndWaitW("/bin/sh", "-c \"exit 4\"", "open", false, [] { return false; }, false, &code));
    EXPECT_EQ(code, 4);
}

TEST(ExternalPrograms, CommandFileModeWithoutATerminalSaysSo)
{
    const QByteArray path = qgetenv("PATH");
    // The search path is narrowed to a folder without a terminal. It is put back before the
    // checks, so a failure can't leave later tests with the changed path.
    qputenv("PATH", QFile::encodeName(testTempDir()));
    testing::internal::CaptureStderr();
    const bool ran = ShellExecuteAndWaitW("/bin/true", QString(), "open", true, {}, false);
    const std::string err = testing::internal::GetCapturedStderr();
    qputenv("PATH", path);
    EXPECT_FALSE(ran);
    EXPECT_NE(err.find("No terminal emulator was found to run /bin/true"), std::string::npos) << err;
}

TEST(ExternalPrograms, CommandFileModeStartsTheTerminalWithAnArgumentVector)
{
    // A stand-in terminal that runs what follows its option, as the real ones do.
    const QString bin = testTempDir() + "/bin";
    QDir().mkpath(bin);
    // shift drops the terminal's option, and exec "$@" runs the rest with its argument borders
    // intact.
    writeFileBytes(bin + "/xterm", "#!/bin/sh\nshift\nexec \"$@\" < /dev/null\n");
    QFile::setPermissions(bin + "/xterm", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");
    const QString out = testTempDir() + "/cmdfile.out";
    const QString script = testTempDir() + "/write.sh";
    writeFileBytes(script, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" + out.toUtf8() + "\"\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QStringList command = TerminalCommandFor(script, {"x"});
    const bool ran = ShellExecuteAndWaitW(script, "\"a b\" \"$(touch " + testTempDir() + "/pwned)\"", "open", true, {}, false);
    qputenv("PATH", path);
    ASSERT_FALSE(command.isEmpty());
    EXPECT_EQ(command.front(), bin + "/xterm");
    EXPECT_TRUE(ran);
    EXPECT_EQ(splitNul(readFileBytes(out)), (QStringList{"a b", "$(touch " + testTempDir() + "/pwned)"}));
    EXPECT_FALSE(QFile::exists(testTempDir() + "/pwned"));
}

TEST(ExternalPrograms, ProbeRunWritesTheCapturedOutput)
{
    const QStringList names = hostileNames();
    const ProcessResult r = runProbe(QStringList{"run", "--", argsScript()} + names);
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(splitNul(r.out), names);
    EXPECT_FALSE(QFile::exists(testTempDir() + "/pwned"));
    // The probe turns a program that can't start into exit code 1.
    const ProcessResult missing = runProbe({"run", testTempDir() + "/no such program"});
    EXPECT_EQ(missing.exitCode, 1);
}

TEST(ExternalPrograms, OutputIsUtf8AndStrayBytesAreWindows1252)
{
    // Valid UTF-8 sequences are kept, and each byte outside one is read by itself as Windows-1252:
    // E9 alone gives é, and the cut E2 82 gives â and ‚. The last case mixes both, so one stray FF
    // doesn't change how the emoji before it is read.
    const std::pair<QByteArray, QString> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC", QString::fromUtf8("café €")},
        // Bytes that are no UTF-8: a lone lead, a stray continuation, an
        // overlong form, an encoded surrogate, a sequence cut at the end.
        {"caf\xE9", QString::fromUtf8("café")},
        {"\x80 \x9F", QString::fromUtf8("€ Ÿ")},
        {"\xC0\xAF", QString::fromUtf8("À¯")},
        {"\xED\xA0\x80", QString::fromUtf8("í\xC2\xA0€")},
        {"ok\xE2\x82", QString::fromUtf8("okâ‚")},
        {"\xF0\x9F\x98\x80\xFF", QString::fromUtf8("😀ÿ")},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(DecodeProgramOutput(bytes), text) << bytes.toHex().toStdString();
}
