/*
 * Gives scripts their view of the batch: the collection of selected files, one object per file,
 * its metadata with an edit-then-commit cycle, and the definitions of the metadata fields. Tables
 * at the top fix names and identifiers, and each constructor pairs those names with lambdas that
 * SetMembers joins to the identifiers. A file object and its metadata object share one TPDFInfoObj
 * record, which is read on demand; a getter asks for the read failure first, so an unreadable file
 * raises an error instead of passing for empty. Text, date and custom puts collect in a private
 * copy until Commit writes the differences and updates the shared record. Document, renderer, text
 * extractor and attachments are opened on first use and let go by Close, after which the next use
 * opens them again.
 */
#include "scripting/model/ScriptFiles.h"

#include "core/base/Messages.h"
#include "core/files/FileUtils.h"
#include "core/text/Encodings.h"
#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/content/docinfo/PDFInfoObj.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "pdf/reader/text/PdfDates.h"
#include "imaging/pdfium/PdfiumPageRender.h"
#include "pdf/content/textextract/TextExtractor.h"
#include "pdf/engine/attachments/PdfAttachments.h"
#include "pdf/engine/objects/PdfDocument.h"
#include "pdf/engine/outline/PdfAnnotations.h"
#include "pdf/engine/outline/PdfOutline.h"
#include "scripting/model/MemberArgs.h"
#include "scripting/model/ScriptOutline.h"
#include "scripting/model/ScriptPages.h"

#include <QDateTime>
#include <QLocale>
#include <cmath>
#include <sys/stat.h>

