/*
 * Runs a document's tasks on one worker thread and brings the results back to the window thread.
 * Tasks go from m_queue through execute to m_done, and a short timer passes them on to OnTasksDone
 * in batches. The worker reaches the window thread by setting flags or adding to lists and then
 * writing to an eventfd, whose notifier runs serveWindowPosts. m_queueLock guards the queue, the
 * running task and the done list; m_syncMutex guards the posts, the synchronous calls and the
 * worker's busy and ended flags. Where both are held, the queue lock is taken first.
 */
#include "reader/framework/DocumentRenderHandler.h"

#include "imaging/pdfium/PdfiumBinding.h"
#include "reader/framework/DocPage.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tessivo::reader {

namespace {

// Finished tasks wait this long for others to finish with them, so that a
// page view redraws them in one go.
constexpr int DoneTickMs = 5;

} // namespace

int NormalizeRotation(int degrees)
{
    // The remainder keeps the sign of degrees: -90 stays -90 and becomes 270, while 450 becomes
    // 90.
    const int r = degrees % 360;
    return r < 0 ? r + 360 : r;
}

TDocumentRenderHandler::TDocumentRenderHandler(QObject* notifyWindow) : NotifyWindow(notifyWindow)
{
    m_doneTimer.setSingleShot(true);
    m_doneTimer.setInterval(DoneTickMs);
    QObject::connect(&m_doneTimer, &QTimer::timeout, this, [this] { DoneTimerTick(); });
    m_postFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_postFd >= 0) {
        m_postNotifier = std::make_unique<QSocketNotifier>(m_postFd, QSocketNotifier::Read);
        QObject::connect(m_postNotifier.get(), &QSocketNotifier::activated, this, [this] { serveWindowPosts(); });
    }
}

TDocumentRenderHandler::~TDocumentRenderHandler()
{
    // The worker goes first, since it writes to m_postFd, then the notifier that watches it, and
    // only then is the descriptor closed.
    StopWorker();
    m_postNotifier.reset();
    if (m_postFd >= 0)
        ::close(m_postFd);
}

void TDocumentRenderHandler::postToWindow()
{
    if (m_postFd < 0)
        return;
    // An eventfd takes 8-byte values and adds them up, so several posts before the window thread
    // wakes merge into one wake-up; what was posted is in the flags and lists.
    const std::uint64_t one = 1;
    // A full counter already wakes the window thread; nothing is lost.
    [[maybe_unused]] const ssize_t written = ::write(m_postFd, &one, sizeof one);
}

void TDocumentRenderHandler::serveWindowPosts()
{
    std::uint64_t count = 0;
    // Reading sets the counter back to zero, and must come before the flags are taken: a post made
    // after the read makes the descriptor readable again, so it is served next time.
    [[maybe_unused]] const ssize_t read = ::read(m_postFd, &count, sizeof count);
    bool startTimer = false, tickNow = false;
    std::vector<int> notifications;
    {
        std::lock_guard<std::mutex> guard(m_syncMutex);
        std::swap(startTimer, m_timerWanted);
        std::swap(tickNow, m_tickWantedNow);
        notifications.swap(m_notifications);
    }
    // Served first because another thread is blocked until its call has run.
    serveSyncCalls();
    if (tickNow)
        DoneTimerTick();
    else if (startTimer)
        m_doneTimer.start(DoneTickMs);
    // Handlers run without m_syncMutex, so they may call Notify themselves; such a code goes to
    // the next round.
    for (int code : notifications) {
        if (OnNotify)
            OnNotify(code);
        Q_EMIT readerNotify(code, QVariant());
    }
}

void TDocumentRenderHandler::Start()
{
    if (m_worker.joinable())
        return;
    Init();
    {
        std::lock_guard<std::mutex> guard(m_syncMutex);
        // Cleared before the thread exists; otherwise a restart could wipe out the end mark of a
        // worker that finished at once.
        m_workerEnded = false;
    }
    m_terminated = false;
    m_worker = std::thread([this] { execute(); });
    m_workerId = m_worker.get_id();
}

bool TDocumentRenderHandler::WorkerRunning() const { return m_worker.joinable(); }

std::thread::id TDocumentRenderHandler::WorkerThreadId() const { return m_workerId; }

void TDocumentRenderHandler::StopWorker()
{
    if (!m_worker.joinable())
        return;
    m_terminated = true;
    {
        // The worker checks its wait condition under this lock, so it either sees the change or is
        // already waiting when the notification comes.
        std::lock_guard<TQueueLock> guard(m_queueLock);
        // Nobody will take the running task's result: it stops at its next
        // check instead of holding the end up.
        if (m_running)
            m_running->Cancelled = true;
        m_wakeSignalled = true;
        Idle = false;
    }
    m_wake.notify_all();
    // A bare join could hang for ever: the worker may be inside SynchronizeCall, waiting for this
    // very thread to run its call.
    waitServing([this] { return m_workerEnded; });
    m_worker.join();
}

