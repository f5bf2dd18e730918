/*
 * Runs a pretend document through the render-handler framework and keeps count of what happens to
 * its renderings. A task made by a page goes to the worker, where Run sends it to RenderPage or
 * DisposeReleased; the finished task comes back through TakeRenderedTask, which moves its image to
 * the page or hands the task back for release. The run counts, the release count, the log and the
 * gate are shared between threads under one mutex, and a condition variable wakes those waiting on
 * them.
 */
#include "SyntheticDocument.h"

#include <QFileInfo>
#include <chrono>
#include <cmath>
#include <thread>

namespace tessivo::test {

using namespace reader;

const char* StatusName(TSyntheticStatus status)
{
    switch (status) {
    case TSyntheticStatus::Shown:
        return "shown";
    case TSyntheticStatus::Released:
        return "released";
    case TSyntheticStatus::Failed:
        break;
    }
    return "failed";
}

bool TSyntheticTask::Run(TDocumentRenderHandler& handler)
{
    auto& synthetic = static_cast<TSyntheticHandler&>(handler);
    switch (Kind) {
    case tkRender:
        // Cancelled is tested first, so a render cancelled while still queued is not counted in
        // m_runs and leaves Ran false.
        return !Cancelled && synthetic.RenderPage(*this);
    case tkReleasePage:
    case tkReleaseBitmap:
        synthetic.DisposeReleased(*this);
        return true;
    case tkOpen: {
        if (Cancelled)
            return false;
        // The notification goes out after the old pages are gone and before new ones exist. The
        // Close inside LoadFromFile then returns at once, because Closed is already set.
        synthetic.Close();
        synthetic.Notify(1);
        int count = 0;
        synthetic.LoadFromFile(FileName, QString(), count);
        return true;
    }
    case tkLoadOutline:
    case tkLoadText:
        break;
    }
    return !Cancelled;
}

TWorkTaskPtr TSyntheticPage::NewRenderTask(const QRect&, int)
{
    return std::make_shared<TSyntheticTask>(tkRender, &Handler);
}

void TSyntheticPage::Draw(QPainter& canvas, const QRect& rect, int& pending)
{
    if (!Image.isNull()) {
        canvas.drawImage(rect, Image);
        TouchRendering();
        pending = 0;
    } else {
        canvas.fillRect(rect, FailedAt(rect.size()) ? Qt::red : Qt::lightGray);
        pending = 2;
    }
    // Asked for on each draw, with or without an image, since rect may have another size than the
    // image was made for.
    RequestRendering(rect);
}

void TSyntheticPage::ReleaseRendering()
{
    CancelPendingTask();
    Image = QImage();
    DiscardRendering();
}

TSyntheticHandler::TSyntheticHandler(QObject* notifyWindow, int pageCount)
    : TDocumentRenderHandler(notifyWindow), m_pageCount(pageCount)
{
}

TSyntheticHandler::~TSyntheticHandler()
{
    // The worker stops before the pages go: a running RenderPage reads its page's Index and uses
    // this object's mutex and counters.
    StopWorker();
    Close();
}

void TSyntheticHandler::SetGate(bool open)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_gateOpen = open;
    }
    m_changed.notify_all();
}

std::map<int, int> TSyntheticHandler::Runs()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_runs;
}

int TSyntheticHandler::Released()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_released;
}

void TSyntheticHandler::WaitForRuns(int page, int runs)
{
    std::unique_lock<std::mutex> guard(m_mutex);
    // The lookup adds a zero entry for a page that has not run yet, so Runs() may then list that
    // page with 0.
    m_changed.wait(guard, [&] { return m_runs[page] >= runs; });
}

