// Listing the attachments and exporting the metadata of many files through
// the library's own exports, beside poppler's tools doing the same work in
// the same run:
//   bench_library_exports [--repeat N] [--count N] WORK [FILES OR FOLDERS...]
// WORK receives COUNT (500 by default) PDF files: the PDF files of the
// folders and files given (the corpus folder when none), copied in turn
// until there are enough, each under a name of its own. Each repeat runs, in
// turn:
//   list    ours: pdftessivo-tool ListAttachments "WORK/*.pdf", one process
//           peer: pdfdetach -list FILE, one process per file
//   export  ours: pdftessivo-tool ExportMetadata OutFilename=... "WORK/*.pdf"
//           peer: pdfinfo FILE, one process per file
// The medians of the total wall times are printed. Our runs must answer 1
// and list every file pdfinfo reads (one line each, counted), or the run stops.

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <vector>

using tessivo::bench::median;
using tessivo::bench::runProcess;

namespace {

// The wall time of every file run through the peer, one process each.
double peerTotalMs(const char* tool, const QStringList& extra, const QStringList& files, int& failed)
{
    double total = 0;
    failed = 0;
    for (const QString& f : files) {
        const auto r = runProcess(QStringList {QString::fromLatin1(tool)} + extra + QStringList {f}, 60000);
        total += r.ms;
        failed += r.status == 0 ? 0 : 1;
    }
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = std::max(1, tessivo::bench::takeIntOption(args, "--repeat", 3));
    const int count = std::max(1, tessivo::bench::takeIntOption(args, "--count", 500));
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: bench_library_exports [--repeat N] [--count N] WORK [FILES OR FOLDERS...]\n");
        return 2;
    }
    const QString work = QDir(args.takeFirst()).absolutePath();
    const QString files = work + "/files";
    const QStringList sources = tessivo::bench::corpusPdfFiles(args);
    if (sources.isEmpty())
        return 1;
    QDir(files).removeRecursively();
    QDir().mkpath(files);
    QStringList copies;
    for (int i = 0; i < count; ++i) {
        const QString to = files + QStringLiteral("/%1-%2").arg(i, 4, 10, QLatin1Char('0'))
                                       .arg(QFileInfo(sources[i % sources.size()]).fileName());
        if (!QFile::copy(sources[i % sources.size()], to)) {
            std::fprintf(stderr, "cannot copy %s\n", qPrintable(sources[i % sources.size()]));
            return 1;
        }
        copies << to;
    }
    // Files pdfinfo reads: the rows ExportMetadata must write, too.
    int unreadable = 0;
    peerTotalMs("pdfinfo", {}, copies, unreadable);

    const QString launcher = QStringLiteral(TESSIVO_LAUNCHER_PATH);
    const QString table = work + "/table.csv";
    std::vector<double> oursList, peerList, oursExport, peerExport;
    int detachFailed = 0, infoFailed = 0;
    for (int run = 0; run < repeat; ++run) {
        const auto list = runProcess({launcher, "ListAttachments", files + "/*.pdf"});
        if (list.status != 0) {
            std::fprintf(stderr, "ListAttachments did not answer 1\n");
            return 1;
        }
        oursList.push_back(list.ms);
        peerList.push_back(peerTotalMs("pdfdetach", {"-list"}, copies, detachFailed));

        QFile::remove(table);
        const auto exported = runProcess({launcher, "ExportMetadata", "OutFilename=" + table, files + "/*.pdf"});
        QFile f(table);
        int rows = -1;
        if (f.open(QIODevice::ReadOnly))
            rows = int(f.readAll().count("\r\n")) - 1;
        if (exported.status != 0 || rows < count - unreadable) {
            std::fprintf(stderr, "ExportMetadata wrote %d rows of %d readable files\n", rows, count - unreadable);
            return 1;
        }
        oursExport.push_back(exported.ms);
        peerExport.push_back(peerTotalMs("pdfinfo", {}, copies, infoFailed));
    }
    std::printf("%d files (%lld sources), median of %d runs, total wall time\n", count,
                static_cast<long long>(sources.size()), repeat);
    std::printf("| work | tessivo (one process) | peer (one process per file) | ratio |\n|---|---|---|---|\n");
    const double ol = median(oursList), pl = median(peerList), oe = median(oursExport), pe = median(peerExport);
    std::printf("| list attachments | %.0f ms | pdfdetach -list: %.0f ms (%d failed) | %.1fx |\n", ol, pl, detachFailed,
                pl / std::max(ol, 0.001));
    std::printf("| export metadata | %.0f ms | pdfinfo: %.0f ms (%d failed) | %.1fx |\n", oe, pe, infoFailed,
                pe / std::max(oe, 0.001));
    return 0;
}
