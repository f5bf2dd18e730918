#include "pdf/reader/inplace/InPlaceUpdate.h"

#include "core/search/BufferSearch.h"
#include "pdf/reader/crypto/Aes.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfRecovery.h"
#include "pdf/reader/parser/PdfSecurity.h"
#include "pdf/reader/parser/PdfStreamData.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <algorithm>
#include <set>
#include <vector>

namespace tessivo::pdf {

namespace {

QByteArray readAt(QIODevice* s, int64_t offset, int64_t n)
{
    if (!s || offset < 0 || n <= 0 || offset >= s->size() || !s->seek(offset))
        return {};
    return s->read(n);
}

bool writeAt(QIODevice* s, int64_t offset, const QByteArray& bytes)
{
    return s && offset >= 0 && s->seek(offset) && WriteStrToStream(bytes, s);
}

// A byte range of a text (0-based start) that becomes blanks.
struct TRange {
    int64_t Start = 0;
    int64_t Length = 0;
};

void blankRanges(QByteArray& text, const std::vector<TRange>& ranges)
{
    for (const TRange& r : ranges)
        for (int64_t i = r.Start; i < r.Start + r.Length && i < text.size(); ++i)
            text[qsizetype(i)] = ' ';
}

// The value text of the plain object at offset (its head must name number
// when number is not negative), with where it lies.
bool objectValueAt(QIODevice* stream, int64_t offset, int32_t number, TObjectValueExtent& extent, QByteArray& text)
{
    text.clear();
    if (!FindObjectValueExtent(stream, offset, extent) || (number >= 0 && extent.Number != number))
        return false;
    if (extent.ValueEnd - extent.ValueStart > DefaultPDFLimits().MaxObjectTextLength)
        return false;
    text = readAt(stream, extent.ValueStart, extent.ValueEnd - extent.ValueStart);
    return text.size() == extent.ValueEnd - extent.ValueStart;
}

QByteArray nameAt(const QByteArray& dict, const QByteArray& key)
{
    int32_t pos = 0;
    QByteArray name;
    if (FindTopLevelKey(dict, key, pos) == vtName)
        ReadPDFName(dict, pos, name);
    return name;
}

// Where key's array value in dict keeps its first element only: the range
// from after that element up to the closing "]".
bool rangeAfterFirstElement(const QByteArray& dict, const QByteArray& key, TRange& range)
{
    int32_t length = 0;
    const int32_t entry = FindDictEntryRange(dict, key, length);
    int32_t pos = 0;
    if (entry == 0 || FindTopLevelKey(dict, key, pos) != vtArray)
        return false;
    const uint8_t t = GetNextValueType(dict, pos);
    if (t != vtNone)
        SkipValue(t, dict, pos);
    // The entry ends with the array's "]".
    const int32_t close = entry + length - 1;
    if (close < pos || dict[close - 1] != ']')
        return false;
    range = TRange{pos - 1, close - pos};
    return true;
}

// The decoding filters of a stream dictionary as ranges to blank: a /Crypt
// filter first in the list stays with its parameters. False when they
// cannot be taken out in place (a list given by reference that holds
// /Crypt: the referenced object may serve other streams).
bool filterRanges(const QByteArray& dict, bool crypt, std::vector<TRange>& ranges)
{
    for (const char* key : {"/Filter", "/DecodeParms"}) {
        int32_t length = 0;
        const int32_t entry = FindDictEntryRange(dict, key, length);
        if (entry == 0)
            continue;
        if (!crypt) {
            ranges.push_back(TRange{entry - 1, length});
            continue;
        }
        int32_t pos = 0;
        const uint8_t t = FindTopLevelKey(dict, key, pos);
        if (t == vtArray) {
            TRange r;
            if (!rangeAfterFirstElement(dict, key, r))
                return false;
            ranges.push_back(r);
        } else if (t == vtReference) {
            return false;
        }
        // A single /Crypt name, or its one parameter dictionary, stays.
    }
    return true;
}

QByteArray blanks(int64_t n) { return QByteArray(qsizetype(std::max<int64_t>(0, n)), ' '); }

// n blanks as the data of stream (number, generation) under holder: RC4
// gives n bytes; AES keeps the IV of the data it replaces and pads as
// PKCS #7 does, so the length stays.
bool encryptedBlanks(const security::TPDFEncryptDecrypt& holder, const QByteArray& raw, int32_t number,
                     int32_t generation, QByteArray& out)
{
    if (!holder.Authenticated || holder.IsUnusable())
        return false;
    if (!holder.Encrypt.AES) {
        bool ok = false;
        out = holder.EncryptString(blanks(raw.size()), number, generation, false, &ok);
        return ok && out.size() == raw.size();
    }
    if (raw.size() < 32 || (raw.size() - 16) % 16 != 0)
        return false;
    QByteArray plain = raw;
    int64_t n = raw.size() - 32; // a full block of padding where the old one cannot be told
    if (holder.DecryptBytes(plain, number, generation, false))
        n = plain.size();
    const int pad = 16 - int(n % 16);
    QByteArray padded = blanks(n);
    padded.append(QByteArray(pad, char(pad)));
    if (padded.size() != raw.size() - 16)
        return false;
    const QByteArray key = holder.GetObjectKey(number, generation);
    const QByteArray iv = raw.left(16);
    const QByteArray cipher = holder.Encrypt.R < 5 ? crypto::CBCEncryptStr128(padded, key, iv)
                                                   : crypto::CBCEncryptStr256(padded, key, iv);
    out = iv + cipher;
    return out.size() == raw.size();
}

// The blanks that replace a stream's raw data: encrypted where the data is,
// as the reader would decrypt it. False when that cannot be done.
bool blankData(TPDFStruct& reading, const QByteArray& dict, const TStreamDict& sd, int32_t number,
               int32_t generation, const QByteArray& raw, QByteArray& out)
{
    out = blanks(raw.size());
    if (raw.isEmpty() || !reading.Encrypted)
        return true;
    auto* handler = dynamic_cast<security::TPasswordPDFSecurity*>(reading.Security.get());
    if (!handler || handler->Unsupported)
        return false;
    if (handler->LeavesClear(number, generation) || nameAt(dict, "/Type") == "XRef")
        return true;
    const security::TPDFEncryptDecrypt* holder = nullptr;
    QByteArray cryptName;
    if (CryptFilterName(sd, cryptName)) {
        if (cryptName == "Identity")
            return true;
        // A named filter is keyed as every stream of the document only
        // where one key serves the whole document.
        holder = handler->DocumentHandler.get();
        if (!holder)
            return false;
    } else {
        if (nameAt(dict, "/Type") == "Metadata" && !handler->EncryptMetadata())
            return true;
        holder = handler->DocumentHandler ? handler->DocumentHandler.get() : handler->StreamHandler.get();
        if (!holder)
            return true;
    }
    return encryptedBlanks(*holder, raw, number, generation, out);
}

// BlankStreamDataInPlace at a file offset; objects the dictionary refers to
// are read through reading.
bool blankStreamAt(QIODevice* stream, int64_t offset, int32_t number, TPDFStruct& reading)
{
    TObjectValueExtent e;
    QByteArray dict;
    if (!objectValueAt(stream, offset, number, e, dict) || e.Type != vtDictionary || e.Keyword != "stream")
        return false;
    TStreamDict sd;
    if (!ParseStreamDict(reading, dict, sd))
        return false;
    const int64_t dataStart = StreamDataStart(stream, e.KeywordStart + 6);
    const int64_t length = StreamDataLength(stream, dataStart, sd.Length);
    if (length < 0 || length > reading.Limits.MaxDecodedLength)
        return false;
    QByteArray cryptName;
    std::vector<TRange> ranges;
    if (!filterRanges(dict, CryptFilterName(sd, cryptName), ranges))
        return false;
    const QByteArray raw = readAt(stream, dataStart, length);
    if (raw.size() != length)
        return false;
    QByteArray data;
    if (!blankData(reading, dict, sd, number, e.Generation, raw, data))
        return false;
    QByteArray newDict = dict;
    blankRanges(newDict, ranges);
    return writeAt(stream, e.ValueStart, newDict) && (data.isEmpty() || writeAt(stream, dataStart, data));
}

// Blanks the top-level /Info entry of the dictionary that starts at
// dictStart (a file offset) with text dict.
bool blankInfoEntry(QIODevice* stream, int64_t dictStart, const QByteArray& dict)
{
    int32_t pos = 0;
    if (FindTopLevelKey(dict, "/Info", pos) == vtNone)
        return true;
    int32_t length = 0;
    const int32_t entry = FindDictEntryRange(dict, "/Info", length);
    if (entry == 0 || length <= 0)
        return false;
    return writeAt(stream, dictStart + entry - 1, blanks(length));
}

// The same for the trailer dictionary of the classic section at offset
// (file position of its "xref").
bool blankClassicTrailerInfo(QIODevice* stream, int64_t offset)
{
    QByteArray text;
    if (!ReadXrefTableText(stream, offset, text))
        return false;
    // The section's bytes through its trailer: the text with "xref" before it.
    const QByteArray raw = readAt(stream, offset, text.size() + 16);
    const int32_t t = SearchBufferForward(raw, QByteArrayLiteral("trailer"), 1);
    if (t == 0)
        return false;
    int32_t pos = t + 7;
    if (GetNextValueType(raw, pos) != vtDictionary)
        return false;
    const int32_t open = pos - 2; // 1-based position of "<<"
    return blankInfoEntry(stream, offset + open - 1, raw.mid(open - 1));
}

int32_t integerAt(const QByteArray& text, int32_t& pos)
{
    const int64_t v = ReadPDFInteger(text, pos);
    return v >= INT32_MIN && v <= INT32_MAX ? int32_t(v) : 0;
}

// ---- Signatures --------------------------------------------------------------------------

struct TPendingField {
    QByteArray Text;
    QByteArray InheritedType;
    int Depth = 0;
};

// Every element of an array text (after its "["): references as the texts
// of their objects (with the number), direct dictionaries as they are.
void pushFields(TPDFStruct& document, const QByteArray& arrayText, const QByteArray& type, int depth,
                std::vector<std::pair<int32_t, TPendingField>>& stack)
{
    if (depth > 100)
        return;
    std::vector<QByteArray> items;
    int32_t pos = 2;
    ReadArrayItems(arrayText, pos, items);
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const uint8_t t = GetValueType(*it);
        if (t == vtReference) {
            int32_t p = 1;
            GetNextValueType(*it, p);
            TPDFObjectRef ref;
            ReadReference(*it, p, ref);
            stack.push_back({ref.Number, TPendingField{*it, type, depth}});
        } else if (t == vtDictionary) {
            stack.push_back({0, TPendingField{*it, type, depth}});
        }
    }
}

} // namespace

