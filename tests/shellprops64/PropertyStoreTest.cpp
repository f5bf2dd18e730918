// The property store of the shell libraries: what it offers and answers for
// documents the tests make (judged by pdfinfo and exiftool), what it writes
// back (judged by qpdf --check, pdfinfo, exiftool and pdftotext), and what
// it refuses.

#include "PropsTestSupport.h"

#include "platform/shell/ShellData.h"

#include <QDir>

using namespace props_test;
using namespace tessivo;
using tessivo::platform::com::ComPtr;
using tessivo::test::testTempDir;

namespace {

// These are the names by which keyOf() finds a property's key. The System names belong to Windows,
// and the others carry this program's own prefix.
const QString kTitle = QStringLiteral("System.Title");
const QString kSubject = QStringLiteral("System.Subject");
const QString kAuthor = QStringLiteral("System.Author");
const QString kKeywords = QStringLiteral("System.Keywords");
const QString kCreator = QStringLiteral("PDFTessivo.PDF.Creator");
const QString kProducer = QStringLiteral("PDFTessivo.PDF.Producer");
const QString kCreated = QStringLiteral("PDFTessivo.PDF.CreationDate");
const QString kModified = QStringLiteral("PDFTessivo.PDF.ModDate");
const QString kSecurity = QStringLiteral("PDFTessivo.PDF.Security");
const QString kPages = QStringLiteral("System.Document.PageCount");
const QString kVersion = QStringLiteral("System.FileVersion");

// Store names of the standard text and date values and pdfinfo's names of them.
const std::vector<std::pair<QString, QString>> kPdfinfoNames = {
    {kTitle, "Title"},       {kSubject, "Subject"},   {kAuthor, "Author"},          {kKeywords, "Keywords"},
    {kCreator, "Creator"},   {kProducer, "Producer"}, {kCreated, "CreationDate"},   {kModified, "ModDate"},
};

// exiftool's names of the same values in the packet.
const std::map<QString, QString> kXmpNames = {
    {kTitle, "[XMP-dc]Title"},         {kSubject, "[XMP-dc]Description"},     {kAuthor, "[XMP-dc]Creator"},
    {kKeywords, "[XMP-pdf]Keywords"},  {kCreator, "[XMP-xmp]CreatorTool"},   {kProducer, "[XMP-pdf]Producer"},
    {kCreated, "[XMP-xmp]CreateDate"}, {kModified, "[XMP-xmp]ModifyDate"},
};

// exiftool's "2023:01:02 03:04:05Z" as UTC.
QDateTime exiftoolDate(QString text)
{
    // Replaces three separators in place: "2023:01:02 03:04:05Z" becomes "2023-01-02T03:04:05Z".
    // The text has to reach at least to index 10, so an empty value must not be passed.
    text[4] = QLatin1Char('-');
    text[7] = QLatin1Char('-');
    text[10] = QLatin1Char('T');
    return isoDate(text);
}

// The store's offer against pdfinfo -isodates -custom and exiftool -PDF:all
// (-XMP:all for values that only the packet holds): every value either tool
// shows is offered with the same text or time, and nothing else is offered.
void expectAgreesWithOracles(const QString& path, const ReadCase& c)
{
    // Custom fields are offered under names from the schema, so it is registered before the store
    // is made.
    registerCustomSchema();
    auto store = makeStore(customFields());
    ASSERT_EQ(store->InitializeWithFile(path, STGM_READ), S_OK) << c.what;
    const auto props = offered(*store);
    const QStringList names = namesOf(props);
    // Stops here if one of the three fixed values is missing, since the checks below take their
    // presence for granted.
    ASSERT_GE(names.size(), 3) << c.what;
    EXPECT_EQ(names.mid(0, 3), (QStringList{kSecurity, kPages, kVersion})) << c.what;
    // The map is for lookup by name. The order of the offer is kept in names, which the last check
    // compares.
    std::map<QString, Prop> byName(props.begin(), props.end());

    // Both tools are given the user password while the store gets none, so for a locked document
    // they show values that the store must not offer.
    const auto info = docinfo_test::pdfinfoValues(path, c.userPassword);
    const auto exif = exiftoolValues(path, c.userPassword);
    EXPECT_EQ(byName[kSecurity].text, QString::number(c.security)) << c.what;
    const auto facts = pdfinfoFacts(path, c.userPassword);
    EXPECT_EQ(byName[kPages].text, get(facts, "Pages")) << c.what;
    EXPECT_EQ(byName[kVersion].text, get(facts, "PDF version")) << c.what;
    // Ties the expected security number to pdfinfo's view: zero has to mean an unencrypted file
    // and any other number an encrypted one.
    EXPECT_EQ(get(facts, "Encrypted").startsWith("yes"), c.security != 0) << c.what;

    // Grows in the order in which the store has to offer its values: the three fixed ones, the
    // standard ones as listed in kPdfinfoNames, then the custom ones.
    QStringList expected = {kSecurity, kPages, kVersion};
    const bool locked = !c.userPassword.isEmpty();
    for (const auto& [name, oracleName] : kPdfinfoNames) {
        const auto it = info.find(oracleName);
        const QString xmpName = kXmpNames.at(name);
        const auto x = exif.find(xmpName);
        // A value that neither tool shows is not added to the expected names, so a store that
        // offers it anyway fails the comparison at the end.
        if (it == info.end() && x == exif.end())
            continue;
        // Without the user password the values cannot be read; the store
        // never asks for it.
        if (locked) {
            EXPECT_EQ(byName.count(name), 0u) << c.what << ' ' << name.toStdString();
            continue;
        }
        expected << name;
        ASSERT_EQ(byName.count(name), 1u) << c.what << ' ' << name.toStdString();
        const Prop& p = byName[name];
        // The Info value where there is one, else the packet's.
        const QString value = it != info.end() ? it->second : x->second;
        // The two tools write dates differently, ISO from pdfinfo and colons from exiftool, so the
        // source of the value decides how it is parsed. Times are then compared as times, not as
        // text.
        if (name == kCreated || name == kModified) {
            EXPECT_EQ(p.vt, VT_FILETIME) << c.what;
            EXPECT_EQ(p.time, it != info.end() ? isoDate(value) : exiftoolDate(value))
                << c.what << ' ' << name.toStdString();
        } else {
            EXPECT_EQ(p.vt, VT_LPWSTR) << c.what;
            EXPECT_EQ(p.text, value) << c.what << ' ' << name.toStdString();
            // Where exiftool shows the Info entry too, it has to agree. This guards against a
            // misreading that the store and pdfinfo might share.
            const auto e = exif.find("[PDF]" + oracleName);
            if (e != exif.end()) {
                EXPECT_EQ(p.text, e->second) << c.what << ' ' << name.toStdString();
            }
        }
    }
    for (const QString& custom : c.customNames) {
        const QString name = "PDFTessivo.PDF." + custom;
        expected << name;
        ASSERT_EQ(byName.count(name), 1u) << c.what << ' ' << name.toStdString();
        const Prop& p = byName[name];
        const QString raw = get(info, custom);
        // Both tools must read the same raw text before it is used to judge the store. get()
        // supplies that text, and the count check above has already made sure that the store
        // offers the field.
        EXPECT_EQ(raw, get(exif, "[PDF]" + custom)) << c.what;
        // Due is the custom field typed as a date. Its raw text is in PDF form, such as
        // D:20250607080910Z, so it goes through pdfDate() and not isoDate().
        if (custom == QLatin1String("Due")) {
            EXPECT_EQ(p.vt, VT_FILETIME);
            EXPECT_EQ(p.time, pdfDate(raw)) << c.what;
        } else {
            EXPECT_EQ(p.vt, VT_LPWSTR);
            EXPECT_EQ(p.text, raw) << c.what;
        }
    }
    // Compares names and order in one step, so an extra, missing or misplaced value fails here
    // even if each value checked above was right.
    EXPECT_EQ(names, expected) << c.what;
}

} // namespace

