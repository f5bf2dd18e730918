#pragma once
// The window driver's report of a run of the program that the test waits on.

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace tessivo::test {

// The environment of the program on the test's own display, driven by the
// steps in drive and reporting to report, away from any session bus.
inline QProcessEnvironment drivenProgramEnvironment(const QString& report, const QString& drive)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("TESSIVO_UI_REPORT"), report);
    environment.insert(QStringLiteral("TESSIVO_UI_DRIVE"), drive);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    return environment;
}

// The first report line of the event kind, waited for while the program
// runs (at most two minutes); empty when it ended or the time ran out first.
inline QJsonObject waitForReportEvent(QProcess& program, const QString& report, const QString& kind)
{
    QElapsedTimer guard;
    guard.start();
    while (guard.elapsed() < 120000 && program.state() == QProcess::Running) {
        for (const QByteArray& line : readFileBytes(report).split('\n')) {
            const QJsonObject event = QJsonDocument::fromJson(line).object();
            if (event.value(QLatin1String("event")).toString() == kind)
                return event;
        }
        program.waitForFinished(20);
    }
    return {};
}

} // namespace tessivo::test