bool DocumentHasSignatures(TPDFStruct& document)
{
    QByteArray catalog;
    if (document.Trailer.Root.Number <= 0 || !GetObjectText(document, document.Trailer.Root.Number, catalog) ||
        GetValueType(catalog) != vtDictionary)
        return false;
    int32_t pos = 0;
    if (FindTopLevelKeyResolved(document, catalog, "/AcroForm", pos) != vtDictionary)
        return false;
    QByteArray form;
    ReadDictionaryText(catalog, pos, form);
    form = "<<" + form;
    pos = 0;
    QByteArray work = form;
    if (FindTopLevelKeyResolved(document, work, "/SigFlags", pos) == vtInteger && (integerAt(work, pos) & 1))
        return true;
    work = form;
    pos = 0;
    if (FindTopLevelKeyResolved(document, work, "/Fields", pos) != vtArray)
        return false;
    QByteArray fields;
    ReadArrayText(work, pos, fields);
    std::vector<std::pair<int32_t, TPendingField>> stack;
    pushFields(document, "[" + fields, QByteArray(), 0, stack);
    std::set<int32_t> seen;
    // Bounded: each numbered field is visited once.
    while (!stack.empty() && seen.size() < 1000000) {
        auto [number, field] = std::move(stack.back());
        stack.pop_back();
        QByteArray text = field.Text;
        if (number > 0) {
            if (!seen.insert(number).second || !GetObjectText(document, number, text))
                continue;
        }
        if (GetValueType(text) != vtDictionary)
            continue;
        QByteArray type = field.InheritedType;
        QByteArray copy = text;
        int32_t p = 0;
        if (FindTopLevelKeyResolved(document, copy, "/FT", p) == vtName) {
            ReadPDFName(copy, p, type);
        }
        if (type == "Sig") {
            copy = text;
            p = 0;
            const uint8_t v = FindTopLevelKeyResolved(document, copy, "/V", p);
            if (v != vtNone && v != vtNull)
                return true;
        }
        copy = text;
        p = 0;
        if (FindTopLevelKeyResolved(document, copy, "/Kids", p) == vtArray) {
            QByteArray kids;
            ReadArrayText(copy, p, kids);
            pushFields(document, "[" + kids, type, field.Depth + 1, stack);
        }
    }
    return false;
}

