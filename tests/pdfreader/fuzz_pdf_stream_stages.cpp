// Fuzz entry of the streamed FlateDecode and predictor stages, against the
// whole decoder: the same zlib data, fed to the stages in pieces of sizes
// the input chooses, must decode to the same bytes wherever either decoder
// succeeds, and fail wherever the other fails.
//
// Input: byte 0 chooses the predictor and the piece sizes; bytes 1-2 are
// the columns (big-endian); byte 3 colors (high five bits) and bits per
// component (low three); the rest is the zlib data.

#include "pdf/reader/parser/PdfFilters.h"
#include "pdf/reader/parser/PdfStreamStages.h"

#include <QBuffer>
#include <cstddef>
#include <cstdint>
#include <iterator>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::pdf;
    if (size < 4)
        return 0;
    TPDFLimits limits;
    limits.MaxDecodedLength = 16 << 20;
    limits.MaxPredictorColumns = 4096;
    static const int kPredictors[] = {1, 10, 12, 14, 15, 2, 3, 0};
    const int predictor = kPredictors[data[0] & 7];
    const int columns = (data[1] << 8) | data[2];
    static const int kBits[] = {1, 2, 4, 8, 16, 0, 3, 32};
    const int colors = data[3] >> 3;
    const int bits = kBits[data[3] & 7];
    const QByteArray zlib(reinterpret_cast<const char*>(data + 4), qsizetype(size - 4));

    QByteArray whole = zlib;
    const TFilterStatus wholeStatus = FlateDecodeData(whole, predictor, columns, bits, colors, limits);

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    TSinkStage sink(&out, limits.MaxDecodedLength);
    TStreamChain chain;
    TStreamStage* next = &sink;
    if (predictor > 1) {
        chain.Stages.push_back(std::make_unique<TPredictorStage>(predictor, columns, bits, colors, limits, next));
        next = chain.Stages.back().get();
    }
    chain.Stages.push_back(std::make_unique<TInflateStage>(next));
    TStreamStage* head = chain.Stages.back().get();
    // Pieces of 1, 7, 64 or 4096 bytes, or the whole at once.
    static const qsizetype kPieces[] = {1, 7, 64, 4096, 1 << 30};
    const qsizetype piece = kPieces[(data[0] >> 3) % std::size(kPieces)];
    bool streamed = true;
    for (qsizetype at = 0; at < zlib.size() && streamed; at += piece)
        streamed = head->Write(zlib.constData() + at, std::min(piece, zlib.size() - at));
    streamed = streamed && head->Finish();

    // The caps count at different places (before and after the predictor):
    // a decode either one refuses as too large is not compared.
    if (wholeStatus == TFilterStatus::TooLarge || head->Status() == TFilterStatus::TooLarge)
        return 0;
    if (streamed != (wholeStatus == TFilterStatus::Ok))
        __builtin_trap();
    if (streamed && out.data() != whole)
        __builtin_trap();
    return 0;
}
