// Documents made by the tests, read through the text extractor (the probe's
// text-extract) beside pdftotext and mutool: standard fonts, differences,
// ToUnicode maps with ligatures and a surrogate pair, CJK text in predefined
// CMaps written horizontally and vertically, forms, shared resources, split
// streams, encryption, and hostile CMaps and names.

#include "TestSupport.h"
#include "pdfreader/PdfBuilder.h"

#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <array>
#include <set>

#include "pdf/content/textextract/TextExtractor.h"

using namespace tessivo::test;

namespace {

// One numbered object of a test file, kept as text until writeDoc hands it to the builder. The
// stream flag, not the presence of data, picks the builder call, so a stream with no bytes would
// still be written as a stream.
struct Object {
    int num;
    QByteArray dict; // the whole object, or a stream's dictionary inside
    QByteArray data; // a stream's data
    bool stream = false;
};

// For a plain object the body carries its own brackets, as in "<< /Type /Font ... >>", since it is
// written as it stands.
Object obj(int num, const QByteArray& body)
{
    return {num, body, {}, false};
}

// Here dictInside comes without the << >> around it, and an empty one is fine: most page contents
// below pass "". Dictionary entries the test cares about, such as /Subtype or /Length1, go in as
// plain text.
Object stream(int num, const QByteArray& dictInside, const QByteArray& data)
{
    return {num, dictInside, data, true};
}

// A file of catalog 1, pages 2 listing the page objects kids, and objects.
QString writeDoc(const QString& name, const QList<int>& kids, const std::vector<Object>& objects)
{
    // Objects 1 and 2 are written here, so callers number theirs from 3. Pages name 2 0 R as their
    // parent, which ties page() and the handwritten page dictionaries to this numbering.
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kidText;
    // The order of kids is the page order, whatever the object numbers: {3, 5, 7, 9} makes object
    // 7 the third page.
    for (int k : kids)
        kidText += QByteArray::number(k) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Kids [" + kidText + "] /Count " + QByteArray::number(kids.size()) + " >>");
    // Starts at 3 for the numbers 0, 1 and 2. /Size is one more than the highest number used, so
    // objects may come in any order and numbers may be skipped: the forms document ends at object
    // 23 and gets /Size 24.
    int size = 3;
    for (const Object& o : objects) {
        if (o.stream)
            b.stream(o.num, o.dict, o.data);
        else
            b.obj(o.num, o.dict);
        size = std::max(size, o.num + 1);
    }
    b.classic(b.allInUse(size), "/Size " + QByteArray::number(size) + " /Root 1 0 R");
    // The name alone sets the path, so two documents with one name would share a file. Each caller
    // therefore passes a name of its own.
    const QString path = testTempDir() + "/" + name + ".pdf";
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and can't stand in
    // a function that returns one. The path is returned even after a failed write, and the tools
    // run on it then fail as well.
    EXPECT_TRUE(writeFileBytes(path, b.bytes()));
    return path;
}

// Makes the dictionary of a Letter-sized page with a single content stream. The resources may be a
// dictionary in place or a reference such as "9 0 R", since the text is pasted in unchanged. Pages
// with an array of streams or with no contents are written by hand in their tests.
QByteArray page(int contents, const QByteArray& resources, const QByteArray& extra = {})
{
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources + " /Contents " +
           QByteArray::number(contents) + " 0 R " + extra + " >>";
}

// A dictionary rather than an object number, so it can be pasted into any /Font entry without
// taking a number in the file. It embeds no program and gives no widths, so a reader has to know
// the standard font's own.
const QByteArray kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// Reduces output to its distinct words. Spacing, line ends, page breaks, order and repeats are
// lost, which lets tools with different layouts be compared: "Twice\r\nTwice\f" becomes {Twice}.
// Tests that care about order or repeats look at the raw text instead.
std::set<QString> wordSet(const QByteArray& utf8)
{
    std::set<QString> out;
    for (const QString& w : QString::fromUtf8(utf8).split(QRegularExpression(QStringLiteral("\\s+")),
                                                          Qt::SkipEmptyParts))
        out.insert(w);
    return out;
}

// The set is sorted, so equal sets give equal strings and a failed comparison shows both word
// lists in full.
QString joined(const std::set<QString>& words)
{
    return QStringList(words.begin(), words.end()).join(QLatin1Char(' '));
}

// Runs the probe and returns what it wrote to standard output. The extra arguments follow the
// path, for instance a page number counted from 1, or --password and its value. A failing exit
// code is recorded with the error output, and the test goes on with whatever text came out.
QByteArray ours(const QString& path, const QStringList& extra = {})
{
    const ProcessResult r = runProbe(QStringList{"text-extract", path} + extra);
    EXPECT_EQ(r.exitCode, 0) << path.toStdString() << r.err.constData();
    return r.out;
}

// Our words against pdftotext's and mutool's on the whole file.
// withPoppler false: pdftotext is known to read the file another way, and
// mutool alone judges it.
void expectOraclesAgree(const QString& path, const std::set<QString>& expected = {},
                        const QString& password = {}, bool withPoppler = true)
{
    // Many tests call this helper, some several times, so the path is added to its failure
    // messages to tell which document went wrong.
    SCOPED_TRACE(path.toStdString());
    QStringList pw;
    if (!password.isEmpty())
        pw << "--password" << password;
    const std::set<QString> mine = wordSet(ours(path, pw));
    // Without this, three readers that all found nothing would count as agreeing. A fatal failure
    // here leaves this helper only; the calling test continues with its next statement.
    ASSERT_FALSE(mine.empty());
    // The words given by the test guard against the case where the tools and the extractor agree
    // on the same wrong reading.
    if (!expected.empty()) {
        EXPECT_EQ(joined(mine), joined(expected));
    }
    // The encoding is set outright so that the output doesn't depend on the locale of the machine,
    // because wordSet decodes it as UTF-8. The final "-" sends the text to standard output.
    QStringList popplerArgs{"-q", "-enc", "UTF-8"};
    if (!password.isEmpty())
        popplerArgs << "-upw" << password;
    const ProcessResult poppler = runProcess("pdftotext", popplerArgs << path << "-");
    // The exit code is checked even when withPoppler is false: the tool must still open the file,
    // and just its words are left out of the comparison.
    ASSERT_EQ(poppler.exitCode, 0);
    if (withPoppler) {
        EXPECT_EQ(joined(mine), joined(wordSet(poppler.out))) << "pdftotext";
    }
    // Options have to come before the path, so the password is appended first and the path last.
    // The same holds for the pdftotext arguments above.
    QStringList mutoolArgs{"draw", "-q", "-F", "text", "-o", "-"};
    if (!password.isEmpty())
        mutoolArgs << "-p" << password;
    const ProcessResult mutool = runProcess("mutool", mutoolArgs << path);
    ASSERT_EQ(mutool.exitCode, 0);
    EXPECT_EQ(joined(mine), joined(wordSet(mutool.out))) << "mutool";
}

// Writes text as the hex digits of its UTF-16 units, for use between < and > in a content stream.
// A character outside the basic plane would come out as its two surrogates.
QByteArray utf16Hex(const QString& text)
{
    QByteArray hex;
    // The padding to four digits keeps the codes aligned: a space is 20 in hex and must be written
    // 0020, or the digits after it would pair up into other codes.
    for (const QChar c : text)
        hex += QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
    return hex;
}

} // namespace

