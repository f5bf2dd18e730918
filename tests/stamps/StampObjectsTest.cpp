// Shape, picture and PDF-page stamps through the probe: where each kind
// lands (renderings by mutool against reference pages drawn from the
// placement formulas, judged by ImageMagick's compare), the pictures and
// source pages they show, page sequences, targets that are annotated,
// encrypted or signed, models built from JSON and carrying their files, and
// the files refused before anything is written.

#include "StampingTestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QSet>
#include <QPainter>
#include <cmath>

using namespace tessivo::test;
using namespace tessivo::test::stamps;

namespace {

class StampObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"qpdf", "pdftotext", "mutool", "compare"})
            if (!haveTool(tool))
                GTEST_SKIP() << "tool " << tool << " is not installed; test skipped";
        dir = testTempDir() + "/" + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
              "/";
        QDir().mkpath(dir);
    }
    QString write(const QString& name, const QByteArray& bytes)
    {
        EXPECT_TRUE(writeFileBytes(dir + name, bytes));
        return dir + name;
    }
    // A model built by the probe from JSON; empty when that failed.
    QString model(const QString& name, const QByteArray& json, const QStringList& extra = {})
    {
        const QString spec = write(name + ".json", json);
        const ProcessResult r = runProbe(QStringList{"stampmodel", "build", spec, dir + name + ".stp"} + extra);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return r.exitCode == 0 ? dir + name + ".stp" : QString();
    }
    // Page n (1-based) of the file as mutool draws it at 72 dpi.
    QImage render(const QString& file, int page, const QString& password = {})
    {
        const QString out = dir + QFileInfo(file).completeBaseName() + QString("-%1.png").arg(page);
        QStringList args = {"draw", "-q", "-r", "72", "-c", "rgb", "-o", out};
        if (!password.isEmpty())
            args << "-p" << password;
        const ProcessResult r = runProcess("mutool", args << file << QString::number(page));
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QImage(out).convertToFormat(QImage::Format_RGB888);
    }
    QString dir;
};

// Pixels that are not near white.
int inked(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qGray(image.pixel(x, y)) < 200;
    return n;
}

// Pixels of a and b (same size) whose colours differ beyond the fuzz, by
// ImageMagick's compare.
int differingPixels(const QString& dir, const QImage& a, const QImage& b, int fuzzPercent = 20)
{
    EXPECT_EQ(a.size(), b.size());
    const QString pa = dir + "cmp-a.png", pb = dir + "cmp-b.png";
    a.save(pa);
    b.save(pb);
    const ProcessResult r = runProcess("compare", {"-metric", "AE", "-fuzz", QString("%1%").arg(fuzzPercent), pa, pb,
                                                   "null:"});
    bool ok = false;
    const int n = QString::fromUtf8(r.err).trimmed().split(' ').first().toDouble(&ok);
    EXPECT_TRUE(ok) << r.err.toStdString();
    return ok ? n : a.width() * a.height();
}

// A page (no /Rotate) of width x height whose content is ops, with the
// resources given.
QByteArray referencePdf(double width, double height, const QByteArray& ops, const QByteArray& resources = "<<>>",
                        const std::map<int, QByteArray>& more = {})
{
    std::map<int, QByteArray> o = more;
    o[1] = "<</Type/Catalog/Pages 2 0 R>>";
    o[2] = "<</Type/Pages/Kids[4 0 R]/Count 1>>";
    o[4] = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 " + QByteArray::number(width) + ' ' + QByteArray::number(height) +
           "]/Resources" + resources + "/Contents 5 0 R>>";
    o[5] = streamObject(ops);
    return makePdf(o);
}

// count empty pages of 300 x 400 points turned by rotate.
QByteArray blankTarget(int count, int rotate = 0, const QByteArray& box = "[0 0 300 400]")
{
    std::map<int, QByteArray> o;
    QByteArray kids;
    o[1] = "<</Type/Catalog/Pages 2 0 R>>";
    o[3] = streamObject("");
    for (int i = 0; i < count; ++i) {
        kids += QByteArray::number(10 + i) + " 0 R ";
        o[10 + i] = "<</Type/Page/Parent 2 0 R/MediaBox" + box +
                    (rotate ? "/Rotate " + QByteArray::number(rotate) : QByteArray()) + "/Contents 3 0 R>>";
    }
    o[2] = "<</Type/Pages/Kids[" + kids + "]/Count " + QByteArray::number(count) + ">>";
    return makePdf(o);
}

