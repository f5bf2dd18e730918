// The bitmap colour filters: the edge cases of their rules, Otsu's threshold
// and the adaptive filter against plain references written here, the alpha
// helpers' contracts, and the probe's filter subcommand.

#include "TestSupport.h"

#include "imaging/filters/BitmapFilters.h"

#include <QFile>
#include <QImage>

#include <cmath>
#include <functional>
#include <random>

using namespace tessivo;
using namespace tessivo::imaging;
using namespace tessivo::test;

namespace {

// Builds small pictures in memory, runs filters that rewrite the bitmap in place, and reads the
// result back as 24-bit colours or as 1-bit indices. Hand-worked cases pin the rules on a few
// pixels; larger pictures of seeded noise are compared with slow references, both of which rest on
// lightnessAt. Because the filters overwrite their input, the adaptive tests keep the source
// picture aside for the reference. The last test goes through files instead: it saves pictures,
// runs the probe on them and checks exit code, printed depth and written output.
QImage rgb888(int w, int h, QRgb fill)
{
    QImage b(w, h, QImage::Format_RGB888);
    b.fill(QColor::fromRgb(fill));
    return b;
}

// QImage::pixel gives an opaque alpha of 0xFF for a 24-bit picture, and qRgb sets the same, so
// both sides of a comparison are masked to the three colour bytes.
QRgb at(const QImage& b, int x, int y) { return b.pixel(x, y) & 0xFFFFFF; }

TColor tc(int r, int g, int b) { return MakeRGBColor(uint8_t(r), uint8_t(g), uint8_t(b)); }

// A 1-bit result: Format_Mono, black and white, bit 1 white.
bool isMono(const QImage& b)
{
    // The order of the table matters as much as its colours: the tests read results with
    // pixelIndex, where 0 has to mean black and 1 white.
    return b.format() == QImage::Format_Mono && b.colorTable().size() == 2 && b.colorTable()[0] == qRgb(0, 0, 0) &&
           b.colorTable()[1] == qRgb(255, 255, 255);
}

// The check returns void, so a failed ASSERT inside it leaves that case alone and the cases after
// it still run.
struct EdgeCase {
    const char* name;
    std::function<void()> check;
};

TEST(BitmapFilters, EdgeCasesOfTheRules)
{
    const EdgeCase cases[] = {
        {"tolerance 0 replaces exactly that colour, not a neighbour one channel off",
         [] {
             QImage b = rgb888(3, 1, qRgb(10, 20, 30));
             // Green is one unit off the rule's colour, the smallest difference a channel can
             // have.
             b.setPixel(1, 0, qRgb(10, 21, 30));
             TReplaceSkipColorList rules;
             rules.AddColor(tc(10, 20, 30), tc(200, 0, 0), 0);
             ReplaceBitmapColors(b, &rules);
             EXPECT_EQ(at(b, 0, 0), qRgb(200, 0, 0) & 0xFFFFFF);
             EXPECT_EQ(at(b, 1, 0), qRgb(10, 21, 30) & 0xFFFFFF);
         }},
        {"tolerance 100 replaces every pixel; a second rule never applies",
         [] {
             QImage b = rgb888(2, 2, qRgb(0, 0, 0));
             b.setPixel(1, 1, qRgb(255, 255, 255));
             TReplaceSkipColorList rules;
             // 100 percent is 255 units, the whole range of a channel, so this rule also matches
             // the white pixel. That pixel matches the second rule exactly as well, and would end
             // as (9, 9, 9) if a later rule could override or follow an earlier one.
             rules.AddColor(tc(0, 0, 0), tc(1, 2, 3), 100);
             rules.AddColor(tc(255, 255, 255), tc(9, 9, 9), 0);
             ReplaceBitmapColors(b, &rules);
             for (int y = 0; y < 2; ++y)
                 for (int x = 0; x < 2; ++x)
                     EXPECT_EQ(at(b, x, y), qRgb(1, 2, 3) & 0xFFFFFF);
         }},
        {"an empty rule list leaves a 32-bit bitmap at 32 bits",
         [] {
             QImage b(2, 2, QImage::Format_ARGB32);
             b.fill(qRgba(1, 2, 3, 4));
             TReplaceSkipColorList rules;
             ReplaceBitmapColors(b, &rules);
             // A null list counts as an empty one. The check below compares the pixel with its
             // alpha of 4, which a pass through 24 bits would lose.
             ReplaceBitmapColors(b, nullptr);
             EXPECT_EQ(b.format(), QImage::Format_ARGB32);
             EXPECT_EQ(b.pixel(0, 0), qRgba(1, 2, 3, 4));
         }},
        {"a grey keep rule of tolerance 0 keeps nothing",
         [] {
             QImage b = rgb888(1, 1, qRgb(30, 60, 90));
             TReplaceSkipColorList keep;
             // The pixel equals the keep colour exactly and still turns grey, unlike in
             // ReplaceBitmapColors, where tolerance 0 matches the exact colour.
             keep.AddColor(tc(30, 60, 90), 0, 0);
             ConvertBitmapToGrayscale(b, &keep);
             EXPECT_EQ(at(b, 0, 0), qRgb(60, 60, 60) & 0xFFFFFF);
         }},
        {"grey keeps colours within the tolerance in every channel",
         [] {
             QImage b = rgb888(2, 1, qRgb(30, 60, 90));
             b.setPixel(1, 0, qRgb(30, 60, 200));
             TReplaceSkipColorList keep;
             // 5 percent of 255 is 12.75, rounded to 13. The first pixel is 2 units off in red and
             // is kept; the second is 110 off in blue, and one channel out of range is enough to
             // lose it.
             keep.AddColor(tc(32, 60, 90), 0, 5); // 13 units
             ConvertBitmapToGrayscale(b, &keep);
             EXPECT_EQ(at(b, 0, 0), qRgb(30, 60, 90) & 0xFFFFFF);
             // Grey is the mean of the channels, cut to an integer: (30 + 60 + 200) / 3 = 96. The
             // lightness used by the black and white filters would give 115 here, so this pixel
             // tells the two apart.
             EXPECT_EQ(at(b, 1, 0), qRgb(96, 96, 96) & 0xFFFFFF);
         }},
        {"black and white with a keep colour that does not occur ends at 1 bit",
         [] {
             QImage b = rgb888(4, 1, qRgb(200, 200, 200));
             b.setPixel(0, 0, qRgb(20, 20, 20));
             TReplaceSkipColorList keep;
             // No pixel comes near red, so nothing is kept. The result depends on whether a pixel
             // was really kept, not on whether a keep list was passed.
             keep.AddColor(tc(255, 0, 0), 0, 10);
             ConvertBitmapToBW(b, &keep, 128);
             ASSERT_TRUE(isMono(b));
             EXPECT_EQ(b.pixelIndex(0, 0), 0);
             EXPECT_EQ(b.pixelIndex(1, 0), 1);
         }},
        {"black and white with one kept pixel stays 24-bit: black, white and the kept pixel",
         [] {
             QImage b = rgb888(3, 1, qRgb(200, 200, 200));
             b.setPixel(0, 0, qRgb(20, 20, 20));
             b.setPixel(2, 0, qRgb(250, 0, 0));
             TReplaceSkipColorList keep;
             // 10 percent is 26 units, and (250, 0, 0) is 5 off in red, so it is kept. Its colour
             // has no place in a two-colour table, hence the 24-bit result.
             keep.AddColor(tc(255, 0, 0), 0, 10);
             ConvertBitmapToBW(b, &keep, 128);
             ASSERT_EQ(b.format(), QImage::Format_RGB888);
             EXPECT_EQ(at(b, 0, 0), 0u);
             EXPECT_EQ(at(b, 1, 0), 0xFFFFFFu);
             EXPECT_EQ(at(b, 2, 0), qRgb(250, 0, 0) & 0xFFFFFF);
         }},
        {"a pixel whose lightness equals the threshold becomes black",
         [] {
             QImage b = rgb888(2, 1, qRgb(100, 100, 100)); // L = 100
             b.setPixel(1, 0, qRgb(101, 101, 101));
             ConvertBitmapTo1Bit(b, 100);
             ASSERT_TRUE(isMono(b));
             EXPECT_EQ(b.pixelIndex(0, 0), 0);
             EXPECT_EQ(b.pixelIndex(1, 0), 1);
         }},
        {"lightness is (max + min) / 2",
         [] {
             // The mean of these channels is 86, which would be black at both thresholds.
             // Lightness 125 is above 124 and so white, but not above 125 and so black.
             QImage b = rgb888(1, 1, qRgb(250, 0, 10)); // L = 125
             QImage c = b;
             ConvertBitmapTo1Bit(b, 124);
             ConvertBitmapTo1Bit(c, 125);
             EXPECT_EQ(b.pixelIndex(0, 0), 1);
             EXPECT_EQ(c.pixelIndex(0, 0), 0);
         }},
        {"a bitmap of one flat colour has Otsu threshold 0",
         [] {
             // Any split of a single lightness leaves one class empty, so no threshold scores and
             // the starting value 0 stands, as it does in otsuReference.
             QImage b = rgb888(5, 4, qRgb(90, 90, 90));
             EXPECT_EQ(ComputeOtsuThreshold(b), 0);
         }},
        {"the adaptive filter on a bitmap narrower than 2 x divisor makes every pixel white",
         [] {
             // 15 / 8 is 1, and half of that is 0, so the window holds no pixels. Both sides of
             // the comparison are then 0, and since black needs a strictly smaller value, even the
             // black dots come out white.
             QImage b = rgb888(15, 6, qRgb(255, 255, 255));
             for (int x = 0; x < 15; x += 2)
                 b.setPixel(x, 3, qRgb(0, 0, 0));
             ASSERT_TRUE(ConvertBitmapToBWAdaptive(b, 8, 15));
             ASSERT_TRUE(isMono(b));
             for (int y = 0; y < 6; ++y)
                 for (int x = 0; x < 15; ++x)
                     EXPECT_EQ(b.pixelIndex(x, y), 1);
         }},
        {"a divisor below 1 and an empty bitmap are refused",
         [] {
             QImage b = rgb888(4, 4, qRgb(1, 2, 3));
             EXPECT_FALSE(ConvertBitmapToBWAdaptive(b, 0, 15));
             EXPECT_FALSE(ConvertBitmapToBWAdaptive(b, -3, 15));
             // A refusal leaves the bitmap in its old format.
             EXPECT_EQ(b.format(), QImage::Format_RGB888);
             QImage none;
             EXPECT_FALSE(ConvertBitmapToBWAdaptive(none, 8, 15));
             // -1 tells an empty bitmap from a flat one, whose threshold is 0.
             EXPECT_EQ(ComputeOtsuThreshold(none), -1);
         }},
        {"system colours resolve through the fixed table",
         [] {
             EXPECT_EQ(ColorToRGB(TColor(0xFF00000F)), tc(240, 240, 240)); // button face
             EXPECT_EQ(ColorToRGB(TColor(0xFF000005)), tc(255, 255, 255)); // window
             EXPECT_EQ(ColorToRGB(TColor(0xFF000008)), tc(0, 0, 0));       // window text
             EXPECT_EQ(ColorToRGB(tc(1, 2, 3)), tc(1, 2, 3));
             QImage b = rgb888(1, 1, qRgb(255, 255, 255));
             TReplaceSkipColorList rules;
             // Both colours of the rule are system colours: they have to be resolved before
             // matching and before writing for the white pixel to become black.
             rules.AddColor(TColor(0xFF000005), TColor(0xFF000008), 0);
             ReplaceBitmapColors(b, &rules);
             EXPECT_EQ(at(b, 0, 0), 0u);
         }},
        {"tolerances round to channel units ties to even",
         [] {
             // Units are percent * 255 / 100. The halves show the rounding: 10 gives 25.5 and goes
             // up to 26, 30 gives 76.5 and goes down to 76. Percentages outside 0 to 100 are
             // clamped, so -5 gives 0 and 140 gives 255.
             const std::pair<int, int> t[] = {{0, 0},    {1, 3},     {10, 26},  {30, 76},  {50, 128},
                                              {70, 178}, {90, 230},  {100, 255}, {-5, 0},  {140, 255}};
             for (const auto& [percent, units] : t)
                 EXPECT_EQ(ToleranceUnits(percent), units) << percent;
             // The first argument is in channel units, not percent: 255 spans black to white.
             EXPECT_TRUE(ColorWithinTolerance(0, tc(5, 5, 5), tc(5, 5, 5)));
             EXPECT_FALSE(ColorWithinTolerance(0, tc(5, 5, 5), tc(5, 6, 5)));
             EXPECT_TRUE(ColorWithinTolerance(255, tc(0, 0, 0), tc(255, 255, 255)));
             EXPECT_EQ(MaxOf3(3, 9, -2), 9);
             EXPECT_EQ(MinOf3(3, 9, -2), -2);
         }},
        {"32-bit pixels become 24-bit without blending in their alpha",
         [] {
             QImage b(1, 1, QImage::Format_ARGB32);
             // With alpha 0, blending or premultiplying would wipe the colour out; the expected 80
             // is the plain mean of 40, 80 and 120.
             b.fill(qRgba(40, 80, 120, 0));
             ConvertBitmapToGrayscale(b, nullptr);
             ASSERT_EQ(b.format(), QImage::Format_RGB888);
             EXPECT_EQ(at(b, 0, 0), qRgb(80, 80, 80) & 0xFFFFFF);
         }},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }
}

// Fills the colour bytes with values from lo to hi, both included, so hi must not be below lo. The
// standard fixes the output of mt19937, so a seed gives the same picture on any platform.
QImage noise(int w, int h, uint32_t seed, int lo = 0, int hi = 255)
{
    std::mt19937 rng(seed);
    QImage b(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        uchar* p = b.scanLine(y);
        for (int x = 0; x < w * 3; ++x)
            p[x] = uchar(lo + int(rng() % uint32_t(hi - lo + 1)));
    }
    return b;
}

// Halves are cut off: (101, 100, 100) gives 100. Both references depend on this matching the
// filters' own lightness.
int lightnessAt(const QImage& b, int x, int y)
{
    const QRgb c = b.pixel(x, y);
    const int mx = std::max({qRed(c), qGreen(c), qBlue(c)}), mn = std::min({qRed(c), qGreen(c), qBlue(c)});
    return (mx + mn) / 2;
}

// Otsu's threshold by the definition: for every t, the between-class
// variance of {L <= t} and {L > t}, compared exactly in integers; the first
// largest wins.
int otsuReference(const QImage& b)
{
    std::vector<int64_t> h(256, 0);
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            ++h[size_t(lightnessAt(b, x, y))];
    const int64_t n = int64_t(b.width()) * b.height();
    int64_t total = 0;
    for (int i = 0; i < 256; ++i)
        total += i * h[size_t(i)];
    // The best variance is kept as a fraction and compared by cross-multiplication, so no rounding
    // can decide a near tie. The products need 128 bits: for 64 x 64 pixels d can reach about
    // 10^9, and its square times a denominator of some millions is far beyond 2^63.
    __int128 bestNum = 0;
    __int128 bestDen = 1;
    int best = 0;
    // Running count and lightness sum of the pixels with L <= t, the lower class.
    int64_t w = 0, m = 0;
    for (int t = 0; t < 256; ++t) {
        w += h[size_t(t)];
        m += t * h[size_t(t)];
        // One class is empty, so den would be 0 and there is nothing to compare.
        if (w == 0 || w == n)
            continue;
        // (muT w - mu)^2 / (w (1 - w)) with w and mu as counts over n.
        const __int128 d = __int128(total) * w - __int128(m) * n;
        const __int128 num = d * d;
        const __int128 den = __int128(w) * (n - w);
        // Strictly greater, so equal scores keep the lowest t. Across a gap in the histogram the
        // split does not change, and the top of the lower cluster wins.
        if (num * bestDen > bestNum * den) {
            bestNum = num;
            bestDen = den;
            best = t;
        }
    }
    return best;
}

TEST(BitmapFilters, OtsuMatchesThePlainReference)
{
    // Noise, two clusters, and three clusters of different weights.
    std::vector<QImage> images = {noise(37, 23, 1), noise(64, 64, 2, 30, 220)};
    QImage two = noise(50, 40, 3, 20, 70);
    QImage hi = noise(50, 15, 4, 150, 240);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 50; ++x)
            two.setPixel(x, y, hi.pixel(x, y));
    images.push_back(two);
    QImage three = noise(60, 30, 5, 0, 40);
    for (int y = 10; y < 30; ++y)
        for (int x = 0; x < 60; ++x)
            three.setPixel(x, y, y < 14 ? qRgb(120, 125, 130) : qRgb(230, 235, 240));
    images.push_back(three);
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(i);
        QImage b = images[i];
        const int expected = otsuReference(b);
        EXPECT_EQ(ComputeOtsuThreshold(b), expected);
    }
    // Two clusters are split between them, at the top of the lower one.
    int lowMax = 0, highMin = 255;
    // The conditional on the left is an lvalue: the bright rows 0 to 14 update highMin and the
    // others lowMax.
    for (int y = 0; y < two.height(); ++y)
        for (int x = 0; x < two.width(); ++x)
            (y < 15 ? highMin : lowMax) =
                y < 15 ? std::min(highMin, lightnessAt(two, x, y)) : std::max(lowMax, lightnessAt(two, x, y));
    // The low bytes end at 70 and the high ones start at 150, so a gap is certain; the next
    // expectation makes sense only with one.
    ASSERT_LT(lowMax, highMin);
    QImage b = two;
    EXPECT_EQ(ComputeOtsuThreshold(b), lowMax);
}

