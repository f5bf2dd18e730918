// Field definitions: the standard fields, definition strings and their
// escaping, fields made from XMP nodes, nested mappings, property
// descriptions, PDF-name escapes and the custom-field cap.

#include "MetadataTestUtil.h"

#include "core/xml/Xml.h"
#include "pdf/content/metadata/PDFMetadataField.h"

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::xml;

namespace {

// The tags stand in the order the writer uses: property name, prefix, value type, namespace,
// container kind. The comparison is by exact text, so another order would fail even if it reads
// back the same.
const QByteArray kTitleDef = "Title=<pn>title</pn><nsp>dc</nsp><dt>0</dt>"
                             "<ns>http://purl.org/dc/elements/1.1/</ns><vf>4</vf>";

// Works on its own list, so custom fields loaded into the process-wide one cannot disturb it.
// These strings are the form in which definitions are stored, which is why whole texts are
// compared and not single members.
TEST(MetadataFields, StandardFieldDefinitionsAreExact)
{
    TPDFMetadataFieldsList list;
    list.AddStandardFields();
    ASSERT_EQ(list.Count(), 9);
    const QByteArray expected[9] = {
        kTitleDef,
        "Subject=<pn>description</pn><nsp>dc</nsp><dt>0</dt><ns>http://purl.org/dc/elements/1.1/</ns><vf>4</vf>",
        "Author=<pn>creator</pn><nsp>dc</nsp><dt>0</dt><ns>http://purl.org/dc/elements/1.1/</ns><vf>2</vf>",
        "Keywords=<pn>Keywords</pn><nsp>pdf</nsp><dt>0</dt><ns>http://ns.adobe.com/pdf/1.3/</ns><vf>0</vf>",
        "Creator=<pn>CreatorTool</pn><nsp>xmp</nsp><dt>0</dt><ns>http://ns.adobe.com/xap/1.0/</ns><vf>0</vf>",
        "Producer=<pn>Producer</pn><nsp>pdf</nsp><dt>0</dt><ns>http://ns.adobe.com/pdf/1.3/</ns><vf>0</vf>",
        "CreationDate=<pn>CreateDate</pn><nsp>xmp</nsp><dt>2</dt><ns>http://ns.adobe.com/xap/1.0/</ns><vf>0</vf>",
        "ModDate=<pn>ModifyDate</pn><nsp>xmp</nsp><dt>2</dt><ns>http://ns.adobe.com/xap/1.0/</ns><vf>0</vf>",
        "VeskMark=<pn>QMX2K</pn><nsp>pdfx</nsp><dt>0</dt><ns>http://ns.adobe.com/pdf/1.3/</ns><vf>0</vf>",
    };
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(list.GetField(i)->GetDefinition(false), expected[i]) << i;
    // The mark has the pdfx prefix but the pdf namespace.
    EXPECT_TRUE(list.GetField(8)->IsPdfNamespace);
    EXPECT_FALSE(list.GetField(8)->IsPdfxNamespace);
    // The short definition carries the value type but not the types derived from it. Value type 2
    // has to lead to these two without the caller asking for defaults.
    EXPECT_EQ(list.GetField(6)->PropertyType, 13); // DateTime
    EXPECT_EQ(list.GetField(6)->DisplayType, 3);
}

// Expects the process-wide list untouched, so it holds only if nothing earlier in the same process
// has loaded custom fields or changed their count.
TEST(MetadataFields, ProcessListStartsWithStandardFields)
{
    EXPECT_EQ(MetadataFields().Count(), 9);
    EXPECT_EQ(CustomMetadataFieldsCount(), 0);
    EXPECT_EQ(MetadataFields().GetField(0)->Caption, "Title");
    // Index 9 is one past the end of nine fields. The answer is null, so a caller must test the
    // pointer before using it.
    EXPECT_EQ(MetadataFields().GetField(9), nullptr);
}

// The first two members are the input for CreateFromDefinition and the rest are the expected
// field. The default value type is not among them because the test passes text for every row.
struct RoundTripCase {
    const char* definition;
    bool escapeBlanks;
    const char* caption;
    const char* propertyName;
    const char* prefix;
    const char* ns;
    int valueType;
    int container;
};

TEST(MetadataFields, DefinitionsReadAndRoundTrip)
{
    // A missing or unreadable tag falls back to a default: no pn takes the caption, no nsp gives
    // pdfx, and a dt of "x" gives the default type. In the last row the equals sign of the caption
    // is written &#61;, since the first bare one ends the caption. Its name is unescaped to "x<y"
    // and then encoded to "x#3Cy".
    const RoundTripCase cases[] = {
        // Plain forms.
        {"Project Code=Project Code", true, "Project Code", "Project#20Code", "pdfx", PdfxNamespace, 0, 0},
        {"Project Code=Project Code", false, "Project Code", "Project Code", "pdfx", PdfxNamespace, 0, 0},
        {"Department", false, "Department", "Department", "pdfx", PdfxNamespace, 0, 0},
        {"A=a(b)", true, "A", "a#28b#29", "pdfx", PdfxNamespace, 0, 0},
        // Tagged forms; tags are found without regard to case.
        {"Rev=<pn>Revision</pn><nsp>my</nsp><dt>1</dt><ns>http://example.com/my/</ns><vf>2</vf>", false, "Rev",
         "Revision", "my", "http://example.com/my/", 1, 2},
        {"Rev=<PN>Revision</PN><NSP>my</NSP>", false, "Rev", "Revision", "my", PdfxNamespace, 0, 0},
        {"Due=<dt>x</dt>", false, "Due", "Due", "pdfx", PdfxNamespace, 0, 0},
        {"Hash=<pn>C#</pn>", false, "Hash", "C#23", "pdfx", PdfxNamespace, 0, 0},
        {"Blank=<pn>My#20Name</pn>", false, "Blank", "My#20Name", "pdfx", PdfxNamespace, 0, 0},
        // A container kind outside the table is no container.
        {"Odd=<vf>9</vf>", false, "Odd", "Odd", "pdfx", PdfxNamespace, 0, 0},
        // Escaped caption and values.
        {"a&#61;b &amp; c&lt;d=<pn>x&lt;y</pn><ns>http://e.com/?a=1&amp;b=2</ns>", false, "a=b & c<d", "x#3Cy", "pdfx",
         "http://e.com/?a=1&b=2", 0, 0},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.definition);
        auto f = TPDFMetadataField::CreateFromDefinition(c.definition, mvtText, c.escapeBlanks);
        EXPECT_EQ(f->Caption, QByteArray(c.caption));
        EXPECT_EQ(f->PropertyName, QByteArray(c.propertyName));
        EXPECT_EQ(f->Prefix, QByteArray(c.prefix));
        EXPECT_EQ(f->NamespaceURI, QByteArray(c.ns));
        EXPECT_EQ(f->ValueType, c.valueType);
        EXPECT_EQ(f->ContainerKind, c.container);
        // What the settings keep reads back as the same field.
        const QByteArray def = f->GetDefinition(false);
        // The second reading does not escape blanks: a name with #20 already has its escape, and
        // one with a plain blank has to keep it.
        auto g = TPDFMetadataField::CreateFromDefinition(def, mvtText, false);
        // Reading stored text must not encode it again: "C#" is kept as "C#23" and has to come
        // back as "C#23", not grow with every save.
        EXPECT_EQ(g->GetDefinition(false), def);
        // The members are compared as well because equal strings prove too little: a value lost in
        // the first writing would be missing from both.
        EXPECT_EQ(g->Caption, f->Caption);
        EXPECT_EQ(g->PropertyName, f->PropertyName);
        EXPECT_EQ(g->NamespaceURI, f->NamespaceURI);
        EXPECT_EQ(g->ContainerKind, f->ContainerKind);
    }
}

