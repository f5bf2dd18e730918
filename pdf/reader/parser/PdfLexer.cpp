/*
 * Reads PDF syntax from a byte array through 1-based positions. GetNextValueType tells the kind of
 * the next value and moves the position to where the matching reader expects it: past the opening
 * bytes of strings, names, arrays and dictionaries, but on the first byte of numbers, booleans,
 * null and references. SkipValue and the array and dictionary readers call one another for nested
 * values and share a depth counter per thread. The key searches and the walk over dictionary
 * entries are built on these. Malformed input mostly ends in vtNone, an empty text or 0;
 * ReadPDFReal throws instead.
 */
#include "pdf/reader/parser/PdfLexer.h"

#include "core/search/BufferSearch.h"

#include <charconv>
#include <cstring>

namespace tessivo::pdf {

namespace {

// Sorts the 256 byte values into white space (1), delimiters (2) and the rest (0). Bytes from 128
// up stay 0, so they count as ordinary characters.
struct CharClassTable {
    uint8_t cls[256] = {};
    CharClassTable()
    {
        for (uint8_t c : {0, 9, 10, 12, 13, 32})
            cls[c] = 1;
        for (uint8_t c : {'%', '(', ')', '/', '<', '>', '[', ']', '{', '}'})
            cls[c] = 2;
    }
};
const CharClassTable kClasses;

inline int32_t len(const QByteArray& t) { return int32_t(t.size()); }
// Byte at a 1-based position; 0 outside the text.
inline uint8_t at(const QByteArray& t, int32_t pos)
{
    return (pos >= 1 && pos <= len(t)) ? uint8_t(t.constData()[pos - 1]) : 0;
}
// A zero byte in the text also makes at() return 0, so loops that must tell it from the end of the
// text ask here.
inline bool inText(const QByteArray& t, int32_t pos) { return pos >= 1 && pos <= len(t); }
inline bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }
inline int hexDigitOf(uint8_t c) { return PDFHexDigitValue(c); }
inline bool isEOL(uint8_t c) { return c == '\r' || c == '\n'; }

// Nesting of arrays and dictionaries within one walk; a text nested deeper
// than this is treated as ending there.
constexpr int kMaxNesting = 500;
// Kept per thread, so that walks running on different threads do not add to one another's depth.
thread_local int gNesting = 0;
// The constructor counts a level even when it is over the limit, which keeps the destructor's
// decrement balanced. The 500th level is still ok, the 501st is not.
struct NestingGuard {
    bool ok;
    NestingGuard() : ok(++gNesting <= kMaxNesting) {}
    ~NestingGuard() { --gNesting; }
};

// Letters out of `allowed` starting at pos spell `word` (pos not moved).
bool spells(const QByteArray& text, int32_t pos, const char* allowed, const char* const* words)
{
    QByteArray got;
    for (int32_t p = pos; inText(text, p); ++p) {
        const uint8_t c = at(text, p);
        // strchr also finds the zero that ends allowed, so a zero byte needs its own test.
        if (!std::strchr(allowed, c) || c == 0)
            return false;
        got.append(char(c));
        for (const char* const* w = words; *w; ++w)
            if (got == *w)
                return true;
        // The comparison above comes first, so the six letters of "stream" are still matched
        // before the scan gives up.
        if (got.size() > 5)
            return false;
    }
    return false;
}

// The whole range must be one number that fits the type: an empty range, a lone "-" or an overflow
// gives false.
bool parseInt64(const char* b, const char* e, int64_t& v)
{
    if (b == e)
        return false;
    auto r = std::from_chars(b, e, v);
    return r.ec == std::errc() && r.ptr == e;
}

} // namespace

uint8_t PDFCharClass(uint8_t c) { return kClasses.cls[c]; }

TPDFObjectRef MakeObjectRef(int32_t number, int32_t generation) { return TPDFObjectRef{number, generation}; }
TXrefObj MakeXrefObj(int64_t first, int32_t second) { return TXrefObj{first, second}; }

const TPDFLimits& DefaultPDFLimits()
{
    // Built on the first call, so code that runs during start-up, before other globals are ready,
    // still gets a finished record.
    static const TPDFLimits limits;
    return limits;
}

namespace {
// Moves past white space and comments, and past every '>' too where
// `skipClosers` (a stray closer in front of a value is not one).
void skipWhite(const QByteArray& text, int32_t& pos, bool skipClosers)
{
    while (inText(text, pos)) {
        const uint8_t c = at(text, pos);
        if (IsPDFWhite(c) || (skipClosers && c == '>')) {
            ++pos;
        } else if (c == '%') {
            // The line end itself is left for the next turn of the outer loop, which passes it as
            // white space.
            while (inText(text, pos) && !isEOL(at(text, pos)))
                ++pos;
        } else {
            break;
        }
    }
}
} // namespace

// Stops in front of a '>', which GetNextValueType would pass over. Readers that need to see their
// own closer call this first.
void SkipWhiteAndComments(const QByteArray& text, int32_t& pos) { skipWhite(text, pos, false); }

