// The cross-reference writer's sections as exact bytes.

#include "pdf/engine/xref/PdfXrefWriter.h"

#include "pdf/engine/objects/PdfDocument.h"
#include "pdfreader/PdfBuilder.h"

#include "TestSupport.h"

#include <QBuffer>
#include <zlib.h>

using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;

namespace {

// Unpacks zlib data into a fixed buffer of 1 MiB, which uncompress then reports as filled up to
// size. Data that is corrupt or unpacks to more than that gives an empty array, so a broken
// section fails the byte comparisons instead of stopping the test.
QByteArray inflate(const QByteArray& data)
{
    QByteArray out(1 << 20, '\0');
    uLongf size = uLongf(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
                   uLong(data.size())) != Z_OK)
        return {};
    out.resize(qsizetype(size));
    return out;
}

// The dictionary of a written stream section and its decoded data.
struct StreamSection {
    QByteArray head;
    QByteArray data;
};

// Cuts a written section at the first "stream\n" and the last "\nendstream\nendobj\n", because the
// compressed bytes between them may hold anything. The 7 is the length of "stream\n". The head
// keeps the object number and the dictionary; if either keyword is missing, both parts come back
// empty.
StreamSection splitStream(const QByteArray& text)
{
    const qsizetype s = text.indexOf("stream\n");
    const qsizetype e = text.lastIndexOf("\nendstream\nendobj\n");
    if (s < 0 || e < 0)
        return {};
    return {text.left(s), inflate(text.mid(s + 7, e - (s + 7)))};
}

// Takes ints so that values above 127, such as 0xFF or 300 & 0xFF, can stand in a braced list
// without a narrowing error; each one is cut to a single byte on append.
QByteArray entryBytes(std::initializer_list<int> bytes)
{
    QByteArray b;
    for (int v : bytes)
        b.append(char(v));
    return b;
}

// A device that already holds a number of filler bytes, so that the writer starts at a chosen
// position. That position matters: a cross-reference stream lists its own offset. written() takes
// the same number again to cut the filler off.
struct Output {
    QBuffer buffer;
    Output(qint64 at = 0)
    {
        buffer.open(QIODevice::ReadWrite);
        buffer.write(QByteArray(at, ' '));
    }
    QByteArray written(qint64 from) const { return buffer.data().mid(from); }
};

} // namespace

// The cases sit on both sides of each step in width: 255 fits one byte, 256 needs two. Zero needs
// no byte, which is what lets a stream section give a column the width 0, while a negative value
// still counts as one byte.
TEST(XrefWriter, BytesForValueAndBigEndian)
{
    const struct {
        int64_t value;
        int bytes;
    } cases[] = {{0, 0},         {-1, 1},        {1, 1},           {255, 1},          {256, 2},
                 {65535, 2},     {65536, 3},     {16777215, 3},    {16777216, 4},     {0xFFFFFFFFLL, 4},
                 {0x100000000LL, 5}, {0xFFFFFFFFFFLL, 5}, {0x10000000000LL, 6}, {INT64_MAX, 8}};
    for (const auto& c : cases)
        EXPECT_EQ(BytesForValue(c.value), c.bytes) << c.value;
    EXPECT_EQ(ToBigEndian(0x0102030405LL, 5), entryBytes({1, 2, 3, 4, 5}));
    // A width larger than the value needs is filled with zeros on the left, and the width 0 gives
    // no bytes at all.
    EXPECT_EQ(ToBigEndian(0x0102, 3), entryBytes({0, 1, 2}));
    EXPECT_EQ(ToBigEndian(0x0102, 0), QByteArray());
}