TEST(MetadataFields, CaptionAndValuesWithMarkupCharactersSurviveTheSettings)
{
    TPDFMetadataField f;
    f.Caption = "Cost <net> = A&B";
    // Encoding turns this name into "Cost#3Cnet#3E", so it has no markup left. The caption and the
    // namespace go in raw and depend on the escaping done by GetDefinition.
    f.PropertyName = EncodePDFName("Cost<net>");
    f.Prefix = "pdfx";
    f.SetNamespace("http://e.com/ns?x=<1>&y");
    const QByteArray def = f.GetDefinition(false);
    // The reader takes everything before the first equals sign as the caption. The one inside
    // "Cost <net> = A&B" must therefore be escaped, leaving the separator in front of the pn tag
    // as the first.
    EXPECT_EQ(def.indexOf('='), def.indexOf("=<pn>")) << def.constData();
    auto g = TPDFMetadataField::CreateFromDefinition(def, mvtText, false);
    EXPECT_EQ(g->Caption, f.Caption);
    EXPECT_EQ(g->PropertyName, f.PropertyName);
    EXPECT_EQ(g->NamespaceURI, f.NamespaceURI);
}

TEST(MetadataFields, BlankEscapedNamesAndXmlNames)
{
    auto f = TPDFMetadataField::CreateFromDefinition("Two Words=Two Words", mvtText, true);
    EXPECT_EQ(f->Caption, "Two Words");
    EXPECT_EQ(f->PropertyName, "Two#20Words");
    EXPECT_EQ(f->GetPropertyName(), "Two#20Words");
    // A number sign is not allowed in an XML name, so the escape #20 is written as the character
    // U+2182 followed by 0020. The literal is split in two because the digits would otherwise be
    // read as part of the \x82 escape.
    EXPECT_EQ(f->GetXMLName(), QByteArray("Two\xE2\x86\x82" "0020Words"));
    // The special character makes the step reversible, so the PDF name can be recovered from the
    // XML name.
    EXPECT_EQ(XMLNameToPDFName(f->GetXMLName()), f->PropertyName);
    // The compact form drops the blank although it is stored here as #20.
    EXPECT_EQ(f->GetCompactName(), "TwoWords");
    auto g = TPDFMetadataField::CreateFromDefinition("Two Words=Two Words", mvtText, false);
    // Without the escape the blank becomes an underscore in both names, and nothing in the result
    // tells it from an underscore that was there before.
    EXPECT_EQ(g->GetPropertyName(), "Two_Words");
    EXPECT_EQ(g->GetXMLName(), "Two_Words");
}

