// The XMP packet model on hand-made packets: lookup under any prefix, in
// elements, attributes and containers, nested properties, created nodes, and
// every output read by xmllint and by an RDF parser.

#include "MetadataTestUtil.h"

#include "core/xml/Xml.h"
#include "pdf/content/metadata/XMP2.h"

#include <gtest/gtest.h>
#include <set>

using namespace tessivo;
using namespace tessivo::xml;
using metadata_test::standard;

namespace {

// packet() and the tests that write a bare rdf:RDF root bind rdf to this same URI, so both kinds
// of packet name the same vocabulary.
const char* kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// Builds a packet by plain text insertion, with no escaping. descriptionAttributes lands directly
// behind rdf:about="" and rdfAttributes directly behind the quoted namespace, so a non-empty value
// must begin with a blank. The body is not checked either: a test may close rdf:Description in it
// and open another one, provided exactly one is left open at its end for the closing tag added
// here.
QByteArray packet(const QByteArray& descriptionAttributes, const QByteArray& body,
                  const QByteArray& rdfAttributes = {})
{
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           "<rdf:RDF xmlns:rdf=\"" +
           QByteArray(kRdf) + "\"" + rdfAttributes +
           ">\n"
           "<rdf:Description rdf:about=\"\"" +
           descriptionAttributes + ">\n" + body +
           "</rdf:Description>\n"
           "</rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

// Builds a field from its definition text and prepares its mapping, which the tests do before they
// use a field. In the definitions, pn holds the property name, nsp the prefix, ns the namespace
// and vf the container kind, where 1 is a Bag; with no vf the field is a plain value. Tests of
// unprepared fields call CreateFromDefinition themselves.
std::unique_ptr<TPDFMetadataField> custom(const char* definition)
{
    auto f = TPDFMetadataField::CreateFromDefinition(definition, mvtText, false);
    f->PrepareXMPMapping();
    return f;
}

// No element of the output carries one attribute twice.
void expectNoDuplicateAttributes(TXmlNode* node)
{
    // A fresh set is made on each recursion, so the same attribute may occur on a parent and its
    // child; insert().second is false only for a repeat within one element.
    std::set<std::string> names;
    for (int i = 0; i < node->AttributeCount(); ++i)
        EXPECT_TRUE(names.insert(node->GetAttributeName(i)).second)
            << node->Name() << " repeats " << node->GetAttributeName(i);
    for (int i = 0; i < node->NodeCount(); ++i)
        expectNoDuplicateAttributes(node->GetNode(i));
}

// gtest builds a new fixture for each test, so the model and the counter start afresh there.
// Within a test, one model is often loaded several times, and pointers to nodes have to be fetched
// again after such a load.
class Xmp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both tools are asked for before any test body runs, because saveAndCheck() hands its
        // output to them.
        TESSIVO_REQUIRE_TOOL("xmllint");
        TESSIVO_REQUIRE_TOOL("rapper");
    }

    // Reads a field and checks the reported presence along with it. Present but empty and absent
    // both return an empty string, so a test that expects absence must pass false. The field is
    // taken by non-const reference, as a lookup may update its QualifiedName.
    QString get(TPDFMetadataField& f, bool expectPresent = true)
    {
        QString v;
        EXPECT_EQ(xmp.GetFieldValue(f, v), expectPresent);
        return v;
    }

    // The packet as saved, checked by xmllint and rapper, and loaded again.
    QByteArray saveAndCheck(bool removeEmpty = false, bool crlf = false)
    {
        const QByteArray out = xmp.SaveToString(removeEmpty, crlf);
        // The counter gives out1.xmp, out2.xmp and so on, so a second save in one test does not
        // overwrite the file of the first.
        const QString file = tessivo::test::testTempDir() + QStringLiteral("/out%1.xmp").arg(++saves);
        EXPECT_TRUE(tessivo::test::writeFileBytes(file, out));
        metadata_test::expectXmlWellFormed(file);
        metadata_test::expectValidRdf(file);
        // The output is loaded into a second model, which leaves xmp and the nodes a test goes on
        // to inspect as they were.
        TXMP2 again;
        EXPECT_TRUE(again.LoadFromString(out)) << out.constData();
        // EXPECT_TRUE does not stop the function, so after a failed load the document may be null
        // and must not be followed.
        if (again.Document())
            expectNoDuplicateAttributes(again.Document()->Root);
        return out;
    }

    TXMP2 xmp;
    // Number of files saved so far by this test; used for the file names alone.
    int saves = 0;
};

TEST_F(Xmp, LoadRefusesWhatIsNoPacket)
{
    EXPECT_FALSE(xmp.LoadFromString(""));
    EXPECT_FALSE(xmp.LoadFromString("  \n "));
    // Not well formed: rdf:Description and rdf:RDF are still open when x:xmpmeta closes.
    EXPECT_FALSE(xmp.LoadFromString("<x:xmpmeta><rdf:RDF><rdf:Description></x:xmpmeta>"));
    // Well formed, but without an rdf:RDF element there is nothing to hold properties.
    EXPECT_FALSE(xmp.LoadFromString("<a><b/></a>"));
    // After a refused load there is no RDF node, so code that follows RDFNode() has to check for
    // null.
    EXPECT_EQ(xmp.RDFNode(), nullptr);
    // The x:xmpmeta wrapper and the xpacket instructions are optional: rdf:RDF as the root is
    // enough, even when it is empty.
    EXPECT_TRUE(xmp.LoadFromString("<rdf:RDF xmlns:rdf=\"" + QByteArray(kRdf) + "\"/>"));
    EXPECT_TRUE(xmp.LoadFromString(packet("", "")));
    QString v;
    // An empty description is a valid packet, yet the field is reported as absent rather than as
    // present with an empty value.
    EXPECT_FALSE(xmp.GetFieldValue(standard(0), v));
}

