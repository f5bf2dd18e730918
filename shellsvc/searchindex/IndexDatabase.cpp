/*
 * Opens and sets up the SQLite search index, runs statements on it, and holds the file lock that
 * keeps crawls apart. Open makes the file private, adds the tessivo_like function and derives the
 * connection's health from user_version; the connection comes back even when that health is bad,
 * so callers must look at it. A statement is prepared by its constructor, then bound, stepped and
 * read, and reset before it is bound again. Both ways to cancel end in Step, which reports them as
 * its error. The crawl lock spans a whole run, while SQLite's own write lock spans one
 * transaction.
 */
#include "shellsvc/searchindex/IndexDatabase.h"

#include "core/config/ProgramPaths.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo::searchindex {

namespace {

// sqlite3_open_v2 leaves the handle null when it cannot allocate one, so a null db has just that
// cause to report.
QString sqliteText(sqlite3* db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

// The index's tables. Item values that are not the file's own facts live in
// props (canonical property name -> value; integers stay integers, dates are
// ISO 8601 UTC text, so both compare and sort by value). The full-text table
// shares the item's id as its rowid.
const char* const kSchema = R"SQL(
CREATE TABLE items(
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  folder TEXT NOT NULL,
  name TEXT NOT NULL,
  ext TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  dev INTEGER NOT NULL,
  ino INTEGER NOT NULL,
  gathered INTEGER NOT NULL,
  state INTEGER NOT NULL DEFAULT 0,
  error TEXT,
  cut INTEGER NOT NULL DEFAULT 0);
CREATE INDEX items_folder ON items(folder);
CREATE INDEX items_ext ON items(ext);
CREATE TABLE props(
  item INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  value,
  PRIMARY KEY(item, name)) WITHOUT ROWID;
CREATE INDEX props_name_value ON props(name, value);
CREATE VIRTUAL TABLE content USING fts5(name, title, author, subject, keywords, text,
  tokenize = 'unicode61 remove_diacritics 2');
CREATE TRIGGER items_gone AFTER DELETE ON items BEGIN
  DELETE FROM content WHERE rowid = old.id;
END;
CREATE TABLE crawl(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  status INTEGER NOT NULL DEFAULT 0,
  pending INTEGER NOT NULL DEFAULT 0,
  pid INTEGER NOT NULL DEFAULT 0,
  started INTEGER NOT NULL DEFAULT 0,
  finished INTEGER NOT NULL DEFAULT 0,
  kind TEXT NOT NULL DEFAULT '',
  error TEXT NOT NULL DEFAULT '');
INSERT INTO crawl(id) VALUES (1);
)SQL";

// Makes the file with mode 0600 before SQLite opens it: SQLite gives its
// write-ahead log and shared-memory files the database file's mode.
bool makePrivateFile(const QByteArray& path, QString& error)
{
    // O_NOFOLLOW refuses a symbolic link as the last part of the path. A new file is empty, which
    // SQLite takes as a database without tables and with user_version 0; Open relies on that.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = QStringLiteral("cannot create %1: %2").arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // An existing file keeps its mode through open(), so a wider one is narrowed here: 0644 & 077
    // is 044, not zero, and fchmod asks for 0600.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
    ::close(fd);
    return true;
}

// One character class of a LIKE pattern ("[abc]", "[a-z]", "[^x]") at i;
// end is the index after it, -1 when the bracket is not closed.
bool classMatches(const QString& p, int i, QChar c, int& end)
{
    // Pattern and c arrive case-folded, so ranges compare plain code units. For "[a-cx]" against
    // 'x', the range misses and j goes from 1 to 4, 'x' hits, j stops at the bracket at 5 and end
    // is 6.
    int j = i + 1;
    bool negate = false;
    if (j < p.size() && p[j] == QLatin1Char('^')) {
        negate = true;
        ++j;
    }
    bool hit = false;
    // A ']' in first place is a member and not the end, so "[]a]" matches ']' or 'a'.
    bool first = true;
    while (j < p.size() && (first || p[j] != QLatin1Char(']'))) {
        first = false;
        // A '-' makes a range only with a member on either side: in "[a-]" the ']' follows it, so
        // 'a' and '-' are taken one by one.
        if (j + 2 < p.size() && p[j + 1] == QLatin1Char('-') && p[j + 2] != QLatin1Char(']')) {
            if (c >= p[j] && c <= p[j + 2])
                hit = true;
            j += 3;
        } else {
            if (c == p[j])
                hit = true;
            ++j;
        }
    }
    if (j >= p.size()) {
        end = -1;
        return false;
    }
    end = j + 1;
    return hit != negate;
}

} // namespace

