// tessivo-probe update check [--base URL] [--module NAME --module-kind 0|1|2]
//     [--version V] [--screen WxH] [--ca-file PEM]
//     The update check with the user's proxy settings and update state: one
//     JSON line {"result","oldVersion","base","reason","moduleInstaller",
//     "warnings":[...],"items":[{"section","kind","key","name","mandatory",
//     "url","sha256","package","packageManaged"}]}. --version stands for the
//     program's version (text and file version alike).
// tessivo-probe update state dump | set SECTION KEY VALUE |
//     hide SECTION KEY VALUE | module NAME
//     The user's update state: dump prints {"SECTION":{"KEY":"VALUE"}} (the
//     machine's values under the user's); hide records an entry as hidden;
//     module records an installed module.
// tessivo-probe update proxy show | set MODE [ADDR PORT USER]
//     [--password P --remember]
//     The update proxy settings; show never prints the password, only
//     whether one is remembered.
// tessivo-probe update addons
//     The installed add-on files (cmd_update_window.cpp).

#include "Probe.h"

#include "core/net/HttpClient.h"
#include "manager/updates/ProxySettings.h"
#include "manager/updates/UpdateCheck.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace tessivo;
using namespace tessivo::probe;

namespace {

// Only a malformed option makes this fail. Whatever the check itself yields, even an update state
// that cannot be opened, goes into the JSON line with exit code Ok, so callers must read "result"
// and "reason" rather than the exit code.
int updateCheck(const Args& a)
{
    UseCaFileOption(a);
    manager::TUpdateCheckContext ctx = manager::ProgramUpdateContext();
    if (const auto v = a.value("version")) {
        ctx.VersionText = *v;
        ctx.FileVersion = *v;
    }
    // The size must split into exactly two parts at a lower-case x: "1920x1080" gives width 1920
    // and height 1080, while "1920" or "1x2x3" is refused.
    if (const auto screen = a.value("screen")) {
        const QStringList wh = screen->split(QLatin1Char('x'));
        if (wh.size() != 2)
            return fail("--screen takes WxH");
        ctx.ScreenWidth = wh[0].toInt();
        ctx.ScreenHeight = wh[1].toInt();
    }
    bool ok = true;
    // The default "0" takes the same conversion as a given value, so one test covers both; "abc"
    // fails through ok, "3" through the range.
    const int moduleKind = a.value("module-kind").value_or(QStringLiteral("0")).toInt(&ok);
    if (!ok || moduleKind < 0 || moduleKind > 2)
        return fail("--module-kind takes 0, 1 or 2");
    const manager::TProxySettings proxy = manager::LoadProxySettings();
    // The callback holds proxy by reference, so ctx must not be used for a check once this
    // function has returned.
    ctx.ProxyCallback = [&proxy](net::TMyHTTPCli& client) { manager::ConfigureProxy(client, proxy); };

    QJsonObject out;
    QString error;
    auto state = manager::OpenUpdateStateStore(&error);
    // This early answer carries only "result" and "reason"; a reader of the line cannot count on
    // "items" or the other keys being there.
    if (!state) {
        out["result"] = 0;
        out["reason"] = error;
        printJson(out);
        return Ok;
    }
    net::TMyHTTPCli client;
    bool moduleInstaller = false, oldVersion = false;
    // The JSON prints this variable after the check has run, not the option again, so it shows the
    // base as the check left it; without --base it starts empty.
    QString base = a.value("base").value_or(QString());
    std::vector<manager::TUpdateItem> items;
    const int result = manager::RunUpdateCheck(client, *state, a.value("module").value_or(QString()), moduleInstaller,
                                               oldVersion, base, moduleKind, items, ctx);
    QJsonArray list;
    for (const manager::TUpdateItem& item : items) {
        QJsonObject o;
        o["section"] = item.Section;
        o["kind"] = item.Kind;
        o["key"] = item.Key;
        o["name"] = item.Tag(QStringLiteral("name"));
        o["mandatory"] = item.Mandatory;
        o["url"] = item.Url;
        o["sha256"] = item.Sha256;
        o["package"] = item.Package;
        o["packageManaged"] = item.PackageManaged;
        list.append(o);
    }
    out["result"] = result;
    out["oldVersion"] = oldVersion;
    out["base"] = base;
    out["reason"] = ctx.Reason;
    out["moduleInstaller"] = moduleInstaller;
    out["warnings"] = QJsonArray::fromStringList(ctx.Warnings);
    out["items"] = list;
    printJson(out);
    return Ok;
}

// The word "state" is itself positional 0, so the verb is at index 1 and the counts include both:
// "state set S K V" makes n 5. A missing verb reads as an empty string and ends at the usage
// message. The store is opened before the verb is looked at, so a failure to open it is reported
// first.
int updateState(const Args& a)
{
    QString error;
    auto state = manager::OpenUpdateStateStore(&error);
    if (!state)
        return fail(error);
    const QString verb = a.positional.value(1);
    const qsizetype n = a.positional.size();
    if (verb == QLatin1String("dump") && n == 2) {
        // Each section's object is filled completely before it is stored under its name, because
        // the assignment copies it. QJsonObject sorts its keys, so the output does not keep the
        // store's order.
        QJsonObject all;
        for (const QString& section : state->Sections()) {
            QJsonObject values;
            for (const QString& key : state->ReadSection(section))
                values[key] = state->ReadString(section, key);
            all[section] = values;
        }
        printJson(all);
        return Ok;
    }
    bool written = false;
    // All three verbs end in one WriteString. hide joins SECTION and KEY without a separator:
    // "hide Tools abc 2" writes key "Toolsabc" with value "2" in section "Hidden". module writes
    // "1" under the module's name in "Modules".
    if (verb == QLatin1String("set") && n == 5)
        written = state->WriteString(a.positional[2], a.positional[3], a.positional[4]);
    else if (verb == QLatin1String("hide") && n == 5)
        written = state->WriteString(QStringLiteral("Hidden"), a.positional[2] + a.positional[3], a.positional[4]);
    else if (verb == QLatin1String("module") && n == 3)
        written = state->WriteString(QStringLiteral("Modules"), a.positional[2], QStringLiteral("1"));
    else
        return fail("usage: update state dump | set SECTION KEY VALUE | hide SECTION KEY VALUE | module NAME");
    return written ? Ok : fail(QStringLiteral("the update state could not be written"));
}

int updateProxy(const Args& a)
{
    const QString verb = a.positional.value(1);
    const qsizetype n = a.positional.size();
    if (verb == QLatin1String("show") && n == 2) {
        const manager::TProxySettings s = manager::LoadProxySettings();
        QJsonObject o;
        o["mode"] = s.UseProxy;
        o["address"] = s.ProxyAddr;
        o["port"] = s.ProxyPort;
        o["user"] = s.ProxyUserName;
        o["passwordRemembered"] = s.RememberPassword;
        printJson(o);
        return Ok;
    }
    // ADDR, PORT and USER come all together or not at all: "proxy set 2" has n 3, "proxy set 1
    // host 8080 bob" has n 6, and counts between them get the usage message.
    if (verb == QLatin1String("set") && (n == 3 || n == 6)) {
        // The settings start from a fresh object, not from the stored ones, so fields not given
        // here are handed to the save with their defaults.
        manager::TProxySettings s;
        bool ok = false;
        s.UseProxy = a.positional[2].toInt(&ok);
        // The ok test is needed beside the range: toInt returns 0 for text such as "abc", which
        // would otherwise pass as mode 0.
        if (!ok || s.UseProxy < manager::pmNoProxy || s.UseProxy > manager::pmSystem)
            return fail("MODE is 0 (none), 1 (manual) or 2 (system)");
        if (n == 6) {
            s.ProxyAddr = a.positional[3];
            s.ProxyPort = a.positional[4];
            s.ProxyUserName = a.positional[5];
        }
        s.ProxyPassword = a.value("password").value_or(QString());
        s.RememberPassword = a.has("remember");
        QString error;
        return manager::SaveProxySettings(s, &error) ? Ok : fail(error);
    }
    return fail("usage: update proxy show | set MODE [ADDR PORT USER] [--password P --remember]");
}

// check is matched together with its word count, so "check extra" falls through to the usage
// message; the other three handlers get all the words and test the count themselves.
int runUpdate(const Args& a)
{
    const QString what = a.positional[0];
    if (what == QLatin1String("check") && a.positional.size() == 1)
        return updateCheck(a);
    if (what == QLatin1String("state"))
        return updateState(a);
    if (what == QLatin1String("proxy"))
        return updateProxy(a);
    if (what == QLatin1String("addons"))
        return ListUpdateAddOns(a);
    return fail("usage: update check | update state ... | update proxy ... | update addons");
}

} // namespace

// The upper bound of 6 words fits the longest form, "proxy set MODE ADDR PORT USER".
TESSIVO_PROBE_COMMAND({"update",
                       "update check [--base URL] [--module NAME --module-kind 0|1|2] [--version V] [--screen WxH] "
                       "[--ca-file PEM] | update state dump|set S K V|hide S K V|module NAME | "
                       "update proxy show|set MODE [ADDR PORT USER] [--password P --remember] | update addons",
                       runUpdate, 1, 6, {"base", "module", "module-kind", "version", "screen", "ca-file"}});
