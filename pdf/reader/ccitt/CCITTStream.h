#pragma once
// The fax-coded data of an image stream: the bytes that reach the
// CCITTFaxDecode filter (decrypted, earlier filters applied) and that
// filter's /DecodeParms with the defaults of ISO 32000.

#include "pdf/reader/parser/PdfFilters.h"
#include "pdf/reader/parser/PdfTypes.h"

#include <QByteArray>
#include <cstdint>

namespace tessivo::pdf {

struct TCCITTParams {
    int32_t K = 0;
    bool EndOfLine = false;
    bool EncodedByteAlign = false;
    int32_t Columns = 1728;
    int32_t Rows = 0;
    bool EndOfBlock = true;
    bool BlackIs1 = false;
    int32_t DamagedRowsBeforeError = 0;
};

// Reads the entries of one /DecodeParms dictionary ("<<...>>", or empty for
// none); an entry of the wrong type keeps its default.
TCCITTParams ReadCCITTParams(TPDFStruct& document, const QByteArray& params);

enum class TCCITTStreamStatus {
    Ok,
    NotCCITT,   // no CCITTFaxDecode in the filter list, or a filter after it
    Unreadable, // the object, its dictionary or its data cannot be read
    Filters,    // a filter before CCITTFaxDecode failed (filterStatus tells)
};

// Object number's data up to its CCITTFaxDecode filter. dictText receives
// the stream dictionary (for /Width, /Height and the like).
TCCITTStreamStatus ReadCCITTStreamData(TPDFStruct& document, int32_t number, TBigByteArray& data,
                                       TCCITTParams& params, QByteArray* dictText = nullptr,
                                       TFilterStatus* filterStatus = nullptr);

} // namespace tessivo::pdf