// Matches from left to right and remembers just the latest '%': starP is the pattern position
// after it, starV the value position from which the rest was last tried. On a mismatch the '%'
// takes in one more character and the rest is tried again. "%ab" on "aab" matches 'a', fails on
// the second 'a', restarts with starV at 1 and succeeds. An earlier '%' needs no retry, since the
// latest can take in whatever it would. A literal '%' is written "[%]".
bool IndexLikeMatches(const QString& patternIn, const QString& valueIn)
{
    const QString p = patternIn.toCaseFolded();
    const QString v = valueIn.toCaseFolded();
    int pi = 0, vi = 0;
    int starP = -1, starV = 0;
    while (vi < v.size()) {
        if (pi < p.size() && p[pi] == QLatin1Char('%')) {
            starP = ++pi;
            starV = vi;
            continue;
        }
        if (pi < p.size()) {
            if (p[pi] == QLatin1Char('_')) {
                ++pi;
                ++vi;
                continue;
            }
            if (p[pi] == QLatin1Char('[')) {
                int end = 0;
                const bool hit = classMatches(p, pi, v[vi], end);
                if (end < 0) {
                    // An unclosed bracket stands for itself.
                    if (v[vi] == QLatin1Char('[')) {
                        ++pi;
                        ++vi;
                        continue;
                    }
                } else if (hit) {
                    pi = end;
                    ++vi;
                    continue;
                }
            } else if (p[pi] == v[vi]) {
                ++pi;
                ++vi;
                continue;
            }
        }
        // A mismatch of any sort ends up here, a class or an unclosed bracket included. With no
        // '%' seen yet there is nothing to stretch, so the match fails.
        if (starP < 0)
            return false;
        pi = starP;
        vi = ++starV;
    }
    // Only '%' can match the empty rest of the value: "a%" matches "a", "a_" does not.
    while (pi < p.size() && p[pi] == QLatin1Char('%'))
        ++pi;
    return pi == p.size();
}

namespace {

void likeFunction(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    // The pattern comes first and the value second. NULL on either side gives NULL, which a WHERE
    // takes as no match.
    if (argc != 2 || sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto text = [](sqlite3_value* v) {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(v)), sqlite3_value_bytes(v));
    };
    sqlite3_result_int(context, IndexLikeMatches(text(argv[0]), text(argv[1])) ? 1 : 0);
}

} // namespace

QString IndexDatabasePath()
{
    // The file name is appended without a separator, so the folder has to end with one.
    const QString folder = GetUserDataFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("SearchIndex.sqlite");
}

// The path is made absolute, so a relative and a full path to one database lead to the same lock.
// Two databases in one folder share it.
QString IndexLockPathFor(const QString& databasePath)
{
    return databasePath.isEmpty() ? QString()
                                  : QFileInfo(databasePath).absolutePath() + QStringLiteral("/SearchIndex.lock");
}

TIndexConnection::~TIndexConnection()
{
    if (db_)
        sqlite3_close_v2(db_);
}

