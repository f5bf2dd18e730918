/*
 * Builds, searches, replaces and formats short texts, and reads and edits "<name>value</name>"
 * elements held in plain strings. The two builders keep a buffer longer than the text in it and
 * count the used part separately. Replacement runs in two stages: a matcher collects 0-based
 * starts, then replaceAt assembles the result from the original text. This works because the
 * case-mapped or ANSI copies being searched have one unit per unit of the original. The 8-bit tag
 * routines share findTag, which expects text already lower-cased; the UTF-16 ones share
 * findWideTag, which ignores case itself.
 */
#include "core/text/StrUtils.h"

#include "core/text/Encodings.h"

#include <algorithm>

namespace tessivo {

// ---- Builders ------------------------------------------------------------

TfastStringAppend::TfastStringAppend(int32_t capacity) : capacity_(std::max<int32_t>(capacity, 0))
{
    // Allocates the whole capacity now; used_ stays 0, so the first Append writes at the start of
    // the buffer.
    buffer_.resize(capacity_);
}

// Copies the bytes behind the used part and returns the new used count. A zero or negative length
// changes nothing and returns the current count without reading text.
int32_t TfastStringAppend::Append(const char* text, int32_t length)
{
    if (length <= 0)
        return used_;
    // The sum is formed in 64 bits, so it cannot wrap near the int32_t limit. Steps are added
    // until the piece fits: with capacity 100 and 90 used, a piece of 30000 takes two steps, to
    // 40100.
    while (int64_t(used_) + length > capacity_) {
        capacity_ += kGrowStep;
        buffer_.resize(capacity_);
    }
    std::copy(text, text + length, buffer_.data() + used_);
    used_ += length;
    return used_;
}

int32_t TfastStringAppend::Append(const QByteArray& text)
{
    return Append(text.constData(), int32_t(text.size()));
}

QByteArray TfastStringAppend::GetAndClear()
{
    // A deep copy of the used bytes, so later appends that overwrite the buffer leave the returned
    // text alone.
    QByteArray result(buffer_.constData(), used_);
    used_ = 0;
    return result;
}

TfastWStringAppend::TfastWStringAppend(int32_t capacity) : capacity_(std::max<int32_t>(capacity, 0))
{
    buffer_.resize(capacity_);
}

int32_t TfastWStringAppend::Append(const QString& text)
{
    const int32_t length = int32_t(text.size());
    if (length == 0)
        return used_;
    while (int64_t(used_) + length > capacity_) {
        capacity_ += kGrowStep;
        buffer_.resize(capacity_);
    }
    std::copy(text.constData(), text.constData() + length, buffer_.data() + used_);
    used_ += length;
    return used_;
}

int32_t TfastWStringAppend::Append(QChar c)
{
    return Append(QString(c));
}

QString TfastWStringAppend::GetAndClear()
{
    QString result(buffer_.constData(), used_);
    used_ = 0;
    return result;
}

// ---- Case mapping one unit for one unit ------------------------------------
// The system's wide upper- and lower-casing maps each character to one
// character, so positions in a case-mapped copy stay those of the original.

namespace {

// Maps code points by Qt's simple, locale-independent rules, so a sharp s keeps its place in upper
// case instead of growing to SS.
QString mapCase(const QString& text, bool upper)
{
    QString out = text;
    QChar* d = out.data();
    const qsizetype n = out.size();
    for (qsizetype i = 0; i < n; ++i) {
        // A surrogate pair is mapped as one code point and written back only if the result needs a
        // pair too, which keeps the number of units. The extra ++i steps over the low half.
        if (d[i].isHighSurrogate() && i + 1 < n && d[i + 1].isLowSurrogate()) {
            const char32_t c = QChar::surrogateToUcs4(d[i], d[i + 1]);
            const char32_t m = upper ? QChar::toUpper(c) : QChar::toLower(c);
            if (QChar::requiresSurrogates(m)) {
                d[i] = QChar(QChar::highSurrogate(m));
                d[i + 1] = QChar(QChar::lowSurrogate(m));
            }
            ++i;
            continue;
        }
        const char32_t m = upper ? QChar::toUpper(char32_t(d[i].unicode()))
                                 : QChar::toLower(char32_t(d[i].unicode()));
        // A result that would need two units is not stored; the character then stays as it was.
        if (!QChar::requiresSurrogates(m))
            d[i] = QChar(char16_t(m));
    }
    return out;
}

QString upperCopy(const QString& s) { return mapCase(s, true); }
QString lowerCopy(const QString& s) { return mapCase(s, false); }

} // namespace

QString WideUpperCase(const QString& text) { return upperCopy(text); }
QString WideLowerCase(const QString& text) { return lowerCopy(text); }

// ---- Wide search and replace ---------------------------------------------

int WidePosEx(const QString& sub, const QString& text, int offset)
{
    // An offset past the end and an empty sub give 0, the same answer as a miss. Otherwise the
    // offset is turned into Qt's 0-based index and back: "b" in "abcb" from offset 3 is sought
    // from index 2, found at 3 and returned as 4.
    if (offset <= 0 || sub.isEmpty() || offset > text.size())
        return 0;
    const qsizetype p = text.indexOf(sub, offset - 1, Qt::CaseSensitive);
    return p < 0 ? 0 : int(p + 1);
}

namespace {

// Plain matches: the search goes on after each match.
std::vector<qsizetype> plainMatches(const QString& text, const QString& find, int flags)
{
    std::vector<qsizetype> out;
    const bool ignoreCase = flags & rfIgnoreCase;
    // Upper-casing both sides makes the search blind to case, and the positions found hold for the
    // original text as well.
    const QString searchText = ignoreCase ? upperCopy(text) : text;
    const QString searchFind = ignoreCase ? upperCopy(find) : find;
    qsizetype from = 0;
    while (true) {
        const qsizetype p = searchText.indexOf(searchFind, from, Qt::CaseSensitive);
        if (p < 0)
            break;
        out.push_back(p);
        // Matches do not overlap: "aa" in "aaaa" gives 0 and 2.
        from = p + find.size();
        if (!(flags & rfReplaceAll))
            break;
    }
    return out;
}

bool isWordSeparator(QChar c)
{
    // Looked up by the character's low 8 bits.
    switch (c.unicode() & 0xFF) {
    case '\t': case '\n': case '\r': case ' ': case '!': case '(': case ')': case ',': case '.':
    case '?':
        return true;
    default:
        return false;
    }
}

// One byte of the ANSI code page per UTF-16 unit, so positions carry over.
QByteArray ansiUnits(const QString& s, bool lower)
{
    QByteArray out;
    out.reserve(s.size());
    for (QChar c : s) {
        // Converted unit by unit instead of in one call: whatever does not give exactly one byte
        // becomes '?', so byte positions equal unit positions even for surrogate pairs.
        const QByteArray b = WideToAnsiStr(QString(c));
        out += b.size() == 1 ? b : QByteArray("?");
    }
    return lower ? AnsiLowerCase(out) : out;
}

// A match counts when the text's ends, a separator or the end of the
// previous match bound it on both sides.
std::vector<qsizetype> wholeWordMatches(const QString& text, const QString& find, int flags)
{
    std::vector<qsizetype> out;
    const bool ignoreCase = flags & rfIgnoreCase;
    const QByteArray ansiText = ansiUnits(text, ignoreCase);
    const QByteArray ansiFind = ansiUnits(find, ignoreCase);
    const qsizetype findLength = find.size();
    qsizetype from = 0;
    // Starting at 0 makes the text's start a boundary; later it is the end of the last accepted
    // match. So ".a" in ".a.a" is found at 0 and at 2, the second because it begins where the
    // first ended.
    qsizetype lastEnd = 0;
    while (true) {
        const qsizetype p = ansiText.indexOf(ansiFind, from);
        if (p < 0)
            break;
        const qsizetype end = p + findLength;
        // The comparison with lastEnd comes first and holds at p = 0, so text[p - 1] is never read
        // in front of the text.
        const bool leftOk = p == lastEnd || isWordSeparator(text[p - 1]);
        const bool rightOk = end >= text.size() || isWordSeparator(text[end]);
        if (leftOk && rightOk) {
            out.push_back(p);
            if (!(flags & rfReplaceAll))
                break;
            from = lastEnd = end;
        } else {
            // A rejected place is passed by one unit only, so an occurrence overlapping it is
            // still tried.
            from = p + 1;
        }
    }
    return out;
}

// Joins the stretches between the matches with the replacement. The matches must be ascending and
// must not overlap, as both matchers deliver them.
QString replaceAt(const QString& text, const std::vector<qsizetype>& matches, qsizetype findLength,
                  const QString& replacement)
{
    if (matches.empty())
        return text;
    QString result;
    // This is the exact final size: three matches of length 2 replaced by 5 units each turn a text
    // of 10 into 10 + 3 * 3 = 19.
    result.reserve(text.size() + qsizetype(matches.size()) * (replacement.size() - findLength));
    qsizetype from = 0;
    for (const qsizetype p : matches) {
        result += QStringView(text).mid(from, p - from);
        result += replacement;
        from = p + findLength;
    }
    result += QStringView(text).mid(from);
    return result;
}

} // namespace

std::vector<qsizetype> WideReplaceMatches(const QString& text, const QString& find, int flags, bool wholeWords)
{
    // An empty find would match at every place without moving the search on, so it is turned away
    // here and the text stays unchanged.
    if (text.isEmpty() || find.isEmpty())
        return {};
    return wholeWords ? wholeWordMatches(text, find, flags) : plainMatches(text, find, flags);
}

QString WideReplace(const QString& text, const QString& find, const QString& replacement, int flags)
{
    return replaceAt(text, WideReplaceMatches(text, find, flags, false), find.size(), replacement);
}

QString WideReplaceWholeWords(const QString& text, const QString& find, const QString& replacement,
                              int flags)
{
    return replaceAt(text, WideReplaceMatches(text, find, flags, true), find.size(), replacement);
}

QString WideReplaceChars(const QString& text, const QString& characters, const QString& replacement)
{
    // The characters are handled one after another on the running result, so a later character of
    // the set also applies to replacements already put in.
    QString result = text;
    for (QChar c : characters)
        result = WideReplace(result, QString(c), replacement, rfReplaceAll);
    // One pass only: with "_" for ":" and "*", "a:*b" becomes "a__b" and then "a_b", while four in
    // a row end as two. An empty replacement makes an empty find here, which changes nothing.
    return WideReplace(result, replacement + replacement, replacement, rfReplaceAll);
}

int WideLastDelimiter(const QString& delimiters, const QString& text)
{
    // Going backwards, the first hit is the last delimiter; an empty text skips the loop and gives
    // 0.
    for (qsizetype i = text.size() - 1; i >= 0; --i)
        if (delimiters.contains(text[i]))
            return int(i + 1);
    return 0;
}

bool IsURL(const QString& text)
{
    // Either marker may stand anywhere in the text, not just at its start.
    const QString lower = lowerCopy(text);
    return lower.contains(QLatin1String("://")) || lower.contains(QLatin1String("www."));
}

int IndexOfStrCase(const QString& text, const QStringList& list)
{
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i] == text)
            return int(i);
    return -1;
}

