/*
 * Brings the index in line with the files under the chosen folders. A crawl walks the folders,
 * compares the files with the items table, deletes items whose file was not found and writes the
 * new and changed ones. PDF files are read by a small pool of worker processes over sockets, while
 * one thread does all the database work and waits for replies with poll. Writes are grouped in
 * transactions that also carry the pending count of the crawl row, so batches already committed
 * survive a later failure.
 */
#include "shellsvc/searchindex/IndexCrawler.h"

#include "shellsvc/searchindex/IndexWorkerProtocol.h"
#include "platform/system/SystemPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessivo::searchindex {

namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock milliseconds, the unit of items.gathered and of the crawl row's times. Time limits
// use the steady Clock instead, which changes to the system time do not move.
int64_t nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

using FoundFile = TIndexFile;

// What the index recorded about a file at its last write. An entry whose seen flag is still false
// after the comparison in Run belongs to a file the walk did not find, and its item is deleted.
struct KnownItem {
    int64_t id = 0;
    int64_t size = 0, mtime = 0, dev = 0, ino = 0;
    bool seen = false;
};

// The name as text, or nothing when its bytes are not UTF-8: such a file
// could only be stored under another name.
bool utf8Name(const char* bytes, QString& name)
{
    // Decoding replaces bad bytes with U+FFFD, so encoding again gives different bytes and the
    // name is refused. A name that really contains U+FFFD is refused as well.
    const QByteArray raw(bytes);
    name = QString::fromUtf8(raw);
    return name.toUtf8() == raw && !name.contains(QChar(0xFFFD));
}

QString extensionOf(const QString& name)
{
    // A leading dot marks a hidden file, not an extension: ".profile" gives an empty string,
    // "Report.PDF" gives ".pdf" and "a.tar.gz" gives ".gz". Run relies on the lower case when it
    // picks out PDF files.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : name.mid(dot).toLower();
}

// Walks the folders without following links; each folder (device and
// inode) is entered once, so bind mounts and overlapping choices cannot loop.
class Walker {
public:
    std::vector<FoundFile> files;
    // Counts relative or unusable roots, folders that cannot be opened and names that are not
    // UTF-8. Links and special files are passed over without being counted.
    int64_t skipped = 0;

