// The reader: markup to tree, top-level filing, nesting bound, quoting,
// DOCTYPE, events and failures.

#include "XmlTestUtil.h"

#include <gtest/gtest.h>

using namespace tessivo::xml;
using tessivo::xml::test::describe;

// Feeds markup to the reader and checks the tree it builds, or the error and the empty document it
// leaves. The element goes to Root, while what stands beside it at the top level goes to fields of
// the document, to its comment list or to its list of processing nodes. Most tests read from a
// string, one also from a stream. Read errors arrive as EFilerError, and the tests for them also
// look at the document afterwards, since the reader must not leave half a tree behind.
TEST(XmlReader, ElementTable)
{
    // The number before a name tells how the node was written: 2 for an element closed in its own
    // tag, 0 for one with an end tag, 14 for text after a child, 4 for CDATA, 3 for a comment, 13
    // for an instruction. Blank text between children is dropped and text after a child is
    // trimmed, but a lone space as the whole content stays. End tags match without regard to case.
    struct Case {
        const char* in;
        const char* tree;
    } cases[] = {
        {"<a x=\"1\" y='2'/>", "2:a[x=\"1\" y='2']"},
        {"<a></a>", "0:a"},
        {"<a>x<b/>y</a>", "0:a{x}(2:b,14:{y})"},
        {"<a> </a>", "0:a{ }"},
        {"<a>\n  <b>1</b>\n  <c/>\n</a>", "0:a(0:b{1},2:c)"},
        {"<a>\n <b/>tail \r\n</a>", "0:a(2:b,14:{tail})"},
        {"<A>v</a >", "0:A{v}"},
        {"<a x = \"1\" y= '2' z =\"3\"/>", "2:a[x=\"1\" y='2' z=\"3\"]"},
        {"<a checked x=1/>", "2:a[checked x=1]"},
        {"<a t=\"1 > 0\" u='<&gt;'>v</a>", "0:a[t=\"1 > 0\" u='<&gt;']{v}"},
        {"<a t='x\"/>'/>", "2:a[t='x\"/>']"},
        {"<a><![CDATA[x]]]]></a>", "0:a(4:CData{x]]})"},
        {"<a><![CDATA[<b>&amp;]]></a>", "0:a(4:CData{<b>&amp;})"},
        {"<a><!-- c --><b/></a>", "0:a(3:Comment{ c },2:b)"},
        {"<a><?pi data?></a>", "0:a(13:Special{pi data})"},
        {"<a>&lt;&amp;&#65;</a>", "0:a{&lt;&amp;&#65;}"},
        {"<r:a xmlns:r='u'><r:b r:c='d'>e</r:b></r:a>", "0:r:a[xmlns:r='u'](0:r:b[r:c='d']{e})"},
        {"<a>\xC3\xA9\xF0\x9F\x98\x80</a>", "0:a{\xC3\xA9\xF0\x9F\x98\x80}"},
    };
    for (const Case& c : cases) {
        // A new document for each row, so that nothing carries over from the one before.
        TXML doc;
        ASSERT_NO_THROW(doc.ReadFromString(c.in)) << c.in;
        EXPECT_EQ(describe(doc.Root), c.tree) << c.in;
    }
    TXML doc;
    // The table shows attributes as stored, entities included; GetAttribute resolves them.
    doc.ReadFromString("<a t=\"1 &gt; 0 &amp; 'x'\"/>");
    EXPECT_EQ(doc.Root->GetAttribute("t"), "1 > 0 & 'x'");
}

