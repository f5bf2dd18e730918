// Signing in the library: where a new field goes, how an empty field is
// filled, files of every cross-reference kind and encryption signed twice,
// and every refusal, judged by qpdf, pdfsig, mutool, openssl and pdftoppm.

#include "SigningFixtures.h"
#include "TestSupport.h"

#include "pdf/engine/sign/PdfSignDocument.h"
#include "pdf/engine/stamp/StampObject.h"
#include "pdf/reader/certs/CertSignData.h"
#include "pdf/reader/certs/Certificates.h"
#include "stamps/objects/StampImageObject.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tessivo::test;
using namespace tessivo::test::signing;
using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;

namespace {

// Expands to several statements without braces, so it belongs at the top of a test body and not
// under an unbraced if. The last statement leaves its semicolon to the caller.
#define REQUIRE_SIGNING_TOOLS()                                                                                        \
    TESSIVO_REQUIRE_TOOL("qpdf");                                                                                      \
    TESSIVO_REQUIRE_TOOL("openssl");                                                                                   \
    TESSIVO_REQUIRE_TOOL("pdfsig");                                                                                    \
    TESSIVO_REQUIRE_TOOL("mutool")

// Makes the identity on first use and shares it between the tests of this program, since creating
// a key pair and a PFX takes two runs of openssl. After a failure the next call tries again.
const SigningId& ecId()
{
    static std::optional<SigningId> id;
    static QString why;
    if (!id)
        id = EcIdFromOpenssl(testTempDir() + "/ec-id", &why);
    EXPECT_TRUE(id.has_value()) << why.toStdString();
    // An empty identity is returned on failure, so callers get a reference that is valid while the
    // expectation above marks the test as failed.
    static const SigningId none;
    return id ? *id : none;
}

// What is left of one signing after the document object is gone. Result and Error are copied out
// of it before signWith returns.
struct SignRun {
    bool Ok = false;
    QString Error;
    TSignResult Result;
    std::vector<std::tuple<int, int, int>> Progress; // max, position, phase
    QStringList Notices;
};

using SignSetup = std::function<void(TSignDocumentOptions&, TPDFSignDocument&)>;

// One signature by the library, with a fresh signing state as the tool
// makes one per file.
SignRun signWith(const SigningId& id, const QString& in, const QString& out, const SignSetup& setup = {})
{
    // Declared before the document, because the callbacks set below write into it by reference
    // while the document works.
    SignRun run;
    TCertificate cert;
    TCertSignData data;
    try {
        // There are two ways to fail here: a false return leaves Error empty, while an ECertError
        // puts its text there. Ok is false in both.
        if (!cert.LoadFromPFXFile(id.Pfx, id.Password))
            return run;
        data.SetCertificate(cert.Context);
    } catch (const ECertError& e) {
        run.Error = QString::fromUtf8(e.what());
        return run;
    }
    if (!data.BeginSigning(1)) {
        run.Error = data.ErrorText;
        return run;
    }
    TDocOpenParams params;
    params.NoPrompt = 1;
    TPDFSignDocument doc(params);
    // Progress information comes as a variant; steps that do not carry a phase number are not
    // recorded.
    doc.OnProgress = [&run](int32_t max, int32_t position, bool&, const TUpdateProgressInfo& info) {
        if (const auto* phase = std::get_if<TUpdatePhaseNumber>(&info))
            run.Progress.emplace_back(max, position, phase->Value);
    };
    // One notice becomes one string of kind, message and bare file name, such as "5:Positioning
    // keyword not found:source.pdf". Leaving out the folder keeps the expected text the same from
    // run to run.
    doc.OnFileError = [&run](uint8_t kind, const QString& message, bool, uint8_t&, QString& name) {
        run.Notices << QString::number(kind) + ":" + message + ":" + QFileInfo(name).fileName();
    };
    TSignDocumentOptions options;
    // Only the address is handed over, so data has to stay alive until SignFile returns.
    options.SignData = &data;
    // Runs after the callbacks are in place, so a test may replace them, as the cancelling case
    // does with OnProgress. An empty function means an invisible signature in a new field.
    if (setup)
        setup(options, doc);
    run.Ok = doc.SignFile(in, out, options, false);
    run.Error = doc.LastError;
    run.Result = doc.Result;
    return run;
}

// A picture of four coloured quarters, red and green above, blue and
// yellow below, as an image stamp that fills the signature's box.
struct ImageAppearance {
    // Model owns the image object and Image only points at it. Options take that pointer as their
    // appearance, so an ImageAppearance has to outlive the signing that uses it.
    TStampObjectList Model;
    tessivo::stamps::TStampImageObject* Image = nullptr;
    QString Png;