// Leaves pos ready for the reader of the returned kind: at "/Type" it goes from 1 to 2, at "12" it
// stays on the 1. With vtNone it is past the byte that fitted nothing, or at the end of the text,
// so a caller that wants to retry must keep its own copy.
uint8_t GetNextValueType(const QByteArray& text, int32_t& pos)
{
    if (pos < 1)
        pos = 1;
    skipWhite(text, pos, true);
    if (!inText(text, pos))
        return vtNone;
    const int32_t start = pos;
    const uint8_t c = at(text, pos);
    ++pos;
    switch (c) {
    case '(':
        return vtLiteralString;
    case '/':
        return vtName;
    case '[':
        return vtArray;
    case '<':
        if (at(text, pos) == '<') {
            ++pos;
            return vtDictionary;
        }
        return vtHexString;
    // The byte after the digits decides: "-.5" has no digits before its point and is a real, "-12"
    // is an integer. A signed number is not tried as a reference.
    case '-': {
        int32_t p = pos;
        while (isDigit(at(text, p)))
            ++p;
        pos = start;
        return at(text, p) == '.' ? vtReal : vtInteger;
    }
    case '.':
        pos = start;
        return vtReal;
    case 't':
    case 'f': {
        static const char* const words[] = {"true", "false", nullptr};
        if (spells(text, start, "aeflrstu", words)) {
            pos = start;
            return vtBoolean;
        }
        return vtNone;
    }
    case 'n': {
        static const char* const words[] = {"null", nullptr};
        if (spells(text, start, "nlu", words)) {
            pos = start;
            return vtNull;
        }
        return vtNone;
    }
    case 's': {
        static const char* const words[] = {"stream", nullptr};
        if (spells(text, start, "aemrst", words)) {
            pos = start + 6;
            // The rest of the keyword's line is passed, so pos ends on the first data byte: for
            // "stream", CR, LF and the data it goes from 7 past the LF at 8 to 9.
            while (inText(text, pos) && at(text, pos) != '\n')
                ++pos;
            if (inText(text, pos))
                ++pos;
            return vtStream;
        }
        return vtNone;
    }
    default:
        break;
    }
    if (isDigit(c)) {
        int32_t p = pos;
        while (isDigit(at(text, p)))
            ++p;
        pos = start;
        if (at(text, p) == '.')
            return vtReal;
        // An integer may open a reference, so a second number and an R are looked for ahead. In
        // "12 0 R" p passes 12, a space, 0 and a space and meets the R; in "[1 2 3]" it meets 3,
        // and 1 is a plain integer. pos is back at the start in both cases.
        if (inText(text, p) && IsPDFWhite(at(text, p))) {
            while (inText(text, p) && IsPDFWhite(at(text, p)))
                ++p;
            while (isDigit(at(text, p)))
                ++p;
            while (inText(text, p) && IsPDFWhite(at(text, p)))
                ++p;
            if (at(text, p) == 'R')
                return vtReference;
        }
        return vtInteger;
    }
    return vtNone;
}

uint8_t GetValueType(const QByteArray& text)
{
    int32_t pos = 1;
    return GetNextValueType(text, pos);
}

bool ReadTextChar(const QByteArray& text, int32_t& pos, char& ch)
{
    if (!PeekTextChar(text, pos, ch))
        return false;
    ++pos;
    return true;
}

bool PeekTextChar(const QByteArray& text, int32_t pos, char& ch)
{
    if (!inText(text, pos)) {
        ch = 0;
        return false;
    }
    ch = char(at(text, pos));
    return true;
}

char NextNonEOLChar(const QByteArray& text, int32_t& pos)
{
    if (pos < 1)
        pos = 1;
    while (inText(text, pos)) {
        const uint8_t c = at(text, pos);
        ++pos;
        // The last byte is handed over even if it is a line end. A 0 with pos unmoved therefore
        // means the end of the text, and a 0 with pos moved a zero byte, which readLetters relies
        // on.
        if (!isEOL(c) || !inText(text, pos))
            return char(c);
    }
    return 0;
}

bool IsStringType(uint8_t code) { return code == vtLiteralString || code == vtHexString; }
bool IsNumberType(uint8_t code) { return code == vtInteger || code == vtReal; }

namespace {
// Line breaks inside the word are dropped on the way, so "tr", a line feed and "ue" still read as
// "true".
QByteArray readLetters(const QByteArray& text, int32_t& pos, const char* allowed)
{
    QByteArray s;
    while (true) {
        const int32_t before = pos;
        const char c = NextNonEOLChar(text, pos);
        if (c == 0 && pos == before)
            break; // end of text: nothing consumed
        if (c == 0 || !std::strchr(allowed, c)) {
            --pos; // step back onto the byte that ended the word
            break;
        }
        s.append(c);
        // Bounds the copy on a long run of accepted letters; pos then stands inside that run.
        if (s.size() > 64)
            break;
    }
    return s;
}
} // namespace

// Any other word reads as false, and pos moves past its letters all the same.
bool ReadPDFBoolean(const QByteArray& text, int32_t& pos)
{
    return readLetters(text, pos, "aeflrstu") == "true";
}

