#pragma once
// The one wrapper over the search index that the browser, the query tasks,
// the reader's search and the manager use: it opens the user's index,
// generates and runs queries (optionally with a cancel check), reports the
// crawl's state in words and asks for a reset or a re-reading.

#include "shellsvc/searchindex/IndexDatabase.h"
#include "shellsvc/searchindex/IndexQuery.h"

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tessivo::searchindex {

// Raised by TSearchCatalogManager's constructor with the reason.
class ESearchIndexError : public std::runtime_error {
public:
    explicit ESearchIndexError(const QString& reason);
    QString Reason() const;
};

struct TIndexColumn;

// The rows of a query: the matching items in order, their values read from
// the index when asked for. Grouped results have one row per value.
class TIndexRecordset {
public:
    TIndexRecordset();
    ~TIndexRecordset();
    int64_t RowCount() const { return int64_t(rows_.size()); }
    bool Eof() const { return row_ < 0 || row_ >= RowCount(); }
    int64_t Row() const { return row_; }
    void MoveFirst() { row_ = rows_.empty() ? -1 : 0; current_ = -1; }
    // Moves by n rows from the current one (never before the first row, at
    // most one past the last).
    void Move(int64_t n);
    void MoveNext() { Move(1); }
    int FieldCount() const;
    // Value i of the current row: text, a 64-bit number or a UTC date-time;
    // null where the item has none, was removed meanwhile, or past the end.
    QVariant Fields(int i);
    const QStringList& Columns() const { return columns_; }
    bool Grouped() const { return grouped_; }
    int64_t ItemId() const;

private:
    friend class TSearchCatalogManager;
    bool loadRow();

    std::shared_ptr<TIndexConnection> connection_;
    QStringList columns_;
    bool grouped_ = false;
    struct RowRef {
        int64_t item = 0;
        QVariant group;
    };
    std::vector<RowRef> rows_;
    int64_t row_ = -1;
    int64_t current_ = -1;  // the row whose values are loaded
    std::vector<QVariant> values_;
    // Prepared once and bound again for each row read; the properties are
    // read only when a column asks for them.
    std::unique_ptr<TIndexStatementRunner> itemRead_, propsRead_;
    int needsProps_ = -1; // -1 not yet known
    std::vector<const TIndexColumn*> resolved_; // the columns, looked up once
};

// Crawl status values, as the settings manager reads them.
enum TIndexerStatus : int { isComplete = 0, isResetting = 3, isUpdating = 4 };
// "complete", "paused", ... by status value; "" beyond the table.
QString IndexerStatusText(int status);
// "high IO", ... by paused reason 1..10; "" otherwise.
QString PausedReasonText(int reason);

class TSearchCatalogManager {
public:
    // Opens the user's index (creating it when missing); raises
    // ESearchIndexError with the reason when it cannot be opened. A damaged
    // index or one of another version opens, and its queries fail saying so.
    TSearchCatalogManager();
    // The index at path (the data folder's one when empty).
    explicit TSearchCatalogManager(const QString& path);
    ~TSearchCatalogManager();

    // Returns false with LastError() when the query names something the
    // index lacks or has nothing to search for.
    bool GenerateSQL(const TIndexQuery& query, TIndexStatement& out);
    // Runs the statement. True with the rows when there is at least one;
    // false with LastError() empty when there are none, false with the reason
    // when the query failed or was cancelled. The check is asked while the
    // query runs; true stops it.
    using CancelCheck = std::function<bool(TSearchCatalogManager&)>;
    bool ExecuteQuery(const TIndexStatement& statement, std::unique_ptr<TIndexRecordset>& rows,
                      const CancelCheck& cancel = {});
    // GenerateSQL of the query, then ExecuteQuery without a check.
    bool ExecuteUserQuery(const TIndexQuery& query, std::unique_ptr<TIndexRecordset>& rows);
    // The crawl's state in words and the number of items; false (with
    // LastError()) when the index cannot be read.
    bool GetIndexerStatus(QString& status, QString& pausedReason, int64_t& items);
    int StatusValue() const { return statusValue_; }
    int64_t Pending() const { return pending_; }

    // Empties the index and crawls the chosen folders under the crawl lock;
    // a damaged index or one of another version is moved aside (".bad")
    // first. False with LastError() when another crawl runs or it failed.
    bool ResetCatalog();
    // Re-reads the items whose name matches the pattern ("*.pdf"), then
    // crawls for changes.
    bool ReindexMatchingURLs(const QString& pattern);
    // Crawls for changes only.
    bool UpdateCatalog();

    const QString& LastError() const { return lastError_; }
    // Counts of the last crawl this object ran.
    struct CrawlCounts {
        int64_t Items = 0, Read = 0, Failed = 0, Skipped = 0;
    };
    const CrawlCounts& LastCrawl() const { return counts_; }
    const QString& DatabasePath() const { return path_; }
    TIndexConnection& Connection() { return *connection_; }

private:
    bool crawl(int kind, const QString& pattern);
    bool reopen();

    QString path_;
    std::shared_ptr<TIndexConnection> connection_;
    QString lastError_;
    int statusValue_ = 0;
    int64_t pending_ = 0;
    CrawlCounts counts_;
};

// Resets the user's index through a manager; false (with the reason in
// error when given) when anything fails.
bool RebuildSearchIndex(QString* error = nullptr, TSearchCatalogManager::CrawlCounts* counts = nullptr);
// Re-reads the matching items of the user's index; false when anything fails.
bool ReindexSearchURLs(const QString& pattern, QString* error = nullptr);

// The folders the user chose to index ("Folders" under
// Software\PDFTessivo\Options\SearchIndex), and writing them.
QStringList IndexedFolders();
bool SetIndexedFolders(const QStringList& folders);


} // namespace tessivo::searchindex
