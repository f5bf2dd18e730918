/*
 * Decodes OLE property set streams into sections of typed properties and names, and works out the
 * stream name that belongs to a format id. ReadPropertySetStream checks the header and walks the
 * section table; readSection copies each section into a buffer of its own, finds the code page,
 * and then has readDictionary and readValue decode the entries. Reads of numbers go through Bytes,
 * which refuses those that do not fit, and texts are cut to the bytes left. Damage inside a
 * section therefore costs single values or names, while a bad header fails the whole stream.
 */
#include "shell/props/PropertySets.h"

#include "core/text/Encodings.h"

#include <algorithm>
#include <cstring>

namespace tessivo {

namespace {

// Little-endian reads within [0, size); false when they do not fit.
class Bytes {
public:
    // Keeps a pointer and no copy: the array must outlive this object and stay unchanged.
    explicit Bytes(const QByteArray& data) : p_(reinterpret_cast<const uint8_t*>(data.constData())), n_(size_t(data.size())) {}
    size_t size() const { return n_; }
    // Written with a subtraction because at + count could wrap around for huge values. With 10
    // bytes, at = 8 and count = 4: 8 fits, but 4 is more than the 2 left, so the answer is false.
    bool fits(size_t at, size_t count) const { return at <= n_ && count <= n_ - at; }
    bool u16(size_t at, uint16_t& v) const
    {
        if (!fits(at, 2))
            return false;
        v = uint16_t(p_[at] | p_[at + 1] << 8);
        return true;
    }
    bool u32(size_t at, uint32_t& v) const
    {
        if (!fits(at, 4))
            return false;
        // Each byte is widened first: as a plain int, a top byte of 0x80 or more shifted by 24
        // would run into the sign bit.
        v = uint32_t(p_[at]) | uint32_t(p_[at + 1]) << 8 | uint32_t(p_[at + 2]) << 16 | uint32_t(p_[at + 3]) << 24;
        return true;
    }
    bool u64(size_t at, uint64_t& v) const
    {
        uint32_t lo, hi;
        if (!u32(at, lo) || !u32(at + 4, hi))
            return false;
        v = uint64_t(hi) << 32 | lo;
        return true;
    }
    bool guid(size_t at, GUID& g) const
    {
        // This one check covers all 16 bytes, which is why the results of the reads below are not
        // tested. The first three parts are little-endian numbers, the last eight bytes are taken
        // as they stand.
        if (!fits(at, 16))
            return false;
        uint32_t d1 = 0;
        uint16_t d2 = 0, d3 = 0;
        u32(at, d1);
        u16(at + 4, d2);
        u16(at + 6, d3);
        g.Data1 = d1;
        g.Data2 = d2;
        g.Data3 = d3;
        std::memcpy(g.Data4, p_ + at + 8, 8);
        return true;
    }
    // Not checked: the caller must have made sure that the bytes it reads from here fit.
    const uint8_t* at(size_t offset) const { return p_ + offset; }

private:
    const uint8_t* p_;
    size_t n_;
};

// UTF-16LE text of count units, up to its first NUL.
QString utf16Text(const uint8_t* p, size_t units)
{
    // The caller guarantees 2 * units readable bytes; the cap limits how much a huge count can
    // reserve.
    units = std::min<size_t>(units, MaxOleTextChars);
    QString s;
    s.reserve(qsizetype(units));
    for (size_t i = 0; i < units; ++i) {
        const char16_t c = char16_t(p[2 * i] | p[2 * i + 1] << 8);
        if (c == 0)
            break;
        s.append(QChar(c));
    }
    return s;
}

// A narrow text of count bytes in the code page, up to its first NUL. A code
// page this build cannot convert reads as the ANSI code page.
QString codePageText(const uint8_t* p, size_t bytes, int codePage)
{
    // In a Unicode set the length of a narrow text still counts bytes, so it is halved, and an odd
    // last byte is dropped.
    if (codePage == CP_WINUNICODE)
        return utf16Text(p, bytes / 2);
    bytes = std::min<size_t>(bytes, MaxOleTextChars);
    // memchr gives null when there is no NUL, and then the whole range is the text.
    const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, bytes));
    const QByteArray raw(reinterpret_cast<const char*>(p), qsizetype(end ? size_t(end - p) : bytes));
    const int cp = codePage > 0 && IsCodePageSupported(codePage) ? codePage : kAnsiCodePage;
    return CodePageToWideStr(raw, cp);
}

