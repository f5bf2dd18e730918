// The percent gauge: its looks at their key pixels, PercentDone over wide
// ranges, the range errors, and what a change repaints.

#include "core/ui/Gauge.h"

#include "UiTestSupport.h"

#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace tessivo;

namespace {

const QRgb Fore = qRgb(0, 0, 255);
const QRgb Back = qRgb(255, 255, 255);
const QRgb Corner = qRgb(0, 160, 0);
const QRgb Black = qRgb(0, 0, 0);

// 101 × 51 pixels, single border: the drawing area is (1,1) to (99,49).
std::unique_ptr<TGauge> makeGauge(TGaugeKind kind, int32_t progress, bool text = false)
{
    auto g = std::make_unique<TGauge>();
    g->resize(101, 51);
    g->SetKind(kind);
    g->SetShowText(text);
    g->SetForeColor(QColor::fromRgb(Fore));
    g->SetBackColor(QColor::fromRgb(Back));
    QPalette pal = g->palette();
    pal.setColor(QPalette::Window, QColor::fromRgb(Corner));
    g->setPalette(pal);
    g->SetProgress(progress);
    return g;
}

// Whether a pixel within one of (x, y) has the colour (lines may round).
bool near(const QImage& image, int x, int y, QRgb colour)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (image.rect().contains(x + dx, y + dy) && (image.pixel(x + dx, y + dy) & 0xffffff) == (colour & 0xffffff))
                return true;
    return false;
}

struct Pixel {
    int x, y;
    QRgb colour;
    bool exact = true; // else: within one pixel
};

struct LookCase {
    const char* name;
    TGaugeKind kind;
    int percent;
    std::vector<Pixel> pixels;
};

} // namespace

TEST(Gauge, LooksAtTheirKeyPixels)
{
    test::ensureApplication();
    const std::vector<LookCase> cases = {
        // Border pixels stay black (both images are black there).
        {"bar 0", gkHorizontalBar, 0, {{0, 25, Black}, {1, 25, Back}, {99, 49, Back}, {100, 50, Black}}},
        // W = 100, bar = 37 pixels: x 1..36, over the whole height.
        {"bar 37", gkHorizontalBar, 37, {{1, 1, Fore}, {36, 25, Fore}, {36, 49, Fore}, {37, 25, Back}, {99, 25, Back}}},
        {"bar 100", gkHorizontalBar, 100, {{1, 1, Fore}, {99, 49, Fore}, {100, 25, Black}}},
        {"vbar 0", gkVerticalBar, 0, {{50, 49, Back}, {50, 1, Back}}},
        // H = 50, fill 18 rows: y 32..49.
        {"vbar 37", gkVerticalBar, 37, {{1, 32, Fore}, {99, 49, Fore}, {50, 31, Back}, {50, 1, Back}}},
        // Fill at most H - 1 = 49 rows: the whole area.
        {"vbar 100", gkVerticalBar, 100, {{50, 1, Fore}, {99, 49, Fore}, {50, 50, Black}}},
        {"pie 0", gkPie, 0, {{2, 2, Corner}, {65, 12, Back}, {80, 25, Back}, {50, 40, Back}, {0, 0, Black}}},
        // 37 %: the slice runs clockwise from 12 o'clock to 133 degrees.
        {"pie 37", gkPie, 37, {{2, 2, Corner}, {65, 12, Fore}, {80, 25, Fore}, {50, 40, Back}, {20, 25, Back}, {35, 12, Back}}},
        {"pie 100", gkPie, 100, {{2, 2, Corner}, {65, 12, Fore}, {50, 40, Fore}, {20, 25, Fore}, {35, 12, Fore}}},
        // The dial is the upper half of an ellipse; the base line runs along
        // the row below the area.
        {"needle 0", gkNeedle, 0, {{2, 2, Corner}, {50, 50, Fore}, {40, 27, Back}, {75, 48, Back}}},
        // a = 0.37 pi: the needle from (50, 49) to (30, 4).
        {"needle 37", gkNeedle, 37, {{2, 2, Corner}, {40, 27, Fore, false}, {32, 9, Fore, false}, {75, 48, Back}, {60, 27, Back}}},
        {"needle 100", gkNeedle, 100, {{2, 2, Corner}, {75, 49, Fore, false}, {40, 27, Back}}},
        {"text 37", gkText, 37, {{1, 1, Back}, {99, 49, Back}, {0, 0, Black}}},
    };
    for (const LookCase& c : cases) {
        auto g = makeGauge(c.kind, c.percent);
        ASSERT_EQ(g->PercentDone(), c.percent) << c.name;
        const QImage image = g->PaintImage();
        ASSERT_EQ(image.size(), QSize(101, 51));
        for (const Pixel& p : c.pixels) {
            if (p.exact)
                EXPECT_EQ(image.pixel(p.x, p.y) & 0xffffff, p.colour & 0xffffff)
                    << c.name << " at " << p.x << "," << p.y;
            else
                EXPECT_TRUE(near(image, p.x, p.y, p.colour)) << c.name << " near " << p.x << "," << p.y;
        }
    }
}

