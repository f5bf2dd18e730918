// Engine documents: the page list and the attributes pages inherit, damaged
// trees (counts, cycles, other types), opening with passwords, the
// renumbering maps of writers.

#include "EngineTestUtil.h"
#include "TestSupport.h"
#include "security/SecurityTestUtil.h"
#include "AttachmentsOnlyEncrypted.h"

#include "pdf/reader/passwords/PasswordStore.h"
#include "pdf/reader/passwords/ResolvePassword.h"

using namespace tessivo::test;
using namespace tessivo::test::engine;

namespace {

QByteArray treeFile(const std::vector<std::pair<int, QByteArray>>& objects, bool withPages = true)
{
    PdfBuilder b;
    b.obj(1, withPages ? "<</Type/Catalog/Pages 2 0 R>>" : "<</Type/Catalog>>");
    int size = 2;
    for (const auto& [n, body] : objects) {
        b.obj(n, body);
        size = std::max(size, n + 1);
    }
    b.classic(b.allInUse(size), "/Size " + QByteArray::number(size) + " /Root 1 0 R");
    return b.bytes();
}

std::vector<int32_t> pageNumbers(const TPDFDocument& doc)
{
    std::vector<int32_t> v;
    for (int32_t i = 0; i < doc.PagesTree.Count; ++i)
        v.push_back(doc.PagesTree.GetPageRef(i).Number);
    return v;
}

void expectRect(const TPDFRectRec& r, double l, double b, double rt, double t)
{
    EXPECT_DOUBLE_EQ(r.Left, l);
    EXPECT_DOUBLE_EQ(r.Bottom, b);
    EXPECT_DOUBLE_EQ(r.Right, rt);
    EXPECT_DOUBLE_EQ(r.Top, t);
}

} // namespace

