// The document JavaScript editor opened by the real program for a job from
// the file manager's menu: tessivo-host invokes the item, the program shows
// the window (offscreen), the window driver adds a script and runs it in
// place, and pdfinfo and qpdf judge the file.

#include "DocJSFixture.h"

#include "../mixtools/MixToolsTestSupport.h"
#include "../shellext32/ProgramMenuHost.h"

#include "pdf/engine/javascript/PdfJSActions.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// Runs the editor end to end in the separate program and then judges the PDF on disk with outside
// tools. The fixture puts a scripted document into the folder its base prepares. The menu tests
// write a drive file, invoke the menu item, read the report's JSON events and then open the PDF
// with qpdf and pdfinfo. The drive file has to exist before the invocation, because the program
// started there plays its steps. The last test needs no fixture: it sends a job file through the
// probe and checks the exit code, the backup, the file time and the name tree.
class DocJSHost : public ProgramMenuHost {
protected:
    void SetUp() override
    {
        ProgramMenuHost::SetUp();
        // A fatal assertion inside the base SetUp returns from that function alone, so without
        // this check the body would go on with a half-prepared folder.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(writeFileBytes(docs + "/a.pdf", scriptsPdf()));
    }
};

TEST_F(DocJSHost, TheMenuItemListsTheScriptsAndWritesAnAddedOne)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString pdf = docs + "/a.pdf";
    // Counted before the run, because the program writes into a.pdf itself and the check further
    // down is old count plus one.
    const int updates = updateCount(pdf);
    // The two dumps frame the change: the first records the window as opened, the second after the
    // script was added, so states[1] below is the later one. Button1 stands last because a run
    // that wrote closes the window.
    ASSERT_TRUE(writeFileBytes(drive, R"([{"dump":true},{"click":"NewScriptToolButton"},
        {"set":{"NewScriptName":"Greeting"}},{"click":"AddScriptBtn"},
        {"set":{"Editor":"app.alert('hello');"}},{"dump":true},{"click":"Button1"}])"));
    EXPECT_EQ(invoke("PDF-Tessivo/Document JavaScripts...", {"a.pdf"}), 0);
    const QList<QJsonObject> lines = reportLines(report);
    const QList<QJsonObject> shown = eventsOf(lines, "shown");
    ASSERT_EQ(shown.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(shown[0].value("window").toString(), "DocJS");
    EXPECT_EQ(shown[0].value("jobFiles").toArray(), QJsonArray({pdf}));
    // The captions count names, not distinct scripts: A and B point to the same action object and
    // still make three with C.
    EXPECT_EQ(shown[0].value("tabs").toArray(),
              QJsonArray({"Form fields JS actions (1)", "Annotations JS actions (1)", "Page JS actions (1)",
                          "Document JS actions (1)", "Document level scripts (3)"}));
    EXPECT_EQ(shown[0].value("rows").toObject().value("JSObjectsTreeView").toArray(),
              QJsonArray({QJsonArray{"A"}, QJsonArray{"B"}, QJsonArray{"C"}}));
    EXPECT_EQ(shown[0].value("editor").toObject(), QJsonObject({{"text", "shared();"}, {"enabled", true}}));
    const QList<QJsonObject> states = eventsOf(lines, "state");
    ASSERT_EQ(states.size(), 2);
    // An added script goes to the end of the list, and the caption's count rises with it from 3 to
    // 4.
    EXPECT_EQ(states[1].value("rows").toObject().value("JSObjectsTreeView").toArray().last(), QJsonArray{"Greeting"});
    EXPECT_EQ(states[1].value("tabs").toArray().last(), "Document level scripts (4)");
    ASSERT_EQ(eventsOf(lines, "output").size(), 1);
    EXPECT_EQ(eventsOf(lines, "output")[0].value("path").toString(), pdf);
    ASSERT_EQ(eventsOf(lines, "closed").size(), 1);
    EXPECT_EQ(eventsOf(lines, "closed")[0].value("result").toString(), "ok");

    EXPECT_TRUE(pdfinfoScripts(pdf).contains("app.alert('hello');"));
    // A and B must still read "shared();", so the addition left their common action alone. The map
    // is keyed by name, so the order inside the file does not matter here.
    EXPECT_EQ(QpdfView(pdf).nameTree(), (std::map<QString, QString>{{"A", "shared();"},
                                                                    {"B", "shared();"},
                                                                    {"C", "docC();"},
                                                                    {"Greeting", "app.alert('hello');"}}));
    // qpdfCheck gives an empty string on exit code 0 and the tool's output otherwise, so a failure
    // here prints what qpdf found.
    EXPECT_EQ(qpdfCheck(pdf), QString());
    EXPECT_EQ(updateCount(pdf), updates + 1);
    EXPECT_FALSE(QFileInfo::exists(docs + "/a.bak.pdf")) << "save mode 0 keeps no backup";
}