// Four small documents, one source of text each. With the differences [65 /B /C 97 /eacute], codes
// 65 and 66 become B and C and 97 becomes é, while x keeps its base meaning, so (AB xa) reads "BC
// xé". In the Type 3 font, /Widths runs from code 32 to 67: one entry for the space, 32 zeros for
// codes 33 to 64, then 600 for each of A, B and C.
TEST(TextExtractor, SimpleFontsAndToUnicodeMatchTheOracles)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("mutool");
    // Standard fonts.
    expectOraclesAgree(writeDoc("standard", {3},
                                {obj(3, page(4, "<< /Font << /F1 " + kHelvetica +
                                                    " /F2 << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >> "
                                                    "/F3 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >> >>")),
                                 stream(4, "", "BT /F1 12 Tf 72 700 Td (Plain words here) Tj /F2 12 Tf 0 -20 Td "
                                               "(in Times) Tj /F3 12 Tf 0 -20 Td (and Courier) Tj ET")}),
                       {"Plain", "words", "here", "in", "Times", "and", "Courier"});
    // Differences over a base encoding.
    expectOraclesAgree(
        writeDoc("differences", {3},
                 {obj(3, page(4, "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << "
                                 "/BaseEncoding /WinAnsiEncoding /Differences [65 /B /C 97 /eacute] >> >> >> >>")),
                  stream(4, "", "BT /F1 12 Tf 72 700 Td (AB xa) Tj ET")}),
        {"BC", QStringLiteral("x\u00e9")});
    // ToUnicode: bfchar with a ligature and a surrogate pair, bfrange with
    // a destination and with an array; sources of two bytes in a simple font.
    const QByteArray cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                            "1 begincodespacerange <00> <FF> endcodespacerange\n"
                            "3 beginbfchar <01> <00660069> <02> <D83DDE00> <0003> <0021> endbfchar\n"
                            "2 beginbfrange <41> <43> <0061> <10> <11> [<0058> <0059>] endbfrange\n"
                            "endcmap CMapName currentdict /CMap defineresource pop end end";
    // The first string maps 01 to the two letters f and i, 41 to 43 to a, b and c, and 03 to "!",
    // giving "fiabc!". The source <0003> has two bytes but must still match the one-byte code 03.
    // The array gives X for 10 and Y for 11, and D83D DE00 must join into the single character
    // U+1F600.
    expectOraclesAgree(
        writeDoc("tounicode", {3},
                 {obj(3, page(4, "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 5 0 R "
                                 ">> >> >>")),
                  stream(4, "", "BT /F1 12 Tf 72 700 Td <0141424303> Tj 0 -20 Td <1011> Tj 0 -20 Td <02> Tj ET"),
                  stream(5, "", cmap)}),
        {"fiabc!", "XY", QString::fromUcs4(U"\U0001F600", 1)});
    // A Type 3 font: glyph names from its differences, widths through its
    // matrix, a glyph drawn by its procedure.
    expectOraclesAgree(
        writeDoc("type3", {3},
                 {obj(3, page(4, "<< /Font << /T3 5 0 R >> >>")),
                  stream(4, "", "BT /T3 12 Tf 72 700 Td (ABA C) Tj ET"),
                  obj(5, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                         "/CharProcs << /a 6 0 R /b 6 0 R /c 6 0 R /space 6 0 R >> /Encoding << /Type /Encoding "
                         "/Differences [32 /space 65 /a /b /c] >> /FirstChar 32 /LastChar 67 /Widths [500 " +
                             QByteArray("0 ").repeated(32) + "600 600 600] /Resources << >> >>"),
                  stream(6, "", "600 0 0 0 500 700 d1 0 0 500 700 re f")}),
        {"aba", "c"});
}

// A code takes two separate ways here: through the CMap stream to a CID, and through ToUnicode to
// text. C is code 0x43 and becomes CID 0x43 - 0x20 + 1 = 36. Looking that CID up in the ToUnicode
// map instead of the code would give 0x24, a dollar sign, so the expected words show which key was
// used.
TEST(TextExtractor, EmbeddedCMapAndToUnicodeOfACompositeFont)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("mutool");
    // One-byte codes through a CMap stream, text through a ToUnicode map
    // keyed by those codes.
    const QByteArray cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /OneByte def "
                            "1 begincodespacerange <00> <FF> endcodespacerange\n"
                            "1 begincidrange <20> <7E> 1 endcidrange endcmap "
                            "CMapName currentdict /CMap defineresource pop end end";
    // Just the code space and one range, without the begincmap and endcmap that usually surround
    // them. The range maps the printable ASCII codes to themselves.
    const QByteArray toUnicode = "1 begincodespacerange <00> <FF> endcodespacerange "
                                 "1 beginbfrange <20> <7E> <0020> endbfrange";
    const QString path = writeDoc(
        "embedded-cmap", {3},
        {obj(3, page(4, "<< /Font << /F1 5 0 R >> >>")),
         stream(4, "", "BT /F1 14 Tf 72 700 Td (Codes of one byte) Tj ET"),
         obj(5, "<< /Type /Font /Subtype /Type0 /BaseFont /Any /Encoding 6 0 R /ToUnicode 7 0 R "
                "/DescendantFonts [8 0 R] >>"),
         stream(6, "/Type /CMap /CMapName /OneByte /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                   "/Supplement 0 >>",
                cmap),
         stream(7, "", toUnicode),
         obj(8, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Any /CIDSystemInfo << /Registry (Adobe) "
                "/Ordering (Identity) /Supplement 0 >> /DW 500 >>")});
    expectOraclesAgree(path, {"Codes", "of", "one", "byte"});
}

