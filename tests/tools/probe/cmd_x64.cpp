// tessivo-probe x64: the 64-bit shell library's hand-offs, each with
// [--folder DIR] (where TVo64 or the program lies; default the probe's own
// folder) and [--repeat N] (N hand-offs, one after the other):
//   x64 job menu FILE... [--cbsize 56|104] [--mask M] [--hwnd H] [--offset N]
//     a menu-command record (the invoke record's other fields zero) to TVo64;
//   x64 job drop TARGET FILE... [--keys K]
//     a drop record to TVo64;
//   x64 verb TEXT FILE... [--script N]
//     a "MyScripts" block for script N to the program with the verb TEXT;
//   x64 infoedit 0|1 FILE... [--text T] [--field N=VALUE]...
//     an "InfoEdit" block (mode 0 with the text T, mode 1 with the fields),
//     waiting for the program's end.
// One JSON line per hand-off: {"name", "size", "result", "signalled", "exit"
// (the child's exit code, null while it still ran), "answer"} with mode 0's
// answer {"confirmed", "text", "files"}, mode 1's {"result", "failures"} (the
// lines naming the files not written), null when none. Field values travel
// as wide text.
// The probe waits for kept blocks before it ends. Exit 0 when every
// hand-off answered true, 1 otherwise.

#include "Probe.h"

#include "core/base/SystemRoutines.h"
#include "core/params/ToolConfigLoaders.h"
#include "core/text/Encodings.h"
#include "shellext64/JobHandOff.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

using namespace tessivo;
using namespace tessivo::probe;

namespace {

bool number(const Args& a, const char* name, qint64 fallback, qint64& out)
{
    out = fallback;
    const auto v = a.value(name);
    if (!v)
        return true;
    bool ok = false;
    out = v->toLongLong(&ok, 0);
    return ok;
}

QJsonObject reportJson(const THandOffReport& r, const QJsonValue& answer)
{
    QJsonObject o;
    o["name"] = r.Name;
    o["size"] = r.Size;
    o["result"] = r.Result;
    o["signalled"] = r.Signalled;
    o["exit"] = r.Exit ? QJsonValue(*r.Exit) : QJsonValue(QJsonValue::Null);
    o["answer"] = answer;
    return o;
}

int runX64(const Args& a)
{
    const QStringList& p = a.positional;
    QString folder = a.value("folder").value_or(QFileInfo(GetModulePath()).absolutePath());
    qint64 repeat = 1;
    if (!number(a, "repeat", 1, repeat) || repeat < 1)
        return fail("--repeat takes a positive number");

    // What each hand-off does: fills a fresh stream and hands it over.
    std::function<bool(THandOffReport&, QJsonValue&)> once;
    TSharedMemoryStream templ;
    if (p.size() >= 3 && p[0] == "job" && p[1] == "menu") {
        qint64 cb, mask, hwnd, offset;
        if (!number(a, "cbsize", 104, cb) || (cb != 56 && cb != 104) || !number(a, "mask", 0, mask)
            || !number(a, "hwnd", 0, hwnd) || !number(a, "offset", 0, offset))
            return fail("--cbsize takes 56 or 104; --mask, --hwnd and --offset take numbers");
        TCMInvokeCommandInfo64 info;
        info.cbSize = std::uint32_t(cb);
        info.fMask = std::uint32_t(mask);
        info.hwnd = std::uint64_t(hwnd);
        info.lpVerb = std::uint64_t(offset);
        if (!ShellJobRecord::WriteMenuCommand(templ, p.mid(2), info))
            return fail("the record could not be written");
        once = [&](THandOffReport& r, QJsonValue&) { return RunShellJob(folder, templ, &r); };
    } else if (p.size() >= 3 && p[0] == "job" && p[1] == "drop") {
        qint64 keys;
        if (!number(a, "keys", 0, keys))
            return fail("--keys takes a number");
        if (!ShellJobRecord::WriteDrop(templ, std::uint32_t(keys), p[2], p.mid(3)))
            return fail("the record could not be written");
        once = [&](THandOffReport& r, QJsonValue&) { return RunShellJob(folder, templ, &r); };
    } else if (p.size() >= 2 && p[0] == "verb") {
        qint64 script;
        if (!number(a, "script", 0, script))
            return fail("--script takes a number");
        TMyScriptsCfg cfg;
        cfg.ScriptIndex = std::int32_t(script);
        WriteMyScriptsBlock(templ, cfg, p.mid(2));
        const QString verb = p[1];
        once = [&, verb](THandOffReport& r, QJsonValue&) { return RunMainProgramVerb(folder, verb, templ, &r); };
    } else if (p.size() >= 2 && p[0] == "infoedit" && (p[1] == "0" || p[1] == "1")) {
        TInfoEditCfg cfg;
        cfg.Mode = std::uint8_t(p[1].toInt());
        cfg.Text = a.value("text").value_or(QString());
        for (const QString& f : a.values("field")) {
            const int eq = f.indexOf('=');
            bool ok = false;
            const int n = f.left(eq).toInt(&ok);
            if (eq < 0 || !ok || n < 1 || n > TInfoEditCfg::MaxFieldNumber)
                return fail("--field takes N=VALUE with N from 1 to 109");
            cfg.Values[std::size_t(n)] = f.mid(eq + 1);
            cfg.Changed[std::size_t(n)] = true;
        }
        if (!WriteInfoEditBlock(templ, cfg, p.mid(2)))
            return fail("the block refuses a value longer than 32767 characters");
        const int mode = cfg.Mode;
        const qint64 area = InfoEditAnswerSize(mode, p.mid(2));
        once = [&, mode, area](THandOffReport& r, QJsonValue& answer) {
            TSharedMemoryStream s;
            s.LoadFromBytes(templ.Bytes());
            const bool ok = RunInfoEditAndWait(folder, s, &r);
            TInfoEditAnswer ans;
            if (ok && ReadInfoEditAnswer(s.Bytes().left(area), mode, ans)) {
                QJsonObject o;
                if (mode == 0) {
                    o["confirmed"] = ans.Confirmed;
                    o["text"] = ans.Text;
                    o["files"] = ans.HasFiles ? QJsonValue(QJsonArray::fromStringList(ans.Files))
                                              : QJsonValue(QJsonValue::Null);
                } else {
                    o["result"] = int(ans.Result);
                    o["failures"] = QJsonArray::fromStringList(SplitFileListText(ans.Failures));
                }
                answer = o;
            }
            return ok;
        };
    } else {
        return fail("usage: x64 job menu FILE... | job drop TARGET FILE... | verb TEXT FILE... | infoedit 0|1 FILE...");
    }

    bool all = true;
    for (qint64 i = 0; i < repeat; ++i) {
        THandOffReport r;
        QJsonValue answer(QJsonValue::Null);
        all = once(r, answer) && all;
        printJson(reportJson(r, answer));
    }
    WaitForKeptHandOffs();
    return all ? Ok : Failure;
}

} // namespace

TESSIVO_PROBE_COMMAND({"x64",
                       "x64 job menu FILE... [--cbsize 56|104] [--mask M] [--hwnd H] [--offset N]"
                       " | job drop TARGET FILE... [--keys K] | verb TEXT FILE... [--script N]"
                       " | infoedit 0|1 FILE... [--text T] [--field N=VALUE]... ; each [--folder DIR] [--repeat N]",
                       runX64, 2, -1,
                       {"folder", "repeat", "cbsize", "mask", "hwnd", "offset", "keys", "script", "text", "field"}});