TEST(EnginePages, InheritedAttributes)
{
    TPDFDocument doc;
    ASSERT_TRUE(openBytes(doc, treeFile({
        {2, "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 3/MediaBox[0 0 600 800]/Rotate 90"
            "/Resources<</XObject<</Im1 9 0 R/Im2 10 0 R/Bad 5>>>>>>"},
        {3, "<</Type/Pages/Parent 2 0 R/Kids[5 0 R 6 0 R]/Count 2/CropBox 8 0 R>>"},
        {4, "<</Type/Page/Parent 2 0 R/MediaBox[10 20 300 400]/Rotate 180/Resources 11 0 R>>"},
        {5, "<</Type/Page/Parent 3 0 R/CropBox[-10 50 700 500]>>"},
        {6, "<</Type/Page/Parent 3 0 R/MediaBox[0 0 1 /x]>>"},
        {8, "[5 5 100 100]"},
        {11, "<</Font<<>>>>"},
    })));
    EXPECT_EQ(doc.GetPageCount(), 3);
    EXPECT_EQ(pageNumbers(doc), (std::vector<int32_t>{5, 6, 4}));
    EXPECT_EQ(doc.Doc().PageCount, 3);

    TPDFRectRec r;
    // Page 0: its own crop box pulled into the media box of the root.
    ASSERT_TRUE(doc.PagesTree.GetPageBox(0, "/MediaBox", r));
    expectRect(r, 0, 0, 600, 800);
    ASSERT_TRUE(doc.PagesTree.GetPageCropBox(0, r));
    expectRect(r, 0, 50, 600, 500);
    // Page 1: a media box with a value that is no number reads it as 0; the
    // crop box comes by reference from the parent.
    ASSERT_TRUE(doc.PagesTree.GetPageBox(1, "/MediaBox", r));
    expectRect(r, 0, 0, 1, 0);
    ASSERT_TRUE(doc.PagesTree.GetPageBox(1, "/CropBox", r));
    expectRect(r, 5, 5, 100, 100);
    // Page 2: only a media box.
    ASSERT_TRUE(doc.PagesTree.GetPageCropBox(2, r));
    expectRect(r, 10, 20, 300, 400);
    EXPECT_FALSE(doc.PagesTree.GetPageBox(2, "/TrimBox", r));
    EXPECT_FALSE(doc.PagesTree.GetPageBox(3, "/MediaBox", r));
    EXPECT_FALSE(doc.PagesTree.GetPageCropBox(-1, r));

    int32_t rotate = -1;
    ASSERT_TRUE(GetPagesTreePageRotate(doc.PagesTree, 0, rotate));
    EXPECT_EQ(rotate, 90);
    ASSERT_TRUE(GetPagesTreePageRotate(doc.PagesTree, 2, rotate));
    EXPECT_EQ(rotate, 180);
    EXPECT_FALSE(GetPagesTreePageRotate(doc.PagesTree, 3, rotate));

    const auto page0 = doc.PagesTree.GetPage(0);
    const auto page2 = doc.PagesTree.GetPage(2);
    EXPECT_EQ(GetInheritedRotate(*page0), 90);
    EXPECT_EQ(GetInheritedEntryText(*page0, "/Rotate"), "/Rotate 90");
    EXPECT_EQ(GetInheritedEntryText(*page0, "/Resources"), "/Resources <</XObject<</Im1 9 0 R/Im2 10 0 R/Bad 5>>>>");
    EXPECT_EQ(GetInheritedResourcesEntry(*page2), "/Resources 11 0 R");
    EXPECT_EQ(GetInheritedArrayEntryText("/MediaBox", *page2), "/MediaBox[10 20 300 400]");
    EXPECT_EQ(GetInheritedArrayEntryText("/CropBox", *doc.PagesTree.GetPage(1)), "/CropBox 8 0 R");
    EXPECT_EQ(GetInheritedEntryText(*page0, "/Missing"), "");
    const auto refs = GetPageXObjectRefs(*page0);
    ASSERT_NE(refs, nullptr);
    ASSERT_EQ(refs->Count(), 2);
    EXPECT_EQ(refs->Get(0), 9);
    EXPECT_EQ(refs->Get(1), 10);
    EXPECT_EQ(GetPageXObjectRefs(*page2), nullptr);
    EXPECT_NE(GetInheritedResources(*page2), nullptr);

    EXPECT_EQ(doc.PagesTree.GetPageParent(0)->Number, 3);
    EXPECT_EQ(doc.PagesTree.GetPageParent(2)->Number, 2);
    EXPECT_EQ(doc.PagesTree.IndexOfPage(MakeObjectRef(4, 7)), 2);
    EXPECT_EQ(doc.PagesTree.IndexOfPage(MakeObjectRef(3, 0)), -1);
    EXPECT_THROW(doc.PagesTree.GetPage(3), std::out_of_range);
    EXPECT_THROW(doc.PagesTree.GetPageParent(-1), std::out_of_range);
    EXPECT_EQ(doc.PagesTree.GetPageRef(3).Number, 0);

    TPDFRectRec four;
    auto arr = TPDFObject::CreateFromText("[1 2 3 4]");
    EXPECT_TRUE(ReadPDFRectArray(*arr, four));
    expectRect(four, 1, 2, 3, 4);
    auto five = TPDFObject::CreateFromText("[1 2 3 4 5]");
    EXPECT_FALSE(ReadPDFRectArray(*five, four));
}

