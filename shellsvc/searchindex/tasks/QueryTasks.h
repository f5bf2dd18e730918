#pragma once
// The index's queries off the window thread. A task carries its query, the
// window's cancel flag and its results; a thread of its own opens its own
// connection to the index, runs the task's body and hands the task back to
// the window thread in a queued call. Task and results are shared between
// the window and the thread, so a thread that outlives its window keeps
// what it uses alive.
//
// Cancelling reaches the database: the task's running statement is
// interrupted, so even a grouping over a large index ends at once. Each task
// carries a generation; the window takes a completion only when its
// generation is the current one of its kind, so an older cancelled query
// never fills or frees a newer result list.

#include "shellsvc/searchindex/IndexQuery.h"
#include "shellsvc/searchindex/SearchCatalogManager.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tessivo::searchindex {

class TExecuteQueryThread;

class TCustomExecuteQueryTask {
public:
    TCustomExecuteQueryTask();
    virtual ~TCustomExecuteQueryTask();
    TCustomExecuteQueryTask(const TCustomExecuteQueryTask&) = delete;
    TCustomExecuteQueryTask& operator=(const TCustomExecuteQueryTask&) = delete;

    // The thread that runs the task (window thread only; gone once freed).
    QPointer<TExecuteQueryThread> Thread;
    TIndexQuery Query;
    // At least one row came; read on the window thread after the completion.
    bool Succeeded = false;
    // The body, on the thread.
    std::function<void(TExecuteQueryThread&, TCustomExecuteQueryTask&)> Run;
    // The busy layer over the control the results go to; deleted (on its
    // own thread) with the task.
    QPointer<QObject> Overlay;
    // Set by the window: the body stops and the completion discards.
    std::atomic<bool> Cancelled{false};
    // Why the task failed; empty when it succeeded or found no rows.
    QString Error;
    // Which of the window's queries this is (its kind's count at the start).
    int Kind = 0;
    uint64_t Generation = 0;
    // The index to open; empty: the user's. A body that reads no index
    // (a stand-in) clears OpensIndex.
    QString DatabasePath;
    bool OpensIndex = true;

    // Sets Cancelled and interrupts the statement the task runs now; any
    // thread.
    void Cancel();

    // The thread's connection while the body may use it (interrupted by
    // Cancel); the thread sets and clears it.
    void AttachConnection(TIndexConnection* connection);

    // Set by the thread as it ends (release) and read before the window
    // thread touches the results (acquire): the queued call that carries the
    // completion orders the two as well, but through locks of Qt's own that
    // race checkers cannot see.
    std::atomic<bool> Finished{false};

    // Runs on the thread after the body, before the completion is handed
    // over (tests hold a completion back with it).
    std::function<void(TCustomExecuteQueryTask&)> BeforeCompletion;

private:
    std::mutex connectionLock_;
    TIndexConnection* connection_ = nullptr;
};

using TQueryTaskPtr = std::shared_ptr<TCustomExecuteQueryTask>;

// The extensions found in the index.
class TGetIndexedFileTypesListTask : public TCustomExecuteQueryTask {
public:
    QStringList FileTypes;
};

// The folders that hold indexed items: "/a/b/" each, sorted, one each; the
// window builds its tree from them.
class TGetIndexedFoldersTreeTask : public TCustomExecuteQueryTask {
public:
    QStringList FolderItems;
};

// The rows of a folder or of a search, left open for the window to read.
class TDumpFolderTask : public TCustomExecuteQueryTask {
public:
    std::unique_ptr<TIndexRecordset> Recordset;
};

// The distinct values of one property, in the rows' order; HasNull when some
// items have none.
class TGetFilterItemsTask : public TCustomExecuteQueryTask {
public:
    QString Property;
    bool HasNull = false;
    QStringList Values;
};

// Runs one task. Made by StartQueryTask; ends itself after the completion
// was handed over, unless FreeQueryTask took it over.
class TExecuteQueryThread : public QThread {
public:
    using Completion = std::function<void(const TQueryTaskPtr&)>;
    explicit TExecuteQueryThread(TQueryTaskPtr task);
    ~TExecuteQueryThread() override;

