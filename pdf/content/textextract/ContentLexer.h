#pragma once
// The content-stream lexer (TPDFContentsObject), the operand list of the
// next operator (TPDFPageCmdList) and the small PostScript-style tokenizer
// of CMap and ToUnicode streams (TPSTokenizer). Positions are 1-based.

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace tessivo::pdf::textextract {

// Token kinds.
enum TTokenKind : uint8_t {
    tkNone = 0,
    tkBoolean = 1,
    tkInteger = 2,
    tkReal = 3,
    tkString = 4,
    tkName = 6,
    tkNull = 7,
    tkBracket = 9,
    tkOperator = 13,
    tkError = 14,
    tkEnd = 15,
};

struct TOBJBuf {
    QByteArray Text; // string bytes, name without its slash, bracket or word
    uint8_t Kind = tkNone;
    uint8_t BoolValue = 0;
    int32_t IntValue = 0;
    double RealValue = 0;

    bool IsNumber() const { return Kind == tkInteger || Kind == tkReal; }
    double Number() const { return Kind == tkInteger ? double(IntValue) : RealValue; }
};

// Longest operator word kept; the rest of a longer word is read and dropped.
constexpr int32_t kMaxWordLength = 129;

class TPDFContentsObject {
public:
    // The next token of data from position on; kind tkEnd at the end.
    void NextToken(const QByteArray& data, int32_t& position, TOBJBuf& token);
    // After the "ID" operator: moves past the inline image's data and its
    // "EI" (white space before it and white space or the end after it);
    // false when no such "EI" follows, the position then at the end.
    bool SkipInlineImageData(const QByteArray& data, int32_t& position);
};

// The operands of the next operator, the operator last.
class TPDFPageCmdList {
public:
    void Add(const TOBJBuf& token) { items_.push_back(token); }
    // Throws std::out_of_range for an index beyond the count.
    const TOBJBuf& Get(int32_t index) const;
    // The last entry's text when it is an operator, else empty.
    QByteArray GetOperator() const;
    // An integer entry as a double, else the stored real.
    double GetNumber(int32_t index) const { return Get(index).Number(); }
    int32_t Count() const { return int32_t(items_.size()); }
    void Clear() { items_.clear(); }

private:
    std::vector<TOBJBuf> items_;
};

// Tokens of CMap files and ToUnicode streams: strings, hexadecimal strings
// and dictionaries' "<<" come back as their text with their brackets.
class TPSTokenizer {
public:
    explicit TPSTokenizer(const QByteArray& text) : text_(text) {}
    // False at the end of the text, with an empty token. At most 255 bytes of
    // a token are kept.
    bool NextToken(QByteArray& token);

private:
    QByteArray text_;
    int32_t position_ = 1;
};

// White space of both tokenizers: NUL, TAB, LF, FF, CR, space.
bool IsContentWhite(uint8_t c);
// "%", "(", ")", "/", "<", ">", "[", "]", "{", "}".
bool IsContentDelimiter(uint8_t c);

} // namespace tessivo::pdf::textextract
