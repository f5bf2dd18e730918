/*
 * Fetches the still-encoded bytes of a fax image stream and turns the text of its filter
 * parameters into a TCCITTParams. ReadCCITTStreamData lets ReadEncodedImageData fill the bytes and
 * the parameter text, then passes that text to ReadCCITTParams, which looks up one key at a time
 * through intEntry and boolEntry. Nothing is decoded here, and values are not checked for sense: a
 * Columns of 0 passes through and is refused only by CCITTFaxDecodeData.
 */
#include "pdf/reader/ccitt/CCITTStream.h"

#include "pdf/reader/parser/PdfImageData.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfObjectReader.h"

namespace tessivo::pdf {

namespace {

int32_t intEntry(TPDFStruct& document, QByteArray& params, const char* key, int32_t def)
{
    int32_t pos = 0;
    if (FindTopLevelKeyResolved(document, params, key, pos) != vtInteger)
        return def;
    const int64_t v = ReadPDFInteger(params, pos);
    // A number that does not fit 32 bits counts as absent rather than being cut: 3000000000 is
    // above 2147483647, so def is returned.
    return v < INT32_MIN || v > INT32_MAX ? def : int32_t(v);
}

bool boolEntry(TPDFStruct& document, QByteArray& params, const char* key, bool def)
{
    int32_t pos = 0;
    if (FindTopLevelKeyResolved(document, params, key, pos) != vtBoolean)
        return def;
    return ReadPDFBoolean(params, pos);
}

} // namespace

TCCITTParams ReadCCITTParams(TPDFStruct& document, const QByteArray& params)
{
    TCCITTParams p;
    if (params.isEmpty())
        return p;
    // The lookups take a non-const QByteArray, so they work on a copy and the caller's text stays
    // as it was.
    QByteArray text = params;
    p.K = intEntry(document, text, "/K", p.K);
    p.EndOfLine = boolEntry(document, text, "/EndOfLine", p.EndOfLine);
    p.EncodedByteAlign = boolEntry(document, text, "/EncodedByteAlign", p.EncodedByteAlign);
    p.Columns = intEntry(document, text, "/Columns", p.Columns);
    p.Rows = intEntry(document, text, "/Rows", p.Rows);
    p.EndOfBlock = boolEntry(document, text, "/EndOfBlock", p.EndOfBlock);
    p.BlackIs1 = boolEntry(document, text, "/BlackIs1", p.BlackIs1);
    p.DamagedRowsBeforeError = intEntry(document, text, "/DamagedRowsBeforeError", p.DamagedRowsBeforeError);
    return p;
}

TCCITTStreamStatus ReadCCITTStreamData(TPDFStruct& document, int32_t number, TBigByteArray& data,
                                       TCCITTParams& params, QByteArray* dictText, TFilterStatus* filterStatus)
{
    QByteArray filterParams;
    const TImageStreamStatus st = ReadEncodedImageData(document, number, {"CCITTFaxDecode", "CCF"}, data,
                                                       &filterParams, dictText, filterStatus);
    // Runs whatever the status, so params is overwritten even on failure, with the defaults when
    // filterParams is empty.
    params = ReadCCITTParams(document, filterParams);
    switch (st) {
    case TImageStreamStatus::Ok:
        return TCCITTStreamStatus::Ok;
    case TImageStreamStatus::NotThisFilter:
        return TCCITTStreamStatus::NotCCITT;
    case TImageStreamStatus::Filters:
        return TCCITTStreamStatus::Filters;
    case TImageStreamStatus::Unreadable:
        break;
    }
    return TCCITTStreamStatus::Unreadable;
}

} // namespace tessivo::pdf
