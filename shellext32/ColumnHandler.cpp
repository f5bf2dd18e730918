#include "shellext32/ColumnHandler.h"

#include "shellext32/LibraryEntry.h"
#include "shellext32/ShellHandlers.h"

#include "shell/props/PropertySets.h"
#include "core/ui/Translator.h"
#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "platform/com/Module.h"
#include "platform/com/Registration.h"
#include "platform/com/Unknown.h"
#include "platform/propsys/PropSys.h"
#include "platform/propsys/PropVariant.h"
#include "platform/shell/ShellInterfaces.h"

#include <QFileInfo>

#include <deque>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace tessivo {

namespace {

using namespace platform;

constexpr FMTID FMTID_VersionInfo = guidLiteral("{0CEF7D53-FA64-11D1-A203-0000F81FEDEE}");
constexpr DWORD kAttributeDirectory = 0x10;
constexpr DWORD kAttributeOffline = 0x1000;
constexpr int kStandardColumns = 11;
constexpr size_t kCacheSize = 10;
// The width of a column without a title of its own.
constexpr UINT kDefaultChars = 90;

// What one read of a file gave, and the file state it was read from.
struct TCachedInfo {
    QString Path;
    int64_t Modified = 0;
    int64_t Size = 0;
    TInfoDic Info;
};

struct TColumn {
    FMTID Fmtid;
    DWORD Pid;
    const char* Title; // null: the shell's own
    VARTYPE Type;
};

const TColumn kColumns[kStandardColumns] = {
    {FMTID_SummaryInformation, 2, nullptr, VT_LPWSTR},
    {FMTID_SummaryInformation, 3, nullptr, VT_LPWSTR},
    {FMTID_SummaryInformation, 4, nullptr, VT_LPWSTR},
    {FMTID_SummaryInformation, 5, "Keywords", VT_LPWSTR},
    {FMTID_SummaryInformation, 14, nullptr, VT_I4},
    {CLSID_EasyColumnHandler, 20, "PDF Security", VT_I4},
    {FMTID_SummaryInformation, 18, "PDF Creator", VT_LPWSTR},
    {CLSID_EasyColumnHandler, 21, "PDF Producer", VT_LPWSTR},
    {CLSID_EasyColumnHandler, 22, "PDF Creation Date", VT_FILETIME},
    {CLSID_EasyColumnHandler, 23, "PDF Modification Date", VT_FILETIME},
    {FMTID_VersionInfo, 4, nullptr, VT_LPWSTR},
};

void copyTitle(WCHAR* target, const QString& title)
{
    const QString t = title.left(MAX_COLUMN_NAME_LEN - 1);
    for (qsizetype i = 0; i < t.size(); ++i)
        target[i] = WCHAR(t[i].unicode());
    target[t.size()] = 0;
}

QString versionText(int32_t version)
{
    QString text = QString::number(version);
    if (text.size() > 1)
        text.insert(1, QLatin1Char('.'));
    return text;
}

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

class TEasyColumnHandler final : public com::ComObject<IColumnProvider> {
public:
    HRESULT Initialize(const SHCOLUMNINIT*) override { return S_OK; }

    HRESULT GetColumnInfo(DWORD index, SHCOLUMNINFO* info) override
    {
        if (!info)
            return E_POINTER;
        const auto config = configuration();
        if (!config)
            return S_FALSE;
        *info = SHCOLUMNINFO();
        info->cChars = kDefaultChars;
        QString title;
        if (index < DWORD(kStandardColumns)) {
            const TColumn& c = kColumns[index];
            info->scid = {c.Fmtid, c.Pid};
            info->vt = c.Type;
            if (c.Title)
                title = QString::fromLatin1(c.Title);
        } else if (index < DWORD(kStandardColumns + config->CustomCount)) {
            const int k = int(index) - kStandardColumns;
            const TPDFMetadataField* field = config->Fields->GetField(config->Fields->StandardFieldCount() + k);
            info->scid = {CLSID_EasyColumnHandler, DWORD(100 + k)};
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
            {
                std::shared_lock lock(LibraryTranslatorLock());
                title = Translator().Lookup(title, QString(), QString());
            }
            copyTitle(info->wszTitle, title);
            info->cChars = UINT(title.size());
        }
        return S_OK;
    }

