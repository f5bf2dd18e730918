// The engine's object handle: readers and editors of the text, the object
// writer's bytes (generations, length repair, failing devices, strings
// re-encrypted) and the rule of what is decrypted and encrypted as what.

#include "EngineTestUtil.h"
#include "TestSupport.h"

#include "pdf/reader/parser/PdfStreamData.h"

using namespace tessivo::test;
using namespace tessivo::test::engine;

namespace {

// Eleven entries, one or more for each type of value. /Name holds an escaped blank, /Str an
// escaped parenthesis, and /Inner stands in a nested dictionary where a search of the top level
// must not find it.
const QByteArray kDict = "<< /Type /Page /Count 3 /Rot 90.5 /Name /A#20B /Flag true /Str (a\\(b) /Hex <414243> "
                         "/Ref 12 0 R /Arr [1 2 3] /Dict << /Inner 1 >> /Empty () >>";

// Writes the object behind a 9-byte header and returns the object's bytes alone. Because of the
// header a good position is 9 and not 0, so a writer that forgot to report where it started would
// show. A failed write gives an empty array.
QByteArray written(TPDFObject& o, Handler* source, Handler* target, int32_t number,
                   bool encrypt, int64_t* at = nullptr)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    out.write("%PDF-1.7\n");
    const int64_t pos = o.WriteTo(&out, source, target, number, encrypt);
    if (at)
        *at = pos;
    return pos < 0 ? QByteArray() : out.data().mid(pos);
}

// The decoded value of the first literal string after key in text.
QByteArray literalAfter(const QByteArray& text, const QByteArray& key)
{
    // Everything before "<<", that is the "N G obj" line, is cut off so that the rest parses as a
    // dictionary. The result has its escapes resolved but is still encrypted if the writer
    // encrypted it. A missing key or another type gives a text that no expected value matches.
    int32_t pos = 0;
    QByteArray s;
    const auto o = TPDFObject::CreateFromText(text.mid(text.indexOf("<<")));
    if (FindTopLevelKey(o->Text, key, pos) != vtLiteralString)
        return "(not a literal string)";
    ReadPDFString(o->Text, pos, s);
    return s;
}

} // namespace

