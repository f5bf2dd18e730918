// The painters at their edges: tiny and huge text, tiny turns, white
// drawings, barcodes, missing and multi-frame pictures; what is rebuilt when;
// and what the page painter promises its callers.

#include "pdf/engine/stamp/StampObject.h"
#include "stamps/multimedia/StampMultimediaObject.h"
#include "stamps/objects/StampObjectKinds.h"
#include "stamps/objects/StampImageObject.h"
#include "stamps/objects/StampPDFPageObject.h"
#include "stamps/objects/StampShapeObject.h"
#include "stamps/preview/StampPreview.h"
#include "stamps/text/StampTextObject.h"
#include "tests/support/TestSupport.h"
#include "tests/stamppreview/PreviewInk.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace tessivo::test;
using tessivo::pdf::engine::CallStampObjectDrawEvent;
using tessivo::pdf::engine::kStampModelVersion;
using tessivo::pdf::engine::TStampDesignerPainter;
using tessivo::pdf::engine::TStampObject;
using namespace tessivo::stamps;

namespace {


// Pixels of the cache that are drawn (not transparent) and match want.
int drawnPixels(const QImage& cache, const std::function<bool(QRgb)>& want)
{
    const QImage argb = cache.convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            n += qAlpha(argb.pixel(x, y)) == 255 && want(argb.pixel(x, y));
    return n;
}

std::unique_ptr<TStampTextObject> textObject(const QByteArray& line, int size, int font = 4)
{
    auto text = std::make_unique<TStampTextObject>(nullptr, kStampModelVersion);
    text->SetText(line);
    text->SetStandardFont(font);
    text->Font.Size = size;
    text->Rotation = 0;
    text->Anchor = 0;
    return text;
}

} // namespace

// Tiny text is drawn at two screen points and shown at size / 2 + 0.5; huge
// text and pictures are capped at 5000 pixels a side; a turn too small to
// move a corner by a pixel leaves the cache unturned.
TEST(StampPreviewEdges, SizesScalesAndTinyTurns)
{
    // 0.75 points a pixel; at 0.1 pixels a point a text of 20 points is
    // 1.5 screen points (size 2), of 13 points 0.975 (1), of 6 points 0.45 (0).
    TStampDesignerPainter small(61, 86, 72, 96);
    small.SetSize(61, 86, 72, 96, 590, 840);
    struct SizeCase {
        int size;
        double scale;
    };
    for (const SizeCase c : {SizeCase{30, 1.0}, SizeCase{13, 1.0}, SizeCase{6, 0.5}}) {
        SCOPED_TRACE(c.size);
        auto text = textObject("Tiny", c.size);
        EXPECT_DOUBLE_EQ(TextPreviewScale(*text, small), c.scale);
        PaintStampTextObject(*text, small, false);
        ASSERT_FALSE(text->Preview.isNull());
        const auto& r = text->DesignRect;
        EXPECT_EQ(r[2] - r[0], int(std::lround(text->Preview.width() * c.scale)));
        EXPECT_EQ(r[3] - r[1], int(std::lround(text->Preview.height() * c.scale)));
    }
    // Drawn at two screen points whatever smaller size it has: size 1 and
    // size 0 share one cache.
    auto one = textObject("Tiny", 13), zero = textObject("Tiny", 6);
    PaintStampTextObject(*one, small, false);
    PaintStampTextObject(*zero, small, false);
    EXPECT_EQ(one->Preview.size(), zero->Preview.size());

    TStampDesignerPainter painter(597, 844, 72, 96);
    painter.SetSize(597, 844, 72, 96, 595, 842);
    auto huge = textObject("Huge text", 5000);
    PaintStampTextObject(*huge, painter, false);
    ASSERT_FALSE(huge->Preview.isNull());
    EXPECT_LE(std::max(huge->Preview.width(), huge->Preview.height()), kMaxPreviewSide);
    EXPECT_GT(huge->Preview.width(), kMaxPreviewSide - 2) << "capped, not shrunk further";

    TStampShapeObject shape(nullptr, kStampModelVersion);
    shape.Width = 100;
    shape.Height = 50;
    shape.Filled = 1;
    shape.FillColor = 0x0000FF;
    // max(w, h) x |angle| <= 1: 100 pixels x 0.5 degrees = 0.87.
    shape.Rotation = 0.5f;
    PaintStampShapeObject(shape, painter, false);
    EXPECT_EQ(shape.Preview.size(), QSize(100, 50));
    shape.Rotation = 1.0f;
    shape.Changed = 1;
    PaintStampShapeObject(shape, painter, false);
    EXPECT_EQ(shape.Preview.size(), QSize(101, 52));
}

