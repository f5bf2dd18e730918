/*
 * Runs searches over the index on a worker thread and hands each finished task to a receiver
 * through its event loop. A task carries a query and a Run function: StartQueryTask gives it to a
 * thread, whose run() opens the index if asked, calls Run and marks the task finished before the
 * completion is queued. Cancelling sets a flag and interrupts the connection attached to the task.
 * The builders below make the queries for file types, folders, filter values and result rows, and
 * the last functions turn values into text and folder lists into a tree.
 */
#include "shellsvc/searchindex/tasks/QueryTasks.h"

#include "core/shell/ShellFunctions.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <algorithm>
#include <set>

namespace tessivo::searchindex {

// --- the task ------------------------------------------------------------------------

TCustomExecuteQueryTask::TCustomExecuteQueryTask() = default;

TCustomExecuteQueryTask::~TCustomExecuteQueryTask()
{
    // The layer belongs to the window thread, wherever the last reference
    // to its task goes.
    if (Overlay)
        Overlay->deleteLater();
}

void TCustomExecuteQueryTask::Cancel()
{
    // The flag goes up before the connection is looked at, while run() attaches first and tests
    // the flag second. Whichever thread is ahead, the cancel is noticed: by the test in run() or
    // by the interrupt here.
    Cancelled = true;
    // Held during Interrupt() too, so run() cannot detach and close the connection in the middle
    // of the call.
    std::lock_guard<std::mutex> lock(connectionLock_);
    if (connection_)
        connection_->Interrupt();
}

// The task only borrows the connection. Passing null detaches it, which must happen before the
// owner closes it.
void TCustomExecuteQueryTask::AttachConnection(TIndexConnection* connection)
{
    std::lock_guard<std::mutex> lock(connectionLock_);
    connection_ = connection;
}

// --- the thread ----------------------------------------------------------------------

TExecuteQueryThread::TExecuteQueryThread(TQueryTaskPtr task) : task_(std::move(task)) {}

TExecuteQueryThread::~TExecuteQueryThread()
{
    // Qt does not allow a QThread to be destroyed while it runs, and run() still uses the members.
    wait();
    (void)task_->Finished.load(std::memory_order_acquire);
}

void TExecuteQueryThread::run()
{
    TCustomExecuteQueryTask& task = *task_;
    // An exception leaving run() would end the program, so each one becomes Succeeded = false with
    // a text in Error.
    try {
        if (task.OpensIndex) {
            manager_ = std::make_unique<TSearchCatalogManager>(task.DatabasePath);
            task.AttachConnection(&manager_->Connection());
        }
        // A cancel that came before the connection did is seen here.
        if (task.Cancelled)
            task.Error = QStringLiteral("the query was cancelled");
        else if (task.Run)
            task.Run(*this, task);
    } catch (const ESearchIndexError& e) {
        task.Succeeded = false;
        task.Error = e.Reason();
    } catch (const std::exception& e) {
        task.Succeeded = false;
        task.Error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        task.Succeeded = false;
        task.Error = QStringLiteral("the query failed");
    }
    // Detaching comes before the manager is released. It waits for the lock a running Cancel()
    // holds, and a later Cancel() finds null and just sets the flag.
    task.AttachConnection(nullptr);
    // Results that were read keep the connection alive on their own.
    manager_.reset();
    // Runs on this worker thread, also after a failure or a cancel, with the manager already gone.
    // It stands outside the try block, so it must not throw.
    if (task.BeforeCompletion)
        task.BeforeCompletion(task);
    // The release store pairs with the acquire loads in the completion and the destructor: whoever
    // sees true also sees the results written before it.
    task.Finished.store(true, std::memory_order_release);
}

void StartQueryTask(const TQueryTaskPtr& task, QObject* receiver, TExecuteQueryThread::Completion completion)
{
    auto* thread = new TExecuteQueryThread(task);
    task->Thread = thread;
    // The completion is queued to the receiver when the thread ends; Qt
    // drops it when the receiver is gone by then. The thread goes after it.
    QObject::connect(thread, &QThread::finished, receiver,
                     [task, completion = std::move(completion)] {
                         (void)task->Finished.load(std::memory_order_acquire);
                         // Called for failed and cancelled tasks as well, so the completion has to
                         // look at Succeeded and Error itself.
                         if (completion)
                             completion(task);
                     },
                     Qt::QueuedConnection);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater, Qt::QueuedConnection);
    // Started last: a short query could otherwise end before the connections exist, and its
    // completion would be lost.
    thread->start();
}

