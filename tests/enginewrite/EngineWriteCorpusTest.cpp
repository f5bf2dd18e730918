// New files, updates and rewrites written through the probe, judged by qpdf:
// --check must pass, --show-xref must list what the source lists (in the
// writer's own terms), and qpdf's JSON of every object must match the source's.

#include "pdf/engine/geometry/PdfGeometry.h"

#include "CorpusPasswords.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <map>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>

using namespace tessivo::test;

namespace {

QString work(const QString& name)
{
    const QString dir = testTempDir() + QStringLiteral("/work/");
    QDir().mkpath(dir);
    return dir + name;
}

QStringList passwordArgs(const QString& password)
{
    return password.isEmpty() ? QStringList() : QStringList{"--password=" + password};
}

struct XrefLine {
    int generation = 0;
    bool compressed = false;
    qint64 offsetOrStream = 0;
    int index = 0;
};

// qpdf's --show-xref lines as number -> entry (the last listed of a number).
std::map<int, XrefLine> parseXref(const QByteArray& text)
{
    std::map<int, XrefLine> out;
    static const QRegularExpression plain(R"(^(\d+)/(\d+): uncompressed; offset = (\d+))");
    static const QRegularExpression packed(R"(^(\d+)/(\d+): compressed; stream = (\d+), index = (\d+))");
    for (const QByteArray& l : text.split('\n')) {
        const QString s = QString::fromLatin1(l);
        if (auto m = plain.match(s); m.hasMatch())
            out[m.captured(1).toInt()] = {m.captured(2).toInt(), false, m.captured(3).toLongLong(), 0};
        else if (auto c = packed.match(s); c.hasMatch())
            out[c.captured(1).toInt()] = {c.captured(2).toInt(), true, c.captured(3).toLongLong(), c.captured(4).toInt()};
    }
    return out;
}

std::map<int, XrefLine> showXref(const QString& path, const QString& password)
{
    return parseXref(
        runProcess("qpdf", QStringList{"--show-xref"} + passwordArgs(password) + QStringList{path}).out);
}

// One qpdf run that checks a file and then lists its cross-reference entries.
struct QpdfInspection {
    int checkCode = -1;
    QByteArray output; // standard output and error
    std::map<int, XrefLine> xref;
    std::map<int, std::vector<int>> generations; // every generation listed of a number
};

QpdfInspection inspect(const QString& path, const QString& password)
{
    const auto r = runProcess("qpdf", QStringList{"--check", "--show-xref"} + passwordArgs(password) + QStringList{path});
    QpdfInspection q;
    q.checkCode = r.exitCode;
    q.output = r.out + r.err;
    q.xref = parseXref(r.out);
    static const QRegularExpression entry(R"((?m)^(\d+)/(\d+): )");
    for (auto it = entry.globalMatch(QString::fromLatin1(r.out)); it.hasNext();) {
        const auto m = it.next();
        q.generations[m.captured(1).toInt()].push_back(m.captured(2).toInt());
    }
    return q;
}

// A source's inspection and objects, each asked of qpdf once per source.
struct SourceOracle {
    QpdfInspection inspection;
    QJsonObject objects;
};

// qpdf's objects (JSON version 2, stream data inline, decrypted with the password).
QJsonObject qpdfObjects(const QString& path, const QString& password)
{
    const auto r = runProcess("qpdf", QStringList{"--json=2", "--json-stream-data=inline", "--json-key=qpdf"} +
                                          passwordArgs(password) + QStringList{path});
    if (r.exitCode != 0 && r.exitCode != 3)
        return {};
    const QJsonArray qpdf = QJsonDocument::fromJson(QString::fromUtf8(r.out).toUtf8()).object().value("qpdf").toArray();
    return qpdf.size() == 2 ? qpdf.at(1).toObject() : QJsonObject{};
}

QJsonObject dictOf(const QJsonValue& v)
{
    const QJsonObject o = v.toObject();
    return o.contains("stream") ? o.value("stream").toObject().value("dict").toObject()
                                : o.value("value").toObject();
}

// A stream's /Length may differ (a copy writes the count it holds).
QJsonValue comparable(QJsonValue v)
{
    QJsonObject o = v.toObject();
    if (o.contains("stream")) {
        QJsonObject stream = o.value("stream").toObject();
        QJsonObject dict = stream.value("dict").toObject();
        dict.remove("/Length");
        stream.insert("dict", dict);
        o.insert("stream", stream);
    }
    return o;
}

int qpdfCheck(const QString& path, const QString& password, QByteArray* output = nullptr)
{
    const auto r = runProcess("qpdf", QStringList{"--check"} + passwordArgs(password) + QStringList{path});
    if (output)
        *output = r.out + r.err;
    return r.exitCode;
}

struct Source {
    QString name;     // in the corpus, or "generated" for the object-stream copy
    QString password; // opens it
    bool classic;     // the newest section is a table
};

QString sourcePath(const Source& s)
{
    if (s.name != "generated")
        return qpdfCorpusDir() + "/" + s.name;
    // A stream-style file: good1 with object streams and a cross-reference stream.
    const QString out = work("objstm-generated.pdf");
    if (!QFile::exists(out))
        runProcess("qpdf", {"--object-streams=generate", qpdfCorpusDir() + "/good13.pdf", out});
    return out;
}

const std::vector<Source>& sources()
{
    static const std::vector<Source> list = {
        {"good1.pdf", "", true},          {"generated", "", false},           {"hybrid-xref.pdf", "", true},
        {"leading-junk.pdf", "", true},   {"c-r6-in.pdf", "user4", false},    {"gen1.pdf", "", true},
        {"digitally-signed.pdf", "", false}, {"compress-objstm-xref.pdf", "", false},
    };
    return list;
}

QByteArray catalogKey(const QJsonObject& objects)
{
    const QString root = objects.value("trailer").toObject().value("value").toObject().value("/Root").toString();
    return ("obj:" + root).toLatin1();
}

} // namespace

