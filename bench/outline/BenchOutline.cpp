// Resolves every bookmark of an outline whose destinations are strings of a
// name tree, and times `qpdf --json=2 --json-key=outlines` on the same file
// in the same run:
//   bench_outline --make FILE [--items N]   writes the input (default 100,000 items)
//   bench_outline [--repeat N] FILE
// The made file has 1,000 pages and an outline of N items (top-level items
// with 99 children each); every item's /Dest is a string bound in the
// catalog's /Names /Dests tree (leaves of 64 names, nodes of 32 kids, every
// node with /Limits). Our side opens the file, reads the outline and resolves
// each item's title and destination page; qpdf's side is a whole process run
// (start-up, parsing, JSON output), which it needs to give the same answer.

#include "BenchSupport.h"
#include "pdf/engine/outline/PdfOutline.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <cstdio>
#include <functional>

using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;

namespace {

// Generates a PDF with a large outline and a name tree of destinations, then measures how long two
// readers take to resolve it. The --make path goes through makeInput, which hands object bodies to
// Writer and lets it lay out the file. The timing path runs resolveAll and runQpdf on one file,
// each filling a Result. Their item count, resolved count and page sum must match for the run to
// succeed, so the times are compared only alongside proof that both sides found the same pages.
constexpr int kPages = 1000;
constexpr int kChildren = 99;
constexpr int kLeaf = 64;
constexpr int kFanOut = 32;

// Zero padding makes byte order equal numeric order, which the sorted /Names and /Limits rely on:
// 42 gives dest0000042. This holds up to 9999999; an eighth digit would sort before shorter names.
QByteArray destName(int i) { return "dest" + QByteArray::number(i).rightJustified(7, '0'); }

// Writes objects in number order with a classic cross-reference table.
class Writer {
public:
    // Returns the object number, which is the position in bodies_ plus one, so the first body
    // added is object 1.
    int add(const QByteArray& body)
    {
        bodies_.push_back(body);
        return int(bodies_.size());
    }
    void set(int number, const QByteArray& body) { bodies_[size_t(number - 1)] = body; }
    // Claims a number for an object that others must refer to before its body is known. The body
    // stays empty until set() is called, which has to happen before write().
    int reserve() { return add({}); }
    bool write(const QString& path, int root)
    {
        QByteArray out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
        std::vector<qsizetype> offsets;
        for (size_t i = 0; i < bodies_.size(); ++i) {
            // The offset is taken before the object header is appended, because the
            // cross-reference entry must point at the first digit of "N 0 obj".
            offsets.push_back(out.size());
            out += QByteArray::number(qlonglong(i + 1)) + " 0 obj\n" + bodies_[i] + "\nendobj\n";
        }
        const qsizetype xref = out.size();
        // The count is one more than the bodies, since entry 0 is the head of the free list. Each
        // entry must be exactly 20 bytes: ten offset digits plus ten more, including the space
        // before the newline.
        out += "xref\n0 " + QByteArray::number(qlonglong(bodies_.size() + 1)) + "\n0000000000 65535 f \n";
        for (const qsizetype o : offsets)
            out += QByteArray::number(qlonglong(o)).rightJustified(10, '0') + " 00000 n \n";
        out += "trailer\n<</Size " + QByteArray::number(qlonglong(bodies_.size() + 1)) + "/Root " +
               QByteArray::number(root) + " 0 R>>\nstartxref\n" + QByteArray::number(qlonglong(xref)) + "\n%%EOF\n";
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(out) == out.size();
    }

private:
    std::vector<QByteArray> bodies_;
};

// Needs items of at least 1, because the outline root reads the first and last top-level item;
// main clamps the option accordingly. Returns false when the file can't be opened or is written
// short.
bool makeInput(const QString& path, int items)
{
    Writer w;
    // The catalog and the page root are reserved first, as the pages name their parent and the
    // catalog is filled in last, when all its references exist.
    const int catalog = w.reserve();
    const int pages = w.reserve();
    QByteArray kids;
    std::vector<int> pageNumbers;
    for (int p = 0; p < kPages; ++p) {
        const int n = w.add("<</Type/Page/Parent " + QByteArray::number(pages) + " 0 R>>");
        pageNumbers.push_back(n);
        kids += QByteArray::number(n) + " 0 R ";
    }
    w.set(pages, "<</Type/Pages/Kids[" + kids + "]/Count " + QByteArray::number(kPages) +
                     "/MediaBox[0 0 612 792]>>");

    // The name tree, built bottom-up: leaves of kLeaf names, then nodes of
    // kFanOut kids until one root is left.
    struct Node {
        int number;
        QByteArray low, high;
    };
    std::vector<Node> level;
    // With 100,000 items this gives 1,563 leaves, the last one holding the 32 names from 99968 to
    // 99999. Names are generated in ascending order, so first and last are also the leaf's limits.
    for (int first = 0; first < items; first += kLeaf) {
        const int last = std::min(items, first + kLeaf) - 1;
        QByteArray names;
        for (int i = first; i <= last; ++i)
            names += "(" + destName(i) + ")[" + QByteArray::number(pageNumbers[size_t(i % kPages)]) + " 0 R/XYZ 0 " +
                     QByteArray::number(700 - i % 500) + " 0]";
        level.push_back(Node{w.add("<</Limits[(" + destName(first) + ")(" + destName(last) + ")]/Names[" + names + "]>>"),
                             destName(first), destName(last)});
    }
    // Each pass replaces a level by its parents, rounding up: 1,563 leaves become 49 nodes, then
    // 2, then 1. A node's range runs from its first kid's low to its last kid's high, so the order
    // of level must be kept.
    while (level.size() > 1) {
        std::vector<Node> up;
        for (size_t first = 0; first < level.size(); first += kFanOut) {
            const size_t last = std::min(level.size(), first + kFanOut) - 1;
            QByteArray refs;
            for (size_t i = first; i <= last; ++i)
                refs += QByteArray::number(level[i].number) + " 0 R ";
            up.push_back(Node{w.add("<</Limits[(" + level[first].low + ")(" + level[last].high + ")]/Kids[" + refs + "]>>"),
                              level[first].low, level[last].high});
        }
        level = std::move(up);
    }
    // The root is a separate object without /Limits, which the format reserves for nodes below the
    // root. It is added even when a single leaf holds all the names.
    const int treeRoot = level.empty() ? w.add("<</Names[]>>") : w.add("<</Kids[" + QByteArray::number(level[0].number) + " 0 R]>>");

    // The outline: top-level items with kChildren children each, numbered
    // item first, then its children.
    const int outlines = w.reserve();
    struct Top {
        int number, index, children;
    };
    std::vector<Top> top;
    for (int made = 0; made < items;) {
        // The last group takes what is left: 150 items give one top item with 99 children and a
        // second with 49. A final item on its own gets 0 children.
        const int children = std::min(kChildren, items - made - 1);
        const int number = w.reserve();
        // Children are reserved straight after their parent, so child c has number + 1 + c. Adding
        // another object in between would break the links computed below.
        for (int c = 0; c < children; ++c)
            w.reserve();
        top.push_back(Top{number, made, children});
        made += 1 + children;
    }
    auto num = [](int n) { return QByteArray::number(n); };
    for (size_t t = 0; t < top.size(); ++t) {
        const Top& item = top[t];
        QByteArray body = "<</Title(Chapter " + num(item.index) + ")/Parent " + num(outlines) + " 0 R/Dest(" +
                          destName(item.index) + ")";
        // A negative /Count marks the item as closed, with its size giving the number of children
        // hidden. An item without children must have none of these keys.
        if (item.children > 0)
            body += "/First " + num(item.number + 1) + " 0 R/Last " + num(item.number + item.children) +
                    " 0 R/Count -" + num(item.children);
        if (t > 0)
            body += "/Prev " + num(top[t - 1].number) + " 0 R";
        if (t + 1 < top.size())
            body += "/Next " + num(top[t + 1].number) + " 0 R";
        w.set(item.number, body + ">>");
        for (int c = 0; c < item.children; ++c) {
            const int n = item.number + 1 + c;
            // index + 1 + c continues the parent's numbering, so each item uses its own name.
            // Under the top item with index 100, the first child points to dest0000101 and thus to
            // zero-based page 101.
            QByteArray child = "<</Title(Section " + num(item.index + 1 + c) + ")/Parent " + num(item.number) +
                               " 0 R/Dest(" + destName(item.index + 1 + c) + ")";
            if (c > 0)
                child += "/Prev " + num(n - 1) + " 0 R";
            if (c + 1 < item.children)
                child += "/Next " + num(n + 1) + " 0 R";
            w.set(n, child + ">>");
        }
    }
    // With the top-level items closed, only they are visible, so /Count is their number and not
    // that of the whole outline.
    w.set(outlines, "<</Type/Outlines/First " + num(top.front().number) + " 0 R/Last " + num(top.back().number) +
                        " 0 R/Count " + num(int(top.size())) + ">>");
    w.set(catalog, "<</Type/Catalog/Pages " + QByteArray::number(pages) + " 0 R/Outlines " +
                       QByteArray::number(outlines) + " 0 R/Names<</Dests " + QByteArray::number(treeRoot) +
                       " 0 R>>>>");
    return w.write(path, catalog);
}

// Page numbers in pageSum are zero-based on both sides, so that the sums can be compared directly.
struct Result {
    double ms = 0;
    long long items = 0, withPage = 0, pageSum = 0;
};

// The time covers opening, reading and resolving, but not the destruction of the document. A file
// that does not open gives a Result of zeros.
Result resolveAll(const QString& path)
{
    Result r;
    QElapsedTimer t;
    t.start();
    TPDFDocument doc;
    TDocOpenParams params;
    params.NoPrompt = 1;
    if (!doc.OpenFile(path, params, nullptr)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return r;
    }
    std::function<void(TPDFBookmarks&)> walk = [&](TPDFBookmarks& items) {
        for (int32_t i = 0; i < items.Count(); ++i) {
            TPDFBookmark& b = *items.GetItem(i);
            (void)b.GetTitle();
            // A negative index means that no page was found; the item still counts, but adds
            // nothing to the sum.
            const int32_t page = b.GetPageIndex();
            ++r.items;
            if (page >= 0) {
                ++r.withPage;
                r.pageSum += page;
            }
            walk(*b.GetChildren());
        }
    };
    walk(*GetDocumentOutlineRoot(doc)->GetChildren());
    r.ms = double(t.nsecsElapsed()) / 1e6;
    return r;
}

Result runQpdf(const QString& path)
{
    Result r;
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start("qpdf", {"--json=2", "--json-key=outlines", path});
    // Waits up to one hour, as the default limit of 30 seconds could cut off a run on a large
    // outline.
    p.waitForFinished(3'600'000);
    const QByteArray out = p.readAllStandardOutput();
    // The clock stops once the output has been collected, so parsing the JSON here is not charged
    // to qpdf.
    r.ms = double(t.nsecsElapsed()) / 1e6;
    std::function<void(const QJsonArray&)> walk = [&](const QJsonArray& items) {
        for (const QJsonValue& v : items) {
            const QJsonObject o = v.toObject();
            ++r.items;
            // Holds a number only when the destination resolved to a page. It counts from 1, so 1
            // is taken off to match our indices.
            const QJsonValue page = o.value("destpageposfrom1");
            if (page.isDouble()) {
                ++r.withPage;
                r.pageSum += page.toInt() - 1;
            }
            walk(o.value("kids").toArray());
        }
    };
    // Output that is not valid JSON turns into an empty array, which leaves the counts at zero
    // instead of raising an error.
    walk(QJsonDocument::fromJson(out).object().value("outlines").toArray());
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    if (!args.isEmpty() && args[0] == "--make") {
        int items = 100000;
        if (args.size() == 4 && args[2] == "--items")
            items = std::max(1, args[3].toInt());
        else if (args.size() != 2) {
            std::fprintf(stderr, "usage: bench_outline --make FILE [--items N]\n");
            return 2;
        }
        if (!makeInput(args[1], items)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(args[1]));
            return 1;
        }
        std::printf("wrote %s: %d outline items, %d pages\n", qPrintable(args[1]), items, kPages);
        return 0;
    }
    const int repeat = tessivo::bench::takeRepeat(args);
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_outline [--repeat N] FILE\n");
        return 2;
    }
    double ours = 0, theirs = 0;
    Result a, b;
    // The two sides take turns in each round, so a change in machine load affects both. Times add
    // up over the rounds, while a and b keep the counts of the last one.
    for (int i = 0; i < repeat; ++i) {
        a = resolveAll(args[0]);
        ours += a.ms;
        b = runQpdf(args[0]);
        theirs += b.ms;
    }
    std::printf("%lld items, %lld with a page (qpdf: %lld items, %lld with a page)%s\n", a.items, a.withPage, b.items,
                b.withPage, a.items == b.items && a.withPage == b.withPage && a.pageSum == b.pageSum ? ", pages agree"
                                                                                                      : ", PAGES DIFFER");
    std::printf("  tessivo: open, read the outline, resolve every item : %8.1f ms\n", ours / repeat);
    std::printf("  qpdf --json=2 --json-key=outlines                    : %8.1f ms\n", theirs / repeat);
    std::printf("peak resident memory of this process: %ld KiB\n", tessivo::bench::selfPeakKiB());
    // The exit status reports agreement and not speed, so a script can detect differing answers.
    return a.items == b.items && a.withPage == b.withPage && a.pageSum == b.pageSum ? 0 : 1;
}
