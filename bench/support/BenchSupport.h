#pragma once
// Helpers shared by the benchmarks.

#include <QStringList>

namespace tessivo::bench {

struct ProcessRun {
    double ms = 0;
    long maxKiB = 0;
    int status = -1;
};

// Runs a program from an argument vector (no shell), its output to
// /dev/null: the wall time, the exit code (-1 when it did not start or did
// not exit) and the peak resident memory wait4 reports for it.
ProcessRun runProcess(const QStringList& args);

// The peak resident memory of this process, in KiB.
long selfPeakKiB();
// The peak resident memory of the largest child waited for, in KiB.
long childrenPeakKiB();

} // namespace tessivo::bench
