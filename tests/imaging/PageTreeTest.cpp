// The engine library's pages are the leaves its walk of the page tree finds,
// by the rules of the reader's walk, whatever the /Count entries say: a
// count beyond 32 bits, too small, negative, missing or wrong on an inner
// node, a node holding its ancestor, and the kids that end a node's list.
// Each page is told by its text, so a page found in another's place shows;
// the reader's walk (`tessivo-probe npages`) and the renderer count the
// same pages.

#include "ImagingTestSupport.h"
#include "tests/support/TestSupport.h"
#include "imaging/pdfium/PdfiumBinding.h"
#include "imaging/pdfium/PdfiumPageRender.h"

#include <QDir>
#include <cstring>
#include <vector>

using namespace tessivo::imaging;
using namespace tessivo::test;

namespace {

// The text of page index, or "(none)" when the page or its text cannot be had.
QString pageText(FPDF_DOCUMENT doc, int index)
{
    FPDF_PAGE page = Pdfium.FPDF_LoadPage(doc, index);
    if (!page)
        return QStringLiteral("(none)");
    FPDF_TEXTPAGE text = Pdfium.FPDFText_LoadPage(page);
    QString result = QStringLiteral("(none)");
    if (text) {
        const int n = Pdfium.FPDFText_CountChars(text);
        std::vector<unsigned short> units(size_t(std::max(n, 0)) + 1);
        const int written = n > 0 ? Pdfium.FPDFText_GetText(text, 0, n, units.data()) : 0;
        result = QString::fromUtf16(reinterpret_cast<const char16_t*>(units.data()), std::max(written - 1, 0));
        Pdfium.FPDFText_ClosePage(text);
    }
    Pdfium.FPDF_ClosePage(page);
    return result;
}

QByteArray contentShowing(const QByteArray& name)
{
    const QByteArray data = "BT /F1 24 Tf 20 40 Td (" + name + ") Tj ET";
    return "<< /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Objects 1 to 9 are fixed: the catalog, the root node (the case's kids and
// count), three pages P1 to P3 (objects 3 to 5) with their contents (6 to
// 8), and the font. The case's own objects follow from 10.
QByteArray tree(const QByteArray& rootKids, const QByteArray& rootCount, const QList<QByteArray>& more = {})
{
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids " + rootKids + " /Count " + rootCount +
            " /MediaBox [0 0 200 100] /Resources << /Font << /F1 9 0 R >> >> >>"};
    for (int p = 1; p <= 3; ++p)
        objects << "<< /Type /Page /Parent 2 0 R /Contents " + QByteArray::number(5 + p) + " 0 R >>";
    for (int p = 1; p <= 3; ++p)
        objects << contentShowing("P" + QByteArray::number(p));
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    objects += more;
    return pdfFromObjects(objects);
}

} // namespace