TEST(MetadataFields, DisplayOptionsFollowTheBaseDefinition)
{
    TPDFMetadataField f;
    f.Caption = "X";
    f.PropertyName = "X";
    const QByteArray def = f.GetDefinition(true);
    // The long form is the short one with more tags behind it, so a reader of the base tags can
    // take either.
    EXPECT_TRUE(def.startsWith(f.GetDefinition(false)));
    EXPECT_TRUE(def.contains("<dcw>20</dcw><da>Left</da><dsd>Ascending</dsd>"));
    EXPECT_TRUE(def.contains("<dnfda>hh:mm:ss</dnfda>"));
    // An empty option still gets its pair of tags, as smn shows, and it closes the definition.
    EXPECT_TRUE(def.contains("<sms>512</sms><scit>OnDemand</scit><smn></smn>"));
    EXPECT_TRUE(def.endsWith("<smn></smn>"));
    // Only the first five tags are read.
    auto g = TPDFMetadataField::CreateFromDefinition(def, mvtText, false);
    EXPECT_EQ(g->GetDefinition(false), f.GetDefinition(false));
}

TEST(MetadataFields, SetDefaultPropertyTypesTable)
{
    // Integer and real differ in property type but share the display type Number, so the value
    // type cannot be worked back from how a field is displayed.
    const struct {
        uint8_t valueType;
        const char* propertyType;
        const char* displayType;
    } cases[] = {{mvtText, "String", "String"},
                 {mvtInteger, "Int32", "Number"},
                 {mvtDate, "DateTime", "DateTime"},
                 {mvtReal, "Double", "Number"},
                 {mvtBoolean, "Boolean", "Boolean"}};
    for (const auto& c : cases) {
        TPDFMetadataField f;
        f.ValueType = c.valueType;
        f.SetDefaultPropertyTypes();
        EXPECT_STREQ(PropertyTypeNames[f.PropertyType], c.propertyType);
        EXPECT_STREQ(DisplayTypeNames[f.DisplayType], c.displayType);
    }
}

