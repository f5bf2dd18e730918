/*
 * Turns the sheet's notification codes into virtual calls on the page's content and passes the
 * page's changed state back. The page handle arrives with PSN_TESSIVO_PAGE; until then
 * SheetChanged does nothing.
 */
#include "shell/pages/EasyPropertySheet.h"

namespace tessivo::shell {

TEasyPropertySheet::TEasyPropertySheet(QWidget* parent, const QStringList& files, int tag)
    : QWidget(parent), Files(files), Tag(tag)
{
}

LRESULT TEasyPropertySheet::Notify(void* content, UINT code, LPARAM param)
{
    // The pointer must have been handed over as a QWidget*, as createContent does, or this cast
    // back would be wrong.
    auto* page = static_cast<TEasyPropertySheet*>(static_cast<QWidget*>(content));
    if (!page)
        return 0;
    switch (code) {
    case PSN_TESSIVO_PAGE:
        page->page_ = reinterpret_cast<HPROPSHEETPAGE>(param);
        return 0;
    case PSN_SETACTIVE:
        page->PropSheetActivate();
        return 0;
    case PSN_APPLY:
        return page->PropSheetApply() ? PSNRET_NOERROR : PSNRET_INVALID;
    case PSN_QUERYCANCEL:
        page->PropSheetQueryCancel();
        return 0;
    case PSN_HELP:
        page->PropSheetHelp();
        return 0;
    default:
        return 0;
    }
}

void TEasyPropertySheet::SheetChanged(bool changed)
{
    if (page_)
        platform::shell::propertySheetPageChanged(page_, changed);
}

} // namespace tessivo::shell