TEST(PropertyStoreReading, OffersWhatTheOraclesReadOfEachKindOfDocument)
{
    const std::vector<ReadCase> cases = readCases();
    int i = 0;
    for (const ReadCase& c : cases) {
        const QString path = readCasePath(c, i++);
        expectAgreesWithOracles(path, c);
        // The same document with cross-reference and object streams.
        if (c.encrypt.isEmpty()) {
            // The same case serves for the rewritten copy because the page count and the version
            // are asked of pdfinfo for each path and are not stored in the case.
            const QString streams = docinfo_test::xrefStreamCopy(path);
            ASSERT_FALSE(streams.isEmpty()) << c.what;
            expectAgreesWithOracles(streams, c);
        }
    }
}

TEST(PropertyStoreReading, KeysTheCatalogueCannotNameAreNeverOfferedNorMatched)
{
    // Project and Due are named by the schema; Unlisted and Other are not,
    // and must not answer for each other through an empty key.
    registerCustomSchema();
    // The named field stands between the two unnamed ones, so a store that skips a field must
    // still give Project its own value and not its neighbour's.
    auto store = makeStore(docinfo_test::fieldList(
        {"Unlisted=<pn>Unlisted</pn>", "Project=<pn>Project</pn>", "Other=<pn>Other</pn>"}));
    const QString path = writeDoc("unnamed.pdf", document("/Unlisted (u) /Project (p) /Other (o)"));
    ASSERT_EQ(store->InitializeWithFile(path, STGM_READ), S_OK);
    EXPECT_EQ(namesOf(offered(*store)), (QStringList{kSecurity, kPages, kVersion, "PDFTessivo.PDF.Project"}));
    // Custom keys are numbered by position in the field list: offset 0 is Unlisted and offset 2 is
    // Other, the two that have no name in the schema.
    EXPECT_FALSE(store->HasKey(pkFirstCustom));
    EXPECT_FALSE(store->HasKey(pkFirstCustom + 2));
    // A lookup by PKEY_Null has to miss although two fields are without a key. Reading then gives
    // an empty value, and setting is declined without marking the store as changed.
    EXPECT_EQ(store->IndexOfKey(PKEY_Null), -1);
    EXPECT_EQ(valueOf(*store, PKEY_Null).vt, VT_EMPTY);
    PROPVARIANT v;
    ASSERT_EQ(InitPropVariantFromString(u"x", &v), S_OK);
    EXPECT_EQ(store->SetValue(PKEY_Null, v), S_FALSE);
    PropVariantClear(&v);
    EXPECT_FALSE(store->Changed());
}

