/*
 * Turns CMap text into two kinds of table: character code to CID, and character code to Unicode
 * text. Both parsers walk the tokens of the text, gather the operands of the block they are in and
 * hand each complete group to AddRange or set. TCMapStore finds the text by collection and name,
 * and a usecmap inside it leads from parseInto back into load, so the two call each other until a
 * chain ends or a limit stops it. Parsed files are cached in the store and shared by later
 * requests. GetCID, Lookup and Single then read the finished tables without changing them.
 */
#include "pdf/content/textextract/CMaps.h"

#include "pdf/content/textextract/ContentLexer.h"
#include "pdf/content/textextract/FontTables.h"
#include "pdf/reader/parser/PdfLexer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace tessivo::pdf::textextract {

namespace {

// Tags a stored value as an index into multi_ instead of a code point. Code points end at
// 0x10FFFF, so the top bit is free for this. A stored 0 means that the code has no mapping.
constexpr uint32_t kMulti = 0x80000000u;


// The bytes of a hexadecimal string token ("<...>"); false for any other
// token. An odd last digit counts as followed by 0.
bool hexBytes(const QByteArray& token, QByteArray& bytes)
{
    bytes.clear();
    // "<<" opens a dictionary and is no string. "<>" passes and gives no bytes, which codeOf then
    // rejects.
    if (token.size() < 2 || token.front() != '<' || token.back() != '>' || token.startsWith("<<"))
        return false;
    // Holds the first digit of a pair, or -1 while none is waiting. "<04 1>" gives the bytes 0x04
    // and 0x10.
    int high = -1;
    for (qsizetype i = 1; i + 1 < token.size(); ++i) {
        const uint8_t c = uint8_t(token[i]);
        if (IsContentWhite(c))
            continue;
        const int v = PDFHexDigitValue(c);
        if (v < 0)
            return false;
        if (high < 0) {
            high = v;
        } else {
            bytes.append(char(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0)
        bytes.append(char(high * 16));
    return true;
}

// A code of one to four bytes as a number.
bool codeOf(const QByteArray& bytes, uint32_t& code)
{
    // Four bytes fill the 32 bits of code. The length is lost in the number: <41> and <0041> both
    // give 0x41, which is why TCmap keeps a separate table for each length.
    if (bytes.isEmpty() || bytes.size() > 4)
        return false;
    code = 0;
    for (const char b : bytes)
        code = (code << 8) | uint8_t(b);
    return true;
}

bool integerOf(const QByteArray& token, int64_t& value)
{
    // Twelve characters are enough for the 32-bit CIDs read here and keep the conversion far from
    // the 64-bit limit.
    if (token.isEmpty() || token.size() > 12)
        return false;
    bool ok = false;
    value = token.toLongLong(&ok);
    return ok;
}

// A destination: UTF-16BE bytes (a single byte stands for itself), or a
// glyph name.
QString destinationText(const QByteArray& token)
{
    QByteArray bytes;
    if (hexBytes(token, bytes)) {
        // A lone byte has no partner to form a UTF-16 unit, so <41> is read as U+0041.
        if (bytes.size() == 1)
            return QString(QChar(char16_t(uint8_t(bytes[0]))));
        QString text;
        // Two bytes make one UTF-16 unit: <00660069> gives "fi", and a surrogate pair arrives as
        // two units in a row.
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
            text.append(QChar(char16_t((uint8_t(bytes[i]) << 8) | uint8_t(bytes[i + 1]))));
        return text;
    }
    if (token.startsWith('/')) {
        // The slash is not part of the glyph name. An unknown name ends in an empty string, which
        // set ignores.
        const uint16_t u = GlyphNameToUnicode(token.mid(1));
        if (u != 0)
            return QString(QChar(char16_t(u)));
    }
    return {};
}

// text with its last character (a code point) raised by n.
QString advanced(const QString& text, uint32_t n)
{
    if (n == 0 || text.isEmpty())
        return text;
    QString out = text;
    const qsizetype last = out.size() - 1;
    // A surrogate pair has to be raised as one code point, since adding to the low half could
    // leave the surrogate range. U+1F600 raised by 1 gives U+1F601; a result above 0x10FFFF drops
    // the character.
    if (last > 0 && out.at(last).isLowSurrogate() && out.at(last - 1).isHighSurrogate()) {
        const char32_t cp = QChar::surrogateToUcs4(out.at(last - 1), out.at(last)) + n;
        out.chop(2);
        if (cp <= 0x10FFFF)
            out.append(QString::fromUcs4(&cp, 1));
        return out;
    }
    // The characters before the last stay as they are: "fi" raised by 1 gives "fj". A sum above
    // 0xFFFF no longer fits one unit and is appended as a surrogate pair.
    const uint32_t v = out.at(last).unicode() + n;
    out.chop(1);
    if (v <= 0xFFFF) {
        out.append(QChar(char16_t(v)));
    } else if (v <= 0x10FFFF) {
        const char32_t cp = v;
        out.append(QString::fromUcs4(&cp, 1));
    }
    return out;
}

} // namespace

// ---- TCmap ------------------------------------------------------------------

namespace {
// The CID stored with a range belongs to its first code, so moving n codes on raises it by n.
// GetCID counts the same way: a range from 0x20 with CID 1 gives CID 4 for 0x23.
uint32_t cidShift(uint32_t cid, uint32_t n)
{
    return cid + n;
}
} // namespace

void TCmap::AddRange(int32_t bytes, uint32_t start, uint32_t end, uint32_t cid)
{
    if (bytes < 1 || bytes > 4 || end < start)
        return;
    // Largest code of the given length. Four bytes are handled apart because shifting a 32-bit
    // value by 32 is undefined. A one-byte range 0xF0 to 0x120 is cut to 0xF0 to 0xFF.
    const uint32_t top = bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
    if (start > top)
        return;
    ++count_;
    InsertRange(ranges_[bytes - 1], start, std::min(end, top), cid, cidShift);
}

void TCmap::Include(const TCmap& other)
{
    // Ranges stay in the table of their code length, so a one-byte code cannot answer for a
    // two-byte code of the same number. Name, Collection and WMode are left alone; parseInto
    // decides about WMode.
    for (int i = 0; i < 4; ++i) {
        for (const auto& [first, rest] : other.ranges_[i])
            InsertRange(ranges_[i], first, rest.first, rest.second, cidShift);
    }
    CodeSpaces.insert(CodeSpaces.end(), other.CodeSpaces.begin(), other.CodeSpaces.end());
    count_ += other.count_;
}

bool TCmap::HasRanges() const
{
    return count_ > 0;
}

int32_t TCmap::RangeCount() const
{
    // Counts the ranges accepted by AddRange plus the counts of included CMaps, not the entries
    // that ranges_ holds after insertion.
    return count_;
}

// Reads one code at data and returns its CID, with 0 also standing for a code without one.
// consumed is at least 1, even for empty input, so a loop that adds it moves forward.
uint32_t TCmap::GetCID(const char* data, int32_t remaining, int32_t& consumed, uint32_t* codeOut) const
{
    consumed = 1;
    if (remaining <= 0) {
        if (codeOut)
            *codeOut = 0;
        return 0;
    }
    // Bytes past the end read as 0, so a code cut off by the end of the string can still be formed
    // without reading outside data.
    auto byteAt = [&](int32_t i) { return i < remaining ? uint8_t(data[i]) : uint8_t(0); };
    auto codeOfLength = [&](int32_t n) {
        uint32_t c = 0;
        for (int32_t i = 0; i < n; ++i)
            c = (c << 8) | byteAt(i);
        return c;
    };
    // CID + 1 of a code of n bytes, 0 for none.
    auto find = [&](int32_t n, uint32_t code) -> uint32_t {
        // The added 1 separates a code mapped to CID 0 from a code with no range; callers take it
        // off again.
        const auto* range = FindRange(ranges_[n - 1], code);
        return range ? range->second.second + (code - range->first) + 1 : 0;
    };
    // The Identity CMaps made by load come here, as does a parsed CMap that yielded neither ranges
    // nor code spaces. With one byte 0x41 left the code is 0x4100 and consumed is still 2, so a
    // caller should test its position with "less than", not for equality with the end.
    if (!HasRanges() && CodeSpaces.empty()) {
        // Identity: two bytes a code, the code the CID.
        consumed = 2;
        const uint32_t code = codeOfLength(2);
        if (codeOut)
            *codeOut = code;
        return code;
    }
    if (!CodeSpaces.empty()) {
        // The code space decides the code's length; a code outside every
        // range of it takes as many bytes as the shortest range has and
        // shows CID 0.
        int32_t length = 0;
        // Shorter lengths are tried first, so a one-byte code space wins over a longer one that
        // begins with the same byte.
        for (int32_t n = 1; n <= 4 && length == 0; ++n) {
            if (n > remaining)
                break;
            for (const TCodeSpace& space : CodeSpaces) {
                if (space.Bytes != n)
                    continue;
                bool inside = true;
                // Each byte is compared with its own bounds, not the code as one number. In the
                // space <8140> to <9FFC> the code 0x8530 is outside, because 0x30 lies below 0x40,
                // although the number lies between the two ends.
                for (int32_t i = 0; i < n && inside; ++i)
                    inside = byteAt(i) >= space.Low[size_t(i)] && byteAt(i) <= space.High[size_t(i)];
                if (inside) {
                    length = n;
                    break;
                }
            }
        }
        if (length == 0) {
            int32_t shortest = 4;
            for (const TCodeSpace& space : CodeSpaces)
                shortest = std::min<int32_t>(shortest, std::max<int32_t>(1, space.Bytes));
            // Limited to the bytes left, and at least 1 so that the caller moves on. With just
            // two-byte spaces an unmatched code takes 2 bytes, or 1 at the end of the string.
            consumed = std::max(1, std::min(shortest, remaining));
            if (codeOut)
                *codeOut = codeOfLength(consumed);
            return 0;
        }
        consumed = length;
        const uint32_t code = codeOfLength(length);
        if (codeOut)
            *codeOut = code;
        // A code inside the code space but without a range gives CID 0, yet takes its full length,
        // so the codes after it stay aligned.
        const uint32_t cid = find(length, code);
        return cid == 0 ? 0 : cid - 1;
    }
    // No code space: the shortest length whose ranges hold the code.
    for (int32_t n = 1; n <= 3 && n <= remaining; ++n) {
        consumed = n;
        const uint32_t code = codeOfLength(n);
        if (codeOut)
            *codeOut = code;
        if (const uint32_t cid = find(n, code))
            return cid - 1;
    }
    return 0;
}

// ---- TCodeToUnicode ---------------------------------------------------------

void TCodeToUnicode::set(uint32_t code, const QString& text)
{
    // An empty text leaves an earlier mapping of the code in place.
    if (text.isEmpty())
        return;
    uint32_t value = 0;
    // One code point is stored directly. Longer texts, and a surrogate without its partner, go to
    // multi_ and are stored by index.
    if (text.size() == 1 && !text.at(0).isSurrogate()) {
        value = text.at(0).unicode();
    } else if (text.size() == 2 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate()) {
        value = QChar::surrogateToUcs4(text.at(0), text.at(1));
    } else {
        // The index is taken before the text is appended. multi_ is not shortened when a code is
        // mapped anew, so indexes already stored stay valid.
        value = kMulti | uint32_t(multi_.size());
        multi_.push_back(text);
    }
    // U+0000 would look like an unmapped code, so it is not stored.
    if (value == 0)
        return;
    if (code < 65536) {
        // Grows with 256 entries to spare, so that rising codes do not resize the table each time:
        // code 0x41 makes 321 entries. The table stops at 65536 and higher codes go to sparse_.
        if (dense_.size() <= code)
            dense_.resize(std::min<size_t>(65536, size_t(code) + 256), 0);
        // count_ holds distinct codes, so replacing a mapping does not raise it; Parse relies on
        // this for its limit and its result.
        if (dense_[code] == 0)
            ++count_;
        dense_[code] = value;
    } else {
        if (sparse_.insert_or_assign(code, value).second)
            ++count_;
    }
}

// Adds to what the map already holds. The result is true when at least one new code was mapped;
// text that merely replaces mappings gives false.
bool TCodeToUnicode::Parse(const QByteArray& text, uint32_t maxCode)
{
    TPSTokenizer tokens(text);
    QByteArray token;
    enum { none, bfchar, bfrange } block = none;
    std::vector<QByteArray> operands;
    const int32_t before = count_;
    auto full = [&] { return count_ >= kMaxToUnicodeCodes; };
    while (tokens.NextToken(token) && !full()) {
        if (token == "beginbfchar") {
            block = bfchar;
            operands.clear();
            continue;
        }
        if (token == "beginbfrange") {
            block = bfrange;
            operands.clear();
            continue;
        }
        if (token == "endbfchar" || token == "endbfrange") {
            block = none;
            continue;
        }
        if (block == none)
            continue;
        if (block == bfchar) {
            operands.push_back(token);
            if (operands.size() < 2)
                continue;
            QByteArray source;
            uint32_t code = 0;
            // The pair is dropped as a whole when its code is unreadable or above maxCode; the
            // operands are cleared either way, so the next pair starts in step.
            if (hexBytes(operands[0], source) && codeOf(source, code) && code <= maxCode)
                set(code, destinationText(operands[1]));
            operands.clear();
            continue;
        }
        // bfrange: low, high, then a destination or an array of them.
        if (operands.size() < 2) {
            operands.push_back(token);
            continue;
        }
        QByteArray lowBytes, highBytes;
        uint32_t low = 0, high = 0;
        // Kept as a flag instead of leaving at once, because the destination still has to be read
        // past. Otherwise the elements of an array would be taken for the next range.
        const bool codes = hexBytes(operands[0], lowBytes) && hexBytes(operands[1], highBytes) &&
                           codeOf(lowBytes, low) && codeOf(highBytes, high) && low <= high;
        operands.clear();
        high = std::min(high, maxCode);
        if (token == "[") {
            uint32_t code = low;
            // Each element uses up one code, even when it gives no text: <10> <12> [<0041> /x
            // <0043>] puts C at 0x12 whether or not /x is known. Elements beyond high are read and
            // ignored.
            while (tokens.NextToken(token) && token != "]") {
                if (codes && code <= high && !full())
                    set(code, destinationText(token));
                ++code;
            }
            continue;
        }
        if (!codes || low > maxCode)
            continue;
        const QString first = destinationText(token);
        if (first.isEmpty())
            continue;
        // A range of more codes than the map has room for is cut.
        const uint64_t room = uint64_t(kMaxToUnicodeCodes - count_);
        // The loop of tokens ends when the map is full, so room is at least 1 here. With room for
        // 100 codes a range from 0x1000 ends at 0x1063. The 64-bit sum cannot wrap, and the 64-bit
        // counter below can pass 0xFFFFFFFF and end.
        const uint64_t last = std::min<uint64_t>(high, uint64_t(low) + room - 1);
        // The range <20> <22> with destination <0041> sets A, B and C. Codes that were mapped
        // before are replaced without using up room.
        for (uint64_t c = low; c <= last; ++c)
            set(uint32_t(c), advanced(first, uint32_t(c - low)));
    }
    return count_ > before;
}

// Appends to out, so a caller can collect text over several codes; on false out is unchanged.
bool TCodeToUnicode::Lookup(uint32_t code, QString& out) const
{
    uint32_t value = 0;
    if (code < dense_.size()) {
        value = dense_[code];
    } else if (code >= 65536 && !sparse_.empty()) {
        const auto it = sparse_.find(code);
        if (it != sparse_.end())
            value = it->second;
    }
    if (value == 0)
        return false;
    // This test has to come before the one against 0xFFFF, since a tagged index is also larger
    // than that.
    if (value & kMulti) {
        out += multi_[value & ~kMulti];
    } else if (value > 0xFFFF) {
        const char32_t cp = value;
        out += QString::fromUcs4(&cp, 1);
    } else {
        out += QChar(char16_t(value));
    }
    return true;
}

// Gives the mapping when it is a single UTF-16 unit held in dense_. The result is 0 for an
// unmapped code, a longer text, a code point above 0xFFFF or a code from 65536 up.
char16_t TCodeToUnicode::Single(uint32_t code) const
{
    if (code >= dense_.size())
        return 0;
    const uint32_t value = dense_[code];
    return value & kMulti || value > 0xFFFF ? char16_t(0) : char16_t(value);
}

// ---- Predefined CMaps ---------------------------------------------------------

bool IsSafeCMapName(const QByteArray& name)
{
    // The name becomes one component of a path below the CMap folder, so separators and ".."
    // anywhere in it are refused, along with control characters. Bytes from 0x80 up pass.
    if (name.isEmpty() || name.contains("..") || name == ".")
        return false;
    for (const char ch : name) {
        const uint8_t c = uint8_t(ch);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return false;
    }
    return true;
}

QString FindCMapFolder()
{
    // A folder given by the environment is used without testing that it exists, and it takes
    // precedence over the system folder. An empty result means no folder, and readFile then fails
    // for each name.
    const QByteArray given = qgetenv("TESSIVO_CMAP_DIR");
    if (!given.isEmpty())
        return QString::fromLocal8Bit(given);
    const QString system = QStringLiteral("/usr/share/poppler/cMap");
    return QFileInfo(system).isDir() ? system : QString();
}

TCMapStore::TCMapStore(QString folder, const TPDFLimits& limits) : folder_(std::move(folder)), limits_(limits) {}

bool TCMapStore::readFile(const QByteArray& collection, const QByteArray& name, QByteArray& text)
{
    if (folder_.isEmpty() || !IsSafeCMapName(collection) || !IsSafeCMapName(name))
        return false;
    QFile file(QDir(folder_).filePath(QString::fromLatin1(collection) + QLatin1Char('/') + QString::fromLatin1(name)));
    // isFile keeps a directory of that name from being opened. text is set after the last test, so
    // a failed call leaves it unchanged.
    if (!QFileInfo(file.fileName()).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    // Read within the stream cap, as a stream of the document would be; a
    // larger file is no CMap.
    if (file.size() > limits_.MaxDecodedLength)
        return false;
    text = file.readAll();
    return true;
}

TCmapRef TCMapStore::LoadCMap(const QByteArray& collection, const QByteArray& name)
{
    return load(collection, name, 0);
}

TCmapRef TCMapStore::load(const QByteArray& collection, const QByteArray& name, int32_t depth)
{
    // Answered before the folder or cache is touched, so these names work without CMap files. The
    // object has no ranges and no code spaces, which is what GetCID takes as identity.
    if (name == "Identity-H" || name == "Identity-V" || name == "Identity") {
        auto cmap = std::make_shared<TCmap>();
        cmap->Name = name;
        cmap->WMode = name == "Identity-V" ? 1 : 0;
        return cmap;
    }
    if (!IsSafeCMapName(name) || !IsSafeCMapName(collection))
        return nullptr;
    // Neither part can contain a slash after the check above, so two different pairs cannot share
    // a key.
    const QByteArray key = collection + '/' + name;
    // The cache comes before the depth test, so a CMap already parsed can be used at any depth.
    if (const auto it = cmaps_.find(key); it != cmaps_.end())
        return it->second;
    // A CMap that uses itself, directly or through others, or a chain
    // longer than the limit, reads no further.
    if (depth >= limits_.MaxCMapDepth || std::find(loading_.begin(), loading_.end(), key) != loading_.end())
        return nullptr;
    QByteArray text;
    if (!readFile(collection, name, text)) {
        // A CMap of another collection than the font's serves as well.
        bool found = false;
        if (!folder_.isEmpty()) {
            // Sorted by name, so the same folder is chosen on each run when several hold the file.
            const QStringList others = QDir(folder_).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString& other : others) {
                const QByteArray otherName = other.toLatin1();
                if (otherName != collection && readFile(otherName, name, text)) {
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            // Records that the CMap folder itself is absent; one file not found in an existing
            // folder does not set it. The null result is not cached, so the name is searched again
            // on the next request.
            missing_ = missing_ || !QFileInfo(folder_).isDir();
            return nullptr;
        }
    }
    auto cmap = std::make_shared<TCmap>();
    cmap->Name = name;
    // Keeps the collection asked for, even when the text came from another folder. A usecmap
    // inside is also looked up under this collection first.
    cmap->Collection = collection;
    // The key has to be listed while the text is parsed, because usecmap calls load again and a
    // cycle is recognised by finding the key here. The cache receives the CMap after parsing, so a
    // half-read one is not handed out.
    loading_.push_back(key);
    parseInto(*cmap, text, collection, depth);
    loading_.pop_back();
    cmaps_.emplace(key, cmap);
    return cmap;
}

TCmapRef TCMapStore::ParseCMap(const QByteArray& text, const QByteArray& collection, int32_t depth)
{
    auto cmap = std::make_shared<TCmap>();
    cmap->Collection = collection;
    // Text above the limit is cut here, where readFile refuses the file. The result is not cached
    // and is not null, even if nothing could be read.
    parseInto(*cmap, text.left(qsizetype(std::min<int64_t>(text.size(), limits_.MaxDecodedLength))), collection,
              depth);
    return cmap;
}

void TCMapStore::parseInto(TCmap& cmap, const QByteArray& text, const QByteArray& collection, int32_t depth)
{
    TPSTokenizer tokens(text);
    QByteArray token, previous;
    enum { none, codespace, cidrange, cidchar, skipped } block = none;
    std::vector<QByteArray> operands;
    // Counts codes, not ranges, set by this text alone; a CMap brought in by usecmap was counted
    // in its own parse.
    int64_t mappings = 0;
    bool ownWMode = false;
    while (tokens.NextToken(token)) {
        if (block == none) {
            if (token == "/WMode") {
                int64_t v = 0;
                if (!tokens.NextToken(token) || !integerOf(token, v))
                    return; // keeps what was read
                cmap.WMode = v == 1 ? 1 : 0;
                ownWMode = true;
            } else if (token == "usecmap" && previous.startsWith('/')) {
                // The name stands before the operator, as in "/Name usecmap", so it is found in
                // previous. A CMap that cannot be loaded is passed over and parsing goes on.
                if (TCmapRef used = load(collection, previous.mid(1), depth + 1)) {
                    cmap.Include(*used);
                    // The writing mode of the CMap used, unless this one says its own.
                    if (!ownWMode)
                        cmap.WMode = used->WMode;
                }
            } else if (token == "begincodespacerange") {
                block = codespace;
            } else if (token == "begincidrange") {
                block = cidrange;
            } else if (token == "begincidchar") {
                block = cidchar;
            } else if (token == "beginnotdefrange" || token == "beginnotdefchar" || token == "beginbfchar" ||
                       token == "beginbfrange") {
                block = skipped; // nothing of theirs is kept
            }
            // Clearing the operands here drops an incomplete group left by the last block before a
            // new block begins.
            previous = token;
            operands.clear();
            continue;
        }
        if (token == "endcodespacerange" || token == "endcidrange" || token == "endcidchar" ||
            token == "endnotdefrange" || token == "endnotdefchar" || token == "endbfchar" || token == "endbfrange") {
            block = none;
            previous = token;
            continue;
        }
        if (block == skipped)
            continue;
        operands.push_back(token);
        // A CID range has low, high and CID; a single CID mapping and a code space range have two
        // operands.
        const size_t needed = block == cidrange ? 3 : 2;
        if (operands.size() < needed)
            continue;
        QByteArray low, high;
        if (block == codespace) {
            // Both ends need the same length, because GetCID compares them byte by byte.
            if (hexBytes(operands[0], low) && hexBytes(operands[1], high) && low.size() == high.size() &&
                !low.isEmpty() && low.size() <= 4) {
                TCodeSpace space;
                space.Bytes = uint8_t(low.size());
                for (qsizetype i = 0; i < low.size(); ++i) {
                    space.Low[size_t(i)] = uint8_t(low[i]);
                    space.High[size_t(i)] = uint8_t(high[i]);
                }
                cmap.CodeSpaces.push_back(space);
            }
        } else {
            int64_t cid = 0;
            uint32_t start = 0, end = 0;
            const QByteArray& cidToken = operands[needed - 1];
            const bool read = hexBytes(operands[0], low) && codeOf(low, start) && integerOf(cidToken, cid) &&
                              cid >= 0 && cid <= 0xFFFFFFFF;
            if (block == cidrange)
                high.clear();
            // A single code becomes a range whose end is its start, so both kinds of block share
            // the steps below.
            const bool range = block == cidrange ? hexBytes(operands[1], high) && codeOf(high, end)
                                                 : (end = start, true);
            // The codes a CMap may set are bounded, whatever its ranges say.
            if (read && range && end >= start && mappings < limits_.MaxCMapMappings) {
                // span is the number of codes after the first, cut to what the limit leaves. With
                // a limit of 1000 and 990 used, a range of 50 codes gets span 9: ten codes are set
                // and mappings reaches 1000.
                const int64_t span = std::min<int64_t>(int64_t(end) - start, limits_.MaxCMapMappings - mappings - 1);
                mappings += span + 1;
                cmap.AddRange(int32_t(low.size()), start, start + uint32_t(span), uint32_t(cid));
            }
        }
        // Cleared after rejected groups too, so one bad entry does not shift the operands of those
        // after it.
        operands.clear();
    }
}

TCodeToUnicodeRef TCMapStore::LoadPredefinedToUnicode(const QByteArray& collection)
{
    // A null result is cached as well, so the file of a collection is tried once per store, unlike
    // in load.
    if (const auto it = unicodes_.find(collection); it != unicodes_.end())
        return it->second;
    QByteArray text;
    TCodeToUnicodeRef result;
    if (readFile(collection, collection + "-UCS2", text)) {
        auto map = std::make_shared<TCodeToUnicode>();
        // The result of Parse is not used: a file that was read but held no mappings gives an
        // empty map, while null means that no file could be read.
        map->Parse(text);
        result = map;
    } else {
        missing_ = missing_ || !QFileInfo(folder_).isDir();
    }
    unicodes_.emplace(collection, result);
    return result;
}

} // namespace tessivo::pdf::textextract
