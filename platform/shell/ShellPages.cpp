/*
 * Keeps property-sheet pages as heap blocks behind handles and carries messages between a page's
 * content and its sheet. A page is made from a description, builds its content once a parent
 * exists and is then notified through that content; the other way round, propertySheetPageChanged
 * calls the function the sheet has set as site. Calls that take a handle check it with valid()
 * and, if it is refused, do nothing beyond returning an empty result.
 */
#include "platform/shell/ShellPages.h"

#include "platform/propsys/PropVariant.h"

#include <new>

using namespace tessivo::platform;

// The handle's block. Every copy of this code (host and libraries) reads the
// same layout, so a page made in a library is read and freed by the host.
struct PropSheetPage {
    std::uint64_t magic = 0x45474150535649ull;
    PROPSHEETPAGEW desc;
    QString title;
    void* content = nullptr;
    std::function<void(bool)> site;
};

namespace {
PropSheetPage* valid(HPROPSHEETPAGE p)
{
    return (p && p->magic == 0x45474150535649ull) ? p : nullptr;
}
} // namespace

HPROPSHEETPAGE CreatePropertySheetPageW(const PROPSHEETPAGEW* page)
{
    if (!page || page->dwSize < sizeof(PROPSHEETPAGEW))
        return nullptr;
    auto* p = new (std::nothrow) PropSheetPage;
    if (!p)
        return nullptr;
    p->desc = *page;
    if (page->dwFlags & PSP_USETITLE)
        p->title = fromWide(page->pszTitle);
    // From here on the title lives in p->title alone, and callbacks see a null pszTitle.
    p->desc.pszTitle = nullptr; // the copy is ours; the caller's text may go
    // The callback gets the stored description, so PSPCB_ADDREF and the later PSPCB_RELEASE see
    // the same address.
    if ((page->dwFlags & PSP_USECALLBACK) && page->pfnCallback)
        page->pfnCallback(0, PSPCB_ADDREF, &p->desc);
    return p;
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page)
{
    PropSheetPage* p = valid(page);
    if (!p)
        return FALSE;
    // Has to run before the delete, since the callback receives a pointer into this block.
    if ((p->desc.dwFlags & PSP_USECALLBACK) && p->desc.pfnCallback)
        p->desc.pfnCallback(0, PSPCB_RELEASE, &p->desc);
    p->magic = 0;
    delete p;
    return TRUE;
}

namespace tessivo::platform::shell {

QString propertySheetPageTitle(HPROPSHEETPAGE page)
{
    PropSheetPage* p = valid(page);
    return p ? p->title : QString();
}

void* createPropertySheetPageContent(HPROPSHEETPAGE page, void* parent)
{
    PropSheetPage* p = valid(page);
    if (!p || !p->desc.pfnCreateContent)
        return nullptr;
    p->content = p->desc.pfnCreateContent(parent, p->desc.lParam);
    // Sent after content is stored, so that the content can already be reached through the handle
    // it receives. It needs that handle to call propertySheetPageChanged.
    if (p->content && p->desc.pfnNotify)
        p->desc.pfnNotify(p->content, PSN_TESSIVO_PAGE, reinterpret_cast<LPARAM>(p));
    return p->content;
}

LRESULT notifyPropertySheetPage(HPROPSHEETPAGE page, UINT code, LPARAM param)
{
    PropSheetPage* p = valid(page);
    if (!p || !p->content || !p->desc.pfnNotify)
        return 0;
    return p->desc.pfnNotify(p->content, code, param);
}

void setPropertySheetPageSite(HPROPSHEETPAGE page, std::function<void(bool)> site)
{
    if (PropSheetPage* p = valid(page))
        p->site = std::move(site);
}

void propertySheetPageChanged(HPROPSHEETPAGE page, bool changed)
{
    PropSheetPage* p = valid(page);
    if (p && p->site)
        p->site(changed);
}

} // namespace tessivo::platform::shell
