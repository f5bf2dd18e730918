// Finished files written in process and read back by qpdf, pdfinfo and
// pdftotext: the cases of merging outlines, named destinations, layers and
// forms, the file's own entries (catalog, Info, encryption, version), and the
// insert update's catalog.

#include "FinishTestUtil.h"

#include <QDir>
#include <QFile>

using namespace tessivo::test;
using namespace tessivo::test::finish;

namespace {

// Document is borrowed: the caller keeps the opened file alive until merge returns. The order of
// Pages is the order in the output, and a page may be named more than once: {0, 1, 0} copies page
// 1, page 2 and page 1 again. With Map left out of a braced list, as in {{doc.get(), {}}}, it
// stays null.
struct Part {
    TPDFDocument* Document;
    std::vector<int> Pages; // from 0; empty: every page
    // Shared with other parts, as the assembler shares one per file; null:
    // a map of its own.
    std::vector<int32_t>* Map = nullptr;
};

// The parts merged into out with the options: each part a source of its
// own, ended partial when not all its pages are taken.
bool merge(const QString& out, const std::vector<Part>& parts, const TNewDocOptions& options, bool encrypt = false,
           const TNewDocSettings* settings = nullptr, bool copyInfo = false, int version = 17)
{
    TNewPDFDocument w;
    w.Options = options;
    if (!w.BeginFile(out, version, encrypt))
        return false;
    // Belongs to the part copied last. A source is ended only when the next one begins, so the
    // value computed at the bottom of one turn is passed to EndSource at the top of the next, and
    // the last part's value goes to FinishDocument.
    bool partial = false;
    for (size_t p = 0; p < parts.size(); ++p) {
        if (p > 0 && !w.EndSource(true, partial)) {
            ADD_FAILURE() << w.LastError.toStdString();
            return false;
        }
        w.BeginSource(parts[p].Document, parts[p].Map);
        // A copy, so that an empty list can be filled with every page while the part's own list
        // stays empty; the partial test below needs that difference.
        std::vector<int> pages = parts[p].Pages;
        if (pages.empty())
            for (int i = 0; i < parts[p].Document->GetPageCount(); ++i)
                pages.push_back(i);
        for (int i : pages)
            if (!w.CopyPage(i, nullptr)) {
                // ADD_FAILURE records the writer's message without leaving the function, so false
                // is returned as well and the ASSERT_TRUE around merge stops the test.
                ADD_FAILURE() << w.LastError.toStdString();
                return false;
            }
        // Only counts are compared. Three of ten pages give 3 != 10 and a partial end; {0, 1, 0}
        // of a two-page file gives 3 != 2 and is partial too. An empty list stands for the whole
        // file and is never partial.
        partial = int(parts[p].Pages.size()) != 0 && int(pages.size()) != parts[p].Document->GetPageCount();
    }
    TTrailer trailer;
    if (!w.FinishDocument(trailer, version, partial, settings, copyInfo)) {
        ADD_FAILURE() << w.LastError.toStdString();
        return false;
    }
    return true;
}

// The base for the tests' options: they take this value and then set IncludeLayers, GroupLayers,
// RenameFields or PagesOnly on it.
TNewDocOptions options(bool keep = false, bool group = false, bool each = false)
{
    TNewDocOptions o;
    // Clears the options that are not named below, so a test gets layers, renamed fields or pages
    // only when it sets them itself. It has to come before the assignments, which it would
    // otherwise wipe out.
    std::memset(&o, 0, sizeof o);
    o.IncludeBookmarks = keep;
    o.GroupBookmarks = group;
    o.BookmarkAll = each;
    o.UseSourceDPI = 1;
    o.DefaultDPI = 72;
    return o;
}

// Two pages; a name tree binds Chapter1 to page 2, and page 1 links to it
// by a /Dest string and by a GoTo action; an outline item goes there too.
Fixture chapterFixture(const QByteArray& text)
{
    // The tests put further objects into this fixture under numbers of 520 and above, clear of the
    // ones used here. The text serves both as the words on the pages and as the start of the
    // outline title, so a result shows which file it came from.
    Fixture f;
    f.Pages = 2;
    f.Text = text;
    // Raw dictionary entries without enclosing brackets, so other tests can append more catalog
    // entries with +=.
    f.CatalogExtra = "/Names<</Dests 500 0 R>>";
    f.Objects[500] = "<</Names[(Chapter1) 501 0 R]>>";
    f.Objects[501] = "[" + pageRef(1) + "/Fit]";
    f.PageExtra[0] = "/Annots[502 0 R 503 0 R]";
    f.Objects[502] = "<</Type/Annot/Subtype/Link/Rect[0 0 50 50]/Border[0 0 0]/Dest(Chapter1)>>";
    f.Objects[503] = "<</Type/Annot/Subtype/Link/Rect[60 0 110 50]/Border[0 0 0]/A<</S/GoTo/D(Chapter1)>>>>";
    // The items are numbered from 511 on, the first item being 511; a test that hangs a child
    // below it names 511 as the parent.
    addOutline(f, 510, 511, {"/Title(" + text + " chapter)/Dest(Chapter1)"});
    return f;
}

// qpdf's JSON puts "u:" before a text string, while names start with a slash and references read
// like "12 0 R". Comparing with the prefix therefore also checks that the value was written as a
// string and not as a name.
QString u(const QString& text) { return "u:" + text; }

// The annotations of a page (reference text) as qpdf reads them.
std::vector<QJsonObject> annotationsOf(const QJsonObject& objects, const QString& page)
{
    // Both the /Annots value and each entry in it may be direct or a reference, so both go through
    // resolved. The order of the page's array is kept, and the tests index the result by it.
    std::vector<QJsonObject> out;
    for (const QJsonValue& a : resolved(objects, dictAt(objects, page).value("/Annots")).toArray())
        out.push_back(resolved(objects, a).toObject());
    return out;
}

} // namespace

