/*
 * Pulls glyph names, Unicode values, CIDs and built-in encodings out of font programs, so that
 * glyphs or codes can be traced back to text. ReadSfntGlyphs walks the table directory of a
 * TrueType or OpenType file and copies a CFF table out undecoded, ReadCffGlyphs reads a bare CFF
 * program, and ReadType1Encoding scans the clear PostScript text of a Type 1 font. The binary
 * readers go through TReader, which refuses a read past the end, so a damaged table often just
 * ends a loop early and keeps what was gathered. Each entry point clears its output first, but a
 * false result can leave it partly filled.
 */
#include "pdf/content/textextract/FontProgramTables.h"

#include "pdf/content/textextract/FontTables.h"

#include <algorithm>
#include <cstring>

namespace tessivo::pdf::textextract {

namespace {

// Big-endian reads that fail past the end of the bytes.
class TReader {
public:
    TReader(const char* data, int64_t size) : data_(reinterpret_cast<const uint8_t*>(data)), size_(size) {}
    int64_t Size() const { return size_; }
    bool Has(int64_t offset, int64_t length) const
    {
        // Compares by subtraction, since offset + length could overflow for huge values. A length
        // of 0 is accepted right at the end of the bytes.
        return offset >= 0 && length >= 0 && offset <= size_ && length <= size_ - offset;
    }
    bool U8(int64_t at, uint32_t& v) const
    {
        // A failed read leaves v as it was, here and in the reads below; callers that ignore the
        // result rely on the value they set before.
        if (!Has(at, 1))
            return false;
        v = data_[at];
        return true;
    }
    bool U16(int64_t at, uint32_t& v) const
    {
        if (!Has(at, 2))
            return false;
        v = uint32_t(data_[at]) << 8 | data_[at + 1];
        return true;
    }
    bool U32(int64_t at, uint32_t& v) const
    {
        if (!Has(at, 4))
            return false;
        v = uint32_t(data_[at]) << 24 | uint32_t(data_[at + 1]) << 16 | uint32_t(data_[at + 2]) << 8 | data_[at + 3];
        return true;
    }
    // An unsigned number of n (1 to 4) bytes.
    bool UN(int64_t at, int32_t n, uint32_t& v) const
    {
        if (n < 1 || n > 4 || !Has(at, n))
            return false;
        v = 0;
        for (int32_t i = 0; i < n; ++i)
            v = v << 8 | data_[at + i];
        return true;
    }
    const char* At(int64_t at) const { return reinterpret_cast<const char*>(data_ + at); }

private:
    const uint8_t* data_;
    int64_t size_;
};

// ---- sfnt -------------------------------------------------------------------

struct TTable {
    int64_t Offset = 0;
    int64_t Length = 0;
};

// Looks through the 16-byte directory records that follow the 12-byte header at base. Only the
// record's place depends on base; the table offsets in it count from the start of the file, also
// in a collection.
bool findTable(const TReader& r, int64_t base, uint32_t tables, const char* tag, TTable& out)
{
    for (uint32_t i = 0; i < tables; ++i) {
        const int64_t record = base + 12 + int64_t(i) * 16;
        if (!r.Has(record, 16))
            return false;
        if (std::memcmp(r.At(record), tag, 4) != 0)
            continue;
        uint32_t offset = 0, length = 0;
        r.U32(record + 8, offset);
        r.U32(record + 12, length);
        // A table that runs past the end is cut to the bytes there are.
        if (!r.Has(offset, 0))
            return false;
        out.Offset = offset;
        // With 1000 bytes in all, offset 900 and length 300 give a Length of 100.
        out.Length = std::min<int64_t>(length, r.Size() - offset);
        return true;
    }
    return false;
}

// Calls take(code, glyph) for each code of one cmap subtable, within
// budget codes.
template <typename Take>
void readCmapSubtable(const TReader& r, int64_t at, int64_t end, Take take)
{
    uint32_t format = 0;
    if (!r.U16(at, format))
        return;
    const TReader t(r.At(0), end); // reads stop at the cmap table's end
    // Overlapping or huge segments could repeat codes for a very long time, so formats 4 and 12
    // stop after about a million codes.
    int64_t budget = 1 << 20;
    if (format == 0) {
        for (uint32_t c = 0; c < 256; ++c) {
            uint32_t g = 0;
            if (!t.U8(at + 6 + c, g))
                return;
            take(c, g);
        }
    } else if (format == 4) {
        uint32_t segX2 = 0;
        if (!t.U16(at + 6, segX2))
            return;
        // Four parallel arrays of segX2 bytes each, with two padding bytes after the first. For
        // segX2 = 4 they start at 14, 20, 24 and 28 from the subtable.
        const int64_t ends = at + 14, starts = ends + segX2 + 2, deltas = starts + segX2, ranges = deltas + segX2;
        for (uint32_t s = 0; s + 1 < segX2; s += 2) {
            uint32_t last = 0, first = 0, delta = 0, range = 0;
            if (!t.U16(ends + s, last) || !t.U16(starts + s, first) || !t.U16(deltas + s, delta) ||
                !t.U16(ranges + s, range))
                return;
            for (uint32_t c = first; c <= last && c != 0xFFFF; ++c) {
                if (--budget < 0)
                    return;
                uint32_t g = 0;
                if (range == 0) {
                    // The sum wraps at 65536, which lets delta act as a negative number: code 0x41
                    // with delta 0xFFE3 gives glyph 0x24.
                    g = (c + delta) & 0xFFFF;
                } else {
                    // range counts in bytes from its own place in the ranges array, hence ranges +
                    // s in the address. An entry past the table ends this segment only.
                    if (!t.U16(ranges + s + range + 2 * int64_t(c - first), g))
                        break;
                    // 0 means no glyph and must stay 0, so delta is added to real glyph ids only.
                    if (g != 0)
                        g = (g + delta) & 0xFFFF;
                }
                take(c, g);
            }
        }
    } else if (format == 6) {
        uint32_t first = 0, count = 0;
        if (!t.U16(at + 6, first) || !t.U16(at + 8, count))
            return;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t g = 0;
            if (!t.U16(at + 10 + 2 * int64_t(i), g))
                return;
            take(first + i, g);
        }
    } else if (format == 12) {
        uint32_t groups = 0;
        if (!t.U32(at + 12, groups))
            return;
        for (uint32_t i = 0; i < groups; ++i) {
            uint32_t first = 0, last = 0, glyph = 0;
            const int64_t g = at + 16 + int64_t(i) * 12;
            if (!t.U32(g, first) || !t.U32(g + 4, last) || !t.U32(g + 8, glyph))
                return;
            // 64-bit counters, so that a last of 0xFFFFFFFF cannot wrap c, and glyph + (c - first)
            // cannot overflow before the limit is tested.
            for (uint64_t c = first; c <= last && c <= 0x10FFFF; ++c) {
                if (--budget < 0)
                    return;
                const uint64_t id = glyph + (c - first);
                if (id >= uint64_t(kMaxProgramGlyphs))
                    break;
                take(uint32_t(c), uint32_t(id));
            }
        }
    }
}

// Picks one subtable and turns its code-to-glyph map around into one code per glyph. A glyph that
// no accepted code reaches has 0 in Unicodes or lies past its end.
void readCmap(const TReader& r, const TTable& cmap, TSfntGlyphs& out)
{
    uint32_t count = 0;
    if (!r.U16(cmap.Offset + 2, count))
        return;
    const int64_t end = cmap.Offset + cmap.Length;
    // The Unicode subtables, the full repertoire first.
    int64_t best = -1;
    int rank = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t platform = 0, encoding = 0, offset = 0;
        const int64_t record = cmap.Offset + 4 + int64_t(i) * 8;
        if (record + 8 > end || !r.U16(record, platform) || !r.U16(record + 2, encoding) || !r.U32(record + 4, offset))
            break;
        // A higher rank wins, and among equals the first one found. Subtables of other platforms,
        // and a platform 3 one with encoding 0, stay at 0 and are not used.
        int here = 0;
        if (platform == 3 && encoding == 10)
            here = 4;
        else if (platform == 0 && (encoding == 4 || encoding == 6))
            here = 3;
        else if (platform == 3 && encoding == 1)
            here = 2;
        else if (platform == 0)
            here = 1;
        if (here > rank && offset < uint64_t(cmap.Length)) {
            rank = here;
            best = cmap.Offset + offset;
        }
    }
    if (best < 0)
        return;
    readCmapSubtable(r, best, end, [&](uint32_t code, uint32_t glyph) {
        // Control codes and the noncharacters name no glyph's text.
        if (glyph == 0 || code < 0x20 || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF)
            return;
        if (glyph >= uint32_t(kMaxProgramGlyphs))
            return;
        if (out.Unicodes.size() <= glyph)
            out.Unicodes.resize(size_t(glyph) + 1, 0);
        // Several codes can share a glyph; the lowest one is kept whatever the order, so a glyph
        // reached from 0x20 and 0xA0 gets 0x20.
        uint32_t& u = out.Unicodes[glyph];
        if (u == 0 || code < u)
            u = code;
    });
}

