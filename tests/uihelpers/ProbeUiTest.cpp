// The probe's widget commands: hint, workarea and gauge.

#include "core/ui/HintWindows.h"
#include "core/ui/WindowRoutines.h"

#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

using namespace tessivo;

// Runs the probe as a separate process and judges it by exit code, output and the PNG files it
// writes. Each test walks a table of command lines, and expected values come from literals, from
// the library called directly, or from the screen's size. A run that succeeds exits with 0, and
// bad arguments or an unwritable file give 1.
TEST(ProbeUi, HintPrintsTheFormattedTextAsUtf8)
{
    struct Case {
        QString escape, text;
        bool expand;
        QByteArray expected;
    };
    // Columns are padded by character count, not by drawn width. In the Greek row " >Größe" has 7
    // characters and 漢字 has 2, so five spaces follow the latter.
    const std::vector<Case> cases = {
        {"\\", "x\\t1\\nlong\\t2", false, " >x 1\r\nlong2\r\n"},
        {"\\", "x\t1\nlong\t2", false, "x   1\r\nlong2\r\n"},
        {"/", "Größe/tΕλληνικά/n漢字/t😀", false, QStringLiteral(" >GrößeΕλληνικά\r\n漢字     😀\r\n").toUtf8()},
        {"\\", "a\\nb\\tc", true, "a\r\nb\tc"},
        {"#", "a#Nb#Tc", true, "a\r\nb\tc"},
    };
    for (const Case& c : cases) {
        QStringList args = {"hint", c.escape, c.text};
        if (c.expand)
            args << "--expand";
        const test::ProcessResult r = test::runProbe(args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out.toStdString(), c.expected.toStdString()) << c.text.toStdString();
        // Comparing with the direct call as well shows that the text passes through the command
        // line and the output stream unchanged, including characters outside ASCII.
        const QString direct = c.expand ? ExpandLineEscapes(c.text, c.escape[0]) : FormatTabbedHint(c.text, c.escape[0]);
        EXPECT_EQ(r.out, direct.toUtf8());
    }
    EXPECT_EQ(test::runProbe({"hint", "ab", "text"}).exitCode, 1) << "the escape is one character";
}

TEST(ProbeUi, WorkAreaKeepsTheWindowReachable)
{
    // The probe runs offscreen like this test: the same screen.
    test::ensureApplication();
    // The far-edge row is built from this size, so it holds for any screen size.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const int W = area.width(), H = area.height();
    struct Case {
        QStringList in;
        QString out;
    };
    // A window at left -300 moves to 100 and keeps its width of 200. One at 20 with width 40 stays
    // where it is but grows to 80, so that its right edge reaches 100. A window past the far
    // corner is put 100 before each edge: on an 800 × 800 area, at 700, 700.
    const std::vector<Case> cases = {
        {{"-300", "10", "200", "50"}, "100 10 200 50"},
        {{"20", "10", "40", "50"}, "20 10 80 50"},
        {{QString::number(W), QString::number(H + 5), "300", "300"},
         QStringLiteral("%1 %2 300 300").arg(W - 100).arg(H - 100)},
        {{"5", "-1", "300", "300"}, "5 100 300 300"},
    };
    for (const Case& c : cases) {
        // The double dash ends the options, so that -300 is read as a coordinate and not as a
        // switch.
        const test::ProcessResult r = test::runProbe(QStringList{"workarea", "--"} + c.in);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out.toStdString(), (c.out + "\n").toStdString()) << c.in.join(' ').toStdString();
    }
}