TEST(PropertyStoreReading, CallsBeforeAndOutsideTheOfferAnswerAsTheyShould)
{
    auto store = makeStore();
    // Starts at 7 so that the zero expected after the refused call proves that GetCount cleared
    // it.
    DWORD count = 7;
    PROPERTYKEY key{};
    EXPECT_EQ(store->GetCount(&count), E_UNEXPECTED);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(store->GetAt(0, &key), E_UNEXPECTED);
    EXPECT_EQ(store->Commit(), S_OK);

    // A date that does not parse is offered as nothing, never as 1601.
    const QString path = writeDoc("edges.pdf", document("/Title (T) /CreationDate (yesterday)"));
    // The mode is refused before the file is touched, as the unchanged bytes show. The store stays
    // uninitialised, so the next call on the same object can succeed.
    EXPECT_EQ(store->InitializeWithFile(path, STGM_CREATE), STG_E_INVALIDFLAG);
    EXPECT_EQ(fileBytes(path), document("/Title (T) /CreationDate (yesterday)"));
    ASSERT_EQ(store->InitializeWithFile(path, STGM_READ | STGM_SHARE_DENY_WRITE), S_OK);
    // A store takes one document in its life. A second call is refused even for the same path.
    EXPECT_EQ(store->InitializeWithFile(path, STGM_READ), E_UNEXPECTED);
    ASSERT_EQ(store->GetCount(&count), S_OK);
    // Valid indexes run from 0 to count - 1, so the count itself is the first one refused.
    EXPECT_EQ(store->GetAt(count, &key), E_INVALIDARG);
    EXPECT_EQ(store->GetAt(count - 1, &key), S_OK);
    // Starts as a failure so that the S_OK expected below must come from the call. An unreadable
    // date is an empty value and not an error.
    HRESULT hr = E_FAIL;
    EXPECT_EQ(valueOf(*store, keyOf(kCreated), &hr).vt, VT_EMPTY);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(store->GetValue(keyOf(kTitle), nullptr), E_POINTER);
    // A key outside the table is read-only, as its write would fail.
    EXPECT_EQ(store->IsPropertyWritable(keyOf("System.Size")), S_FALSE);
    EXPECT_EQ(store->IsPropertyWritable(keyOf(kTitle)), S_OK);

    auto missing = makeStore();
    EXPECT_EQ(missing->InitializeWithFile(testTempDir() + "/absent.pdf", STGM_READ), E_FAIL);
    const QString junk = writeDoc("junk.pdf", "this is no PDF at all");
    // The same object is tried again after a failure. E_FAIL here, and not E_UNEXPECTED, shows
    // that a failed attempt does not count as initialisation.
    EXPECT_EQ(missing->InitializeWithFile(junk, STGM_READ), E_FAIL);
    EXPECT_FALSE(missing->Initialized());
}