// The placement of an object of w x h (scaled by sx, sy in its own space)
// at an anchor of a box W x H, turned by degrees: "a b c d e f".
QByteArray placement(int anchor, double W, double H, double w, double h, double degrees, double sx = 1, double sy = 1)
{
    static const double anchors[9][2] = {{0, 100}, {50, 100}, {100, 100}, {0, 50}, {50, 50},
                                         {100, 50}, {0, 0},    {50, 0},    {100, 0}};
    const double px = anchors[anchor][0], py = anchors[anchor][1];
    const double t = degrees * M_PI / 180;
    double a = 1, b = 0, c = 0, d = 1, e, f;
    if (std::abs(t) * std::max(w, h) > 1) {
        const double U = std::abs(h * std::sin(t)) + std::abs(w * std::cos(t));
        const double V = std::abs(w * std::sin(t)) + std::abs(h * std::cos(t));
        const double cx = W * px / 100 - U * px / 100 + U / 2, cy = H * py / 100 - V * py / 100 + V / 2;
        // The object's lower-left corner turned about its centre.
        a = std::cos(t), b = std::sin(t), c = -std::sin(t), d = std::cos(t);
        e = cx + (-w / 2) * a + (-h / 2) * c;
        f = cy + (-w / 2) * b + (-h / 2) * d;
    } else {
        e = W * px / 100 - w * px / 100;
        f = H * py / 100 - h * py / 100;
    }
    return QString("%1 %2 %3 %4 %5 %6")
        .arg(sx * a, 0, 'f', 5).arg(sx * b, 0, 'f', 5).arg(sy * c, 0, 'f', 5).arg(sy * d, 0, 'f', 5)
        .arg(e, 0, 'f', 5).arg(f, 0, 'f', 5)
        .toLatin1();
}

// A 60 x 40 picture whose four quadrants differ, so that a turned or
// mirrored placement shows.
QImage quadrants(int w = 60, int h = 40, QColor a = Qt::red, QColor b = Qt::blue, QColor c = Qt::green,
                 QColor d = Qt::black)
{
    QImage image(w, h, QImage::Format_RGB888);
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h / 2, a);
    p.fillRect(w / 2, 0, w - w / 2, h / 2, b);
    p.fillRect(0, h / 2, w / 2, h - h / 2, c);
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, d);
    return image;
}

// The picture's samples as an uncompressed DeviceRGB image stream.
QByteArray rawImageObject(const QImage& picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    QByteArray data;
    for (int y = 0; y < rgb.height(); ++y)
        data += QByteArray(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    return "<</Type/XObject/Subtype/Image/Width " + QByteArray::number(rgb.width()) + "/Height " +
           QByteArray::number(rgb.height()) + "/ColorSpace/DeviceRGB/BitsPerComponent 8/Length " +
           QByteArray::number(data.size()) + ">>\nstream\n" + data + "\nendstream";
}

QByteArray jsonText(const QString& s)
{
    QByteArray out = "\"";
    for (QChar c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += QString(c).toUtf8();
    }
    return out + "\"";
}

// The source pages the page tests use: their own size and turn, content
// that shows which way up they stand, resources of their own or inherited,
// and a page whose content is an array of three streams.
struct SourcePage {
    QByteArray box;
    int rotate;
    bool inherited;
    bool threeStreams;
};

QByteArray sourcePdf(const std::vector<SourcePage>& pages, const QStringList& words)
{
    std::map<int, QByteArray> o;
    o[1] = "<</Type/Catalog/Pages 2 0 R>>";
    o[3] = "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>";
    QByteArray kids, inheritedKids;
    int inheritedCount = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        const SourcePage& p = pages[i];
        const int n = 20 + int(i) * 5;
        const QByteArray word = words[int(i)].toLatin1();
        const QByteArray parts[3] = {"1 0 0 rg 10 10 40 25 re f", "0 0 1 rg 10 50 20 60 re f",
                                     "0 g BT /F1 18 Tf 12 130 Td (" + word + ") Tj ET"};
        QByteArray contents;
        if (p.threeStreams) {
            for (int k = 0; k < 3; ++k)
                o[n + 1 + k] = streamObject(parts[k]);
            o[n + 4] = "[" + QByteArray::number(n + 1) + " 0 R " + QByteArray::number(n + 2) + " 0 R " +
                       QByteArray::number(n + 3) + " 0 R]";
            contents = QByteArray::number(n + 4) + " 0 R";
        } else {
            o[n + 1] = streamObject(parts[0] + ' ' + parts[1] + ' ' + parts[2]);
            contents = QByteArray::number(n + 1) + " 0 R";
        }
        o[n] = "<</Type/Page/Parent " + QByteArray(p.inherited ? "9" : "2") + " 0 R/MediaBox" + p.box +
               (p.rotate ? "/Rotate " + QByteArray::number(p.rotate) : QByteArray()) +
               (p.inherited ? QByteArray() : QByteArray("/Resources<</Font<</F1 3 0 R>>>>")) + "/Contents " +
               contents + ">>";
        if (p.inherited) {
            inheritedKids += QByteArray::number(n) + " 0 R ";
            ++inheritedCount;
            if (inheritedCount == 1)
                kids += "9 0 R ";
        } else {
            kids += QByteArray::number(n) + " 0 R ";
        }
    }
    if (inheritedCount)
        o[9] = "<</Type/Pages/Parent 2 0 R/Resources<</Font<</F1 3 0 R>>>>/Kids[" + inheritedKids + "]/Count " +
               QByteArray::number(inheritedCount) + ">>";
    o[2] = "<</Type/Pages/Kids[" + kids + "]/Count " + QByteArray::number(int(pages.size())) + ">>";
    return makePdf(o);
}

} // namespace

