#pragma once
// The per-user search index: one SQLite database in the user's data folder
// (mode 0600: it holds the documents' text), written by one crawl at a time
// under an exclusive file lock and read by any number of queries meanwhile
// (write-ahead log). A connection, prepared statements with bound values, and
// the crawl's state as other processes see it.

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace tessivo::searchindex {

// user_version of the databases this build reads and writes.
inline constexpr int kIndexSchemaVersion = 1;

// "SearchIndex.sqlite" in the per-user data folder; empty when the folder
// cannot be made.
QString IndexDatabasePath();
// The crawl lock beside a database: "SearchIndex.lock" in its folder.
QString IndexLockPathFor(const QString& databasePath);

// A LIKE pattern as the index's queries read it: '%' any run, '_' one
// character, "[abc]", "[a-z]" and "[^x]" one of (or none of) a set; no case.
bool IndexLikeMatches(const QString& pattern, const QString& value);

// How a database opened: usable, or why not.
enum class TIndexHealth { Good, Damaged, OtherVersion };

class TIndexConnection {
public:
    ~TIndexConnection();
    TIndexConnection(const TIndexConnection&) = delete;
    TIndexConnection& operator=(const TIndexConnection&) = delete;

    // Opens the database at path, creating it (and its tables) when it is
    // missing. Null with error when it cannot be opened at all; a database
    // that opens but is damaged or of another version is returned with its
    // health and reason, so that a reset can move it aside.
    static std::shared_ptr<TIndexConnection> Open(const QString& path, QString& error);

    sqlite3* db() const { return db_; }
    const QString& Path() const { return path_; }
    TIndexHealth Health() const { return health_; }
    const QString& HealthReason() const { return healthReason_; }

    // Runs statements without results; false with the reason.
    bool Exec(const char* sql, QString* error = nullptr);
    QString LastSqliteError() const;

    // While set, SQLite asks the check every few thousand steps and stops
    // the statement (SQLITE_INTERRUPT) when it answers true.
    void SetCancelCheck(std::function<bool()> check);
    bool Cancelled() const { return cancelled_ || interrupted_; }
    // Stops the statement running on the connection at once (it ends with
    // "the query was cancelled"); safe from any thread while the connection
    // is open.
    void Interrupt();

private:
    TIndexConnection() = default;
    static int progress(void* self);

    sqlite3* db_ = nullptr;
    QString path_;
    TIndexHealth health_ = TIndexHealth::Good;
    QString healthReason_;
    std::function<bool()> cancelCheck_;
    bool cancelled_ = false;
    std::atomic<bool> interrupted_{false};
};

// A prepared statement; values are bound by position from 1.
class TIndexStatementRunner {
public:
    TIndexStatementRunner(TIndexConnection& connection, const QString& sql);
    ~TIndexStatementRunner();
    TIndexStatementRunner(const TIndexStatementRunner&) = delete;
    TIndexStatementRunner& operator=(const TIndexStatementRunner&) = delete;

    bool Ok() const { return stmt_ != nullptr; }
    const QString& Error() const { return error_; }
    // Null variants bind NULL, integers and booleans as integers, byte arrays
    // as blobs, anything else as text.
    bool Bind(const QVariantList& values);
    bool BindOne(int position, const QVariant& value);
    // True while a row is there; false at the end or on an error (Error()).
    bool Step();
    bool Failed() const { return failed_; }
    void Reset();
    int ColumnCount() const;
    QVariant Value(int column) const;
    int64_t Int(int column) const;
    QString Text(int column) const;

private:
    TIndexConnection& connection_;
    sqlite3_stmt* stmt_ = nullptr;
    QString error_;
    bool failed_ = false;
};

// The exclusive lock of a crawl. Held by the crawling process for its whole
// run and released by the kernel when it ends, however it ends.
class TIndexCrawlLock {
public:
    TIndexCrawlLock() = default;
    ~TIndexCrawlLock();
    TIndexCrawlLock(const TIndexCrawlLock&) = delete;
    TIndexCrawlLock& operator=(const TIndexCrawlLock&) = delete;

    // False when another process crawls (holder names its process) or the
    // file cannot be made (error).
    bool Acquire(const QString& path, QString& error);
    void Release();
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Whether some process holds the crawl lock now, and its process id when it
// wrote one.
bool IsCrawlRunning(const QString& lockPath, int64_t* pid = nullptr);

// The crawl's own row, as other processes read it.
struct TCrawlState {
    int Status = 0;        // 3 during a reset, 4 during another crawl, else 0
    int64_t Pending = 0;   // files still to read
    int64_t Pid = 0;
    int64_t Started = 0;   // ms since the epoch, 0 when never
    int64_t Finished = 0;
    QString Kind;          // "reset", "reindex" or "update"
    QString Error;         // why the last crawl failed, empty after success
};
bool ReadCrawlState(TIndexConnection& connection, TCrawlState& state, QString* error = nullptr);

} // namespace tessivo::searchindex