TEST(MetadataFields, PdfNameEscapes)
{
    // Lower-case hex is accepted, and "#xy" stays because x is no hex digit. An escape cut off by
    // the end of the text is dropped with its digit. In "#4z" the z counts as 0, which gives 0x40,
    // the at sign.
    const struct {
        const char* in;
        bool keep;
        const char* out;
    } decode[] = {
        {"A#20B", false, "A B"},   {"A#20B", true, "A#20B"}, {"a#2fb", false, "a/b"}, {"a#xy", false, "a#xy"},
        {"ab#", false, "ab"},      {"ab#4", false, "ab"},     {"a#4zb", false, "a@b"}, {"#41#42", true, "AB"},
    };
    for (const auto& c : decode)
        EXPECT_EQ(DecodePDFName(c.in, c.keep), QByteArray(c.out)) << c.in;
    // A number sign followed by 20 is taken for an existing escape and kept. The one before "d"
    // becomes #23. The plain blank is left as it is, so escaping blanks is a separate step.
    EXPECT_EQ(EncodePDFName("a#20b c#d(e)"), "a#20b c#23d#28e#29");
    EXPECT_EQ(EncodePDFName("%/<>[]{}"), "#25#2F#3C#3E#5B#5D#7B#7D");
}

TEST(MetadataFields, InfoKeysAndCounts)
{
    int index = 0;
    EXPECT_TRUE(FindStandardInfoKey("ModDate", index));
    EXPECT_EQ(index, 8);
    EXPECT_TRUE(FindStandardInfoKey("VeskMark", index));
    EXPECT_EQ(index, 9);
    // The keys are case-sensitive: "title" is the XMP property name, not the Info key.
    EXPECT_FALSE(FindStandardInfoKey("title", index));
    EXPECT_EQ(InfoFieldCount(3), 12);
    // Compared with the live counter instead of a fixed 9, so it holds whatever custom fields are
    // loaded.
    EXPECT_EQ(InfoFieldCount(0), 9 + CustomMetadataFieldsCount());
    // 9 + 500 would be 509, but the result stops at 109, the length of the arrays in TInfoDic, so
    // it can serve as a loop limit over them.
    EXPECT_EQ(InfoFieldCount(500), 109);
    TInfoDic info;
    EXPECT_EQ(info.Data.size(), 109u);
    EXPECT_EQ(info.Present.size(), 109u);
    // A new record starts with -1 here, which tells it from a record whose date was set to 0.
    EXPECT_EQ(info.FileDate, -1);
}

TEST(MetadataFields, PdfTextBytesConvert)
{
    const QString text = QString::fromUtf8("Müller – 東京");
    const PdfTextBytes b = PdfTextBytes::fromString(text);
    // The Japanese characters do not fit a single-byte encoding, so the whole text goes to
    // UTF-16BE behind its FE FF mark. Text such as "Plain" keeps one byte per character and gets
    // no mark.
    EXPECT_TRUE(b.bytes.startsWith("\xFE\xFF"));
    EXPECT_EQ(b.toString(), text);
    EXPECT_EQ(PdfTextBytes::fromString("Plain").bytes, "Plain");
    // Bytes without a mark are read one per character, and FC is the letter ü. Reading them as
    // UTF-8 would fail, since FC cannot start a valid sequence.
    EXPECT_EQ(PdfTextBytes(QByteArray("M\xFCller")).toString(), QString::fromUtf8("Müller"));
}

// ---- fields from XMP nodes ----

struct XmpNodeCase {
    const char* packet; // rdf:Description content under the namespaces below
    const char* path;   // element names from the description down to the node
    // Null for the rows about elements. Otherwise the text is placed in the start tag of the
    // description and also handed to CreateFromXMPNode, and path is not used.
    const char* attribute;
    int valueType;
    int container;
    const char* caption;
    const char* prefix;
    const char* propertyName;
    const char* ns;
};

// Goes down one level of direct children per name, beginning below the given node, so the path
// must not include that node itself. A name that is not found makes the result null, which callers
// have to check.
TXmlNode* walk(TXmlNode* from, const QByteArray& path)
{
    TXmlNode* n = from;
    for (const QByteArray& name : path.split('/'))
        n = n ? n->NodeByName(name.toStdString()) : nullptr;
    return n;
}

