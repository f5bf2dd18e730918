#pragma once
// Property-sheet pages as opaque handles. A handler describes its page; the
// host gets a handle whose title it can show and whose content it asks for
// when it has a window to put it in. Destroying a page tells the handler
// (PSPCB_RELEASE), so that the handler's objects live as long as its pages.

#include "platform/shell/ShellInterfaces.h"

#include <QString>

constexpr UINT PSPCB_ADDREF = 0;
constexpr UINT PSPCB_RELEASE = 1;
constexpr UINT PSPCB_CREATE = 2;
constexpr DWORD PSP_USETITLE = 0x00000008;
constexpr DWORD PSP_USECALLBACK = 0x00000080;

struct PROPSHEETPAGEW;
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
};

// A page from a description (the title is copied); null on a bad description.
HPROPSHEETPAGE CreatePropertySheetPageW(const PROPSHEETPAGEW* page);
// Frees a page that was never added to a sheet, or one the sheet is done with;
// runs the page's PSPCB_RELEASE callback first.
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page);

namespace tessivo::platform::shell {

QString propertySheetPageTitle(HPROPSHEETPAGE page);
// The page's content for a parent widget, or null when it makes none.
void* createPropertySheetPageContent(HPROPSHEETPAGE page, void* parent);

} // namespace tessivo::platform::shell
