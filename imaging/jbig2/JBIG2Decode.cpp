/*
 * Runs one TJBIG2Stream over the data and turns its outcome into page bytes, a bool and a report.
 * Both results of JBIG2DecodeData leave through done, which copies the local report out if the
 * caller asked for one. A failure, thrown or returned, leaves data empty.
 */
#include "imaging/jbig2/JBIG2Decode.h"

#include "imaging/jbig2/JBIG2Stream.h"

namespace tessivo::imaging {

int64_t JBIG2DecodeWorkLimit(int64_t pixelBudget)
{
    return std::max<int64_t>(pixelBudget, 1) * TJBIG2Stream::WorkPerBudgetPixel;
}

bool JBIG2DecodeData(pdf::TBigByteArray& data, const pdf::TBigByteArray& globals, TJBIG2DecodeReport* report,
                     int64_t pixelBudget)
{
    TJBIG2DecodeReport rep;
    auto done = [&](bool result) {
        if (report)
            *report = rep;
        return result;
    };
    try {
        TJBIG2Stream stream(data, globals, pixelBudget);
        const bool ok = stream.Decode();
        rep.Partial = stream.Partial();
        rep.Refused = stream.Refused();
        rep.Reason = stream.Reason();
        rep.Work = stream.Work();
        if (!ok || !stream.Page()) {
            rep.Partial = false;
            data.clear();
            return done(false);
        }
        const JBIG2Bitmap& page = *stream.Page();
        rep.Width = page.Width();
        rep.Height = page.Height();
        data = pdf::TBigByteArray(reinterpret_cast<const char*>(page.Bytes()), qsizetype(page.ByteSize()));
        return done(true);
    } catch (const std::bad_alloc&) {
        // Copying the page into data can run out of memory after the report was filled, so the
        // report starts afresh and shows no size beside empty data.
        rep = {};
        rep.Refused = true;
        rep.Reason = QStringLiteral("the page needs more memory than there is");
    } catch (...) {
        rep = {};
        rep.Reason = QStringLiteral("the stream cannot be decoded");
    }
    data.clear();
    return done(false);
}

} // namespace tessivo::imaging
