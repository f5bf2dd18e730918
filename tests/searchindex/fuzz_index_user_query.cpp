// The user's search text through the parser into a statement, run against a
// small full-text table: whatever is typed, the statement must run (every
// term enters the table quoted); a statement SQLite refuses is a finding.

#include "shellsvc/searchindex/IndexQuery.h"

#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>

namespace {

// Turns each fuzz input into search text, has it parsed and made into SQL, then prepares, binds
// and steps that SQL on an in-memory SQLite database. The database is built on first use and
// shared by later inputs, so generated statements must fit the tables declared here. A broken rule
// ends in an abort, while a return of 0 means the input was skipped, gave no statement or ran to
// its end.
sqlite3* database()
{
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        if (sqlite3_open(":memory:", &d) != SQLITE_OK)
            std::abort();
        // Both inserts use number 1, as items.id and as content.rowid, so a statement that pairs
        // the tables by those keys has a row to return.
        const char* schema =
            "CREATE TABLE items(id INTEGER PRIMARY KEY, path TEXT, folder TEXT, name TEXT, ext TEXT, size INTEGER,"
            " mtime INTEGER, gathered INTEGER);"
            "CREATE VIRTUAL TABLE content USING fts5(name, title, author, subject, keywords, text,"
            " tokenize = 'unicode61 remove_diacritics 2');"
            "INSERT INTO items VALUES (1, '/a/report.pdf', '/a', 'report.pdf', '.pdf', 10, 0, 0);"
            "INSERT INTO content(rowid, name, title, author, text) VALUES (1, 'report.pdf', 'Annual report',"
            " 'Smith', 'words of the year');";
        if (sqlite3_exec(d, schema, nullptr, nullptr, nullptr) != SQLITE_OK)
            std::abort();
        return d;
    }();
    return db;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    tessivo::searchindex::TUserQuery parsed;
    QString error;
    const bool ok = tessivo::searchindex::ParseUserQuery(text, parsed, error);
    // Equal values are the two broken cases: true with an empty query, or false with terms left in
    // it.
    if (ok == parsed.empty())
        std::abort(); // success means terms, failure none
    tessivo::searchindex::TIndexQuery q;
    q.UserQuery = text;
    tessivo::searchindex::TIndexStatement st;
    if (!tessivo::searchindex::GenerateIndexSQL(q, st, error))
        return 0;
    sqlite3_stmt* stmt = nullptr;
    const QByteArray sql = st.Sql.toUtf8();
    if (sqlite3_prepare_v2(database(), sql.constData(), int(sql.size()), &stmt, nullptr) != SQLITE_OK)
        std::abort();
    // Binds counts from 0 but SQLite parameters from 1, hence i + 1. The text buffer v dies at the
    // end of each pass, so SQLITE_TRANSIENT makes SQLite take its own copy.
    for (int i = 0; i < st.Binds.size(); ++i) {
        const QByteArray v = st.Binds[i].toString().toUtf8();
        if (st.Binds[i].typeId() == QMetaType::Int || st.Binds[i].typeId() == QMetaType::LongLong)
            sqlite3_bind_int64(stmt, i + 1, st.Binds[i].toLongLong());
        else
            sqlite3_bind_text(stmt, i + 1, v.constData(), int(v.size()), SQLITE_TRANSIENT);
    }
    int rc;
    // The rows themselves don't matter. FTS5 parses a MATCH expression when the statement is
    // stepped, so a badly quoted term passes prepare and shows up only here.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        std::fprintf(stderr, "refused: %s\n%s\n", sqlite3_errmsg(database()), sql.constData());
        std::abort();
    }
    sqlite3_finalize(stmt);
    return 0;
}
