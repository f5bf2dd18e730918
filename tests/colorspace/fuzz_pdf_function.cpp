// Fuzz entry of the PDF functions. The input is a function's dictionary
// entries, then "stream\n" and its stream's data (without the separator: the
// entries alone, no data). It becomes object 3 of a small document, a stream,
// beside a few functions of every kind it can name (4 to 7), and is read
// both by reference and as a dictionary in place, then evaluated at points
// in and out of any domain.

#include "FunctionPdf.h"

#include "pdf/content/colorspace/PdfFunctions.h"
#include "pdf/reader/parser/PdfFile.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

using namespace tessivo::pdf;

namespace {

void evaluate(const TPDFFunction& f)
{
    static const float points[] = {-1.0f, 0.0f, 0.3f, 0.5f, 1.0f, 2.0f, 1e30f, std::numeric_limits<float>::quiet_NaN()};
    std::vector<float> in(size_t(f.M)), out(size_t(f.N));
    for (size_t k = 0; k < std::size(points); ++k) {
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = points[(k + i) % std::size(points)];
        f.Transform(in.data(), out.data());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = input.indexOf("stream\n");
    const QByteArray entries = split < 0 ? input : input.left(split);
    const QByteArray streamData = split < 0 ? QByteArray() : input.mid(split + 7);
    tessivo::test::TFunctionPdf pdf;
    pdf.Stream(3, entries, streamData)
        .Object(4, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1 1] /N 2 >>")
        .Stream(5, "/FunctionType 0 /Domain [0 1] /Range [0 1 0 1] /Size [2] /BitsPerSample 8", QByteArray::fromHex("00ffff00"))
        .Stream(6, "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1] /Size [2]", "{ dup 0.5 gt { 1 exch sub } if dup }")
        .Object(7, "<< /FunctionType 3 /Domain [0 1] /Functions [4 0 R 5 0 R] /Bounds [0.5] /Encode [0 1 1 0] >>");
    TPDFFile file;
    TPDFLimits limits;
    limits.MaxDecodedLength = 1 << 20;
    if (file.OpenBytes(pdf.Bytes(), nullptr, limits) != TPDFOpenStatus::Ok)
        return 0;
    const QByteArray texts[] = {"3 0 R", "<<" + entries + ">>"};
    for (const QByteArray& text : texts) {
        int32_t position = 1;
        if (const auto f = CreatePDFFunction(text, file.Document(), position))
            evaluate(*f);
    }
    return 0;
}