TEST_F(Xmp, TitleUnderAnotherPrefixIsReadAndWrittenThere)
{
    // The packet binds the Dublin Core namespace to dcx instead of the field's usual dc, so the
    // title can be found only by comparing namespace URIs.
    ASSERT_TRUE(xmp.LoadFromString(packet(" xmlns:dcx=\"http://purl.org/dc/elements/1.1/\"",
                                          "<dcx:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old</rdf:li>"
                                          "</rdf:Alt></dcx:title>\n")));
    EXPECT_EQ(get(standard(0)), "Old");
    // The read above stored the packet's own name in the field, and this later call of standard(0)
    // still sees it. The standard fields therefore carry state from one call to the next.
    EXPECT_EQ(standard(0).QualifiedName, "dcx:title");
    xmp.SetFieldValue(standard(0), "New");
    const QByteArray out = saveAndCheck();
    // Writing has to reuse the dcx element. A dc declaration or a dc element here would mean that
    // a second title was created beside the first.
    EXPECT_FALSE(out.contains("xmlns:dc=")) << out.constData();
    EXPECT_FALSE(out.contains("<dc:")) << out.constData();
    EXPECT_TRUE(out.contains("<rdf:li xml:lang=\"x-default\">New</rdf:li>")) << out.constData();
}

TEST_F(Xmp, ContainersReadAsJoinedItems)
{
    ASSERT_TRUE(xmp.LoadFromString(packet(
        " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:my=\"http://e.com/my/\"",
        "<dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b</rdf:li><rdf:li></rdf:li></rdf:Bag></dc:subject>\n"
        "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">One</rdf:li><rdf:li xml:lang=\"de\">Eins</rdf:li>"
        "</rdf:Alt></dc:title>\n"
        "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li><rdf:li>Bob</rdf:li></rdf:Seq></dc:creator>\n"
        "<my:alt><rdf:Alt><rdf:li>first</rdf:li><rdf:li>second</rdf:li></rdf:Alt></my:alt>\n"
        "<my:res><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><my:a>x</my:a><my:b>y</my:b></rdf:li>"
        "<rdf:li>z</rdf:li></rdf:Seq></my:res>\n"
        "<my:bagAsSeq><rdf:Seq><rdf:li>s1</rdf:li><rdf:li>s2</rdf:li></rdf:Seq></my:bagAsSeq>\n")));
    // The Bag holds a, b and an empty item; the empty one is left out, so no separator trails
    // behind b.
    EXPECT_EQ(xmp.GetSubject(), "a; b");
    // A language alternative is one text in several languages: the default one is read.
    EXPECT_EQ(get(standard(0)), "One");
    EXPECT_EQ(get(standard(2)), "Ann; Bob");
    // No item of this alternative has an xml:lang, so the first one stands for the whole: "first",
    // not "first; second".
    auto alt = custom("Alt=<pn>alt</pn><nsp>my</nsp><ns>http://e.com/my/</ns><vf>3</vf>");
    EXPECT_EQ(get(*alt), "first");
    // A list item that is itself a structure contributes the values of its nested properties one
    // by one: x and y come from the first item and z from the second.
    auto res = custom("Res=<pn>res</pn><nsp>my</nsp><ns>http://e.com/my/</ns><vf>2</vf>");
    EXPECT_EQ(get(*res), "x; y; z");
    // A field declared as a Bag reads the Seq the packet holds.
    auto bag = custom("Bag=<pn>bagAsSeq</pn><nsp>my</nsp><ns>http://e.com/my/</ns><vf>1</vf>");
    EXPECT_EQ(get(*bag), "s1; s2");
    // A plain field that meets a container is reported as present, but its value is empty: the
    // items are not gathered for a field without a container kind.
    auto simple = custom("Simple=<pn>alt</pn><nsp>my</nsp><ns>http://e.com/my/</ns>");
    EXPECT_EQ(get(*simple), "");
}

TEST_F(Xmp, BagValuesAreCutAtSemicolons)
{
    ASSERT_TRUE(xmp.LoadFromString(packet("", "")));
    // The cuts give an empty piece, "a", an empty piece, "b " with a blank, a lone blank and an
    // empty end. Pieces without a character are dropped, the others are trimmed and kept, which
    // leaves the three items a, b and "".
    xmp.SetSubject(";a;;b ; ;");
    saveAndCheck();
    // The search goes below the direct children: the Bag sits inside the subject property, which
    // sits inside a description.
    TXmlNode* bag = FindXmlChildNode(xmp.RDFNode(), "rdf:Bag");
    ASSERT_NE(bag, nullptr);
    ASSERT_EQ(bag->NodeCount(), 3);
    EXPECT_EQ(bag->GetNode(0)->GetValue(), "a");
    EXPECT_EQ(bag->GetNode(1)->GetValue(), "b");
    EXPECT_EQ(bag->GetNode(2)->GetValue(), ""); // blanks only: an empty item
    // The item that was written empty is skipped on reading, so the text comes back normalised and
    // not as it was set.
    EXPECT_EQ(xmp.GetSubject(), "a; b");
}

TEST_F(Xmp, LanguageAlternativeIsOneDefaultItemWithTheWholeValue)
{
    ASSERT_TRUE(xmp.LoadFromString(packet("", "")));
    // The semicolon separates items in a Bag, but a title is a single text, so here it must stay
    // part of the value.
    xmp.SetFieldValue(standard(0), "Half one; half two");
    const QByteArray out = saveAndCheck();
    TXmlNode* alt = FindXmlChildNode(xmp.RDFNode(), "rdf:Alt");
    ASSERT_NE(alt, nullptr);
    ASSERT_EQ(alt->NodeCount(), 1);
    EXPECT_EQ(alt->GetNode(0)->GetAttribute("xml:lang"), "x-default");
    EXPECT_EQ(alt->GetNode(0)->GetValue(), "Half one; half two");
    EXPECT_EQ(get(standard(0)), "Half one; half two");
}

