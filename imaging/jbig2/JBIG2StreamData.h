#pragma once
// The data of a JBIG2Decode image stream, read as every image filter's data
// is (pdf/reader/parser/PdfImageData.h), with the /JBIG2Globals stream of
// its /DecodeParms.

#include "pdf/reader/parser/PdfImageData.h"

#include <QByteArray>
#include <cstdint>

namespace tessivo::imaging {

using pdf::TImageStreamStatus;

// Object number's data up to its JBIG2Decode filter, and globals decoded
// through their own filters (empty when /DecodeParms names none). Globals
// given by reference that cannot be read make the whole read Unreadable.
TImageStreamStatus ReadJBIG2StreamData(pdf::TPDFStruct& document, int32_t number, pdf::TBigByteArray& data,
                                       pdf::TBigByteArray& globals, QByteArray* dictText = nullptr,
                                       pdf::TFilterStatus* filterStatus = nullptr);

} // namespace tessivo::imaging
