// Pages copied into new files and inserted into existing ones through the
// probe, judged by qpdf (--check, JSON) and pdftotext: fixtures made here,
// plain and encrypted by qpdf, with and without an encrypted output.

#include "NewDocTestUtil.h"
#include "pdfreader/PdfBuilder.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <utime.h>

using namespace tessivo::test;
using namespace tessivo::test::newdoc;

namespace {

// Builds small PDFs by hand, runs the probe on them and reads the results back through qpdf,
// pdftotext and pdfinfo. The builders return bytes that the tests write to the work folder; a test
// then checks the probe's exit code first and walks the output as JSON, from the ordered page
// references to whatever the pages refer to. Tests share that folder: the plain and encrypted
// fixtures are made once and reused, while insert targets are changed in place and so are written
// anew. Expected values come from the fixtures' object numbers and texts, so a builder and its
// assertions have to change together.
QByteArray content(const QByteArray& text)
{
    // The text goes into a PDF literal string as it stands, so it must hold no backslash or
    // unbalanced parenthesis. The page that uses the stream needs a font named /F1 in its
    // resources, its own or inherited.
    return "BT /F1 24 Tf 72 100 Td (" + text + ") Tj ET";
}

// Four pages in a nested tree with inherited attributes, shared resources,
// annotations that point at pages, a widget, layers, references to the
// catalog and to objects the file does not hold; with badObject page 4 also
// refers to an object whose entry leads to no object.
QByteArray richPdf(bool badObject = false)
{
    tessivo::test::PdfBuilder b;
    // Group 32 is listed here but named by no page, so a copy that keeps layers has something to
    // leave out. Groups 30 and 31 are reached from page 2 only.
    b.obj(1, "<</Type/Catalog/Pages 2 0 R/OCProperties<</OCGs[30 0 R 31 0 R 32 0 R]/D<</Order[30 0 R 31 0 R 32 0 R]>>>>"
             "/AcroForm<</Fields[20 0 R]>>>>");
    // Page 1 (object 3) takes its box, its rotation of 90, its font and the MC0 string from this
    // node alone. A copy that carried over just the page's own keys would lose all four.
    b.obj(2, "<</Type/Pages/Kids[3 0 R 10 0 R]/Count 4/MediaBox[0 0 600 800]/Rotate 90"
             "/Resources<</Font<</F1 13 0 R>>/Properties<</MC0<</Title(Inherited string)>>>>>>>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/Contents 6 0 R/Annots[7 0 R 8 0 R]>>");
    // The page's /Rotate 0 has to win over the root's 90. Its link is a direct dictionary inside
    // /Annots, so the reference to page 1 sits in the page object itself and cannot be written
    // later as a separate annotation object.
    b.obj(4, "<</Type/Page/Parent 10 0 R/Contents 9 0 R/Rotate 0/Resources<</Font<</F1 13 0 R>>"
             "/Properties<</oc1 14 0 R/oc2 30 0 R/mc<</MCID 0>>>>>>"
             "/Annots[<</Type/Annot/Subtype/Link/Rect[0 0 50 50]/Border[0 0 0]/Dest[3 0 R/Fit]>>]>>");
    b.obj(5, "<</Font<</F1 13 0 R>>>>");
    b.stream(6, "", content("Page one"));
    b.obj(7, "<</Type/Annot/Subtype/Link/Rect[10 10 100 100]/Border[0 0 0]/P 3 0 R/Dest[11 0 R/XYZ 0 800 0]>>");
    b.obj(8, "<</Type/Annot/Subtype/Text/Rect[200 200 220 220]/Contents(A note)/P 3 0 R>>");
    b.stream(9, "", content("Page two"));
    // A second level of inheritance: pages 2 to 4 get this /CropBox besides what the root gives,
    // and page 1, outside this node, must not.
    b.obj(10, "<</Type/Pages/Parent 2 0 R/Kids[4 0 R 11 0 R 12 0 R]/Count 3/CropBox[10 10 590 790]>>");
    b.obj(11, "<</Type/Page/Parent 10 0 R/Contents 15 0 R/Resources<</Font<</F1 13 0 R>>>>/Annots[20 0 R]/Cat 1 0 R>>");
    // Three ways to refer to nothing: 17 is below /Size but never written, 40 lies beyond /Size
    // 33, and 18 exists with generation 0 while generation 1 is asked for.
    b.obj(12, "<</Type/Page/Parent 10 0 R/Contents 16 0 R/Resources 5 0 R/Free 17 0 R/Beyond 40 0 R/OtherGen 18 1 R" +
                  QByteArray(badObject ? "/Bad 19 0 R" : "") + ">>");
    b.obj(13, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
    b.obj(14, "<</Type/OCMD/OCGs[31 0 R]>>");
    b.stream(15, "", content("Page three"));
    b.stream(16, "", content("Page four"));
    b.obj(18, "42");
    // Form field and widget in one object, listed both in the catalog's /Fields and in page 3's
    // /Annots. Copying page 3 twice therefore makes two fields that would share the name "Name".
    b.obj(20, "<</Type/Annot/Subtype/Widget/FT/Tx/T(Name)/V(Value)/Rect[72 600 300 620]/P 11 0 R>>");
    b.obj(30, "<</Type/OCG/Name(Layer A)>>");
    b.obj(31, "<</Type/OCG/Name(Layer B)>>");
    b.obj(32, "<</Type/OCG/Name(Unused)>>");
    b.raw("% nothing but a comment where object 19 should be\n");
    auto entries = b.allInUse(33);
    // An in-use entry with a wrong offset. The last 20 bytes are "object 19 should be" and the
    // line end, so the offset falls inside the comment and no object header is found there. This
    // has to follow the raw() call, because the offset is counted back from the end of what was
    // written.
    if (badObject)
        entries[19] = {19, b.size() - 20, 0, 'n'};
    b.classic(entries, "/Size 33 /Root 1 0 R");
    return b.bytes();
}

// One way of storing the rich fixture. kind also becomes part of the file names, which keeps the
// sources and outputs of different variants apart.
struct Variant {
    QString kind;     // "plain", "aes256" or "rc4"
    QString password; // opens the source
};

QString makeSource(const Variant& v)
{
    // The plain file is made first because the encrypted ones are derived from it. Existing files
    // are reused as they are, so a change to richPdf shows only once the old files are gone from
    // the work folder.
    const QString plain = work("rich.pdf");
    if (!QFile::exists(plain))
        writeFileBytes(plain, richPdf());
    if (v.kind == "plain")
        return plain;
    const QString path = work("rich-" + v.kind + ".pdf");
    // A failed encryption gives an empty path, which the caller has to check before it runs the
    // probe.
    if (!QFile::exists(path) && !encryptWithQpdf(plain, path, v.kind))
        return {};
    return path;
}

QStringList probeArgs(const Variant& v)
{
    // A plain source has no password and gets no option at all, rather than an option with an
    // empty value.
    return v.password.isEmpty() ? QStringList() : QStringList{"--password", v.password};
}

// "INDEX NUMBER" lines as references, in order.
QStringList listedPages(const QByteArray& out)
{
    QStringList refs;
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        // A line counts only if its first field is the next index, so other output such as the
        // "layers" line is passed over. After one accepted page, "2 17" gives "17 0 R" and "5 17"
        // is ignored. Generation 0 is assumed, as for objects newly written.
        if (parts.size() == 2 && parts[0].toInt() == refs.size() + 1)
            refs << QString::fromLatin1(parts[1]) + " 0 R";
    }
    return refs;
}

// qpdf's JSON marks text strings with "u:" to tell them from names and references; expected
// strings need the same prefix.
QString u(const QString& text) { return "u:" + text; }

} // namespace