TEST(EngineWriteCorpus, BlankNewFilesInEveryLocale)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE(); // the probe inherits the locale
    const QByteArray content = tessivo::pdf::engine::EllipsePath(100, 100, 300, 200) + "S " +
                               tessivo::pdf::engine::RoundedRectPath(50, 50, 350, 250, 40, 30) + "S";
    for (const QString& version : {QStringLiteral("14"), QStringLiteral("1.7")}) {
        SCOPED_TRACE(version.toStdString());
        const QString out = work("blank" + version + ".pdf");
        const auto r = runProbeServed({"blank", out, version});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        QByteArray check;
        EXPECT_EQ(qpdfCheck(out, {}, &check), 0) << check.toStdString();
        EXPECT_TRUE(check.contains(version == "14" ? "PDF Version: 1.4" : "PDF Version: 1.7"));
        const auto xref = showXref(out, {});
        std::vector<int> numbers;
        for (const auto& [n, e] : xref) {
            EXPECT_FALSE(e.compressed);
            numbers.push_back(n);
        }
        EXPECT_EQ(numbers, version == "14" ? (std::vector<int>{1, 2, 3, 4, 6}) : (std::vector<int>{1, 2, 3, 4, 6, 7}));
        const QByteArray bytes = readFileBytes(out);
        EXPECT_EQ(bytes.contains("\r\nxref\r\n0 5\r\n"), version == "14");
        const auto page = runProcess("qpdf", {"--show-object=4", out});
        EXPECT_TRUE(page.out.contains("/MediaBox [ 0 0 595.276 841.89 ]")) << page.out.toStdString();
        const auto info = runProcess("qpdf", {"--show-object=3", out});
        EXPECT_TRUE(info.out.contains("/Producer (tessivo-probe)"));
        const auto data = runProcess("qpdf", {"--show-object=6", "--filtered-stream-data", out});
        EXPECT_EQ(data.out, content);
        EXPECT_FALSE(content.contains(','));
    }
    // W and H as given, by the locale-free formatter.
    const QString sized = work("sized.pdf");
    ASSERT_EQ(runProbeServed({"blank", sized, "15", "300.5", "400.25"}).exitCode, 0);
    EXPECT_TRUE(runProcess("qpdf", {"--show-object=4", sized}).out.contains("/MediaBox [ 0 0 300.5 400.25 ]"));
    // A name that exists, or a folder that does not: nothing written, one line.
    const QByteArray before = readFileBytes(sized);
    auto r = runProbeServed({"blank", sized, "14"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith("Unable to create file - ")) << r.err.toStdString();
    EXPECT_EQ(readFileBytes(sized), before);
    r = runProbeServed({"blank", work("missing/x.pdf"), "14"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(QDir(work("")).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"blank1.7.pdf", "blank14.pdf", "sized.pdf"}));
}