// The cases of finishing a merged or cut file, one fixture each.
TEST(NewDocFinish, EdgeCasesOfMergingAndCutting)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    // The bodies are lambdas without a result, as the ASSERT macros require. A failed ASSERT
    // leaves only its own lambda, so the loop at the end still runs the remaining cases, and name
    // tells in the trace which one failed.
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"a clashing name is renamed and the second document's links follow it",
         [] {
             // The second turn encrypts only the second source while the output stays plain. Its
             // name strings must then be decrypted before they can be seen to clash with the first
             // file's and be written out.
             for (const QString kind : {"plain", "aes256"}) {
                 SCOPED_TRACE(kind.toStdString());
                 const QString a = work("chapter-a.pdf"), b = work("chapter-b.pdf");
                 ASSERT_TRUE(writeFixture(a, chapterFixture("First")));
                 ASSERT_TRUE(writeFixture(b, chapterFixture("Second")));
                 QString bPath = b, password;
                 if (kind != "plain") {
                     bPath = work("chapter-b-aes.pdf");
                     ASSERT_TRUE(encryptWithQpdf(b, bPath, kind));
                     password = "user";
                 }
                 auto da = openPath(a), db = openPath(bPath, password);
                 const QString out = work("chapter-" + kind + ".pdf");
                 ASSERT_TRUE(merge(out, {{da.get(), {}}, {db.get(), {}}}, options(true)));
                 expectClean(out);
                 // One top item of the first document: the new name takes ".2".
                 EXPECT_EQ(popplerDests(out), (std::map<QString, int>{{"Chapter1", 2}, {"Chapter1.2", 4}}));
                 // Each line is the title, a bar and the page in the output counted from 1, with
                 // two blanks of indent per level. Page 2 of the second file comes after the first
                 // file's two pages, hence 4.
                 EXPECT_EQ(qpdfOutline(out), (QStringList{"First chapter|2", "Second chapter|4"}));
                 const QJsonObject objects = qpdfObjects(out, {});
                 const QStringList pages = pageRefs(objects);
                 ASSERT_EQ(pages.size(), 4);
                 // Indexes 0 and 2 are the first pages of the two files, the ones with links. In
                 // each, the first link has a /Dest string and the second a GoTo action, and both
                 // forms have to follow the renaming.
                 for (int p : {0, 2}) {
                     const auto links = annotationsOf(objects, pages[p]);
                     ASSERT_EQ(links.size(), 2u);
                     const QString name = p == 0 ? "Chapter1" : "Chapter1.2";
                     EXPECT_EQ(links[0].value("/Dest").toString(), u(name));
                     EXPECT_EQ(links[1].value("/A").toObject().value("/D").toString(), u(name));
                 }
                 EXPECT_EQ(pageTexts(out, {}), (QStringList{"First 1", "First 2", "Second 1", "Second 2"}));
             }
         }},
        {"a cut keeps only the bookmarks of the pages it copies",
         [] {
             Fixture f;
             f.Pages = 10;
             // One item inside the cut and two outside it, the last with an /XYZ destination, so
             // that items are dropped by their page and not by one form of destination.
             addOutline(f, 510, 511,
                        {"/Title(On 1)/Dest[" + pageRef(0) + "/Fit]", "/Title(On 5)/Dest[" + pageRef(4) + "/Fit]",
                         "/Title(On 9)/Dest[" + pageRef(8) + "/XYZ 0 400 0]"});
             const QString src = work("ten.pdf"), out = work("ten-cut.pdf");
             ASSERT_TRUE(writeFixture(src, f));
             auto doc = openPath(src);
             // Three of ten pages: merge tells FinishDocument that this source is partial.
             ASSERT_TRUE(merge(out, {{doc.get(), {0, 1, 2}}}, options(true)));
             expectClean(out);
             EXPECT_EQ(qpdfOutline(out), QStringList{"On 1|1"});
         }},
        {"three documents' outlines become one of their top items in order",
         [] {
             // Owns the opened files while parts holds plain pointers to them. The vector may grow
             // in the loop, since that moves the owners and not the documents they point to.
             std::vector<std::unique_ptr<TPDFDocument>> docs;
             std::vector<Part> parts;
             for (const char* name : {"A", "B", "C"}) {
                 Fixture f;
                 f.Pages = 2;
                 f.Text = name;
                 // The text of an item goes into its dictionary as it stands, so /First, /Last and
                 // /Count can be added here to give the first item a child. The child itself,
                 // object 520, is written by hand below and names 511 as its parent.
                 addOutline(f, 510, 511,
                            {"/Title(" + QByteArray(name) + "1)/Dest[" + pageRef(0) + "/Fit]/First 520 0 R/Last 520 0 R/Count 1",
                             "/Title(" + QByteArray(name) + "2)/Dest[" + pageRef(1) + "/Fit]"});
                 f.Objects[520] = "<</Title(" + QByteArray(name) + "1.1)/Parent 511 0 R/Dest[" + pageRef(1) + "/Fit]>>";
                 const QString path = work(QString("three-") + name + ".pdf");
                 ASSERT_TRUE(writeFixture(path, f));
                 docs.push_back(openPath(path));
                 parts.push_back({docs.back().get(), {}});
             }
             const QString out = work("three.pdf");
             ASSERT_TRUE(merge(out, parts, options(true)));
             expectClean(out);
             // Each file has two pages, so the targets move on by two per file: A has pages 1 and
             // 2, B 3 and 4, C 5 and 6. The children stay below their own first item and are not
             // lifted to the top.
             EXPECT_EQ(qpdfOutline(out), (QStringList{"A1|1", "  A1.1|2", "A2|2", "B1|3", "  B1.1|4", "B2|4", "C1|5",
                                                       "  C1.1|6", "C2|6"}));
         }},
        {"a layer that only pages not copied use is left out",
         [] {
             Fixture f;
             f.Pages = 3;
             f.CatalogExtra = "/OCProperties<</OCGs[600 0 R 601 0 R 602 0 R]/D<</Order[600 0 R 601 0 R 602 0 R]"
                              "/OFF[602 0 R]/ON[600 0 R]>>>>";
             f.Objects[600] = "<</Type/OCG/Name(Used)>>";
             f.Objects[601] = "<</Type/OCG/Name(Through a membership)>>";
             f.Objects[602] = "<</Type/OCG/Name(Unused)>>";
             f.Objects[603] = "<</Type/OCMD/OCGs[601 0 R]>>";
             const QByteArray properties = "/Properties<</oc1 600 0 R/oc2 603 0 R>>";
             // A page's own /Resources takes the place of the usual one, so the font /F1 has to be
             // named again for the page text to be drawn.
             f.Objects[604] = "<</Font<</F1 3 0 R>>" + properties + ">>";
             f.Objects[605] = "<</Font<</F1 3 0 R>>/Properties<</oc3 602 0 R>>>>";
             f.PageExtra[1] = "/Resources 604 0 R";
             f.PageExtra[2] = "/Resources 605 0 R";
             const QString src = work("layers-unused.pdf"), out = work("layers-unused-out.pdf");
             ASSERT_TRUE(writeFixture(src, f));
             auto doc = openPath(src);
             TNewDocOptions o = options();
             o.IncludeLayers = 1;
             // Takes pages 1 and 2. Page 2 uses group 600 directly and 601 through the membership
             // dictionary 603, while 602 is used by page 3 alone and so must not come along.
             ASSERT_TRUE(merge(out, {{doc.get(), {0, 1}}}, o));
             expectClean(out);
             const QJsonObject objects = qpdfObjects(out, {});
             const QJsonObject oc = dictAt(objects, catalogOf(objects).value("/OCProperties"));
             QStringList names;
             for (const QJsonValue& g : oc.value("/OCGs").toArray())
                 names << dictAt(objects, g).value("/Name").toString();
             EXPECT_EQ(names, (QStringList{u("Used"), u("Through a membership")}));
             const QJsonObject d = oc.value("/D").toObject();
             // The source's /Order is as flat as its /OCGs, so after the unused group is removed
             // from both, the two arrays must hold the same references.
             EXPECT_EQ(d.value("/Order").toArray(), oc.value("/OCGs").toArray());
             EXPECT_EQ(d.value("/ON").toArray(), QJsonArray{oc.value("/OCGs").toArray().at(0)});
             // The removed group was the only entry of /OFF, so the key itself goes instead of
             // staying with an empty array or a reference to nothing.
             EXPECT_FALSE(d.contains("/OFF"));
         }},
        {"120 named destinations make leaves of 50, 50 and 20 names under one root",
         [] {
             Fixture f;
             f.Pages = 3;
             QByteArray names;
             // The name N followed by three digits makes byte order and number order agree, which
             // the expected /Limits rely on. Name i leads to page i % 3 + 1.
             for (int i = 119; i >= 0; --i) // in no order: the writer sorts
                 names += "(N" + QByteArray::number(i).rightJustified(3, '0') + ")[" + pageRef(i % 3) + "/Fit]";
             f.CatalogExtra = "/Names<</Dests<</Names[" + names + "]>>>>";
             const QString src = work("names120.pdf"), out = work("names120-out.pdf");
             ASSERT_TRUE(writeFixture(src, f));
             auto doc = openPath(src);
             // The bookmarks option is off here: named destinations are kept without it.
             ASSERT_TRUE(merge(out, {{doc.get(), {}}}, options()));
             expectClean(out);
             const QJsonObject objects = qpdfObjects(out, {});
             const QJsonObject names2 = dictAt(objects, catalogOf(objects).value("/Names"));
             const QJsonObject root = dictAt(objects, names2.value("/Dests"));
             // Only nodes below the root carry /Limits in a PDF name tree.
             EXPECT_FALSE(root.contains("/Limits"));
             const QJsonArray kids = root.value("/Kids").toArray();
             ASSERT_EQ(kids.size(), 3);
             // A /Names array alternates key and value, so it has two entries for each name: 50
             // names give 100 and 20 give 40.
             const int sizes[] = {100, 100, 40};
             const char* limits[][2] = {{"N000", "N049"}, {"N050", "N099"}, {"N100", "N119"}};
             for (int k = 0; k < 3; ++k) {
                 const QJsonObject leaf = dictAt(objects, kids[k]);
                 EXPECT_EQ(leaf.value("/Names").toArray().size(), sizes[k]);
                 EXPECT_EQ(leaf.value("/Limits").toArray(), (QJsonArray{u(limits[k][0]), u(limits[k][1])}));
             }
             const auto dests = popplerDests(out);
             ASSERT_EQ(dests.size(), 120u);
             // Worked from the fixture: 7 % 3 is 1, the second page, and 119 % 3 is 2, the third.
             EXPECT_EQ(dests.at("N007"), 2);
             EXPECT_EQ(dests.at("N119"), 3);
         }},
        {"a 1.4 file whose pages fly in is written as 1.5",
         [] {
             Fixture f;
             const QString src = work("fly.pdf"), out = work("fly-out.pdf");
             ASSERT_TRUE(writeFixture(src, f));
             auto doc = openPath(src);
             // The writer is driven directly here because merge copies each page with a null
             // creator page, and the transition is handed over in that argument.
             TNewPDFDocument w;
             ASSERT_TRUE(w.BeginFile(out, 14, false));
             w.BeginSource(doc.get(), nullptr);
             TPDFCreatorPage fly;
             fly.Transition.Style = 7;
             fly.Transition.FlyDirection = 2;
             ASSERT_TRUE(w.CopyPage(0, &fly)) << w.LastError.toStdString();
             ASSERT_TRUE(w.FinishDocument(TTrailer{}, 14, false, nullptr, false)) << w.LastError.toStdString();
             // Both calls asked for 14, so the header in the finished bytes shows that the
             // transition raised the version.
             EXPECT_TRUE(readFileBytes(out).startsWith("%PDF-1.5\r\n"));
             expectClean(out);
             const QJsonObject objects = qpdfObjects(out, {});
             const QJsonObject trans = dictAt(objects, pageRefs(objects).at(0)).value("/Trans").toObject();
             // The whole dictionary is compared, so an additional key fails as well. Style 7 comes
             // out as /Fly and FlyDirection 2 as /Di 0.
             EXPECT_EQ(trans, (QJsonObject{{"/S", "/Fly"}, {"/Di", 0}}));
         }},
        {"without copying Info and without settings Info holds only /CreationDate",
         [] {
             Fixture f;
             f.TrailerExtra = "/Info 500 0 R";
             f.Objects[500] = "<</Title(Source title)/Producer(Someone)>>";
             const QString src = work("info.pdf"), out = work("info-out.pdf"), copied = work("info-copied.pdf");
             ASSERT_TRUE(writeFixture(src, f));
             auto doc = openPath(src);
             ASSERT_TRUE(merge(out, {{doc.get(), {}}}, options()));
             const QJsonObject objects = qpdfObjects(out, {});
             const QJsonObject info = dictAt(objects, objects.value("trailer").toObject().value("value").toObject().value("/Info"));
             // The full key list is compared, so a title or producer that slipped over from the
             // source would show up here.
             ASSERT_EQ(info.keys(), QStringList{"/CreationDate"});
             // Fourteen digits, then Z or an offset whose closing apostrophe may be missing: both
             // +01'00' and +01'00 match.
             EXPECT_TRUE(QRegularExpression(R"(^u:D:\d{14}(Z|[+-]\d\d'\d\d'?)$)")
                             .match(info.value("/CreationDate").toString())
                             .hasMatch())
                 << info.value("/CreationDate").toString().toStdString();
             // The same opened document is merged a second time, now with copyInfo set; the
             // source's own entries must then appear.
             ASSERT_TRUE(merge(copied, {{doc.get(), {}}}, options(), false, nullptr, true));
             const auto pdfinfo = runProcess("pdfinfo", {copied});
             EXPECT_TRUE(pdfinfo.out.contains("Title:           Source title")) << pdfinfo.out.toStdString();
             EXPECT_TRUE(pdfinfo.out.contains("Producer:        Someone"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// The loop script and the destinations share one /Names; full screen.
TEST(NewDocFinish, OneNamesForDestinationsAndTheLoopScript)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString src = work("loop.pdf"), out = work("loop-out.pdf");
    ASSERT_TRUE(writeFixture(src, chapterFixture("Loop")));
    auto doc = openPath(src);
    TNewDocSettings settings;
    settings.FullScreen = true;
    settings.Loop = true;
    // The star has no code in PDFDocEncoding, so the title only survives if it is written as a
    // Unicode string; the keywords are plain Latin text.
    settings.Title = QStringLiteral("Schleife ★");
    settings.Keywords = QStringLiteral("a, b");
    ASSERT_TRUE(merge(out, {{doc.get(), {}}}, options(), false, &settings));
    expectClean(out);
    const QJsonObject objects = qpdfObjects(out, {});
    const QJsonObject catalog = catalogOf(objects);
    EXPECT_EQ(catalog.value("/PageMode").toString(), "/FullScreen");
    const QJsonObject names = dictAt(objects, catalog.value("/Names"));
    // QJsonObject returns its keys sorted, so this checks which entries are present and not their
    // order in the file. The script's entry must not replace the one for the destinations.
    EXPECT_EQ(QStringList(names.keys()), (QStringList{"/Dests", "/JavaScript"}));
    const QJsonArray scripts = dictAt(objects, names.value("/JavaScript")).value("/Names").toArray();
    // One script makes two entries, its name and then its action.
    ASSERT_EQ(scripts.size(), 2);
    EXPECT_EQ(scripts[0].toString(), u("LoopAfterLastPage"));
    const QJsonObject action = dictAt(objects, scripts[1]);
    EXPECT_EQ(action.value("/S").toString(), "/JavaScript");
    EXPECT_EQ(action.value("/JS").toString(), u("app.fs.loop = true;"));
    EXPECT_EQ(popplerDests(out), (std::map<QString, int>{{"Chapter1", 2}}));
    const auto info = runProcess("pdfinfo", {out});
    EXPECT_TRUE(info.out.contains("Title:           Schleife ★")) << info.out.toStdString();
    EXPECT_TRUE(info.out.contains("Keywords:        a, b"));
    EXPECT_TRUE(info.out.contains("JavaScript:      yes"));
}

namespace {

// A text field "Name" that is its own widget, a radio group "r1" of two
// widgets (the second does not name its parent), the form's resources.
Fixture formFixture(const QByteArray& text, bool needAppearances)
{
    // The text is used as page text, as the field's value and as the name of a font in /DR, so it
    // has to be a word that is also valid as a PDF name. /Helv has the same name in each form and
    // the other font a different one, which shows whether resources are joined.
    Fixture f;
    f.Pages = 2;
    f.Text = text;
    f.CatalogExtra = "/AcroForm<</Fields[600 0 R 601 0 R]/DR<</Font<</Helv 604 0 R/" + text + " 605 0 R>>>>/DA(/Helv 0 Tf 0 g)" +
                     (needAppearances ? "/NeedAppearances true" : "") + ">>";
    f.PageExtra[0] = "/Annots[600 0 R]";
    f.PageExtra[1] = "/Annots[602 0 R 603 0 R]";
    f.Objects[600] = "<</Type/Annot/Subtype/Widget/FT/Tx/T(Name)/V(" + text + ")/Rect[20 20 200 40]/P " + pageRef(0) + ">>";
    f.Objects[601] = "<</FT/Btn/Ff 49152/T(r1)/V/On/Kids[602 0 R 603 0 R]>>";
    f.Objects[602] = "<</Type/Annot/Subtype/Widget/Parent 601 0 R/AS/On/Rect[20 20 40 40]/AP<</N<</On 606 0 R/Off 606 0 R>>>>>>";
    // Without a /Parent, the only path from this widget to its group is the /Kids array of object
    // 601. A copy that follows only the widget's own references would lose the field.
    f.Objects[603] = "<</Type/Annot/Subtype/Widget/AS/Off/Rect[50 20 70 40]/AP<</N<</Off 606 0 R>>>>>>";
    f.Objects[604] = "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>";
    f.Objects[605] = "<</Type/Font/Subtype/Type1/BaseFont/Courier>>";
    f.Objects[606] = "<</Type/XObject/Subtype/Form/BBox[0 0 20 20]/Length 0>>\nstream\n\nendstream";
    return f;
}

struct FieldRow {
    QString name, object;
};

// Gives a row for each widget and not for each field, so a radio group with two widgets appears
// twice under one name. It also fails the running test when qpdf prints a warning about the file.
std::vector<FieldRow> qpdfFields(const QString& path)
{
    const auto r = runProcess("qpdf", {"--json=2", "--json-key=acroform", path});
    std::vector<FieldRow> rows;
    for (const QJsonValue& v : QJsonDocument::fromJson(r.out).object().value("acroform").toObject().value("fields").toArray()) {
        const QJsonObject o = v.toObject();
        rows.push_back({o.value("fullname").toString(), o.value("annotation").toObject().value("object").toString()});
    }
    EXPECT_FALSE(r.err.contains("WARNING")) << r.err.toStdString();
    return rows;
}

} // namespace

// Copied widgets keep their form: the catalog lists their top fields, with
// the sources' resources and defaults; a page copied again has fields of its
// own; a widget that does not name its parent is found from the field tree.
TEST(NewDocFinish, MergedFormsKeepTheirFields)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    const QString a = work("form-a.pdf"), b = work("form-b.pdf");
    ASSERT_TRUE(writeFixture(a, formFixture("Alpha", false)));
    ASSERT_TRUE(writeFixture(b, formFixture("Beta", true)));
    auto da = openPath(a), db = openPath(b);
    for (bool rename : {false, true}) {
        SCOPED_TRACE(rename);
        const QString out = work(rename ? "forms-renamed.pdf" : "forms.pdf");
        TNewDocOptions o = options();
        o.RenameFields = rename;
        // Page 1 of the first file is taken twice on purpose. The output has 3 + 2 = 5 pages: text
        // field, radio group, text field again, then the second file's text field and radio group.
        ASSERT_TRUE(merge(out, {{da.get(), {0, 1, 0}}, {db.get(), {}}}, o));
        expectClean(out);
        const QJsonObject objects = qpdfObjects(out, {});
        const QStringList pages = pageRefs(objects);
        ASSERT_EQ(pages.size(), 5);
        const std::vector<FieldRow> fields = qpdfFields(out);
        QStringList names;
        for (const FieldRow& f : fields)
            names << f.name;
        // Page 1 of the first file twice: its widget twice; each file's radio
        // group with both widgets. Renamed widgets are named by their numbers.
        auto widgetOf = [&](int page) {
            // Takes the first annotation's reference and cuts it at the first blank, so "12 0 R"
            // gives "12", the number a renamed field is expected to have as its name.
            return resolved(objects, dictAt(objects, pages[page]).value("/Annots")).toArray().at(0).toString().section(' ', 0, 0);
        };
        const QString again = rename ? widgetOf(2) : QStringLiteral("Name");
        const QString other = rename ? widgetOf(3) : QStringLiteral("Name");
        // The rows follow the pages. Only the repeated and the clashing text field change under
        // RenameFields; the first "Name" keeps its name, and the radio groups stay "r1" in both
        // files.
        EXPECT_EQ(names, (QStringList{"Name", "r1", "r1", again, other, "r1", "r1"})) << names.join(", ").toStdString();
        const QJsonObject form = catalogOf(objects).value("/AcroForm").toObject();
        // Top fields are counted here, not widgets: three text fields and two radio groups make 5,
        // although qpdf lists 7 widgets.
        EXPECT_EQ(form.value("/Fields").toArray().size(), 5);
        // Only the second file asks for this, and one source asking is enough for the whole
        // output.
        EXPECT_EQ(form.value("/NeedAppearances").toBool(), true);
        EXPECT_EQ(form.value("/DA").toString(), u("/Helv 0 Tf 0 g"));
        const QJsonObject fonts = dictAt(objects, dictAt(objects, form.value("/DR")).value("/Font"));
        // The fonts of both forms are joined, with the shared /Helv present once.
        EXPECT_EQ(QStringList(fonts.keys()), (QStringList{"/Alpha", "/Beta", "/Helv"}));
        // Each radio group holds the two widgets of its page, also the one
        // that does not name it.
        for (int page : {1, 4}) {
            // Indexes 1 and 4 are the two copied pages with radio widgets. The group is reached
            // from the first widget, the one that names its parent.
            const QJsonArray widgets = resolved(objects, dictAt(objects, pages[page]).value("/Annots")).toArray();
            const QJsonObject group = dictAt(objects, dictAt(objects, widgets.at(0)).value("/Parent"));
            EXPECT_EQ(group.value("/T").toString(), u("r1"));
            // The group's /Kids must be exactly the page's own annotations, in order. This shows
            // that the widgets were copied once, and that both page and field refer to the same
            // copies.
            EXPECT_EQ(resolved(objects, group.value("/Kids")).toArray(), widgets);
            EXPECT_TRUE(form.value("/Fields").toArray().contains(dictAt(objects, widgets.at(0)).value("/Parent")));
        }
        // A form that needs appearances: poppler draws the text fields' values.
        EXPECT_EQ(pageTexts(out, {}),
                  (QStringList{"Alpha 1\n\nAlpha", "Alpha 2", "Alpha 1\n\nAlpha", "Beta 1\n\nBeta", "Beta 2"}));
    }
}

// Pages only: no names, no outline, no item per source; what waited for
// the pages is still written.
TEST(NewDocFinish, PagesOnlyStillWritesWhatWaitedForThePages)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    Fixture f = chapterFixture("Only");
    // Replaces the fixture's annotations: the link by name stays, and a link straight to page 2
    // takes the place of the GoTo action.
    f.PageExtra[0] = "/Annots[502 0 R 520 0 R]";
    f.Objects[520] = "<</Type/Annot/Subtype/Link/Rect[0 60 50 110]/Border[0 0 0]/Dest[" + pageRef(1) + "/Fit]>>";
    const QString src = work("only.pdf"), out = work("only-out.pdf");
    ASSERT_TRUE(writeFixture(src, f));
    auto doc = openPath(src);
    // Bookmarks, grouping and an item per source are all switched on, so the checks below show
    // that PagesOnly overrides them.
    TNewDocOptions o = options(true, true, true);
    o.PagesOnly = 1;
    ASSERT_TRUE(merge(out, {{doc.get(), {}}, {doc.get(), {}}}, o));
    expectClean(out);
    const QJsonObject objects = qpdfObjects(out, {});
    const QJsonObject catalog = catalogOf(objects);
    EXPECT_FALSE(catalog.contains("/Names"));
    EXPECT_FALSE(catalog.contains("/Outlines"));
    EXPECT_FALSE(catalog.contains("/Dests"));
    const QStringList pages = pageRefs(objects);
    ASSERT_EQ(pages.size(), 4);
    const auto links = annotationsOf(objects, pages[0]);
    ASSERT_EQ(links.size(), 2u);
    // The link is on page 1 but leads to page 2, which is copied later. It must end up at the page
    // of its own copy, the second page of the output, and not at the same page of the second copy.
    EXPECT_EQ(links[1].value("/Dest").toArray().at(0).toString(), pages[1]);
    // The name stays as it was: nothing of the source's names is carried.
    EXPECT_EQ(links[0].value("/Dest").toString(), u("Chapter1"));
    EXPECT_TRUE(danglingReferences(objects).isEmpty());
}

// Names keep their bytes (a UTF-16 key of Latin text, PDFDocEncoding bytes
// 0x80 to 0x9F, a name with a blank in a /Dests dictionary); a renamed one
// gets ".K" in its own encoding; the tree is in byte order.
TEST(NewDocFinish, NamesKeepTheirBytes)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    // The length is given because the text contains zero bytes, at the first of which a plain C
    // string would end. The literal is split so that the C is not read as one more hexadecimal
    // digit of the escape before it.
    const QByteArray wide = QByteArray("\xFE\xFF\x00" "C\x00h", 6); // "Ch" in UTF-16
    // Split for the same reason: the b of "bullet" is a hexadecimal digit too.
    const QByteArray bullet = "\x80\x9F" "bullet";
    // Builds the same names for both files, so each of them clashes. They are written as
    // hexadecimal strings, which brings the bytes into the file without any escaping.
    auto tree = [&](const QByteArray& text) {
        Fixture f;
        f.Pages = 2;
        f.Text = text;
        // Out of byte order on purpose.
        f.CatalogExtra = "/Names<</Dests<</Names[<" + bullet.toHex() + ">[" + pageRef(1) + "/Fit](Zeta)[" + pageRef(0) +
                         "/Fit]<" + wide.toHex() + ">[" + pageRef(0) + "/Fit]]>>>>";
        f.PageExtra[0] = "/Annots[<</Type/Annot/Subtype/Link/Rect[0 0 9 9]/Border[0 0 0]/Dest<" + wide.toHex() + ">>>]";
        return f;
    };
    const QString a = work("bytes-a.pdf"), b = work("bytes-b.pdf"), out = work("bytes-out.pdf");
    ASSERT_TRUE(writeFixture(a, tree("A")));
    ASSERT_TRUE(writeFixture(b, tree("B")));
    const QString bEncrypted = work("bytes-b-aes.pdf");
    ASSERT_TRUE(encryptWithQpdf(b, bEncrypted, "aes256"));
    auto da = openPath(a), db = openPath(bEncrypted, "user");
    ASSERT_TRUE(merge(out, {{da.get(), {}}, {db.get(), {}}}, options()));
    expectClean(out);
    // The tree as written, read back: names, bytes and order.
    TPDFDocument written;
    // Read with the program's own reader, because the check is on the bytes of each name, and
    // qpdf's JSON shows strings as decoded text.
    ASSERT_TRUE(written.OpenFile(out, noPromptParams(), nullptr));
    const auto names = written.Catalog->GetKeyObject("/Names");
    ASSERT_TRUE(names);
    const auto root = names->GetKeyObject("/Dests");
    ASSERT_TRUE(root);
    // Even six names are put in a leaf below the root, so the list is found through /Kids.
    const auto leaf = root->GetKeyObject("/Kids")->GetItem(0);
    const auto list = leaf->GetKeyObject("/Names");
    std::vector<QByteArray> keys;
    // Steps by two to take the keys and pass over the destinations between them.
    for (int32_t i = 0; i < list->ItemCount(); i += 2)
        keys.push_back(list->GetItem(i)->AsString());
    // The suffix .0 in UTF-16 is the four bytes 00 2E 00 30. Added as two plain bytes it would be
    // read as a single wrong character. The literal is split so that the digit 0 does not join the
    // escape.
    const QByteArray wideSuffix = QByteArray("\x00.\x00" "0", 4); // no outline list: K is 0
    // By first byte, Zeta starts with 5A, the bullet name with 80 and the UTF-16 name with FE. A
    // name that is the beginning of another sorts before it, so each original stands directly
    // before its renamed twin.
    EXPECT_EQ(keys, (std::vector<QByteArray>{"Zeta", "Zeta.0", bullet, bullet + ".0", wide, wide + wideSuffix}));
    const auto limits = leaf->GetKeyObject("/Limits");
    EXPECT_EQ(limits->GetItem(0)->AsString(), "Zeta");
    EXPECT_EQ(limits->GetItem(1)->AsString(), wide + wideSuffix);
    // The second file's link names its renamed destination, in its bytes.
    const auto page3 = written.PagesTree.GetPage(2);
    const auto link = page3->GetKeyObject("/Annots")->GetItem(0);
    EXPECT_EQ(link->GetKeyObject("/Dest")->AsString(), wide + wideSuffix);
    // poppler finds each name where it was.
    const auto dests = popplerDests(out);
    // poppler turns the UTF-16 bytes into text, so the name is looked up as "Ch". The second
    // file's pages start at 3, which is where its copy leads.
    EXPECT_EQ(dests.at("Ch"), 1);
    EXPECT_EQ(dests.at("Ch.0"), 3);
    EXPECT_EQ(dests.at("Zeta.0"), 3);
    EXPECT_EQ(dests.size(), 6u);

    // A /Dests dictionary: name objects, renamed as names.
    Fixture d;
    d.Pages = 1;
    d.CatalogExtra = "/Dests<</A#20b[" + pageRef(0) + "/Fit]>>";
    d.PageExtra[0] = "/Annots[<</Type/Annot/Subtype/Link/Rect[0 0 9 9]/Border[0 0 0]/Dest/A#20b>>]";
    const QString dict = work("dict.pdf"), dictOut = work("dict-out.pdf");
    ASSERT_TRUE(writeFixture(dict, d));
    // The same file is opened twice, so the two sources clash in their only name.
    auto dd1 = openPath(dict), dd2 = openPath(dict);
    ASSERT_TRUE(merge(dictOut, {{dd1.get(), {}}, {dd2.get(), {}}}, options()));
    expectClean(dictOut);
    const QJsonObject objects = qpdfObjects(dictOut, {});
    const QJsonObject dests2 = dictAt(objects, catalogOf(objects).value("/Dests"));
    // qpdf shows names decoded.
    EXPECT_EQ(QStringList(dests2.keys()), (QStringList{"/A b", "/A b.0"}));
    const QStringList pages = pageRefs(objects);
    EXPECT_EQ(annotationsOf(objects, pages[1]).at(0).value("/Dest").toString(), "/A b.0");
    // Looks at the raw bytes: the blank is still escaped as #20 in the file, and the suffix is
    // added after it as plain characters.
    EXPECT_TRUE(readFileBytes(dictOut).contains("/A#20b.0"));
    EXPECT_EQ(popplerDests(dictOut), (std::map<QString, int>{{"A b", 1}, {"A b.0", 2}}));
}

