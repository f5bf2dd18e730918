/*
 * Forwards thumbnail requests to a provider object that lives in a separate server process, and
 * writes or removes the system entries that lead callers to it. An Initialize call creates the
 * provider on demand and keeps it in m_provider; GetThumbnail then uses that same object, so an
 * Initialize has to come first. When the server turns out to be gone, both paths drop the pointer.
 * Registration runs its steps in order and calls UnregisterThumbnailHandler when one fails, while
 * removal keeps entries that another registered class still depends on.
 */
#include "shellext32/ThumbnailHandler.h"

#include "core/config/ProgramPaths.h"
#include "platform/com/ComLoader.h"
#include "platform/com/Registration.h"
#include "shellsvc/thumbnailproxy/ThumbnailProviderProxy.h"
#include "platform/settings/SettingsStore.h"
#include "shellext32/HandlerList.h"
#include "shellext32/LibraryEntry.h"
#include "shellsvc/bus/ServiceActivation.h"

#include <QFileInfo>

namespace tessivo {

using namespace platform;
using namespace platform::com;

namespace {

const QString kPdf = QStringLiteral(".pdf");

} // namespace

// Creates the provider only when none is held, so repeated Initialize calls reuse one object. The
// member is set only after a successful creation, and the final test also covers a creation that
// reported success but delivered no object.
bool TTVThumbnailHandler::ensureProvider()
{
    if (m_provider)
        return true;
    ComPtr<IUnknown> provider;
    if (FAILED(CreateComObject(CLSID_ThumbnailProviderServer, CLSCTX_LOCAL_SERVER, IUnknown::iid,
                               provider.putVoid())))
        return false;
    m_provider = std::move(provider);
    return bool(m_provider);
}

// The callable may run twice, once on each provider, so it must stay usable after its first run.
template <class T, class F>
HRESULT TTVThumbnailHandler::initializeWith(F&& call)
{
    // A provider whose server ended is let go and made anew, once: a new
    // server starts for it.
    for (;;) {
        // Notes whether this pass has to create the provider itself. With a stale pointer, the
        // first pass has fresh false, gets RPC_E_DISCONNECTED, resets and loops; the second has
        // fresh true and returns whatever it gets, so there are at most two passes.
        const bool fresh = !m_provider;
        if (!ensureProvider())
            return E_NOTIMPL;
        const HRESULT hr = shellsvc::ForwardToProvider<T>(m_provider, E_NOTIMPL, call);
        if (hr != RPC_E_DISCONNECTED)
            return hr;
        m_provider.reset();
        if (fresh)
            return hr;
    }
}

HRESULT TTVThumbnailHandler::Initialize(IStream* stream, DWORD mode)
{
    return initializeWith<IInitializeWithStream>([&](IInitializeWithStream* i) { return i->Initialize(stream, mode); });
}

HRESULT TTVThumbnailHandler::Initialize(LPCWSTR filePath, DWORD mode)
{
    return initializeWith<IInitializeWithFile>([&](IInitializeWithFile* i) { return i->Initialize(filePath, mode); });
}

// A lost server is not retried here: a new provider would not have received the stream or path of
// the earlier Initialize. The caller gets RPC_E_DISCONNECTED and has to initialize again.
HRESULT TTVThumbnailHandler::GetThumbnail(UINT cx, QImage* bitmap, WTS_ALPHATYPE* alpha)
{
    const HRESULT hr =
        shellsvc::ForwardToProvider<IThumbnailProvider>(m_provider, E_FAIL, [&](IThumbnailProvider* i) { return i->GetThumbnail(cx, bitmap, alpha); });
    // The next Initialize starts a new server.
    if (hr == RPC_E_DISCONNECTED)
        m_provider.reset();
    return hr;
}

HRESULT CreateTVThumbnailHandler32(REFIID riid, void** object)
{
    return createInstance<TTVThumbnailHandler>(riid, object);
}

namespace {

// A program at "/opt/app/main" gives "/opt/app/pdftessivo-thumbnailer"; whether that file exists
// is left to the caller to test.
QString thumbnailerBeside(const QString& program)
{
    return QFileInfo(program).absolutePath() + QStringLiteral("/pdftessivo-thumbnailer");
}

} // namespace

HRESULT RegisterThumbnailHandler(const QString& libraryPath)
{
    const QString program = GetMainProgramPath();
    const QFileInfo info(program);
    // Tested before the first write, so this return has nothing to take back.
    if (libraryPath.isEmpty() || !info.isFile() || !info.isExecutable())
        return E_FAIL;
    const THandlerSlot& slot = HandlerSlots()[hiThumbnail];
    const QString description = QString::fromUtf8(slot.Description);
    // The steps are joined by "||": the first failure skips the remaining ones and enters the
    // block that undoes the registration.
    if (FAILED(registerInprocServer(slot.Clsid, description, libraryPath, QString::fromLatin1(slot.ThreadingModel),
                                    LibraryRegistryView))
        || FAILED(approveShellExtension(slot.Clsid, description, LibraryRegistryView))
        || FAILED(registerShellHandler(kPdf, ShellHandlerKind::Thumbnail, QString(), slot.Clsid, LibraryRegistryView))
        // Both views always exist here: the 64-bit library's proxy reaches the same provider.
        || FAILED(registerThumbnailProviderServer(program, RegistryView::View32))
        || FAILED(registerThumbnailProviderServer(program, RegistryView::View64))
        || !shellsvc::WriteServiceActivation(QLatin1String(kThumbnailProviderService), program, nullptr)
        // The file managers draw their thumbnails through the thumbnailer
        // beside the program, when this installation has one.
        || (QFileInfo(thumbnailerBeside(program)).isExecutable()
            && !shellsvc::WriteThumbnailerEntry(thumbnailerBeside(program), nullptr))) {
        UnregisterThumbnailHandler(libraryPath);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT UnregisterThumbnailHandler(const QString& libraryPath)
{
    const THandlerSlot& slot = HandlerSlots()[hiThumbnail];
    // Once the class itself is gone, a failed step is only recorded here, so the later removals
    // are still tried.
    HRESULT result = S_OK;
    // The class goes first because its outcome decides the rest: a failure ends the removal, and a
    // success other than S_OK leaves all other entries alone.
    const HRESULT hr = unregisterInprocServerOf(slot.Clsid, libraryPath, LibraryRegistryView);
    if (FAILED(hr))
        return E_FAIL;
    if (hr != S_OK)
        return S_OK; // another copy's class: its entries stay with it
    // ".pdf" is seen from both views: the entry stays while the 64-bit class needs it.
    if (!classKeyInAnyView(slot.Clsid)
        && FAILED(unregisterShellHandler(kPdf, ShellHandlerKind::Thumbnail, QString(), slot.Clsid,
                                         LibraryRegistryView)))
        result = E_FAIL;
    if (FAILED(unregisterThumbnailProviderServer(GetMainProgramPath(), RegistryView::View32)))
        result = E_FAIL;
    // The key written into the 64-bit view stays only while the 64-bit
    // library's class is there to forward to it.
    if (!RegKey::exists(RootKey::ClassesRoot, clsidKey(slot.Clsid), RegistryView::View64)
        && FAILED(unregisterThumbnailProviderServer(GetMainProgramPath(), RegistryView::View64)))
        result = E_FAIL;
    const QString service = QLatin1String(kThumbnailProviderService);
    // Has to follow the key removals above, since a provider key that is still present could count
    // as naming the service and keep its activation entry alive.
    if (!anyClassNamesService(service)
        && (!shellsvc::RemoveServiceActivationOf(service, GetMainProgramPath())
            || !shellsvc::RemoveThumbnailerEntryOf(thumbnailerBeside(GetMainProgramPath()))))
        result = E_FAIL;
    return result;
}

bool IsThumbnailHandlerRegistered(const QString& libraryPath)
{
    const ClassServer s = findClassServer(HandlerSlots()[hiThumbnail].Clsid);
    if (s.kind != ClassServer::Kind::InProcess || !isSameFile(s.path, libraryPath))
        return false;
    auto k = RegKey::open(RootKey::ClassesRoot, clsidKey(CLSID_ThumbnailProviderServer) + QStringLiteral("\\LocalServer32"),
                          false, false, LibraryRegistryView);
    // A missing key and an empty default value both count as not registered.
    return k && !k->readString(QString()).value_or(QString()).isEmpty();
}

} // namespace tessivo
