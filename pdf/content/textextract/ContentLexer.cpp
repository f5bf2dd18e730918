/*
 * Splits PDF page content and CMap text into tokens, byte by byte. TPDFContentsObject keeps no
 * state of its own: the caller holds the position, passes it into each call and gets it back moved
 * past the token, which is how SkipInlineImageData can take over between two NextToken calls. The
 * content lexer unescapes strings and names and converts numbers, while TPSTokenizer hands back
 * raw characters and keeps the text and its position itself. A stray delimiter in page content
 * becomes a tkError token, and reading goes on after it.
 */
#include "pdf/content/textextract/ContentLexer.h"

#include "pdf/reader/parser/PdfLexer.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace tessivo::pdf::textextract {

using tessivo::pdf::PDFHexDigitValue;

bool IsContentWhite(uint8_t c)
{
    return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

bool IsContentDelimiter(uint8_t c)
{
    switch (c) {
    case '%':
    case '(':
    case ')':
    case '/':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
        return true;
    default:
        return false;
    }
}

namespace {

int hexValue(uint8_t c) { return PDFHexDigitValue(c); }

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// data[i] for a 0-based index known to be in range.
uint8_t at(const QByteArray& data, int32_t i) { return uint8_t(data[i]); }

// Starts just past the opening parenthesis and leaves i just past the closing one. Nested pairs
// are counted and kept as text, so (a(b)c) gives a(b)c; a string cut off by the end of the data
// keeps what was read so far.
void readLiteral(const QByteArray& data, int32_t& i, QByteArray& out)
{
    const int32_t n = int32_t(data.size());
    int depth = 1;
    while (i < n) {
        uint8_t c = at(data, i++);
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0)
                return;
        } else if (c == '\\') {
            if (i >= n)
                return;
            c = at(data, i++);
            switch (c) {
            case 'n': out += '\n'; continue;
            case 'r': out += '\r'; continue;
            case 't': out += '\t'; continue;
            case 'b': out += '\b'; continue;
            case 'f': out += '\f'; continue;
            case '\r':
                // A backslash at a line end continues the string on the next line: neither byte is
                // kept, and CR LF counts as one line end.
                if (i < n && at(data, i) == '\n')
                    ++i;
                continue;
            case '\n':
                continue;
            default:
                break;
            }
            if (c >= '0' && c <= '7') {
                int value = c - '0';
                // Up to three octal digits in all: \101 is 65, \53 stops early at 43. A value
                // above 255, such as \400, keeps only its low eight bits, here 0.
                for (int k = 0; k < 2 && i < n && at(data, i) >= '0' && at(data, i) <= '7'; ++k)
                    value = value * 8 + (at(data, i++) - '0');
                out += char(uint8_t(value & 0xFF));
                continue;
            }
            // An unknown escape loses its backslash, which also covers the escaped parentheses and
            // the escaped backslash; none of them touches depth.
            out += char(c);
            continue;
        }
        out += char(c);
    }
}

