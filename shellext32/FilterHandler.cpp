/*
 * Gives an indexer the text and properties of a PDF by laying an IFilter over another one: the
 * property values come from a metadata store, the text from the inner filter named in the machine
 * options. The object takes its source through one of four interfaces, Init chooses what to
 * deliver, and each GetChunk sets the chunk kind that decides whether GetText or GetValue answers.
 * Own values come first, then the inner filter's chunks with shifted ids. The registration
 * functions save the persistent handler found for ".pdf", so that its filter can become the inner
 * one, and write it back on removal.
 */
#include "shellext32/FilterHandler.h"

#include "shellext32/HandlerList.h"
#include "shellext32/LibraryEntry.h"

#include "shell/props/MetadataPropertyStore.h"
#include "platform/com/ComLoader.h"
#include "platform/com/Registration.h"
#include "platform/com/Unknown.h"
#include "platform/propsys/PropVariant.h"
#include "platform/settings/SettingsStore.h"
#include "platform/shell/ShellInterfaces.h"
#include "platform/system/IndexerHost.h"

#include <memory>
#include <vector>

namespace tessivo {

using namespace platform;
using namespace platform::com;

namespace {

QString optionsKey() { return QString::fromLatin1(FilterHandlerOptionsKey); }

std::optional<QString> readOption(const QString& name)
{
    if (auto k = RegKey::open(RootKey::LocalMachine, optionsKey(), false, false, LibraryRegistryView))
        return k->readString(name);
    return std::nullopt;
}

QString defaultOf(RootKey root, const QString& path)
{
    if (auto k = RegKey::open(root, path, false, false, LibraryRegistryView))
        return k->readString(QString()).value_or(QString());
    return {};
}

// The default value of this key names the filter class: a persistent handler lists its add-ins by
// interface, here under the id of IFilter.
QString filterKeyOf(const QString& persistentHandler)
{
    return QStringLiteral("CLSID\\") + persistentHandler + QStringLiteral("\\PersistentAddinsRegistered\\")
        + guidToString(IID_IFilter);
}

// The class "ThirdPartyFilter32" names, unless it is the extender or its
// persistent handler: making either would make the extender again, without end.
std::optional<CLSID> innerFilterClass()
{
    const auto text = readOption(QStringLiteral("ThirdPartyFilter32"));
    if (!text || text->isEmpty())
        return std::nullopt;
    const auto clsid = guidFromString(*text);
    // Text that is not a GUID ends here too, so a damaged option means no inner filter rather than
    // an error.
    if (!clsid || *clsid == CLSID_PDFTessivoFilter || *clsid == CLSID_PDFTessivoPersistentHandler)
        return std::nullopt;
    return clsid;
}

// Only a property asked for by number can match; one asked for by name never selects a value of
// ours.
bool samePropId(const FULLPROPSPEC& spec, const PROPERTYKEY& key)
{
    return spec.psProperty.ulKind == PRSPEC_PROPID && spec.guidPropSet == key.fmtid
        && spec.psProperty.propid == key.pid;
}

bool isContents(const FULLPROPSPEC& spec)
{
    // The document text can be asked for by property id or by the name "contents". ulKind has to
    // be tested before propid or lpwstr is read, because the two share one union.
    if (spec.guidPropSet != FMTID_Storage)
        return false;
    if (spec.psProperty.ulKind == PRSPEC_PROPID)
        return spec.psProperty.propid == PID_STG_CONTENTS;
    return spec.psProperty.ulKind == PRSPEC_LPWSTR && spec.psProperty.lpwstr
        && fromWide(spec.psProperty.lpwstr).compare(QLatin1String("contents"), Qt::CaseInsensitive) == 0;
}

class TPDFIFilterPlusMetadataHandler final
    : public ComObject<IFilter, IInitializeWithStream, IInitializeWithFile, IPersistStream, IPersistFile> {
public:
    TPDFIFilterPlusMetadataHandler()
    {
        // Any failure leaves the extender without an inner filter: the values alone.
        if (const auto clsid = innerFilterClass())
            CreateComObject(*clsid, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IFilter::iid, m_inner.putVoid());
    }

    // The ways in are offered only as far as the inner filter takes them:
    // the caller then initialises by a way the inner filter understands.
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        // Other interfaces, IFilter among them, take the usual path, and without an inner filter
        // all four ways in are offered.
        if (object && m_inner
            && (riid == IInitializeWithStream::iid || riid == IInitializeWithFile::iid || riid == IPersistStream::iid
                || riid == IPersistFile::iid)
            && !innerHas(riid)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return ComObject::QueryInterface(riid, object);
    }

    // ---- initialisation ----
    HRESULT Initialize(IStream* stream, DWORD mode) override
    {
        return stream ? initialize(IInitializeWithStream::iid, stream, mode, QString()) : E_INVALIDARG;
    }
    HRESULT Initialize(LPCWSTR filePath, DWORD mode) override
    {
        return filePath ? initialize(IInitializeWithFile::iid, nullptr, mode, fromWide(filePath)) : E_INVALIDARG;
    }
    HRESULT Load(IStream* stream) override
    {
        // IPersistStream::Load carries no mode, so STGM_READ is recorded for it. The interface id
        // passed along tells initialize which way to use on the inner filter.
        return stream ? initialize(IPersistStream::iid, stream, STGM_READ, QString()) : E_INVALIDARG;
    }
    HRESULT Load(LPCOLESTR fileName, DWORD mode) override
    {
        return fileName ? initialize(IPersistFile::iid, nullptr, mode, fromWide(fileName)) : E_INVALIDARG;
    }

    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = IID_IFilter;
        return S_OK;
    }
    HRESULT IsDirty() override { return E_NOTIMPL; }
    HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    HRESULT SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
    // The caller owns the returned copy and frees it with CoTaskMemFree.
    HRESULT GetCurFile(LPOLESTR* fileName) override
    {
        if (!fileName)
            return E_POINTER;
        *fileName = coTaskStrDup(m_fileName);
        return *fileName ? S_OK : E_OUTOFMEMORY;
    }

