// The new-document writer in process: stream objects as qpdf decodes them,
// strings for the output, blank pages, page boxes, and the walk's rules on
// objects that are missing, unreadable or undecryptable, on a chain of
// 200,000 objects, and on the dependency walk of the stamp model.

#include "NewDocTestUtil.h"
#include "engine/EngineTestUtil.h"

#include "pdf/engine/newdoc/NewPDFDocument.h"

#include <QBuffer>
#include <QFile>

using namespace tessivo::test;
using namespace tessivo::test::engine;
using namespace tessivo::test::newdoc;

namespace {

QByteArray num(int64_t v) { return QByteArray::number(qlonglong(v)); }

bool openPath(TPDFDocument& doc, const QString& path, const QString& password = {})
{
    return doc.OpenFile(path, noPromptParams(), password.isEmpty() ? nullptr : &password);
}

// Ends a file as the probe does: page tree 2, catalog 1, Info 3, the
// section; /Encrypt (strings kept) and /ID when given.
QByteArray finish(TNewPDFDocument& w, QBuffer& out, const QByteArray& encryptDict = {}, const QByteArray& id = {})
{
    QByteArray kids;
    for (int32_t k : w.Kids)
        kids += num(k) + " 0 R ";
    auto write = [&](int32_t n, const QByteArray& text, bool keep) {
        auto o = TPDFObject::CreateFromText(text);
        o->KeepStrings = keep;
        const int64_t at = o->WriteTo(&out, nullptr, w.TargetHandler, n, w.EncryptOutput != 0);
        EXPECT_GE(at, 0);
        w.Xref->AddEntry(n, 0, xtInUse, at);
    };
    write(2, "<</Type/Pages/Kids[" + kids + "]/Count " + num(w.PageCount) + ">>", false);
    write(1, "<</Type/Catalog/Pages 2 0 R>>", false);
    write(3, "<</Producer(tessivo-test)>>", false);
    TTrailer trailer;
    int32_t encrypt = 0;
    if (!encryptDict.isEmpty()) {
        encrypt = ++w.LastNumber;
        write(encrypt, encryptDict, true);
        trailer.Encrypt = MakeObjectRef(encrypt, 0);
        trailer.ID = id;
    }
    const int64_t xrefAt = out.pos();
    // A table: it states generations, which one stream object here has.
    EXPECT_TRUE(w.Xref->WriteNewXref(trailer, true, 3, encrypt, 1, &out));
    out.write("startxref\r\n" + num(xrefAt) + "\r\n%%EOF\r\n");
    return out.data();
}

// The /Length stated in the written object and the number of bytes between
// "stream" LF and LF "endstream".
std::pair<int64_t, int64_t> lengths(const QByteArray& written)
{
    const qsizetype l = written.indexOf("/Length ");
    const int64_t stated = l < 0 ? -1 : written.mid(l + 8, 12).split('/').first().split('>').first().toLongLong();
    return {stated, writtenData(written).size()};
}

struct EncryptedSource {
    QString kind;
    std::unique_ptr<TPDFDocument> doc = std::make_unique<TPDFDocument>();
    QByteArray dictionary, id;
};

// A small file encrypted by qpdf, opened with its user password.
bool makeEncrypted(EncryptedSource& s, const QString& kind)
{
    s.kind = kind;
    const QString plain = work("base.pdf");
    if (!QFile::exists(plain))
        writeFileBytes(plain, smallPdf({}));
    const QString path = work("enc-" + kind + ".pdf");
    if (!encryptWithQpdf(plain, path, kind)) {
        ADD_FAILURE() << "qpdf did not encrypt " << kind.toStdString();
        return false;
    }
    if (!openPath(*s.doc, path, "user") || !s.doc->Security()) {
        ADD_FAILURE() << kind.toStdString() << ": not opened with its password";
        return false;
    }
    s.dictionary = TPDFObject::Create(s.doc->State, s.doc->Doc().Trailer.Encrypt)->Text;
    s.id = s.doc->Doc().Trailer.ID;
    return !s.dictionary.isEmpty();
}

QByteArray sampleData()
{
    QByteArray data;
    for (int i = 0; i < 5000; ++i)
        data.append(char((i * 7919 + i / 13) & 0xFF));
    return data + "BT /F1 12 Tf (stream text) Tj ET\r\n";
}

} // namespace