    ImageAppearance()
    {
        Png = testTempDir() + "/quarters.png";
        // Forty by twenty pixels, twice as wide as high. Four different quarters make a picture
        // that is mirrored, turned or upside down distinguishable from the right one.
        QImage picture(40, 20, QImage::Format_RGB32);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x)
                picture.setPixel(x, y, y < 10 ? (x < 20 ? 0xFFFF0000 : 0xFF00FF00) : (x < 20 ? 0xFF0000FF : 0xFFFFFF00));
        picture.save(Png);
        auto image = std::make_unique<tessivo::stamps::TStampImageObject>(&Model, kStampModelVersion);
        image->SetImageFileName(Png);
        // With both percentages at zero and the aspect ratio released, the picture stretches to
        // whatever box the signature has.
        image->WidthPercent = 0;
        image->HeightPercent = 0;
        image->KeepAspectRatio = 0;
        // The pointer is taken before the object moves into the list, since the local variable is
        // empty afterwards.
        Image = image.get();
        Model.Add(std::move(image));
    }
};

// A new visible field on page 1 at x, y of width and height.
SignRun signVisibleAt(const ImageAppearance& look, const QString& in, const QString& out, std::array<float, 4> box)
{
    // box holds a corner and a size, not two corners: {100, 500, 160, 80} gives the rectangle [100
    // 500 260 580].
    return signWith(ecId(), in, out, [&](TSignDocumentOptions& o, TPDFSignDocument&) {
        o.Appearance = look.Image;
        o.Position.SignatureX = box[0];
        o.Position.SignatureY = box[1];
        o.Position.SignatureWidth = box[2];
        o.Position.SignatureHeight = box[3];
    });
}

QString writeFixture(const QString& name, const QByteArray& bytes)
{
    const QString path = testTempDir() + "/" + name;
    writeFileBytes(path, bytes);
    return path;
}

// Builds keys for generation 0 only; the test with a generation 2 object writes its key out in
// full.
QString objectKey(int number) { return QString("obj:%1 0 R").arg(number); }

// Tolerances along x and along y.
struct Tolerance {
    double X = 0.01, Y = 0.01;
};

void expectRect(const std::array<double, 4>& got, const std::array<double, 4>& want, Tolerance tolerance,
                const std::string& what)
{
    // Coordinates 0 and 2 of a rectangle are x values and 1 and 3 are y values, hence the choice
    // of tolerance by i % 2.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], want[i], i % 2 ? tolerance.Y : tolerance.X) << what << " coordinate " << i;
}

// The form, signature and widget of a new field as qpdf reads them.
void expectNewField(const QJsonObject& objects, const TSignResult& r, int pageObject, bool visible,
                    const std::array<double, 4>& rect, const std::string& what, Tolerance tolerance = {})
{
    // The widget is looked up by the name the signing reported. Its key, such as "obj:8 0 R",
    // without the first four characters is the reference that the page and the form must both
    // contain.
    QString key;
    const QJsonObject widget = QpdfFieldNamed(objects, r.FieldName, &key);
    // A failed ASSERT leaves this helper but not the test that called it, so a loop over several
    // fields goes on to the next.
    ASSERT_FALSE(widget.isEmpty()) << what << ": no widget named " << r.FieldName.toStdString();
    EXPECT_EQ(widget["/FT"].toString(), "/Sig") << what;
    EXPECT_EQ(widget["/Subtype"].toString(), "/Widget") << what;
    // 132 is 4 + 128, the annotation flags for printing and for being locked.
    EXPECT_EQ(widget["/F"].toInt(), 132) << what;
    EXPECT_EQ(widget["/P"].toString(), QString("%1 0 R").arg(pageObject)) << what;
    expectRect(JsonRect(widget), rect, tolerance, what);
    EXPECT_EQ(widget.contains("/AP"), visible) << what;
    // /V reads as a reference such as "7 0 R", so putting "obj:" before it gives the key of the
    // signature dictionary.
    const QJsonObject sig = objects[QString("obj:%1").arg(widget["/V"].toString())].toObject();
    EXPECT_EQ(sig["/Type"].toString(), "/Sig") << what;
    EXPECT_EQ(sig["/SubFilter"].toString(), "/adbe.pkcs7.detached") << what;
    // The page lists the widget, and so does the form, which signs.
    const QString ref = key.mid(4);
    const QJsonObject page = objects[objectKey(pageObject)].toObject();
    // An entry can hold the array itself or a reference to it, and qpdf shows a reference as a
    // string. Both forms are legal, so the helper follows the reference if there is one; the form
    // is treated the same way below.
    QJsonArray annots = page["/Annots"].toArray();
    if (page["/Annots"].isString())
        annots = objects["obj:" + page["/Annots"].toString()].toArray();
    EXPECT_TRUE(annots.contains(ref)) << what;
    // Object 1 is the catalog in the fixtures. A file that qpdf has rewritten may number it
    // differently and does not suit this helper.
    const QJsonObject catalog = objects[objectKey(1)].toObject();
    QJsonObject form = catalog["/AcroForm"].toObject();
    if (catalog["/AcroForm"].isString())
        form = objects["obj:" + catalog["/AcroForm"].toString()].toObject();
    // 3 is 1 + 2: the document has signatures, and it may only be changed by appending.
    EXPECT_EQ(form["/SigFlags"].toInt(), 3) << what;
    EXPECT_TRUE(form["/Fields"].toArray().contains(ref)) << what;
}

