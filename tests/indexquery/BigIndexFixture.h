#pragma once
// An index of 200,000 items written through the index's own writer in one
// transaction, made once for all tests of the build (under a lock, beside
// the test program) and opened by each; and small indexes of given paths.
//
// Items: file<i><ext> in /data/dNN/sM (NN = i % 100, M = i / 100 % 10) but
// for i % 1000 of 5 and 8 in "/data/o'brien's/x"; ".pdf" for i % 10 below 7,
// ".txt" for 7 and 8, ".doc" for 9.
// System.Author: none for i % 5 == 0, "" for 1, else "Author <i % 37>".
// System.Title: "Title <(i * 7919) % 200000>" for every item.

#include "TestSupport.h"
#include "shellsvc/searchindex/IndexCrawler.h"
#include "shellsvc/searchindex/IndexWorkerProtocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace tessivo::test {

inline constexpr int kBigIndexItems = 200000;

struct TIndexEntry {
    QString Path;
    std::vector<std::pair<QString, QVariant>> Props;
};

// Writes the entries into a new index at path; false with why.
inline bool writeIndex(const QString& path, const std::vector<TIndexEntry>& entries, QString& why)
{
    QFile::remove(path);
    const auto c = searchindex::TIndexConnection::Open(path, why);
    if (!c)
        return false;
    searchindex::TIndexWriter writer(*c, int(entries.size()) + 1);
    if (!writer.Begin(why))
        return false;
    for (const TIndexEntry& e : entries) {
        searchindex::TIndexFile f;
        f.path = e.Path;
        const int slash = int(e.Path.lastIndexOf(QLatin1Char('/')));
        f.folder = slash == 0 ? QStringLiteral("/") : e.Path.left(slash);
        f.name = e.Path.mid(slash + 1);
        const int dot = int(f.name.lastIndexOf(QLatin1Char('.')));
        f.ext = dot > 0 ? f.name.mid(dot).toLower() : QString();
        f.size = 1000;
        f.mtime = int64_t(1700000000) * 1000000000;
        searchindex::TWorkerReply r;
        r.Props = e.Props;
        if (!writer.Write(f, r, why))
            return false;
    }
    return writer.CommitIfDue(0, why, true);
}

inline std::vector<TIndexEntry> bigIndexEntries()
{
    std::vector<TIndexEntry> out;
    out.reserve(kBigIndexItems);
    static const char* const exts[] = {".pdf", ".pdf", ".pdf", ".pdf", ".pdf", ".pdf", ".pdf", ".txt", ".txt", ".doc"};
    for (int i = 0; i < kBigIndexItems; ++i) {
        TIndexEntry e;
        const QString folder = i % 1000 == 5 || i % 1000 == 8 ? QStringLiteral("/data/o'brien's/x")
                                             : QStringLiteral("/data/d%1/s%2").arg(i % 100, 2, 10, QLatin1Char('0')).arg((i / 100) % 10);
        e.Path = folder + QStringLiteral("/file%1").arg(i) + QLatin1String(exts[i % 10]);
        if (i % 5 == 1)
            e.Props.emplace_back(QStringLiteral("System.Author"), QString());
        else if (i % 5 != 0)
            e.Props.emplace_back(QStringLiteral("System.Author"), QStringLiteral("Author %1").arg(i % 37));
        e.Props.emplace_back(QStringLiteral("System.Title"), QStringLiteral("Title %1").arg((qint64(i) * 7919) % kBigIndexItems));
        out.push_back(std::move(e));
    }
    return out;
}

// The 200,000-item index, made by the first test that asks (of any test
// process of this build) and kept beside the test program.
inline QString bigIndexPath()
{
    static QString path;
    if (!path.isEmpty())
        return path;
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/indexquery-fixture");
    QDir().mkpath(dir);
    // The name changes with the layout above and with the index's schema.
    const QString target = dir + QStringLiteral("/big-v3-s%1.sqlite").arg(searchindex::kIndexSchemaVersion);
    const QByteArray lockName = QFile::encodeName(dir + QStringLiteral("/lock"));
    const int fd = ::open(lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        ::flock(fd, LOCK_EX);
    if (!QFile::exists(target)) {
        const QString temp = dir + QStringLiteral("/making-%1.sqlite").arg(::getpid());
        QString why;
        const bool made = writeIndex(temp, bigIndexEntries(), why);
        EXPECT_TRUE(made) << why.toStdString();
        // Closed above: the log is folded into the file, which alone is moved.
        if (made)
            QFile::rename(temp, target);
    }
    if (fd >= 0) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
    path = target;
    return path;
}

// The rows of a query through the sqlite3 program (one line each). Other
// test processes open the same index meanwhile (a connection that closes
// last folds the log in, locking the file for a moment): it waits as ours do.
inline QStringList sqliteLines(const QString& database, const QString& sql)
{
    const ProcessResult r = runProcess(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), QStringLiteral("-cmd"),
                                                                   QStringLiteral(".timeout 10000"), database, sql});
    EXPECT_EQ(r.exitCode, 0) << sql.toStdString() << r.err.toStdString();
    QStringList out = QString::fromUtf8(r.out).split(QLatin1Char('\n'));
    if (!out.isEmpty() && out.back().isEmpty())
        out.removeLast();
    return out;
}

} // namespace tessivo::test
