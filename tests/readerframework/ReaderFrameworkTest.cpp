// The render-handler framework: the queue's discipline, the wake protocol,
// the batched hand-over to the window thread, failure memory, rotation, the
// choice and reuse of handlers, and the render budget. Driven through the
// synthetic document kind, whose renders take no engine.

#include "ReaderTestSupport.h"
#include "SyntheticDocument.h"
#include "TestSupport.h"

#include "imaging/pdfium/PdfiumBinding.h"
#include "imaging/pictures/ImageFileDialogFilter.h"
#include "reader/framework/ReaderDocuments.h"
#include "reader/framework/RenderBudget.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <thread>

using namespace tessivo;
using namespace tessivo::reader;
using tessivo::test::TSyntheticHandler;
using tessivo::test::TSyntheticStatus;
using tessivo::test::TSyntheticTask;

namespace {

// Creates or overwrites a file in the test directory, so tests may reuse a name. A failure is
// recorded, but the path is still returned and the caller goes on.
QString writeFile(const QString& name, const QByteArray& bytes = "synthetic")
{
    const QString path = QDir(test::testTempDir()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

// One result as the window thread took it, reduced to what the tests compare. The defaulted
// comparison lets whole lists be checked at once, for order and for number.
struct Taken {
    int Page;
    int Width;
    TSyntheticStatus Status;
    bool operator==(const Taken&) const = default;
};

// Used by GoogleTest to print the values when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Taken& t)
{
    return out << "{page " << t.Page << ", width " << t.Width << ", " << test::StatusName(t.Status) << "}";
}

// A reader whose TIFF kind is the synthetic one; "doc.tif" opened at once.
class ReaderFrameworkFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureReaderApplication();
        // The factory reads the fixture's fields when a handler is made, not when it is
        // registered. A test therefore has to set PageCount, WorkMs and FailPages before it calls
        // open().
        RegisterDocumentHandlerFactory(THandlerKind::Tiff, [this](QObject* window) {
            auto handler = std::make_unique<TSyntheticHandler>(window, PageCount);
            handler->WorkMs = WorkMs;
            handler->FailPages = FailPages;
            handler->OnTaken = [this](const TSyntheticTask& task, TSyntheticStatus status) {
                TakenList.push_back({task.Page->Index, task.Rect.width(), status});
            };
            return handler;
        });
        Documents.View = &View;
        File = writeFile(QStringLiteral("doc.tif"));
    }
    // The registration outlives the test, while its lambda holds a pointer to this fixture. It has
    // to be cleared here, before the fixture is destroyed, or a later open would use a dangling
    // pointer.
    void TearDown() override { RegisterDocumentHandlerFactory(THandlerKind::Tiff, {}); }

    // The fifth argument is false, so the open is complete on return and the page count can be
    // checked straight away. Tests that pass true get a queued open and have to serve events
    // first. The cast holds because the factory for this kind makes synthetic handlers only.
    TSyntheticHandler& open()
    {
        QString error;
        EXPECT_TRUE(Documents.OpenDocument(File, {}, false, nullptr, false, 0, 0, &error)) << error.toStdString();
        auto* handler = static_cast<TSyntheticHandler*>(Documents.CurrentHandler());
        EXPECT_EQ(handler->GetPageCount(), PageCount);
        return *handler;
    }
    // Serves the window thread until the handler has nothing left to do or
    // to hand over.
    void settle(TSyntheticHandler& handler)
    {
        // Results are handed over by events on the window thread, so waiting without serving them
        // would not end. The ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(test::serveUntil([&] { return handler.WorkSettled(); })) << "the handler never settled";
    }
    // Asks for a height of 1.3 times the width, the shape of the synthetic pages, in whole
    // numbers: width 120 gives 156.
    static void request(TSyntheticHandler& handler, int page, int width)
    {
        handler.Page(page)->RequestRendering(QRect(0, 0, width, width * 13 / 10));
    }

    int PageCount = 8;
    int WorkMs = 0;
    std::set<int> FailPages;
    test::TRecordingView View;  // outlives Documents, which detaches from it
    TReaderDocuments Documents{nullptr};
    std::vector<Taken> TakenList;
    QString File;
};

using ReaderFrameworkQueue = ReaderFrameworkFixture;

TEST_F(ReaderFrameworkQueue, RequestsMadeBeforeTheWorkerReachesThemRunOncePerPage)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> requests;  // page, width
        std::map<int, int> runs;
        std::vector<Taken> taken;
    };
    // In the last case page 2 is asked for first, but its newer request replaces the queued one
    // and goes to the end. Page 1 is therefore rendered first, and page 2 once, at width 140.
    const Case cases[] = {
        {"same page and size twice", {{1, 100}, {1, 100}}, {{1, 1}}, {{1, 100, TSyntheticStatus::Shown}}},
        {"a newer size replaces the queued one", {{1, 100}, {1, 120}}, {{1, 1}}, {{1, 120, TSyntheticStatus::Shown}}},
        {"pages keep arrival order",
         {{2, 100}, {1, 100}, {2, 140}},
         {{1, 1}, {2, 1}},
         {{1, 100, TSyntheticStatus::Shown}, {2, 140, TSyntheticStatus::Shown}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TakenList.clear();
        TSyntheticHandler& handler = open();
        {
            // Holding the queue lock keeps the worker from taking anything.
            std::lock_guard<TQueueLock> hold(handler.QueueLock());
            for (auto [page, width] : c.requests)
                request(handler, page, width);
        }
        settle(handler);
        std::map<int, int> runs = handler.Runs();
        // Pages that did not run may be listed with a count of zero; they are dropped so that the
        // maps compare equal.
        std::erase_if(runs, [](const auto& entry) { return entry.second == 0; });
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(TakenList, c.taken);
        // A request replaced in the queue was not rendered, so it leaves no bitmap to release.
        EXPECT_EQ(handler.Released(), 0);
        // The next case starts on a fresh handler.
        TDocumentRenderHandler* current = Documents.CurrentHandler();
        // The call takes the pointer by reference and sets it to null, so it is given a local
        // copy.
        Documents.ReleaseDocumentHandler(current, true);
    }
}

TEST_F(ReaderFrameworkQueue, ARequestWhileThePageRendersCancelsAndReleasesTheRunningOne)
{
    TSyntheticHandler& handler = open();
    // With the gate closed a rendering starts but cannot finish, which holds the worker inside it
    // for as long as the test needs.
    handler.SetGate(false);
    request(handler, 3, 100);
    // Without this wait the second request could find the first still queued and would replace it
    // there, which is the case of the test above.
    handler.WaitForRuns(3, 1);  // it runs, held at the gate
    request(handler, 3, 160);
    handler.SetGate(true);
    settle(handler);
    EXPECT_EQ(handler.Runs()[3], 2);
    EXPECT_EQ(handler.Released(), 1);
    // The cancelled run does not appear here, as it was stopped before it became a finished
    // result. Compare the next test, where it had finished and is reported as released.
    EXPECT_EQ(TakenList, (std::vector<Taken>{{3, 160, TSyntheticStatus::Shown}}));
    EXPECT_EQ(handler.Page(3)->Image.width(), 160);
    EXPECT_EQ(handler.Page(3)->Image.height(), 208);
}

TEST_F(ReaderFrameworkQueue, AResultCancelledBeforeItsHandOverIsReleasedNotShown)
{
    TSyntheticHandler& handler = open();
    request(handler, 2, 100);
    // Finished but not handed over: no events are served meanwhile.
    while (handler.DoneCount() != 1)
        QThread::yieldCurrentThread();
    // The first result waits for its hand-over, which needs events, and none have been served. The
    // new request therefore meets a finished task and has to cancel it there.
    request(handler, 2, 120);
    settle(handler);
    EXPECT_EQ(handler.Runs()[2], 2);
    EXPECT_EQ(handler.Released(), 1);
    // Both tasks arrive on the window thread, the cancelled one with the status Released, so its
    // pixels are freed and the page keeps only the newer rendering.
    EXPECT_EQ(TakenList, (std::vector<Taken>{{2, 100, TSyntheticStatus::Released}, {2, 120, TSyntheticStatus::Shown}}));
    EXPECT_EQ(handler.Page(2)->RenderingSize(), QSize(120, 156));
    EXPECT_EQ(handler.Page(2)->GetRenderState(), 0);
}

TEST_F(ReaderFrameworkQueue, QueueTasksAddsOnlyTasksNotQueuedYet)
{
    TSyntheticHandler& handler = open();
    // Builds a task without going through RequestRendering, so that the same task object can be
    // handed to the queue twice.
    auto make = [&](int page) {
        auto task = std::make_shared<TSyntheticTask>(tkRender, &handler);
        task->Page = handler.Page(page);
        task->Rect = QRect(0, 0, 50, 65);
        return TWorkTaskPtr(task);
    };
    const TWorkTaskPtr a = make(0), b = make(1), c = make(2);
    {
        std::lock_guard<TQueueLock> hold(handler.QueueLock());
        handler.QueueTasks({a, b});
        // Tasks a and b are still queued, so only c is added and the count is 3, not 5. The lock
        // keeps the worker from taking one before the count is read.
        handler.QueueTasks({b, c, a});
        EXPECT_EQ(handler.QueuedCount(), 3);
    }
    settle(handler);
    EXPECT_EQ(handler.Runs(), (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}}));
}