void TDocumentRenderHandler::execute()
{
    Started = true;
    while (!m_terminated) {
        TWorkTaskPtr task;
        {
            std::unique_lock<TQueueLock> lock(m_queueLock);
            runQueuedReleases();
            while (!m_queue.empty()) {
                TWorkTaskPtr next = std::move(m_queue.front());
                m_queue.pop_front();
                if (next->Cancelled) {
                    DisposeTask(next);
                    continue;
                }
                task = std::move(next);
                break;
            }
            if (!task) {
                // Idle is set before the lock is left, so a task queued after
                // this look at the queue finds the worker idle and wakes it.
                Idle = true;
                // The wait gives up the queue lock while it sleeps. The flag also covers a wake-up
                // signalled before the wait began and filters out spurious ones.
                m_wake.wait(lock, [this] { return m_wakeSignalled || m_terminated.load(); });
                m_wakeSignalled = false;
                Idle = false;
                // Waking says nothing about which task is there, so the queue is looked at afresh,
                // releases first.
                continue;
            }
            m_running = task;
            std::lock_guard<std::mutex> sync(m_syncMutex);
            // Set before the queue lock is left, so a task taken off the queue is already seen as
            // busy by WaitForRunningTask.
            m_workerBusy = true;
        }
        bool ran = false;
        bool ok = false;
        if (!m_terminated) {
            ran = true;
            // An exception leaving the thread function would end the process; here it counts as a
            // failed task.
            try {
                ok = task->Run(*this);
            } catch (...) {
                ok = false;
            }
        }
        {
            std::lock_guard<TQueueLock> lock(m_queueLock);
            m_running.reset();
            // A success is handed over, and so is a failure that KeepUnfinishedTask accepts,
            // marked Failed so that the page can remember it. Anything else stays in task and is
            // disposed of below.
            if (ok || KeepUnfinishedTask(*task, ran)) {
                if (!ok)
                    task->Failed = true;
                // Delivered without delay when nothing is left to batch it with, or when its page
                // is on screen.
                const bool now = m_queue.empty() || task->InSight;
                // The move leaves task null, which is how the code below knows that it was handed
                // over.
                m_done.push_back(std::move(task));
                armDoneTimer(now);
            }
        }
        // A task dropped above is freed here, outside every lock.
        if (task)
            DisposeTask(task);
        // The worker lets go of its reference before it stops being busy, so the task cannot be
        // destroyed here after a waiting Close has gone on.
        task.reset();
        // Out of the document's data, and the result handed over: a Close
        // waiting for that may go on and clear the done list after it.
        {
            std::lock_guard<std::mutex> sync(m_syncMutex);
            m_workerBusy = false;
        }
        m_syncChanged.notify_all();
    }
    {
        std::lock_guard<std::mutex> sync(m_syncMutex);
        m_workerEnded = true;
    }
    m_syncChanged.notify_all();
}

bool TDocumentRenderHandler::KeepUnfinishedTask(const TWorkTask& task, bool ran) const
{
    return ran && task.Kind == tkRender && !task.Cancelled;
}

// Needs the queue lock held by the caller, and runs the releases under it. A release that throws
// does not keep the others from running.
void TDocumentRenderHandler::runQueuedReleases()
{
    // Release tasks are short: they run at once, ahead of the first long
    // task, wherever they stand in the queue.
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if ((*it)->IsRelease()) {
            TWorkTaskPtr release = std::move(*it);
            it = m_queue.erase(it);
            try {
                release->Run(*this);
            } catch (...) {
            }
        } else {
            ++it;
        }
    }
}

void TDocumentRenderHandler::armDoneTimer(bool now)
{
    // An armed timer is left alone unless this request is urgent and the armed one is not; then it
    // is armed again to fire at once.
    if (m_timerArmed && (!now || m_tickNow))
        return;
    m_timerArmed = true;
    m_tickNow = now;
    // A QTimer may only be started from its own thread, so other threads leave the wish in flags
    // for serveWindowPosts.
    if (thread() == QThread::currentThread()) {
        m_doneTimer.start(now ? 0 : DoneTickMs);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_syncMutex);
        m_timerWanted = true;
        // Merged, not overwritten: an urgent wish not yet served must survive a later ordinary
        // one.
        m_tickWantedNow = m_tickWantedNow || now;
    }
    postToWindow();
}