TEST(NewDocStreams, WrittenStreamsAsQpdfDecodesThem)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    std::vector<EncryptedSource> handlers(3);
    ASSERT_TRUE(makeEncrypted(handlers[0], "rc4"));
    ASSERT_TRUE(makeEncrypted(handlers[1], "aes128"));
    ASSERT_TRUE(makeEncrypted(handlers[2], "aes256"));
    ASSERT_TRUE(handlers[1].doc->Security()->StreamHandler); // crypt filters
    ASSERT_TRUE(handlers[2].doc->Security()->StreamHandler);
    const QByteArray data = sampleData();
    for (int h = -1; h < 3; ++h) {
        for (bool compress : {false, true}) {
            const QString kind = h < 0 ? QStringLiteral("none") : handlers[size_t(h)].kind;
            SCOPED_TRACE(kind.toStdString() + (compress ? " compressed" : " plain"));
            Handler* handler = h < 0 ? nullptr : handlers[size_t(h)].doc->Security();
            TNewPDFDocument w;
            QBuffer out;
            out.open(QIODevice::ReadWrite);
            ASSERT_TRUE(w.BeginFileOn(&out, 17, handler != nullptr));
            w.TargetHandler = handler;
            // Generation 1 for one object: its key is the object's own.
            const int32_t generation = compress ? 1 : 0;
            const int64_t at = out.pos();
            QBuffer source;
            source.setData("skipped" + data + "not taken");
            ASSERT_TRUE(source.open(QIODevice::ReadOnly));
            source.seek(7);
            ASSERT_TRUE(WriteStreamObject(&source, compress, 4, &out, "/Type/Test", handler, w.Xref.get(),
                                          generation, data.size()));
            const QByteArray object = out.data().mid(at);
            const auto [stated, actual] = lengths(object);
            EXPECT_EQ(stated, actual);
            EXPECT_EQ(object.contains("/Filter/FlateDecode"), compress);
            EXPECT_FALSE(object.contains("/Crypt"));
            EXPECT_TRUE(object.startsWith("4 " + num(generation) + " obj\n<</Length "));
            if (!compress && !handler) {
                EXPECT_EQ(writtenData(object), data);
            }
            if (handler) {
                EXPECT_EQ(writtenData(object).indexOf("stream text"), -1);
            }
            w.LastNumber = 4;
            const QByteArray bytes =
                h < 0 ? finish(w, out) : finish(w, out, handlers[size_t(h)].dictionary, handlers[size_t(h)].id);
            const QString path = work("stream-" + kind + (compress ? "-z" : "") + ".pdf");
            ASSERT_TRUE(writeFileBytes(path, bytes));
            QByteArray check;
            const QString password = handler ? QStringLiteral("user") : QString();
            EXPECT_EQ(qpdfCheck(path, password, &check), 0) << check.toStdString();
            const auto shown = runProcess("qpdf", QStringList{"--show-object=4," + QString::number(generation),
                                                               "--filtered-stream-data"} +
                                                      passwordArgs(password) + QStringList{path});
            EXPECT_EQ(shown.out, data) << shown.err.toStdString();
        }
    }
    // A whole text, and a device read to its end.
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    ASSERT_TRUE(WriteTextStreamObject("q 1 0 0 1 0 0 cm Q", false, 7, &out, {}, nullptr, nullptr, 0));
    EXPECT_EQ(out.data(), "7 0 obj\n<</Length 18>>stream\nq 1 0 0 1 0 0 cm Q\nendstream\nendobj\r\n");
    QBuffer rest;
    rest.setData("0123456789");
    rest.open(QIODevice::ReadOnly);
    rest.seek(4);
    QBuffer out2;
    out2.open(QIODevice::ReadWrite);
    ASSERT_TRUE(WriteStreamObject(&rest, false, 8, &out2, {}, nullptr, nullptr, 0, -1));
    EXPECT_EQ(writtenData(out2.data()), "456789");
    EXPECT_TRUE(out2.data().contains("/Length 6>>"));
}

