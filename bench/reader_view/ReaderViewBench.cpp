// The page view scrolled through a long document a page at a time at 100 %
// in a 1000 x 800 view, as a person pages down: the time until every
// visible page is sharp, beside `mutool draw -r 96 -o out-%d.png` of the
// same pages in the same run; and the view's own redraw of kept renderings
// at each step (what every scroll of a settled view costs).
//
//   bench_reader_view [--repeat N] FILE
//   bench_reader_view --one FILE OUT.json   (a process of ours; its figures)
//
// Ours and mutool take turns as whole processes (who goes first changes
// from pass to pass). Figures are medians of the passes (3 by default):
// wall time per page; the median, 99th percentile and largest redraw; peak resident
// memory of ours.

#include "BenchSupport.h"
#include "ReaderBench.h"

#include "reader/framework/ReaderDocuments.h"
#include "reader/framework/RenderBudget.h"
#include "reader/pdf/PdfDocumentHandler.h"
#include "reader/view/DocReader.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace tessivo;
using namespace tessivo::reader;
using tessivo::bench::median;
using tessivo::bench::serveUntil;

namespace {

int runOne(int argc, char** argv, const QString& file, const QString& figuresFile)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    RegisterPdfDocumentHandler();
    QObject window;
    TDocReader view;
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(1000 + 2 * view.frameWidth(), 800 + 2 * view.frameWidth());
    view.show();
    TReaderDocuments documents(&window);
    documents.View = &view;
    QElapsedTimer clock;
    clock.start();
    TDocumentRenderHandler* handler = bench::openSettled(documents, file);
    if (!handler || view.Document() != handler)
        return 2;
    view.SetZoomPercent(1.0);
    const int pages = view.PageCount();
    std::vector<double> redraws;
    qint64 peakKept = 0;
    for (int i = 0; i < pages; ++i) {
        view.GotoPage(i);
        if (!serveUntil([&] { return view.PendingPages().empty() && handler->WorkSettled(); }))
            return 2;
        peakKept = std::max(peakKept, TRenderBudget::Instance().Total());
        QElapsedTimer redraw;
        redraw.start();
        view.UpdatePages();
        view.viewport()->repaint();
        redraws.push_back(redraw.nsecsElapsed() / 1e6);
    }
    const double totalMs = clock.nsecsElapsed() / 1e6;
    std::vector<double> sorted = redraws;
    std::sort(sorted.begin(), sorted.end());
    const double largest = sorted.empty() ? 0 : sorted.back();
    const double p99 = sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    const QJsonObject result{{"totalMs", totalMs},
                             {"pages", pages},
                             {"redrawMedianMs", median(redraws)},
                             {"redrawMaxMs", largest},
                             {"redrawP99Ms", p99},
                             {"keptPeakMb", double(peakKept) / (1 << 20)},
                             {"budgetMb", double(TRenderBudget::Instance().Limit() >> 20)}};
    QFile figures(figuresFile);
    if (!figures.open(QIODevice::WriteOnly) || figures.write(QJsonDocument(result).toJson(QJsonDocument::Compact)) < 0)
        return 2;
    figures.close();
    TDocumentRenderHandler* ending = handler;
    documents.ReleaseDocumentHandler(ending, true);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--one") == 0)
        return runOne(1, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = bench::takeRepeat(args, 3);
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_reader_view [--repeat N] FILE\n");
        return 1;
    }
    const QString file = args[0];
    const QString self = QCoreApplication::applicationFilePath();
    QTemporaryDir out;
    std::vector<double> ours, mutool, ratio, redrawMedian, redrawP99, redrawMax, kept;
    long peakKb = 0;
    int pages = 0;
    for (int pass = 0; pass < repeat; ++pass) {
        bench::TimedRun a, b;
        const QString figuresFile = out.filePath(QStringLiteral("figures.json"));
        const auto runOurs = [&] { a = bench::runTimed({self, QStringLiteral("--one"), file, figuresFile}, 600000); };
        const auto runMutool = [&] {
            b = bench::runTimed({QStringLiteral("mutool"), QStringLiteral("draw"), QStringLiteral("-q"),
                                 QStringLiteral("-r"), QStringLiteral("96"), QStringLiteral("-o"),
                                 out.filePath(QStringLiteral("out-%d.png")), file},
                                600000);
        };
        if (pass % 2) {
            runMutool();
            runOurs();
        } else {
            runOurs();
            runMutool();
        }
        QFile figuresIn(figuresFile);
        const QJsonObject figures =
            figuresIn.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(figuresIn.readAll()).object() : QJsonObject();
        pages = figures[QStringLiteral("pages")].toInt();
        if (!a.ok || !b.ok || pages <= 0) {
            std::fprintf(stderr, "a run failed (ours %d, mutool %d)\n", int(a.ok), int(b.ok));
            return 2;
        }
        ours.push_back(a.wallMs / pages);
        mutool.push_back(b.wallMs / pages);
        ratio.push_back(a.wallMs / b.wallMs);
        redrawMedian.push_back(figures[QStringLiteral("redrawMedianMs")].toDouble());
        redrawP99.push_back(figures[QStringLiteral("redrawP99Ms")].toDouble());
        redrawMax.push_back(figures[QStringLiteral("redrawMaxMs")].toDouble());
        kept.push_back(figures[QStringLiteral("keptPeakMb")].toDouble());
        peakKb = std::max(peakKb, a.peakKb);
    }
    std::printf("%d pages, %d passes\n", pages, repeat);
    std::printf("per page until sharp at 100%%: ours %.2f ms, mutool %.2f ms, ratio %.2f\n", median(ours),
                median(mutool), median(ratio));
    std::printf("redraw of kept renderings: median %.2f ms, 99th percentile %.2f ms, largest %.2f ms\n",
                median(redrawMedian), median(redrawP99), median(redrawMax));
    std::printf("peak memory %.1f MB; kept renderings at most %.1f MB\n", peakKb / 1024.0, median(kept));
    return 0;
}
