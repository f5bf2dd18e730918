// The duplicate finder with the real program: opened on a folder from the
// file manager's menu through tessivo-host, driven as a person uses it, its
// groups after the content comparison judged by fdupes over the same tree.

#include "DuplicatePdfs.h"

#include "../mixtools/MixToolsTestSupport.h"
#include "../shellext32/ProgramMenuHost.h"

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

} // namespace
