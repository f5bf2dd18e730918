#pragma once
// Decoding the data of a JBIG2Decode image stream into its page bitmap.

#include "core/graphics/BitmapBudget.h"
#include "pdf/reader/parser/PdfTypes.h"

#include <QString>
#include <cstdint>

namespace tessivo::imaging {

struct TJBIG2DecodeReport {
    int32_t Width = 0;
    int32_t Height = 0;
    // The decoding ended early (damaged or cut data): the page holds what was
    // decoded until then. Reason says why.
    bool Partial = false;
    // A limit refused the page (its size, the work it needs, or the globals).
    bool Refused = false;
    QString Reason;
    // Work done: pixels of the bitmaps made and drawn, and a fixed cost per
    // symbol, instance, pattern, height class and strip decoded. Bounded by a
    // multiple of the pixel budget whatever the stream declares.
    int64_t Work = 0;
};

// Replaces data by the page bitmap: height rows of (width + 7) / 8 bytes,
// 1 = black, padding bits 0. True also when the decoding ended early (the
// report says partial and why); false, data emptied, when no page
// information was read or a limit refused the page. globals (may be empty)
// are the decoded /JBIG2Globals. Never throws.
bool JBIG2DecodeData(pdf::TBigByteArray& data, const pdf::TBigByteArray& globals,
                     TJBIG2DecodeReport* report = nullptr, int64_t pixelBudget = MaxBitmapPixels);

// The work one decoding may do within a pixel budget.
int64_t JBIG2DecodeWorkLimit(int64_t pixelBudget);

} // namespace tessivo::imaging
