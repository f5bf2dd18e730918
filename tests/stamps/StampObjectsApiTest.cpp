// The shape, picture and PDF-page stamps driven directly: their records in
// every model version, written here byte by byte, read and saved again as
// version 8; carried files landing under their leaf names; the drawn sizes
// of the kinds' edge cases; page sequences and the source page they choose.

#include "stamps/objects/StampImageObject.h"
#include "stamps/objects/StampObjectKinds.h"
#include "stamps/objects/StampPDFPageObject.h"
#include "stamps/objects/StampShapeObject.h"

#include "core/files/TempFiles.h"
#include "pdf/engine/geometry/PdfGeometry.h"

#include "StampingTestUtil.h"

#include <QBuffer>
#include <QFileInfo>
#include <QtEndian>

using namespace tessivo::test;
using namespace tessivo::test::stamps;
using namespace tessivo::pdf::engine;
using namespace tessivo::stamps;

namespace {

// Gives the four bytes of v lowest first on every host, negatives in two's complement: -4 becomes
// FC FF FF FF.
QByteArray le32(int32_t v)
{
    char b[4];
    qToLittleEndian<qint32>(v, b);
    // The explicit length matters: b has no terminator, and small numbers hold zero bytes that
    // would end a C string early.
    return QByteArray(b, 4);
}

// A length-prefixed string with no terminator. The prefix counts bytes, not characters, so the
// same name is longer in UTF-8 than in a one-byte code page.
QByteArray str(const QByteArray& s) { return le32(int32_t(s.size())) + s; }

// The common fields of an object of the version: anchor 4, rotation 0,
// offsets 3 and -4, layer 1, opacity 100, no actions.
QByteArray common(uint8_t kind, int version)
{
    // Kind and anchor take bytes 0 and 1, the rotation 2 to 5, the offsets 6 to 13. The version 0
    // cases below patch the offsets by that position, so a change to this order must be carried
    // there.
    QByteArray out = QByteArray(1, char(kind)) + '\x04' + le32(0) + le32(3) + le32(-4);
    out += le32(1) + le32(2) + le32(3) + le32(4) + '\x01' + le32(100);
    // The end of the common fields differs by version: nothing in version 0, a four-byte zero in 1
    // to 5, three bytes from 6 on. Those three start with a zero byte, hence the explicit length.
    if (version >= 1 && version <= 5)
        out += le32(0);
    else if (version >= 6)
        out += QByteArray("\x00\x01\x00", 3);
    return out;
}

// A model of the version holding one object record.
QByteArray model(int version, const QByteArray& object, bool embed = false);

// What this build writes: version 8's records under the current version's
// header (version 9 changed only the text kind's barcode numbers).
QByteArray savedModel(const QByteArray& object)
{
    QByteArray out = model(8, object);
    // The signature "Quor15st" fills bytes 0 to 7, so the version digit is byte 8. Overwriting one
    // byte works while the current version is a single digit.
    out[8] = char('0' + kStampModelVersion);
    return out;
}

// Builds signature, version digit, object count, the object, then a tail that grows with the
// version: none in version 0, 18 zero bytes from 1, and from 5 nine more, made of the embed flag,
// four option bytes and a four-byte zero.
QByteArray model(int version, const QByteArray& object, bool embed)
{
    QByteArray out = "Quor15st" + QByteArray::number(version) + le32(1) + object;
    if (version >= 1)
        out += QByteArray(16, '\0') + QByteArray(2, '\0');
    if (version >= 5)
        out += QByteArray(1, embed ? '\x01' : '\x00') + QByteArray("\x00\x01\x01\x00", 4) + le32(0);
    return out;
}

// A failed load is reported here with the list's own message, but EXPECT does not end the calling
// test. The result is returned so that callers can stop with ASSERT before they touch objects that
// were not read.
bool load(TStampObjectList& m, const QByteArray& bytes)
{
    QBuffer b;
    // The data is set before the buffer is opened, since QBuffer ignores setData while it is open.
    b.setData(bytes);
    b.open(QIODevice::ReadOnly);
    const bool ok = m.LoadFromStream(b);
    EXPECT_TRUE(ok) << m.LastError.toStdString();
    return ok;
}

// Returns whatever was written even when saving failed; the failure is recorded here and the
// caller's comparison then works on the partial bytes.
QByteArray save(TStampObjectList& m)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    EXPECT_TRUE(m.SaveToStream(b)) << m.LastError.toStdString();
    return b.data();
}