// Returns at once. The thread ends later and its completion still arrives.
void CancelQueryTask(const TQueryTaskPtr& task)
{
    if (task)
        task->Cancel();
}

// Cancels the task and returns only when its thread has ended and been deleted. The local event
// loop keeps handling events meanwhile, so other handlers can run during this call.
void FreeQueryTask(TQueryTaskPtr& task)
{
    if (!task)
        return;
    task->Cancel();
    // The queued deleteLater may delete the thread while the loop below runs. The QPointer then
    // turns null, which is why it is tested again afterwards.
    QPointer<TExecuteQueryThread> thread = task->Thread;
    if (thread) {
        QEventLoop loop;
        // Connected before isFinished() is asked: a thread ending between the two lines still has
        // its quit queued, so the loop cannot wait forever.
        QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        if (!thread->isFinished())
            loop.exec();
        // finished is emitted from the ending thread itself, so wait() covers the remainder of its
        // shutdown.
        if (thread)
            thread->wait();
        // The completion, queued as the thread ended, runs now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        // Deleting a QObject also removes events still posted to it, so a pending deleteLater does
        // no harm, and a null pointer is ignored.
        delete thread.data();
    }
    task.reset();
}

// Each kind has its own counter. Of two tasks stamped with the same kind, the second gets the
// higher number and the first stops being current, while tasks of other kinds are unaffected.
void TQueryGenerations::Stamp(TCustomExecuteQueryTask& task, int kind)
{
    task.Kind = kind;
    task.Generation = ++current_[kind];
}

// Lets a completion drop results that a newer task of the same kind has replaced. A kind that was
// never stamped is not current.
bool TQueryGenerations::IsCurrent(const TCustomExecuteQueryTask& task) const
{
    const auto it = current_.find(task.Kind);
    return it != current_.end() && it->second == task.Generation;
}

// --- the bodies ------------------------------------------------------------------------

namespace {

// Runs the task's query with the task's flag as cancel check; the rows when
// there are any.
std::unique_ptr<TIndexRecordset> runTaskQuery(TExecuteQueryThread& thread, TCustomExecuteQueryTask& task)
{
    TSearchCatalogManager& manager = thread.Manager();
    // Stays false if GenerateSQL refuses the query and the function returns early.
    task.Succeeded = false;
    TIndexStatement st;
    if (!manager.GenerateSQL(task.Query, st)) {
        task.Error = manager.LastError();
        return nullptr;
    }
    std::unique_ptr<TIndexRecordset> rows;
    // True only when there is at least one row. A query that matches nothing gives false with an
    // empty Error, which is how callers tell it from a failure.
    task.Succeeded = manager.ExecuteQuery(st, rows, [&task](TSearchCatalogManager&) { return task.Cancelled.load(); });
    if (!task.Succeeded)
        task.Error = manager.LastError();
    return rows;
}

// The folder of a file's address, with its trailing separator; "" when the
// address names no local file.
QString folderOfUrl(const QString& url)
{
    QString path;
    if (DynPathCreateFromUrlAlloc(url, path) != S_OK || path.isEmpty())
        return {};
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    // Keeps the slash: "/home/a/b.pdf" has its last one at index 7, so left(8) gives "/home/a/".
    return slash < 0 ? QString() : path.left(slash + 1);
}

} // namespace

