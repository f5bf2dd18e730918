/*
 * Maps property names to index columns and converts dates, paths and URLs between the form
 * conditions use and the form the index stores. A name is looked for among the fixed columns of
 * the items table first and in the property catalogue second. The column found then decides the
 * SQL expression and the stored form of a date. Column pointers handed out stay valid for the life
 * of the process.
 */
#include "shellsvc/searchindex/IndexColumns.h"

#include "shellsvc/searchindex/IndexQuery.h"
#include "core/shell/ShellFunctions.h"
#include "platform/propsys/PropertyCatalogue.h"

#include <QTimeZone>
#include <QUrl>
#include <mutex>
#include <vector>

namespace tessivo::searchindex {

namespace {

// Filled once and never changed afterwards, so FindIndexColumn can give out the addresses of its
// elements.
const std::vector<TIndexColumn>& itemColumns()
{
    static const std::vector<TIndexColumn> columns = {
        {QStringLiteral("System.ItemNameDisplay"), TColumnSource::Name, TColumnKind::Text},
        {QStringLiteral("System.ItemURL"), TColumnSource::Url, TColumnKind::Url},
        {QStringLiteral("System.ItemPathDisplay"), TColumnSource::Path, TColumnKind::Text},
        {QStringLiteral("System.ItemFolderPathDisplay"), TColumnSource::Folder, TColumnKind::Text},
        {QStringLiteral("System.FileExtension"), TColumnSource::Extension, TColumnKind::Text},
        {QStringLiteral("System.Size"), TColumnSource::Size, TColumnKind::Integer},
        {QStringLiteral("System.DateModified"), TColumnSource::Modified, TColumnKind::Date},
        {QStringLiteral("System.FileAttributes"), TColumnSource::Attributes, TColumnKind::Attributes},
        {QStringLiteral("System.Search.GatherTime"), TColumnSource::Gathered, TColumnKind::Date},
    };
    return columns;
}

// The base type decides once the flag bits are masked off. A vector of dates or numbers becomes
// text, since one value then holds several: VT_FILETIME gives Date, VT_VECTOR | VT_FILETIME gives
// Text. Floating-point types reach the default and are text too.
TColumnKind kindOfType(VARTYPE type)
{

    switch (type & VT_TYPEMASK) {
    case VT_FILETIME:
    case VT_DATE:
        return (type & VT_VECTOR) ? TColumnKind::Text : TColumnKind::Date;
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_I8: case VT_UI8:
    case VT_BOOL:
        return (type & VT_VECTOR) ? TColumnKind::Text : TColumnKind::Integer;
    default:
        return TColumnKind::Text;
    }
}

// Property columns come from the catalogue as it stands at each look-up, so a
// schema another process records (custom fields) counts at once. The entry
// lives as long as the process; one per name and kind.
const TIndexColumn* propColumn(const platform::propsys::PropertyInfo& info)
{
    static std::mutex mutex;
    // Held by pointer because the vector moves its elements when it grows, while callers still
    // hold addresses given out earlier.
    static std::vector<std::unique_ptr<TIndexColumn>> held;
    const TColumnKind kind = kindOfType(info.type);
    // The lock covers both the search and the insertion, so two threads asking for the same new
    // name cannot both add it.
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& c : held)
        if (c->name == info.name && c->kind == kind)
            return c.get();
    held.push_back(std::make_unique<TIndexColumn>(TIndexColumn{info.name, TColumnSource::Prop, kind}));
    return held.back().get();
}

} // namespace