// ---- Where a new field goes ------------------------------------------------------

TEST(Signing, NineGridCellsAgainstTheCropBoxEachSignedOverTheLast)
{
    REQUIRE_SIGNING_TOOLS();
    ImageAppearance look;
    const QByteArray source = OnePagePdf();
    QString current = writeFixture("grid-0.pdf", source);
    // The crop box is [50 60 550 760]: its middle is (300, 410); the box is
    // 120 by 40.
    const std::array<double, 2> corners[9] = {{50, 720},  {240, 720}, {430, 720}, {50, 390}, {240, 390},
                                              {430, 390}, {50, 60},   {240, 60},  {430, 60}};
    std::vector<TSignResult> results;
    for (int cell = 0; cell < 9; ++cell) {
        const QString next = testTempDir() + QString("/grid-%1.pdf").arg(cell + 1);
        // Cells run from the top left, row by row. For cell 4, the middle, x is 300 - 60 = 240 and
        // y is 410 - 20 = 390; for cell 2 the box touches the crop box's right and top edges at
        // 550 - 120 = 430 and 760 - 40 = 720.
        const SignRun run = signWith(ecId(), current, next, [&](TSignDocumentOptions& o, TPDFSignDocument&) {
            o.Appearance = look.Image;
            o.Position.SignPositionType = 1;
            o.Position.RelativeMainPosition = uint8_t(cell);
            o.Position.SignatureWidth = 120;
            o.Position.SignatureHeight = 40;
        });
        ASSERT_TRUE(run.Ok) << run.Error.toStdString();
        results.push_back(run.Result);
        current = next;
    }
    // The nine fields are read from the last file alone, which also shows that later signatures
    // left the earlier fields where they were.
    const QJsonObject objects = QpdfObjects(current);
    const int page = QpdfPageObjects(current).at(0);
    for (int cell = 0; cell < 9; ++cell) {
        const auto [x, y] = corners[cell];
        expectNewField(objects, results[size_t(cell)], page, true, {x, y, x + 120, y + 40},
                       "cell " + std::to_string(cell));
    }
    // Compared with the unsigned original, so the nine revisions together must have kept its bytes
    // as their prefix.
    EXPECT_EQ(JudgeSigned(current, source, 9, ecId()), QString());
}

