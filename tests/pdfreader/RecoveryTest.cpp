// Cross-reference data that does not lead to the objects: entries corrected
// from a scan of the file, tables rebuilt from it, the warnings said, the
// page-tree walk over what can and cannot be recovered, and the bounds of
// the scan.

#include "PdfBuilder.h"
#include "TestSupport.h"

#include "pdf/reader/parser/PdfFile.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfPageTree.h"
#include "pdf/reader/parser/PdfRecovery.h"
#include "pdf/reader/parser/PdfXref.h"

#include <gtest/gtest.h>

using namespace tessivo::pdf;
using tessivo::test::PdfBuilder;

namespace {

const QByteArray kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

QByteArray pageBody(int n) { return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                                    QByteArray::number(n + 3) + " 0 R /Resources << /Font << /F1 9 0 R >> >> >>"; }
QByteArray contentData(int n)
{
    static const char* const words[] = {"one", "two", "three"};
    return QByteArray("BT /F1 24 Tf 40 700 Td (Page ") + words[n - 3] + " words) Tj ET";
}

// The three-page file of the reproducer, with a sound classic table:
// catalog 1, tree 2, pages 3 to 5, contents 6 to 8, font 9.
PdfBuilder threePages()
{
    PdfBuilder b("%PDF-1.4\n");
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
    for (int n = 3; n <= 5; ++n)
        b.obj(n, pageBody(n));
    for (int n = 3; n <= 5; ++n)
        b.stream(n + 3, "", contentData(n));
    b.obj(9, kFont);
    return b;
}

// The same objects in a cross-reference-stream file: catalog, tree, pages
// and font in object stream 10, the contents plain, the section object 11.
QByteArray threePagesInObjectStream(PdfBuilder& b)
{
    b = PdfBuilder("%PDF-1.5\n");
    for (int n = 3; n <= 5; ++n)
        b.stream(n + 3, "", contentData(n));
    const std::vector<std::pair<int, QByteArray>> inside = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
        {3, pageBody(3)}, {4, pageBody(4)}, {5, pageBody(5)}, {9, kFont}};
    QByteArray head, body;
    for (const auto& [n, text] : inside) {
        head += QByteArray::number(n) + ' ' + QByteArray::number(body.size()) + ' ';
        body += text + '\n';
    }
    b.stream(10, "/Type /ObjStm /N 6 /First " + QByteArray::number(head.size()), head + body);
    std::vector<PdfBuilder::Entry> entries{{0, 0, 65535, 'f'}};
    for (int n : {1, 2, 3, 4, 5})
        entries.push_back({n, 10, n - 1, 'c'});
    for (int n : {6, 7, 8})
        entries.push_back({n, b.offset(n), 0, 'n'});
    entries.push_back({9, 10, 5, 'c'});
    entries.push_back({10, b.offset(10), 0, 'n'});
    entries.push_back({11, b.size(), 0, 'n'});
    b.xrefStream(11, entries, "/Size 12 /Root 1 0 R");
    return b.bytes();
}

// The offset the last "startxref" names replaced by another.
QByteArray withStartxref(QByteArray bytes, qlonglong offset)
{
    const qsizetype sx = bytes.lastIndexOf("startxref");
    const qsizetype end = bytes.indexOf("%%EOF", sx);
    bytes.replace(sx, end - sx, "startxref\n" + QByteArray::number(offset) + "\n");
    return bytes;
}

// Warnings told while body runs.
QStringList warningsOf(const std::function<void()>& body)
{
    QStringList said;
    SetPDFWarningObserver([&](const QString& text) { said << text; });
    body();
    SetPDFWarningObserver({});
    return said;
}

// Every object of the three-page file reads as written, and the walk lists
// the three pages in order.
void expectWhole(TPDFStruct& d)
{
    TPDFCatalog catalog;
    EXPECT_TRUE(ReadPageTree(d, catalog)) << catalog.PagesInfo.Error.toStdString();
    ASSERT_EQ(catalog.PagesInfo.Found, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(catalog.PagesInfo.Items[size_t(i)].ObjectNumber, 3 + i);
    for (int n = 3; n <= 5; ++n) {
        QByteArray text;
        ASSERT_TRUE(GetObjectText(d, n, text)) << n;
        EXPECT_EQ(text.trimmed(), pageBody(n)) << n;
        TBigByteArray data;
        EXPECT_TRUE(ReadStreamData(d, n + 3, data)) << n + 3;
        EXPECT_EQ(data, contentData(n)) << n + 3;
    }
    QByteArray font;
    ASSERT_TRUE(GetObjectText(d, 9, font));
    EXPECT_EQ(font.trimmed(), kFont);
}

} // namespace