// Collects the rows according to the concrete type of the task. With no rows, the task's lists
// stay as they were.
void RunGroupedQuery(TExecuteQueryThread& thread, TCustomExecuteQueryTask& task)
{
    std::unique_ptr<TIndexRecordset> rows = runTaskQuery(thread, task);
    if (!task.Succeeded || !rows)
        return;
    if (auto* types = dynamic_cast<TGetIndexedFileTypesListTask*>(&task)) {
        // Extensions go straight into the task, so a cancelled run keeps those read so far, unlike
        // the folders and filter values below.
        for (rows->MoveFirst(); !rows->Eof() && !task.Cancelled; rows->MoveNext()) {
            const QVariant v = rows->Fields(0);
            if (!v.isNull() && !v.toString().isEmpty())
                types->FileTypes << v.toString();
        }
    } else if (auto* folders = dynamic_cast<TGetIndexedFoldersTreeTask*>(&task)) {
        // The set drops repeated folders and puts them in order.
        std::set<QString> paths;
        for (rows->MoveFirst(); !rows->Eof() && !task.Cancelled; rows->MoveNext()) {
            if (rows->Fields(0).isNull())
                continue;
            // Field 0 is the group value and field 1 the address of an item in that folder. The
            // path is taken from the address, not from the display path.
            const QString folder = folderOfUrl(rows->Fields(1).toString());
            if (!folder.isEmpty())
                paths.insert(folder);
        }
        if (!task.Cancelled)
            folders->FolderItems = QStringList(paths.begin(), paths.end());
    } else if (auto* filter = dynamic_cast<TGetFilterItemsTask*>(&task)) {
        QStringList values;
        std::set<QString> seen;
        for (rows->MoveFirst(); !rows->Eof() && !task.Cancelled; rows->MoveNext()) {
            const QVariant v = rows->Fields(0);
            if (v.isNull()) {
                // Empty values are reported by this flag, not as a list entry.
                filter->HasNull = true;
                continue;
            }
            // Different values can share one text, such as times within the same second, so
            // duplicates are dropped by text. The order of the rows is kept.
            const QString text = VariantToText(v);
            if (!text.isEmpty() && seen.insert(text).second)
                values << text;
        }
        if (!task.Cancelled && !values.isEmpty())
            filter->Values = values;
    }
    // A cancel while rows were being read leaves Succeeded true, so the text in Error is what
    // marks the result as incomplete.
    if (task.Cancelled && task.Error.isEmpty())
        task.Error = QStringLiteral("the query was cancelled");
}

// Reads no values here: the recordset moves into the task, and its rows are read later through the
// connection it shares. It is null when the query gave no rows.
void RunDumpFolderQuery(TExecuteQueryThread& thread, TCustomExecuteQueryTask& task)
{
    std::unique_ptr<TIndexRecordset> rows = runTaskQuery(thread, task);
    if (auto* dump = dynamic_cast<TDumpFolderTask*>(&task))
        dump->Recordset = std::move(rows);
}

// --- the queries -----------------------------------------------------------------------

TIndexConditionGroup FileTypesCondition(const QStringList& exts)
{
    TIndexConditionGroup g;
    if (exts.isEmpty()) {
        // Every item but folders.
        g.Terms.push_back({QStringLiteral("System.FileAttributes"), TIndexOp::NotEqual, 16});
        return g;
    }
    QStringList sorted = exts;
    // Sorted and without repeats, the same set of extensions gives the same condition in whatever
    // order it was chosen.
    sorted.sort();
    sorted.removeDuplicates();
    // One matching term is enough, since an item cannot equal two different extensions at once.
    g.Any = true;
    for (const QString& ext : sorted) {
        // ".pdf" is compared for equality, while ".doc%" becomes a Like term. An underscore or an
        // opening bracket also makes it a pattern.
        const bool pattern = ext.contains(QLatin1Char('%')) || ext.contains(QLatin1Char('_')) || ext.contains(QLatin1Char('['));
        g.Terms.push_back({QStringLiteral("System.FileExtension"), pattern ? TIndexOp::Like : TIndexOp::Equal, ext});
    }
    return g;
}

