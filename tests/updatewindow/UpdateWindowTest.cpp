// The update window as a person uses it: the real program opens it for a
// module download (or the probe for the general check), the index comes
// signed from a local https server, the archives are written by zipfile,
// and what lands in the add-on folder is judged by sha256sum and find.

#include "UpdateWindowFixture.h"

#include <QProcess>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessivo;
using namespace tessivo::test;

namespace {

const QJsonArray NoSteps;

// The map hands out its keys in ascending order, so the result can be compared with a sorted
// literal, whatever the order of the rows in the window.
QStringList keysOf(const std::map<QString, QJsonObject>& m)
{
    QStringList keys;
    for (const auto& [k, v] : m)
        keys << k;
    return keys;
}

} // namespace

// Runs two kinds of archive through the real program. An index line with the pack tag unpacks the
// whole archive below its "instrelpath", and one without it takes the single member its "name" tag
// names. The files on disk, the probe's list of add-ons and the saved state are then compared with
// the sources.
TEST(UpdateWindow, ModuleAddOnsInstallPerUserAsTheArchiveHoldsThem)
{
    TESSIVO_START_LOCAL_SERVERS(servers);
    TESSIVO_REQUIRE_TOOL("sha256sum");
    // The constructor picks the settings root, makes the key and enters key, folder and
    // certificate authority in the settings. It keeps a reference to the servers, so they must be
    // started first and outlive it.
    UpdateWorld world(servers, "mod");
    // Members written as files, so that sha256sum judges each one.
    const QString src = testTempDir() + "/dict-src";
    QDir().mkpath(src + "/words");
    writeFileBytes(src + "/readme.txt", "Dictionary data\n");
    QByteArray big;
    // No two lines are alike ("0 word", "7919 word", "15838 word" and so on), so a lost, doubled
    // or swapped block changes the checksum.
    for (int i = 0; i < 20000; ++i)
        big += QByteArray::number(i * 7919) + " word\n";
    writeFileBytes(src + "/words/en.dic", big);
    const QByteArray pack = makeZip(testTempDir() + "/dict.zip",
                                    {QJsonObject{{"name", "readme.txt"}, {"file", src + "/readme.txt"}},
                                     QJsonObject{{"name", "words/"}, {"text", ""}},
                                     QJsonObject{{"name", "words/en.dic"}, {"file", src + "/words/en.dic"}}});
    // The wanted member lies in "sub/" beside another file. It has to be found by its last name
    // part and installed without that folder: "sub/stop.lst" becomes "Dict/lists/stop.lst", and
    // "other.txt" must not appear.
    const QByteArray single = makeZip(testTempDir() + "/one.zip", {textEntry("other.txt", "not this"),
                                                                    textEntry("sub/stop.lst", "a\nan\nthe\n")});
    world.publish("[Dict]\r\n" +
                  UpdateWorld::line("dict.zip", "dict.zip", "dict.zip", world.serve("dict.zip", pack),
                                    "<pack>1</pack><instrelpath>Dict</instrelpath><releasedate>2024-05-01</releasedate>") +
                  UpdateWorld::line("stop.lst", "stop.lst", "one.zip", world.serve("one.zip", single),
                                    "<instrelpath>Dict/lists</instrelpath><releasedate>2024-04-01</releasedate>"));

    // The steps wait for the list, click the install button, wait again and ask for a last dump,
    // so the item events are complete when the program ends.
    const auto run = world.program({"-GetModule", "Dict"}, installSteps());
    EXPECT_EQ(run.exitCode, 0) << run.result.err.toStdString();
    EXPECT_EQ(run.lastItemState("dict.zip"), "installed") << run.lastItemReason("dict.zip").toStdString();
    EXPECT_EQ(run.lastItemState("stop.lst"), "installed") << run.lastItemReason("stop.lst").toStdString();

    // Exactly the members, folder parts kept below "instrelpath"; of the
    // single-file archive only the entry its "name" names, under that name.
    EXPECT_EQ(world.installedFiles(), (QStringList{"Dict/lists/stop.lst", "Dict/readme.txt", "Dict/words/en.dic"}));
    const auto installed = world.addOns();
    // The probe's checksum of the installed file is held against sha256sum's of the source, two
    // separate computations. The lookup throws if the path is absent, which is why the list of
    // files is compared first.
    EXPECT_EQ(installed.at("Dict/readme.txt")["sha256"].toString(), sha256sumOf(src + "/readme.txt"));
    EXPECT_EQ(installed.at("Dict/words/en.dic")["sha256"].toString(), sha256sumOf(src + "/words/en.dic"));
    EXPECT_EQ(installed.at("Dict/lists/stop.lst")["sha256"].toString(), sha256Hex("a\nan\nthe\n"));
    for (const auto& [path, file] : installed) {
        // Mode 644 means that installed data carries no execute permission for anyone.
        EXPECT_EQ(file["mode"].toString(), "644") << path.toStdString();
        EXPECT_EQ(file["section"].toString(), "Dict") << path.toStdString();
    }
    // The key tells which index line brought a file. A packed member carries the key of its
    // archive's line, not its own name.
    EXPECT_EQ(installed.at("Dict/words/en.dic")["key"].toString(), "dict.zip");
    EXPECT_EQ(installed.at("Dict/lists/stop.lst")["key"].toString(), "stop.lst");

    // The state holds both lines and the module, so that the general check
    // offers only later changes.
    const QJsonObject state = world.state();
    // The state is nested by section and then by key, and its value is the text of the index line
    // with its tags. A later index can be compared with that text.
    EXPECT_TRUE(state["Dict"].toObject()["dict.zip"].toString().contains("<pack>1</pack>"));
    EXPECT_TRUE(state["Dict"].toObject().contains("stop.lst"));
    EXPECT_EQ(state["Modules"].toObject()["Dict"].toString(), "1");
    // The downloads are gone from the private folder.
    EXPECT_TRUE(runProcess("find", {world.tmp(), "-name", "*.zip"}).out.isEmpty());
}