// A typed property value at offset of the section (which spans [0, limit)
// of s); false when its type field does not fit.
bool readValue(const Bytes& s, size_t at, int codePage, TOleProperty& p)
{
    uint16_t type;
    if (!s.u16(at, type))
        return false;
    p.Type = type;
    // The type takes two bytes and two more are skipped, so the value starts 4 bytes in. If the
    // value does not fit or its type is not handled, the property is still returned with its Type
    // and no kind flag set.
    const size_t v = at + 4;
    switch (type) {
    case OLE_VT_I2: {
        uint16_t x;
        if (s.u16(v, x)) {
            p.IsInteger = true;
            // Signed types keep their sign in the wider field: the bytes FF FF give -1 here and
            // 65535 as OLE_VT_UI2.
            p.Integer = int16_t(x);
        }
        break;
    }
    case OLE_VT_UI2:
    case OLE_VT_BOOL: {
        uint16_t x;
        if (s.u16(v, x)) {
            p.IsInteger = true;
            // Any non-zero boolean becomes 1, so callers need not know that true is usually stored
            // as 0xFFFF.
            p.Integer = type == OLE_VT_BOOL ? (x ? 1 : 0) : x;
        }
        break;
    }
    case OLE_VT_I1:
    case OLE_VT_UI1:
        if (s.fits(v, 1)) {
            p.IsInteger = true;
            p.Integer = type == OLE_VT_I1 ? int8_t(*s.at(v)) : *s.at(v);
        }
        break;
    case OLE_VT_I4:
    case OLE_VT_INT:
    case OLE_VT_UI4:
    case OLE_VT_UINT: {
        uint32_t x;
        if (s.u32(v, x)) {
            p.IsInteger = true;
            // The same four FF bytes give -1 for the signed types and 4294967295 for the unsigned
            // ones.
            p.Integer = (type == OLE_VT_I4 || type == OLE_VT_INT) ? int64_t(int32_t(x)) : int64_t(x);
        }
        break;
    }
    case OLE_VT_FILETIME: {
        uint64_t x;
        if (s.u64(v, x)) {
            p.IsFileTime = true;
            p.FileTime = x;
        }
        break;
    }
    case OLE_VT_LPSTR: {
        uint32_t size;
        if (s.u32(v, size)) {
            // A text that runs past the section keeps what is there.
            const size_t avail = s.size() - std::min(s.size(), v + 4);
            p.IsText = true;
            // With a section of 100 bytes and v = 90 the text starts at 94 and 6 bytes are left; a
            // claimed size of 20 is cut to those 6.
            p.Text = codePageText(s.at(v + 4), std::min<size_t>(size, avail), codePage);
        }
        break;
    }
    case OLE_VT_LPWSTR: {
        uint32_t chars;
        if (s.u32(v, chars)) {
            // Here the stored length counts characters of two bytes, so the space left is halved
            // before the two are compared.
            const size_t avail = (s.size() - std::min(s.size(), v + 4)) / 2;
            p.IsText = true;
            p.Text = utf16Text(s.at(v + 4), std::min<size_t>(chars, avail));
        }
        break;
    }
    default:
        break;
    }
    return true;
}

// The dictionary (property 0): a count, then per entry an id, a length and a
// name; Unicode sets count characters and pad each entry to 4 bytes.
void readDictionary(const Bytes& s, size_t at, int codePage, std::vector<std::pair<uint32_t, QString>>& names)
{
    uint32_t count;
    if (!s.u32(at, count))
        return;
    size_t pos = at + 4;
    for (uint32_t i = 0; i < count && i < uint32_t(MaxOleProperties); ++i) {
        uint32_t id, length;
        // Names read before a damaged entry are kept; the rest cannot be found, since each entry's
        // place follows from the length of the one before.
        if (!s.u32(pos, id) || !s.u32(pos + 4, length))
            return;
        pos += 8;
        const bool unicode = codePage == CP_WINUNICODE;
        // Doubled in 64 bits: in 32 bits a length of 0x80000000 would become 0 and pass the check
        // below.
        const uint64_t bytes = unicode ? uint64_t(length) * 2 : length;
        if (bytes > s.size() - pos)
            return;
        names.emplace_back(id, unicode ? utf16Text(s.at(pos), length) : codePageText(s.at(pos), length, codePage));
        pos += size_t(bytes);
        // The padding counts from the start of the dictionary, not of the section. A first name of
        // 3 characters ends at 4 + 8 + 6 = 18 bytes, so the next entry starts at 20.
        if (unicode)
            pos = (pos - at + 3) / 4 * 4 + at;
    }
}

// One section at offset of the stream.
bool readSection(const Bytes& stream, size_t offset, TOlePropertySection& section)
{
    uint32_t size, count;
    if (!stream.u32(offset, size) || !stream.u32(offset + 4, count))
        return false;
    // A size past the stream ends the section where the stream ends.
    const size_t limit = std::min<size_t>(size, stream.size() - offset);
    // The copy makes offsets relative to the section, as they are stored, and keeps a bad one from
    // reaching into a neighbouring section. It must live as long as s, which points into it.
    const QByteArray bytes(reinterpret_cast<const char*>(stream.at(offset)), qsizetype(limit));
    const Bytes s(bytes);
    // Each table entry takes 8 bytes after the 8-byte head, so a section of 48 bytes holds at most
    // 5 entries, even if it claims 100.
    const uint32_t fitting = uint32_t(std::min<size_t>(count, limit >= 8 ? (limit - 8) / 8 : 0));
    const uint32_t n = std::min<uint32_t>(fitting, MaxOleProperties);
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    entries.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t id, at;
        // These reads cannot fail, since n was limited to entries that fit. Entry 2 has its id at
        // 24 and its offset at 28.
        s.u32(8 + 8 * size_t(i), id);
        s.u32(12 + 8 * size_t(i), at);
        entries.emplace_back(id, at);
    }
    // The code page first: the texts and the dictionary depend on it.
    for (const auto& [id, at] : entries) {
        TOleProperty p;
        if (id == 1 && readValue(s, at, 0, p) && p.IsInteger) {
            // Code pages above 32767 come out of a signed 16-bit value as negative: 65001 is read
            // as -535, and the cast turns it back into 65001.
            section.CodePage = int(uint16_t(p.Integer));
            break;
        }
    }
    for (const auto& [id, at] : entries) {
        // The dictionary has no type field, so it must not go through readValue.
        if (id == 0) {
            readDictionary(s, at, section.CodePage, section.Names);
            continue;
        }
        TOleProperty p;
        p.Id = id;
        if (readValue(s, at, section.CodePage, p))
            section.Properties.push_back(std::move(p));
    }
    return true;
}

} // namespace