bool CollectXrefSectionEntries(const std::vector<QByteArray>& lines, TXrefObjArray& table, int64_t headerOffset,
                               std::vector<int32_t>& numbers)
{
    int32_t count = 0;
    return ParseXrefSectionEntries(lines, table, headerOffset, false, &numbers, count);
}

bool WriteStrToStream(const QByteArray& text, QIODevice* stream)
{
    if (!stream)
        return true;
    return text.isEmpty() || stream->write(text) == text.size();
}

bool OverwriteObjectDict(TPDFStruct& document, int32_t number, const QByteArray& newText)
{
    if (number <= 0 || size_t(number) >= document.Xref.size())
        return false;
    const TXrefObj entry = document.Xref[size_t(number)];
    if (entry.First <= 0 || entry.Second >= 0)
        return false;
    TObjectValueExtent e;
    QByteArray old;
    if (!objectValueAt(document.Stream, entry.First, number, e, old) || e.Type != vtDictionary)
        return false;
    if (newText.size() > old.size())
        return false;
    return writeAt(document.Stream, e.ValueStart, newText + blanks(old.size() - newText.size()));
}

bool EmptyObjectDictionaryInPlace(QIODevice* stream, int64_t offset)
{
    TObjectValueExtent e;
    if (!FindObjectValueExtent(stream, offset, e) || e.Keyword.isEmpty())
        return false;
    const int64_t length = e.KeywordStart - e.HeadEnd;
    if (length < 6)
        return false;
    return writeAt(stream, e.HeadEnd, "<<" + blanks(length - 6) + ">>\r\n");
}

