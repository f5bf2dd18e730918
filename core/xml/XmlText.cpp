/*
 * Turns 8-bit node texts into markup and back, and converts them to and from UTF-16, integers and
 * dates. One integer parser, textToInt, serves numeric character references, the fields of a date
 * and XmlStrToInt, so a change to what it accepts reaches all three. appendUtf8 likewise serves
 * both entity resolution and the UTF-16 encoder. The string conversions size a buffer for the
 * worst case, run the buffer routines, and drop the NUL that those count in their result; the ANSI
 * ones go through the shared code page functions instead. Nothing here keeps state between calls,
 * so the functions can be called in any order.
 */
#include "core/xml/XmlText.h"

#include "core/text/Encodings.h"
#include "core/time/DateTimeUtils.h"
#include "core/xml/XmlErrors.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>
#include <cmath>
#include <cstdio>
#include <vector>

namespace tessivo::xml {

namespace {

void replaceAll(std::string& s, const std::string& from, const std::string& to)
{
    // An empty pattern is found at every position, so the loop below would never end.
    if (from.empty())
        return;
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // The search resumes after the inserted text, so a replacement that contains the pattern
        // is not replaced again: "&" becomes "&amp;" once.
        pos += to.size();
    }
}

// Integer text as the platform's StrToInt takes it: leading spaces, a sign,
// decimal digits, or hexadecimal after "$" (or "x"); nothing after the digits.
bool textToInt(const std::string& s, int64_t& out)
{
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        ++i;
    }
    // Text with no digits fails, be it empty, a lone "-" or a lone "$". On each failure out keeps
    // its old value.
    if (i >= s.size())
        return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * (hex ? 16 : 10) + uint64_t(d);
        // Checked after each digit, so v stays within 32 bits between rounds and the 64-bit sum
        // cannot overflow, however long the text is.
        if (v > 0xFFFFFFFFull)
            return false;
    }
    // Hexadecimal digits give a 32-bit pattern, not a magnitude: "$FFFFFFFF" is -1, while the
    // decimal text "4294967295" is refused below.
    if (hex) {
        int64_t r = int64_t(int32_t(uint32_t(v)));
        out = neg ? -r : r;
        return true;
    }
    // The two limits differ by one, as in a signed 32-bit integer: "2147483647" and "-2147483648"
    // pass, "2147483648" does not.
    if (!neg && v > 0x7FFFFFFFull)
        return false;
    if (neg && v > 0x80000000ull)
        return false;
    out = neg ? -int64_t(v) : int64_t(v);
    return true;
}

// Does not check cp, so callers must keep out surrogates and values above U+10FFFF. Example:
// U+20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Works in one pass from left to right and never looks again at what it has produced, so
// "&amp;lt;" becomes "&lt;" and not "<". A reference that cannot be resolved is copied as it
// stands, so no text is lost and nothing is raised.
std::string unescapeXml(const std::string& text, bool utf8)
{
    std::string result;
    result.reserve(text.size());
    size_t pos = 0;
    while (true) {
        size_t amp = text.find('&', pos);
        if (amp == std::string::npos) {
            result.append(text, pos, std::string::npos);
            break;
        }
        result.append(text, pos, amp - pos);
        // Without a semicolon further on, no reference can be complete, and the rest is copied
        // literally, ampersand included.
        size_t semi = text.find(';', amp);
        if (semi == std::string::npos) {
            result.append(text, amp, std::string::npos);
            break;
        }
        std::string ref = text.substr(amp, semi - amp + 1);
        pos = semi + 1;
        if (ref.size() < 2 || ref[1] != '#') {
            if (ref == "&amp;")
                result += '&';
            else if (ref == "&lt;")
                result += '<';
            else if (ref == "&gt;")
                result += '>';
            else if (ref == "&apos;")
                result += '\'';
            else if (ref == "&quot;")
                result += '"';
            else
                result += ref;
            continue;
        }
        // Strips "&#" and ";". For "&#x41;" this leaves "x41", which becomes "$41" below, parses
        // as 65 and comes out as "A".
        std::string num = ref.substr(2, ref.size() - 3);
        int64_t n = -1;
        if (!num.empty()) {
            if (num[0] == 'x' || num[0] == 'X')
                num = "$" + num.substr(1);
            if (!textToInt(num, n))
                n = -1;
        }
        // Catches numbers that did not parse and negative ones. A pattern with the top bit set, as
        // in "&#xFFFFFFFF;", parses as -1 and so also stays as written.
        if (num.empty() || n < 0) {
            result += ref;
        } else if (utf8) {
            // Surrogate code points have no UTF-8 form; U+FFFF is no character.
            if (n <= 0xFFFE && !(n >= 0xD800 && n <= 0xDFFF))
                appendUtf8(result, uint32_t(n));
            else if (n >= 0x10000 && n <= 0x10FFFF)
                appendUtf8(result, uint32_t(n));
            else
                result += ref;
        } else {
            // The number is used directly as a byte of the ANSI text, with no conversion from
            // Unicode; larger numbers keep their reference form.
            if (n <= 254)
                result += char(n);
            else
                result += ref;
        }
    }
    return result;
}