TEST_F(ReaderFrameworkQueue, ReleaseTasksRunAheadOfTheFirstLongTask)
{
    TSyntheticHandler& handler = open();
    auto release = std::make_shared<TSyntheticTask>(tkReleaseBitmap, &handler);
    {
        std::lock_guard<TQueueLock> hold(handler.QueueLock());
        request(handler, 4, 100);
        request(handler, 5, 100);
        // Queued last, yet expected first in the log: a release takes no time to speak of and
        // frees memory before the next rendering needs some. The two renderings keep their order.
        handler.QueueTask(release);
    }
    settle(handler);
    const std::vector<QString> log = handler.Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], QStringLiteral("release"));
    EXPECT_EQ(log[1], QStringLiteral("render 4"));
    EXPECT_EQ(log[2], QStringLiteral("render 5"));
}

// A task that only counts its runs and hands nothing back.
class TCountingTask : public TWorkTask {
public:
    // Holds references to the test's counter, mutex and condition, so these must live until the
    // task has run or has been dropped.
    TCountingTask(TDocumentRenderHandler* owner, std::atomic<int>& runs, std::mutex& mutex,
                  std::condition_variable& ran)
        : TWorkTask(tkLoadOutline, owner), m_runs(runs), m_mutex(mutex), m_ran(ran)
    {
    }
    // The counter changes under the mutex. A waiter that has just checked its condition, but does
    // not sleep yet, can then not miss the notification. Returning false means that there is
    // nothing to hand over to the window thread.
    bool Run(TDocumentRenderHandler&) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_runs;
        }
        m_ran.notify_all();
        return false;
    }

