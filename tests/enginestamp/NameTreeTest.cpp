// Catalog name trees written into updates through the probe, judged by
// pdfinfo (-dests, -js), pdfdetach and qpdf --check, and read back with
// the engine's objects for their shape: leaves of 50, /Limits, the root,
// sorting by key bytes, merging with a document's own tree.

#include "engine/EngineTestUtil.h"
#include "pdfreader/PdfBuilder.h"

#include "TestSupport.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;

namespace {

// A one-page document whose catalog gets extra entries and whose further
// objects (numbers from 4) are given.
QByteArray document(const QByteArray& catalogExtra, const std::vector<QByteArray>& more = {})
{
    // The fixed objects take numbers 1 to 3, so the first entry of more becomes object 4, the
    // second object 5, and the texts passed in can refer to each other by these numbers.
    // catalogExtra is pasted in before the closing brackets and must therefore consist of whole
    // key and value pairs.
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R" + catalogExtra + ">>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>");
    int n = 4;
    for (const QByteArray& m : more)
        b.obj(n++, m);
    // After the loop n is one past the highest number used, which is the value /Size needs:
    // without further objects it is 4, with two of them 6.
    b.classic(b.allInUse(n), "/Size " + QByteArray::number(n) + "/Root 1 0 R");
    return b.bytes();
}

// A failed write is reported but does not stop the caller, which still gets the path.
QString save(const QString& name, const QByteArray& bytes)
{
    const QString path = testTempDir() + "/" + name;
    EXPECT_TRUE(writeFileBytes(path, bytes));
    return path;
}

// Picks the quoted text at the end of each line and drops lines without one, such as a heading.
// The order of the output is kept, so comparing the list checks the order of the tree as well as
// its names. A name that itself contains a quote would be cut.
QStringList names(const QByteArray& pdfinfoOut)
{
    QStringList out;
    static const QRegularExpression quoted("\"([^\"]*)\"\\s*$");
    for (const QByteArray& line : pdfinfoOut.split('\n')) {
        const auto m = quoted.match(QString::fromUtf8(line));
        if (m.hasMatch())
            out << m.captured(1);
    }
    return out;
}

// Named destinations in the order pdfinfo walks them. A password has to come before the file name,
// hence the list is put in front of the other arguments.
QStringList dests(const QString& file, const QString& password = {})
{
    QStringList args = {"-dests", file};
    if (!password.isEmpty())
        args = QStringList{"-upw", password} + args;
    const ProcessResult r = runProcess("pdfinfo", args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return names(r.out);
}

// With -js the scripts' code is printed too, so only a line that is a whole heading counts. The
// greedy group runs up to the last quote before the colon, which keeps keys that contain quotes in
// one piece.
QStringList scripts(const QString& file, const QString& password = {})
{
    QStringList args = {"-js", file};
    if (!password.isEmpty())
        args = QStringList{"-upw", password} + args;
    const ProcessResult r = runProcess("pdfinfo", args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList out;
    static const QRegularExpression head("^Name Dictionary \"(.*)\":$");
    for (const QByteArray& line : r.out.split('\n')) {
        const auto m = head.match(QString::fromUtf8(line));
        if (m.hasMatch())
            out << m.captured(1);
    }
    return out;
}

// qpdf ends with 3 when it has only warnings and with 2 on errors, so asking for 0 also rules out
// files it can read but complains about.
void expectChecked(const QString& file, const QString& password = {})
{
    QStringList args = {"--check", file};
    if (!password.isEmpty())
        args.prepend("--password=" + password);
    const ProcessResult r = runProcess("qpdf", args);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
}

// The exit code is left to the caller, since some tests expect the probe to refuse.
ProcessResult nametree(const QString& in, const QString& out, const QStringList& more)
{
    return runProbe(QStringList{"nametree", in, out} + more);
}

// Turns a tree and its names into probe arguments: "Dests" with "d01" gives --add followed by
// Dests:d01.
QStringList adds(const QString& tree, const QStringList& names)
{
    QStringList args;
    for (const QString& n : names)
        args << "--add" << tree + ":" + n;
    return args;
}

// The padding to two digits makes byte order equal to numeric order, so the same list serves as
// input and as the expected sorted output. Unpadded, "d10" would come before "d2". This holds for
// numbers up to 99.
QStringList numbered(const QString& prefix, int first, int count)
{
    QStringList out;
    for (int i = first; i < first + count; ++i)
        out << prefix + QString::number(i).rightJustified(2, '0');
    return out;
}

// The tree of the output's catalog.
struct Opened {
    // Members are destroyed in reverse order, so the tree goes before the document it was read
    // from. Keep doc first.
    TPDFDocument doc;
    std::unique_ptr<TPDFObject> tree;
};

// The ASSERT macros return from the function they stand in and need it to be void, which is why
// the result comes back through o. No password is passed, so this suits only files that open
// without one.
void openTree(Opened& o, const QString& file, const QByteArray& key)
{
    TDocOpenParams p;
    p.NoPrompt = 1;
    ASSERT_TRUE(o.doc.OpenFile(file, p, nullptr));
    auto names = o.doc.Catalog->GetKeyObject("/Names");
    ASSERT_TRUE(names && names->Kind == vtDictionary);
    o.tree = names->GetKeyObject(key);
    ASSERT_TRUE(o.tree && o.tree->Kind == vtDictionary);
}

// The keys of a leaf's /Names array, as stored.
std::vector<QByteArray> leafKeys(TPDFObject& leaf)
{
    std::vector<QByteArray> keys;
    auto array = leaf.GetKeyObject("/Names");
    EXPECT_TRUE(array && array->Kind == vtArray);
    if (!array)
        return keys;
    // The array alternates key and value, so 50 entries are 100 items and the keys sit at the even
    // positions. They are returned unsorted, so that a test can judge the stored order.
    for (int i = 0; i < array->ItemCount(); i += 2)
        keys.push_back(array->GetItem(i)->AsString());
    return keys;
}

// SetUp runs ahead of each test body, so the two tools the helpers above start are asked for here
// once. What single tests need besides, python3 or the corpus, they ask for themselves.
class NameTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        TESSIVO_REQUIRE_TOOL("pdfinfo");
        TESSIVO_REQUIRE_TOOL("qpdf");
    }
};

} // namespace

