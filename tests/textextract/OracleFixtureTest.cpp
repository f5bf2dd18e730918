// Pages made by the test, read by the probe and by pdftotext: the same words
// in the same order, plain and laid out, and every run inside the boxes
// pdftotext gives its words.

#include "TestSupport.h"
#include "pdfreader/PdfBuilder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tessivo::test;

namespace {

// One page to be written. Each entry of contents becomes a stream of its own, listed in this order
// in the /Contents array, so a fixture can cut its operators between two streams. rotate goes into
// /Rotate unchanged and has to be a multiple of 90.
struct Page {
    std::vector<QByteArray> contents;
    int rotate = 0;
};

// Standard fonts with neither /Widths nor a font file, so both readers have to bring their own
// glyph metrics. The widths matter to the tests that compare word gaps and right edges.
const QByteArray kFonts =
    "/F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> "
    "/F2 << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >> "
    "/F3 << /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>";

// One file: catalog 1, pages 2, then per page its object and its streams.
QString writePdf(const QString& name, const std::vector<Page>& pages)
{
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Object numbers are handed out in turn from 3. For one page with two streams the page is 3,
    // the streams are 4 and 5, and next ends at 6, one past the last number used, which is what
    // /Size needs.
    int next = 3;
    QByteArray kids;
    for (const Page& page : pages) {
        const int pageNumber = next++;
        QByteArray contents = "[";
        std::vector<int> streams;
        for (size_t i = 0; i < page.contents.size(); ++i) {
            // Numbers are reserved before the streams are written, because the page object that
            // comes first already names them in /Contents.
            streams.push_back(next++);
            contents += QByteArray::number(streams.back()) + " 0 R ";
        }
        contents += "]";
        b.obj(pageNumber, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate " +
                              QByteArray::number(page.rotate) + " /Resources << /Font << " + kFonts +
                              " >> >> /Contents " + contents + " >>");
        for (size_t i = 0; i < page.contents.size(); ++i)
            b.stream(streams[i], "", page.contents[i]);
        kids += QByteArray::number(pageNumber) + " 0 R ";
    }
    // Written after the loop, when /Kids is complete. The pages could name object 2 as their
    // parent before that, since a reference goes by number and not by position in the file.
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(int(pages.size())) + " >>");
    b.classic(b.allInUse(next), "/Size " + QByteArray::number(next) + " /Root 1 0 R");
    const QString path = testTempDir() + "/" + name + ".pdf";
    // An ASSERT cannot stand in a function that returns a value, so a failed write is only
    // recorded here and the path is returned all the same.
    EXPECT_TRUE(writeFileBytes(path, b.bytes()));
    return path;
}

// Line ends and form feeds count as white space too, so this list keeps the order of the words but
// nothing of how they fall into lines and pages.
QStringList words(const QString& text)
{
    return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// Words per non-empty line, in order.
std::vector<QStringList> lineWords(const QString& text)
{
    // Blank lines are dropped and the gaps inside a line are lost. Two layouts compare equal when
    // the same words share each line, whatever the vertical spacing or the width of the columns.
    std::vector<QStringList> out;
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("[\r\n\f]+")))) {
        const QStringList w = words(line);
        if (!w.isEmpty())
            out.push_back(w);
    }
    return out;
}

struct Fixture {
    const char* name;
    std::vector<Page> pages;
    // pdftotext's plain mode reads a table by columns, the line assembly by
    // rows: tables are compared laid out only.
    bool table = false;
};

