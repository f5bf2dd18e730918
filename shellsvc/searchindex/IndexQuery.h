#pragma once
// A query of the search index as the program builds it: the columns to
// read, typed conditions, a scope, a user's search text, a sort, a limit and
// an optional grouping. GenerateSQL turns it into SQLite text whose every
// value is bound, after checking every property name against the index's
// columns; ToText() shows the same query in the index-SQL form people and
// logs read ("SELECT System.ItemNameDisplay FROM SystemIndex WHERE ...").

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <vector>

namespace tessivo::searchindex {

enum class TIndexOp { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, Like, IsNull, IsNotNull };

// "=", "<>", "<", "<=", ">", ">=", "LIKE", "IS NULL", "IS NOT NULL" (any case).
bool ParseIndexOp(const QString& text, TIndexOp& op);
QString IndexOpText(TIndexOp op);

struct TIndexCondition {
    QString Property;   // canonical name, e.g. "System.FileExtension"
    TIndexOp Op = TIndexOp::Equal;
    QVariant Value;     // text, number or date-time; unused by IS [NOT] NULL
};

// Conditions joined by AND (or OR); groups nest.
struct TIndexConditionGroup {
    bool Any = false;   // OR instead of AND
    std::vector<TIndexCondition> Terms;
    std::vector<TIndexConditionGroup> Groups;
    bool Empty() const { return Terms.empty() && Groups.empty(); }
};

struct TIndexSort {
    QString Property;
    bool Descending = false;
};

struct TIndexQuery {
    QStringList Columns;            // what each row gives, in order
    TIndexConditionGroup Where;     // joined to the rest by AND
    QString Scope;                  // a folder; empty: the whole index
    bool SubFolders = false;        // the scope's subfolders too (SCOPE), else the folder alone (DIRECTORY)
    QString UserQuery;              // words, "phrases", prefixes, OR, NOT, property:value
    std::vector<TIndexSort> Sort;
    int MaxResults = 0;             // 0: no limit (each query has its own)
    QString GroupOn;                // group the rows on this property
};

// What GenerateSQL gives: the statement to run with its bound values.
struct TIndexStatement {
    QString Sql;
    QVariantList Binds;
    QString Text;          // the query in the index-SQL form
    QStringList Columns;   // canonical names of the row's columns
    bool Grouped = false;  // rows are groups: value 0 the group's value, then Columns of its first item
};

// The columns the index can give or compare: the item's own facts and the
// property store's keys (standard, "PDFTessivo.PDF.*" and custom fields).
// Canonical spelling of name, or empty when the index has no such column.
QString CanonicalIndexColumn(const QString& name);
// file:// address of a path, and the path of such an address (empty when it
// names no local file).
QString IndexItemUrl(const QString& path);
QString IndexItemPath(const QString& url);

// Turns the user's search text into conditions on the full-text table. Each
// term enters FTS5 quoted, so no text the user types can change the query's
// form. False with error for a query without any term ("nothing to search for").
struct TUserQueryTerm {
    QString Column;   // "" (every column), "name", "title", "author", "subject", "keywords" or "text"
    QString Text;     // the words of the term, unquoted
    bool Prefix = false;
    bool Negated = false;
};
// A conjunction of disjunctions: every group must hold; a group holds when
// one of its terms does.
using TUserQuery = std::vector<std::vector<TUserQueryTerm>>;
bool ParseUserQuery(const QString& text, TUserQuery& query, QString& error);
// The FTS5 expression of one positive term.
QString Fts5Expression(const TUserQueryTerm& term);

// SQL of the query, or false with error (an unknown property is named).
bool GenerateIndexSQL(const TIndexQuery& query, TIndexStatement& out, QString& error);

} // namespace tessivo::searchindex
