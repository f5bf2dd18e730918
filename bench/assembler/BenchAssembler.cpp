// The page assembler beside qpdf in the same run:
//   bench_assembler --make CORPUS DIR
//       DIR/flat-1000.pdf, flat-2000.pdf, flat-4000.pdf and flat-8000.pdf:
//       that many pages in one flat /Kids array under the root, every page
//       inheriting /MediaBox and /Resources from it (the tree most writers
//       make); DIR/named-4000.pdf: 4,000 such pages, each with a named
//       destination; DIR/big.pdf: the pages of every corpus file that qpdf
//       --check passes unencrypted, joined by qpdf; DIR/p352.pdf: its first
//       352 pages.
//   bench_assembler [--repeat N] --split FILE...
//       every page of each FILE into a file of its own (SplitFile, rule "x1",
//       in a process of its own: this program again) beside
//       `qpdf --split-pages FILE out-%d.pdf`, N pairs in turn (default 5),
//       each into a fresh folder after a sync; medians of the wall times and
//       of the pair ratios; qpdf --check judges 50 outputs of ours.
//   bench_assembler [--repeat N] --merge CORPUS
//       the corpus files that qpdf --check passes unencrypted and that have
//       pages, merged whole (BeginOutput, AppendFile "1-" each, EndOutput),
//       beside `qpdf --empty --pages FILES -- out.pdf`; our time in this
//       process.

#include "BenchSupport.h"
#include "pdf/engine/assembler/SplitMergeAppend.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tessivo::pdf::engine;
using tessivo::bench::median;
using tessivo::bench::PairedRuns;
using tessivo::bench::PdfWriter;
using tessivo::bench::ProcessRun;
using tessivo::bench::runProcess;
using tessivo::bench::selfPeakKiB;
using tessivo::bench::toolOutput;