// An encrypted file: the program asks its password as the window reads it
// (answered by the drive file's text step, as a person types it), and the
// same password serves the write.
TEST_F(DocJSHost, AnEncryptedFileIsReadWithThePasswordAskedAndWrittenWithIt)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString secret = "op3n-sesame";
    const QString pdf = docs + "/locked.pdf";
    // The positional arguments are the user password, the owner password and the key length in
    // bits. The two passwords differ, so what is typed later opens the file as a user.
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", secret, "owner-" + secret, "256", "--", docs + "/a.pdf", pdf}).exitCode,
              0);
    // The text step comes first because the password is asked while the window is still reading,
    // before there is a list to add to.
    ASSERT_TRUE(writeFileBytes(drive, QJsonDocument(QJsonArray{
                                                        QJsonObject{{"text", secret}},
                                                        QJsonObject{{"click", "NewScriptToolButton"}},
                                                        QJsonObject{{"set", QJsonObject{{"NewScriptName", "Opened"}}}},
                                                        QJsonObject{{"click", "AddScriptBtn"}},
                                                        QJsonObject{{"set", QJsonObject{{"Editor", "opened();"}}}},
                                                        QJsonObject{{"click", "Button1"}},
                                                    })
                                          .toJson()));
    // A person is there to be asked.
    qputenv("TESSIVO_NONINTERACTIVE", "0");
    const int exit = invoke("PDF-Tessivo/Document JavaScripts...", {"locked.pdf"});
    // Put back before the first assertion can leave the test: the variable belongs to the process,
    // and later tests would inherit it.
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    EXPECT_EQ(exit, 0);
    const QList<QJsonObject> lines = reportLines(report);
    QList<QJsonObject> asked;
    for (const QJsonObject& m : eventsOf(lines, "message"))
        if (m.value("kind").toString() == "password")
            asked << m;
    // One question for the whole job: a second entry would mean that the write had asked again.
    ASSERT_EQ(asked.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(asked[0].value("text").toString(), pdf);
    EXPECT_EQ(asked[0].value("answer").toString(), "ok");
    EXPECT_FALSE(readFileBytes(report).contains(secret.toUtf8())) << "the report never holds the password";
    ASSERT_EQ(eventsOf(lines, "shown").size(), 1);
    EXPECT_EQ(eventsOf(lines, "shown")[0].value("rows").toObject().value("JSObjectsTreeView").toArray(),
              QJsonArray({QJsonArray{"A"}, QJsonArray{"B"}, QJsonArray{"C"}}));
    ASSERT_EQ(eventsOf(lines, "closed").size(), 1);
    EXPECT_EQ(eventsOf(lines, "closed")[0].value("result").toString(), "ok");

    EXPECT_EQ(runProcess("qpdf", {"--check", "--password=" + secret, pdf}).exitCode, 0);
    EXPECT_TRUE(QString::fromUtf8(runProcess("pdfinfo", {"-js", "-upw", secret, pdf}).out).contains("opened();"));
    const QString opened = docs + "/opened.pdf";
    // QpdfView hands no password to qpdf, so the name tree is read from a decrypted copy.
    ASSERT_EQ(runProcess("qpdf", {"--password=" + secret, "--decrypt", pdf, opened}).exitCode, 0);
    EXPECT_EQ(QpdfView(opened).nameTree(), (std::map<QString, QString>{{"A", "shared();"},
                                                                       {"B", "shared();"},
                                                                       {"C", "docC();"},
                                                                       {"Opened", "opened();"}}));
}