namespace {

// Three groups, the third shown through a membership dictionary, a label
// written as a hexadecimal string, /ON, /OFF and /Locked.
Fixture layeredFixture()
{
    // /Order is nested on purpose: one group, then an inner array with a label and two groups, so
    // a test can see whether the structure survives. The membership dictionary names its group by
    // a single reference here, not by an array, which PDF allows as well.
    Fixture f;
    f.Pages = 2;
    f.CatalogExtra = "/OCProperties<</OCGs[600 0 R 601 0 R 602 0 R]/D<</Order[600 0 R[<4C6162656C> 601 0 R 602 0 R]]"
                     "/ON[600 0 R 602 0 R]/OFF[601 0 R]/Locked[600 0 R]>>>>/PageMode/UseOC";
    f.Objects[600] = "<</Type/OCG/Name(One)>>";
    f.Objects[601] = "<</Type/OCG/Name(Two)>>";
    f.Objects[602] = "<</Type/OCG/Name(Three)>>";
    f.Objects[603] = "<</Type/OCMD/OCGs 602 0 R/P/AnyOn>>";
    f.PageExtra[0] = "/Resources<</Font<</F1 3 0 R>>/Properties<</a 600 0 R/b 601 0 R>>>>";
    f.PageExtra[1] = "/Resources<</Font<</F1 3 0 R>>/Properties<</c 603 0 R>>>>";
    return f;
}

} // namespace

