#include "shellext32/ConfigMonitor.h"

#include "core/config/ConfigSignal.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace tessivo {

namespace {

void report(quint64 generation, quint32 features)
{
    ReportMonitor("{\"generation\":" + QByteArray::number(generation) + ",\"features\":"
                  + QByteArray::number(features) + "}");
}

// Does the event name the signal file?
bool namesSignalFile(const char* buffer, ssize_t length)
{
    bool found = false;
    for (ssize_t at = 0; at < length;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
        if (ev->len > 0 && qstrcmp(ev->name, ConfigSignalFileName) == 0)
            found = true;
        at += ssize_t(sizeof(inotify_event)) + ev->len;
    }
    return found;
}

} // namespace

void ReportMonitor(const QByteArray& line)
{
    bool ok = false;
    const int fd = qEnvironmentVariableIntValue("TESSIVO_MONITOR_REPORT", &ok);
    if (!ok || fd < 0)
        return;
    const QByteArray whole = line + '\n';
    // One write of a short line: lines of several threads never mix.
    [[maybe_unused]] const ssize_t n = ::write(fd, whole.constData(), size_t(whole.size()));
}

TCfgChangeMonitorThread::TCfgChangeMonitorThread(std::function<quint32()> reload) : reload_(std::move(reload))
{
    inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (inotify_ < 0 || stop_ < 0)
        return;
    // The per-user folder is made so that it can be watched; the machine
    // folder is watched when it exists.
    QDir().mkpath(UserConfigSignalFolder());
    int watches = 0;
    for (const QString& folder : {UserConfigSignalFolder(), MachineConfigSignalFolder()})
        if (inotify_add_watch(inotify_, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CLOSE_WRITE) >= 0)
            ++watches;
    if (watches == 0)
        return;
    // Taken before the thread runs: a signal raised once the module exists
    // is a new generation for this thread.
    generation_ = ConfigurationGeneration();
    thread_ = std::thread([this] { Execute(); });
}

TCfgChangeMonitorThread::~TCfgChangeMonitorThread()
{
    Stop();
    if (inotify_ >= 0)
        ::close(inotify_);
    if (stop_ >= 0)
        ::close(stop_);
}

void TCfgChangeMonitorThread::Stop()
{
    if (!thread_.joinable())
        return;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_, &one, sizeof one);
    thread_.join();
}

void TCfgChangeMonitorThread::Execute()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{stop_, POLLIN, 0}, {inotify_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents)
            return;
        bool signalled = false;
        for (;;) {
            const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            signalled = namesSignalFile(buffer, n) || signalled;
        }
        if (!signalled)
            continue;
        // Several signals may have come together: one reload serves them all.
        const quint64 now = ConfigurationGeneration();
        if (now == generation_)
            continue;
        generation_ = now;
        report(now, reload_());
    }
}

} // namespace tessivo