// The adaptive filter by the definition: each pixel against the lightness
// summed over its window (x1, x2] x (y1, y2], by brute force.
bool adaptiveReference(const QImage& b, int divisor, int percent, int x, int y)
{
    const int w = b.width(), h = b.height();
    // Half the window, taken from the width for both directions: 90 / 8 = 11, halved to 5.
    const int s = (w / divisor) / 2;
    // The percentage is divided by 255, not 100: 15 gives a factor of about 0.941.
    const double f = 1.0 - double(percent) / 255.0;
    // The window is clipped at the borders, and its left column and top row are left out. At x = 0
    // with s = 5 it covers columns 1 to 5, without the pixel's own.
    const int x1 = std::max(x - s, 0), x2 = std::min(x + s, w - 1);
    const int y1 = std::max(y - s, 0), y2 = std::min(y + s, h - 1);
    int64_t sum = 0;
    for (int j = y1 + 1; j <= y2; ++j)
        for (int i = x1 + 1; i <= x2; ++i)
            sum += lightnessAt(b, i, j);
    const int64_t count = int64_t(x2 - x1) * (y2 - y1);
    // Multiplying by count instead of dividing the sum keeps an empty window harmless: 0 < 0 is
    // false, so the pixel is white.
    return !(double(lightnessAt(b, x, y) * count) < double(sum) * f); // true: white
}

