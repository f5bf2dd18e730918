// The stamping engine through the probe's stamp subcommand: the update it
// appends, judged by qpdf (check, JSON view), pdftotext, pdffonts and pdfsig;
// shared content streams, Bates numbers and their log, page shapes, click
// annotations, encrypted and signed sources.

#include "StampingTestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

using namespace tessivo::test;
using namespace tessivo::test::stamps;

namespace {

// Shared setup for the tests below: each one works in a temporary folder and checks finished files
// with outside tools, so the tools are required before anything else runs.
class Stamping : public ::testing::Test {
protected:
    void SetUp() override
    {
        TESSIVO_REQUIRE_TOOL("qpdf");
        TESSIVO_REQUIRE_TOOL("pdftotext");
        // Keeps the trailing slash because the tests join file names to dir directly, as in dir +
        // "out.pdf".
        dir = testTempDir() + "/";
    }
    QString write(const QString& name, const QByteArray& bytes)
    {
        // EXPECT and not ASSERT: a fatal assertion expands to a bare return, which does not
        // compile in a function that returns a QString. The path is therefore returned even when
        // the write failed.
        EXPECT_TRUE(writeFileBytes(dir + name, bytes));
        return dir + name;
    }
    QString dir;
};

} // namespace

TEST_F(Stamping, ThreePagesOfOneBoxShareOneStreamPair)
{
    const QString in = write("in.pdf", simplePdf(3));
    const QString out = dir + "out.pdf";
    const ProcessResult r = stamp({in, out, "--text", "CONFIDENTIAL", "--layer", "over"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Standard output carries one line per written file: the output path, a tab and the number of
    // pages stamped.
    EXPECT_EQ(r.out, (out + "\t3\n").toUtf8());
    expectQpdfCheck(out);
    // The source's bytes stay in front of the update.
    EXPECT_TRUE(readFileBytes(out).startsWith(readFileBytes(in)));
    const QJsonObject json = qpdfJson(out);
    const QStringList first = pageContents(json, 0);
    // Fatal on purpose, since first[2] and first[3] are indexed below. The same goes for c inside
    // the loop.
    ASSERT_EQ(first.size(), 4) << first.join(' ').toStdString(); // q, own content, Q, stamp
    for (int p = 0; p < 3; ++p) {
        const QStringList c = pageContents(json, p);
        ASSERT_EQ(c.size(), 4);
        // These compare object references, not stream bytes, so a separate copy of the stamp for
        // each page would fail even if its content were identical.
        EXPECT_EQ(c[0], first[0]);
        EXPECT_EQ(c[2], first[2]);
        EXPECT_EQ(c[3], first[3]);
        // The page's own stream must still be the source object, not a rewritten one. The formula
        // follows simplePdf's numbering: 11, 13 and 15 for pages 0, 1 and 2.
        EXPECT_EQ(c[1], QString("%1 0 R").arg(11 + 2 * p));
        const QString text = pdfText(out, p + 1);
        EXPECT_TRUE(text.contains("CONFIDENTIAL")) << text.toStdString();
        EXPECT_TRUE(text.contains(QString("Page %1").arg(p + 1))) << text.toStdString();
    }
    EXPECT_EQ(streamData(json, first[0]), "q");
    EXPECT_EQ(streamData(json, first[2]), "Q");
    EXPECT_TRUE(streamData(json, first[3]).contains("(CONFIDENTIAL)Tj"));
}

TEST_F(Stamping, UnderLayerComesBeforeThePageContentWithoutWrappers)
{
    const QString in = write("in.pdf", simplePdf(1));
    const QString out = dir + "out.pdf";
    ASSERT_EQ(stamp({in, out, "--text", "DRAFT", "--layer", "under"}).exitCode, 0);
    const QJsonObject json = qpdfJson(out);
    const QStringList c = pageContents(json, 0);
    ASSERT_EQ(c.size(), 2);
    EXPECT_TRUE(streamData(json, c[0]).contains("(DRAFT)Tj"));
    // Content streams run in array order, so a stamp placed first cannot inherit graphics state
    // from the page. Only a stamp that follows the page needs the q and Q pair, which would make
    // four entries here instead of two.
    EXPECT_EQ(c[1], "11 0 R");
}

TEST_F(Stamping, BatesNumbersRunAcrossTheBatchAndAreLogged)
{
    const QString a = write("a.pdf", simplePdf(3));
    const QString b = write("b.pdf", simplePdf(5));
    const QString logDir = dir + "log";
    ASSERT_TRUE(QDir().mkpath(logDir));
    // The %1 belongs to the pattern and reaches the probe unreplaced, because no arg() is applied
    // to this list. With six digits, number 1 gives Prefix-000001-Suffix.
    const QStringList opts = {"--text", "[B]", "--dynamic", "--bates-start", "1", "--bates-digits", "6",
                              "--bates-pattern", "Prefix-%1-Suffix", "--bates-log", logDir};
    // Both input and output pairs go into one call, so they form one batch: the three pages of
    // a.pdf take 1 to 3 and the five pages of b.pdf go on with 4 to 8.
    const ProcessResult r = stamp(QStringList{a, dir + "a-out.pdf", b, dir + "b-out.pdf"} + opts);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, (dir + "a-out.pdf\t3\n" + dir + "b-out.pdf\t5\n").toUtf8());
    const QString expectedA[] = {"Prefix-000001-Suffix", "Prefix-000002-Suffix", "Prefix-000003-Suffix"};
    for (int p = 0; p < 3; ++p)
        EXPECT_TRUE(pdfText(dir + "a-out.pdf", p + 1).contains(expectedA[p]));
    // The arg() call pads to width 6 in base 10 with zeros, so p = 0 expects 000004 and p = 4
    // expects 000008.
    for (int p = 0; p < 5; ++p)
        EXPECT_TRUE(pdfText(dir + "b-out.pdf", p + 1).contains(QString("Prefix-%1-Suffix").arg(4 + p, 6, 10, QChar('0'))))
            << p;
    // A log line holds the output path, the first and the last stamp text of that file, separated
    // by tabs and ended by CR LF.
    const QByteArray lines = (dir + "a-out.pdf\tPrefix-000001-Suffix\tPrefix-000003-Suffix\r\n" + dir +
                              "b-out.pdf\tPrefix-000004-Suffix\tPrefix-000008-Suffix\r\n")
                                 .toUtf8();
    // The log opens with a UTF-8 byte order mark. It stands once at the start of the file, so the
    // append run below must not add a second one.
    EXPECT_EQ(readFileBytes(logDir + "/Bates.log"), "\xEF\xBB\xBF" + lines);

    // Appending keeps what is there; a new batch starts counting again.
    ASSERT_EQ(stamp(QStringList{a, dir + "c-out.pdf", "--bates-append"} + opts).exitCode, 0);
    EXPECT_EQ(readFileBytes(logDir + "/Bates.log"),
              "\xEF\xBB\xBF" + lines + (dir + "c-out.pdf\tPrefix-000001-Suffix\tPrefix-000003-Suffix\r\n").toUtf8());
    // Without append the log starts over.
    ASSERT_EQ(stamp(QStringList{a, dir + "d-out.pdf"} + opts).exitCode, 0);
    EXPECT_EQ(readFileBytes(logDir + "/Bates.log"),
              "\xEF\xBB\xBF" + (dir + "d-out.pdf\tPrefix-000001-Suffix\tPrefix-000003-Suffix\r\n").toUtf8());
}

// A log that cannot be written is only a warning: the run still exits with 0 and the PDF is still
// stamped and numbered.
TEST_F(Stamping, BatesLogNeverFollowsLinksOrReplacesOtherFiles)
{
    const QString a = write("a.pdf", simplePdf(1));
    const QString victim = write("victim.txt", "keep me");
    const QString linked = dir + "linked";
    ASSERT_TRUE(QDir().mkpath(linked));
    // Bates.log is a link to a file outside the log folder. Opening it by name for writing would
    // overwrite victim.txt, which is why the content of that file is compared at the end.
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(linked + "/Bates.log").constData()), 0);
    const QString notFolder = write("plain-file", "x");
    const struct {
        QString folder;
        const char* why;
    } cases[] = {{linked, "link"}, {dir + "missing", "missing folder"}, {notFolder, "file for a folder"}};
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own output name, so the text check cannot pass on a file left by an
        // earlier case.
        const QString out = dir + QString("out%1.pdf").arg(n++);
        const ProcessResult r = stamp({a, out, "--text", "[B]", "--dynamic", "--bates-log", c.folder});
        EXPECT_EQ(r.exitCode, 0) << c.why << ' ' << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("Bates log cannot be written")) << c.why << ' ' << r.err.toStdString();
        // One newline means a single message for the run, with no further errors trailing behind
        // it.
        EXPECT_EQ(r.err.count('\n'), 1) << c.why << ' ' << r.err.toStdString();
        // No start or digit options are given here, so this also pins the defaults: counting from
        // 1, padded to six digits.
        EXPECT_TRUE(pdfText(out).contains("000001")) << c.why;
    }
    EXPECT_EQ(readFileBytes(victim), "keep me");
    // The log folder has to exist beforehand; stamping must not create it.
    EXPECT_FALSE(QFileInfo::exists(dir + "missing"));
}