TEST(Signing, PlacementsOfANewField)
{
    REQUIRE_SIGNING_TOOLS();
    TESSIVO_REQUIRE_TOOL("pdftotext");
    ImageAppearance look;
    const QString three = writeFixture("three.pdf", ThreePagesWithTotalPdf());
    // Where the keyword stands by poppler, in page space (y upwards).
    const ProcessResult bbox = runProcess("pdftotext", {"-f", "2", "-l", "2", "-bbox", three, "-"});
    static const QRegularExpression word(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">Total</word>)re");
    const auto m = word.match(QString::fromUtf8(bbox.out));
    ASSERT_TRUE(m.hasMatch()) << bbox.out.toStdString();
    // poppler measures y downwards from the top of the page. The page is 792 points high, so a
    // yMin of 480 becomes 312, and t is greater than b.
    const double l = m.captured(1).toDouble(), t = 792 - m.captured(2).toDouble(), r = m.captured(3).toDouble(),
                 b = 792 - m.captured(4).toDouble();

    struct Case {
        const char* name;
        TSignPosition position;
        bool visible;
        int page; // from 0
        std::array<double, 4> rect;
        // Along the line the engine and poppler agree within a point; across
        // it the engine's box takes the font's ascent and descent.
        Tolerance tolerance = {};
    };
    // SignPosPageIndex counts from 1 and the expected page from 0, so 3 becomes 2. Against a
    // keyword the signature lies outside the word: position 2 puts its lower left corner at the
    // word's upper right one, and position 7 hangs it centred below. For a word from 230 to 260
    // the centred x is 230 + (30 - 100) / 2 = 195, which ends at 295 and shares the word's middle,
    // 245.
    const Case cases[] = {
        {"absolute on page 3",
         {.SignatureWidth = 100, .SignatureHeight = 30, .SignPosPageIndex = 3, .SignatureX = 72.5, .SignatureY = 144},
         true, 2, {72.5, 144, 172.5, 174}},
        {"right of the keyword, its top, offset",
         {.SignatureWidth = 100, .SignatureHeight = 30, .SignPosPagesList = "1-3", .RelativeKeyword = "Total",
          .SignPositionType = 1, .RelativeMainPosition = 2, .SignatureX = 3, .SignatureY = 4,
          .RelativeToKeywordPosition = true},
         true, 1, {r + 3, t + 4, r + 103, t + 34}, {1, 6}},
        {"centred under the keyword",
         {.SignatureWidth = 100, .SignatureHeight = 30, .SignPosPagesList = "2", .RelativeKeyword = "Total",
          .SignPositionType = 1, .RelativeMainPosition = 7, .RelativeToKeywordPosition = true},
         true, 1, {l + ((r - l) - 100) / 2, b - 30, l + ((r - l) - 100) / 2 + 100, b}, {1, 6}},
        {"page 0 goes to the first page",
         {.SignatureWidth = 100, .SignatureHeight = 30, .SignPosPageIndex = 0, .SignatureX = 10, .SignatureY = 20},
         true, 0, {10, 20, 110, 50}},
        {"a page past the last goes to the first page",
         {.SignatureWidth = 100, .SignatureHeight = 30, .SignPosPageIndex = 9, .SignatureX = 10, .SignatureY = 20},
         true, 0, {10, 20, 110, 50}},
        {"invisible on page 2",
         {.SignatureWidth = 100, .SignatureHeight = 30, .SignPosPageIndex = 2, .SignatureX = 10, .SignatureY = 20},
         false, 1, {0, 0, 0, 0}},
    };
    // Maps the expected page index to the object that expectNewField looks up; the expected size
    // is asserted so that the indexing in the loop stays in range.
    const std::vector<int> pages = QpdfPageObjects(three);
    ASSERT_EQ(pages.size(), 3u);
    int n = 0;
    for (const Case& c : cases) {
        const QString out = testTempDir() + QString("/placed-%1.pdf").arg(n++);
        const SignRun run = signWith(ecId(), three, out, [&](TSignDocumentOptions& o, TPDFSignDocument&) {
            // The invisible case also gives a size and a position. Without an appearance they are
            // not used, and its widget gets a rectangle of zeros.
            o.Position = c.position;
            if (c.visible)
                o.Appearance = look.Image;
        });
        ASSERT_TRUE(run.Ok) << c.name << ": " << run.Error.toStdString();
        EXPECT_EQ(run.Result.PageIndex, c.page) << c.name;
        expectNewField(QpdfObjects(out), run.Result, pages[size_t(c.page)], c.visible, c.rect, c.name, c.tolerance);
        EXPECT_EQ(JudgeSigned(out, readFileBytes(three), 1, ecId()), QString()) << c.name;
        // n was already advanced when the output was named, so 2 means the second case, the
        // keyword searched on pages 1-3. That list gives the maximum of 3 in the steps.
        if (n == 2) {
            // The keyword search reported its start, each page it looked at
            // and its end: it stopped at page 2, where the keyword is.
            const std::vector<std::tuple<int, int, int>> steps = {{3, 0, 0}, {3, 1, 1}, {3, 2, 1}, {0, 0, 2}};
            EXPECT_EQ(run.Progress, steps);
        }
    }
}

// Coordinates are written with a point whatever the user's locale.
TEST(Signing, DecimalCommaLocale)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("openssl");
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    ImageAppearance look;
    const QString in = writeFixture("comma.pdf", ThreePagesWithTotalPdf()), out = testTempDir() + "/comma-signed.pdf";
    // All but the x origin test the sums as well: 72.5 + 100.5 is written as 173 without decimals,
    // and 144.25 + 30 as 174.25.
    const SignRun run = signVisibleAt(look, in, out, {72.5, 144.25, 100.5, 30});
    ASSERT_TRUE(run.Ok) << run.Error.toStdString();
    const QJsonObject objects = QpdfObjects(out);
    const QJsonObject widget = QpdfFieldNamed(objects, run.Result.FieldName);
    expectRect(JsonRect(widget), {72.5, 144.25, 173, 174.25}, {}, "widget");
    const QString form = widget["/AP"].toObject()["/N"].toString();
    // The appearance is a stream, whose dictionary QpdfObjects does not give, so qpdf prints the
    // object by its number. Its box equals the widget's rectangle because the picture is drawn in
    // page coordinates.
    const ProcessResult shown = runProcess("qpdf", {"--show-object=" + form.section(' ', 0, 0), out});
    EXPECT_TRUE(shown.out.contains("/BBox [ 72.5 144.25 173 174.25 ]")) << shown.out.toStdString();
}

