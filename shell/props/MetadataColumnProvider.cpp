/*
 * Offers PDF properties as columns of a folder view and supplies their values file by file.
 * GetColumnInfo describes the fixed columns of kFixed and then the configured custom ones.
 * GetItemData receives those ids back and searches for the same column, so the two must agree on
 * formats and numbers. The values come from documentInfo, which reads a PDF's information in one
 * go and keeps it in a small cache guarded by m_mutex, so several columns of one file can share a
 * reading. S_FALSE stands for no such column or no value.
 */
#include "shell/props/MetadataColumnProvider.h"

#include "shell/props/PropertySets.h"
#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "pdf/reader/text/PdfDates.h"
#include "platform/propsys/PropSys.h"
#include "platform/propsys/PropVariant.h"

#include <QFileInfo>

#include <algorithm>

namespace tessivo {

using namespace platform;

namespace {

constexpr DWORD kAttributeDirectory = 0x10;
constexpr DWORD kAttributeOffline = 0x1000;
// The width of a column without a title of its own.
constexpr UINT kDefaultChars = 90;

enum class TFormat { Summary, VersionInfo, Own };

// Format and Pid identify a column together: id 4 occurs under both Summary and VersionInfo, with
// different meanings.
struct TFixedColumn {
    TFormat Format;
    DWORD Pid;
    const char* Title; // null: the shell's own
    VARTYPE Type;
};

// The order of the rows is the column index the shell asks for. The ids under Own run from 20 to
// 23, below the 100 at which custom fields start, so the two do not meet under m_own. A new row
// also needs its case in GetItemData, or its cells stay empty.
const TFixedColumn kFixed[MetadataFixedColumnCount] = {
    {TFormat::Summary, 2, nullptr, VT_LPWSTR},
    {TFormat::Summary, 3, nullptr, VT_LPWSTR},
    {TFormat::Summary, 4, nullptr, VT_LPWSTR},
    {TFormat::Summary, 5, "Keywords", VT_LPWSTR},
    {TFormat::Summary, 14, nullptr, VT_I4},
    {TFormat::Own, 20, "PDF Security", VT_I4},
    {TFormat::Summary, 18, "PDF Creator", VT_LPWSTR},
    {TFormat::Own, 21, "PDF Producer", VT_LPWSTR},
    {TFormat::Own, 22, "PDF Creation Date", VT_FILETIME},
    {TFormat::Own, 23, "PDF Modification Date", VT_FILETIME},
    {TFormat::VersionInfo, 4, nullptr, VT_LPWSTR},
};

// The target must hold MAX_COLUMN_NAME_LEN characters. One is kept for the closing zero, so a
// longer title is cut to one less than that.
void copyTitle(WCHAR* target, const QString& title)
{
    const QString t = title.left(MAX_COLUMN_NAME_LEN - 1);
    for (qsizetype i = 0; i < t.size(); ++i)
        target[i] = WCHAR(t[i].unicode());
    target[t.size()] = 0;
}

// The digits carry no point: 17 becomes 1.7, and a single digit stays as it is.
QString versionText(int32_t version)
{
    QString text = QString::number(version);
    if (text.size() > 1)
        text.insert(1, QLatin1Char('.'));
    return text;
}

// Zero stands for an absent date and gives no value. Otherwise the 64 bits are split in halves:
// 0x01D9000000000001 gives the low part 1 and the high part 0x01D90000.
HRESULT fileTimeValue(uint64_t time, PROPVARIANT* value)
{
    if (time == 0)
        return S_FALSE;
    const ::FILETIME ft{DWORD(time & 0xFFFFFFFFu), DWORD(time >> 32)};
    return SUCCEEDED(InitPropVariantFromFileTime(&ft, value)) ? S_OK : S_FALSE;
}

HRESULT textValue(const QString& text, PROPVARIANT* value)
{
    if (text.isEmpty())
        return S_FALSE;
    return SUCCEEDED(InitPropVariantFromString(reinterpret_cast<LPCWSTR>(text.utf16()), value)) ? S_OK : S_FALSE;
}

// Unlike an empty text or a zero date, 0 is a real value here: a page count or encryption level of
// 0 is handed on.
HRESULT intValue(int32_t n, PROPVARIANT* value)
{
    return SUCCEEDED(InitPropVariantFromInt32(n, value)) ? S_OK : S_FALSE;
}

} // namespace

// Path, Modified and Size are taken before the reading and tell which state of the file Info
// belongs to. Entries are shared, so one dropped from the cache lives on while GetItemData still
// uses it.
struct TMetadataColumnProvider::TCachedInfo {
    QString Path;
    int64_t Modified = 0;
    int64_t Size = 0;
    TInfoDic Info;
};

TMetadataColumnProvider::TMetadataColumnProvider(const FMTID& ownFormatId) : m_own(ownFormatId) {}

TMetadataColumnProvider::~TMetadataColumnProvider() = default;

HRESULT TMetadataColumnProvider::Initialize(const SHCOLUMNINIT*) { return S_OK; }

HRESULT TMetadataColumnProvider::GetColumnInfo(DWORD index, SHCOLUMNINFO* info)
{
    if (!info)
        return E_POINTER;
    const TColumnFields config = ColumnFields();
    if (!config.Fields)
        return S_FALSE;
    *info = SHCOLUMNINFO();
    info->cChars = kDefaultChars;
    QString title;
    if (index < DWORD(MetadataFixedColumnCount)) {
        const TFixedColumn& c = kFixed[index];
        const FMTID format = c.Format == TFormat::Summary       ? FMTID_SummaryInformation
                             : c.Format == TFormat::VersionInfo ? FMTID_VersionInfo
                                                                : m_own;
        info->scid = {format, c.Pid};
        info->vt = c.Type;
        if (c.Title)
            title = TranslateTitle(QString::fromLatin1(c.Title));
    } else if (index < DWORD(MetadataFixedColumnCount + config.CustomCount)) {
        const int k = int(index) - MetadataFixedColumnCount;
        const TPDFMetadataField* field = config.Fields->GetField(config.Fields->StandardFieldCount() + k);
        // Custom field k gets the id 100 + k, which GetItemData turns back into k. The id follows
        // the field's position, so reordering the list gives an id the shell already knows another
        // meaning.
        info->scid = {m_own, DWORD(100 + k)};
        info->vt = field->ValueType == mvtInteger ? VT_I4 : field->ValueType == mvtDate ? VT_FILETIME : VT_LPWSTR;
        title = QString::fromUtf8(field->Caption);
    } else {
        return S_FALSE;
    }
    info->fmt = (info->vt == VT_I4 || info->vt == VT_FILETIME) ? LVCFMT_RIGHT : LVCFMT_LEFT;
    info->csFlags = SHCOLSTATE_ONBYDEFAULT | (info->vt == VT_LPWSTR ? SHCOLSTATE_TYPE_STR
                                              : info->vt == VT_I4   ? SHCOLSTATE_TYPE_INT
                                                                    : SHCOLSTATE_TYPE_DATE);
    if (!title.isEmpty()) {
        copyTitle(info->wszTitle, title);
        // The width is counted in characters: a title's own length.
        info->cChars = UINT(std::min<qsizetype>(title.size(), MAX_COLUMN_NAME_LEN - 1));
    }
    return S_OK;
}

HRESULT TMetadataColumnProvider::GetItemData(LPCSHCOLUMNID column, const SHCOLUMNDATA* data, PROPVARIANT* value)
{
    if (!column || !data || !value)
        return E_POINTER;
    PropVariantInit(value);
    // These tests need no access to the file and come before any reading. Opening an offline file
    // could make the system fetch it back from slow storage just to fill a column.
    if (data->dwFileAttributes & (kAttributeDirectory | kAttributeOffline) || !data->pwszFile || !data->pwszExt)
        return S_FALSE;
    if (fromWide(data->pwszExt).toLower() != QLatin1String(".pdf"))
        return S_FALSE;
    const TColumnFields config = ColumnFields();
    if (!config.Fields)
        return S_FALSE;
    // Only the ids we offer have values: a property id of another format is
    // another property.
    int fixed = -1;
    for (int i = 0; i < MetadataFixedColumnCount; ++i) {
        const TFixedColumn& c = kFixed[i];
        const FMTID format = c.Format == TFormat::Summary       ? FMTID_SummaryInformation
                             : c.Format == TFormat::VersionInfo ? FMTID_VersionInfo
                                                                : m_own;
        if (column->fmtid == format && column->pid == c.Pid)
            fixed = i;
    }
    const int k = int(column->pid) - 100;
    const bool custom = column->fmtid == m_own && column->pid >= 100 && k < config.CustomCount;
    if (fixed < 0 && !custom)
        return S_FALSE;
    const auto entry = documentInfo(fromWide(data->pwszFile), data->dwFlags & SHCDF_UPDATEITEM, config);
    if (!entry)
        return S_FALSE;
    const TInfoDic& info = entry->Info;
    const auto text = [&](int i) { return textValue(info.Data[size_t(i)].toString(), value); };
    if (custom) {
        const int n = StandardInfoKeyCount + k;
        const uint8_t type = config.Fields->GetField(config.Fields->StandardFieldCount() + k)->ValueType;
        const QByteArray raw = info.Data[size_t(n)].bytes;
        if (raw.isEmpty())
            return S_FALSE;
        if (type == mvtInteger) {
            bool ok = false;
            // The whole text must be a number: 42 with blanks around it gives 42, while "42 pages"
            // gives no value instead of a partial one. Dates below are parsed from the raw bytes,
            // not from this decoded text.
            const int v = info.Data[size_t(n)].toString().trimmed().toInt(&ok);
            return ok ? intValue(v, value) : S_FALSE;
        }
        if (type == mvtDate)
            return fileTimeValue(PDFDateToFileTime(raw), value);
        return text(n);
    }
    // The format was matched above, so the id is enough here except for 4, which is the PDF
    // version under VersionInfo and a text of the document under Summary. The text ids 2, 3, 4, 5,
    // 18 and 21 lead to places 0 to 5 of Data in that order.
    switch (kFixed[fixed].Pid) {
    case 2: return text(0);
    case 3: return text(1);
    case 4: return kFixed[fixed].Format == TFormat::VersionInfo ? textValue(versionText(info.PDFVersion), value)
                                                                : text(2);
    case 5: return text(3);
    case 18: return text(4);
    case 21: return text(5);
    case 14: return intValue(info.PageCount, value);
    case 20: return intValue(info.EncryptLevel, value);
    case 22: return fileTimeValue(info.CreationDate, value);
    case 23: return fileTimeValue(info.ModDate, value);
    default: return S_FALSE;
    }
}

QStringList TMetadataColumnProvider::CachedFiles() const
{
    std::lock_guard lock(m_mutex);
    QStringList out;
    for (const auto& c : m_cache)
        out << c->Path;
    return out;
}

// The cache keys on the path, the modification time and the size: a file
// changed since it was read is read again, and so is one the shell says
// changed (SHCDF_UPDATEITEM).
std::shared_ptr<const TMetadataColumnProvider::TCachedInfo>
TMetadataColumnProvider::documentInfo(const QString& path, bool update, const TColumnFields& fields)
{
    const QFileInfo fi(path);
    if (!fi.isFile())
        return nullptr;
    const int64_t modified = fi.lastModified().toMSecsSinceEpoch();
    const int64_t size = fi.size();
    {
        std::lock_guard lock(m_mutex);
        // Values read with another field list answer other columns.
        if (m_cacheFields != fields.Fields) {
            m_cache.clear();
            m_cacheFields = fields.Fields;
        }
        if (!update)
            for (const auto& c : m_cache)
                if (c->Path == path && c->Modified == modified && c->Size == size)
                    return c;
    }
    // The lock is not held while the PDF is opened and read, so a slow file does not hold up
    // answers for others. Two threads may therefore read the same file at once; the one that
    // finishes last replaces the other's entry.
    auto entry = std::make_shared<TCachedInfo>();
    entry->Path = path;
    entry->Modified = modified;
    entry->Size = size;
    TPDFInfo reader;
    reader.promptForPassword = false;
    if (!reader.OpenFile(path, false))
        return nullptr;
    const bool ok = reader.ReadInfo(path, entry->Info, *fields.Fields, StandardInfoKeyCount + fields.CustomCount,
                                    false, false);
    reader.CloseFile();
    if (!ok)
        return nullptr;
    std::lock_guard lock(m_mutex);
    // An older entry for the path goes first, so a path occurs once in the cache. New entries
    // enter at the front and at most one leaves at the back. A hit does not move its entry, so the
    // longest-kept reading is dropped first even when it is used often.
    std::erase_if(m_cache, [&](const auto& c) { return c->Path == path; });
    m_cache.push_front(entry);
    if (m_cache.size() > MetadataColumnCacheSize)
        m_cache.pop_back();
    return entry;
}

} // namespace tessivo