TEST(NewDocStreams, StringsForTheOutput)
{
    auto r6 = makeR6("user", "owner");
    QByteArray out;
    ASSERT_TRUE(EncodeStringForOutput("Name (1)\r\n", r6.handler.get(), 12, out, 0));
    EXPECT_EQ(r6.handler->DecryptString(UnescapePDFString(out), dkString, 12, 0, false), "Name (1)\r\n");
    // A raw CR must never reach the literal: it would read as LF.
    EXPECT_FALSE(out.contains('\r'));
    ASSERT_TRUE(EncodeStringForOutput("Name (1)\r\n", nullptr, 12, out, 0));
    EXPECT_EQ(out, "Name \\(1\\)\\r\\n");
}

TEST(NewDocPages, BlankPagesAndTheirLimits)
{
    TNewPDFDocument w;
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    ASSERT_TRUE(w.BeginFileOn(&out, 14, false));
    EXPECT_TRUE(out.data().startsWith("%PDF-1.4\r\n%\xE2\xCF\xE3\xD3\r\n"));
    struct Case {
        double w, h;
        bool ok;
        const char* box;
    };
    const Case cases[] = {
        {210, 297, true, "[0 0 595 842]"}, {1.06, 1.06, true, "[0 0 3 3]"},  {0.8, 200, false, nullptr},
        {5080, 100, true, "[0 0 14400 283]"}, {5081, 100, false, nullptr},  {0, 100, false, nullptr},
        {-10, 100, false, nullptr},          {std::nan(""), 100, false, nullptr},
        {1e300, 100, false, nullptr},
    };
    int pages = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        const int64_t at = out.pos();
        EXPECT_EQ(w.AddBlankPage(c.w, c.h), c.ok);
        if (!c.ok) {
            EXPECT_EQ(out.pos(), at);
            EXPECT_FALSE(w.LastError.isEmpty());
            continue;
        }
        ++pages;
        EXPECT_EQ(out.data().mid(at), num(w.LastNumber) + " 0 obj\r\n<</Type/Page/Parent 2 0 R/MediaBox" + c.box +
                                          "/Resources<<>>>>\nendobj\n");
    }
    EXPECT_EQ(w.PageCount, pages);
    EXPECT_EQ(int(w.Kids.size()), pages);
    // The output's page cap.
    w.Limits.MaxPages = pages + 1;
    EXPECT_TRUE(w.AddBlankPage(100, 100));
    EXPECT_FALSE(w.AddBlankPage(100, 100));
    EXPECT_EQ(w.LastError, QStringLiteral("an output holds at most %1 pages").arg(pages + 1));
    EXPECT_EQ(w.PageCount, pages + 1);
}

TEST(NewDocPages, ConfigurationBoxesAndRotation)
{
    TNewPDFDocument w;
    struct Case {
        int in, out;
    };
    for (const Case& c : {Case{0, 0}, Case{90, 90}, Case{450, 90}, Case{-90, 270}, Case{-45, 0}, Case{135, 90},
                          Case{359, 270}, Case{-360, 0}, Case{-270, 90}, Case{720, 0}}) {
        SCOPED_TRACE(c.in);
        w.CurrentPage = TPDFObject::CreateFromText("<</Type/Page/Rotate 180/MediaBox[0 0 1 1]>>");
        TPDFPageCfg cfg;
        cfg.PageRotate = c.in;
        w.ApplyPageConfigBoxes(cfg);
        EXPECT_EQ(w.CurrentPage->GetInteger("/Rotate"), c.out);
        EXPECT_EQ(w.CurrentPage->GetArrayText("/MediaBox"), "0 0 1 1]");
    }
    TPDFPageCfg cfg;
    cfg.Boxes[pbMediaBox] = TPDFRectRec{0, 0, 612.5, 792.25};
    cfg.Boxes[pbTrimBox] = TPDFRectRec{10.125, 20, 600, 780.0001};
    cfg.Boxes[pbPrintBox] = TPDFRectRec{-1, -2, 3, 4};
    w.CurrentPage = TPDFObject::CreateFromText("<</Type/Page/Rotate 90/MediaBox[0 0 1 1]>>");
    w.ApplyPageConfigBoxes(cfg);
    EXPECT_EQ(w.CurrentPage->GetArrayText("/MediaBox"), "0 0 612.5 792.25]");
    EXPECT_EQ(w.CurrentPage->GetArrayText("/TrimBox"), "10.125 20 600 780.0001]");
    EXPECT_EQ(w.CurrentPage->GetArrayText("/PrintBox"), "-1 -2 3 4]");
    EXPECT_EQ(w.CurrentPage->GetValueType("/CropBox"), vtNone);
    EXPECT_EQ(w.CurrentPage->GetInteger("/Rotate"), 90);
}

