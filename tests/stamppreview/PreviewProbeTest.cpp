// The preview as the probe paints it: what a repaint rebuilds, white
// drawings over the checkerboard, dynamic text that never starts a program,
// and each standard font's line as wide as the output's.

#include "stamps/preview/StampPreview.h"
#include "stamps/text/StampTextObject.h"
#include "tests/support/TestSupport.h"
#include "tests/stamppreview/PreviewInk.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cmath>

using namespace tessivo::test;
using tessivo::pdf::engine::kStampModelVersion;
using tessivo::pdf::engine::TStampDesignerPainter;
using namespace tessivo::stamps;

namespace {

QString buildModel(const QString& dir, const QJsonArray& objects)
{
    QDir().mkpath(dir);
    writeFileBytes(dir + "/spec.json", QJsonDocument(QJsonObject{{"objects", objects}}).toJson());
    const QString model = dir + "/model.tsm";
    const ProcessResult built = runProbe({"stampmodel", "build", dir + "/spec.json", model});
    EXPECT_EQ(built.exitCode, 0) << built.err.toStdString();
    return model;
}

// The probe's lines after the first, by object.
std::vector<QJsonObject> objectLines(const ProcessResult& r)
{
    std::vector<QJsonObject> lines;
    for (const QByteArray& line : r.out.split('\n'))
        if (line.contains("\"index\""))
            lines.push_back(QJsonDocument::fromJson(line).object());
    return lines;
}


} // namespace

// Ten repaints and a move: each object is rebuilt once, the moved one is
// placed anew, and every kind is drawn.
TEST(StampPreviewProbe, RepaintsAndMovesRebuildEachObjectOnce)
{
    const QString dir = testTempDir() + "/repaint";
    QDir().mkpath(dir);
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkMagenta);
    ASSERT_TRUE(picture.save(dir + "/p.png"));
    writeFileBytes(dir + "/s.pdf", onePagePdf("0 g 10 10 50 50 re f", 100, 150));
    const QString model = buildModel(
        dir, QJsonArray{QJsonObject{{"kind", 0}, {"text", "Repaint"}, {"size", 30}, {"rotation", 0}},
                        QJsonObject{{"kind", 2}, {"width", 50}, {"height", 40}, {"filled", 1}},
                        QJsonObject{{"kind", 1}, {"file", dir + "/p.png"}, {"anchor", 4}},
                        QJsonObject{{"kind", 3}, {"file", dir + "/s.pdf"}, {"anchor", 8}}});
    const QString png = dir + "/canvas.png";
    const ProcessResult once = runProbe({"stamppreview", model, png});
    ASSERT_EQ(once.exitCode, 0) << once.err.toStdString();
    const ProcessResult r = runProbe({"stamppreview", model, png, "--repaint", "10", "--move", "1:12,-8"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const std::vector<QJsonObject> before = objectLines(once), after = objectLines(r);
    ASSERT_EQ(after.size(), 4u);
    for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(after[i]["rebuilds"].toInt(), 1);
        EXPECT_TRUE(after[i]["usable"].toBool()) << after[i]["problem"].toString().toStdString();
        const QJsonArray a = after[i]["rect"].toArray(), b = before[i]["rect"].toArray();
        const int dx = i == 1 ? 12 : 0, dy = i == 1 ? 8 : 0; // y points upwards, pixels downwards
        EXPECT_EQ(a[0].toInt(), b[0].toInt() + dx);
        EXPECT_EQ(a[1].toInt(), b[1].toInt() + dy);
        EXPECT_EQ(a[2].toInt() - a[0].toInt(), b[2].toInt() - b[0].toInt());
    }
    EXPECT_FALSE(inkBox(QImage(png)).isEmpty());
}

// White text and a white fill stay visible over the checkerboard: the
// canvas differs from the empty model's in at least the text's and the
// fill's pixels.
TEST(StampPreviewProbe, WhiteTextAndFillsShowOverTheCheckerboard)
{
    TESSIVO_REQUIRE_TOOL("compare");
    const QString dir = testTempDir() + "/white";
    const QString empty = buildModel(dir + "/empty", {});
    const QString white = buildModel(
        dir, QJsonArray{QJsonObject{{"kind", 0}, {"text", "WHITE"}, {"size", 60}, {"color", "FFFFFF"},
                                    {"rotation", 0}, {"anchor", 0}, {"offsetX", 5}, {"offsetY", -5}},
                        QJsonObject{{"kind", 2}, {"width", 200}, {"height", 100}, {"filled", 1}, {"anchor", 8},
                                    {"fillColor", "FFFFFF"}, {"lineColor", "FFFFFF"}}});
    for (const QString& m : {empty, white})
        ASSERT_EQ(runProbe({"stamppreview", m, m + ".png", "--checkerboard"}).exitCode, 0);
    const ProcessResult cmp =
        runProcess("compare", {"-metric", "AE", empty + ".png", white + ".png", "null:"});
    bool ok = false;
    const double differing = QString::fromUtf8(cmp.err).trimmed().toDouble(&ok);
    ASSERT_TRUE(ok) << cmp.err.toStdString();
    // The fill covers 200 x 100 pixels, half of them on dark squares.
    EXPECT_GT(differing, 200 * 100 / 3);
}