TIndexQuery FileTypesQuery()
{
    TIndexQuery q;
    q.Columns = {QStringLiteral("System.FileExtension")};
    q.GroupOn = QStringLiteral("System.FileExtension");
    q.MaxResults = 1;
    return q;
}

TIndexQuery FoldersQuery(const QStringList& exts)
{
    TIndexQuery q;
    q.Columns = {QStringLiteral("System.ItemURL")};
    q.GroupOn = QStringLiteral("System.ItemFolderPathDisplay");
    q.MaxResults = 1;
    // Without extensions there is no condition at all, whereas FileTypesCondition would add its
    // term leaving out folders.
    if (!exts.isEmpty())
        q.Where = FileTypesCondition(exts);
    return q;
}

namespace {

void applyScope(const TResultsScope& scope, TIndexQuery& q)
{
    q.Where = FileTypesCondition(scope.Exts);
    q.UserQuery = scope.UserQuery;
    // An empty folder and "/" both set no scope, so the whole index is searched.
    if (scope.Folder.size() > 1) {
        q.Scope = scope.Folder;
        // A search text always reaches into subfolders: with SubFolders false, "tax" still gives
        // true, while blanks alone leave it false.
        q.SubFolders = scope.SubFolders || !scope.UserQuery.trimmed().isEmpty();
    }
}

} // namespace

TIndexQuery DumpQuery(const TResultsScope& scope, const QStringList& columns, const std::vector<TIndexSort>& sort)
{
    TIndexQuery q;
    applyScope(scope, q);
    q.Columns = columns;
    // The address is added last, so the caller's columns keep their positions and the address sits
    // at index columns.size().
    q.Columns << QStringLiteral("System.ItemURL");
    // The given sort, or the display name when there is none, applies only without a search text.
    // With one, no sort is passed on.
    if (scope.UserQuery.trimmed().isEmpty())
        q.Sort = sort.empty() ? std::vector<TIndexSort>{{QStringLiteral("System.ItemNameDisplay"), false}} : sort;
    return q;
}

TIndexQuery FilterQuery(const TResultsScope& scope, const QString& property)
{
    TIndexQuery q;
    // Uses the same scope as DumpQuery, so the values offered belong to the items being listed.
    applyScope(scope, q);
    q.Columns = {QStringLiteral("System.FileExtension")};
    q.GroupOn = property;
    // RunGroupedQuery keeps the order of the rows, so this sort is also the order of the filter
    // values.
    q.Sort = {{property, false}};
    q.MaxResults = 1;
    return q;
}

// Like the other New functions, only prepares the task. The caller still has to pass it to
// StartQueryTask.
std::shared_ptr<TGetIndexedFileTypesListTask> NewFileTypesTask()
{
    auto t = std::make_shared<TGetIndexedFileTypesListTask>();
    t->Query = FileTypesQuery();
    t->Run = RunGroupedQuery;
    return t;
}

std::shared_ptr<TGetIndexedFoldersTreeTask> NewFoldersTask(const QStringList& exts)
{
    auto t = std::make_shared<TGetIndexedFoldersTreeTask>();
    t->Query = FoldersQuery(exts);
    t->Run = RunGroupedQuery;
    return t;
}

std::shared_ptr<TDumpFolderTask> NewDumpFolderTask(const TResultsScope& scope, const QStringList& columns,
                                                   const std::vector<TIndexSort>& sort)
{
    auto t = std::make_shared<TDumpFolderTask>();
    t->Query = DumpQuery(scope, columns, sort);
    t->Run = RunDumpFolderQuery;
    return t;
}

