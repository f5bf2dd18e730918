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
//
// With --road the whole road of a command-line job instead:
//   bench_stamp --road [--repeat N] [FILES OR FOLDERS...]
// the usable files (qpdf --check clean, unencrypted; the corpus folder when
// none is given) stamped into a folder by the launcher's "Stamp" export
// ("-s", save mode 2: the program, its hidden window and the engine), beside
// `qpdf IN --overlay stamp.pdf --repeat=1 -- OUT` run on each file and beside
// the engine alone (`tessivo-probe stamp IN OUT ...`, one process). The
// medians of the total wall times are printed with the counts of outputs.

#include "BenchSupport.h"
#include "pdf/engine/stamping/StampPDFDocument.h"
#include "stamps/objects/StampImageObject.h"
#include "stamps/objects/StampObjectKinds.h"
#include "stamps/objects/StampPDFPageObject.h"
#include "stamps/text/StampTextObject.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

using namespace tessivo;
using namespace tessivo::pdf::engine;
using namespace tessivo::stamps;

namespace {

// A one-page PDF showing text at the place where the stamp text lands.
QByteArray overlayPdf()
{
    bench::PdfWriter w;
    const int font = w.add("<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>");
    const int contents = w.addStream("", "BT /F 24 Tf 200 400 Td (CONFIDENTIAL) Tj ET");
    const int pages = w.reserve();
    const int page = w.add("<</Type/Page/Parent " + QByteArray::number(pages) + " 0 R/MediaBox[0 0 612 792]"
                           "/Resources<</Font<</F " + QByteArray::number(font) + " 0 R>>>>/Contents " +
                           QByteArray::number(contents) + " 0 R>>");
    w.set(pages, "<</Type/Pages/Kids[" + QByteArray::number(page) + " 0 R]/Count 1>>");
    return w.finish(w.add("<</Type/Catalog/Pages " + QByteArray::number(pages) + " 0 R>>"));
}

bool writeBytes(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

int emptied(const QString& dir)
{
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return 0;
}

int countFiles(const QString& dir)
{
    return int(QDir(dir).entryList(QDir::Files).size());
}

int road(QStringList args, int repeat)
{
    const QStringList usable = [&] {
        QStringList out;
        for (const QString& f : bench::corpusPdfFiles(args))
            if (bench::isCleanPdf(f))
                out << f;
        return out;
    }();
    if (usable.isEmpty())
        return 1;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString work = dir.path();
    qputenv("TESSIVO_CONFIG_ROOT", QFile::encodeName(work + "/config"));
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString overlay = work + "/stamp.pdf";
    const QString spec = work + "/stamp.json";
    const QString templ = work + "/stamp.stp";
    if (!writeBytes(overlay, overlayPdf())
        || !writeBytes(spec, R"({"objects":[{"kind":0,"text":"CONFIDENTIAL","size":24,"rotation":0}]})")
        || bench::runProcess({TESSIVO_PROBE_PATH, "stampmodel", "build", spec, templ}).status != 0) {
        std::fprintf(stderr, "the stamp template cannot be made\n");
        return 1;
    }
    const QString in = work + "/in", roadOut = work + "/road", engineOut = work + "/engine", qpdfOut = work + "/qpdf";
    std::vector<double> roadMs, engineMs, qpdfMs;
    int roadFiles = 0, engineFiles = 0, qpdfFiles = 0;
    for (int r = 0; r < repeat; ++r) {
        const QStringList files = bench::freshCopies(usable, in);
        emptied(roadOut);
        emptied(engineOut);
        emptied(qpdfOut);
        // The list as one name a line, after a byte-order mark.
        QString list = QString(QChar(0xFEFF));
        QStringList probeArgs{TESSIVO_PROBE_PATH, "stamp"};
        for (const QString& f : files) {
            list += f + '\n';
            probeArgs << f << engineOut + '/' + QFileInfo(f).fileName();
        }
        probeArgs << "--model" << templ;
        const bench::ProcessRun ours = bench::runProcess(
            {TESSIVO_LAUNCHER_PATH, "Stamp", "-s", "Template=" + templ, "OutputPath=" + roadOut + '/', list}, 3600000);
        roadMs.push_back(ours.ms);
        roadFiles = countFiles(roadOut);
        const bench::ProcessRun engine = bench::runProcess(probeArgs, 3600000);
        engineMs.push_back(engine.ms);
        engineFiles = countFiles(engineOut);
        double total = 0;
        qpdfFiles = 0;
        for (const QString& f : files) {
            const bench::ProcessRun q = bench::runProcess(
                {"qpdf", f, "--overlay", overlay, "--repeat=1", "--", qpdfOut + '/' + QFileInfo(f).fileName()}, 600000);
            total += q.ms;
            qpdfFiles += (q.status == 0 || q.status == 3) ? 1 : 0;
        }
        qpdfMs.push_back(total);
    }
    std::printf("usable files: %d\n", int(usable.size()));
    std::printf("Stamp export (-s, into a folder): %.0f ms, %d files written\n", bench::median(roadMs), roadFiles);
    std::printf("engine alone (tessivo-probe stamp): %.0f ms, %d files written\n", bench::median(engineMs), engineFiles);
    std::printf("qpdf --overlay, one process a file: %.0f ms, %d files written\n", bench::median(qpdfMs), qpdfFiles);
    std::printf("export / engine: %.2f   export / qpdf: %.2f\n", bench::median(roadMs) / bench::median(engineMs),
                bench::median(roadMs) / bench::median(qpdfMs));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (const qsizetype at = args.indexOf("--road"); at >= 0) {
        args.remove(at);
        const int repeat = bench::takeRepeat(args, 3);
        return road(args, repeat);
    }
    const int repeat = bench::takeRepeat(args);
    QString picture, source;
    if (const qsizetype at = args.indexOf("--objects"); at >= 0 && at + 2 < args.size()) {
        picture = args[at + 1];
        source = args[at + 2];
        args.remove(at, 3);
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_stamp [--repeat N] [--objects PICTURE SOURCE.pdf] BIG.pdf | --road [--repeat N] [FILES...]\n");
        return 1;
    }
    const QString big = args[0];
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const bool objects = !picture.isEmpty();
    // The overlay page qpdf lays over each page.
    const QString overlay = dir.filePath("stamp.pdf");
    if (!writeBytes(overlay, overlayPdf()))
        return 1;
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