// Nothing is keyed out by its colour: white text and a white fill are drawn
// opaque; a barcode shows its red error text; a missing picture draws
// nothing, not even its selection frame, and says why.
TEST(StampPreviewEdges, WhiteDrawingsBarcodesAndMissingPictures)
{
    TStampDesignerPainter painter(597, 844, 72, 96);
    painter.SetSize(597, 844, 72, 96, 595, 842);
    const auto white = [](QRgb c) { return (c & 0xFFFFFF) == 0xFFFFFF; };

    auto text = textObject("WHITE", 40);
    text->Font.Color = 0xFFFFFF;
    PaintStampTextObject(*text, painter, false);
    EXPECT_GT(drawnPixels(text->Preview, white), 100);

    TStampShapeObject shape(nullptr, kStampModelVersion);
    shape.Width = 60;
    shape.Height = 40;
    shape.Filled = 1;
    shape.FillColor = 0xFFFFFF;
    PaintStampShapeObject(shape, painter, false);
    EXPECT_GT(drawnPixels(shape.Preview, white), 50 * 30);

    // Data the symbology rejects (letters as EAN-13) shows libzint's reason
    // in red, one line of text; data it takes shows black bars.
    auto barcode = textObject("ABC", 20);
    barcode->TextKind = 1;
    tessivo::stamps::TStampBarcodeSettings ean = barcode->BarcodeSettings();
    ean.Symbology = 13;
    barcode->SetBarcodeSettings(ean);
    PaintStampTextObject(*barcode, painter, false);
    EXPECT_TRUE(barcode->PreviewProblem.isEmpty());
    const auto red = [](QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; };
    EXPECT_GT(drawnPixels(barcode->Preview, red), 200);
    EXPECT_GT(barcode->Preview.width(), 3 * barcode->Preview.height()) << "a line of text, not bars";
    barcode->SetText("5901234123457");
    barcode->Changed = 1;
    PaintStampTextObject(*barcode, painter, false);
    EXPECT_EQ(drawnPixels(barcode->Preview, red), 0);
    EXPECT_GT(drawnPixels(barcode->Preview, [](QRgb c) { return qAlpha(c) > 200 && qRed(c) < 60; }), 200);

    TStampImageObject missing(nullptr, kStampModelVersion);
    missing.SetImageFileName(testTempDir() + "/no-such-picture.png");
    painter.Bitmap.fill(Qt::white);
    PaintStampImageObject(missing, painter, true);
    EXPECT_EQ(inkPixels(painter.Bitmap), 0);
    EXPECT_FALSE(missing.PreviewUsable);
    EXPECT_TRUE(missing.PreviewProblem.contains("no-such-picture.png")) << missing.PreviewProblem.toStdString();
}

