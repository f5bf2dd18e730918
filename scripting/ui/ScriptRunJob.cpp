/*
 * Runs one script as the program's whole job: it prepares the script in an output window, starts
 * the event loop, runs the script from inside it and returns the window's exit code. A script that
 * is not found returns before the loop starts.
 */
#include "scripting/ui/ScriptRunJob.h"

#include "core/ui/FormBase.h"
#include "platform/system/SignalWatch.h"
#include "scripting/ui/ScriptOutputForm.h"

#include <QApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>

namespace tessivo::scripting {

int RunMyScriptsJob(const TMyScriptsCfg& cfg, const TBatchFileArray& files)
{
    TScriptOutputForm form;
    if (!form.PrepareScript(cfg, files)) {
        if (cfg.FindByName)
            std::fprintf(stderr, "PDF-Tessivo: the script \"%s\" was not found\n", cfg.ScriptName.constData());
        else
            std::fprintf(stderr, "PDF-Tessivo: there is no script %d in the %s\n", int(cfg.ScriptIndex),
                         cfg.ScriptIndex >= 1000 ? "sample scripts" : "user's scripts");
        return ExitScriptNotFound;
    }
    SetMainForm(&form);
    // The run decides when the program ends, not the last window.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setQuitOnLastWindowClosed(false);
    // SIGINT, SIGTERM and SIGHUP stop a console run as Stop does.
    std::unique_ptr<platform::TSignalWatch> stopSignals;
    if (form.ConsoleMode)
        stopSignals = std::make_unique<platform::TSignalWatch>(std::vector<int>{SIGINT, SIGTERM, SIGHUP}, &form,
                                                               [&form](int signal) { form.StopForSignal(signal); });
    int code = 0;
    // The zero timer fires only once exec() is running; an exit() called before that would have no
    // effect. Capturing code by reference holds, as exec() returns before this function does.
    QTimer::singleShot(0, &form, [&form, &code] {
        form.Timer1Timer();
        code = form.ExitCode();
        QCoreApplication::exit(code);
    });
    QCoreApplication::exec();
    // Ends the watch while the form its handler calls still exists.
    stopSignals.reset();
    SetMainForm(nullptr);
    return code;
}

} // namespace tessivo::scripting