namespace {

// One row drives both the setting and the later check by the tools. Rows that expect S_FALSE leave
// the last two fields empty, and expectWritten() skips them.
struct SetCase {
    QString name;
    QString text;         // set as text, converted as the catalogue types the property
    HRESULT expected;
    QString oracleName;   // pdfinfo's name; empty: not written
    QString oracleValue;  // pdfinfo's text after the write (dates: ISO, UTC)
};

// The value of a property typed as the catalogue describes it.
PROPVARIANT typedValue(const QString& name, const QString& text)
{
    // The caller owns the value returned and has to clear it. The second variant is initialised by
    // hand because it may go unused when no conversion takes place.
    PROPVARIANT in, out;
    PropVariantInit(&out);
    EXPECT_EQ(InitPropVariantFromString(reinterpret_cast<LPCWSTR>(text.utf16()), &in), S_OK);
    ComPtr<IPropertyDescription> desc;
    // Text is the fallback: if the catalogue has no description for the key, the type keeps this
    // value and the text is returned as it is.
    VARTYPE type = VT_LPWSTR;
    if (SUCCEEDED(PSGetPropertyDescription(keyOf(name), IPropertyDescription::iid, desc.putVoid())) && desc)
        desc->GetPropertyType(&type);
    // Texts stay texts where the catalogue says so or cannot convert them;
    // the store must then convert or refuse them itself.
    if (type == VT_LPWSTR || type == VT_EMPTY || FAILED(PropVariantChangeType(&out, in, PVCHF_DEFAULT, type)))
        return in;
    // The converted value stands on its own, so the source text is released here. On the path
    // above it is the source itself that is handed out.
    PropVariantClear(&in);
    return out;
}

const std::vector<SetCase>& setCases()
{
    // The expected texts show what the store changes on the way: "Ann; Bob; Cy" loses the blanks
    // after its separators, "true" becomes "True", and the Due date is stored in PDF form. The
    // three fixed values at the end are read-only and answer S_FALSE.
    static const std::vector<SetCase> cases = {
        {kTitle, QString::fromUtf8("Neuer Titel – Größe"), S_OK, "Title", QString::fromUtf8("Neuer Titel – Größe")},
        {kSubject, "Subject two", S_OK, "Subject", "Subject two"},
        {kAuthor, "Ann; Bob; Cy", S_OK, "Author", "Ann;Bob;Cy"},
        {kKeywords, "a; b", S_OK, "Keywords", "a;b"},
        {kCreator, "Creator 3", S_OK, "Creator", "Creator 3"},
        {kProducer, "Producer 4", S_OK, "Producer", "Producer 4"},
        {kCreated, "2021-02-03T04:05:06Z", S_OK, "CreationDate", "2021-02-03T04:05:06Z"},
        {kModified, "2024-03-05T10:20:30Z", S_OK, "ModDate", "2024-03-05T10:20:30Z"},
        {"PDFTessivo.PDF.Due", "2025-06-07T08:09:10Z", S_OK, "Due", "D:20250607080910Z"},
        {"PDFTessivo.PDF.Approved", "true", S_OK, "Approved", "True"},
        {"PDFTessivo.PDF.Project", "Gemini", S_OK, "Project", "Gemini"},
        {kPages, "3", S_FALSE, {}, {}},
        {kVersion, "2.0", S_FALSE, {}, {}},
        {kSecurity, "0", S_FALSE, {}, {}},
    };
    return cases;
}

QString writeBase(const QString& name)
{
    // The starting values of the custom fields differ from those in setCases(), Apollo against
    // Gemini for example, so finding the new ones proves a write.
    return writeDoc(name, document(kEveryField + " /Project (Apollo) /Due (D:20200101000000Z) /Approved (False)"));
}

// Sets every case on an initialised store; the answers checked.
void setAll(TMetadataPropertyStore& store)
{
    for (const SetCase& c : setCases()) {
        // The variant is cleared right after the call, so what the store answers or writes later
        // cannot depend on the caller's memory.
        PROPVARIANT v = typedValue(c.name, c.text);
        EXPECT_EQ(store.SetValue(keyOf(c.name), v), c.expected) << c.name.toStdString();
        PropVariantClear(&v);
    }
}

// The oracles' verdict on a file the cases were written into.
void expectWritten(const QString& path, const QByteArray& before, const QString& textBefore)
{
    EXPECT_TRUE(docinfo_test::qpdfClean(path));
    const QByteArray after = fileBytes(path);
    EXPECT_TRUE(after.startsWith(revisionBytes(before))) << "the earlier revision's bytes changed";
    // One more end-of-file marker than before means that a single update was appended, however
    // many properties were set.
    EXPECT_EQ(docinfo_test::eofCount(after), docinfo_test::eofCount(before) + 1);
    EXPECT_EQ(pageText(path), textBefore);
    // Guards the comparison above, which would also hold if the text extraction had returned
    // nothing both times.
    EXPECT_TRUE(textBefore.contains("Quarterly figures"));
    const auto info = docinfo_test::pdfinfoValues(path);
    const auto exif = exiftoolValues(path);
    for (const SetCase& c : setCases()) {
        if (c.oracleName.isEmpty())
            continue;
        ASSERT_EQ(info.count(c.oracleName), 1u) << c.oracleName.toStdString();
        // Matches CreationDate and ModDate, which are compared as times because the same moment
        // can be written in more than one way. Due does not end in "Date", so its raw text is
        // compared.
        if (c.oracleName.endsWith("Date"))
            EXPECT_EQ(isoDate(get(info, c.oracleName)), isoDate(c.oracleValue)) << c.oracleName.toStdString();
        else
            EXPECT_EQ(get(info, c.oracleName), c.oracleValue) << c.oracleName.toStdString();
        // Dates are left out here, Due included, because exiftool prints them in its own form with
        // colons.
        if (!c.oracleName.endsWith("Date") && c.oracleName != "Due")
            EXPECT_EQ(get(exif, "[PDF]" + c.oracleName), c.oracleValue) << c.oracleName.toStdString();
    }
    EXPECT_EQ(get(pdfinfoFacts(path), "Pages"), "1");
}

} // namespace

