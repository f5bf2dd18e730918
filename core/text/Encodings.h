#pragma once
// Conversions between 8-bit and wide texts and the small encodings other
// formats rest on: code pages, the two forms of a PDF text string, JavaScript
// string escapes, HTML character references and length-prefixed strings.
//
// The ANSI code page is Windows-1252. Single-byte Windows and OEM code pages
// have tables of their own (Qt 6.4 converts none of them); the double-byte
// East Asian code pages go through the C library's iconv.

#include <QByteArray>
#include <QString>
#include <cstdint>

class QIODevice;
class QObject;

namespace tessivo {

inline constexpr int kAnsiCodePage = 1252;
inline constexpr int CP_ACP = 0;      // the ANSI code page
inline constexpr int CP_OEMCP = 1;    // the OEM code page (437)
inline constexpr int CP_UTF8 = 65001;

// Characters the code page cannot hold become '?'; an unknown code page gives
// an empty text.
QByteArray WideToCodePageStr(const QString& text, int codePage);
QByteArray WideToAnsiStr(const QString& text);
// The byte that holds the character in a single-byte code page; -1 when the
// page has none for it (never for a surrogate half) or is no single-byte page.
int WideCharToCodePageByte(char16_t c, int codePage);
// Bytes the code page leaves undefined become U+FFFD (0x80-0x9F: the C1 control).
QString CodePageToWideStr(const QByteArray& text, int codePage);
// True when the conversions above know the code page.
bool IsCodePageSupported(int codePage);
// The default ANSI code page of a Windows locale identifier (LCID); 1252 when
// the locale gives none.
int GetLocaleAnsiCodePage(uint32_t locale);

// ---- PDF text strings -------------------------------------------------------

// Decodes a PDF text string: UTF-16 with either byte-order mark, UTF-8 with
// EF BB BF, else PDFDocEncoding as the reader maps it (controls, 127, 159 and
// 173 read as a space).
QString PDFTextBytesToWide(const char* bytes, qsizetype count);
QString PDFTextStringToWide(const QByteArray& text);
// Copies 16-bit units with their two bytes swapped; byteCount even and > 0.
void SwapWideByteOrder(const void* source, void* destination, qsizetype byteCount);
// Single bytes when every character has a PDFDocEncoding byte that reads back
// as that character; otherwise UTF-16BE, with FE FF in front when asked.
QByteArray WideCharsToPDFTextString(const QChar* chars, qsizetype count, bool withByteOrderMark);
// A Windows-1252 text as a PDF text string: single bytes where they do,
// else UTF-16BE after FE FF; empty for an empty text.
QByteArray AnsiToPDFTextStringMarked(const QByteArray& text);
// The PDFDocEncoding byte that reads back as c, or -1.
int PDFDocEncodingByte(char32_t c);

// ---- Escapes ----------------------------------------------------------------

QString EscapeJSString(const QString& text);
QString DecodeHTMLEntities(const QString& text);

// ---- Streams ------------------------------------------------------------------

// 32-bit little-endian length, then the bytes.
void WriteStreamString(const QByteArray& text, QIODevice& stream);
// Empty when the length cannot be read, is not positive or exceeds what the
// stream still holds.
QByteArray ReadStreamString(QIODevice& stream);

// The object's stored properties (Q_PROPERTY, objectName excepted) as a list
// in the component-stream form: list-begin marker, name and typed value per
// property, two list-end markers. Both routines live in
// tessivo_core_streaming, the one codec of that form (ObjectStreaming.h).
void WritePersistentProperties(const QObject& object, QIODevice& stream);
// Reads such a list into the object's properties of the same names; false when
// the list is damaged (the properties read until then stay set).
bool ReadPersistentProperties(QObject& object, QIODevice& stream);

} // namespace tessivo