// Updates three sections in one run of the probe's window and then asks that same process which
// language, guide and data file it uses. The answers must already name the new files, without a
// restart.
TEST(UpdateWindow, LanguagesGuidesAndDataOfTheGeneralCheckAreUsedAtOnce)
{
    TESSIVO_START_LOCAL_SERVERS(servers);
    UpdateWorld world(servers, "general");
    // The user works in German, from an add-on the update replaces.
    auto translator = platform::RegKey::open(platform::RootKey::CurrentUser, "\\Software\\PDFTessivo\\Translator", true);
    // Written after the world is made, since its constructor switches to the test's own settings
    // root. Before that the value would land elsewhere.
    ASSERT_TRUE(translator && translator->writeString("LangFile", "Deutsch"));
    QDir().mkpath(world.addOnFolder() + "Lang");
    // This older file has no Help line, while the new version has one. A help file reported at the
    // end can therefore only come from reading the language again after the installation.
    writeFileBytes(world.addOnFolder() + "Lang/Deutsch.lng", "[Config]\r\nLanguage=Deutsch\r\n");
    const QByteArray lng = "[Config]\r\nLanguage=Deutsch\r\nHelp=help/de/index.html\r\n";
    const QByteArray lngZip = makeZip(testTempDir() + "/lng.zip", {textEntry("Deutsch.lng", lng)});
    const QByteArray guide = makeZip(testTempDir() + "/guide.zip", {textEntry("index.html", "<html>Hilfe</html>"),
                                                                     textEntry("topics.map", "1004=index.html\n")});
    const QByteArray data = makeZip(testTempDir() + "/data.zip", {textEntry("FunctScriptsSamples.dat", "samples")});
    world.publish("[LNG]\r\n" +
                  UpdateWorld::line("Deutsch.lng", "Deutsch.lng", "lng.zip", world.serve("lng.zip", lngZip),
                                    "<instrelpath>Lang</instrelpath>") +
                  "[CHM]\r\n" +
                  UpdateWorld::line("de-guide", "guide", "guide.zip", world.serve("guide.zip", guide),
                                    "<pack>1</pack><instrelpath>help/de</instrelpath>") +
                  "[OTHER]\r\n" +
                  UpdateWorld::line("FunctScriptsSamples.dat", "FunctScriptsSamples.dat", "data.zip",
                                    world.serve("data.zip", data)));
    const auto run = world.probeWindow({}, installSteps());
    EXPECT_EQ(run.exitCode, 0) << run.result.err.toStdString();
    // The sort compares character codes, so capitals come before small letters and "help" stands
    // last. The language file appears once, because the new one took the old one's place.
    EXPECT_EQ(world.installedFiles(),
              (QStringList{"FunctScriptsSamples.dat", "Lang/Deutsch.lng", "help/de/index.html", "help/de/topics.map"}));
    // The language in force was loaded again: the guide its new version
    // names is the help file.
    const auto lines = probeJsonLines(run.result.out);
    // Stops the test here, since taking the last line of an empty list would be undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["language"].toString(), world.addOnFolder() + "Lang/Deutsch.lng");
    // The language file gives "help/de/index.html" as a relative path, and the answer must be that
    // path below the add-on folder, where the guide's "instrelpath" put it.
    EXPECT_EQ(lines.back()["helpFile"].toString(), world.addOnFolder() + "help/de/index.html");
    EXPECT_EQ(lines.back()["dataFile"].toString(), world.addOnFolder() + "FunctScriptsSamples.dat");
    EXPECT_EQ(world.state()["LNG"].toObject().keys(), QStringList{"Deutsch.lng"});
}