// Each kind at anchors 0, 4 and 8 on a page turned by 0 and 90 degrees,
// the objects turned by 0 and 30 degrees: the stamped page as mutool draws
// it against a page that draws the same things with the placement formulas.
TEST_F(StampObjects, EveryKindLandsWhereTheFormulasPutIt)
{
    const QImage picture = quadrants();
    ASSERT_TRUE(picture.save(dir + "quad.png"));
    // A source page of 120 x 80 placed at 50 %: 60 x 40 like the others.
    const QString source =
        write("quad.pdf", referencePdf(120, 80, "1 0 0 rg 0 40 60 40 re f 0 0 1 rg 60 40 60 40 re f "
                                                "0 1 0 rg 0 0 60 40 re f 0 g 60 0 60 40 re f"));
    const double w = 60, h = 40;
    struct Kind {
        const char* name;
        QByteArray fields; // JSON of the object beside kind, anchor and rotation
        QByteArray ops;    // what the reference draws in the object's space
        double sx, sy;     // the scale the reference applies in that space
    };
    const Kind kinds[] = {
        {"shape", "\"kind\":2,\"width\":60,\"height\":40,\"lineWidth\":4,\"lineColor\":\"FF0000\",\"fillColor\":\"00FF00\"",
         "1 0 0 RG 4 w 0 1 0 rg 0 0 60 40 re B", 1, 1},
        {"picture", "\"kind\":1,\"file\":" + jsonText(dir + "quad.png"), "/Img Do", w, h},
        {"page", "\"kind\":3,\"widthPercent\":50,\"heightPercent\":50,\"file\":" + jsonText(source),
         "1 0 0 rg 0 40 60 40 re f 0 0 1 rg 60 40 60 40 re f 0 1 0 rg 0 0 60 40 re f 0 g 60 0 60 40 re f", 0.5, 0.5},
    };
    int compared = 0;
    for (const Kind& kind : kinds) {
        for (int rotate : {0, 90}) {
            const QString target = write(QString("target%1.pdf").arg(rotate), blankTarget(1, rotate));
            const double W = rotate ? 400 : 300, H = rotate ? 300 : 400; // as shown
            for (double degrees : {0.0, 30.0}) {
                const QString tag = QString("%1-%2-%3").arg(kind.name).arg(rotate).arg(degrees);
                QByteArray objects, ops;
                for (int anchor : {0, 4, 8}) {
                    objects += QByteArray(objects.isEmpty() ? "" : ",") + "{" + kind.fields + ",\"anchor\":" +
                               QByteArray::number(anchor) + ",\"rotation\":" + QByteArray::number(degrees) + "}";
                    ops += "q " + placement(anchor, W, H, w, h, degrees, kind.sx, kind.sy) + " cm " + kind.ops + " Q ";
                }
                const QString m = model(tag, "{\"objects\":[" + objects + "],\"options\":[0,0,0,0,0]}");
                ASSERT_FALSE(m.isEmpty());
                const QString out = dir + tag + ".pdf";
                const ProcessResult r = stamp({target, out, "--model", m});
                ASSERT_EQ(r.exitCode, 0) << tag.toStdString() << r.err.toStdString();
                const QString ref = write(tag + "-ref.pdf", referencePdf(W, H, ops, "<</XObject<</Img 6 0 R>>>>",
                                                                        {{6, rawImageObject(picture)}}));
                const QImage a = render(ref, 1), b = render(out, 1);
                ASSERT_EQ(a.size(), QSize(int(W), int(H))) << tag.toStdString();
                const int ink = inked(a);
                EXPECT_GT(ink, 3 * 1500) << tag.toStdString(); // three objects of 60 x 40
                // Edges drawn through a form's clip shade a little differently;
                // an object one pixel off differs along all its edges and seams.
                EXPECT_LT(differingPixels(dir, a, b), ink / 25 + 40) << tag.toStdString();
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 12);
}

// Frames of every kind of picture file against the frame itself: a PNG
// with alpha (on white), the second frame of a GIF, the second page of a
// TIFF, a CMYK JPEG and the second page of a comic book.
TEST_F(StampObjects, PicturesShowTheFrameTheyName)
{
    for (const char* tool : {"convert", "tiffcp", "zip"})
        if (!haveTool(tool))
            GTEST_SKIP() << "tool " << tool << " is not installed; test skipped";
    auto run = [&](const QString& program, const QStringList& args) {
        const ProcessResult r = runProcess(program, args);
        EXPECT_EQ(r.exitCode, 0) << program.toStdString() << ' ' << r.err.toStdString();
    };
    const QImage first = quadrants(40, 30, Qt::red, Qt::blue, Qt::green, Qt::black);
    const QImage second = quadrants(40, 30, Qt::yellow, Qt::magenta, Qt::cyan, Qt::blue);
    first.save(dir + "first.png");
    second.save(dir + "second.png");
    QImage alpha(40, 30, QImage::Format_ARGB32);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            alpha.setPixelColor(x, y, QColor(x < 20 ? 255 : 0, 0, y < 15 ? 255 : 0, x < 10 ? 60 : 255));
    alpha.save(dir + "alpha.png");
    QImage alphaOnWhite(40, 30, QImage::Format_RGB888);
    alphaOnWhite.fill(Qt::white);
    QPainter(&alphaOnWhite).drawImage(0, 0, alpha);
    run("convert", {dir + "first.png", dir + "second.png", dir + "frames.gif"});
    run("convert", {dir + "first.png", dir + "first.tif"});
    run("convert", {dir + "second.png", dir + "second.tif"});
    run("tiffcp", {dir + "first.tif", dir + "second.tif", dir + "pages.tif"});
    run("convert", {dir + "first.png", "-colorspace", "CMYK", "-quality", "95", dir + "cmyk.jpg"});
    run("zip", {"-q", "-j", dir + "book.cbz", dir + "first.png", dir + "second.png"});
    const struct {
        const char* file;
        int frame;
        QImage expected;
    } cases[] = {{"alpha.png", 0, alphaOnWhite},
                 {"frames.gif", 1, second},
                 {"pages.tif", 1, second},
                 {"cmyk.jpg", 0, first},
                 {"book.cbz", 1, second}};
    const QString target = write("target.pdf", blankTarget(1));
    for (const auto& c : cases) {
        const QString m = model(c.file, "{\"objects\":[{\"kind\":1,\"anchor\":0,\"file\":" + jsonText(dir + c.file) +
                                            ",\"frameIndex\":" + QByteArray::number(c.frame) +
                                            "}],\"options\":[0,0,0,0,0]}");
        ASSERT_FALSE(m.isEmpty());
        const QString out = dir + "out-" + c.file + ".pdf";
        const ProcessResult r = stamp({target, out, "--model", m});
        ASSERT_EQ(r.exitCode, 0) << c.file << r.err.toStdString();
        expectQpdfCheck(out);
        // 1 pixel a point at 72 dpi: the frame fills the top-left 40 x 30.
        const QImage shown = render(out, 1).copy(0, 0, 40, 30);
        const QImage want = c.expected.convertToFormat(QImage::Format_RGB888);
        EXPECT_LT(differingPixels(dir, shown, want, 25), 40 * 30 / 25) << c.file;
    }
}

// The four modes of a page sequence over five target pages, read back by
// pdftotext, from a source whose pages differ in size and turn, one of
// them inheriting its resources.
TEST_F(StampObjects, PageSequencesChooseTheSourcePageOfEachTargetPage)
{
    const QString source = write("source.pdf", sourcePdf({{"[0 0 200 300]", 0, false, false},
                                                          {"[0 0 300 200]", 90, false, false},
                                                          {"[0 0 250 250]", 0, true, false}},
                                                         {"Alpha", "Bravo", "Charlie"}));
    const QString target = write("target.pdf", simplePdf(5));
    const struct {
        const char* rule;
        const char* pages[5];
    } cases[] = {{"2", {"Bravo", "Bravo", "Bravo", "Bravo", "Bravo"}},
                 {"1,2", {"Alpha", "Bravo", "Alpha", "Bravo", "Alpha"}},
                 {"1,2*", {"Alpha", "Bravo", "Bravo", "Bravo", "Bravo"}},
                 {"1,2.", {"Alpha", "Bravo", "", "", ""}},
                 {"3,1", {"Charlie", "Alpha", "Charlie", "Alpha", "Charlie"}}};
    const QStringList words = {"Alpha", "Bravo", "Charlie"};
    for (const auto& c : cases) {
        const QString m = model(QString("seq%1").arg(&c - cases),
                                "{\"objects\":[{\"kind\":3,\"anchor\":4,\"file\":" + jsonText(source) +
                                    ",\"pagesSequence\":\"" + c.rule + "\"}]}");
        const QString out = dir + QString("seq%1.pdf").arg(&c - cases);
        const ProcessResult r = stamp({target, out, "--model", m});
        ASSERT_EQ(r.exitCode, 0) << c.rule << r.err.toStdString();
        expectQpdfCheck(out);
        // One pdftotext run; its form feeds part the pages.
        const QStringList pages = pdfText(out).split('\f');
        ASSERT_GE(pages.size(), 5) << c.rule;
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(pages[i].contains(QString("Page %1").arg(i + 1))) << c.rule << " page " << i + 1;
            for (const QString& word : words)
                EXPECT_EQ(pages[i].contains(word), word == c.pages[i]) << c.rule << " page " << i + 1 << ' '
                                                                      << word.toStdString();
        }
    }
}

// Each target page shows its own source page as viewers show that page:
// the box, size and turn of the page of the sequence, resources inherited,
// content made of three streams (joined by single spaces in the form).
TEST_F(StampObjects, SourcePagesAppearAsViewersShowThem)
{
    const std::vector<SourcePage> pages = {{"[0 0 200 300]", 0, false, false},
                                           {"[10 20 310 220]", 90, false, false},
                                           {"[0 0 160 240]", 180, true, true},
                                           {"[-50 -50 250 150]", 270, false, false}};
    const QString source = write("source.pdf", sourcePdf(pages, {"North", "East", "South", "West"}));
    const QString target = write("target.pdf", blankTarget(4, 0, "[0 0 400 400]"));
    const QString m = model("seq", "{\"objects\":[{\"kind\":3,\"anchor\":0,\"file\":" + jsonText(source) +
                                       ",\"pagesSequence\":\"1,2,3,4\"}],\"options\":[0,0,0,0,0]}");
    const QString out = dir + "out.pdf";
    const ProcessResult r = stamp({target, out, "--model", m});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectQpdfCheck(out);
    for (int i = 0; i < 4; ++i) {
        const QImage want = render(source, i + 1);
        const QImage shown = render(out, i + 1);
        ASSERT_FALSE(want.isNull());
        const int ink = inked(want);
        EXPECT_GT(ink, 1500) << "page " << i + 1;
        EXPECT_LT(differingPixels(dir, shown.copy(0, 0, want.width(), want.height()), want), ink / 30 + 30)
            << "page " << i + 1;
        // Nothing beyond the source page's shown size.
        EXPECT_EQ(inked(shown), inked(shown.copy(0, 0, want.width(), want.height()))) << "page " << i + 1;
    }
    // The three streams of page 3 as one form, joined by single spaces.
    const QJsonObject json = qpdfJson(out);
    bool found = false;
    for (const QJsonValue& entry : json["qpdf"].toArray()) {
        const QJsonObject objects = entry.toObject();
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            const QJsonObject stream = it.value().toObject()["stream"].toObject();
            if (stream["dict"].toObject()["/Subtype"].toString() != "/Form")
                continue;
            const QByteArray data = QByteArray::fromBase64(stream["data"].toString().toLatin1());
            if (data.contains("South")) {
                found = true;
                EXPECT_EQ(data, "1 0 0 rg 10 10 40 25 re f 0 0 1 rg 10 50 20 60 re f 0 g BT /F1 18 Tf 12 130 Td "
                                "(South) Tj ET");
            }
        }
    }
    EXPECT_TRUE(found);
}