// Has mutool make the files from short page descriptions, one horizontal and one vertical per
// language, then reads them back. The fonts carry predefined CMap names, so turning codes into
// text depends on CMap data installed on the machine.
TEST(TextExtractor, CjkInPredefinedCMapsMatchTheOracles)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("mutool");
    if (!QDir(QStringLiteral("/usr/share/poppler/cMap")).exists())
        GTEST_SKIP() << "the CMap data (poppler-data) is not installed";
    // The horizontal text may hold spaces and is then split into words. The two vertical texts are
    // whole columns without a space, so each counts as one word.
    struct Case {
        const char* language;
        QString horizontal;
        QString vertical1;
        QString vertical2;
    };
    const Case cases[] = {
        {"ja", QStringLiteral("日本語のテキスト"), QStringLiteral("縦書きの文"), QStringLiteral("二行目です")},
        {"ko", QStringLiteral("한국어 텍스트"), QStringLiteral("세로쓰기"), QStringLiteral("둘째줄")},
        {"zh-Hans", QStringLiteral("简体中文文本"), QStringLiteral("竖排文字"), QStringLiteral("第二列")},
    };
    for (const Case& c : cases) {
        // One file a page, a font each: a file's fonts of one language are
        // one resource.
        const QString base = testTempDir() + "/cjk-" + c.language;
        // The %% lines are directives to mutool create that set the page size and declare F1 with
        // its language, writing direction and style. The rest is ordinary page content. The codes
        // are UTF-16, which is what these CJK fonts take.
        const QByteArray h = "%%MediaBox 0 0 595 842\n%%CJKFont F1 " + QByteArray(c.language) +
                             " H serif\nBT /F1 24 Tf 72 700 Td <" + utf16Hex(c.horizontal) + "> Tj ET\n";
        // Each column has its own BT and ET, because Td counts from the start of the current line
        // and BT resets that to the origin. The columns therefore stand at x 400 and x 360, with
        // the first one on the right.
        const QByteArray v = "%%MediaBox 0 0 595 842\n%%CJKFont F1 " + QByteArray(c.language) +
                             " V serif\nBT /F1 24 Tf 400 760 Td <" + utf16Hex(c.vertical1) +
                             "> Tj ET\nBT /F1 24 Tf 360 760 Td <" + utf16Hex(c.vertical2) + "> Tj ET\n";
        // Both directions reuse one .txt file, which has served its purpose once mutool has made
        // the PDF. The PDFs have the suffix in their names and stay apart.
        for (const auto& [suffix, content] : {std::pair{"h", h}, std::pair{"v", v}}) {
            const QString path = base + "-" + suffix + ".pdf";
            ASSERT_TRUE(writeFileBytes(base + ".txt", content));
            ASSERT_EQ(runProcess("mutool", {"create", "-o", path, base + ".txt"}).exitCode, 0);
            // The Korean line holds a space and gives two expected words; the Japanese and Chinese
            // lines give one.
            std::set<QString> expected;
            if (QByteArray(suffix) == "h")
                expected = wordSet(c.horizontal.toUtf8());
            else
                expected = {c.vertical1, c.vertical2};
            expectOraclesAgree(path, expected);
            // The word sets can't show reading order or direction, so the vertical files get two
            // more checks: the runs must be marked vertical, and the right column must come before
            // the left one in the text.
            if (QByteArray(suffix) == "v") {
                // Down each column, columns right to left.
                const ProcessResult runs = runProbe({"text-extract", path, "1", "--elements"});
                ASSERT_EQ(runs.exitCode, 0);
                EXPECT_TRUE(runs.out.contains("\"vertical\":true")) << runs.out.constData();
                const QString text = QString::fromUtf8(ours(path));
                EXPECT_LT(text.indexOf(c.vertical1), text.indexOf(c.vertical2)) << text.toStdString();
            }
        }
    }
}

// Each of the four pages puts a form to a different use. Because the words are compared as a whole
// set, "Hidden" turning up would fail the test as surely as a missing word.
TEST(TextExtractor, FormsAreReadWhereTheyAreDrawn)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("mutool");
    const QByteArray fonts = "/Font << /F1 " + kHelvetica + " >>";
    // The forms in objects 21 and 22 have no /Resources, so the F1 they use has to come from the
    // page that draws them. The form in object 23 lists itself under /Fm4, and reading that page
    // must come to an end with its text kept.
    const QString path = writeDoc(
        "forms", {3, 5, 7, 9},
        {// Text only in a form, placed by its matrix and the current one.
         obj(3, page(4, "<< " + fonts + " /XObject << /Fm1 20 0 R >> >>")),
         stream(4, "", "q 1 0 0 1 0 -100 cm /Fm1 Do Q"),
         // One form drawn twice.
         obj(5, page(6, "<< " + fonts + " /XObject << /Fm2 21 0 R >> >>")),
         stream(6, "", "q 1 0 0 1 0 100 cm /Fm2 Do Q q 1 0 0 1 0 300 cm /Fm2 Do Q"),
         // A form listed but never drawn.
         obj(7, page(8, "<< " + fonts + " /XObject << /Fm3 22 0 R >> >>")),
         stream(8, "", "BT /F1 12 Tf 72 700 Td (Shown) Tj ET"),
         // A form that draws itself.
         obj(9, page(10, "<< " + fonts + " /XObject << /Fm4 23 0 R >> >>")),
         stream(10, "", "/Fm4 Do"),
         stream(20, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Matrix [1 0 0 1 72 0] /Resources << " +
                        fonts + " >>",
                "BT /F1 14 Tf 0 600 Td (Only in a form) Tj ET"),
         stream(21, "/Type /XObject /Subtype /Form /BBox [0 0 612 792]", "BT /F1 12 Tf 72 300 Td (Twice) Tj ET"),
         stream(22, "/Type /XObject /Subtype /Form /BBox [0 0 612 792]", "BT /F1 12 Tf 72 500 Td (Hidden) Tj ET"),
         stream(23, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << " + fonts +
                        " /XObject << /Fm4 23 0 R >> >>",
                "BT /F1 12 Tf 72 400 Td (Loop) Tj ET /Fm4 Do")});
    expectOraclesAgree(path, {"Only", "in", "a", "form", "Twice", "Shown", "Loop"});
    // Each drawing adds its text, at its own place.
    const QString twice = QString::fromUtf8(ours(path, {"2"}));
    // wordSet drops repeats, so the two drawings are counted in the raw text of page 2.
    EXPECT_EQ(twice.count(QStringLiteral("Twice")), 2) << twice.toStdString();
    const ProcessResult runs = runProbe({"text-extract", path, "1", "--elements"});
    ASSERT_EQ(runs.exitCode, 0);
    // The text starts at 0 600 inside the form. The form's /Matrix moves it right by 72 and the
    // page's cm moves it down by 100, so the run must be at x 72, y 500. Leaving out either step
    // would miss one of these two values.
    EXPECT_TRUE(runs.out.contains("\"x0\":72,")) << runs.out.constData();
    EXPECT_TRUE(runs.out.contains("\"y\":500")) << runs.out.constData();
}

