// The line assembly given runs directly: text drawn again at its place,
// text turned a quarter, the reading order of right-to-left lines, and the
// hyphen that ends a group of lines.

#include "TextTestSupport.h"

#include "pdf/content/textextract/TextLines.h"

#include <gtest/gtest.h>

using namespace tessivo::test;
using tessivo::pdf::textextract::TPageTextLines;
using tessivo::pdf::textextract::TPDFTextElement;
using tessivo::pdf::textextract::TRunStyle;

namespace {

// Ten-point text whose em moves along (bx, by).
TRunStyle style(double bx = 10, double by = 0)
{
    TRunStyle s;
    s.EffectiveFontSize = 10;
    s.EmAdvance = std::fabs(bx);
    s.TfSize = 10;
    s.BaselineX = bx;
    s.BaselineY = by;
    return s;
}

QString plain(const TPageTextLines& lines)
{
    QString text;
    lines.GetText(text, false, 8);
    return text;
}

} // namespace

TEST(TextLayoutLines, TextDrawnAgainAtItsPlace)
{
    const struct {
        const char* what;
        std::vector<std::tuple<QString, double, double, double>> runs; // text, x0, x1, y
        QString plain;
    } cases[] = {
        {"a string drawn again a point away is taken once",
         {{"Shadow", 10, 50, 700}, {"Shadow", 11, 51, 699}}, "Shadow\r\n"},
        {"each glyph drawn again where it stands", {{"B", 10, 16.7, 700}, {"B", 10, 16.7, 700}, {"o", 16.7, 22.3, 700},
                                                   {"o", 16.9, 22.5, 700}},
         "Bo\r\n"},
        {"the first glyph of a string drawn over it", {{"Bold", 10, 34, 700}, {"B", 9.7, 16.4, 700}}, "Bold\r\n"},
        {"a string that ends elsewhere is another", {{"ab", 10, 21, 700}, {"ab", 10, 25, 700}}, "ab ab\r\n"},
        {"another string at the same place stays", {{"ab", 10, 21, 700}, {"ac", 10, 21, 700}}, "ac ab\r\n"},
        {"the same glyph two tenths of an em along stays", {{"l", 10, 12.2, 700}, {"l", 12, 14.2, 700}}, "ll\r\n"},
        {"the same string a third of an em above stays", {{"x", 10, 15, 700}, {"x", 10, 15, 703.4}}, "x x\r\n"},
    };
    for (const auto& c : cases) {
        TPageTextLines lines;
        for (const auto& [text, x0, x1, y] : c.runs)
            lines.AddText(text, style(), x1, y, x0);
        EXPECT_EQ(plain(lines), c.plain) << c.what;
    }
}

TEST(TextLayoutLines, RepeatsOnACrowdedSpotStayCheap)
{
    // 50,000 copies of one glyph at one place, then 50,000 different
    // strings there: a search that walked every earlier string would not end
    // within the limit.
    TPageTextLines lines;
    for (int i = 0; i < 50000; ++i)
        lines.AddText(QStringLiteral("a"), style(), 15, 700, 10);
    EXPECT_EQ(lines.Count(), 1);
    for (int i = 0; i < 50000; ++i)
        lines.AddText(QString::number(i), style(), 15, 700, 10);
    EXPECT_EQ(plain(lines).count(QLatin1Char(' ')), 50000);
}

