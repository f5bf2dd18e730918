#include "shellext64/JobHandOff.h"

#include "core/config/ProgramPaths.h"
#include "core/params/ToolHandOff.h"
#include "platform/com/Unknown.h"
#include "platform/system/Process.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QtEndian>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tessivo {

namespace {

constexpr int kSliceMs = 50;
constexpr int kPaintSliceMs = 100;

// --- the invoke record ------------------------------------------------------

template <class T>
void put(QByteArray& b, int offset, T value)
{
    qToLittleEndian(value, b.data() + offset);
}

// --- one hand-off -----------------------------------------------------------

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
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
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
// child. The library stays loaded while a keeper runs: its code is on the
// keeper's stack.
void keep(std::shared_ptr<THandOffJob> job)
{
    platform::com::ModuleCount::lock();
    {
        std::lock_guard lock(g_keptMutex);
        ++g_kept;
    }
    std::thread([job = std::move(job)]() mutable {
        if (job->HandOff) {
            waitForReadOrEnd(*job, -1);
            job->HandOff->Release();
        }
        if (!job->Ended)
            platform::waitForProgram(job->Pid, -1);
        job.reset();
        {
            // Released under the mutex, so whoever sees the count drop also
            // sees the library free to go.
            std::lock_guard lock(g_keptMutex);
            platform::com::ModuleCount::unlock();
            --g_kept;
            g_keptChanged.notify_all();
        }
    }).detach();
}

// Publishes a copy of stream, starts program with prefix + size + name.
std::shared_ptr<THandOffJob> publishAndStart(const QString& program, const QStringList& prefix,
                                             const QString& eventBase, bool randomSuffix,
                                             const TSharedMemoryStream& stream, THandOffReport& report)
{
    auto job = std::make_shared<THandOffJob>();
    job->Block.LoadFromBytes(stream.Bytes());
    job->HandOff = std::make_unique<ToolJobHandOff>(job->Block, eventBase);
    if (!job->HandOff->Publish(randomSuffix)) {
        // No message box in the host: the answer says it, and one line.
        qWarning("PDFTessivo64: the job's memory map could not be created");
        return nullptr;
    }
    report.Name = job->HandOff->MappingName();
    report.Size = job->HandOff->BlockSize();
    QStringList args = prefix;
    args << QString::number(report.Size) << report.Name;
    const auto pid = platform::startChild(program, args);
    if (!pid) {
        qWarning("PDFTessivo64: %s could not be started", qPrintable(program));
        job->HandOff->Release();
        return nullptr;
    }
    job->Pid = *pid;
    return job;
}

// RunShellJob and RunMainProgramVerb: wait at most the hand-off time for the
// event while watching the child.
bool handOffAndWait(const QString& program, const QStringList& prefix, const QString& eventBase,
                    const TSharedMemoryStream& stream, THandOffReport* out)
{
    THandOffReport report;
    std::shared_ptr<THandOffJob> job = publishAndStart(program, prefix, eventBase, false, stream, report);
    if (job) {
        switch (waitForReadOrEnd(*job, kHandOffTimeoutMs)) {
        case TWaitEnd::Signalled:
            report.Signalled = true;
            report.Result = true;
            job->HandOff->Release();
            break;
        case TWaitEnd::TimedOut:
            // As before: no answer in time is no error. The block stays for
            // a slow reader.
            report.Result = true;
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
    }
    if (out)
        *out = report;
    return report.Result;
}

// Handles the paint events of this thread, when it has an event loop, and
// nothing else: other input stays queued.
void paintOnly()
{
    if (!QCoreApplication::instance() || !QAbstractEventDispatcher::instance())
        return;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

bool fits(const QByteArray& b, qint64 pos, qint64 count) { return count >= 0 && pos >= 0 && pos + count <= b.size(); }

std::int32_t int32At(const QByteArray& b, qint64 pos)
{
    return qFromLittleEndian<std::int32_t>(b.constData() + pos);
}

// A wide string at pos (byte count, then UTF-16LE); false when it does not fit.
bool wideAt(const QByteArray& b, qint64& pos, QString& text)
{
    if (!fits(b, pos, 4))
        return false;
    const std::int32_t count = int32At(b, pos);
    if (count < 0 || count % 2 != 0 || !fits(b, pos + 4, count))
        return false;
    text = QString(count / 2, Qt::Uninitialized);
    for (int i = 0; i < count / 2; ++i)
        text[i] = QChar(qFromLittleEndian<quint16>(b.constData() + pos + 4 + 2 * i));
    pos += 4 + count;
    return true;
}

} // namespace

QByteArray ShellJobRecord::InvokeRecordBytes(const TCMInvokeCommandInfo64& i)
{
    QByteArray b(int(kInvokeCommandInfoExSize), '\0');
    put<std::uint32_t>(b, 0, i.cbSize);
    put<std::uint32_t>(b, 4, i.fMask);
    put<std::uint64_t>(b, 8, i.hwnd);
    put<std::uint64_t>(b, 16, i.lpVerb);
    put<std::uint64_t>(b, 24, i.lpParameters);
    put<std::uint64_t>(b, 32, i.lpDirectory);
    put<std::int32_t>(b, 40, i.nShow);
    put<std::uint32_t>(b, 44, i.dwHotKey);
    put<std::uint64_t>(b, 48, i.hIcon);
    put<std::uint64_t>(b, 56, i.lpTitle);
    put<std::uint64_t>(b, 64, i.lpVerbW);
    put<std::uint64_t>(b, 72, i.lpParametersW);
    put<std::uint64_t>(b, 80, i.lpDirectoryW);
    put<std::uint64_t>(b, 88, i.lpTitleW);
    put<std::int32_t>(b, 96, i.ptInvokeX);
    put<std::int32_t>(b, 100, i.ptInvokeY);
    b.truncate(int(std::min(i.cbSize, kInvokeCommandInfoExSize)));
    return b;
}

bool ShellJobRecord::WriteMenuCommand(TSharedMemoryStream& s, const QStringList& files,
                                      const TCMInvokeCommandInfo64& info)
{
    if (info.cbSize < kInvokeCommandInfoSize || info.cbSize > kInvokeCommandInfoExSize)
        return false;
    const QByteArray raw = InvokeRecordBytes(info);
    return s.WriteByte(sjkMenuCommand) && s.WriteFileList(files) && s.WriteRaw(raw.constData(), raw.size());
}

bool ShellJobRecord::WriteDrop(TSharedMemoryStream& s, std::uint32_t keyState, const QString& target,
                               const QStringList& files)
{
    return s.WriteByte(sjkDrop) && s.WriteInteger(static_cast<std::int32_t>(keyState)) && s.WriteWideString(target)
        && s.WriteFileList(files);
}

QString HelperPath(const QString& folder)
{
    QString f = folder;
    if (!f.endsWith('/'))
        f += '/';
    return f + QLatin1String(kTVo64FileName);
}

QString MainProgramPathIn(const QString& folder)
{
    QString f = folder;
    if (!f.endsWith('/'))
        f += '/';
    return f + QLatin1String(MainProgramFileName);
}

bool RunShellJob(const QString& folder, const TSharedMemoryStream& stream, THandOffReport* report)
{
    return handOffAndWait(HelperPath(folder), {}, kBlockRead64EventBase, stream, report);
}

bool RunMainProgramVerb(const QString& folder, const QString& verbText, const TSharedMemoryStream& stream,
                        THandOffReport* report)
{
    const QStringList verb = verbText.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (verb.isEmpty()) {
        if (report)
            *report = THandOffReport{};
        return false;
    }
    return handOffAndWait(MainProgramPathIn(folder), verb, kBlockReadEventBase, stream, report);
}

bool RunInfoEditAndWait(const QString& folder, TSharedMemoryStream& stream, THandOffReport* out)
{
    THandOffReport report;
    std::shared_ptr<THandOffJob> job = publishAndStart(MainProgramPathIn(folder), {QStringLiteral("InfoEdit")},
                                                       kBlockReadEventBase, true, stream, report);
    if (job) {
        for (;;) {
            if (!report.Signalled && job->HandOff->WaitForRead(0) == HandOffResult::Signalled)
                report.Signalled = true;
            const platform::ProgramWaitResult w = platform::waitForProgram(job->Pid, kPaintSliceMs);
            if (w.finished) {
                job->Ended = true;
                job->ExitCode = w.crashed ? -1 : w.exitCode;
                break;
            }
            paintOnly();
        }
        if (!report.Signalled && job->HandOff->WaitForRead(0) == HandOffResult::Signalled)
            report.Signalled = true;
        report.Exit = job->ExitCode;
        report.Result = report.Signalled;
        // The program's answer lies in the block from offset 0.
        stream.LoadFromBytes(job->Block.Bytes());
        job->HandOff->Release();
    }
    if (out)
        *out = report;
    return report.Result;
}

int KeptHandOffs()
{
    std::lock_guard lock(g_keptMutex);
    return g_kept;
}

void WaitForKeptHandOffs()
{
    std::unique_lock lock(g_keptMutex);
    g_keptChanged.wait(lock, [] { return g_kept == 0; });
}

bool ReadInfoEditAnswer(const QByteArray& b, int mode, TInfoEditAnswer& answer)
{
    answer = TInfoEditAnswer{};
    if (b.isEmpty())
        return false;
    if (mode == 1) {
        answer.Result = static_cast<std::uint8_t>(b[0]);
        return true;
    }
    if (mode != 0)
        return false;
    answer.Confirmed = b[0] != 0;
    if (!answer.Confirmed)
        return true;
    qint64 pos = 1;
    TInfoEditAnswer a;
    a.Confirmed = true;
    if (!wideAt(b, pos, a.Text) || !fits(b, pos, 1)) {
        answer = TInfoEditAnswer{};
        return false;
    }
    a.HasFiles = b[pos] != 0;
    ++pos;
    if (a.HasFiles) {
        QString lines;
        if (!wideAt(b, pos, lines)) {
            answer = TInfoEditAnswer{};
            return false;
        }
        a.Files = SplitFileListText(lines);
    }
    answer = a;
    return true;
}

} // namespace tessivo
