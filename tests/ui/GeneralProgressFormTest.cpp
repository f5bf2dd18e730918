// The general progress window under QTest as a person uses it: Stop and Esc
// end the run (the window stays), the gauge only moves forward when asked,
// pending clicks are seen while the run reports progress, a window without
// Stop is shorter, and closing it asks the caller's worker thread to end.

#include "UiTestSupport.h"

#include "core/ui/Gauge.h"
#include "core/ui/GeneralProgressForm.h"

#include <QFrame>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <atomic>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// Both ways of stopping go through the same checks: UpdateProgress returns true until the stop is
// asked for and false from then on.
TEST(GeneralProgressForm, StopAndEscEndTheRunAndTheWindowStays)
{
    ensureApplication();
    QWidget owner;
    owner.show();
    // Each pass builds its own form, so the stop asked for by the mouse click in the first pass
    // cannot leak into the key press of the second.
    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Esc" : "Stop");
        TGeneralProgressForm form(&owner, true, "Finding duplicates");
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        EXPECT_EQ(form.windowTitle(), "Finding duplicates");
        EXPECT_TRUE(form.UpdateProgress(10, true));
        if (byKey)
            QTest::keyClick(&form, Qt::Key_Escape);
        else
            QTest::mouseClick(form.Stop, Qt::LeftButton);
        EXPECT_FALSE(form.UpdateProgress(20, true));
        EXPECT_FALSE(form.UpdateProgress(30, false)) << "the stop stays requested";
        EXPECT_TRUE(form.isVisible()) << "the caller closes the window";
        // Returning false does not hold the gauge back: the calls after the stop still moved it
        // from 10 to 20 and then to 30.
        EXPECT_EQ(form.ProgressBar->Progress(), 30);
    }
}

TEST(GeneralProgressForm, OnlyForwardKeepsTheLargerValue)
{
    ensureApplication();
    TGeneralProgressForm form(nullptr, true, "Run");
    // The rows run in order on one form, so each starts from the value the row before it left.
    // After 50, asking for 30 with onlyForward leaves 50 shown; after 70, asking for 20 without it
    // goes back to 20, and 100 then counts as forward again.
    const struct {
        int value;
        bool onlyForward;
        int shown;
    } steps[] = {{50, true, 50}, {30, true, 50}, {50, true, 50}, {70, true, 70}, {20, false, 20}, {100, true, 100}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.value);
        EXPECT_TRUE(form.UpdateProgress(s.value, s.onlyForward));
        EXPECT_EQ(form.ProgressBar->Progress(), s.shown);
    }
    // The gauge stands at 100, so the next value of 10 is ignored as a step back. The stop must be
    // reported even on that path.
    form.RequestStop();
    EXPECT_FALSE(form.UpdateProgress(10, true)) << "a smaller value still reports the stop";
    EXPECT_EQ(form.ProgressBar->Progress(), 100);
}

TEST(GeneralProgressForm, PendingClicksAreSeenWhenTheWindowHasAnOwner)
{
    ensureApplication();
    QWidget owner;
    TGeneralProgressForm owned(&owner, true, "Owned");
    EXPECT_EQ(owned.parentWidget(), &owner);
    // A queued call only posts the click. The button sees it once events are processed, which
    // UpdateProgress has to do itself before it returns here.
    QMetaObject::invokeMethod(owned.Stop, "click", Qt::QueuedConnection);
    EXPECT_FALSE(owned.UpdateProgress(1, true)) << "the queued click was processed";

    TGeneralProgressForm alone(nullptr, true, "Alone");
    ASSERT_EQ(alone.parentWidget(), nullptr);
    QMetaObject::invokeMethod(alone.Stop, "click", Qt::QueuedConnection);
    EXPECT_TRUE(alone.UpdateProgress(1, true)) << "without an owner nothing is processed";
    // The click is still waiting in the queue. Processing events by hand delivers it, so the next
    // UpdateProgress reports the stop.
    QCoreApplication::processEvents();
    EXPECT_FALSE(alone.UpdateProgress(2, true));
}

TEST(GeneralProgressForm, WithoutStopTheWindowIsShorter)
{
    ensureApplication();
    TGeneralProgressForm with(nullptr, true, "With");
    TGeneralProgressForm without(nullptr, false, "Without");
    with.show();
    without.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&with));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&without));
    // isVisible is true only while the parent window is shown too, so both forms are shown and
    // exposed before this check.
    EXPECT_TRUE(with.Stop->isVisible());
    EXPECT_FALSE(without.Stop->isVisible());
    EXPECT_EQ(with.height() - without.height(), with.Stop->height() + 3);
}

TEST(GeneralProgressForm, ClosingAsksTheWorkerToEnd)
{
    ensureApplication();
    for (const bool byClose : {true, false}) {
        SCOPED_TRACE(byClose ? "closed" : "destroyed");
        std::atomic<int> rounds{0};
        // Nothing but an interruption request ends this loop, and the waits below have no time
        // limit, so a form that failed to ask would hang the test.
        QThread* worker = QThread::create([&rounds] {
            while (!QThread::currentThread()->isInterruptionRequested())
                rounds.fetch_add(1);
        });
        worker->start();
        {
            // The inner scope destroys the form before the final wait. In the second pass nothing
            // closes the form, so its destruction alone has to ask the worker to end.
            TGeneralProgressForm form(nullptr, true, "Worker");
            form.SetWorkerThread(worker);
            form.show();
            if (byClose) {
                form.close();
                EXPECT_TRUE(form.StopRequested());
                EXPECT_TRUE(worker->wait());
            }
        }
        EXPECT_TRUE(worker->wait());
        EXPECT_TRUE(worker->isFinished());
        // QThread::create leaves the thread to its caller. Deleting a QThread that still runs
        // aborts the program, so this has to follow the wait.
        delete worker;
    }
}

} // namespace
