// tessivo-probe script manager [--function] [--prefix P] [--select N]
// [--samples]: the script manager over a stand-in owner window, on the
// located script lists (the tools' function scripts with --function, the
// user's scripts otherwise) re-targeted at the per-user data folder, as an
// opener leaves it, and driven by TESSIVO_UI_DRIVE. When the window is gone,
// prints {"ownerEnabled","changesSaved","modalResult"}.

#include "Probe.h"

#include "core/config/ConfigurationMan.h"
#include "core/config/ProgramPaths.h"
#include "core/ui/WindowDriver.h"
#include "scripting/lists/FunctionScripts.h"
#include "scripting/manager/FunctionScriptsManager.h"
#include "scripting/manager/ScriptManagerForm.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace tessivo::probe::scriptmanager {

using scripting::TScriptManagerForm;

int runScriptManager(const Args& args)
{
    QWidget owner;
    owner.setObjectName(QStringLiteral("Owner"));
    owner.show();
    bool changesSaved = false;
    int modalResult = 0;
    QEventLoop loop;
    auto onClose = [&](TScriptManagerForm* m) {
        changesSaved = m->ChangesSaved;
        modalResult = m->ModalResult;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
    };
    std::unique_ptr<TActiveScriptsListsEx> lists;
    QPointer<TScriptManagerForm> form;
    const QString prefix = args.value("prefix").value_or(QString());
    if (args.has("function")) {
        lists = LoadFunctionScriptsLists(prefix);
        form = scripting::OpenFunctionScriptsManager(&owner, 0, lists.get(), onClose, nullptr, nullptr, nullptr);
    } else {
        form = new TScriptManagerForm(&owner);
        form->SetScriptLists(LocateDataFile(MyScriptsFile), LocateDataFile(MyScriptsLibsFile),
                             LocateDataFile(MyScriptsSamplesFile), LocateDataFile(MyScriptsLibsSamplesFile), nullptr,
                             prefix);
        form->OnClose = onClose;
        form->show();
        const QString data = GetUserDataFolder();
        form->SetScriptLists(data + MyScriptsFile, data + MyScriptsLibsFile, data + MyScriptsSamplesFile,
                             data + MyScriptsLibsSamplesFile, nullptr, prefix);
        owner.setEnabled(false);
    }
    if (!form)
        return fail(QStringLiteral("the script manager did not open"));
    if (auto select = args.value("select"))
        form->SelectScript(select->toInt(), args.has("samples"));
    else if (args.has("samples"))
        form->SelectScript(-1, true);
    loop.exec();
    // The window frees itself on close.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    printJson(QJsonObject{{"ownerEnabled", owner.isEnabled()}, {"changesSaved", changesSaved},
                          {"modalResult", TWindowDriver::AnswerName(modalResult)}});
    return Ok;
}

} // namespace tessivo::probe::scriptmanager
