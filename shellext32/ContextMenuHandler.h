#pragma once
// The context-menu handler of the 32-bit library ({E3FD95C1-...}, for ".pdf",
// every file and every folder), and what each of its items does when chosen.

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"
#include "platform/shell/ShellInterfaces.h"
#include "platform/shell/ShellTypes.h"
#include "shellext32/ToolJobs.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tessivo {

class TEasyContextMenuItem;
struct TSelectionFacts;

// Makes a handler object and asks it for riid (the handler list's Create).
HRESULT CreateContextMenuHandler(REFIID riid, void** object);

// A request's copy of the menu template, adjusted to files (filtered in
// place) and tidied as the 64-bit menu tidies its own, then numbered from 0
// (visible items depth first, separators and submenus included). Null
// without a configuration.
std::unique_ptr<TEasyContextMenuItem> PrepareRequestMenu(QStringList& files, TSelectionFacts& facts);

// Inserts the visible numbered children of parent into menu from position
// start, submenus with their items, each with id idFirst + its offset; an
// item whose id would pass idLast keeps its number but is left out. Both
// libraries insert their menus with it, so both give the same ids.
void InsertMenuTree(HMENU menu, UINT start, TEasyContextMenuItem& parent, UINT idFirst, UINT idLast);

// GetCommandString for item (null when no item has the offset): the help
// text in either width, no verb, GCS_VALIDATE S_OK or S_FALSE.
HRESULT MenuItemCommandString(const TEasyContextMenuItem* item, UINT type, LPSTR name, UINT size);
// The same for any menu's item: found says whether an item has the offset.
HRESULT MenuCommandString(bool found, const QString& verb, const QString& helpText, UINT type, LPSTR name,
                          UINT size);

// What an invocation passes to an item's handler.
struct TMenuInvocation {
    HWND Wnd = 0;
    QString Directory; // lpDirectoryW, or empty
    DWORD Mask = 0;    // fMask of the invoke record
};

// QueryContextMenu of both libraries: nothing for a default-only or
// verbs-only request; else the request menu (prepare's, null without one:
// E_FAIL) numbered and inserted, answering the number of offsets used.
HRESULT QueryRequestMenu(const std::function<TEasyContextMenuItem*()>& prepare, HMENU menu, UINT index, UINT idFirst,
                         UINT idLast, UINT flags);

// Reads what an invoke record asks for: the command offset and the
// invocation (window, folder in either width, mask). False for a text verb:
// no item of these menus has one.
bool ReadInvokeRequest(const CMINVOKECOMMANDINFO& info, int& offset, TMenuInvocation& invocation);

// Runs the item's invoke handler over the request's files (filtered in
// place). S_OK only when the program confirmed (or, for the manager items,
// was started); E_FAIL otherwise.
HRESULT InvokeMenuItem(const TEasyContextMenuItem& item, const TMenuInvocation& invocation, QStringList& files);

// A MixTools item chosen: the operation is the low byte of the item's Tag;
// files (the request's selection) is filtered in place.
bool SplitMergeContextMenuItemInvokeCommand(const TEasyContextMenuItem& sender, HWND wnd, const QString& directory,
                                            QStringList& files);

// The manager's arguments for a manager item: "-Manager" "MyScripsManage"
// for the scripts' "Manage...", else "-Manager" "TabIdx" and the item's Tag.
QStringList PrefManagerArguments(const TEasyContextMenuItem& item);

} // namespace tessivo
