#pragma once
// Whether an operation needs administrator rights, and starting a program
// (usually this program in one of its elevated modes) with or without them
// while the caller's event loop keeps running.
//
// Linux has no split token: "administrator" is root, and elevation is
// pkexec. pkexec starts the program with a clean environment, so an
// elevated child gets everything it needs as arguments, never through
// environment variables (TESSIVO_CONFIG_ROOT does not reach it either).

#include <QString>
#include <QStringList>
#include <stdexcept>

namespace tessivo::platform {

// Relative identifiers of the built-in groups the callers ask about.
inline constexpr int AdministratorsGroupRid = 544;
inline constexpr int UsersGroupRid = 545;

// Elevation types of a process.
inline constexpr int ElevationTypeFull = 2;    // root
inline constexpr int ElevationTypeLimited = 3; // anyone else

// 544: whether the effective user is root; 545: true; any other group false.
bool IsUserInGroup(int rid);
bool IsUserAdministrator();
int GetProcessElevationType();

// False for root. Otherwise true with force, else true unless this process
// can write both the machine settings root (a missing one: its nearest
// existing parent) and the program folder, as a user does who owns a
// self-contained installation.
bool IsElevationNeeded(bool force);

// The silent abort: the user refused the elevation prompt. Handlers end the
// operation quietly and show no message.
class EAbort : public std::runtime_error {
public:
    EAbort() : std::runtime_error("Operation aborted") {}
};

// A system call failed: "Function NAME failed with message: CODE - TEXT".
class EFunctionError : public std::runtime_error {
public:
    EFunctionError(const QString& functionName, int errorCode);
    int ErrorCode() const { return m_errorCode; }

private:
    int m_errorCode;
};

// A start that failed for another reason (no pkexec, pkexec refused, the
// program was ended by a signal, an unknown verb).
class EStartError : public std::runtime_error {
public:
    explicit EStartError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

[[noreturn]] void RaiseFunctionError(const QString& functionName, int errorCode);
// With errno.
[[noreturn]] void RaiseLastFunctionError(const QString& functionName);

// The first line every elevated mode of the program writes on standard
// output, followed by a blank and its process id. It tells the starter that
// the program itself runs, so its exit code is its own and not pkexec's.
inline constexpr char ElevatedMarker[] = "PDFTESSIVO-ELEVATED";
// Writes that line (flushed).
void AnnounceElevatedRun();

// Starts file with the arguments (an argument vector, no shell) and waits for
// it in a local event loop: timers, sockets and input go on being handled,
// so the caller must expect re-entrant calls during the wait. Returns true
// with the exit code; every failure raises.
//
// verb "open" (any case): a plain start. verb "runas": through pkexec (found
// in PATH; without it EStartError) unless this process is root, which starts
// the program directly. The child's standard output is read through a pipe
// and passed on to ours, except a first line that is the marker above with
// the child's own process id (pkexec becomes the program, so the ids match).
// After a pkexec start without that line, 126 is the dismissed prompt
// (EAbort) and 127 pkexec refusing (EStartError naming it): pkexec uses
// only those two codes for itself. Any other code, and every code after the
// marker, is the program's own. A program ended by a signal raises
// EStartError.
bool ShellExecuteAndWait(const QString& file, const QStringList& arguments, int& exitCode, const QString& verb);
bool RunElevatedAndWait(const QString& file, const QStringList& arguments, int& exitCode);

} // namespace tessivo::platform