// Every case on one file: pages 1, 2, 3, 4, 1 and 3 again.
TEST(NewDocCopy, FixturePagesInEveryForm)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    // Both encrypted kinds are opened with the user password, so the copy has to decrypt strings
    // and streams before it can write them out.
    const std::vector<Variant> variants = {{"plain", ""}, {"aes256", "user"}, {"rc4", "user"}};
    for (const Variant& v : variants) {
        const QString src = makeSource(v);
        ASSERT_FALSE(src.isEmpty());
        for (bool encrypt : {false, true}) {
            SCOPED_TRACE(v.kind.toStdString() + (encrypt ? " encrypted output" : " plain output"));
            const QString out = work("copy-" + v.kind + (encrypt ? "-e" : "") + ".pdf");
            // Pages 1 and 3 come again at the end, after others have been written. This shows
            // which objects a second copy shares with the first and which it needs for itself.
            QStringList args{"copy-pages", out, src, "1,2,3,4,1,3", "--rename-fields", "--keep-layers"};
            if (encrypt)
                args << "--encrypt";
            const auto r = runProbe(args + probeArgs(v));
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            // --encrypt with a plain source is expected to give a plain output. The two runs on
            // the plain variant therefore differ only in the option and the file name.
            const bool encrypted = encrypt && v.kind != "plain";
            const QString outPassword = encrypted ? QStringLiteral("user") : QString();
            QByteArray check;
            EXPECT_EQ(qpdfCheck(out, outPassword, &check), 0) << check.toStdString();
            // qpdf can end with warnings about things it was able to repair, so the text is
            // searched as well as the exit code compared.
            EXPECT_FALSE(check.contains("WARNING")) << check.toStdString();
            EXPECT_EQ(check.contains("File is not encrypted"), !encrypted) << check.toStdString();
            const QByteArray raw = readFileBytes(out);
            // The raw bytes show what the JSON cannot, since qpdf decrypts before it prints:
            // whether texts and layer names stand in the file in the clear.
            if (encrypted) {
                EXPECT_FALSE(raw.contains("Page one"));
                EXPECT_FALSE(raw.contains("(Layer A)"));
            } else {
                EXPECT_TRUE(raw.contains("(Layer A)"));
                EXPECT_EQ(raw.contains("(Page one)"), v.kind == "plain"); // qpdf compresses what it encrypts
            }

            const QJsonObject objects = qpdfObjects(out, outPassword);
            ASSERT_FALSE(objects.isEmpty());
            const QStringList pages = pageRefs(objects);
            // The order of the page tree must match what the probe printed. The checks below rely
            // on it when they use an index as the place of a page.
            ASSERT_EQ(pages, listedPages(r.out));
            ASSERT_EQ(pages.size(), 6);
            EXPECT_EQ(pageTexts(out, outPassword),
                      (QStringList{"Page one", "Page two", "Page three", "Page four", "Page one", "Page three"}));
            // Every reference in the output has to lead to an object. The source's references to
            // absent objects make this more than a formality.
            EXPECT_TRUE(danglingReferences(objects).isEmpty()) << danglingReferences(objects).join(' ').toStdString();

            std::vector<QJsonObject> page;
            for (const QString& p : pages)
                page.push_back(dictAt(objects, p));
            // Inherited attributes are the page's own now.
            const QJsonArray media{0, 0, 600, 800}, crop{10, 10, 590, 790};
            QString font;
            for (size_t i = 0; i < page.size(); ++i) {
                SCOPED_TRACE(i);
                // The copied pages hang directly from one root node, object 2, whatever the depth
                // of the source's tree. With no levels between, the inherited values have to be
                // written into the pages.
                EXPECT_EQ(page[i].value("/Parent").toString(), "2 0 R");
                EXPECT_EQ(page[i].value("/MediaBox").toArray(), media);
                const QJsonObject resources = dictAt(objects, page[i].value("/Resources"));
                const QString f1 = dictAt(objects, resources.value("/Font")).value("/F1").toString();
                EXPECT_TRUE(isReference(f1));
                // The first page's font reference is the standard for the other five.
                if (font.isEmpty())
                    font = f1;
                EXPECT_EQ(f1, font) << "the shared font is written once";
            }
            int fonts = 0;
            // JSON keys look like "obj:13 0 R", so cutting four characters leaves the reference.
            // Counting over all objects also finds a second font that no page uses, which the
            // comparison of /F1 would miss.
            for (auto it = objects.begin(); it != objects.end(); ++it)
                fonts += dictAt(objects, it.key().mid(4)).value("/BaseFont").toString() == "/Helvetica";
            EXPECT_EQ(fonts, 1);
            // A string of the root's resources reads right in the page (its
            // key was the root's, now it is the page's).
            for (int i : {0, 4}) {
                const QJsonObject properties =
                    dictAt(objects, dictAt(objects, page[size_t(i)].value("/Resources")).value("/Properties"));
                EXPECT_EQ(dictAt(objects, properties.value("/MC0")).value("/Title").toString(), u("Inherited string"));
            }
            // The default of -1 tells a missing /Rotate from a written one. It matters most for
            // page 2, whose own 0 would otherwise look like no entry.
            EXPECT_EQ(page[0].value("/Rotate").toInt(-1), 90);
            EXPECT_FALSE(page[0].contains("/CropBox"));
            EXPECT_EQ(page[1].value("/Rotate").toInt(-1), 0);
            EXPECT_EQ(page[1].value("/CropBox").toArray(), crop);
            EXPECT_EQ(page[2].value("/Rotate").toInt(-1), 90);
            EXPECT_EQ(page[2].value("/CropBox").toArray(), crop);

            // Page 1 twice: two page objects, one content stream, annotations of their own.
            EXPECT_NE(pages[0], pages[4]);
            // A content stream does not name its page, so both copies can point at the same one.
            // Annotations do name it through /P, which is why the checks below want separate ones.
            EXPECT_EQ(page[0].value("/Contents"), page[4].value("/Contents"));
            const QJsonArray annots0 = resolved(objects, page[0].value("/Annots")).toArray();
            const QJsonArray annots4 = resolved(objects, page[4].value("/Annots")).toArray();
            ASSERT_EQ(annots0.size(), 2);
            ASSERT_EQ(annots4.size(), 2);
            for (int a = 0; a < 2; ++a) {
                EXPECT_NE(annots0[a], annots4[a]);
                // Each copy's /P has to lead to the page that shows it. A copied annotation shared
                // by both pages could satisfy only one of these two lines.
                EXPECT_EQ(dictAt(objects, annots0[a]).value("/P").toString(), pages[0]);
                EXPECT_EQ(dictAt(objects, annots4[a]).value("/P").toString(), pages[4]);
            }
            // The link with /P waited for page 3, which came later.
            EXPECT_EQ(dictAt(objects, annots0[0]).value("/Dest").toArray().at(0).toString(), pages[2]);
            EXPECT_EQ(dictAt(objects, annots4[0]).value("/Dest").toArray().at(0).toString(), pages[2]);
            EXPECT_EQ(dictAt(objects, annots0[1]).value("/Contents").toString(), u("A note"));
            // A direct link in page 2 to page 1, written before it.
            const QJsonArray annots1 = resolved(objects, page[1].value("/Annots")).toArray();
            ASSERT_EQ(annots1.size(), 1);
            // The annotation may be direct or an object of its own in the output; resolved()
            // serves both, so the test does not fix that choice.
            EXPECT_EQ(resolved(objects, annots1[0]).toObject().value("/Dest").toArray().at(0).toString(), pages[0]);
            // The catalog is the output's.
            EXPECT_EQ(page[2].value("/Cat").toString(), "1 0 R");
            // Objects the source does not hold.
            for (const char* key : {"/Free", "/Beyond", "/OtherGen"})
                EXPECT_TRUE(!page[3].contains(key) || page[3].value(key).isNull()) << key;
            // The widget of page 3 keeps its name; its second copy is renamed.
            const QJsonArray widgets2 = resolved(objects, page[2].value("/Annots")).toArray();
            const QJsonArray widgets5 = resolved(objects, page[5].value("/Annots")).toArray();
            ASSERT_EQ(widgets2.size(), 1);
            ASSERT_EQ(widgets5.size(), 1);
            EXPECT_EQ(dictAt(objects, widgets2[0]).value("/T").toString(), u("Name"));
            const QString second = widgets5[0].toString();
            // The new name is the widget's own object number, which no other object in the file
            // shares: if the copy is object 25, its /T is "25". The value stays as it was.
            EXPECT_EQ(dictAt(objects, second).value("/T").toString(), u(second.split(' ').first()));
            EXPECT_EQ(dictAt(objects, second).value("/V").toString(), u("Value"));
            EXPECT_EQ(dictAt(objects, second).value("/P").toString(), pages[5]);
            // Layers: the group page 2 names and the one its membership dictionary names.
            const QByteArray layers = r.out.split('\n').value(6);
            ASSERT_TRUE(layers.startsWith("layers ")) << r.out.toStdString();
            QStringList layerNames;
            for (const QByteArray& n : layers.mid(7).split(' ')) {
                const QJsonObject g = dictAt(objects, QString::fromLatin1(n) + " 0 R");
                EXPECT_EQ(g.value("/Type").toString(), "/OCG");
                layerNames << g.value("/Name").toString();
            }
            // The order is that in which page 2 meets them: /oc1 leads through the membership
            // dictionary 14 to Layer B, then /oc2 names Layer A directly. "Unused" must not
            // appear.
            EXPECT_EQ(layerNames, (QStringList{u("Layer B"), u("Layer A")}));
        }
    }
}