// ---- Capitalisation and numbers -------------------------------------------

QString WideCapitalizeWords(const QString& text)
{
    // Everything is lowered first, and just a space opens a new word: "JOHN O'NEIL-SMITH" becomes
    // "John O'neil-smith".
    QString out = lowerCopy(text);
    bool flag = true;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (flag) {
            out[i] = out[i].toUpper();
            flag = false;
        } else if (out[i] == QLatin1Char(' ')) {
            flag = true;
        }
    }
    return out;
}

QString WideCapitalizeFirst(const QString& text)
{
    QString out = lowerCopy(text);
    if (!out.isEmpty())
        out[0] = out[0].toUpper();
    return out;
}

QString IntToBinStr(int64_t value, int minimumWidth)
{
    QString digits;
    // Zero and negative values yield no digits here, so the padding alone makes their text. 5
    // gives "101", and "0101" at a minimum width of 4.
    for (uint64_t v = value > 0 ? uint64_t(value) : 0; v != 0; v >>= 1)
        digits.prepend(QLatin1Char(v & 1 ? '1' : '0'));
    const int width = std::max(minimumWidth, 1);
    while (digits.size() < width)
        digits.prepend(QLatin1Char('0'));
    return digits;
}

QString IntToRoman(int64_t value)
{
    // Taken greedily from the largest value down. The subtractive pairs have entries of their own,
    // so 1994 comes out as M, CM, XC, IV. Values below 1 give an empty text, and thousands simply
    // repeat M.
    static const struct { int n; const char* s; } pairs[] = {
        {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
        {40, "XL"}, {10, "X"}, {9, "IX"}, {5, "V"}, {4, "IV"}, {1, "I"}};
    QString out;
    for (const auto& p : pairs)
        while (value >= p.n) {
            out += QLatin1String(p.s);
            value -= p.n;
        }
    return out;
}

QString IntToStrZeroPad(int width, int64_t value)
{
    QString out = QString::number(value);
    // A width outside 0..255 is brought to the nearer limit. The number itself is not shortened:
    // 12345 at width 3 stays whole.
    width = std::clamp(width, 0, 255);
    if (out.size() < width)
        out.prepend(QString(width - out.size(), QLatin1Char('0')));
    return out;
}

QString FormatPaddedNumber(const QString& templ, int digitCount, int64_t value)
{
    QString number;
    // Padding comes before the cut: at 4 digits, 7 becomes "0007" and 123456 becomes "3456". With
    // a digitCount of 0 or less the number stays empty and "%1" just disappears from the template.
    if (digitCount > 0) {
        QString digits = QString::number(value < 0 ? -value : value);
        if (digits.size() < digitCount)
            digits.prepend(QString(digitCount - digits.size(), QLatin1Char('0')));
        if (value < 0)
            digits.prepend(QLatin1Char('-'));
        number = digits.right(digitCount);
    }
    QString out = templ;
    out.replace(QLatin1String("%1"), number);
    return out;
}

// ---- Tag strings ------------------------------------------------------------

namespace {

struct TagPos {
    qsizetype open = -1;  // start of "<name>"
    qsizetype close = -1; // start of "</name>"
    qsizetype openLen = 0;
    qsizetype closeLen = 0;
};

// The first argument must already be lower-cased; only the name is lowered here. Callers apply the
// positions to the original text, so the lower-casing has to keep its length. close stays -1 when
// the opening tag is missing.
TagPos findTag(const QByteArray& lowered, const QByteArray& name, qsizetype from = 0)
{
    TagPos t;
    const QByteArray n = AnsiLowerCase(name);
    const QByteArray open = "<" + n + ">";
    const QByteArray close = "</" + n + ">";
    t.openLen = open.size();
    t.closeLen = close.size();
    t.open = lowered.indexOf(open, from);
    if (t.open >= 0)
        t.close = lowered.indexOf(close, t.open);
    return t;
}

QByteArray trimControls(const QByteArray& s)
{
    // Cuts spaces and all control bytes, line ends included. Without the uchar cast, bytes from
    // 0x80 up would be negative where char is signed and would be trimmed too.
    qsizetype b = 0, e = s.size();
    while (b < e && uchar(s[b]) <= ' ')
        ++b;
    while (e > b && uchar(s[e - 1]) <= ' ')
        --e;
    return s.mid(b, e - b);
}

} // namespace

bool HasTag(const QByteArray& tagString, const QByteArray& name)
{
    const TagPos t = findTag(AnsiLowerCase(tagString), name);
    return t.open >= 0 && t.close >= 0;
}

QByteArray GetTagValue(const QByteArray& tagString, const QByteArray& name, bool trim)
{
    const TagPos t = findTag(AnsiLowerCase(tagString), name);
    // The last test refuses a closing tag that begins inside the opening one, which would make the
    // length below negative.
    if (t.open < 0 || t.close < 0 || t.close < t.open + t.openLen)
        return {};
    // Cut from the original, not the lowered copy, so the value keeps its case: in "<A>Xy</A>" the
    // opening tag ends at 3 and the closing tag starts at 5, leaving "Xy".
    const QByteArray v = tagString.mid(t.open + t.openLen, t.close - t.open - t.openLen);
    return trim ? trimControls(v) : v;
}

QByteArray GetTagValueDef(const QByteArray& tagString, const QByteArray& name, bool trim,
                          const QByteArray& def)
{
    // An element that is present but empty, or just blanks when trim is set, gives def as well.
    const QByteArray v = GetTagValue(tagString, name, trim);
    return v.isEmpty() ? def : v;
}

namespace {

// The element of the name in a UTF-16 tag string: opening and closing tag
// positions, -1 when missing.
std::pair<qsizetype, qsizetype> findWideTag(const QString& tagString, const QString& name)
{
    const QString open = QLatin1Char('<') + name + QLatin1Char('>');
    const QString close = QStringLiteral("</") + name + QLatin1Char('>');
    const qsizetype start = tagString.indexOf(open, 0, Qt::CaseInsensitive);
    if (start < 0)
        return {-1, -1};
    const qsizetype end = tagString.indexOf(close, start + open.size(), Qt::CaseInsensitive);
    // The first number is where the value starts, just behind the opening tag, so the difference
    // of the two is the value's length. If just the closing tag is missing, the first is still
    // set; callers therefore test the second.
    return {start + open.size(), end};
}

} // namespace

bool HasTagW(const QString& tagString, const QString& name)
{
    return findWideTag(tagString, name).second >= 0;
}

QString GetTagValueW(const QString& tagString, const QString& name, bool trim)
{
    const auto [start, end] = findWideTag(tagString, name);
    if (end < 0)
        return {};
    const QString v = tagString.mid(start, end - start);
    if (!trim)
        return v;
    qsizetype first = 0, last = v.size();
    while (first < last && v[first].unicode() <= ' ')
        ++first;
    while (last > first && v[last - 1].unicode() <= ' ')
        --last;
    return v.mid(first, last - first);
}

void ReplaceTag(QByteArray& tagString, const QByteArray& name, const QByteArray& newElement, bool all,
                bool append)
{
    qsizetype from = 0;
    bool replacedAny = false;
    while (true) {
        // Lowered afresh in each round, because the last replacement changed the text and its
        // positions.
        const TagPos t = findTag(AnsiLowerCase(tagString), name, from);
        if (t.open < 0 || t.close < 0)
            break;
        qsizetype end = t.close + t.closeLen;
        // The line end goes only on removal, so that no blank line stays behind; a replaced
        // element keeps it.
        if (newElement.isEmpty() && tagString.mid(end, 2) == "\r\n")
            end += 2;
        tagString.replace(t.open, end - t.open, newElement);
        replacedAny = true;
        // Going on after the inserted text ends even when the new element
        // holds an element of the same name.
        from = t.open + newElement.size();
        if (!all)
            break;
    }
    if (!replacedAny && append && !newElement.isEmpty())
        tagString += newElement;
}

bool ExtInList(const QString& ext, const QString& list)
{
    if (list.isEmpty())
        return false;
    if (ext.isEmpty()) // only an empty item of the list matches
        return (list + QLatin1Char('.')).contains(QLatin1String(".."));
    // The added dot closes the last item, so ".tif" is found in ".pdf.tif" but not in ".tiff". ext
    // needs its own leading dot, or "if" would match inside ".tif".
    return (list + QLatin1Char('.')).contains(ext + QLatin1Char('.'), Qt::CaseSensitive);
}

} // namespace tessivo
