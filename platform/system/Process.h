#pragma once
// Starting programs from an argument vector: no command line is ever parsed
// by a shell, so a file name with quotes, blanks or shell characters stays one
// argument.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace tessivo::platform {

struct StartOptions {
    QString workingDirectory; // empty: the caller's
    // The "runas" verb: through pkexec when this process is not root, a
    // plain start when it is.
    bool elevated = false;
    // startChild: a descriptor the child gets as its standard output
    // (-1: ours).
    int standardOutput = -1;
};

// Starts a program that outlives the caller (nobody has to reap it).
// Returns its process id, or nullopt when it could not be started.
std::optional<qint64> startDetached(const QString& program, const QStringList& args,
                                    const StartOptions& options = {});

// Starts a child process and returns its id; the caller waits for it with
// waitForProgram. On failure errno says why.
std::optional<pid_t> startChild(const QString& program, const QStringList& args,
                                const StartOptions& options = {});

struct ProgramWaitResult {
    bool finished = false; // false: still running after the time-out, or the wait failed
    bool crashed = false;  // ended by a signal
    int exitCode = -1;
};
// timeoutMs < 0 waits without limit.
ProgramWaitResult waitForProgram(pid_t pid, int timeoutMs = -1);

// Starts and waits; the exit code, or -1 when it could not start or crashed.
int runProgramAndWait(const QString& program, const QStringList& args,
                      const StartOptions& options = {});

bool isRunningAsRoot();

// The argument vector of exec and posix_spawn: the words (the program
// first) in the local 8-bit encoding, then a null pointer. The strings live
// as long as the object.
class ArgumentVector {
public:
    explicit ArgumentVector(const QStringList& words);
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;
    char** data() { return m_pointers.data(); }
    int count() const { return int(m_words.size()); }

private:
    std::vector<QByteArray> m_words;
    std::vector<char*> m_pointers;
};

} // namespace tessivo::platform