// A page whose resources start a chain of 200,000 objects, the last of
// which points back to the first: the copy neither recurses nor loops.
TEST(NewDocWalk, ChainOf200000Objects)
{
    constexpr int kChain = 200000;
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 10 10]/Resources<</X 4 0 R>>>>");
    for (int i = 0; i < kChain; ++i)
        b.obj(4 + i, "<</Next " + num(i + 1 < kChain ? 5 + i : 4) + " 0 R>>");
    b.classic(b.allInUse(4 + kChain), "/Size " + num(4 + kChain) + " /Root 1 0 R");
    TPDFDocument doc;
    ASSERT_TRUE(openBytes(doc, b.bytes()));
    TNewPDFDocument w;
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    ASSERT_TRUE(w.BeginFileOn(&out, 17, false));
    w.BeginSource(&doc, nullptr);
    ASSERT_TRUE(w.CopyPage(0, nullptr)) << w.LastError.toStdString();
    EXPECT_EQ(w.LastNumber, 4 + kChain); // the page and the chain, each once
    const QByteArray bytes = finish(w, out);
    // The last object of the chain points back at the first one's copy.
    EXPECT_TRUE(bytes.contains(num(4 + kChain) + " 0 obj\r\n<</Next 5 0 R>>"));
    const QString path = work("chain.pdf");
    ASSERT_TRUE(writeFileBytes(path, bytes));
    if (haveTool("qpdf")) {
        QByteArray check;
        EXPECT_EQ(qpdfCheck(path, {}, &check), 0) << check.left(2000).toStdString();
    }
}

// References to objects the source does not hold become null; one that it
// holds but cannot read fails the page, and what the failed page numbered is
// copied afresh by the next page that needs it.
TEST(NewDocWalk, MissingAndUnreadableObjects)
{
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R 4 0 R 5 0 R]/Count 3/MediaBox[0 0 100 100]>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/Resources<</Font<</F1 8 0 R>>>>/Annots[12 0 R]/X 13 0 R>>");
    b.obj(4, "<</Type/Page/Parent 2 0 R/Resources<</Font<</F1 8 0 R>>>>"
             "/Free 9 0 R/Beyond 99 0 R/OtherGen 6 1 R/Zero 0 0 R/Cat 1 0 R/Node 2 0 R/Self 4 0 R/Annots[14 0 R]>>");
    b.obj(5, "<</Type/Page/Parent 2 0 R/Contents 10 0 R>>");
    b.obj(6, "42");
    b.obj(8, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Widths 11 0 R>>");
    b.obj(11, "[500 600]");
    b.obj(12, "<</Type/Annot/Subtype/Widget/FT/Tx/T(Field)/Rect[0 0 1 1]>>");
    b.obj(13, "<</Bad 7 0 R>>");
    b.obj(14, "<</Type/Annot/Subtype/Widget/FT/Tx/T<4669656C64>/Rect[0 0 1 1]>>"); // "Field" in hex
    b.raw("garbage here, no object\n");
    std::vector<PdfBuilder::Entry> entries = b.allInUse(15);
    entries[7] = {7, b.size() - 10, 0, 'n'}; // into the garbage
    entries[10] = {10, b.offset(6), 0, 'n'}; // the head there names object 6
    b.classic(entries, "/Size 15 /Root 1 0 R");
    TPDFDocument doc;
    ASSERT_TRUE(openBytes(doc, b.bytes()));
    TNewPDFDocument w;
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    ASSERT_TRUE(w.BeginFileOn(&out, 17, false));
    std::vector<int32_t> map;
    w.Options.RenameFields = 1;
    w.BeginSource(&doc, &map);

    // The widget of page 1 is written before its sibling's unreadable child
    // fails the page: its field name is given back with everything else.
    EXPECT_FALSE(w.CopyPage(0, nullptr));
    EXPECT_EQ(w.LastError, "page 1: object 7 cannot be read");
    EXPECT_EQ(w.PageCount, 0);
    EXPECT_EQ(map[3], 0);
    EXPECT_EQ(map[8], 0) << "the font numbered by the failed page must be copied again";
    EXPECT_EQ(map[11], 0);

    const int64_t before = out.pos();
    ASSERT_TRUE(w.CopyPage(1, nullptr)) << w.LastError.toStdString();
    ASSERT_GT(map[8], 0);
    const QByteArray written = out.data().mid(before);
    EXPECT_TRUE(written.contains(num(map[8]) + " 0 obj\r\n<</Type/Font")) << written.toStdString();
    EXPECT_TRUE(written.contains(num(map[11]) + " 0 obj\r\n[500 600]"));
    const QByteArray page = written.mid(written.indexOf(num(map[4]) + " 0 obj"));
    EXPECT_TRUE(page.contains("/Free null/Beyond null/OtherGen null/Zero null/Cat 1 0 R/Node null/Self " +
                              num(map[4]) + " 0 R"))
        << page.toStdString();
    EXPECT_TRUE(page.contains("/Parent 2 0 R"));
    EXPECT_TRUE(written.contains(num(map[14]) + " 0 obj\r\n<</Type/Annot/Subtype/Widget/FT/Tx/T<4669656C64>"))
        << "not renamed: the failed page's field was never written";
    EXPECT_TRUE(w.FieldNames.contains("Field"));
    // An entry that points at another object's head is no object 10.
    EXPECT_FALSE(w.CopyPage(2, nullptr));
    EXPECT_EQ(w.LastError, "page 3: object 10 cannot be read");

    const QByteArray bytes = finish(w, out);
    EXPECT_FALSE(bytes.contains(" 0 obj\r\n\nendobj")) << "no empty objects";
    if (haveTool("qpdf")) {
        const QString path = work("missing.pdf");
        ASSERT_TRUE(writeFileBytes(path, bytes));
        QByteArray check;
        EXPECT_EQ(qpdfCheck(path, {}, &check), 0) << check.toStdString();
        const QJsonObject objects = qpdfObjects(path, {});
        EXPECT_EQ(pageRefs(objects).size(), 1);
        EXPECT_TRUE(danglingReferences(objects).isEmpty()) << danglingReferences(objects).join(", ").toStdString();
    }
}

