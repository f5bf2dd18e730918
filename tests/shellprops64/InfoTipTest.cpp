// The infotip text: which lines the settings choose, the captions, the
// security block judged against qpdf's own reading of the permissions, and
// how sections join when one of them is empty.

#include "PropsTestSupport.h"
#include "pdfreader/PdfBuilder.h"
#include "shellext32/OleWriter.h"

#include "shell/props/InfoTip.h"
#include "core/ui/Translator.h"

using namespace props_test;
using namespace tessivo;
using tessivo::test::testTempDir;

namespace {

// Twenty asterisks form the line that the expected texts place between the document or
// property-set lines and the file's own lines. The tests below also look for its absence when one
// side is empty.
const QString kStars = QString(20, QLatin1Char('*'));

// The security block of a document that refuses printing alone.
const QString kPrintingRefused = QStringLiteral(
    "-----<<Security restrictions summary>>-----\r\n"
    " -Printing : Not Allowed\r\n"
    " -Changing the document : Allowed\r\n"
    " -Document Assembly : Allowed\r\n"
    " -Content Extraction : Allowed\r\n"
    " -Content Extraction for accessibility : Allowed\r\n"
    " -Commenting : Allowed\r\n"
    " -Filling of form fields : Allowed\r\n"
    " -Signing : Allowed");

// Sets every flag, so a test sees whatever sections the document can fill. The custom flags are
// sized apart from the fixed ones. The default of one matches the single field that projectField()
// returns.
TInfoTipOpt allOn(int customCount = 1)
{
    TInfoTipOpt o;
    o.Fields.fill(true);
    o.CustomFields.assign(size_t(customCount), true);
    return o;
}

// Each number in flags is an index into Fields, as the expected texts show: 0 is the title, 8 the
// pages, 9 the attachments, 10 the security block, 11 the version, 12 to 19 the property set and
// 22 the file's modification date. The custom argument gives every custom field the same answer.
// An index outside Fields is not caught here, so keep the lists in step with the array.
TInfoTipOpt only(std::initializer_list<int> flags, int customCount = 1, bool custom = false)
{
    TInfoTipOpt o;
    o.Fields.fill(false);
    for (int f : flags)
        o.Fields[size_t(f)] = true;
    o.CustomFields.assign(size_t(customCount), custom);
    return o;
}

QString tip(const QString& path, const TInfoTipOpt& o, const TPDFMetadataFieldsList& fields)
{
    // Built on the first call and shared by the later ones, so the expected captions all come from
    // one translator and no test can bring its own.
    static TTranslator translator(QString{});
    return BuildInfoTip(path, o, translator, fields);
}

std::unique_ptr<TPDFMetadataFieldsList> projectField() { return docinfo_test::fieldList({"Project=<pn>Project</pn>"}); }

QString everyFieldDoc(const QString& name)
{
    // The caller passes the extra /Project entry along with the standard ones so that the custom
    // field has something to show. The file is aged after it is written, since writing would set a
    // new modification time and the tests compare that time as exact text.
    const QString path = writeDoc(name, document(kEveryField + " /Project (Apollo)"));
    ageFile(path);
    return path;
}

} // namespace

