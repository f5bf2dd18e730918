/*
 * Connects the dynamic-text settings dialog with the script manager window. EditDynTextScripts
 * opens the manager and leaves a callback that reports its close to the dialog.
 * DoDynTextScriptManagerAction then carries out, in the opened window, what the pressed button
 * asked for.
 */
#include "stamps/ui/DynTextScripts.h"

#include "core/base/Messages.h"
#include "core/ui/Prompter.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/lists/FunctionScripts.h"
#include "scripting/manager/FunctionScriptsManager.h"
#include "scripting/manager/ScriptManagerForm.h"
#include "stamps/ui/DynamicTextSettingsForm.h"

#include <QPointer>
#include <memory>

namespace tessivo::stamps {

QWidget* EditDynTextScripts(pdf::engine::TStampObjectList& model, QWidget* owner, TPrompter& prompter)
{
    (void)model;
    (void)prompter;
    auto* settings = dynamic_cast<TDynamicTextSettingsForm*>(owner);
    TActiveScriptsListsEx* lists = settings ? settings->ScriptLists : nullptr;
    // Holds lists loaded here; the callback below captures it, so they outlive this function while
    // the manager still uses the raw pointer.
    std::shared_ptr<TActiveScriptsListsEx> own;
    if (!lists) {
        own = LoadFunctionScriptsLists(QString());
        lists = own.get();
    }
    // The manager is not waited for, so the owner may be destroyed first; the guarded pointer is
    // then null and the callback does nothing.
    QPointer<QWidget> opener(owner);
    return scripting::OpenFunctionScriptsManager(
        owner, 0, lists,
        [opener, own](scripting::TScriptManagerForm* manager) {
            if (auto* s = dynamic_cast<TDynamicTextSettingsForm*>(opener.data()))
                s->ScriptManagerClosed(manager->ModalResult == mrOk, manager->ChangesSaved);
        },
        nullptr, nullptr, nullptr);
}

void DoDynTextScriptManagerAction(QWidget* managerWindow, int action, int scriptIndex, TActiveScriptsListsEx* lists)
{
    auto* manager = dynamic_cast<scripting::TScriptManagerForm*>(managerWindow);
    if (!manager)
        return;
    if (action == 0) {
        manager->NewScriptBtnClick(0);
    } else if (action == 2) {
        manager->actImportScriptExecute();
    } else if (action == 1 && lists && lists->First()) {
        // The combined index: the user's functions first, then the samples
        // the tools offer; a sample is found by its name.
        if (scriptIndex < lists->First()->Count()) {
            manager->SelectScript(scriptIndex, false);
        } else if (const TActiveScript* script = lists->GetScript(scriptIndex); script && lists->Second()) {
            // With 3 user functions, combined index 4 is past the first list, so the script's name
            // gives its row among the samples.
            manager->SelectScript(lists->Second()->IndexOfName(script->name), true);
        }
    }
}

} // namespace tessivo::stamps