// Pairs digits through high, which holds the first digit of a pair or -1 when none is waiting.
// White space between digits is skipped, so <48 6> gives the bytes 0x48 and 0x60.
void readHex(const QByteArray& data, int32_t& i, QByteArray& out)
{
    const int32_t n = int32_t(data.size());
    int high = -1;
    while (i < n) {
        const uint8_t c = at(data, i++);
        if (c == '>')
            break;
        if (IsContentWhite(c))
            continue;
        int v = hexValue(c);
        // A character that is no hex digit counts as 0 instead of being dropped, so the digits
        // after it keep their place in the pairs.
        if (v < 0)
            v = 0;
        if (high < 0) {
            high = v;
        } else {
            out += char(uint8_t(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0)
        out += char(uint8_t(high * 16));
}

void readName(const QByteArray& data, int32_t& i, QByteArray& out)
{
    const int32_t n = int32_t(data.size());
    while (i < n) {
        const uint8_t c = at(data, i);
        if (IsContentWhite(c) || IsContentDelimiter(c))
            break;
        ++i;
        // Only a # with a hex digit after it is an escape: #41 becomes A, while the # in a#z stays
        // as it is.
        if (c == '#' && i < n && hexValue(at(data, i)) >= 0) {
            const int high = hexValue(at(data, i++));
            if (i < n && hexValue(at(data, i)) >= 0) {
                out += char(uint8_t(high * 16 + hexValue(at(data, i++))));
            } else {
                out += char(uint8_t(high * 16));
                // The second character is dropped, unless it ends the name.
                if (i < n && !IsContentWhite(at(data, i)) && !IsContentDelimiter(at(data, i)))
                    ++i;
            }
            continue;
        }
        out += char(c);
    }
}

// Numbers: an optional sign, digits, an optional point and fraction. An
// integer part past 32 bits makes the token a real.
void readNumber(const QByteArray& data, int32_t& i, TOBJBuf& token)
{
    const int32_t n = int32_t(data.size());
    bool negative = false;
    if (at(data, i) == '-' || at(data, i) == '+') {
        negative = at(data, i) == '-';
        ++i;
    }
    double value = 0;
    while (i < n && isDigit(at(data, i)))
        value = value * 10 + (at(data, i++) - '0');
    bool real = false;
    if (i < n && at(data, i) == '.') {
        real = true;
        ++i;
        double weight = 0.1;
        while (i < n && isDigit(at(data, i))) {
            value += (at(data, i++) - '0') * weight;
            weight /= 10;
        }
    }
    if (negative)
        value = -value;
    // A point makes the token real even with no digits after it, so 12. is real and 12 an integer.
    // 2147483648 is one past the limit and becomes real too, with IntValue left at 0, which is why
    // readers should go through Number().
    if (!real && value >= double(std::numeric_limits<int32_t>::min()) &&
        value <= double(std::numeric_limits<int32_t>::max())) {
        token.Kind = tkInteger;
        token.IntValue = int32_t(value);
        token.RealValue = value;
    } else {
        token.Kind = tkReal;
        token.RealValue = value;
    }
}

} // namespace

void TPDFContentsObject::NextToken(const QByteArray& data, int32_t& position, TOBJBuf& token)
{
    token.Text.clear();
    token.Kind = tkNone;
    token.BoolValue = 0;
    token.IntValue = 0;
    token.RealValue = 0;
    const int32_t n = int32_t(data.size());
    int32_t i = position < 1 ? 0 : position - 1;
    for (;;) {
        while (i < n && IsContentWhite(at(data, i)))
            ++i;
        if (i < n && at(data, i) == '%') {
            while (i < n && at(data, i) != '\r' && at(data, i) != '\n')
                ++i;
            continue;
        }
        break;
    }
    if (i >= n) {
        token.Kind = tkEnd;
        position = n + 1;
        return;
    }
    const uint8_t c = at(data, i);
    if (c == '(') {
        ++i;
        readLiteral(data, i, token.Text);
        token.Kind = tkString;
    } else if (c == ')' || c == '{' || c == '}') {
        ++i;
        token.Text = QByteArray(1, char(c));
        token.Kind = tkError;
    } else if (c == '-' || c == '.' || isDigit(c) ||
               (c == '+' && i + 1 < n && (isDigit(at(data, i + 1)) || at(data, i + 1) == '.'))) {
        const int32_t start = i;
        readNumber(data, i, token);
        token.Text = data.mid(start, i - start);
    } else if (c == '/') {
        ++i;
        readName(data, i, token.Text);
        token.Kind = tkName;
    } else if (c == '<') {
        // Must be tested before the hex string, as both start with the same character.
        if (i + 1 < n && at(data, i + 1) == '<') {
            i += 2;
            token.Text = "<<";
            token.Kind = tkOperator;
        } else {
            ++i;
            readHex(data, i, token.Text);
            token.Kind = tkString;
        }
    } else if (c == '>') {
        if (i + 1 < n && at(data, i + 1) == '>') {
            i += 2;
            token.Text = ">>";
            token.Kind = tkOperator;
        } else {
            ++i;
            token.Text = ">";
            token.Kind = tkError;
        }
    } else if (c == '[' || c == ']') {
        ++i;
        token.Text = QByteArray(1, char(c));
        token.Kind = tkBracket;
    } else {
        const int32_t start = i;
        while (i < n && !IsContentWhite(at(data, i)) && !IsContentDelimiter(at(data, i)))
            ++i;
        // i has already passed the whole word, so a word cut to the limit does not leave its tail
        // behind as a second token.
        token.Text = data.mid(start, std::min(i - start, kMaxWordLength));
        if (token.Text == "true" || token.Text == "false") {
            token.Kind = tkBoolean;
            token.BoolValue = token.Text == "true";
        } else if (token.Text == "null") {
            token.Kind = tkNull;
        } else {
            token.Kind = tkOperator;
        }
    }
    position = i + 1;
}

bool TPDFContentsObject::SkipInlineImageData(const QByteArray& data, int32_t& position)
{
    const int32_t n = int32_t(data.size());
    // One white-space byte follows "ID" before the data.
    int32_t i = position < 1 ? 0 : position - 1;
    if (i < n && IsContentWhite(at(data, i)))
        ++i;
    // The data may hold the letters EI by chance, so a pair counts only when set apart on both
    // sides. With no image bytes at all, the white space skipped above serves as the one before.
    for (; i + 1 < n; ++i) {
        if (at(data, i) != 'E' || at(data, i + 1) != 'I')
            continue;
        const bool before = i == 0 || IsContentWhite(at(data, i - 1));
        const bool after = i + 2 >= n || IsContentWhite(at(data, i + 2)) || IsContentDelimiter(at(data, i + 2));
        if (before && after) {
            position = i + 3;
            return true;
        }
    }
    position = n + 1;
    return false;
}

const TOBJBuf& TPDFPageCmdList::Get(int32_t index) const
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("operand index out of range");
    return items_[size_t(index)];
}

QByteArray TPDFPageCmdList::GetOperator() const
{
    if (items_.empty() || items_.back().Kind != tkOperator)
        return {};
    return items_.back().Text;
}

bool TPSTokenizer::NextToken(QByteArray& token)
{
    token.clear();
    const int32_t n = int32_t(text_.size());
    int32_t i = position_ - 1;
    for (;;) {
        while (i < n && IsContentWhite(at(text_, i)))
            ++i;
        if (i < n && at(text_, i) == '%') {
            while (i < n && at(text_, i) != '\r' && at(text_, i) != '\n')
                ++i;
            continue;
        }
        break;
    }
    if (i >= n) {
        position_ = n + 1;
        return false;
    }
    constexpr int32_t kKeep = 255;
    // Cuts only what is returned; position_ still moves past the full token.
    auto keep = [&](int32_t start, int32_t end) { token = text_.mid(start, std::min(end - start, kKeep)); };
    const int32_t start = i;
    const uint8_t c = at(text_, i);
    if (c == '(') {
        ++i;
        while (i < n && !(at(text_, i) == ')' && at(text_, i - 1) != '\\'))
            ++i;
        if (i < n)
            ++i;
    } else if (c == '<') {
        ++i;
        while (i < n && at(text_, i) != '>')
            ++i;
        if (i < n)
            ++i;
    } else if (c == '[' || c == ']') {
        ++i;
    } else {
        // A lone delimiter that opens nothing is a token of its own.
        if (IsContentDelimiter(c))
            ++i;
        // With the slash taken above, a name comes back in one piece with its slash, as in
        // /CMapName.
        while (i < n && !IsContentWhite(at(text_, i)) && !IsContentDelimiter(at(text_, i)))
            ++i;
    }
    keep(start, i);
    position_ = i + 1;
    return true;
}

} // namespace tessivo::pdf::textextract