// Registers the stamp kinds and writes a three-page source PDF before each test. The registration
// outlives the fixture object, so TearDown has to undo it.
class StampObjectsApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterStampObjectKinds();
        dir = testTempDir() + "/";
        source = dir + "source.pdf";
        // Three pages: 200 x 300, 300 x 200 turned by -90, 100 x 100 turned by 180.
        std::map<int, QByteArray> o;
        o[1] = "<</Type/Catalog/Pages 2 0 R>>";
        o[2] = "<</Type/Pages/Kids[3 0 R 4 0 R 5 0 R]/Count 3>>";
        o[3] = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 300]>>";
        // The crop box is 280 x 180, and the quarter turn makes the shown page 180 x 280, which
        // the page sequence test expects.
        o[4] = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 200]/CropBox[10 10 290 190]/Rotate -90>>";
        o[5] = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 100 100]/Rotate 180>>";
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its source file.
        ASSERT_TRUE(writeFileBytes(source, makePdf(o)));
    }
    void TearDown() override
    {
        // Registers an empty entry over each of the three kinds used here, so that later tests in
        // the process do not inherit them.
        for (uint8_t k : {skImage, skShape, skPDFPage})
            RegisterStampObjectKind(k, {});
    }
    QString dir, source;
};

} // namespace

TEST_F(StampObjectsApi, ShapeRecordsOfEveryVersion)
{
    for (int version = 0; version <= 8; ++version) {
        for (uint8_t shapeKind : {0, 1}) {
            // The trace number joins both loop values: 81 is version 8 with shape kind 1.
            SCOPED_TRACE(version * 10 + shapeKind);
            QByteArray record = common(skShape, version) + char(shapeKind) + le32(120) + le32(0) + le32(0x0000FF) +
                                le32(0x00FF00) + '\x00';
            // The radii come before the line width and are present just for a rectangle from
            // version 1 on. A reader that expected them for an ellipse would take the line width
            // for a radius.
            if (shapeKind == 0 && version >= 1)
                record += le32(7) + le32(9);
            if (version >= 2)
                record += le32(5);
            TStampObjectList m;
            ASSERT_TRUE(load(m, model(version, record)));
            const auto* s = dynamic_cast<TStampShapeObject*>(m.GetItem(0));
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->ShapeKind, shapeKind);
            EXPECT_EQ(s->Width, 120);
            EXPECT_EQ(s->Height, 0);
            EXPECT_EQ(s->LineColor, 0xFF);
            EXPECT_EQ(s->FillColor, 0xFF00);
            EXPECT_EQ(s->Filled, 0);
            // Fields that a record of its version lacks must read as 0, so an ellipse has zero
            // radii in every version and a version 0 rectangle does too.
            EXPECT_EQ(s->RadiusX, shapeKind == 0 && version >= 1 ? 7 : 0);
            EXPECT_EQ(s->RadiusY, shapeKind == 0 && version >= 1 ? 9 : 0);
            EXPECT_EQ(s->LineWidth, version >= 2 ? 5 : 0);
            EXPECT_EQ(s->GetDisplayName(), shapeKind == 0 ? "Rectangle" : "Ellipse");
            // Version 8: the radii only for a rectangle, the line width always.
            QByteArray v8 = common(skShape, 8) + char(shapeKind) + le32(120) + le32(0) + le32(0xFF) + le32(0xFF00) + '\x00';
            if (shapeKind == 0)
                v8 += le32(s->RadiusX) + le32(s->RadiusY);
            v8 += le32(s->LineWidth);
            QByteArray want = savedModel(v8);
            // 3 x 8.5 = 25.5 is rounded to 26, and -4 x 8.5 = -34. The eight bytes from position 6
            // of the common fields are exchanged, which leaves the length unchanged.
            if (version == 0) // offsets of version 0 are read times 8.5
                want.replace(common(skShape, 8), common(skShape, 8).replace(6, 8, le32(26) + le32(-34)));
            // Comparing whole streams also catches a field written twice, left out or out of
            // order, which checks of the loaded values would miss.
            EXPECT_EQ(save(m), want);
        }
    }
}

