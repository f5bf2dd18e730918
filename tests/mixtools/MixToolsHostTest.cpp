// The MixTools window opened by the real program for a job from the file
// manager's menu: tessivo-host invokes the item of the 32-bit library, the
// library hands the job to the program beside it, the program shows the
// window (offscreen) and the window driver reports and closes it.

#include "MixToolsTestSupport.h"

#include "../engineassembler/AssemblerTestUtil.h"
#include "../shellext32/ProgramMenuHost.h"

#include "core/base/Registry.h"
#include "core/ui/WindowDriver.h"
#include "platform/settings/SettingsStore.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QMap>

#include <unistd.h>

using namespace tessivo;
using namespace tessivo::test;

namespace {

class MixToolsHost : public ProgramMenuHost {
protected:
    void SetUp() override
    {
        ProgramMenuHost::SetUp();
        if (HasFatalFailure())
            return;
        // Real PDFs, so that the merge list takes them; pages print "A1", "D1", ...
        for (const char* leaf : {"a.pdf", "d.pdf"}) {
            assembler::PdfSpec spec;
            for (int i = 1; i <= 2; ++i) {
                assembler::PageSpec p;
                p.Text = QByteArray(1, char(std::toupper(leaf[0]))) + QByteArray::number(i);
                spec.Pages.push_back(p);
            }
            assembler::writePdf(docs, leaf, spec);
        }
        ASSERT_TRUE(writeFileBytes(drive, "{\"dump\":true}\n{\"close\":true}\n"));
    }
};

TEST_F(MixToolsHost, MenuItemsOpenTheWindowOnTheirJob)
{
    // "Last used" sets stored beforehand come up in the fields.
    {
        TRegistry reg(true);
        ASSERT_TRUE(reg.OpenKey("\\Software\\PDFTessivo\\PDFTools\\Split", true));
        reg.WriteString("LastUsed", "<sr>7-9</sr><ofr>[F]_part</ofr><of></of><kl>1</kl><kb>0</kb>");
        ASSERT_TRUE(reg.OpenKey("\\Software\\PDFTessivo\\PDFTools\\PassSecurity", true));
        reg.WriteString("LastUsed", "<dcfda>0</dcfda><c>3</c><el>3</el><c2e>1</c2e><npo>1</npo><cbf>0</cbf>");
        ASSERT_TRUE(reg.OpenKey("\\Software\\PDFTessivo\\PDFTools\\Merge", true));
        reg.WriteString("LastUsed", "<dsf>1</dsf><kl>1</kl>");
    }
    const QStringList before = QDir(docs).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    struct Case {
        const char* item;
        QStringList files;
        int mode;
        const char* caption;
        QStringList jobFiles;
        std::function<void(const QJsonObject&)> fields;
    };
    const Case cases[] = {
        {"PDF-Tessivo/Split/Extract pages...", {"a.pdf"}, 0, "Split/Extract pages", {"a.pdf"},
         [&](const QJsonObject& c) {
             EXPECT_EQ(c.value("SplitRules").toObject().value("text").toString(), "7-9");
             EXPECT_EQ(c.value("OutputFilenameRules").toObject().value("text").toString(), "[F]_part");
             EXPECT_EQ(c.value("OutputFolder").toObject().value("text").toString(), docs + '/');
             EXPECT_TRUE(c.value("QuickSettingsBtn").toObject().value("visible").toBool());
         }},
        {"PDF-Tessivo/Merge/Rearrange pages...", {"a.pdf", "d.pdf"}, 1, "Merge documents", {"a.pdf", "d.pdf"},
         [](const QJsonObject& c) {
             EXPECT_TRUE(c.value("DeleteSrcFilesAfterMerge").toObject().value("checked").toBool());
             EXPECT_EQ(c.value("FilesListView").toObject().value("items").toArray(), QJsonArray({"a.pdf", "d.pdf"}));
         }},
        {"PDF-Tessivo/Delete pages...", {"a.pdf", "d.pdf"}, 8, "Delete pages", {"a.pdf", "d.pdf"},
         [](const QJsonObject& c) {
             EXPECT_EQ(c.value("SplitRules").toObject().value("text").toString(), "");
             EXPECT_FALSE(c.value("OutputFolder").toObject().value("visible").toBool());
             EXPECT_EQ(c.value("SplitRulesLabel").toObject().value("text").toString(), "Pages to delete");
         }},
        // Two files: one alone would show its own protection in place of "Last used".
        {"PDF-Tessivo/Password security...", {"a.pdf", "d.pdf"}, 6, "Password security", {"a.pdf", "d.pdf"},
         [](const QJsonObject& c) {
             EXPECT_EQ(c.value("Compatibility").toObject().value("index").toInt(), 3);
             EXPECT_EQ(c.value("EncryptLevelSelector").toObject().value("index").toInt(), 3);
             EXPECT_EQ(c.value("DocumentComponentstoEncrypt").toObject().value("index").toInt(), 1);
             EXPECT_TRUE(c.value("NeedPassToOpen").toObject().value("checked").toBool());
             EXPECT_FALSE(c.value("CreateBackupOfFile").toObject().value("checked").toBool());
             EXPECT_FALSE(c.value("UserPassword").toObject().value("filled").toBool());
             EXPECT_FALSE(c.value("UserPassword").toObject().contains("text")) << "secrets are never reported";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(invoke(c.item, c.files), 0);
        const QList<QJsonObject> lines = reportLines(report);
        const QList<QJsonObject> shown = eventsOf(lines, "shown");
        ASSERT_EQ(shown.size(), 1) << readFileBytes(report).toStdString();
        EXPECT_EQ(shown[0].value("window").toString(), "MixTools");
        EXPECT_EQ(shown[0].value("mode").toInt(), c.mode);
        EXPECT_EQ(shown[0].value("caption").toString(), c.caption);
        QJsonArray files;
        for (const QString& f : c.jobFiles)
            files.append(docs + '/' + f);
        EXPECT_EQ(shown[0].value("jobFiles").toArray(), files);
        EXPECT_NE(shown[0].value("pid").toInteger(), 0);
        c.fields(shown[0].value("controls").toObject());
        // The dump step reports the same fields; the close step ends the run.
        ASSERT_EQ(eventsOf(lines, "state").size(), 1);
        EXPECT_EQ(eventsOf(lines, "state")[0].value("controls"), shown[0].value("controls"));
        ASSERT_EQ(eventsOf(lines, "closed").size(), 1);
        EXPECT_EQ(eventsOf(lines, "closed")[0].value("result").toString(), "cancel");
    }
    EXPECT_EQ(QDir(docs).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before)
        << "nothing is written beside the sources";
}

TEST_F(MixToolsHost, ARefusedRunSaysWhyAndAnUnknownControlEndsTheDrive)
{
    ASSERT_TRUE(writeFileBytes(
        drive, "{\"set\":{\"EncryptLevelSelector\":4}}\n{\"click\":\"Button1\"}\n{\"click\":\"NoSuchControl\"}\n"));
    const QByteArray before = readFileBytes(docs + "/a.pdf");
    EXPECT_EQ(invoke("PDF-Tessivo/Password security...", {"a.pdf"}), ExitDriveError);
    const QList<QJsonObject> messages = eventsOf(reportLines(report), "message");
    ASSERT_EQ(messages.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_TRUE(messages[0].value("text").toString().startsWith(
        "At least an open password or permissions specification is needed to apply password security."));
    EXPECT_EQ(messages[0].value("kind").toString(), "error");
    EXPECT_EQ(readFileBytes(docs + "/a.pdf"), before);
}

// The three runs as a person runs them from the menu, each file judged by
// the tools; no password reaches the configuration.
TEST_F(MixToolsHost, SecurityOpenOptionsAndTextRunFromTheMenu)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    // Encrypted with an open password that is not remembered.
    ASSERT_TRUE(writeFileBytes(drive, R"([{"set":{"EncryptLevelSelector":4}},{"click":"NeedPassToOpen"},)"
                                      R"({"set":{"UserPassword":"open-secret"}},{"click":"Button1"}])"));
    EXPECT_EQ(invoke("PDF-Tessivo/Password security...", {"a.pdf"}), 0);
    QList<QJsonObject> lines = reportLines(report);
    ASSERT_EQ(eventsOf(lines, "output").size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(eventsOf(lines, "output")[0].value("path").toString(), docs + "/a.pdf");
    EXPECT_EQ(runProcess("qpdf", {"--requires-password", docs + "/a.pdf"}).exitCode, 0);
    EXPECT_EQ(assembler::allPageTexts(docs + "/a.pdf", "open-secret"), QStringList({"A1", "A2"}));

    // A page layout for one file.
    ASSERT_TRUE(writeFileBytes(drive, R"([{"set":{"PageLayout":2}},{"click":"Button1"}])"));
    EXPECT_EQ(invoke("PDF-Tessivo/Set open options...", {"d.pdf"}), 0);
    EXPECT_EQ(eventsOf(reportLines(report), "output").size(), 1) << readFileBytes(report).toStdString();
    const auto root = runProcess("qpdf", {"--json=2", "--json-key=qpdf", docs + "/d.pdf"});
    EXPECT_TRUE(root.out.contains("\"/PageLayout\": \"/OneColumn\"")) << root.out.constData();

    // The text of the other file beside it, UTF-8 with its mark.
    ASSERT_TRUE(writeFileBytes(drive, R"([{"set":{"PageBreakString":"[p]/[P]"}},{"click":"Button1"}])"));
    EXPECT_EQ(invoke("PDF-Tessivo/Extract text content...", {"d.pdf"}), 0);
    lines = reportLines(report);
    ASSERT_EQ(eventsOf(lines, "output").size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(eventsOf(lines, "output")[0].value("path").toString(), docs + "/d.txt");
    const QByteArray text = readFileBytes(docs + "/d.txt");
    EXPECT_TRUE(text.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(text.contains("D1") && text.contains("\r\n1/2\r\n") && text.contains("D2") && text.endsWith("\r\n2/2\r\n"))
        << text.constData();

    // Nothing the person typed as a password was kept.
    QDirIterator it(platform::userConfigFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        EXPECT_FALSE(readFileBytes(f).contains("open-secret")) << f.toStdString();
    }
}

// A drive file can do only what a person can: the output folder of a split
// is read-only (a person picks it with Browse...), so a "set" into it ends
// the drive (exit 4) with the folder as it was; the folder answer given
// before Browse... is the one the dialog takes when the button opens it,
// and the split writes there.
TEST_F(MixToolsHost, TheOutputFolderIsChosenWithBrowseNotTypedIn)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    const QString other = docs + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(other));

    ASSERT_TRUE(writeFileBytes(drive, QString(R"([{"set":{"OutputFolder":"%1/"}},{"dump":true}])").arg(other).toUtf8()));
    EXPECT_EQ(invoke("PDF-Tessivo/Split/Extract pages...", {"a.pdf"}), ExitDriveError);
    {
        const QList<QJsonObject> lines = reportLines(report);
        ASSERT_EQ(eventsOf(lines, "shown").size(), 1) << readFileBytes(report).toStdString();
        EXPECT_TRUE(eventsOf(lines, "state").isEmpty()) << "the drive ends at the refused step";
        EXPECT_TRUE(QDir(other).isEmpty());
    }

    ASSERT_TRUE(writeFileBytes(
        drive, QString(R"([{"folder":"%1"},{"set":{"SplitRules":"2","OutputFilenameRules":"[F]_[1SP4]"}},)"
                       R"({"click":"Button3"},{"dump":true},{"click":"Button1"},{"wait":"idle"}])")
                   .arg(other)
                   .toUtf8()));
    EXPECT_EQ(invoke("PDF-Tessivo/Split/Extract pages...", {"a.pdf"}), 0);
    const QList<QJsonObject> lines = reportLines(report);
    const QList<QJsonObject> states = eventsOf(lines, "state");
    ASSERT_EQ(states.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(states[0].value("controls").toObject().value("OutputFolder").toObject().value("text").toString(),
              other + '/');
    bool told = false;
    for (const QJsonObject& m : eventsOf(lines, "message"))
        told = told || (m.value("kind").toString() == "folder" && m.value("text").toString() == other
                        && m.value("answer").toString() == "ok");
    EXPECT_TRUE(told) << readFileBytes(report).toStdString();
    // Named by the part's first page.
    ASSERT_EQ(QDir(other).entryList(QDir::Files), QStringList{"a_0002.pdf"});
    EXPECT_EQ(assembler::allPageTexts(other + "/a_0002.pdf"), QStringList{"A2"});
    EXPECT_EQ(QDir(docs).entryList({"a_*"}, QDir::Files), QStringList()) << "nothing beside the source";
}

TEST_F(MixToolsHost, SplitMergeAndDeletePagesRunFromTheMenu)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    using namespace tessivo::test::assembler;
    {
        // The sources stay after the merge whatever an earlier run left as "Last used".
        TRegistry reg(true);
        ASSERT_TRUE(reg.OpenKey("\\Software\\PDFTessivo\\PDFTools\\Merge", true));
        reg.WriteString("LastUsed", "<dsf>0</dsf>");
    }
    struct Case {
        const char* item;
        QStringList files;
        QString steps;
        QStringList leaves;                   // in the documents' folder afterwards
        std::vector<QStringList> pagesOfLeaf; // the texts of the first of them
    };
    const Case cases[] = {
        {"PDF-Tessivo/Split/Extract pages...", {"a.pdf"},
         R"([{"set":{"SplitRules":"1;2","OutputFilenameRules":"[F]_[1SP4]"}},{"click":"Button1"}])",
         {"a.pdf", "a_0001.pdf", "a_0002.pdf", "b.jpg", "c.txt", "d.pdf"},
         {{"A1", "A2"}, {"A1"}, {"A2"}}},
        {"PDF-Tessivo/Merge/Rearrange pages...", {"d.pdf", "a.pdf"},
         QString(R"([{"file":"%1/joined.pdf"},{"click":"Button1"}])").arg(docs),
         {"a.pdf", "b.jpg", "c.txt", "d.pdf", "joined.pdf"},
         {{"A1", "A2"}, {}, {}, {"D1", "D2"}, {"D1", "D2", "A1", "A2"}}},
        {"PDF-Tessivo/Delete pages...", {"a.pdf"},
         R"([{"set":{"SplitRules":"2"}},{"answer":"ok"},{"click":"Button1"}])",
         {"a.pdf", "b.jpg", "c.txt", "d.pdf"},
         {{"A1"}}},
        // Nothing to insert yet: the window opens the open dialog as it
        // comes up, which the drive file's first step answers.
        {"PDF-Tessivo/Insert/Append pages...", {"a.pdf"},
         QString(R"([{"files":["%1/d.pdf"]},{"wait":"idle"},{"answer":"ok"},{"click":"Button1"}])").arg(docs),
         {"a.pdf", "b.jpg", "c.txt", "d.pdf"},
         {{"A1", "D1", "D2"}}}, // a.pdf as the delete left it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        ASSERT_TRUE(writeFileBytes(drive, c.steps.toUtf8()));
        EXPECT_EQ(invoke(c.item, c.files), 0);
        const QList<QJsonObject> lines = reportLines(report);
        ASSERT_EQ(eventsOf(lines, "closed").size(), 1) << readFileBytes(report).toStdString();
        EXPECT_EQ(eventsOf(lines, "closed")[0].value("result").toString(), "ok");
        EXPECT_EQ(QDir(docs).entryList(QDir::Files, QDir::Name), c.leaves);
        for (size_t i = 0; i < c.pagesOfLeaf.size(); ++i) {
            if (c.pagesOfLeaf[i].isEmpty())
                continue;
            const QString path = docs + "/" + c.leaves[int(i)];
            EXPECT_EQ(allPageTexts(path), c.pagesOfLeaf[i]) << path.toStdString();
            EXPECT_TRUE(qpdfClean(path)) << path.toStdString();
        }
        EXPECT_FALSE(eventsOf(lines, "output").isEmpty());
        for (const QString& leaf : QDir(docs).entryList({"a_*", "joined.pdf"}, QDir::Files))
            QFile::remove(docs + "/" + leaf);
    }
}

// Runs on documents whose folder takes no file: a read-only mount of it,
// made in a mount namespace of the program's own, which refuses writes to
// root too (a folder of mode 0555 would not: CI runs as root). Each run
// says so in a box naming the file or folder and the reason, in its run
// log and in the program's exit code; every document stays as it was.
TEST_F(MixToolsHost, RunsIntoAReadOnlyFolderSaySoInTheWindowTheLogAndTheExitCode)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("unshare");
    if (::geteuid() != 0)
        GTEST_SKIP() << "a read-only mount of the documents' folder needs root (as CI runs); test skipped";
    const QString bind = QStringLiteral("mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" \"$0\"");
    // The construction itself must refuse a write, else the test says nothing.
    const ProcessResult check = runProcess(
        "unshare", {"--mount", "--propagation", "private", "sh", "-c", bind + " && touch \"$0/written\"", docs});
    if (check.exitCode != 0 && !check.err.contains("Read-only file system"))
        GTEST_SKIP() << "no private read-only mount here (" << check.err.toStdString() << "); test skipped";
    ASSERT_NE(check.exitCode, 0) << "the read-only mount took a file";
    ASSERT_FALSE(QFile::exists(docs + "/written"));
    const QString script =
        QStringLiteral("#!/bin/sh\nunshare --mount --propagation private sh -c '%1 && exec \"$@\"' '%2' '%3' \"$@\"\n"
                       "echo $? > \"$(dirname \"$0\")/exit.txt\"\n")
            .arg(bind, docs, programPath());
    ASSERT_TRUE(writeFileBytes(inst + "/PDF-Tessivo", script.toUtf8()));

    // a.pdf carries an attachment, for the removal that cannot be written.
    ASSERT_EQ(runProcess("qpdf", {docs + "/a.pdf", "--replace-input", "--add-attachment", docs + "/c.txt", "--"}).exitCode, 0);
    QMap<QString, QByteArray> before;
    for (const QString& leaf : QDir(docs).entryList(QDir::Files | QDir::Hidden))
        before[leaf] = readFileBytes(docs + "/" + leaf);
    const struct {
        const char* item;
        QStringList files;
        QString steps;
        QString named;  // in the error and the run log
        QString reason; // in the error
    } cases[] = {
        {"PDF-Tessivo/Delete pages...", {"a.pdf"},
         R"([{"set":{"SplitRules":"2","FileSaveMode":0}},{"answer":"ok"},{"click":"Button1"}])", docs + "/a.pdf",
         "Read-only file system"},
        {"PDF-Tessivo/Delete pages...", {"a.pdf", "d.pdf"},
         R"([{"set":{"SplitRules":"2","FileSaveMode":1}},{"click":"Button1"}])", docs + "/a.pdf",
         "Read-only file system"},
        {"PDF-Tessivo/Split/Extract pages...", {"a.pdf"},
         R"([{"set":{"SplitRules":"1;2","OutputFilenameRules":"[F]_[1SP4]"}},{"click":"Button1"}])", QString(),
         "Output folder does not exist or is write protected"},
        {"PDF-Tessivo/Merge/Rearrange pages...", {"d.pdf", "a.pdf"},
         QString(R"([{"file":"%1/joined.pdf"},{"click":"Button1"}])").arg(docs), docs + "/joined.pdf",
         "Read-only file system"},
        {"PDF-Tessivo/Insert/Append pages...", {"a.pdf"},
         QString(R"([{"files":["%1/d.pdf"]},{"wait":"idle"},{"answer":"ok"},{"click":"Button1"}])").arg(docs),
         docs + "/a.pdf", "Read-only file system"},
        // A removal that cannot be written keeps the window and the edit.
        {"PDF-Tessivo/Attachments...", {"a.pdf"},
         R"([{"select":{"list":"FilesToAttachListView","rows":[0]}},{"click":"Button6"},{"click":"Button1"},{"dump":true}])",
         docs + "/a.pdf", "Read-only file system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item + (" on " + c.files.join(',')).toStdString());
        ASSERT_TRUE(writeFileBytes(drive, c.steps.toUtf8()));
        EXPECT_EQ(invoke(c.item, c.files), 1);
        const QList<QJsonObject> lines = reportLines(report);
        QList<QJsonObject> errors;
        for (const QJsonObject& m : eventsOf(lines, "message"))
            if (m.value("kind").toString() == "error")
                errors << m;
        ASSERT_FALSE(errors.isEmpty()) << readFileBytes(report).toStdString();
        const QString text = errors[0].value("text").toString();
        EXPECT_TRUE(text.contains(c.reason)) << text.toStdString();
        EXPECT_TRUE(text.contains(c.named)) << text.toStdString();
        const QList<QJsonObject> log = eventsOf(lines, "runlog");
        ASSERT_EQ(log.size(), 1) << readFileBytes(report).toStdString();
        QStringList logLines;
        for (const QJsonValue& l : log[0].value("lines").toArray())
            logLines << l.toString();
        EXPECT_TRUE(logLines.join('\n').contains(c.named.isEmpty() ? c.reason : c.named))
            << logLines.join('|').toStdString();
        EXPECT_TRUE(eventsOf(lines, "output").isEmpty());
        if (QString(c.item).endsWith("Attachments...")) {
            const QList<QJsonObject> states = eventsOf(lines, "state");
            ASSERT_EQ(states.size(), 1) << "the window stays after the failure";
            EXPECT_TRUE(states[0].value("rows").toObject().value("FilesToAttachListView").toArray().isEmpty());
            EXPECT_TRUE(states[0].value("controls").toObject().value("Button1").toObject().value("enabled").toBool());
        }
        QMap<QString, QByteArray> after;
        for (const QString& leaf : QDir(docs).entryList(QDir::Files | QDir::Hidden))
            after[leaf] = readFileBytes(docs + "/" + leaf);
        EXPECT_EQ(after.keys(), before.keys());
        EXPECT_TRUE(after == before) << "every document stays as it was";
    }
}

} // namespace

namespace {

// The attachments window and a new package from the menu, driven as a
// person would: files added through the open dialog, Run, the package
// saved where the save dialog says; judged by qpdf.
TEST_F(MixToolsHost, AttachmentsAndPackagesRunFromTheMenu)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString a = docs + "/a.pdf";
    const QByteArray before = readFileBytes(a);
    const QByteArray text = readFileBytes(docs + "/c.txt");
    ASSERT_TRUE(writeFileBytes(drive, QString(R"([{"files":["%1/c.txt"]},{"click":"AddFilesToAttachBtn"},)"
                                              R"({"dump":true},{"click":"Button1"}])")
                                          .arg(docs)
                                          .toUtf8()));
    EXPECT_EQ(invoke("PDF-Tessivo/Attachments...", {"a.pdf"}), 0);
    const QList<QJsonObject> states = eventsOf(reportLines(report), "state");
    ASSERT_EQ(states.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(states[0].value("rows").toObject().value("FilesToAttachListView").toArray(),
              QJsonArray({QJsonArray({"c.txt", "", 2})}));
    const QByteArray after = readFileBytes(a);
    EXPECT_TRUE(after.size() > before.size() && after.startsWith(before));
    EXPECT_EQ(runProcess("qpdf", {"--show-attachment=c.txt", a}).out, text);

    const QString package = docs + "/p.pdf";
    ASSERT_TRUE(writeFileBytes(drive, QString(R"([{"file":"%1"},{"click":"Button1"}])").arg(package).toUtf8()));
    EXPECT_EQ(invoke("Pack in a PDF Package...", {"c.txt"}), 0);
    ASSERT_TRUE(QFileInfo::exists(package)) << readFileBytes(report).toStdString();
    EXPECT_EQ(runProcess("qpdf", {"--show-attachment=c.txt", package}).out, text);
    EXPECT_EQ(runProcess("qpdf", {"--check", package}).exitCode, 0);
}

} // namespace