// Two objects of one picture file and frame (one by another name of the
// file) share one image XObject in the output; another frame gets its own;
// every page refers to the same ones.
TEST_F(StampObjects, OnePictureFrameIsOneXObjectPerOutput)
{
    TESSIVO_REQUIRE_TOOL("pdfimages");
    TESSIVO_REQUIRE_TOOL("convert");
    quadrants(40, 30).save(dir + "a.png");
    quadrants(40, 30, Qt::yellow, Qt::magenta, Qt::cyan, Qt::blue).save(dir + "b.png");
    ASSERT_EQ(runProcess("convert", {dir + "a.png", dir + "b.png", dir + "two.gif"}).exitCode, 0);
    ASSERT_TRUE(QFile::link(dir + "two.gif", dir + "other-name.gif"));
    const QString target = write("target.pdf", simplePdf(3));
    auto object = [&](const QString& file, int frame, int anchor) {
        return "{\"kind\":1,\"file\":" + jsonText(file) + ",\"frameIndex\":" + QByteArray::number(frame) +
               ",\"anchor\":" + QByteArray::number(anchor) + "}";
    };
    const QString m = model("m", "{\"objects\":[" + object(dir + "two.gif", 0, 0) + "," +
                                     object(dir + "other-name.gif", 0, 4) + "," + object(dir + "two.gif", 1, 8) +
                                     "]}");
    const QString out = dir + "out.pdf";
    ASSERT_EQ(stamp({target, out, "--model", m}).exitCode, 0);
    expectQpdfCheck(out);
    const ProcessResult list = runProcess("pdfimages", {"-list", out});
    QMap<int, QSet<int>> objectsByPage;
    for (const QString& line : QString::fromUtf8(list.out).split('\n').mid(2)) {
        const QStringList f = line.simplified().split(' ');
        if (f.size() > 10)
            objectsByPage[f[0].toInt()].insert(f[10].toInt());
    }
    ASSERT_EQ(objectsByPage.size(), 3) << list.out.toStdString();
    for (const QSet<int>& objects : objectsByPage)
        EXPECT_EQ(objects, objectsByPage.first());
    EXPECT_EQ(objectsByPage.first().size(), 2);
}

