// mixtools apply JOB.json
//   the job through the block writer and reader, applied to the MixTools
//   window and shown (offscreen): one line {"apply":b,"mode":N,
//   "jobOptions":b,"noWindow":b,"outputPath":…,"options":[271 ints],
//   "fileRules":[…],"jobFiles":[…],"targets":[…],"attachFiles":[…],
//   "insertPoint":N,"quickSettingsTag":N,"controls":{…}}
// mixtools settings JOB.json [--apply TEXT | --reset] [--save-set NAME]
//   {"text":…}: the window's settings text after the job (and its "Last
//   used"), then TEXT or Reset, applied; --save-set stores the text as a
//   named set through the window's quick settings
// mixtools history [--run RULE NAMERULE | --delete I]...
//   a split window on the stored history lists runs each step in order
//   (--run: a run with these texts; --delete: the Delete key on rule item I)
//   and prints the lists as stored: {"SplitRules":[…],"OutputFilenameRules":[…]}
// mixtools hint MODE   the finished rule hint of the mode
// mixtools run JOB.json [--settings TEXT]
//   (--settings: a settings text applied after the job, for choices a job
//   record cannot carry) runs the job without showing the window (FormShow first for merge and
//   insert, which loads their lists, then Run): the run's events as JSON
//   lines ({"event":"progress"|"output"|"deleted"|"open",…}), then
//   {"result":"ok|cancelled|failed","runLog":[…],"outputs":[…],"boxes":N}
//   (boxes: the messages the run put up); exit 0 only for "ok"
// mixtools send JOB.json PROGRAM
//   publishes the job's block, starts PROGRAM with the verb, size and name,
//   waits for its end: {"signalled":b,"exit":N}
//
// JOB.json holds the record's fields by name: Files and Text2 (a text or a
// list of names), Text3, Options and Options3 ({"OFFSET": value}: a value
// from 0 to 255 is one byte, any other a little-endian Int32), OptionsKind,
// Strings1..Strings9 (texts, written as Windows-1252), ShowErrors,
// RunDirectly, Permitted.

#include "Probe.h"
#include "ProbeHandOff.h"

#include "core/base/Registry.h"
#include "core/base/SystemRoutines.h"
#include "core/params/SharedMemoryStream.h"
#include "core/params/ToolConfigLoaders.h"
#include "core/params/ToolHandOff.h"
#include "core/text/Encodings.h"
#include "core/ui/QuickSettings.h"
#include "core/ui/WindowDriver.h"
#include "tools/mixtools/MixToolsForm.h"
#include "tools/mixtools/MixToolsJob.h"
#include "tools/mixtools/MixToolsHints.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

using namespace tessivo;
using namespace tessivo::mixtools;
using namespace tessivo::probe;