// An offset in use is stored as offset + SourceSize - header offset: 5 + 1000 - 10 = 995. A
// compressed entry holds an object number in that place, so it must stay 9. AddEntry returns the
// index of the new item, or -1 for a negative object number, which adds nothing.
TEST(XrefWriter, AddEntryAdjustsOffsetsOfObjectsInUseOnly)
{
    TPDFXrefObj x(10);
    x.SourceSize = 1000;
    EXPECT_EQ(x.AddEntry(-1, 0, xtInUse, 5), -1);
    EXPECT_TRUE(x.Items.empty());
    EXPECT_EQ(x.AddEntry(4, 0, xtInUse, 5), 0);
    EXPECT_EQ(x.FindOffset(4), 995);
    EXPECT_EQ(x.AddEntry(5, 2, xtCompressed, 9), 1);
    EXPECT_EQ(x.FindOffset(5), 9); // the object stream's number
    EXPECT_EQ(x.FindOffset(6), -1);
    EXPECT_EQ(x.MaxOffset, 995);
    EXPECT_EQ(x.MaxNumber, 5);
}

// The 3 and the 1 in the call become /Info and /Root. Object 0 was not added; the writer puts it
// in front as the head of the free list. Each row is exactly 20 bytes with its line end, as the
// format demands, since readers find a row by multiplying.
TEST(XrefWriter, NewClassicFile)
{
    Output out(900);
    TPDFXrefObj x;
    const int64_t offsets[] = {15, 100, 200, 300, 400};
    for (int n = 1; n <= 5; ++n)
        x.AddEntry(n, 0, xtInUse, offsets[n - 1]);
    TTrailer t;
    t.ID = "[<01><02>]";
    // The 900 bytes of filler do not show in the result, because the offsets are taken as they
    // were added and a table does not list itself.
    ASSERT_TRUE(x.WriteNewXref(t, true, 3, 0, 1, &out.buffer));
    EXPECT_EQ(out.written(900), QByteArray("xref\r\n0 6\r\n"
                                           "0000000000 65535 f\r\n"
                                           "0000000015 00000 n\r\n"
                                           "0000000100 00000 n\r\n"
                                           "0000000200 00000 n\r\n"
                                           "0000000300 00000 n\r\n"
                                           "0000000400 00000 n\r\n"
                                           "trailer\r\n<</Size 6/Root 1 0 R/ID[<01><02>]/Info 3 0 R>>\r\n"));
}

// Objects 0 to 2 form one run and 5 another, so the table has two subsection headers, "0 3" and "5
// 1". /Size is still the highest number plus one, 6, whatever the gaps. The offset 5000000000 is
// too large for 32 bits but fills the ten digits exactly.
TEST(XrefWriter, NewClassicFileWithAGapAndATenDigitOffset)
{
    Output out;
    TPDFXrefObj x;
    x.AddEntry(1, 0, xtInUse, 15);
    x.AddEntry(2, 0, xtInUse, 5000000000LL);
    x.AddEntry(5, 0, xtInUse, 40);
    // With 0 in the place where the test above passes 3, the trailer has no /Info.
    ASSERT_TRUE(x.WriteNewXref(TTrailer{}, true, 0, 0, 1, &out.buffer));
    EXPECT_EQ(out.written(0), QByteArray("xref\r\n0 3\r\n"
                                         "0000000000 65535 f\r\n"
                                         "0000000015 00000 n\r\n"
                                         "5000000000 00000 n\r\n"
                                         "5 1\r\n"
                                         "0000000040 00000 n\r\n"
                                         "trailer\r\n<</Size 6/Root 1 0 R>>\r\n"));
}

