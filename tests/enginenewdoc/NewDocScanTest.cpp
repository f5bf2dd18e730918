// The reference scanner both dependency walks use: references after any
// delimiter, none inside strings, names or comments, and keywords that only
// begin with R are no references.

#include "pdf/engine/newdoc/PdfReferenceScan.h"

#include <gtest/gtest.h>

using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;

namespace {

// "N G" per reference found, blank separated, and each span's text.
std::pair<std::string, std::string> scan(const QByteArray& text)
{
    std::string refs, spans;
    for (const TPDFReferenceSpan& s : FindPDFReferences(text)) {
        refs += (refs.empty() ? "" : " ") + std::to_string(s.Ref.Number) + ":" + std::to_string(s.Ref.Generation);
        spans += (spans.empty() ? "" : "|") + text.mid(s.Start, s.Length).toStdString();
    }
    return {refs, spans};
}

} // namespace

TEST(NewDocScan, ReferencesAndWhatIsNone)
{
    struct Case {
        QByteArray text;
        const char* refs;
        const char* spans;
    };
    const Case cases[] = {
        {"<</A 1 0 R/B 2 0 R>>", "1:0 2:0", "1 0 R|2 0 R"},
        {"[1 0 R 2 0 R]", "1:0 2:0", "1 0 R|2 0 R"},
        {"[(x)3 0 R]", "3:0", "3 0 R"},                 // after a closing parenthesis
        {"<</A<ab>4 0 R>>", "4:0", "4 0 R"},             // after a hexadecimal string
        {"<</A<</B 1>>5 0 R>>", "5:0", "5 0 R"},         // after ">>"
        {"[[1]6 0 R]", "6:0", "6 0 R"},                  // after "]"
        {QByteArray("[\0" "7 0 R]", 8), "7:0", "7 0 R"}, // NUL is white space
        {"<</A 8\r\n0\t\fR>>", "8:0", "8\r\n0\t\fR"},
        {"[9 0 % a comment\nR]", "9:0", "9 0 % a comment\nR"},
        {"<</A 10 1 R>>", "10:1", "10 1 R"},
        {"<</A(1 0 R)>>", "", ""},                       // inside a literal string
        {"<</A(a\\) 1 0 R (b) 2 0 R)>>", "", ""},       // escaped and nested parentheses
        {"<</A(a(1 0 R)b)3 0 R>>", "3:0", "3 0 R"},
        {"<</A<3120302052>>>", "", ""},                  // "1 0 R" spelled in hex
        {"<</A 1 % 2 0 R\n>>", "", ""},                  // inside a comment
        {"<</A 1 0 RG>>", "", ""},                       // the colour operator, not a reference
        {"<</A 1 0 Re>>", "", ""},
        {"<</A 1 0/R>>", "", ""},                        // a name
        {"<</R 1 0 R>>", "1:0", "1 0 R"},
        {"<</A 1 2 3 R>>", "2:3", "2 3 R"},
        {"<</A 1.0 0 R>>", "", ""},
        {"<</A +1 0 R>>", "", ""},
        {"<</A -1 0 R>>", "", ""},
        {"<</A 1 R>>", "", ""},
        {"<</A 99999999999 0 R/B 1 0 R>>", "1:0", "1 0 R"}, // beyond an int32
        {"<</A 1 0 R", "1:0", "1 0 R"},                  // at the end of the text
        {"1 0 R 2 0 R", "1:0 2:0", "1 0 R|2 0 R"},
        {"<</#52 1 0 R>>", "1:0", "1 0 R"},
        {"<</A 1 0 {R}>>", "", ""},
        {"(unterminated 1 0 R", "", ""},
        {"<unterminated 1 0 R", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto [refs, spans] = scan(c.text);
        EXPECT_EQ(refs, c.refs);
        EXPECT_EQ(spans, c.spans);
    }
}

TEST(NewDocScan, ReplacementKeepsTheRest)
{
    const QByteArray text = "<</A 1 0 R/B[2 0 R(3 0 R)]/C 10 0 R>>";
    const auto spans = FindPDFReferences(text);
    ASSERT_EQ(spans.size(), 3u);
    const QByteArray out = ReplacePDFReferences(text, spans, [](const TPDFReferenceSpan& s) {
        return s.Ref.Number == 2 ? QByteArray("null") : QByteArray::number(s.Ref.Number * 100) + " 0 R";
    });
    EXPECT_EQ(out, "<</A 100 0 R/B[null(3 0 R)]/C 1000 0 R>>");
}