private:
    std::atomic<int>& m_runs;
    std::mutex& m_mutex;
    std::condition_variable& m_ran;
};

TEST_F(ReaderFrameworkQueue, AnEmptyQueueLeavesTheWorkerIdleAndATaskQueuedJustAfterStillRuns)
{
    // Made without TReaderDocuments, so nothing else queues work for it, and the test has to start
    // and stop the worker itself.
    TSyntheticHandler handler(nullptr, 1);
    handler.Start();
    ASSERT_TRUE(test::serveUntil([&] { return handler.Started && handler.Idle; }));
    EXPECT_FALSE(handler.RunningTask());

    std::atomic<int> runs{0};
    std::mutex mutex;
    std::condition_variable ran;
    // Each task is queued the moment the previous one has run: the worker
    // is then between its last look at the queue and its wait, the race a
    // lost wake-up would lose.
    constexpr int Rounds = 10000;
    for (int i = 0; i < Rounds; ++i) {
        handler.QueueTask(std::make_shared<TCountingTask>(&handler, runs, mutex, ran));
        // The task may have run before this line. That does no harm, since the wait checks the
        // counter before it sleeps.
        std::unique_lock<std::mutex> guard(mutex);
        // The long timeout is reached only by a worker that sleeps on; a slow machine does not
        // fail here.
        ASSERT_TRUE(ran.wait_for(guard, std::chrono::seconds(60), [&] { return runs.load() == i + 1; }))
            << "task " << i << " was never run: the worker missed its wake-up";
    }
    // The last task raises the counter before its Run returns, so the count alone does not show
    // that the worker is done.
    ASSERT_TRUE(test::serveUntil([&] { return handler.Idle.load(); }));
    EXPECT_EQ(runs.load(), Rounds);
    handler.StopWorker();
    EXPECT_FALSE(handler.WorkerRunning());
}