TEST(BitmapFilters, AdaptiveMatchesThePlainReference)
{
    for (const auto& [w, h, divisor, percent] : {std::tuple{90, 70, 8, 15}, std::tuple{41, 60, 3, 40},
                                                 std::tuple{120, 33, 10, 0}}) {
        SCOPED_TRACE(w);
        const QImage src = noise(w, h, uint32_t(w), 40, 230);
        QImage b = src;
        ASSERT_TRUE(ConvertBitmapToBWAdaptive(b, divisor, percent));
        ASSERT_TRUE(isMono(b));
        int64_t bad = 0, black = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Mismatches are counted, so a broken filter gives one failure instead of
                // thousands.
                bad += (b.pixelIndex(x, y) == 1) != adaptiveReference(src, divisor, percent, x, y);
                black += b.pixelIndex(x, y) == 0;
            }
        EXPECT_EQ(bad, 0);
        // Guards against agreement on an all-white picture, which would prove little.
        EXPECT_GT(black, 0);
    }
}

// An A4 page at 300 dpi, nearly white: its lightness sums pass 2^31, which
// a 32-bit integral image would wrap (and UBSan stop). Pixels are checked
// against the brute-force reference, most of them where the sums are
// largest, dark dots among them.
TEST(BitmapFilters, AdaptiveOnAnA4PageAt300Dpi)
{
    const int w = 2480, h = 3508;
    // 2480 x 3508 is 8,699,840 pixels; at a lightness of at least 250 they sum to over 2.17 *
    // 10^9, and the 3,500 dark dots take away less than a million.
    QImage src = noise(w, h, 7, 250, 255);
    for (int y = 25; y < h; y += 50)
        for (int x = 25; x < w; x += 50)
            src.setPixel(x, y, qRgb(40, 40, 40));
    int64_t total = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            total += lightnessAt(src, x, y);
    ASSERT_GT(total, int64_t(INT32_MAX));
    QImage b = src;
    ASSERT_TRUE(ConvertBitmapToBWAdaptive(b, 8, 15));
    ASSERT_EQ(b.width(), w);
    ASSERT_EQ(b.height(), h);
    std::mt19937 rng(11);
    int64_t bad = 0, black = 0;
    // The window here is about 310 pixels square, so the reference reads some 96,000 pixels for
    // one result; a sample of 140 stands in for the page.
    for (int k = 0; k < 140; ++k) {
        int x, y;
        if (k < 100) { // the bottom-right corner
            x = w - 1 - int(rng() % 600);
            y = h - 1 - int(rng() % 600);
        } else if (k < 120) { // its dark dots
            // Steps of 50 back from (2475, 3475), the last dot drawn above, land on dots again.
            x = 2475 - 50 * int(rng() % 10);
            y = 3475 - 50 * int(rng() % 10);
        } else {
            x = int(rng() % w);
            y = int(rng() % h);
        }
        bad += (b.pixelIndex(x, y) == 1) != adaptiveReference(src, 8, 15, x, y);
        black += b.pixelIndex(x, y) == 0;
    }
    EXPECT_EQ(bad, 0);
    // The 20 samples on dots must all be black: 40 is far below 0.941 times a window mean of about
    // 252. A dot drawn twice counts twice.
    EXPECT_GE(black, 20);
}

