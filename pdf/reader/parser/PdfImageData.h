#pragma once
// The encoded data of a PDF image stream up to its image filter (DCTDecode,
// JPXDecode, CCITTFaxDecode): decrypted, the filters before it applied, the
// image filter itself not run. A filter after the image filter is refused, as
// it would have to run on the decoded pixels.

#include "pdf/reader/parser/PdfFilters.h"
#include "pdf/reader/parser/PdfTypes.h"

#include <QByteArray>
#include <QByteArrayList>
#include <cstdint>

namespace tessivo::pdf {

enum class TImageStreamStatus {
    Ok,
    NotThisFilter, // none of the names in the filter list, or a filter after it
    Unreadable,    // the object, its dictionary or its data cannot be read
    Filters,       // a filter before the image filter failed (filterStatus tells)
};

// Object number's data up to the first filter named in filterNames (full and
// short names). filterParams receives that filter's /DecodeParms dictionary
// ("<<...", empty for none); dictText the stream dictionary.
TImageStreamStatus ReadEncodedImageData(TPDFStruct& document, int32_t number, const QByteArrayList& filterNames,
                                        TBigByteArray& data, QByteArray* filterParams = nullptr,
                                        QByteArray* dictText = nullptr, TFilterStatus* filterStatus = nullptr);

} // namespace tessivo::pdf
