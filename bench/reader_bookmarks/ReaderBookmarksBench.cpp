// Outline items added at views of a document and the copy saved, beside
// `qpdf in.pdf out.pdf` of the same file in the same run; then the
// favourites menu's first level for a library of many favourites.
//   bench_reader_bookmarks [--count N] [--favourites N] FILE
// N items (default 1,000) go to the top level, each at the next page in
// fit width, the page drawn first; the figures are the mean and the largest
// addition, Save As, and qpdf's whole process run. The library (default 10,000 favourites, a
// tenth of them in 100 folders) is made in a temporary file.

#include "BenchSupport.h"
#include "imaging/pdfium/PdfiumBinding.h"
#include "reader/favourites/ReaderLists.h"
#include "reader/form/ReaderForm.h"
#include "reader/pdf/PdfDocumentHandler.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

using namespace tessivo;
using namespace tessivo::reader;

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int count = bench::takeIntOption(args, "--count", 1000);
    const int favourites = bench::takeIntOption(args, "--favourites", 10000);
    if (args.size() != 1 || !imaging::EnsurePdfiumLoaded(true)) {
        std::fprintf(stderr, "usage: bench_reader_bookmarks [--count N] [--favourites N] FILE (the engine must load)\n");
        return 1;
    }
    const QString file = args[0];
    QTemporaryDir dir;
    TReaderLists::Shared().SetLibraryFileName(dir.filePath("Library.dat"));
    RegisterPdfDocumentHandler();
    QWidget window;
    window.resize(900, 640);
    auto* form = new TDocumentReaderForm(&window, false, false);
    form->resize(900, 640);
    window.show();
    QElapsedTimer wait;
    wait.start();
    const auto serve = [&](const std::function<bool()>& done) {
        while (!done() && wait.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::yieldCurrentThread();
        }
        return done();
    };
    serve([&] { return !form->FirstTabTimer.isActive(); });
    if (!form->OpenFile(file, true, false, false) || !serve([&] {
            TDocumentRenderHandler* h = form->Documents().CurrentHandler();
            return h && h->Loaded && form->Reader()->Document() == h;
        })) {
        std::fprintf(stderr, "%s does not open\n", qPrintable(file));
        return 2;
    }
    TDocReader& view = *form->Reader();
    view.SetViewMode(fmWidth, view.ScrollMode(), view.ScrollOrientation());
    if (form->LeftPanelPageControl->width() <= 1)
        form->ApplicationSideContractExpandToolButtonClick();
    TDocumentRenderHandler* shown = form->Documents().CurrentHandler();
    double total = 0, largest = 0;
    int unsettled = 0;
    for (int i = 0; i < count; ++i) {
        view.GotoPage(i % std::max(view.PageCount(), 1));
        // The page is drawn before the addition, as a person sees it before
        // pressing the button: the rendering would otherwise hold the engine
        // the addition waits for.
        wait.restart();
        if (!serve([&] { return view.PendingPages().empty() && shown->WorkSettled(); }))
            ++unsettled;
        QElapsedTimer clock;
        clock.start();
        QString error;
        if (!form->AddBookmarkAtView(nullptr, QStringLiteral("Item %1").arg(i), error)) {
            std::fprintf(stderr, "adding failed: %s\n", qPrintable(error));
            return 2;
        }
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        total += ms;
        largest = std::max(largest, ms);
    }
    const QString ours = dir.filePath("ours.pdf");
    QElapsedTimer clock;
    clock.start();
    QString error;
    if (!form->SaveAs(ours, error)) {
        std::fprintf(stderr, "Save As failed: %s\n", qPrintable(error));
        return 2;
    }
    const double saveMs = double(clock.nsecsElapsed()) / 1e6;
    const bench::TimedRun qpdf = bench::runTimed({"qpdf", file, dir.filePath("qpdf.pdf")}, 120000);
    std::printf("%d items added, each at a drawn view: mean %.2f ms, largest %.2f ms (views not settled: %d)\n", count,
                total / count, largest, unsettled);
    std::printf("save as %.1f ms, qpdf %.1f ms, ratio %.2f\n", saveMs, qpdf.wallMs, saveMs / std::max(qpdf.wallMs, 0.001));

    // The favourites menu of a large library.
    TFavoritesTree& tree = TDocumentReaderForm::FavoritesTree();
    std::vector<TPathFolder*> folders;
    for (int f = 0; f < 100; ++f)
        folders.push_back(tree.AddFolder(&tree, QStringLiteral("Folder %1").arg(f)));
    for (int i = 0; i < favourites; ++i) {
        TPathFolder* folder = i % 10 == 0 ? static_cast<TPathFolder*>(&tree) : folders[size_t(i % 100)];
        TFavoriteItem* item = tree.NewItem(folder, QStringLiteral("/docs/f%1.pdf?%2").arg(i).arg(i % 7), true);
        item->SetName(QStringLiteral("Favourite %1").arg(i));
        item->SetFileName(QStringLiteral("/docs/f%1.pdf").arg(i));
        item->SetOpenAction(QStringLiteral("%1 /Fit").arg(i % 7));
    }
    clock.restart();
    form->FavoritesToolButtonClick();
    const double menuMs = double(clock.nsecsElapsed()) / 1e6;
    std::printf("favourites menu of %d: first level %.1f ms (%d items)\n", favourites, menuMs,
                int(form->FavoritesMenu()->actions().size()));
    form->FavoritesMenu()->hide();
    delete form;
    TReaderLists::Shared().Reset();
    return 0;
}