void ReadNullText(const QByteArray& text, int32_t& pos, QByteArray& s) { s = readLetters(text, pos, "lnu"); }

// Passes over bytes until a sign or digit turns up, then reads as far as the digits go: "x12.5"
// gives 12 and leaves pos on the point. No number, a lone "-" and a value too large for 64 bits
// all give 0.
int64_t ReadPDFInteger(const QByteArray& text, int32_t& pos)
{
    if (pos < 1)
        pos = 1;
    while (inText(text, pos)) {
        const uint8_t c = at(text, pos);
        if (c == '-' || isDigit(c))
            break;
        ++pos;
    }
    if (!inText(text, pos))
        return 0;
    const int32_t start = pos;
    if (at(text, pos) == '-')
        ++pos;
    while (isDigit(at(text, pos)))
        ++pos;
    int64_t v = 0;
    // pos is one past the last digit and both positions are 1-based, so each drops by 1 as a
    // pointer: "-7" at position 1 ends with pos 3 and gives the half-open range 0 to 2.
    const char* b = text.constData() + start - 1;
    if (!parseInt64(b, text.constData() + pos - 1, v))
        return 0;
    return v;
}

// Takes an optional sign and then any run of digits and points without judging it. "1.2.3" comes
// back whole, so pos is past the bad token when TryReadPDFReal refuses it.
void ReadPDFNumberText(const QByteArray& text, int32_t& pos, QByteArray& s)
{
    s.clear();
    if (pos < 1)
        pos = 1;
    while (inText(text, pos)) {
        const uint8_t c = at(text, pos);
        if (c == '-' || c == '.' || isDigit(c))
            break;
        ++pos;
    }
    if (!inText(text, pos))
        return;
    const int32_t start = pos;
    if (at(text, pos) == '-')
        ++pos;
    while (at(text, pos) == '.' || isDigit(at(text, pos)))
        ++pos;
    s = text.mid(start - 1, pos - start);
}

bool TryReadPDFReal(const QByteArray& text, int32_t& pos, double& value)
{
    QByteArray s;
    ReadPDFNumberText(text, pos, s);
    value = 0;
    if (s.isEmpty())
        return true; // end of text
    // from_chars ignores the locale, so a system with a decimal comma reads the same values. With
    // "1.2.3" it stops at the second point, r.ptr differs from e, and the result is false with
    // value 0.
    const char* b = s.constData();
    const char* e = b + s.size();
    // from_chars takes neither "-." alone nor a lone sign.
    auto r = std::from_chars(b, e, value);
    if (r.ec != std::errc() || r.ptr != e) {
        value = 0;
        return false;
    }
    return true;
}

// The strict form. The message quotes the text from the caller's position, including bytes passed
// over in front of the number, and pos has already moved when the exception leaves.
double ReadPDFReal(const QByteArray& text, int32_t& pos)
{
    const int32_t start = pos;
    double v = 0;
    if (!TryReadPDFReal(text, pos, v))
        throw EPDFConvertError("'" + text.mid(start - 1, pos - start).toStdString() + "' is not a valid floating point value");
    return v;
}

double ReadNumberValue(uint8_t code, const QByteArray& text, int32_t& pos)
{
    if (code == vtInteger)
        return double(ReadPDFInteger(text, pos));
    if (code == vtReal) {
        double v = 0;
        // The result can be ignored here, as a failed conversion leaves 0 in v.
        TryReadPDFReal(text, pos, v);
        return v;
    }
    return 0;
}

// Expects pos past the "/" and stops on the first white space or delimiter without consuming it.
// An empty name is a valid outcome.
void ReadPDFName(const QByteArray& text, int32_t& pos, QByteArray& s)
{
    s.clear();
    if (pos < 1)
        pos = 1;
    while (inText(text, pos)) {
        const uint8_t c = at(text, pos);
        if (!IsPDFRegular(c))
            break;
        ++pos;
        if (c != '#') {
            s.append(char(c));
            continue;
        }
        if (!inText(text, pos))
            break; // "#" at the very end adds nothing
        const int hi = hexDigitOf(at(text, pos));
        if (hi < 0) {
            // The byte after the "#" is not consumed, so the next turn reads it as an ordinary
            // one: "#G" stays "#G".
            s.append('#');
            continue;
        }
        ++pos;
        if (!inText(text, pos))
            break; // "#" and one digit at the end add nothing
        const int lo = hexDigitOf(at(text, pos));
        ++pos;
        // Two digits make one byte: "#20" has hi 2 and lo 0, which gives 32, a space that belongs
        // to the name instead of ending it.
        s.append(char((hi << 4) | (lo < 0 ? 0 : lo)));
    }
}

// s must come without its "/": a leading slash is a delimiter and would end the name at once.
QByteArray DecodeNameEscapes(const QByteArray& s)
{
    int32_t pos = 1;
    QByteArray out;
    ReadPDFName(s, pos, out);
    return out;
}