// Every multi-frame kind shows the frame its index names and its last for
// an index beyond them (TIFF pages, GIF frames, comic-book pages), and a
// picture's own transparency stays (a PNG's alpha, a GIF's transparent
// colour); the frames are counted and the picture is kept.
TEST(StampPreviewEdges, FramesOfEveryKindAndTheirTransparency)
{
    TESSIVO_REQUIRE_TOOL("convert");
    TESSIVO_REQUIRE_TOOL("zip");
    const QString dir = testTempDir() + "/frames";
    QDir().mkpath(dir);
    const auto make = [&dir](const QStringList& args) {
        const ProcessResult r = runProcess("convert", args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    };
    make({"-size", "30x20", "xc:#ff0000", "xc:#00ff00", "xc:#0000ff", dir + "/three.tif"});
    make({"-size", "30x20", "xc:#ff0000", "xc:#00ff00", "xc:#0000ff", dir + "/three.gif"});
    make({"-size", "30x20", "xc:none", "-fill", "#0000ff", "-draw", "rectangle 10,5 20,15", dir + "/keyed.gif"});
    make({"-size", "30x20", "xc:none", "-fill", "#ff0000", "-draw", "rectangle 10,5 20,15", dir + "/alpha.png"});
    make({"-size", "30x20", "xc:#ffa500", dir + "/a.png"});
    make({"-size", "30x20", "xc:#800080", dir + "/b.png"});
    const ProcessResult zipped =
        runProcess("zip", {"-q", "-j", dir + "/book.cbz", dir + "/a.png", dir + "/b.png"});
    ASSERT_EQ(zipped.exitCode, 0) << zipped.err.toStdString();
    TStampDesignerPainter painter(597, 844, 72, 96);
    painter.SetSize(597, 844, 72, 96, 595, 842);
    struct Case {
        const char* file;
        int frame, frames;
        QRgb centre, corner; // corner 0: transparent
    };
    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255);
    const Case cases[] = {
        {"three.tif", 0, 3, red, red},         {"three.tif", 1, 3, green, green},
        {"three.tif", 9, 3, blue, blue},       {"three.gif", 1, 3, green, green},
        {"three.gif", 9, 3, blue, blue},       {"keyed.gif", 0, 1, blue, 0},
        {"alpha.png", 0, 1, red, 0},           {"book.cbz", 0, 2, qRgb(255, 165, 0), qRgb(255, 165, 0)},
        {"book.cbz", 5, 2, qRgb(128, 0, 128), qRgb(128, 0, 128)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " frame " + std::to_string(c.frame));
        TStampImageObject image(nullptr, kStampModelVersion);
        image.SetImageFileName(dir + "/" + c.file);
        image.FrameIndex = c.frame;
        PaintStampImageObject(image, painter, false);
        ASSERT_TRUE(image.PreviewUsable) << image.PreviewProblem.toStdString();
        EXPECT_EQ(image.FrameCount, c.frames);
        ASSERT_EQ(image.Preview.size(), QSize(30, 20));
        const QImage cache = image.Preview.convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(cache.pixel(15, 10), 0xFF000000 | c.centre);
        EXPECT_EQ(c.corner ? cache.pixel(3, 3) : qAlpha(cache.pixel(3, 3)), c.corner ? (0xFF000000 | c.corner) : 0u);
        ASSERT_TRUE(image.Picture) << "the picture is kept with the object";
    }
}

// Only objects marked changed are rebuilt; moving one only places its cache
// again; a picture is loaded once per object and dropped with a new name.
TEST(StampPreviewEdges, OnlyChangedObjectsAreRebuilt)
{
    const QString dir = testTempDir() + "/caches";
    QDir().mkpath(dir);
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(dir + "/p.png"));
    writeFileBytes(dir + "/s.pdf", onePagePdf("0 g 10 10 50 50 re f", 100, 150));

    tessivo::pdf::engine::TStampObjectList model;
    auto* text = static_cast<TStampTextObject*>(model.Add(std::make_unique<TStampTextObject>(&model, kStampModelVersion)));
    auto* shape = static_cast<TStampShapeObject*>(model.Add(std::make_unique<TStampShapeObject>(&model, kStampModelVersion)));
    auto* image = static_cast<TStampImageObject*>(model.Add(std::make_unique<TStampImageObject>(&model, kStampModelVersion)));
    auto* page = static_cast<TStampPDFPageObject*>(model.Add(std::make_unique<TStampPDFPageObject>(&model, kStampModelVersion)));
    auto* media = static_cast<TStampMultimediaObject*>(model.Add(std::make_unique<TStampMultimediaObject>(&model, kStampModelVersion)));
    shape->Width = shape->Height = 30;
    shape->Anchor = 0;
    image->SetImageFileName(dir + "/p.png");
    ASSERT_TRUE(page->OpenSourceFile(dir + "/s.pdf"));
    page->SelectSourcePage(1);
    media->Width = media->Height = 40;
    text->SetText("Cached");
    AssignStampPreviewPainters(model, true);
    std::vector<int> rebuilds(size_t(model.Count()), 0);
    for (int i = 0; i < model.Count(); ++i) {
        auto paint = model.GetItem(i)->OnDraw;
        ASSERT_TRUE(paint) << "kind " << int(model.GetItem(i)->Kind) << " has a painter";
        model.GetItem(i)->OnDraw = [paint, &rebuilds, i](TStampObject& o, TStampDesignerPainter& p, bool s) {
            rebuilds[size_t(i)] += o.Changed != 0;
            paint(o, p, s);
        };
    }
    TStampDesignerPainter painter(597, 844, 72, 96);
    painter.SetSize(597, 844, 72, 96, 595, 842);
    for (int r = 0; r < 10; ++r)
        model.PaintDesigner(-1, painter);
    const tessivo::imaging::TGraphic* loaded = image->Picture.get();
    ASSERT_TRUE(loaded);
    const auto before = shape->DesignRect;
    shape->OffsetX += 7;
    model.PaintDesigner(-1, painter);
    EXPECT_EQ(shape->DesignRect[0], before[0] + 7) << "a move places the cache anew";
    EXPECT_EQ(rebuilds, std::vector<int>(5, 1));
    for (int i = 0; i < model.Count(); ++i)
        EXPECT_FALSE(model.GetItem(i)->Preview.isNull()) << i << model.GetItem(i)->PreviewProblem.toStdString();

    image->Changed = 1;
    model.PaintDesigner(-1, painter);
    EXPECT_EQ(rebuilds, (std::vector<int>{1, 1, 2, 1, 1}));
    EXPECT_EQ(image->Picture.get(), loaded) << "the picture is loaded once";
    image->SetImageFileName(dir + "/p.png");
    EXPECT_FALSE(image->Picture) << "a new name drops the picture";
}

