#include "BenchSupport.h"

#include <sys/resource.h>

namespace tessivo::bench {

namespace {

long peakKiB(int who)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_maxrss;
}

} // namespace

long selfPeakKiB() { return peakKiB(RUSAGE_SELF); }

long childrenPeakKiB() { return peakKiB(RUSAGE_CHILDREN); }

} // namespace tessivo::bench