TEST(EnginePageTree, PagesAreTheLeavesTheWalkFindsWhateverTheCountsSay)
{
    struct Case {
        const char* name;
        QByteArray pdf;
        // Each page's text, in order; "(none)" for a page that MuPDF, which
        // finds a page through the /Count of the inner nodes on the way
        // down, cannot find: never another page in its place.
        QStringList pages;
    };
    const Case cases[] = {
        {"a count beyond 32 bits", tree("[3 0 R 4 0 R]", "9999999999"), {"P1", "P2"}},
        {"a count of 2^32 + 1", tree("[3 0 R]", "4294967297"), {"P1"}},
        {"a count smaller than the leaves", tree("[3 0 R 4 0 R 5 0 R]", "1"), {"P1", "P2", "P3"}},
        {"a negative count", tree("[3 0 R 4 0 R]", "-3"), {"P1", "P2"}},
        {"no count", tree("[3 0 R 4 0 R 5 0 R]", "/None"), {"P1", "P2", "P3"}},
        {"an inner node without /Type",
         tree("[10 0 R 5 0 R]", "3", {"<< /Parent 2 0 R /Kids [3 0 R 4 0 R] /Count 2 >>"}), {"P1", "P2", "P3"}},
        {"an inner node counting more than it holds",
         tree("[10 0 R 5 0 R]", "3", {"<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 4 0 R] /Count 7 >>"}),
         {"P1", "P2", "(none)"}},
        {"an inner node without /Count",
         tree("[10 0 R 5 0 R]", "3", {"<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 4 0 R] >>"}),
         {"(none)", "(none)", "(none)"}},
        {"a node holding its own ancestor",
         tree("[3 0 R 10 0 R]", "3", {"<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R 2 0 R] /Count 2 >>"}),
         {"P1", "P2", "P3"}},
        // Expanded once in a walk: met again, it adds nothing (its pages
        // are not listed once per path through the tree).
        {"a node under two parents",
         tree("[10 0 R 10 0 R]", "4", {"<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 4 0 R] /Count 2 >>"}),
         {"P1", "P2"}},
        {"a kid that is no reference ends its node", tree("[3 0 R 7 4 0 R]", "2"), {"P1"}},
        {"a kid of another type ends its node",
         tree("[3 0 R 10 0 R 4 0 R]", "2", {"<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] >>"}), {"P1"}},
        {"a kid that does not exist ends its node", tree("[3 0 R 40 0 R 4 0 R]", "2"), {"P1"}},
        {"no kids", tree("[]", "5"), {}},
        // Given in place (dictionaries in /Kids), as other readers take them.
        {"pages given in place",
         tree("[<< /Type /Page /Parent 2 0 R /Contents 6 0 R >> 4 0 R << /Type /Page /Parent 2 0 R /Contents 8 0 R >>]",
              "3"),
         {"P1", "P2", "P3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDoc doc(c.pdf);
        ASSERT_NE(doc.doc, nullptr);
        ASSERT_EQ(Pdfium.FPDF_GetPageCount(doc.doc), c.pages.size());
        for (int i = 0; i < int(c.pages.size()); ++i) {
            EXPECT_EQ(pageText(doc.doc, i).toStdString(), c.pages[i].toStdString()) << "page index " << i;
            double w = 0, h = 0;
            EXPECT_TRUE(Pdfium.FPDF_GetPageSizeByIndex(doc.doc, i, &w, &h));
            EXPECT_EQ(w, 200.0);
            EXPECT_EQ(h, 100.0);
        }
        EXPECT_EQ(Pdfium.FPDF_LoadPage(doc.doc, int(c.pages.size())), nullptr);
        EXPECT_EQ(Pdfium.FPDF_LoadPage(doc.doc, -1), nullptr);

        // The reader's walk and the renderer count the same pages.
        const QString file = tempPath(QStringLiteral("tree-%1.pdf").arg(&c - cases));
        ASSERT_TRUE(writeFileBytes(file, c.pdf));
        const ProcessResult r = runProbe({"npages", file});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_EQ(r.out, QByteArray::number(c.pages.size()) + "\n");
        TpdfiumPageRender render;
        ASSERT_TRUE(render.LoadFromFile(file, QString()));
        EXPECT_EQ(render.PageCount(), c.pages.size());
    }
}

// A page named a second time refuses the document at once, in the engine
// library and the reader's walk alike: a /Kids naming one page a million
// times costs no million pages.
TEST(EnginePageTree, APageNamedTwiceRefusesTheDocument)
{
    QByteArray kids = "[";
    for (int i = 0; i < 1000000; ++i)
        kids += "3 0 R ";
    const QByteArray pdf = tree(kids + "]", "1000000");
    MemoryDoc doc(pdf);
    EXPECT_EQ(doc.doc, nullptr);
    EXPECT_EQ(Pdfium.FPDF_GetLastError(), FPDF_ERR_FORMAT);
    const QString file = tempPath(QStringLiteral("page-twice.pdf"));
    ASSERT_TRUE(writeFileBytes(file, pdf));
    const ProcessResult r = runProbe({"npages", file});
    EXPECT_EQ(r.out, "1\n");
    EXPECT_TRUE(r.err.contains("the walk stopped: the page tree lists a page twice: kid 2 of object 2 0 R (at page 2) "
                               "names object 3 0 R again"))
        << r.err.constData();
}

TEST(EnginePageTree, CorpusCountsAgreeWithQpdf)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    // Files qpdf checks clean: their trees are sound, and every count agrees.
    const QDir dir(qpdfCorpusDir());
    int checked = 0;
    for (const QString& name : dir.entryList({"*-pages.pdf", "good*.pdf", "deep-pages.pdf", "page-labels*.pdf"},
                                             QDir::Files, QDir::Name)) {
        SCOPED_TRACE(name.toStdString());
        const QString file = dir.filePath(name);
        if (runProcess("qpdf", {"--check", file}).exitCode != 0)
            continue;
        const ProcessResult q = runProcess("qpdf", {"--show-npages", file});
        MemoryDoc doc(readFileBytes(file));
        if (!doc.doc)
            continue; // needs a password
        EXPECT_EQ(Pdfium.FPDF_GetPageCount(doc.doc), q.out.trimmed().toInt());
        ++checked;
    }
    EXPECT_GE(checked, 20);
}
