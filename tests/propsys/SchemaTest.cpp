// Property-schema files: what one process records in the settings store every
// other process resolves, until it is dropped; files that cannot serve are
// refused with their reason; the probe's propsys subcommand as a process.

#include "platform/com/ComPtr.h"
#include "platform/propsys/PropSys.h"
#include "platform/propsys/PropVariantConvert.h"
#include "platform/propsys/PropertyCatalogue.h"
#include "platform/settings/SettingsStore.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace tessivo::platform;
using namespace tessivo::platform::propsys;
using namespace tessivo::test;
using tessivo::platform::com::ComPtr;

namespace {

// Every description built by description() carries this format id. The expected keys and the
// hand-written XML below repeat it as literals, so a change here must be made there too.
const char* const kFormat = "{E09F9154-B6DC-4880-933B-C965A848B489}";

// Filled by position in braces, so the order of the members matters. Leaving out the last one
// gives an indexed field; of the standard five only Security passes false.
struct Field {
    QString name;  // after "PDFTessivo.PDF."
    int propID;
    QString label;
    QString type;  // empty: no type attribute (a schema's "Any")
    bool indexed = true;
};

// One description as the manager's template writer lays it out.
QByteArray description(const Field& f, const QString& invitation = QStringLiteral("Add new data"))
{
    // Values go into the XML without escaping, so a name, label or invitation holding an
    // ampersand, a quote or an angle bracket would break the file instead of testing the parser.
    QString s;
    s += QStringLiteral("<propertyDescription name=\"PDFTessivo.PDF.%1\" formatID=\"%2\" propID=\"%3\">\r\n")
             .arg(f.name, QString::fromLatin1(kFormat))
             .arg(f.propID);
    s += QStringLiteral("<description>PDF-Tessivo %1</description>\r\n").arg(f.label);
    // The one flag sets both booleans and the index type together: true gives OnDisk, false gives
    // NotIndexed. It also decides isQueryable below, so the two elements cannot disagree.
    s += QStringLiteral("<searchInfo inInvertedIndex=\"%1\" isColumn=\"%1\" columnIndexType=\"%2\"/>\r\n")
             .arg(f.indexed ? u"true" : u"false", f.indexed ? u"OnDisk" : u"NotIndexed");
    // An empty type must drop the attribute altogether. Writing type="" would be a different input
    // from the missing attribute that FieldsWithoutATypeTakeAnyValue relies on.
    s += f.type.isEmpty()
             ? QStringLiteral("<typeInfo isViewable=\"true\" isQueryable=\"%1\"/>\r\n").arg(f.indexed ? u"true" : u"false")
             : QStringLiteral("<typeInfo type=\"%1\" isViewable=\"true\" isQueryable=\"%2\"/>\r\n")
                   .arg(f.type, f.indexed ? u"true" : u"false");
    s += QStringLiteral("<labelInfo label=\"%1\" invitationText=\"%2\"/>\r\n").arg(f.label, invitation);
    s += QStringLiteral("</propertyDescription>\r\n");
    // The bytes must be UTF-8 because schemaText() declares that encoding, and labels such as
    // "Prüfer" lie outside ASCII.
    return s.toUtf8();
}

// The descriptions are inserted as they are, so a case can pass output of description(), several
// of them joined, or hand-written XML with a required attribute left out.
QByteArray schemaText(const QByteArray& descriptions)
{
    QByteArray s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                   "<!--\r\n\r\n\tThis propdesc file contains the descriptions of PDF-Tessivo custom metadata "
                   "properties.\r\n-->\r\n"
                   "<schema xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                   "xmlns=\"http://schemas.microsoft.com/windows/2006/propertydescription\" schemaVersion=\"1.0\">\r\n"
                   "\t<propertyDescriptionList publisher=\"QMX Software\" product=\"PDF-Tessivo\">\r\n";
    s += descriptions;
    s += "\t</propertyDescriptionList>\r\n</schema>\t";
    return s;
}

// The five standard descriptions (labels as a translated manager writes
// them) and two custom fields.
QByteArray standardDescriptions()
{
    // Ids 100 to 104 match the properties the platform knows without any file, so recording these
    // adds nothing to the non-system count. Only Creator has a label unlike the built-in one,
    // which lets a case see whether the file's label or the built-in one is served.
    return description({"Creator", 100, QString::fromUtf8("PDF-Ersteller"), "String"})
         + description({"Producer", 101, "PDF Producer", "String"})
         + description({"CreationDate", 102, "PDF Creation Date", "DateTime"})
         + description({"ModDate", 103, "PDF Modification Date", "DateTime"})
         + description({"Security", 104, "PDF Security", "Byte", false});
}

QByteArray twoCustomFields()
{
    // The two custom fields take the next free ids, 105 and 106. With the five standard ones this
    // makes the 7 non-system properties that the cases count.
    return schemaText(standardDescriptions() + description({"Reviewer", 105, QString::fromUtf8("Prüfer"), "String"})
                      + description({"Approved", 106, "Approved on", "DateTime"}));
}

QString writeSchema(const QString& leaf, const QByteArray& text)
{
    // A failed write is only noted with EXPECT, since a fatal ASSERT cannot be used in a function
    // that returns a value. The path is returned either way.
    const QString path = testTempDir() + u'/' + leaf;
    EXPECT_TRUE(writeFileBytes(path, text));
    return path;
}

// Gives the outcome as one string, either the key as "{format id} id" or the failed call's HRESULT
// in hex. One comparison can therefore check a hit or an exact failure, and a mismatch prints
// readably.
QString keyOf(const char16_t* name, HRESULT* result = nullptr)
{
    PROPERTYKEY k{};
    const HRESULT hr = PSGetPropertyKeyFromName(name, &k);
    if (result)
        *result = hr;
    if (FAILED(hr))
        return hresultText(hr);
    WCHAR buf[PKEYSTR_MAX];
    EXPECT_EQ(PSStringFromPropertyKey(k, buf, PKEYSTR_MAX), S_OK);
    return fromWide(buf);
}

QString displayNameOf(const char16_t* name)
{
    // The two placeholders keep an unknown property apart from one that is known but yields no
    // display name.
    ComPtr<IPropertyDescription> d;
    if (FAILED(PSGetPropertyDescriptionByName(name, IPropertyDescription::iid, d.putVoid())))
        return QStringLiteral("<none>");
    LPWSTR text = nullptr;
    if (FAILED(d->GetDisplayName(&text)))
        return QStringLiteral("<no name>");
    const QString s = fromWide(text);
    // The returned text belongs to the caller and is released with the COM task allocator, after
    // fromWide() has made the QString from it.
    CoTaskMemFree(text);
    return s;
}

UINT nonSystemCount()
{
    // Counts what PDEF_NONSYSTEM lists: 5 with no file recorded, plus one for each custom field.
    // If the enumeration fails, the failure is noted and the count stays 0, because the list is
    // tested before use.
    ComPtr<IPropertyDescriptionList> list;
    EXPECT_EQ(PSEnumeratePropertyDescriptions(PDEF_NONSYSTEM, IPropertyDescriptionList::iid, list.putVoid()), S_OK);
    UINT n = 0;
    if (list)
        list->GetCount(&n);
    return n;
}

HRESULT registerFile(const QString& path)
{
    // The temporary UTF-16 string lives until the end of the full expression, so the pointer stays
    // valid for the whole call. Storing c_str() in a variable first would leave it dangling.
    return PSRegisterPropertySchema(path.toStdU16String().c_str());
}

HRESULT unregisterFile(const QString& path)
{
    return PSUnregisterPropertySchema(path.toStdU16String().c_str());
}

// The key for id 106, whichever field holds it. It is Approved in twoCustomFields(), but Pages2
// once FilesAreReadAsTheyAreNow has rewritten its file.
const QString kApprovedKey = QStringLiteral("{E09F9154-B6DC-4880-933B-C965A848B489} 106");

// Each case starts and ends with nothing recorded, also when the cases share
// one process (and so one settings root).
class PropertySchema : public ::testing::Test {
protected:
    // A fatal failure here skips the case's body, so no case runs on top of someone else's
    // records. TearDown still runs and clears them for the next case.
    void SetUp() override { ASSERT_TRUE(registeredSchemaFiles().isEmpty()); }
    // Removes the whole registration key instead of unregistering file by file. Cases may thus end
    // with files still recorded, or stop early at a failed ASSERT, without affecting the next one.
    void TearDown() override { RegKey::remove(RootKey::LocalMachine, schemaRegistrationKey()); }
};

} // namespace