    // ---- IFilter ----
    HRESULT Init(ULONG flags, ULONG attributeCount, const FULLPROPSPEC* attributes, ULONG* resultFlags) override
    {
        // The state of an earlier run is cleared before any check, so an Init that fails early
        // leaves no chunks selected from that run.
        m_item = 0;
        m_kind = ChunkKind::None;
        m_properties = m_contents = false;
        m_requested.clear();
        if (resultFlags)
            *resultFlags = 0;
        if (!m_initialised)
            return E_FAIL;
        if (attributeCount > 0 && !attributes)
            return E_INVALIDARG;
        // Again after a run: the inner filter starts over from the same source.
        if (m_inner && m_infoRead) {
            // This also clears m_infoRead, so the information is read anew below. Without an inner
            // filter the store of the first run is used again.
            const HRESULT again = initialize(m_iid, m_stream.get(), m_mode, m_fileName);
            if (FAILED(again))
                return again;
        }
        HRESULT result = S_OK;
        if (!m_infoRead) {
            result = readInfo() ? S_OK : E_FAIL;
            m_infoRead = true;
        }
        // These are indices into the store's key table, in the order the values are to be
        // delivered.
        const std::vector<int> present = m_store ? m_store->PropertyOrder() : std::vector<int>{};
        if (attributeCount > 0) {
            // "contents" counts also when the information could not be read:
            // the document's text still reaches the index.
            for (ULONG i = 0; i < attributeCount; ++i) {
                if (isContents(attributes[i])) {
                    m_contents = true;
                    continue;
                }
                // An attribute that matches none of these indices adds no chunk of ours; the inner
                // filter still sees it, as it gets the full list below.
                for (int index : present)
                    if (m_store->HasKey(index) && samePropId(attributes[i], m_store->KeyAt(index))) {
                        m_requested.push_back(index);
                        break;
                    }
            }
            // Set even when m_requested stayed empty: it also lets the inner filter's values pass
            // for keys outside our table.
            m_properties = true;
        } else {
            m_contents = true;
            // With neither attributes nor this flag the caller gets text alone, and GetChunk drops
            // the inner filter's value chunks.
            if (flags & IFILTER_INIT_APPLY_INDEX_ATTRIBUTES) {
                m_requested = present;
                m_properties = true;
            }
        }
        // The inner filter's answer replaces the result of readInfo, so unreadable information
        // does not stop the text from being indexed. It must follow readInfo, which uses the same
        // stream and then puts its position back.
        if (m_inner)
            result = m_inner->Init(flags, attributeCount, attributes, resultFlags);
        return result;
    }

