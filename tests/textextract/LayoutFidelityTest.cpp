// How lines are put together, judged on pages made by the test against
// pdftotext and mutool draw -F text: text drawn twice at one place, a hyphen
// that ends the page, text turned a quarter by its matrix or the page's
// /Rotate, and lines in right-to-left scripts.

#include "TestSupport.h"
#include "pdfreader/PdfBuilder.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <algorithm>
#include <set>

using namespace tessivo::test;

namespace {

// Helvetica at its own widths (so no reader needs a font file for them),
// and F9, whose codes a ToUnicode map turns into Hebrew and Arabic letters,
// every glyph half an em wide.
QByteArray fontsDict()
{
    QByteArray widths;
    // WinAnsi widths of Helvetica from the space (32) to z (122).
    static const int kHelvetica[] = {
        278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556, 556,
        556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667, 611, 778, 722, 278,
        500, 667, 556, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469,
        556, 333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556, 556, 556, 333, 500,
        278, 556, 500, 722, 500, 500, 500};
    for (int w : kHelvetica)
        widths += QByteArray::number(w) + ' ';
    return "/F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /FirstChar 32 "
           "/LastChar 122 /Widths [" +
           widths +
           "] >> /F9 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 90 /Widths [" +
           QByteArray(59, ' ').replace(" ", "500 ") + "] /ToUnicode 6 0 R >>";
}

// Codes of F9: the space, then letters A.. in this order.
const QString kRightToLeftLetters = QStringLiteral(
    "\u05E9\u05DC\u05D5\u05DD\u05E2\u05D9\u05E8" // Hebrew: shin lamed vav final-mem ayin yod resh
    "\u0627\u0631\u062F\u0648\u067E\u06A9\u0633\u062A\u0646" // Urdu: alef reh dal vav peh keheh seen teh noon
    "\uFEB3\uFEFC\uFEE2\uFE8D"); // Arabic presentation forms: seen, lam-alef, meem, alef

QByteArray toUnicodeMap()
{
    QByteArray map = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /F9 def "
                     "/CMapType 2 def 1 begincodespacerange <00> <FF> endcodespacerange\n";
    map += QByteArray::number(int(kRightToLeftLetters.size()) + 1) + " beginbfchar\n<20> <0020>\n";
    for (qsizetype i = 0; i < kRightToLeftLetters.size(); ++i)
        map += "<" + QByteArray::number(0x41 + int(i), 16).toUpper() + "> <" +
               QByteArray::number(kRightToLeftLetters.at(i).unicode(), 16).rightJustified(4, '0') + ">\n";
    map += "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
    return map;
}

// The codes of F9 that show text (spaces and letters of kRightToLeftLetters),
// in the order they stand on the page: from the left, the reverse of
// reading order.
QByteArray drawnRightToLeft(const QString& text)
{
    QByteArray codes;
    for (qsizetype i = text.size(); i > 0; --i) {
        const QChar c = text.at(i - 1);
        codes += c == QLatin1Char(' ') ? char(0x20) : char(0x41 + kRightToLeftLetters.indexOf(c));
    }
    return codes;
}

QString writePage(const QString& name, const QByteArray& content, int rotate)
{
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate " + QByteArray::number(rotate) +
                 " /Resources << /Font << " + fontsDict() + " >> >> /Contents 4 0 R >>");
    b.stream(4, "", content);
    b.stream(6, "", toUnicodeMap());
    b.classic(b.allInUse(7), "/Size 7 /Root 1 0 R");
    const QString path = testTempDir() + "/layout-" + name + ".pdf";
    EXPECT_TRUE(writeFileBytes(path, b.bytes()));
    return path;
}

// Each character of text in Helvetica by a text matrix of its own, from
// (x, y) along the direction (dx, dy), at 12 points; copies: how many times
// each is drawn, the later ones moved by (ox, oy).
QByteArray glyphByGlyph(const QByteArray& text, double x, double y, double dx, double dy, int copies = 1,
                        double ox = 0, double oy = 0)
{
    static const QByteArray kLetters = " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
                                       "abcdefghijklmnopqrstuvwxyz";
    static const int kWidths[] = {
        278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556, 556,
        556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667, 611, 778, 722, 278,
        500, 667, 556, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469,
        556, 333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556, 556, 556, 333, 500,
        278, 556, 500, 722, 500, 500, 500};
    QByteArray out = "BT /F1 12 Tf ";
    for (const char c : text) {
        for (int k = 0; k < copies; ++k) {
            out += QByteArray::number(dx) + ' ' + QByteArray::number(dy) + ' ' + QByteArray::number(-dy) + ' ' +
                   QByteArray::number(dx) + ' ' + QByteArray::number(x + k * ox, 'f', 3) + ' ' +
                   QByteArray::number(y + k * oy, 'f', 3) + " Tm (" + QByteArray(1, c) + ") Tj ";
        }
        const double advance = kWidths[kLetters.indexOf(c)] * 12 / 1000.0;
        x += dx * advance;
        y += dy * advance;
    }
    return out + "ET ";
}

