// Reads whole outlines through the reader's outline model (every item's
// title, properties and action chain with its link) and times
// `mutool show FILE outline` on the same files in the same run; then fills
// the reader form's outline panel (its first level) for the largest one.
//   bench_reader_outline --make FILE [--items N]   writes the input (default 20,000 items)
//   bench_reader_outline [--repeat N] FILE|FOLDER...
// Files without an outline are left out. Our figure is the open of the file
// by the engine plus the whole read; mutool's a whole process run.

#include "BenchSupport.h"
#include "imaging/pdfium/PdfiumBinding.h"
#include "reader/form/ReaderForm.h"
#include "reader/pdf/PdfDocumentHandler.h"
#include "reader/pdf/PdfOutline.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cstdio>
#include <cstring>

using namespace tessivo;
using namespace tessivo::reader;
using imaging::Pdfium;

namespace {

// Builds the PDF as a list of object bodies in which an object's number is its index plus one: 1
// catalog, 2 page tree, 3 outline root, 4 to 103 the pages, then the outline items. References are
// written as plain arithmetic, often before their target exists, so an object added in the middle
// would shift every number after it.
bool makeInput(const QString& path, int items)
{
    constexpr int pages = 100, children = 99;
    std::vector<QByteArray> objects;
    objects.push_back("<</Type/Catalog/Pages 2 0 R/Outlines 3 0 R>>");
    QByteArray kids;
    for (int p = 0; p < pages; ++p)
        kids += QByteArray::number(4 + p) + " 0 R ";
    objects.push_back("<</Type/Pages/Kids[" + kids + "]/Count " + QByteArray::number(pages) + "/MediaBox[0 0 612 792]>>");
    // The empty entry reserves number 3, so that the pages start at 4 as the Kids array already
    // says. Its body is filled in through objects[2] once the number of chapters is known.
    objects.push_back({});  // the outline root, below
    for (int p = 0; p < pages; ++p)
        objects.push_back("<</Type/Page/Parent 2 0 R>>");
    // 103 objects exist at this point, so the first chapter is object 104.
    const int first = int(objects.size()) + 1;
    // Rounds up to whole chapters of one item plus 99 sections: 20,000 items give 200 chapters
    // exactly, while 150 give 2 chapters and so 200 items.
    const int tops = (items + children) / (children + 1);
    // A chapter and its sections take a block of 100 consecutive numbers: chapter 0 is 104 with
    // sections 105 to 203, and chapter 1 is 204. The loops below must push objects in just this
    // order.
    const auto topNumber = [&](int t) { return first + t * (children + 1); };
    for (int t = 0; t < tops; ++t) {
        const int n = topNumber(t);
        // The negative Count marks the chapter as closed with 99 hidden descendants, which is why
        // the root's Count below holds only the chapters.
        QByteArray item = "<</Title(Chapter " + QByteArray::number(t) + ")/Parent 3 0 R/Dest[" +
                          QByteArray::number(4 + t % pages) + " 0 R/XYZ 0 700 0]/C[1 0 0]/F 2/First " +
                          QByteArray::number(n + 1) + " 0 R/Last " + QByteArray::number(n + children) + " 0 R/Count -" +
                          QByteArray::number(children);
        // The first sibling gets no Prev and the last no Next; the missing key is what ends the
        // chain for a reader.
        if (t > 0)
            item += "/Prev " + QByteArray::number(topNumber(t - 1)) + " 0 R";
        if (t + 1 < tops)
            item += "/Next " + QByteArray::number(topNumber(t + 1)) + " 0 R";
        objects.push_back(item + ">>");
        for (int c = 1; c <= children; ++c) {
            // The action is a jump with a second action hung on it through Next, which gives the
            // reading loop a chain to follow instead of a single action. Section 99 points at
            // object 103, the last page.
            QByteArray kid = "<</Title(Section " + QByteArray::number(c) + ")/Parent " + QByteArray::number(n) +
                             " 0 R/A<</S/GoTo/D[" + QByteArray::number(4 + c % pages) +
                             " 0 R/FitH 500]/Next<</S/URI/URI(http://example.org/)>>>>";
            if (c > 1)
                kid += "/Prev " + QByteArray::number(n + c - 1) + " 0 R";
            if (c < children)
                kid += "/Next " + QByteArray::number(n + c + 1) + " 0 R";
            objects.push_back(kid + ">>");
        }
    }
    objects[2] = "<</Type/Outlines/First " + QByteArray::number(topNumber(0)) + " 0 R/Last " +
                 QByteArray::number(topNumber(tops - 1)) + " 0 R/Count " + QByteArray::number(tops) + ">>";
    QByteArray out = "%PDF-1.7\n";
    std::vector<qsizetype> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, since the cross-reference table needs
        // the byte where "N 0 obj" begins.
        offsets.push_back(out.size());
        out += QByteArray::number(qlonglong(i + 1)) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // The table has one entry more than there are objects, because entry 0 is the head of the free
    // list. The trailer's Size counts it as well.
    out += "xref\n0 " + QByteArray::number(qlonglong(objects.size() + 1)) + "\n0000000000 65535 f \n";
    // An entry must be exactly 20 bytes, as readers seek into the table by multiplication: ten
    // digits padded with zeros, then ten characters that include the space before the line feed.
    for (const qsizetype o : offsets)
        out += QByteArray::number(qlonglong(o)).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<</Size " + QByteArray::number(qlonglong(objects.size() + 1)) +
           "/Root 1 0 R>>\nstartxref\n" + QByteArray::number(qlonglong(xref)) + "\n%%EOF\n";
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(out) == out.size();
}

// Serves the engine's block reads from a file held in memory. The engine keeps the raw pointer and
// reads on demand, so this object has to outlive the document opened on it.
struct Memory {
    QByteArray bytes;
    static int read(void* param, unsigned long pos, unsigned char* buf, unsigned long size)
    {
        const auto* m = static_cast<const Memory*>(param);
        // The size is compared with what remains after pos, not by adding pos and size, which
        // could wrap around. With 100 bytes held, a read of 20 at 90 fails because only 10 remain.
        // Zero tells the engine that the read failed.
        if (pos > static_cast<unsigned long>(m->bytes.size()) || size > static_cast<unsigned long>(m->bytes.size()) - pos)
            return 0;
        std::memcpy(buf, m->bytes.constData() + pos, size);
        return 1;
    }
};

// Counts the descendants of parent, not parent itself, so the root that stands for the document
// adds nothing. The values read are dropped: the calls are made for the work they cause.
int readItems(TBookmark& parent)
{
    int items = 0;
    TBookmarks* children = parent.GetChildren();
    for (int i = 0; i < children->Count(); ++i) {
        TBookmark& item = *children->Items(i);
        item.GetTitle();
        item.GetColor();
        // Only the first sub-action is followed at each level, so the chain is walked in a
        // straight line and other branches are left unread. An item without an action skips the
        // loop.
        for (TPDFiumAction* action = item.GetAction(); action;
             action = action->GetSubActionCount() > 0 ? action->GetSubAction(0) : nullptr) {
            TPDFLink link;
            action->ReadLink(link);
        }
        // A chapter with 99 sections adds 100: one for itself and 99 from the recursion.
        items += 1 + readItems(item);
    }
    return items;
}

// Opens the file through the engine and reads its whole outline: the items
// read, -1 when it cannot be opened; ms gets the time.
int readOutline(const QString& file, double& ms)
{
    Memory memory;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The bytes are loaded before the clock starts, so reading the disk is not part of our figure.
    memory.bytes = f.readAll();
    QElapsedTimer clock;
    clock.start();
    // Held until the function returns, which covers the open, the read and the close. The clock
    // already runs, so waiting for the lock would count.
    std::lock_guard<imaging::PdfiumLockType> guard(imaging::PdfiumLock());
    FPDF_FILEACCESS access{(unsigned long)(memory.bytes.size()), &Memory::read, &memory};
    FPDF_DOCUMENT doc = Pdfium.FPDF_LoadCustomDocument(&access, "");
    if (!doc)
        return -1;
    int items = 0;
    {
        // The inner block destroys the root bookmark before the document is closed, so the model
        // never outlives the handle it was built on.
        TPDFiumBookmark root(doc, nullptr, nullptr);
        items = readItems(root);
    }
    Pdfium.FPDF_CloseDocument(doc);
    // Stopped after the close, so the figure also holds the release of the model and the document.
    ms = double(clock.nsecsElapsed()) / 1e6;
    return items;
}

// The first level of the reader form's outline panel filled for the file
// (the reload of the panel, timed), median of repeat runs.
double panelFill(const QString& file, int repeat, int& nodes)
{
    RegisterPdfDocumentHandler();
    QWidget window;
    window.resize(900, 640);
    // The window owns the form as its parent, so the early return below needs no delete. On the
    // normal path the form is deleted by hand first, and Qt then takes it off the window's list of
    // children.
    auto* form = new TDocumentReaderForm(&window, false, false);
    form->resize(900, 640);
    window.show();
    QElapsedTimer wait;
    wait.start();
    // Runs the event loop until the condition holds. The clock is started once, so both waits
    // below share one budget of 60 seconds. The condition is asked again at the end, so success on
    // the last round still counts.
    const auto serve = [&](const std::function<bool()>& done) {
        while (!done() && wait.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::yieldCurrentThread();
        }
        return done();
    };
    serve([&] { return !form->FirstTabTimer.isActive(); });
    if (!form->OpenFile(file, true, false, false) || !serve([&] {
            TDocumentRenderHandler* h = form->Documents().CurrentHandler();
            return h && h->Loaded && form->Reader()->Document() == h;
        }))
        return -1;
    // A width of one pixel or less means the panel is collapsed; it is expanded before the timing
    // starts.
    if (form->LeftPanelPageControl->width() <= 1)
        form->ApplicationSideContractExpandToolButtonClick();
    std::vector<double> figures;
    for (int r = 0; r < repeat; ++r) {
        QElapsedTimer clock;
        clock.start();
        form->Button1Click();
        figures.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    nodes = form->BookmarksTree->topLevelItemCount();
    delete form;
    return bench::median(figures);
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the QApplication is built, because Qt picks its platform plugin there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--make")) {
        if (args.size() < 2) {
            std::fprintf(stderr, "usage: bench_reader_outline --make FILE [--items N]\n");
            return 1;
        }
        const QString file = args[1];
        // Drops the mode and the file name, so that only options are left to parse.
        args = args.mid(2);
        const int items = bench::takeIntOption(args, "--items", 20000);
        return makeInput(file, items) ? 0 : 2;
    }
    const int repeat = bench::takeRepeat(args, 3);
    const QStringList files = bench::pdfFilesIn(args);
    if (files.isEmpty() || !imaging::EnsurePdfiumLoaded(true)) {
        std::fprintf(stderr, "usage: bench_reader_outline [--repeat N] FILE|FOLDER... (the engine must load)\n");
        return 1;
    }
    double oursTotal = 0, theirsTotal = 0;
    int withOutline = 0, itemsTotal = 0;
    QString largest;
    int largestItems = 0;
    std::printf("%-44s %8s %12s %12s %7s\n", "file", "items", "model ms", "mutool ms", "ratio");
    for (const QString& file : files) {
        std::vector<double> ours, theirs;
        int items = 0;
        for (int r = 0; r < repeat; ++r) {
            double ms = 0;
            items = readOutline(file, ms);
            // Zero items or a failed open ends the passes before mutool is started, and the check
            // after the loop leaves the file out of the table and the totals.
            if (items <= 0)
                break;
            ours.push_back(ms);
            const bench::TimedRun run = bench::runTimed({QStringLiteral("mutool"), QStringLiteral("show"), file,
                                                         QStringLiteral("outline")});
            theirs.push_back(run.wallMs);
        }
        if (items <= 0)
            continue;
        const double a = bench::median(ours), b = bench::median(theirs);
        oursTotal += a;
        theirsTotal += b;
        ++withOutline;
        itemsTotal += items;
        // The comparison is strict, so among files with equal counts the first one is kept.
        if (items > largestItems) {
            largestItems = items;
            largest = file;
        }
        std::printf("%-44s %8d %12.2f %12.2f %7.2f\n", qPrintable(QFileInfo(file).fileName().left(44)), items, a, b,
                    b > 0 ? a / b : 0.0);
    }
    // The ratio is taken from the sums, so slow files weigh more than in a mean of the ratios: 1
    // against 2 ms and 100 against 50 ms give 101/52, or 1.94, not 1.25.
    std::printf("%d files with an outline, %d items: model %.1f ms, mutool %.1f ms, ratio %.2f\n", withOutline,
                itemsTotal, oursTotal, theirsTotal, theirsTotal > 0 ? oursTotal / theirsTotal : 0.0);
    if (!largest.isEmpty()) {
        int nodes = 0;
        const double ms = panelFill(largest, repeat, nodes);
        std::printf("panel, first level of %s: %d nodes in %.2f ms\n", qPrintable(QFileInfo(largest).fileName()),
                    nodes, ms);
    }
    return 0;
}