namespace tessivo::scripting {

using platform::com::ComPtr;
using namespace memberargs;

// ---- Type library tables

const TTypeInterface& FileObjectInterface()
{
    // Built once, on the first call. SetMembers looks up each constructor's member by name in this
    // table and takes its identifier from here, so a name must be spelled the same in both places.
    // Metadata sits on DISPID_VALUE, which makes it the default member of a file object.
    static const TTypeInterface t{
        "IFileObject", mytypes::IID_IFileObject,
        "It's the root object to access all the document processing functionalities.",
        {
            {"Filename", TMemberKind::Get, 201, "", "text", "Returns the full path filename"},
            {"Metadata", TMemberKind::Get, DISPID_VALUE, "", "IFileMetadata", "Returns the document IFileMetadata object"},
            {"NumPages", TMemberKind::GetPut, 202, "value (32-bit)", "32-bit", "Returns the number of pages in the document"},
            {"FileSize", TMemberKind::Get, 203, "", "32-bit", "Returns the file size"},
            {"DateLastModified", TMemberKind::Get, 204, "", "date", "Returns the file last modification date"},
            {"Pages", TMemberKind::Get, 205, "", "IPDFPages", "Returns the document IPDFPage object"},
            {"Close", TMemberKind::Method, 206, "", "", "Closes the PDF file handle"},
            {"BookmarkRoot", TMemberKind::Get, 207, "", "IBookmark", "The root bookmark for the bookmark tree"},
            {"AttachmentRoot", TMemberKind::Get, 208, "", "IAttachment",
             "The attachments root folder for the attachments tree"},
            {"EmbeddedFiles", TMemberKind::Get, 209, "", "IAttachments",
             "The list of all the other embedded files not included in the list of attachments"},
            {"Annotations", TMemberKind::Get, 210, "Page (32-bit, default -1); Types (text, default empty)",
             "IAnnotations", ""},
            {"Locked", TMemberKind::GetPut, 211, "value (boolean)", "boolean", ""},
        }};
    return t;
}

const TTypeInterface& SelectedFilesInterface()
{
    static const TTypeInterface t{
        "ISelectedFiles", mytypes::IID_ISelectedFiles,
        "The collection of the selected files objects, filtered by the file types the script can handle and in the "
        "order in which they were originally entered.",
        {
            {"Count", TMemberKind::Get, 201, "", "32-bit", "Returns the number of ISelectedFile items in the collection"},
            {"Item", TMemberKind::Get, DISPID_VALUE, "Index (32-bit)", "IFileObject",
             "Exposes a specified IFileObject item from the collection."},
            {"_NewEnum", TMemberKind::Get, DISPID_NEWENUM, "", "enumerator", ""},
        }};
    return t;
}

const TTypeInterface& FileMetadataInterface()
{
    // Item is on DISPID_VALUE, so indexing the Metadata property reaches Item through the default
    // member. The positions Item accepts are laid out in valueAt, not by the order of this table.
    static const TTypeInterface t{
        "IFileMetadata", mytypes::IID_IFileMetadata, "To read and write document metadata properties.",
        {
            {"Title", TMemberKind::GetPut, 201, "value (text)", "text", "Returns or sets the document title metadata field."},
            {"Subject", TMemberKind::GetPut, 202, "value (text)", "text",
             "Returns or sets the document subject metadata field."},
            {"Author", TMemberKind::GetPut, 203, "value (text)", "text", "Returns or sets the document author metadata field."},
            {"Keywords", TMemberKind::GetPut, 204, "value (text)", "text",
             "Returns or sets the document keywords metadata field."},
            {"Creator", TMemberKind::GetPut, 205, "value (text)", "text",
             "Returns or sets the document creator metadata field."},
            {"Producer", TMemberKind::GetPut, 206, "value (text)", "text",
             "Returns or sets the document producer metadata field."},
            {"CreationDate", TMemberKind::GetPut, 207, "value (variant)", "variant",
             "Returns or sets the document creation date metadata field."},
            {"ModificationDate", TMemberKind::GetPut, 208, "value (variant)", "variant",
             "Returns or sets the document modification date metadata field."},
            {"Version", TMemberKind::GetPut, 209, "value (text)", "text", "Returns the document version."},
            {"EncryptLevel", TMemberKind::GetPut, 210, "value (32-bit)", "32-bit", "Returns the document encrypt level."},
            {"Custom", TMemberKind::GetPut, 211, "Index (32-bit, 1-based); value (text)", "text",
             "Returns or sets a document, index specified, custom metadata field."},
            {"Calculated", TMemberKind::Get, 212, "Index (32-bit)", "text",
             "Returns a, index specified, calculated metadata field."},
            {"CommitChanges", TMemberKind::Method, 213, "DBOnly (boolean, optional, default false)", "boolean",
             "Save metadata changes to the file."},
            {"Count", TMemberKind::Get, 214, "", "32-bit", "Returns the number of metadata items in the collection."},
            {"Item", TMemberKind::Get, DISPID_VALUE, "Index (32-bit)", "variant",
             "Exposes a specified metadata item from the collection."},
            {"_NewEnum", TMemberKind::Get, DISPID_NEWENUM, "", "enumerator", ""},
        }};
    return t;
}

const TTypeInterface& MetadataFieldsInfoInterface()
{
    static const TTypeInterface t{
        "IMetadataFieldsInfo", mytypes::IID_IMetadataFieldsInfo,
        "Provides access to the entire collection of metadata fields definitions, standard and custom.",
        {
            {"Item", TMemberKind::Get, DISPID_VALUE, "Index (32-bit)", "IMetadataFieldInfo",
             "Exposes a specified IFileMetadata item from the collection."},
            {"_NewEnum", TMemberKind::Get, DISPID_NEWENUM, "", "enumerator", ""},
            {"Count", TMemberKind::Get, 201, "", "32-bit", "Returns the number of IFileMetadata items in the collection."},
        }};
    return t;
}

const TTypeInterface& MetadataFieldInfoInterface()
{
    static const TTypeInterface t{
        "IMetadataFieldInfo", mytypes::IID_IMetadataFieldInfo,
        "A metadata field information object, to get information about its definition characteristics",
        {
            {"PropertyName", TMemberKind::Get, 201, "", "text", "Returns the internal name of the property field."},
            {"Caption", TMemberKind::Get, 202, "", "text", "Returns the visible name of the property field."},
        }};
    return t;
}

// ---- Dates

namespace {

// Automation days of 1601-01-01 and 10000-01-01.
constexpr double kFirstDate = -109205.0;
constexpr double kEndDate = 2958466.0;

// The upper end is excluded: 2958465.5, noon on the last day of the year 9999, passes, while
// 2958466.0 does not.
bool inDateRange(double d) { return std::isfinite(d) && d >= kFirstDate && d < kEndDate; }

QString notADate(const QString& text) { return QStringLiteral("'%1' is not a valid date").arg(text); }

// The configured count is held between 0 and the number of slots a record has, so loops and index
// checks built on it stay within the record's custom slots.
int customFieldCount() { return std::clamp(CustomMetadataFieldsCount(), 0, MaxCustomMetadataFields); }

// The definition of custom field index (1-based); null when there is none.
const TPDFMetadataField* customDefinition(std::int64_t index)
{
    // The index is tested in 64 bits before the cast, so a huge value from a script cannot wrap
    // round into the valid range. Index 1 is the list position right after the standard entries,
    // StandardInfoKeyCount.
    if (index < 1 || index > customFieldCount())
        return nullptr;
    return MetadataFields().GetField(static_cast<int>(index) + StandardInfoKeyCount - 1);
}

// Why the document of info gives no values (read first); empty when it does.
QString failureOf(TPDFInfoObj* info)
{
    if (!info)
        return QStringLiteral("it cannot be read");
    // Called for its effect, not for the count: it makes the record read the file, and ReadFailure
    // says nothing useful before that.
    info->GetPageCount();
    return info->ReadFailure;
}

// The script's error for a value the file cannot give: the member, the file
// and why. A value read as empty or 0 would be taken for the document's own.
HRESULT raiseUnreadable(MemberCall& c, const char* member, const QString& fileName, const QString& why)
{
    if (fileName.isEmpty())
        return c.raise(QStringLiteral("%1: the file object stands for no file").arg(QLatin1String(member)));
    return c.raise(QStringLiteral("%1: %2 cannot be read: %3").arg(QLatin1String(member), fileName, why));
}

HRESULT tooLong(MemberCall& c, const QString& field)
{
    return c.raise(QStringLiteral("%1: value too long (more than %2 characters)").arg(field).arg(MaxMetadataValueLength));
}

PdfTextBytes displayDate(FILETIME ft)
{
    // The readable form of a date, as a text slot of the record holds it. putDate and Commit store
    // it beside or in place of the value meant for the file.
    return PdfTextBytes(WideToPDFTextString(FileTimeToDisplayString(ft, false, true), true));
}

Variant fileSizeValue(std::int64_t size)
{
    // Beyond 32 bits the size is a number a script still reads exactly.
    if (size >= INT32_MIN && size <= INT32_MAX)
        return Variant::fromInt(static_cast<std::int32_t>(size));
    // For example 3000000000 is above 2147483647 and goes out as a double, which holds whole
    // numbers exactly up to 2^53.
    return Variant::fromDouble(static_cast<double>(size));
}

// The DOS date the reader keeps holds UTC fields.
Variant dosDateValue(std::int32_t dos)
{
    // -1 is the mark for no date. The script still gets a value of type date, day 0, as it does
    // below when the fields form no valid time.
    if (dos == -1)
        return Variant::fromDate(0);
    const auto d = static_cast<std::uint32_t>(dos);
    SYSTEMTIME st;
    // The packed fields from the top: 7 bits of years since 1980, 4 of month, 5 of day, 5 of hour,
    // 6 of minute and 5 of half seconds. A year field of 45 gives 2025, and a seconds field of 29
    // gives 58, so odd seconds cannot occur.
    st.wYear = static_cast<uint16_t>(1980 + (d >> 25));
    st.wMonth = static_cast<uint16_t>((d >> 21) & 15);
    st.wDay = static_cast<uint16_t>((d >> 16) & 31);
    st.wHour = static_cast<uint16_t>((d >> 11) & 31);
    st.wMinute = static_cast<uint16_t>((d >> 5) & 63);
    st.wSecond = static_cast<uint16_t>((d & 31) * 2);
    FILETIME ft = 0;
    if (!SystemTimeToFileTime(st, ft))
        return Variant::fromDate(0);
    // The fields were UTC, so the conversion to local time comes last, after the file time has
    // been formed.
    return Variant::fromDate(FileTimeToLocalDateTime(ft));
}

} // namespace

bool ScriptTextToDate(const QString& text, TDateTime& date)
{
    // Works in a local value, so the caller's date is left alone whenever the answer is false.
    TDateTime dt = 0;
    if (!TryStrToDateTimeW(text, dt)) {
        const QString t = text.trimmed();
        QDateTime parsed;
        // The fallback forms do not depend on the user's regional settings, and the last one lets
        // the seconds be left out. The first form that fits ends the search. These forms see the
        // trimmed text, while the first attempt above gets it as typed.
        for (const char* format : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm"}) {
            parsed = QDateTime::fromString(t, QString::fromLatin1(format));
            if (parsed.isValid())
                break;
        }
        if (!parsed.isValid() || !SystemTimeToDateTime(SystemTimeFromQDateTime(parsed), dt))
            return false;
    }
    // Applies to both ways of parsing, so a date that was understood but lies outside 1601 to 9999
    // is refused too.
    if (!inDateRange(dt))
        return false;
    date = dt;
    return true;
}

bool ScriptValueToDate(const Variant& value, TDateTime& date)
{
    // A script may pass a variable by reference, so the type tests below must look at the value
    // behind it.
    const Variant& v = value.deref();
    if (v.isArray() || v.type() == VarType::Null)
        return false;
    if (v.type() == VarType::String)
        return ScriptTextToDate(v.stringValue(), date);
    double d = 0;
    // A number counts as automation days: 45000.5 is noon of day 45000. An Empty value skips the
    // conversion and keeps 0, so it stands for day 0 and is accepted, whereas Null was refused
    // above.
    if (v.type() != VarType::Empty && FAILED(v.toDouble(&d)))
        return false;
    if (!inDateRange(d))
        return false;
    date = d;
    return true;
}

// ---- TVeskFileMetadata

TVeskFileMetadata::TVeskFileMetadata(TBatchFile entry) : m_entry(std::move(entry))
{
    // The lambdas capture this, which holds because the object owns the table they end up in.
    // SetMembers at the end fills in the identifiers.
    std::vector<DispatchMember> m;
    static const char* const standard[] = {"Title", "Subject", "Author", "Keywords", "Creator", "Producer"};
    for (int field = 1; field <= 6; ++field) {
        const QString name = QString::fromLatin1(standard[field - 1]);
        // Points into the static array, so the getter may keep the bare pointer. The number of the
        // standard field is one more than its place in the array: Title is 1, Producer is 6.
        const char* member = standard[field - 1];
        m.push_back(getter(
            member,
            [this, field, member](MemberCall& c) {
                // Must come before the value is read, or a file that could not be opened would
                // show an empty text as if the document had none.
                if (const HRESULT hr = checkValues(c, member); hr != S_OK)
                    return hr;
                *c.result = Variant::fromString(PDFTextStringToWide(readInfo()->GetStandardField(field)));
                return S_OK;
            },
            [this, field, name](MemberCall& c) { return putText(c, field, name); }));
    }
    m.push_back(getter(
        "CreationDate",
        [this](MemberCall& c) {
            if (const HRESULT hr = checkValues(c, "CreationDate"); hr != S_OK)
                return hr;
            return *c.result = dateValue(true), S_OK;
        },
        [this](MemberCall& c) { return putDate(c, true); }));
    m.push_back(getter(
        "ModificationDate",
        [this](MemberCall& c) {
            if (const HRESULT hr = checkValues(c, "ModificationDate"); hr != S_OK)
                return hr;
            return *c.result = dateValue(false), S_OK;
        },
        [this](MemberCall& c) { return putDate(c, false); }));
    m.push_back(getter(
        "Version",
        [this](MemberCall& c) {
            // Uses the check by position, 8 being the version's place in Item, because the version
            // can be known even when the other values are locked behind a password. It is read
            // from the entry's own record, not from the open edit.
            if (const HRESULT hr = checkItem(c, "Version", 8); hr != S_OK)
                return hr;
            *c.result = Variant::fromString(FormatPDFVersion(entryInfo()->GetPDFVersion()));
            return S_OK;
        },
        [this](MemberCall& c) {
            QString text = c.value.type() == VarType::Null ? QString() : c.value.toText();
            // The version is kept as a whole number without the dot: "1.7" becomes "17" and is
            // stored as 17. Only the first four characters count, and text that is no number
            // stores 0.
            text = text.left(4);
            if (const qsizetype dot = text.indexOf(QLatin1Char('.')); dot >= 0)
                text.remove(dot, 1);
            bool ok = false;
            const int version = text.toInt(&ok);
            entryInfo()->GetPDFVersion(); // read first, so the put is not replaced by the reading
            entryInfo()->SetPDFVersion(ok ? version : 0);
            return S_OK;
        }));
    m.push_back(getter(
        "EncryptLevel",
        [this](MemberCall& c) {
            // The check by position lets the level through for a file that was read but whose
            // values need a password. The mask drops the top bit, so the script sees 0 to 127.
            if (const HRESULT hr = checkItem(c, "EncryptLevel", 9); hr != S_OK)
                return hr;
            *c.result = Variant::fromInt(entryInfo()->GetEncryptLevel() & 0x7F);
            return S_OK;
        },
        [this](MemberCall& c) {
            // Wraps the new value as the first argument of a made-up call, so that a put converts
            // and refuses values by the same rules as an ordinary 32-bit argument.
            MemberCall one;
            one.args.push_back(&c.value);
            std::int32_t level = 0;
            if (const HRESULT hr = int32Arg(one, 0, 0, &level); FAILED(hr))
                return hr;
            // As with Version, the record is read before the put, so that a later first reading
            // does not replace the level set here. The put goes straight into the shared record
            // and needs no CommitChanges.
            entryInfo()->GetEncryptLevel();
            entryInfo()->SetEncryptLevel(static_cast<std::uint8_t>(level));
            return S_OK;
        }));
    DispatchMember custom = getter(
        "Custom",
        [this](MemberCall& c) {
            std::int64_t index = 0;
            if (const HRESULT hr = intArg(c, 0, 0, &index); FAILED(hr))
                return hr;
            if (const HRESULT hr = checkValues(c, "Custom"); hr != S_OK)
                return hr;
            *c.result = customValue(index);
            return S_OK;
        },
        [this](MemberCall& c) {
            std::int64_t index = 0;
            if (const HRESULT hr = intArg(c, 0, 0, &index); FAILED(hr))
                return hr;
            return putCustom(c, index, c.value);
        });
    // Tells the dispatch layer that the getter takes an argument of its own. Without it the index
    // would be taken for one into the value the property gives.
    custom.getParams = 1;
    m.push_back(custom);
    DispatchMember calculated = getter("Calculated", [](MemberCall& c) {
        std::int64_t index = 0;
        if (const HRESULT hr = intArg(c, 0, 0, &index); FAILED(hr))
            return hr;
        *c.result = Variant::fromString(QString());
        return S_OK;
    });
    calculated.getParams = 1;
    m.push_back(calculated);
    m.push_back(method("CommitChanges", [this](MemberCall& c) {
        // A stop between two commits ends the loop before the next write;
        // a write that began always finishes.
        if (scriptAbortRequested())
            return E_ABORT;
        QString error;
        const bool ok = Commit(&error);
        // Two kinds of failure reach the script differently: a value that cannot be converted
        // raises its text as an error, while a failed write leaves the text empty and makes the
        // method return False.
        if (!error.isEmpty())
            return c.raise(error);
        *c.result = Variant::fromBool(ok);
        return S_OK;
    }));
    m.push_back(CountMember("Count"));
    DispatchMember itemMember = getter("Item", [this](MemberCall& c) {
        std::int64_t index = 0;
        if (const HRESULT hr = intArg(c, 0, 0, &index); FAILED(hr))
            return hr;
        // A negative index passes the check and yields Empty from valueAt, so it raises no error
        // even for an unreadable file.
        if (const HRESULT hr = checkItem(c, "Item", index); hr != S_OK)
            return hr;
        *c.result = valueAt(index);
        return S_OK;
    });
    itemMember.getParams = 1;
    m.push_back(itemMember);
    // An enumeration hands out the values Item gives, so it is refused as
    // Item would refuse them.
    DispatchMember enumMember = NewEnumMember();
    // The capture copies the original getter before the assignment replaces it. Calling
    // enumMember.get from inside the lambda would not reach the plain enumerator.
    enumMember.get = [this, inner = enumMember.get](MemberCall& c) {
        if (const HRESULT hr = checkValues(c, "_NewEnum"); hr != S_OK)
            return hr;
        return inner(c);
    };
    m.push_back(enumMember);
    SetMembers(FileMetadataInterface(), std::move(m));
}

void TVeskFileMetadata::SetEntry(TBatchFile entry)
{
    // Moving to another file drops puts that were not committed and restarts the enumeration, so
    // neither an edit nor a position carries over from the previous file.
    m_entry = std::move(entry);
    m_editEntry = {};
    m_editStarted = false;
    Reset();
}

// The record shared with the file object and the batch. Version and EncryptLevel are put directly
// into it; the other puts wait in m_editEntry.
TPDFInfoObj* TVeskFileMetadata::entryInfo() const { return m_entry.InfoObj.get(); }

HRESULT TVeskFileMetadata::checkValues(MemberCall& c, const char* member) const
{
    // Asks the entry's record even while an edit is open, because beginEdit does not carry
    // ReadFailure over into its copy.
    const QString why = failureOf(entryInfo());
    return why.isEmpty() ? S_OK : raiseUnreadable(c, member, m_entry.FileName, why);
}

HRESULT TVeskFileMetadata::checkItem(MemberCall& c, const char* member, std::int64_t index) const
{
    // Positions 8 and 9 are Version and EncryptLevel, as in valueAt. The rule for every other
    // position from 0 up is the one of checkValues.
    if (index < 0)
        return S_OK;
    TPDFInfoObj* info = entryInfo();
    const QString why = failureOf(info);
    if (why.isEmpty())
        return S_OK;
    // The header's version and the encryption level are known of a file
    // whose values sit behind a password; of a file not read at all they
    // are not.
    if ((index == 8 && info->GetPDFVersion() != 0) || (index == 9 && info->ReadOK))
        return S_OK;
    return raiseUnreadable(c, member, m_entry.FileName, why);
}

TPDFInfoObj* TVeskFileMetadata::readInfo() const
{
    // Once an edit is open its copy answers, so a script reads back what it has just put, before
    // anything is written to the file.
    return m_editStarted ? m_editEntry.InfoObj.get() : m_entry.InfoObj.get();
}

void TVeskFileMetadata::beginEdit()
{
    // Only the first put makes the copy; later ones add to it until Commit succeeds or SetEntry
    // drops it.
    if (m_editStarted)
        return;
    TPDFInfoObj* source = entryInfo();
    source->GetPageCount(); // the record is read before it is copied
    auto copy = std::make_shared<TPDFInfoObj>(m_entry.FileName, false);
    // The copy counts as loaded because its values come from the source record on the next lines,
    // not from another reading of the file.
    copy->Loaded.store(true);
    copy->Info = source->Info;
    copy->ReadOK = source->ReadOK;
    copy->FileFlags = source->FileFlags;
    m_editEntry = TBatchFile{m_entry.FileName, std::move(copy)};
    m_editStarted = true;
}

// Ten fixed positions come first: 0 to 5 are texts, 6 and 7 the dates, 8 the version and 9 the
// level. With three custom fields configured the count is 13 and the last index 12.
int TVeskFileMetadata::ItemCount() const { return 10 + customFieldCount(); }

Variant TVeskFileMetadata::dateValue(bool creation) const
{
    const FILETIME ft = creation ? readInfo()->GetCreationDate() : readInfo()->GetModDate();
    // A time of 0 means that the document has no such date; the script then gets Empty, not a date
    // in 1601.
    return ft == 0 ? Variant() : Variant::fromDate(FileTimeToLocalDateTime(ft));
}

Variant TVeskFileMetadata::customValue(std::int64_t index) const
{
    // Bounded by the slots of a record, not by the configured fields. The script's index starts at
    // 1 and the slot at 0, so index 1 reads slot 0; anything outside gives an empty text.
    if (index < 1 || index > MaxCustomMetadataFields)
        return Variant::fromString(QString());
    return Variant::fromString(PDFTextStringToWide(readInfo()->GetCustomField(static_cast<int>(index) - 1)));
}

Variant TVeskFileMetadata::valueAt(std::int64_t index) const
{
    if (index < 0)
        return Variant();
    // Standard fields count from 1, so index 3 reads field 4, Keywords.
    if (index <= 5)
        return Variant::fromString(PDFTextStringToWide(readInfo()->GetStandardField(static_cast<int>(index) + 1)));
    if (index == 6 || index == 7)
        return dateValue(index == 6);
    if (index == 8)
        return Variant::fromString(FormatPDFVersion(entryInfo()->GetPDFVersion()));
    if (index == 9)
        return Variant::fromInt(entryInfo()->GetEncryptLevel() & 0x7F);
    // Custom field n sits at index 9 + n, so index 12 is custom field 3. Past the last slot the
    // answer is Empty, where customValue would give an empty text.
    if (index - 9 > MaxCustomMetadataFields)
        return Variant();
    return customValue(index - 9);
}

HRESULT TVeskFileMetadata::putText(MemberCall& c, int field, const QString& name)
{
    const QString text = c.value.type() == VarType::Null ? QString() : c.value.toText();
    // Refused before beginEdit, so a value that is too long leaves no edit behind. The length is
    // that of the script's text, not of its encoded bytes.
    if (text.size() > MaxMetadataValueLength)
        return tooLong(c, name);
    beginEdit();
    m_editEntry.InfoObj->SetStandardField(field, WideToPDFTextString(text, true));
    return S_OK;
}

HRESULT TVeskFileMetadata::putDate(MemberCall& c, bool creation)
{
    TDateTime dt = 0;
    // A value that is no date and one that converts to 0 are both refused, since a time of 0 is
    // the record's mark for a missing date.
    const FILETIME ft = ScriptValueToDate(c.value, dt) ? DateTimeToUTCFileTime(dt) : 0;
    if (ft == 0)
        return c.raise(notADate(c.value.type() == VarType::Null ? QStringLiteral("null") : c.value.toText()));
    beginEdit();
    TPDFInfoObj* edit = m_editEntry.InfoObj.get();
    if (creation)
        edit->SetCreationDate(ft);
    else
        edit->SetModDate(ft);
    // Fields 7 and 8 hold the dates as text. Commit compares the times set above, not this text,
    // so the two must be set together to stay in step.
    edit->SetStandardField(creation ? 7 : 8, displayDate(ft).bytes);
    return S_OK;
}

HRESULT TVeskFileMetadata::putCustom(MemberCall& c, std::int64_t index, const Variant& value)
{
    // Serves both Custom(index) and fields addressed by their own name through Invoke. The value
    // is checked against the definition's type, and each refusal returns before beginEdit, so a
    // failed put changes nothing.
    const TPDFMetadataField* field = customDefinition(index);
    if (!field)
        return c.raise(QStringLiteral("Custom: index %1 is out of range (1 to %2)").arg(index).arg(customFieldCount()));
    const Variant& v = value.deref();
    const QString text = v.type() == VarType::Null || v.type() == VarType::Empty ? QString() : v.toText();
    const QString name = QString::fromUtf8(field->GetPropertyName());
    if (text.size() > MaxMetadataValueLength)
        return tooLong(c, name);
    QByteArray stored;
    const QString t = text.trimmed();
    switch (field->ValueType) {
    case mvtInteger: {
        bool ok = false;
        t.toInt(&ok);
        // An empty value is let through and clears the field; a text of blanks alone is refused,
        // because it is not empty and does not parse. " 42 " is stored as "42".
        if (!ok && !text.isEmpty())
            return c.raise(QStringLiteral("'%1' is not a valid integer value").arg(text));
        stored = t.toLatin1();
        break;
    }
    case mvtDate: {
        TDateTime dt = 0;
        if (!text.isEmpty() && !ScriptTextToDate(text, dt))
            return c.raise(notADate(text));
        // Kept as the script wrote it. Commit parses the text again and turns it into a PDF date
        // for the file.
        stored = WideToPDFTextString(text, true);
        break;
    }
    case mvtReal: {
        bool ok = false;
        // The C locale makes the decimal point the same on every system: "1.5" is accepted
        // whatever the user's regional settings are. The parser can give infinities and NaN, hence
        // the test for a finite number.
        const double d = QLocale::c().toDouble(t, &ok);
        if (!text.isEmpty() && (!ok || !std::isfinite(d)))
            return c.raise(QStringLiteral("'%1' is not a valid floating point value").arg(text));
        stored = t.toLatin1();
        break;
    }
    case mvtBoolean: {
        bool value = false;
        bool ok = false;
        const double d = QLocale::c().toDouble(t, &ok);
        // A number comes first: "0" stores False, "-1" and any other finite number True. Otherwise
        // only the words true and false count, in any case. An empty text is neither and is
        // refused, unlike with the other types.
        if (ok && std::isfinite(d))
            value = d != 0;
        else if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            value = true;
        else if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0)
            return c.raise(QStringLiteral("'%1' is not a valid boolean value").arg(text));
        stored = value ? "True" : "False";
        break;
    }
    default:
        stored = WideToPDFTextString(text, true);
        break;
    }
    beginEdit();
    m_editEntry.InfoObj->SetCustomField(static_cast<int>(index) - 1, stored);
    return S_OK;
}