namespace {

TDocOpenParams noPrompt()
{
    TDocOpenParams p;
    p.NoPrompt = 1;
    return p;
}

QByteArray num(int v) { return QByteArray::number(v); }

// pages pages in one /Kids array under the root, which gives each its
// /MediaBox and /Resources; all show the same content stream. With named,
// each page has a named destination "page.N" in a name tree of leaves of
// 50 names, as many writers give every page.
QByteArray flatPdf(int pages, bool named = false)
{
    PdfWriter w;
    const int catalog = w.reserve(), root = w.reserve();
    const int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const int content = w.addStream("", "BT /F1 24 Tf 72 720 Td (page) Tj ET");
    QByteArray kids;
    std::vector<int> numbers;
    for (int i = 0; i < pages; ++i) {
        numbers.push_back(w.add("<< /Type /Page /Parent " + num(root) + " 0 R /Contents " + num(content) + " 0 R >>"));
        kids += num(numbers.back()) + " 0 R ";
    }
    QByteArray names;
    if (named) {
        QByteArray leaves;
        for (int first = 0; first < pages; first += 50) {
            const int last = std::min(pages, first + 50) - 1;
            // Names sort as bytes: zero-padded numbers keep them in page order.
            auto name = [](int i) { return "(page." + QByteArray::number(i + 1).rightJustified(5, '0') + ")"; };
            QByteArray pairs;
            for (int i = first; i <= last; ++i)
                pairs += name(i) + " [" + num(numbers[size_t(i)]) + " 0 R /Fit] ";
            leaves += num(w.add("<< /Limits [" + name(first) + " " + name(last) + "] /Names [" + pairs.trimmed() +
                                "] >>")) + " 0 R ";
        }
        names = " /Names << /Dests " + num(w.add("<< /Kids [" + leaves.trimmed() + "] >>")) + " 0 R >>";
    }
    w.set(root, "<< /Type /Pages /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + num(font) +
                    " 0 R >> >> /Count " + num(pages) + " /Kids [" + kids.trimmed() + "] >>");
    w.set(catalog, "<< /Type /Catalog /Pages " + num(root) + " 0 R" + names + " >>");
    return w.finish(catalog);
}

int make(const QString& corpus, const QString& dir)
{
    QDir().mkpath(dir);
    const struct {
        int pages;
        bool named;
    } flat[] = {{1000, false}, {2000, false}, {4000, false}, {8000, false}, {4000, true}};
    for (const auto& f : flat) {
        QFile file(dir + QString::fromLatin1(f.named ? "/named-%1.pdf" : "/flat-%1.pdf").arg(f.pages));
        if (!file.open(QIODevice::WriteOnly) || file.write(flatPdf(f.pages, f.named)) < 0)
            return 1;
    }
    const QStringList files = tessivo::bench::cleanPdfsIn(corpus);
    const QString big = dir + "/big.pdf", p352 = dir + "/p352.pdf";
    const ProcessRun joined = runProcess(QStringList{"qpdf", "--empty", "--pages"} + files + QStringList{"--", big});
    const ProcessRun cut = runProcess({"qpdf", "--empty", "--pages", big, "1-352", "--", p352});
    for (const QString& f : {big, p352})
        std::printf("%s: %lld bytes, %s pages\n", qPrintable(f), qlonglong(QFileInfo(f).size()),
                    toolOutput({"qpdf", "--show-npages", f}).trimmed().constData());
    std::printf("%lld corpus files joined (qpdf exit %d, %d)\n", qlonglong(files.size()), joined.status, cut.status);
    const auto ok = [](int status) { return status == 0 || status == 3; };
    return ok(joined.status) && ok(cut.status) ? 0 : 1;
}

// One split in this process: the ours side of a pair.
int splitOnce(const QString& file, const QString& folder)
{
    TSplitMergeAppend a(noPrompt());
    if (!a.SplitFile(file, folder, "x1", nullptr, nullptr, 0)) {
        std::fprintf(stderr, "%s\n", qPrintable(a.LastError));
        return 1;
    }
    return 0;
}

int splitBench(const QStringList& files, int repeat)
{
    std::printf("%-14s %6s %12s %12s %8s %14s\n", "file", "pages", "tessivo", "qpdf", "ratio", "ratio min-max");
    int bad = 0;
    for (const QString& file : files) {
        QTemporaryDir tmp;
        const QString ours = tmp.path() + "/ours", theirs = tmp.path() + "/qpdf";
        const PairedRuns p = tessivo::bench::runInTurn(
            [&](bool mine, int) {
                const QString folder = mine ? ours : theirs;
                QDir(folder).removeRecursively();
                QDir().mkpath(folder);
                return mine ? QStringList{QCoreApplication::applicationFilePath(), "--split-once", file, folder}
                            : QStringList{"qpdf", "--split-pages", file, folder + "/out-%d.pdf"};
            },
            repeat);
        const QStringList written = QDir(ours).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        int unclean = 0;
        for (int k = 0; k < written.size(); k += std::max<int>(1, int(written.size()) / 50))
            unclean += runProcess({"qpdf", "--check", ours + "/" + written[k]}).status != 0;
        const int pages = toolOutput({"qpdf", "--show-npages", file}).trimmed().toInt();
        const auto [low, high] = std::minmax_element(p.ratios.begin(), p.ratios.end());
        std::printf("%-14s %6d %9.0f ms %9.0f ms %8.2f %6.2f - %5.2f\n", qPrintable(QFileInfo(file).fileName()),
                    pages, median(p.oursMs), median(p.theirsMs), median(p.ratios), *low, *high);
        // qpdf exits with 3 after warnings about a damaged source.
        if (written.size() != pages || unclean || p.oursFailed || (p.theirsExit != 0 && p.theirsExit != 3)) {
            std::printf("  %lld outputs of ours for %d pages, %d sampled outputs not clean, %d failed runs of "
                        "ours, qpdf exit %d\n",
                        qlonglong(written.size()), pages, unclean, p.oursFailed, p.theirsExit);
            ++bad;
        }
    }
    return bad ? 1 : 0;
}

int mergeBench(const QString& corpus, int repeat)
{
    const QStringList files = tessivo::bench::cleanPdfsIn(corpus);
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
    if (args.size() == 3 && args[0] == "--make")
        return make(args[1], args[2]);
    if (args.size() == 3 && args[0] == "--split-once")
        return splitOnce(args[1], args[2]);
    const int repeat = tessivo::bench::takeRepeat(args, 5);
    if (args.size() >= 2 && args[0] == "--split")
        return splitBench(args.mid(1), repeat);
    if (args.size() == 2 && args[0] == "--merge")
        return mergeBench(args[1], repeat);
    std::fprintf(stderr, "usage: bench_assembler --make CORPUS DIR | bench_assembler [--repeat N] --split FILE... | "
                         "bench_assembler [--repeat N] --merge CORPUS\n");
    return 2;
}