TEST(PropertyStoreWriting, EachWritableKeyIsWrittenInOneAppendedUpdate)
{
    // Dates and numbers are written the same under a decimal-comma locale.
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    registerCustomSchema();
    const QString path = writeBase("write.pdf");
    // Bytes and page text are taken before the store opens the file, so they serve as the
    // untouched state for the later checks.
    const QByteArray before = fileBytes(path);
    const QString textBefore = pageText(path);
    auto store = makeStore(customFields());
    ASSERT_EQ(store->InitializeWithFile(path, STGM_READWRITE), S_OK);
    // The question and the attempt must agree: IsPropertyWritable answers the same code that
    // SetValue is expected to give in setAll().
    for (const SetCase& c : setCases())
        EXPECT_EQ(store->IsPropertyWritable(keyOf(c.name)), c.expected) << c.name.toStdString();
    setAll(*store);

    // Values that cannot become what the property holds are refused.
    PROPVARIANT bad;
    // The text is neither a date nor a boolean. It is set after the good values on purpose, so the
    // checks below also show that a refused value leaves the earlier one standing.
    ASSERT_EQ(InitPropVariantFromString(u"next tuesday", &bad), S_OK);
    EXPECT_EQ(store->SetValue(keyOf("PDFTessivo.PDF.Due"), bad), S_FALSE);
    EXPECT_EQ(store->SetValue(keyOf(kCreated), bad), S_FALSE);
    EXPECT_EQ(store->SetValue(keyOf("PDFTessivo.PDF.Approved"), bad), S_FALSE);
    PropVariantClear(&bad);
    PROPVARIANT number;
    // Counted in FILETIME units of 100 nanoseconds since 1601, this number would be a moment in
    // April 2019. It is therefore refused for its type and not for its range.
    ASSERT_EQ(InitPropVariantFromInt64(132000000000000000LL, &number), S_OK);
    // Eight bytes of an integer are no FILETIME.
    EXPECT_EQ(store->SetValue(keyOf(kModified), number), S_FALSE);

    // What the store answers now is what was set.
    EXPECT_EQ(valueOf(*store, keyOf(kKeywords)).text, "a;b");
    EXPECT_EQ(valueOf(*store, keyOf(kModified)).time, isoDate("2024-03-05T10:20:30Z"));
    EXPECT_EQ(valueOf(*store, keyOf("PDFTessivo.PDF.Due")).time, isoDate("2025-06-07T08:09:10Z"));
    EXPECT_EQ(fileBytes(path), before) << "nothing is written before Commit";

    ASSERT_EQ(store->Commit(), S_OK) << store->LastErrorText().toStdString();
    expectWritten(path, before, textBefore);
    // Nothing is left changed: a second commit writes nothing.
    const QByteArray once = fileBytes(path);
    // A commit that still saw changes would append another update, and the bytes would no longer
    // be equal.
    EXPECT_EQ(store->Commit(), S_OK);
    EXPECT_EQ(fileBytes(path), once);
}