// A string that the source's handler cannot decrypt fails the page that
// needs it, naming the object.
TEST(NewDocWalk, UndecryptableObjectFailsThePage)
{
    auto r6 = makeR6("user", "owner");
    const QByteArray id = "[<00112233445566778899AABBCCDDEEFF><00112233445566778899AABBCCDDEEFF>]";
    bool ok = false;
    const QByteArray good = r6.handler->EncryptString("Fine", dkString, 6, 0, false, &ok);
    ASSERT_TRUE(ok);
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2/MediaBox[0 0 100 100]>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/Info 5 0 R>>");
    b.obj(4, "<</Type/Page/Parent 2 0 R/Info 6 0 R>>");
    b.obj(5, "<</Title(short)>>"); // never encrypted: no whole AES block
    b.obj(6, "<</Title<" + good.toHex() + ">>>");
    b.obj(7, r6.dictionary);
    b.classic(b.allInUse(8), "/Size 8 /Root 1 0 R /Encrypt 7 0 R /ID " + id);
    TPDFDocument doc;
    const QString password = "user";
    ASSERT_TRUE(openBytes(doc, b.bytes(), &password));
    for (bool encrypt : {false, true}) {
        SCOPED_TRACE(encrypt);
        TNewPDFDocument w;
        QBuffer out;
        out.open(QIODevice::ReadWrite);
        ASSERT_TRUE(w.BeginFileOn(&out, 17, encrypt));
        w.BeginSource(&doc, nullptr);
        EXPECT_FALSE(w.CopyPage(0, nullptr));
        EXPECT_EQ(w.LastError, "page 1: object 5 cannot be written");
        ASSERT_TRUE(w.CopyPage(1, nullptr)) << w.LastError.toStdString();
        const QByteArray bytes = out.data();
        EXPECT_EQ(bytes.contains("(Fine)"), !encrypt);
    }
}