TEST(EngineWriteCorpus, UpdatesOfEachKindOfSource)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    for (const Source& s : sources()) {
        SCOPED_TRACE(s.name.toStdString());
        const QString src = sourcePath(s);
        const QByteArray original = readFileBytes(src);
        ASSERT_FALSE(original.isEmpty());
        const QString copy = work("u-" + QFileInfo(src).fileName());
        ASSERT_TRUE(writeFileBytes(copy, original));
        const auto r = runProbeServed(QStringList{"touch-catalog", copy} + passwordArgs(s.password));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QByteArray updated = readFileBytes(copy);
        // Appended: every byte of the source stays.
        ASSERT_TRUE(updated.startsWith(original));
        const QByteArray tail = updated.mid(original.size());
        // The section has the source's style.
        EXPECT_EQ(tail.contains("\r\nxref\r\n"), s.classic) << tail.left(200).toStdString();
        EXPECT_EQ(tail.contains("/Type/XRef"), !s.classic);
        EXPECT_FALSE(tail.contains("/XRefStm"));

        const QpdfInspection source = inspect(src, s.password), copied = inspect(copy, s.password);
        const QByteArray& check = copied.output;
        const int sourceCheck = source.checkCode;
        const int code = copied.checkCode;
        EXPECT_TRUE(code == 0 || code == sourceCheck) << check.toStdString();
        if (sourceCheck == 0)
            EXPECT_FALSE(check.contains("WARNING")) << check.toStdString();

        // Same objects where the source had them; the catalog now after the source's bytes.
        const auto& before = source.xref;
        const auto& after = copied.xref;
        const QJsonObject objectsBefore = qpdfObjects(src, s.password), objectsAfter = qpdfObjects(copy, s.password);
        const QByteArray catalog = catalogKey(objectsBefore);
        const int catalogNumber = catalog.mid(4).split(' ').value(0).toInt();
        int added = 0;
        for (const auto& [n, e] : after) {
            const auto old = before.find(n);
            if (old == before.end()) {
                ++added; // the update's own cross-reference stream
                EXPECT_FALSE(s.classic);
                EXPECT_GE(e.offsetOrStream, original.size());
                continue;
            }
            EXPECT_EQ(e.generation, old->second.generation) << n;
            if (n == catalogNumber) {
                EXPECT_FALSE(e.compressed);
                EXPECT_GE(e.offsetOrStream, original.size() - QByteArray(original).indexOf("%PDF"));
            } else {
                EXPECT_EQ(e.compressed, old->second.compressed) << n;
                EXPECT_EQ(e.offsetOrStream, old->second.offsetOrStream) << n;
            }
        }
        EXPECT_EQ(after.size(), before.size() + added);
        EXPECT_EQ(added, s.classic ? 0 : 1);

        ASSERT_FALSE(objectsAfter.isEmpty());
        for (auto it = objectsBefore.begin(); it != objectsBefore.end(); ++it) {
            if (it.key() == "trailer" || dictOf(it.value()).value("/Type").toString() == "/XRef")
                continue;
            QJsonValue expected = it.value();
            if (it.key() == catalog) {
                QJsonObject o = expected.toObject();
                QJsonObject v = o.value("value").toObject();
                v.insert("/PageLayout", "/OneColumn");
                o.insert("value", v);
                expected = o;
            }
            EXPECT_EQ(comparable(objectsAfter.value(it.key())), comparable(expected)) << it.key().toStdString();
        }
    }
}