TEST(XmlReader, TopLevelFiling)
{
    TXML doc;
    doc.ReadFromString(
        "<?xml version=\"1.1\" encoding=\"UTF-8\"?>\n<?xml-stylesheet href=\"s.xsl\" type=\"text/xsl\"?>\n"
        "<!DOCTYPE root SYSTEM \"r.dtd\">\n<!-- top &amp; one -->\nstray text\n</stray>\n"
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<root/>\n<?xpacket end=\"w\"?>\n<!--after-->");
    EXPECT_EQ(doc.VersionString, "1.1");
    EXPECT_EQ(doc.EncodingString, "UTF-8");
    EXPECT_EQ(doc.StyleSheet, "href=\"s.xsl\" type=\"text/xsl\"");
    ASSERT_EQ(doc.Comments.size(), 2u);
    // Comments are stored with entities resolved, unlike node values, and those before and after
    // the root share one list.
    EXPECT_EQ(doc.Comments[0], " top & one ");
    EXPECT_EQ(doc.Comments[1], "after");
    EXPECT_EQ(describe(doc.Root), "2:root");
    // The declaration and the style sheet went into fields, so the list holds the DOCTYPE, one
    // Unknown node for the stray lines and the two xpacket instructions.
    ASSERT_EQ(doc.ProcessingNodeCount(), 4);
    EXPECT_EQ(describe(doc.GetProcessingNode(0)), "7:root{SYSTEM \"r.dtd\" }");
    EXPECT_EQ(describe(doc.GetProcessingNode(1)), "1:Unknown{stray}");
    EXPECT_EQ(describe(doc.GetProcessingNode(2)),
              "13:Special{xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"}");
    EXPECT_EQ(describe(doc.GetProcessingNode(3)), "13:Special{xpacket end=\"w\"}");
    // Both instructions are in the same list, so this flag is what tells on which side of the root
    // they stood.
    EXPECT_FALSE(doc.GetProcessingNode(2)->StandsAfterRoot());
    EXPECT_TRUE(doc.GetProcessingNode(3)->StandsAfterRoot());
    EXPECT_EQ(doc.GetProcessingNode(4), nullptr);

    // A declaration that does not stand first is taken, and only it is removed.
    TXML late;
    late.ReadFromString("<!--first--><?xml version=\"1.1\" encoding='ISO-8859-1'?><a/>");
    EXPECT_EQ(late.Comments, std::vector<std::string>{"first"});
    EXPECT_EQ(late.VersionString, "1.1");
    EXPECT_EQ(late.EncodingString, "ISO-8859-1");
    EXPECT_EQ(describe(late.Root), "2:a");
}

TEST(XmlReader, DoctypeInternalSubset)
{
    TXML doc;
    doc.ReadFromString("<!DOCTYPE r [\n <!ELEMENT r (#PCDATA)>\n <!ATTLIST r a CDATA \"x > y\">\n"
                       " <!ENTITY e \"v\">\n <!NOTATION n SYSTEM \"n\">\n <!-- c -->\n]>\n<r>&e;</r>");
    ASSERT_EQ(doc.ProcessingNodeCount(), 1);
    // Declarations become children of the DOCTYPE node. The first item gives the name, and the
    // other items form the value, one to a line. The quoted "x > y" stays one item, and its > does
    // not end the declaration.
    EXPECT_EQ(describe(doc.GetProcessingNode(0)),
              "7:r(8:r{(#PCDATA)\r\n},9:r{a\r\nCDATA\r\n\"x > y\"\r\n},10:e{\"v\"\r\n},"
              "11:n{SYSTEM\r\n\"n\"\r\n},3:Comment{ c })");
    // An entity declared in the subset is not expanded in the content; the reference stays as
    // written.
    EXPECT_EQ(describe(doc.Root), "0:r{&e;}");

    TXML empty;
    empty.ReadFromString("<!DOCTYPE r [ ]><r/>");
    EXPECT_EQ(describe(empty.GetProcessingNode(0)), "7:r");
    EXPECT_EQ(describe(empty.Root), "2:r");

    // A quoted first item is no name.
    TXML bad;
    EXPECT_THROW(bad.ReadFromString("<!DOCTYPE r [<!ENTITY \"a b\" 'x'>]><r/>"), EXmlException);
}

TEST(XmlReader, FailuresTable)
{
    // Missing root, unclosed or mismatched tags, a second root, CDATA outside the root, a second
    // style sheet and an empty name.
    const char* bad[] = {
        "",
        "   ",
        "just text",
        "<a>",
        "<a><b></a>",
        "<a>text</b>",
        "<a></a",
        "<a>x<",
        "<a/><b/>",
        "<![CDATA[x]]><a/>",
        "<?xml-stylesheet a?><?xml-stylesheet b?><a/>",
        "<></>",
        "<!-- only -->",
    };
    for (const char* in : bad) {
        TXML doc;
        EXPECT_THROW(doc.ReadFromString(in), EFilerError) << in;
        // This also holds where a complete root was read before the error, as with two roots.
        EXPECT_TRUE(doc.Root->IsEmptyUnnamed()) << in;
        EXPECT_EQ(doc.ProcessingNodeCount(), 0) << in;
    }
}

