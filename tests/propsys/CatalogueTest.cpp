// The property catalogue: every name the program uses resolves to its
// published key (checked against the SDK header propkey.h where it lists the
// key), the five PDFTessivo.PDF properties carry the schema's keys and types,
// and descriptions answer what callers ask of them.

#include "platform/com/ComPtr.h"
#include "platform/propsys/PropSys.h"
#include "platform/propsys/PropVariantConvert.h"

#include "TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <map>

using namespace tessivo::platform;
using namespace tessivo::platform::propsys;
using tessivo::platform::com::ComPtr;

namespace {

// Drives the property lookup functions with expected values and checks what the returned
// descriptions and lists say. Two tables of KeyRow feed the catalogue tests: a name gives a key,
// the key gives a description, and the description must lead back to the same name, type and key.
// A second source, parsed out of propkey.h by readPropkeyHeader, is set against the same table and
// against the enumerated catalogue. Keys are compared as text through keyText, so a mismatch
// prints both keys readably. Strings that a description hands out are copied into a QString and
// then freed with CoTaskMemFree.
struct KeyRow {
    const char* name;
    // Braced, upper-case text: it is compared letter by letter with the output of
    // PSStringFromPropertyKey, so a lower-case digit here would fail the test.
    const char* fmtid;
    DWORD pid;
    // Multi-valued properties combine VT_VECTOR with the element type; the property group has no
    // value of its own and is listed as VT_NULL.
    VARTYPE type;
};

// Published keys of every System.* property the program names.
const KeyRow kSystemKeys[] = {
    {"System.Title", "{F29F85E0-4FF9-1068-AB91-08002B27B3D9}", 2, VT_LPWSTR},
    {"System.Subject", "{F29F85E0-4FF9-1068-AB91-08002B27B3D9}", 3, VT_LPWSTR},
    {"System.Author", "{F29F85E0-4FF9-1068-AB91-08002B27B3D9}", 4, VT_VECTOR | VT_LPWSTR},
    {"System.Keywords", "{F29F85E0-4FF9-1068-AB91-08002B27B3D9}", 5, VT_VECTOR | VT_LPWSTR},
    {"System.Document.PageCount", "{F29F85E0-4FF9-1068-AB91-08002B27B3D9}", 14, VT_I4},
    {"System.FileVersion", "{0CEF7D53-FA64-11D1-A203-0000F81FEDEE}", 4, VT_LPWSTR},
    {"System.ItemNameDisplay", "{B725F130-47EF-101A-A5F1-02608C9EEBAC}", 10, VT_LPWSTR},
    {"System.Size", "{B725F130-47EF-101A-A5F1-02608C9EEBAC}", 12, VT_UI8},
    {"System.FileAttributes", "{B725F130-47EF-101A-A5F1-02608C9EEBAC}", 13, VT_UI4},
    {"System.DateModified", "{B725F130-47EF-101A-A5F1-02608C9EEBAC}", 14, VT_FILETIME},
    {"System.DateCreated", "{B725F130-47EF-101A-A5F1-02608C9EEBAC}", 15, VT_FILETIME},
    {"System.FileName", "{41CF5AE0-F75A-4806-BD87-59C7D9248EB9}", 100, VT_LPWSTR},
    {"System.FileExtension", "{E4F10A3C-49E6-405D-8288-A23BD4EEAA6C}", 100, VT_LPWSTR},
    {"System.ItemURL", "{49691C90-7E17-101A-A91C-08002B2ECDA9}", 9, VT_LPWSTR},
    {"System.ItemFolderPathDisplay", "{E3E0584C-B788-4A5A-BB20-7F5A44C9ACDD}", 6, VT_LPWSTR},
    {"System.ItemType", "{28636AA6-953D-11D2-B5D6-00C04FD918D0}", 11, VT_LPWSTR},
    {"System.ComputerName", "{28636AA6-953D-11D2-B5D6-00C04FD918D0}", 5, VT_LPWSTR},
    {"System.FileOwner", "{9B174B34-40FF-11D2-A27E-00C04FC30871}", 4, VT_LPWSTR},
    {"System.SharedWith", "{EF884C5B-2BFE-41BB-AAE5-76EEDF4F9902}", 200, VT_VECTOR | VT_LPWSTR},
    {"System.OfflineAvailability", "{A94688B6-7D9F-4570-A648-E3DFC0AB2B3F}", 100, VT_UI4},
    {"System.OfflineStatus", "{6D24888F-4718-4BDA-AFED-EA0FB4386CD8}", 100, VT_UI4},
    {"System.Search.GatherTime", "{0B63E350-9CCC-11D0-BCDB-00805FCCCE04}", 8, VT_FILETIME},
    {"System.PropList.PreviewDetails", "{C9944A21-A406-48FE-8225-AEC7E24C211B}", 8, VT_LPWSTR},
    {"System.PropGroup.FileSystem", "{E3A7D2C1-80FC-4B40-8F34-30EA111BDC2E}", 100, VT_NULL},
    {"System.AppUserModel.IsDestListSeparator", "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", 6, VT_BOOL},
};

// The program's own properties: the schema file's format id, ids 100-104 and
// its types (String, DateTime, Byte).
const KeyRow kPdfKeys[] = {
    {"PDFTessivo.PDF.Creator", "{E09F9154-B6DC-4880-933B-C965A848B489}", 100, VT_LPWSTR},
    {"PDFTessivo.PDF.Producer", "{E09F9154-B6DC-4880-933B-C965A848B489}", 101, VT_LPWSTR},
    {"PDFTessivo.PDF.CreationDate", "{E09F9154-B6DC-4880-933B-C965A848B489}", 102, VT_FILETIME},
    {"PDFTessivo.PDF.ModDate", "{E09F9154-B6DC-4880-933B-C965A848B489}", 103, VT_FILETIME},
    {"PDFTessivo.PDF.Security", "{E09F9154-B6DC-4880-933B-C965A848B489}", 104, VT_UI1},
};

// Callers keep the returned string in a local variable, because the pointer from c_str() is valid
// only as long as the string lives.
std::u16string w(const QString& s)
{
    return s.toStdU16String();
}

// Gives a key as "{format id} pid", for example "{F29F85E0-4FF9-1068-AB91-08002B27B3D9} 14". It
// uses EXPECT and not ASSERT because a gtest ASSERT returns without a value and cannot stand in a
// function that returns one.
QString keyText(const PROPERTYKEY& k)
{
    WCHAR buf[PKEYSTR_MAX];
    EXPECT_EQ(PSStringFromPropertyKey(k, buf, PKEYSTR_MAX), S_OK);
    return fromWide(buf);
}

// DEFINE_PROPERTYKEY(PKEY_Name, l, w1, w2, b1..b8, pid) lines of propkey.h.
std::map<QString, PROPERTYKEY> readPropkeyHeader(const QString& path)
{
    // Keyed by the dotted canonical name. A name that the header defines twice keeps the later
    // definition, since the loop assigns through operator[].
    std::map<QString, PROPERTYKEY> keys;
    QFile f(path);
    // An unreadable file gives an empty map; the size check in KeysAgreeWithPropkeyHeader turns
    // that into a failure instead of a comparison of nothing.
    if (!f.open(QIODevice::ReadOnly))
        return keys;
    // Latin-1 maps every byte to one character, so a stray non-ASCII byte in a header comment
    // cannot upset the decoding; the pattern itself needs only ASCII.
    const QString text = QString::fromLatin1(f.readAll());
    // Group 1 is the name after PKEY_, groups 2 to 4 are the three leading GUID fields, 5 to 12
    // the eight trailing bytes, and 13 the property id. The id must be plain decimal, so a
    // definition that uses a macro or a hexadecimal id there is passed over. The \s* parts also
    // match line breaks, so a definition may span lines. Being static, the pattern is built once.
    static const QRegularExpression re(QStringLiteral(
        R"(DEFINE_PROPERTYKEY\s*\(\s*PKEY_(\w+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,)"
        R"(\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,)"
        R"(\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*(\d+)\s*\))"));
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        PROPERTYKEY k{};
        // Base 16 accepts the 0x prefix that the group captures along with the digits.
        k.fmtid.Data1 = m.captured(2).toUInt(nullptr, 16);
        k.fmtid.Data2 = static_cast<std::uint16_t>(m.captured(3).toUInt(nullptr, 16));
        k.fmtid.Data3 = static_cast<std::uint16_t>(m.captured(4).toUInt(nullptr, 16));
        // The byte index is offset by 5: i = 0 reads group 5 and i = 7 reads group 12, just before
        // the id in group 13.
        for (int i = 0; i < 8; ++i)
            k.fmtid.Data4[i] = static_cast<std::uint8_t>(m.captured(5 + i).toUInt(nullptr, 16));
        k.pid = m.captured(13).toUInt();
        // PKEY_Document_PageCount names System.Document.PageCount.
        keys[QStringLiteral("System.") + m.captured(1).replace(u'_', u'.')] = k;
    }
    return keys;
}

