#pragma once
// Decoders of the standard non-image stream filters. Each works in place on a
// byte array and says whether the data decoded cleanly; damaged input leaves
// the decoded prefix and the status Damaged, never the undecoded data.

#include "pdf/reader/parser/PdfTypes.h"

#include <QByteArray>
#include <cstdint>

namespace tessivo::pdf {

enum class TFilterStatus {
    Ok,
    Damaged,     // invalid or truncated input: the data holds the decoded prefix
    Unsupported, // a filter or parameter outside what these decoders handle
    TooLarge,    // the output would pass the limits record's cap
    Unreadable,  // the stream's object or dictionary cannot be read
};

// Worse of two statuses (Ok < Damaged < Unsupported/TooLarge).
TFilterStatus WorseStatus(TFilterStatus a, TFilterStatus b);

TFilterStatus ASCIIHexDecodeData(TBigByteArray& data, int64_t maxOut = DefaultPDFLimits().MaxDecodedLength);
TFilterStatus ASCII85DecodeData(TBigByteArray& data, int64_t maxOut = DefaultPDFLimits().MaxDecodedLength);
// true when the data ended with the end-of-data code; status tells the rest.
bool LZWDecodeData(TBigByteArray& data, int32_t predictor = 1, int32_t colors = 1, int32_t earlyChange = 1,
                   int32_t bitsPerComponent = 8, int32_t columns = 1, TFilterStatus* status = nullptr,
                   const TPDFLimits& limits = DefaultPDFLimits());
TFilterStatus FlateDecodeData(TBigByteArray& data, int32_t predictor = 1, int32_t columns = 1,
                              int32_t bitsPerComponent = 8, int32_t colors = 1,
                              const TPDFLimits& limits = DefaultPDFLimits());
// false for parameters outside the supported set (the data is then unchanged).
bool ApplyPredictor(TBigByteArray& data, int32_t predictor, int32_t columns, int32_t bitsPerComponent,
                    int32_t colors, const TPDFLimits& limits = DefaultPDFLimits());
bool RunLengthDecodeData(TBigByteArray& data, TFilterStatus* status = nullptr,
                         int64_t maxOut = DefaultPDFLimits().MaxDecodedLength);

} // namespace tessivo::pdf