bool rightToLeft(QChar c)
{
    return c.direction() == QChar::DirR || c.direction() == QChar::DirAL;
}

// The words of a text, line by line. pdftotext wraps right-to-left lines in
// embedding marks, which are no part of any word. With eitherWay each
// line with right-to-left letters is one word, read forwards or backwards
// whichever comes first: mutool writes glyphs in the order they are drawn,
// which for a right-to-left line drawn from the left is backwards.
QStringList words(const QString& text, bool eitherWay = false)
{
    static const QRegularExpression marks(QStringLiteral("[\u200E\u200F\u202A-\u202E\u2066-\u2069]"));
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QStringList out;
    for (QString line : QString(text).remove(marks).split(QRegularExpression(QStringLiteral("[\r\n\f]")))) {
        line = line.simplified();
        if (eitherWay && std::any_of(line.begin(), line.end(), rightToLeft)) {
            QString backwards = line;
            std::reverse(backwards.begin(), backwards.end());
            out += std::min(line, backwards);
            continue;
        }
        out += line.split(space, Qt::SkipEmptyParts);
    }
    return out;
}

// How mutool's words are held to ours. Where the two peers part,
// pdftotext's are the rule and mutool's must at least be the same words
// (it keeps a copy a point away), the same letters with copies of a letter
// next to one another taken once (it keeps a copy a fraction of a point
// away), the same letters (it starts a line where the drawing goes back),
// or end with the same word (it keeps the hyphen of a broken word); lines
// in right-to-left scripts must be the same read either way.
enum class Mutool { SameWords, SameWordSet, SameLettersTakenOnce, SameLetters, SameLastWord, SameLinesEitherWay };

QString lettersTakenOnce(const QStringList& words)
{
    QString out;
    for (const QString& w : words) {
        for (const QChar c : w) {
            if (out.isEmpty() || out.back() != c)
                out += c;
        }
        out += QLatin1Char(' ');
    }
    return out;
}

QString sortedLetters(const QStringList& words)
{
    QString all = words.join(QString());
    std::sort(all.begin(), all.end());
    return all;
}

struct Case {
    const char* name;
    QByteArray content;
    int rotate;
    QStringList expected; // the words, in order
    Mutool mutool;
};

void expectPeersAgree(const Case& c)
{
    SCOPED_TRACE(c.name);
    const QString path = writePage(c.name, c.content, c.rotate);
    const ProcessResult ours = runProbe({"text-extract", path, "all"});
    ASSERT_EQ(ours.exitCode, 0) << ours.err.constData();
    const QStringList mine = words(QString::fromUtf8(ours.out));
    EXPECT_EQ(mine, c.expected) << ours.out.constData();
    const ProcessResult poppler = runProcess("pdftotext", {"-q", "-enc", "UTF-8", path, "-"});
    ASSERT_EQ(poppler.exitCode, 0);
    EXPECT_EQ(mine, words(QString::fromUtf8(poppler.out))) << "pdftotext:\n" << poppler.out.constData();
    const ProcessResult mutool = runProcess("mutool", {"draw", "-q", "-F", "text", "-o", "-", path});
    ASSERT_EQ(mutool.exitCode, 0);
    const QStringList theirs = words(QString::fromUtf8(mutool.out));
    switch (c.mutool) {
    case Mutool::SameLinesEitherWay:
        EXPECT_EQ(words(QString::fromUtf8(ours.out), true), words(QString::fromUtf8(mutool.out), true))
            << "mutool:\n"
            << mutool.out.constData();
        break;
    case Mutool::SameWords:
        EXPECT_EQ(mine, theirs) << "mutool:\n" << mutool.out.constData();
        break;
    case Mutool::SameWordSet:
        EXPECT_EQ(std::set<QString>(mine.begin(), mine.end()), std::set<QString>(theirs.begin(), theirs.end()))
            << "mutool:\n"
            << mutool.out.constData();
        break;
    case Mutool::SameLettersTakenOnce:
        EXPECT_EQ(lettersTakenOnce(mine), lettersTakenOnce(theirs)) << "mutool:\n" << mutool.out.constData();
        break;
    case Mutool::SameLetters:
        EXPECT_EQ(sortedLetters(mine), sortedLetters(theirs)) << "mutool:\n" << mutool.out.constData();
        break;
    case Mutool::SameLastWord:
        ASSERT_FALSE(theirs.isEmpty());
        ASSERT_FALSE(mine.isEmpty());
        EXPECT_EQ(mine.back(), theirs.back()) << "mutool:\n" << mutool.out.constData();
        break;
    }
}