bool BlankInfoEntryInPlace(QIODevice* stream, int64_t offset)
{
    TObjectValueExtent e;
    QByteArray dict;
    if (!objectValueAt(stream, offset, -1, e, dict) || e.Type != vtDictionary || e.Keyword != "stream")
        return false;
    return blankInfoEntry(stream, e.ValueStart, dict);
}

bool BlankStreamDataInPlace(TPDFStruct& document, int32_t number)
{
    if (number <= 0 || size_t(number) >= document.Xref.size())
        return false;
    const TXrefObj entry = document.Xref[size_t(number)];
    if (entry.First <= 0 || entry.Second >= 0)
        return false;
    return blankStreamAt(document.Stream, entry.First, number, document);
}

bool RemoveLinearizationDict(QIODevice* stream, int64_t offset)
{
    const QByteArray head = readAt(stream, offset, 1024);
    if (head.size() < 10)
        return true;
    const int32_t key = SearchBufferForward(head, QByteArrayLiteral("/Linearized"), 1);
    if (key == 0 || key < 3)
        return true;
    const int32_t open = SearchBufferBackward(head, QByteArrayLiteral("<<"), key - 2);
    const int32_t close = SearchBufferForward(head, QByteArrayLiteral(">>"), key);
    if (open == 0 || close == 0)
        return true;
    const int32_t length = close + 2 - open;
    // "null" keeps the object a value: an object without one is read as
    // null only with a warning.
    return writeAt(stream, offset + open - 1, "null" + blanks(length - 4));
}

// ---- Removal of the Info dictionary and XML metadata -------------------------------------

