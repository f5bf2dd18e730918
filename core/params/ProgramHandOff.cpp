#include "core/params/ProgramHandOff.h"

#include "platform/com/Unknown.h"
#include "platform/system/Process.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace tessivo {

namespace {

constexpr int kSliceMs = 50;

// The published copy of a block with its event and its child; shared with a
// keeper when it outlives the caller's wait.
struct THandOffJob {
    TSharedMemoryStream Block;
    std::unique_ptr<ToolJobHandOff> HandOff; // refers to Block: declared after it
    pid_t Pid = 0;
    bool Ended = false;
    int ExitCode = -1;

    // Reaps the child without waiting; true once it has ended.
    bool pollEnd()
    {
        if (Ended)
            return true;
        const platform::ProgramWaitResult w = platform::waitForProgram(Pid, 0);
        if (w.finished) {
            Ended = true;
            ExitCode = w.crashed ? -1 : w.exitCode;
        }
        return Ended;
    }
};

enum class TWaitEnd { Signalled, ChildEnded, TimedOut, Failed };

// Waits for the block-read event, watching the child between slices.
TWaitEnd waitForReadOrEnd(THandOffJob& job, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        const int slice = timeoutMs < 0 ? kSliceMs : int(std::clamp<long long>(left, 0, kSliceMs));
        switch (job.HandOff->WaitForRead(slice)) {
        case HandOffResult::Signalled: return TWaitEnd::Signalled;
        case HandOffResult::Failed: return TWaitEnd::Failed;
        case HandOffResult::TimedOut: break;
        }
        if (job.pollEnd()) {
            // The event may have come just before the end.
            return job.HandOff->WaitForRead(0) == HandOffResult::Signalled ? TWaitEnd::Signalled
                                                                            : TWaitEnd::ChildEnded;
        }
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline)
            return TWaitEnd::TimedOut;
    }
}

// --- jobs kept past their wait ----------------------------------------------

std::mutex g_keptMutex;
std::condition_variable g_keptChanged;
int g_kept = 0;

// Keeps the block until the event comes or the child ends, then reaps the
// child. The library stays loaded while a keeper runs, and until its thread
// has been joined: its code is on the keeper's stack.
void keep(std::shared_ptr<THandOffJob> job)
{
    {
        std::lock_guard lock(g_keptMutex);
        ++g_kept;
    }
    try {
        platform::com::ModuleCount::startThread([job = std::move(job)]() mutable {
            if (job->HandOff) {
                waitForReadOrEnd(*job, -1);
                job->HandOff->Release();
            }
            if (!job->Ended)
                platform::waitForProgram(job->Pid, -1);
            job.reset();
            std::lock_guard lock(g_keptMutex);
            --g_kept;
            g_keptChanged.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread: the block goes now rather than never.
        std::lock_guard lock(g_keptMutex);
        --g_kept;
        g_keptChanged.notify_all();
    }
}

// A published copy of stream; null when it could not be published.
std::shared_ptr<THandOffJob> publishCopy(const QString& eventBase, bool randomSuffix,
                                         const TSharedMemoryStream& stream, TProgramHandOff& report)
{
    auto job = std::make_shared<THandOffJob>();
    job->Block.LoadFromBytes(stream.Bytes());
    job->HandOff = std::make_unique<ToolJobHandOff>(job->Block, eventBase);
    if (!job->HandOff->Publish(randomSuffix)) {
        qWarning("PDF-Tessivo: the job's memory map could not be created");
        return nullptr;
    }
    report.Published = true;
    report.Name = job->HandOff->MappingName();
    report.Size = job->HandOff->BlockSize();
    return job;
}

// --- console mode -------------------------------------------------------------

// The child of the console wait in progress, and the end signal that came
// and has not been passed on yet: the signal handler and the waiting thread
// share them.
std::atomic<pid_t> g_consoleChild{0};
std::atomic<int> g_pendingEndSignal{0};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "used by a signal handler");

std::atomic<TConsoleStartHook> g_consoleStartHook{nullptr};

// Passes a pending end signal to the child when there is one. The handler
// notes the signal before it looks for the child and the waiting thread
// names the child before it looks for a signal, so whichever comes second
// passes it on, and the exchange lets only one of them do so.
void passPendingEndSignal()
{
    const pid_t child = g_consoleChild.load();
    if (child > 0 && g_pendingEndSignal.exchange(0) != 0)
        ::kill(child, SIGTERM);
}

extern "C" void passEndSignalToChild(int sig)
{
    const int savedErrno = errno;
    g_pendingEndSignal.store(sig);
    passPendingEndSignal();
    errno = savedErrno;
}

// Handles the caller's end signals for one console wait. The handlers go in
// before the child starts: a signal that comes while it starts is kept and
// passed on once the child is known, instead of ending the caller and leaving
// the child running with its block published. A signal the caller ignores
// stays ignored until the child has started, so that the child inherits that
// as it would without the wait. A signal that no child took (none started, or
// it had already ended) is the caller's own again: it is raised once the
// previous handling is back.
class TEndSignalsToChild {
public:
    TEndSignalsToChild()
    {
        g_consoleChild.store(0);
        g_pendingEndSignal.store(0);
        for (int i = 0; i < kCount; ++i) {
            ::sigaction(kSignals[i], nullptr, &m_previous[i]);
            m_ignored[i] = m_previous[i].sa_handler == SIG_IGN;
            if (!m_ignored[i])
                install(kSignals[i]);
        }
    }
    ~TEndSignalsToChild()
    {
        childEnded();
        for (int i = 0; i < kCount; ++i)
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
        if (const int sig = g_pendingEndSignal.exchange(0))
            ::raise(sig);
    }
    TEndSignalsToChild(const TEndSignalsToChild&) = delete;
    TEndSignalsToChild& operator=(const TEndSignalsToChild&) = delete;

    // The child has started: a signal that came meanwhile goes to it now.
    void childStarted(pid_t child)
    {
        g_consoleChild.store(child);
        for (int i = 0; i < kCount; ++i)
            if (m_ignored[i])
                install(kSignals[i]);
        passPendingEndSignal();
    }
    // Called before the ended child is reaped, while its id cannot yet
    // belong to another process.
    static void childEnded() { g_consoleChild.store(0); }

private:
    static void install(int sig)
    {
        struct sigaction sa {};
        sa.sa_handler = passEndSignalToChild;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(sig, &sa, nullptr);
    }

    static constexpr int kCount = 3;
    static constexpr int kSignals[kCount] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_previous[kCount] {};
    bool m_ignored[kCount] {};
};

bool threadHasEventLoop()
{
    return QCoreApplication::instance() && QAbstractEventDispatcher::instance(QThread::currentThread());
}

} // namespace