// Day 0 of TDateTime as a Julian day number, the count QDate uses. Check: 1970-01-01 is TDateTime
// 25569, and 2415019 + 25569 = 2440588.
constexpr int64_t kJulianDay18991230 = 2415019;
constexpr int64_t kMsPerDay = 86400000;

} // namespace

std::string EscapeXmlAttribute(const std::string& text)
{
    std::string s = text;
    // The ampersand has to go first. Done later, it would also hit the references made by the
    // other steps and turn "&lt;" into "&amp;lt;".
    replaceAll(s, "&", "&amp;");
    replaceAll(s, "<", "&lt;");
    replaceAll(s, ">", "&gt;");
    replaceAll(s, "'", "&apos;");
    replaceAll(s, "\"", "&quot;");
    return s;
}

// Quotes stay as they are, since they have no special meaning in element content. Escaping ">"
// also keeps "]]>" from appearing there, which XML forbids.
std::string EscapeXmlValue(const std::string& text)
{
    std::string s = text;
    replaceAll(s, "&", "&amp;");
    replaceAll(s, "<", "&lt;");
    replaceAll(s, ">", "&gt;");
    return s;
}

std::string EscapeXmlComment(const std::string& text)
{
    std::string s = text;
    // Example: "---" becomes two spaces and "-" here, then gets one more space below.
    replaceAll(s, "--", "  ");
    if (!s.empty() && s.back() == '-')
        s += ' ';
    return s;
}

std::string EscapeXmlCData(const std::string& text)
{
    std::string s = text;
    // The split leaves "]]" at the end of one section and ">" at the start of the next. The result
    // is only valid between the CDATA markers that the writer puts around it: "a]]>b" reads back
    // as the sections "a]]" and ">b".
    replaceAll(s, "]]>", "]]]]><![CDATA[>");
    return s;
}

// The two forms differ only in numeric references: "&#233;" gives the bytes C3 A9 here and the
// single byte E9 in the ANSI form.
std::string UnescapeXmlUtf8(const std::string& text) { return unescapeXml(text, true); }
std::string UnescapeXmlAnsi(const std::string& text) { return unescapeXml(text, false); }

std::string QuoteXmlValue(const std::string& text)
{
    // Single quotes are used only when the text holds a double quote, so doubling in the loop can
    // only ever affect single quotes. UnquoteXmlValue undoes both forms.
    char q = text.find('"') == std::string::npos ? '"' : '\'';
    std::string out;
    out.reserve(text.size() + 2);
    out += q;
    for (char c : text) {
        out += c;
        if (c == q)
            out += q;
    }
    out += q;
    return out;
}

// Text that is too short or does not start with a quote comes back unchanged. Otherwise the value
// ends at the first quote that is not doubled, and what follows it is dropped; with no closing
// quote, the value runs to the end.
std::string UnquoteXmlValue(const std::string& text)
{
    if (text.size() < 2)
        return text;
    char q = text[0];
    if (q != '"' && q != '\'')
        return text;
    std::string out;
    size_t i = 1;
    while (i < text.size()) {
        if (text[i] == q) {
            // A doubled quote stands for one: 'a''b' gives a'b.
            if (i + 1 < text.size() && text[i + 1] == q) {
                out += q;
                i += 2;
                continue;
            }
            break;
        }
        out += text[i++];
    }
    return out;
}

bool TryEncodeXmlDateTime(int year, int month, int day, int hour, int minute, int second,
                          int msec, TDateTime& out)
{
    // The ranges are checked before the casts to 16 bits, where a month of 65537 would wrap to 1.
    // A day is only held to 31 here, whatever the month.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
        return false;
    const SYSTEMTIME st{.wYear = uint16_t(year), .wMonth = uint16_t(month), .wDay = uint16_t(day),
                        .wHour = uint16_t(hour), .wMinute = uint16_t(minute),
                        .wSecond = uint16_t(second), .wMilliseconds = uint16_t(msec)};
    return SystemTimeToDateTime(st, out);
}

void DecodeXmlDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                       int& second, int& msec)
{
    // Round to whole milliseconds first, so 23:59:59.9996 becomes the next day.
    double days = std::trunc(value);
    // The time of day is the distance from the whole part, also below zero: -1.25 is day -1,
    // 1899-12-29, at 06:00 and not at 18:00.
    double frac = std::fabs(value - days);
    int64_t ms = int64_t(std::llround(frac * double(kMsPerDay)));
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        days += value >= 0 ? 1 : -1;
    }
    QDate d = QDate::fromJulianDay(int64_t(days) + kJulianDay18991230);
    year = d.year();
    month = d.month();
    day = d.day();
    hour = int(ms / 3600000);
    minute = int(ms / 60000 % 60);
    second = int(ms / 1000 % 60);
    msec = int(ms % 1000);
}

std::string FormatXmlDate(TDateTime value)
{
    int y, mo, d, h, mi, s, ms;
    DecodeXmlDateTime(value, y, mo, d, h, mi, s, ms);
    char buf[64];
    // Tested after the rounding to milliseconds. A bare date is not shifted to UTC, so it names
    // the same day in every time zone, and ParseXmlDate reads it back without a shift.
    if (h == 0 && mi == 0 && s == 0 && ms == 0) {
        std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2d", y, mo, d);
        return buf;
    }
    // The long form carries "Z", so the local time is converted to UTC first,
    // by the program's rule for local times that a clock change skips or repeats.
    const QDateTime wall(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
    if (wall.isValid()) {
        const int offset = LocalOffsetAt(LocalTimeZone(), wall.toSecsSinceEpoch());
        // The offset is local time minus UTC in seconds, so it is subtracted: at 3600, 00:30 on 1
        // March becomes 23:30 on the day before, and the date fields must be read again too. ms is
        // added here because wall was built without it.
        const QDateTime utc = wall.addMSecs(ms - qint64(offset) * 1000);
        QDate ud = utc.date();
        QTime ut = utc.time();
        y = ud.year();
        mo = ud.month();
        d = ud.day();
        h = ut.hour();
        mi = ut.minute();
        s = ut.second();
        ms = ut.msec();
    }
    std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", y, mo, d, h, mi, s, ms);
    return buf;
}

TDateTime ParseXmlDate(const std::string& text)
{
    auto part = [&](size_t from1, size_t len) {
        // Positions count from 1. A field that starts past the end reads as empty, because substr
        // would throw std::out_of_range for a start beyond the text, and callers expect
        // EXmlException.
        if (from1 - 1 >= text.size())
            return std::string();
        return text.substr(from1 - 1, len);
    };
    auto required = [&](size_t from1, size_t len) {
        int64_t v;
        if (!textToInt(part(from1, len), v))
            throw EXmlException("date does not convert");
        return int(v);
    };
    // Seconds and milliseconds may be absent and then count as 0: "2024-01-02T10:20Z" gives
    // 10:20:00.000.
    auto optional = [&](size_t from1, size_t len) {
        int64_t v;
        return textToInt(part(from1, len), v) ? int(v) : 0;
    };
    int year = required(1, 4), month = required(6, 2), day = required(9, 2);
    int hour = 0, minute = 0, second = 0, msec = 0;
    bool hasZone = false;
    int offsetSecs = 0;
    if (text.size() > 16) {
        hour = required(12, 2);
        minute = required(15, 2);
        second = optional(18, 2);
        msec = optional(21, 3);
        // The scan starts right after the minutes, so the hyphens inside the date are not taken
        // for the sign of a zone.
        for (size_t i = 16; i < text.size(); ++i) {
            char c = text[i];
            if (c == 'Z' || c == 'z') {
                hasZone = true;
                break;
            }
            if (c == '+' || c == '-') {
                int64_t zh = 0, zm = 0;
                std::string rest = text.substr(i + 1);
                std::string hh = rest.substr(0, 2);
                // Takes the minutes from "+05:30" or "+0530"; "+05" alone has none and gets "0".
                std::string mm = rest.size() >= 5 && rest[2] == ':' ? rest.substr(3, 2)
                                 : rest.size() >= 4                 ? rest.substr(2, 2)
                                                                    : std::string("0");
                if (textToInt(hh, zh) && textToInt(mm, zm) && zh >= 0 && zh < 24 && zm >= 0 && zm < 60) {
                    hasZone = true;
                    // Seconds east of UTC: "+02:00" gives 7200 and "-05:30" gives -19800. The
                    // value is subtracted below, so 12:00+02:00 is 10:00 UTC.
                    offsetSecs = int((zh * 60 + zm) * 60) * (c == '-' ? -1 : 1);
                }
                break;
            }
        }
    }
    TDateTime result;
    // Runs even when a zone follows, so that bad fields raise before QDate and QTime are built
    // from them. Without a zone, this result is the answer.
    if (!TryEncodeXmlDateTime(year, month, day, hour, minute, second, msec, result))
        throw EXmlException("date does not convert");
    if (hasZone) {
        // The local wall clock of that instant, read from a UTC-spec value.
        const QDateTime utc = QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec),
                                        QTimeZone::utc())
                                  .addSecs(-offsetSecs);
        const QDateTime local = utc.addSecs(LocalTimeZone().offsetFromUtc(utc));
        if (!local.isValid() ||
            !TryEncodeXmlDateTime(local.date().year(), local.date().month(), local.date().day(),
                                  local.time().hour(), local.time().minute(), local.time().second(),
                                  local.time().msec(), result))
            throw EXmlException("date does not convert");
    }
    return result;
}