// The stamp model's walk: numbers from its own counter, a map it shares,
// pages to their numbers or null, nodes null, the skipped object unwritten.
TEST(NewDocWalk, ObjectDependenciesOfTheStampModel)
{
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2/MediaBox[0 0 100 100]>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/Resources 5 0 R>>");
    b.obj(4, "<</Type/Page/Parent 2 0 R>>");
    b.obj(5, "<</Font<</F1 6 0 R>>/XObject<</X1 7 0 R>>/Skip 8 0 R>>");
    b.obj(6, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
    b.obj(7, "<</Type/XObject/Subtype/Form/P 3 0 R/Q 4 0 R/N 2 0 R/F 6 0 R>>");
    b.obj(8, "<</Skipped true>>");
    b.classic(b.allInUse(9), "/Size 9 /Root 1 0 R");
    TPDFDocument doc;
    ASSERT_TRUE(openBytes(doc, b.bytes()));

    QBuffer out;
    out.open(QIODevice::ReadWrite);
    out.write("%PDF-1.7\n");
    TPDFXrefObj xref;
    std::vector<int32_t> map(9, 0);
    map[3] = 50; // page 1 written by the caller as 50
    auto skip = TPDFObject::CreateFromNumber(doc.State, 8);
    TWriteObjectDependenciesData data;
    data.Counter = 20;
    data.OffsetAdjust = 1000;
    data.Map = &map;
    data.Source = &doc;
    data.Skip = skip.get();
    data.Xref = &xref;
    data.Output = &out;
    auto resources = TPDFObject::CreateFromNumber(doc.State, 5);
    QString error;
    ASSERT_TRUE(CollectObjectDependencies(*resources, data, &error)) << error.toStdString();
    EXPECT_EQ(data.Counter, 24);
    EXPECT_EQ(map[5], 21);
    const QByteArray bytes = out.data();
    EXPECT_TRUE(bytes.contains("21 0 obj\r\n<</Font<</F1 22 0 R>>/XObject<</X1 23 0 R>>/Skip 24 0 R>>"))
        << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("23 0 obj\r\n<</Type/XObject/Subtype/Form/P 50 0 R/Q null/N null/F 22 0 R>>"));
    EXPECT_FALSE(bytes.contains("24 0 obj")) << "the skipped object is numbered, not written";
    EXPECT_EQ(xref.FindOffset(21), bytes.indexOf("21 0 obj") + 1000);
    // A direct dictionary keeps its rewritten text for the caller.
    auto direct = TPDFObject::CreateDirect(doc.State, "<</Font<</F1 6 0 R>>/Gone 30 0 R>>");
    ASSERT_TRUE(CollectObjectDependencies(*direct, data));
    EXPECT_EQ(direct->Text, "<</Font<</F1 22 0 R>>/Gone null>>");
    EXPECT_EQ(data.Counter, 24);
}

// WriteObjectTree: a mapped object is written again only when asked; the
// page being copied is never written by the walk.
TEST(NewDocWalk, ObjectTreeOnceUnlessAgain)
{
    const QByteArray bytes = smallPdf({{4, "<</A 5 0 R>>"}, {5, "<</B(text)>>"}});
    TPDFDocument doc;
    ASSERT_TRUE(openBytes(doc, bytes));
    TNewPDFDocument w;
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    ASSERT_TRUE(w.BeginFileOn(&out, 17, false));
    w.BeginSource(&doc, nullptr);
    auto o = TPDFObject::CreateFromNumber(doc.State, 4);
    ASSERT_TRUE(w.WriteObjectTree(*o, false));
    EXPECT_EQ((*w.Map)[4], 4);
    EXPECT_EQ((*w.Map)[5], 5);
    EXPECT_EQ(out.data().count(" 0 obj"), 2);
    auto again = TPDFObject::CreateFromNumber(doc.State, 4);
    EXPECT_FALSE(w.WriteObjectTree(*again, false));
    EXPECT_TRUE(w.LastError.isEmpty());
    EXPECT_EQ(out.data().count(" 0 obj"), 2);
    EXPECT_TRUE(w.WriteObjectTree(*again, false, nullptr, {}, true));
    EXPECT_EQ(out.data().count("4 0 obj\r\n<</A 5 0 R>>"), 2);
    // The catalog is never copied: it is the output's object 1.
    auto catalogRef = TPDFObject::CreateDirect(doc.State, "<</C 1 0 R>>");
    ASSERT_TRUE(w.WriteObjectTree(*catalogRef, false));
    EXPECT_EQ(catalogRef->Text, "<</C 1 0 R>>");
    EXPECT_EQ(out.data().count(" 0 obj"), 3);
}