// A task that runs until it is cancelled, or for a minute, then asks the
// window thread for a call on its way out.
class THeldTask : public TWorkTask {
public:
    explicit THeldTask(TDocumentRenderHandler* owner) : TWorkTask(tkLoadOutline, owner) {}
    // Polls the cancel flag every millisecond. The limit of a minute lets a missing cancellation
    // show up as a failed check instead of a test that hangs.
    bool Run(TDocumentRenderHandler& handler) override
    {
        Started = true;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!Cancelled && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Recorded before the call below, so it tells how the loop ended: true for a cancellation,
        // false when the time ran out.
        StoppedByCancel = Cancelled.load();
        // Asks for a call on the window thread, which at that moment is joining this worker. If
        // the join did not serve such calls, the two threads would wait for each other.
        handler.SynchronizeCall([this] { Served = QThread::currentThread() == qApp->thread(); });
        return false;
    }
    // Atomic, because the worker and the window thread both use them while the other one runs.
    std::atomic<bool> Started{false}, StoppedByCancel{false}, Served{false};
};

// A document released while its worker is in the middle of a long task (a
// tab closed during a heavy page): the task is cancelled before the worker
// is joined instead of being waited for, the call it makes to the window
// thread on its way out is served during the join, and what was queued
// behind it never runs.
TEST_F(ReaderFrameworkQueue, ReleasingAHandlerCancelsItsRunningTaskBeforeTheJoinAndServesItsCalls)
{
    TSyntheticHandler& handler = open();
    // The test keeps its own share of the task, so its flags can still be read after the handler
    // is gone.
    auto held = std::make_shared<THeldTask>(&handler);
    handler.QueueTask(held);
    // The task must be running before the release; one that is still queued would be dropped
    // without testing the cancellation.
    ASSERT_TRUE(test::serveUntil([&] { return held->Started.load(); }));
    std::atomic<int> runs{0};
    std::mutex mutex;
    std::condition_variable ran;
    handler.QueueTask(std::make_shared<TCountingTask>(&handler, runs, mutex, ran));
    // The release sets this pointer to null. The reference to the handler is not to be used
    // afterwards.
    TDocumentRenderHandler* released = &handler;
    Documents.ReleaseDocumentHandler(released, true);
    EXPECT_EQ(released, nullptr);
    EXPECT_TRUE(held->StoppedByCancel);
    EXPECT_TRUE(held->Served);
    // The counting task was queued behind the held one, and stopping the worker must drop it, not
    // run it.
    EXPECT_EQ(runs.load(), 0);
    EXPECT_TRUE(Documents.Handlers().empty());
}

TEST_F(ReaderFrameworkFixture, TasksFinishedWithinOneTickArriveInOneBatchOnTheWindowThread)
{
    TSyntheticHandler& handler = open();
    std::vector<std::pair<int, bool>> batches;  // size, on the window thread
    // Keeps the hand-over that the documents installed. The replacement below only records and has
    // to pass the tasks on, or no page would receive its result.
    auto forward = handler.OnTasksDone;
    handler.OnTasksDone = [&](TTaskList& done) {
        // Noted before the list is passed on, because the receiver gets it by reference and may
        // change it.
        batches.push_back({int(done.size()), QThread::currentThread() == QCoreApplication::instance()->thread()});
        forward(done);
    };
    for (int page = 0; page < 5; ++page)
        request(handler, page, 100);
    // No events are served while the worker finishes them all, so the tick
    // cannot come before the last one.
    while (!(handler.DoneCount() == 5 && handler.QueuedCount() == 0 && !handler.RunningTask()))
        QThread::yieldCurrentThread();
    // Only now are events served, with all five results waiting, so one tick has to deliver them
    // together.
    settle(handler);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].first, 5);
    EXPECT_TRUE(batches[0].second);
    // One batch gives the view one redraw that names the pages, not one redraw for each page.
    ASSERT_EQ(View.Redraws.size(), 1u);
    EXPECT_EQ(View.Redraws[0], (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(View.OnWindowThread);

    // A later rendering comes in a batch of its own.
    request(handler, 6, 100);
    settle(handler);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1].first, 1);
    EXPECT_EQ(View.Redraws.back(), std::vector<int>{6});
}

