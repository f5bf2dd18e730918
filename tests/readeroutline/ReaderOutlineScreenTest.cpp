// The real program on a screen (run under xvfb-run), driven as a person
// uses it: "PDF-Tessivo FILE" shows the outline, an item is activated and
// its page is shown.

#include "PdfFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tessivo;

// Builds a three-page PDF with a nested outline, has the program open it and follow a JSON list of
// steps, then judges the run from the JSON lines the program reports. Input and steps are complete
// on disk before the process starts, and the report is read after it ends. Navigation events give
// the pages reached; the last state event gives the tree and the page box.
TEST(ReaderOutlineScreen, AnItemActivatedShowsItsPage)
{
    // Slot n holds object n + 1, so the outline root, object 10, sits in o[9]. Slots left unfilled
    // stay null objects, which keeps the numbering fixed.
    QList<QByteArray> o(16, "null");
    o[0] = "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>";
    o[1] = "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>";
    for (int i = 0; i < 3; ++i) {
        o[2 + i] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents " + QByteArray::number(6 + i) +
                   " 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>";
        o[5 + i] = test::StreamObject("BT /F1 24 Tf 40 300 Td (Page " + QByteArray::number(i + 1) + ") Tj ET");
    }
    // Two top-level items plus the one shown under the open "End" make the count 3.
    o[9] = "<< /Type /Outlines /First 11 0 R /Last 12 0 R /Count 3 >>";
    o[10] = "<< /Title (Start) /Parent 10 0 R /Next 12 0 R /Dest [3 0 R /Fit] >>";
    o[11] = "<< /Title (End) /Parent 10 0 R /Prev 11 0 R /Dest [5 0 R /Fit] /First 13 0 R /Last 13 0 R /Count 1 >>";
    o[12] = "<< /Title (Middle) /Parent 12 0 R /A << /S /GoTo /D [4 0 R /Fit] >> >>";
    const QString dir = test::testTempDir();
    const QString file = QDir(dir).filePath("outline.pdf");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(test::BuildPdf(o));
    out.close();
    const QString report = QDir(dir).filePath("report.jsonl");
    const QString drive = QDir(dir).filePath("drive.json");
    QFile steps(drive);
    ASSERT_TRUE(steps.open(QIODevice::WriteOnly));
    steps.write(R"([{"wait":"idle"},{"bookmark":"1"},{"bookmark":"1/0"},{"dump":true},{"close":true}])");
    steps.close();
    const test::ProcessResult r = test::runProcess(
        test::programPath(), {file}, 120000, {},
        {"TESSIVO_UI_REPORT=" + report, "TESSIVO_UI_DRIVE=" + drive,
         QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QList<int> pages;
    QJsonObject state;
    for (const QByteArray& line : test::readFileBytes(report).split('\n')) {
        // The empty piece after a final newline parses to an empty object, whose kind matches
        // neither branch.
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        const QString kind = event["event"].toString();
        if (kind == "navigated")
            pages << event["page"].toInt();
        else if (kind == "state")
            state = event;
    }
    // Reported pages count from zero: "End" points to object 5, the third page, and "Middle" to
    // object 4, the second. The page box counts from one, hence "2" below.
    EXPECT_EQ(pages, (QList<int>{2, 1}));
    const QJsonObject controls = state["controls"].toObject();
    QStringList nodes;
    for (const QJsonValue& v : controls["BookmarksTree"].toObject()["items"].toArray()) {
        const QJsonObject item = v.toObject();
        nodes << QString::number(item["level"].toInt()) + " " + item["title"].toString() +
                     (item["open"].toBool() ? " open" : "");
    }
    EXPECT_EQ(nodes, (QStringList{"0 Start", "0 End open", "1 Middle"}));
    EXPECT_EQ(controls["PageEdit"].toObject()["text"].toString(), "2");
}
