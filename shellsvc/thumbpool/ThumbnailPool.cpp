// The thumbnail task pool: a queue served newest first by three workers,
// completions handed to the pool's thread as queued calls.

#include "shellsvc/thumbpool/ThumbnailPool.h"

#include "core/graphics/BitmapBudget.h"
#include "core/graphics/GraphicsUtils.h"
#include "core/shell/FileAssociationIcons.h"
#include "core/shell/ShellItems.h"
#include "core/text/StrUtils.h"
#include "imaging/pdfium/PdfiumBinding.h"
#include "imaging/pictures/Graphic.h"
#include "imaging/pictures/ImageFileExtensions.h"
#include "imaging/pictures/WICImage.h"
#include "pdf/engine/images/ImageDocument.h"
#include "platform/com/ComPtr.h"
#include "shellsvc/thumbnail/ThumbnailHandler.h"

#include <QFileInfo>
#include <QHash>
#include <QIcon>

#include <deque>

namespace tessivo::shellsvc {

const char* ThumbnailSourceName(TThumbnailSource source)
{
    switch (source) {
    case TThumbnailSource::Cache: return "cache";
    case TThumbnailSource::Shell: return "shell";
    case TThumbnailSource::Provider: return "provider";
    case TThumbnailSource::Picture: return "picture";
    case TThumbnailSource::Icon: return "icon";
    case TThumbnailSource::None: break;
    }
    return "";
}

TCustomGetShellFileThumbnailTask::TCustomGetShellFileThumbnailTask(const QString& fileName, int width, int height,
                                                                   TThumbnailDoneEvent onDone,
                                                                   const QVariant& userData, int pageIndex)
    : FileName(fileName), PageIndex(pageIndex), Width(width), Height(height), OnDone(std::move(onDone)),
      UserData(userData)
{
}

// ---- Processing ------------------------------------------------------------------

namespace {

std::mutex hookMutex;
TThumbnailProcessHook processHook;

// The icon theme's list is one for the process.
std::mutex iconMutex;
// Type icons as delivered, by image index and requested size (under
// iconMutex): every file of a type without a thumbnail shows the same one.
QHash<QPair<int, int>, QImage> iconImages;

QImage premultiplied(const QImage& image)
{
    return image.isNull() ? QImage() : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Shrunk (never enlarged) to fit width x height, aspect kept.
QImage fitted(const QImage& image, int width, int height)
{
    if (image.isNull() || width <= 0 || height <= 0)
        return image;
    const TRect r = FitSizeInRect(TRect{0, 0, width, height}, image.width(), image.height());
    const int w = std::max(1, RectWidth(r)), h = std::max(1, RectHeight(r));
    if (w == image.width() && h == image.height())
        return image;
    return premultiplied(imaging::WICResizeHBitmap(image, w, h, false));
}

} // namespace

struct TThumbnailWorkerTools {
    platform::com::ComPtr<TPDFThumbnailHandler> provider;
    std::unique_ptr<TFileAssociationIcons> icons;
};

void TThumbnailWorkerToolsDeleter::operator()(TThumbnailWorkerTools* tools) const
{
    delete tools;
}

void SetThumbnailProcessHook(TThumbnailProcessHook hook)
{
    std::lock_guard<std::mutex> guard(hookMutex);
    processHook = std::move(hook);
}

namespace {

// The type icon of the file at the size nearest the request.
bool typeIcon(TThumbnailWorkerTools& tools, const QString& fileName, int width, int height, QImage& bitmap)
{
    std::lock_guard<std::mutex> guard(iconMutex);
    if (!tools.icons)
        tools.icons = std::make_unique<TFileAssociationIcons>();
    const int index = tools.icons->GetIconIndex(QFileInfo(fileName).fileName());
    const int want = std::max(1, std::max(width, height));
    const auto drawn = iconImages.constFind(qMakePair(index, want));
    if (drawn != iconImages.constEnd()) {
        bitmap = drawn.value();
        return true;
    }
    const QIcon icon = tools.icons->SystemImages().Icon(index);
    if (icon.isNull())
        return false;
    QSize best(want, want);
    int bestDistance = INT32_MAX;
    for (const QSize& s : icon.availableSizes()) {
        const int d = std::abs(std::max(s.width(), s.height()) - want);
        if (d < bestDistance) {
            bestDistance = d;
            best = s;
        }
    }
    bitmap = premultiplied(icon.pixmap(best).toImage());
    if (bitmap.isNull())
        return false;
    iconImages.insert(qMakePair(index, want), bitmap);
    return true;
}

} // namespace

void ProcessThumbnailTask(TCustomGetShellFileThumbnailTask& task, TThumbnailWorkerToolsPtr& tools)
{
    if (!tools)
        tools.reset(new TThumbnailWorkerTools);
    task.Status = S_FALSE;
    task.Bitmap = QImage();
    task.Source = TThumbnailSource::None;
    bool save = false;
    const bool cached = task.Cache && !task.Cache->FileOf(task.CacheKey, task.Width).isEmpty();
    // 1. The cache, when the entry was drawn from the file as it is now.
    if (cached) {
        QImage image;
        if (task.Cache->LoadThumbnail(task.CacheKey, task.Width, task.Height, image, task.FileName)) {
            task.Bitmap = image;
            task.Status = S_OK;
            task.Source = TThumbnailSource::Cache;
        } else {
            save = true;
        }
    }
    // 2. A file that does not exist has no thumbnail (S_FALSE).
    if (task.Status != S_OK && QFileInfo(task.FileName).isFile()) {
        task.Status = E_NOTIMPL;
        const QString ext = QLatin1Char('.') + QFileInfo(task.FileName).suffix().toLower();
        // The desktop's cache is asked once per task: its answer does not
        // change between a and the last step.
        bool desktopAsked = false;
        if (ExtInList(ext, imaging::GetImageFileExtensions() + QStringLiteral(".pdf"))) {
            // a. The desktop's own thumbnail, for the first page only.
            QImage image;
            desktopAsked = task.PageIndex == 0;
            if (desktopAsked && !task.ProgramOnly && GetShellThumbnail(task.FileName, task.Width, task.Height, image)) {
                task.Bitmap = premultiplied(image);
                task.Status = S_OK;
                task.Source = TThumbnailSource::Shell;
                save = false;
            }
            // A file that b and c could not draw before, as it is now, is
            // not opened again: its failure is recorded in the cache (an
            // encrypted file's password check alone costs more than reading
            // many entries), and the record lapses when the file changes.
            const bool failedBefore =
                cached && task.Status != S_OK && task.Cache->HasFailure(task.CacheKey, task.FileName);
            // b. The worker's own provider, every engine call under the engine lock.
            // The provider opens a file with the same picture class that c
            // would use (for a PDF, the same engine without a password), so a
            // file it refused is refused by c as well and is not opened again.
            bool refused = failedBefore;
            bool tried = false, engineMissing = false;
            if (task.Status != S_OK && task.Width > 0 && !failedBefore) {
                std::lock_guard<imaging::PdfiumLockType> engine(imaging::PdfiumLock());
                if (!tools->provider)
                    tools->provider = platform::com::ComPtr<TPDFThumbnailHandler>::adopt(new TPDFThumbnailHandler);
                tried = true;
                if (FAILED(tools->provider->LoadSource(task.FileName, nullptr))) {
                    // Without the engine the PDF picture reads pages another way.
                    engineMissing = ext == QLatin1String(".pdf") && tools->provider->render() == nullptr;
                    refused = !engineMissing;
                } else {
                    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
                    if (tools->provider->GetPageThumbnail(UINT(task.Width), task.PageIndex, image, alpha) == S_OK &&
                        !image.isNull()) {
                        // A picture fits the whole request, not only its width.
                        task.Bitmap = ext == QLatin1String(".pdf") ? premultiplied(image)
                                                                    : fitted(premultiplied(image), task.Width,
                                                                             task.Height);
                        task.Status = S_OK;
                        task.Source = TThumbnailSource::Provider;
                    }
                }
                tools->provider->LoadSource(QString(), nullptr);
            }
            // c. A picture the picture classes read (decoding is bounded by
            // the shown-picture budget, a large JPEG decoded reduced),
            // opaque, fitted to the request.
            if (task.Status != S_OK && !refused) {
                try {
                    std::unique_ptr<imaging::TGraphic> graphic;
                    if (pdf::engine::CreateGraphicFromFile(task.FileName, graphic) && graphic &&
                        imaging::PictureCanBeShown(*graphic)) {
                        QSize size(graphic->GetWidth(), graphic->GetHeight());
                        if (task.Width > 0 && task.Height > 0) {
                            const TRect r = FitSizeInRect(TRect{0, 0, task.Width, task.Height}, size.width(),
                                                          size.height());
                            size = QSize(std::max(1, RectWidth(r)), std::max(1, RectHeight(r)));
                        }
                        QImage picture =
                            imaging::ShownPictureImage(*graphic, size).convertToFormat(QImage::Format_RGB32);
                        picture = fitted(picture.convertToFormat(QImage::Format_ARGB32_Premultiplied), task.Width,
                                         task.Height);
                        if (!picture.isNull()) {
                            task.Bitmap = picture;
                            task.Status = S_OK;
                            task.Source = TThumbnailSource::Picture;
                        }
                    }
                } catch (...) {
                }
            }
            // Recorded without the engine lock, which the other workers wait
            // for; never when the engine is missing, which may be installed.
            if (cached && tried && !engineMissing && task.Status != S_OK)
                task.Cache->SaveFailure(task.CacheKey, task.FileName);
        }
        if (task.Status != S_OK) {
            // The desktop's thumbnail of any other type, else the type's icon.
            QImage image;
            if (task.PageIndex == 0 && !desktopAsked && !task.ProgramOnly &&
                GetShellThumbnail(task.FileName, task.Width, task.Height, image)) {
                task.Bitmap = premultiplied(image);
                task.Status = S_OK;
                task.Source = TThumbnailSource::Shell;
            } else if (typeIcon(*tools, task.FileName, task.Width, task.Height, image)) {
                task.Bitmap = image;
                task.Status = S_OK;
                task.Source = TThumbnailSource::Icon;
            }
            save = false;
        }
    }
    // 3. Only what the program drew itself is cached.
    if (save && task.Status == S_OK && !task.Bitmap.isNull())
        task.Cache->SaveThumbnail(task.CacheKey, task.Width, task.Height, task.Bitmap, task.FileName);
}

// ---- The pool ------------------------------------------------------------------------

struct TGetShellFileThumbnailTaskExecuteThreadPool::TShared {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable idle; // a worker let go of its task
    std::deque<TThumbnailTaskPtr> queue;
    bool hold = false;
    bool stopping = false;
    // Raised by Clear and by destruction: completions of tasks taken before
    // are dropped, also those already on their way.
    std::uint64_t generation = 0;
    struct TWorker {
        TThumbnailTaskPtr current;
        bool skipCompletion = false;
    };
    std::vector<TWorker> workers = std::vector<TWorker>(ThreadCount);
    QObject* receiver = nullptr; // lives until every worker has ended
    // Finished tasks waiting for the pool's thread, with the generation
    // they were taken in. They pass through this lock, not through the
    // posted event, so the hand-over is ordered by our own mutex.
    std::deque<std::pair<TThumbnailTaskPtr, std::uint64_t>> completions;
};

namespace {

// Lives on the pool's thread; a posted drain() runs the completions there.
class TThumbnailCompletionReceiver : public QObject {
    Q_OBJECT
public:
    explicit TThumbnailCompletionReceiver(std::weak_ptr<TGetShellFileThumbnailTaskExecuteThreadPool::TShared> shared)
        : shared_(std::move(shared))
    {
    }
    Q_INVOKABLE void drain()
    {
        const auto shared = shared_.lock();
        if (!shared)
            return;
        decltype(shared->completions) ready;
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            ready.swap(shared->completions);
        }
        // Only locals from here: a handler may destroy the pool and this receiver.
        for (auto& [task, generation] : ready) {
            {
                std::lock_guard<std::mutex> guard(shared->lock);
                if (shared->stopping || shared->generation != generation)
                    continue;
            }
            task->OnDone(task);
        }
    }

private:
    std::weak_ptr<TGetShellFileThumbnailTaskExecuteThreadPool::TShared> shared_;
};

} // namespace

TGetShellFileThumbnailTaskExecuteThreadPool::TGetShellFileThumbnailTaskExecuteThreadPool(bool holdWorkers)
    : shared_(std::make_shared<TShared>()), receiver_(std::make_unique<TThumbnailCompletionReceiver>(shared_))
{
    shared_->hold = holdWorkers;
    shared_->receiver = receiver_.get();
    for (int i = 0; i < ThreadCount; ++i)
        threads_.push_back(std::make_unique<TGetShellFileThumbnailTaskExecuteThread>(shared_, i));
}

TGetShellFileThumbnailTaskExecuteThreadPool::~TGetShellFileThumbnailTaskExecuteThreadPool()
{
    Clear();
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->stopping = true;
        shared_->hold = false;
    }
    shared_->wake.notify_all();
    // Workers never wait for this thread, so joining them cannot deadlock.
    threads_.clear();
}