// An encrypted output has one key, the first source's: the later sources'
// strings and streams are encrypted with it, the strings the writer makes
// too, and the output carries that source's /Encrypt and /ID.
TEST(NewDocFinish, EncryptedOutputHasOneKey)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    Fixture f = chapterFixture("Secret");
    f.TrailerExtra = "/Info 530 0 R";
    f.Objects[530] = "<</Title(Geheim)>>";
    const Fixture layered = layeredFixture();
    // Joins the layer entries to the chapter fixture's catalog. The two use separate object
    // numbers, 500 to 530 and 600 to 603, so nothing is overwritten.
    f.CatalogExtra += layered.CatalogExtra;
    for (int n : {600, 601, 602, 603})
        f.Objects[n] = layered.Objects.at(n);
    f.PageExtra[1] = layered.PageExtra.at(0);
    const QString plain = work("secret.pdf");
    ASSERT_TRUE(writeFixture(plain, f));
    const QString rc4 = work("secret-rc4.pdf"), aes = work("secret-aes.pdf");
    ASSERT_TRUE(encryptWithQpdf(plain, rc4, "rc4"));
    ASSERT_TRUE(encryptWithQpdf(plain, aes, "aes256"));
    // The two sources use different ciphers, so strings and streams of the second have to be
    // decrypted with its own key and encrypted again with the first one's.
    auto first = openPath(rc4, "user"), second = openPath(aes, "user");
    TNewDocSettings settings;
    settings.Title = QStringLiteral("Σύνολο");
    settings.Author = QStringLiteral("Author (A)");
    settings.FullScreen = settings.Loop = true;
    const QString out = work("secret-out.pdf");
    TNewDocOptions o = options(true, true, true);
    o.IncludeLayers = 1;
    o.GroupLayers = 1;
    ASSERT_TRUE(merge(out, {{first.get(), {}}, {second.get(), {}}}, o, true, &settings));
    expectClean(out, "user");
    const auto shown = runProcess("qpdf", {"--show-encryption", "--password=user", out});
    // Revision 3 belongs to the RC4 file; with the second source's encryption, qpdf would report a
    // higher revision.
    EXPECT_TRUE(shown.out.contains("R = 3")) << shown.out.toStdString();
    EXPECT_EQ(pageTexts(out, "user"), (QStringList{"Secret 1", "Secret 2", "Secret 1", "Secret 2"}));
    const QByteArray bytes = readFileBytes(out);
    // Covers text from the sources, text the writer makes and labels taken from the file names.
    // This only shows that none of it stands in the file in the clear; the checks below show that
    // it reads back correctly with the password.
    for (const char* clear : {"Secret", "Chapter1", "Author (A)", "Geheim", "app.fs", "LoopAfter", "Label", "secret-"})
        EXPECT_FALSE(bytes.contains(clear)) << clear;
    // The strings the writer made read back with the key: the loop script
    // and the layer labels, the source's and the file names'.
    const QJsonObject objects = qpdfObjects(out, "user");
    const QJsonObject catalog = catalogOf(objects);
    const QJsonArray scripts = dictAt(objects, dictAt(objects, catalog.value("/Names")).value("/JavaScript")).value("/Names").toArray();
    ASSERT_EQ(scripts.size(), 2);
    EXPECT_EQ(scripts[0].toString(), u("LoopAfterLastPage"));
    EXPECT_EQ(dictAt(objects, scripts[1]).value("/JS").toString(), u("app.fs.loop = true;"));
    const QJsonArray order = resolved(objects, catalog.value("/OCProperties")).toObject().value("/D").toObject().value("/Order").toArray();
    ASSERT_EQ(order.size(), 2);
    EXPECT_EQ(order[0].toArray().at(0).toString(), u("secret-rc4"));
    // With layers grouped, a file's part of /Order is its label, then the first group, then the
    // inner array. Index 2 is that inner array, and its first entry is the source's own label.
    EXPECT_EQ(order[1].toArray().at(2).toArray().at(0).toString(), u("Label"));
    // An item named after each file leads to that file's first page, with the file's own bookmarks
    // below it.
    EXPECT_EQ(qpdfOutline(out, "user"), (QStringList{"secret-rc4|1", "  Secret chapter|2", "secret-aes|3",
                                                      "  Secret chapter|4"}));
    // With grouping, the first file adds one top item, so the second file's name gets .2 just as
    // it does without grouping.
    EXPECT_EQ(popplerDests(out, "user"), (std::map<QString, int>{{"Chapter1", 2}, {"Chapter1.2", 4}}));
    const auto info = runProcess("pdfinfo", {"-upw", "user", out});
    EXPECT_TRUE(info.out.contains("Title:           Σύνολο")) << info.out.toStdString();
    EXPECT_TRUE(info.out.contains("Author:          Author (A)"));
    // The /ID is the first source's: the key depends on it.
    const QString password = "user";
    TPDFDocument check;
    ASSERT_TRUE(check.OpenFile(out, noPromptParams(), &password));
    EXPECT_EQ(check.Doc().Trailer.ID, first->Doc().Trailer.ID);
}


