/*
 * Describes metadata fields and converts them between tagged definition text, XMP nodes and
 * property-description XML. A field comes from CreateFromDefinition or CreateFromXMPNode, has its
 * property and display types derived from its value type, and joins a list that keeps the standard
 * fields in front of the custom ones. PrepareXMPMapping must then run, because it cleans the
 * prefix and splits a nested property into parts. DecodePDFName, EncodePDFName and GetXMLName turn
 * a name into its Info, stored and XML spellings. MetadataFields() is the shared list, and
 * CustomMetadataFieldsCount() is a separate number that callers keep in step with it.
 */
#include "pdf/content/metadata/PDFMetadataField.h"

#include "core/base/Messages.h"
#include "core/text/StrUtils.h"
#include "core/xml/Xml.h"
#include "pdf/reader/parser/PdfLexer.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace tessivo {

using xml::TXmlNode;

// A field stores an option as its position in one of these tables, while XML and definitions carry
// the name. Inserting or reordering entries would change the meaning of the numbers held in fields
// and of the indexes in SetDefaultPropertyTypes, so new names belong at the end.
const NameTable AlignmentNames = {"Left", "Center", "Right"};
const NameTable RelativeDescriptionTypeNames = {"General", "Date",     "Size",   "Count",  "Revision", "Length",
                                                "Duration", "Speed",   "Rate",   "Rating", "Priority"};
const NameTable SortDirectionNames = {"Ascending", "Descending"};
const NameTable DisplayTypeNames = {"String", "Number", "Boolean", "DateTime", "Enumerated"};
const NameTable StringFormatNames = {"General", "FileName", "FilePath", "Hyperlink"};
const NameTable NumberFormatNames = {"General",    "Percentage", "ByteSize",  "KBSize", "SampleSize", "BitRate",
                                     "SampleRate", "FrameRate",  "Pixels",    "DPI",    "Duration"};
const NameTable FormatDurationAsNames = {"hh:mm", "hh:mm:ss", "hh:mm:ss.fff"};
const NameTable BooleanFormatNames = {"YesNo", "OnOff", "TrueFalse"};
const NameTable DateTimeFormatNames = {"General", "Month", "YearMonth", "Year"};
const NameTable FormatTimeAsNames = {"ShortTime", "LongTime", "HideTime"};
const NameTable FormatDateAsNames = {"ShortDate", "LongDate", "HideDate", "RelativeShortDate", "RelativeLongDate"};
const NameTable DrawControlNames = {"Default",     "MultiLineText", "MultiValueText", "PercentBar",      "ProgressBar",
                                    "Rating",      "StaticText",    "IconList",       "BooleanCheckMark"};
const NameTable EditControlNames = {"Default", "Calendar", "CheckboxDropList", "DropList", "MultiLineText",
                                    "MultiValueText", "Rating", "Text", "IconList"};
const NameTable ColumnIndexTypeNames = {"NotIndexed", "OnDisk", "OnDiskAll", "OnDiskVector", "OnDemand"};
const NameTable GroupingRangeNames = {"Discrete", "Alphanumeric", "Size", "Date", "Dynamic", "Percent", "Enumerated"};
const NameTable PropertyTypeNames = {"Any",    "Null",   "String", "Boolean",  "Byte", "Buffer", "Int16",
                                     "UInt16", "Int32",  "UInt32", "Int64",    "UInt64", "Double", "DateTime",
                                     "Guid",   "Blob",   "Stream", "Clipboard", "Object"};
// Indexed by ContainerKind. The last two kinds share "Alt", and CreateFromXMPNode tells them apart
// by an xml:lang on the first rdf:li.
const std::array<const char*, 5> ContainerNames = {"", "Bag", "Seq", "Alt", "Alt"};

namespace {

// The marker that stands for "#" in an XML local name: U+2182 and "00".
const QByteArray kXmlHashMarker = QByteArray("\xE2\x86\x82") + "00";

QByteArray optionName(const NameTable& table, uint8_t index)
{
    return index < table.size() ? QByteArray(table[index]) : QByteArray();
}

// Definitions are tag strings: a caption holding "=" or "<", or a value
// holding "<", would otherwise read back as something else.
QByteArray escapeDefinitionText(const QByteArray& text, bool caption)
{
    QByteArray out;
    out.reserve(text.size());
    for (char c : text) {
        // The ampersand has to be escaped too, or text that already reads "&lt;" would come back
        // as "<"; it is stored as "&amp;lt;".
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '=' && caption)
            out += "&#61;";
        else
            out += c;
    }
    return out;
}