TEST(EnginePages, DamagedTrees)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, QByteArray>> objects;
        bool opens;
        std::vector<int32_t> pages;
        // Where the walk passed over a kid, and where over one that may hold
        // pages the list lacks (writers refuse those); empty for none.
        const char* passedOver = "";
        const char* leftOut = "";
    };
    const std::vector<Case> cases = {
        {"count above the leaves", {{2, "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 50>>"}, {3, "<</Type/Page>>"}, {4, "<</Type/Page>>"}},
         true, {3, 4}},
        {"count below the leaves", {{2, "<</Type/Pages/Kids[3 0 R 4 0 R 5 0 R]/Count 1>>"}, {3, "<</Type/Page>>"},
                                    {4, "<</Type/Page>>"}, {5, "<</Type/Page>>"}},
         true, {3, 4, 5}},
        {"huge count", {{2, "<</Type/Pages/Kids[3 0 R]/Count 2147483647>>"}, {3, "<</Type/Page>>"}}, true, {3}},
        {"count 0 without kids", {{2, "<</Type/Pages/Kids[]/Count 0>>"}}, true, {}},
        {"kids cycle", {{2, "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>"}, {3, "<</Type/Pages/Kids[5 0 R 2 0 R 3 0 R]>>"},
                        {4, "<</Type/Page>>"}, {5, "<</Type/Page>>"}},
         true, {5, 4}, "kid 2 of object 3 0 R (at page 2), object 2 0 R, leads back to a node above it"},
        {"node named twice", {{2, "<</Type/Pages/Kids[3 0 R 3 0 R 5 0 R]/Count 2>>"}, {3, "<</Type/Pages/Kids[4 0 R]>>"},
                              {4, "<</Type/Page>>"}, {5, "<</Type/Page>>"}},
         true, {4, 5}, "kid 2 of object 2 0 R (at page 2), object 3 0 R, is a node listed before",
         "kid 2 of object 2 0 R (at page 2), object 3 0 R, is a node listed before"},
        {"template kid", {{2, "<</Type/Pages/Kids[3 0 R 4 0 R 5 0 R]/Count 3>>"}, {3, "<</Type/Page>>"},
                          {4, "<</Type/Template>>"}, {5, "<</Type/Page>>"}},
         true, {3}, "kid 2 of object 2 0 R (at page 2), object 4 0 R, is neither a page nor a node (/Type /Template)",
         "kid 2 of object 2 0 R (at page 2), object 4 0 R, is neither a page nor a node (/Type /Template)"},
        {"kid that is no reference", {{2, "<</Type/Pages/Kids[3 0 R/Odd 4 0 R]/Count 2>>"}, {3, "<</Type/Page>>"},
                                      {4, "<</Type/Page>>"}},
         true, {3}, "kid 2 of object 2 0 R (at page 2) is no reference", "kid 2 of object 2 0 R (at page 2) is no reference"},
        {"cycle before a kid that ends its level",
         {{2, "<</Type/Pages/Kids[3 0 R 4 0 R 6 0 R]/Count 3>>"}, {3, "<</Type/Pages/Kids[2 0 R 5 0 R]>>"},
          {4, "<</Type/Annot>>"}, {5, "<</Type/Page>>"}, {6, "<</Type/Page>>"}},
         true, {5}, "kid 1 of object 3 0 R (at page 1), object 2 0 R, leads back to a node above it",
         "kid 2 of object 2 0 R (at page 2), object 4 0 R, is neither a page nor a node (/Type /Annot)"},
        {"kid without type is a page", {{2, "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>"}, {3, "<<>>"}, {4, "<</Type/Page>>"}},
         true, {3, 4}},
        {"node with kids whatever its type", {{2, "<</Type/Pages/Kids[3 0 R]/Count 1>>"}, {3, "<</Type/Page/Kids[4 0 R]>>"},
                                              {4, "<</Type/Page>>"}},
         true, {4}},
        {"pages is no dictionary", {{2, "[3 0 R]"}, {3, "<</Type/Page>>"}}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPDFDocument doc;
        EXPECT_EQ(openBytes(doc, treeFile(c.objects)), c.opens);
        if (!c.opens)
            continue;
        EXPECT_EQ(pageNumbers(doc), c.pages);
        EXPECT_EQ(doc.GetPageCount(), int32_t(c.pages.size()));
        EXPECT_EQ(doc.Doc().PageCount, int32_t(c.pages.size()));
        EXPECT_EQ(doc.PagesTree.PassedOver, QString::fromLatin1(c.passedOver));
        EXPECT_EQ(doc.PagesTree.PagesLeftOut, QString::fromLatin1(c.leftOut));
        EXPECT_EQ(doc.PagesTree.Complete, !*c.passedOver);
    }
    TPDFDocument noPages;
    EXPECT_FALSE(openBytes(noPages, treeFile({{2, "<</Type/Pages/Kids[]/Count 0>>"}}, false)));
}