TEST_F(ReaderFrameworkFixture, AFailedRenderingIsRememberedPerSizeAndRotationUntilTheDocumentOpensAgain)
{
    // Set before the open, since the factory copies it into the new handler.
    FailPages = {3};
    TSyntheticHandler& handler = open();
    struct Step {
        const char* name;
        int width;
        int pageRotation;  // effective rotation asked for
        int runsAfter;
    };
    // A page remembers one failure, as size together with rotation. After width 120 fails, the
    // failure at 100 is forgotten, so asking for 100 runs again and brings the count to 3. Turning
    // the page makes the remembered failure another one, and the repeat of that is refused.
    const Step steps[] = {
        {"first request fails", 100, 0, 1},
        {"same size again: not asked", 100, 0, 1},
        {"other size: asked", 120, 0, 2},
        {"back to the first size: asked again, only the last failure is kept", 100, 0, 3},
        {"same size, rotated: asked", 100, 90, 4},
        {"rotated again: not asked", 100, 90, 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        handler.SetRotation(3, step.pageRotation);
        QImage canvasImage(400, 400, QImage::Format_ARGB32_Premultiplied);
        QPainter canvas(&canvasImage);
        int pending = -1;
        // Drawing is what asks for a missing rendering. A step with a remembered failure must
        // queue nothing, so settle returns with the count unchanged.
        handler.Page(3)->Draw(canvas, QRect(0, 0, step.width, step.width * 13 / 10), pending);
        settle(handler);
        EXPECT_EQ(handler.Runs()[3], step.runsAfter);
        EXPECT_TRUE(handler.Page(3)->FailedAt(QSize(step.width, step.width * 13 / 10)));
        EXPECT_EQ(handler.Page(3)->GetRenderState(), 0);
        // In a step that was not asked, the last entry is still that of the step before, which had
        // the same page and width.
        EXPECT_EQ(TakenList.back(), (Taken{3, step.width, TSyntheticStatus::Failed}));
    }
    // Opening the document again forgets the failure.
    QString error;
    // The handler is kept for the same kind of file, as the next line checks, so the failure has
    // to be forgotten by the open itself and not by a new object.
    ASSERT_TRUE(Documents.OpenDocument(File, {}, false, nullptr, false, 0, 0, &error));
    ASSERT_EQ(Documents.CurrentHandler(), &handler);
    request(handler, 3, 100);
    settle(handler);
    EXPECT_EQ(handler.Runs()[3], 5);
}

TEST_F(ReaderFrameworkFixture, RotationFiresAChangeOnlyWhenTheRotationChanges)
{
    TSyntheticHandler& handler = open();
    int changes = 0;
    handler.OnChange = [&](TChangeKind kind) {
        EXPECT_EQ(kind, ckView);
        ++changes;
    };
    struct Step {
        int index;
        int degrees;
        bool changed;
        int effective0;  // page 0's effective rotation afterwards
        int document;
    };
    // A page index sets the effective rotation, and -1 sets the document's, which is added to each
    // page's own. Page 0 at 90 with the document at 90 shows 180, so asking for 180 changes
    // nothing. Then -90 makes it 270, its own part being 180, and the document at 270 gives 180 +
    // 270 = 450, which is 90. Page 1 has no part of its own and already shows 270.
    const Step steps[] = {
        {-1, 0, false, 0, 0},     {-1, 360, false, 0, 0},  {0, 90, true, 90, 0},     {0, 90, false, 90, 0},
        {0, 450, false, 90, 0},   {-1, 90, true, 180, 90}, {0, 180, false, 180, 90}, {0, -90, true, 270, 90},
        {-1, -90, true, 90, 270}, {1, 270, false, 90, 270},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "SetRotation(" << step.index << ", " << step.degrees << ")");
        const int before = changes;
        handler.SetRotation(step.index, step.degrees);
        EXPECT_EQ(changes - before, step.changed ? 1 : 0);
        EXPECT_EQ(handler.GetRotation(0), step.effective0);
        EXPECT_EQ(handler.GetRotation(-1), step.document);
    }
    EXPECT_EQ(handler.GetRotation(1), 270);
    // A page turned a quarter shows its sides exchanged.
    EXPECT_EQ(handler.Page(0)->GetWidth(), 130);
    EXPECT_EQ(handler.Page(0)->GetHeight(), 100);
}

