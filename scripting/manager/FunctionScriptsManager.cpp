/*
 * Opens the script manager window in two settings: for a tool, where the call returns at once and
 * the result comes back through OnClose, and as a job of its own, where a local event loop runs
 * until the window has closed. Both name the located files, show the window, which loads them on
 * its first show, and then call SetScriptLists again with paths in the user data folder. The
 * second call must come after show, or the window would load from the save targets.
 */
#include "scripting/manager/FunctionScriptsManager.h"

#include "core/config/ConfigurationMan.h"
#include "core/config/ProgramPaths.h"
#include "core/params/ToolConfigs.h"
#include "core/ui/FormBase.h"
#include "scripting/lists/FunctionScripts.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/manager/ScriptManagerForm.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace tessivo::scripting {

TScriptManagerForm* OpenFunctionScriptsManager(
    QWidget* owner, int helpContext, TActiveScriptsListsEx* lists, std::function<void(TScriptManagerForm*)> onClose,
    const TNamedObjects* namedObjects, std::function<void(int reserved, std::vector<Variant>& args)> onGetCallParams,
    std::function<void(const QString& name, QString& language, QString& code)> onNewScriptCode)
{
    if (!lists)
        return nullptr;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto* form = new TScriptManagerForm(owner);
    form->setProperty("helpContext", helpContext);
    form->SetScriptLists(lists->FirstFile, lists->FirstLibFile, lists->SecondFile, lists->SecondLibFile, namedObjects,
                         lists->FolderPrefix);
    // Once saved, the user's copies are the files the tool reads again.
    form->OnClose = [lists, onClose = std::move(onClose)](TScriptManagerForm* m) {
        // This runs when the window closes, so lists must live as long as the window.
        if (m->ChangesSaved) {
            QString* names[] = {&lists->FirstFile, &lists->FirstLibFile, &lists->SecondFile, &lists->SecondLibFile};
            const QString saved[] = {m->ScriptsFileName, m->LibrariesFileName, m->SamplesFileName,
                                     m->SampleLibrariesFileName};
            // SaveChanges writes just the lists that changed, so a user copy may not exist; such a
            // list keeps its located file.
            for (int i = 0; i < 4; ++i)
                if (QFileInfo::exists(saved[i]))
                    *names[i] = saved[i];
        }
        if (onClose)
            onClose(m);
    };
    form->FunctionScriptsMode = true;
    form->OnGetCallParams = std::move(onGetCallParams);
    form->OnNewScriptCode = std::move(onNewScriptCode);
    const bool noUserScripts = !lists->First() || lists->First()->Count() == 0;
    const bool someSamples = lists->Second() && lists->Second()->Count() > 0;
    if (noUserScripts && someSamples)
        form->SelectScript(-1, true);
    form->show();
    const QString folder = GetUserDataFolder();
    auto inUserFolder = [&folder](const QString& file) { return folder + QFileInfo(file).fileName(); };
    // Only the save targets change here. The null namedObjects leaves the objects given in the
    // first call in place.
    form->SetScriptLists(inUserFolder(lists->FirstFile), inUserFolder(lists->FirstLibFile),
                         inUserFolder(lists->SecondFile), inUserFolder(lists->SecondLibFile), nullptr,
                         lists->FolderPrefix);
    ScriptManagerForm = form;
    if (owner)
        owner->setEnabled(false);
    QApplication::restoreOverrideCursor();
    return form;
}

} // namespace tessivo::scripting

namespace tessivo::scripting {

int RunScriptManagerJob(const TMyScriptsCfg& cfg, const std::vector<TBatchFile>& files)
{
    // The window frees itself when it closes.
    QPointer<TScriptManagerForm> form = new TScriptManagerForm(nullptr);
    SetMainForm(form);
    form->SetScriptLists(LocateDataFile(QString::fromLatin1(MyScriptsFile)),
                         LocateDataFile(QString::fromLatin1(MyScriptsLibsFile)),
                         LocateDataFile(QString::fromLatin1(MyScriptsSamplesFile)),
                         LocateDataFile(QString::fromLatin1(MyScriptsLibsSamplesFile)), nullptr, QString());
    form->TestBatchFiles = files;
    // Index 1003 selects row 3 of the samples, index 2 selects row 2 of the user's scripts. The
    // window is not shown yet, so the row is kept until its lists are loaded.
    if (cfg.ScriptIndex >= 1000)
        form->SelectScript(cfg.ScriptIndex - 1000, true);
    else
        form->SelectScript(cfg.ScriptIndex, false);
    QEventLoop loop;
    bool closed = false;
    form->OnClose = [&](TScriptManagerForm*) {
        closed = true;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
    };
    form->show();
    // Saves go to the per-user data folder, never over the program
    // folder's lists.
    const QString folder = GetUserDataFolder();
    auto user = [&folder](const char* name) { return folder + QString::fromLatin1(name); };
    form->SetScriptLists(user(MyScriptsFile), user(MyScriptsLibsFile), user(MyScriptsSamplesFile),
                         user(MyScriptsLibsSamplesFile), nullptr, QString());
    // A close that came during show has already set closed, and the loop is then not entered.
    if (!closed)
        loop.exec();
    SetMainForm(nullptr);
    // The QPointer is null once the window has freed itself, and deleting null does nothing.
    delete form.data();
    return 0;
}

} // namespace tessivo::scripting
