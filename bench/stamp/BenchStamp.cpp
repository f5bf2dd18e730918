// A text stamp on every page of a large file through the stamping engine,
// beside qpdf laying a one-page PDF over every page of the same file:
//   bench_stamp [--repeat N] BIG.pdf
// or, with --objects, a picture and page 1 of another PDF stamped on every
// page, beside qpdf laying that PDF's first page over every page:
//   bench_stamp [--repeat N] --objects PICTURE SOURCE.pdf BIG.pdf
// BIG is the corpus concatenated by qpdf (bench_decrypt --make writes it as
// big.pdf). Ours: an incremental update with one font, one shared content
// stream pair and every page dictionary rewritten, committed to a new file.
// qpdf: `qpdf BIG --overlay stamp.pdf --repeat=1 -- out.pdf`, a full
// rewrite, where stamp.pdf shows the same text. Both outputs are judged by
// qpdf --check; wall time and peak memory are printed.

#include "BenchSupport.h"
#include "pdf/engine/stamping/StampPDFDocument.h"
#include "stamps/objects/StampImageObject.h"
#include "stamps/objects/StampObjectKinds.h"
#include "stamps/objects/StampPDFPageObject.h"
#include "stamps/text/StampTextObject.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

using namespace tessivo;
using namespace tessivo::pdf::engine;
using namespace tessivo::stamps;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = bench::takeRepeat(args);
    QString picture, source;
    if (const qsizetype at = args.indexOf("--objects"); at >= 0 && at + 2 < args.size()) {
        picture = args[at + 1];
        source = args[at + 2];
        args.remove(at, 3);
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_stamp [--repeat N] [--objects PICTURE SOURCE.pdf] BIG.pdf\n");
        return 1;
    }
    const QString big = args[0];
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const bool objects = !picture.isEmpty();
    // The overlay page qpdf lays over each page.
    bench::PdfWriter w;
    const int font = w.add("<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>");
    const int contents = w.addStream("", "BT /F 24 Tf 200 400 Td (CONFIDENTIAL) Tj ET");
    const int pages = w.reserve();
    const int page = w.add("<</Type/Page/Parent " + QByteArray::number(pages) + " 0 R/MediaBox[0 0 612 792]"
                           "/Resources<</Font<</F " + QByteArray::number(font) + " 0 R>>>>/Contents " +
                           QByteArray::number(contents) + " 0 R>>");
    w.set(pages, "<</Type/Pages/Kids[" + QByteArray::number(page) + " 0 R]/Count 1>>");
    const int catalog = w.add("<</Type/Catalog/Pages " + QByteArray::number(pages) + " 0 R>>");
    const QString overlay = dir.filePath("stamp.pdf");
    QFile f(overlay);
    if (!f.open(QIODevice::WriteOnly) || f.write(w.finish(catalog)) < 0)
        return 1;
    f.close();
    const QString laid = objects ? source : overlay;

    RegisterTextStampKind();
    RegisterStampObjectKinds();
    int xobjects = 0;
    double ours = 0, theirs = 0;
    int stamped = 0;
    for (int i = 0; i < repeat; ++i) {
        TStampObjectList model;
        if (objects) {
            auto* image = static_cast<TStampImageObject*>(model.AddNewObject(skImage, kStampModelVersion));
            image->SetImageFileName(picture);
            auto* page = static_cast<TStampPDFPageObject*>(model.AddNewObject(skPDFPage, kStampModelVersion));
            page->SourceFileName = source;
            if (!page->OpenSourceFile(source)) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(source), qPrintable(page->SourceError));
                return 1;
            }
            page->SetPagesSequence("1");
            page->Anchor = recPBottomRight;
        } else {
            auto* text = static_cast<TStampTextObject*>(model.AddNewObject(skText, kStampModelVersion));
            text->SetText("CONFIDENTIAL");
            text->Font = StandardFontParam(4, 0, 24);
            text->Rotation = 0;
        }
        model.FitToPage = 0;
        TDocOpenParams params;
        params.NoPrompt = 1;
        TStampPDFDocument doc(model, params);
        const QString out = dir.filePath("ours.pdf");
        QFile::remove(out);
        QElapsedTimer t;
        t.start();
        if (!doc.StampFile(big, out, "1-_1", false, false, false)) {
            std::fprintf(stderr, "stamping failed: %s\n", qPrintable(doc.LastError));
            return 1;
        }
        ours += double(t.nsecsElapsed()) / 1e6;
        stamped = doc.FilePagesStamped;
        // What the output's resource table holds: each picture frame and
        // source page written once.
        xobjects = 0;
        for (const auto& entry : model.Resources)
            xobjects += entry.first.startsWith("image:") || entry.first.startsWith("pdfpage:");
        const bench::ProcessRun q =
            bench::runProcess({"qpdf", big, "--overlay", laid, "--repeat=1", "--", dir.filePath("qpdf.pdf")});
        if (q.status != 0 && q.status != 3) {
            std::fprintf(stderr, "qpdf failed\n");
            return 1;
        }
        theirs += q.ms;
    }
    for (const char* name : {"ours.pdf", "qpdf.pdf"}) {
        const bench::ProcessRun check = bench::runProcess({"qpdf", "--check", dir.filePath(name)});
        std::printf("qpdf --check %s: %s\n", name, check.status == 0 ? "ok" : "FAILED");
    }
    std::printf("pages stamped: %d\n", stamped);
    if (objects)
        std::printf("picture and page XObjects in the update: %d\n", xobjects);
    std::printf("tessivo stamp (incremental update): %.0f ms, peak %ld KiB\n", ours / repeat, bench::selfPeakKiB());
    std::printf("qpdf --overlay --repeat=1:           %.0f ms, peak %ld KiB\n", theirs / repeat,
                bench::childrenPeakKiB());
    return 0;
}