// Covers the space, the delimiters and the "#" itself, so that ReadPDFName gives them back
// unchanged. Were the "#" left alone, a name holding the characters "#41" would be read back as
// "A".
QByteArray EscapePDFName(const QByteArray& s)
{
    QByteArray out;
    out.reserve(s.size());
    for (char ch : s) {
        switch (ch) {
        case ' ': out.append("#20"); break;
        case '#': out.append("#23"); break;
        case '%': out.append("#25"); break;
        case '(': out.append("#28"); break;
        case ')': out.append("#29"); break;
        case '/': out.append("#2F"); break;
        case '<': out.append("#3C"); break;
        case '>': out.append("#3E"); break;
        case '[': out.append("#5B"); break;
        case ']': out.append("#5D"); break;
        case '{': out.append("#7B"); break;
        case '}': out.append("#7D"); break;
        default: out.append(ch);
        }
    }
    return out;
}

// Expects pos past the "(" and returns the text with its escapes untouched and without the closing
// ")". TLiteralStringEnd sees the bytes one by one and tells which ")" closes the string. For
// "ab)" pos ends at 4 and s is "ab"; an unclosed string gives the rest of the text.
void ReadLiteralStringRaw(const QByteArray& text, int32_t& pos, QByteArray& s)
{
    s.clear();
    if (pos < 1)
        pos = 1;
    if (at(text, pos) == ')') {
        ++pos;
        return;
    }
    const int32_t start = pos;
    TLiteralStringEnd end;
    while (inText(text, pos)) {
        const uint8_t c = at(text, pos);
        ++pos;
        if (end.Feed(c)) {
            s = text.mid(start - 1, pos - 1 - start);
            return;
        }
    }
    s = text.mid(start - 1);
}

QByteArray UnescapePDFString(const QByteArray& s)
{
    QByteArray out;
    out.reserve(s.size());
    const int32_t n = len(s);
    for (int32_t i = 0; i < n; ++i) {
        const char c = s[i];
        if (c != '\\') {
            out.append(c);
            continue;
        }
        if (i + 1 >= n)
            break; // a backslash that ends the text is dropped
        const char d = s[++i];
        switch (d) {
        case 'n': out.append('\n'); break;
        case 'r': out.append('\r'); break;
        case 't': out.append('\t'); break;
        case 'b': out.append('\b'); break;
        case 'f': out.append('\f'); break;
        case '(': out.append('('); break;
        case ')': out.append(')'); break;
        case '\\': out.append('\\'); break;
        // A backslash before a line break joins the lines and adds nothing; CR and LF together
        // count as one break.
        case '\n': break;
        case '\r':
            if (i + 1 < n && s[i + 1] == '\n')
                ++i;
            break;
        default:
            if (d >= '0' && d <= '7') {
                // Up to three octal digits: "\101" goes 1, 8, 65 and gives "A". A value above 255
                // keeps its low eight bits, so "\777" (511) becomes 255.
                int v = d - '0';
                for (int k = 0; k < 2 && i + 1 < n && s[i + 1] >= '0' && s[i + 1] <= '7'; ++k)
                    v = v * 8 + (s[++i] - '0');
                out.append(char(v & 0xFF));
            } else {
                // An unknown escape loses its backslash and keeps the character.
                out.append(d);
            }
        }
    }
    return out;
}

// Parentheses are escaped whether they balance or not, so the result can stand between "(" and ")"
// whatever s holds. UnescapePDFString reverses each replacement made here.
QByteArray EscapePDFString(const QByteArray& s)
{
    QByteArray out;
    out.reserve(s.size() + 8);
    for (char c : s) {
        switch (c) {
        case '\b': out.append("\\b"); break;
        case '\t': out.append("\\t"); break;
        case '\n': out.append("\\n"); break;
        case '\f': out.append("\\f"); break;
        case '\r': out.append("\\r"); break;
        case '(': out.append("\\("); break;
        case ')': out.append("\\)"); break;
        case '\\': out.append("\\\\"); break;
        default: out.append(c);
        }
    }
    return out;
}

void ReadPDFString(const QByteArray& text, int32_t& pos, QByteArray& s)
{
    QByteArray raw;
    // The end must be found in the raw text: once unescaped, a ")" that belongs to the string
    // looks like the one that closes it.
    ReadLiteralStringRaw(text, pos, raw);
    s = UnescapePDFString(raw);
}

// Expects pos past the "<". Line ends are dropped here; other bytes that are no digits stay in s,
// and HexTextToBytes passes over them. Without a ">" the rest of the text is taken.
void ReadHexStringRaw(const QByteArray& text, int32_t& pos, QByteArray& s)
{
    s.clear();
    if (pos < 1)
        pos = 1;
    while (inText(text, pos)) {
        const uint8_t c = at(text, pos);
        ++pos;
        if (c == '>')
            return;
        if (!isEOL(c))
            s.append(char(c));
    }
}

