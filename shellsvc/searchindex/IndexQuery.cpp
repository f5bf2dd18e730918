/*
 * Turns a query description into one SQLite statement over items, props and content, with a
 * readable form beside it. GenerateIndexSQL has a helper build each part (conditions, scope,
 * search words, sort) as a SqlPart, and joins the binds in the order in which the parts stand in
 * the statement. Property names are looked up with FindIndexColumn, and the caller's values reach
 * the SQL only as binds. ParseUserQuery splits the search text into groups that must all match,
 * each a list of alternatives, and Fts5Expression writes their terms for the full-text table.
 */
#include "shellsvc/searchindex/IndexQuery.h"

#include "shellsvc/searchindex/IndexColumns.h"

#include <QDateTime>
#include <QDir>
#include <QUrl>

namespace tessivo::searchindex {

namespace {

// Serves the readable text alone, since the SQL binds its values. O'Brien becomes 'O''Brien'.
QString quotedText(const QString& s)
{
    QString out = s;
    out.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

// A part of the statement with the values it binds, in order.
struct SqlPart {
    QString sql;
    // One value for each question mark in sql, from left to right.
    QVariantList binds;
    // The same part for reading, with its values written in; it ends up in the statement's Text.
    QString text;
};

// The condition's value in the form the column holds.
bool coerceValue(const TIndexColumn& column, const QVariant& value, QVariant& out, QString& error)
{
    // A value that does not fit the column's kind fails the whole query instead of matching
    // nothing: for an integer column the text " 42 " is trimmed and gives 42, while "4k" is an
    // error.
    switch (column.kind) {
    case TColumnKind::Integer: {
        bool ok = false;
        const qint64 n = value.typeId() == QMetaType::QString ? value.toString().trimmed().toLongLong(&ok)
                                                             : value.toLongLong(&ok);
        if (!ok) {
            error = QStringLiteral("%1 is compared with numbers, not \"%2\"").arg(column.name, value.toString());
            return false;
        }
        out = n;
        return true;
    }
    // The schema holds a file's mtime as a number and a property's date as ISO text, so the value
    // to bind depends on the column as well as on the date.
    case TColumnKind::Date: {
        const QDateTime t = ParseIndexDate(value);
        if (!t.isValid()) {
            error = QStringLiteral("%1 is compared with dates, not \"%2\"").arg(column.name, value.toString());
            return false;
        }
        out = StoredDateValue(column, t);
        return true;
    }
    case TColumnKind::Url: {
        // Addresses compare as the paths they name.
        const QString path = IndexItemPath(value.toString());
        out = path.isEmpty() ? value.toString() : path;
        return true;
    }
    case TColumnKind::Text:
    case TColumnKind::Attributes: // compared before it comes here
        // The index stores extensions in lower case, so ".PDF" is bound as ".pdf".
        out = column.source == TColumnSource::Extension ? value.toString().toLower() : value.toString();
        return true;
    }
    return false;
}

// LIKE and the two null tests have no plain operator and give an empty string; conditionPart deals
// with them before it builds a comparison.
QString sqlOperator(TIndexOp op)
{
    switch (op) {
    case TIndexOp::Equal: return QStringLiteral("=");
    case TIndexOp::NotEqual: return QStringLiteral("<>");
    case TIndexOp::Less: return QStringLiteral("<");
    case TIndexOp::LessOrEqual: return QStringLiteral("<=");
    case TIndexOp::Greater: return QStringLiteral(">");
    case TIndexOp::GreaterOrEqual: return QStringLiteral(">=");
    default: return {};
    }
}

// Writes dates in UTC, so the readable text does not depend on the machine's time zone.
QString valueText(const TIndexColumn& column, const QVariant& value)
{
    if (column.kind == TColumnKind::Integer)
        return QString::number(value.toLongLong());
    if (column.kind == TColumnKind::Date) {
        const QDateTime t = ParseIndexDate(value);
        return quotedText(t.toUTC().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")));
    }
    return quotedText(value.toString());
}

// Builds one test on the current row of items. A fact of the file is tested in place, a property
// through a subquery on props. An item without the property has no row there, so every comparison
// on it fails, "<>" included: an author test for "not Smith" leaves out items that have no author.
// Only IS NULL finds those.
bool conditionPart(const TIndexCondition& c, SqlPart& part, QString& error)
{
    const TIndexColumn* column = FindIndexColumn(c.Property);
    if (!column) {
        error = QStringLiteral("the search index has no property \"%1\"").arg(c.Property);
        return false;
    }
    // Decided before the value is looked at, since these two tests need none. For a property, NULL
    // means that its row in props is missing.
    if (c.Op == TIndexOp::IsNull || c.Op == TIndexOp::IsNotNull) {
        const bool isNull = c.Op == TIndexOp::IsNull;
        part.text = column->name + (isNull ? QStringLiteral(" IS NULL") : QStringLiteral(" IS NOT NULL"));
        if (column->source == TColumnSource::Prop) {
            part.sql = QStringLiteral("%1EXISTS (SELECT 1 FROM props WHERE props.item = items.id AND props.name = ?)")
                           .arg(isNull ? QStringLiteral("NOT ") : QString());
            part.binds << column->name;
        } else {
            // The item's own facts are always there.
            part.sql = isNull ? QStringLiteral("0") : QStringLiteral("1");
        }
        return true;
    }
    if (column->kind == TColumnKind::Attributes) {
        // Every item is a file (32); folders are not items.
        bool ok = false;
        const qint64 n = c.Value.toLongLong(&ok);
        if (!ok || c.Op == TIndexOp::Like) {
            error = QStringLiteral("%1 is compared with numbers").arg(column->name);
            return false;
        }
        // The test reads no column, so it holds for every item or for none: "> 16" keeps them all,
        // "= 16" drops them all.
        const QString op = sqlOperator(c.Op);
        part.sql = QStringLiteral("(32 %1 ?)").arg(op);
        part.binds << n;
        part.text = column->name + op + QString::number(n);
        return true;
    }
    QVariant value;
    // Holds the comparison with %1 where the column goes; props.value or the item's own column is
    // filled in once the source is known.
    QString test;
    if (c.Op == TIndexOp::Like) {
        // Addresses are held as paths: a pattern of an address would never
        // match one, so only text columns take LIKE.
        if (column->kind != TColumnKind::Text) {
            error = QStringLiteral("%1 cannot be compared with LIKE").arg(column->name);
            return false;
        }
        value = column->source == TColumnSource::Extension ? c.Value.toString().toLower() : c.Value.toString();
        test = QStringLiteral("tessivo_like(?, %1)");
        part.text = column->name + QStringLiteral(" LIKE ") + quotedText(c.Value.toString());
    } else {
        if (!coerceValue(*column, c.Value, value, error))
            return false;
        const bool text = column->kind == TColumnKind::Text || column->kind == TColumnKind::Url;
        // NOCASE folds ASCII letters only, while tessivo_like folds case for all of Unicode. "É"
        // and "é" therefore differ under "=" but match under LIKE.
        test = QStringLiteral("%1 ") + sqlOperator(c.Op) + (text ? QStringLiteral(" ? COLLATE NOCASE") : QStringLiteral(" ?"));
        part.text = column->name + sqlOperator(c.Op) + valueText(*column, c.Value);
    }
    if (column->source == TColumnSource::Prop) {
        part.sql = QStringLiteral("EXISTS (SELECT 1 FROM props WHERE props.item = items.id AND props.name = ? AND %1)")
                       .arg(test.arg(QStringLiteral("props.value")));
        // The name goes before the value because its question mark stands first in the subquery.
        part.binds << column->name << value;
    } else {
        part.sql = QLatin1Char('(') + test.arg(ItemColumnSql(*column)) + QLatin1Char(')');
        part.binds << value;
    }
    return true;
}

// Joins the group's own terms first and its nested groups after them, with binds added in the same
// order. An Any group with terms a and b and an inner group of c and d gives "a OR b OR (c AND
// d)". The caller puts brackets around the result.
bool groupPart(const TIndexConditionGroup& g, SqlPart& part, QString& error)
{
    QStringList sql, text;
    for (const TIndexCondition& c : g.Terms) {
        SqlPart p;
        if (!conditionPart(c, p, error))
            return false;
        sql << p.sql;
        text << p.text;
        part.binds << p.binds;
    }
    for (const TIndexConditionGroup& inner : g.Groups) {
        // An empty group would add "()", which is not valid SQL.
        if (inner.Empty())
            continue;
        SqlPart p;
        if (!groupPart(inner, p, error))
            return false;
        sql << QLatin1Char('(') + p.sql + QLatin1Char(')');
        text << QLatin1Char('(') + p.text + QLatin1Char(')');
        part.binds << p.binds;
    }
    const QString join = g.Any ? QStringLiteral(" OR ") : QStringLiteral(" AND ");
    part.sql = sql.join(join);
    part.text = text.join(join);
    return true;
}

// The folder of a scope as the index stores folders: an absolute path
// without a trailing separator ("/" for the root).
QString scopeFolder(const QString& scope)
{
    // Accepts a "file:" address or a plain path. When IndexItemPath cannot read the address, the
    // text after its five characters is used. cleanPath then drops a trailing separator and
    // resolves dots: "/a/b/../c/" becomes "/a/c". A relative path stays relative, and scopePart
    // turns it down.
    QString s = scope;
    if (s.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QString path = IndexItemPath(s);
        s = path.isEmpty() ? s.mid(5) : path;
    }
    s = QDir::cleanPath(s);
    return s;
}

bool scopePart(const TIndexQuery& q, SqlPart& part, QString& error)
{
    const QString folder = scopeFolder(q.Scope);
    if (!folder.startsWith(QLatin1Char('/'))) {
        error = QStringLiteral("the scope \"%1\" is not an absolute folder").arg(q.Scope);
        return false;
    }
    part.text = (q.SubFolders ? QStringLiteral("SCOPE=") : QStringLiteral("DIRECTORY=")) + quotedText(QStringLiteral("file:") + folder);
    // Without subfolders the folder has to be equal, in the exact form in which the crawl stored
    // it.
    if (!q.SubFolders) {
        part.sql = QStringLiteral("items.folder = ?");
        part.binds << folder;
        return true;
    }
    // The range below would start at "//" for the root, and no stored folder begins like that, so
    // the root simply lets every item through.
    if (folder == QLatin1String("/")) {
        part.sql = QStringLiteral("1");
        return true;
    }
    // Folders below it are those that start with it and a separator: in
    // byte order they lie between "dir/" and "dir0" ('0' follows '/').
    part.sql = QStringLiteral("(items.folder = ? OR (items.folder >= ? AND items.folder < ?))");
    // For "/a/doc" the range runs from "/a/doc/" up to "/a/doc0": "/a/doc/x" is in, "/a/docs" is
    // out because 's' comes after '0'. The folder itself lies outside the range and needs the
    // first test. Unlike a pattern, this gives '%' or '_' in a folder name no special meaning.
    part.binds << folder << folder + QLatin1Char('/') << folder + QLatin1Char('0');
    return true;
}

// Turns each group of alternatives into tests on the item's id and joins the groups with AND.
// Binds are added in step with the tests, one for each MATCH.
bool userQueryPart(const QString& userQuery, SqlPart& part, QString& error)
{
    TUserQuery query;
    if (!ParseUserQuery(userQuery, query, error))
        return false;
    static const QString in = QStringLiteral("items.id IN (SELECT rowid FROM content WHERE content MATCH ?)");
    static const QString notIn = QStringLiteral("items.id NOT IN (SELECT rowid FROM content WHERE content MATCH ?)");
    QStringList groups;
    for (const auto& group : query) {
        bool anyNegated = false;
        for (const TUserQueryTerm& t : group)
            anyNegated = anyNegated || t.Negated;
        // Without a negated term, one MATCH can hold all the alternatives, so the full-text table
        // is asked once for the group.
        if (!anyNegated) {
            QStringList expr;
            for (const TUserQueryTerm& t : group)
                expr << Fts5Expression(t);
            groups << in;
            part.binds << expr.join(QStringLiteral(" OR "));
            continue;
        }
        // In FTS5, NOT needs a left side and cannot stand alone, so a negated term becomes a NOT
        // IN of its own. The group "a OR -b" gives two tests joined by OR: the id is in the
        // matches of a, or is not in those of b.
        QStringList terms;
        for (const TUserQueryTerm& t : group) {
            terms << (t.Negated ? notIn : in);
            part.binds << Fts5Expression(t);
        }
        groups << (terms.size() > 1 ? QLatin1Char('(') + terms.join(QStringLiteral(" OR ")) + QLatin1Char(')') : terms[0]);
    }
    part.sql = groups.join(QStringLiteral(" AND "));
    part.text = QStringLiteral("CONTAINS(") + quotedText(userQuery.trimmed()) + QLatin1Char(')');
    return true;
}

// Writes the ORDER BY list without the keywords, and leaves it empty when nothing is to be sorted.
bool sortPart(const std::vector<TIndexSort>& sorts, SqlPart& part, QString& error)
{
    QStringList sql, text;
    for (const TIndexSort& s : sorts) {
        const TIndexColumn* column = FindIndexColumn(s.Property);
        if (!column) {
            error = QStringLiteral("the search index has no property \"%1\"").arg(s.Property);
            return false;
        }
        QString expr;
        // The key of props allows one row for an item and name, so the subquery gives at most one
        // value. An item without the property gives NULL, which SQLite puts first in ascending
        // order and last in descending order.
        if (column->source == TColumnSource::Prop) {
            expr = QStringLiteral("(SELECT value FROM props WHERE props.item = items.id AND props.name = ?)");
            part.binds << column->name;
        } else {
            expr = ItemColumnSql(*column);
        }
        if (column->kind == TColumnKind::Text || column->kind == TColumnKind::Url)
            expr += QStringLiteral(" COLLATE NOCASE");
        const QString dir = s.Descending ? QStringLiteral(" DESC") : QString();
        sql << expr + dir;
        text << column->name + dir;
    }
    part.sql = sql.join(QStringLiteral(", "));
    part.text = text.join(QLatin1Char(','));
    return true;
}

} // namespace

// Blanks are reduced and case is ignored, so " is  not null " is read as IS NOT NULL. For an
// unknown operator op is left as it was.
bool ParseIndexOp(const QString& text, TIndexOp& op)
{
    const QString t = text.simplified().toUpper();
    static const std::pair<const char*, TIndexOp> table[] = {
        {"=", TIndexOp::Equal},      {"<>", TIndexOp::NotEqual},          {"!=", TIndexOp::NotEqual},
        {"<", TIndexOp::Less},       {"<=", TIndexOp::LessOrEqual},       {">", TIndexOp::Greater},
        {">=", TIndexOp::GreaterOrEqual}, {"LIKE", TIndexOp::Like},      {"IS NULL", TIndexOp::IsNull},
        {"IS NOT NULL", TIndexOp::IsNotNull},
    };
    for (const auto& [name, value] : table)
        if (t == QLatin1String(name)) {
            op = value;
            return true;
        }
    return false;
}

// Gives one spelling for each operator: "!=" is read by ParseIndexOp but comes back as "<>".
QString IndexOpText(TIndexOp op)
{
    switch (op) {
    case TIndexOp::Like: return QStringLiteral("LIKE");
    case TIndexOp::IsNull: return QStringLiteral("IS NULL");
    case TIndexOp::IsNotNull: return QStringLiteral("IS NOT NULL");
    default: return sqlOperator(op);
    }
}

// An empty result means that the property is unknown, and GenerateIndexSQL takes it as an error.
QString CanonicalIndexColumn(const QString& name)
{
    const TIndexColumn* c = FindIndexColumn(name);
    return c ? c->name : QString();
}

// --- the user's search text --------------------------------------------------

namespace {

bool hasWordCharacter(const QString& s)
{
    for (const QChar ch : s)
        if (ch.isLetterOrNumber())
            return true;
    return false;
}

// The full-text column a "name:" prefix chooses, or empty when the prefix
// is none of them (the text is then searched as it stands).
QString prefixColumn(const QString& prefix)
{
    static const std::pair<const char*, const char*> table[] = {
        {"name", "name"},         {"filename", "name"}, {"title", "title"},     {"author", "author"},
        {"subject", "subject"},   {"keywords", "keywords"}, {"tags", "keywords"}, {"content", "text"},
    };
    for (const auto& [name, column] : table)
        if (prefix.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return QLatin1String(column);
    return {};
}

} // namespace

// Works in two passes: the first cuts the text into tokens, the second turns them into groups. All
// groups have to match, and OR adds a term to the latest group, so OR binds more tightly than a
// blank. The text "a b OR c -d" gives [a], [b, c], [not d], that is a and (b or c) and not d.
bool ParseUserQuery(const QString& typed, TUserQuery& query, QString& error)
{
    query.clear();
    // Control characters separate terms: a NUL inside a term would end the
    // full-text table's reading of its quoted string.
    QString text = typed;
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    // Tokens: runs of non-blanks, with double quotes keeping blanks in.
    struct Token {
        QString text;
        bool quoted = false;  // the whole token's value was in quotes
        QString column;
        bool prefix = false;
        bool negated = false;
        bool isOr = false, isNot = false, isAnd = false;
    };
    std::vector<Token> tokens;
    const int n = int(text.size());
    int i = 0;
    while (i < n) {
        while (i < n && text[i].isSpace())
            ++i;
        if (i >= n)
            break;
        Token t;
        // A '-' negates only at the start of a token and with something right after it.
        // "well-known" stays one term, and a '-' with blanks around it becomes a token that the
        // second pass drops.
        if (text[i] == QLatin1Char('-') && i + 1 < n && !text[i + 1].isSpace()) {
            t.negated = true;
            ++i;
        }
        // A property prefix: letters followed by ':' with something after it.
        int j = i;
        while (j < n && text[j].isLetter())
            ++j;
        // The search for a prefix comes after the '-', so "-title:draft" is negated and bound to
        // title. In "title: draft" a blank follows the colon, and "title:" is taken as a word to
        // search for.
        if (j > i && j + 1 < n && text[j] == QLatin1Char(':') && !text[j + 1].isSpace()) {
            const QString column = prefixColumn(text.mid(i, j - i));
            if (!column.isEmpty()) {
                t.column = column;
                i = j + 1;
            }
        }
        QString value;
        if (i < n && text[i] == QLatin1Char('"')) {
            // A quote that is not closed runs to the end of the text, so a half-typed phrase still
            // searches.
            const int end = text.indexOf(QLatin1Char('"'), i + 1);
            value = end < 0 ? text.mid(i + 1) : text.mid(i + 1, end - i - 1);
            i = end < 0 ? n : end + 1;
            t.quoted = true;
            if (i < n && text[i] == QLatin1Char('*')) {
                t.prefix = true;
                ++i;
            }
            // Anything glued to the closing quote belongs to the next token.
        } else {
            const int start = i;
            // A quote inside an unquoted token is an ordinary character here; Fts5Expression
            // doubles it later.
            while (i < n && !text[i].isSpace())
                ++i;
            value = text.mid(start, i - start);
            if (value.endsWith(QLatin1Char('*'))) {
                t.prefix = true;
                // All stars at the end go, so "rep**" becomes "rep" with the prefix mark. A lone
                // "*" leaves an empty text, which the second pass drops.
                while (value.endsWith(QLatin1Char('*')))
                    value.chop(1);
            }
        }
        // Operators count only in capitals and bare. "or" is a word to search for, and so is OR in
        // quotes or with a '-', a column or a star.
        if (!t.quoted && !t.negated && t.column.isEmpty() && !t.prefix) {
            t.isOr = value == QLatin1String("OR");
            t.isNot = value == QLatin1String("NOT");
            t.isAnd = value == QLatin1String("AND");
        }
        t.text = value;
        tokens.push_back(t);
    }

    bool pendingNot = false;
    bool pendingOr = false;
    for (const Token& t : tokens) {
        if (t.isAnd)
            continue;
        if (t.isNot) {
            // Toggled rather than set, so NOT NOT a means a.
            pendingNot = !pendingNot;
            continue;
        }
        if (t.isOr) {
            // An OR before the first term has nothing to join and is ignored.
            pendingOr = !query.empty();
            continue;
        }
        // Terms without a letter or digit give the full-text table nothing
        // to look for; they are left out.
        if (!hasWordCharacter(t.text)) {
            // A NOT in front of a dropped token goes with it: in "NOT & b" the term b is not
            // negated.
            pendingNot = false;
            continue;
        }
        TUserQueryTerm term;
        term.Column = t.column;
        term.Text = t.text;
        term.Prefix = t.prefix;
        // A NOT and a '-' on the same term cancel each other: "NOT -a" is plain a.
        term.Negated = t.negated != pendingNot;
        pendingNot = false;
        if (pendingOr && !query.empty())
            query.back().push_back(term);
        else
            query.push_back({term});
        pendingOr = false;
    }
    if (query.empty()) {
        error = QStringLiteral("nothing to search for");
        return false;
    }
    return true;
}

// Puts the term into an FTS5 string, where words like AND or signs like '*' lose their meaning and
// several words form a phrase. The text a"b with column title and a prefix becomes title : "a""b"
// *. The star has to stand outside the quotes, and it then applies to the last word of the phrase.
QString Fts5Expression(const TUserQueryTerm& term)
{
    QString quoted = term.Text;
    quoted.replace(QChar(0), QLatin1Char(' '));
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    QString expr = QLatin1Char('"') + quoted + QLatin1Char('"');
    if (term.Prefix)
        expr += QStringLiteral(" *");
    if (!term.Column.isEmpty())
        expr = term.Column + QStringLiteral(" : ") + expr;
    return expr;
}

// --- the statement -------------------------------------------------------------

bool GenerateIndexSQL(const TIndexQuery& q, TIndexStatement& out, QString& error)
{
    // Cleared at the start and filled only after all checks, so a failed call leaves an empty
    // statement.
    out = TIndexStatement();
    error.clear();
    // These names go into out.Columns and the readable text. The SQL itself yields item ids, with
    // the group's value before them in a grouped query, and not the columns' values.
    QStringList columns;
    for (const QString& name : q.Columns) {
        const QString canonical = CanonicalIndexColumn(name.trimmed());
        if (canonical.isEmpty()) {
            error = QStringLiteral("the search index has no property \"%1\"").arg(name.trimmed());
            return false;
        }
        columns << canonical;
    }
    if (columns.isEmpty())
        columns << QStringLiteral("System.ItemNameDisplay") << QStringLiteral("System.ItemURL");

    // The three lists grow together, and binds must take the parts in the order in which where
    // lists them.
    QStringList where, whereText;
    QVariantList binds;
    if (!q.Where.Empty()) {
        SqlPart p;
        if (!groupPart(q.Where, p, error))
            return false;
        where << QLatin1Char('(') + p.sql + QLatin1Char(')');
        whereText << QLatin1Char('(') + p.text + QLatin1Char(')');
        binds << p.binds;
    }
    if (!q.Scope.isEmpty()) {
        SqlPart p;
        if (!scopePart(q, p, error))
            return false;
        where << p.sql;
        whereText << p.text;
        binds << p.binds;
    }
    // Blank search text means no condition, whereas text made up of signs alone is an error from
    // ParseUserQuery.
    if (!q.UserQuery.trimmed().isEmpty()) {
        SqlPart p;
        if (!userQueryPart(q.UserQuery, p, error))
            return false;
        where << p.sql;
        whereText << p.text;
        binds << p.binds;
    }
    std::vector<TIndexSort> sorts = q.Sort;
    SqlPart sort;
    if (!sortPart(sorts, sort, error))
        return false;

    // Parts that contain an OR come with their own brackets, so they can be joined with AND as
    // they are.
    const QString whereSql = where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    const QString whereTextAll = whereText.isEmpty() ? QString() : QStringLiteral(" WHERE ") + whereText.join(QStringLiteral(" AND "));
    // The item's id last: rows that sort alike keep one order.
    const QString order = (sort.sql.isEmpty() ? QString() : sort.sql + QStringLiteral(", ")) + QStringLiteral("items.id");

    // Zero means no limit, and the plain statement then gets no LIMIT.
    if (q.MaxResults < 0) {
        error = QStringLiteral("the maximum number of results cannot be negative");
        return false;
    }
    // TOP appears in the readable text only; the plain SQL limits its rows with LIMIT.
    const QString top = q.MaxResults > 0 ? QStringLiteral("TOP %1 ").arg(q.MaxResults) : QString();
    QString inner = QStringLiteral("SELECT ") + top + columns.join(QLatin1Char(',')) + QStringLiteral(" FROM SystemIndex")
                    + whereTextAll + (sort.text.isEmpty() ? QString() : QStringLiteral(" ORDER BY ") + sort.text);

    // Numbers the items within each group by the query's order and keeps number 1. If two PDF
    // items and one text item match, grouping by extension gives two rows. Comparing g once
    // without case and once as it stands gives values that differ only in case a fixed order.
    if (!q.GroupOn.isEmpty()) {
        const TIndexColumn* g = FindIndexColumn(q.GroupOn.trimmed());
        if (!g) {
            error = QStringLiteral("the search index has no property \"%1\"").arg(q.GroupOn.trimmed());
            return false;
        }
        QString groupExpr;
        // Empty unless the group is a property. In the grouped SQL the group expression and the
        // sort stand before the WHERE, so the conditions' binds come last there, the reverse of
        // the plain statement.
        QVariantList groupBinds;
        if (g->source == TColumnSource::Prop) {
            groupExpr = QStringLiteral("(SELECT value FROM props WHERE props.item = items.id AND props.name = ?)");
            groupBinds << g->name;
        } else {
            groupExpr = ItemColumnSql(*g);
        }
        // One row per value (no value first), each with the item that comes
        // first in the query's order; the items of a group beyond it are not
        // read, whatever the maximum.
        out.Sql = QStringLiteral("SELECT g, id FROM (SELECT %1 AS g, items.id AS id, row_number() OVER "
                                 "(PARTITION BY %1 ORDER BY %2) AS rn FROM items%3) WHERE rn = 1 ORDER BY g IS NOT NULL, g%4, g")
                      .arg(groupExpr, order, whereSql,
                           g->kind == TColumnKind::Text || g->kind == TColumnKind::Url ? QStringLiteral(" COLLATE NOCASE")
                                                                                       : QString());
        // %1 stands twice: its value is bound twice, before the sort's.
        out.Binds << groupBinds << groupBinds << sort.binds << binds;
        out.Grouped = true;
        out.Text = QStringLiteral("GROUP ON ") + g->name + QStringLiteral(" OVER (") + inner + QLatin1Char(')');
        // The first column is the group's value.
        out.Columns = QStringList{g->name} + columns;
        return true;
    }
    out.Sql = QStringLiteral("SELECT items.id FROM items") + whereSql + QStringLiteral(" ORDER BY ") + order;
    // Here the WHERE stands before the ORDER BY, so its values are bound first; the limit follows
    // as the last question mark.
    out.Binds << binds << sort.binds;
    if (q.MaxResults > 0) {
        out.Sql += QStringLiteral(" LIMIT ?");
        out.Binds << q.MaxResults;
    }
    out.Text = inner;
    out.Columns = columns;
    return true;
}

} // namespace tessivo::searchindex