TProgramHandOff HandOffToProgram(const QString& program, const QStringList& prefix, const QString& eventBase,
                                 const TSharedMemoryStream& stream, bool randomSuffix, int timeoutMs)
{
    TProgramHandOff report;
    std::shared_ptr<THandOffJob> job = publishCopy(eventBase, randomSuffix, stream, report);
    if (!job)
        return report;
    QStringList args = prefix;
    args << QString::number(report.Size) << report.Name;
    const auto pid = platform::startChild(program, args);
    if (!pid) {
        qWarning("PDF-Tessivo: %s could not be started", qPrintable(program));
        job->HandOff->Release();
        return report;
    }
    report.Started = true;
    job->Pid = *pid;
    switch (waitForReadOrEnd(*job, timeoutMs)) {
    case TWaitEnd::Signalled:
        report.Signalled = true;
        job->HandOff->Release();
        break;
    case TWaitEnd::TimedOut:
        // The block stays for a slow reader.
        report.Kept = true;
        break;
    case TWaitEnd::ChildEnded:
    case TWaitEnd::Failed:
        job->HandOff->Release();
        break;
    }
    if (job->Ended)
        report.Exit = job->ExitCode;
    if (!report.Kept)
        job->HandOff.reset();
    if (!job->Ended)
        keep(std::move(job));
    return report;
}

int RunInNewConsole(const QString& program, const QStringList& args)
{
    TEndSignalsToChild forwarding;
    if (const TConsoleStartHook hook = g_consoleStartHook.load())
        hook();
    const auto pid = platform::startChild(program, args);
    if (!pid)
        return -1;
    forwarding.childStarted(*pid);
    const bool pump = threadHasEventLoop();
    for (;;) {
        // Learns of the end without reaping, so that the forwarding stops
        // while the id is still the child's.
        siginfo_t info {};
        const int got = ::waitid(P_PID, id_t(*pid), &info, WEXITED | WNOWAIT | (pump ? WNOHANG : 0));
        if (got == 0 && info.si_pid == *pid) {
            forwarding.childEnded();
            int status = 0;
            pid_t reaped = 0;
            while ((reaped = ::waitpid(*pid, &status, 0)) < 0 && errno == EINTR) {
            }
            if (reaped != *pid)
                return -1;
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        }
        if (got < 0 && errno != EINTR)
            return -1;
        if (pump && got == 0) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

TConsoleStartHook SetConsoleStartHook(TConsoleStartHook hook)
{
    return g_consoleStartHook.exchange(hook);
}

int HandOffToProgramConsole(const QString& program, const QStringList& prefix, const TSharedMemoryStream& stream,
                            TProgramHandOff* out)
{
    TProgramHandOff report;
    int exitCode = -1;
    std::shared_ptr<THandOffJob> job = publishCopy(kBlockReadEventBase, false, stream, report);
    if (job) {
        QStringList args = prefix;
        args << QString::number(report.Size) << report.Name;
        exitCode = RunInNewConsole(program, args);
        report.Started = exitCode != -1;
        if (report.Started)
            report.Exit = exitCode;
        report.Signalled = job->HandOff->WaitForRead(0) == HandOffResult::Signalled;
        report.Block = job->Block.Bytes();
        job->HandOff->Release();
    }
    if (out)
        *out = report;
    return exitCode;
}

int KeptHandOffs()
{
    std::lock_guard lock(g_keptMutex);
    return g_kept;
}

void WaitForKeptHandOffs()
{
    {
        std::unique_lock lock(g_keptMutex);
        g_keptChanged.wait(lock, [] { return g_kept == 0; });
    }
    // Their work is done; their threads may still be leaving the library.
    platform::com::ModuleCount::joinThreads();
}

} // namespace tessivo
