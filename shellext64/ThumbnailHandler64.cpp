/*
 * Stands in for a thumbnail provider that runs in another process, and writes or removes the
 * registry entries that go with it. Either Initialize creates the remote object on first need and
 * hands it the file or stream; GetThumbnail then asks that same object for the picture, so an
 * Initialize has to come first.
 */
#include "shellext64/ThumbnailHandler64.h"

#include "core/config/ProgramPaths.h"
#include "platform/com/ComLoader.h"
#include "platform/com/Registration.h"
#include "shellsvc/thumbnailproxy/ThumbnailProviderProxy.h"
#include "platform/settings/SettingsStore.h"
#include "shellext32/HandlerList.h"
#include "shellsvc/thumbnail/ThumbnailBus.h"
#include "shellsvc/thumbnail/ThumbnailClass.h"

namespace tessivo {

using namespace platform;
using namespace platform::com;

namespace {

constexpr RegistryView kView = RegistryView::View64;

} // namespace

bool TPDFTVThumbnailHandler::ensureRemote()
{
    if (m_remote)
        return true;
    ComPtr<IUnknown> remote;
    if (FAILED(CreateComObject(shellsvc::CLSID_TVPDFThumbnailHandler, CLSCTX_LOCAL_SERVER, IUnknown::iid,
                               remote.putVoid())))
        return false;
    // Stored only after a successful creation, so a failed attempt leaves m_remote null and the
    // next Initialize tries again.
    m_remote = std::move(remote);
    return bool(m_remote);
}

HRESULT TPDFTVThumbnailHandler::Initialize(LPCWSTR filePath, DWORD mode)
{
    // The result can be ignored: with m_remote still null the forwarding call answers E_NOTIMPL.
    ensureRemote();
    return shellsvc::ForwardToProvider<IInitializeWithFile>(m_remote, E_NOTIMPL,
                                        [&](IInitializeWithFile* i) { return i->Initialize(filePath, mode); });
}

HRESULT TPDFTVThumbnailHandler::Initialize(IStream* stream, DWORD mode)
{
    ensureRemote();
    return shellsvc::ForwardToProvider<IInitializeWithStream>(m_remote, E_NOTIMPL,
                                          [&](IInitializeWithStream* i) { return i->Initialize(stream, mode); });
}

HRESULT TPDFTVThumbnailHandler::GetThumbnail(UINT cx, QImage* bitmap, WTS_ALPHATYPE* alpha)
{
    // No remote is created here, since a new one would not have been given a file or stream to
    // draw.
    return shellsvc::ForwardToProvider<IThumbnailProvider>(m_remote, E_FAIL,
                                       [&](IThumbnailProvider* i) { return i->GetThumbnail(cx, bitmap, alpha); });
}

HRESULT CreateTVThumbnailHandler(REFCLSID, REFIID riid, void** object)
{
    return createInstance<TPDFTVThumbnailHandler>(riid, object);
}

HRESULT RegisterThumbnailProviderKeys64()
{
    const QString pdf = QStringLiteral(".pdf");
    if (FAILED(registerShellHandler(pdf, ShellHandlerKind::Thumbnail, QString(), CLSID_PDFTessivoThumbnail, kView)))
        return E_FAIL;
    const QString program = GetMainProgramPath();
    if (program.isEmpty())
        return E_FAIL;
    return FAILED(registerThumbnailProviderServer(program, kView)) ? E_FAIL : S_OK;
}

HRESULT UnregisterThumbnailProviderKeys64()
{
    // Both removals are tried even when the first fails, and one failure is enough for E_FAIL. The
    // class key test covers the 64-bit view as well, so this library's own class key must be gone
    // before the ".pdf" entry can be removed.
    HRESULT result = S_OK;
    // ".pdf" is seen from both views: its entry stays while the 32-bit class needs it.
    if (!classKeyInAnyView(CLSID_PDFTessivoThumbnail)
        && FAILED(unregisterShellHandler(QStringLiteral(".pdf"), ShellHandlerKind::Thumbnail, QString(),
                                         CLSID_PDFTessivoThumbnail, kView)))
        result = E_FAIL;
    // The provider's key goes only while it still points at the program's service.
    if (FAILED(unregisterThumbnailProviderServer(GetMainProgramPath(), kView)))
        result = E_FAIL;
    return result;
}

} // namespace tessivo