TEST_F(PropertySchema, RecordedByOneProcessResolvesInAnotherUntilDropped)
{
    const QString path = writeSchema("PDFTessivo.propdesc", twoCustomFields());
    // The file exists but is not recorded yet, so the name must be unknown. 0x8002802B is
    // TYPE_E_ELEMENTNOTFOUND, the answer for a name that no source describes.
    EXPECT_EQ(keyOf(u"PDFTessivo.PDF.Reviewer"), QStringLiteral("0x8002802B"));

    // The recording is done in a child process, so this process can learn of it only through the
    // shared store and the file. ASSERT is used because every later check depends on it.
    const ProcessResult reg = runProbe({"propsys", "register", path});
    ASSERT_EQ(reg.exitCode, 0) << reg.out.constData() << reg.err.constData();

    EXPECT_EQ(keyOf(u"PDFTessivo.PDF.Reviewer"), QStringLiteral("{E09F9154-B6DC-4880-933B-C965A848B489} 105"));
    // Look-up ignores case: the file spells the name PDFTessivo.PDF.Approved.
    EXPECT_EQ(keyOf(u"pdftessivo.pdf.APPROVED"), kApprovedKey);
    EXPECT_EQ(displayNameOf(u"PDFTessivo.PDF.Approved"), QStringLiteral("Approved on"));
    EXPECT_EQ(displayNameOf(u"PDFTessivo.PDF.Reviewer"), QString::fromUtf8("Prüfer"));
    // The schema's translated label replaces our table's for a standard property.
    EXPECT_EQ(displayNameOf(u"PDFTessivo.PDF.Creator"), QString::fromUtf8("PDF-Ersteller"));
    // Five standard properties plus Reviewer and Approved. A result of 12 would mean the file's
    // standard descriptions were added beside the built-in ones instead of replacing them.
    EXPECT_EQ(nonSystemCount(), 7u);

    ComPtr<IPropertyDescription> approved;
    // The same property is now fetched by its key, which checks the second way in. Type "DateTime"
    // in the file must come out as VT_FILETIME with a date-time display type.
    const PROPERTYKEY key{guidLiteral("{E09F9154-B6DC-4880-933B-C965A848B489}"), 106};
    ASSERT_EQ(PSGetPropertyDescription(key, IPropertyDescription::iid, approved.putVoid()), S_OK);
    VARTYPE vt = 0;
    ASSERT_EQ(approved->GetPropertyType(&vt), S_OK);
    EXPECT_EQ(vt, VT_FILETIME);
    PROPDESC_DISPLAYTYPE dt{};
    ASSERT_EQ(approved->GetDisplayType(&dt), S_OK);
    EXPECT_EQ(dt, PDDT_DATETIME);
    LPWSTR invitation = nullptr;
    ASSERT_EQ(approved->GetEditInvitation(&invitation), S_OK);
    // This is the default argument of description(), so it shows that invitationText from the file
    // gets through.
    EXPECT_EQ(fromWide(invitation), QStringLiteral("Add new data"));
    CoTaskMemFree(invitation);

    // A third process sees the same.
    const ProcessResult seen = runProbe({"propsys", "key", "PDFTessivo.PDF.Approved"});
    EXPECT_EQ(seen.exitCode, 0);
    EXPECT_EQ(seen.out, (kApprovedKey + u'\n').toUtf8());

    const ProcessResult unreg = runProbe({"propsys", "unregister", path});
    ASSERT_EQ(unreg.exitCode, 0) << unreg.out.constData();

    // Dropping the file takes the custom names away, while Creator stays known and returns to its
    // built-in label. The count falls from 7 to 5.
    EXPECT_EQ(keyOf(u"PDFTessivo.PDF.Reviewer"), QStringLiteral("0x8002802B"));
    EXPECT_EQ(keyOf(u"PDFTessivo.PDF.Approved"), QStringLiteral("0x8002802B"));
    EXPECT_EQ(displayNameOf(u"PDFTessivo.PDF.Creator"), QStringLiteral("PDF Creator"));
    EXPECT_EQ(nonSystemCount(), 5u);
    const ProcessResult gone = runProbe({"propsys", "key", "PDFTessivo.PDF.Approved"});
    // The probe ends with 3 when the call itself fails and prints the HRESULT on standard output.
    // A usage error ends with 1 instead, as the last test checks.
    EXPECT_EQ(gone.exitCode, 3);
    EXPECT_EQ(gone.out, QByteArray("0x8002802B\n"));
}

