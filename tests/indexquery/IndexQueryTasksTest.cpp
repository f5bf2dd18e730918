// The index's query tasks on threads of their own: cancelled dumps over
// 200,000 items end at once, grouped results equal the sqlite3 program's
// GROUP BY over the same database, the folders tree, an older query's
// completion never filling a newer list, values as text, and a burst of
// cancelled tasks while the window thread reads rows.

#include "BigIndexFixture.h"
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "core/config/ProgramPaths.h"
#include "shellsvc/searchindex/tasks/QueryTasks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSemaphore>
#include <QTimeZone>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace tessivo;
using namespace tessivo::searchindex;
using namespace tessivo::test;

namespace {

// Each test builds a task with one of the factories, gives it a database through onIndex and
// starts it on a thread. runTask turns an event loop until the completion comes, timing the run
// and any cancel, and the test then reads the results out of the task object. Expected values come
// from the sqlite3 program, from literal lists, or from small databases written by the test.
// Teardown keeps one order: the thread is waited for first, then the events it posted are
// delivered, and only after that do checks on freed tasks hold.
struct TaskRun {
    bool completed = false;
    // Counted from just before the start to the completion; it stays -1 when no completion came in
    // time.
    qint64 ms = -1;
    // From the cancel request to the completion. It stays -1 when no cancel was asked for, or when
    // the completion came before the cancel timer fired.
    qint64 cancelMs = -1;
};

// Lets the threads that ended go (their deletion is queued to this thread).
// A thread's end queues the completion and then its deletion: a caller that
// had the completion waits for the thread first, so both were queued.
void freeEndedThreads()
{
    // Queued calls go first, because a call delivered here may itself post a deletion, which the
    // second pass then carries out. The other way round such a deletion would stay pending.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    // Asked for by type, deferred deletions are carried out here although no event loop is
    // running; a plain processEvents would leave them waiting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs the task as a window does, cancelling it after cancelAfter ms when
// that is 0 or more; waits for its completion.
TaskRun runTask(const TQueryTaskPtr& task, int cancelAfter = -1)
{
    // The context of the completion and of the cancel timer. It dies with this function, so a
    // cancel timer still pending after an early completion is dropped and its lambda never touches
    // locals that are gone.
    QObject receiver;
    QEventLoop loop;
    QElapsedTimer clock;
    TaskRun r;
    qint64 cancelAt = -1;
    // Started before the task, so ms includes the thread's start and the time the completion
    // waited in the queue.
    clock.start();
    StartQueryTask(task, &receiver, [&](const TQueryTaskPtr&) {
        r.ms = clock.elapsed();
        r.completed = true;
        loop.quit();
    });
    // With 0 the timer fires once the loop turns, which is after the task was started; -1 leaves
    // the task alone.
    if (cancelAfter >= 0)
        QTimer::singleShot(cancelAfter, &receiver, [&] {
            if (r.completed)
                return;
            // Read before the cancel is sent, so time spent inside CancelQueryTask counts as part
            // of cancelMs.
            cancelAt = clock.elapsed();
            CancelQueryTask(task);
        });
    // A completion that never comes ends the wait (and fails the test)
    // rather than hanging it.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    // A quit before exec is lost, so entering the loop after the completion had already come would
    // wait for the 120 second timer.
    if (!r.completed)
        loop.exec();
    // A cancel sent at 52 ms with the completion at 60 ms gives 8.
    if (cancelAt >= 0 && r.completed)
        r.cancelMs = r.ms - cancelAt;
    // The pointer is null if the thread object is already deleted. The wait has no time limit, so
    // it is done only after a completion; a task that never completed would hang the test here.
    if (QPointer<TExecuteQueryThread> thread = task->Thread; thread && r.completed)
        thread->wait();
    freeEndedThreads();
    return r;
}

// Returns the same concrete type it was given, so a test can read Recordset, Values or FolderItems
// without a cast. The path has to be set before the task is started.
template <class Task>
std::shared_ptr<Task> onIndex(std::shared_ptr<Task> task, const QString& database)
{
    task->DatabasePath = database;
    return task;
}

// Makes an SQL literal for the sqlite3 program by doubling each quote: /data/o'brien's/x becomes
// '/data/o''brien''s/x'.
QString quotedSql(QString s) { return QLatin1Char('\'') + s.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\''); }

// The tree as lines of "depth text".
QStringList treeLines(const TFolderTreeNode* node, int depth = 0)
{
    if (!node)
        return {};
    // A node comes before its children, and they stand one level deeper, so one flat list pins the
    // texts, the nesting and the order of siblings at once.
    QStringList out{QString::number(depth) + QLatin1Char(' ') + node->Text};
    for (const auto& c : node->Children)
        out << treeLines(c.get(), depth + 1);
    return out;
}

// --- cancelling over 200,000 items ---------------------------------------------------

TEST(IndexQueryTasks, CancelledDumpOfTheWholeIndexEndsAtOnce)
{
    ensureApplication();
    const QString db = bigIndexPath();
    // Sorted by a property: every row's title is looked up, so the query
    // runs long enough (seconds unoptimised) to be cancelled midway.
    const std::vector<TIndexSort> byTitle{{QStringLiteral("System.Title"), false}};
    const QStringList columns{QStringLiteral("System.ItemNameDisplay")};

    // An empty scope takes in the whole index, which the row count below confirms. This
    // uncancelled run is the yardstick for the cancelled ones.
    auto whole = onIndex(NewDumpFolderTask({}, columns, byTitle), db);
    const TaskRun full = runTask(whole);
    ASSERT_TRUE(full.completed);
    ASSERT_TRUE(whole->Succeeded) << whole->Error.toStdString();
    ASSERT_EQ(whole->Recordset->RowCount(), kBigIndexItems);
    whole->Recordset->MoveFirst();
    EXPECT_EQ(whole->Recordset->Fields(0).toString(), QStringLiteral("file0.pdf")); // "Title 0"
    ASSERT_GT(full.ms, 200) << "the uncancelled query must outlast the cancel for the check to mean anything";

    // A query that ran to its end would complete about full.ms - 50 ms after
    // the cancel; an interrupted one within 200 ms. Half the full run tells
    // them apart however loaded the machine is (both slow down together).
    const qint64 bound = std::max<qint64>(200, full.ms / 2);
    int within200 = 0;
    for (int i = 0; i < 20; ++i) {
        auto task = onIndex(NewDumpFolderTask({}, columns, byTitle), db);
        const TaskRun r = runTask(task, 50);
        ASSERT_TRUE(r.completed) << "run " << i;
        EXPECT_TRUE(task->Cancelled) << "run " << i;
        EXPECT_FALSE(task->Succeeded) << "run " << i;
        // A cancelled task carries an error text, unlike a query that merely found no rows, which
        // leaves Error empty. A caller that wants to stay quiet about a cancel has to look at
        // Cancelled.
        EXPECT_EQ(task->Error, QStringLiteral("the query was cancelled")) << "run " << i;
        EXPECT_EQ(task->Recordset, nullptr) << "run " << i;
        EXPECT_GE(r.cancelMs, 0) << "run " << i;
        // With a full run of 3000 ms the bound is 1500, while a query that ignored the cancel
        // would need about 2950 more. With 300 ms the bound is 200 against about 250.
        EXPECT_LT(r.cancelMs, bound) << "run " << i << ": the uncancelled query took " << full.ms << " ms";
        // Only counted for the test report, not asserted: on a slow machine the bound grows past
        // 200 ms and a slower cancel is still accepted.
        within200 += r.cancelMs < 200 ? 1 : 0;
    }
    RecordProperty("uncancelledMs", int(full.ms));
    RecordProperty("cancelledWithin200ms", within200);
}

// --- grouped results against the sqlite3 program -------------------------------------------------

TEST(IndexQueryTasks, GroupedResultsEqualTheSqliteProgramsGroupBy)
{
    TESSIVO_REQUIRE_TOOL("sqlite3");
    ensureApplication();
    const QString db = bigIndexPath();

    auto types = onIndex(NewFileTypesTask(), db);
    ASSERT_TRUE(runTask(types).completed);
    ASSERT_TRUE(types->Succeeded) << types->Error.toStdString();
    EXPECT_EQ(types->FileTypes,
              sqliteLines(db, "SELECT ext FROM items WHERE ext <> '' GROUP BY ext ORDER BY ext COLLATE NOCASE, ext"));
    // The literal list guards against both sides agreeing on a wrong or empty result.
    EXPECT_EQ(types->FileTypes, (QStringList{".doc", ".pdf", ".txt"}));

    auto folders = onIndex(NewFoldersTask({".pdf"}), db);
    ASSERT_TRUE(runTask(folders).completed);
    ASSERT_TRUE(folders->Succeeded) << folders->Error.toStdString();
    QStringList expected;
    // The table stores folders without a closing separator and the task returns them with one, so
    // it is added before comparing.
    for (const QString& f : sqliteLines(db, "SELECT folder FROM items WHERE ext = '.pdf' GROUP BY folder"))
        expected << f + QLatin1Char('/');
    // Sorted after the separator was added, because it changes the order: "/a" sorts before "/a
    // b", but "/a b/" sorts before "/a/", a space being lower than a slash.
    expected.sort(Qt::CaseSensitive);
    EXPECT_EQ(folders->FolderItems, expected);
    EXPECT_EQ(folders->FolderItems.size(), 700); // 70 dNN of .pdf files, 10 sM each, but d05/s0, and the quoted one
    EXPECT_TRUE(folders->FolderItems.contains(QStringLiteral("/data/o'brien's/x/")));

    // Filter values, in the whole index and in a folder whose name holds a
    // quote (a bound value: the quote changes nothing).
    struct Case {
        TResultsScope scope;
        // The scope again, written by hand as SQL. The two must be changed together or the
        // comparison means nothing.
        QString where;
        bool someWithout;
    };
    // The first case limits by type alone, the second by types and one exact folder, the third by
    // a folder with its subfolders and no type. The slash before the % in the third keeps a
    // sibling such as /data/d030 out.
    const std::vector<Case> cases = {
        {{{".pdf"}, "", false, ""}, "items.ext = '.pdf'", true},
        {{{".pdf", ".txt"}, "/data/o'brien's/x", false, ""},
         "items.ext IN ('.pdf', '.txt') AND items.folder = " + quotedSql("/data/o'brien's/x"), true},
        {{{}, "/data/d03", true, ""}, "(items.folder = '/data/d03' OR items.folder LIKE '/data/d03/%')", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where.toStdString());
        auto filter = onIndex(NewFilterItemsTask(c.scope, QStringLiteral("System.Author")), db);
        ASSERT_TRUE(runTask(filter).completed);
        ASSERT_TRUE(filter->Succeeded) << filter->Error.toStdString();
        const QStringList values = sqliteLines(
            db, "SELECT p.value FROM items JOIN props p ON p.item = items.id AND p.name = 'System.Author' WHERE " + c.where +
                    " AND p.value <> '' GROUP BY p.value ORDER BY p.value COLLATE NOCASE, p.value");
        EXPECT_EQ(filter->Values, values);
        EXPECT_FALSE(filter->Values.isEmpty());
        EXPECT_FALSE(filter->Values.contains(QString()));
        // Counts the items that have no row at all for the property, which a plain join would
        // silently leave out.
        const QStringList withoutAuthor = sqliteLines(
            db, "SELECT count(*) FROM items WHERE " + c.where +
                    " AND NOT EXISTS (SELECT 1 FROM props p WHERE p.item = items.id AND p.name = 'System.Author')");
        EXPECT_EQ(filter->HasNull, withoutAuthor.value(0).toInt() > 0);
        // Pins the flag to a known value as well, so the cases are sure to cover both true and
        // false.
        EXPECT_EQ(filter->HasNull, c.someWithout);

        // The dump of the same scope has the same items.
        auto dump = onIndex(NewDumpFolderTask(c.scope, {QStringLiteral("System.ItemNameDisplay")}, {}), db);
        ASSERT_TRUE(runTask(dump).completed);
        ASSERT_TRUE(dump->Succeeded) << dump->Error.toStdString();
        // If sqlite3 printed nothing, value(0) is an empty string, which equals no number, so the
        // check fails rather than passing on 0.
        EXPECT_EQ(QString::number(dump->Recordset->RowCount()),
                  sqliteLines(db, "SELECT count(*) FROM items WHERE " + c.where).value(0));
    }
}

// --- edge cases on small indexes ----------------------------------------------------------

TEST(IndexQueryTasks, FoldersAndFilterEdgeCases)
{
    ensureApplication();
    struct Case {
        const char* name;
        // An empty list here selects the big shared index instead of a small one written for the
        // case.
        std::vector<TIndexEntry> entries;
        // A factory and not a task, so the task is created only when its case runs.
        std::function<TQueryTaskPtr()> task;
        // Zero or more is passed on to runTask as a delay in ms, -1 means no cancel, and -2 means
        // the task cancels itself on its own thread before it reads.
        int cancelAfter;
        // Gets the task together with the window's list and tree as they stand after the
        // completion was handled.
        std::function<void(const TQueryTaskPtr&, const QStringList& list, const QStringList& tree)> check;
    };
    const QStringList before{"/kept/"};
    const QStringList beforeTree{"0 Index", "1 /", "2 kept"};
    // What a cancelled task must leave behind: the flag, an error text, and the window's earlier
    // list and tree untouched.
    const auto unchanged = [&](const TQueryTaskPtr& t, const QStringList& list, const QStringList& tree) {
        EXPECT_TRUE(t->Cancelled);
        EXPECT_FALSE(t->Error.isEmpty());
        EXPECT_EQ(list, before);
        EXPECT_EQ(tree, beforeTree);
    };
    std::vector<TIndexEntry> many;
    // One folder per item, so results taken by mistake would replace the single kept folder with
    // 3000 others.
    for (int i = 0; i < 3000; ++i)
        many.push_back({QStringLiteral("/m/f%1/x.pdf").arg(i), {}});
    const std::vector<Case> cases = {
        {"a folders task cancelled before it reads leaves tree and list as they were", many,
         [] { return NewFoldersTask({".pdf"}); }, -2, unchanged},
        {"a folders task cancelled while it runs leaves tree and list as they were", {},
         [] { return NewFoldersTask({}); }, 0, unchanged},
        {"no item of the selected types gives the root alone",
         {{"/a/x.txt", {}}, {"/b/y.doc", {}}},
         [] { return NewFoldersTask({".pdf"}); }, -1,
         [](const TQueryTaskPtr& t, const QStringList& list, const QStringList& tree) {
             EXPECT_FALSE(t->Succeeded);
             EXPECT_EQ(t->Error, QString()) << "no rows is no failure";
             EXPECT_EQ(list, QStringList());
             // The task was not cancelled, so its empty list does replace the old one, and the
             // tree shrinks to its root.
             EXPECT_EQ(tree, QStringList{"0 Index"});
         }},
        {"two folders under one",
         {{"/a/b/x.pdf", {}}, {"/a/b/y.pdf", {}}, {"/a/c/z.pdf", {}}, {"/a/c/w.txt", {}}},
         [] { return NewFoldersTask({".pdf"}); }, -1,
         [](const TQueryTaskPtr& t, const QStringList& list, const QStringList& tree) {
             EXPECT_TRUE(t->Succeeded) << t->Error.toStdString();
             // Folder b is listed once for its two matching files, and c is there because of
             // z.pdf; w.txt is not of the selected type.
             EXPECT_EQ(list, (QStringList{"/a/b/", "/a/c/"}));
             EXPECT_EQ(tree, (QStringList{"0 Index", "1 /", "2 a", "3 b", "3 c"}));
         }},
        {"names that sort before the separator and differ in case",
         {{"/a/x.pdf", {}}, {"/a b/x.pdf", {}}, {"/a/k/x.pdf", {}}, {"/A/x.pdf", {}}, {"/r.pdf", {}}},
         [] { return NewFoldersTask({".pdf"}); }, -1,
         [](const TQueryTaskPtr& t, const QStringList& list, const QStringList& tree) {
             EXPECT_TRUE(t->Succeeded) << t->Error.toStdString();
             EXPECT_EQ(list, (QStringList{"/", "/A/", "/a b/", "/a/", "/a/k/"}));
             // The sorted list puts "/a b/" between "/A/" and "/a/", yet k must still hang under
             // a, and A and a must stay two nodes.
             EXPECT_EQ(tree, (QStringList{"0 Index", "1 /", "2 A", "2 a b", "2 a", "3 k"}));
         }},
        {"partly empty values set HasNull and list no empty value",
         {{"/p/1.pdf", {{"System.Author", QStringLiteral("Zed")}}},
          {"/p/2.pdf", {{"System.Author", QString()}}},
          {"/p/3.pdf", {}},
          {"/p/4.pdf", {{"System.Author", QStringLiteral("amy")}}},
          {"/p/5.pdf", {{"System.Author", QStringLiteral("Zed")}}}},
         [] { return NewFilterItemsTask({{".pdf"}, "/p", false, ""}, QStringLiteral("System.Author")); }, -1,
         [](const TQueryTaskPtr& t, const QStringList&, const QStringList&) {
             auto* f = dynamic_cast<TGetFilterItemsTask*>(t.get());
             EXPECT_TRUE(f->Succeeded) << f->Error.toStdString();
             // Two items set the flag here: 2.pdf with an empty author and 3.pdf with none.
             EXPECT_TRUE(f->HasNull);
             // Zed is held by two files but listed once, and amy comes first because case is
             // ignored in the order.
             EXPECT_EQ(f->Values, (QStringList{"amy", "Zed"}));
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No entries: the 200,000 items, whose grouping outlasts a cancel
        // sent at once.
        QString db = c.entries.empty() ? bigIndexPath() : testTempDir() + QStringLiteral("/edge-%1.sqlite").arg(++n);
        QString why;
        if (!c.entries.empty()) {
            ASSERT_TRUE(writeIndex(db, c.entries, why)) << why.toStdString();
        }
        TQueryTaskPtr task = c.task();
        task->DatabasePath = db;
        // The window's list and tree before the task; its completion takes
        // the results unless the task was cancelled.
        QStringList list = before;
        TFolderTree tree;
        BuildFoldersTree(list, tree);
        if (c.cancelAfter == -2)
            // Cancelled on the thread before the body reads anything.
            task->Run = [](TExecuteQueryThread& thread, TCustomExecuteQueryTask& t) {
                // The flag is set before the real body is entered, so the body has to notice it by
                // itself; no cancel arrives from outside.
                t.Cancel();
                RunGroupedQuery(thread, t);
            };
        // Turns -2 into -1, so runTask sends no cancel of its own for a task that cancels itself.
        ASSERT_TRUE(runTask(task, std::max(-1, c.cancelAfter)).completed);
        if (!task->Cancelled)
            if (auto* folders = dynamic_cast<TGetIndexedFoldersTreeTask*>(task.get())) {
                list = folders->FolderItems;
                // The tree already holds the earlier nodes. The expected lines contain no "kept",
                // so building again must replace them, not add to them.
                BuildFoldersTree(list, tree);
            }
        c.check(task, list, treeLines(tree.Root.get()));
    }
}

// --- generations ----------------------------------------------------------------------------

std::atomic<int> countedDumpsFreed{0};
// Counts destructions. The counter is atomic because the last reference to a task may be dropped
// on the task's own thread.
struct CountedDump : TDumpFolderTask {
    ~CountedDump() override { ++countedDumpsFreed; }
};

// A reads 30 rows and is started first; B reads 7 and is started second, but A's completion is
// held back until B's has been handled. The list must end up with B's rows, and A must be freed
// exactly once.
TEST(IndexQueryTasks, AnOlderCompletionNeverFillsOrFreesANewerList)
{
    ensureApplication();
    std::vector<TIndexEntry> entries;
    for (int i = 0; i < 30; ++i)
        entries.push_back({QStringLiteral("/old/a%1.pdf").arg(i), {}});
    for (int i = 0; i < 7; ++i)
        entries.push_back({QStringLiteral("/new/b%1.pdf").arg(i), {}});
    const QString db = testTempDir() + QStringLiteral("/generations.sqlite");
    QString why;
    ASSERT_TRUE(writeIndex(db, entries, why)) << why.toStdString();

    // In the first pass the Cancelled flag is enough to turn A away; in the second only the
    // generation check can do it.
    for (const bool cancelA : {true, false}) {
        SCOPED_TRACE(cancelA ? "A cancelled" : "A superseded");
        countedDumpsFreed = 0;
        // The window: its generations and its list, filled by the current
        // results query alone.
        TQueryGenerations generations;
        std::unique_ptr<TIndexRecordset> list;
        int completions = 0;
        QObject window;
        QEventLoop loop;
        auto completion = [&](const TQueryTaskPtr& t) {
            ++completions;
            // The rows are moved out of the task, so the list owns them and they outlive both task
            // and thread.
            if (!t->Cancelled && generations.IsCurrent(*t))
                list = std::move(static_cast<TDumpFolderTask*>(t.get())->Recordset);
            // Waits for both completions, as leaving after B's would miss the late one this test
            // is about.
            if (completions == 2)
                loop.quit();
        };
        // Taken on A's thread and released on the window's. The 60 second limit on the taking side
        // lets A finish even if B never completes.
        QSemaphore bDone;
        auto a = std::make_shared<CountedDump>();
        // Filled in by hand because the factory makes a plain dump task, which would not be
        // counted when freed.
        a->Query = DumpQuery({{".pdf"}, "/old", false, ""}, {QStringLiteral("System.ItemNameDisplay")}, {});
        a->Run = RunDumpFolderQuery;
        a->DatabasePath = db;
        // A's completion waits until B's has come.
        a->BeforeCompletion = [&bDone](TCustomExecuteQueryTask&) { bDone.tryAcquire(1, 60000); };
        generations.Stamp(*a, 1);
        StartQueryTask(a, &window, completion);
        if (cancelA)
            CancelQueryTask(a);

        auto b = onIndex(NewDumpFolderTask({{".pdf"}, "/new", false, ""}, {QStringLiteral("System.ItemNameDisplay")}, {}), db);
        // Stamped with the same number as A, which makes A's generation outdated from here on,
        // before B has even started.
        generations.Stamp(*b, 1);
        StartQueryTask(b, &window, [&](const TQueryTaskPtr& t) {
            completion(t);
            // Released only after B's rows were taken, so A's completion cannot come in between.
            bDone.release();
        });
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
        ASSERT_EQ(completions, 2);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->RowCount(), 7);
        list->MoveFirst();
        EXPECT_EQ(list->Fields(0).toString(), QStringLiteral("b0.pdf"));
        for (QPointer<TExecuteQueryThread> thread : {a->Thread, b->Thread})
            if (thread)
                thread->wait();
        // The test's own references go first; otherwise the tasks would outlive their threads and
        // the count below would still be 0.
        a.reset();
        b.reset();
        freeEndedThreads();
        EXPECT_EQ(countedDumpsFreed.load(), 1);
        // B's rows stay readable after every thread and task went.
        list->MoveNext();
        EXPECT_EQ(list->Fields(0).toString(), QStringLiteral("b1.pdf"));
    }
}

// --- FreeQueryTask ---------------------------------------------------------------------------

TEST(IndexQueryTasks, FreeQueryTaskStopsAndServesTheCompletion)
{
    ensureApplication();
    const QString db = bigIndexPath();
    QObject window;
    bool completed = false;
    TQueryTaskPtr task = onIndex(NewDumpFolderTask({}, {QStringLiteral("System.ItemNameDisplay")},
                                                   {{QStringLiteral("System.Title"), true}}),
                                 db);
    // Watches the task without keeping it alive, since FreeQueryTask clears the only named
    // reference.
    std::weak_ptr<TCustomExecuteQueryTask> watch = task;
    StartQueryTask(task, &window, [&](const TQueryTaskPtr& t) {
        completed = true;
        EXPECT_TRUE(t->Cancelled);
    });
    // No event loop runs in this test, yet the completion has been served by the time the call
    // returns. A caller must therefore be ready for its completion handler to run inside this
    // call.
    FreeQueryTask(task);
    EXPECT_EQ(task, nullptr);
    EXPECT_TRUE(completed);
    freeEndedThreads();
    // Holds only after the ended thread was freed, because until then the thread may still keep
    // the task.
    EXPECT_TRUE(watch.expired());

    TQueryTaskPtr none;
    FreeQueryTask(none); // nothing happens for no task
}

// A window that closes while its task runs: the thread keeps the task and
// its rows alive to its end, no completion reaches the window, and both go
// with the thread.
TEST(IndexQueryTasks, AWindowClosingWhileItsTaskRunsFreesNothingTheThreadUses)
{
    ensureApplication();
    const QString db = testTempDir() + QStringLiteral("/closing.sqlite");
    QString why;
    ASSERT_TRUE(writeIndex(db, {{"/x/a.pdf", {}}, {"/x/b.pdf", {}}}, why)) << why.toStdString();
    auto task = onIndex(NewDumpFolderTask({{".pdf"}, "/x", false, ""}, {QStringLiteral("System.ItemNameDisplay")}, {}), db);
    // Holds the thread after its query and before its completion, so the window is certain to be
    // gone when the completion is due.
    QSemaphore closed;
    int rowsSeen = -1;
    task->BeforeCompletion = [&](TCustomExecuteQueryTask& t) {
        closed.tryAcquire(1, 60000);
        // The window is gone: the rows are still the thread's to read.
        auto& rows = *static_cast<TDumpFolderTask&>(t).Recordset;
        // Set to 0 from -1 here, so a hook that never ran can be told from one that saw no rows.
        rowsSeen = 0;
        for (rows.MoveFirst(); !rows.Eof(); rows.MoveNext())
            rowsSeen += rows.Fields(0).toString().endsWith(QStringLiteral(".pdf")) ? 1 : 0;
    };
    auto* window = new QObject;
    bool completed = false;
    StartQueryTask(task, window, [&](const TQueryTaskPtr&) { completed = true; });
    // Both watchers are taken before the reset, while the task can still be reached through its
    // pointer.
    QPointer<TExecuteQueryThread> thread = task->Thread;
    std::weak_ptr<TCustomExecuteQueryTask> watch = task;
    task.reset();
    // The window goes before the semaphore is released; in the other order the completion could
    // still find its receiver.
    delete window;
    closed.release();
    ASSERT_TRUE(thread);
    thread->wait();
    freeEndedThreads();
    EXPECT_FALSE(completed);
    EXPECT_EQ(rowsSeen, 2);
    EXPECT_TRUE(thread.isNull());
    EXPECT_TRUE(watch.expired());
}

// A failed query says why, apart from "no rows"; a missing index too.
TEST(IndexQueryTasks, FailuresSayWhy)
{
    ensureApplication();
    const QString db = testTempDir() + QStringLiteral("/small.sqlite");
    QString why;
    ASSERT_TRUE(writeIndex(db, {{"/x/a.pdf", {}}}, why)) << why.toStdString();

    auto unknown = onIndex(NewFilterItemsTask({}, QStringLiteral("No.Such.Property")), db);
    ASSERT_TRUE(runTask(unknown).completed);
    EXPECT_FALSE(unknown->Succeeded);
    EXPECT_TRUE(unknown->Error.contains(QStringLiteral("No.Such.Property"))) << unknown->Error.toStdString();

    auto none = onIndex(NewDumpFolderTask({{".pdf"}, "/nowhere", false, ""}, {}, {}), db);
    ASSERT_TRUE(runTask(none).completed);
    EXPECT_FALSE(none->Succeeded);
    // No rows means Succeeded is false with an empty Error, so a caller must read Error to tell
    // this from a failure.
    EXPECT_EQ(none->Error, QString());

    auto missing = onIndex(NewFileTypesTask(), testTempDir() + QStringLiteral("/no/such/folder/index.sqlite"));
    ASSERT_TRUE(runTask(missing).completed);
    EXPECT_FALSE(missing->Succeeded);
    EXPECT_FALSE(missing->Error.isEmpty());
}

// --- values as text ---------------------------------------------------------------------------

TEST(IndexQueryTasks, VariantToText)
{
    const QDateTime t(QDate(2024, 1, 31), QTime(8, 5, 9), Qt::UTC);
    // Nulls and the raw bytes give the default, while empty text and an empty list give empty
    // text. Inside a list each null becomes the default, hence "a;2;?". The largest unsigned value
    // must not pass through a signed type, and the time at one hour east, 09:05:09 on its own
    // clock, is written as 08:05:09 UTC.
    const struct {
        QVariant value;
        QString def;
        QString text;
    } cases[] = {
        {QVariant(), "-", "-"},
        {QVariant(QMetaType(QMetaType::QString)), "-", "-"},
        {QString("O'Brien"), "-", "O'Brien"},
        {QString(), "-", ""},  // empty text is a value, not a null
        {qint64(1234567), "", "1234567"},
        {qint64(-5), "", "-5"},
        {quint64(18446744073709551615ull), "", "18446744073709551615"},
        {1234.5, "", "1234.5"},
        {true, "", "True"},
        {t, "", "2024/01/31 08:05:09"},
        {t.toTimeZone(QTimeZone(3600)), "", "2024/01/31 08:05:09"},
        {QVariantList{QString("a"), qint64(2), QVariant()}, "?", "a;2;?"},
        {QStringList{"x", "y"}, "", "x;y"},
        {QVariantList{}, "-", ""},
        {QByteArray("\x01\x02", 2), "-", "-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VariantToText(c.value, c.def), c.text) << c.value.typeName();

    // Numbers never take the locale's grouping or decimal comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(VariantToText(1234567.25), QStringLiteral("1234567.25"));
    EXPECT_EQ(VariantToText(qint64(1234567)), QStringLiteral("1234567"));
    // The default locale belongs to the whole process, so tests that run later must not be left
    // with the German one.
    QLocale::setDefault(QLocale::c());
}

// --- the probe ---------------------------------------------------------------------------------

// What outside checks see: each kind of task through tessivo-probe over the
// user's index, one JSON line for the result and one for the run.
TEST(IndexQueryTasks, TheProbeRunsEachKindAsTheBrowserWill)
{
    // The probe is given no database path, so the index has to lie where it looks by default.
    const QString db = GetUserDataFolder() + QStringLiteral("SearchIndex.sqlite");
    QString why;
    ASSERT_TRUE(writeIndex(db,
                           {{"/a/b/x.pdf", {{"System.Author", QStringLiteral("Ann")}}},
                            {"/a/b/y.pdf", {{"System.Author", QString()}}},
                            {"/a/c'd/z.pdf", {}},
                            {"/a/c'd/w.txt", {{"System.Author", QStringLiteral("Bob")}}}},
                           why))
        << why.toStdString();
    const auto run = [](const QStringList& args, int exitCode = 0) {
        const ProcessResult r = runProcess(probePath(), QStringList{"index", "task"} + args);
        EXPECT_EQ(r.exitCode, exitCode) << args.join(' ').toStdString() << r.err.toStdString();
        std::vector<QJsonObject> lines;
        // Blank lines are skipped, but a line that is not JSON becomes an empty object and so
        // still upsets the line count.
        for (const QByteArray& line : r.out.split('\n'))
            if (!line.trimmed().isEmpty())
                lines.push_back(QJsonDocument::fromJson(line).object());
        return lines;
    };
    auto lines = run({"filetypes"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["fileTypes"].toArray(), QJsonArray({".pdf", ".txt"}));
    EXPECT_TRUE(lines[1]["succeeded"].toBool());
    EXPECT_EQ(lines[1]["cancelMs"].toInt(), -1);

    lines = run({"folders", "--exts", ".pdf"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["folders"].toArray(), QJsonArray({"/a/b/", "/a/c'd/"}));
    const auto child = [](const QJsonObject& node, int i) { return node["children"].toArray()[i].toObject(); };
    const QJsonObject tree = lines[0]["tree"].toObject();
    EXPECT_EQ(tree["text"].toString(), QStringLiteral("Index"));
    EXPECT_EQ(child(tree, 0)["text"].toString(), QStringLiteral("/"));
    // The way down is Index, then "/", then a, whose second child is c'd after b. The path keeps
    // its closing separator.
    EXPECT_EQ(child(child(child(tree, 0), 0), 1)["path"].toString(), QStringLiteral("/a/c'd/"));

    lines = run({"filter", "System.Author", "--folder", "/a", "--subfolders"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["values"].toArray(), QJsonArray({"Ann", "Bob"}));
    // y.pdf has an empty author and z.pdf has none, so the flag is set although two names were
    // found.
    EXPECT_TRUE(lines[0]["hasNull"].toBool());

    lines = run({"dump", "--folder", "/a/c'd", "--exts", ".pdf,.txt", "--columns", "System.ItemNameDisplay"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["rows"].toInt(), 2);
    // w.txt comes first although it was written to the index after z.pdf.
    EXPECT_EQ(lines[0]["first"].toObject()["System.ItemNameDisplay"].toString(), QStringLiteral("w.txt"));

    // A failed task gives exit code 1 but still prints both lines, the reason standing in the
    // second.
    lines = run({"filter", "No.Such.Property"}, 1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(lines[1]["succeeded"].toBool());
    EXPECT_TRUE(lines[1]["error"].toString().contains(QStringLiteral("No.Such.Property")));
}

// --- a burst -----------------------------------------------------------------------------------

// Fifty tasks started and cancelled at once while the window thread reads
// rows of an earlier result; run under ThreadSanitizer as well.
TEST(IndexQueryTasks, BurstOfCancelledTasksWhileTheWindowReadsRows)
{
    ensureApplication();
    const QString db = bigIndexPath();
    auto open = onIndex(NewDumpFolderTask({{".pdf"}, "/data/d03", true, ""}, {QStringLiteral("System.ItemNameDisplay"),
                                                                             QStringLiteral("System.Author")},
                                          {}),
                        db);
    ASSERT_TRUE(runTask(open).completed);
    ASSERT_TRUE(open->Succeeded) << open->Error.toStdString();
    // A reference into the task's own rows, so open has to stay alive until the reading below is
    // done.
    TIndexRecordset& rows = *open->Recordset;

    QObject window;
    QEventLoop loop;
    int completions = 0;
    std::vector<TQueryTaskPtr> tasks;
    for (int i = 0; i < 50; ++i) {
        TQueryTaskPtr t;
        switch (i % 4) {
        case 0: t = NewFileTypesTask(); break;
        case 1: t = NewFoldersTask({".pdf"}); break;
        case 2: t = NewFilterItemsTask({{".pdf"}, "", false, ""}, QStringLiteral("System.Author")); break;
        default: t = NewDumpFolderTask({}, {QStringLiteral("System.ItemNameDisplay")}, {}); break;
        }
        t->DatabasePath = db;
        StartQueryTask(t, &window, [&](const TQueryTaskPtr&) {
            if (++completions == 50)
                loop.quit();
        });
        tasks.push_back(t);
    }
    int read = 0;
    for (rows.MoveFirst(); !rows.Eof() && read < 2000; rows.MoveNext(), ++read) {
        // Rows 0, 40, 80 and so on to 1960 cancel tasks 0 to 49, so reading 2000 rows cancels each
        // task once.
        if (read % 40 == 0)
            CancelQueryTask(tasks[size_t(read / 40)]);
        ASSERT_TRUE(rows.Fields(0).toString().startsWith(QStringLiteral("file")));
        // Lets completions arrive between two row reads, which is the overlap under test.
        QCoreApplication::processEvents();
    }
    // Fewer rows would leave the last tasks without a cancel and make the check on Cancelled below
    // fail.
    EXPECT_EQ(read, 2000);
    // Half are freed at once, the rest end on their own.
    for (size_t i = 0; i < tasks.size(); i += 2)
        FreeQueryTask(tasks[i]);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    // The completions may have been served already during the reading or by FreeQueryTask; the
    // loop would then wait for its timer in vain.
    if (completions < 50)
        loop.exec();
    EXPECT_EQ(completions, 50);
    for (const TQueryTaskPtr& t : tasks) {
        // The even entries were set to null by FreeQueryTask, so only the odd ones are left to
        // wait for.
        if (t) {
            EXPECT_TRUE(t->Cancelled);
            if (QPointer<TExecuteQueryThread> thread = t->Thread)
                thread->wait();
        }
    }
    tasks.clear();
    freeEndedThreads();
}

} // namespace
