// tessivo-probe dyntext TEXT [--page N] [--pages M] [--file F]
// [--bates-counter N] [--bates-start N] [--bates-digits N] [--bates-pattern P]
// [--external-app ENTRY]... [--custom-text T]... [--bates-start-text S]
// [--app-timeout SEC] [--script-timeout SEC]: TEXT as the dynamic text of a
// text stamp (the user's function scripts; the --external-app entries are
// its list of outside programs and the user's for the run) evaluated for
// page N (1) of M (1) of file F at Bates counter N (0). Prints one JSON line
// {"elements":[{"kind","pos","len","index","offset","argCount","literal"}],
// "perPage":bool,"value":"..."}; exit 1 with the error when the text cannot
// be stamped (a program that failed, a Bates number too long for its digits).

#include "Probe.h"

#include "core/base/SystemRoutines.h"
#include "core/text/Encodings.h"
#include "core/time/DateTimeUtils.h"
#include "stamps/text/StampTextObject.h"

#include <QDateTime>
#include <QJsonArray>

using namespace tessivo;
using namespace tessivo::pdf::engine;
using namespace tessivo::stamps;

namespace tessivo::probe {

int ApplyDynTextJobOptions(const Args& args, TStampObjectList& model);
bool StampIntOption(const Args& args, const char* name, int& out);

namespace {

bool intOption(const Args& args, const char* name, int& out) { return StampIntOption(args, name, out); }

int runDynText(const Args& args)
{
    RegisterTextStampKind();
    TStampObjectList model;
    auto* text = static_cast<TStampTextObject*>(model.AddNewObject(skText, kStampModelVersion));
    const QByteArray ansi = WideToAnsiStr(args.positional[0]);
    if (ansi.size() > kMaxStampTextBytes)
        return fail(QStringLiteral("the text holds more than 65000 bytes"));
    text->SetText(ansi);
    text->SetDynamic(true);
    TDynamicTextStampObjectsCfg& cfg = text->DynTextCfg;
    TDynamicStampVars vars;
    vars.PageNumber = vars.PageCount = 1;
    if (!intOption(args, "page", vars.PageNumber) || !intOption(args, "pages", vars.PageCount) ||
        !intOption(args, "bates-counter", vars.BatesCounter) || !intOption(args, "bates-start", cfg.BatesStartNum) ||
        !intOption(args, "bates-digits", cfg.BatesNumDigits))
        return fail(QStringLiteral("--page, --pages, --bates-counter, --bates-start and --bates-digits must be numbers"));
    if (auto p = args.value("bates-pattern"))
        cfg.BatesExpression = WideToAnsiStr(*p);
    if (const QStringList apps = args.values("external-app"); !apps.isEmpty())
        cfg.ExtApps = std::make_unique<QStringList>(apps);
    if (const int code = ApplyDynTextJobOptions(args, model); code != Ok)
        return code;
    vars.FileName = args.value("file").value_or(QString());
    vars.UserName = GetWindowsUserName();
    TDateTime now = 0;
    SystemTimeToDateTime(SystemTimeFromQDateTime(QDateTime::currentDateTime()), now);
    vars.StartTime = now;

    const QString value = text->GetText(&vars, true);
    if (!text->LastError.isEmpty())
        return fail(text->LastError);
    QJsonArray elements;
    for (const TDynTextElement& e : text->GetElements()) {
        QJsonObject o;
        o["kind"] = e.Kind;
        o["pos"] = e.SourcePos;
        o["len"] = e.SourceLen;
        o["index"] = e.Index;
        o["offset"] = e.Offset;
        o["argCount"] = e.ArgCount;
        o["literal"] = CodePageToWideStr(e.Literal, kAnsiCodePage);
        elements.append(o);
    }
    QJsonObject out;
    out["elements"] = elements;
    out["perPage"] = bool(text->PerPageFlag);
    out["value"] = value;
    printJson(out);
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"dyntext",
                       "dyntext TEXT [--page N] [--pages M] [--file F] [--bates-counter N] [--bates-start N] "
                       "[--bates-digits N] [--bates-pattern P] [--external-app ENTRY]... [--custom-text T]... "
                       "[--bates-start-text S] [--app-timeout SEC] [--script-timeout SEC]",
                       runDynText, 1, 1,
                       {"page", "pages", "file", "bates-counter", "bates-start", "bates-digits", "bates-pattern",
                        "external-app", "custom-text", "bates-start-text", "app-timeout", "script-timeout"}});

} // namespace tessivo::probe
