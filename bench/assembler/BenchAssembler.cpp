// The page assembler beside qpdf in the same run:
//   bench_assembler [--repeat N] --split BIG.pdf
//       every page of BIG.pdf into a file of its own (SplitFile, rule "x1"),
//       beside `qpdf --split-pages BIG.pdf out-%d.pdf`
//   bench_assembler [--repeat N] --merge CORPUS
//       the corpus files that qpdf --check passes unencrypted and that have
//       pages, merged whole (BeginOutput, AppendFile "1-" each, EndOutput),
//       beside `qpdf --empty --pages FILES -- out.pdf`
// BIG.pdf is made by bench_newdoc --make. Wall time (ours in this process,
// from the first open to the last output in place) and peak resident memory
// are printed; qpdf --check judges our outputs.

#include "BenchSupport.h"
#include "pdf/engine/assembler/SplitMergeAppend.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

using namespace tessivo::pdf::engine;
using tessivo::bench::ProcessRun;
using tessivo::bench::runProcess;
using tessivo::bench::toolOutput;
using tessivo::bench::selfPeakKiB;

namespace {

TDocOpenParams noPrompt()
{
    TDocOpenParams p;
    p.NoPrompt = 1;
    return p;
}

int splitBench(const QString& big, int repeat)
{
    double oursMs = 0, theirsMs = 0;
    long theirsKiB = 0;
    int failed = 0, outputs = 0, unclean = 0;
    for (int i = 0; i < repeat; ++i) {
        QTemporaryDir ours, theirs;
        QElapsedTimer t;
        t.start();
        TSplitMergeAppend a(noPrompt());
        failed += !a.SplitFile(big, ours.path(), "x1", nullptr, nullptr, 0);
        oursMs += double(t.nsecsElapsed()) / 1e6;
        outputs = int(a.Written.size());
        const ProcessRun b = runProcess({"qpdf", "--split-pages", big, theirs.path() + "/out-%d.pdf"});
        theirsMs += b.ms;
        theirsKiB = std::max(theirsKiB, b.maxKiB);
        if (i == 0)
            for (int k = 0; k < a.Written.size(); k += std::max<int>(1, int(a.Written.size()) / 50))
                unclean += runProcess({"qpdf", "--check", a.Written[k]}).status != 0;
    }
    std::printf("%s: %lld bytes, %d outputs, %d failed runs, %d of 50 sampled outputs not clean\n", qPrintable(big),
                static_cast<long long>(QFileInfo(big).size()), outputs, failed, unclean);
    std::printf("  tessivo SplitFile x1             : %8.1f ms, peak %6ld KiB (this process)\n", oursMs / repeat,
                selfPeakKiB());
    std::printf("  qpdf --split-pages big out-%%d.pdf : %8.1f ms, peak %6ld KiB\n", theirsMs / repeat, theirsKiB);
    return failed || unclean ? 1 : 0;
}

int mergeBench(const QString& corpus, int repeat)
{
    QStringList files;
    for (const QString& name : QDir(corpus).entryList({"*.pdf"}, QDir::Files, QDir::Name)) {
        const QString path = corpus + "/" + name;
        if (toolOutput({"qpdf", "--check", path}).contains("File is not encrypted") &&
            toolOutput({"qpdf", "--show-npages", path}).trimmed().toInt() > 0)
            files << path;
    }
    qint64 bytes = 0;
    for (const QString& f : files)
        bytes += QFileInfo(f).size();
    QTemporaryDir tmp;
    const QString ours = tmp.path() + "/ours.pdf", theirs = tmp.path() + "/qpdf.pdf";
    double oursMs = 0, theirsMs = 0;
    long theirsKiB = 0;
    int failed = 0, skipped = 0;
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer t;
        t.start();
        TSplitMergeAppend a(noPrompt());
        skipped = 0;
        if (!a.BeginOutput(ours, 17, nullptr)) {
            ++failed;
            continue;
        }
        for (const QString& f : files)
            skipped += !a.AppendFile(f, QFileInfo(f).fileName(), 1, nullptr, "1-", {});
        failed += !a.EndOutput();
        oursMs += double(t.nsecsElapsed()) / 1e6;
        const ProcessRun b = runProcess(QStringList{"qpdf", "--empty", "--pages"} + files + QStringList{"--", theirs});
        theirsMs += b.ms;
        theirsKiB = std::max(theirsKiB, b.maxKiB);
    }
    const ProcessRun check = runProcess({"qpdf", "--check", ours});
    std::printf("%lld files, %lld bytes (%d not appended); ours %lld bytes, %s pages (qpdf's %lld bytes, %s pages), "
                "%d failed runs, qpdf --check of ours: %s\n",
                static_cast<long long>(files.size()), static_cast<long long>(bytes), skipped,
                static_cast<long long>(QFileInfo(ours).size()),
                toolOutput({"qpdf", "--show-npages", ours}).trimmed().constData(),
                static_cast<long long>(QFileInfo(theirs).size()),
                toolOutput({"qpdf", "--show-npages", theirs}).trimmed().constData(), failed,
                check.status == 0 ? "clean" : "NOT CLEAN");
    std::printf("  tessivo merge (AppendFile \"1-\")   : %8.1f ms, peak %6ld KiB (this process)\n", oursMs / repeat,
                selfPeakKiB());
    std::printf("  qpdf --empty --pages FILES -- out : %8.1f ms, peak %6ld KiB\n", theirsMs / repeat, theirsKiB);
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    QStringList args = app.arguments().mid(1);
    const int repeat = tessivo::bench::takeRepeat(args);
    if (args.size() == 2 && args[0] == "--split")
        return splitBench(args[1], repeat);
    if (args.size() == 2 && args[0] == "--merge")
        return mergeBench(args[1], repeat);
    std::fprintf(stderr, "usage: bench_assembler [--repeat N] --split BIG.pdf | --merge CORPUS\n");
    return 2;
}
