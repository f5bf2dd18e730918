// What a run costs before it works: the program's shortest branches and the
// probe's document information, each started as a process, beside
// `qpdf --version` in alternating pairs; then one process per file of
// document information over a folder of PDF files, `tessivo-probe info FILE`
// beside `pdfinfo FILE`, also in turn.
//
//   bench_startup [--pairs N] [--repeat N] [--program DIR] [--probe DIR] [FOLDER|FILE]...
//     (default: 30 pairs, 3 sweeps, ../shared/corpus/qpdf; DIR: the folder
//      of PDF-Tessivo or of tessivo-probe, default this build's)

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using tessivo::bench::median;
using tessivo::bench::ProcessRun;

namespace {

constexpr qint64 kLimitMs = 20000;

struct Pairs {
    std::vector<double> cpuA, cpuB, wallA, wallB, cpuRatio, wallRatio;
    int status = 0;
};

// Runs a and b in turn, n times each after one run of each not counted: a
// ratio taken pair by pair stays fair while the machine's speed drifts.
Pairs alternate(const QStringList& a, const QStringList& b, int n)
{
    Pairs p;
    tessivo::bench::runProcess(a);
    tessivo::bench::runProcess(b);
    for (int i = 0; i < n; ++i) {
        const ProcessRun ra = tessivo::bench::runProcess(a);
        const ProcessRun rb = tessivo::bench::runProcess(b);
        p.status = ra.status;
        p.cpuA.push_back(ra.cpuMs);
        p.cpuB.push_back(rb.cpuMs);
        p.wallA.push_back(ra.ms);
        p.wallB.push_back(rb.ms);
        // A run below the clock's grain has no ratio of its own.
        if (rb.cpuMs > 0)
            p.cpuRatio.push_back(ra.cpuMs / rb.cpuMs);
        p.wallRatio.push_back(ra.ms / rb.ms);
    }
    return p;
}

void printPairs(const char* what, const Pairs& p)
{
    std::printf("%-44s %7.2f ms cpu %7.2f ms wall   qpdf --version %6.2f ms cpu %6.2f ms wall   ratio cpu %.2f, wall "
                "%.2f  (exit %d)\n",
                what, median(p.cpuA), median(p.wallA), median(p.cpuB), median(p.wallB), median(p.cpuRatio),
                median(p.wallRatio), p.status);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Each figure as soon as it is measured.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QStringList args = app.arguments().mid(1);
    const int pairs = std::max(1, tessivo::bench::takeIntOption(args, "--pairs", 30));
    const int repeat = tessivo::bench::takeRepeat(args, 3);
    const QString build = QDir(app.applicationDirPath()).absoluteFilePath("../..");
    QString programDir = build + "/program", probeDir = build + "/tests/tools/probe";
    for (bool more = true; more;) {
        more = false;
        if (args.size() >= 2 && args[0] == "--program") {
            programDir = args[1];
            args = args.mid(2);
            more = true;
        } else if (args.size() >= 2 && args[0] == "--probe") {
            probeDir = args[1];
            args = args.mid(2);
            more = true;
        }
    }
    const QStringList files = tessivo::bench::corpusPdfFiles(args);
    if (files.isEmpty())
        return 1;
    // A settings root of the run's own, and no run waits for a person.
    QTemporaryDir config;
    qputenv("TESSIVO_CONFIG_ROOT", QFile::encodeName(config.path()));
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString program = programDir + "/PDF-Tessivo";
    const QString probe = probeDir + "/tessivo-probe";
    const QStringList qpdf{"qpdf", "--version"};

    std::printf("start-up: medians of %d alternating pairs, one process each\n", pairs);
    printPairs("PDF-Tessivo -r (end of an elevated child)", alternate({program, "-r"}, qpdf, pairs));
    printPairs("PDF-Tessivo Rot 100 none (no block: exit 1)", alternate({program, "Rot", "100", "none"}, qpdf, pairs));
    printPairs("tessivo-probe info FILE", alternate({probe, "info", files.front()}, qpdf, pairs));
    printPairs("PDF-Tessivo -Manager (the desktop program)", alternate({program, "-Manager"}, qpdf, pairs));

    // One process per file, ours and pdfinfo's in turn for each file.
    std::vector<double> oursCpu, oursWall, peerCpu, peerWall;
    int oursOk = 0, peerOk = 0, counted = 0;
    for (int r = 0; r < repeat; ++r) {
        double oc = 0, ow = 0, pc = 0, pw = 0;
        oursOk = peerOk = counted = 0;
        for (const QString& f : files) {
            // pdfinfo spins on a damaged file or two: every run is stopped
            // after 20 s, and a file stopped on either side is left out.
            const ProcessRun o = tessivo::bench::runProcess({probe, "info", f, "--no-prompt"}, kLimitMs);
            const ProcessRun p = tessivo::bench::runProcess({"pdfinfo", f}, kLimitMs);
            if (o.ms >= kLimitMs || p.ms >= kLimitMs) {
                if (r == 0)
                    std::printf("left out (stopped after %lld s): %s\n", kLimitMs / 1000, qPrintable(f));
                continue;
            }
            ++counted;
            oc += o.cpuMs;
            ow += o.ms;
            pc += p.cpuMs;
            pw += p.ms;
            oursOk += o.status == 0;
            peerOk += p.status == 0;
        }
        oursCpu.push_back(oc);
        oursWall.push_back(ow);
        peerCpu.push_back(pc);
        peerWall.push_back(pw);
    }
    std::printf("\none process per file, %d of %lld files, medians of %d sweeps\n", counted, qlonglong(files.size()),
                repeat);
    std::printf("%-44s %9.0f ms cpu %9.0f ms wall  (%.2f ms a file)  exit 0: %d\n", "tessivo-probe info FILE",
                median(oursCpu), median(oursWall), median(oursWall) / std::max(1, counted), oursOk);
    std::printf("%-44s %9.0f ms cpu %9.0f ms wall  (%.2f ms a file)  exit 0: %d\n", "pdfinfo FILE", median(peerCpu),
                median(peerWall), median(peerWall) / std::max(1, counted), peerOk);
    std::printf("ratio: cpu %.2f, wall %.2f\n", median(oursCpu) / median(peerCpu),
                median(oursWall) / median(peerWall));
    return 0;
}
