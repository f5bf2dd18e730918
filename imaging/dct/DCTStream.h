#pragma once
// The JPEG data of a DCTDecode image stream, read as every image filter's
// data is (pdf/reader/parser/PdfImageData.h).

#include "pdf/reader/parser/PdfImageData.h"

#include <QByteArray>
#include <cstdint>

namespace tessivo::imaging {

// Reading up to an image filter is the reader's; these names stay here for
// the image decoders' callers.
using pdf::ReadEncodedImageData;
using pdf::TImageStreamStatus;

// The JPEG data of a DCTDecode image and its /ColorTransform (-1 when absent
// or not an integer).
TImageStreamStatus ReadDCTStreamData(pdf::TPDFStruct& document, int32_t number, pdf::TBigByteArray& data,
                                     int& colorTransform, QByteArray* dictText = nullptr,
                                     pdf::TFilterStatus* filterStatus = nullptr);

} // namespace tessivo::imaging