// Starts from a language file that names a guide not yet on disk. The download must pick the guide
// whose name is that language and put it where the language file expects it: "help/de" from the
// index plus "index.html" from the archive.
TEST(UpdateWindow, HelpModuleInstallsTheGuideOfTheLanguageInForce)
{
    TESSIVO_START_LOCAL_SERVERS(servers);
    UpdateWorld world(servers, "help");
    auto translator = platform::RegKey::open(platform::RootKey::CurrentUser, "\\Software\\PDFTessivo\\Translator", true);
    ASSERT_TRUE(translator && translator->writeString("LangFile", "Deutsch"));
    const QString lang = world.addOnFolder() + "Lang/";
    QDir().mkpath(lang);
    writeFileBytes(lang + "Deutsch.lng", "[Config]\r\nLanguage=Deutsch\r\nHelp=help/de/index.html\r\n");
    const QByteArray guide = makeZip(testTempDir() + "/guide.zip", {textEntry("index.html", "<html>Hilfe</html>")});
    world.publish("[MANUALS]\r\n" +
                  UpdateWorld::line("Deutsch.zip", "Deutsch", "guide.zip", world.serve("guide.zip", guide),
                                    "<pack>1</pack><instrelpath>help/de</instrelpath>"));
    // Auto-start: nobody clicks Install.
    const auto run = world.program({"-Gethelpmodule"}, QJsonArray{QJsonObject{{"wait", "idle"}}});
    EXPECT_EQ(run.exitCode, 0) << run.result.err.toStdString();
    EXPECT_EQ(run.lastItemState("Deutsch.zip"), "installed") << run.lastItemReason("Deutsch.zip").toStdString();
    EXPECT_EQ(readFileBytes(world.addOnFolder() + "help/de/index.html"), "<html>Hilfe</html>");
    // The index lists the guide under "MANUALS", but the state records it under "CHM", the section
    // the general check uses for guides.
    EXPECT_TRUE(world.state()["CHM"].toObject().contains("Deutsch.zip"));
}

