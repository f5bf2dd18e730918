/*
 * Fetches the still encoded JBIG2 data of one image object and, when its decode parameters refer
 * to a globals stream, that stream's decoded data as well.
 */
#include "imaging/jbig2/JBIG2StreamData.h"

#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfStreamData.h"

namespace tessivo::imaging {

using namespace tessivo::pdf;

TImageStreamStatus ReadJBIG2StreamData(TPDFStruct& document, int32_t number, TBigByteArray& data,
                                       TBigByteArray& globals, QByteArray* dictText, TFilterStatus* filterStatus)
{
    globals.clear();
    QByteArray params;
    const TImageStreamStatus st =
        ReadEncodedImageData(document, number, {"JBIG2Decode"}, data, &params, dictText, filterStatus);
    if (st != TImageStreamStatus::Ok || params.isEmpty())
        return st;
    int32_t pos = 0;
    // An absent key, or a value that is no reference, leaves globals empty and is not an error.
    if (FindTopLevelKey(params, "/JBIG2Globals", pos) != vtReference)
        return st;
    TPDFObjectRef ref;
    ReadReference(params, pos, ref);
    TFilterStatus gs = TFilterStatus::Ok;
    if (!ReadStreamData(document, ref.Number, globals, &gs)) {
        // Both outputs are emptied, and filterStatus then describes the globals' filters instead
        // of the image's.
        globals.clear();
        data.clear();
        if (filterStatus)
            *filterStatus = gs;
        return TImageStreamStatus::Unreadable;
    }
    return st;
}

} // namespace tessivo::imaging