QByteArray HexTextToBytes(const QByteArray& s)
{
    // Every byte that is not a hexadecimal digit (white space included) is
    // passed over; an odd digit count pads the last digit with 0.
    QByteArray out;
    out.reserve(s.size() / 2 + 1);
    // -1 stands for no digit waiting, as 0 is itself a digit value.
    int hi = -1;
    for (char ch : s) {
        const int v = hexDigitOf(uint8_t(ch));
        if (v < 0)
            continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.append(char((hi << 4) | v));
            hi = -1;
        }
    }
    // A digit left over is the high half of a last byte: "415" gives the bytes 41 and 50.
    if (hi >= 0)
        out.append(char(hi << 4));
    return out;
}

void ReadHexString(const QByteArray& text, int32_t& pos, QByteArray& s)
{
    QByteArray raw;
    ReadHexStringRaw(text, pos, raw);
    s = HexTextToBytes(raw);
}

void ReadStringValue(uint8_t code, const QByteArray& text, int32_t& pos, QByteArray& s)
{
    if (code == vtLiteralString)
        ReadPDFString(text, pos, s);
    else if (code == vtHexString)
        ReadHexString(text, pos, s);
    else
        s.clear();
}

// Takes everything up to and including the first R, so pos should be where GetNextValueType has
// just reported vtReference.
void ReadReferenceText(const QByteArray& text, int32_t& pos, QByteArray& s)
{
    s.clear();
    if (pos < 1)
        pos = 1;
    const int32_t start = pos;
    while (inText(text, pos)) {
        const uint8_t c = at(text, pos);
        ++pos;
        if (c == 'R')
            break;
    }
    s = text.mid(start - 1, pos - start);
}

void ReadReference(const QByteArray& text, int32_t& pos, TPDFObjectRef& ref)
{
    QByteArray s;
    // The reference is cut out first, so that ReadPDFInteger, which passes over other bytes in
    // search of digits, cannot take a number from behind the R. For "12 0 R" the two calls share p
    // and give 12 and 0; a number outside 32 bits becomes 0.
    ReadReferenceText(text, pos, s);
    int32_t p = 1;
    const int64_t n = ReadPDFInteger(s, p);
    const int64_t g = ReadPDFInteger(s, p);
    ref.Number = (n >= INT32_MIN && n <= INT32_MAX) ? int32_t(n) : 0;
    ref.Generation = (g >= INT32_MIN && g <= INT32_MAX) ? int32_t(g) : 0;
}

// Expects pos as GetNextValueType left it for this code. A kind not listed leaves pos where it is,
// which is why callers check that it moved.
void SkipValue(uint8_t code, const QByteArray& text, int32_t& pos)
{
    QByteArray s;
    switch (code & 0x7F) {
    case vtBoolean: ReadPDFBoolean(text, pos); break;
    case vtInteger: ReadPDFInteger(text, pos); break;
    case vtReal: ReadPDFNumberText(text, pos, s); break;
    case vtLiteralString: ReadLiteralStringRaw(text, pos, s); break;
    case vtHexString: ReadHexStringRaw(text, pos, s); break;
    case vtName: ReadPDFName(text, pos, s); break;
    case vtNull: ReadNullText(text, pos, s); break;
    case vtArray: ReadArrayText(text, pos, s); break;
    case vtDictionary: ReadDictionaryText(text, pos, s); break;
    case vtReference: ReadReferenceText(text, pos, s); break;
    default: break;
    }
}

namespace {
// Starts the text of an array or dictionary; false, with pos at the end of
// the text, where it is nested too deep.
bool beginNested(const NestingGuard& guard, const QByteArray& text, int32_t& pos, QByteArray& s)
{
    s.clear();
    if (!guard.ok) {
        // With pos at the end, the enclosing array and dictionary readers find no closer either
        // and return empty texts, so the whole walk stops.
        pos = len(text) + 1;
        return false;
    }
    if (pos < 1)
        pos = 1;
    return true;
}

// Moves past the next value; false where there is none or pos did not move.
bool skipNextValue(const QByteArray& text, int32_t& pos)
{
    const int32_t before = pos;
    const uint8_t t = GetNextValueType(text, pos);
    if (t == vtNone)
        return false;
    SkipValue(t, text, pos);
    // Treating no progress as a failure keeps the loops of the array and dictionary readers from
    // running forever.
    return pos > before;
}
} // namespace

// Expects pos past the "[" and returns the text through the matching "]", without the opener.
// Values are passed whole, so a "]" in a nested array, a string or a comment does not end it. An
// array that is not closed leaves s empty.
void ReadArrayText(const QByteArray& text, int32_t& pos, QByteArray& s)
{
    NestingGuard guard;
    if (!beginNested(guard, text, pos, s))
        return;
    const int32_t start = pos;
    SkipWhiteAndComments(text, pos);
    while (true) {
        if (at(text, pos) == ']') {
            ++pos;
            s = text.mid(start - 1, pos - start);
            return;
        }
        if (!skipNextValue(text, pos))
            return;
        SkipWhiteAndComments(text, pos);
    }
}

