// Queries through the probe against the same questions asked of the index
// file with the sqlite3 program; no rows told apart from a failed query; a
// limit that belongs to its own query.

#include "SearchIndexFixture.h"

#include <QJsonArray>
#include <gtest/gtest.h>
#include <utime.h>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// Doubles the quotes for SQL handed to the sqlite3 program as text: folder 'quote' becomes 'folder
// ''quote'''. The index's own queries bind their values instead.
QString sqlQuoted(const QString& s)
{
    QString q = s;
    q.replace('\'', "''");
    return '\'' + q + '\'';
}

// The query the probe's options give (the same options, read here).
searchindex::TIndexQuery queryOf(const QStringList& args)
{
    searchindex::TIndexQuery q;
    q.Columns = QStringList{"System.ItemPathDisplay"};
    QStringList words;
    // Looked up ahead of the loop because --desc may stand after the --sort it belongs to, as in
    // "--sort System.Size --desc".
    bool descending = args.contains("--desc");
    // Options with a value step i past it without checking for the end of the list, so a case must
    // give the value. What no option claims becomes the user's search text.
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == "--scope")
            q.Scope = args[++i];
        else if (a == "--subfolders")
            q.SubFolders = true;
        else if (a == "--sort")
            q.Sort.push_back({args[++i], descending});
        else if (a == "--max")
            q.MaxResults = args[++i].toInt();
        else if (a == "--group")
            q.GroupOn = args[++i];
        else if (a == "--where") {
            // Takes three arguments: property, operator, value. With --where at index 0 they are 1
            // to 3, i becomes 3 and the loop goes on at 4. "IS NULL" fills the same three places,
            // so NULL lands in Value although the operator is IsNull.
            searchindex::TIndexCondition c;
            c.Property = args[i + 1];
            if (args[i + 2] == "IS")
                c.Op = searchindex::TIndexOp::IsNull;
            else
                EXPECT_TRUE(searchindex::ParseIndexOp(args[i + 2], c.Op));
            c.Value = args[i + 3];
            q.Where.Terms.push_back(c);
            i += 3;
        } else if (a != "--desc")
            words << a;
    }
    q.UserQuery = words.join(' ');
    return q;
}

// The first value of each row the probe prints: the path, or a group's value.
QStringList firstValues(const ProcessResult& r)
{
    // Skips the closing line, the one with "result". A null gets the same marker text that the
    // oracle for the author groups selects, so a missing value can be told from an empty one.
    QStringList out;
    for (const QJsonObject& line : probeJsonLines(r.out)) {
        if (line.contains("result"))
            continue;
        const QJsonValue v = line.contains("group") ? line.value("group") : line.value("System.ItemPathDisplay");
        out << (v.isNull() ? QStringLiteral("<null>") : v.isDouble() ? QString::number(v.toDouble()) : v.toString());
    }
    return out;
}

} // namespace

