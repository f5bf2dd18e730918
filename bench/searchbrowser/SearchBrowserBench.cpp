// The index browser window as a person uses it, over an index of 100,000
// items whose files exist (empty) in WORK/tree (500 folders dNN/sM of 200
// files, ".pdf" for 7 in 10, ".txt" else, each with a title):
//   start: from the window's showing to its first rows (the whole index);
//   folder: from choosing a folder to its first 50 rows read;
//   sort: from a click on the gathering date's header to the whole index's
//     first 50 rows in that order;
//   search: from Enter in the search box to the first 50 rows read (and to
//   the whole list's arrival).
// Beside them, `find FOLDER -maxdepth 1 -printf '%f\n' | sort` for the
// folder and `recollq -c WORK/recoll -n 50 pdf` for the same search (the
// word "pdf", which every PDF's name holds)
// (when WORK/recoll holds a recoll index of the tree, made with
// `recollindex -c WORK/recoll` and "topdirs = WORK/tree" in its
// recoll.conf; otherwise it is reported as not run).
//
//   bench_searchbrowser --make WORK        the tree and WORK/index.sqlite
//   bench_searchbrowser [--repeat N] WORK  prints the medians as JSON lines

#include "BenchSupport.h"
#include "shellsvc/searchbrowser/WindowsSearchBrowserForm.h"
#include "shellsvc/searchindex/IndexCrawler.h"
#include "shellsvc/searchindex/IndexWorkerProtocol.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace tessivo::searchindex;
using namespace tessivo::searchbrowser;

namespace {

constexpr int kItems = 100000;

void printLine(const QJsonObject& o)
{
    std::fputs((QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n').constData(), stdout);
    std::fflush(stdout);
}

int make(const QString& work)
{
    const QString tree = QDir(work).absoluteFilePath(QStringLiteral("tree"));
    const QString db = QDir(work).absoluteFilePath(QStringLiteral("index.sqlite"));
    QDir(tree).removeRecursively();
    QDir().mkpath(work);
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
        f.folder = tree + QStringLiteral("/d%1/s%2").arg(i % 100, 2, 10, QLatin1Char('0')).arg((i / 100) % 5);
        f.ext = i % 10 < 7 ? QStringLiteral(".pdf") : QStringLiteral(".txt");
        f.name = QStringLiteral("file%1").arg(i) + f.ext;
        f.path = f.folder + QLatin1Char('/') + f.name;
        if (i < 500)
            QDir().mkpath(f.folder);
        const QByteArray name = QFile::encodeName(f.path);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror(name.constData());
            return 1;
        }
        ::close(fd);
        f.mtime = (int64_t(1700000000) + (i * 7919) % 100000) * 1000000000;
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

// Until the window's result rows are there; false after 120 s.
bool waitResults(TWindowsSearchBrowserForm& form, QSignalSpy& spy)
{
    while (spy.count() == 0 || form.Busy())
        if (!spy.wait(120000))
            return false;
    return true;
}

// Until the query's first rows are shown (its first read, or the whole list
// when that came first); false after 120 s.
bool waitFirstRows(TWindowsSearchBrowserForm& form, QSignalSpy& first, QSignalSpy& whole)
{
    QDeadlineTimer deadline(120000);
    while (first.count() == 0 && (whole.count() == 0 || form.Busy())) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void readRows(TWindowsSearchBrowserForm& form, int n)
{
    for (int r = 0; r < std::min(n, form.RowCount()); ++r)
        (void)form.GetRowData(r);
}

double shellMs(const QString& command, bool* ran = nullptr)
{
    QElapsedTimer clock;
    clock.start();
    QProcess p;
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    p.waitForFinished(120000);
    const bool ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && !p.readAllStandardOutput().isEmpty();
    if (ran)
        *ran = ok;
    return double(clock.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

int run(const QString& work, int repeat)
{
    const QString tree = QDir(work).absoluteFilePath(QStringLiteral("tree"));
    const QString db = QDir(work).absoluteFilePath(QStringLiteral("index.sqlite"));
    const QString folder = tree + QStringLiteral("/d07/s3");
    std::vector<double> start, open, sort, search, searchAll, find, recoll;
    bool recollRan = false;
    for (int i = 0; i < repeat; ++i) {
        TWindowsSearchBrowserForm form;
        form.DatabasePath = db;
        ConfigureWSBrowserColumns(&form);
        QSignalSpy results(&form, &TWindowsSearchBrowserForm::ResultsReady);
        QSignalSpy firstRows(&form, &TWindowsSearchBrowserForm::FirstRowsReady);
        QElapsedTimer clock;
        clock.start();
        form.show();
        if (!waitFirstRows(form, firstRows, results))
            return 1;
        readRows(form, 50);
        start.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!waitResults(form, results))
            return 1;
        QSignalSpy folders(&form, &TWindowsSearchBrowserForm::FoldersReady);
        if (folders.count() == 0 && !folders.wait(120000))
            return 1;

        results.clear();
        firstRows.clear();
        clock.restart();
        form.StartQuery(folder, QString(), true);
        if (!waitFirstRows(form, firstRows, results))
            return 1;
        readRows(form, 50);
        open.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!waitResults(form, results))
            return 1;

        results.clear();
        form.StartQuery(QString(), QString(), true);
        if (!waitResults(form, results))
            return 1;
        results.clear();
        clock.restart();
        form.SortByColumn(2);
        if (!waitResults(form, results))
            return 1;
        readRows(form, 50);
        sort.push_back(double(clock.nsecsElapsed()) / 1e6);

        results.clear();
        firstRows.clear();
        clock.restart();
        form.SearchEditBox->setText(QStringLiteral("pdf"));
        QTest::keyClick(form.SearchEditBox, Qt::Key_Return);
        if (!waitFirstRows(form, firstRows, results))
            return 1;
        readRows(form, 50);
        search.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!waitResults(form, results))
            return 1;
        searchAll.push_back(double(clock.nsecsElapsed()) / 1e6);
        form.close();

        find.push_back(shellMs(QStringLiteral("find '%1' -maxdepth 1 -printf '%f\\n' | sort").arg(folder)));
        recoll.push_back(shellMs(QStringLiteral("recollq -c '%1' -n 50 pdf").arg(work + QStringLiteral("/recoll")),
                                 &recollRan));
    }
    printLine({{"query", "start"}, {"ms", median(start)}, {"rows", kItems * 7 / 10}});
    printLine({{"query", "folder"}, {"ms", median(open)}, {"find_ms", median(find)}});
    printLine({{"query", "date sort"}, {"ms", median(sort)}, {"rows", kItems * 7 / 10}});
    printLine({{"query", "search"}, {"ms", median(search)}, {"all_rows_ms", median(searchAll)},
               {"recollq_ms", recollRan ? QJsonValue(median(recoll)) : QJsonValue(QStringLiteral("not run"))}});
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("--make"))
        return make(args[1]);
    int repeat = 3;
    QString work;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--repeat") && i + 1 < args.size())
            repeat = args[++i].toInt();
        else
            work = args[i];
    }
    if (work.isEmpty()) {
        std::fprintf(stderr, "usage: bench_searchbrowser [--make] [--repeat N] WORK\n");
        return 2;
    }
    return run(work, std::max(1, repeat));
}
