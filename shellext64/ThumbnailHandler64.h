#pragma once
// TPDFTVThumbnailHandler: the 64-bit library's thumbnail handler. It draws
// nothing itself: it creates the program's thumbnail provider out of process
// (the session service, through the class's LocalServer32 registration) and
// forwards the three calls of the thumbnail protocol to it.

#include "platform/com/ComPtr.h"
#include "platform/shell/ShellInterfaces.h"

namespace tessivo {

class TPDFTVThumbnailHandler final
    : public platform::com::ComObject<IInitializeWithFile, IInitializeWithStream, IThumbnailProvider> {
public:
    TPDFTVThumbnailHandler() = default;

    // The remote's answer, or E_NOTIMPL when there is no remote or it lacks
    // the interface.
    HRESULT Initialize(LPCWSTR filePath, DWORD mode) override;
    HRESULT Initialize(IStream* stream, DWORD mode) override;
    // The remote's answer, or E_FAIL without a remote (never created here).
    HRESULT GetThumbnail(UINT cx, QImage* bitmap, WTS_ALPHATYPE* alpha) override;

    bool HasRemote() const { return bool(m_remote); }

private:
    ~TPDFTVThumbnailHandler() override = default;
    // Creates the remote on first need; false when it cannot be created.
    bool ensureRemote();

    platform::com::ComPtr<IUnknown> m_remote;
};

HRESULT CreateTVThumbnailHandler(REFCLSID clsid, REFIID riid, void** object);

// The registration that goes with the thumbnail class in the 64-bit view:
// ".pdf\ShellEx\{IThumbnailProvider}" naming the class, and the provider's
// class key (LocalServer32: the program, "DBusName": its service), written by
// the same routine as the 32-bit library's. Unregistering removes each only
// while it still names these classes; ".pdf"'s entry also waits for the
// 32-bit library's class, which ".pdf" serves too.
HRESULT RegisterThumbnailProviderKeys64();
HRESULT UnregisterThumbnailProviderKeys64();

} // namespace tessivo
