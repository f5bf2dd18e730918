#pragma once
// The program's own interface between a preview-handler object and the
// preview-pane window that does the work. Each TPreviewHandler holds exactly
// one reference to its container.

#include "platform/com/ComPtr.h"
#include "platform/shell/ShellInterfaces.h"

#include <QString>
#include <functional>

struct IPreviewHandlerContainer : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{F31DC23C-B1AE-4CFA-9B28-96C9F3EBFD36}");
    using Base = IUnknown;
    // The pane window's id (0: none).
    virtual HWND GetWindowHandle() = 0;
    virtual void SetBackgroundColor(COLORREF color) = 0;
    virtual void SetFont(const LOGFONTW* font) = 0;
    virtual void SetRect(const RECT* rect) = 0;
    virtual void SetTextColor(COLORREF color) = 0;
    virtual void SetParentWindow(HWND parent) = 0;
    virtual void Unload() = 0;
    // True when the Tab key was used inside the window.
    virtual BOOL HandleTabKey() = 0;
    virtual void SetFocus() = 0;
    virtual void SetSite(IUnknown* site) = 0;
    // True when the object is to drop its container at Unload.
    virtual BOOL ReleaseOnUnload() = 0;
    virtual HRESULT InitializeWithFile(LPCWSTR path, DWORD mode) = 0;
    virtual HRESULT InitializeWithStream(IStream* stream, DWORD mode) = 0;
    virtual HRESULT DoPreview() = 0;

protected:
    ~IPreviewHandlerContainer() = default;
};

namespace tessivo::shellsvc {

// What DoPreview answers while no preview window exists in this build.
inline constexpr HRESULT kPreviewNotAvailable = HRESULT_FROM_WIN32(50); // ERROR_NOT_SUPPORTED

// Makes a new container (one reference, owned by the caller). It may throw;
// the handler object turns that into a failed call.
using PreviewContainerFactory = std::function<IPreviewHandlerContainer*()>;

// Installs the factory every handler object uses from then on; an empty one
// puts back the stand-in container.
void setPreviewContainerFactory(PreviewContainerFactory factory);

// A new container from the installed factory.
IPreviewHandlerContainer* createPreviewContainer();

// S_OK when the name the stream reports ends in ".pdf" (any case), else
// E_FAIL (also when the stream gives no name).
HRESULT CheckStreamIsPDF(IStream* stream);

// The container used until the preview window exists: it keeps what it is
// given, so that calls can be checked, and says plainly that it shows nothing.
class TStandInPreviewContainer final : public platform::com::ComObject<IPreviewHandlerContainer> {
public:
    HWND GetWindowHandle() override { return 0; }
    void SetBackgroundColor(COLORREF color) override { m_background = color; }
    void SetFont(const LOGFONTW* font) override;
    void SetRect(const RECT* rect) override;
    void SetTextColor(COLORREF color) override { m_textColor = color; }
    void SetParentWindow(HWND parent) override { m_parent = parent; }
    void Unload() override;
    BOOL HandleTabKey() override { return FALSE; }
    void SetFocus() override {}
    void SetSite(IUnknown* site) override { m_site = platform::com::ComPtr<IUnknown>(site); }
    BOOL ReleaseOnUnload() override { return FALSE; }
    HRESULT InitializeWithFile(LPCWSTR path, DWORD mode) override;
    HRESULT InitializeWithStream(IStream* stream, DWORD mode) override;
    HRESULT DoPreview() override;

    COLORREF backgroundColor() const { return m_background; }
    COLORREF textColor() const { return m_textColor; }
    const LOGFONTW& font() const { return m_font; }
    const RECT& rect() const { return m_rect; }
    HWND parentWindow() const { return m_parent; }
    IUnknown* site() const { return m_site.get(); }
    const QString& sourceFileName() const { return m_sourceFileName; }
    IStream* sourceStream() const { return m_sourceStream.get(); }
    DWORD sourceMode() const { return m_sourceMode; }

private:
    void clearSource();

    COLORREF m_background = 0;
    COLORREF m_textColor = 0;
    LOGFONTW m_font{};
    RECT m_rect{};
    HWND m_parent = 0;
    platform::com::ComPtr<IUnknown> m_site;
    QString m_sourceFileName;
    platform::com::ComPtr<IStream> m_sourceStream;
    DWORD m_sourceMode = 0;
    bool m_unloading = false;
};

} // namespace tessivo::shellsvc
