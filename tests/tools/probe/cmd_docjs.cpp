// docjs format
//   reads {"text":…} on standard input and prints {"text":…,"changed":b}
//   formatted by the script editors' beautifier; exit 1 with the reason
//   when no beautifier runs
// docjs send JOB.json PROGRAM
//   publishes a "DocJS" block made of JOB.json's fields (Files as an array,
//   OutputFolder, TemplateFile, CreateBackup, KeepTimestamps, ShowErrors,
//   RunDirectly), starts PROGRAM with the verb, size and name, waits for its
//   end: {"signalled":b,"exit":N}

#include "Probe.h"
#include "ProbeHandOff.h"

#include "core/params/ToolConfigLoaders.h"
#include "scripting/ui/ScriptFormatter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

using namespace tessivo;
using namespace tessivo::probe;

namespace {

int runSend(const Args& a)
{
    QFile f(a.positional[1]);
    if (!f.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read ") + a.positional[1]);
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    if (!doc.isObject())
        return fail(a.positional[1] + QStringLiteral(" is not a JSON object"));
    const QJsonObject o = doc.object();
    TDocumentJSCfg cfg;
    for (const QJsonValue& v : o.value("Files").toArray())
        cfg.Files << v.toString();
    cfg.OutputFolder = o.value("OutputFolder").toString();
    cfg.TemplateFile = o.value("TemplateFile").toString();
    cfg.CreateBackup = uint8_t(o.value("CreateBackup").toInt());
    cfg.KeepTimestamps = uint8_t(o.value("KeepTimestamps").toInt());
    cfg.ShowErrors = uint8_t(o.value("ShowErrors").toInt());
    cfg.RunDirectly = uint8_t(o.value("RunDirectly").toInt());
    TSharedMemoryStream block;
    WriteDocumentJSBlock(block, cfg);
    return SendToolBlock(QStringLiteral("DocJS"), block, a.positional[2]);
}

int runFormat()
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return fail("cannot read standard input");
    const QString text = QJsonDocument::fromJson(in.readAll()).object().value("text").toString();
    tessivo::scripting::TScriptFormatter formatter;
    QString out, error;
    if (!formatter.Format(text, out, error))
        return fail(error);
    printJson({{"text", out}, {"changed", out != text}});
    return Ok;
}

int runDocJS(const Args& a)
{
    if (a.positional[0] == QLatin1String("format") && a.positional.size() == 1)
        return runFormat();
    if (a.positional[0] == QLatin1String("send") && a.positional.size() == 3)
        return runSend(a);
    return fail("usage: docjs format | send JOB.json PROGRAM");
}

} // namespace

TESSIVO_PROBE_COMMAND({"docjs", "docjs format | send JOB.json PROGRAM", runDocJS, 1, -1, {}, false, false});