// The one rule for kids that cannot be read: a kid whose entry leads
// elsewhere is read where the file holds it; one that is nowhere fails the
// open naming the page, as does a tree deeper than the limit; the list never
// goes on without a page.
TEST(EnginePages, UnreadableKidsAndDeepTreesFailTheOpen)
{
    const auto threePages = [](bool damage) {
        PdfBuilder b;
        b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
        b.obj(2, "<</Type/Pages/Kids[3 0 R 4 0 R 5 0 R]/Count 3>>");
        for (int n = 3; n <= 5; ++n)
            b.obj(n, "<</Type/Page/Parent 2 0 R/N " + QByteArray::number(n) + ">>");
        auto entries = b.allInUse(6);
        entries[4].f2 += 7;
        b.classic(entries, "/Size 6 /Root 1 0 R");
        QByteArray bytes = b.bytes();
        if (damage)
            bytes.replace("\n4 0 obj", "\n4 0 xbj");
        return bytes;
    };
    // Page 2's entry 7 bytes off: found, three pages.
    {
        TPDFDocument doc;
        ASSERT_TRUE(openBytes(doc, threePages(false))) << doc.OpenError.toStdString();
        EXPECT_EQ(pageNumbers(doc), (std::vector<int32_t>{3, 4, 5}));
        EXPECT_TRUE(doc.OpenError.isEmpty());
        EXPECT_EQ(doc.Doc().Repair->Moved, std::set<int32_t>{4});
    }
    // Page 2 nowhere: no document, the page named.
    {
        TPDFDocument doc;
        EXPECT_FALSE(openBytes(doc, threePages(true)));
        EXPECT_EQ(doc.OpenError, "page 2 cannot be read (object 4 0 R)");
        EXPECT_EQ(doc.GetPageCount(), 0);
    }
    // A chain of nodes one page deep: at the depth limit it opens, one level
    // more fails at once.
    const auto chain = [](int levels) {
        std::vector<std::pair<int, QByteArray>> objects;
        for (int n = 2; n < 2 + levels; ++n)
            objects.push_back({n, "<</Type/Pages/Kids[" + QByteArray::number(n + 1) + " 0 R]/Count 1>>"});
        objects.push_back({2 + levels, "<</Type/Page>>"});
        return treeFile(objects);
    };
    for (const auto& [levels, opens] : {std::pair{40, true}, std::pair{41, false}}) {
        SCOPED_TRACE(levels);
        TPDFDocument doc;
        doc.State->Doc.Limits.MaxPageTreeDepth = 40;
        EXPECT_EQ(openBytes(doc, chain(levels)), opens);
        EXPECT_EQ(doc.GetPageCount(), opens ? 1 : 0);
        EXPECT_EQ(doc.OpenError, opens ? QString() : QStringLiteral("the page tree is more than 40 levels deep"));
    }
}

// An encrypted file whose pages lie in object streams and whose table is
// gone: the table rebuilt from the objects in the file finds the objects of
// the streams once the password opens them (before, nothing can be read).
TEST(EnginePages, RebuiltTableOfAnEncryptedFileWithObjectStreams)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    std::vector<std::pair<int, QByteArray>> objects = {{2, "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>"},
                                                       {3, "<</Type/Page/Parent 2 0 R/Note(first)>>"},
                                                       {4, "<</Type/Page/Parent 2 0 R/Note(second)>>"}};
    const QString plain = testTempDir() + "/rebuilt-plain.pdf", locked = testTempDir() + "/rebuilt-locked.pdf";
    ASSERT_TRUE(writeFileBytes(plain, treeFile(objects)));
    ASSERT_EQ(runProcess("qpdf", {"--object-streams=generate", "--encrypt", "u", "o", "256", "--", plain, locked})
                  .exitCode,
              0);
    // No "startxref", and a cross-reference stream that does not parse: the
    // objects of the streams are found only by reading the streams.
    QByteArray bytes = readFileBytes(locked);
    bytes.truncate(bytes.lastIndexOf("startxref"));
    ASSERT_EQ(bytes.count("/Type /XRef"), 1);
    bytes.replace("/Type /XRef", "/Type /XRfx");
    const QString right = "u", wrong = "x";
    TPDFDocument refused;
    EXPECT_FALSE(openBytes(refused, bytes, &wrong));
    EXPECT_EQ(refused.OpenError, PasswordNotAcceptedText());
    TPDFDocument doc;
    ASSERT_TRUE(openBytes(doc, bytes, &right)) << doc.OpenError.toStdString();
    EXPECT_TRUE(doc.Doc().Repair->Rebuilt);
    ASSERT_EQ(doc.GetPageCount(), 2);
    EXPECT_EQ(doc.PagesTree.GetPage(0)->GetString("/Note", false), "first");
    EXPECT_EQ(doc.PagesTree.GetPage(1)->GetString("/Note", false), "second");
}

