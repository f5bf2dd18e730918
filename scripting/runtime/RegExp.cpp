// VBScript.RegExp over PCRE2's 16-bit library. The language's pattern
// dialect is translated into PCRE2's before compiling: constructs the
// dialect lacks (look-behind, named groups, possessive quantifiers, inline
// flags, \A, \z...) are refused as syntax errors rather than given PCRE2's
// meaning; '.' stops at LF, CR, U+2028 and U+2029, and so do '^' and '$'
// with Multiline. A match that runs past the match or depth limit raises
// "Out of stack space"; the limit also bounds how long one match can keep
// a stopped script waiting.

#define PCRE2_CODE_UNIT_WIDTH 16
#include "scripting/runtime/ScriptRuntime.h"

#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessivo::scripting::runtime {

namespace regexp_detail {

using platform::com::ComPtr;

// PCRE2 applies both limits to a single pcre2_match call, so with Global each further match starts
// with the full allowance.
constexpr std::uint32_t kMatchLimit = 5'000'000;
constexpr std::uint32_t kDepthLimit = 100'000;
// Written as escapes that go inside brackets. The translations of '.', '^' and '$' share this
// list, so they agree on what ends a line.
const char16_t* const kLineEnd = u"\\n\\r\\x{2028}\\x{2029}";

// The pattern is usable only while error is 0: translate returns at the first fault and leaves the
// text it had written so far.
struct Translation {
    QString pattern;
    int error = 0;
    // Counted as the groups are written out; matchAll gives every match this many subMatches,
    // whether or not a group took part.
    int groups = 0;
};

// On success *end is the index just past the closing brace; on failure it is left alone. In a{2,4}
// with i at 1, *end becomes 6. In a{,3} no digit follows the brace, so the text is literal. The
// order of the two numbers is checked by translate, not here.
bool isQuantifierStart(const QString& p, int i, int* end)
{
    // {n}, {n,}, {n,m}: anything else is a literal brace.
    if (p[i] != QLatin1Char('{'))
        return false;
    int j = i + 1;
    int digits = 0;
    while (j < p.size() && p[j].isDigit()) {
        ++j;
        ++digits;
    }
    if (!digits)
        return false;
    if (j < p.size() && p[j] == QLatin1Char(',')) {
        ++j;
        while (j < p.size() && p[j].isDigit())
            ++j;
    }
    if (j >= p.size() || p[j] != QLatin1Char('}'))
        return false;
    *end = j + 1;
    return true;
}

// Writing a unit as a hex escape keeps it from being read as syntax, inside or outside brackets:
// '.' becomes \x{2e} and ']' becomes \x{5d}.
QString hexUnit(uint u) { return QStringLiteral("\\x{%1}").arg(u, 0, 16); }

// The language's white space, wider than PCRE2's \s: the ASCII spaces, the
// no-break space, the Unicode space separators, the line and paragraph
// separators and the byte order mark; as ranges of code units.
constexpr std::pair<uint, uint> kSpaces[] = {{0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},
                                             {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2029},
                                             {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
                                             {0xFEFF, 0xFEFF}};

QString unitRange(uint first, uint last)
{
    return first == last ? hexUnit(first) : hexUnit(first) + QLatin1Char('-') + hexUnit(last);
}

// The members of a set that \s (or, negated, \S) stands for, to go
// inside brackets.
QString spaceSetItems(bool negated)
{
    QString out;
    // The first unit not yet covered. The negated form writes the gaps between the ranges, so
    // kSpaces must stay sorted and free of overlaps: the first two entries give the gaps 0 to 8
    // and 0x0E to 0x1F.
    uint next = 0;
    for (const auto& [first, last] : kSpaces) {
        if (!negated)
            out += unitRange(first, last);
        else if (first > next)
            out += unitRange(next, first - 1);
        next = last + 1;
    }
    // The gap after the last range, here 0xFF00 to 0xFFFF.
    if (negated && next <= 0xFFFF)
        out += unitRange(next, 0xFFFF);
    return out;
}

// Case without regard to case as the language folds it: a unit stands for
// its simple upper case, except where that would take a unit past ASCII into
// ASCII. PCRE2's own caseless matching covers ASCII; the units past it are
// matched through the other units of their class.
uint canonicalCase(uint u)
{
    // Both U+00B5 and U+03BC have the upper case U+039C and so share a form. The dotless i,
    // U+0131, would become the ASCII 'I' and therefore stays itself, as does any unit whose upper
    // case needs more than 16 bits.
    const char32_t upper = QChar::toUpper(char32_t(u));
    if (upper > 0xFFFF || (u >= 128 && upper < 128))
        return u;
    return uint(upper);
}

// Canonical form -> every unit with that form, for forms of two units or more.
const std::unordered_map<uint, std::vector<uint>>& caseClasses()
{
    // Built once, on the first lookup that needs it, by walking every unit from 128 to 0xFFFF;
    // later calls only read the table.
    static const std::unordered_map<uint, std::vector<uint>> classes = [] {
        std::unordered_map<uint, std::vector<uint>> all;
        for (uint u = 128; u <= 0xFFFF; ++u)
            all[canonicalCase(u)].push_back(u);
        std::unordered_map<uint, std::vector<uint>> shared;
        for (auto& [form, units] : all) {
            if (form < 128)
                continue;
            // A form whose own upper case is something else was filed under that other form, so it
            // has to be added to its class by hand.
            if (std::find(units.begin(), units.end(), form) == units.end())
                units.push_back(form);
            // A unit alone in its class has no variants. Leaving it out keeps the table small and
            // lets caseVariants treat a missing entry as nothing to add.
            if (units.size() > 1)
                shared.emplace(form, std::move(units));
        }
        return shared;
    }();
    return classes;
}

// The other units of u's case class, outside first..last, as set items.
QString caseVariants(uint u, uint first, uint last)
{
    // ASCII units are left to PCRE2_CASELESS, which compile sets along with ignoreCase.
    if (u < 128)
        return {};
    const auto& classes = caseClasses();
    const auto it = classes.find(canonicalCase(u));
    if (it == classes.end())
        return {};
    QString out;
    // Units within first..last are already in the set being written, so only those outside it are
    // added. For a single unit both ends are u itself.
    for (uint v : it->second)
        if (v < first || v > last)
            out += hexUnit(v);
    return out;
}

// A single unit outside a set, with its case class when case is ignored.
QString literalUnit(uint u, bool ignoreCase)
{
    // With case ignored, U+03BC becomes a set of itself, U+00B5 and U+039C. A unit without
    // variants stays a bare escape, and either form is one item that a quantifier can follow.
    const QString variants = ignoreCase ? caseVariants(u, u, u) : QString();
    return variants.isEmpty() ? hexUnit(u) : QLatin1Char('[') + hexUnit(u) + variants + QLatin1Char(']');
}

// One escape outside or inside a set; sets *unit to the code unit it stands
// for when it is a single character (for range checks), else -1.
int translateEscape(const QString& p, int& i, bool inSet, QString& out, int* unit, int totalGroups)
{
    *unit = -1;
    if (i + 1 >= p.size()) {
        // A trailing backslash.
        return rtRegexSyntax;
    }
    const QChar c = p[i + 1];
    // From here i stands past the letter of the escape. A case moves it further only over text it
    // also consumes, so whatever is left is translated by the caller as ordinary pattern text.
    i += 2;
    auto hexDigits = [&](int count, uint* value) {
        if (i + count > p.size())
            return false;
        bool ok = false;
        *value = p.mid(i, count).toUInt(&ok, 16);
        if (!ok)
            return false;
        i += count;
        return true;
    };
    switch (c.unicode()) {
    // Passed through unchanged: compile sets no PCRE2_UCP, so these classes are not widened by
    // Unicode properties. *unit stays -1, which keeps them from being an end of a range.
    case 'd': case 'D': case 'w': case 'W':
        out += QLatin1Char('\\') + c;
        return 0;
    case 's': case 'S': {
        // Inside a set the items join the caller's brackets; outside they need brackets of their
        // own. Because \S is written as ranges rather than as a negated set, it can stand beside
        // other items in one set.
        const QString items = spaceSetItems(c == QLatin1Char('S'));
        out += inSet ? items : QLatin1Char('[') + items + QLatin1Char(']');
        return 0;
    }
    case 'b':
        // In a set there is no word boundary, so \b is the backspace, unit 8.
        if (inSet) {
            *unit = 8;
            out += hexUnit(8);
        } else {
            out += QStringLiteral("\\b");
        }
        return 0;
    case 'B':
        if (inSet) {
            *unit = 'B';
            out += QLatin1Char('B');
        } else {
            out += QStringLiteral("\\B");
        }
        return 0;
    case 'n': *unit = '\n'; out += hexUnit(*unit); return 0;
    case 'r': *unit = '\r'; out += hexUnit(*unit); return 0;
    case 't': *unit = '\t'; out += hexUnit(*unit); return 0;
    case 'f': *unit = '\f'; out += hexUnit(*unit); return 0;
    case 'v': *unit = '\v'; out += hexUnit(*unit); return 0;
    case 'x': {
        uint v = 0;
        if (!hexDigits(2, &v)) {
            *unit = 'x';
            out += QLatin1Char('x');
            return 0;
        }
        *unit = int(v);
        out += hexUnit(v);
        return 0;
    }
    case 'u': {
        uint v = 0;
        if (!hexDigits(4, &v)) {
            *unit = 'u';
            out += QLatin1Char('u');
            return 0;
        }
        *unit = int(v);
        out += hexUnit(v);
        return 0;
    }
    case 'c':
        // The letter's value modulo 32 gives the control character, the same for both cases: 'A'
        // is 65 and 'a' is 97, and both give 1.
        if (i < p.size() && p[i].isLetter() && p[i].unicode() < 128) {
            *unit = p[i].unicode() % 32;
            ++i;
            out += hexUnit(uint(*unit));
            return 0;
        }
        *unit = '\\';
        out += QStringLiteral("\\\\c");
        return 0;
    // What PCRE2 offers and the dialect lacks.
    case 'A': case 'z': case 'Z': case 'G': case 'K': case 'p': case 'P': case 'Q': case 'E':
    case 'R': case 'X': case 'h': case 'H': case 'N': case 'g': case 'k': case 'C': case 'V':
        return rtRegexSyntax;
    default: break;
    }
    if (c.isDigit()) {
        // A back-reference: \1 to \99 when the pattern has that many groups
        // (a group not yet closed matches empty); else an octal escape.
        if (!inSet && c != QLatin1Char('0')) {
            // The second digit is taken only if the larger number is still a group. With 12 groups
            // \12 means group 12; with 3 groups it means group 1 followed by the character 2.
            int n = c.unicode() - '0';
            int used = 0;
            if (i < p.size() && p[i].isDigit() && n * 10 + (p[i].unicode() - '0') <= totalGroups) {
                n = n * 10 + (p[i].unicode() - '0');
                used = 1;
            }
            if (n <= totalGroups) {
                i += used;
                out += QStringLiteral("(?:\\g{%1})").arg(n);
                return 0;
            }
            // With no such group, \8 and \9 cannot be octal and stand for the digit itself.
            if (c > QLatin1Char('7')) {
                *unit = c.unicode();
                out += hexUnit(uint(*unit));
                return 0;
            }
        }
        {
            // An octal escape of up to three digits.
            --i;
            // Reading restarts at the first digit, and a digit that would push the value past 0377
            // is left in the pattern. \101 gives 65, while \400 stops at octal 40, unit 32, and
            // leaves a literal 0.
            uint v = 0;
            int n = 0;
            while (n < 3 && i < p.size() && p[i] >= QLatin1Char('0') && p[i] <= QLatin1Char('7')
                   && v * 8 + uint(p[i].unicode() - '0') <= 0377) {
                v = v * 8 + uint(p[i].unicode() - '0');
                ++i;
                ++n;
            }
            // Reached for 8 or 9 inside a set, where the back-reference branch is skipped: [\8]
            // holds the digit. The step forward undoes the one back above.
            if (n == 0) {
                *unit = c.unicode();
                out += hexUnit(*unit);
                ++i;
                return 0;
            }
            *unit = int(v);
            out += hexUnit(v);
            return 0;
        }
    }
    // Any other character stands for itself.
    *unit = c.unicode();
    out += hexUnit(c.unicode());
    return 0;
}

// The capturing groups of a pattern: '(' not followed by '?', outside sets
// and escapes.
int countGroups(const QString& p)
{
    // The total is needed before translation starts, because a back-reference may stand ahead of
    // the group it names. For (a)(?:b)[(]\( the count is 1. As in translate, the first unescaped
    // ']' closes a set, even right after '['.
    int groups = 0;
    bool inSet = false;
    for (int i = 0; i < p.size(); ++i) {
        const QChar c = p[i];
        if (c == QLatin1Char('\\'))
            ++i;
        else if (inSet)
            inSet = c != QLatin1Char(']');
        else if (c == QLatin1Char('['))
            inSet = true;
        else if (c == QLatin1Char('(') && (i + 1 >= p.size() || p[i + 1] != QLatin1Char('?')))
            ++groups;
    }
    return groups;
}

Translation translate(const QString& p, bool multiline, bool ignoreCase)
{
    Translation t;
    QString& out = t.pattern;
    int depth = 0;
    // True when the item just written may be repeated. Each case below sets it, and the quantifier
    // case relies on it to refuse a leading '*' or a doubled one such as a**.
    bool canQuantify = false;
    const int totalGroups = countGroups(p);
    // The header has no step: each case moves i past exactly what it consumed and then continues.
    for (int i = 0; i < p.size();) {
        const QChar c = p[i];
        switch (c.unicode()) {
        case '\\': {
            int unit = -1;
            const int before = out.size();
            if (int e = translateEscape(p, i, false, out, &unit, totalGroups)) {
                t.error = e;
                return t;
            }
            // An escaped character takes part in case folding like a plain one, so its output is
            // replaced by the form that includes its variants. Classes, boundaries and
            // back-references leave unit at -1 and keep what was written.
            if (unit >= 0 && ignoreCase) {
                out.truncate(before);
                out += literalUnit(uint(unit), true);
            }
            const QString added = out.mid(before);
            // The word boundaries have no width and may not be repeated; anything else an escape
            // can give may be.
            canQuantify = added != QLatin1String("\\b") && added != QLatin1String("\\B");
            continue;
        }
        case '.':
            out += QStringLiteral("[^") + QString::fromUtf16(kLineEnd) + QLatin1Char(']');
            ++i;
            canQuantify = true;
            continue;
        case '^':
            // PCRE2's own multiline mode is not used, since its idea of a newline is a build or
            // compile setting. The look-behind names the dialect's four line ends instead. Without
            // Multiline a bare '^' holds only at the start of the text.
            out += multiline ? QStringLiteral("(?:^|(?<=[") + QString::fromUtf16(kLineEnd) + QStringLiteral("]))")
                             : QStringLiteral("^");
            ++i;
            canQuantify = false;
            continue;
        case '$':
            // A bare '$' in PCRE2 also matches before a newline at the very end of the text; \z
            // does not.
            out += multiline ? QStringLiteral("(?=[") + QString::fromUtf16(kLineEnd) + QStringLiteral("]|\\z)")
                             : QStringLiteral("\\z");
            ++i;
            canQuantify = false;
            continue;
        case '(':
            if (i + 1 < p.size() && p[i + 1] == QLatin1Char('?')) {
                if (i + 2 < p.size()
                    && (p[i + 2] == QLatin1Char(':') || p[i + 2] == QLatin1Char('=') || p[i + 2] == QLatin1Char('!'))) {
                    // The three forms (?:, (?= and (?! mean the same in both dialects and are
                    // copied as they are. They capture nothing, so t.groups stays unchanged.
                    out += p.mid(i, 3);
                    i += 3;
                } else {
                    // Look-behind, named groups, inline flags, comments...
                    t.error = rtRegexSyntax;
                    return t;
                }
            } else {
                out += QLatin1Char('(');
                ++t.groups;
                ++i;
            }
            ++depth;
            // There is nothing to repeat right after '('. This also stops PCRE2's (*VERB) syntax,
            // whose '*' is refused as a misplaced quantifier.
            canQuantify = false;
            continue;
        case ')':
            if (depth == 0) {
                t.error = rtRegexSyntax;
                return t;
            }
            --depth;
            out += QLatin1Char(')');
            ++i;
            canQuantify = true;
            continue;
        case '|':
            out += QLatin1Char('|');
            ++i;
            canQuantify = false;
            continue;
        case '*': case '+': case '?': case '{': {
            int end = i + 1;
            const bool brace = c == QLatin1Char('{');
            // A brace that opens no valid quantifier is an ordinary character and may itself be
            // repeated.
            if (brace && !isQuantifierStart(p, i, &end)) {
                out += QStringLiteral("\\{");
                ++i;
                canQuantify = true;
                continue;
            }
            if (!canQuantify) {
                t.error = rtRegexQuantifier;
                return t;
            }
            if (brace) {
                // The text between the braces. {2,} has nothing after the comma and {3} has no
                // comma, so neither is compared; {4,2} is refused here with the dialect's
                // quantifier error.
                const QString body = p.mid(i + 1, end - i - 2);
                const int comma = body.indexOf(QLatin1Char(','));
                if (comma > 0 && comma + 1 < body.size()
                    && body.left(comma).toLongLong() > body.mid(comma + 1).toLongLong()) {
                    t.error = rtRegexQuantifier;
                    return t;
                }
            }
            out += p.mid(i, end - i);
            i = end;
            // The '?' that makes a quantifier lazy is consumed here; left in place, it would come
            // round again as a second quantifier and be refused.
            if (i < p.size() && p[i] == QLatin1Char('?')) {
                out += QLatin1Char('?');
                ++i;
            } else if (i < p.size() && p[i] == QLatin1Char('+')) {
                t.error = rtRegexSyntax; // possessive
                return t;
            }
            canQuantify = false;
            continue;
        }
        case '[': {
            ++i;
            bool negated = false;
            if (i < p.size() && p[i] == QLatin1Char('^')) {
                negated = true;
                ++i;
            }
            QString set;
            int previous = -1; // the unit before a '-', for ranges
            bool closed = false;
            bool empty = true;
            // The loop ends at the first ']' that is not part of an escape. Running out of pattern
            // leaves closed false, which becomes the bracket error below.
            while (i < p.size()) {
                QChar d = p[i];
                if (d == QLatin1Char(']')) {
                    closed = true;
                    ++i;
                    break;
                }
                empty = false;
                int unit = -1;
                QString piece;
                if (d == QLatin1Char('\\')) {
                    if (int e = translateEscape(p, i, true, piece, &unit, totalGroups)) {
                        t.error = e;
                        return t;
                    }
                } else {
                    // Characters that are special elsewhere, such as '.', '[' or '^', are plain
                    // units here and are written in hex so that PCRE2 agrees.
                    unit = d.unicode();
                    piece = hexUnit(uint(unit));
                    ++i;
                }
                // A range a-b: both ends single characters, in order.
                if (unit >= 0 && i + 1 < p.size() && p[i] == QLatin1Char('-') && p[i + 1] != QLatin1Char(']')) {
                    // A '-' just before ']' does not get here and is taken as a literal on the
                    // next round. The far end is read through its own index j, and i catches up
                    // once the range is written.
                    int j = i + 1;
                    int last = -1;
                    QString lastPiece;
                    if (p[j] == QLatin1Char('\\')) {
                        if (int e = translateEscape(p, j, true, lastPiece, &last, totalGroups)) {
                            t.error = e;
                            return t;
                        }
                    } else {
                        last = p[j].unicode();
                        lastPiece = hexUnit(uint(last));
                        ++j;
                    }
                    if (last < 0) {
                        // a-\d: the '-' is a literal.
                        set += piece + QStringLiteral("\\-") + lastPiece;
                    } else {
                        // Compared by code unit, so [z-a] is refused, as 97 is below 122.
                        if (last < unit) {
                            t.error = rtRegexRange;
                            return t;
                        }
                        // With case ignored, each unit past ASCII in the range adds the variants
                        // that lie outside it: a range over the Cyrillic small letters U+0430 to
                        // U+044F also gains the capitals U+0410 to U+042F.
                        set += piece + QLatin1Char('-') + lastPiece;
                        if (ignoreCase)
                            for (uint v = std::max(uint(unit), 128u); v <= uint(last); ++v)
                                set += caseVariants(v, uint(unit), uint(last));
                    }
                    i = j;
                    continue;
                }
                previous = unit;
                set += piece;
                if (unit >= 0 && ignoreCase)
                    set += caseVariants(uint(unit), uint(unit), uint(unit));
            }
            (void)previous;
            if (!closed) {
                t.error = rtRegexBracket;
                return t;
            }
            // [] can match nothing and becomes (?!), which always fails; [^] excludes nothing and
            // matches any unit, line ends included. They are spelled out because PCRE2 by default
            // reads a ']' in first place as a member of the set.
            if (empty)
                out += negated ? QStringLiteral("[\\s\\S]") : QStringLiteral("(?!)");
            else
                out += (negated ? QStringLiteral("[^") : QStringLiteral("[")) + set + QLatin1Char(']');
            canQuantify = true;
            continue;
        }
        case ']': case '}':
            // Without their opening partner these are ordinary characters; the backslash keeps
            // them literal in the output too.
            out += QLatin1Char('\\') + c;
            ++i;
            canQuantify = true;
            continue;
        default:
            out += literalUnit(c.unicode(), ignoreCase);
            ++i;
            canQuantify = true;
            continue;
        }
    }
    // Groups still open at the end. A ')' too many was refused earlier, where depth was 0.
    if (depth > 0) {
        t.error = rtRegexParen;
        return t;
    }
    return t;
}

// Owns the PCRE2 code and frees it. Keep it behind the shared_ptr: a copied object would free the
// same code twice.
struct Compiled {
    pcre2_code* code = nullptr;
    int groups = 0;
    ~Compiled()
    {
        if (code)
            pcre2_code_free(code);
    }
};

// Shared by all members of one RegExp object. The setters only change the fields; compile finds
// out by comparing keys that the compiled code is out of date.
struct State {
    QString pattern;
    bool ignoreCase = false;
    bool global = false;
    bool multiline = false;
    std::shared_ptr<Compiled> compiled; // for the flags it was made with
    QString compiledFor;
};

struct MatchInfo {
    int start = 0;
    int length = 0;
    std::vector<Variant> subMatches; // Empty for a group that took no part
    QString value;
};

// Compiles on first use after a change; error number or 0.
int compile(State& s)
{
    // Two flag digits come first, so a pattern can never be confused with them. The pattern is
    // filled in last because a later arg call would replace a %1 inside it. Global is absent since
    // it changes how often matching runs, not the code.
    const QString key = QStringLiteral("%1%2%3").arg(int(s.ignoreCase)).arg(int(s.multiline)).arg(s.pattern);
    if (s.compiled && s.compiledFor == key)
        return 0;
    // A failure here or in pcre2_compile leaves the earlier code and its key in place. The faulty
    // pattern then fails again on each use, and going back to the former pattern and flags needs
    // no new compile.
    const Translation t = translate(s.pattern, s.multiline, s.ignoreCase);
    if (t.error)
        return t.error;
    int code = 0;
    PCRE2_SIZE offset = 0;
    // Lets a back-reference to a group that has not matched succeed as empty text, where PCRE2
    // would otherwise fail the match.
    std::uint32_t options = PCRE2_MATCH_UNSET_BACKREF;
    if (s.ignoreCase)
        options |= PCRE2_CASELESS;
    pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(t.pattern.utf16()), PCRE2_SIZE(t.pattern.size()),
                                   options, &code, &offset, nullptr);
    if (!re)
        return rtRegexSyntax;
    // The result is not checked because JIT is only a speed gain: without it, pcre2_match runs the
    // interpreter on the same code.
    pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);
    auto c = std::make_shared<Compiled>();
    c->code = re;
    c->groups = t.groups;
    s.compiled = std::move(c);
    s.compiledFor = key;
    return 0;
}

