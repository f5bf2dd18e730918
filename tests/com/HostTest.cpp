// tessivo-host as a process on the sample library: each mode's JSON against
// a golden, the exit codes, and what the sample saw.

#include "ComTestSupport.h"

#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace tessivo::test;

namespace {

// Gives each test a work folder with three small files and a log path, and runs the host as a
// child process. Since each run is a new process, state passes between runs only through what lies
// outside it: the settings store, the files and the log.
class Host : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testTempDir() + "/work";
        ASSERT_TRUE(QDir().mkpath(dir));
        ASSERT_TRUE(writeFileBytes(dir + "/a.pdf", "%PDF-1.4\nsample\n"));
        // Later checks depend on these exact bytes: the letters A, B, C become the red, green and
        // blue of the thumbnail, and the seven bytes (six letters and a newline) are the size the
        // infotip reports.
        ASSERT_TRUE(writeFileBytes(dir + "/b.pdf", "ABCdef\n"));
        ASSERT_TRUE(writeFileBytes(dir + "/target.pdf", "%PDF-1.7\n"));
        log = dir + "/sample.log";
    }

    ProcessResult host(QStringList args, const QStringList& env = {})
    {
        args.prepend("--json");
        QStringList e = env;
        // Tells the sample library where to write its log, so a test can check which calls really
        // reached the handler and not just what the host printed.
        e << "TESSIVO_SAMPLE_LOG=" + log;
        return runProcess(hostPath(), args, 120000, {}, e);
    }

    QString path(const QString& name) const { return dir + "/" + name; }

    // The output with the folder and the library replaced by placeholders.
    QJsonObject normalized(const ProcessResult& r) const
    {
        // The replacement works on the raw text before parsing, so it reaches paths at any depth
        // and inside longer strings. Output that is not a JSON object comes back as an empty
        // object.
        QString text = QString::fromUtf8(r.out);
        text.replace(sampleLibraryPath(), "$LIB");
        text.replace(dir, "$DIR");
        return QJsonDocument::fromJson(text.toUtf8()).object();
    }

    static QJsonObject golden(const QString& mode)
    {
        // A missing or malformed golden also gives an empty object. The caller must therefore
        // check for that first, or a host that printed nothing would compare equal to it.
        const QByteArray bytes = readFileBytes(QStringLiteral(TESSIVO_SOURCE_DIR "/tests/com/golden/host_") + mode + ".json");
        return QJsonDocument::fromJson(bytes).object();
    }

    void registerSample()
    {
        // Handler modes find the sample through the store, so this has to run before them; with an
        // empty store they exit with 3.
        const ProcessResult r = host({"--register", sampleLibraryPath()});
        ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    }

    QString dir;
    QString log;
};

TEST_F(Host, EachModeMatchesItsGolden)
{
    struct Row {
        const char* golden;
        QStringList args;
    };
    const QString lib = sampleLibraryPath();
    // The order matters: the first row registers the sample, the rows between need that
    // registration, and the last one removes it. The menu row invokes by the path of the item's
    // text, and the log then shows it as sample1 because b.pdf is the second file, index 1.
    const Row rows[] = {
        {"register", {"--register", lib}},
        {"list-handlers", {"--list-handlers", ".pdf"}},
        {"menu", {"--menu", path("a.pdf"), path("b.pdf"), "--invoke", "Sample/b.pdf"}},
        {"infotip", {"--infotip", path("a.pdf")}},
        {"props", {"--props", path("a.pdf"), "--set", "System.Title=Renamed", "--commit"}},
        {"sheet", {"--sheet", path("a.pdf"), path("b.pdf")}},
        {"drop", {"--drop", path("target.pdf"), path("a.pdf"), path("b.pdf"), "--keys", "ctrl"}},
        {"thumb", {"--thumb", path("b.pdf"), "24", path("thumb.png")}},
        {"preview", {"--preview", path("a.pdf")}},
        {"filter", {"--filter", path("a.pdf")}},
        {"columns", {"--columns", path("a.pdf")}},
        {"export", {"--export", lib, "SampleExport", "one two"}},
        {"unregister", {"--unregister", lib}},
    };
    for (const Row& row : rows) {
        const ProcessResult r = host(row.args);
        EXPECT_EQ(r.exitCode, 0) << row.golden << ": " << r.err.toStdString();
        const QJsonObject got = normalized(r);
        const QJsonObject want = golden(row.golden);
        ASSERT_FALSE(want.isEmpty()) << "golden missing: " << row.golden;
        EXPECT_EQ(got, want) << row.golden << ": " << r.out.toStdString();
    }
    // What the sample saw, in order.
    EXPECT_EQ(QString::fromUtf8(readFileBytes(log)),
              QString("invoke sample1 %1/b.pdf\n"
                      "commit System.Title=Renamed\n"
                      "drop %1/target.pdf %1/a.pdf %1/b.pdf\n"
                      "export one two\n")
                  .arg(dir));
    // The thumbnail is the asked size, coloured by the file's first three bytes ("ABC").
    const QImage thumb(path("thumb.png"));
    ASSERT_FALSE(thumb.isNull());
    EXPECT_EQ(thumb.size(), QSize(24, 24));
    EXPECT_EQ(thumb.pixel(0, 0), qRgb('A', 'B', 'C'));
    // Opposite corners are compared so that an image coloured in one part only would not pass.
    EXPECT_EQ(thumb.pixel(23, 23), qRgb('A', 'B', 'C'));
}

