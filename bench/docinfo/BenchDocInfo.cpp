// Reads the document information (Info values, packet, page count, version,
// encryption level, dates) of every PDF file of the folders or files given,
// and prints the time beside `pdfinfo -isodates -meta` over the same files
// in the same run.
//
//   bench_docinfo [--repeat N] PATH...

#include "BenchSupport.h"
#include "pdf/content/docinfo/PDFInfo.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>

using namespace tessivo;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Nobody answers a password prompt in a benchmark.
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    QStringList args = app.arguments().mid(1);
    const int repeat = tessivo::bench::takeRepeat(args);
    const QStringList files = tessivo::bench::pdfFilesIn(args);
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: bench_docinfo [--repeat N] FOLDER|FILE...\n");
        return 1;
    }

    int read = 0, withValues = 0, encrypted = 0;
    long long pages = 0;
    QElapsedTimer timer;
    timer.start();
    for (int r = 0; r < repeat; ++r)
        for (const QString& f : files) {
            TPDFInfo reader;
            reader.promptForPassword = false;
            TInfoDic info;
            if (reader.GetInfo(f, info, false))
                ++read;
            pages += info.PageCount;
            encrypted += info.EncryptLevel != 0;
            for (int k = 0; k < InfoDataCount; ++k)
                if (info.Present[size_t(k)]) {
                    ++withValues;
                    break;
                }
        }
    const double ours = double(timer.nsecsElapsed()) / 1e9;

    timer.restart();
    int pdfinfoRead = 0;
    for (int r = 0; r < repeat; ++r)
        for (const QString& f : files) {
            QProcess p;
            p.start("pdfinfo", {"-isodates", "-meta", f});
            p.waitForFinished(-1);
            pdfinfoRead += p.exitCode() == 0;
        }
    const double peer = double(timer.nsecsElapsed()) / 1e9;

    std::printf("files %d x %d: read %d, with values %d, encrypted %d, pages %lld\n", int(files.size()), repeat,
                read / repeat, withValues / repeat, encrypted / repeat, pages / repeat);
    std::printf("pdfinfo read %d\n", pdfinfoRead / repeat);
    std::printf("tessivo GetInfo           : %8.3f s  (%7.3f ms a file)\n", ours,
                1000 * ours / (double(files.size()) * repeat));
    std::printf("pdfinfo -isodates -meta   : %8.3f s  (%7.3f ms a file)\n", peer,
                1000 * peer / (double(files.size()) * repeat));
    return 0;
}
