#pragma once
// The PDF lexer and value readers. Every routine takes a text and a 1-based
// position that it advances; reading past the end gives type 0, an empty text
// or 0, never a fault.

#include "pdf/reader/parser/PdfTypes.h"

#include <QByteArray>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tessivo::pdf {

// Value type codes.
enum : uint8_t {
    vtNone = 0,
    vtBoolean = 1,
    vtInteger = 2,
    vtReal = 3,
    vtLiteralString = 4,
    vtHexString = 5,
    vtName = 6,
    vtNull = 7,
    vtArray = 9,
    vtDictionary = 10,
    vtStream = 11,
    vtReference = 12,
};

// Raised by ReadPDFReal for malformed number text.
class EPDFConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// 1 white space, 2 delimiter, 0 regular.
uint8_t PDFCharClass(uint8_t c);
inline bool IsPDFWhite(uint8_t c) { return PDFCharClass(c) == 1; }
inline bool IsPDFDelimiter(uint8_t c) { return PDFCharClass(c) == 2; }
inline bool IsPDFRegular(uint8_t c) { return PDFCharClass(c) == 0; }
// Value of a hexadecimal digit, -1 for any other byte.
inline int PDFHexDigitValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

uint8_t GetNextValueType(const QByteArray& text, int32_t& pos);
uint8_t GetValueType(const QByteArray& text);
bool ReadTextChar(const QByteArray& text, int32_t& pos, char& ch);
bool PeekTextChar(const QByteArray& text, int32_t pos, char& ch);
char NextNonEOLChar(const QByteArray& text, int32_t& pos);
bool IsStringType(uint8_t code);
bool IsNumberType(uint8_t code);
void SkipValue(uint8_t code, const QByteArray& text, int32_t& pos);
void ReadValueText(uint8_t code, const QByteArray& text, int32_t& pos, QByteArray& s);

// Walks the entries of a dictionary, pos just inside its "<<": each Next()
// reads one key and the type of its value and leaves pos at the value, which
// the caller reads or skips. Ends at the first thing that is not a key, at a
// key without a value, and when reading the previous value did not move pos
// on (damaged data must not loop).
class TDictionaryEntries {
public:
    TDictionaryEntries(const QByteArray& text, int32_t& pos) : text_(text), pos_(pos) {}
    bool Next(QByteArray& key, uint8_t& valueType);

private:
    const QByteArray& text_;
    int32_t& pos_;
    int32_t afterKey_ = -1;
};

// Follows a literal string byte by byte after its opening "(", minding nested
// parentheses and backslash escapes: Feed() is true for the ")" that ends it.
struct TLiteralStringEnd {
    int Depth = 1;
    int Backslashes = 0;
    bool Feed(uint8_t c)
    {
        const bool escaped = (Backslashes & 1) != 0;
        if (c == '\\') {
            ++Backslashes;
            return false;
        }
        Backslashes = 0;
        if (escaped)
            return false;
        if (c == '(')
            ++Depth;
        else if (c == ')' && --Depth == 0)
            return true;
        return false;
    }
};

bool ReadPDFBoolean(const QByteArray& text, int32_t& pos);
void ReadNullText(const QByteArray& text, int32_t& pos, QByteArray& s);
int64_t ReadPDFInteger(const QByteArray& text, int32_t& pos);
void ReadPDFNumberText(const QByteArray& text, int32_t& pos, QByteArray& s);
// Throws EPDFConvertError on malformed text ("-", ".", "1.2.3").
double ReadPDFReal(const QByteArray& text, int32_t& pos);
// The same without the exception: false (value 0) for malformed text.
bool TryReadPDFReal(const QByteArray& text, int32_t& pos, double& value);
// Code 2 or 3; malformed reals give 0 here.
double ReadNumberValue(uint8_t code, const QByteArray& text, int32_t& pos);

void ReadPDFName(const QByteArray& text, int32_t& pos, QByteArray& s);
QByteArray DecodeNameEscapes(const QByteArray& s);
QByteArray EscapePDFName(const QByteArray& s);

void ReadLiteralStringRaw(const QByteArray& text, int32_t& pos, QByteArray& s);
QByteArray UnescapePDFString(const QByteArray& s);
QByteArray EscapePDFString(const QByteArray& s);
void ReadPDFString(const QByteArray& text, int32_t& pos, QByteArray& s);
void ReadHexStringRaw(const QByteArray& text, int32_t& pos, QByteArray& s);
QByteArray HexTextToBytes(const QByteArray& s);
void ReadHexString(const QByteArray& text, int32_t& pos, QByteArray& s);
void ReadStringValue(uint8_t code, const QByteArray& text, int32_t& pos, QByteArray& s);

void ReadReferenceText(const QByteArray& text, int32_t& pos, QByteArray& s);
void ReadReference(const QByteArray& text, int32_t& pos, TPDFObjectRef& ref);

void ReadArrayText(const QByteArray& text, int32_t& pos, QByteArray& s);
void ReadBracketedText(const QByteArray& text, int32_t& pos, QByteArray& s);
int32_t ReadArrayItems(const QByteArray& text, int32_t& pos, std::vector<QByteArray>& items);
void ReadDictionaryText(const QByteArray& text, int32_t& pos, QByteArray& s);
void ReadDictionaryRaw(const QByteArray& text, int32_t& pos, QByteArray& s);
void ReadPDFRect(const QByteArray& text, int32_t& pos, TPDFDoubleRect& rect);

// First occurrence of key followed by white space or a delimiter, anywhere in
// the text (also inside nested values).
uint8_t FindKey(const QByteArray& text, const QByteArray& key, int32_t& pos);
// The position just after the first occurrence of key that a delimiter or
// white space follows (the key is whole there), or 0 when there is none.
int32_t FindWholeKey(const QByteArray& text, const QByteArray& key);
// Only the top-level entries of the text's first dictionary.
uint8_t FindTopLevelKey(const QByteArray& text, const QByteArray& key, int32_t& pos);
// False when the text's dictionary names a /Type other than type; one
// without a /Type passes.
bool TypeAbsentOrIs(const QByteArray& text, const QByteArray& type);
int32_t FindWholeWord(const QByteArray& text, const QByteArray& word);
int32_t FindDictEntryRange(const QByteArray& text, const QByteArray& key, int32_t& length);
// The next literal or hexadecimal string after position pos (0: from the
// start), decoded: pos ends on its opening byte, end on its closing one.
// Comments and the "<<" of dictionaries are passed over.
bool FindNextPDFString(const QByteArray& text, int32_t& pos, int32_t& end, QByteArray& s);

// Skips white space and comments (structural walks use it between values).
void SkipWhiteAndComments(const QByteArray& text, int32_t& pos);

} // namespace tessivo::pdf