// Matches from each start; calls found for each match until it returns
// false (or once without Global). 0 or an error number.
template <typename Found>
int matchAll(State& s, const QString& text, bool all, Found found)
{
    if (int e = compile(s))
        return e;
    // Sized from the pattern, so there is an offset pair for every group. After this point the
    // loop is left by break only, so that both objects are freed at the end.
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(s.compiled->code, nullptr);
    pcre2_match_context* mc = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(mc, kMatchLimit);
    pcre2_set_depth_limit(mc, kDepthLimit);
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.utf16());
    const PCRE2_SIZE length = PCRE2_SIZE(text.size());
    PCRE2_SIZE start = 0;
    int error = 0;
    // A start equal to length is allowed because an empty match can stand at the very end of the
    // text.
    while (start <= length) {
        // Checked between matches only. The value -1 is no script error number; raiseRegex turns
        // it into E_ABORT.
        if (scriptAbortRequested()) {
            error = -1;
            break;
        }
        // The whole text is passed along with a start offset, rather than the remainder alone, so
        // '^', \b and the look-behind used for Multiline still see what comes before start.
        const int rc = pcre2_match(s.compiled->code, subject, length, start, 0, md, mc);
        if (rc == PCRE2_ERROR_NOMATCH)
            break;
        if (rc < 0) {
            error = (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT
                     || rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_NOMEMORY)
                        ? rtOutOfStack
                        : rtInvalidCall;
            break;
        }
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        MatchInfo m;
        m.start = int(ov[0]);
        m.length = int(ov[1] - ov[0]);
        m.value = text.mid(m.start, m.length);
        // rc is one more than the highest group that matched, so groups from rc on took no part,
        // while lower ones may still be unset. For (a)|(b), the text "a" gives rc 2 and an Empty
        // second entry; "b" gives rc 3 with the first group unset.
        for (int g = 1; g <= s.compiled->groups; ++g) {
            if (g < rc && ov[2 * g] != PCRE2_UNSET)
                m.subMatches.push_back(Variant::fromString(text.mid(int(ov[2 * g]), int(ov[2 * g + 1] - ov[2 * g]))));
            else
                m.subMatches.push_back(Variant());
        }
        // After an empty match the search moves on by one unit, or it would find the same place
        // forever. For x* in "axb" the starts are 0, 1, 2 and 3, giving four matches, and the next
        // start, 4, ends the loop.
        const PCRE2_SIZE next = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
        if (!found(m) || !all)
            break;
        start = next;
    }
    pcre2_match_context_free(mc);
    pcre2_match_data_free(md);
    return error;
}

