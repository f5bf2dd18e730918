#pragma once
// The preview-handler object the program serves: it keeps the shell's site
// and forwards every call to its one preview-pane container.

#include "platform/com/ComPtr.h"
#include "shellsvc/preview/PreviewHandlerContainer.h"

namespace tessivo::shellsvc {

inline constexpr CLSID CLSID_TVPreviewHandler = platform::guidLiteral("{62745A60-AEE6-4E5B-B2E2-74C8B5651D08}");
inline constexpr const char* kPreviewHandlerClassName = "TVPreviewHandler";

class TPreviewHandler final
    : public platform::com::ComObject<IInitializeWithStream, IInitializeWithFile, IOleWindow, IObjectWithSite,
                                      IPreviewHandlerVisuals, IPreviewHandler> {
public:
    TPreviewHandler() = default;

    // IInitializeWithStream and IInitializeWithFile share the name Initialize;
    // the overloads differ by their first argument.
    HRESULT Initialize(IStream* stream, DWORD mode) override;
    HRESULT Initialize(LPCWSTR filePath, DWORD mode) override;

    HRESULT GetWindow(HWND* window) override;
    HRESULT ContextSensitiveHelp(BOOL enterMode) override;

    HRESULT SetSite(IUnknown* site) override;
    HRESULT GetSite(REFIID riid, void** site) override;

    HRESULT SetBackgroundColor(COLORREF color) override;
    HRESULT SetFont(const LOGFONTW* font) override;
    HRESULT SetTextColor(COLORREF color) override;

    HRESULT SetWindow(HWND parent, const RECT* rect) override;
    HRESULT SetRect(const RECT* rect) override;
    HRESULT DoPreview() override;
    HRESULT Unload() override;
    HRESULT SetFocus() override;
    HRESULT QueryFocus(HWND* window) override;
    HRESULT TranslateAccelerator(MSG* message) override;

    // The container, made on first need.
    bool GetContainer();
    // The container held now (null before the first need); for tests.
    IPreviewHandlerContainer* container() const { return Container.get(); }

private:
    ~TPreviewHandler() override;

    platform::com::ComPtr<IPreviewHandlerContainer> Container;
    platform::com::ComPtr<IUnknown> Site;
};

// The class factory of TPreviewHandler (one new object per CreateInstance).
HRESULT CreatePreviewHandlerFactory(IClassFactory** factory);

} // namespace tessivo::shellsvc
