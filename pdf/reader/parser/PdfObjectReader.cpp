/*
 * Turns an object number or a file offset into the text of a PDF object. In a cross-reference
 * entry, a positive First with a negative Second is a file offset; with Second at 0 or more, First
 * is the number of an object stream and Second an index in it. Plain objects are cut from the file
 * at a marker word or walked byte by byte by TGetObjectFromStream; the others are sliced from a
 * decoded, cached container. The resolving functions build on both and write the referred object's
 * text over the reference. Direct kids live under reserved numbers outside the file.
 */
#include "pdf/reader/parser/PdfObjectReader.h"

#include "core/search/BufferSearch.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfRecovery.h"
#include "pdf/reader/parser/PdfSecurity.h"
#include "pdf/reader/parser/PdfStreamData.h"

#include <algorithm>

namespace tessivo::pdf {

namespace {

// Reads of objects by number nest (a stream's /Filter given by reference, an
// object stream whose dictionary refers into another); a file can make that
// circular, so the nesting is bounded.
thread_local int gObjectReadDepth = 0;
constexpr int kMaxObjectReadDepth = 16;
// The constructor counts up even when it refuses and the destructor counts down in either case, so
// the count stays balanced on every return path. Users must test ok before reading on: sixteen
// nested reads pass, the seventeenth gets false.
struct ReadDepthGuard {
    bool ok;
    ReadDepthGuard() : ok(++gObjectReadDepth <= kMaxObjectReadDepth) {}
    ~ReadDepthGuard() { --gObjectReadDepth; }
};

inline bool isRegular(uint8_t c) { return IsPDFRegular(c); }

// The entry of number; a rebuilt table takes in the objects of object
// streams first when it has not yet and the number is unknown.
TXrefObj knownEntry(TPDFStruct& document, int32_t number)
{
    // The caller must have checked that number lies inside the table, because it is indexed here
    // without a test. The entry is returned by value, so it stays usable if a later read resizes
    // the table.
    if (document.Xref[size_t(number)].First == 0 && document.Repair->Rebuilt &&
        !document.Repair->ObjectStreamsIndexed) {
        IndexRebuiltObjectStreams(document);
        // Indexing can change the table, so the range is tested again before the second access.
        if (size_t(number) >= document.Xref.size())
            return {};
    }
    return document.Xref[size_t(number)];
}

// Position of the first marker whose preceding byte is not a regular byte
// (so "stream" is not found inside "octet-stream" or "endstream").
int32_t findMarker(const QByteArray& buf, const QByteArray& marker, int32_t from)
{
    // Positions are 1-based and 0 means not found, so the byte before a match at p is buf[p - 2].
    // A match at p == 1 has no byte before it and is accepted. After a refused match the search
    // goes on one byte further.
    while (true) {
        const int32_t p = SearchBufferForward(buf, marker, from);
        if (p == 0)
            return 0;
        if (p == 1 || !isRegular(uint8_t(buf[p - 2])))
            return p;
        from = p + 1;
    }
}

// Shared part of ReadObjectBodyAt and ReadObjectAtOffset.
int64_t readCut(QIODevice* stream, const QByteArray& marker, int64_t offset, QByteArray& cut)
{
    // Copies the bytes from offset up to the first marker or "endobj", whichever comes earlier,
    // and returns their count, or -1. The count leads back to the file: with a result of 57, the
    // word that ended the cut starts at offset + 57. An empty marker leaves "endobj" as the only
    // end.
    cut.clear();
    if (!stream || offset < 0 || offset >= stream->size() || !stream->seek(offset))
        return -1;
    const int32_t maxLen = DefaultPDFLimits().MaxObjectTextLength;
    static const QByteArray kEndobj = QByteArrayLiteral("endobj");
    QByteArray buf;
    int32_t markerAt = 0, endobjAt = 0;
    while (true) {
        const int32_t old = int32_t(buf.size());
        const QByteArray chunk = stream->read(100);
        buf.append(chunk);
        // Each search starts a little before the new chunk, so a word split between two reads is
        // still found. With old = 100 it restarts at position 91, which finds an "endobj" that
        // begins at 98 and ends in the next chunk.
        const int32_t from = std::max(1, old - 9);
        if (!marker.isEmpty() && markerAt == 0)
            markerAt = findMarker(buf, marker, from);
        if (endobjAt == 0)
            endobjAt = SearchBufferForward(buf, kEndobj, from);
        // A chunk shorter than 100 bytes is taken as the end of the data. The length limit is
        // tested only after this, so a word found in the last permitted chunk still counts.
        if (markerAt || endobjAt || chunk.size() < 100)
            break;
        if (buf.size() > maxLen)
            return -1;
    }
    int32_t at = 0;
    // Both words can turn up in the same chunk; the earlier one ends this object, since a later
    // "stream" may belong to the next object.
    if (markerAt && endobjAt)
        at = std::min(markerAt, endobjAt);
    else
        at = markerAt ? markerAt : endobjAt;
    if (at == 0)
        return -1;
    cut = buf.left(at - 1);
    return at - 1;
}

void trimTrailingEOL(QByteArray& s)
{
    while (!s.isEmpty() && (s.back() == '\r' || s.back() == '\n'))
        s.chop(1);
}

QByteArray kObj() { return QByteArrayLiteral("obj"); }

// The head "n g obj" at the start of text. Any white space or comment
// separates its tokens: producers also write number, generation and keyword
// on lines of their own. A head without generation ("n obj") gives
// hasGeneration false. pos is left just after "obj".
bool parseObjectHead(const QByteArray& text, int64_t& number, int64_t& generation, bool& hasGeneration,
                     int32_t& pos)
{
    // All positions are 1-based. For "12 0 obj" number becomes 12, generation 0 and pos 9. The
    // numbers are handed out as 64-bit values without a range test, so callers check them before
    // narrowing.
    pos = 1;
    if (GetNextValueType(text, pos) != vtInteger)
        return false;
    number = ReadPDFInteger(text, pos);
    // The second integer is probed with a copy of pos. In "12 obj" there is none, and pos must
    // stay behind the 12 for the keyword test.
    int32_t q = pos;
    hasGeneration = GetNextValueType(text, q) == vtInteger;
    generation = 0;
    if (hasGeneration) {
        pos = q;
        generation = ReadPDFInteger(text, pos);
    }
    SkipWhiteAndComments(text, pos);
    if (text.mid(pos - 1, 3) != kObj())
        return false;
    pos += 3;
    // The keyword has to end here: "obj<<" passes because "<" is a delimiter, "object" does not.
    // The end of the text also counts as an end, so pos may be one past the last byte.
    return pos > text.size() || !IsPDFRegular(uint8_t(text[pos - 1]));
}

} // namespace

// Gives the body without its head and without line ends around it. The result still counts bytes
// from offset to the marker in the file, so it is not the length of the trimmed text.
int64_t ReadObjectBodyAt(QIODevice* stream, QByteArray& text, const QByteArray& marker, int64_t offset)
{
    const int64_t result = readCut(stream, marker, offset, text);
    if (result < 0)
        return -1;
    const int32_t p = SearchBufferForward(text, kObj(), 1);
    // A cut without "obj" keeps its whole text. Otherwise q moves to the first byte to keep, and q
    // - 1 bytes go.
    if (p > 0) {
        int32_t q = p + 3;
        while (q <= text.size() && (text[q - 1] == '\r' || text[q - 1] == '\n'))
            ++q;
        text.remove(0, q - 1);
    }
    trimTrailingEOL(text);
    return result;
}

// Reads the head's number and generation and leaves in text what follows "obj", line ends
// included. It does not compare the number with an expected one; that is up to the caller. On
// failure text is empty, and number and generation keep their old values.
int64_t ReadObjectAtOffset(QIODevice* stream, int64_t offset, QByteArray& text, int32_t& generation,
                           int32_t& number, const QByteArray& marker)
{
    const int64_t result = readCut(stream, marker, offset, text);
    if (result < 0) {
        text.clear();
        return -1;
    }
    int32_t pos = 1;
    if (GetNextValueType(text, pos) != vtInteger) {
        text.clear();
        return -1;
    }
    const int64_t n = ReadPDFInteger(text, pos);
    if (GetNextValueType(text, pos) != vtInteger) {
        text.clear();
        return -1;
    }
    const int64_t g = ReadPDFInteger(text, pos);
    if (n < 0 || n > INT32_MAX || g < 0 || g > INT32_MAX) {
        text.clear();
        return -1;
    }
    number = int32_t(n);
    generation = int32_t(g);
    const int32_t p = SearchBufferForward(text, kObj(), 1);
    // p is the 1-based place of the "o", so p + 2 bytes reach through the "j": in "7 0 obj<<" p is
    // 5, seven bytes go and "<<" is left.
    if (p > 0)
        text.remove(0, p + 2);
    return result;
}

// ---- TGetObjectFromStream ----

bool TGetObjectFromStream::Fill(int64_t n)
{
    // Appends up to n bytes from the source to Buffer. True means that something was read, not
    // that all n bytes came, so callers needing an exact amount compare against Limit afterwards.
    // The limit on object text bounds the whole buffer, not the single read.
    if (!Source || n <= 0)
        return false;
    if (n > DefaultPDFLimits().MaxObjectTextLength - Limit)
        return false;
    Buffer.resize(Limit + n);
    const qint64 got = Source->read(Buffer.data() + Limit, n);
    LastRead = got > 0 ? got : 0;
    Limit += LastRead;
    // The buffer is cut back to what really arrived, which keeps Limit equal to its size after a
    // short or failed read.
    Buffer.resize(Limit);
    return LastRead > 0;
}

// Position counts the bytes already consumed, so it is the 0-based index of the next byte and also
// the 1-based place of the byte just returned. More data is fetched only when the buffer is used
// up.
bool TGetObjectFromStream::NextByte(uint8_t& b)
{
    if (Position >= Limit && !Fill(500))
        return false;
    b = uint8_t(Buffer[qsizetype(Position++)]);
    return true;
}

bool TGetObjectFromStream::PeekByte(uint8_t& b)
{
    if (Position >= Limit && !Fill(500))
        return false;
    b = uint8_t(Buffer[qsizetype(Position)]);
    return true;
}

// Takes n bytes starting with the byte NextByte returned last, not with the one after it. This
// lets a caller look at a word's first letter and then fetch the whole word: after the "s" of
// "stream" at Position 121, ReadChars(6) takes indexes 120 to 125 and leaves Position at 126. On
// failure Position does not move.
bool TGetObjectFromStream::ReadChars(int64_t n, QByteArray& s)
{
    s.clear();
    if (n <= 0 || Position < 1)
        return false;
    const int64_t start = Position - 1;
    if (Limit - start < n)
        Fill(std::max<int64_t>(n, 500));
    if (Limit - start < n)
        return false;
    s = Buffer.mid(start, n);
    Position = start + n;
    return true;
}

// Returns the next byte outside white space and comments, already consumed. It must be called only
// between tokens, since a "%" inside a string is data; strings have their own skipper.
bool TGetObjectFromStream::NextSignificantByte(uint8_t& b)
{
    while (NextByte(b)) {
        if (IsPDFWhite(b))
            continue;
        if (b == '%') {
            while (NextByte(b) && b != '\r' && b != '\n') {}
            continue;
        }
        return true;
    }
    return false;
}

bool TGetObjectFromStream::SkipString()
{
    TLiteralStringEnd end;
    uint8_t b;
    while (NextByte(b)) {
        if (end.Feed(b))
            return true;
    }
    return false;
}

// Expects the token's first byte to be consumed and stops in front of the white space or delimiter
// that ends it. A reference such as "5 0 R" inside an array therefore passes as three tokens, and
// a stray delimiter as a token of one byte.
bool TGetObjectFromStream::skipToken()
{
    uint8_t b;
    while (PeekByte(b)) {
        if (!IsPDFRegular(b))
            return true;
        ++Position;
    }
    return true; // the end of the file also ends a token
}

bool TGetObjectFromStream::skipHex()
{
    uint8_t b;
    while (NextByte(b))
        if (b == '>')
            return true;
    return false;
}

bool TGetObjectFromStream::SkipArray() { return skipNested(']'); }

bool TGetObjectFromStream::SkipDictionary() { return skipNested('>'); }

// b is the value's first byte, already consumed. On success Position is just after the value.
// isDict separates "<<" from the "<" of a hexadecimal string, which b alone cannot show.
bool TGetObjectFromStream::skipValue(uint8_t b, bool& isDict)
{
    isDict = false;
    if (b == '(')
        return SkipString();
    if (b == '<') {
        uint8_t c;
        if (PeekByte(c) && c == '<') {
            ++Position;
            isDict = true;
            return SkipDictionary();
        }
        return skipHex();
    }
    if (b == '[')
        return SkipArray();
    return skipToken();
}

// Moves past the rest of an array (close ']') or dictionary (close '>'),
// nested values included.
bool TGetObjectFromStream::skipNested(uint8_t close)
{
    // depth_ is shared by arrays and dictionaries and limits the recursion through skipValue. Each
    // way out takes its own step back, so the count is right for the values that follow.
    if (++depth_ > DefaultPDFLimits().MaxNesting) {
        --depth_;
        return false;
    }
    uint8_t b;
    while (NextSignificantByte(b)) {
        if (b == close) {
            uint8_t c;
            // ']' counts only with more text after it; '>' only as ">>".
            const bool closed = close == ']' ? PeekByte(c) : (NextByte(c) && c == '>');
            --depth_;
            return closed;
        }
        // Dictionary keys need no case of their own: a name is skipped like any other token, so
        // keys and values go through the same loop.
        bool isDict = false;
        if (!skipValue(b, isDict))
            break;
    }
    --depth_;
    return false;
}

// Resets the buffer to begin at offset. From here on fileOffset_ + Position is the file offset of
// the next byte to consume, and code that drops bytes from the front of the buffer must move
// fileOffset_ along.
bool TGetObjectFromStream::startAt(int64_t offset)
{
    if (offset < 0 || offset >= Source->size() || !Source->seek(offset))
        return false;
    Buffer.clear();
    Limit = LastRead = Position = 0;
    depth_ = 0;
    fileOffset_ = offset;
    Fill(500);
    return true;
}

// Reads a plain object by number; entries that point into an object stream are refused. Without
// checkStream, text is the value alone and dataOffset tells where stream data starts, 0 for other
// objects. With checkStream, the text of a stream object runs through its "endstream", and the
// stated length must fit the file exactly.
bool TGetObjectFromStream::ReadObject(TPDFStruct& document, int32_t number, bool checkStream, int64_t& dataOffset,
                                      QByteArray& text, int32_t& generation)
{
    text.clear();
    dataOffset = 0;
    Source = document.Stream;
    if (!Source || number < 0 || size_t(number) >= document.Xref.size())
        return false;
    const TXrefObj entry = document.Xref[size_t(number)];
    if (entry.First <= 0 || entry.Second >= 0)
        return false;
    // The head must name the object asked for; where it does not, the
    // object may be found elsewhere in the file.
    int64_t headNumber = 0, headGeneration = 0;
    bool hasGeneration = false;
    int32_t afterObj = 0;
    auto headAt = [&](int64_t offset) {
        return offset > 0 && startAt(offset) &&
               parseObjectHead(Buffer, headNumber, headGeneration, hasGeneration, afterObj) && headNumber == number;
    };
    // The recovered offset is tried only when the table's own offset fails, and its head is
    // checked in the same way. A recovery result of 0 or less is refused by headAt.
    if (!headAt(entry.First) && !headAt(RecoverObjectOffset(document, number, entry.First)))
        return false;
    // At least ten bytes from the separator before "obj": room for a value and "endobj".
    if (Limit - (afterObj - 4) < 10)
        return false;
    generation = (headGeneration >= 0 && headGeneration <= INT32_MAX) ? int32_t(headGeneration) : 0;

    // Converts the 1-based position after "obj" into a count of consumed bytes: for "12 0 obj"
    // afterObj is 9 and Position becomes 8.
    Position = afterObj - 1;
    uint8_t b;
    if (!NextSignificantByte(b))
        return false;
    // Shift so that the buffer starts with the value's first byte.
    const int64_t shift = Position - 1;
    // All counters move together. Position becomes 1 because the value's first byte has already
    // been consumed, and fileOffset_ grows by what was dropped so that file offsets computed later
    // stay right.
    Buffer.remove(0, shift);
    Limit -= shift;
    Position = 1;
    fileOffset_ += shift;

    bool isDict = false;
    if (!skipValue(b, isDict))
        return false;
    const int64_t valueEnd = Position;

    QByteArray word;
    if (isDict) {
        // A dictionary is accepted without a following "endobj"; other values further down do need
        // it. ReadChars includes the byte just read into b, so word is compared whole.
        if (!NextSignificantByte(b) || !ReadChars(6, word) || word != "stream") {
            text = Buffer.left(valueEnd);
            return true;
        }
        uint8_t c = 0;
        if (NextByte(c)) {
            // One line end after the keyword belongs to it: CR LF, LF or a lone CR. Taking more
            // would eat data bytes that happen to look like line ends.
            if (c == '\r') {
                uint8_t d;
                if (PeekByte(d) && d == '\n')
                    ++Position;
            } else if (c != '\n') {
                --Position; // the data starts with this byte
            }
        }
        const int64_t dataStart = fileOffset_ + Position;
        dataOffset = dataStart;
        if (!checkStream) {
            text = Buffer.left(valueEnd);
            return true;
        }
        // The length comes from the parsed dictionary, and nothing is loaded until it is known to
        // lie within the file.
        TStreamDict dict;
        if (!ParseStreamDict(document, Buffer.left(valueEnd), dict) || dict.Length <= 0)
            return false;
        if (dict.Length > Source->size() - dataStart)
            return false;
        // Only the part not yet buffered is read. With Position 140, a Length of 1000 and Limit
        // 500, 640 bytes are missing. The second comparison catches a read that came back short.
        const int64_t missing = Position + dict.Length - Limit;
        if (missing > 0 && (!Fill(missing) || Position + dict.Length > Limit))
            return false;
        Position += dict.Length;
        if (!NextSignificantByte(b) || !ReadChars(9, word) || word != "endstream")
            return false;
        text = Buffer.left(Position);
        return true;
    }
    if (!NextSignificantByte(b) || !ReadChars(6, word) || word != "endobj")
        return false;
    text = Buffer.left(valueEnd);
    return true;
}

// Measures the value at a file offset without using the cross-reference table. The extent's places
// are file offsets, with ValueEnd one past the last byte. The head must have a generation here,
// while ReadObject also takes one without. On failure the extent keeps its default values.
bool TGetObjectFromStream::ReadExtent(QIODevice* source, int64_t offset, TObjectValueExtent& extent)
{
    extent = TObjectValueExtent{};
    Source = source;
    if (!Source || !startAt(offset))
        return false;
    int64_t number = 0, generation = 0;
    bool hasGeneration = false;
    int32_t afterObj = 0;
    if (!parseObjectHead(Buffer, number, generation, hasGeneration, afterObj) || !hasGeneration || number < 0 ||
        number > INT32_MAX || generation < 0 || generation > INT32_MAX)
        return false;
    Position = afterObj - 1;
    const int64_t headEnd = fileOffset_ + Position;
    uint8_t b;
    if (!NextSignificantByte(b))
        return false;
    // The first byte is already consumed, hence the 1 taken off; ValueEnd needs no such step
    // because Position is then past the value.
    const int64_t valueStart = fileOffset_ + Position - 1;
    bool isDict = false;
    if (!skipValue(b, isDict))
        return false;
    extent.Number = int32_t(number);
    extent.Generation = int32_t(generation);
    extent.HeadEnd = headEnd;
    extent.ValueStart = valueStart;
    extent.ValueEnd = fileOffset_ + Position;
    if (isDict)
        extent.Type = vtDictionary;
    else if (b == '(')
        extent.Type = vtLiteralString;
    else if (b == '<')
        extent.Type = vtHexString;
    else if (b == '[')
        extent.Type = vtArray;
    else if (b == '/')
        extent.Type = vtName;
    else
        extent.Type = vtNone; // a number, keyword or reference: not told apart here
    uint8_t k;
    // The keyword is optional: if neither "stream" nor "endobj" follows, the extent is still valid
    // and its keyword fields keep their defaults.
    if (NextSignificantByte(k)) {
        const int64_t keywordAt = fileOffset_ + Position - 1;
        QByteArray word;
        if (ReadChars(6, word) && (word == "stream" || word == "endobj")) {
            extent.Keyword = word;
            extent.KeywordStart = keywordAt;
        }
    }
    return true;
}

bool FindObjectValueExtent(QIODevice* stream, int64_t offset, TObjectValueExtent& extent)
{
    TGetObjectFromStream reader;
    return reader.ReadExtent(stream, offset, extent);
}

bool ReadObjectByNumber(TPDFStruct& document, int32_t number, int32_t& generation, bool checkStream,
                        int64_t& dataOffset, QByteArray& text)
{
    TGetObjectFromStream reader;
    return reader.ReadObject(document, number, checkStream, dataOffset, text, generation);
}

namespace {

// Reads, decodes and keeps an object stream; nullptr when it cannot be read
// exactly.
const TObjectStreamCache::Item* objectStream(TPDFStruct& document, int32_t container)
{
    // The returned pointer leads into the cache. Loading another container can evict this item, so
    // callers use it at once and do not keep it.
    auto& cache = *document.ObjStmCache;
    auto found = cache.Items.find(container);
    if (found != cache.Items.end()) {
        found->second.LastUse = ++cache.Clock;
        return &found->second;
    }
    if (container <= 0 || size_t(container) >= document.Xref.size())
        return nullptr;
    // A copy, because ReadObjectAtEntry may replace entry.First by a recovered offset. The data
    // positions below must use that corrected value, while the table itself stays as it was.
    TXrefObj entry = document.Xref[size_t(container)];
    if (entry.First <= 0 || entry.Second >= 0)
        return nullptr; // the container must itself be a plain object
    QByteArray text;
    int32_t gen = 0;
    const int64_t cutLen = ReadObjectAtEntry(document, container, entry.First, text, gen, QByteArrayLiteral("stream"));
    if (cutLen < 0)
        return nullptr;
    if (GetValueType(text) != vtDictionary)
        return nullptr;
    // The table names it as the container: read as one whatever its /Type
    // says, as other readers do (its /N and /First must still hold).
    if (!TypeAbsentOrIs(text, "ObjStm"))
        AddPDFWarning(document, QStringLiteral("object %1: the object stream the cross-reference data names has "
                                               "another /Type; it is read as an object stream")
                                    .arg(container));
    int32_t pos = 0;
    TStreamDict dict;
    // A dictionary whose only trouble is an unknown length is still used, with a warning;
    // RawStreamLength then determines the length.
    if (!ParseStreamDict(document, text, dict)) {
        if (!dict.LengthUnknown)
            return nullptr;
        StreamLengthUnknownWarning(document, container);
    }
    // entry.First + cutLen is where the "stream" keyword starts, and 6 is the length of that word,
    // so the position passed is just behind it.
    const int64_t length = RawStreamLength(document.Stream, entry.First + cutLen + 6, dict.StatedLength());
    if (length == 0 || !RawStreamFits(document, entry.First + cutLen + 6, length))
        return nullptr;
    QByteArray data = ReadRawStreamBytes(document.Stream, entry.First + cutLen + 6, length);
    // Decrypted as any stream is, its own crypt filter included.
    if (document.Encrypted) {
        // Without a security handler the bytes of an encrypted file would be useless to the
        // filters, so the container is refused.
        if (!document.Security || !DecryptStreamData(document, dict, dkStream, gen, container, data))
            return nullptr;
    }
    TFilterStatus status = TFilterStatus::Ok;
    if (!ApplyStreamFilters(data, dict.Filter, dict.DecodeParms, &status, document.Limits))
        return nullptr;
    pos = 0;
    if (FindTopLevelKey(text, "/N", pos) != vtInteger)
        return nullptr;
    const int64_t n = ReadPDFInteger(text, pos);
    pos = 0;
    if (FindTopLevelKey(text, "/First", pos) != vtInteger)
        return nullptr;
    const int64_t first = ReadPDFInteger(text, pos);
    // Bounds the count by the data as well as by the limit before memory is reserved: 100 decoded
    // bytes allow at most 51 pairs, whatever /N claims.
    if (n < 0 || first < 0 || first > data.size() || n > document.Limits.MaxObjectStreamObjects ||
        n > data.size() / 2 + 1)
        return nullptr;

    TObjectStreamCache::Item item;
    item.First = int32_t(first);
    item.Pairs.reserve(size_t(n));
    int32_t hp = 0;
    // The header holds pairs of object number and offset relative to First. hp is 0-based here,
    // unlike the lexer's positions.
    for (int64_t i = 0; i < n; ++i) {
        const int32_t objNum = ReadHeaderInteger(data, hp, item.First);
        const int32_t rel = ReadHeaderInteger(data, hp, item.First);
        // A number that ends exactly at First leaves hp equal to First and is good; only a value
        // past it reports that nothing was left to read.
        if (hp > item.First)
            break; // the header ran out: later indexes are not in this stream
        item.Pairs.emplace_back(objNum, rel);
    }
    item.Data = data;
    item.LastUse = ++cache.Clock;

    // Keep the cache within its budget, dropping the least recently used.
    cache.Bytes += item.Data.size();
    while (cache.Bytes > document.Limits.ObjectStreamCacheBytes && !cache.Items.empty()) {
        auto oldest = cache.Items.begin();
        for (auto it = cache.Items.begin(); it != cache.Items.end(); ++it)
            if (it->second.LastUse < oldest->second.LastUse)
                oldest = it;
        cache.Bytes -= oldest->second.Data.size();
        cache.Items.erase(oldest);
    }
    auto [it, inserted] = cache.Items.emplace(container, std::move(item));
    (void)inserted;
    return &it->second;
}

bool extractCached(const TObjectStreamCache::Item& item, int32_t number, int32_t index, QByteArray& text)
{
    text.clear();
    if (item.Data.isEmpty())
        return false;
    if (index < 0 || size_t(index) >= item.Pairs.size() || item.Pairs[size_t(index)].first != number) {
        // The index the table gives is a hint: an object stream says itself
        // which object each offset belongs to.
        const auto it = std::find_if(item.Pairs.begin(), item.Pairs.end(),
                                     [number](const auto& pr) { return pr.first == number; });
        if (it == item.Pairs.end())
            return false;
        index = int32_t(it - item.Pairs.begin());
    }
    // An object ends where the next pair's object starts, the last one at the end of the data.
    // With First 20 and offsets 0 and 15, the first object is bytes 20 to 34. Offsets that run
    // backwards or out of the data make the read fail.
    const int64_t start = int64_t(item.First) + item.Pairs[size_t(index)].second;
    const int64_t end = size_t(index) + 1 == item.Pairs.size()
                            ? item.Data.size()
                            : int64_t(item.First) + item.Pairs[size_t(index) + 1].second;
    if (start < 0 || start > end || end > item.Data.size())
        return false;
    text = item.Data.mid(qsizetype(start), qsizetype(end - start));
    return true;
}

} // namespace

// Reports failure only through an empty text. For these entries First is the container's number,
// not a file offset, hence the test that it fits 32 bits.
void ReadObjectFromObjectStream(TPDFStruct& document, int32_t number, QByteArray& text)
{
    text.clear();
    ReadDepthGuard guard;
    if (!guard.ok || number < 0 || size_t(number) >= document.Xref.size())
        return;
    const TXrefObj entry = knownEntry(document, number);
    if (entry.First <= 0 || entry.First > INT32_MAX || entry.Second < 0)
        return;
    const TObjectStreamCache::Item* item = objectStream(document, int32_t(entry.First));
    if (!item || !extractCached(*item, number, entry.Second, text))
        text.clear();
}

// Covers direct kids, plain objects and members of object streams. With withData false, data stays
// empty and a stream object gives just its dictionary text.
bool GetObjectData(TPDFStruct& document, int32_t number, int32_t& generation, bool withData, TBigByteArray& data,
                   QByteArray& text)
{
    text.clear();
    data.clear();
    // Kids come first because their numbers are reserved in the table as unknown entries, which
    // the test for First == 0 below would reject.
    if (const TDirectKid* kid = FindDirectKid(document, number)) {
        generation = 0;
        text = kid->Text;
        return true;
    }
    ReadDepthGuard guard;
    if (!guard.ok || number < 0 || size_t(number) >= document.Xref.size())
        return false;
    TXrefObj entry = knownEntry(document, number);
    if (entry.First == 0)
        return false;
    if (entry.Second < 0) {
        if (!withData) {
            int64_t dataOffset = 0;
            return ReadObjectByNumber(document, number, generation, false, dataOffset, text);
        }
        int32_t gen = 0;
        QByteArray cut;
        // This first read checks the head and corrects entry.First if the object lies elsewhere.
        // The body is then read from the corrected offset.
        const int64_t cutLen = ReadObjectAtEntry(document, number, entry.First, cut, gen, QByteArrayLiteral("stream"));
        if (cutLen < 0)
            return false;
        if (ReadObjectBodyAt(document.Stream, text, QByteArrayLiteral("stream"), entry.First) < 0)
            return false;
        generation = gen;
        // Only a stream object has data to read.
        QByteArray after;
        // The cut may have ended at "endobj" instead of the marker, and its length does not tell
        // which. Reading six bytes at that place decides: anything but "stream" is a complete
        // object with no data.
        document.Stream->seek(entry.First + cutLen);
        after = document.Stream->read(6);
        if (after != "stream")
            return true;
        return ReadStreamData(document, number, data);
    }
    generation = 0;
    ReadObjectFromObjectStream(document, number, text);
    // An empty member of an object stream counts as a failure here, the same as a missing one.
    return !text.isEmpty();
}

bool GetObjectText(TPDFStruct& document, int32_t number, QByteArray& text)
{
    int32_t generation = 0;
    TBigByteArray data;
    return GetObjectData(document, number, generation, false, data, text);
}

// Reads the next integer from an object stream's header, passing over any bytes that cannot start
// one. position is 0-based and ends after the digits. limit should not exceed the data's size,
// since callers recognise the end of the header by position > limit.
int32_t ReadHeaderInteger(const QByteArray& data, int32_t& position, int32_t limit)
{
    const int32_t end = std::min<int32_t>(limit, int32_t(data.size()));
    while (position < end && data[position] != '-' && (data[position] < '0' || data[position] > '9'))
        ++position;
    if (position >= end) {
        // One past the end tells "nothing left" apart from a number that finished exactly at the
        // end; both would otherwise leave position == end.
        position = end + 1; // nothing more in the header
        return 0;
    }
    const int32_t start = position;
    if (data[position] == '-')
        ++position;
    while (position < end && data[position] >= '0' && data[position] <= '9')
        ++position;
    int64_t v = 0;
    bool neg = data[start] == '-';
    for (int32_t k = start + (neg ? 1 : 0); k < position; ++k) {
        v = v * 10 + (data[k] - '0');
        // Stopping here keeps the 64-bit sum from overflowing. 2147483648 gives 0, yet position is
        // already behind all its digits, so the following numbers stay in step.
        if (v > INT32_MAX)
            return 0;
    }
    // A "-" with no digits after it gives 0.
    if (position == start + (neg ? 1 : 0))
        return 0;
    return int32_t(neg ? -v : v);
}

// Works on decoded data without the cache and walks the header from its start on each call. Unlike
// extractCached it does not search for the number: the pair at index must name it, or the call
// fails.
bool ExtractObjectFromObjectStream(const QByteArray& data, int32_t number, int32_t index, QByteArray& text,
                                   int32_t first, int32_t count)
{
    text.clear();
    if (data.isEmpty() || index < 0 || first < 0 || first > data.size() || index >= count)
        return false;
    int32_t pos = 0;
    int32_t objNum = 0, rel = 0;
    for (int32_t i = 0; i <= index; ++i) {
        objNum = ReadHeaderInteger(data, pos, first);
        rel = ReadHeaderInteger(data, pos, first);
        if (pos > first)
            return false;
    }
    if (objNum != number)
        return false;
    const int64_t start = int64_t(first) + rel;
    int64_t end = data.size();
    // The next pair gives the end of this object. Its object number is read only to get past it to
    // the offset.
    if (index + 1 != count) {
        ReadHeaderInteger(data, pos, first);
        const int32_t nextRel = ReadHeaderInteger(data, pos, first);
        if (pos > first)
            return false;
        end = int64_t(first) + nextRel;
    }
    if (start < 0 || start > end || end > data.size())
        return false;
    text = data.mid(qsizetype(start), qsizetype(end - start));
    return true;
}

// Gives an object's text and, for a plain stream object, its parsed dictionary and data offset.
// There is no return value: an empty text means nothing was read, and dict keeps its defaults for
// kids, non-streams and members of object streams.
void GetObjectWithStreamDict(TPDFStruct& document, int32_t number, int32_t& generation, TStreamDict& dict,
                             int64_t& dataOffset, QByteArray& text)
{
    dict = TStreamDict{};
    text.clear();
    dataOffset = 0;
    if (const TDirectKid* kid = FindDirectKid(document, number)) {
        generation = 0;
        text = kid->Text;
        return;
    }
    if (number < 0 || number >= document.Trailer.Size || size_t(number) >= document.Xref.size())
        return;
    const TXrefObj entry = knownEntry(document, number);
    if (entry.First == 0)
        return;
    if (entry.Second < 0) {
        // dataOffset above 0 is the sign that a "stream" keyword followed the dictionary; a plain
        // dictionary is not parsed as a stream's.
        if (ReadObjectByNumber(document, number, generation, false, dataOffset, text) && dataOffset > 0)
            ParseStreamDict(document, text, dict);
        return;
    }
    generation = 0;
    ReadObjectFromObjectStream(document, number, text);
}

namespace {

using Fetch = bool (*)(TPDFStruct&, int32_t, QByteArray&);

bool fetchAny(TPDFStruct& document, int32_t number, QByteArray& text) { return GetObjectText(document, number, text); }

// Takes the body straight from the file, cut at "stream" or "endobj", without asking for kids or
// opening an object stream itself. The raw key lookup uses it in place of fetchAny.
bool fetchPlain(TPDFStruct& document, int32_t number, QByteArray& text)
{
    text.clear();
    if (number < 0 || size_t(number) >= document.Xref.size())
        return false;
    const int64_t offset = CheckedObjectOffset(document, number);
    if (offset <= 0)
        return false;
    return ReadObjectBodyAt(document.Stream, text, QByteArrayLiteral("stream"), offset) >= 0;
}

// Replaces the reference at pos by the object's text, inside the caller's text, until something
// other than a reference stands there. Positions the caller holds further on in the text are no
// longer valid afterwards.
uint8_t resolveAt(TPDFStruct& document, QByteArray& text, int32_t& pos, bool keepPosition, Fetch fetch)
{
    const int32_t remembered = pos;
    int32_t p = pos;
    uint8_t t = GetNextValueType(text, p);
    int resolutions = 0;
    while (t == vtReference) {
        // Objects can refer to each other in a circle, so the number of replacements is limited.
        // The text keeps what was put in up to then, and the result is vtNone.
        if (++resolutions > document.Limits.MaxReferenceResolutions) {
            t = vtNone;
            break;
        }
        const int32_t refStart = p;
        TPDFObjectRef ref;
        ReadReference(text, p, ref);
        QByteArray objText;
        if (!fetch(document, ref.Number, objText) || objText.trimmed().isEmpty())
            objText = "null"; // a reference to a missing object stands for null
        if (int64_t(text.size()) + objText.size() > document.Limits.MaxObjectTextLength) {
            t = vtNone;
            break;
        }
        // In "/Length 8 0 R>>" the reference starts at 9 and p is 14 after it, so five bytes from
        // index 8 are replaced; with object 8 being 42 the text becomes "/Length 42>>". Reading
        // restarts from the remembered position because the new text may itself be a reference.
        text.replace(refStart - 1, p - refStart, objText);
        p = remembered;
        t = GetNextValueType(text, p);
    }
    pos = keepPosition ? remembered : p;
    return t;
}

uint8_t findKeyResolved(TPDFStruct& document, QByteArray& text, const QByteArray& key, int32_t& pos, Fetch fetch)
{
    // Takes the first whole occurrence of the key, which may lie inside a nested value;
    // FindTopLevelKeyResolved is the one that keeps to the top level. When there is none, pos is
    // left as it was.
    const int32_t after = FindWholeKey(text, key);
    if (after == 0)
        return vtNone;
    pos = after;
    resolveAt(document, text, pos, true, fetch);
    // resolveAt kept pos just after the key, so the type is read again to move pos onto the value.
    // A reference that the limits left in place is then reported as a reference.
    return GetNextValueType(text, pos);
}

} // namespace

uint8_t ResolveValueAt(TPDFStruct& document, QByteArray& text, int32_t& pos, bool keepPosition)
{
    return resolveAt(document, text, pos, keepPosition, fetchAny);
}

uint8_t FindKeyResolved(TPDFStruct& document, QByteArray& text, const QByteArray& key, int32_t& pos)
{
    return findKeyResolved(document, text, key, pos, fetchAny);
}

uint8_t FindKeyResolvedRaw(TPDFStruct& document, QByteArray& text, const QByteArray& key, int32_t& pos)
{
    return findKeyResolved(document, text, key, pos, fetchPlain);
}

// Edits the text only if the value is a reference. In both cases pos ends on the value itself,
// ready for one of the lexer's readers.
uint8_t FindTopLevelKeyResolved(TPDFStruct& document, QByteArray& text, const QByteArray& key, int32_t& pos)
{
    uint8_t t = FindTopLevelKey(text, key, pos);
    if (t != vtReference)
        return t;
    // pos is on the reference's first digit.
    int32_t p = pos;
    t = resolveAt(document, text, p, true, fetchAny);
    pos = p;
    return GetNextValueType(text, pos);
}

// Reads the object at offset and makes sure it is the one asked for. If not, it tries the
// recovered place and leaves that place in offset, which callers need for finding the stream data.
// Go by the result alone: on -1, text can still hold a different object.
int64_t ReadObjectAtEntry(TPDFStruct& document, int32_t number, int64_t& offset, QByteArray& text,
                          int32_t& generation, const QByteArray& marker)
{
    int32_t num = 0;
    int64_t cutLen = ReadObjectAtOffset(document.Stream, offset, text, generation, num, marker);
    if (cutLen >= 0 && num == number)
        return cutLen;
    offset = RecoverObjectOffset(document, number, offset);
    if (offset <= 0)
        return -1;
    cutLen = ReadObjectAtOffset(document.Stream, offset, text, generation, num, marker);
    return cutLen >= 0 && num == number ? cutLen : -1;
}

bool ReadObjectHeadAt(QIODevice* stream, int64_t offset, int32_t& number, int32_t& generation)
{
    if (!stream || offset < 0 || offset >= stream->size() || !stream->seek(offset))
        return false;
    // The whole head has to fit in these 64 bytes, comments and white space between its tokens
    // included.
    return ParseObjectHead(stream->read(64), number, generation);
}

// Requires a generation and numbers of 0 to INT32_MAX. The outputs are written only on success.
bool ParseObjectHead(const QByteArray& bytes, int32_t& number, int32_t& generation)
{
    int64_t n = 0, g = 0;
    bool hasGeneration = false;
    int32_t p = 0;
    if (!parseObjectHead(bytes, n, g, hasGeneration, p) || !hasGeneration || n < 0 || n > INT32_MAX || g < 0 ||
        g > INT32_MAX)
        return false;
    number = int32_t(n);
    generation = int32_t(g);
    return true;
}

// Lists the numbers in header order, so a place in the vector is the object's index in the stream.
// There can be fewer than /N states if the header ran out, and the same number may occur twice.
bool ObjectStreamObjectNumbers(TPDFStruct& document, int32_t container, std::vector<int32_t>& numbers)
{
    numbers.clear();
    ReadDepthGuard guard;
    if (!guard.ok)
        return false;
    const TObjectStreamCache::Item* item = objectStream(document, container);
    if (!item)
        return false;
    for (const auto& pair : item->Pairs)
        numbers.push_back(pair.first);
    return true;
}

// Gives a value that sits directly inside a holder a number of its own, so it can be read like an
// indirect object. The same holder number and index give the same number again, and the text of
// the first call is kept. The result is 0 when the table would grow past its limit.
int32_t DirectKidNumber(TPDFStruct& document, TPDFObjectRef holder, int32_t index, const QByteArray& text)
{
    TDirectKids& kids = *document.DirectKids;
    const auto place = std::make_pair(holder.Number, index);
    if (const auto known = kids.ByPlace.find(place); known != kids.ByPlace.end())
        return known->second;
    // Past every number the table and the trailer know, and reserved in the
    // table (as an unknown entry), so that writers numbering new objects
    // from the table's size pass over it.
    const int64_t number = std::max<int64_t>({int64_t(document.Xref.size()), document.Trailer.Size, 1});
    if (number >= document.Limits.MaxXrefSize)
        return 0;
    document.Xref.resize(size_t(number) + 1);
    TXrefBook& book = *document.XrefBook;
    // The book's arrays run parallel to the table by object number, so they must grow with it.
    if (book.Generation.size() < document.Xref.size()) {
        book.Generation.resize(document.Xref.size(), 0);
        book.Deleted.resize(document.Xref.size(), 0);
    }
    // Both maps describe the same kid, one for repeated requests by place, the other for reads by
    // number, and have to be filled together.
    kids.ByPlace.emplace(place, int32_t(number));
    kids.ByNumber.emplace(int32_t(number), TDirectKid{holder, index, text});
    return int32_t(number);
}

// Returns a pointer into the kids' map, or null for a number that is not a kid; this is also how
// GetObjectData tells kids from real objects.
const TDirectKid* FindDirectKid(const TPDFStruct& document, int32_t number)
{
    const TDirectKids& kids = *document.DirectKids;
    if (kids.ByNumber.empty())
        return nullptr;
    const auto found = kids.ByNumber.find(number);
    return found == kids.ByNumber.end() ? nullptr : &found->second;
}

TPDFObjectRef DirectKidStringKey(const TPDFStruct& document, int32_t number)
{
    // Holders are met before their kids, so the chain only goes down in
    // number; it ends within the kids given.
    const TDirectKid* kid = FindDirectKid(document, number);
    // Climbs from kid to holder until the holder is no kid itself. The count of kids bounds the
    // steps, so even a circular chain ends.
    for (size_t steps = 0; kid && steps <= document.DirectKids->ByNumber.size(); ++steps) {
        const TPDFObjectRef holder = kid->Holder;
        const TDirectKid* up = FindDirectKid(document, holder.Number);
        if (!up) {
            // The outermost holder is returned only if it is a plain object in the file. One
            // inside an object stream, or without a table entry, gives an empty reference, as does
            // a number that is no kid.
            const bool plain = holder.Number > 0 && size_t(holder.Number) < document.Xref.size() &&
                               document.Xref[size_t(holder.Number)].First > 0 &&
                               document.Xref[size_t(holder.Number)].Second < 0;
            return plain ? holder : TPDFObjectRef{};
        }
        kid = up;
    }
    return {};
}

// Takes the generation from the object's head in the file rather than from the table. The result
// is -1 if there is no usable offset or the head names another object.
int32_t ReadObjectHeadGeneration(TPDFStruct& document, int32_t number)
{
    if (number < 0 || size_t(number) >= document.Xref.size())
        return -1;
    const int64_t offset = CheckedObjectOffset(document, number);
    int32_t n = 0, g = 0;
    if (offset <= 0 || !ReadObjectHeadAt(document.Stream, offset, n, g) || n != number)
        return -1;
    return g;
}

} // namespace tessivo::pdf