// Takes the result of matchAll, which must not be 0. A negative number means the script is being
// stopped, so no script error is raised for it.
HRESULT raiseRegex(MemberCall& c, int number)
{
    if (number < 0)
        return E_ABORT;
    return c.raiseNumber(number, runtimeErrorText(number));
}

// $1..$99, $&, $`, $', $$ as the language expands them.
void expand(const QString& replacement, const QString& text, const MatchInfo& m, QString& out)
{
    const int groups = int(m.subMatches.size());
    for (int i = 0; i < replacement.size(); ++i) {
        const QChar c = replacement[i];
        // A '$' at the very end has nothing to introduce and is copied as it is.
        if (c != QLatin1Char('$') || i + 1 >= replacement.size()) {
            out += c;
            continue;
        }
        const QChar d = replacement[i + 1];
        if (d == QLatin1Char('$')) {
            out += QLatin1Char('$');
            ++i;
        } else if (d == QLatin1Char('&')) {
            out += m.value;
            ++i;
        } else if (d == QLatin1Char('`')) {
            out += text.left(m.start);
            ++i;
        } else if (d == QLatin1Char('\'')) {
            out += text.mid(m.start + m.length);
            ++i;
        } else if (d.isDigit()) {
            int n = d.unicode() - '0';
            int used = 1;
            // Two digits win if they name a group. With 10 groups $10 is group 10; with 3 groups
            // it is group 1 followed by a 0. $01 is also group 1.
            if (i + 2 < replacement.size() && replacement[i + 2].isDigit()) {
                const int two = n * 10 + (replacement[i + 2].unicode() - '0');
                if (two >= 1 && two <= groups) {
                    n = two;
                    used = 2;
                }
            }
            if (n >= 1 && n <= groups) {
                const Variant& v = m.subMatches[std::size_t(n - 1)];
                // A group that took no part holds Empty and adds nothing, yet its reference is
                // still consumed.
                if (v.type() == VarType::String)
                    out += v.stringValue();
                i += used;
            } else {
                // No such group: only the '$' is written here, and the digit follows on the next
                // round, so $5 with two groups stays $5.
                out += c;
            }
        } else {
            out += c;
        }
    }
}