TEST(EngineWriteCorpus, RewritesOfEachKindOfSource)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    struct Run {
        Source source;
        bool decrypt;
    };
    std::vector<Run> runs;
    for (const Source& s : sources())
        runs.push_back({s, false});
    runs.push_back({{"c-r6-in.pdf", "user4", false}, true});
    runs.push_back({{"leading-junk.pdf", "", true}, true});
    std::map<QString, SourceOracle> oracles; // a source rewritten twice is asked of qpdf once
    for (const Run& run : runs) {
        const Source& s = run.source;
        SCOPED_TRACE(s.name.toStdString() + (run.decrypt ? " decrypted" : ""));
        const QString src = sourcePath(s);
        if (!oracles.count(src))
            oracles[src] = {inspect(src, s.password), qpdfObjects(src, s.password)};
        const SourceOracle& source = oracles.at(src);
        const QString out = work("r-" + QString(run.decrypt ? "d-" : "") + QFileInfo(src).fileName());
        QStringList args{"rewrite", src, out};
        args += passwordArgs(s.password);
        if (run.decrypt)
            args << "--decrypt";
        const auto r = runProbeServed(args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QString outPassword = run.decrypt ? QString() : s.password;
        const QpdfInspection written = inspect(out, outPassword);
        const QByteArray& check = written.output;
        const int sourceCheck = source.inspection.checkCode;
        const int code = written.checkCode;
        EXPECT_TRUE(code == 0 || code == sourceCheck) << check.toStdString();
        if (sourceCheck == 0)
            EXPECT_FALSE(check.contains("WARNING")) << check.toStdString();
        if (run.decrypt)
            EXPECT_TRUE(check.contains("File is not encrypted"));

        const QByteArray bytes = readFileBytes(out);
        EXPECT_TRUE(bytes.startsWith("%PDF-"));

        const auto& before = source.inspection.xref;
        const auto& after = written.xref;
        const QJsonObject& objectsBefore = source.objects;
        const QJsonObject objectsAfter = qpdfObjects(out, outPassword);
        ASSERT_FALSE(objectsAfter.isEmpty());
        const QString encrypt =
            objectsBefore.value("trailer").toObject().value("value").toObject().value("/Encrypt").toString();
        // One complete section: nothing to chain to.
        const QJsonObject trailer = objectsAfter.value("trailer").toObject().value("value").toObject();
        EXPECT_FALSE(trailer.contains("/Prev"));
        EXPECT_FALSE(trailer.contains("/XRefStm"));
        // An older generation that an update replaced cannot stay beside the
        // newer one in a single section: references to it become null, which
        // qpdf's JSON leaves out of dictionaries.
        QStringList shadowed;
        for (const auto& [n, gens] : source.inspection.generations)
            if (gens.size() > 1)
                shadowed << QStringLiteral("%1 %2 R").arg(n).arg(*std::min_element(gens.begin(), gens.end()));
        auto withoutShadowed = [&](QJsonValue v) {
            QJsonObject o = v.toObject();
            if (!o.contains("value") || !o.value("value").isObject())
                return v;
            QJsonObject d = o.value("value").toObject();
            for (const QString& k : d.keys())
                if (shadowed.contains(d.value(k).toString()))
                    d.remove(k);
            o.insert("value", d);
            return QJsonValue(o);
        };
        bool sawCompressed = false;
        for (const auto& [n, e] : before) {
            const QString key = QStringLiteral("obj:%1 %2 R").arg(n).arg(e.generation);
            const bool xrefStream = dictOf(objectsBefore.value(key)).value("/Type").toString() == "/XRef";
            const auto now = after.find(n);
            if (xrefStream || (run.decrypt && key == "obj:" + encrypt)) {
                // Freed, or taken by the rewrite's own cross-reference stream.
                if (now != after.end())
                    EXPECT_EQ(dictOf(objectsAfter.value(QStringLiteral("obj:%1 0 R").arg(n))).value("/Type").toString(),
                              "/XRef");
                continue;
            }
            ASSERT_NE(now, after.end()) << n;
            EXPECT_EQ(now->second.generation, e.generation) << n;
            EXPECT_EQ(now->second.compressed, e.compressed) << n;
            if (e.compressed) {
                sawCompressed = true;
                EXPECT_EQ(now->second.offsetOrStream, e.offsetOrStream) << n;
                EXPECT_EQ(now->second.index, e.index) << n;
            }
            EXPECT_EQ(comparable(objectsAfter.value(key)), comparable(withoutShadowed(objectsBefore.value(key)))) << n;
        }
        // A classic source with compressed objects gets a stream.
        EXPECT_EQ(bytes.contains("\r\nxref\r\n"), s.classic && !sawCompressed);
        if (run.decrypt)
            EXPECT_FALSE(objectsAfter.value("trailer").toObject().value("value").toObject().contains("/Encrypt"));
    }
}