TEST_F(Host, AnswersFollowTheInput)
{
    registerSample();
    // Invoking by verb reaches the item of that index.
    ProcessResult r = host({"--menu", path("a.pdf"), path("b.pdf"), "--invoke", "sample0"});
    EXPECT_EQ(r.exitCode, 0);
    // A drop without ctrl moves.
    r = host({"--drop", path("target.pdf"), path("b.pdf")});
    EXPECT_EQ(r.exitCode, 0);
    // The answer is reached as handlers[0].result.effect. The golden row for a drop passes ctrl;
    // this one passes no keys.
    EXPECT_EQ(normalized(r)["handlers"].toArray()[0].toObject()["result"].toObject()["effect"].toString(), "move");
    EXPECT_EQ(QString::fromUtf8(readFileBytes(log)),
              QString("invoke sample0 %1/a.pdf\ndrop %1/target.pdf %1/b.pdf\n").arg(dir));
    // Three files: three items, a page that counts them, an infotip of the right size.
    r = host({"--menu", path("a.pdf"), path("b.pdf"), path("target.pdf")});
    // The result is an array of menus, each with its own items; the size is asserted before
    // items[2] is read.
    const QJsonArray items =
        normalized(r)["handlers"].toArray()[0].toObject()["result"].toArray()[0].toObject()["items"].toArray();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[2].toObject()["text"].toString(), "target.pdf");
    EXPECT_EQ(items[2].toObject()["verb"].toString(), "sample2");
    r = host({"--sheet", path("a.pdf"), path("b.pdf"), path("target.pdf")});
    EXPECT_EQ(normalized(r)["handlers"].toArray()[0].toObject()["result"].toArray(), QJsonArray{"Sample (3)"});
    r = host({"--infotip", path("b.pdf")});
    EXPECT_EQ(normalized(r)["handlers"].toArray()[0].toObject()["result"].toString(), "Sample: b.pdf, 7 bytes");
    // --clsid picks one handler; a class that is not among them leaves nothing to run.
    r = host({"--infotip", path("b.pdf"), "--clsid", "{60EE1C57-274E-439A-A2EC-D7AF2D714877}"});
    // The sample's own class still leaves one handler to run, so the exit code is 0; the unknown
    // class below gives the same 3 as an empty store.
    EXPECT_EQ(r.exitCode, 0);
    r = host({"--infotip", path("b.pdf"), "--clsid", "{00000000-0000-0000-0000-000000000001}"});
    EXPECT_EQ(r.exitCode, 3);
}

