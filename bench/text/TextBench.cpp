// Text speed: the text of every page of each document given, through the
// engine binding, alone and with a search of each page for a word, beside
// `mutool draw -F text` (the same engine) and `pdftotext` (poppler) on the
// same pages in the same run.
//
//   bench_text [--repeat N] [--word W] FILE...
//   bench_text --make FILE [PAGES]   writes a long text document (mutool)

#include "BenchSupport.h"
#include "imaging/pdfium/PdfiumBinding.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using tessivo::bench::runProcess;
using tessivo::imaging::Pdfium;

namespace {

// What one extraction of a document yields. units counts UTF-16 units without the terminator, hits
// stays 0 when no word is searched for, and failures counts the pages that gave no text page, or
// is 1 when the document itself did not load.
struct Figures {
    int pages = 0;
    long units = 0;
    long hits = 0;
    int failures = 0;
};

// PDFium's read callback over the QByteArray passed as param: 1 means the whole block was copied,
// 0 that it was not. A block that runs past the end is refused, never cut short.
int readBlock(void* param, unsigned long pos, unsigned char* buf, unsigned long size)
{
    const auto* bytes = static_cast<const QByteArray*>(param);
    // Testing pos first keeps the subtraction from wrapping, and subtracting avoids an overflow of
    // pos + size. With 100 bytes, pos 90 and size 20, 20 > 10 refuses the read.
    if (pos > static_cast<unsigned long>(bytes->size()) || size > static_cast<unsigned long>(bytes->size()) - pos)
        return 0;
    std::memcpy(buf, bytes->constData() + pos, size);
    return 1;
}

// Every page: its text page, its whole text and, when a word is given,
// every hit of it.
Figures extract(const QString& file, const QString& word)
{
    Figures f;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return f;
    const QByteArray bytes = in.readAll(); // mutool and pdftotext read from the page cache too
    // PDFium reads through this structure for as long as the document is open, so both access and
    // bytes must outlive the FPDF_CloseDocument call below.
    FPDF_FILEACCESS access{static_cast<unsigned long>(bytes.size()), &readBlock,
                           const_cast<QByteArray*>(&bytes)};
    FPDF_DOCUMENT doc = Pdfium.FPDF_LoadCustomDocument(&access, "");
    if (!doc) {
        // pages stays 0 here, which the caller has to allow for when it divides by the page count.
        f.failures = 1;
        return f;
    }
    f.pages = Pdfium.FPDF_GetPageCount(doc);
    std::vector<unsigned short> units;
    for (int p = 0; p < f.pages; ++p) {
        FPDF_PAGE page = Pdfium.FPDF_LoadPage(doc, p);
        FPDF_TEXTPAGE text = page ? Pdfium.FPDFText_LoadPage(page) : nullptr;
        // A page that does not load and a page without a text page each count as one failure, and
        // the loop goes on with the next page. In the second case the page is open and still has
        // to be closed.
        if (!text) {
            ++f.failures;
            if (page)
                Pdfium.FPDF_ClosePage(page);
            continue;
        }
        const int n = Pdfium.FPDFText_CountChars(text);
        // One unit more than the character count, for the terminator FPDFText_GetText writes. The
        // vector is kept across pages, so its memory is reused; a negative count is taken as 0.
        units.resize(size_t(std::max(n, 0)) + 1);
        // The returned count includes the terminator, hence the - 1; the outer max keeps a return
        // of 0 from lowering the total.
        f.units += std::max(Pdfium.FPDFText_GetText(text, 0, n, units.data()) - 1, 0);
        if (!word.isEmpty()) {
            // PDFium wants the word as zero-terminated UTF-16, which utf16() gives. Without
            // FPDF_MATCHCASE the search ignores case, so "total" also hits "Total".
            FPDF_SCHHANDLE s = Pdfium.FPDFText_FindStart(
                text, reinterpret_cast<FPDF_WIDESTRING>(word.utf16()), FPDF_MATCHWHOLEWORD, 0);
            while (Pdfium.FPDFText_FindNext(s))
                ++f.hits;
            Pdfium.FPDFText_FindClose(s);
        }
        // The text page is built on the page, so it is closed first.
        Pdfium.FPDFText_ClosePage(text);
        Pdfium.FPDF_ClosePage(page);
    }
    Pdfium.FPDF_CloseDocument(doc);
    return f;
}

// A document of pages full of lines of text in two fonts, one page per
// content file given to mutool create.
bool make(const QString& file, int pages)
{
    QTemporaryDir dir;
    // The %% lines are directives to mutool create: the page size, and the font names F1 and F2
    // that the Tf operators below refer to.
    const QByteArray head = "%%MediaBox 0 0 595 842\n%%Font F1 Helvetica\n%%Font F2 Times-Roman\n";
    const QByteArray words[] = {"total", "engine", "page", "reader", "search", "Total", "quick",
                                "brown", "jumps", "over", "lazy", "dog", "document", "text"};
    QStringList args{"mutool", "create", "-o", file};
    for (int p = 0; p < pages; ++p) {
        const QString name = dir.filePath(QStringLiteral("p%1.txt").arg(p));
        QFile out(name);
        if (!out.open(QIODevice::WriteOnly))
            return false;
        QByteArray body = head;
        for (int line = 0; line < 60; ++line) {
            QByteArray s;
            for (int w = 0; w < 11; ++w)
                s += words[(p * 7 + line * 3 + w * 5) % 14] + ' ';
            // Even lines use F1 and odd ones F2. Baselines run from 800 down to 800 - 13 * 59 =
            // 33, inside the 842-point page. The words hold no parentheses or backslashes, so the
            // string needs no escaping.
            body += "BT /F" + QByteArray::number(1 + line % 2) + " 10 Tf 40 " +
                    QByteArray::number(800 - 13 * line) + " Td (" + s + ") Tj ET\n";
        }
        out.write(body);
        out.close();
        args << name;
    }
    // mutool has to finish while dir exists, since the content files go with it on return.
    return runProcess(args).status == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() >= 2 && args[0] == "--make") {
        const int pages = args.size() > 2 ? args[2].toInt() : 500;
        if (!make(args[1], pages)) {
            std::fprintf(stderr, "cannot make %s\n", qPrintable(args[1]));
            return 1;
        }
        return 0;
    }
    // Options may stand anywhere among the files. The repeat count is held to at least 1, because
    // the means below divide by it.
    int repeat = 1;
    QString word = QStringLiteral("total");
    QStringList files;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--repeat" && i + 1 < args.size())
            repeat = std::max(1, args[++i].toInt());
        else if (args[i] == "--word" && i + 1 < args.size())
            word = args[++i];
        else
            files << args[i];
    }
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: bench_text [--repeat N] [--word W] FILE... | --make FILE [PAGES]\n");
        return 2;
    }
    // extract calls through the Pdfium table, so the library has to be loaded before the first
    // file.
    if (!tessivo::imaging::EnsurePdfiumLoaded(true)) {
        std::fprintf(stderr, "the engine library cannot be loaded\n");
        return 2;
    }
    int failures = 0;
    for (const QString& file : files) {
        double text = 0, search = 0, mutool = 0, poppler = 0;
        // Times are summed over the runs, while these counts are overwritten by each run, so the
        // report shows those of the last.
        Figures f, withSearch;
        int toolFailures = 0;
        for (int r = 0; r < repeat; ++r) {
            QElapsedTimer t;
            t.start();
            f = extract(file, QString());
            text += t.nsecsElapsed() / 1e9;
            t.restart();
            // This reads, loads and extracts the document all over again, so its time is that of
            // text plus search, not of the search alone.
            withSearch = extract(file, word);
            search += t.nsecsElapsed() / 1e9;
            t.restart();
            toolFailures += runProcess({"mutool", "draw", "-q", "-F", "text", "-o", "/dev/null", file}).status != 0;
            mutool += t.nsecsElapsed() / 1e9;
            t.restart();
            toolFailures += runProcess({"pdftotext", file, "/dev/null"}).status != 0;
            poppler += t.nsecsElapsed() / 1e9;
        }
        // At least 1, so that a document that did not load causes no division by zero. As an
        // example of the figures below, 3 s over 3 runs of 500 pages is 1000 * 3 / 3 / 500 = 2 ms
        // a page.
        const double pages = std::max(f.pages, 1);
        std::printf("%s: %d pages, %ld UTF-16 units, %ld hits of \"%s\" (whole word), mean of %d runs\n",
                    qPrintable(file), f.pages, f.units, withSearch.hits, qPrintable(word), repeat);
        std::printf("  tessivo text               %8.3f s  %6.2f ms/page  failures %d\n", text / repeat,
                    1000 * text / repeat / pages, f.failures);
        std::printf("  tessivo text + search      %8.3f s  %6.2f ms/page\n", search / repeat,
                    1000 * search / repeat / pages);
        std::printf("  mutool draw -F text        %8.3f s  %6.2f ms/page\n", mutool / repeat,
                    1000 * mutool / repeat / pages);
        std::printf("  pdftotext                  %8.3f s  %6.2f ms/page\n", poppler / repeat,
                    1000 * poppler / repeat / pages);
        // Both sums cover the same number of runs, so their ratio needs no division by repeat.
        std::printf("  tessivo text / mutool      %8.2f\n", text / std::max(mutool, 1e-9));
        if (toolFailures)
            std::printf("  (%d tool runs failed)\n", toolFailures);
        std::fflush(stdout);
        // Only failures of our own extraction reach the exit status; failed tool runs are just
        // printed.
        failures += f.failures;
    }
    return failures ? 1 : 0;
}
