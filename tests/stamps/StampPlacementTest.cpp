// Where a text stamp lands: every anchor on pages turned by /Rotate 0, 90,
// 180 and 270, with and without offsets, judged by the word box pdftotext
// reports (in the page as shown) against the placement formulas; and a
// turned text judged by its rendering against a reference page drawn from
// the same formulas.

#include "StampingTestUtil.h"

#include <QFile>
#include <cmath>

using namespace tessivo::test;
using namespace tessivo::test::stamps;

namespace {

// found tells a word that is missing from one whose numbers happen to be zero, so callers test it
// before they compare positions.
struct WordBox {
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    bool found = false;
};

// The box of the first word equal to word on page 1, top-down coordinates.
WordBox wordBox(const QString& file, const QString& word)
{
    // With -bbox pdftotext prints one word element per word with its box, and the final "-" sends
    // that to standard output, where r.out collects it.
    const ProcessResult r = runProcess("pdftotext", {"-bbox", "-f", "1", "-l", "1", file, "-"});
    static const QRegularExpression re(
        QStringLiteral("<word xMin=\"([-\\d.]+)\" yMin=\"([-\\d.]+)\" xMax=\"([-\\d.]+)\" yMax=\"([-\\d.]+)\">([^<]*)</word>"));
    auto it = re.globalMatch(QString::fromUtf8(r.out));
    while (it.hasNext()) {
        const auto m = it.next();
        // The whole word has to match, so "HH" inside a longer word is passed over. When the word
        // occurs twice, the first one printed wins.
        if (m.captured(5) == word)
            return {m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                    m.captured(4).toDouble(), true};
    }
    return {};
}

} // namespace

// Each stamped file is read back and its word box compared with numbers worked out here, without
// any call into the stamping code for the expected values.
TEST(StampPlacement, EveryAnchorOnEveryTurnOfThePage)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    const QString dir = testTempDir() + "/";
    // Helvetica 20: "HH" advances 2 x 722; the text box adds |llx| on the
    // left; its height runs from lly to ury of the font's box.
    const double size = 20, advance = 2 * 722 * size / 1000, L = 166 * size / 1000, M = 225 * size / 1000;
    // At size 20 the box is 28.88 + 3.32 = 32.2 wide and 23.12 high. This box, not the bare
    // advance, is what gets aligned to the anchor.
    const double w = advance + L, h = (225 + 931) * size / 1000;
    // These differ from the 931 and 225 of the text box: pdftotext builds a word's height from
    // ascent and descent, so the expected yMin and yMax need their own pair, 14.36 and 4.14.
    const double ascent = 718 * size / 1000, descent = 207 * size / 1000; // what pdftotext measures with
    // Percentages of the page's width and height counted from the bottom left corner: index 0 is
    // the top left, 4 the centre, 8 the bottom right.
    static const double anchors[9][2] = {{0, 100}, {50, 100}, {100, 100}, {0, 50}, {50, 50},
                                         {100, 50}, {0, 0},    {50, 0},    {100, 0}};
    int checked = 0;
    for (int rotate : {0, 90, 180, 270}) {
        const QString in = dir + QString("in%1.pdf").arg(rotate);
        ASSERT_TRUE(writeFileBytes(in, simplePdf(1, "[0 0 300 400]", rotate)));
        // The MediaBox stays 300 by 400. A quarter turn swaps the sides the reader sees, and
        // anchors and offsets are judged on that shown page.
        const double W = rotate % 180 ? 400 : 300; // as shown
        const double H = rotate % 180 ? 300 : 400;
        for (int anchor = 0; anchor < 9; ++anchor) {
            // Offsets point into the page, where pdftotext still sees the text.
            const int inX = anchors[anchor][0] > 50 ? -15 : 15, inY = anchors[anchor][1] > 50 ? -25 : 25;
            for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{inX, inY}}) {
                // dx is enough to keep the two outputs of an anchor apart, because it is 0 in one
                // pass and 15 or -15 in the other.
                const QString out = dir + QString("out-%1-%2-%3.pdf").arg(rotate).arg(anchor).arg(dx);
                const ProcessResult r = stamp({in, out, "--text", "HH", "--size", "20", "--anchor",
                                               QString::number(anchor), "--dx", QString::number(dx), "--dy",
                                               QString::number(dy)});
                ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
                const double px = anchors[anchor][0], py = anchors[anchor][1];
                // The same percentage is taken of the page and of the box, so the box stays inside
                // at the edges. Anchor 2 on the unturned page without offset gives x0 = 300 - 32.2
                // = 267.8 and y0 = 4.5 + 400 - 23.12 = 381.38.
                const double x0 = dx + px * W / 100 - px * w / 100;
                const double y0 = dy + M + py * H / 100 - py * h / 100; // baseline, bottom-up
                const WordBox b = wordBox(out, "HH");
                ASSERT_TRUE(b.found) << "rotate " << rotate << " anchor " << anchor;
                const std::string where = "rotate " + std::to_string(rotate) + " anchor " + std::to_string(anchor) +
                                          " offset " + std::to_string(dx);
                EXPECT_NEAR(b.xMin, x0, 1) << where;
                EXPECT_NEAR(b.xMax, x0 + advance, 1) << where;
                // pdftotext counts down from the top, so the baseline is subtracted from H. With
                // y0 = 381.38 on a page 400 high, yMin is 4.26 and yMax 22.76.
                EXPECT_NEAR(b.yMin, H - (y0 + ascent), 1) << where;
                EXPECT_NEAR(b.yMax, H - (y0 - descent), 1) << where;
                ++checked;
            }
        }
    }
    // 4 turns, 9 anchors and 2 offsets make 72, which shows that no combination was skipped.
    EXPECT_EQ(checked, 72);
}

