#pragma once
// The crawl: walks the chosen folders (following no link), records every
// regular file as an item and has worker processes read the PDF files'
// properties and text. A file that crashes its worker, outlasts the time
// limit or outgrows the memory limit is recorded as failed; the crawl goes
// on. Files whose size, time, device and inode are unchanged are not read
// again; items whose file is gone are removed. Changes are committed every
// 200 files, so a crawl that is killed leaves a consistent index and the
// next one goes on from there.

#include "shellsvc/searchindex/IndexDatabase.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace tessivo::searchindex {

struct TWorkerReply;

enum class TCrawlKind { Reset = 3, Update = 4 };

struct TCrawlOptions {
    QStringList Folders;
    TCrawlKind Kind = TCrawlKind::Update;
    // Items whose name matches (wildcards, no case) are read again even when unchanged.
    QString RereadPattern;
    int Workers = 4;                       // at most 4
    int TimeoutMs = 60 * 1000;             // per file
    int64_t MemoryLimit = int64_t(1) << 30; // a worker's resident size
    int64_t TextLimit = int64_t(8) << 20;  // bytes of UTF-8 text per file
    int BatchSize = 200;                   // files per transaction
    QString WorkerProgram;                 // empty: IndexWorkerProgram()
};

struct TCrawlResult {
    bool Ok = false;
    QString Error;
    int64_t Items = 0;    // in the index after the crawl
    int64_t Read = 0;     // files read by a worker
    int64_t Failed = 0;   // damaged, hostile or unreadable files
    int64_t Skipped = 0;  // names that are not UTF-8, unreadable folders
    int64_t Removed = 0;
};

// The worker beside the running executable, else the one the build made.
QString IndexWorkerProgram();

// A regular file as the index records it.
struct TIndexFile {
    QString path;
    QString folder;   // without a trailing separator ("/" for the root)
    QString name;
    QString ext;      // lower case with its dot, "" for none
    int64_t size = 0;
    int64_t mtime = 0; // ns
    int64_t dev = 0;
    int64_t ino = 0;
};

// Writes items in transactions of a few hundred: the crawl's one way into
// the index's tables. Begin opens the first transaction; CommitIfDue after
// each item commits every batch (force: now, without opening another).
class TIndexWriter {
public:
    TIndexWriter(TIndexConnection& connection, int batch);
    ~TIndexWriter();
    bool Begin(QString& error);
    bool CommitIfDue(int64_t pending, QString& error, bool force = false);
    // The file's row, its properties and its text (replacing earlier ones).
    bool Write(const TIndexFile& file, const TWorkerReply& reply, QString& error);

private:
    bool setPending(int64_t pending, QString& error);
    TIndexStatementRunner& prepared(std::unique_ptr<TIndexStatementRunner>& s, const char* sql);

    TIndexConnection& c_;
    int batch_;
    int count_ = 0;
    std::unique_ptr<TIndexStatementRunner> item_, clearProps_, clearText_, prop_, text_;
};

class TSearchIndexCrawler {
public:
    TSearchIndexCrawler(TIndexConnection& connection, const TCrawlOptions& options);
    // Runs the crawl; the caller holds the crawl lock.
    TCrawlResult Run();
    // Asked between files; true stops the crawl (what is read stays).
    std::function<bool()> Cancelled;

private:
    TIndexConnection& connection_;
    TCrawlOptions options_;
};

} // namespace tessivo::searchindex
