#pragma once
// Opening the script manager on the stamp's function scripts from the
// dynamic-text settings dialog.

#include "pdf/engine/stamp/StampObject.h"

class QWidget;

namespace tessivo {
class TActiveScriptsListsEx;
class TPrompter;
}

namespace tessivo::stamps {

// The script manager over the function scripts (the settings dialog's own
// lists when the owner is that dialog, else the located files), opened
// without waiting; the dialog hears of its close through ScriptManagerClosed.
QWidget* EditDynTextScripts(pdf::engine::TStampObjectList& model, QWidget* owner, TPrompter& prompter);
// What the dialog's script buttons do in the open manager: 0 a new script,
// 1 the script at the combined index, 2 an import.
void DoDynTextScriptManagerAction(QWidget* manager, int action, int scriptIndex, TActiveScriptsListsEx* lists);

} // namespace tessivo::stamps
