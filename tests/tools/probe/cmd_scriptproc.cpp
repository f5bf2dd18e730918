// tessivo-probe script call LIST [--libraries LIBLIST] --call INDEX[:FUNCTION]...
// [--args JSON] [--timeout MS] [--mode own|watch] [--file F]...: one script
// processor over LIST (its libraries from LIBLIST) makes every call in
// order, each with the arguments of --args (a JSON array), the files taking
// turns as "BatchFile". One JSON line per call,
// {"index","function","ok","result","ms"} (result: the value as text, or
// why the call failed), then {"abandoned":N}. Exit 0 when every call ran, 2
// for an unreadable list.
//
// tessivo-probe script params LIST INDEX [--set NAME=VALUE]... [--cancel]:
// asks the companion "Params" function of script INDEX for its parameter
// description, builds the parameter dialog offscreen, sets its controls
// (edit text; drop-down list or list entry by shown text; check box 0/1;
// check list item texts joined by "|") and prints
// {"description","all","changed"} with the dialog's two answer texts. With
// TESSIVO_UI_DRIVE or TESSIVO_UI_REPORT set, the dialog is shown and driven
// instead. Exit 2 for an unreadable list.

#include "Probe.h"

#include "core/params/ToolConfigs.h"
#include "core/ui/WindowDriver.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/model/ScriptFiles.h"
#include "scripting/processors/ScriptParams.h"
#include "scripting/processors/ScriptProcessor.h"
#include "scripting/ui/ScriptInputParamsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>

using namespace tessivo;
using namespace tessivo::probe;
using namespace tessivo::scripting;
using tessivo::platform::com::ComPtr;