    HRESULT GetItemData(LPCSHCOLUMNID column, const SHCOLUMNDATA* data, PROPVARIANT* value) override
    {
        if (!column || !data || !value)
            return E_POINTER;
        PropVariantInit(value);
        if (data->dwFileAttributes & (kAttributeDirectory | kAttributeOffline) || !data->pwszFile || !data->pwszExt)
            return S_FALSE;
        if (fromWide(data->pwszExt).toLower() != QLatin1String(".pdf"))
            return S_FALSE;
        const auto config = configuration();
        if (!config)
            return S_FALSE;
        const std::optional<TInfoDic> info = documentInfo(fromWide(data->pwszFile), *config);
        if (!info)
            return S_FALSE;
        if (column->fmtid == FMTID_VersionInfo)
            return column->pid == 4 ? textValue(versionText(info->PDFVersion), value) : S_FALSE;
        const auto text = [&](int i) { return textValue(info->Data[size_t(i)].toString(), value); };
        switch (column->pid) {
        case 2: return text(0);
        case 3: return text(1);
        case 4: return text(2);
        case 5: return text(3);
        case 18: return text(4);
        case 21: return text(5);
        case 14: return SUCCEEDED(InitPropVariantFromInt32(info->PageCount, value)) ? S_OK : S_FALSE;
        case 20: return SUCCEEDED(InitPropVariantFromInt32(info->EncryptLevel, value)) ? S_OK : S_FALSE;
        case 22: return fileTimeValue(info->CreationDate, value);
        case 23: return fileTimeValue(info->ModDate, value);
        case 24: return textValue(versionText(info->PDFVersion), value);
        default: break;
        }
        const int k = int(column->pid) - 100;
        if (column->pid < 100 || column->pid > 199 || k >= config->CustomCount)
            return S_FALSE;
        const QString v = info->Data[size_t(StandardInfoKeyCount + k)].toString();
        const uint8_t type = config->Fields->GetField(config->Fields->StandardFieldCount() + k)->ValueType;
        if (type == mvtInteger && !v.isEmpty()) {
            bool ok = false;
            const int n = v.toInt(&ok);
            return ok && SUCCEEDED(InitPropVariantFromInt32(n, value)) ? S_OK : S_FALSE;
        }
        return text(StandardInfoKeyCount + k);
    }

private:
    ~TEasyColumnHandler() override = default;

    static std::shared_ptr<const TShellExtConfig> configuration()
    {
        if (!ShellExtDataModule())
            CreateShellExtDataModule();
        const auto module = ShellExtDataModule();
        return module ? module->Config() : nullptr;
    }

    // The cache keys on the path, the modification time and the size: a file
    // changed since it was read is read again.
    static std::optional<TInfoDic> documentInfo(const QString& path, const TShellExtConfig& config)
    {
        static std::mutex mutex;
        static std::deque<TCachedInfo> cache;
        const QFileInfo fi(path);
        if (!fi.isFile())
            return std::nullopt;
        const int64_t modified = fi.lastModified().toMSecsSinceEpoch();
        const int64_t size = fi.size();
        {
            std::lock_guard lock(mutex);
            for (const TCachedInfo& c : cache)
                if (c.Path == path && c.Modified == modified && c.Size == size)
                    return c.Info;
        }
        TCachedInfo entry{path, modified, size, {}};
        TPDFInfo reader;
        reader.promptForPassword = false;
        if (!reader.OpenFile(path, false))
            return std::nullopt;
        const bool ok = reader.ReadInfo(path, entry.Info, *config.Fields, StandardInfoKeyCount + config.CustomCount,
                                        true, true);
        reader.CloseFile();
        if (!ok)
            return std::nullopt;
        std::lock_guard lock(mutex);
        std::erase_if(cache, [&](const TCachedInfo& c) { return c.Path == path; });
        cache.push_front(entry);
        if (cache.size() > kCacheSize)
            cache.pop_back();
        return entry.Info;
    }
};

} // namespace

HRESULT CreateColumnHandlerFactory(REFIID riid, void** object)
{
    try {
        InitializeLibrary();
        return com::makeFactory<TEasyColumnHandler>(riid, object);
    } catch (...) {
        if (object)
            *object = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
}

HRESULT RegisterColumnHandlerClass(const QString& libraryPath)
{
    const QString description = QString::fromLatin1(ColumnHandlerDescription);
    if (FAILED(com::registerInprocServer(CLSID_EasyColumnHandler, description, libraryPath, QStringLiteral("Apartment"),
                                         LibraryRegistryView))
        || FAILED(com::approveShellExtension(CLSID_EasyColumnHandler, description, LibraryRegistryView))
        || FAILED(com::registerColumnHandler(CLSID_EasyColumnHandler, description, LibraryRegistryView)))
        return E_FAIL;
    return S_OK;
}

HRESULT UnregisterColumnHandlerClass(const QString& libraryPath)
{
    const HRESULT hr = com::unregisterInprocServerOf(CLSID_EasyColumnHandler, libraryPath, LibraryRegistryView);
    if (FAILED(hr))
        return E_FAIL;
    if (hr == S_OK && FAILED(com::unregisterColumnHandler(CLSID_EasyColumnHandler, LibraryRegistryView)))
        return E_FAIL;
    return S_OK;
}

} // namespace tessivo