bool TVeskFileMetadata::Commit(QString* error)
{
    // Without a put since the last commit there is nothing to write, and that counts as success.
    if (!m_editStarted)
        return true;
    TPDFInfoObj* base = entryInfo();
    TPDFInfoObj* edit = m_editEntry.InfoObj.get();
    base->GetPageCount();
    // Two copies of the edit with different uses: write is what goes to the file, with dates in
    // PDF form, and record is what the entry remembers afterwards, with dates in readable form.
    TInfoDic record = edit->Info;
    TInfoDic write = edit->Info;
    // Cleared so that only the entries found changed below are marked as present. Without this,
    // entries the script did not touch would be marked for writing too.
    write.Present = {};
    // Every configured custom field is compared, up to the last slot.
    const int last = StandardInfoKeyCount + customFieldCount();
    bool changed = false;
    // Entries count from 1 and their slots from 0. Entries that are equal in the edit and the base
    // are skipped, so putting the same value back does not cause a write.
    for (int entry = 1; entry <= last; ++entry) {
        const size_t i = size_t(entry - 1);
        if (entry == 7 || entry == 8) {
            const FILETIME ft = entry == 7 ? edit->Info.CreationDate : edit->Info.ModDate;
            if (ft == (entry == 7 ? base->Info.CreationDate : base->Info.ModDate))
                continue;
            // The file gets the date in local time and PDF form; a time of 0 is written as an
            // empty value.
            write.Data[i] = PdfTextBytes(ft ? DateTimeToPDFDate(FileTimeToLocalDateTime(ft)) : QByteArray());
        } else {
            if (edit->Info.Data[i] == base->Info.Data[i])
                continue;
            // Entry 10 is custom field 1. For fields other than dates write already holds the
            // edited bytes, as it was copied from the edit. A date that was cleared is also
            // written as it stands, empty.
            const TPDFMetadataField* field = entry > StandardInfoKeyCount ? customDefinition(entry - 9) : nullptr;
            if (field && field->ValueType == mvtDate && !edit->Info.Data[i].isEmpty()) {
                const QString text = PDFTextStringToWide(edit->Info.Data[i].bytes);
                TDateTime dt = 0;
                const FILETIME ft = ScriptTextToDate(text, dt) ? DateTimeToUTCFileTime(dt) : 0;
                // Returns before the file or the base record is touched, so changes to other
                // entries found earlier in the loop are not written either.
                if (ft == 0) {
                    // Never written as an empty value: the script hears of it
                    // and the edit stays open.
                    *error = QStringLiteral("%1: %2").arg(QString::fromUtf8(field->GetPropertyName()), notADate(text));
                    return false;
                }
                write.Data[i] = PdfTextBytes(DateTimeToPDFDate(dt));
                record.Data[i] = displayDate(ft);
            }
        }
        write.Present[i] = 1;
        record.Present[i] = 1;
        changed = true;
    }
    // An edit whose values all match the base skips the write but is still closed below, and the
    // method returns true.
    if (changed) {
        bool ok = false;
        try {
            TPDFInfo writer;
            // The write must not stop a script to wait for a password; it fails instead.
            writer.promptForPassword = false;
            ok = writer.SetInfo(m_entry.FileName, write, false, false, QStringLiteral(" "));
        } catch (...) {
            ok = false;
        }
        // The edit stays open, so the values still read back as the script put them and
        // CommitChanges can be called again.
        if (!ok)
            return false;
        uint32_t dos = 0;
        int64_t size = 0;
        // Writing changed the file, so its date and size are taken anew. If that fails, the values
        // from before the write remain in the record.
        if (GetFileDosDateAndSize(m_entry.FileName, true, dos, size)) {
            record.FileDate = static_cast<int32_t>(dos);
            record.FileSize = size;
        }
        // Version and level belong to the entry, whatever the copy holds.
        record.PDFVersion = base->Info.PDFVersion;
        record.EncryptLevel = base->Info.EncryptLevel;
        // The record is shared, so the file object and the batch see the new values from here on.
        // It is replaced only after the write succeeded.
        base->Info = record;
    }
    m_editStarted = false;
    m_editEntry = {};
    return true;
}

