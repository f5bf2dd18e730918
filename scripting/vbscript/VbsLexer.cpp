/*
 * Splits script text into tokens in one pass from left to right, the first character of each piece
 * choosing how it is read. VbsTokenize empties the list, reserves its room and runs a Lexer over
 * the text; a failure ends the pass, empties the list again and leaves the error with its place.
 * Tokens own no text: each points to a static string or to one in the list's texts, so they must
 * not outlive that list. Doubtful characters are settled by whether white space came just before
 * and by which token was pushed last.
 */
#include "scripting/vbscript/VbsLexer.h"

#include <QSet>
#include <algorithm>
#include <unordered_map>
#include <vector>

namespace tessivo::scripting::vbs {

// The words must be in lower case: keyword tokens carry these spellings, and the lexer compares
// them with lower-case literals.
const QStringList& VbsKeywords()
{
    static const QStringList words = {
        "and", "as", "byref", "byval", "call", "case", "class", "const", "default", "dim", "do", "each", "else",
        "elseif", "empty", "end", "eqv", "erase", "error", "exit", "explicit", "false", "for", "function", "get",
        "goto", "if", "imp", "in", "is", "let", "loop", "me", "mod", "new", "next", "not", "nothing", "null", "on",
        "option", "or", "preserve", "private", "property", "public", "randomize", "redim", "rem", "resume",
        "select", "set", "step", "stop", "sub", "then", "to", "true", "until", "wend", "while", "with", "xor"};
    return words;
}

const QString& VbsToken::text() const
{
    // Static because a reference is returned: a token without a word still needs a string to refer
    // to.
    static const QString none;
    return word ? *word : none;
}

namespace {

// Words that are keywords only where a statement names them: elsewhere
// they are plain names (a variable called "error" or "default").
bool contextualWord(const QString& lower)
{
    // Expects the table's lower-case spelling. word() turns these into Identifier tokens in the
    // script's own capitals, so whoever reads the tokens must know them by text, in any case, and
    // not by kind.
    return lower == QLatin1String("default") || lower == QLatin1String("error") ||
           lower == QLatin1String("explicit") || lower == QLatin1String("property") ||
           lower == QLatin1String("preserve") || lower == QLatin1String("randomize") ||
           lower == QLatin1String("resume") || lower == QLatin1String("step") || lower == QLatin1String("get") ||
           lower == QLatin1String("let") || lower == QLatin1String("stop") || lower == QLatin1String("goto") ||
           lower == QLatin1String("as") || lower == QLatin1String("in") || lower == QLatin1String("until") ||
           lower == QLatin1String("byref") || lower == QLatin1String("byval");
}

bool isLetter(QChar c) { return c.isLetter(); }

// Wider than isLetter: a name may hold digits and underscores but not begin with them. One of
// these right after a number makes the number invalid, as in 12ab.
bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool isLineEnd(QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); }
bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QChar(0x3000) || c == QChar(0xA0); }

class Lexer {
public:
    // Keeps references to the text, the list and the error, so all three must outlive the lexer.
    // An object serves one run, since nothing resets its position.
    Lexer(const QString& text, VbsTokenList& list, VbsSyntaxError& error, size_t maxTokens)
        : s(text), n(int(text.size())), out(list.tokens), texts(list.texts), err(error), limit(maxTokens)
    {
    }

