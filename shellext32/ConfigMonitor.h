#pragma once
// The configuration monitor thread of the data module: it waits on an
// inotify watch of both settings folders' signal file and on its own stop
// descriptor, and runs the reload once for each new settings generation.
//
// TESSIVO_MONITOR_REPORT names a descriptor of the process that hosts the
// library: the data module writes {"monitor":STATE} there when it is made,
// and the thread one line {"generation":N,"features":BITS} after each
// reload, so that a checker outside the library sees what it did.

#include <QByteArray>

#include <functional>
#include <thread>

namespace tessivo {

// Writes line to the report descriptor, when there is one.
void ReportMonitor(const QByteArray& line);

class TCfgChangeMonitorThread {
public:
    // reload runs on the thread; it returns the feature bits it put in force.
    explicit TCfgChangeMonitorThread(std::function<quint32()> reload);
    // Stop.
    ~TCfgChangeMonitorThread();
    TCfgChangeMonitorThread(const TCfgChangeMonitorThread&) = delete;
    TCfgChangeMonitorThread& operator=(const TCfgChangeMonitorThread&) = delete;

    // False when the watch could not be set up (no thread runs then).
    bool Running() const { return thread_.joinable(); }
    // Wakes the thread and joins it: no reload runs after it returns.
    void Stop();

private:
    void Execute();

    std::function<quint32()> reload_;
    int inotify_ = -1;
    int stop_ = -1;
    quint64 generation_ = 0;
    std::thread thread_;
};

} // namespace tessivo
