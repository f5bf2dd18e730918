/*
 * Keeps a string list as an unbroken run of numbered values in the key the caller has opened. The
 * first missing number ends the list, so saving must also clear leftovers.
 */
#include "core/config/SettingsLists.h"

#include "core/base/SystemRoutines.h"

#include <exception>

namespace tessivo {

namespace {

QString numbered(int i)
{
    return QStringLiteral("str%1").arg(i);
}

} // namespace

void LoadStringsFromSettings(TINIRegistry& store, std::unique_ptr<QStringList>& list)
{
    try {
        for (int i = 0; store.ValueExists(numbered(i)); ++i) {
            if (!list)
                list = std::make_unique<QStringList>();
            // Appends, so a list passed in with items keeps them.
            list->append(store.ReadStringRaw(numbered(i)));
        }
    } catch (const std::exception&) {
    }
}

void SaveStringsToSettings(TINIRegistry& store, const QStringList& list)
{
    try {
        if (!store.UseIniFile() && store.Registry()) {
            SaveStringsToRegistry(*store.Registry(), list, true);
            return;
        }
        for (int i = 0; i < list.size(); ++i)
            store.WriteString(numbered(i), list[i]);
        // Saving 2 items over 5 deletes str2 to str4, which loading would otherwise return.
        for (int i = int(list.size()); store.ValueExists(numbered(i)); ++i)
            store.DeleteValue(numbered(i));
    } catch (const std::exception&) {
    }
}

} // namespace tessivo
