// The real program on a screen (run under xvfb-run), driven as a person
// uses it: a bookmark added where the view stands on page 3 at fit width,
// saved with Save As and judged by the oracles; the shown page added to
// the favourites and chosen from the star's menu with Ctrl, which opens
// it in a new tab at its page.

#include "PdfFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tessivo;

TEST(ReaderDestScreen, BookmarkAtTheViewSavedAndAFavouriteOpenedInANewTab)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no X display (this test runs under xvfb-run)";
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("mutool");
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    QByteArray kids;
    for (int i = 0; i < 5; ++i) {
        kids += QByteArray::number(3 + 2 * i) + " 0 R ";
        objects << "<< /Type /Page /Parent 2 0 R /Contents " + QByteArray::number(4 + 2 * i) + " 0 R >>";
        objects << test::StreamObject("0 0 1 rg 20 20 100 60 re f\n");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 5 /MediaBox [0 0 300 400] >>";
    const QDir dir(test::testTempDir());
    const QString file = dir.filePath("screen-dest.pdf");
    ASSERT_TRUE(test::writeFileBytes(file, test::BuildPdf(objects)));
    const QString saved = dir.filePath("screen-dest-saved.pdf");
    const QString home = dir.filePath("screen-dest-home");
    ASSERT_TRUE(QDir().mkpath(home));
    const QString report = dir.filePath("screen-dest.jsonl");
    const QString drive = dir.filePath("screen-dest.json");
    const QString steps =
        QStringLiteral(R"([{"wait":"idle"},{"click":"FitToWindowAction"},)"
                       R"({"point":{"on":"PageTotalsLabel"}},{"set":{"PageEdit":"3"}},{"key":"Enter","on":"PageEdit"},)"
                       R"({"click":"AddBookmarkButton"},{"key":"Enter","on":"BookmarksTree"},)"
                       R"({"file":"%1"},{"click":"SaveAsAction"},{"wait":"saved","count":1,"ms":60000},)"
                       R"({"click":"AddToFavoritesAction"},{"click":"DoneButton"},)"
                       R"({"point":{"on":"PageTotalsLabel"}},{"set":{"PageEdit":"1"}},{"key":"Enter","on":"PageEdit"},)"
                       R"({"menu":{"on":"FavoritesToolButton","choose":"screen-dest.pdf","ctrl":true}},)"
                       R"({"wait":"idle"},{"dump":true},{"close":true}])")
            .arg(saved);
    ASSERT_TRUE(test::writeFileBytes(drive, steps.toUtf8()));
    const test::ProcessResult r = test::runProcess(
        test::programPath(), {file}, 120000, {},
        {"TESSIVO_UI_REPORT=" + report, "TESSIVO_UI_DRIVE=" + drive, "HOME=" + home,
         "XDG_CONFIG_HOME=" + home + "/.config", "XDG_DATA_HOME=" + home + "/.local/share",
         QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();

    QJsonObject added, favourite, state;
    QList<int> openedTabs;
    for (const QByteArray& line : test::readFileBytes(report).split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        const QString kind = event["event"].toString();
        if (kind == "bookmarkadded")
            added = event;
        else if (kind == "favourite")
            favourite = event;
        else if (kind == "opened")
            openedTabs << event["tab"].toInt();
        else if (kind == "state")
            state = event;
    }
    // Page 3 at fit width with its top at the view's top: FitH at the page's top.
    EXPECT_EQ(added["title"].toString(), "Untitled");
    EXPECT_EQ(added["dest"].toString(), "2 /FitH 400.00");
    EXPECT_EQ(favourite["key"].toString(), file + "?2");
    EXPECT_EQ(favourite["action"].toString(), "added");
    // The favourite chosen with Ctrl opened the file again in a second tab, at page 3.
    EXPECT_EQ(openedTabs, (QList<int>{0, 1}));
    const QJsonObject controls = state["controls"].toObject();
    const QJsonObject tabs = controls["DocumentTabs"].toObject();
    EXPECT_EQ(tabs["items"].toArray().size(), 2);
    EXPECT_EQ(tabs["index"].toInt(), 1);
    EXPECT_EQ(controls["PageEdit"].toObject()["text"].toString(), "3");

    EXPECT_EQ(test::runProcess("qpdf", {"--check", saved}).exitCode, 0);
    const test::ProcessResult outline = test::runProcess("mutool", {"show", saved, "outline"});
    EXPECT_TRUE(outline.out.contains("\"Untitled\"\t#page=3&view=FitH")) << outline.out.toStdString();
    const test::ProcessResult json = test::runProcess("qpdf", {"--json", "--json-key=outlines", saved});
    const QJsonArray outlines = QJsonDocument::fromJson(json.out).object()["outlines"].toArray();
    ASSERT_EQ(outlines.size(), 1) << json.out.toStdString();
    EXPECT_EQ(outlines[0].toObject()["destpageposfrom1"].toInt(), 3);
    EXPECT_EQ(outlines[0].toObject()["dest"].toArray()[1].toString(), "/FitH");
    EXPECT_EQ(outlines[0].toObject()["dest"].toArray()[2].toDouble(), 400.0);
}
