// The text operators, the content loop and the assembly of runs into lines,
// over content given as text.

#include "TextTestSupport.h"

#include <gtest/gtest.h>

using namespace tessivo::pdf::textextract;
using tessivo::test::TextPage;

TEST(TextObj, OneStringAtItsPosition)
{
    TextPage page;
    page.run("BT /F1 12 Tf 72 712 Td (Hello) Tj ET");
    const auto runs = page.runs();
    // The size is asserted, not just expected, because the lines below index the list and must not
    // run on an empty one.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]->Text, QStringLiteral("Hello"));
    EXPECT_DOUBLE_EQ(runs[0]->X0, 72);
    EXPECT_DOUBLE_EQ(runs[0]->Y, 712);
    // H 722, e 556, l 222, l 222, o 556 thousandths of 12.
    EXPECT_NEAR(runs[0]->X1, 72 + 2.278 * 12, 1e-9);
    // FontSize is the size on the page. With no cm and an identity text matrix it equals the Tf
    // operand.
    EXPECT_DOUBLE_EQ(runs[0]->FontSize, 12);
    ASSERT_TRUE(runs[0]->Font);
    EXPECT_EQ(runs[0]->Font->BaseFont, "Helvetica");
    EXPECT_EQ(page.plain(), QStringLiteral("Hello\r\n"));
}

// Each case: content, then the plain text it gives.
TEST(TextObj, OperatorsAndContentLoop)
{
    // Td adds to the start of the current line, so in the composite font row the F1 text stands at
    // 700 + 600 = 1300 and comes out first. In the row with a nested BT the first ET does not end
    // the text: ( c) still shows after it, and only (d), past the second ET, is lost. F9 is a name
    // the page does not load. In "a\x80z" the z ends the hex escape; a letter from a to f in its
    // place would be read as part of the number.
    const struct {
        const char* what;
        QByteArray content;
        QString plain;
    } cases[] = {
        {"Td outside a text block has no effect", "100 0 Td BT /F1 10 Tf 10 700 Td (a) Tj ET", "a\r\n"},
        // Showing needs a text object; the font set before it (graphics
        // state, as readers of the format keep it) is the object's font.
        {"Tj outside a text block shows nothing", "/F1 10 Tf (x) Tj BT (a) Tj ET", "a\r\n"},
        {"Tf and TL before BT hold in the text object", "/F1 10 Tf 14 TL BT 10 700 Td (a) Tj T* (b) Tj ET",
         "a\r\nb\r\n"},
        {"Q restores a font set outside text objects", "/F1 10 Tf q /F9 10 Tf Q BT 10 700 Td (a) Tj ET", "a\r\n"},
        {"a font set in a text object stays for the next", "BT /F1 10 Tf ET BT 10 700 Td (a) Tj ET", "a\r\n"},
        {"BT inside a text object opens the next, which lasts to the last ET",
         "BT /F1 10 Tf 10 700 Td (a) Tj BT 10 600 Td (b) Tj ET ( c) Tj ET (d) Tj", "a\r\nb c\r\n"},
        {"Tm sets the text and line matrices",
         "BT /F1 12 Tf 1 0 0 1 5 5 Td 12 0 0 12 100 700 Tm (a) Tj 0 -2 Td (b) Tj ET", "a\r\nb\r\n"},
        {"T* and TL", "BT /F1 10 Tf 14 TL 10 700 Td (a) Tj T* (b) Tj ET", "a\r\nb\r\n"},
        {"TD sets the leading", "BT /F1 10 Tf 10 700 Td 0 -14 TD (a) Tj T* (b) Tj ET", "a\r\nb\r\n"},
        {"' moves to the next line", "BT /F1 10 Tf 14 TL 10 700 Td (a) Tj (b) ' ET", "a\r\nb\r\n"},
        {"\" with real spacing operands", "BT /F1 10 Tf 14 TL 10 700 Td (a) Tj 0.5 1.5 (b) \" ET", "a\r\nb\r\n"},
        {"\" with integer spacing operands", "BT /F1 10 Tf 14 TL 10 700 Td (a) Tj 1 0 (b) \" ET", "a\r\nb\r\n"},
        {"Tr with a real operand is read", "BT /F1 10 Tf 2.0 Tr 10 700 Td (a) Tj ET", "a\r\n"},
        {"an operator with the wrong operands is ignored", "BT /F1 10 Tf 10 700 Td /N Tj (a) Tj 5 Td ET", "a\r\n"},
        {"an unknown operator clears its operands", "BT /F1 10 Tf 1 2 3 xx 10 700 Td (a) Tj ET", "a\r\n"},
        {"BT inside a name is no text block", "/BTX gs BT /F1 10 Tf 10 700 Td (a) Tj ET", "a\r\n"},
        {"BT inside a string is no text block",
         "BT /F1 10 Tf 10 700 Td (BT) Tj ET BT /F1 10 Tf 10 600 Td (c) Tj ET", "BT\r\nc\r\n"},
        {"inline image data holding BT and ET",
         "q BI /W 2 /H 2 /BPC 8 /CS /G ID BT ET (\x01\x02 EI Q BT /F1 10 Tf 10 700 Td (a) Tj ET", "a\r\n"},
        {"an ID without BI starts no image data", "ID BT /F1 10 Tf 10 700 Td (a) Tj ET", "a\r\n"},
        {"a dictionary operand does not stop the stream",
         "/Span << /ActualText (x) >> BDC BT /F1 10 Tf 10 700 Td (a) Tj ET EMC", "a\r\n"},
        {"a stray closing parenthesis ends the stream", "BT /F1 10 Tf 10 700 Td (a) Tj ) (b) Tj ET", "a\r\n"},
        {"a composite font in Identity-H reads two bytes a code and, without a map, shows the CIDs",
         "BT /T0 10 Tf 10 700 Td <00410042> Tj /F1 10 Tf 10 600 Td (a) Tj ET", "a\r\nAB\r\n"},
        {"a font the resources lack shows nothing", "BT /F9 10 Tf 10 700 Td (zz) Tj ET", ""},
        {"unmapped codes show spaces", "BT /F3 10 Tf 10 700 Td (a\x80z) Tj ET", "a z\r\n"},
        {"a page without text", "0 0 m 10 10 l S", ""},
    };
    for (const auto& c : cases) {
        // Each row gets its own page, as font, leading and line state would otherwise carry over
        // from the row before.
        TextPage page;
        page.run(c.content);
        EXPECT_EQ(page.plain(), c.plain) << c.what;
    }
}