const TIndexColumn* FindIndexColumn(const QString& name)
{
    const QString n = name.trimmed();
    if (n.isEmpty())
        return nullptr;
    for (const TIndexColumn& c : itemColumns())
        if (c.name.compare(n, Qt::CaseInsensitive) == 0)
            return &c;
    // Other properties of the system's own namespace that describe the file
    // system (names, dates of the file) are not held by the index.
    const auto info = platform::propsys::findByName(n);
    if (!info)
        return nullptr;
    // Compared with the name the catalogue returned, not with the caller's spelling, so a
    // case-sensitive comparison is enough.
    static const char* const notHeld[] = {"System.FileName", "System.DateCreated", "System.ItemType",
                                          "System.ComputerName", "System.FileOwner", "System.SharedWith",
                                          "System.OfflineAvailability", "System.OfflineStatus"};
    for (const char* h : notHeld)
        if (info->name == QLatin1String(h))
            return nullptr;
    if (info->name.startsWith(QLatin1String("System.PropList.")) || info->name.startsWith(QLatin1String("System.PropGroup."))
        || info->name.startsWith(QLatin1String("System.AppUserModel.")))
        return nullptr;
    return propColumn(*info);
}

QString ItemColumnSql(const TIndexColumn& column)
{
    switch (column.source) {
    case TColumnSource::Name: return QStringLiteral("items.name");
    // The row holds no URL, so both columns select the path; IndexItemUrl turns a path into a URL.
    case TColumnSource::Url:
    case TColumnSource::Path: return QStringLiteral("items.path");
    case TColumnSource::Folder: return QStringLiteral("items.folder");
    case TColumnSource::Extension: return QStringLiteral("items.ext");
    case TColumnSource::Size: return QStringLiteral("items.size");
    case TColumnSource::Modified: return QStringLiteral("items.mtime");
    // The row has no field for attributes; every item yields this same literal.
    case TColumnSource::Attributes: return QStringLiteral("32");
    case TColumnSource::Gathered: return QStringLiteral("items.gathered");
    case TColumnSource::Prop: break;
    }
    return QStringLiteral("NULL");
}

QDateTime ParseIndexDate(const QVariant& value)
{
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().toUTC();
    if (value.typeId() == QMetaType::QDate)
        return QDateTime(value.toDate(), QTime(0, 0), Qt::UTC);
    const QString s = value.toString().trimmed();
    for (const char* format : {"yyyy/MM/dd hh:mm:ss", "yyyy/MM/dd hh:mm", "yyyy/MM/dd", "yyyy-MM-dd hh:mm:ss", "yyyy-MM-dd"}) {
        QDateTime t = QDateTime::fromString(s, QLatin1String(format));
        if (t.isValid()) {
            // The text was parsed as local time and is now relabelled without moving the clock:
            // 2024/03/05 10:00:00 becomes 10:00 UTC on every machine. Converting with toUTC()
            // would shift it by the machine's offset.
            t.setTimeSpec(Qt::UTC);
            return t;
        }
    }
    QDateTime t = QDateTime::fromString(s, Qt::ISODate);
    if (t.isValid()) {
        // Text that names a zone skips the relabelling and is converted: 2024-03-05T10:00:00+02:00
        // gives 08:00 UTC.
        if (t.timeSpec() == Qt::LocalTime)
            t.setTimeSpec(Qt::UTC);
        return t.toUTC();
    }
    // Text in none of the forms gives an invalid date, which callers must test for.
    return {};
}

// Fixed width and in UTC, so dates with four-digit years sort as text in time order. Fractions of
// a second are dropped.
QString IsoDateText(const QDateTime& t)
{
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

QVariant StoredDateValue(const TIndexColumn& column, const QDateTime& t)
{
    switch (column.source) {
    // Matches the nanoseconds the crawler writes: 1,700,000,000,000 ms becomes
    // 1,700,000,000,000,000,000, and 64 bits suffice until the year 2262. The last six digits are
    // zero, while a file's own time may be finer.
    case TColumnSource::Modified: return qint64(t.toMSecsSinceEpoch()) * 1000000;
    case TColumnSource::Gathered: return qint64(t.toMSecsSinceEpoch());
    default: return IsoDateText(t);
    }
}

QString IndexItemUrl(const QString& path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

// Gives a null string when the URL cannot be turned into a path.
QString IndexItemPath(const QString& url)
{
    QString path;
    if (FAILED(DynPathCreateFromUrlAlloc(url, path)))
        return {};
    return path;
}

} // namespace tessivo::searchindex