// The stream takes the next free number, 10, and lists itself, so /Size is 11. Its own offset,
// 300, sets the second column to two bytes; the largest of the others, 180, would need one. The
// third column needs two bytes for generation 65535.
TEST(XrefWriter, NewStreamFile)
{
    Output out(300);
    TPDFXrefObj x;
    for (int n = 1; n <= 9; ++n)
        x.AddEntry(n, 0, xtInUse, n * 20);
    ASSERT_TRUE(x.WriteNewXref(TTrailer{}, false, 3, 0, 1, &out.buffer));
    const StreamSection s = splitStream(out.written(300));
    EXPECT_TRUE(s.head.startsWith("10 0 obj<</Type/XRef/Size 11/Root 1 0 R/Info 3 0 R/W[1 2 2]/Length "));
    EXPECT_TRUE(s.head.endsWith("/Filter/FlateDecode>>"));
    // Objects 0 to 10 have no gap, and without /Index a reader assumes one run from 0 to /Size.
    EXPECT_FALSE(s.head.contains("/Index"));
    // Object 0 heads the free list with generation 65535, as in a table.
    QByteArray expected = entryBytes({0, 0, 0, 0xFF, 0xFF});
    for (int n = 1; n <= 9; ++n)
        expected += entryBytes({1, 0, n * 20, 0, 0});
    expected += entryBytes({1, 300 >> 8, 300 & 0xFF, 0, 0}); // itself, where it begins
    EXPECT_EQ(s.data, expected);
}

// The stream gets number 6 and joins object 5 in the second run, hence /Index[0 3 5 2]. No offset
// is above 100, so one byte holds it and each entry takes 1 + 1 + 2 = 4 bytes.
TEST(XrefWriter, NewStreamFileWithAGapHasTwoRuns)
{
    Output out(100);
    TPDFXrefObj x;
    x.AddEntry(1, 0, xtInUse, 15);
    x.AddEntry(2, 0, xtInUse, 50);
    x.AddEntry(5, 0, xtInUse, 80);
    ASSERT_TRUE(x.WriteNewXref(TTrailer{}, false, 0, 0, 1, &out.buffer));
    const StreamSection s = splitStream(out.written(100));
    EXPECT_TRUE(s.head.startsWith("6 0 obj<</Type/XRef/Size 7/Root 1 0 R/W[1 1 2]/Index[0 3 5 2]/Length "));
    EXPECT_EQ(s.data, entryBytes({0, 0, 0xFF, 0xFF, 1, 15, 0, 0, 1, 50, 0, 0, 1, 80, 0, 0, 1, 100, 0, 0}));
}

// The entries are added as 40, 41, 7 and must come out sorted, with 40 and 41 in one run. The
// source's 2000 bytes come before the update, so offset 10 is written as 2010. /Prev 500 is
// replaced where it stands by the source's StartXref, and /Size keeps the value from the text.
TEST(XrefWriter, ClassicUpdateChainsToTheSourceAndDropsXRefStm)
{
    TPDFStruct source;
    source.ClassicXref = true;
    source.StartXref = 1234;
    Output out;
    TPDFXrefObj x(0);
    x.SourceSize = 2000;
    x.AddEntry(40, 0, xtInUse, 10);
    x.AddEntry(41, 0, xtInUse, 90);
    x.AddEntry(7, 0, xtInUse, 150);
    ASSERT_TRUE(x.WriteUpdateXref(&out.buffer, source, 0, "<</Size 42/Root 1 0 R/XRefStm 999/Prev 500/Info 3 0 R>>"));
    EXPECT_EQ(out.written(0), QByteArray("xref\r\n7 1\r\n"
                                         "0000002150 00000 n\r\n"
                                         "40 2\r\n"
                                         "0000002010 00000 n\r\n"
                                         "0000002090 00000 n\r\n"
                                         "trailer\r\n<</Size 42/Root 1 0 R/Prev 1234/Info 3 0 R>>\r\n"));
}

// With nothing to list, object 0 alone makes up the section, since a table needs at least one
// subsection. The trailer text may bring its own "trailer" keyword, which must not appear twice.
// It has no /Prev to replace, so the entry goes at the end.
TEST(XrefWriter, ClassicUpdateWithoutObjectsStillHasASection)
{
    TPDFStruct source;
    source.ClassicXref = true;
    source.StartXref = 77;
    Output out;
    TPDFXrefObj x;
    ASSERT_TRUE(x.WriteUpdateXref(&out.buffer, source, 0, "trailer\r\n<</Size 5/Root 1 0 R>>"));
    EXPECT_EQ(out.written(0),
              QByteArray("xref\r\n0 1\r\n0000000000 65535 f\r\ntrailer\r\n<</Size 5/Root 1 0 R/Prev 77>>\r\n"))
        << out.written(0).toStdString();
}