// Layers kept and grouped: each group once in /OCGs (a membership
// dictionary never), the arrays of /D with their hexadecimal label, each
// file's /Order below a label of its own.
TEST(NewDocFinish, LayersKeptAndGrouped)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString a = work("layered.pdf"), b = work("layered-too.pdf");
    ASSERT_TRUE(writeFixture(a, layeredFixture()));
    ASSERT_TRUE(writeFixture(b, layeredFixture()));
    auto da = openPath(a), db = openPath(b);
    for (bool group : {false, true}) {
        SCOPED_TRACE(group);
        const QString out = work(group ? "layers-grouped.pdf" : "layers-kept.pdf");
        TNewDocOptions o = options();
        o.IncludeLayers = 1;
        o.GroupLayers = group;
        ASSERT_TRUE(merge(out, {{da.get(), {}}, {db.get(), {}}}, o));
        expectClean(out);
        const QJsonObject objects = qpdfObjects(out, {});
        const QJsonObject catalog = catalogOf(objects);
        // The sources' own page mode is carried over; these merges pass no settings.
        EXPECT_EQ(catalog.value("/PageMode").toString(), "/UseOC");
        const QJsonObject oc = dictAt(objects, catalog.value("/OCProperties"));
        const QJsonArray groups = oc.value("/OCGs").toArray();
        QStringList names;
        for (const QJsonValue& g : groups) {
            const QJsonObject d = dictAt(objects, g);
            EXPECT_EQ(d.value("/Type").toString(), "/OCG");
            names << d.value("/Name").toString();
        }
        EXPECT_EQ(names, (QStringList{u("One"), u("Two"), u("Three"), u("One"), u("Two"), u("Three")}));
        // The groups follow the order of the files: 0 to 2 belong to the first and 3 to 5 to the
        // second. The expected arrays below are built from these references, so they hold for
        // whatever object numbers the writer gives out.
        auto g = [&](int i) { return groups.at(i); };
        const QJsonObject d = oc.value("/D").toObject();
        const QJsonArray first{g(0), QJsonArray{u("Label"), g(1), g(2)}};
        const QJsonArray second{g(3), QJsonArray{u("Label"), g(4), g(5)}};
        QJsonArray order;
        // Grouped, /Order has one array per file that starts with the file's name. Otherwise the
        // entries of both files simply follow each other on one level.
        if (group) {
            QJsonArray x{u("layered")}, y{u("layered-too")};
            for (const QJsonValue& v : first)
                x.append(v);
            for (const QJsonValue& v : second)
                y.append(v);
            order = QJsonArray{x, y};
        } else {
            for (const QJsonValue& v : first)
                order.append(v);
            for (const QJsonValue& v : second)
                order.append(v);
        }
        EXPECT_EQ(d.value("/Order").toArray(), order);
        // These lists stay flat whether or not /Order is grouped: each holds the first file's
        // groups and then the second file's.
        EXPECT_EQ(d.value("/ON").toArray(), (QJsonArray{g(0), g(2), g(3), g(5)}));
        EXPECT_EQ(d.value("/OFF").toArray(), (QJsonArray{g(1), g(4)}));
        EXPECT_EQ(d.value("/Locked").toArray(), (QJsonArray{g(0), g(3)}));
    }
}