namespace {

// Streams of qpdf's JSON, data decoded as far as qpdf's generalized filters
// go: key -> data.
std::map<QString, QString> streamData(const QString& path, const QString& password)
{
    const auto r = runProcess("qpdf", QStringList{"--json=2", "--json-stream-data=inline", "--json-key=qpdf",
                                                  "--decode-level=generalized"} +
                                          passwordArgs(password) + QStringList{path});
    std::map<QString, QString> out;
    if (r.exitCode != 0 && r.exitCode != 3)
        return out;
    const QJsonArray qpdf = QJsonDocument::fromJson(QString::fromUtf8(r.out).toUtf8()).object().value("qpdf").toArray();
    const QJsonObject objects = qpdf.at(1).toObject();
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject stream = it.value().toObject().value("stream").toObject();
        if (it.key().startsWith("obj:") && !stream.isEmpty() &&
            stream.value("dict").toObject().value("/Type").toString() != "/XRef")
            out[it.key()] = stream.value("data").toString();
    }
    return out;
}

} // namespace

// Every encrypted file of the corpus (and files with crypt filters given by
// reference) rewritten decrypted: each stream decodes, without a password,
// to what qpdf decodes from the source with it. That holds streams with crypt
// filters of their own (attachments under /EFF), metadata left clear, and
// object streams. Files whose password is not known are refused, and nothing
// is written.
TEST(EngineWriteCorpus, DecryptedRewritesKeepEveryStreamOfEveryEncryptedFile)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    std::vector<std::pair<QString, QString>> files;
    for (const CorpusEncryptedFile& f : corpusEncryptedFiles())
        files.push_back({qpdfCorpusDir() + "/" + f.name, f.user});
    files.push_back({QStringLiteral(TESSIVO_SOURCE_DIR "/tests/enginewrite/regressions/indirect-cf.pdf"), ""});
    std::set<QString> compared;
    int streams = 0;
    for (const auto& [src, password] : files) {
        const QString name = QFileInfo(src).fileName();
        SCOPED_TRACE(name.toStdString());
        const QString out = work("dec-" + name);
        const auto r = runProbeServed(QStringList{"rewrite", src, out, "--decrypt"} + passwordArgs(password));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const auto before = streamData(src, password), after = streamData(out, {});
        ASSERT_FALSE(before.empty());
        ASSERT_FALSE(after.empty());
        for (const auto& [key, data] : before) {
            const auto found = after.find(key);
            ASSERT_NE(found, after.end()) << key.toStdString();
            EXPECT_TRUE(found->second == data) << key.toStdString() << ": " << found->second.size() << " base64 bytes, qpdf "
                                               << data.size();
            compared.insert(name + " " + key.mid(4).section(' ', 0, 0));
            ++streams;
        }
    }
    // Among them: an attachment under the /EFF filter of a file whose streams
    // are not encrypted, clear metadata under RC4 and AES, and the content
    // of the file whose /CF and crypt filter are indirect objects.
    for (const char* named : {"enc-XI-R6,V5,U=attachment,encrypted-attachments.pdf 60", "V4-clearmeta.pdf 3",
                              "V4-aes-clearmeta.pdf 3", "indirect-cf.pdf 4"})
        EXPECT_TRUE(compared.count(named)) << named << " was not compared";
    EXPECT_GT(streams, 400);

    for (const char* name : corpusFilesWithUnknownPassword()) {
        SCOPED_TRACE(name);
        const QString out = work(QStringLiteral("dec-") + name);
        const auto r = runProbeServed({"rewrite", qpdfCorpusDir() + "/" + name, out, "--decrypt"});
        EXPECT_NE(r.exitCode, 0);
        EXPECT_FALSE(r.crashed);
        EXPECT_FALSE(r.err.isEmpty());
        EXPECT_FALSE(QFile::exists(out));
    }
}

