#pragma once
// Thumbnails of many files at once, made off the user-interface thread by
// three workers (newest request first) and answered on the thread that made
// the pool; the cache of the thumbnails the program draws itself; and an
// image list that fills itself from the pool.

#include "platform/com/HResult.h"

#include <QImage>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tessivo::shellsvc {

class TThumbnailCache;
class TCustomGetShellFileThumbnailTask;
using TThumbnailTaskPtr = std::shared_ptr<TCustomGetShellFileThumbnailTask>;
// Called on the thread that made the pool, with the finished task.
using TThumbnailDoneEvent = std::function<void(const TThumbnailTaskPtr& sender)>;

// Where a thumbnail came from.
enum class TThumbnailSource { None, Cache, Shell, Provider, Picture, Icon };
const char* ThumbnailSourceName(TThumbnailSource source);

// One thumbnail request. Shared by the queue, the worker and the requester.
class TCustomGetShellFileThumbnailTask {
public:
    TCustomGetShellFileThumbnailTask(const QString& fileName, int width, int height, TThumbnailDoneEvent onDone,
                                     const QVariant& userData = {}, int pageIndex = 0);
    virtual ~TCustomGetShellFileThumbnailTask() = default;

    QString FileName;
    int PageIndex = 0;
    // The entry's name in Cache; a name that is not a plain leaf name turns
    // caching off for the task.
    QString CacheKey;
    int Width = 0;
    int Height = 0;
    // The result: premultiplied 32-bit, null until produced.
    QImage Bitmap;
    // S_FALSE while processing, S_OK with Bitmap, otherwise the last failure.
    HRESULT Status = S_FALSE;
    TThumbnailDoneEvent OnDone;
    // Set and read on the user-interface thread only.
    bool Cancelled = false;
    QVariant UserData;
    std::shared_ptr<TThumbnailCache> Cache;
    // What delivered Bitmap.
    TThumbnailSource Source = TThumbnailSource::None;
    // Only the program's own drawing (or the type's icon): the desktop's
    // thumbnails are not asked for.
    bool ProgramOnly = false;
};

class TGetShellFileThumbnailTaskExecuteThreadPool;

// The error of the cache.
class EStructuredStorage : public std::runtime_error {
public:
    explicit EStructuredStorage(const QString& message);
    QString Message() const { return QString::fromUtf8(what()); }
};

// What a cache entry records of the file it was drawn from, so that it is
// never shown after the file has changed.
struct TThumbnailFileStamp {
    QString name;        // the file's name as the task gave it
    qint64 mtimeNs = 0;  // modification time in nanoseconds since the epoch
    qint64 size = 0;     // bytes
};
// The file's stamp; false when it cannot be examined.
bool ThumbnailFileStamp(const QString& fileName, TThumbnailFileStamp& stamp);

// The reader's cache key of a page: the MD5 digest, 32 lower-case hex
// digits, of the lower-cased UTF-8 file name followed by the decimal page.
QString ReaderThumbnailCacheKey(const QString& fileName, int pageIndex);

// The size-class digit of a requested width ("" up to 256, "1" to "4" above).
QString ThumbnailSizeClass(int width);

// Reads a cache entry's bytes: a PNG no wider than its class allows (and
// within the pixel budget), whose text chunks record expected (when given).
// The image is premultiplied 32-bit. False, image null, otherwise.
bool DecodeThumbnailCacheEntry(const QByteArray& bytes, int width, const TThumbnailFileStamp* expected,
                               QImage& image);
// The PNG bytes of an entry, with the stamp in its text chunks.
QByteArray EncodeThumbnailCacheEntry(const QImage& bitmap, const TThumbnailFileStamp& stamp);

class TThumbnailCache {
public:
    // Creates the folder with its missing parents (the last one 0700);
    // EStructuredStorage when it does not exist afterwards.
    explicit TThumbnailCache(const QString& folder);

    const QString Folder;

    // The entry's file: Folder + class digit + key; empty for a key that is
    // no plain leaf name.
    QString FileOf(const QString& key, int width) const;
    // True and the thumbnail when the entry of key and width's class
    // decodes and, with forFile, was drawn from the file as it is now.
    // height is not used.
    bool LoadThumbnail(const QString& key, int width, int height, QImage& bitmap,
                       const QString& forFile = {}) const;
    // Writes the entry (through a temporary file that replaces it when
    // complete), recording forFile's stamp. height is not used.
    bool SaveThumbnail(const QString& key, int width, int height, const QImage& bitmap,
                       const QString& forFile = {}) const;
    // Deletes the key's file in every size class, and its failure record;
    // missing ones are ignored.
    void DeleteEntry(const QString& key) const;

    // Failure records: the files (pages) the program could not draw (the
    // provider refused them: encrypted without an empty password, damaged,
    // no picture; or it drew no page of them and no picture class read them),
    // so that such a file is not opened again each time its thumbnail is
    // asked for. One per key, for
    // every size, in the folder "fail" (Folder + "fail/" + key), holding
    // forFile's stamp the way the entries do; a record no longer matching the
    // file as it is now is ignored, so a changed file is tried again.
    // The record's file; empty for a key that is no plain leaf name.
    QString FailureFileOf(const QString& key) const;
    // True when the key's record was written for forFile as it is now.
    bool HasFailure(const QString& key, const QString& forFile) const;
    // Records that forFile, as it is now, was refused.
    bool SaveFailure(const QString& key, const QString& forFile) const;
};