// Targets keep their content, annotations and form; encrypted targets stay
// encrypted and show the stamps; a signed target keeps a valid signature.
TEST_F(StampObjects, TargetsKeepWhatTheyHadAndTheirSecurity)
{
    TESSIVO_REQUIRE_TOOL("pdfimages");
    quadrants(40, 30).save(dir + "pic.png");
    const QString source = write("source.pdf", sourcePdf({{"[0 0 200 300]", 0, false, false}}, {"Inserted"}));
    const QString m = model("m", "{\"objects\":[{\"kind\":2,\"anchor\":6,\"width\":0,\"height\":20},"
                                 "{\"kind\":1,\"anchor\":0,\"file\":" + jsonText(dir + "pic.png") + "},"
                                 "{\"kind\":3,\"anchor\":8,\"widthPercent\":30,\"heightPercent\":30,\"file\":" +
                                     jsonText(source) + "}]}");
    std::map<int, QByteArray> o;
    o[1] = "<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[6 0 R]/DA(/Helv 0 Tf 0 g)>>>>";
    o[2] = "<</Type/Pages/Kids[4 0 R]/Count 1>>";
    o[3] = "<</Type/Font/Subtype/Type1/BaseFont/Courier>>";
    o[4] = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Resources<</Font<</F1 3 0 R>>>>/Contents 5 0 R"
           "/Annots[6 0 R 7 0 R]>>";
    o[5] = streamObject("BT /F1 12 Tf 100 700 Td (Original words) Tj ET");
    o[6] = "<</Type/Annot/Subtype/Widget/FT/Tx/T(name)/Rect[100 600 300 620]/P 4 0 R>>";
    o[7] = "<</Type/Annot/Subtype/Link/Rect[100 500 300 520]/A<</S/URI/URI(https://example.org/)>>>>";
    const QString annotated = write("annotated.pdf", makePdf(o));
    const QString out = dir + "annotated-out.pdf";
    ASSERT_EQ(stamp({annotated, out, "--model", m}).exitCode, 0);
    expectQpdfCheck(out);
    const QString text = pdfText(out);
    EXPECT_TRUE(text.contains("Original words") && text.contains("Inserted")) << text.toStdString();
    const QJsonObject json = qpdfJson(out);
    EXPECT_EQ(value(json, pageRef(json, 0))["/Annots"].toArray(), (QJsonArray{"6 0 R", "7 0 R"}));
    EXPECT_EQ(value(json, "1 0 R")["/AcroForm"].toObject()["/Fields"].toArray(), QJsonArray{"6 0 R"});

    TESSIVO_REQUIRE_CORPUS();
    const struct {
        const char* file;
        const char* password;
        const char* method;
    } encrypted[] = {{"enc-R3,V2,U=view,O=master.pdf", "view", "R = 3"},
                     {"V4-aes.pdf", "", "AESv2"},
                     {"enc-XI-R6,V5,U=view,O=master.pdf", "view", "AESv3"}};
    for (const auto& c : encrypted) {
        const QString in = qpdfCorpusDir() + "/" + c.file;
        const QString target = dir + "enc-" + QString::number(&c - encrypted) + ".pdf";
        const ProcessResult r = stamp({in, target, "--model", m, "--password", c.password, "--pages", "1"});
        ASSERT_EQ(r.exitCode, 0) << c.file << r.err.toStdString();
        expectQpdfCheck(target, c.password);
        const ProcessResult enc = runProcess("qpdf", {"--show-encryption", "--password=" + QString(c.password), target});
        EXPECT_TRUE(enc.out.contains(c.method)) << c.file << enc.out.toStdString();
        EXPECT_TRUE(pdfText(target, 1, c.password).contains("Inserted")) << c.file;
        QStringList args = {"-list", "-f", "1", "-l", "1"};
        if (*c.password)
            args << "-upw" << c.password;
        const ProcessResult images = runProcess("pdfimages", args << target);
        static const QRegularExpression picture(QStringLiteral("image +40 +30 "));
        EXPECT_TRUE(QString::fromUtf8(images.out).contains(picture)) << c.file << images.out.toStdString();
    }

    TESSIVO_REQUIRE_TOOL("pdfsig");
    const QString signedIn = qpdfCorpusDir() + "/digitally-signed.pdf";
    const QString signedOut = dir + "signed.pdf";
    ASSERT_EQ(stamp({signedIn, signedOut, "--model", m}).exitCode, 0);
    EXPECT_TRUE(readFileBytes(signedOut).startsWith(readFileBytes(signedIn)));
    const ProcessResult sig = runProcess("pdfsig", {signedOut});
    EXPECT_TRUE(sig.out.contains("Signature is Valid")) << sig.out.toStdString();
    EXPECT_TRUE(pdfText(signedOut, 1).contains("Inserted"));
}