std::vector<Fixture> fixtures()
{
    // Three lines at baselines 700, 686 and 672, as each T* goes down by the 14 units that TL
    // sets.
    const QByteArray para = "BT /F1 11 Tf 72 700 Td 14 TL (The quick brown fox jumps) Tj T* "
                            "(over the lazy dog, twice.) Tj T* (Numbers 1234 and 5.67 too.) Tj ET";
    // From the outside in, the braces after a name are the pages, one page, and its streams. In
    // "matrices" the cm moves the first line from (72, 500) to (122, 600), and Q takes that back
    // for the second. In "flipped" the matrices of page and text cancel, leaving upright lines at
    // 692, 662 and 632. In "kerning" no space is drawn: -400 at 12 points under 80 Tz opens a gap
    // of 3.84 units that has to be read as one.
    return {
        {"helvetica", {{{para}}}},
        {"times", {{{"BT /F2 12 Tf 72 720 Td (Times text on a page) Tj 0 -20 Td (second line here) Tj ET"}}}},
        {"kerning", {{{"BT /F1 12 Tf 80 Tz 72 700 Td [(Ke) 30 (rning) -400 (with) -500 (Tz)] TJ ET"}}}},
        {"matrices", {{{"q 1 0 0 1 50 100 cm BT /F1 10 Tf 72 500 Td (moved by cm) Tj ET Q "
                        "BT /F1 10 Tf 72 400 Td (after restore) Tj ET"}}}},
        {"flipped", {{{"1 0 0 -1 0 792 cm BT /F1 12 Tf 1 0 0 -1 72 100 Tm (top line) Tj "
                       "1 0 0 -1 72 130 Tm (next line) Tj 1 0 0 -1 72 160 Tm (third line) Tj ET"}}}},
        {"rotated", {{{para}, 90}, {{para}, 180}, {{para}, 270}}},
        {"split", {{{"BT /F1 12 Tf 72 700 Td (Block begins)", " Tj 0 -20 Td (and ends) Tj ET"}}}},
        {"btname", {{{"/BTX gs q BI /W 4 /H 1 /BPC 8 /CS /G ID BT ET\n EI Q "
                      "BT /F1 12 Tf 72 700 Td (string with BT inside) Tj ET"}}}},
        {"hyphen", {{{"BT /F1 12 Tf 72 700 Td (an inter-) Tj 0 -14 Td (national word) Tj ET"}}}},
        // A justified paragraph set without space characters: words 0.6 to
        // 0.8 of a space apart, kerning and overlapping kern pairs inside
        // words, a line under Tz, and a hyphen of its own at a line's end.
        {"justified",
         {{{"BT /F1 11 Tf 72 700 Td 14 TL "
            "[(Justified) -180 (lines) -200 (set) -167 (without) -215 (spaces) -190 (still) -175 (read)] TJ T* "
            "[(W) 30 (ord) -190 (ke) 25 (rn) 15 (ing) -200 (Y) 80 (ou) -170 (to) 20 (o) -205 (AV) 60 (A)] TJ T* "
            "85 Tz [(Scaled) -170 (wor) 30 (ds) -185 (track) 40 (ed) -200 (inter) 25 (-)] TJ T* "
            "[(national) -200 (hyphen) -180 (joins)] TJ T* "
            "100 Tz /F2 12 Tf [(Times) -163 (wo) 15 (rds) -190 (too)] TJ ET"}}}},
        {"layout", {{{"BT /F3 10 Tf 72 700 Td (Name) Tj 150 0 Td (Value) Tj ET "
                      "BT /F3 10 Tf 72 686 Td (alpha) Tj 150 0 Td (1) Tj ET "
                      "BT /F3 10 Tf 152 672 Td (indented) Tj 150 0 Td (2) Tj ET"}}},
         true},
    };
}

} // namespace

