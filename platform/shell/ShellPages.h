#pragma once
// Property-sheet pages as opaque handles. A handler describes its page; the
// host gets a handle whose title it can show and whose content it asks for
// when it has a window to put it in. Destroying a page tells the handler
// (PSPCB_RELEASE), so that the handler's objects live as long as its pages.

#include "platform/shell/ShellInterfaces.h"

#include <QString>

#include <functional>

constexpr UINT PSPCB_ADDREF = 0;
constexpr UINT PSPCB_RELEASE = 1;
constexpr UINT PSPCB_CREATE = 2;
constexpr DWORD PSP_USETITLE = 0x00000008;
constexpr DWORD PSP_USECALLBACK = 0x00000080;

// Notifications of the sheet to a page's content (Windows' values), and the
// one of ours that hands the content its page handle (LPARAM) once made.
constexpr UINT PSN_SETACTIVE = UINT(-200);
constexpr UINT PSN_APPLY = UINT(-202);
constexpr UINT PSN_HELP = UINT(-205);
constexpr UINT PSN_QUERYCANCEL = UINT(-209);
constexpr UINT PSN_TESSIVO_PAGE = UINT(-299);
// Answers to PSN_APPLY.
constexpr LRESULT PSNRET_NOERROR = 0;
constexpr LRESULT PSNRET_INVALID = 1;

struct PROPSHEETPAGEW;
// A notification for the content made by pfnCreateContent.
using LPFNPSPNOTIFY = LRESULT (*)(void* content, UINT code, LPARAM param);
using LPFNPSPCALLBACKW = UINT (*)(HWND window, UINT message, PROPSHEETPAGEW* page);
// Makes the page's content as a child of parent (a QWidget*, passed opaque so
// that the platform layer needs no widgets); returns it, or null.
using LPFNPSPCREATECONTENT = void* (*)(void* parent, LPARAM param);

struct PROPSHEETPAGEW {
    DWORD dwSize = sizeof(PROPSHEETPAGEW);
    DWORD dwFlags = 0;
    LPCWSTR pszTitle = nullptr;
    LPFNPSPCREATECONTENT pfnCreateContent = nullptr;
    LPFNPSPCALLBACKW pfnCallback = nullptr;
    LPARAM lParam = 0;
    LPFNPSPNOTIFY pfnNotify = nullptr;
};

// A page from a description (the title is copied); null on a bad description.
HPROPSHEETPAGE CreatePropertySheetPageW(const PROPSHEETPAGEW* page);
// Frees a page that was never added to a sheet, or one the sheet is done with;
// runs the page's PSPCB_RELEASE callback first.
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page);

namespace tessivo::platform::shell {

QString propertySheetPageTitle(HPROPSHEETPAGE page);
// The page's content for a parent widget, or null when it makes none. The
// content is then handed its page (PSN_TESSIVO_PAGE).
void* createPropertySheetPageContent(HPROPSHEETPAGE page, void* parent);
// The sheet's side: sends a notification to the page's content; 0 when the
// page has no content or takes no notifications.
LRESULT notifyPropertySheetPage(HPROPSHEETPAGE page, UINT code, LPARAM param = 0);
// The sheet's side: what the page tells it, changed (enable Apply) or not.
void setPropertySheetPageSite(HPROPSHEETPAGE page, std::function<void(bool changed)> site);
// The page's side (PropSheet_Changed / PropSheet_UnChanged).
void propertySheetPageChanged(HPROPSHEETPAGE page, bool changed);

} // namespace tessivo::platform::shell