TEST(EngineWriteCorpus, CommitNamesAndTimes)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QByteArray original = readFileBytes(qpdfCorpusDir() + "/good1.pdf");
    const QString dir = work("names/");
    QDir().mkpath(dir);
    ASSERT_TRUE(writeFileBytes(dir + "Report.pdf", original));
    ASSERT_TRUE(writeFileBytes(dir + "Report.bak.pdf", "an older backup"));
    const timespec times[2] = {{1100000000, 0}, {1200000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "Report.pdf").toUtf8().constData(), times, 0), 0);
    // Onto itself with a backup and the times kept.
    auto r = runProbeServed({"touch-catalog", dir + "Report.pdf", "--backup", "--keep-times"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readFileBytes(dir + "Report.bak.pdf"), QByteArray("an older backup"));
    EXPECT_EQ(readFileBytes(dir + "Report.bak[1].pdf"), original);
    EXPECT_TRUE(readFileBytes(dir + "Report.pdf").startsWith(original));
    struct stat st;
    ASSERT_EQ(::stat((dir + "Report.pdf").toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(qpdfCheck(dir + "Report.pdf", {}), 0);
    // To another name, needing 1.7: the source is untouched, the copy
    // begins with every byte of it (its "%PDF-1.3" too) and its catalog
    // states the version, which readers take over the header's.
    const QByteArray once = readFileBytes(dir + "Report.pdf");
    ASSERT_TRUE(once.startsWith("%PDF-1.3"));
    r = runProbeServed({"touch-catalog", dir + "Report.pdf", dir + "Other.pdf", "--version", "1.7"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readFileBytes(dir + "Report.pdf"), once);
    QByteArray check;
    EXPECT_EQ(qpdfCheck(dir + "Other.pdf", {}, &check), 0);
    EXPECT_FALSE(check.contains("WARNING")) << check.toStdString();
    EXPECT_TRUE(readFileBytes(dir + "Other.pdf").startsWith(once));
    const auto catalogOf = [](const QString& path) {
        const QJsonObject objects = qpdfObjects(path, {});
        return objects.value(QString::fromLatin1(catalogKey(objects))).toObject().value("value").toObject();
    };
    EXPECT_EQ(catalogOf(dir + "Other.pdf").value("/Version").toString(), "/1.7");
    EXPECT_EQ(catalogOf(dir + "Other.pdf").value("/PageLayout").toString(), "/OneColumn");
    if (haveTool("pdfinfo"))
        EXPECT_TRUE(QString::fromLatin1(runProcess("pdfinfo", {dir + "Other.pdf"}).out)
                        .contains(QRegularExpression("PDF version: +1.7\n")));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"Other.pdf", "Report.bak.pdf", "Report.bak[1].pdf", "Report.pdf"}));
    // A signed source keeps every byte too; its catalog in the update says 2.0.
    const QByteArray signedBytes = readFileBytes(qpdfCorpusDir() + "/digitally-signed.pdf");
    ASSERT_TRUE(writeFileBytes(dir + "signed.pdf", signedBytes));
    r = runProbeServed({"touch-catalog", dir + "signed.pdf", "--version", "2.0"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(readFileBytes(dir + "signed.pdf").startsWith(signedBytes));
    EXPECT_EQ(catalogOf(dir + "signed.pdf").value("/Version").toString(), "/2.0");
    // A target in a folder that does not exist: asked, answered, nothing committed.
    r = runProbeServed({"touch-catalog", dir + "Report.pdf", dir + "none/x.pdf"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith("Unable to create file - ")) << r.err.toStdString();
    // Rewrites: onto a name that exists only with --replace or --backup.
    r = runProbeServed({"rewrite", qpdfCorpusDir() + "/good1.pdf", dir + "Other.pdf"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith("Unable to create file - ")) << r.err.toStdString();
    r = runProbeServed({"rewrite", qpdfCorpusDir() + "/good1.pdf", dir + "Other.pdf", "--backup"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(dir + "Other.bak.pdf"));
    r = runProbeServed({"rewrite", qpdfCorpusDir() + "/good1.pdf", dir + "Other.pdf", "--replace"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(qpdfCheck(dir + "Other.pdf", {}), 0);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"Other.bak.pdf", "Other.pdf", "Report.bak.pdf", "Report.bak[1].pdf", "Report.pdf",
                           "signed.pdf"}));
}

namespace {

// What one qpdf run says of path: --check's exit code and warnings (the
// file's name taken out), and the page count.
struct QpdfVerdict {
    int code = -1;
    QStringList warnings;
    int pages = -1;
};

QpdfVerdict qpdfVerdict(const QString& path, const QString& password)
{
    const auto r =
        runProcess("qpdf", QStringList{"--check", "--show-npages"} + passwordArgs(password) + QStringList{path});
    QpdfVerdict v;
    v.code = r.exitCode;
    for (const QByteArray& line : (r.out + r.err).split('\n'))
        if (line.contains("WARNING"))
            v.warnings << QString::fromUtf8(line.mid(line.indexOf("WARNING"))).replace(path, "F");
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    bool ok = false;
    const int pages = lines.last().trimmed().toInt(&ok);
    if (ok)
        v.pages = pages;
    return v;
}

// The version poppler takes a file to have: the header's, or the catalog's
// /Version where that is later.
QString popplerVersion(const QString& path, const QString& password)
{
    QStringList args;
    if (!password.isEmpty())
        args << "-upw" << password;
    const auto r = runProcess("pdfinfo", args << path);
    static const QRegularExpression version(R"((?m)^PDF version: +(\S+)$)");
    return version.match(QString::fromLatin1(r.out)).captured(1);
}

// Empty when result differs from the source, within the source's length,
// only where the rotation writes in place: a page-tree node again at its own
// length, a linearization dictionary blanked. Otherwise which bytes changed
// outside them (the header, say).
QString changedOutsideRotatedObjects(const QByteArray& source, const QByteArray& result)
{
    static const QRegularExpression head(R"((?:^|[\r\n])\d+\s+\d+\s+obj\b)");
    static const QRegularExpression node(R"(/Type\s*/Pages?\b|/Linearized\b)");
    for (qsizetype i = 0; i < source.size(); ++i) {
        if (source[i] == result[i])
            continue;
        qsizetype end = i;
        while (end < source.size() && source[end] != result[end])
            ++end;
        // The object the run lies in: the last head before it, up to its "endobj".
        qsizetype start = -1;
        for (auto it = head.globalMatch(QString::fromLatin1(source.left(i))); it.hasNext();)
            start = it.next().capturedStart();
        const qsizetype close = start < 0 ? -1 : source.indexOf("endobj", start);
        if (start < 0 || close < end ||
            !node.match(QString::fromLatin1(source.mid(start, close - start))).hasMatch())
            return QStringLiteral("bytes %1 to %2 changed outside a page-tree node").arg(i).arg(end);
        i = end;
    }
    return {};
}

} // namespace

// Every writer that appends an update, over files with old headers (1.3 and
// 1.4, one after junk), each kind of cross-reference data, linearized,
// encrypted and signed files: the source stays a byte-for-byte prefix of the
// result (its header too: a version the update needs is named by the
// catalog in the update, where poppler reads it; the rotation alone also
// writes page-tree nodes where they stand), qpdf finds nothing the source did
// not have, and the pages are all there.
TEST(EngineWriteCorpus, UpdatesKeepEveryByteOfTheirSource)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const struct {
        const char* name;
        const char* password;
    } files[] = {
        {"minimal.pdf", ""},      {"hybrid-xref.pdf", ""}, {"compress-objstm-xref.pdf", ""},
        {"leading-junk.pdf", ""}, {"lin0.pdf", ""},        {"c-r2.pdf", "user1"},
        {"digitally-signed.pdf", ""},
    };
    const QString dir = work("prefix/");
    QDir().mkpath(dir);
    ASSERT_TRUE(writeFileBytes(dir + "notes.txt", "notes\n"));
    ASSERT_TRUE(writeFileBytes(dir + "inserted.pdf", onePagePdf("BT /Helvetica 24 Tf 40 700 Td (Inserted) Tj ET")));
    struct Writer {
        const char* name;
        QStringList args; // SRC the source's copy, OUT the result when it is another file
        QString version;  // the version the result states at least ("": the source's)
        int addedPages;
        bool rewritesNodes = false; // may write page-tree nodes again where they stand
    };
    const std::vector<Writer> writers = {
        {"attach add", {"attach", "add", "SRC", dir + "notes.txt", "--desc", "Notes"}, "1.6", 0},
        {"attach package", {"attach", "add", "SRC", dir + "notes.txt", "--folder", "/Docs"}, "1.7", 0},
        {"setinfo", {"setinfo", "SRC", "Title=Prefix"}, "", 0},
        {"js add", {"js", "add", "SRC", "doc", "Hello", "app.alert(1)"}, "", 0},
        {"stamp", {"stamp", "SRC", "OUT", "--text", "STAMP"}, "", 0},
        {"rotate", {"rotate", "SRC", "90", "OUT"}, "", 0, true},
        {"insert-pages", {"insert-pages", "SRC", dir + "inserted.pdf", "1", "--out", "OUT"}, "", 1},
    };
    int n = 0;
    for (const auto& f : files) {
        const QString source = qpdfCorpusDir() + "/" + f.name;
        const QString password = QString::fromLatin1(f.password);
        const QByteArray original = readFileBytes(source);
        ASSERT_FALSE(original.isEmpty()) << f.name;
        const QpdfVerdict before = qpdfVerdict(source, password);
        const QString versionBefore = popplerVersion(source, password);
        ASSERT_GT(before.pages, 0) << f.name;
        for (const Writer& w : writers) {
            SCOPED_TRACE(std::string(f.name) + ", " + w.name);
            const QString src = dir + QStringLiteral("src%1.pdf").arg(++n), out = dir + QStringLiteral("out%1.pdf").arg(n);
            ASSERT_TRUE(writeFileBytes(src, original));
            QStringList args = w.args;
            for (QString& a : args)
                a = a == "SRC" ? src : a == "OUT" ? out : a;
            const auto r = runProbeServed(args + passwordArgs(password));
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            const QString result = w.args.contains("OUT") ? out : src;
            const QByteArray bytes = readFileBytes(result);
            ASSERT_GT(bytes.size(), original.size());
            if (w.rewritesNodes) {
                EXPECT_EQ(changedOutsideRotatedObjects(original, bytes), QString());
            } else {
                EXPECT_TRUE(bytes.startsWith(original))
                    << "the source is no prefix of the result: first difference at "
                    << std::mismatch(original.begin(), original.end(), bytes.begin()).first - original.begin();
            }
            const QpdfVerdict after = qpdfVerdict(result, password);
            for (const QString& warning : after.warnings)
                EXPECT_TRUE(before.warnings.contains(warning)) << warning.toStdString();
            EXPECT_TRUE(after.code == 0 || after.code == before.code) << after.code;
            EXPECT_EQ(after.pages, before.pages + w.addedPages);
            const QString version = popplerVersion(result, password);
            EXPECT_FALSE(version.isEmpty());
            EXPECT_GE(version, versionBefore);
            if (!w.version.isEmpty())
                EXPECT_GE(version, w.version);
        }
    }
}