TEST(TextOracle, WordsAndOrderMatchPdftotext)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    for (const Fixture& f : fixtures()) {
        if (f.table)
            continue;
        const QString path = writePdf(f.name, f.pages);
        const ProcessResult ours = runProbe({"lines", path, "all"});
        // An ASSERT inside the loop ends the whole test, leaving later fixtures unread, while a
        // failed EXPECT lets them run.
        ASSERT_EQ(ours.exitCode, 0) << f.name << ours.err.constData();
        const ProcessResult theirs = runProcess("pdftotext", {"-enc", "UTF-8", path, "-"});
        ASSERT_EQ(theirs.exitCode, 0) << f.name;
        const QString ourText = QString::fromUtf8(ours.out);
        const QStringList ourWords = words(ourText);
        // Without this, two empty outputs would pass as equal.
        ASSERT_FALSE(ourWords.isEmpty()) << f.name;
        EXPECT_EQ(ourWords, words(QString::fromUtf8(theirs.out))) << f.name << "\n" << ours.out.constData();
        // One form feed for each page, so "rotated" has to give three. words() drops form feeds
        // and line ends, hence the separate checks on both.
        EXPECT_EQ(ourText.count(QLatin1Char('\f')), int(f.pages.size())) << f.name;
        EXPECT_TRUE(ourText.contains(QStringLiteral("\r\n"))) << f.name;
    }
}

TEST(TextOracle, LaidOutLinesMatchPdftotextLayout)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    for (const Fixture& f : fixtures()) {
        const QString path = writePdf(f.name, f.pages);
        const ProcessResult ours = runProbe({"lines", path, "all", "--layout", "--char-width", "8"});
        ASSERT_EQ(ours.exitCode, 0) << f.name;
        const ProcessResult theirs = runProcess("pdftotext", {"-layout", "-enc", "UTF-8", path, "-"});
        ASSERT_EQ(theirs.exitCode, 0) << f.name;
        const auto ourLines = lineWords(QString::fromUtf8(ours.out));
        ASSERT_FALSE(ourLines.empty()) << f.name;
        EXPECT_EQ(ourLines, lineWords(QString::fromUtf8(theirs.out))) << f.name << "\n" << ours.out.constData();
    }
    // Columns: with 8 units a character a further run stands after
    // trunc((x0 - leftmost - 8 x written) / 8) - 1 spaces.
    const QString path = writePdf("columns", {Page{{"BT /F3 10 Tf 72 700 Td (Name) Tj 150 0 Td (Value) Tj ET "
                                                    "BT /F3 10 Tf 72 686 Td (alpha) Tj 150 0 Td (1) Tj ET"}}});
    // No --char-width is passed, so the result also holds the probe's default to 8 units.
    const ProcessResult ours = runProbe({"lines", path, "1", "--layout"});
    ASSERT_EQ(ours.exitCode, 0);
    // Value starts 150 units after Name: (150 - 8 x 4) / 8 is 14.75, cut to 14, less 1 gives 13
    // spaces. After the five letters of alpha it is 13.75, hence 12. Asked for a single page
    // number, the probe writes no form feed, so the output can be compared byte for byte.
    EXPECT_EQ(ours.out, "Name" + QByteArray(13, ' ') + "Value\r\nalpha" + QByteArray(12, ' ') + "1\r\n");
}

