#pragma once
// Shared by the viewer-host tests: one application per test process, waits
// that end when a condition holds (never a fixed pause), and the records the
// stand-in viewer program writes.

#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <csignal>
#include <functional>

namespace tessivo::test {

// The application, on the platform the test process was started for.
inline void ensureViewerApplication()
{
    static int argc = 1;
    static char name[] = "tessivo-viewerhosts-tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
}

// A first member of fixtures that hold widgets: the application exists
// before them. x11: on the display named by DISPLAY when there is one.
struct ApplicationFirst {
    explicit ApplicationFirst(bool x11 = false)
    {
        if (x11 && !QApplication::instance() && !qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "xcb");
        ensureViewerApplication();
    }
};

// Runs events until cond holds or timeoutMs passed; whether it held.
inline bool waitUntil(const std::function<bool()>& cond, int timeoutMs = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > timeoutMs)
            return false;
        if (QApplication::instance())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

inline QString standInPath()
{
    return builtProgram(QStringLiteral("tests/viewerhosts/tessivo-viewer-standin"));
}

// The stand-in's records in dir, by process id.
inline QMap<qint64, QJsonObject> standInRecords(const QString& dir)
{
    QMap<qint64, QJsonObject> out;
    for (const QString& name : QDir(dir).entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile f(dir + QLatin1Char('/') + name);
        if (f.open(QIODevice::ReadOnly)) {
            const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
            out.insert(qint64(o.value(QStringLiteral("pid")).toDouble()), o);
        }
    }
    return out;
}

// True when the process no longer runs (gone, or a zombie nobody reaped yet).
inline bool processEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

inline QStringList jsonStrings(const QJsonValue& v)
{
    QStringList out;
    for (const QJsonValue& s : v.toArray())
        out << s.toString();
    return out;
}

} // namespace tessivo::test
