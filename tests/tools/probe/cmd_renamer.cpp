// renamer preview --expr E FILE... [--mode N] [--named N=V]... [--first N]
//   opens the renamer's window over the files (hidden), sets the expression
//   and prints one JSON line per row as its preview computed it:
//   {"old","new","shown","clash"} (and "separatorsOnly":true for a new name
//   of nothing but separators and blanks); with --first only the first N rows are
//   asked for and printed, as the list's first screen asks for them
// renamer send JOB.json PROGRAM
//   publishes a "Ren" block made of JOB.json's fields (Files as an array,
//   RenameFormula, ShowErrors, RunDirectly), starts PROGRAM with the verb,
//   size and name, waits for its end: {"signalled":b,"exit":N}

#include "Probe.h"
#include "ProbeHandOff.h"

#include "core/params/ToolConfigLoaders.h"
#include "tools/renamer/RenamerForm.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

using namespace tessivo;
using namespace tessivo::probe;

namespace {

int runPreview(const Args& a)
{
    const std::optional<QString> expr = a.value("expr");
    if (!expr)
        return fail("usage: renamer preview --expr E FILE...");
    TBatchFileArray files;
    for (qsizetype i = 1; i < a.positional.size(); ++i)
        files.push_back(TBatchFile{a.positional[i], nullptr});
    renamer::TRenamerForm form(nullptr, a.value("mode").value_or("0").toInt());
    form.NamedValues = a.values("named");
    form.SetFiles(files);
    form.SetExpression(*expr);
    const int first = a.value("first").value_or(QString::number(files.size())).toInt();
    for (int row = 0; row < first; ++row)
        form.PreviewText(row);
    while (!form.PreviewSettled())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const QJsonArray rows = form.PreviewRows();
    for (int row = 0; row < first && row < rows.size(); ++row)
        std::printf("%s\n", QJsonDocument(rows[row].toObject()).toJson(QJsonDocument::Compact).constData());
    return Ok;
}

int runSend(const Args& a)
{
    QFile f(a.positional[1]);
    if (!f.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read ") + a.positional[1]);
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    if (!doc.isObject())
        return fail(a.positional[1] + QStringLiteral(" is not a JSON object"));
    const QJsonObject o = doc.object();
    TRenamerCfg cfg;
    QStringList files;
    for (const QJsonValue& v : o.value("Files").toArray())
        files << v.toString();
    cfg.RenameFormula = o.value("RenameFormula").toString();
    cfg.ShowErrors = uint8_t(o.value("ShowErrors").toInt());
    cfg.RunDirectly = uint8_t(o.value("RunDirectly").toInt());
    TSharedMemoryStream block;
    WriteRenamerBlock(block, cfg, files);
    return SendToolBlock(QStringLiteral("Ren"), block, a.positional[2]);
}

int runRenamer(const Args& a)
{
    if (a.positional[0] == QLatin1String("preview"))
        return runPreview(a);
    if (a.positional[0] == QLatin1String("send") && a.positional.size() == 3)
        return runSend(a);
    return fail("usage: renamer preview --expr E FILE... | send JOB.json PROGRAM");
}

} // namespace

TESSIVO_PROBE_COMMAND({"renamer", "renamer preview --expr E FILE... | send JOB.json PROGRAM", runRenamer, 1, -1,
                       {"expr", "mode", "named", "first"}, false, true});