TEST(XmlReader, NestingFarPastTheBoundFailsCleanly)
{
    // The first two still fit, the second exactly. The last is far past the bound and must end in
    // an error and not in a stack overflow.
    const int limits[] = {XmlMaxDepth, XmlMaxDepth + 1, 100000};
    for (int depth : limits) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<e>";
        text += "x";
        for (int i = 0; i < depth; ++i)
            text += "</e>";
        TXML doc;
        if (depth <= XmlMaxDepth + 1) {
            // The root is level 0, so XmlMaxDepth + 1 elements still fit.
            ASSERT_NO_THROW(doc.ReadFromString(text)) << depth;
            TXmlNode* n = doc.Root;
            int levels = 1;
            while (n->NodeCount() > 0) {
                n = n->GetNode(0);
                ++levels;
            }
            EXPECT_EQ(levels, depth);
            EXPECT_EQ(n->GetValue(), "x");
        } else {
            // Caught by hand because the message is checked too: any other read error would be the
            // wrong reason to fail.
            try {
                doc.ReadFromString(text);
                FAIL() << "no error for nesting " << depth;
            } catch (const EFilerError& e) {
                EXPECT_NE(std::string(e.what()).find("nested deeper"), std::string::npos) << e.what();
            }
            EXPECT_TRUE(doc.Root->IsEmptyUnnamed());
        }
    }
    // The same bound holds through a DOCTYPE's internal subset and through the codec.
    std::string dtd = "<!DOCTYPE r [";
    for (int i = 0; i < 100000; ++i)
        dtd += "<!DOCTYPE r [";
    TXML doc;
    EXPECT_THROW(doc.ReadFromString(dtd + "<r/>"), EFilerError);
    std::string deep;
    // The quoted > must not be taken for the end of the tag, or the nesting would be counted
    // wrongly.
    for (int i = 0; i < 50000; ++i)
        deep += "<a x='>'>";
    TMemoryStream stream(QByteArray::fromStdString(deep));
    EXPECT_THROW(doc.LoadFromStream(stream), EFilerError);
}

TEST(XmlReader, EventsAndDropComments)
{
    TXML doc;
    std::vector<std::string> log;
    std::vector<int64_t> progress;
    // The root is already set in the document when its event fires, which the added "(root)" in
    // the log confirms.
    doc.OnNodeNew = [&](TXML* d, TXmlNode* n) {
        log.push_back("new " + n->Name() + (d->GetRootNode() == n ? " (root)" : ""));
    };
    doc.OnNodeLoaded = [&](TXML*, TXmlNode* n) { log.push_back("loaded " + n->Name()); };
    doc.OnProgress = [&](TXML*, int64_t p) { progress.push_back(p); };
    doc.DropComments = true;
    const std::string text = "<a><!--x--><b/></a>";
    doc.ReadFromString(text);
    EXPECT_EQ(describe(doc.Root), "0:a(2:b)");
    // A dropped comment still fires both events, although it is missing from the tree. A parent is
    // reported as loaded after its children, so a comes last.
    const std::vector<std::string> expected = {"new a (root)", "new Comment", "loaded Comment", "new b",
                                               "loaded b",     "loaded a"};
    EXPECT_EQ(log, expected);
    ASSERT_GE(progress.size(), 2u);
    // Progress runs from 0 to the length of the text, 19 bytes here.
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), int64_t(text.size()));

    // Loaded fires also for a node whose reading failed.
    log.clear();
    EXPECT_THROW(doc.ReadFromString("<a><b></a>"), EFilerError);
    EXPECT_EQ(log.back(), "loaded a");
}

TEST(XmlReader, ReadIntoNodeAndClearBetweenReads)
{
    TXML doc;
    // The node knows the document but is not part of its tree, so reading into it leaves Root
    // alone.
    TXmlNode node(&doc);
    node.ReadFromString("  <x a='1'>v</x>");
    EXPECT_EQ(describe(&node), "0:x[a='1']{v}");
    // Empty text leaves the node as it was, whereas an empty text read into a document is an
    // error.
    node.ReadFromString("");
    EXPECT_EQ(describe(&node), "0:x[a='1']{v}");

    doc.ReadFromString("<!--one--><a/><?pi?>");
    doc.ReadFromString("<b/>");
    // The second read replaces the root and drops the instruction left by the first.
    EXPECT_EQ(describe(doc.Root), "2:b");
    EXPECT_EQ(doc.ProcessingNodeCount(), 0);
    // Comments add up over reads; callers read into a cleared document.
    EXPECT_EQ(doc.Comments.size(), 1u);
}