    void walk(const QString& root)
    {
        const QString clean = QDir::cleanPath(root);
        if (!clean.startsWith(QLatin1Char('/'))) {
            ++skipped;
            return;
        }
        // The folder the user named may itself be a link; nothing in it is followed.
        struct stat st {};
        // stat follows a link, which is wanted for the root alone; entries below it are examined
        // with AT_SYMLINK_NOFOLLOW.
        if (::stat(QFile::encodeName(clean).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            ++skipped;
            return;
        }
        enter(clean, st);
    }

private:
    void enter(const QString& folder, const struct stat& st)
    {
        const auto key = std::make_pair(int64_t(st.st_dev), int64_t(st.st_ino));
        if (visited_.count(key))
            return;
        // Marked before the folder is read, so anything that leads back to it stops at the check
        // above. With the roots /a/b and /a, the files of /a/b are listed by the first root and
        // not again by the second.
        visited_.insert(key);
        DIR* dir = ::opendir(QFile::encodeName(folder).constData());
        if (!dir) {
            ++skipped;
            return;
        }
        const int dfd = ::dirfd(dir);
        std::vector<std::pair<QString, struct stat>> subfolders;
        while (dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            // Asked relative to the open folder, so the entry is looked up in the very folder
            // being listed even if its path is renamed meanwhile.
            struct stat est {};
            if (::fstatat(dfd, e->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (!S_ISDIR(est.st_mode) && !S_ISREG(est.st_mode))
                continue; // links, devices, sockets
            QString name;
            if (!utf8Name(e->d_name, name)) {
                ++skipped;
                continue;
            }
            // The root folder already ends in a slash; without this case its entries would get
            // paths such as "//etc".
            const QString path = folder == QLatin1String("/") ? QLatin1Char('/') + name : folder + QLatin1Char('/') + name;
            if (S_ISDIR(est.st_mode)) {
                // Subfolders wait until this folder is closed. Entering them at once would keep
                // one directory handle open for each level of depth.
                subfolders.emplace_back(path, est);
                continue;
            }
            FoundFile f;
            f.path = path;
            f.folder = folder;
            f.name = name;
            f.ext = extensionOf(name);
            f.size = int64_t(est.st_size);
            // Whole seconds and the remainder joined into nanoseconds, the same unit
            // StoredDateValue uses for modification dates.
            f.mtime = int64_t(est.st_mtim.tv_sec) * 1000000000LL + est.st_mtim.tv_nsec;
            f.dev = int64_t(est.st_dev);
            f.ino = int64_t(est.st_ino);
            files.push_back(std::move(f));
        }
        ::closedir(dir);
        for (const auto& [path, sst] : subfolders)
            enter(path, sst);
    }

    std::set<std::pair<int64_t, int64_t>> visited_;
};

// One worker process and the file it reads.
struct Worker {
    pid_t pid = -1;
    int fd = -1;
    int64_t job = -1; // index into the files to read
    Clock::time_point started;
};

bool spawnWorker(const QString& program, Worker& w, QString& error)
{
    int sv[2];
    // Close-on-exec keeps these descriptors out of workers started later. A later worker holding a
    // copy of our end would stop this one from seeing the connection close.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        error = QStringLiteral("cannot start a reader: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // One socket serves as both input and output of the worker. The duplicates on descriptors 0
    // and 1 do not inherit close-on-exec, so they survive the start of the program.
    posix_spawn_file_actions_adddup2(&actions, sv[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, sv[1], STDOUT_FILENO);
    const QByteArray exe = QFile::encodeName(program);
    const QByteArray parent = QByteArray::number(qint64(::getpid()));
    char* argv[] = {const_cast<char*>(exe.constData()), const_cast<char*>("--parent"),
                    const_cast<char*>(parent.constData()), nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below. Our
    // copy of the worker's end is closed either way; while it stayed open, the death of the worker
    // would not show as a hang-up.
    const int rc = ::posix_spawn(&pid, exe.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(sv[1]);
    if (rc != 0) {
        ::close(sv[0]);
        error = QStringLiteral("cannot start %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(rc)));
        return false;
    }
    w.pid = pid;
    w.fd = sv[0];
    w.job = -1;
    return true;
}

// Ends a worker and says how it ended; its job stays for the caller.
QString stopWorker(Worker& w, bool kill)
{
    QString how;
    if (w.fd >= 0)
        ::close(w.fd);
    w.fd = -1;
    if (w.pid > 0) {
        // A worker that has already ended but has not been waited for keeps its own exit status,
        // so the signal does not hide how it really ended.
        if (kill)
            ::kill(w.pid, SIGKILL);
        int status = 0;
        // The wait collects the process so that no zombie is left, and starts again when a signal
        // interrupts it.
        while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFSIGNALED(status))
            how = QStringLiteral("the reader ended with signal %1").arg(WTERMSIG(status));
        else if (WIFEXITED(status))
            how = QStringLiteral("the reader ended with code %1").arg(WEXITSTATUS(status));
    }
    // Makes dispatch start a new process before it uses this worker again.
    w.pid = -1;
    return how;
}

// The second field of statm is the number of resident pages: 1200 pages of 4096 bytes give
// 4,915,200. A process whose entry cannot be read counts as 0 and so does not exceed the limit;
// its end shows up through poll.
int64_t residentBytes(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * int64_t(::sysconf(_SC_PAGESIZE)) : 0;
}

// Both statements take their values in the same order, the last one being the start or the finish
// time. The pid is this process while the crawl runs and 0 once it has ended. The row with id 1
// must already exist, since an UPDATE that matches nothing is no error.
bool setCrawlRow(TIndexConnection& c, int status, int64_t pending, const QString& kind, bool starting,
                 const QString& failure, QString& error)
{
    const QString sql = starting
        ? QStringLiteral("UPDATE crawl SET status = ?, pending = ?, kind = ?, error = ?, pid = ?, started = ? WHERE id = 1")
        : QStringLiteral("UPDATE crawl SET status = ?, pending = ?, kind = ?, error = ?, pid = ?, finished = ? WHERE id = 1");
    TIndexStatementRunner s(c, sql);
    s.Bind({status, qint64(pending), kind, failure, qint64(starting ? ::getpid() : 0), qint64(nowMs())});
    s.Step();
    if (s.Failed()) {
        error = s.Error();
        return false;
    }
    return true;
}

} // namespace

// --- the writer ----------------------------------------------------------------

TIndexWriter::TIndexWriter(TIndexConnection& c, int batch) : c_(c), batch_(std::max(1, batch)) {}

TIndexWriter::~TIndexWriter() = default;

// IMMEDIATE takes the write lock now rather than at the first change, so no other writer can alter
// the items between Run's comparison and its updates.
bool TIndexWriter::Begin(QString& error) { return c_.Exec("BEGIN IMMEDIATE", &error); }

// Called after each written file; every batch_-th call commits and opens the next transaction.
// With a batch of 3, the first two calls only count and the third commits. A forced call commits
// at once and leaves no transaction open, so a caller that goes on writing must call Begin itself.
bool TIndexWriter::CommitIfDue(int64_t pending, QString& error, bool force)
{
    if (!force && ++count_ < batch_)
        return true;
    count_ = 0;
    // Stored before the COMMIT, so the count and the items it describes become visible together.
    if (!setPending(pending, error))
        return false;
    if (!c_.Exec("COMMIT", &error))
        return false;
    return force || Begin(error);
}

bool TIndexWriter::setPending(int64_t pending, QString& error)
{
    TIndexStatementRunner s(c_, QStringLiteral("UPDATE crawl SET pending = ? WHERE id = 1"));
    // The comma runs the statement only when binding succeeded, then tests the outcome of the
    // step.
    if (!s.Bind({QVariant(qint64(pending))}) || (s.Step(), s.Failed())) {
        error = s.Error();
        return false;
    }
    return true;
}

// One statement of the writer, prepared on first use and kept.
TIndexStatementRunner& TIndexWriter::prepared(std::unique_ptr<TIndexStatementRunner>& s, const char* sql)
{
    if (!s)
        s = std::make_unique<TIndexStatementRunner>(c_, QString::fromLatin1(sql));
    // A statement that has been stepped must be reset before new values can be bound.
    s->Reset();
    return *s;
}

// Replaces everything the index holds about one file; the caller must have a transaction open, so
// that a failure halfway can be rolled back. The item comes first because its id is the key of the
// props and content rows.
bool TIndexWriter::Write(const TIndexFile& f, const TWorkerReply& r, QString& error)
{
    // The conflict clause updates the existing row, so a known path keeps its id. RETURNING hands
    // back the id for a new and an updated row alike.
    TIndexStatementRunner& item = prepared(item_,
        "INSERT INTO items(path, folder, name, ext, size, mtime, dev, ino, gathered, state, error, cut) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(path) DO UPDATE SET folder = excluded.folder, "
        "name = excluded.name, ext = excluded.ext, size = excluded.size, mtime = excluded.mtime, "
        "dev = excluded.dev, ino = excluded.ino, gathered = excluded.gathered, state = excluded.state, "
        "error = excluded.error, cut = excluded.cut RETURNING id");
    item.Bind({f.path, f.folder, f.name, f.ext, qint64(f.size), qint64(f.mtime), qint64(f.dev), qint64(f.ino),
               qint64(nowMs()), r.State, r.Error.isEmpty() ? QVariant() : QVariant(r.Error), r.Cut ? 1 : 0});
    if (!item.Step()) {
        error = item.Error();
        return false;
    }
    const qint64 id = item.Int(0);
    // The first step returned the id; this one runs the statement to its end, and the reset
    // releases it before the other tables are touched.
    item.Step();
    item.Reset();
    {
        // Old properties and text go even when the new reading failed, so nothing from earlier
        // contents of the file stays searchable.
        TIndexStatementRunner& clear = prepared(clearProps_, "DELETE FROM props WHERE item = ?");
        clear.Bind({id});
        clear.Step();
        TIndexStatementRunner& clearText = prepared(clearText_, "DELETE FROM content WHERE rowid = ?");
        clearText.Bind({id});
        clearText.Step();
        if (clear.Failed() || clearText.Failed()) {
            error = clear.Failed() ? clear.Error() : clearText.Error();
            return false;
        }
    }
    if (r.State == itemRead) {
        TIndexStatementRunner& prop = prepared(prop_, "INSERT OR REPLACE INTO props(item, name, value) VALUES (?, ?, ?)");
        for (const auto& [name, value] : r.Props) {
            prop.Reset();
            prop.Bind({id, name, value});
            prop.Step();
            if (prop.Failed()) {
                error = prop.Error();
                return false;
            }
        }
    }
    TIndexStatementRunner& text = prepared(text_,
        "INSERT INTO content(rowid, name, title, author, subject, keywords, text) VALUES (?, ?, ?, ?, ?, ?, ?)");
    // Each item gets a content row, with the name alone if the file was not read, so it can still
    // be found by name.
    const bool read = r.State == itemRead;
    text.Bind({id, f.name, read ? r.Title : QString(), read ? r.Author : QString(), read ? r.Subject : QString(),
               read ? r.Keywords : QString(), read ? r.Text : QString()});
    text.Step();
    if (text.Failed()) {
        error = text.Error();
        return false;
    }
    return true;
}

// A worker beside the running program is preferred. The build path, if compiled in, is the
// fallback; without it the path beside the program is returned even if nothing is there, and the
// failed start then names it in its error.
QString IndexWorkerProgram()
{
    const QString beside = QFileInfo(platform::executablePath()).absolutePath() + QStringLiteral("/tessivo-index-worker");
    if (QFileInfo(beside).isExecutable())
        return beside;
#ifdef TESSIVO_INDEX_WORKER_BUILD_PATH
    return QStringLiteral(TESSIVO_INDEX_WORKER_BUILD_PATH);
#else
    return beside;
#endif
}

TSearchIndexCrawler::TSearchIndexCrawler(TIndexConnection& connection, const TCrawlOptions& options)
    : connection_(connection), options_(options)
{
}

TCrawlResult TSearchIndexCrawler::Run()
{
    TCrawlResult result;
    const bool reset = options_.Kind == TCrawlKind::Reset;
    const int status = int(options_.Kind);
    const QString kind = reset ? QStringLiteral("reset")
                               : (options_.RereadPattern.isEmpty() ? QStringLiteral("update") : QStringLiteral("reindex"));

    // What is there now.
    Walker walker;
    // Keeps a folder chosen twice, or written as /a and /a/, from being walked again. The walk
    // ends before the transaction begins, so the write lock is not held during it.
    QSet<QString> rootsSeen;
    for (const QString& folder : options_.Folders) {
        const QString clean = QDir::cleanPath(folder);
        if (!rootsSeen.contains(clean)) {
            rootsSeen.insert(clean);
            walker.walk(clean);
        }
    }
    // Sorting puts equal paths side by side, which unique needs, and fixes the order in which
    // files are read.
    std::sort(walker.files.begin(), walker.files.end(),
              [](const FoundFile& a, const FoundFile& b) { return a.path < b.path; });
    walker.files.erase(std::unique(walker.files.begin(), walker.files.end(),
                                   [](const FoundFile& a, const FoundFile& b) { return a.path == b.path; }),
                       walker.files.end());
    result.Skipped = walker.skipped;

    QString error;
    TIndexWriter writer(connection_, options_.BatchSize);
    if (!writer.Begin(error)) {
        result.Error = error;
        return result;
    }
    // Undoes the open batch first, so the crawl row is then written outside it and the reason is
    // kept. Files from the lost batch are absent or still have their old facts, so the next update
    // finds them new or changed.
    auto fail = [&](const QString& why) {
        connection_.Exec("ROLLBACK");
        QString ignored;
        setCrawlRow(connection_, 0, 0, kind, false, why, ignored);
        result.Error = why;
        return result;
    };

    // What the index holds.
    QHash<QString, KnownItem> known;
    if (reset) {
        // Part of the first transaction: other connections see the old index until the commit that
        // follows the comparison. With known left empty, every file found is then read.
        if (!connection_.Exec("DELETE FROM props; DELETE FROM content; DELETE FROM items;", &error))
            return fail(error);
    } else {
        TIndexStatementRunner s(connection_, QStringLiteral("SELECT id, path, size, mtime, dev, ino, state FROM items"));
        while (s.Step()) {
            KnownItem k;
            k.id = s.Int(0);
            k.size = s.Int(2);
            k.mtime = s.Int(3);
            k.dev = s.Int(4);
            k.ino = s.Int(5);
            known.insert(s.Text(1), k);
        }
        if (s.Failed())
            return fail(s.Error());
    }

    const bool rereading = !options_.RereadPattern.isEmpty();
    QRegularExpression reread;
    // Unanchored, the pattern may match anywhere in the name, so "report" also selects "My
    // Report.pdf". The anchored default would demand that it cover the whole name.
    if (rereading)
        reread = QRegularExpression(QRegularExpression::wildcardToRegularExpression(
                                        options_.RereadPattern, QRegularExpression::UnanchoredWildcardConversion),
                                    QRegularExpression::CaseInsensitiveOption);
    // Points into walker.files, which must not change from here on.
    std::vector<const FoundFile*> toRead;
    for (const FoundFile& f : walker.files) {
        auto it = known.find(f.path);
        if (it != known.end()) {
            it->seen = true;
            // Device and inode catch a file replaced by another of equal size and time. A file
            // whose reading failed was recorded with these facts too, so it is not tried again
            // until it changes or matches the reread pattern.
            const bool same = it->size == f.size && it->mtime == f.mtime && it->dev == f.dev && it->ino == f.ino;
            const bool again = rereading && reread.match(f.name).hasMatch();
            if (same && !again)
                continue;
        }
        toRead.push_back(&f);
    }
    // Items whose file is gone, or no longer under a chosen folder.
    {
        TIndexStatementRunner del(connection_, QStringLiteral("DELETE FROM items WHERE id = ?"));
        for (auto it = known.cbegin(); it != known.cend(); ++it) {
            if (it->seen)
                continue;
            del.Reset();
            del.Bind({qint64(it->id)});
            del.Step();
            if (del.Failed())
                return fail(del.Error());
            ++result.Removed;
        }
    }
    int64_t pending = int64_t(toRead.size());
    if (!setCrawlRow(connection_, status, pending, kind, true, QString(), error))
        return fail(error);
    // Publishes the removals and the start of the crawl before the slow reading begins, then opens
    // the transaction the writer expects.
    if (!writer.CommitIfDue(pending, error, true) || !writer.Begin(error)) {
        result.Error = error;
        return result;
    }

    // Files that are not PDF are items with their file facts alone; PDF
    // files are read by the workers.
    bool cancelled = false;
    std::vector<const FoundFile*> pdfs;
    for (const FoundFile* f : toRead) {
        if (f->ext != QLatin1String(".pdf")) {
            // Stopping here also leaves later PDF files uncollected; those already collected are
            // not sent, because dispatch checks the flag.
            if (Cancelled && Cancelled()) {
                cancelled = true;
                break;
            }
            TWorkerReply facts;
            if (!writer.Write(*f, facts, error) || !writer.CommitIfDue(--pending, error))
                return fail(error);
            continue;
        }
        pdfs.push_back(f);
    }

    const QString program = options_.WorkerProgram.isEmpty() ? IndexWorkerProgram() : options_.WorkerProgram;
    // Between one and four workers, but no more than there are files: 8 asked for and 10 files
    // give 4, while 2 files give 2. Without PDF files no process is started.
    const int poolSize = int(std::min<size_t>(size_t(std::clamp(options_.Workers, 1, 4)), pdfs.size()));
    std::vector<Worker> pool(static_cast<size_t>(poolSize));
    size_t next = 0;
    QString crawlError;

    // Returns false for a database error only; a file that could not be read is a normal result
    // with its own count. Only files given to workers are counted as read or failed.
    auto record = [&](int64_t job, const TWorkerReply& reply) -> bool {
        if (reply.State == itemFailed)
            ++result.Failed;
        else
            ++result.Read;
        return writer.Write(*pdfs[size_t(job)], reply, crawlError) && writer.CommitIfDue(--pending, crawlError);
    };
    auto failJob = [&](Worker& w, const QString& why) -> bool {
        TWorkerReply failed;
        failed.State = itemFailed;
        failed.Error = why;
        return record(w.job, failed);
    };
    auto dispatch = [&](Worker& w) -> bool {
        w.job = -1;
        if (cancelled || next >= pdfs.size())
            return true;
        // A worker that died while idle is replaced once; one that cannot
        // take a request twice in a row is broken, and so is the crawl.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (w.pid < 0 && !spawnWorker(program, w, crawlError))
                return false;
            // The position advances only once the request is sent, so a file whose worker could
            // not take it is offered to the replacement.
            if (WriteFrame(w.fd, EncodeWorkerRequest(pdfs[next]->path, options_.TextLimit))) {
                w.job = int64_t(next++);
                w.started = Clock::now();
                return true;
            }
            crawlError = stopWorker(w, true);
        }
        if (crawlError.isEmpty())
            crawlError = QStringLiteral("the reader %1 cannot be started").arg(program);
        return false;
    };

    bool ok = true;
    for (Worker& w : pool)
        if (!(ok = dispatch(w)))
            break;
    while (ok) {
        std::vector<pollfd> fds;
        std::vector<Worker*> owners;
        for (Worker& w : pool)
            if (w.job >= 0) {
                // An idle worker is not polled, so the loop ends when no job is left. The pool
                // never changes size, which keeps the pointers in owners valid.
                fds.push_back({w.fd, POLLIN, 0});
                owners.push_back(&w);
            }
        if (fds.empty())
            break;
        // The timeout of 100 ms bounds the wait, so the memory and time limits are checked even
        // when no worker answers. An interrupted wait leaves revents at 0 and goes on to the same
        // checks.
        const int n = ::poll(fds.data(), nfds_t(fds.size()), 100);
        if (n < 0 && errno != EINTR) {
            crawlError = QString::fromLocal8Bit(std::strerror(errno));
            ok = false;
            break;
        }
        const auto now = Clock::now();
        for (size_t i = 0; i < fds.size() && ok; ++i) {
            Worker& w = *owners[i];
            // A reply that has arrived is taken before the limits are looked at. A hang-up comes
            // here as well: reading then fails and the worker is replaced.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                QByteArray body;
                TWorkerReply reply;
                if (ReadFrame(w.fd, body) && DecodeWorkerReply(body, reply)) {
                    ok = record(w.job, reply);
                } else {
                    // It crashed or broke the frames: this file costs only itself.
                    const QString how = stopWorker(w, true);
                    ok = failJob(w, how.isEmpty() ? QStringLiteral("the reader failed") : how);
                }
                w.job = -1;
            } else if (residentBytes(w.pid) > options_.MemoryLimit) {
                stopWorker(w, true);
                // The shift by 20 turns bytes into MiB: 536,870,912 gives 512.
                ok = failJob(w, QStringLiteral("reading it needed more than %1 MiB").arg(options_.MemoryLimit >> 20));
                w.job = -1;
            } else if (now - w.started > std::chrono::milliseconds(options_.TimeoutMs)) {
                stopWorker(w, true);
                ok = failJob(w, QStringLiteral("reading it took longer than %1 s").arg(options_.TimeoutMs / 1000.0));
                w.job = -1;
            }
            // The worker is free again, with its process still running after a good reply or gone
            // after a failure. Cancelling stops new requests only; files already being read finish
            // or hit a limit, and are recorded.
            if (ok && w.job < 0) {
                if (Cancelled && Cancelled())
                    cancelled = true;
                ok = dispatch(w);
            }
        }
    }
    // On success all workers are idle by now. After an error some may still be reading, and their
    // files are left unrecorded.
    for (Worker& w : pool)
        stopWorker(w, true);
    if (!ok)
        return fail(crawlError);
    // Commits the last, partly filled batch and leaves no transaction open, so the closing crawl
    // row is written on its own.
    if (!writer.CommitIfDue(pending, error, true))
        return fail(error);

    // A cancelled crawl keeps its pending count, which shows how many files were left; a finished
    // one stores 0.
    if (!setCrawlRow(connection_, 0, cancelled ? pending : 0, kind, false,
                     cancelled ? QStringLiteral("the crawl was cancelled") : QString(), error)) {
        result.Error = error;
        return result;
    }
    TIndexStatementRunner count(connection_, QStringLiteral("SELECT count(*) FROM items"));
    if (count.Step())
        result.Items = count.Int(0);
    result.Ok = !cancelled;
    if (cancelled)
        result.Error = QStringLiteral("the crawl was cancelled");
    return result;
}

} // namespace tessivo::searchindex