TEST_F(Stamping, PagesOfEveryShapeTakeTheStampOrAreLeftAlone)
{
    // Maps object numbers to object text for makePdf. Each page uses its own range of ten, so a
    // reference in a failure message points straight to the page shape involved.
    std::map<int, QByteArray> o;
    o[1] = "<</Type/Catalog/Pages 2 0 R>>";
    // The page box and a font are set on the parent node, so pages that lack /Resources, such as
    // 20, depend on inheritance. Pages 10 and 50 define their own, which replaces the inherited
    // dictionary as a whole.
    o[2] = "<</Type/Pages/Kids[10 0 R 20 0 R 30 0 R 40 0 R 50 0 R 60 0 R]/Count 6/MediaBox[0 0 400 400]"
           "/Resources<</Font<</F1 3 0 R>>>>>>";
    o[3] = "<</Type/Font/Subtype/Type1/BaseFont/Courier>>";
    o[4] = "<</F1 3 0 R>>"; // an indirect /Font dictionary
    // 10: indirect /Font; 20: inherited resources; 30: no /Contents;
    // 40: indirect /Contents array; 50: a font already named like the
    // stamp's; 60: an odd /Contents.
    o[10] = "<</Type/Page/Parent 2 0 R/Resources<</Font 4 0 R>>/Contents 11 0 R>>";
    o[11] = streamObject("BT /F1 12 Tf 20 20 Td (Indirect) Tj ET");
    o[20] = "<</Type/Page/Parent 2 0 R/Contents 21 0 R>>";
    o[21] = streamObject("BT /F1 12 Tf 20 20 Td (Inherited) Tj ET");
    o[30] = "<</Type/Page/Parent 2 0 R>>";
    o[40] = "<</Type/Page/Parent 2 0 R/Contents 41 0 R>>";
    o[41] = "[42 0 R 43 0 R]";
    // The string literal opens in object 42 and closes in 43. A q, Q or stamp placed between the
    // two would land inside the string, so wrappers must go around the whole array.
    o[42] = streamObject("BT /F1 12 Tf 20 20 Td (First");
    o[43] = streamObject(" half) Tj ET");
    o[50] = "<</Type/Page/Parent 2 0 R/Resources<</Font<</PDFTVF0 3 0 R>>>>/Contents 51 0 R>>";
    o[51] = streamObject("BT /PDFTVF0 12 Tf 20 20 Td (Named) Tj ET");
    o[60] = "<</Type/Page/Parent 2 0 R/Contents 7>>";
    const QString in = write("in.pdf", makePdf(o));
    const QString out = dir + "out.pdf";
    const ProcessResult r = stamp({in, out, "--text", "STAMPED"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Five of the six pages are counted. The page whose /Contents is a number is skipped without
    // failing the run.
    EXPECT_EQ(r.out, (out + "\t5\n").toUtf8());
    // qpdf warns about the odd page of the source, and of nothing else.
    const ProcessResult check = runProcess("qpdf", {"--check", out});
    // qpdf exits with 3 when it found warnings but no errors, so expectQpdfCheck is not used here.
    EXPECT_EQ(check.exitCode, 3) << check.out.toStdString() << check.err.toStdString();
    const QByteArray said = check.out + check.err;
    EXPECT_EQ(said.count("WARNING"), 1) << said.toStdString();
    EXPECT_TRUE(said.contains("page object 60 0")) << said.toStdString();
    // What each page showed before stamping, in page order. Page 30 has no content, hence the
    // empty entry.
    const char* own[] = {"Indirect", "Inherited", "", "First half", "Named"};
    for (int p = 0; p < 5; ++p) {
        const QString text = pdfText(out, p + 1);
        EXPECT_TRUE(text.contains("STAMPED")) << p << text.toStdString();
        EXPECT_TRUE(text.contains(own[p])) << p << text.toStdString();
    }
    EXPECT_FALSE(pdfText(out, 6).contains("STAMPED"));
    const QJsonObject json = qpdfJson(out);
    // The page that used the stamp's font name keeps its font; the stamp's
    // font goes under the name with "g".
    const QJsonObject fonts = value(json, pageRef(json, 4))["/Resources"].toObject()["/Font"].toObject();
    EXPECT_EQ(fonts["/PDFTVF0"].toString(), "3 0 R");
    ASSERT_TRUE(fonts.contains("/PDFTVF0g"));
    const QStringList c = pageContents(json, 4);
    // The renamed resource is only useful if the stamp's stream selects it too. The stamp is the
    // last entry because no layer was given and it goes over the page by default; 24 is the
    // default size.
    EXPECT_TRUE(streamData(json, c.last()).contains("/PDFTVF0g 24 Tf"));
    // The indirect /Font dictionary's entries are kept beside the stamp's.
    const QJsonObject f0 = value(json, pageRef(json, 0))["/Resources"].toObject()["/Font"].toObject();
    EXPECT_EQ(f0["/F1"].toString(), "3 0 R");
    EXPECT_TRUE(f0.contains("/PDFTVF0"));
    // No /Contents: the stamp's streams alone, without wrappers.
    EXPECT_EQ(pageContents(json, 2).size(), 1);
    // The odd page is not rewritten.
    EXPECT_EQ(value(json, pageRef(json, 5))["/Contents"].toInt(), 7);
}

// Runs three kinds of source form, each with a link and with a widget. A widget has to be listed
// in the form's /Fields as well as on its page, so the form must be created or extended; a link
// needs no form.
TEST_F(Stamping, ClickActionsGiveAnAnnotationPerPageAndExtendTheForm)
{
    struct Case {
        const char* name;
        QByteArray catalog; // replaces the catalog
        QByteArray extra;   // further objects' text, appended before the table
    } cases[] = {
        {"absent", {}, {}},
        {"direct", "<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[]/DA(/Helv 0 Tf 0 g)>>>>", {}},
        {"indirect", "<</Type/Catalog/Pages 2 0 R/AcroForm 5 0 R>>", "<</Fields 6 0 R>>"},
    };
    for (const Case& c : cases) {
        std::map<int, QByteArray> o;
        o[1] = c.catalog.isEmpty() ? QByteArray("<</Type/Catalog/Pages 2 0 R>>") : c.catalog;
        o[2] = "<</Type/Pages/Kids[10 0 R 12 0 R]/Count 2>>";
        o[3] = "<</Type/Font/Subtype/Type1/BaseFont/Courier>>";
        for (int page : {10, 12}) {
            o[page] = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 300]/Resources<</Font<</F1 3 0 R>>>>/Contents " +
                      QByteArray::number(page + 1) + " 0 R>>";
            o[page + 1] = streamObject("BT /F1 12 Tf 20 20 Td (x) Tj ET");
        }
        // Object 5 is the form and object 6 its /Fields array, so in this case the update has to
        // follow two references to reach the list.
        if (!c.extra.isEmpty()) {
            o[5] = c.extra;
            o[6] = "[]";
        }
        const QString in = write(QString("%1.pdf").arg(c.name), makePdf(o));
        for (bool widget : {false, true}) {
            const QString out = dir + QString("%1-%2.pdf").arg(c.name).arg(widget);
            QStringList args = {in, out, "--text", "Visit", "--uri", "https://example.org/"};
            if (widget)
                args << "--widget";
            const ProcessResult r = stamp(args);
            ASSERT_EQ(r.exitCode, 0) << c.name << r.err.toStdString();
            expectQpdfCheck(out);
            const QJsonObject json = qpdfJson(out);
            // Collects the annotation references in page order, for comparison with the form's
            // field list below.
            QStringList annots;
            for (int p = 0; p < 2; ++p) {
                const QJsonArray a = value(json, pageRef(json, p))["/Annots"].toArray();
                ASSERT_EQ(a.size(), 1) << c.name;
                const QJsonObject annot = value(json, a[0].toString());
                EXPECT_EQ(annot["/Subtype"].toString(), widget ? "/Widget" : "/Link") << c.name;
                annots << a[0].toString();
            }
            const QJsonObject catalog = value(json, "1 0 R");
            // A link must not bring a form into a document that had none. The checks below concern
            // fields and apply to widgets only.
            if (!widget) {
                if (QByteArray(c.name) == "absent")
                    EXPECT_FALSE(catalog.contains("/AcroForm"));
                continue;
            }
            QJsonValue form = catalog["/AcroForm"];
            // qpdf's JSON shows an indirect reference as a string such as "5 0 R" and a direct
            // dictionary as an object, so the type tells which one the update left here.
            const QJsonObject formDict = form.isString() ? value(json, form.toString()) : form.toObject();
            QJsonValue fields = formDict["/Fields"];
            // The list is an array, so it is read from the object's "value" entry directly;
            // value() is used in these tests for dictionaries.
            const QJsonArray list = fields.isString() ? object(json, fields.toString())["value"].toArray()
                                                      : fields.toArray();
            QStringList refs;
            for (const QJsonValue& v : list)
                refs << v.toString();
            // The source forms have no fields, so the list must hold exactly the two new widgets,
            // in page order and without duplicates.
            EXPECT_EQ(refs, annots) << c.name;
            // Extending a form must keep its other entries. The "u:" in front is how qpdf's JSON
            // marks a text string.
            if (QByteArray(c.name) == "direct")
                EXPECT_EQ(formDict["/DA"].toString(), "u:/Helv 0 Tf 0 g");
        }
    }
}

TEST_F(Stamping, FontsAreType1WinAnsiAndTheUpdateIgnoresTheLocale)
{
    TESSIVO_REQUIRE_TOOL("pdffonts");
    const QString in = write("in.pdf", simplePdf(2));
    // Fractions, a rotation and an opacity are chosen so that many non-integer numbers have to be
    // written into the update.
    const QStringList opts = {"--text", "Sample 1.5", "--opacity", "55", "--rotate", "30", "--dx", "12.4",
                              "--margins", "10.5,0,0,0", "--margin-mode", "0", "--fit", "--keep-ratio"};
    ASSERT_EQ(stamp(QStringList{in, dir + "c.pdf"} + opts).exitCode, 0);
    const ProcessResult fonts = runProcess("pdffonts", {dir + "c.pdf"});
    EXPECT_TRUE(QRegularExpression("Helvetica\\s+Type 1\\s+WinAnsi").match(QString(fonts.out)).hasMatch())
        << fonts.out.toStdString();
    const QJsonObject json = qpdfJson(dir + "c.pdf");
    const QJsonObject gs = value(json, pageRef(json, 0))["/Resources"].toObject()["/ExtGState"].toObject();
    // 55 percent must come out as 0.55. Exact comparison works because the literal and the parsed
    // JSON number round to the same double.
    EXPECT_EQ(gs["/PDFTVGS0"].toObject()["/CA"].toDouble(), 0.55);
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    ASSERT_EQ(stamp(QStringList{in, dir + "de.pdf"} + opts).exitCode, 0);
    // A number written with a decimal comma, such as 0,55, would break the PDF syntax. Comparing
    // whole files also means that nothing in the update may vary from one run to the next.
    EXPECT_EQ(readFileBytes(dir + "de.pdf"), readFileBytes(dir + "c.pdf"));
}

TEST_F(Stamping, EncryptedSourcesStayEncryptedAndReadable)
{
    TESSIVO_REQUIRE_CORPUS();
    const struct {
        const char* file;
        const char* password;
    } cases[] = {{"enc-R3,V2,U=view,O=master.pdf", "view"},
                 {"V4-aes.pdf", ""},
                 {"enc-XI-R6,V5,U=view,O=master.pdf", "view"}};
    for (const auto& c : cases) {
        const QString in = qpdfCorpusDir() + "/" + c.file;
        const QString out = dir + c.file;
        // The parentheses need escaping inside a PDF string and the URI contains a space. Page
        // text sits in an encrypted stream while the URI is an encrypted string, so the two checks
        // below cover both kinds.
        const ProcessResult r = stamp({in, out, "--text", "Stamped (secret)", "--password", c.password, "--uri",
                                       "https://example.org/a b"});
        ASSERT_EQ(r.exitCode, 0) << c.file << r.err.toStdString();
        // The output is opened with the password of the source, which must go on working after the
        // update.
        expectQpdfCheck(out, c.password);
        const ProcessResult enc = runProcess("qpdf", {"--show-encryption", "--password=" + QString(c.password), out});
        EXPECT_FALSE(enc.out.contains("File is not encrypted")) << c.file;
        EXPECT_TRUE(pdfText(out, 1, c.password).contains("Stamped (secret)")) << c.file;
        const QJsonObject json = qpdfJson(out, c.password);
        const QJsonArray annots = value(json, pageRef(json, 0))["/Annots"].toArray();
        ASSERT_FALSE(annots.isEmpty()) << c.file;
        // The source may have annotations of its own; the stamp's is expected after them.
        const QJsonObject link = value(json, annots.last().toString());
        const QJsonObject action = link["/A"].isString() ? value(json, link["/A"].toString()) : link["/A"].toObject();
        // The space stays as typed and is not turned into %20.
        EXPECT_EQ(action["/URI"].toString(), "u:https://example.org/a b") << c.file;
    }
}

// A PDF signature covers a byte range of the file, so it survives only if the stamp is appended
// and no earlier byte changes.
TEST_F(Stamping, SignedFilesKeepAValidSignature)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("pdfsig");
    const QString in = qpdfCorpusDir() + "/digitally-signed.pdf";
    const QString out = dir + "signed.pdf";
    const ProcessResult before = runProcess("pdfsig", {in});
    ASSERT_EQ(stamp({in, out, "--text", "Received"}).exitCode, 0);
    EXPECT_TRUE(readFileBytes(out).startsWith(readFileBytes(in)));
    const ProcessResult after = runProcess("pdfsig", {out});
    EXPECT_TRUE(after.out.contains("Signature is Valid")) << after.out.toStdString();
    // Together with the check above, this requires the source itself to report a valid signature,
    // so the result cannot come from the output alone.
    EXPECT_EQ(before.out.contains("Signature is Valid"), after.out.contains("Signature is Valid"));
    EXPECT_TRUE(pdfText(out, 1).contains("Received"));
}

TEST_F(Stamping, AFailedFileIsNamedAndWritesNothing)
{
    const QString in = write("in.pdf", simplePdf(1));
    // Page 9 does not exist in a one-page file, so nothing is left to stamp. The run must fail,
    // name the input and leave no output behind.
    const ProcessResult r = stamp({in, dir + "failed.pdf", "--text", "x", "--pages", "9"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(in.toUtf8())) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir + "failed.pdf"));
    // Here the source itself is absent, and the message must still tell which file failed.
    const ProcessResult missing = stamp({dir + "none.pdf", dir + "failed.pdf", "--text", "x"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains("none.pdf")) << missing.err.toStdString();
}
