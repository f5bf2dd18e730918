// Anonymises copies of clean corpus files (TPDFInfo.RemoveMetadata: the Info
// dictionary, the document's and the components' XMP) beside
// `exiftool -all:all= -overwrite_original` on other copies of the same
// files, and turns every page of further copies by 90 degrees
// (TPDFInfo.RotatePages) beside `qpdf --rotate=+90 IN OUT`, in the same run.
// Copies go to WORK (emptied first); copying is not timed. Ours runs in this
// process, one TPDFInfo for the batch as the tools use it; exiftool gets the
// whole batch in one process, qpdf one process a file (it takes one).
//
//   bench_anon_rotate [--repeat N] [--count N] WORK [FOLDER]

#include "BenchSupport.h"
#include "pdf/content/docinfo/PDFInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

using namespace tessivo;

namespace {

// The first count clean files of folder, taken again from the start when
// the folder has fewer.
QStringList pickFiles(const QString& folder, int count)
{
    QStringList clean;
    for (const QString& name : QDir(folder).entryList({"*.pdf"}, QDir::Files, QDir::Name)) {
        if (clean.size() >= count)
            break;
        if (bench::isCleanPdf(folder + "/" + name))
            clean << folder + "/" + name;
    }
    QStringList out;
    for (int i = 0; !clean.isEmpty() && i < count; ++i)
        out << clean[i % clean.size()];
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    QStringList args = app.arguments().mid(1);
    const int repeat = bench::takeRepeat(args);
    const int count = bench::takeIntOption(args, "--count", 200);
    if (args.isEmpty() || args.size() > 2) {
        std::fprintf(stderr, "usage: bench_anon_rotate [--repeat N] [--count N] WORK [FOLDER]\n");
        return 1;
    }
    const QString work = args.takeFirst();
    const QString folder = args.isEmpty() ? QStringLiteral("/work/shared/corpus/qpdf") : args.takeFirst();
    const QStringList files = pickFiles(folder, count);
    if (files.isEmpty()) {
        std::fprintf(stderr, "no clean PDF files in %s\n", qPrintable(folder));
        return 1;
    }

    std::vector<double> anonOurs, anonPeer, rotOurs, rotPeer;
    int anonDone = 0, anonPeerOk = 0, rotDone = 0, rotPeerOk = 0;
    long peerAnonKiB = 0, peerRotKiB = 0;
    for (int r = 0; r < repeat; ++r) {
        // Anonymise.
        const QStringList mine = bench::freshCopies(files, work + "/tessivo-anon");
        TPDFInfo remover;
        remover.promptForPassword = false;
        QElapsedTimer timer;
        timer.start();
        int done = 0;
        for (const QString& f : mine)
            done += remover.RemoveMetadata(f, true, true, true) ? 1 : 0;
        anonOurs.push_back(double(timer.nsecsElapsed()) / 1e6);
        anonDone = done;
        const QStringList theirs = bench::freshCopies(files, work + "/exiftool");
        // exiftool ends with 1 when some file was not written; the files it
        // changed are counted instead.
        const bench::TimedRun exif = bench::runTimed(
            QStringList{"exiftool", "-q", "-q", "-all:all=", "-overwrite_original"} + theirs, 1200000);
        anonPeer.push_back(exif.wallMs);
        anonPeerOk = 0;
        for (int i = 0; i < theirs.size(); ++i)
            anonPeerOk += QFileInfo(theirs[i]).size() != QFileInfo(files[i]).size() ? 1 : 0;
        peerAnonKiB = std::max(peerAnonKiB, exif.peakKb);

        // Rotate every page by 90 degrees.
        const QStringList mineRot = bench::freshCopies(files, work + "/tessivo-rot");
        TPDFInfo rotator;
        rotator.promptForPassword = false;
        timer.restart();
        done = 0;
        for (const QString& f : mineRot)
            done += rotator.RotatePages(f, {}, false, 90.0f) ? 1 : 0;
        rotOurs.push_back(double(timer.nsecsElapsed()) / 1e6);
        rotDone = done;
        const QStringList theirsRot = bench::freshCopies(files, work + "/qpdf");
        double peerMs = 0;
        int peerOk = 0;
        for (const QString& f : theirsRot) {
            const bench::TimedRun run = bench::runTimed({"qpdf", "--rotate=+90", f, f + ".out.pdf"});
            peerMs += run.wallMs;
            // Written also with warnings (exit code 3).
            peerOk += QFileInfo::exists(f + ".out.pdf") ? 1 : 0;
            peerRotKiB = std::max(peerRotKiB, run.peakKb);
        }
        rotPeer.push_back(peerMs);
        rotPeerOk = peerOk;
    }
    QDir(work).removeRecursively();
    const double ao = bench::median(anonOurs), ap = bench::median(anonPeer);
    const double ro = bench::median(rotOurs), rp = bench::median(rotPeer);
    std::printf("files %d (clean, from %s), repeat %d, medians\n", int(files.size()), qPrintable(folder), repeat);
    std::printf("anonymise: tessivo RemoveMetadata %9.1f ms (%d done)  exiftool -all:all= %9.1f ms (%d changed)  ratio %.3f\n",
                ao, anonDone, ap, anonPeerOk, ap > 0 ? ao / ap : 0.0);
    std::printf("rotate 90: tessivo RotatePages    %9.1f ms (%d done)  qpdf --rotate=+90  %9.1f ms (%d written)  ratio %.3f\n",
                ro, rotDone, rp, rotPeerOk, rp > 0 ? ro / rp : 0.0);
    std::printf("peak memory: tessivo %ld KiB (the whole process), exiftool %ld KiB, qpdf %ld KiB (largest run, "
                "its own process)\n",
                bench::selfPeakKiB(), peerAnonKiB, peerRotKiB);
    return 0;
}
