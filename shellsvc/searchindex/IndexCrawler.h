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

namespace tessivo::searchindex {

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