    const TQueryTaskPtr& Task() const { return task_; }
    // The thread's own manager, open while the body runs.
    TSearchCatalogManager& Manager() { return *manager_; }

protected:
    void run() override;

private:
    TQueryTaskPtr task_;
    std::unique_ptr<TSearchCatalogManager> manager_;
};

// Starts the task on a thread of its own; completion runs on receiver's
// thread (never when receiver is gone by then) and gets the task.
void StartQueryTask(const TQueryTaskPtr& task, QObject* receiver, TExecuteQueryThread::Completion completion);

// Cancels a running task without waiting: its completion still comes.
void CancelQueryTask(const TQueryTaskPtr& task);

// Stops a running task at once: sets Cancelled, interrupts its connection,
// waits for its thread while serving queued calls (so the completion runs)
// and frees the thread. The caller's reference is dropped. Nothing for none.
void FreeQueryTask(TQueryTaskPtr& task);

// The window's current generation of each kind of task.
class TQueryGenerations {
public:
    // A new query of the kind: stamps the task and makes it the current one.
    void Stamp(TCustomExecuteQueryTask& task, int kind);
    // Whether the completed task is still its kind's current query.
    bool IsCurrent(const TCustomExecuteQueryTask& task) const;

private:
    std::map<int, uint64_t> current_;
};

// The bodies. Grouped: the file-types, folders and filter-values tasks (by
// the task's class); dump: the rows of TDumpFolderTask.
void RunGroupedQuery(TExecuteQueryThread& thread, TCustomExecuteQueryTask& task);
void RunDumpFolderQuery(TExecuteQueryThread& thread, TCustomExecuteQueryTask& task);

// The queries the browser sends. exts are the selected extensions (".pdf");
// none: every item. A folder of one character or less is the whole index.
TIndexConditionGroup FileTypesCondition(const QStringList& exts);
TIndexQuery FileTypesQuery();
TIndexQuery FoldersQuery(const QStringList& exts);
struct TResultsScope {
    QStringList Exts;
    QString Folder;
    bool SubFolders = false;
    QString UserQuery;
};
TIndexQuery DumpQuery(const TResultsScope& scope, const QStringList& columns, const std::vector<TIndexSort>& sort);
TIndexQuery FilterQuery(const TResultsScope& scope, const QString& property);

// Makes each kind of task with its body.
std::shared_ptr<TGetIndexedFileTypesListTask> NewFileTypesTask();
std::shared_ptr<TGetIndexedFoldersTreeTask> NewFoldersTask(const QStringList& exts);
std::shared_ptr<TDumpFolderTask> NewDumpFolderTask(const TResultsScope& scope, const QStringList& columns,
                                                   const std::vector<TIndexSort>& sort);
std::shared_ptr<TGetFilterItemsTask> NewFilterItemsTask(const TResultsScope& scope, const QString& property);

// The text of an index value: def for null (or what cannot be text), the
// items of a list joined by ";", date-times as "yyyy/MM/dd hh:mm:ss" (UTC),
// numbers without any grouping, whatever the locale.
QString VariantToText(const QVariant& value, const QString& def = QString());

// The folders tree without widgets: one path per node.
struct TFolderTreeNode {
    QString Text;
    QString Path;          // "/a/b/"; "" for the root, "/" for the file system's root
    bool Expanded = false;
    TFolderTreeNode* Parent = nullptr;
    std::vector<std::unique_ptr<TFolderTreeNode>> Children;
    TFolderTreeNode* Add(const QString& text, const QString& path);
};
struct TFolderTree {
    std::unique_ptr<TFolderTreeNode> Root;
    void Clear() { Root.reset(); }
};
// Fills the tree: "Index", under it "/", under that the folders of the
// paths ("/a/b/" each), one node per folder name; paths compare with case.
void BuildFoldersTree(const QStringList& paths, TFolderTree& tree);

} // namespace tessivo::searchindex
