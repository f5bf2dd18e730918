#pragma once
// TDocumentRenderHandler: one document open in a tab of the reader, with the
// worker thread that opens, renders and releases its data. The window thread
// never does that work itself: it queues tasks, the worker runs them, and
// finished tasks come back in batches through a done list that a 5 ms
// single-shot timer on the window thread hands to OnTasksDone. When the
// worker finds nothing more queued, or has drawn a page that is on screen,
// the batch is handed over at once instead: waiting for the timer would only
// keep the page from the screen.
//
// Locks: the queue lock (re-entrant for its owner) guards the queue, the
// done list and the arming of the timer; it is always taken before the
// engine lock, and no code waits for it while holding the engine lock.
// Release tasks run under it on the worker, ahead of the first long task.
// A worker never waits for the window thread while it holds the engine
// lock (SynchronizeCall leaves the lock for the wait), and every wait of the
// window thread for the worker serves the worker's synchronised calls.

#include "imaging/pdfium/PdfiumBinding.h"
#include "reader/framework/DocumentRecords.h"
#include "reader/framework/GenericDocument.h"
#include "reader/framework/WorkTask.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QVariant>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessivo::reader {

class TPDFiumBookmark;
class TPDFiumBookmarkEditHelper;
// The queue lock is a re-entrant lock of the same kind as the engine's: a
// thread can tell whether it holds it, and leave it for a wait.
using TQueueLock = imaging::PdfiumLockType;

// Degrees normalised into 0 .. 359.
int NormalizeRotation(int degrees);

class TDocumentRenderHandler : public QObject, public IGenericDocument {
    Q_OBJECT
public:
    // notifyWindow: the form's object that receives the handler's
    // notifications; the handler must be made on the window thread.
    explicit TDocumentRenderHandler(QObject* notifyWindow);
    // Ends the worker. Kinds call StopWorker first in their own destructors,
    // before they free what their tasks use.
    ~TDocumentRenderHandler() override;

    // Calls Init, then starts the worker thread, which soon waits idle.
    void Start();
    // Ends the worker: terminate, wake, wait for its end while serving its
    // synchronised calls; a queue lock the caller holds is left for the wait
    // and taken again. Safe to call again, and before Start.
    void StopWorker();
    bool WorkerRunning() const;
    std::thread::id WorkerThreadId() const;

    // Fields -------------------------------------------------------------
    QObject* NotifyWindow;
    // Called on the window thread, under the queue lock, with everything
    // finished since the last tick; it takes the tasks out of the list.
    std::function<void(TTaskList&)> OnTasksDone;
    // Notifications for the form (the "Loading" text and the links of
    // other parts): always posted, never waited for, so a worker can send
    // them while it holds the engine lock.
    std::function<void(int code)> OnNotify;
    TOnChange OnChange;
    int Rotation = 0;
    std::atomic<bool> Idle{false};
    std::atomic<bool> Started{false};
    bool SearchCapable = false;
    std::atomic<bool> AbortLoad{false};
    std::unique_ptr<TDocReaderState> SavedViewState;
    // The side panel's width while the document was last shown; -1 before.
    int SidePanelWidth = -1;
    std::vector<std::unique_ptr<TDocumentHistoryItem>> History;
    int HistoryIndex = 0;
    QString FileName;
    platform::com::ComPtr<IStream> Stream;
    std::uint32_t StreamSizeLow = 0, StreamSizeHigh = 0;
    bool DeleteOnClose = false;
    // True from creation until a load succeeds and again after Close.
    std::atomic<bool> Closed{true};
    std::atomic<bool> Loaded{false};
    // The outline was edited since the document was opened or last saved.
    bool OutlineModified = false;

    // Virtual operations, in the order every kind follows -----------------
    // index < 0: the document's rotation; else the page's own rotation is
    // set so that its effective rotation becomes degrees. OnChange(ckView)
    // only when something changed.
    virtual void SetRotation(int index, int degrees);
    // The effective rotation of the page, or the document's for index < 0.
    virtual int GetRotation(int index);
    virtual bool GetSearchResultText(int index, QString& before, QString& after) = 0;
    virtual void ReleaseFrameDecoder() {}
    // Window thread: moves a finished rendering into its page. True when
    // pageIndex was rendered and should be redrawn; tasks whose data the
    // worker must free, and tasks that follow a rendering, go to
    // releaseList, queued after the redraw.
    virtual bool TakeRenderedTask(const TWorkTaskPtr& task, TTaskList& releaseList, bool& layoutChanged,
                                  int& pageIndex) = 0;
    // Window thread: a finished open. Keeps the task's file name and stream,
    // attaches the document to view when given; true.
    virtual bool OpenFinished(const TWorkTaskPtr& task, IDocumentView* view, bool loadOutline);
    // A render task becomes its page's one wanted rendering: the page's
    // previous one is taken out of the queue while still queued, else
    // cancelled. Any task goes to the end of the queue; then WakeWorker.
    virtual void QueueTask(const TWorkTaskPtr& task);
    // Appends every task not already queued, then WakeWorker.
    virtual void QueueTasks(const TTaskList& tasks);
    virtual void WakeWorker();
    virtual void ClearSearchResults() = 0;
    // Cancels everything and forgets the document (kinds then free their
    // data). Nothing when Closed.
    virtual void Close();
    // Cancels the pages' wanted renderings, frees the queue (release tasks
    // run first) and the done list (DisposeDoneTask). Nothing when Closed.
    virtual void CancelAll();
    virtual TPDFiumBookmark* GetOutlineRoot() = 0;
    virtual void ApplyViewRotation() {}
    int GetPageCount() override = 0;
    IGenericPage* GetPage(int index) override = 0;
    void MouseDown(QObject* sender, int x, int y, Qt::KeyboardModifiers shift, TMousePhase phase, int pageIndex,
                   const QRect& pageRect, bool& changed, bool& overContent) override;
    // Makes the kind's objects; called by Start before the thread exists.
    virtual void Init() {}
    float GetResolution() override = 0;
    quint8 CanEnlarge() override { return 0; }
    virtual TPDFiumBookmarkEditHelper* GetBookmarkEditHelper() = 0;
    virtual bool LoadFromFile(const QString& fileName, const QString& password, int& pageCount) = 0;
    virtual bool LoadFromStream(const platform::com::ComPtr<IStream>& stream, const QString& password,
                                int& pageCount, std::uint32_t sizeLow, std::uint32_t sizeHigh) = 0;
    virtual void SelectAll() = 0;
    virtual void ClearSelection() = 0;
    virtual void CopySelection() = 0;
    virtual void GetSelectedText(int maxChars, int mode, QString& text) { text.clear(); }
    virtual void GetPageText(int index, int mode, QString& text) { text.clear(); }
    virtual void GoToDestination(const TPDFLink& link, IDocumentView* view) = 0;
    virtual void StartSearch(const QString& text, bool matchCase, bool wholeWords) {}
    virtual void StopSearch() {}
    virtual void GoToSearchResult(int index, IDocumentView* view) {}
    virtual bool HasSelection() { return false; }
    // The kind's open task (tkOpen) for a document to load; the caller fills
    // in the file name and the stream.
    virtual TWorkTaskPtr NewOpenTask(const TPDFLink* destination) = 0;

