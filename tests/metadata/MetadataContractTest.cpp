// What the callers of the metadata routines rely on, one row per promise,
// each checked against the real routine. Where callers were told otherwise
// (UTF-8 Info values, a ten-name number-format table, a 128 maximum size,
// custom definitions appended on every load) the row states what holds.

#include "MetadataTestUtil.h"

#include "core/base/Registry.h"
#include "core/xml/Xml.h"
#include "pdf/content/metadata/CustomFieldsSettings.h"
#include "pdf/content/metadata/XMP2.h"

#include <functional>
#include <gtest/gtest.h>

using namespace tessivo;

namespace {

// One row of the table: who relies on a promise, what it says and the code that tests it. The
// check returns void because the ASSERT macros leave a function with a plain return, which would
// not compile in one that returns a value.
struct Promise {
    const char* caller;
    const char* promise;
    std::function<void()> check;
};

// Puts raw definition text under the chosen root, in the value that SaveCustomFieldsDef also
// writes. A failed ASSERT here leaves this helper alone: the test is marked as failed, but the row
// that called it goes on.
void writeDefs(RootKey root, const QByteArray& text)
{
    TRegistry reg(true);
    reg.SetRootKey(root);
    ASSERT_TRUE(reg.OpenKey("\\Software\\PDFTessivo\\Options\\CustomFields", true));
    reg.WriteBinaryData("FieldsDef", text);
}

// Holds one property in each of two shapes: pdf:Producer as an attribute of the description and
// dc:title as an element with a language alternative. Rows below count on exactly these two and on
// Keywords being absent, so another property here would change what they see.
const QByteArray kPacket = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
                           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" "
                           "pdf:Producer=\"P\"><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">T</rdf:li></rdf:Alt>"
                           "</dc:title></rdf:Description></rdf:RDF></x:xmpmeta>";

// A function-local static is built on first use, so the instantiation at the end can ask for its
// size during start-up whatever the order of other globals. Building it runs no check; the lambdas
// wait until the test calls them.
const std::vector<Promise>& promises()
{
    static const std::vector<Promise> rows = {
        {"shell features, tools", "MetadataFields: 9 standard fields, then custom fields; index + 1 = field number",
         [] {
             const char* captions[] = {"Title", "Subject", "Author", "Keywords", "Creator",
                                       "Producer", "CreationDate", "ModDate", "VeskMark"};
             // At least 9, not exactly 9: the list is shared by the whole process and the next row
             // loads custom fields into it. The ASSERT also keeps the loop from dereferencing a
             // missing field.
             ASSERT_GE(MetadataFields().Count(), 9);
             for (int i = 0; i < 9; ++i)
                 EXPECT_EQ(MetadataFields().GetField(i)->Caption, QByteArray(captions[i]));
         }},
        {"shell features", "CustomMetadataFieldsCount: field count minus 9, at least 0, set by whoever loads",
         [] {
             // Two lines separated by CR LF become two custom fields after the 9 standard ones, so
             // the list holds 11 and the count is 11 - 9 = 2.
             writeDefs(RootKey::LocalMachine, "A\r\nB");
             LoadMetadataFieldsFromSettings();
             EXPECT_EQ(CustomMetadataFieldsCount(), MetadataFields().Count() - 9);
             EXPECT_EQ(CustomMetadataFieldsCount(), 2);
         }},
        {"shell features", "GetField: value type 2 marks a date field",
         [] {
             // GetField counts from 0, so 6 and 7 are CreationDate and ModDate, the fields
             // numbered 7 and 8. Title, at 0, has value type 0 for text.
             EXPECT_EQ(MetadataFields().GetField(6)->ValueType, 2);
             EXPECT_EQ(MetadataFields().GetField(7)->ValueType, 2);
             EXPECT_EQ(MetadataFields().GetField(0)->ValueType, 0);
         }},
        {"shell features, tools", "PrepareXMPMappings prepares every field after custom ones were appended",
         [] {
             TPDFMetadataFieldsList list;
             // N lists two names, two prefixes and two namespaces separated by blanks, which makes
             // two sub-fields. The prefix of S starts with a digit, which no XML name may do, so
             // it becomes "_x". S stands second to show that the call goes past the first field.
             list.LoadDefinitions("N=<pn>a b</pn><nsp>p q</nsp><ns>http://e/1 http://e/2</ns>\r\nS=<nsp>1x</nsp>");
             list.PrepareXMPMappings();
             EXPECT_EQ(list.GetField(0)->SubFieldCount(), 2);
             EXPECT_EQ(list.GetField(1)->Prefix, "_x");
         }},
        {"shell features", "LoadDefinitions: CR LF text, one field per line, default value type text",
         [] {
             TPDFMetadataFieldsList list;
             // The return value is the number of fields read. Neither line has a dt tag, so both
             // the plain and the tagged form fall back to text.
             EXPECT_EQ(list.LoadDefinitions("A=a\r\nB=<pn>b</pn>"), 2);
             EXPECT_EQ(list.GetField(0)->ValueType, mvtText);
             EXPECT_EQ(list.GetField(1)->ValueType, mvtText);
         }},
        {"shell features, manager", "SetDefaultPropertyTypes: property and display type from the value type",
         [] {
             TPDFMetadataField f;
             f.ValueType = mvtReal;
             f.SetDefaultPropertyTypes();
             // PropertyType and DisplayType are indexes into name tables. Comparing the names
             // checks the index and the table together.
             EXPECT_STREQ(PropertyTypeNames[f.PropertyType], "Double");
             EXPECT_STREQ(DisplayTypeNames[f.DisplayType], "Number");
         }},
        {"shell features", "GetDefinition: caption, '=', pn, nsp, dt, ns, vf; without display options when asked",
         [] {
             // Only the short form is pinned word for word, because it has a fixed set of five
             // tags. The form with display options is just required to be longer.
             EXPECT_EQ(MetadataFields().GetField(2)->GetDefinition(false),
                       "Author=<pn>creator</pn><nsp>dc</nsp><dt>0</dt><ns>http://purl.org/dc/elements/1.1/</ns>"
                       "<vf>2</vf>");
             EXPECT_GT(MetadataFields().GetField(2)->GetDefinition(true).size(),
                       MetadataFields().GetField(2)->GetDefinition(false).size());
         }},
        {"shell features, tools, manager", "GetPropertyName: blanks become underscores",
         [] {
             // The blank survives in the field itself because the last argument is false; the
             // underscore appears when GetPropertyName builds its result.
             auto f = TPDFMetadataField::CreateFromDefinition("a b=a b", mvtText, false);
             EXPECT_EQ(f->GetPropertyName(), "a_b");
         }},
        {"shell features, tools", "TInfoDic: 109 values with one changed mark per value (Present)",
         [] {
             TInfoDic d;
             EXPECT_EQ(d.Data.size(), size_t(InfoDataCount));
             EXPECT_EQ(d.Present.size(), size_t(InfoDataCount));
             // 109 is the 9 standard fields plus the 100 custom ones a list accepts. Data and
             // Present have the same length, so one index serves both.
             EXPECT_EQ(InfoDataCount, 109);
         }},
        {"manager (ruling)", "TInfoDic text values: PDF text-string bytes, converted to and from QString",
         [] {
             TInfoDic d;
             // The snowman has no code in PDFDocEncoding, so the text has to be stored as
             // UTF-16BE, which a PDF text string announces with the bytes FE FF.
             d.Data[0] = PdfTextBytes::fromString(QString::fromUtf8("Ünïcode ☃"));
             EXPECT_EQ(d.Data[0].toString(), QString::fromUtf8("Ünïcode ☃"));
             EXPECT_TRUE(d.Data[0].bytes.startsWith("\xFE\xFF"));
         }},
        {"tools, manager", "FindStandardInfoKey: True and 1-based index for the 9 keys",
         [] {
             const char* keys[] = {"Title", "Subject", "Author", "Keywords", "Creator",
                                   "Producer", "CreationDate", "ModDate", "VeskMark"};
             for (int i = 0; i < 9; ++i) {
                 // Reset in every round, so that an index left over from the key before cannot
                 // pass for a fresh result. The result counts from 1: subtract 1 before using it
                 // with GetField.
                 int index = 0;
                 EXPECT_TRUE(FindStandardInfoKey(keys[i], index));
                 EXPECT_EQ(index, i + 1);
             }
             int index = 0;
             // Trapped is a genuine key of the PDF Info dictionary but not one of the nine, so
             // being a known PDF key is not enough.
             EXPECT_FALSE(FindStandardInfoKey("Trapped", index));
         }},
        {"tools", "InfoFieldCount: 9 + count, or 9 + configured count when 0 or less",
         [] {
             // The function hands out a reference, so the count can be set without loading any
             // fields. With 4 in place, an argument of 2 gives 9 + 2 = 11, while 0 and -1 fall
             // back to 9 + 4 = 13.
             CustomMetadataFieldsCount() = 4;
             EXPECT_EQ(InfoFieldCount(2), 11);
             EXPECT_EQ(InfoFieldCount(0), 13);
             EXPECT_EQ(InfoFieldCount(-1), 13);
             // The counter outlives this row. A 4 left in it would raise InfoFieldCount(0) for
             // whatever runs next.
             CustomMetadataFieldsCount() = 0;
         }},
        {"tools", "AddStandardFields appends the 9; GetCompactName drops blanks",
         [] {
             TPDFMetadataFieldsList list;
             list.AddStandardFields();
             EXPECT_EQ(list.Count(), 9);
             auto f = TPDFMetadataField::CreateFromDefinition("Due Date", mvtText, false);
             EXPECT_EQ(f->GetCompactName(), "DueDate");
         }},
        {"manager", "DecodePDFName decodes #xx; with the flag an escaped blank stays #20",
         [] {
             // The flag protects #20 and nothing else: #2F turns into a slash in both calls.
             EXPECT_EQ(DecodePDFName("a#20b#2Fc", false), "a b/c");
             EXPECT_EQ(DecodePDFName("a#20b#2Fc", true), "a#20b/c");
         }},
        {"manager", "EncodePDFName escapes # (not #20) % ( ) / < > [ ] { } in upper-case hex",
         [] { EXPECT_EQ(EncodePDFName("#20#%()/<>[]{}"), "#20#23#25#28#29#2F#3C#3E#5B#5D#7B#7D"); }},
        {"manager (ruling)", "Option tables travel by name; NumberFormat has 11 names with DPI",
         [] {
             EXPECT_EQ(NumberFormatNames.size(), 11u);
             // DPI sits at index 9 and pushes Duration to 10. Definitions carry the name rather
             // than the index, so a reader whose table is numbered differently still finds the
             // same format.
             EXPECT_STREQ(NumberFormatNames[9], "DPI");
             TPDFMetadataField f;
             f.NumberFormat = 10;
             EXPECT_TRUE(f.GetDefinition(true).contains("<dnfa>Duration</dnfa>"));
         }},
        {"manager (ruling)", "Defaults: column width 20, maximum size 512, column index OnDemand",
         [] {
             TPDFMetadataField f;
             EXPECT_EQ(f.DefaultColumnWidth, 20);
             EXPECT_EQ(f.MaxSize, 512);
             EXPECT_STREQ(ColumnIndexTypeNames[f.ColumnIndexType], "OnDemand");
             EXPECT_STREQ(FormatDurationAsNames[f.FormatDurationAs], "hh:mm:ss");
         }},
        {"manager", "CreateCopy and Assign copy every definition value and option",
         [] {
             auto f = TPDFMetadataField::CreateFromDefinition(
                 "X=<pn>x</pn><nsp>p</nsp><dt>3</dt><ns>http://ns.adobe.com/pdfx/1.3/</ns><vf>1</vf>", mvtText,
                 false);
             // Neither option is part of the five base tags, so the copy is compared by the long
             // definition below; the short one would not show a lost option.
             f->Mnemonics = "m";
             f->EditControl = 2;
             auto g = TPDFMetadataField::CreateCopy(*f);
             EXPECT_EQ(g->GetDefinition(true), f->GetDefinition(true));
             // The flag does not appear in the definition string and needs its own check.
             EXPECT_TRUE(g->IsPdfxNamespace);
         }},
        {"manager", "CreateFromDefinition: plain forms get prefix pdfx, its namespace, simple container",
         [] {
             // A plain line has no dt tag, so the value type comes from the second argument, and
             // the property type follows it to Int32.
             auto f = TPDFMetadataField::CreateFromDefinition("Cap=Key", mvtInteger, false);
             EXPECT_EQ(f->Prefix, "pdfx");
             EXPECT_TRUE(f->IsPdfxNamespace);
             EXPECT_EQ(f->ContainerKind, 0);
             EXPECT_EQ(f->ValueType, mvtInteger);
             EXPECT_STREQ(PropertyTypeNames[f->PropertyType], "Int32");
             // Without an equals sign the one text serves as both caption and property name.
             auto g = TPDFMetadataField::CreateFromDefinition("Alone", mvtText, false);
             EXPECT_EQ(g->Caption, "Alone");
             EXPECT_EQ(g->PropertyName, "Alone");
         }},
        {"manager", "CreateFromXMPNode: namespace from xmlns up the tree, Alt with xml:lang gives kind 4",
         [] {
             xml::TXML doc;
             doc.ReadFromString(kPacket.toStdString());
             // The search starts at the x:xmpmeta root and finds dc:title several levels below it,
             // so it is not limited to direct children. The nodes used here belong to doc, which
             // must outlive them.
             xml::TXmlNode* title = xml::FindXmlChildNode(doc.Root, "dc:title");
             ASSERT_NE(title, nullptr);
             auto f = TPDFMetadataField::CreateFromXMPNode(title, "", false);
             EXPECT_EQ(f->NamespaceURI, "http://purl.org/dc/elements/1.1/");
             EXPECT_EQ(f->ContainerKind, 4);
             xml::TXmlNode* desc = title->Parent();
             // An attribute has no node of its own, so the call gets the description that bears
             // it, the text "name = value" and true. Blanks around the name and the equals sign do
             // not matter.
             auto g = TPDFMetadataField::CreateFromXMPNode(desc, " pdf:Producer = \"P\"", true);
             EXPECT_TRUE(g->IsPdfNamespace);
             EXPECT_EQ(g->Caption, "Producer");
         }},
        {"manager", "SetNamespace sets the pdf and pdfx flags",
         [] {
             TPDFMetadataField f;
             f.SetNamespace("http://ns.adobe.com/pdf/1.3/");
             EXPECT_TRUE(f.IsPdfNamespace);
             EXPECT_FALSE(f.IsPdfxNamespace);
             // The same field is used again on purpose: the second call has to clear the flag that
             // the first one set, not just add its own.
             f.SetNamespace("http://ns.adobe.com/pdfx/1.3/");
             EXPECT_FALSE(f.IsPdfNamespace);
             EXPECT_TRUE(f.IsPdfxNamespace);
         }},
        {"manager", "WritePropertyDescription writes only what differs; ReadPropertyDescription reads it back",
         [] {
             xml::TXML doc("propertyDescription");
             TPDFMetadataField f;
             // Alignment 1 is the one display option moved off its default, so alignment is
             // written and displayType is left out.
             f.Alignment = 1;
             f.WritePropertyDescription(doc.Root);
             EXPECT_EQ(doc.Root->NodeByName("displayInfo")->GetAttribute("alignment"), "Center");
             EXPECT_FALSE(doc.Root->NodeByName("displayInfo")->HasAttribute("displayType"));
             TPDFMetadataField g;
             g.ReadPropertyDescription(doc.Root);
             EXPECT_EQ(g.Alignment, 1);
         }},
        {"manager", "IndexOfPropertyName: index or -1, case-sensitive; GetDefinitions one per CR LF line",
         [] {
             TPDFMetadataFieldsList list;
             list.AddStandardFields();
             // The lookup goes by property name, not caption. The field captioned Title has the
             // property name "title", so "Title" finds nothing.
             EXPECT_EQ(list.IndexOfPropertyName("title"), 0);
             EXPECT_EQ(list.IndexOfPropertyName("Title"), -1);
             EXPECT_EQ(list.GetDefinitions().count("\r\n"), 9);
         }},
        {"manager", "TXMP2: LoadFromString false on empty or bad XML; Get false when absent; Set creates",
         [] {
             TXMP2 x;
             // Both failures and the good load use the same object, so a failed load must leave it
             // able to take another packet.
             EXPECT_FALSE(x.LoadFromString(""));
             EXPECT_FALSE(x.LoadFromString("<a"));
             ASSERT_TRUE(x.LoadFromString(kPacket));
             QString v;
             EXPECT_TRUE(x.GetFieldValue(*MetadataFields().GetField(0), v));
             EXPECT_EQ(v, "T");
             // Field 3 is Keywords, which the packet lacks. Setting it has to create the property,
             // since the next read finds "k".
             EXPECT_FALSE(x.GetFieldValue(*MetadataFields().GetField(3), v));
             x.SetFieldValue(*MetadataFields().GetField(3), "k");
             EXPECT_TRUE(x.GetFieldValue(*MetadataFields().GetField(3), v));
             EXPECT_EQ(v, "k");
         }},
        {"manager", "FillTreeView: tickable entries state 1 with their node; attribute entries image 1",
         [] {
             TXMP2 x;
             ASSERT_TRUE(x.LoadFromString(kPacket));
             const auto items = x.FillTreeView(true);
             // The attribute entry comes first and shows its value without quotes. The element
             // entry points at the very node in the tree of x, not at a copy, so it is of use only
             // while that tree exists.
             ASSERT_EQ(items.size(), 2u);
             EXPECT_EQ(items[0].text, "pdf:Producer = P");
             EXPECT_EQ(items[0].imageIndex, 1);
             EXPECT_EQ(items[1].stateIndex, 1);
             EXPECT_EQ(items[1].node, xml::FindXmlChildNode(x.RDFNode(), "dc:title"));
         }},
        {"settings callers (mend)", "LoadCustomFieldsDef: HKLM first, HKCU unless machine only; a second load "
                                   "replaces the custom fields",
         [] {
             // The user key supplies one field. Loading twice gives 9 + 1 = 10 and not 11, because
             // the second load replaces the first. The last call stays in HKLM, where this row
             // writes nothing, and reports false.
             writeDefs(RootKey::CurrentUser, "U");
             TPDFMetadataFieldsList list;
             list.AddStandardFields();
             EXPECT_TRUE(LoadCustomFieldsDef(list, false, false));
             EXPECT_TRUE(LoadCustomFieldsDef(list, false, false));
             EXPECT_EQ(list.Count(), 10);
             EXPECT_FALSE(LoadCustomFieldsDef(list, false, true));
         }},
        {"settings callers", "SaveCustomFieldsDef: CR LF joined, trailing blanks removed, FieldsDef or FieldsDefTmp",
         [] {
             TPDFMetadataFieldsList list;
             list.LoadDefinitions("A\r\nB ");
             SaveCustomFieldsDef(list, false);
             TRegistry reg(false);
             reg.SetRootKey(RootKey::LocalMachine);
             ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\PDFTessivo\\Options\\CustomFields"));
             const QByteArray stored = reg.ReadBinaryData("FieldsDef");
             // Two fields need one separator, so a single CR LF means that none follows the last
             // line. GetDefinitions differs: it ends the last line too.
             EXPECT_EQ(stored.count("\r\n"), 1);
             EXPECT_FALSE(stored.endsWith(' '));
         }},
        {"settings callers", "LoadPropertiesMap: 11 standard names to themselves, then PDFTessivo.PDF.<name>",
         [] {
             TPDFMetadataFieldsList list;
             list.AddStandardFields();
             list.LoadDefinitions("X");
             QStringList map;
             LoadPropertiesMap(map, list, 9, true);
             // The eleven standard names take entries 0 to 10, two more than there are standard
             // fields. X is the one custom field and lands at 11, which makes 12.
             ASSERT_EQ(map.size(), 12);
             EXPECT_EQ(map[9], "System.Document.PageCount=System.Document.PageCount");
             EXPECT_EQ(map[11], "PDFTessivo.PDF.X=PDFTessivo.PDF.X");
         }},
        {"settings callers", "SavePropertiesMap: one string value per entry under HKLM PropertiesMap",
         [] {
             // The text before the equals sign names the registry value and the text after it
             // becomes its content.
             SavePropertiesMap({"System.Title=Mine"}, false);
             TRegistry reg(false);
             reg.SetRootKey(RootKey::LocalMachine);
             ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\PDFTessivo\\Options\\PropertiesMap"));
             EXPECT_EQ(reg.ReadString("System.Title"), "Mine");
         }},
    };
    return rows;
}

// The parameter is an index into promises(), so a test's own name says little more than a row
// number.
class Contract : public ::testing::TestWithParam<size_t> {};

TEST_P(Contract, Holds)
{
    const Promise& p = promises()[GetParam()];
    // Adds caller and promise to the message of a failure inside the check, which would otherwise
    // show just the line and the row number.
    SCOPED_TRACE(std::string(p.caller) + ": " + p.promise);
    p.check();
}

// The end of the range is excluded, so the indexes run from 0 to size - 1 and a new row in the
// table becomes a test without any change here.
INSTANTIATE_TEST_SUITE_P(Callers, Contract, ::testing::Range<size_t>(0, promises().size()));

} // namespace
