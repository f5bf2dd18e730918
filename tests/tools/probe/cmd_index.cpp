// tessivo-probe index folders [DIR...]
//     The folders to index: with DIRs they are set. Prints {"folders":[...]}.
// tessivo-probe index status
//     {"status":N,"text","reason","items","pending","database"}: N is 3 during
//     a reset, 4 during another crawl, else 0; text its words.
// tessivo-probe index reset | reindex PATTERN | update
//     Crawls (reset empties the index first; reindex re-reads the matching
//     items): {"ok","items","read","failed","skipped","error"}; exit 1 when
//     it failed.
// tessivo-probe index sql|query [--columns C] [--where PROP OP VALUE]...
//     [--scope DIR [--subfolders]] [--sort PROP [--desc]] [--max N]
//     [--group PROP] [USERQUERY]
//     sql prints {"text","sql","binds"}; query prints one line per row
//     (values by column; "group" holds a group's value), then
//     {"result":"rows|none|failed","rows","error"}: exit 0 rows, 3 none,
//     1 failed. OP is =, <>, <, <=, >, >=, LIKE, or IS with VALUE NULL or
//     NOTNULL.
// tessivo-probe index task filetypes|folders|filter PROP|dump [--folder DIR]
//     [--subfolders] [--exts .pdf,...] [--query Q] [--columns C] [--sort PROP
//     [--desc]] [--cancel-after MS]
//     Runs the query on a thread of its own, as the index browser does, and
//     prints its result ({"fileTypes"}, {"folders","tree"}, {"values",
//     "hasNull"} or {"rows","first"}), then {"succeeded","cancelled","error",
//     "ms","cancelMs"}: ms from the start to the completion, cancelMs from the
//     cancel to the completion (-1 without one). Exit 1 when the query
//     failed (not when it was cancelled or found nothing).

#include "Probe.h"

#include "shellsvc/searchindex/SearchCatalogManager.h"
#include "shellsvc/searchindex/tasks/QueryTasks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

using namespace tessivo;
using namespace tessivo::probe;
using namespace tessivo::searchindex;