TEST(Signing, KeywordFoundInAFileThatOpensWithItsPassword)
{
    REQUIRE_SIGNING_TOOLS();
    const QString plain = writeFixture("locked-plain.pdf", ThreePagesWithTotalPdf());
    const QString locked = testTempDir() + "/locked.pdf", out = testTempDir() + "/locked-signed.pdf";
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "user", "owner", "256", "--", plain, locked}).exitCode, 0);
    // The password is set on the document before SignFile opens it. The page list "1-" has no
    // upper end and so reaches the last page.
    const SignRun run = signWith(ecId(), locked, out, [](TSignDocumentOptions& o, TPDFSignDocument& d) {
        d.Password = QStringLiteral("user");
        o.Position.SignPositionType = 1;
        o.Position.RelativeToKeywordPosition = true;
        o.Position.RelativeKeyword = "Total";
        o.Position.SignPosPagesList = "1-";
    });
    ASSERT_TRUE(run.Ok) << run.Error.toStdString();
    // Finding the word on the second page requires the search to read decrypted page content.
    EXPECT_EQ(run.Result.PageIndex, 1);
    EXPECT_EQ(JudgeSigned(out, readFileBytes(locked), 1, ecId(), true, "user"), QString());
}

TEST(Signing, ANewWidgetNameNeverMergesWithAFieldOfTheForm)
{
    REQUIRE_SIGNING_TOOLS();
    // Six objects: the signature takes 7 and the widget 8, whose name
    // "Sign8" a text field already has.
    const QString in = writeFixture(
        "named.pdf", BuildPdf({"<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[6 0 R]>>>>",
                               "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                               "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 5 0 R>>", "<<>>",
                               StreamObject("0 0 m"), "<</FT/Tx/T(Sign8)/V(text)>>"}));
    // No setup is passed, so this is an invisible signature whose field name the library chooses
    // from the widget's object number.
    const SignRun run = signWith(ecId(), in, testTempDir() + "/named-signed.pdf");
    ASSERT_TRUE(run.Ok) << run.Error.toStdString();
    // Two fields with the same full name would count as one field, so the clash is resolved with a
    // suffix. The text field must keep its own name, which is checked next.
    EXPECT_EQ(run.Result.FieldName, "Sign8_1");
    const QJsonObject objects = QpdfObjects(testTempDir() + "/named-signed.pdf");
    EXPECT_EQ(objects[objectKey(6)].toObject()["/T"].toString(), "u:Sign8");
    EXPECT_FALSE(QpdfFieldNamed(objects, "Sign8_1").isEmpty());
    EXPECT_EQ(JudgeSigned(testTempDir() + "/named-signed.pdf", readFileBytes(in), 1, ecId()), QString());
}

// ---- Empty fields ----------------------------------------------------------------

