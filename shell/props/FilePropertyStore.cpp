/*
 * Serves the properties of one PDF through COM, either backed by the document's metadata or as an
 * empty store in memory. CreateFilePropertyStore tests the path, the PDF marker and the write
 * permissions, opens the metadata unless a temporary store is asked for, and hands both to the
 * store object. That object puts two properties of the item in front of the document's and
 * forwards the rest. Changes go in through SetValue and reach the file with Commit.
 * InstallFilePropertyStores makes the factory the process's own.
 */
#include "shell/props/FilePropertyStore.h"

#include "core/config/ConfigurationMan.h"
#include "core/shell/PreviewHandlerLookup.h"
#include "core/shell/ShellFunctions.h"
#include "platform/com/Registration.h"
#include "platform/propsys/PropSys.h"
#include "platform/settings/SettingsStore.h"
#include "shell/props/MetadataPropertyStore.h"

#include <QFile>
#include <QFileInfo>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tessivo {

using namespace platform;

const char* const kDefaultPreviewDetails
    = "prop:System.Title;System.Subject;System.Author;System.Keywords;System.Document.PageCount;"
      "PDFTessivo.PDF.Creator;PDFTessivo.PDF.Producer;PDFTessivo.PDF.CreationDate;PDFTessivo.PDF.ModDate";

namespace {

PROPERTYKEY storeKeyOf(const char16_t* name)
{
    PROPERTYKEY key{};
    PSGetPropertyKeyFromName(reinterpret_cast<LPCWSTR>(name), &key);
    return key;
}

const PROPERTYKEY& itemFileNameKey()
{
    static const PROPERTYKEY key = storeKeyOf(u"System.FileName");
    return key;
}

const PROPERTYKEY& itemPreviewDetailsKey()
{
    static const PROPERTYKEY key = storeKeyOf(u"System.PropList.PreviewDetails");
    return key;
}

// A missing key, a missing value and an empty one all come back as empty text, so PreviewDetailsOf
// can go on to its next candidate after a single test.
QString classKeyValue(const QString& classKey, const QString& name)
{
    if (classKey.isEmpty())
        return {};
    if (const auto key = RegKey::open(RootKey::ClassesRoot, classKey, false, false))
        return key->readString(name).value_or(QString());
    return {};
}

// Whether the file starts like a PDF (within its first KiB, as readers allow).
bool startsLikePdf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // The whole five-byte marker must lie in the block read, so it may start at offset 1019 at the
    // latest. A shorter file is searched as far as it goes.
    return f.read(1024).contains("%PDF-");
}

bool writableEntry(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return false;
    // A superuser passes access even on an entry of mode 0444, so the mode bits are tested first
    // and refuse it. Both tests must pass: an ordinary user still fails at access on another
    // user's file of mode 0200.
    if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)))
        return false;
    return ::access(name.constData(), W_OK) == 0;
}

// Expects a value that is already initialised. For empty text it stays VT_EMPTY and the call still
// succeeds, which is how a store reports a property without a value.
HRESULT itemTextValue(const QString& text, PROPVARIANT* value)
{
    if (text.isEmpty())
        return S_OK;
    return InitPropVariantFromString(reinterpret_cast<LPCWSTR>(text.utf16()), value);
}