// A source PDF encrypted with an empty user password is read; one that
// needs a password, a picture that is no picture or lacks the frame, and a
// rule that does not parse fail the file naming what, writing nothing.
TEST_F(StampObjects, UnreadableFilesAndRulesFailBeforeAnythingIsWritten)
{
    const QString source = write("source.pdf", sourcePdf({{"[0 0 200 300]", 0, false, false}}, {"Secret"}));
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "", "owner", "256", "--", source, dir + "open.pdf"}).exitCode, 0);
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "user", "owner", "256", "--", source, dir + "locked.pdf"}).exitCode, 0);
    const QString target = write("target.pdf", simplePdf(2));
    {
        const QString m = model("open", "{\"objects\":[{\"kind\":3,\"file\":" + jsonText(dir + "open.pdf") + "}]}");
        ASSERT_EQ(stamp({target, dir + "open-out.pdf", "--model", m}).exitCode, 0);
        EXPECT_TRUE(pdfText(dir + "open-out.pdf", 2).contains("Secret"));
    }
    quadrants(40, 30).save(dir + "one.png");
    write("broken.png", "\x89PNG\r\n\x1a\nnot really");
    const struct {
        const char* name;
        QByteArray object;
        const char* named;
    } cases[] = {
        {"locked", "{\"kind\":3,\"file\":" + jsonText(dir + "locked.pdf") + "}", "locked.pdf"},
        {"missing", "{\"kind\":3,\"file\":" + jsonText(dir + "none.pdf") + "}", "none.pdf"},
        {"rule", "{\"kind\":3,\"file\":" + jsonText(source) + ",\"pagesSequence\":\"1,,x\"}", "\"1,,x\""},
        {"picture", "{\"kind\":1,\"file\":" + jsonText(dir + "broken.png") + "}", "broken.png"},
        {"frame", "{\"kind\":1,\"file\":" + jsonText(dir + "one.png") + ",\"frameIndex\":1}", "no frame 2"},
    };
    for (const auto& c : cases) {
        const QString m = model(c.name, "{\"objects\":[{\"kind\":2}," + c.object + "]}");
        const QString out = dir + c.name + "-out.pdf";
        const ProcessResult r = stamp({target, out, "--model", m});
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_TRUE(r.err.contains(c.named)) << c.name << ' ' << r.err.toStdString();
        // One line says why (after what the reader repaired).
        const QStringList lines = QString::fromUtf8(r.err).split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(lines.filter(QRegularExpression("^(?!warning: |QStandardPaths: )")).size(), 1)
            << c.name << ' ' << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out)) << c.name;
    }
}