// Dynamic text names a program and a script: painted twenty times, the
// preview shows both as written and starts nothing.
TEST(StampPreviewProbe, DynamicTextNeverStartsAProgram)
{
    const QString dir = testTempDir() + "/noexec";
    QDir().mkpath(dir);
    const QString marker = dir + "/marker";
    const QString script = dir + "/touch.sh";
    writeFileBytes(script, ("#!/bin/sh\ntouch '" + marker + "'\necho ran\n").toUtf8());
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
    const QString entry = "<Name>T</Name><app>" + script + "</app><WorkDir></WorkDir><params></params>";
    const QString model =
        buildModel(dir, QJsonArray{QJsonObject{{"kind", 0}, {"text", "[X1] and [<Upper>] on [P]"}, {"dynamic", 1},
                                               {"externalApps", QJsonArray{entry}}, {"size", 20}}});
    const QStringList args{"stamppreview", model, dir + "/canvas.png", "--repaint", "20", "--page", "3"};
    // The leak checker cannot run under a tracer.
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "detect_leaks=0");
    const ProcessResult traced = runProcess("strace", QStringList{"-f", "-qq", "-e", "trace=execve", "-o",
                                                                  dir + "/trace.txt", probePath()} + args);
    qputenv("ASAN_OPTIONS", asan);
    if (traced.exitCode == 0) {
        // The probe and the probe it becomes; nothing else.
        const QString trace = QString::fromUtf8(readFileBytes(dir + "/trace.txt"));
        int starts = 0;
        for (const QString& line : trace.split('\n', Qt::SkipEmptyParts)) {
            if (!line.contains("execve("))
                continue;
            ++starts;
            EXPECT_TRUE(line.contains("tessivo-probe")) << line.toStdString();
        }
        EXPECT_GE(starts, 1) << "the trace saw the probe start";
    } else {
        std::cout << "strace cannot trace here (" << traced.err.trimmed().toStdString()
                  << "); the marker alone is checked\n";
        ASSERT_EQ(runProbe(args).exitCode, 0);
    }
    EXPECT_FALSE(QFile::exists(marker)) << "the program ran";
    // The placeholders as written, and the page number evaluated.
    TStampDesignerPainter painter(597, 844, 72, 96);
    TStampTextObject text(nullptr, kStampModelVersion);
    text.SetDynamic(true);
    text.SetText("[X1][<Upper>][P]");
    text.DynTextCfg.ExtApps = std::make_unique<QStringList>(QStringList{entry});
    text.Rotation = 0;
    painter.PageNumber = 3;
    PaintStampTextObject(text, painter, false);
    QPainterPath path;
    double advance = 0;
    QString error;
    ASSERT_TRUE(StandardTextPath(text.Font.MetricsIndex, "[X1][<Upper>]3", path, advance, error));
    const int32_t* m = StandardFontMetrics[text.Font.MetricsIndex - 1];
    EXPECT_EQ(text.PreviewWidth, int(std::lround((advance + std::abs(m[0])) * text.Font.Size * painter.ScaleX / 1000)));
    EXPECT_FALSE(QFile::exists(marker));
}

// Each standard font's line is as wide as the output lays it out: nine
// more letters widen the ink by their widths as the output measures them.
TEST(StampPreviewFonts, EachStandardFontsLineIsAsWideAsTheOutputs)
{
    TStampDesignerPainter painter(597, 844, 72, 96);
    painter.SetSize(597, 844, 72, 96, 595, 842);
    for (int font = 0; font < kStandardFontCount; ++font) {
        SCOPED_TRACE(StandardFontTable[font].PDFName);
        const auto inkWidth = [&](const QByteArray& line) {
            TStampTextObject text(nullptr, kStampModelVersion);
            text.SetText(line);
            text.SetStandardFont(font);
            text.Font.Size = 36;
            text.Rotation = 0;
            painter.Bitmap.fill(Qt::white);
            PaintStampTextObject(text, painter, false);
            EXPECT_TRUE(text.PreviewProblem.isEmpty()) << text.PreviewProblem.toStdString();
            return inkBox(painter.Bitmap).width();
        };
        TStampTextObject measure(nullptr, kStampModelVersion);
        measure.SetStandardFont(font);
        measure.Font.Size = 36;
        const int one = inkWidth("H"), ten = inkWidth("HHHHHHHHHH");
        ASSERT_GT(one, 5) << "the letter is drawn";
        EXPECT_NEAR(ten - one, measure.MeasureTextWidth("HHHHHHHHH") * painter.ScaleX, 1.0);
    }
}
