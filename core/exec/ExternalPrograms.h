#pragma once
// Running other programs: open a file with the desktop's program and go on;
// run a program and wait for it, with a cancel question between polls; run a
// console program and take what it prints. Programs always start from an
// argument vector: a file name with quotes, blanks, "$()" or line breaks is
// one argument and no shell ever reads it.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>

namespace tessivo {

// Splits a stored parameter text into arguments by the usual quoting rules
// (blanks separate, double quotes group, tripled quotes give one quote); no
// variables, globs or substitutions are expanded.
QStringList SplitParameters(const QString& parameters);

// Opens a file with its default program (an executable file runs itself
// with the parameters); true when it was started.
bool ShellOpenFileW(const QString& file, const QString& parameters);

using TCancelCallback = std::function<bool()>;

// Starts file with the parameters (verb "runas": elevated), then waits,
// polling every 100 ms; between polls cancel (when given) may end the wait,
// and with pumpMessages the caller's pending events are processed. With
// viaCommandFile the program runs in a terminal window that stays open until
// Enter is pressed; without a terminal emulator that is said in one message
// and nothing runs. True when the program was started and finished. A
// cancel ends the program (the terminal window with viaCommandFile; an
// elevated program, which runs as another user, is left to end by itself)
// and gives false. exitCode (when given) receives the code, or -1 when the
// program crashed, was cancelled or never started.
bool ShellExecuteAndWaitW(const QString& file, const QString& parameters, const QString& verb,
                          bool viaCommandFile, const TCancelCallback& cancel, bool pumpMessages,
                          int* exitCode = nullptr);

// The terminal emulator used for viaCommandFile and the arguments that run
// program with args in it; empty when none is installed.
QStringList TerminalCommandFor(const QString& program, const QStringList& args);

struct TCaptureLimits {
    qint64 maxBytes = 1024 * 1024; // output kept
    int maxPolls = 150;            // 100 ms polls after the first (about 15 s)
    // Called between polls (a window processes its events there); true
    // ends the program at once.
    std::function<bool()> onPoll;
};

struct TCaptureResult {
    bool started = false;
    bool cancelled = false; // onPoll asked to stop: the child was ended
    bool limitHit = false; // output or time bound reached: the child was ended
    int exitCode = -1;
    QByteArray output;     // standard output only; standard error goes to ours
};

// Runs a console program with standard input from /dev/null and standard
// output captured, in workingFolder (empty: ours).
TCaptureResult RunConsoleCapture(const QString& program, const QStringList& args,
                                 const QString& workingFolder,
                                 const TCaptureLimits& limits = TCaptureLimits());

// Macros of an external-application entry's parameters, in their menu order.
inline constexpr std::array<const char*, 5> ExternalAppParamMacros = {
    "$AFFull", "$AFName", "$SFListFull", "$SFListName", "$PageNum"};

// The entry's "params" split into arguments, then the macros replaced
// inside each argument: "$AFFull" and "$SFListFull" by the file's full
// name, "$AFName" and "$SFListName" by its name (the lists of one file),
// "$PageNum" by the page number.
QStringList ExpandExternalAppParams(const QString& params, const QString& fileName, int pageNumber);

// Runs the tag string's "app" in "WorkDir" ("$AFDir": the file's folder) with
// the expanded "params" and returns what it printed, trimmed of blanks and
// control characters at both ends.
QString RunExternalAppForText(const QByteArray& entry, const QString& fileName, int pageNumber);

// What one run of an entry gave: the trimmed output (UTF-8, bytes that are
// not UTF-8 read as Windows-1252), the exit code, and why it failed.
struct TExternalAppText {
    bool ok = false;   // started and ended within the limits
    QString text;      // also what was read before a limit was hit
    int exitCode = -1;
    bool truncated = false; // stopped at maxBytes of output
    QString error;     // names the program and what went wrong
};

// RunExternalAppForText under the given limits, saying what failed: a
// program that is not named or cannot start, one that is still running
// when the time runs out. One that prints more than maxBytes is stopped
// and its first maxBytes are the output.
TExternalAppText RunExternalAppCapture(const QByteArray& entry, const QString& fileName, int pageNumber,
                                       const TCaptureLimits& limits);

// Program output as text: UTF-8, where a byte does not start or continue a
// valid sequence it is read as Windows-1252.
QString DecodeProgramOutput(const QByteArray& bytes);

} // namespace tessivo