TEST_F(StampObjectsApi, PictureRecordsOfEveryVersion)
{
    for (int version = 0; version <= 8; ++version) {
        SCOPED_TRACE(version);
        // "café.png" in the code page of versions before 8, in UTF-8 from it.
        const QByteArray name = version < 8 ? QByteArray("/pics/caf\xE9.png") : QByteArray("/pics/caf\xC3\xA9.png");
        QByteArray record = common(skImage, version) + str(name) + le32(40);
        // Version 0 stores a single percentage; the height percentage, the proportions flag and
        // the frame index follow from version 1.
        if (version >= 1)
            record += le32(60) + '\x00' + le32(2);
        TStampObjectList m;
        ASSERT_TRUE(load(m, model(version, record)));
        const auto* p = dynamic_cast<TStampImageObject*>(m.GetItem(0));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->ImageFileName, QString::fromUtf8("/pics/caf\xC3\xA9.png"));
        EXPECT_EQ(p->StoredFileName, p->ImageFileName);
        EXPECT_EQ(p->WidthPercent, 40);
        // The one percentage of version 0 serves both directions, 40 and 40, with the proportions
        // kept and the first frame shown.
        EXPECT_EQ(p->HeightPercent, version >= 1 ? 60 : 40);
        EXPECT_EQ(p->KeepAspectRatio, version >= 1 ? 0 : 1);
        EXPECT_EQ(p->FrameIndex, version >= 1 ? 2 : 0);
        const QByteArray utf8 = "/pics/caf\xC3\xA9.png";
        // The saved name is UTF-8 whatever the record held, so its length prefix grows from 14 to
        // 15 bytes for versions before 8.
        QByteArray want = savedModel(common(skImage, 8) + str(utf8) + le32(40) + le32(p->HeightPercent) +
                                       char(p->KeepAspectRatio) + le32(p->FrameIndex));
        if (version == 0)
            want.replace(common(skImage, 8), common(skImage, 8).replace(6, 8, le32(26) + le32(-34)));
        EXPECT_EQ(save(m), want);
    }
}

TEST_F(StampObjectsApi, PDFPageRecordsOfEveryVersion)
{
    for (int version = 0; version <= 8; ++version) {
        SCOPED_TRACE(version);
        // Unlike the picture record, this one holds both percentages and the proportions flag in
        // version 0 already. The last number is the stored page, 2.
        QByteArray record = common(skPDFPage, version) + str(source.toUtf8()) + le32(50) + le32(0) + '\x01' + le32(2);
        // The rule starts with page 3 while the stored page is 2, so the result shows which of the
        // two decides.
        if (version >= 8)
            record += str("3,1*");
        TStampObjectList m;
        ASSERT_TRUE(load(m, model(version, record)));
        const auto* p = dynamic_cast<TStampPDFPageObject*>(m.GetItem(0));
        ASSERT_NE(p, nullptr);
        // Loading the model already opens the source file, which the page count and the chosen
        // page depend on.
        ASSERT_NE(p->SourceDocument, nullptr) << p->SourceError.toStdString();
        EXPECT_EQ(p->WidthPercent, 50);
        EXPECT_EQ(p->HeightPercent, 0);
        EXPECT_EQ(p->KeepAspectRatio, 1);
        EXPECT_EQ(p->SourcePageCount, 3);
        // Older models take the stored page as their rule.
        EXPECT_EQ(p->PagesSequence, version >= 8 ? "3,1*" : "2");
        EXPECT_EQ(p->SourcePage, version >= 8 ? 3 : 2);
        EXPECT_EQ(p->GetDisplayName(), version >= 8 ? "source.pdf [3,1*]" : "source.pdf [2]");
        // The page written is the one now selected, not the one read: version 8 comes in with 2
        // and goes out with 3. Older records gain a rule, "2", that they did not have.
        QByteArray want = savedModel(common(skPDFPage, 8) + str(source.toUtf8()) + le32(50) + le32(0) + '\x01' +
                                       le32(p->SourcePage) + str(p->PagesSequence.toLatin1()));
        if (version == 0)
            want.replace(common(skPDFPage, 8), common(skPDFPage, 8).replace(6, 8, le32(26) + le32(-34)));
        EXPECT_EQ(save(m), want);
    }
}

