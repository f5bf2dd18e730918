// The in-place routines on files made here, judged byte by byte: what each
// writes, that every other byte and the file's length stay, and what the
// reader then reads.

#include "InPlaceFixtures.h"

#include "pdf/reader/inplace/InPlaceUpdate.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfStreamData.h"
#include "pdf/reader/parser/PdfXref.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::pdf;
using namespace inplace_test;

namespace {

// Removed text is replaced by blanks of the same count, because a PDF parser skips white space
// between tokens and later bytes must not move. With n = 0 it gives an empty array, which the
// cases that need no padding rely on.
QByteArray blanks(int n) { return QByteArray(n, ' '); }

// The file's record: header and "startxref" only (as the removal routines
// expect), or the whole cross-reference data with the password.
TPDFStruct headOnly(QIODevice* d)
{
    // The record keeps the bare device pointer it is given, so the caller's device has to outlive
    // the record. The checks here are EXPECT, so after a failure the half-filled record is still
    // returned and the test goes on.
    TPDFStruct doc;
    doc.Stream = d;
    EXPECT_TRUE(ReadPDFHeader(doc));
    EXPECT_TRUE(FindStartXref(doc));
    return doc;
}

TPDFStruct opened(QIODevice* d, const QByteArray& password = {})
{
    // The handler is installed before the open call, since the encrypted cases pass a password
    // through this same helper and opening them needs the handler in place.
    security::InstallStandardSecurityHandler();
    TPDFStruct doc;
    EXPECT_EQ(OpenPDFStruct(doc, d, &password), TPDFOpenStatus::Ok);
    return doc;
}

// Positions where two byte strings of equal length differ.
std::vector<int> differences(const QByteArray& a, const QByteArray& b)
{
    std::vector<int> d;
    // The loop stops at the shorter size, so surplus bytes in one array are not reported. A caller
    // has to assert equal sizes first, or a file that grew would look unchanged.
    for (int i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            d.push_back(i);
    return d;
}

} // namespace

TEST(WriteStrToStream, WritesTheBytesAndNothingWithoutAStream)
{
    QBuffer b;
    b.open(QIODevice::ReadWrite);
    // The explicit length 5 matters: built from the literal alone, the array would end at the NUL
    // after "abc" and the test would not show that NUL and 0xFF bytes pass through.
    EXPECT_TRUE(WriteStrToStream(QByteArray("abc\0\xFF", 5), &b));
    EXPECT_EQ(b.data(), QByteArray("abc\0\xFF", 5));
    // A null stream counts as success, so a caller may pass one without treating the result as a
    // write error.
    EXPECT_TRUE(WriteStrToStream("anything", nullptr));
}

TEST(EmptyObjectDictionaryInPlace, ValuesAsTheLexerEndsThem)
{
    // The new text "<<", blanks, ">>" and CR LF must fill the bytes between "obj" and "endobj"
    // exactly, so the blanks number that gap minus 6. In the first case the gap is 2 + 23 + 2 =
    // 27, which leaves 21. A gap of 6 gives "<<>>" with no blanks, and a gap of 4 is refused with
    // the bytes left as they were.
    const struct {
        const char* name;
        QByteArray object;   // at offset 0, followed by "\nrest"
        bool result;
        QByteArray expected; // the object afterwards (unchanged when the result is false)
    } cases[] = {
        {"Info object", "7 0 obj\r\n<</Title(x)/Author(y)>>\r\nendobj", true,
         "7 0 obj<<" + blanks(21) + ">>\r\nendobj"},
        // A string that holds the keywords does not end the value.
        {"keywords in strings", "7 0 obj\n<</Title(mainstream news)/Subject(endobj)>>\nendobj", true,
         "7 0 obj<<" + blanks(39) + ">>\r\nendobj"},
        {"exactly the room", "7 0 obj <<>> endobj", true, "7 0 obj<<>>\r\nendobj"},
        {"too short", "7 0 obj<<>>endobj", false, "7 0 obj<<>>endobj"},
        {"no end", "7 0 obj\n<</Title(x)>>\n", false, "7 0 obj\n<</Title(x)>>\n"},
        {"no head", "<</Title(x)>>\nendobj", false, "<</Title(x)>>\nendobj"},
    };
    for (const auto& c : cases) {
        // The added "\nrest" stands for whatever follows the object in a file. Comparing the whole
        // buffer shows that the write ends before "endobj" and, where the result is false, that
        // nothing was written at all.
        auto d = device(c.object + "\nrest");
        EXPECT_EQ(EmptyObjectDictionaryInPlace(d.get(), 0), c.result) << c.name;
        EXPECT_EQ(d->data(), c.expected + "\nrest") << c.name;
    }
}

TEST(OverwriteObjectDict, AtMostTheOldLengthPaddedWithBlanks)
{
    PdfBuilder b("%PDF-1.4\n");
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
    // The title holds both "stream" and "endobj", so a plain search for the keywords would measure
    // the old value too short. The length has to come from where the dictionary really ends.
    const int three = b.obj(3, "<</Rotate 90/Title(mainstream endobj)>>");
    b.obj(4, "[1 2 3]");
    b.classic(b.allInUse(5), "/Size 5/Root 1 0 R");
    const QByteArray original = b.bytes();
    const int valueAt = three + 8; // after "3 0 obj\n"
    // This is the size of object 3's dictionary, from "<<" to the closing ">>". It is the most a
    // new text may take: "<</Rotate 180>>" has 15 bytes and gets 24 blanks after it, while the 41
    // bytes of the "longer" case are refused.
    const int oldLength = 39;

    const struct {
        const char* name;
        int number;
        QByteArray text;
        bool result;
    } cases[] = {
        {"same length", 3, "<</Rotate 180/Title(mainstream  obj)>>", true},
        {"shorter", 3, "<</Rotate 180>>", true},
        {"longer", 3, "<</Rotate 180/Title(mainstream endobj) >>", false},
        {"no dictionary", 4, "<<>>", false},
        {"no such object", 9, "<<>>", false},
    };
    for (const auto& c : cases) {
        // A new device is made from the original bytes for each case, because a successful call
        // writes into its buffer and would spoil the next comparison.
        auto d = device(original);
        TPDFStruct doc = opened(d.get());
        EXPECT_EQ(OverwriteObjectDict(doc, c.number, c.text), c.result) << c.name;
        // The expectation starts as the untouched file and changes only on success, so a refused
        // call that had written even one byte would fail here.
        QByteArray expected = original;
        if (c.result)
            expected.replace(valueAt, oldLength, c.text + blanks(oldLength - c.text.size()));
        EXPECT_EQ(d->data(), expected) << c.name;
    }
}

TEST(BlankInfoEntryInPlace, OnlyTheEntryOfACrossReferenceStream)
{
    const QByteArray tail = " 0 0 0 1\nendstream\nendobj\n";
    // "/Info 12 0 R" is 12 bytes long and becomes 12 blanks, so /Size and the stream data keep
    // their places. Having no such entry at the top level is a success without a change: the same
    // text inside a string or a nested dictionary does not count. A dictionary followed by
    // "endobj" instead of "stream" gives false.
    const struct {
        const char* name;
        QByteArray object;
        bool result;
        QByteArray expected;
    } cases[] = {
        {"entry", "9 0 obj\n<</Type/XRef/Info 12 0 R/Size 13/W[1 1 1]/Length 4>>\nstream\n", true,
         "9 0 obj\n<</Type/XRef" + blanks(12) + "/Size 13/W[1 1 1]/Length 4>>\nstream\n"},
        {"no entry", "9 0 obj\n<</Type/XRef/Size 13/ID[(/Info 1 0 R)]/Length 4>>\nstream\n", true,
         "9 0 obj\n<</Type/XRef/Size 13/ID[(/Info 1 0 R)]/Length 4>>\nstream\n"},
        {"nested only", "9 0 obj\n<</Type/XRef/X<</Info 3 0 R>>/Length 4>>\nstream\n", true,
         "9 0 obj\n<</Type/XRef/X<</Info 3 0 R>>/Length 4>>\nstream\n"},
        {"no stream", "9 0 obj\n<</Info 12 0 R>>\nendobj\n", false, "9 0 obj\n<</Info 12 0 R>>\nendobj\n"},
    };
    for (const auto& c : cases) {
        auto d = device(c.object + tail);
        EXPECT_EQ(BlankInfoEntryInPlace(d.get(), 0), c.result) << c.name;
        EXPECT_EQ(d->data(), c.expected + tail) << c.name;
    }
}

TEST(BlankStreamDataInPlace, BlanksTheDataUpToItsRealEndAndTheDecodingFilters)
{
    const QByteArray data1200 = QByteArray(1200, 'x');
    const QByteArray flate = deflate(packet("Compressed"));
    // Blanks are not valid Flate data, so the filters have to go together with the data or the
    // reader could not decode the result. "/Filter/FlateDecode" turns into 19 blanks. In a list
    // with /Crypt, just the 4 bytes of "/AHx" and the 4 of its "null" parameter are blanked, which
    // keeps /Crypt paired with its own parameters. /Length is left alone, even where it says 5000
    // for 10 bytes of data.
    const struct {
        const char* name;
        QByteArray object;     // object 5
        QByteArray expected;   // object 5 afterwards
        QByteArray reads;      // what the reader then decodes
    } cases[] = {
        {"length 1200", "<</Type/Metadata/Subtype/XML/Length 1200>>\nstream\n" + data1200 + "\nendstream",
         "<</Type/Metadata/Subtype/XML/Length 1200>>\nstream\n" + blanks(1200) + "\nendstream", blanks(1200)},
        // A /Length past "endstream": only the data that is there.
        {"length too long", "<</Length 5000>>\nstream\n0123456789\nendstream",
         "<</Length 5000>>\nstream\n" + blanks(10) + "\nendstream", blanks(10)},
        {"deflated", "<</Filter/FlateDecode/Length " + QByteArray::number(flate.size()) + ">>\nstream\n" + flate +
                         "\nendstream",
         "<<" + blanks(19) + "/Length " + QByteArray::number(flate.size()) + ">>\nstream\n" + blanks(flate.size()) +
             "\nendstream",
         blanks(flate.size())},
        {"filter list and parameters",
         "<</Filter[/AHx/Fl]/DecodeParms[null<</Predictor 1>>]/Length 5>>\nstream\n4142>\nendstream",
         "<<" + blanks(16) + blanks(34) + "/Length 5>>\nstream\n" + blanks(5) + "\nendstream", blanks(5)},
        // A /Crypt filter (here Identity) and its parameters stay.
        {"crypt first",
         "<</Filter[/Crypt/AHx]/DecodeParms[<</Name/Identity>>null]/Length 5>>\nstream\n4142>\nendstream",
         "<</Filter[/Crypt    ]/DecodeParms[<</Name/Identity>>    ]/Length 5>>\nstream\n" + blanks(5) +
             "\nendstream",
         blanks(5)},
    };
    for (const auto& c : cases) {
        PdfBuilder b("%PDF-1.4\n");
        b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
        b.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
        const int at = b.obj(5, c.object);
        // An object directly behind the stream shows up a write that runs past the real end of the
        // data, as could happen with the /Length of 5000.
        b.obj(6, "<</After(this)>>");
        b.classic(b.allInUse(7), "/Size 7/Root 1 0 R");
        const QByteArray original = b.bytes();
        auto d = device(original);
        TPDFStruct doc = opened(d.get());
        // ASSERT leaves the whole test at the first failure, because the later checks of a case
        // mean nothing if the call refused.
        ASSERT_TRUE(BlankStreamDataInPlace(doc, 5)) << c.name;
        QByteArray expected = original;
        // The value starts 8 bytes after the object's offset, behind "5 0 obj\n". Old and new text
        // have the same size, so the cross-reference offsets written earlier still hold.
        expected.replace(at + 8, c.object.size(), c.expected);
        EXPECT_EQ(d->data(), expected) << c.name;
        TBigByteArray read;
        // The record opened before the change is used again here, so this also checks that its
        // offsets still lead to a readable stream once the filters are gone.
        EXPECT_TRUE(ReadStreamData(doc, 5, read)) << c.name;
        EXPECT_EQ(read, c.reads) << c.name;
    }
}

TEST(BlankStreamDataInPlace, RefusesWhatIsNoStreamAndAListByReferenceThatHoldsCrypt)
{
    PdfBuilder b("%PDF-1.4\n");
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
    b.obj(3, "<</Title(x)>>");
    b.obj(4, "[/Crypt/AHx]");
    b.obj(5, "<</Filter 4 0 R/Length 5>>\nstream\n4142>\nendstream");
    b.classic(b.allInUse(6), "/Size 6/Root 1 0 R");
    // Object 3 has a dictionary but no stream, and object 9 does not exist. Object 5 names its
    // filters through a reference: blanking that entry would drop /Crypt along with /AHx, so the
    // call refuses and leaves the bytes alone.
    for (int number : {3, 5, 9}) {
        auto d = device(b.bytes());
        TPDFStruct doc = opened(d.get());
        EXPECT_FALSE(BlankStreamDataInPlace(doc, number)) << number;
        EXPECT_EQ(d->data(), b.bytes()) << number;
    }
}

TEST(RemoveLinearizationDict, NullPaddedOrNothing)
{
    const QByteArray head = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    // The dictionary is 55 bytes long, so "null" and 51 blanks take its place. The object stays
    // well formed and "endobj" does not move.
    const QByteArray dict = "<</Linearized 1/L 1000/H[500 120]/O 4/E 900/N 1/T 800>>";
    const QByteArray rest = "\nendobj\n" + QByteArray(2000, '%');
    auto d = device(head + "12 0 obj\n" + dict + rest);
    EXPECT_TRUE(RemoveLinearizationDict(d.get(), 0));
    EXPECT_EQ(d->data(), head + "12 0 obj\nnull" + blanks(dict.size() - 4) + rest);

    // Beyond the first 1024 bytes nothing is looked for.
    const QByteArray late = head + QByteArray(1100, '%') + "\n12 0 obj\n" + dict + rest;
    // In this file the object starts at 15 + 1100 + 1 = 1116, past the part that is searched.
    // Finding nothing is still a success, so true does not mean that something was removed.
    auto l = device(late);
    EXPECT_TRUE(RemoveLinearizationDict(l.get(), 0));
    EXPECT_EQ(l->data(), late);
    // The header's offset counts.
    auto j = device("junk" + head + "12 0 obj\n" + dict + rest);
    // The second argument is the position of "%PDF-" in the file, here 4 because of "junk". The
    // object is found and replaced at its shifted place while the leading bytes stay.
    EXPECT_TRUE(RemoveLinearizationDict(j.get(), 4));
    EXPECT_EQ(j->data(), "junk" + head + "12 0 obj\nnull" + blanks(dict.size() - 4) + rest);
}

TEST(CollectXrefSectionEntries, FillsOnlyUnknownEntriesWithinTheTable)
{
    const std::vector<QByteArray> lines = {"1 4",
                                           "0000000000 65535 f",
                                           "0000000100 00000 n",
                                           "0000000200 00000 n",
                                           "0000000300 00000 n",
                                           "7 2",
                                           "0000000700 00000 n",
                                           "0000000800 00000 n",
                                           "trailer"};
    // Eight slots hold the objects 0 to 7. The subsection "7 2" also describes object 8, which has
    // no slot: it is dropped and the table does not grow.
    TXrefObjArray table(8);
    // Sections are read from the newest to the oldest, so an entry that is already filled wins.
    // Object 2 keeps 999 instead of taking 200 + 10, and it is not listed among the new numbers.
    table[2] = MakeXrefObj(999, -1); // known from a newer section
    std::vector<int32_t> numbers;
    // "1 4" with the free head entry first stands for objects 0 to 3.
    EXPECT_TRUE(CollectXrefSectionEntries(lines, table, 10, numbers));
    EXPECT_EQ(numbers, (std::vector<int32_t>{1, 3, 7}));
    EXPECT_EQ(table.size(), 8u);
    EXPECT_EQ(table[1].First, 110);
    EXPECT_EQ(table[2].First, 999);
    EXPECT_EQ(table[3].First, 310);
    EXPECT_EQ(table[7].First, 710);
}

// ---- The removal walk ----------------------------------------------------------------------------

TEST(RemoveInfoAndXMP, EveryCopyInEveryRevision)
{
    const ThreeUpdates f = threeUpdates();
    // The three flags are independent of each other. Asking for the components' XMP alone leaves
    // the document's packet in place, and with no flag set the call succeeds without touching any
    // copy.
    const struct {
        const char* name;
        bool info, document, all;
        bool infoGone, documentGone, pageGone;
    } cases[] = {
        {"info", true, false, false, true, false, false},
        {"document XMP", false, true, false, false, true, false},
        {"components' XMP", false, false, true, false, false, true},
        {"all XMP", false, true, true, false, true, true},
        {"everything", true, true, true, true, true, true},
        {"nothing asked", false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        auto d = device(f.bytes);
        // The short record is enough here, as the removal walks the cross-reference sections
        // itself. It has to, because a fully read table keeps one position per object and would
        // hide the older copies.
        TPDFStruct doc = headOnly(d.get());
        QString why;
        EXPECT_TRUE(RemoveInfoAndXMPInXrefTables(doc, c.info, c.document, c.all, &why)) << c.name << why.toStdString();
        const QByteArray after = d->data();
        // Every offset below was taken from the original file and is used on the changed one as
        // well, which is valid only while both have the same length.
        ASSERT_EQ(after.size(), f.bytes.size()) << c.name;
        // Each copy of an object is gone exactly when asked for.
        auto gone = [&](int offset) {
            // The end is searched in the original bytes, so both cuts cover the same range even if
            // the object was rewritten.
            const int end = int(f.bytes.indexOf("endobj", offset));
            return after.mid(offset, end - offset) != f.bytes.mid(offset, end - offset);
        };
        for (int at : f.infoCopies) {
            EXPECT_EQ(gone(at), c.infoGone) << c.name << " Info at " << at;
            if (c.infoGone) {
                // simplified() drops the line end before "endobj" and shrinks the run of blanks to
                // one, so the check does not depend on how long each copy's dictionary was.
                const int end = int(after.indexOf("endobj", at));
                EXPECT_TRUE(after.mid(at, end - at).simplified().endsWith("obj<< >>")) << c.name;
            }
        }
        for (int at : f.metadataCopies)
            EXPECT_EQ(gone(at), c.documentGone) << c.name << " metadata at " << at;
        for (int at : f.pageXmpCopies)
            EXPECT_EQ(gone(at), c.pageGone) << c.name << " page XMP at " << at;

        // What the reader reads now.
        auto r = device(after);
        // Opening the result from scratch shows that the file still parses. The reader sees just
        // the current objects 4 and 6, which is why the older copies were compared byte by byte
        // above.
        TPDFStruct read = opened(r.get());
        TBigByteArray data;
        EXPECT_TRUE(ReadStreamData(read, 4, data));
        EXPECT_EQ(data.trimmed().isEmpty(), c.documentGone) << c.name;
        EXPECT_TRUE(ReadStreamData(read, 6, data));
        EXPECT_EQ(data.trimmed().isEmpty(), c.pageGone) << c.name;
    }
}

TEST(RemoveInfoAndXMP, InfoInsideAnObjectStreamLosesTheTrailersThatNameIt)
{
    const InfoInObjectStream f = infoInObjectStream();
    auto d = device(f.bytes);
    TPDFStruct doc = headOnly(d.get());
    QString why;
    ASSERT_TRUE(RemoveInfoAndXMPInPlace(doc, true, true, false, &why)) << why.toStdString();
    const QByteArray after = d->data();
    ASSERT_EQ(after.size(), f.bytes.size());
    // The Info dictionary sits among other data in an object stream and is not emptied there.
    // Instead the 11 bytes of "/Info 5 0 R" are blanked in both cross-reference sections, since
    // either one left over would still lead to it.
    for (int xref : {f.newestXref, f.olderXref}) {
        const int info = int(f.bytes.indexOf("/Info 5 0 R", xref));
        // indexOf gives -1 when the text is absent, and mid() with such a position would compare
        // the wrong bytes, so the fixture is checked first.
        ASSERT_GT(info, 0);
        EXPECT_EQ(after.mid(info, 11), blanks(11));
    }
    // Besides those entries only the metadata stream changed.
    const int metaEnd = int(f.bytes.indexOf("endstream", f.metadata));
    // The allowed range for the metadata begins at its object and not at its data, because filter
    // entries in the dictionary may be blanked too. A change anywhere else, such as in the object
    // stream, fails with its position.
    for (int p : differences(f.bytes, after)) {
        const bool inInfoEntry = (p >= f.bytes.indexOf("/Info 5 0 R", f.newestXref) &&
                                  p < f.bytes.indexOf("/Info 5 0 R", f.newestXref) + 11) ||
                                 (p >= f.bytes.indexOf("/Info 5 0 R", f.olderXref) &&
                                  p < f.bytes.indexOf("/Info 5 0 R", f.olderXref) + 11);
        EXPECT_TRUE(inInfoEntry || (p > f.metadata && p < metaEnd)) << p;
    }
    auto r = device(after);
    TPDFStruct read = opened(r.get());
    // Number 0 means that the trailer names no Info object, so the blanked entry reads as if it
    // had not been written.
    EXPECT_EQ(read.Trailer.Info.Number, 0);
    TBigByteArray data;
    EXPECT_TRUE(ReadStreamData(read, 4, data));
    // An empty result would pass the trimmed check as well. This line makes sure that the stream
    // kept its length and holds blanks.
    EXPECT_FALSE(data.isEmpty());
    EXPECT_TRUE(data.trimmed().isEmpty());
}

TEST(RemoveInfoAndXMP, RefusesSignedFilesAndBrokenChains)
{
    // A signed file: nothing changes and the answer says why.
    PdfBuilder s("%PDF-1.4\n");
    // The form's field 4 is a signature field whose /V points to the signature in object 5.
    // Changing any byte that a signature covers would invalidate it, so the removal has to refuse
    // before its first write.
    s.obj(1, "<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[4 0 R]>>>>");
    s.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
    s.obj(3, "<</Title(Signed)>>");
    s.obj(4, "<</FT/Sig/T(s1)/V 5 0 R>>");
    s.obj(5, "<</Type/Sig/Contents<00>>>");
    s.classic(s.allInUse(6), "/Size 6/Root 1 0 R/Info 3 0 R");

    // A /Prev that leads back to the newest section.
    PdfBuilder c("%PDF-1.4\n");
    c.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    c.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
    c.obj(3, "<</Title(Cycle)>>");
    // The size before the table is appended is the offset at which the table will start. Used as
    // /Prev, it makes the section its own predecessor, and a walk without a record of visited
    // sections would not end.
    const int at = c.size();
    c.classic(c.allInUse(4), "/Size 4/Root 1 0 R/Info 3 0 R/Prev " + QByteArray::number(at));

    // A /Size past the limits record.
    PdfBuilder z("%PDF-1.4\n");
    z.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    z.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
    z.obj(3, "<</Title(Huge)>>");
    z.classic(z.allInUse(4), "/Size 2000000000/Root 1 0 R/Info 3 0 R");

    const struct {
        const char* name;
        QByteArray bytes;
        const char* says;
        // For the cycle only the refusal and its reason are checked, not the bytes. The other two
        // cases must leave the file exactly as it was.
        bool unchanged;
    } cases[] = {
        {"signed", s.bytes(), "signature", true},
        {"cycle", c.bytes(), "leads back", false},
        {"size", z.bytes(), "cannot be read", true},
    };
    for (const auto& k : cases) {
        auto d = device(k.bytes);
        TPDFStruct doc = headOnly(d.get());
        QString why;
        EXPECT_FALSE(RemoveInfoAndXMPInPlace(doc, true, true, true, &why)) << k.name;
        EXPECT_TRUE(why.contains(QLatin1String(k.says))) << k.name << ": " << why.toStdString();
        if (k.unchanged) {
            EXPECT_EQ(d->data(), k.bytes) << k.name;
        }
    }
}

TEST(RemoveInfoAndXMP, HybridFilesAndCatalogsInObjectStreams)
{
    // A classic table whose /XRefStm lists the catalog and the Info, both
    // inside an object stream.
    PdfBuilder b("%PDF-1.5\n");
    const QByteArray xmp = packet("Hybrid");
    const int meta = b.stream(4, "/Type/Metadata/Subtype/XML", xmp);
    b.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
    const QByteArray objects = "<</Type/Catalog/Pages 2 0 R/Metadata 4 0 R>> <</Title(Hybrid)>>";
    // The header pairs object numbers with offsets: object 1 at 0 and object 5 at 45, as the
    // catalog takes 44 bytes and one blank follows. Changing the catalog's text means changing the
    // 45 too, while /First follows from the header's own size.
    const QByteArray header = "1 0 5 45 ";
    b.stream(7, "/Type/ObjStm/N 2/First " + QByteArray::number(header.size()), header + objects);
    const int stm = b.size();
    b.xrefStream(8, {{1, 7, 0, 'c'}, {5, 7, 1, 'c'}, {8, stm, 0, 'n'}}, "/Size 9", false);
    // This table leaves out objects 1 and 5, so the catalog, and through it the metadata stream,
    // can be found only by following /XRefStm.
    b.classic({{0, 0, 65535, 'f'}, {2, b.offset(2), 0, 'n'}, {4, meta, 0, 'n'}, {7, b.offset(7), 0, 'n'}},
              "/Size 9/Root 1 0 R/Info 5 0 R/XRefStm " + QByteArray::number(stm));
    auto d = device(b.bytes());
    TPDFStruct doc = headOnly(d.get());
    QString why;
    ASSERT_TRUE(RemoveInfoAndXMPInPlace(doc, true, true, false, &why)) << why.toStdString();
    const QByteArray after = d->data();
    const int trailerInfo = int(b.bytes().lastIndexOf("/Info 5 0 R"));
    EXPECT_EQ(after.mid(trailerInfo, 11), blanks(11));
    // The data begins 7 bytes after the start of "stream\n". The packet is stored without a
    // filter, so its whole length must now be blank.
    const int data = int(b.bytes().indexOf("stream\n", meta)) + 7;
    EXPECT_EQ(after.mid(data, xmp.size()), blanks(xmp.size()));
}

TEST(RemoveInfoAndXMP, EncryptedBlanksReadAsBlanks)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const ThreeUpdates f = threeUpdates();
    const QString plain = work("plain.pdf");
    ASSERT_TRUE(tessivo::test::writeFileBytes(plain, f.bytes));
    const struct {
        const char* name;
        QStringList encrypt;
    } cases[] = {
        {"RC4 128", {"--allow-weak-crypto", "--encrypt", "u", "o", "128", "--use-aes=n", "--"}},
        {"AES 128", {"--allow-weak-crypto", "--encrypt", "u", "o", "128", "--use-aes=y", "--"}},
        {"AES 256", {"--encrypt", "u", "o", "256", "--"}},
        {"AES 256, metadata clear", {"--encrypt", "u", "o", "256", "--cleartext-metadata", "--"}},
    };
    for (const auto& c : cases) {
        const QString out = work("enc.pdf");
        // All cases share one output name. Removing the old file keeps a run that writes nothing
        // from being judged on the previous case's result.
        QFile::remove(out);
        ASSERT_EQ(tessivo::test::runProcess("qpdf", c.encrypt + QStringList{plain, out}).exitCode, 0) << c.name;
        const QByteArray original = tessivo::test::readFileBytes(out);
        auto d = device(original);
        // Here the full record with the password is needed instead of headOnly: the blanks have to
        // be encrypted with the file's key, or they would decrypt to noise.
        TPDFStruct doc = opened(d.get(), "u");
        QString why;
        ASSERT_TRUE(RemoveInfoAndXMPInPlace(doc, true, true, true, &why)) << c.name << why.toStdString();
        const QByteArray after = d->data();
        ASSERT_EQ(after.size(), original.size()) << c.name;
        auto r = device(after);
        TPDFStruct read = opened(r.get(), "u");
        int streams = 0;
        for (size_t n = 1; n < read.Xref.size(); ++n) {
            int32_t gen = 0;
            QByteArray text;
            TBigByteArray data;
            // The catalog and the page mention /Metadata as well, as a reference. The check for
            // /XML that follows leaves just the packets themselves.
            if (!GetObjectData(read, int32_t(n), gen, true, data, text) || !text.contains("/Metadata"))
                continue;
            if (!text.contains("/XML"))
                continue;
            ++streams;
            // Empty data would equal blanks(0), so the next comparison proves something only once
            // the data is known to have a length.
            EXPECT_FALSE(data.isEmpty()) << c.name << " object " << n;
            EXPECT_EQ(data, blanks(data.size())) << c.name << " object " << n;
        }
        // Both the document's and the page's packet must have been seen. Without this count the
        // loop would also pass if it had skipped every object.
        EXPECT_EQ(streams, 2) << c.name;
        // AES data keeps its initialisation vector; where metadata is
        // clear the blanks are plain.
        const bool aes = QString(c.name).startsWith("AES");
        const bool clear = QString(c.name).contains("clear");
        for (size_t n = 1; n < doc.Xref.size(); ++n) {
            TObjectValueExtent e;
            // Only entries with a positive First and a negative Second are used as file positions,
            // and of those only objects whose value is followed by "stream" are kept.
            if (doc.Xref[n].First <= 0 || doc.Xref[n].Second >= 0 ||
                !FindObjectValueExtent(d.get(), doc.Xref[n].First, e) || e.Keyword != "stream")
                continue;
            // The extent is found in the changed file but cut from the original, which works
            // because no byte moved. Names in a dictionary are not encrypted, so /XML can be
            // searched for directly.
            const QByteArray dict = original.mid(e.ValueStart, e.ValueEnd - e.ValueStart);
            if (!dict.contains("/XML"))
                continue;
            // The keyword "stream" has 6 letters, and the line end after it is skipped to reach
            // the first byte of data.
            const int data = int(StreamDataStart(d.get(), e.KeywordStart + 6));
            if (clear) {
                EXPECT_EQ(after.mid(data, 16), blanks(16)) << c.name << " object " << n;
            } else {
                if (aes) {
                    // In AES data the first 16 bytes are the initialisation vector. Keeping them
                    // lets the new blocks be encrypted in the same place and at the same length.
                    EXPECT_EQ(after.mid(data, 16), original.mid(data, 16)) << c.name << " object " << n;
                }
                // These bytes lie behind the vector and must be encrypted. Plain blanks here would
                // mean that the routine wrote past the encryption, and a reader would decrypt them
                // to something else.
                EXPECT_NE(after.mid(data + 16, 16), blanks(16)) << c.name << " object " << n;
            }
        }
    }
}
