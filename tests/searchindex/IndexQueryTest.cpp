// The query side without an index: the user's search text as terms, LIKE
// patterns, and the statements made from queries (their SQL text, bound
// values and the index-SQL form people read).

#include "TestSupport.h"
#include "shellsvc/searchindex/IndexDatabase.h"
#include "shellsvc/searchindex/IndexQuery.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace tessivo::searchindex;

namespace {

// A parsed query written back as text: groups joined by " AND ", terms of a
// group by " | ", each as [-][column:]"text"[*].
QString describe(const TUserQuery& q)
{
    // The outer list is joined by AND and the inner one by OR, so OR binds tighter: "apple OR pear
    // OR plum kiwi" comes out as two groups, the first with three terms.
    QStringList groups;
    for (const auto& g : q) {
        QStringList terms;
        for (const TUserQueryTerm& t : g)
            terms << (t.Negated ? QStringLiteral("-") : QString()) + (t.Column.isEmpty() ? QString() : t.Column + ':')
                         + '"' + t.Text + '"' + (t.Prefix ? QStringLiteral("*") : QString());
        groups << terms.join(QStringLiteral(" | "));
    }
    return groups.join(QStringLiteral(" AND "));
}

} // namespace

TEST(IndexUserQuery, TermsOperatorsAndPrefixes)
{
    struct Case {
        const char* text;
        // Some of the rules in the table: a column name is folded to lower case and content:
        // becomes text:, two NOTs cancel out, an operator with nothing to join is dropped, and an
        // unclosed quote runs to the end of the text.
        const char* parsed; // "" when it fails
    } cases[] = {
        {"report", "\"report\""},
        {"two words", "\"two\" AND \"words\""},
        {"\"exact phrase\" next", "\"exact phrase\" AND \"next\""},
        {"repo*", "\"repo\"*"},
        {"\"a phrase\"*", "\"a phrase\"*"},
        {"apple OR pear", "\"apple\" | \"pear\""},
        {"apple OR pear OR plum kiwi", "\"apple\" | \"pear\" | \"plum\" AND \"kiwi\""},
        {"apple AND pear", "\"apple\" AND \"pear\""},
        {"apple -pear", "\"apple\" AND -\"pear\""},
        {"apple NOT pear", "\"apple\" AND -\"pear\""},
        {"NOT NOT pear", "\"pear\""},
        {"author:smith", "author:\"smith\""},
        {"Author:\"Smith Jones\"", "author:\"Smith Jones\""},
        {"-title:draft", "-title:\"draft\""},
        {"content:zebra* name:report", "text:\"zebra\"* AND name:\"report\""},
        {"keywords:alpha subject:beta", "keywords:\"alpha\" AND subject:\"beta\""},
        {"other:word", "\"other:word\""},        // not a column: searched as it stands
        {"o'brien's", "\"o'brien's\""},
        {"say \"he \"\"quoted\"", "\"say\" AND \"he \" AND \"quoted\""},
        {"\"unclosed phrase", "\"unclosed phrase\""},
        {"OR apple OR", "\"apple\""},
        {"apple !!! pear", "\"apple\" AND \"pear\""}, // no word character: left out
        {"", ""},
        {"   ", ""},
        {"OR AND NOT", ""},
        {"!!! ***", ""},
        {"-", ""},
    };
    for (const Case& c : cases) {
        TUserQuery q;
        QString error;
        const bool ok = ParseUserQuery(QString::fromUtf8(c.text), q, error);
        // An empty expectation marks input that leaves no term, such as "!!! ***". It has to fail
        // with the message; a success with an empty list is not accepted.
        if (*c.parsed == 0) {
            EXPECT_FALSE(ok) << c.text;
            EXPECT_EQ(error, "nothing to search for") << c.text;
        } else {
            ASSERT_TRUE(ok) << c.text << ": " << error.toStdString();
            EXPECT_EQ(describe(q), QString::fromUtf8(c.parsed)) << c.text;
        }
    }
}

TEST(IndexUserQuery, EveryTermEntersTheFullTextTableQuoted)
{
    struct Case {
        // The braces fill column, text, prefix and negated in that order. Inside FTS5 double
        // quotes NEAR, OR, * and - are plain text, and a quote is doubled, so a typed word cannot
        // act as an operator; the * of a prefix search stands outside the quotes.
        TUserQueryTerm term;
        const char* expr;
    } cases[] = {
        {{"", "plain", false, false}, "\"plain\""},
        {{"author", "smith", true, false}, "author : \"smith\" *"},
        {{"", "say \"hi\" NEAR(x) OR -y", false, false}, "\"say \"\"hi\"\" NEAR(x) OR -y\""},
        {{"text", "a*b:c", false, true}, "text : \"a*b:c\""}, // negation is the statement's, not the term's
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fts5Expression(c.term), QString::fromUtf8(c.expr));
}

