/*
 * Runs queries against the search index database and starts the crawls that fill it. A query goes
 * from GenerateSQL to ExecuteQuery, which collects only item ids and group values into a
 * TIndexRecordset; the recordset reads an item's columns from the database when a field of that
 * row is first asked for. Resets, updates and pattern rereads go through crawl(), which takes the
 * lock that GetIndexerStatus tests. The manager's methods report failure as false with the reason
 * in lastError_, but its constructor throws, and the free routines turn that exception back into
 * an error text.
 */
#include "shellsvc/searchindex/SearchCatalogManager.h"

#include "shellsvc/searchindex/IndexColumns.h"
#include "shellsvc/searchindex/IndexCrawler.h"
#include "platform/settings/SettingsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QFile>
#include <QTimeZone>
#include <QUrl>

namespace tessivo::searchindex {

namespace {

const char* const kFoldersKey = "Software\\PDFTessivo\\Options\\SearchIndex";

QDateTime fromMs(int64_t ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

} // namespace

// --- errors --------------------------------------------------------------------

ESearchIndexError::ESearchIndexError(const QString& reason) : std::runtime_error(reason.toStdString()) {}

QString ESearchIndexError::Reason() const { return QString::fromStdString(what()); }

// --- texts ---------------------------------------------------------------------

QString IndexerStatusText(int status)
{
    static const char* const texts[] = {"complete", "paused", "recovering", "reindexing all",
                                        "updating changes", "processing notifications", "shutting down"};
    // The bounds have to follow the table: 0 gives "complete", 6 gives "shutting down", and a
    // number outside gives an empty text instead of reading past the array.
    return status >= 0 && status <= 6 ? QLatin1String(texts[status]) : QString();
}

QString PausedReasonText(int reason)
{
    static const char* const texts[] = {"",         "high IO",   "high CPU",  "high NTF rate",    "low battery", "low memory",
                                        "low disk", "delayed recovery", "user activity", "external request", "upgrading"};
    return reason >= 1 && reason <= 10 ? QLatin1String(texts[reason]) : QString();
}

// --- folders and addresses ----------------------------------------------------------

QStringList IndexedFolders()
{
    auto key = platform::RegKey::open(platform::RootKey::CurrentUser, QLatin1String(kFoldersKey), false, false);
    if (!key)
        return {};
    if (auto lines = key->readMultiString(QStringLiteral("Folders")))
        return *lines;
    // A single folder written as text counts too.
    if (auto one = key->readString(QStringLiteral("Folders")); one && !one->isEmpty())
        return {*one};
    return {};
}

bool SetIndexedFolders(const QStringList& folders)
{
    // Writes the list form, which IndexedFolders tries first. Nothing is crawled here: crawl()
    // reads the folders when it starts, so a change has no effect on the index before the next
    // crawl.
    auto key = platform::RegKey::open(platform::RootKey::CurrentUser, QLatin1String(kFoldersKey), true);
    return key && key->setValue(QStringLiteral("Folders"), platform::RegValue::multiString(folders));
}


// --- rows ----------------------------------------------------------------------

TIndexRecordset::TIndexRecordset() = default;

// The statements go before the connection they were prepared on.
TIndexRecordset::~TIndexRecordset()
{
    itemRead_.reset();
    propsRead_.reset();
}

void TIndexRecordset::Move(int64_t n)
{
    if (rows_.empty())
        return;
    // A row_ below zero counts as row 0 before n is added, and the result may be RowCount(), one
    // past the last row: with 10 rows, Move(5) from row 8 gives 10 and Move(-20) gives 0.
    row_ = std::clamp<int64_t>(std::max<int64_t>(row_, 0) + n, 0, RowCount());
}

int TIndexRecordset::FieldCount() const { return int(columns_.size()); }

int64_t TIndexRecordset::ItemId() const { return Eof() ? 0 : rows_[size_t(row_)].item; }

bool TIndexRecordset::loadRow()
{
    if (current_ == row_)
        return true;
    values_.assign(size_t(columns_.size()), QVariant());
    // Recorded before the reads, so an item that has gone is looked up once and its fields stay
    // null until the position changes.
    current_ = row_;
    if (Eof() || !connection_)
        return false;
    const RowRef& ref = rows_[size_t(row_)];
    // Worked out at the first load and kept. resolved_ runs parallel to columns_, with a null
    // entry for a name FindIndexColumn does not know, and the props table is read only if a column
    // needs it. The group column does not count, since its value came with the query.
    if (needsProps_ < 0) {
        needsProps_ = 0;
        for (int i = 0; i < columns_.size(); ++i) {
            const TIndexColumn* c = FindIndexColumn(columns_[i]);
            resolved_.push_back(c);
            if (c && c->source == TColumnSource::Prop && !(grouped_ && i == 0))
                needsProps_ = 1;
        }
    }
    // Prepared once, then reset and bound again for each row. The column numbers in valueOf follow
    // the order of this SELECT, from 0 for path to 6 for gathered.
    if (!itemRead_)
        itemRead_ = std::make_unique<TIndexStatementRunner>(
            *connection_, QStringLiteral("SELECT path, folder, name, ext, size, mtime, gathered FROM items WHERE id = ?"));
    TIndexStatementRunner& item = *itemRead_;
    item.Reset();
    item.Bind({qint64(ref.item)});
    if (!item.Step())
        return false; // removed meanwhile
    QHash<QString, QVariant> props;
    if (needsProps_ > 0) {
        if (!propsRead_)
            propsRead_ = std::make_unique<TIndexStatementRunner>(
                *connection_, QStringLiteral("SELECT name, value FROM props WHERE item = ?"));
        TIndexStatementRunner& p = *propsRead_;
        p.Reset();
        p.Bind({qint64(ref.item)});
        while (p.Step())
            props.insert(p.Text(0), p.Value(1));
    }
    auto valueOf = [&](const TIndexColumn& c) -> QVariant {
        switch (c.source) {
        case TColumnSource::Name: return item.Text(2);
        case TColumnSource::Url: return IndexItemUrl(item.Text(0));
        case TColumnSource::Path: return item.Text(0);
        case TColumnSource::Folder: return item.Text(1);
        case TColumnSource::Extension: return item.Text(3);
        case TColumnSource::Size: return qint64(item.Int(4));
        // The stored time is divided down to milliseconds: 1700000000123456789 becomes
        // 1700000000123. The gathered time is used as milliseconds without a division.
        case TColumnSource::Modified: return fromMs(item.Int(5) / 1000000);
        case TColumnSource::Attributes: return qint64(32);
        case TColumnSource::Gathered: return fromMs(item.Int(6));
        case TColumnSource::Prop: {
            const QVariant v = props.value(c.name);
            if (!v.isValid())
                return {};
            if (c.kind == TColumnKind::Date) {
                const QDateTime t = ParseIndexDate(v);
                return t.isValid() ? QVariant(t) : v;
            }
            return v;
        }
        }
        return {};
    };
    for (int i = 0; i < columns_.size(); ++i) {
        if (grouped_ && i == 0) {
            const TIndexColumn* c = resolved_[0];
            QVariant g = ref.group;
            if (c && g.isValid() && !g.isNull()) {
                if (c->source == TColumnSource::Modified)
                    g = fromMs(g.toLongLong() / 1000000);
                else if (c->source == TColumnSource::Gathered)
                    g = fromMs(g.toLongLong());
                else if (c->source == TColumnSource::Url)
                    g = IndexItemUrl(g.toString());
                else if (c->kind == TColumnKind::Date) {
                    const QDateTime t = ParseIndexDate(g);
                    if (t.isValid())
                        g = t;
                }
            }
            values_[0] = g;
            continue;
        }
        if (const TIndexColumn* c = resolved_[size_t(i)])
            values_[size_t(i)] = valueOf(*c);
    }
    // A statement left on its row would hold the reader's snapshot open.
    item.Reset();
    return true;
}

QVariant TIndexRecordset::Fields(int i)
{
    if (i < 0 || i >= columns_.size() || Eof())
        return {};
    loadRow();
    return values_[size_t(i)];
}

// --- the manager ----------------------------------------------------------------------

TSearchCatalogManager::TSearchCatalogManager() : TSearchCatalogManager(QString()) {}

TSearchCatalogManager::TSearchCatalogManager(const QString& path)
    : path_(path.isEmpty() ? IndexDatabasePath() : path)
{
    QString error;
    // A damaged database can still give a connection, with Health() other than Good. It is
    // accepted here so that ResetCatalog() can replace the file; only a failed Open throws.
    connection_ = TIndexConnection::Open(path_, error);
    if (!connection_)
        throw ESearchIndexError(error);
}

TSearchCatalogManager::~TSearchCatalogManager() = default;

bool TSearchCatalogManager::GenerateSQL(const TIndexQuery& query, TIndexStatement& out)
{
    lastError_.clear();
    return GenerateIndexSQL(query, out, lastError_);
}

bool TSearchCatalogManager::ExecuteQuery(const TIndexStatement& statement, std::unique_ptr<TIndexRecordset>& rows,
                                         const CancelCheck& cancel)
{
    rows.reset();
    lastError_.clear();
    if (connection_->Health() != TIndexHealth::Good) {
        lastError_ = connection_->HealthReason();
        return false;
    }
    // Asked before the query starts, by SQLite while it works, and between
    // rows: a check that answers yes at once gets no rows.
    if (cancel && cancel(*this)) {
        lastError_ = QStringLiteral("the query was cancelled");
        return false;
    }
    // The lambda refers to the caller's cancel object, so the check has to be taken off the
    // connection again before this method returns.
    if (cancel)
        connection_->SetCancelCheck([this, &cancel] { return cancel(*this); });
    auto result = std::make_unique<TIndexRecordset>();
    {
        TIndexStatementRunner s(*connection_, statement.Sql);
        if (s.Ok() && s.Bind(statement.Binds)) {
            while (s.Step()) {
                // True with 255, 511 or 767 rows collected, so a long result asks the check once
                // per 256 rows and not for each one.
                if (cancel && result->rows_.size() % 256 == 255 && cancel(*this)) {
                    lastError_ = QStringLiteral("the query was cancelled");
                    break;
                }
                TIndexRecordset::RowRef r;
                if (statement.Grouped) {
                    r.group = s.Value(0);
                    r.item = s.Int(1);
                } else {
                    r.item = s.Int(0);
                }
                result->rows_.push_back(std::move(r));
            }
        }
        if (s.Failed() && lastError_.isEmpty())
            lastError_ = s.Error().isEmpty() ? QStringLiteral("the query failed") : s.Error();
    }
    if (cancel)
        connection_->SetCancelCheck({});
    // A result without rows is also false, but with lastError_ empty, which is how a caller tells
    // it from a failure. Rows gathered before an error or a cancellation are dropped.
    if (!lastError_.isEmpty() || result->rows_.empty())
        return false;
    // The recordset shares ownership of the connection, since it goes on reading items after this
    // call and may outlive the manager.
    result->connection_ = connection_;
    result->columns_ = statement.Columns;
    result->grouped_ = statement.Grouped;
    result->MoveFirst();
    rows = std::move(result);
    return true;
}

bool TSearchCatalogManager::ExecuteUserQuery(const TIndexQuery& query, std::unique_ptr<TIndexRecordset>& rows)
{
    rows.reset();
    TIndexStatement statement;
    if (!GenerateSQL(query, statement))
        return false;
    return ExecuteQuery(statement, rows);
}

bool TSearchCatalogManager::GetIndexerStatus(QString& status, QString& pausedReason, int64_t& items)
{
    status.clear();
    pausedReason.clear();
    items = 0;
    statusValue_ = 0;
    pending_ = 0;
    lastError_.clear();
    if (connection_->Health() != TIndexHealth::Good) {
        lastError_ = connection_->HealthReason();
        return false;
    }
    TIndexStatementRunner count(*connection_, QStringLiteral("SELECT count(*) FROM items"));
    if (!count.Step()) {
        lastError_ = count.Error();
        return false;
    }
    items = count.Int(0);
    TCrawlState state;
    if (!ReadCrawlState(*connection_, state, &lastError_))
        return false;
    // The row tells the crawl's kind and progress; only the lock tells
    // whether it still runs (a crawl that was killed left its row behind).
    if (IsCrawlRunning(IndexLockPathFor(path_))) {
        statusValue_ = state.Status == isResetting ? int(isResetting) : int(isUpdating);
        pending_ = state.Pending;
    }
    // With nothing pending the status is "complete", even while a crawl holds the lock. A leftover
    // row with 12 pending and no lock held also gives "complete", because pending_ was not filled
    // from it.
    status = pending_ == 0 ? IndexerStatusText(0) : IndexerStatusText(statusValue_);
    return true;
}

bool TSearchCatalogManager::reopen()
{
    QString error;
    auto c = TIndexConnection::Open(path_, error);
    if (!c) {
        lastError_ = error;
        return false;
    }
    connection_ = std::move(c);
    return true;
}

bool TSearchCatalogManager::crawl(int kind, const QString& pattern)
{
    lastError_.clear();
    counts_ = CrawlCounts();
    TIndexCrawlLock lock;
    // Taken before the health check, since the steps below may move the database file away; a
    // second crawl has to stop here rather than meet a half-replaced index.
    if (!lock.Acquire(IndexLockPathFor(path_), lastError_))
        return false;
    if (connection_->Health() != TIndexHealth::Good) {
        if (kind != int(TCrawlKind::Reset)) {
            lastError_ = connection_->HealthReason();
            return false;
        }
        // A damaged index, or one of another version, is kept aside for
        // whoever wants to look at it; a new one takes its place.
        connection_.reset();
        // QFile::rename does not overwrite an existing file, so an earlier .bad copy has to go
        // first; only the latest damaged index is kept.
        const QString bad = path_ + QStringLiteral(".bad");
        QFile::remove(bad);
        if (!QFile::rename(path_, bad)) {
            lastError_ = QStringLiteral("cannot move the damaged search index aside to %1").arg(bad);
            reopen();
            return false;
        }
        // SQLite's side files belong to the database just moved; left here, they could be taken
        // for those of the new one at the same path.
        QFile::remove(path_ + QStringLiteral("-wal"));
        QFile::remove(path_ + QStringLiteral("-shm"));
        if (!reopen())
            return false;
        if (connection_->Health() != TIndexHealth::Good) {
            lastError_ = connection_->HealthReason();
            return false;
        }
    }
    TCrawlOptions options;
    options.Folders = IndexedFolders();
    options.Kind = TCrawlKind(kind);
    options.RereadPattern = pattern;
    TSearchIndexCrawler crawler(*connection_, options);
    const TCrawlResult r = crawler.Run();
    // Copied before the outcome is looked at, so a failed crawl still hands on the counts it
    // returned.
    counts_.Items = r.Items;
    counts_.Read = r.Read;
    counts_.Failed = r.Failed;
    counts_.Skipped = r.Skipped;
    if (!r.Ok)
        lastError_ = r.Error;
    return r.Ok;
}

bool TSearchCatalogManager::ResetCatalog() { return crawl(int(TCrawlKind::Reset), QString()); }

bool TSearchCatalogManager::ReindexMatchingURLs(const QString& pattern)
{
    // UpdateCatalog passes an empty pattern, so an empty one becomes "*" here to keep a reread
    // distinct from a plain update.
    return crawl(int(TCrawlKind::Update), pattern.isEmpty() ? QStringLiteral("*") : pattern);
}

bool TSearchCatalogManager::UpdateCatalog() { return crawl(int(TCrawlKind::Update), QString()); }

// --- free routines --------------------------------------------------------------

namespace {

// A crawl through a manager of its own: false, with the reason, when the
// index cannot be opened or the crawl fails.
bool crawlWithManager(QString* error, TSearchCatalogManager::CrawlCounts* counts,
                      const std::function<bool(TSearchCatalogManager&)>& crawl)
{
    QString why;
    bool ok = false;
    try {
        TSearchCatalogManager manager;
        ok = crawl(manager);
        // Reason and counts are copied while the manager still lives. If it could not be built,
        // the caller's counts keep their old content.
        why = manager.LastError();
        if (counts)
            *counts = manager.LastCrawl();
    } catch (const ESearchIndexError& e) {
        // This type has to be caught ahead of std::exception, its base, because its text is UTF-8
        // and not in the local encoding assumed there.
        why = e.Reason();
    } catch (const std::exception& e) {
        why = QString::fromLocal8Bit(e.what());
    }
    if (error)
        *error = why;
    return ok;
}

} // namespace

bool RebuildSearchIndex(QString* error, TSearchCatalogManager::CrawlCounts* counts)
{
    // ResetCatalog accepts an index whose health is not Good and puts a new one in its place,
    // whereas ReindexSearchURLs fails on such an index.
    return crawlWithManager(error, counts, [](TSearchCatalogManager& m) { return m.ResetCatalog(); });
}

bool ReindexSearchURLs(const QString& pattern, QString* error)
{
    return crawlWithManager(error, nullptr, [&](TSearchCatalogManager& m) { return m.ReindexMatchingURLs(pattern); });
}

} // namespace tessivo::searchindex
