/*
 * Serves property descriptions by name or by key from a built-in table merged with the schema
 * files recorded in the registry. Schema XML is parsed whole or refused whole, and parsed files
 * are cached by size and time. A look-up lists the recorded files, stamps them, and reuses the
 * shared index if nothing changed; otherwise it starts from the built-ins and merges the files in
 * list order. Registration checks a file against the other recorded ones before writing its path,
 * and needs no call to refresh the index, since the next look-up sees the changed list.
 */
#include "platform/propsys/PropertyCatalogue.h"

#include "platform/settings/SettingsStore.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QXmlStreamReader>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

namespace tessivo::platform::propsys {

namespace {

using tessivo::platform::guidLiteral;

// A format id names a set of properties, and the id number beside it in the table picks one of the
// set. Title and Subject share this format id and differ by 2 and 3.
constexpr FMTID kSummaryInformation = guidLiteral("{F29F85E0-4FF9-1068-AB91-08002B27B3D9}");
constexpr FMTID kStorage = guidLiteral("{B725F130-47EF-101A-A5F1-02608C9EEBAC}");
constexpr FMTID kPdfTessivo = guidLiteral("{E09F9154-B6DC-4880-933B-C965A848B489}");

constexpr DWORD kSystem = PDTF_ISSYSTEMPROPERTY;
constexpr DWORD kViewQuery = PDTF_ISVIEWABLE | PDTF_ISQUERYABLE;
// Text properties add full-text search, grouping and stacking to the view and query bits. Fields
// such as the page count, where these are not wanted, take kViewQuery alone.
constexpr DWORD kText = kViewQuery | PDTF_INCLUDEINFULLTEXTQUERY | PDTF_CANGROUPBY | PDTF_CANSTACKBY;

// Chooses how a value is shown from its type when nothing else says so. The mask drops VT_VECTOR,
// so VT_VECTOR | VT_LPWSTR is judged as VT_LPWSTR and shown as a string. Types not listed here,
// VT_EMPTY among them, are shown as strings too.
PROPDESC_DISPLAYTYPE displayTypeOf(VARTYPE vt)
{
    switch (vt & VT_TYPEMASK) {
    case VT_BOOL:
        return PDDT_BOOLEAN;
    case VT_FILETIME:
    case VT_DATE:
        return PDDT_DATETIME;
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_R8:
        return PDDT_NUMBER;
    default:
        return PDDT_STRING;
    }
}

// Builds one table row. The multiple-values flag follows from the type, so a vector row such as
// System.Author gets PDTF_MULTIPLEVALUES without naming it. Grouping range and relative type are
// not parameters; rows that need them set them afterwards.
PropertyInfo entry(const char16_t* name, FMTID fmtid, DWORD pid, VARTYPE vt, const char16_t* display, DWORD flags,
                   bool column = true)
{
    PropertyInfo p;
    p.name = QString::fromUtf16(name);
    p.key = PROPERTYKEY{fmtid, pid};
    p.type = vt;
    p.displayName = QString::fromUtf16(display);
    p.typeFlags = flags;
    if (vt & VT_VECTOR)
        p.typeFlags |= PDTF_MULTIPLEVALUES;
    p.displayType = displayTypeOf(vt);
    p.isColumn = column;
    return p;
}

// The table is plain data, but names and keys must each be unique in it: the index keeps one
// position per name and per key. merge() also takes the type and flags from here rather than from
// a schema that restates a row, so a wrong type here cannot be corrected by a schema file.
std::vector<PropertyInfo> makeBuiltins()
{
    std::vector<PropertyInfo> t;
    const VARTYPE strings = VT_VECTOR | VT_LPWSTR;
    // The properties the program and its libraries name, with the keys the
    // property system publishes for them.
    t.push_back(entry(u"System.Title", kSummaryInformation, 2, VT_LPWSTR, u"Title", kSystem | kText));
    t.push_back(entry(u"System.Subject", kSummaryInformation, 3, VT_LPWSTR, u"Subject", kSystem | kText));
    t.push_back(entry(u"System.Author", kSummaryInformation, 4, strings, u"Authors", kSystem | kText));
    t.push_back(entry(u"System.Keywords", kSummaryInformation, 5, strings, u"Tags", kSystem | kText));
    t.push_back(entry(u"System.Document.PageCount", kSummaryInformation, 14, VT_I4, u"Pages", kSystem | kViewQuery));
    t.push_back(entry(u"System.FileVersion", guidLiteral("{0CEF7D53-FA64-11D1-A203-0000F81FEDEE}"), 4, VT_LPWSTR,
                      u"File version", kSystem | kViewQuery));
    t.push_back(entry(u"System.ItemNameDisplay", kStorage, 10, VT_LPWSTR, u"Name",
                      kSystem | kText | PDTF_ISINNATE));
    t.push_back(entry(u"System.Size", kStorage, 12, VT_UI8, u"Size", kSystem | kViewQuery | PDTF_ISINNATE));
    // back() is the row just pushed, so these adjustments must stay directly below their own
    // push_back; a row inserted between them would take the size grouping instead.
    t.back().groupingRange = PDGR_SIZE;
    t.back().relativeType = PDRDT_SIZE;
    t.push_back(entry(u"System.FileAttributes", kStorage, 13, VT_UI4, u"Attributes",
                      kSystem | kViewQuery | PDTF_ISINNATE));
    t.push_back(entry(u"System.DateModified", kStorage, 14, VT_FILETIME, u"Date modified",
                      kSystem | kViewQuery | PDTF_ISINNATE));
    t.back().groupingRange = PDGR_DATE;
    t.back().relativeType = PDRDT_DATE;
    t.push_back(entry(u"System.DateCreated", kStorage, 15, VT_FILETIME, u"Date created",
                      kSystem | kViewQuery | PDTF_ISINNATE));
    t.back().groupingRange = PDGR_DATE;
    t.back().relativeType = PDRDT_DATE;
    t.push_back(entry(u"System.FileName", guidLiteral("{41CF5AE0-F75A-4806-BD87-59C7D9248EB9}"), 100, VT_LPWSTR,
                      u"Filename", kSystem | kText));
    t.push_back(entry(u"System.FileExtension", guidLiteral("{E4F10A3C-49E6-405D-8288-A23BD4EEAA6C}"), 100, VT_LPWSTR,
                      u"File extension", kSystem | kViewQuery | PDTF_ISINNATE));
    t.push_back(entry(u"System.ItemURL", guidLiteral("{49691C90-7E17-101A-A91C-08002B2ECDA9}"), 9, VT_LPWSTR, u"URL",
                      kSystem | kViewQuery | PDTF_ISINNATE));
    t.push_back(entry(u"System.ItemFolderPathDisplay", guidLiteral("{E3E0584C-B788-4A5A-BB20-7F5A44C9ACDD}"), 6,
                      VT_LPWSTR, u"Folder path", kSystem | kViewQuery | PDTF_ISINNATE));
    t.push_back(entry(u"System.ItemType", guidLiteral("{28636AA6-953D-11D2-B5D6-00C04FD918D0}"), 11, VT_LPWSTR,
                      u"Item type", kSystem | kViewQuery | PDTF_ISINNATE));
    t.push_back(entry(u"System.ComputerName", guidLiteral("{28636AA6-953D-11D2-B5D6-00C04FD918D0}"), 5, VT_LPWSTR,
                      u"Computer", kSystem | kViewQuery | PDTF_ISINNATE));
    t.push_back(entry(u"System.FileOwner", guidLiteral("{9B174B34-40FF-11D2-A27E-00C04FC30871}"), 4, VT_LPWSTR,
                      u"Owner", kSystem | kViewQuery | PDTF_ISINNATE));
    t.push_back(entry(u"System.SharedWith", guidLiteral("{EF884C5B-2BFE-41BB-AAE5-76EEDF4F9902}"), 200, strings,
                      u"Shared with", kSystem | kViewQuery));
    t.push_back(entry(u"System.OfflineAvailability", guidLiteral("{A94688B6-7D9F-4570-A648-E3DFC0AB2B3F}"), 100,
                      VT_UI4, u"Availability", kSystem | kViewQuery | PDTF_ISINNATE));
    // The type is VT_UI4, which entry() would show as a number; the values are states, so the
    // display type is overridden here.
    t.back().displayType = PDDT_ENUMERATED;
    t.push_back(entry(u"System.OfflineStatus", guidLiteral("{6D24888F-4718-4BDA-AFED-EA0FB4386CD8}"), 100, VT_UI4,
                      u"Offline status", kSystem | kViewQuery | PDTF_ISINNATE));
    t.back().displayType = PDDT_ENUMERATED;
    t.push_back(entry(u"System.Search.GatherTime", guidLiteral("{0B63E350-9CCC-11D0-BCDB-00805FCCCE04}"), 8,
                      VT_FILETIME, u"Date indexed", kSystem | kViewQuery | PDTF_ISINNATE));
    t.back().groupingRange = PDGR_DATE;
    t.back().relativeType = PDRDT_DATE;
    // Property lists and groups have no display name and are not shown.
    t.push_back(entry(u"System.PropList.PreviewDetails", guidLiteral("{C9944A21-A406-48FE-8225-AEC7E24C211B}"), 8,
                      VT_LPWSTR, u"", kSystem, false));
    t.push_back(entry(u"System.PropGroup.FileSystem", guidLiteral("{E3A7D2C1-80FC-4B40-8F34-30EA111BDC2E}"), 100,
                      VT_NULL, u"File system", kSystem | PDTF_ISGROUP | PDTF_ISVIEWABLE, false));
    t.push_back(entry(u"System.AppUserModel.IsDestListSeparator",
                      guidLiteral("{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}"), 6, VT_BOOL, u"", kSystem, false));

    // The program's own PDF properties, as its schema file describes them.
    const auto pdf = [&](const char16_t* name, DWORD pid, VARTYPE vt, const char16_t* label, bool indexed) {
        // The one indexed argument decides two things: whether the property can be queried and
        // whether it is a column. PDF Security passes false, so it is viewable but neither
        // queryable nor a column. These rows carry no system-property flag.
        PropertyInfo p = entry(name, kPdfTessivo, pid, vt, label,
                               indexed ? DWORD(kViewQuery) : DWORD(PDTF_ISVIEWABLE), indexed);
        p.editInvitation = QStringLiteral("Add new data");
        t.push_back(p);
    };
    pdf(u"PDFTessivo.PDF.Creator", 100, VT_LPWSTR, u"PDF Creator", true);
    pdf(u"PDFTessivo.PDF.Producer", 101, VT_LPWSTR, u"PDF Producer", true);
    pdf(u"PDFTessivo.PDF.CreationDate", 102, VT_FILETIME, u"PDF Creation Date", true);
    pdf(u"PDFTessivo.PDF.ModDate", 103, VT_FILETIME, u"PDF Modification Date", true);
    pdf(u"PDFTessivo.PDF.Security", 104, VT_UI1, u"PDF Security", false);
    return t;
}

// --- schema files -----------------------------------------------------------

std::optional<bool> xmlBool(QStringView s)
{
    if (s.compare(u"true", Qt::CaseInsensitive) == 0 || s == u"1")
        return true;
    if (s.compare(u"false", Qt::CaseInsensitive) == 0 || s == u"0")
        return false;
    return std::nullopt;
}

// One row of a word table: the attribute text and the constant it stands for. Values are held as
// DWORD so that one lookup() can serve several enumerations, and callers cast the result back to
// theirs.
struct NamedValue {
    const char16_t* name;
    DWORD value;
};

// Compares without regard to case and returns the first match, so "datetime" finds DateTime. An
// unknown word is nullopt rather than 0, because 0 can be a real answer, as it is for the
// alignment Left.
std::optional<DWORD> lookup(QStringView s, std::initializer_list<NamedValue> table)
{
    for (const auto& e : table)
        if (s.compare(QStringView(e.name), Qt::CaseInsensitive) == 0)
            return e.value;
    return std::nullopt;
}

// Maps the schema's type words to variant types. Any becomes VT_EMPTY, the same value a
// description without a type attribute ends up with, so the two are not told apart later. Buffer
// and Blob both give VT_BLOB.
std::optional<VARTYPE> schemaType(QStringView s)
{
    const auto v = lookup(s, {{u"Any", VT_EMPTY},
                              {u"Null", VT_NULL},
                              {u"String", VT_LPWSTR},
                              {u"Boolean", VT_BOOL},
                              {u"Byte", VT_UI1},
                              {u"Buffer", VT_BLOB},
                              {u"Int16", VT_I2},
                              {u"UInt16", VT_UI2},
                              {u"Int32", VT_I4},
                              {u"UInt32", VT_UI4},
                              {u"Int64", VT_I8},
                              {u"UInt64", VT_UI8},
                              {u"Double", VT_R8},
                              {u"DateTime", VT_FILETIME},
                              {u"Guid", VT_CLSID},
                              {u"Blob", VT_BLOB},
                              {u"Stream", VT_STREAM},
                              {u"Object", VT_UNKNOWN}});
    if (!v)
        return std::nullopt;
    // The narrowing loses nothing, since the types in the table fit the 16 bits of a VARTYPE.
    return VARTYPE(*v);
}

// Starts from a fresh SchemaFile, so a refused schema carries an error text and none of the
// properties read before the fault was met.
SchemaFile invalid(const QString& why)
{
    SchemaFile f;
    f.result = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    f.error = why;
    return f;
}

// One propertyDescription element; the reader stands on its start tag.
// Entries of one enumerated list; a real list has a handful.
constexpr size_t kMaxEnumEntries = 1024;

// Returns the reason for refusal, or nullopt when p is complete. On success the reader has passed
// the element's end tag, ready for the next sibling. On refusal it may stand anywhere inside the
// element, so the caller must stop reading, as parseSchema does.
std::optional<QString> readDescription(QXmlStreamReader& xml, PropertyInfo& p)
{
    const auto attrs = xml.attributes();
    p.name = attrs.value(QLatin1String("name")).toString().trimmed();
    if (p.name.isEmpty())
        return QStringLiteral("a property description without a name");
    const auto fmtid = guidFromString(attrs.value(QLatin1String("formatID")).trimmed());
    if (!fmtid)
        return QStringLiteral("%1: formatID is not a GUID").arg(p.name);
    bool ok = false;
    // Read as a plain decimal number: "100" is taken, while "-1", "0x64" and a missing attribute
    // fail the conversion.
    const uint pid = attrs.value(QLatin1String("propID")).trimmed().toUInt(&ok);
    // Ids 0 and 1 name the dictionary and the code page of a property set.
    if (!ok || pid < 2)
        return QStringLiteral("%1: propID is not a property id").arg(p.name);
    p.key = PROPERTYKEY{*fmtid, DWORD(pid)};
    p.type = VT_EMPTY;
    // Starts from the default flags, which the typeInfo attributes then set or clear bit by bit.
    // multipleValues is held back in a local until the loop is done, because it also changes the
    // type.
    p.typeFlags = PDTF_DEFAULT;
    bool multiple = false;
    bool displayTypeGiven = false;
    // Applies one boolean attribute to one flag bit. An absent attribute leaves the bit as it was,
    // an explicit false clears it, and a value that is no boolean returns the text that refuses
    // the schema.
    const auto flag = [&](const QXmlStreamAttributes& a, QLatin1String name, DWORD bit) -> std::optional<QString> {
        if (!a.hasAttribute(name))
            return std::nullopt;
        const auto b = xmlBool(a.value(name));
        if (!b)
            return QStringLiteral("%1: %2 is not a boolean").arg(p.name, name.toString());
        if (*b)
            p.typeFlags |= bit;
        else
            p.typeFlags &= ~bit;
        return std::nullopt;
    };

    // Each branch has to consume its element up to the end tag before the loop comes round.
    // Otherwise the next call would step into that element's children and take them for siblings.
    // Most branches skip the rest; displayInfo reads its children through instead.
    while (xml.readNextStartElement()) {
        // The name is a view into the reader's own data and does not outlast the next read. The
        // branches compare it before they move the reader on.
        const auto element = xml.name();
        const auto a = xml.attributes();
        if (element == u"typeInfo") {
            // No type attribute leaves VT_EMPTY in place, while an unknown word refuses the
            // schema: a property served with a guessed type would give its values the wrong form.
            if (a.hasAttribute(QLatin1String("type"))) {
                const auto t = schemaType(a.value(QLatin1String("type")));
                if (!t)
                    return QStringLiteral("%1: unknown type %2").arg(p.name, a.value(QLatin1String("type")).toString());
                p.type = *t;
            }
            if (a.hasAttribute(QLatin1String("multipleValues"))) {
                const auto b = xmlBool(a.value(QLatin1String("multipleValues")));
                if (!b)
                    return QStringLiteral("%1: multipleValues is not a boolean").arg(p.name);
                multiple = *b;
            }
            for (const auto& [name, bit] : {std::pair<const char*, DWORD>{"isInnate", PDTF_ISINNATE},
                                            {"isViewable", PDTF_ISVIEWABLE},
                                            {"isQueryable", PDTF_ISQUERYABLE},
                                            {"canGroupBy", PDTF_CANGROUPBY},
                                            {"canStackBy", PDTF_CANSTACKBY},
                                            {"isTreeProperty", PDTF_ISTREEPROPERTY},
                                            {"includeInFullTextQuery", PDTF_INCLUDEINFULLTEXTQUERY}})
                if (auto why = flag(a, QLatin1String(name), bit))
                    return why;
            if (a.hasAttribute(QLatin1String("groupingRange"))) {
                const auto g = lookup(a.value(QLatin1String("groupingRange")),
                                      {{u"Discrete", PDGR_DISCRETE},
                                       {u"Alphanumeric", PDGR_ALPHANUMERIC},
                                       {u"Size", PDGR_SIZE},
                                       {u"Dynamic", PDGR_DYNAMIC},
                                       {u"Date", PDGR_DATE},
                                       {u"Percent", PDGR_PERCENT},
                                       {u"Enumerated", PDGR_ENUMERATED}});
                if (!g)
                    return QStringLiteral("%1: unknown groupingRange").arg(p.name);
                p.groupingRange = PROPDESC_GROUPING_RANGE(*g);
            }
            xml.skipCurrentElement();
        } else if (element == u"labelInfo") {
            p.displayName = a.value(QLatin1String("label")).toString();
            p.editInvitation = a.value(QLatin1String("invitationText")).toString();
            // Unlike the typeInfo flags, a hideLabel that is no boolean is ignored and the label
            // stays visible.
            if (auto b = xmlBool(a.value(QLatin1String("hideLabel"))); b && *b)
                p.viewFlags |= PDVF_HIDELABEL;
            xml.skipCurrentElement();
        } else if (element == u"searchInfo") {
            // isColumn is read twice: here, where a bad value refuses the schema, and in the flag
            // table below, where it also sets PDSIF_ISCOLUMN. Both must agree, so a new spelling
            // belongs in xmlBool.
            if (a.hasAttribute(QLatin1String("isColumn"))) {
                const auto b = xmlBool(a.value(QLatin1String("isColumn")));
                if (!b)
                    return QStringLiteral("%1: isColumn is not a boolean").arg(p.name);
                p.isColumn = *b;
            }
            // Search information is shown as declared; values this reader
            // does not know keep their defaults rather than refusing a
            // schema the index can still use.
            p.hasSearchInfo = true;
            // Sparse is the starting state, and the attributes work on top of it. With
            // isColumn="true" alone both column bits are set; adding isColumnSparse="false" leaves
            // PDSIF_ISCOLUMN only.
            p.searchInfoFlags = PDSIF_ISCOLUMNSPARSE;
            const struct {
                QLatin1String name;
                DWORD bit;
            } searchFlags[] = {{QLatin1String("inInvertedIndex"), PDSIF_ININVERTEDINDEX},
                               {QLatin1String("isColumn"), PDSIF_ISCOLUMN},
                               {QLatin1String("isColumnSparse"), PDSIF_ISCOLUMNSPARSE},
                               {QLatin1String("alwaysInclude"), PDSIF_ALWAYSINCLUDE},
                               {QLatin1String("useForTypeAhead"), PDSIF_USEFORTYPEAHEAD}};
            for (const auto& f : searchFlags)
                if (const auto b = xmlBool(a.value(f.name)); a.hasAttribute(f.name) && b)
                    p.searchInfoFlags = *b ? (p.searchInfoFlags | f.bit) : (p.searchInfoFlags & ~f.bit);
            if (const auto c = lookup(a.value(QLatin1String("columnIndexType")),
                                      {{u"NotIndexed", PDCIT_NONE},
                                       {u"OnDisk", PDCIT_ONDISK},
                                       {u"InMemory", PDCIT_INMEMORY},
                                       {u"OnDemand", PDCIT_ONDEMAND},
                                       {u"OnDiskAll", PDCIT_ONDISKALL},
                                       {u"OnDiskVector", PDCIT_ONDISKVECTOR}}))
                p.columnIndexType = PROPDESC_COLUMNINDEX_TYPE(*c);
            // A maxSize that is no number keeps the default, whereas a bad defaultColumnWidth
            // below refuses the schema.
            if (bool okSize = false; a.hasAttribute(QLatin1String("maxSize"))) {
                const uint size = a.value(QLatin1String("maxSize")).toUInt(&okSize);
                if (okSize)
                    p.maxSize = size;
            }
            p.projection = a.value(QLatin1String("projectionString")).toString();
            xml.skipCurrentElement();
        } else if (element == u"displayInfo") {
            if (a.hasAttribute(QLatin1String("defaultColumnWidth"))) {
                bool okWidth = false;
                const uint w = a.value(QLatin1String("defaultColumnWidth")).toUInt(&okWidth);
                if (!okWidth)
                    return QStringLiteral("%1: defaultColumnWidth is not a number").arg(p.name);
                p.columnWidth = w;
            }
            if (a.hasAttribute(QLatin1String("displayType"))) {
                const auto d = lookup(a.value(QLatin1String("displayType")), {{u"String", PDDT_STRING},
                                                                {u"Number", PDDT_NUMBER},
                                                                {u"Boolean", PDDT_BOOLEAN},
                                                                {u"DateTime", PDDT_DATETIME},
                                                                {u"Enumerated", PDDT_ENUMERATED}});
                if (!d)
                    return QStringLiteral("%1: unknown displayType").arg(p.name);
                p.displayType = PROPDESC_DISPLAYTYPE(*d);
                // Remembered so that the default derived from the type, set after the loop, does
                // not overwrite an explicit choice.
                displayTypeGiven = true;
            }
            if (a.hasAttribute(QLatin1String("alignment"))) {
                // Left maps to 0 because it has no bit of its own: the word is accepted and adds
                // nothing to the view flags.
                const auto al = lookup(a.value(QLatin1String("alignment")),
                                       {{u"Left", 0}, {u"Center", PDVF_CENTERALIGN}, {u"Right", PDVF_RIGHTALIGN}});
                if (!al)
                    return QStringLiteral("%1: unknown alignment").arg(p.name);
                p.viewFlags |= *al;
            }
            // Any other word, like a missing attribute, leaves the sort direction as it is.
            if (a.value(QLatin1String("defaultSortDirection")).compare(u"Descending", Qt::CaseInsensitive) == 0)
                p.viewFlags |= PDVF_SORTDESCENDING;
            if (a.hasAttribute(QLatin1String("relativeDescriptionType"))) {
                const auto r = lookup(a.value(QLatin1String("relativeDescriptionType")),
                                      {{u"General", PDRDT_GENERAL},   {u"Date", PDRDT_DATE},
                                       {u"Size", PDRDT_SIZE},         {u"Count", PDRDT_COUNT},
                                       {u"Revision", PDRDT_REVISION}, {u"Length", PDRDT_LENGTH},
                                       {u"Duration", PDRDT_DURATION}, {u"Speed", PDRDT_SPEED},
                                       {u"Rate", PDRDT_RATE},         {u"Rating", PDRDT_RATING},
                                       {u"Priority", PDRDT_PRIORITY}});
                if (!r)
                    return QStringLiteral("%1: unknown relativeDescriptionType").arg(p.name);
                p.relativeType = PROPDESC_RELATIVEDESCRIPTION_TYPE(*r);
            }
            // Of the elements below displayInfo only the enumerated list is
            // served; formats and controls are the shell's business.
            while (xml.readNextStartElement()) {
                if (xml.name() != u"enumeratedList") {
                    xml.skipCurrentElement();
                    continue;
                }
                // Set even if the list turns out to have no entries, so a declared empty list can
                // be told from no list at all.
                p.hasEnumList = true;
                const QString defaultText = xml.attributes().value(QLatin1String("defaultText")).toString();
                while (xml.readNextStartElement()) {
                    const auto e = xml.attributes();
                    // Checked before an entry is added and counted over p.enumList as a whole, so
                    // several lists in one description share the limit. With 1024 entries held,
                    // the next child element refuses the schema. The default text below is added
                    // without this check.
                    if (p.enumList.size() >= kMaxEnumEntries)
                        return QStringLiteral("%1: more than %2 enumeration entries").arg(p.name).arg(kMaxEnumEntries);
                    if (xml.name() == u"enum") {
                        p.enumList.push_back({PET_DISCRETEVALUE, e.value(QLatin1String("value")).toString(), {},
                                              e.value(QLatin1String("text")).toString()});
                    } else if (xml.name() == u"enumRange") {
                        // The fields are the kind, the value or lower bound, the value to set, and
                        // the text. A range states its lower bound only; a discrete entry leaves
                        // the third field empty.
                        p.enumList.push_back({PET_RANGEDVALUE, e.value(QLatin1String("minValue")).toString(),
                                              e.value(QLatin1String("setValue")).toString(),
                                              e.value(QLatin1String("text")).toString()});
                    }
                    xml.skipCurrentElement();
                }
                // The attribute was read before the children, since the reader has left the start
                // tag by now. The default goes in behind the entries of its list.
                if (!defaultText.isEmpty())
                    p.enumList.push_back({PET_DEFAULTVALUE, {}, {}, defaultText});
            }
        } else {
            xml.skipCurrentElement();
        }
        // A malformed document ends the loops above just as an end tag would, so the error has to
        // be asked for here. If the outer loop itself ends on an error, parseSchema finds it in
        // its last check.
        if (xml.hasError())
            return xml.errorString();
    }
    // Worked out after the loop, once the type is settled. String with multipleValues becomes
    // VT_VECTOR | VT_LPWSTR, Int32 is refused, and a description with no type or with Any is
    // refused because there is nothing to make a vector of.
    if (multiple) {
        if (p.type == VT_EMPTY || p.type == VT_NULL)
            return QStringLiteral("%1: multipleValues needs a type").arg(p.name);
        if (p.type != VT_LPWSTR)
            return QStringLiteral("%1: only text properties may hold several values here").arg(p.name);
        p.type = VT_VECTOR | VT_LPWSTR;
        p.typeFlags |= PDTF_MULTIPLEVALUES;
    }
    // Left until here because displayInfo may stand before typeInfo in the file. A DateTime
    // property without a displayType comes out as PDDT_DATETIME.
    if (!displayTypeGiven)
        p.displayType = displayTypeOf(p.type);
    return std::nullopt;
}

// A schema file's state as a look-up sees it: whether it is there, its
// size and its time.
struct FileStamp {
    bool exists = false;
    qint64 size = -1;
    QDateTime modified;
    bool operator==(const FileStamp&) const = default;
};

// A directory counts as absent, like a missing path: both give the default stamp, with size -1 and
// no time.
FileStamp stampOf(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    return {true, info.size(), info.lastModified()};
}

// Parsed files, kept while their size and time stay the same.
struct CachedFile {
    FileStamp stamp;
    SchemaFile parsed;
};

// Guards g_cache. currentCatalogue() takes this lock while holding g_catalogueLock, so code under
// this lock must not ask for the catalogue, or two threads could block each other.
std::mutex g_cacheLock;
std::map<QString, CachedFile> g_cache;

SchemaFile cachedRead(const QString& path, const FileStamp& stamp)
{
    // An absent file goes straight to the reader for its error and is not cached.
    if (!stamp.exists)
        return readSchemaFile(path);
    {
        std::lock_guard lock(g_cacheLock);
        auto it = g_cache.find(path);
        if (it != g_cache.end() && it->second.stamp == stamp)
            return it->second.parsed;
    }
    // Parsed without the lock, so a slow file does not hold up other readers. Two threads may
    // parse the same file at once; the later one overwrites the entry. As the stamp is older than
    // the read, a file rewritten in between shows a different stamp next time and is read again.
    SchemaFile parsed = readSchemaFile(path);
    std::lock_guard lock(g_cacheLock);
    g_cache[path] = CachedFile{stamp, parsed};
    return parsed;
}

SchemaFile cachedRead(const QString& path) { return cachedRead(path, stampOf(path)); }

// Names are matched without regard to case. Whatever stores or looks up a name must fold it here,
// or "system.title" would miss System.Title.
QString foldedName(QStringView name) { return name.toString().toCaseFolded(); }

// A property is identified by both parts together. The pair form is what the ordered containers
// compare.
std::pair<GUID, DWORD> keyPair(const PROPERTYKEY& key) { return {key.fmtid, key.pid}; }

// The value name is the SHA-1 of the path as 40 hex digits, so the same path gives the same name
// and recording it again overwrites the value instead of adding one. The path must be normalised
// first: another spelling of it gives another name.
QString valueNameFor(const QString& path)
{
    return QString::fromLatin1(QCryptographicHash::hash(QFile::encodeName(path), QCryptographicHash::Sha1).toHex());
}

// Follows links and removes ".." so that different spellings of one file agree. That works only
// while the file exists; for a missing one the canonical path is empty and the absolute path is
// used, with its links unresolved.
QString normalPath(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(info.absoluteFilePath()).absoluteFilePath() : canonical;
}

} // namespace

// Built on the first call and shared from then on; the language makes that first call safe between
// threads. Callers get a reference to constant data, and an index copies it before changing
// labels.
const std::vector<PropertyInfo>& builtinProperties()
{
    static const std::vector<PropertyInfo> table = makeBuiltins();
    return table;
}

// Members are initialised in the order the class declares them, so m_all must be declared before
// m_builtinCount, whose value is taken from it. Positions below m_builtinCount stay the built-in
// rows, because merge() appends at the end and removes nothing.
PropertyIndex::PropertyIndex() : m_all(builtinProperties()), m_builtinCount(m_all.size())
{
    for (size_t i = 0; i < m_all.size(); ++i) {
        m_names.insert(foldedName(m_all[i].name), i);
        m_keys.emplace(keyPair(m_all[i].key), i);
    }
}

std::optional<size_t> PropertyIndex::nameAt(const QString& name) const
{
    const auto it = m_names.constFind(foldedName(name));
    return it == m_names.cend() ? std::nullopt : std::optional<size_t>(*it);
}

std::optional<size_t> PropertyIndex::keyAt(const PROPERTYKEY& key) const
{
    const auto it = m_keys.find(keyPair(key));
    return it == m_keys.end() ? std::nullopt : std::optional<size_t>(it->second);
}

// Names and keys held are each held once, so an entry meets at most one held
// entry by its name and one by its key. It is taken when it meets none (it
// is new), or when it meets one built-in entry by both (it restates it).
bool PropertyIndex::accepts(const PropertyInfo& p) const
{
    const auto byName = nameAt(p.name);
    const auto byKey = keyAt(p.key);
    if (!byName && !byKey)
        return true;
    // Compares two optional positions. One match alone is unequal and refused; two equal ones are
    // both set here, so the dereference holds. An entry with System.Title's name and
    // System.Subject's key meets two rows and is refused. One that repeats a row from another
    // schema file is refused too, since its position is not below the built-in count.
    return byName == byKey && *byName < m_builtinCount;
}

bool PropertyIndex::merge(const PropertyInfo& p)
{
    if (!accepts(p))
        return false;
    // After accepts(), a known name can only be a built-in row with the same key. If a schema
    // restates System.Title with the label "Titel", the label changes and VT_LPWSTR stays. Empty
    // labels leave the table's text. If several files restate a row, the last one merged sets the
    // label.
    if (const auto at = nameAt(p.name)) {
        // Labels (translated) and indexing come from the schema; the type
        // and flags stay those of our table.
        if (!p.displayName.isEmpty())
            m_all[*at].displayName = p.displayName;
        if (!p.editInvitation.isEmpty())
            m_all[*at].editInvitation = p.editInvitation;
        return true;
    }
    // Both maps take the current size as the position, so they must be filled before push_back
    // makes the vector longer.
    m_names.insert(foldedName(p.name), m_all.size());
    m_keys.emplace(keyPair(p.key), m_all.size());
    m_all.push_back(p);
    return true;
}

// The pointer leads into m_all: it lasts no longer than the index, and a later merge() that adds a
// row may move the storage. Null means no such name.
const PropertyInfo* PropertyIndex::byName(QStringView name) const
{
    const auto at = nameAt(name.toString());
    return at ? &m_all[*at] : nullptr;
}

const PropertyInfo* PropertyIndex::byKey(const PROPERTYKEY& key) const
{
    const auto at = keyAt(key);
    return at ? &m_all[*at] : nullptr;
}

QString schemaRegistrationKey()
{
    return QStringLiteral("Software\\PDFTessivo\\PropertySystem\\PropertySchema");
}

// All or nothing: the first bad description refuses the whole file. Unknown elements are skipped,
// both beside the lists and inside them, and several propertyDescriptionList elements add up to
// one set of properties.
SchemaFile parseSchema(const QByteArray& bytes)
{
    QXmlStreamReader xml(bytes);
    if (!xml.readNextStartElement())
        return invalid(xml.hasError() ? xml.errorString() : QStringLiteral("no root element"));
    if (xml.name() != u"schema")
        return invalid(QStringLiteral("the root element is not schema"));
    SchemaFile f;
    QSet<QString> names;
    std::set<std::pair<GUID, DWORD>> keys;
    bool sawList = false;
    while (xml.readNextStartElement()) {
        if (xml.name() != u"propertyDescriptionList") {
            xml.skipCurrentElement();
            continue;
        }
        sawList = true;
        while (xml.readNextStartElement()) {
            if (xml.name() != u"propertyDescription") {
                xml.skipCurrentElement();
                continue;
            }
            // Tested before the next description is read, so the result holds at most
            // kMaxSchemaEntries properties.
            if (f.properties.size() == kMaxSchemaEntries)
                return invalid(QStringLiteral("more than %1 property descriptions").arg(kMaxSchemaEntries));
            PropertyInfo p;
            if (auto why = readDescription(xml, p))
                return invalid(*why);
            // Name and key must each be new within the file. Two descriptions with different names
            // but one formatID and propID are refused, as are two names that differ only in case.
            const bool newName = !names.contains(foldedName(p.name));
            if (!newName || !keys.insert(keyPair(p.key)).second)
                return invalid(QStringLiteral("%1 is described twice").arg(p.name));
            names.insert(foldedName(p.name));
            f.properties.push_back(p);
        }
    }
    // A broken or cut-off document stops the loops just as a proper end does. Without this check
    // the descriptions read up to that point would pass for the complete schema.
    if (xml.hasError())
        return invalid(xml.errorString());
    if (!sawList)
        return invalid(QStringLiteral("no propertyDescriptionList"));
    return f;
}

SchemaFile readSchemaFile(const QString& path)
{
    QFile file(path);
    // Tested before opening, so that a missing file or a directory is reported as not found, and a
    // file that exists but cannot be opened as access denied.
    if (!QFileInfo(path).isFile()) {
        SchemaFile f;
        f.result = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        f.error = QStringLiteral("no such file");
        return f;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        SchemaFile f;
        f.result = E_ACCESSDENIED;
        f.error = file.errorString();
        return f;
    }
    // A schema is a few kilobytes; a huge file is no schema.
    constexpr qint64 kMaxSchemaBytes = 16 * 1024 * 1024;
    // Tested before readAll(), which would otherwise load the whole file into memory. The limit is
    // 16 MiB, and a file of exactly that size still passes.
    if (file.size() > kMaxSchemaBytes)
        return invalid(QStringLiteral("the file is too large for a schema"));
    return parseSchema(file.readAll());
}

// The paths come from the value data; the value names are used only to reach them. A missing key
// gives an empty list, and values that yield no text are passed over. The files themselves are not
// checked here.
QStringList registeredSchemaFiles()
{
    QStringList paths;
    auto key = RegKey::open(RootKey::LocalMachine, schemaRegistrationKey(), false, false);
    if (!key)
        return paths;
    for (const QString& name : key->valueNames())
        if (auto p = key->readString(name); p && !p->isEmpty())
            paths << *p;
    return paths;
}

namespace {

// The index and the list of files it was built from. The two are replaced together under
// g_catalogueLock, as the list is what tells whether the index still holds.
struct CatalogueState {
    std::vector<std::pair<QString, FileStamp>> files;
    std::shared_ptr<const PropertyIndex> index;
};

std::mutex g_catalogueLock;
CatalogueState g_catalogue;
// Atomic so that catalogueBuilds() can read it without taking the catalogue lock.
std::atomic<int> g_catalogueBuilds{0};

} // namespace

std::shared_ptr<const PropertyIndex> currentCatalogue()
{
    // The store and the files are asked at every look-up: another process
    // may have recorded or dropped a file, or rewritten one.
    std::vector<std::pair<QString, FileStamp>> files;
    for (const QString& path : registeredSchemaFiles())
        files.emplace_back(path, stampOf(path));
    std::lock_guard lock(g_catalogueLock);
    // The index is tested as well as the list: before the first build the stored list is empty,
    // and with no files recorded it would equal the new one although there is no index yet.
    if (g_catalogue.index && g_catalogue.files == files)
        return g_catalogue.index;
    // A new index is filled and then swapped in, rather than changing the old one, which other
    // callers may still hold. They keep their snapshot until they drop the pointer.
    auto index = std::make_shared<PropertyIndex>();
    for (const auto& [path, stamp] : files) {
        const SchemaFile f = cachedRead(path, stamp);
        // A file that is missing or malformed is left out and the rest are served. Its stamp stays
        // in the list, so repairing the file brings about a rebuild.
        if (FAILED(f.result))
            continue;
        for (const auto& p : f.properties)
            index->merge(p);
    }
    ++g_catalogueBuilds;
    // The list is moved only now, after the loop above has finished walking it.
    g_catalogue = CatalogueState{std::move(files), index};
    return index;
}

int catalogueBuilds() { return g_catalogueBuilds.load(); }

std::vector<PropertyInfo> allProperties()
{
    return currentCatalogue()->all();
}

// Returns a copy, because the pointer is good only while the local catalogue is held, and another
// thread may replace the shared one at that time.
std::optional<PropertyInfo> findByName(QStringView canonicalName)
{
    const auto catalogue = currentCatalogue();
    if (const PropertyInfo* p = catalogue->byName(canonicalName))
        return *p;
    return std::nullopt;
}

std::optional<PropertyInfo> findByKey(const PROPERTYKEY& key)
{
    const auto catalogue = currentCatalogue();
    if (const PropertyInfo* p = catalogue->byKey(key))
        return *p;
    return std::nullopt;
}

// Reads the file afresh rather than from the cache, so its present content is judged. Nothing is
// written until it has parsed and met no conflict. Registering the same path again succeeds and
// rewrites the same value.
HRESULT registerSchemaFile(const QString& path)
{
    if (path.isEmpty())
        return E_INVALIDARG;
    const QString normal = normalPath(path);
    const SchemaFile f = readSchemaFile(normal);
    if (FAILED(f.result))
        return f.result;

    // Check the new entries against what the other recorded files serve.
    PropertyIndex others;
    for (const QString& p : registeredSchemaFiles()) {
        // The file's own earlier record is left out; otherwise its entries would conflict with
        // themselves when it is registered again.
        if (normalPath(p) == normal)
            continue;
        const SchemaFile g = cachedRead(p);
        if (SUCCEEDED(g.result))
            for (const auto& e : g.properties)
                others.merge(e);
    }
    // Entries are tested against the others but not merged, since parseSchema has already refused
    // duplicates within the file. One conflict refuses the whole file, although currentCatalogue()
    // would drop just that entry.
    for (const auto& e : f.properties)
        if (!others.accepts(e))
            return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);

