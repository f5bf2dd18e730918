// The page view's input on the window thread, beside mutool draw in the
// same run:
//   magnifier: the pointer moved over a page (one magnifier update a move:
//     the viewport drawn and the page area under it drawn at twice the
//     zoom into a 240 x 160 picture), against `mutool draw -r 144` of that
//     page (mutool draws the whole page: it has no area option);
//   wheel: 200 Ctrl+wheel notches over a long document at the pointer, the
//     time each notch holds the window thread, then the wait until every
//     visible page is sharp, against `mutool draw -r` of the visible pages
//     at the final zoom.
//
//   bench_reader_input [--repeat N] HEAVY.pdf PAGE LONG.pdf
//   bench_reader_input --one HEAVY.pdf PAGE LONG.pdf OUT.json   (ours alone)

#include "BenchSupport.h"
#include "ReaderBench.h"

#include "reader/framework/ReaderDocuments.h"
#include "reader/pdf/PdfDocumentHandler.h"
#include "reader/view/DocReader.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace tessivo;
using namespace tessivo::reader;
using tessivo::bench::median;
using tessivo::bench::serveUntil;

namespace {

// The value below which about p per cent of the figures lie, taken by rank from a sorted copy, so
// the caller's order is kept. For 200 figures p = 99 gives index 200 * 99 / 100 = 198, the second
// largest; p = 100 gives 200, which the cap brings down to 199, the largest. p must not be
// negative, since it is cast to size_t.
double percentile(std::vector<double> values, int p)
{
    // Without this the cap below would compute size() - 1 on zero, which wraps round.
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * size_t(p) / 100)];
}

