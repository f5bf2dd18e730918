// The real program on a screen (run under xvfb-run), driven as a person
// uses it: a link hovered shows the hand and its target and a click follows
// it, Back,
// and the tab menu's clone, merge and move.

#include "LinkFixtures.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tessivo;

TEST(ReaderLinksScreen, LinksAndTheTabMenuAsAPersonUsesThem)
{
    const QString dir = test::testTempDir();
    // Page 1 is one link to page 3 (its place keeps the zoom), page 3 one
    // link to an address.
    QList<QByteArray> extra(30, "null");
    extra[19] = "<< /Type /Annot /Subtype /Link /Border [0 0 0] /Rect [0 0 300 500] "
                "/Dest [5 0 R /XYZ null null null] >>";
    extra[20] = "<< /Type /Annot /Subtype /Link /Border [0 0 0] /Rect [0 0 300 500] "
                "/A << /S /URI /URI (http://example.org/) >> >>";
    // The third page (object 5, its contents 8) with its link.
    extra[4] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 500] /Contents 8 0 R /Resources << /Font << /F1 << "
               "/Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> /Annots [21 0 R] >>";
    const QByteArray pdf = test::PagesPdf({"One", "Two", "Three"}, extra, "20 0 R");
    const QString file = QDir(dir).filePath("screen.pdf");
    test::WriteFile(file, pdf);
    const QString second = QDir(dir).filePath("second.pdf");
    test::WriteFile(second, test::PagesPdf({"Second"}));
    ASSERT_EQ(test::runProcess("qpdf", {"--check", file}).exitCode, 0);

    const QString click = R"({"mouse":{"on":"DocReader","press":[300,150],"moves":[[301,151]],"release":[301,151]}})";
    const QStringList steps{
        R"({"wait":"rendered","count":1,"ms":30000})",
        click,
        R"({"wait":"navigated","count":1,"ms":20000})",
        R"({"click":"PreviewsViewAction"})",
        R"({"wait":"navigated","count":2,"ms":20000})",
        R"({"tabmenu":{"view":0,"tab":0,"choose":"Clone to other view"}})",
        R"({"wait":"idle"})",
        R"({"open":[")" + second + R"("]})",
        R"({"wait":"idle"})",
        R"({"tabmenu":{"view":0,"tab":1,"choose":"Merge left"}})",
        R"({"wait":"idle"})",
        R"({"tabmenu":{"view":1,"tab":0,"choose":"Move to other view"}})",
        R"({"wait":"idle"})",
        R"({"dump":true})",
        R"({"close":true})"};
    const QString drive = QDir(dir).filePath("drive.jsonl");
    test::WriteFile(drive, steps.join('\n').toUtf8());
    const QString report = QDir(dir).filePath("report.jsonl");
    const test::ProcessResult r = test::runProcess(
        test::programPath(), {file}, 120000, {},
        {"TESSIVO_UI_REPORT=" + report, "TESSIVO_UI_DRIVE=" + drive,
         QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();

    QList<int> pages;
    QStringList answers, opened, hints, menus;
    QJsonObject merged, state;
    for (const QByteArray& line : test::readFileBytes(report).split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        const QString kind = event["event"].toString();
        if (kind == "navigated")
            pages << event["page"].toInt();
        else if (kind == "message" && event["kind"] == "warning")
            answers << event["answer"].toString();
        else if (kind == "open")
            opened << event["path"].toString();
        else if (kind == "linkhover" && event["cursor"] == "hand")
            hints << event["hint"].toString();
        else if (kind == "menu")
            menus << event["items"].toVariant().toStringList().join(',');
        else if (kind == "merged")
            merged = event;
        else if (kind == "state")
            state = event;
    }
    ASSERT_FALSE(hints.isEmpty());
    EXPECT_FALSE(hints.first().isEmpty());
    ASSERT_GE(pages.size(), 2);
    EXPECT_EQ(pages.first(), 2);
    EXPECT_EQ(pages.last(), 0);  // Back
    // Nothing left the program.
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_EQ(menus.size(), 3);
    EXPECT_TRUE(menus[0].startsWith("Clone to other view,Open file location")) << menus[0].toStdString();
    EXPECT_TRUE(menus[1].contains("Merge left")) << menus[1].toStdString();
    EXPECT_TRUE(menus[2].startsWith("Move to other view,Clone to other view")) << menus[2].toStdString();
    EXPECT_TRUE(merged["ok"].toBool());
    // The second view went with its last tab; the merged document and the
    // moved clone are tabs of the first.
    const QJsonArray views = state["views"].toArray();
    ASSERT_EQ(views.size(), 1);
    const QJsonArray tabs = views[0].toObject()["tabs"].toArray();
    ASSERT_EQ(tabs.size(), 4);
    EXPECT_EQ(tabs[0].toString(), file);
    EXPECT_EQ(tabs[1].toString(), second);
    EXPECT_EQ(tabs[2].toString(), merged["path"].toString());
    EXPECT_EQ(tabs[3].toString(), file);
}