TDateTime ParseXmlDateDef(const std::string& text, TDateTime def)
{
    // Only a failed conversion leads to def; exceptions of other types pass through.
    try {
        return ParseXmlDate(text);
    } catch (const EXmlException&) {
        return def;
    }
}

int Utf8EncodeBuffer(char* dest, int destSize, const char16_t* source, int count)
{
    if (!dest || !source)
        return 0;
    int out = 0;
    const int room = destSize - 1; // keep one byte for the NUL
    for (int i = 0; i < count; ++i) {
        uint32_t cp = source[i];
        int units = 1;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && source[i + 1] >= 0xDC00 &&
            source[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (source[i + 1] - 0xDC00);
            units = 2;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD; // a lone surrogate half has no UTF-8 form
        }
        const int len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        // Stops before a character that does not fit whole, so a cut-off result is still
        // well-formed UTF-8.
        if (out + len > room)
            break;
        std::string tmp;
        appendUtf8(tmp, cp);
        for (char c : tmp)
            dest[out++] = c;
        i += units - 1;
    }
    // With destSize 0 nothing is written at all: room is -1, the loop stops at the first character
    // and the result is 1.
    if (destSize > 0)
        dest[out < destSize ? out : destSize - 1] = 0;
    return out + 1;
}

int Utf8DecodeBuffer(char16_t* dest, int destSize, const char* source, int count)
{
    if (!dest || !source)
        return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(source);
    int out = 0;
    const int room = destSize - 1;
    int i = 0;
    while (i < count && out < room) {
        unsigned char b = s[i];
        uint32_t cp;
        int len;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if (b >= 0xC0 && b < 0xE0) {
            cp = b & 0x1F;
            len = 2;
        } else if (b >= 0xE0 && b < 0xF0) {
            cp = b & 0x0F;
            len = 3;
        } else if (b >= 0xF0 && b < 0xF8) {
            cp = b & 0x07;
            len = 4;
        } else {
            cp = 0xFFFD; // a stray continuation byte or an invalid lead
            len = 0;
        }
        // Each continuation byte adds six bits: E2 82 AC starts as 2, then gives 0x82, then
        // 0x20AC.
        if (len > 1) {
            int k = 1;
            for (; k < len; ++k) {
                if (i + k >= count || (s[i + k] & 0xC0) != 0x80)
                    break;
                cp = (cp << 6) | (s[i + k] & 0x3F);
            }
            if (k < len) {
                // One bad sequence becomes one replacement character; the rest
                // of the text still converts.
                cp = 0xFFFD;
                // Skips only the bytes that belonged to the broken sequence. E2 41 gives U+FFFD
                // and then "A", because 41 is read again as a lead byte.
                len = k;
            } else if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) {
                cp = 0xFFFD;
            }
        }
        // A byte that cannot start a character still has to be consumed, or the loop would stand
        // still.
        if (len == 0)
            len = 1;
        if (cp >= 0x10000) {
            // A surrogate pair is written whole or not at all, so the output never ends in half a
            // character.
            if (out + 2 > room)
                break;
            dest[out++] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
            dest[out++] = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            dest[out++] = char16_t(cp);
        }
        i += len;
    }
    if (destSize > 0)
        dest[out < destSize ? out : destSize - 1] = 0;
    return out + 1;
}

