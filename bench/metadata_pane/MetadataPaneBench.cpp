// bench_metadata_pane [--files N] [FOLDER|FILE]...: the preview pane's
// metadata pane in this process, offscreen, on fresh copies of N clean
// corpus PDFs (default 50): LoadMetadata (the file's read store, the details
// list, every row formatted) and a one-field Save (a new title written into
// the file and the list loaded again), beside exiftool -Title=... on other
// copies of the same files in the same run.

#include "bench/support/BenchSupport.h"
#include "shellsvc/previewpane/PreviewPaneForm.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

using namespace tessivo;
using namespace tessivo::shellsvc;

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this has to be set before
    // it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    QTemporaryDir dir;
    // Settings go into the temporary folder, which is removed with the copies when main returns,
    // so the user's own settings stay out of the measurement.
    qputenv("TESSIVO_CONFIG_ROOT", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int count = bench::takeIntOption(args, "--files", 50);
    QStringList files;
    for (const QString& f : bench::corpusPdfFiles(args))
        if (bench::isCleanPdf(f) && files.size() < count)
            files << f;
    if (files.isEmpty()) {
        std::fprintf(stderr, "no PDF files\n");
        return 1;
    }
    QDir().mkpath(dir.filePath(QStringLiteral("ours")));
    QDir().mkpath(dir.filePath(QStringLiteral("peer")));
    // Both sides write into their files, so each gets its own set. Entry i of ours, peers and
    // files is taken to be the same document further down.
    const QStringList ours = bench::freshCopies(files, dir.filePath(QStringLiteral("ours")));
    const QStringList peers = bench::freshCopies(files, dir.filePath(QStringLiteral("peer")));

    auto* pane = new TPreviewPaneForm;
    // The pane is held through its COM interface and never deleted by hand; the raw pointer serves
    // for calls outside that interface and must not be used after the reset below.
    platform::com::ComPtr<IPreviewHandlerContainer> container(static_cast<IPreviewHandlerContainer*>(pane));
    pane->resize(640, 600);
    std::vector<double> loads, saves, exif;
    int saved = 0;
    for (int i = 0; i < ours.size(); ++i) {
        const QString& file = ours[i];
        // Lets go of the previous file before the next one is given to the same pane.
        container->Unload();
        if (FAILED(container->InitializeWithFile(reinterpret_cast<LPCWSTR>(file.utf16()), STGM_READ)))
            continue;
        QElapsedTimer t;
        t.start();
        pane->LoadMetadata();
        const double loadMs = t.nsecsElapsed() / 1e6;
        // A file without rows is left out before its load time is stored, so quick failures cannot
        // pull the median down.
        if (pane->MetadataRows().empty())
            continue;
        loads.push_back(loadMs);
        const QString title = QStringLiteral("Bench title %1").arg(i);
        // The save time covers the edit of the title cell as well as the button's work. The index
        // in the title makes each file's new value different.
        t.restart();
        pane->MetadataVSTNewText(0, 1, title);
        const bool ok = pane->SaveMetadataBtnClick();
        const double saveMs = t.nsecsElapsed() / 1e6;
        const bench::ProcessRun p = bench::runProcess(
            {QStringLiteral("exiftool"), QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
             QStringLiteral("-Title=") + title, peers[i]},
            60000);
        // Exiftool's time is kept only where our save succeeded, so both medians cover the same
        // files. A failed save still gets its line, marked as such.
        if (ok) {
            ++saved;
            saves.push_back(saveMs);
            exif.push_back(p.ms);
        }
        std::printf("%-44s load %7.1f ms  save %7.1f ms%s  exiftool %7.1f ms\n",
                    qPrintable(QFileInfo(files[i]).fileName()), loadMs, saveMs, ok ? "" : " (failed)", p.ms);
    }
    container->Unload();
    // Gives up the pane here, while the QApplication that widgets need still exists.
    container.reset();
    std::printf("\nfiles: %lld, listed %zu, saved %d\n", static_cast<long long>(files.size()), loads.size(), saved);
    std::printf("LoadMetadata, median: %.1f ms (target under 50 ms)\n", bench::median(loads));
    std::printf("one-field Save (write, reload), median: %.1f ms\n", bench::median(saves));
    std::printf("exiftool -Title=, median: %.1f ms\n", bench::median(exif));
    return 0;
}