std::shared_ptr<TIndexConnection> TIndexConnection::Open(const QString& path, QString& error)
{
    if (path.isEmpty()) {
        error = QStringLiteral("the user's data folder cannot be made");
        return nullptr;
    }
    const QByteArray name = QFile::encodeName(path);
    if (!makePrivateFile(name, error))
        return nullptr;
    std::shared_ptr<TIndexConnection> c(new TIndexConnection);
    c->path_ = path;
    // There is no SQLITE_OPEN_CREATE because makePrivateFile has already made the file. NOMUTEX
    // turns off SQLite's own locking of the connection, so two threads must not run statements on
    // it at the same time.
    const int rc = sqlite3_open_v2(name.constData(), &c->db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    // A failed open usually still yields a handle, which holds the message and needs closing; c's
    // destructor does that on return.
    if (rc != SQLITE_OK) {
        error = QStringLiteral("cannot open the search index %1: %2").arg(path, sqliteText(c->db_));
        return nullptr;
    }
    // A crawl commits in short transactions; a reader or a second writer
    // waits for them rather than failing.
    sqlite3_busy_timeout(c->db_, 10000);
    sqlite3_create_function_v2(c->db_, "tessivo_like", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &likeFunction,
                               nullptr, nullptr, nullptr);
    sqlite3_extended_result_codes(c->db_, 1);

    QString why;
    int version = -1;
    {
        TIndexStatementRunner v(*c, QStringLiteral("PRAGMA user_version"));
        if (v.Ok() && v.Step())
            version = int(v.Int(0));
        else
            why = v.Error().isEmpty() ? c->LastSqliteError() : v.Error();
    }
    if (version < 0) {
        c->health_ = TIndexHealth::Damaged;
        c->healthReason_ = QStringLiteral("the search index is damaged (%1)").arg(why);
        return c;
    }
    // The journal mode cannot be switched to WAL inside a transaction, so that comes first. BEGIN
    // IMMEDIATE then takes the write lock at once, and a second process waits for it up to the
    // busy timeout of 10 seconds.
    if (version == 0) {
        // A new file: made once, by whichever process comes first.
        if (!c->Exec("PRAGMA journal_mode=WAL", &why) || !c->Exec("BEGIN IMMEDIATE", &why)) {
            c->health_ = TIndexHealth::Damaged;
            c->healthReason_ = QStringLiteral("the search index cannot be set up (%1)").arg(why);
            return c;
        }
        // Read again under the write lock: if two processes both saw 0, the first makes the tables
        // and commits, and the second then finds 1 here and skips the making.
        TIndexStatementRunner again(*c, QStringLiteral("PRAGMA user_version"));
        const bool made = again.Ok() && again.Step() && again.Int(0) != 0;
        again.Reset();
        if (!made) {
            // This code sets the version together with its tables, so tables under version 0 are
            // not its own and none are added to them.
            TIndexStatementRunner tables(*c, QStringLiteral("SELECT count(*) FROM sqlite_schema"));
            const bool empty = tables.Ok() && tables.Step() && tables.Int(0) == 0;
            tables.Reset();
            if (!empty) {
                c->Exec("ROLLBACK");
                c->health_ = TIndexHealth::OtherVersion;
                c->healthReason_ = QStringLiteral("the search index file holds other tables");
                return c;
            }
            const QByteArray setVersion = "PRAGMA user_version=" + QByteArray::number(kIndexSchemaVersion);
            if (!c->Exec(kSchema, &why) || !c->Exec(setVersion.constData(), &why)) {
                c->Exec("ROLLBACK");
                c->health_ = TIndexHealth::Damaged;
                c->healthReason_ = QStringLiteral("the search index cannot be set up (%1)").arg(why);
                return c;
            }
        }
        if (!c->Exec("COMMIT", &why)) {
            c->Exec("ROLLBACK");
            c->health_ = TIndexHealth::Damaged;
            c->healthReason_ = QStringLiteral("the search index cannot be set up (%1)").arg(why);
            return c;
        }
        version = kIndexSchemaVersion;
    }
    if (version != kIndexSchemaVersion) {
        c->health_ = TIndexHealth::OtherVersion;
        c->healthReason_ = QStringLiteral("the search index was made by another version (%1)").arg(version);
        return c;
    }
    c->Exec("PRAGMA foreign_keys=ON");
    // With WAL, NORMAL does not sync at each commit: a power cut can lose the latest commits but
    // leaves the database consistent.
    c->Exec("PRAGMA synchronous=NORMAL");
    return c;
}

// Runs several statements in a row, as kSchema needs, and stops at the first that fails. What the
// earlier ones did stays unless the caller rolls back.
bool TIndexConnection::Exec(const char* sql, QString* error)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK)
        return true;
    if (error)
        *error = message ? QString::fromUtf8(message) : sqliteText(db_);
    sqlite3_free(message);
    return false;
}