// Version 1 names glyphs by the fixed Macintosh order and version 2 by indexes into that order or
// into the table's own strings; other versions give no names. GlyphCount must be set before, as
// version 1 carries no count.
void readPost(const TReader& r, const TTable& post, TSfntGlyphs& out)
{
    uint32_t version = 0;
    if (!r.U32(post.Offset, version))
        return;
    const TReader t(r.At(0), post.Offset + post.Length);
    if (version == 0x00010000) {
        out.Names.resize(size_t(std::min(out.GlyphCount, tables::kMacGlyphNameCount)));
        for (size_t g = 0; g < out.Names.size(); ++g)
            out.Names[g] = tables::kMacGlyphNames[g];
        return;
    }
    if (version != 0x00020000)
        return;
    uint32_t count = 0;
    if (!t.U16(post.Offset + 32, count))
        return;
    const int64_t indexes = post.Offset + 34;
    if (!t.Has(indexes, int64_t(count) * 2))
        return;
    // The Pascal strings after the indexes, in order: the names of indexes
    // from 258 up.
    std::vector<std::pair<int64_t, uint32_t>> strings;
    // Each string is a length byte and then its characters. One that would run past the table ends
    // the list; indexes that point beyond it leave their names empty.
    for (int64_t at = indexes + int64_t(count) * 2; at < post.Offset + post.Length;) {
        uint32_t length = 0;
        if (!t.U8(at, length) || !t.Has(at + 1, length))
            break;
        strings.emplace_back(at + 1, length);
        at += 1 + length;
    }
    out.Names.resize(count);
    for (uint32_t g = 0; g < count; ++g) {
        uint32_t index = 0;
        t.U16(indexes + 2 * int64_t(g), index);
        if (index < uint32_t(tables::kMacGlyphNameCount)) {
            out.Names[g] = tables::kMacGlyphNames[index];
        } else if (index - uint32_t(tables::kMacGlyphNameCount) < strings.size()) {
            const auto& [at, length] = strings[index - uint32_t(tables::kMacGlyphNameCount)];
            out.Names[g] = QByteArray(t.At(at), qsizetype(length));
        }
    }
}