    TOnChange GetOnChange() override { return OnChange; }
    void SetOnChange(TOnChange callback) override { OnChange = std::move(callback); }

    // Machinery ------------------------------------------------------------
    TQueueLock& QueueLock() { return m_queueLock; }
    // Runs call on the window thread and waits for it (at once when called
    // there). The engine lock, when this thread holds it, is left for the
    // wait and taken again afterwards.
    void SynchronizeCall(const std::function<void()>& call);
    // Posts a notification to OnNotify and readerNotify on the window thread.
    void Notify(int code);
    // Window thread: readerNotify(kind, payload) emitted from the event
    // queue, after the caller has returned.
    void PostNotify(int kind, const QVariant& payload);

    // The reader's notifications, delivered on the window thread and never
    // waited for: 1 "Loading" (payload empty), 3 a link's action, 4 a
    // destination to show once the view has the document (a TPDFLink).
    Q_SIGNAL void readerNotify(int kind, const QVariant& payload);
    // Waits until the worker runs no task (serving its synchronised calls);
    // at once on the worker itself. A queue lock the caller holds is left
    // for the wait, as in StopWorker.
    void WaitForRunningTask();
    // Under the queue lock: tasks queued, finished and not yet handed over,
    // and whether the worker is running one (for the tests and the probe).
    int QueuedCount();
    int DoneCount();
    bool RunningTask();
    // Nothing queued, running or waiting to be handed over.
    bool WorkSettled();
    // The done timer's tick: hands the done list to OnTasksDone.
    void DoneTimerTick();

protected:
    // A task the framework drops without handing it to the window thread
    // (cancelled before it ran, answered false, or taken out of the queue or
    // the done list by CancelAll): the kind frees what it carries. Called
    // on the worker, or under the queue lock. The default lets it go.
    virtual void DisposeTask(const TWorkTaskPtr& task) {}
    // Whether a task that did not run, or answered false, still goes to the
    // done list: a failed rendering that nobody cancelled does.
    virtual bool KeepUnfinishedTask(const TWorkTask& task, bool ran) const;

private:
    void execute();
    // now: the worker has nothing more queued, or finished a page on screen;
    // the done list goes to the window thread at its next event instead of
    // after the timer.
    void armDoneTimer(bool now);
    // Runs and frees every release task of the queue (queue lock held).
    void runQueuedReleases();
    void serveSyncCalls();
    void waitServing(const std::function<bool()>& done);
    // The worker's way to the window thread: it records what it wants under
    // the sync mutex and writes to an event counter that a notifier of the
    // window thread watches. No memory the worker allocates travels through
    // the window system's queue, so every hand-over is ordered by our own
    // locks.
    void postToWindow();
    void serveWindowPosts();

    TQueueLock m_queueLock;
    std::condition_variable_any m_wake;
    bool m_wakeSignalled = false;
    std::deque<TWorkTaskPtr> m_queue;
    TTaskList m_done;
    TWorkTaskPtr m_running;
    bool m_timerArmed = false;
    bool m_tickNow = false;
    QTimer m_doneTimer;
    std::atomic<bool> m_terminated{false};
    std::thread m_worker;
    std::thread::id m_workerId;

    struct SyncCall {
        std::function<void()> Call;
        bool Done = false;
    };
    std::mutex m_syncMutex;
    std::condition_variable m_syncChanged;
    std::deque<SyncCall*> m_syncCalls;
    bool m_workerBusy = false;  // a task runs (guarded by m_syncMutex)
    bool m_workerEnded = true;
    bool m_timerWanted = false;        // guarded by m_syncMutex
    bool m_tickWantedNow = false;      // guarded by m_syncMutex
    std::vector<int> m_notifications;  // guarded by m_syncMutex
    int m_postFd = -1;
    std::unique_ptr<QSocketNotifier> m_postNotifier;
};

} // namespace tessivo::reader
