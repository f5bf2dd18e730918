// Sets the Title of copies of every PDF file of the folders or files given
// (TPDFInfo.SetInfo) and prints the time beside
// `exiftool -overwrite_original -PDF:Title=x` on other copies of the same
// files in the same run. Copies go to WORK (emptied first); copying is not
// timed.
//
//   bench_setinfo [--repeat N] WORK PATH...

#include "BenchSupport.h"
#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/reader/text/PdfDates.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

using namespace tessivo;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    QStringList args = app.arguments().mid(1);
    const int repeat = tessivo::bench::takeRepeat(args);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_setinfo [--repeat N] WORK FOLDER|FILE...\n");
        return 1;
    }
    const QString work = args.takeFirst();
    const QStringList files = tessivo::bench::pdfFilesIn(args);

    double ours = 0, peer = 0;
    int written = 0, peerWritten = 0;
    long peerKiB = 0;
    for (int r = 0; r < repeat; ++r) {
        const QStringList mine = tessivo::bench::freshCopies(files, work + "/tessivo");
        QElapsedTimer timer;
        timer.start();
        for (const QString& f : mine) {
            TPDFInfo writer;
            TInfoDic info;
            info.Data[0] = PdfTextBytes(QByteArray("x"));
            info.Present[0] = 1;
            written += writer.SetInfo(f, info, false, false, QString()) ? 1 : 0;
        }
        ours += double(timer.nsecsElapsed()) / 1e9;

        const QStringList theirs = tessivo::bench::freshCopies(files, work + "/exiftool");
        for (const QString& f : theirs) {
            const auto run = tessivo::bench::runProcess({"exiftool", "-q", "-overwrite_original", "-PDF:Title=x", f});
            peer += run.ms / 1000;
            peerWritten += run.status == 0 ? 1 : 0;
            peerKiB = std::max(peerKiB, run.maxKiB);
        }
    }
    QDir(work).removeRecursively();
    const double n = double(files.size()) * repeat;
    std::printf("files %d x %d: written by tessivo %d, by exiftool %d\n", int(files.size()), repeat,
                written / repeat, peerWritten / repeat);
    std::printf("tessivo SetInfo           : %8.3f s  (%7.3f ms a file)  peak %ld KiB\n", ours, 1000 * ours / n,
                tessivo::bench::selfPeakKiB());
    std::printf("exiftool -PDF:Title=x     : %8.3f s  (%7.3f ms a file)  peak %ld KiB\n", peer, 1000 * peer / n,
                peerKiB);
    return 0;
}