std::string WideToUtf8Str(const QString& text)
{
    if (text.isEmpty())
        return {};
    // Three bytes per unit are enough: a single unit needs at most three, and a surrogate pair
    // needs four for its two units. The extra byte is for the NUL.
    std::vector<char> buf(size_t(text.size()) * 3 + 1);
    int n = Utf8EncodeBuffer(buf.data(), int(buf.size()), reinterpret_cast<const char16_t*>(text.utf16()),
                             int(text.size()));
    if (n < 1)
        return {};
    return std::string(buf.data(), size_t(n - 1));
}

QString Utf8ToWideStr(const std::string& text)
{
    if (text.empty())
        return {};
    // No byte yields more than one unit: even a four-byte form gives only two, and each
    // replacement character uses up at least one byte. So the text always fits, with one unit for
    // the NUL.
    std::vector<char16_t> buf(text.size() + 1);
    int n = Utf8DecodeBuffer(buf.data(), int(buf.size()), text.data(), int(text.size()));
    if (n < 1)
        return {};
    return QString(reinterpret_cast<const QChar*>(buf.data()), n - 1);
}

// The ANSI page is the program's shared Windows-1252 conversion; only the
// shape differs here (std::string node texts, one character at a time).

char16_t AnsiCharToUnicode(unsigned char c)
{
    if (c < 0x80)
        return char16_t(c);
    // Only bytes from 0x80 up need the page's table; at(0) relies on the conversion giving a
    // character for the byte.
    return CodePageToWideStr(QByteArray(1, char(c)), kAnsiCodePage).at(0).unicode();
}

bool UnicodeToAnsiChar(char16_t unit, unsigned char& out)
{
    const int b = WideCharToCodePageByte(unit, kAnsiCodePage);
    // A negative result means the page has no such character; out is then left untouched.
    if (b < 0)
        return false;
    out = static_cast<unsigned char>(b);
    return true;
}

// The qualifier selects the shared conversion; the bare name would find this function itself.
std::string WideToAnsiStr(const QString& text) { return tessivo::WideToAnsiStr(text).toStdString(); }

QString AnsiToWideStr(const std::string& text)
{
    return CodePageToWideStr(QByteArray::fromStdString(text), kAnsiCodePage);
}

std::string AnsiToUtf8Str(const std::string& text) { return WideToUtf8Str(AnsiToWideStr(text)); }
std::string Utf8ToAnsiStr(const std::string& text) { return WideToAnsiStr(Utf8ToWideStr(text)); }

namespace {
// Bytes from 0x80 up are left alone, so the letters of a UTF-8 or ANSI text outside ASCII match
// only when their bytes are equal.
inline char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
} // namespace

bool MatchTextAt(const std::string& subText, const std::string& text, int position)
{
    if (position < 1)
        return false;
    // Bytes from position to the end, computed in 64 bits: in a text of 4, position 3 leaves 2. A
    // position beyond the text gives zero or less, so the loop below never reads outside it.
    const int64_t remaining = int64_t(text.size()) - position + 1;
    if (remaining < int64_t(subText.size()))
        return false;
    for (size_t i = 0; i < subText.size(); ++i)
        if (upperAscii(subText[i]) != upperAscii(text[size_t(position) - 1 + i]))
            return false;
    return true;
}

bool FindTextFrom(const std::string& subText, const std::string& text, int start, int limit,
                  int& position)
{
    position = 0;
    const int64_t n = std::min<int64_t>(int64_t(text.size()), limit);
    // The last start at which a match still ends within both the text and limit. With 10 bytes,
    // limit 8 and a subText of 3, last is 6, covering positions 6 to 8.
    const int64_t last = n - int64_t(subText.size()) + 1;
    for (int64_t p = std::max(start, 1); p <= last; ++p) {
        if (MatchTextAt(subText, text, int(p))) {
            position = int(p);
            return true;
        }
    }
    return false;
}

bool XmlStrToInt(const std::string& text, int& out)
{
    int64_t v;
    if (!textToInt(text, v))
        return false;
    out = int(v);
    return true;
}

bool SameXmlName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upperAscii(a[i]) != upperAscii(b[i]))
            return false;
    return true;
}

} // namespace tessivo::xml