TEST_F(PropertySchema, RecordedHereIsSeenByTheProbe)
{
    const QString path = writeSchema("here.propdesc", twoCustomFields());
    ASSERT_EQ(registerFile(path), S_OK);
    // Recording the same file again changes nothing.
    ASSERT_EQ(registerFile(QDir(testTempDir()).filePath("./here.propdesc")), S_OK);
    // The second call spelled the path with an extra "./", so one entry here shows that files are
    // compared by where they are and not by the text of the path.
    EXPECT_EQ(registeredSchemaFiles().size(), 1);
    const ProcessResult seen = runProbe({"propsys", "key", "PDFTessivo.PDF.Approved"});
    EXPECT_EQ(seen.exitCode, 0);
    EXPECT_EQ(seen.out, (kApprovedKey + u'\n').toUtf8());
    ASSERT_EQ(unregisterFile(path), S_OK);
    // A second drop is reported as not found and not as success, so a caller can tell that nothing
    // was recorded. The probe gives the same answer below.
    EXPECT_EQ(unregisterFile(path), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(runProbe({"propsys", "key", "PDFTessivo.PDF.Approved"}).exitCode, 3);
    const ProcessResult again = runProbe({"propsys", "unregister", path});
    EXPECT_EQ(again.exitCode, 3);
    EXPECT_EQ(again.out, QByteArray("0x8002802B\n"));
}

TEST_F(PropertySchema, FilesThatCannotServeAreRefused)
{
    // An empty text stands for a missing file, so this table cannot hold a row for a file that
    // exists but has no content.
    struct Row {
        const char* what;
        QByteArray text; // empty: no file at all
        HRESULT hr;
    };
    // The two reasons separate a file that is bad in itself from one that reads well but claims a
    // name or id already in use. As HRESULTs they are 0x8007000D and 0x800700B7.
    const HRESULT invalid = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    const HRESULT taken = HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    // Always writes the PDFTessivo.PDF. prefix and a format id, so the rows that lack a name or a
    // format id spell out their XML by hand.
    const auto one = [](const Field& f) { return schemaText(description(f)); };
    // The "cut short" row keeps 200 bytes, which end inside the schema element's first namespace
    // attribute, before any description. In the last two rows Creator is claimed with 110 instead
    // of 100, and 100 is claimed by Writer, so name and id are each guarded on their own.
    const Row rows[] = {
        {"missing file", QByteArray(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"not XML", "this is no schema", invalid},
        {"cut short", schemaText(description({"A", 105, "A", "String"})).left(200), invalid},
        {"other root", "<propertyDescriptionList/>", invalid},
        {"no list", "<schema/>", invalid},
        {"unknown type", one({"A", 105, "A", "Text"}), invalid},
        {"pid 1", one({"A", 1, "A", "String"}), invalid},
        {"pid not a number", one({"A", -3, "A", "String"}), invalid},
        {"no format id",
         schemaText("<propertyDescription name=\"X.Y\" propID=\"5\"><labelInfo label=\"Y\"/></propertyDescription>"),
         invalid},
        {"no name",
         schemaText("<propertyDescription formatID=\"{E09F9154-B6DC-4880-933B-C965A848B489}\" propID=\"105\"/>"),
         invalid},
        {"bad boolean",
         schemaText("<propertyDescription name=\"X.Y\" formatID=\"{E09F9154-B6DC-4880-933B-C965A848B489}\" "
                    "propID=\"105\"><typeInfo type=\"String\" isInnate=\"maybe\"/></propertyDescription>"),
         invalid},
        {"same id twice",
         schemaText(description({"A", 105, "A", "String"}) + description({"B", 105, "B", "String"})), invalid},
        {"same name twice",
         schemaText(description({"A", 105, "A", "String"}) + description({"A", 106, "A", "String"})), invalid},
        {"a standard name with another id", one({"Creator", 110, "Creator", "String"}), taken},
        {"a standard id under another name", one({"Writer", 100, "Writer", "String"}), taken},
    };
    int i = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The counter moves only when a file is written, so the missing-file row uses no number
        // and the others become bad0, bad1 and so on.
        const QString path = r.text.isEmpty() ? testTempDir() + "/absent.propdesc"
                                              : writeSchema(QStringLiteral("bad%1.propdesc").arg(i++), r.text);
        // Both sides are turned into text so that a mismatch shows the codes in hex. The check
        // after it makes sure that a refused file leaves no record behind.
        EXPECT_EQ(hresultText(registerFile(path)), hresultText(r.hr));
        EXPECT_TRUE(registeredSchemaFiles().isEmpty());
    }
    // A system property's key claimed under our name clashes too.
    const QString systemKey = writeSchema(
        "systemkey.propdesc",
        schemaText("<propertyDescription name=\"PDFTessivo.PDF.Title\" formatID=\"{F29F85E0-4FF9-1068-AB91-"
                   "08002B27B3D9}\" propID=\"2\"><typeInfo type=\"String\"/></propertyDescription>"));
    // This key is the one System.Title resolves to, so the clash check also covers system
    // properties and not just the five PDF ones.
    EXPECT_EQ(registerFile(systemKey), taken);
    // Null and empty are separate inputs: an empty QString reaches the call as a valid pointer to
    // an empty string, not as a null pointer.
    EXPECT_EQ(PSRegisterPropertySchema(nullptr), E_INVALIDARG);
    EXPECT_EQ(registerFile(QString()), E_INVALIDARG);
}

TEST_F(PropertySchema, TwoFilesMayNotDescribeOneProperty)
{
    const QString first = writeSchema("first.propdesc", twoCustomFields());
    ASSERT_EQ(registerFile(first), S_OK);
    const QString second = writeSchema("second.propdesc",
                                       schemaText(description({"Reviewer", 105, "Reviewer", "String"})));
    // The second file agrees with the first on name, id and type and differs only in its label,
    // yet it is refused. A property may come from one recorded file at most.
    EXPECT_EQ(registerFile(second), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
    const QString third = writeSchema("third.propdesc", schemaText(description({"Budget", 120, "Budget", "Double"})));
    EXPECT_EQ(registerFile(third), S_OK);
    EXPECT_EQ(keyOf(u"PDFTessivo.PDF.Budget"), QStringLiteral("{E09F9154-B6DC-4880-933B-C965A848B489} 120"));
    // The first and third files are recorded and the refused second is not. The count is 5
    // standard, 2 from the first file and 1 from the third, so 8.
    EXPECT_EQ(registeredSchemaFiles().size(), 2);
    EXPECT_EQ(nonSystemCount(), 8u);
}

TEST_F(PropertySchema, FilesAreReadAsTheyAreNow)
{
    const QString path = writeSchema("live.propdesc", twoCustomFields());
    ASSERT_EQ(registerFile(path), S_OK);
    // Checked before the rewrite, so that finding Pages2 afterwards can only come from the file's
    // new content.
    EXPECT_EQ(keyOf(u"PDFTessivo.PDF.Pages2"), QStringLiteral("0x8002802B"));

    // The manager rewrites the installed file: a field moved down, one added.
    ASSERT_TRUE(writeFileBytes(path, schemaText(standardDescriptions()
                                                + description({"Approved", 105, "Approved on", "DateTime"})
                                                + description({"Pages2", 106, "Second count", "Int32"}))));
    // Nothing was registered again after the rewrite. Reviewer is gone, Approved moved from 106 to
    // 105, and Pages2 took over 106, so a stale answer would show up in each of the three.
    EXPECT_EQ(keyOf(u"PDFTessivo.PDF.Reviewer"), QStringLiteral("0x8002802B"));
    EXPECT_EQ(keyOf(u"PDFTessivo.PDF.Approved"), QStringLiteral("{E09F9154-B6DC-4880-933B-C965A848B489} 105"));
    EXPECT_EQ(keyOf(u"PDFTessivo.PDF.Pages2"), kApprovedKey);

    // A file that no longer reads serves nothing, and neither does a deleted
    // one; it can still be dropped.
    ASSERT_TRUE(writeFileBytes(path, "<schema><propertyDescriptionList>"));
    // The elements are left unclosed, so the whole file counts for nothing. The look-up gives the
    // usual not-found answer and not a parse error.
    EXPECT_EQ(keyOf(u"PDFTessivo.PDF.Approved"), QStringLiteral("0x8002802B"));
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(keyOf(u"PDFTessivo.PDF.Approved"), QStringLiteral("0x8002802B"));
    EXPECT_EQ(nonSystemCount(), 5u);
    // Dropping goes by the recorded path and must not need the file, or the entry of a deleted
    // file could never be removed.
    EXPECT_EQ(unregisterFile(path), S_OK);
    EXPECT_TRUE(registeredSchemaFiles().isEmpty());
}

TEST_F(PropertySchema, FieldsWithoutATypeTakeAnyValue)
{
    // A custom field made plainly writes no type attribute: "Any".
    const QString path = writeSchema("any.propdesc", schemaText(description({"Note", 105, "Note", QString()})
                                                                + description({"Tags2", 107, "More tags", "String"})));
    ASSERT_EQ(registerFile(path), S_OK);
    ComPtr<IPropertyDescription> note;
    ASSERT_EQ(PSGetPropertyDescriptionByName(u"PDFTessivo.PDF.Note", IPropertyDescription::iid, note.putVoid()), S_OK);
    // Starts at 99 because the expected VT_EMPTY is 0; a variable starting at zero would pass even
    // if the call wrote nothing.
    VARTYPE vt = 99;
    ASSERT_EQ(note->GetPropertyType(&vt), S_OK);
    EXPECT_EQ(vt, VT_EMPTY);
    PROPVARIANT v{};
    InitPropVariantFromInt32(12, &v);
    // With no declared type there is nothing to convert to, so the value stays VT_I4 and already
    // counts as canonical. A 32-bit integer owns no memory, so the variant needs no clearing.
    EXPECT_EQ(note->CoerceToCanonicalValue(&v), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(note->IsValueCanonical(v), S_OK);
}

TEST_F(PropertySchema, SeveralValuesAndDisplaySettingsAreRead)
{
    // Written by hand because description() has no way to express display settings, multiple
    // values, isInnate or an enumeration.
    const QByteArray text = schemaText(
        "<propertyDescription name=\"PDFTessivo.PDF.People\" formatID=\"{E09F9154-B6DC-4880-933B-C965A848B489}\" "
        "propID=\"105\">\r\n"
        "<displayInfo defaultColumnWidth=\"35\" displayType=\"String\" alignment=\"Right\">"
        "<enumeratedList><enum value=\"a\" text=\"A\"/></enumeratedList></displayInfo>\r\n"
        "<searchInfo inInvertedIndex=\"true\" isColumn=\"true\"/>\r\n"
        "<typeInfo type=\"String\" multipleValues=\"true\" isInnate=\"true\" isViewable=\"true\" "
        "isQueryable=\"false\"/>\r\n"
        "<labelInfo label=\"People\"/>\r\n"
        "</propertyDescription>\r\n");
    const QString path = writeSchema("people.propdesc", text);
    ASSERT_EQ(registerFile(path), S_OK);
    ComPtr<IPropertyDescription> d;
    ASSERT_EQ(PSGetPropertyDescriptionByName(u"PDFTessivo.PDF.People", IPropertyDescription::iid, d.putVoid()), S_OK);
    VARTYPE vt = 0;
    ASSERT_EQ(d->GetPropertyType(&vt), S_OK);
    // "String" alone would be VT_LPWSTR; multipleValues="true" adds the vector flag.
    EXPECT_EQ(vt, VT_VECTOR | VT_LPWSTR);
    PROPDESC_TYPE_FLAGS flags{};
    ASSERT_EQ(d->GetTypeFlags(PDTF_MASK_ALL, &flags), S_OK);
    // An exact comparison over the full mask: the three attributes set to true appear,
    // isQueryable="false" does not, and an extra flag would fail as well.
    EXPECT_EQ(DWORD(flags), DWORD(PDTF_MULTIPLEVALUES | PDTF_ISINNATE | PDTF_ISVIEWABLE));
    UINT width = 0;
    ASSERT_EQ(d->GetDefaultColumnWidth(&width), S_OK);
    EXPECT_EQ(width, 35u);
    PROPDESC_VIEW_FLAGS view{};
    ASSERT_EQ(d->GetViewFlags(&view), S_OK);
    EXPECT_EQ(view, PDVF_RIGHTALIGN);
    // No invitation in the file: none is made up.
    LPWSTR invitation = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(d->GetEditInvitation(&invitation), E_NOTIMPL);
    EXPECT_EQ(invitation, nullptr);
    // The file's enumeration: one entry, its value in the property's type.
    ComPtr<IPropertyEnumTypeList> list;
    ASSERT_EQ(d->GetEnumTypeList(IPropertyEnumTypeList::iid, list.putVoid()), S_OK);
    UINT count = 0;
    ASSERT_EQ(list->GetCount(&count), S_OK);
    ASSERT_EQ(count, 1u);
    ComPtr<IPropertyEnumType> entry;
    ASSERT_EQ(list->GetAt(0, IPropertyEnumType::iid, entry.putVoid()), S_OK);
    // Starts at 9 since the expected kind is 0, PET_DISCRETEVALUE, which is what a plain enum
    // element with a single value means.
    DWORD kind = 9;
    ASSERT_EQ(entry->GetEnumType(&kind), S_OK);
    EXPECT_EQ(kind, 0u);
    LPWSTR shown = nullptr;
    ASSERT_EQ(entry->GetDisplayText(&shown), S_OK);
    EXPECT_EQ(fromWide(shown), QStringLiteral("A"));
    CoTaskMemFree(shown);
    // The only entry has index 0, so index 1 is the first one out of range.
    EXPECT_EQ(list->GetAt(1, IPropertyEnumType::iid, entry.putVoid()), E_INVALIDARG);
}

namespace {

// A schema of count descriptions named prefix + i, with ids from 2 in their
// own format id.
QByteArray manyDescriptions(int count, const char* prefix, const char* formatId)
{
    // Entry i gets id i + 2, because ids below 2 are reserved and the parser refuses id 1. The %2
    // marker appears twice and one arg() call fills both, which keeps name and label in step.
    QByteArray s;
    for (int i = 0; i < count; ++i)
        s += QStringLiteral("<propertyDescription name=\"%1%2\" formatID=\"%3\" propID=\"%4\">"
                            "<typeInfo type=\"String\" isViewable=\"true\"/><labelInfo label=\"P%2\"/>"
                            "</propertyDescription>\n")
                 .arg(QLatin1String(prefix))
                 .arg(i)
                 .arg(QLatin1String(formatId))
                 .arg(i + 2)
                 .toUtf8();
    return schemaText(s);
}

} // namespace

// One schema holds at most kMaxSchemaEntries descriptions; one more makes the
// file invalid, and recording it fails with the file's reason.
TEST_F(PropertySchema, ASchemaAboveTheEntryCapIsRefused)
{
    // The counts 4096 and 4097 and the error text below are literals. If the cap changes, this
    // stops the case at once instead of letting it test the wrong boundary.
    ASSERT_EQ(kMaxSchemaEntries, 4096u);
    const char* format = "{11111111-2222-3333-4444-555555555555}";
    const QByteArray atCap = manyDescriptions(4096, "Audit.Big.P", format);
    const QByteArray aboveCap = manyDescriptions(4097, "Audit.Big.P", format);
    // Parsing directly shows the reason as text, which registration reduces to an HRESULT. The
    // list must be empty too: a file over the cap is not served in part.
    const SchemaFile above = parseSchema(aboveCap);
    EXPECT_EQ(above.result, HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    EXPECT_EQ(above.error, QStringLiteral("more than 4096 property descriptions"));
    EXPECT_TRUE(above.properties.empty());
    EXPECT_EQ(registerFile(writeSchema("above.propdesc", aboveCap)), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    EXPECT_TRUE(registeredSchemaFiles().isEmpty());

    // Exactly 4096 is still accepted, which fixes the limit from the other side.
    ASSERT_EQ(parseSchema(atCap).properties.size(), 4096u);
    ASSERT_EQ(registerFile(writeSchema("at.propdesc", atCap)), S_OK);
    // The last entry has number 4095 and so id 4095 + 2 = 4097. The lower-case name also finds it.
    EXPECT_EQ(keyOf(u"audit.big.p4095"), QStringLiteral("{11111111-2222-3333-4444-555555555555} 4097"));
    // Names are told apart without case within one file too.
    EXPECT_EQ(parseSchema(schemaText(description({"A", 105, "A", "String"}) +
                                     description({"a", 106, "a", "String"})))
                  .error,
              QStringLiteral("PDFTessivo.PDF.a is described twice"));
}

// Look-ups build the catalogue once for each change of the recorded files,
// made here or by another process, and answer from it until the next change.
TEST_F(PropertySchema, TheCatalogueIsBuiltOncePerChange)
{
    const QString first = writeSchema("first.propdesc", manyDescriptions(4000, "Audit.First.P",
                                                                         "{11111111-2222-3333-4444-555555555555}"));
    ASSERT_EQ(registerFile(first), S_OK);
    // The counter is compared with this starting value, since earlier cases in the same process
    // may have raised it. It is read after recording and before any look-up, so the first look-up
    // accounts for the single build.
    const int before = catalogueBuilds();
    // Steps of 7 give 572 look-ups from 0 to 3997, spread over the file. Together with the system
    // property and the enumeration they must share one build.
    for (int i = 0; i < 4000; i += 7)
        ASSERT_EQ(keyOf(QStringLiteral("Audit.First.P%1").arg(i).toStdU16String().c_str()),
                  QStringLiteral("{11111111-2222-3333-4444-555555555555} %1").arg(i + 2));
    EXPECT_EQ(keyOf(u"System.Title"), QStringLiteral("{F29F85E0-4FF9-1068-AB91-08002B27B3D9} 2"));
    // 4000 from the file and the five standard ones.
    EXPECT_EQ(nonSystemCount(), 4005u);
    EXPECT_EQ(catalogueBuilds(), before + 1);

    // Another process records a second file: the next look-up sees it.
    const QString second = writeSchema("second.propdesc", manyDescriptions(4000, "Audit.Second.P",
                                                                           "{66666666-2222-3333-4444-555555555555}"));
    const ProcessResult reg = runProbe({"propsys", "register", second});
    ASSERT_EQ(reg.exitCode, 0) << reg.out.constData() << reg.err.constData();
    EXPECT_EQ(keyOf(u"Audit.Second.P3999"), QStringLiteral("{66666666-2222-3333-4444-555555555555} 4001"));
    EXPECT_EQ(keyOf(u"Audit.First.P0"), QStringLiteral("{11111111-2222-3333-4444-555555555555} 2"));
    EXPECT_EQ(nonSystemCount(), 8005u);
    // The child's change costs this process one build, however many look-ups follow it.
    EXPECT_EQ(catalogueBuilds(), before + 2);

    // A recorded file rewritten: its new content.
    ASSERT_TRUE(writeFileBytes(first, twoCustomFields()));
    // Rewriting touches only the file, not the list of recorded files, so the catalogue must
    // notice changed content as well as changed records.
    EXPECT_EQ(keyOf(u"Audit.First.P0"), QStringLiteral("0x8002802B"));
    EXPECT_EQ(keyOf(u"PDFTessivo.PDF.Approved"), kApprovedKey);
    EXPECT_EQ(catalogueBuilds(), before + 3);

    // Another process drops the second file.
    const ProcessResult unreg = runProbe({"propsys", "unregister", second});
    ASSERT_EQ(unreg.exitCode, 0) << unreg.out.constData();
    EXPECT_EQ(keyOf(u"Audit.Second.P3999"), QStringLiteral("0x8002802B"));
    // The second file's 4000 are gone. What remains is the five standard properties and the two
    // custom fields the first file now holds.
    EXPECT_EQ(nonSystemCount(), 7u);
    EXPECT_EQ(catalogueBuilds(), before + 4);
}

// Needs no fixture, as nothing gets recorded: the one register row names a file that does not
// exist.
TEST(ProbePropsys, ConvertsAndReportsFailures)
{
    struct Row {
        QStringList args;
        int exitCode;
        QByteArray out;
    };
    // The date row moves 10:00 at +02:00 to 08:00 UTC. "abc" is no number and gives a type
    // mismatch, 0x80020005, while 300 exceeds the 255 of VT_UI1 and 1e999 exceeds a double, so
    // both give the overflow code 0x8002000A.
    const Row rows[] = {
        {{"convert", "VT_LPWSTR", "2024-01-31T10:00:00+02:00", "VT_FILETIME"}, 0, "2024/01/31:08:00:00.000\n"},
        {{"convert", "VT_LPWSTR", "1", "VT_BOOL"}, 0, "True\n"},
        {{"convert", "VT_I4", "-12", "VT_R8"}, 0, "-12\n"},
        {{"convert", "VT_LPWSTR", "a;b", "VT_VECTOR|VT_LPWSTR"}, 0, "a; b\n"},
        {{"convert", "VT_LPWSTR", "abc", "VT_I4"}, 3, "0x80020005\n"},
        {{"convert", "VT_I4", "300", "VT_UI1"}, 3, "0x8002000A\n"},
        {{"convert", "VT_R8", "1e999", "VT_LPWSTR"}, 3, "0x8002000A\n"},
        {{"key", "System.Document.PageCount"}, 0, "{F29F85E0-4FF9-1068-AB91-08002B27B3D9} 14\n"},
        {{"key", "System.Nothing"}, 3, "0x8002802B\n"},
        {{"register", testTempDir() + "/none.propdesc"}, 3, "0x80070002\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.args.join(' ').toStdString());
        const ProcessResult p = runProbe(QStringList{"propsys"} + r.args);
        EXPECT_EQ(p.exitCode, r.exitCode) << p.err.constData();
        EXPECT_EQ(p.out, r.out);
    }
    // A type name that does not exist is a usage error, not a failed call.
    const ProcessResult bad = runProbe({"propsys", "convert", "VT_TEXT", "1", "VT_I4"});
    EXPECT_EQ(bad.exitCode, 1);
    // Standard output stays empty on a usage error, so a script reading it never takes a message
    // for a result.
    EXPECT_TRUE(bad.out.isEmpty());
}