// A slanted word has no tight upright box to compare, so this test compares pixels. The reference
// page gets its matrix from the formulas below, the other page gets it from the stamp tool.
TEST(StampPlacement, TurnedTextMatchesAReferenceDrawnFromTheFormulas)
{
    TESSIVO_REQUIRE_TOOL("pdftoppm");
    const QString dir = testTempDir() + "/";
    const double size = 30, advance = (667 + 667 + 722) * size / 1000; // "ABC": 667 667 722
    const double L = 166 * size / 1000, M = 225 * size / 1000;
    const double w = advance + L, h = (225 + 931) * size / 1000;
    for (double degrees : {30.0, -60.0, 135.0}) {
        for (int anchor : {0, 4, 8}) {
            static const double anchors[9][2] = {{0, 100}, {50, 100}, {100, 100}, {0, 50}, {50, 50},
                                                 {100, 50}, {0, 0},    {50, 0},    {100, 0}};
            const double W = 300, H = 400, dx = 10, dy = 5;
            const double px = anchors[anchor][0], py = anchors[anchor][1];
            const double t = degrees * M_PI / 180;
            // U and V are the sides of the upright rectangle around the turned box; abs keeps them
            // positive when a sine or cosine is negative, as at -60 and 135 degrees. At 30
            // degrees, w = 66.66 and h = 34.68 give about 75.07 by 63.36.
            const double U = std::abs(h * std::sin(t)) + std::abs(w * std::cos(t));
            const double V = std::abs(w * std::sin(t)) + std::abs(h * std::cos(t));
            // The upright rectangle is aligned to the anchor and its centre taken. For anchor 4
            // its size cancels out, leaving 160 and 205.
            const double cx = dx + px * W / 100 - px * U / 100 + U / 2;
            const double cy = dy + py * H / 100 - py * V / 100 + V / 2;
            // phi describes the way from the centre to the box's lower left corner: cos(phi) is -w
            // / G and sin(phi) is h / G. Turning by t then gives x0 and y0; with t = 0 they would
            // be cx - w / 2 and cy - h / 2.
            const double G = std::hypot(w, h), phi = std::acos(-w / G);
            const double x0 = cx + G / 2 * std::cos(phi - t), y0 = cy - G / 2 * std::sin(phi - t);
            // The text starts L to the right and M above that corner, measured along the turned
            // axes. The shift goes into the cm operator, apart from the corner in Tm.
            const double tx = L * std::cos(t) - M * std::sin(t), ty = L * std::sin(t) + M * std::cos(t);
            // Fixed notation is required here, since PDF numbers have no exponent form and a tiny
            // sine could otherwise be printed with one.
            const QByteArray ops = QString("q 1 0 0 1 %1 %2 cm BT /R 30 Tf %3 %4 %5 %6 %7 %8 Tm (ABC) Tj ET Q")
                                       .arg(tx, 0, 'f', 4).arg(ty, 0, 'f', 4)
                                       .arg(std::cos(t), 0, 'f', 6).arg(std::sin(t), 0, 'f', 6)
                                       .arg(-std::sin(t), 0, 'f', 6).arg(std::cos(t), 0, 'f', 6)
                                       .arg(x0, 0, 'f', 4).arg(y0, 0, 'f', 4)
                                       .toLatin1();
            std::map<int, QByteArray> o;
            o[1] = "<</Type/Catalog/Pages 2 0 R>>";
            o[2] = "<</Type/Pages/Kids[4 0 R]/Count 1>>";
            o[3] = "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>";
            o[4] = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 400]/Resources<</Font<</R 3 0 R>>>>/Contents 5 0 R>>";
            o[5] = streamObject(ops);
            const QString ref = dir + "ref.pdf";
            ASSERT_TRUE(writeFileBytes(ref, makePdf(o)));
            // Same page and resources with an empty content stream, so whatever shows up in the
            // stamped rendering comes from the stamp.
            std::map<int, QByteArray> blank = o;
            blank[5] = streamObject("");
            ASSERT_TRUE(writeFileBytes(dir + "blank.pdf", makePdf(blank)));
            const QString out = dir + "stamped.pdf";
            // No font or colour is passed: the match also depends on the tool's defaults agreeing
            // with the reference's black Helvetica.
            ASSERT_EQ(stamp({dir + "blank.pdf", out, "--text", "ABC", "--size", "30", "--rotate",
                             QString::number(degrees), "--anchor", QString::number(anchor), "--dx", "10", "--dy", "5"})
                          .exitCode,
                      0);
            // Without an output name pdftoppm writes the image to standard output. At 72 dpi one
            // pixel is one point.
            auto render = [&](const QString& file) {
                const ProcessResult r = runProcess("pdftoppm", {"-r", "72", "-gray", file});
                EXPECT_EQ(r.exitCode, 0);
                return r.out;
            };
            const QByteArray a = render(ref), b = render(out);
            // Has to stop the test on a mismatch, because the loop below indexes b with a's
            // length.
            ASSERT_EQ(a.size(), b.size());
            int differing = 0, inked = 0;
            for (qsizetype i = 0; i < a.size(); ++i) {
                // The casts matter where char is signed, as white (255) would read as -1. A
                // difference of up to 64 grey levels is put down to edge smoothing. The few bytes
                // of the image header run through the loop too, far below the 200 asked for.
                differing += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))) > 64;
                inked += uint8_t(a[i]) < 128;
            }
            EXPECT_GT(inked, 200) << degrees << ' ' << anchor; // the reference shows the text
            EXPECT_LT(differing, inked / 20 + 5) << degrees << ' ' << anchor;
        }
    }
}