namespace {

// Command line front end to the search index: runIndex picks a handler by the first word, and the
// results go out as JSON lines. The crawl, status and query handlers each make their own
// TSearchCatalogManager inside a try block, so an ESearchIndexError from making or using it ends
// as a failure message. The task handler instead starts a query task and spins a local event loop
// until its completion arrives. Cell values and binds pass through this converter: null stays
// null, dates become UTC text, and integers become doubles, exact only up to 2^53.
QJsonValue indexJsonValue(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return QJsonValue::Null;
    switch (v.typeId()) {
    case QMetaType::QDateTime: return v.toDateTime().toUTC().toString(Qt::ISODate);
    case QMetaType::LongLong:
    case QMetaType::Int: return double(v.toLongLong());
    case QMetaType::Double: return v.toDouble();
    default: return v.toString();
    }
}

// Fills q from the options for indexQuery. On false, error holds the message and q may be partly
// filled, so the caller must not use it.
bool indexQueryOf(const Args& a, TIndexQuery& q, QString& error)
{
    if (const auto c = a.value("columns"))
        for (const QString& name : c->split(u',', Qt::SkipEmptyParts))
            q.Columns << name.trimmed();
    const QStringList where = a.values("where");
    // The values of all --where options arrive as one flat list, three per condition. With two
    // conditions there are six values, so i takes 0 and 3 and stops at 6. The bound i + 2 keeps
    // where[i + 2] inside the list.
    for (int i = 0; i + 2 < where.size(); i += 3) {
        TIndexCondition c;
        c.Property = where[i];
        // Upper case makes the operator case-insensitive, so "like" and "is" work as well. The
        // error below quotes the word as it was typed.
        const QString op = where[i + 1].toUpper();
        const QString value = where[i + 2];
        // IS is handled before ParseIndexOp because its third word selects the operator and is not
        // a value to compare with. c.Value stays unset for these conditions.
        if (op == QLatin1String("IS")) {
            if (value.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0)
                c.Op = TIndexOp::IsNull;
            else if (value.compare(QLatin1String("NOTNULL"), Qt::CaseInsensitive) == 0)
                c.Op = TIndexOp::IsNotNull;
            else {
                error = QStringLiteral("IS takes NULL or NOTNULL");
                return false;
            }
        } else if (!ParseIndexOp(op, c.Op)) {
            error = QStringLiteral("unknown operator \"%1\"").arg(where[i + 1]);
            return false;
        } else {
            c.Value = value;
        }
        q.Where.Terms.push_back(c);
    }
    // --subfolders is looked at only together with --scope; alone it changes nothing here.
    if (const auto s = a.value("scope")) {
        q.Scope = *s;
        q.SubFolders = a.has("subfolders");
    }
    // --desc is a single flag, so it turns every --sort key descending; mixed directions cannot be
    // asked for.
    for (const QString& s : a.values("sort"))
        q.Sort.push_back({s, a.has("desc")});
    // Without --max the default of TIndexQuery stands. toInt gives 0 for text that is no number,
    // which the range test would accept, so ok has to be tested as well.
    if (const auto m = a.value("max")) {
        bool ok = false;
        q.MaxResults = m->toInt(&ok);
        if (!ok || q.MaxResults < 0) {
            error = QStringLiteral("--max needs a number of 0 or more");
            return false;
        }
    }
    q.GroupOn = a.value("group").value_or(QString());
    // Position 0 is the verb, sql or query. The remaining words are joined with single spaces, so
    // a user query need not be quoted as one argument.
    q.UserQuery = a.positional.mid(1).join(u' ');
    return true;
}

// Runs the crawl named by what; any word other than reset and reindex means update, so runIndex
// must filter the verbs first. It also makes sure that reindex has its pattern at position 1.
int indexCrawl(const Args& a, const QString& what)
{
    QJsonObject out;
    try {
        TSearchCatalogManager manager;
        bool ok = false;
        if (what == QLatin1String("reset"))
            ok = manager.ResetCatalog();
        else if (what == QLatin1String("reindex"))
            ok = manager.ReindexMatchingURLs(a.positional.value(1));
        else
            ok = manager.UpdateCatalog();
        const auto& c = manager.LastCrawl();
        out = {{"ok", ok},
               {"items", double(c.Items)},
               {"read", double(c.Read)},
               {"failed", double(c.Failed)},
               {"skipped", double(c.Skipped)},
               {"error", manager.LastError()}};
        // The counts are printed before the result is judged, so a failed crawl still shows how
        // far it got.
        printJson(out);
        return ok ? Ok : fail(manager.LastError());
    } catch (const ESearchIndexError& e) {
        return fail(e.Reason());
    }
}

int indexStatus()
{
    try {
        TSearchCatalogManager manager;
        QString status, reason;
        int64_t items = 0;
        if (!manager.GetIndexerStatus(status, reason, items))
            return fail(manager.LastError());
        printJson({{"status", manager.StatusValue()},
                   {"text", status},
                   {"reason", reason},
                   {"items", double(items)},
                   {"pending", double(manager.Pending())},
                   {"database", manager.DatabasePath()}});
        return Ok;
    } catch (const ESearchIndexError& e) {
        return fail(e.Reason());
    }
}

// Serves both verbs: run is false for sql, which stops after showing the statement, and true for
// query, which executes it. Both go through GenerateSQL, so sql shows the text and binds that
// query would use for the same options.
int indexQuery(const Args& a, bool run)
{
    TIndexQuery q;
    QString error;
    if (!indexQueryOf(a, q, error))
        return fail(error);
    try {
        TSearchCatalogManager manager;
        TIndexStatement st;
        if (!manager.GenerateSQL(q, st)) {
            // query ends its standard output with a result line on failure too, so a reader can
            // wait for it; sql prints no JSON when it fails.
            if (run)
                printJson({{"result", "failed"}, {"rows", 0}, {"error", manager.LastError()}});
            return fail(manager.LastError());
        }
        if (!run) {
            QJsonArray binds;
            for (const QVariant& v : st.Binds)
                binds << indexJsonValue(v);
            printJson({{"text", st.Text}, {"sql", st.Sql}, {"binds", binds}});
            return Ok;
        }
        std::unique_ptr<TIndexRecordset> rows;
        // A false return covers two outcomes, told apart by LastError: empty text means the query
        // ran and found nothing (exit 3), other text means it failed.
        if (!manager.ExecuteQuery(st, rows)) {
            const QString why = manager.LastError();
            printJson({{"result", why.isEmpty() ? "none" : "failed"}, {"rows", 0}, {"error", why}});
            if (!why.isEmpty())
                return fail(why);
            return 3;
        }
        int64_t count = 0;
        for (rows->MoveFirst(); !rows->Eof(); rows->MoveNext(), ++count) {
            QJsonObject line;
            // In a grouped recordset field 0 is the group's value and gets the fixed key "group";
            // other fields use their column name. A JSON object holds a key once, so a column
            // asked for twice appears once, with the later value.
            for (int i = 0; i < rows->FieldCount(); ++i)
                line.insert(rows->Grouped() && i == 0 ? QStringLiteral("group") : rows->Columns()[i],
                            indexJsonValue(rows->Fields(i)));
            printJson(line);
        }
        printJson({{"result", "rows"}, {"rows", double(count)}, {"error", ""}});
        return Ok;
    } catch (const ESearchIndexError& e) {
        if (run)
            printJson({{"result", "failed"}, {"rows", 0}, {"error", e.Reason()}});
        return fail(e.Reason());
    }
}


// Builds the children first, by recursion, then the node. A leaf has no "children" key rather than
// an empty array.
QJsonObject folderTreeJson(const TFolderTreeNode& node)
{
    QJsonArray children;
    for (const auto& c : node.Children)
        children << folderTreeJson(*c);
    QJsonObject o{{"text", node.Text}, {"path", node.Path}};
    if (!children.isEmpty())
        o.insert("children", children);
    return o;
}

// Builds a task from the options, runs it to its completion and prints the part of the result that
// fits its type. The scope is filled for every kind, but filetypes ignores it and folders takes
// only its extensions.
int indexTask(const Args& a)
{
    const QString kind = a.positional.value(1);
    TResultsScope scope;
    if (const auto e = a.value("exts"))
        for (const QString& ext : e->split(u',', Qt::SkipEmptyParts))
            scope.Exts << ext.trimmed();
    scope.Folder = a.value("folder").value_or(QString());
    scope.SubFolders = a.has("subfolders");
    scope.UserQuery = a.value("query").value_or(QString());
    int cancelAfter = -1;
    if (const auto c = a.value("cancel-after")) {
        bool ok = false;
        cancelAfter = c->toInt(&ok);
        if (!ok || cancelAfter < 0)
            return fail("--cancel-after needs a number of milliseconds");
    }
    TQueryTaskPtr task;
    // The position counts include the word "task" itself, so filetypes needs two and filter, with
    // its PROP, three. A missing kind reads as an empty string and falls through to the usage
    // text.
    if (kind == QLatin1String("filetypes") && a.positional.size() == 2) {
        task = NewFileTypesTask();
    } else if (kind == QLatin1String("folders") && a.positional.size() == 2) {
        task = NewFoldersTask(scope.Exts);
    } else if (kind == QLatin1String("filter") && a.positional.size() == 3) {
        task = NewFilterItemsTask(scope, a.positional[2]);
    } else if (kind == QLatin1String("dump") && a.positional.size() == 2) {
        QStringList columns;
        for (const QString& c : a.value("columns").value_or(QStringLiteral("System.ItemNameDisplay,System.Search.GatherTime"))
                                    .split(u',', Qt::SkipEmptyParts))
            columns << c.trimmed();
        std::vector<TIndexSort> sort;
        for (const QString& s : a.values("sort"))
            sort.push_back({s, a.has("desc")});
        task = NewDumpFolderTask(scope, columns, sort);
    } else {
        return fail("usage: index task filetypes|folders|filter PROP|dump [options]");
    }

    // The callbacks below capture these locals by reference, so this function must not return
    // before the completion has run; loop.exec() holds it here.
    QObject receiver;
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 cancelAt = -1, doneAt = -1;
    clock.start();
    StartQueryTask(task, &receiver, [&](const TQueryTaskPtr&) {
        doneAt = clock.elapsed();
        loop.quit();
    });
    // The receiver is the timer's context, so a shot still pending when this function returns is
    // dropped with it. A delay of 0 is allowed and fires once the loop runs.
    if (cancelAfter >= 0)
        QTimer::singleShot(cancelAfter, &receiver, [&] {
            // The query may finish first. cancelAt then stays -1, and cancelMs is reported as -1
            // although --cancel-after was given.
            if (doneAt >= 0)
                return;
            cancelAt = clock.elapsed();
            CancelQueryTask(task);
        });
    // A quit() made before exec() is entered does not end it, so the completion has to arrive
    // while the loop is running.
    loop.exec();
    // The thread's end queued its deletion after the completion.
    if (QPointer<TExecuteQueryThread> thread = task->Thread)
        thread->wait();
    // No loop runs any more, so queued events must be delivered by hand. Queued calls go first
    // because they may themselves post a deferred deletion, which the next line then carries out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Results are shown only for a task that succeeded and was not cancelled; otherwise the lists
    // are empty and the counts 0.
    const bool taken = task->Succeeded && !task->Cancelled;
    if (auto* t = dynamic_cast<TGetIndexedFileTypesListTask*>(task.get())) {
        printJson({{"fileTypes", QJsonArray::fromStringList(taken ? t->FileTypes : QStringList())}});
    } else if (auto* t = dynamic_cast<TGetIndexedFoldersTreeTask*>(task.get())) {
        // What the window does in the completion.
        TFolderTree tree;
        // Only cancellation empties this list; Succeeded is not consulted. The tree is built for
        // an empty list as well, and its root is dereferenced below, so a root must exist even
        // then.
        const QStringList folders = task->Cancelled ? QStringList() : t->FolderItems;
        BuildFoldersTree(folders, tree);
        printJson({{"folders", QJsonArray::fromStringList(folders)}, {"tree", folderTreeJson(*tree.Root)}});
    } else if (auto* t = dynamic_cast<TGetFilterItemsTask*>(task.get())) {
        printJson({{"values", QJsonArray::fromStringList(taken ? t->Values : QStringList())},
                   {"hasNull", taken && t->HasNull}});
    } else if (auto* t = dynamic_cast<TDumpFolderTask*>(task.get())) {
        QJsonObject first;
        int64_t rows = 0;
        if (taken && t->Recordset) {
            rows = t->Recordset->RowCount();
            t->Recordset->MoveFirst();
            for (int i = 0; i < t->Recordset->FieldCount(); ++i)
                first.insert(t->Recordset->Columns()[i], indexJsonValue(t->Recordset->Fields(i)));
        }
        printJson({{"rows", double(rows)}, {"first", first}});
    }
    // With a cancel at 51 ms and the completion at 58 ms, ms is 58 and cancelMs is 7.
    printJson({{"succeeded", task->Succeeded},
               {"cancelled", task->Cancelled.load()},
               {"error", task->Error},
               {"ms", double(doneAt)},
               {"cancelMs", cancelAt < 0 ? -1.0 : double(doneAt - cancelAt)}});
    // The error text decides the exit code, not Succeeded, so a task that found nothing without an
    // error still returns Ok.
    if (!task->Error.isEmpty() && !task->Cancelled)
        return fail(task->Error);
    return Ok;
}

// Checks the number of words for each verb where it is fixed; a surplus word leads to the usage
// text instead of being ignored. indexTask does its own counting, and sql and query take any
// number.
int runIndex(const Args& a)
{
    const QString what = a.positional[0];
    if (what == QLatin1String("folders")) {
        // The folders are stored first and then read back, so the output shows the list in effect
        // and not just the arguments.
        if (a.positional.size() > 1 && !SetIndexedFolders(a.positional.mid(1)))
            return fail("the folders cannot be written to the settings");
        printJson({{"folders", QJsonArray::fromStringList(IndexedFolders())}});
        return Ok;
    }
    if (what == QLatin1String("status") && a.positional.size() == 1)
        return indexStatus();
    if ((what == QLatin1String("reset") || what == QLatin1String("update")) && a.positional.size() == 1)
        return indexCrawl(a, what);
    if (what == QLatin1String("reindex") && a.positional.size() == 2)
        return indexCrawl(a, what);
    if (what == QLatin1String("sql") || what == QLatin1String("query"))
        return indexQuery(a, what == QLatin1String("query"));
    if (what == QLatin1String("task"))
        return indexTask(a);
    return fail("usage: index folders [DIR...] | status | reset | reindex PATTERN | update | sql|query [options] [USERQUERY] | "
                "task KIND [options]");
}

} // namespace

// "where*3" makes each --where take three values, which the stepping in indexQueryOf relies on.
// Options that take a value must be named in this list; desc and subfolders are plain flags and
// are left out.
TESSIVO_PROBE_COMMAND({"index",
                       "index folders [DIR...] | status | reset | reindex PATTERN | update | "
                       "sql|query [--columns C] [--where PROP OP VALUE]... [--scope DIR [--subfolders]] "
                       "[--sort PROP [--desc]] [--max N] [--group PROP] [USERQUERY] | "
                       "task filetypes|folders|filter PROP|dump [--folder DIR] [--subfolders] [--exts .pdf,...] "
                       "[--query Q] [--columns C] [--sort PROP [--desc]] [--cancel-after MS]",
                       runIndex, 1, -1,
                       {"columns", "where*3", "scope", "sort", "max", "group", "folder", "exts", "query", "cancel-after"}});
