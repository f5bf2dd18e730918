// Text of page content read through the text extractor, as `tessivo-probe
// text-extract FILE` reads it (every page in order, plain lines), beside
// `mutool draw -F text` and `pdftotext` on the same files in the same run.
// Each side runs as a process of its own, in turn, so every figure holds a
// process start and the writing of the text.
//
//   bench_textextract [--repeat N] FILE...    each file: medians of N runs a side
//   bench_textextract [--repeat N] --corpus DIR
//                                              the clean files of DIR, each once a
//                                              pass: the passes' totals
//   bench_textextract [--repeat N] --corpus-one-process DIR
//                                              the same files read by one process
//                                              of ours (a process a file for the
//                                              peers): the passes' totals
//   bench_textextract --once FILE...          one extraction of each file in
//                                              turn, the text to stdout; the
//                                              pages not read to stderr
//   bench_textextract --make FILE [PAGES]     a long text document (500 pages)
//   bench_textextract --make-cjk FILE [PAGES] a CJK document (200 pages) in
//                                              predefined CMaps, through mutool create

#include "BenchSupport.h"
#include "pdf/content/textextract/TextExtractor.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tessivo::bench;
using namespace tessivo::pdf;

namespace {

// The text of every page of each file to stdout, a form feed after each, as
// the probe writes it; the pages that could not be read to stderr. A file
// that cannot be read is told and passed by.
int extractOnce(const QStringList& files)
{
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return 1;
    int status = 0;
    int64_t pagesRead = 0, pagesFailed = 0;
    for (const QString& file : files) {
        auto extractor = textextract::CreatePDFTextExtractor(file);
        if (!extractor) {
            std::fprintf(stderr, "%s: not a PDF file that can be read\n", qPrintable(file));
            status = 2;
            continue;
        }
        bool unsupported = false;
        if (!extractor->CheckPassword(QString(), unsupported)) {
            std::fprintf(stderr, "%s: needs a password\n", qPrintable(file));
            status = 3;
            continue;
        }
        const int32_t pages = extractor->GetPageCount();
        for (int32_t page = 0; page < pages; ++page) {
            QString text;
            pagesFailed += extractor->GetPageText(page, text, 8, false) ? 0 : 1;
            out.write(text.toUtf8() + '\f');
        }
        pagesRead += pages;
    }
    out.flush();
    std::fprintf(stderr, "%lld pages, %lld not read\n", static_cast<long long>(pagesRead),
                 static_cast<long long>(pagesFailed));
    return status;
}

// pages pages of Japanese text, 40 lines of 30 characters each, through
// mutool create's CJK font (a predefined UTF-16 CMap of Adobe-Japan1).
int makeCjk(const QString& file, int pages)
{
    QByteArray page = "%%MediaBox 0 0 595 842\n%%CJKFont F1 ja H serif\nBT /F1 16 Tf 20 TL 40 800 Td\n";
    const QString text = QStringLiteral("日本語の文章を抽出する速さを測るための頁です。漢字と仮名が混じる");
    for (int line = 0; line < 40; ++line) {
        QByteArray hex;
        for (int i = 0; i < 30; ++i)
            hex += QByteArray::number(text.at((line * 7 + i) % text.size()).unicode(), 16).rightJustified(4, '0');
        page += "<" + hex + "> Tj T*\n";
    }
    page += "ET\n";
    const QString source = file + QStringLiteral(".page.txt");
    QFile pageFile(source);
    if (!pageFile.open(QIODevice::WriteOnly) || pageFile.write(page) != page.size())
        return 1;
    pageFile.close();
    QStringList args{"create", "-o", file};
    for (int i = 0; i < pages; ++i)
        args << source;
    const ProcessRun r = runProcess(QStringList{"mutool"} + args, 600000);
    QFile::remove(source);
    return r.status;
}

struct Side {
    std::vector<double> ms, cpuMs;
    long peakKiB = 0;
    int failed = 0;
    void add(const ProcessRun& r)
    {
        ms.push_back(r.ms);
        cpuMs.push_back(r.cpuMs);
        peakKiB = std::max(peakKiB, r.maxKiB);
        failed += r.status != 0;
    }
};

// One pass over files: each side's run of each file in turn, or, with
// oneProcess, one run of ours over all of them first; the pass's totals are
// added to the sides.
void pass(const QString& self, const QStringList& files, bool oneProcess, Side& ours, Side& mutool, Side& poppler)
{
    ProcessRun a, b, c;
    auto addTo = [](ProcessRun& sum, const ProcessRun& r) {
        sum.ms += r.ms;
        sum.cpuMs += r.cpuMs;
        sum.maxKiB = std::max(sum.maxKiB, r.maxKiB);
        if (r.status != 0)
            sum.status = r.status;
        else if (sum.status == -1)
            sum.status = 0;
    };
    if (oneProcess)
        addTo(a, runProcess(QStringList{self, "--once"} + files, 3600000));
    for (const QString& file : files) {
        if (!oneProcess)
            addTo(a, runProcess({self, "--once", file}, 120000));
        addTo(b, runProcess({"mutool", "draw", "-q", "-F", "text", "-o", "/dev/null", file}, 120000));
        addTo(c, runProcess({"pdftotext", "-q", file, "/dev/null"}, 120000));
    }
    ours.add(a);
    mutool.add(b);
    poppler.add(c);
}

void report(const QString& what, int files, const Side& ours, const Side& mutool, const Side& poppler)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.ms.size(); ++i)
        ratios.push_back(ours.ms[i] / std::max(mutool.ms[i], 1e-9));
    std::printf("%s (%d file%s, medians of %zu runs)\n", qPrintable(what), files, files == 1 ? "" : "s",
                ours.ms.size());
    auto row = [](const char* name, const Side& s) {
        std::printf("  %-24s %9.1f ms wall %9.1f ms cpu %8ld KiB peak  %d failed\n", name, median(s.ms),
                    median(s.cpuMs), s.peakKiB, s.failed);
    };
    row("tessivo text-extract", ours);
    row("mutool draw -F text", mutool);
    row("pdftotext", poppler);
    std::printf("  tessivo / mutool (wall) %8.2f (range %.2f to %.2f)\n", median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() >= 2 && args[0] == "--once")
        return extractOnce(args.mid(1));
    if (args.size() >= 2 && args[0] == "--make") {
        // Lines of the project's licence, 64 to a page.
        const QByteArray pdf = textPdf(QStringLiteral(TESSIVO_LICENSE_FILE), args.size() > 2 ? args[2].toInt() : 500);
        QFile out(args[1]);
        return out.open(QIODevice::WriteOnly) && out.write(pdf) == pdf.size() ? 0 : 1;
    }
    if (args.size() >= 2 && args[0] == "--make-cjk")
        return makeCjk(args[1], args.size() > 2 ? args[2].toInt() : 200);
    const int repeat = takeRepeat(args, 3);
    const QString self = QCoreApplication::applicationFilePath();
    if (args.size() == 2 && (args[0] == "--corpus" || args[0] == "--corpus-one-process")) {
        const bool oneProcess = args[0] == "--corpus-one-process";
        const QStringList files = cleanPdfsIn(args[1]);
        if (files.isEmpty()) {
            std::fprintf(stderr, "no clean PDF files in %s\n", qPrintable(args[1]));
            return 2;
        }
        Side ours, mutool, poppler;
        for (int r = 0; r < repeat; ++r)
            pass(self, files, oneProcess, ours, mutool, poppler);
        report(oneProcess ? args[1] + QStringLiteral(" (ours in one process)") : args[1], int(files.size()), ours,
               mutool, poppler);
        return 0;
    }
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: bench_textextract [--repeat N] FILE... | --corpus DIR | --corpus-one-process "
                             "DIR | --once FILE... | "
                             "--make FILE [PAGES] | --make-cjk FILE [PAGES]\n");
        return 2;
    }
    for (const QString& file : args) {
        Side ours, mutool, poppler;
        for (int r = 0; r < repeat; ++r)
            pass(self, {file}, false, ours, mutool, poppler);
        report(file, 1, ours, mutool, poppler);
    }
    return 0;
}