namespace {
// Moves past a literal string (pos after its "(") or a hexadecimal string
// (pos after its "<"), so that brackets inside strings are not counted.
void passString(const QByteArray& text, int32_t& pos, bool literal, QByteArray* copy, int32_t from)
{
    QByteArray s;
    if (literal)
        ReadLiteralStringRaw(text, pos, s);
    else
        while (inText(text, pos) && at(text, pos++) != '>') {}
    // from is the position of the opening byte, so the copy starts with the bracket that the
    // caller has already passed.
    if (copy)
        copy->append(text.mid(from - 1, pos - from));
}
} // namespace

// Counts brackets instead of parsing values, so it also gets over tokens that would stop
// ReadArrayText. depth starts at 1 for the "[" already passed: "a [b] c]" runs 1, 2, 1, 0 and ends
// with the last "]" in s. If the text ends first, s keeps what was read.
void ReadBracketedText(const QByteArray& text, int32_t& pos, QByteArray& s)
{
    s.clear();
    if (pos < 1)
        pos = 1;
    int depth = 1;
    while (inText(text, pos)) {
        const uint8_t c = at(text, pos);
        const int32_t from = pos;
        ++pos;
        if (c == '(') {
            passString(text, pos, true, &s, from);
            continue;
        }
        if (c == '<' && at(text, pos) != '<') {
            passString(text, pos, false, &s, from);
            continue;
        }
        if (c == '<') {
            // Both bytes are passed together, or the second "<" would be taken for the start of a
            // hexadecimal string.
            ++pos;
            s.append("<<");
            continue;
        }
        s.append(char(c));
        if (c == '[')
            ++depth;
        else if (c == ']' && --depth == 0)
            return;
    }
}

// Expects pos past the "[" and leaves it on the "]", not behind it. Items come in the form
// ReadValueText gives them, so "1 0 R /A]" yields "1 0 R" and "/A". An unreadable token ends the
// list with the items found so far.
int32_t ReadArrayItems(const QByteArray& text, int32_t& pos, std::vector<QByteArray>& items)
{
    items.clear();
    size_t count = 0;
    while (true) {
        SkipWhiteAndComments(text, pos);
        if (!inText(text, pos) || at(text, pos) == ']')
            break;
        const int32_t before = pos;
        const uint8_t t = GetNextValueType(text, pos);
        if (t == vtNone)
            break;
        QByteArray v;
        ReadValueText(t, text, pos, v);
        if (count == items.size())
            items.resize(items.size() + 10);
        items[count++] = v;
        if (pos <= before)
            break;
    }
    // Drops the unused places left from growing the list by ten.
    items.resize(count);
    return int32_t(count);
}

// Expects pos past the "<<" and returns the text through the ">>". Keys and values are passed
// alike, one after the other; a dictionary that is not closed leaves s empty.
void ReadDictionaryText(const QByteArray& text, int32_t& pos, QByteArray& s)
{
    NestingGuard guard;
    if (!beginNested(guard, text, pos, s))
        return;
    const int32_t start = pos;
    while (true) {
        SkipWhiteAndComments(text, pos);
        if (!inText(text, pos))
            return;
        if (at(text, pos) == '>') {
            // Two bytes are passed for the ">>", but no further than one past the text: a lone ">"
            // as byte 5 of 5 gives min(7, 6) = 6.
            pos = std::min(pos + 2, len(text) + 1);
            s = text.mid(start - 1, pos - start);
            return;
        }
        if (!skipNextValue(text, pos))
            return;
    }
}

void ReadDictionaryRaw(const QByteArray& text, int32_t& pos, QByteArray& s)
{
    s.clear();
    if (pos < 1)
        pos = 1;
    // Counts angle brackets in pairs, 2 for the "<<" already passed: "/A <</B 1>> >>" runs 2, 4,
    // 2, 0. Text that ends early leaves in s what was copied so far.
    int count = 2;
    while (inText(text, pos) && count > 0) {
        const uint8_t c = at(text, pos);
        const int32_t from = pos;
        ++pos;
        if (c == '(') {
            passString(text, pos, true, &s, from);
        } else if (c == '<' && at(text, pos) == '<') {
            ++pos;
            s.append("<<");
            count += 2;
        } else if (c == '<') {
            passString(text, pos, false, &s, from);
        } else if (c == '>' && at(text, pos) == '>') {
            ++pos;
            s.append(">>");
            count -= 2;
        } else {
            s.append(char(c));
        }
    }
}

void ReadPDFRect(const QByteArray& text, int32_t& pos, TPDFDoubleRect& rect)
{
    // Looks ahead on a copy, so pos may stand before the "[" or already past it.
    int32_t p = pos;
    uint8_t t = GetNextValueType(text, p);
    if (t == vtArray)
        pos = p;
    // The numbers come in this order: "[0 0 612 792]" gives Right 612 and Top 792. The first value
    // that is no number ends the reading, and the remaining fields keep what the caller put in
    // them.
    double* fields[4] = {&rect.Left, &rect.Bottom, &rect.Right, &rect.Top};
    for (double* f : fields) {
        t = GetNextValueType(text, pos);
        if (!IsNumberType(t))
            return;
        *f = ReadNumberValue(t, text, pos);
    }
}