// The shell library's build of the text stamp measures and places fixed
// text as the program's does, turned or not: the same word boxes, centred
// on the centre anchor (text placed as if it had no size would begin
// there). Dynamic text it cannot evaluate, so it draws nothing.
TEST(StampPlacement, TheShellLibraryBuildPlacesTextAsTheProgramDoes)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString dir = testTempDir() + "/";
    const QString in = dir + "library-in.pdf";
    ASSERT_TRUE(writeFileBytes(in, simplePdf(1, "[0 0 300 400]")));
    struct Case {
        int degrees;
        int anchor;
    };
    // Anchor 4 appears twice, upright and turned, because the check against the page centre below
    // applies to that anchor.
    for (const Case& c : {Case{0, 4}, Case{90, 3}, Case{-90, 4}, Case{180, 8}}) {
        const std::string where = std::to_string(c.degrees) + " degrees, anchor " + std::to_string(c.anchor);
        WordBox boxes[2];
        // Index 0 is the program's build and 1 the library's; apart from the output name, the
        // switch is the sole difference between the two calls.
        for (int library = 0; library < 2; ++library) {
            const QString out = dir + QString("library-%1-%2-%3.pdf").arg(c.degrees).arg(c.anchor).arg(library);
            QStringList args = {in, out, "--text", "Stamped", "--size", "20", "--rotate", QString::number(c.degrees),
                                "--anchor", QString::number(c.anchor)};
            if (library)
                args << "--shell-library";
            const ProcessResult r = stamp(args);
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            boxes[library] = wordBox(out, "Stamped");
            ASSERT_TRUE(boxes[library].found) << where << (library ? " (library)" : " (program)");
        }
        EXPECT_NEAR(boxes[1].xMin, boxes[0].xMin, 0.01) << where;
        EXPECT_NEAR(boxes[1].yMin, boxes[0].yMin, 0.01) << where;
        EXPECT_NEAR(boxes[1].xMax, boxes[0].xMax, 0.01) << where;
        EXPECT_NEAR(boxes[1].yMax, boxes[0].yMax, 0.01) << where;
        if (c.anchor == 4) {
            // 150 and 200 are the middle of the 300 by 400 page. The slack of 6 covers the gap
            // between pdftotext's box and the stamp's own, while "Stamped", about 80 points wide
            // at size 20, would be some 40 off if it began at the centre.
            EXPECT_NEAR((boxes[1].xMin + boxes[1].xMax) / 2, 150, 6) << where;
            EXPECT_NEAR((boxes[1].yMin + boxes[1].yMax) / 2, 200, 6) << where;
        }
    }

    // The page's text before stamping, with white space collapsed so that layout cannot upset the
    // comparison.
    const QString before = QString::fromUtf8(runProcess("pdftotext", {in, "-"}).out).simplified();
    for (int library = 0; library < 2; ++library) {
        const QString out = dir + QString("library-dynamic-%1.pdf").arg(library);
        QStringList args = {in, out, "--text", "Stamp [p]", "--dynamic"};
        if (library)
            args << "--shell-library";
        const ProcessResult r = stamp(args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Drawing nothing must still leave a well-formed file: qpdf returns 0 here when it finds
        // neither errors nor warnings.
        EXPECT_EQ(runProcess("qpdf", {"--check", out}).exitCode, 0);
        const QString text = QString::fromUtf8(runProcess("pdftotext", {out, "-"}).out).simplified();
        if (library)
            EXPECT_EQ(text, before);
        else
            EXPECT_EQ(text.count(QStringLiteral("Stamp 1")), 1) << text.toStdString();
    }
}
