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
#include <memory>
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
    bool ended = false;
    const auto endSignals = WatchReaderEndSignals(&ended, true);
    // A file named here that the reader could not open fails the run. The
    // window answers at the latest as it goes (with nobody present, once the
    // files' opens have ended).
    auto refused = std::make_shared<QStringList>();
    host.Drop(files, QCursor::pos(), false, [refused](const QStringList& lines) { *refused = lines; });
    QApplication::setQuitOnLastWindowClosed(true);
    // Before the main loop has started a quit is lost: a signal that came
    // while the window asked its first question ends the run here.
    int code = ended ? ExitOk : QApplication::exec();
    FinishReaderWindow();
    if (code == ExitOk && !refused->isEmpty())
        code = ExitFailure;
    return code;
}

std::unique_ptr<platform::TSignalWatch> WatchReaderEndSignals(bool* ended, bool quitWithoutWindow)
{
    return std::make_unique<platform::TSignalWatch>(
        std::vector<int>{SIGTERM, SIGINT}, qApp, [ended, quitWithoutWindow](int signal) {
            auto* window = qobject_cast<QWidget*>(ReaderWindowHost().Window ? ReaderWindowHost().Window() : nullptr);
            if (!window && !quitWithoutWindow) {
                // Nothing of the reader's to keep: the signal ends the
                // process as it always did.
                std::signal(signal, SIG_DFL);
                std::raise(signal);
                return;
            }
            if (ended)
                *ended = true;
            // The window closes as its close button closes it, but it is
            // destroyed only by FinishReaderWindow: the signal may come
            // while a question of the window (a message, the open dialog)
            // runs its own loop over the window's code.
            if (window)
                window->setAttribute(Qt::WA_DeleteOnClose, false);
            QApplication::closeAllWindows();
            // One list: each call makes a new one, and the first one's begin
            // never reaches the second one's end.
            const QWidgetList windows = QApplication::topLevelWidgets();
            if (!window || std::none_of(windows.cbegin(), windows.cend(), [](const QWidget* w) { return w->isVisible(); }))
                QCoreApplication::quit();
        });
}

void FinishReaderWindow()
{
    // A window still here (closed by a signal, or open when a drive file
    // ended the run) saves what it keeps as it goes.
    if (ReaderWindowHost().Window)
        delete ReaderWindowHost().Window();
}

} // namespace tessivo
