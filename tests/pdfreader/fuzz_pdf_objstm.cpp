// Fuzz entry of the object reader with object streams: the input is a whole
// file; every object of its table is read (object streams decoded through
// the cache), the strings of its text found one after another, and every
// stream's data decoded.

#include "pdf/reader/parser/PdfFile.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfStreamData.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::pdf;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // The input as decoded object-stream data on its own, too.
    for (int32_t index = 0; index < 4; ++index) {
        QByteArray text;
        ExtractObjectFromObjectStream(bytes, index + 1, index, text, int32_t(size / 4), 4);
    }
    TPDFLimits limits;
    limits.MaxXrefSize = 1 << 20;
    limits.MaxDecodedLength = 16 << 20;
    TPDFFile f;
    if (f.OpenBytes(bytes, nullptr, limits) != TPDFOpenStatus::Ok)
        return 0;
    TPDFStruct& d = f.Document();
    const size_t n = std::min<size_t>(d.Xref.size(), 20000);
    for (size_t k = 1; k < n; ++k) {
        if (d.Xref[k].First == 0)
            continue;
        QByteArray text;
        GetObjectText(d, int32_t(k), text);
        int32_t pos = 0, end = 0;
        QByteArray s;
        while (FindNextPDFString(text, pos, end, s))
            pos = end;
        TBigByteArray stream;
        ReadStreamData(d, int32_t(k), stream);
    }
    return 0;
}
