#pragma once
// Reading one indirect object: at a file offset, or by number through the
// cross-reference table (object streams included), and resolving references
// inside a text by splicing the referenced objects' text in place.

#include "pdf/reader/parser/PdfTypes.h"

#include <QByteArray>
#include <QIODevice>
#include <cstdint>
#include <vector>

namespace tessivo::pdf {

// Text of the object at offset, cut before the earlier of marker and
// "endobj", its "n g obj" head and line ends stripped. Result: length of the
// cut text, -1 when the offset is beyond the file or neither end is found.
int64_t ReadObjectBodyAt(QIODevice* stream, QByteArray& text, const QByteArray& marker, int64_t offset);
// The same keeping the head's number and generation; -1 also when the head's
// two integers are missing.
int64_t ReadObjectAtOffset(QIODevice* stream, int64_t offset, QByteArray& text, int32_t& generation,
                           int32_t& number, const QByteArray& marker);

// Where the value of a plain object lies in its file (offsets, end
// exclusive): the end of its "n g obj" head, the value's first byte and the
// byte just past it as the lexer finds it (strings, comments and nesting
// minded, so a "stream" or "endobj" inside a string is no end), and the
// keyword that follows the value ("stream", "endobj", or empty for anything
// else) with its offset.
struct TObjectValueExtent {
    int32_t Number = 0;
    int32_t Generation = 0;
    int64_t HeadEnd = 0;
    int64_t ValueStart = 0;
    int64_t ValueEnd = 0;
    QByteArray Keyword;
    int64_t KeywordStart = 0;
    uint8_t Type = 0; // the value's type code
};
// False when there is no "n g obj" head at offset or the value does not end
// within the file and the text limit.
bool FindObjectValueExtent(QIODevice* stream, int64_t offset, TObjectValueExtent& extent);

// Reads one plain object through a growing buffer, finding the end of its
// value structurally.
class TGetObjectFromStream {
public:
    int64_t Limit = 0;
    int64_t LastRead = 0;
    int64_t Position = 0;
    QIODevice* Source = nullptr;
    QByteArray Buffer;

    bool ReadObject(TPDFStruct& document, int32_t number, bool checkStream, int64_t& dataOffset, QByteArray& text,
                    int32_t& generation);
    // FindObjectValueExtent through this reader's buffer.
    bool ReadExtent(QIODevice* source, int64_t offset, TObjectValueExtent& extent);

    bool Fill(int64_t n);
    bool NextByte(uint8_t& b);
    bool PeekByte(uint8_t& b);
    bool ReadChars(int64_t n, QByteArray& s);
    bool NextSignificantByte(uint8_t& b);
    bool SkipString();
    bool SkipArray();
    bool SkipDictionary();

private:
    // Empties the buffer and reads from offset of Source on; false when
    // offset is outside the source.
    bool startAt(int64_t offset);
    bool skipToken();
    bool skipHex();
    bool skipNested(uint8_t close);
    // Moves past the value whose first byte b was just read; isDict tells
    // whether it was a dictionary.
    bool skipValue(uint8_t b, bool& isDict);
    int depth_ = 0;
    int64_t fileOffset_ = 0; // file offset of Buffer[0]
};

bool ReadObjectByNumber(TPDFStruct& document, int32_t number, int32_t& generation, bool checkStream,
                        int64_t& dataOffset, QByteArray& text);
bool GetObjectData(TPDFStruct& document, int32_t number, int32_t& generation, bool withData, TBigByteArray& data,
                   QByteArray& text);
bool GetObjectText(TPDFStruct& document, int32_t number, QByteArray& text);
void ReadObjectFromObjectStream(TPDFStruct& document, int32_t number, QByteArray& text);
bool ExtractObjectFromObjectStream(const QByteArray& data, int32_t number, int32_t index, QByteArray& text,
                                   int32_t first, int32_t count);
int32_t ReadHeaderInteger(const QByteArray& data, int32_t& position, int32_t limit);
void GetObjectWithStreamDict(TPDFStruct& document, int32_t number, int32_t& generation, TStreamDict& dict,
                             int64_t& dataOffset, QByteArray& text);

uint8_t ResolveValueAt(TPDFStruct& document, QByteArray& text, int32_t& pos, bool keepPosition);
uint8_t FindKeyResolved(TPDFStruct& document, QByteArray& text, const QByteArray& key, int32_t& pos);
uint8_t FindKeyResolvedRaw(TPDFStruct& document, QByteArray& text, const QByteArray& key, int32_t& pos);
// A dictionary's own entry (never one inside a nested value), with a value
// given by reference spliced in place.
uint8_t FindTopLevelKeyResolved(TPDFStruct& document, QByteArray& text, const QByteArray& key, int32_t& pos);

// ReadObjectAtOffset of plain object number at offset with its head
// checked: where the head names another object or none, the object is read
// where a scan of the file finds it, and offset becomes that offset. The
// length of the cut text, or -1 when neither place gives the object.
int64_t ReadObjectAtEntry(TPDFStruct& document, int32_t number, int64_t& offset, QByteArray& text,
                          int32_t& generation, const QByteArray& marker);

// The "n g obj" head at a file offset; false when there is none.
bool ReadObjectHeadAt(QIODevice* stream, int64_t offset, int32_t& number, int32_t& generation);
// The same at the start of bytes read from the file.
bool ParseObjectHead(const QByteArray& bytes, int32_t& number, int32_t& generation);

// The object numbers an object stream lists, in its order (so the index of
// each is its position); false when the stream cannot be read.
bool ObjectStreamObjectNumbers(TPDFStruct& document, int32_t container, std::vector<int32_t>& numbers);

// ---- Page-tree kids given in place (TDirectKids) ----------------------------
// The number the dictionary at place index (from 0) of holder's /Kids goes
// by, given on the first call and taken out of the table's free range; 0
// when the table cannot take another number.
int32_t DirectKidNumber(TPDFStruct& document, TPDFObjectRef holder, int32_t index, const QByteArray& text);
// The kid given that number, or null.
const TDirectKid* FindDirectKid(const TPDFStruct& document, int32_t number);
// The object whose key encrypted the strings of that kid: the object of the
// file that holds it (through kids given in place inside one another);
// number 0 when its strings are stored clear (inside an object stream).
TPDFObjectRef DirectKidStringKey(const TPDFStruct& document, int32_t number);

// The generation written in the head of the plain object at entry's offset;
// -1 when the offset does not lead to "n g obj" of that number.
int32_t ReadObjectHeadGeneration(TPDFStruct& document, int32_t number);

} // namespace tessivo::pdf
