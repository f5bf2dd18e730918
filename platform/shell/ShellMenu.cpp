/*
 * Implements Windows-style menu calls over heap blocks whose address, cast to an integer, is the
 * HMENU. Each handle is turned back into its block through block(), and the get, set and remove
 * calls find their item with findItem, either by position in one menu or by command id through the
 * whole tree. Inserts and changes go through applyInfo, where fMask decides which fields are
 * touched, and menuItems copies the result out for display. A parent item holds its submenu only
 * as a handle, so removing an item and destroying the submenu's tree are separate steps.
 */
#include "platform/shell/ShellMenu.h"

#include "platform/propsys/PropVariant.h"

#include <mutex>

using namespace tessivo::platform;
using namespace tessivo::platform::shell;

namespace {

constexpr std::uint64_t kMenuMagic = 0x554E454D53564954ull; // marks a live menu block

struct Item {
    UINT type = MFT_STRING;
    UINT state = MFS_ENABLED;
    UINT id = 0;
    HMENU submenu = 0;
    std::uint64_t data = 0;
    std::uint64_t bitmap = 0;
    QString text;
};

struct MenuBlock {
    std::uint64_t magic = kMenuMagic;
    // Recursive because findItem keeps a menu's lock while it descends, and a menu that contains
    // itself would be locked again by the same thread.
    std::recursive_mutex lock;
    std::vector<Item> items;
};

// Reads the magic through the handle itself, so a non-zero handle has to be an address that
// CreatePopupMenu gave out and that is not yet destroyed.
MenuBlock* block(HMENU menu)
{
    auto* m = reinterpret_cast<MenuBlock*>(static_cast<std::uintptr_t>(menu));
    return (m && m->magic == kMenuMagic) ? m : nullptr;
}

// Finds an item by position or, by command, anywhere in the menu's tree.
Item* findItem(HMENU menu, UINT item, bool byPosition, MenuBlock** owner = nullptr, std::size_t* index = nullptr,
               int depth = 0)
{
    MenuBlock* m = block(menu);
    // The depth limit ends the descent when a menu contains itself, directly or through a submenu.
    // Items nested more than 32 submenus below the starting menu are not found.
    if (!m || depth > 32)
        return nullptr;
    std::lock_guard g(m->lock);
    auto& items = m->items;
    if (byPosition) {
        if (item >= items.size())
            return nullptr;
        if (owner)
            *owner = m;
        if (index)
            *index = item;
        return &items[item];
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Only plain items answer to a command id. Separators and submenu items are passed over,
        // so a separator with the default id 0 is not taken for command 0. Submenus are entered
        // where they stand in the list, so the first match in display order wins.
        if (!items[i].submenu && items[i].type != MFT_SEPARATOR && items[i].id == item) {
            if (owner)
                *owner = m;
            if (index)
                *index = i;
            return &items[i];
        }
        if (items[i].submenu)
            if (Item* found = findItem(items[i].submenu, item, false, owner, index, depth + 1))
                return found;
    }
    return nullptr;
}

void applyInfo(Item& item, const MENUITEMINFOW& info)
{
    // Keeps only the separator bit, so the stored type is exactly MFT_SEPARATOR or MFT_STRING and
    // can be compared with ==. For example, fType 0x900 is stored as 0x800.
    if (info.fMask & (MIIM_FTYPE | MIIM_TYPE))
        item.type = info.fType & MFT_SEPARATOR;
    if (info.fMask & MIIM_STATE)
        item.state = info.fState;
    if (info.fMask & MIIM_ID)
        item.id = info.wID;
    if (info.fMask & MIIM_SUBMENU)
        item.submenu = info.hSubMenu;
    if (info.fMask & MIIM_DATA)
        item.data = info.dwItemData;
    if (info.fMask & MIIM_BITMAP)
        item.bitmap = info.hbmpItem;
    // MIIM_TYPE stands for type and text together, so it brings the text along unless the item is
    // a separator; MIIM_STRING sets the text whatever the type.
    if ((info.fMask & MIIM_STRING) || ((info.fMask & MIIM_TYPE) && !(info.fType & MFT_SEPARATOR)))
        item.text = fromWide(info.dwTypeData);
}

void destroyMenu(MenuBlock* m, int depth)
{
    if (!m || depth > 32)
        return;
    // The submenu handles are copied out first, because the item list goes away with the block.
    std::vector<HMENU> subs;
    for (const Item& i : m->items)
        if (i.submenu)
            subs.push_back(i.submenu);
    m->magic = 0;
    delete m;
    for (HMENU s : subs)
        destroyMenu(block(s), depth + 1);
}

// A command id may match inside a nested submenu, so the erase works on the owner and index that
// findItem reports, not on the menu passed in.
BOOL removeItem(HMENU menu, UINT item, UINT flags, bool destroySubmenu)
{
    MenuBlock* owner = nullptr;
    std::size_t index = 0;
    Item* i = findItem(menu, item, (flags & MF_BYPOSITION) != 0, &owner, &index);
    if (!i)
        return FALSE;
    // Read before the erase, which invalidates the item pointer.
    const HMENU sub = i->submenu;
    {
        std::lock_guard g(owner->lock);
        owner->items.erase(owner->items.begin() + static_cast<std::ptrdiff_t>(index));
    }
    if (destroySubmenu && sub)
        destroyMenu(block(sub), 0);
    return TRUE;
}

} // namespace