namespace {

QString fileList(const QJsonValue& v)
{
    if (!v.isArray())
        return v.toString();
    QString text;
    for (const QJsonValue& f : v.toArray())
        text += f.toString() + QStringLiteral("\r\n");
    return text;
}

bool putValues(const QJsonObject& values, std::uint8_t* area, int size, QString& error)
{
    for (auto it = values.begin(); it != values.end(); ++it) {
        bool ok = false;
        const int offset = it.key().toInt(&ok);
        const qint64 v = qint64(it.value().toDouble());
        const int width = v >= 0 && v <= 255 ? 1 : 4;
        if (!ok || offset < 0 || offset + width > size) {
            error = QStringLiteral("no field at offset %1 of %2 bytes").arg(it.key()).arg(size);
            return false;
        }
        for (int i = 0; i < width; ++i)
            area[offset + i] = std::uint8_t(quint64(v) >> (8 * i));
    }
    return true;
}

// The job as the program gets it: written by the block writer, read back by
// the program's reader.
bool readJob(const QString& path, TMixToolsCfg& cfg, QString& error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read ") + path;
        return false;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    if (!doc.isObject()) {
        error = path + QStringLiteral(" is not a JSON object");
        return false;
    }
    const QJsonObject o = doc.object();
    TMixToolsCfg job;
    job.Files = fileList(o.value("Files"));
    job.Text2 = fileList(o.value("Text2"));
    job.Text3 = o.value("Text3").toString();
    if (!putValues(o.value("Options").toObject(), reinterpret_cast<std::uint8_t*>(&job.Options), sizeof job.Options, error)
        || !putValues(o.value("Options3").toObject(), reinterpret_cast<std::uint8_t*>(&job.Options3),
                      sizeof job.Options3, error))
        return false;
    job.OptionsKind = std::uint8_t(o.value("OptionsKind").toInt());
    QByteArray* strings[] = {&job.Strings1, &job.Strings2, &job.Strings3, &job.Strings4, &job.Strings5,
                             &job.Strings6, &job.Strings7, &job.Strings8, &job.Strings9};
    for (int i = 0; i < 9; ++i)
        *strings[i] = WideToCodePageStr(o.value(QStringLiteral("Strings%1").arg(i + 1)).toString(), kAnsiCodePage);
    job.ShowErrors = std::uint8_t(o.value("ShowErrors").toInt());
    job.RunDirectly = std::uint8_t(o.value("RunDirectly").toInt());
    job.Permitted = std::uint8_t(o.value("Permitted").toInt());
    TSharedMemoryStream block;
    WriteMixToolsBlock(block, job);
    block.SetPosition(0);
    ReadMixToolsFields(block, cfg);
    return true;
}

QJsonArray names(const QStringList& list) { return QJsonArray::fromStringList(list); }

int runApply(const Args& a)
{
    TMixToolsCfg cfg;
    QString error;
    if (!readJob(a.positional[1], cfg, error))
        return fail(error);
    TMixToolsForm form;
    const bool applied = form.ApplyConfig(cfg);
    if (applied)
        form.FormShow();
    QJsonArray options;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&form.NewDocOptions());
    for (size_t i = 0; i < sizeof(TMixToolsOptions); ++i)
        options.append(int(bytes[i]));
    printJson({{"apply", applied},
               {"mode", form.Mode()},
               {"jobOptions", form.JobOptions()},
               {"noWindow", form.NoWindow()},
               {"attachAllowed", form.AttachAllowed()},
               {"outputPath", form.OutputPath()},
               {"options", options},
               {"fileRules", names(form.FileRules())},
               {"jobFiles", names(form.JobFileNames())},
               {"targets", names(form.TargetFiles())},
               {"attachFiles", names(form.JobAttachFiles())},
               {"insertPoint", int(form.InsertPoint())},
               {"quickSettingsTag", form.QuickSettingsTag()},
               {"controls", TWindowDriver::ControlsState(&form)}});
    return Ok;
}

int runSettings(const Args& a)
{
    TMixToolsCfg cfg;
    QString error;
    if (!readJob(a.positional[1], cfg, error))
        return fail(error);
    TMixToolsForm form;
    if (!form.ApplyConfig(cfg))
        return fail("the job has no file to work on");
    form.FormShow();
    if (const auto text = a.value("apply"))
        form.ApplySettingsText(*text);
    else if (a.has("reset"))
        form.ApplySettingsText(QString());
    const QString text = form.GetSettingsText();
    if (const auto name = a.value("save-set")) {
        if (!form.QuickSettings())
            return fail("this mode keeps no quick settings");
        form.QuickSettings()->AddSavedSet(*name, text);
    }
    printJson({{"text", text}});
    return Ok;
}

QStringList storedHistory(const QString& name)
{
    QStringList items;
    try {
        TRegistry reg(false);
        if (reg.OpenKeyReadOnly(QStringLiteral("\\Software\\PDFTessivo\\PDFTools\\Split\\") + name)) {
            std::vector<std::pair<QString, int>> lines;
            LoadIndexedStringsFromRegistry(reg, lines);
            for (const auto& [item, number] : lines)
                items << item;
        }
    } catch (const std::exception&) {
    }
    return items;
}

int runHistory(const Args&)
{
    // The steps in the order given, which the option table does not keep.
    QStringList raw = QCoreApplication::arguments();
    const qsizetype at = raw.indexOf(QStringLiteral("history"));
    raw = raw.mid(at + 1);
    TMixToolsCfg cfg;
    cfg.Files = QStringLiteral("/history.pdf\r\n");
    cfg.Options3.Operation = mmSplit;
    cfg.ShowErrors = 1;
    TMixToolsForm form;
    form.ApplyConfig(cfg);
    form.show();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == QLatin1String("--run") && i + 2 < raw.size()) {
            form.SplitRules->setEditText(raw[i + 1]);
            form.OutputFilenameRules->setEditText(raw[i + 2]);
            form.SaveHistoryLists();
            i += 2;
        } else if (raw[i] == QLatin1String("--delete") && i + 1 < raw.size()) {
            bool ok = false;
            const int index = raw[i + 1].toInt(&ok);
            if (!ok || index < 0 || index >= form.SplitRules->count())
                return fail(QStringLiteral("no rule item ") + raw[i + 1]);
            form.SplitRules->setCurrentIndex(index);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
            QCoreApplication::sendEvent(form.SplitRules->lineEdit(), &press);
            ++i;
        } else {
            return fail(QStringLiteral("unknown step ") + raw[i]);
        }
    }
    printJson({{"SplitRules", names(storedHistory("SplitRules"))},
               {"OutputFilenameRules", names(storedHistory("OutputFilenameRules"))}});
    return Ok;
}