// Puts back the opening bytes that GetNextValueType passed, so the result can be parsed again from
// its first byte. Integers are written anew: "007" becomes "7".
void ReadValueText(uint8_t code, const QByteArray& text, int32_t& pos, QByteArray& s)
{
    QByteArray raw;
    switch (code) {
    case vtBoolean: s = ReadPDFBoolean(text, pos) ? "true" : "false"; break;
    case vtInteger: s = QByteArray::number(qlonglong(ReadPDFInteger(text, pos))); break;
    case vtReal: ReadPDFNumberText(text, pos, s); break;
    case vtLiteralString:
        ReadLiteralStringRaw(text, pos, raw);
        s = "(" + raw + ")";
        break;
    case vtHexString:
        ReadHexStringRaw(text, pos, raw);
        s = "<" + raw + ">";
        break;
    case vtName:
        ReadPDFName(text, pos, raw);
        s = "/" + raw;
        break;
    case vtNull: ReadNullText(text, pos, s); break;
    case vtArray:
        ReadArrayText(text, pos, raw);
        s = "[" + raw;
        break;
    case vtDictionary:
        ReadDictionaryText(text, pos, raw);
        s = "<<" + raw;
        break;
    case vtReference: ReadReferenceText(text, pos, s); break;
    case vtNone: s.clear(); break;
    default: s = "null"; break;
    }
}

// Returns the position just behind the key, or 0. The byte there must not continue the name: in
// "/Types 1 /Type 2" the key "/Type" is refused at 1, as an "s" follows, and found at 10, which
// gives 15. A key that ends the text does not count.
int32_t FindWholeKey(const QByteArray& text, const QByteArray& key)
{
    if (key.isEmpty())
        return 0;
    int32_t from = 1;
    while (true) {
        const int32_t p = SearchBufferForward(text, key, from);
        if (p == 0)
            return 0;
        const int32_t after = p + int32_t(key.size());
        if (inText(text, after) && !IsPDFRegular(at(text, after)))
            return after;
        from = p + 1;
    }
}

// Matches at whatever depth the key first appears; FindTopLevelKey is the search that respects
// nesting. pos is left alone when the key is missing.
uint8_t FindKey(const QByteArray& text, const QByteArray& key, int32_t& pos)
{
    const int32_t after = FindWholeKey(text, key);
    if (after == 0)
        return vtNone;
    pos = after;
    return GetNextValueType(text, pos);
}

namespace {
// Passes over a value, or a token that is none, standing where a dictionary
// key should ("/X 1 0 R 0 R" leaves "0 R" there), as other readers do: the
// entries after it still count. False at the dictionary's end or the
// text's.
bool skipStrayEntry(const QByteArray& text, int32_t& pos)
{
    SkipWhiteAndComments(text, pos);
    if (!inText(text, pos) || at(text, pos) == '>')
        return false;
    const int32_t before = pos;
    int32_t q = pos;
    const uint8_t t = GetNextValueType(text, q);
    if (t != vtNone && t != vtName) {
        SkipValue(t, text, q);
        pos = q;
    }
    // Nothing was passed as a value, so one run of ordinary bytes such as "xyz", or a single
    // delimiter, is passed instead. The callers' loops depend on this step forward.
    if (pos <= before) {
        pos = before;
        if (IsPDFRegular(at(text, pos)))
            while (inText(text, pos) && IsPDFRegular(at(text, pos)))
                ++pos;
        else
            ++pos;
    }
    return true;
}
} // namespace

// Returns with pos_ at the value, which the caller should read or skip before the next call. If a
// nested dictionary is left unread, the next call returns its keys as if they stood at this level.
bool TDictionaryEntries::Next(QByteArray& key, uint8_t& valueType)
{
    // Ends the walk when the position has not got past the last key, as after a key at the very
    // end of the text.
    if (afterKey_ >= 0 && pos_ <= afterKey_)
        return false;
    // The dictionary's ">>" ends it, whatever follows.
    int32_t q = pos_;
    SkipWhiteAndComments(text_, q);
    // The ">" is tested first because GetNextValueType would pass over it and look for a name
    // behind the dictionary.
    while (at(text_, q) != '>' && GetNextValueType(text_, q) != vtName) {
        if (!skipStrayEntry(text_, pos_))
            return false;
        q = pos_;
        SkipWhiteAndComments(text_, q);
    }
    if (at(text_, q) == '>')
        return false;
    // The loop's last test left q past the "/" of the key, where ReadPDFName has to start.
    pos_ = q;
    ReadPDFName(text_, pos_, key);
    afterKey_ = pos_;
    valueType = GetNextValueType(text_, pos_);
    return valueType != vtNone;
}

bool TypeAbsentOrIs(const QByteArray& text, const QByteArray& type)
{
    int32_t pos = 0;
    // A /Type that is something other than a name, such as a reference, is treated like a missing
    // one. type is compared without a slash.
    if (FindTopLevelKey(text, "/Type", pos) != vtName)
        return true;
    QByteArray name;
    ReadPDFName(text, pos, name);
    return name == type;
}

