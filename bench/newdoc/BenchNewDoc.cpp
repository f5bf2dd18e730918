// Every page of one file copied into a new file through the new-document
// writer (each page with what it uses, shared objects once, the page tree,
// catalog and section written as tessivo-probe copy-pages does, the file put
// in place), beside `qpdf --empty --pages IN 1-z -- OUT` in the same run:
//   bench_newdoc --make CORPUS DIR      writes DIR/big.pdf
//   bench_newdoc [--repeat N] IN.pdf
//   bench_newdoc --merge CORPUS [--repeat N]
// --make keeps the corpus files that qpdf --check passes unencrypted and
// that have pages, and concatenates their pages with qpdf. --merge takes the
// 30 largest of those files and merges them whole, outlines kept, named
// destinations, layers and forms merged and the file finished by the writer,
// beside `qpdf --empty --pages FILES -- OUT`. Wall time (ours from opening
// the files to the output in place), peak resident memory (this process's,
// and qpdf's) are printed, and qpdf --check judges our output.

#include "BenchSupport.h"
#include "pdf/engine/newdoc/NewPDFDocument.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

using namespace tessivo;
using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;
using tessivo::bench::ProcessRun;
using tessivo::bench::runProcess;
using tessivo::bench::toolOutput;
using tessivo::bench::selfPeakKiB;