// The items of the language alternative of a property, as "lang=value" (no
// xml:lang: "=value"), in order; empty when the property is absent.
QStringList languageItems(TXMP2& xmp, const char* property)
{
    QStringList items;
    TXmlNode* p = FindXmlChildNode(xmp.RDFNode(), property);
    TXmlNode* alt = p ? FindXmlChildNode(p, "rdf:Alt") : nullptr;
    // A null alternative ends the loop at once, so an absent property and an empty rdf:Alt both
    // give an empty list.
    for (int i = 0; alt && i < alt->NodeCount(); ++i)
        items << QString::fromStdString(alt->GetNode(i)->GetAttribute("xml:lang")) + "=" +
                     alt->GetNode(i)->GetValueW();
    return items;
}

TEST_F(Xmp, LanguageAlternativeReadsAndReplacesTheDefaultItemOnly)
{
    // The table pins how the item to read is chosen. The x-default item comes first wherever it
    // stands and in whatever letter case, then an item without a language, then the first
    // translation. So de=Titel followed by a plain item reads "Plain", while de=Titel and fr=Titre
    // read "Titel".
    const struct {
        const char* name;
        int field;           // Title or Subject
        const char* items;   // the rdf:Alt's content
        const char* read;    // the value read
        // Writing back the value just read changes nothing: with de=Titel and fr=Titre, writing
        // "Titel" adds no default item.
        const char* write;
        // A new text goes into the x-default item, whose position and spelling of the language
        // stay. An item without a language is turned into x-default in place. With translations
        // alone, a new x-default item is put in front, so "New" over de and fr gives x-default,
        // de, fr. Translations are never altered.
        QStringList after;   // the items afterwards
    } cases[] = {
        {"default first", 0, "<rdf:li xml:lang=\"x-default\">Annual Report</rdf:li><rdf:li xml:lang=\"de\">Jahresbericht</rdf:li>",
         "Annual Report", "Annual Report", {"x-default=Annual Report", "de=Jahresbericht"}},
        {"default replaced", 0, "<rdf:li xml:lang=\"x-default\">Annual Report</rdf:li><rdf:li xml:lang=\"de\">Jahresbericht</rdf:li>",
         "Annual Report", "Report; 2024", {"x-default=Report; 2024", "de=Jahresbericht"}},
        {"default not first", 1, "<rdf:li xml:lang=\"de\">Inhalt</rdf:li><rdf:li xml:lang=\"X-Default\">Content</rdf:li>",
         "Content", "New", {"de=Inhalt", "X-Default=New"}},
        {"no default, given back", 0, "<rdf:li xml:lang=\"de\">Titel</rdf:li><rdf:li xml:lang=\"fr\">Titre</rdf:li>",
         "Titel", "Titel", {"de=Titel", "fr=Titre"}},
        {"no default, new text", 0, "<rdf:li xml:lang=\"de\">Titel</rdf:li><rdf:li xml:lang=\"fr\">Titre</rdf:li>",
         "Titel", "New", {"x-default=New", "de=Titel", "fr=Titre"}},
        {"single default item", 0, "<rdf:li xml:lang=\"x-default\">Only</rdf:li>", "Only", "Other", {"x-default=Other"}},
        {"single translation", 1, "<rdf:li xml:lang=\"en-GB\">Colour</rdf:li>", "Colour", "Color",
         {"x-default=Color", "en-GB=Colour"}},
        {"item without a language", 0, "<rdf:li xml:lang=\"de\">Titel</rdf:li><rdf:li>Plain</rdf:li>", "Plain", "New",
         {"de=Titel", "x-default=New"}},
        {"empty alternative", 0, "", "", "New", {"x-default=New"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only 0 and 1 are valid in the field column; the property name must belong to the same
        // field that standard() returns.
        const char* property = c.field == 0 ? "dc:title" : "dc:description";
        // The dc:format element beside the alternative is there to show that a write leaves its
        // neighbours alone.
        ASSERT_TRUE(xmp.LoadFromString(packet(" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"",
                                              QByteArray("<") + property + "><rdf:Alt>" + c.items + "</rdf:Alt></" +
                                                  property + ">\n<dc:format>application/pdf</dc:format>\n")));
        EXPECT_EQ(get(standard(c.field)), c.read);
        xmp.SetFieldValue(standard(c.field), c.write);
        const QByteArray out = saveAndCheck();
        EXPECT_EQ(languageItems(xmp, property), c.after) << out.constData();
        // The value must come back whole after the write, which matters for "Report; 2024" with
        // its semicolon.
        EXPECT_EQ(get(standard(c.field)), c.write);
        EXPECT_TRUE(out.contains("<dc:format>application/pdf</dc:format>")) << out.constData();
    }
}

TEST_F(Xmp, EmptyLanguageAlternativeValueRemovesEveryLanguage)
{
    ASSERT_TRUE(xmp.LoadFromString(packet(" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"",
                                          "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">T</rdf:li>"
                                          "<rdf:li xml:lang=\"de\">Titel</rdf:li></rdf:Alt></dc:title>\n"
                                          "<dc:format>application/pdf</dc:format>\n")));
    // An empty value means removal, and it takes the whole property: keeping the German item would
    // leave a title in the packet that the user has cleared.
    xmp.SetFieldValue(standard(0), "");
    const QByteArray out = saveAndCheck();
    // The check is on the bare word, so leftover tags under any prefix would be caught too; the
    // format value does not contain it.
    EXPECT_FALSE(out.contains("title")) << out.constData();
    EXPECT_FALSE(out.contains("Titel")) << out.constData();
    EXPECT_TRUE(out.contains("application/pdf"));
    get(standard(0), false);
}

// Every statement of a property in the packet, as "element" or "attribute"
// with its value.
QStringList statements(TXmlNode* node, const std::string& uri, const std::string& local)
{
    // Walks the tree in document order and compares names by namespace URI, so p:Producer and
    // pdf:Producer count as statements of one property when both prefixes are bound to the same
    // URI. It is independent of the model's own lookup, which it is used to check.
    QStringList found;
    auto bound = [&](const TXmlNode* at, const std::string& name) {
        const size_t colon = name.find(':');
        // A name without a prefix is never counted, even under a default namespace.
        if (colon == std::string::npos || name.substr(colon + 1) != local)
            return false;
        // The nearest declaration on the way up decides, as in XML: an inner binding of a prefix
        // hides an outer one, so the search must return there and not go on.
        for (const TXmlNode* n = at; n; n = n->Parent())
            if (n->HasAttribute("xmlns:" + name.substr(0, colon)))
                return n->GetAttribute("xmlns:" + name.substr(0, colon)) == uri;
        return false;
    };
    // Attributes are listed before the element itself and its children; the expected lists depend
    // on this order.
    for (int i = 0; i < node->AttributeCount(); ++i)
        if (bound(node, node->GetAttributeName(i)))
            found << "attribute " + QString::fromStdString(node->GetAttributeValue(i));
    if (bound(node, node->Name()))
        found << "element " + node->GetValueW();
    for (int i = 0; i < node->NodeCount(); ++i)
        found << statements(node->GetNode(i), uri, local);
    return found;
}

TEST_F(Xmp, PropertyStatedTwiceIsChangedOrRemovedEverywhere)
{
    // The Keywords attribute is a bystander in the same start tag, present in each case while
    // Producer is changed or removed.
    const QByteArray pdfNs = " xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" pdf:Keywords=\"k\"";
    // ABOUT is a placeholder for the resource name. replace() changes a byte array in place, so
    // each use below works on its own copy. The prefix p differs from pdf on purpose, to make a
    // search by prefix miss this Producer.
    const QByteArray second = "<rdf:Description rdf:about=\"ABOUT\" xmlns:p=\"http://ns.adobe.com/pdf/1.3/\">"
                              "<p:Producer>Second</p:Producer><p:Trapped>False</p:Trapped></rdf:Description>\n";
    const struct {
        const char* name;
        QByteArray attributes;
        QByteArray body;
        const char* write;
        // One statement is to remain after a write, and none after an empty value. Where an
        // attribute A and an element E both exist, the attribute takes the new text and the
        // element goes. A description named uuid:1 beside one with an empty about still counts as
        // the document's, so its Producer is removed too.
        QStringList after;
    } cases[] = {
        {"attribute and element", pdfNs + " pdf:Producer=\"A\"", "<pdf:Producer>E</pdf:Producer>\n", "New",
         {"attribute New"}},
        {"attribute and element, removed", pdfNs + " pdf:Producer=\"A\"", "<pdf:Producer>E</pdf:Producer>\n", "", {}},
        {"element twice", pdfNs, "<pdf:Producer>E1</pdf:Producer><pdf:Producer>E2</pdf:Producer>\n", "New",
         {"element New"}},
        {"two descriptions", pdfNs, "<pdf:Producer>First</pdf:Producer>\n</rdf:Description>\n" +
                                        QByteArray(second).replace("ABOUT", "") + "<rdf:Description rdf:about=\"\">",
         "New", {"element New"}},
        {"two descriptions, one named", pdfNs + " pdf:Producer=\"First\"",
         "</rdf:Description>\n" + QByteArray(second).replace("ABOUT", "uuid:1") + "<rdf:Description rdf:about=\"\">",
         "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(xmp.LoadFromString(packet(c.attributes, c.body)));
        // Standard field 5 is the Producer, held as a plain value, so it may live in an attribute
        // or in an element.
        xmp.SetFieldValue(standard(5), c.write);
        const QByteArray out = saveAndCheck();
        EXPECT_EQ(statements(xmp.Document()->Root, "http://ns.adobe.com/pdf/1.3/", "Producer"), c.after)
            << out.constData();
        if (!c.after.isEmpty()) {
            EXPECT_EQ(get(standard(5)), c.write);
        } else {
            get(standard(5), false);
        }
        // Trapped shares the second description with Producer and has to survive; in the cases
        // without it both sides are false.
        EXPECT_EQ(out.contains("Trapped>False"), c.body.contains("Trapped")) << out.constData();
    }

    // Descriptions of other resources are not the document's.
    ASSERT_TRUE(xmp.LoadFromString(QByteArray(packet(pdfNs + " pdf:Producer=\"First\"",
                                                     "</rdf:Description>\n" +
                                                         QByteArray(second).replace("ABOUT", "uuid:2") +
                                                         "<rdf:Description rdf:about=\"\">"))
                                       .replace("rdf:about=\"\"" + pdfNs, "rdf:about=\"uuid:1\"" + pdfNs)));
    // Now the first description is about uuid:1 and the second about uuid:2. Their names differ,
    // so the write reaches the first Producer and leaves "Second" as it is.
    xmp.SetFieldValue(standard(5), "New");
    saveAndCheck();
    EXPECT_EQ(statements(xmp.Document()->Root, "http://ns.adobe.com/pdf/1.3/", "Producer"),
              QStringList({"attribute New", "element Second"}));
}

TEST_F(Xmp, ListOverAnAttributeKeepsTheTranslationsOfTheElement)
{
    ASSERT_TRUE(xmp.LoadFromString(packet(" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:title=\"Attr\"",
                                          "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old</rdf:li>"
                                          "<rdf:li xml:lang=\"de\">Alt</rdf:li></rdf:Alt></dc:title>\n")));
    // When a property is stated both ways, the attribute is the one read.
    EXPECT_EQ(get(standard(0)), "Attr");
    // An attribute cannot hold a language alternative, so the value moves to the existing element:
    // the attribute goes, "Old" becomes "New" and the German item stays.
    xmp.SetFieldValue(standard(0), "New");
    const QByteArray out = saveAndCheck();
    EXPECT_FALSE(out.contains("dc:title=")) << out.constData();
    // Exactly one title element may be left; a new element beside the old one would state the
    // property twice.
    EXPECT_EQ(out.count("<dc:title>"), 1) << out.constData();
    EXPECT_EQ(languageItems(xmp, "dc:title"), QStringList({"x-default=New", "de=Alt"}));
}

TEST_F(Xmp, TitleInAPacketWithoutDublinCoreGetsItsOwnDescription)
{
    ASSERT_TRUE(xmp.LoadFromString(
        packet(" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"", "<pdf:Producer>P</pdf:Producer>\n")));
    xmp.SetFieldValue(standard(0), "T");
    const QByteArray out = saveAndCheck();
    std::vector<TXmlNode*> descriptions;
    FindXmlChildNodes(xmp.RDFNode(), "rdf:Description", &descriptions);
    // The existing description does not declare the Dublin Core namespace, so the title comes in a
    // second one that does, placed behind the first.
    ASSERT_EQ(descriptions.size(), 2u);
    TXmlNode* d = descriptions[1];
    EXPECT_EQ(d->GetAttribute("rdf:about"), "");
    EXPECT_EQ(d->GetAttribute("xmlns:dc"), "http://purl.org/dc/elements/1.1/");
    TXmlNode* li = FindXmlChildNode(d, "rdf:li");
    ASSERT_NE(li, nullptr);
    // Going up from the item checks the whole nesting: rdf:li in rdf:Alt in dc:title.
    EXPECT_EQ(li->Parent()->Name(), "rdf:Alt");
    EXPECT_EQ(li->Parent()->Parent()->Name(), "dc:title");
    EXPECT_EQ(li->GetAttribute("xml:lang"), "x-default");
    EXPECT_EQ(get(standard(5)), "P");
}

TEST_F(Xmp, NamespacesDeclaredAboveRdfAreInForce)
{
    QByteArray text = packet("", "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Up</rdf:li></rdf:Alt></dc:title>\n");
    // The declaration is moved to x:xmpmeta, above rdf:RDF. The lookup has to climb past the RDF
    // node to resolve the dc prefix used in the body.
    text.replace("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"",
                 "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"");
    ASSERT_TRUE(xmp.LoadFromString(text));
    EXPECT_EQ(get(standard(0)), "Up");
    xmp.SetFieldValue(standard(0), "Down");
    xmp.SetFieldValue(standard(2), "Writer");
    const QByteArray out = saveAndCheck();
    // Two fields were written, one of them new, and neither may declare the prefix again.
    EXPECT_EQ(out.count("xmlns:dc="), 1) << out.constData();
    EXPECT_EQ(get(standard(0)), "Down");
    EXPECT_EQ(get(standard(2)), "Writer");
}

TEST_F(Xmp, NewDescriptionsShareTheAboutOfThePacket)
{
    // The only description names its resource, and it declares no namespace for the keywords, so
    // the write below has to add a description.
    ASSERT_TRUE(xmp.LoadFromString(QByteArray(packet("", "")).replace("rdf:about=\"\"", "rdf:about=\"uuid:1\"")));
    xmp.SetFieldValue(standard(3), "k");
    saveAndCheck();
    std::vector<TXmlNode*> descriptions;
    FindXmlChildNodes(xmp.RDFNode(), "rdf:Description", &descriptions);
    ASSERT_EQ(descriptions.size(), 2u);
    // With an empty about, the new description would speak of a different resource than the rest
    // of the packet.
    EXPECT_EQ(descriptions[1]->GetAttribute("rdf:about"), "uuid:1");
}

TEST_F(Xmp, AttributePropertiesAreReadInUtf8AndRemovedAlone)
{
    ASSERT_TRUE(xmp.LoadFromString(packet(" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" pdf:Producer=\"M\xC3\xBCller\""
                                          " pdf:Keywords=\"k1\"",
                                          "<pdf:Trapped>False</pdf:Trapped>\n")));
    // The packet holds the u umlaut as the two UTF-8 bytes C3 BC; it must be read as one
    // character.
    EXPECT_EQ(get(standard(5)), QString::fromUtf8("Müller"));
    xmp.SetFieldValue(standard(5), QString::fromUtf8("Grüße"));
    EXPECT_EQ(get(standard(5)), QString::fromUtf8("Grüße"));
    xmp.SetFieldValue(standard(5), "");
    const QByteArray out = saveAndCheck();
    EXPECT_FALSE(out.contains("Producer")) << out.constData();
    // Keywords stood in the same start tag as the removed attribute, so the removal must take one
    // attribute and not the description.
    EXPECT_EQ(get(standard(3)), "k1");
    EXPECT_TRUE(out.contains("<pdf:Trapped>False</pdf:Trapped>")) << out.constData();
    get(standard(5), false);
}

TEST_F(Xmp, ElementPropertiesAreRemovedByAnEmptyValue)
{
    ASSERT_TRUE(xmp.LoadFromString(packet(" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"",
                                          "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">T</rdf:li></rdf:Alt>"
                                          "</dc:title><dc:format>application/pdf</dc:format>\n")));
    xmp.SetFieldValue(standard(0), "");
    const QByteArray out = saveAndCheck();
    EXPECT_FALSE(out.contains("title")) << out.constData();
    EXPECT_TRUE(out.contains("application/pdf"));
    // An absent field with an empty value creates nothing.
    xmp.SetFieldValue(standard(1), "");
    EXPECT_EQ(xmp.SaveToString(false, false), out);
}

TEST_F(Xmp, DatesAreStoredAsIso8601)
{
    ASSERT_TRUE(xmp.LoadFromString(packet("", "")));
    // The PDF form is converted on writing: D:20240517103000+02'00' becomes
    // 2024-05-17T10:30:00+02:00. The offset is kept and the time is not shifted to UTC.
    xmp.SetFieldValue(standard(6), "D:20240517103000+02'00'");
    xmp.SetMetadataDate("D:20240101000000Z");
    // A value that is already in ISO form passes through unchanged.
    xmp.SetFieldValue(standard(7), "2023-02-03T04:05:06Z");
    saveAndCheck();
    EXPECT_EQ(get(standard(6)), "2024-05-17T10:30:00+02:00");
    EXPECT_EQ(xmp.GetMetadataDate(), "2024-01-01T00:00:00Z");
    EXPECT_EQ(get(standard(7)), "2023-02-03T04:05:06Z");
}

TEST_F(Xmp, NamespaceDeclaredOnRdfGetsADescriptionNotAPropertyUnderRdf)
{
    ASSERT_TRUE(xmp.LoadFromString(packet("", "", " xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"")));
    // The namespace is in force at rdf:RDF itself, which makes that node look like a place for the
    // property. RDF reads the children of rdf:RDF as resources, though, so a description has to be
    // put between them.
    xmp.SetFieldValue(standard(5), "Prod");
    saveAndCheck();
    for (int i = 0; i < xmp.RDFNode()->NodeCount(); ++i)
        EXPECT_EQ(xmp.RDFNode()->GetNode(i)->Name(), "rdf:Description");
    TXmlNode* p = FindXmlChildNode(xmp.RDFNode(), "pdf:Producer");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Parent()->Name(), "rdf:Description");
    EXPECT_EQ(get(standard(5)), "Prod");
}

TEST_F(Xmp, NestedFieldsAreFoundAndCreated)
{
    // The blank-separated parts of pn, nsp and ns belong together by position: o:outer holds
    // i:inner, each with its own namespace. The packet below binds the inner namespace to ii, so
    // the lookup must go by URI on both levels.
    const char* def = "Inner=<pn>outer inner</pn><nsp>o i</nsp><ns>http://e.com/o/ http://e.com/i/</ns>";
    // Read through a parse-type Resource property.
    ASSERT_TRUE(xmp.LoadFromString(packet(" xmlns:o=\"http://e.com/o/\" xmlns:ii=\"http://e.com/i/\"",
                                          "<o:outer rdf:parseType=\"Resource\"><ii:inner>v1</ii:inner>"
                                          "</o:outer>\n")));
    auto f = custom(def);
    EXPECT_EQ(get(*f), "v1");
    xmp.SetFieldValue(*f, "v2");
    EXPECT_EQ(get(*f), "v2");
    saveAndCheck();

    // The outer property is there, the inner one is not: it goes straight in.
    ASSERT_TRUE(xmp.LoadFromString(packet(" xmlns:o=\"http://e.com/o/\"",
                                          "<o:outer rdf:parseType=\"Resource\"><o:other>x</o:other></o:outer>\n")));
    // The same field object is used again after a new load; what it found in the previous packet
    // must not steer this write.
    xmp.SetFieldValue(*f, "v3");
    saveAndCheck();
    TXmlNode* inner = FindXmlChildNode(xmp.RDFNode(), "i:inner");
    ASSERT_NE(inner, nullptr);
    // With parse type Resource, the outer element takes properties directly, so no rdf:Description
    // is put between them.
    EXPECT_EQ(inner->Parent()->Name(), "o:outer");
    EXPECT_EQ(get(*f), "v3");

    // Nothing there: outer property, a description in it, the inner one.
    ASSERT_TRUE(xmp.LoadFromString(packet("", "")));
    xmp.SetFieldValue(*f, "v4");
    saveAndCheck();
    EXPECT_EQ(get(*f), "v4");
    inner = FindXmlChildNode(xmp.RDFNode(), "i:inner");
    ASSERT_NE(inner, nullptr);
    // The outer property is new here and has no parse type, so it needs a description inside it to
    // hold the inner property.
    EXPECT_EQ(inner->Parent()->Name(), "rdf:Description");
    EXPECT_EQ(inner->Parent()->Parent()->Name(), "o:outer");
}

TEST_F(Xmp, PrefixTakenByAnotherNamespaceGetsANumber)
{
    const char* def = "Inner=<pn>outer inner</pn><nsp>o my</nsp><ns>http://e.com/o/ http://e.com/my/</ns>";
    ASSERT_TRUE(xmp.LoadFromString(packet(" xmlns:o=\"http://e.com/o/\" xmlns:my=\"http://other.com/\"",
                                          "<o:outer rdf:parseType=\"Resource\"/>\n<my:x>keep</my:x>\n")));
    // The field asks for the prefix my, which the packet has already bound to another URI. Binding
    // it anew would change the meaning of names such as my:x, so the number 1 is appended and my1
    // is declared.
    auto f = custom(def);
    xmp.SetFieldValue(*f, "v");
    const QByteArray out = saveAndCheck();
    EXPECT_TRUE(out.contains("xmlns:my1=\"http://e.com/my/\"")) << out.constData();
    EXPECT_TRUE(out.contains("<my1:inner>v</my1:inner>")) << out.constData();
    EXPECT_TRUE(out.contains("xmlns:my=\"http://other.com/\"")) << out.constData();
    expectNoDuplicateAttributes(xmp.Document()->Root);
    EXPECT_EQ(get(*f), "v");

    // The prefix already declared for the same namespace is used, not declared again.
    ASSERT_TRUE(xmp.LoadFromString(packet(" xmlns:o=\"http://e.com/o/\" xmlns:my=\"http://e.com/my/\"",
                                          "<o:outer rdf:parseType=\"Resource\"/>\n")));
    xmp.SetFieldValue(*f, "w");
    const QByteArray out2 = saveAndCheck();
    EXPECT_EQ(out2.count("xmlns:my="), 1) << out2.constData();
    expectNoDuplicateAttributes(xmp.Document()->Root);
}

TEST_F(Xmp, ListIntoAPropertyHeldAsAnAttributeKeepsTheDescription)
{
    ASSERT_TRUE(xmp.LoadFromString(packet(" xmlns:my=\"http://e.com/my/\" my:tags=\"old\"",
                                          "<my:keep>yes</my:keep>\n")));
    auto f = custom("Tags=<pn>tags</pn><nsp>my</nsp><ns>http://e.com/my/</ns><vf>1</vf>");
    // A field declared as a Bag also reads a plain attribute, as a single value.
    EXPECT_EQ(get(*f), "old");
    // A list needs child elements, so the attribute has to become an element; only the attribute
    // may go, while the description around it and my:keep stay.
    xmp.SetFieldValue(*f, "a; b");
    const QByteArray out = saveAndCheck();
    EXPECT_TRUE(out.contains("<my:keep>yes</my:keep>")) << out.constData();
    EXPECT_FALSE(out.contains("my:tags=")) << out.constData();
    EXPECT_EQ(get(*f), "a; b");
}

TEST_F(Xmp, PlainValueReplacesAStructure)
{
    ASSERT_TRUE(xmp.LoadFromString(packet(" xmlns:my=\"http://e.com/my/\"",
                                          "<my:s rdf:parseType=\"Resource\"><my:a>1</my:a></my:s>\n")));
    auto f = custom("S=<pn>s</pn><nsp>my</nsp><ns>http://e.com/my/</ns>");
    // A plain value and nested properties cannot share one element, so the write drops my:a and
    // its value.
    xmp.SetFieldValue(*f, "plain");
    const QByteArray out = saveAndCheck();
    EXPECT_TRUE(out.contains("plain"));
    EXPECT_FALSE(out.contains("<my:a>")) << out.constData();
}

TEST_F(Xmp, EscapedNamesAreWrittenAsValidElements)
{
    ASSERT_TRUE(xmp.LoadFromString(packet("", "")));
    auto f = TPDFMetadataField::CreateFromDefinition("Two Words=Two Words", mvtText, true);
    f->PrepareXMPMapping();
    // The value has characters that XML reserves. They must be escaped on saving and come back
    // unchanged.
    xmp.SetFieldValue(*f, "x < y & z");
    const QByteArray out = saveAndCheck();
    // A blank cannot stand in an element name, so it is written as the character U+2182 followed
    // by the four hex digits of its code, 0020. The literal is split because a C++ hex escape
    // would otherwise swallow those digits.
    EXPECT_TRUE(out.contains("pdfx:Two\xE2\x86\x82" "0020Words")) << out.constData();
    EXPECT_EQ(get(*f), "x < y & z");
}

TEST_F(Xmp, NamesThatCannotBeElementsAreRefusedWithoutAChange)
{
    ASSERT_TRUE(xmp.LoadFromString(packet("", "")));
    // The saved bytes serve as the reference: a refused name must leave the packet exactly as it
    // was.
    const QByteArray before = xmp.SaveToString(false, false);
    for (const char* def : {"Empty=", "Digit=<pn>1st</pn>", "Amp=<pn>a&amp;b</pn>", "Comma=<pn>a,b</pn>",
                            "Nest=<pn>ok 9x</pn><nsp>a b</nsp><ns>http://e.com/a/ http://e.com/b/</ns>"}) {
        SCOPED_TRACE(def);
        auto f = custom(def);
        // In the nested case the first part, ok, is valid and the second, 9x, is not. The whole
        // path must be checked before the outer property is created, or the comparison below would
        // find a half-built structure.
        EXPECT_THROW(xmp.SetFieldValue(*f, "v"), xml::EXmlException);
        EXPECT_EQ(xmp.SaveToString(false, false), before);
    }
    // A prefix that is no name (the field was not prepared) is replaced, not written.
    auto badPrefix = TPDFMetadataField::CreateFromDefinition("P=<pn>p</pn><nsp>1x</nsp><ns>http://e.com/p/</ns>",
                                                             mvtText, false);
    // 1x begins with a digit and cannot be a prefix, so ns is declared in its place; the field is
    // still found afterwards, by its namespace.
    xmp.SetFieldValue(*badPrefix, "v");
    EXPECT_EQ(get(*badPrefix), "v");
    EXPECT_TRUE(xmp.SaveToString(false, false).contains("xmlns:ns=\"http://e.com/p/\""));
    // The prefix xml is reserved by the XML standard for its own namespace and may not be bound to
    // another URI.
    auto xmlPrefix = TPDFMetadataField::CreateFromDefinition("X=<pn>x</pn><nsp>xml</nsp><ns>http://e.com/x/</ns>",
                                                             mvtText, false);
    xmp.SetFieldValue(*xmlPrefix, "w");
    EXPECT_EQ(get(*xmlPrefix), "w");
    // An escaped blank and names beyond ASCII are fine.
    for (const char* def : {"Blank=<pn>a#20b</pn>", "Umlaut=<pn>Gr\xC3\xB6\xC3\x9F" "e</pn>", "Dots=<pn>a.b-c_d</pn>"}) {
        SCOPED_TRACE(def);
        auto f = custom(def);
        xmp.SetFieldValue(*f, "v");
        EXPECT_EQ(get(*f), "v");
    }
    // One save at the end covers the properties added by the writes above, so names and replaced
    // prefixes must also hold up together.
    saveAndCheck();
}

TEST_F(Xmp, SaveWritesTheLineEndsAskedForAndDropsEmptyNodes)
{
    ASSERT_TRUE(xmp.LoadFromString(packet(" xmlns:my=\"http://e.com/my/\"", "<my:empty></my:empty>\n<my:v>1</my:v>\n")));
    // Saved without removal first, to show that the empty element stays unless its removal is
    // asked for.
    const QByteArray lf = xmp.SaveToString(false, false);
    EXPECT_FALSE(lf.contains('\r'));
    EXPECT_TRUE(lf.contains("my:empty"));
    EXPECT_TRUE(lf.startsWith("<?xpacket begin="));
    EXPECT_TRUE(lf.trimmed().endsWith("<?xpacket end=\"w\"?>"));
    const QByteArray crlf = saveAndCheck(true, true);
    EXPECT_TRUE(crlf.contains("\r\n"));
    EXPECT_FALSE(crlf.contains("my:empty")) << crlf.constData();
    EXPECT_TRUE(crlf.contains("<my:v>1</my:v>"));
    // Without an end instruction the writable one is added.
    ASSERT_TRUE(xmp.LoadFromString("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"" + QByteArray(kRdf) +
                                   "\"/></x:xmpmeta>"));
    // The packet just loaded has neither instruction, yet the output ends with the mark for a
    // writable packet.
    EXPECT_TRUE(xmp.SaveToString(false, false).contains("<?xpacket end=\"w\"?>"));
}

TEST_F(Xmp, TreeViewOfProperties)
{
    ASSERT_TRUE(xmp.LoadFromString(packet(
        " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\""
        " pdf:Producer=\"P\" pdf:Empty=\"\"",
        "<dc:subject><rdf:Bag><rdf:li>a</rdf:li></rdf:Bag></dc:subject>\n"
        "<pdf:Name\xE2\x86\x82" "0020X>v</pdf:Name\xE2\x86\x82" "0020X>\n<pdf:Void/>\n")));
    // In the property view, attributes come before elements. The namespace declarations and the
    // empty pdf:Empty get no item, which leaves Producer, subject, the escaped name and Void.
    const std::vector<TXMPTreeItem> items = xmp.FillTreeView(true);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].text, "pdf:Producer = P");
    EXPECT_EQ(items[0].imageIndex, 1);
    EXPECT_EQ(items[0].stateIndex, 1);
    // An attribute is no node of its own, so its item points to the element that carries it.
    EXPECT_EQ(items[0].node, FindXmlChildNode(xmp.RDFNode(), "rdf:Description"));
    EXPECT_EQ(items[1].text, "dc:subject");
    EXPECT_TRUE(items[1].selectable);
    ASSERT_EQ(items[1].children.size(), 1u);
    EXPECT_EQ(items[1].children[0].text, "rdf:Bag");
    // The property can be selected, but the container and its items below it cannot, as they are
    // parts of its value.
    EXPECT_FALSE(items[1].children[0].selectable);
    ASSERT_EQ(items[1].children[0].children.size(), 1u);
    EXPECT_EQ(items[1].children[0].children[0].text, "rdf:li = a");
    EXPECT_FALSE(items[1].children[0].children[0].selectable);
    // The escape in the element name is resolved for display: U+2182 with 0020 shows as a blank.
    EXPECT_EQ(items[2].text, "pdf:Name X = v");
    EXPECT_TRUE(items[2].selectable);
    // An element without a value or children is shown by its name alone, with no equals sign, and
    // cannot be selected.
    EXPECT_EQ(items[3].text, "pdf:Void");
    EXPECT_FALSE(items[3].selectable);

    const std::vector<TXMPTreeItem> raw = xmp.FillTreeView(false);
    // The raw view starts at the root element; the xpacket instructions around it get no item.
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].text, "x:xmpmeta");
    ASSERT_GE(raw[0].children.size(), 2u);
    // Here namespace declarations do appear, in brackets and ahead of the child elements.
    EXPECT_EQ(raw[0].children[0].text, "[xmlns:x = adobe:ns:meta/]");
    EXPECT_EQ(raw[0].children[1].text, "rdf:RDF");
}

// A plain TEST without the fixture: the ids are looked up from the name alone, with no packet and
// no outside tools.
TEST(XmpTerms, RdfTermIds)
{
    EXPECT_EQ(RDFTermId("rdf:RDF"), 1);
    EXPECT_EQ(RDFTermId("rdf:about"), 3);
    EXPECT_EQ(RDFTermId("rdf:Alt"), 15);
    // 0 stands for "no RDF term". The match is exact, so a bare prefix, a name in the wrong letter
    // case and a name under another prefix all give 0.
    EXPECT_EQ(RDFTermId("rdf:"), 0);
    EXPECT_EQ(RDFTermId("rdf:alt"), 0);
    EXPECT_EQ(RDFTermId("dc:title"), 0);
}

} // namespace
