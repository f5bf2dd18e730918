// Pages whose text the content interpreter used to lose or repeat, written by
// the test and read through the probe's text-extract beside pdftotext and
// mutool: text state set outside a text object, a text object opened inside
// another, a form that draws itself, form fields and free-text notes shown
// by their appearances, content streams whose /Length is wrong or absent,
// and a decompression bomb, which stops its page with a message.

#include "TestSupport.h"
#include "pdfreader/PdfBuilder.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <map>
#include <zlib.h>

#include "pdf/content/textextract/TextExtractor.h"

using namespace tessivo::test;

namespace {

struct Object {
    int num;
    QByteArray body; // the whole object, or a stream's dictionary inside
    QByteArray data; // a stream's data
    bool stream = false;
};

Object obj(int num, const QByteArray& body)
{
    return {num, body, {}, false};
}

Object stream(int num, const QByteArray& dictInside, const QByteArray& data)
{
    return {num, dictInside, data, true};
}

// A file of catalog 1, pages 2 listing the page objects kids, and objects.
QString writeDoc(const QString& name, const QList<int>& kids, const std::vector<Object>& objects)
{
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kidText;
    for (int k : kids)
        kidText += QByteArray::number(k) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Kids [" + kidText + "] /Count " + QByteArray::number(kids.size()) + " >>");
    int size = 3;
    for (const Object& o : objects) {
        if (o.stream)
            b.stream(o.num, o.body, o.data);
        else
            b.obj(o.num, o.body);
        size = std::max(size, o.num + 1);
    }
    b.classic(b.allInUse(size), "/Size " + QByteArray::number(size) + " /Root 1 0 R");
    const QString path = testTempDir() + "/" + name + ".pdf";
    EXPECT_TRUE(writeFileBytes(path, b.bytes()));
    return path;
}

const QByteArray kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
const QByteArray kFonts = "<< /Font << /F1 " + kHelvetica + " >> >>";

QByteArray page(const QByteArray& contents, const QByteArray& resources = kFonts, const QByteArray& extra = {})
{
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources + " /Contents " +
           contents + " " + extra + " >>";
}

// The words of a text, each as often as it comes, sorted: readers order
// the blocks of a page (and a page's annotations) each their own way.
QStringList wordBag(const QByteArray& utf8)
{
    QStringList w =
        QString::fromUtf8(utf8).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    w.sort();
    return w;
}

QStringList bag(std::initializer_list<const char*> words)
{
    QStringList w;
    for (const char* word : words)
        w << QString::fromUtf8(word);
    w.sort();
    return w;
}

struct Case {
    const char* name;
    std::vector<Object> objects; // catalog and pages aside; the page is object 3
    QStringList expected;        // the words of the page, as the peers give them
    // False where pdftotext gives no text (mutool alone judges the page).
    bool poppler = true;
};

// Data of content streams whose dictionaries the cases write themselves.
QByteArray rawStream(const QByteArray& dict, const QByteArray& data)
{
    return "<<" + dict + ">>\nstream\n" + data + "\nendstream";
}

// The word endobj in a string of the data does not end it.
const QByteArray kPlainContent = "BT /F1 12 Tf 72 700 Td (Recovered page words, endobj and more) Tj ET";

std::vector<Case> cases()
{
    const QByteArray helv = "<< /Font << /Helv " + kHelvetica + " >> >>";
    return {
        // Font, size, leading and spacing set before BT hold inside it, stay
        // from one text object to the next, and are saved and restored by
        // q and Q.
        {"text-state-outside",
         {obj(3, page("4 0 R")),
          stream(4, "",
                 "/F1 12 Tf 14 TL BT 72 700 Td (Font set before) Tj T* (the text object) Tj ET "
                 "BT 72 650 Td (kept across objects) Tj ET q /F1 30 Tf 3 Tc 40 TL Q "
                 "BT 72 600 Td (restored by Q) Tj T* (leading too) Tj ET")},
         bag({"Font", "set", "before", "the", "text", "object", "kept", "across", "objects", "restored", "by", "Q",
              "leading", "too"})},
        // A BT inside an open text object ends it and opens the next one,
        // whose text goes on to the last ET.
        {"nested-bt",
         {obj(3, page("4 0 R")),
          stream(4, "",
                 "BT /F1 12 Tf 72 700 Td (Opened once) Tj BT 72 680 Td (opened again) Tj ET ( still shown) Tj ET "
                 "BT 72 600 Td (after both) Tj ET")},
         bag({"Opened", "once", "opened", "again", "still", "shown", "after", "both"})},
        // A form that draws itself twice, through its own resources, is
        // drawn once.
        {"self-drawing-form",
         {obj(3, page("4 0 R", "<< /Font << /F1 " + kHelvetica + " >> /XObject << /Fm 5 0 R >> >>")),
          stream(4, "", "BT /F1 12 Tf 72 700 Td (Page text) Tj ET /Fm Do"),
          stream(5,
                 "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 " + kHelvetica +
                     " >> /XObject << /Fm 5 0 R >> >>",
                 "BT /F1 12 Tf 72 400 Td (Drawn once) Tj ET /Fm Do /Fm Do")},
         bag({"Page", "text", "Drawn", "once"})},
        // A text field (its appearance scaled by /Matrix and fitted from
        // /BBox onto /Rect), a free-text note, a check box shown by the
        // state /AS names, and a hidden field, over a page whose content
        // leaves a matrix in force.
        {"annotations",
         {obj(3, page("4 0 R", kFonts, "/Annots 5 0 R")),
          stream(4, "", "BT /F1 12 Tf 72 700 Td (Page words) Tj ET q 1 0 0 1 300 0 cm"),
          obj(5, "[6 0 R 7 0 R 8 0 R 9 0 R]"),
          obj(6, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [100 500 300 520] /AP << /N 10 0 R >> >>"),
          obj(7, "<< /Type /Annot /Subtype /FreeText /Rect [100 300 300 340] /Contents (Note text) "
                 "/DA (/Helv 12 Tf) /AP << /N 11 0 R >> >>"),
          obj(8, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (hidden) /F 2 /Rect [100 200 300 220] "
                 "/AP << /N 12 0 R >> >>"),
          obj(9, "<< /Type /Annot /Subtype /Widget /FT /Btn /T (box) /AS /Yes /Rect [100 100 300 120] "
                 "/AP << /N << /Yes 13 0 R /Off 12 0 R >> >> >>"),
          stream(10, "/Type /XObject /Subtype /Form /BBox [10 10 410 50] /Matrix [0.5 0 0 0.5 0 0] /Resources " + helv,
                 "/Tx BMC q BT /Helv 24 Tf 24 30 Td (Field value) Tj ET Q EMC"),
          stream(11, "/BBox [0 0 200 40] /Resources " + helv, "BT /Helv 12 Tf 2 20 Td (Note text) Tj ET"),
          stream(12, "/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources " + helv,
                 "BT /Helv 12 Tf 2 5 Td (Hidden words) Tj ET"),
          stream(13, "/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources " + helv,
                 "BT /Helv 12 Tf 2 5 Td (Chosen) Tj ET")},
         bag({"Page", "words", "Field", "value", "Note", "text", "Chosen"})},
        // Content streams whose /Length is negative, absent, or a reference
        // to nothing: their data runs up to "endstream" (pdftotext reads
        // nothing of a negative one).
        {"length-negative",
         {obj(3, page("4 0 R")), obj(4, rawStream("/Length -5", kPlainContent))},
         bag({"Recovered", "page", "words,", "endobj", "and", "more"}),
         false},
        {"length-missing",
         {obj(3, page("4 0 R")), obj(4, rawStream("", kPlainContent))},
         bag({"Recovered", "page", "words,", "endobj", "and", "more"})},
        {"length-in-array",
         {obj(3, page("[4 0 R 5 0 R]")), obj(4, rawStream("/Length 99 0 R", "BT /F1 12 Tf 72 700 Td (First)")),
          obj(5, rawStream("", " Tj ( stream) Tj ET"))},
         bag({"First", "stream"})},
    };
}

ProcessResult textExtract(const QString& path, const QStringList& extra = {})
{
    return runProbe(QStringList{"text-extract", path} + extra);
}

} // namespace

TEST(TextFidelity, ContentCasesMatchBothPeers)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("mutool");
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const QString path = writeDoc(c.name, {3}, c.objects);
        const ProcessResult ours = textExtract(path);
        ASSERT_EQ(ours.exitCode, 0) << ours.err.constData();
        const ProcessResult poppler = runProcess("pdftotext", {"-q", "-enc", "UTF-8", path, "-"});
        ASSERT_EQ(poppler.exitCode, 0);
        const ProcessResult mutool = runProcess("mutool", {"draw", "-q", "-F", "text", "-o", "-", path});
        ASSERT_EQ(mutool.exitCode, 0);
        const QStringList mine = wordBag(ours.out);
        EXPECT_EQ(mine, c.expected) << ours.out.constData();
        if (c.poppler)
            EXPECT_EQ(mine, wordBag(poppler.out)) << "pdftotext";
        EXPECT_EQ(mine, wordBag(mutool.out)) << "mutool";
    }
}