// All three pages point to the same resource object 9, so reading one page must leave the font
// usable for the next.
TEST(TextExtractor, SharedResourcesSplitStreamsAndBrokenAnnots)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("mutool");
    // The split falls inside an instruction: the string (Split across) ends stream 10 and its Tj
    // opens stream 11. The font, the position and the waiting operand all have to survive the
    // change of stream. Object 99 lies beyond the file's table, whose highest number is 11.
    const QString path = writeDoc(
        "shared", {3, 4, 5},
        {obj(3, page(6, "9 0 R")), obj(4, page(7, "9 0 R")),
         obj(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 9 0 R /Contents [10 0 R 11 0 R] "
                "/Annots 99 0 R >>"),
         stream(6, "", "BT /F1 12 Tf 72 700 Td (First page) Tj ET"),
         stream(7, "", "BT /F1 12 Tf 72 700 Td (Second page) Tj ET"),
         obj(9, "<< /Font << /F1 " + kHelvetica + " >> >>"),
         // A text block opened in one stream and ended in the next.
         stream(10, "", "BT /F1 12 Tf 72 700 Td (Split across)"), stream(11, "", " Tj 0 -20 Td (streams) Tj ET")});
    expectOraclesAgree(path, {"First", "Second", "page", "Split", "across", "streams"});
    const QString text = QString::fromUtf8(ours(path));
    // Reading the whole file puts a form feed after every page, the last included, hence three for
    // three pages.
    EXPECT_EQ(text.count(QLatin1Char('\f')), 3);
    // The third page's /Annots names an object the file lacks: its text stays.
    const QString third = QString::fromUtf8(ours(path, {"3"}));
    // An exact comparison: lines end in CR LF, and asking for a single page adds no form feed.
    EXPECT_EQ(third, QStringLiteral("Split across\r\nstreams\r\n"));
}

// Pins the probe's exit codes that a caller can act on: 3 when the password is missing or wrong, 2
// when the file is no PDF. A successful read gives 0, which ours() checks.
TEST(TextExtractor, EncryptedFileNeedsItsPassword)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString plain = writeDoc("plain", {3},
                                   {obj(3, page(4, "<< /Font << /F1 " + kHelvetica + " >> >>")),
                                    stream(4, "", "BT /F1 12 Tf 72 700 Td (Secret words) Tj ET")});
    const QString encrypted = testTempDir() + "/aes256.pdf";
    // qpdf takes the user password, the owner password and the key length in that order, closed by
    // "--". The document is written in the clear first and encrypted from that copy, so its words
    // are known.
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "user-pw", "owner-pw", "256", "--", plain, encrypted}).exitCode, 0);
    expectOraclesAgree(encrypted, {"Secret", "words"}, "user-pw");
    EXPECT_EQ(runProbe({"text-extract", encrypted}).exitCode, 3);
    EXPECT_EQ(runProbe({"text-extract", encrypted, "--password", "wrong"}).exitCode, 3);
    // The content has no PDF header, so it must be told apart from a PDF that merely needs a
    // password.
    const QString notPdf = testTempDir() + "/plain.txt";
    ASSERT_TRUE(writeFileBytes(notPdf, "no PDF here"));
    EXPECT_EQ(runProbe({"text-extract", notPdf}).exitCode, 2);
}