int runHint(const Args& a)
{
    bool ok = false;
    const int mode = a.positional[1].toInt(&ok);
    const QString hint = ok ? RuleHintText(mode) : QString();
    if (hint.isEmpty())
        return fail(QStringLiteral("no rule hint for mode ") + a.positional[1]);
    writeOut(hint);
    return Ok;
}

int runSend(const Args& a)
{
    TMixToolsCfg cfg;
    QString error;
    if (a.positional.size() != 3)
        return fail("usage: mixtools send JOB.json PROGRAM");
    if (!readJob(a.positional[1], cfg, error))
        return fail(error);
    TSharedMemoryStream block;
    WriteMixToolsBlock(block, cfg);
    return SendToolBlock(QStringLiteral("MixTools"), block, a.positional[2]);
}

int runRun(const Args& a)
{
    TMixToolsCfg cfg;
    QString error;
    if (!readJob(a.positional[1], cfg, error))
        return fail(error);
    // The run's events go to a report of its own, read back below.
    QTemporaryDir folder;
    const QString report = folder.filePath(QStringLiteral("events.jsonl"));
    const QByteArray previous = qgetenv("TESSIVO_UI_REPORT");
    qputenv("TESSIVO_UI_REPORT", report.toUtf8());
    TMixToolsForm form;
    if (!form.ApplyConfig(cfg))
        return fail("the job has no file to work on");
    if (const auto settings = a.value("settings"))
        form.ApplySettingsText(*settings);
    RunWithoutWindow(form);
    if (previous.isEmpty())
        qunsetenv("TESSIVO_UI_REPORT");
    else
        qputenv("TESSIVO_UI_REPORT", previous);
    QFile f(report);
    int boxes = 0;
    QJsonArray outputs;
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QJsonObject e = QJsonDocument::fromJson(line).object();
            const QString kind = e.value(QStringLiteral("event")).toString();
            if (kind == QLatin1String("message"))
                ++boxes;
            if (kind == QLatin1String("output"))
                outputs.append(e.value(QStringLiteral("path")));
            if (kind == QLatin1String("progress") || kind == QLatin1String("output") || kind == QLatin1String("deleted")
                || kind == QLatin1String("open"))
                printJson(e);
        }
    }
    const QStringList log = form.RunLog();
    const QString result = form.CancelRequested() ? QStringLiteral("cancelled")
        : form.result() == QDialog::Accepted && log.isEmpty() ? QStringLiteral("ok")
                                                                : QStringLiteral("failed");
    printJson({{"result", result}, {"runLog", names(log)}, {"outputs", outputs}, {"boxes", boxes}});
    return result == QLatin1String("ok") ? Ok : 1;
}

int runMixTools(const Args& a)
{
    const QString verb = a.positional[0];
    if (verb == QLatin1String("apply") && a.positional.size() == 2)
        return runApply(a);
    if (verb == QLatin1String("settings") && a.positional.size() == 2)
        return runSettings(a);
    if (verb == QLatin1String("history"))
        return runHistory(a);
    if (verb == QLatin1String("hint") && a.positional.size() == 2)
        return runHint(a);
    if (verb == QLatin1String("send"))
        return runSend(a);
    if (verb == QLatin1String("run") && a.positional.size() == 2)
        return runRun(a);
    return fail("usage: mixtools apply JOB.json | settings JOB.json [--apply TEXT|--reset] [--save-set NAME] | "
                "history [--run RULE NAMERULE | --delete I]... | hint MODE | send JOB.json PROGRAM | run JOB.json");
}

} // namespace

TESSIVO_PROBE_COMMAND({"mixtools",
                       "mixtools apply JOB | settings JOB [--apply TEXT|--reset] [--save-set NAME] | history "
                       "[--run RULE NAMERULE|--delete I]... | hint MODE | send JOB PROGRAM | run JOB [--settings TEXT]",
                       runMixTools, 1, -1, {"apply", "save-set", "run", "delete", "settings"}, false, true});
