#pragma once
// The columns of the index: where each lives (the item's row or its
// properties) and what kind of value it holds, so that conditions bind
// values of the column's kind and rows read back typed values.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace tessivo::searchindex {

enum class TColumnSource { Name, Url, Path, Folder, Extension, Size, Modified, Attributes, Gathered, Prop };
enum class TColumnKind { Text, Integer, Date, Url, Attributes };

struct TIndexColumn {
    QString name;        // canonical
    TColumnSource source;
    TColumnKind kind;
};

// The column of a name (no case), or null.
const TIndexColumn* FindIndexColumn(const QString& name);
// SQL of an item column over the items table.
QString ItemColumnSql(const TIndexColumn& column);

// Dates as conditions give them: a date-time, "yyyy/MM/dd hh:mm:ss",
// ISO 8601 or a bare date; UTC unless the text names a zone.
QDateTime ParseIndexDate(const QVariant& value);
// The stored form of a date of the column: nanoseconds (modification),
// milliseconds (gathering) or ISO 8601 UTC text (properties).
QVariant StoredDateValue(const TIndexColumn& column, const QDateTime& t);
// The ISO text properties are stored with.
QString IsoDateText(const QDateTime& t);


} // namespace tessivo::searchindex