// Where the interpreter puts what it reads: the text state's values in
// force after q and Q, and an appearance placed by /Rect, /BBox and
// /Matrix whatever the page's content left in force.
TEST(TextFidelity, TextStateAndAppearancesArePlacedAsDrawn)
{
    using namespace tessivo::pdf::textextract;
    auto open = [](const char* name) {
        for (const Case& c : cases())
            if (QByteArray(c.name) == name)
                return CreatePDFTextExtractor(writeDoc(QStringLiteral("placed-") + name, {3}, c.objects));
        return std::unique_ptr<TGetTextContent>();
    };
    auto extractor = open("text-state-outside");
    ASSERT_TRUE(extractor);
    std::vector<const TPDFTextElement*> runs;
    ASSERT_TRUE(extractor->GetPageTextElements(0, runs));
    std::map<QString, const TPDFTextElement*> byText;
    for (const TPDFTextElement* run : runs)
        byText[run->Text] = run;
    // 12 from before BT, not the 30 set between q and Q; 14 the leading.
    ASSERT_TRUE(byText.count(QStringLiteral("Font set before")));
    EXPECT_DOUBLE_EQ(byText[QStringLiteral("Font set before")]->FontSize, 12);
    ASSERT_TRUE(byText.count(QStringLiteral("the text object")));
    EXPECT_DOUBLE_EQ(byText[QStringLiteral("the text object")]->Y, 686);
    ASSERT_TRUE(byText.count(QStringLiteral("restored by Q")));
    EXPECT_DOUBLE_EQ(byText[QStringLiteral("restored by Q")]->FontSize, 12);
    ASSERT_TRUE(byText.count(QStringLiteral("leading too")));
    EXPECT_DOUBLE_EQ(byText[QStringLiteral("leading too")]->Y, 586);

    extractor = open("annotations");
    ASSERT_TRUE(extractor);
    ASSERT_TRUE(extractor->GetPageTextElements(0, runs));
    byText.clear();
    for (const TPDFTextElement* run : runs)
        byText[run->Text] = run;
    // The field: (24, 30) at half size is (12, 15); the box [5 5 205 25]
    // fitted onto [100 500 300 520] moves it by (95, 495). pdftotext's box
    // of "Field" starts at x 107 with its baseline at 510.
    ASSERT_TRUE(byText.count(QStringLiteral("Field value")));
    EXPECT_DOUBLE_EQ(byText[QStringLiteral("Field value")]->X0, 107);
    EXPECT_DOUBLE_EQ(byText[QStringLiteral("Field value")]->Y, 510);
    EXPECT_DOUBLE_EQ(byText[QStringLiteral("Field value")]->FontSize, 12);
    ASSERT_TRUE(byText.count(QStringLiteral("Note text")));
    EXPECT_DOUBLE_EQ(byText[QStringLiteral("Note text")]->X0, 102);
    EXPECT_DOUBLE_EQ(byText[QStringLiteral("Note text")]->Y, 320);
    EXPECT_FALSE(byText.count(QStringLiteral("Hidden words")));
    // The page's own text comes first.
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front()->Text, QStringLiteral("Page words"));
    QString text;
    ASSERT_TRUE(extractor->GetPageText(0, text, 8, false));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Page words"))) << text.toStdString();
}

