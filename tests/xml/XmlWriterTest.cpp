// The writer: layouts, the declaration, comments and CDATA written safely,
// processing nodes around the root, the xpacket form, saving.

#include "XmlTestUtil.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace tessivo::xml;
using tessivo::xml::test::describe;

// Writes one tree in three layouts. Format 0 breaks lines with CR LF and indents three spaces per
// level, so d, two levels down, stands after six. Format 1 keeps the root and everything in it on
// one line. Format 2 puts each element on a line of its own with a bare LF and no indent. The
// break after the declaration follows suit: CR LF in format 0, LF in the other two.
TEST(XmlWriter, NewDocumentLayouts)
{
    TXML doc("a");
    TMemoryStream saved;
    doc.SaveToStream(saved);
    EXPECT_EQ(saved.Data(), QByteArray("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<a/>"));

    // b has a value and c only a child, so the layouts can differ on them: b stays on one line in
    // each, while c is opened up in formats 0 and 2.
    TXmlNode* b = doc.Root->NodeNew("b");
    b->SetValue("v");
    doc.Root->NodeNew("c")->NodeNew("d");
    doc.XmlFormat = 0;
    EXPECT_EQ(doc.WriteToString(false),
              "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<a>\r\n   <b>v</b>\r\n   <c>\r\n"
              "      <d/>\r\n   </c>\r\n</a>");
    doc.XmlFormat = 1;
    EXPECT_EQ(doc.WriteToString(false), "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<a><b>v</b><c><d/></c></a>");
    doc.XmlFormat = 2;
    doc.FullEndTags = true;
    EXPECT_EQ(doc.WriteToString(false),
              "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<a>\n<b>v</b>\n<c>\n<d></d>\n</c>\n</a>");
    // A single node is written without the declaration, although its document has one.
    EXPECT_EQ(b->WriteToString(), "<b>v</b>");

    // A node that belongs to no document can be written too, and comes out compact.
    TXmlNode loose;
    loose.SetName("x");
    loose.NodeNew("y");
    EXPECT_EQ(loose.WriteToString(), "<x><y/></x>");
}