// A classic update that frees objects: object 0 heads their list, each
// names the next, the last names 0; generations as given.
TEST(XrefWriter, ClassicUpdateLinksTheObjectsItFrees)
{
    TPDFStruct source;
    source.ClassicXref = true;
    source.StartXref = 77;
    Output out;
    TPDFXrefObj x;
    // The offset 0 given for a freed object is only a placeholder: the links can be set only when
    // all entries are known and sorted. Here they run from 0 to 4, from 4 to 7 and from 7 back to
    // 0. Object 2 is in use and is passed over.
    x.AddEntry(7, 1, xtFree, 0);
    x.AddEntry(2, 0, xtInUse, 40);
    x.AddEntry(4, 3, xtFree, 0);
    ASSERT_TRUE(x.WriteUpdateXref(&out.buffer, source, 0, "trailer\r\n<</Size 9/Root 1 0 R>>"));
    EXPECT_EQ(out.written(0), QByteArray("xref\r\n0 1\r\n"
                                         "0000000004 65535 f\r\n"
                                         "2 1\r\n"
                                         "0000000040 00000 n\r\n"
                                         "4 1\r\n"
                                         "0000000007 00003 f\r\n"
                                         "7 1\r\n"
                                         "0000000000 00001 f\r\n"
                                         "trailer\r\n<</Size 9/Root 1 0 R/Prev 77>>\r\n"));
}

// The stream becomes object 44 and raises /Size to 45. /Root, /Info, /ID and /Prev come from the
// source structure; of the old dictionary text, the unknown /Custom survives, while /XRefStm, /W
// and the old /Size do not.
TEST(XrefWriter, StreamUpdateTakesTheSizeAsItsNumber)
{
    TPDFStruct source;
    source.ClassicXref = false;
    source.StartXref = 4321;
    source.Trailer.Size = 44; // raised by the caller past its new objects 42 and 43
    source.Trailer.Root = MakeObjectRef(1, 0);
    source.Trailer.Info = MakeObjectRef(9, 0);
    source.Trailer.ID = "[<aa><bb>]";
    source.HeaderOffset = 5;
    Output out(700);
    TPDFXrefObj x(source.HeaderOffset);
    const int64_t sourceSize = 3000;
    // These offsets already count the source's bytes, and x.SourceSize stays 0, so AddEntry only
    // takes off the header's 5: 3010 becomes 3005 and 3400 becomes 3395.
    x.AddEntry(42, 0, xtInUse, sourceSize + 10);
    x.AddEntry(43, 0, xtInUse, sourceSize + 400);
    // The buffer holds just the update, so the writer needs sourceSize to work out its own place:
    // 3000 + 700 - 5 = 3695.
    ASSERT_TRUE(x.WriteUpdateXref(&out.buffer, source, sourceSize,
                                  "<</Type/XRef/Size 42/Root 1 0 R/Custom(x)/XRefStm 5/W[1 2 1]>>"));
    const StreamSection s = splitStream(out.written(700));
    // All three entries are in use with generation 0, so the first and third columns of /W have
    // width 0: a reader takes a missing type as 1 and a missing generation as 0. Only the two
    // offset bytes are stored for each entry.
    EXPECT_TRUE(s.head.startsWith("44 0 obj\r\n<</Type/XRef/Size 45/Root 1 0 R/Prev 4321/Custom (x)/ID[<aa><bb>]"
                                  "/Info 9 0 R/W[0 2 0]/Index[42 3]/Length "))
        << s.head.toStdString();
    // Offsets from the header: the stream itself sits at 3700 in the file.
    EXPECT_EQ(s.data, entryBytes({(3005 >> 8), 3005 & 0xFF, 3395 >> 8, 3395 & 0xFF, 3695 >> 8, 3695 & 0xFF}));
}