TEST(TextObj, HostileNumbersAreIgnored)
{
    TextPage page;
    // A digit string beyond any double makes Td, Tm and Tz ignored; an
    // integer beyond 32 bits reads as a real; a cm whose product overflows
    // is ignored, one that stays finite is kept.
    const QByteArray huge(400, '9');
    // 1 followed by 300 zeros still fits a double, which ends near 1.8e308, but its square does
    // not.
    const QByteArray e300 = "1" + QByteArray(300, '0');
    // Had one of the oversized operators been applied, (a) would not sit at 10, 700 with its plain
    // width. 4294967296 is 2^32, one step past 32 bits; the 0 Tc after it takes the spacing back,
    // so X1 shows no trace of it. The first cm scales by 1e300 and is kept; the second would need
    // 1e600 and is dropped, leaving (b) at 1e300 times 10, 600.
    page.run("BT /F1 10 Tf " + huge + " 0 Td 10 700 Td " + huge + " 0 0 1 0 0 Tm " + huge +
             " Tz 4294967296 Tc 0 Tc (a) Tj ET " + e300 + " 0 0 " + e300 + " 0 0 cm " + e300 + " 0 0 " + e300 +
             " 0 0 cm BT /F1 10 Tf 10 600 Td (b) Tj ET");
    const auto runs = page.runs();
    ASSERT_EQ(runs.size(), 2u);
    // The scaled run lies far above the page, so it is the top line.
    EXPECT_DOUBLE_EQ(runs[1]->X0, 10);
    EXPECT_DOUBLE_EQ(runs[1]->Y, 700);
    EXPECT_NEAR(runs[1]->X1, 10 + 5.56, 1e-9);
    // Dividing the scale out first brings the value back to about 600, where a fixed tolerance
    // means something.
    EXPECT_NEAR(runs[0]->Y / 1e300, 600, 1e-6);
    EXPECT_NEAR(runs[0]->X0 / 1e300, 10, 1e-6);
}

