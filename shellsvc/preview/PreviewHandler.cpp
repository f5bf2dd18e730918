/*
 * Serves the preview-handler interfaces as a thin layer over one container, which is made on
 * demand and gets most calls passed on. Exceptions from the container end here and become result
 * codes. The site is held apart from the container, so it outlasts an Unload that drops the
 * container. Nothing is replayed to a container made later: it knows only the calls made since.
 */
#include "shellsvc/preview/PreviewHandler.h"

#include <QGuiApplication>
#include <QWindow>
#include <cstdio>
#include <exception>

namespace tessivo::shellsvc {

namespace {

// Calls that reach the container must not let an exception cross the
// interface: the caller may be another process served by the same loop.
template <class F>
HRESULT guarded(const char* method, F&& body)
{
    // The body's own HRESULT passes through unchanged; an exception leaves a line on stderr naming
    // the method and becomes E_FAIL.
    try {
        return body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Preview handler %s failed: %s\n", method, e.what());
    } catch (...) {
        std::fprintf(stderr, "Preview handler %s failed\n", method);
    }
    std::fflush(stderr);
    return E_FAIL;
}

} // namespace

TPreviewHandler::~TPreviewHandler()
{
    // The container goes first: it may still refer to the site.
    Container.reset();
    Site.reset();
}

// The result is always true, and a container that cannot be made shows only as an exception.
// Callers therefore run this inside their guarded body or try block. After a throw Container is
// still empty, so the next call tries again.
bool TPreviewHandler::GetContainer()
{
    if (!Container)
        Container = platform::com::ComPtr<IPreviewHandlerContainer>::adopt(createPreviewContainer());
    return true;
}

HRESULT TPreviewHandler::Initialize(IStream* stream, DWORD mode)
{
    return guarded("InitializeWithStream", [&] {
        GetContainer();
        return Container->InitializeWithStream(stream, mode);
    });
}

HRESULT TPreviewHandler::Initialize(LPCWSTR filePath, DWORD mode)
{
    return guarded("InitializeWithFile", [&] {
        GetContainer();
        return Container->InitializeWithFile(filePath, mode);
    });
}

HRESULT TPreviewHandler::GetWindow(HWND* window)
{
    if (!window)
        return E_INVALIDARG;
    *window = 0;
    // The result was zeroed first, so an exception leaves the caller with no stale window id.
    return guarded("GetWindow", [&] {
        GetContainer();
        *window = Container->GetWindowHandle();
        // No window is no success: the caller would parent nothing.
        return *window ? S_OK : E_FAIL;
    });
}

HRESULT TPreviewHandler::ContextSensitiveHelp(BOOL)
{
    return E_NOTIMPL;
}

HRESULT TPreviewHandler::SetSite(IUnknown* site)
{
    // Stored before the container is touched, so GetSite can answer even when making the container
    // fails.
    Site = platform::com::ComPtr<IUnknown>(site);
    return guarded("SetSite", [&] {
        GetContainer();
        Container->SetSite(site);
        return S_OK;
    });
}

HRESULT TPreviewHandler::GetSite(REFIID riid, void** site)
{
    if (!site)
        return E_POINTER;
    *site = nullptr;
    if (!Site)
        return E_FAIL;
    // A site that reports success but hands out no pointer is treated as lacking the interface.
    return SUCCEEDED(Site->QueryInterface(riid, site)) && *site ? S_OK : E_NOINTERFACE;
}

HRESULT TPreviewHandler::SetBackgroundColor(COLORREF color)
{
    return guarded("SetBackgroundColor", [&] {
        GetContainer();
        Container->SetBackgroundColor(color);
        return S_OK;
    });
}

HRESULT TPreviewHandler::SetFont(const LOGFONTW* font)
{
    return guarded("SetFont", [&] {
        GetContainer();
        Container->SetFont(font);
        return S_OK;
    });
}

HRESULT TPreviewHandler::SetTextColor(COLORREF color)
{
    return guarded("SetTextColor", [&] {
        GetContainer();
        Container->SetTextColor(color);
        return S_OK;
    });
}

HRESULT TPreviewHandler::SetWindow(HWND parent, const RECT* rect)
{
    return guarded("SetWindow", [&] {
        GetContainer();
        // The parent is set first because the rectangle describes an area within it.
        Container->SetParentWindow(parent);
        Container->SetRect(rect);
        return S_OK;
    });
}

HRESULT TPreviewHandler::SetRect(const RECT* rect)
{
    return guarded("SetRect", [&] {
        GetContainer();
        Container->SetRect(rect);
        return S_OK;
    });
}

HRESULT TPreviewHandler::DoPreview()
{
    // Unlike the guarded methods, this one turns an exception into S_FALSE and prints nothing.
    // SUCCEEDED accepts S_FALSE, so only a comparison with S_OK tells the two apart.
    try {
        GetContainer();
        return Container->DoPreview();
    } catch (...) {
        return S_FALSE;
    }
}

HRESULT TPreviewHandler::Unload()
{
    return guarded("Unload", [&] {
        // GetContainer is not called here, since unloading must not create a container. A dropped
        // container is made anew by the next call that needs one; a kept one is only told to
        // unload.
        if (Container) {
            if (Container->ReleaseOnUnload())
                Container.reset();
            else
                Container->Unload();
        }
        return S_OK;
    });
}

HRESULT TPreviewHandler::SetFocus()
{
    return guarded("SetFocus", [&] {
        GetContainer();
        Container->SetFocus();
        return S_OK;
    });
}

HRESULT TPreviewHandler::QueryFocus(HWND* window)
{
    if (!window)
        return E_INVALIDARG;
    *window = 0;
    // This looks at the focus window of the whole application, not at the container, and never
    // creates a container.
    if (qGuiApp) {
        if (QWindow* focus = QGuiApplication::focusWindow())
            *window = static_cast<HWND>(focus->winId());
    }
    // Without a focus window there is no error code to pass on: a plain
    // failure, never S_OK with no window.
    return *window ? S_OK : E_FAIL;
}

HRESULT TPreviewHandler::TranslateAccelerator(MSG* message)
{
    // Only a Tab key press is handled. Everything else gets S_FALSE, meaning not used, without
    // making a container.
    if (!message || message->message != WM_KEYDOWN || message->wParam != VK_TAB)
        return S_FALSE;
    return guarded("TranslateAccelerator", [&] {
        GetContainer();
        if (Container->HandleTabKey())
            return S_OK;
        if (Site) {
            platform::com::ComPtr<IPreviewHandlerFrame> frame = Site.as<IPreviewHandlerFrame>();
            if (frame)
                return frame->TranslateAccelerator(message);
        }
        return S_FALSE;
    });
}

HRESULT CreatePreviewHandlerFactory(IClassFactory** factory)
{
    if (!factory)
        return E_POINTER;
    *factory = new platform::com::ClassFactory<TPreviewHandler>;
    return S_OK;
}

} // namespace tessivo::shellsvc