// Carried files: read from version 3 on into the private temporary folder
// under the leaf of the stored name, whatever separators it holds; before
// version 3 the name is kept and nothing is read.
TEST_F(StampObjectsApi, CarriedFilesLandUnderTheirLeafName)
{
    // The bytes are no real picture; loading has to copy them out unchanged without decoding them.
    const QByteArray picture = "\x89PNG not checked here";
    const QByteArray pdf = readFileBytes(source);
    // 2 is the last version without carried files, 3 the first with them, and 8 adds the page rule
    // in front of the PDF's bytes.
    for (int version : {2, 3, 8}) {
        SCOPED_TRACE(version);
        // Unescaped, the name mixes both separators and steps upwards; what follows the last
        // separator of either sort is "-evil name.png".
        const QByteArray stored = "emb:\\\\..\\..\\up/over\\-evil name.png";
        QByteArray image = common(skImage, version) + str(stored) + le32(100);
        if (version >= 1)
            image += le32(100) + '\x01' + le32(0);
        QByteArray page = common(skPDFPage, version) + str("emb:\\\\C:\\docs\\form.pdf") + le32(100) + le32(100) +
                          '\x01' + le32(1);
        if (version >= 8)
            page += str("");
        // Each file's bytes follow their own record directly, with a length prefix. If one were
        // left unread, the next object would be read from the wrong place.
        if (version >= 3) {
            image += str(picture);
            page += str(pdf);
        }
        QByteArray bytes = "Quor15st" + QByteArray::number(version) + le32(2) + image + page;
        bytes += QByteArray(18, '\0');
        // Version 3 has no embed flag in its tail, yet its files are read, so the "emb:" start of
        // the name is what marks a carried file there.
        if (version >= 5)
            bytes += QByteArray("\x01\x00\x01\x01\x00", 5) + le32(0);
        TStampObjectList m;
        ASSERT_TRUE(load(m, bytes));
        const auto* p = dynamic_cast<TStampImageObject*>(m.GetItem(0));
        auto* d = dynamic_cast<TStampPDFPageObject*>(m.GetItem(1));
        ASSERT_TRUE(p && d);
        EXPECT_EQ(p->StoredFileName.toUtf8(), stored);
        EXPECT_EQ(p->GetDisplayName(), "-evil name.png");
        if (version < 3) {
            EXPECT_EQ(p->ImageFileName.toUtf8(), stored);
            EXPECT_EQ(d->SourceDocument, nullptr);
            EXPECT_TRUE(d->OutputProblem().contains("form.pdf")) << d->OutputProblem().toStdString();
            // Saved, a name of the carried form is followed by an empty
            // entry, so that the model reads again as it was.
            const QByteArray saved = save(m);
            // The last two zeros are the frame index and the length of the empty file entry.
            // Without that entry a reader of the new version would take the following bytes for
            // the picture's.
            EXPECT_TRUE(saved.contains(str(stored) + le32(100) + le32(100) + '\x01' + le32(0) + le32(0)));
            TStampObjectList again;
            ASSERT_TRUE(load(again, saved));
            EXPECT_EQ(save(again), saved);
            continue;
        }
        const QFileInfo extracted(p->ImageFileName);
        EXPECT_EQ(extracted.absolutePath() + "/", tessivo::GetTempFolder());
        // The leading hyphen of the leaf becomes an underscore on disk, and something is put
        // between base name and extension, so code must take the path from ImageFileName and not
        // build it from the leaf.
        EXPECT_TRUE(extracted.fileName().startsWith("_evil name_")) << extracted.fileName().toStdString();
        EXPECT_TRUE(extracted.fileName().endsWith(".png"));
        EXPECT_EQ(readFileBytes(p->ImageFileName), picture);
        ASSERT_NE(d->SourceDocument, nullptr) << d->SourceError.toStdString();
        EXPECT_EQ(QFileInfo(d->SourceDocument->FileName).absolutePath() + "/", tessivo::GetTempFolder());
        EXPECT_TRUE(QFileInfo(d->SourceDocument->FileName).fileName().startsWith("form_"));
        EXPECT_EQ(d->SourcePage, 1);
        // A version 3 record turns its stored page into the rule "1"; the version 8 record holds
        // an empty rule and keeps its stored page 1.
        const QByteArray rule = version >= 8 ? "" : "1";
        EXPECT_EQ(d->GetDisplayName(), "form.pdf [" + rule + "]");
        // Carried again, under the leaf.
        m.ExtraOptions.EmbedExternalResources = 1;
        const QByteArray again = save(m);
        // The name saved is the prefix and the original leaf, hyphen included. Neither the stored
        // folders nor the changed name of the temporary file go into the model.
        EXPECT_TRUE(again.contains(str("emb:\\\\-evil name.png") + le32(100) + le32(100) + '\x01' + le32(0) +
                                   str(picture)));
        EXPECT_TRUE(again.contains(str("emb:\\\\form.pdf") + le32(100) + le32(100) + '\x01' + le32(1) + str(rule) +
                                   str(pdf)));
        // The path is copied first because Clear destroys the object that p points to.
        const QString file = p->ImageFileName;
        m.Clear();
        EXPECT_FALSE(QFileInfo::exists(file)) << "the extracted file outlives its object";
    }
}