void TGetShellFileThumbnailTaskExecuteThreadPool::AddTask(const TThumbnailTaskPtr& task)
{
    if (!task)
        return;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->queue.push_back(task);
    }
    shared_->wake.notify_one();
}

void TGetShellFileThumbnailTaskExecuteThreadPool::CancelTask(const TThumbnailTaskPtr& task)
{
    if (!task)
        return;
    task->Cancelled = true;
    std::lock_guard<std::mutex> guard(shared_->lock);
    auto& q = shared_->queue;
    // The queue accepts duplicates: every queued reference is dropped.
    q.erase(std::remove(q.begin(), q.end(), task), q.end());
}

void TGetShellFileThumbnailTaskExecuteThreadPool::Clear()
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->queue.clear();
    shared_->completions.clear();
    ++shared_->generation;
    for (auto& worker : shared_->workers)
        worker.skipCompletion = true;
}

void TGetShellFileThumbnailTaskExecuteThreadPool::ReleaseWorkers()
{
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->hold = false;
    }
    shared_->wake.notify_all();
}

int TGetShellFileThumbnailTaskExecuteThreadPool::QueuedCount() const
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    return int(shared_->queue.size());
}

bool TGetShellFileThumbnailTaskExecuteThreadPool::WaitUntilIdle(int timeoutMs) const
{
    std::unique_lock<std::mutex> guard(shared_->lock);
    return shared_->idle.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        if (!shared_->queue.empty() && !shared_->hold)
            return false;
        for (const auto& worker : shared_->workers)
            if (worker.current)
                return false;
        return true;
    });
}

