// The favourites library at scale: a library of 10,000 favourites in 500
// folders (20 each, folders nested five deep under 100 top folders) loaded
// from its file and saved with change detection after one rename; and 1,000
// AddRecent calls over 60 distinct names (so the list is full and reopened
// files move up). Prints the best of --repeat N runs and the heap the loaded
// library takes.
//
//   bench_reader_favourites [--repeat N] [FOLDER]

#include "reader/favourites/Favourites.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <memory>

using namespace tessivo::reader;

namespace {

double ms(QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// Heap bytes in use, in KiB: the resident size would hide what the freed
// trees of earlier runs leave to the allocator.
long heapKb()
{
    return long(mallinfo2().uordblks / 1024);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int repeat = 5;
    QString folder = QDir::tempPath();
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--repeat" && i + 1 < args.size())
            repeat = std::max(1, args[++i].toInt());
        else
            folder = args[i];
    }
    QTemporaryDir dir(folder + "/bench-favourites-XXXXXX");
    const QString file = dir.filePath("Library.dat");
    {
        TFavoritesTree tree;
        for (int top = 0; top < 100; ++top) {
            TPathFolder* f = tree.AddFolder(nullptr, QStringLiteral("Folder %1").arg(top));
            for (int depth = 0; depth < 5; ++depth) {
                if (depth > 0)
                    f = tree.AddFolder(f, QStringLiteral("Level %1 of %2").arg(depth).arg(top));
                for (int k = 0; k < 20; ++k) {
                    const QString name = QStringLiteral("/home/user/Documents/Project %1/Report %2-%3.pdf")
                                             .arg(top).arg(depth).arg(k);
                    TFavoriteItem* item = tree.NewItem(f, name + "?" + QString::number(k), true);
                    item->SetFileName(name);
                    item->SetName(QStringLiteral("Report %1, Kapitel \u00fcber %2").arg(k).arg(depth));
                    item->SetOpenAction(QStringLiteral("%1 /XYZ 0 792 null").arg(k));
                }
            }
        }
        if (!tree.SaveFavorites(file, true)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 2;
        }
    }
    const qint64 size = QFileInfo(file).size();
    double bestLoad = 1e9, bestSave = 1e9, bestRecent = 1e9;
    long memory = 0;
    for (int r = 0; r < repeat; ++r) {
        const long before = heapKb();
        QElapsedTimer t;
        t.start();
        auto tree = std::make_unique<TFavoritesTree>();
        const TLibraryLoad load = tree->LoadFavorites(file, "Bookmarks");
        bestLoad = std::min(bestLoad, ms(t));
        memory = std::max(memory, heapKb() - before);
        if (load.State != TLibraryLoad::Loaded || tree->ItemTotal() != 10000) {
            std::fprintf(stderr, "the library did not load whole\n");
            return 2;
        }
        tree->RenameFolder(tree->Folders(r % 100), QStringLiteral("Renamed %1").arg(r));
        t.restart();
        bool written = false;
        tree->SaveFavorites(file, true, &written);
        bestSave = std::min(bestSave, ms(t));
        if (!written) {
            std::fprintf(stderr, "the change was not saved\n");
            return 2;
        }
        t.restart();
        TMRUDocumentsList recent;
        for (int i = 0; i < 1000; ++i)
            recent.AddRecent(QStringLiteral("/home/user/Documents/file %1.pdf").arg((i * 7) % 60));
        bestRecent = std::min(bestRecent, ms(t));
    }
    std::printf("library file: %lld bytes, 10000 favourites in 500 folders\n", size);
    std::printf("load: %.1f ms\nsave (change detection, one rename): %.1f ms\n1000 AddRecent: %.2f ms\n"
                "heap taken by the loaded library: about %ld KiB\n",
                bestLoad, bestSave, bestRecent, memory);
    return 0;
}