ComPtr<IDispatch> makeCollection(const QString& className, std::vector<Variant> items)
{
    // The members share one list, so a collection does not depend on the RegExp or the match it
    // came from.
    auto values = std::make_shared<std::vector<Variant>>(std::move(items));
    std::vector<DispatchMember> m;
    m.push_back(defaultMember(
        QStringLiteral("Item"),
        [values](MemberCall& c) -> HRESULT {
            // Indexes count from 0. One that does not convert, is negative or is past the end
            // raises the invalid call error.
            std::int32_t i = 0;
            if (FAILED(c.arg(0).toInt32(&i)) || i < 0 || std::size_t(i) >= values->size())
                return c.raiseNumber(rtInvalidCall, runtimeErrorText(rtInvalidCall));
            *c.result = (*values)[std::size_t(i)];
            return S_OK;
        },
        {}, 1));
    m.push_back(countMember([values] { return values->size(); }));
    // Returns a copy of the list by value, not a reference into the shared one.
    m.push_back(newEnumMember([values] { return *values; }));
    return DispatchObject::create(className, std::move(m));
}

ComPtr<IDispatch> makeMatch(const MatchInfo& info)
{
    // A copy, because the MatchInfo passed in is a local of matchAll's loop and is gone once the
    // callback returns.
    auto m = std::make_shared<MatchInfo>(info);
    std::vector<DispatchMember> members;
    members.push_back(defaultMember(QStringLiteral("Value"), [m](MemberCall& c) -> HRESULT {
        *c.result = Variant::fromString(m->value);
        return S_OK;
    }));
    members.push_back({QStringLiteral("FirstIndex"), [m](MemberCall& c) -> HRESULT {
                           *c.result = Variant::fromInt(m->start);
                           return S_OK;
                       }});
    members.push_back({QStringLiteral("Length"), [m](MemberCall& c) -> HRESULT {
                           *c.result = Variant::fromInt(m->length);
                           return S_OK;
                       }});
    members.push_back({QStringLiteral("SubMatches"), [m](MemberCall& c) -> HRESULT {
                           // Made anew on each read, so two reads give two separate objects with
                           // the same contents.
                           ComPtr<IDispatch> sub =
                               makeCollection(QStringLiteral("SubMatches"), m->subMatches);
                           *c.result = Variant::fromDispatch(sub.get());
                           return S_OK;
                       }});
    return DispatchObject::create(QStringLiteral("Match"), std::move(members));
}