// A stream gets the update appended: every byte it had stays where it was,
// and it says what the same write through the path says.
TEST(PropertyStoreWriting, ABooleanFieldFromANumberIsStoredAsItsWord)
{
    registerCustomSchema();
    struct Case {
        LONG number;
        const char* stored;
    };
    // Zero becomes False and other numbers True. The negative one is there so that a test for
    // greater than zero would not pass. The base file holds False, so the two True cases must
    // really write.
    for (const Case& c : {Case{0, "False"}, Case{1, "True"}, Case{-7, "True"}}) {
        const QString path = writeBase(QStringLiteral("bool%1.pdf").arg(c.number));
        auto store = makeStore(customFields());
        ASSERT_EQ(store->InitializeWithFile(path, STGM_READWRITE), S_OK);
        PROPVARIANT v;
        ASSERT_EQ(InitPropVariantFromInt32(c.number, &v), S_OK);
        EXPECT_EQ(store->SetValue(keyOf("PDFTessivo.PDF.Approved"), v), S_OK) << c.number;
        ASSERT_EQ(store->Commit(), S_OK);
        EXPECT_EQ(get(docinfo_test::pdfinfoValues(path), "Approved"), c.stored) << c.number;
    }
}

TEST(PropertyStoreWriting, AStreamGetsTheUpdateAppendedWithItsBytesKept)
{
    registerCustomSchema();
    const QString viaFile = writeBase("via-file.pdf");
    const QString viaStream = writeBase("via-stream.pdf");
    const QByteArray before = fileBytes(viaStream);
    const QString textBefore = pageText(viaStream);
    {
        // The same values are first written through a path, in a block of its own, so that this
        // store is gone before the stream's turn. Its result is the reference for the comparison
        // at the end.
        auto store = makeStore(customFields());
        ASSERT_EQ(store->InitializeWithFile(viaFile, STGM_READWRITE), S_OK);
        setAll(*store);
        ASSERT_EQ(store->Commit(), S_OK);
    }
    ComPtr<IStream> stream;
    ASSERT_EQ(platform::shell::createFileStream(viaStream, STGM_READWRITE, stream.put()), S_OK);
    auto store = makeStore(customFields());
    ASSERT_EQ(store->InitializeWithStream(stream.get(), STGM_READWRITE, false), S_OK);
    EXPECT_EQ(store->InitializedWith(), "stream");
    setAll(*store);
    ASSERT_EQ(store->Commit(), S_OK) << store->LastErrorText().toStdString();
    // Gives up the test's own reference before the file is read back by path and handed to the
    // tools.
    stream.reset();
    // Stricter than the check in expectWritten(), which compares with revisionBytes(before): here
    // every byte of the old file has to be in place.
    EXPECT_TRUE(fileBytes(viaStream).startsWith(before));
    expectWritten(viaStream, before, textBefore);
    auto viaStreamInfo = docinfo_test::pdfinfoValues(viaStream);
    auto viaFileInfo = docinfo_test::pdfinfoValues(viaFile);
    for (const char* key : {"Title", "Subject", "Keywords", "Author", "Creator", "Producer", "ModDate", "Due"})
        EXPECT_EQ(viaStreamInfo[key], viaFileInfo[key]) << key;
}

