/*
 * Fetches the still encoded JPEG bytes of an image stream through the general image data reader,
 * then looks up /ColorTransform in the filter parameters returned with them.
 */
#include "imaging/dct/DCTStream.h"

#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfObjectReader.h"

namespace tessivo::imaging {

using namespace tessivo::pdf;

TImageStreamStatus ReadDCTStreamData(TPDFStruct& document, int32_t number, TBigByteArray& data, int& colorTransform,
                                     QByteArray* dictText, TFilterStatus* filterStatus)
{
    colorTransform = -1;
    QByteArray params;
    const TImageStreamStatus st = ReadEncodedImageData(document, number, {"DCTDecode", "DCT"}, data, &params,
                                                       dictText, filterStatus);
    if (st == TImageStreamStatus::Ok && !params.isEmpty()) {
        int32_t pos = 0;
        // A missing key, another type or a number outside 32 bits keeps the -1 set above, which
        // leaves the choice to the decoder.
        if (FindTopLevelKeyResolved(document, params, "/ColorTransform", pos) == vtInteger) {
            const int64_t v = ReadPDFInteger(params, pos);
            if (v >= INT32_MIN && v <= INT32_MAX)
                colorTransform = int(v);
        }
    }
    return st;
}

} // namespace tessivo::imaging
