/*
 * Builds small PDFs in memory, stores them in scratch folders and reads finished files back
 * through command-line tools. A test describes a document in a PdfSpec, makePdf turns that into
 * bytes, and writePdf or writePages saves them and returns the path. Once the code under test has
 * run, the readers give page texts, a validity verdict or a folder listing to compare. Pages carry
 * their number as text by default, so a list of texts shows which pages arrived and in what order.
 * The readers start external programs, which ASSEMBLER_REQUIRE_ORACLES names.
 */
#pragma once
// Fixtures of the page-assembler tests: PDF files made here with one line of
// text per page ("PageN"), page sizes and rotations, outlines and labels,
// and the oracles that judge what the assembler wrote (qpdf, pdftotext).

#include "TestSupport.h"
#include "pdfreader/PdfBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <vector>

namespace tessivo::test::assembler {

// Width and Height are in points and become a /MediaBox that starts at 0 0. Rotate is written as
// /Rotate unless it is 0.
struct PageSpec {
    double Width = 300, Height = 400;
    int Rotate = 0;
    // It goes unescaped into a literal string of the content stream, so backslashes and unbalanced
    // parentheses must arrive already escaped.
    QByteArray Text; // empty: "Page" + its number
};

struct ItemSpec {
    QByteArray Title; // as a PDF literal string's inside
    // Must stay below the page count: makePdf does not check it and would compute the number of
    // some other object.
    int Page = -1;    // from 0; -1: no destination
    std::vector<ItemSpec> Kids;
};

struct PdfSpec {
    std::vector<PageSpec> Pages;
    std::vector<ItemSpec> Outline;
    // Copied as it stands into the catalog, so it must be one complete PDF value; empty leaves the
    // key out.
    QByteArray Labels; // the /PageLabels value
    bool Nested = false; // pages in intermediate nodes of two or three
    QByteArray Version = "1.7";
};

inline std::vector<PageSpec> plainPages(int n)
{
    return std::vector<PageSpec>(size_t(n));
}

// The file: catalog 1, root node 2, font 3, pages and contents from 10.
inline QByteArray makePdf(const PdfSpec& spec)
{
    PdfBuilder b("%PDF-" + spec.Version + "\n%\xE2\xE3\xCF\xD3\n");
    const int n = int(spec.Pages.size());
    // Page i takes the even number 10 + 2i and its contents the odd one after it, so references
    // can be written before their objects exist.
    auto pageNum = [](int i) { return 10 + 2 * i; };
    int next = 10 + 2 * n;
    // Intermediate nodes: groups of up to three pages.
    std::vector<int> parents(size_t(n), 2);
    QByteArray rootKids;
    // With 7 pages next starts at 24, and nodes 24, 25 and 26 take pages 0 to 2, 3 to 5 and 6.
    if (spec.Nested) {
        for (int first = 0; first < n; first += 3) {
            const int node = next++;
            QByteArray kids;
            const int last = std::min(n, first + 3);
            for (int i = first; i < last; ++i) {
                parents[size_t(i)] = node;
                kids += QByteArray::number(pageNum(i)) + " 0 R ";
            }
            b.obj(node, "<</Type/Pages/Parent 2 0 R/Kids[" + kids + "]/Count " + QByteArray::number(last - first) + ">>");
            rootKids += QByteArray::number(node) + " 0 R ";
        }
    } else {
        for (int i = 0; i < n; ++i)
            rootKids += QByteArray::number(pageNum(i)) + " 0 R ";
    }
    b.obj(3, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
    for (int i = 0; i < n; ++i) {
        const PageSpec& p = spec.Pages[size_t(i)];
        const QByteArray text = p.Text.isEmpty() ? "Page" + QByteArray::number(i + 1) : p.Text;
        b.obj(pageNum(i), "<</Type/Page/Parent " + QByteArray::number(parents[size_t(i)]) + " 0 R/MediaBox[0 0 " +
                              QByteArray::number(p.Width) + ' ' + QByteArray::number(p.Height) + "]" +
                              (p.Rotate ? "/Rotate " + QByteArray::number(p.Rotate) : QByteArray()) +
                              "/Resources<</Font<</F1 3 0 R>>>>/Contents " + QByteArray::number(pageNum(i) + 1) +
                              " 0 R>>");
        b.stream(pageNum(i) + 1, "", "BT /F1 12 Tf 20 20 Td (" + text + ") Tj ET");
    }
    QByteArray catalog = "<</Type/Catalog/Pages 2 0 R";
    if (!spec.Outline.empty()) {
        const int root = next++;
        // Items numbered depth first; each level linked.
        std::function<std::pair<int, int>(const std::vector<ItemSpec>&, int)> write =
            [&](const std::vector<ItemSpec>& items, int parent) -> std::pair<int, int> {
            std::vector<int> numbers;
            // All siblings get numbers before one is written, because each names its successor in
            // /Next. Kids are numbered later: under root 20, A with a kid A1 and then B become A
            // 21, A1 23 and B 22.
            for (size_t k = 0; k < items.size(); ++k)
                numbers.push_back(next++);
            for (size_t k = 0; k < items.size(); ++k) {
                const ItemSpec& it = items[k];
                QByteArray d = "<</Title(" + it.Title + ")/Parent " + QByteArray::number(parent) + " 0 R";
                if (it.Page >= 0)
                    d += "/Dest[" + QByteArray::number(pageNum(it.Page)) + " 0 R/Fit]";
                if (k > 0)
                    d += "/Prev " + QByteArray::number(numbers[k - 1]) + " 0 R";
                if (k + 1 < items.size())
                    d += "/Next " + QByteArray::number(numbers[k + 1]) + " 0 R";
                if (!it.Kids.empty()) {
                    const auto [f, l] = write(it.Kids, numbers[k]);
                    d += "/First " + QByteArray::number(f) + " 0 R/Last " + QByteArray::number(l) + " 0 R/Count " +
                         QByteArray::number(int(it.Kids.size()));
                }
                b.obj(numbers[k], d + ">>");
            }
            // An empty level would make front() undefined, so both callers test for emptiness
            // before they call.
            return {numbers.front(), numbers.back()};
        };
        const auto [first, last] = write(spec.Outline, root);
        b.obj(root, "<</Type/Outlines/First " + QByteArray::number(first) + " 0 R/Last " + QByteArray::number(last) +
                        " 0 R/Count " + QByteArray::number(int(spec.Outline.size())) + ">>");
        catalog += "/Outlines " + QByteArray::number(root) + " 0 R";
    }
    if (!spec.Labels.isEmpty())
        catalog += "/PageLabels " + spec.Labels;
    b.obj(1, catalog + ">>");
    // /Count is the number of pages in the whole tree, so it stays n even when the direct kids are
    // intermediate nodes.
    b.obj(2, "<</Type/Pages/Kids[" + rootKids + "]/Count " + QByteArray::number(n) + ">>");
    // One above the highest number handed out, which is what /Size has to state.
    const int size = next;
    b.classic(b.allInUse(size), "/Size " + QByteArray::number(size) + "/Root 1 0 R");
    return b.bytes();
}

// A fresh folder under the test's temporary folder.
inline QString freshDir(const QString& name)
{
    // The old folder goes first, so that files left by an earlier run cannot turn up in a listing.
    const QString dir = testTempDir() + QLatin1Char('/') + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

inline QString writePdf(const QString& dir, const QString& leaf, const PdfSpec& spec)
{
    const QString path = dir + QLatin1Char('/') + leaf;
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value; the path comes back even after a failure.
    EXPECT_TRUE(writeFileBytes(path, makePdf(spec)));
    return path;
}

inline QString writePages(const QString& dir, const QString& leaf, int pages)
{
    PdfSpec spec;
    spec.Pages = plainPages(pages);
    return writePdf(dir, leaf, spec);
}

// Every page's text as pdftotext reads it, trimmed; a blank page gives "".
inline QStringList pageTexts(const QString& path)
{
    QStringList texts;
    const auto info = runProcess("pdfinfo", {path});
    int pages = 0;
    for (const QByteArray& line : info.out.split('\n'))
        if (line.startsWith("Pages:"))
            pages = line.mid(6).trimmed().toInt();
    // One run per page keeps a blank page in its place as "". Without a "Pages:" line the count
    // stays 0 and the list empty.
    for (int p = 1; p <= pages; ++p) {
        const auto r = runProcess("pdftotext", {"-f", QString::number(p), "-l", QString::number(p), path, "-"});
        texts << QString::fromUtf8(r.out).trimmed();
    }
    return texts;
}

// Each page's text of a whole file, by the form feeds of one pdftotext run;
// empty when pdftotext fails.
inline QStringList allPageTexts(const QString& path, const QString& password = QString())
{
    const QStringList passwordArgs = password.isEmpty() ? QStringList() : QStringList{"-upw", password};
    const auto r = runProcess("pdftotext", passwordArgs + QStringList{path, "-"}, 600000);
    if (r.exitCode != 0)
        return {};
    QStringList pages = QString::fromUtf8(r.out).split(QLatin1Char('\f'));
    // pdftotext ends each page with a form feed, so "A\fB\f" splits into three pieces and the last
    // is no page. One piece at most is dropped, which keeps a blank last page.
    if (!pages.isEmpty() && pages.back().trimmed().isEmpty())
        pages.removeLast();
    for (QString& p : pages)
        p = p.trimmed();
    return pages;
}

// qpdf also exits with a code other than 0 for mere warnings, so those count as a failure here.
inline bool qpdfClean(const QString& path, QByteArray* why = nullptr)
{
    const auto r = runProcess("qpdf", {"--check", path});
    if (why)
        *why = r.out + r.err;
    return r.exitCode == 0;
}

// The leaf names in a folder, sorted.
inline QStringList leaves(const QString& dir)
{
    // Hidden and system entries are listed too, so a leftover file with a leading dot is noticed.
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    return names;
}

#define ASSEMBLER_REQUIRE_ORACLES()                                                  \
    do {                                                                             \
        TESSIVO_REQUIRE_TOOL("qpdf");                                                \
        TESSIVO_REQUIRE_TOOL("pdftotext");                                           \
        TESSIVO_REQUIRE_TOOL("pdfinfo");                                             \
    } while (0)

} // namespace tessivo::test::assembler