// ---- CFF ----------------------------------------------------------------------

// An INDEX: count items, item i at [Item(i), Item(i + 1)).
struct TIndex {
    uint32_t Count = 0;
    int64_t End = 0; // the byte after the INDEX
    int64_t offsetsAt = 0;
    // Item offsets count from 1, so this is the byte before the first item.
    int64_t dataBase = 0;
    int32_t offSize = 0;
};

// Worked through: at = 100 with Count 2 and one-byte offsets 1, 4, 6 gives offsetsAt 103, dataBase
// 105, items at [106, 109) and [109, 111), and End 111. Only the last offset is tested here;
// indexItem tests the two it uses.
bool readIndex(const TReader& r, int64_t at, TIndex& index)
{
    index = {};
    if (!r.U16(at, index.Count))
        return false;
    if (index.Count == 0) {
        index.End = at + 2;
        return true;
    }
    uint32_t offSize = 0;
    if (!r.U8(at + 2, offSize) || offSize < 1 || offSize > 4)
        return false;
    index.offSize = int32_t(offSize);
    index.offsetsAt = at + 3;
    index.dataBase = index.offsetsAt + int64_t(index.Count + 1) * offSize - 1;
    uint32_t last = 0;
    if (!r.UN(index.offsetsAt + int64_t(index.Count) * offSize, index.offSize, last) || !r.Has(index.dataBase, last))
        return false;
    index.End = index.dataBase + last;
    return true;
}

