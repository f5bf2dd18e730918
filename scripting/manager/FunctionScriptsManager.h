#pragma once
// Opens the script manager on the tools' script functions: modeless, owned
// by the tool's window, which stays disabled until the manager closes.

#include "scripting/run/ScriptExecThread.h"

#include <QString>
#include <functional>
#include <vector>

class QObject;
class QWidget;

namespace tessivo {
class TActiveScriptsListsEx;
}

namespace tessivo::scripting {

class TScriptManagerForm;

// The window is shown on the lists' files as located, then re-targeted at
// the per-user data folder so that saving writes the user's copies. With no
// user function and some samples it opens on the samples tab. The owner is
// disabled; the window enables it again when it is destroyed. The tool's
// named objects and call arguments go to every test run of the window.
TScriptManagerForm* OpenFunctionScriptsManager(
    QWidget* owner, int helpContext, TActiveScriptsListsEx* lists, std::function<void(TScriptManagerForm*)> onClose,
    const TNamedObjects* namedObjects, std::function<void(int reserved, std::vector<Variant>& args)> onGetCallParams,
    std::function<void(const QString& name, QString& language, QString& code)> onNewScriptCode);

} // namespace tessivo::scripting

namespace tessivo {
struct TMyScriptsCfg;
struct TBatchFile;
}

namespace tessivo::scripting {

// The program's "MyScripts" verb with an edit flag: the manager as the main
// window on the user's script lists (as located), the job's files kept for
// runs, the index selected (1000 and above: the samples tab). Exit code 0
// once the window is closed.
int RunScriptManagerJob(const TMyScriptsCfg& cfg, const std::vector<TBatchFile>& files);

} // namespace tessivo::scripting