// Every update repeats the source's /Encrypt in the form the source gives
// it: the dictionary itself or a reference. A classic trailer text that lost
// the entry gets it from what the reader took from the chain.
TEST(XrefWriter, UpdatesRepeatTheSourcesEncryptInItsForm)
{
    // The escaped parenthesis in /U makes sure the dictionary is copied by its syntax: a scan that
    // ignored the backslash would end the string one character early.
    const QByteArray direct = "<</Filter/Standard/V 1/R 2/O <6f>/U (u\\))>>";
    struct Case {
        const char* name;
        bool classic;
        TPDFObjectRef reference;
        QByteArray dictionary;
        QByteArray trailerText;
        QByteArray expected; // in the written section
    };
    // For a classic section the trailer text wins if it has the entry, and the source structure
    // only fills a loss. For a stream the structure decides: in the fourth case the text says 4 0
    // R, yet the dictionary must be written.
    const Case cases[] = {
        {"classic, the text holds the dictionary", true, {}, direct, "<</Size 5/Root 1 0 R/Encrypt " + direct + ">>",
         "trailer\r\n<</Size 5/Root 1 0 R/Encrypt " + direct + "/Prev 77>>\r\n"},
        {"classic, the text lost a dictionary", true, {}, direct, "<</Size 5/Root 1 0 R>>",
         "trailer\r\n<</Size 5/Root 1 0 R/Prev 77/Encrypt " + direct + ">>\r\n"},
        {"classic, the text lost a reference", true, MakeObjectRef(4, 0), {}, "<</Size 5/Root 1 0 R>>",
         "trailer\r\n<</Size 5/Root 1 0 R/Prev 77/Encrypt 4 0 R>>\r\n"},
        {"stream, a dictionary", false, {}, direct, "<</Type/XRef/Size 5/Encrypt 4 0 R>>",
         "/Prev 77/Encrypt " + direct + "/W["},
        {"stream, a reference", false, MakeObjectRef(4, 2), {}, "<</Type/XRef/Size 5>>", "/Prev 77/Encrypt 4 2 R/W["},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPDFStruct source;
        source.ClassicXref = c.classic;
        source.StartXref = 77;
        source.Trailer.Size = 5;
        source.Trailer.Root = MakeObjectRef(1, 0);
        source.Trailer.Encrypt = c.reference;
        source.Trailer.EncryptDict = c.dictionary;
        Output out;
        TPDFXrefObj x;
        x.AddEntry(2, 0, xtInUse, 10);
        ASSERT_TRUE(x.WriteUpdateXref(&out.buffer, source, 0, c.trailerText));
        const QByteArray written = out.written(0);
        EXPECT_TRUE(written.contains(c.expected)) << written.toStdString();
        // The entry must neither be lost nor be written a second time beside the one that the text
        // already had.
        EXPECT_EQ(written.count("/Encrypt"), 1) << written.toStdString();
    }
}

// An empty update lists just its own stream, number 8. The type column has width 0 here, which
// makes every listed entry count as in use, so object 0 must be left out.
TEST(XrefWriter, StreamUpdateNeverDeclaresObjectZeroInUse)
{
    TPDFStruct source;
    source.StartXref = 10;
    source.Trailer.Size = 8;
    source.Trailer.Root = MakeObjectRef(1, 0);
    Output out(300);
    TPDFXrefObj x;
    ASSERT_TRUE(x.WriteUpdateXref(&out.buffer, source, 0, "<<>>"));
    const StreamSection s = splitStream(out.written(300));
    EXPECT_TRUE(s.head.contains("/W[0 2 0]/Index[8 1]")) << s.head.toStdString();
    EXPECT_EQ(s.data, entryBytes({300 >> 8, 300 & 0xFF}));
}

