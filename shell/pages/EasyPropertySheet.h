#pragma once
// The base of a property-sheet page's content: the selected files, the
// handler's Tag, and the sheet's notifications (activated, apply with the
// page's verdict, query-cancel, help) turned into virtual calls. A page
// tells its sheet whether it holds changes, which enables the sheet's Apply.

#include "platform/shell/ShellPages.h"

#include <QStringList>
#include <QWidget>

namespace tessivo::shell {

class TEasyPropertySheet : public QWidget {
public:
    TEasyPropertySheet(QWidget* parent, const QStringList& files, int tag);

    QStringList Files;
    int Tag = 0; // 1: read-only

    // The notification entry of PROPSHEETPAGEW for contents of this class.
    static LRESULT Notify(void* content, UINT code, LPARAM param);

    virtual void PropSheetActivate() {}
    // False keeps the sheet open.
    virtual bool PropSheetApply() { return true; }
    virtual void PropSheetQueryCancel() {}
    virtual void PropSheetHelp() {}

protected:
    // Tells the sheet whether the page holds changes to apply.
    void SheetChanged(bool changed);

private:
    HPROPSHEETPAGE page_ = nullptr;
};

} // namespace tessivo::shell