TEST(Signing, EmptyFieldsListed)
{
    struct Case {
        const char* name;
        QByteArray pdf;
        QString wanted;
        QStringList names, texts;
        std::vector<int> pages;
        std::array<float, 4> firstRect;
    };
    // The reversed rectangle [420 220 120 160] has to come back in order, as {120, 160, 420, 220}.
    // Pages count from 0, so the kid widget on the second page reports 1.
    const Case cases[] = {
        {"own widget", EmptyFieldPdf(), {}, {"Approval"}, {"Approval (Boss)"}, {0}, {300, 100, 500, 160}},
        {"kid widget, reversed rectangle", KidWidgetFieldPdf(), {}, {"Form.Kid"}, {"Form.Kid"}, {1},
         {120, 160, 420, 220}},
        {"by full name", KidWidgetFieldPdf(), "Form.Kid", {"Form.Kid"}, {"Form.Kid"}, {1}, {120, 160, 420, 220}},
        {"a name of none", EmptyFieldPdf(), "Kid", {}, {}, {}, {}},
        {"no form", OnePagePdf(), {}, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        const QString file = writeFixture("fields.pdf", c.pdf);
        // A new document for each case, so that no list or open file carries over from the case
        // before.
        TPDFSignDocument doc(TDocOpenParams{});
        std::vector<std::unique_ptr<TSigFieldInfo>> list;
        EXPECT_EQ(doc.GetEmptySignatureFields(file, list, c.wanted), c.names.size()) << c.name;
        EXPECT_EQ(doc.Document(), nullptr) << c.name << ": the file it opened is closed again";
        QStringList names, texts;
        std::vector<int> pages;
        for (const auto& info : list) {
            names << info->FullName;
            texts << info->Text;
            pages.push_back(info->PageIndex);
        }
        EXPECT_EQ(names, c.names) << c.name;
        EXPECT_EQ(texts, c.texts) << c.name;
        EXPECT_EQ(pages, c.pages) << c.name;
        // Cases that expect no field have no first rectangle to compare, and front() on an empty
        // list is undefined.
        if (!list.empty()) {
            EXPECT_EQ(list.front()->Rect, c.firstRect) << c.name;
        }
    }
}

// A field's own widget object at generation 2: what is rewritten keeps it.
QByteArray withGeneration2(QByteArray pdf)
{
    // Each replacement has the same length as what it replaces, so the offsets in the
    // cross-reference table stay right. The argument is taken by value, which leaves the caller's
    // file alone.
    pdf.replace("6 0 obj", "6 2 obj");
    pdf.replace("6 0 R", "6 2 R");
    // The header "xref\n0 7\n" is 9 bytes and each entry is 20, so entry 6 begins 9 + 120 bytes
    // after the word xref. This needs a classic table of exactly seven entries.
    const int entry = pdf.indexOf("xref\n0 7\n") + 9 + 20 * 6;
    // An entry starts with a ten-digit offset and a space, so its five-digit generation number
    // begins at byte 11.
    pdf.replace(entry + 11, 5, "00002");
    return pdf;
}

TEST(Signing, EmptyFieldSignedThenSignedAgainInEveryFileKind)
{
    REQUIRE_SIGNING_TOOLS();
    ImageAppearance look;
    const QString plain = writeFixture("field.pdf", EmptyFieldPdf());
    const QString packed = testTempDir() + "/field-objstm.pdf";
    const QString aes = testTempDir() + "/field-aes256.pdf";
    // Made by qpdf from the plain file, so that the field lies in a compressed object stream. qpdf
    // may renumber what it rewrites, which is why this case names no field key.
    ASSERT_EQ(runProcess("qpdf", {"--object-streams=generate", plain, packed}).exitCode, 0);
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "", "owner", "256", "--", plain, aes}).exitCode, 0);
    struct Case {
        const char* name;
        QString file;
        QString password; // null: not encrypted
        QString fieldKey;
    };
    const Case cases[] = {
        {"classic table", plain, {}, "obj:6 0 R"},
        {"cross-reference stream", writeFixture("field-xrefstm.pdf", EmptyFieldPdf(true)), {}, "obj:6 0 R"},
        {"object streams", packed, {}, {}},
        {"AES-256, empty user password", aes, "", {}},
        {"generation 2", writeFixture("field-gen2.pdf", withGeneration2(EmptyFieldPdf())), {}, "obj:6 2 R"},
    };
    // The check mark is not in PDF's one-byte text encoding, so the reason has to be stored as
    // Unicode to be read back the same.
    const QString reason = QString::fromUtf8("Approved \u2713");
    for (const Case& c : cases) {
        const QByteArray source = readFileBytes(c.file);
        const QString once = testTempDir() + "/once.pdf", twice = testTempDir() + "/twice.pdf";
        // The field is named without its position: page and rectangle come from the field that is
        // already there.
        const SignRun first = signWith(ecId(), c.file, once, [&](TSignDocumentOptions& o, TPDFSignDocument&) {
            o.SignatureFieldName = "Approval";
            o.Appearance = look.Image;
            o.SignersName = "Signer Name";
            o.SignersReason = reason;
            o.SignersLocation = "Zürich";
            o.SignersContactInfo = "desk 4";
        });
        ASSERT_TRUE(first.Ok) << c.name << ": " << first.Error.toStdString();
        EXPECT_EQ(first.Result.FieldName, "Approval") << c.name;
        expectRect(first.Result.Rect, {300, 100, 500, 160}, {}, c.name);
        // The prefix check inside shows that signing appended to the file in its own format
        // instead of rewriting it.
        EXPECT_EQ(JudgeSigned(once, source, 1, ecId(), true, c.password), QString()) << c.name;

        // The field is filled: it takes the signature, stays where it was
        // and is drawn; the strings read back through the file's handler.
        const QJsonObject objects = QpdfObjects(once, c.password);
        QString key;
        const QJsonObject field = QpdfFieldNamed(objects, "Approval", &key);
        if (!c.fieldKey.isEmpty()) {
            // A rewritten object must keep both its number and its generation; a changed
            // generation would leave the form's and the page's references pointing nowhere.
            EXPECT_EQ(key, c.fieldKey) << c.name;
        }
        // The field started with /F 4, printing only; signing adds the locked flag.
        EXPECT_EQ(field["/F"].toInt(), 132) << c.name;
        EXPECT_TRUE(field.contains("/AP")) << c.name;
        expectRect(JsonRect(field), {300, 100, 500, 160}, {}, c.name);
        const QJsonObject sig = objects["obj:" + field["/V"].toString()].toObject();
        EXPECT_EQ(sig["/Reason"].toString(), "u:" + reason) << c.name;
        EXPECT_EQ(sig["/Location"].toString(), QString::fromUtf8("u:Zürich")) << c.name;
        EXPECT_EQ(sig["/Name"].toString(), "u:Signer Name") << c.name;
        EXPECT_EQ(sig["/ContactInfo"].toString(), "u:desk 4") << c.name;
        // Fourteen digits for date and time, then a zone written like +01'00' or a plain Z.
        EXPECT_TRUE(QRegularExpression(R"(^u:D:\d{14}([+-]\d\d'\d\d'|Z)$)").match(sig["/M"].toString()).hasMatch())
            << c.name << ": " << sig["/M"].toString().toStdString();
        EXPECT_EQ(sig["/Prop_Build"].toObject()["/App"].toObject()["/OS"].toArray(), QJsonArray{"/Linux"}) << c.name;

        // The second signature names no field, so it gets a new one beside the filled field.
        const SignRun second = signWith(ecId(), once, twice);
        ASSERT_TRUE(second.Ok) << c.name << ": " << second.Error.toStdString();
        // The once-signed file is the source now, and a count of 2 requires the first signature to
        // remain valid under the second.
        EXPECT_EQ(JudgeSigned(twice, readFileBytes(once), 2, ecId(), true, c.password), QString()) << c.name;
    }
}