QStringList split(const char* text)
{
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

TEST(TextLayout, TextDrawnAgainAtItsPlaceIsTakenOnce)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("mutool");
    const Case cases[] = {
        // Fake bold: every glyph drawn three times where it stands.
        {"bold-same-place", glyphByGlyph("Bold", 72, 700, 1, 0, 3) + glyphByGlyph("words", 110, 700, 1, 0, 3), 0,
         split("Bold words"), Mutool::SameWords},
        // Fake bold by strokes a few hundredths of an em apart.
        {"bold-offset", glyphByGlyph("Heavy", 72, 700, 1, 0, 3, 0.3, 0) + glyphByGlyph("type", 120, 700, 1, 0, 2, 0.5, 0.4),
         0, split("Heavy type"), Mutool::SameLettersTakenOnce},
        // A shadow under each line, a point down and to the right, drawn
        // before and after the line it shades.
        {"shadow",
         "BT /F1 14 Tf 0.5 g 1 0 0 1 73 699 Tm (Shadowed heading here) Tj 0 g 1 0 0 1 72 700 Tm "
         "(Shadowed heading here) Tj 1 0 0 1 72 670 Tm (and a second line) Tj 0.5 g 1 0 0 1 73 669 Tm "
         "(and a second line) Tj ET",
         0, split("Shadowed heading here and a second line"), Mutool::SameWordSet},
        // Distinct glyphs close together stay: a letter drawn after its
        // word, over that word's first glyph; two l a sixth of an em apart.
        {"close-glyphs",
         "BT /F1 12 Tf 1 0 0 1 80.664 700 Tm (ello) Tj 1 0 0 1 72.3 700 Tm (H) Tj ET " + glyphByGlyph("ll", 72, 680, 1, 0) +
             "BT /F1 12 Tf 1 0 0 1 120 680 Tm (l) Tj 1 0 0 1 122 680 Tm (l) Tj ET",
         0, split("Hello ll ll"), Mutool::SameLetters},
    };
    for (const Case& c : cases)
        expectPeersAgree(c);
}

TEST(TextLayout, AHyphenEndingThePageStays)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("mutool");
    const Case cases[] = {
        {"hyphen-one-line", "BT /F1 12 Tf 72 700 Td (The page ends in a hyphen-) Tj ET", 0,
         split("The page ends in a hyphen-"), Mutool::SameWords},
        // Inside the paragraph the broken word joins (mutool keeps it
        // broken); the last line keeps its hyphen in both.
        {"hyphen-paragraph",
         "BT /F1 12 Tf 72 700 Td 14 TL (a word broken inter-) Tj T* (nationally and the page ends-) Tj ET", 0,
         split("a word broken internationally and the page ends-"), Mutool::SameLastWord},
    };
    for (const Case& c : cases)
        expectPeersAgree(c);
}