// What the shape draws: a stretched width less the line (595 less 2 x
// (3 div 2) = 593), radii no larger than the shape, the ellipse inscribed.
TEST_F(StampObjectsApi, ShapesDrawTheirEdgeCases)
{
    const TPDFRectRec page = PDFRect(0, 0, 595, 842);
    const struct {
        uint8_t kind;
        int32_t width, height, radiusX, radiusY, line;
        QByteArray path;
    } cases[] = {
        {0, 0, 100, 0, 0, 3, "0.0 0.0 593 100 re "},
        {0, 0, 0, 0, 0, 4, "0.0 0.0 591 838 re "},
        {0, 100, 50, 500, 20, 0, RoundedRectPath(0, 0, 100, 50, 100, 20) + ' '},
        {0, 100, 50, 30, 500, 0, RoundedRectPath(0, 0, 100, 50, 30, 50) + ' '},
        {1, 80, 0, 9, 9, 2, EllipsePath(0, 0, 80, 840) + ' '},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        TStampObjectList m;
        auto* s = static_cast<TStampShapeObject*>(m.AddNewObject(skShape, kStampModelVersion));
        s->ShapeKind = c.kind;
        s->Width = c.width;
        s->Height = c.height;
        s->RadiusX = c.radiusX;
        s->RadiusY = c.radiusY;
        s->LineWidth = c.line;
        // The lowest byte of a colour is red: 0x0000FF is written as 1 0 0, and 0x00FF00 as green.
        s->LineColor = 0x0000FF;
        s->FillColor = 0x00FF00;
        // With this anchor the placement matrix is the identity that the expected text begins
        // with.
        s->Anchor = recPBottomLeft;
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        s->WriteContent(nullptr, page, &out);
        EXPECT_EQ(out.data(), "q 1 0 0 1 0 0 cm 1.00 0.00 0.00 RG " + QByteArray::number(c.line) +
                                  " w 0.00 1.00 0.00 rg " + c.path + "B Q ");
        // Unfilled, the path ends in the operator s, which closes and strokes it, instead of B,
        // and no fill colour is set.
        s->Filled = 0;
        QBuffer stroked;
        stroked.open(QIODevice::WriteOnly);
        s->WriteContent(nullptr, page, &stroked);
        EXPECT_TRUE(stroked.data().endsWith(c.path + "s Q ")) << stroked.data().toStdString();
        EXPECT_FALSE(stroked.data().contains(" rg "));
    }
}

// A picture of 200 x 100 pixels: 200 x 100 points at 100 %; stretched over
// a page 500 points wide keeping its proportions, 500 x 250; on a page 200
// points high, 400 x 200.
TEST_F(StampObjectsApi, PictureSizesFollowTheirPercentages)
{
    // With the proportions kept, 50 % and 0 give 100 x 50, but on a page 40 high the height is cut
    // to 40 while the width stays 100. Without them, 0 and 0 fill the page. Two percentages given,
    // 25 and 300, both hold although the flag is set.
    const struct {
        int32_t wp, hp;
        uint8_t keep;
        double pageW, pageH, w, h;
    } cases[] = {{100, 100, 1, 595, 842, 200, 100}, {0, 0, 1, 500, 842, 500, 250}, {0, 0, 1, 500, 200, 400, 200},
                 {50, 0, 1, 500, 842, 100, 50},     {50, 0, 1, 500, 40, 100, 40},  {0, 0, 0, 500, 842, 500, 842},
                 {25, 300, 1, 500, 842, 50, 300}};
    for (const auto& c : cases) {
        TStampObjectList m;
        auto* p = static_cast<TStampImageObject*>(m.AddNewObject(skImage, kStampModelVersion));
        // The pixel size is set by hand, so the sizes are worked out without any picture file.
        p->ImagePixelWidth = 200;
        p->ImagePixelHeight = 100;
        p->WidthPercent = c.wp;
        p->HeightPercent = c.hp;
        p->KeepAspectRatio = c.keep;
        double w = 0, h = 0;
        p->PlacedSize(PDFRect(0, 0, c.pageW, c.pageH), w, h);
        EXPECT_DOUBLE_EQ(w, c.w) << c.wp << ' ' << c.hp << ' ' << c.pageW << 'x' << c.pageH;
        EXPECT_DOUBLE_EQ(h, c.h) << c.wp << ' ' << c.hp << ' ' << c.pageW << 'x' << c.pageH;
    }
}