namespace {

int make(const QString& corpus, const QString& dir)
{
    const QStringList files = tessivo::bench::cleanPdfsIn(corpus);
    QDir().mkpath(dir);
    const QString big = dir + "/big.pdf";
    const ProcessRun r = runProcess(QStringList{"qpdf", "--empty", "--pages"} + files + QStringList{"--", big});
    std::printf("%lld files, %s: %lld bytes (qpdf exit %d)\n", static_cast<long long>(files.size()), qPrintable(big),
                static_cast<long long>(QFileInfo(big).size()), r.status);
    return r.status == 0 || r.status == 3 ? 0 : 1;
}

QByteArray num(int64_t v) { return QByteArray::number(qlonglong(v)); }

// Every page of in into target; false when it was not written.
bool copyAll(const QString& in, const QString& target, int32_t& pages, int32_t& objects)
{
    TPDFDocument document;
    TDocOpenParams params;
    params.NoPrompt = 1;
    if (!document.OpenFile(in, params, nullptr))
        return false;
    TNewPDFDocument w;
    if (!w.BeginFile(target, std::max(document.Doc().Version, 14), false))
        return false;
    w.BeginSource(&document, nullptr);
    for (int32_t i = 0; i < document.GetPageCount(); ++i)
        if (!w.CopyPage(i, nullptr))
            return false;
    if (!w.EndSource(true, false))
        return false;
    QByteArray kids;
    for (int32_t k : w.Kids)
        kids += num(k) + " 0 R ";
    auto write = [&](int32_t n, const QByteArray& text) {
        auto o = TPDFObject::CreateFromText(text);
        const int64_t at = o->WriteTo(w.Output, nullptr, nullptr, n, false);
        return at >= 0 && w.Xref->AddEntry(n, 0, xtInUse, at) >= 0;
    };
    if (!write(2, "<</Type/Pages/Kids[" + kids + "]/Count " + num(w.PageCount) + ">>") ||
        !write(1, "<</Type/Catalog/Pages 2 0 R>>") || !write(3, "<</Producer(bench_newdoc)>>"))
        return false;
    const int64_t xrefAt = w.Output->pos();
    if (!w.Xref->WriteNewXref(TTrailer{}, false, 3, 0, 1, w.Output))
        return false;
    w.Output->write("startxref\r\n" + num(xrefAt) + "\r\n%%EOF\r\n");
    pages = w.PageCount;
    objects = w.LastNumber;
    return w.CommitOutput();
}

// The largest files of corpus that qpdf --check passes unencrypted and that
// have pages and open here.
QStringList largestClean(const QString& corpus, int count)
{
    QFileInfoList files = QDir(corpus).entryInfoList({"*.pdf"}, QDir::Files, QDir::Size);
    QStringList chosen;
    for (const QFileInfo& f : files) {
        if (chosen.size() == count)
            break;
        if (!tessivo::bench::isCleanPdf(f.filePath()))
            continue;
        TPDFDocument document;
        TDocOpenParams params;
        params.NoPrompt = 1;
        if (document.OpenFile(f.filePath(), params, nullptr) && document.GetPageCount() > 0)
            chosen << f.filePath();
    }
    return chosen;
}

// The files merged whole into target, outlines kept; false when it was not
// written.
bool mergeAll(const QStringList& files, const QString& target, int32_t& pages)
{
    std::vector<std::unique_ptr<TPDFDocument>> sources;
    TNewPDFDocument w;
    w.Options.IncludeBookmarks = 1;
    w.Options.IncludeLayers = 1;
    if (!w.BeginFile(target, 17, false))
        return false;
    for (const QString& file : files) {
        auto document = std::make_unique<TPDFDocument>();
        TDocOpenParams params;
        params.NoPrompt = 1;
        if (!document->OpenFile(file, params, nullptr))
            return false;
        if (!sources.empty() && !w.EndSource(true, false))
            return false;
        w.BeginSource(document.get(), nullptr);
        for (int32_t i = 0; i < document->GetPageCount(); ++i)
            if (!w.CopyPage(i, nullptr))
                return false;
        sources.push_back(std::move(document));
    }
    pages = w.PageCount;
    return w.FinishDocument(TTrailer{}, 17, false, nullptr, false);
}

int mergeBench(const QString& corpus, int repeat)
{
    const QStringList files = largestClean(corpus, 30);
    qint64 bytes = 0;
    for (const QString& f : files)
        bytes += QFileInfo(f).size();
    QTemporaryDir tmp;
    const QString ours = tmp.path() + "/ours.pdf", theirs = tmp.path() + "/qpdf.pdf";
    double oursMs = 0, theirsMs = 0;
    long theirsKiB = 0;
    int failed = 0;
    int32_t pages = 0;
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer t;
        t.start();
        failed += !mergeAll(files, ours, pages);
        oursMs += double(t.nsecsElapsed()) / 1e6;
        const ProcessRun b = runProcess(QStringList{"qpdf", "--empty", "--pages"} + files + QStringList{"--", theirs});
        theirsMs += b.ms;
        theirsKiB = std::max(theirsKiB, b.maxKiB);
    }
    const ProcessRun check = runProcess({"qpdf", "--check", ours});
    const QByteArray outlines = toolOutput({"qpdf", "--json=2", "--json-key=outlines", ours});
    std::printf("%lld files, %lld bytes, %d pages; ours %lld bytes (qpdf's %lld), %lld outline items, %d "
                "failed runs, qpdf --check of ours: %s\n",
                static_cast<long long>(files.size()), static_cast<long long>(bytes), pages,
                static_cast<long long>(QFileInfo(ours).size()), static_cast<long long>(QFileInfo(theirs).size()),
                static_cast<long long>(outlines.count("\"title\"")), failed,
                check.status == 0 ? "clean" : "NOT CLEAN");
    std::printf("  tessivo merge, outlines kept : %8.1f ms, peak %6ld KiB (this process)\n", oursMs / repeat,
                selfPeakKiB());
    std::printf("  qpdf --empty --pages FILES   : %8.1f ms, peak %6ld KiB\n", theirsMs / repeat, theirsKiB);
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    if (args.size() == 3 && args[0] == "--make")
        return make(args[1], args[2]);
    if (args.size() >= 2 && args[0] == "--merge") {
        const int repeat = args.size() == 4 && args[2] == "--repeat" ? std::max(1, args[3].toInt()) : 1;
        return mergeBench(args[1], repeat);
    }
    const int repeat = tessivo::bench::takeRepeat(args);
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_newdoc --make CORPUS DIR | bench_newdoc [--repeat N] IN.pdf | "
                             "bench_newdoc --merge CORPUS [--repeat N]\n");
        return 2;
    }
    QTemporaryDir tmp;
    const QString ours = tmp.path() + "/ours.pdf", theirs = tmp.path() + "/qpdf.pdf";
    double oursMs = 0, theirsMs = 0;
    long theirsKiB = 0;
    int failed = 0;
    int32_t pages = 0, objects = 0;
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer t;
        t.start();
        failed += !copyAll(args[0], ours, pages, objects);
        oursMs += double(t.nsecsElapsed()) / 1e6;
        const ProcessRun b = runProcess({"qpdf", "--empty", "--pages", args[0], "1-z", "--", theirs});
        theirsMs += b.ms;
        theirsKiB = std::max(theirsKiB, b.maxKiB);
    }
    const ProcessRun check = runProcess({"qpdf", "--check", ours});
    std::printf("%s: %d pages, %d objects written, %lld bytes (qpdf's %lld), %d failed runs, qpdf --check of ours: %s\n",
                qPrintable(args[0]), pages, objects, static_cast<long long>(QFileInfo(ours).size()),
                static_cast<long long>(QFileInfo(theirs).size()), failed, check.status == 0 ? "clean" : "NOT CLEAN");
    std::printf("  tessivo copy-pages : %8.1f ms, peak %6ld KiB (this process)\n", oursMs / repeat, selfPeakKiB());
    std::printf("  qpdf --pages       : %8.1f ms, peak %6ld KiB\n", theirsMs / repeat, theirsKiB);
    return 0;
}