TEST_F(ReaderFrameworkFixture, OpeningAgainKeepsTheHandlerOfTheSameKindAndReplacesAnother)
{
    // This registration is not covered by TearDown, which clears the TIFF kind only, so the end of
    // the test takes it back.
    RegisterDocumentHandlerFactory(THandlerKind::Picture, [](QObject* window) {
        return std::make_unique<TSyntheticHandler>(window, 2);
    });
    TSyntheticHandler& first = open();
    // Becomes null when the object is destroyed, so the release can be checked without touching
    // freed memory.
    const QPointer<QObject> firstAlive(&first);
    // Kept to show that a second open of the same kind goes on with the same worker thread and
    // does not start another.
    const std::thread::id thread = first.WorkerThreadId();
    QString error;
    ASSERT_TRUE(Documents.OpenDocument(writeFile(QStringLiteral("other.TIFF")), {}, false, nullptr, true, 0, 0,
                                       &error));
    EXPECT_EQ(Documents.CurrentHandler(), &first);
    EXPECT_EQ(first.WorkerThreadId(), thread);
    EXPECT_TRUE(first.WorkerRunning());
    // The open was queued, so the new file name is checked only after the worker has dealt with
    // it.
    settle(first);
    EXPECT_TRUE(first.FileName.endsWith(QLatin1String("other.TIFF")));

    ASSERT_TRUE(Documents.OpenDocument(writeFile(QStringLiteral("picture.png")), {}, false, nullptr, true, 0, 0,
                                       &error));
    TDocumentRenderHandler* second = Documents.CurrentHandler();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(firstAlive.isNull());  // the first was released and freed
    EXPECT_TRUE(second->WorkerRunning());
    EXPECT_EQ(Documents.Handlers().size(), 1u);
    // Waits for the view as well as for the work, since a queued open attaches its handler only at
    // the hand-over on the window thread.
    ASSERT_TRUE(test::serveUntil([&] { return second->WorkSettled() && View.Document() == second; }));
    EXPECT_EQ(second->GetPageCount(), 2);

    // Kinds without a viewer, and files no kind claims, leave the tab as it was.
    struct Refusal {
        const char* file;
        const char* error;
    };
    // The two comic files have a kind, but no factory is registered for it; the other three have
    // no kind at all. The messages keep these cases apart, and a name without an extension gets
    // its own wording.
    const Refusal refusals[] = {
        {"book.cbz", "No viewer for this kind of file in this build"},
        {"book.cba", "No viewer for this kind of file in this build"},
        {"notes.xyz", "No viewer for files of type .xyz"},
        {"picture.p2k", "No viewer for files of type .p2k"},
        {"README", "No viewer for files without an extension"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.file);
        error.clear();
        EXPECT_FALSE(Documents.OpenDocument(writeFile(QString::fromLatin1(r.file)), {}, false, nullptr, true, 0, 0,
                                            &error));
        EXPECT_EQ(error, QString::fromLatin1(r.error));
        EXPECT_EQ(Documents.CurrentHandler(), second);
    }
    RegisterDocumentHandlerFactory(THandlerKind::Picture, {});
}

TEST_F(ReaderFrameworkFixture, AnOpenFinishedAfterItsTabWasLeftAttachesNothing)
{
    int outlineAsked = 0;
    std::vector<QString> recent;
    Documents.OutlineWanted = [&] {
        ++outlineAsked;
        return true;
    };
    Documents.OnAddToRecentDocuments = [&](const QString& name) { recent.push_back(name); };
    QString error;
    TSyntheticHandler* handler = nullptr;
    {
        // The open waits in the queue while the user changes tabs.
        ASSERT_TRUE(Documents.OpenDocument(File, {}, false, nullptr, true, 0, 0, &error));
        handler = static_cast<TSyntheticHandler*>(Documents.CurrentHandler());
        // No events have been served since the open, so its hand-over cannot have happened yet,
        // however quickly the worker was. The order that the test needs is therefore certain.
        Documents.SetCurrentHandler(nullptr);
    }
    settle(*handler);
    EXPECT_EQ(View.Attachments, 0);
    EXPECT_EQ(View.Document(), nullptr);
    EXPECT_EQ(outlineAsked, 0);
    EXPECT_EQ(handler->GetPageCount(), PageCount);  // loaded all the same
    // Leaving the tab stops the attaching and the question about the outline, but the file was
    // opened and still counts as recent.
    EXPECT_EQ(recent, std::vector<QString>{File});
    EXPECT_EQ(Documents.PendingOpenTask(), nullptr);

    // Back on its tab, a new open attaches.
    Documents.SetCurrentHandler(handler);
    ASSERT_TRUE(Documents.OpenDocument(File, {}, false, nullptr, true, 0, 0, &error));
    settle(*handler);
    EXPECT_EQ(View.Document(), handler);
    // One in total, so the question came from the second open alone.
    EXPECT_EQ(outlineAsked, 1);
}

