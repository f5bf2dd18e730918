// The busy layer over a list: never there for a task that ends within half a
// second, there after it for a longer one, on the list's geometry whatever
// happens to the list, without animation at 96 x 36 pixels or less, its
// Cancel button cancelling the task (whose completion still comes), and two
// layers on one form.

#include "TestSupport.h"
#include "UiTestSupport.h"
#include "core/ui/ShadeControlOverlay.h"
#include "core/ui/WindowDriver.h"
#include "shellsvc/searchindex/tasks/QueryTasks.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::searchindex;
using namespace tessivo::test;

namespace {

struct Form {
    QWidget window;
    QListWidget* list;
    explicit Form(QSize size = {300, 200}, const QString& name = QStringLiteral("List"))
    {
        window.setObjectName(QStringLiteral("Form"));
        list = addList(size, name, QPoint(10, 10));
        window.resize(700, 500);
        window.show();
    }
    QListWidget* addList(QSize size, const QString& name, QPoint at)
    {
        auto* l = new QListWidget(&window);
        l->setObjectName(name);
        for (int i = 0; i < 20; ++i)
            l->addItem(QStringLiteral("Row %1").arg(i));
        l->setGeometry(QRect(at, size));
        l->show();
        return l;
    }
};

// A stand-in task's end, on the window thread: a timer of the same thread
// as the layer's, so which comes first is decided by their times alone.
void runUntilEnd(int taskMs, const std::function<void()>& atEnd)
{
    QEventLoop loop;
    QTimer::singleShot(taskMs, Qt::PreciseTimer, &loop, [&] {
        atEnd();
        loop.quit();
    });
    loop.exec();
}

TEST(BusyOverlay, ShortTaskNeverShowsTheLayerLongTaskShowsItAfterHalfASecond)
{
    ensureApplication();
    {
        Form f;
        QPointer<TShadeControlOverlay> overlay = new TShadeControlOverlay(f.list, f.list, {}, QString());
        bool shownAtEnd = true;
        runUntilEnd(300, [&] {
            shownAtEnd = overlay->LayerShown() || overlay->isVisible();
            delete overlay; // the completion frees the layer with its task
        });
        EXPECT_FALSE(shownAtEnd);
    }
    {
        Form f;
        QPointer<TShadeControlOverlay> overlay = new TShadeControlOverlay(f.list, f.list, {}, QString());
        EXPECT_FALSE(overlay->isVisible());
        runUntilEnd(800, [&] {
            EXPECT_TRUE(overlay->LayerShown());
            EXPECT_TRUE(overlay->isVisible());
            EXPECT_GE(overlay->ShownAtMs(), 500);
            EXPECT_GE(overlay->FramesDrawn(), 1);
            EXPECT_EQ(overlay->geometry(), f.list->geometry());
            EXPECT_EQ(overlay->parentWidget(), f.list->parentWidget());
        });
        delete overlay;
    }
}

TEST(BusyOverlay, FollowsTheCoveredControl)
{
    ensureApplication();
    Form f;
    auto* overlay = new TShadeControlOverlay(f.list, f.list, {}, QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->LayerShown(); }, 10000));

    f.list->resize(420, 260);
    EXPECT_EQ(overlay->geometry(), f.list->geometry());
    f.list->move(40, 55);
    EXPECT_EQ(overlay->geometry(), QRect(40, 55, 420, 260));
    f.list->hide();
    EXPECT_FALSE(overlay->isVisible());
    f.list->show();
    EXPECT_TRUE(overlay->isVisible());
    // Raised over the list, whatever was raised meanwhile.
    f.list->raise();
    f.list->move(41, 55);
    const QObjectList& siblings = f.window.children();
    EXPECT_GT(siblings.indexOf(overlay), siblings.indexOf(f.list));

    // A new parent takes the layer along.
    auto* frame = new QWidget(&f.window);
    frame->setGeometry(100, 100, 500, 350);
    frame->show();
    f.list->setParent(frame);
    f.list->move(5, 6);
    f.list->show();
    EXPECT_EQ(overlay->parentWidget(), frame);
    EXPECT_EQ(overlay->geometry(), QRect(5, 6, 420, 260));
    EXPECT_TRUE(overlay->isVisible());
    delete overlay;
}