const TOleProperty* TOlePropertySection::Find(uint32_t id) const
{
    // With duplicate ids the first one wins. The pointer goes into Properties and is valid only
    // until that vector changes.
    for (const TOleProperty& p : Properties)
        if (p.Id == id)
            return &p;
    return nullptr;
}

QString TOlePropertySection::NameOf(uint32_t id) const
{
    for (const auto& [pid, name] : Names)
        if (pid == id)
            return name;
    return {};
}

const TOlePropertySection* TOlePropertySetStream::Find(REFFMTID fmtid) const
{
    for (const TOlePropertySection& s : Sections)
        if (s.Fmtid == fmtid)
            return &s;
    return nullptr;
}

bool ReadPropertySetStream(const QByteArray& data, TOlePropertySetStream& out)
{
    // Cleared first, so a failed call leaves no sections from an earlier one.
    out.Sections.clear();
    const Bytes b(data);
    uint16_t byteOrder, version;
    uint32_t count;
    // The mark 0xFFFE is stored as the bytes FE FF. Bytes 4 to 23 are not looked at; the section
    // count follows them at 24.
    if (!b.u16(0, byteOrder) || byteOrder != 0xFFFE || !b.u16(2, version) || version > 1 || !b.u32(24, count))
        return false;
    // The table of sections ends before the first section begins.
    size_t tableEnd = b.size();
    for (uint32_t i = 0; i < count && i < uint32_t(MaxOlePropertySections); ++i) {
        const size_t at = 28 + 20 * size_t(i);
        TOlePropertySection section;
        uint32_t offset;
        // A table entry is a 16-byte format id and a 4-byte offset. If the first section starts at
        // 48, a second entry would need bytes 48 to 67, which belong to that section, so the loop
        // ends there even when the count says 2.
        if (at + 20 > tableEnd || !b.guid(at, section.Fmtid) || !b.u32(at + 16, offset))
            break;
        tableEnd = std::min<size_t>(tableEnd, offset);
        // A section whose head cannot be read is left out and the next one is tried, so the result
        // can be true with fewer sections than counted, or none.
        if (readSection(b, offset, section))
            out.Sections.push_back(std::move(section));
    }
    return true;
}

QString PropertySetStreamName(REFFMTID fmtid)
{
    if (fmtid == FMTID_SummaryInformation)
        return QStringLiteral("\x05SummaryInformation");
    // Both sets live in one stream, so a caller has to pick its section by format id afterwards.
    // The literal is split because the D after \x05 would be read as another hex digit.
    if (fmtid == FMTID_DocSummaryInformation || fmtid == FMTID_UserDefinedProperties)
        return QStringLiteral("\x05" "DocumentSummaryInformation");
    // The identifier's 16 bytes as stored, read as one 128-bit number from
    // the lowest bit of the first byte on, 5 bits per character.
    uint8_t bytes[17] = {};
    // The numbers are taken apart low byte first, so the name does not depend on the byte order of
    // the machine.
    bytes[0] = uint8_t(fmtid.Data1);
    bytes[1] = uint8_t(fmtid.Data1 >> 8);
    bytes[2] = uint8_t(fmtid.Data1 >> 16);
    bytes[3] = uint8_t(fmtid.Data1 >> 24);
    bytes[4] = uint8_t(fmtid.Data2);
    bytes[5] = uint8_t(fmtid.Data2 >> 8);
    bytes[6] = uint8_t(fmtid.Data3);
    bytes[7] = uint8_t(fmtid.Data3 >> 8);
    std::memcpy(bytes + 8, fmtid.Data4, 8);
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    QString name(QChar(0x05));
    // 26 groups of 5 bits cover 130 bits, two more than there are; the test against 128 leaves
    // those at zero, so the last character lies between A and H. A first byte of 0x02 sets only
    // bit 1 of group 0, which gives the value 2 and the letter C.
    for (int group = 0; group < 26; ++group) {
        int value = 0;
        for (int bit = 0; bit < 5; ++bit) {
            const int index = group * 5 + bit;
            if (index < 128 && (bytes[index / 8] >> (index % 8) & 1))
                value |= 1 << bit;
        }
        name.append(QLatin1Char(alphabet[value]));
    }
    return name;
}

} // namespace tessivo