TEST(TextObj, GraphicsStateAndMatrices)
{
    {
        // cm before the text block moves the runs; Q restores the matrix.
        TextPage page;
        // The first run lands at 10 + 100 = 110 and 700 + 50 = 750. The second comes after Q and
        // keeps its own 10, 600, which also makes it the lower line.
        page.run("q 1 0 0 1 100 50 cm BT /F1 10 Tf 10 700 Td (a) Tj ET Q BT /F1 10 Tf 10 600 Td (b) Tj ET");
        const auto runs = page.runs();
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_DOUBLE_EQ(runs[0]->X0, 110);
        EXPECT_DOUBLE_EQ(runs[0]->Y, 750);
        EXPECT_DOUBLE_EQ(runs[1]->X0, 10);
        EXPECT_DOUBLE_EQ(runs[1]->Y, 600);
    }
    {
        // A flipped page reads top down all the same.
        TextPage page;
        // The cm maps y to 792 - y, so the text matrices at 100 and 120 land at 692 and 672 and
        // "first" is the upper line. The -1 in each text matrix cancels the flip, so the letters
        // stand upright.
        page.run("1 0 0 -1 0 792 cm BT /F1 10 Tf 1 0 0 -1 72 100 Tm (first) Tj 1 0 0 -1 72 120 Tm (second) Tj ET");
        EXPECT_EQ(page.plain(), QStringLiteral("first\r\nsecond\r\n"));
        const auto runs = page.runs();
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_DOUBLE_EQ(runs[0]->Y, 692);
        // Two negative scales are involved, yet the size comes out as a positive 10.
        EXPECT_DOUBLE_EQ(runs[0]->FontSize, 10);
    }
    {
        // A scaled matrix scales the size on the page; text state is saved by q.
        TextPage page;
        // Tf stands between q and Q, so after Q there is no font and (b) shows nothing; hence one
        // run.
        page.run("q 2 0 0 2 0 0 cm BT /F1 10 Tf 3 Tc 10 300 Td (a) Tj ET Q BT 10 100 Td (b) Tj ET");
        const auto runs = page.runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_DOUBLE_EQ(runs[0]->FontSize, 20);
        EXPECT_DOUBLE_EQ(runs[0]->X0, 20);
        // The matrix scales the character spacing along with the glyph: 20 + 2 * (5.56 + 3) =
        // 37.12.
        EXPECT_NEAR(runs[0]->X1, 20 + 2 * (0.556 * 10 + 3), 1e-9);
    }
    {
        // Q without q, and q past the depth limit, keep the state sound.
        tessivo::pdf::TPDFLimits limits;
        limits.MaxGraphicsStateDepth = 2;
        TextPage page(612, 792, limits);
        // The two leading Q find nothing saved and do nothing. Of the four q only two fit the
        // limit, but those hold the matrix from before the cm, so after the four Q the text is at
        // 10 and not at 60.
        page.run("Q Q q q q q 1 0 0 1 50 0 cm Q Q Q Q BT /F1 10 Tf 10 700 Td (a) Tj ET");
        const auto runs = page.runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_DOUBLE_EQ(runs[0]->X0, 10);
    }
    {
        // The crop box's lower left is the origin.
        TPDFFontsManager fonts;
        // The page is built by hand because TextPage fixes its origin at 0, 0.
        fonts.LoadFont("F1", *tessivo::pdf::engine::TPDFObject::CreateFromText(
                                 "<< /Subtype /Type1 /BaseFont /Helvetica >>"),
                       1);
        // With the origin at 100, 200 the position 110, 500 is reported as 10, 300.
        TPDFTextObj obj(fonts, 100, 200, 400, 600, 0);
        obj.ProcessContent("BT /F1 10 Tf 110 500 Td (a) Tj ET");
        std::vector<const TPDFTextElement*> runs;
        obj.Lines.GetElements(runs);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_DOUBLE_EQ(runs[0]->X0, 10);
        EXPECT_DOUBLE_EQ(runs[0]->Y, 300);
    }
}