// Where the MinGW-w64 headers are installed on the build machine. The comparison is skipped when
// nothing exists at this path.
const QString kPropkeyHeader = QStringLiteral("/usr/share/mingw-w64/include/propkey.h");

} // namespace

// Walks every row of both tables in a circle: name to key, key to description, description back to
// name and key. A failed ASSERT ends the whole test, so the rows after it stay unchecked, while a
// failed EXPECT lets the loop go on.
TEST(PropertyCatalogue, NamesGiveTheirPublishedKeysAndTypes)
{
    std::vector<KeyRow> rows(std::begin(kSystemKeys), std::end(kSystemKeys));
    rows.insert(rows.end(), std::begin(kPdfKeys), std::end(kPdfKeys));
    for (const KeyRow& r : rows) {
        // Adds the property name to every failure inside this pass, since the assertions below are
        // the same for all rows.
        SCOPED_TRACE(r.name);
        const std::u16string name = w(QString::fromLatin1(r.name));
        PROPERTYKEY k{};
        ASSERT_EQ(PSGetPropertyKeyFromName(name.c_str(), &k), S_OK);
        // Chained arg() calls fill the lowest marker left in the text. The format id contains no
        // percent sign, so the second call can only hit the marker meant for the id.
        EXPECT_EQ(keyText(k), QStringLiteral("%1 %2").arg(QString::fromLatin1(r.fmtid)).arg(r.pid));

        // Declared inside the loop so that each description is released before the next row asks
        // for its own.
        ComPtr<IPropertyDescription> d;
        ASSERT_EQ(PSGetPropertyDescription(k, IPropertyDescription::iid, d.putVoid()), S_OK);
        LPWSTR canonical = nullptr;
        ASSERT_EQ(d->GetCanonicalName(&canonical), S_OK);
        EXPECT_EQ(fromWide(canonical), QString::fromLatin1(r.name));
        // The caller owns the returned name and has to free it with the COM task allocator.
        CoTaskMemFree(canonical);
        VARTYPE vt = 0;
        ASSERT_EQ(d->GetPropertyType(&vt), S_OK);
        // Compared by name so that a failure shows type names instead of bare numbers.
        EXPECT_EQ(varTypeName(vt), varTypeName(r.type));
        PROPERTYKEY back{};
        ASSERT_EQ(d->GetPropertyKey(&back), S_OK);
        // The description was fetched by k, so it must report k; a catalogue entry wired to the
        // wrong description would show up here.
        EXPECT_TRUE(back == k);
    }
}

