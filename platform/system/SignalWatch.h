#pragma once
// Signals that end a run (SIGINT, SIGTERM, ...) delivered on the thread of a
// QObject as an ordinary call, for as long as the watch lives: the handler
// only writes the signal's number into a pipe that the thread watches. The
// previous handlers come back when the watch ends. One watch at a time.

#include <QObject>
#include <csignal>
#include <functional>
#include <vector>

class QSocketNotifier;

namespace tessivo::platform {

class TSignalWatch {
public:
    TSignalWatch(std::vector<int> watched, QObject* context, std::function<void(int)> onSignal);
    ~TSignalWatch();
    TSignalWatch(const TSignalWatch&) = delete;
    TSignalWatch& operator=(const TSignalWatch&) = delete;

    bool Installed() const { return m_installed; }

private:
    std::vector<int> m_signals;
    std::vector<struct sigaction> m_old;
    QSocketNotifier* m_notifier = nullptr;
    bool m_installed = false;
};

} // namespace tessivo::platform