TEST(TextObj, SpacingRiseAndScale)
{
    // Character spacing follows the last character too: 11.12 + 2 * 1 = 13.12. The rise changes
    // only y. A TJ number is in thousandths of the font size and moves against its sign: -1000 at
    // size 10 is 10 to the right, halved by 50 Tz to 5.
    const struct {
        const char* what;
        QByteArray content;
        double x1; // of the first run
        double y;
    } cases[] = {
        // "ab" in Helvetica 10: 556 + 556.
        {"plain", "BT /F1 10 Tf 0 700 Td (ab) Tj ET", 11.12, 700},
        {"character spacing", "BT /F1 10 Tf 1 Tc 0 700 Td (ab) Tj ET", 13.12, 700},
        {"word spacing on code 32", "BT /F1 10 Tf 5 Tw 0 700 Td (a b) Tj ET", 5.56 + 2.78 + 5 + 5.56, 700},
        {"horizontal scale", "BT /F1 10 Tf 50 Tz 0 700 Td (ab) Tj ET", 5.56, 700},
        {"rise", "BT /F1 10 Tf 3 Ts 0 700 Td (ab) Tj ET", 11.12, 703},
        {"TJ offsets scale with Tz",
         "BT /F1 10 Tf 50 Tz 0 700 Td [(a) -1000 (b)] TJ ET", 2.78 + 5 + 2.78, 700},
    };
    for (const auto& c : cases) {
        TextPage page;
        page.run(c.content);
        const auto runs = page.runs();
        ASSERT_FALSE(runs.empty()) << c.what;
        // The right edge is taken from the last run and the baseline from the first, because a
        // wide gap splits the text: (a) -1000 (b) gives two runs, and only the second ends at the
        // full advance.
        const TPDFTextElement* last = runs.back();
        EXPECT_NEAR(last->X1, c.x1, 1e-9) << c.what;
        EXPECT_NEAR(runs[0]->Y, c.y, 1e-9) << c.what;
    }
}