TEST(InfoTip, TheSettingsChooseTheLinesAndCaptionsAreUpperCasedAlone)
{
    const QString path = everyFieldDoc("tip.pdf");
    const auto fields = projectField();
    const QString document = QStringLiteral(
        "Title: Quarterly report\r\n"
        "Subject: Numbers of the quarter\r\n"
        "Author: Ann;Bob\r\n"
        "Keywords: sales;2024\r\n"
        "Creator: Report Writer\r\n"
        "Producer: Maker 1.0\r\n"
        "Creation Date: 2 Jan 2024 02:04:05 UTC\r\n"
        "Modification Date: 6 May 2024 07:08:09 UTC\r\n"
        "Pages: 1\r\n"
        "Version: 1.6\r\n"
        "Project: Apollo");
    // The size is rounded to the nearest KB: 1500 bytes give (1500 + 512) / 1024 = 1, and 1536
    // bytes give 2. It is computed from the file itself, so a change to the test document does not
    // break the expectation.
    const QString size = QStringLiteral("Size: %1 KB").arg((QFileInfo(path).size() + 512) / 1024);

    const QString full = tip(path, allOn(), *fields);
    // The file's creation time depends on when the test runs, so the text is pinned up to that
    // caption and again from the last line, with the time between left unchecked.
    ASSERT_TRUE(full.startsWith(document + "\r\n" + kStars + "\r\n" + size + "\r\nCreation Date: ")) << full.toStdString();
    EXPECT_TRUE(full.endsWith("\r\nModification Date: 13 Sep 2020 12:26:40")) << full.toStdString();
    // An embedded null character would end the text early for a reader that takes it as a C
    // string, while the comparisons above could still pass.
    EXPECT_FALSE(full.contains(QChar(0)));

    struct Case {
        const char* what;
        TInfoTipOpt options;
        QString expected;
    };
    // ShowUpperCased is not among the flags that only() sets, so these options are completed
    // before the table copies them.
    TInfoTipOpt upper = only({0, 2, 8, 11}, 1, true);
    upper.ShowUpperCased = true;
    // The second row leaves out 9, the attachments, and includes 10, the security block. The
    // document is not encrypted, so 10 adds nothing and the text still equals the document lines.
    // The row for 22 alone shows that a single section brings no star line with it.
    const std::vector<Case> cases = {
        {"every flag off", only({}, 1, false), QString()},
        {"the document lines alone", only({0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11}, 1, true), document},
        {"one custom field", only({}, 1, true), "Project: Apollo"},
        {"upper-cased captions, values as they are", upper,
         "TITLE: Quarterly report\r\nAUTHOR: Ann;Bob\r\nPAGES: 1\r\nVERSION: 1.6\r\nPROJECT: Apollo"},
        // A PDF has no property set: the section is empty and joins nothing.
        {"the property-set section alone", only({12, 13, 14, 15, 16, 17, 18, 19}), QString()},
        {"the modification date alone", only({22}), "Modification Date: 13 Sep 2020 12:26:40"},
        {"no security block without encryption", only({10}), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tip(path, c.options, *fields), c.expected) << c.what;
}

TEST(InfoTip, DatesFollowTheUsersLocale)
{
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    const QString path = everyFieldDoc("tip-de.pdf");
    // Index 6 belongs to the document's lines and 22 to the file's, so one date of each kind is
    // shown with the star line between them. The document's date keeps its seconds and its UTC
    // mark, and the file's date has neither in this locale.
    const QString text = tip(path, only({6, 22}), *projectField());
    EXPECT_EQ(text, "Creation Date: 02.01.24 02:04:05 UTC\r\n" + kStars + "\r\nModification Date: 13.09.20 12:26");
}

TEST(InfoTip, SectionsJoinOnlyBetweenTwoThatAreNotEmpty)
{
    const auto fields = projectField();
    // A document that cannot be read still shows its file lines, without a
    // separator before them.
    const QString junk = writeDoc("junk.pdf", "no PDF here");
    // The junk file holds 11 bytes, so its size line comes to (11 + 512) / 1024 = 0 KB.
    const QString junkTip = tip(junk, allOn(), *fields);
    EXPECT_TRUE(junkTip.startsWith("Size: 0 KB\r\n")) << junkTip.toStdString();
    EXPECT_FALSE(junkTip.contains(kStars));

    // A compound file's property set, then its file lines.
    using namespace tessivo::test;
    // This is the format identifier of the standard summary information set, in which property 2
    // is the title, 4 the author and 9 the revision number. The text values are stored as bytes,
    // so the code page says how to read them.
    OleSection summary;
    summary.fmtid = fmtidBytes("{F29F85E0-4FF9-1068-AB91-08002B27B3D9}");
    summary.codePage = 1252;
    summary.values = {OleValue::lpstr(2, "Ole title"), OleValue::lpstr(4, "Olga Writer"),
                      OleValue::lpstr(9, QByteArray("3\0", 2).left(1))};
    CompoundFileWriter w;
    // The character 5 at the front belongs to the standard name of the stream. The escape ends
    // after two digits because the S that follows is no hexadecimal digit.
    w.addStream(QStringLiteral("\x05SummaryInformation"), propertySetStream({summary}));
    // The name ends in .pdf although the bytes are a compound file, so the property lines expected
    // below must come from the content and not from the extension.
    const QString ole = writeDoc("sheet.pdf", w.build());
    ageFile(ole);
    const QString oleTip = tip(ole, allOn(), *fields);
    EXPECT_TRUE(oleTip.startsWith("Title: Ole title\r\nAuthor: Olga Writer\r\nRevision Number: 3\r\n" + kStars +
                                  "\r\nSize: "))
        << oleTip.toStdString();
    EXPECT_TRUE(oleTip.endsWith("Modification Date: 13 Sep 2020 12:26:40")) << oleTip.toStdString();
    // With the file's flags off, the same section stands without the star line and without a line
    // end after its last value.
    EXPECT_EQ(tip(ole, only({12, 13, 14, 15, 16, 17, 18, 19}), *fields),
              "Title: Ole title\r\nAuthor: Olga Writer\r\nRevision Number: 3");
}

namespace {

// qpdf --show-encryption: "modify forms: not allowed" -> false.
std::map<QString, bool> qpdfPermissions(const QString& path)
{
    std::map<QString, bool> out;
    const auto r = tessivo::test::runProcess("qpdf", {"--show-encryption", path});
    for (const QString& line : QString::fromUtf8(r.out).split('\n')) {
        // The first colon with a space after it splits name from answer. Lines of qpdf's output
        // that do not end in one of the two answers are skipped. A refused line ends in "not
        // allowed", which does not match ": allowed", so it is stored as false. If nothing
        // matches, the map stays empty and the calling test stops on that.
        const qsizetype colon = line.indexOf(QLatin1String(": "));
        if (colon > 0 && (line.endsWith(QLatin1String(": allowed")) || line.endsWith(QLatin1String(": not allowed"))))
            out[line.left(colon)] = line.endsWith(QLatin1String(": allowed"));
    }
    return out;
}

// The block's lines as qpdf's reading of the permissions says they must be.
QString expectedBlock(const std::map<QString, bool>& q)
{
    // A name that qpdf did not print fails the test by name and then counts as refused. The check
    // against the end comes first, so a missing entry is not dereferenced.
    const auto at = [&](const char* name) {
        const auto it = q.find(QString::fromLatin1(name));
        EXPECT_NE(it, q.end()) << name;
        return it != q.end() && it->second;
    };
    // These three permissions decide more than one line. With forms refused but annotations
    // allowed, filling of form fields and signing are still expected as Allowed. With modify other
    // allowed, document assembly is Allowed whatever its own permission says.
    const bool other = at("modify other"), annotations = at("modify annotations"), forms = at("modify forms");
    const std::vector<std::pair<const char*, bool>> lines = {
        {"Printing", at("print low resolution")},
        {"Changing the document", other},
        {"Document Assembly", other || at("modify document assembly")},
        {"Content Extraction", at("extract for any purpose")},
        {"Content Extraction for accessibility", at("extract for accessibility")},
        {"Commenting", annotations},
        {"Filling of form fields", annotations || forms},
        {"Signing", annotations || forms},
    };
    QString s = QStringLiteral("-----<<Security restrictions summary>>-----");
    // The line end is put before each entry, so the block has none after the last one, as in the
    // infotip.
    for (const auto& [caption, allowed] : lines)
        s += QStringLiteral("\r\n -%1 : %2").arg(QLatin1String(caption), allowed ? "Allowed" : "Not Allowed");
    return s;
}

} // namespace

TEST(InfoTip, SecurityBlockAgreesWithQpdfForEachPermissionSwitch)
{
    const QString plain = writeDoc("plain.pdf", document(kEveryField));
    const auto fields = docinfo_test::fieldList();
    const QStringList switches = {"--print=none", "--modify=none",  "--extract=n",      "--annotate=n",
                                  "--form=n",     "--assemble=n",   "--accessibility=n", "--print=low"};
    // Numbers the copies across both loops, 0 to 15 for two methods with eight switches, so that
    // no two share a suffix.
    int i = 0;
    for (const QStringList& method : {QStringList{"128", "--use-aes=n"}, QStringList{"256"}}) {
        for (const QString& sw : switches) {
            QStringList args = {"", "owner"};
            // qpdf takes the two passwords first, then the key length with its options, so the
            // method has to be appended before the switch.
            args << method << sw;
            const QString path = docinfo_test::encryptedCopy(plain, QStringLiteral(".%1.pdf").arg(i++), args);
            const auto q = qpdfPermissions(path);
            // Without this stop, a copy that could not be made or read would show up as a row of
            // missing permission names and not as the switch that caused it.
            ASSERT_FALSE(q.empty()) << sw.toStdString();
            EXPECT_EQ(tip(path, only({10}, 0), *fields), expectedBlock(q)) << method.join(' ').toStdString() << ' '
                                                                            << sw.toStdString();
        }
    }
    // One golden text: nothing but printing refused, at R6.
    const QString path = docinfo_test::encryptedCopy(plain, ".golden.pdf", {"", "owner", "256", "--print=none"});
    // Page count and version come before the security block although its index, 10, lies between
    // theirs. The encrypted copy reads 1.7, where the plain document in the first test reads 1.6.
    EXPECT_EQ(tip(path, only({8, 10, 11}, 0), *fields),
              "Pages: 1\r\nVersion: 1.7\r\n" + kPrintingRefused);
}

namespace {

// The names pdfdetach lists, in its order.
QStringList detachedNames(const QString& path)
{
    const auto r = tessivo::test::runProcess("pdfdetach", {"-list", path});
    QStringList names;
    // The first line of the listing is the count of files and is dropped. From "3: file3.txt" the
    // part after the first colon and space is kept, so a name that holds a colon itself stays
    // whole.
    for (const QString& line : QString::fromUtf8(r.out).split('\n').mid(1))
        if (const qsizetype colon = line.indexOf(QLatin1String(": ")); colon > 0)
            names << line.mid(colon + 2);
    return names;
}

} // namespace

// Files attached to pages by FileAttachment annotations are attachments too:
// after the name tree's entries, each once.
TEST(InfoTip, AttachmentsBlockListsFilesAttachedToPages)
{
    tessivo::test::PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R/Names<</EmbeddedFiles 4 0 R>>>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    // The three annotations cover the three outcomes: 7 points to the file specification that the
    // name tree also holds, 8 carries one of its own inside the annotation, and 10 is a note
    // without a file. Two list entries must come of them.
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[7 0 R 8 0 R 10 0 R]>>");
    b.obj(4, "<</Names[(tree.txt)5 0 R]>>");
    b.obj(5, "<</Type/Filespec/F(tree.txt)/EF<</F 6 0 R>>>>");
    b.stream(6, "/Type/EmbeddedFile", "in tree");
    b.obj(7, "<</Type/Annot/Subtype/FileAttachment/Rect[10 10 30 30]/FS 5 0 R>>");
    b.obj(8, "<</Type/Annot/Subtype/FileAttachment/Rect[40 10 60 30]"
             "/FS<</F(on page.txt)/Desc(a comment's file)/EF<</F 9 0 R>>>>>>");
    b.stream(9, "/Type/EmbeddedFile", "on the page");
    b.obj(10, "<</Type/Annot/Subtype/Text/Rect[70 10 90 30]/Contents(no file)>>");
    // The table size is one more than the highest object number because object 0 counts too.
    // Objects added to this document need both numbers raised.
    b.classic(b.allInUse(11), "/Size 11/Root 1 0 R");
    const QString path = writeDoc("page-attachment.pdf", b.bytes());
    EXPECT_EQ(tip(path, only({9}), *projectField()),
              "-----<<Attachments list>>-----\r\n -tree.txt\r\n -on page.txt : a comment's file");

    // A file whose only attachment is on a page has the block as well.
    tessivo::test::PdfBuilder only1;
    // There is no name tree here, and the annotation stands directly in the page's array instead
    // of being referenced, so the block depends on the walk through the pages alone.
    only1.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    only1.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    only1.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[<</Type/Annot/Subtype/FileAttachment"
                 "/Rect[0 0 9 9]/FS<</Type/Filespec/F(alone.txt)/EF<</F 4 0 R>>>>>>]>>");
    only1.stream(4, "/Type/EmbeddedFile", "alone");
    only1.classic(only1.allInUse(5), "/Size 5/Root 1 0 R");
    EXPECT_EQ(tip(writeDoc("page-attachment-only.pdf", only1.bytes()), only({9}), *projectField()),
              "-----<<Attachments list>>-----\r\n -alone.txt");
}

TEST(InfoTip, AttachmentsBlockListsTheFirstFiveEntriesAfterTheCustomFields)
{
    const QString plain = writeDoc("attach.pdf", document(kEveryField + " /Project (Apollo)"));
    const auto fields = projectField();
    std::vector<Attached> seven;
    // Odd numbers get a description and even ones none, so both forms of an entry appear within
    // the first five.
    for (int i = 1; i <= 7; ++i)
        seven.push_back({QStringLiteral("file%1.txt").arg(i), i % 2 ? QStringLiteral("note %1").arg(i) : QString()});
    // Three stays below the limit of five and must not show the dots. Seven goes over it and shows
    // five names, then the line with the dots.
    for (int count : {3, 7}) {
        const std::vector<Attached> files(seven.begin(), seven.begin() + count);
        const QString path = attachedCopy(plain, QStringLiteral(".%1.pdf").arg(count), files);
        // The order of the names is pdfdetach's, while the descriptions below are taken from the
        // input by position. That works because file1 to file7 sort by name in the order in which
        // they were made.
        const QStringList names = detachedNames(path);
        ASSERT_EQ(names.size(), count);
        QString expected = "Project: Apollo\r\n-----<<Attachments list>>-----";
        for (int i = 0; i < std::min(count, 5); ++i) {
            expected += "\r\n -" + names[i];
            if (!files[size_t(i)].description.isEmpty())
                expected += " : " + files[size_t(i)].description;
        }
        if (count > 5)
            expected += "\r\n - ...";
        EXPECT_EQ(tip(path, only({9}, 1, true), *fields), expected) << count;
    }

    // Line ends and other control characters inside a name or description
    // cannot start lines of their own.
    const QString forged = attachedCopy(plain, ".forged.pdf", {{"bad\r\nSize: 1 KB", "one\ntwo\tthree"}});
    // Each control character turns into one space, so the carriage return and line feed leave two
    // spaces after "bad" and the forged size stays inside its entry.
    EXPECT_EQ(tip(forged, only({9}), *fields),
              "-----<<Attachments list>>-----\r\n -bad  Size: 1 KB : one two three");
    // No attachments: no block.
    EXPECT_EQ(tip(plain, only({9}), *fields), QString());

    // Custom fields, then attachments, then the security summary.
    const QString locked = docinfo_test::encryptedCopy(attachedCopy(plain, ".one.pdf", {{"a.txt", "first"}}),
                                                       ".r4.pdf", {"", "owner", "128", "--print=none"});
    EXPECT_EQ(tip(locked, only({8, 9, 10}, 1, true), *fields),
              "Pages: 1\r\n"
              "Project: Apollo\r\n"
              "-----<<Attachments list>>-----\r\n"
              " -a.txt : first\r\n" +
                  kPrintingRefused);
}