// Both workloads in one process, the figures written to out as one JSON object for the parent to
// read. Returns 2 as soon as a document does not open, a view does not settle or the file cannot
// be written. The two blocks keep the documents apart: the heavy one is released, and its view
// destroyed, before the long one is opened. page counts from 0.
int runOne(int argc, char** argv, const QString& heavy, int page, const QString& longFile, const QString& out)
{
    // Qt reads the platform name when the application object is made, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    RegisterPdfDocumentHandler();
    QJsonObject result;
    {
        QObject window;
        TDocReader view;
        view.setAttribute(Qt::WA_DontShowOnScreen);
        // The frame is added on both sides so that it takes nothing from the 1000 x 800 area.
        view.resize(1000 + 2 * view.frameWidth(), 800 + 2 * view.frameWidth());
        view.show();
        TReaderDocuments documents(&window);
        // Set before the document is opened, because the check after opening expects the view to
        // be showing it.
        documents.View = &view;
        TDocumentRenderHandler* handler = bench::openSettled(documents, heavy);
        if (!handler || view.Document() != handler)
            return 2;
        view.SetZoom(1.0);
        view.GotoPage(page);
        // The page has to be sharp and the handler idle before the first move, or the early
        // figures would include the page's own rendering.
        if (!serveUntil([&] { return view.PendingPages().empty() && handler->WorkSettled(); }))
            return 2;
        view.ShowMagnifier(true);
        TMagnifierForm* form = view.Magnifier();
        form->resize(240 + 2, 160 + 2);
        QCoreApplication::processEvents();
        // Only the part of the page inside the viewport, so the pointer stays over what is shown.
        const QRect screen = view.PageLayout(page).ScreenRect & view.viewport()->rect();
        std::vector<double> moves;
        for (int i = 0; i < 200; ++i) {
            // A grid of 20 columns by 10 rows, walked row by row. Over a 600 x 800 area move 25 is
            // column 5 of row 1: 600 * 5 / 20 + 5 = 155 across and 800 * 1 / 10 + 5 = 85 down.
            // Multiplying before dividing keeps the integer steps even.
            const QPoint at(screen.left() + (screen.width() * (i % 20)) / 20 + 5,
                            screen.top() + (screen.height() * (i / 20)) / 10 + 5);
            QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(view.viewport()->mapToGlobal(at)), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QElapsedTimer t;
            t.start();
            // sendEvent returns once the move is handled, and repaint draws at once where update
            // would leave the drawing to the event loop, outside the timing.
            QCoreApplication::sendEvent(view.viewport(), &move);
            view.viewport()->repaint();
            moves.push_back(t.nsecsElapsed() / 1e6);
        }
        view.ShowMagnifier(false);
        result.insert("magnifierMedianMs", median(moves));
        result.insert("magnifierP99Ms", percentile(moves, 99));
        result.insert("magnifierMaxMs", percentile(moves, 100));
        TDocumentRenderHandler* ending = handler;
        documents.ReleaseDocumentHandler(ending, true);
    }
    {
        QObject window;
        TDocReader view;
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.resize(1000 + 2 * view.frameWidth(), 800 + 2 * view.frameWidth());
        view.show();
        TReaderDocuments documents(&window);
        documents.View = &view;
        TDocumentRenderHandler* handler = bench::openSettled(documents, longFile);
        if (!handler || view.Document() != handler)
            return 2;
        view.SetZoom(0.5);
        view.GotoPage(view.PageCount() / 2);
        if (!serveUntil([&] { return view.PendingPages().empty() && handler->WorkSettled(); }))
            return 2;
        // The clock for the whole gesture starts on a settled view and runs on past the last notch
        // until the pages are sharp again.
        std::vector<double> notches;
        QElapsedTimer total;
        total.start();
        const QPoint at(500, 400);
        for (int i = 0; i < 200; ++i) {
            // In by a tenth, then out again: the zoom stays within 0.5 to 10.5.
            const int delta = i < 100 ? 120 : -120;
            // The pixel delta is empty, so the angle delta alone carries the notch; 120 is one
            // step of an ordinary wheel.
            QWheelEvent wheel(QPointF(at), QPointF(view.viewport()->mapToGlobal(at)), QPoint(), QPoint(0, delta),
                              Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
            QElapsedTimer t;
            t.start();
            QCoreApplication::sendEvent(view.viewport(), &wheel);
            view.viewport()->repaint();
            notches.push_back(t.nsecsElapsed() / 1e6);
            // The events between notches, as a person's wheel leaves them.
            QCoreApplication::processEvents();
        }
        if (!serveUntil([&] { return view.PendingPages().empty() && handler->WorkSettled(); }))
            return 2;
        // Read after the wait, so it covers the notches, the events handled between them and the
        // final rendering.
        result.insert("wheelTotalMs", total.nsecsElapsed() / 1e6);
        result.insert("wheelMedianMs", median(notches));
        result.insert("wheelP99Ms", percentile(notches, 99));
        result.insert("wheelMaxMs", percentile(notches, 100));
        // The parent needs the final zoom and pages to have mutool draw the same view.
        result.insert("zoom", view.Zoom());
        QJsonArray visible;
        // Page indexes count from 0 here and from 1 in mutool's page list.
        for (int k = 0; k < view.VisibleCount(); ++k)
            visible.append(view.ListedPages()[size_t(k)] + 1);
        result.insert("visible", visible);
        TDocumentRenderHandler* ending = handler;
        documents.ReleaseDocumentHandler(ending, true);
    }
    QFile figures(out);
    if (!figures.open(QIODevice::WriteOnly) || figures.write(QJsonDocument(result).toJson(QJsonDocument::Compact)) < 0)
        return 2;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Decided before any application object exists: runOne makes a QApplication, and a process may
    // hold only one. It is given an argc of 1, so Qt sees the program name and none of the
    // options.
    if (argc == 6 && std::strcmp(argv[1], "--one") == 0)
        return runOne(1, argv, QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), QString::fromLocal8Bit(argv[4]),
                      QString::fromLocal8Bit(argv[5]));
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // Takes its option out of args first, so that the count below sees only the three operands.
    const int repeat = bench::takeRepeat(args, 3);
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: bench_reader_input [--repeat N] HEAVY.pdf PAGE LONG.pdf\n");
        return 1;
    }
    // PAGE stays text: it goes to our run unchanged, counted from 0, and one is added for mutool,
    // so 0 here is mutool's page 1.
    const QString heavy = args[0], page = args[1], longFile = args[2];
    const QString self = QCoreApplication::applicationFilePath();
    QTemporaryDir out;
    std::vector<double> magMedian, magP99, mutoolPage, wheelMedian, wheelP99, wheelMax, wheelTotal, mutoolVisible;
    for (int pass = 0; pass < repeat; ++pass) {
        const QString figuresFile = out.filePath(QStringLiteral("figures.json"));
        // A new process for each pass, so that no pass starts with documents or pictures left from
        // the one before.
        const bench::TimedRun ours =
            bench::runTimed({self, QStringLiteral("--one"), heavy, page, longFile, figuresFile}, 600000);
        QFile in(figuresFile);
        // A file that is absent or holds no JSON object gives an empty object, which the next
        // check treats as a failed run.
        const QJsonObject f = in.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(in.readAll()).object() : QJsonObject();
        // The file name is the same in each pass, so the exit result is checked too: figures left
        // by an earlier pass must not count for a failed one.
        if (!ours.ok || f.isEmpty()) {
            std::fprintf(stderr, "our run failed\n");
            return 2;
        }
        // mutool: the same page at twice 100 %, once; the visible pages at
        // the zoom the notches ended on.
        const bench::TimedRun one = bench::runTimed(
            {QStringLiteral("mutool"), QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
             QStringLiteral("144"), QStringLiteral("-o"), out.filePath(QStringLiteral("m.png")), heavy,
             QString::number(page.toInt() + 1)},
            600000);
        QStringList pages;
        for (const QJsonValue v : f.value("visible").toArray())
            pages << QString::number(v.toInt());
        // A PDF point is 1/72 inch, so zoom 1 is 72 dpi and a final zoom of 0.5 asks for 36. The
        // %d in the output name gives each page its own picture.
        const bench::TimedRun visible = bench::runTimed(
            {QStringLiteral("mutool"), QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
             QString::number(72 * f.value("zoom").toDouble()), QStringLiteral("-o"),
             out.filePath(QStringLiteral("v-%d.png")), longFile, pages.join(u',')},
            600000);
        if (!one.ok || !visible.ok) {
            std::fprintf(stderr, "mutool failed\n");
            return 2;
        }
        magMedian.push_back(f.value("magnifierMedianMs").toDouble());
        magP99.push_back(f.value("magnifierP99Ms").toDouble());
        mutoolPage.push_back(one.wallMs);
        wheelMedian.push_back(f.value("wheelMedianMs").toDouble());
        wheelP99.push_back(f.value("wheelP99Ms").toDouble());
        wheelMax.push_back(f.value("wheelMaxMs").toDouble());
        wheelTotal.push_back(f.value("wheelTotalMs").toDouble());
        mutoolVisible.push_back(visible.wallMs);
    }
    std::printf("%d passes\n", repeat);
    // Each figure is a median over the passes of that pass's own statistic, and the ratio divides
    // two such medians. The mutool time is a whole process run, while ours starts with the
    // document open and drawn.
    std::printf("magnifier update: median %.2f ms, 99th percentile %.2f ms; mutool draw of the page at 144 dpi "
                "%.2f ms; ratio %.2f\n",
                median(magMedian), median(magP99), median(mutoolPage), median(magMedian) / median(mutoolPage));
    // The largest is likewise the median of the passes' maxima, not the worst notch of the whole
    // run.
    std::printf("Ctrl+wheel notch on the window thread: median %.2f ms, 99th percentile %.2f ms, largest %.2f ms\n",
                median(wheelMedian), median(wheelP99), median(wheelMax));
    std::printf("200 notches until sharp %.1f ms; mutool draw of the visible pages at the final zoom %.1f ms\n",
                median(wheelTotal), median(mutoolVisible));
    return 0;
}
