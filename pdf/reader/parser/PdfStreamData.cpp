/*
 * Turns a stream object of the document into raw, decrypted or decoded bytes. A read locates the
 * object's dictionary, brings /Filter and /DecodeParms into one resolved text form, settles the
 * raw length by checking /Length against the "endstream" in the file, then decrypts and runs the
 * filters in list order. Reading into memory and decoding into a sink share the steps up to the
 * raw length and part only after it. Decryption has to come before the filters. Positions in
 * dictionary texts count from 1, offsets in the file from 0.
 */
#include "pdf/reader/parser/PdfStreamData.h"
#include "pdf/reader/parser/PdfStreamStages.h"

#include "core/search/BufferSearch.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfRecovery.h"
#include "pdf/reader/parser/PdfSecurity.h"

#include <algorithm>

namespace tessivo::pdf {

namespace {

// Value text of an object given by reference (plain or compressed), or empty.
QByteArray referencedValue(TPDFStruct& document, const QByteArray& text, int32_t& pos)
{
    TPDFObjectRef ref;
    ReadReference(text, pos, ref);
    QByteArray value;
    if (!GetObjectText(document, ref.Number, value))
        return {};
    return value;
}

// /Filter and /DecodeParms, references resolved as a whole and per element,
// into the texts of the data model. false when a filter resolves to
// something that is not a name.
bool canonicalEntry(TPDFStruct& document, const QByteArray& dictText, const QByteArray& key, bool isFilter,
                    QByteArray& out)
{
    // An empty out with a true result means the entry is missing or null, so no filter or no
    // parameters apply.
    out.clear();
    int32_t pos = 0;
    uint8_t t = FindTopLevelKey(dictText, key, pos);
    QByteArray text = dictText;
    // Only one step of reference is followed: a value that is itself a reference falls to the
    // default case, which refuses it for /Filter and leaves /DecodeParms empty. An object that
    // cannot be read gives an empty text, hence vtNone, and counts as a missing entry.
    if (t == vtReference) {
        text = referencedValue(document, dictText, pos);
        // The old position pointed into dictText. Position 1 is the first character of the new
        // text.
        pos = 1;
        t = GetNextValueType(text, pos);
    }
    switch (t) {
    case vtNone:
    case vtNull:
        return true;
    case vtName: {
        QByteArray name;
        ReadPDFName(text, pos, name);
        out = "/" + EscapePDFName(name);
        return true;
    }
    case vtDictionary:
        if (isFilter)
            return false;
        ReadValueText(t, text, pos, out);
        return true;
    case vtArray:
        break;
    default:
        return !isFilter; // a filter that is no name cannot be run
    }
    // An array: each element resolved once.
    QByteArray items;
    while (true) {
        SkipWhiteAndComments(text, pos);
        if (pos > text.size())
            return false; // unterminated
        if (text[pos - 1] == ']')
            break;
        // Each element must move pos forward; one that reads nothing ends the parse as a failure
        // instead of looping forever.
        const int32_t before = pos;
        uint8_t et = GetNextValueType(text, pos);
        if (et == vtNone)
            return false;
        QByteArray v;
        if (et == vtReference) {
            QByteArray elemText = referencedValue(document, text, pos);
            int32_t ep = 1;
            et = GetNextValueType(elemText, ep);
            // A missing object becomes null and still takes a place, because StreamFilterList
            // pairs filters and parameters by position. With /DecodeParms [9 0 R <</Predictor
            // 12>>] and no object 9, dropping the element would hand the second filter's
            // dictionary to the first. In a filter list the null is refused just below.
            if (et == vtNone) {
                elemText = "null";
                ep = 1;
                et = GetNextValueType(elemText, ep);
            }
            if (isFilter && et != vtName)
                return false;
            ReadValueText(et, elemText, ep, v);
        } else {
            if (isFilter && et != vtName)
                return false;
            ReadValueText(et, text, pos, v);
        }
        if (!items.isEmpty())
            items.append(' ');
        // mid(1) takes off the slash in front, so that only the name itself is escaped.
        items.append(et == vtName ? "/" + EscapePDFName(v.mid(1)) : v);
        if (pos <= before)
            return false;
    }
    out = items + "]";
    return true;
}

// A value that is missing, no direct integer or outside 32 bits gives def. Narrowing it instead
// would turn 4294967297 into 1 and pass that off as a parameter of the file.
int32_t paramValue(const QByteArray& params, const char* key, int32_t def)
{
    if (params.isEmpty())
        return def;
    int32_t pos = 0;
    if (FindTopLevelKey(params, key, pos) != vtInteger)
        return def;
    const int64_t v = ReadPDFInteger(params, pos);
    if (v < INT32_MIN || v > INT32_MAX)
        return def;
    return int32_t(v);
}

} // namespace

// False has two meanings, which locateStream tells apart: with LengthUnknown set the filters are
// usable and only the length is missing; without it a filter entry could not be resolved and dict
// is back to its defaults.
bool ParseStreamDict(TPDFStruct& document, const QByteArray& text, TStreamDict& dict)
{
    dict = TStreamDict{};
    int32_t pos = 0;
    const uint8_t t = FindTopLevelKey(text, "/Length", pos);
    // -1 stands for no length read; a negative /Length in the file ends up the same way.
    int64_t length = -1;
    if (t == vtInteger) {
        length = ReadPDFInteger(text, pos);
    } else if (t == vtReference) {
        TPDFObjectRef ref;
        ReadReference(text, pos, ref);
        TXrefObj entry = ref.Number >= 0 && size_t(ref.Number) < document.Xref.size()
                             ? document.Xref[size_t(ref.Number)]
                             : TXrefObj{};
        QByteArray value;
        int32_t gen = 0;
        int32_t vp = 1;
        // Only a plain object is read for the length. One stored in an object stream (Second not
        // negative) leaves it unknown, and the end of the data is then found by searching.
        if (entry.First > 0 && entry.Second < 0 &&
            ReadObjectAtEntry(document, ref.Number, entry.First, value, gen, QByteArrayLiteral("endobj")) >= 0 &&
            GetNextValueType(value, vp) == vtInteger)
            length = ReadPDFInteger(value, vp);
    }
    // The filters are settled before the length is judged, so LengthUnknown is reported only
    // together with filter texts that can be used.
    if (!canonicalEntry(document, text, "/Filter", true, dict.Filter) ||
        !canonicalEntry(document, text, "/DecodeParms", false, dict.DecodeParms)) {
        dict = TStreamDict{};
        return false;
    }
    if (length < 0) {
        dict.LengthUnknown = true;
        return false;
    }
    dict.Length = length;
    return true;
}

void StreamLengthUnknownWarning(TPDFStruct& document, int32_t number)
{
    AddPDFWarning(document, QStringLiteral("object %1: the stream has no /Length that can be read; its data is "
                                           "read up to \"endstream\"")
                                .arg(number));
}

// keywordEnd is the offset just past "stream". With 100 the data start at 102 after CR LF, at 101
// after LF or a lone CR, and at 100 when no line end follows. The result must not be passed in
// again: a first data byte that happens to be LF would be taken for a line end and lost.
int64_t StreamDataStart(QIODevice* stream, int64_t keywordEnd)
{
    if (!stream || keywordEnd < 0 || keywordEnd > stream->size() || !stream->seek(keywordEnd))
        return keywordEnd;
    // The line end after "stream" is not data, also before a one-byte stream.
    const QByteArray two = stream->read(2);
    if (two.isEmpty())
        return keywordEnd;
    if (two[0] == '\n')
        return keywordEnd + 1;
    if (two[0] == '\r')
        return keywordEnd + ((two.size() > 1 && two[1] == '\n') ? 2 : 1);
    return keywordEnd;
}

namespace {

// Bytes searched at a time (1 MiB), so that a search through a large file holds one chunk in
// memory and not the file.
constexpr int64_t kSearchChunk = 1 << 20;

// Whether "endstream" stands at offset, white space and comments before it
// passed over.
bool endstreamAt(QIODevice* stream, int64_t offset)
{
    static const QByteArray keyword("endstream");
    const int64_t size = stream->size();
    // Kept from block to block, since a comment may run past the 256 bytes read at once.
    bool comment = false;
    while (offset < size && stream->seek(offset)) {
        const QByteArray block = stream->read(256);
        if (block.isEmpty())
            return false;
        for (qsizetype i = 0; i < block.size(); ++i) {
            const uint8_t c = uint8_t(block[i]);
            if (comment)
                comment = c != '\r' && c != '\n';
            else if (c == '%')
                comment = true;
            else if (!IsPDFWhite(c))
                return stream->seek(offset + i) && stream->read(keyword.size()) == keyword;
        }
        offset += block.size();
    }
    return false;
}

// Whether the "obj" at i of data ends an object's head ("12 0 obj").
bool objectHeadAt(const QByteArray& data, qsizetype i)
{
    // k reaches -1 when a run goes back to the start of data; testing k >= 0 first keeps the byte
    // before it from being read.
    auto digits = [&](qsizetype& k) {
        const qsizetype end = k;
        while (k >= 0 && data[k] >= '0' && data[k] <= '9')
            --k;
        return k < end;
    };
    auto white = [&](qsizetype& k) {
        const qsizetype end = k;
        while (k >= 0 && IsPDFWhite(uint8_t(data[k])))
            --k;
        return k < end;
    };
    // Walks backwards from the character before "obj": for "12 0 obj" it passes the space, the 0,
    // the space and the 12. "endobj" fails at once, since a letter and not white space stands
    // before its "obj".
    qsizetype k = i - 1;
    return white(k) && digits(k) && white(k) && digits(k);
}

// File offset of the "endstream" that ends data starting at from, or of
// the "endobj" before it when the stream has none (another object, or the
// cross-reference section, comes first); -1 when there is neither. An
// "endobj" inside the data (a string of a content stream) does not end it.
int64_t findStreamEnd(QIODevice* stream, int64_t from)
{
    static const QByteArray endstream("endstream"), endobj("endobj"), obj("obj"), xref("xref"),
        trailer("trailer");
    const int64_t size = stream->size();
    int64_t at = from;
    // The first "endobj" seen before any "endstream". It is kept over the chunks until something
    // after it decides whether it ended the object or was part of the data.
    int64_t endobjAt = -1;
    while (at < size && stream->seek(at)) {
        const QByteArray chunk = stream->read(std::min<int64_t>(kSearchChunk, size - at));
        if (chunk.isEmpty())
            break;
        const qsizetype a = chunk.indexOf(endstream);
        if (endobjAt < 0) {
            const qsizetype b = chunk.indexOf(endobj);
            if (b >= 0 && (a < 0 || b < a))
                endobjAt = at + b;
        }
        if (endobjAt >= 0) {
            // After an "endobj": what comes first, the next object (or the
            // table) or an "endstream"?
            const qsizetype after = qsizetype(std::max<int64_t>(0, endobjAt + endobj.size() - at));
            // Only what stands before the "endstream" counts. An "endobj" at 1000 in a chunk
            // starting at 0 makes the search begin at 1006; one found in an earlier chunk gives a
            // negative distance, which is raised to 0 so that the chunk is searched from its
            // start.
            const qsizetype until = a >= 0 ? a : chunk.size();
            for (qsizetype i = chunk.indexOf(obj, after); i >= 0 && i < until; i = chunk.indexOf(obj, i + 1)) {
                if (objectHeadAt(chunk, i))
                    return endobjAt;
            }
            // "xref" is also found inside "startxref", so the tail of a file ends the stream even
            // where no table stands before it.
            const qsizetype x = chunk.indexOf(xref, after), t = chunk.indexOf(trailer, after);
            if ((x >= 0 && x < until) || (t >= 0 && t < until))
                return endobjAt;
        }
        // No object head or table came in between, so an "endobj" seen earlier belonged to the
        // data.
        if (a >= 0)
            return at + a;
        // The loop has to end here at the last chunk: stepping back by the overlap of 8 bytes
        // would otherwise read the same tail again and again.
        if (at + chunk.size() >= size)
            break;
        at += chunk.size() - (endstream.size() - 1); // a keyword may straddle two chunks
    }
    return endobjAt;
}

} // namespace

// The stated length is taken only when it fits in the file and "endstream" follows it; a negative
// one goes straight to the search. The result is never more than the file holds after dataStart.
int64_t StreamDataLength(QIODevice* stream, int64_t dataStart, int64_t stated)
{
    if (!stream || dataStart < 0)
        return 0;
    const int64_t available = std::max<int64_t>(0, stream->size() - dataStart);
    if (stated >= 0 && stated <= available && endstreamAt(stream, dataStart + stated))
        return stated;
    // A wrong /Length: the data is what stands before the keyword that ends
    // the stream, as conforming readers recover it.
    const int64_t end = findStreamEnd(stream, dataStart);
    // With no closing keyword the stated length is cut to the file: 5000 stated with 1200 bytes
    // left gives 1200. With none stated the rest of the file is taken.
    if (end < 0)
        return stated >= 0 ? std::min(stated, available) : available;
    int64_t length = end - dataStart;
    // One line end before the keyword is not data. With the data at 100 and the keyword at 152, CR
    // LF before it gives 52 - 2 = 50, a lone LF or CR gives 51. Further line ends stay in the
    // data. The read is limited to length so that it does not reach back before the data start.
    if (length > 0 && stream->seek(end - std::min<int64_t>(2, length))) {
        const QByteArray before = stream->read(std::min<int64_t>(2, length));
        if (before.endsWith('\n'))
            length -= (before.size() == 2 && before[0] == '\r') ? 2 : 1;
        else if (before.endsWith('\r'))
            length -= 1;
    }
    return length;
}

// The length counts from the data start and not from keywordEnd, which fits ReadRawStreamBytes: it
// takes the same keywordEnd and skips the same line end.
int64_t RawStreamLength(QIODevice* stream, int64_t keywordEnd, int64_t stated)
{
    return StreamDataLength(stream, StreamDataStart(stream, keywordEnd), stated);
}

QByteArray ReadRawStreamBytes(QIODevice* stream, int64_t keywordEnd, int64_t length)
{
    if (!stream || length <= 0 || keywordEnd < 0 || keywordEnd > stream->size())
        return {};
    const int64_t start = StreamDataStart(stream, keywordEnd);
    const int64_t available = stream->size() - start;
    // A length that runs past the end of the file gives the bytes there are, so the result can be
    // shorter than asked for.
    const int64_t take = std::min<int64_t>(length, std::max<int64_t>(0, available));
    if (take <= 0 || !stream->seek(start))
        return {};
    return stream->read(take);
}

bool RawStreamFits(const TPDFStruct& document, int64_t keywordEnd, int64_t length)
{
    const int64_t available = document.Stream ? std::max<int64_t>(0, document.Stream->size() - keywordEnd) : 0;
    // What the file can really supply is compared, so a huge length in a small file is not refused
    // for its number alone. Counting from keywordEnd may include the line end, which makes the
    // amount at most two bytes too high.
    return std::min(length, available) <= document.Limits.MaxDecodedLength;
}

// Pairs filters and parameters by position: [/ASCII85Decode /FlateDecode] with [null <</Predictor
// 12>>] gives the first filter no Params and the second the dictionary. When the parameters run
// out, the remaining filters get none. On false the list still holds the filters before the
// element that is no name, and ApplyStreamFilters runs those.
bool StreamFilterList(const QByteArray& filter, const QByteArray& decodeParms, std::vector<TStreamFilter>& list)
{
    list.clear();
    if (filter.isEmpty())
        return true;
    int32_t fpos = filter.startsWith('[') ? 2 : 1;
    int32_t ppos = decodeParms.startsWith('[') ? 2 : 1;
    while (true) {
        const uint8_t t = GetNextValueType(filter, fpos);
        if (t == vtNone)
            return true;
        if (t != vtName)
            return false;
        TStreamFilter f;
        ReadPDFName(filter, fpos, f.Name);
        if (!decodeParms.isEmpty()) {
            const uint8_t pt = GetNextValueType(decodeParms, ppos);
            if (pt == vtDictionary) {
                QByteArray body;
                ReadDictionaryText(decodeParms, ppos, body);
                // The body comes without its opening "<<", which is put back so that
                // FindTopLevelKey can search Params like any dictionary text.
                f.Params = "<<" + body;
            } else if (pt != vtNone) {
                // A null or other value is stepped over, so that the next parameter stays lined up
                // with the next filter.
                SkipValue(pt, decodeParms, ppos);
            }
        }
        list.push_back(std::move(f));
    }
}

int32_t StreamFilterParam(const QByteArray& params, const char* key, int32_t def)
{
    return paramValue(params, key, def);
}

// Runs the filters from index first on, each working in place on the output of the one before, and
// reports the worst status met. Unsupported and TooLarge end the chain; a milder status lets the
// next filter work on what was decoded, so a false result can come with partial data.
bool ApplyFilterList(TBigByteArray& data, const std::vector<TStreamFilter>& list, size_t first,
                     TFilterStatus* status, const TPDFLimits& limits)
{
    TFilterStatus st = TFilterStatus::Ok;
    auto finish = [&](TFilterStatus s) {
        if (status)
            *status = s;
        return s == TFilterStatus::Ok;
    };
    for (size_t i = first; i < list.size(); ++i) {
        const QByteArray& name = list[i].Name;
        const QByteArray& params = list[i].Params;
        TFilterStatus fs = TFilterStatus::Ok;
        if (name == "ASCIIHexDecode" || name == "AHx") {
            fs = ASCIIHexDecodeData(data, limits.MaxDecodedLength);
        } else if (name == "ASCII85Decode" || name == "A85") {
            fs = ASCII85DecodeData(data, limits.MaxDecodedLength);
        } else if (name == "LZWDecode" || name == "LZW") {
            // The LZW and Flate calls take their parameters in different orders. All of them are
            // integers, so the compiler would not notice two that were swapped.
            LZWDecodeData(data, paramValue(params, "/Predictor", 1), paramValue(params, "/Colors", 1),
                          paramValue(params, "/EarlyChange", 1), paramValue(params, "/BitsPerComponent", 8),
                          paramValue(params, "/Columns", 1), &fs, limits);
        } else if (name == "FlateDecode" || name == "Fl") {
            fs = FlateDecodeData(data, paramValue(params, "/Predictor", 1), paramValue(params, "/Columns", 1),
                                 paramValue(params, "/BitsPerComponent", 8), paramValue(params, "/Colors", 1), limits);
        } else if (name == "RunLengthDecode" || name == "RL") {
            RunLengthDecodeData(data, &fs, limits.MaxDecodedLength);
        } else if (name == "Crypt") {
            // Decryption happened before the chain.
        } else {
            // An unknown name ends the chain with the filters before it already applied to data.
            return finish(TFilterStatus::Unsupported);
        }
        st = WorseStatus(st, fs);
        if (st == TFilterStatus::Unsupported || st == TFilterStatus::TooLarge)
            return finish(st);
    }
    return finish(st);
}

bool ApplyStreamFilters(TBigByteArray& data, const QByteArray& filter, const QByteArray& decodeParms,
                        TFilterStatus* status, const TPDFLimits& limits)
{
    std::vector<TStreamFilter> list;
    // A filter that is no name stops the chain after the ones before it.
    const bool allNames = StreamFilterList(filter, decodeParms, list);
    TFilterStatus st = TFilterStatus::Ok;
    ApplyFilterList(data, list, 0, &st, limits);
    // TooLarge is kept, since the chain stopped there before it came to the element that is no
    // name.
    if (!allNames && st != TFilterStatus::TooLarge)
        st = TFilterStatus::Unsupported;
    if (status)
        *status = st;
    return st == TFilterStatus::Ok;
}

// True only when Crypt is the first filter; otherwise name is not touched. Where the parameters do
// not begin with a dictionary, name is Identity, which leaves the data as it is.
bool CryptFilterName(const TStreamDict& dict, QByteArray& name)
{
    int32_t pos = 1;
    uint8_t t = GetNextValueType(dict.Filter, pos);
    if (t == vtArray)
        t = GetNextValueType(dict.Filter, pos);
    QByteArray first;
    if (t == vtName)
        ReadPDFName(dict.Filter, pos, first);
    if (first != "Crypt")
        return false;
    name = "Identity";
    pos = 1;
    t = GetNextValueType(dict.DecodeParms, pos);
    if (t == vtArray)
        t = GetNextValueType(dict.DecodeParms, pos);
    if (t != vtDictionary)
        return true;
    QByteArray parms;
    ReadDictionaryText(dict.DecodeParms, pos, parms);
    parms = "<<" + parms;
    int32_t at = 1;
    if (FindTopLevelKey(parms, "Name", at) == vtName)
        ReadPDFName(parms, at, name);
    return true;
}

// True means the data is ready for the filters, whether decrypted or stored clear. The stream's
// own crypt filter is asked before EncryptMetadata, so a metadata stream that names one goes
// through that filter. Without a handler the data passes unchanged, which is why
// DecryptAndDecodeStream checks Encrypted first.
bool DecryptStreamData(TPDFStruct& document, const TStreamDict& dict, int32_t kind, int32_t generation,
                       int32_t number, TBigByteArray& data)
{
    if (!document.Security || document.Security->LeavesClear(number, generation))
        return true;
    QByteArray cryptName;
    if (CryptFilterName(dict, cryptName))
        return document.Security->DecryptCryptFilterBytes(data, cryptName, kind, number, generation);
    if (kind == dkMetadata && !document.Security->EncryptMetadata())
        return true;
    return document.Security->DecryptBytes(data, kind, number, generation, false);
}

bool DecryptAndDecodeStream(TPDFStruct& document, const TStreamDict& dict, int32_t kind, int32_t generation,
                            int32_t number, TBigByteArray& data, TFilterStatus* status)
{
    if (document.Encrypted && !document.Security) {
        // Without a handler the data cannot be read as what it is.
        if (status)
            *status = TFilterStatus::Unsupported;
        return false;
    }
    if (!DecryptStreamData(document, dict, kind, generation, number, data)) {
        // Ciphertext is never handed to the filters as if it were data.
        data.clear();
        if (status)
            *status = TFilterStatus::Unreadable;
        return false;
    }
    return ApplyStreamFilters(data, dict.Filter, dict.DecodeParms, status, document.Limits);
}

namespace {
// Where the stream of object number lies: its dictionary, its data's start
// and raw length, and the kind its /Type gives (an XRef stream comes back
// as kind -1: never encrypted). False when it cannot be found.
bool locateStream(TPDFStruct& document, int32_t number, TXrefObj entry, int32_t& kind, TStreamDict& dict,
                  int32_t& gen, int64_t& dataStart, int64_t& length)
{
    if (entry.First <= 0 || entry.Second >= 0)
        return false; // stream objects are never stored in object streams
    // Where the caller's entry says, or else where the file holds it.
    QByteArray text;
    const int64_t cutLen = ReadObjectAtEntry(document, number, entry.First, text, gen, QByteArrayLiteral("stream"));
    if (cutLen < 0)
        return false;
    document.Stream->seek(entry.First + cutLen);
    if (document.Stream->read(6) != "stream")
        return false;
    // Only a length that could not be read lets the work go on: RawStreamLength then searches for
    // the end of the data.
    if (!ParseStreamDict(document, text, dict)) {
        if (!dict.LengthUnknown)
            return false;
        StreamLengthUnknownWarning(document, number);
    }
    // The offset just past the six letters of the keyword, with the line end not yet skipped; that
    // is left to StreamDataStart.
    dataStart = entry.First + cutLen + 6;
    length = RawStreamLength(document.Stream, dataStart, dict.StatedLength());
    // A cross-reference stream is never encrypted, also one the chain did
    // not lead to. Metadata (left clear under /EncryptMetadata false) and
    // embedded files (the /EFF filter) are known by their type, whoever
    // asks.
    int32_t tp = 0;
    // The type refines kind only from dkStream, so a caller that asked for dkMetadata keeps it,
    // while XRef overrides any kind.
    if (FindTopLevelKey(text, "/Type", tp) == vtName) {
        QByteArray type;
        ReadPDFName(text, tp, type);
        if (type == "XRef")
            kind = -1;
        else if (kind == dkStream && type == "Metadata")
            kind = dkMetadata;
        else if (kind == dkStream && type == "EmbeddedFile")
            kind = dkEmbeddedFile;
    }
    return true;
}

bool readStreamAt(TPDFStruct& document, int32_t number, TXrefObj entry, int32_t kind, TBigByteArray& data,
                  TFilterStatus* status)
{
    data.clear();
    // Set beforehand, so that a failing locateStream needs no status of its own.
    if (status)
        *status = TFilterStatus::Unreadable;
    TStreamDict dict;
    int32_t gen = 0;
    int64_t keywordEnd = 0, length = 0;
    if (!locateStream(document, number, entry, kind, dict, gen, keywordEnd, length))
        return false;
    // An empty stream succeeds here, before decryption or a filter could fail on zero bytes.
    if (length == 0) {
        if (status)
            *status = TFilterStatus::Ok;
        return true;
    }
    // The raw bytes are held in memory whole: a stream larger than any
    // decoded output may be is refused before it is read.
    if (!RawStreamFits(document, keywordEnd, length)) {
        if (status)
            *status = TFilterStatus::TooLarge;
        return false;
    }
    data = ReadRawStreamBytes(document.Stream, keywordEnd, length);
    // A cross-reference stream also passes by the check for a missing handler. It may have to be
    // read before a handler can exist, since its dictionary can be the one that holds /Encrypt.
    if (kind < 0)
        return ApplyStreamFilters(data, dict.Filter, dict.DecodeParms, status, document.Limits);
    return DecryptAndDecodeStream(document, dict, kind, gen, number, data, status);
}
} // namespace

// Reads through the table's entry for number. The range is checked first because Xref is indexed
// directly.
bool ReadStreamData(TPDFStruct& document, int32_t number, TBigByteArray& data, TFilterStatus* status)
{
    data.clear();
    if (number < 0 || size_t(number) >= document.Xref.size()) {
        if (status)
            *status = TFilterStatus::Unreadable;
        return false;
    }
    return readStreamAt(document, number, document.Xref[size_t(number)], dkStream, data, status);
}

// The caller supplies the entry, so the table is not consulted for it and number is not checked
// against the table's size.
bool GetStreamDataAt(TPDFStruct& document, int32_t number, TXrefObj entry, QByteArray& text, bool isMetadata,
                     TFilterStatus* status)
{
    return readStreamAt(document, number, entry, isMetadata ? dkMetadata : dkStream, text, status);
}

bool DecodeStreamDataInto(TPDFStruct& document, int32_t number, TStreamStage& sink, TFilterStatus* status)
{
    const auto result = [&](TFilterStatus s) {
        if (status)
            *status = s;
        return s == TFilterStatus::Ok;
    };
    if (number < 0 || size_t(number) >= document.Xref.size())
        return result(TFilterStatus::Unreadable);
    int32_t kind = dkStream, gen = 0;
    TStreamDict dict;
    int64_t dataStart = 0, length = 0;
    if (!locateStream(document, number, document.Xref[size_t(number)], kind, dict, gen, dataStart, length))
        return result(TFilterStatus::Unreadable);
    // The data start after the end of line that follows the keyword; a file
    // that ends early gives what it holds.
    const int64_t start = StreamDataStart(document.Stream, dataStart);
    length = std::min<int64_t>(length, std::max<int64_t>(0, document.Stream->size() - start));
    // No chain is built for an empty stream, so the sink is finished here; otherwise it would not
    // learn that its data has ended.
    if (length == 0)
        return result(sink.Finish() ? TFilterStatus::Ok : sink.Status());
    TStreamChain chain;
    TFilterStatus st = TFilterStatus::Ok;
    // A kind of -1 is none of the kinds a handler knows. It is raised to dkStream, and the
    // separate argument kind >= 0 is then false to say that nothing is to be decrypted.
    if (!BuildStreamChain(document, dict, std::max(kind, int32_t(dkStream)), gen, number, kind >= 0, sink, chain, &st))
        return result(st);
    RunStreamChain(document, start, length, chain, &st);
    return result(st);
}

} // namespace tessivo::pdf