// A model built from JSON dumps to the same JSON, and the dump builds the
// bytes the model resaves to; a model that carries its files stamps after
// the files have gone.
TEST_F(StampObjects, ModelsBuildDumpAndCarryTheirFiles)
{
    quadrants(40, 30).save(dir + "pic.png");
    const QString source = write("source.pdf", sourcePdf({{"[0 0 200 300]", 0, false, false},
                                                          {"[0 0 200 300]", 0, false, false}},
                                                         {"Carried", "Second"}));
    const QByteArray spec =
        "{\"objects\":[{\"kind\":2,\"anchor\":1,\"rotation\":12.5,\"shapeKind\":0,\"width\":70,\"height\":0,"
        "\"radiusX\":9,\"radiusY\":4,\"lineColor\":\"123456\",\"lineWidth\":3,\"fillColor\":\"ABCDEF\",\"filled\":0,"
        "\"opacity\":40,\"layer\":0},"
        "{\"kind\":2,\"shapeKind\":1,\"width\":10,\"height\":20},"
        "{\"kind\":1,\"anchor\":8,\"file\":" + jsonText(dir + "pic.png") +
        ",\"widthPercent\":50,\"heightPercent\":0,\"keepAspectRatio\":0,\"frameIndex\":0},"
        "{\"kind\":3,\"anchor\":2,\"file\":" + jsonText(source) +
        ",\"widthPercent\":0,\"heightPercent\":75,\"keepAspectRatio\":1,\"pagesSequence\":\"2,1*\","
        "\"actions\":[{\"class\":\"TStampObjectURIOnClickAction\",\"trigger\":\"ttMouseUp\",\"uri\":\"https://e.x/\"}]}],"
        "\"margins\":[1,2,3,4],\"marginUnit\":1,\"marginMode\":1,\"pagesRange\":\"1-2\"}";
    const QString built = model("built", spec);
    ASSERT_FALSE(built.isEmpty());
    const ProcessResult dump = runProbe({"stampmodel", "dump", built});
    ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
    const QJsonObject dumped = QJsonDocument::fromJson(dump.out).object();
    const QJsonArray objects = dumped["objects"].toArray();
    ASSERT_EQ(objects.size(), 4);
    EXPECT_EQ(objects[0].toObject()["lineColor"].toString(), "123456");
    EXPECT_EQ(objects[0].toObject()["fillColor"].toString(), "ABCDEF");
    EXPECT_EQ(objects[0].toObject()["radiusX"].toInt(), 9);
    EXPECT_EQ(objects[1].toObject()["shapeKind"].toInt(), 1);
    EXPECT_EQ(objects[2].toObject()["widthPercent"].toInt(), 50);
    EXPECT_EQ(objects[2].toObject()["keepAspectRatio"].toInt(), 0);
    EXPECT_EQ(objects[3].toObject()["pagesSequence"].toString(), "2,1*");
    EXPECT_EQ(objects[3].toObject()["sourcePage"].toInt(), 2);
    EXPECT_EQ(objects[3].toObject()["file"].toString(), source);
    const QString again = write("again.json", dump.out);
    ASSERT_EQ(runProbe({"stampmodel", "build", again, dir + "again.stp"}).exitCode, 0);
    ASSERT_EQ(runProbe({"stampmodel", "resave", built, dir + "resaved.stp"}).exitCode, 0);
    EXPECT_EQ(readFileBytes(dir + "again.stp"), readFileBytes(built));
    EXPECT_EQ(readFileBytes(dir + "resaved.stp"), readFileBytes(built));

    // Carried: the files travel in the model and are gone from their places.
    const QString carried = model("carried", spec, {"--embed"});
    ASSERT_FALSE(carried.isEmpty());
    ASSERT_TRUE(QFile::rename(dir + "pic.png", dir + "moved.png"));
    ASSERT_TRUE(QFile::rename(source, dir + "moved.pdf"));
    const QString target = write("target.pdf", simplePdf(2));
    const ProcessResult r = stamp({target, dir + "carried.pdf", "--model", carried});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(pdfText(dir + "carried.pdf", 1).contains("Second"));
    EXPECT_TRUE(pdfText(dir + "carried.pdf", 2).contains("Carried"));
    const QByteArray stream = readFileBytes(carried);
    EXPECT_TRUE(stream.contains("emb:\\\\pic.png")) << "the stored name is the leaf";
    EXPECT_FALSE(stream.contains(dir.toUtf8())) << "no path of this machine travels";
    // Saved again, it carries the same files under the same names.
    ASSERT_EQ(runProbe({"stampmodel", "resave", carried, dir + "carried-again.stp"}).exitCode, 0);
    EXPECT_EQ(readFileBytes(dir + "carried-again.stp"), stream);
}