HRESULT TVeskFileMetadata::GetIDsOfNames(const QString* names, UINT count, LCID lcid, DISPID* ids)
{
    // Members of the table win over a custom field of the same name. Only a single unknown name
    // goes on to the field list; a request with further names keeps the table's answer.
    const HRESULT hr = TModelObject::GetIDsOfNames(names, count, lcid, ids);
    if (hr != DISP_E_UNKNOWNNAME || count != 1 || !names || !ids)
        return hr;
    const int index = MetadataFields().IndexOfPropertyName(names[0].toUtf8());
    // Standard entries are left to the table's own members, and definitions beyond the configured
    // count are not offered.
    if (index < StandardInfoKeyCount || index >= StandardInfoKeyCount + customFieldCount())
        return hr;
    ids[0] = FirstDynamicDispId + index;
    return S_OK;
}

HRESULT TVeskFileMetadata::Invoke(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, Variant* result,
                                  EXCEPINFO* excep, UINT* argErr)
{
    // Computed in 64 bits, because subtracting the base from a very negative identifier would
    // overflow 32 bits. Identifiers outside the custom range belong to the table.
    const std::int64_t listIndex = static_cast<std::int64_t>(id) - FirstDynamicDispId;
    if (listIndex < StandardInfoKeyCount || listIndex >= StandardInfoKeyCount + customFieldCount())
        return TModelObject::Invoke(id, lcid, flags, params, result, excep, argErr);
    MemberCall call;
    call.excep = excep;
    call.className = QStringLiteral("TVeskFileMetadata");
    Variant scratch;
    // A caller that wants no result passes null; the getter then writes into scratch.
    call.result = result ? result : &scratch;
    // Back from list position to the 1-based custom index: the first custom field has list
    // position StandardInfoKeyCount and becomes 1.
    const std::int64_t index = listIndex - (StandardInfoKeyCount - 1);
    const UINT args = params ? params->cArgs : 0;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        if (args != 1 || !params->rgvarg)
            return DISP_E_BADPARAMCOUNT;
        return putCustom(call, index, params->rgvarg[0]);
    }
    if (args != 0)
        return DISP_E_BADPARAMCOUNT;
    if (const HRESULT hr = checkValues(call, "Custom"); hr != S_OK)
        return hr;
    *call.result = customValue(index);
    return S_OK;
}