// Puts all the bad archives into one index and one run of the window, so that each row must fail
// for its own reason and none may leave a file or a state entry behind.
TEST(UpdateWindow, UnsafeArchivesAreRefusedWithNothingInstalled)
{
    TESSIVO_START_LOCAL_SERVERS(servers);
    UpdateWorld world(servers, "unsafe");
    // The key serves as index key, archive name and trace label, so it must be unique. The reason
    // is a fragment that the reported text has to contain, which shows that the intended rule
    // refused the archive and not some other one.
    struct Case {
        const char* key;
        QJsonArray entries;
        QByteArray tags;
        const char* reason;
        int many = 0;
        bool changeByte = false;
    };
    // In most rows a harmless "ok.txt" comes before the bad member. Code that installed members as
    // it read them would leave that file behind, and the empty folder at the end would not hold.
    // Some members are bad by name ("libx.so.1" holds plain text), others by content: "tool" and
    // the ELF bytes under the name "ok.txt" look harmless by name. In the "folder" row the archive
    // is fine and the index line itself points outside.
    const Case cases[] = {
        {"changed", {textEntry("ok.txt", "fine")}, {}, "does not match the signed update index", 0, true},
        {"dotdot", {textEntry("ok.txt", "fine"), textEntry("../x", "out")}, "<pack>1</pack>", "\"..\""},
        {"absolute", {textEntry("ok.txt", "fine"), textEntry("/abs", "out")}, "<pack>1</pack>", "absolute"},
        {"inner", {textEntry("ok.txt", "fine"), textEntry("a/../../x", "out")}, "<pack>1</pack>", "\"..\""},
        {"link", {textEntry("ok.txt", "fine"), QJsonObject{{"name", "l"}, {"symlink", "/etc/passwd"}}},
         "<pack>1</pack>", "link"},
        {"elf", {textEntry("ok.txt", "fine"), textEntry("tool", QByteArray("\x7f" "ELF\x02\x01\x01", 7) + QByteArray(64, 0))},
         "<pack>1</pack>", "ELF"},
        {"script", {textEntry("ok.txt", "fine"), textEntry("run", "#!/bin/sh\necho hi\n")}, "<pack>1</pack>", "#!"},
        {"desktop", {textEntry("ok.txt", "fine"), textEntry("x.desktop", "[Desktop Entry]\n")}, "<pack>1</pack>",
         "desktop"},
        {"library", {textEntry("ok.txt", "fine"), textEntry("libx.so.1", "data")}, "<pack>1</pack>", "shared library"},
        {"folder", {textEntry("ok.txt", "fine")}, "<pack>1</pack><instrelpath>../..</instrelpath>", "instrelpath"},
        {"many", {textEntry("ok.txt", "fine")}, "<pack>1</pack>", "entries", 5001},
        {"hidden-elf", {textEntry("ok.txt", QByteArray("\x7f" "ELF", 4) + QByteArray(8, 1))}, {}, "ELF"},
    };
    QByteArray index = "[OTHER]\r\n";
    QJsonArray specs;
    for (const Case& c : cases)
        specs.append(QJsonObject{{"out", testTempDir() + "/" + c.key + ".zip"}, {"entries", c.entries}, {"many", c.many}});
    // One run of Python writes the whole set, where makeZip would start it once for each archive.
    makeZips(specs);
    for (const Case& c : cases) {
        const QString archive = QString::fromLatin1(c.key) + ".zip";
        const QByteArray bytes = readFileBytes(testTempDir() + "/" + archive);
        // The checksum is taken from the untouched bytes and goes into the index. For the
        // "changed" row the served file is replaced afterwards, so the two no longer agree.
        QString sha = world.serve(archive, bytes);
        if (c.changeByte) {
            QByteArray served = bytes;
            // Flips the lowest bit of the middle byte. The length stays the same, so a comparison
            // of sizes could not notice the change.
            served[served.size() / 2] = char(served[served.size() / 2] ^ 0x01);
            world.serve(archive, served);
        }
        // Each line names "ok.txt", so the rows without the pack tag ask for a member that does
        // exist and cannot fail for want of it.
        index += UpdateWorld::line(c.key, "ok.txt", archive, sha, c.tags);
    }
    world.publish(index);
    const auto run = world.probeWindow({}, installSteps());
    EXPECT_EQ(run.exitCode, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const QString state = run.lastItemState(c.key);
        EXPECT_TRUE(state == "refused" || state == "failed") << state.toStdString();
        EXPECT_TRUE(run.lastItemReason(c.key).contains(c.reason)) << run.lastItemReason(c.key).toStdString();
        EXPECT_EQ(run.rows().at(c.key)["image"].toInt(), 1);
    }
    // A changed archive is not tried again: the index was signed.
    EXPECT_EQ(world.requests("GET /files/unsafe/pkg/changed.zip").size(), 1);
    EXPECT_EQ(world.installedFiles(), QStringList{});
    // A section that is absent reads as an empty object, so this holds whether the state has no
    // "OTHER" at all or an empty one.
    EXPECT_TRUE(world.state()["OTHER"].toObject().isEmpty());
}

