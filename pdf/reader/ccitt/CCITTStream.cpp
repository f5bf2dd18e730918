#include "pdf/reader/ccitt/CCITTStream.h"

#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfSecurity.h"
#include "pdf/reader/parser/PdfStreamData.h"

#include <vector>

namespace tessivo::pdf {

namespace {

int32_t intEntry(TPDFStruct& document, QByteArray& params, const char* key, int32_t def)
{
    int32_t pos = 0;
    if (FindTopLevelKeyResolved(document, params, key, pos) != vtInteger)
        return def;
    const int64_t v = ReadPDFInteger(params, pos);
    return v < INT32_MIN || v > INT32_MAX ? def : int32_t(v);
}

bool boolEntry(TPDFStruct& document, QByteArray& params, const char* key, bool def)
{
    int32_t pos = 0;
    if (FindTopLevelKeyResolved(document, params, key, pos) != vtBoolean)
        return def;
    return ReadPDFBoolean(params, pos);
}

// The names of a canonical /Filter text and the dictionary (or "") that
// /DecodeParms gives each, in the way the reader's filter chain pairs them.
void splitFilters(const QByteArray& filter, const QByteArray& decodeParms, std::vector<QByteArray>& names,
                  std::vector<QByteArray>& params)
{
    names.clear();
    params.clear();
    int32_t fpos = filter.startsWith('[') ? 2 : 1;
    int32_t ppos = decodeParms.startsWith('[') ? 2 : 1;
    while (true) {
        const uint8_t t = GetNextValueType(filter, fpos);
        if (t != vtName)
            return;
        QByteArray name;
        ReadPDFName(filter, fpos, name);
        QByteArray p;
        if (!decodeParms.isEmpty()) {
            const uint8_t pt = GetNextValueType(decodeParms, ppos);
            if (pt == vtDictionary) {
                QByteArray body;
                ReadDictionaryText(decodeParms, ppos, body);
                p = "<<" + body;
            } else if (pt != vtNone) {
                SkipValue(pt, decodeParms, ppos);
            }
        }
        names.push_back(name);
        params.push_back(p);
    }
}

QByteArray joinArray(const std::vector<QByteArray>& items, size_t count, bool names)
{
    if (count == 0)
        return {};
    QByteArray out = "[";
    for (size_t i = 0; i < count; ++i) {
        if (i)
            out += ' ';
        out += names ? "/" + EscapePDFName(items[i]) : (items[i].isEmpty() ? QByteArray("null") : items[i]);
    }
    return out + "]";
}

} // namespace

TCCITTParams ReadCCITTParams(TPDFStruct& document, const QByteArray& params)
{
    TCCITTParams p;
    if (params.isEmpty())
        return p;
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
    data.clear();
    params = TCCITTParams{};
    if (filterStatus)
        *filterStatus = TFilterStatus::Unreadable;
    if (number < 0 || size_t(number) >= document.Xref.size() || !document.Stream)
        return TCCITTStreamStatus::Unreadable;
    const TXrefObj entry = document.Xref[size_t(number)];
    if (entry.First <= 0 || entry.Second >= 0)
        return TCCITTStreamStatus::Unreadable; // streams are never inside object streams
    QByteArray text;
    int32_t gen = 0, num = 0;
    const int64_t cut = ReadObjectAtOffset(document.Stream, entry.First, text, gen, num, QByteArrayLiteral("stream"));
    if (cut < 0 || num != number)
        return TCCITTStreamStatus::Unreadable;
    document.Stream->seek(entry.First + cut);
    if (document.Stream->read(6) != "stream")
        return TCCITTStreamStatus::Unreadable;
    TStreamDict dict;
    if (!ParseStreamDict(document, text, dict))
        return TCCITTStreamStatus::Unreadable;
    if (dictText)
        *dictText = text;

    std::vector<QByteArray> names, parms;
    splitFilters(dict.Filter, dict.DecodeParms, names, parms);
    size_t at = names.size();
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "CCITTFaxDecode" || names[i] == "CCF") {
            at = i;
            break;
        }
    }
    // A filter after the fax decoder would have to run on its pixels.
    if (at == names.size() || at + 1 != names.size())
        return TCCITTStreamStatus::NotCCITT;
    params = ReadCCITTParams(document, parms[at]);

    if (!RawStreamFits(document, entry.First + cut + 6, dict.Length)) {
        if (filterStatus)
            *filterStatus = TFilterStatus::TooLarge;
        return TCCITTStreamStatus::Filters;
    }
    data = ReadRawStreamBytes(document.Stream, entry.First + cut + 6, dict.Length);
    TStreamDict before = dict;
    before.Filter = joinArray(names, at, true);
    before.DecodeParms = joinArray(parms, at, false);
    TFilterStatus st = TFilterStatus::Ok;
    DecryptAndDecodeStream(document, before, dkStream, gen, num, data, &st);
    if (filterStatus)
        *filterStatus = st;
    if (st == TFilterStatus::Unreadable)
        return TCCITTStreamStatus::Unreadable;
    return st == TFilterStatus::Ok ? TCCITTStreamStatus::Ok : TCCITTStreamStatus::Filters;
}

} // namespace tessivo::pdf