TEST(TextOracle, RunsLieInsideTheWordBoxes)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    for (const Fixture& f : fixtures()) {
        if (f.pages.front().rotate != 0)
            continue; // the boxes are given in the turned page's frame
        const QString path = writePdf(f.name, f.pages);
        const ProcessResult runs = runProbe({"runs", path, "1"});
        ASSERT_EQ(runs.exitCode, 0) << f.name;
        const ProcessResult boxes = runProcess("pdftotext", {"-bbox-layout", "-f", "1", "-l", "1", path, "-"});
        ASSERT_EQ(boxes.exitCode, 0) << f.name;
        // A word's box in points, with y growing downwards from the top of the page, the same
        // sense as the "top" of a run.
        struct Box {
            QString word;
            double xMin, yMin, xMax, yMax;
        };
        std::vector<Box> words;
        // The word is taken as it stands in the markup and entities are not decoded, so a fixture
        // word holding an ampersand would not match its run.
        static const QRegularExpression re(QStringLiteral(
            "<word xMin=\"([-0-9.]+)\" yMin=\"([-0-9.]+)\" xMax=\"([-0-9.]+)\" yMax=\"([-0-9.]+)\">([^<]*)</word>"));
        for (auto it = re.globalMatch(QString::fromUtf8(boxes.out)); it.hasNext();) {
            const auto m = it.next();
            words.push_back({m.captured(5), m.captured(1).toDouble(), m.captured(2).toDouble(),
                             m.captured(3).toDouble(), m.captured(4).toDouble()});
        }
        ASSERT_FALSE(words.empty()) << f.name;
        // A box is given out once, so a word that occurs twice on the page needs two boxes.
        std::vector<bool> used(words.size(), false);
        // A box of word that holds x (from its left edge when left, else
        // from its right edge) and the baseline's distance from the top.
        auto findBox = [&](const QString& word, double x, double top, bool left) -> int {
            for (size_t i = 0; i < words.size(); ++i) {
                const Box& w = words[i];
                if (used[i] || w.word != word || top < w.yMin - 1 || top > w.yMax + 1)
                    continue;
                // The point of slack is on the outer side only: for a box from 72 to 100 a left
                // edge may lie from 71 to 100, a right edge from 72 to 101.
                if (left ? (x >= w.xMin - 1 && x <= w.xMax) : (x <= w.xMax + 1 && x >= w.xMin))
                    return int(i);
            }
            return -1;
        };
        int checked = 0;
        for (const QByteArray& line : runs.out.split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonObject run = QJsonDocument::fromJson(line).object();
            const QStringList runWords = run["text"].toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (runWords.isEmpty())
                continue;
            const double x0 = run["x0"].toDouble(), x1 = run["x1"].toDouble(), top = run["top"].toDouble();
            const int first = findBox(runWords.front(), x0, top, true);
            EXPECT_GE(first, 0) << f.name << " " << line.constData();
            if (first >= 0)
                used[size_t(first)] = true;
            // Only the ends of a run of several words are looked up; the words between them are
            // not checked here.
            if (runWords.size() > 1) {
                const int last = findBox(runWords.back(), x1, top, false);
                EXPECT_GE(last, 0) << f.name << " " << line.constData();
                if (last >= 0)
                    used[size_t(last)] = true;
            } else if (first >= 0) {
                // With a single word both ends belong to one box. That box is already marked as
                // used, so a second search would miss it, and the right edge is held against it
                // directly.
                EXPECT_LE(x1, words[size_t(first)].xMax + 1) << f.name << " " << line.constData();
            }
            ++checked;
        }
        // Guards against a pass in which every run was blank and nothing was compared.
        EXPECT_GT(checked, 0) << f.name;
    }
}

TEST(TextOracle, ProbeFailures)
{
    const QString notPdf = testTempDir() + "/not.pdf";
    ASSERT_TRUE(writeFileBytes(notPdf, "plain text"));
    // The probe exits with 2 when the file is no PDF or does not exist, and with 1 when the file
    // opens but has no such page. Pages count from 1, so 0 and 2 both miss in a file of one page.
    EXPECT_EQ(runProbe({"lines", notPdf, "1"}).exitCode, 2);
    EXPECT_EQ(runProbe({"runs", testTempDir() + "/missing.pdf", "all"}).exitCode, 2);
    const QString path = writePdf("one", {Page{{"BT /F1 12 Tf 72 700 Td (x) Tj ET"}}});
    EXPECT_EQ(runProbe({"lines", path, "2"}).exitCode, 1);
    EXPECT_EQ(runProbe({"lines", path, "0"}).exitCode, 1);
    const QString cmap = testTempDir() + "/cmap.txt";
    ASSERT_TRUE(writeFileBytes(cmap, "1 beginbfchar <20> <0041> endbfchar"));
    const ProcessResult tokens = runProbe({"pstokens", cmap});
    ASSERT_EQ(tokens.exitCode, 0);
    // One quoted token a line; hex strings keep their angle brackets, which tells them from plain
    // words and numbers.
    EXPECT_EQ(tokens.out, QByteArray("\"1\"\n\"beginbfchar\"\n\"<20>\"\n\"<0041>\"\n\"endbfchar\"\n"));
}