QString TIndexConnection::LastSqliteError() const { return sqliteText(db_); }

// SQLite calls this from within a running statement. A nonzero return ends the statement with
// SQLITE_INTERRUPT, and cancelled_ lets Step tell that from other errors.
int TIndexConnection::progress(void* self)
{
    auto* c = static_cast<TIndexConnection*>(self);
    if (c->cancelCheck_ && c->cancelCheck_()) {
        c->cancelled_ = true;
        return 1;
    }
    return 0;
}

void TIndexConnection::Interrupt()
{
    // Set before the interrupt, so that Step already finds the flag when its statement ends.
    interrupted_ = true;
    sqlite3_interrupt(db_);
}

// Setting a check forgets an earlier cancel but keeps an Interrupt; only taking the check away
// clears both. An Interrupt that comes before the check is set therefore still shows in
// Cancelled().
void TIndexConnection::SetCancelCheck(std::function<bool()> check)
{
    cancelCheck_ = std::move(check);
    cancelled_ = false;
    if (!cancelCheck_)
        interrupted_ = false;
    sqlite3_progress_handler(db_, cancelCheck_ ? 4000 : 0, cancelCheck_ ? &TIndexConnection::progress : nullptr,
                             this);
}

// --- statements ------------------------------------------------------------

TIndexStatementRunner::TIndexStatementRunner(TIndexConnection& connection, const QString& sql)
    : connection_(connection)
{
    // Text that holds no statement prepares to null without an error, so Ok() can be false while
    // Error() is empty.
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(connection.db(), text.constData(), int(text.size()), &stmt_, nullptr) != SQLITE_OK) {
        error_ = connection.LastSqliteError();
        failed_ = true;
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

TIndexStatementRunner::~TIndexStatementRunner() { sqlite3_finalize(stmt_); }

// SQLite refuses to bind to a statement that has been stepped and not reset, so Reset comes before
// the next round of values.
bool TIndexStatementRunner::BindOne(int position, const QVariant& value)
{
    if (!stmt_)
        return false;
    int rc = SQLITE_OK;
    if (!value.isValid() || value.isNull()) {
        rc = sqlite3_bind_null(stmt_, position);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::UChar:
            rc = sqlite3_bind_int64(stmt_, position, value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(stmt_, position, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray b = value.toByteArray();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, since b is gone before Step reads
            // them.
            rc = sqlite3_bind_blob64(stmt_, position, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QByteArray t = value.toString().toUtf8();
            rc = sqlite3_bind_text64(stmt_, position, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
            break;
        }
        }
    }
    if (rc != SQLITE_OK) {
        error_ = connection_.LastSqliteError();
        failed_ = true;
        return false;
    }
    return true;
}

bool TIndexStatementRunner::Bind(const QVariantList& values)
{
    if (!stmt_)
        return false;
    // SQLite treats an unbound parameter as NULL without complaint, so a missing value has to be
    // caught here.
    if (sqlite3_bind_parameter_count(stmt_) != int(values.size())) {
        error_ = QStringLiteral("the statement takes %1 values, %2 were given")
                     .arg(sqlite3_bind_parameter_count(stmt_))
                     .arg(values.size());
        failed_ = true;
        return false;
    }
    for (int i = 0; i < values.size(); ++i)
        if (!BindOne(i + 1, values[i]))
            return false;
    return true;
}

// False means the end or an error, and Failed() tells them apart. Reset does not clear that mark.
bool TIndexStatementRunner::Step()
{
    if (!stmt_)
        return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE) {
        failed_ = true;
        error_ = rc == SQLITE_INTERRUPT && connection_.Cancelled() ? QStringLiteral("the query was cancelled")
                                                                   : connection_.LastSqliteError();
    }
    return false;
}

void TIndexStatementRunner::Reset()
{
    if (stmt_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

int TIndexStatementRunner::ColumnCount() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

// The type stored in the row decides: props.value has no declared type, so one row can give an
// integer and the next a string. NULL gives an invalid QVariant.
QVariant TIndexStatementRunner::Value(int column) const
{
    switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(stmt_, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt_, column));
    case SQLITE_TEXT:
        return QVariant(Text(column));
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt_, column)),
                                   sqlite3_column_bytes(stmt_, column)));
    default:
        return QVariant();
    }
}

