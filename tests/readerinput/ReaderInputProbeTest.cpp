// The page view given input through the probe with real documents: the
// magnifier's picture against poppler's rendering of the page area under
// its viewport (a turned page and cropped pages), and the step records.

#include "TestSupport.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <gtest/gtest.h>

using namespace tessivo::test;

namespace {

// The probe writes one JSON object per line. Blank lines, such as the one after the last newline,
// are dropped; a line that is not JSON stays in the list as an empty object, so the order of the
// records is kept.
std::vector<QJsonObject> records(const QByteArray& out)
{
    std::vector<QJsonObject> lines;
    for (const QByteArray& line : out.split('\n'))
        if (!line.trimmed().isEmpty())
            lines.push_back(QJsonDocument::fromJson(line).object());
    return lines;
}

// The last step record of a probe run (the one with "mag").
QJsonObject lastStep(const std::vector<QJsonObject>& lines)
{
    // Searched from the end, because records without "mag" may follow the last step. With no match
    // the caller gets an empty object, whose values read as false and 0.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->contains("mag"))
            return *it;
    return {};
}

// The probe gives left, top, right and bottom with the last two just outside the rectangle, while
// QRect's two-point constructor takes corners that belong to it, hence the -1. The array 10, 20,
// 110, 70 becomes 100 wide and 50 high; a missing array becomes an empty rectangle.
QRect edgesOf(const QJsonValue& value)
{
    const QJsonArray a = value.toArray();
    return QRect(QPoint(a[0].toInt(), a[1].toInt()), QPoint(a[2].toInt() - 1, a[3].toInt() - 1));
}

// Gives the likeness of two pictures in decibels, higher being closer. ImageMagick's compare
// writes the metric to its error stream and exits with 1 for pictures that merely differ, so the
// text is read and the exit code is left alone.
double psnr(const QString& a, const QString& b)
{
    const ProcessResult r =
        runProcess(QStringLiteral("compare"), {QStringLiteral("-metric"), QStringLiteral("PSNR"), a, b,
                                               QStringLiteral("null:")});
    // Some versions add a second figure in brackets after the first, so the text is cut at the
    // first space.
    const QString text = QString::fromLatin1(r.err).trimmed().section(u' ', 0, 0);
    // Equal pictures have no error to divide by and give "inf"; 1000 lets them pass any threshold
    // used here.
    if (text == QLatin1String("inf"))
        return 1000;
    bool ok = false;
    const double value = text.toDouble(&ok);
    // Text that is no number, such as an error message, gives -1 and so fails the caller's lower
    // limit.
    return ok ? value : -1;
}

TEST(ReaderInputProbe, MagnifierPictureMatchesPoppler)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("pdftoppm");
    TESSIVO_REQUIRE_TOOL("compare");
    struct Case {
        const char* file;
        int page;          // from 0
        double zoom;       // the factor is twice it
        QPointF at;        // the point magnified, as a share of the page's rectangle
        const char* what;
    };
    const Case cases[] = {
        {"inherited-rotate.pdf", 0, 1.0, QPointF(0.91, 0.14), "a page turned by 90 degrees"},
        {"boxes.pdf", 0, 1.0, QPointF(0.3, 0.2), "a cropped page"},
        {"boxes.pdf", 1, 1.5, QPointF(0.7, 0.3), "a cropped page turned by 90 degrees"},
        // The viewport stopped at the page's right edge.
        {"boxes.pdf", 0, 1.0, QPointF(0.999, 0.25), "the right edge"},
    };
    const QString dir = testTempDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = qpdfCorpusDir() + QLatin1Char('/') + QLatin1String(c.file);
        // Both probe runs share these arguments, so the page lies at the same place in the second
        // run as it was found in the first.
        const QStringList common = {QStringLiteral("page-input"), file, QStringLiteral("--size"),
                                    QStringLiteral("900x800"), QStringLiteral("--zoom"), QString::number(c.zoom),
                                    QStringLiteral("--goto"), QString::number(c.page)};
        // First where the page lies.
        ProcessResult r = runProbe(common + QStringList{QStringLiteral("mag:on")});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        QRect screen;
        // The default of -1 keeps records without a "page" from passing as page 0. If several
        // records match, the last one counts.
        for (const QJsonObject& line : records(r.out))
            if (line.value("page").toInt(-1) == c.page && line.value("visible").toBool())
                screen = edgesOf(line.value("rect"));
        ASSERT_FALSE(screen.isEmpty());
        // For a page 600 wide starting at x = 100, a share of 0.91 gives 100 + 546 = 646. The
        // share 0.999 gives 699, the page's last column.
        const QPoint at(screen.left() + int(c.at.x() * screen.width()), screen.top() + int(c.at.y() * screen.height()));
        const QString ours = dir + QStringLiteral("/ours.png");
        r = runProbe(common + QStringList{QStringLiteral("mag:on"), QStringLiteral("magsize:240x160"),
                                          QStringLiteral("magmove:%1,%2").arg(at.x()).arg(at.y()),
                                          QStringLiteral("magpng:") + ours});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        const QJsonObject mag = lastStep(records(r.out)).value("mag").toObject();
        ASSERT_TRUE(mag.value("shown").toBool());
        const double factor = mag.value("factor").toDouble();
        // Twice the zoom, held between 1 and 8: a zoom of 1.5 gives a factor of 3.
        EXPECT_DOUBLE_EQ(factor, std::min(std::max(2 * c.zoom, 1.0), 8.0));
        EXPECT_EQ(mag.value("page").toInt(), c.page);
        const QRect area = edgesOf(mag.value("area"));
        const QRect viewport = edgesOf(mag.value("viewport"));
        // On the page, whole.
        EXPECT_TRUE(screen.contains(viewport)) << viewport.x() << "," << viewport.y();
        if (c.at.x() > 0.99)
            EXPECT_EQ(viewport.right(), screen.right());
        // The picture's part the area fills, against poppler's at the same scale.
        const int w = std::min(240, int(std::floor(area.width() * factor)));
        const int h = std::min(160, int(std::floor(area.height() * factor)));
        // A sliver would match too easily, so the part compared must have a fair size.
        ASSERT_GT(w, 100);
        ASSERT_GT(h, 60);
        const QImage picture(ours);
        ASSERT_EQ(picture.size(), QSize(240, 160));
        const QString oursCut = dir + QStringLiteral("/ours-cut.png");
        ASSERT_TRUE(picture.copy(0, 0, w, h).save(oursCut));
        const QString theirs = dir + QStringLiteral("/theirs");
        // PDF units are 1/72 inch, so 72 times the factor makes one unit as many pixels as the
        // magnifier does: a factor of 2 asks for 144 dpi. The offsets are pixels at that
        // resolution, pages count from 1, and -singlefile names the output without a page number,
        // which is why ".png" is enough below.
        r = runProcess(QStringLiteral("pdftoppm"),
                       {QStringLiteral("-cropbox"), QStringLiteral("-r"), QString::number(72 * factor),
                        QStringLiteral("-f"), QString::number(c.page + 1), QStringLiteral("-l"),
                        QString::number(c.page + 1), QStringLiteral("-x"),
                        QString::number(std::lround(area.left() * factor)), QStringLiteral("-y"),
                        QString::number(std::lround(area.top() * factor)), QStringLiteral("-W"), QString::number(w),
                        QStringLiteral("-H"), QString::number(h), QStringLiteral("-png"),
                        QStringLiteral("-singlefile"), file, theirs});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        // Not a blank picture: the area holds drawing.
        const QImage cut(oursCut);
        // Two empty pictures would agree perfectly, so the cut must hold more than 20 pixels
        // darker than a grey of 200 before the comparison means anything.
        int dark = 0;
        for (int y = 0; y < cut.height(); ++y)
            for (int x = 0; x < cut.width(); ++x)
                dark += qGray(cut.pixel(x, y)) < 200;
        EXPECT_GT(dark, 20);
        // The two renderers smooth edges differently, so the pictures need to be close, not equal.
        EXPECT_GE(psnr(oursCut, theirs + QStringLiteral(".png")), 25.0);
    }
}