TEST(PropertyStoreWriting, KeepModifiedDateKeepsTheTimeThroughThePathAndThroughAStream)
{
    for (const bool keep : {true, false}) {
        const QString path = writeBase(keep ? "keep.pdf" : "nokeep.pdf");
        ageFile(path);
        // Owner may read and write, the group has no rights and others may read. The combination
        // is unusual, so a new file made with common defaults would hardly have it by chance.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0604), 0);
        // Read after ageing and after the mode change, so it is the exact value that the commit
        // has to restore.
        const int64_t aged = mtimeNs(path);
        auto store = makeStore({}, kAllFeatures, keep);
        ASSERT_EQ(store->InitializeWithFile(path, STGM_READWRITE), S_OK);
        PROPVARIANT v;
        ASSERT_EQ(InitPropVariantFromString(u"Kept", &v), S_OK);
        ASSERT_EQ(store->SetValue(keyOf(kTitle), v), S_OK);
        PropVariantClear(&v);
        ASSERT_EQ(store->Commit(), S_OK);
        EXPECT_EQ(get(docinfo_test::pdfinfoValues(path), "Title"), "Kept");
        // One check for both rounds: with keep the times must be equal, without it they must
        // differ.
        EXPECT_EQ(mtimeNs(path) == aged, keep) << keep;
        // The copy that replaced the file took its mode.
        EXPECT_EQ(QFileInfo(path).permissions() & 0x7777,
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadOther);
    }

    // A writable stream is declined while the time is to be kept, so that
    // the caller takes the path; in the indexer's host it is taken, and the
    // time is kept after the stream's commit.
    const QString path = writeBase("keep-stream.pdf");
    ageFile(path);
    const int64_t aged = mtimeNs(path);
    ComPtr<IStream> stream;
    ASSERT_EQ(platform::shell::createFileStream(path, STGM_READWRITE, stream.put()), S_OK);
    EXPECT_EQ(makeStore({}, kAllFeatures, true)->InitializeWithStream(stream.get(), STGM_READWRITE, false),
              E_NOTIMPL);
    ComPtr<IStream> readOnly;
    ASSERT_EQ(platform::shell::createFileStream(path, STGM_READ, readOnly.put()), S_OK);
    // The refusal concerns writing. A stream opened for reading cannot change the time, so the
    // same settings accept it.
    EXPECT_EQ(makeStore({}, kAllFeatures, true)->InitializeWithStream(readOnly.get(), STGM_READ, false), S_OK);
    auto store = makeStore({}, kAllFeatures, true);
    // The last argument stands for the indexer's host. With it the writable stream that was just
    // declined is accepted, and the time check at the end applies to the file behind it.
    ASSERT_EQ(store->InitializeWithStream(stream.get(), STGM_READWRITE, true), S_OK);
    PROPVARIANT v;
    ASSERT_EQ(InitPropVariantFromString(u"Kept in the stream", &v), S_OK);
    ASSERT_EQ(store->SetValue(keyOf(kTitle), v), S_OK);
    PropVariantClear(&v);
    ASSERT_EQ(store->Commit(), S_OK);
    stream.reset();
    EXPECT_EQ(get(docinfo_test::pdfinfoValues(path), "Title"), "Kept in the stream");
    EXPECT_TRUE(docinfo_test::qpdfClean(path));
    EXPECT_EQ(mtimeNs(path), aged);
}

