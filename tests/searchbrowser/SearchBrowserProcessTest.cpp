// The program's "-WSBrowser DIR" run, driven as a person would: its rows
// are the probe's query of the same folder, Enter on a row reports the
// open, a file removed since the listing is reported, and a picture of the
// window shows the list.

#include "SearchBrowserFixture.h"
#include "TestSupport.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace tessivo::test;

namespace {

struct BrowserRun {
    ProcessResult process;
    std::vector<QJsonObject> events;
    std::vector<QJsonObject> of(const QString& name) const
    {
        std::vector<QJsonObject> out;
        for (const QJsonObject& e : events)
            if (e.value("event").toString() == name)
                out.push_back(e);
        return out;
    }
};

BrowserRun runBrowser(const QStringList& args, const QJsonArray& steps)
{
    const QString dir = testTempDir();
    static int n = 0;
    const QString report = dir + QStringLiteral("/browser-report-%1.jsonl").arg(++n);
    const QString drive = dir + QStringLiteral("/browser-drive-%1.json").arg(n);
    writeFileBytes(drive, QJsonDocument(steps).toJson());
    writeFileBytes(report, "");
    BrowserRun r;
    r.process = runProcess(programPath(), QStringList{"-WSBrowser"} + args, 120000, {},
                           {"TESSIVO_UI_REPORT=" + report, "TESSIVO_UI_DRIVE=" + drive});
    for (const QByteArray& line : readFileBytes(report).split('\n'))
        if (!line.trimmed().isEmpty())
            r.events.push_back(QJsonDocument::fromJson(line).object());
    return r;
}

} // namespace

TEST(SearchBrowserProgram, ListsTheFolderAsTheProbeAndReportsOpensAndRemovedFiles)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const BrowserTree& t = browserIndex();
    const QString grab = testTempDir() + "/browser-grab.png";
    const QJsonArray steps = {
        QJsonObject{{"wait", "idle"}},
        QJsonObject{{"dump", true}},
        QJsonObject{{"select", QJsonObject{{"list", "FilesListView"}, {"rows", QJsonArray{0}}}}},
        QJsonObject{{"key", "Enter"}, {"on", "FilesListView"}},
        QJsonObject{{"grab", grab}},
        QJsonObject{{"select", QJsonObject{{"list", "FoldersTree"}, {"path", "Index"}}}},
        QJsonObject{{"wait", "idle"}},
        QJsonObject{{"dump", true}},
        QJsonObject{{"close", true}},
    };
    const BrowserRun r = runBrowser({t.quoteDir}, steps);
    ASSERT_EQ(r.process.exitCode, 0) << r.process.err.toStdString();
    const auto states = r.of("state");
    ASSERT_EQ(states.size(), 2u) << r.process.err.toStdString();

    // The folder's rows are the probe's query of it, in the same order.
    const ProcessResult q = indexProbe({"query", "--columns", "System.ItemNameDisplay", "--scope", t.quoteDir, "--where",
                                        "System.FileExtension", "=", ".pdf", "--sort", "System.ItemNameDisplay"});
    ASSERT_EQ(q.exitCode, 0) << q.err.toStdString();
    QStringList expected;
    for (const QJsonObject& line : probeJsonLines(q.out))
        if (!line.contains("result"))
            expected << line.value("System.ItemNameDisplay").toString();
    QStringList listed;
    for (const QJsonValue& row : states[0].value("rows").toObject().value("FilesListView").toArray())
        listed << row.toArray().first().toString();
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(listed.size(), 2);
    EXPECT_EQ(states[0].value("currentFolder").toString(), t.quoteDir);
    // Enter on the first row opened its file (reported, not launched).
    const auto opens = r.of("open");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(QFileInfo(opens[0].value("path").toString()).fileName(), listed.value(0));
    // The whole index after choosing the tree's root.
    EXPECT_EQ(states[1].value("rows").toObject().value("FilesListView").toArray().size(), t.pdfs.size());
    const QImage picture(grab);
    ASSERT_FALSE(picture.isNull());
    EXPECT_GT(picture.width(), 400);

    // A file removed after the listing: said, and nothing opened.
    const QString moved = t.noInfo + ".away";
    ASSERT_TRUE(QFile::rename(t.noInfo, moved));
    const QJsonArray removedSteps = {
        QJsonObject{{"wait", "idle"}},
        QJsonObject{{"select", QJsonObject{{"list", "FilesListView"}, {"rows", QJsonArray{0}}}}},
        QJsonObject{{"key", "Enter"}, {"on", "FilesListView"}},
        QJsonObject{{"close", true}},
    };
    const BrowserRun gone = runBrowser({t.quoteDir}, removedSteps);
    ASSERT_TRUE(QFile::rename(moved, t.noInfo));
    EXPECT_EQ(gone.process.exitCode, 0) << gone.process.err.toStdString();
    EXPECT_TRUE(gone.of("open").empty());
    bool told = false;
    for (const QJsonObject& m : gone.of("message"))
        told = told || m.value("text").toString() == t.noInfo + " no longer exists.";
    EXPECT_TRUE(told) << gone.process.err.toStdString();
}