TEST(TextLayoutLines, TextTurnedAQuarterFormsLinesOfItsOwn)
{
    TextPage page;
    // Up the page at x 100 and 114 (a line each), down it at 500; a line
    // along the page above them.
    page.run("BT /F1 10 Tf 0 1 -1 0 100 100 Tm (up) Tj 0 1 -1 0 100 115 Tm (the) Tj 0 1 -1 0 114 100 Tm (next) Tj "
             "0 -1 1 0 500 700 Tm (down) Tj 1 0 0 1 72 750 Tm (along) Tj ET");
    EXPECT_EQ(page.plain(), QStringLiteral("along\r\nup the\r\nnext\r\ndown\r\n"));
    EXPECT_EQ(page.Obj->Lines.LineCount(), 4);
    EXPECT_EQ(page.Obj->Lines.Count(), 5);
    const auto runs = page.runs();
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[0]->Flag, 0);
    // In the page turned to read them: along user space y, the baseline at
    // -x (up the page) or x (down it).
    EXPECT_EQ(runs[1]->Text, QStringLiteral("up"));
    EXPECT_EQ(runs[1]->Flag, 2);
    EXPECT_DOUBLE_EQ(runs[1]->X0, 100);
    EXPECT_DOUBLE_EQ(runs[1]->Y, -100);
    EXPECT_EQ(runs[2]->Text, QStringLiteral("the"));
    EXPECT_EQ(runs[3]->Text, QStringLiteral("next"));
    EXPECT_EQ(runs[4]->Flag, 3);
    EXPECT_DOUBLE_EQ(runs[4]->X0, -700);
    EXPECT_DOUBLE_EQ(runs[4]->Y, 500);
    // Laid out, each group is placed from its own leftmost run.
    TextPage laid;
    laid.run("BT /F3 10 Tf 0 1 -1 0 100 100 Tm (a) Tj 0 1 -1 0 100 180 Tm (b) Tj ET");
    EXPECT_EQ(laid.layout(8), QStringLiteral("a        b\r\n"));
}

TEST(TextLayoutLines, RightToLeftLinesInReadingOrder)
{
    // Runs as they stand from the left; Hebrew and Arabic letters in the
    // order they stand, which is the reverse of reading order.
    const QString shalom = QStringLiteral("\u05DD\u05D5\u05DC\u05E9"), olam = QStringLiteral("\u05DD\u05DC\u05D5\u05E2");
    const QString ani = QStringLiteral("\u05D9\u05E0\u05D0"), ohev = QStringLiteral("\u05D1\u05D4\u05D5\u05D0");
    const QString salam = QStringLiteral("\u0645\u0627\u0644\u0633");
    auto reversed = [](QString s) {
        std::reverse(s.begin(), s.end());
        return s;
    };
    const struct {
        const char* what;
        QStringList runs; // from the left, 40 units apart
        QString plain;
    } cases[] = {
        {"a right-to-left word between left-to-right ones", {"Hello", shalom, "world"},
         "Hello " + reversed(shalom) + " world\r\n"},
        {"two right-to-left words read from the right", {olam, shalom},
         reversed(shalom) + " " + reversed(olam) + "\r\n"},
        {"a page mostly right to left reads its lines from the right", {"PDF", ohev, ani},
         reversed(ani) + " " + reversed(ohev) + " PDF\r\n"},
        {"numbers keep the order of their digits", {"123", salam, salam}, reversed(salam) + " " + reversed(salam) +
                                                                             " 123\r\n"},
        {"a full stop left of a right-to-left sentence ends it", {"." + shalom}, reversed(shalom) + ".\r\n"},
    };
    for (const auto& c : cases) {
        TPageTextLines lines;
        double x = 10;
        for (const QString& run : c.runs) {
            lines.AddText(run, style(), x + 30, 700, x);
            x += 40;
        }
        EXPECT_EQ(plain(lines), c.plain) << c.what;
    }
}

TEST(TextLayoutLines, AHyphenEndsALineOrTheText)
{
    const struct {
        const char* what;
        QByteArray content;
        QString plain;
    } cases[] = {
        {"the last line keeps its hyphen",
         "BT /F1 10 Tf 10 700 Td (inter-) Tj 0 -12 Td (national-) Tj ET", "international-\r\n"},
        {"the last line along the page keeps it before turned text",
         "BT /F1 10 Tf 10 700 Td (ends-) Tj 0 1 -1 0 100 100 Tm (up-) Tj 0 1 -1 0 112 100 Tm (wards) Tj ET",
         "ends-\r\nupwards\r\n"},
    };
    for (const auto& c : cases) {
        TextPage page;
        page.run(c.content);
        EXPECT_EQ(page.plain(), c.plain) << c.what;
    }
    TextPage page;
    page.run("BT /F3 10 Tf 0 700 Td (inter-) Tj 0 -12 Td (national) Tj ET");
    EXPECT_EQ(page.layout(8), QStringLiteral("inter-\r\nnational\r\n"));
}