int64_t TIndexStatementRunner::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

QString TIndexStatementRunner::Text(int column) const
{
    // The text is asked for before its length, since fetching it may convert the value and change
    // the byte count.
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return t ? QString::fromUtf8(t, sqlite3_column_bytes(stmt_, column)) : QString();
}

// --- the crawl lock ----------------------------------------------------------

TIndexCrawlLock::~TIndexCrawlLock() { Release(); }

bool TIndexCrawlLock::Acquire(const QString& path, QString& error)
{
    Release();
    if (path.isEmpty()) {
        error = QStringLiteral("the user's data folder cannot be made");
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
    // A flock belongs to the open file, and a child that inherited the descriptor would share it.
    // O_CLOEXEC stops that, so a worker that outlives the crawl does not keep the lock.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        int64_t pid = 0;
        if (e == EWOULDBLOCK && IsCrawlRunning(path, &pid))
            error = pid > 0 ? QStringLiteral("another crawl of the search index is running (process %1)").arg(pid)
                            : QStringLiteral("another crawl of the search index is running");
        else
            error = QStringLiteral("cannot lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(e)));
        return false;
    }
    // The holder's process id, for the message of a second crawl.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // The file is emptied first: "77" and a newline written over "12345" and a newline would leave
    // "45" on a second line, and the whole would no longer read as a number.
    if (::ftruncate(fd, 0) == 0)
        (void)!::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
    fd_ = fd;
    return true;
}

void TIndexCrawlLock::Release()
{
    // The process id is wiped while the lock is still held; after unlocking it could be the next
    // crawl's. The file stays, so its existence says nothing about a running crawl.
    if (fd_ >= 0) {
        (void)!::ftruncate(fd_, 0);
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
}

bool IsCrawlRunning(const QString& lockPath, int64_t* pid)
{
    if (pid)
        *pid = 0;
    if (lockPath.isEmpty())
        return false;
    const QByteArray name = QFile::encodeName(lockPath);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool running = false;
    // A shared lock is refused while a crawl holds the exclusive one, yet two askers do not block
    // each other. The descriptor is newly opened, so a process that holds the lock itself is told
    // true as well.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        running = errno == EWOULDBLOCK;
        if (running && pid) {
            char buffer[32] = {};
            const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
            if (n > 0)
                *pid = QByteArray(buffer, int(n)).trimmed().toLongLong();
        }
    } else {
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return running;
}

bool ReadCrawlState(TIndexConnection& connection, TCrawlState& state, QString* error)
{
    TIndexStatementRunner s(connection,
                            QStringLiteral("SELECT status, pending, pid, started, finished, kind, error FROM crawl WHERE id = 1"));
    // kSchema inserts the row with id 1. On failure state is left as it was; on success the
    // columns are read by position, in the order of the SELECT.
    if (!s.Ok() || !s.Step()) {
        if (error)
            *error = s.Error().isEmpty() ? QStringLiteral("the crawl's state is missing") : s.Error();
        return false;
    }
    state.Status = int(s.Int(0));
    state.Pending = s.Int(1);
    state.Pid = s.Int(2);
    state.Started = s.Int(3);
    state.Finished = s.Int(4);
    state.Kind = s.Text(5);
    state.Error = s.Text(6);
    return true;
}

} // namespace tessivo::searchindex