bool indexItem(const TReader& r, const TIndex& index, uint32_t i, int64_t& from, int64_t& to)
{
    uint32_t a = 0, b = 0;
    if (i >= index.Count || !r.UN(index.offsetsAt + int64_t(i) * index.offSize, index.offSize, a) ||
        !r.UN(index.offsetsAt + int64_t(i + 1) * index.offSize, index.offSize, b) || a < 1 || b < a)
        return false;
    from = index.dataBase + a;
    to = index.dataBase + b;
    return r.Has(from, to - from);
}

// The operands of each operator of a DICT, integers only (a real reads as
// its integer part, never needed here).
struct TDictEntry {
    uint32_t Op = 0; // 1200 + n for an escaped operator
    std::vector<int64_t> Operands;
};

// Operands come before their operator, so they pile up until an operator byte takes them all.
// Malformed or cut data ends the loop, and the entries completed before it are still returned.
std::vector<TDictEntry> readDict(const TReader& r, int64_t from, int64_t to)
{
    std::vector<TDictEntry> entries;
    std::vector<int64_t> operands;
    for (int64_t at = from; at < to;) {
        uint32_t b0 = 0;
        r.U8(at, b0);
        // Bytes 0 to 21 are operators; 12 is followed by a second byte, so 12 30 becomes 1230.
        if (b0 <= 21) {
            uint32_t op = b0;
            at += 1;
            if (b0 == 12) {
                uint32_t b1 = 0;
                if (at >= to || !r.U8(at, b1))
                    break;
                op = 1200 + b1;
                at += 1;
            }
            entries.push_back({op, operands});
            operands.clear();
            continue;
        }
        // A DICT holds a few dozen operands; more is no DICT.
        if (operands.size() > 48)
            break;
        uint32_t v = 0;
        if (b0 >= 32 && b0 <= 246) {
            operands.push_back(int64_t(b0) - 139);
            at += 1;
        } else if (b0 >= 247 && b0 <= 254) {
            if (at + 1 >= to || !r.U8(at + 1, v))
                break;
            // Two bytes cover 108 to 1131 and the negatives of these: 247 0 gives 108, 250 255
            // gives 3 * 256 + 255 + 108 = 1131, and 251 0 gives -108.
            operands.push_back(b0 <= 250 ? (int64_t(b0) - 247) * 256 + v + 108 : -(int64_t(b0) - 251) * 256 - v - 108);
            at += 2;
        } else if (b0 == 28) {
            if (at + 2 >= to || !r.U16(at + 1, v))
                break;
            operands.push_back(int16_t(uint16_t(v)));
            at += 3;
        } else if (b0 == 29) {
            if (at + 4 >= to || !r.U32(at + 1, v))
                break;
            operands.push_back(int32_t(v));
            at += 5;
        } else if (b0 == 30) {
            // A real: nibbles up to the 0xF one.
            at += 1;
            bool done = false;
            while (at < to && !done) {
                r.U8(at++, v);
                done = (v & 0x0F) == 0x0F || (v >> 4) == 0x0F;
            }
            // Pushed as 0 whatever the number was, so that the operand counts tested by the
            // callers stay right.
            operands.push_back(0);
        } else {
            break; // reserved
        }
    }
    return entries;
}

const TDictEntry* dictFind(const std::vector<TDictEntry>& entries, uint32_t op)
{
    for (const TDictEntry& e : entries) {
        if (e.Op == op)
            return &e;
    }
    return nullptr;
}

// Low SIDs name built-in standard strings; the first SID past them is item 0 of the font's own
// String INDEX. Missing strings and ones over 255 bytes come back empty.
QByteArray cffString(const TReader& r, const TIndex& strings, int64_t sid)
{
    if (sid < 0)
        return {};
    if (sid < tables::kCffStandardStringCount)
        return tables::kCffStandardStrings[sid];
    int64_t from = 0, to = 0;
    if (!indexItem(r, strings, uint32_t(sid - tables::kCffStandardStringCount), from, to) || to - from > 255)
        return {};
    return QByteArray(r.At(from), qsizetype(to - from));
}

