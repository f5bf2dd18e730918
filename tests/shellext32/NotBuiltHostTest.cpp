// Menu items that open the Manager, invoked through tessivo-host with the
// real program beside the library. (Every tool of the menu has its window in
// this build; the sentence of one that lacks it is pinned by the program's
// own tests.) And "Help...", which the library runs itself: it opens the
// user's guide beside the library, or says that the guide is not there.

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

TEST_F(NotBuiltHost, TheManagerItemsOpenTheManagerAtTheirPage)
{
    const struct {
        const char* item;
        int page;
        const char* panel;
    } cases[] = {
        {"PDF-Tessivo/Settings...", 0, "ContextMenuOpt"},
        {"PDF-Tessivo/Check for updates...", 1, "ContextMenuOpt"},
        {"PDF-Tessivo/About...", 2, "ContextMenuOpt"},
        {"PDF-Tessivo/My Scripts/Manage...", 0, "ContextMenuOpt"},
    };
    // No language was chosen in this store, so the one in force waits to
    // be applied: closing asks first.
    ASSERT_TRUE(writeFileBytes(drive, R"({"answer":"ok"})"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(invoke(c.item, {"a.pdf"}), 0) << readFileBytes(report).toStdString();
        QJsonObject shown;
        for (const QByteArray& line : readFileBytes(report).split('\n'))
            if (const QJsonObject o = QJsonDocument::fromJson(line).object(); o.value("event").toString() == "shown")
                shown = o;
        EXPECT_EQ(shown.value("window").toString(), "OptionsManagerForm");
        EXPECT_EQ(shown.value("page").toInt(-1), c.page);
        EXPECT_EQ(shown["controls"].toObject()["ScrollBox1"].toObject()["page"].toString(), c.panel);
        const QList<QJsonObject> messages = messagesIn(report);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages[0].value("text").toString(), "Discard changes?");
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