TEST(TextLayout, TextTurnedAQuarterReadsAlongItsLines)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("mutool");
    const QStringList lines = split("Turned text reads along its own lines");
    const Case cases[] = {
        // Up the page: a glyph at a time and whole strings.
        {"turned-90-glyphs", glyphByGlyph("Turned text", 100, 100, 0, 1) + glyphByGlyph("reads along", 114, 100, 0, 1) +
                                  glyphByGlyph("its own lines", 128, 100, 0, 1),
         0, lines, Mutool::SameWords},
        {"turned-90-strings",
         "BT /F1 12 Tf 0 1 -1 0 100 100 Tm (Turned text) Tj 0 1 -1 0 114 100 Tm (reads along) Tj 0 1 -1 0 128 100 Tm "
         "(its) Tj 0 1 -1 0 128 120 Tm (own lines) Tj ET",
         0, lines, Mutool::SameWords},
        // Down the page.
        {"turned-270-glyphs", glyphByGlyph("Turned text", 500, 700, 0, -1) + glyphByGlyph("reads along", 486, 700, 0, -1) +
                                   glyphByGlyph("its own lines", 472, 700, 0, -1),
         0, lines, Mutool::SameWords},
        // Upright on a page turned by /Rotate.
        {"page-rotate-90", glyphByGlyph("Turned text", 100, 700, 0, -1) + glyphByGlyph("reads along", 86, 700, 0, -1) +
                               glyphByGlyph("its own lines", 72, 700, 0, -1),
         90, lines, Mutool::SameWords},
        {"page-rotate-270", glyphByGlyph("Turned text", 500, 100, 0, 1) + glyphByGlyph("reads along", 514, 100, 0, 1) +
                                glyphByGlyph("its own lines", 528, 100, 0, 1),
         270, lines, Mutool::SameWords},
    };
    for (const Case& c : cases) {
        expectPeersAgree(c);
        // Laid out, the same words on each line as pdftotext's.
        const QString path = writePage(c.name, c.content, c.rotate);
        const ProcessResult ours = runProbe({"text-extract", path, "all", "--layout", "--char-width", "8"});
        ASSERT_EQ(ours.exitCode, 0) << c.name;
        const ProcessResult poppler = runProcess("pdftotext", {"-q", "-layout", "-enc", "UTF-8", path, "-"});
        ASSERT_EQ(poppler.exitCode, 0) << c.name;
        auto lineWords = [](const QByteArray& text) {
            QStringList out;
            for (const QString& line : QString::fromUtf8(text).split(QRegularExpression(QStringLiteral("[\r\n\f]+"))))
                out += line.simplified();
            out.removeAll(QString());
            return out;
        };
        EXPECT_EQ(lineWords(ours.out), lineWords(poppler.out)) << c.name << "\n" << ours.out.constData();
    }
}

TEST(TextLayout, RightToLeftLinesReadInReadingOrder)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("mutool");
    // Words as a reader reads them, drawn from the left as the page shows
    // them: one string a line, or a glyph at a time.
    const QString hebrew = QStringLiteral("\u05E9\u05DC\u05D5\u05DD"); // shalom
    const QString hebrew2 = QStringLiteral("\u05E2\u05D9\u05E8");       // ir
    const QString urdu = QStringLiteral("\u0627\u0631\u062F\u0648");   // urdu
    const QString urdu2 = QStringLiteral("\u067E\u0627\u06A9\u0633\u062A\u0627\u0646"); // pakistan
    const QString forms = QStringLiteral("\uFEB3\uFEFC\uFEE2");         // salam, in presentation forms
    auto line = [](const QString& text, int y) {
        return "BT /F9 12 Tf 100 " + QByteArray::number(y) + " Td (" + drawnRightToLeft(text) + ") Tj ET ";
    };
    // A glyph at a time, from the left, or from the right as they are read.
    auto glyphs = [](const QString& text, int y, bool fromRight) {
        QByteArray out = "BT /F9 12 Tf ";
        const QByteArray codes = drawnRightToLeft(text);
        for (qsizetype k = 0; k < codes.size(); ++k) {
            const qsizetype i = fromRight ? codes.size() - 1 - k : k;
            out += "1 0 0 1 " + QByteArray::number(100 + 6 * i) + ' ' + QByteArray::number(y) + " Tm (" +
                   codes.mid(i, 1) + ") Tj ";
        }
        return out + "ET ";
    };
    const Case cases[] = {
        {"hebrew", line(hebrew, 700) + glyphs(hebrew2, 680, false) + glyphs(hebrew, 660, true), 0,
         {hebrew, hebrew2, hebrew}, Mutool::SameLinesEitherWay},
        {"urdu", line(urdu, 700) + glyphs(urdu2, 680, false) + glyphs(urdu2, 660, true), 0, {urdu, urdu2, urdu2},
         Mutool::SameLinesEitherWay},
        {"arabic-forms", line(forms, 700) + glyphs(forms, 680, false) + glyphs(forms, 660, true), 0,
         {forms, forms, forms}, Mutool::SameLinesEitherWay},
    };
    for (const Case& c : cases)
        expectPeersAgree(c);
}