// Per glyph id the charset's SID or CID (glyph 0 is .notdef, 0).
bool readCharset(const TReader& r, int64_t offset, int32_t glyphs, std::vector<uint32_t>& ids)
{
    ids.assign(size_t(glyphs), 0);
    if (offset == 0) { // ISOAdobe: glyph id = SID
        for (int32_t g = 0; g < glyphs && g < 229; ++g)
            ids[size_t(g)] = uint32_t(g);
        return true;
    }
    if (offset <= 2)
        return false; // the expert charsets name no text glyphs this needs
    uint32_t format = 0;
    if (!r.U8(offset, format))
        return false;
    int64_t at = offset + 1;
    int32_t g = 1;
    if (format == 0) {
        // A charset cut short keeps the glyphs it names.
        for (; g < glyphs; ++g, at += 2) {
            if (!r.U16(at, ids[size_t(g)]))
                break;
        }
        return true;
    }
    if (format != 1 && format != 2)
        return false;
    while (g < glyphs) {
        uint32_t first = 0, left = 0;
        if (!r.U16(at, first) || !(format == 1 ? r.U8(at + 2, left) : r.U16(at + 2, left)))
            break;
        at += format == 1 ? 3 : 4;
        // left counts the ids after first, so first 34 and left 2 give three glyphs the ids 34, 35
        // and 36. The g test stops a range that runs past the last glyph.
        for (uint32_t i = 0; i <= left && g < glyphs; ++i, ++g)
            ids[size_t(g)] = first + i;
    }
    return true;
}

// ---- Type 1 clear text -----------------------------------------------------------

// The next PostScript token of text from at: a name (with its slash), a
// number or a word; brackets and braces stand alone. Comments are skipped.
bool nextToken(const QByteArray& text, qsizetype& at, QByteArray& token)
{
    auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; };
    auto delimiter = [](char c) {
        return c == '/' || c == '[' || c == ']' || c == '{' || c == '}' || c == '(' || c == ')' || c == '<' ||
               c == '>' || c == '%';
    };
    for (;;) {
        while (at < text.size() && white(text[at]))
            ++at;
        if (at < text.size() && text[at] == '%') {
            while (at < text.size() && text[at] != '\n' && text[at] != '\r')
                ++at;
            continue;
        }
        break;
    }
    if (at >= text.size())
        return false;
    const qsizetype start = at;
    // The slash stays in the token, so a name can be told from a word: dup 65 /A put splits into
    // dup, 65, /A and put.
    if (text[at] == '/')
        ++at;
    else if (delimiter(text[at])) {
        token = text.mid(at++, 1);
        return true;
    }
    while (at < text.size() && !white(text[at]) && !delimiter(text[at]))
        ++at;
    token = text.mid(start, at - start);
    return true;
}

} // namespace

// Each table is optional: a missing one leaves its part of out empty and the result is still true.
// Only a bad header or a directory that does not fit gives false.
bool ReadSfntGlyphs(const QByteArray& program, TSfntGlyphs& out)
{
    out = {};
    const TReader r(program.constData(), program.size());
    int64_t base = 0;
    uint32_t version = 0;
    if (!r.U32(0, version))
        return false;
    if (version == 0x74746366) { // 'ttcf': the collection's first font
        uint32_t first = 0;
        if (!r.U32(12, first) || !r.U32(first, version))
            return false;
        base = first;
    }
    if (version != 0x00010000 && version != 0x74727565 && version != 0x4F54544F) // 1.0, 'true', 'OTTO'
        return false;
    uint32_t tables = 0;
    if (!r.U16(base + 4, tables) || !r.Has(base + 12, int64_t(tables) * 16))
        return false;
    TTable maxp, cmap, post, cff;
    if (findTable(r, base, tables, "maxp", maxp)) {
        uint32_t glyphs = 0;
        if (maxp.Length >= 6 && r.U16(maxp.Offset + 4, glyphs))
            out.GlyphCount = int32_t(glyphs);
    }
    if (findTable(r, base, tables, "cmap", cmap))
        readCmap(r, cmap, out);
    // Without a glyph count from maxp, the highest mapped glyph gives it. This comes before
    // readPost, which needs the count for version 1 tables.
    if (out.GlyphCount == 0)
        out.GlyphCount = int32_t(out.Unicodes.size());
    if (out.Unicodes.size() > size_t(out.GlyphCount))
        out.Unicodes.resize(size_t(out.GlyphCount));
    if (findTable(r, base, tables, "post", post))
        readPost(r, post, out);
    if (findTable(r, base, tables, "CFF ", cff))
        out.Cff = program.mid(qsizetype(cff.Offset), qsizetype(cff.Length));
    return true;
}