// Test seam: called by a worker with each task before processing it.
using TThumbnailProcessHook = std::function<void(TCustomGetShellFileThumbnailTask& task)>;
void SetThumbnailProcessHook(TThumbnailProcessHook hook);

// What a worker keeps between tasks: its provider and its icon lookup,
// made on first need.
struct TThumbnailWorkerTools;
struct TThumbnailWorkerToolsDeleter {
    void operator()(TThumbnailWorkerTools* tools) const;
};
using TThumbnailWorkerToolsPtr = std::unique_ptr<TThumbnailWorkerTools, TThumbnailWorkerToolsDeleter>;
// Processes one task as a worker does, on the calling thread.
void ProcessThumbnailTask(TCustomGetShellFileThumbnailTask& task, TThumbnailWorkerToolsPtr& tools);

class TGetShellFileThumbnailTaskExecuteThread;

// The queue and the three workers. Made, used and destroyed on one thread
// with an event loop, where the completions arrive as queued calls.
class TGetShellFileThumbnailTaskExecuteThreadPool {
public:
    static constexpr int ThreadCount = 3;
    // With holdWorkers the workers take no task until ReleaseWorkers.
    explicit TGetShellFileThumbnailTaskExecuteThreadPool(bool holdWorkers = false);
    ~TGetShellFileThumbnailTaskExecuteThreadPool();
    TGetShellFileThumbnailTaskExecuteThreadPool(const TGetShellFileThumbnailTaskExecuteThreadPool&) = delete;
    TGetShellFileThumbnailTaskExecuteThreadPool& operator=(const TGetShellFileThumbnailTaskExecuteThreadPool&) = delete;

    void AddTask(const TThumbnailTaskPtr& task);
    // Marks the task cancelled; drops it when it is still queued.
    void CancelTask(const TThumbnailTaskPtr& task);
    // Drops every queued task; the tasks being processed end without completion.
    void Clear();
    void ReleaseWorkers();

    // Tasks queued now (for tests).
    int QueuedCount() const;
    // Waits up to timeoutMs until no task is queued (while the workers are
    // held, queued ones do not count) and no worker holds one; every
    // completion has been posted by then. False on timeout (for tests).
    bool WaitUntilIdle(int timeoutMs) const;

    struct TShared;

private:
    std::shared_ptr<TShared> shared_;
    std::vector<std::unique_ptr<TGetShellFileThumbnailTaskExecuteThread>> threads_;
    std::unique_ptr<QObject> receiver_;
};

class TGetShellFileThumbnailTaskExecuteThread {
public:
    TGetShellFileThumbnailTaskExecuteThread(std::shared_ptr<TGetShellFileThumbnailTaskExecuteThreadPool::TShared> queue,
                                            int index);
    ~TGetShellFileThumbnailTaskExecuteThread();
    // Sets SkipCompletion under the queue's lock.
    void CancelCurrent();

private:
    void run();
    std::shared_ptr<TGetShellFileThumbnailTaskExecuteThreadPool::TShared> queue_;
    int index_;
    std::thread thread_;
};

// An image list of one thumbnail size whose images are the thumbnails of
// files, asked for by a list view.
class TShellFileThumbnailImageList : public QObject {
    Q_OBJECT
public:
    TShellFileThumbnailImageList(int width, int height, QObject* parent = nullptr);
    ~TShellFileThumbnailImageList() override;

    int Width() const { return width_; }
    int Height() const { return height_; }
    // The file's image index: -1 while it is being made or when it could not
    // be; a file not asked for before is queued.
    int GetThumbnailIndex(const QString& fileName, const QVariant& userData = {});
    // Pending requests dropped, running ones end without completion.
    void Clear();
    int Count() const { return int(images_.size()); }
    QImage Image(int index) const { return images_.value(index); }
    // The pool, made on first need (for tests).
    TGetShellFileThumbnailTaskExecuteThreadPool* Pool() const { return pool_.get(); }
    // Workers of a pool made later wait for ReleaseWorkers (for tests).
    void SetHoldWorkers(bool hold) { holdWorkers_ = hold; }
    // How many tasks the list has queued (for tests).
    int RequestCount() const { return requests_; }

    // Fits the thumbnail into width x height, centred, on transparency.
    static QImage FitThumbnail(const QImage& bitmap, int width, int height);

signals:
    void OnThumbnailAdded(int index, const QVariant& userData);
    // Without a receiver of OnThumbnailAdded: the images changed.
    void Changed();

private:
    void ThumbnailDone(const TThumbnailTaskPtr& task);

    int width_, height_;
    // Lower-cased name -> image index or -1.
    QMap<QString, int> FileMap;
    std::unique_ptr<TGetShellFileThumbnailTaskExecuteThreadPool> pool_;
    QList<QImage> images_;
    bool holdWorkers_ = false;
    int requests_ = 0;
};

} // namespace tessivo::shellsvc