// Sixteen levels whose /Kids name one child twice: 2^16 paths through 17
// objects. Each node is listed once, and the two pages under the last.
TEST(EnginePages, SharedNodesAreListedOnce)
{
    std::vector<std::pair<int, QByteArray>> objects;
    const int last = 17;
    for (int n = 2; n < last; ++n) {
        const QByteArray kid = QByteArray::number(n + 1) + " 0 R";
        objects.push_back({n, "<</Type/Pages/Kids[" + kid + " " + kid + "]/Count 2>>"});
    }
    objects.push_back({last, "<</Type/Pages/Kids[18 0 R 19 0 R]/Count 2>>"});
    objects.push_back({last + 1, "<</Type/Page>>"});
    objects.push_back({last + 2, "<</Type/Page>>"});
    TPDFDocument doc;
    ASSERT_TRUE(openBytes(doc, treeFile(objects)));
    EXPECT_EQ(pageNumbers(doc), std::vector<int32_t>({last + 1, last + 2}));
    // The root, the nodes 3..17, the two page entries.
    EXPECT_EQ(doc.PagesTree.Nodes.size(), size_t(1 + (last - 2) + 2));
}

// Kids a node gives in place (dictionaries inside /Kids, which other readers
// take as pages and nodes): each is listed, under a number past the table's
// that no writer numbering new objects takes, and reads with its holder's
// key where the file is encrypted.
TEST(EnginePages, KidsGivenInPlace)
{
    const QByteArray id = "0123456789abcdef";
    const sec::TEncrypt record = tessivo::test::legacyRecord(3, 128, "", "owner", id);
    sec::TPDFEncryptDecrypt key(QString(), record, id);
    ASSERT_TRUE(key.IsAuthenticated());
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "RC4" : "clear");
        // A string as object (number, 0) holds it.
        const auto note = [&](const QByteArray& text, int number) {
            return "<" + (encrypted ? key.EncryptString(text, number, 0, false) : text).toHex() + ">";
        };
        PdfBuilder b;
        b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
        b.obj(2, "<</Type/Pages/MediaBox[0 0 200 300]/Count 3/Kids[<</Type/Page/Parent 2 0 R/Note" + note("first", 2) +
                     ">> 3 0 R <</Type/Pages/Parent 2 0 R/Kids[<</Type/Page/MediaBox[0 0 50 60]/Note" +
                     note("third", 2) + ">>]>>]>>");
        b.obj(3, "<</Type/Page/Parent 2 0 R/Note" + note("second", 3) + ">>");
        QByteArray trailer = "/Size 4 /Root 1 0 R";
        if (encrypted) {
            b.obj(4, tessivo::test::dictionaryText(record));
            trailer = "/Size 5 /Root 1 0 R /Encrypt 4 0 R /ID [<" + id.toHex() + "><" + id.toHex() + ">]";
        }
        b.classic(b.allInUse(encrypted ? 5 : 4), trailer);
        TPDFDocument doc;
        ASSERT_TRUE(openBytes(doc, b.bytes())) << doc.OpenError.toStdString();
        ASSERT_EQ(doc.GetPageCount(), 3);
        const int32_t size = encrypted ? 5 : 4;
        const std::vector<int32_t> numbers = pageNumbers(doc);
        EXPECT_EQ(numbers, (std::vector<int32_t>{size, 3, size + 2})); // the node given in place is size + 1
        EXPECT_TRUE(doc.PagesTree.Complete);
        const char* const notes[] = {"first", "second", "third"};
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_EQ(doc.PagesTree.GetPage(i)->GetString("/Note", false), notes[i]) << i;
        TPDFRectRec box;
        ASSERT_TRUE(doc.PagesTree.GetPageBox(0, "/MediaBox", box)); // inherited through /Parent
        expectRect(box, 0, 0, 200, 300);
        ASSERT_TRUE(doc.PagesTree.GetPageBox(2, "/MediaBox", box));
        expectRect(box, 0, 0, 50, 60);
        // New objects of a writer are numbered past them.
        EXPECT_GT(int32_t(doc.Doc().Xref.size()), size + 2);
    }
}