// ---- TVeskAutomationFile

namespace {

TBatchFile withInfo(TBatchFile entry)
{
    // The file object uses InfoObj without testing it, so every entry it takes on must pass
    // through here. An entry that already has a record keeps it, and with it the sharing with the
    // batch.
    if (!entry.InfoObj)
        entry.InfoObj = std::make_shared<TPDFInfoObj>(entry.FileName, false);
    return entry;
}

} // namespace

TVeskAutomationFile::TVeskAutomationFile(TBatchFile entry, bool ownsEntry)
    : m_entry(withInfo(std::move(entry))), m_ownsEntry(ownsEntry)
{
    // The metadata object gets its own copy of the entry, but the copy points to the same record,
    // so both see one set of values.
    m_metadata = ComPtr<TVeskFileMetadata>::adopt(new TVeskFileMetadata(m_entry));
    std::vector<DispatchMember> m;
    m.push_back(getter("Filename", [this](MemberCall& c) {
        *c.result = Variant::fromString(m_entry.FileName);
        return S_OK;
    }));
    m.push_back(getter("Metadata", [this](MemberCall& c) {
        *c.result = Variant::fromDispatch(GetMetadataObject());
        return S_OK;
    }));
    m.push_back(getter(
        "NumPages",
        [this](MemberCall& c) {
            const int32_t count = m_entry.InfoObj->GetPageCount();
            // A count a script set, or one read before the encryption
            // stopped the reading, stands; none from a file that could not
            // be read is no count.
            if (count == 0)
                if (const QString why = failureOf(m_entry.InfoObj.get()); !why.isEmpty())
                    return raiseUnreadable(c, "NumPages", m_entry.FileName, why);
            *c.result = Variant::fromInt(count);
            return S_OK;
        },
        [this](MemberCall& c) {
            MemberCall one;
            one.args.push_back(&c.value);
            std::int32_t pages = 0;
            if (const HRESULT hr = int32Arg(one, 0, 0, &pages); FAILED(hr))
                return hr;
            // Read first, so that the reading does not replace the count the script sets.
            m_entry.InfoObj->GetPageCount();
            m_entry.InfoObj->SetPageCount(pages);
            return S_OK;
        }));
    m.push_back(getter("FileSize", [this](MemberCall& c) {
        std::int32_t dos = -1;
        std::int64_t size = 0;
        if (!fileData(dos, size))
            return raiseUnreadable(c, "FileSize", m_entry.FileName, failureOf(m_entry.InfoObj.get()));
        *c.result = fileSizeValue(size);
        return S_OK;
    }));
    m.push_back(getter("DateLastModified", [this](MemberCall& c) {
        std::int32_t dos = -1;
        std::int64_t size = 0;
        if (!fileData(dos, size))
            return raiseUnreadable(c, "DateLastModified", m_entry.FileName, failureOf(m_entry.InfoObj.get()));
        *c.result = dosDateValue(dos);
        return S_OK;
    }));
    m.push_back(getter("Pages", [this](MemberCall& c) {
        // Each access creates a new collection. The local pointer drops its reference on return,
        // so the object lives on through the result.
        auto pages = ComPtr<TPDFPages>::adopt(new TPDFPages(this));
        *c.result = Variant::fromDispatch(pages.get());
        return S_OK;
    }));
    // Set to null at the start, so each early return below hands the script Nothing instead of an
    // error.
    m.push_back(getter("BookmarkRoot", [this](MemberCall& c) {
        *c.result = Variant::fromDispatch(nullptr);
        auto document = GetDocument();
        if (!document)
            return S_OK;
        pdf::engine::TPDFBookmark* root = nullptr;
        try {
            root = pdf::engine::GetDocumentOutlineRoot(*document);
        } catch (const std::exception&) {
            root = nullptr;
        }
        if (!root || !root->Item)
            return S_OK;
        // The bookmark receives the shared document along with root, so the outline it points into
        // stays alive after the file object is closed.
        auto bookmark = ComPtr<TPDFABookmark>::adopt(new TPDFABookmark(this, document, root));
        *c.result = Variant::fromDispatch(bookmark.get());
        return S_OK;
    }));
    m.push_back(getter("AttachmentRoot", [this](MemberCall& c) {
        // The root can be used without a test, because GetAttachments creates one even for a file
        // it could not read.
        auto state = GetAttachments();
        auto root = ComPtr<TAttachment>::adopt(new TAttachment(this, state, state->Tree->Root->Entry.get()));
        *c.result = Variant::fromDispatch(root.get());
        return S_OK;
    }));
    m.push_back(getter("EmbeddedFiles", [this](MemberCall& c) {
        auto state = GetAttachments();
        if (state->ReadOK && !state->Scanned) {
            // Marked before the scan, so a scan that fails is not tried again on each access; its
            // partial results are cleared and the list comes out empty. The mark lives in the
            // state, so after Close the file is scanned anew.
            state->Scanned = true;
            try {
                state->Reader->ScanFileSpecs(nullptr, *state->Tree, true);
            } catch (const std::exception&) {
                state->Tree->ScannedFiles.clear();
            }
        }
        auto list = ComPtr<TAttachments>::adopt(new TAttachments(this, state, nullptr, true));
        *c.result = Variant::fromDispatch(list.get());
        return S_OK;
    }));
    DispatchMember annotations = getter("Annotations", [this](MemberCall& c) {
        *c.result = Variant::fromDispatch(nullptr);
        // Page defaults to -1 and Types to an empty text when the script leaves them out. An
        // unreadable document, a failed search and an empty list all give Nothing, so a script has
        // to test the result before using it.
        std::int32_t page = -1;
        if (const HRESULT hr = int32Arg(c, 0, -1, &page); FAILED(hr))
            return hr;
        const QString types = textArg(c, 1);
        auto document = GetDocument();
        if (!document)
            return S_OK;
        std::unique_ptr<pdf::engine::TPDFAnnotations> list;
        try {
            list = pdf::engine::GetDocumentAnnotations(*document, page, types);
        } catch (const std::exception&) {
            return S_OK;
        }
        if (!list || list->Count() == 0)
            return S_OK;
        auto annotations = ComPtr<TAnnotations>::adopt(new TAnnotations(document, std::move(list)));
        *c.result = Variant::fromDispatch(annotations.get());
        return S_OK;
    });
    // Called with its arguments, never indexing what it gives.
    annotations.method = annotations.get;
    m.push_back(annotations);
    m.push_back(method("Close", [this](MemberCall&) {
        Close();
        return S_OK;
    }));
    m.push_back(getter(
        "Locked",
        [](MemberCall& c) {
            *c.result = Variant::fromBool(false);
            return S_OK;
        },
        [](MemberCall&) { return S_OK; }));
    SetMembers(FileObjectInterface(), std::move(m));
}