// Serves both get and put of a flag. The field points into the State that the calling lambdas
// hold. A number other than 0 counts as True, and a value that does not convert leaves the flag as
// it was.
HRESULT boolProperty(MemberCall& c, bool* field, bool put, std::shared_ptr<State>)
{
    if (put) {
        const Variant& v = c.value.deref();
        double d = 0;
        if (v.type() == VarType::Bool)
            *field = v.boolValue();
        else if (SUCCEEDED(v.toDouble(&d)))
            *field = d != 0;
        else
            return c.raiseNumber(13, QStringLiteral("Type mismatch"));
        return S_OK;
    }
    *c.result = Variant::fromBool(*field);
    return S_OK;
}

} // namespace regexp_detail

platform::com::ComPtr<IDispatch> createRegExp()
{
    using namespace regexp_detail;
    // Every member lambda holds this State, so it lives as long as any of them.
    auto s = std::make_shared<State>();
    std::vector<DispatchMember> m;
    m.push_back({QStringLiteral("Pattern"),
                 [s](MemberCall& c) -> HRESULT {
                     *c.result = Variant::fromString(s->pattern);
                     return S_OK;
                 },
                 [s](MemberCall& c) -> HRESULT {
                     // Nothing is compiled here, so a faulty pattern is reported by the next Test,
                     // Replace or Execute and not by the assignment.
                     s->pattern = c.value.deref().toText();
                     return S_OK;
                 }});
    // Adds a getter and a setter for one flag. It holds m by reference and so must be called
    // before m is moved into the object.
    auto flag = [&m, s](const char* name, bool State::*field) {
        m.push_back({QString::fromLatin1(name),
                     [s, field](MemberCall& c) { return boolProperty(c, &((*s).*field), false, s); },
                     [s, field](MemberCall& c) { return boolProperty(c, &((*s).*field), true, s); }});
    };
    flag("IgnoreCase", &State::ignoreCase);
    flag("Global", &State::global);
    flag("Multiline", &State::multiline);
    m.push_back({QStringLiteral("Test"), {}, {}, [s](MemberCall& c) -> HRESULT {
                     bool any = false;
                     // One match settles the answer, so Global is ignored and the search ends at
                     // the first hit.
                     const int e = matchAll(*s, c.arg(0).toText(), false, [&](const MatchInfo&) {
                         any = true;
                         return false;
                     });
                     if (e)
                         return raiseRegex(c, e);
                     *c.result = Variant::fromBool(any);
                     return S_OK;
                 }});
    m.push_back({QStringLiteral("Replace"), {}, {}, [s](MemberCall& c) -> HRESULT {
                     const QString text = c.arg(0).toText();
                     const QString replacement = c.arg(1).toText();
                     QString out;
                     // Where the uncopied part of text begins. Replacing l with L in "hello" with
                     // Global writes "he" and "L" and sets this to 3, then writes "L" and sets it
                     // to 4; the tail "o" is added after the loop.
                     int copied = 0;
                     const int e = matchAll(*s, text, s->global, [&](const MatchInfo& match) {
                         out += QStringView(text).mid(copied, match.start - copied);
                         expand(replacement, text, match, out);
                         copied = match.start + match.length;
                         return true;
                     });
                     // On an error or a stop the partly built text is dropped and the script gets
                     // no result.
                     if (e)
                         return raiseRegex(c, e);
                     out += QStringView(text).mid(copied);
                     *c.result = Variant::fromString(out);
                     return S_OK;
                 }});
    m.push_back({QStringLiteral("Execute"), {}, {}, [s](MemberCall& c) -> HRESULT {
                     std::vector<Variant> matches;
                     const int e = matchAll(*s, c.arg(0).toText(), s->global, [&](const MatchInfo& match) {
                         ComPtr<IDispatch> one = makeMatch(match);
                         matches.push_back(Variant::fromDispatch(one.get()));
                         return true;
                     });
                     if (e)
                         return raiseRegex(c, e);
                     // With no match this is an empty collection, not an error.
                     ComPtr<IDispatch> all = makeCollection(QStringLiteral("Matches"), std::move(matches));
                     *c.result = Variant::fromDispatch(all.get());
                     return S_OK;
                 }});
    return DispatchObject::create(QStringLiteral("RegExp"), std::move(m));
}

} // namespace tessivo::scripting::runtime
