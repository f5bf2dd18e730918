// The VBScript conformance corpus through tessivo-probe vbs corpus: each
// group in one run (every script under the locale and time zone its first
// comment asks for), the generators whose expectations come from outside
// oracles regenerated and compared, and the runner's verdicts on scripts
// made to fail, to hang and to lean on a ruling without an entry.

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <map>

using namespace tessivo::test;

namespace {

struct Verdicts {
    std::map<QString, QJsonObject> scripts; // name -> its line
    QJsonObject summary;
};

Verdicts verdictsOf(const ProcessResult& r)
{
    Verdicts v;
    for (const QByteArray& line : r.out.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.contains("name"))
            v.scripts[o["name"].toString()] = o;
        else if (o.contains("passed"))
            v.summary = o;
    }
    return v;
}

void expectGroupPasses(const char* group)
{
    const QString dir = QStringLiteral(VBS_CONFORMANCE_DIR "/") + QLatin1String(group);
    const ProcessResult r = runProbe({"vbs", "corpus", dir, "--jobs", "2", "--timeout", "60000"}, 600000);
    ASSERT_FALSE(r.crashed) << r.err.constData();
    const Verdicts v = verdictsOf(r);
    for (const auto& [name, o] : v.scripts)
        EXPECT_TRUE(o["ok"].toBool()) << name.toStdString() << ": "
                                      << QJsonDocument(o["diff"].toObject()).toJson(QJsonDocument::Compact).constData();
    EXPECT_GE(v.summary["passed"].toInt(), 3) << r.out.constData();
    EXPECT_EQ(v.summary["failed"].toInt(-1), 0);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
}

// A Python with babel, which the locale generator needs, or empty.
QString pythonWithBabel()
{
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        const ProcessResult r = runProcess(python, {"-c", "import babel"});
        if (r.exitCode == 0 && !r.crashed)
            return QString::fromLatin1(python);
    }
    return QString();
}

} // namespace

TEST(VbsConformanceCorpus, Parse) { expectGroupPasses("parse"); }
TEST(VbsConformanceCorpus, Values) { expectGroupPasses("values"); }
TEST(VbsConformanceCorpus, Run) { expectGroupPasses("run"); }
TEST(VbsConformanceCorpus, Library) { expectGroupPasses("library"); }
TEST(VbsConformanceCorpus, Objects) { expectGroupPasses("objects"); }
TEST(VbsConformanceCorpus, Locale) { expectGroupPasses("locale"); }
TEST(VbsConformanceCorpus, Errors) { expectGroupPasses("errors"); }

// The corpus files written from outside oracles (printf, babel, datetime,
// node, iconv) are what the generators write today.
TEST(VbsConformanceGenerators, CheckedInFilesMatchTheirOracles)
{
    TESSIVO_REQUIRE_TOOL("node");
    TESSIVO_REQUIRE_TOOL("iconv");
    const QString python = pythonWithBabel();
    if (python.isEmpty())
        GTEST_SKIP() << "python3-babel is not installed; test skipped";
    const ProcessResult r = runProcess(python, {QStringLiteral(VBS_GENERATORS_DIR "/generate.py"), "--check"}, 300000);
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    EXPECT_TRUE(r.out.contains("files match")) << r.out.constData();
}