bool TSyntheticHandler::RenderPage(TSyntheticTask& task)
{
    const int page = task.Page->Index;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Counted before the gate, so WaitForRuns can tell a test that a render has started while
        // the gate still holds it.
        ++m_runs[page];
        task.Ran = true;
        m_log.push_back(QStringLiteral("render %1").arg(page));
    }
    m_changed.notify_all();
    {
        // The wait ends after a millisecond even without a signal, because a task can be cancelled
        // without m_changed being notified.
        std::unique_lock<std::mutex> guard(m_mutex);
        while (!m_gateOpen && !task.Cancelled)
            m_changed.wait_for(guard, std::chrono::milliseconds(1));
    }
    for (int ms = 0; ms < WorkMs && !task.Cancelled; ++ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (task.Cancelled || FailPages.count(page))
        return false;
    const int width = task.Rect.width();
    // A width of 33 gives 42.9, so the image is 33 x 43.
    task.Image = QImage(width, int(std::lround(width * 1.3)), QImage::Format_ARGB32_Premultiplied);
    task.Image.fill(Qt::white);
    return true;
}

void TSyntheticHandler::DisposeReleased(TSyntheticTask& task)
{
    task.Image = QImage();
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_released;
    m_log.push_back(QStringLiteral("release"));
}

std::vector<QString> TSyntheticHandler::Log()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_log;
}

void TSyntheticHandler::DisposeTask(const TWorkTaskPtr& task)
{
    // A rendering that ran and is no longer wanted is released here, on the
    // worker; one that never ran holds nothing.
    auto& synthetic = static_cast<TSyntheticTask&>(*task);
    if (synthetic.Kind == tkRender && synthetic.Ran)
        DisposeReleased(synthetic);
}

// Returns true with pageIndex set when the rendering was shown or failed; for a released one it
// returns false and leaves pageIndex as it was.
bool TSyntheticHandler::TakeRenderedTask(const TWorkTaskPtr& task, TTaskList& releaseList, bool&, int& pageIndex)
{
    auto& synthetic = static_cast<TSyntheticTask&>(*task);
    auto* page = static_cast<TSyntheticPage*>(task->Page);
    const TDocPage::TRenderOutcome outcome = page->AcceptRenderedTask(task);
    if (outcome == TDocPage::TRenderOutcome::Released) {
        // Its data is freed by the worker, as an engine's would be.
        task->Kind = tkReleaseBitmap;
        // With its new Kind the same task runs again on the worker, where Run passes it to
        // DisposeReleased.
        releaseList.push_back(task);
        if (OnTaken)
            OnTaken(synthetic, TSyntheticStatus::Released);
        return false;
    }
    pageIndex = page->Index;
    if (outcome == TDocPage::TRenderOutcome::Failed) {
        if (OnTaken)
            OnTaken(synthetic, TSyntheticStatus::Failed);
        return true;
    }
    // The image moves before OnTaken is called, so a callback finds the picture in the page and no
    // longer in the task.
    page->Image = std::move(synthetic.Image);
    if (OnTaken)
        OnTaken(synthetic, TSyntheticStatus::Shown);
    page->KeepRendering(page->Image.size(), task->Rotation);
    return true;
}

void TSyntheticHandler::Close()
{
    if (Closed)
        return;
    AbortLoad = true;
    TDocumentRenderHandler::Close();
    m_pages.clear();
    Loaded = false;
    Closed = true;
}

bool TSyntheticHandler::LoadFromFile(const QString& fileName, const QString&, int& pageCount)
{
    Close();
    Closed = false;
    AbortLoad = false;
    pageCount = 0;
    if (fileName.isEmpty() || !QFileInfo::exists(fileName)) {
        // Closed is set again after a failed load, so the next Close has nothing to undo.
        Closed = true;
        return false;
    }
    for (int i = 0; i < m_pageCount && !AbortLoad; ++i)
        m_pages.push_back(std::make_unique<TSyntheticPage>(*this, i, 100, 130));
    FileName = fileName;
    pageCount = int(m_pages.size());
    Loaded = true;
    return true;
}

TWorkTaskPtr TSyntheticHandler::NewOpenTask(const TPDFLink*)
{
    return std::make_shared<TSyntheticTask>(tkOpen, this);
}

} // namespace tessivo::test
