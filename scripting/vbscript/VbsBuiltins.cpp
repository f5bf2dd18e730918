/*
 * Implements the VBScript runtime library: text, number, date, locale, array and host functions,
 * and the named constants. A caller finds a function by name, then passes the entry to
 * VbsCallLibrary, which checks the argument count before it runs the handler; handlers rely on
 * this and index their required arguments untested. A handler returns an error value and writes
 * its answer through out. The context carries what calls share: the locale, which SetLocale
 * replaces for later calls, the random sequence, the string limit and the host that runs code and
 * shows dialogs.
 */
#include "scripting/vbscript/VbsBuiltins.h"

#include "scripting/dispatch/Dispatch.h"
#include "scripting/vbscript/VbsArray.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QStringDecoder>
#include <QTime>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <sys/time.h>

namespace tessivo::scripting::vbs {

namespace {
// Own names: the library shares a translation unit with its neighbours.
namespace lib {

constexpr int kWrongArgs = 450;
constexpr int kCannotCreate = 429;
// An argument left out travels as an error value with this code, so a gap in the middle of a call
// keeps its position. VbsMissingArgument makes it and VbsIsMissing recognises it.
constexpr HRESULT kParamNotFound = DISP_E_PARAMNOTFOUND;

VbsError err(int number) { return VbsError::of(number); }

bool isNull(const Variant& value)
{
    const Variant& v = value.deref();
    return !v.isArray() && v.type() == VarType::Null;
}

// False both past the end of the list and for a gap inside it, so handlers need one test for an
// optional argument.
bool present(const std::vector<Variant>& args, std::size_t i) { return i < args.size() && !VbsIsMissing(args[i]); }

VbsError toText(VbsLibraryContext& c, const Variant& v, QString* out) { return VbsToString(v, *c.locale, out); }
VbsError toNumber(VbsLibraryContext& c, const Variant& v, double* out) { return VbsToNumber(v, *c.locale, out); }

// A whole number as CLng reads it.
VbsError toLong(VbsLibraryContext& c, const Variant& v, std::int64_t* out)
{
    Variant l;
    // The condition is true when the call failed, and the error goes straight up to the caller.
    // The handlers below use this form throughout.
    if (VbsError e = VbsToInteger(v, VbsIntegerKind::Long, *c.locale, &l))
        return e;
    *out = l.intValue();
    return {};
}

// An optional whole-number argument.
VbsError optLong(VbsLibraryContext& c, const std::vector<Variant>& args, std::size_t i, std::int64_t def,
                 std::int64_t* out)
{
    // A gap and a short list both take the default. A Null that was really passed does not count
    // as absent and goes on to the conversion.
    if (!present(args, i)) {
        *out = def;
        return {};
    }
    return toLong(c, args[i], out);
}

// Compare mode: 0 binary, 1 text.
VbsError compareMode(VbsLibraryContext& c, const std::vector<Variant>& args, std::size_t i, bool* text)
{
    // An absent mode compares binary. Mode 2 is refused, although the constant vbDatabaseCompare
    // has that value.
    std::int64_t mode = 0;
    if (VbsError e = optLong(c, args, i, 0, &mode))
        return e;
    if (mode < 0 || mode > 1)
        return err(vbsInvalidCall);
    *text = mode == 1;
    return {};
}

// Takes the length as a double so that a huge request is refused before it is cast to a size or
// allocated. Callers must run it before that cast.
VbsError checkLength(VbsLibraryContext& c, double length)
{
    if (!(length >= 0)) // NaN too
        return err(vbsInvalidCall);
    if (length > double(c.maxStringLength))
        return err(vbsOutOfStringSpace);
    return {};
}

// Case folding that keeps every unit where it was, so that positions found
// in the folded text hold in the original.
QString folded(const QString& s)
{
    // Unit by unit, ß stays a single unit where a full fold would write ss. Replace and Split
    // depend on this: they search the folded text and cut the original at the same positions.
    QString out = s;
    for (QChar& ch : out)
        ch = ch.toCaseFolded();
    return out;
}

Variant str(QString s) { return Variant::fromString(std::move(s)); }

// Arguments of a string function: Null gives Null.
#define NULL_GIVES_NULL(i)                                                                                   \
    do {                                                                                                     \
        if ((i) < args.size() && isNull(args[i])) {                                                          \
            *out = Variant::null();                                                                          \
            return {};                                                                                       \
        }                                                                                                    \
    } while (0)

// ---- Windows-1252

int ansiOf(QChar ch)
{
    // Built once, on the first call, by decoding each of the 256 byte values and turning the
    // result round.
    static const QHash<ushort, int> table = [] {
        QHash<ushort, int> t;
        QStringDecoder dec("windows-1252");
        for (int i = 0; i < 256; ++i) {
            const char b = char(i);
            const QString s = dec.decode(QByteArrayView(&b, 1));
            if (s.size() == 1)
                t.insert(s[0].unicode(), i);
        }
        return t;
    }();
    // A character the code page cannot hold answers 63, the code of the question mark, and not an
    // error.
    return table.value(ch.unicode(), '?');
}

QChar charOfAnsi(int code)
{
    // Built once and indexed by the code itself, so callers must keep the code within 0 to 255:
    // Chr tests the range and String wraps into it.
    static const QString table = [] {
        QByteArray bytes(256, 0);
        for (int i = 0; i < 256; ++i)
            bytes[i] = char(i);
        QStringDecoder dec("windows-1252");
        QString s = dec.decode(bytes);
        // Codes the page leaves undefined keep their own value.
        if (s.size() != 256) {
            // A decoder that dropped or expanded a byte would shift the entries after it. Decoding
            // byte by byte keeps index i the character of code i.
            s.clear();
            for (int i = 0; i < 256; ++i) {
                const char b = char(i);
                const QString one = QStringDecoder("windows-1252").decode(QByteArrayView(&b, 1));
                s += one.size() == 1 ? one[0] : QChar(i);
            }
        }
        return s;
    }();
    return table[code];
}

// ---- strings

VbsError fnAsc(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out, int kind)
{
    if (isNull(args[0]))
        return err(vbsInvalidUseOfNull);
    QString s;
    if (VbsError e = toText(c, args[0], &s))
        return e;
    if (s.isEmpty())
        return err(vbsInvalidCall);
    // The euro sign, U+20AC, shows the three kinds: Asc gives its Windows-1252 code 128, AscB the
    // low byte of the unit, 172, and AscW the whole unit, 8364.
    switch (kind) {
    case 0: *out = Variant::fromI2(std::int16_t(ansiOf(s[0]))); break;
    case 1: *out = Variant::fromI2(std::int16_t(s[0].unicode() & 0xFF)); break;
    // The answer is a 16-bit Integer, so units above 32767 come out negative: U+FFFD gives -3.
    default: *out = Variant::fromI2(std::int16_t(s[0].unicode())); break;
    }
    return {};
}
VbsError fnAscA(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return fnAsc(c, a, o, 0); }
VbsError fnAscB(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return fnAsc(c, a, o, 1); }
VbsError fnAscW(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return fnAsc(c, a, o, 2); }

VbsError fnChrKind(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out, int kind)
{
    if (isNull(args[0]))
        return err(vbsInvalidUseOfNull);
    std::int64_t n = 0;
    if (VbsError e = toLong(c, args[0], &n))
        return e;
    // Negative codes down to -32768 are accepted because AscW returns them: -3 & 0xFFFF is 0xFFFD
    // again, so ChrW(AscW(s)) gives back the first unit.
    if (kind == 2) {
        if (n < -32768 || n > 65535)
            return err(vbsInvalidCall);
        *out = str(QString(QChar(ushort(n & 0xFFFF))));
        return {};
    }
    // This range also guards the 256-entry table that charOfAnsi indexes.
    if (n < 0 || n > 255)
        return err(vbsInvalidCall);
    *out = str(QString(kind == 0 ? charOfAnsi(int(n)) : QChar(ushort(n))));
    return {};
}
VbsError fnChr(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return fnChrKind(c, a, o, 0); }
VbsError fnChrB(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return fnChrKind(c, a, o, 1); }
VbsError fnChrW(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return fnChrKind(c, a, o, 2); }

// The two texts InStr, InStrRev and StrComp work on, folded for a text
// compare; null when either is Null (the answer is then Null).
struct TextPair {
    QString a, b;
    bool null = false;
};

// first is the index of the first text and modeAt that of the compare mode. The mode is checked
// before the texts, so a bad mode is an error even when a text is Null.
VbsError textPair(VbsLibraryContext& c, const std::vector<Variant>& args, std::size_t first, std::size_t modeAt,
                  TextPair* p)
{
    bool text = false;
    if (VbsError e = compareMode(c, args, modeAt, &text))
        return e;
    if (isNull(args[first]) || isNull(args[first + 1])) {
        p->null = true;
        return {};
    }
    if (VbsError e = toText(c, args[first], &p->a))
        return e;
    if (VbsError e = toText(c, args[first + 1], &p->b))
        return e;
    if (text) {
        p->a = folded(p->a);
        p->b = folded(p->b);
    }
    return {};
}

// InStr([start,] s1, s2[, compare]); bytes counts in bytes.
VbsError instr(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out, bool bytes)
{
    // With three arguments or more the first one is the start, so a compare mode can be given only
    // together with a start: InStr(1, "abc", "B", 1) answers 2. With two arguments the mode index
    // lies past the end and the compare is binary.
    std::size_t first = 0;
    std::int64_t start = 1;
    if (args.size() >= 3) {
        if (isNull(args[0]))
            return err(vbsInvalidUseOfNull);
        if (VbsError e = toLong(c, args[0], &start))
            return e;
        if (start < 1)
            return err(vbsInvalidCall);
        first = 1;
    }
    if (args.size() < first + 2)
        return VbsError{kWrongArgs, QStringLiteral("Wrong number of arguments or invalid property assignment")};
    TextPair pair;
    if (VbsError e = textPair(c, args, first, first + 2, &pair))
        return e;
    if (pair.null) {
        *out = Variant::null();
        return {};
    }
    const QString &s1 = pair.a, &s2 = pair.b;
    if (bytes) {
        // Positions count bytes of the UTF-16 text; a find starts at a unit.
        const std::int64_t unitStart = (start - 1) / 2;
        // Start 3 is unit (3 - 1) / 2 = 1, and a find at unit 1 is reported as 1 * 2 + 1 = 3.
        if (unitStart > s1.size()) {
            *out = Variant::fromInt(0);
            return {};
        }
        const qsizetype at = s1.indexOf(s2, unitStart);
        *out = Variant::fromInt(at < 0 ? 0 : std::int32_t(at * 2 + 1));
        return {};
    }
    // Answers 0 before the search, so an empty first text gives 0 even when the second is empty
    // too. In a text that is not empty, an empty second text is found at start.
    if (start > s1.size()) {
        *out = Variant::fromInt(0);
        return {};
    }
    const qsizetype at = s1.indexOf(s2, qsizetype(start - 1));
    *out = Variant::fromInt(at < 0 ? 0 : std::int32_t(at + 1));
    return {};
}
VbsError fnInStr(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return instr(c, a, o, false); }
VbsError fnInStrB(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return instr(c, a, o, true); }

VbsError fnInStrRev(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    // -1 stands for the end of the text, whose length is known only after the conversion further
    // down.
    std::int64_t start = -1;
    if (VbsError e = optLong(c, args, 2, -1, &start))
        return e;
    if (start == 0 || start < -1)
        return err(vbsInvalidCall);
    TextPair pair;
    if (VbsError e = textPair(c, args, 0, 3, &pair))
        return e;
    if (pair.null) {
        *out = Variant::null();
        return {};
    }
    const QString &s1 = pair.a, &s2 = pair.b;
    if (start == -1)
        start = s1.size();
    if (start > s1.size()) {
        *out = Variant::fromInt(0);
        return {};
    }
    // The match must end at or before start.
    const qsizetype from = qsizetype(start) - s2.size();
    // InStrRev("abcabc", "bc", 5) searches back from 5 - 2 = 3 and finds index 1, answer 2; the
    // later match would end at 6. A negative from is handled apart because lastIndexOf would count
    // it from the end.
    const qsizetype at = from < 0 ? -1 : s1.lastIndexOf(s2, from);
    *out = Variant::fromInt(at < 0 ? 0 : std::int32_t(at + 1));
    return {};
}

// Case follows the rules of the script's current locale, so SetLocale can change the answer.
VbsError caseFn(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out, bool upper)
{
    NULL_GIVES_NULL(0);
    QString s;
    if (VbsError e = toText(c, args[0], &s))
        return e;
    *out = str(upper ? c.locale->qlocale().toUpper(s) : c.locale->qlocale().toLower(s));
    return {};
}
VbsError fnUCase(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return caseFn(c, a, o, true); }
VbsError fnLCase(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return caseFn(c, a, o, false); }

// Left, Right and Mid over units; the B forms count bytes (two a unit).
VbsError sideFn(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out, bool right, bool bytes)
{
    // The count is checked before the text: Left(Null, -1) is an error, while Left(Null, 1) is
    // Null.
    if (isNull(args[1]))
        return err(vbsInvalidUseOfNull);
    std::int64_t n = 0;
    if (VbsError e = toLong(c, args[1], &n))
        return e;
    if (n < 0)
        return err(vbsInvalidCall);
    NULL_GIVES_NULL(0);
    QString s;
    if (VbsError e = toText(c, args[0], &s))
        return e;
    // An odd byte count loses its last byte: LeftB("abcd", 5) takes 5 / 2 = 2 units, "ab". A count
    // past the end gives the whole text.
    const qsizetype units = bytes ? qsizetype(n / 2) : qsizetype(std::min<std::int64_t>(n, s.size()));
    *out = str(right ? s.right(units) : s.left(units));
    return {};
}
VbsError fnLeft(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return sideFn(c, a, o, false, false); }
VbsError fnRight(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return sideFn(c, a, o, true, false); }
VbsError fnLeftB(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return sideFn(c, a, o, false, true); }
VbsError fnRightB(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return sideFn(c, a, o, true, true); }

VbsError midFn(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out, bool bytes)
{
    if (isNull(args[1]))
        return err(vbsInvalidUseOfNull);
    // -1 means up to the end. It can come only from an absent argument, as a negative length that
    // was passed is refused below.
    std::int64_t start = 0, length = -1;
    if (VbsError e = toLong(c, args[1], &start))
        return e;
    if (present(args, 2)) {
        if (isNull(args[2]))
            return err(vbsInvalidUseOfNull);
        if (VbsError e = toLong(c, args[2], &length))
            return e;
        if (length < 0)
            return err(vbsInvalidCall);
    }
    if (start < 1)
        return err(vbsInvalidCall);
    NULL_GIVES_NULL(0);
    QString s;
    if (VbsError e = toText(c, args[0], &s))
        return e;
    // Turns byte positions into unit positions: start 3 becomes (3 - 1) / 2 + 1 = 2, and length 4
    // becomes 2. The -1 for no length must stay as it is, hence the test.
    if (bytes) {
        start = (start - 1) / 2 + 1;
        if (length >= 0)
            length /= 2;
    }
    // A start past the end is no error and gives an empty text. The return also keeps the offset
    // passed to mid() within the text.
    if (start > s.size()) {
        *out = str(QString());
        return {};
    }
    *out = str(length < 0 ? s.mid(qsizetype(start - 1))
                           : s.mid(qsizetype(start - 1), qsizetype(std::min<std::int64_t>(length, s.size()))));
    return {};
}
VbsError fnMid(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return midFn(c, a, o, false); }
VbsError fnMidB(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return midFn(c, a, o, true); }

// Counts UTF-16 units, so a character outside the BMP counts as two, or as four bytes in LenB.
// Other values are measured as text: Len(123) is 3.
VbsError lenFn(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out, int unit)
{
    NULL_GIVES_NULL(0);
    QString s;
    if (VbsError e = toText(c, args[0], &s))
        return e;
    *out = Variant::fromInt(std::int32_t(s.size() * unit));
    return {};
}
VbsError fnLen(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return lenFn(c, a, o, 1); }
VbsError fnLenB(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return lenFn(c, a, o, 2); }

// Trims blanks (the space only, as the language does) on the sides asked.
VbsError trimFn(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out, bool left, bool right)
{
    NULL_GIVES_NULL(0);
    QString s;
    if (VbsError e = toText(c, args[0], &s))
        return e;
    // b never passes e, so a text of blanks alone ends with both equal and gives an empty text.
    qsizetype b = 0, e = s.size();
    if (left)
        while (b < e && s[b] == QLatin1Char(' '))
            ++b;
    if (right)
        while (e > b && s[e - 1] == QLatin1Char(' '))
            --e;
    *out = str(s.mid(b, e - b));
    return {};
}
VbsError fnTrim(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return trimFn(c, a, o, true, true); }
VbsError fnLTrim(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return trimFn(c, a, o, true, false); }
VbsError fnRTrim(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return trimFn(c, a, o, false, true); }

VbsError fnSpace(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    if (isNull(args[0]))
        return err(vbsInvalidUseOfNull);
    double n = 0;
    if (VbsError e = toNumber(c, args[0], &n))
        return e;
    // Rounded before the check, so a count of -0.4 becomes zero and passes, while -1 is refused.
    n = VbsRoundEven(n);
    if (VbsError e = checkLength(c, n))
        return e;
    *out = str(QString(qsizetype(n), QLatin1Char(' ')));
    return {};
}

VbsError fnString(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    if (isNull(args[0]))
        return err(vbsInvalidUseOfNull);
    double n = 0;
    if (VbsError e = toNumber(c, args[0], &n))
        return e;
    n = VbsRoundEven(n);
    if (VbsError e = checkLength(c, n))
        return e;
    NULL_GIVES_NULL(1);
    QChar ch;
    const Variant& v = args[1].deref();
    // Text gives its first character and anything else is a character code: String(3, "65") is
    // "666", String(3, 65) is "AAA".
    if (v.type() == VarType::String && !v.isArray()) {
        if (v.stringValue().isEmpty())
            return err(vbsInvalidCall);
        ch = v.stringValue()[0];
    } else {
        std::int64_t code = 0;
        if (VbsError e = toLong(c, v, &code))
            return e;
        // Wraps the code into 0 to 255 in both directions: 321 becomes 65, and -1 becomes 255. The
        // second % is needed because C++ keeps the sign of a negative remainder.
        ch = charOfAnsi(int(((code % 256) + 256) % 256));
    }
    *out = str(QString(qsizetype(n), ch));
    return {};
}

VbsError fnStrComp(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    TextPair pair;
    if (VbsError e = textPair(c, args, 0, 2, &pair))
        return e;
    if (pair.null) {
        *out = Variant::null();
        return {};
    }
    // compare() promises only the sign of its result, so it is brought to -1, 0 or 1 here.
    const int r = QString::compare(pair.a, pair.b);
    *out = Variant::fromI2(std::int16_t(r < 0 ? -1 : r > 0 ? 1 : 0));
    return {};
}

VbsError fnStrReverse(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    if (isNull(args[0]))
        return err(vbsInvalidUseOfNull);
    QString s;
    if (VbsError e = toText(c, args[0], &s))
        return e;
    // A character outside the BMP keeps its two units in order.
    QString r;
    r.reserve(s.size());
    for (qsizetype i = s.size(); i > 0;) {
        --i;
        // Going backwards the low half is met first. Both halves are added high half first, and
        // the second --i steps over the pair.
        if (i > 0 && s[i].isLowSurrogate() && s[i - 1].isHighSurrogate()) {
            r += s[i - 1];
            r += s[i];
            --i;
        } else {
            r += s[i];
        }
    }
    *out = str(std::move(r));
    return {};
}

VbsError fnReplace(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    // Null in any of the three texts is an error here, unlike the functions that answer Null for
    // it.
    for (std::size_t i = 0; i < 3; ++i)
        if (isNull(args[i]))
            return err(vbsInvalidUseOfNull);
    std::int64_t start = 1, count = -1;
    if (VbsError e = optLong(c, args, 3, 1, &start))
        return e;
    if (VbsError e = optLong(c, args, 4, -1, &count))
        return e;
    if (start < 1 || count < -1)
        return err(vbsInvalidCall);
    bool text = false;
    if (VbsError e = compareMode(c, args, 5, &text))
        return e;
    QString s, find, with;
    if (VbsError e = toText(c, args[0], &s))
        return e;
    if (VbsError e = toText(c, args[1], &find))
        return e;
    if (VbsError e = toText(c, args[2], &with))
        return e;
    // The result starts at start, as the language gives it.
    s = start > s.size() ? QString() : s.mid(qsizetype(start - 1));
    // An empty search text would be found at the same place over and over, so the loop below must
    // not see it. Even then the answer is the text from start onwards, not the whole original.
    if (find.isEmpty() || count == 0) {
        *out = str(std::move(s));
        return {};
    }
    const QString hay = text ? folded(s) : s;
    const QString needle = text ? folded(find) : find;
    // The places first: a result past the limit fails before it is built.
    std::vector<qsizetype> places;
    // Each search resumes behind the previous match, so matches do not overlap: "aa" is found once
    // in "aaa". A count of -1 sets no limit.
    for (qsizetype at = hay.indexOf(needle); at >= 0 && (count < 0 || std::int64_t(places.size()) < count);
         at = hay.indexOf(needle, at + needle.size()))
        places.push_back(at);
    // Worked out in doubles so that many matches times a long replacement cannot overflow an
    // integer. Replacing "bc" by "x" in "abcabc" gives 6 + 2 * (1 - 2) = 4, the length of "axax".
    const double length = double(s.size()) + double(places.size()) * (double(with.size()) - double(needle.size()));
    if (length > double(c.maxStringLength))
        return err(vbsOutOfStringSpace);
    QString r;
    r.reserve(qsizetype(length));
    qsizetype from = 0;
    for (qsizetype at : places) {
        // Copies from s and not from hay, so the parts that stay keep their original case in a
        // text compare.
        r.append(QStringView(s).mid(from, at - from));
        r.append(with);
        from = at + needle.size();
    }
    r.append(QStringView(s).mid(from));
    *out = str(std::move(r));
    return {};
}

Variant stringArray(const QStringList& parts)
{
    std::vector<Variant> values;
    values.reserve(std::size_t(parts.size()));
    for (const QString& p : parts)
        values.push_back(str(p));
    return Variant::fromArray(SafeArray::fromValues(std::move(values)));
}

VbsError fnSplit(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    if (isNull(args[0]))
        return err(vbsInvalidUseOfNull);
    QString s, delimiter = QStringLiteral(" ");
    if (VbsError e = toText(c, args[0], &s))
        return e;
    if (present(args, 1)) {
        if (isNull(args[1]))
            return err(vbsInvalidUseOfNull);
        if (VbsError e = toText(c, args[1], &delimiter))
            return e;
    }
    std::int64_t count = -1;
    if (VbsError e = optLong(c, args, 2, -1, &count))
        return e;
    if (count < -1)
        return err(vbsInvalidCall);
    bool text = false;
    if (VbsError e = compareMode(c, args, 3, &text))
        return e;
    QStringList parts;
    // An empty text gives an array without elements, not one with a single empty text.
    if (s.isEmpty() || count == 0) {
        *out = stringArray(parts);
        return {};
    }
    // The whole text becomes the one element. The loop below could not end with an empty
    // delimiter, as it would be found without moving on.
    if (delimiter.isEmpty()) {
        *out = stringArray({s});
        return {};
    }
    const QString hay = text ? folded(s) : s;
    const QString needle = text ? folded(delimiter) : delimiter;
    qsizetype from = 0;
    // count limits the pieces, and the last piece takes the unsplit rest: Split("a,b,c", ",", 2)
    // stops after "a" and then adds "b,c". With a count of 1 the loop does not run at all.
    while (count < 0 || parts.size() < count - 1) {
        const qsizetype at = hay.indexOf(needle, from);
        if (at < 0)
            break;
        parts.append(s.mid(from, at - from));
        from = at + needle.size();
    }
    parts.append(s.mid(from));
    *out = stringArray(parts);
    return {};
}

// The elements of a one-dimensional array.
VbsError vectorOf(const Variant& v, const std::vector<Variant>** out)
{
    // Hands out a pointer into the array itself, without a copy, so it holds only as long as the
    // argument is alive and unchanged. An array with no dimensions passes.
    const Variant& a = v.deref();
    if (!a.isArray())
        return err(vbsTypeMismatch);
    if (a.arrayValue()->dimensions() > 1)
        return err(vbsSubscriptOutOfRange);
    *out = &a.arrayValue()->elements();
    return {};
}

VbsError fnJoin(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    const std::vector<Variant>* items = nullptr;
    if (VbsError e = vectorOf(args[0], &items))
        return e;
    QString delimiter = QStringLiteral(" ");
    if (present(args, 1)) {
        if (isNull(args[1]))
            return err(vbsInvalidUseOfNull);
        if (VbsError e = toText(c, args[1], &delimiter))
            return e;
    }
    QString r;
    for (std::size_t i = 0; i < items->size(); ++i) {
        if (i)
            r += delimiter;
        QString s;
        if (VbsError e = toText(c, (*items)[i], &s))
            return e;
        r += s;
        // Tested after each element, so an oversized result stops growing soon after it passes the
        // limit instead of at the end.
        if (std::size_t(r.size()) > c.maxStringLength)
            return err(vbsOutOfStringSpace);
    }
    *out = str(std::move(r));
    return {};
}

VbsError fnFilter(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    if (isNull(args[0]))
        return err(vbsInvalidUseOfNull);
    const std::vector<Variant>* items = nullptr;
    if (VbsError e = vectorOf(args[0], &items))
        return e;
    if (isNull(args[1]))
        return err(vbsInvalidUseOfNull);
    QString value;
    if (VbsError e = toText(c, args[1], &value))
        return e;
    bool include = true;
    if (present(args, 2))
        if (VbsError e = VbsToBoolean(args[2], *c.locale, &include))
            return e;
    bool text = false;
    if (VbsError e = compareMode(c, args, 3, &text))
        return e;
    const QString needle = text ? folded(value) : value;
    QStringList kept;
    for (const Variant& item : *items) {
        QString s;
        if (VbsError e = toText(c, item, &s))
            return e;
        // An empty search text is contained in each item, so it keeps them all, or none when
        // include is false.
        const bool has = (text ? folded(s) : s).contains(needle);
        // The text is kept as it was written; folding is used only for the test.
        if (has == include)
            kept.append(s);
    }
    *out = stringArray(kept);
    return {};
}

VbsError fnEscape(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    NULL_GIVES_NULL(0);
    QString s;
    if (VbsError e = toText(c, args[0], &s))
        return e;
    static const QByteArray safe = "@*_+-./";
    QString r;
    r.reserve(s.size());
    for (QChar ch : s) {
        const ushort u = ch.unicode();
        // The test for 128 comes first, so that isalnum and the cast to char see ASCII only. A
        // blank becomes %20, é (233) becomes %E9 and the euro sign %u20AC.
        if ((u < 128 && (std::isalnum(u) || safe.contains(char(u)))))
            r += ch;
        else if (u < 256)
            r += QLatin1Char('%') + QStringLiteral("%1").arg(u, 2, 16, QLatin1Char('0')).toUpper();
        else
            r += QLatin1String("%u") + QStringLiteral("%1").arg(u, 4, 16, QLatin1Char('0')).toUpper();
        // One unit can grow to six characters, so the limit is tested as the result grows and not
        // against the input.
        if (std::size_t(r.size()) > c.maxStringLength)
            return err(vbsOutOfStringSpace);
    }
    *out = str(std::move(r));
    return {};
}

VbsError fnUnescape(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    NULL_GIVES_NULL(0);
    QString s;
    if (VbsError e = toText(c, args[0], &s))
        return e;
    QString r;
    r.reserve(s.size());
    // Reads n hex digits at a position; false when the text ends too early or one of them is no
    // hex digit.
    auto hexAt = [&](qsizetype at, int n, ushort* value) {
        if (at + n > s.size())
            return false;
        bool ok = false;
        *value = ushort(s.mid(at, n).toUInt(&ok, 16));
        // toUInt alone would let through more than digits, such as a leading blank, so each
        // character is tested as well. Units from 128 up are passed as 0, which keeps isxdigit
        // within its range.
        for (int i = 0; i < n; ++i)
            if (!std::isxdigit(s[at + i].unicode() < 128 ? s[at + i].unicode() : 0))
                ok = false;
        return ok;
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        ushort v = 0;
        if (s[i] == QLatin1Char('%')) {
            if (i + 1 < s.size() && s[i + 1] == QLatin1Char('u') && hexAt(i + 2, 4, &v)) {
                r += QChar(v);
                // The form %uXXXX is six characters long; the loop's own ++i adds the sixth.
                i += 5;
                continue;
            }
            if (hexAt(i + 1, 2, &v)) {
                r += QChar(v);
                i += 2;
                continue;
            }
        }
        // A percent sign without valid digits after it is kept as written, so "100%" and "%zz"
        // come back unchanged.
        r += s[i];
    }
    *out = str(std::move(r));
    return {};
}

// ---- conversions

VbsError nullIs94(const std::vector<Variant>& args)
{
    // 94 is the language's "Invalid use of Null". The conversion functions refuse Null with it,
    // where Hex, Int or Len answer Null.
    return isNull(args[0]) ? err(vbsInvalidUseOfNull) : VbsError{};
}

VbsError fnCBool(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    if (VbsError e = nullIs94(args))
        return e;
    bool b = false;
    if (VbsError e = VbsToBoolean(args[0], *c.locale, &b))
        return e;
    *out = Variant::fromBool(b);
    return {};
}

VbsError integerFn(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out, VbsIntegerKind kind)
{
    if (VbsError e = nullIs94(args))
        return e;
    // The kind decides both the range and the type of the result, so CByte, CInt and CLng differ
    // in nothing else.
    return VbsToInteger(args[0], kind, *c.locale, out);
}
VbsError fnCByte(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o)
{
    return integerFn(c, a, o, VbsIntegerKind::Byte);
}
VbsError fnCInt(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o)
{
    return integerFn(c, a, o, VbsIntegerKind::Integer);
}
VbsError fnCLng(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o)
{
    return integerFn(c, a, o, VbsIntegerKind::Long);
}

VbsError fnCCur(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    if (VbsError e = nullIs94(args))
        return e;
    // Currency is held as a whole number of ten-thousandths: 1.5 is 15000.
    std::int64_t v = 0;
    if (VbsError e = VbsToCurrency(args[0], *c.locale, &v))
        return e;
    *out = Variant::fromCurrency(v);
    return {};
}

VbsError fnCDate(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    if (VbsError e = nullIs94(args))
        return e;
    double d = 0;
    if (VbsError e = VbsToDate(args[0], *c.locale, &d))
        return e;
    *out = Variant::fromDate(d);
    return {};
}

VbsError fnCDbl(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    if (VbsError e = nullIs94(args))
        return e;
    double d = 0;
    if (VbsError e = toNumber(c, args[0], &d))
        return e;
    *out = Variant::fromDouble(d);
    return {};
}

VbsError fnCSng(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    if (VbsError e = nullIs94(args))
        return e;
    double d = 0;
    if (VbsError e = toNumber(c, args[0], &d))
        return e;
    // A finite value too large for a Single must be caught before the cast. Infinities and NaN are
    // not caught here and go through it.
    if (std::isfinite(d) && std::fabs(d) > double(FLT_MAX))
        return err(vbsOverflow);
    *out = Variant::fromR4(float(d));
    return {};
}

VbsError fnCStr(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    if (VbsError e = nullIs94(args))
        return e;
    QString s;
    if (VbsError e = toText(c, args[0], &s))
        return e;
    *out = str(std::move(s));
    return {};
}

// Hex and Oct: Byte and Integer values in 16 bits, others as a Long.
VbsError radixFn(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out, int base)
{
    NULL_GIVES_NULL(0);
    const Variant& v = args[0].deref();
    std::uint32_t bits = 0;
    // The width shows for negative numbers: Hex of the Integer -1 is FFFF and of the Long -1
    // FFFFFFFF. True counts as -1 and so gives FFFF too.
    if (!v.isArray() && (v.type() == VarType::I2 || v.type() == VarType::UI1 || v.type() == VarType::Empty ||
                         v.type() == VarType::Bool)) {
        bits = v.type() == VarType::Bool ? (v.boolValue() ? 0xFFFFu : 0u) : std::uint16_t(v.intValue());
    } else {
        std::int64_t n = 0;
        if (VbsError e = toLong(c, v, &n))
            return e;
        bits = std::uint32_t(std::int32_t(n));
    }
    *out = str(QString::number(bits, base).toUpper());
    return {};
}
VbsError fnHex(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return radixFn(c, a, o, 16); }
VbsError fnOct(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return radixFn(c, a, o, 8); }

// Int and Fix keep the value's type; text becomes a Double.
VbsError wholeFn(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out, bool floorIt)
{
    NULL_GIVES_NULL(0);
    const Variant& v = args[0].deref();
    // A whole number is returned as it is, with its type. True becomes the Integer -1.
    if (!v.isArray() && (isWholeNumberType(v.type()) || v.type() == VarType::Bool)) {
        *out = v.type() == VarType::Bool ? Variant::fromI2(v.boolValue() ? -1 : 0) : v;
        return {};
    }
    if (!v.isArray() && v.type() == VarType::Empty) {
        *out = Variant::fromI2(0);
        return {};
    }
    if (!v.isArray() && v.type() == VarType::Currency) {
        // Integer division cuts towards zero, which is what Fix needs. For Int a negative value
        // with a fraction goes one lower: -1.5 is -15000, q is -1 and becomes -2, so the result is
        // -20000, or -2.
        std::int64_t q = v.currencyValue() / 10000;
        if (floorIt && v.currencyValue() < 0 && v.currencyValue() % 10000)
            --q;
        *out = Variant::fromCurrency(q * 10000);
        return {};
    }
    double d = 0;
    if (VbsError e = toNumber(c, v, &d))
        return e;
    // The two differ for negative numbers: -2.5 gives -3 with Int and -2 with Fix.
    const double r = floorIt ? std::floor(d) : std::trunc(d);
    if (!v.isArray() && v.type() == VarType::R4)
        *out = Variant::fromR4(float(r));
    else if (!v.isArray() && v.type() == VarType::Date)
        *out = Variant::fromDate(r);
    else
        *out = Variant::fromDouble(r);
    return {};
}
VbsError fnInt(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return wholeFn(c, a, o, true); }
VbsError fnFix(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return wholeFn(c, a, o, false); }

// A tristate argument: -1 true, 0 false, -2 the locale's default.
VbsError tristate(VbsLibraryContext& c, const std::vector<Variant>& args, std::size_t i, bool def, bool* out)
{
    std::int64_t v = -2;
    if (VbsError e = optLong(c, args, i, -2, &v))
        return e;
    // An absent argument arrives as -2 as well, and both take the caller's def. numberForm passes
    // true for the leading zero, false for the parentheses and true for the grouping.
    if (v == -2) {
        *out = def;
        return {};
    }
    if (v != -1 && v != 0)
        return err(vbsInvalidCall);
    *out = v == -1;
    return {};
}

// What the Format functions share: the number, the digits and the three
// tristates.
struct NumberForm {
    double value = 0;
    int digits = 2;
    bool leadingZero = true, parens = false, group = true;
};

VbsError numberForm(VbsLibraryContext& c, std::vector<Variant>& args, NumberForm* f)
{
    // Null is a type mismatch for the number formats, neither a Null answer nor error 94.
    if (isNull(args[0]))
        return err(vbsTypeMismatch);
    if (VbsError e = toNumber(c, args[0], &f->value))
        return e;
    std::int64_t digits = -1;
    if (VbsError e = optLong(c, args, 1, -1, &digits))
        return e;
    if (digits < -1 || digits > 255)
        return err(vbsInvalidCall);
    // -1, given or by default, means two digits.
    f->digits = digits == -1 ? 2 : int(digits);
    if (VbsError e = tristate(c, args, 2, true, &f->leadingZero))
        return e;
    if (VbsError e = tristate(c, args, 3, false, &f->parens))
        return e;
    return tristate(c, args, 4, true, &f->group);
}

// The digits of |value| with the locale's separators as the form asks.
QString digitsText(const VbsLocale& locale, const NumberForm& f, double magnitude)
{
    QLocale q = locale.qlocale();
    // q is a copy, so the option does not reach the locale the script shares with later calls.
    q.setNumberOptions(f.group ? QLocale::DefaultNumberOptions : QLocale::OmitGroupSeparator);
    QString s = q.toString(magnitude, 'f', f.digits);
    // Turns "0.50" into ".50". A lone "0" stays, and so does a zero followed by another digit.
    if (!f.leadingZero && s.startsWith(QLatin1Char('0')) && s.size() > 1 && !s[1].isDigit())
        s.remove(0, 1);
    return s;
}

bool isNegativeAfterRounding(const NumberForm& f)
{
    // A value that rounds to zero gets no sign: -0.001 with two digits scales to 0.1, which rounds
    // to 0, so the text is 0.00 without a minus.
    const double scale = std::pow(10.0, f.digits);
    return f.value < 0 && std::round(-f.value * scale) != 0;
}

VbsError fnFormatNumber(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    NumberForm f;
    if (VbsError e = numberForm(c, args, &f))
        return e;
    // The digits are made from the absolute value; the sign or the parentheses are put round them
    // afterwards.
    const QString digits = digitsText(*c.locale, f, std::fabs(f.value));
    const bool negative = isNegativeAfterRounding(f);
    if (!negative)
        *out = str(digits);
    else if (f.parens)
        *out = str(QLatin1Char('(') + digits + QLatin1Char(')'));
    else
        *out = str(c.locale->qlocale().negativeSign() + digits);
    return {};
}

VbsError fnFormatCurrency(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    NumberForm f;
    if (VbsError e = numberForm(c, args, &f))
        return e;
    const QLocale& q = c.locale->qlocale();
    // The locale's own placement of the symbol, over the digits asked for;
    // a negative amount takes the locale's minus sign before it.
    const QString positive = q.toCurrencyString(1.0, q.currencySymbol(), 0);
    // Formatting 1 without decimals gives a pattern such as $1. The digits then take the place of
    // the 1, so the symbol stays on the side where the locale puts it.
    const QString one = q.toString(1);
    const QString digits = digitsText(*c.locale, f, std::fabs(f.value));
    const qsizetype at = positive.indexOf(one);
    const QString text = positive.left(at) + digits + positive.mid(at + one.size());
    if (!isNegativeAfterRounding(f))
        *out = str(text);
    else if (f.parens)
        *out = str(QLatin1Char('(') + text + QLatin1Char(')'));
    else
        *out = str(q.negativeSign() + text);
    return {};
}

VbsError fnFormatPercent(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    NumberForm f;
    if (VbsError e = numberForm(c, args, &f))
        return e;
    // Scaled before both the digits and the sign are worked out, so rounding applies to the
    // percentage: 0.256 gives 25.60, and -0.00001 becomes -0.001 and loses its sign.
    f.value *= 100;
    const QString digits = digitsText(*c.locale, f, std::fabs(f.value));
    // The locale's percent form: the sign after the number, after a no-break
    // space where the locale writes one.
    const QLocale& q = c.locale->qlocale();
    QString suffix = q.percent();
    switch (q.language()) {
    case QLocale::German:
    case QLocale::Spanish:
    case QLocale::Swedish:
    case QLocale::NorwegianBokmal:
    case QLocale::Finnish:
    case QLocale::Czech:
    case QLocale::Danish:
    case QLocale::French:
    case QLocale::Russian: suffix = QChar(0xA0) + suffix; break;
    default: break;
    }
    const bool negative = isNegativeAfterRounding(f);
    const QString text = digits + suffix;
    if (!negative)
        *out = str(text);
    else if (f.parens)
        *out = str(QLatin1Char('(') + text + QLatin1Char(')'));
    else
        *out = str(q.negativeSign() + text);
    return {};
}

// ---- dates

const QDate kDayZero(1899, 12, 30);

// The parts of a day number.
struct DateParts {
    // The defaults are day 0 itself, 30 December 1899 at midnight.
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0;
    qint64 dayIndex = 0; // whole days from day 0
};

DateParts partsOf(double serial)
{
    DateParts p;
    int s = 0;
    // Everything below is derived from a whole day and a whole second, so the fraction of the
    // serial is split in one place. Days before day 0 have a negative index.
    VbsSplitDate(serial, &p.dayIndex, &s);
    kDayZero.addDays(p.dayIndex).getDate(&p.year, &p.month, &p.day);
    // Second 45296 of the day is 12:34:56: 45296 / 3600 = 12, 45296 / 60 % 60 = 34 and 45296 % 60
    // = 56.
    p.hour = s / 3600;
    p.minute = s / 60 % 60;
    p.second = s % 60;
    return p;
}

double serialOf(qint64 dayIndex, double secondsOfDay)
{
    return VbsTimeToDate(double(dayIndex) + secondsOfDay / 86400.0);
}

VbsError dateArg(VbsLibraryContext& c, const Variant& v, double* out)
{
    if (isNull(v))
        return err(vbsInvalidUseOfNull);
    return VbsToDate(v, *c.locale, out);
}

// Dates that were computed pass through here, so that arithmetic cannot hand a script a date out
// of range. The finite test comes first, so the range check does not see NaN or infinity.
VbsError checkedDate(double serial, Variant* out)
{
    if (!std::isfinite(serial) || !VbsDateInRange(serial))
        return err(vbsInvalidCall);
    *out = Variant::fromDate(serial);
    return {};
}

VbsError partFn(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out, char which)
{
    NULL_GIVES_NULL(0);
    double d = 0;
    if (VbsError e = dateArg(c, args[0], &d))
        return e;
    const DateParts p = partsOf(d);
    int v = 0;
    // 'n' stands for minutes, as in DateAdd's intervals, because 'm' is the month.
    switch (which) {
    case 'y': v = p.year; break;
    case 'm': v = p.month; break;
    case 'd': v = p.day; break;
    case 'h': v = p.hour; break;
    case 'n': v = p.minute; break;
    default: v = p.second; break;
    }
    *out = Variant::fromI2(std::int16_t(v));
    return {};
}
VbsError fnYear(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return partFn(c, a, o, 'y'); }
VbsError fnMonth(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return partFn(c, a, o, 'm'); }
VbsError fnDay(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return partFn(c, a, o, 'd'); }
VbsError fnHour(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return partFn(c, a, o, 'h'); }
VbsError fnMinute(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return partFn(c, a, o, 'n'); }
VbsError fnSecond(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return partFn(c, a, o, 's'); }

// 1 Sunday .. 7 Saturday of a day index.
int weekdayOf(qint64 dayIndex) { return int(((dayIndex + 6) % 7 + 7) % 7) + 1; }

// The first day of the week: 1-7, or 0 for the locale's.
VbsError firstDayArg(VbsLibraryContext& c, const std::vector<Variant>& args, std::size_t i, int* out)
{
    std::int64_t v = 1;
    if (VbsError e = optLong(c, args, i, 1, &v))
        return e;
    if (v < 0 || v > 7)
        return err(vbsInvalidCall);
    // Qt's Monday 1 becomes 1 % 7 + 1 = 2 and its Sunday 7 becomes 7 % 7 + 1 = 1, which is the
    // numbering used here.
    if (v == 0)
        v = int(c.locale->qlocale().firstDayOfWeek()) % 7 + 1; // Qt: Monday 1 .. Sunday 7
    *out = int(v);
    return {};
}

VbsError fnWeekday(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    int first = 1;
    // Checked before the date, so a bad first day is an error even when the date is Null.
    if (VbsError e = firstDayArg(c, args, 1, &first))
        return e;
    NULL_GIVES_NULL(0);
    double d = 0;
    if (VbsError e = dateArg(c, args[0], &d))
        return e;
    // Day 0 was a Saturday: (0 + 6) % 7 + 1 = 7. The answer then counts from the first day asked
    // for, so a Monday, 2, with first 2 gives (2 - 2 + 7) % 7 + 1 = 1.
    const int wd = weekdayOf(partsOf(d).dayIndex);
    *out = Variant::fromI2(std::int16_t((wd - first + 7) % 7 + 1));
    return {};
}

// The number and the abbreviate flag of WeekdayName and MonthName.
VbsError nameArgs(VbsLibraryContext& c, const std::vector<Variant>& args, std::int64_t* n, bool* abbreviate)
{
    if (isNull(args[0]))
        return err(vbsInvalidUseOfNull);
    if (VbsError e = toLong(c, args[0], n))
        return e;
    *abbreviate = false;
    // Null for the flag counts as false, whereas Null for the number is an error.
    if (present(args, 1) && !isNull(args[1]))
        return VbsToBoolean(args[1], *c.locale, abbreviate);
    return {};
}

VbsError fnWeekdayName(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    std::int64_t n = 0;
    bool abbreviate = false;
    if (VbsError e = nameArgs(c, args, &n, &abbreviate))
        return e;
    int first = 1;
    if (VbsError e = firstDayArg(c, args, 2, &first))
        return e;
    if (n < 1 || n > 7)
        return err(vbsInvalidCall);
    // Turns a position within the script's week into a weekday: position 1 with weeks from Monday,
    // first 2, gives (0 + 1) % 7 + 1 = 2, Monday, which is day 1 for Qt.
    const int sunday1 = int((n - 1 + first - 1) % 7) + 1; // 1 Sunday
    const int qtDay = sunday1 == 1 ? 7 : sunday1 - 1;      // Qt: 1 Monday
    *out = str(c.locale->qlocale().dayName(qtDay, abbreviate ? QLocale::ShortFormat : QLocale::LongFormat));
    return {};
}

VbsError fnMonthName(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    std::int64_t n = 0;
    bool abbreviate = false;
    if (VbsError e = nameArgs(c, args, &n, &abbreviate))
        return e;
    if (n < 1 || n > 12)
        return err(vbsInvalidCall);
    *out = str(c.locale->qlocale().monthName(int(n), abbreviate ? QLocale::ShortFormat : QLocale::LongFormat));
    return {};
}

// Intervals of DateAdd, DateDiff and DatePart.
enum class Interval { Year, Quarter, Month, DayOfYear, Day, Weekday, Week, Hour, Minute, Second };

VbsError intervalArg(VbsLibraryContext& c, const Variant& v, Interval* out)
{
    if (isNull(v))
        return err(vbsInvalidUseOfNull);
    QString s;
    if (VbsError e = toText(c, v, &s))
        return e;
    // Names match without regard to case, and as whole words, so "w" and "ww" cannot be taken for
    // each other.
    s = s.toLower();
    static const std::pair<const char*, Interval> names[] = {
        {"yyyy", Interval::Year}, {"q", Interval::Quarter},  {"m", Interval::Month},    {"y", Interval::DayOfYear},
        {"d", Interval::Day},     {"w", Interval::Weekday},  {"ww", Interval::Week},    {"h", Interval::Hour},
        {"n", Interval::Minute},  {"s", Interval::Second}};
    for (const auto& [name, iv] : names)
        if (s == QLatin1String(name)) {
            *out = iv;
            return {};
        }
    return err(vbsInvalidCall);
}

double secondsOfDay(const DateParts& p) { return p.hour * 3600.0 + p.minute * 60.0 + p.second; }

// A date moved by whole months, its day kept within the month reached.
VbsError addMonths(const DateParts& p, std::int64_t months, Variant* out)
{
    // Counts months from year 0. One month after 31 January 2024 is 2024 * 12 + 0 + 1 = 24289,
    // which is year 2024, month 2; the day is then cut from 31 to 29. The limits keep the year
    // within 100 to 9999 before QDate is asked.
    const std::int64_t total = std::int64_t(p.year) * 12 + (p.month - 1) + months;
    if (total < 100 * 12 || total >= 10000 * 12)
        return err(vbsInvalidCall);
    const int year = int(total / 12), month = int(total % 12) + 1;
    const int day = std::min(p.day, QDate(year, month, 1).daysInMonth());
    return checkedDate(serialOf(kDayZero.daysTo(QDate(year, month, day)), secondsOfDay(p)), out);
}

VbsError fnDateAdd(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    Interval iv;
    if (VbsError e = intervalArg(c, args[0], &iv))
        return e;
    if (isNull(args[1]) || isNull(args[2]))
        return err(vbsInvalidUseOfNull);
    double number = 0;
    if (VbsError e = toNumber(c, args[1], &number))
        return e;
    double d = 0;
    if (VbsError e = dateArg(c, args[2], &d))
        return e;
    // The bound keeps the cast to a whole number, and the products with 12 or 3600 below, far from
    // overflow.
    if (!std::isfinite(number) || std::fabs(number) > 1e9)
        return err(vbsInvalidCall);
    // The number is cut, not rounded: adding 1.9 days adds one day.
    const std::int64_t n = std::int64_t(std::trunc(number));
    const DateParts p = partsOf(d);
    const double t = VbsDateToTime(d);
    switch (iv) {
    case Interval::Year: return addMonths(p, n * 12, out);
    case Interval::Quarter: return addMonths(p, n * 3, out);
    case Interval::Month: return addMonths(p, n, out);
    // All three add plain days; the weekday interval does not skip weekends.
    case Interval::DayOfYear:
    case Interval::Day:
    case Interval::Weekday: return checkedDate(VbsTimeToDate(t + double(n)), out);
    case Interval::Week: return checkedDate(VbsTimeToDate(t + double(n) * 7), out);
    case Interval::Hour:
    case Interval::Minute:
    case Interval::Second: {
        const double unit = iv == Interval::Hour ? 3600 : iv == Interval::Minute ? 60 : 1;
        // Works in whole seconds so that the fraction of a day does not drift when times are added
        // again and again. An hour added to 23:30 gives 84600 + 3600 = 88200 seconds, which is the
        // next day at second 1800, 00:30.
        const double seconds = double(p.dayIndex) * 86400.0 + secondsOfDay(p) + double(n) * unit;
        // floor and not truncation, so that a total before day 0 still leaves a second of the day
        // from 0 up.
        const double days = std::floor(seconds / 86400.0);
        return checkedDate(serialOf(qint64(days), seconds - days * 86400.0), out);
    }
    }
    return err(vbsInvalidCall);
}

// Week-of-year rule: 1 the week of 1 January, 2 the first with four days,
// 3 the first full week; 0 the locale's (the first with four days where
// weeks start on Monday, else that of 1 January).
VbsError firstWeekArg(VbsLibraryContext& c, const std::vector<Variant>& args, std::size_t i, int* out)
{
    std::int64_t v = 1;
    if (VbsError e = optLong(c, args, i, 1, &v))
        return e;
    if (v < 0 || v > 3)
        return err(vbsInvalidCall);
    if (v == 0)
        v = c.locale->qlocale().firstDayOfWeek() == Qt::Monday ? 2 : 1;
    *out = int(v);
    return {};
}

// The day index where week 1 of a year starts.
qint64 weekOneStart(int year, int firstDay, int rule)
{
    const qint64 jan1 = kDayZero.daysTo(QDate(year, 1, 1));
    // The days from the start of the week to 1 January. In 2021 that is a Friday, 6; with weeks
    // from Monday, 2, the offset is (6 - 2 + 7) % 7 = 4, so that week starts on 28 December.
    const int offset = (weekdayOf(jan1) - firstDay + 7) % 7;
    const qint64 weekStart = jan1 - offset;
    switch (rule) {
    // 7 - offset is how many days of that week lie in the new year. With an offset of 4 only 3 do,
    // so week 1 starts a week later, on 4 January 2021.
    case 2: return 7 - offset >= 4 ? weekStart : weekStart + 7;
    case 3: return offset == 0 ? weekStart : weekStart + 7;
    default: return weekStart;
    }
}

// The week number of a day; under the rules that can leave the last days of
// December in the next year's week 1, they are counted there.
int weekOfYear(const DateParts& p, int firstDay, int rule)
{
    qint64 start = weekOneStart(p.year, firstDay, rule);
    // Rule 1 is left out, so the last days of December keep their high number although the next
    // year's week 1 has begun. The test for 9999 avoids asking for a year past the supported
    // range.
    if (rule != 1 && p.year < 9999 && p.dayIndex >= weekOneStart(p.year + 1, firstDay, rule))
        return 1;
    // Days before week 1 belong to the last week of the year before. Under rule 2 with weeks from
    // Monday, 1 January 2021 counts from 30 December 2019: 368 / 7 + 1 = 53.
    if (p.dayIndex < start)
        start = weekOneStart(p.year - 1, firstDay, rule);
    return int((p.dayIndex - start) / 7) + 1;
}

VbsError fnDatePart(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    Interval iv;
    if (VbsError e = intervalArg(c, args[0], &iv))
        return e;
    int firstDay = 1, rule = 1;
    if (VbsError e = firstDayArg(c, args, 2, &firstDay))
        return e;
    if (VbsError e = firstWeekArg(c, args, 3, &rule))
        return e;
    // Comes after the interval and both week options, so a wrong option is an error even for a
    // Null date.
    NULL_GIVES_NULL(1);
    double d = 0;
    if (VbsError e = dateArg(c, args[1], &d))
        return e;
    const DateParts p = partsOf(d);
    int v = 0;
    switch (iv) {
    case Interval::Year: v = p.year; break;
    // May gives (5 - 1) / 3 + 1 = 2.
    case Interval::Quarter: v = (p.month - 1) / 3 + 1; break;
    case Interval::Month: v = p.month; break;
    case Interval::DayOfYear: v = QDate(p.year, p.month, p.day).dayOfYear(); break;
    case Interval::Day: v = p.day; break;
    case Interval::Weekday: v = (weekdayOf(p.dayIndex) - firstDay + 7) % 7 + 1; break;
    case Interval::Week: v = weekOfYear(p, firstDay, rule); break;
    case Interval::Hour: v = p.hour; break;
    case Interval::Minute: v = p.minute; break;
    case Interval::Second: v = p.second; break;
    }
    *out = Variant::fromInt(v);
    return {};
}

VbsError fnDateDiff(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    Interval iv;
    if (VbsError e = intervalArg(c, args[0], &iv))
        return e;
    int firstDay = 1, rule = 1;
    if (VbsError e = firstDayArg(c, args, 3, &firstDay))
        return e;
    if (VbsError e = firstWeekArg(c, args, 4, &rule))
        return e;
    // Either date being Null makes the answer Null, but only once the interval and the week
    // options have been accepted.
    if (isNull(args[1]) || isNull(args[2])) {
        *out = Variant::null();
        return {};
    }
    double d1 = 0, d2 = 0;
    if (VbsError e = dateArg(c, args[1], &d1))
        return e;
    if (VbsError e = dateArg(c, args[2], &d2))
        return e;
    const DateParts a = partsOf(d1), b = partsOf(d2);
    const double sa = double(a.dayIndex) * 86400.0 + secondsOfDay(a);
    const double sb = double(b.dayIndex) * 86400.0 + secondsOfDay(b);
    double r = 0;
    // Most intervals count the boundaries crossed, not the time passed: from 31 December to 1
    // January is one year, one quarter and one month. The result is negative when the second date
    // is the earlier one.
    switch (iv) {
    case Interval::Year: r = b.year - a.year; break;
    case Interval::Quarter: r = (b.year * 4 + (b.month - 1) / 3) - (a.year * 4 + (a.month - 1) / 3); break;
    case Interval::Month: r = (b.year * 12 + b.month) - (a.year * 12 + a.month); break;
    case Interval::DayOfYear:
    case Interval::Day: r = double(b.dayIndex - a.dayIndex); break;
    // Whole spans of seven days, whatever weekday they start on: 13 days give 1.
    case Interval::Weekday: r = double((b.dayIndex - a.dayIndex) / 7); break;
    case Interval::Week: {
        // Week starts crossed: the first day of each week counted.
        auto weekStart = [&](qint64 day) { return day - (weekdayOf(day) - firstDay + 7) % 7; };
        // Both days are moved back to the start of their week, so the difference is a multiple of
        // 7. From a Saturday to the next day, with weeks from Sunday, this gives 1, while the
        // weekday interval gives 0.
        r = double((weekStart(b.dayIndex) - weekStart(a.dayIndex)) / 7);
        break;
    }
    // Each side is floored before subtracting, so 10:59 to 11:01 is one hour. Flooring keeps the
    // boundaries right for times before day 0 as well.
    case Interval::Hour: r = std::floor(sb / 3600.0) - std::floor(sa / 3600.0); break;
    case Interval::Minute: r = std::floor(sb / 60.0) - std::floor(sa / 60.0); break;
    case Interval::Second: r = sb - sa; break;
    }
    // A Long: seconds across more than 68 years do not fit.
    if (r < -2147483648.0 || r > 2147483647.0)
        return err(vbsOverflow);
    *out = Variant::fromInt(std::int32_t(r));
    return {};
}

// Whole numbers of DateSerial and TimeSerial's parts.
VbsError partArg(VbsLibraryContext& c, const Variant& v, double* out)
{
    if (isNull(v))
        return err(vbsInvalidUseOfNull);
    double d = 0;
    if (VbsError e = toNumber(c, v, &d))
        return e;
    // Rounded before the limit is tested, so the value that is checked is the one used. The limit
    // also keeps the sums in DateSerial and TimeSerial exact in a double.
    d = VbsRoundEven(d);
    if (!std::isfinite(d) || std::fabs(d) > 2147483647.0)
        return err(vbsOverflow);
    *out = d;
    return {};
}

VbsError fnDateSerial(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    double y = 0, m = 0, d = 0;
    double* const parts[] = {&y, &m, &d};
    for (std::size_t i = 0; i < 3; ++i)
        if (VbsError e = partArg(c, args[i], parts[i]))
            return e;
    // Years 0 to 29 become 2000 to 2029, and 30 to 99 become 1930 to 1999. This happens before
    // months are carried, so it depends only on the year as passed.
    if (y >= 0 && y < 30)
        y += 2000;
    else if (y >= 30 && y < 100)
        y += 1900;
    // Months outside 1 to 12 carry into the year: year 2024, month 14 is 2024 * 12 + 13 = 24301,
    // year 2025, month 2. Month 0 is December of the year before, which floor also gets right.
    const double months = y * 12 + (m - 1);
    const double year = std::floor(months / 12);
    if (year < 100 || year > 9999)
        return err(vbsInvalidCall);
    const int month = int(months - year * 12) + 1;
    // The day is added as a plain offset from the 1st and may leave the month: day 0 is the last
    // day of the month before.
    const double day = double(kDayZero.daysTo(QDate(int(year), month, 1))) + (d - 1);
    return checkedDate(day < 0 ? VbsTimeToDate(day) : day, out);
}

VbsError fnTimeSerial(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    double h = 0, m = 0, s = 0;
    double* const parts[] = {&h, &m, &s};
    for (std::size_t i = 0; i < 3; ++i)
        if (VbsError e = partArg(c, args[i], parts[i]))
            return e;
    // Parts may exceed their usual range or be negative, as only the sum counts: 90 minutes are
    // 5400 seconds, 0.0625 of a day, 01:30.
    const double seconds = h * 3600 + m * 60 + s;
    return checkedDate(VbsTimeToDate(seconds / 86400.0), out);
}

// The whole day index replaces the serial, so the time of day is gone from the answer.
VbsError fnDateValue(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    NULL_GIVES_NULL(0);
    double d = 0;
    if (VbsError e = dateArg(c, args[0], &d))
        return e;
    *out = Variant::fromDate(double(partsOf(d).dayIndex));
    return {};
}

// The fraction is rebuilt from whole seconds, so the answer lies from 0 up to just under 1, also
// for a date before day 0.
VbsError fnTimeValue(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    NULL_GIVES_NULL(0);
    double d = 0;
    if (VbsError e = dateArg(c, args[0], &d))
        return e;
    *out = Variant::fromDate(secondsOfDay(partsOf(d)) / 86400.0);
    return {};
}

VbsError fnIsDate(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    // Only a Date or a text that parses as one counts; a number answers False even where CDate
    // could convert it.
    const Variant& v = args[0].deref();
    bool is = false;
    if (!v.isArray() && v.type() == VarType::Date) {
        is = true;
    } else if (!v.isArray() && v.type() == VarType::String) {
        double d = 0;
        is = !VbsParseDate(v.stringValue(), *c.locale, &d).failed();
    }
    *out = Variant::fromBool(is);
    return {};
}

VbsError fnFormatDateTime(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    // As in the number formats, Null is a type mismatch here and not error 94.
    if (isNull(args[0]))
        return err(vbsTypeMismatch);
    double d = 0;
    if (VbsError e = VbsToDate(args[0], *c.locale, &d))
        return e;
    std::int64_t format = 0;
    if (VbsError e = optLong(c, args, 1, 0, &format))
        return e;
    if (format < 0 || format > 4)
        return err(vbsInvalidCall);
    const DateParts p = partsOf(d);
    QString text;
    switch (format) {
    case 0: text = VbsDateText(d, *c.locale); break;
    case 1: {
        // The long date; a two-digit year in the locale's pattern is widened.
        QString pattern = c.locale->qlocale().dateFormat(QLocale::LongFormat);
        if (!pattern.contains(QLatin1String("yyyy")))
            pattern.replace(QLatin1String("yy"), QLatin1String("yyyy"));
        text = c.locale->qlocale().toString(QDate(p.year, p.month, p.day), pattern);
        break;
    }
    case 2: c.locale->appendDate(text, p.year, p.month, p.day); break;
    case 3: c.locale->appendTime(text, p.hour, p.minute, p.second); break;
    case 4:
        // Hours from 00 to 23 and minutes, both padded to two digits whatever the locale: five
        // past nine is 09:05.
        text = QStringLiteral("%1:%2").arg(p.hour, 2, 10, QLatin1Char('0')).arg(p.minute, 2, 10, QLatin1Char('0'));
        break;
    }
    *out = str(std::move(text));
    return {};
}

// Wall time in the process's time zone, to the millisecond.
struct WallTime {
    qint64 dayIndex;
    double secondsOfDay;
};

WallTime wallNow()
{
    // One reading of the clock serves both parts, so the date and the time cannot fall on
    // different sides of midnight.
    const QDateTime now = QDateTime::currentDateTime();
    const QTime t = now.time();
    return {kDayZero.daysTo(now.date()), t.msecsSinceStartOfDay() / 1000.0};
}

VbsError fnNow(VbsLibraryContext&, std::vector<Variant>&, Variant* out)
{
    *out = Variant::fromDate(VbsNowSerial());
    return {};
}
VbsError fnDate(VbsLibraryContext&, std::vector<Variant>&, Variant* out)
{
    *out = Variant::fromDate(double(wallNow().dayIndex));
    return {};
}
VbsError fnTime(VbsLibraryContext&, std::vector<Variant>&, Variant* out)
{
    *out = Variant::fromDate(std::floor(wallNow().secondsOfDay) / 86400.0);
    return {};
}
// Keeps the milliseconds, but in a Single: late in the day, near 86399, neighbouring values are
// 1/128 of a second apart.
VbsError fnTimer(VbsLibraryContext&, std::vector<Variant>&, Variant* out)
{
    *out = Variant::fromR4(float(wallNow().secondsOfDay));
    return {};
}

// ---- locales

struct LocaleId {
    int lcid;
    const char* tag;   // as scripts write it
    const char* posix; // the name the machine knows
};

// Searched by tag, by number and by machine name. A locale must be listed for SetLocale to accept
// it by tag or number, and VbsLocaleIdOf answers 1033 for one that is not.
const LocaleId kLocaleIds[] = {
    {1033, "en-us", "en_US"}, {1031, "de-de", "de_DE"}, {1036, "fr-fr", "fr_FR"}, {2057, "en-gb", "en_GB"},
    {3082, "es-es", "es_ES"}, {1041, "ja-jp", "ja_JP"}, {1040, "it-it", "it_IT"}, {1043, "nl-nl", "nl_NL"},
    {1046, "pt-br", "pt_BR"}, {2070, "pt-pt", "pt_PT"}, {1049, "ru-ru", "ru_RU"}, {1053, "sv-se", "sv_SE"},
    {1045, "pl-pl", "pl_PL"}, {2055, "de-ch", "de_CH"}, {3079, "de-at", "de_AT"}, {3084, "fr-ca", "fr_CA"},
    {4105, "en-ca", "en_CA"}, {3081, "en-au", "en_AU"}, {2052, "zh-cn", "zh_CN"}, {1042, "ko-kr", "ko_KR"},
    {1030, "da-dk", "da_DK"}, {1035, "fi-fi", "fi_FI"}, {1044, "nb-no", "nb_NO"}, {1029, "cs-cz", "cs_CZ"}};

// Whether the machine has the locale (under its UTF-8 name or plain).
bool installed(const char* posix)
{
    const QByteArray names[] = {QByteArray(posix).append(".UTF-8"), QByteArray(posix)};
    for (const QByteArray& name : names) {
        // Creating the locale is only a test: the handle is freed at once and the process's own
        // locale does not change.
        if (locale_t l = newlocale(LC_ALL_MASK, name.constData(), locale_t(nullptr))) {
            freelocale(l);
            return true;
        }
    }
    return false;
}

VbsError fnGetLocale(VbsLibraryContext& c, std::vector<Variant>&, Variant* out)
{
    *out = Variant::fromInt(VbsLocaleIdOf(*c.locale));
    return {};
}

VbsError fnSetLocale(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    // Read before any change, because SetLocale answers with the locale that was in force until
    // now.
    const int previous = VbsLocaleIdOf(*c.locale);
    QString posix;
    const Variant& v = present(args, 0) ? args[0].deref() : Variant();
    // No argument, or Empty, returns to the locale of the environment, as the number 0 does
    // further down.
    if (VbsIsMissing(v) || (!v.isArray() && v.type() == VarType::Empty)) {
        *c.locale = VbsLocale::fromEnvironment();
        *out = Variant::fromInt(previous);
        return {};
    }
    if (!v.isArray() && v.type() == VarType::String) {
        // Lets a script write the tag with either separator and in any case: "de_DE" is looked up
        // as "de-de". An unknown tag leaves posix empty and is refused below.
        const QString tag = v.stringValue().trimmed().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
        for (const LocaleId& id : kLocaleIds)
            if (tag == QLatin1String(id.tag))
                posix = QLatin1String(id.posix);
    } else {
        std::int64_t lcid = 0;
        if (VbsError e = toLong(c, v, &lcid))
            return e;
        if (lcid == 0) {
            *c.locale = VbsLocale::fromEnvironment();
            *out = Variant::fromInt(previous);
            return {};
        }
        posix = VbsLocaleNameOf(int(lcid));
    }
    // Tested before the assignment, so a refused locale leaves the current one in force.
    if (posix.isEmpty() || !installed(posix.toLatin1().constData()))
        return err(vbsInvalidCall);
    *c.locale = VbsLocale(posix);
    *out = Variant::fromInt(previous);
    return {};
}

// ---- math

VbsError numberArg(VbsLibraryContext& c, const std::vector<Variant>& args, double* out)
{
    return toNumber(c, args[0], out);
}

// domain tells which input f accepts: 0 any number, 1 only those above zero, 2 zero and above.
VbsError mathFn(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out, double (*f)(double), int domain)
{
    NULL_GIVES_NULL(0);
    double d = 0;
    if (VbsError e = numberArg(c, args, &d))
        return e;
    // Caught before the call, so that Log(0) is an invalid call; the infinity it would return
    // would otherwise be reported as an overflow.
    if ((domain == 1 && d <= 0) || (domain == 2 && d < 0))
        return err(vbsInvalidCall);
    const double r = f(d);
    // Exp(1000) is infinite in a double and ends here as an overflow.
    if (!std::isfinite(r))
        return err(vbsOverflow);
    *out = Variant::fromDouble(r);
    return {};
}
// The std functions are overloaded for several types; these wrappers give each a single address
// that fits mathFn's function pointer.
double atanOf(double x) { return std::atan(x); }
double cosOf(double x) { return std::cos(x); }
double sinOf(double x) { return std::sin(x); }
double tanOf(double x) { return std::tan(x); }
double expOf(double x) { return std::exp(x); }
double logOf(double x) { return std::log(x); }
double sqrtOf(double x) { return std::sqrt(x); }
VbsError fnAtn(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return mathFn(c, a, o, atanOf, 0); }
VbsError fnCos(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return mathFn(c, a, o, cosOf, 0); }
VbsError fnSin(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return mathFn(c, a, o, sinOf, 0); }
VbsError fnTan(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return mathFn(c, a, o, tanOf, 0); }
VbsError fnExp(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return mathFn(c, a, o, expOf, 0); }
VbsError fnLog(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return mathFn(c, a, o, logOf, 1); }
VbsError fnSqr(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return mathFn(c, a, o, sqrtOf, 2); }

VbsError fnAbs(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    NULL_GIVES_NULL(0);
    const Variant& v = args[0].deref();
    if (!v.isArray()) {
        switch (v.type()) {
        case VarType::Empty: *out = Variant::fromI2(0); return {};
        case VarType::UI1: *out = v; return {};
        // 32768 does not fit an Integer, so that one value is answered as a Long.
        case VarType::I2:
            *out = v.intValue() == -32768 ? Variant::fromInt(32768) : Variant::fromI2(std::int16_t(std::abs(v.intValue())));
            return {};
        // Likewise the smallest Long has no positive counterpart in its type and becomes a Double.
        // Testing for it first also avoids std::abs overflowing.
        case VarType::I4:
            *out = v.intValue() == INT32_MIN ? Variant::fromDouble(2147483648.0)
                                             : Variant::fromInt(std::int32_t(std::abs(v.intValue())));
            return {};
        // True is -1, so its absolute value is 1.
        case VarType::Bool: *out = Variant::fromI2(v.boolValue() ? 1 : 0); return {};
        case VarType::Currency: *out = Variant::fromCurrency(std::abs(v.currencyValue())); return {};
        case VarType::R4: *out = Variant::fromR4(std::fabs(float(v.doubleValue()))); return {};
        case VarType::Date: *out = Variant::fromDate(std::fabs(v.doubleValue())); return {};
        default: break;
        }
    }
    // What the switch does not handle, text for one, is converted to a number and answered as a
    // Double.
    double d = 0;
    if (VbsError e = numberArg(c, args, &d))
        return e;
    *out = Variant::fromDouble(std::fabs(d));
    return {};
}

VbsError fnSgn(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    NULL_GIVES_NULL(0);
    double d = 0;
    if (VbsError e = numberArg(c, args, &d))
        return e;
    *out = Variant::fromI2(std::int16_t(d > 0 ? 1 : d < 0 ? -1 : 0));
    return {};
}

VbsError fnRound(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    NULL_GIVES_NULL(0);
    std::int64_t digits = 0;
    if (VbsError e = optLong(c, args, 1, 0, &digits))
        return e;
    if (digits < 0 || digits > 22)
        return err(vbsInvalidCall);
    const Variant& v = args[0].deref();
    // Whole numbers come back unchanged with their type, whatever number of digits was asked for.
    if (!v.isArray() && (isWholeNumberType(v.type()) || v.type() == VarType::Empty)) {
        *out = v.type() == VarType::Empty ? Variant::fromI2(0) : v;
        return {};
    }
    if (!v.isArray() && v.type() == VarType::Bool) {
        *out = Variant::fromI2(v.boolValue() ? -1 : 0);
        return {};
    }
    if (!v.isArray() && v.type() == VarType::Currency) {
        // The size of one rounding step in ten-thousandths: two digits give 10 to the power 2,
        // 100. From four digits up the step is 1 and nothing is rounded.
        const std::int64_t unit = digits >= 4 ? 1 : std::int64_t(std::pow(10, 4 - digits));
        std::int64_t q = v.currencyValue() / unit, r = v.currencyValue() % unit;
        // A tie goes to the even neighbour. 1.125 is 11250, so q is 112 and r is 50: q is even and
        // stays, giving 1.12. For 1.135, q is 113 and moves to 114, giving 1.14. The remainder of
        // a negative value is negative, hence the mirrored branch.
        if (2 * r > unit || (2 * r == unit && (q & 1)))
            ++q;
        else if (2 * r < -unit || (2 * r == -unit && (q & 1)))
            --q;
        *out = Variant::fromCurrency(q * unit);
        return {};
    }
    double d = 0;
    if (VbsError e = numberArg(c, args, &d))
        return e;
    const double scale = std::pow(10.0, double(digits));
    const double scaled = d * scale;
    // A very large number overflows when scaled, such as 1e300 with 22 digits. It is then returned
    // as it was.
    const double r = std::isfinite(scaled) ? VbsRoundEven(scaled) / scale : d;
    if (!v.isArray() && v.type() == VarType::R4)
        *out = Variant::fromR4(float(r));
    else if (!v.isArray() && v.type() == VarType::Date)
        *out = Variant::fromDate(r);
    else
        *out = Variant::fromDouble(r);
    return {};
}

float nextRandom(VbsRandom& r)
{
    // The next value depends on the seed alone. The mask keeps the low 24 bits, so overflow of the
    // product above them does no harm. Dividing by 2 to the power 24 gives a number from 0 to
    // below 1, which a float holds exactly.
    r.seed = (r.seed * 0x43FD43FDu + 0xC39EC3u) & 0xFFFFFFu;
    r.last = float(double(r.seed) / 16777216.0);
    return r.last;
}

VbsError fnRnd(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    VbsRandom& r = *c.random;
    if (present(args, 0)) {
        double d = 0;
        if (VbsError e = toNumber(c, args[0], &d))
            return e;
        // Rnd(0) repeats the last number and leaves the sequence where it is.
        if (d == 0) {
            *out = Variant::fromR4(r.last);
            return {};
        }
        if (d < 0) {
            // A negative number restarts the sequence from its single's bits.
            const float f = d < -double(FLT_MAX) ? -FLT_MAX : float(d);
            std::uint32_t bits = 0;
            std::memcpy(&bits, &f, 4);
            // Adds the top byte to the rest so that it still counts after the mask. For -1 the
            // bits are BF800000, and the seed becomes 8000BF. The same negative number therefore
            // gives the same answer each time.
            r.seed = (bits + (bits >> 24)) & 0xFFFFFFu;
        }
    }
    *out = Variant::fromR4(nextRandom(r));
    return {};
}

// ---- arrays and types

VbsError fnArray(VbsLibraryContext&, std::vector<Variant>& args, Variant* out)
{
    std::vector<Variant> values;
    values.reserve(args.size());
    // deref() stores the value itself, so the array does not stay tied to the caller's variables.
    // A gap, as in Array(1, , 3), becomes Empty.
    for (Variant& a : args)
        values.push_back(VbsIsMissing(a) ? Variant() : a.deref());
    *out = Variant::fromArray(SafeArray::fromValues(std::move(values)));
    return {};
}

VbsError boundFn(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out, bool upper)
{
    if (isNull(args[0]))
        return err(vbsTypeMismatch);
    std::int64_t dim = 1;
    if (VbsError e = optLong(c, args, 1, 1, &dim))
        return e;
    if (!args[0].deref().isArray())
        return err(vbsTypeMismatch);
    // Refuses a dimension beyond 60 before it is narrowed to an int. Whether the array has that
    // many dimensions is left to VbsArrayBound.
    if (dim < 1 || dim > 60)
        return err(vbsSubscriptOutOfRange);
    LONG b = 0;
    if (VbsError e = VbsArrayBound(args[0], int(dim), upper, &b))
        return e;
    *out = Variant::fromInt(b);
    return {};
}
VbsError fnLBound(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return boundFn(c, a, o, false); }
VbsError fnUBound(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return boundFn(c, a, o, true); }

VbsError fnIsArray(VbsLibraryContext&, std::vector<Variant>& args, Variant* out)
{
    *out = Variant::fromBool(args[0].deref().isArray());
    return {};
}
VbsError fnIsEmpty(VbsLibraryContext&, std::vector<Variant>& args, Variant* out)
{
    *out = Variant::fromBool(args[0].deref().isEmpty());
    return {};
}
VbsError fnIsNull(VbsLibraryContext&, std::vector<Variant>& args, Variant* out)
{
    *out = Variant::fromBool(isNull(args[0].deref()));
    return {};
}
VbsError fnIsObject(VbsLibraryContext&, std::vector<Variant>& args, Variant* out)
{
    const Variant& v = args[0].deref();
    *out = Variant::fromBool(!v.isArray() && (v.type() == VarType::Dispatch || v.type() == VarType::Unknown));
    return {};
}
VbsError fnIsNumeric(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    // Text counts when it parses as a number in the script's locale; Empty and Boolean count by
    // their type alone.
    const Variant& v = args[0].deref();
    bool is = false;
    if (!v.isArray()) {
        if (v.type() == VarType::String) {
            double d = 0;
            is = !VbsTextToNumber(v.stringValue(), *c.locale, &d).failed();
        } else {
            is = v.type() == VarType::Empty || v.type() == VarType::Bool || v.type() == VarType::Currency ||
                 v.type() == VarType::R4 || v.type() == VarType::R8 || isWholeNumberType(v.type());
        }
    }
    *out = Variant::fromBool(is);
    return {};
}
VbsError fnTypeName(VbsLibraryContext&, std::vector<Variant>& args, Variant* out)
{
    *out = str(VbsTypeName(args[0]));
    return {};
}
VbsError fnVarType(VbsLibraryContext&, std::vector<Variant>& args, Variant* out)
{
    *out = Variant::fromI2(std::int16_t(VbsVarType(args[0])));
    return {};
}

VbsError fnRGB(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    std::int64_t part[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        if (isNull(args[i]))
            return err(vbsInvalidUseOfNull);
        if (VbsError e = toLong(c, args[i], &part[i]))
            return e;
        if (part[i] < 0)
            return err(vbsInvalidCall);
        // Parts above 255 are cut to 255, while negative ones are an error. Red is the lowest
        // byte: RGB(255, 128, 0) is 255 + 128 * 256 = 33023.
        part[i] = std::min<std::int64_t>(part[i], 255);
    }
    *out = Variant::fromInt(std::int32_t(part[0] + part[1] * 256 + part[2] * 65536));
    return {};
}

VbsError fnScriptEngine(VbsLibraryContext&, std::vector<Variant>&, Variant* out)
{
    *out = str(QStringLiteral("VBScript"));
    return {};
}
// A whole number the library answers always (the engine's version).
template <std::int32_t Value>
VbsError fnLongConstant(VbsLibraryContext&, std::vector<Variant>&, Variant* out)
{
    *out = Variant::fromInt(Value);
    return {};
}

// ---- code and host

VbsError textArg(VbsLibraryContext& c, const Variant& v, QString* out)
{
    if (isNull(v))
        return err(vbsInvalidUseOfNull);
    return toText(c, v, out);
}

// The answer of Eval, Execute and GetRef when the context has no host: an invalid call whose
// message names the function.
VbsError notHere(const char* name)
{
    return VbsError{vbsInvalidCall,
                    QLatin1Char('\'') + QLatin1String(name) + QStringLiteral("' is not available in this build")};
}

VbsError fnEval(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    QString text;
    if (VbsError e = textArg(c, args[0], &text))
        return e;
    // Tested after the argument, so Null gives the same error with or without a host.
    if (!c.host)
        return notHere("Eval");
    return c.host->evalText(text, out);
}

VbsError executeFn(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out, bool global)
{
    QString text;
    if (VbsError e = textArg(c, args[0], &text))
        return e;
    if (!c.host)
        return notHere(global ? "ExecuteGlobal" : "Execute");
    *out = Variant();
    // Execute has no value of its own, so out was set to Empty above; only an error can come back
    // from the host.
    return c.host->executeText(text, global);
}
VbsError fnExecute(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o) { return executeFn(c, a, o, false); }
VbsError fnExecuteGlobal(VbsLibraryContext& c, std::vector<Variant>& a, Variant* o)
{
    return executeFn(c, a, o, true);
}

VbsError fnGetRef(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    QString name;
    if (VbsError e = textArg(c, args[0], &name))
        return e;
    if (!c.host)
        return notHere("GetRef");
    return c.host->procedureReference(name, out);
}

VbsError cannotCreate(const QString& name)
{
    return VbsError{kCannotCreate, QStringLiteral("Cannot create object '%1'").arg(name)};
}

VbsError fnCreateObject(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    QString name;
    if (VbsError e = textArg(c, args[0], &name))
        return e;
    if (!c.host)
        return cannotCreate(name);
    return c.host->createObject(name, out);
}

// Fails on each call. The arguments serve only to name the object in the message, the second one
// when the first is empty, so errors in converting them are ignored.
VbsError fnGetObject(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    Q_UNUSED(out);
    QString name;
    if (present(args, 0) && !isNull(args[0]))
        toText(c, args[0], &name);
    if (name.isEmpty() && present(args, 1) && !isNull(args[1]))
        toText(c, args[1], &name);
    return cannotCreate(name);
}

VbsError fnLoadPicture(VbsLibraryContext&, std::vector<Variant>&, Variant*) { return err(vbsInvalidCall); }

VbsError fnMsgBox(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    QString text, title;
    if (VbsError e = textArg(c, args[0], &text))
        return e;
    std::int64_t flags = 0;
    if (VbsError e = optLong(c, args, 1, 0, &flags))
        return e;
    if (present(args, 2) && !isNull(args[2]))
        if (VbsError e = toText(c, args[2], &title))
            return e;
    // 0 means that nobody answered, or that there is no host. The default button then decides, so
    // a script goes on without a person; without a host the text at least reaches standard error.
    int answer = c.host ? c.host->messageBox(text, title, std::uint32_t(flags)) : 0;
    if (answer == 0) {
        if (!c.host)
            std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        answer = VbsMessageBoxDefault(std::uint32_t(flags));
    }
    *out = Variant::fromI2(std::int16_t(answer));
    return {};
}

VbsError fnInputBox(VbsLibraryContext& c, std::vector<Variant>& args, Variant* out)
{
    QString prompt, title, def;
    if (VbsError e = textArg(c, args[0], &prompt))
        return e;
    if (present(args, 1) && !isNull(args[1]))
        if (VbsError e = toText(c, args[1], &title))
            return e;
    if (present(args, 2) && !isNull(args[2]))
        if (VbsError e = toText(c, args[2], &def))
            return e;
    QString answer;
    // A false from the host means that no answer was given, and the default text is used. An empty
    // answer that comes with true is kept. The arguments after the third are accepted but not
    // read.
    if (!c.host || !c.host->inputBox(prompt, title, def, &answer)) {
        if (!c.host)
            std::fprintf(stderr, "%s\n", prompt.toUtf8().constData());
        answer = def;
    }
    *out = str(std::move(answer));
    return {};
}

// As a maximum this means no upper limit; VbsCallLibrary tests for it before it compares counts.
constexpr std::uint8_t kAny = 255;

// Name, fewest and most arguments, handler. The minimum has to cover each argument that the
// handler indexes without a test, as VbsCallLibrary checks nothing beyond it. The order of the
// rows does not matter, since lookup goes through a hash.
const VbsLibraryFunction kFunctions[] = {
    {"Abs", 1, 1, fnAbs},
    {"Array", 0, kAny, fnArray},
    {"Asc", 1, 1, fnAscA},
    {"AscB", 1, 1, fnAscB},
    {"AscW", 1, 1, fnAscW},
    {"Atn", 1, 1, fnAtn},
    {"CBool", 1, 1, fnCBool},
    {"CByte", 1, 1, fnCByte},
    {"CCur", 1, 1, fnCCur},
    {"CDate", 1, 1, fnCDate},
    {"CDbl", 1, 1, fnCDbl},
    {"Chr", 1, 1, fnChr},
    {"ChrB", 1, 1, fnChrB},
    {"ChrW", 1, 1, fnChrW},
    {"CInt", 1, 1, fnCInt},
    {"CLng", 1, 1, fnCLng},
    {"Cos", 1, 1, fnCos},
    {"CreateObject", 1, 2, fnCreateObject},
    {"CSng", 1, 1, fnCSng},
    {"CStr", 1, 1, fnCStr},
    {"Date", 0, 0, fnDate},
    {"DateAdd", 3, 3, fnDateAdd},
    {"DateDiff", 3, 5, fnDateDiff},
    {"DatePart", 2, 4, fnDatePart},
    {"DateSerial", 3, 3, fnDateSerial},
    {"DateValue", 1, 1, fnDateValue},
    {"Day", 1, 1, fnDay},
    {"Escape", 1, 1, fnEscape},
    {"Eval", 1, 1, fnEval},
    {"Execute", 1, 1, fnExecute},
    {"ExecuteGlobal", 1, 1, fnExecuteGlobal},
    {"Exp", 1, 1, fnExp},
    {"Filter", 2, 4, fnFilter},
    {"Fix", 1, 1, fnFix},
    {"FormatCurrency", 1, 5, fnFormatCurrency},
    {"FormatDateTime", 1, 2, fnFormatDateTime},
    {"FormatNumber", 1, 5, fnFormatNumber},
    {"FormatPercent", 1, 5, fnFormatPercent},
    {"GetLocale", 0, 0, fnGetLocale},
    {"GetObject", 0, 2, fnGetObject},
    {"GetRef", 1, 1, fnGetRef},
    {"Hex", 1, 1, fnHex},
    {"Hour", 1, 1, fnHour},
    {"InputBox", 1, 7, fnInputBox},
    {"InStr", 2, 4, fnInStr},
    {"InStrB", 2, 4, fnInStrB},
    {"InStrRev", 2, 4, fnInStrRev},
    {"Int", 1, 1, fnInt},
    {"IsArray", 1, 1, fnIsArray},
    {"IsDate", 1, 1, fnIsDate},
    {"IsEmpty", 1, 1, fnIsEmpty},
    {"IsNull", 1, 1, fnIsNull},
    {"IsNumeric", 1, 1, fnIsNumeric},
    {"IsObject", 1, 1, fnIsObject},
    {"Join", 1, 2, fnJoin},
    {"LBound", 1, 2, fnLBound},
    {"LCase", 1, 1, fnLCase},
    {"Left", 2, 2, fnLeft},
    {"LeftB", 2, 2, fnLeftB},
    {"Len", 1, 1, fnLen},
    {"LenB", 1, 1, fnLenB},
    {"LoadPicture", 1, 1, fnLoadPicture},
    {"Log", 1, 1, fnLog},
    {"LTrim", 1, 1, fnLTrim},
    {"Mid", 2, 3, fnMid},
    {"MidB", 2, 3, fnMidB},
    {"Minute", 1, 1, fnMinute},
    {"Month", 1, 1, fnMonth},
    {"MonthName", 1, 2, fnMonthName},
    {"MsgBox", 1, 5, fnMsgBox},
    {"Now", 0, 0, fnNow},
    {"Oct", 1, 1, fnOct},
    {"Replace", 3, 6, fnReplace},
    {"RGB", 3, 3, fnRGB},
    {"Right", 2, 2, fnRight},
    {"RightB", 2, 2, fnRightB},
    {"Rnd", 0, 1, fnRnd},
    {"Round", 1, 2, fnRound},
    {"RTrim", 1, 1, fnRTrim},
    {"ScriptEngine", 0, 0, fnScriptEngine},
    {"ScriptEngineBuildVersion", 0, 0, fnLongConstant<16384>},
    {"ScriptEngineMajorVersion", 0, 0, fnLongConstant<5>},
    {"ScriptEngineMinorVersion", 0, 0, fnLongConstant<8>},
    {"Second", 1, 1, fnSecond},
    {"SetLocale", 0, 1, fnSetLocale},
    {"Sgn", 1, 1, fnSgn},
    {"Sin", 1, 1, fnSin},
    {"Space", 1, 1, fnSpace},
    {"Split", 1, 4, fnSplit},
    {"Sqr", 1, 1, fnSqr},
    {"StrComp", 2, 3, fnStrComp},
    {"String", 2, 2, fnString},
    {"StrReverse", 1, 1, fnStrReverse},
    {"Tan", 1, 1, fnTan},
    {"Time", 0, 0, fnTime},
    {"Timer", 0, 0, fnTimer},
    {"TimeSerial", 3, 3, fnTimeSerial},
    {"TimeValue", 1, 1, fnTimeValue},
    {"Trim", 1, 1, fnTrim},
    {"TypeName", 1, 1, fnTypeName},
    {"UBound", 1, 2, fnUBound},
    {"UCase", 1, 1, fnUCase},
    {"Unescape", 1, 1, fnUnescape},
    {"VarType", 1, 1, fnVarType},
    {"Weekday", 1, 2, fnWeekday},
    {"WeekdayName", 1, 3, fnWeekdayName},
    {"Year", 1, 1, fnYear},
};

// A row uses value or text, depending on its kind; the other one is a filler.
struct Constant {
    const char* name;
    int kind; // 0 Integer, 1 Long, 2 text
    std::int32_t value;
    const char* text;
};

// An Integer row must fit 16 bits with its sign. The colours are therefore Long: vbYellow, 0xFFFF,
// would turn into -1 as an Integer.
const Constant kConstants[] = {
    {"vbCr", 2, 0, "\r"}, {"vbLf", 2, 0, "\n"}, {"vbCrLf", 2, 0, "\r\n"}, {"vbNewLine", 2, 0, "\r\n"},
    {"vbTab", 2, 0, "\t"}, {"vbFormFeed", 2, 0, "\f"}, {"vbVerticalTab", 2, 0, "\v"},
    {"vbNullString", 2, 0, ""}, {"vbObjectError", 1, std::int32_t(0x80040000u), nullptr},
    {"vbTrue", 0, -1, nullptr}, {"vbFalse", 0, 0, nullptr}, {"vbUseDefault", 0, -2, nullptr},
    {"vbBinaryCompare", 0, 0, nullptr}, {"vbTextCompare", 0, 1, nullptr}, {"vbDatabaseCompare", 0, 2, nullptr},
    {"vbUseSystemDayOfWeek", 0, 0, nullptr}, {"vbSunday", 0, 1, nullptr}, {"vbMonday", 0, 2, nullptr},
    {"vbTuesday", 0, 3, nullptr}, {"vbWednesday", 0, 4, nullptr}, {"vbThursday", 0, 5, nullptr},
    {"vbFriday", 0, 6, nullptr}, {"vbSaturday", 0, 7, nullptr}, {"vbUseSystem", 0, 0, nullptr},
    {"vbFirstJan1", 0, 1, nullptr}, {"vbFirstFourDays", 0, 2, nullptr}, {"vbFirstFullWeek", 0, 3, nullptr},
    {"vbGeneralDate", 0, 0, nullptr}, {"vbLongDate", 0, 1, nullptr}, {"vbShortDate", 0, 2, nullptr},
    {"vbLongTime", 0, 3, nullptr}, {"vbShortTime", 0, 4, nullptr},
    {"vbOKOnly", 0, 0, nullptr}, {"vbOKCancel", 0, 1, nullptr}, {"vbAbortRetryIgnore", 0, 2, nullptr},
    {"vbYesNoCancel", 0, 3, nullptr}, {"vbYesNo", 0, 4, nullptr}, {"vbRetryCancel", 0, 5, nullptr},
    {"vbCritical", 0, 16, nullptr}, {"vbQuestion", 0, 32, nullptr}, {"vbExclamation", 0, 48, nullptr},
    {"vbInformation", 0, 64, nullptr}, {"vbDefaultButton1", 0, 0, nullptr}, {"vbDefaultButton2", 0, 256, nullptr},
    {"vbDefaultButton3", 0, 512, nullptr}, {"vbDefaultButton4", 0, 768, nullptr},
    {"vbApplicationModal", 0, 0, nullptr}, {"vbSystemModal", 0, 4096, nullptr},
    {"vbOK", 0, 1, nullptr}, {"vbCancel", 0, 2, nullptr}, {"vbAbort", 0, 3, nullptr}, {"vbRetry", 0, 4, nullptr},
    {"vbIgnore", 0, 5, nullptr}, {"vbYes", 0, 6, nullptr}, {"vbNo", 0, 7, nullptr},
    {"vbEmpty", 0, 0, nullptr}, {"vbNull", 0, 1, nullptr}, {"vbInteger", 0, 2, nullptr}, {"vbLong", 0, 3, nullptr},
    {"vbSingle", 0, 4, nullptr}, {"vbDouble", 0, 5, nullptr}, {"vbCurrency", 0, 6, nullptr},
    {"vbDate", 0, 7, nullptr}, {"vbString", 0, 8, nullptr}, {"vbObject", 0, 9, nullptr},
    {"vbError", 0, 10, nullptr}, {"vbBoolean", 0, 11, nullptr}, {"vbVariant", 0, 12, nullptr},
    {"vbDataObject", 0, 13, nullptr}, {"vbDecimal", 0, 14, nullptr}, {"vbByte", 0, 17, nullptr},
    {"vbArray", 0, 8192, nullptr},
    {"vbBlack", 1, 0, nullptr}, {"vbRed", 1, 0xFF, nullptr}, {"vbGreen", 1, 0xFF00, nullptr},
    {"vbYellow", 1, 0xFFFF, nullptr}, {"vbBlue", 1, 0xFF0000, nullptr}, {"vbMagenta", 1, 0xFF00FF, nullptr},
    {"vbCyan", 1, 0xFFFF00, nullptr}, {"vbWhite", 1, 0xFFFFFF, nullptr},
};

// Keys are in lower case, so a lookup must lower its name too. The hash points into the static
// table and copies no row; of two rows with the same name the later one would win.
template <typename T>
QHash<QString, const T*> tableByName(const T* begin, const T* end)
{
    QHash<QString, const T*> h;
    for (const T* p = begin; p != end; ++p)
        h.insert(QString::fromLatin1(p->name).toLower(), p);
    return h;
}

} // namespace lib
} // namespace

Variant VbsMissingArgument() { return Variant::fromError(lib::kParamNotFound); }

bool VbsIsMissing(const Variant& value)
{
    const Variant& v = value.deref();
    return !v.isArray() && v.type() == VarType::Error && v.errorValue() == lib::kParamNotFound;
}

// The table is built on the first call. The result points to a static row that lives as long as
// the program, or is null for an unknown name.
const VbsLibraryFunction* VbsFindLibraryFunction(QStringView name)
{
    static const auto table = lib::tableByName(std::begin(lib::kFunctions), std::end(lib::kFunctions));
    return table.value(name.toString().toLower(), nullptr);
}

VbsError VbsCallLibrary(const VbsLibraryFunction& function, VbsLibraryContext& context, std::vector<Variant>& args,
                        Variant* out)
{
    // Missing arguments at the end count as left off.
    while (!args.empty() && VbsIsMissing(args.back()))
        args.pop_back();
    // Trailing gaps have already been removed from the caller's own vector, so Mid(s, 2, ) counts
    // as two arguments.
    if (args.size() < function.minArgs || (function.maxArgs != lib::kAny && args.size() > function.maxArgs))
        return VbsError{lib::kWrongArgs, QStringLiteral("Wrong number of arguments or invalid property assignment: '%1'")
                                        .arg(QLatin1String(function.name))};
    // A gap among the required arguments, as in Left(, 3), is a wrong count too. Gaps further on
    // stay in place for the handlers to test with present().
    for (std::size_t i = 0; i < function.minArgs; ++i)
        if (VbsIsMissing(args[i]))
            return VbsError{lib::kWrongArgs, QStringLiteral("Wrong number of arguments or invalid property assignment: '%1'")
                                            .arg(QLatin1String(function.name))};
    // Stands in when the caller brought no random state, so that Rnd has something to work on. It
    // lasts for this one call, so such a caller gets no continuing sequence.
    VbsRandom fallback;
    if (!context.random)
        context.random = &fallback;
    VbsError e = function.handler(context, args, out);
    // The fallback dies with this call, so the context must not keep pointing to it.
    if (context.random == &fallback)
        context.random = nullptr;
    return e;
}

bool VbsLibraryConstant(QStringView name, Variant* out)
{
    static const auto table = lib::tableByName(std::begin(lib::kConstants), std::end(lib::kConstants));
    const QString key = name.toString().toLower();
    // Handled apart because the table's texts are C strings, which end at the first zero
    // character; from there the constant would come out empty.
    if (key == QLatin1String("vbnullchar")) {
        *out = lib::str(QString(QChar(0)));
        return true;
    }
    const lib::Constant* c = table.value(key, nullptr);
    if (!c)
        return false;
    switch (c->kind) {
    case 0: *out = Variant::fromI2(std::int16_t(c->value)); break;
    case 1: *out = Variant::fromInt(c->value); break;
    default: *out = lib::str(QString::fromLatin1(c->text)); break;
    }
    return true;
}

// The low four bits choose the set of buttons and bits 8 and 9 the default among them. The flags 4
// + 256, vbYesNo with vbDefaultButton2, select {6, 7} and index 1, so the answer is 7, vbNo.
int VbsMessageBoxDefault(std::uint32_t flags)
{
    static const std::vector<int> sets[] = {{1}, {1, 2}, {3, 4, 5}, {6, 7, 2}, {6, 7}, {4, 2}};
    const std::uint32_t kind = flags & 0xF;
    // Unknown button sets fall back to OK alone, and below a default button that the set lacks
    // falls back to its first one.
    const std::vector<int>& buttons = kind < 6 ? sets[kind] : sets[0];
    const std::size_t index = (flags >> 8) & 0x3;
    return index < buttons.size() ? buttons[index] : buttons[0];
}

// Compares the locale's language and territory name with the list; one that is not listed answers
// 1033, the number of en_US.
int VbsLocaleIdOf(const VbsLocale& locale)
{
    const QString name = locale.qlocale().name();
    for (const lib::LocaleId& id : lib::kLocaleIds)
        if (name == QLatin1String(id.posix))
            return id.lcid;
    return 1033;
}

// An unknown number gives an empty name, which SetLocale relies on to refuse it.
QString VbsLocaleNameOf(int lcid)
{
    for (const lib::LocaleId& id : lib::kLocaleIds)
        if (id.lcid == lcid)
            return QLatin1String(id.posix);
    return {};
}

// Whole seconds only, so Now carries no milliseconds, unlike Timer.
double VbsNowSerial()
{
    const lib::WallTime w = lib::wallNow();
    return double(w.dayIndex) + std::floor(w.secondsOfDay) / 86400.0;
}

} // namespace tessivo::scripting::vbs
#undef NULL_GIVES_NULL
