// Merges of 2 to 20 corpus files as the reader's tab menu does them (the
// files in tabs, "Merge right" on the first, run inside the reader: one
// tessivo-probe reader-follow process) beside `qpdf --empty --pages FILES --
// out.pdf` and `mutool merge -o out.pdf FILES` in the same run, each a
// whole process; then a link clicked in the reader form until the page it
// leads to is drawn.
//   bench_reader_merge [--repeat N] [--counts 2,5,10,20] FILE|FOLDER...
// The corpus is used when no file is given; only clean PDFs take part.

#include "BenchSupport.h"
#include "reader/form/ReaderForm.h"
#include "reader/pdf/PdfDocumentHandler.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

using namespace tessivo;
using namespace tessivo::reader;

namespace {

// A document of 40 pages whose first page is one link to its last.
bool makeLinkDocument(const QString& path)
{
    constexpr int pages = 40;
    std::vector<QByteArray> objects;
    objects.push_back("<</Type/Catalog/Pages 2 0 R>>");
    QByteArray kids;
    for (int p = 0; p < pages; ++p)
        kids += QByteArray::number(4 + p) + " 0 R ";
    objects.push_back("<</Type/Pages/Kids[" + kids + "]/Count " + QByteArray::number(pages) + ">>");
    objects.push_back("<</Type/Annot/Subtype/Link/Rect[0 0 612 792]/Dest[" + QByteArray::number(3 + pages) +
                      " 0 R/Fit]>>");
    for (int p = 0; p < pages; ++p)
        objects.push_back("<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]" +
                          QByteArray(p == 0 ? "/Annots[3 0 R]" : "") + "/Contents " +
                          QByteArray::number(4 + pages + p) + " 0 R/Resources<</Font<</F1<</Type/Font/Subtype/Type1"
                          "/BaseFont/Helvetica>>>>>>>>");
    for (int p = 0; p < pages; ++p) {
        const QByteArray content = "BT /F1 36 Tf 100 700 Td (Page " + QByteArray::number(p + 1) + ") Tj ET";
        objects.push_back("<</Length " + QByteArray::number(content.size()) + ">>stream\n" + content + "\nendstream");
    }
    bench::PdfWriter writer;
    for (const QByteArray& object : objects)
        writer.add(object);
    const QByteArray out = writer.finish(1);
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(out) == out.size();
}

bool serveUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

// A click on the first page's link until the last page is drawn, median of
// repeat clicks (each from the first page).
double clickToDrawn(const QString& file, int repeat)
{
    RegisterPdfDocumentHandler();
    QWidget window;
    window.resize(900, 700);
    auto* form = new TDocumentReaderForm(&window, false, false);
    form->resize(900, 700);
    window.show();
    if (!form->OpenFile(file, true, false, false) ||
        !serveUntil([&] { return form->Reader()->Document() && form->Documents().CurrentHandler()->WorkSettled(); },
                    60000))
        return -1;
    bool drawn = false;
    form->Reader()->OnPagesDrawn = [&] { drawn = form->Reader()->CurrentPage() == 39; };
    std::vector<double> figures;
    for (int run = 0; run < repeat; ++run) {
        form->Reader()->GotoPage(0);
        serveUntil([&] { return form->Documents().CurrentHandler()->WorkSettled(); }, 60000);
        TPDFLink link;
        link.Kind = 1;
        link.PageIndex = 39;
        TLinkChain chain;
        chain.Links.push_back(link);
        drawn = false;
        QElapsedTimer clock;
        clock.start();
        bool followed = false;
        form->FollowAction(chain, followed);
        if (!serveUntil([&] { return drawn; }, 60000))
            return -1;
        figures.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return bench::median(figures);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = bench::takeRepeat(args, 3);
    QList<int> counts{2, 5, 10, 20};
    if (args.size() >= 2 && args[0] == "--counts") {
        counts.clear();
        for (const QString& n : args[1].split(','))
            counts << n.toInt();
        args = args.mid(2);
    }
    QStringList files;
    for (const QString& file : bench::corpusPdfFiles(args))
        if (bench::isCleanPdf(file) && files.size() < 20)
            files << file;
    if (files.size() < 2) {
        std::printf("fewer than two clean PDF files\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString out = dir.filePath("out.pdf");
    std::printf("| files | reader merge | qpdf --pages | mutool merge | ratio to the faster |\n|---|---|---|---|---|\n");
    for (const int count : counts) {
        if (count > files.size())
            break;
        const QStringList some = files.mid(0, count);
        std::vector<double> ours, qpdf, mutool;
        for (int run = 0; run < repeat; ++run) {
            QFile::remove(out);
            ours.push_back(bench::runTimed(QStringList{TESSIVO_PROBE_PATH, "reader-follow", "--merge-right", "0",
                                                       "--out", out} + some, 600000).wallMs);
            QStringList q{"qpdf", "--empty", "--pages"};
            q += some;
            q << "--" << out;
            qpdf.push_back(bench::runTimed(q, 600000).wallMs);
            mutool.push_back(bench::runTimed(QStringList{"mutool", "merge", "-o", out} + some, 600000).wallMs);
        }
        const double o = bench::median(ours), a = bench::median(qpdf), b = bench::median(mutool);
        std::printf("| %d | %.0f ms | %.0f ms | %.0f ms | %.2f |\n", count, o, a, b, o / std::min(a, b));
    }
    const QString linked = dir.filePath("linked.pdf");
    if (makeLinkDocument(linked))
        std::printf("\nlink click until the page is drawn: %.1f ms (median of %d)\n", clickToDrawn(linked, repeat),
                    repeat);
    return 0;
}
