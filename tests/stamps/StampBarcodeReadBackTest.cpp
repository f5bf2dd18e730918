// Barcode stamps as a reader sees them: stamped through the probe, checked
// by qpdf, rendered by mutool and decoded by zbarimg (linear symbols, QR)
// or ZXingReader (Data Matrix, PDF417, Aztec) to exactly the data; their
// text found by pdftotext and its font by pdffonts; their shapes against
// the zint program's SVG of the same symbol; dynamic data page by page.
#include "StampingTestUtil.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tessivo::test;
using namespace tessivo::test::stamps;

namespace {

#define REQUIRE_BARCODE_ORACLES()                                                                              \
    do {                                                                                                       \
        for (const char* tool : {"qpdf", "mutool", "zbarimg", "ZXingReader", "pdftotext", "pdffonts", "zint",  \
                                 "convert", "compare"})                                                        \
            if (!haveTool(tool))                                                                               \
                GTEST_SKIP() << "tool " << tool << " is not installed; test skipped";                           \
    } while (0)

// The page rendered, and the ink cut out with a quiet zone around it.
QString render(const QString& pdf, int page, int dpi, const QString& png)
{
    const ProcessResult r = runProcess("mutool", {"draw", "-q", "-r", QString::number(dpi), "-c", "rgb", "-o", png,
                                                  pdf, QString::number(page)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString cut = png + ".cut.png";
    const ProcessResult c = runProcess("convert", {png, "-trim", "+repage", "-bordercolor", "white", "-border", "40",
                                                   cut});
    EXPECT_EQ(c.exitCode, 0) << c.err.toStdString();
    return cut;
}

QString decode(const QString& decoder, const QString& png)
{
    if (decoder == "zbar") {
        const ProcessResult r = runProcess("zbarimg", {"-q", "--raw", "-Supca.enable", png});
        return QString::fromUtf8(r.out).trimmed();
    }
    const ProcessResult r = runProcess("ZXingReader", {png});
    for (const QString& line : QString::fromUtf8(r.out).split('\n'))
        if (line.startsWith("Text:")) {
            const QString t = line.mid(5).trimmed();
            return t.mid(1, t.size() - 2);
        }
    return {};
}

class StampBarcodeReadBack : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testTempDir() + "/";
        blank = dir + "blank.pdf";
        // A small page keeps the renderings small.
        ASSERT_TRUE(writeFileBytes(blank, onePagePdf(QByteArray(), 320, 320)));
    }
    QString dir, blank;
};

TEST_F(StampBarcodeReadBack, EverySymbolDecodesToItsData)
{
    REQUIRE_BARCODE_ORACLES();
    // Numbers in the page must not follow the user's locale.
    useDecimalCommaLocale();
    struct Case {
        const char* name;
        QString data;
        const char* decoder;
        bool hasText;
    } cases[] = {
        {"Code 128", "Tessivo-128", "zbar", true},
        {"EAN (European Article Number)", "5901234123457", "zbar", true},
        {"UPC-A", "012345678905", "zbar", true},
        {"Code 39", "CODE39 TEST", "zbar", true},
        {"Code 93", "Code93", "zbar", true},
        {"Codabar", "A12345B", "zbar", true},
        {"QR Code", QString::fromUtf8("Grüße € QR"), "zbar", false},
        {"Data Matrix (ECC200)", "DataMatrix 2026", "zxing", false},
        {"PDF417", "PDF417 stamped", "zxing", false},
        {"Aztec Code", "Aztec stamp", "zxing", false},
    };
    struct Variant {
        int rotate;
        bool opaque;
        bool text;
    } variants[] = {{0, false, true}, {90, true, false}};
    int n = 0;
    for (const Case& c : cases) {
        for (const Variant& v : variants) {
            const QString out = dir + QStringLiteral("bar%1.pdf").arg(n++);
            QStringList args = {blank, out, "--text", c.data, "--barcode", c.name, "--rotate",
                                QString::number(v.rotate), "--size", "9", "--module-width", "1.5"};
            if (v.opaque)
                args << "--opaque" << "--bar-colors" << "000040,FFFFC0";
            if (v.text)
                args << "--show-text";
            const ProcessResult r = stamp(args);
            ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err.toStdString();
            const ProcessResult check = runProcess("qpdf", {"--check", out});
            EXPECT_EQ(check.exitCode, 0) << c.name << ": " << check.out.toStdString();
            const QString png = render(out, 1, 200, out + ".png");
            EXPECT_EQ(decode(c.decoder, png), c.data) << c.name << " rotated " << v.rotate;
            const QString words = QString::fromUtf8(runProcess("pdftotext", {out, "-"}).out).simplified();
            const QString fonts = QString::fromUtf8(runProcess("pdffonts", {out}).out);
            if (v.text && c.hasText) {
                // The text groups of the data, in order, in the stamp's font.
                QString digits = words;
                digits.remove(' ');
                QString expected = c.data;
                expected.remove(' ');
                EXPECT_TRUE(digits.contains(expected) || words.contains(c.data))
                    << c.name << ": " << words.toStdString();
                EXPECT_TRUE(fonts.contains("Helvetica")) << fonts.toStdString();
            } else {
                EXPECT_TRUE(words.isEmpty()) << c.name << ": " << words.toStdString();
                if (!v.text)
                    EXPECT_FALSE(fonts.contains("Helvetica")) << "no font without the text";
            }
        }
    }
}

// The shapes libzint lays out, drawn by us and by the zint program: linear
// bars, a stacked symbol, a matrix and MaxiCode's hexagons and rings.
TEST_F(StampBarcodeReadBack, ShapesMatchTheZintProgram)
{
    REQUIRE_BARCODE_ORACLES();
    struct Case {
        int symbology;
        const char* data;
        int height; // modules
    } cases[] = {{20, "Tessivo", 50}, {55, "Stacked rows", 60}, {58, "Matrix", 21}, {57, "Hexagons and rings", 33}};
    for (const Case& c : cases) {
        const QString tag = QString::number(c.symbology);
        const QString out = dir + "shape" + tag + ".pdf";
        const ProcessResult r = stamp({blank, out, "--text", c.data, "--barcode", tag, "--bar-height",
                                       QString::number(c.height), "--module-width", "1"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // A module is a point: at 144 dots per inch two pixels, as zint's
        // SVG draws a module at scale 1.
        const QString ours = render(out, 1, 144, out + ".png");
        const QString svg = dir + "zint" + tag + ".svg";
        const ProcessResult z = runProcess("zint", {"-b", tag, "-d", c.data, "--notext", "--height",
                                                    QString::number(c.height), "-o", svg});
        ASSERT_EQ(z.exitCode, 0) << z.err.toStdString();
        const QString theirs = dir + "zint" + tag + ".png";
        // MuPDF reads SVG too: at 72 dots per inch a unit is a pixel.
        const QString raw = dir + "zint" + tag + ".raw.png";
        ASSERT_EQ(runProcess("mutool", {"draw", "-q", "-r", "72", "-c", "rgb", "-o", raw, svg}).exitCode, 0);
        // A white frame first: the symbol's own corner may be ink, which
        // trimming would take for the ground.
        ASSERT_EQ(runProcess("convert", {raw, "-bordercolor", "white", "-border", "10", "-trim", "+repage",
                                         "-bordercolor", "white", "-border", "40", theirs})
                      .exitCode,
                  0);
        const QImage a(ours), b(theirs);
        ASSERT_FALSE(a.isNull());
        ASSERT_FALSE(b.isNull());
        EXPECT_LE(std::abs(a.width() - b.width()), 2) << tag.toStdString();
        EXPECT_LE(std::abs(a.height() - b.height()), 2) << tag.toStdString();
        const QString common = QStringLiteral("%1x%2+0+0").arg(std::min(a.width(), b.width())).arg(
            std::min(a.height(), b.height()));
        const QString ca = ours + ".c.png", cb = theirs + ".c.png";
        runProcess("convert", {ours, "-crop", common, "+repage", ca});
        runProcess("convert", {theirs, "-crop", common, "+repage", cb});
        const ProcessResult cmp = runProcess("compare", {"-metric", "AE", "-fuzz", "50%", ca, cb, "null:"});
        const double differing = QString::fromUtf8(cmp.err).split(' ').value(0).toDouble();
        EXPECT_LT(differing, 0.02 * a.width() * a.height()) << tag.toStdString() << ": " << differing << " pixels differ";
    }
}

// Dynamic data: "PG-[p]" as Code 128 and a Bates number as QR Code, each
// page decoding to its own.
TEST_F(StampBarcodeReadBack, DynamicDataPageByPage)
{
    REQUIRE_BARCODE_ORACLES();
    const QString three = dir + "three.pdf";
    ASSERT_TRUE(writeFileBytes(three, simplePdf(3)));
    struct Case {
        QStringList args;
        QStringList expected;
    } cases[] = {
        {{"--text", "PG-[p]", "--barcode", "Code 128"}, {"PG-1", "PG-2", "PG-3"}},
        {{"--text", "[B]", "--barcode", "QR Code", "--bates-start", "41", "--bates-digits", "6"},
         {"Prefix-000041-Suffix", "Prefix-000042-Suffix", "Prefix-000043-Suffix"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString out = dir + QStringLiteral("dyn%1.pdf").arg(n++);
        const ProcessResult r = stamp(QStringList{three, out, "--dynamic", "--module-width", "1.5"} + c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        for (int page = 1; page <= 3; ++page) {
            const QString png = dir + QStringLiteral("dyn%1-%2.png").arg(n).arg(page);
            ASSERT_EQ(runProcess("mutool", {"draw", "-q", "-r", "200", "-o", png, out, QString::number(page)}).exitCode,
                      0);
            EXPECT_EQ(decode("zbar", png), c.expected[page - 1]) << c.args.join(' ').toStdString() << " page " << page;
        }
    }
}

// A run of two files whose data (the file's name) one symbology cannot
// encode: that file is named with libzint's reason and not written; the
// other is stamped.
TEST_F(StampBarcodeReadBack, AFileWhoseDataFailsIsNotWrittenAndTheOtherIs)
{
    REQUIRE_BARCODE_ORACLES();
    const QString bad = dir + "ab_c.pdf", good = dir + "AB-12.PDF";
    ASSERT_TRUE(QFile::copy(blank, bad));
    ASSERT_TRUE(QFile::copy(blank, good));
    const ProcessResult r =
        stamp({bad, dir + "bad-out.pdf", good, dir + "good-out.pdf", "--text", "[f]", "--dynamic", "--barcode", "Code 39"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains("ab_c.pdf")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Invalid character in data")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir + "bad-out.pdf"));
    ASSERT_TRUE(QFile::exists(dir + "good-out.pdf"));
    EXPECT_EQ(decode("zbar", render(dir + "good-out.pdf", 1, 200, dir + "good.png")), "AB-12.PDF");
}

// The probe's model dump carries the block by field and build reads it
// back; the symbology table is libzint's.
TEST_F(StampBarcodeReadBack, ModelDumpAndSymbologyTable)
{
    const ProcessResult table = runProbe({"barcode", "symbologies"});
    ASSERT_EQ(table.exitCode, 0) << table.err.toStdString();
    const QList<QByteArray> lines = table.out.trimmed().split('\n');
    EXPECT_GT(lines.size(), 90);
    bool code128 = false, qr = false;
    for (const QByteArray& line : lines) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        code128 = code128 || (o["number"].toInt() == 20 && o["name"] == "Code 128" && o["text"].toBool());
        qr = qr || (o["number"].toInt() == 58 && o["name"] == "QR Code" && !o["text"].toBool());
    }
    EXPECT_TRUE(code128);
    EXPECT_TRUE(qr);

    const QString spec = dir + "spec.json", model = dir + "model.stp";
    ASSERT_TRUE(writeFileBytes(
        spec, R"({"objects":[{"kind":0,"text":"X","textKind":1,"barcode":{"name":"QR Code","barHeight":72,
        "minModuleWidth":0.5,"showText":1,"transparent":0,"foreColor":"112233","margin":{"top":1,"unit":1}}},
        {"kind":0,"text":"Y","textKind":1,"barcode":{"symbology":30,"known":false}}]})"));
    ASSERT_EQ(runProbe({"stampmodel", "build", spec, model}).exitCode, 0);
    const ProcessResult dump = runProbe({"stampmodel", "dump", model});
    ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
    const QJsonArray objects = QJsonDocument::fromJson(dump.out).object()["objects"].toArray();
    ASSERT_EQ(objects.size(), 2);
    const QJsonObject b = objects[0].toObject()["barcode"].toObject();
    EXPECT_EQ(b["symbology"].toInt(), 58);
    EXPECT_EQ(b["name"].toString(), "QR Code");
    EXPECT_TRUE(b["known"].toBool());
    EXPECT_EQ(b["barHeight"].toDouble(), 72);
    EXPECT_EQ(b["minModuleWidth"].toDouble(), 0.5);
    EXPECT_EQ(b["showText"].toInt(), 1);
    EXPECT_EQ(b["transparent"].toInt(), 0);
    EXPECT_EQ(b["foreColor"].toString(), "112233");
    EXPECT_EQ(b["option3"].toInt(), 0);
    EXPECT_EQ(b["margin"].toObject()["top"].toDouble(), 1);
    EXPECT_EQ(b["margin"].toObject()["unit"].toInt(), 1);
    const QJsonObject unknown = objects[1].toObject()["barcode"].toObject();
    EXPECT_EQ(unknown["symbology"].toInt(), 30);
    EXPECT_FALSE(unknown["known"].toBool());
    // The unknown one is refused by Stamp, naming it; nothing is written.
    const ProcessResult r = stamp({blank, dir + "unknown.pdf", "--model", model});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains("symbology unknown")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir + "unknown.pdf"));
}

} // namespace
