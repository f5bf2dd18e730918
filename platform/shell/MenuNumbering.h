#pragma once
// The numbering of a context menu tree, shared by both shell libraries and
// by the replay of a 64-bit command in 32-bit code: a command travels as an
// offset, so every side must count the same items the same way. The
// insertion into a menu goes with it, so both libraries give the same ids.

#include "platform/shell/ShellMenu.h"

#include <QtGlobal>

namespace tessivo::platform::shell {

// Numbers the visible items below root in pre-order from 0 (separators and
// submenus included; a hidden item and its descendants get -1) and returns
// how many were numbered. Items past a handler's idLast keep their number
// though they are not inserted. Item gives Count(), Item(i), Visible and
// CommandOffset.
template <class Item>
int NumberMenuItems(Item& root)
{
    struct Walk {
        static void clear(Item& item)
        {
            item.CommandOffset = -1;
            for (int k = 0; k < item.Count(); ++k)
                clear(*item.Item(k));
        }
        static void number(Item& menu, int& counter)
        {
            for (int i = 0; i < menu.Count(); ++i) {
                Item& c = *menu.Item(i);
                if (!c.Visible) {
                    clear(c);
                    continue;
                }
                c.CommandOffset = counter++;
                number(c, counter);
            }
        }
    };
    int counter = 0;
    Walk::number(root, counter);
    return counter;
}

// Inserts the visible numbered children of parent into menu from position
// start, submenus with their items, each with id idFirst + its offset; an
// item whose id would pass idLast keeps its number but is left out. Item
// gives, beyond NumberMenuItems' needs, IsSeparator(), Caption (QString)
// and IconBmp (a QImage; a null one: no bitmap).
template <class Item>
void InsertNumberedMenu(HMENU menu, UINT start, Item& parent, UINT idFirst, UINT idLast)
{
    UINT position = start;
    for (int i = 0; i < parent.Count(); ++i) {
        Item* c = parent.Item(i);
        if (!c->Visible || c->CommandOffset < 0)
            continue;
        const quint64 id = quint64(idFirst) + quint64(c->CommandOffset);
        if (id > idLast)
            continue;
        MENUITEMINFOW info;
        info.wID = UINT(id);
        HMENU submenu = 0;
        if (c->IsSeparator()) {
            info.fMask = MIIM_FTYPE | MIIM_ID;
            info.fType = MFT_SEPARATOR;
        } else {
            info.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_DATA | MIIM_ID;
            info.fType = MFT_STRING;
            info.dwTypeData = const_cast<LPWSTR>(reinterpret_cast<LPCWSTR>(c->Caption.utf16()));
            info.cch = UINT(c->Caption.size() + 1);
            if (!c->IconBmp.isNull()) {
                info.fMask |= MIIM_BITMAP;
                info.hbmpItem = reinterpret_cast<std::uintptr_t>(&c->IconBmp);
            }
            if (c->Count() > 0) {
                submenu = CreatePopupMenu();
                info.fMask |= MIIM_SUBMENU;
                info.hSubMenu = submenu;
            }
        }
        if (!InsertMenuItemW(menu, position, TRUE, &info)) {
            if (submenu)
                DestroyMenu(submenu);
            continue;
        }
        ++position;
        if (submenu)
            InsertNumberedMenu(submenu, 0, *c, idFirst, idLast);
    }
}

} // namespace tessivo::platform::shell