void TDocumentRenderHandler::DoneTimerTick()
{
    std::lock_guard<TQueueLock> lock(m_queueLock);
    // Cleared even when nothing is done, so that the next finished task arms the timer again.
    m_timerArmed = false;
    m_tickNow = false;
    m_doneTimer.stop();
    if (m_done.empty())
        return;
    TTaskList done;
    // The callback gets a list of its own, which stays intact if m_done is cleared or added to
    // meanwhile. It runs with the queue lock held, which the same thread can take again, as
    // AcceptRenderedTask does.
    done.swap(m_done);
    if (OnTasksDone)
        OnTasksDone(done);
}

void TDocumentRenderHandler::QueueTask(const TWorkTaskPtr& task)
{
    if (!task)
        return;
    {
        std::lock_guard<TQueueLock> lock(m_queueLock);
        if (task->Kind == tkRender && task->Page) {
            // A page waits for one rendering at a time. Its earlier task is simply removed if
            // still queued; otherwise it has been taken by the worker or is done, and can only be
            // flagged.
            TWorkTaskPtr previous = std::move(task->Page->PendingTask);
            if (previous && previous != task) {
                auto it = std::find(m_queue.begin(), m_queue.end(), previous);
                if (it != m_queue.end())
                    m_queue.erase(it);
                else
                    previous->Cancelled = true;
            }
            task->Page->PendingTask = task;
        }
        m_queue.push_back(task);
    }
    WakeWorker();
}

void TDocumentRenderHandler::QueueTasks(const TTaskList& tasks)
{
    {
        std::lock_guard<TQueueLock> lock(m_queueLock);
        for (const TWorkTaskPtr& task : tasks)
            if (task && std::find(m_queue.begin(), m_queue.end(), task) == m_queue.end())
                m_queue.push_back(task);
    }
    WakeWorker();
}

void TDocumentRenderHandler::WakeWorker()
{
    std::lock_guard<TQueueLock> lock(m_queueLock);
    // A busy worker needs no signal, as it looks at the queue again after its task. Clearing Idle
    // here also stops further calls from signalling before the worker has woken.
    if (Idle) {
        Idle = false;
        m_wakeSignalled = true;
        m_wake.notify_one();
    }
}

void TDocumentRenderHandler::CancelAll()
{
    if (Closed)
        return;
    // Goes through the pages first, because a rendering already running is no longer in the queue
    // and is reached through its page's PendingTask.
    if (Loaded) {
        const int count = GetPageCount();
        for (int i = 0; i < count; ++i)
            if (IGenericPage* page = GetPage(i))
                page->GetObject()->CancelPendingTask();
    }
    {
        std::lock_guard<TQueueLock> lock(m_queueLock);
        m_timerArmed = false;
        m_tickNow = false;
        if (thread() == QThread::currentThread())
            m_doneTimer.stop();
        {
            std::lock_guard<std::mutex> guard(m_syncMutex);
            // Withdraws wishes already posted; the wake-up itself still comes, but finds nothing
            // to do for the timer.
            m_timerWanted = false;
            m_tickWantedNow = false;
        }
        // Releases are carried out, not cancelled, before the rest of the queue is dropped.
        runQueuedReleases();
        for (const TWorkTaskPtr& task : m_queue) {
            task->Cancelled = true;
            DisposeTask(task);
        }
        m_queue.clear();
        for (const TWorkTaskPtr& task : m_done) {
            task->Cancelled = true;
            DisposeTask(task);
        }
        m_done.clear();
    }
}

void TDocumentRenderHandler::Close()
{
    if (Closed)
        return;
    CancelAll();
    // The kinds free their document data after this: the worker must be out
    // of its task (a cancelled one stops at its next check), and what that
    // task handed over goes too: it points at pages about to be freed.
    WaitForRunningTask();
    CancelAll();
    SavedViewState.reset();
    History.clear();
    HistoryIndex = 0;
    Stream = nullptr;
    FileName.clear();
    StreamSizeLow = StreamSizeHigh = 0;
    Rotation = 0;
}

bool TDocumentRenderHandler::OpenFinished(const TWorkTaskPtr& task, IDocumentView* view, bool loadOutline)
{
    // Taken over before the view is given the document, so the view finds name, stream and size in
    // place.
    FileName = task->FileName;
    Stream = task->Stream;
    StreamSizeLow = task->StreamSizeLow;
    StreamSizeHigh = task->StreamSizeHigh;
    if (view)
        view->SetDocument(this, nullptr);
    return true;
}

void TDocumentRenderHandler::SetRotation(int index, int degrees)
{
    if (index < 0) {
        const int rotation = NormalizeRotation(degrees);
        if (rotation == Rotation)
            return;
        Rotation = rotation;
    } else {
        IGenericPage* page = GetPage(index);
        if (!page)
            return;
        TDocPage* object = page->GetObject();
        // For a page, degrees is the rotation to be seen, so the document's share is taken off:
        // with the document at 90, asking for 0 stores 270, and 270 + 90 gives 0 again.
        const int own = NormalizeRotation(degrees - Rotation);
        if (own == object->Rotation)
            return;
        object->Rotation = own;
    }
    if (OnChange)
        OnChange(ckView);
}