HMENU CreatePopupMenu()
{
    // A failed allocation gives a null pointer and so the handle 0, which block() refuses.
    auto* m = new (std::nothrow) MenuBlock;
    return static_cast<HMENU>(reinterpret_cast<std::uintptr_t>(m));
}

HMENU CreateMenu() { return CreatePopupMenu(); }

BOOL DestroyMenu(HMENU menu)
{
    MenuBlock* m = block(menu);
    if (!m)
        return FALSE;
    destroyMenu(m, 0);
    return TRUE;
}

int GetMenuItemCount(HMENU menu)
{
    MenuBlock* m = block(menu);
    if (!m)
        return -1;
    std::lock_guard g(m->lock);
    return static_cast<int>(m->items.size());
}

BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info)
{
    if (!info || info->cbSize < sizeof(MENUITEMINFOW))
        return FALSE;
    MenuBlock* m = block(menu);
    if (!m)
        return FALSE;
    // A submenu must already be a menu when it is attached; hSubMenu 0 is accepted and gives a
    // plain item.
    if ((info->fMask & MIIM_SUBMENU) && info->hSubMenu && !block(info->hSubMenu))
        return FALSE;
    std::lock_guard g(m->lock);
    auto& items = m->items;
    std::size_t pos = items.size();
    if (byPosition) {
        // Clamped to the end: item 9 in a menu of 3 gives pos 3, and 0xFFFFFFFF appends to a menu
        // of any size.
        pos = std::min<std::size_t>(item, items.size());
    } else {
        // By command, the new item goes in front of the first item with that id that opens no
        // submenu. Unlike findItem this looks at the given menu only, and without a match the item
        // is appended.
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].id == item && !items[i].submenu) {
                pos = i;
                break;
            }
    }
    Item n;
    applyInfo(n, *info);
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(pos), n);
    return TRUE;
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR text)
{
    MENUITEMINFOW info;
    info.fMask = MIIM_FTYPE | MIIM_STATE;
    info.fType = (flags & MF_SEPARATOR) ? MFT_SEPARATOR : MFT_STRING;
    // The flag values differ from the state values and have to be mapped: flags 0x9 (grayed 0x1,
    // checked 0x8) become state 0x3 | 0x8 = 0xB.
    info.fState = ((flags & MF_GRAYED) ? MFS_GRAYED : 0) | ((flags & MF_CHECKED) ? MFS_CHECKED : 0);
    if (flags & MF_POPUP) {
        info.fMask |= MIIM_SUBMENU;
        info.hSubMenu = static_cast<HMENU>(idOrSubmenu);
    } else {
        info.fMask |= MIIM_ID;
        info.wID = static_cast<UINT>(idOrSubmenu);
    }
    if (!(flags & MF_SEPARATOR)) {
        info.fMask |= MIIM_STRING;
        info.dwTypeData = const_cast<LPWSTR>(text);
    }
    return InsertMenuItemW(menu, position, (flags & MF_BYPOSITION) ? TRUE : FALSE, &info);
}

BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info)
{
    if (!info)
        return FALSE;
    const Item* i = findItem(menu, item, byPosition);
    if (!i)
        return FALSE;
    if (info->fMask & (MIIM_FTYPE | MIIM_TYPE))
        info->fType = i->type;
    if (info->fMask & MIIM_STATE)
        info->fState = i->state;
    if (info->fMask & MIIM_ID)
        info->wID = i->id;
    if (info->fMask & MIIM_SUBMENU)
        info->hSubMenu = i->submenu;
    if (info->fMask & MIIM_DATA)
        info->dwItemData = i->data;
    if (info->fMask & MIIM_BITMAP)
        info->hbmpItem = i->bitmap;
    // cch is the buffer size on the way in and the text length on the way out. Without a buffer it
    // returns the full length, so a caller can ask first and then provide cch + 1 characters.
    if (info->fMask & (MIIM_STRING | MIIM_TYPE)) {
        const UINT len = static_cast<UINT>(i->text.size());
        if (info->dwTypeData && info->cch > 0) {
            // One place is kept for the terminator: a text of 10 characters with cch 8 copies 7,
            // writes the zero at index 7 and reports 7.
            const UINT n = std::min(len, info->cch - 1);
            std::copy_n(reinterpret_cast<const WCHAR*>(i->text.utf16()), n, info->dwTypeData);
            info->dwTypeData[n] = 0;
            info->cch = n;
        } else {
            info->cch = len;
        }
    }
    return TRUE;
}

BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info)
{
    if (!info)
        return FALSE;
    Item* i = findItem(menu, item, byPosition);
    if (!i)
        return FALSE;
    applyInfo(*i, *info);
    return TRUE;
}

BOOL RemoveMenu(HMENU menu, UINT item, UINT flags) { return removeItem(menu, item, flags, false); }
BOOL DeleteMenu(HMENU menu, UINT item, UINT flags) { return removeItem(menu, item, flags, true); }

UINT GetMenuItemID(HMENU menu, int position)
{
    if (position < 0)
        return 0xFFFFFFFFu;
    const Item* i = findItem(menu, static_cast<UINT>(position), true);
    return (!i || i->submenu) ? 0xFFFFFFFFu : i->id;
}

HMENU GetSubMenu(HMENU menu, int position)
{
    if (position < 0)
        return 0;
    const Item* i = findItem(menu, static_cast<UINT>(position), true);
    // 0 stands for a bad position as well as for an item without a submenu.
    return i ? i->submenu : 0;
}

namespace tessivo::platform::shell {

std::vector<MenuItemView> menuItems(HMENU menu)
{
    std::vector<MenuItemView> out;
    MenuBlock* m = block(menu);
    if (!m)
        return out;
    // The items are copied under the lock, so the caller can walk the result without it. Submenus
    // come as handles, each to be read with a call of its own.
    std::lock_guard g(m->lock);
    for (const Item& i : m->items) {
        MenuItemView v;
        v.separator = i.type == MFT_SEPARATOR;
        v.text = i.text;
        v.id = i.id;
        v.state = i.state;
        v.submenu = i.submenu;
        v.bitmap = i.bitmap;
        out.push_back(v);
    }
    return out;
}

} // namespace tessivo::platform::shell