// A page named a second time ends the walk there, naming the kid, before
// the rest of the tree is read: a /Kids that names one page a million times
// costs no million reads. Objects that pages share (resources, content) are
// no pages and are shared freely.
TEST(EnginePages, APageNamedTwiceIsRefusedAtOnce)
{
    QByteArray kids;
    for (int i = 0; i < 1000000; ++i)
        kids += "3 0 R ";
    const std::vector<std::pair<int, QByteArray>> shared = {
        {3, "<</Type/Page/Parent 2 0 R/Resources 5 0 R/Contents 6 0 R>>"},
        {4, "<</Type/Page/Parent 2 0 R/Resources 5 0 R/Contents 6 0 R>>"},
        {5, "<</ProcSet[/PDF]>>"},
        {6, "<</Length 0>>"}};
    std::vector<std::pair<int, QByteArray>> objects = shared;
    objects.insert(objects.begin(), {2, "<</Type/Pages/Count 1000000/Kids[" + kids + "]>>"});
    TPDFDocument doc;
    EXPECT_FALSE(openBytes(doc, treeFile(objects)));
    EXPECT_EQ(doc.OpenError,
              "the page tree lists a page twice: kid 2 of object 2 0 R (at page 2) names object 3 0 R again");
    EXPECT_EQ(doc.GetPageCount(), 0);

    // Under another node too.
    TPDFDocument nested;
    EXPECT_FALSE(openBytes(nested, treeFile({{2, "<</Type/Pages/Count 2/Kids[3 0 R 7 0 R]>>"},
                                             {3, "<</Type/Page>>"},
                                             {7, "<</Type/Pages/Kids[4 0 R 3 0 R]>>"},
                                             {4, "<</Type/Page>>"}})));
    EXPECT_EQ(nested.OpenError,
              "the page tree lists a page twice: kid 2 of object 7 0 R (at page 3) names object 3 0 R again");

    objects = shared;
    objects.insert(objects.begin(), {2, "<</Type/Pages/Count 2/Kids[3 0 R 4 0 R]>>"});
    TPDFDocument sharing;
    ASSERT_TRUE(openBytes(sharing, treeFile(objects))) << sharing.OpenError.toStdString();
    EXPECT_EQ(pageNumbers(sharing), (std::vector<int32_t>{3, 4}));
}

// Kids passed over and no page found: the document has no page to show,
// and the open says why instead of giving an empty list.
TEST(EnginePages, ATreeThatLeadsToNoPageSaysWhy)
{
    TPDFDocument doc;
    EXPECT_FALSE(openBytes(doc, treeFile({{2, "<</Type/Pages/Count 1/Kids[3 0 R]>>"},
                                          {3, "<</Type/Pages/Parent 2 0 R/Count 1/Kids[3 0 R]>>"},
                                          {4, "<</Type/Page>>"}})));
    EXPECT_EQ(doc.OpenError, "the page tree leads to no page: kid 1 of object 3 0 R (at page 1), object 3 0 R, "
                             "leads back to a node above it");
    // An empty tree is a document without pages, which opens.
    TPDFDocument empty;
    EXPECT_TRUE(openBytes(empty, treeFile({{2, "<</Type/Pages/Count 0/Kids[]>>"}})));
    EXPECT_EQ(empty.GetPageCount(), 0);
}