bool TVeskAutomationFile::fileData(std::int32_t& dosDate, std::int64_t& size) const
{
    TPDFInfoObj* info = m_entry.InfoObj.get();
    // The date alone decides: if it is -1, both date and size are taken from the file system
    // instead. False means that neither source could answer.
    dosDate = info->GetFileDate();
    size = info->GetFileSize();
    if (dosDate != -1)
        return true;
    // The reader gives them only for a file it could read; any other file
    // still has its size and date.
    uint32_t dos = 0;
    if (!GetFileDosDateAndSize(m_entry.FileName, true, dos, size))
        return false;
    dosDate = static_cast<std::int32_t>(dos);
    return true;
}

TVeskAutomationFile::~TVeskAutomationFile()
{
    // A script may still hold the metadata object. That object has its own copy of the entry, so
    // the record lasts as long as it does, even when this object owned the entry.
    Close();
    m_metadata.reset();
    if (m_ownsEntry)
        m_entry.InfoObj.reset();
}

TVeskFileMetadata* TVeskAutomationFile::GetMetadataObject()
{
    // Makes sure the record is read before the metadata is handed out. It is the same object each
    // time, so a put through one access to Metadata is still there for CommitChanges through the
    // next. The pointer is borrowed; m_metadata keeps the ownership.
    m_entry.InfoObj->GetPageCount();
    m_fileNameCache = m_entry.FileName;
    return m_metadata.get();
}

void TVeskAutomationFile::Close()
{
    // Objects handed out keep what they hold; the file object lets go.
    m_attachments.reset();
    m_renderer.reset();
    // The failure marks are cleared together with the objects, so Close also allows another
    // attempt at a file that did not open before. Metadata edits not yet committed are left as
    // they are.
    m_rendererFailed = false;
    m_textExtractor.reset();
    m_textExtractorFailed = false;
    m_document.reset();
    m_documentFailed = false;
    m_fileNameCache.clear();
}

