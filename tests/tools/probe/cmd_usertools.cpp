// tessivo-probe cmdhelp COMMAND [--compact] [--width N] [--lang L] [--doc F] [--help-file F]
//   The help text of a command-line tool as the user tool editor formats it
//   (default: not compact, width 80, the default language), from the help
//   document F (default: cmdhelp.xml beside the built program) with
//   --help-file merged as "-MyToolsHelpFile" merges it: {"text"}.
// tessivo-probe cmdhelp names COMMAND [--doc F] [--help-file F]
//   {"names": [...], "result": b} as GetCommandParameterNames gives them.
// tessivo-probe mytool-editor [--list FILE] [--index N|--new] [--doc F] [--help-file F]
//   The user tool editor (window "MyToolsOptionsForm", driven by the window
//   driver) over entry N of the tool list FILE (default: the user's
//   "MyTools.dat"), or a new entry. OK stores the entry as the manager does
//   and writes FILE: {"saved": true, "entry": {...}}; Cancel {"saved": false}.
// Exit 1 with one line on failure.

#include "Probe.h"

#include "core/config/ProgramPaths.h"
#include "core/ui/WindowDriver.h"
#include "manager/usertools/CommandHelp.h"
#include "manager/usertools/MyToolsOptionsForm.h"
#include "scripting/lists/ActiveScripts.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QTimer>

using namespace tessivo;
using namespace tessivo::probe;

namespace {

QString helpDocument(const Args& a)
{
    // The probe lies at tests/tools/probe of the build tree, the program at program/.
    return a.value("doc").value_or(QCoreApplication::applicationDirPath() + QStringLiteral("/../../../program/cmdhelp.xml"));
}

int runCmdHelp(const Args& a)
{
    TCommandHelp help;
    QString error;
    if (!help.Load(helpDocument(a), error))
        return fail(QStringLiteral("the help document does not read: ") + error);
    if (auto merged = a.value("help-file"); merged && !help.Merge(*merged, error))
        return fail(QStringLiteral("the help file does not read: ") + error);
    const QStringList& p = a.positional;
    if (p[0] == QLatin1String("names")) {
        if (p.size() != 2)
            return fail(QStringLiteral("usage: tessivo-probe cmdhelp names COMMAND"));
        QStringList names;
        const bool result = GetCommandParameterNames(help.DefaultCommands(), p[1], names);
        printJson({{"result", result}, {"names", QJsonArray::fromStringList(names)}});
        return Ok;
    }
    if (p.size() != 1)
        return fail(QStringLiteral("usage: tessivo-probe cmdhelp COMMAND"));
    if (!help.CommandNames().contains(p[0]))
        return fail(QStringLiteral("the help document has no command ") + p[0]);
    bool ok = true;
    const int width = a.value("width").value_or(QStringLiteral("80")).toInt(&ok);
    if (!ok || width < 1 || width > 1000)
        return fail(QStringLiteral("--width must be 1 to 1000"));
    QString text;
    FormatCommandHelp(help.DefaultCommands(), help.LanguageCommands(a.value("lang").value_or(QString())), p[0], text,
                      a.has("compact"), width);
    printJson({{"text", text}});
    return Ok;
}

QJsonObject entryJson(const TActiveScript& s)
{
    return {{"name", s.name},
            {"language", s.language},
            {"code", s.code},
            {"hideOutputWindow", s.HideOutputWindow},
            {"refreshGrid", s.RefreshGrid},
            {"showInToolsMenu", s.ShowInToolsMenu},
            {"availableToFileExtenssions", s.AvailableToFileExtenssions}};
}

int runEditor(const Args& a)
{
    const QString file = a.value("list").value_or(GetUserDataFolder() + QStringLiteral("MyTools.dat"));
    TActiveScriptsList tools;
    tools.LoadFromFile(file);
    TActiveScript* tool = nullptr;
    if (auto index = a.value("index"); index && !a.has("new")) {
        bool ok = false;
        const int i = index->toInt(&ok);
        if (!ok || i < 0 || i >= tools.Count())
            return fail(QStringLiteral("--index: the list has %1 entries").arg(tools.Count()));
        tool = tools.GetScript(i);
    }
    TMyToolsOptionsForm form(nullptr, helpDocument(a), a.value("help-file").value_or(QString()));
    FillUserToolDialog(form, tools, tool);
    QTimer::singleShot(0, &form, [&form] { TWindowDriver::Drive(&form); });
    if (form.exec() != QDialog::Accepted) {
        printJson({{"saved", false}});
        return Ok;
    }
    const bool isNew = tool == nullptr;
    tool = StoreUserToolFromDialog(tools, tool, form);
    // A new tool is offered in the menu at once.
    if (isNew)
        tool->ShowInToolsMenu = true;
    QString error;
    if (!tools.SaveToFile(file, false, &error))
        return fail(file + QStringLiteral(": ") + error);
    printJson({{"saved", true}, {"entry", entryJson(*tool)}});
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"cmdhelp",
                       "cmdhelp COMMAND [--compact] [--width N] [--lang L] [--doc F] [--help-file F] | "
                       "cmdhelp names COMMAND",
                       runCmdHelp, 1, 2, {"width", "lang", "doc", "help-file"}});
TESSIVO_PROBE_COMMAND({"mytool-editor", "mytool-editor [--list FILE] [--index N|--new] [--doc F] [--help-file F]",
                       runEditor, 0, 0, {"list", "index", "doc", "help-file"}, false, true});
