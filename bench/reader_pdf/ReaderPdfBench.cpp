// The reader's PDF handler page by page: every page of each file shown at
// 100% (96 dpi) through the handler's worker, as the page view asks for
// them one after the other, beside `mutool draw -r 96 -o out-%d.png` of the
// same pages in the same run; and the first page of a long file, from the
// open to the page shown, beside mutool drawing that page alone.
//
//   bench_reader_pdf [--repeat N] [--files N] [--long FILE] [DIR|FILE]...
//   bench_reader_pdf --one DPI FIRST FILE   (a process of ours: the file's
//                    pages, or only its first with FIRST 1; one JSON line)
//
// Each file is a process of ours and a process of mutool, taking turns
// (who goes first changes from file to file); the files are the first N
// (30) of the folders, in name order, that open without a password and that
// mutool draws whole. Figures are medians of the passes (3 by default):
// wall time of the whole processes, per page; peak resident memory of ours.

#include "BenchSupport.h"
#include "ReaderBench.h"

#include "reader/framework/ReaderDocuments.h"
#include "reader/framework/RenderBudget.h"
#include "reader/pdf/PdfDocumentHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace tessivo;
using namespace tessivo::reader;
using tessivo::bench::median;
using tessivo::bench::serveUntil;
using tessivo::bench::TBenchView;

namespace {

// A process of ours: opens the file as the reader does and shows its pages
// one after the other at dpi (only the first with firstOnly).
int runOne(int argc, char** argv, double dpi, bool firstOnly, const QString& file)
{
    QGuiApplication app(argc, argv);
    RegisterPdfDocumentHandler();
    bench::TBenchDocuments session;
    TReaderDocuments& documents = session.Documents;
    QElapsedTimer clock;
    clock.start();
    TDocumentRenderHandler* handler = bench::openSettled(documents, file);
    if (!handler)
        return 2;
    const double openMs = clock.nsecsElapsed() / 1e6;
    double firstMs = 0;
    const int pages = firstOnly ? std::min(1, handler->GetPageCount()) : handler->GetPageCount();
    int shown = 0;
    for (int i = 0; i < pages; ++i) {
        TDocPage* page = handler->GetPage(i)->GetObject();
        const QSize size(std::max(1, int(std::lround(page->GetWidth() * dpi / 72))),
                         std::max(1, int(std::lround(page->GetHeight() * dpi / 72))));
        page->Visible = true;
        page->Prefetch(QRect(QPoint(0, 0), size));
        if (!serveUntil([&] { return page->GetRenderState() != 1; }))
            return 2;
        page->Visible = false;
        shown += page->HasRendering() ? 1 : 0;
        if (i == 0)
            firstMs = clock.nsecsElapsed() / 1e6;
    }
    const QJsonObject result{{"openMs", openMs},
                             {"firstMs", firstMs},
                             {"totalMs", clock.nsecsElapsed() / 1e6},
                             {"pages", pages},
                             {"shown", shown},
                             {"budgetMb", double(TRenderBudget::Instance().Limit() >> 20)}};
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    return shown == pages ? 0 : 3;
}

int pageCount(const QString& file)
{
    const QByteArray info = bench::toolOutput({QStringLiteral("mutool"), QStringLiteral("info"), file});
    for (const QByteArray& line : info.split('\n'))
        if (line.startsWith("Pages:"))
            return line.mid(6).trimmed().toInt();
    return 0;
}

struct Figures {
    std::vector<double> oursMs, mutoolMs, ratio;
    long peakKb = 0;
    int pages = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--one") == 0)
        return runOne(1, argv, std::atof(argv[2]), std::atoi(argv[3]) != 0, QString::fromLocal8Bit(argv[4]));

    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = bench::takeRepeat(args, 3);
    const int wanted = bench::takeIntOption(args, "--files", 30);
    QString longFile;
    if (args.size() >= 2 && args[0] == QLatin1String("--long")) {
        longFile = args[1];
        args = args.mid(2);
    }
    const QString self = QCoreApplication::applicationFilePath();
    const QStringList candidates = bench::corpusPdfFiles(args);
    QTemporaryDir out;