TEST_F(NameTree, FiftyEntriesMakeOneLeafFiftyOneTwoAndARoot)
{
    // The catalog has no /Names at all, so both the names dictionary and the tree have to be
    // created by the update.
    const QString base = save("base.pdf", document(""));
    const QString fifty = testTempDir() + "/50.pdf", fiftyOne = testTempDir() + "/51.pdf";
    ProcessResult r = nametree(base, fifty, adds("Dests", numbered("d", 1, 50)));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = nametree(base, fiftyOne, adds("Dests", numbered("d", 1, 51)));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectChecked(fifty);
    expectChecked(fiftyOne);
    EXPECT_EQ(dests(fifty), numbered("d", 1, 50));
    EXPECT_EQ(dests(fiftyOne), numbered("d", 1, 51));

    {
        // Up to 50 entries the root is itself the leaf: it holds /Names directly, without /Kids,
        // and as a root it carries no /Limits.
        Opened o;
        openTree(o, fifty, "/Dests");
        EXPECT_EQ(o.tree->FindKeyPosition("/Limits"), -1);
        EXPECT_EQ(o.tree->FindKeyPosition("/Kids"), -1);
        EXPECT_EQ(leafKeys(*o.tree).size(), 50u);
    }
    Opened o;
    openTree(o, fiftyOne, "/Dests");
    // One entry more and the root only points to leaves; it must not hold /Names beside /Kids.
    EXPECT_EQ(o.tree->FindKeyPosition("/Names"), -1);
    auto kids = o.tree->GetKeyObject("/Kids");
    ASSERT_TRUE(kids && kids->ItemCount() == 2);
    auto first = kids->GetItem(0), second = kids->GetItem(1);
    // Leaves are filled to 50 before the next one starts, so 51 entries split into 50 and 1, not
    // into halves. A leaf with a single entry names the same key twice in its /Limits.
    EXPECT_EQ(leafKeys(*first).size(), 50u);
    EXPECT_EQ(leafKeys(*second), std::vector<QByteArray>{"d51"});
    EXPECT_TRUE(first->Text.contains("/Limits[(d01)(d50)]")) << first->Text.toStdString();
    EXPECT_TRUE(second->Text.contains("/Limits[(d51)(d51)]")) << second->Text.toStdString();
}