namespace tessivo::probe::scriptproc {

// The --args array as script arguments (cmd_script.cpp).
bool scriptArgsFromJson(const Args& args, std::vector<Variant>& out, int& code);

namespace {

std::unique_ptr<TActiveScriptsListsEx> openLists(const Args& args, int& code)
{
    const QString list = args.positional[1];
    const QString libs = args.value("libraries").value_or(QString());
    auto lists = std::make_unique<TActiveScriptsListsEx>(list, libs, QString(), QString(), QString::fromLatin1(ScriptsAllFolders));
    code = Ok;
    const auto unreadable = [](const TActiveScriptsList* l) {
        return !l || l->LoadResult() == TScriptListLoad::NoFile || l->LoadResult() == TScriptListLoad::Empty;
    };
    if (unreadable(lists->First())) {
        code = cannotOpen(list, QStringLiteral("not a readable script list"));
        return nullptr;
    }
    return lists;
}

} // namespace

int runScriptCall(const Args& args)
{
    if (args.positional.size() != 2)
        return fail("usage: script call LIST --call INDEX[:FUNCTION]... [options]");
    int code = Ok;
    auto lists = openLists(args, code);
    if (!lists)
        return code;
    std::vector<Variant> callArgs;
    if (!scriptArgsFromJson(args, callArgs, code))
        return code;
    bool ok = true;
    const int timeOut = args.value("timeout").value_or(QString::number(DefaultScriptCallTimeOut)).toInt(&ok);
    if (!ok || timeOut <= 0)
        return fail("--timeout needs milliseconds");
    const QString mode = args.value("mode").value_or("own");
    if (mode != QLatin1String("own") && mode != QLatin1String("watch"))
        return fail("--mode is own or watch");
    struct Call {
        int index;
        QString function;
    };
    std::vector<Call> calls;
    for (const QString& c : args.values("call")) {
        const int colon = c.indexOf(':');
        Call call{(colon < 0 ? c : c.left(colon)).toInt(&ok), colon < 0 ? QString() : c.mid(colon + 1)};
        if (!ok)
            return fail(QStringLiteral("--call %1: INDEX[:FUNCTION]").arg(c));
        calls.push_back(call);
    }
    if (calls.empty())
        return fail("no --call given");

    TBatchFileArray batch;
    for (const QString& f : args.values("file"))
        batch.push_back(TBatchFile{f, nullptr});
    TScriptExecuteHelper helper(lists.get(), mode == QLatin1String("own"), timeOut);
    ComPtr<TVeskAutomationFile> file;
    if (!batch.empty()) {
        file = ComPtr<TVeskAutomationFile>::adopt(new TVeskAutomationFile(batch.front(), false));
        helper.AddNamedObject(QStringLiteral("BatchFile"), file.get());
    }
    for (std::size_t k = 0; k < calls.size(); ++k) {
        if (file)
            file->SetBatchFile(batch[k % batch.size()]);
        QElapsedTimer timer;
        timer.start();
        Variant result;
        const bool called = helper.CallFunction(calls[k].index, callArgs, result, calls[k].function);
        const qint64 ms = timer.elapsed();
        QString text;
        QString why;
        const bool good = called && ScriptResultToText(result, text, &why);
        const TActiveScript* script = lists->GetScript(calls[k].index);
        printJson(QJsonObject{
            {"index", calls[k].index},
            {"function", calls[k].function.isEmpty() && script ? DefaultScriptFunctionName(script->name)
                                                                : calls[k].function},
            {"ok", good},
            {"result", good ? text : (called ? why : helper.LastError)},
            {"ms", ms}});
    }
    if (file)
        file->Close();
    printJson(QJsonObject{{"abandoned", helper.AbandonedCount()}});
    return Ok;
}

int runScriptParams(const Args& args)
{
    if (args.positional.size() != 3)
        return fail("usage: script params LIST INDEX [--set NAME=VALUE]... [--cancel]");
    int code = Ok;
    auto lists = openLists(args, code);
    if (!lists)
        return code;
    bool ok = false;
    const int index = args.positional[2].toInt(&ok);
    const TActiveScript* script = ok ? lists->GetScript(index) : nullptr;
    if (!script)
        return fail(QStringLiteral("no script %1 in the list").arg(args.positional[2]));
    std::unique_ptr<TScriptExecuteHelper> helper;
    QString description;
    GetScriptFunctionParams(script->name, lists.get(), helper, description);
    helper.reset();

    TScriptInputParamsForm dialog(DefaultScriptFunctionName(script->name), nullptr, description);
    bool canceled = true;
    if (TWindowDriver::Active()) {
        dialog.show();
        TWindowDriver::Drive(&dialog);
        canceled = dialog.exec() != QDialog::Accepted;
        TWindowDriver::ReportClosed(!canceled);
    } else if (dialog.BuildControls()) {
        QWidget* content = dialog.ScritpOptScrollBox->widget();
        for (const QString& set : args.values("set")) {
            const int eq = set.indexOf('=');
            if (eq <= 0)
                return fail(QStringLiteral("--set %1: NAME=VALUE").arg(set));
            const QString name = set.left(eq), value = set.mid(eq + 1);
            QWidget* w = nullptr;
            for (QWidget* c : content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (c->objectName() == name && !qobject_cast<QLabel*>(c))
                    w = c;
            if (auto* edit = qobject_cast<QLineEdit*>(w)) {
                edit->setText(value);
            } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
                const int i = combo->findText(value, Qt::MatchExactly);
                if (i < 0)
                    return fail(QStringLiteral("%1 has no entry \"%2\"").arg(name, value));
                combo->setCurrentIndex(i);
            } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
                check->setChecked(value == QLatin1String("1"));
            } else if (auto* list = qobject_cast<QListWidget*>(w)) {
                const QStringList wanted = value.isEmpty() ? QStringList() : value.split('|');
                for (const QString& t : wanted)
                    if (list->findItems(t, Qt::MatchExactly).isEmpty())
                        return fail(QStringLiteral("%1 has no entry \"%2\"").arg(name, t));
                for (int i = 0; i < list->count(); ++i)
                    list->item(i)->setCheckState(wanted.contains(list->item(i)->text()) ? Qt::Checked : Qt::Unchecked);
            } else {
                return fail(QStringLiteral("no parameter \"%1\"").arg(name));
            }
        }
        canceled = args.has("cancel");
    }
    printJson(QJsonObject{{"description", description},
                          {"all", dialog.GetResult(canceled)},
                          {"changed", dialog.GetChangedValues()}});
    return Ok;
}

} // namespace tessivo::probe::scriptproc