namespace {

// zlib data of prefix followed by mebibytes of NUL bytes (white space to a
// content stream), made without compressing them all: after a full flush a
// mebibyte of zeros always gives the same bytes.
QByteArray zeroBomb(const QByteArray& prefix, int mebibytes)
{
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    const QByteArray zeros(1 << 20, '\0');
    auto run = [&](const QByteArray& in, int flush) {
        QByteArray out(qsizetype(deflateBound(&z, uLong(in.size())) + 64), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        z.avail_in = uInt(in.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        EXPECT_NE(deflate(&z, flush), Z_STREAM_ERROR);
        EXPECT_EQ(z.avail_in, 0u);
        out.resize(qsizetype(out.size() - z.avail_out));
        return out;
    };
    QByteArray data = run(prefix, Z_FULL_FLUSH);
    const QByteArray block = run(zeros, Z_FULL_FLUSH);
    const QByteArray again = run(zeros, Z_FULL_FLUSH);
    EXPECT_EQ(block, again);
    data += block.repeated(mebibytes);
    QByteArray end = run(QByteArray(), Z_FINISH);
    deflateEnd(&z);
    // The checksum of everything, in place of the two mebibytes deflate saw.
    uLong adler = adler32(0, nullptr, 0);
    adler = adler32(adler, reinterpret_cast<const Bytef*>(prefix.constData()), uInt(prefix.size()));
    const uLong zeroAdler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(zeros.constData()),
                                    uInt(zeros.size()));
    for (int i = 0; i < mebibytes; ++i)
        adler = adler32_combine(adler, zeroAdler, z_off_t(zeros.size()));
    end.chop(4);
    for (int shift = 24; shift >= 0; shift -= 8)
        end.append(char((adler >> shift) & 0xFF));
    return data + end;
}

std::vector<Object> bombPages(int mebibytes)
{
    return {obj(3, page("4 0 R")),
            stream(4, "/Filter /FlateDecode", zeroBomb("BT /F1 12 Tf 72 700 Td (Before the bomb) Tj ET ", mebibytes)),
            obj(5, page("6 0 R")), stream(6, "", "BT /F1 12 Tf 72 700 Td (Next page) Tj ET"),
            // A form whose content is the bomb.
            obj(7, page("8 0 R", "<< /Font << /F1 " + kHelvetica + " >> /XObject << /B 9 0 R >> >>")),
            stream(8, "", "BT /F1 12 Tf 72 700 Td (Form page) Tj ET /B Do"),
            stream(9, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Filter /FlateDecode",
                   zeroBomb("BT /F1 12 Tf 72 600 Td (In the form) Tj ET ", mebibytes))};
}

} // namespace

// Past the decoding limit a page stops with its reason: it is no page
// without text. The pages after it are read.
TEST(TextFidelity, ContentBombStopsItsPageWithAReason)
{
    using namespace tessivo::pdf;
    const QString path = writeDoc("bomb-small", {3, 5, 7}, bombPages(4));
    engine::TPDFDocument doc;
    engine::TDocOpenParams params;
    params.NoPrompt = 1;
    ASSERT_TRUE(doc.OpenFile(path, params, nullptr));
    doc.Doc().Limits.MaxDecodedLength = 1 << 20;
    textextract::TPDFPageTextReader reader(doc);
    EXPECT_FALSE(reader.ProcessPage(0));
    EXPECT_TRUE(reader.Error.contains(QStringLiteral("object 4 decodes to more than 1048576 bytes")))
        << reader.Error.toStdString();
    EXPECT_TRUE(reader.GetText(false, 8).isEmpty());
    ASSERT_TRUE(reader.ProcessPage(1)) << reader.Error.toStdString();
    EXPECT_EQ(reader.GetText(false, 8), QStringLiteral("Next page\r\n"));
    EXPECT_FALSE(reader.ProcessPage(2));
    EXPECT_TRUE(reader.Error.contains(QStringLiteral("object 9 decodes to more than"))) << reader.Error.toStdString();
    // Within the limit the same streams are read whole.
    doc.Doc().Limits.MaxDecodedLength = 8 << 20;
    ASSERT_TRUE(reader.ProcessPage(0)) << reader.Error.toStdString();
    EXPECT_EQ(reader.GetText(false, 8), QStringLiteral("Before the bomb\r\n"));
    ASSERT_TRUE(reader.ProcessPage(2)) << reader.Error.toStdString();
    EXPECT_EQ(reader.GetText(false, 8), QStringLiteral("Form page\r\nIn the form\r\n"));
}

// The probe names each page it could not read and why, gives the others,
// and fails. (A bomb past the program's own limit, 512 MiB, takes seconds
// and a gigabyte to reach it: the limit is met in process above.)
TEST(TextFidelity, ProbeNamesThePagesItCouldNotRead)
{
    const QString path = writeDoc("unread", {3, 5, 6},
                                  {obj(3, page("4 0 R")), stream(4, "", "BT /F1 12 Tf 72 700 Td (First page) Tj ET"),
                                   obj(5, page("12")), obj(6, page("4 0 R"))});
    const ProcessResult all = textExtract(path);
    EXPECT_EQ(all.exitCode, 1);
    EXPECT_EQ(all.out, "First page\r\n\f\fFirst page\r\n\f");
    EXPECT_EQ(all.err, "page 2: the page's /Contents is neither a stream nor an array\n");
    const ProcessResult runs = runProbe({"runs", path, "all"});
    EXPECT_EQ(runs.exitCode, 1);
    EXPECT_EQ(runs.out.count('\n'), 2);
    EXPECT_TRUE(runs.err.startsWith("page 2: ")) << runs.err.constData();
    const ProcessResult one = textExtract(path, {"2"});
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_TRUE(one.out.isEmpty());
    EXPECT_TRUE(one.err.startsWith("page 2: ")) << one.err.constData();
    const ProcessResult first = textExtract(path, {"1"});
    EXPECT_EQ(first.exitCode, 0) << first.err.constData();
    EXPECT_EQ(first.out, "First page\r\n");
}
