// The crawl over the fixture tree and real corpus files, run as a person
// runs it (tessivo-probe index ...), judged by the sqlite3 program over the
// index file, pdfinfo and pdftotext.

#include "CorpusPasswords.h"
#include "CorpusSweep.h"
#include "SearchIndexFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tessivo;
using namespace tessivo::test;

namespace {

QJsonObject lastJson(const ProcessResult& r)
{
    const auto lines = probeJsonLines(r.out);
    return lines.empty() ? QJsonObject() : lines.back();
}

// pdfinfo -isodates: name -> value.
std::map<QString, QString> pdfinfoOf(const QString& path)
{
    const ProcessResult r = oracleAnswer("pdfinfo", {"-isodates", "-enc", "UTF-8", path}, path);
    std::map<QString, QString> out;
    if (r.exitCode != 0)
        return out;
    for (const QString& line : QString::fromUtf8(r.out).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            out[line.left(colon)] = line.mid(colon + 1).trimmed();
    }
    return out;
}

// The index's props of a file as name -> text, through the sqlite3 program.
std::map<QString, QString> propsOf(const QString& path)
{
    QString quoted = path;
    quoted.replace('\'', "''");
    std::map<QString, QString> out;
    for (const QString& line : sqliteColumn(QStringLiteral("SELECT props.name || '=' || props.value FROM props JOIN items "
                                                           "ON items.id = props.item WHERE items.path = '%1'")
                                                .arg(quoted))) {
        const qsizetype eq = line.indexOf('=');
        out[line.left(eq)] = line.mid(eq + 1);
    }
    return out;
}

QString itemField(const QString& path, const QString& column)
{
    QString quoted = path;
    quoted.replace('\'', "''");
    const QStringList v = sqliteColumn(QStringLiteral("SELECT %1 FROM items WHERE path = '%2'").arg(column, quoted));
    return v.isEmpty() ? QStringLiteral("<missing>") : v[0];
}

// pdfinfo's date (ISO with its zone) as the index stores dates.
QString isoUtc(const QString& text)
{
    const QDateTime t = QDateTime::fromString(text, Qt::ISODate);
    return t.isValid() ? t.toUTC().toString("yyyy-MM-ddTHH:mm:ssZ") : QString();
}

// Expects a read file's props to be pdfinfo's view of it; counts the text
// fields compared.
void expectPropsArePdfinfos(const QString& path, const std::map<QString, QString>& info, int& compared)
{
    const auto props = propsOf(path);
    auto has = [&](const char* name) { return info.count(name) ? info.at(name) : QString(); };
    EXPECT_EQ(props.count("System.Document.PageCount") ? props.at("System.Document.PageCount") : QString(),
              has("Pages"))
        << path.toStdString();
    for (const auto& [store, oracle] : std::vector<std::pair<QString, const char*>>{
             {"System.Title", "Title"},
             {"System.Subject", "Subject"},
             {"System.Keywords", "Keywords"},
             {"PDFTessivo.PDF.Creator", "Creator"},
             {"PDFTessivo.PDF.Producer", "Producer"}}) {
        const QString expected = has(oracle);
        const QString got = props.count(store) ? props.at(store) : QString();
        EXPECT_EQ(got, expected) << path.toStdString() << ' ' << store.toStdString();
        ++compared;
    }
    // The store splits authors at ';' and joins them again with "; ".
    QString authors = has("Author");
    authors.replace(QRegularExpression(QStringLiteral("\\s*;\\s*")), QStringLiteral("; "));
    EXPECT_EQ(props.count("System.Author") ? props.at("System.Author") : QString(), authors) << path.toStdString();
    for (const auto& [store, oracle] : std::vector<std::pair<QString, const char*>>{
             {"PDFTessivo.PDF.CreationDate", "CreationDate"}, {"PDFTessivo.PDF.ModDate", "ModDate"}}) {
        const QString expected = isoUtc(has(oracle));
        EXPECT_EQ(props.count(store) ? props.at(store) : QString(), expected) << path.toStdString() << ' '
                                                                                 << store.toStdString();
    }
}

} // namespace