TEST(IndexLike, PatternsAsTheQueriesReadThem)
{
    struct Case {
        // A bracket holds a set for one character. "%[x]" therefore wants a final x and fails on
        // "done_[x]", which ends in ], while "%[[]x]" names the bracket itself and matches. An
        // unclosed bracket, as in "a[bc", stands for itself, and case is ignored beyond ASCII too,
        // as with ç. The long run of a's has no b, so a matcher that tries out the ways to place
        // each % would take very long to say no.
        const char* pattern;
        const char* value;
        bool matches;
    } cases[] = {
        {"%.pdf", "report.PDF", true}, {"%.pd_", ".pdf", true},      {"%.pd_", ".pd", false},
        {"r_port%", "Report 1", true}, {"pct[_]%", "pct_[1].pdf", true}, {"pct[_]%", "pctx.pdf", false},
        {"[a-c]%", "banana", true},   {"[^a-c]%", "banana", false},   {"[^a-c]%", "dog", true},
        {"100[%]%", "100% done", true}, {"100[%]%", "1000 done", false}, {"%[x]", "done_[x]", false},
        {"%[[]x]", "done_[x]", true},  {"ça%", "Ça va", true},          {"", "", true},
        {"%", "", true},               {"_", "", false},                {"a[bc", "a[bc", true},
        {"%a%a%a%a%b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IndexLikeMatches(QString::fromUtf8(c.pattern), QString::fromUtf8(c.value)), c.matches)
            << c.pattern << " ~ " << c.value;
}

TEST(IndexStatement, TextAndBoundValuesOfQueries)
{
    struct Case {
        const char* what;
        TIndexQuery query;
        const char* text;
        // Counts the values bound to the SQL that runs, which need not equal the number of values
        // visible in the text: the second query shows three and binds six.
        int binds;
    };
    std::vector<Case> cases;
    {
        TIndexQuery q;
        q.Columns = QStringList{"System.ItemNameDisplay", "System.Search.GatherTime"};
        // Joins the two conditions with OR; the default is AND, as the query with dates shows.
        q.Where.Any = true;
        q.Where.Terms = {{"System.FileExtension", TIndexOp::Equal, ".pdf"},
                         {"System.FileExtension", TIndexOp::Like, "%.pd_"}};
        // The trailing slash is dropped, and the quote is doubled in the readable text alone.
        // Without SubFolders the scope is written DIRECTORY, with it SCOPE.
        q.Scope = "/home/o'neil/Docs/";
        q.Sort = {{"System.ItemNameDisplay", false}};
        cases.push_back({"extensions in one folder", q,
                         "SELECT System.ItemNameDisplay,System.Search.GatherTime FROM SystemIndex WHERE "
                         "(System.FileExtension='.pdf' OR System.FileExtension LIKE '%.pd_') AND "
                         "DIRECTORY='file:/home/o''neil/Docs' ORDER BY System.ItemNameDisplay",
                         3});
    }
    {
        TIndexQuery q;
        // Property names are matched without regard to case, and the text shows the index's own
        // spelling, System.ItemURL.
        q.Columns = QStringList{"system.itemurl"};
        q.Scope = "file:///home/docs";
        q.SubFolders = true;
        q.UserQuery = "author:smith report";
        q.MaxResults = 20;
        q.Sort = {{"System.DateModified", true}};
        cases.push_back({"a search below a folder", q,
                         "SELECT TOP 20 System.ItemURL FROM SystemIndex WHERE SCOPE='file:/home/docs' AND "
                         "CONTAINS('author:smith report') ORDER BY System.DateModified DESC",
                         6});
    }
    {
        TIndexQuery q;
        q.Columns = QStringList{"System.ItemURL"};
        q.Where.Terms = {{"System.FileAttributes", TIndexOp::NotEqual, 16}};
        // Grouping wraps the whole SELECT in GROUP ON ... OVER (...), with the limit inside it.
        q.GroupOn = "System.ItemFolderPathDisplay";
        q.MaxResults = 1;
        cases.push_back({"folders", q,
                         "GROUP ON System.ItemFolderPathDisplay OVER (SELECT TOP 1 System.ItemURL FROM SystemIndex "
                         "WHERE (System.FileAttributes<>16))",
                         1});
    }
    {
        TIndexQuery q;
        // Both ways of writing a date are accepted, and the text shows the second one in the form
        // of the first. Since no columns are named, the name and address are selected.
        q.Where.Terms = {{"PDFTessivo.PDF.CreationDate", TIndexOp::GreaterOrEqual, "2024/01/31 08:00:00"},
                         {"PDFTessivo.PDF.CreationDate", TIndexOp::Less, "2024-02-01T08:00:00Z"},
                         {"System.Title", TIndexOp::IsNull, {}}};
        cases.push_back({"dates and nulls", q,
                         "SELECT System.ItemNameDisplay,System.ItemURL FROM SystemIndex WHERE "
                         "(PDFTessivo.PDF.CreationDate>='2024/01/31 08:00:00' AND "
                         "PDFTessivo.PDF.CreationDate<'2024/02/01 08:00:00' AND System.Title IS NULL)",
                         5});
    }
    for (const Case& c : cases) {
        TIndexStatement st;
        QString error;
        ASSERT_TRUE(GenerateIndexSQL(c.query, st, error)) << c.what << ": " << error.toStdString();
        EXPECT_EQ(st.Text, QString::fromUtf8(c.text)) << c.what;
        EXPECT_EQ(st.Binds.size(), c.binds) << c.what << ": " << st.Sql.toStdString();
        // Values never enter the SQL text.
        EXPECT_FALSE(st.Sql.contains('\'')) << c.what << ": " << st.Sql.toStdString();
        // One placeholder for each bound value; together with the line above, which allows no
        // quote in the SQL, this catches a value written into the statement as a string literal.
        EXPECT_EQ(st.Sql.count('?'), st.Binds.size()) << c.what;
    }
}

TEST(IndexStatement, NamesAndValuesTheIndexCannotTakeFail)
{
    struct Case {
        const char* what;
        TIndexQuery query;
        const char* error;
    };
    std::vector<Case> cases;
    // Each push_back copies q, and q = {} then clears it, so a case holds one fault and the error
    // can come from that alone.
    TIndexQuery q;
    // One unknown name fails the whole query, though the column before it is good, and the message
    // gives the name back in full.
    q.Columns = QStringList{"System.ItemNameDisplay", "System.Bogus; DROP TABLE items"};
    cases.push_back({"column", q, "the search index has no property \"System.Bogus; DROP TABLE items\""});
    q = {};
    q.Where.Terms = {{"Nope.Property", TIndexOp::Equal, "x"}};
    cases.push_back({"condition", q, "the search index has no property \"Nope.Property\""});
    q = {};
    q.Sort = {{"System.FileName", false}};
    cases.push_back({"a property the index does not hold", q, "the search index has no property \"System.FileName\""});
    q = {};
    q.GroupOn = "System.Nothing";
    cases.push_back({"group", q, "the search index has no property \"System.Nothing\""});
    q = {};
    q.Where.Terms = {{"System.Size", TIndexOp::Greater, "large"}};
    cases.push_back({"number", q, "System.Size is compared with numbers, not \"large\""});
    q = {};
    q.Where.Terms = {{"System.DateModified", TIndexOp::Less, "yesterday"}};
    cases.push_back({"date", q, "System.DateModified is compared with dates, not \"yesterday\""});
    q = {};
    // An address is compared as the path it names, which a pattern does not give, so LIKE is
    // refused while = is accepted.
    q.Where.Terms = {{"System.ItemURL", TIndexOp::Like, "file:///home/%.pdf"}};
    cases.push_back({"an address pattern", q, "System.ItemURL cannot be compared with LIKE"});
    q = {};
    q.UserQuery = "OR NOT";
    cases.push_back({"no term", q, "nothing to search for"});
    q = {};
    q.Scope = "relative/folder";
    cases.push_back({"scope", q, "the scope \"relative/folder\" is not an absolute folder"});
    for (const Case& c : cases) {
        TIndexStatement st;
        QString error;
        EXPECT_FALSE(GenerateIndexSQL(c.query, st, error)) << c.what;
        EXPECT_EQ(error, QString::fromUtf8(c.error)) << c.what;
        // A failure leaves no half-made statement that a caller ignoring the result could run.
        EXPECT_TRUE(st.Sql.isEmpty()) << c.what;
    }
}
