#pragma once
// Decoder of CCITTFaxDecode data (ITU-T T.4 one- and two-dimensional coding,
// ITU-T T.6) into bilevel rows: one bit per pixel, most significant bit
// first, ceil(Columns / 8) bytes per row. Without BlackIs1 a 1 bit is white
// and padding bits are 0; with BlackIs1 every output byte is inverted.

#include "pdf/reader/parser/PdfTypes.h"

#include <cstdint>

namespace tessivo::pdf {

// What a decode met. A damaged row is one forced to Columns (cut, or
// completed after an invalid code or the end of the data), one holding a code
// that matches no table entry, or one after which the decoder searched for
// the next end-of-line code; rows that /Rows announces but the data does not
// hold, and a cut at the pixel budget, also count as damage.
struct TCCITTDecodeReport {
    int32_t Rows = 0;           // rows in the output
    int32_t DamagedRows = 0;    // damaged output rows + MissingRows + 1 when BudgetCut
    int32_t ForcedWidth = 0;    // rows cut or completed to Columns
    int32_t UnknownCodes = 0;   // rows with a run or mode code outside the tables
    int32_t Resynchronised = 0; // searches for an end-of-line code after a damaged row
    int32_t MissingRows = 0;    // /Rows minus the rows the data held, when fewer
    bool BudgetCut = false;     // decoding stopped at the pixel budget
    bool Refused = false;       // Columns outside 1 to MaxCCITTColumns: nothing decoded
};

inline constexpr int32_t MaxCCITTColumns = 1 << 20;
// Columns x rows of one decode; a blank two-dimensional row costs one bit of
// input, so the output is never sized by the data's length alone.
inline constexpr int64_t DefaultCCITTPixelBudget = int64_t(1) << 28;

// Replaces data by the decoded rows. True, also for damaged data (the
// report tells); false only when Columns is refused (data is then empty).
bool CCITTFaxDecodeData(TBigByteArray& data, int32_t K, bool EndOfLine, bool BlackIs1, bool EndOfBlock, int32_t Rows,
                        int32_t Columns, bool EncodedByteAlign, TCCITTDecodeReport* report = nullptr,
                        int64_t pixelBudget = DefaultCCITTPixelBudget);

} // namespace tessivo::pdf