TEST(IndexCrawl, EveryFileKeepsItsStateAndTheCrawlGoesOn)
{
    TESSIVO_REQUIRE_TOOL("sqlite3");
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    useOwnIndexRoot();
    const IndexTree t = makeIndexTree(testTempDir() + "/crawl-tree");
    ASSERT_EQ(indexProbe({"folders", t.root}).exitCode, 0);
    const ProcessResult r = indexProbe({"reset"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject summary = lastJson(r);
    EXPECT_TRUE(summary.value("ok").toBool());
    EXPECT_EQ(summary.value("error").toString(), "");
    // The name that is not UTF-8 is skipped, never stored under another name.
    EXPECT_EQ(summary.value("skipped").toInt(), 1);
    EXPECT_EQ(summary.value("failed").toInt(), 2); // truncated, zero
    EXPECT_EQ(summary.value("read").toInt(), 8);   // six plain PDFs, both encrypted ones

    // Every regular file is an item, once; links are not followed.
    QStringList expected = {t.obrien, t.page2, t.quoted, t.percent, t.unicode, t.deep, t.locked,
                            t.openLocked, t.truncated, t.zero, t.notes};
    expected.sort();
    QStringList items = sqliteColumn("SELECT path FROM items ORDER BY path");
    EXPECT_EQ(items, expected);
    EXPECT_EQ(summary.value("items").toInt(), expected.size());
    EXPECT_EQ(sqliteColumn("SELECT count(*) FROM items WHERE path LIKE '%bad%name.pdf'"), QStringList{"0"});

    // States and reasons.
    struct StateCase {
        QString path;
        const char* state;
        bool reason;
    } states[] = {{t.obrien, "0", false},    {t.notes, "0", false},     {t.locked, "1", true},
                  {t.openLocked, "0", false}, {t.truncated, "2", true}, {t.zero, "2", true}};
    for (const StateCase& s : states) {
        EXPECT_EQ(itemField(s.path, "state"), s.state) << s.path.toStdString();
        EXPECT_EQ(!itemField(s.path, "coalesce(error, '')").isEmpty(), s.reason) << s.path.toStdString();
    }
    EXPECT_EQ(itemField(t.notes, "ext"), ".txt");
    EXPECT_EQ(itemField(t.unicode, "folder"), t.root + QString::fromUtf8("/Ünïcode dir"));
    EXPECT_EQ(itemField(t.obrien, "size"), QString::number(QFileInfo(t.obrien).size()));
    // A user-password file gives only its name and file facts.
    EXPECT_TRUE(propsOf(t.locked).empty());
    EXPECT_EQ(sqliteColumn(QStringLiteral("SELECT length(text) + length(title) FROM content JOIN items ON "
                                          "items.id = content.rowid WHERE items.path = '%1'").arg(t.locked)),
              QStringList{"0"});

    // Props are what pdfinfo reads.
    int compared = 0;
    for (const QString& path : {t.obrien, t.page2, t.quoted, t.percent, t.unicode, t.deep, t.openLocked})
        expectPropsArePdfinfos(path, pdfinfoOf(path), compared);
    EXPECT_EQ(propsOf(t.obrien).at("System.Author"), QString::fromUtf8("山田太郎"));
    EXPECT_EQ(propsOf(t.obrien).at("PDFTessivo.PDF.CreationDate"), "2024-01-31T08:00:00Z");

    // The index holds documents' text: only its owner reads it.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat st {};
        if (::stat(QFile::encodeName(indexDatabase() + suffix).constData(), &st) == 0) {
            EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
        }
    }
    const ProcessResult status = indexProbe({"status"});
    ASSERT_EQ(status.exitCode, 0) << status.err.toStdString();
    const QJsonObject s = lastJson(status);
    EXPECT_EQ(s.value("status").toInt(), 0);
    EXPECT_EQ(s.value("text").toString(), "complete");
    EXPECT_EQ(s.value("items").toInt(), expected.size());
    EXPECT_EQ(s.value("pending").toInt(), 0);
    EXPECT_EQ(s.value("database").toString(), indexDatabase());
}

TEST(IndexCrawl, SearchesFindWhatTheOraclesSee)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("qpdf");
    useOwnIndexRoot();
    const IndexTree t = makeIndexTree(testTempDir() + "/search-tree");
    ASSERT_EQ(indexProbe({"folders", t.root}).exitCode, 0);
    ASSERT_EQ(indexProbe({"reset"}).exitCode, 0);

    // The word pdftotext finds on page 2 alone finds its file.
    const ProcessResult page2 = runProcess("pdftotext", {"-f", "2", "-l", "2", t.page2, "-"});
    ASSERT_TRUE(QString::fromUtf8(page2.out).contains(t.page2Word));
    const ProcessResult page1 = runProcess("pdftotext", {"-f", "1", "-l", "1", t.page2, "-"});
    ASSERT_FALSE(QString::fromUtf8(page1.out).contains(t.page2Word));

    struct Case {
        QString query;
        QStringList found;
    } cases[] = {
        {t.page2Word, {t.page2}},
        {"zanzi*", {t.page2}},
        {"content:" + t.page2Word, {t.page2}},
        {"title:" + t.page2Word, {}},
        {QString::fromUtf8("author:山田太郎"), {t.obrien}},
        {"\"O'Brien's Report\"", {t.obrien}},
        {"title:\"o'brien's\"", {t.obrien}},
        {"cafe", {t.unicode}},                      // diacritics removed
        {QString::fromUtf8("MÜLLER"), {t.unicode}},
        {"author:smith", {t.page2, t.percent}},     // no case
        {"author:smith -percentword", {t.page2}},
        {"author:smith NOT percentword", {t.page2}},
        {"plainword OR deepword", {t.quoted, t.deep}},
        {"\"first page says\"", {t.page2}},
        {"\"page says first\"", {}},
        {"keywords:alpha", {t.obrien}},
        {"subject:quarterly", {t.obrien}},
        {"openword", {t.openLocked}},               // an empty user password opens
        {"secretword", {}},                         // a user password keeps the text out
        {"name:notes", {t.notes}},
        {"badnameword", {}},
    };
    for (const Case& c : cases) {
        QStringList want = c.found;
        want.sort(Qt::CaseInsensitive);
        QString error;
        EXPECT_EQ(pathsFound(c.query, &error), want) << c.query.toStdString();
        EXPECT_EQ(error, "") << c.query.toStdString();
    }
    // As the probe tells them: rows, none, and nothing to search for, which
    // is a failure, not an empty result.
    const QueryRows rows = queryPaths({"--sort", "System.ItemPathDisplay", "author:smith"});
    EXPECT_EQ(rows.exitCode, 0);
    EXPECT_EQ(rows.paths, (QStringList{t.percent, t.page2}));
    EXPECT_EQ(rows.end.value("result").toString(), "rows");
    EXPECT_EQ(rows.end.value("rows").toInt(), 2);
    const QueryRows none = queryPaths({"secretword"});
    EXPECT_EQ(none.exitCode, 3);
    EXPECT_EQ(none.end.value("result").toString(), "none");
    EXPECT_EQ(none.end.value("error").toString(), "");
    const QueryRows nothing = queryPaths({"OR", "!!!"});
    EXPECT_EQ(nothing.exitCode, 1);
    EXPECT_EQ(nothing.end.value("result").toString(), "failed");
    EXPECT_EQ(nothing.end.value("error").toString(), "nothing to search for");
}