    HRESULT GetChunk(STAT_CHUNK* stat) override
    {
        if (!stat)
            return E_INVALIDARG;
        // Until a chunk is found the kind is None, so after the end of the run both GetText and
        // GetValue refuse. Clearing m_fetched opens the new chunk for reading.
        m_kind = ChunkKind::None;
        m_fetched = false;
        if (m_properties && m_item < m_requested.size()) {
            *stat = STAT_CHUNK{};
            // Ids start at 1, since IFilter treats 0 as invalid: three requested values become the
            // chunks 1, 2 and 3.
            stat->idChunk = ULONG(m_item + 1);
            stat->breakType = CHUNK_EOS;
            stat->flags = CHUNK_VALUE;
            const PROPERTYKEY& key = m_store->KeyAt(m_requested[m_item]);
            stat->attribute.guidPropSet = key.fmtid;
            stat->attribute.psProperty.ulKind = PRSPEC_PROPID;
            stat->attribute.psProperty.propid = key.pid;
            stat->idChunkSource = stat->idChunk;
            ++m_item;
            m_kind = ChunkKind::Own;
            return S_OK;
        }
        if (!m_inner)
            return FILTER_E_END_OF_CHUNKS;
        for (;;) {
            STAT_CHUNK inner;
            // Any answer but S_OK is reported as the end of the chunks, so a failing inner filter
            // cannot keep this loop going.
            if (m_inner->GetChunk(&inner) != S_OK)
                return FILTER_E_END_OF_CHUNKS;
            bool pass = false;
            if ((inner.flags & CHUNK_VALUE) && m_properties) {
                // Our own value replaces the inner filter's for every key we serve.
                pass = !servesKey(inner.attribute);
                if (pass)
                    m_kind = ChunkKind::InnerValue;
            } else if ((inner.flags & CHUNK_TEXT) && m_contents) {
                pass = true;
                m_kind = ChunkKind::Text;
            }
            if (!pass)
                continue;
            *stat = inner;
            // Shifted past our own ids to keep them unique: after three own values the inner chunk
            // 1 becomes 4 and chunk 2 becomes 5. Dropped chunks leave gaps, which does no harm to
            // the rising order.
            stat->idChunk += ULONG(m_requested.size());
            stat->idChunkSource = stat->idChunk;
            ++m_item;
            return S_OK;
        }
    }

    HRESULT GetText(ULONG* count, WCHAR* buffer) override
    {
        if (m_kind != ChunkKind::Text) {
            if (count)
                *count = 0;
            return FILTER_E_NO_TEXT;
        }
        if (m_fetched) {
            if (count)
                *count = 0;
            return FILTER_E_NO_MORE_TEXT;
        }
        if (!m_inner)
            return E_FAIL;
        // The calls go on to the inner filter until it says the chunk's text
        // is done: a chunk longer than the caller's buffer comes whole.
        const HRESULT hr = m_inner->GetText(count, buffer);
        // FILTER_S_LAST_TEXT counts here as well: its text reaches the caller now, and the next
        // call gets FILTER_E_NO_MORE_TEXT without asking the inner filter.
        if (hr != S_OK)
            m_fetched = true;
        return hr;
    }