TEST(Signing, FieldWhoseWidgetIsAKidIsDrawnOnTheKid)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("openssl");
    ImageAppearance look;
    const QByteArray source = KidWidgetFieldPdf();
    const QString in = writeFixture("kid.pdf", source), out = testTempDir() + "/kid-signed.pdf";
    // The field is found by its full name, parent and kid joined with a point, unlike
    // QpdfFieldNamed, which compares a single /T.
    const SignRun run = signWith(ecId(), in, out, [&](TSignDocumentOptions& o, TPDFSignDocument&) {
        o.SignatureFieldName = "Form.Kid";
        o.Appearance = look.Image;
    });
    ASSERT_TRUE(run.Ok) << run.Error.toStdString();
    EXPECT_EQ(run.Result.PageIndex, 1);
    const QJsonObject objects = QpdfObjects(out);
    // Object 6 is the field and 10 its widget, and signing has to divide the entries between them:
    // the value goes to the field, and the appearance and flags go to the widget.
    const QJsonObject field = objects[objectKey(6)].toObject(), widget = objects[objectKey(10)].toObject();
    EXPECT_TRUE(objects["obj:" + field["/V"].toString()].toObject()["/Type"] == "/Sig");
    EXPECT_FALSE(field.contains("/AP"));
    EXPECT_FALSE(field.contains("/Rect"));
    EXPECT_TRUE(widget.contains("/AP"));
    EXPECT_EQ(widget["/F"].toInt(), 132);
    expectRect(JsonRect(widget), {120, 160, 420, 220}, {}, "widget");
    // The indirect form and its indirect field list stay as they were: the
    // form only learns that it is signed.
    EXPECT_EQ(objects[objectKey(9)].toObject()["/SigFlags"].toInt(), 3);
    EXPECT_EQ(objects[objectKey(11)].toArray(), QJsonArray{"7 0 R"});
    EXPECT_EQ(JudgeSigned(out, source, 1, ecId(), false), QString());
    // Opens the signed file anew and asks for any empty field, so this covers how the library
    // itself reads a value that sits on the parent of the widget.
    TPDFSignDocument doc(TDocOpenParams{});
    std::vector<std::unique_ptr<TSigFieldInfo>> left;
    EXPECT_EQ(doc.GetEmptySignatureFields(out, left, {}), 0) << "a signed field is no longer empty";
}

TEST(Signing, AVisibleSignatureShowsItsPicture)
{
    REQUIRE_SIGNING_TOOLS();
    TESSIVO_REQUIRE_TOOL("pdftoppm");
    ImageAppearance look;
    const QString in = writeFixture("picture.pdf", ThreePagesWithTotalPdf()), out = testTempDir() + "/picture-signed.pdf";
    const SignRun run = signVisibleAt(look, in, out, {100, 500, 160, 80});
    ASSERT_TRUE(run.Ok) << run.Error.toStdString();
    // At 72 dpi a point is a pixel; the box's top is 792 - 580 from the top.
    const QString prefix = testTempDir() + "/grab";
    // Cuts exactly the signature's box out of the page, so the grabbed picture can be compared
    // with the stamp from its first pixel on.
    const ProcessResult grab = runProcess("pdftoppm", {"-r", "72", "-f", "1", "-l", "1", "-x", "100", "-y", "212",
                                                       "-W", "160", "-H", "80", "-png", "-singlefile", out, prefix});
    ASSERT_EQ(grab.exitCode, 0) << grab.err.toStdString();
    const QImage shown(prefix + ".png");
    // Asserted, not just expected, because the loop reads pixels at fixed positions up to 155 and
    // 75.
    ASSERT_EQ(shown.size(), QSize(160, 80));
    // Four times the picture's 40 by 20, the same factor both ways.
    const QImage want = QImage(look.Png).scaled(160, 80);
    // The edges where two quarters meet may blend; the rest must be the
    // picture's colour.
    int compared = 0;
    double difference = 0;
    for (int y = 4; y < 76; ++y)
        for (int x = 4; x < 156; ++x) {
            // Leaves out a band of seven pixels along each seam. With the four-pixel border that
            // leaves 145 columns by 65 rows, 9425 pixels.
            if (std::abs(x - 80) < 4 || std::abs(y - 40) < 4)
                continue;
            const QRgb a = shown.pixel(x, y), b = want.pixel(x, y);
            // The sum of the three channels runs from 0 to 765. Red where blue should be gives
            // 510, so a flipped picture lies far above the limit of 12, while slight colour
            // rounding stays below it.
            difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            ++compared;
        }
    EXPECT_LT(difference / compared, 12.0) << "mean difference per pixel over " << compared << " pixels";
    EXPECT_EQ(JudgeSigned(out, readFileBytes(in), 1, ecId()), QString());
}

