#pragma once
// The words of a VBScript text: identifiers, keywords, literals, operators,
// and the ends of statements, each with its zero-based line and column
// (columns in UTF-16 units; a tab is one column; a line ends at CR, LF or
// CR LF). Comments and line continuations leave no token.

#include "scripting/vbscript/VbsSyntaxError.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <vector>

namespace tessivo::scripting::vbs {

enum class VbsTokenKind : uint8_t {
    Identifier,        // text: the name as written
    BracketIdentifier, // [any text]: text without the brackets
    Keyword,           // text: lower case
    Integer,           // text: as written ("&H1F&", "12")
    Float,             // text: as written
    String,            // text: the value, "" made one quote
    Date,              // text: between the # signs
    Operator,          // text: the operator ("<=", "(", ".")
    EndOfStatement,    // a line end ("\n") or ":"
    EndOfText,
};

struct VbsToken {
    VbsTokenKind kind = VbsTokenKind::EndOfText;
    // White space (or a continuation) stands before the token.
    bool spaceBefore = false;
    int line = 0;
    int column = 0;
    // Held by the token list (names, numbers, string values) or the
    // language's own tables (keywords, operators): a token is small.
    const QString* word = nullptr;

    const QString& text() const;
    bool is(VbsTokenKind k, const char* t) const { return kind == k && text() == QLatin1String(t); }
    bool keyword(const char* t) const { return is(VbsTokenKind::Keyword, t); }
    bool op(const char* t) const { return is(VbsTokenKind::Operator, t); }
};

// The language's reserved words and operator words, lower case: what the
// lexer reads as keywords and the editor colours.
const QStringList& VbsKeywords();

// Longest name the language takes.
inline constexpr int kVbsMaxIdentifier = 255;

// Every token of text, ending with EndOfText; false with error at the first
// word the language does not read (an invalid character or number, an
// unterminated string or bracket, a name too long). maxTokens bounds the
// list (0: none); past it the error is "Out of memory".
// The tokens of a text and the texts they name, each spelling once.
struct VbsTokenList {
    std::vector<VbsToken> tokens;
    std::deque<QString> texts;
};

bool VbsTokenize(const QString& text, VbsTokenList& list, VbsSyntaxError& error, size_t maxTokens = 0);

} // namespace tessivo::scripting::vbs
