// The stamp designer's preview of a model of 50 objects (20 texts, 12
// shapes, 10 pictures, 8 pages of another PDF) on a canvas of 1000 x 1414
// pixels: the first paint (pictures loaded), a full rebuild (every object
// marked changed) and a re-place (nothing changed), beside pdftoppm -r 121
// drawing the same model stamped on a blank A4 page: what a user would
// render to see the stamp. Ours runs in this process; pdftoppm as a process.
//
//   bench_stamp_preview [--repeat N]

#include "BenchSupport.h"
#include "pdf/engine/stamping/StampPDFDocument.h"
#include "stamps/objects/StampImageObject.h"
#include "stamps/objects/StampObjectKinds.h"
#include "stamps/objects/StampPDFPageObject.h"
#include "stamps/objects/StampShapeObject.h"
#include "stamps/preview/StampPreview.h"
#include "stamps/text/StampTextObject.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

using namespace tessivo;
using namespace tessivo::pdf::engine;
using namespace tessivo::stamps;

namespace {

// A short write counts as a failure too, as the number of bytes written must match. The file is
// closed when f goes out of scope, so callers can open it by name right after.
bool writeFile(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A source page of text and boxes, 300 x 400 points.
QByteArray sourcePdf()
{
    bench::PdfWriter w;
    const int pages = w.reserve();
    const int font = w.add("<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
    QByteArray content = "0.2 0.4 0.8 rg 20 20 260 120 re f 0 g BT /F 18 Tf 30 300 Td ";
    // The lines go down from 300 in steps of 22 points, so the last baseline is at 300 - 7 * 22 =
    // 146, just above the box, which ends at 140.
    for (int i = 0; i < 8; ++i)
        content += "(Line " + QByteArray::number(i) + " of the source page) Tj 0 -22 Td ";
    content += "ET";
    const int contents = w.addStream({}, content);
    const int page = w.add("<</Type/Page/Parent " + QByteArray::number(pages) + " 0 R/MediaBox[0 0 300 400]"
                           "/Resources<</Font<</F " + QByteArray::number(font) + " 0 R>>>>/Contents " +
                           QByteArray::number(contents) + " 0 R>>");
    w.set(pages, "<</Type/Pages/Kids[" + QByteArray::number(page) + " 0 R]/Count 1>>");
    return w.finish(w.add("<</Type/Catalog/Pages " + QByteArray::number(pages) + " 0 R>>"));
}

// A page without Contents is valid and draws nothing, so the stamped output shows the model alone.
// Its 595 x 842 points match the page size given to the designer painter in main.
QByteArray blankPdf()
{
    bench::PdfWriter w;
    const int pages = w.reserve();
    const int page = w.add("<</Type/Page/Parent " + QByteArray::number(pages) + " 0 R/MediaBox[0 0 595 842]>>");
    w.set(pages, "<</Type/Pages/Kids[" + QByteArray::number(page) + " 0 R]/Count 1>>");
    return w.finish(w.add("<</Type/Catalog/Pages " + QByteArray::number(pages) + " 0 R>>"));
}

// Everything is derived from the index, so two calls build equal models: main paints one and
// stamps the other. The object kinds must be registered, and the picture and source files written,
// before the call, as the casts are unchecked and the source PDF is opened here.
void buildModel(TStampObjectList& model, const QString& picture, const QString& source)
{
    for (int i = 0; i < 50; ++i) {
        TStampObject* o = nullptr;
        if (i < 20) {
            auto* text = static_cast<TStampTextObject*>(model.AddNewObject(skText, kStampModelVersion));
            text->SetText("Stamp text number " + QByteArray::number(i));
            // Fonts cycle through the standard set while colour and size grow with i: i = 1 gives
            // colour 0x0503C0 at size 16, and i = 19 reaches size 52.
            text->Font = StandardFontParam(i % kStandardFontCount, 0x0000C0 + i * 0x050300, 14 + i * 2);
            text->Outlined = i % 5 == 4;
            o = text;
        } else if (i < 32) {
            auto* shape = static_cast<TStampShapeObject*>(model.AddNewObject(skShape, kStampModelVersion));
            shape->ShapeKind = i % 2;
            // Indexes here run from 20 to 31, so sizes go from 120 x 80 to 153 x 102.
            shape->Width = 60 + i * 3;
            shape->Height = 40 + i * 2;
            shape->Filled = 1;
            shape->FillColor = 0x20A040 + i;
            shape->LineWidth = 2;
            o = shape;
        } else if (i < 42) {
            auto* image = static_cast<TStampImageObject*>(model.AddNewObject(skImage, kStampModelVersion));
            image->SetImageFileName(picture);
            // Scales from 20 percent at i = 32 to 56 percent at i = 41, so one picture file is
            // drawn at ten different sizes.
            image->WidthPercent = image->HeightPercent = 20 + (i - 32) * 4;
            o = image;
        } else {
            auto* page = static_cast<TStampPDFPageObject*>(model.AddNewObject(skPDFPage, kStampModelVersion));
            page->SourceFileName = source;
            // The source has to be open before a page of it can be selected. The scale set after
            // that runs from 40 to 75 percent.
            page->OpenSourceFile(source);
            page->SelectSourcePage(1);
            page->WidthPercent = page->HeightPercent = 40 + (i - 42) * 5;
            o = page;
        }
        // The multipliers scatter the objects without random numbers, so every run sees the same
        // layout. For i = 10 the anchor is 1, the rotation 170 % 60 - 30 = 20, the offsets -50 and
        // -30, and the opacity 100. Rotation stays within -30 to 29, OffsetX within -60 to 59 and
        // OffsetY within -80 to 79.
        o->Anchor = uint8_t(i % 9);
        o->Rotation = float((i * 17) % 60 - 30);
        o->OffsetX = (i * 37) % 120 - 60;
        o->OffsetY = (i * 53) % 160 - 80;
        o->Opacity = i % 3 == 0 ? 60 : 100;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = bench::takeRepeat(args, 5);
    QTemporaryDir dir;
    const QString picture = dir.filePath("picture.png"), source = dir.filePath("source.pdf"),
                  blank = dir.filePath("blank.pdf"), stamped = dir.filePath("stamped.pdf");
    // Red rises from left to right and green from top to bottom over a fixed blue, so the scaled
    // picture has varying pixels instead of one flat colour.
    QImage photo(600, 400, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb(x * 255 / 600, y * 255 / 400, 128));
    if (!photo.save(picture) || !writeFile(source, sourcePdf()) || !writeFile(blank, blankPdf()))
        return 1;
    RegisterTextStampKind();
    RegisterStampObjectKinds();

    TStampObjectList model;
    buildModel(model, picture, source);
    {
        // The stamper gets a model of its own, so the preview model is still unpainted when the
        // first paint is timed.
        TStampObjectList output;
        buildModel(output, picture, source);
        output.FitToPage = 0;
        TDocOpenParams params;
        params.NoPrompt = 1;
        TStampPDFDocument doc(output, params);
        if (!doc.StampFile(blank, stamped, "1", false, false, false)) {
            std::fprintf(stderr, "stamping failed: %s\n", qPrintable(doc.LastError));
            return 1;
        }
    }
    // Painters are assigned to the objects already in the list, so this follows buildModel and
    // comes before the first paint.
    AssignStampPreviewPainters(model, true);
    TStampDesignerPainter painter(1000, 1414, 72, 96);
    painter.SetSize(1000, 1414, 72, 96, 595, 842);

    QElapsedTimer t;
    t.start();
    // This has to stay the first paint of the model: it includes loading the pictures and pages,
    // which the later timings leave out.
    model.PaintDesigner(-1, painter);
    const double first = double(t.nsecsElapsed()) / 1e6;
    std::vector<double> rebuild, replace, peer;
    for (int run = 0; run < repeat; ++run) {
        // Marking happens before the clock restarts, so rebuild holds just the paint that renews
        // all 50 previews.
        for (int i = 0; i < model.Count(); ++i)
            model.GetItem(i)->Changed = 1;
        t.restart();
        model.PaintDesigner(-1, painter);
        rebuild.push_back(double(t.nsecsElapsed()) / 1e6);
        for (int k = 0; k < 10; ++k) {
            // Only the position changes and Changed isn't set, so the paint can place the existing
            // preview anew. Ten objects are moved in each run, so five runs give a median over 50
            // values. The shifts add up from run to run.
            model.GetItem(k)->OffsetX += 1;
            t.restart();
            model.PaintDesigner(-1, painter);
            replace.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        // 121 dots per inch make the 595-point page 595 * 121 / 72, about 1000 pixels wide, which
        // is the canvas width. Changing the canvas size means changing this number too.
        const bench::ProcessRun p =
            bench::runProcess({"pdftoppm", "-r", "121", "-png", "-singlefile", stamped, dir.filePath("peer")});
        if (p.status != 0) {
            std::fprintf(stderr, "pdftoppm failed\n");
            return 1;
        }
        peer.push_back(p.ms);
    }
    qint64 caches = 0, pictures = 0;
    int unusable = 0;
    for (int i = 0; i < model.Count(); ++i) {
        TStampObject* o = model.GetItem(i);
        // A null image has a size of 0, so objects without a preview add nothing here and are
        // counted in unusable, where true adds 1.
        caches += o->Preview.sizeInBytes();
        unusable += o->Preview.isNull();
        // The casts pick out the two kinds that hold a source picture, and the null tests skip
        // those that have none loaded. Sizes are added per object, so image data shared by several
        // objects would count more than once.
        if (auto* image = dynamic_cast<TStampImageObject*>(o); image && image->Picture)
            pictures += image->Picture->CurrentImage().sizeInBytes();
        if (auto* page = dynamic_cast<TStampPDFPageObject*>(o); page && page->PreviewPicture)
            pictures += page->PreviewPicture->CurrentImage().sizeInBytes();
    }
    painter.Bitmap.save(dir.filePath("ours.png"));
    std::printf("objects without a preview: %d\n", unusable);
    std::printf("| | time (median of %d) |\n|---|---|\n", repeat);
    std::printf("| first paint (pictures and pages loaded) | %.1f ms |\n", first);
    std::printf("| full rebuild (50 objects changed) | %.1f ms |\n", bench::median(rebuild));
    std::printf("| re-place (one object moved) | %.2f ms |\n", bench::median(replace));
    std::printf("| pdftoppm -r 121 of the stamped page | %.1f ms |\n", bench::median(peer));
    // Image sizes are in bytes and are divided by 1048576, while the process peak is already in
    // KiB and is divided by 1024 to give the same unit.
    std::printf("caches %.1f MiB, pictures %.1f MiB, canvas %.1f MiB; process peak %.1f MiB\n",
                double(caches) / 1048576, double(pictures) / 1048576, double(painter.Bitmap.sizeInBytes()) / 1048576,
                double(bench::selfPeakKiB()) / 1024);
    return 0;
}