// A sound plays when the first page of a creator document shows: a hidden
// screen annotation with a rendition of the embedded file; the version goes
// to 1.7 at least and never down.
TEST(NewDocFinish, BackgroundSoundOfACreatorDocument)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    // The semicolon is there to be removed: the names written into the output are expected as
    // tune1.mp3.
    const QString sound = work("tune;1.mp3");
    // The length 5 keeps the zero byte at the end of the start sequence. The 300 bytes after it
    // give the comparison at the end a body of known content.
    const QByteArray tune = QByteArray("ID3\x03\x00", 5) + QByteArray(300, '\x5A');
    ASSERT_TRUE(writeFileBytes(sound, tune));
    // Version 14 has to be raised for the sound, and 20 must stay as it is.
    for (int version : {14, 20}) {
        SCOPED_TRACE(version);
        TPDFCreatorDocument creator;
        creator.AttachMedia = 1;
        creator.MediaFileName = sound;
        TPDFCreatorPage* first = creator.Add();
        first->PageSize = 1;
        TPDFCreatorPage* second = creator.Add();
        second->PageSize = 6;
        const QString out = work("sound-" + QString::number(version) + ".pdf");
        TNewPDFDocument w;
        ASSERT_TRUE(w.BeginFile(out, version, false));
        // A creator document is begun as a source like an opened file, but its pages are added
        // with AddCreatorPage in place of CopyPage.
        w.BeginSource(&creator, nullptr);
        ASSERT_TRUE(w.AddCreatorPage(*first)) << w.LastError.toStdString();
        ASSERT_TRUE(w.AddCreatorPage(*second)) << w.LastError.toStdString();
        ASSERT_TRUE(w.FinishDocument(TTrailer{}, version, false, nullptr, false)) << w.LastError.toStdString();
        EXPECT_TRUE(readFileBytes(out).startsWith(version == 14 ? "%PDF-1.7" : "%PDF-2.0"));
        expectClean(out);
        const QJsonObject objects = qpdfObjects(out, {});
        const QStringList pages = pageRefs(objects);
        ASSERT_EQ(pages.size(), 2);
        EXPECT_EQ(dictAt(objects, pages[0]).value("/MediaBox").toArray(), (QJsonArray{0, 0, 595, 842}));
        EXPECT_EQ(dictAt(objects, pages[1]).value("/MediaBox").toArray(), (QJsonArray{0, 0, 612, 791}));
        // The sound belongs to the first page only; a second annotation here would start it again.
        EXPECT_FALSE(dictAt(objects, pages[1]).contains("/Annots"));
        const QJsonArray annots = dictAt(objects, pages[0]).value("/Annots").toArray();
        ASSERT_EQ(annots.size(), 1);
        // From here the test walks the whole chain: annotation, its /AA action, rendition, media
        // clip, file specification, embedded stream. A broken reference at any step leaves empty
        // values, and the comparisons after it fail.
        const QJsonObject screen = dictAt(objects, annots[0]);
        EXPECT_EQ(screen.value("/Subtype").toString(), "/Screen");
        EXPECT_EQ(screen.value("/P").toString(), pages[0]);
        EXPECT_EQ(screen.value("/F").toInt(), 2);
        EXPECT_EQ(screen.value("/T").toString(), u("tune1.mp3"));
        const QJsonObject action = dictAt(objects, screen.value("/AA").toObject().value("/PV"));
        EXPECT_EQ(action.value("/S").toString(), "/Rendition");
        // The action has to name the annotation that holds it, so the two objects refer to each
        // other.
        EXPECT_EQ(action.value("/AN").toString(), annots[0].toString());
        EXPECT_EQ(action.value("/OP").toInt(), 4);
        const QJsonObject rendition = dictAt(objects, action.value("/R"));
        EXPECT_EQ(rendition.value("/S").toString(), "/MR");
        const QJsonObject clip = dictAt(objects, rendition.value("/C"));
        EXPECT_EQ(clip.value("/CT").toString(), u("audio/mpeg"));
        const QJsonObject spec = dictAt(objects, clip.value("/D"));
        EXPECT_EQ(spec.value("/UF").toString(), u("tune1.mp3"));
        const QString file = spec.value("/EF").toObject().value("/F").toString();
        EXPECT_EQ(dictAt(objects, file).value("/Subtype").toString(), "/audio/mpeg");
        // The reference is cut to its object number for the command line. qpdf then prints the
        // stream with its filters undone, so the comparison holds however the stream is
        // compressed.
        const auto data = runProcess("qpdf", {"--show-object=" + file.section(' ', 0, 0), "--filtered-stream-data", out});
        EXPECT_EQ(data.out, tune);
    }
    // Other files, or none, give no sound.
    TNewPDFDocument w;
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    ASSERT_TRUE(w.BeginFileOn(&out, 17, false));
    const QString wave = work("tune.wav");
    ASSERT_TRUE(writeFileBytes(wave, "RIFF"));
    // The wave file exists and is refused for its kind; the second path is of the right kind but
    // has no file. Both must answer false, and the check of LastNumber after them guards against
    // object numbers being used up by a refused sound.
    EXPECT_FALSE(w.WriteBackgroundSound(wave, PDFRect(0, 0, 10, 10), 5));
    EXPECT_FALSE(w.WriteBackgroundSound(work("missing.mp3"), PDFRect(0, 0, 10, 10), 5));
    EXPECT_EQ(w.LastNumber, 3);
}

