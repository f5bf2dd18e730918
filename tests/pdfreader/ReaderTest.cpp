#include "InfoPathRun.h"
#include "PdfBuilder.h"
#include "TestSupport.h"

#include "pdf/reader/parser/PdfFile.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfPageTree.h"
#include "pdf/reader/parser/PdfSecurity.h"
#include "pdf/reader/parser/PdfStreamData.h"
#include "pdf/reader/parser/PdfStreamStages.h"
#include "pdf/reader/parser/PdfXref.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QBuffer>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <numeric>

using namespace tessivo::pdf;
using tessivo::test::InfoPathRun;
using tessivo::test::PdfBuilder;
using tessivo::test::RunInfoPath;
using tessivo::test::zlibCompress;

namespace {

// A plain document record over bytes with a table built by hand.
struct RawDoc {
    QBuffer buffer;
    TPDFStruct doc;
    explicit RawDoc(const QByteArray& bytes, std::map<int, TXrefObj> entries = {})
    {
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        doc.Stream = &buffer;
        int size = 1;
        for (auto& [n, e] : entries)
            size = std::max(size, n + 1);
        doc.Xref.resize(size_t(size));
        for (auto& [n, e] : entries)
            doc.Xref[size_t(n)] = e;
        doc.Trailer.Size = size;
    }
};

TEST(ObjectReader, ReadsStreamObjectsStructurally)
{
    const QByteArray file = "junk\n5 0 obj\n<</Length 3>>\nstream\r\nabc\nendstream\nendobj\n";
    RawDoc r(file, {{5, MakeXrefObj(5, -1)}});
    TGetObjectFromStream reader;
    int64_t dataOffset = 0;
    int32_t gen = -1;
    QByteArray text;
    ASSERT_TRUE(reader.ReadObject(r.doc, 5, false, dataOffset, text, gen));
    EXPECT_EQ(text, "<</Length 3>>");
    EXPECT_EQ(file[qsizetype(dataOffset)], 'a');
    EXPECT_EQ(gen, 0);
    TGetObjectFromStream checked;
    ASSERT_TRUE(checked.ReadObject(r.doc, 5, true, dataOffset, text, gen));
    EXPECT_EQ(text, "<</Length 3>>\nstream\r\nabc\nendstream");

    // A /Length that does not lead to "endstream" fails the check.
    RawDoc w(" 5 0 obj\n<</Length 5>>\nstream\nabc\nendstream\nendobj\n", {{5, MakeXrefObj(1, -1)}});
    EXPECT_TRUE(ReadObjectByNumber(w.doc, 5, gen, false, dataOffset, text));
    EXPECT_FALSE(ReadObjectByNumber(w.doc, 5, gen, true, dataOffset, text));
}

TEST(ObjectReader, ValueCasesAndHeads)
{
    struct Case {
        QByteArray body;
        bool ok;
        QByteArray text;
    } cases[] = {{"7 0 obj 42 endobj", true, "42"},
                 {"7 0 obj 42 xyz   ", false, ""},
                 {"7 0 obj\n(a)b) endobj)\nendobj\n", false, ""},
                 {"7 0 obj\n(a\\)b) endobj\n", true, "(a\\)b)"},
                 {"7 0 obj [1 [2] <</A (])>>] endobj", true, "[1 [2] <</A (])>>]"},
                 {"7 0 obj <</A 1>> endobj", true, "<</A 1>>"},
                 {"8 0 obj 42 endobj", false, ""}, // the head names another object
                 {"7 3 obj /Name endobj", true, "/Name"},
                 // Any white space or a comment separates the head's tokens.
                 {"7\n0\nobj\n42\nendobj", true, "42"},
                 {"7\r\n3\r\nobj\r\n/Name\r\nendobj", true, "/Name"},
                 {"7\t0\x0cobj<</A 1>>endobj", true, "<</A 1>>"},
                 {"7 0 % head\nobj (x) endobj", true, "(x)"},
                 {"7\n0\nobjx 42 endobj", false, ""}, // no keyword "obj"
                 {"7\n0\n42 endobj", false, ""}};
    for (const auto& c : cases) {
        RawDoc r("%x\n" + c.body + "\n", {{7, MakeXrefObj(3, -1)}});
        int32_t gen = -1;
        int64_t dataOffset = 0;
        QByteArray text;
        EXPECT_EQ(ReadObjectByNumber(r.doc, 7, gen, false, dataOffset, text), c.ok) << c.body.constData();
        EXPECT_EQ(text, c.text) << c.body.constData();
    }
}

TEST(ObjectReader, StreamDataStartsAfterTheLineEnd)
{
    struct Case {
        QByteArray afterKeyword;
        QByteArray data;
    } cases[] = {{"\nXYZ", "XYZ"}, {"\r\nXYZ", "XYZ"}, {"\rXYZ", "XYZ"}, {"XYZ", "XYZ"}, {"\nX", "X"}};
    for (const auto& c : cases) {
        const QByteArray file = "1 0 obj\n<</Length " + QByteArray::number(c.data.size()) + ">>\nstream" +
                                c.afterKeyword + "\nendstream\nendobj\n";
        // Offsets of plain objects are never 0 in a real file; put one byte in front.
        RawDoc r2(" " + file, {{1, MakeXrefObj(1, -1)}});
        TBigByteArray data;
        TFilterStatus st;
        EXPECT_TRUE(ReadStreamData(r2.doc, 1, data, &st)) << c.afterKeyword.toHex().constData();
        EXPECT_EQ(data, c.data) << c.afterKeyword.toHex().constData();
        // The streamed decode starts at the same byte.
        QBuffer streamed;
        streamed.open(QIODevice::WriteOnly);
        TSinkStage sink(&streamed, 1 << 20);
        EXPECT_TRUE(DecodeStreamDataInto(r2.doc, 1, sink)) << c.afterKeyword.toHex().constData();
        EXPECT_EQ(streamed.data(), c.data) << c.afterKeyword.toHex().constData();
    }
}

// An object's stream decoded piece by piece into a sink gives what the
// whole read gives: filters, a stated length beyond the file's end, objects
// that are no streams.
TEST(ObjectReader, StreamedDecodeOfAnObjectGivesTheWholeRead)
{
    const QByteArray text = QByteArray("row of text ").repeated(5000);
    const QByteArray flate = tessivo::test::zlibCompress(text);
    struct Case {
        const char* name;
        QByteArray object; // object 1
        bool ok;
    };
    const Case cases[] = {
        {"Flate", "<</Length " + QByteArray::number(flate.size()) + "/Filter/FlateDecode>>\nstream\n" + flate +
                      "\nendstream", true},
        {"hex, then Flate",
         "<</Length " + QByteArray::number(flate.size() * 2) + "/Filter[/AHx/Fl]>>\nstream\n" + flate.toHex() +
             "\nendstream",
         true},
        {"a cross-reference stream", "<</Type/XRef/Length 3>>\nstream\nabc\nendstream", true},
        {"a length beyond the file's end", "<</Length 90000>>\nstream\nabc", true},
        {"damaged Flate", "<</Length 6/Filter/FlateDecode>>\nstream\nabcdef\nendstream", false},
        {"no stream", "<</Length 3>>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawDoc r(" 1 0 obj\n" + c.object + "\nendobj\n", {{1, MakeXrefObj(1, -1)}});
        TBigByteArray whole;
        EXPECT_EQ(ReadStreamData(r.doc, 1, whole), c.ok);
        QBuffer streamed;
        streamed.open(QIODevice::WriteOnly);
        TSinkStage sink(&streamed, 1 << 20);
        TFilterStatus status = TFilterStatus::Ok;
        EXPECT_EQ(DecodeStreamDataInto(r.doc, 1, sink, &status), c.ok);
        if (c.ok) {
            EXPECT_FALSE(whole.isEmpty());
            EXPECT_EQ(streamed.data(), whole);
        } else {
            EXPECT_NE(status, TFilterStatus::Ok);
        }
    }
    // An object number outside the table.
    RawDoc none(" ", {});
    QBuffer nowhere;
    nowhere.open(QIODevice::WriteOnly);
    TSinkStage sink(&nowhere, 1 << 20);
    EXPECT_FALSE(DecodeStreamDataInto(none.doc, 7, sink));
}

TEST(ObjectReader, BodyCutsAtTheEarlierEndMarker)
{
    const QByteArray file = " 1 0 obj\r\n42\r\nendobj\n2 0 obj\n<</Subtype /application#2Foctet-stream /Length 2>>\nstream\nab\nendstream\nendobj\n";
    RawDoc r(file);
    QByteArray text;
    const int64_t len = ReadObjectBodyAt(&r.buffer, text, "stream", 1);
    EXPECT_EQ(text, "42");
    EXPECT_EQ(file.mid(1 + len, 6), "endobj");
    const int at2 = int(file.indexOf("2 0 obj"));
    const int64_t len2 = ReadObjectBodyAt(&r.buffer, text, "stream", at2);
    // "octet-stream" inside a name is no "stream" keyword.
    EXPECT_EQ(text, "<</Subtype /application#2Foctet-stream /Length 2>>");
    EXPECT_EQ(file.mid(at2 + len2, 6), "stream");
    int32_t gen = -1, num = -1;
    EXPECT_GT(ReadObjectAtOffset(&r.buffer, at2, text, gen, num, "stream"), 0);
    EXPECT_EQ(num, 2);
    EXPECT_EQ(gen, 0);
    EXPECT_EQ(ReadObjectBodyAt(&r.buffer, text, "stream", file.size() + 10), -1);
    EXPECT_EQ(ReadObjectBodyAt(&r.buffer, text, "", 1), 13); // an empty marker never matches
}

// A file with one object stream holding objects 2..4 and the catalog tree.
// indexCase 0: the table's indexes are right; 1: objects 2 and 4 swap
// theirs; 2: object 4's lies beyond the stream's /N.
QByteArray objStmFile(int indexCase = 0, const QByteArray& headSeparator = " ")
{
    PdfBuilder b;
    b.setHeadSeparator(headSeparator);
    const QByteArray o2 = "<</Type /Catalog /Pages 3 0 R>>";
    const QByteArray o3 = "<</Type /Pages /Kids [4 0 R] /Count 1>>";
    const QByteArray o4 = "<</Type /Page /MediaBox [0 0 10 20]>>  \n";
    QByteArray head = "2 0 3 " + QByteArray::number(o2.size() + 1) + " 4 " +
                      QByteArray::number(o2.size() + 1 + o3.size() + 1) + " ";
    const QByteArray data = head + o2 + " " + o3 + " " + o4;
    b.stream(1, "/Type /ObjStm /N 3 /First " + QByteArray::number(head.size()) + " /Filter /FlateDecode",
             zlibCompress(data));
    b.xrefStream(5,
                 {{0, 0, 65535, 'f'},
                  {1, b.offset(1), 0, 'n'},
                  {2, 1, indexCase == 1 ? 2 : 0, 'c'},
                  {3, 1, 1, 'c'},
                  {4, 1, indexCase == 1 ? 0 : indexCase == 2 ? 7 : 2, 'c'},
                  {5, b.size(), 0, 'n'}},
                 "/Size 6 /Root 2 0 R");
    return b.bytes();
}

TEST(ObjectReader, CompressedObjectsAndTheCache)
{
    for (int indexCase : {0, 1, 2}) {
        SCOPED_TRACE(indexCase);
        TPDFFile f;
        ASSERT_EQ(f.OpenBytes(objStmFile(indexCase)), TPDFOpenStatus::Ok);
        TPDFStruct& d = f.Document();
        QByteArray text;
        ASSERT_TRUE(GetObjectText(d, 3, text));
        EXPECT_EQ(text, "<</Type /Pages /Kids [4 0 R] /Count 1>> ");
        ASSERT_TRUE(GetObjectText(d, 4, text));
        EXPECT_EQ(text, "<</Type /Page /MediaBox [0 0 10 20]>>  \n"); // the last runs to the end
        ASSERT_TRUE(GetObjectText(d, 2, text));
        EXPECT_TRUE(text.startsWith("<</Type /Catalog"));
        EXPECT_EQ(d.ObjStmCache->Items.size(), 1u);
        EXPECT_EQ(d.ObjStmCache->Clock, 3u); // decoded once, found twice more
        TPDFCatalog cat;
        EXPECT_TRUE(ReadPageTree(d, cat));
        EXPECT_EQ(cat.PagesInfo.Found, 1);
    }
    // The standalone extraction keeps the strict index rule.
    const QByteArray data = "10 0 11 4 (a) (b)";
    QByteArray text;
    EXPECT_TRUE(ExtractObjectFromObjectStream(data, 11, 1, text, 10, 2));
    EXPECT_EQ(text, "(b)");
    EXPECT_TRUE(ExtractObjectFromObjectStream(data, 10, 0, text, 10, 2));
    EXPECT_EQ(text, "(a) ");
    EXPECT_FALSE(ExtractObjectFromObjectStream(data, 11, 0, text, 10, 2));
    EXPECT_FALSE(ExtractObjectFromObjectStream("", 11, 0, text, 0, 1));
}

// Heads whose number, generation and "obj" stand on lines of their own (or
// are apart by other white space or a comment) are read wherever a head is
// matched: objects by number, stream objects, object-stream containers,
// cross-reference streams and the generation the listing shows.
TEST(ObjectReader, HeadTokensApartByAnyWhiteSpace)
{
    for (const QByteArray sep : {"\n", "\r\n", "\r", " \t\x0c", "\n% a comment\n"}) {
        SCOPED_TRACE(sep.toHex().toStdString());
        TPDFFile f;
        ASSERT_EQ(f.OpenBytes(objStmFile(0, sep)), TPDFOpenStatus::Ok);
        TPDFCatalog cat;
        EXPECT_TRUE(ReadPageTree(f.Document(), cat));
        EXPECT_EQ(cat.PagesInfo.Found, 1);

        PdfBuilder b;
        b.setHeadSeparator(sep);
        b.obj(1, "<</Type /Catalog /Pages 2 0 R>>");
        b.obj(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>", 2);
        b.obj(3, "<</Type /Page /Parent 2 2 R /Contents 4 0 R>>");
        b.stream(4, "/Filter /FlateDecode", zlibCompress("0 0 m 1 1 l S"));
        b.classic(b.allInUse(5), "/Size 5 /Root 1 0 R");
        ASSERT_EQ(f.OpenBytes(b.bytes()), TPDFOpenStatus::Ok);
        TPDFStruct& d = f.Document();
        EXPECT_TRUE(ReadPageTree(d, cat));
        TBigByteArray data;
        EXPECT_TRUE(ReadStreamData(d, 4, data));
        EXPECT_EQ(data, "0 0 m 1 1 l S");
        int32_t gen = -1;
        int64_t dataOffset = 0;
        QByteArray text;
        ASSERT_TRUE(ReadObjectByNumber(d, 2, gen, false, dataOffset, text));
        EXPECT_EQ(gen, 2);
        EXPECT_EQ(ReadObjectHeadGeneration(d, 2), 2);
        EXPECT_TRUE(FormatXrefListing(d).contains("2/2: uncompressed; offset = " + QByteArray::number(b.offset(2))));
        ASSERT_TRUE(ReadObjectByNumber(d, 4, gen, true, dataOffset, text));
        EXPECT_TRUE(text.endsWith("endstream"));
    }
}

// Conforming files the reader once refused, kept in regressions/: each opens
// and its pages are counted as pdfinfo counts them.
TEST(Regressions, ConformingFilesOnceRefusedCountTheirPages)
{
    const QDir dir(QStringLiteral(TESSIVO_SOURCE_DIR "/tests/pdfreader/regressions"));
    const std::map<QString, int> pages = {{"object-header-on-lines.pdf", 1}};
    const QStringList files = dir.entryList({"*.pdf"}, QDir::Files, QDir::Name);
    EXPECT_EQ(size_t(files.size()), pages.size()) << "every regression file has its page count here";
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(pages.count(name));
        TPDFFile f;
        ASSERT_EQ(f.Open(dir.filePath(name)), TPDFOpenStatus::Ok);
        TPDFCatalog cat;
        EXPECT_TRUE(ReadPageTree(f.Document(), cat));
        EXPECT_EQ(cat.PagesInfo.Found, pages.at(name));
        if (tessivo::test::haveTool("pdfinfo")) {
            const auto info = tessivo::test::runProcess("pdfinfo", {dir.filePath(name)});
            const auto m = QRegularExpression("^Pages:\\s+(\\d+)$", QRegularExpression::MultilineOption)
                               .match(QString::fromLatin1(info.out));
            ASSERT_TRUE(m.hasMatch()) << info.out.constData();
            EXPECT_EQ(cat.PagesInfo.Found, m.captured(1).toInt());
        }
    }
}

TEST(ObjectReader, ContainerMustBePlain)
{
    TPDFFile f;
    ASSERT_EQ(f.OpenBytes(objStmFile()), TPDFOpenStatus::Ok);
    TPDFStruct& d = f.Document();
    d.Xref[1] = MakeXrefObj(3, 0); // the container itself claimed compressed
    QByteArray text;
    EXPECT_FALSE(GetObjectText(d, 3, text));
    EXPECT_TRUE(text.isEmpty());
}

TEST(ObjectReader, ResolvesReferencesInPlaceAndStopsOnCycles)
{
    PdfBuilder b;
    b.obj(1, "[1 0 R 2 0 R]");
    b.obj(2, "3 0 R");
    b.obj(3, "2 0 R");
    RawDoc r(b.bytes(), {{1, MakeXrefObj(b.offset(1), -1)}, {2, MakeXrefObj(b.offset(2), -1)},
                         {3, MakeXrefObj(b.offset(3), -1)}});
    QByteArray text = "/Kids 1 0 R";
    int32_t pos = 6;
    EXPECT_EQ(ResolveValueAt(r.doc, text, pos, true), vtArray);
    EXPECT_EQ(text, "/Kids [1 0 R 2 0 R]");
    EXPECT_EQ(pos, 6);
    text = "<</A 2 0 R>>";
    pos = 0;
    // An object whose value is a bare reference cannot be read: it stands for null.
    EXPECT_EQ(FindKeyResolved(r.doc, text, "/A", pos), vtNull);
    text = "<</A 9 0 R>>";
    pos = 0;
    EXPECT_EQ(FindTopLevelKeyResolved(r.doc, text, "/A", pos), vtNull); // a missing object is null
}

TEST(Xref, HeaderOffsetAndVersion)
{
    PdfBuilder b(QByteArray(500, 'J') + "%PDF-1.4\n");
    b.obj(1, "<</Type /Catalog /Pages 2 0 R>>");
    b.obj(2, "<</Type /Pages /Kids [] /Count 0>>");
    // Offsets in the file are relative to the header.
    std::vector<PdfBuilder::Entry> e{{0, 0, 65535, 'f'}, {1, b.offset(1) - 500, 0, 'n'}, {2, b.offset(2) - 500, 0, 'n'}};
    const int xrefAt = b.classic(e, "/Size 3 /Root 1 0 R");
    QByteArray bytes = b.bytes();
    bytes.replace("startxref\n" + QByteArray::number(xrefAt), "startxref\n" + QByteArray::number(xrefAt - 500));
    TPDFFile f;
    ASSERT_EQ(f.OpenBytes(bytes), TPDFOpenStatus::Ok);
    EXPECT_EQ(f.Document().HeaderOffset, 500);
    EXPECT_EQ(f.Document().Version, 14);
    EXPECT_EQ(f.Document().Xref[1].First, b.offset(1));
    EXPECT_TRUE(f.Document().ClassicXref);
    QByteArray text;
    EXPECT_TRUE(GetObjectText(f.Document(), 2, text));

    TPDFFile g;
    EXPECT_EQ(g.OpenBytes("%PDF-x.y\n"), TPDFOpenStatus::NotPDF);
    EXPECT_EQ(g.OpenBytes("%PDF-2.0\nno cross references"), TPDFOpenStatus::NoXref);
    EXPECT_EQ(g.Document().Version, 20);
    EXPECT_EQ(g.OpenBytes("hello"), TPDFOpenStatus::NotPDF);
}

TEST(Xref, TheLastStartxrefOfTheTailCounts)
{
    PdfBuilder b;
    b.obj(1, "<</Type /Catalog /Pages 2 0 R>>");
    b.obj(2, "<</Type /Pages /Kids [] /Count 0>>");
    b.classic(b.allInUse(3), "/Size 3 /Root 1 0 R");
    QByteArray bytes = b.bytes();
    bytes.replace("startxref\n", "startxref(\nstartxref\n"); // a stray keyword before the real one
    TPDFFile f;
    ASSERT_EQ(f.OpenBytes(bytes), TPDFOpenStatus::Ok);
    QByteArray text;
    EXPECT_TRUE(GetObjectText(f.Document(), 2, text));
}

// The newest classic trailer's dictionary, with "<<" and "startxref" at every
// place of the reader's read blocks (straddling two reads included), after a
// table of one block or several.
TEST(Xref, TrailerTextWherePatternsStraddleReads)
{
    const QByteArray dict = "<</Size 1 /Root 1 0 R>>";
    for (int before = 0; before <= 600; ++before) {
        for (int between : {0, 1, 7, 200, 254, 255, 256, 300}) {
            const QByteArray tail = "xref\n0 1\n0000000000 65535 f\r\n" + QByteArray(before, ' ') + "trailer\n" + dict +
                                    QByteArray(between, '\n') + "startxref\n10\n%%EOF\n";
            RawDoc r("%PDF-1.4\n%x\n" + tail);
            r.doc.StartXref = 12;
            QByteArray text;
            GetTrailerText(r.doc, text);
            ASSERT_EQ(text, dict) << before << " " << between;
        }
    }
    // Without "<<" after the table there is no trailer text.
    RawDoc none("%PDF-1.4\n%x\nxref\n0 1\n0000000000 65535 f\r\n" + QByteArray(700, ' ') + "startxref\n10\n%%EOF\n");
    none.doc.StartXref = 12;
    QByteArray text = "x";
    GetTrailerText(none.doc, text);
    EXPECT_TRUE(text.isEmpty());
}

TEST(Xref, IncrementalUpdatesDeleteAndReuse)
{
    PdfBuilder b;
    b.obj(1, "<</Type /Catalog /Pages 2 0 R>>");
    b.obj(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
    b.obj(3, "<</Type /Page>>");
    b.obj(4, "(old four)");
    const int first = b.classic(b.allInUse(5), "/Size 5 /Root 1 0 R");
    // Update 1: object 4 deleted.
    const int second = b.classic({{0, 0, 65535, 'f'}, {4, 0, 1, 'f'}},
                                 "/Size 5 /Root 1 0 R /Prev " + QByteArray::number(first));
    // Update 2: object 3 rewritten, as a cross-reference stream on top of the classic tables.
    b.obj(3, "<</Type /Page /Rotate 90>>");
    b.xrefStream(6, {{3, b.offset(3), 0, 'n'}, {6, b.size(), 0, 'n'}},
                 "/Size 7 /Root 1 0 R /Prev " + QByteArray::number(second));
    TPDFFile f;
    ASSERT_EQ(f.OpenBytes(b.bytes()), TPDFOpenStatus::Ok);
    TPDFStruct& d = f.Document();
    EXPECT_FALSE(d.ClassicXref); // the newest section is a stream
    EXPECT_EQ(d.Xref[3].First, b.offset(3));
    EXPECT_EQ(d.Xref[4].First, 0); // deleted by the newer free entry
    EXPECT_TRUE(d.XrefBook->Deleted[4]);
    QByteArray text;
    EXPECT_FALSE(GetObjectText(d, 4, text));
    TPDFCatalog cat;
    ASSERT_TRUE(ReadPageTree(d, cat));
    EXPECT_EQ(cat.PagesInfo.Items[0].Rotation, 90);
}

TEST(Xref, StreamIndexSubsectionsAndTrailerMerging)
{
    PdfBuilder b;
    b.obj(1, "<</Type /Catalog /Pages 2 0 R /Old true>>");
    b.obj(2, "<</Type /Pages /Kids [] /Count 0>>");
    b.obj(10, "(ten)");
    b.obj(11, "(eleven)");
    const int first = b.xrefStream(20, {{0, 0, 65535, 'f'}, {1, b.offset(1), 0, 'n'}, {2, b.offset(2), 0, 'n'},
                                        {10, b.offset(10), 0, 'n'}, {11, b.offset(11), 0, 'n'},
                                        {20, b.size(), 0, 'n'}, {40, 99, 0, 'n'}},
                                   "/Size 21 /Root 1 0 R /Info 10 0 R");
    b.obj(21, "<</Type /Catalog /Pages 2 0 R>>");
    b.xrefStream(22, {{21, b.offset(21), 0, 'n'}, {22, b.size(), 0, 'n'}},
                 "/Size 23 /Root 21 0 R /Prev " + QByteArray::number(first));
    TPDFFile f;
    ASSERT_EQ(f.OpenBytes(b.bytes()), TPDFOpenStatus::Ok);
    TPDFStruct& d = f.Document();
    EXPECT_EQ(d.Trailer.Root.Number, 21); // the newest value wins
    EXPECT_EQ(d.Trailer.Info.Number, 10);
    EXPECT_EQ(d.Trailer.Size, 23);
    EXPECT_EQ(d.Xref.size(), 23u); // entries past the stream's own /Size are not written
    QByteArray text;
    ASSERT_TRUE(GetObjectText(d, 11, text));
    EXPECT_EQ(text, "(eleven)");
    ASSERT_TRUE(GetObjectText(d, 10, text));
    EXPECT_EQ(text, "(ten)");
}

TEST(Xref, HybridSectionReadsItsXRefStm)
{
    PdfBuilder b;
    b.obj(1, "<</Type /Catalog /Pages 2 0 R>>");
    b.obj(2, "<</Type /Pages /Kids [] /Count 0>>");
    b.obj(3, "(only in the stream)");
    const int xs = b.xrefStream(4, {{3, b.offset(3), 0, 'n'}, {4, b.size(), 0, 'n'}}, "/Size 5", false);
    // The classic table lists 3 as free, as hybrid writers do.
    b.classic({{0, 0, 65535, 'f'}, {1, b.offset(1), 0, 'n'}, {2, b.offset(2), 0, 'n'}, {3, 0, 0, 'f'}},
              "/Size 5 /Root 1 0 R /XRefStm " + QByteArray::number(xs));
    TPDFFile f;
    ASSERT_EQ(f.OpenBytes(b.bytes()), TPDFOpenStatus::Ok);
    EXPECT_TRUE(f.Document().ClassicXref);
    QByteArray text;
    ASSERT_TRUE(GetObjectText(f.Document(), 3, text));
    EXPECT_EQ(text, "(only in the stream)");
}

TEST(Xref, ClassicSubsectionUnderOneAndFreeHead)
{
    const std::vector<QByteArray> lines = {"1 4", "0000000000 65535 f", "0000000100 00000 n",
                                           "0000000200 00000 n", "0000000300 00000 n", "trailer"};
    TXrefObjArray table(4);
    int32_t count = 0;
    EXPECT_TRUE(ParseXrefSection(lines, table, 7, count));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(table[1].First, 107);
    EXPECT_EQ(table[3].First, 307);
    int64_t offset = 0;
    EXPECT_TRUE(FindXrefEntryOffset(lines, 2, 0, offset));
    EXPECT_EQ(offset, 200);
    EXPECT_FALSE(FindXrefEntryOffset(lines, 9, 0, offset));
    EXPECT_TRUE(ParseXrefEntryLine("0000012345 00000 n", offset));
    EXPECT_EQ(offset, 12345);
    EXPECT_FALSE(ParseXrefEntryLine("00000x2345 00000 n", offset)); // not a number: no entry, no exception
    EXPECT_FALSE(ParseXrefEntryLine("0000012345 00000", offset));
}

TEST(Xref, HostileChainsAreBounded)
{
    // /Prev pointing at its own section.
    PdfBuilder b;
    b.obj(1, "<</Type /Catalog /Pages 2 0 R>>");
    b.obj(2, "<</Type /Pages /Kids [2 0 R 3 0 R] /Count 1>>");
    b.obj(3, "<</Type /Page /Parent 2 0 R>>");
    const int at = b.size();
    b.classic(b.allInUse(4), "/Size 4 /Root 1 0 R /Prev " + QByteArray::number(at));
    TPDFFile f;
    ASSERT_EQ(f.OpenBytes(b.bytes()), TPDFOpenStatus::Ok);
    TPDFCatalog cat;
    EXPECT_TRUE(ReadPageTree(f.Document(), cat)); // the /Kids cycle back to 2 is not followed
    EXPECT_EQ(cat.PagesInfo.Found, 1);

    // A /Size that would size a huge table: the table is not read, and the
    // one rebuilt from the objects found holds what the file holds.
    PdfBuilder h;
    h.obj(1, "<</Type /Catalog>>");
    h.classic(h.allInUse(2), "/Size 2000000000 /Root 1 0 R");
    EXPECT_EQ(f.OpenBytes(h.bytes()), TPDFOpenStatus::Ok);
    EXPECT_TRUE(f.Document().Repair->Rebuilt);
    EXPECT_EQ(f.Document().Xref.size(), 2u);
    // A subsection naming a huge object number.
    PdfBuilder s;
    s.obj(1, "<</Type /Catalog>>");
    s.raw("xref\n0 2\n0000000000 65535 f\r\n0000000015 00000 n\r\n2000000000 1\n0000000015 00000 n\r\n"
          "trailer\n<</Size 2 /Root 1 0 R>>\nstartxref\n");
    QByteArray bytes = s.bytes();
    bytes += QByteArray::number(bytes.indexOf("xref\n0 2")) + "\n%%EOF\n";
    f.OpenBytes(bytes);
    EXPECT_LE(f.Document().Xref.size(), size_t(DefaultPDFLimits().MaxXrefSize));
}

TEST(StreamData, IndirectLengthFilterAndParameters)
{
    PdfBuilder b;
    const QByteArray rows = QByteArray::fromHex("02010203" "02010101");
    const QByteArray enc = zlibCompress(rows);
    b.obj(1, QByteArray::number(enc.size()));
    b.obj(2, "/FlateDecode");
    b.obj(3, "<</Predictor 12 /Columns 3>>");
    b.obj(4, "<</Length 1 0 R /Filter [2 0 R] /DecodeParms [3 0 R]>>\nstream\n" + enc + "\nendstream");
    b.obj(5, "<</Length 1 0 R /Filter 2 0 R /DecodeParms 3 0 R>>\nstream\n" + enc + "\nendstream");
    b.obj(6, "<</Length 2 /Filter 7 0 R>>\nstream\nab\nendstream");
    b.obj(7, "(not a name)");
    b.obj(8, "<</Length 2 /Filter /DCTDecode>>\nstream\nab\nendstream");
    b.obj(9, "<</Length 3 /Filter /FlateDecode /Inner <</Length 99>> >>\nstream\nabc\nendstream");
    b.classic(b.allInUse(10), "/Size 10 /Root 1 0 R");
    TPDFFile f;
    ASSERT_EQ(f.OpenBytes(b.bytes()), TPDFOpenStatus::Ok);
    TPDFStruct& d = f.Document();
    for (int n : {4, 5}) {
        TBigByteArray data;
        TFilterStatus st;
        ASSERT_TRUE(ReadStreamData(d, n, data, &st)) << n;
        EXPECT_EQ(data.toHex(), QByteArray("010203020304")) << n;
    }
    TBigByteArray data;
    TFilterStatus st;
    EXPECT_FALSE(ReadStreamData(d, 6, data, &st));
    EXPECT_FALSE(ReadStreamData(d, 8, data, &st));
    EXPECT_EQ(st, TFilterStatus::Unsupported);
    EXPECT_FALSE(ReadStreamData(d, 9, data, &st)); // /Length of the nested dictionary is not the stream's
    EXPECT_EQ(st, TFilterStatus::Damaged);
    EXPECT_FALSE(ReadStreamData(d, 1, data, &st)); // not a stream
    EXPECT_EQ(st, TFilterStatus::Unreadable);
    int32_t gen = 0;
    QByteArray text;
    EXPECT_TRUE(GetObjectData(d, 4, gen, true, data, text));
    EXPECT_EQ(data.toHex(), QByteArray("010203020304"));
    EXPECT_TRUE(text.startsWith("<</Length 1 0 R"));
    EXPECT_FALSE(GetObjectData(d, 8, gen, true, data, text)); // its data cannot be decoded
    EXPECT_TRUE(GetObjectData(d, 7, gen, true, data, text));  // no stream: the text alone
    EXPECT_EQ(text, "(not a name)");
}

// A /Length that does not end where "endstream" stands is not taken: the
// data runs up to "endstream" (or "endobj" where the keyword is missing),
// less the line end before it. A /Length that ends there holds, also when
// the data holds the keyword.
TEST(StreamData, WrongLengthsAreRecoveredUpToEndstream)
{
    const QByteArray data = "BT /F1 24 Tf 72 700 Td (Hello short length) Tj ET";
    const QByteArray n = QByteArray::number(data.size());
    struct Case {
        const char* name;
        QByteArray body;
        QByteArray expected;
    };
    const Case cases[] = {
        {"short", "<</Length 10>>\nstream\n" + data + "\nendstream", data},
        {"zero", "<</Length 0>>\nstream\n" + data + "\nendstream", data},
        {"past endstream, inside the file", "<</Length " + QByteArray::number(data.size() + 40) + ">>\nstream\n" + data +
                                                "\nendstream",
         data},
        {"past the end of the file", "<</Length 99999>>\nstream\n" + data + "\r\nendstream", data},
        {"indirect and short", "<</Length 20 0 R>>\nstream\n" + data + "\nendstream", data},
        {"indirect and right", "<</Length 21 0 R>>\nstream\n" + data + "\nendstream", data},
        {"right, white space before endstream", "<</Length " + n + ">>\nstream\n" + data + "\r\n \t\r\nendstream", data},
        {"right, a comment before endstream", "<</Length " + n + ">>\nstream\n" + data + "\n% (endstream)\r\nendstream",
         data},
        {"right, the keyword inside the data", "<</Length 19>>\nstream\n(endstream) Tj (x)\nendstream",
         "(endstream) Tj (x)\n"},
        {"short, CR LF before endstream", "<</Length 3>>\r\nstream\r\n" + data + "\r\nendstream", data},
        {"short, no endstream", "<</Length 3>>\nstream\n" + data, data},
        {"empty", "<</Length 0>>\nstream\nendstream", ""},
    };
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
    int number = 3;
    for (const Case& c : cases)
        b.obj(number++, c.body);
    b.obj(20, "10");
    b.obj(21, n);
    b.classic(b.allInUse(22), "/Size 22 /Root 1 0 R");
    TPDFFile f;
    ASSERT_EQ(f.OpenBytes(b.bytes()), TPDFOpenStatus::Ok);
    number = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBigByteArray got;
        TFilterStatus st = TFilterStatus::Unreadable;
        EXPECT_TRUE(ReadStreamData(f.Document(), number++, got, &st));
        EXPECT_EQ(st, TFilterStatus::Ok);
        EXPECT_EQ(got, c.expected);
    }
}

// The cross-reference stream and the object stream a file is read through
// are recovered the same way.
TEST(StreamData, WrongLengthsOfCrossReferenceAndObjectStreams)
{
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
    const QByteArray objects = "30 0 (inside)";
    b.stream(3, "/Type/ObjStm/N 1/First 5", objects);
    b.xrefStream(4,
                 {{0, 0, 65535, 'f'}, {1, b.offset(1), 0, 'n'}, {2, b.offset(2), 0, 'n'}, {3, b.offset(3), 0, 'n'},
                  {4, b.size(), 0, 'n'}, {30, 3, 0, 'c'}},
                 "/Size 31 /Root 1 0 R");
    QByteArray bytes = b.bytes();
    // Both /Length entries made 0 in place, so that every offset stays.
    for (const QByteArray& type : {QByteArray("/ObjStm"), QByteArray("/XRef")}) {
        const qsizetype length = bytes.indexOf("/Length ", bytes.indexOf(type));
        const qsizetype digits = bytes.indexOf(">>", length) - (length + 8);
        ASSERT_GT(length, 0);
        bytes.replace(length + 8, digits, QByteArray(digits - 1, ' ') + "0");
    }
    TPDFFile f;
    ASSERT_EQ(f.OpenBytes(bytes), TPDFOpenStatus::Ok);
    QByteArray text;
    ASSERT_TRUE(GetObjectText(f.Document(), 30, text));
    EXPECT_EQ(text.trimmed(), "(inside)");
}

TEST(PageTree, InheritanceAndCounts)
{
    PdfBuilder b;
    b.obj(1, "<</Type /Catalog /Pages 2 0 R>>");
    b.obj(2, "<</Type /Pages /Kids [3 0 R 5 0 R] /Count 3 /MediaBox 9 0 R /Resources <<>> >>");
    b.obj(3, "<</Kids 10 0 R /Rotate 90>>"); // no /Type; /Kids by reference
    b.obj(4, "<</Type /Page /Parent 3 0 R /MediaBox [0 0 100 200.5]>>");
    b.obj(5, "<</Type /Page /Parent 2 0 R /Resources <<>> >>");
    b.obj(6, "<</Type /Page /Parent 3 0 R /Rotate 180>>");
    b.obj(9, "[0 0 612 792]");
    b.obj(10, "[4 0 R 6 0 R]");
    b.classic(b.allInUse(11), "/Size 11 /Root 1 0 R");
    TPDFFile f;
    ASSERT_EQ(f.OpenBytes(b.bytes()), TPDFOpenStatus::Ok);
    TPDFCatalog cat;
    ASSERT_TRUE(ReadPageTree(f.Document(), cat));
    const auto& info = cat.PagesInfo;
    ASSERT_EQ(info.Found, 3);
    struct Want {
        int object, rotation, owner;
        double right, top;
    } want[] = {{4, 90, 2, 100, 200.5}, {6, 180, 2, 612, 792}, {5, 0, 5, 612, 792}};
    for (int i = 0; i < 3; ++i) {
        const TPDFPageEntry& p = info.Items[size_t(i)];
        EXPECT_EQ(p.ObjectNumber, want[i].object);
        EXPECT_EQ(p.Rotation, want[i].rotation);
        EXPECT_EQ(p.ResourcesOwner, want[i].owner);
        EXPECT_EQ(info.Boxes[size_t(p.MediaBoxIndex)].Right, want[i].right);
        EXPECT_EQ(info.Boxes[size_t(p.MediaBoxIndex)].Top, want[i].top);
    }

    // /Count 3 with only two page objects, one named twice: the walk ends
    // at the second naming, which it names.
    PdfBuilder c;
    c.obj(1, "<</Type /Catalog /Pages 2 0 R>>");
    c.obj(2, "<</Type /Pages /Kids [3 0 R 3 0 R 4 0 R] /Count 3>>");
    c.obj(3, "<</Type /Page>>");
    c.obj(4, "<</Type /Annot>>"); // neither a page nor a node: ends this level
    c.classic(c.allInUse(5), "/Size 5 /Root 1 0 R");
    ASSERT_EQ(f.OpenBytes(c.bytes()), TPDFOpenStatus::Ok);
    EXPECT_FALSE(ReadPageTree(f.Document(), cat));
    EXPECT_EQ(cat.PagesInfo.Found, 1);
    EXPECT_EQ(cat.PagesInfo.Error,
              "the page tree lists a page twice: kid 2 of object 2 0 R (at page 2) names object 3 0 R again");
}

namespace {

// Every node and page WalkPageTree reports; throws once it has reported more
// than a tree of this file's size can hold, so a walk that expands shared
// nodes once per path fails at once instead of running for minutes.
struct CountedWalk {
    std::vector<int32_t> nodes, pages;
    bool walked = false;
    CountedWalk(TPDFStruct& document, const TPDFObjectRef& root, size_t bound)
    {
        walked = WalkPageTree(document, root, 0, [&](const TPDFObjectRef& ref, int32_t, bool isNode) {
            (isNode ? nodes : pages).push_back(ref.Number);
            if (nodes.size() + pages.size() > bound)
                throw std::runtime_error("the walk reports more than the tree holds");
            return 0;
        }).Ok;
    }
};

} // namespace

// /Kids that name one child twice, level under level: no cycle, but 2^levels
// paths. A node reached a second time adds no pages; a page named twice by
// one node ends the walk (as for [3 0 R 3 0 R] above).
TEST(PageTree, SharedNodesAreExpandedOnce)
{
    // A corpus file with one byte changed: the page tree's kid is the top of
    // a 23-level field tree whose one leaf is a widget, which is no page.
    {
        TPDFFile f;
        ASSERT_EQ(f.Open(QStringLiteral(TESSIVO_SOURCE_DIR "/tests/pdfreader/regressions/damaged/"
                                        "shared-kids-exponential.pdf")),
                  TPDFOpenStatus::Ok);
        // The counted walk first: it stops a walk that would take 2^23 steps.
        std::unique_ptr<CountedWalk> walk;
        ASSERT_NO_THROW(walk = std::make_unique<CountedWalk>(f.Document(), MakeObjectRef(2, 0), 100));
        EXPECT_FALSE(walk->walked); // kids passed over and no page: the walk says so
        std::vector<int32_t> levels(23);
        std::iota(levels.begin(), levels.end(), 7); // objects 7..29, each once
        EXPECT_EQ(walk->nodes, levels);
        EXPECT_TRUE(walk->pages.empty());
        TPDFCatalog cat;
        EXPECT_FALSE(ReadPageTree(f.Document(), cat)); // /Count 1, no page found
        EXPECT_EQ(cat.PagesInfo.Found, 0);
    }

    // The same shape over real pages: 2 -> 3 -> ... -> 24, each /Kids
    // [n+1 0 R n+1 0 R], 24 holding pages 25 and 26.
    const int last = 24;
    PdfBuilder b;
    b.obj(1, "<</Type /Catalog /Pages 2 0 R>>");
    for (int n = 2; n < last; ++n) {
        const QByteArray kid = QByteArray::number(n + 1) + " 0 R";
        b.obj(n, "<</Type /Pages /Kids [" + kid + " " + kid + "] /Count 2>>");
    }
    b.obj(last, "<</Type /Pages /Kids [25 0 R 26 0 R] /Count 2>>");
    b.obj(last + 1, "<</Type /Page /MediaBox [0 0 612 792]>>");
    b.obj(last + 2, "<</Type /Page /MediaBox [0 0 612 792]>>");
    b.classic(b.allInUse(last + 3), "/Size " + QByteArray::number(last + 3) + " /Root 1 0 R");
    TPDFFile f;
    ASSERT_EQ(f.OpenBytes(b.bytes()), TPDFOpenStatus::Ok);
    std::unique_ptr<CountedWalk> walk;
    ASSERT_NO_THROW(walk = std::make_unique<CountedWalk>(f.Document(), MakeObjectRef(2, 0), 100));
    EXPECT_EQ(walk->nodes.size(), size_t(last - 2)); // 3..24
    EXPECT_EQ(walk->pages, std::vector<int32_t>({last + 1, last + 2}));
    TPDFCatalog cat;
    EXPECT_TRUE(ReadPageTree(f.Document(), cat));
    ASSERT_EQ(cat.PagesInfo.Found, 2);
    EXPECT_EQ(cat.PagesInfo.Items[0].ObjectNumber, last + 1);
    EXPECT_EQ(cat.PagesInfo.Items[1].ObjectNumber, last + 2);
    if (tessivo::test::haveTool("qpdf")) {
        QTemporaryDir dir;
        const QString path = dir.filePath("shared.pdf");
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(b.bytes());
        out.close();
        const auto run = tessivo::test::runProcess("qpdf", {"--show-npages", path});
        EXPECT_EQ(run.out.trimmed(), QByteArray::number(cat.PagesInfo.Found));
    }
}

class FakeSecurity : public TPasswordPDFSecurity {
public:
    std::vector<std::tuple<int, int, int, bool>> calls;
    bool needs = true;
    bool DecryptBytes(QByteArray& data, int32_t kind, int32_t number, int32_t generation, bool useFileKey) override
    {
        calls.emplace_back(kind, number, generation, useFileKey);
        for (char& c : data)
            c = char(c ^ 0x20);
        return true;
    }
    bool NeedsPassword(int32_t) const override { return needs; }
    bool Authenticate(const QByteArray& password) override
    {
        needs = password != "secret";
        return !needs;
    }
};

// With encryptInTrailer the trailer holds that dictionary itself, and object
// 3, which a reference would name, is a dictionary no handler accepts.
QByteArray encryptedFile(bool xrefStream, const QByteArray& encryptInTrailer = {})
{
    PdfBuilder b;
    b.obj(1, "<</Type /Catalog /Pages 2 0 R>>");
    b.obj(2, "<</Type /Pages /Kids [] /Count 0>>");
    b.obj(3, encryptInTrailer.isEmpty() ? "<</Filter /Standard /V 1 /R 2>>" : "<</Filter /Other>>");
    QByteArray x = "ABC";
    for (char& c : x)
        c = char(c ^ 0x20);
    b.obj(4, "<</Length 3>>\nstream\n" + x + "\nendstream");
    QByteArray hex = "4151";
    for (char& c : hex)
        c = char(c ^ 0x20);
    b.obj(5, "<</Length 4 /Filter [/Crypt /AHx] /DecodeParms [<</Name /StdCF>> null]>>\nstream\n" + hex + "\nendstream");
    b.obj(6, "(info)");
    const QByteArray trailer = "/Size 8 /Root 1 0 R /Info 6 0 R /Encrypt " +
                               (encryptInTrailer.isEmpty() ? QByteArray("3 0 R") : encryptInTrailer) +
                               " /ID [<0102><0102>]";
    if (xrefStream) {
        std::vector<PdfBuilder::Entry> e;
        for (const auto& en : b.allInUse(7))
            e.push_back(en);
        e.push_back({7, b.size(), 0, 'n'});
        b.xrefStream(7, e, trailer);
    } else {
        b.classic(b.allInUse(8), trailer);
    }
    return b.bytes();
}

TEST(Security, HooksWithoutAndWithAHandler)
{
    SetPDFSecurityFactory({});
    TPDFFile f;
    EXPECT_EQ(f.OpenBytes(encryptedFile(false)), TPDFOpenStatus::Encrypted);
    EXPECT_TRUE(f.Document().Encrypted);

    std::shared_ptr<FakeSecurity> handler;
    SetPDFSecurityFactory([&](TPDFStruct& doc, int64_t offset) -> std::shared_ptr<TPasswordPDFSecurity> {
        QByteArray dict;
        ReadEncryptDict(doc, offset, dict);
        if (!dict.contains("/Standard"))
            return nullptr;
        handler = std::make_shared<FakeSecurity>();
        return handler;
    });
    EXPECT_EQ(f.OpenBytes(encryptedFile(false)), TPDFOpenStatus::WrongPassword);
    const QByteArray pw = "secret";
    ASSERT_EQ(f.OpenBytes(encryptedFile(false), &pw), TPDFOpenStatus::Ok);
    TBigByteArray data;
    ASSERT_TRUE(ReadStreamData(f.Document(), 4, data));
    EXPECT_EQ(data, "ABC");
    ASSERT_EQ(handler->calls.size(), 1u);
    EXPECT_EQ(handler->calls[0], std::make_tuple(int(dkStream), 4, 0, false));
    ASSERT_TRUE(ReadStreamData(f.Document(), 5, data));
    EXPECT_EQ(handler->calls.back(), std::make_tuple(int(dkStream), 5, 0, true)); // Crypt first: the file key
    EXPECT_EQ(data, "AQ");

    // The /Encrypt dictionary and cross-reference streams are left clear:
    // the handler is never asked to decrypt them.
    EXPECT_TRUE(handler->LeavesClear(3, 0));
    EXPECT_FALSE(handler->LeavesClear(3, 1));
    EXPECT_FALSE(handler->LeavesClear(4, 0));
    ASSERT_EQ(f.OpenBytes(encryptedFile(true), &pw), TPDFOpenStatus::Ok);
    EXPECT_TRUE(handler->LeavesClear(7, 0));
    EXPECT_FALSE(handler->LeavesClear(6, 0));
    ASSERT_TRUE(ReadStreamData(f.Document(), 7, data));
    EXPECT_TRUE(handler->calls.empty());
    ASSERT_EQ(data.size(), 8 * 7); // /W [1 4 2], objects 0 to 7
    EXPECT_EQ(data.left(7).toHex(), QByteArray("0000000000ffff")); // the free head entry, as written
    ASSERT_TRUE(ReadStreamData(f.Document(), 4, data));
    EXPECT_EQ(data, "ABC");
    EXPECT_EQ(handler->calls.size(), 1u);

    // The document-information path asks for the password once, after the
    // handler exists and before the Info text is read.
    TPDFFile g;
    QBuffer buf;
    buf.setData(encryptedFile(true));
    buf.open(QIODevice::ReadOnly);
    TPDFStruct doc;
    doc.Stream = &buf;
    ASSERT_TRUE(ReadPDFHeader(doc));
    ASSERT_TRUE(FindStartXref(doc));
    int callbacks = 0;
    QByteArray info, root, trailer, pages;
    int64_t infoOnlyPrev = 0;
    bool classic = true;
    EXPECT_TRUE(ReadXrefForInfo(doc, info, root, [&](TPDFStruct& d) {
        ++callbacks;
        EXPECT_TRUE(d.Security != nullptr);
        d.Security->Authenticate("secret");
    }, infoOnlyPrev, classic, trailer, pages));
    EXPECT_EQ(callbacks, 1);
    EXPECT_FALSE(classic);
    EXPECT_EQ(info, "(info)");
    EXPECT_TRUE(root.startsWith("<</Type /Catalog"));
    EXPECT_TRUE(pages.startsWith("<</Type /Pages"));
    EXPECT_TRUE(trailer.startsWith("<<") && trailer.endsWith(">>") && trailer.contains("/Encrypt 3 0 R"));
    SetPDFSecurityFactory({});
}

// /Encrypt given as the dictionary itself in the trailer, the form the format
// also allows: the file is encrypted, the handler is made from that text
// (never from an object), and no object is left clear on its account.
TEST(Security, EncryptDictionaryGivenInTheTrailer)
{
    const QByteArray direct = "<</Filter /Standard /V 1 /R 2 /O (o\\)) /U <7575>>>";
    std::shared_ptr<FakeSecurity> handler;
    QByteArray dictionarySeen;
    SetPDFSecurityFactory([&](TPDFStruct& doc, int64_t offset) -> std::shared_ptr<TPasswordPDFSecurity> {
        ReadEncryptDict(doc, offset, dictionarySeen);
        if (!dictionarySeen.contains("/Standard"))
            return nullptr;
        handler = std::make_shared<FakeSecurity>();
        return handler;
    });
    for (const bool xrefStream : {false, true}) {
        SCOPED_TRACE(xrefStream ? "cross-reference stream" : "classic table");
        const QByteArray bytes = encryptedFile(xrefStream, direct);
        TPDFFile f;
        EXPECT_EQ(f.OpenBytes(bytes), TPDFOpenStatus::WrongPassword);
        const QByteArray pw = "secret";
        ASSERT_EQ(f.OpenBytes(bytes, &pw), TPDFOpenStatus::Ok);
        const TPDFStruct& d = f.Document();
        EXPECT_TRUE(d.Encrypted);
        EXPECT_TRUE(d.Trailer.HasEncrypt());
        EXPECT_EQ(d.Trailer.Encrypt.Number, 0);
        EXPECT_EQ(d.Trailer.EncryptDict, direct);
        EXPECT_EQ(d.Trailer.EncryptValueText(), direct);
        EXPECT_EQ(dictionarySeen, direct);
        TBigByteArray data;
        ASSERT_TRUE(ReadStreamData(f.Document(), 4, data));
        EXPECT_EQ(data, "ABC");
        for (int32_t n : {1, 3, 4, 6})
            EXPECT_FALSE(handler->LeavesClear(n, 0)) << n;

        // The document-information path makes the handler and asks once.
        QBuffer buf;
        buf.setData(bytes);
        buf.open(QIODevice::ReadOnly);
        TPDFStruct doc;
        InfoPathRun run;
        int callbacks = 0;
        ASSERT_TRUE(RunInfoPath(doc, buf, run, [&](TPDFStruct& d) {
            ++callbacks;
            d.Security->Authenticate("secret");
        }));
        EXPECT_EQ(run.classic, !xrefStream);
        if (xrefStream) {
            EXPECT_EQ(callbacks, 1);
            EXPECT_TRUE(doc.Encrypted);
            EXPECT_EQ(run.info, "(info)");
        } else {
            // The caller reads the table; its trailer gives the same record.
            TTrailer t;
            ASSERT_TRUE(ParseTrailer(run.info, t));
            EXPECT_EQ(t.EncryptDict, direct);
        }
    }
    SetPDFSecurityFactory({});

    // The first /Encrypt of the chain counts, in whichever form; a value that
    // is neither form is passed over.
    struct Chain {
        const char* newer;
        const char* older;
        int32_t number;
        QByteArray dictionary;
    };
    const Chain chains[] = {
        {"/Encrypt <</Filter /Standard>>", "/Encrypt 9 0 R", 0, "<</Filter /Standard>>"},
        {"/Encrypt 8 0 R", "/Encrypt <</Filter /Standard>>", 8, {}},
        {"/Encrypt /Standard", "/Encrypt <</V 1>>", 0, "<</V 1>>"},
        {"/Encrypt <<>>", "/Encrypt 9 0 R", 0, "<<>>"},
    };
    for (const Chain& c : chains) {
        SCOPED_TRACE(c.newer);
        TTrailer t;
        ASSERT_TRUE(ParseTrailer(QByteArray("trailer<</Size 3 ") + c.newer + ">>", t));
        ASSERT_TRUE(ParseTrailer(QByteArray("trailer\n<< /Size 2 ") + c.older + " >>", t));
        EXPECT_EQ(t.Encrypt.Number, c.number);
        EXPECT_EQ(t.EncryptDict, c.dictionary);
        EXPECT_TRUE(t.HasEncrypt());
    }
}

// An update that gives the number of an older cross-reference stream to an
// ordinary stream: that object is encrypted like any other, while the
// chain's streams themselves stay clear.
TEST(Security, ReusedCrossReferenceStreamNumberIsDecrypted)
{
    PdfBuilder b;
    b.obj(1, "<</Type /Catalog /Pages 2 0 R>>");
    b.obj(2, "<</Type /Pages /Kids [] /Count 0>>");
    b.obj(3, "<</Filter /Standard /V 1 /R 2>>");
    const QByteArray trailer = "/Root 1 0 R /Encrypt 3 0 R /ID [<0102><0102>]";
    std::vector<PdfBuilder::Entry> first = b.allInUse(4);
    first.push_back({4, b.size(), 0, 'n'});
    const int firstXref = b.xrefStream(4, first, "/Size 5 " + trailer);
    QByteArray x = "XYZ";
    for (char& c : x)
        c = char(c ^ 0x20);
    const int reused = b.stream(4, "", x);
    const int second = b.size();
    b.xrefStream(5, {{4, reused, 0, 'n'}, {5, second, 0, 'n'}},
                 "/Size 6 /Prev " + QByteArray::number(firstXref) + " " + trailer);

    std::shared_ptr<FakeSecurity> handler;
    SetPDFSecurityFactory([&](TPDFStruct&, int64_t) -> std::shared_ptr<TPasswordPDFSecurity> {
        handler = std::make_shared<FakeSecurity>();
        return handler;
    });
    TPDFFile f;
    const QByteArray pw = "secret";
    ASSERT_EQ(f.OpenBytes(b.bytes(), &pw), TPDFOpenStatus::Ok);
    EXPECT_FALSE(handler->LeavesClear(4, 0)) << "the number now belongs to an ordinary stream";
    EXPECT_TRUE(handler->LeavesClear(5, 0));
    TBigByteArray data;
    ASSERT_TRUE(ReadStreamData(f.Document(), 4, data));
    EXPECT_EQ(data, "XYZ");
    ASSERT_TRUE(ReadStreamData(f.Document(), 5, data));
    EXPECT_EQ(data.size(), 2 * 7) << "the newest section's own stream, read as stored";
    SetPDFSecurityFactory({});
}

TEST(DocumentInfoPath, DecodeXrefStreamEntryFieldsAndBounds)
{
    TPDFStruct doc;
    doc.Xref.resize(10);
    doc.HeaderOffset = 100;
    TXrefStreamSectionInfo s;
    s.W[0] = 1, s.W[1] = 2, s.W[2] = 1;
    s.Data = QByteArray::fromHex("01001000" "02000503" "00000001" "01002007");
    DecodeXrefStreamEntry(doc, s, 0, 1);
    EXPECT_EQ(doc.Xref[1].First, 116); // type 1: the offset plus the header offset
    EXPECT_EQ(doc.Xref[1].Second, -1);
    DecodeXrefStreamEntry(doc, s, 4, 2);
    EXPECT_EQ(doc.Xref[2].First, 5); // type 2: object stream 5, index 3
    EXPECT_EQ(doc.Xref[2].Second, 3);
    DecodeXrefStreamEntry(doc, s, 8, 3);
    EXPECT_EQ(doc.Xref[3].First, 0); // type 0: free
    EXPECT_TRUE(doc.XrefBook->Deleted[3]);
    DecodeXrefStreamEntry(doc, s, 12, 4);
    EXPECT_EQ(doc.Xref[4].First, 132);
    EXPECT_EQ(doc.XrefBook->Generation[4], 7);
    DecodeXrefStreamEntry(doc, s, 14, 5); // its bytes pass the end of the data
    DecodeXrefStreamEntry(doc, s, -1, 5);
    DecodeXrefStreamEntry(doc, s, 0, 10); // beyond the table
    EXPECT_EQ(doc.Xref[5].First, 0);
    DecodeXrefStreamEntry(doc, s, 12, 1); // a known entry stays
    EXPECT_EQ(doc.Xref[1].First, 116);

    // Width 0 for the type means type 1; width 0 for the third field means 0.
    TXrefStreamSectionInfo t;
    t.W[1] = 2;
    t.Data = QByteArray::fromHex("0030");
    DecodeXrefStreamEntry(doc, t, 0, 6);
    EXPECT_EQ(doc.Xref[6].First, 148);
    EXPECT_EQ(doc.XrefBook->Generation[6], 0);
}

// A cross-reference stream section with uncompressed fields of the given
// widths (type, offset, third) over entries (number, offset).
QByteArray plainXrefStream(int num, const std::vector<std::pair<int, int>>& entries, const int (&w)[3],
                           const QByteArray& index, const QByteArray& dictInside)
{
    QByteArray data;
    for (const auto& [n, off] : entries) {
        (void)n;
        for (int s = 8 * (w[0] - 1); s >= 0; s -= 8)
            data.append(char((1 >> s) & 0xFF));
        for (int s = 8 * (w[1] - 1); s >= 0; s -= 8)
            data.append(char((off >> s) & 0xFF));
        data.append(QByteArray(w[2], '\0'));
    }
    return QByteArray::number(num) + " 0 obj\n<</Type /XRef /W [" + QByteArray::number(w[0]) + " " +
           QByteArray::number(w[1]) + " " + QByteArray::number(w[2]) + "] /Index [" + index + "] /Length " +
           QByteArray::number(data.size()) + " " + dictInside + ">>\nstream\n" + data + "\nendstream\nendobj\n";
}

// The newest section is an update that names only a new Info: when it has
// the form the metadata writer appends (/W [0 4 0], no /Filter, two /Index
// ranges), its /Prev is handed back; the catalog comes from the older one.
TEST(DocumentInfoPath, InfoOnlyUpdateHandsBackItsPrev)
{
    struct Case {
        int w[3];
        QByteArray index, filter;
        bool infoOnly;
    } cases[] = {{{0, 4, 0}, "6 1 7 1", "", true},
                 {{1, 4, 0}, "6 1 7 1", "", false},
                 {{0, 4, 0}, "6 2", "", false},
                 {{0, 4, 0}, "6 1 7 1", "/Filter /ASCIIHexDecode", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index.toStdString() + " " + c.filter.toStdString());
        PdfBuilder b;
        b.obj(1, "<</Type /Catalog /Pages 2 0 R>>");
        b.obj(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
        b.obj(3, "<</Type /Page /Parent 2 0 R>>");
        b.obj(4, "<</Title (old)>>");
        const int first = b.xrefStream(5, {{0, 0, 65535, 'f'}, {1, b.offset(1), 0, 'n'}, {2, b.offset(2), 0, 'n'},
                                           {3, b.offset(3), 0, 'n'}, {4, b.offset(4), 0, 'n'},
                                           {5, b.size(), 0, 'n'}},
                                       "/Size 6 /Root 1 0 R /Info 4 0 R");
        b.obj(6, "<</Title (new)>>");
        const int update = b.size();
        QByteArray section = plainXrefStream(7, {{6, b.offset(6)}, {7, update}}, c.w, c.index,
                                             "/Size 8 /Root 1 0 R /Info 6 0 R /Prev " + QByteArray::number(first));
        if (!c.filter.isEmpty()) {
            // The same entries, hexadecimal.
            const int at = int(section.indexOf("stream\n")) + 7;
            const int end = int(section.lastIndexOf("\nendstream"));
            const QByteArray hex = section.mid(at, end - at).toHex() + ">";
            section = section.left(at) + hex + section.mid(end);
            section.replace("/Length " + QByteArray::number((end - at)), "/Length " + QByteArray::number(hex.size()) +
                                                                            " " + c.filter);
        }
        b.raw(section + "startxref\n" + QByteArray::number(update) + "\n%%EOF\n");

        QBuffer buf;
        buf.setData(b.bytes());
        buf.open(QIODevice::ReadOnly);
        TPDFStruct doc;
        InfoPathRun run;
        ASSERT_TRUE(RunInfoPath(doc, buf, run));
        EXPECT_FALSE(run.classic);
        EXPECT_EQ(run.infoOnlyPrev, c.infoOnly ? first : -1);
        EXPECT_EQ(run.info, "<</Title (new)>>");
        EXPECT_TRUE(run.trailer.contains("/Info 6 0 R")); // the newest section's dictionary
        EXPECT_TRUE(run.root.startsWith("<</Type /Catalog"));
        EXPECT_TRUE(run.pages.startsWith("<</Type /Pages"));
        EXPECT_EQ(doc.PageCount, 1);
        EXPECT_EQ(doc.Xref[6].First, b.offset(6));
    }
}

// Once Info, the catalog and /Encrypt are located in a section (and the
// catalog's text was given, so the page tree root and the metadata need not
// be), the section's other entries are not decoded. Here the newest section
// lists the catalog and /Encrypt, the older one Info and everything else.
TEST(DocumentInfoPath, StopsDecodingASectionOnceEverythingIsLocated)
{
    std::shared_ptr<FakeSecurity> handler;
    SetPDFSecurityFactory([&](TPDFStruct&, int64_t) -> std::shared_ptr<TPasswordPDFSecurity> {
        handler = std::make_shared<FakeSecurity>();
        handler->needs = false;
        return handler;
    });
    PdfBuilder b;
    b.obj(1, "<</Type /Catalog /Pages 2 0 R /Metadata 6 0 R>>");
    b.obj(2, "<</Type /Pages /Kids [] /Count 0>>");
    b.obj(3, "<</Filter /Standard /V 1 /R 2>>");
    b.obj(4, "(info)");
    b.obj(5, "(five)");
    b.obj(6, "<</Type /Metadata /Length 0>>\nstream\n\nendstream");
    std::vector<PdfBuilder::Entry> e = b.allInUse(7);
    e.push_back({7, b.size(), 0, 'n'});
    const int older = b.xrefStream(7, e, "/Size 8", false);
    b.xrefStream(8, {{1, b.offset(1), 0, 'n'}, {3, b.offset(3), 0, 'n'}, {8, b.size(), 0, 'n'}},
                 "/Size 9 /Root 1 0 R /Info 4 0 R /Encrypt 3 0 R /ID [<01><01>] /Prev " + QByteArray::number(older));
    for (bool rootGiven : {true, false}) {
        SCOPED_TRACE(rootGiven);
        QBuffer buf;
        buf.setData(b.bytes());
        buf.open(QIODevice::ReadOnly);
        TPDFStruct doc;
        InfoPathRun run;
        if (rootGiven)
            run.root = "<</Type /Catalog>>";
        ASSERT_TRUE(RunInfoPath(doc, buf, run));
        EXPECT_EQ(run.info, "(info)");
        EXPECT_TRUE(doc.Security != nullptr);
        for (int n : {1, 3, 4})
            EXPECT_EQ(doc.Xref[size_t(n)].First, b.offset(n)) << n;
        // In the older section only the entry looked for, or all of them.
        for (int n : {2, 5, 6})
            EXPECT_EQ(doc.Xref[size_t(n)].First, rootGiven ? 0 : b.offset(n)) << n;
        EXPECT_EQ(run.pages.isEmpty(), rootGiven);
        EXPECT_EQ(doc.PageCount, 0);
    }
    SetPDFSecurityFactory({});
}

TEST(DocumentInfoPath, ClassicFilesAreHandedBack)
{
    QBuffer buf;
    PdfBuilder b;
    b.obj(1, "<</Type /Catalog>>");
    b.classic(b.allInUse(2), "/Size 2 /Root 1 0 R /Custom (abc) /XRefStm 500");
    buf.setData(b.bytes());
    buf.open(QIODevice::ReadOnly);
    TPDFStruct doc;
    doc.Stream = &buf;
    ASSERT_TRUE(ReadPDFHeader(doc) && FindStartXref(doc));
    QByteArray info, root, trailer, pages;
    int64_t prev = 0;
    bool classic = false;
    EXPECT_TRUE(ReadXrefForInfo(doc, info, root, {}, prev, classic, trailer, pages));
    EXPECT_TRUE(classic);
    EXPECT_TRUE(info.startsWith("\n0 2\n"));
    EXPECT_TRUE(info.endsWith(">>"));

    QByteArray trailerText;
    GetTrailerText(doc, trailerText);
    EXPECT_TRUE(trailerText.startsWith("<</Size 2"));
    QByteArray extra;
    GetExtraTrailerEntries("trailer<</Size 9/Root 1 0 R/Custom(abc)/XRefStm 500>>", false, true, extra);
    EXPECT_EQ(extra, "/Custom (abc)");
    EXPECT_EQ(FindEOFOffset(doc, false), b.size());
    EXPECT_EQ(FindEOFOffset(doc, true), b.size() - 1);
    EXPECT_EQ(GetFirstArrayString("[<1f2e> (x)]"), QByteArray("\x1f\x2e"));
}

} // namespace
