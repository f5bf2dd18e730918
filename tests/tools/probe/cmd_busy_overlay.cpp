// tessivo-probe busy-overlay [--task-ms N] [--size WxH] [--button] [--hold MS]
//     A list (objectName "List", 40 rows) in the window "BusyOverlayProbe",
//     covered by the busy layer while a stand-in task of N ms (2000 by
//     default) runs on a thread of its own; with --button the layer has its
//     Cancel button, which cancels the task. Runs under the window driver;
//     the driver's events are printed too ({"event":"shown",...,"list":[x,y,
//     w,h]} with the list's screen rectangle, {"event":"overlay",...}).
//     Ends with the task's completion: {"shownAt","frames","cancelled"}
//     (shownAt -1 when the layer never appeared); with --hold the window
//     stays MS more milliseconds after it.

#include "Probe.h"

#include "core/ui/ShadeControlOverlay.h"
#include "core/ui/WindowDriver.h"
#include "shellsvc/searchindex/tasks/QueryTasks.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QListWidget>
#include <QThread>
#include <QTimer>

using namespace tessivo;
using namespace tessivo::probe;
using namespace tessivo::searchindex;

namespace {

int runBusyOverlay(const Args& a)
{
    bool ok = true;
    const int taskMs = a.value("task-ms").value_or(QStringLiteral("2000")).toInt(&ok);
    if (!ok || taskMs < 0)
        return fail("--task-ms needs a number of milliseconds");
    const QStringList size = a.value("size").value_or(QStringLiteral("400x300")).split(u'x');
    const int w = size.value(0).toInt(), h = size.value(1).toInt();
    if (size.size() != 2 || w <= 0 || h <= 0)
        return fail("--size takes WxH");

    QWidget window;
    window.setObjectName(QStringLiteral("BusyOverlayProbe"));
    window.setWindowTitle(QStringLiteral("BusyOverlayProbe"));
    auto* list = new QListWidget(&window);
    list->setObjectName(QStringLiteral("List"));
    for (int i = 1; i <= 40; ++i)
        list->addItem(QStringLiteral("Row %1 of the covered list").arg(i));
    list->setGeometry(10, 10, w, h);
    window.resize(w + 20, h + 20);

    // The stand-in: ends after N ms, or at once when cancelled (it looks
    // at the flag as a query's body does between rows).
    auto task = std::make_shared<TCustomExecuteQueryTask>();
    task->OpensIndex = false;
    task->Run = [taskMs](TExecuteQueryThread&, TCustomExecuteQueryTask& t) {
        QElapsedTimer clock;
        clock.start();
        while (!t.Cancelled && clock.elapsed() < taskMs)
            QThread::msleep(2);
        t.Succeeded = !t.Cancelled;
    };
    std::function<void()> cancel;
    if (a.has("button"))
        cancel = [weak = std::weak_ptr<TCustomExecuteQueryTask>(task)] {
            if (auto t = weak.lock())
                t->Cancel();
        };
    QPointer<TShadeControlOverlay> overlay = new TShadeControlOverlay(list, list, cancel, QStringLiteral("Cancel"));
    overlay->Tag = task;
    task->Overlay = overlay;

    TWindowDriver::EchoToStdout(true);
    window.show();
    TWindowDriver::Shown(&window, QStringLiteral("BusyOverlayProbe"), [list] {
        const QPoint g = list->mapToGlobal(QPoint(0, 0));
        return QJsonObject{{"list", QJsonArray{g.x(), g.y(), list->width(), list->height()}}};
    });
    // Driven steps run when a drive file names them (the window then
    // closes after the last); the task's completion ends the probe.
    if (!qEnvironmentVariableIsEmpty("TESSIVO_UI_DRIVE"))
        TWindowDriver::Drive(&window);

    QEventLoop loop;
    QJsonObject result;
    StartQueryTask(task, &window, [&](const TQueryTaskPtr& t) {
        result = {{"shownAt", overlay ? double(overlay->ShownAtMs()) : -1.0},
                  {"frames", overlay ? overlay->FramesDrawn() : 0},
                  {"cancelled", t->Cancelled.load()}};
        loop.quit();
    });
    QPointer<TExecuteQueryThread> thread = task->Thread;
    task.reset();
    loop.exec();
    // The ended thread goes (its deletion was queued after the completion),
    // and with it the task and its layer.
    if (thread)
        thread->wait();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    TWindowDriver::EchoToStdout(false);
    printJson(result);
    if (const int hold = a.value("hold").value_or(QStringLiteral("0")).toInt(); hold > 0) {
        QTimer::singleShot(hold, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"busy-overlay", "busy-overlay [--task-ms N] [--size WxH] [--button] [--hold MS]", runBusyOverlay,
                       0, 0, {"task-ms", "size", "hold"}, false, true});