// Walks the first dictionary in the text entry by entry and passes values whole, so in "<</A <</K
// 1>> /K 2>>" the key K leads to the 2. key may come with or without its slash, and the first of
// several equal keys wins. pos changes only when the key is found.
uint8_t FindTopLevelKey(const QByteArray& text, const QByteArray& key, int32_t& pos)
{
    const QByteArray want = key.startsWith('/') ? key : "/" + key;
    const int32_t open = SearchBufferForward(text, QByteArrayLiteral("<<"), 1);
    if (open == 0)
        return vtNone;
    int32_t p = open + 2;
    QByteArray name;
    while (true) {
        SkipWhiteAndComments(text, p);
        if (at(text, p) == '>')
            return vtNone; // end of the dictionary
        int32_t q = p;
        uint8_t t = GetNextValueType(text, q);
        if (t != vtName) {
            if (!skipStrayEntry(text, p))
                return vtNone;
            continue;
        }
        p = q;
        ReadPDFName(text, p, name);
        const int32_t before = p;
        t = GetNextValueType(text, p);
        // name has its escapes decoded, so a key written "/T#79pe" also matches "/Type".
        if ("/" + name == want) {
            pos = p;
            return t;
        }
        // A key whose value is missing (the dictionary's ">>" follows) ends here.
        if (t == vtNone)
            return vtNone;
        SkipValue(t, text, p);
        if (p <= before)
            return vtNone;
    }
}

// Needs a boundary on both sides: in "endobj obj " the word "obj" is refused at 4, after the "d",
// and found at 8. The start of the text counts as a boundary, its end does not.
int32_t FindWholeWord(const QByteArray& text, const QByteArray& word)
{
    if (word.isEmpty())
        return 0;
    int32_t from = 1;
    while (true) {
        const int32_t p = SearchBufferForward(text, word, from);
        if (p == 0)
            return 0;
        const int32_t after = p + int32_t(word.size());
        const bool beforeOk = p == 1 || !IsPDFRegular(at(text, p - 1));
        const bool afterOk = inText(text, after) && !IsPDFRegular(at(text, after));
        if (beforeOk && afterOk)
            return p;
        from = p + 1;
    }
}

// Gives the position of the key and the length through the end of its value. In "<</K 5 /L 6>>"
// the key K is at 3 and its value ends before 7, so the length is 4. A missing key gives 0 for
// both.
int32_t FindDictEntryRange(const QByteArray& text, const QByteArray& key, int32_t& length)
{
    length = 0;
    int32_t pos = 0;
    const uint8_t t = FindTopLevelKey(text, key, pos);
    if (t == vtNone)
        return 0;
    const QByteArray want = key.startsWith('/') ? key : "/" + key;
    // The value starts at pos for numbers and references, one past its opening
    // byte for the others; search the key backwards from there.
    const int32_t keyPos = SearchBufferBackward(text, want, std::max(1, pos - int32_t(want.size())));
    if (keyPos == 0)
        return 0;
    SkipValue(t, text, pos);
    length = pos - keyPos;
    if (at(text, pos) == '>' && at(text, pos + 1) != '>')
        --length;
    return keyPos;
}

// The search begins one past pos, so 0 starts at the first byte and the end of a found string
// continues behind it. On success pos and end are the places of the opening and closing bytes and
// s is decoded; otherwise they stay unchanged.
bool FindNextPDFString(const QByteArray& text, int32_t& pos, int32_t& end, QByteArray& s)
{
    int32_t p = pos + 1;
    // Up to the last place where a string of one byte still fits.
    while (p <= len(text) - 2) {
        const uint8_t c = at(text, p);
        if (c == '%') {
            // A comment runs to the end of its line; a parenthesis or "<" in
            // it opens nothing.
            while (inText(text, p) && !isEOL(at(text, p)))
                ++p;
            continue;
        }
        if (c == '(' && at(text, p - 1) != '\\') {
            int32_t q = p + 1;
            QByteArray raw;
            ReadLiteralStringRaw(text, q, raw);
            // An unclosed string runs to the end of the text, so the last byte passed is checked
            // before the string counts.
            if (at(text, q - 1) == ')' && q - 1 > p) {
                pos = p;
                end = q - 1;
                s = UnescapePDFString(raw);
                return true;
            }
            p = q;
            continue;
        }
        if (c == '<' && at(text, p + 1) == '<') {
            p += 2; // a dictionary opens
            continue;
        }
        if (c == '<') {
            // White space inside a hexadecimal string, also right after "<",
            // is ignored (ISO 32000-1, 7.3.4.3).
            int32_t q = p + 1;
            QByteArray digits;
            while (inText(text, q) && (hexDigitOf(at(text, q)) >= 0 || IsPDFWhite(at(text, q)))) {
                if (hexDigitOf(at(text, q)) >= 0)
                    digits.append(char(at(text, q)));
                ++q;
            }
            if (!digits.isEmpty() && at(text, q) == '>') {
                pos = p;
                end = q;
                s = HexTextToBytes(digits);
                return true;
            }
            // Not a string of digits: the search goes on at the byte that broke the run, which may
            // itself open something.
            p = q;
            continue;
        }
        ++p;
    }
    return false;
}

} // namespace tessivo::pdf
