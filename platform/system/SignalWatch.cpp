/*
 * Turns signals into ordinary calls through a pipe: the handler writes the signal number as one
 * byte, and a notifier on the read end passes it to the callback in the context object's event
 * loop.
 */
#include "platform/system/SignalWatch.h"

#include <QSocketNotifier>
#include <fcntl.h>
#include <unistd.h>

namespace tessivo::platform {

namespace {

int g_signalPipe[2] = {-1, -1};

extern "C" void onWatchedSignal(int signal)
{
    const unsigned char byte = static_cast<unsigned char>(signal);
    // Nothing but the write is safe here; the watching thread reads it.
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

TSignalWatch::TSignalWatch(std::vector<int> watched, QObject* context, std::function<void(int)> onSignal)
    : m_signals(std::move(watched)), m_old(m_signals.size())
{
    if (g_signalPipe[0] >= 0 || ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(m_notifier, &QSocketNotifier::activated, context, [onSignal = std::move(onSignal)] {
        unsigned char byte = 0;
        // The read end is non-blocking, so this drains every queued byte and stops when the pipe
        // is empty.
        while (::read(g_signalPipe[0], &byte, 1) == 1)
            onSignal(byte);
    });
    struct sigaction action {};
    action.sa_handler = onWatchedSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < m_signals.size(); ++i)
        ::sigaction(m_signals[i], &action, &m_old[i]);
    m_installed = true;
}

TSignalWatch::~TSignalWatch()
{
    if (!m_installed)
        return;
    // The old handlers go back before the pipe closes, so a signal arriving afterwards cannot
    // write to a closed or reused descriptor.
    for (size_t i = 0; i < m_signals.size(); ++i)
        ::sigaction(m_signals[i], &m_old[i], nullptr);
    delete m_notifier;
    for (int& fd : g_signalPipe) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace tessivo::platform