// Two pages, each with a font whose /Encoding names a CMap to be looked up in the folder. The
// first name tries to climb out of that folder, the second starts a chain that leads back to
// itself.
TEST(TextExtractor, HostileCMapNamesAndChainsStayInTheFolder)
{
    // A CMap folder of the test's own, and a CMap file beside (outside) it.
    const QString root = testTempDir() + "/cmaproot";
    const QString folder = root + "/cmaps";
    // The subfolder is named after the font's /Registry and /Ordering, Adobe and Japan1. mkpath
    // makes the parent folders as well, so the writes below find them in place.
    ASSERT_TRUE(QDir().mkpath(folder + "/Adobe-Japan1"));
    const QByteArray outside = "/CIDInit /ProcSet findresource begin begincmap 1 begincodespacerange <0000> <FFFF> "
                               "endcodespacerange 1 begincidrange <0041> <0042> 1234 endcidrange endcmap end";
    // In the PDF name, #2F stands for a slash, so /..#2F..#2Fevil-H reads ../../evil-H. Counted
    // from cmaps/Adobe-Japan1 that is exactly this file, so a lookup that followed the name would
    // find a usable CMap and the output would change.
    ASSERT_TRUE(writeFileBytes(root + "/evil-H", outside));
    // Two CMaps that use each other, each mapping one code.
    ASSERT_TRUE(writeFileBytes(folder + "/Adobe-Japan1/LoopA-H",
                               "/LoopB-H usecmap 1 begincodespacerange <0000> <FFFF> endcodespacerange "
                               "1 begincidchar <0041> 88 endcidchar"));
    ASSERT_TRUE(writeFileBytes(folder + "/Adobe-Japan1/LoopB-H",
                               "/LoopA-H usecmap 1 begincodespacerange <0000> <FFFF> endcodespacerange "
                               "1 begincidchar <0042> 89 endcidchar"));
    // The probe is a process of its own and learns the folder from the environment, so the
    // variable has to be set before it is started.
    qputenv("TESSIVO_CMAP_DIR", folder.toLocal8Bit());
    // The font has no ToUnicode map and no embedded program, so its text can come only from the
    // CMap and the CID collection. That makes the outcome of the CMap lookup visible in the
    // output.
    auto type0 = [](const QByteArray& encoding) {
        return "<< /Type /Font /Subtype /Type0 /BaseFont /Any /Encoding " + encoding +
               " /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Any /CIDSystemInfo << "
               "/Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> >>] >>";
    };
    const QString path = writeDoc(
        "hostile", {3, 5},
        {obj(3, page(4, "<< /Font << /F1 " + type0("/..#2F..#2Fevil-H") + " >> >>")),
         stream(4, "", "BT /F1 12 Tf 72 700 Td <00410042> Tj ET"),
         obj(5, page(6, "<< /Font << /F1 " + type0("/LoopA-H") + " >> >>")),
         stream(6, "", "BT /F1 12 Tf 72 700 Td <00410042> Tj ET")});
    // The three runs are made first and judged later. A fatal assertion between them would leave
    // the test with the variable still set.
    const ProcessResult climbing = runProbe({"text-extract", path, "1"});
    const ProcessResult loop = runProbe({"text-extract", path, "2"});
    // Without the CMap data the codes show as CIDs, and the missing
    // package is named once.
    qputenv("TESSIVO_CMAP_DIR", QString(root + "/missing").toLocal8Bit());
    const ProcessResult missing = runProbe({"text-extract", path});
    // Unset before the first assertion that could end the test, so the tests that follow in this
    // process find the installed CMap data again.
    qunsetenv("TESSIVO_CMAP_DIR");
    ASSERT_EQ(missing.exitCode, 0) << missing.err.constData();
    // Codes 0041 and 0042 become CIDs 65 and 66, shown as the characters with those numbers, A and
    // B. Both pages read the same, each followed by its form feed.
    EXPECT_EQ(missing.out, "AB\r\n\fAB\r\n\f");
    // Two fonts on two pages lack their CMap, yet the message must come once for the whole run.
    EXPECT_EQ(missing.err.count("poppler-data"), 1) << missing.err.constData();
    // The climbing name opens nothing: two bytes a code, the CIDs shown
    // (the file outside would have given CID 1234, U+04D2).
    ASSERT_EQ(climbing.exitCode, 0) << climbing.err.constData();
    EXPECT_EQ(climbing.out, "AB\r\n");
    // The loop ends; both CMaps' mappings hold (CIDs 88 and 89, X and Y
    // for want of a UCS2 file).
    ASSERT_EQ(loop.exitCode, 0) << loop.err.constData();
    // The page names LoopA-H alone, which maps just 0041. The Y can come only through its usecmap
    // to LoopB-H, so this shows that the chain is followed as well as ended.
    EXPECT_EQ(loop.out, "XY\r\n");
}

namespace {

// Type 1 encryption (eexec r 55665, charstrings r 4330), four leading bytes.
QByteArray type1Encrypt(const QByteArray& plain, uint16_t r)
{
    QByteArray out;
    // A Type 1 reader decrypts these four bytes and throws them away, so the plain text proper
    // starts at the fifth. Zeros will do, since the cipher turns them into other values.
    const QByteArray data = QByteArray(4, '\0') + plain;
    for (const char ch : data) {
        // The high byte of the running key masks the plain byte. With r = 4330, which is 0x10EA,
        // the first zero byte becomes 0x10.
        const uint8_t c = uint8_t(uint8_t(ch) ^ (r >> 8));
        // The key moves on by the encrypted byte, not the plain one, so a reader can follow it
        // from what it reads. The unsigned factors make the product wrap instead of overflowing a
        // signed int, and the cast keeps the low 16 bits: after the byte 0x10 the key 4330 becomes
        // 48945.
        r = uint16_t((c + r) * 52845u + 22719u);
        out.append(char(c));
    }
    return out;
}

// A Type 1 program whose built-in encoding puts glyphs at codes, each
// glyph 500 units wide and empty.
QByteArray type1Program(const std::vector<std::pair<int, QByteArray>>& encoding)
{
    // The readable part of the program. The encoding array is first filled with .notdef, so a code
    // without an entry in the list has no glyph name.
    QByteArray clear = "%!PS-AdobeFont-1.0: Custom 001\n12 dict begin\n/FontInfo 2 dict dup begin /FullName (Custom) "
                       "readonly def end readonly def\n/FontName /Custom def\n/PaintType 0 def\n/FontType 1 def\n"
                       "/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n/FontBBox {0 0 500 700} readonly def\n"
                       "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n";
    // These lines overwrite single places of the array: {65, "eacute"} writes "dup 65 /eacute
    // put".
    for (const auto& [code, name] : encoding)
        clear += "dup " + QByteArray::number(code) + " /" + name + " put\n";
    // The encrypted part starts right after the line feed that follows eexec. The /Length1
    // computed by the test below counts on exactly this one character.
    clear += "readonly def\ncurrentdict end\ncurrentfile eexec\n";
    // 0 500 hsbw endchar
    const QByteArray glyph = type1Encrypt(QByteArray("\x8B\xF8\x88\x0D\x0E", 5), 4330);
    // The dictionary is declared for one more entry than the list has, because .notdef is added to
    // it.
    QByteArray priv = "dup /Private 8 dict dup begin\n/RD {string currentfile exch readstring pop} executeonly def\n"
                      "/ND {noaccess def} executeonly def\n/NP {noaccess put} executeonly def\n/BlueValues [] def\n"
                      "/MinFeature {16 16} def\n/password 5839 def\n2 index /CharStrings " +
                      QByteArray::number(int(encoding.size()) + 1) + " dict dup begin\n";
    // RD reads exactly as many bytes as the number before it says, starting after one space, so
    // the binary glyph may hold any value. The number is therefore the encrypted size: 5 bytes of
    // glyph and 4 leading ones, 9 in all.
    priv += "/.notdef " + QByteArray::number(glyph.size()) + " RD " + glyph + " ND\n";
    for (const auto& [code, name] : encoding)
        priv += "/" + name + " " + QByteArray::number(glyph.size()) + " RD " + glyph + " ND\n";
    priv += "end\nend\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\nmark currentfile closefile\n";
    // Encrypted in two layers: the glyphs were already encrypted with the charstring key, and now
    // the whole private part, glyphs included, gets the eexec key. A reader undoes them in the
    // opposite order. Hex digits keep the result plain text.
    const QByteArray hex = type1Encrypt(priv, 55665).toHex();
    QByteArray lines;
    for (qsizetype i = 0; i < hex.size(); i += 64)
        lines += hex.mid(i, 64) + "\n";
    // The customary end of a Type 1 program: 8 lines of 64 zeros, 512 in all, then cleartomark,
    // which clears the mark left on the stack.
    QByteArray zeros;
    for (int i = 0; i < 8; ++i)
        zeros += QByteArray(64, '0') + "\n";
    return clear + lines + zeros + "cleartomark\n";
}

} // namespace