TEST(NewDocCopy, ReferencesToPagesNotWrittenAndFieldsOfTwoSources)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString src = makeSource({"plain", ""});
    // Page 2 first: its direct link to page 1 cannot wait, so it is null.
    const QString out = work("order.pdf");
    // Version 1.4 is older than cross-reference streams, which came with PDF 1.5, so the output
    // has to end in a classic table. The search for "xref" below checks this.
    auto r = runProbe({"copy-pages", out, src, "2,1", "--version", "1.4"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(readFileBytes(out).contains("\r\nxref\r\n0 "));
    QJsonObject objects = qpdfObjects(out, {});
    QStringList pages = pageRefs(objects);
    ASSERT_EQ(pages.size(), 2);
    const QJsonArray annots = resolved(objects, dictAt(objects, pages[0]).value("/Annots")).toArray();
    ASSERT_EQ(annots.size(), 1);
    EXPECT_TRUE(resolved(objects, annots[0]).toObject().value("/Dest").toArray().at(0).isNull());
    // Page 1's link waits for page 3, which never comes: null at the end.
    const QJsonArray links = resolved(objects, dictAt(objects, pages[1]).value("/Annots")).toArray();
    EXPECT_TRUE(dictAt(objects, links[0]).value("/Dest").toArray().at(0).isNull());
    // Only the target that is not in the output becomes null; /P still leads to the new page.
    EXPECT_EQ(dictAt(objects, links[0]).value("/P").toString(), pages[1]);

    // One field name in two sources: the second is renamed, only when asked.
    const QString other = work("rich-other.pdf");
    ASSERT_TRUE(QFile::copy(src, other));
    // The same sources with and without the option, so that the run without it proves that
    // renaming does not happen by itself.
    for (bool rename : {true, false}) {
        SCOPED_TRACE(rename);
        const QString fields = work(rename ? "fields.pdf" : "fields-kept.pdf");
        QStringList args{"copy-pages", fields, src, "3", other, "3"};
        if (rename)
            args << "--rename-fields";
        r = runProbe(args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        objects = qpdfObjects(fields, {});
        pages = pageRefs(objects);
        ASSERT_EQ(pages.size(), 2);
        QStringList names;
        for (const QString& p : pages) {
            const QJsonArray w = resolved(objects, dictAt(objects, p).value("/Annots")).toArray();
            ASSERT_EQ(w.size(), 1);
            // Name and object number are kept together, as in "u:Name@57", because a renamed field
            // is checked against its own number.
            names << dictAt(objects, w[0]).value("/T").toString() + "@" + w[0].toString().split(' ').first();
        }
        // From "u:57@57" this takes the "57" after the sign, the number expected in the new name.
        const QString second = names[1].section('@', 1);
        EXPECT_EQ(names[0].section('@', 0, 0), u("Name"));
        EXPECT_EQ(names[1].section('@', 0, 0), rename ? u(second) : u("Name"));
        // Two sources, two maps: each has its own font.
        int fonts = 0;
        for (auto it = objects.begin(); it != objects.end(); ++it)
            fonts += dictAt(objects, it.key().mid(4)).value("/BaseFont").toString() == "/Helvetica";
        // The two files have equal content, but the copy is not expected to recognize that:
        // objects are shared within one source, not between sources.
        EXPECT_EQ(fonts, 2);
    }
}

TEST(NewDocCopy, UnreadableObjectFailsNamingThePage)
{
    const QString src = work("rich-bad.pdf");
    ASSERT_TRUE(writeFileBytes(src, richPdf(true)));
    const QString out = work("bad-out.pdf");
    // Page 4 is third in the list, so pages 1 and 2 have been asked for before the copy fails. The
    // message names page 4, the number in the source, and not 3, the place in the output.
    auto r = runProbe({"copy-pages", out, src, "1,2,4,3"});
    EXPECT_EQ(r.exitCode, 1);
    // The reader says first that the object is nowhere in the file.
    EXPECT_EQ(r.err.trimmed().toStdString(),
              ("warning: " + src + ": object 19 is not where the cross-reference table says, nor anywhere else in "
                                   "the file\n" +
               src + ": page 4: object 19 cannot be read")
                  .toStdString());
    // A failure has to leave neither the output nor a temporary file behind. The temporary names
    // begin with a dot, so the listing needs the Hidden flag to see them.
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_EQ(QDir(work("")).entryList({".tessivo-*"}, QDir::Files | QDir::Hidden), QStringList());
    // Without page 4 the file is written.
    r = runProbe({"copy-pages", out, src, "1,2,3"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // A source that is no PDF.
    r = runProbe({"copy-pages", work("none.pdf"), work("missing.pdf"), "1"});
    // A source that cannot be opened ends with 2, unlike the 1 for a page that cannot be copied.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(QFile::exists(work("none.pdf")));
}

// The same fractional boxes give the same bytes in a decimal-comma locale.
TEST(NewDocCopy, FractionalBoxesInEveryLocale)
{
    const QString src = makeSource({"plain", ""});
    // Fractions go in through every option that takes sizes, so both the parsing and the writing
    // of numbers are exercised. The values are exact in binary, so no rounding blurs the
    // comparison, except in the blank page's 200.25 by 100.5 after its conversion.
    const QStringList args{"1,b100.5x200.25", "--box", "MediaBox=0.5,0.25,300.125,400.75", "--box",
                           "TrimBox=1.5,2.5,299.0625,399.5", "--rotate", "-90"};
    const QString c = work("boxes-c.pdf");
    auto r = runProbe(QStringList{"copy-pages", c, src} + args);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray bytes = readFileBytes(c);
    EXPECT_TRUE(bytes.contains("/MediaBox[0.5 0.25 300.125 400.75]")) << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("/TrimBox[1.5 2.5 299.0625 399.5]"));
    // A turn of -90 is written as its equal between 0 and 359: 360 - 90 = 270.
    EXPECT_TRUE(bytes.contains("/Rotate 270"));
    // Read as millimetres, 100.5 is 284.88 points and 200.25 is 567.64 points, which round to 285
    // and 568.
    EXPECT_TRUE(bytes.contains("/MediaBox[0 0 285 568]")); // the blank page, whole points
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE(); // the probe inherits it
    const QString comma = work("boxes-comma.pdf");
    r = runProbe(QStringList{"copy-pages", comma, src} + args);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The same but for the time the file was made: its /ID and date.
    auto timeless = [](QByteArray b) {
        static const QRegularExpression id(R"(/ID\[<[0-9a-f]{32}><[0-9a-f]{32}>\])"), date(R"(\(D:[0-9+\-Z']+\))");
        // Latin-1 maps each byte to one character and back, so binary parts of the file take part
        // in the comparison unchanged.
        return QString::fromLatin1(b).replace(id, "/ID").replace(date, "(D:)");
    };
    const QByteArray commaBytes = readFileBytes(comma);
    EXPECT_EQ(commaBytes.size(), bytes.size());
    EXPECT_EQ(timeless(commaBytes), timeless(bytes));
    // One /ID must be there at all; two files that both lacked it would pass the comparison.
    EXPECT_EQ(timeless(bytes).count("/ID"), 1);
}

// ---- Inserting ---------------------------------------------------------------

namespace {

// Five pages: 1 under the root, 2 and 3 under node 4 (generation 1), 4
// under node 8 inside node 4 (its /Kids an indirect array), 5 under the root.
QByteArray nestedTarget()
{
    tessivo::test::PdfBuilder b;
    // The catalog has generation 2 and node 4 generation 1, so an insert that wrote "19 0 R" or "4
    // 0 R" would lead nowhere.
    b.obj(19, "<</Type/Catalog/Pages 2 0 R>>", 2);
    // The spacing in /Kids is uneven on purpose of the fixture: a line break, then two blanks. New
    // references have to be put between the old ones without relying on a single space.
    b.obj(2, "<</Type/Pages/Kids[3 0 R\r\n4 1 R  5 0 R]/Count 5/MediaBox[0 0 500 500]/Resources<</Font<</F1 20 0 R>>>>>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/Contents 11 0 R>>");
    b.obj(4, "<</Type/Pages/Parent 2 0 R/Kids[6 0 R\n7 0 R 8 0 R]/Count 3/Rotate 180>>", 1);
    b.obj(5, "<</Type/Page/Parent 2 0 R/Contents 15 0 R>>");
    b.obj(6, "<</Type/Page/Parent 4 1 R/Contents 12 0 R>>");
    b.obj(7, "<</Type/Page/Parent 4 1 R/Contents 13 0 R>>");
    b.obj(8, "<</Type/Pages/Parent 4 1 R/Kids 10 0 R/Count 1>>");
    b.obj(9, "<</Type/Page/Parent 8 0 R/Contents 14 0 R>>");
    b.obj(10, "[9 0 R]");
    for (int k = 1; k <= 5; ++k)
        b.stream(10 + k, "", content("Target " + QByteArray::number(k)));
    b.obj(20, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
    auto entries = b.allInUse(21);
    // The third field of an in-use entry is the generation. It has to agree with the one given to
    // obj() above, or the references "4 1 R" and "19 2 R" would not match the table.
    entries[4].f3 = 1;
    entries[19].f3 = 2;
    b.classic(entries, "/Size 21 /Root 19 2 R");
    return b.bytes();
}

// Two pages that state neither /Rotate nor /CropBox; the first refers to
// the catalog (object 9).
QByteArray insertSource()
{
    tessivo::test::PdfBuilder b;
    b.obj(9, "<</Type/Catalog/Pages 2 0 R>>");
    // The box stands only here. The target's root has 500 by 500, so an inserted page that did not
    // take its own 300 by 300 along would change its size.
    b.obj(2, "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2/MediaBox[0 0 300 300]>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/Contents 5 0 R/Resources<</Font<</F1 7 0 R>>>>/Cat 9 0 R>>");
    b.obj(4, "<</Type/Page/Parent 2 0 R/Contents 6 0 R/Resources<</Font<</F1 7 0 R>>>>>>");
    b.stream(5, "", content("Inserted A"));
    b.stream(6, "", content("Inserted B"));
    b.obj(7, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
    b.classic(b.allInUse(10), "/Size 10 /Root 9 0 R");
    return b.bytes();
}

// Leaves below each /Pages node, by walking the JSON, against its /Count.
void expectCountsRight(const QJsonObject& objects)
{
    // A std::function because the lambda has to call itself by name.
    std::function<int(const QString&, int)> leaves = [&](const QString& ref, int depth) -> int {
        const QJsonObject d = dictAt(objects, ref);
        // A node without /Kids is a page and counts as one. The depth limit ends the walk if a
        // faulty tree leads back to itself.
        if (!d.contains("/Kids") || depth > 20)
            return 1;
        int n = 0;
        // /Kids may be an indirect array, as in node 8 of the target, so it is resolved before it
        // is walked.
        for (const QJsonValue& kid : resolved(objects, d.value("/Kids")).toArray())
            n += leaves(kid.toString(), depth + 1);
        // The count is compared at every node, not just the root: after an insert next to page 4,
        // nodes 8, 4 and 2 must read 3, 5 and 7.
        EXPECT_EQ(d.value("/Count").toInt(-1), n) << ref.toStdString();
        return n;
    };
    const QJsonObject trailer = objects.value("trailer").toObject().value("value").toObject();
    leaves(dictAt(objects, trailer.value("/Root")).value("/Pages").toString(), 0);
}

} // namespace

TEST(NewDocInsert, NestedTreesAtEveryPlace)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    const QString src = work("insert-src.pdf");
    ASSERT_TRUE(writeFileBytes(src, insertSource()));
    const QByteArray original = nestedTarget();
    const QStringList targetTexts{"Target 1", "Target 2", "Target 3", "Target 4", "Target 5"};
    struct Case {
        int page;
        bool after;
        const char* parent; // the new pages' /Parent
    };
    // The expected parent is that of the page named, not of its neighbour. Before page 5 the new
    // pages go under the root, although page 4, which then precedes them, is under node 8. Page 4
    // also covers the indirect /Kids array.
    for (const Case& c : {Case{1, false, "2 0 R"}, Case{1, true, "2 0 R"}, Case{3, false, "4 1 R"},
                          Case{3, true, "4 1 R"}, Case{4, true, "8 0 R"}, Case{5, false, "2 0 R"},
                          Case{5, true, "2 0 R"}}) {
        SCOPED_TRACE(std::to_string(c.page) + (c.after ? " after" : " before"));
        const QString target = work("target.pdf");
        // The insert changes the target in place, so each case starts from fresh bytes.
        QFile::remove(target);
        ASSERT_TRUE(writeFileBytes(target, original));
        QStringList args{"insert-pages", target, src, QString::number(c.page)};
        if (c.after)
            args << "--after";
        const auto r = runProbe(args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QByteArray bytes = readFileBytes(target);
        ASSERT_TRUE(bytes.startsWith(original)) << "the source stays an unchanged prefix";
        QByteArray check;
        EXPECT_EQ(qpdfCheck(target, {}, &check), 0) << check.toStdString();
        EXPECT_FALSE(check.contains("WARNING")) << check.toStdString();
        QStringList expected = targetTexts;
        // The place as an index from 0: before page 3 is 2, after page 3 is 3. B is put in first
        // and A then at the same index, which leaves A in front of B.
        const int at = c.page - 1 + (c.after ? 1 : 0);
        expected.insert(at, "Inserted B");
        expected.insert(at, "Inserted A");
        EXPECT_EQ(pageTexts(target, {}), expected);
        const QJsonObject objects = qpdfObjects(target, {});
        expectCountsRight(objects);
        const QStringList pages = pageRefs(objects);
        ASSERT_EQ(pages.size(), 7);
        const QStringList inserted = listedPages(r.out);
        EXPECT_EQ(pages.mid(at, 2), inserted);
        // The source's catalog is the target's, with its generation.
        EXPECT_EQ(dictAt(objects, inserted[0]).value("/Cat").toString(), "19 2 R");
        for (const QString& p : inserted) {
            const QJsonObject page = dictAt(objects, p);
            EXPECT_EQ(page.value("/Parent").toString(), c.parent);
            EXPECT_EQ(page.value("/MediaBox").toArray(), (QJsonArray{0, 0, 300, 300}));
            // Under node 4 the page would turn with it; it states its own 0.
            if (QByteArray(c.parent) != "2 0 R") {
                // Node 8 inherits the 180 of node 4, so pages put there need the entry too. Under
                // the root nothing turns them and the entry is not checked.
                EXPECT_EQ(page.value("/Rotate").toInt(-1), 0);
            }
        }
        EXPECT_TRUE(danglingReferences(objects).isEmpty());
    }
}

TEST(NewDocInsert, BackupTimesOtherNameAndEncryptedTarget)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString src = work("insert-src.pdf");
    ASSERT_TRUE(writeFileBytes(src, insertSource()));
    const QByteArray original = nestedTarget();
    const QString target = work("times.pdf");
    ASSERT_TRUE(writeFileBytes(target, original));
    // Access and modification time, both far enough in the past to be told from the time of the
    // run.
    struct utimbuf old{1000000000, 1000000000};
    ASSERT_EQ(::utime(target.toUtf8().constData(), &old), 0);
    auto r = runProbe({"insert-pages", target, src, "2", "--backup", "--keep-times"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The backup holds the bytes from before the insert, and "bak" goes between the name and its
    // suffix.
    EXPECT_EQ(readFileBytes(work("times.bak.pdf")), original);
    EXPECT_TRUE(readFileBytes(target).startsWith(original));
    // The file has just been written to, so the old time can only be there because --keep-times
    // put it back.
    EXPECT_EQ(QFileInfo(target).lastModified().toSecsSinceEpoch(), 1000000000);
    // To another name: the target stays as it was.
    const QString copy = work("times-copy.pdf");
    const QByteArray now = readFileBytes(target);
    r = runProbe({"insert-pages", target, src, "1", "--out", copy});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readFileBytes(target), now);
    EXPECT_TRUE(readFileBytes(copy).startsWith(now));
    // Five pages of the fixture, two from the first insert and two from this one.
    EXPECT_EQ(runProcess("qpdf", {"--show-npages", copy}).out.trimmed(), "9");
    // Without --keep-times the copy has the time of its making, although the target it came from
    // still has the old one.
    EXPECT_GT(QFileInfo(copy).lastModified().toSecsSinceEpoch(), 1000000000);

    // A page that does not exist, and an output folder that does not: exit 1, nothing written.
    r = runProbe({"insert-pages", target, src, "12"});
    EXPECT_EQ(r.exitCode, 1);
    r = runProbe({"insert-pages", target, src, "1", "--out", work("no/such/folder.pdf")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith("Unable to create file - ")) << r.err.toStdString();
    // Read again after both failures: neither may have appended even a part of an update.
    EXPECT_EQ(readFileBytes(target), now);

    TESSIVO_REQUIRE_CORPUS();
    const QString encrypted = work("c-r6-in.pdf");
    ASSERT_TRUE(QFile::copy(qpdfCorpusDir() + "/c-r6-in.pdf", encrypted));
    const QByteArray before = readFileBytes(encrypted);
    // The count has to be taken before the insert, which changes this same file.
    const int pagesBefore = runProcess("qpdf", {"--show-npages", "--password=user4", encrypted}).out.trimmed().toInt();
    r = runProbe({"insert-pages", encrypted, src, "1", "--after", "--password", "user4"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(readFileBytes(encrypted).startsWith(before));
    QByteArray check;
    EXPECT_EQ(qpdfCheck(encrypted, "user4", &check), 0) << check.toStdString();
    EXPECT_FALSE(check.contains("WARNING")) << check.toStdString();
    const QStringList texts = pageTexts(encrypted, "user4");
    ASSERT_EQ(texts.size(), pagesBefore + 2);
    EXPECT_EQ(texts[1], "Inserted A");
    EXPECT_EQ(texts[2], "Inserted B");
    // Only the appended part is searched. The new objects have to be encrypted with the target's
    // key even though their source is plain.
    EXPECT_FALSE(readFileBytes(encrypted).mid(before.size()).contains("Inserted"));
    expectCountsRight(qpdfObjects(encrypted, "user4"));
    // Junk before the header: offsets count from "%PDF" (the target is also
    // encrypted, with RC4, and linearized).
    const QString junk = work("leading-junk.pdf");
    ASSERT_TRUE(QFile::copy(qpdfCorpusDir() + "/leading-junk.pdf", junk));
    const QByteArray junkBefore = readFileBytes(junk);
    r = runProbe({"insert-pages", junk, src, "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(readFileBytes(junk).startsWith(junkBefore));
    EXPECT_EQ(qpdfCheck(junk, {}, &check), 0) << check.toStdString();
    EXPECT_FALSE(check.contains("WARNING")) << check.toStdString();
    const QStringList junkTexts = pageTexts(junk, {});
    // The two new pages and at least one old page, so the text of the original still comes out.
    ASSERT_GE(junkTexts.size(), 3);
    EXPECT_EQ(junkTexts.mid(0, 2), (QStringList{"Inserted A", "Inserted B"}));
    expectCountsRight(qpdfObjects(junk, {}));
    // The wrong password opens nothing.
    r = runProbe({"insert-pages", encrypted, src, "1", "--password", "wrong"});
    EXPECT_EQ(r.exitCode, 2);
}

// copy-pages' finishing options: creator pages and transitions (the same
// bytes in a decimal-comma locale but for the time), pages only, the first
// source's Info, full screen with the loop, layers grouped.
TEST(NewDocCopy, FinishingOptions)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString src = makeSource({"plain", ""});
    // The numbers of --transition can be followed to the output: 0.25 arrives as /D and 3.5 as
    // /Dur.
    const QStringList creator{"--creator", "1,1,0,12.5", "--transition", "7,2,0.25,3.5"};
    const QString c = work("finish-creator.pdf");
    auto r = runProbe(QStringList{"copy-pages", c, src, "1,2"} + creator);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QByteArray check;
    EXPECT_EQ(qpdfCheck(c, {}, &check), 0) << check.toStdString();
    QJsonObject objects = qpdfObjects(c, {});
    QStringList pages = pageRefs(objects);
    ASSERT_EQ(pages.size(), 2);
    for (const QString& p : pages) {
        const QJsonObject page = dictAt(objects, p);
        // The source's pages are 600 by 800 and one of them has a crop box, so this box, A4 on its
        // side, shows that the page has been laid out anew.
        EXPECT_EQ(page.value("/MediaBox").toArray(), (QJsonArray{0, 0, 842, 595}));
        EXPECT_EQ(page.value("/Trans").toObject(), (QJsonObject{{"/S", "/Fly"}, {"/D", 0.25}, {"/Di", 0}}));
        EXPECT_DOUBLE_EQ(page.value("/Dur").toDouble(), 3.5);
    }
    const QByteArray bytes = readFileBytes(c);
    // JSON gives only the value; the raw bytes also show how it is spelled, with a point and no
    // trailing zeros.
    EXPECT_TRUE(bytes.contains("/Dur 3.5/")) << bytes.left(2000).toStdString();
    EXPECT_TRUE(bytes.contains("/Trans<</S/Fly/D 0.25/Di 0>>"));
    {
        TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE(); // the probe inherits it
        const QString comma = work("finish-creator-comma.pdf");
        r = runProbe(QStringList{"copy-pages", comma, src, "1,2"} + creator);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        auto timeless = [](QByteArray b) {
            static const QRegularExpression id(R"(/ID\[<[0-9a-f]{32}><[0-9a-f]{32}>\])"), date(R"(\(D:[0-9+\-Z']+\))");
            return QString::fromLatin1(b).replace(id, "/ID").replace(date, "(D:)");
        };
        EXPECT_EQ(timeless(readFileBytes(comma)), timeless(bytes));
    }
}

TEST(NewDocCopy, PagesOnlyInfoFullScreenAndGroupedLayers)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    // Pages only: no item per source though asked, nothing of the names.
    const QString src = makeSource({"plain", ""});
    const QString only = work("finish-only.pdf");
    // --bookmark-each and --outlines both ask for bookmarks, so their absence shows that
    // --pages-only wins. Page 3 is included for its form field.
    auto r = runProbe({"copy-pages", only, src, "1,3", "--pages-only", "--bookmark-each", "--outlines", "group"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QJsonObject objects = qpdfObjects(only, {});
    QJsonObject catalog = dictAt(objects, objects.value("trailer").toObject().value("value").toObject().value("/Root"));
    EXPECT_FALSE(catalog.contains("/Outlines"));
    // The widget's form stays.
    EXPECT_TRUE(catalog.contains("/AcroForm"));
    // Info: the source's, or one with the settings.
    tessivo::test::PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1/MediaBox[0 0 100 100]>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R>>");
    // Title and author serve as markers: one run has to carry them over and the other must not.
    b.obj(4, "<</Title(Quelle)/Author(Someone)>>");
    b.classic(b.allInUse(5), "/Size 5 /Root 1 0 R /Info 4 0 R");
    const QString withInfo = work("with-info.pdf");
    ASSERT_TRUE(writeFileBytes(withInfo, b.bytes()));
    const QString copied = work("finish-info.pdf"), made = work("finish-made.pdf");
    r = runProbe({"copy-pages", copied, withInfo, "1", "--copy-info"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    auto info = runProcess("pdfinfo", {copied});
    // pdfinfo pads its labels to a fixed column, hence the exact blanks in the strings searched
    // for.
    EXPECT_TRUE(info.out.contains("Title:           Quelle")) << info.out.toStdString();
    EXPECT_TRUE(info.out.contains("Author:          Someone"));
    r = runProbe({"copy-pages", made, withInfo, "1", "--info", "Producer=P", "--info", "Keywords=k1 k2", "--full-screen",
                  "--loop"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    info = runProcess("pdfinfo", {made});
    // Settings given with --info make a new dictionary; they are not added to the source's, so its
    // title is gone.
    EXPECT_FALSE(info.out.contains("Quelle"));
    EXPECT_TRUE(info.out.contains("Producer:        P"));
    EXPECT_TRUE(info.out.contains("Keywords:        k1 k2"));
    // The source holds no script, so this one comes from the options for full screen and looping.
    EXPECT_TRUE(info.out.contains("JavaScript:      yes"));
    objects = qpdfObjects(made, {});
    catalog = dictAt(objects, objects.value("trailer").toObject().value("value").toObject().value("/Root"));
    EXPECT_EQ(catalog.value("/PageMode").toString(), "/FullScreen");
    // Layers grouped under each file's name.
    const QString other = work("rich-second.pdf");
    // QFile::copy does not overwrite an existing file, so an older copy has to go first.
    QFile::remove(other);
    ASSERT_TRUE(QFile::copy(src, other));
    const QString grouped = work("finish-grouped.pdf");
    r = runProbe({"copy-pages", grouped, src, "2", other, "2", "--group-layers"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    objects = qpdfObjects(grouped, {});
    catalog = dictAt(objects, objects.value("trailer").toObject().value("value").toObject().value("/Root"));
    const QJsonObject oc = catalog.value("/OCProperties").toObject();
    const QJsonArray order = oc.value("/D").toObject().value("/Order").toArray();
    ASSERT_EQ(order.size(), 2);
    // Each entry of /Order is an array whose first item is a text, the file name without its
    // suffix, as the heading of that file's layers.
    EXPECT_EQ(order[0].toArray().at(0).toString(), u("rich"));
    EXPECT_EQ(order[1].toArray().at(0).toString(), u("rich-second"));
    // Page 2 reaches two groups, and each source brings its own: 2 × 2 = 4, although the names are
    // the same in both.
    EXPECT_EQ(oc.value("/OCGs").toArray().size(), 4);
    // Bad values are refused.
    for (const QStringList& bad : {QStringList{"--creator", "1,2,3"}, QStringList{"--transition", "x,1,1,1"},
                                   QStringList{"--outlines", "all"}, QStringList{"--info", "Color=red"}}) {
        r = runProbe(QStringList{"copy-pages", work("bad.pdf"), src, "1"} + bad);
        EXPECT_EQ(r.exitCode, 1) << bad.join(' ').toStdString();
    }
}

namespace {

// One page that uses one layer (6) and a membership dictionary (8) whose
// /OCGs is ocgs; /Order is order, with object 7 as given, 9 an array that
// holds itself, and from 10 a chain of arrays each of which lists the next
// twice, the last the layer.
QByteArray layerLoopPdf(const QByteArray& order, const QByteArray& ocgs, const QByteArray& seven)
{
    // Each level doubles the ways to the layer, so 30 levels give 2^30 of them. A walk that does
    // not remember what it has visited would not end in reasonable time, although no array here
    // leads back to itself.
    constexpr int kChain = 30;
    tessivo::test::PdfBuilder b("%PDF-1.5\n");
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [6 0 R] /D << /Order " + order + " >> >> >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> /Properties "
             "<< /oc1 6 0 R /oc2 8 0 R >> >> /Contents 4 0 R >>");
    b.stream(4, "", content("Layered page"));
    b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.obj(6, "<< /Type /OCG /Name (L) >>");
    b.obj(7, seven);
    b.obj(8, "<< /Type /OCMD /OCGs " + ocgs + " >>");
    b.obj(9, "[6 0 R 9 0 R]");
    // Objects 10 to 39 form the chain and 40 is the array with the layer, so the highest number is
    // 40 and /Size has to be 41.
    for (int n = 10; n < 10 + kChain; ++n) {
        const QByteArray next = QByteArray::number(n + 1) + " 0 R";
        b.obj(n, "[" + next + " " + next + "]");
    }
    b.obj(10 + kChain, "[6 0 R]");
    const QByteArray size = QByteArray::number(11 + kChain);
    b.classic(b.allInUse(11 + kChain), "/Size " + size + " /Root 1 0 R");
    return b.bytes();
}

} // namespace

// Layer arrays that hold themselves: /Order as an array that lists itself,
// directly or inside a nested array (once about 2^32 expansions), and a
// membership dictionary whose /OCGs array lists itself, and arrays that each
// list the next twice, 30 deep (2^30 paths). The copy ends, its
// /OCGs lists the one group, and /Order shows that group once.
TEST(NewDocCopy, LayerArraysThatHoldThemselves)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    struct Case {
        const char* name;
        QByteArray order, ocgs, seven;
    };
    // The first, third and fourth loop through object 7, the second through object 9. The last has
    // no loop: object 10 is listed twice, which doubles the 2^30 ways to 2^31.
    const Case cases[] = {
        {"order-loop", "7 0 R", "[6 0 R]", "[6 0 R 7 0 R]"},
        {"ocmd-loop", "[6 0 R]", "9 0 R", "[6 0 R 7 0 R]"},
        {"order-nested-loop", "7 0 R", "[6 0 R]", "[6 0 R 7 0 R [7 0 R]]"},
        {"order-nested-loop2", "7 0 R", "[6 0 R]", "[6 0 R [7 0 R]]"},
        {"order-shared-twice", "[10 0 R 10 0 R]", "[6 0 R]", "[6 0 R]"},
    };
    for (const Case& c : cases) {
        const QString src = work(QStringLiteral("layers-%1.pdf").arg(c.name));
        ASSERT_TRUE(writeFileBytes(src, layerLoopPdf(c.order, c.ocgs, c.seven)));
        // Both options have to build an /Order from these arrays, one of them with a heading per
        // file, so each case runs with both.
        for (const char* option : {"--keep-layers", "--group-layers"}) {
            SCOPED_TRACE(std::string(c.name) + " " + option);
            const QString out = work(QStringLiteral("layers-%1%2.pdf").arg(c.name, option));
            // "-" stands for all pages, here the only one.
            const auto r = runProbe({"copy-pages", out, src, "-", option});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            QByteArray check;
            EXPECT_EQ(qpdfCheck(out, {}, &check), 0) << check.toStdString();
            const QJsonObject objects = qpdfObjects(out, {});
            const QJsonObject catalog =
                dictAt(objects, objects.value("trailer").toObject().value("value").toObject().value("/Root"));
            const QJsonObject oc = resolved(objects, catalog.value("/OCProperties")).toObject();
            const QJsonArray groups = oc.value("/OCGs").toArray();
            ASSERT_EQ(groups.size(), 1);
            EXPECT_EQ(dictAt(objects, groups[0]).value("/Type").toString(), "/OCG");
            QStringList listed;
            // Collects references at any depth and passes over strings, so the heading that
            // grouping adds does not count as a layer.
            std::function<void(const QJsonValue&)> walk = [&](const QJsonValue& v) {
                if (v.isArray())
                    for (const QJsonValue& item : v.toArray())
                        walk(item);
                else if (isReference(v))
                    listed << v.toString();
            };
            walk(oc.value("/D").toObject().value("/Order"));
            // An exact list, so a group that is missing and one that is shown twice both fail.
            EXPECT_EQ(listed, QStringList{groups[0].toString()});
        }
    }
}

namespace {

// count pages showing "Page k"; labels is the catalog's /PageLabels value
// (none when empty), which may name object 4, a range dictionary.
QByteArray labelledPdf(int count, const QByteArray& labels)
{
    tessivo::test::PdfBuilder b("%PDF-1.7\n");
    QByteArray kids;
    // Page k, from 0, is object 10 + 2k and its content 11 + 2k. With seven pages the last is 23,
    // and /Size is 10 + 14 = 24.
    for (int k = 0; k < count; ++k)
        kids += QByteArray::number(10 + 2 * k) + " 0 R ";
    b.obj(1, "<</Type/Catalog/Pages 2 0 R" + (labels.isEmpty() ? QByteArray() : "/PageLabels " + labels) + ">>");
    b.obj(2, "<</Type/Pages/Kids[" + kids + "]/Count " + QByteArray::number(count) + "/MediaBox[0 0 300 400]>>");
    b.obj(3, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
    // Letters starting at 26: the first page of the range is Z and the next AA, which tests the
    // step past the alphabet.
    b.obj(4, "<</S/A/St 26>>");
    for (int k = 0; k < count; ++k) {
        b.obj(10 + 2 * k, "<</Type/Page/Parent 2 0 R/Resources<</Font<</F1 3 0 R>>>>/Contents " +
                              QByteArray::number(11 + 2 * k) + " 0 R>>");
        b.stream(11 + 2 * k, "", content("Page " + QByteArray::number(k + 1)));
    }
    b.classic(b.allInUse(10 + 2 * count), "/Size " + QByteArray::number(10 + 2 * count) + " /Root 1 0 R");
    return b.bytes();
}

// The labels of pages (from 1) of a list.
QStringList pick(const QStringList& labels, std::initializer_list<int> pages)
{
    QStringList out;
    for (int p : pages)
        out << labels.value(p - 1, "?");
    return out;
}

} // namespace

// Each page keeps its label in a new file (copied, split, merged, with pages
// deleted) and in an insert, where the target's pages keep theirs: judged by
// qpdf's label of every page against the labels of the pages in their
// sources. A page of a source without labels is labelled by its number
// there, a blank page by its place in the output; without labels anywhere
// no /PageLabels is written.
TEST(NewDocCopy, PageLabelsGoWithThePages)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    // Within this test u is a path and hides the function u above.
    const QString l = work("labelled.pdf"), u = work("unlabelled.pdf"), le = work("labelled-aes.pdf");
    // i, ii, A-7, A-8, Z, AA, then (no style) "x-".
    ASSERT_TRUE(
        writeFileBytes(l, labelledPdf(7, "<</Nums[0<</S/r>>2<</S/D/St 7/P(A-)>>4 4 0 R 6<</P<FEFF0078002D>>>]>>")));
    ASSERT_TRUE(writeFileBytes(u, labelledPdf(2, {})));
    ASSERT_TRUE(encryptWithQpdf(l, le, "aes256"));
    const QStringList L = qpdfPageLabels(l);
    // The source's labels are checked before anything is copied; if this fails, the fixture or its
    // reading is at fault and not the probe.
    ASSERT_EQ(L, (QStringList{"i", "ii", "A-7", "A-8", "Z", "AA", "x-"}));
    const QStringList U{"1", "2"};
    QStringList corpus;
    // The corpus is optional: without it the list stays empty and the two cases built on it are
    // left out.
    const QString c = qpdfCorpusDir().isEmpty() ? QString() : qpdfCorpusDir() + "/11-pages-with-labels.pdf";
    if (!c.isEmpty() && QFile::exists(c))
        corpus = qpdfPageLabels(c);
    const QString dir = work("labels-split");
    // The folder is emptied so that parts from an earlier run cannot stand in for ones the probe
    // did not write.
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    struct Case {
        const char* name;
        QStringList args;
        QString out;
        QStringList expected;
        QString password;
    };
    // The two later split cases have no arguments: they look at files the first split wrote, so
    // they have to stay behind it. In the merge the blank page comes sixth and is labelled "6".
    // With labels on neither side an insert gives 1 to 4 by place, not the old numbers repeated.
    std::vector<Case> cases = {
        {"copied", {"copy-pages", work("l-copy.pdf"), l, "6,1,3,4,7"}, work("l-copy.pdf"), pick(L, {6, 1, 3, 4, 7})},
        {"copied between others", {"copy-pages", work("l-mixed.pdf"), l, "3", u, "-", l, "1"}, work("l-mixed.pdf"),
         QStringList{L[2], "1", "2", L[0]}},
        {"split 1", {"split", l, dir, "x3"}, dir + "/labelled-p1-3.pdf", pick(L, {1, 2, 3})},
        {"split 2", {}, dir + "/labelled-p4-6.pdf", pick(L, {4, 5, 6})},
        {"split 3", {}, dir + "/labelled-p7-7.pdf", pick(L, {7})},
        {"merged with a blank page", {"assemble", work("l-merged.pdf"), l + "::2-3", u, l + "::6", "blank::100::100"},
         work("l-merged.pdf"), QStringList{L[1], L[2], "1", "2", L[5], "6"}},
        {"deleted", {"delete-pages", l, work("l-deleted.pdf"), "2,5"}, work("l-deleted.pdf"), pick(L, {1, 3, 4, 6, 7})},
        {"inserted before", {"insert-into", l, u, "3", "--out", work("l-before.pdf")}, work("l-before.pdf"),
         pick(L, {1, 2}) + U + pick(L, {3, 4, 5, 6, 7})},
        {"inserted after", {"insert-into", l, u, "3", "--after", "--out", work("l-after.pdf")}, work("l-after.pdf"),
         pick(L, {1, 2, 3}) + U + pick(L, {4, 5, 6, 7})},
        {"labelled into unlabelled", {"insert-into", u, l, "1", "--out", work("u-l.pdf")}, work("u-l.pdf"), L + U},
        {"unlabelled into unlabelled", {"insert-into", u, u, "2", "--out", work("u-u.pdf")}, work("u-u.pdf"),
         QStringList{"1", "2", "3", "4"}},
        {"encrypted", {"copy-pages", work("le-copy.pdf"), le, "7,2", "--encrypt", "--password", "user"},
         work("le-copy.pdf"), pick(L, {7, 2}), "user"},
        {"into an encrypted target", {"insert-into", le, u, "1", "--out", work("le-into.pdf"), "--password", "user"},
         work("le-into.pdf"), U + L, "user"},
    };
    if (!corpus.isEmpty()) {
        cases.push_back({"a corpus file", {"copy-pages", work("c-copy.pdf"), c, "11,1,5,9,4"}, work("c-copy.pdf"),
                         pick(corpus, {11, 1, 5, 9, 4})});
        // Inserted before page 5, so the first four labels of the corpus file come in front and
        // the other seven behind.
        cases.push_back({"into a corpus file", {"insert-into", c, l, "5", "--out", work("c-into.pdf")},
                         work("c-into.pdf"), pick(corpus, {1, 2, 3, 4}) + L + pick(corpus, {5, 6, 7, 8, 9, 10, 11})});
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Nothing to run for a case that only judges an output already there.
        if (!k.args.isEmpty()) {
            const auto r = runProbe(k.args);
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        }
        // The whole list is compared, so a label that runs on into pages from another source shows
        // up as well.
        EXPECT_EQ(qpdfPageLabels(k.out, k.password), k.expected);
        EXPECT_EQ(qpdfCheck(k.out, k.password), 0);
    }
    // Where no page had a label, none is written.
    const QJsonObject objects = qpdfObjects(work("u-u.pdf"), {});
    const QJsonObject catalog =
        dictAt(objects, objects.value("trailer").toObject().value("value").toObject().value("/Root"));
    EXPECT_FALSE(catalog.contains("/PageLabels"));
    EXPECT_FALSE(readFileBytes(work("le-copy.pdf")).contains("A-"));
}