// The page list and the file disagree about page 2's parent (as when the
// walk's tree and the objects read later differ): nothing is committed, no
// count is raised and the update file goes.
TEST(NewDocInsert, NothingCommittedWhenThePageIsNotAmongItsParentsKids)
{
    const QString target = work("moved.pdf");
    const QString source = work("moved-src.pdf");
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 3/MediaBox[0 0 612 792]>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R>>");
    b.obj(4, "<</Type/Pages/Parent 2 0 R/Kids[5 0 R 6 0 R]/Count 2>>");
    b.obj(5, "<</Type/Page/Parent 4 0 R>>");
    b.obj(6, "<</Type/Page/Parent 4 0 R>>");
    b.classic(b.allInUse(7), "/Size 7 /Root 1 0 R");
    ASSERT_TRUE(writeFileBytes(target, b.bytes()));
    ASSERT_TRUE(writeFileBytes(source, smallPdf({})));
    TPDFDocument src;
    ASSERT_TRUE(openPath(src, source));
    TNewPDFDocument w;
    ASSERT_TRUE(w.BeginInsertUpdate(target, &src, noPromptParams(), 1));
    EXPECT_EQ(w.PagesNumber, 4);
    ASSERT_TRUE(w.CopyPage(0, nullptr));
    const QString update = w.UpdateFileName;
    EXPECT_TRUE(QFile::exists(update));
    TPDFPagesTree& tree = w.InsertTarget->PagesTree;
    tree.Nodes[size_t(tree.PageIndex[1])]->Parent = tree.Nodes[0].get();
    EXPECT_FALSE(w.FinishInsertUpdate(QString(), false, {}, false, false, 1));
    EXPECT_EQ(w.LastError, "page 2 is not in its parent's /Kids");
    EXPECT_EQ(readFileBytes(target), b.bytes());
    EXPECT_FALSE(QFile::exists(update));

    // As the file says: committed, and the update file goes too.
    TNewPDFDocument again;
    ASSERT_TRUE(again.BeginInsertUpdate(target, &src, noPromptParams(), 1));
    ASSERT_TRUE(again.CopyPage(0, nullptr));
    const QString second = again.UpdateFileName;
    ASSERT_TRUE(again.FinishInsertUpdate(QString(), false, {}, false, false, 1)) << again.LastError.toStdString();
    EXPECT_FALSE(QFile::exists(second));
    const QByteArray updated = readFileBytes(target);
    EXPECT_TRUE(updated.startsWith(b.bytes()));
    EXPECT_TRUE(updated.contains("/Kids[" + num(again.Kids.front()) + " 0 R 5 0 R 6 0 R]"));
}

// An object outside the page tree with /Type /Page counts as a page: a link
// to it waits for the end of the source, and a source that the next one
// replaces without being ended still writes what waited.
TEST(NewDocWalk, WaitingObjectsOfASourceNotEnded)
{
    TPDFDocument doc, other;
    ASSERT_TRUE(openBytes(doc, smallPdf({{4, "<</Type/Annot/Subtype/Link/Rect[0 0 1 1]/Dest[5 0 R/Fit]/A 6 0 R>>"},
                                          {5, "<</Type/Page/MediaBox[0 0 1 1]>>"},
                                          {6, "<</S/URI/URI(x)>>"}})));
    ASSERT_TRUE(openBytes(other, smallPdf({})));
    // A direct holder of the link (as an outline item would be).
    TNewPDFDocument w;
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    ASSERT_TRUE(w.BeginFileOn(&out, 17, false));
    w.BeginSource(&doc, nullptr);
    auto holder = TPDFObject::CreateDirect(doc.State, "<</Annots[4 0 R]>>");
    EXPECT_TRUE(w.WriteObjectTree(*holder, true));
    EXPECT_EQ(holder->Text, "<</Annots[4 0 R]>>");
    ASSERT_EQ(w.Deferred.size(), 1u);
    EXPECT_EQ(w.Deferred[0].Number, 4);
    EXPECT_FALSE(out.data().contains("4 0 obj"));
    w.BeginSource(&other, nullptr);
    EXPECT_TRUE(w.Deferred.empty());
    const QByteArray written = out.data();
    EXPECT_TRUE(written.contains("4 0 obj\r\n<</Type/Annot/Subtype/Link/Rect[0 0 1 1]/Dest[null/Fit]/A 5 0 R>>"))
        << written.toStdString();
    EXPECT_TRUE(written.contains("5 0 obj\r\n<</S/URI/URI(x)>>"));
}
