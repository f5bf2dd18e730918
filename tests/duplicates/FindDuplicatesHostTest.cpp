// The duplicate finder with the real program: opened on a folder from the
// file manager's menu through tessivo-host, driven as a person uses it, its
// groups after the content comparison judged by fdupes over the same tree.

#include "DuplicatePdfs.h"

#include "../mixtools/MixToolsTestSupport.h"
#include "../shellext32/ProgramMenuHost.h"

#include "core/config/ProgramPaths.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/lists/FunctionScripts.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <set>

using namespace tessivo;
using namespace tessivo::test;

namespace {

using duplicates_test::pdfWithTitle;

using Groups = std::set<std::set<QString>>;

class FindDuplicatesHost : public ProgramMenuHost {};

TEST_F(FindDuplicatesHost, TheMenuItemFindsTheGroupsThatFdupesFinds)
{
    TESSIVO_REQUIRE_TOOL("fdupes");
    const QString tree = docs + "/tree";
    const struct {
        const char* leaf;
        const char* title;
    } files[] = {
        {"a1.pdf", "Copy A"},     {"x/a2.pdf", "Copy A"},   {"x/y/a3.pdf", "Copy A"},
        {"b1.pdf", "Copy B"},     {"x/b2.pdf", "Copy B"},
        {"near.pdf", "Copy C"},   // same size, pages and date as the B copies, other bytes
        {"lone.pdf", "A title of its own"},
    };
    for (const auto& f : files) {
        QDir().mkpath(QFileInfo(tree + '/' + f.leaf).absolutePath());
        ASSERT_TRUE(writeFileBytes(tree + '/' + f.leaf, pdfWithTitle(f.title)));
    }
    ASSERT_TRUE(writeFileBytes(drive, R"([{"wait":"idle"},{"dump":true},
        {"key":"Ctrl+A","on":"DuplicatesVirtualTreeView"},{"action":"CRCCompareAct"},{"dump":true}])"));
    EXPECT_EQ(invoke("Find duplicates...", {"tree"}), 0);
    const QList<QJsonObject> lines = reportLines(report);
    const QList<QJsonObject> shown = eventsOf(lines, "shown");
    ASSERT_EQ(shown.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(shown[0].value("window").toString(), "FindDuplicates");
    const QList<QJsonObject> states = eventsOf(lines, "state");
    ASSERT_EQ(states.size(), 2) << readFileBytes(report).toStdString();
    auto groupsIn = [](const QJsonObject& state) {
        Groups out;
        for (const QJsonValue& g : state.value("groups").toArray()) {
            std::set<QString> names;
            for (const QJsonValue& n : g.toArray())
                names.insert(n.toString());
            out.insert(names);
        }
        return out;
    };
    // By the criteria alone every copy and the near copy are one group
    // (equal sizes, one page, one creation date).
    EXPECT_EQ(states[0].value("criteria").toString(), "5,15,13");
    EXPECT_EQ(states[0].value("files").toArray().size(), 7);
    const Groups before = groupsIn(states[0]);
    EXPECT_EQ(before, Groups({{tree + "/a1.pdf", tree + "/x/a2.pdf", tree + "/x/y/a3.pdf", tree + "/b1.pdf",
                               tree + "/x/b2.pdf", tree + "/near.pdf"}}))
        << readFileBytes(report).toStdString();

    const ProcessResult fdupes = runProcess("fdupes", {"-r", tree});
    ASSERT_EQ(fdupes.exitCode, 0) << fdupes.err.toStdString();
    Groups expected;
    std::set<QString> current;
    for (const QByteArray& line : fdupes.out.split('\n')) {
        if (line.isEmpty()) {
            if (!current.empty())
                expected.insert(current);
            current.clear();
        } else {
            current.insert(QString::fromUtf8(line));
        }
    }
    if (!current.empty())
        expected.insert(current);
    ASSERT_EQ(expected.size(), 2u) << fdupes.out.toStdString();
    EXPECT_EQ(groupsIn(states[1]), expected) << readFileBytes(report).toStdString();
    ASSERT_EQ(eventsOf(lines, "closed").size(), 1);
}

// The whole job in the real program: search, a selection script that marks
// every file but the first, the export, and Delete answered yes. Only the
// marked file whose bytes equal a kept copy goes to the trash.
TEST_F(FindDuplicatesHost, SelectionScriptExportAndDelete)
{
    TActiveScriptsList list(QString::fromLatin1(FDSelecScriptsPrefix));
    list.AddScript("KeepFirst", "JScript",
                   "function KeepFirst(d, o) { for (var i = 1; i < d.Count; i++) d.Item(i).Selected = true; return true; }");
    ASSERT_TRUE(list.SaveToFile(GetUserDataFolder() + FunctScriptsFile));
    const QString tree = docs + "/tree";
    ASSERT_TRUE(QDir().mkpath(tree + "/x"));
    ASSERT_TRUE(writeFileBytes(tree + "/a1.pdf", pdfWithTitle("Copy A")));
    ASSERT_TRUE(writeFileBytes(tree + "/near.pdf", pdfWithTitle("Copy C")));
    ASSERT_TRUE(writeFileBytes(tree + "/x/a2.pdf", pdfWithTitle("Copy A")));
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files";
    const QStringList trashBefore = QDir(trash).entryList(QDir::Files | QDir::NoDotAndDotDot);
    const QString csv = docs + "/groups.csv";
    const QJsonArray steps{
        QJsonObject{{"wait", "idle"}},
        QJsonObject{{"focus", tree + "/a1.pdf"}},
        QJsonObject{{"pick", QJsonObject{{"menu", "SelectByScripttPopupMenu"}, {"item", "KeepFirst"}}}},
        QJsonObject{{"dump", true}},
        QJsonObject{{"file", csv}},
        QJsonObject{{"action", "ExportToCSVAct"}},
        QJsonObject{{"answer", "yes"}},
        QJsonObject{{"action", "DeleteFilesAct"}},
        QJsonObject{{"dump", true}},
    };
    QByteArray lines;
    for (const QJsonValue& step : steps)
        lines += QJsonDocument(step.toObject()).toJson(QJsonDocument::Compact) + '\n';
    ASSERT_TRUE(writeFileBytes(drive, lines));
    EXPECT_EQ(invoke("Find duplicates...", {"tree"}), 0);
    const QList<QJsonObject> states = eventsOf(reportLines(report), "state");
    ASSERT_EQ(states.size(), 2) << readFileBytes(report).toStdString();
    EXPECT_EQ(states[0].value("checked").toArray(), QJsonArray({tree + "/near.pdf", tree + "/x/a2.pdf"}))
        << readFileBytes(report).toStdString();
    const QByteArray bytes = readFileBytes(csv);
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF\"Duplicates group\",\"Filename\"")) << bytes.toStdString();
    EXPECT_EQ(bytes.count("\"Group 0\""), 3);
    // The trash holds the byte-identical copy, and nothing else new.
    QStringList added = QDir(trash).entryList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QString& old : trashBefore)
        added.removeOne(old);
    EXPECT_EQ(added, QStringList({"a2.pdf"}));
    EXPECT_FALSE(QFileInfo::exists(tree + "/x/a2.pdf"));
    EXPECT_TRUE(QFileInfo::exists(tree + "/near.pdf"));
    EXPECT_TRUE(QFileInfo::exists(tree + "/a1.pdf"));
}

} // namespace
