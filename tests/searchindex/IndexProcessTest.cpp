// The crawl as processes: workers that crash, hang or grow cost only their
// file; changed, removed and renamed files are followed; another process
// sees the crawl's state and keeps querying while it runs; a rebuild killed
// midway leaves a sound index and no worker; "-reIndex" and the rebuild
// routine say how they ended.

#include "SearchIndexFixture.h"
#include "shellsvc/searchindex/IndexCrawler.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <signal.h>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::searchindex;

namespace {

// The connection is kept beside the counts, so the index stays open for as long as the caller
// holds this value.
struct Crawl {
    std::shared_ptr<TIndexConnection> connection;
    TCrawlResult result;
};

Crawl crawlFolder(const QString& folder, TCrawlOptions options = {})
{
    Crawl c;
    QString error;
    c.connection = TIndexConnection::Open(indexDatabase(), error);
    EXPECT_TRUE(c.connection) << error.toStdString();
    // An ASSERT would need a function returning void, so EXPECT is used, which does not stop here.
    // This return keeps the null connection from being dereferenced below.
    if (!c.connection)
        return c;
    options.Folders = {folder};
    TSearchIndexCrawler crawler(*c.connection, options);
    c.result = crawler.Run();
    EXPECT_TRUE(c.result.Ok) << c.result.Error.toStdString();
    return c;
}

QStringList found(const QString& userQuery)
{
    TSearchCatalogManager manager(indexDatabase());
    TIndexQuery q;
    q.Columns = QStringList{"System.ItemNameDisplay"};
    q.UserQuery = userQuery;
    q.Sort = {{"System.ItemNameDisplay", false}};
    std::unique_ptr<TIndexRecordset> rows;
    QStringList names;
    // A failed query leaves the list empty, just like one without hits. The LastError check below
    // tells the two apart, so an expected empty list cannot pass on a failure.
    if (manager.ExecuteUserQuery(q, rows))
        for (rows->MoveFirst(); !rows->Eof(); rows->MoveNext())
            names << rows->Fields(0).toString();
    EXPECT_EQ(manager.LastError(), "") << userQuery.toStdString();
    return names;
}

// Processes whose parent is pid and whose name starts with the worker's.
QList<qint64> workersOf(qint64 pid)
{
    QList<qint64> out;
    QDirIterator it("/proc", QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString dir = it.next();
        bool number = false;
        const qint64 child = QFileInfo(dir).fileName().toLongLong(&number);
        if (!number)
            continue;
        // A stat line reads like "812 (name) S 790 ...". The name may itself hold spaces and
        // parentheses, so the last ')' ends it. A process gone since the listing gives no text and
        // is skipped.
        const QByteArray stat = readFileBytes(dir + "/stat");
        const int close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        // Skipping ") " leaves the state as field 0 and the parent's id as field 1: "S" and "790"
        // in a line such as "812 (tessivo-index-w) S 790".
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        const QByteArray comm = stat.mid(stat.indexOf('(') + 1, close - stat.indexOf('(') - 1);
        // Linux cuts a process name to 15 characters, and "tessivo-index-w" has exactly 15, so a
        // longer prefix here would match nothing.
        if (fields.size() > 1 && fields[1].toLongLong() == pid && comm.startsWith("tessivo-index-w"))
            out << child;
    }
    return out;
}

// Looks at the process by its own id: once the crawl is killed its orphans get another parent, and
// workersOf() would come back empty even with workers still running.
bool processEnded(qint64 pid)
{
    const QByteArray stat = readFileBytes(QStringLiteral("/proc/%1/stat").arg(pid));
    const int close = stat.lastIndexOf(')');
    // Gone, or a zombie nobody has reaped yet.
    return stat.isEmpty() || close < 0 || stat.mid(close + 2, 1) == "Z";
}

// Takes the last JSON line the probe prints. An empty object would read as status 0 and 0 items,
// the very values of an idle index, so the exit code is checked as well.
QJsonObject statusNow()
{
    const ProcessResult r = indexProbe({"status"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const auto lines = probeJsonLines(r.out);
    return lines.empty() ? QJsonObject() : lines.back();
}

} // namespace

TEST(IndexWorkers, AFaultCostsOnlyItsFile)
{
    struct Case {
        const char* fault;
        // The hang case has 8 s where the others have 60, and the growth case 96 MiB where the
        // others have 1024. The expected reason quotes that limit, so the number and the text must
        // change together.
        int timeoutMs;
        int limitMiB;
        const char* reason;
    } cases[] = {
        {"abort", 60000, 1024, "the reader ended with signal 6"},
        {"hang", 8000, 1024, "reading it took longer than 8 s"},
        {"grow", 60000, 96, "reading it needed more than 96 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        useOwnIndexRoot();
        const QString folder = testTempDir() + "/faults-" + c.fault;
        for (const char* name : {"a", "b", "c", "d"})
            writePdf(folder + QStringLiteral("/%1.pdf").arg(name), textPdf({QStringLiteral("word%1").arg(name)}));
        qputenv("TESSIVO_INDEX_WORKER_FAULT", QByteArray(c.fault) + ":b.pdf");
        TCrawlOptions options;
        options.Workers = 2;
        options.TimeoutMs = c.timeoutMs;
        options.MemoryLimit = int64_t(c.limitMiB) << 20;
        const Crawl crawl = crawlFolder(folder, options);
        qunsetenv("TESSIVO_INDEX_WORKER_FAULT");
        EXPECT_EQ(crawl.result.Failed, 1);
        EXPECT_EQ(crawl.result.Read, 3);
        EXPECT_EQ(crawl.result.Items, 4);
        // Joining a NULL with || would make the whole row NULL, hence the coalesce. A file without
        // an error ends in a space, as "a.pdf 0 " does.
        EXPECT_EQ(sqliteColumn("SELECT name || ' ' || state || ' ' || coalesce(error, '') FROM items ORDER BY name"),
                  (QStringList{"a.pdf 0 ", QStringLiteral("b.pdf 2 ") + c.reason, "c.pdf 0 ", "d.pdf 0 "}));
        EXPECT_EQ(found("worda OR wordb OR wordc OR wordd"), (QStringList{"a.pdf", "c.pdf", "d.pdf"}));
    }
}

TEST(IndexChanges, ChangedRemovedAndRenamedFilesAreFollowed)
{
    useOwnIndexRoot();
    const QString folder = testTempDir() + "/changes";
    writePdf(folder + "/a.pdf", textPdf({"alphaword"}));
    writePdf(folder + "/b.pdf", textPdf({"betaword"}));
    writeFileBytes(folder + "/c.txt", "c");
    const Crawl first = crawlFolder(folder);
    EXPECT_EQ(first.result.Read, 2);
    EXPECT_EQ(first.result.Items, 3);
    // Compared again after the second crawl. c.txt is listed without being read, so the count of
    // read files alone would not show whether its row was gathered anew.
    const QStringList gathered = sqliteColumn("SELECT gathered FROM items ORDER BY path");

    // Nothing changed: nothing is read again.
    const Crawl again = crawlFolder(folder);
    EXPECT_EQ(again.result.Read, 0);
    EXPECT_EQ(again.result.Removed, 0);
    EXPECT_EQ(sqliteColumn("SELECT gathered FROM items ORDER BY path"), gathered);

    writePdf(folder + "/a.pdf", textPdf({"gammaword and more"}));
    ASSERT_TRUE(QFile::remove(folder + "/c.txt"));
    ASSERT_TRUE(QFile::rename(folder + "/b.pdf", folder + "/renamed.pdf"));
    const Crawl changed = crawlFolder(folder);
    // A rename counts as one path gone and one new file. Read covers a.pdf and renamed.pdf,
    // Removed covers c.txt and the old b.pdf, which leaves 2 items.
    EXPECT_EQ(changed.result.Read, 2);
    EXPECT_EQ(changed.result.Removed, 2);
    EXPECT_EQ(changed.result.Items, 2);
    EXPECT_EQ(found("alphaword"), QStringList());
    EXPECT_EQ(found("gammaword"), QStringList{"a.pdf"});
    EXPECT_EQ(found("betaword"), QStringList{"renamed.pdf"});
    // One content row for each PDF: text left behind by the old a.pdf or by b.pdf would raise the
    // count.
    EXPECT_EQ(sqliteColumn("SELECT count(*) FROM content"), QStringList{"2"});
    EXPECT_EQ(sqliteColumn("SELECT count(*) FROM props WHERE item NOT IN (SELECT id FROM items)"), QStringList{"0"});

    // Matching items are read again although unchanged.
    TCrawlOptions reread;
    reread.RereadPattern = "*.PDF";
    EXPECT_EQ(crawlFolder(folder, reread).result.Read, 2);
}

TEST(IndexCrawlProcess, StatusQueriesAndAKilledRebuild)
{
    TESSIVO_REQUIRE_TOOL("sqlite3");
    useOwnIndexRoot();
    const QString folder = testTempDir() + "/killed";
    ASSERT_TRUE(QDir().mkpath(folder));
    // 230 notes bring the item count past the 200 awaited below, and with the four PDFs a finished
    // index has 234 items, of which the PDFs alone are read.
    for (int i = 0; i < 230; ++i)
        writeFileBytes(folder + QStringLiteral("/note-%1.txt").arg(i, 3, 10, QLatin1Char('0')), "note");
    for (const char* name : {"one", "two", "hangs", "three"})
        writePdf(folder + QStringLiteral("/%1.pdf").arg(name), textPdf({QStringLiteral("%1word").arg(name)}));
    ASSERT_EQ(indexProbe({"folders", folder}).exitCode, 0);
    const QJsonObject idle = statusNow();
    EXPECT_EQ(idle.value("status").toInt(), 0);
    EXPECT_EQ(idle.value("items").toInt(), 0);

    QProcess rebuild;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The fault goes into the child's environment alone, so crawls started later from this test
    // read hangs.pdf normally.
    env.insert("TESSIVO_INDEX_WORKER_FAULT", "hang:hangs.pdf");
    rebuild.setProcessEnvironment(env);
    rebuild.start(programPath(), {"-reIndex"});
    ASSERT_TRUE(rebuild.waitForStarted());
    const qint64 pid = rebuild.processId();

    // Another process sees the reset at work once its first batch is in.
    QJsonObject during;
    QElapsedTimer clock;
    clock.start();
    // Waits until the status is 3, at least 200 items are stored and a worker is alive; hangs.pdf
    // keeps the rebuild from finishing meanwhile. The last reading stays in during, so the
    // assertion after the loop can print it if the wait was in vain.
    while (clock.elapsed() < 120000 && rebuild.state() == QProcess::Running) {
        during = statusNow();
        if (during.value("status").toInt() == 3 && during.value("items").toInt() >= 200
            && !workersOf(pid).isEmpty())
            break;
        QThread::msleep(100);
    }
    ASSERT_EQ(during.value("status").toInt(), 3)
        << QJsonDocument(during).toJson().toStdString() << rebuild.readAllStandardError().toStdString()
        << rebuild.readAllStandardOutput().toStdString() << workersOf(pid).size();
    EXPECT_EQ(during.value("text").toString(), "reindexing all");
    EXPECT_GT(during.value("pending").toInt(), 0);
    // Queries go on meanwhile, never "locked".
    const QueryRows meanwhile = queryPaths({"note"});
    EXPECT_EQ(meanwhile.exitCode, 0) << meanwhile.err.toStdString();
    EXPECT_GE(meanwhile.paths.size(), 200);
    // A second crawl fails naming the running one.
    const ProcessResult second = indexProbe({"update"});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(second.err.contains(QStringLiteral("another crawl of the search index is running (process %1)")
                                        .arg(pid)
                                        .toUtf8()))
        << second.err.toStdString();

    // Killed midway: its workers end with it.
    const QList<qint64> workers = workersOf(pid);
    ASSERT_FALSE(workers.isEmpty());
    ::kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(rebuild.waitForFinished(30000));
    clock.restart();
    bool allEnded = false;
    while (!allEnded && clock.elapsed() < 30000) {
        allEnded = true;
        for (qint64 w : workers)
            allEnded = allEnded && processEnded(w);
        if (!allEnded)
            QThread::msleep(50);
    }
    EXPECT_TRUE(allEnded);
    EXPECT_EQ(runProcess("sqlite3", {indexDatabase(), "PRAGMA integrity_check"}).out.trimmed(), "ok");
    const QJsonObject after = statusNow();
    // The killed process had no chance to record an end, yet the status must not stay at 3: with
    // no crawl running, the index is reported as complete.
    EXPECT_EQ(after.value("status").toInt(), 0);
    EXPECT_EQ(after.value("text").toString(), "complete");
    const int kept = after.value("items").toInt();
    EXPECT_GE(kept, 200);
    EXPECT_LT(kept, 234);

    // The next crawl goes on from there.
    const ProcessResult update = indexProbe({"update"});
    ASSERT_EQ(update.exitCode, 0) << update.err.toStdString();
    EXPECT_EQ(probeJsonLines(update.out).back().value("items").toInt(), 234);
    // The notes already stored are not read, but the four PDFs are, which brings in hangs.pdf as
    // well.
    EXPECT_EQ(probeJsonLines(update.out).back().value("read").toInt(), 4);
    EXPECT_EQ(queryPaths({"hangsword"}).paths, QStringList{folder + "/hangs.pdf"});

    // "-reIndex" on its own: a summary line, exit 0.
    const ProcessResult ok = runProcess(programPath(), {"-reIndex"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    EXPECT_TRUE(ok.err.contains("search index rebuilt: 234 items, 4 read, 0 failed, 0 skipped")) << ok.err.toStdString();

    // While another process crawls it fails, saying why in one line.
    TIndexCrawlLock lock;
    QString error;
    ASSERT_TRUE(lock.Acquire(IndexLockPathFor(indexDatabase()), error)) << error.toStdString();
    const ProcessResult busy = runProcess(programPath(), {"-reIndex"});
    EXPECT_EQ(busy.exitCode, 1);
    EXPECT_EQ(busy.err.count('\n'), 1) << busy.err.toStdString();
    EXPECT_TRUE(busy.err.contains(QStringLiteral("another crawl of the search index is running (process %1)")
                                      .arg(QCoreApplication::applicationPid())
                                      .toUtf8()))
        << busy.err.toStdString();
}

// The rebuild routine the program's entry calls: the user's index reset
// through the catalogue manager; false, with the reason, when anything fails.
TEST(RebuildSearchIndexRoutine, ResetsTheIndexOrSaysWhyNot)
{
    useOwnIndexRoot();
    const QString folder = testTempDir() + "/rebuild";
    writePdf(folder + "/a.pdf", textPdf({"routineword"}));
    writeFileBytes(folder + "/b.txt", "b");
    // The folder the user names may be a link to it.
    const QString link = testTempDir() + "/rebuild-link";
    ASSERT_TRUE(QFile::link(folder, link));
    ASSERT_TRUE(SetIndexedFolders({link}));
    QString error;
    TSearchCatalogManager::CrawlCounts counts;
    EXPECT_TRUE(RebuildSearchIndex(&error, &counts)) << error.toStdString();
    EXPECT_EQ(error, "");
    EXPECT_EQ(counts.Items, 2);
    EXPECT_EQ(counts.Read, 1);
    EXPECT_EQ(found("routineword"), QStringList{"a.pdf"});
    EXPECT_TRUE(ReindexSearchURLs("*.pdf", &error)) << error.toStdString();

    {
        // Both routines fail even though the lock's holder is the process that calls them. The
        // block releases the lock before the next part, where the failure must come from the data
        // folder.
        TIndexCrawlLock lock;
        ASSERT_TRUE(lock.Acquire(IndexLockPathFor(indexDatabase()), error));
        EXPECT_FALSE(RebuildSearchIndex(&error));
        EXPECT_TRUE(error.startsWith("another crawl of the search index is running")) << error.toStdString();
        EXPECT_FALSE(ReindexSearchURLs("*.pdf", &error));
    }

    // No data folder can be made under a file.
    const QString blocker = testTempDir() + "/not-a-folder";
    writeFileBytes(blocker, "x");
    // The variable is set before the two resets that follow, so that the settings store and the
    // data folder are looked up under the new root.
    qputenv("TESSIVO_CONFIG_ROOT", QFile::encodeName(blocker + "/root"));
    platform::resetSettingsStoreConnections();
    ResetUserDataFolderCache();
    EXPECT_FALSE(RebuildSearchIndex(&error));
    EXPECT_EQ(error, "the user's data folder cannot be made");
    EXPECT_FALSE(ReindexSearchURLs("*.pdf", &error));
    EXPECT_EQ(error, "the user's data folder cannot be made");
    // Puts a usable root back for tests that run later in this process.
    useOwnIndexRoot();
}