    bool run()
    {
        bool space = false;
        while (i < n) {
            const QChar c = s[i];
            if (isBlank(c)) {
                ++i;
                space = true;
                continue;
            }
            if (isLineEnd(c)) {
                static const QString lineEnd = QStringLiteral("\n");
                // Pushed before newLine(), so that the token belongs to the line it ends.
                push(VbsTokenKind::EndOfStatement, lineEnd, i, space);
                newLine();
                space = false;
                continue;
            }
            if (c == QLatin1Char('\'')) {
                // Stops before the line end, which still has to end the statement in front of the
                // comment.
                skipToLineEnd();
                continue;
            }
            // A continuation: "_" after white space (or at a line's start)
            // with nothing but blanks after it on its line.
            if (c == QLatin1Char('_') && (space || i == lineStart) && continuationAt(i + 1)) {
                // No EndOfStatement is pushed, which is what joins the two lines. The blanks go
                // first because newLine() must stand on the line end.
                ++i;
                while (i < n && isBlank(s[i]))
                    ++i;
                newLine();
                space = true;
                continue;
            }
            const int start = i;
            if (isLetter(c)) {
                if (!word(space))
                    return false;
            } else if (c == QLatin1Char('[')) {
                const int close = closing(QLatin1Char(']'));
                if (close < 0)
                    return fail(vbsExpectedRBracket, lineEndFrom(i));
                // Everything between the brackets is taken as it is, without the keyword and
                // length tests of word(): [my var] gives my var.
                push(VbsTokenKind::BracketIdentifier, intern(QStringView(s).mid(i + 1, close - i - 1)), start, space);
                i = close + 1;
            } else if (isDigit(c) || (c == QLatin1Char('.') && i + 1 < n && isDigit(s[i + 1]) && !afterOperand())) {
                // In x = .5 the token before the point is an operator, so .5 is one number; in a.5
                // the name before it leaves the point to operatorToken().
                if (!number(space))
                    return false;
            } else if (c == QLatin1Char('&') && i + 1 < n &&
                       (s[i + 1] == QLatin1Char('h') || s[i + 1] == QLatin1Char('H') ||
                        s[i + 1] == QLatin1Char('o') || s[i + 1] == QLatin1Char('O') || isDigit(s[i + 1]))) {
                // Tested before the operators, so an & directly followed by h, o or a digit starts
                // a number: a&b holds an operator, a&1 does not.
                if (!radixNumber(space))
                    return false;
            } else if (c == QLatin1Char('"')) {
                if (!string(space))
                    return false;
            } else if (c == QLatin1Char('#')) {
                const int close = closing(QLatin1Char('#'));
                if (close < 0)
                    return fail(vbsSyntaxError, i);
                push(VbsTokenKind::Date, intern(QStringView(s).mid(i + 1, close - i - 1)), start, space);
                i = close + 1;
            } else if (c == QLatin1Char(':')) {
                static const QString colon = QStringLiteral(":");
                push(VbsTokenKind::EndOfStatement, colon, start, space);
                ++i;
            } else if (!operatorToken(space)) {
                return fail(vbsInvalidCharacter, i);
            }
            // Tested after the push, so exactly limit tokens still pass; zero means no limit.
            if (limit && out.size() > limit)
                return fail(vbsOutOfMemory, start);
            space = false;
        }
        static const QString none;
        // Pushed for empty text too, so a successful list has at least this token.
        push(VbsTokenKind::EndOfText, none, n, space);
        return true;
    }

private:
    // Keeps the address of text, not a copy: pass a static string or one from intern() or hold(),
    // never a temporary.
    void push(VbsTokenKind kind, const QString& text, int at, bool space)
    {
        VbsToken t;
        t.kind = kind;
        t.word = &text;
        t.line = line;
        t.column = at - lineStart;
        t.spaceBefore = space;
        out.push_back(std::move(t));
    }

    bool fail(int number, int at)
    {
        // The place is built from the current line, so the position given must lie on it.
        err = MakeVbsError(number, line, at - lineStart);
        return false;
    }

    void newLine()
    {
        // A carriage return and the line feed after it are one break; counted apart, they would
        // put later line numbers out.
        if (s[i] == QLatin1Char('\r') && i + 1 < n && s[i + 1] == QLatin1Char('\n'))
            ++i;
        ++i;
        ++line;
        lineStart = i;
    }

    // False at the end of the text: an underscore there joins nothing and is reported as an
    // invalid character.
    bool continuationAt(int j) const
    {
        while (j < n && isBlank(s[j]))
            ++j;
        return j < n && isLineEnd(s[j]);
    }

    void skipToLineEnd()
    {
        while (i < n && !isLineEnd(s[i]))
            ++i;
    }

    int lineEndFrom(int j) const
    {
        (void)j;
        return i;
    }

    // The position of the closing character on this line, -1 for none.
    int closing(QChar c) const
    {
        for (int j = i + 1; j < n && !isLineEnd(s[j]); ++j)
            if (s[j] == c)
                return j;
        return -1;
    }

