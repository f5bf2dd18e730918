// The files' context menu: after "Open", the items of the program's
// registered menu handler, as tessivo-host --menu lists them for the same
// files, and choosing one hands the program the same job the host's
// invocation hands it.

#include "TestSupport.h"
#include "UiTestSupport.h"
#include "SearchIndexFixture.h"
#include "platform/com/ComLoader.h"
#include "shellsvc/searchbrowser/WindowsSearchBrowserForm.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QThread>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::platform::com;
using namespace tessivo::searchbrowser;
using namespace tessivo::test;

namespace {

QString hostPath() { return builtProgram(QStringLiteral("tests/tools/host/tessivo-host")); }

ProcessResult host(const QStringList& args, int view = 64)
{
    return runProcess(hostPath(), QStringList{"--json", "--view", QString::number(view), "--settle", "60000"} + args,
                      120000);
}

QJsonObject firstJson(const ProcessResult& r)
{
    return QJsonDocument::fromJson(r.out.split('\n').value(0)).object();
}

// A menu as lines: "-" for a separator, a caption path for an item, a
// trailing "/" for a submenu.
void jsonLines(const QJsonArray& items, const QString& prefix, QStringList& out)
{
    for (const QJsonValue& v : items) {
        const QJsonObject o = v.toObject();
        if (o.value("separator").toBool()) {
            out << prefix + "-";
            continue;
        }
        const QString path = prefix + o.value("text").toString();
        if (o.value("items").isArray()) {
            out << path + "/";
            jsonLines(o.value("items").toArray(), path + "/", out);
        } else {
            out << path;
        }
    }
}

void menuLines(const QList<QAction*>& actions, const QString& prefix, QStringList& out,
               QHash<QString, QAction*>* leaves)
{
    for (QAction* a : actions) {
        if (a->isSeparator()) {
            out << prefix + "-";
            continue;
        }
        const QString path = prefix + QString(a->text()).replace("&&", "&");
        if (a->menu()) {
            out << path + "/";
            menuLines(a->menu()->actions(), path + "/", out, leaves);
        } else {
            out << path;
            if (leaves)
                leaves->insert(path, a);
        }
    }
}

// The recording program's words (verb..., size, block name) and block,
// once it has run (at most a minute); then both are removed.
std::pair<QStringList, QByteArray> handed(const QString& inst)
{
    QDeadlineTimer deadline(60000);
    while (!QFileInfo::exists(inst + "/block.bin") && !deadline.hasExpired())
        QThread::msleep(20);
    QThread::msleep(100);
    const QStringList words
        = QString::fromUtf8(readFileBytes(inst + "/args.txt")).trimmed().split(' ', Qt::SkipEmptyParts);
    const QByteArray block = readFileBytes(inst + "/block.bin");
    QFile::remove(inst + "/args.txt");
    QFile::remove(inst + "/block.bin");
    return {words, block};
}

} // namespace