TEST(MetadataFields, CreateFromXMPNodeGuessesTypesAndContainers)
{
    // The value type is guessed from the text: 2024-05 is a full enough date, but month 13 or day
    // 32 turns the value into plain text. Inside a container the item decides, so a Bag holding 7
    // is an integer. Bag, Seq and Alt give kinds 1 to 3, and an Alt whose item has xml:lang gives
    // 4.
    const XmpNodeCase cases[] = {
        {"<my:n>42</my:n>", "my:n", nullptr, 1, 0, "n", "my", "n", "http://e.com/my/"},
        {"<my:n>-4.5</my:n>", "my:n", nullptr, 3, 0, "n", "my", "n", "http://e.com/my/"},
        {"<my:d>2024-05-17T10:00:00Z</my:d>", "my:d", nullptr, 2, 0, "d", "my", "d", "http://e.com/my/"},
        {"<my:d>2024-05</my:d>", "my:d", nullptr, 2, 0, "d", "my", "d", "http://e.com/my/"},
        {"<my:d>2024-13-01</my:d>", "my:d", nullptr, 0, 0, "d", "my", "d", "http://e.com/my/"},
        {"<my:d>2024-05-32</my:d>", "my:d", nullptr, 0, 0, "d", "my", "d", "http://e.com/my/"},
        {"<my:t>hello</my:t>", "my:t", nullptr, 0, 0, "t", "my", "t", "http://e.com/my/"},
        {"<my:b><rdf:Bag><rdf:li>7</rdf:li></rdf:Bag></my:b>", "my:b", nullptr, 1, 1, "b", "my", "b",
         "http://e.com/my/"},
        {"<my:s><rdf:Seq><rdf:li>x</rdf:li></rdf:Seq></my:s>", "my:s", nullptr, 0, 2, "s", "my", "s",
         "http://e.com/my/"},
        {"<my:a><rdf:Alt><rdf:li>x</rdf:li></rdf:Alt></my:a>", "my:a", nullptr, 0, 3, "a", "my", "a",
         "http://e.com/my/"},
        {"<my:a><rdf:Alt><rdf:li xml:lang='x-default'>x</rdf:li></rdf:Alt></my:a>", "my:a", nullptr, 0, 4, "a", "my",
         "a", "http://e.com/my/"},
        // An escaped name: the caption is decoded, the property name keeps its escape.
        {"<my:Two\xE2\x86\x82" "0020Words>1.5</my:Two\xE2\x86\x82" "0020Words>",
         "my:Two\xE2\x86\x82" "0020Words", nullptr, 3, 0, "Two Words", "my", "Two#20Words", "http://e.com/my/"},
        // Nested: the outer property comes first.
        {"<my:outer rdf:parseType='Resource'><in:leaf>3</in:leaf></my:outer>", "my:outer/in:leaf", nullptr, 1, 0,
         "leaf", "my in", "outer leaf", "http://e.com/my/ http://e.com/in/"},
        // An attribute of the description.
        {"", "", "my:attr=\"12\"", 1, 0, "attr", "my", "attr", "http://e.com/my/"},
    };
    for (const XmpNodeCase& c : cases) {
        SCOPED_TRACE(c.packet);
        const std::string attrs = c.attribute ? std::string(" ") + c.attribute : std::string();
        // Every row is wrapped in a whole packet because prefixes are resolved through the xmlns
        // declarations of the elements above. Both my and in are declared on the description, not
        // on the tested node.
        const std::string text = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='" + std::string(RdfNamespace) +
                                 "'><rdf:Description rdf:about='' xmlns:my='http://e.com/my/' "
                                 "xmlns:in='http://e.com/in/'" +
                                 attrs + ">" + c.packet + "</rdf:Description></rdf:RDF></x:xmpmeta>";
        TXML doc;
        doc.ReadFromString(text);
        TXmlNode* desc = walk(doc.Root, "rdf:RDF/rdf:Description");
        ASSERT_NE(desc, nullptr);
        // A property written as an attribute is looked up on the element that bears it, so the
        // description itself is passed along with the attribute text.
        TXmlNode* node = c.attribute ? desc : walk(desc, c.path);
        ASSERT_NE(node, nullptr);
        auto f = TPDFMetadataField::CreateFromXMPNode(node, c.attribute ? c.attribute : "", c.attribute != nullptr);
        EXPECT_EQ(f->ValueType, c.valueType);
        EXPECT_EQ(f->ContainerKind, c.container);
        EXPECT_EQ(f->Caption, QByteArray(c.caption));
        EXPECT_EQ(f->Prefix, QByteArray(c.prefix));
        EXPECT_EQ(f->PropertyName, QByteArray(c.propertyName));
        EXPECT_EQ(f->NamespaceURI, QByteArray(c.ns));
    }
}

// ---- XMP mappings ----