    auto key = RegKey::open(RootKey::LocalMachine, schemaRegistrationKey(), true);
    if (!key || !key->writeString(valueNameFor(normal), normal))
        return REGDB_E_WRITEREGDB;
    return S_OK;
}

// Needs the record, not the file, so a schema can be dropped after its file was deleted. A path
// that was not recorded gives TYPE_E_ELEMENTNOTFOUND.
HRESULT unregisterSchemaFile(const QString& path)
{
    if (path.isEmpty())
        return E_INVALIDARG;
    auto key = RegKey::open(RootKey::LocalMachine, schemaRegistrationKey(), false);
    if (!key)
        return TYPE_E_ELEMENTNOTFOUND;
    // The file may be gone already (no canonical path to find): the path as
    // given, made absolute, is compared with the recorded ones too.
    const QStringList candidates{normalPath(path), QFileInfo(path).absoluteFilePath()};
    // First the quick way: the value name is worked out from the path just as registration does
    // it, and no recorded path need be read.
    for (const QString& candidate : candidates) {
        const QString name = valueNameFor(candidate);
        if (key->valueExists(name))
            return key->deleteValue(name) ? S_OK : REGDB_E_WRITEREGDB;
    }
    // Then by content, for a path recorded under a value name that is not its hash. The comparison
    // is exact, and the first match is removed.
    for (const QString& name : key->valueNames()) {
        const auto recorded = key->readString(name);
        if (recorded && candidates.contains(*recorded))
            return key->deleteValue(name) ? S_OK : REGDB_E_WRITEREGDB;
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

} // namespace tessivo::platform::propsys