// The rule's modes over five target pages, the page each selects with its
// shown size and turn, and what an invalid rule or a rule of no page does.
TEST_F(StampObjectsApi, PageSequencesChooseSourcePages)
{
    TStampObjectList m;
    auto* p = static_cast<TStampPDFPageObject*>(m.AddNewObject(skPDFPage, kStampModelVersion));
    ASSERT_TRUE(p->OpenSourceFile(source)) << p->SourceError.toStdString();
    // Opening a file selects no page yet; -1 stands for none.
    EXPECT_EQ(p->SourcePage, -1);
    // A plain list starts over at its end, a star repeats its last page, and a full stop ends the
    // stamping, with -1 for the pages after it. "last-1" counts down from page 3 and starts over:
    // 3, 2, 1, 3, 2.
    const struct {
        const char* rule;
        bool valid, varies;
        int pages[5];
    } cases[] = {{"2", true, false, {2, 2, 2, 2, 2}},      {"1,2", true, true, {1, 2, 1, 2, 1}},
                 {"1,2*", true, true, {1, 2, 2, 2, 2}},    {"1,2.", true, true, {1, 2, -1, -1, -1}},
                 {"3.", true, true, {3, -1, -1, -1, -1}}, {"2*", true, false, {2, 2, 2, 2, 2}},
                 {"9", true, false, {-1, -1, -1, -1, -1}}, {"1,,x", false, false, {1, 1, 1, 1, 1}},
                 {"last-1", true, true, {3, 2, 1, 3, 2}}};
    // The rules run on one object, so each parse must replace all that the rule before it left
    // behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(p->ParsePagesSequence(c.rule), c.valid);
        EXPECT_EQ(p->VariesPerPage(), c.varies);
        // A page beyond the source is not a problem: "9" parses and simply selects nothing. An
        // invalid rule is one, though it still falls back to page 1.
        EXPECT_EQ(p->OutputProblem().isEmpty(), c.valid) << p->OutputProblem().toStdString();
        if (!c.valid)
            EXPECT_TRUE(p->OutputProblem().contains(QString("\"%1\"").arg(c.rule)));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(p->GetSourcePageNumber(i), c.pages[i]) << "page " << i;
        // Asking for other target pages must not move the selection: after "1,2*" the last answer
        // was 2, yet SourcePage is still 1.
        EXPECT_EQ(p->SourcePage, c.pages[0]);
    }
    // Each page's own box, shown size and turn.
    const struct {
        int page;
        double w, h;
        int rotation;
    } pages[] = {{1, 200, 300, 0}, {2, 180, 280, -90}, {3, 100, 100, 0}, {1, 200, 300, 0}};
    // Page 1 comes again at the end to show that the size and turn of the pages before it do not
    // linger. For page 3, turned by 180, the rotation expected is 0.
    for (const auto& c : pages) {
        p->SelectSourcePage(c.page);
        EXPECT_EQ(p->PageBoxWidth, c.w) << c.page;
        EXPECT_EQ(p->PageBoxHeight, c.h) << c.page;
        EXPECT_EQ(p->SourcePageRotation, c.rotation) << c.page;
    }
    // Without a rule the selected page serves every target page.
    p->SetPagesSequence("");
    p->SelectSourcePage(2);
    EXPECT_EQ(p->GetSourcePageNumber(4), 2);
    EXPECT_FALSE(p->VariesPerPage());
    // A source that does not open is named.
    TStampObjectList other;
    auto* q = static_cast<TStampPDFPageObject*>(other.AddNewObject(skPDFPage, kStampModelVersion));
    // A failed open leaves the object usable, and its OutputProblem then carries the file's name.
    EXPECT_FALSE(q->OpenSourceFile(dir + "missing.pdf"));
    EXPECT_TRUE(q->OutputProblem().contains("missing.pdf"));
}