// Checks the program reader directly first, then the same program inside a PDF. That separates a
// failure to read the program from a failure to use its names in a font.
TEST(TextExtractor, EmbeddedProgramsOwnEncodingUnderDifferences)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("mutool");
    const QByteArray program =
        type1Program({{65, "eacute"}, {66, "Aring"}, {67, "ccedilla"}, {68, "zcaron"}, {32, "space"}});
    std::array<QByteArray, 256> names;
    ASSERT_TRUE(tessivo::pdf::textextract::ReadProgramEncoding(program, names, 1 << 20));
    EXPECT_EQ(names[65], "eacute");
    // Code 97 has no entry in the list, and such a code is reported with an empty name, not as
    // ".notdef".
    EXPECT_EQ(names[97], "");
    EXPECT_FALSE(tessivo::pdf::textextract::ReadProgramEncoding("not a font program", names, 1 << 20));

    // Without /Encoding the program's encoding names the codes; a
    // /Differences without a base goes on top of it.
    auto font = [](const QByteArray& encoding) {
        // /Widths needs one entry per code from 32 to 68, 37 in all: the space, 32 zeros for codes
        // 33 to 64, and four for A to D. The fonts share one descriptor and program and differ
        // just in the encoding passed in.
        return "<< /Type /Font /Subtype /Type1 /BaseFont /Custom /FirstChar 32 /LastChar 68 /Widths [500 " +
               QByteArray("0 ").repeated(32) + "500 500 500 500] /FontDescriptor 6 0 R " + encoding + " >>";
    };
    // Both fonts show the same string. F1 reads it through the program's encoding as éÅç and ž; F2
    // replaces code 67 alone, so its first word ends in Ł while A and B keep the program's names.
    // /Length1 runs through "eexec" and its line feed, 5 + 1 characters, and /Length2 takes all
    // that remains, the zeros included, which is why /Length3 is 0.
    const QString path = writeDoc(
        "builtin", {3},
        {obj(3, page(4, "<< /Font << /F1 " + font("") + " /F2 " + font("/Encoding << /Differences [67 /Lslash] >>") +
                            " >> >>")),
         stream(4, "", "BT /F1 20 Tf 72 700 Td (ABC D) Tj /F2 20 Tf 0 -40 Td (ABC D) Tj ET"),
         obj(6, "<< /Type /FontDescriptor /FontName /Custom /Flags 4 /FontBBox [0 0 500 700] /ItalicAngle 0 "
                "/Ascent 700 /Descent 0 /CapHeight 700 /StemV 80 /FontFile 7 0 R >>"),
         stream(7, "/Length1 " + QByteArray::number(program.indexOf("eexec") + 6) + " /Length2 " +
                       QByteArray::number(program.size() - program.indexOf("eexec") - 6) + " /Length3 0",
                program)});
    expectOraclesAgree(path, {QStringLiteral("\u00e9\u00c5\u00e7"), QStringLiteral("\u017e"),
                              QStringLiteral("\u00e9\u00c5\u0141")});
}