TEST(PropertyStoreWriting, WithEditMetadataOffNothingIsWritableNorWritten)
{
    registerCustomSchema();
    const QString path = writeBase("locked.pdf");
    const QByteArray before = fileBytes(path);
    // Clears the one bit of the editing feature and leaves the others set, so reading works in
    // full while writing is off.
    auto store = makeStore(customFields(), kAllFeatures & ~(1u << ftEditMetadata));
    ASSERT_EQ(store->InitializeWithFile(path, STGM_READWRITE), S_OK);
    const auto props = offered(*store);
    // Makes sure that the loop below has properties to ask about, since an empty offer would pass
    // it without checking anything.
    ASSERT_GT(props.size(), 10u);
    for (const auto& [name, p] : props)
        EXPECT_EQ(store->IsPropertyWritable(keyOf(name)), S_FALSE) << name.toStdString();
    for (const SetCase& c : setCases()) {
        PROPVARIANT v = typedValue(c.name, c.text);
        // The feature is tested before the property: page count, version and security, which
        // answer S_FALSE elsewhere, give the same access error as the rest.
        EXPECT_EQ(store->SetValue(keyOf(c.name), v), STG_E_ACCESSDENIED) << c.name.toStdString();
        PropVariantClear(&v);
    }
    EXPECT_FALSE(store->Changed());
    EXPECT_EQ(store->Commit(), S_OK);
    EXPECT_EQ(fileBytes(path), before);
}

TEST(PropertyStoreWriting, ASignedFileKeepsEveryByteItHad)
{
    // The flags value 3 joins the two bits of the PDF standard for "signatures exist" and "append
    // only", 1 + 2. It is the append-only bit that demands an update at the end of the file. The
    // packet holds a producer, so the update has to reach it as well.
    const QByteArray bytes = document(kEveryField, docinfo_test::xmpPacket("<pdf:Producer>Maker 1.0</pdf:Producer>"),
                                      true, " /AcroForm << /Fields [] /SigFlags 3 >>");
    const QString path = writeDoc("signed.pdf", bytes);
    auto store = makeStore();
    ASSERT_EQ(store->InitializeWithFile(path, STGM_READWRITE), S_OK);
    PROPVARIANT v;
    ASSERT_EQ(InitPropVariantFromString(u"Signed and updated", &v), S_OK);
    ASSERT_EQ(store->SetValue(keyOf(kTitle), v), S_OK);
    ASSERT_EQ(store->SetValue(keyOf(kProducer), v), S_OK);
    PropVariantClear(&v);
    ASSERT_EQ(store->Commit(), S_OK) << store->LastErrorText().toStdString();
    const QByteArray after = fileBytes(path);
    // Compared with the whole original and not with revisionBytes(), because a signature covers
    // exact bytes and even the end of the old file must not move.
    EXPECT_TRUE(after.startsWith(bytes)) << "a byte of the signed revision changed";
    EXPECT_GT(after.size(), bytes.size());
    EXPECT_TRUE(docinfo_test::qpdfClean(path));
    EXPECT_EQ(get(docinfo_test::pdfinfoValues(path), "Title"), "Signed and updated");
    // The producer is read from the packet and the title from the Info dictionary, so both places
    // are shown to be updated.
    EXPECT_EQ(get(exiftoolValues(path), "[XMP-pdf]Producer"), "Signed and updated");
}

TEST(PropertyStoreWriting, AFailedWriteLeavesTheFileAsItWas)
{
    // The file vanished and a folder took its name: the copy cannot replace it.
    const QString path = writeBase("gone.pdf");
    auto store = makeStore();
    ASSERT_EQ(store->InitializeWithFile(path, STGM_READWRITE), S_OK);
    PROPVARIANT v;
    ASSERT_EQ(InitPropVariantFromString(u"Never", &v), S_OK);
    ASSERT_EQ(store->SetValue(keyOf(kTitle), v), S_OK);
    PropVariantClear(&v);
    // The swap comes after the store has read the document and taken a change, so the commit meets
    // a file that is not the one it was opened on.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(tessivo::test::writeFileBytes(path, "no longer a PDF"));
    EXPECT_EQ(store->Commit(), E_FAIL);
    EXPECT_FALSE(store->LastErrorText().isEmpty());
    EXPECT_EQ(fileBytes(path), "no longer a PDF");
    // Hidden files are listed too, so a working copy left behind under a name that begins like the
    // file's would be found.
    const QStringList left = QDir(testTempDir()).entryList({"gone*"}, QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, QStringList{"gone.pdf"});
}