TEST(EnginePages, ParentCyclesEndTheLookup)
{
    TPDFDocument doc;
    ASSERT_TRUE(openBytes(doc, treeFile({
        {2, "<</Type/Pages/Kids[3 0 R]/Count 1>>"},
        {3, "<</Type/Page/Parent 4 0 R>>"},
        {4, "<</Type/Pages/Parent 5 0 R>>"},
        {5, "<</Type/Pages/Parent 4 0 R/Other 1>>"},
        {6, "<</Type/Page/Parent 6 0 R>>"},
    })));
    const auto page = doc.PagesTree.GetPage(0);
    TPDFRectRec r;
    EXPECT_FALSE(GetInheritedRect("/MediaBox", *page, r));
    EXPECT_FALSE(GetVisibleBox(*page, r));
    int32_t rotate = 0;
    EXPECT_FALSE(GetObjectRotate(*page, rotate));
    EXPECT_EQ(GetInheritedEntryText(*page, "/Other"), "/Other 1");
    EXPECT_EQ(GetInheritedEntryText(*page, "/Missing"), "");
    EXPECT_EQ(GetInheritedResources(*page), nullptr);
    const auto self = TPDFObject::CreateFromNumber(doc.State, 6);
    EXPECT_EQ(GetInheritedRotate(*self), 0);
    EXPECT_FALSE(GetObjectRotate(*self, rotate));
}

// A one-page file encrypted with user password "secret" (revision 6).
QByteArray encryptedFile(bool withId = true)
{
    auto r6 = makeR6("secret", "owner");
    const QByteArray title = r6.handler->EncryptString("Encrypted title", dkString, 4, 0, false);
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1/MediaBox[0 0 200 100]>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R>>");
    b.obj(4, "<</Title <" + title.toHex() + ">>>");
    b.obj(5, r6.dictionary);
    b.classic(b.allInUse(6), "/Size 6 /Root 1 0 R /Info 4 0 R /Encrypt 5 0 R" +
                                 (withId ? QByteArray(" /ID [<0123456789ABCDEF><0123456789ABCDEF>]") : QByteArray()));
    return b.bytes();
}

TEST(EnginePasswords, GivenRememberedRefusedAndNoPrompt)
{
    const QByteArray bytes = encryptedFile();
    const QString right = "secret", wrong = "wrong";
    {
        TPDFDocument doc;
        ASSERT_TRUE(openBytes(doc, bytes, &right));
        EXPECT_EQ(TPDFObject::CreateFromNumber(doc.State, 4)->GetString("/Title", false), "Encrypted title");
        EXPECT_EQ(doc.GetPageCount(), 1);
    }
    for (const QString* given : {&wrong, static_cast<const QString*>(nullptr)}) {
        TPDFDocument doc;
        EXPECT_FALSE(openBytes(doc, bytes, given));
        EXPECT_EQ(doc.GetPageCount(), 0);
    }

    // The prompt is asked only without NoPrompt.
    int asked = 0;
    SetPasswordPrompt([&](const TPasswordPromptRequest& request) {
        ++asked;
        EXPECT_TRUE(request.allowIgnore);
        return TPasswordPromptAnswer{true, QStringLiteral("secret"), false};
    });
    qputenv("TESSIVO_NONINTERACTIVE", "0");
    {
        TPDFDocument doc;
        EXPECT_FALSE(openBytes(doc, bytes, &wrong, noPromptParams(), "other.pdf"));
        EXPECT_EQ(asked, 0);
    }
    {
        TPDFDocument doc;
        TDocOpenParams params;
        params.NoPrompt = 0;
        EXPECT_TRUE(openBytes(doc, bytes, &wrong, params, "other.pdf"));
        EXPECT_EQ(asked, 1);
    }
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    SetPasswordPrompt({});

    // A password remembered for the file opens it without one given.
    const QString name = testTempDir() + "/remembered.pdf";
    PasswordManager().SetPassword(name, right);
    {
        TPDFDocument doc;
        EXPECT_TRUE(openBytes(doc, bytes, nullptr, noPromptParams(), name));
    }

    ResetPasswordManager();
}