TEST_F(NameTree, KeysSortByTheirBytesAndEntriesLeadWhereTheyShould)
{
    const QString base = save("base.pdf", document(""));
    const QString out = testTempDir() + "/sorted.pdf";
    // The names are given out of order and in mixed case on purpose: a sort that ignores case or
    // follows the locale would put "a" before "B". The attachment goes into a second tree of the
    // same update, which must not disturb the first.
    const ProcessResult r = nametree(base, out,
                                     {"--add", "JavaScript:a", "--add", "JavaScript:B", "--add",
                                      QString::fromUtf16(u"JavaScript:\u00e9t\u00e9"), "--add", "JavaScript:_",
                                      "--add", "EmbeddedFiles:note.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectChecked(out);
    Opened o;
    openTree(o, out, "/JavaScript");
    // PDFDocEncoding bytes: "B" 42, "_" 5F, "a" 61, "é" E9.
    EXPECT_EQ(leafKeys(*o.tree), (std::vector<QByteArray>{"B", "_", "a", "\xe9t\xe9"}));
    // pdfinfo shows PDFDocEncoding keys beyond ASCII its own way.
    EXPECT_EQ(scripts(out).mid(0, 3), QStringList({"B", "_", "a"}));
    const ProcessResult d = runProcess("pdfdetach", {"-list", out});
    EXPECT_TRUE(d.out.contains("1: note.txt")) << d.out.toStdString();
}

TEST_F(NameTree, TheCatalogsOtherTreesStayAndEmptyTreesReplace)
{
    // A direct /Names with a direct /Dests tree and a /JavaScript tree.
    const QByteArray names = "/Names<</Dests<</Names[(Old)[3 0 R/Fit]<FEFF0041>[3 0 R/FitH 700]]>>"
                             "/JavaScript<</Names[(Hello)<</S/JavaScript/JS(app.alert\\('hi'\\))>>]>>>>";
    // <FEFF0041> is "A" as UTF-16 with a byte order mark, so pdfinfo shows it like a plain "A"
    // although the stored key differs.
    const QString in = save("direct.pdf", document(names));
    EXPECT_EQ(scripts(in), QStringList({"Hello"}));
    const QString out = testTempDir() + "/emptied.pdf";
    // Emptying concerns only the tree that is named; /Dests lies in the same /Names dictionary and
    // has to be carried over as it is.
    ProcessResult r = nametree(in, out, {"--empty", "JavaScript"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectChecked(out);
    EXPECT_EQ(scripts(out), QStringList());
    EXPECT_EQ(dests(out), QStringList({"Old", "A"})); // untouched, in its own order
    Opened o;
    openTree(o, out, "/JavaScript");
    // The key stays in the catalog's names with an empty leaf as its tree, rather than being
    // removed.
    EXPECT_EQ(o.tree->Text, "<</Names[]>>");

    // Without --merge a written tree replaces the document's.
    const QString replaced = testTempDir() + "/replaced.pdf";
    // Replacing also works per tree: "Old" and "A" disappear from /Dests, while the script
    // "Hello", for which nothing was added, remains.
    r = nametree(in, replaced, {"--add", "Dests:z"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(dests(replaced), QStringList({"z"}));
    EXPECT_EQ(scripts(replaced), QStringList({"Hello"}));
}

TEST_F(NameTree, MergeKeepsOldKeysBytesAndDirectValues)
{
    const QByteArray names = "/Names<</Dests<</Names[(Old)[3 0 R/Fit]<FEFF0041>[3 0 R/FitH 700]"
                             "<FEFF0051>[3 0 R/FitH 600]]>>"
                             "/JavaScript<</Names[(Hello)<</S/JavaScript/JS(app.alert\\('hi'\\))>>]>>>>";
    const QString in = save("direct.pdf", document(names));
    const QString out = testTempDir() + "/merged.pdf";
    // "A" is added in PDFDocEncoding while the document has it in UTF-16. The two keys differ in
    // bytes but are the same text, so the merge has to compare decoded text to see the duplicate.
    const ProcessResult r = nametree(in, out, {"--merge", "--add", "Dests:A", "--add", "Dests:New", "--add",
                                               "JavaScript:Bye"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectChecked(out);
    // The first bytes are 41, 4E, 4F and, for the UTF-16 "Q", FE, which gives this order. Four
    // names and not five show that the old "A" was dropped.
    EXPECT_EQ(dests(out), QStringList({"A", "New", "Old", "Q"}));
    EXPECT_EQ(scripts(out), QStringList({"Bye", "Hello"}));
    const ProcessResult js = runProcess("pdfinfo", {"-js", out});
    // The action of "Hello" was a direct dictionary inside the tree; its code must come through
    // the merge along with the key.
    EXPECT_TRUE(js.out.contains("app.alert('hi')")) << js.out.toStdString();
    Opened o;
    openTree(o, out, "/Dests");
    // The old UTF-16 "A" gave way to the new one; "Q" kept its bytes and
    // sorts by them (FE FF before the single bytes).
    EXPECT_EQ(leafKeys(*o.tree), (std::vector<QByteArray>{"A", "New", "Old", QByteArray("\xFE\xFF\x00\x51", 4)}));
    // Direct values are copied with their content, including the page reference inside them. The
    // height 600 belongs to "Q", so each value stayed with its own key.
    EXPECT_TRUE(o.tree->Text.contains("(Old)[3 0 R/Fit]")) << o.tree->Text.toStdString();
    EXPECT_TRUE(o.tree->Text.contains("[3 0 R/FitH 600]")) << o.tree->Text.toStdString();
}

TEST_F(NameTree, MergeOfThirtyAndThirtyAcrossKids)
{
    // An indirect tree of two kids holding 15 entries each, by reference.
    std::vector<QByteArray> more;
    // The position in this list fixes the object number, as the remarks at the right show: the
    // names dictionary 4 leads to the tree 5, that to the leaves 6 and 7, and their entries share
    // the destination 8.
    more.push_back("<</Dests 5 0 R>>");    // 4
    more.push_back("<</Kids[6 0 R 7 0 R]>>"); // 5
    // Builds a leaf of 15 entries with matching /Limits: from 0 it covers o00 to o14, from 15 it
    // covers o15 to o29.
    auto leaf = [](int from) {
        QByteArray t = "<</Limits[(o" + QByteArray::number(from).rightJustified(2, '0') + ")(o" +
                       QByteArray::number(from + 14).rightJustified(2, '0') + ")]/Names[";
        for (int i = from; i < from + 15; ++i)
            t += "(o" + QByteArray::number(i).rightJustified(2, '0') + ") 8 0 R ";
        return t + "]>>";
    };
    more.push_back(leaf(0));  // 6
    more.push_back(leaf(15)); // 7
    more.push_back("[3 0 R/XYZ 0 792 0]"); // 8
    const QString in = save("thirty.pdf", document("/Names 4 0 R", more));
    // Makes sure the input itself is readable, so that a later mismatch points to the merge and
    // not to the handmade tree.
    EXPECT_EQ(dests(in).size(), 30);
    const QString out = testTempDir() + "/sixty.pdf";
    // "n" sorts before "o", so the 30 new keys all go in front of the 30 old ones.
    const ProcessResult r = nametree(in, out, QStringList{"--merge"} + adds("Dests", numbered("n", 0, 30)));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectChecked(out);
    EXPECT_EQ(dests(out), numbered("n", 0, 30) + numbered("o", 0, 30));
    Opened o;
    openTree(o, out, "/Dests");
    auto kids = o.tree->GetKeyObject("/Kids");
    ASSERT_TRUE(kids && kids->ItemCount() == 2);
    // The old division into 15 and 15 is not kept: the 60 entries are laid out afresh, n00 to n29
    // and o00 to o19 in the first leaf, o20 to o29 in the second.
    EXPECT_EQ(leafKeys(*kids->GetItem(0)).size(), 50u);
    EXPECT_EQ(leafKeys(*kids->GetItem(1)).size(), 10u);
    // The old values stay references to the old object.
    EXPECT_TRUE(kids->GetItem(1)->Text.contains("(o29)8 0 R")) << kids->GetItem(1)->Text.toStdString();
    // /Names was indirect: written again under its own number, the catalog
    // unchanged.
    EXPECT_EQ(o.doc.Catalog->GetReference("/Names").Number, 4);
}

TEST_F(NameTree, ACircularTreeEndsTheWalk)
{
    std::vector<QByteArray> more;
    more.push_back("<</Dests 5 0 R>>");             // 4
    // The tree refers to itself twice, directly here and by way of object 6. Following kids
    // without remembering the nodes already visited would not come to an end.
    more.push_back("<</Kids[6 0 R 5 0 R]>>");        // 5: itself as a kid
    // This node has both /Kids and /Names, so its entry must be collected even though its only kid
    // leads back up.
    more.push_back("<</Kids[5 0 R]/Names[(x)[3 0 R/Fit]]>>"); // 6: back to the root
    const QString in = save("circular.pdf", document("/Names 4 0 R", more));
    const QString out = testTempDir() + "/circular-out.pdf";
    const ProcessResult r = nametree(in, out, {"--merge", "--add", "Dests:y"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectChecked(out);
    // "x" appears once, so the node holding it was not collected again on the way round.
    EXPECT_EQ(dests(out), QStringList({"x", "y"}));
}

TEST_F(NameTree, RealFiles)
{
    TESSIVO_REQUIRE_CORPUS();
    // Its trees hang from the trailer; the catalog has none.
    const QString nameTree = qpdfCorpusDir() + "/name-tree.pdf";
    const QString out = testTempDir() + "/name-tree-out.pdf";
    // With no tree in the catalog, --merge has nothing to merge with and the result holds just the
    // added names.
    ProcessResult r = nametree(nameTree, out, {"--merge", "--add", "Dests:first", "--add", "JavaScript:hi"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectChecked(out);
    EXPECT_EQ(dests(out), QStringList({"first"}));
    EXPECT_EQ(scripts(out), QStringList({"hi"}));

    // An AES-256 file with a cross-reference stream: strings encrypted for
    // each new object, merged on a second update.
    const QString r6 = qpdfCorpusDir() + "/c-r6-in.pdf";
    const QString once = testTempDir() + "/r6-once.pdf", twice = testTempDir() + "/r6-twice.pdf";
    r = nametree(r6, once, {"--password", "user4", "--add", "JavaScript:one", "--add", "Dests:d1", "--add",
                            "EmbeddedFiles:f.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The second update has to decrypt the keys and scripts of the first before it can merge them,
    // and encrypt them again for the objects it writes. No attachment is added here, so f.txt
    // below must survive from the first update.
    r = nametree(once, twice, {"--password", "user4", "--merge", "--add", "JavaScript:two", "--add", "Dests:d2"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectChecked(twice, "user4");
    EXPECT_EQ(scripts(twice, "user4"), QStringList({"one", "two"}));
    EXPECT_EQ(dests(twice, "user4"), QStringList({"d1", "d2"}));
    const ProcessResult js = runProcess("pdfinfo", {"-upw", "user4", "-js", twice});
    // The probe puts the name of a script into its code, so finding 'one' after the second update
    // shows that the old value was carried over readable.
    EXPECT_TRUE(js.out.contains("app.alert('one')")) << js.out.toStdString();
    const ProcessResult d = runProcess("pdfdetach", {"-upw", "user4", "-list", twice});
    EXPECT_TRUE(d.out.contains("f.txt")) << d.out.toStdString();
}

TEST_F(NameTree, ProbeRefusesWhatItCannotDo)
{
    const QString base = save("base.pdf", document(""));
    const QString out = testTempDir() + "/x.pdf";
    // Exit code 1 stands for arguments the probe rejects: nothing to do, an unknown tree, or a
    // tree name in the wrong letter case. A file that cannot be opened gives 2.
    EXPECT_EQ(nametree(base, out, {}).exitCode, 1);
    EXPECT_EQ(nametree(base, out, {"--add", "Nope:x"}).exitCode, 1);
    EXPECT_EQ(nametree(base, out, {"--empty", "dests"}).exitCode, 1);
    EXPECT_EQ(nametree(testTempDir() + "/missing.pdf", out, {"--add", "Dests:x"}).exitCode, 2);
}

// ---- stamp-actions: an object's actions and annotations in an update --------------

namespace {

// The script that writes the model files runs once per process, at the first call. If it fails,
// the failure is reported in the test that made this call, and later callers get the path
// regardless.
QString goldenModel(const QString& name)
{
    static const QString dir = [] {
        const QString d = testTempDir() + "/golden";
        const ProcessResult r =
            runProcess("python3", {QStringLiteral(TESSIVO_SOURCE_DIR) + "/tests/tools/stampmodel_write.py", d});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return d;
    }();
    return dir + "/" + name;
}

// Parses the probe's report, one row per stamp object: its index, the number of its action object
// and the number of its annotation, with 0 where there is none.
std::vector<std::vector<int>> lines(const QByteArray& out)
{
    std::vector<std::vector<int>> rows;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        std::vector<int> row;
        for (const QByteArray& f : line.split(' '))
            row.push_back(f.toInt());
        rows.push_back(row);
    }
    return rows;
}

} // namespace

TEST_F(NameTree, StampActionsGoIntoAnUpdate)
{
    TESSIVO_REQUIRE_TOOL("python3");
    // The page's /Annots is an array object of its own already.
    const QString in = testTempDir() + "/annots.pdf";
    {
        PdfBuilder b;
        b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
        b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
        b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Annots 4 0 R>>");
        b.obj(4, "[5 0 R]");
        b.obj(5, "<</Type/Annot/Subtype/Text/Rect[0 0 1 1]>>");
        b.classic(b.allInUse(6), "/Size 6/Root 1 0 R");
        writeFileBytes(in, b.bytes());
    }
    const QString out = testTempDir() + "/stamped.pdf";
    // The model's object kinds are not registered in the probe, so --bare-kinds is needed to load
    // it; the run without it further down is refused.
    ProcessResult r = runProbe({"stamp-actions", in, out, goldenModel("v8.stp"), "--bare-kinds", "--rect",
                                "10,20,110,70.5"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectChecked(out);
    const auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), 3u);
    // Object 0: a link chain of three; object 1: a widget of six triggers;
    // object 2: no actions, no annotation.
    EXPECT_EQ(rows[2], (std::vector<int>{2, 0, 0}));
    TPDFDocument doc;
    TDocOpenParams p;
    p.NoPrompt = 1;
    ASSERT_TRUE(doc.OpenFile(out, p, nullptr));
    auto page = doc.PagesTree.GetPage(0);
    // The update must rewrite array object 4 and leave the page's reference alone. The old
    // annotation 5 stays first and the new ones follow in the order of the stamp objects.
    EXPECT_EQ(page->GetReference("/Annots").Number, 4);
    auto annots = page->GetKeyObject("/Annots");
    ASSERT_TRUE(annots && annots->ItemCount() == 3);
    EXPECT_EQ(annots->GetItem(0)->Number, 5);
    auto link = annots->GetItem(1), widget = annots->GetItem(2);
    EXPECT_EQ(link->Number, rows[0][2]);
    EXPECT_EQ(widget->Number, rows[1][2]);
    EXPECT_EQ(link->GetNameValue("/Subtype"), "Link");
    EXPECT_TRUE(link->Text.contains("/Rect[10 20 110 70.5]")) << link->Text.toStdString();
    EXPECT_EQ(link->GetReference("/A").Number, rows[0][1]);
    // The first action is the head and the other two hang from its /Next as an array, which makes
    // the chain of three.
    auto head = link->GetKeyObject("/A");
    EXPECT_EQ(head->GetNameValue("/S"), "JavaScript");
    auto next = head->GetKeyObject("/Next");
    ASSERT_TRUE(next && next->ItemCount() == 2);
    EXPECT_EQ(next->GetItem(0)->GetNameValue("/S"), "URI");
    EXPECT_EQ(next->GetItem(0)->GetString("/URI", true), "https://example.com/x?y=1");
    EXPECT_EQ(next->GetItem(1)->GetNameValue("/S"), "Sound");
    EXPECT_EQ(widget->GetNameValue("/Subtype"), "Widget");
    // The default field name ends in the annotation's own object number, which keeps names apart
    // within a file. The spelling "Buttom" is what is written, so it has to be matched exactly.
    EXPECT_EQ(widget->GetString("/T", true), "Buttom" + QByteArray::number(rows[1][2]));
    // For a widget the reported action number is that of the /AA dictionary, whereas for the link
    // it was the head action itself.
    auto aa = widget->GetKeyObject("/AA");
    EXPECT_EQ(aa->Number, rows[1][1]);
    // The index in this array is also the number in the address, so trigger 0 must be found under
    // /U and trigger 5 under /Bl. Reordering the keys breaks the match.
    const char* keys[] = {"/U", "/D", "/E", "/X", "/Fo", "/Bl"};
    for (int t = 0; t < 6; ++t)
        EXPECT_EQ(aa->GetKeyObject(keys[t])->GetString("/URI", true),
                  "https://t" + QByteArray::number(t) + ".example/");

    r = runProbe({"stamp-actions", in, out, goldenModel("v8.stp")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("unknown stamp kind")) << r.err.toStdString();
    // The document has one page and --page counts from 1, so 2 is out of range.
    r = runProbe({"stamp-actions", in, out, goldenModel("v8.stp"), "--bare-kinds", "--page", "2"});
    EXPECT_EQ(r.exitCode, 1);
}

TEST_F(NameTree, StampActionsInAnEncryptedFile)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("python3");
    const QString out = testTempDir() + "/r6-stamped.pdf";
    const ProcessResult r = runProbe({"stamp-actions", qpdfCorpusDir() + "/c-r6-in.pdf", out, goldenModel("v6.stp"),
                                      "--bare-kinds", "--password", "user4", "--page", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectChecked(out, "user4");
    const auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), 2u);
    TPDFDocument doc;
    TDocOpenParams p;
    p.NoPrompt = 1;
    const QString password = "user4";
    ASSERT_TRUE(doc.OpenFile(out, p, &password));
    // The widget is fetched by the number the probe reported, independent of the page. Its strings
    // are compared in clear text, so they only match if they were encrypted in a way the reader
    // can undo.
    auto widget = TPDFObject::CreateFromNumber(doc.State, rows[0][2]);
    EXPECT_EQ(widget->GetString("/T", true), "Buttom" + QByteArray::number(rows[0][2]));
    auto aa = widget->GetKeyObject("/AA");
    EXPECT_EQ(aa->GetKeyObject("/U")->GetString("/URI", true), "https://example.com/");
    EXPECT_EQ(aa->GetKeyObject("/E")->GetString("/JS", true), "app.beep(0);");
    // GetPage counts from 0, so index 1 is the page given as --page 2.
    auto page = doc.PagesTree.GetPage(1);
    EXPECT_TRUE(page->GetArrayText("/Annots").contains(QByteArray::number(rows[0][2]) + " 0 R"));
}
