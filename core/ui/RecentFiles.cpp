/*
 * Moves a list of file names between numbered store values and menu items, with the item's caption
 * as the file name. Loading leaves the changed mark alone; adding or moving an item sets it, and
 * saving doesn't clear it, so that is up to the caller.
 */
#include "core/ui/RecentFiles.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <exception>

namespace tessivo {

namespace {

QString numbered(int i)
{
    return QStringLiteral("str%1").arg(i);
}

QAction* newItem(QMenu* menu, const QString& caption, const TRecentFileHandler& onClick)
{
    // The menu is the parent and keeps owning the item after removeAction, so a dropped item is
    // deleted explicitly.
    auto* a = new QAction(caption, menu);
    if (onClick)
        QObject::connect(a, &QAction::triggered, a, [a, onClick] { onClick(a); });
    return a;
}

// Items of the menu that are no separators.
QList<QAction*> items(const QMenu* menu)
{
    QList<QAction*> out;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            out << a;
    return out;
}

} // namespace

bool MenuChanged(const QMenu* menu)
{
    return menu->property("Tag").toInt() == 1;
}

void SetMenuChanged(QMenu* menu, bool changed)
{
    menu->setProperty("Tag", changed ? 1 : 0);
}

// Numbers advance only for files that exist: with A, a missing B and C over stored "str0" to
// "str3", A and C become "str0" and "str1", and "str2" and "str3" are deleted.
void SaveRecentFilesMenu(TINIRegistry& store, QMenu* menu)
{
    try {
        int n = 0;
        for (QAction* a : items(menu))
            if (QFileInfo::exists(a->text()))
                store.WriteString(numbered(n++), a->text());
        for (; store.ValueExists(numbered(n)); ++n)
            store.DeleteValue(numbered(n));
    } catch (const std::exception&) {
    }
}

void LoadRecentFilesMenu(TINIRegistry& store, QMenu* menu, const TRecentFileHandler& onClick)
{
    try {
        for (int i = 0; store.ValueExists(numbered(i)); ++i)
            menu->addAction(newItem(menu, store.ReadStringRaw(numbered(i)), onClick));
    } catch (const std::exception&) {
    }
}

void AddRecentFileMenuItem(const QString& fileName, QMenu* menu, bool insertFirst,
                           const TRecentFileHandler& onClick)
{
    const QList<QAction*> list = items(menu);
    QAction* found = nullptr;
    for (QAction* a : list)
        if (a->text() == fileName) {
            found = a;
            break;
        }
    if (!found) {
        QAction* item = newItem(menu, fileName, onClick);
        // Makes room before adding: ten items drop to nine, then the new one makes ten again.
        if (list.size() > kMaxRecentFiles - 1) {
            QAction* drop = insertFirst ? list.last() : list.first();
            menu->removeAction(drop);
            delete drop;
        }
        const QList<QAction*> now = menu->actions();
        if (insertFirst && !now.isEmpty())
            menu->insertAction(now.first(), item);
        else
            menu->addAction(item);
        SetMenuChanged(menu, true);
        return;
    }
    // A listed file already at the top changes nothing and sets no mark.
    if (insertFirst && menu->actions().first() != found) {
        menu->removeAction(found);
        menu->insertAction(menu->actions().isEmpty() ? nullptr : menu->actions().first(), found);
        SetMenuChanged(menu, true);
    }
}

} // namespace tessivo