TGetShellFileThumbnailTaskExecuteThread::TGetShellFileThumbnailTaskExecuteThread(
    std::shared_ptr<TGetShellFileThumbnailTaskExecuteThreadPool::TShared> queue, int index)
    : queue_(std::move(queue)), index_(index), thread_([this] { run(); })
{
}

TGetShellFileThumbnailTaskExecuteThread::~TGetShellFileThumbnailTaskExecuteThread()
{
    CancelCurrent();
    {
        std::lock_guard<std::mutex> guard(queue_->lock);
        queue_->stopping = true;
    }
    queue_->wake.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void TGetShellFileThumbnailTaskExecuteThread::CancelCurrent()
{
    std::lock_guard<std::mutex> guard(queue_->lock);
    queue_->workers[size_t(index_)].skipCompletion = true;
}

void TGetShellFileThumbnailTaskExecuteThread::run()
{
    auto& shared = *queue_;
    TThumbnailWorkerToolsPtr tools;
    for (;;) {
        TThumbnailTaskPtr task;
        std::uint64_t generation = 0;
        {
            std::unique_lock<std::mutex> guard(shared.lock);
            // The newest queued task that no other worker is processing: the
            // queue accepts the same task twice, and one task is never worked
            // on by two threads at once.
            auto takeable = [&] {
                for (auto it = shared.queue.rbegin(); it != shared.queue.rend(); ++it) {
                    bool busy = false;
                    for (const auto& worker : shared.workers)
                        busy = busy || worker.current == *it;
                    if (!busy)
                        return std::prev(it.base());
                }
                return shared.queue.end();
            };
            // The predicate is checked under the lock, so a task added
            // between a look at the queue and the sleep is never missed.
            shared.wake.wait(guard, [&] {
                return shared.stopping || (!shared.hold && takeable() != shared.queue.end());
            });
            if (shared.stopping)
                break;
            const auto at = takeable();
            task = *at;
            shared.queue.erase(at);
            shared.workers[size_t(index_)].current = task;
            shared.workers[size_t(index_)].skipCompletion = false;
            generation = shared.generation;
        }
        try {
            TThumbnailProcessHook hook;
            {
                std::lock_guard<std::mutex> guard(hookMutex);
                hook = processHook;
            }
            if (hook)
                hook(*task);
            ProcessThumbnailTask(*task, tools);
        } catch (...) {
            // A failure of one file ends its task, not the worker.
        }
        {
            std::lock_guard<std::mutex> guard(shared.lock);
            auto& me = shared.workers[size_t(index_)];
            // Posted, never waited for: the pool's thread may be waiting for
            // this worker to end. Posted before the task is let go, so that
            // a worker seen idle has nothing left to post.
            if (!shared.stopping && !me.skipCompletion && shared.receiver && task->OnDone) {
                shared.completions.emplace_back(task, generation);
                QMetaObject::invokeMethod(shared.receiver, "drain", Qt::QueuedConnection);
            }
            me.current.reset();
        }
        shared.idle.notify_all();
        // A duplicate of this task may have waited for it.
        shared.wake.notify_all();
    }
}

} // namespace tessivo::shellsvc

#include "ThumbnailPool.moc"
