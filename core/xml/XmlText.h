#pragma once
// Text routines of the XML unit: escaping, quoting, entity resolution, the
// UTF-8 and ANSI (Windows-1252) conversions of node texts, the date format of
// typed values, and case-insensitive searching in byte strings.
//
// Node texts are 8-bit strings (std::string): UTF-8 in a UTF-8 document, else
// Windows-1252. Wide strings are QString (UTF-16).

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tessivo::xml {

// Days since 1899-12-30, the time of day as the fraction; local time.
using TDateTime = double;

std::string EscapeXmlAttribute(const std::string& text);
std::string EscapeXmlValue(const std::string& text);
// "--" becomes two spaces; a trailing "-" gets a space after it so that the
// comment cannot run into its closing "-->".
std::string EscapeXmlComment(const std::string& text);
// Body of a CDATA section as written: every "]]>" is split over two sections.
std::string EscapeXmlCData(const std::string& text);

std::string UnescapeXmlUtf8(const std::string& text);
std::string UnescapeXmlAnsi(const std::string& text);

std::string QuoteXmlValue(const std::string& text);
std::string UnquoteXmlValue(const std::string& text);

// "yyyy-mm-dd" for a value at midnight, else "yyyy-mm-ddThh:nn:ss.zzzZ" in UTC.
// Local time is the program's (core/time/DateTimeUtils.h), with its rule for
// local times that a clock change skips or repeats.
std::string FormatXmlDate(TDateTime value);
// Fixed positions; a zone designator (Z, +hh:mm, -hh:mm) after the time turns
// the time into local time. Raises EXmlException when it does not convert.
TDateTime ParseXmlDate(const std::string& text);
TDateTime ParseXmlDateDef(const std::string& text, TDateTime def);

// Calendar helpers for TDateTime (the Delphi convention: negative values keep
// the time of day as a positive fraction).
bool TryEncodeXmlDateTime(int year, int month, int day, int hour, int minute, int second,
                          int msec, TDateTime& out);
void DecodeXmlDateTime(TDateTime value, int& year, int& month, int& day, int& hour,
                       int& minute, int& second, int& msec);

// Buffer conversions between UTF-16 units and UTF-8. Characters outside the
// Basic Multilingual Plane travel as surrogate pairs in UTF-16 and as four-byte
// forms in UTF-8; a malformed UTF-8 sequence decodes as U+FFFD. Results count
// the terminating NUL: units or bytes written + 1; 0 for a nil pointer.
int Utf8EncodeBuffer(char* dest, int destSize, const char16_t* source, int count);
int Utf8DecodeBuffer(char16_t* dest, int destSize, const char* source, int count);

std::string WideToUtf8Str(const QString& text);
QString Utf8ToWideStr(const std::string& text);
std::string AnsiToUtf8Str(const std::string& text);
std::string Utf8ToAnsiStr(const std::string& text);

// The ANSI code page (Windows-1252) in the shape of node texts: the program's
// shared conversions (core/text/Encodings.h) over std::string, one character
// at a time where the codecs need it. A character the page cannot hold becomes
// '?', as the platform's conversion does.
std::string WideToAnsiStr(const QString& text);
QString AnsiToWideStr(const std::string& text);
char16_t AnsiCharToUnicode(unsigned char c);
// The ANSI byte of a UTF-16 unit; false when the page has none.
bool UnicodeToAnsiChar(char16_t unit, unsigned char& out);

// 1-based positions, ASCII letters compared without regard to case.
bool MatchTextAt(const std::string& subText, const std::string& text, int position);
bool FindTextFrom(const std::string& subText, const std::string& text, int start, int limit,
                  int& position);

// Integer text as the platform's StrToInt reads it: decimal, or hexadecimal
// after "$"; false when it does not convert to a 32-bit integer.
bool XmlStrToInt(const std::string& text, int& out);

// ASCII case-insensitive equality of names.
bool SameXmlName(const std::string& a, const std::string& b);

} // namespace tessivo::xml