TEST(TextLines, JoiningAndOrdering)
{
    // At size 10 a TJ number of 100 is one unit, a tenth of an em. The rows bracket the limits: a
    // gap of 0.1 em joins and 0.167 em parts, while 200 back joins and 400 back parts. Under 50 Tz
    // the em is 5 wide, so -160 is a gap of 0.8, or 0.16 em, and parts; measured against the
    // unscaled 10 it would be 0.08 and join.
    const struct {
        const char* what;
        QByteArray content;
        QString plain;
        // The number of runs is checked apart from the text, because the text can close up while
        // the runs stay separate: the hyphen row reads as one word but keeps two runs.
        size_t runs;
    } cases[] = {
        {"touching strings of one size join", "BT /F1 10 Tf 10 700 Td (ab) Tj (cd) Tj ET", "abcd\r\n", 1},
        {"a space width apart: two runs, one space",
         "BT /F1 10 Tf 10 700 Td [(ab) -278 (cd)] TJ ET", "ab cd\r\n", 2},
        {"kerning inside a word joins", "BT /F1 10 Tf 10 700 Td [(Wo) 80 (rd)] TJ ET", "Word\r\n", 1},
        {"word gaps of 0.6 and 0.8 of a space on a justified line part words",
         "BT /F1 10 Tf 10 700 Td [(as) -167 (root) -222 (to)] TJ ET", "as root to\r\n", 3},
        {"a tenth of an em apart or overlapping by a quarter joins",
         "BT /F1 10 Tf 10 700 Td [(ke) -100 (rn) 200 (ed)] TJ ET", "kerned\r\n", 1},
        {"under Tz the gap is judged in the scaled em",
         "BT /F1 10 Tf 50 Tz 10 700 Td [(wor) -110 (ds) -160 (apart)] TJ ET", "words apart\r\n", 2},
        {"past a quarter em of overlap parts",
         "BT /F1 10 Tf 10 700 Td [(abc) 400 (def)] TJ ET", "abc def\r\n", 2},
        {"another size does not join", "BT /F1 10 Tf 10 700 Td (ab) Tj /F1 11 Tf (cd) Tj ET", "ab cd\r\n", 2},
        {"baselines 700 and 698 share a line",
         "BT /F1 10 Tf 10 700 Td (a) Tj ET BT /F1 10 Tf 100 698 Td (b) Tj ET", "a b\r\n", 2},
        {"a baseline at 696 starts a line below",
         "BT /F1 10 Tf 10 700 Td (a) Tj ET BT /F1 10 Tf 100 696 Td (b) Tj ET", "a\r\nb\r\n", 2},
        {"runs of a line are ordered left to right",
         "BT /F1 10 Tf 200 700 Td (c) Tj -100 0 Td (b) Tj -90 0 Td (a) Tj ET", "a b c\r\n", 3},
        {"lines are ordered top down",
         "BT /F1 10 Tf 10 100 Td (low) Tj 0 600 Td (high) Tj 0 -300 Td (middle) Tj ET", "high\r\nmiddle\r\nlow\r\n",
         3},
        {"a character printed over a run's start is dropped",
         "BT /F1 10 Tf 10 700 Td (Bold) Tj ET BT /F1 10 Tf 9.7 700 Td (B) Tj ET", "Bold\r\n", 1},
        {"a hyphen at a line's end joins the next line",
         "BT /F1 10 Tf 10 700 Td (inter-) Tj 0 -12 Td (national) Tj ET", "international\r\n", 2},
        {"an empty string adds nothing", "BT /F1 10 Tf 10 700 Td () Tj ET", "", 0},
    };
    for (const auto& c : cases) {
        TextPage page;
        page.run(c.content);
        EXPECT_EQ(page.plain(), c.plain) << c.what;
        EXPECT_EQ(page.runs().size(), c.runs) << c.what;
        // Lines keeps its own count, which has to agree with the list gathered from it, also after
        // a duplicate character was dropped.
        EXPECT_EQ(page.Obj->Lines.Count(), int32_t(c.runs)) << c.what;
    }
    // A font without a glyph at code 32 (no width for a space): kerning
    // still joins, a word gap still parts.
    TextPage page;
    // 65 to 122 are 58 codes, each 500 wide. Code 32 lies before FirstChar and there is no
    // MissingWidth, so a gap cannot be measured against a space.
    QByteArray widths;
    for (int i = 65; i <= 122; ++i)
        widths += "500 ";
    page.Fonts.LoadFont("F9", *tessivo::pdf::engine::TPDFObject::CreateFromText(
                                  "<< /Type /Font /Subtype /Type1 /BaseFont /NoSpace /FirstChar 65 /LastChar 122 "
                                  "/Widths [" + widths + "] >>"), 9);
    // The 80 pulls "rd" back by 0.8 and joins; the -200 opens 2 units, 0.2 em, and parts. Key 9
    // keeps clear of the keys 1 to 4 that TextPage uses.
    page.run("BT /F9 10 Tf 10 700 Td [(Wo) 80 (rd) -200 (gap)] TJ ET");
    EXPECT_EQ(page.plain(), "Word gap\r\n");
}

