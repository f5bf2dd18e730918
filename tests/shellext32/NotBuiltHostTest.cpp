// Menu items whose tools this build lacks, invoked through tessivo-host with
// the real program beside the library: the program says so in a message box
// the person sees (the window driver reports it), not on a standard error
// that no file manager shows, and ends with exit code 3. And "Help...",
// which the library runs itself: it opens the user's guide beside the
// library, or says that the guide is not there.

#include "ProgramMenuHost.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tessivo::test;

namespace {

QList<QJsonObject> messagesIn(const QString& report)
{
    QList<QJsonObject> out;
    for (const QByteArray& line : readFileBytes(report).split('\n'))
        if (const QJsonObject o = QJsonDocument::fromJson(line).object(); o.value("event").toString() == "message")
            out << o;
    return out;
}

class NotBuiltHost : public ProgramMenuHost {};

TEST_F(NotBuiltHost, ItemsWithoutTheirWindowSaySoInAMessageBox)
{
    const QString manager = "The Manager is not available in this build.";
    const struct {
        const char* item;
        QString text;
    } cases[] = {
        {"PDF-Tessivo/Optimize Images...", "The tool \"Optimize Images\" is not available in this build."},
        {"PDF-Tessivo/My Scripts/Manage...", "The script manager is not available in this build."},
        {"PDF-Tessivo/Settings...", manager},
        {"PDF-Tessivo/Check for updates...", manager},
        {"PDF-Tessivo/About...", manager},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(invoke(c.item, {"a.pdf"}), 3);
        const QList<QJsonObject> messages = messagesIn(report);
        ASSERT_EQ(messages.size(), 1) << readFileBytes(report).toStdString();
        EXPECT_EQ(messages[0].value("kind").toString(), "error");
        EXPECT_EQ(messages[0].value("title").toString(), "PDF-Tessivo");
        EXPECT_EQ(messages[0].value("text").toString(), c.text);
    }
}

// Nobody is present in these runs (TESSIVO_NONINTERACTIVE=1): the guide's
// page that would open, and the message that would be shown, are each one
// line on standard error. The host of this test is no graphical application,
// as some hosts of the library are not.
class HelpItemHost : public ShellMenuHost {};

TEST_F(HelpItemHost, HelpOpensTheGuideBesideTheLibraryOrSaysItIsMissing)
{
    const QString guide = inst + "/help/index.html";
    ASSERT_TRUE(QDir().mkpath(inst + "/help"));
    ASSERT_TRUE(writeFileBytes(guide, "<html><body>Guide</body></html>"));
    ProcessResult r = host({"--menu", docs + "/a.pdf", "--invoke", "PDF-Tessivo/Help..."});
    ASSERT_FALSE(r.crashed) << r.err.toStdString();
    EXPECT_EQ(invokeResult(r), "0x00000000") << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(("help: " + guide + "\n").toUtf8())) << r.err.toStdString();

    ASSERT_TRUE(QDir(inst + "/help").removeRecursively());
    r = host({"--menu", docs + "/a.pdf", "--invoke", "PDF-Tessivo/Help..."});
    ASSERT_FALSE(r.crashed) << r.err.toStdString();
    EXPECT_EQ(invokeResult(r), "0x00000000") << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(("The user's guide is not installed: " + guide).toUtf8())) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("help: ")) << r.err.toStdString();
}

} // namespace