// An update that frees an object lists object 0 too, free, as the head of
// the list that the freed entry ends; the freed entry keeps its generation
// (the next one, given by the caller).
TEST(XrefWriter, StreamUpdateWritesGenerationsAndFreeEntries)
{
    TPDFStruct source;
    source.StartXref = 10;
    source.Trailer.Size = 6;
    source.Trailer.Root = MakeObjectRef(1, 1);
    Output out(200);
    TPDFXrefObj x;
    // A free entry beside ones in use forces a type column of one byte. Objects 0 and 1, then 3,
    // then the stream as 6 make the three runs of /Index. Object 0 points to 3, and 3 points back
    // to 0 with generation 2.
    x.AddEntry(1, 1, xtInUse, 50);
    x.AddEntry(3, 2, xtFree, 0);
    ASSERT_TRUE(x.WriteUpdateXref(&out.buffer, source, 0, "<<>>"));
    const StreamSection s = splitStream(out.written(200));
    EXPECT_TRUE(s.head.contains("/Root 1 1 R")) << s.head.toStdString();
    EXPECT_TRUE(s.head.contains("/W[1 1 2]/Index[0 2 3 1 6 1]")) << s.head.toStdString();
    EXPECT_EQ(s.data, entryBytes({0, 3, 0xFF, 0xFF, 1, 50, 0, 1, 0, 0, 0, 2, 1, 200, 0, 0}));
}

// A rewrite replaces the whole chain, so /Prev and /XRefStm go and /Size is counted anew: 5
// instead of 9. The free objects link from 0 to 2 to 4 and back to 0, each with its own
// generation.
TEST(XrefWriter, ClassicRewriteLinksTheFreeList)
{
    TPDFStruct source;
    source.ClassicXref = true;
    Output out;
    TPDFXrefObj x;
    x.AddEntry(0, 65535, xtFree, 0);
    x.AddEntry(1, 0, xtInUse, 15);
    x.AddEntry(2, 0, xtFree, 0);
    x.AddEntry(3, 1, xtInUse, 60);
    x.AddEntry(4, 3, xtFree, 0);
    ASSERT_TRUE(x.WriteRewriteXref(&out.buffer, source, "<</Size 9/Root 1 0 R/Prev 400/XRefStm 300>>"));
    EXPECT_EQ(out.written(0), QByteArray("xref\r\n0 5\r\n"
                                         "0000000002 65535 f\r\n"
                                         "0000000015 00000 n\r\n"
                                         "0000000004 00000 f\r\n"
                                         "0000000060 00001 n\r\n"
                                         "0000000000 00003 f\r\n"
                                         "trailer\r\n<</Size 5/Root 1 0 R>>\r\n"));
    // Object 0 counts as free too, beside 2 and 4.
    EXPECT_EQ(x.FreeCount, 3);
}

// A classic table has no row for an object inside an object stream, so the compressed entries
// force a stream although the source is classic. The stream takes Trailer.Size, 4, as its number.
TEST(XrefWriter, ClassicRewriteWithCompressedEntriesWritesAStream)
{
    TPDFStruct source;
    source.ClassicXref = true;
    source.Trailer.Size = 4;
    Output out(500);
    TPDFXrefObj x;
    x.AddEntry(0, 65535, xtFree, 0);
    x.AddEntry(1, 0, xtInUse, 15);
    x.AddEntry(2, 0, xtCompressed, 1);
    // For a compressed entry the second argument is written to the third column, where the format
    // expects the index within the object stream; the last argument is that stream's number. This
    // entry is stored as 2, 0 1, 0 1.
    x.AddEntry(3, 1, xtCompressed, 1);
    ASSERT_TRUE(x.WriteRewriteXref(&out.buffer, source, "<</Size 4/Root 1 0 R/Prev 400/XRefStm 300/ID[<01><01>]>>"));
    const StreamSection s = splitStream(out.written(500));
    EXPECT_TRUE(s.head.startsWith("4 0 obj<</Type/XRef/Size 5/W[1 2 2]/Root 1 0 R/ID[<01><01>]/Filter/FlateDecode"
                                  "/Length "))
        << s.head.toStdString();

    EXPECT_FALSE(s.head.contains("/Prev"));
    EXPECT_FALSE(s.head.contains("/XRefStm"));
    EXPECT_FALSE(s.head.contains("/Index"));
    EXPECT_EQ(s.data, entryBytes({0, 0, 0, 0xFF, 0xFF, 1, 0, 15, 0, 0, 2, 0, 1, 0, 0, 2, 0, 1, 0, 1, 1, 500 >> 8,
                                  500 & 0xFF, 0, 0}));
}