// What the callers of the extractor use, in process: none for a file that
// is no PDF, the page text as the text tool and the scripts ask for it, the
// runs with text, position, size and font name, and the password test.
TEST(TextExtractor, ContractOfTheCallers)
{
    using namespace tessivo::pdf::textextract;
    const QString notPdf = testTempDir() + "/contract.txt";
    ASSERT_TRUE(writeFileBytes(notPdf, "plain text, no PDF"));
    // A file that is no PDF and a file that doesn't exist both give an empty result, so callers
    // have to test it before use.
    EXPECT_FALSE(CreatePDFTextExtractor(notPdf));
    EXPECT_FALSE(CreatePDFTextExtractor(testTempDir() + "/absent.pdf"));

    // Two runs on one line of the first page, with a wide gap between them, and a second page that
    // has no /Contents at all.
    const QString path = writeDoc(
        "contract", {3, 5},
        {obj(3, page(4, "<< /Font << /F1 " + kHelvetica + " >> >>")),
         stream(4, "", "BT /F1 12 Tf 72 700 Td (Left words) Tj 200 0 Td (right) Tj ET"),
         obj(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")});
    auto extractor = CreatePDFTextExtractor(path);
    ASSERT_TRUE(extractor);
    // Starts as true so that the check for false below shows that CheckPassword sets it, even for
    // a file without encryption. Such a file accepts the empty password.
    bool unsupported = true;
    EXPECT_TRUE(extractor->CheckPassword(QString(), unsupported));
    EXPECT_FALSE(unsupported);
    ASSERT_EQ(extractor->GetPageCount(), 2);
    EXPECT_EQ(extractor->GetCount(), 2);
    QString text;
    // The text tool: 8 units a character, laid out.
    ASSERT_TRUE(extractor->GetPageText(0, text, 8.0, true));
    // The runs start 200 units apart, which is 25 columns of 8 units. The expected 14 spaces are
    // those 25 less the 10 characters of "Left words" and one more.
    EXPECT_EQ(text, QStringLiteral("Left words") + QString(14, QLatin1Char(' ')) + QStringLiteral("right\r\n"));
    // The scripts: 1 unit a character, laid out; plain.
    ASSERT_TRUE(extractor->GetPageText(0, text, 1.0, true));
    // At 1 unit a character the same distance is 200 columns: 200 - 10 - 1 = 189 spaces in the
    // gap, plus the one inside "Left words".
    EXPECT_EQ(text.count(QLatin1Char(' ')), 1 + 189);
    ASSERT_TRUE(extractor->GetPageText(0, text, 8.0, false));
    // Without layout the gap shrinks to a single space, however wide it is on the page.
    EXPECT_EQ(text, QStringLiteral("Left words right\r\n"));
    // The vector receives plain pointers to the runs, which the test reads while the extractor is
    // alive and doesn't free.
    std::vector<const TPDFTextElement*> runs;
    ASSERT_TRUE(extractor->GetPageTextElements(0, runs));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]->Text, QStringLiteral("Left words"));
    EXPECT_DOUBLE_EQ(runs[0]->X0, 72);
    EXPECT_DOUBLE_EQ(runs[0]->Y, 700);
    EXPECT_DOUBLE_EQ(runs[0]->FontSize, 12);
    ASSERT_TRUE(runs[0]->Font);
    EXPECT_EQ(runs[0]->Font->BaseFont, "Helvetica");
    // Td moves from the start of the line, not from the end of the text shown, so the second run
    // begins at 72 + 200 = 272.
    EXPECT_DOUBLE_EQ(runs[1]->X0, 272);
    // A page without contents is empty; a page outside the document fails
    // with an empty text.
    ASSERT_TRUE(extractor->GetPageText(1, text, 8.0, true));
    EXPECT_TRUE(text.isEmpty());
    // Filled beforehand, so the check for empty shows that a failed call clears the text instead
    // of leaving an earlier page's. The runs still hold the two from page 0 and test the same for
    // the element list.
    text = QStringLiteral("stale");
    EXPECT_FALSE(extractor->GetPageText(2, text, 8.0, true));
    EXPECT_TRUE(text.isEmpty());
    EXPECT_FALSE(extractor->GetPageTextElements(-1, runs));
    EXPECT_TRUE(runs.empty());

    // An encrypted file: open, no pages until its password is accepted.
    TESSIVO_REQUIRE_TOOL("qpdf");
    // The qpdf requirement stands this far down so that the checks above come before it and don't
    // depend on that tool.
    const QString encrypted = testTempDir() + "/contract-aes.pdf";
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "u-pass", "o-pass", "256", "--", path, encrypted}).exitCode, 0);
    auto locked = CreatePDFTextExtractor(encrypted);
    // Opening succeeds although the content can't be read yet. A caller tells a locked file from
    // one that is no PDF by this.
    ASSERT_TRUE(locked);
    EXPECT_FALSE(locked->CheckPassword(QString(), unsupported));
    // False here means that the encryption is a supported kind and the password alone was refused,
    // so asking for another one makes sense.
    EXPECT_FALSE(unsupported);
    EXPECT_FALSE(locked->CheckPassword(QStringLiteral("wrong"), unsupported));
    // A refused password leaves the page count at 0 and page requests failing. The same extractor
    // must then accept the right password after two refusals, without being created anew.
    EXPECT_EQ(locked->GetPageCount(), 0);
    EXPECT_FALSE(locked->GetPageText(0, text, 8.0, false));
    EXPECT_TRUE(locked->CheckPassword(QStringLiteral("u-pass"), unsupported));
    ASSERT_EQ(locked->GetPageCount(), 2);
    ASSERT_TRUE(locked->GetPageText(0, text, 8.0, false));
    EXPECT_EQ(text, QStringLiteral("Left words right\r\n"));
}