// The version is mandatory in an XML declaration, so an encoding alone brings version 1.0 with it.
// A version alone is written without an encoding, and with both strings empty there is no
// declaration at all.
TEST(XmlWriter, DeclarationAlwaysHasItsVersion)
{
    struct Case {
        const char* version;
        const char* encoding;
        const char* header;
    } cases[] = {
        {"", "UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"},
        {"1.1", "", "<?xml version=\"1.1\"?>\n"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        TXML doc("r");
        doc.VersionString = c.version;
        doc.EncodingString = c.encoding;
        EXPECT_EQ(doc.WriteToString(false), std::string(c.header) + "<r/>") << c.version << c.encoding;
    }
}

TEST(XmlWriter, CommentsCDataAndSpecialNodesStayWellFormed)
{
    TXML doc("r");
    // Two hyphens in a row may not stand inside a comment, so "a--b" becomes "a  b" with two
    // spaces, and a hyphen at the end gets a space after it. The empty entry leaves no comment
    // behind.
    doc.Comments = {"a--b", "", "tail-"};
    TXmlNode* comment = TXmlNode::CreateKind(&doc, xnComment);
    comment->SetRawValue("x--y-");
    doc.Root->NodeAdd(comment);
    TXmlNode* cdata = TXmlNode::CreateKind(&doc, xnCData);
    // The text holds "]]>", which would end the section early. It is split after the two brackets,
    // into "a]]" and ">b<c>", each in its own section.
    cdata->SetRawValue("a]]>b<c>");
    doc.Root->NodeAdd(cdata);
    TXmlNode* raw = TXmlNode::CreateKind(&doc, xnRaw);
    raw->SetRawValue("raw/");
    doc.Root->NodeAdd(raw);
    TXmlNode* pi = TXmlNode::CreateKind(&doc, xnProcessing);
    pi->SetRawValue("pi x");
    doc.Root->NodeAdd(pi);
    TXmlNode* text = TXmlNode::CreateKind(&doc, xnCharData);
    // Raw values are already escaped, so the ampersand must not be escaped a second time.
    text->SetRawValue("t&amp;");
    doc.Root->NodeAdd(text);
    EXPECT_EQ(doc.WriteToString(false),
              "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<!--a  b-->\n<!--tail- -->\n"
              "<r><!--x  y- --><![CDATA[a]]]]><![CDATA[>b<c>]]><raw/><?pi x?>t&amp;</r>");

    // Reading back shows what does not survive the round trip: the split CDATA returns as two
    // nodes, and the raw text returns as an empty element named raw.
    TXML back;
    back.ReadFromString(doc.WriteToString(false));
    EXPECT_EQ(describe(back.Root), "0:r(3:Comment{x  y- },4:CData{a]]},4:CData{>b<c>},2:raw,13:Special{pi x},14:{t&amp;})");
}

TEST(XmlWriter, ProcessingNodesKeepTheirSideOfTheRoot)
{
    const std::string in =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"r.dtd\">\n<?before x?>\n<r><a>1</a></r>\n<?after y?>\n"
        "<?xpacket end=\"r\"?>";
    TXML doc;
    doc.ReadFromString(in);
    doc.XmlFormat = 2;
    // The input names no encoding, yet the written declaration does. The DOCTYPE comes back with a
    // space before its closing bracket.
    EXPECT_EQ(doc.WriteToString(false),
              "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<!DOCTYPE r SYSTEM \"r.dtd\" >\n<?before x?>\n"
              "<r>\n<a>1</a>\n</r>\n<?after y?>\n<?xpacket end=\"r\"?>");
}

TEST(XmlWriter, XPacketForm)
{
    TXML doc;
    doc.ReadFromString("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><a>1</a></x:xmpmeta>\n<?xpacket end=\"r\"?>");
    doc.XmlFormat = 2;
    // In this form the declaration is left out, and the closing instruction follows the root's end
    // tag with no break between them, even in format 2.
    EXPECT_EQ(doc.WriteToString(true),
              "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
              "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n<a>1</a>\n</x:xmpmeta><?xpacket end=\"r\"?>");
    TXML bare;
    bare.ReadFromString("<a/>");
    // A document read without packet instructions gets the closing one added, but no opening one.
    EXPECT_EQ(bare.WriteToString(true), "<a/><?xpacket end=\"w\"?>");
}

TEST(XmlWriter, NoRootIsAnError)
{
    TXML doc;
    // The pointer is cleared after the delete so that the document is not left with a dangling
    // root.
    delete doc.Root;
    doc.Root = nullptr;
    EXPECT_TRUE(doc.IsEmpty());
    EXPECT_THROW(doc.WriteToString(false), EFilerError);
    EXPECT_THROW(doc.WriteToString(true), EFilerError);
}

namespace {
// Gives the text as little-endian UTF-16 behind its byte order mark: the low byte goes first, so
// "<" becomes 3C 00.
QByteArray utf16le(const QString& text)
{
    QByteArray out("\xFF\xFE", 2);
    for (QChar c : text) {
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    return out;
}
} // namespace

TEST(XmlWriter, SaveWritesTheRecordedEncodingAndNamesIt)
{
    struct Case {
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {QByteArray("\xEF\xBB\xBF<a>\xC3\xA9</a>"),
         QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\xC3\xA9</a>")},
        {QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3\xA9</a>"),
         QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\xC3\xA9</a>")},
        {QByteArray("<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\xE9\x80</a>"),
         QByteArray("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<a>\xE9\x80</a>")},
        {utf16le("<a/>"), utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a/>")},
    };
    // UTF-8 is saved with a mark whether or not the input had one, and UTF-16 keeps its mark. The
    // windows-1252 bytes E9 and 80 come back unchanged, without a mark.
    for (const Case& c : cases) {
        TXML doc;
        TMemoryStream in(c.in);
        doc.LoadFromStream(in);
        TMemoryStream out;
        doc.SaveToStream(out);
        EXPECT_EQ(out.Data(), c.out) << c.in.toHex().constData();
        // The string form is the document's own encoding, without a mark.
        EXPECT_NE(doc.WriteToString(false).substr(0, 5), "\xEF\xBB\xBF<?");
    }
}

TEST(XmlWriter, SaveToFileReplacesOnlyWhenComplete)
{
    const QString dir = tessivo::test::testTempDir();
    const QString path = dir + "/out.xml";
    ASSERT_TRUE(tessivo::test::writeFileBytes(path, "old contents"));
    TXML doc("r");
    doc.Root->NodeNew("c")->SetValue("new");
    doc.SaveToFile(path);
    EXPECT_EQ(tessivo::test::readFileBytes(path),
              QByteArray("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<r><c>new</c></r>"));

    // A write that the codec cannot carry fails, and the old file stays.
    doc.ExternalEncoding = encEbcdic;
    EXPECT_THROW(doc.SaveToFile(path), EStreamError);
    EXPECT_EQ(tessivo::test::readFileBytes(path),
              QByteArray("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<r><c>new</c></r>"));
    // Hidden files are listed too, so a temporary file left by the failed save would show up here.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"out.xml"});

    // A target that takes less than it is given: the save fails.
    class ShortStream : public TMemoryStream {
    public:
        int64_t Write(const void* b, int64_t n) override { return TMemoryStream::Write(b, n / 2); }
    } shortTarget;
    // Back to an encoding that the earlier save managed, so that the failure below comes from the
    // short write alone.
    doc.ExternalEncoding = encAnsi;
    EXPECT_THROW(doc.SaveToStream(shortTarget), EStreamError);

    // An unwritable folder fails without touching anything.
    EXPECT_THROW(doc.SaveToFile(dir + "/missing/sub/out.xml"), EStreamError);

    TXML reread;
    reread.LoadFromFile(path);
    EXPECT_EQ(reread.Root->ReadString("c", ""), "new");
    EXPECT_THROW(reread.LoadFromFile(dir + "/none.xml"), EStreamError);
}
