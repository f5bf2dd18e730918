#pragma once
// The library's thumbnail handler (slot 6, {51DAA225-...}): a thin proxy that
// creates the program's thumbnail provider ({5B9B7D94-...}, served on the
// session bus) and forwards the three calls of the thumbnail protocol to it.
// A provider whose server has ended is let go at the next Initialize, so
// that a new server starts.

#include "platform/com/ComPtr.h"
#include "platform/shell/ShellInterfaces.h"

#include <QString>

namespace tessivo {

inline constexpr const char* ThumbnailHandlerComponentName = "PDFTessivoThumbnailHandler";

class TTVThumbnailHandler final
    : public platform::com::ComObject<IInitializeWithStream, IInitializeWithFile, IThumbnailProvider> {
public:
    TTVThumbnailHandler() = default;

    // The provider's answer; E_NOTIMPL when it cannot be created or lacks
    // the interface.
    HRESULT Initialize(IStream* stream, DWORD mode) override;
    HRESULT Initialize(LPCWSTR filePath, DWORD mode) override;
    // The provider's answer; E_FAIL without one (never created here).
    HRESULT GetThumbnail(UINT cx, QImage* bitmap, WTS_ALPHATYPE* alpha) override;

    bool HasProvider() const { return bool(m_provider); }

private:
    ~TTVThumbnailHandler() override = default;
    bool ensureProvider();
    template <class T, class F>
    HRESULT initializeWith(F&& call);

    platform::com::ComPtr<IUnknown> m_provider;
};

HRESULT CreateTVThumbnailHandler32(REFIID riid, void** object);

// The in-process class ("Apartment"), its approved entry and ".pdf"'s
// thumbnail entry in the library's view; the provider's class (LocalServer32:
// the program beside the library) in the 32-bit and the 64-bit view; the
// provider's activation file. E_FAIL without a program beside the library;
// what was written is taken back.
HRESULT RegisterThumbnailHandler(const QString& libraryPath);
// Removes the class while it names libraryPath, ".pdf"'s entry once no view
// has the class, the provider's key in the 32-bit view only, and the
// activation file once no class key names the service.
HRESULT UnregisterThumbnailHandler(const QString& libraryPath);
// The class is ours and the provider's LocalServer32 names a program.
bool IsThumbnailHandlerRegistered(const QString& libraryPath);

} // namespace tessivo
