// Fuzz entry of the destination texts that pinned tabs and favourites
// keep: the input is read as a place, written back, and the text written
// must read as the same place again (the page, the view, which values are
// there and what they are to two decimals).

#include "reader/pdf/PdfDestination.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tessivo::reader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    TPDFLink link;
    ParseDestinationText(text, link);
    const QString written = DestinationToText(link);
    if (link.Kind != 1) {
        if (!written.isEmpty())
            std::abort();
        return 0;
    }
    TPDFLink again;
    ParseDestinationText(written, again);
    if (again.Kind != 1 || again.PageIndex != link.PageIndex || again.ViewKind != link.ViewKind)
        std::abort();
    for (std::size_t i = 0; i < 4; ++i) {
        const bool had = link.HasParam[i] && std::isfinite(link.Params[i]) && i < std::size_t(DestinationValueCount(link.ViewKind));
        if (had != again.HasParam[i])
            std::abort();
        if (had && std::abs(double(again.Params[i]) - double(link.Params[i])) > 0.006 * std::max(1.0, std::abs(double(link.Params[i]))))
            std::abort();
    }
    if (DestinationToText(again) != written)
        std::abort();
    return 0;
}