std::shared_ptr<pdf::engine::TPDFDocument> TVeskAutomationFile::GetDocument()
{
    // One attempt only: a failure is remembered and gives null at once until Close. This spares a
    // script that asks for many pages of a broken file from reopening it each time.
    if (m_document || m_documentFailed)
        return m_document;
    auto document = std::make_shared<pdf::engine::TPDFDocument>();
    pdf::engine::TDocOpenParams params;
    // No question may appear for a password while the script runs; a document that needs an
    // unknown one counts as failed.
    params.NoPrompt = 1;
    bool ok = false;
    try {
        ok = document->OpenFile(m_entry.FileName, params, nullptr);
    } catch (const std::exception&) {
        ok = false;
    }
    m_fileNameCache = m_entry.FileName;
    if (ok)
        m_document = std::move(document);
    else
        m_documentFailed = true;
    return m_document;
}

std::shared_ptr<imaging::TpdfiumPageRender> TVeskAutomationFile::GetRenderer()
{
    if (m_renderer || m_rendererFailed)
        return m_renderer;
    // Assumed failed until the load succeeds, so that a refusal and an exception both leave the
    // mark set without code of their own.
    m_rendererFailed = true;
    // The password that opened the document, when a stored one did.
    QString password;
    // The renderer opens the file by itself and so needs the password again. If the document did
    // not open, the load is still tried, with an empty password.
    if (auto document = GetDocument())
        password = document->OpenedWithPassword;
    try {
        auto renderer = std::make_shared<imaging::TpdfiumPageRender>();
        if (renderer->LoadFromFile(m_entry.FileName, password)) {
            m_renderer = std::move(renderer);
            m_rendererFailed = false;
        }
    } catch (const std::exception&) {
    }
    return m_renderer;
}

std::shared_ptr<pdf::textextract::TGetTextContent> TVeskAutomationFile::GetTextExtractor()
{
    if (m_textExtractor || m_textExtractorFailed)
        return m_textExtractor;
    // Opens the file by name, apart from m_document. Null and an exception count alike as a
    // failure, remembered until Close.
    try {
        m_textExtractor = pdf::textextract::CreatePDFTextExtractor(m_entry.FileName);
    } catch (const std::exception&) {
        m_textExtractor.reset();
    }
    m_textExtractorFailed = !m_textExtractor;
    return m_textExtractor;
}

TFileAttachmentsState::TFileAttachmentsState() = default;
TFileAttachmentsState::~TFileAttachmentsState() = default;

std::shared_ptr<TFileAttachmentsState> TVeskAutomationFile::GetAttachments()
{
    if (m_attachments)
        return m_attachments;
    // The state is cached even when the reading fails. Callers tell the cases apart by ReadOK, not
    // by a null pointer.
    auto state = std::make_shared<TFileAttachmentsState>();
    pdf::engine::TDocOpenParams params;
    params.NoPrompt = 1;
    state->Reader = std::make_unique<pdf::engine::TPDFAttachments>(params);
    state->Tree = std::make_unique<pdf::engine::TAttachmentsTree>();
    try {
        pdf::engine::TPortfolioSettings settings;
        state->Reader->LoadPortfolio(m_entry.FileName, *state->Tree, settings, true);
        // Read when the document opened, whether or not it holds attachments.
        state->ReadOK = state->Reader->Document() != nullptr;
    } catch (const std::exception&) {
        state->ReadOK = false;
    }
    // The tree must leave here with a named root, because AttachmentRoot goes through Root and
    // Entry without a test. A root the file provided is linked to its folder and named only if it
    // has no name; otherwise a folder is made up.
    if (state->Tree->Root) {
        state->Tree->Root->Entry->Folder = state->Tree->Root.get();
        if (state->Tree->Root->Entry->Name.isEmpty())
            state->Tree->Root->Entry->Name = TranslateText(QStringLiteral("Root"));
    } else {
        pdf::engine::TAttachmentsTreeNode* root = state->Tree->CreateRoot();
        root->Entry->Name = TranslateText(QStringLiteral("Root"));
        root->Entry->Kind = pdf::engine::akNewFolder;
    }
    m_attachments = std::move(state);
    return m_attachments;
}

void TVeskAutomationFile::SetBatchFile(const TBatchFile& entry)
{
    // The same file with the same record changes nothing, which keeps open handles and uncommitted
    // edits. An entry without a record differs from the one withInfo completed, so it is always
    // taken as new.
    if (entry.FileName == m_entry.FileName && entry.InfoObj == m_entry.InfoObj)
        return;
    // The handles belong to the old file and must go before m_entry changes; otherwise GetDocument
    // would go on returning the previous document.
    Close();
    m_entry = withInfo(entry);
    m_metadata->SetEntry(m_entry);
}

// ---- TVeskAutomationFileEx

TVeskAutomationFileEx::TVeskAutomationFileEx(TBatchFile entry, bool ownsEntry, std::vector<DispatchMember> extra)
    : TVeskAutomationFile(std::move(entry), ownsEntry), m_extra(std::move(extra))
{
}

HRESULT TVeskAutomationFileEx::GetIDsOfNames(const QString* names, UINT count, LCID lcid, DISPID* ids)
{
    if (names && ids && count >= 1) {
        // Extra members are searched first, so one of them hides a member of the table with the
        // same name. Case does not matter, and the position in m_extra becomes the identifier.
        for (std::size_t i = 0; i < m_extra.size(); ++i)
            if (m_extra[i].name.compare(names[0], Qt::CaseInsensitive) == 0) {
                ids[0] = FirstDynamicDispId + static_cast<DISPID>(i);
                // The further names would be those of arguments, which these members do not have.
                // They are marked unknown and the call reports it, although the first name was
                // found.
                for (UINT n = 1; n < count; ++n)
                    ids[n] = DISPID_UNKNOWN;
                return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
            }
    }
    return TVeskAutomationFile::GetIDsOfNames(names, count, lcid, ids);
}

HRESULT TVeskAutomationFileEx::Invoke(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, Variant* result,
                                      EXCEPINFO* excep, UINT* argErr)
{
    // In 64 bits for the same reason as in the metadata object. The dynamic numbers of the two
    // classes may coincide without harm, since each object interprets only its own.
    const std::int64_t index = static_cast<std::int64_t>(id) - FirstDynamicDispId;
    if (index < 0 || index >= static_cast<std::int64_t>(m_extra.size()))
        return TVeskAutomationFile::Invoke(id, lcid, flags, params, result, excep, argErr);
    const DispatchMember& member = m_extra[static_cast<std::size_t>(index)];
    MemberCall call;
    call.excep = excep;
    call.className = QStringLiteral("TVeskAutomationFileEx");
    Variant scratch;
    call.result = result ? result : &scratch;
    const UINT args = params ? params->cArgs : 0;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        // A put must bring exactly one argument, named as the new value, which is how the engines
        // pass an assignment. Other shapes and members without a setter are answered as not found.
        if (args != 1 || params->cNamedArgs != 1 || !params->rgdispidNamedArgs
            || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT || !member.put)
            return DISP_E_MEMBERNOTFOUND;
        call.value = params->rgvarg[0].deref();
        return member.put(call);
    }
    if (args != 0)
        return DISP_E_BADPARAMCOUNT;
    if (!member.get)
        return DISP_E_MEMBERNOTFOUND;
    return member.get(call);
}

