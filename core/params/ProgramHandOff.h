#pragma once
// The one writer of tool jobs for both shell libraries and the tools: a
// parameter block is published under a fresh name and a program is started
// from an argument vector with the verb, the block size and the name.
//
// GUI mode starts the program as a child and waits at most the hand-off
// time for its "block read" event, watching the child meanwhile: a child
// that ends without the event is a failure at once. A block that nobody has
// read when the wait gives up stays published, with its child, in the
// background until the event comes or the child ends, so that a slow reader
// still finds it; the library that started it stays loaded meanwhile.
//
// Console mode starts the program as a child on the caller's standard
// input, output and error and waits for its end.

#include "core/params/SharedMemoryStream.h"
#include "core/params/ToolHandOff.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tessivo {

// What one hand-off did.
struct TProgramHandOff {
    QString Name;             // the block's name
    qint64 Size = 0;
    bool Published = false;
    bool Started = false;
    bool Signalled = false;   // the program said it read the block in time
    bool Kept = false;        // the block outlived the wait (a slow reader may still come)
    std::optional<int> Exit;  // the child's exit code when it ended before the return
    QByteArray Block;         // console mode: the block as the program left it (its answer)
};

// GUI mode: publishes a copy of stream, starts program with prefix, size and
// name, and waits at most timeoutMs for eventBase + name.
TProgramHandOff HandOffToProgram(const QString& program, const QStringList& prefix, const QString& eventBase,
                                 const TSharedMemoryStream& stream, bool randomSuffix = false,
                                 int timeoutMs = kHandOffTimeoutMs);

// Console mode: publishes a copy of stream, runs program with prefix, size
// and name through RunInNewConsole and frees the block after the program's
// end. The exit code, or -1 when the block could not be published or the
// program not started.
int HandOffToProgramConsole(const QString& program, const QStringList& prefix, const TSharedMemoryStream& stream,
                            TProgramHandOff* report = nullptr);

// Runs program with args as a child on the caller's standard input, output
// and error (no terminal window of its own) and waits for its end. SIGINT,
// SIGTERM and SIGHUP that reach the caller meanwhile are passed to the child
// as SIGTERM, and the wait goes on until it ends; one that comes while the
// child starts is passed on once it has started, and one that no child took
// (none started, or it had ended) is raised again after the call. A signal
// the caller ignores stays ignored until the child has started, which
// inherits that. On a thread with an event loop the wait handles that
// thread's events, user input left queued. The result is the exit code
// (128 + the signal for a child ended by a signal), or -1 when it cannot be
// started.
int RunInNewConsole(const QString& program, const QStringList& args);

// Test seam: a hook that RunInNewConsole runs once its signal handling is in
// place, just before it starts the child (nullptr removes it); returns the
// old one.
using TConsoleStartHook = void (*)();
TConsoleStartHook SetConsoleStartHook(TConsoleStartHook hook);

// Blocks (and children) kept past their wait.
int KeptHandOffs();
// Waits until every kept block has been read or its child has ended.
void WaitForKeptHandOffs();

} // namespace tessivo