TEST(SearchBrowser, ContextMenuOffersTheRegisteredHandlersItems)
{
    ensureApplication();
    useOwnIndexRoot();
    const QString inst = testTempDir() + "/menu-inst", docs = testTempDir() + "/menu-docs";
    ASSERT_TRUE(QDir().mkpath(inst));
    ASSERT_TRUE(QDir().mkpath(docs));
    const QString a = docs + "/a.pdf", b = docs + "/b.pdf";
    ASSERT_TRUE(writeFileBytes(a, textPdf({"a"})));
    ASSERT_TRUE(writeFileBytes(b, textPdf({"b"})));

    // Before any registration the menu holds "Open" alone.
    TWindowsSearchBrowserForm form;
    {
        std::unique_ptr<QMenu> bare = form.FilesContextMenu({a});
        ASSERT_EQ(bare->actions().size(), 1);
        EXPECT_EQ(bare->actions()[0]->text(), "Open");
    }

    // The program's libraries, registered as its setup registers them (the
    // 32-bit one makes the file classes), beside a program that records the
    // job it is handed and confirms it.
    const QString library32 = inst + "/libPDFTessivo.so";
    ASSERT_TRUE(QFile::copy(builtProgram("program/libPDFTessivo.so"), library32));
    const QString library = inst + "/libPDFTessivo64.so";
    ASSERT_TRUE(QFile::copy(builtProgram("program/libPDFTessivo64.so"), library));
    ASSERT_TRUE(QFile::copy(builtProgram("program/TVo64"), inst + "/TVo64"));
    const QString program = inst + "/PDF-Tessivo";
    const QString script = QStringLiteral("#!/bin/sh\n"
                                          "dir=$(dirname \"$0\")\n"
                                          "printf '%s\\n' \"$*\" > \"$dir/args.txt\"\n"
                                          "for last; do :; done\n"
                                          "cp \"/dev/shm/pdftessivo-$(id -u)-$last\" \"$dir/block.tmp\"\n"
                                          "mv \"$dir/block.tmp\" \"$dir/block.bin\"\n"
                                          "exec '%1' \"$@\"\n")
                               .arg(builtProgram("tests/tools/handoff/tessivo-handoff-reader"));
    ASSERT_TRUE(writeFileBytes(program, script.toUtf8()));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const ProcessResult reg32 = host({"--register", library32}, 32);
    ASSERT_EQ(reg32.exitCode, 0) << reg32.out.toStdString() << reg32.err.toStdString();
    const ProcessResult reg = host({"--register", library});
    ASSERT_EQ(reg.exitCode, 0) << reg.out.toStdString() << reg.err.toStdString();

    // The same items, in the same order and nesting, as the host lists.
    const ProcessResult listed = host({"--menu", a, b});
    ASSERT_EQ(listed.exitCode, 0) << listed.out.toStdString() << listed.err.toStdString();
    QStringList expected{"Open", "-"};
    for (const QJsonValue& h : firstJson(listed).value("handlers").toArray())
        jsonLines(h.toObject().value("result").toArray(), QString(), expected);
    std::unique_ptr<QMenu> menu = form.FilesContextMenu({a, b});
    QStringList shown;
    QHash<QString, QAction*> leaves;
    menuLines(menu->actions(), QString(), shown, &leaves);
    EXPECT_EQ(shown, expected);
    ASSERT_GT(leaves.size(), 1);

    // Choosing an item hands the program the job the host's invocation of
    // the same item hands it (all but the block's fresh name).
    const QString item = "PDF-Tessivo/Rotate pages...";
    ASSERT_TRUE(leaves.contains(item)) << shown.join('|').toStdString();
    ASSERT_TRUE(leaves.value(item)->isEnabled());
    leaves.value(item)->trigger();
    const auto [ourWords, ourBlock] = handed(inst);
    const ProcessResult invoked = host({"--menu", a, b, "--invoke", item, "--directory", docs});
    const auto [hostWords, hostBlock] = handed(inst);
    ASSERT_FALSE(ourWords.isEmpty()) << item.toStdString();
    ASSERT_EQ(ourWords.size(), hostWords.size()) << invoked.out.toStdString();
    EXPECT_EQ(ourWords.mid(0, ourWords.size() - 1), hostWords.mid(0, hostWords.size() - 1));
    EXPECT_FALSE(ourBlock.isEmpty());
    EXPECT_EQ(ourBlock.toHex(), hostBlock.toHex());

    // Once the menu is gone, its handlers' library may go too.
    menu.reset();
    QDeadlineTimer unloaded(60000);
    do
        CoFreeUnusedLibrariesEx(0, 0);
    while (isLibraryMapped(library) && !unloaded.hasExpired() && (QThread::msleep(20), true));
    EXPECT_FALSE(isLibraryMapped(library));
    host({"--unregister", library});
    host({"--unregister", library32}, 32);
}