// Entries that described the old stream's bytes must not outlive them: /W, /Index, /Filter and
// /Length get new values, and /DecodeParms is dropped, since a reader would otherwise apply it to
// the new data.
TEST(XrefWriter, StreamRewriteWritesIndexOnlyForGaps)
{
    TPDFStruct source;
    source.ClassicXref = false;
    source.Trailer.Size = 12;
    Output out(64);
    TPDFXrefObj x;
    x.AddEntry(0, 65535, xtFree, 0);
    x.AddEntry(1, 0, xtInUse, 15);
    x.AddEntry(5, 0, xtInUse, 40);
    ASSERT_TRUE(x.WriteRewriteXref(&out.buffer, source,
                                   "<</Type/XRef/Size 12/W[1 4 2]/Index[0 12]/DecodeParms<</Columns 7>>/Prev 9"
                                   "/Root 1 0 R/Filter/LZWDecode/Length 99>>"));
    const StreamSection s = splitStream(out.written(64));
    // The gaps 2 to 4 and 6 to 11 are left out of /Index, not filled with free entries. The stream
    // is object 12, so /Size becomes 13.
    EXPECT_TRUE(s.head.startsWith("12 0 obj<</Type/XRef/Size 13/W[1 1 2]/Index[0 2 5 1 12 1]/Root 1 0 R"
                                  "/Filter/FlateDecode/Length "))
        << s.head.toStdString();
    EXPECT_FALSE(s.head.contains("DecodeParms"));
    EXPECT_FALSE(s.head.contains("/Prev"));
    // Free entries keep their generations: object 0's is 65535.
    EXPECT_EQ(s.data, entryBytes({0, 0, 0xFF, 0xFF, 1, 15, 0, 0, 1, 40, 0, 0, 1, 64, 0, 0}));
}

TEST(XrefWriter, SourceTrailerTextWhateverTheTableLength)
{
    // Tables of every length put the trailer at every place of the reader's
    // read blocks, the last short one included.
    for (int objects = 2; objects <= 60; ++objects) {
        tessivo::test::PdfBuilder b;
        b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
        b.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
        for (int n = 3; n <= objects; ++n)
            b.obj(n, "<<>>");
        // Object 0 has a row as well, so a file with objects 1 to n has /Size n + 1. Each further
        // object moves the trailer by one more row and by its own body.
        const QByteArray inside = "/Size " + QByteArray::number(objects + 1) + "/Root 1 0 R";
        b.classic(b.allInUse(objects + 1), inside);
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(b.bytes());
        buffer->open(QIODevice::ReadOnly);
        TPDFDocument doc;
        TDocOpenParams params;
        params.NoPrompt = 1;
        // The document takes over the buffer, which holds its own data, so nothing here may use it
        // after the move.
        ASSERT_TRUE(doc.OpenDevice(std::move(buffer), "x.pdf", params, nullptr)) << objects;
        // The text runs from "<<" to ">>" without the keyword in front, character for character as
        // the file has it.
        EXPECT_EQ(SourceTrailerText(doc.Doc()), "<<" + inside + ">>") << objects;
    }
}
