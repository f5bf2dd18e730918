// The index browser's queries as it runs them, each a task on a thread of
// its own with its own connection, over an index of 200,000 items whose
// files exist (empty) in WORK/tree:
//   the first screen: a folder's .pdf files sorted by name, 50 rows read;
//   the folders: the grouping of the .pdf files by folder.
// Beside each, the same SQL (its values written in) through the sqlite3
// program, and `find WORK/tree -name '*.pdf' | sort` over the real folders.
//
//   bench_indexquery --make WORK        the tree and WORK/index.sqlite
//   bench_indexquery [--repeat N] WORK  prints the medians as JSON lines

#include "BenchSupport.h"
#include "shellsvc/searchindex/IndexCrawler.h"
#include "shellsvc/searchindex/IndexWorkerProtocol.h"
#include "shellsvc/searchindex/tasks/QueryTasks.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace tessivo::searchindex;

namespace {

constexpr int kItems = 200000;

void printLine(const QJsonObject& o)
{
    std::fputs((QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n').constData(), stdout);
    std::fflush(stdout);
}

// 1,000 folders of 200 files: dNN/sM, ".pdf" for 7 in 10, ".txt" else.
int make(const QString& work)
{
    const QString tree = QDir(work).absoluteFilePath(QStringLiteral("tree"));
    const QString db = QDir(work).absoluteFilePath(QStringLiteral("index.sqlite"));
    QDir(tree).removeRecursively();
    QFile::remove(db);
    QString why;
    const auto c = TIndexConnection::Open(db, why);
    if (!c) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    TIndexWriter writer(*c, kItems + 1);
    if (!writer.Begin(why))
        return 1;
    for (int i = 0; i < kItems; ++i) {
        TIndexFile f;
        f.folder = tree + QStringLiteral("/d%1/s%2").arg(i % 100, 2, 10, QLatin1Char('0')).arg((i / 100) % 10);
        f.ext = i % 10 < 7 ? QStringLiteral(".pdf") : QStringLiteral(".txt");
        f.name = QStringLiteral("file%1").arg(i) + f.ext;
        f.path = f.folder + QLatin1Char('/') + f.name;
        if (i < 1000)
            QDir().mkpath(f.folder);
        const QByteArray name = QFile::encodeName(f.path);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror(name.constData());
            return 1;
        }
        ::close(fd);
        f.mtime = int64_t(1700000000) * 1000000000;
        TWorkerReply r;
        r.Props.emplace_back(QStringLiteral("System.Title"), QStringLiteral("Title %1").arg(i));
        if (!writer.Write(f, r, why)) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            return 1;
        }
    }
    if (!writer.CommitIfDue(0, why, true)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    printLine({{"made", kItems}, {"tree", tree}, {"index", db}});
    return 0;
}

// The statement with its values written in, for the sqlite3 program.
QString literalSql(const TIndexQuery& q)
{
    TIndexStatement st;
    QString error;
    if (!GenerateIndexSQL(q, st, error))
        return {};
    QString out;
    int next = 0;
    for (const QChar ch : st.Sql) {
        if (ch != QLatin1Char('?')) {
            out += ch;
            continue;
        }
        const QVariant v = st.Binds.value(next++);
        if (v.typeId() == QMetaType::QString) {
            QString s = v.toString();
            out += QLatin1Char('\'') + s.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
        } else {
            out += QString::number(v.toLongLong());
        }
    }
    return out;
}

// One task run as the browser runs it, to its completion; then rowsRead
// rows of a dump read on this thread. Milliseconds, -1 when it failed.
double runTask(const TQueryTaskPtr& task, int rowsRead)
{
    QObject receiver;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    StartQueryTask(task, &receiver, [&](const TQueryTaskPtr&) { loop.quit(); });
    loop.exec();
    if (!task->Succeeded)
        return -1;
    if (auto* dump = dynamic_cast<TDumpFolderTask*>(task.get())) {
        TIndexRecordset& rows = *dump->Recordset;
        int n = 0;
        for (rows.MoveFirst(); !rows.Eof() && n < rowsRead; rows.MoveNext(), ++n)
            for (int i = 0; i < rows.FieldCount(); ++i)
                (void)rows.Fields(i);
    }
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (QPointer<TExecuteQueryThread> thread = task->Thread)
        thread->wait();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ms;
}

int run(const QString& work, int repeat)
{
    const QString tree = QDir(work).absoluteFilePath(QStringLiteral("tree"));
    const QString db = QDir(work).absoluteFilePath(QStringLiteral("index.sqlite"));
    if (!QFile::exists(db)) {
        std::fprintf(stderr, "no index in %s: run --make first\n", qPrintable(work));
        return 1;
    }
    const QStringList columns{QStringLiteral("System.ItemNameDisplay"), QStringLiteral("System.Search.GatherTime")};
    const TResultsScope folder{{QStringLiteral(".pdf")}, tree + QStringLiteral("/d03/s4"), false, QString()};
    // The first screen's SQL reads 50 rows; ours reads them through the
    // recordset after the task.
    TIndexQuery screen = DumpQuery(folder, columns, {});
    const QString screenSql = literalSql(screen).replace(QStringLiteral("SELECT items.id FROM items"),
                                                          QStringLiteral("SELECT items.name, items.gathered, items.path FROM items"))
                              + QStringLiteral(" LIMIT 50");
    const QString foldersSql = literalSql(FoldersQuery({QStringLiteral(".pdf")}));

    struct Case {
        const char* name;
        std::function<TQueryTaskPtr()> task;
        int rows;
        QString sql;
    };
    const std::vector<Case> cases = {
        {"first screen", [&] { return NewDumpFolderTask(folder, columns, {}); }, 50, screenSql},
        {"folders", [&] { return NewFoldersTask({QStringLiteral(".pdf")}); }, 0, foldersSql},
    };
    std::vector<double> find;
    for (int i = 0; i < repeat; ++i) {
        const auto r = tessivo::bench::runTimed(
            {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("find '%1' -name '*.pdf' | sort").arg(tree)}, 600000);
        find.push_back(r.ok ? r.wallMs : -1);
    }
    const double findMs = tessivo::bench::median(find);
    for (const Case& c : cases) {
        std::vector<double> ours, cli;
        for (int i = 0; i < repeat; ++i) {
            TQueryTaskPtr t = c.task();
            t->DatabasePath = db;
            ours.push_back(runTask(t, c.rows));
            const auto r = tessivo::bench::runTimed({QStringLiteral("sqlite3"), QStringLiteral("-readonly"), db, c.sql}, 600000);
            cli.push_back(r.ok ? r.wallMs : -1);
        }
        const double o = tessivo::bench::median(ours), s = tessivo::bench::median(cli);
        printLine({{"query", c.name}, {"oursMs", o}, {"sqlite3Ms", s}, {"findMs", findMs},
                   {"ofSqlite3", o / s}, {"ofFind", o / findMs}});
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int repeat = 7;
    QString work;
    bool makeTree = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--repeat") && i + 1 < args.size())
            repeat = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--make") && i + 1 < args.size()) {
            makeTree = true;
            work = args[++i];
        } else
            work = args[i];
    }
    if (work.isEmpty()) {
        std::fprintf(stderr, "usage: bench_indexquery --make WORK | [--repeat N] WORK\n");
        return 2;
    }
    QDir().mkpath(work);
    return makeTree ? make(work) : run(work, repeat);
}