// With GPS_TEMPORARY m_store is null and m_values holds everything; without it m_store answers and
// m_values stays empty. A method that reaches m_store must therefore test temporary() first.
class TFilePropertyStore final
    : public com::ComObject<IPropertyStore, IPropertyStoreCapabilities, IPropertyStoreFailure> {
public:
    TFilePropertyStore(QString path, int flags, std::unique_ptr<TMetadataPropertyStore> store)
        : m_path(std::move(path)), m_flags(flags), m_store(std::move(store))
    {
    }
    ~TFilePropertyStore() override
    {
        for (auto& [key, value] : m_values)
            PropVariantClear(&value);
    }

    bool temporary() const { return m_flags & GPS_TEMPORARY; }
    bool readWrite() const { return m_flags & GPS_READWRITE; }

    HRESULT GetCount(DWORD* count) override
    {
        if (!count)
            return E_POINTER;
        if (temporary()) {
            *count = DWORD(m_values.size());
            return S_OK;
        }
        // The item's two properties come on top of the document's: 9 in the document give 11 here.
        // GetAt has to hand out the same two extra places, so its index is moved by 2 before it
        // goes to m_store.
        const HRESULT hr = m_store->GetCount(count);
        if (SUCCEEDED(hr))
            *count += 2;
        return hr;
    }
    HRESULT GetAt(DWORD index, PROPERTYKEY* key) override
    {
        if (!key)
            return E_POINTER;
        if (temporary()) {
            if (index >= m_values.size())
                return E_INVALIDARG;
            *key = m_values[index].first;
            return S_OK;
        }
        if (index == 0) {
            *key = itemFileNameKey();
            return S_OK;
        }
        if (index == 1) {
            *key = itemPreviewDetailsKey();
            return S_OK;
        }
        return m_store->GetAt(index - 2, key);
    }
    HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override
    {
        if (!value)
            return E_POINTER;
        PropVariantInit(value);
        if (temporary()) {
            for (const auto& [k, v] : m_values)
                if (k == key)
                    return PropVariantCopy(value, &v);
            // A key that was never set is no error: the caller gets S_OK and the empty value
            // prepared above.
            return S_OK;
        }
        if (key == itemFileNameKey())
            return itemTextValue(QFileInfo(m_path).fileName(), value);
        if (key == itemPreviewDetailsKey())
            return itemTextValue(PreviewDetailsOf(m_path), value);
        return m_store->GetValue(key, value);
    }
    HRESULT SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override
    {
        m_failure.clear();
        if (temporary()) {
            for (auto& [k, v] : m_values)
                if (k == key) {
                    // The copy is made before the old value is cleared, so when copying fails the
                    // entry still holds what it had. The entry also keeps its place, and the
                    // indexes GetAt uses do not shift.
                    PROPVARIANT copy{};
                    const HRESULT hr = PropVariantCopy(&copy, &value);
                    if (FAILED(hr))
                        return hr;
                    PropVariantClear(&v);
                    v = copy;
                    return S_OK;
                }
            PROPVARIANT copy{};
            const HRESULT hr = PropVariantCopy(&copy, &value);
            if (FAILED(hr))
                return hr;
            m_values.emplace_back(key, copy);
            return S_OK;
        }
        if (!readWrite()) {
            m_failure = QStringLiteral("the store was opened for reading");
            return STG_E_ACCESSDENIED;
        }
        // The item's own properties change by renaming, not in the document.
        if (key == itemFileNameKey() || key == itemPreviewDetailsKey()) {
            m_failure = QStringLiteral("the property is not kept in the document");
            return STG_E_ACCESSDENIED;
        }
        const HRESULT hr = m_store->SetValue(key, value);
        if (hr == STG_E_ACCESSDENIED)
            m_failure = QStringLiteral("editing metadata is switched off");
        else if (hr != S_OK)
            m_failure = QStringLiteral("the value does not fit the property");
        // S_FALSE passes a SUCCEEDED test, so a value that m_store turned down this way would look
        // accepted. It becomes E_INVALIDARG; other codes go through unchanged.
        return hr == S_FALSE ? E_INVALIDARG : hr;
    }
    HRESULT Commit() override
    {
        m_failure.clear();
        if (temporary())
            return S_OK;
        if (!readWrite()) {
            m_failure = QStringLiteral("the store was opened for reading");
            return STG_E_ACCESSDENIED;
        }
        const HRESULT hr = m_store->Commit();
        if (FAILED(hr))
            m_failure = m_store->LastErrorText().isEmpty() ? QStringLiteral("the file cannot be written")
                                                           : m_store->LastErrorText();
        return hr;
    }
    HRESULT IsPropertyWritable(REFPROPERTYKEY key) override
    {
        if (temporary() || key == itemFileNameKey())
            return S_OK;
        if (key == itemPreviewDetailsKey())
            return S_FALSE;
        return m_store->IsPropertyWritable(key);
    }
    QString FailureText() override { return m_failure; }

private:
    QString m_path;
    int m_flags = GPS_DEFAULT;
    std::unique_ptr<TMetadataPropertyStore> m_store;
    // Used by a temporary store alone: one entry per key, in the order first set. The values are
    // the store's own copies, which the destructor releases.
    std::vector<std::pair<PROPERTYKEY, PROPVARIANT>> m_values;
    QString m_failure;
};

} // namespace

QString PreviewDetailsOf(const QString& fileName)
{
    const QString extension = FileTypeExtension(fileName).toLower();
    if (!extension.isEmpty()) {
        const QString progId = com::progIdOf(extension);
        // The first list found wins: the ProgID's key, then the extension's own, then the one
        // under SystemFileAssociations. The extension is put in lower case beforehand, so
        // upper-case file names lead to the same keys.
        for (const QString& classKey : {progId, extension, QStringLiteral("SystemFileAssociations\\") + extension}) {
            const QString list = classKeyValue(classKey, QStringLiteral("PreviewDetails"));
            if (!list.isEmpty())
                return list;
        }
    }
    return QLatin1String(kDefaultPreviewDetails);
}

// For a writer a failed open is reported as a lock whatever its cause, so the tests before it must
// first sort out a missing file, a folder, a file that is no PDF and missing permissions.
// GPS_TEMPORARY outweighs GPS_READWRITE: with both set, neither permissions nor metadata are
// looked at, though the file must still exist and start like a PDF.
HRESULT CreateFilePropertyStore(const QString& path, int flags, REFIID riid, void** store)
{
    if (!store)
        return E_POINTER;
    *store = nullptr;
    const QFileInfo info(path);
    if (!info.exists())
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (!info.isFile())
        return E_NOTIMPL;
    if (!startsLikePdf(path))
        return E_NOTIMPL;
    std::unique_ptr<TMetadataPropertyStore> metadata;
    if (!(flags & GPS_TEMPORARY)) {
        if (flags & GPS_READWRITE) {
            // The file is replaced through a new file beside it: the file and
            // its folder must both be writable. A file or folder without any
            // write permission is read-only also for a user whom the system
            // would let write.
            if (!writableEntry(path))
                return STG_E_ACCESSDENIED;
            if (!writableEntry(info.absolutePath()))
                return E_ACCESSDENIED;
        }
        TPropertyHandlerOpt settings;
        LoadPropertyHandlerSettings(settings);
        metadata = std::make_unique<TMetadataPropertyStore>(CreateMetadataFieldsList(false), LoadFeaturesState(),
                                                            settings, false);
        // Readers share the file; a writer keeps other writers out. A PDF
        // the store cannot read is no file it serves; a writer that cannot
        // open it meets another writer, which may soon be gone.
        const bool write = flags & GPS_READWRITE;
        const DWORD mode = write ? (STGM_READWRITE | STGM_SHARE_DENY_WRITE) : (STGM_READ | STGM_SHARE_DENY_NONE);
        if (FAILED(metadata->InitializeWithFile(path, mode)))
            return write ? kPropertyStoreLocked : E_NOTIMPL;
    }
    return com::createInstance<TFilePropertyStore>(riid, store, path, flags, std::move(metadata));
}

void InstallFilePropertyStores()
{
    SetFilePropertyStoreFactory(&CreateFilePropertyStore);
}

} // namespace tessivo