int TDocumentRenderHandler::GetRotation(int index)
{
    if (index < 0)
        return Rotation;
    IGenericPage* page = GetPage(index);
    return page ? page->GetObject()->EffectiveRotation() : Rotation;
}

void TDocumentRenderHandler::MouseDown(QObject*, int, int, Qt::KeyboardModifiers, TMousePhase, int, const QRect&,
                                       bool&, bool& overContent)
{
    overContent = false;
}

void TDocumentRenderHandler::Notify(int code)
{
    {
        std::lock_guard<std::mutex> guard(m_syncMutex);
        m_notifications.push_back(code);
    }
    postToWindow();
}

void TDocumentRenderHandler::PostNotify(int kind, const QVariant& payload)
{
    // Always queued, even from the window thread, so the signal is never emitted inside the
    // caller; the payload is copied into the call.
    QMetaObject::invokeMethod(this, [this, kind, payload] { Q_EMIT readerNotify(kind, payload); },
                              Qt::QueuedConnection);
}

void TDocumentRenderHandler::SynchronizeCall(const std::function<void()>& call)
{
    // Queueing here would make the window thread wait for itself.
    if (thread() == QThread::currentThread()) {
        call();
        return;
    }
    // Never wait for the window thread inside the engine: the window thread
    // may be waiting for the engine lock itself.
    const unsigned engineDepth = imaging::PdfiumLock().unlockAll();
    // The entry lives on this stack and the list holds only its address, so the function must not
    // return before Done is set.
    SyncCall entry{call};
    {
        std::lock_guard<std::mutex> guard(m_syncMutex);
        m_syncCalls.push_back(&entry);
    }
    // Reaches a window thread that sits in waitServing, where no event loop runs to notice the
    // eventfd; the post below reaches it in its event loop.
    m_syncChanged.notify_all();
    postToWindow();
    {
        std::unique_lock<std::mutex> guard(m_syncMutex);
        m_syncChanged.wait(guard, [&entry] { return entry.Done; });
    }
    imaging::PdfiumLock().relock(engineDepth);
}

void TDocumentRenderHandler::serveSyncCalls()
{
    for (;;) {
        SyncCall* entry = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_syncMutex);
            if (m_syncCalls.empty())
                return;
            entry = m_syncCalls.front();
            // Removed before it runs, so a call that itself ends up serving calls does not run it
            // a second time.
            m_syncCalls.pop_front();
        }
        // Whatever the call throws is swallowed, so that the waiting thread is still released.
        try {
            entry->Call();
        } catch (...) {
        }
        {
            std::lock_guard<std::mutex> guard(m_syncMutex);
            // Once this is set and the mutex released, the entry may vanish with its owner's
            // stack, so it is not touched again.
            entry->Done = true;
        }
        m_syncChanged.notify_all();
    }
}

void TDocumentRenderHandler::waitServing(const std::function<bool()>& done)
{
    // The worker needs the queue lock to finish a task and to end.
    struct Leave {
        TQueueLock& lock;
        unsigned depth;
        // Takes the queue lock back as many levels deep as it was, on every way out, so callers
        // find it as they left it.
        ~Leave() { lock.relock(depth); }
    } leave{m_queueLock, m_queueLock.unlockAll()};
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(m_syncMutex);
            m_syncChanged.wait(guard, [&] { return done() || !m_syncCalls.empty(); });
            // With no call left, the wait can only have ended because done() holds. Otherwise the
            // calls are served first and the condition is tested again.
            if (m_syncCalls.empty())
                return;
        }
        serveSyncCalls();
    }
}

void TDocumentRenderHandler::WaitForRunningTask()
{
    // The worker waiting for its own task would never wake, and without a worker nothing is
    // running.
    if (std::this_thread::get_id() == m_workerId || !m_worker.joinable())
        return;
    waitServing([this] { return !m_workerBusy || m_workerEnded; });
}

int TDocumentRenderHandler::QueuedCount()
{
    std::lock_guard<TQueueLock> lock(m_queueLock);
    return int(m_queue.size());
}

int TDocumentRenderHandler::DoneCount()
{
    std::lock_guard<TQueueLock> lock(m_queueLock);
    return int(m_done.size());
}

bool TDocumentRenderHandler::WorkSettled()
{
    std::lock_guard<TQueueLock> lock(m_queueLock);
    // All three are read under one lock. The worker moves a task from queue to running, and from
    // running to done, within a single hold of it, so none is missed in between.
    return m_queue.empty() && !m_running && m_done.empty();
}

bool TDocumentRenderHandler::RunningTask()
{
    std::lock_guard<TQueueLock> lock(m_queueLock);
    return m_running != nullptr;
}

} // namespace tessivo::reader