// The numbers of the update (placements, scales, colours) are the same
// bytes under a decimal-comma locale.
TEST_F(StampObjects, TheUpdateIgnoresTheLocale)
{
    quadrants(40, 30).save(dir + "pic.png");
    const QString source = write("source.pdf", sourcePdf({{"[0 0 210.5 297.25]", 90, false, false}}, {"Words"}));
    const QString m = model("m", "{\"objects\":[{\"kind\":2,\"rotation\":30.5,\"width\":33,\"height\":0,\"radiusX\":5,"
                                 "\"radiusY\":7,\"lineColor\":\"336699\",\"fillColor\":\"CC8844\",\"opacity\":45},"
                                 "{\"kind\":1,\"anchor\":5,\"rotation\":-12.25,\"widthPercent\":33,\"file\":" +
                                     jsonText(dir + "pic.png") +
                                     "},{\"kind\":3,\"anchor\":7,\"rotation\":7.5,\"widthPercent\":37,\"heightPercent\":0,"
                                     "\"file\":" + jsonText(source) + "}]}");
    const QString target = write("target.pdf", simplePdf(2, "[0 0 611.5 791.5]"));
    ASSERT_EQ(stamp({target, dir + "c.pdf", "--model", m}).exitCode, 0);
    const QJsonObject json = qpdfJson(dir + "c.pdf");
    const QByteArray over = streamData(json, pageContents(json, 0).last());
    static const QRegularExpression real(QStringLiteral("\\d\\.\\d+ .* cm "));
    EXPECT_TRUE(QString::fromLatin1(over).contains(real)) << "the stamps are placed by real numbers: "
                                                          << over.toStdString();
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    ASSERT_EQ(stamp({target, dir + "de.pdf", "--model", m}).exitCode, 0);
    EXPECT_EQ(readFileBytes(dir + "de.pdf"), readFileBytes(dir + "c.pdf"));
}

// Stretched objects on a page turned by 90 degrees span the page as it is
// shown: a shape of width 0 the shown width less its line, a picture and a
// source page of width 0 the shown width with their proportions kept.
TEST_F(StampObjects, StretchedObjectsSpanTheShownPage)
{
    quadrants().save(dir + "quad.png");
    const QString source = write("quad.pdf", referencePdf(120, 80, "0 g 0 0 120 80 re f"));
    const QString target = write("turned.pdf", blankTarget(1, 90)); // shown 400 x 300
    const struct {
        const char* name;
        QByteArray object;
        QRect inked; // in the page as shown, top-down
    } cases[] = {
        {"shape", "\"kind\":2,\"anchor\":6,\"width\":0,\"height\":20,\"lineWidth\":4,\"lineColor\":\"000000\","
                  "\"fillColor\":\"000000\"",
         QRect(0, 278, 398, 22)}, // 396 wide and 20 high from the corner, the line's outer half beyond
        {"picture", "\"kind\":1,\"anchor\":0,\"widthPercent\":0,\"heightPercent\":0,\"file\":" + jsonText(dir + "quad.png"),
         QRect(0, 0, 400, 267)},
        {"page", "\"kind\":3,\"anchor\":6,\"widthPercent\":0,\"heightPercent\":0,\"file\":" + jsonText(source),
         QRect(0, 33, 400, 267)},
    };
    for (const auto& c : cases) {
        const QString m = model(c.name, "{\"objects\":[{" + c.object + "}],\"options\":[0,0,0,0,0]}");
        const QString out = dir + c.name + ".pdf";
        ASSERT_EQ(stamp({target, out, "--model", m}).exitCode, 0) << c.name;
        const QImage shown = render(out, 1);
        ASSERT_EQ(shown.size(), QSize(400, 300));
        QRect box;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (qGray(shown.pixel(x, y)) < 200)
                    box |= QRect(x, y, 1, 1);
        EXPECT_NEAR(box.left(), c.inked.left(), 1) << c.name;
        EXPECT_NEAR(box.right(), c.inked.right(), 1) << c.name;
        EXPECT_NEAR(box.top(), c.inked.top(), 1) << c.name;
        EXPECT_NEAR(box.bottom(), c.inked.bottom(), 1) << c.name;
    }
}