bool ReadCffGlyphs(const QByteArray& program, TCffGlyphs& out)
{
    out = {};
    const TReader r(program.constData(), program.size());
    uint32_t major = 0, headerSize = 0;
    if (!r.U8(0, major) || major != 1 || !r.U8(2, headerSize) || headerSize < 4)
        return false;
    // These INDEXes lie back to back after the header, each starting at the End of the one before,
    // so the names are read only to find the next.
    TIndex names, topDicts, strings;
    if (!readIndex(r, headerSize, names) || !readIndex(r, names.End, topDicts) || !readIndex(r, topDicts.End, strings))
        return false;
    int64_t from = 0, to = 0;
    if (!indexItem(r, topDicts, 0, from, to))
        return false;
    const std::vector<TDictEntry> top = readDict(r, from, to);
    // Operator 17 gives the offset of the CharStrings INDEX; its item count is the number of
    // glyphs.
    const TDictEntry* charStrings = dictFind(top, 17);
    TIndex glyphIndex;
    if (!charStrings || charStrings->Operands.size() != 1 || !readIndex(r, charStrings->Operands[0], glyphIndex) ||
        glyphIndex.Count == 0)
        return false;
    // A name-keyed font's Private DICT lies within the program, as a font
    // that can be drawn has it; a program without one is read as none.
    if (dictFind(top, 1230) == nullptr) {
        // The operands are the size and then the offset, hence the swapped order in Has.
        const TDictEntry* priv = dictFind(top, 18);
        if (!priv || priv->Operands.size() != 2 || !r.Has(priv->Operands[1], priv->Operands[0]))
            return false;
    }
    out.GlyphCount = int32_t(std::min<uint32_t>(glyphIndex.Count, uint32_t(kMaxProgramGlyphs)));
    if (const TDictEntry* ros = dictFind(top, 1230); ros && ros->Operands.size() == 3) {
        out.CIDKeyed = true;
        const QByteArray registry = cffString(r, strings, ros->Operands[0]);
        const QByteArray ordering = cffString(r, strings, ros->Operands[1]);
        if (!registry.isEmpty() && !ordering.isEmpty())
            out.Collection = registry + '-' + ordering;
    }
    const TDictEntry* charset = dictFind(top, 15);
    const int64_t charsetOffset = charset && charset->Operands.size() == 1 ? charset->Operands[0] : 0;
    std::vector<uint32_t> ids;
    // A CID-keyed font without a charset has no CIDs to give.
    if ((out.CIDKeyed && charsetOffset == 0) || !readCharset(r, charsetOffset, out.GlyphCount, ids))
        return out.CIDKeyed ? false : true;
    if (out.CIDKeyed) {
        // In a CID-keyed font the charset numbers are CIDs as they stand, so they are not looked
        // up as strings and no encoding is read.
        out.CIDs = std::move(ids);
        return true;
    }
    out.Names.resize(ids.size());
    for (size_t g = 1; g < ids.size(); ++g)
        out.Names[g] = cffString(r, strings, ids[g]);

    // The built-in encoding: codes to glyph ids (then their names).
    const TDictEntry* encoding = dictFind(top, 16);
    const int64_t encodingOffset = encoding && encoding->Operands.size() == 1 ? encoding->Operands[0] : 0;
    if (encodingOffset == 0) {
        // The standard encoding, for the glyphs the program has.
        std::vector<QByteArray> sorted(out.Names.begin(), out.Names.end());
        // A sorted copy, as the search needs order while Names must stay indexed by glyph id.
        std::sort(sorted.begin(), sorted.end());
        for (int c = 0; c < 256; ++c) {
            const QByteArray name = EncodingGlyphName(eiStandard, uint8_t(c));
            if (!name.isEmpty() && std::binary_search(sorted.begin(), sorted.end(), name))
                out.Encoding[size_t(c)] = name;
        }
        out.HasEncoding = true;
        return true;
    }
    if (encodingOffset == 1)
        return true; // the expert encoding names no text glyphs this needs
    // Names and glyph count are filled in by now, so a cut encoding still returns true, just
    // without HasEncoding being set.
    uint32_t format = 0;
    if (!r.U8(encodingOffset, format))
        return true;
    int64_t at = encodingOffset + 1;
    uint32_t count = 0;
    if (!r.U8(at++, count))
        return true;
    if ((format & 0x7F) == 0) {
        // Glyph 0 is not listed, so the first code belongs to glyph 1: codes 65 and 66 make
        // Encoding[65] the name of glyph 1 and Encoding[66] that of glyph 2.
        for (uint32_t g = 1; g <= count; ++g) {
            uint32_t code = 0;
            if (!r.U8(at++, code))
                return true;
            if (g < out.Names.size())
                out.Encoding[code] = out.Names[g];
        }
    } else if ((format & 0x7F) == 1) {
        uint32_t g = 1;
        for (uint32_t i = 0; i < count; ++i, at += 2) {
            uint32_t first = 0, left = 0;
            if (!r.U8(at, first) || !r.U8(at + 1, left))
                return true;
            // Each range gives consecutive glyphs consecutive codes, g running on from range to
            // range: first 65 and left 2 cover codes 65, 66 and 67.
            for (uint32_t c = first; c <= first + left && c < 256; ++c, ++g) {
                if (g < out.Names.size())
                    out.Encoding[c] = out.Names[g];
            }
        }
    } else {
        return true;
    }
    if (format & 0x80) {
        // Supplements: further codes of glyphs named by SID.
        uint32_t supplements = 0;
        // at stands just past the main part here, as both branches above moved it along. A
        // supplement replaces the name its code already had.
        if (r.U8(at++, supplements)) {
            for (uint32_t i = 0; i < supplements; ++i, at += 3) {
                uint32_t code = 0, sid = 0;
                if (!r.U8(at, code) || !r.U16(at + 1, sid))
                    break;
                out.Encoding[code] = cffString(r, strings, sid);
            }
        }
    }
    out.HasEncoding = true;
    return true;
}