// The probe runs each mode on a picture file and says what came out.
TEST(BitmapFilters, ProbeModes)
{
    const QString dir = testTempDir();
    QImage src = noise(40, 30, 3, 0, 255);
    // A red top row gives the FF0000 rules pixels to match.
    for (int x = 0; x < 40; ++x)
        src.setPixel(x, 0, qRgb(255, 0, 0));
    ASSERT_TRUE(src.save(dir + "/in.png"));
    QImage alpha(8, 8, QImage::Format_ARGB32);
    alpha.fill(qRgba(200, 100, 50, 128));
    ASSERT_TRUE(alpha.save(dir + "/alpha.png"));

    struct Case {
        QStringList args;
        int exitCode;
        QByteArray out;
    };
    // The expected output is the depth of the written picture. The two bw runs differ only in the
    // keep rule: the red row it keeps holds the result at 24 bits, and without it the result is 1
    // bit. A replace rule needs three parts, a keep rule two. Refused arguments or pictures exit
    // with 1, a missing input with 2.
    const Case cases[] = {
        {{"replace", "in.png", "out.png", "--rule", "FF0000:00FF00:0"}, 0, "24\n"},
        {{"gray", "in.png", "out.png", "--rule", "FF0000:10"}, 0, "24\n"},
        {{"bw", "in.png", "out.png", "--rule", "FF0000:10", "--threshold", "100"}, 0, "24\n"},
        {{"bw", "in.png", "out.png", "--threshold", "100"}, 0, "1\n"},
        {{"bw1", "in.png", "out.png"}, 0, "1\n"},
        {{"adaptive", "in.png", "out.png", "--divisor", "4", "--percent", "20"}, 0, "1\n"},
        {{"adaptive", "in.png", "out.png", "--divisor", "0"}, 1, ""},
        {{"premultiply", "alpha.png", "out.png"}, 0, "32\n"},
        {{"premultiply", "in.png", "out.png"}, 1, ""},
        {{"alpha", "alpha.png", "out.png", "--alpha", "255"}, 0, "32\n"},
        {{"replace", "in.png", "out.png", "--rule", "FF0000:1"}, 1, ""},
        {{"sharpen", "in.png", "out.png"}, 1, ""},
        {{"bw1", "missing.png", "out.png"}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QStringList args = {"filter"};
        // File names get the test folder in front; modes, options and values pass unchanged.
        for (const QString& a : c.args)
            args << (a.endsWith(".png") ? dir + "/" + a : a);
        // Without this, the output of an earlier case would satisfy or spoil the existence check
        // below.
        QFile::remove(dir + "/out.png");
        const ProcessResult r = runProbe(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.constData();
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(QFile::exists(dir + "/out.png"), c.exitCode == 0);
    }
    // What the modes wrote: replaced red, 1-bit black and white, and alpha
    // premultiplied as the bytes stand.
    ASSERT_EQ(runProbe({"filter", "replace", dir + "/in.png", dir + "/r.png", "--rule", "FF0000:00FF00:0"}).exitCode, 0);
    EXPECT_EQ(QImage(dir + "/r.png").pixel(5, 0) & 0xFFFFFF, 0x00FF00u);
    ASSERT_EQ(runProbe({"filter", "premultiply", dir + "/alpha.png", dir + "/p.png"}).exitCode, 0);
    // 200 * 128 / 255 is 100.4, stored as 100; the other channels give 50 and 25, and alpha stays
    // 128.
    EXPECT_EQ(QImage(dir + "/p.png").convertToFormat(QImage::Format_ARGB32).pixel(3, 3), qRgba(100, 50, 25, 128));
    const ProcessResult otsu = runProbe({"filter", "otsu", dir + "/in.png", dir + "/o.png"});
    ASSERT_EQ(otsu.exitCode, 0) << otsu.err.constData();
    QImage in(dir + "/in.png");
    const QList<QByteArray> lines = otsu.out.split('\n');
    // The threshold comes on the first line and the depth on the second; the size is asserted
    // before either is indexed.
    ASSERT_GE(lines.size(), 2);
    // The loaded PNG may come in another pixel format, so it is brought to 24 bits before the
    // reference reads it.
    EXPECT_EQ(lines[0].toInt(), otsuReference(in.convertToFormat(QImage::Format_RGB888)));
    EXPECT_EQ(lines[1], "24");
}

} // namespace
