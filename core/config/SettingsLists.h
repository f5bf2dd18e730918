#pragma once
// String lists kept in a settings store as numbered values "str0", "str1", ...
// of the store's open key.

#include "core/config/IniCfgHelper.h"

#include <QStringList>
#include <memory>

namespace tessivo {

// Reads "str0", "str1", ... up to the first missing number. The list is made
// when the first value is found and stays null when there is none. Store
// errors end the reading quietly.
void LoadStringsFromSettings(TINIRegistry& store, std::unique_ptr<QStringList>& list);
// Item i as "str" + i, then deletes the numbered values that follow the list
// as long as they exist; the same writer as SaveStringsToRegistry. Store
// errors are swallowed.
void SaveStringsToSettings(TINIRegistry& store, const QStringList& list);

} // namespace tessivo