// Each way the cross-reference data can fail to lead to the objects, as
// peers read such files: the whole file opens, every object and every page
// is found, and a warning says what was repaired.
TEST(XrefRecovery, DamagedTablesLeadToEveryObject)
{
    struct Case {
        const char* name;
        std::function<QByteArray()> make;
        bool rebuilt;                 // the table is rebuilt (else entries are corrected)
        std::vector<int32_t> moved;   // entries corrected when the objects are read
        const char* warning;
    };
    auto sound = [] {
        PdfBuilder b = threePages();
        b.classic(b.allInUse(10), "/Size 10 /Root 1 0 R");
        return b;
    };
    const std::vector<Case> cases = {
        {"page 3's entry 7 bytes off",
         [&] {
             PdfBuilder b = threePages();
             auto entries = b.allInUse(10);
             entries[5].f2 += 7;
             b.classic(entries, "/Size 10 /Root 1 0 R");
             return b.bytes();
         },
         false, {5}, "object 5 is not where the cross-reference table says; it was found at offset"},
        {"every object further than its entry",
         [&] {
             QByteArray bytes = sound().bytes();
             bytes.insert(int(QByteArray("%PDF-1.4\n").size()), "%padding\n");
             return withStartxref(bytes, bytes.indexOf("xref\n0 10"));
         },
         // The catalog's entry leads to the comment before it, which readers
         // pass over.
         false, {2, 3, 4, 5, 6, 7, 8, 9}, "object 2 is not where the cross-reference table says"},
        {"no startxref",
         [&] {
             QByteArray bytes = sound().bytes();
             bytes.truncate(bytes.lastIndexOf("startxref"));
             return bytes;
         },
         true, {}, "the file has no \"startxref\"; the cross-reference table was rebuilt from the 9 objects"},
        {"table cut in the middle",
         [&] {
             QByteArray bytes = sound().bytes();
             bytes.truncate(bytes.indexOf("xref\n0 10") + 60);
             return bytes;
         },
         true, {}, "the cross-reference table was rebuilt from the 9 objects"},
        {"startxref into an object",
         [&] {
             const PdfBuilder b = sound();
             return withStartxref(b.bytes(), b.offset(4) + 3);
         },
         true, {}, "cannot be read; the cross-reference table was rebuilt"},
        {"section whose /Prev leads back to itself",
         [&] {
             PdfBuilder b = threePages();
             const int at = b.size();
             b.classic(b.allInUse(10), "/Size 10 /Root 1 0 R /Prev " + QByteArray::number(at));
             return b.bytes();
         },
         true, {}, "the cross-reference table was rebuilt"},
        {"catalog not listed",
         [&] {
             PdfBuilder b = threePages();
             auto entries = b.allInUse(10);
             entries.erase(entries.begin() + 1);
             b.classic(entries, "/Size 10 /Root 1 0 R");
             return b.bytes();
         },
         true, {}, "the cross-reference table does not list the catalog"},
        {"damaged cross-reference stream, objects in an object stream",
         [&] {
             PdfBuilder b;
             QByteArray bytes = threePagesInObjectStream(b);
             bytes.replace("/Type /XRef", "/Type /XRfx");
             return bytes;
         },
         true, {}, "the cross-reference table was rebuilt from the 5 objects"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = c.make();
        TPDFFile f;
        QStringList said = warningsOf([&] {
            ASSERT_EQ(f.OpenBytes(bytes), TPDFOpenStatus::Ok);
            expectWhole(f.Document());
        });
        TPDFStruct& d = f.Document();
        EXPECT_EQ(d.Repair->Rebuilt, c.rebuilt);
        EXPECT_EQ(std::vector<int32_t>(d.Repair->Moved.begin(), d.Repair->Moved.end()), c.moved);
        EXPECT_TRUE(d.Repair->Lost.empty());
        ASSERT_FALSE(said.isEmpty());
        EXPECT_TRUE(said.first().contains(QLatin1String(c.warning))) << said.join('\n').toStdString();
        // The record's own list holds what the observer was told.
        EXPECT_EQ(QStringList(d.Repair->Warnings.begin(), d.Repair->Warnings.end()), said);
        // A writer's check of every entry finds the table in need of repair.
        EXPECT_FALSE(XrefLeadsToEveryObject(d));
    }

    // The sound file: nothing said, nothing repaired, every entry checked.
    TPDFFile f;
    const QStringList said = warningsOf([&] {
        ASSERT_EQ(f.OpenBytes(sound().bytes()), TPDFOpenStatus::Ok);
        expectWhole(f.Document());
        EXPECT_TRUE(XrefLeadsToEveryObject(f.Document()));
    });
    EXPECT_TRUE(said.isEmpty()) << said.join('\n').toStdString();
    EXPECT_FALSE(f.Document().Repair->Scanned);
}

// A page that is nowhere in the file stops the walk naming the page; the
// entry is noted lost, said once, and an entry check says so too.
TEST(XrefRecovery, PageThatIsNowhereStopsTheWalkNamingIt)
{
    PdfBuilder b = threePages();
    auto entries = b.allInUse(10);
    entries[5].f2 += 7;
    b.classic(entries, "/Size 10 /Root 1 0 R");
    QByteArray bytes = b.bytes();
    bytes.replace("\n5 0 obj", "\n5 0 xbj");
    TPDFFile f;
    const QStringList said = warningsOf([&] {
        ASSERT_EQ(f.OpenBytes(bytes), TPDFOpenStatus::Ok);
        TPDFCatalog catalog;
        EXPECT_FALSE(ReadPageTree(f.Document(), catalog));
        EXPECT_EQ(catalog.PagesInfo.Found, 2);
        EXPECT_EQ(catalog.PagesInfo.Error, "page 3 cannot be read (object 5 0 R)");
        const TPageTreeWalkResult walk = WalkPageTree(f.Document(), MakeObjectRef(2, 0), 0,
                                                      [](const TPDFObjectRef&, int32_t, bool) { return 0; });
        EXPECT_FALSE(walk.Ok);
        EXPECT_EQ(walk.Error, catalog.PagesInfo.Error);
        EXPECT_EQ(walk.Pages, 2);
    });
    EXPECT_EQ(said, QStringList{"the document: object 5 is not where the cross-reference table says, nor anywhere "
                                "else in the file"});
    EXPECT_EQ(f.Document().Repair->Lost, std::set<int32_t>{5});
    EXPECT_FALSE(XrefLeadsToEveryObject(f.Document()));
    // Corrected entries give the object, lost ones nothing.
    EXPECT_EQ(RepairedEntry(f.Document(), 5).First, 0);
    EXPECT_EQ(RepairedEntry(f.Document(), 4).First, b.offset(4));
}

// A kid the table does not list at all, and a page-tree root the same, are
// taken from the file as the walk needs them.
TEST(XrefRecovery, UnlistedKidsAndRootAreFoundInTheFile)
{
    for (int unlisted : {2, 4}) {
        SCOPED_TRACE(unlisted);
        PdfBuilder b = threePages();
        auto entries = b.allInUse(10);
        entries[size_t(unlisted)] = {unlisted, 0, 0, 'x'}; // a line that is no entry
        b.classic(entries, "/Size 10 /Root 1 0 R");
        TPDFFile f;
        ASSERT_EQ(f.OpenBytes(b.bytes()), TPDFOpenStatus::Ok);
        ASSERT_EQ(f.Document().Xref[size_t(unlisted)].First, 0);
        expectWhole(f.Document());
        EXPECT_EQ(f.Document().Repair->Moved, std::set<int32_t>{unlisted});
    }
}

// What the scan takes for an object: the last head of a number; not a head
// inside stream data whose /Length leads to "endstream"; the heads inside a
// damaged stream that hides the objects after it; nothing before the header.
TEST(XrefRecovery, ScanTakesTheObjectsOfTheFile)
{
    PdfBuilder b("junk 7 0 obj << /Junk true >> endobj\n%PDF-1.4\n");
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Version 1 >>");
    // A stream holding an embedded file's objects, its length right.
    b.stream(4, "/Type /EmbeddedFile", "1 0 obj\n<< /Type /Catalog /Embedded true >>\nendobj\n3 0 obj\n<< >>\nendobj");
    // A stream whose length is given by reference and that runs into the
    // objects after it: they are objects of the file.
    b.raw("5 0 obj\n<< /Length 99 0 R >>\nstream\nbroken data\n");
    b.obj(6, "<< /Found true >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Version 2 >>"); // an update's copy
    QByteArray bytes = b.bytes(); // no cross-reference data at all
    TPDFFile f;
    ASSERT_EQ(f.OpenBytes(bytes), TPDFOpenStatus::Ok);
    TPDFStruct& d = f.Document();
    EXPECT_TRUE(d.Repair->Rebuilt);
    EXPECT_EQ(d.HeaderOffset, bytes.indexOf("%PDF"));
    QByteArray text;
    ASSERT_TRUE(GetObjectText(d, 1, text));
    EXPECT_FALSE(text.contains("Embedded"));
    ASSERT_TRUE(GetObjectText(d, 3, text));
    EXPECT_TRUE(text.contains("/Version 2"));
    ASSERT_TRUE(GetObjectText(d, 6, text));
    EXPECT_TRUE(text.contains("/Found true"));
    EXPECT_TRUE(d.Xref.size() <= 7 || d.Xref[7].First == 0); // before the header
    EXPECT_EQ(d.Trailer.Root.Number, 1);
    TPDFCatalog catalog;
    EXPECT_TRUE(ReadPageTree(d, catalog));
}

// The scan records at most MaxXrefSize heads, of numbers below it; a file
// of nothing but heads is read once, whatever its size.
TEST(XrefRecovery, ScanIsBounded)
{
    QByteArray bytes = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
    for (int k = 0; k < 5000; ++k)
        bytes += QByteArray::number(2 + k % 1200) + " 0 obj null endobj\n";
    TPDFLimits limits;
    limits.MaxXrefSize = 1000;
    TPDFFile f;
    f.OpenBytes(bytes, nullptr, limits);
    TPDFStruct& d = f.Document();
    ScanFileObjects(d);
    EXPECT_TRUE(d.Repair->Scanned);
    EXPECT_TRUE(d.Repair->ScanTruncated);
    EXPECT_LE(d.Repair->Objects.size(), size_t(limits.MaxXrefSize));
    EXPECT_LE(d.Xref.size(), size_t(limits.MaxXrefSize));
}
