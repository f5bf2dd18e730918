// Barcode stamps on many pages: a 1,000-page file stamped with a Code 128
// and a QR Code of the page number ("[p]") on every page through the
// stamping engine, beside the zint program writing the same 2,000 symbols
// as SVG files in its batch mode (one run per symbology):
//   bench_stamp_barcode [--repeat N] [--pages N]
// Ours: one incremental update holding every page's two symbols as vector
// content. Both outputs are checked (qpdf --check, the SVG count); wall
// times (medians) and peak memory are printed.

#include "BenchSupport.h"
#include "pdf/engine/stamping/StampPDFDocument.h"
#include "stamps/barcode/StampBarcode.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

using namespace tessivo;
using namespace tessivo::pdf::engine;
using namespace tessivo::stamps;

namespace {

// The number of the page tree is reserved before any page is written, because each page names it
// as its Parent while the Kids list is complete only after the loop. All pages point to one shared
// empty content stream.
QByteArray pagesPdf(int count)
{
    bench::PdfWriter w;
    const int contents = w.addStream("", "");
    const int pages = w.reserve();
    QByteArray kids;
    for (int i = 0; i < count; ++i)
        kids += QByteArray::number(w.add("<</Type/Page/Parent " + QByteArray::number(pages) +
                                         " 0 R/MediaBox[0 0 612 792]/Contents " + QByteArray::number(contents) +
                                         " 0 R>>")) +
                " 0 R ";
    w.set(pages, "<</Type/Pages/Kids[" + kids + "]/Count " + QByteArray::number(count) + ">>");
    return w.finish(w.add("<</Type/Catalog/Pages " + QByteArray::number(pages) + " 0 R>>"));
}

// Adds one object whose text is the token "[p]", marked dynamic so that each page gets its own
// number as the symbol's data. The cast is unchecked: it relies on skText creating a
// TStampTextObject, so the text kind has to be registered first.
void addBarcode(TStampObjectList& model, int symbology, uint8_t anchor)
{
    auto* t = static_cast<TStampTextObject*>(model.AddNewObject(skText, kStampModelVersion));
    t->SetText("[p]");
    t->SetDynamic(true);
    t->TextKind = 1;
    t->Rotation = 0;
    t->Anchor = anchor;
    TStampBarcodeSettings s;
    s.Symbology = symbology;
    t->SetBarcodeSettings(s);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = bench::takeRepeat(args, 3);
    const int pages = bench::takeIntOption(args, "--pages", 1000);
    // Both calls come before the first model is built: addBarcode asks the list for a skText
    // object, and the stamper draws its settings as a symbol.
    RegisterTextStampKind();
    InstallBarcodeRenderer();
    QTemporaryDir dir;
    const QString input = dir.filePath("pages.pdf");
    {
        // The block ends the life of the QFile, which closes it and flushes its buffer, so the
        // whole input is on disk before the stamper opens it by name.
        QFile f(input);
        if (!f.open(QIODevice::WriteOnly) || f.write(pagesPdf(pages)) < 0)
            return 1;
    }
    // One number a line, counted from 1, so zint encodes the same data as "[p]" gives on the
    // pages: three pages make "1\n2\n3\n" and three symbols in each batch.
    QByteArray numbers;
    for (int i = 1; i <= pages; ++i)
        numbers += QByteArray::number(i) + '\n';
    const QString list = dir.filePath("numbers.txt");
    {
        QFile f(list);
        if (!f.open(QIODevice::WriteOnly) || f.write(numbers) < 0)
            return 1;
    }

    std::vector<double> ours, theirs;
    long theirPeak = 0;
    for (int run = 0; run < repeat; ++run) {
        TStampObjectList model;
        // 20 and 58 are the same symbology numbers that zint gets with -b below, so a change here
        // needs the same change there. The anchors 0 and 8 differ to keep the two symbols apart on
        // the page.
        addBarcode(model, 20, 0);
        addBarcode(model, 58, 8);
        TDocOpenParams params;
        params.NoPrompt = 1;
        TStampPDFDocument stamper(model, params);
        const QString out = dir.filePath(QStringLiteral("out%1.pdf").arg(run));
        QElapsedTimer t;
        t.start();
        if (!stamper.StampFile(input, out, "1-_1", false, false, true)) {
            std::fprintf(stderr, "stamping failed: %s\n", qPrintable(stamper.LastError));
            return 1;
        }
        ours.push_back(double(t.elapsed()));
        // The time is already stored, so the check costs the result nothing. The first output
        // stands for the rest, since each run stamps the same input with the same model.
        if (run == 0 && bench::runProcess({"qpdf", "--check", out}).status != 0) {
            std::fprintf(stderr, "qpdf --check fails on our output\n");
            return 1;
        }

        const QString svgs = dir.filePath(QStringLiteral("svg%1").arg(run));
        QDir().mkpath(svgs);
        // The folder exists before the clock restarts. One measurement then spans both zint runs,
        // as the single stamping run above also makes both symbologies.
        t.restart();
        for (const char* symbology : {"20", "58"}) {
            long peak = 0;
            // In batch mode zint replaces the tildes with the symbol's sequence number, giving
            // names such as 20-00001.svg. The symbology in front keeps the second batch from
            // overwriting the first.
            if (!bench::spawnAndWait({"zint", "-b", symbology, "--batch", "--filetype=svg", "-i", list, "-o",
                                      svgs + "/" + symbology + "-~~~~~.svg"},
                                     peak, 600000)) {
                std::fprintf(stderr, "zint failed\n");
                return 1;
            }
            // The two processes run one after the other, so the larger peak is kept and not the
            // sum.
            theirPeak = std::max(theirPeak, peak);
        }
        theirs.push_back(double(t.elapsed()));
        // Each run has its own folder, so files of an earlier run can't make up for missing ones:
        // 1,000 pages must leave 2,000 files.
        const int written = int(QDir(svgs).entryList({"*.svg"}, QDir::Files).size());
        if (written != 2 * pages) {
            std::fprintf(stderr, "zint wrote %d of %d symbols\n", written, 2 * pages);
            return 1;
        }
    }
    std::printf("%d pages, Code 128 and QR Code of the page number on each (median of %d runs)\n", pages, repeat);
    std::printf("ours (stamped file):        %8.0f ms  peak %ld KiB\n", bench::median(ours), bench::selfPeakKiB());
    std::printf("zint (SVG symbols alone):   %8.0f ms  peak %ld KiB\n", bench::median(theirs), theirPeak);
    return 0;
}