    HRESULT GetValue(PROPVARIANT** value) override
    {
        if (!value)
            return E_INVALIDARG;
        *value = nullptr;
        if (m_kind != ChunkKind::Own && m_kind != ChunkKind::InnerValue)
            return FILTER_E_NO_VALUES;
        if (m_fetched)
            return FILTER_E_NO_MORE_VALUES;
        // Set before the value is fetched, so each chunk allows one attempt, even when that
        // attempt fails.
        m_fetched = true;
        if (m_kind == ChunkKind::InnerValue)
            return m_inner ? m_inner->GetValue(value) : E_FAIL;
        PROPVARIANT own;
        PropVariantInit(&own);
        // GetChunk has already moved m_item on, hence the minus one: after the first chunk m_item
        // is 1 and m_requested[0] is read.
        m_store->GetValue(m_store->KeyAt(m_requested[m_item - 1]), &own);
        auto* out = static_cast<PROPVARIANT*>(CoTaskMemAlloc(sizeof(PROPVARIANT)));
        if (!out) {
            PropVariantClear(&own);
            return E_OUTOFMEMORY;
        }
        PropVariantInit(out);
        // The caller receives an independent copy and has to clear and free it. The local value is
        // cleared on every path, and the block is freed here when the copy fails.
        const HRESULT hr = PropVariantCopy(out, &own);
        PropVariantClear(&own);
        if (FAILED(hr)) {
            CoTaskMemFree(out);
            return E_FAIL;
        }
        *value = out;
        return S_OK;
    }

    HRESULT BindRegion(FILTERREGION region, REFIID riid, void** object) override
    {
        if (!m_inner)
            return E_NOTIMPL;
        return m_inner->BindRegion(region, riid, object);
    }

private:
    // None stands before the first chunk and after the last. Own and InnerValue open GetValue,
    // with the store or the inner filter as the source; Text opens GetText.
    enum class ChunkKind { None, Own, InnerValue, Text };

    ~TPDFIFilterPlusMetadataHandler() override = default;

    // Needs m_inner to be set, which both callers test first. The interface obtained is only a
    // probe and is released on return.
    bool innerHas(REFIID riid) const
    {
        ComPtr<IUnknown> way;
        return SUCCEEDED(m_inner->QueryInterface(riid, way.putVoid())) && way;
    }

    // Takes its own copies: a repeated Init passes the kept source back in.
    HRESULT initialize(IID iid, IStream* stream, DWORD mode, QString fileName)
    {
        // The reference is taken before m_stream is reset: on a repeated Init stream is the
        // pointer m_stream holds, and resetting first could destroy it.
        ComPtr<IStream> keep(stream);
        m_stream.reset();
        m_fileName.clear();
        m_mode = 0;
        m_infoRead = false;
        HRESULT hr = S_OK;
        if (m_inner && innerHas(iid)) {
            // Points into the local fileName, so it holds only until this method returns.
            const auto* wname = reinterpret_cast<LPCWSTR>(fileName.utf16());
            if (iid == IInitializeWithStream::iid) {
                ComPtr<IInitializeWithStream> w;
                m_inner->QueryInterface(iid, w.putVoid());
                hr = w->Initialize(stream, mode);
            } else if (iid == IInitializeWithFile::iid) {
                ComPtr<IInitializeWithFile> w;
                m_inner->QueryInterface(iid, w.putVoid());
                hr = w->Initialize(wname, mode);
            } else if (iid == IPersistStream::iid) {
                ComPtr<IPersistStream> w;
                m_inner->QueryInterface(iid, w.putVoid());
                hr = w->Load(stream);
            } else {
                ComPtr<IPersistFile> w;
                m_inner->QueryInterface(iid, w.putVoid());
                hr = w->Load(wname, mode);
            }
        }
        // A source the inner filter refuses is not kept: the members below are set only after it
        // has accepted.
        if (FAILED(hr))
            return hr;
        // The way in is remembered because a repeated Init has to start the inner filter again
        // through the same interface.
        m_iid = iid;
        m_stream = std::move(keep);
        m_mode = mode;
        m_fileName = fileName;
        m_initialised = true;
        return hr;
    }

