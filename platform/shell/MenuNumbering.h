#pragma once
// The numbering of a context menu tree, shared by both shell libraries and
// by the replay of a 64-bit command in 32-bit code: a command travels as an
// offset, so every side must count the same items the same way.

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

} // namespace tessivo::platform::shell