TEST(IndexQueries, AnswersAreThoseOfTheSqliteProgram)
{
    TESSIVO_REQUIRE_TOOL("sqlite3");
    TESSIVO_REQUIRE_TOOL("qpdf");
    useOwnIndexRoot();
    const IndexTree t = makeIndexTree(testTempDir() + "/query-tree");
    // Modification times in an order unlike the names' and sizes'.
    int minute = 0;
    // The files get 1700000060, 1700000120 and so on, a minute apart in the order listed. The
    // "newer than a time" case asks for 22:20:00 UTC, which is 1700000400, so truncated, the
    // seventh with 1700000420, is the first of them to match. The times are set before the reset,
    // which is when the index takes them in.
    for (const QString& f : {t.zero, t.deep, t.obrien, t.notes, t.unicode, t.page2, t.truncated, t.percent, t.quoted,
                             t.locked, t.openLocked}) {
        struct utimbuf times {};
        times.actime = times.modtime = 1700000000 + 60 * (++minute);
        ASSERT_EQ(::utime(QFile::encodeName(f).constData(), &times), 0);
    }
    ASSERT_EQ(indexProbe({"folders", t.root}).exitCode, 0);
    ASSERT_EQ(indexProbe({"reset"}).exitCode, 0);

    // Folder names holding a quote and the pattern characters % _ [ show whether a scope is taken
    // literally and not as a pattern.
    const QString quoteFolder = t.root + "/folder 'quote'";
    const QString percentFolder = t.root + "/100% done_[x]";
    struct Case {
        const char* what;
        QStringList args;
        // The order is part of the expectation. Without --sort the rows come by id, and equal
        // sizes are settled by id too, so the SQL has to say so. "SELECT 1 WHERE 0" stands for no
        // rows, as for the scope /su, which must not take in /sub.
        QString oracle; // SQL whose first column is the expected rows, in order
    } cases[] = {
        {"DIRECTORY with a quote", {"--scope", quoteFolder, "--sort", "System.ItemPathDisplay"},
         "SELECT path FROM items WHERE folder = " + sqlQuoted(quoteFolder) + " ORDER BY path"},
        {"DIRECTORY of the root alone", {"--scope", t.root + "/", "--sort", "System.ItemPathDisplay"},
         "SELECT path FROM items WHERE folder = " + sqlQuoted(t.root) + " ORDER BY path COLLATE NOCASE"},
        {"SCOPE with subfolders", {"--scope", t.root + "/sub", "--subfolders", "--sort", "System.ItemPathDisplay"},
         "SELECT path FROM items WHERE folder = " + sqlQuoted(t.root + "/sub") + " OR folder LIKE "
             + sqlQuoted(t.root + "/sub/%") + " ORDER BY path"},
        {"SCOPE of a folder named with % _ [", {"--scope", "file://" + percentFolder, "--subfolders"},
         "SELECT path FROM items WHERE folder = " + sqlQuoted(percentFolder) + " ORDER BY id"},
        {"SCOPE that only shares a prefix", {"--scope", t.root + "/su", "--subfolders"}, "SELECT 1 WHERE 0"},
        {"LIKE on the extension", {"--where", "System.FileExtension", "LIKE", "%.pd_", "--sort", "System.ItemPathDisplay"},
         "SELECT path FROM items WHERE ext LIKE '%.pd_' ORDER BY path COLLATE NOCASE"},
        {"LIKE with a bracketed _", {"--where", "System.ItemNameDisplay", "LIKE", "pct[_]%"},
         "SELECT path FROM items WHERE name LIKE 'pct\\_%' ESCAPE '\\' ORDER BY id"},
        {"a name with a quote", {"--where", "System.ItemNameDisplay", "=", "IT'S HERE.pdf"},
         "SELECT path FROM items WHERE name = 'it''s here.pdf'"},
        {"an address, as the path it names", {"--where", "System.ItemURL", "=", tessivo::searchindex::IndexItemUrl(t.quoted)},
         "SELECT path FROM items WHERE path = " + sqlQuoted(t.quoted)},
        {"a name that is not there", {"--where", "System.ItemNameDisplay", "=", "x' OR '1'='1"}, "SELECT 1 WHERE 0"},
        {"sizes, largest first", {"--where", "System.FileExtension", "=", ".PDF", "--sort", "System.Size", "--desc"},
         "SELECT path FROM items WHERE ext = '.pdf' ORDER BY size DESC, id"},
        {"dates sort as times", {"--sort", "System.DateModified"}, "SELECT path FROM items ORDER BY mtime, id"},
        {"newer than a time", {"--where", "System.DateModified", ">=", "2023/11/14 22:20:00", "--sort", "System.DateModified"},
         "SELECT path FROM items WHERE mtime >= 1700000400000000000 ORDER BY mtime"},
        {"a property, without case", {"--where", "System.Author", "=", "SMITH", "--sort", "System.ItemPathDisplay"},
         "SELECT path FROM items JOIN props ON props.item = items.id AND props.name = 'System.Author' "
         "WHERE value = 'smith' COLLATE NOCASE ORDER BY path COLLATE NOCASE"},
        {"a date property", {"--where", "PDFTessivo.PDF.CreationDate", ">=", "2024/01/31 08:00:00"},
         "SELECT path FROM items JOIN props ON props.item = items.id AND props.name = 'PDFTessivo.PDF.CreationDate' "
         "WHERE value >= '2024-01-31T08:00:00Z' ORDER BY id"},
        {"no title", {"--where", "System.Title", "IS", "NULL", "--where", "System.FileExtension", "=", ".pdf"},
         "SELECT path FROM items WHERE ext = '.pdf' AND id NOT IN (SELECT item FROM props WHERE name = "
         "'System.Title') ORDER BY id"},
        {"pages, most first", {"--where", "System.Document.PageCount", ">", "0", "--sort", "System.Document.PageCount",
                               "--desc"},
         "SELECT path FROM items JOIN props ON props.item = items.id AND props.name = 'System.Document.PageCount' "
         "WHERE value > 0 ORDER BY value DESC, items.id"},
        {"words within a folder", {"--scope", t.root, "--subfolders", "deepword OR plainword"},
         "SELECT path FROM items WHERE id IN (SELECT rowid FROM content WHERE content MATCH '\"deepword\" OR "
         "\"plainword\"') ORDER BY id"},
        {"grouped on the extension", {"--group", "System.FileExtension"},
         "SELECT DISTINCT ext FROM items ORDER BY ext"},
        {"grouped on the author", {"--group", "System.Author"},
         "SELECT '<null>' UNION ALL SELECT * FROM (SELECT DISTINCT value FROM props WHERE name = 'System.Author' "
         "ORDER BY value COLLATE NOCASE, value)"},
        {"at most 3", {"--max", "3", "--sort", "System.Size"}, "SELECT path FROM items ORDER BY size, id LIMIT 3"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_EQ(firstValuesOf(queryOf(c.args), &error), sqliteColumn(c.oracle)) << c.what;
        // An expected empty list would also match a query that failed, so the error has to be
        // empty as well.
        EXPECT_EQ(error, "") << c.what;
    }
    // The probe prints the same rows.
    const Case& grouping = cases[std::size(cases) - 2];
    const ProcessResult r = indexProbe(QStringList{"query", "--columns", "System.ItemPathDisplay"} + grouping.args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(firstValues(r), sqliteColumn(grouping.oracle));
    // What the probe's sql command shows of one of them: the values are
    // bound, the SQL text holds none.
    const ProcessResult sql = indexProbe({"sql", "--where", "System.ItemNameDisplay", "=", "x' OR '1'='1", "--scope",
                                          quoteFolder, "author:o'neil"});
    ASSERT_EQ(sql.exitCode, 0) << sql.err.toStdString();
    const QJsonObject st = probeJsonLines(sql.out).back();
    EXPECT_FALSE(st.value("sql").toString().contains('\''));
    // The values are bound in the order condition, scope, search words. The last has already
    // become a full-text expression, with the column apart and the word in double quotes.
    EXPECT_EQ(st.value("binds").toArray(),
              (QJsonArray{"x' OR '1'='1", quoteFolder, "author : \"o'neil\""}));
    // This form is for reading, so here the values are written in, with their quotes doubled, and
    // the search words stand as the user typed them. No --columns was given, and the name and
    // address are filled in.
    EXPECT_EQ(st.value("text").toString(),
              "SELECT System.ItemNameDisplay,System.ItemURL FROM SystemIndex WHERE "
              "(System.ItemNameDisplay='x'' OR ''1''=''1') AND DIRECTORY='file:" + QString(quoteFolder).replace("'", "''")
                  + "' AND CONTAINS('author:o''neil')");
    // The grouped rows also carry the first item of each group.
    const ProcessResult grouped = indexProbe({"query", "--group", "System.ItemFolderPathDisplay", "--columns",
                                              "System.ItemURL", "--sort", "System.ItemNameDisplay"});
    // A group by folder must carry an item of that same folder: the path behind the row's address,
    // less its file name, has to equal the group's value.
    for (const QJsonObject& line : probeJsonLines(grouped.out)) {
        if (line.contains("result"))
            continue;
        const QString path = tessivo::searchindex::IndexItemPath(line.value("System.ItemURL").toString());
        EXPECT_EQ(QFileInfo(path).path(), line.value("group").toString());
    }
}

TEST(IndexQueries, NoRowsIsNotAFailure)
{
    TESSIVO_REQUIRE_TOOL("sqlite3");
    useOwnIndexRoot();
    const QString folder = testTempDir() + "/few";
    QDir().mkpath(folder);
    for (int i = 0; i < 25; ++i)
        writeFileBytes(folder + QStringLiteral("/note-%1.txt").arg(i, 2, 10, QLatin1Char('0')), "x");
    ASSERT_EQ(indexProbe({"folders", folder}).exitCode, 0);
    ASSERT_EQ(indexProbe({"reset"}).exitCode, 0);

    // The exit code tells the outcomes apart: 3 for a query that ran and matched nothing, 1 for
    // one that failed. The "result" field says the same as none or failed.
    const QueryRows none = queryPaths({"--where", "System.FileExtension", "=", ".pdf"});
    EXPECT_EQ(none.exitCode, 3);
    EXPECT_EQ(none.end.value("result").toString(), "none");
    EXPECT_EQ(none.end.value("error").toString(), "");
    const QueryRows unknown = queryPaths({"--where", "System.NoSuchThing", "=", "x"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.end.value("result").toString(), "failed");
    EXPECT_EQ(unknown.end.value("error").toString(), "the search index has no property \"System.NoSuchThing\"");

    // Each query has its own maximum: 0 after 20 means no limit.
    {
        tessivo::searchindex::TSearchCatalogManager manager(indexDatabase());
        // One manager runs the four in turn, so a limit left over from the 20 would cut the next
        // answer from 25 to 20, and one left from the 5 would cut the last to 5.
        for (const auto& [max, rows] : std::vector<std::pair<int, int>>{{20, 20}, {0, 25}, {5, 5}, {0, 25}}) {
            tessivo::searchindex::TIndexQuery q;
            q.MaxResults = max;
            std::unique_ptr<tessivo::searchindex::TIndexRecordset> set;
            ASSERT_TRUE(manager.ExecuteUserQuery(q, set)) << manager.LastError().toStdString();
            EXPECT_EQ(set->RowCount(), rows) << max;
        }
        // A cancel check that answers yes at once: no rows, and it says why.
        tessivo::searchindex::TIndexStatement st;
        tessivo::searchindex::TIndexQuery q;
        // The files hold just "x" and are found by their names, so all 25 match.
        q.UserQuery = "note";
        ASSERT_TRUE(manager.GenerateSQL(q, st));
        std::unique_ptr<tessivo::searchindex::TIndexRecordset> set;
        EXPECT_FALSE(manager.ExecuteQuery(st, set, [](tessivo::searchindex::TSearchCatalogManager&) { return true; }));
        EXPECT_FALSE(set);
        EXPECT_EQ(manager.LastError(), "the query was cancelled");
        // The recordset moves as its callers move it.
        ASSERT_TRUE(manager.ExecuteQuery(st, set, [](tessivo::searchindex::TSearchCatalogManager&) { return false; }));
        // The statement that was cancelled runs again unchanged, and the cancel leaves no trace in
        // the answer.
        EXPECT_EQ(set->RowCount(), 25);
        // Move is relative. From row 0 it goes to 24, the last of 25; MoveNext then passes the
        // end, where fields are invalid.
        set->Move(24);
        EXPECT_FALSE(set->Eof());
        EXPECT_EQ(set->Fields(1).toString(), "file://" + folder + "/note-24.txt");
        set->MoveNext();
        EXPECT_TRUE(set->Eof());
        EXPECT_FALSE(set->Fields(0).isValid());
        // From row 25 this would land on -5; the position stops at the first row instead.
        set->Move(-30);
        EXPECT_EQ(set->Row(), 0);
        EXPECT_EQ(set->Fields(0).toString(), "note-00.txt");
    }

    // A damaged index fails its queries saying so; a reset puts it aside.
    const QString db = indexDatabase();
    // SQLite may keep recent pages in the -wal file, so both side files go before the database is
    // overwritten; otherwise they could be left beside a file they do not belong to.
    QFile::remove(db + "-wal");
    QFile::remove(db + "-shm");
    ASSERT_TRUE(writeFileBytes(db, QByteArray(8192, 'x')));
    const QueryRows damaged = queryPaths({"note"});
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_EQ(damaged.end.value("result").toString(), "failed");
    EXPECT_TRUE(damaged.end.value("error").toString().startsWith("the search index is damaged"))
        << damaged.end.value("error").toString().toStdString();
    EXPECT_EQ(indexProbe({"status"}).exitCode, 1);
    EXPECT_EQ(indexProbe({"update"}).exitCode, 1);
    // Status and update refuse the damaged file, while a reset moves its bytes to ".bad" unchanged
    // and builds a new index, which finds the 25 files again.
    const ProcessResult reset = indexProbe({"reset"});
    EXPECT_EQ(reset.exitCode, 0) << reset.err.toStdString();
    EXPECT_EQ(readFileBytes(db + ".bad"), QByteArray(8192, 'x'));
    EXPECT_EQ(queryPaths({"note"}).paths.size(), 25);

    // So is an index of another version.
    ASSERT_EQ(runProcess("sqlite3", {db, "PRAGMA user_version=7"}).exitCode, 0);
    // Only the version number was altered, the tables are intact, and still the query is refused
    // with the number it found.
    const QueryRows other = queryPaths({"note"});
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_EQ(other.end.value("error").toString(), "the search index was made by another version (7)");
    EXPECT_EQ(indexProbe({"reset"}).exitCode, 0);
    EXPECT_EQ(queryPaths({"note"}).paths.size(), 25);
}
