// Each kind's preview against the page the stamp engine writes: the model
// built by the probe, stamped on a blank A4 page and drawn by pdftoppm at
// 72 dpi, and painted by the preview at one pixel a point; the ink of both
// must stand in the same place.

#include "pdf/engine/stamp/StampObject.h"
#include "stamps/objects/StampObjectKinds.h"
#include "stamps/text/StampTextObject.h"
#include "stamps/preview/StampPreview.h"
#include "tests/support/TestSupport.h"
#include "tests/stamppreview/PreviewInk.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <vector>

using namespace tessivo::test;
using tessivo::pdf::engine::TStampDesignerPainter;
using tessivo::pdf::engine::TStampObjectList;

namespace {


// The model of spec as the probe builds it, stamped on a blank A4 page: the
// ink of pdftoppm's drawing at 72 dpi.
QRect outputInk(const QJsonObject& spec, const QString& name, QString& model)
{
    const QString dir = testTempDir() + "/" + name;
    QDir().mkpath(dir);
    writeFileBytes(dir + "/spec.json", QJsonDocument(spec).toJson());
    model = dir + "/model.tsm";
    const ProcessResult built = runProbe({"stampmodel", "build", dir + "/spec.json", model});
    EXPECT_EQ(built.exitCode, 0) << built.err.toStdString();
    writeFileBytes(dir + "/blank.pdf", onePagePdf({}, 595, 842));
    const ProcessResult stamped = runProbe({"stamp", dir + "/blank.pdf", dir + "/out.pdf", "--model", model});
    EXPECT_EQ(stamped.exitCode, 0) << stamped.err.toStdString();
    const ProcessResult drawn = runProcess("pdftoppm", {"-r", "72", "-png", "-singlefile", dir + "/out.pdf", dir + "/out"});
    EXPECT_EQ(drawn.exitCode, 0) << drawn.err.toStdString();
    return inkBox(QImage(dir + "/out.png"));
}

// The model painted by the preview, each object by the painter its kind is
// given, on a canvas that holds the A4 page at one pixel a point inside a
// frame of one pixel: the ink in page pixels.
QRect previewInk(const QString& model)
{
    tessivo::stamps::RegisterTextStampKind();
    tessivo::stamps::RegisterStampObjectKinds();
    TStampObjectList list;
    QFile f(model);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(list.LoadFromStream(f)) << list.LastError.toStdString();
    tessivo::stamps::AssignStampPreviewPainters(list, true);
    TStampDesignerPainter painter(597, 844, 72, 72);
    painter.Bitmap.fill(Qt::white);
    for (int i = 0; i < list.Count(); ++i) {
        tessivo::pdf::engine::CallStampObjectDrawEvent(*list.GetItem(i), painter, false);
        EXPECT_EQ(list.GetItem(i)->PreviewProblem.toStdString(), "");
    }
    return inkBox(painter.Bitmap).translated(-1, -1);
}

// What each kind adds to an object of the table, and how far apart the two
// drawings may stand (rasterisers draw glyph edges differently).
struct KindCase {
    const char* name;
    QJsonObject fields;
    int tolerance;
};

std::vector<KindCase> kindCases(const QString& dir)
{
    QDir().mkpath(dir);
    // A picture of no white pixel, so that its ink is its whole rectangle.
    QImage picture(80, 40, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 30));
    for (int x = 0; x < 80; ++x)
        picture.setPixel(x, 0, qRgb(0, 0, 160));
    const QString png = dir + "/picture.png";
    EXPECT_TRUE(picture.save(png));
    // A page filled to its edges in grey.
    const QString pdf = dir + "/source.pdf";
    writeFileBytes(pdf, onePagePdf("0.3 g 0 0 150 90 re f", 150, 90));
    // The same page turned a quarter by /Rotate, written anew by qpdf.
    const QString turned = dir + "/turned.pdf";
    writeFileBytes(dir + "/turned-raw.pdf",
                   onePagePdf("0.3 g 0 0 150 90 re f 0 g 0 0 20 90 re f", 150, 90).replace("/MediaBox", "/Rotate 90 /MediaBox"));
    const ProcessResult fixed = runProcess("qpdf", {dir + "/turned-raw.pdf", turned});
    EXPECT_TRUE(fixed.exitCode == 0 || fixed.exitCode == 3) << fixed.err.toStdString();
    return {
        {"text", QJsonObject{{"kind", 0}, {"text", "Preview Wj"}, {"font", "Times-Roman"}, {"size", 36},
                             {"color", "FF0000"}},
         3},
        {"shape", QJsonObject{{"kind", 2}, {"shapeKind", 0}, {"width", 100}, {"height", 50}, {"lineColor", "000000"},
                              {"lineWidth", 1}, {"fillColor", "FF0000"}, {"filled", 1}},
         2},
        {"picture", QJsonObject{{"kind", 1}, {"file", png}, {"widthPercent", 150}, {"heightPercent", 100}}, 2},
        {"page", QJsonObject{{"kind", 3}, {"file", pdf}, {"widthPercent", 80}, {"heightPercent", 80}}, 2},
        {"turned page", QJsonObject{{"kind", 3}, {"file", turned}, {"widthPercent", 100}, {"heightPercent", 100}}, 2},
    };
}

} // namespace

TEST(StampPreviewOutput, EveryKindStandsWhereTheStampedPageShowsIt)
{
    TESSIVO_REQUIRE_TOOL("pdftoppm");
    TESSIVO_REQUIRE_TOOL("qpdf");
    for (const KindCase& kind : kindCases(testTempDir() + "/kinds")) {
        for (const int anchor : {0, 4, 8}) {
            for (const int rotation : {0, 30}) {
                for (const int opacity : {100, 50}) {
                    const QString name =
                        QStringLiteral("%1-%2-%3-%4").arg(kind.name).arg(anchor).arg(rotation).arg(opacity);
                    SCOPED_TRACE(name.toStdString());
                    QJsonObject object = kind.fields;
                    object["anchor"] = anchor;
                    object["rotation"] = rotation;
                    object["opacity"] = opacity;
                    object["offsetX"] = 20;
                    object["offsetY"] = -30;
                    QString model;
                    const QRect output = outputInk(QJsonObject{{"objects", QJsonArray{object}}}, name, model);
                    const QRect preview = previewInk(model);
                    ASSERT_FALSE(output.isEmpty());
                    ASSERT_FALSE(preview.isEmpty()) << "the preview drew nothing";
                    EXPECT_NEAR(preview.left(), output.left(), kind.tolerance);
                    EXPECT_NEAR(preview.top(), output.top(), kind.tolerance);
                    EXPECT_NEAR(preview.right(), output.right(), kind.tolerance);
                    EXPECT_NEAR(preview.bottom(), output.bottom(), kind.tolerance);
                }
            }
        }
    }
}