// Sends three rows over routes of the server that misbehave and a fourth over the normal one, all
// for the same archive. It separates failures worth another try from one that ends the item before
// its download, and shows that the good row does not suffer from its neighbours.
TEST(UpdateWindow, BrokenDownloadsAreRetriedThenFailWithNothingLeft)
{
    TESSIVO_START_LOCAL_SERVERS(servers);
    UpdateWorld world(servers, "broken");
    // The noise does not compress, so the archive stays near 50000 bytes and is large enough to be
    // cut short or to stall midway. The fixed seed gives the same bytes in each run.
    const QByteArray zip = makeZip(testTempDir() + "/a.zip", {textEntry("a.txt", noiseBytes(50000, 1))});
    const QString sha = world.serve("a.zip", zip);
    // Builds the line by hand because UpdateWorld::line always links below "pkg/" of the update
    // folder, and these rows need another route, such as "/short/broken/pkg/a.zip". The checksum
    // is the right one, so the transfer alone can make the row fail.
    const auto odd = [&](const char* key, const char* path) {
        return QByteArray(key) + "=<name>a.txt</name><rellink>" +
               servers.url("https", QString("/%1/broken/pkg/a.zip").arg(path)).toUtf8() + "</rellink><sha256>" +
               sha.toUtf8() + "</sha256>\r\n";
    };
    world.publish("[OTHER]\r\n" + odd("short", "short") + odd("headfail", "headfail") + odd("stall", "stall") +
                  UpdateWorld::line("good", "a.txt", "a.zip", sha));
    // Five watchdog ticks of 100 ms without data end a stalled download.
    const auto run = world.probeWindow({}, installSteps(), {"TESSIVO_UPDATE_WATCHDOG_TICK_MS=100"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.lastItemState("short"), "failed");
    EXPECT_TRUE(run.lastItemReason("short").contains("bytes were received")) << run.lastItemReason("short").toStdString();
    // Three requests are the first attempt and two more tries.
    EXPECT_EQ(world.requests("GET /short/broken/pkg/a.zip").size(), 3);
    EXPECT_EQ(run.lastItemState("headfail"), "failed");
    // The failed HEAD request ends the item, so no GET may follow and there is nothing to try
    // again.
    EXPECT_TRUE(world.requests("GET /headfail/").isEmpty()) << "an item whose HEAD failed was downloaded";
    EXPECT_EQ(run.lastItemState("stall"), "failed");
    // Each try has to run into the watchdog: five ticks of 100 ms are half a second, so three
    // tries spend about 1.5 seconds waiting.
    EXPECT_EQ(world.requests("GET /stall/broken/pkg/a.zip").size(), 3);
    // The good row is installed beside them.
    EXPECT_EQ(run.lastItemState("good"), "installed");
    EXPECT_EQ(world.installedFiles(), QStringList{"a.txt"});
    // The pattern ends in a star so that a partial file with something added to the archive's name
    // is found as well.
    EXPECT_TRUE(runProcess("find", {world.tmp(), "-name", "a.zip*"}).out.isEmpty()) << "a partial download was left";
}

// Interrupts a download in two ways: by the window's own stop, which must clean up at once, and by
// SIGKILL, which gives the process no chance to clean up and leaves that to the next start.
TEST(UpdateWindow, StopAndKillLeaveNothingInstalled)
{
    TESSIVO_START_LOCAL_SERVERS(servers);
    UpdateWorld world(servers, "stop");
    const QByteArray zip = makeZip(testTempDir() + "/s.zip", {textEntry("s.txt", noiseBytes(60000, 2))});
    const QString sha = world.serve("s.zip", zip);
    // The link uses the stalling route, so the download is still under way when the stop or the
    // kill arrives. The checksum is correct, and a finished download would have been installed.
    world.publish("[OTHER]\r\ns=<name>s.txt</name><rellink>" +
                  servers.url("https", "/stall/stop/pkg/s.zip").toUtf8() + "</rellink><sha256>" + sha.toUtf8() +
                  "</sha256>\r\n");

    // Stop with Yes, as soon as the first data arrived.
    const auto stopped = world.probeWindow(
        {}, installSteps({QJsonObject{{"answer", "yes"}},
                          QJsonObject{{"on", "progress"}, {"count", 1}, {"click", "CheckAgain"}}}));
    // Either outcome is accepted: no event for the item at all, or a last one that is not
    // "installed".
    EXPECT_TRUE(stopped.items("s").empty() || stopped.lastItemState("s") != "installed");
    // The stalled download of the test before was requested three times. One request here shows
    // that a stop by the user is not treated as a failure to be tried again.
    ASSERT_EQ(world.requests("GET /stall/stop/pkg/s.zip").size(), 1) << "a stopped download was tried again\n"
                                                                      << stopped.log();
    EXPECT_EQ(world.installedFiles(), QStringList{});
    EXPECT_TRUE(runProcess("find", {world.tmp(), "-name", "s.zip*"}).out.isEmpty());
    // The row keeps its check mark, so the user can start the same download again without choosing
    // it anew.
    EXPECT_TRUE(stopped.rows().at("s")["checked"].toBool());

    // kill -9 during a download: its folder stays until the next start.
    const QString report = testTempDir() + "/kill-report.jsonl";
    // The probe is started by hand from here on, because probeWindow returns only when the process
    // has ended and this one must be killed while it runs.
    const QString drive = testTempDir() + "/kill-drive.jsonl";
    writeFileBytes(drive, UpdateWorld::steps(installSteps()));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Splits at the first equals sign only: the first part is the name, and the rest is the value,
    // which may hold further equals signs.
    for (const QString& kv : world.env({"TESSIVO_UI_REPORT=" + report, "TESSIVO_UI_DRIVE=" + drive}))
        env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(env);
    p.start(probePath(), {"update-window", "--ca-file", servers.caFile()});
    ASSERT_TRUE(p.waitForStarted());
    // Until the window reports the download's first data.
    while (!readFileBytes(report).contains("\"progress\"") && p.state() == QProcess::Running)
        p.waitForFinished(50);
    // The loop also ends when the probe exits by itself. This tells the two apart, so that the
    // kill below really meets a running download.
    ASSERT_TRUE(readFileBytes(report).contains("\"progress\"")) << p.readAllStandardError().toStdString();
    // Read before the kill, since QProcess reports 0 once the process has ended and the folder's
    // name is built from this number.
    const qint64 pid = p.processId();
    ::kill(pid_t(pid), SIGKILL);
    p.waitForFinished();
    // The name holds the user and the process: user 1000 and process 4242 give
    // "PDFTessivo-1000/updates-4242" below the temporary folder.
    const QString folder = world.tmp() + "/PDFTessivo-" + QString::number(::getuid()) + "/updates-" + QString::number(pid);
    // The folder has to exist now, or its absence after the next start would prove nothing.
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(world.installedFiles(), QStringList{});
    // The next start removes it.
    world.publish("[OTHER]\r\n");
    // The index is empty by now, so opening the window is enough to trigger the removal and no
    // download is needed for it.
    world.probeWindow({}, QJsonArray{QJsonObject{{"wait", "idle"}}});
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// Checks the list itself: sorting, hiding of unchecked rows, mandatory rows, an empty result and
// the record of a module. The first run's settings and state carry over to the later ones, because
// they share one world.
TEST(UpdateWindow, ListBehavesAsAPersonExpects)
{
    TESSIVO_START_LOCAL_SERVERS(servers);
    UpdateWorld world(servers, "list");
    const QByteArray zip = makeZip(testTempDir() + "/m.zip", {textEntry("m.txt", "module data")});
    const QString sha = world.serve("m.zip", zip);
    // The four lines share one archive, since it is the tags that matter here. Names, dates, sizes
    // and descriptions are chosen so that a wrong comparison shows in the order: by size as text,
    // falling, "900 KB" would come before "3000" and "2 MB", while by value 2 MB comes first.
    world.publish("[OTHER]\r\n" +
                  UpdateWorld::line("b.dat", "beta", "m.zip", sha,
                                    "<releasedate>2023-01-05</releasedate><size>900 KB</size><description>b</description>") +
                  UpdateWorld::line("a.dat", "Alpha", "m.zip", sha,
                                    "<releasedate>2024-03-01</releasedate><size>2 MB</size><description>c</description>") +
                  UpdateWorld::line("c.dat", "gamma", "m.zip", sha,
                                    "<releasedate>2022-12-31</releasedate><size>3000</size><description>a</description><checked>0</checked>") +
                  "[Mod]\r\n" + UpdateWorld::line("m.zip", "m.txt", "m.zip", sha, "<mandatory>1</mandatory>"));

    // The sort table: the first click and a second one on each column.
    const auto names = [](const QJsonObject& state) {
        QStringList n;
        for (const QJsonValue& v : state["rows"].toObject()["UpdatesListView"].toArray())
            n << v["name"].toString();
        return n.join(' ');
    };
    // One dump before the first click and one after each of the six clicks make the seven states
    // compared below.
    QJsonArray steps{QJsonObject{{"wait", "idle"}}, QJsonObject{{"dump", true}}};
    for (const char* column : {"name", "name", "releasedate", "size", "size", "description"}) {
        steps.append(QJsonObject{{"sort", column}});
        steps.append(QJsonObject{{"dump", true}});
    }
    // Hide the unchecked row when closing.
    steps.append(QJsonObject{{"set", QJsonObject{{"HideUnselected", true}}}});
    const auto listed = world.probeWindow({}, steps);
    std::vector<QJsonObject> dumps;
    // Other events may carry the name "state" too. Those with "controls" are taken as the answers
    // to the dump steps.
    for (const QJsonObject& e : listed.events)
        if (e["event"] == "state" && e.contains("controls"))
            dumps.push_back(e);
    // Must stop the test on a mismatch, because the loop below uses the dump's index to read the
    // seven expected texts.
    ASSERT_EQ(dumps.size(), 7u);
    // A first click sorts names and descriptions upwards but dates and sizes downwards, and a
    // second click on the same column reverses it. Descriptions a, b, c belong to gamma, beta and
    // Alpha, hence the last line.
    const char* expected[] = {
        "Alpha beta gamma",  // by release date, newest first
        "Alpha beta gamma",  // names ascending, any case
        "gamma beta Alpha",  // the same column again: reversed
        "Alpha beta gamma",  // dates descending
        "Alpha beta gamma",  // sizes by value: 2 MB, 900 KB, 3000
        "gamma beta Alpha",  // reversed
        "gamma beta Alpha",  // descriptions ascending
    };
    for (size_t i = 0; i < dumps.size(); ++i)
        EXPECT_EQ(names(dumps[i]).toStdString(), expected[i]) << i;
    EXPECT_FALSE(listed.rows().at("c.dat")["checked"].toBool());
    // The hidden entry's key is the section and the index key joined without a separator: "OTHER"
    // and "c.dat" give "OTHERc.dat".
    EXPECT_EQ(world.state()["Hidden"].toObject().keys(), QStringList{"OTHERc.dat"});
    // A hidden entry is not offered again; "Modules" was not asked for.
    const auto again = world.probeWindow({}, QJsonArray{QJsonObject{{"wait", "idle"}}});
    // The index is unchanged, so c.dat is missing only because it was hidden. The row of the
    // section "Mod" is missing because the general check does not offer it.
    EXPECT_EQ(keysOf(again.rows()), (QStringList{"a.dat", "b.dat"}));

    // Each check gets the finished run, so it can look at the events and at what the run left in
    // the state.
    struct Case {
        const char* name;
        QStringList args;
        QJsonArray steps;
        std::function<void(const UpdateWorld::Run&)> check;
    };
    const Case cases[] = {
        {"a mandatory row cannot be unchecked",
         {"-GetModule", "Mod"},
         {QJsonObject{{"wait", "idle"}}, QJsonObject{{"set", QJsonObject{{"UpdatesListView", QJsonArray{}}}}},
          QJsonObject{{"dump", true}}, QJsonObject{{"close", true}}},
         [](const UpdateWorld::Run& r) {
             // The step before set the list's checked rows to an empty array, which would uncheck
             // this one if it were not mandatory.
             EXPECT_TRUE(r.rows().at("m.zip")["checked"].toBool());
             EXPECT_TRUE(r.items("m.zip").empty()) << "closing downloaded something";
         }},
        {"a module without a section: nothing to download, even with auto-start",
         {"-Gethelpmodule"},
         {QJsonObject{{"wait", "idle"}}},
         [](const UpdateWorld::Run& r) {
             EXPECT_EQ(r.exitCode, 0);
             // The index has no "MANUALS" section, so there is no row that auto-start could
             // download.
             EXPECT_TRUE(r.rows().empty());
             bool said = false;
             // An event without "info" reads as an empty text and simply does not match, so the
             // whole list can be searched without sorting out the kinds of event.
             for (const QJsonObject& e : r.events)
                 said = said || e["info"].toString() == "No new updates found";
             EXPECT_TRUE(said);
         }},
        {"a module's download records the module",
         {"-GetModule", "Mod"},
         installSteps(),
         [&world](const UpdateWorld::Run& r) {
             EXPECT_EQ(r.exitCode, 0) << r.result.err.toStdString();
             EXPECT_EQ(world.state()["Modules"].toObject()["Mod"].toString(), "1");
         }},
    };
    // The cases run in this order, and the one that installs the module comes last, so the earlier
    // ones meet a state in which "Mod" is not yet recorded.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(world.program(c.args, c.steps));
    }
}

// Follows three ways an update can be handled: code that belongs to a Debian package is only
// pointed out, a program folder of another owner is left to the package manager, and the user's
// own installation is swapped while the old one stays beside it.
TEST(UpdateWindow, CodeComesFromThePackageManagerAndProgramUpdatesSwapAnOwnInstallation)
{
    TESSIVO_START_LOCAL_SERVERS(servers);
    UpdateWorld world(servers, "pkg");
    // A stand-in pkexec first in PATH: it would leave a mark if started.
    const QString bin = testTempDir() + "/bin";
    QDir().mkpath(bin);
    const QString mark = testTempDir() + "/pkexec-was-called";
    writeFileBytes(bin + "/pkexec", "#!/bin/sh\ntouch '" + mark.toUtf8() + "'\n");
    ::chmod(QFile::encodeName(bin + "/pkexec").constData(), 0755);
    const QString path = "PATH=" + bin + ":" + qEnvironmentVariable("PATH");

    const QByteArray program = makeZip(testTempDir() + "/prog.zip", {textEntry("PDF-Tessivo", "new program"),
                                                                      textEntry("lib/new.txt", "new file")});
    const QString sha = world.serve("prog.zip", program);
    // The archive "ssl.zip" is never served, and its checksum is borrowed from the program's
    // archive. That does no harm because the row must not be downloaded at all, which the request
    // log confirms further down.
    const QByteArray sslSection = "[SSLModule]\r\n" +
                                  UpdateWorld::line("ssl.zip", "ssl", "ssl.zip", sha,
                                                    "<install>1</install><package>libssl3</package><mandatory>1</mandatory>");
    world.publish(sslSection);

    // The modal window a tool opens for "SSLModule": the package note.
    const auto ssl = world.program({"-GetModule", "SSLModule"}, QJsonArray{QJsonObject{{"wait", "idle"}}}, {path});
    // Nothing could be installed, so the caller gets exit code 2 and finds the name of the package
    // on the error output.
    EXPECT_EQ(ssl.exitCode, 2) << ssl.result.err.toStdString();
    EXPECT_TRUE(ssl.result.err.contains("SSLModule comes with the Debian package libssl3")) << ssl.result.err.toStdString();
    // The row is listed but neither enabled nor checked, although its line says mandatory: the
    // package rule comes first.
    EXPECT_FALSE(ssl.rows().at("ssl.zip")["enabled"].toBool());
    EXPECT_FALSE(ssl.rows().at("ssl.zip")["checked"].toBool());
    EXPECT_EQ(ssl.rows().at("ssl.zip")["package"].toString(), "libssl3");

    // A new program version: offered alone, as the index's first news.
    world.publish("[BIN]\r\n" + UpdateWorld::line("prog.zip", "PDF-Tessivo 9", "prog.zip", sha,
                                                  "<forversion>99.0</forversion>") +
                  sslSection);
    // A program folder that is not the user's: the package manager's.
    const QString foreign = testTempDir() + "/foreign";
    QDir().mkpath(foreign);
    // Root owns "/", so for root that folder would count as its own. A folder handed to user 65534
    // takes its place, and only root may give a folder away like this. For any other user "/"
    // already belongs to somebody else.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    }
    const auto managed = world.probeWindow({"--program-folder", ::geteuid() == 0 ? foreign : QString("/")},
                                           QJsonArray{QJsonObject{{"wait", "idle"}}}, {path});
    const QJsonObject row = managed.rows().at("prog.zip");
    EXPECT_FALSE(row["enabled"].toBool());
    EXPECT_EQ(row["reason"].toString(), "Upgrade it with your package manager: pdf-tessivo");
    // The search text holds no method, so a HEAD request would be found as well as a GET.
    EXPECT_TRUE(world.requests("/pkg/prog.zip").isEmpty()) << "a package-managed program update was requested";
    EXPECT_TRUE(world.requests("/pkg/ssl.zip").isEmpty());

    // The user's own installation: swapped, the old one kept.
    const QString own = testTempDir() + "/install/PDF-Tessivo";
    // The installation gets a parent folder of its own, because the old version is kept next to it
    // under the same name with ".previous" added.
    QDir().mkpath(own + "/lib");
    writeFileBytes(own + "/PDF-Tessivo", "old program");
    ::chmod(QFile::encodeName(own + "/PDF-Tessivo").constData(), 0755);
    // The archive does not contain this file. It stands for what an update does not mention and
    // must carry over into the new folder.
    writeFileBytes(own + "/lib/kept.txt", "kept");
    // installSteps puts the given steps between the first wait and the click, so the answer is
    // already waiting when the installation asks its question.
    const auto swapped = world.probeWindow({"--program-folder", own},
                                           installSteps({QJsonObject{{"answer", "no"}}}), {path});
    EXPECT_EQ(swapped.lastItemState("prog.zip"), "installed") << swapped.lastItemReason("prog.zip").toStdString();
    EXPECT_EQ(readFileBytes(own + "/PDF-Tessivo"), "new program");
    EXPECT_EQ(readFileBytes(own + "/lib/new.txt"), "new file");
    EXPECT_EQ(readFileBytes(own + "/lib/kept.txt"), "kept");
    // The old program was executable. The new file must be as well, or the swapped installation
    // could not be started.
    EXPECT_EQ(QFileInfo(own + "/PDF-Tessivo").permissions() & QFileDevice::ExeOwner, QFileDevice::ExeOwner);
    // The kept folder must be the old installation as it was: with the old program and without the
    // file that the update added.
    EXPECT_EQ(readFileBytes(own + ".previous/PDF-Tessivo"), "old program");
    EXPECT_FALSE(QFileInfo::exists(own + ".previous/lib/new.txt"));
    EXPECT_FALSE(QFileInfo::exists(mark)) << "pkexec was started";

    // A local copy of the verified archive, under its plain name, when asked.
    const QString copies = testTempDir() + "/copies";
    QDir().mkpath(copies);
    // Installs the same version again. The index still offers it, and the folder swapped before is
    // now the old one. The option and the folder for the copy are set before the click, like the
    // answer.
    const auto kept = world.probeWindow({"--program-folder", own},
                                        installSteps({QJsonObject{{"set", QJsonObject{{"CreateLocalCopy", true}}}},
                                                      QJsonObject{{"folder", copies}}, QJsonObject{{"answer", "no"}}}),
                                        {path});
    EXPECT_EQ(kept.lastItemState("prog.zip"), "installed") << kept.log();
    // Exactly one file is expected, so a second copy or one under a temporary name would be
    // noticed.
    EXPECT_EQ(QDir(copies).entryList(QDir::Files), QStringList{"prog.zip"});
    EXPECT_EQ(sha256sumOf(copies + "/prog.zip"), sha);
    // The file came with the first update, so it can stand in the kept folder only after a second
    // swap. This also shows that an existing ".previous" folder is replaced and does not block the
    // update.
    EXPECT_EQ(readFileBytes(own + ".previous/lib/new.txt"), "new file") << "the second update did not swap";
    EXPECT_FALSE(QFileInfo::exists(mark));
}
