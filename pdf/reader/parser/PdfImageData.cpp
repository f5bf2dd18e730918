/*
 * Gets the bytes of an image stream as its image filter expects them. The cross-reference entry
 * leads to the object's text, the text to a parsed dictionary, whose filter list is split into
 * names with their parameters. A copy of the dictionary, with the list cut before the image
 * filter, then drives decryption and decoding. The order is fixed by the data: the place of the
 * stream keyword comes from reading the object, the length from the dictionary.
 */
#include "pdf/reader/parser/PdfImageData.h"

#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfSecurity.h"
#include "pdf/reader/parser/PdfStreamData.h"

#include <vector>

namespace tessivo::pdf {

namespace {

// The names of a canonical /Filter text and the dictionary (or "") that
// /DecodeParms gives each, paired as the reader's filter chain pairs them.
void splitFilters(const QByteArray& filter, const QByteArray& decodeParms, std::vector<QByteArray>& names,
                  std::vector<QByteArray>& params)
{
    names.clear();
    params.clear();
    // Positions are 1-based: 2 is past the "[" of a list, 1 is the first byte of a single value.
    int32_t fpos = filter.startsWith('[') ? 2 : 1;
    int32_t ppos = decodeParms.startsWith('[') ? 2 : 1;
    while (true) {
        const uint8_t t = GetNextValueType(filter, fpos);
        if (t != vtName)
            return;
        QByteArray name;
        ReadPDFName(filter, fpos, name);
        QByteArray p;
        // One parameter value is consumed per name, so a null keeps its place in the pairing.
        if (!decodeParms.isEmpty()) {
            const uint8_t pt = GetNextValueType(decodeParms, ppos);
            if (pt == vtDictionary) {
                QByteArray body;
                ReadDictionaryText(decodeParms, ppos, body);
                // ReadDictionaryText starts past the "<<" and keeps the closing ">>", so the
                // opener alone is put back.
                p = "<<" + body;
            } else if (pt != vtNone) {
                SkipValue(pt, decodeParms, ppos);
            }
        }
        names.push_back(name);
        params.push_back(p);
    }
}

// Names are escaped again because ReadPDFName decoded them, and an empty parameter becomes null to
// hold its place. With count 1, the names A85 and DCT give "[/A85]".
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

TImageStreamStatus ReadEncodedImageData(TPDFStruct& document, int32_t number, const QByteArrayList& filterNames,
                                        TBigByteArray& data, QByteArray* filterParams, QByteArray* dictText,
                                        TFilterStatus* filterStatus)
{
    data.clear();
    if (filterParams)
        filterParams->clear();
    // Preset, so that returns which set no status of their own leave Unreadable with the caller.
    if (filterStatus)
        *filterStatus = TFilterStatus::Unreadable;
    if (number < 0 || size_t(number) >= document.Xref.size() || !document.Stream)
        return TImageStreamStatus::Unreadable;
    int64_t offset = document.Xref[size_t(number)].First;
    if (offset <= 0 || document.Xref[size_t(number)].Second >= 0)
        return TImageStreamStatus::Unreadable; // streams are never inside object streams
    QByteArray text;
    int32_t gen = 0;
    const int64_t cut = ReadObjectAtEntry(document, number, offset, text, gen, QByteArrayLiteral("stream"));
    if (cut < 0)
        return TImageStreamStatus::Unreadable;
    document.Stream->seek(offset + cut);
    if (document.Stream->read(6) != "stream")
        return TImageStreamStatus::Unreadable;
    TStreamDict dict;
    if (!ParseStreamDict(document, text, dict)) {
        if (!dict.LengthUnknown)
            return TImageStreamStatus::Unreadable;
        StreamLengthUnknownWarning(document, number);
    }
    if (dictText)
        *dictText = text;

    std::vector<QByteArray> names, parms;
    splitFilters(dict.Filter, dict.DecodeParms, names, parms);
    size_t at = names.size();
    for (size_t i = 0; i < names.size() && at == names.size(); ++i)
        if (filterNames.contains(names[i]))
            at = i;
    // The match must be the last filter: of two names, index 1 passes (1 + 1 == 2) and index 0 is
    // refused.
    if (at == names.size() || at + 1 != names.size())
        return TImageStreamStatus::NotThisFilter;
    if (filterParams)
        *filterParams = parms[at];

    const int64_t length = RawStreamLength(document.Stream, offset + cut + 6, dict.StatedLength());
    if (!RawStreamFits(document, offset + cut + 6, length)) {
        if (filterStatus)
            *filterStatus = TFilterStatus::TooLarge;
        return TImageStreamStatus::Filters;
    }
    data = ReadRawStreamBytes(document.Stream, offset + cut + 6, length);
    TStreamDict before = dict;
    before.Filter = joinArray(names, at, true);
    before.DecodeParms = joinArray(parms, at, false);
    TFilterStatus st = TFilterStatus::Ok;
    DecryptAndDecodeStream(document, before, dkStream, gen, number, data, &st);
    if (filterStatus)
        *filterStatus = st;
    // The other failures become Filters, and data is not cleared, so the caller keeps what the
    // decoder left in it.
    if (st == TFilterStatus::Unreadable)
        return TImageStreamStatus::Unreadable;
    return st == TFilterStatus::Ok ? TImageStreamStatus::Ok : TImageStreamStatus::Filters;
}

} // namespace tessivo::pdf
