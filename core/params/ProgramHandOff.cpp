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

// The child of the console wait in progress: the signal handler passes the
// caller's end signals on to it.
std::atomic<pid_t> g_consoleChild{0};

extern "C" void passEndSignalToChild(int)
{
    const pid_t child = g_consoleChild.load();
    if (child > 0)
        ::kill(child, SIGTERM);
}

// Installs the handler for the wait and puts the previous ones back after.
class TEndSignalsToChild {
public:
    explicit TEndSignalsToChild(pid_t child)
    {
        g_consoleChild.store(child);
        struct sigaction sa {};
        sa.sa_handler = passEndSignalToChild;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int i = 0; i < 3; ++i)
            ::sigaction(kSignals[i], &sa, &m_previous[i]);
    }
    ~TEndSignalsToChild()
    {
        for (int i = 0; i < 3; ++i)
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
        g_consoleChild.store(0);
    }
    TEndSignalsToChild(const TEndSignalsToChild&) = delete;
    TEndSignalsToChild& operator=(const TEndSignalsToChild&) = delete;

private:
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_previous[3] {};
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
    const auto pid = platform::startChild(program, args);
    if (!pid)
        return -1;
    TEndSignalsToChild forwarding(*pid);
    const bool pump = threadHasEventLoop();
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(*pid, &status, pump ? WNOHANG : 0);
        if (got == *pid) {
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        }
        if (got < 0 && errno != EINTR)
            return -1;
        if (pump) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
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