TEST(ProbeUi, GaugeRangeOrderErrorsAndClamping)
{
    struct Case {
        QStringList args;
        int exitCode;
        QByteArray out, err;
    };
    // The output is the percentage, then the progress after clamping. For -5 to -1, position 0 is
    // clamped to -1, the maximum, which gives 100 and -1. A range that is valid as a whole is
    // accepted even where one end conflicts with the default range of 0 to 100; only a minimum
    // above its own maximum is refused.
    const std::vector<Case> cases = {
        {{"--min", "50", "--max", "100", "--pos", "75"}, 0, "50\n75\n", ""},
        {{"--min", "200", "--max", "300", "--pos", "250"}, 0, "50\n250\n", ""}, // minimum above the first maximum
        {{"--min", "-5", "--max", "-1", "--pos", "0"}, 0, "100\n-1\n", ""}, // maximum below the first minimum
        {{"--min", "-2000000000", "--max", "2000000000", "--pos", "1000000000"}, 0, "75\n1000000000\n", ""},
        {{"--max", "1000", "--pos", "-7"}, 0, "0\n0\n", ""},
        {{"--min", "7", "--max", "7", "--pos", "9"}, 0, "0\n7\n", ""},
        {{"--min", "150", "--max", "100", "--pos", "1"}, 1, "", "Value must be between -2147483647 and 99"},
        {{"--min", "-10", "--max", "-20", "--pos", "1"}, 1, "", "Value must be between -9 and 2147483647"},
        {{"--pos", "x"}, 1, "", "--pos is no 32-bit integer: x"},
        {{"--pos", "3000000000"}, 1, "", "--pos is no 32-bit integer: 3000000000"},
    };
    for (const Case& c : cases) {
        const test::ProcessResult r = test::runProbe(QStringList{"gauge"} + c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString();
        EXPECT_EQ(r.out.toStdString(), c.out.toStdString()) << c.args.join(' ').toStdString();
        // Searched for within the error stream and not compared whole, because the toolkit may
        // write messages of its own there.
        if (!c.err.isEmpty())
            EXPECT_TRUE(r.err.contains(c.err + "\n")) << r.err.toStdString();
    }
}

TEST(ProbeUi, GaugePngShowsTheLook)
{
    // All cases write to this one path, so after the loop it holds the image of the last case.
    const QString out = test::testTempDir() + "/gauge.png";
    struct Case {
        QStringList args;
        std::vector<std::tuple<int, int, QRgb>> pixels;
    };
    const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
    const std::vector<Case> cases = {
        // Black bar on white, 37 % of W = 100 over x 1..36.
        {{"--pos", "37", "--size", "101x51", "--kind", "bar", "--no-text"},
         {{36, 25, black}, {37, 25, white}, {99, 49, white}}},
        // Without a border the area is the whole gauge: W = 102, bar 37 pixels.
        {{"--pos", "37", "--size", "101x51", "--kind", "bar", "--no-text", "--border", "none"},
         {{0, 0, black}, {36, 50, black}, {37, 0, white}, {100, 50, white}}},
        {{"--pos", "37", "--size", "101x51", "--kind", "vbar", "--no-text"}, {{50, 32, black}, {50, 31, white}}},
        // The text inverts over the bar: white over the full black bar.
        {{"--pos", "100", "--size", "101x51", "--kind", "bar"}, {{1, 1, black}}},
    };
    for (const Case& c : cases) {
        // Without this, a run that wrote nothing would be judged by the picture of the case
        // before.
        QFile::remove(out);
        const test::ProcessResult r = test::runProbe(QStringList{"gauge", "--png", out} + c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QImage image(out);
        ASSERT_EQ(image.size(), QSize(101, 51)) << c.args.join(' ').toStdString();
        for (const auto& [x, y, colour] : c.pixels)
            EXPECT_EQ(image.pixel(x, y) & 0xffffff, colour & 0xffffff)
                << c.args.join(' ').toStdString() << " at " << x << "," << y;
    }
    // Text over a full black bar reads white.
    const QImage full(out);
    // Counts white pixels inside the border in the last case's image, so the full bar with text
    // has to stay the last row of the table. The bar is black throughout, so any white there comes
    // from the text.
    int whiteInk = 0;
    for (int y = 1; y < 50; ++y)
        for (int x = 1; x < 100; ++x)
            whiteInk += (full.pixel(x, y) & 0xffffff) == 0xffffff;
    EXPECT_GT(whiteInk, 10);
    // A kind the probe does not know must end in an error exit.
    EXPECT_EQ(test::runProbe({"gauge", "--pos", "1", "--png", out, "--kind", "dial"}).exitCode, 1);
    // The folder does not exist, so saving fails; the probe has to report that in both its exit
    // code and its message.
    const test::ProcessResult missing =
        test::runProbe({"gauge", "--pos", "1", "--png", test::testTempDir() + "/no/such/folder/g.png"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains("cannot write")) << missing.err.toStdString();
}
