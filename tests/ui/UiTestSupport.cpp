/*
 * Sets up what the user-interface tests share: the application object, a scratch program folder
 * and a hook for modal dialogs. The application has to exist before widgets or the hook's timer
 * are used. A modal dialog blocks its caller, so the hook is set beforehand and acts from inside
 * the dialog's own event loop.
 */
#include "UiTestSupport.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace tessivo::test {

void ensureApplication()
{
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "tessivo-ui-tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: widgets of static objects may outlive any point at
    // which it could go.
    static QApplication* app = nullptr;
    if (!QApplication::instance())
        app = new QApplication(argc, argv);
    (void)app;
}

static void copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + QDir(from).relativeFilePath(file);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::copy(file, target);
    }
}

QString makeProgramFolder()
{
    static int n = 0;
    // The counter gives each call a new folder, program1 and then program2, so files a test
    // changes do not reach the next.
    const QString folder = testTempDir() + QStringLiteral("/program%1/").arg(++n);
    QDir().mkpath(folder + "Lang");
    copyTree(QStringLiteral(TESSIVO_SOURCE_DIR "/tests/ui/lang"), folder + "Lang/");
    copyTree(QStringLiteral(TESSIVO_SOURCE_DIR "/help"), folder + "help/");
    return folder;
}

void allowDialogs() { qunsetenv("TESSIVO_NONINTERACTIVE"); }

QWidget* activeModal() { return QApplication::activeModalWidget(); }

void whenModalShows(std::function<void(QWidget*)> action)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible())
            return;
        // Stopped before the action runs, since an action that enters an event loop would
        // otherwise be triggered again.
        timer->stop();
        timer->deleteLater();
        action(w);
    });
    timer->start();
}

} // namespace tessivo::test
