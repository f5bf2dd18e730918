#include "program/ReaderBranch.h"

#include "core/entry/ProgramEntry.h"
#include "platform/system/SignalWatch.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QFileInfo>
#include <QWidget>
#include <algorithm>
#include <csignal>
#include <cstdio>

namespace tessivo {

shellsvc::TReaderDropHost& ReaderWindowHost()
{
    static shellsvc::TReaderDropHost host;
    return host;
}

QStringList AbsoluteFileArguments(const QStringList& args)
{
    QStringList files;
    for (const QString& a : args)
        files << (a.isEmpty() ? a : QFileInfo(a).absoluteFilePath());
    return files;
}

int HandFilesToRunningReader(const QStringList& files)
{
    if (!shellsvc::ReaderDropTargetOwnedElsewhere())
        return -1;
    QStringList refused;
    if (FAILED(shellsvc::DropFilesOnRunningReader(files, &refused)))
        return -1;
    for (const QString& line : refused)
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    return refused.isEmpty() ? ExitOk : ExitFailure;
}

int RunReaderBranch(const QStringList& args)
{
    const QStringList files = AbsoluteFileArguments(args);
    const int handed = HandFilesToRunningReader(files);
    if (handed >= 0)
        return handed;
    shellsvc::TReaderDropHost& host = ReaderWindowHost();
    if (!host.Drop)
        return ReportNotAvailable(QStringLiteral("the Reader"));

    // Without a bus the window still opens; it only cannot take files from
    // later starts.
    auto* service = new shellsvc::ReaderDropTargetService(QDBusConnection::sessionBus(), host, qApp);
    QString error;
    if (!service->start(&error)) {
        delete service;
        // Another start took the name between the question and now.
        const int late = HandFilesToRunningReader(files);
        if (late >= 0)
            return late;
    } else {
        service->setWindowOpen(true);
    }
    // Ended from outside, the window closes as its close button closes it,
    // so that what it keeps is saved.
    platform::TSignalWatch endSignals({SIGTERM, SIGINT}, qApp, [](int) {
        QApplication::closeAllWindows();
        if (QApplication::topLevelWidgets().isEmpty()
            || std::none_of(QApplication::topLevelWidgets().cbegin(), QApplication::topLevelWidgets().cend(),
                            [](const QWidget* w) { return w->isVisible(); }))
            QCoreApplication::quit();
    });
    host.Drop(files, QCursor::pos());
    QApplication::setQuitOnLastWindowClosed(true);
    return QApplication::exec();
}

} // namespace tessivo
