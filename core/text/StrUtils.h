#pragma once
// Text routines every subsystem calls: string builders over a pre-sized
// buffer, wide search and replace, capitalisation, the number texts of the
// renamer's expressions, the tag strings of the settings texts, and the test
// of dot-separated extension lists. Positions are 1-based, as the callers
// count them.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace tessivo {

// Joins many short pieces without quadratic reallocation: the buffer is
// allocated once at the given capacity, grows in steps of 20000 characters
// and is kept by GetAndClear for the next use.
class TfastStringAppend {
public:
    explicit TfastStringAppend(int32_t capacity);
    int32_t Append(const QByteArray& text);
    int32_t Append(const char* text, int32_t length);
    QByteArray GetAndClear();

    int32_t Capacity() const { return capacity_; }
    int32_t Used() const { return used_; }

private:
    QByteArray buffer_;
    int32_t capacity_;
    int32_t used_ = 0;
};

class TfastWStringAppend {
public:
    explicit TfastWStringAppend(int32_t capacity);
    int32_t Append(const QString& text);
    int32_t Append(QChar c);
    QString GetAndClear();

    int32_t Capacity() const { return capacity_; }
    int32_t Used() const { return used_; }

private:
    QString buffer_;
    int32_t capacity_;
    int32_t used_ = 0;
};

inline constexpr int kGrowStep = 20000;

// ---- Wide search and replace --------------------------------------------

enum ReplaceFlags : int { rfReplaceAll = 1, rfIgnoreCase = 2 };

// 1-based position of sub in text at or after offset; 0 when absent or offset <= 0.
int WidePosEx(const QString& sub, const QString& text, int offset = 1);
QString WideReplace(const QString& text, const QString& find, const QString& replacement, int flags);
// 0-based starts of the matches WideReplace (or, with wholeWords,
// WideReplaceWholeWords) replaces with these flags: callers can size the
// result before it is made.
std::vector<qsizetype> WideReplaceMatches(const QString& text, const QString& find, int flags, bool wholeWords);
// Only matches bounded by the text's ends or by tab, LF, CR, space, ! ( ) , . ?
QString WideReplaceWholeWords(const QString& text, const QString& find, const QString& replacement,
                              int flags);
// Each character of the set becomes the replacement; doubled replacements are then
// collapsed once (used to clean file names).
QString WideReplaceChars(const QString& text, const QString& characters, const QString& replacement);
// 1-based position of the last character of text that is one of delimiters; 0 when none.
int WideLastDelimiter(const QString& delimiters, const QString& text);
bool IsURL(const QString& text);
int IndexOfStrCase(const QString& text, const QStringList& list);

// ---- Capitalisation and number texts -------------------------------------

// One character for one character, so lengths and positions stay.
QString WideUpperCase(const QString& text);
QString WideLowerCase(const QString& text);
QString WideCapitalizeWords(const QString& text);
QString WideCapitalizeFirst(const QString& text);
QString IntToBinStr(int64_t value, int minimumWidth);
QString IntToRoman(int64_t value);
QString IntToStrZeroPad(int width, int64_t value);
// Bates numbers: the value with at least digitCount digits, of which the
// rightmost digitCount remain, put in place of every "%1" of the template.
QString FormatPaddedNumber(const QString& templ, int digitCount, int64_t value);

// ---- Tag strings ---------------------------------------------------------
// Elements "<name>value</name>" in an 8-bit text of the ANSI code page; names
// match without regard to case; only the first element of a name counts.

bool HasTag(const QByteArray& tagString, const QByteArray& name);
QByteArray GetTagValue(const QByteArray& tagString, const QByteArray& name, bool trim);
QByteArray GetTagValueDef(const QByteArray& tagString, const QByteArray& name, bool trim,
                          const QByteArray& def);
// The same over UTF-16 text, for tag strings kept as such (settings texts
// whose values may hold any character).
bool HasTagW(const QString& tagString, const QString& name);
QString GetTagValueW(const QString& tagString, const QString& name, bool trim);
// Replaces the first element of the name by newElement (a whole element, or
// empty to remove it with the CR LF after it); appends newElement when the
// name is missing and append is set. With all, further elements of the name
// after the inserted text are replaced as well.
void ReplaceTag(QByteArray& tagString, const QByteArray& name, const QByteArray& newElement,
                bool all, bool append);

// True when ext + "." occurs in list + "." (".tif" in ".pdf.tif.tiff"); case-sensitive.
bool ExtInList(const QString& ext, const QString& list);

// Lower-cases an 8-bit text of the ANSI code page (Windows-1252) by its own rules.
QByteArray AnsiLowerCase(const QByteArray& text);

} // namespace tessivo