// A bare CFF program whose custom encoding puts eacute, Aring and ccedilla at
// A, B and C, and a symbolic TrueType program whose (3,0) cmap puts glyphs
// of those names at F041 to F043 (made with fontTools' font builder).
TEST(TextExtractor, CffAndSymbolicTrueTypeProgramsNameTheirCodes)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("mutool");
    const QByteArray cff = QByteArray::fromHex(
        "010004010001010107437573746f6d0001010115f81b028b8bf824f88805c00fc9108bf71312cf110001010107437573746f"
        "6d00000000cf00af00ce0001010241022000000501010b151f2933f8888b16f888f824070ef8888b16f888f824070ef8888b"
        "16f888f824070ef8888b16f888f824070ef8888b16f888f824070e");
    const QByteArray ttf = QByteArray::fromHex(
        "00010000000a0080000300204f532f323117417b0000012800000060636d6170f079f03a0000019400000034676c7966ca2e"
        "75d8000001d40000006e686561642f35a8ae000000ac000000366868656104b20192000000e400000024686d747801f40000"
        "000001880000000c6c6f636100420063000001c80000000c6d6178700007000500000108000000206e616d65e515249e0000"
        "024400000054706f737400e60066000002980000002c000100000001000095d9ad515f0f3cf5000303e800000000e747b2ed"
        "00000000e747b2ed00000000019001f4000000030002000000000000000100000320ff38000001f400000064019000010000"
        "00000000000000000000000000010001000000050003000100000000000200000000000000000000000000000000000301f4"
        "0190000500040000000000000000000000000000000000000000000000000000000000000000000000001000000000000000"
        "000000003f3f3f3f0000f020f0430000000000000000000000000000000000000000000000000020000001f4000000000000"
        "0000000000000001000300000000000c0004002800000006000400010002f020f043ffff0000f020f041ffff0fe40fc00001"
        "0000000000000000000b00160021002c0037000100000000019001f400020000311121019001f400000100000000019001f4"
        "00020000311121019001f400000100000000019001f400020000311121019001f400000100000000019001f4000200003111"
        "21019001f400000100000000019001f400020000311121019001f40000000000000400360001000000000001000300000001"
        "0000000000020007000300030001040900010006000a0003000104090002000e001053796d526567756c617200530079006d"
        "0052006500670075006c00610072000200000000000000000000000000000000000000000000000000000000000000050000"
        "00700063006f0003");
    // One array serves both programs, so each result is checked before the next successful read
    // replaces it.
    std::array<QByteArray, 256> names;
    ASSERT_TRUE(tessivo::pdf::textextract::ReadProgramEncoding(cff, names, 1 << 20));
    EXPECT_EQ(names[0x42], "Aring");
    ASSERT_TRUE(tessivo::pdf::textextract::ReadProgramEncoding(ttf, names, 1 << 20));
    // The program maps F043, while a simple font's codes are single bytes. The low byte 0x43 is
    // the code under which the name has to appear.
    EXPECT_EQ(names[0x43], "ccedilla");
    // The same bytes were accepted just above with a bound of 1 << 20, so it is the bound of 100
    // alone that turns them away.
    EXPECT_FALSE(tessivo::pdf::textextract::ReadProgramEncoding(ttf, names, 100)) << "past the size bound";
    const QByteArray widths = " /FirstChar 32 /LastChar 67 /Widths [500 " + QByteArray("0 ").repeated(32) +
                              "500 500 500 500] ";
    // The second font shows its string backwards, so the two fonts give different words. With ABC
    // in both, the word set would hold one word and couldn't show that each font was read.
    // /FontFile3 with /Type1C carries the CFF program, /FontFile2 the TrueType one.
    const QString path = writeDoc(
        "programs", {3},
        {obj(3, page(4, "<< /Font << /F1 5 0 R /F2 6 0 R >> >>")),
         stream(4, "", "BT /F1 20 Tf 72 700 Td (ABC) Tj /F2 20 Tf 0 -40 Td (CBA) Tj ET"),
         obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Custom" + widths + "/FontDescriptor 7 0 R >>"),
         obj(6, "<< /Type /Font /Subtype /TrueType /BaseFont /Sym" + widths + "/FontDescriptor 8 0 R >>"),
         obj(7, "<< /Type /FontDescriptor /FontName /Custom /Flags 4 /FontBBox [0 0 500 700] /ItalicAngle 0 "
                "/Ascent 700 /Descent 0 /CapHeight 700 /StemV 80 /FontFile3 9 0 R >>"),
         obj(8, "<< /Type /FontDescriptor /FontName /Sym /Flags 4 /FontBBox [0 0 500 700] /ItalicAngle 0 "
                "/Ascent 700 /Descent 0 /CapHeight 700 /StemV 80 /FontFile2 10 0 R >>"),
         stream(9, "/Subtype /Type1C", cff), stream(10, "/Length1 " + QByteArray::number(ttf.size()), ttf)});
    // pdftotext shows a symbolic TrueType font's codes as they are (CBA);
    // mutool names them through the program's cmap and glyph names, as
    // this library does.
    expectOraclesAgree(path, {QStringLiteral("\u00e9\u00c5\u00e7"), QStringLiteral("\u00e7\u00c5\u00e9")}, {},
                       false);
    // Pins the other reading of pdftotext that the call above leaves out. Should the tool start to
    // name these codes, this check fails and shows that the exception is no longer needed.
    const ProcessResult poppler = runProcess("pdftotext", {"-q", "-enc", "UTF-8", path, "-"});
    EXPECT_EQ(joined(wordSet(poppler.out)), QStringLiteral("CBA \u00e9\u00c5\u00e7"));
}

// Forms that each draw the next one ten times: a page of a million
// drawings, which the limits record cuts short by count and by content.
TEST(TextExtractor, FormsDrawnOverAndOverStayWithinTheLimits)
{
    // The page shows its own text before it draws the first form, so that text must be there
    // however soon the limits stop the forms.
    std::vector<Object> objects{obj(3, page(4, "<< /Font << /F1 " + kHelvetica + " >> /XObject << /X 10 0 R >> >>")),
                                stream(4, "", "BT /F1 12 Tf 72 700 Td (Page text) Tj ET /X Do")};
    // Level n is object 10 + n, and its /X names object 11 + n. Level 0 is drawn once, level 1 ten
    // times, and level 5 100,000 times, 111,111 drawings if nothing stopped them. Level 5 draws
    // nothing, so the object 16 in its resources is never asked for.
    for (int level = 0; level < 6; ++level) {
        const QByteArray next = level < 5 ? "/X Do " : "";
        objects.push_back(stream(10 + level,
                                 "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 " +
                                     kHelvetica + " >> /XObject << /X " + QByteArray::number(11 + level) +
                                     " 0 R >> >>",
                                 "BT /F1 8 Tf 72 600 Td (deep) Tj ET " + next.repeated(10)));
    }
    const QString path = writeDoc("fanout", {3}, objects);
    // Each round opens the file again with a new reader, so limits and counters carry nothing over
    // from the round before.
    for (const bool byContent : {false, true}) {
        SCOPED_TRACE(byContent ? "content bound" : "count bound");
        tessivo::pdf::engine::TPDFDocument doc;
        tessivo::pdf::engine::TDocOpenParams params;
        params.NoPrompt = 1;
        ASSERT_TRUE(doc.OpenFile(path, params, nullptr));
        // The limits belong to the opened document, so they are set after OpenFile and before
        // ProcessPage, which is where the forms are drawn.
        doc.Doc().Limits.MaxFormsPerPage = 500;
        if (byContent)
            doc.Doc().Limits.MaxFormContentPerPage = 2000;
        tessivo::pdf::textextract::TPDFPageTextReader reader(doc);
        // Reaching a limit is not a failure: the page still counts as processed, and the text
        // found up to then is kept.
        ASSERT_TRUE(reader.ProcessPage(0));
        if (byContent) {
            // The streams are short, 95 bytes for levels 0 to 4 and 35 for level 5, so a run
            // stopped by this bound should end close below 2000. The lower check at 1800 shows
            // that the reader didn't give up long before, and the form count below 500 shows that
            // the other bound wasn't the one reached.
            EXPECT_LE(reader.FormContentRun, 2000);
            EXPECT_GT(reader.FormContentRun, 1800);
            EXPECT_LT(reader.FormsDrawn, 500);
        } else {
            // Exactly 500, not one fewer or one more: the last form the limit permits is still
            // drawn.
            EXPECT_EQ(reader.FormsDrawn, 500);
        }
        // Both texts must survive the cut: the page's own, and that of the forms drawn before the
        // limit was reached.
        const QString text = reader.GetText(false, 8);
        EXPECT_TRUE(text.contains(QStringLiteral("Page text"))) << text.left(200).toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("deep")));
    }
}