HRESULT TVeskAutomationFileEx::GetMemberNames(QStringList* names)
{
    const HRESULT hr = TVeskAutomationFile::GetMemberNames(names);
    // The base class fills the list first; the extra names follow it, in the order of m_extra.
    if (SUCCEEDED(hr))
        for (const DispatchMember& m : m_extra)
            names->append(m.name);
    return hr;
}

namespace {

std::vector<DispatchMember> selectedMember(TBatchFile* entry)
{
    // The pointer leads to the m_entry of the object that will own these lambdas, so it is valid
    // as long as they are. The record is looked up at each call, so after SetBatchFile the member
    // works on the new file.
    return {getter(
        "Selected",
        [entry](MemberCall& c) {
            *c.result = Variant::fromBool((entry->InfoObj->FileFlags & TVeskAutomationFileSelectable::SelectedFlag) != 0);
            return S_OK;
        },
        [entry](MemberCall& c) {
            MemberCall one;
            one.args.push_back(&c.value);
            std::uint8_t& flags = entry->InfoObj->FileFlags;
            // Changes only the selection bit and leaves the other flags alone. The flags lie in
            // the shared record, so whoever holds the batch's record sees the choice as well.
            flags = boolArg(one, 0) ? std::uint8_t(flags | TVeskAutomationFileSelectable::SelectedFlag)
                                    : std::uint8_t(flags & ~TVeskAutomationFileSelectable::SelectedFlag);
            return S_OK;
        })};
}

} // namespace

// The address of m_entry is taken before the base class is constructed. That is allowed because
// selectedMember only stores it and reads through it when a script uses the property.
TVeskAutomationFileSelectable::TVeskAutomationFileSelectable(TBatchFile entry, bool ownsEntry)
    : TVeskAutomationFileEx(std::move(entry), ownsEntry, selectedMember(&m_entry))
{
}

// ---- TBatchFilesList

TBatchFilesList::TBatchFilesList(TBatchFileArray batch, TItemClass itemClass)
    : m_batch(std::move(batch)), m_itemClass(itemClass)
{
    // The list brings no getters of its own; the base class builds all three members from
    // ItemCount and ItemAt.
    SetMembers(SelectedFilesInterface(), {CountMember("Count"), ItemMember(), NewEnumMember()});
}

TVeskAutomationFile* TBatchFilesList::FileObject(int index) const
{
    // An index outside gives null, which ItemAt hands to the script as Nothing.
    if (index < 0 || index >= ItemCount())
        return nullptr;
    if (m_cache.size() != m_batch.size())
        m_cache.resize(m_batch.size());
    auto& slot = m_cache[static_cast<std::size_t>(index)];
    // File objects are made on first use and then kept, so the same index always gives the same
    // object and a pending metadata edit survives between two accesses. The pointer returned is
    // borrowed from the cache.
    if (!slot) {
        const TBatchFile& entry = m_batch[static_cast<std::size_t>(index)];
        if (m_itemClass == TItemClass::Selectable)
            slot = ComPtr<TVeskAutomationFile>::adopt(new TVeskAutomationFileSelectable(entry, false));
        else
            slot = ComPtr<TVeskAutomationFile>::adopt(new TVeskAutomationFile(entry, false));
    }
    return slot.get();
}

Variant TBatchFilesList::ItemAt(int index) const { return Variant::fromDispatch(FileObject(index)); }

// ---- Field definitions

TMetadataFieldInfo::TMetadataFieldInfo(QString propertyName, QString caption)
    : m_propertyName(std::move(propertyName)), m_caption(std::move(caption))
{
    SetMembers(MetadataFieldInfoInterface(), {getter("PropertyName",
                                                     [this](MemberCall& c) {
                                                         *c.result = Variant::fromString(m_propertyName);
                                                         return S_OK;
                                                     }),
                                              getter("Caption", [this](MemberCall& c) {
                                                  *c.result = Variant::fromString(m_caption);
                                                  return S_OK;
                                              })});
}

TMetadataFieldsInfo::TMetadataFieldsInfo()
{
    static const char* const names[] = {"Title",   "Subject",  "Author",       "Keywords",
                                        "Creator", "Producer", "CreationDate", "ModificationDate"};
    static const char* const captions[] = {"Title",   "Subject",  "Author",        "Keywords",
                                           "Creator", "Producer", "Creation Date", "Modification Date"};
    // The order is that of the metadata object's Item: eight standard fields, then version and
    // level, then the custom fields from position 10. A script can therefore pair a caption with a
    // value by the same index.
    for (int i = 0; i < 8; ++i)
        m_fields.emplace_back(QString::fromLatin1(names[i]), QString::fromLatin1(captions[i]));
    m_fields.emplace_back(QStringLiteral("Version"), TranslateText(QStringLiteral("Version")));
    m_fields.emplace_back(QStringLiteral("EncryptLevel"), TranslateText(QStringLiteral("Security")));
    const TPDFMetadataFieldsList& list = MetadataFields();
    const int custom = customFieldCount();
    for (int i = 0; i < custom; ++i)
        if (const TPDFMetadataField* f = list.GetField(StandardInfoKeyCount + i))
            m_fields.emplace_back(QString::fromUtf8(f->GetPropertyName()), QString::fromUtf8(f->Caption));

    std::vector<DispatchMember> m;
    DispatchMember item = getter("Item", [this](MemberCall& c) {
        std::int32_t index = 0;
        if (const HRESULT hr = int32Arg(c, 0, 0, &index); FAILED(hr))
            return hr;
        // Stricter than FileObject: an index outside raises an error that names the range, 0 to 11
        // for twelve fields, instead of giving Nothing.
        if (index < 0 || index >= ItemCount())
            return c.raise(QStringLiteral("Item: index %1 is out of range (0 to %2)").arg(index).arg(ItemCount() - 1));
        *c.result = ItemAt(index);
        return S_OK;
    });
    item.getParams = 1;
    m.push_back(item);
    m.push_back(NewEnumMember());
    m.push_back(CountMember("Count"));
    SetMembers(MetadataFieldsInfoInterface(), std::move(m));
}

Variant TMetadataFieldsInfo::ItemAt(int index) const
{
    if (index < 0 || index >= ItemCount())
        return Variant::fromDispatch(nullptr);
    const auto& [name, caption] = m_fields[static_cast<std::size_t>(index)];
    // Made anew on each access from the stored pair of texts, so two accesses to one index give
    // different objects with the same content.
    auto info = ComPtr<TMetadataFieldInfo>::adopt(new TMetadataFieldInfo(name, caption));
    return Variant::fromDispatch(info.get());
}

// ---- CreateFileObject

ComPtr<TVeskAutomationFile> CreateStandaloneFileObject(const QString& fileName)
{
    struct stat st {};
    // Only an existing regular file is accepted; a folder, a missing path and an empty name give a
    // null pointer, which the caller has to test for.
    if (fileName.isEmpty() || ::stat(fileName.toUtf8().constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    auto info = std::make_shared<TPDFInfoObj>(fileName, true);
    // A file whose record cannot be read gives null too, so an object from here starts with a
    // record that was read. Batch entries differ: their objects exist in any case and report the
    // failure when a value is asked for.
    if (!info->ReadOK)
        return {};
    return ComPtr<TVeskAutomationFile>::adopt(new TVeskAutomationFile(TBatchFile{fileName, std::move(info)}, true));
}

} // namespace tessivo::scripting