TEST_F(ReaderFrameworkFixture, RenderingsOfFortyPagesStayWithinTheBudgetAndVisiblePagesAreKept)
{
    PageCount = 40;
    TRenderBudget& budget = TRenderBudget::Instance();
    // 4 MiB are 4194304 bytes. A rendering takes 832000, so five need 4160000 and fit, while a
    // sixth would pass the limit.
    budget.SetLimit(qint64(4) << 20);
    std::vector<int> evicted;
    // Collects the pages given up, so the test can check their number and that no visible page is
    // among them.
    budget.SetEvictionObserver([&](TDocPage& page) { evicted.push_back(page.Index); });
    TSyntheticHandler& handler = open();
    // Marked before the first request, so that these pages are protected from the start, although
    // their renderings soon become the oldest.
    handler.Page(0)->Visible = true;
    handler.Page(1)->Visible = true;
    qint64 highest = 0;
    // The total is read after the documents have taken the batch, when its renderings are counted
    // and the eviction is done. The highest value seen must still be within the limit.
    auto forward = handler.OnTasksDone;
    handler.OnTasksDone = [&](TTaskList& done) {
        forward(done);
        highest = std::max(highest, budget.Total());
    };
    // 400 x 520 x 4 bytes each: five fit into 4 MiB.
    for (int page = 0; page < 40; ++page)
        request(handler, page, 400);
    settle(handler);
    EXPECT_EQ(handler.Runs().size(), 40u);
    EXPECT_LE(highest, budget.Limit());
    EXPECT_LE(budget.Total(), budget.Limit());
    std::vector<int> kept;
    for (int page = 0; page < 40; ++page)
        if (handler.Page(page)->HasRendering()) {
            kept.push_back(page);
            EXPECT_FALSE(handler.Page(page)->Image.isNull());
        } else {
            EXPECT_TRUE(handler.Page(page)->Image.isNull()) << "page " << page << " kept its pixels";
        }
    // Pages 0 and 1 are visible and take two of the five places. The other three go to the pages
    // rendered last, and the remaining 35 were given up.
    EXPECT_EQ(kept, (std::vector<int>{0, 1, 37, 38, 39}));
    EXPECT_EQ(budget.Total(), 5 * 400 * 520 * 4);
    EXPECT_EQ(evicted.size(), 35u);
    EXPECT_EQ(std::count(evicted.begin(), evicted.end(), 0) + std::count(evicted.begin(), evicted.end(), 1), 0);

    // Drawing makes a page recent: page 37, drawn now, outlives 38.
    {
        QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
        QPainter canvas(&image);
        int pending = -1;
        // Drawn at the size it was rendered in, so the page needs no new rendering and pending
        // stays 0. The drawing only renews its place in the order of use.
        handler.Page(37)->Draw(canvas, QRect(0, 0, 400, 520), pending);
        EXPECT_EQ(pending, 0);
    }
    // A further rendering needs room. Page 37 was just drawn and 0 and 1 are visible, which leaves
    // 38 as the one used longest ago.
    request(handler, 10, 400);
    settle(handler);
    EXPECT_TRUE(handler.Page(37)->HasRendering());
    EXPECT_FALSE(handler.Page(38)->HasRendering());
    EXPECT_TRUE(handler.Page(10)->HasRendering());

    // Visible pages stay even when they alone pass the budget.
    for (int page = 20; page < 26; ++page) {
        handler.Page(page)->Visible = true;
        request(handler, page, 400);
    }
    settle(handler);
    for (int page = 20; page < 26; ++page)
        EXPECT_TRUE(handler.Page(page)->HasRendering()) << "visible page " << page << " was released";
    // Eight visible pages, 0, 1 and 20 to 25, need 6656000 bytes, more than the limit. The budget
    // gives way here, because a visible page must not lose its picture.
    EXPECT_GT(budget.Total(), budget.Limit());

    // Closing the document gives everything back.
    handler.Close();
    EXPECT_EQ(budget.Total(), 0);
}