// A command-line job reaches the program through the probe's hand-off, as
// the file manager's exports send it: its fields are applied.
TEST(DocJSCommandLine, AJobAppliesItsTemplateBackupAndTimesOrEndsWithoutItsTemplate)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    using namespace tessivo::pdf::engine;
    const QString dir = testTempDir() + "/cmdline";
    QDir(dir).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString pdf = dir + "/doc.pdf";
    ASSERT_TRUE(writeFileBytes(pdf, scriptsPdf()));
    // A moment far from the present, so a file time that the run failed to put back cannot match
    // it by chance.
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1400000000);
    {
        QFile f(pdf);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    const QString jst = dir + "/set.jst";
    {
        TPDFJSEventActionsList list;
        // The template is made with the engine's own list class, so its format agrees with what
        // the program reads.
        list.AddEvent("FromTemplate", "fromTemplate();", false, -1, -1, jekDocLevel, jecDocLevel, {}, {}, {}, 0);
        ASSERT_TRUE(list.SaveToFile(jst));
    }
    // Overwrites the same job and drive files at each call, so the calls must not overlap. It
    // checks with EXPECT because ASSERT cannot be used in a function that returns a value.
    auto send = [&](const QJsonObject& job, const QString& drive) {
        const QString jobFile = dir + "/job.json";
        EXPECT_TRUE(writeFileBytes(jobFile, QJsonDocument(job).toJson()));
        EXPECT_TRUE(writeFileBytes(dir + "/drive.json", drive.toUtf8()));
        return runProcess(probePath(), {"docjs", "send", jobFile, programPath()}, 120000, {},
                          {"TESSIVO_UI_DRIVE=" + dir + "/drive.json", "TESSIVO_UI_REPORT=" + dir + "/report.jsonl"});
    };
    const QByteArray old = readFileBytes(pdf);
    // The drive list is empty, so nothing would press a button: the job has to end by itself when
    // its template is not found.
    const ProcessResult missing = send({{"Files", QJsonArray{pdf}}, {"TemplateFile", dir + "/none.jst"},
                                        {"RunDirectly", 1}},
                                       "[]");
    EXPECT_EQ(QJsonDocument::fromJson(missing.out).object(), QJsonObject({{"signalled", true}, {"exit", 1}}))
        << missing.out.toStdString() << missing.err.toStdString();
    EXPECT_TRUE(missing.err.contains("Template file not found")) << missing.err.toStdString();
    EXPECT_EQ(readFileBytes(pdf), old);

    const ProcessResult r = send({{"Files", QJsonArray{pdf}}, {"TemplateFile", jst}, {"CreateBackup", 1},
                                  {"KeepTimestamps", 1}, {"RunDirectly", 1}},
                                 R"([{"click":"Button1"}])");
    EXPECT_EQ(QJsonDocument::fromJson(r.out).object(), QJsonObject({{"signalled", true}, {"exit", 0}}))
        << r.out.toStdString() << r.err.toStdString();
    // The failed job before left the file untouched, so the bytes read at the start are still what
    // this run had to back up.
    EXPECT_EQ(readFileBytes(dir + "/doc.bak.pdf"), old);
    EXPECT_EQ(QFileInfo(pdf).lastModified(), stamp);
    // The template's event joins the three names the document had; it does not replace them.
    EXPECT_EQ(QpdfView(pdf).nameTree(), (std::map<QString, QString>{{"A", "shared();"},
                                                                    {"B", "shared();"},
                                                                    {"C", "docC();"},
                                                                    {"FromTemplate", "fromTemplate();"}}));
    EXPECT_EQ(qpdfCheck(pdf), QString());
}

} // namespace