TEST(TextLines, Layout)
{
    // Columns come from dividing by the character width of 8. In the first row the runs start at
    // 10 and 90, so the lower one is indented by 80 / 8 = 10. In the padding row the page is 80
    // wide, 10 characters, so "b" is followed by 9 spaces although its neighbour lies far beyond.
    const struct {
        const char* what;
        QByteArray content;
        double pageWidth;
        QString layout;
    } cases[] = {
        {"a run 80 units right of the leftmost starts after 10 spaces",
         "BT /F3 10 Tf 10 700 Td (left) Tj ET BT /F3 10 Tf 90 680 Td (right) Tj ET", 612,
         "left\r\n          right\r\n"},
        {"a further run is placed at its column",
         "BT /F3 10 Tf 0 700 Td (ab) Tj 80 0 Td (cd) Tj ET", 612, "ab       cd\r\n"},
        {"a further run always has one space before it",
         "BT /F3 10 Tf 0 700 Td (abcdef) Tj ET BT /F3 10 Tf 9 700 Td (gh) Tj ET", 612, "abcdef gh\r\n"},
        {"padding stops at the page's width in characters",
         "BT /F3 10 Tf 0 700 Td (a) Tj ET BT /F3 10 Tf 0 680 Td (b) Tj 100000 0 Td (c) Tj ET", 80,
         "a\r\n" + QString(1, 'b') + QString(9, ' ') + "c\r\n"},
        {"a page without text is empty", "", 612, ""},
    };
    for (const auto& c : cases) {
        TextPage page(c.pageWidth);
        page.run(c.content);
        EXPECT_EQ(page.layout(8), c.layout) << c.what;
    }
    // Padding never exceeds 10,000 characters a line whatever the page.
    TextPage wide(1e9);
    // At one unit a character both the page and the position of (b) ask for far more than 10,000
    // columns, so only the fixed cap can hold the line down.
    wide.run("BT /F3 10 Tf 0 700 Td (a) Tj 100000000 0 Td (b) Tj ET");
    const QString text = wide.layout(1);
    // The four characters beyond the cap leave room for the run's letter and the line end.
    EXPECT_LE(text.size(), 10004);
    EXPECT_TRUE(text.endsWith(QStringLiteral(" b\r\n")));
}

TEST(TextLines, OperandsPastTheLimitIgnoreTheirOperator)
{
    tessivo::pdf::TPDFLimits limits;
    limits.MaxContentOperands = 50;
    TextPage page(612, 792, limits);
    QByteArray longArray = "[";
    for (int i = 0; i < 60; ++i)
        longArray += "(x) ";
    // Only the TJ is lost; the Td after it still counts and adds up to 20, 1300. That is above the
    // page height of 792, and the text shows all the same.
    page.run("BT /F1 10 Tf 10 700 Td " + longArray + "] TJ 10 600 Td [(a) (b)] TJ ET");
    // The long TJ is dropped whole; the short one on the next line shows.
    EXPECT_EQ(page.plain(), QStringLiteral("ab\r\n"));
}

TEST(TextLines, TextBlockSpansTwoStreams)
{
    TextPage page;
    // No ET closes this stream. The text object, font and position live in the page's Obj, so the
    // next call goes on where this one stopped, and the two strings touch and join.
    page.run("BT /F1 10 Tf 10 700 Td (first) Tj");
    page.run("(half) Tj ET");
    EXPECT_EQ(page.plain(), QStringLiteral("firsthalf\r\n"));
}

TEST(TextLines, ManyRunsStayCheap)
{
    // 50,000 runs on one line and 50,000 lines of one run each; assembly that
    // walked every run or line per insertion would not end within the limit.
    {
        // A Courier letter at size 10 is 6 wide and the steps are 20, so a gap of 14 keeps each
        // letter a run of its own.
        TextPage page(1e7);
        QByteArray content = "BT /F3 10 Tf 0 700 Td ";
        for (int i = 0; i < 50000; ++i)
            content += "(a) Tj 20 0 Td ";
        content += "ET";
        page.run(content);
        EXPECT_EQ(page.Obj->Lines.Count(), 50000);
        EXPECT_EQ(page.Obj->Lines.LineCount(), 1);
        EXPECT_EQ(page.plain().count(QLatin1Char('a')), 50000);
    }
    {
        TextPage page;
        // The baselines run 0, 10, -10, 20, -20 and so on, so each new line lies outside all
        // earlier ones and far enough away not to share a line.
        QByteArray content = "BT /F3 10 Tf 0 0 Td ";
        // New lines at the top and at the bottom in turn.
        for (int i = 0; i < 50000; ++i)
            content += "(b) Tj 0 " + QByteArray::number((i % 2 == 0 ? 1 : -1) * (i + 1) * 10) + " Td ";
        content += "ET";
        page.run(content);
        EXPECT_EQ(page.Obj->Lines.LineCount(), 50000);
        std::vector<const TPDFTextElement*> runs = page.runs();
        ASSERT_EQ(runs.size(), 50000u);
        // Stopping at the first pair out of order avoids thousands of further messages.
        for (size_t i = 1; i < runs.size(); ++i)
            ASSERT_GT(runs[i - 1]->Y, runs[i]->Y) << i;
    }
}