TEST(ReaderInputProbe, StepsAndTheirRecords)
{
    TESSIVO_REQUIRE_CORPUS();
    const QString file = qpdfCorpusDir() + QStringLiteral("/uo-1.pdf");
    const ProcessResult r = runProbe({QStringLiteral("page-input"), file, QStringLiteral("--size"),
                                      QStringLiteral("600x500"), QStringLiteral("--zoom"), QStringLiteral("2"),
                                      QStringLiteral("wheel:300,250:-120"), QStringLiteral("key:PgDown"),
                                      QStringLiteral("drag:300,250:180,170"), QStringLiteral("wheel:300,250:120:ctrl"),
                                      QStringLiteral("key:Ctrl+Num0"), QStringLiteral("mag:on"),
                                      QStringLiteral("key:Num+"), QStringLiteral("key:Esc"), QStringLiteral("bogus")});
    // The unknown last step makes the probe exit with 1, but the eight steps before it still ran
    // and left their records, so the test goes on.
    EXPECT_EQ(r.exitCode, 1);
    std::vector<QJsonObject> steps;
    for (const QJsonObject& line : records(r.out))
        if (line.contains("step"))
            steps.push_back(line);
    ASSERT_EQ(steps.size(), 8u);
    EXPECT_EQ(steps[0].value("scrollY").toInt(), 120);
    // A page of the client's height, less the bar's.
    const int page = steps[1].value("scrollY").toInt() - 120;
    EXPECT_GT(page, 400);
    EXPECT_LE(page, 500);
    // The drag goes from (300, 250) to (180, 170), so the view scrolls by 120 across and 80 down.
    EXPECT_EQ(steps[2].value("scrollY").toInt(), 120 + page + 80);
    EXPECT_EQ(steps[2].value("scrollX").toInt(), steps[1].value("scrollX").toInt() + 120);
    EXPECT_FALSE(steps[2].value("panning").toBool());
    // One notch with Ctrl adds a tenth: 2 becomes 2.1.
    EXPECT_NEAR(steps[3].value("zoom").toDouble(), 2.1, 1e-9);
    // Steps count from 0: 5 turns the magnifier on, 6 is the keypad's plus and 7 is Esc, which
    // closes it.
    EXPECT_TRUE(steps[5].value("mag").toObject().value("shown").toBool());
    EXPECT_GT(steps[6].value("mag").toObject().value("factor").toDouble(),
              steps[5].value("mag").toObject().value("factor").toDouble());
    EXPECT_FALSE(steps[7].value("mag").toObject().value("shown").toBool());
    EXPECT_NE(r.err.indexOf("bogus"), -1);
}

} // namespace