    bool afterOperand() const
    {
        if (out.empty())
            return false;
        const VbsToken& t = out.back();
        return t.kind == VbsTokenKind::Identifier || t.kind == VbsTokenKind::BracketIdentifier ||
               t.op(")") || (t.kind == VbsTokenKind::Keyword && t.text() == QLatin1String("me"));
    }

    // Where Rem may open a comment: at the start of the text, after a line end or colon, and after
    // Then or Else.
    bool statementStart() const
    {
        return out.empty() || out.back().kind == VbsTokenKind::EndOfStatement ||
               (out.back().kind == VbsTokenKind::Keyword &&
                (out.back().text() == QLatin1String("then") || out.back().text() == QLatin1String("else")));
    }

    bool word(bool space)
    {
        const int start = i;
        while (i < n && isNameChar(s[i]))
            ++i;
        if (i - start > kVbsMaxIdentifier)
            return fail(vbsIdentifierTooLong, start);
        const QStringView text = QStringView(s).mid(start, i - start);
        const QString* keyword = keywordOf(text);
        // Such a comment gives no token. In a.Rem the token before is the point, so the word goes
        // on as a member name.
        if (keyword && *keyword == QLatin1String("rem") && statementStart() &&
            (i >= n || isBlank(s[i]) || isLineEnd(s[i]))) {
            skipToLineEnd();
            return true;
        }
        // A name after "." is a member, whatever word it is; the words a
        // statement gives meaning to where it names them are names elsewhere.
        const bool member = !out.empty() && out.back().op(".");
        // Keywords take the table's lower-case spelling, names keep the script's: END becomes end,
        // but x.End has an Identifier End.
        if (!member && keyword && !contextualWord(*keyword))
            push(VbsTokenKind::Keyword, *keyword, start, space);
        else
            push(VbsTokenKind::Identifier, intern(text), start, space);
        return true;
    }

    // The keyword text, or null for another word; no allocation.
    static const QString* keywordOf(QStringView word)
    {
        // Static, since keyword tokens point into it after the lexer is gone.
        static const std::vector<QString> table = [] {
            std::vector<QString> t(VbsKeywords().begin(), VbsKeywords().end());
            return t;
        }();
        // The longest keyword, randomize, has nine letters; a longer one added to the list needs a
        // higher bound here to be found.
        if (word.size() < 2 || word.size() > 9)
            return nullptr;
        for (const QString& k : table)
            if (k.size() == word.size() && word.compare(k, Qt::CaseInsensitive) == 0)
                return &k;
        return nullptr;
    }

    bool number(bool space)
    {
        const int start = i;
        while (i < n && isDigit(s[i]))
            ++i;
        bool isFloat = false;
        if (i < n && s[i] == QLatin1Char('.')) {
            isFloat = true;
            ++i;
            while (i < n && isDigit(s[i]))
                ++i;
        }
        if (i < n && (s[i] == QLatin1Char('e') || s[i] == QLatin1Char('E'))) {
            isFloat = true;
            ++i;
            if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-')))
                ++i;
            // An exponent needs a digit: 1e and 1e+ both fail.
            if (i >= n || !isDigit(s[i]))
                return fail(vbsInvalidNumber, start);
            while (i < n && isDigit(s[i]))
                ++i;
        }
        // The suffix stays in the token's text, so 10& is an Integer spelled 10&. After a Float
        // the & is left for the next token.
        if (!isFloat && i < n && s[i] == QLatin1Char('&'))
            ++i;
        if (i < n && isNameChar(s[i]))
            return fail(vbsInvalidNumber, start);
        push(isFloat ? VbsTokenKind::Float : VbsTokenKind::Integer, intern(QStringView(s).mid(start, i - start)), start,
             space);
        return true;
    }

    bool radixNumber(bool space)
    {
        const int start = i;
        ++i; // &
        // Octal unless an h follows: &17 and &o17 are both read in base 8.
        int base = 8;
        if (s[i] == QLatin1Char('h') || s[i] == QLatin1Char('H')) {
            base = 16;
            ++i;
        } else if (s[i] == QLatin1Char('o') || s[i] == QLatin1Char('O')) {
            ++i;
        }
        const int digits = i;
        // isxdigit is undefined for values beyond unsigned char, so characters outside ASCII are
        // passed as 0, which is no digit.
        while (i < n && (base == 16 ? isxdigit(s[i].unicode() < 128 ? s[i].unicode() : 0) != 0
                                    : (s[i] >= QLatin1Char('0') && s[i] <= QLatin1Char('7'))))
            ++i;
        // &h alone fails here, and so does &9; &18 stops after the 1 and fails below, because 8 is
        // a name character.
        if (i == digits)
            return fail(vbsInvalidNumber, start);
        if (i < n && s[i] == QLatin1Char('&'))
            ++i;
        if (i < n && isNameChar(s[i]))
            return fail(vbsInvalidNumber, start);
        push(VbsTokenKind::Integer, intern(QStringView(s).mid(start, i - start)), start, space);
        return true;
    }