// Works in one pass over the input, so "&amp;lt;" gives "&lt;" and is not decoded a second time.
// Other text after an ampersand stays as it is.
QByteArray unescapeDefinitionText(const QByteArray& text)
{
    if (!text.contains('&'))
        return text;
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            const QByteArray rest = text.mid(i);
            if (rest.startsWith("&amp;")) {
                out += '&';
                i += 4;
                continue;
            }
            if (rest.startsWith("&lt;")) {
                out += '<';
                i += 3;
                continue;
            }
            if (rest.startsWith("&#61;")) {
                out += '=';
                i += 4;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

QByteArray tag(const char* name, const QByteArray& value)
{
    return QByteArray("<") + name + ">" + escapeDefinitionText(value, false) + "</" + name + ">";
}

QByteArray tag(const char* name, int64_t value) { return tag(name, QByteArray::number(qlonglong(value))); }

// Leaves value alone on failure, so callers load it with their fallback first. Surrounding blanks
// are accepted.
bool parseInt(const QByteArray& text, int& value)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (ok)
        value = v;
    return ok;
}

// Takes an optional sign, digits and at most one point, with at least one digit: "-.5" and "7."
// pass, while "1e5", "1,5" and "." do not.
bool isDecimalNumber(const QByteArray& text)
{
    const QByteArray t = text.trimmed();
    qsizetype i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    int digits = 0;
    bool point = false;
    for (; i < t.size(); ++i) {
        if (t[i] >= '0' && t[i] <= '9')
            ++digits;
        else if (t[i] == '.' && !point)
            point = true;
        else
            return false;
    }
    return digits > 0;
}

// Gives -1 when the two characters are not both digits or lie past the end, which the month and
// day range tests then reject.
int twoDigits(const QByteArray& s, int pos)
{
    if (pos + 1 >= s.size() || s[pos] < '0' || s[pos] > '9' || s[pos + 1] < '0' || s[pos + 1] > '9')
        return -1;
    return (s[pos] - '0') * 10 + (s[pos + 1] - '0');
}

// Accepts year and month alone, or a full date with more text after it: "2024-05" and
// "2024-05-31T10:00" pass, "2024-13" fails on the month. The day is tested against 31 whatever the
// month is.
bool looksLikeDate(const QByteArray& s)
{
    if (s.size() <= 6 || s[4] != '-')
        return false;
    const int month = twoDigits(s, 5);
    if (month < 1 || month > 12)
        return false;
    if (s.size() < 10)
        return true;
    if (s[7] != '-')
        return false;
    const int day = twoDigits(s, 8);
    return day >= 1 && day <= 31;
}

// The number test comes first, so a bare year such as "2024" is mvtInteger, while "2024-05" fails
// it at the hyphen and becomes mvtDate. An empty sample ends as mvtText.
uint8_t guessValueType(const QByteArray& sample)
{
    if (isDecimalNumber(sample))
        return sample.contains('.') ? mvtReal : mvtInteger;
    if (looksLikeDate(sample))
        return mvtDate;
    return mvtText;
}

QByteArray namespaceOf(TXmlNode* node, const QByteArray& prefix)
{
    const std::string attr = "xmlns:" + prefix.toStdString();
    for (TXmlNode* n = node; n; n = n->Parent())
        if (n->HasAttribute(attr))
            return QByteArray::fromStdString(n->GetAttribute(attr));
    return {};
}

void splitQName(const QByteArray& qname, QByteArray& prefix, QByteArray& local)
{
    const qsizetype colon = qname.indexOf(':');
    if (colon < 0) {
        prefix.clear();
        local = qname;
    } else {
        prefix = qname.left(colon);
        local = qname.mid(colon + 1);
    }
}

bool isNameStartChar(char32_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || (c >= 192 && c <= 214) ||
           (c >= 216 && c <= 246);
}

bool isNameChar(char32_t c) { return isNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 183; }

// Replaces each bad code point with "_", and the colon as well, because it separates prefix from
// local name. The first character has the stricter rule: "1a:b" becomes "_a_b".
QByteArray validPrefix(const QByteArray& prefix)
{
    const QString text = QString::fromUtf8(prefix);
    QString out;
    bool first = true;
    for (char32_t c : text.toUcs4()) {
        const bool ok = first ? isNameStartChar(c) : isNameChar(c);
        first = false;
        if (!ok || c == ':')
            out += QLatin1Char('_');
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out.toUtf8();
}

QByteArray nodeText(TXmlNode* node, const std::string& attr)
{
    return node->NodeStrToWide(node->GetAttribute(attr)).toUtf8();
}

std::string toNode(TXmlNode* node, const QByteArray& utf8) { return node->WideToNodeStr(QString::fromUtf8(utf8)); }

// A default is expressed by absence: the attribute is deleted when value equals def, so an old
// setting does not survive a return to the default. The defaults passed by
// WritePropertyDescription therefore form a contract with whoever reads the XML.
void setOrRemove(TXmlNode* node, const char* name, const std::string& value, const std::string& def)
{
    if (value == def) {
        const int i = node->IndexOfAttribute(name);
        if (i >= 0)
            node->DeleteAttribute(i);
    } else {
        node->SetAttribute(name, value);
    }
}

void setOrRemoveName(TXmlNode* node, const char* name, const NameTable& table, uint8_t index, const char* def)
{
    setOrRemove(node, name, optionName(table, index).toStdString(), def);
}

void setOrRemoveBool(TXmlNode* node, const char* name, bool value, bool def)
{
    setOrRemove(node, name, value ? "true" : "false", def ? "true" : "false");
}

void setOrRemoveText(TXmlNode* node, const char* name, const QByteArray& value)
{
    setOrRemove(node, name, toNode(node, value), std::string());
}

// An absent or unknown name leaves option as it was. A caller that wants a default for absence has
// to set it itself, as ReadPropertyDescription does for columnIndexType.
void readName(TXmlNode* node, const char* name, const NameTable& table, uint8_t& option)
{
    if (!node->HasAttribute(name))
        return;
    const int i = IndexOfOptionName(table, QByteArray::fromStdString(node->GetAttribute(name)));
    if (i >= 0)
        option = uint8_t(i);
}

// Only the first letter counts, in either case: F or N is false, T or Y is true. Other content,
// "1" and "0" included, takes absentValue like a missing attribute.
void readBool(TXmlNode* node, const char* name, bool& option, bool absentValue)
{
    if (!node->HasAttribute(name)) {
        option = absentValue;
        return;
    }
    const std::string v = node->GetAttribute(name);
    const char c = v.empty() ? 0 : char(std::toupper(static_cast<unsigned char>(v[0])));
    if (c == 'F' || c == 'N')
        option = false;
    else if (c == 'T' || c == 'Y')
        option = true;
    else
        option = absentValue;
}

// A text written only when it differs from empty: absent reads as empty.
void readText(TXmlNode* node, const char* name, QByteArray& option)
{
    option = node->HasAttribute(name) ? nodeText(node, name) : QByteArray();
}

// Blank lines inside the text are kept, because readRoot matches type bytes to fields by position.
// Two lines that each end in CR LF split into two texts and an empty rest, which is removed, so
// two remain; empty text gives none.
QList<QByteArray> definitionLines(const QByteArray& text)
{
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray& l : lines)
        if (l.endsWith('\r'))
            l.chop(1);
    // A final line end closes the last line instead of opening another.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QByteArray trimLineEnds(QByteArray text)
{
    while (text.endsWith('\r') || text.endsWith('\n'))
        text.chop(1);
    return text;
}

} // namespace

int IndexOfOptionName(const NameTable& table, const QByteArray& name)
{
    if (name.isEmpty())
        return -1;
    for (size_t i = 0; i < table.size(); ++i)
        if (qstricmp(table[i], name.constData()) == 0)
            return int(i);
    return -1;
}

// ---- TPDFMetadataField -----------------------------------------------------

TPDFMetadataField::TPDFMetadataField() : InvitationText(TranslateText(QStringLiteral("Add new data")).toUtf8()) {}

std::unique_ptr<TPDFMetadataField> TPDFMetadataField::CreateCopy(const TPDFMetadataField& source)
{
    auto f = std::make_unique<TPDFMetadataField>();
    f->Assign(source);
    return f;
}

// SubFields, the cached nodes and QualifiedName are not copied, so a copy of a nested field needs
// its own PrepareXMPMapping before GetSubField can return parts. A new option must be added here
// as well, or CreateCopy loses it.
void TPDFMetadataField::Assign(const TPDFMetadataField& s)
{
    if (&s == this)
        return;
    Caption = s.Caption;
    SetNamespace(s.NamespaceURI);
    Prefix = s.Prefix;
    PropertyName = s.PropertyName;
    ValueType = s.ValueType;
    ContainerKind = s.ContainerKind;
    DefaultColumnWidth = s.DefaultColumnWidth;
    Alignment = s.Alignment;
    DefaultSortDirection = s.DefaultSortDirection;
    RelativeDescriptionType = s.RelativeDescriptionType;
    DisplayType = s.DisplayType;
    StringFormat = s.StringFormat;
    NumberFormat = s.NumberFormat;
    FormatDurationAs = s.FormatDurationAs;
    BooleanFormat = s.BooleanFormat;
    DateTimeFormat = s.DateTimeFormat;
    FormatTimeAs = s.FormatTimeAs;
    FormatDateAs = s.FormatDateAs;
    EnumList = s.EnumList;
    EnumRangeList = s.EnumRangeList;
    DefaultText = s.DefaultText;
    GroupingRange = s.GroupingRange;
    UseValueForDefault = s.UseValueForDefault;
    DrawControl = s.DrawControl;
    IsInnate = s.IsInnate;
    MultipleValues = s.MultipleValues;
    PropertyType = s.PropertyType;
    EditControl = s.EditControl;
    InvitationText = s.InvitationText;
    InInvertedIndex = s.InInvertedIndex;
    IsColumn = s.IsColumn;
    IsColumnSparse = s.IsColumnSparse;
    MaxSize = s.MaxSize;
    ColumnIndexType = s.ColumnIndexType;
    Mnemonics = s.Mnemonics;
}

// Three spellings are understood: "Caption=" with tags after it, "Caption=Key", and a bare "Key"
// that serves as both. A field comes back in each case; with nothing but blanks after the "=" it
// has a caption and an empty PropertyName.
std::unique_ptr<TPDFMetadataField> TPDFMetadataField::CreateFromDefinition(const QByteArray& definition,
                                                                         uint8_t defaultValueType,
                                                                         bool escapeBlanks)
{
    auto f = std::make_unique<TPDFMetadataField>();
    // The first raw "=" ends the caption. GetDefinition writes one inside the caption as "&#61;",
    // so it cannot be mistaken for the separator.
    const qsizetype eq = definition.indexOf('=');
    const QByteArray caption = eq < 0 ? definition : definition.left(eq);
    const QByteArray rest = eq < 0 ? definition : definition.mid(eq + 1);
    f->Caption = unescapeDefinitionText(caption);
    if (rest.startsWith('<')) {
        QByteArray pn = unescapeDefinitionText(GetTagValue(rest, "pn", true)).trimmed();
        if (pn.isEmpty())
            pn = f->Caption;
        // The tag holds the decoded name, with only an escaped blank kept, so it is encoded again
        // here: "A/B" becomes "A#2FB".
        f->PropertyName = EncodePDFName(pn);
        // A missing tag means the pdfx default, while a tag that is present but empty stays empty.
        // The same holds for ns below.
        f->Prefix = HasTag(rest, "nsp") ? unescapeDefinitionText(GetTagValue(rest, "nsp", false)) : QByteArray("pdfx");
        int dt = defaultValueType;
        if (!parseInt(GetTagValue(rest, "dt", true), dt) || dt < mvtText || dt > mvtBoolean)
            dt = defaultValueType;
        f->ValueType = uint8_t(dt);
        f->SetNamespace(HasTag(rest, "ns") ? unescapeDefinitionText(GetTagValue(rest, "ns", false))
                                           : QByteArray(PdfxNamespace));
        int vf = 0;
        // A kind outside the table would index past the container names.
        if (!parseInt(GetTagValue(rest, "vf", true), vf) || vf < mckSimple || vf > mckLangAlt)
            vf = mckSimple;
        f->ContainerKind = uint8_t(vf);
    } else if (!rest.trimmed().isEmpty()) {
        // Blanks around the key would become part of the Info key and the
        // XML name, and the tagged form the settings keep trims them.
        const QByteArray key = rest.trimmed();
        // With escapeBlanks "Job No" becomes "Job#20No", and EncodePDFName lets that escape
        // through. Without it the key is taken as written, with no encoding at all.
        f->PropertyName = escapeBlanks ? EncodePDFName(QByteArray(key).replace(" ", "#20")) : key;
        f->ValueType = defaultValueType;
        f->Prefix = "pdfx";
        f->SetNamespace(PdfxNamespace);
        f->ContainerKind = mckSimple;
    }
    // Must follow the choice of ValueType, from which both types are derived.
    f->SetDefaultPropertyTypes();
    return f;
}

// For an attribute, node is the element that carries it and attributeText starts with its
// qualified name; otherwise node is the property element itself. A null node gives a field with
// nothing but its defaults.
std::unique_ptr<TPDFMetadataField> TPDFMetadataField::CreateFromXMPNode(TXmlNode* node,
                                                                      const QByteArray& attributeText,
                                                                      bool isAttribute)
{
    auto f = std::make_unique<TPDFMetadataField>();
    if (!node)
        return f;
    QByteArray qname;
    if (isAttribute) {
        const qsizetype eq = attributeText.indexOf('=');
        qname = (eq < 0 ? attributeText : attributeText.left(eq)).trimmed();
    } else {
        qname = QByteArray::fromStdString(node->Name());
    }
    QByteArray prefix, local;
    splitQName(qname, prefix, local);
    f->Prefix = prefix;
    f->PropertyName = XMLNameToPDFName(local);
    f->NamespaceURI = namespaceOf(node, prefix);
    // Set before the loop below, so the caption names the innermost property only.
    f->Caption = DecodePDFName(f->PropertyName, false);

    // Outer properties of a nested one go in front, blank-separated.
    for (TXmlNode* cur = isAttribute ? node : node->Parent();
         cur && cur->Parent() && cur->Parent()->Name() != "rdf:RDF"; cur = cur->Parent()) {
        // A nested rdf:Description only groups properties and adds no part to the name. For w
        // inside MaxPageSize the result is PropertyName "MaxPageSize w", with prefixes and URIs in
        // the same order, which PrepareXMPMapping later splits by position.
        if (cur->Name() == "rdf:Description")
            continue;
        QByteArray p, l;
        splitQName(QByteArray::fromStdString(cur->Name()), p, l);
        f->Prefix = p + ' ' + f->Prefix;
        f->PropertyName = XMLNameToPDFName(l) + ' ' + f->PropertyName;
        f->NamespaceURI = namespaceOf(cur, p) + ' ' + f->NamespaceURI;
    }
    // The loop wrote NamespaceURI directly; this call sets the flags from the finished text, so a
    // nested property matches neither single namespace.
    f->SetNamespace(f->NamespaceURI);

    QByteArray sample;
    TXmlNode* first = isAttribute ? nullptr : node->GetNode(0);
    if (first && first->Name() == "rdf:Bag") {
        f->ContainerKind = mckBag;
    } else if (first && first->Name() == "rdf:Seq") {
        f->ContainerKind = mckSeq;
    } else if (first && first->Name() == "rdf:Alt") {
        TXmlNode* li = first->GetNode(0);
        // Judged by the first item alone: an rdf:li with xml:lang makes a language alternative,
        // and an empty or unmarked list is mckAlt.
        f->ContainerKind = li && li->Name() == "rdf:li" && li->HasAttribute("xml:lang") ? mckLangAlt : mckAlt;
    }
    if (isAttribute) {
        sample = nodeText(node, qname.toStdString());
    } else if (f->ContainerKind != mckSimple) {
        TXmlNode* li = first->GetNode(0);
        if (li && li->Name() == "rdf:li")
            sample = li->GetValueW().toUtf8();
    } else {
        sample = node->GetValueW().toUtf8();
    }
    f->ValueType = guessValueType(sample);
    f->SetDefaultPropertyTypes();
    return f;
}

// Inverse of CreateFromDefinition for the tags that one reads. The name goes out decoded except
// for "#20", because a plain blank separates the parts of a nested name and must stay different
// from an escaped one.
QByteArray TPDFMetadataField::GetDefinition(bool withDisplayOptions) const
{
    QByteArray d = escapeDefinitionText(Caption, true) + "=";
    d += tag("pn", DecodePDFName(PropertyName, true));
    d += tag("nsp", Prefix);
    d += tag("dt", ValueType);
    d += tag("ns", NamespaceURI);
    d += tag("vf", ContainerKind);
    // The settings keep just these five tags, which are also the ones CreateFromDefinition reads.
    if (!withDisplayOptions)
        return d;
    d += tag("dcw", DefaultColumnWidth);
    d += tag("da", optionName(AlignmentNames, Alignment));
    d += tag("dsd", optionName(SortDirectionNames, DefaultSortDirection));
    d += tag("drdt", optionName(RelativeDescriptionTypeNames, RelativeDescriptionType));
    d += tag("psdt", optionName(DisplayTypeNames, DisplayType));
    d += tag("dsfa", optionName(StringFormatNames, StringFormat));
    d += tag("dnfa", optionName(NumberFormatNames, NumberFormat));
    d += tag("dnfda", optionName(FormatDurationAsNames, FormatDurationAs));
    d += tag("dbfa", optionName(BooleanFormatNames, BooleanFormat));
    d += tag("ddtfa", optionName(DateTimeFormatNames, DateTimeFormat));
    d += tag("ddtfta", optionName(FormatTimeAsNames, FormatTimeAs));
    d += tag("ddtfda", optionName(FormatDateAsNames, FormatDateAs));
    d += tag("del", EnumList);
    d += tag("derl", EnumRangeList);
    d += tag("dedt", DefaultText);
    d += tag("deuv", UseValueForDefault ? 1 : 0);
    d += tag("dc", optionName(DrawControlNames, DrawControl));
    d += tag("ero", IsInnate ? 1 : 0);
    d += tag("mv", MultipleValues ? 1 : 0);
    d += tag("tgr", optionName(GroupingRangeNames, GroupingRange));
    d += tag("tdt", optionName(PropertyTypeNames, PropertyType));
    d += tag("ec", optionName(EditControlNames, EditControl));
    d += tag("eit", InvitationText);
    d += tag("siii", InInvertedIndex ? 1 : 0);
    d += tag("sic", IsColumn ? 1 : 0);
    d += tag("sics", IsColumnSparse ? 1 : 0);
    d += tag("sms", MaxSize);
    d += tag("scit", optionName(ColumnIndexTypeNames, ColumnIndexType));
    d += tag("smn", Mnemonics);
    return d;
}

// Overwrites PropertyType and DisplayType, so it has to run again after ValueType changes, and
// before a description is read that may refine them. For mvtDate it picks 13 and 3, which is
// "DateTime" in both tables. Unknown value types are treated as text.
void TPDFMetadataField::SetDefaultPropertyTypes()
{
    // Indexes into PropertyTypeNames and DisplayTypeNames.
    switch (ValueType) {
    case mvtInteger: PropertyType = 8; DisplayType = 1; break;   // Int32, Number
    case mvtDate: PropertyType = 13; DisplayType = 3; break;     // DateTime, DateTime
    case mvtReal: PropertyType = 12; DisplayType = 1; break;     // Double, Number
    case mvtBoolean: PropertyType = 3; DisplayType = 2; break;   // Boolean, Boolean
    default: PropertyType = 2; DisplayType = 0; break;           // String, String
    }
}

// Keeps IsPdfNamespace and IsPdfxNamespace in step with NamespaceURI. The match is exact, so a
// blank-separated list of URIs sets neither.
void TPDFMetadataField::SetNamespace(const QByteArray& uri)
{
    NamespaceURI = uri;
    IsPdfNamespace = uri == PdfNamespace;
    IsPdfxNamespace = uri == PdfxNamespace;
}

// Blanks become "_" but escapes stay: "Job#20No" is unchanged and "Job No" gives "Job_No".
QByteArray TPDFMetadataField::GetPropertyName() const { return QByteArray(PropertyName).replace(' ', '_'); }

QByteArray TPDFMetadataField::InfoKey() const { return DecodePDFName(PropertyName, false); }

// Two spellings count: the decoded name, and a key that, once escaped, equals the name with "_"
// for blanks. The empty key is refused first so that it cannot match a field without a name.
bool TPDFMetadataField::NamesInfoKey(const QByteArray& decodedKey) const
{
    return !decodedKey.isEmpty() && (decodedKey == InfoKey() || pdf::EscapePDFName(decodedKey) == GetPropertyName());
}

// "#" is not allowed in an XML name, so the marker replaces it and XMLNameToPDFName turns it back.
// Blanks become "_", which that function does not undo.
QByteArray TPDFMetadataField::GetXMLName() const
{
    return QByteArray(PropertyName).replace("#", kXmlHashMarker).replace(' ', '_');
}

QByteArray TPDFMetadataField::GetCompactName() const { return QByteArray(Caption).replace(" ", ""); }

// A blank in NamespaceURI is the sign of a nested property. Without one, only the prefix is made
// valid; with one, the parts go into SubFields and the field's own texts stay as they are.
void TPDFMetadataField::PrepareXMPMapping()
{
    if (!NamespaceURI.contains(' ')) {
        Prefix = validPrefix(Prefix);
        return;
    }
    if (!SubFields)
        SubFields = std::make_unique<std::vector<std::unique_ptr<TPDFMetadataField>>>();
    // Rebuilt from nothing, so a second call does not double the parts. Pointers to parts obtained
    // earlier from GetSubField are no longer valid afterwards.
    SubFields->clear();
    const QList<QByteArray> uris = NamespaceURI.split(' ');
    const QList<QByteArray> prefixes = Prefix.split(' ');
    const QList<QByteArray> names = PropertyName.split(' ');
    for (qsizetype i = 0; i < uris.size(); ++i) {
        auto sub = std::make_unique<TPDFMetadataField>();
        sub->SetNamespace(uris[i]);
        // The URIs set the number of parts, and a prefix or name missing for one of them stays
        // empty. With "MaxPageSize w", part 0 is MaxPageSize and part 1 is w.
        sub->Prefix = i < prefixes.size() ? prefixes[i] : QByteArray();
        sub->PropertyName = i < names.size() ? names[i] : QByteArray();
        // Each part becomes an element name of its own.
        sub->PrepareXMPMapping();
        SubFields->push_back(std::move(sub));
    }
}

// Falls back to the field itself, so the result is not null and a plain field can be used like one
// with a single part.
TPDFMetadataField* TPDFMetadataField::GetSubField(int index)
{
    if (SubFields && index >= 0 && index < int(SubFields->size()))
        return (*SubFields)[size_t(index)].get();
    return this;
}

void TPDFMetadataField::ResetLookup()
{
    NamespaceNode = nullptr;
    PropertyNode = nullptr;
    QualifiedName.clear();
    if (SubFields)
        for (auto& s : *SubFields)
            s->ResetLookup();
}

// Reuses child elements that exist and creates the others, so writing again updates the node in
// place. Options at their default are left out, which is what the last argument of the name and
// boolean helpers is for.
void TPDFMetadataField::WritePropertyDescription(TXmlNode* node) const
{
    if (!node)
        return;
    TXmlNode* display = node->NodeFindOrCreate("displayInfo");
    setOrRemove(display, "defaultColumnWidth", std::to_string(DefaultColumnWidth), "20");
    setOrRemoveName(display, "alignment", AlignmentNames, Alignment, "Left");
    setOrRemoveName(display, "defaultSortDirection", SortDirectionNames, DefaultSortDirection, "Ascending");
    setOrRemoveName(display, "relativeDescriptionType", RelativeDescriptionTypeNames, RelativeDescriptionType,
                    "General");
    setOrRemoveName(display, "displayType", DisplayTypeNames, DisplayType, "String");
    setOrRemoveName(display->NodeFindOrCreate("stringFormat"), "formatAs", StringFormatNames, StringFormat, "General");
    TXmlNode* number = display->NodeFindOrCreate("numberFormat");
    setOrRemoveName(number, "formatAs", NumberFormatNames, NumberFormat, "General");
    setOrRemoveName(number, "formatDurationAs", FormatDurationAsNames, FormatDurationAs, "hh:mm:ss");
    setOrRemoveName(display->NodeFindOrCreate("booleanFormat"), "formatAs", BooleanFormatNames, BooleanFormat,
                    "YesNo");
    TXmlNode* dateTime = display->NodeFindOrCreate("dateTimeFormat");
    setOrRemoveName(dateTime, "formatAs", DateTimeFormatNames, DateTimeFormat, "General");
    setOrRemoveName(dateTime, "formatTimeAs", FormatTimeAsNames, FormatTimeAs, "ShortTime");
    setOrRemoveName(dateTime, "formatDateAs", FormatDateAsNames, FormatDateAs, "ShortDate");
    TXmlNode* enums = display->NodeFindOrCreate("enumeratedList");
    setOrRemoveText(enums, "defaultText", DefaultText);
    setOrRemoveBool(enums, "useValueForDefault", UseValueForDefault, false);
    // Old entries go first, or each write would add the list again. The loop runs backwards
    // because a deletion shifts the nodes after it; children with other names are kept.
    for (int i = enums->NodeCount() - 1; i >= 0; --i) {
        const std::string& n = enums->GetNode(i)->Name();
        if (xml::SameXmlName(n, "enum") || xml::SameXmlName(n, "enumRange"))
            enums->NodeDelete(i);
    }
    // Each line is "value=text": "1=Low" gives value 1 and text Low, and a line without "=" gives
    // an empty text.
    for (const QByteArray& line : EnumList.split('\n')) {
        const QByteArray l = trimLineEnds(line);
        if (l.isEmpty())
            continue;
        const qsizetype eq = l.indexOf('=');
        TXmlNode* e = enums->NodeNew("enum");
        e->SetAttribute("value", toNode(e, eq < 0 ? l : l.left(eq)));
        e->SetAttribute("text", toNode(e, eq < 0 ? QByteArray() : l.mid(eq + 1)));
    }
    int rangeIndex = 0;
    for (const QByteArray& line : EnumRangeList.split('\n')) {
        const QByteArray l = trimLineEnds(line);
        if (l.isEmpty())
            continue;
        const qsizetype eq = l.indexOf('=');
        TXmlNode* e = enums->NodeNew("enumRange");
        e->SetAttribute("minValue", toNode(e, eq < 0 ? l : l.left(eq)));
        e->SetAttribute("text", toNode(e, eq < 0 ? QByteArray() : l.mid(eq + 1)));
        // The counter makes the names distinct within the field, ending in Range0, Range1 and so
        // on; blank lines do not use up a number.
        e->SetAttribute("name", toNode(e, "QMXSoftware.PDFTessivo." + GetPropertyName() + "Range" +
                                              QByteArray::number(rangeIndex++)));
    }
    setOrRemoveName(display->NodeFindOrCreate("drawControl"), "control", DrawControlNames, DrawControl, "Default");
    setOrRemoveName(display->NodeFindOrCreate("editControl"), "control", EditControlNames, EditControl, "Default");

    TXmlNode* search = node->NodeFindOrCreate("searchInfo");
    setOrRemoveBool(search, "inInvertedIndex", InInvertedIndex, false);
    setOrRemoveBool(search, "isColumn", IsColumn, false);
    setOrRemoveBool(search, "isColumnSparse", IsColumnSparse, true);
    setOrRemove(search, "maxSize", std::to_string(MaxSize), std::to_string(DefaultMaxSize));
    setOrRemoveName(search, "columnIndexType", ColumnIndexTypeNames, ColumnIndexType,
                    ColumnIndexTypeNames[DefaultColumnIndexType]);
    setOrRemoveText(search, "mnemonics", Mnemonics);

    TXmlNode* type = node->NodeFindOrCreate("typeInfo");
    setOrRemoveName(type, "type", PropertyTypeNames, PropertyType, "Any");
    setOrRemoveBool(type, "isInnate", IsInnate, false);
    setOrRemoveBool(type, "multipleValues", MultipleValues, false);
    setOrRemoveName(type, "groupingRange", GroupingRangeNames, GroupingRange, "Discrete");
    type->SetAttribute("isViewable", "true");
    type->SetAttribute("isQueryable", "true");

    TXmlNode* label = node->NodeFindOrCreate("labelInfo");
    label->SetAttribute("label", toNode(label, Caption));
    setOrRemoveText(label, "invitationText", InvitationText);
}

// Lays the description over the field: a section that is missing leaves its options alone. For a
// missing attribute the helpers differ, since readName keeps the present value, readText clears it
// and readBool takes its last argument.
void TPDFMetadataField::ReadPropertyDescription(TXmlNode* node)
{
    if (!node)
        return;
    if (TXmlNode* display = node->NodeByName("displayInfo")) {
        if (display->HasAttribute("defaultColumnWidth")) {
            int w = DefaultColumnWidth;
            if (parseInt(QByteArray::fromStdString(display->GetAttribute("defaultColumnWidth")), w))
                DefaultColumnWidth = w;
        }
        readName(display, "alignment", AlignmentNames, Alignment);
        readName(display, "defaultSortDirection", SortDirectionNames, DefaultSortDirection);
        readName(display, "relativeDescriptionType", RelativeDescriptionTypeNames, RelativeDescriptionType);
        readName(display, "displayType", DisplayTypeNames, DisplayType);
        if (TXmlNode* n = display->NodeByName("stringFormat"))
            readName(n, "formatAs", StringFormatNames, StringFormat);
        if (TXmlNode* n = display->NodeByName("numberFormat")) {
            readName(n, "formatAs", NumberFormatNames, NumberFormat);
            readName(n, "formatDurationAs", FormatDurationAsNames, FormatDurationAs);
        }
        if (TXmlNode* n = display->NodeByName("booleanFormat"))
            readName(n, "formatAs", BooleanFormatNames, BooleanFormat);
        if (TXmlNode* n = display->NodeByName("dateTimeFormat")) {
            readName(n, "formatAs", DateTimeFormatNames, DateTimeFormat);
            readName(n, "formatTimeAs", FormatTimeAsNames, FormatTimeAs);
            readName(n, "formatDateAs", FormatDateAsNames, FormatDateAs);
        }
        if (TXmlNode* n = display->NodeByName("enumeratedList")) {
            readText(n, "defaultText", DefaultText);
            readBool(n, "useValueForDefault", UseValueForDefault, UseValueForDefault);
            // The list is the one written there, not added to what the field had.
            EnumList.clear();
            EnumRangeList.clear();
            for (int i = 0; i < n->NodeCount(); ++i) {
                TXmlNode* e = n->GetNode(i);
                if (xml::SameXmlName(e->Name(), "enum")) {
                    const QByteArray value = nodeText(e, "value");
                    // An entry without a value is dropped; one without text is kept as "value=".
                    if (!value.isEmpty())
                        EnumList += value + "=" + nodeText(e, "text") + "\r\n";
                } else if (xml::SameXmlName(e->Name(), "enumRange")) {
                    const QByteArray minValue = nodeText(e, "minValue");
                    if (!minValue.isEmpty())
                        EnumRangeList += minValue + "=" + nodeText(e, "text") + "\r\n";
                }
            }
            EnumList = EnumList.trimmed();
            EnumRangeList = EnumRangeList.trimmed();
        }
        if (TXmlNode* n = display->NodeByName("drawControl"))
            readName(n, "control", DrawControlNames, DrawControl);
        if (TXmlNode* n = display->NodeByName("editControl"))
            readName(n, "control", EditControlNames, EditControl);
    }
    if (TXmlNode* search = node->NodeByName("searchInfo")) {
        readBool(search, "inInvertedIndex", InInvertedIndex, false);
        readBool(search, "isColumn", IsColumn, false);
        readBool(search, "isColumnSparse", IsColumnSparse, true);
        // Text that is not a number keeps the present size; only a missing attribute means
        // DefaultMaxSize, which the writer leaves out.
        if (search->HasAttribute("maxSize")) {
            int v = MaxSize;
            if (parseInt(QByteArray::fromStdString(search->GetAttribute("maxSize")), v))
                MaxSize = v;
        } else {
            MaxSize = DefaultMaxSize;
        }
        // readName would keep the old value for a missing attribute, so the default that the
        // writer omits is set here.
        if (search->HasAttribute("columnIndexType"))
            readName(search, "columnIndexType", ColumnIndexTypeNames, ColumnIndexType);
        else
            ColumnIndexType = DefaultColumnIndexType;
        readText(search, "mnemonics", Mnemonics);
    }
    if (TXmlNode* type = node->NodeByName("typeInfo")) {
        readName(type, "type", PropertyTypeNames, PropertyType);
        readBool(type, "isInnate", IsInnate, IsInnate);
        readBool(type, "multipleValues", MultipleValues, MultipleValues);
        readName(type, "groupingRange", GroupingRangeNames, GroupingRange);
    }
    if (TXmlNode* label = node->NodeByName("labelInfo")) {
        const QByteArray caption = nodeText(label, "label");
        if (!caption.isEmpty())
            Caption = caption;
        readText(label, "invitationText", InvitationText);
    }
}

// ---- TPDFMetadataFieldsList ------------------------------------------------

TPDFMetadataField* TPDFMetadataFieldsList::GetField(int index) const
{
    // Ownership stays with the list: the pointer dies with Clear, or with a Truncate that cuts the
    // field off.
    return index >= 0 && index < Count() ? fItems[size_t(index)].get() : nullptr;
}

void TPDFMetadataFieldsList::Add(std::unique_ptr<TPDFMetadataField> field) { fItems.push_back(std::move(field)); }

// Takes the standard fields away too, and the count goes to zero with them; otherwise the next
// fields added would pass for standard ones.
void TPDFMetadataFieldsList::Clear()
{
    fItems.clear();
    fStandardCount = 0;
}

// Only shortens: a larger count changes nothing, and a negative one counts as zero. fStandardCount
// is cut along with the list, so nine standard fields truncated to 5 leave it at 5.
void TPDFMetadataFieldsList::Truncate(int count)
{
    if (count < 0)
        count = 0;
    if (count < Count())
        fItems.resize(size_t(count));
    fStandardCount = std::min(fStandardCount, count);
}

void TPDFMetadataFieldsList::AddStandardFields()
{
    struct Std {
        const char* caption;
        const char* prefix;
        const char* ns;
        const char* name;
        uint8_t type;
        uint8_t container;
    };
    // The rows follow the order of StandardInfoKeys, since record entries are found by position:
    // Title is row 0 here and entry 1 of the record.
    static const Std table[StandardInfoKeyCount] = {
        {"Title", "dc", DublinCoreNamespace, "title", mvtText, mckLangAlt},
        {"Subject", "dc", DublinCoreNamespace, "description", mvtText, mckLangAlt},
        {"Author", "dc", DublinCoreNamespace, "creator", mvtText, mckSeq},
        {"Keywords", "pdf", PdfNamespace, "Keywords", mvtText, mckSimple},
        {"Creator", "xmp", XmpBasicNamespace, "CreatorTool", mvtText, mckSimple},
        {"Producer", "pdf", PdfNamespace, "Producer", mvtText, mckSimple},
        {"CreationDate", "xmp", XmpBasicNamespace, "CreateDate", mvtDate, mckSimple},
        {"ModDate", "xmp", XmpBasicNamespace, "ModifyDate", mvtDate, mckSimple},
        {"VeskMark", "pdfx", PdfNamespace, "QMX2K", mvtText, mckSimple},
    };
    // Standard fields lead the list; custom ones already there keep their places after them.
    std::vector<std::unique_ptr<TPDFMetadataField>> standard;
    for (const Std& s : table) {
        auto f = std::make_unique<TPDFMetadataField>();
        f->Caption = s.caption;
        f->Prefix = s.prefix;
        f->SetNamespace(s.ns);
        f->PropertyName = s.name;
        f->ValueType = s.type;
        f->ContainerKind = s.container;
        f->SetDefaultPropertyTypes();
        standard.push_back(std::move(f));
    }
    // Inserting at fStandardCount puts the rows before the custom fields, so the count may only be
    // raised afterwards. Move iterators are needed because a unique_ptr cannot be copied.
    fItems.insert(fItems.begin() + fStandardCount, std::make_move_iterator(standard.begin()),
                  std::make_move_iterator(standard.end()));
    fStandardCount += StandardInfoKeyCount;
}

void TPDFMetadataFieldsList::PrepareXMPMappings()
{
    for (auto& f : fItems)
        f->PrepareXMPMapping();
}

// Compares the spelling of GetPropertyName, so blanks have to be given as "_"; case matters and
// the first match is returned.
int TPDFMetadataFieldsList::IndexOfPropertyName(const QByteArray& name) const
{
    for (int i = 0; i < Count(); ++i)
        if (fItems[size_t(i)]->GetPropertyName() == name)
            return i;
    return -1;
}

QByteArray TPDFMetadataFieldsList::GetDefinitions() const
{
    QByteArray text;
    for (const auto& f : fItems)
        text += f->GetDefinition(true) + "\r\n";
    return text;
}

// Appends to what the list holds and returns the number added. A blank line in the middle still
// makes a field, which keeps positions in step with the lines.
int TPDFMetadataFieldsList::LoadDefinitions(const QByteArray& text)
{
    const QList<QByteArray> lines = definitionLines(text);
    int added = 0;
    int dropped = 0;
    for (const QByteArray& line : lines) {
        // TInfoData holds 100 custom values: a field past them would have no place.
        if (CustomFieldCount() >= MaxCustomMetadataFields) {
            // Counted here and reported once after the loop instead of one message per line: 103
            // lines for a list without custom fields add 100 and drop 3.
            ++dropped;
            continue;
        }
        Add(TPDFMetadataField::CreateFromDefinition(line, mvtText, false));
        ++added;
    }
    if (dropped > 0) {
        MessageRequest m;
        m.type = MsgDlgType::Warning;
        m.text = TranslateText(QStringLiteral("Only the first %1 custom fields are used; %2 more definitions were "
                                              "left out."))
                     .arg(MaxCustomMetadataFields)
                     .arg(dropped);
        ShowMessage(m);
    }
    return added;
}

// ---- process-wide list -----------------------------------------------------

TPDFMetadataFieldsList& MetadataFields()
{
    // Built on first use and not deleted, so it outlives other static objects that may use it at
    // exit. The steps inside must not call MetadataFields(), which would re-enter its own
    // initialisation.
    static TPDFMetadataFieldsList* list = [] {
        auto* l = new TPDFMetadataFieldsList;
        l->AddStandardFields();
        CustomMetadataFieldsCount() = 0;
        l->PrepareXMPMappings();
        return l;
    }();
    return *list;
}

int& CustomMetadataFieldsCount()
{
    // Not derived from the list: code that loads or changes custom fields has to set it, as
    // LoadMetadataFieldsFromSettings does, because InfoFieldCount relies on it.
    static int count = 0;
    return count;
}

// ---- PDF names -------------------------------------------------------------

QByteArray DecodePDFName(const QByteArray& text, bool keepEscapedBlank)
{
    QByteArray out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != '#') {
            out += c;
            continue;
        }
        if (i + 1 >= n)
            break; // a lone "#" at the end
        const int h1 = pdf::PDFHexDigitValue(uint8_t(text[i + 1]));
        if (h1 < 0) {
            // A "#" without a hex digit after it stands for itself; the next character is then
            // read normally.
            out += '#';
            continue;
        }
        if (i + 2 >= n)
            break; // "#" and one digit at the end
        const int h2 = pdf::PDFHexDigitValue(uint8_t(text[i + 2]));
        // For "#2F" this is 2 * 16 + 15 = 47, the code of "/".
        const int value = h2 < 0 ? h1 * 16 : h1 * 16 + h2;
        // Keeps the escape so that "Job#20No" remains one name; as a plain blank it would look
        // like the separator between nested parts.
        if (value == ' ' && h2 >= 0 && keepEscapedBlank)
            out += "#20";
        else
            out += char(value);
        i += 2;
    }
    return out;
}

// Expects decoded text: in an already escaped "A#2FB" the "#" would be escaped again, giving
// "A#232FB". A plain blank passes through, as it separates the parts of nested names.
QByteArray EncodePDFName(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '#':
            // "#20" is the form DecodePDFName leaves with keepEscapedBlank, so it passes unchanged
            // and an escaped blank survives a round trip through a definition.
            if (text.mid(i, 3) == "#20") {
                out += "#20";
                i += 2;
            } else {
                out += "#23";
            }
            break;
        case '%': out += "#25"; break;
        case '(': out += "#28"; break;
        case ')': out += "#29"; break;
        case '/': out += "#2F"; break;
        case '<': out += "#3C"; break;
        case '>': out += "#3E"; break;
        case '[': out += "#5B"; break;
        case ']': out += "#5D"; break;
        case '{': out += "#7B"; break;
        case '}': out += "#7D"; break;
        default: out += c;
        }
    }
    return out;
}

// Undoes only the marker of GetXMLName; a "_" stays, as it may have been one from the start.
QByteArray XMLNameToPDFName(const QByteArray& name) { return QByteArray(name).replace(kXmlHashMarker, "#"); }

} // namespace tessivo
