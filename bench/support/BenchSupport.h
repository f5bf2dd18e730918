#pragma once
// Helpers shared by the benchmarks.

namespace tessivo::bench {

// The peak resident memory of this process, in KiB.
long selfPeakKiB();
// The peak resident memory of the largest child waited for, in KiB.
long childrenPeakKiB();

} // namespace tessivo::bench