TEST(MetadataFields, PrepareXMPMappingSplitsNestedNamespaces)
{
    // Names, prefixes and namespaces are parallel lists separated by blanks, with the outer
    // property first: part 0 is o:outer and part 1 is 1i:inner.
    auto f = TPDFMetadataField::CreateFromDefinition(
        "Nest=<pn>outer inner</pn><nsp>o 1i</nsp><ns>http://e.com/o/ http://e.com/i/</ns>", mvtText, false);
    f->PrepareXMPMapping();
    ASSERT_EQ(f->SubFieldCount(), 2);
    EXPECT_EQ(f->GetSubField(0)->NamespaceURI, "http://e.com/o/");
    EXPECT_EQ(f->GetSubField(0)->Prefix, "o");
    EXPECT_EQ(f->GetSubField(0)->PropertyName, "outer");
    EXPECT_EQ(f->GetSubField(1)->NamespaceURI, "http://e.com/i/");
    EXPECT_EQ(f->GetSubField(1)->PropertyName, "inner");
    // A sub-field's prefix becomes a valid name too.
    EXPECT_EQ(f->GetSubField(1)->Prefix, "_i");
    // An index past the last part returns the field itself and not null. A loop has to stop at
    // SubFieldCount, as it would otherwise go on with the whole field.
    EXPECT_EQ(f->GetSubField(5), f.get());
    // Three parts with a missing prefix: the part is empty.
    auto g = TPDFMetadataField::CreateFromDefinition(
        "Deep=<pn>a b c</pn><nsp>p q</nsp><ns>http://e.com/1/ http://e.com/2/ http://e.com/3/</ns>", mvtText, false);
    g->PrepareXMPMapping();
    // The number of parts follows the three names although there are just two prefixes. Parts are
    // matched by position, so it is the last one that goes without.
    ASSERT_EQ(g->SubFieldCount(), 3);
    EXPECT_EQ(g->GetSubField(2)->Prefix, "");
    EXPECT_EQ(g->GetSubField(2)->PropertyName, "c");
    // Preparing again rebuilds rather than adds.
    g->PrepareXMPMapping();
    EXPECT_EQ(g->SubFieldCount(), 3);
}

TEST(MetadataFields, PrepareXMPMappingMakesPrefixesValidNames)
{
    // A bad character is replaced one for one, so "1ab" becomes "_ab" and not "_1ab". Digits,
    // hyphens and dots are bad at the start and fine later on. The bytes of é pass through because
    // XML names may contain such letters.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"pdfx", "pdfx"}, {"1ab", "_ab"}, {"a:b", "a_b"}, {"a b", "a_b"}, {"a-b.c7", "a-b.c7"},
                 {"a$b", "a_b"},   {"-x", "_x"},   {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}};
    for (const auto& c : cases) {
        TPDFMetadataField f;
        f.Prefix = c.in;
        // There is just one namespace here, so the blank in "a b" counts as a bad character and
        // does not separate two prefixes.
        f.SetNamespace("http://e.com/");
        f.PrepareXMPMapping();
        EXPECT_EQ(f.Prefix, QByteArray(c.out)) << c.in;
    }
}

// ---- property descriptions ----

TEST(MetadataFields, PropertyDescriptionOfADefaultFieldHoldsOnlyWhatDiffers)
{
    TXML doc("propertyDescription");
    TPDFMetadataField f;
    f.Caption = "Label";
    f.WritePropertyDescription(doc.Root);
    QStringList attributes;
    // Collects "element@attribute" for the whole tree. The lambda calls itself for child nodes,
    // which is why it is held in a std::function and captures by reference.
    std::function<void(TXmlNode*)> collect = [&](TXmlNode* n) {
        for (int i = 0; i < n->AttributeCount(); ++i)
            attributes << QString::fromStdString(n->Name() + "@" + n->GetAttributeName(i));
        for (int i = 0; i < n->NodeCount(); ++i)
            collect(n->GetNode(i));
    };
    collect(doc.Root);
    // Sorted because the check is about which attributes exist, not about the order in which they
    // were written.
    attributes.sort();
    // inInvertedIndex and isColumn appear even for a default field, since reading takes their
    // absence as false. isColumnSparse reads as true when absent and can be left out.
    EXPECT_EQ(attributes, QStringList({"labelInfo@invitationText", "labelInfo@label", "searchInfo@inInvertedIndex",
                                       "searchInfo@isColumn", "typeInfo@isQueryable", "typeInfo@isViewable"}));
    EXPECT_EQ(doc.Root->NodeByName("labelInfo")->GetAttribute("invitationText"), "Add new data");
}

