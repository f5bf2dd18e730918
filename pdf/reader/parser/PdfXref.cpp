/*
 * Reads a PDF file's cross-reference data into one table telling where each object stands.
 * OpenPDFStruct runs the sequence: header, "startxref", the chain of sections, a rebuild from a
 * file scan when the chain fails, then the security handler and the password. The chain is walked
 * from the newest section to the oldest, so a trailer value or table entry that is already set
 * stays, and the order of calls carries meaning. Classic and stream sections both feed
 * ApplyXrefInUse and ApplyXrefFree, which share the generations and deletions in TXrefBook. Stated
 * offsets need HeaderOffset added before the file is read at them.
 */
#include "pdf/reader/parser/PdfXref.h"

#include "core/search/BufferSearch.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfRecovery.h"
#include "pdf/reader/parser/PdfSecurity.h"
#include "pdf/reader/parser/PdfStreamData.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <tuple>

namespace tessivo::pdf {

namespace {

// May give fewer than n bytes near the end of the file, and gives none for a null stream, an
// offset outside the file or a failed seek. Callers therefore test the size of what they get.
QByteArray readAt(QIODevice* s, int64_t offset, int64_t n)
{
    if (!s || offset < 0 || offset >= s->size() || !s->seek(offset))
        return {};
    return s->read(n);
}

// Negative values are refused too, so what passes can serve as an object number, a count or a size
// after the cast.
bool fitsInt32(int64_t v) { return v >= 0 && v <= INT32_MAX; }

// Offsets a file states are taken up to 2^48 (far past any real file), so
// that adding the header offset and lengths to them never overflows.
constexpr int64_t kMaxStatedOffset = int64_t(1) << 48;
// Two values that pass add up to at most 2^49, far inside 64 bits.
bool offsetFits(int64_t v) { return v >= 0 && v <= kMaxStatedOffset; }
// A section offset as the file states it; 0 (none) when out of range.
int64_t offsetValue(int64_t v) { return offsetFits(v) ? v : 0; }

// Keeps the per-object arrays of the book at least as long as the table. It has to run after the
// table grows and before Generation or Deleted is indexed by an object number; new places start as
// generation 0, not deleted.
void ensureBook(TPDFStruct& document)
{
    auto& b = *document.XrefBook;
    const size_t n = document.Xref.size();
    // The length of Generation stands for both arrays, since they are resized together here.
    if (b.Generation.size() < n) {
        b.Generation.resize(n, 0);
        b.Deleted.resize(n, 0);
    }
}

// Replaces the table with size unknown entries and starts the book afresh. A size of 0 or below,
// or one above MaxXrefSize, is refused before anything is changed.
bool allocateTable(TPDFStruct& document, int64_t size)
{
    if (size <= 0 || size > document.Limits.MaxXrefSize)
        return false;
    document.Xref.assign(size_t(size), TXrefObj{});
    // The streams already met are taken out before the book is replaced and put back after it:
    // they say what the chain was read from, not what the old table held.
    std::vector<TPDFObjectRef> streams = std::move(document.XrefBook->XrefStreams);
    std::vector<int64_t> streamOffsets = std::move(document.XrefBook->XrefStreamOffsets);
    *document.XrefBook = TXrefBook{};
    document.XrefBook->XrefStreams = std::move(streams);
    document.XrefBook->XrefStreamOffsets = std::move(streamOffsets);
    ensureBook(document);
    return true;
}

// Makes room for one object number, so number 12 in a table of 10 entries gives 13. Entries
// already there are kept, and on success the book covers the number as well.
bool growTable(TPDFStruct& document, int64_t number)
{
    if (number < 0 || number >= document.Limits.MaxXrefSize)
        return false;
    if (size_t(number) >= document.Xref.size())
        document.Xref.resize(size_t(number) + 1);
    ensureBook(document);
    return true;
}

bool hasOtherGeneration(const TXrefBook& b, int32_t number, int32_t generation)
{
    for (const auto& e : b.OtherGenerations)
        if (e.Number == number && e.Generation == generation)
            return true;
    return false;
}

// A trailer's /Encrypt value at pos (its type vt), taken while the trailer
// has none: a reference, or the dictionary itself, kept as its text.
void takeEncrypt(TTrailer& tr, const QByteArray& text, int32_t& pos, uint8_t vt)
{
    // The first /Encrypt met stays, which is the newest one. The value is still skipped, because a
    // caller walking a dictionary needs pos behind it to find the next key.
    if (tr.HasEncrypt() || (vt != vtReference && vt != vtDictionary)) {
        SkipValue(vt, text, pos);
        return;
    }
    if (vt == vtReference) {
        TPDFObjectRef ref;
        ReadReference(text, pos, ref);
        tr.Encrypt = ref;
        return;
    }
    QByteArray rest;
    ReadDictionaryText(text, pos, rest);
    // The text comes back without its opening "<<", which is put in front again so that
    // EncryptDict holds a whole dictionary.
    if (!rest.isEmpty())
        tr.EncryptDict = "<<" + rest;
}

bool isSectionClassic(const QByteArray& head)
{
    // The position is 1-based, so the keyword may start at any of the first nine bytes: "\nxref"
    // gives 2 and passes. This lets a "startxref" offset that points a little too early still
    // count as a classic section.
    const int32_t p = SearchBufferForward(head, QByteArrayLiteral("xref"), 1);
    return p >= 1 && p <= 9;
}

// Trailer values of a cross-reference stream dictionary, merged by the rule
// that the newest value wins; /Prev is the section's own.
void mergeStreamTrailer(TPDFStruct& document, const QByteArray& dict, bool& allocated)
{
    TTrailer& tr = document.Trailer;
    int32_t pos = 0;
    TPDFObjectRef ref;
    // Every look-up starts again from pos 0, as the keys can stand in any order. Info, Root, ID
    // and Encrypt are taken only while unset, which makes the newest section's value win.
    if (tr.Info.Number == 0 && FindTopLevelKey(dict, "/Info", pos) == vtReference) {
        ReadReference(dict, pos, ref);
        tr.Info = ref;
    }
    pos = 0;
    if (tr.Size == 0 && FindTopLevelKey(dict, "/Size", pos) == vtInteger) {
        const int64_t size = ReadPDFInteger(dict, pos);
        // The table is sized by the first usable /Size. When the size is out of range or cannot be
        // allocated, tr.Size stays 0 and an older section may still supply it.
        if (fitsInt32(size) && size > 0 && document.Xref.empty() && allocateTable(document, size)) {
            tr.Size = int32_t(size);
            allocated = true;
        }
    }
    pos = 0;
    // Cleared first, so that a section without /Prev ends the chain instead of repeating the link
    // of the section before it.
    tr.Prev = 0;
    if (FindTopLevelKey(dict, "/Prev", pos) == vtInteger)
        tr.Prev = offsetValue(ReadPDFInteger(dict, pos));
    pos = 0;
    if (tr.Root.Number == 0 && FindTopLevelKey(dict, "/Root", pos) == vtReference) {
        ReadReference(dict, pos, ref);
        tr.Root = ref;
    }
    pos = 0;
    if (tr.ID.isEmpty() && FindTopLevelKey(dict, "/ID", pos) == vtArray) {
        QByteArray a;
        ReadArrayText(dict, pos, a);
        if (!a.isEmpty())
            tr.ID = "[" + a;
    }
    pos = 0;
    if (!tr.HasEncrypt()) {
        const uint8_t vt = FindTopLevelKey(dict, "/Encrypt", pos);
        if (vt != vtNone)
            takeEncrypt(tr, dict, pos, vt);
    }
}

} // namespace

// Decodes one entry of W[0] + W[1] + W[2] bytes, each field with its high byte first. With widths
// 1, 2, 1 the bytes 01 12 34 00 give type 1, offset 0x1234 = 4660 and generation 0. Entries of
// other types than 0, 1 and 2 change nothing.
void DecodeXrefStreamEntry(TPDFStruct& document, const TXrefStreamSectionInfo& section, int64_t position,
                           int32_t number)
{
    const int* w = section.W;
    const int64_t width = w[0] + w[1] + w[2];
    // The width is subtracted from the data size, not added to position, so that a large position
    // cannot overflow the test. An entry must lie wholly inside the data and its number inside the
    // table.
    if (width == 0 || position < 0 || position > section.Data.size() - width || number < 0 ||
        size_t(number) >= document.Xref.size())
        return;
    const auto* d = reinterpret_cast<const uint8_t*>(section.Data.constData()) + position;
    auto field = [&](int from, int n) {
        // A field may be 8 bytes wide and fill all 64 bits. The value stays unsigned until the
        // range tests below have passed, since a cast before them could turn it negative.
        uint64_t v = 0;
        for (int k = 0; k < n; ++k)
            v = (v << 8) | d[from + k];
        return v;
    };
    // A type field of width 0 is left out of the data, and the format's default for it is type 1,
    // a plain object.
    const uint64_t type = w[0] == 0 ? 1 : field(0, w[0]);
    const uint64_t f2 = field(w[0], w[1]);
    const uint64_t f3 = w[2] == 0 ? 0 : field(w[0] + w[1], w[2]);
    if (type == 1) {
        if (f2 > uint64_t(kMaxStatedOffset) || f3 > uint64_t(INT32_MAX))
            return;
        ApplyXrefInUse(document, number, int32_t(f3), MakeXrefObj(int64_t(f2) + document.HeaderOffset, -1));
    } else if (type == 2) {
        // Here f2 is the number of the object stream and f3 the index in it. Stream number 0 is
        // refused because First == 0 means "unknown" in the table.
        if (f2 > uint64_t(INT32_MAX) || f3 > uint64_t(INT32_MAX) || f2 == 0)
            return;
        // An object in an object stream has generation 0 by the format; the index goes into
        // Second, where a value of 0 or more marks the entry as compressed.
        ApplyXrefInUse(document, number, 0, MakeXrefObj(int64_t(f2), int32_t(f3)));
    } else if (type == 0) {
        ApplyXrefFree(document, number, f3 > uint64_t(INT32_MAX) ? 0 : int32_t(f3));
    }
}

// Reads the section's dictionary, then its widths and subsections, then decodes the data and
// applies the entries. With withTrailer the document's trailer is merged and the table may be
// allocated; without it only prev is taken from the dictionary. With applyEntries false the
// decoded section goes to info and the table's entries are left as they are.
bool ReadXrefStreamSection(TPDFStruct& document, int64_t offset, bool withTrailer, int64_t& prev,
                           TXrefStreamSectionInfo* info, bool applyEntries)
{
    prev = 0;
    const int64_t at = offset + document.HeaderOffset;
    const QByteArray head = readAt(document.Stream, at, 255);
    if (head.size() < 10)
        return false;
    // A cross-reference stream is an object and so begins with its number. This turns away other
    // data before the object is read.
    int32_t p = 1;
    if (GetNextValueType(head, p) != vtInteger)
        return false;
    QByteArray text;
    int32_t gen = 0, num = 0;
    // cutLen is the distance from the object's start to the word "stream". The 6 added to it below
    // steps over that word to the data.
    const int64_t cutLen = ReadObjectAtOffset(document.Stream, at, text, gen, num, QByteArrayLiteral("stream"));
    if (cutLen < 0 || GetValueType(text) != vtDictionary)
        return false;
    if (!TypeAbsentOrIs(text, "XRef"))
        return false;
    int32_t pos = 0;
    TStreamDict dict;
    // A missing or unreadable /Length is tolerated with a warning, as the length can then be found
    // from the data; any other failure to parse the dictionary ends the section.
    if (!ParseStreamDict(document, text, dict)) {
        if (!dict.LengthUnknown)
            return false;
        StreamLengthUnknownWarning(document, num);
    }
    TXrefStreamSectionInfo local;
    TXrefStreamSectionInfo& section = info ? *info : local;
    // Emptied first, so that a record the caller uses for several sections carries no subsections
    // over from the last one.
    section = TXrefStreamSectionInfo{};
    section.DictText = text;
    section.HasFilter = !dict.Filter.isEmpty();
    bool allocated = false;
    if (withTrailer) {
        // This has to come before the entries are applied: for the first section it allocates the
        // table, and entries whose numbers lie outside the table are passed over.
        mergeStreamTrailer(document, text, allocated);
        prev = document.Trailer.Prev;
    } else {
        pos = 0;
        if (FindTopLevelKey(text, "/Prev", pos) == vtInteger)
            prev = offsetValue(ReadPDFInteger(text, pos));
    }

    int* w = section.W;
    pos = 0;
    uint8_t t = FindTopLevelKey(text, "/W", pos);
    if (t != vtNone) {
        if (t != vtArray)
            return false;
        for (int k = 0; k < 3; ++k) {
            if (GetNextValueType(text, pos) != vtInteger)
                return false;
            const int64_t v = ReadPDFInteger(text, pos);
            // Up to 8 bytes a field: writers use wide fields for small values.
            if (v < 0 || v > 8)
                return false;
            w[k] = int(v);
        }
        // The second field holds the offset or the object stream's number, so an entry without it
        // could lead nowhere. The other two fields may have width 0.
        if (w[1] < 1)
            return false;
    }
    std::vector<TXRefObjIndex>& index = section.Index;
    pos = 0;
    t = FindTopLevelKey(text, "/Index", pos);
    if (t == vtArray) {
        // Reads pairs until something other than an integer comes, normally the closing bracket:
        // [0 3 20 2] gives (0, 3) and (20, 2). The type is tried on the copy q, and pos moves on
        // only once an integer is found.
        while (true) {
            int32_t q = pos;
            const uint8_t a = GetNextValueType(text, q);
            if (a != vtInteger)
                break;
            pos = q;
            const int64_t first = ReadPDFInteger(text, pos);
            q = pos;
            if (GetNextValueType(text, q) != vtInteger)
                return false; // an odd trailing element
            pos = q;
            const int64_t count = ReadPDFInteger(text, pos);
            if (!fitsInt32(first) || !fitsInt32(count))
                return false;
            index.push_back(TXRefObjIndex{int32_t(first), int32_t(count)});
        }
    } else {
        // ISO 32000: [0 Size] with the section's own /Size.
        int32_t size = document.Trailer.Size;
        pos = 0;
        if (FindTopLevelKey(text, "/Size", pos) == vtInteger) {
            const int64_t v = ReadPDFInteger(text, pos);
            if (fitsInt32(v))
                size = int32_t(v);
        }
        index.push_back(TXRefObjIndex{0, size});
    }

    // StatedLength() is -1 for an unknown /Length, which asks for the length to be found from the
    // data. A section without data, or whose data does not fit, is refused before anything is
    // read.
    const int64_t length = RawStreamLength(document.Stream, at + cutLen + 6, dict.StatedLength());
    if (length == 0 || !RawStreamFits(document, at + cutLen + 6, length))
        return false;
    section.Data = ReadRawStreamBytes(document.Stream, at + cutLen + 6, length);
    TFilterStatus status = TFilterStatus::Ok;
    if (!ApplyStreamFilters(section.Data, dict.Filter, dict.DecodeParms, &status, document.Limits))
        return false;
    auto& streams = document.XrefBook->XrefStreams;
    // Recorded only once the data has been decoded, and once per object, since a section can be
    // read more than once. InitPDFSecurity needs these numbers later.
    if (std::none_of(streams.begin(), streams.end(),
                     [&](const TPDFObjectRef& r) { return r.Number == num && r.Generation == gen; }))
        streams.push_back(MakeObjectRef(num, gen));
    // The offset is stored with the header offset included, the same form as the table's entries,
    // so that xrefStreamsInUse can compare the two directly.
    auto& offsets = document.XrefBook->XrefStreamOffsets;
    if (std::find(offsets.begin(), offsets.end(), at) == offsets.end())
        offsets.push_back(at);

    const int64_t entryWidth = w[0] + w[1] + w[2];
    // A total width of 0 means there are no entries to take, and it must not reach the division
    // below.
    if (!applyEntries || entryWidth == 0)
        return true;
    // The division drops an incomplete last entry.
    const int64_t entries = section.Data.size() / entryWidth;
    int64_t e = 0;
    for (const TXRefObjIndex& sub : index) {
        // e counts entries through the whole data, while k starts again with each subsection. With
        // [0 3 20 2] the entries e = 3 and 4 belong to objects 20 and 21. The test on e also ends
        // the loop when a subsection states more entries than the data holds.
        for (int32_t k = 0; k < sub.Count && e < entries; ++k, ++e) {
            const int64_t number = int64_t(sub.First) + k;
            // An entry past the table is passed over but still counted in e, so the numbers of the
            // following entries stay right.
            if (number < int64_t(document.Xref.size()))
                DecodeXrefStreamEntry(document, section, e * entryWidth, int32_t(number));
        }
        if (e >= entries)
            break;
    }
    return true;
}

namespace {

// A fixed-width field of at most ten digits (offsets up to 9999999999).
int64_t digitsValue(const QByteArray& s, int from, int count, bool& ok)
{
    // The caller must know that s holds from + count bytes; the length is not tested here. A
    // single non-digit, even a space, makes the field invalid and the result 0, so ok has to be
    // read to tell that from a true 0.
    ok = true;
    int64_t v = 0;
    for (int k = from; k < from + count; ++k) {
        const char c = s[k];
        if (c < '0' || c > '9') {
            ok = false;
            return 0;
        }
        v = v * 10 + (c - '0');
    }
    return v;
}

// Free entries are collected and not applied at once, because walkChain has to read the section's
// /XRefStm stream before them.
struct FreeEntry {
    int32_t Number;
    int32_t Generation;
};

// The classic section walk over lines. Applies in-use entries to the
// document's table (or to table alone when document is null) and collects
// free entries.
// With grow false the table keeps its length (entries beyond it are passed
// over); filled (when given) receives the numbers of the entries filled.
bool parseSectionLines(const std::vector<QByteArray>& lines, TPDFStruct* document, TXrefObjArray* table,
                       int64_t headerOffset, int32_t& count, std::vector<FreeEntry>* frees, int32_t maxSize,
                       bool grow = true, std::vector<int32_t>* filled = nullptr)
{
    if (!offsetFits(headerOffset))
        return false;
    size_t i = 0;
    const size_t n = lines.size();
    while (i < n) {
        // Reaching the "trailer" line between two subsections is the way to success. When the
        // lines run out first, the result is false, but the entries applied until then stay.
        if (lines[i].contains("trailer"))
            return true;
        if (lines[i].trimmed().isEmpty()) {
            ++i;
            continue;
        }
        int32_t hp = 1;
        // Both numbers come from one header line, with hp moving along it: "20 2" gives first 20
        // and 2 entries. A missing number reads as 0, so a line without digits counts as a
        // subsection of no entries and is passed over.
        int64_t first = ReadUnsignedInteger(lines[i], hp);
        const int64_t entries = ReadUnsignedInteger(lines[i], hp);
        ++i;
        while (i < n && lines[i].trimmed().isEmpty())
            ++i;
        if (first == 1 && i < n) {
            const QByteArray& l = lines[i];
            bool ok1 = false, ok2 = false;
            // With a header "1 4" whose first line is "0000000000 65535 f", the four lines stand
            // for objects 0 to 3. Without the shift every object would be found under a number one
            // too high.
            if (l.size() >= 18 && digitsValue(l, 0, 10, ok1) == 0 && ok1 && digitsValue(l, 11, 5, ok2) == 65535 && ok2)
                first = 0; // the free head entry listed under 1
        }
        for (int64_t k = 0; k < entries; ++k) {
            while (i < n && lines[i].trimmed().isEmpty())
                ++i;
            // The header promised more entries than there are lines before the trailer, so the
            // section is damaged.
            if (i >= n || lines[i].contains("trailer"))
                return false;
            const QByteArray& line = lines[i++];
            const int64_t number = first + k;
            // The line has already been consumed, so with grow false the entries behind it keep
            // their right numbers. With grow true a number at or past maxSize fails the section.
            if (number >= maxSize || (!grow && table && number >= int64_t(table->size()))) {
                if (!grow)
                    continue;
                return false;
            }
            bool genOk = false;
            // The columns are fixed: in "0000000017 00000 n" the offset fills columns 0 to 9, the
            // generation 11 to 15, and the letter stands in column 17. An unreadable generation
            // counts as 0.
            const int32_t gen = line.size() >= 16 ? int32_t(digitsValue(line, 11, 5, genOk)) : 0;
            if (line.size() >= 18 && line[17] == 'n') {
                bool offOk = false;
                const int64_t offset = digitsValue(line, 0, 10, offOk);
                // Offset 0 is passed over as well, since a First of 0 would mean "unknown" once
                // stored.
                if (!offOk || offset == 0)
                    continue; // not a number: the entry tells nothing
                const int64_t fileOffset = offset + headerOffset;
                if (document) {
                    // The table and the book must both cover the number before Xref and Deleted
                    // are indexed below; growTable sees to both.
                    if (!growTable(*document, number))
                        return false;
                    const bool wasUnknown = document->Xref[size_t(number)].First == 0 &&
                                            !document->XrefBook->Deleted[size_t(number)];
                    ApplyXrefInUse(*document, int32_t(number), genOk ? gen : 0, MakeXrefObj(fileOffset, -1));
                    // Counts only the entries that this line made known. One already set by a
                    // newer section or refused because a newer section deleted it must not count,
                    // as walkChain compares the total with the table's size to decide when to
                    // stop.
                    if (wasUnknown && document->Xref[size_t(number)].First != 0)
                        ++count;
                } else if (table) {
                    if (size_t(number) >= table->size())
                        table->resize(size_t(number) + 1);
                    // A bare table has no book, so the first entry for a number stays and its
                    // generation is not kept.
                    if ((*table)[size_t(number)].First == 0) {
                        (*table)[size_t(number)] = MakeXrefObj(fileOffset, -1);
                        ++count;
                        if (filled)
                            filled->push_back(int32_t(number));
                    }
                }
            } else if (line.size() >= 18 && line[17] == 'f' && frees) {
                frees->push_back(FreeEntry{int32_t(number), genOk ? gen : 0});
            }
        }
    }
    return false;
}

// Reads one classic section at offset (without the header offset).
bool readClassicSection(TPDFStruct& document, int64_t offset, bool first, int64_t& prev, int64_t& xrefStm,
                        int32_t& filled, std::vector<FreeEntry>& frees)
{
    prev = 0;
    xrefStm = 0;
    QByteArray text;
    if (!ReadXrefTableText(document.Stream, offset + document.HeaderOffset, text))
        return false;
    // Values from newer sections stay in the trailer, and only Prev is replaced by this section's
    // own. That is why prev is copied out right after the call.
    if (!ParseTrailer(text, document.Trailer))
        return false;
    prev = document.Trailer.Prev;
    if (first || document.Xref.empty()) {
        // The /Size of the newest section sizes the table. Older sections find it in place and add
        // to it.
        if (document.Xref.empty() && !allocateTable(document, document.Trailer.Size))
            return false;
    }
    const int32_t tpos = SearchBufferForward(text, QByteArrayLiteral("trailer"), 1);
    if (tpos > 0) {
        // tpos is 1-based, so tpos - 1 is where the keyword starts counted from 0. /XRefStm is
        // searched in the trailer part alone.
        const QByteArray trailerPart = text.mid(tpos - 1);
        int32_t pos = 0;
        if (FindTopLevelKey(trailerPart, "/XRefStm", pos) == vtInteger)
            xrefStm = offsetValue(ReadPDFInteger(trailerPart, pos));
    }
    const auto lines = SplitXrefLines(text);
    const bool ok = parseSectionLines(lines, &document, nullptr, document.HeaderOffset, filled, &frees,
                                      document.Limits.MaxXrefSize);
    // An entry beyond /Size makes the table longer than stated. Size follows it, so that the
    // comparison with the filled entries in walkChain covers the whole table.
    if (int64_t(document.Xref.size()) > document.Trailer.Size)
        document.Trailer.Size = int32_t(document.Xref.size());
    return ok;
}

// The chain from start: each section read once, newest first.
bool walkChain(TPDFStruct& document, int64_t start, bool fromClassicRoutine)
{
    std::set<int64_t> visited;
    int64_t offset = start;
    bool first = document.Xref.empty();
    bool newest = true;
    int32_t filled = 0;
    bool result = true;
    int sections = 0;
    while (true) {
        // Each offset may be visited once and the number of sections is capped, so a chain that
        // loops or goes on without end stops here.
        if (!visited.insert(offset).second || ++sections > document.Limits.MaxXrefSections) {
            // A /Prev that leads back to a section already read: the
            // sections it should lead to are lost, so the chain is damaged.
            result = false;
            break;
        }
        const QByteArray head = readAt(document.Stream, offset + document.HeaderOffset, 255);
        if (head.size() < 10) {
            result = false;
            break;
        }
        int64_t prev = 0;
        if (isSectionClassic(head)) {
            // The newest section alone decides this flag; a file can mix both kinds along its
            // chain.
            if (newest)
                document.ClassicXref = true;
            int64_t xrefStm = 0;
            std::vector<FreeEntry> frees;
            const bool ok = readClassicSection(document, offset, first, prev, xrefStm, filled, frees);
            if (ok && xrefStm > 0 && !document.Xref.empty()) {
                // The stream's own /Prev is ignored because the chain goes on by the classic
                // section's. Its result is ignored as well: a damaged /XRefStm does not end the
                // walk.
                int64_t ignored = 0;
                ReadXrefStreamSection(document, xrefStm, false, ignored);
            }
            // Applied after the /XRefStm stream on purpose. Files with both kinds of data list the
            // stream's objects as free in the classic lines. If object 7 were freed first, it
            // would be marked deleted and ApplyXrefInUse would refuse the stream's entry for it.
            // The frees also go in when the section failed, before the walk ends.
            for (const FreeEntry& f : frees)
                if (f.Number >= 0 && size_t(f.Number) < document.Xref.size())
                    ApplyXrefFree(document, f.Number, f.Generation);
            if (!ok) {
                result = false;
                break;
            }
            // Classic walk: once every entry is known, older sections add nothing.
            if (filled >= document.Trailer.Size)
                break;
        } else {
            if (newest) {
                document.ClassicXref = false;
                document.Trailer.Prev = 0;
            }
            if (!ReadXrefStreamSection(document, offset, true, prev)) {
                result = false;
                break;
            }
        }
        first = false;
        newest = false;
        if (prev <= 0)
            break;
        offset = prev;
    }
    (void)fromClassicRoutine;
    return result && !document.Xref.empty();
}

} // namespace

// "\r\n" counts as one line end, while "\r" or "\n" alone also ends a line: "a\r\n\nb" gives "a",
// "" and "b". Lines are not trimmed, because the entry parsers rely on fixed columns. A last line
// without an end is kept.
std::vector<QByteArray> SplitXrefLines(const QByteArray& text)
{
    std::vector<QByteArray> lines;
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(text.mid(start, i - start));
            if (c == '\r' && i + 1 < n && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines.push_back(text.mid(start));
    return lines;
}

// Relies on being called from the newest section to the oldest. The first entry keeps the slot,
// and a later one of another generation goes to OtherGenerations. If object 5 comes with
// generation 2 and then with 0, the table keeps 2 and the book notes 0; repeats of either are
// dropped.
void ApplyXrefInUse(TPDFStruct& document, int32_t number, int32_t generation, TXrefObj entry)
{
    if (number < 0 || size_t(number) >= document.Xref.size())
        return;
    ensureBook(document);
    TXrefBook& b = *document.XrefBook;
    TXrefObj& slot = document.Xref[size_t(number)];
    if (slot.First != 0) {
        if (b.Generation[size_t(number)] == generation || hasOtherGeneration(b, number, generation))
            return;
        // Once a section has freed the object, what older sections say about other generations is
        // no longer noted.
        if (!b.Deleted[size_t(number)])
            b.OtherGenerations.push_back(TXrefGenerationEntry{number, generation, entry});
        return;
    }
    // A newer section freed this object, so an older entry must not bring it back.
    if (b.Deleted[size_t(number)])
        return;
    slot = entry;
    b.Generation[size_t(number)] = generation;
}

// Marks the object deleted for the older sections still to come and leaves the slot as it is. If
// the same generation is already listed, a newer section has used the number again: with object 5
// in use as generation 1, an older free entry of generation 1 changes nothing.
void ApplyXrefFree(TPDFStruct& document, int32_t number, int32_t generation)
{
    if (number < 0 || size_t(number) >= document.Xref.size())
        return;
    ensureBook(document);
    TXrefBook& b = *document.XrefBook;
    const bool listed = (document.Xref[size_t(number)].First != 0 && b.Generation[size_t(number)] == generation) ||
                        hasOtherGeneration(b, number, generation);
    if (!listed)
        b.Deleted[size_t(number)] = 1;
}

bool ReadPDFHeader(TPDFStruct& document)
{
    QIODevice* s = document.Stream;
    if (!s)
        return false;
    // Windows of 10 bytes at 0, 7, 14, ...: read in larger blocks, same result.
    const int64_t size = s->size();
    const int64_t block = 65536;
    int64_t found = -1;
    // Blocks overlap by 3 bytes, one less than the length of "%PDF", so a marker cut by the end of
    // one block is whole in the next.
    for (int64_t at = 0; at < size && found < 0; at += block - 3) {
        const QByteArray buf = readAt(s, at, block);
        if (buf.size() < 4)
            break;
        const int32_t p = SearchBufferForward(buf, QByteArrayLiteral("%PDF"), 1);
        if (p > 0)
            found = at + p - 1;
        if (buf.size() < block)
            break;
    }
    if (found < 0)
        return false;
    // Bytes in front of the header shift the whole file. Offsets the file states count from the
    // header, so this is added to them before reading.
    document.HeaderOffset = found;
    // Five bytes on from the marker stands the version: "%PDF-1.7" gives "1.7" and Version 17.
    // HeaderOffset is already set when the digits turn out wrong and the result is false.
    const QByteArray v = readAt(s, found + 5, 10);
    if (v.size() < 3 || v[0] < '0' || v[0] > '9' || v[2] < '0' || v[2] > '9')
        return false;
    document.Version = (v[0] - '0') * 10 + (v[2] - '0');
    return true;
}

bool HeaderlessFileReadsAsPDF(TPDFStruct& document)
{
    // Without a header, offsets count from the start of the file, and a Version of 0 says that
    // none was stated. Finding a usable "startxref" is what lets the file pass here.
    document.HeaderOffset = 0;
    document.Version = 0;
    if (!FindStartXref(document))
        return false;
    AddPDFWarning(document, QStringLiteral("the file has no %PDF header; it is read from the cross-reference data "
                                           "its \"startxref\" leads to"));
    return true;
}

// Clears the trailer and what was derived from it, then searches backwards from the end of the
// file in windows of 100 bytes. The clearing matters because later steps fill only unset values;
// the table itself is not touched.
bool FindStartXref(TPDFStruct& document)
{
    TTrailer& tr = document.Trailer;
    tr.Size = 0;
    tr.Prev = 0;
    tr.Root.Number = 0;
    tr.Info.Number = 0;
    tr.Encrypt.Number = 0;
    tr.EncryptDict.clear();
    tr.ID.clear();
    document.Pages.Number = 0;
    document.Metadata.Number = 0;
    document.PageCount = 0;
    document.Encrypted = false;
    QIODevice* s = document.Stream;
    if (!s)
        return false;
    const int64_t size = s->size();
    // Bounds the search to roughly the last quarter of the file. A file of 30,000 bytes gets 100
    // windows, which reach back 100 + 99 * 78 = 7,822 bytes.
    const int64_t maxWindows = std::max<int64_t>(1, size / 300);
    int64_t at = std::max<int64_t>(0, size - 100);
    for (int64_t w = 0; w < maxWindows; ++w) {
        const QByteArray window = readAt(s, at, 100);
        // The last "startxref" of the window: an earlier one there is stale.
        const int32_t p = SearchBufferBackward(window, QByteArrayLiteral("startxref"), 0);
        if (p > 0) {
            // p is 1-based, so p + 9 is the position right behind the keyword. A keyword without a
            // usable number ends the search; older ones further up are not tried.
            int32_t pos = p + 9;
            if (GetNextValueType(window, pos) != vtInteger)
                return false;
            const int64_t v = ReadPDFInteger(window, pos);
            if (!offsetFits(v))
                return false;
            document.StartXref = v;
            tr.Prev = 0;
            return true;
        }
        if (window.size() < 100 || at == 0)
            break;
        // Windows overlap by 22 bytes. A keyword that starts one byte before the last window then
        // has 23 bytes in this one: 9 for itself and 14 for the line end and the number.
        at = std::max<int64_t>(0, at - 78);
    }
    return false;
}

bool ReadXref(TPDFStruct& document)
{
    // FindStartXref leaves Prev at 0, so right after it the walk starts at StartXref. A Prev set
    // since then takes precedence.
    const int64_t start = document.Trailer.Prev ? document.Trailer.Prev : document.StartXref;
    return walkChain(document, start, false);
}

bool ReadXrefOrRebuild(TPDFStruct& document, bool startFound)
{
    QString why;
    bool chainRead = false;
    if (!startFound) {
        why = QStringLiteral("the file has no \"startxref\"");
    } else {
        const int64_t start = document.StartXref;
        chainRead = ReadXref(document);
        const int32_t root = document.Trailer.Root.Number;
        // A chain that was read but does not lead to the catalog is of no use for opening the
        // file, so it counts as a reason to rebuild.
        const bool rootListed = root > 0 && size_t(root) < document.Xref.size() && document.Xref[size_t(root)].First != 0;
        if (chainRead && rootListed)
            return true;
        why = !chainRead ? QStringLiteral("the cross-reference section at offset %1 or one it leads to cannot be read")
                               .arg(start)
              : root == 0 ? QStringLiteral("the trailer names no catalog")
                          : QStringLiteral("the cross-reference table does not list the catalog");
    }
    // Peers read such files by the objects they hold; so does this reader.
    TPDFStruct rebuilt = document;
    // Copying the record copies only the pointer to the book. A book of its own lets a failed
    // rebuild leave the bookkeeping of the sections already read untouched.
    rebuilt.XrefBook = std::make_shared<TXrefBook>(*document.XrefBook);
    if (RebuildXref(rebuilt, why)) {
        document = std::move(rebuilt);
        return true;
    }
    // What the readable sections gave, when they name a catalog.
    return chainRead || (!document.Xref.empty() && document.Trailer.Root.Number != 0);
}

bool ReadXrefTables(TPDFStruct& document)
{
    const int64_t start = document.Trailer.Prev ? document.Trailer.Prev : document.StartXref;
    return walkChain(document, start, true);
}

// Gives what stands between the "xref" keyword and the last ">>" before "startxref", which is the
// section's lines and its trailer. Fails with an empty text when either end is missing.
bool ReadXrefTableText(QIODevice* stream, int64_t offset, QByteArray& text)
{
    text.clear();
    if (!stream || offset < 0 || offset >= stream->size() || !stream->seek(offset))
        return false;
    constexpr int64_t kChunk = 131072;
    QByteArray buf;
    int32_t found = 0;
    int32_t from = 1;
    while (true) {
        const QByteArray chunk = stream->read(kChunk);
        buf.append(chunk);
        found = FindPatternInBuffer(QByteArrayLiteral("startxref"), buf, std::max(1, from), int32_t(buf.size()));
        if (found || chunk.size() < kChunk)
            break;
        if (buf.size() > DefaultPDFLimits().MaxObjectTextLength)
            return false;
        // Goes back over the last few bytes, so that a keyword split between two chunks is found
        // without searching the whole buffer again.
        from = int32_t(buf.size()) - 8;
    }
    if (!found)
        return false;
    const int32_t close = SearchBufferBackward(buf.constData(), ">>", found - 1, 0, 2);
    if (close == 0)
        return false;
    // close is the 1-based position of the first ">", so close + 1 bytes include both.
    QByteArray cut = buf.left(close + 1);
    const int32_t x = SearchBufferForward(cut, QByteArrayLiteral("xref"), 1);
    // x is 1-based: x - 1 bytes before the keyword and its 4 letters make x + 3. What remains
    // begins with the rest of the keyword's line, which the section walk passes over when blank.
    if (x > 0)
        cut.remove(0, x + 3);
    text = cut;
    return true;
}

// Fills in what newer sections left unset and replaces Prev. The result tells whether a size is
// known, be it from this trailer or from a newer one.
bool ParseTrailer(const QByteArray& text, TTrailer& trailer)
{
    const int32_t t = SearchBufferForward(text, QByteArrayLiteral("trailer"), 1);
    int32_t pos = t > 0 ? t + 7 : 7;
    if (GetNextValueType(text, pos) != vtDictionary)
        return false;
    trailer.Prev = 0;
    QByteArray name;
    uint8_t vt = vtNone;
    // The walk shares pos with this loop, so each branch has to move pos behind the value before
    // Next is called again. A key that is already set or has an unexpected type falls through to
    // SkipValue for that reason.
    TDictionaryEntries walk(text, pos);
    while (walk.Next(name, vt)) {
        TPDFObjectRef ref;
        if (name == "Size" && vt == vtInteger && trailer.Size == 0) {
            const int64_t v = ReadPDFInteger(text, pos);
            trailer.Size = fitsInt32(v) ? int32_t(v) : 0;
        } else if (name == "Prev" && vt == vtInteger) {
            trailer.Prev = offsetValue(ReadPDFInteger(text, pos));
        } else if (name == "Root" && vt == vtReference && trailer.Root.Number == 0) {
            ReadReference(text, pos, ref);
            trailer.Root = ref;
        } else if (name == "Info" && vt == vtReference && trailer.Info.Number == 0) {
            ReadReference(text, pos, ref);
            trailer.Info = ref;
        } else if (name == "ID" && vt == vtArray && trailer.ID.isEmpty()) {
            QByteArray a;
            ReadArrayText(text, pos, a);
            if (!a.isEmpty())
                trailer.ID = "[" + a;
        } else if (name == "Encrypt") {
            takeEncrypt(trailer, text, pos, vt);
        } else {
            SkipValue(vt, text, pos);
        }
    }
    return trailer.Size != 0;
}

// count is added to, not reset, so the caller sets it before the first section. Free entries are
// passed over, and the table grows as needed.
bool ParseXrefSection(const std::vector<QByteArray>& lines, TXrefObjArray& table, int64_t headerOffset,
                      int32_t& count)
{
    return parseSectionLines(lines, nullptr, &table, headerOffset, count, nullptr, DefaultPDFLimits().MaxXrefSize);
}

// With grow false, entries past the end of the table are passed over instead of failing the
// section. Unlike ParseXrefSection, this starts count and filled afresh.
bool ParseXrefSectionEntries(const std::vector<QByteArray>& lines, TXrefObjArray& table, int64_t headerOffset,
                             bool grow, std::vector<int32_t>* filled, int32_t& count)
{
    count = 0;
    if (filled)
        filled->clear();
    return parseSectionLines(lines, nullptr, &table, headerOffset, count, nullptr, DefaultPDFLimits().MaxXrefSize,
                             grow, filled);
}

// Gives the offset as the line states it, without the header offset. A free entry, a short line or
// a non-digit in the first ten columns gives false and 0.
bool ParseXrefEntryLine(const QByteArray& line, int64_t& offset)
{
    offset = 0;
    if (line.size() < 18 || line[17] != 'n')
        return false;
    bool ok = false;
    const int64_t v = digitsValue(line, 0, 10, ok);
    if (!ok)
        return false;
    offset = v;
    return true;
}

// Looks up one object without building a table, by stepping over whole subsections. This needs one
// line for each entry and no blank lines, and lines has to begin with a subsection header.
bool FindXrefEntryOffset(const std::vector<QByteArray>& lines, int32_t number, int64_t headerOffset,
                         int64_t& offset)
{
    offset = 0;
    size_t i = 0;
    const size_t n = lines.size();
    while (i < n) {
        if (lines[i].contains("trailer"))
            return false;
        int32_t hp = 1;
        int64_t first = ReadUnsignedInteger(lines[i], hp);
        const int64_t count = ReadUnsignedInteger(lines[i], hp);
        if (first == 1 && i + 1 < n) {
            const QByteArray& l = lines[i + 1];
            bool ok1 = false, ok2 = false;
            if (l.size() >= 16 && digitsValue(l, 0, 10, ok1) == 0 && ok1 && digitsValue(l, 11, 5, ok2) == 65535 && ok2)
                first = 0;
        }
        if (number >= first && number < first + count) {
            const size_t line = i + size_t(number - first) + 1;
            if (line >= n)
                return false;
            int32_t p = 1;
            const int64_t v = ReadUnsignedInteger(lines[line], p);
            if (!offsetFits(v) || !offsetFits(headerOffset))
                return false;
            offset = v + headerOffset;
            return true;
        }
        // Steps over the header and its entries to the next subsection header.
        i += size_t(count) + 1;
    }
    return false;
}

// Skips everything before the first digit, a minus sign included, so "-5" reads as 5. No digits
// gives 0, the same as a written 0, and leaves pos behind the text. Otherwise pos ends right
// behind the last digit, ready for the next number.
int64_t ReadUnsignedInteger(const QByteArray& text, int32_t& pos)
{
    if (pos <= 0 || pos > text.size())
        return 0;
    while (pos <= text.size() && (text[pos - 1] < '0' || text[pos - 1] > '9'))
        ++pos;
    if (pos > text.size())
        return 0;
    int64_t v = 0;
    while (pos <= text.size() && text[pos - 1] >= '0' && text[pos - 1] <= '9') {
        const int d = text[pos - 1] - '0';
        // A number too large for 64 bits stops at INT64_MAX instead of overflowing, and stays
        // there for the digits that follow. Range tests in the callers then refuse it.
        v = v > (INT64_MAX - d) / 10 ? INT64_MAX : v * 10 + d;
        ++pos;
    }
    return v;
}

int64_t ParseLeadingInteger(const QByteArray& text)
{
    int32_t pos = 1;
    return ReadUnsignedInteger(text, pos);
}

// start and limit are 1-based and limit is cut to the buffer's length. The result is the 1-based
// place of the match, or 0.
int32_t FindPatternInBuffer(const QByteArray& pattern, const QByteArray& buffer, int32_t start, int32_t limit)
{
    if (pattern.isEmpty() || buffer.isEmpty() || start < 1 || limit < 1)
        return 0;
    limit = std::min<int32_t>(limit, int32_t(buffer.size()));
    return SearchBufferForward(buffer.constData(), pattern.constData(), limit, start, int32_t(pattern.size()));
}

namespace {
// The chain's cross-reference streams whose numbers still lead to them: the
// entry is free, unknown, or a plain object at one of the streams' offsets.
std::vector<TPDFObjectRef> xrefStreamsInUse(const TPDFStruct& document)
{
    std::vector<TPDFObjectRef> inUse;
    if (!document.XrefBook)
        return inUse;
    const auto& offsets = document.XrefBook->XrefStreamOffsets;
    for (const TPDFObjectRef& r : document.XrefBook->XrefStreams) {
        // A number outside the table is treated as unknown, so that its stream stays in the
        // result.
        const TXrefObj entry =
            r.Number > 0 && size_t(r.Number) < document.Xref.size() ? document.Xref[size_t(r.Number)] : TXrefObj{};
        // A later update may have given the number to another object, whose data can be encrypted.
        // A compressed entry, or an offset that is none of the recorded streams', shows this and
        // keeps the number off the list.
        const bool elsewhere = entry.First != 0 && (entry.Second >= 0 || std::find(offsets.begin(), offsets.end(),
                                                                                    entry.First) == offsets.end());
        if (!elsewhere)
            inUse.push_back(r);
    }
    return inUse;
}
} // namespace

// Needs the finished table, since both the encryption dictionary and the list of clear streams are
// looked up in it. A file without /Encrypt succeeds with no handler set.
bool InitPDFSecurity(TPDFStruct& document)
{
    document.Encrypted = document.Trailer.HasEncrypt();
    if (!document.Encrypted)
        return true;
    // A file without /ID is read with an empty first ID string, as other
    // readers do.
    const TPDFSecurityFactory& factory = PDFSecurityFactory();
    // An encrypted file cannot be opened when no handler factory has been registered.
    if (!factory)
        return false;
    // The dictionary is read where the file holds it.
    CheckedObjectOffset(document, document.Trailer.Encrypt.Number);
    document.Security = factory(document, -1);
    if (!document.Security)
        return false;
    document.Security->EncryptDictionary = document.Trailer.Encrypt;
    document.Security->ClearXrefStreams = xrefStreamsInUse(document);
    return true;
}

void ReadEncryptDict(const TPDFStruct& document, int64_t offset, QByteArray& text)
{
    text.clear();
    // A dictionary given in the trailer is no object: its strings are not
    // encrypted, and no offset leads to it.
    if (!document.Trailer.EncryptDict.isEmpty()) {
        text = document.Trailer.EncryptDict;
        return;
    }
    const int32_t number = document.Trailer.Encrypt.Number;
    if (number == 0)
        return;
    // A negative offset asks for the place to be taken from the table. An unknown entry gives no
    // text, and neither does a compressed one, as its First is a stream number and not a file
    // offset.
    if (offset < 0) {
        if (number < 0 || size_t(number) >= document.Xref.size())
            return;
        const TXrefObj e = document.Xref[size_t(number)];
        if (e.First == 0 || e.Second >= 0)
            return;
        offset = e.First;
    }
    if (ReadObjectBodyAt(document.Stream, text, QByteArrayLiteral("endobj"), offset) < 0)
        text.clear();
}

// The first call leaves pos inside the array, so the second gives the type of its first element.
// Anything other than a string there gives an empty result, like text that is no array.
QByteArray GetFirstArrayString(const QByteArray& text)
{
    int32_t pos = 1;
    if (GetNextValueType(text, pos) != vtArray)
        return {};
    const uint8_t t = GetNextValueType(text, pos);
    QByteArray s;
    if (t == vtHexString)
        ReadHexString(text, pos, s);
    else if (t == vtLiteralString)
        ReadPDFString(text, pos, s);
    return s;
}

// Gives the offset right behind the last "%%EOF", with its line end unless excludeLineEnd is set,
// or the file's size when no marker is found.
int64_t FindEOFOffset(TPDFStruct& document, bool excludeLineEnd)
{
    QIODevice* s = document.Stream;
    if (!s)
        return 0;
    const int64_t size = s->size();
    // Starts 7 bytes before the end, room for the 5 letters and a two-byte line end. In a file of
    // 1,000 bytes ending in "%%EOF\r\n" the marker is at 993, and the result is 1000, or 998
    // without the line end.
    int64_t at = std::max<int64_t>(0, size - 7);
    while (true) {
        const QByteArray w = readAt(s, at, 100);
        const int32_t p = SearchBufferForward(w, QByteArrayLiteral("%%EOF"), 1);
        if (p > 0) {
            int64_t end = at + p - 1 + 5;
            if (!excludeLineEnd) {
                const QByteArray after = readAt(s, end, 2);
                if (after.startsWith("\r\n"))
                    end += 2;
                else if (after.startsWith('\r') || after.startsWith('\n'))
                    end += 1;
            }
            return end;
        }
        // Once the search has passed "startxref" or the newest section, a marker further up would
        // belong to an earlier revision of the file.
        if (SearchBufferForward(w, QByteArrayLiteral("startxref"), 1) > 0 || at == 0 || at < document.StartXref)
            break;
        // Steps of 93 leave 7 bytes of overlap between windows, more than the 4 that a split
        // marker needs.
        at = std::max<int64_t>(0, at - 93);
    }
    return size;
}

// Gives the dictionary of the newest section only: a stream's own dictionary, or a classic trailer
// from "<<" through ">>". The text stays empty when neither can be read.
void GetTrailerText(const TPDFStruct& document, QByteArray& text)
{
    text.clear();
    QIODevice* s = document.Stream;
    const int64_t at = document.StartXref + document.HeaderOffset;
    QByteArray buf = readAt(s, at, 255);
    if (buf.size() < 10)
        return;
    if (!isSectionClassic(buf)) {
        int32_t p = 1;
        if (GetNextValueType(buf, p) != vtInteger)
            return;
        if (ReadObjectBodyAt(s, text, QByteArrayLiteral("stream"), at) < 0)
            text.clear();
        return;
    }
    // Each read is searched only where it can complete a match: from the
    // pattern's length less one before its first byte, so that a long table
    // costs time in proportion to its length.
    static const QByteArray opening("<<"), keyword("startxref");
    // With 255 bytes before and the 9 letters of "startxref" this gives 248, so the last 8 old
    // bytes are searched again with the new ones.
    auto searchFrom = [&](const QByteArray& pattern, int32_t earliest, qsizetype before) {
        return std::max<int32_t>(earliest, int32_t(before) - int32_t(pattern.size()) + 2);
    };
    qsizetype read = buf.size();
    int32_t open = SearchBufferForward(buf, opening, 1);
    // The last, short block is searched too: a long table's trailer may lie
    // in the file's final bytes.
    while (!open) {
        const QByteArray more = readAt(s, at + read, 255);
        const qsizetype before = buf.size();
        buf.append(more);
        read += more.size();
        open = SearchBufferForward(buf, opening, searchFrom(opening, 1, before));
        if (more.size() < 255 || buf.size() > DefaultPDFLimits().MaxObjectTextLength)
            break;
    }
    if (!open)
        return;
    // Starts from the dictionary's opening, so that a keyword before it cannot be taken for the
    // trailer's end.
    int32_t sx = SearchBufferForward(buf, keyword, open);
    while (!sx) {
        const QByteArray more = readAt(s, at + read, 255);
        const qsizetype before = buf.size();
        buf.append(more);
        read += more.size();
        sx = SearchBufferForward(buf, keyword, searchFrom(keyword, open, before));
        if (more.size() < 255 || buf.size() > DefaultPDFLimits().MaxObjectTextLength)
            break;
    }
    // Without a "startxref" the last ">>" of all that was read closes the dictionary.
    const int32_t limit = sx ? sx - 1 : int32_t(buf.size());
    const int32_t close = SearchBufferBackward(buf.constData(), ">>", limit, 0, 2);
    // No closing brackets behind the opening ones, or none at all, leaves the text empty.
    if (close < open)
        return;
    // Both positions are 1-based: open 5 and close 20 take 17 bytes from index 4, which includes
    // both closing brackets.
    text = buf.mid(open - 1, close + 1 - (open - 1));
}

void GetExtraTrailerEntries(const QByteArray& text, bool textIsDictionary, bool dropXRefStm, QByteArray& entries)
{
    entries.clear();
    int32_t pos = 1;
    if (!textIsDictionary) {
        const int32_t er = SearchBufferBackward(text, QByteArrayLiteral("er"), 0);
        pos = er > 0 ? er + 2 : 2;
    }
    if (GetNextValueType(text, pos) != vtDictionary)
        return;
    // The first six are values that TTrailer already holds. The other six describe a
    // cross-reference stream's own data and would be wrong in another section's dictionary.
    static const char* const kSkipped[] = {"Size", "Prev", "Root", "Info", "ID", "Encrypt", "Length",
                                           "W", "Index", "Type", "Filter", "DecodeParms"};
    QByteArray name, value;
    uint8_t vt = vtNone;
    TDictionaryEntries walk(text, pos);
    while (walk.Next(name, vt)) {
        bool skip = dropXRefStm && name == "XRefStm";
        for (const char* k : kSkipped)
            skip = skip || name == k;
        if (skip) {
            SkipValue(vt, text, pos);
        } else {
            ReadValueText(vt, text, pos, value);
            // Entries are joined without a separator and without enclosing brackets; the "/" of
            // the next name is enough to end the value before it.
            entries.append("/" + name + " " + value);
        }
    }
}

// Each step uses what the one before left in the record, so their order is fixed. The stream is
// not owned and has to stay open as long as the record is used. When a step fails, the record
// keeps what was read until then.
TPDFOpenStatus OpenPDFStruct(TPDFStruct& document, QIODevice* stream, const QByteArray* password,
                             const TPDFLimits& limits)
{
    // Also gives the record new bookkeeping, cache and repair data, so nothing from an earlier
    // file is shared with this one.
    document = TPDFStruct{};
    document.Stream = stream;
    document.Limits = limits;
    const bool header = ReadPDFHeader(document);
    if (!header && !HeaderlessFileReadsAsPDF(document))
        return TPDFOpenStatus::NotPDF;
    const bool startFound = FindStartXref(document);
    // A file without a header that cannot be read is reported as no PDF at all. With a header, the
    // status tells whether the "startxref" was missing or led to unreadable data.
    if (!ReadXrefOrRebuild(document, startFound))
        return !header ? TPDFOpenStatus::NotPDF : startFound ? TPDFOpenStatus::BadXref : TPDFOpenStatus::NoXref;
    if (!InitPDFSecurity(document))
        return TPDFOpenStatus::Encrypted;
    if (document.Security) {
        if (document.Security->MethodUnsupported())
            return TPDFOpenStatus::Encrypted;
        // A missing password is tried as an empty one, which opens files that are encrypted but
        // ask for no password to be read.
        const QByteArray pw = password ? *password : QByteArray();
        if (!document.Security->Authenticate(pw))
            return TPDFOpenStatus::WrongPassword;
    }
    return TPDFOpenStatus::Ok;
}

// Lists the entries in use, one line each, together with those of other generations noted in the
// book. Unknown entries are left out.
QByteArray FormatXrefListing(TPDFStruct& document)
{
    struct Row {
        int32_t number, generation;
        TXrefObj entry;
    };
    std::vector<Row> rows;
    const TXrefBook& book = *document.XrefBook;
    for (size_t n = 0; n < document.Xref.size(); ++n) {
        const TXrefObj e = document.Xref[n];
        if (e.First == 0)
            continue;
        rows.push_back(Row{int32_t(n), n < book.Generation.size() ? book.Generation[n] : 0, e});
    }
    for (const TXrefGenerationEntry& g : book.OtherGenerations)
        rows.push_back(Row{g.Number, g.Generation, g.Entry});
    for (Row& r : rows) {
        if (r.entry.Second >= 0) {
            r.generation = 0;
            continue;
        }
        int32_t n = 0, g = 0;
        // The generation in the object's own head replaces the table's, provided the head names
        // the same object. Otherwise the table's value is kept.
        if (ReadObjectHeadAt(document.Stream, r.entry.First, n, g) && n == r.number)
            r.generation = g;
    }
    // Sorted after the generations are settled above, as they are part of the order.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return std::tie(a.number, a.generation) < std::tie(b.number, b.generation);
    });
    QByteArray out;
    char line[160];
    for (const Row& r : rows) {
        if (r.entry.Second < 0)
            std::snprintf(line, sizeof line, "%d/%d: uncompressed; offset = %lld\n", r.number, r.generation,
                          static_cast<long long>(r.entry.First));
        else
            std::snprintf(line, sizeof line, "%d/%d: compressed; stream = %lld, index = %d\n", r.number,
                          r.generation, static_cast<long long>(r.entry.First), r.entry.Second);
        out.append(line);
    }
    return out;
}

const char* PDFOpenStatusText(TPDFOpenStatus status)
{
    switch (status) {
    case TPDFOpenStatus::Ok: return "ok";
    case TPDFOpenStatus::NotPDF: return "not a PDF file";
    case TPDFOpenStatus::NoXref: return "no cross-reference data";
    case TPDFOpenStatus::BadXref: return "the cross-reference data cannot be read";
    case TPDFOpenStatus::Encrypted: return "the file is encrypted";
    case TPDFOpenStatus::WrongPassword: return "the password does not open the file";
    }
    // Reached by a value that matches none of the cases; callers get an empty text, not null.
    return "";
}

} // namespace tessivo::pdf