    // The files: open without a password, mutool draws every page.
    QStringList files;
    std::vector<int> pages;
    for (const QString& file : candidates) {
        if (files.size() >= wanted)
            break;
        const int count = pageCount(file);
        if (count <= 0)
            continue;
        const bench::TimedRun ours = bench::runTimed({self, QStringLiteral("--one"), QStringLiteral("96"),
                                                      QStringLiteral("0"), file});
        const bench::TimedRun mutool =
            bench::runTimed({QStringLiteral("mutool"), QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                             QStringLiteral("96"), QStringLiteral("-o"), out.filePath(QStringLiteral("out-%d.png")), file});
        if (!ours.ok || !mutool.ok)
            continue;
        files << file;
        pages.push_back(count);
    }
    int totalPages = 0;
    for (int count : pages)
        totalPages += count;
    std::printf("%lld files, %d pages, %d passes\n", qlonglong(files.size()), totalPages, repeat);

    Figures all;
    for (int pass = 0; pass < repeat; ++pass) {
        double ours = 0, mutool = 0;
        for (int i = 0; i < files.size(); ++i) {
            const auto runOurs = [&] {
                const bench::TimedRun run = bench::runTimed(
                    {self, QStringLiteral("--one"), QStringLiteral("96"), QStringLiteral("0"), files[i]}, 120000);
                ours += run.wallMs;
                all.peakKb = std::max(all.peakKb, run.peakKb);
            };
            const auto runMutool = [&] {
                mutool += bench::runTimed({QStringLiteral("mutool"), QStringLiteral("draw"), QStringLiteral("-q"),
                                           QStringLiteral("-r"), QStringLiteral("96"), QStringLiteral("-o"),
                                           out.filePath(QStringLiteral("out-%d.png")), files[i]},
                                          120000)
                              .wallMs;
            };
            if ((i + pass) % 2) {
                runMutool();
                runOurs();
            } else {
                runOurs();
                runMutool();
            }
        }
        all.oursMs.push_back(ours / totalPages);
        all.mutoolMs.push_back(mutool / totalPages);
        all.ratio.push_back(ours / mutool);
    }
    std::printf("per page at 96 dpi: ours %.2f ms, mutool %.2f ms, ratio %.2f; our peak %.1f MB\n",
                median(all.oursMs), median(all.mutoolMs), median(all.ratio), all.peakKb / 1024.0);

    if (!longFile.isEmpty()) {
        std::vector<double> oursFirst, oursInside, mutoolFirst, ratio;
        long peakKb = 0;
        for (int pass = 0; pass < repeat; ++pass) {
            const QStringList command{self, QStringLiteral("--one"), QStringLiteral("96"), QStringLiteral("1"), longFile};
            const bench::TimedRun ours = bench::runTimed(command, 120000);
            // The child's own figure: from the open to the page shown,
            // without the start of the process.
            const QByteArray line = bench::toolOutput(command);
            const double inside = QJsonDocument::fromJson(line).object()[QStringLiteral("firstMs")].toDouble();
            const bench::TimedRun mutool = bench::runTimed(
                {QStringLiteral("mutool"), QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                 QStringLiteral("96"), QStringLiteral("-o"), out.filePath(QStringLiteral("first.png")), longFile,
                 QStringLiteral("1")},
                120000);
            oursFirst.push_back(ours.wallMs);
            oursInside.push_back(inside);
            mutoolFirst.push_back(mutool.wallMs);
            ratio.push_back(ours.wallMs / mutool.wallMs);
            peakKb = std::max(peakKb, ours.peakKb);
        }
        std::printf("first page of %s: ours %.1f ms (process), %.1f ms (open to page shown), mutool %.1f ms, "
                    "ratio %.2f; our peak %.1f MB\n",
                    qPrintable(QFileInfo(longFile).fileName()), median(oursFirst), median(oursInside),
                    median(mutoolFirst), median(ratio), peakKb / 1024.0);
    }
    return 0;
}