    // The document's information through the store the property handler
    // serves, with both read options off as there: the same keys and values.
    // A stream is left where it stood.
    bool readInfo()
    {
        const bool machineOnly = IsIndexerHost();
        m_store = std::make_unique<TMetadataPropertyStore>(CreateMetadataFieldsList(machineOnly), TFeatureSet(0),
                                                           TPropertyHandlerOpt{}, true);
        HRESULT hr = E_FAIL;
        // An exception must not cross the COM boundary, so one thrown while the document is read
        // becomes an ordinary failure.
        try {
            if (m_stream) {
                LARGE_INTEGER none{};
                ULARGE_INTEGER at{};
                // The inner filter was given this same stream in initialize and still has to read
                // it, so the position is noted here and restored whether or not the information
                // could be read. If it cannot be found out, no seek back is tried.
                const bool known = SUCCEEDED(m_stream->Seek(none, STREAM_SEEK_CUR, &at));
                hr = m_store->InitializeWithStream(m_stream.get(), STGM_READ, true);
                if (known) {
                    LARGE_INTEGER back{};
                    back.QuadPart = LONGLONG(at.QuadPart);
                    m_stream->Seek(back, STREAM_SEEK_SET, nullptr);
                }
            } else if (!m_fileName.isEmpty()) {
                hr = m_store->InitializeWithFile(m_fileName, STGM_READ | STGM_SHARE_DENY_NONE);
            }
        } catch (...) {
            hr = E_FAIL;
        }
        if (FAILED(hr)) {
            // The key table stays: inner values for our keys are still dropped.
            return false;
        }
        return true;
    }

    bool servesKey(const FULLPROPSPEC& spec)
    {
        // Our table is keyed by number, so a value the inner filter names by a string is never
        // held to be ours.
        if (spec.psProperty.ulKind != PRSPEC_PROPID)
            return false;
        // If no store exists yet, one is made without a document, as only its key table is asked.
        if (!m_store)
            m_store = std::make_unique<TMetadataPropertyStore>(CreateMetadataFieldsList(IsIndexerHost()),
                                                               TFeatureSet(0), TPropertyHandlerOpt{}, true);
        return m_store->IndexOfKey(PROPERTYKEY{spec.guidPropSet, spec.psProperty.propid}) >= 0;
    }

    ComPtr<IFilter> m_inner;
    IID m_iid{};
    ComPtr<IStream> m_stream;
    DWORD m_mode = 0;
    QString m_fileName;
    bool m_initialised = false;
    // True after a failed read as well: it says that Init has tried since the source was last set,
    // not that values were found.
    bool m_infoRead = false;
    std::unique_ptr<TMetadataPropertyStore> m_store;
    // Indices into m_store's key table, one for each own chunk. Its size is also the shift for
    // inner ids, so it must not change between Init and the last chunk.
    std::vector<int> m_requested;
    // Chunks handed out since Init, own and inner together; while it is below the size of
    // m_requested it is the next index there.
    size_t m_item = 0;
    ChunkKind m_kind = ChunkKind::None;
    bool m_fetched = false;
    bool m_properties = false;
    bool m_contents = false;
};

} // namespace

HRESULT CreateFilterHandler(REFIID riid, void** object)
{
    return createInstance<TPDFIFilterPlusMetadataHandler>(riid, object);
}

namespace {

bool writeDefault(RootKey root, const QString& path, const QString& value)
{
    auto k = RegKey::open(root, path, true, true, LibraryRegistryView);
    return k && k->writeString(QString(), value);
}

// Keeps the persistent handler ".pdf" has now and the filter it names, unless
// it is ours already: registering twice never forgets the first one found.
void rememberOldFilter()
{
    const QString ours = guidToString(CLSID_PDFTessivoPersistentHandler);
    QString handler = defaultOf(RootKey::ClassesRoot, QStringLiteral(".pdf\\PersistentHandler"));
    if (handler.compare(ours, Qt::CaseInsensitive) == 0)
        return;
    const QString progId = defaultOf(RootKey::ClassesRoot, QStringLiteral(".pdf"));
    // With nothing on the extension itself the handler is sought through its class: ".pdf" names
    // "Viewer.Doc", whose "CLSID" names a class that may have a "PersistentHandler" key.
    if (handler.isEmpty() && !progId.isEmpty()) {
        const QString clsid = defaultOf(RootKey::ClassesRoot, progId + QStringLiteral("\\CLSID"));
        if (!clsid.isEmpty())
            handler = defaultOf(RootKey::ClassesRoot, QStringLiteral("CLSID\\") + clsid + QStringLiteral("\\PersistentHandler"));
    }
    if (handler.isEmpty())
        return;
    QString filter = defaultOf(RootKey::ClassesRoot, filterKeyOf(handler));
    // Our own filter is not saved as the inner one, since it would then have to wrap itself.
    if (filter.compare(guidToString(CLSID_PDFTessivoFilter), Qt::CaseInsensitive) == 0)
        filter.clear();
    // Registry errors leave the extender without an inner filter, nothing worse.
    if (auto k = RegKey::open(RootKey::LocalMachine, optionsKey(), true, true, LibraryRegistryView)) {
        // The handler is saved even if it names no usable filter; "ThirdPartyFilter32" then keeps
        // the value it had.
        k->writeString(QStringLiteral("OldPersistentHandler"), handler);
        if (!filter.isEmpty())
            k->writeString(QStringLiteral("ThirdPartyFilter32"), filter);
    }
}

const THandlerSlot& filterSlot() { return HandlerSlots()[hiFilter]; }

} // namespace

