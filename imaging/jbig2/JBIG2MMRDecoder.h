#pragma once
// MMR coding of generic regions (T.88 6.2.6): ITU-T T.6 two-dimensional
// coding with the fax decoder's code tables, black runs setting bits.

#include "imaging/jbig2/JBIG2Bitmap.h"

#include <cstdint>
#include <vector>

namespace tessivo::imaging {

class JBIG2MMRDecoder {
public:
    void SetStream(TByteArrayStream* reader) { in_ = reader; }
    // Starts reading at the reader's position (a byte boundary).
    void Reset();
    void ResetOverrun() { fed_ = 0; }

    // Decodes the rows of bitmap (all 0 on entry), the first against an
    // all-white reference row. An invalid two-dimensional code (EOFB among
    // them) ends the decoding; the rows not reached stay 0.
    void DecodeBitmap(JBIG2Bitmap& bitmap);
    // Passes over the 24 bits of EOFB when they come next.
    void SkipEOFB();
    // Moves the reader to the byte after the last bit used.
    void Finish();

    // The code readers (exposed for the tests): a run of white or black
    // pixels made of make-up and terminating codes; an invalid code consumes
    // one bit and counts 1.
    int32_t GetWhiteCode(int32_t limit);
    int32_t GetBlackCode(int32_t limit);
    // A mode of the fax decoder's table, or 0 for an invalid code.
    int Get2DCode();
    uint32_t Get24Bits() { return peek(24); }

private:
    uint32_t peek(int n);
    void skip(int n) { bitPos_ += n; }
    int32_t getRun(bool black, int32_t limit);

    TByteArrayStream* in_ = nullptr;
    int64_t start_ = 0;  // byte position where the bits start
    int64_t bitPos_ = 0; // bits used since start_
    int32_t fed_ = 0;
    std::vector<int32_t> ref_, cur_;
};

} // namespace tessivo::imaging