namespace {

class TRemovalWalk {
public:
    TRemovalWalk(TPDFStruct& document, bool removeInfo, bool removeDocumentXMP, bool removeAllXMP)
        : doc_(document), removeInfo_(removeInfo), removeDocumentXMP_(removeDocumentXMP), removeAllXMP_(removeAllXMP)
    {
    }

    bool Run(QString* failure);

private:
    bool prepare();
    void walkSections();
    void walkRepairedTable();
    bool classicSection(int64_t offset, std::vector<int32_t>& numbers, int64_t& prev);
    bool streamSection(int64_t offset, bool withTrailer, std::vector<int32_t>& numbers, int64_t& prev);
    void processSection(const std::vector<int32_t>& numbers);
    bool known(int32_t number) const
    {
        return number > 0 && size_t(number) < table_.Xref.size() && table_.Xref[size_t(number)].First != 0;
    }
    void clear(int32_t number)
    {
        if (number > 0 && size_t(number) < table_.Xref.size())
            table_.Xref[size_t(number)] = TXrefObj{};
    }
    bool readObject(int32_t number, QByteArray& text);
    bool emptyInfo(int64_t offset, int32_t number);
    bool blankStream(int64_t offset, int32_t number);
    void fail(const QString& why)
    {
        result_ = false;
        if (failure_.isEmpty())
            failure_ = why;
    }