TEST(PropertyCatalogue, KeysAgreeWithPropkeyHeader)
{
    if (!QFile::exists(kPropkeyHeader))
        GTEST_SKIP() << kPropkeyHeader.toStdString() << " is absent (package mingw-w64-common); test skipped";
    const auto published = readPropkeyHeader(kPropkeyHeader);
    // Guards against a pattern that has stopped matching: without it an almost empty map would
    // make every lookup below miss, and the misses are skipped without a word.
    ASSERT_GT(published.size(), 300u) << "propkey.h did not parse";
    // Our table against the header, for every name the header lists.
    int compared = 0;
    for (const KeyRow& r : kSystemKeys) {
        const auto it = published.find(QString::fromLatin1(r.name));
        if (it == published.end())
            continue;
        ++compared;
        EXPECT_EQ(keyText(it->second), QStringLiteral("%1 %2").arg(QString::fromLatin1(r.fmtid)).arg(r.pid))
            << r.name;
    }
    // Rows missing from the header are skipped above, so this demands that at least ten of the 25
    // were really compared.
    EXPECT_GE(compared, 10);
    // And the whole catalogue: every System.* description the header knows.
    ComPtr<IPropertyDescriptionList> list;
    ASSERT_EQ(PSEnumeratePropertyDescriptions(PDEF_SYSTEM, IPropertyDescriptionList::iid, list.putVoid()), S_OK);
    UINT n = 0;
    ASSERT_EQ(list->GetCount(&n), S_OK);
    // Ties the catalogue to the table: a system property added to the program without a row in
    // kSystemKeys makes the counts differ.
    EXPECT_EQ(n, std::size(kSystemKeys));
    for (UINT i = 0; i < n; ++i) {
        ComPtr<IPropertyDescription> d;
        ASSERT_EQ(list->GetAt(i, IPropertyDescription::iid, d.putVoid()), S_OK);
        LPWSTR name = nullptr;
        ASSERT_EQ(d->GetCanonicalName(&name), S_OK);
        // Taken into a QString before the buffer is freed, because the name is still needed for
        // the lookup and the failure message.
        const QString canonical = fromWide(name);
        CoTaskMemFree(name);
        PROPERTYKEY k{};
        ASSERT_EQ(d->GetPropertyKey(&k), S_OK);
        const auto it = published.find(canonical);
        // A property that this header does not list is no error; only a differing key is.
        if (it != published.end()) {
            EXPECT_EQ(keyText(k), keyText(it->second)) << canonical.toStdString();
        }
    }
}