TEST(ReaderFrameworkHandlerKind, FilesGoToTheirKindByContentThenByExtension)
{
    test::ensureReaderApplication();
    ASSERT_TRUE(imaging::EnsurePdfiumLoaded(true)) << "the engine library of the build is missing";
    struct Case {
        const char* name;
        QByteArray content;
        THandlerKind kind;
    };
    // The header need not be the very first bytes: three line breaks stand before it, and the
    // content still counts as PDF whatever the name says.
    const QByteArray pdfHead = "\n\n\n%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    // Here 1024 spaces push the header too far back to be found, so the unknown extension decides
    // and the file has no kind.
    const QByteArray lateHead = QByteArray(1024, ' ') + "%PDF-1.7\n";
    const Case cases[] = {
        {"a.pdf", "not a pdf at all", THandlerKind::Pdf},
        {"UPPER.PDF", "x", THandlerKind::Pdf},
        {"book.cbr", "x", THandlerKind::Comic},
        {"book.CBZ", "x", THandlerKind::Comic},
        {"book.cb7", "x", THandlerKind::Comic},
        {"book.cbt", "x", THandlerKind::Comic},
        {"book.cba", "x", THandlerKind::Comic},
        {"scan.tif", "x", THandlerKind::Tiff},
        {"scan.TIFF", "x", THandlerKind::Tiff},
        {"photo.png", "x", THandlerKind::Picture},
        {"photo.JPG", "x", THandlerKind::Picture},
        {"photo.jpeg", "x", THandlerKind::Picture},
        {"photo.bmp", "x", THandlerKind::Picture},
        {"photo.gif", "x", THandlerKind::Picture},
        {"image.jp2", "x", THandlerKind::Jpeg2000},
        {"image.J2K", "x", THandlerKind::Jpeg2000},
        {"image.jpc", "x", THandlerKind::Jpeg2000},
        {"image.jpf", "x", THandlerKind::Jpeg2000},
        {"image.jpx", "x", THandlerKind::Jpeg2000},
        {"image.p2k", "x", THandlerKind::None},
        {"notes.xyz", "x", THandlerKind::None},
        {"noextension", "x", THandlerKind::None},
        {"trailing.", "x", THandlerKind::None},
        {"disguised.png", pdfHead, THandlerKind::Pdf},
        {"disguised.xyz", pdfHead, THandlerKind::Pdf},
        {"disguised", pdfHead, THandlerKind::Pdf},
        {"late.xyz", lateHead, THandlerKind::None},
        {"archive.tar.cbz", "x", THandlerKind::Comic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(QString::fromLatin1(c.name), c.content);
        QString error;
        // The names are compared, not the enum values, so that a failure prints a readable kind.
        EXPECT_EQ(HandlerKindName(GetHandlerClassForFile(path, &error)), HandlerKindName(c.kind));
        // An error text must come with a refusal and only with it.
        EXPECT_EQ(error.isEmpty(), c.kind != THandlerKind::None) << error.toStdString();
    }
    // A name that does not exist is judged by its extension alone.
    EXPECT_EQ(GetHandlerClassForFile(QStringLiteral("/nonexistent/x.cbz")), THandlerKind::Comic);
}

TEST(ReaderFrameworkHandlerKind, EveryTypeTheOpenDialogOffersHasAKind)
{
    test::ensureReaderApplication();
    ASSERT_TRUE(imaging::EnsurePdfiumLoaded(true));
    const QString filter = imaging::BuildImageFileDialogFilter(QString());
    const QString all = filter.section(u'|', 1, 1);
    const QStringList masks = all.split(u';');
    // Eighteen masks are built in, so more than that shows that the decoders' types are part of
    // the check.
    ASSERT_GT(masks.size(), 18);
    for (const QString& mask : masks) {
        ASSERT_TRUE(mask.startsWith(QLatin1String("*."))) << mask.toStdString();
        // Turns "*.ico" into a file that does not exist, so the extension alone decides. A type
        // offered in the dialog but missing from the kinds would let a user choose a file that is
        // then refused.
        const QString name = QStringLiteral("/nonexistent/file") + mask.mid(1);
        EXPECT_NE(GetHandlerClassForFile(name), THandlerKind::None) << mask.toStdString();
    }
}

} // namespace