// A rebuild that fails leaves no cache, nothing drawn and the reason.
TEST(StampPreviewEdges, AFailedRebuildLeavesNothingAndSaysWhy)
{
    const QString dir = testTempDir() + "/failed";
    QDir().mkpath(dir);
    writeFileBytes(dir + "/not-a-picture.png", "this is no picture");
    TStampDesignerPainter painter(597, 844, 72, 96);
    painter.SetSize(597, 844, 72, 96, 595, 842);
    TStampImageObject image(nullptr, kStampModelVersion);
    image.SetImageFileName(dir + "/p.png");
    QImage good(20, 20, QImage::Format_RGB32);
    good.fill(Qt::red);
    ASSERT_TRUE(good.save(dir + "/p.png"));
    PaintStampImageObject(image, painter, false);
    ASSERT_TRUE(image.PreviewUsable);
    // The same object given a damaged file: the old picture is not shown.
    image.SetImageFileName(dir + "/not-a-picture.png");
    painter.Bitmap.fill(Qt::white);
    PaintStampImageObject(image, painter, true);
    EXPECT_TRUE(image.Preview.isNull());
    EXPECT_FALSE(image.PreviewUsable);
    EXPECT_FALSE(image.PreviewProblem.isEmpty());
    EXPECT_EQ(inkPixels(painter.Bitmap), 0);
}

// What callers of the page painter rely on: with the render flag it draws
// the object's page as the image painter does, without it the placeholder
// sheet; each kind gets its own painter, and an image object's new file
// name frees its cached picture.
TEST(StampPreviewContract, PagePainterDrawsAsTheImagePainterWithTheRenderFlag)
{
    int argc = 1;
    char name[] = "stamppreview";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv); // the placeholder's captions
    const QString dir = testTempDir() + "/contract";
    QDir().mkpath(dir);
    writeFileBytes(dir + "/s.pdf", onePagePdf("0 0 1 rg 0 0 100 150 re f", 100, 150));
    TStampDesignerPainter painter(597, 844, 72, 96);
    painter.SetSize(597, 844, 72, 96, 595, 842);
    const auto drawn = [&painter](const std::function<void(TStampPDFPageObject&)>& paint) {
        TStampPDFPageObject page(nullptr, kStampModelVersion);
        EXPECT_TRUE(page.OpenSourceFile(painter.DynamicVars.FileName));
        page.SelectSourcePage(1);
        page.Anchor = 4;
        page.Rotation = 10;
        painter.Bitmap.fill(Qt::white);
        paint(page);
        return painter.Bitmap.copy();
    };
    painter.DynamicVars.FileName = dir + "/s.pdf";
    const QImage asPicture = drawn([&](TStampPDFPageObject& p) { PaintStampImageObject(p, painter, true); });
    const QImage rendered = drawn([&](TStampPDFPageObject& p) { PaintStampPDFPageObject(p, painter, true, true); });
    const QImage sheet = drawn([&](TStampPDFPageObject& p) { PaintStampPDFPageObject(p, painter, true, false); });
    EXPECT_GT(inkPixels(rendered), 90 * 140);
    EXPECT_EQ(rendered, asPicture);
    EXPECT_NE(sheet, rendered);
    // The sheet is mostly paper: far less ink than the blue page.
    EXPECT_LT(inkPixels(sheet), inkPixels(rendered) / 2);

    tessivo::pdf::engine::TStampObjectList model;
    model.Add(std::make_unique<TStampTextObject>(&model, kStampModelVersion));
    model.Add(std::make_unique<TStampImageObject>(&model, kStampModelVersion));
    model.Add(std::make_unique<TStampShapeObject>(&model, kStampModelVersion));
    model.Add(std::make_unique<TStampPDFPageObject>(&model, kStampModelVersion));
    model.Add(std::make_unique<TStampMultimediaObject>(&model, kStampModelVersion));
    AssignStampPreviewPainters(model, false);
    for (int i = 0; i < model.Count(); ++i)
        EXPECT_TRUE(model.GetItem(i)->OnDraw) << "kind " << i;
}

