// The name patterns of DeleteAttachments and the printable form of names
// taken from documents.

#include "shellext32/LibraryExports.h"

#include <gtest/gtest.h>

using namespace tessivo;

namespace {

// Feeds MatchWildcard a table of patterns and texts, then compares PrintableDocumentText with
// exact expected strings. Both tests call the library functions directly and share no state, so
// they can run in any order.
TEST(LibraryExportsWildcard, StarsQuestionMarksEscapesAndCase)
{
    // A pattern must cover the whole text, so "*.tmp" rejects "a.tmp.txt". A star may match
    // nothing, while a question mark takes exactly one character. "*ab" on "aab" catches a matcher
    // that never retries: the star must first take one "a". C++ halves the backslashes, so "\\**"
    // is an escaped star followed by a wildcard.
    const struct {
        const char* pattern;
        const char* text;
        bool caseSensitive;
        bool matches;
    } cases[] = {
        {"*.tmp", "a.tmp", false, true},
        {"*.tmp", ".tmp", false, true},
        {"*.tmp", "a.tmp.txt", false, false},
        {"*.tmp", "A.TMP", false, true},
        {"*.tmp", "A.TMP", true, false},
        {"*.TMP", "a.tmp", false, true},
        {"*", "", false, true},
        {"*", "anything at all", false, true},
        {"", "", false, true},
        {"", "a", false, false},
        {"a**b", "ab", false, true},
        {"a***b", "axxxb", false, true},
        {"**", "x", false, true},
        {"*a*b*c*", "xaxbxcx", false, true},
        {"*a*b*c*", "xcxbxax", false, false},
        {"*ab", "aab", false, true},
        {"*aab", "aaab", false, true},
        {"a*b*", "abxb", false, true},
        {"draft?.doc", "draft1.doc", false, true},
        {"draft?.doc", "draft.doc", false, false},
        {"draft?.doc", "draft12.doc", false, false},
        {"???", "abc", false, true},
        {"???", "ab", false, false},
        {"?*", "", false, false},
        {"?*", "a", false, true},
        {"star\\*.txt", "star*.txt", false, true},
        {"star\\*.txt", "starx.txt", false, false},
        {"what\\?", "what?", false, true},
        {"what\\?", "whatx", false, false},
        {"back\\\\slash", "back\\slash", false, true},
        {"back\\slash", "back\\slash", false, true}, // a backslash before anything else stays itself
        {"tail\\", "tail\\", false, true},
        {"\\**", "*x", false, true},
        {"\\**", "x*", false, false},
        {"<2>*", "<2>report.pdf", false, true},
        {"\xC3\x84*", "\xC3\xA4rger.txt", false, true},
        {"\xC3\x84*", "\xC3\xA4rger.txt", true, false},
    };
    for (const auto& c : cases) {
        // Decoding from UTF-8 turns C3 84 into one letter, so the last rows test case folding
        // beyond ASCII.
        EXPECT_EQ(MatchWildcard(QString::fromUtf8(c.pattern), QString::fromUtf8(c.text), c.caseSensitive), c.matches)
            << "pattern \"" << c.pattern << "\" text \"" << c.text << "\" case " << c.caseSensitive;
    }
}

TEST(LibraryExportsPrintable, ControlCharactersAreShownAsEscapes)
{
    // The literal is split before "e" because \x9B would otherwise take it as another hex digit.
    // C2 9B decodes to the single control character U+009B, hence one escape, while the accented
    // letter stays.
    EXPECT_EQ(PrintableDocumentText(QString::fromUtf8("a\nb\x1B[31mc\td\x7F\xC2\x9B" "e \xC3\xA9")),
              QString::fromUtf8("a\\x0Ab\\x1B[31mc\\x09d\\x7F\\x9Be \xC3\xA9"));
    EXPECT_EQ(PrintableDocumentText(QStringLiteral("plain name.pdf")), QStringLiteral("plain name.pdf"));
}

} // namespace