// Inserting keeps the target's outline first, merges the names (the
// source's clashing one renamed in its links), adds the layers to the
// target's and the fields to its form; the target's catalog is updated.
TEST(NewDocFinish, InsertUpdateMergesIntoTheTargetsCatalog)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    Fixture target = chapterFixture("Target");
    const Fixture layered = layeredFixture();
    target.CatalogExtra += layered.CatalogExtra;
    // The target's 600 to 603 are layer objects, while the source below has form objects under the
    // same numbers. The copied objects therefore need new numbers, or they would replace the
    // target's own in the update.
    for (int n : {600, 601, 602, 603})
        target.Objects[n] = layered.Objects.at(n);
    target.PageExtra[1] = layered.PageExtra.at(0);
    target.CatalogExtra += "/AcroForm<</Fields[620 0 R]>>";
    // A field without a widget on any page: it can only stay in the form if the target's own
    // /Fields list is carried over.
    target.Objects[620] = "<</FT/Tx/T(Old)>>";
    Fixture source = chapterFixture("Inserted");
    const Fixture form = formFixture("Form", true);
    source.CatalogExtra += form.CatalogExtra;
    for (const auto& [n, body] : form.Objects)
        source.Objects[n] = body;
    // Only the page with the radio widgets is taken from the form. The text field is in the
    // source's /Fields but on no page, so it must not reach the target, and the field list at the
    // end has no "Name".
    source.PageExtra[1] = form.PageExtra.at(1);
    source.CatalogExtra += "/OCProperties<</OCGs[640 0 R]/D<</Order[640 0 R]>>>>";
    source.Objects[640] = "<</Type/OCG/Name(Inserted layer)>>";
    source.Objects[641] = "<</Font<</F1 3 0 R>>/Properties<</x 640 0 R>>>>";
    // Appended, so that the page keeps its chapter links and gets a layer besides.
    source.PageExtra[0] += "/Resources 641 0 R";
    const QString targetPath = work("insert-target.pdf"), sourcePath = work("insert-source.pdf");
    ASSERT_TRUE(writeFixture(sourcePath, source));
    for (bool group : {false, true}) {
        SCOPED_TRACE(group);
        // The update changes the file in place, so each turn starts from a freshly written target.
        ASSERT_TRUE(writeFixture(targetPath, target));
        const QByteArray before = readFileBytes(targetPath);
        auto src = openPath(sourcePath);
        TNewPDFDocument w;
        w.Options = options(true, group);
        w.Options.IncludeLayers = 1;
        ASSERT_TRUE(w.BeginInsertUpdate(targetPath, src.get(), noPromptParams(), 0)) << w.LastError.toStdString();
        ASSERT_TRUE(w.CopyPage(0, nullptr)) << w.LastError.toStdString();
        ASSERT_TRUE(w.CopyPage(1, nullptr)) << w.LastError.toStdString();
        ASSERT_TRUE(w.FinishInsertUpdate(QString(), false, {}, false, true, 0)) << w.LastError.toStdString();
        // An incremental update only appends: the target's old bytes must still be the beginning
        // of the file, unchanged.
        ASSERT_TRUE(readFileBytes(targetPath).startsWith(before));
        expectClean(targetPath);
        EXPECT_EQ(pageTexts(targetPath, {}), (QStringList{"Target 1", "Inserted 1", "Inserted 2", "Target 2"}));
        // The two pages come in after the target's first one, so its Chapter1 moves from page 2 to
        // 4, and the source's, renamed after the target's single top item, is on 3.
        EXPECT_EQ(popplerDests(targetPath), (std::map<QString, int>{{"Chapter1", 4}, {"Chapter1.2", 3}}));
        if (group)
            EXPECT_EQ(qpdfOutline(targetPath),
                      (QStringList{"insert-target|1", "  Target chapter|4", "insert-source|2", "  Inserted chapter|3"}));
        else
            EXPECT_EQ(qpdfOutline(targetPath), (QStringList{"Target chapter|4", "Inserted chapter|3"}));
        const QJsonObject objects = qpdfObjects(targetPath, {});
        const QStringList pages = pageRefs(objects);
        // Index 1 is the first inserted page, whose links must use the new name.
        const auto links = annotationsOf(objects, pages[1]);
        ASSERT_EQ(links.size(), 2u);
        EXPECT_EQ(links[0].value("/Dest").toString(), u("Chapter1.2"));
        EXPECT_EQ(links[1].value("/A").toObject().value("/D").toString(), u("Chapter1.2"));
        const QJsonObject catalog = catalogOf(objects);
        const QJsonObject oc = resolved(objects, catalog.value("/OCProperties")).toObject();
        QStringList names;
        for (const QJsonValue& g : oc.value("/OCGs").toArray())
            names << dictAt(objects, g).value("/Name").toString();
        EXPECT_EQ(names, (QStringList{u("One"), u("Two"), u("Three"), u("Inserted layer")}));
        const QJsonArray order = oc.value("/D").toObject().value("/Order").toArray();
        // The target's two entries, a group and the labelled inner array, and then the inserted
        // layer at the end. GroupLayers is not set, so this is the same in both turns.
        ASSERT_EQ(order.size(), 3);
        EXPECT_EQ(dictAt(objects, order.at(2)).value("/Name").toString(), u("Inserted layer"));
        QStringList fields;
        for (const QJsonValue& f : resolved(objects, catalog.value("/AcroForm")).toObject().value("/Fields").toArray())
            fields << dictAt(objects, f).value("/T").toString();
        EXPECT_EQ(fields, (QStringList{u("Old"), u("r1")}));
    }
}