TEST(PropertyCatalogue, UnknownNamesAndKeysAreNotFound)
{
    PROPERTYKEY k{};
    // Plants a value that is not zero, so that the comparison with an empty key below proves the
    // failed lookup cleared it.
    k.pid = 77;
    EXPECT_EQ(PSGetPropertyKeyFromName(u"System.NoSuchThing", &k), TYPE_E_ELEMENTNOTFOUND);
    // The key is not left half-filled.
    EXPECT_TRUE(k == PROPERTYKEY{});
    // An empty name is a valid question with no match, whereas a null pointer is a bad argument;
    // callers can tell the two apart by the HRESULT.
    EXPECT_EQ(PSGetPropertyKeyFromName(u"", &k), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(PSGetPropertyKeyFromName(nullptr, &k), E_INVALIDARG);

    ComPtr<IPropertyDescription> d;
    // The program's own format id with the id just after its last one, 104. It must not be found,
    // which shows that a lookup matches the id as well as the format id.
    const PROPERTYKEY unknown{guidLiteral("{E09F9154-B6DC-4880-933B-C965A848B489}"), 105};
    EXPECT_EQ(PSGetPropertyDescription(unknown, IPropertyDescription::iid, d.putVoid()), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_FALSE(d);
    EXPECT_EQ(PSGetPropertyDescriptionByName(u"PDFTessivo.PDF.Nothing", IPropertyDescription::iid, d.putVoid()),
              TYPE_E_ELEMENTNOTFOUND);
    EXPECT_FALSE(d);
}

TEST(PropertyCatalogue, NamesCompareWithoutCase)
{
    PROPERTYKEY k{};
    // Mixes lower and upper case in one name; the key must be that of System.Document.PageCount,
    // id 14.
    ASSERT_EQ(PSGetPropertyKeyFromName(u"system.document.PAGECOUNT", &k), S_OK);
    EXPECT_EQ(keyText(k), QStringLiteral("{F29F85E0-4FF9-1068-AB91-08002B27B3D9} 14"));
}

TEST(PropertyCatalogue, KeyTextNeedsItsRoom)
{
    // The largest id a DWORD holds has ten digits and so gives the longest key text: 38 characters
    // of braced GUID, a space and 10 digits make 49, and 50 with the terminator.
    const PROPERTYKEY k{guidLiteral("{F29F85E0-4FF9-1068-AB91-08002B27B3D9}"), 4294967295u};
    WCHAR buf[PKEYSTR_MAX];
    ASSERT_EQ(PSStringFromPropertyKey(k, buf, PKEYSTR_MAX), S_OK);
    const QString full = fromWide(buf);
    EXPECT_EQ(full, QStringLiteral("{F29F85E0-4FF9-1068-AB91-08002B27B3D9} 4294967295"));
    // Room for 49 characters and the terminator is just enough; the next call offers 49 in all and
    // must fail.
    EXPECT_EQ(PSStringFromPropertyKey(k, buf, UINT(full.size()) + 1), S_OK);
    EXPECT_EQ(PSStringFromPropertyKey(k, buf, UINT(full.size())), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    // A key that does not fit leaves an empty string, not a cut one, so no caller can mistake part
    // of a key for a key.
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(PSStringFromPropertyKey(k, buf, 0), E_INVALIDARG);
}

TEST(PropertyDescription, AnswersWhatTheMetadataPaneAsks)
{
    struct Row {
        const char16_t* name;
        const char* display;           // empty: GetDisplayName fails with E_NOTIMPL
        DWORD innateOrGroup;           // GetTypeFlags(PDTF_ISINNATE | PDTF_ISGROUP)
        PROPDESC_DISPLAYTYPE displayType;
    };
    const Row rows[] = {
        {u"System.Title", "Title", 0, PDDT_STRING},
        {u"System.Keywords", "Tags", 0, PDDT_STRING},
        {u"System.Size", "Size", PDTF_ISINNATE, PDDT_NUMBER},
        {u"System.DateModified", "Date modified", PDTF_ISINNATE, PDDT_DATETIME},
        {u"System.PropGroup.FileSystem", "File system", PDTF_ISGROUP, PDDT_STRING},
        {u"System.PropList.PreviewDetails", "", 0, PDDT_STRING},
        {u"System.OfflineStatus", "Offline status", PDTF_ISINNATE, PDDT_ENUMERATED},
        {u"PDFTessivo.PDF.CreationDate", "PDF Creation Date", 0, PDDT_DATETIME},
        {u"PDFTessivo.PDF.Security", "PDF Security", 0, PDDT_NUMBER},
        {u"System.AppUserModel.IsDestListSeparator", "", 0, PDDT_BOOLEAN},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(QString::fromUtf16(r.name).toStdString());
        ComPtr<IPropertyDescription> d;
        ASSERT_EQ(PSGetPropertyDescriptionByName(r.name, IPropertyDescription::iid, d.putVoid()), S_OK);
        LPWSTR display = nullptr;
        const HRESULT hr = d->GetDisplayName(&display);
        // An empty text in the row stands for a property without a display name; the call must
        // then fail and leave the pointer null, so there is nothing to free.
        if (*r.display) {
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(fromWide(display), QString::fromUtf8(r.display));
            CoTaskMemFree(display);
        } else {
            EXPECT_EQ(hr, E_NOTIMPL);
            EXPECT_EQ(display, nullptr);
        }
        PROPDESC_TYPE_FLAGS flags{};
        ASSERT_EQ(d->GetTypeFlags(PDTF_ISINNATE | PDTF_ISGROUP, &flags), S_OK);
        // Equality, not a bit test: flags outside the requested mask must not come back, even if
        // the property has them.
        EXPECT_EQ(DWORD(flags), r.innateOrGroup);
        PROPDESC_DISPLAYTYPE dt{};
        ASSERT_EQ(d->GetDisplayType(&dt), S_OK);
        EXPECT_EQ(dt, r.displayType);
        // Only booleans and descriptions with a list of their own have one.
        ComPtr<IPropertyEnumTypeList> list;
        // System.OfflineStatus displays as enumerated and still has no list here, so a caller must
        // go by this HRESULT and not by the display type.
        const HRESULT listed = d->GetEnumTypeList(IPropertyEnumTypeList::iid, list.putVoid());
        if (r.displayType == PDDT_BOOLEAN) {
            ASSERT_EQ(listed, S_OK);
            UINT count = 0;
            ASSERT_EQ(list->GetCount(&count), S_OK);
            // An ASSERT because the count bounds the loop that indexes the two entries of texts.
            ASSERT_EQ(count, 2u);
            const char* texts[] = {"No", "Yes"};
            for (UINT i = 0; i < count; ++i) {
                ComPtr<IPropertyEnumType> e;
                ASSERT_EQ(list->GetAt(i, IPropertyEnumType::iid, e.putVoid()), S_OK);
                PROPVARIANT v{};
                ASSERT_EQ(e->GetValue(&v), S_OK);
                EXPECT_EQ(v.vt, VT_BOOL);
                // The order matters: entry 0 is false with the text "No", entry 1 is true with
                // "Yes".
                EXPECT_EQ(v.boolVal != 0, i == 1);
                LPWSTR text = nullptr;
                ASSERT_EQ(e->GetDisplayText(&text), S_OK);
                EXPECT_EQ(fromWide(text), QString::fromLatin1(texts[i]));
                CoTaskMemFree(text);
            }
        } else {
            EXPECT_EQ(listed, E_NOTIMPL);
            EXPECT_FALSE(list);
        }
    }

    ComPtr<IPropertyDescription> pdf;
    ASSERT_EQ(PSGetPropertyDescriptionByName(u"PDFTessivo.PDF.Creator", IPropertyDescription::iid, pdf.putVoid()),
              S_OK);
    LPWSTR invitation = nullptr;
    ASSERT_EQ(pdf->GetEditInvitation(&invitation), S_OK);
    // The prompt shown for an empty field that can be edited.
    EXPECT_EQ(fromWide(invitation), QStringLiteral("Add new data"));
    CoTaskMemFree(invitation);
    PROPDESC_TYPE_FLAGS all{};
    ASSERT_EQ(pdf->GetTypeFlags(PDTF_MASK_ALL, &all), S_OK);
    // The program's own properties must not pass for system ones, yet must be open to queries.
    EXPECT_FALSE(all & PDTF_ISSYSTEMPROPERTY);
    EXPECT_TRUE(all & PDTF_ISQUERYABLE);
}

TEST(PropertyDescription, InterfacesAndIdentity)
{
    ComPtr<IUnknown> unk;
    ASSERT_EQ(PSGetPropertyDescriptionByName(u"System.Title", IUnknown::iid, unk.putVoid()), S_OK);
    ComPtr<IPropertyDescription> d = unk.as<IPropertyDescription>();
    ASSERT_TRUE(d);
    ComPtr<IUnknown> again = d.as<IUnknown>();
    // COM identity: every query for IUnknown on one object has to give the same pointer, whichever
    // interface it starts from.
    EXPECT_EQ(again.get(), unk.get());
    HRESULT hr = S_OK;
    auto notList = d.as<IPropertyDescriptionList>(&hr);
    EXPECT_EQ(hr, E_NOINTERFACE);
    EXPECT_FALSE(notList);

    // A pointer that is neither null nor usable, so the check below proves that the refused call
    // reset it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(PSGetPropertyDescriptionByName(u"System.Title", IPropertyDescriptionList::iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST(PropertyDescription, CoercesEditedTextToTheCanonicalType)
{
    struct Row {
        const char16_t* property;
        const char* text;
        HRESULT hr;
        VARTYPE vt;        // after coercion
        const char* shown; // PropVariantToString of the result
    };
    // "red; green;blue" is split at the semicolons and trimmed into three elements, which are
    // shown joined by "; ". An empty text becomes VT_EMPTY, meaning no value. "300" is a number
    // but exceeds 255, the most a VT_UI1 holds, so it overflows, while "twelve" is no number and
    // mismatches.
    const Row rows[] = {
        {u"System.Keywords", "red; green;blue", S_OK, VT_VECTOR | VT_LPWSTR, "red; green; blue"},
        {u"System.Title", "A title", S_OK, VT_LPWSTR, "A title"},
        {u"System.Title", "", S_OK, VT_EMPTY, ""},
        // The metadata pane writes dates back in the property system's own form.
        {u"PDFTessivo.PDF.CreationDate", "2024/01/31:08:00:00.000", S_OK, VT_FILETIME, "2024/01/31:08:00:00.000"},
        {u"PDFTessivo.PDF.CreationDate", "31.01.2024", DISP_E_TYPEMISMATCH, VT_EMPTY, ""},
        {u"System.Document.PageCount", "12", S_OK, VT_I4, "12"},
        {u"System.Document.PageCount", "twelve", DISP_E_TYPEMISMATCH, VT_EMPTY, ""},
        {u"PDFTessivo.PDF.Security", "300", DISP_E_OVERFLOW, VT_EMPTY, ""},
        {u"System.AppUserModel.IsDestListSeparator", "true", S_OK, VT_BOOL, "True"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(QString::fromUtf16(r.property).toStdString() + " <- " + r.text);
        ComPtr<IPropertyDescription> d;
        ASSERT_EQ(PSGetPropertyDescriptionByName(r.property, IPropertyDescription::iid, d.putVoid()), S_OK);
        PROPVARIANT v{};
        const std::u16string text = w(QString::fromUtf8(r.text));
        ASSERT_EQ(InitPropVariantFromString(text.c_str(), &v), S_OK);
        // Coercion works in place. In the failing rows the text is gone afterwards and the value
        // is VT_EMPTY, so a caller that wants to keep the user's input must hold its own copy.
        EXPECT_EQ(hresultText(d->CoerceToCanonicalValue(&v)), hresultText(r.hr));
        EXPECT_EQ(varTypeName(v.vt), varTypeName(r.vt));
        QString shown;
        // Succeeds for the failing rows too, because an empty value has a text form, the empty
        // string.
        EXPECT_EQ(valueToText(v, shown), S_OK);
        EXPECT_EQ(shown, QString::fromUtf8(r.shown));
        // What coercion returns must count as canonical, and that includes the VT_EMPTY made from
        // an empty title.
        if (r.hr == S_OK) {
            EXPECT_EQ(d->IsValueCanonical(v), S_OK);
        }
        PropVariantClear(&v);
    }
}

TEST(PropertyDescription, FormatsForDisplay)
{
    ComPtr<IPropertyDescription> kw, flag, date;
    ASSERT_EQ(PSGetPropertyDescriptionByName(u"System.Keywords", IPropertyDescription::iid, kw.putVoid()), S_OK);
    ASSERT_EQ(PSGetPropertyDescriptionByName(u"System.AppUserModel.IsDestListSeparator", IPropertyDescription::iid,
                                             flag.putVoid()),
              S_OK);
    ASSERT_EQ(PSGetPropertyDescriptionByName(u"System.DateModified", IPropertyDescription::iid, date.putVoid()), S_OK);

    const LPCWSTR items[] = {u"a", u"b"};
    PROPVARIANT v{};
    ASSERT_EQ(InitPropVariantFromStringVector(items, 2, &v), S_OK);
    LPWSTR text = nullptr;
    ASSERT_EQ(kw->FormatForDisplay(v, PDFF_DEFAULT, &text), S_OK);
    EXPECT_EQ(fromWide(text), QStringLiteral("a; b"));
    CoTaskMemFree(text);
    ASSERT_EQ(kw->FormatForDisplay(v, PDFF_PREFIXNAME, &text), S_OK);
    // The prefix is the display name "Tags", not the canonical name, followed by a colon and a
    // space.
    EXPECT_EQ(fromWide(text), QStringLiteral("Tags: a; b"));
    CoTaskMemFree(text);
    // The vector owns memory, so it is cleared before v is initialised again. The boolean and the
    // file time that follow own none and can simply be overwritten.
    PropVariantClear(&v);

    InitPropVariantFromBoolean(TRUE, &v);
    ASSERT_EQ(flag->FormatForDisplay(v, PDFF_DEFAULT, &text), S_OK);
    // Display text comes out as "Yes", unlike the "True" that PropVariantToString gives for the
    // same value.
    EXPECT_EQ(fromWide(text), QStringLiteral("Yes"));
    CoTaskMemFree(text);

    // Dates show in the user's zone and language; the date part alone here
    // is the day in that zone.
    FILETIME ft;
    const unsigned long long ticks = 133511616000000000ull; // 2024-01-31 08:00 UTC
    // FILETIME splits the count of 100-nanosecond ticks since 1601 into two halves: the cast keeps
    // the low 32 bits and the shift below supplies the high ones.
    ft.dwLowDateTime = DWORD(ticks);
    ft.dwHighDateTime = DWORD(ticks >> 32);
    InitPropVariantFromFileTime(&ft, &v);
    ASSERT_EQ(date->FormatForDisplay(v, PDFF_HIDETIME, &text), S_OK);
    // The expected day is worked out in the zone of the machine, as it need not be the 31st: nine
    // hours behind UTC, 08:00 UTC is 23:00 on 30 January.
    const QDateTime local = QDateTime(QDate(2024, 1, 31), QTime(8, 0), Qt::UTC).toLocalTime();
    EXPECT_EQ(fromWide(text), QLocale().toString(local.date(), QLocale::ShortFormat));
    CoTaskMemFree(text);
    ASSERT_EQ(date->FormatForDisplay(v, PDFF_DEFAULT, &text), S_OK);
    // Only the date and the space after it are pinned, which leaves the form of the time open.
    EXPECT_TRUE(fromWide(text).startsWith(QLocale().toString(local.date(), QLocale::ShortFormat) + u' '));
    CoTaskMemFree(text);

    PROPVARIANT unk{};
    unk.vt = VT_UNKNOWN;
    // Again a pointer that is not null, to show that a failed format call resets it.
    text = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(kw->FormatForDisplay(unk, PDFF_DEFAULT, &text), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(text, nullptr);
}

TEST(PropertyDescriptionList, ReadsPropertyListsAndFilters)
{
    ComPtr<IPropertyDescriptionList> list;
    // Four entries survive. The "prop:" prefix and the "*" mark are taken off, the unknown name
    // and the empty entry between two semicolons are dropped without failing the call, and the
    // blanks around the last names are trimmed.
    ASSERT_EQ(PSGetPropertyDescriptionListFromString(
                  u"prop:System.Title;*System.Size;~System.NoSuchThing;;System.Author ; PDFTessivo.PDF.ModDate",
                  IPropertyDescriptionList::iid, list.putVoid()),
              S_OK);
    UINT n = 0;
    ASSERT_EQ(list->GetCount(&n), S_OK);
    QStringList names;
    for (UINT i = 0; i < n; ++i) {
        ComPtr<IPropertyDescription> d;
        ASSERT_EQ(list->GetAt(i, IPropertyDescription::iid, d.putVoid()), S_OK);
        LPWSTR name = nullptr;
        ASSERT_EQ(d->GetCanonicalName(&name), S_OK);
        names << fromWide(name);
        CoTaskMemFree(name);
    }
    // Compared as a list, so the order of the string must be kept too.
    EXPECT_EQ(names, QStringList({"System.Title", "System.Size", "System.Author", "PDFTessivo.PDF.ModDate"}));
    ComPtr<IPropertyDescription> past;
    // Valid indexes run from 0 to n - 1, so n is the first one refused.
    EXPECT_EQ(list->GetAt(n, IPropertyDescription::iid, past.putVoid()), E_INVALIDARG);

    // Without registered schemas the program's own properties are the only
    // ones outside the system's.
    ComPtr<IPropertyDescriptionList> own;
    ASSERT_EQ(PSEnumeratePropertyDescriptions(PDEF_NONSYSTEM, IPropertyDescriptionList::iid, own.putVoid()), S_OK);
    ASSERT_EQ(own->GetCount(&n), S_OK);
    // One for each row of kPdfKeys; a new property of the program changes this number.
    EXPECT_EQ(n, 5u);
    ComPtr<IPropertyDescriptionList> bad;
    // A filter value outside the enumeration is refused instead of giving an empty list.
    EXPECT_EQ(PSEnumeratePropertyDescriptions(PROPDESC_ENUMFILTER(99), IPropertyDescriptionList::iid, bad.putVoid()),
              E_INVALIDARG);
}