// The runner fails a script whose output differs (at the first differing
// line), one that hangs (stopped, by name, while the others still run), one
// whose expectation is a ruling without an entry, one without its rule
// comment and one that prints nothing; a deviation with an entry passes and
// counts, and one marked skip is not run.
TEST(VbsConformanceRunner, FailsWrongHangingAndUnlistedScripts)
{
    const QString root = QDir(testTempDir()).filePath("corpus");
    const QString group = root + "/g";
    ASSERT_TRUE(QDir().mkpath(group));
    const auto put = [&](const QString& name, const QByteArray& vbs, const char* ext, const QByteArray& expected) {
        ASSERT_TRUE(writeFileBytes(group + "/" + name + ".vbs", vbs));
        ASSERT_TRUE(writeFileBytes(group + "/" + name + "." + ext, expected));
    };
    put("good", "' Rule: Echo. Oracle: reference.\nEcho 1 + 1\nEcho \"b\"\n", "out", "2\nb\n");
    put("wrong", "' Rule: Echo. Oracle: reference.\nEcho \"a\"\nEcho 3\n", "out", "a\n4\n");
    put("hangs", "' Rule: Do Loop. Oracle: reference.\nEcho \"start\"\nDo: Loop\n", "out", "start\n");
    put("silent", "' Rule: Echo. Oracle: reference.\nx = 1\n", "out", "1\n");
    put("norule", "Echo 1\n", "out", "1\n");
    put("unlisted", "' Rule: paths. Oracle: ruling of ours.\nEcho 1\n", "out", "1\n");
    put("listed", "' Rule: paths. Oracle: ruling of ours.\nEcho 1\n", "out", "1\n");
    put("skipped", "' Rule: x. Oracle: ruling.\nEcho 2\n", "out", "1\n");
    put("error", "' Rule: division. Oracle: reference.\nx = 1\ny = x / 0\n", "err", "11 2 0\ny = x / 0\n");
    put("error-wrong", "' Rule: division. Oracle: reference.\ny = 1 / 0\n", "err", "11 0 0\ny = 1 / 0\n");
    ASSERT_TRUE(writeFileBytes(root + "/deviations.json",
                               R"({"deviations":[{"script":"g/listed","ruling":"ours","issue":"1"},
                                  {"script":"g/skipped","ruling":"ours","issue":"1","skip":true}]})"));

    const ProcessResult r = runProbe({"vbs", "corpus", group, "--jobs", "2", "--timeout", "3000"}, 300000);
    EXPECT_EQ(r.exitCode, 3) << r.err.constData();
    const Verdicts v = verdictsOf(r);
    ASSERT_EQ(v.scripts.size(), 10u) << r.out.constData();
    const auto ok = [&](const char* name) { return v.scripts.at(QString("g/") + name)["ok"].toBool(); };
    const auto diff = [&](const char* name) { return v.scripts.at(QString("g/") + name)["diff"].toObject(); };
    EXPECT_TRUE(ok("good"));
    EXPECT_TRUE(ok("listed"));
    EXPECT_TRUE(ok("skipped"));
    EXPECT_TRUE(v.scripts.at("g/skipped")["skipped"].toBool());
    EXPECT_TRUE(ok("error"));
    EXPECT_FALSE(ok("wrong"));
    EXPECT_EQ(diff("wrong")["line"].toInt(), 2);
    EXPECT_EQ(diff("wrong")["expected"].toString(), "4");
    EXPECT_EQ(diff("wrong")["actual"].toString(), "3");
    EXPECT_FALSE(ok("hangs"));
    EXPECT_TRUE(diff("hangs")["reason"].toString().contains("stop")) << diff("hangs")["reason"].toString().toStdString();
    EXPECT_FALSE(ok("silent"));
    EXPECT_EQ(diff("silent")["reason"].toString(), "printed nothing");
    EXPECT_FALSE(ok("norule"));
    EXPECT_FALSE(ok("unlisted"));
    EXPECT_TRUE(diff("unlisted")["reason"].toString().contains("deviations.json"));
    EXPECT_FALSE(ok("error-wrong"));
    EXPECT_EQ(v.summary["passed"].toInt(), 4);
    EXPECT_EQ(v.summary["failed"].toInt(), 6);
    EXPECT_EQ(v.summary["deviations"].toInt(), 2);

    // A filter runs only the names it matches; all of them passing is exit 0.
    const ProcessResult only = runProbe({"vbs", "corpus", group, "--filter", "/(good|listed)$"});
    EXPECT_EQ(only.exitCode, 0) << only.out.constData();
    EXPECT_EQ(verdictsOf(only).scripts.size(), 2u);
}

// A script that kills its process (here: one that never answers, past the
// runner's own patience, is the same path) fails by name and the scripts
// after it in the same child still run.
TEST(VbsConformanceRunner, ScriptsAfterAStoppedOneStillRun)
{
    const QString group = QDir(testTempDir()).filePath("g2");
    ASSERT_TRUE(QDir().mkpath(group));
    for (const char* name : {"a1", "a2", "a3"}) {
        const bool hang = QByteArray(name) == "a2";
        ASSERT_TRUE(writeFileBytes(group + "/" + name + ".vbs",
                                   QByteArray("' Rule: r. Oracle: o.\n") + (hang ? "Do: Loop\n" : "Echo 5\n")));
        ASSERT_TRUE(writeFileBytes(group + "/" + name + ".out", "5\n"));
    }
    const ProcessResult r = runProbe({"vbs", "corpus", group, "--jobs", "1", "--timeout", "1000"}, 120000);
    const Verdicts v = verdictsOf(r);
    ASSERT_EQ(v.scripts.size(), 3u) << r.out.constData();
    EXPECT_TRUE(v.scripts.at("a1")["ok"].toBool());
    EXPECT_FALSE(v.scripts.at("a2")["ok"].toBool());
    EXPECT_TRUE(v.scripts.at("a3")["ok"].toBool());
}