// ---- Refusals --------------------------------------------------------------------

TEST(Signing, RefusalsWriteNothing)
{
    // error is a part of the expected message. notice is for cases in which the document also
    // reports through OnFileError; the others must report nothing there.
    struct Case {
        const char* name;
        QByteArray pdf;
        SignSetup setup;
        QString error;
        QString notice = {};
    };
    // Makes a setup that searches for a word on the listed pages. Both arguments are captured by
    // value because the setup runs after this call has returned.
    const auto keyword = [](const QString& word, const QByteArray& rule) {
        return [word, rule](TSignDocumentOptions& o, TPDFSignDocument&) {
            o.Position.SignPositionType = 1;
            o.Position.RelativeToKeywordPosition = true;
            o.Position.RelativeKeyword = word;
            o.Position.SignPosPagesList = rule;
        };
    };
    // "Total" stands on page 2 alone, so the list "1,3" must miss it even though the document
    // contains it. The other cases cover names, permissions, space in the file and geometry.
    const Case cases[] = {
        {"a field of no such name", EmptyFieldPdf(),
         [](TSignDocumentOptions& o, TPDFSignDocument&) { o.SignatureFieldName = "Nope"; }, "Field \"Nope\" not found"},
        {"a keyword nowhere", ThreePagesWithTotalPdf(), keyword("Subtotal", "1-3"),
         "Positioning keyword not found", "5:Positioning keyword not found:source.pdf"},
        {"a keyword only on a page not listed", ThreePagesWithTotalPdf(), keyword("Total", "1,3"),
         "Positioning keyword not found", "5:Positioning keyword not found:source.pdf"},
        {"a page rule that does not parse", ThreePagesWithTotalPdf(), keyword("Total", "1-x"), "is not valid"},
        {"cancelled during the search", ThreePagesWithTotalPdf(),
         [&keyword](TSignDocumentOptions& o, TPDFSignDocument& d) {
             // Sets up the ordinary keyword search first and then replaces the progress callback
             // that signWith installed, so this run records no progress.
             keyword("Total", "1-3")(o, d);
             d.OnProgress = [](int32_t, int32_t position, bool& cancel, const TUpdateProgressInfo&) {
                 // Position 1 is reported at the first page, before the search gets to the keyword
                 // on page 2, so the run stops before it has found a place to sign.
                 cancel = position == 1;
             };
         },
         "cancelled"},
        {"a placeholder too small", EmptyFieldPdf(),
         [](TSignDocumentOptions&, TPDFSignDocument& d) { d.ReservedOverride = 64; }, "does not fit the 64 bytes"},
        {"certified to allow no changes", CertifiedNoChangesPdf(), {}, "certified to allow no changes"},
        {"no pages", BuildPdf({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[]/Count 0>>"}), {},
         "the document has no pages"},
        {"a visible signature of no size", OnePagePdf(),
         [](TSignDocumentOptions& o, TPDFSignDocument&) {
             // Static because the setup returns before signing starts: a local picture would be
             // gone by then and the appearance pointer would dangle. No size is set, which is what
             // the case is about.
             static ImageAppearance look;
             o.Appearance = look.Image;
         },
         "needs a width and a height"},
    };
    for (const Case& c : cases) {
        // Each case writes the same name again, since the expected notices contain it. The output
        // is removed first, so a leftover file cannot be taken for one written by this case.
        const QString in = writeFixture("source.pdf", c.pdf), out = testTempDir() + "/refused.pdf";
        QFile::remove(out);
        const SignRun run = signWith(ecId(), in, out, c.setup);
        EXPECT_FALSE(run.Ok) << c.name;
        EXPECT_TRUE(run.Error.contains(c.error)) << c.name << ": " << run.Error.toStdString();
        EXPECT_EQ(run.Notices, c.notice.isEmpty() ? QStringList() : QStringList{c.notice}) << c.name;
        EXPECT_FALSE(QFile::exists(out)) << c.name;
        // The input is compared as well, because a refusal must leave the source untouched and not
        // just write no output.
        EXPECT_EQ(readFileBytes(in), c.pdf) << c.name;
    }
}

} // namespace