TEST_F(Host, ExitCodes)
{
    // An empty store: every handler mode has nothing to run.
    const QList<QStringList> modes = {
        {"--list-handlers", ".pdf"},
        {"--menu", path("a.pdf")},
        {"--infotip", path("a.pdf")},
        {"--props", path("a.pdf")},
        {"--sheet", path("a.pdf")},
        {"--drop", path("target.pdf"), path("a.pdf")},
        {"--thumb", path("a.pdf"), "16", path("t.png")},
        {"--preview", path("a.pdf")},
        {"--filter", path("a.pdf")},
        {"--columns", path("a.pdf")},
    };
    // This loop has to come before registerSample(), since it relies on the store holding no
    // handler.
    for (const QStringList& m : modes) {
        const ProcessResult r = host(m);
        EXPECT_EQ(r.exitCode, 3) << m.join(' ').toStdString() << ": " << r.out.toStdString();
        EXPECT_FALSE(QJsonDocument::fromJson(r.out).isNull()) << "still one JSON object";
    }
    registerSample();
    // The rows show how the codes divide: 2 when a named file does not exist, even if another one
    // does; 4 when the request was understood but could not be carried out, such as an unknown
    // menu item, export or property, or a property that refuses the write; 1 when the arguments
    // themselves are unusable. The last row adds nothing of its own, yet host() still puts --json
    // in front, so the host sees an option without a mode.
    struct Row {
        QStringList args;
        int exit;
    } rows[] = {
        {{"--infotip", path("missing.pdf")}, 2},
        {{"--menu", path("a.pdf"), path("missing.pdf")}, 2},
        {{"--register", path("missing.so")}, 2},
        {{"--menu", path("a.pdf"), "--invoke", "Sample/nothing.pdf"}, 4},
        {{"--export", sampleLibraryPath(), "NoSuchExport", "x"}, 4},
        {{"--props", path("a.pdf"), "--set", "No.Such.Property=1"}, 4},
        {{"--props", path("a.pdf"), "--set", "System.Size=12"}, 4},
        {{"--thumb", path("a.pdf"), "0", path("t.png")}, 1},
        {{"--drop", path("target.pdf"), path("a.pdf"), "--keys", "meta"}, 1},
        {{"--bogus"}, 1},
        {{}, 1},
    };
    for (const Row& r : rows) {
        const ProcessResult p = host(r.args);
        EXPECT_EQ(p.exitCode, r.exit) << r.args.join(' ').toStdString() << ": " << p.out.toStdString()
                                      << p.err.toStdString();
        // Checked apart from the code, so that a process that died cannot pass for one that
        // returned an error.
        EXPECT_FALSE(p.crashed);
    }
    // Nothing the failed calls made was kept: the library still unloads.
    const ProcessResult p = host({"--props", path("a.pdf"), "--set", "System.Size=12"});
    // A leaked object would leave this false, as the keep-alive test below shows.
    EXPECT_TRUE(normalized(p)["unloaded"].toBool());
}

TEST_F(Host, ALiveObjectKeepsTheLibraryAndExitsFive)
{
    registerSample();
    const QList<QStringList> modes = {
        {"--infotip", path("a.pdf")},
        {"--menu", path("a.pdf")},
        {"--preview", path("a.pdf")},
    };
    for (const QStringList& m : modes) {
        // The variable makes the sample hold on to an object after the host has released its own.
        // It is set for these runs only, not for the registration.
        const ProcessResult r = host(m, {"TESSIVO_SAMPLE_KEEP_ALIVE=1"});
        EXPECT_EQ(r.exitCode, 5) << m.join(' ').toStdString() << ": " << r.out.toStdString();
        const QJsonObject o = normalized(r);
        EXPECT_FALSE(o["unloaded"].toBool());
        const QJsonArray calls = o["handlers"].toArray()[0].toObject()["calls"].toArray();
        // 0x00000001 is S_FALSE, the answer of DllCanUnloadNow while objects are alive. The
        // parentheses around the array are needed because the preprocessor would split the macro
        // arguments at the comma inside the braces.
        EXPECT_EQ(calls.last().toArray(), (QJsonArray{"DllCanUnloadNow", "0x00000001"}));
    }
}

TEST_F(Host, SelfTestLeavesTheCallersRegistrationAlone)
{
    // The caller's store (this test's) had the sample registered before:
    // the self test's unregister step must not take it away.
    registerSample();
    const ProcessResult before = host({"--list-handlers", ".pdf"});
    ASSERT_EQ(before.exitCode, 0) << before.out.toStdString();
    // Started without host(), so it gets neither --json nor the log path.
    const ProcessResult self = runProcess(hostPath(), {"--selftest", sampleLibraryPath()});
    ASSERT_EQ(self.exitCode, 0) << self.out.toStdString() << self.err.toStdString();
    const ProcessResult after = host({"--list-handlers", ".pdf"});
    EXPECT_EQ(after.exitCode, 0) << "still registered: " << after.out.toStdString();
    // Comparing the whole listing catches a registration that was only partly removed or was
    // rewritten, which the exit code alone would not show.
    EXPECT_EQ(normalized(after), normalized(before));
}

} // namespace

namespace {

TEST(HostSelfTest, RunsEveryModeOnTheSample)
{
    // No library is named here, unlike in the test above, so the host has to find the sample by
    // itself.
    const ProcessResult r = runProcess(hostPath(), {"--selftest"});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    EXPECT_TRUE(o["unloaded"].toBool());
    const QJsonArray steps = o["steps"].toArray();
    ASSERT_EQ(steps.size(), 13);
    // Stops one short of the end: with 13 steps, indexes 0 to 11 must succeed, while the last is
    // expected to exit with 3 and is checked on its own.
    for (int i = 0; i + 1 < steps.size(); ++i)
        EXPECT_EQ(steps[i].toObject()["exit"].toInt(), 0) << steps[i].toObject()["mode"].toString().toStdString();
    EXPECT_EQ(steps.last().toObject()["exit"].toInt(), 3) << "nothing is left registered";
}

} // namespace
