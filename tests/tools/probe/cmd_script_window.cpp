// tessivo-probe script window LIST INDEX [--libraries LIBLIST] [--file F]...
// [--hidden] [--silence-ms MS] [--answer-prompt yes|no] [--stop-after MS]:
// runs script INDEX of the list in the script output window (offscreen) as
// the program does, and prints one JSON line per window event
// ({"event":"shown"|"hidden"|"prompt"|"closed"}) as it happens, then one
// {"line","color","bold"} per output line (color as the integer 0xRRGGBB).
// --hidden runs the script as one marked to run hidden; --silence-ms
// shortens the silence prompt's time; --answer-prompt answers its first
// prompt (later ones take the default answer); --stop-after presses Stop.

#include "Probe.h"

#include "core/ui/WindowDriver.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/ui/ScriptOutputForm.h"

#include <QJsonObject>
#include <QTimer>

using namespace tessivo;
using namespace tessivo::probe;
using namespace tessivo::scripting;

namespace tessivo::probe {
int openScriptRunList(const Args& args, TActiveScriptsList& list, TActiveScriptsList& libraries, int& index);
} // namespace tessivo::probe

namespace tessivo::probe::scriptwindow {

int runScriptWindow(const Args& args)
{
    if (args.positional.size() != 3)
        return fail("usage: script window LIST INDEX [options]");
    TActiveScriptsList libraries;
    TActiveScriptsList list;
    int index = 0;
    if (const int code = openScriptRunList(args, list, libraries, index); code != Ok)
        return code;
    TActiveScript* script = list.GetScript(index);
    if (args.has("hidden"))
        script->HideOutputWindow = true;
    bool ok = false;
    TBatchFileArray batch;
    for (const QString& f : args.values("file"))
        batch.push_back(TBatchFile{f, nullptr});

    TScriptOutputForm form;
    if (auto ms = args.value("silence-ms")) {
        form.SilenceMs = ms->toInt(&ok);
        if (!ok || form.SilenceMs <= 0)
            return fail("--silence-ms needs milliseconds");
    }
    if (auto answer = args.value("answer-prompt")) {
        if (*answer != QLatin1String("yes") && *answer != QLatin1String("no"))
            return fail("--answer-prompt yes|no");
        QString error;
        if (!TWindowDriver::RunStep(&form, QJsonObject{{"answer", *answer}}, error))
            return fail(error);
    }
    form.OnWindowEvent = [](const QString& event) { printJson(QJsonObject{{"event", event}}); };
    if (auto stopAfter = args.value("stop-after"))
        QTimer::singleShot(stopAfter->toInt(), &form, [&form] { form.StopBtnClick(); });
    form.RunScript(script, batch);
    for (const TScriptOutputForm::OutputLine& line : form.OutputLines())
        printJson(QJsonObject{{"line", line.text}, {"color", qint64(line.color)}, {"bold", line.bold}});
    return Ok;
}

} // namespace tessivo::probe::scriptwindow
