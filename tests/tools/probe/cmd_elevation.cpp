// tessivo-probe elevation status
//     {"administrator","elevationType","needed","neededForced"}: the
//     administrator test and IsElevationNeeded without and with force.
// tessivo-probe elevation run [--runas] PROGRAM ARG...
//     Starts PROGRAM with the verb "open" (with --runas: "runas") and waits:
//     {"ran","exit","cancelled","error","ticks"}. "cancelled" is the silent
//     abort of a dismissed prompt, "error" the text of any other failure;
//     "ticks" counts a 50 ms timer that runs during the wait. The program's
//     own output comes first. Use -- before arguments that begin with -.

#include "Probe.h"

#include "platform/system/Elevation.h"

#include <QJsonObject>
#include <QTimer>

using namespace tessivo::probe;
namespace platform = tessivo::platform;

namespace {

const char kElevationUsage[] = "elevation status | elevation run [--runas] PROGRAM ARG...";

int elevationStatus()
{
    printJson(QJsonObject{{"administrator", platform::IsUserAdministrator()},
                          {"elevationType", platform::GetProcessElevationType()},
                          {"needed", platform::IsElevationNeeded(false)},
                          {"neededForced", platform::IsElevationNeeded(true)}});
    return Ok;
}

int elevationRun(const Args& a)
{
    QStringList args = a.positional.mid(1);
    const QString program = args.takeFirst();
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(50);
    bool ran = false, cancelled = false;
    int exitCode = -1;
    QString error;
    try {
        ran = platform::ShellExecuteAndWait(program, args, exitCode,
                                            a.has("runas") ? QStringLiteral("runas") : QStringLiteral("open"));
    } catch (const platform::EAbort&) {
        cancelled = true;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    printJson(QJsonObject{{"ran", ran}, {"exit", exitCode}, {"cancelled", cancelled}, {"error", error}, {"ticks", ticks}});
    return Ok;
}

int runElevation(const Args& a)
{
    const QString verb = a.positional[0];
    for (const auto& option : a.options)
        if (option.first != QLatin1String("runas") || verb != QLatin1String("run"))
            return fail(QStringLiteral("usage: tessivo-probe %1").arg(QLatin1String(kElevationUsage)));
    if (verb == QLatin1String("status") && a.positional.size() == 1)
        return elevationStatus();
    if (verb == QLatin1String("run") && a.positional.size() >= 2)
        return elevationRun(a);
    return fail(QStringLiteral("usage: tessivo-probe %1").arg(QLatin1String(kElevationUsage)));
}

} // namespace

TESSIVO_PROBE_COMMAND({"elevation", kElevationUsage, runElevation, 1, -1});