// The kinds as callers make them: each kind's own class from the model's
// virtual constructor, owned by the model, given its kind's painter; a page
// object shows the source page its rule gives the page shown, and a page it
// cannot read stands for an A4 sheet.
TEST(StampPreviewContract, KindsAreMadeByTheirConstructorsAndPagesFollowTheirRule)
{
    RegisterTextStampKind();
    RegisterStampObjectKinds();
    RegisterStampMultimediaKind();
    tessivo::pdf::engine::TStampObjectList model;
    const std::function<bool(TStampObject*)> isKind[] = {
        [](TStampObject* o) { return dynamic_cast<TStampTextObject*>(o) != nullptr; },
        [](TStampObject* o) { return dynamic_cast<TStampImageObject*>(o) != nullptr; },
        [](TStampObject* o) { return dynamic_cast<TStampShapeObject*>(o) != nullptr; },
        [](TStampObject* o) { return dynamic_cast<TStampPDFPageObject*>(o) != nullptr; },
        [](TStampObject* o) { return dynamic_cast<TStampMultimediaObject*>(o) != nullptr; },
    };
    for (uint8_t kind = 0; kind < 5; ++kind) {
        TStampObject* o = model.AddNewObject(kind, kStampModelVersion);
        ASSERT_TRUE(o) << int(kind);
        EXPECT_TRUE(isKind[kind](o)) << int(kind);
        EXPECT_EQ(o->Kind, kind);
        EXPECT_EQ(o->Owner, &model);
    }

    const QString dir = testTempDir() + "/rule";
    QDir().mkpath(dir);
    // Two pages: the first black, the second left white but for a corner.
    const QString two = dir + "/two.pdf";
    writeFileBytes(dir + "/one.pdf", onePagePdf("0 g 0 0 100 100 re f", 100, 100));
    writeFileBytes(dir + "/b.pdf", onePagePdf("0 g 0 0 10 10 re f", 100, 100));
    const ProcessResult joined =
        runProcess("qpdf", {"--empty", "--pages", dir + "/one.pdf", dir + "/b.pdf", "--", two});
    if (joined.exitCode != 0 && joined.exitCode != 3)
        GTEST_SKIP() << "qpdf cannot join the pages: " << joined.err.toStdString();
    TStampPDFPageObject page(nullptr, kStampModelVersion);
    ASSERT_TRUE(page.OpenSourceFile(two));
    page.SetPagesSequence("1,2");
    page.Rotation = 0;
    page.Anchor = 0;
    TStampDesignerPainter painter(597, 844, 72, 96);
    painter.SetSize(597, 844, 72, 96, 595, 842);
    int inked[3] = {};
    for (int shown : {1, 2, 3}) {
        painter.PageNumber = shown;
        painter.Bitmap.fill(Qt::white);
        PaintStampPDFPageObject(page, painter, false, true);
        inked[shown - 1] = inkPixels(painter.Bitmap);
    }
    EXPECT_GT(inked[0], 90 * 90);
    EXPECT_LT(inked[1], 20 * 20);
    EXPECT_GT(inked[1], 0);
    EXPECT_EQ(inked[2], inked[0]) << "the rule cycles back to page 1";

    TStampPDFPageObject missing(nullptr, kStampModelVersion);
    missing.SelectSourcePage(3);
    EXPECT_EQ(missing.PageBoxWidth, 595);
    EXPECT_EQ(missing.PageBoxHeight, 842);
}