// An option equal to its default is not written, and reading it back would prove nothing. The
// values therefore stand away from the defaults, such as a width of 33 for 20 and a maximum size
// of 2048 for 512. A new option needs a line here to be covered by the round trip.
void setEveryOption(TPDFMetadataField& f)
{
    f.Caption = "Größe & <Maß>";
    // The escapes are the UTF-8 bytes of ö and ß. The name goes into the names of the enumeration
    // entries, which the test below compares.
    f.PropertyName = "Gr#C3#B6#C3#9Fe";
    f.DefaultColumnWidth = 33;
    f.Alignment = 2;
    f.DefaultSortDirection = 1;
    f.RelativeDescriptionType = 10;
    f.DisplayType = 4;
    f.StringFormat = 3;
    f.NumberFormat = 9; // DPI: names travel, not indexes
    f.FormatDurationAs = 2;
    f.BooleanFormat = 2;
    f.DateTimeFormat = 3;
    f.FormatTimeAs = 2;
    f.FormatDateAs = 4;
    // One entry per CR LF line, the value before the equals sign and the shown text after it. The
    // ampersand and the quotes have to survive as XML attribute text.
    f.EnumList = "1=One\r\n2=Zwei & \"drei\"";
    f.EnumRangeList = "0=Low\r\n50=High";
    f.DefaultText = "Ünknown";
    f.GroupingRange = 6;
    f.UseValueForDefault = true;
    f.DrawControl = 8;
    f.IsInnate = true;
    f.MultipleValues = true;
    f.PropertyType = 18;
    f.EditControl = 8;
    f.InvitationText = "Type <here>";
    f.InInvertedIndex = false;
    f.IsColumn = false;
    f.IsColumnSparse = false;
    f.MaxSize = 2048;
    f.ColumnIndexType = 3;
    f.Mnemonics = "size|grösse";
}

TEST(MetadataFields, PropertyDescriptionWithEveryOptionReadsBackEqual)
{
    TESSIVO_REQUIRE_TOOL("xmllint");
    TXML doc("schema");
    // The description is written into a child of the schema element that already has a name, as
    // the writer fills a node it is given and does not create one.
    TXmlNode* pd = doc.Root->NodeNew("propertyDescription");
    pd->AddAttribute("name", "QMXSoftware.PDFTessivo.Size");
    TPDFMetadataField f;
    setEveryOption(f);
    f.WritePropertyDescription(pd);
    // Writing twice changes nothing (no duplicate enum entries).
    f.WritePropertyDescription(pd);
    const std::string text = doc.WriteToString(false);

    TXML back;
    back.ReadFromString(text);
    TPDFMetadataField g;
    // The long definition compared below begins with the caption and property name, so without
    // this copy the two texts would differ for a reason that has nothing to do with reading.
    g.PropertyName = f.PropertyName; // not part of a description
    g.ReadPropertyDescription(back.Root->NodeByName("propertyDescription"));
    EXPECT_EQ(g.GetDefinition(true), f.GetDefinition(true));
    EXPECT_EQ(g.Caption, f.Caption);
    EXPECT_EQ(g.NumberFormat, 9);
    const TXmlNode* list = back.Root->NodeByName("propertyDescription")->NodeByName("displayInfo")->NodeByName(
        "enumeratedList");
    ASSERT_NE(list, nullptr);
    // Two enumerated values and two ranges make four entries, even after the second writing. The
    // ranges follow the values and count from 0, so the last node is Range1.
    EXPECT_EQ(list->NodeCount(), 4);
    EXPECT_EQ(list->GetNode(3)->GetAttribute("name"), "QMXSoftware.PDFTessivo.Gr#C3#B6#C3#9FeRange1");

    const QString file = tessivo::test::testTempDir() + "/propdesc.xml";
    ASSERT_TRUE(tessivo::test::writeFileBytes(file, QByteArray::fromStdString(text)));
    metadata_test::expectXmlWellFormed(file);
}