TEST(Gauge, TextIsExclusiveOrOverTheLookAndCentred)
{
    test::ensureApplication();
    // Over the background the white text reads black; over a full bar it
    // reads as the bar's colour inverted.
    auto textOn = [](TGaugeKind kind, int percent, QRgb expected) {
        auto g = makeGauge(kind, percent, true);
        const QImage image = g->PaintImage();
        const QImage plain = makeGauge(kind, percent, false)->PaintImage();
        int left = 1000, right = -1, count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != plain.pixel(x, y)) {
                    EXPECT_EQ(image.pixel(x, y) & 0xffffff, expected & 0xffffff) << x << "," << y;
                    left = std::min(left, x);
                    right = std::max(right, x);
                    ++count;
                    if (testing::Test::HasFailure())
                        return;
                }
        EXPECT_GT(count, 10) << "the percentage is drawn";
        // Centred in the area (1..99): the ink's margins differ by little.
        EXPECT_LE(std::abs((left - 1) - (99 - right)), 6) << left << ".." << right;
    };
    textOn(gkText, 37, Black);
    textOn(gkHorizontalBar, 0, Black);
    textOn(gkHorizontalBar, 100, Fore ^ 0xffffff);

    // The text follows PercentDone.
    EXPECT_NE(makeGauge(gkText, 37, true)->PaintImage(), makeGauge(gkText, 100, true)->PaintImage());
}

TEST(Gauge, PercentDoneOverWideRanges)
{
    test::ensureApplication();
    struct Case {
        int32_t min, max, progress;
        int percent;
    };
    const std::vector<Case> cases = {
        {0, 2000000000, 0, 0},
        {0, 2000000000, 21474837, 1}, // × 100 passes 2^31
        {0, 2000000000, 1000000000, 50},
        {0, 2000000000, 1500000000, 75},
        {0, 2000000000, 1999999999, 99},
        {0, 2000000000, 2000000000, 100},
        {-2000000000, 2000000000, -2000000000, 0}, // the range itself passes 2^31
        {-2000000000, 2000000000, 0, 50},
        {-2000000000, 2000000000, 1000000000, 75},
        {-2000000000, 2000000000, 2000000000, 100},
        {INT32_MIN, INT32_MAX, INT32_MAX, 100},
        {INT32_MIN, INT32_MAX, -1, 49},
        {50, 100, 75, 50},
        {0, 3, 1, 33},
    };
    for (const Case& c : cases) {
        TGauge g;
        g.SetMaxValue(c.max);
        g.SetMinValue(c.min);
        g.SetProgress(c.progress);
        EXPECT_EQ(g.Progress(), c.progress);
        EXPECT_EQ(g.PercentDone(), c.percent) << c.min << ".." << c.max << " at " << c.progress;
    }
    TGauge equal;
    equal.SetMaxValue(5);
    equal.SetMinValue(5);
    EXPECT_EQ(equal.Progress(), 5);
    EXPECT_EQ(equal.PercentDone(), 0) << "min = max";
    equal.SetProgress(7);
    EXPECT_EQ(equal.Progress(), 5);
    EXPECT_EQ(equal.PercentDone(), 0);
}

TEST(Gauge, RangeErrorsAndClamping)
{
    test::ensureApplication();
    TGauge g;
    try {
        g.SetMinValue(200);
        FAIL() << "a minimum above the maximum is refused";
    } catch (const EInvalidOperation& e) {
        EXPECT_STREQ(e.what(), "Value must be between -2147483647 and 99");
    }
    g.SetMinValue(10);
    try {
        g.SetMaxValue(9);
        FAIL() << "a maximum below the minimum is refused";
    } catch (const EInvalidOperation& e) {
        EXPECT_STREQ(e.what(), "Value must be between 11 and 2147483647");
    }
    EXPECT_EQ(g.MinValue(), 10);
    EXPECT_EQ(g.MaxValue(), 100);
    EXPECT_EQ(g.Progress(), 10) << "raising the minimum raises the progress";
    g.SetProgress(-5);
    EXPECT_EQ(g.Progress(), 10);
    g.SetProgress(500);
    EXPECT_EQ(g.Progress(), 100);
    g.SetMaxValue(60);
    EXPECT_EQ(g.Progress(), 60) << "lowering the maximum lowers the progress";
    EXPECT_THROW(g.SetMaxValue(INT32_MIN), EInvalidOperation);

    // While the gauge is being loaded the range takes any value.
    TGauge loading;
    loading.SetLoading(true);
    EXPECT_NO_THROW(loading.SetMinValue(500));
    EXPECT_NO_THROW(loading.SetMaxValue(400));
    loading.SetLoading(false);
    EXPECT_EQ(loading.MinValue(), 500);
    EXPECT_EQ(loading.MaxValue(), 400);
}

namespace {

class CountingGauge : public TGauge {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* e) override
    {
        ++paints;
        TGauge::paintEvent(e);
    }
};

} // namespace

TEST(Gauge, AChangeThatKeepsThePercentageRepaintsNothing)
{
    test::ensureApplication();
    CountingGauge g;
    g.SetMaxValue(1000);
    g.SetProgress(1);
    g.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));
    QTest::qWait(50);
    g.paints = 0;
    g.SetProgress(2); // 0 % both
    QTest::qWait(100);
    EXPECT_EQ(g.paints, 0);
    g.SetProgress(500);
    QTRY_VERIFY_WITH_TIMEOUT(g.paints > 0, 2000);
    g.paints = 0;
    g.SetProgress(500);
    g.SetShowText(true); // unchanged
    g.SetKind(gkHorizontalBar); // unchanged
    QTest::qWait(100);
    EXPECT_EQ(g.paints, 0);
    g.SetKind(gkPie);
    QTRY_VERIFY_WITH_TIMEOUT(g.paints > 0, 2000);
}
