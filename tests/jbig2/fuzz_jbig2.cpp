// Fuzz entry of the JBIG2 decoder. The first two bytes (big-endian) give the
// length of the globals that follow (cut to what there is); the rest is the
// page's stream. The pixel budget is small, so every input runs fast; a page
// must come out whole-rowed within the work bound, and no page leaves the
// data empty.

#include "imaging/jbig2/JBIG2Decode.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::imaging;
    if (size < 2)
        return 0;
    const size_t globalsLength = std::min<size_t>((size_t(data[0]) << 8) | data[1], size - 2);
    const QByteArray globals(reinterpret_cast<const char*>(data + 2), qsizetype(globalsLength));
    QByteArray page(reinterpret_cast<const char*>(data + 2 + globalsLength), qsizetype(size - 2 - globalsLength));
    const int64_t budget = int64_t(1) << 20;
    TJBIG2DecodeReport report;
    const bool ok = JBIG2DecodeData(page, globals, &report, budget);
    if (report.Work > JBIG2DecodeWorkLimit(budget))
        __builtin_trap();
    if (!ok) {
        if (!page.isEmpty())
            __builtin_trap();
        return 0;
    }
    const int64_t rowBytes = (int64_t(report.Width) + 7) / 8;
    if (report.Width <= 0 || report.Height <= 0 || int64_t(report.Width) * report.Height > budget ||
        page.size() != rowBytes * report.Height)
        __builtin_trap();
    if (report.Width % 8) {
        const uint8_t padding = uint8_t(0xFFu >> (report.Width % 8));
        for (int64_t y = 0; y < report.Height; ++y)
            if (uint8_t(page[qsizetype(y * rowBytes + rowBytes - 1)]) & padding)
                __builtin_trap();
    }
    return 0;
}