TEST(MetadataFields, ReadPropertyDescriptionKeepsValuesOnBadInput)
{
    TXML doc;
    doc.ReadFromString("<propertyDescription><displayInfo defaultColumnWidth='wide' alignment='Sideways' "
                       "displayType='number'/><searchInfo isColumnSparse='maybe' maxSize='x'/>"
                       "<typeInfo isInnate='yes' type='int32'/></propertyDescription>");
    TPDFMetadataField f;
    // These values differ from the defaults 20, 0 and 512, so the checks can tell a value that was
    // kept from one that was reset.
    f.DefaultColumnWidth = 25;
    f.Alignment = 1;
    f.IsInnate = false;
    f.MaxSize = 300;
    f.ReadPropertyDescription(doc.Root);
    // "wide", "Sideways" and "x" cannot be read, so the old value stays in each case. Attributes
    // that can be read, such as displayType, are still applied from the same element.
    EXPECT_EQ(f.DefaultColumnWidth, 25);
    EXPECT_EQ(f.Alignment, 1);
    EXPECT_EQ(f.DisplayType, 1);     // names without regard to case
    EXPECT_EQ(f.PropertyType, 8);    // Int32
    // "yes" counts as true. The field was set to false above, so the true can come only from the
    // description.
    EXPECT_TRUE(f.IsInnate);
    EXPECT_FALSE(f.InInvertedIndex); // absent: false
    EXPECT_FALSE(f.IsColumn);
    EXPECT_TRUE(f.IsColumnSparse);   // unreadable: as when absent
    EXPECT_EQ(f.MaxSize, 300);
    // A missing description is allowed: the call has to return without touching the null node.
    f.ReadPropertyDescription(nullptr);
}

// ---- the list ----

TEST(MetadataFields, ListLookupsAndDefinitions)
{
    TPDFMetadataFieldsList list;
    list.AddStandardFields();
    // The empty line in the middle counts as a field with an empty caption and takes index 10, so
    // later fields keep their line position. The line end after Project does not start a fourth.
    EXPECT_EQ(list.LoadDefinitions("Two Words=<pn>Two#20Words</pn>\r\n\r\nProject\r\n"), 3);
    EXPECT_EQ(list.Count(), 12);
    EXPECT_EQ(list.GetField(10)->Caption, "");
    // The lookup needs the name as stored, with its #20 escape.
    EXPECT_EQ(list.IndexOfPropertyName("Two#20Words"), 9);
    EXPECT_EQ(list.IndexOfPropertyName("Project"), 11);
    EXPECT_EQ(list.IndexOfPropertyName("project"), -1);
    EXPECT_EQ(list.IndexOfPropertyName("Producer"), 5);
    const QList<QByteArray> lines = list.GetDefinitions().split('\n');
    EXPECT_EQ(lines.size(), 13); // 12 lines and the text after the last line end
    EXPECT_TRUE(list.GetDefinitions().endsWith("\r\n"));
    auto copy = TPDFMetadataField::CreateCopy(*list.GetField(9));
    EXPECT_EQ(copy->GetDefinition(true), list.GetField(9)->GetDefinition(true));
}

TEST(MetadataFields, CustomFieldsAreCappedAtOneHundred)
{
    TPDFMetadataFieldsList list;
    list.AddStandardFields();
    QByteArray text;
    // 130 lines are 30 more than a list takes, and the number in each name shows which of them
    // were kept.
    for (int i = 0; i < 130; ++i)
        text += "Field" + QByteArray::number(i) + "\r\n";
    // Must exist before the load, because the notice about dropped fields is raised while loading.
    metadata_test::CapturedMessages messages;
    EXPECT_EQ(list.LoadDefinitions(text), 100);
    EXPECT_EQ(list.Count(), 109);
    // 9 standard fields and 100 custom ones end at index 108, which holds Field99. The first
    // hundred lines are kept and the rest dropped.
    EXPECT_EQ(list.GetField(108)->Caption, "Field99");
    ASSERT_EQ(messages.texts.size(), 1);
    // The notice names the number left out, 130 - 100 = 30, and comes once for the whole load
    // rather than once per dropped line.
    EXPECT_TRUE(messages.texts[0].contains("30")) << messages.texts[0].toStdString();
    // A full list takes no more.
    EXPECT_EQ(list.LoadDefinitions("More\r\n"), 0);
    EXPECT_EQ(list.Count(), 109);
    // The refused line raises a second notice, so a full list does not drop fields silently.
    EXPECT_EQ(messages.texts.size(), 2);
}

} // namespace