HRESULT RegisterFilterExtender(const QString& libraryPath, bool asPersistentHandler)
{
    if (FAILED(RegisterHandlerClass(filterSlot(), libraryPath)))
        return E_FAIL;
    // Without this option only the class is registered, and the persistent handler of ".pdf" stays
    // as it is.
    if (!asPersistentHandler)
        return S_OK;
    // Must run before registerFilter, which puts our persistent handler in the place that is read
    // here.
    rememberOldFilter();
    if (FAILED(registerFilter(QStringLiteral(".pdf"), CLSID_PDFTessivoPersistentHandler, CLSID_PDFTessivoFilter,
                              QString::fromLatin1(PersistentHandlerName), LibraryRegistryView)))
        return E_FAIL;
    return S_OK;
}

HRESULT RemoveFilterPersistentHandler()
{
    const HRESULT hr = unregisterFilter(QStringLiteral(".pdf"), CLSID_PDFTessivoPersistentHandler,
                                       CLSID_PDFTessivoFilter, LibraryRegistryView);
    // The result is not looked at; only the failure of unregisterFilter decides whether the old
    // handler is written back.
    RegKey::remove(RootKey::ClassesRoot, QStringLiteral("CLSID\\") + guidToString(CLSID_PDFTessivoPersistentHandler),
                   true, LibraryRegistryView);
    if (FAILED(hr))
        return hr;
    // The saved values are read but not deleted, so they are still there for a later registration
    // or another removal.
    const QString old = readOption(QStringLiteral("OldPersistentHandler")).value_or(QString());
    if (!old.isEmpty() && !writeDefault(RootKey::ClassesRoot, QStringLiteral(".pdf\\PersistentHandler"), old))
        return E_FAIL;
    return S_OK;
}

HRESULT UnregisterFilterExtender(const QString& libraryPath)
{
    return UnregisterHandlerClass(filterSlot(), libraryPath);
}

TFilterExtenderState FilterExtenderState()
{
    TFilterExtenderState s;
    s.PersistentHandler = defaultOf(RootKey::ClassesRoot, QStringLiteral(".pdf\\PersistentHandler"));
    s.OldPersistentHandler = readOption(QStringLiteral("OldPersistentHandler")).value_or(QString());
    s.ThirdPartyFilter32 = readOption(QStringLiteral("ThirdPartyFilter32")).value_or(QString());
    const QString ours = guidToString(CLSID_PDFTessivoPersistentHandler);
    // All three must hold: the filter class is served in process, the key of our persistent
    // handler exists, and ".pdf" names that handler. If another program takes ".pdf" over, this
    // turns false although our class is still there.
    s.Registered = findClassServer(CLSID_PDFTessivoFilter).kind == ClassServer::Kind::InProcess
        && RegKey::exists(RootKey::ClassesRoot, QStringLiteral("CLSID\\") + ours, LibraryRegistryView)
        && s.PersistentHandler.compare(ours, Qt::CaseInsensitive) == 0;
    return s;
}

} // namespace tessivo