TEST(BusyOverlay, AnimatesOnlyWhenMoreThanTwiceTheAnimationsSize)
{
    ensureApplication();
    ASSERT_EQ(TShadeControlOverlay::AnimationFrames().size(), 8u) << "the LOADINGBAR resource";
    EXPECT_EQ(TShadeControlOverlay::AnimationFrames().front().size(), QSize(48, 18));
    const struct {
        QSize size;
        bool animated;
    } cases[] = {{{96, 36}, false}, {{97, 36}, false}, {{96, 37}, false}, {{60, 200}, false},
                 {{97, 37}, true},  {{300, 200}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height());
        Form f(c.size);
        auto* overlay = new TShadeControlOverlay(f.list, f.list, {}, QString());
        ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->LayerShown(); }, 10000));
        EXPECT_EQ(overlay->Animated(), c.animated);
        EXPECT_EQ(overlay->FramesDrawn() > 0, c.animated);
        // The frame is drawn in the middle of the shade, which alone covers
        // the rest.
        const QImage shot = f.window.grab().toImage();
        const QRect r = overlay->geometry();
        const QRect middle(r.center() - QPoint(2, 2), QSize(4, 4));
        const QRect corner(r.topLeft() + QPoint(2, 2), QSize(4, 4));
        bool differs = false;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                differs = differs || shot.pixel(middle.topLeft() + QPoint(x, y)) != shot.pixel(corner.topLeft() + QPoint(x, y));
        if (c.animated) {
            EXPECT_TRUE(differs);
        }
        delete overlay;
    }
}

TEST(BusyOverlay, CancelButtonCancelsTheTaskWhoseCompletionStillComes)
{
    ensureApplication();
    Form f;
    auto task = std::make_shared<TCustomExecuteQueryTask>();
    task->OpensIndex = false;
    task->Run = [](TExecuteQueryThread&, TCustomExecuteQueryTask& t) {
        // A body that looks at the flag between rows, for at most a minute.
        QElapsedTimer clock;
        clock.start();
        while (!t.Cancelled && clock.elapsed() < 60000)
            QThread::msleep(2);
    };
    QPointer<TShadeControlOverlay> overlay = new TShadeControlOverlay(
        f.list, f.list,
        [&] {
            // The browser's handler: the task is the layer's tag.
            if (auto t = std::static_pointer_cast<TCustomExecuteQueryTask>(overlay->Tag.lock()))
                t->Cancel();
        },
        QStringLiteral("Cancel"));
    overlay->Tag = task;
    task->Overlay = overlay;
    ASSERT_NE(overlay->Button(), nullptr);
    EXPECT_EQ(overlay->Button()->objectName(), QStringLiteral("Button"));
    EXPECT_EQ(overlay->Button()->text(), QStringLiteral("Cancel"));

    bool completed = false;
    QEventLoop loop;
    StartQueryTask(task, &f.window, [&](const TQueryTaskPtr& t) {
        completed = true;
        EXPECT_TRUE(t->Cancelled);
        loop.quit();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->LayerShown(); }, 10000));
    // At the bottom right, inset by the scroll bar's extent and 3 pixels.
    const int inset = overlay->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 3;
    EXPECT_EQ(overlay->Button()->geometry().bottomRight() + QPoint(1, 1),
              QPoint(overlay->width() - inset, overlay->height() - inset));
    // Clicked as a person does, through the window driver.
    QString error;
    ASSERT_TRUE(TWindowDriver::RunStep(&f.window, {{"click", "Button"}}, error)) << error.toStdString();
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    if (!completed)
        loop.exec();
    EXPECT_TRUE(completed);
    EXPECT_TRUE(task->Cancelled);
    task.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(overlay.isNull()) << "the layer goes with its task";
}

TEST(BusyOverlay, TwoLayersOnOneForm)
{
    ensureApplication();
    Form f;
    QListWidget* second = f.addList({250, 150}, QStringLiteral("Second"), QPoint(350, 10));
    QPointer<TShadeControlOverlay> a = new TShadeControlOverlay(f.list, f.list, {}, QString());
    QPointer<TShadeControlOverlay> b = new TShadeControlOverlay(second, second, [] {}, QStringLiteral("Stop"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return a->LayerShown() && b->LayerShown(); }, 10000));
    EXPECT_EQ(a->Button(), nullptr);
    ASSERT_NE(b->Button(), nullptr);
    second->move(360, 30);
    EXPECT_EQ(b->geometry(), second->geometry());
    EXPECT_EQ(a->geometry(), f.list->geometry());
    f.window.resize(800, 600);
    f.list->resize(200, 100);
    EXPECT_EQ(a->geometry(), f.list->geometry());
    EXPECT_EQ(b->geometry(), second->geometry());
    delete a;
    second->resize(120, 90);
    EXPECT_EQ(b->geometry(), second->geometry());
    delete b;
    // Freed, they leave the lists alone.
    f.list->resize(150, 80);
    second->move(300, 300);
    int layers = 0;
    for (QWidget* w : f.window.findChildren<QWidget*>())
        layers += dynamic_cast<TShadeControlOverlay*>(w) ? 1 : 0;
    EXPECT_EQ(layers, 0);
}

} // namespace