    TPDFStruct& doc_;
    const bool removeInfo_, removeDocumentXMP_, removeAllXMP_;
    // The walk's own table and trailer values, filled section by section.
    TPDFStruct table_;
    // The whole cross-reference data and the security handler, through
    // which objects are read and the blanks encrypted.
    TPDFStruct full_;
    TPDFStruct* reading_ = nullptr;
    // Every trailer read so far that names an /Info, with the number.
    struct TNamingTrailer {
        int64_t At = 0; // file offset of the section
        bool Classic = false;
        int32_t Info = 0;
    };
    std::vector<TNamingTrailer> namingTrailers_;
    // Info dictionaries inside object streams: no trailer may name them.
    std::set<int32_t> unnamedInfos_;
    bool blankTrailers(int32_t info);
    std::set<int64_t> done_;         // objects emptied or blanked, by offset
    std::set<int64_t> trailersDone_; // trailers whose /Info was blanked
    bool result_ = true;
    QString failure_;
};

bool TRemovalWalk::prepare()
{
    if (!doc_.Stream || !doc_.Stream->isReadable() || !doc_.Stream->isWritable()) {
        fail(QStringLiteral("the file is not open for writing"));
        return false;
    }
    if (!doc_.Xref.empty()) {
        reading_ = &doc_;
    } else {
        full_.Stream = doc_.Stream;
        full_.HeaderOffset = doc_.HeaderOffset;
        full_.StartXref = doc_.StartXref;
        full_.Version = doc_.Version;
        full_.Limits = doc_.Limits;
        // A damaged chain still gives what its readable sections hold.
        ReadXref(full_);
        InitPDFSecurity(full_);
        reading_ = &full_;
    }
    if (DocumentHasSignatures(*reading_)) {
        fail(QStringLiteral("the file carries a digital signature, whose signed bytes must not change"));
        return false;
    }
    table_.Stream = doc_.Stream;
    table_.HeaderOffset = doc_.HeaderOffset;
    table_.StartXref = doc_.StartXref;
    table_.Version = doc_.Version;
    table_.Limits = doc_.Limits;
    return true;
}

bool TRemovalWalk::Run(QString* failure)
{
    if (prepare()) {
        if (XrefLeadsToEveryObject(*reading_)) {
            walkSections();
        } else {
            // The sections lead astray, or cannot be read at all: what they
            // still give is done (older revisions' copies), but only what
            // the repaired table finds decides.
            walkSections();
            result_ = true;
            failure_.clear();
            walkRepairedTable();
        }
    }
    if (failure)
        *failure = failure_;
    return result_;
}

void TRemovalWalk::walkSections()
{
    std::set<int64_t> visited;
    int64_t offset = doc_.Trailer.Prev ? doc_.Trailer.Prev : doc_.StartXref;
    int sections = 0;
    while (true) {
        if (!visited.insert(offset).second) {
            fail(QStringLiteral("the /Prev chain leads back to a section already read"));
            break;
        }
        if (++sections > doc_.Limits.MaxXrefSections) {
            fail(QStringLiteral("the cross-reference chain has more sections than the limit"));
            break;
        }
        const QByteArray head = readAt(doc_.Stream, offset + doc_.HeaderOffset, 255);
        if (head.size() < 10) {
            fail(QStringLiteral("no cross-reference section at %1").arg(offset));
            break;
        }
        const int32_t x = SearchBufferForward(head, QByteArrayLiteral("xref"), 1);
        std::vector<int32_t> numbers;
        int64_t prev = 0;
        const bool ok =
            x >= 1 && x <= 9 ? classicSection(offset, numbers, prev) : streamSection(offset, true, numbers, prev);
        if (!ok) {
            fail(QStringLiteral("the cross-reference section at %1 cannot be read").arg(offset));
            break;
        }
        processSection(numbers);
        if (prev <= 0)
            break;
        offset = prev;
    }
}

// The current objects where the repairs found them: the Info dictionary is
// emptied (one inside an object stream cannot be, and the record's trailer
// stops naming either, for the complete section the caller appends), the
// metadata streams blanked.
void TRemovalWalk::walkRepairedTable()
{
    TPDFStruct& r = *reading_;
    // Blanked by the section walk already: blanking again gives the same.
    done_.clear();
    if (removeInfo_ && r.Trailer.Info.Number > 0) {
        const int32_t info = r.Trailer.Info.Number;
        const TXrefObj entry = RepairedEntry(r, info);
        if (entry.First > 0 && entry.Second < 0 && !emptyInfo(entry.First, info))
            fail(QStringLiteral("the Info dictionary (object %1) cannot be emptied").arg(info));
        r.Trailer.Info = TPDFObjectRef{};
        doc_.Trailer.Info = TPDFObjectRef{};
    }
    if (!removeDocumentXMP_ && !removeAllXMP_)
        return;
    TPDFObjectRef metadata;
    QByteArray catalog;
    if (r.Trailer.Root.Number > 0 && GetObjectText(r, r.Trailer.Root.Number, catalog) &&
        GetValueType(catalog) == vtDictionary) {
        int32_t pos = 0;
        if (FindTopLevelKey(catalog, "/Metadata", pos) == vtReference)
            ReadReference(catalog, pos, metadata);
    } else if (removeDocumentXMP_) {
        fail(QStringLiteral("the catalog (object %1) cannot be read").arg(r.Trailer.Root.Number));
    }
    for (int32_t n = 1; n < int32_t(r.Xref.size()); ++n) {
        const bool isDocument = n == metadata.Number;
        if (removeAllXMP_ ? (isDocument && !removeDocumentXMP_) : !isDocument)
            continue;
        const TXrefObj entry = RepairedEntry(r, n);
        if (entry.First <= 0 || entry.Second >= 0) {
            if (isDocument)
                fail(QStringLiteral("the metadata stream (object %1) cannot be blanked").arg(n));
            continue;
        }
        TObjectValueExtent e;
        QByteArray dict;
        if (!objectValueAt(doc_.Stream, entry.First, n, e, dict) || e.Type != vtDictionary ||
            e.Keyword != "stream") {
            if (isDocument)
                fail(QStringLiteral("the metadata stream (object %1) cannot be blanked").arg(n));
            continue;
        }
        int32_t pos = 0;
        const uint8_t type = FindTopLevelKey(dict, "/Type", pos);
        if (!isDocument &&
            ((type == vtName && nameAt(dict, "/Type") != "Metadata") || nameAt(dict, "/Subtype") != "XML"))
            continue;
        if (!blankStream(entry.First, n))
            fail(QStringLiteral("the metadata stream (object %1) cannot be blanked").arg(n));
    }
}

bool TRemovalWalk::classicSection(int64_t offset, std::vector<int32_t>& numbers, int64_t& prev)
{
    const int64_t at = offset + doc_.HeaderOffset;
    QByteArray text;
    if (!ReadXrefTableText(doc_.Stream, at, text) || !ParseTrailer(text, table_.Trailer))
        return false;
    prev = table_.Trailer.Prev;
    TTrailer own;
    ParseTrailer(text, own);
    if (own.Info.Number != 0)
        namingTrailers_.push_back(TNamingTrailer{at, true, own.Info.Number});
    if (table_.Xref.empty()) {
        // /Size sizes nothing beyond the limits record.
        if (table_.Trailer.Size <= 0 || table_.Trailer.Size > table_.Limits.MaxXrefSize)
            return false;
        table_.Xref.assign(size_t(table_.Trailer.Size), TXrefObj{});
    }
    if (!CollectXrefSectionEntries(SplitXrefLines(text), table_.Xref, doc_.HeaderOffset, numbers))
        return false;
    // A hybrid section's stream lists the objects a table cannot hold.
    const int32_t t = SearchBufferForward(text, QByteArrayLiteral("trailer"), 1);
    if (t > 0) {
        const QByteArray trailer = text.mid(t - 1);
        int32_t pos = 0;
        if (FindTopLevelKey(trailer, "/XRefStm", pos) == vtInteger) {
            const int64_t stm = ReadPDFInteger(trailer, pos);
            int64_t ignored = 0;
            if (stm > 0 && !streamSection(stm, false, numbers, ignored))
                return false;
        }
    }
    return true;
}

bool TRemovalWalk::streamSection(int64_t offset, bool withTrailer, std::vector<int32_t>& numbers, int64_t& prev)
{
    TXrefStreamSectionInfo section;
    if (!ReadXrefStreamSection(table_, offset, withTrailer, prev, &section, false))
        return false;
    // Only a stream that says what it is counts as a section here.
    if (nameAt(section.DictText, "/Type") != "XRef")
        return false;
    int32_t pos = 0;
    if (withTrailer && FindTopLevelKey(section.DictText, "/Info", pos) == vtReference) {
        TPDFObjectRef own;
        ReadReference(section.DictText, pos, own);
        namingTrailers_.push_back(TNamingTrailer{offset + doc_.HeaderOffset, false, own.Number});
    }
    const int64_t width = section.W[0] + section.W[1] + section.W[2];
    if (width <= 0)
        return true;
    int64_t position = 0;
    for (const TXRefObjIndex& sub : section.Index) {
        for (int32_t k = 0; k < sub.Count && position + width <= section.Data.size(); ++k, position += width) {
            const int64_t number = int64_t(sub.First) + k;
            if (number >= int64_t(table_.Xref.size()) || known(int32_t(number)))
                continue;
            DecodeXrefStreamEntry(table_, section, position, int32_t(number));
            if (known(int32_t(number)))
                numbers.push_back(int32_t(number));
        }
    }
    return true;
}

// The text of object number: a plain object the walk's table lists is read
// at that offset; any other (inside an object stream, or not listed by the
// sections read so far) through the whole cross-reference data.
bool TRemovalWalk::readObject(int32_t number, QByteArray& text)
{
    text.clear();
    if (known(number) && table_.Xref[size_t(number)].Second < 0) {
        TObjectValueExtent e;
        return objectValueAt(doc_.Stream, table_.Xref[size_t(number)].First, number, e, text);
    }
    return GetObjectText(*reading_, number, text) && !text.isEmpty();
}

bool TRemovalWalk::emptyInfo(int64_t offset, int32_t number)
{
    if (!done_.insert(offset).second)
        return true;
    // An entry that leads to another object's head must not empty that one.
    TObjectValueExtent e;
    QByteArray text;
    return objectValueAt(doc_.Stream, offset, number, e, text) && EmptyObjectDictionaryInPlace(doc_.Stream, offset);
}

bool TRemovalWalk::blankStream(int64_t offset, int32_t number)
{
    if (!done_.insert(offset).second)
        return true;
    return blankStreamAt(doc_.Stream, offset, number, *reading_);
}

bool TRemovalWalk::blankTrailers(int32_t info)
{
    bool ok = true;
    for (const TNamingTrailer& t : namingTrailers_) {
        if (t.Info != info || !trailersDone_.insert(t.At).second)
            continue;
        ok = (t.Classic ? blankClassicTrailerInfo(doc_.Stream, t.At) : BlankInfoEntryInPlace(doc_.Stream, t.At)) && ok;
    }
    return ok;
}

void TRemovalWalk::processSection(const std::vector<int32_t>& numbers)
{
    TTrailer& tr = table_.Trailer;
    if (removeInfo_ && tr.Info.Number != 0 && known(tr.Info.Number)) {
        const TXrefObj entry = table_.Xref[size_t(tr.Info.Number)];
        bool ok = false;
        if (entry.Second < 0) {
            ok = emptyInfo(entry.First, tr.Info.Number);
        } else {
            // Inside an object stream the dictionary cannot change: no
            // trailer names it any more.
            unnamedInfos_.insert(tr.Info.Number);
            ok = true;
        }
        if (!ok)
            fail(QStringLiteral("the Info dictionary (object %1) cannot be emptied").arg(tr.Info.Number));
        clear(tr.Info.Number);
        tr.Info = TPDFObjectRef{};
    }
    if (removeInfo_) {
        for (const int32_t info : unnamedInfos_)
            if (!blankTrailers(info))
                fail(QStringLiteral("the /Info entry of a trailer cannot be blanked"));
    }
    // The catalog is read through the whole data where the sections read so
    // far do not list it: an update that changed only the metadata stream
    // lists the stream, not the catalog.
    if ((removeDocumentXMP_ || removeAllXMP_) && tr.Root.Number != 0 && table_.Metadata.Number == 0) {
        QByteArray catalog;
        if (readObject(tr.Root.Number, catalog) && GetValueType(catalog) == vtDictionary) {
            int32_t pos = 0;
            if (FindTopLevelKey(catalog, "/Metadata", pos) == vtReference)
                ReadReference(catalog, pos, table_.Metadata);
        } else if (removeDocumentXMP_) {
            fail(QStringLiteral("the catalog (object %1) cannot be read").arg(tr.Root.Number));
        }
    }
    if (removeAllXMP_) {
        for (const int32_t n : numbers) {
            if (!known(n) || (!removeDocumentXMP_ && n == table_.Metadata.Number))
                continue;
            const TXrefObj entry = table_.Xref[size_t(n)];
            if (entry.Second >= 0)
                continue;
            TObjectValueExtent e;
            QByteArray dict;
            if (!objectValueAt(doc_.Stream, entry.First, n, e, dict) || e.Type != vtDictionary ||
                e.Keyword != "stream")
                continue;
            int32_t pos = 0;
            const uint8_t type = FindTopLevelKey(dict, "/Type", pos);
            if ((type == vtName && nameAt(dict, "/Type") != "Metadata") || nameAt(dict, "/Subtype") != "XML")
                continue;
            if (!blankStream(entry.First, n))
                fail(QStringLiteral("the metadata stream (object %1) cannot be blanked").arg(n));
            clear(n);
        }
    } else if (removeDocumentXMP_ && table_.Metadata.Number != 0 && known(table_.Metadata.Number)) {
        const int32_t n = table_.Metadata.Number;
        const TXrefObj entry = table_.Xref[size_t(n)];
        if (entry.Second >= 0 || !blankStream(entry.First, n))
            fail(QStringLiteral("the metadata stream (object %1) cannot be blanked").arg(n));
        clear(n);
        // The next older section's trailer names the catalog again, whose
        // metadata that section may list in an older copy.
        table_.Metadata = TPDFObjectRef{};
        tr.Root = TPDFObjectRef{};
    }
}

} // namespace

bool RemoveInfoAndXMPInPlace(TPDFStruct& document, bool removeInfo, bool removeDocumentXMP, bool removeAllXMP,
                             QString* failure)
{
    TRemovalWalk walk(document, removeInfo, removeDocumentXMP, removeAllXMP);
    return walk.Run(failure);
}

bool RemoveInfoAndXMPInXrefTables(TPDFStruct& document, bool removeInfo, bool removeDocumentXMP, bool removeAllXMP,
                                  QString* failure)
{
    TRemovalWalk walk(document, removeInfo, removeDocumentXMP, removeAllXMP);
    return walk.Run(failure);
}

} // namespace tessivo::pdf