    bool string(bool space)
    {
        const int start = i;
        QString value;
        ++i;
        while (true) {
            if (i >= n || isLineEnd(s[i]))
                return fail(vbsUnterminatedString, start);
            // Two quotes in a row stand for one, so "a""b" gives a"b; a single one ends the
            // literal, so "" gives an empty value.
            if (s[i] == QLatin1Char('"')) {
                if (i + 1 < n && s[i + 1] == QLatin1Char('"')) {
                    value += QLatin1Char('"');
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            value += s[i++];
        }
        push(VbsTokenKind::String, hold(std::move(value)), start, space);
        return true;
    }

    bool operatorToken(bool space)
    {
        // Tried before the single characters, or <= would come out as < and =.
        static const QString two[] = {QStringLiteral("<>"), QStringLiteral("<="), QStringLiteral(">=")};
        for (const QString& op : two)
            if (i + 1 < n && s[i] == op[0] && s[i + 1] == op[1]) {
                push(VbsTokenKind::Operator, op, i, space);
                i += 2;
                return true;
            }
        static const QString one[] = {QStringLiteral("^"), QStringLiteral("*"), QStringLiteral("/"),
                                      QStringLiteral("\\"), QStringLiteral("+"), QStringLiteral("-"),
                                      QStringLiteral("&"), QStringLiteral("="), QStringLiteral("<"),
                                      QStringLiteral(">"), QStringLiteral("("), QStringLiteral(")"),
                                      QStringLiteral(","), QStringLiteral(".")};
        for (const QString& op : one)
            if (s[i] == op[0]) {
                push(VbsTokenKind::Operator, op, i, space);
                ++i;
                return true;
            }
        return false;
    }

    // Names and numbers repeat: each spelling is held once.
    struct ViewHash {
        size_t operator()(QStringView v) const noexcept { return qHash(v); }
    };
    const QString& intern(QStringView v)
    {
        // The comparison is exact: Foo and foo are held apart, so each token keeps its own
        // spelling.
        auto it = names.find(v);
        if (it != names.end())
            return *it->second;
        texts.push_back(v.toString());
        const QString* held = &texts.back();
        // The key views the held copy. A deque does not move its elements when one is added at the
        // end, so these pointers and those in the tokens stay valid; a vector would break them.
        names.emplace(QStringView(*held), held);
        return *held;
    }
    const QString& hold(QString value)
    {
        texts.push_back(std::move(value));
        return texts.back();
    }

    std::unordered_map<QStringView, const QString*, ViewHash> names;
    const QString& s;
    const int n;
    std::vector<VbsToken>& out;
    std::deque<QString>& texts;
    VbsSyntaxError& err;
    const size_t limit;
    int i = 0;
    int line = 0;
    // Index of the current line's first character; columns are counted from it.
    int lineStart = 0;
};

} // namespace

bool VbsTokenize(const QString& text, VbsTokenList& list, VbsSyntaxError& error, size_t maxTokens)
{
    std::vector<VbsToken>& tokens = list.tokens;
    tokens.clear();
    list.texts.clear();
    // Never more tokens than characters (and one to end them): reserved
    // once, so that the list is never moved; only the part used is touched.
    std::size_t most = std::size_t(text.size()) + 2;
    if (maxTokens)
        most = std::min(most, maxTokens + 2);
    tokens.reserve(most);
    error = VbsSyntaxError{};
    Lexer lexer(text, list, error, maxTokens);
    if (lexer.run())
        return true;
    // Both go together, since tokens left behind would point to released texts.
    tokens.clear();
    list.texts.clear();
    return false;
}

} // namespace tessivo::scripting::vbs