namespace {

// Two pages: the catalog's /Dests dictionary binds /Two to page 2 and its
// /Names /Dests tree (One) to page 1. Page 1 links to /Two by name, page 2
// to (One) through a GoTo action of its own object; outline items go to
// /Two by name, to page 2 by the page, and to page 2 through an action
// object.
Fixture bothKindsFixture()
{
    // The two kinds of name are kept apart in PDF: a name object is looked up in the /Dests
    // dictionary and a string in the name tree. The links cross between the pages, so a link that
    // leads to the wrong copy or page changes the result.
    Fixture f;
    f.Pages = 2;
    f.CatalogExtra = "/Dests<</Two[" + pageRef(1) + "/Fit]>>/Names<</Dests<</Names[(One)[" + pageRef(0) + "/Fit]]>>>>";
    f.PageExtra[0] = "/Annots[502 0 R]";
    f.PageExtra[1] = "/Annots[503 0 R]";
    f.Objects[502] = "<</Type/Annot/Subtype/Link/Rect[0 0 50 50]/Border[0 0 0]/Dest/Two>>";
    f.Objects[503] = "<</Type/Annot/Subtype/Link/Rect[0 0 50 50]/Border[0 0 0]/A 504 0 R>>";
    f.Objects[504] = "<</S/GoTo/D(One)>>";
    f.Objects[505] = "<</S/GoTo/D[" + pageRef(1) + "/Fit]>>";
    addOutline(f, 510, 511, {"/Title(By name)/Dest/Two", "/Title(By page)/Dest[" + pageRef(1) + "/Fit]",
                             "/Title(By action)/A 505 0 R"});
    return f;
}

// Where each page's links lead, "page>target" (pages from 1, "-" for
// nowhere), names looked up as poppler finds them.
QStringList linkTargets(const QString& path)
{
    const QJsonObject objects = qpdfObjects(path, {});
    const QStringList pages = pageRefs(objects);
    const std::map<QString, int> names = popplerDests(path);
    QStringList out;
    for (int p = 0; p < pages.size(); ++p) {
        for (const QJsonObject& link : annotationsOf(objects, pages[p])) {
            // A link has either its own /Dest or a GoTo action with the destination in /D; the
            // action may be an object of its own and is resolved first.
            QJsonValue dest = link.value("/Dest");
            if (dest.isUndefined())
                dest = resolved(objects, link.value("/A")).toObject().value("/D");
            QString target = "-";
            if (dest.isArray()) {
                // A direct destination starts with the page reference. A page that is not in the
                // output's page list gives -1 and is shown as "-".
                const qsizetype at = pages.indexOf(dest.toArray().at(0).toString());
                target = at < 0 ? "-" : QString::number(at + 1);
            } else {
                // Removes the mark of the kind, two characters of a string or one of a name:
                // "u:One" becomes "One" and "/Two" becomes "Two", the form in which the
                // destinations are listed.
                const QString name = dest.toString().mid(dest.toString().startsWith("u:") ? 2 : 1);
                const auto found = names.find(name);
                target = found == names.end() ? "-" : QString::number(found->second);
            }
            out << QString::number(p + 1) + ">" + target;
        }
    }
    return out;
}

} // namespace

// Named destinations of both kinds are kept (a name object binds in the
// /Dests dictionary, a string in the tree), and each copy of one file has
// its own: its bookmarks and links lead to its own pages, also when its
// copies share one map, as the assembler's copies of one file do, and when
// the first copy took only some pages.
TEST(NewDocFinish, DestinationsOfBothKindsAndOfEachCopy)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString src = work("both-kinds.pdf");
    ASSERT_TRUE(writeFixture(src, bothKindsFixture()));
    auto a = openPath(src), b = openPath(src);
    std::vector<int32_t> shared;
    // Each case gives the parts and the three results expected of them: the outline, the page of
    // each name, and the links as linkTargets writes them.
    struct Case {
        const char* name;
        std::vector<Part> parts;
        QStringList outline;
        std::map<QString, int> dests;
        QStringList links;
    };
    const QStringList once{"By name|2", "By page|2", "By action|2"};
    const QStringList twice = once + QStringList{"By name|4", "By page|4", "By action|4"};
    // The second copy's names get ".4": three items were collected before.
    const std::map<QString, int> twiceNames{{"One", 1}, {"Two", 2}, {"One.4", 3}, {"Two.4", 4}};
    // Within one copy, page 1 leads to page 2 and page 2 back to page 1. The second copy has the
    // same pattern moved on by two pages: 3 to 4 and 4 to 3.
    const QStringList twiceLinks{"1>2", "2>1", "3>4", "4>3"};
    const std::vector<Case> cases = {
        {"once", {{a.get(), {}}}, once, {{"One", 1}, {"Two", 2}}, {"1>2", "2>1"}},
        {"twice, a map each", {{a.get(), {}}, {b.get(), {}}}, twice, twiceNames, twiceLinks},
        {"twice, one map", {{a.get(), {}, &shared}, {b.get(), {}, &shared}}, twice, twiceNames, twiceLinks},
        // Page 2, then both pages: the first copy's items lead to its page
        // 2 (output page 1); (One) is no name of the first copy, so the
        // second keeps it; every link finds a page.
        {"page 2, then both, one map",
         {{a.get(), {1}, &shared}, {b.get(), {}, &shared}},
         {"By name|1", "By page|1", "By action|1", "By name|3", "By page|3", "By action|3"},
         {{"Two", 1}, {"One", 2}, {"Two.4", 3}},
         {"1>2", "2>3", "3>2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The parts of a case share this map on purpose, but each case writes another file.
        // Entries left from an earlier output would point to objects that the new file does not
        // have.
        shared.clear();
        // c refers to the element in the vector itself, so the difference of the pointers is its
        // index, and the files are numbered 0 to 3.
        const QString out = work(QStringLiteral("both-kinds-%1.pdf").arg(&c - cases.data()));
        ASSERT_TRUE(merge(out, c.parts, options(true)));
        expectClean(out);
        EXPECT_EQ(qpdfOutline(out), c.outline);
        EXPECT_EQ(popplerDests(out), c.dests);
        // In the last case, output page 1 is source page 2, whose link names One. The first copy
        // has no such page, so the link finds the second copy's page 1, output page 2; that gives
        // "1>2".
        EXPECT_EQ(linkTargets(out), c.links);
        const QJsonObject objects = qpdfObjects(out, {});
        EXPECT_TRUE(danglingReferences(objects).isEmpty());
        // Each kind of name stays where it binds.
        const QJsonObject catalog = catalogOf(objects);
        EXPECT_TRUE(dictAt(objects, catalog.value("/Dests")).contains("/Two"));
        // A map's count is 0 or 1, so the tree is expected exactly when the case lists One, the
        // only name of the string kind.
        EXPECT_EQ(dictAt(objects, catalog.value("/Names")).contains("/Dests"), c.dests.count("One") == 1);
    }
}
