// The real program on a screen (run under xvfb-run), driven as a person
// edits an outline: an item renamed in place, another dragged above it, one
// deleted with the Delete key, a colour applied in the properties panel, a
// URI action added through the add-action menu's input box, then Save As; the saved file judged by qpdf and read back by the probe.

#include "OutlineEditFixture.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tessivo;

namespace {

// Runs the program on an X display with a scripted list of interface steps, then checks both its
// event report and the file it saved. The steps go in as JSON, and the report comes back as one
// JSON object per line, from which the last event of each wanted kind is kept. The saved outline
// is then compared through qpdf and the probe, with nested items flattened to "depth title" lines.
void flattenQpdf(const QJsonArray& items, int depth, QStringList& out)
{
    for (const QJsonValue& v : items) {
        const QJsonObject item = v.toObject();
        out << QStringLiteral("%1 %2").arg(depth).arg(item["title"].toString());
        flattenQpdf(item["kids"].toArray(), depth + 1, out);
    }
}

} // namespace

TEST(ReaderOutlineEditScreen, RenameDragDeleteAndColourAreSaved)
{
    // The program is started with the xcb platform, which needs an X server, so without a display
    // the test is skipped.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no X display (this test runs under xvfb-run)";
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QDir dir(test::testTempDir());
    const QString file = test::WriteOutlineEditFixture("screen-edit.pdf");
    const QString saved = dir.filePath("screen-edit-saved.pdf");
    // The home and XDG variables point into this directory, so settings already on the machine do
    // not affect the run and it does not change them.
    const QString home = dir.filePath("screen-edit-home");
    ASSERT_TRUE(QDir().mkpath(home));
    const QString report = dir.filePath("screen-edit.jsonl");
    const QString drive = dir.filePath("screen-edit.json");
    // Order matters, as each path refers to the tree at that moment. Once item 6 is dragged above
    // item 0, Intro is at 1 and Part at 2, so 2/1 deletes P.2 and focusing 1 returns to Intro. The
    // text for the input box is given before the menu that opens it, and the file name before Save
    // As. The dump comes after the second apply, and the wait for the save keeps the program from
    // being closed too early.
    const QString steps =
        QStringLiteral(R"([{"wait":"idle"},{"focusbookmark":"0"},)"
                       R"({"renamebookmark":{"path":"0","text":"Renamed on screen"}},)"
                       R"({"dragbookmark":{"from":"6","to":"0","mode":"above"}},)"
                       R"({"focusbookmark":"2/1"},{"key":"Delete","on":"BookmarksTree"},)"
                       R"({"focusbookmark":"1"},{"click":"BookmarkPropertiesButton"},)"
                       R"({"set":{"BMColorBox":"#00ff00"}},{"click":"BMApplyChangesBtn"},)"
                       R"({"text":"https://example.org/outline"},)"
                       R"({"menu":{"on":"BMAddActionButton","choose":"Launch a URI"}},)"
                       R"({"click":"BMApplyChangesBtn"},{"dump":true},)"
                       R"({"file":"%1"},{"click":"SaveAsAction"},{"wait":"saved","count":1,"ms":60000},)"
                       R"({"close":true}])")
            .arg(saved);
    ASSERT_TRUE(test::writeFileBytes(drive, steps.toUtf8()));
    const test::ProcessResult r = test::runProcess(
        test::programPath(), {file}, 120000, {},
        {"TESSIVO_UI_REPORT=" + report, "TESSIVO_UI_DRIVE=" + drive, "HOME=" + home,
         "XDG_CONFIG_HOME=" + home + "/.config", "XDG_DATA_HOME=" + home + "/.local/share",
         QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();

    // An event that never arrives leaves its object empty, so its "ok" reads as false and its
    // texts as empty, and the checks below fail.
    QJsonObject state, savedEvent, drop, asked;
    for (const QByteArray& line : test::readFileBytes(report).split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        const QString kind = event["event"].toString();
        if (kind == "state")
            state = event;
        else if (kind == "saved")
            savedEvent = event;
        else if (kind == "bookmarkdrop")
            drop = event;
        else if (kind == "message" && event["kind"].toString() == "text")
            asked = event;
    }
    // The drop has its own event with a result, so a refused drag shows up here as well as in the
    // final order.
    EXPECT_TRUE(drop["ok"].toBool());
    // The URI box took the driven text instead of waiting for a person.
    EXPECT_EQ(asked["text"].toString(), "https://example.org/outline");
    const QJsonObject controls = state["controls"].toObject();
    const QJsonObject panel = controls["BookmarkEditPanel"].toObject();
    // Intro was renamed in the tree, not in the panel, so this shows the panel picked up the new
    // title on focus.
    EXPECT_EQ(panel["title"].toString(), "Renamed on screen");
    EXPECT_EQ(panel["color"].toString(), "#00ff00");
    // Both the colour and the added action have been applied, so nothing may be left to apply.
    EXPECT_FALSE(panel["apply"].toBool());
    // Everything below reads the saved file, so the test stops here if the save failed.
    ASSERT_TRUE(savedEvent["ok"].toBool()) << savedEvent["error"].toString().toStdString();

    EXPECT_EQ(test::runProcess("qpdf", {"--check", saved}).exitCode, 0);
    const test::ProcessResult json = test::runProcess("qpdf", {"--json", "--json-key=outlines", saved});
    QStringList outline;
    flattenQpdf(QJsonDocument::fromJson(json.out).object()["outlines"].toArray(), 0, outline);
    // Nine of the fixture's ten items remain. Bare now comes first, and P.1 keeps Deep although
    // its sibling P.2 is gone.
    EXPECT_EQ(outline, (QStringList{"0 Bare", "0 Renamed on screen", "0 Part", "1 P.1", "2 Deep", "0 Report",
                                    "0 Notes", "0 Other", "0 Script"}));
    const test::ProcessResult model = test::runProbe({"outline-model", saved});
    const QJsonArray items = QJsonDocument::fromJson(model.out).object()["items"].toArray();
    // The renamed item is at index 1, behind Bare, so at least two items are needed before
    // indexing.
    ASSERT_GE(items.size(), 2);
    EXPECT_EQ(items[1].toObject()["color"].toString(), "#00ff00");
    const QJsonArray actions = items[1].toObject()["actions"].toArray();
    // Calling last() on an empty array is not allowed, so the test must stop here if there are no
    // actions.
    ASSERT_FALSE(actions.isEmpty());
    EXPECT_EQ(actions.last().toObject()["type"].toString(), "URI");
    EXPECT_EQ(actions.last().toObject()["text"].toString(), "https://example.org/outline");
    // The file itself holds the action, as qpdf reads it.
    const test::ProcessResult objects = test::runProcess("qpdf", {"--json=1", "--json-key=objects", saved});
    // Version 1 of qpdf's JSON is asked for because it lists objects under "objects" and writes
    // strings without a type prefix, which the plain comparison below relies on.
    bool found = false;
    const QJsonObject all = QJsonDocument::fromJson(objects.out).object()["objects"].toObject();
    // Only the top level of each object is examined, so the action must be an object of its own;
    // one nested inside the bookmark's dictionary would not be found. Objects that are not
    // dictionaries become empty here and match nothing.
    for (const QJsonValue& v : all) {
        const QJsonObject o = v.toObject();
        if (o["/S"].toString() == "/URI" && o["/URI"].toString() == "https://example.org/outline")
            found = true;
    }
    EXPECT_TRUE(found) << objects.out.left(2000).toStdString();
}