TEST(EngineObjects, DictionaryReaders)
{
    auto o = TPDFObject::CreateFromText(kDict);
    ASSERT_EQ(o->Kind, vtDictionary);
    struct Case {
        const char* key;
        uint8_t type;
    };
    // /Inner counts as absent like /Missing, since it belongs to the value of /Dict and not to the
    // dictionary itself.
    for (const Case& c : {Case{"/Type", vtName}, Case{"/Count", vtInteger}, Case{"/Rot", vtReal},
                          Case{"/Flag", vtBoolean}, Case{"/Str", vtLiteralString}, Case{"/Hex", vtHexString},
                          Case{"/Ref", vtReference}, Case{"/Arr", vtArray}, Case{"/Dict", vtDictionary},
                          Case{"/Inner", vtNone}, Case{"/Missing", vtNone}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(o->GetValueType(c.key), c.type);
        // A key that is found has a position above 0.
        EXPECT_EQ(o->FindKeyPosition(c.key) > 0, c.type != vtNone);
    }
    EXPECT_EQ(o->GetNameValue("/Name"), "A B");
    // A value of another type reads as an empty name, without an error. GetResolvedName reports
    // the same case by returning false.
    EXPECT_EQ(o->GetNameValue("/Count"), "");
    QByteArray name;
    EXPECT_TRUE(o->GetResolvedName("/Type", name));
    EXPECT_EQ(name, "Page");
    EXPECT_FALSE(o->GetResolvedName("/Count", name));
    EXPECT_EQ(o->GetInteger("/Count"), 3);
    int64_t v = -1;
    // 90.5 is a number but no integer, so TryGetInteger refuses it where GetNumber accepts it.
    EXPECT_FALSE(o->TryGetInteger("/Rot", v));
    EXPECT_FALSE(o->TryGetInteger("/Missing", v));
    EXPECT_DOUBLE_EQ(o->GetNumber("/Rot", 7), 90.5);
    EXPECT_DOUBLE_EQ(o->GetNumber("/Count", 7), 3);
    EXPECT_DOUBLE_EQ(o->GetNumber("/Missing", 7), 7);
    // The default stands in for a missing key alone: a value that is present but no number reads
    // as 0, not as 7.
    EXPECT_DOUBLE_EQ(o->GetNumber("/Name", 7), 0);
    EXPECT_TRUE(o->GetBoolean("/Flag", false));
    EXPECT_FALSE(o->GetBoolean("/Missing", false));
    // A value of another type does not count as false here; the caller's true comes back.
    EXPECT_TRUE(o->GetBoolean("/Count", true));
    QByteArray s;
    EXPECT_TRUE(o->TryGetString("/Str", s, false));
    EXPECT_EQ(s, "a(b");
    EXPECT_TRUE(o->TryGetString("/Hex", s, false));
    EXPECT_EQ(s, "ABC");
    // An empty string is a string that is present, so the call succeeds with an empty result.
    EXPECT_TRUE(o->TryGetString("/Empty", s, false));
    EXPECT_EQ(s, "");
    // The object was made from text and belongs to no document, so the reference leads to no
    // string.
    EXPECT_FALSE(o->TryGetString("/Ref", s, false));
    EXPECT_FALSE(o->TryGetString("/Count", s, true));
    EXPECT_EQ(o->GetReference("/Ref").Number, 12);
    // Number 0 stands for "no reference", as object 0 is the head of the free list and cannot be a
    // real target.
    EXPECT_EQ(o->GetReference("/Count").Number, 0);
    // The text starts behind the opening bracket and keeps the closing one; GetDictionaryText
    // below does the same with ">>". GetArrayItemsText drops both brackets.
    EXPECT_EQ(o->GetArrayText("/Arr"), "1 2 3]");
    EXPECT_EQ(o->GetArrayText("/Dict"), "");
    // The items alone, as a writer puts them into an array of its own.
    EXPECT_EQ(o->GetArrayItemsText("/Arr"), "1 2 3");
    EXPECT_EQ(o->GetArrayItemsText("/Dict"), "");
    // White space next to the brackets, line ends included, is trimmed, while the blanks within
    // the reference stay.
    for (const char* text : {"[4 0 R]", "[ 4 0 R ]", "[\n4 0 R\r\n]"})
        EXPECT_EQ(TPDFObject::CreateFromText(text)->ArrayItemsText(), "4 0 R") << text;
    EXPECT_EQ(TPDFObject::CreateFromText("[]")->ArrayItemsText(), "");
    EXPECT_EQ(TPDFObject::CreateFromText("<</A 1>>")->ArrayItemsText(), "");
    EXPECT_EQ(o->GetDictionaryText("/Dict"), " /Inner 1 >>");
    EXPECT_EQ(o->GetDictionaryText("/Arr"), "");

    // Items: keys and values alternately.
    EXPECT_EQ(o->ItemCount(), 22);
    // Items count from 0, so 1 is the value of the first key. The 11 entries give 22 items, and
    // index 22 is the first that does not exist.
    auto first = o->GetItem(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->AsName(), "Page");
    EXPECT_EQ(o->GetItem(22), nullptr);
    EXPECT_EQ(o->GetItem(-1), nullptr);
    auto three = TPDFObject::CreateFromText("<</A 1/B (x)/C [1]>>");
    EXPECT_EQ(three->ItemCount(), 6);
    EXPECT_EQ(three->GetItem(1)->AsInteger(), 1);
    // A reference is one item although it is written as three words, which makes five items here
    // and not seven.
    auto array = TPDFObject::CreateFromText("[1 /Two (three) [4] 5 0 R]");
    EXPECT_EQ(array->ItemCount(), 5);
    EXPECT_EQ(array->GetItem(2)->AsString(), "three");
    EXPECT_EQ(array->GetItem(3)->Kind, vtArray);

    // What is no dictionary answers "absent".
    for (const QByteArray text : {QByteArray("[/Type /Page]"), QByteArray("42"), QByteArray("(text)"), QByteArray()}) {
        // An array that holds /Type as an element, a number, a string and an empty text: none may
        // be searched as if it were a dictionary.
        SCOPED_TRACE(text.constData());
        auto other = TPDFObject::CreateFromText(text);
        EXPECT_EQ(other->GetValueType("/Type"), vtNone);
        EXPECT_EQ(other->FindKeyPosition("/Type"), -1);
        // No object comes back here, unlike a reference that cannot be loaded, which gives an
        // object of kind vtNone.
        EXPECT_EQ(other->GetKeyObject("/Type"), nullptr);
        EXPECT_DOUBLE_EQ(other->GetNumber("/Type", 5), 5);
    }
    EXPECT_EQ(TPDFObject::CreateFromText("42")->ItemCount(), 0);
    EXPECT_EQ(TPDFObject::CreateFromText("42")->AsInteger(), 42);
    EXPECT_EQ(TPDFObject::CreateFromText("/N#41me")->AsName(), "NAme");
    // Positions count from 1: the sixth character of the text is the 7 with which the reference
    // begins.
    EXPECT_EQ(TPDFObject::CreateFromText("<</P 7 3 R>>")->ReadReferenceAt(6).Generation, 3);
}

// Runs one edit on each text and compares both the answer and the whole text after it. A refused
// edit must leave the text as it was, byte for byte.
TEST(EngineObjects, Editors)
{
    // Remove is SetValue without a value. Set takes the value alone, with the blank that separates
    // it from the key, while Replace takes the whole entry, key included.
    enum Op { Set, Remove, Replace, Insert, SetRef };
    struct Case {
        const char* name;
        QByteArray text;
        Op op;
        QByteArray key, value;
        bool result;
        QByteArray expected;
    };
    // A new key goes right behind "<<", which needs no search for the end of the dictionary.
    // Removing an absent key succeeds, as the wanted state already holds. The string "(<</A 1>>)"
    // is refused although it contains "<<": the object's kind decides, not a search in its text.
    const Case cases[] = {
        {"set existing in place", "<</Type/Pages/Count 3/Kids[]>>", Set, "/Count", " 7", true,
         "<</Type/Pages/Count 7/Kids[]>>"},
        {"set new after <<", "<</Type/Pages/Kids[]>>", Set, "/Count", " 7", true, "<</Count 7/Type/Pages/Kids[]>>"},
        {"set with blanks", "<< /Type /Pages /Count 3 /Kids [] >>", Set, "/Count", " 7", true,
         "<< /Type /Pages /Count 7 /Kids [] >>"},
        {"set keeps nested keys", "<</A<</Count 1>>/Count 2>>", Set, "/Count", " 5", true,
         "<</A<</Count 1>>/Count 5>>"},
        {"remove", "<</Type/Pages/Count 3/Kids[]>>", Remove, "/Count", {}, true, "<</Type/Pages/Kids[]>>"},
        {"remove absent", "<</Type/Pages>>", Remove, "/Count", {}, true, "<</Type/Pages>>"},
        {"replace entry", "<</Length 12 0 R/Filter/FlateDecode>>", Replace, "/Length", "/Length 5", true,
         "<</Length 5/Filter/FlateDecode>>"},
        {"replace new", "<</Filter/FlateDecode>>", Replace, "/Length", "/Length 5", true,
         "<</Length 5/Filter/FlateDecode>>"},
        {"insert entries", "<</A 1>>", Insert, {}, "/B 2", true, "<</B 2/A 1>>"},
        {"set reference", "<</Parent 3 0 R>>", SetRef, "/Parent", {}, true, "<</Parent 9 2 R>>"},
        {"set reference on integer", "<</Parent 3>>", SetRef, "/Parent", {}, false, "<</Parent 3>>"},
        {"array refused", "[/Count 3]", Set, "/Count", " 7", false, "[/Count 3]"},
        {"array replace refused", "[/Count 3]", Replace, "/Count", "/Count 7", false, "[/Count 3]"},
        {"array insert refused", "[1 2]", Insert, {}, "/B 2", false, "[1 2]"},
        {"integer refused", "42", Set, "/Count", " 7", false, "42"},
        {"string refused", "(<</A 1>>)", Insert, {}, "/B 2", false, "(<</A 1>>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = TPDFObject::CreateFromText(c.text);
        bool r = false;
        switch (c.op) {
        case Set: r = o->SetValue(c.key, c.value); break;
        // std::nullopt removes the entry, key and value; an empty value would be something else.
        case Remove: r = o->SetValue(c.key, std::nullopt); break;
        case Replace: r = o->ReplaceEntry(c.key, c.value); break;
        case Insert: r = o->InsertEntries(c.value); break;
        // The new target is 9 2 R, with a generation other than 0 so that one left out or fixed at
        // 0 would show.
        case SetRef: r = o->SetReference(c.key, 9, 2); break;
        }
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(o->Text, c.expected);
    }
}

// Object 12 with generation 3 (a stream) and object 4 (a dictionary with
// strings), written without handlers.
TEST(EngineObjects, WriteToKeepsOrResetsTheGeneration)
{
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 10 10]>>");
    b.obj(4, "<</Title <48656C6C6F>/Sub (x\\)y)>>");
    b.stream(12, "/Filter/ASCIIHexDecode", "414243>", 3);
    auto entries = b.allInUse(13);
    // The cross-reference entry has to name the same generation as the object's own header, since
    // the handle takes its Generation from the document.
    entries[12].f3 = 3;
    b.classic(entries, "/Size 13 /Root 1 0 R");
    TPDFDocument doc;
    ASSERT_TRUE(openBytes(doc, b.bytes()));

    auto stream = TPDFObject::CreateFromNumber(doc.State, 12);
    EXPECT_EQ(stream->Generation, 3);
    int64_t at = 0;
    // Number 0 asks for the object's own number, and with it the generation 3 is kept. The data
    // goes out as stored, still in hexadecimal; /Length 7 counts the characters of "414243>".
    EXPECT_EQ(written(*stream, nullptr, nullptr, 0, false, &at),
              "12 3 obj\r\n<</Filter/ASCIIHexDecode /Length 7>>stream\n414243>\nendstream\nendobj\r\n");
    EXPECT_EQ(at, 9);
    // A new number makes it a new object, so the generation goes back to 0.
    EXPECT_EQ(written(*stream, nullptr, nullptr, 40, false),
              "40 0 obj\r\n<</Filter/ASCIIHexDecode /Length 7>>stream\n414243>\nendstream\nendobj\r\n");
    QByteArray decoded;
    // Reading applies the stream's filter, where writing above left the data encoded.
    EXPECT_TRUE(stream->GetStreamDataText(decoded, dkStream));
    EXPECT_EQ(decoded, "ABC");

    auto dict = TPDFObject::CreateFromNumber(doc.State, 4);
    EXPECT_EQ(written(*dict, nullptr, nullptr, 0, false), "4 0 obj\r\n<</Title <48656C6C6F>/Sub (x\\)y)>>\nendobj\r\n");
    EXPECT_EQ(dict->GetString("/Title", false), "Hello");

    // Without any number nothing is written.
    auto detached = TPDFObject::CreateFromText("<</A 1>>");
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // An object made from text has no number of its own, and 0 gives it none. The call must fail
    // before the first byte, or the device would hold half an object.
    EXPECT_EQ(detached->WriteTo(&out, nullptr, nullptr, 0, false), -1);
    EXPECT_EQ(out.size(), 0);
    EXPECT_EQ(written(*detached, nullptr, nullptr, 5, false), "5 0 obj\r\n<</A 1>>\nendobj\r\n");
}

// The /Length of 5000 runs past the end of the file, so the data has to end at "endstream", or at
// the end of the object where that word is missing. One line end before it does not belong to the
// data.
TEST(EngineObjects, WriteToRepairsLengthsRunningPastTheEnd)
{
    struct Case {
        const char* name;
        QByteArray beforeEndstream; // the data and what stands before "endstream"
        // Such an object stands behind "%%EOF", because the builder puts the cross-reference
        // section after its objects and so would leave many bytes behind the data.
        bool atTheEnd;              // the object is the last thing in the file
        QByteArray data;
    };
    const Case cases[] = {
        {"CR LF", "ABCDEF\r\n", false, "ABCDEF"},
        {"LF", "ABCDEF\n", false, "ABCDEF"},
        {"CR", "ABCDEF\r", false, "ABCDEF"},
        {"none", "ABCDEF", false, "ABCDEF"},
        {"in the last 31 bytes", "AB\r\n", true, "AB"},
        {"no endstream", "XYZ", true, "XYZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b;
        b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
        b.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
        const QByteArray object = "<</Length 5000>>\nstream\n" + c.beforeEndstream +
                                  (QByteArray(c.name) == "no endstream" ? QByteArray() : QByteArray("endstream"));
        QByteArray bytes;
        // The plain layout: the table and the trailer follow the object, so there is file left
        // behind its data.
        if (!c.atTheEnd) {
            b.obj(5, object);
            b.classic(b.allInUse(6), "/Size 6 /Root 1 0 R");
            bytes = b.bytes();
        } else {
            // The section first, the object after "%%EOF": its data starts
            // within the file's last 31 bytes.
            const int sectionAt = b.size();
            // Holds the entries 0 to 4 of the six announced. The one for object 5 is added below,
            // once its offset is known.
            const QByteArray section = "xref\n0 6\n0000000000 65535 f\r\n" +
                                       QByteArray::number(b.offset(1)).rightJustified(10, '0') + " 00000 n\r\n" +
                                       QByteArray::number(b.offset(2)).rightJustified(10, '0') + " 00000 n\r\n" +
                                       "0000000000 00000 f\r\n0000000000 00000 f\r\n";
            const QByteArray rest = "trailer\n<</Size 6 /Root 1 0 R>>\nstartxref\n" + QByteArray::number(sectionAt) +
                                    "\n%%EOF\n";
            // The offset of object 5 depends on the size of the entry that names it. An entry has
            // a fixed 20 bytes, so a placeholder of the same size stands in for the sum.
            const int objectAt = sectionAt + int(section.size() + QByteArray("XXXXXXXXXX 00000 n\r\n").size() + rest.size());
            bytes = b.bytes() + section + QByteArray::number(objectAt).rightJustified(10, '0') + " 00000 n\r\n" +
                    rest + "5 0 obj\n" + object + "\nendobj\n";
            ASSERT_EQ(bytes.indexOf("5 0 obj"), objectAt);
            // Makes sure the case tests what its name says. The 7 is the length of "stream\n"; for
            // "AB" the bytes from the data to the end of the file are 4 + 9 + 8 = 21.
            ASSERT_LT(bytes.size() - bytes.indexOf("stream\n" + c.beforeEndstream) - 7, 31);
        }
        TPDFDocument doc;
        ASSERT_TRUE(openBytes(doc, bytes));
        auto o = TPDFObject::CreateFromNumber(doc.State, 5);
        // The object must still be taken as a stream although its /Length cannot be right;
        // otherwise nothing below would test the repair.
        ASSERT_GT(o->StreamOffset, 0);
        // The wrong length is replaced by the number of bytes really written: 6 for "ABCDEF", 2
        // for "AB".
        const QByteArray expected = "5 0 obj\r\n<</Length " + QByteArray::number(c.data.size()) + ">>stream\n" + c.data +
                                    "\nendstream\nendobj\r\n";
        EXPECT_EQ(written(*o, nullptr, nullptr, 0, false), expected);
        // Through a handler the data is held in memory: the same repair.
        auto target = makeR6("", "owner");
        const QByteArray viaHandler = written(*o, nullptr, target.handler.get(), 0, false);
        EXPECT_EQ(writtenData(viaHandler), c.data);
    }
}

// A /Length inside the file that does not end where "endstream" stands: the
// data up to "endstream" is written, read and copied, with its count as
// /Length; a /Length that ends there is kept as written, a reference too.
TEST(EngineObjects, WrongLengthsInsideTheFileAreRecovered)
{
    // Contains blanks and parentheses but no line end, so its 49 bytes can be told apart from the
    // white space before "endstream".
    const QByteArray data = "BT /F1 24 Tf 72 700 Td (Hello short length) Tj ET";
    const QByteArray n = QByteArray::number(data.size());
    struct Case {
        const char* name;
        QByteArray dict;
        QByteArray beforeEndstream;
        QByteArray writtenLength; // the /Length entry written
    };
    // 49 + 30 = 79 runs over "endstream" but stays inside the file, as more objects follow. Object
    // 9 holds the wrong value 10 and object 10 the right one, so a reference is replaced by a
    // number in one case and kept in the other. In the last case "endobj" has to end the data.
    const Case cases[] = {
        {"short", "<</Length 10>>", data + "\n", "/Length " + n},
        {"zero", "<</Length 0>>", data + "\n", "/Length " + n},
        {"past endstream", "<</Length " + QByteArray::number(data.size() + 30) + ">>", data + "\n", "/Length " + n},
        {"indirect and short", "<</Length 9 0 R>>", data + "\r\n", "/Length " + n},
        {"indirect and right", "<</Length 10 0 R>>", data + "\n", "/Length 10 0 R"},
        {"right, white space before endstream", "<</Length " + n + ">>", data + "\r\n  \n", "/Length " + n},
        {"short, no endstream", "<</Length 5>>", data + "\nendobj\n4 0 obj\n(after)\n", "/Length " + n},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b;
        b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
        b.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
        const bool endstream = QByteArray(c.name) != "short, no endstream";
        b.obj(5, c.dict + "\nstream\n" + c.beforeEndstream + (endstream ? "endstream" : ""));
        // The same stream as an embedded file, for the second writer. mid(2) drops the "<<" of the
        // dictionary, since the text before it has already opened one.
        b.obj(6, "<</Type/EmbeddedFile" + c.dict.mid(2) + "\nstream\n" + c.beforeEndstream +
                     (endstream ? "endstream" : ""));
        b.obj(9, "10");
        b.obj(10, n);
        b.classic(b.allInUse(11), "/Size 11 /Root 1 0 R");
        TPDFDocument doc;
        ASSERT_TRUE(openBytes(doc, b.bytes()));
        auto o = TPDFObject::CreateFromNumber(doc.State, 5);
        ASSERT_GT(o->StreamOffset, 0);
        QByteArray read;
        EXPECT_TRUE(o->GetStreamDataText(read, dkStream));
        EXPECT_EQ(read, data);

        const QByteArray copied = written(*o, nullptr, nullptr, 0, false);
        EXPECT_EQ(writtenData(copied), data);
        // The brackets on both sides show that /Length is the dictionary's single entry: the old
        // one was replaced, not joined by a second.
        EXPECT_NE(copied.indexOf("<<" + c.writtenLength + ">>"), -1) << copied.constData();
        // Through handlers the data is held in memory: the same data, and
        // encrypted for a target it decrypts to it.
        auto target = makeR6("", "owner");
        EXPECT_EQ(writtenData(written(*o, nullptr, target.handler.get(), 0, false)), data);
        // The object keeps its number, so the data must decrypt as object 5, generation 0.
        QByteArray encrypted = writtenData(written(*o, nullptr, target.handler.get(), 0, true));
        ASSERT_TRUE(target.handler->DecryptBytes(encrypted, dkStream, 5, 0, false));
        EXPECT_EQ(encrypted, data);

        auto file = TPDFObject::CreateFromNumber(doc.State, 6);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        // The position returned is 0 because the buffer was empty; a failure would be negative.
        ASSERT_EQ(file->WriteEmbeddedFileTo(&out, nullptr, nullptr), 0);
        EXPECT_EQ(writtenData(out.data()), data);
        // No "<<" is asked for here, as /Type stands before the length.
        EXPECT_NE(out.data().indexOf(c.writtenLength + ">>"), -1) << out.data().constData();
    }
}

// A device that fills up part of the way must make the whole call fail, at whatever point of the
// object it happens. Otherwise a cut-off object would pass as written.
TEST(EngineObjects, WriteToFailsWhenTheDeviceFailsMidCopy)
{
    const QByteArray data(200000, 'x');
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
    b.stream(3, "", data);
    b.classic(b.allInUse(4), "/Size 4 /Root 1 0 R");
    TPDFDocument doc;
    ASSERT_TRUE(openBytes(doc, b.bytes()));
    auto o = TPDFObject::CreateFromNumber(doc.State, 3);
    // 5 bytes end within "3 0 obj", 70000 in the middle of the data. 200030 would hold the 200000
    // bytes of data, but not together with the text before and after them.
    for (qint64 limit : {qint64(5), qint64(40), qint64(70000), qint64(200030)}) {
        SCOPED_TRACE(limit);
        FailingDevice device(limit);
        device.open(QIODevice::WriteOnly);
        EXPECT_EQ(o->WriteTo(&device, nullptr, nullptr, 0, false), -1);
    }
    FailingDevice enough(300000);
    enough.open(QIODevice::WriteOnly);
    // 0 is a success, the position in an empty device. Callers have to test for a negative result
    // and not for zero.
    EXPECT_EQ(o->WriteTo(&enough, nullptr, nullptr, 0, false), 0);
}

// Writing with a target encrypts the strings and puts them out as literals. Empty strings stay as
// they are, in either notation and inside an array too.
TEST(EngineObjects, StringsAreReencryptedAndHexBecomesLiteral)
{
    auto target = makeR6("", "owner");
    auto o = TPDFObject::CreateFromText("<</A <48656C6C6F>/B ()/C (x)/D [(in) <>]>>");
    const QByteArray out = written(*o, nullptr, target.handler.get(), 9, true);
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(out.indexOf("<4865"), -1);
    EXPECT_NE(out.indexOf("/B ()"), -1);
    EXPECT_NE(out.indexOf("<>"), -1);
    auto back = TPDFObject::CreateFromText(out.mid(out.indexOf("<<")));
    // The object parsed back belongs to no document, so TryGetString returns the cipher bytes with
    // just the escapes resolved. The target's handler then decrypts them as object 9, the number
    // they were written under.
    auto decrypt = [&](const QByteArray& key) {
        QByteArray raw;
        back->TryGetString(key, raw, false);
        return target.handler->DecryptString(raw, dkString, 9, 0, false);
    };
    EXPECT_EQ(decrypt("/A"), "Hello");
    EXPECT_EQ(decrypt("/C"), "x");
    // The text of the object itself is not changed by writing.
    EXPECT_EQ(o->Text, "<</A <48656C6C6F>/B ()/C (x)/D [(in) <>]>>");
    // Without a target nor a source the strings stay as written.
    EXPECT_EQ(o->ReencryptStrings(nullptr, nullptr, false, 9), o->Text);
    // The keep-strings flag leaves them untouched under any handler.
    o->KeepStrings = true;
    EXPECT_EQ(o->ReencryptStrings(nullptr, target.handler.get(), true, 9), o->Text);
}

// Hexadecimal strings with white space after "<", and strings after a
// comment that holds "(", are encrypted for the target like any other.
TEST(EngineObjects, StringsAfterCommentsAndSpacedHexAreReencrypted)
{
    auto target = makeR6("", "owner");
    // The first text has "<" followed by a blank, and "<41 42 43>>>" where the string's end
    // touches the dictionary's. In the second, a parenthesis opened in a comment would swallow /B
    // if it counted. In the third the comment holds a hexadecimal string, a literal one and "<<",
    // and ends with a CR alone.
    for (const char* text : {"<</A <414243>/B < 41 42 43 >/C <41 42 43>>>",
                             "<</A (ABC) % a comment with an unbalanced ( paren\n/B (ABC)/C <414243>>>",
                             "<</A (ABC)/B (ABC) % <41> (x) <<\r/C <\n414243\n>>>"}) {
        SCOPED_TRACE(text);
        auto o = TPDFObject::CreateFromText(text);
        const QByteArray out = written(*o, nullptr, target.handler.get(), 9, true);
        ASSERT_FALSE(out.isEmpty());
        auto back = TPDFObject::CreateFromText(out.mid(out.indexOf("<<")));
        for (const char* key : {"/A", "/B", "/C"}) {
            QByteArray raw;
            ASSERT_TRUE(back->TryGetString(key, raw, false)) << key;
            // The flag tells a failed decryption apart from a string that merely differs.
            bool ok = false;
            EXPECT_EQ(target.handler->DecryptString(raw, dkString, 9, 0, false, &ok), "ABC") << key;
            EXPECT_TRUE(ok) << key;
        }
    }
}

// Each kind of object: what the target's handler encrypts, as what.
TEST(EngineObjects, KindRuleOnEncryption)
{
    // The same data in each stream, so that whether it was encrypted follows from one comparison.
    const QByteArray plainData = "plain stream data";
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
    // Objects 3 and 4 are both signatures: one says so with /Type, the other is known by
    // /ByteRange and /Contents alone.
    b.obj(3, "<</Type/Sig/Filter/Adobe.PPKLite/Contents <0102AB>/Name (Signer)>>");
    b.obj(4, "<</ByteRange [0 1 2 3]/Contents (raw)/Reason (why)>>");
    b.stream(5, "/Type/XRef/W[1 1 1]/Size 1", plainData);
    b.stream(6, "/Type/Metadata/Subtype/XML", plainData);
    b.stream(7, "/Type/EmbeddedFile", plainData);
    b.stream(8, "", plainData);
    b.stream(9, "/Type/Metadata/Subtype/XML/Filter/Crypt", plainData);
    b.classic(b.allInUse(10), "/Size 10 /Root 1 0 R");
    TPDFDocument doc;
    ASSERT_TRUE(openBytes(doc, b.bytes()));

    // Three targets: one that encrypts everything it may, one that leaves metadata clear and one
    // that encrypts embedded files alone.
    auto full = makeR6("", "o");
    auto clearMeta = makeR6("", "o", false);
    auto filesOnly = makeR6("", "o", true, true);
    // Data that comes out unchanged counts as not encrypted. Anything else must decrypt to the
    // original under the kind given, so a stream encrypted as the wrong kind, or damaged, fails
    // here and is not taken for encrypted.
    auto isEncrypted = [&](int number, Handler* target, int kind) {
        auto o = TPDFObject::CreateFromNumber(doc.State, number);
        const QByteArray data = writtenData(written(*o, nullptr, target, 0, true));
        if (data == plainData)
            return false;
        QByteArray back = data;
        EXPECT_TRUE(target->DecryptBytes(back, kind, number, 0, false));
        EXPECT_EQ(back, plainData);
        return true;
    };
    // A cross-reference stream is needed to find the /Encrypt dictionary in the first place, so it
    // has to stay readable without a key.
    EXPECT_FALSE(isEncrypted(5, full.handler.get(), dkStream)) << "cross-reference stream";
    EXPECT_TRUE(isEncrypted(6, full.handler.get(), dkMetadata));
    EXPECT_FALSE(isEncrypted(6, clearMeta.handler.get(), dkMetadata)) << "metadata left clear";
    // The counterpart to the line before: leaving metadata clear must not leave ordinary streams
    // clear.
    EXPECT_TRUE(isEncrypted(8, clearMeta.handler.get(), dkStream));
    EXPECT_TRUE(isEncrypted(7, filesOnly.handler.get(), dkEmbeddedFile)) << "embedded file";
    EXPECT_FALSE(isEncrypted(8, filesOnly.handler.get(), dkStream)) << "plain stream, embedded files only";
    // A source's Identity crypt filter gives way to the target's handler.
    EXPECT_TRUE(isEncrypted(9, full.handler.get(), dkMetadata));
    auto identity = TPDFObject::CreateFromNumber(doc.State, 9);
    // With the data encrypted by the target's own stream filter, a /Crypt entry left over from the
    // source would tell a reader to skip the decryption.
    EXPECT_EQ(written(*identity, nullptr, full.handler.get(), 0, true).indexOf("/Crypt"), -1);

    // A signature's /Contents keeps its bytes; its other strings follow the
    // handler.
    for (int number : {3, 4}) {
        SCOPED_TRACE(number);
        auto o = TPDFObject::CreateFromNumber(doc.State, number);
        const QByteArray out = written(*o, nullptr, full.handler.get(), 0, true);
        // The text is compared in its own notation: <0102AB> may not even become a literal string,
        // as other strings do.
        EXPECT_NE(out.indexOf(number == 3 ? "/Contents <0102AB>" : "/Contents (raw)"), -1) << out.constData();
        const QByteArray other = literalAfter(out, number == 3 ? "/Name" : "/Reason");
        EXPECT_EQ(full.handler->DecryptString(other, dkString, number, 0, false), number == 3 ? "Signer" : "why");
        QByteArray contents;
        // Reading follows the same rule as writing.
        EXPECT_TRUE(o->TryGetString("/Contents", contents, false));
        EXPECT_EQ(contents, number == 3 ? QByteArray::fromHex("0102AB") : QByteArray("raw"));
    }
}

// An encrypted source: strings and streams decrypted on reading and on
// writing, except where nothing is ever encrypted.
TEST(EngineObjects, KindRuleOnDecryption)
{
    // The false leaves metadata clear, so this one file has both streams that are encrypted and
    // one that is not.
    auto r6 = makeR6("", "owner", false);
    Handler& h = *r6.handler;
    const QByteArray meta = "<x:xmpmeta/>";
    // Strings are encrypted for the object they stand in. They go into the file in hexadecimal
    // below, because cipher bytes may contain parentheses and backslashes.
    auto enc = [&](const QByteArray& s, int n) { return h.EncryptString(s, dkString, n, 0, false); };
    auto encStream = [&](const QByteArray& s, int n, int kind) {
        QBuffer b;
        // The handler replaces the buffer's content in place, which is why the buffer must be open
        // for both reading and writing.
        b.setData(s);
        b.open(QIODevice::ReadWrite);
        EXPECT_TRUE(h.EncryptMemoryStream(&b, kind, n, 0, false));
        return b.data();
    };
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
    // The nested string is encrypted under number 3 as well: the key belongs to the indirect
    // object, however deep the string stands.
    b.obj(3, "<</Title <" + enc("Secret title", 3).toHex() + ">/Sub << /Inner <" + enc("nested", 3).toHex() + "> >>>>");
    // /Contents is stored clear beside an encrypted /Name, so one dictionary tests both sides of
    // the rule.
    b.obj(4, "<</Type/Sig/Contents <00FF>/Name <" + enc("Signer", 4).toHex() + ">>>");
    b.stream(5, "", encStream("stream data", 5, dkStream));
    b.stream(6, "/Type/Metadata/Subtype/XML", meta);
    b.obj(7, r6.dictionary);
    b.classic(b.allInUse(8), "/Size 8 /Root 1 0 R /Encrypt 7 0 R /ID [<00112233445566778899AABBCCDDEEFF><00112233445566778899AABBCCDDEEFF>]");
    TPDFDocument doc;
    ASSERT_TRUE(openBytes(doc, b.bytes()));
    // Without a handler the clear values would still read correctly and part of the test would
    // prove nothing.
    ASSERT_NE(doc.Security(), nullptr);

    auto info = TPDFObject::CreateFromNumber(doc.State, 3);
    EXPECT_EQ(info->GetString("/Title", false), "Secret title");
    // A direct value taken out of the object keeps its container's key.
    auto sub = info->GetKeyObject("/Sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->GetString("/Inner", false), "nested");
    // A source without a target writes clear text: the string is decrypted and not encrypted
    // again.
    EXPECT_EQ(literalAfter(written(*info, doc.Security(), nullptr, 0, false), "/Title"), "Secret title");

    auto sig = TPDFObject::CreateFromNumber(doc.State, 4);
    EXPECT_EQ(sig->GetString("/Contents", false), QByteArray::fromHex("00FF"));
    // The exception must also hold for the value once it is taken out of the signature dictionary,
    // where the key that marks it is no longer in its text.
    EXPECT_EQ(sig->GetKeyObject("/Contents")->AsString(), QByteArray::fromHex("00FF"));
    EXPECT_EQ(sig->GetString("/Name", false), "Signer");
    const QByteArray sigOut = written(*sig, doc.Security(), nullptr, 0, false);
    // Were it treated as cipher, these two bytes would be changed by the decryption.
    EXPECT_NE(sigOut.indexOf("/Contents <00FF>"), -1);
    EXPECT_EQ(literalAfter(sigOut, "/Name"), "Signer");

    auto stream = TPDFObject::CreateFromNumber(doc.State, 5);
    EXPECT_EQ(writtenData(written(*stream, doc.Security(), nullptr, 0, false)), "stream data");
    QByteArray text;
    EXPECT_TRUE(stream->GetStreamDataText(text, dkStream));
    EXPECT_EQ(text, "stream data");

    // Metadata is clear in this file: neither read nor written as cipher.
    auto metadata = TPDFObject::CreateFromNumber(doc.State, 6);
    // The source handler is passed here too; the kind of the stream keeps it from being applied.
    EXPECT_EQ(writtenData(written(*metadata, doc.Security(), nullptr, 0, false)), meta);
    EXPECT_TRUE(metadata->GetStreamDataText(text, dkStream));
    EXPECT_EQ(text, meta);

    // The /Encrypt dictionary passes as it is, on either side.
    auto encrypt = TPDFObject::CreateFromNumber(doc.State, 7);
    EXPECT_TRUE(encrypt->IsAlwaysClear());
    auto other = makeR6("", "x");
    // Its strings hold what is needed to derive the key, so a reader must get them before it can
    // decrypt. With handlers on both sides the text still comes back unchanged.
    EXPECT_EQ(encrypt->ReencryptStrings(doc.Security(), other.handler.get(), true, 0), encrypt->Text);
}

TEST(EngineObjects, EmbeddedFileKeepsItsOwnFilters)
{
    // This target encrypts embedded files but not ordinary streams, so an attachment has to name
    // the crypt filter on itself.
    auto files = makeR6("", "o", true, true);
    const QByteArray payload = "attachment payload";
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
    // The ">" ends the data for ASCIIHexDecode.
    const QByteArray hex = payload.toHex() + ">";
    // The filter as a bare name and as an array with parameters: both must lead to the same arrays
    // in the output.
    b.stream(3, "/Type/EmbeddedFile/Filter/ASCIIHexDecode", hex);
    b.stream(4, "/Type/EmbeddedFile/Filter[/ASCIIHexDecode]/DecodeParms[null]", hex);
    b.classic(b.allInUse(5), "/Size 5 /Root 1 0 R");
    TPDFDocument doc;
    ASSERT_TRUE(openBytes(doc, b.bytes()));
    for (int number : {3, 4}) {
        SCOPED_TRACE(number);
        auto o = TPDFObject::CreateFromNumber(doc.State, number);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        ASSERT_EQ(o->WriteEmbeddedFileTo(&out, nullptr, files.handler.get()), 0);
        const QByteArray encrypted = out.data();
        // /Crypt comes first because filters are applied in the order listed when reading, and the
        // encryption was put on last.
        EXPECT_NE(encrypted.indexOf("/Filter[/Crypt /ASCIIHexDecode]"), -1) << encrypted.constData();
        // The two arrays run in parallel, so the null keeps the place of ASCIIHexDecode, which has
        // no parameters.
        EXPECT_NE(encrypted.indexOf("/DecodeParms[<</Name/StdCF>> null]"), -1) << encrypted.constData();
        QByteArray data = writtenData(encrypted);
        // Decrypting gives the hexadecimal text and not the payload: the stream's own filter was
        // left on the data.
        ASSERT_TRUE(files.handler->DecryptBytes(data, dkEmbeddedFile, number, 0, false));
        EXPECT_EQ(data, hex);

        // Back again from a file encrypted that way: the /Crypt filter and
        // its parameters are taken out. (Revision 6 keys do not depend on
        // the object number.)
        PdfBuilder f;
        f.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
        f.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
        const QByteArray body = encrypted.mid(encrypted.indexOf("<<"));
        // Cuts off the closing line of the written object, as the builder is given bodies without
        // it. The last occurrence is taken because the cipher bytes before it could hold the same
        // text by chance.
        f.obj(3, body.left(body.lastIndexOf("\nendobj")));
        f.obj(4, files.dictionary);
        f.classic(f.allInUse(5), "/Size 5 /Root 1 0 R /Encrypt 4 0 R /ID [<00><00>]");
        TPDFDocument second;
        ASSERT_TRUE(openBytes(second, f.bytes()));
        ASSERT_NE(second.Security(), nullptr);
        auto back = TPDFObject::CreateFromNumber(second.State, 3);
        ASSERT_GT(back->StreamOffset, 0);
        QByteArray decoded;
        // Reads through both filters, first the decryption and then the hexadecimal decoding, down
        // to the payload.
        EXPECT_TRUE(back->GetStreamDataText(decoded, dkEmbeddedFile));
        EXPECT_EQ(decoded, payload);
        QBuffer out2;
        out2.open(QIODevice::WriteOnly);
        ASSERT_EQ(back->WriteEmbeddedFileTo(&out2, second.Security(), nullptr), 0);
        EXPECT_NE(out2.data().indexOf("/Filter[/ASCIIHexDecode]"), -1) << out2.data().constData();
        // With the parameters of /Crypt gone a lone null would be left, so the whole entry is
        // dropped.
        EXPECT_EQ(out2.data().indexOf("/DecodeParms"), -1) << out2.data().constData();
        // A full round trip: encrypted and decrypted, the stored bytes are the ones the first file
        // started with.
        EXPECT_EQ(writtenData(out2.data()), hex);
    }
}

// A stream's own /Crypt filter decides how its data is read, whatever its
// type and the document's stream filter: an attachment under the /EFF filter
// of a file whose streams are not encrypted, with its parameters given
// directly or by reference, and an /Identity stream in a file whose streams
// are. Decrypted copies lose the filter with the encryption; copies for a
// target take the target's embedded-file filter, named on the stream where
// it is not the stream filter.
TEST(EngineObjects, OwnCryptFilterDecidesOnBothSides)
{
    // Stored in hexadecimal, so the tests can tell whether just the encryption was undone or the
    // second filter as well.
    const QByteArray hex = QByteArray("attachment under its own filter").toHex() + ">";
    // The reverse order of reading: the text is already in hexadecimal when it is encrypted, so a
    // reader has to decrypt first.
    auto encFor = [](const Handler& h, const QByteArray& s, int number, int kind) {
        QBuffer b;
        b.setData(s);
        b.open(QIODevice::ReadWrite);
        EXPECT_TRUE(h.EncryptMemoryStream(&b, kind, number, 0, false));
        return b.data();
    };
    auto filesOnly = makeR6("", "o", true, true);
    auto full = makeR6("", "o");
    const QByteArray id = "/ID [<00112233445566778899AABBCCDDEEFF><00112233445566778899AABBCCDDEEFF>]";
    struct Source {
        const char* name;
        R6Handler* encryptedWith;
        QByteArray dict; // of object 3
        bool cipher;     // whether object 3's data is encrypted
    };
    // The first two differ in where the parameters stand, directly or in object 5. The third
    // reverses the situation: the document encrypts its streams, and this one opts out with
    // Identity.
    const Source sources[] = {
        {"attachment, no /Type", &filesOnly, "/Filter[/Crypt/ASCIIHexDecode]/DecodeParms[<</Name/StdCF>>null]", true},
        {"parameters by reference", &filesOnly, "/Filter[/Crypt/ASCIIHexDecode]/DecodeParms 5 0 R", true},
        {"Identity among encrypted streams", &full,
         "/Filter[/Crypt/ASCIIHexDecode]/DecodeParms[<</Type/CryptFilterDecodeParms/Name/Identity>>null]", false},
    };
    for (const Source& src : sources) {
        SCOPED_TRACE(src.name);
        PdfBuilder b;
        b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
        b.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
        // The Identity stream goes in as it is; a reader that followed the document's filter would
        // damage it.
        b.stream(3, src.dict, src.cipher ? encFor(*src.encryptedWith->handler, hex, 3, dkEmbeddedFile) : hex);
        b.obj(4, src.encryptedWith->dictionary);
        b.obj(5, "[<</Name/StdCF>>null]");
        b.classic(b.allInUse(6), "/Size 6 /Root 1 0 R /Encrypt 4 0 R " + id);
        TPDFDocument doc;
        ASSERT_TRUE(openBytes(doc, b.bytes()));
        ASSERT_NE(doc.Security(), nullptr);
        auto o = TPDFObject::CreateFromNumber(doc.State, 3);

        // Read through the object and through the reader.
        QByteArray text;
        // The caller asks for an ordinary stream, yet the named filter has to win: for the
        // attachments it means decrypting where the document would not, for Identity the reverse.
        EXPECT_TRUE(o->GetStreamDataText(text, dkStream));
        EXPECT_EQ(text.toHex() + ">", hex);
        TBigByteArray read;
        // The same stream through the reader's own function, without an object handle, so that
        // both ways agree.
        EXPECT_TRUE(ReadStreamData(doc.State->Doc, 3, read));
        EXPECT_EQ(read, text);

        // Decrypted: the data as stored before encryption, no /Crypt left.
        const QByteArray plain = written(*o, doc.Security(), nullptr, 0, false);
        EXPECT_EQ(writtenData(plain), hex);
        // An entry left behind would make a reader decrypt data that is already clear.
        EXPECT_EQ(plain.indexOf("/Crypt"), -1) << plain.constData();

        // For a target whose streams and embedded files share the key.
        const QByteArray forFull = written(*o, doc.Security(), full.handler.get(), 0, true);
        // Here the target's stream filter already covers the data, so nothing needs to be named on
        // the stream. That holds for the Identity source too, which is encrypted like the others.
        EXPECT_EQ(forFull.indexOf("/Crypt"), -1) << forFull.constData();
        QByteArray data = writtenData(forFull);
        ASSERT_TRUE(full.handler->DecryptBytes(data, dkStream, 3, 0, false));
        EXPECT_EQ(data, hex);

        // For a target that encrypts embedded files alone: data that had a
        // filter of its own is an attachment there, and says so.
        const QByteArray forFiles = written(*o, doc.Security(), filesOnly.handler.get(), 0, true);
        // What was encrypted in the source decides what happens here, as this target leaves
        // ordinary streams alone.
        const QByteArray filesData = writtenData(forFiles);
        if (src.cipher) {
            EXPECT_NE(forFiles.indexOf("/Filter[/Crypt /ASCIIHexDecode]"), -1) << forFiles.constData();
            EXPECT_NE(forFiles.indexOf("/DecodeParms[<</Name/StdCF>> null]"), -1) << forFiles.constData();
            // Without this check, a stream that names the filter but holds clear data would pass
            // up to the second document.
            EXPECT_NE(filesData, hex);
            // A file holding it reads it back through the named filter.
            PdfBuilder f;
            f.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
            f.obj(2, "<</Type/Pages/Kids[]/Count 0>>");
            const QByteArray body = forFiles.mid(forFiles.indexOf("<<"));
            // As in the test before, the closing line goes and the search runs from the end
            // because of the cipher bytes.
            f.obj(3, body.left(body.lastIndexOf("\nendobj")));
            f.obj(4, filesOnly.dictionary);
            f.classic(f.allInUse(5), "/Size 5 /Root 1 0 R /Encrypt 4 0 R " + id);
            TPDFDocument second;
            ASSERT_TRUE(openBytes(second, f.bytes()));
            TBigByteArray back;
            EXPECT_TRUE(ReadStreamData(second.State->Doc, 3, back));
            EXPECT_EQ(back, text);
        } else {
            EXPECT_EQ(filesData, hex); // an ordinary stream there: not encrypted
            EXPECT_EQ(forFiles.indexOf("/Crypt"), -1) << forFiles.constData();
        }
    }
}

// Handles may outlive their document. They keep the text already read, and whatever would need the
// file has to fail in an orderly way and not reach for a document that is gone.
TEST(EngineObjects, ReadsFailOnceTheDocumentIsClosed)
{
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R>>");
    b.stream(4, "", "data");
    b.classic(b.allInUse(5), "/Size 5 /Root 1 0 R");
    // Declared outside the block, so that both handles are still there after the document is
    // destroyed.
    std::unique_ptr<TPDFObject> page, stream;
    {
        TPDFDocument doc;
        ASSERT_TRUE(openBytes(doc, b.bytes()));
        page = doc.PagesTree.GetPage(0);
        stream = TPDFObject::CreateFromNumber(doc.State, 4);
        // Resolves while the file is open, which shows that the later vtNone comes from closing
        // and not from the reference.
        ASSERT_NE(page->GetKeyObject("/Parent"), nullptr);
        EXPECT_EQ(page->GetKeyObject("/Parent")->Kind, vtDictionary);
        doc.CloseStream();
        // An object still comes back, of kind vtNone. Callers therefore have to look at the kind
        // and not just for null.
        EXPECT_EQ(page->GetKeyObject("/Parent")->Kind, vtNone);
        EXPECT_EQ(TPDFObject::CreateFromNumber(doc.State, 1)->Kind, vtNone);
    }
    // The text read before stays; what needs the file fails.
    EXPECT_EQ(page->GetNameValue("/Type"), "Page");
    EXPECT_EQ(page->GetKeyObject("/Parent")->Kind, vtNone);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // Stream data is not held in the handle but copied from the file when it is needed, so writing
    // fails although the dictionary's text is there.
    EXPECT_EQ(stream->WriteTo(&out, nullptr, nullptr, 0, false), -1);
    QByteArray data;
    // Both ways to get at the data report the failure: into memory and into a device.
    EXPECT_FALSE(stream->ReadStreamBytes(data, dkStream));
    EXPECT_FALSE(stream->SaveStreamDataTo(&out, dkStream));
}
