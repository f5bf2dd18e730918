/*
 * Turns a program and its argument list into a running process without a shell. startDetached
 * hands the child over to QProcess, while startChild spawns one that remains our child, so its id
 * must later go to waitForProgram to be reaped; runProgramAndWait chains these two. Both kinds of
 * start pass through elevate first, so an elevated request becomes a pkexec command in the same
 * way.
 */
#include "platform/system/Process.h"

#include <QFile>
#include <QProcess>
#include <cerrno>
#include <chrono>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tessivo::platform {

namespace {

void elevate(QString& program, QStringList& args, bool elevated)
{
    if (!elevated || isRunningAsRoot())
        return;
    // The program must become the first argument before its name is overwritten: /usr/bin/foo with
    // [-x] becomes pkexec with [/usr/bin/foo, -x].
    args.prepend(program);
    program = QStringLiteral("pkexec");
}

} // namespace

bool isRunningAsRoot() { return ::geteuid() == 0; }

std::optional<qint64> startDetached(const QString& program, const QStringList& args,
                                    const StartOptions& options)
{
    QString prog = program;
    QStringList a = args;
    elevate(prog, a, options.elevated);
    qint64 pid = 0;
    if (!QProcess::startDetached(prog, a, options.workingDirectory, &pid))
        return std::nullopt;
    return pid;
}

std::optional<pid_t> startChild(const QString& program, const QStringList& args,
                                const StartOptions& options)
{
    QString prog = program;
    QStringList a = args;
    elevate(prog, a, options.elevated);

    ArgumentVector argv(QStringList{prog} + a);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    QByteArray dir = QFile::encodeName(options.workingDirectory);
    if (!dir.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
    if (options.standardOutput >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.standardOutput, STDOUT_FILENO);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv.data()[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // posix_spawnp returns its error code instead of reporting it through errno, so it is
        // copied there for the caller, after the cleanup that might change errno.
        errno = rc;
        return std::nullopt;
    }
    return pid;
}

ArgumentVector::ArgumentVector(const QStringList& words)
{
    m_words.reserve(size_t(words.size()));
    for (const QString& w : words)
        m_words.push_back(w.toLocal8Bit());
    // The loop takes references, so the pointers lead into the buffers m_words owns and not into
    // temporary copies.
    for (QByteArray& w : m_words)
        m_pointers.push_back(w.data());
    m_pointers.push_back(nullptr);
}

ProgramWaitResult waitForProgram(pid_t pid, int timeoutMs)
{
    ProgramWaitResult r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        // A negative limit blocks here; otherwise WNOHANG returns 0 at once while the child runs,
        // and the loop polls every 5 ms.
        const pid_t got = ::waitpid(pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
        if (got == pid) {
            r.finished = true;
            if (WIFEXITED(status))
                r.exitCode = WEXITSTATUS(status);
            else
                r.crashed = true;
            return r;
        }
        if (got < 0 && errno != EINTR)
            return r;
        // A time-out neither kills nor reaps the child, so the caller can wait for the same id
        // again.
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline)
            return r;
        if (timeoutMs >= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int runProgramAndWait(const QString& program, const QStringList& args, const StartOptions& options)
{
    auto pid = startChild(program, args, options);
    if (!pid)
        return -1;
    const ProgramWaitResult w = waitForProgram(*pid, -1);
    return (w.finished && !w.crashed) ? w.exitCode : -1;
}

} // namespace tessivo::platform