// Real files: every file of the corpus sweep is an item; a file that needs
// its user password is kept out; a file qpdf checks cleanly is read, with
// pdfinfo's metadata, and a word of its text (pdftotext) finds it; damaged
// files never stop the crawl.
TEST(IndexCrawl, CorpusFilesAgreeWithPdfinfoAndPdftotext)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("sqlite3");
    useOwnIndexRoot();
    const QString folder = testTempDir() + "/corpus-copy";
    QDir().mkpath(folder);
    const QStringList sources = corpusSweepPaths();
    for (const QString& path : sources)
        ASSERT_TRUE(QFile::copy(path, folder + '/' + QFileInfo(path).fileName()));
    ASSERT_EQ(indexProbe({"folders", folder}).exitCode, 0);
    const ProcessResult r = indexProbe({"reset"}, {}, 900000);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(lastJson(r).value("items").toInt(), sources.size());

    // The index's view of every file, read at once.
    std::map<QString, QString> stateOf;
    for (const QString& line : sqliteColumn("SELECT name || '|' || state FROM items"))
        stateOf[line.section('|', 0, -2)] = line.section('|', -1);
    std::map<QString, std::map<QString, QString>> propsByName;
    for (const QString& line : sqliteColumn("SELECT items.name || '|' || props.name || '=' || props.value FROM props "
                                            "JOIN items ON items.id = props.item")) {
        const QString item = line.section('|', 0, 0), nv = line.section('|', 1);
        propsByName[item][nv.section('=', 0, 0)] = nv.section('=', 1);
    }
    // The text reader's own way with two clean files: a string cut in two
    // between content streams comes out as two words, and a page whose
    // content a newer section frees is empty.
    const QStringList readsOtherwise = {"split-content-stream.pdf", "incremental-3.pdf"};

    int cleanSeen = 0, metadataCompared = 0, wordsFound = 0, locked = 0, damaged = 0, unreadByPdfinfo = 0;
    searchindex::TSearchCatalogManager manager(indexDatabase());
    for (const QString& source : sources) {
        const QString name = QFileInfo(source).fileName();
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(stateOf.count(name));
        const QString state = stateOf[name];
        // Kept out: a file whose pages or strings need the user password
        // (qpdf's view); one whose encryption covers only its attachments is read.
        const ProcessResult needs = oracleAnswer("qpdf", {"--requires-password", source}, source);
        const ProcessResult methods = oracleAnswer("qpdf", {"--show-encryption", source}, source);
        const bool contentInClear = methods.out.contains("stream encryption method: none")
                                    && methods.out.contains("string encryption method: none");
        const bool clean = qpdfCheckOfCorpusFile(source, corpusPassword(name)).exitCode == 0;
        if (needs.exitCode == 0 && !contentInClear) {
            if (clean) {
                EXPECT_EQ(state, "1");
            } else {
                EXPECT_TRUE(state == "1" || state == "2") << state.toStdString();
            }
            EXPECT_EQ(propsByName.count(name), 0u);
            ++locked;
            continue;
        }
        if (namesAPageTwice(name)) {
            EXPECT_EQ(state, "2"); // refused by every reader of the program
            ++damaged;
            continue;
        }
        if (!clean) {
            EXPECT_TRUE(state == "0" || state == "2") << state.toStdString();
            ++damaged;
            continue;
        }
        EXPECT_EQ(state, "0");
        ++cleanSeen;
        if (popplerNeverEnds(name))
            continue;
        const auto& props = propsByName[name];
        const auto get = [&](const char* key) { return props.count(key) ? props.at(key) : QString(); };
        const auto info = pdfinfoOf(source);
        if (info.empty()) {
            // pdfinfo refuses it (an encryption it cannot read): the page
            // count is qpdf's, the metadata has no oracle.
            const ProcessResult pages = oracleAnswer("qpdf", {"--show-npages", source}, source);
            const QString count = QString::fromUtf8(pages.out.trimmed());
            // A file without pages may have no count at all.
            EXPECT_TRUE(get("System.Document.PageCount") == count || (count == "0" && get("System.Document.PageCount").isEmpty()))
                << count.toStdString();
            ++unreadByPdfinfo;
            continue;
        }
        EXPECT_EQ(get("System.Document.PageCount"), info.count("Pages") ? info.at("Pages") : QString());
        // Values the XMP packet alone gives are ours, not pdfinfo's.
        const ProcessResult meta = oracleAnswer("pdfinfo", {"-meta", source}, source);
        if (!meta.out.contains("<x:xmpmeta") && !meta.out.contains("<rdf:RDF")) {
            expectPropsArePdfinfos(folder + '/' + name, info, metadataCompared);
        }
        if (readsOtherwise.contains(name))
            continue;
        const ProcessResult text = oracleAnswer("pdftotext", {"-l", "3", source, "-"}, source);
        static const QRegularExpression word(QStringLiteral("\\b[A-Za-z]{5,12}\\b"));
        const QRegularExpressionMatch m = word.match(QString::fromUtf8(text.out));
        if (!m.hasMatch())
            continue;
        searchindex::TIndexQuery q;
        q.Columns = QStringList{"System.ItemNameDisplay"};
        q.UserQuery = "content:\"" + m.captured(0) + '"';
        q.Where.Terms = {{"System.ItemNameDisplay", searchindex::TIndexOp::Equal, name}};
        std::unique_ptr<searchindex::TIndexRecordset> rows;
        EXPECT_TRUE(manager.ExecuteUserQuery(q, rows)) << m.captured(0).toStdString() << ' '
                                                       << manager.LastError().toStdString();
        wordsFound += rows ? 1 : 0;
    }
    // The sweep judged files of every kind.
    EXPECT_EQ(cleanSeen + locked + damaged, sources.size());
    EXPECT_GE(cleanSeen, corpusSweepFloor(300, 90));
    EXPECT_GE(metadataCompared, 5 * corpusSweepFloor(250, 80));
    EXPECT_GE(wordsFound, corpusSweepFloor(200, 65));
    EXPECT_GE(locked, corpusSweepFloor(8, 4));
    EXPECT_GE(damaged, corpusSweepFloor(60, 20));
    EXPECT_LE(unreadByPdfinfo, corpusSweepFloor(15, 5));
}