std::shared_ptr<TGetFilterItemsTask> NewFilterItemsTask(const TResultsScope& scope, const QString& property)
{
    auto t = std::make_shared<TGetFilterItemsTask>();
    t->Property = property;
    t->Query = FilterQuery(scope, property);
    t->Run = RunGroupedQuery;
    return t;
}

// --- values and folders ----------------------------------------------------------------

QString VariantToText(const QVariant& value, const QString& def)
{
    if (!value.isValid() || value.isNull())
        return def;
    switch (value.typeId()) {
    case QMetaType::QVariantList: {
        QStringList parts;
        // Elements that are null give def: 1, null and "a" with def "-" become "1;-;a".
        for (const QVariant& item : value.toList())
            parts << VariantToText(item, def);
        return parts.join(QLatin1Char(';'));
    }
    case QMetaType::QStringList:
        return value.toStringList().join(QLatin1Char(';'));
    case QMetaType::QDateTime: {
        const QDateTime t = value.toDateTime();
        // Written in UTC, so 14:30 at two hours ahead of UTC comes out as 12:30:00.
        return t.isValid() ? t.toUTC().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")) : def;
    }
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
    case QMetaType::Float:
        // Fifteen digits keep 0.1 as "0.1"; seventeen would show 0.10000000000000001.
        return QString::number(value.toDouble(), 'g', 15);
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return QString::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        // Kept apart from the signed types because values above the signed 64-bit maximum would
        // turn negative there.
        return QString::number(value.toULongLong());
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        // Raw bytes have no text of their own.
        return def;
    default:
        return value.canConvert<QString>() ? value.toString() : def;
    }
}

TFolderTreeNode* TFolderTreeNode::Add(const QString& text, const QString& path)
{
    auto node = std::make_unique<TFolderTreeNode>();
    node->Text = text;
    node->Path = path;
    node->Parent = this;
    Children.push_back(std::move(node));
    // The pointer stays valid when more children are added, as the node itself does not move. It
    // lives as long as its parent keeps it.
    return Children.back().get();
}

void BuildFoldersTree(const QStringList& input, TFolderTree& tree)
{
    // Replaces any earlier tree, so node pointers taken from it are no longer valid.
    tree.Root = std::make_unique<TFolderTreeNode>();
    tree.Root->Text = QStringLiteral("Index");
    tree.Root->Expanded = true;
    QStringList paths;
    // Entries that are not absolute paths are left out. The closing slash makes "/a" and "/a/" the
    // same and keeps "/a/" from being a prefix of "/ab/".
    for (const QString& p : input)
        if (p.startsWith(QLatin1Char('/')))
            paths << (p.endsWith(QLatin1Char('/')) ? p : p + QLatin1Char('/'));
    // With no usable path the tree is the "Index" root alone, without a "/" node.
    if (paths.isEmpty())
        return;
    paths.sort(Qt::CaseSensitive);
    paths.removeDuplicates();
    // Linux paths have one root and no drive part: "/" stands where drives
    // would.
    TFolderTreeNode* top = tree.Root->Add(QStringLiteral("/"), QStringLiteral("/"));
    top->Expanded = true;
    TFolderTreeNode* current = top;
    for (const QString& path : paths) {
        // Climbs to the nearest ancestor of the new path: after "/a/b/", the path "/a/c/" goes up
        // to "/a/". It stops at top at the latest.
        while (current != top && !path.startsWith(current->Path))
            current = current->Parent;
        // Only the names below the current node remain. Parent folders absent from the input get
        // nodes too, and "/" itself leaves no names and adds nothing.
        const QStringList names = path.mid(current->Path.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString& name : names) {
            // Names sorting before "/" (" ", "-", ".") can put a folder's
            // subfolders after a sibling: the existing node is taken again.
            TFolderTreeNode* next = nullptr;
            for (const auto& child : current->Children)
                if (child->Text == name)
                    next = child.get();
            current = next ? next : current->Add(name, current->Path + name + QLatin1Char('/'));
        }
    }
}

} // namespace tessivo::searchindex
