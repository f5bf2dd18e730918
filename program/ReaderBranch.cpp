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
    // so that what it keeps is saved. It is destroyed here, not by its
    // close: the signal may come while a question of the window (a message,
    // the open dialog) runs its own loop over the window's code. Before the
    // main loop has started nothing can end that loop's caller, so the run
    // then ends once the start's files are handed over.
    bool ended = false;
    platform::TSignalWatch endSignals({SIGTERM, SIGINT}, qApp, [&host, &ended](int) {
        ended = true;
        if (auto* window = qobject_cast<QWidget*>(host.Window ? host.Window() : nullptr))
            window->setAttribute(Qt::WA_DeleteOnClose, false);
        QApplication::closeAllWindows();
        // One list: each call makes a new one, and the first one's begin
        // never reaches the second one's end.
        const QWidgetList windows = QApplication::topLevelWidgets();
        if (std::none_of(windows.cbegin(), windows.cend(), [](const QWidget* w) { return w->isVisible(); }))
            QCoreApplication::quit();
    });
    host.Drop(files, QCursor::pos());
    QApplication::setQuitOnLastWindowClosed(true);
    const int code = ended ? ExitOk : QApplication::exec();
    // A window still here (closed by a signal, or open when a drive file
    // ended the run) saves what it keeps as it goes.
    if (host.Window)
        delete host.Window();
    return code;
}

} // namespace tessivo
