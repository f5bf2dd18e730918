#pragma once
// The menu model context-menu handlers fill: a menu (HMENU) is the address of
// a menu block, items are inserted with the Windows calls, and the host reads
// the tree back to show it or print it. A handle rather than a table entry,
// because the host and each extension library carry their own copy of this
// code: whichever copy made a menu, every copy can fill and read it (one
// heap, one layout). Only handles from CreatePopupMenu that are not yet
// destroyed are menus; 0 is refused.

#include "platform/shell/ShellTypes.h"

#include <QString>
#include <vector>

constexpr UINT MIIM_STATE = 0x00000001;
constexpr UINT MIIM_ID = 0x00000002;
constexpr UINT MIIM_SUBMENU = 0x00000004;
constexpr UINT MIIM_CHECKMARKS = 0x00000008;
constexpr UINT MIIM_TYPE = 0x00000010;
constexpr UINT MIIM_DATA = 0x00000020;
constexpr UINT MIIM_STRING = 0x00000040;
constexpr UINT MIIM_BITMAP = 0x00000080;
constexpr UINT MIIM_FTYPE = 0x00000100;

constexpr UINT MFT_STRING = 0x00000000;
constexpr UINT MFT_SEPARATOR = 0x00000800;
constexpr UINT MFS_ENABLED = 0x00000000;
constexpr UINT MFS_GRAYED = 0x00000003;
constexpr UINT MFS_DISABLED = MFS_GRAYED;
constexpr UINT MFS_CHECKED = 0x00000008;
constexpr UINT MFS_DEFAULT = 0x00001000;

// Flags of InsertMenuW.
constexpr UINT MF_BYCOMMAND = 0x00000000;
constexpr UINT MF_BYPOSITION = 0x00000400;
constexpr UINT MF_STRING = 0x00000000;
constexpr UINT MF_SEPARATOR = 0x00000800;
constexpr UINT MF_POPUP = 0x00000010;
constexpr UINT MF_GRAYED = 0x00000001;
constexpr UINT MF_CHECKED = 0x00000008;

struct MENUITEMINFOW {
    UINT cbSize = sizeof(MENUITEMINFOW);
    UINT fMask = 0;
    UINT fType = MFT_STRING;
    UINT fState = MFS_ENABLED;
    UINT wID = 0;
    HMENU hSubMenu = 0;
    std::uint64_t hbmpChecked = 0;
    std::uint64_t hbmpUnchecked = 0;
    std::uint64_t dwItemData = 0;
    LPWSTR dwTypeData = nullptr; // the text; on reads a buffer of cch characters
    UINT cch = 0;
    std::uint64_t hbmpItem = 0;
};

HMENU CreatePopupMenu();
HMENU CreateMenu();
// Destroys a menu and its submenus. FALSE for an unknown id.
BOOL DestroyMenu(HMENU menu);
// -1 for an unknown menu.
int GetMenuItemCount(HMENU menu);
// item is a position (byPosition) or a command id; a position past the end appends.
BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR text);
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info);
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
// Removes an item (a submenu stays alive: RemoveMenu) or destroys it with its submenu (DeleteMenu).
BOOL RemoveMenu(HMENU menu, UINT item, UINT flags);
BOOL DeleteMenu(HMENU menu, UINT item, UINT flags);
UINT GetMenuItemID(HMENU menu, int position); // 0xFFFFFFFF for a submenu or bad position
HMENU GetSubMenu(HMENU menu, int position);

namespace tessivo::platform::shell {

struct MenuItemView {
    bool separator = false;
    QString text;
    UINT id = 0;
    UINT state = 0;
    HMENU submenu = 0;
    std::uint64_t bitmap = 0; // hbmpItem
};

// A snapshot of a menu's items, in order; empty for an unknown menu.
std::vector<MenuItemView> menuItems(HMENU menu);

} // namespace tessivo::platform::shell
