// Opens every PDF file of the folders (or files) given, reads every object
// and decodes every stream, and prints the time beside `qpdf --check` on the
// same files in the same run.
//
//   bench_pdfread [--repeat N] PATH...

#include "BenchSupport.h"
#include "pdf/reader/parser/PdfFile.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfPageTree.h"
#include "pdf/reader/parser/PdfStreamData.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>

using namespace tessivo::pdf;

namespace {

// Reads whole PDF files object by object, decoding the streams, and sets the time and peak memory
// against qpdf checking the same files. main runs readAll over the list for every repeat, adding
// into one Totals, and then starts one qpdf process per file. Since the sums span all repeats,
// main divides them before printing; largestStream is a maximum and is printed as it stands.
struct Totals {
    int files = 0, opened = 0;
    long long objects = 0, streams = 0, decodedBytes = 0, largestStream = 0;
};

// A file that does not open counts in files but not in opened, and adds nothing else.
void readAll(const QString& path, Totals& t)
{
    ++t.files;
    TPDFFile f;
    if (f.Open(path) != TPDFOpenStatus::Ok)
        return;
    ++t.opened;
    TPDFStruct& d = f.Document();
    TPDFCatalog catalog;
    ReadPageTree(d, catalog);
    // Starts at 1 because object 0 is the head of the free list and has no body.
    for (size_t n = 1; n < d.Xref.size(); ++n) {
        if (d.Xref[n].First == 0)
            continue;
        QByteArray text;
        if (GetObjectText(d, int32_t(n), text))
            ++t.objects;
        // Only an entry with a negative Second whose text starts as a dictionary is tried as a
        // stream, so text must have been fetched first.
        if (d.Xref[n].Second < 0 && text.startsWith("<<")) {
            TBigByteArray data;
            TFilterStatus st;
            ReadStreamData(d, int32_t(n), data, &st);
            // Any status other than Unreadable counts, along with the bytes that were delivered.
            if (st != TFilterStatus::Unreadable) {
                ++t.streams;
                t.decodedBytes += data.size();
                t.largestStream = std::max<long long>(t.largestStream, data.size());
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = tessivo::bench::takeRepeat(args);
    const QStringList files = tessivo::bench::pdfFilesIn(args);
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: bench_pdfread [--repeat N] FOLDER|FILE...\n");
        return 1;
    }

    Totals t;
    QElapsedTimer timer;
    timer.start();
    for (int r = 0; r < repeat; ++r)
        for (const QString& f : files)
            readAll(f, t);
    const double ours = double(timer.nsecsElapsed()) / 1e9;
    // Taken before qpdf runs, so the figure reflects the reading alone.
    const long oursRss = tessivo::bench::selfPeakKiB();

    timer.restart();
    for (int r = 0; r < repeat; ++r)
        for (const QString& f : files) {
            QProcess p;
            p.start("qpdf", {"--check", f});
            // No time limit, so a slow check is measured in full.
            p.waitForFinished(-1);
        }
    const double qpdf = double(timer.nsecsElapsed()) / 1e9;
    const long qpdfRss = tessivo::bench::childrenPeakKiB();

    std::printf("files %d (opened %d), objects %lld, streams %lld, decoded %.1f MB, largest stream %.1f MB\n",
                t.files / repeat, t.opened / repeat, t.objects / repeat, t.streams / repeat,
                double(t.decodedBytes) / repeat / 1e6, double(t.largestStream) / 1e6);
    std::printf("tessivo read-all : %8.3f s   peak RSS %6.1f MB\n", ours, double(oursRss) / 1024);
    std::printf("qpdf --check     : %8.3f s   peak RSS %6.1f MB (largest child)\n", qpdf, double(qpdfRss) / 1024);
    return 0;
}