bool ReadType1Encoding(const QByteArray& program, std::array<QByteArray, 256>& names)
{
    names.fill(QByteArray());
    // The clear text: a PFB's first segment, else up to "eexec".
    QByteArray text;
    if (program.size() >= 6 && uint8_t(program[0]) == 0x80 && program[1] == 1) {
        const TReader r(program.constData(), program.size());
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i) {
            uint32_t b = 0;
            r.U8(2 + i, b);
            // Little-endian, unlike the sfnt and CFF numbers: bytes 0x10 0x02 0x00 0x00 give 528.
            length |= b << (8 * i);
        }
        text = program.mid(6, qsizetype(std::min<int64_t>(length, program.size() - 6)));
    } else {
        if (!program.startsWith("%!"))
            return false;
        // What follows eexec is encrypted and would only yield stray tokens.
        const qsizetype eexec = program.indexOf("eexec");
        text = eexec < 0 ? program : program.left(eexec);
    }
    qsizetype at = text.indexOf("/Encoding");
    if (at < 0)
        return false;
    at += 9;
    QByteArray token;
    if (!nextToken(text, at, token))
        return false;
    if (token == "StandardEncoding") {
        for (int c = 0; c < 256; ++c)
            names[size_t(c)] = EncodingGlyphName(eiStandard, uint8_t(c));
        return true;
    }
    // "256 array ... dup code /name put ... readonly def": the entries
    // between, up to the def that ends them.
    bool any = false;
    // The last three tokens, the newest at 0. At a put they must read dup, code, /name, so the
    // usual filling loop with 1 index exch /.notdef put does not match.
    QByteArray previous[3];
    while (nextToken(text, at, token) && token != "def") {
        if (token == "put" && previous[2] == "dup" && previous[0].startsWith('/')) {
            bool ok = false;
            // Decimal only; a code written otherwise, such as 8#101, fails to convert and its
            // entry is skipped.
            const int code = previous[1].toInt(&ok);
            if (ok && code >= 0 && code < 256) {
                const QByteArray name = previous[0].mid(1);
                // An entry of .notdef clears the code, also one set earlier.
                names[size_t(code)] = name == ".notdef" ? QByteArray() : name;
                any = any || !names[size_t(code)].isEmpty();
            }
        }
        previous[2] = previous[1];
        previous[1] = previous[0];
        previous[0] = token;
    }
    return any;
}

} // namespace tessivo::pdf::textextract