TEST(EnginePasswords, EncryptedFileWithoutIdOpens)
{
    const QByteArray bytes = encryptedFile(false);
    const QString right = "secret";
    TPDFDocument doc;
    ASSERT_TRUE(openBytes(doc, bytes, &right));
    EXPECT_TRUE(doc.Doc().ID0.isEmpty());
    EXPECT_EQ(TPDFObject::CreateFromNumber(doc.State, 4)->GetString("/Title", false), "Encrypted title");
}

// An encryption that covers only embedded files (/AuthEvent /EFOpen): the
// document opens without a password, and its attachment reads only once the
// password is given for embedded files.
TEST(EnginePasswords, AttachmentsOnlyEncryptionAsksOnlyForAttachments)
{
    const QByteArray attached = "the attachment's own words\n";
    const QByteArray bytes = tessivo::test::attachmentsOnlyEncryptedPdf("user", "owner", attached);
    TPDFDocument doc;
    ASSERT_TRUE(openBytes(doc, bytes)) << doc.OpenError.toStdString();
    EXPECT_EQ(doc.GetPageCount(), 1);
    EXPECT_TRUE(doc.OpenedWithPassword.isEmpty());
    auto content = TPDFObject::CreateFromNumber(doc.State, 4);
    TBigByteArray data;
    ASSERT_TRUE(content->ReadStreamBytes(data, dkStream));
    EXPECT_EQ(data, "0 0 1 rg 20 20 60 60 re f");
    Handler* handler = doc.Security();
    ASSERT_NE(handler, nullptr);
    EXPECT_FALSE(handler->IsAuthenticated(asEmbeddedFiles));
    auto file = TPDFObject::CreateFromNumber(doc.State, 6);
    EXPECT_FALSE(file->ReadStreamBytes(data, dkEmbeddedFile));
    EXPECT_FALSE(handler->Authenticate(asEmbeddedFiles, "wrong"));
    ASSERT_TRUE(handler->Authenticate(asEmbeddedFiles, "user"));
    ASSERT_TRUE(file->ReadStreamBytes(data, dkEmbeddedFile));
    EXPECT_EQ(data, attached);
}

TEST(EngineDocuments, UsedObjectMaps)
{
    TUsedObjects used;
    std::vector<int32_t>& first = used.GetObjectMap("a.pdf", 20);
    ASSERT_EQ(first.size(), 20u);
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](int32_t v) { return v == 0; }));
    first[12] = 57;
    EXPECT_EQ(used.GetObjectMap("a.pdf", 20)[12], 57);
    // Another case is another file.
    EXPECT_EQ(used.GetObjectMap("A.pdf", 20)[12], 0);
    EXPECT_EQ(used.Count(), 2);
    EXPECT_EQ(used.GetObjectMap("b.pdf", -5).size(), 0u);
}

TEST(EngineDocuments, OpenFileAndTheVirtualOpen)
{
    const QString path = testTempDir() + "/plain.pdf";
    ASSERT_TRUE(writeFileBytes(path, treeFile({{2, "<</Type/Pages/Kids[3 0 R]/Count 1>>"}, {3, "<</Type/Page>>"}})));
    TPDFDocument first, second;
    EXPECT_TRUE(first.OpenFile(path, noPromptParams(), nullptr));
    // The same file twice at the same time.
    TCustomDocument& base = second;
    EXPECT_TRUE(base.Open(path, nullptr));
    EXPECT_EQ(base.GetPageCount(), 1);
    EXPECT_EQ(base.FileName, path);
    TPDFDocument missing;
    EXPECT_FALSE(missing.OpenFile(testTempDir() + "/none.pdf", noPromptParams(), nullptr));
    EXPECT_EQ(missing.FileName, testTempDir() + "/none.pdf");

    const QString encPath = testTempDir() + "/enc.pdf";
    ASSERT_TRUE(writeFileBytes(encPath, encryptedFile()));
    TPDFDocument enc;
    const QByteArray password = "secret";
    EXPECT_TRUE(enc.Open(encPath, &password));
}
