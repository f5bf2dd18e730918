// The reader's PDF page object: the objects of every page of each file
// listed through the handler, beside `pdfimages -list` of the same file, and
// hit tests at random points of every page, as the window thread makes them
// on each mouse move.
//
//   bench_reader_page [--repeat N] [--files N] [--hits N] [--images 1] [DIR|FILE]...
//   bench_reader_page --objects FILE      (a process of ours: every page's
//                     objects; one JSON line)
//   bench_reader_page --hit-tests N FILE  (a process of ours: every page
//                     kept at 96 dpi, then N hit tests per page; one JSON
//                     line with the time of each hit test)
//
// Each file is a process of ours and a process of pdfimages, taking turns
// (who goes first changes from file to file); the files are the first N
// (30) of the folders, in name order, that open without a password and
// that pdfimages lists (with --images 1, lists at least one image). Figures are medians of the passes (3 by default).

#include "BenchSupport.h"
#include "ReaderBench.h"

#include "reader/framework/ReaderDocuments.h"
#include "reader/pdf/PdfDocumentHandler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

using namespace tessivo;
using namespace tessivo::reader;
using tessivo::bench::median;
using tessivo::bench::serveUntil;
using tessivo::bench::TBenchView;

namespace {

// Images drawn, those inside forms too, as pdfimages counts them.
qint64 countImages(const std::vector<TPDFPageObject>& objects)
{
    qint64 images = 0;
    for (const TPDFPageObject& o : objects)
        images += (o.Type == FPDF_PAGEOBJ_IMAGE) + countImages(o.Children);
    return images;
}

// A process of ours: the file opened as the reader opens it, then every
// page's objects (hits 0), or every page kept at 96 dpi and hits hit tests
// at random points of it.
int runOne(int argc, char** argv, int hits, const QString& file)
{
    // Listing objects draws nothing: the process needs no platform plugin.
    std::unique_ptr<QCoreApplication> app(hits ? new QGuiApplication(argc, argv) : new QCoreApplication(argc, argv));
    QElapsedTimer inside;
    inside.start();
    RegisterPdfDocumentHandler();
    bench::TBenchDocuments session;
    TReaderDocuments& documents = session.Documents;
    bool settled = false;
    documents.OnOpenSettled = [&] { settled = true; };
    documents.OnPasswordNeeded = [&](const TWorkTaskPtr&) { settled = true; };
    if (!documents.OpenDocument(file, nullptr, false, nullptr, true, 0, 0) || !serveUntil([&] { return settled; }))
        return 2;
    TDocumentRenderHandler* handler = documents.CurrentHandler();
    if (!handler || !handler->Loaded)
        return 2;
    const int pages = handler->GetPageCount();
    QJsonObject result{{"pages", pages}};
    if (hits == 0) {
        qint64 objects = 0, images = 0;
        std::vector<TPDFPageObject> list;
        for (int i = 0; i < pages; ++i) {
            auto* page = static_cast<TPDFDocPage*>(handler->GetPage(i)->GetObject());
            if (!page->GetObjects(list))
                return 3;
            objects += qint64(list.size());
            images += countImages(list);
        }
        result.insert(QStringLiteral("objects"), objects);
        result.insert(QStringLiteral("images"), images);
        result.insert(QStringLiteral("ms"), inside.nsecsElapsed() / 1e6);
    } else {
        std::mt19937 random(20261216);
        std::vector<double> each;
        each.reserve(size_t(pages) * size_t(hits));
        int links = 0, text = 0;
        double firstMax = 0;
        QElapsedTimer clock;
        for (int i = 0; i < pages; ++i) {
            TDocPage* page = handler->GetPage(i)->GetObject();
            const QRect rect(0, 0, std::max(1, int(std::lround(page->GetWidth() * 96 / 72))),
                             std::max(1, int(std::lround(page->GetHeight() * 96 / 72))));
            // A pending rendering answers nothing: the pointer is tested
            // over a page the view shows, once the text read after its
            // rendering has arrived too.
            page->Visible = true;
            page->Prefetch(rect);
            if (!serveUntil([&] { return page->GetRenderState() != 1 && handler->WorkSettled(); }))
                return 2;
            std::uniform_int_distribution<int> x(0, rect.width() - 1), y(0, rect.height() - 1);
            QString hint;
            for (int n = 0; n < hits; ++n) {
                const int px = x(random), py = y(random);
                clock.start();
                const int hit = page->HitTest(rect, px, py, Qt::NoModifier, hint, 6);
                each.push_back(clock.nsecsElapsed() / 1e3);
                // The first test over a text loads the page's text.
                if (n == 0)
                    firstMax = std::max(firstMax, each.back());
                links += hit == 1;
                text += hit == 2;
            }
            page->Visible = false;
            page->ReleaseRendering();
        }
        std::sort(each.begin(), each.end());
        double sum = 0;
        for (double us : each)
            sum += us;
        result.insert(QStringLiteral("tests"), qint64(each.size()));
        result.insert(QStringLiteral("meanUs"), each.empty() ? 0.0 : sum / double(each.size()));
        result.insert(QStringLiteral("p99Us"), each.empty() ? 0.0 : each[each.size() * 99 / 100]);
        result.insert(QStringLiteral("maxUs"), each.empty() ? 0.0 : each.back());
        result.insert(QStringLiteral("firstMaxUs"), firstMax);
        result.insert(QStringLiteral("links"), links);
        result.insert(QStringLiteral("text"), text);
    }
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    return 0;
}

QStringList pdfimagesList(const QString& file)
{
    return {QStringLiteral("pdfimages"), QStringLiteral("-list"), file};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--objects") == 0)
        return runOne(1, argv, 0, QString::fromLocal8Bit(argv[2]));
    if (argc == 4 && std::strcmp(argv[1], "--hit-tests") == 0)
        return runOne(1, argv, std::max(1, std::atoi(argv[2])), QString::fromLocal8Bit(argv[3]));

    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = bench::takeRepeat(args, 3);
    const int wanted = bench::takeIntOption(args, "--files", 30);
    const int hits = bench::takeIntOption(args, "--hits", 1000);
    // --images 1: only files with at least one image.
    const bool withImages = bench::takeIntOption(args, "--images", 0) != 0;
    const QString self = QCoreApplication::applicationFilePath();
    const QStringList candidates = bench::corpusPdfFiles(args);

    // The files: open without a password, pdfimages lists them.
    QStringList files;
    int totalPages = 0;
    qint64 totalObjects = 0, totalImages = 0;
    for (const QString& file : candidates) {
        if (files.size() >= wanted)
            break;
        const QByteArray list = bench::toolOutput(pdfimagesList(file));
        // A header of two lines, then a row per image.
        if (list.isEmpty() || (withImages && list.count('\n') < 3))
            continue;
        const QJsonObject line =
            QJsonDocument::fromJson(bench::toolOutput({self, QStringLiteral("--objects"), file})).object();
        if (line.isEmpty())
            continue;
        files << file;
        totalPages += line[QStringLiteral("pages")].toInt();
        totalObjects += line[QStringLiteral("objects")].toInteger();
        totalImages += line[QStringLiteral("images")].toInteger();
    }
    std::printf("%lld files, %d pages, %lld objects (%lld images), %d passes\n", qlonglong(files.size()),
                totalPages, qlonglong(totalObjects), qlonglong(totalImages), repeat);

    std::vector<double> oursMs, theirsMs, ratio;
    long peakKb = 0;
    for (int pass = 0; pass < repeat; ++pass) {
        double ours = 0, theirs = 0;
        for (int i = 0; i < files.size(); ++i) {
            const auto runOurs = [&] {
                const bench::TimedRun run = bench::runTimed({self, QStringLiteral("--objects"), files[i]}, 120000);
                ours += run.wallMs;
                peakKb = std::max(peakKb, run.peakKb);
            };
            const auto runTheirs = [&] { theirs += bench::runTimed(pdfimagesList(files[i]), 120000).wallMs; };
            if ((i + pass) % 2) {
                runTheirs();
                runOurs();
            } else {
                runOurs();
                runTheirs();
            }
        }
        oursMs.push_back(ours / files.size());
        theirsMs.push_back(theirs / files.size());
        ratio.push_back(ours / theirs);
    }
    // The child's own figure: from the open to every page's objects listed,
    // without the start of the process.
    std::vector<double> insideMs;
    for (int pass = 0; pass < repeat; ++pass) {
        double inside = 0;
        for (const QString& file : files)
            inside += QJsonDocument::fromJson(bench::toolOutput({self, QStringLiteral("--objects"), file}))
                          .object()[QStringLiteral("ms")]
                          .toDouble();
        insideMs.push_back(inside / files.size());
    }
    std::printf("objects per file (whole processes): ours %.2f ms, pdfimages -list %.2f ms, ratio %.2f; "
                "ours from the open to the objects listed %.2f ms; our peak %.1f MB\n",
                median(oursMs), median(theirsMs), median(ratio), median(insideMs), peakKb / 1024.0);

    // Hit tests: one process per file per pass; the mean, the 99th
    // percentile and the slowest of each pass over all files.
    std::vector<double> meanUs, p99Us, maxUs, firstUs;
    qint64 tests = 0, links = 0, text = 0;
    for (int pass = 0; pass < repeat; ++pass) {
        double sum = 0, worst = 0, firstWorst = 0;
        std::vector<double> p99;
        qint64 count = 0;
        for (const QString& file : files) {
            const QJsonObject line = QJsonDocument::fromJson(
                                         bench::toolOutput({self, QStringLiteral("--hit-tests"),
                                                            QString::number(hits), file}))
                                         .object();
            if (line.isEmpty())
                continue;
            const qint64 n = line[QStringLiteral("tests")].toInteger();
            sum += line[QStringLiteral("meanUs")].toDouble() * double(n);
            count += n;
            worst = std::max(worst, line[QStringLiteral("maxUs")].toDouble());
            firstWorst = std::max(firstWorst, line[QStringLiteral("firstMaxUs")].toDouble());
            p99.push_back(line[QStringLiteral("p99Us")].toDouble());
            if (pass == 0) {
                links += line[QStringLiteral("links")].toInteger();
                text += line[QStringLiteral("text")].toInteger();
            }
        }
        tests = count;
        meanUs.push_back(count ? sum / double(count) : 0);
        p99Us.push_back(p99.empty() ? 0 : *std::max_element(p99.begin(), p99.end()));
        maxUs.push_back(worst);
        firstUs.push_back(firstWorst);
    }
    std::printf("hit tests at 96 dpi: %lld per pass (%lld on links, %lld on text in the first); mean %.1f us, "
                "largest per-file 99th percentile %.1f us, slowest %.1f us, slowest first test of a page %.1f us\n",
                qlonglong(tests), qlonglong(links), qlonglong(text), median(meanUs), median(p99Us), median(maxUs),
                median(firstUs));
    return 0;
}
