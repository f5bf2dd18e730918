// Each kind's preview against the page the stamp engine writes: the model
// built by the probe, stamped on a blank A4 page and drawn by pdftoppm at
// 72 dpi, and painted by the preview at one pixel a point; the ink of both
// must stand in the same place.

#include "pdf/engine/stamp/StampObject.h"
#include "stamps/objects/StampObjectKinds.h"
#include "stamps/preview/StampPreview.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tessivo::test;
using tessivo::pdf::engine::TStampDesignerPainter;
using tessivo::pdf::engine::TStampObjectList;

namespace {

// The box of every pixel that is not white; empty for a blank picture.
QRect inkBox(const QImage& image)
{
    QRect box;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            if ((row[x] & 0xFFFFFF) != 0xFFFFFF)
                box |= QRect(x, y, 1, 1);
    }
    return box;
}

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

// The model painted by the preview on a canvas that holds the A4 page at
// one pixel a point inside a frame of one pixel: the ink in page pixels.
QRect previewInk(const QString& model)
{
    tessivo::stamps::RegisterStampObjectKinds();
    TStampObjectList list;
    QFile f(model);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(list.LoadFromStream(f)) << list.LastError.toStdString();
    TStampDesignerPainter painter(597, 844, 72, 72);
    painter.Bitmap.fill(Qt::white);
    for (int i = 0; i < list.Count(); ++i)
        tessivo::stamps::PaintStampShapeObject(*list.GetItem(i), painter, false);
    return inkBox(painter.Bitmap).translated(-1, -1);
}

} // namespace

TEST(StampPreviewOutput, ShapesStandWhereTheStampedPageShowsThem)
{
    TESSIVO_REQUIRE_TOOL("pdftoppm");
    for (const int anchor : {0, 4, 8}) {
        for (const int rotation : {0, 30}) {
            for (const int opacity : {100, 50}) {
                const QString name = QStringLiteral("shape-%1-%2-%3").arg(anchor).arg(rotation).arg(opacity);
                SCOPED_TRACE(name.toStdString());
                const QJsonObject spec{
                    {"objects",
                     QJsonArray{QJsonObject{{"kind", 2}, {"anchor", anchor}, {"rotation", rotation},
                                            {"opacity", opacity}, {"offsetX", 20}, {"offsetY", -30},
                                            {"shapeKind", 0}, {"width", 100}, {"height", 50},
                                            {"lineColor", "000000"}, {"lineWidth", 1}, {"fillColor", "FF0000"},
                                            {"filled", 1}}}}};
                QString model;
                const QRect output = outputInk(spec, name, model);
                const QRect preview = previewInk(model);
                ASSERT_FALSE(output.isEmpty());
                ASSERT_FALSE(preview.isEmpty()) << "the preview drew nothing";
                EXPECT_NEAR(preview.left(), output.left(), 2);
                EXPECT_NEAR(preview.top(), output.top(), 2);
                EXPECT_NEAR(preview.right(), output.right(), 2);
                EXPECT_NEAR(preview.bottom(), output.bottom(), 2);
            }
        }
    }
}
