// The settings worker as a process of the test user: a copy of the program
// beside a copy of the library in a folder of the test, its own settings
// root, and the lists it is handed in a private folder. Every case is judged
// by the exit bits, the settings store (through the probe) and the files.

#include "TestSupport.h"
#include "../elevation/ElevationTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace tessivo::test;
using namespace tessivo::test::elevated;

namespace {

// A link where the file system allows one (the program files are large),
// else a copy.
void placeFile(const QString& from, const QString& to)
{
    // A hard link shares its inode with the built file, so a case that wrote to or changed the
    // mode of a placed program in place would change the build's own file. The link call fails
    // across file systems and when the target exists. ASSERT_TRUE leaves only this helper, so the
    // caller goes on after a failed copy with the failure recorded.
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        ASSERT_TRUE(QFile::copy(from, to)) << to.toStdString();
}

// Uses lstat, so a link is judged itself and not its target. The mask drops the file type and
// keeps the permission bits, which lets callers compare with plain values such as 0644. A path
// that cannot be examined gives mode_t(-1), which no masked mode can equal.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// Paths of one case, filled in by makeInstallation. It owns nothing and removes nothing, so copies
// are interchangeable. The worker and the probe are both started through its methods, so that what
// the probe reads back is what the worker wrote.
struct Installation {
    QString root;    // the case's folder
    QString program; // the program's folder
    QString config;  // its settings root
    QString lists;   // the caller's private folder
    QString outside; // a folder nothing may reach

    QString library() const { return program + "/libPDFTessivo.so"; }
    // Goes to the worker and to the probe alike. Without the same root in both, dump and
    // registered would report on a different settings store than the one the worker changed.
    QStringList env() const { return {"TESSIVO_CONFIG_ROOT=" + config}; }

    // A file of the private folder, 0600.
    QString list(const QString& name, const QByteArray& bytes) const
    {
        const QString path = lists + '/' + name;
        // The mode is set after writing, so it does not depend on the umask. A case that needs
        // another mode has to change it after this call. The path comes back even when the write
        // fails, which lets callers use the call directly inside an argument list.
        EXPECT_TRUE(writeFileBytes(path, bytes));
        ::chmod(QFile::encodeName(path).constData(), 0600);
        return path;
    }

    ProcessResult run(const QStringList& args, const QString& executable = "PDF-Tessivo") const
    {
        return runProcess(program + '/' + executable, args, 120000, {}, env());
    }

    // "name<TAB>type<TAB>value" lines of the key; empty when it does not exist.
    QByteArray dump(const QString& key) const
    {
        const ProcessResult r = runProcess(probePath(), {"settings-dump", key}, 120000, {}, env());
        // A key that was never created is a valid answer: cases that expect a value to be absent
        // search the returned bytes without knowing whether the key exists. Other probe failures
        // are reported here, as they would otherwise look like an absent value.
        EXPECT_TRUE(r.exitCode == 0 || r.err.startsWith("no such key")) << r.err.toStdString();
        return r.out;
    }

    // Which handlers the library reports registered, in its order.
    QList<bool> registered() const
    {
        const ProcessResult r =
            runProcess(probePath(), {"regbinding", "list", "--library", library()}, 120000, {}, env());
        // Checked because a failed probe gives an empty list, and an empty list would satisfy the
        // cases that only expect no handler to be registered. Callers that index into the result
        // first assert its size.
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        QList<bool> states;
        const auto lines = probeJsonLines(r.out);
        if (!lines.empty())
            for (const QJsonValue& h : lines[0]["handlers"].toArray())
                states << h.toObject()["registered"].toBool();
        return states;
    }
};

// The name has to be unique within the test folder: mkpath accepts a folder that exists already,
// so a repeated name would mix the files of two cases. Without the library both library files are
// left out, while the program itself is placed in either case.
Installation makeInstallation(const QString& name, bool withLibrary = true, bool withDesktop = false)
{
    Installation i;
    i.root = testTempDir() + '/' + name;
    i.program = i.root + "/program";
    i.config = i.root + "/config";
    i.lists = i.root + "/lists";
    i.outside = i.root + "/outside";
    for (const QString& folder : {i.program, i.config, i.lists, i.outside})
        EXPECT_TRUE(QDir().mkpath(folder));
    // mkpath leaves the mode to the umask, and the worker refuses lists from a folder that others
    // can write to. A fixed 0700 keeps the outcome independent of the environment.
    setMode(i.lists, 0700);
    const QString built = QFileInfo(programPath()).absolutePath();
    placeFile(built + "/PDF-Tessivo", i.program + "/PDF-Tessivo");
    if (withDesktop)
        placeFile(built + "/PDF-Tessivo-desktop", i.program + "/PDF-Tessivo-desktop");
    if (withLibrary) {
        placeFile(built + "/libPDFTessivo.so", i.library());
        placeFile(built + "/libPDFTessivo64.so", i.program + "/libPDFTessivo64.so");
    }
    return i;
}

// The worker's exit value; its first line must be the announcement.
int bits(const ProcessResult& r)
{
    // The announcement is checked along with the value, because an exit value alone, above all 0,
    // could also come from a process that never got as far as the worker's code.
    EXPECT_FALSE(r.crashed) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("PDFTESSIVO-ELEVATED ")) << r.out.toStdString() << r.err.toStdString();
    return r.exitCode;
}

// One item per line: the extension that ends the key, the name of the value, and its data. With
// ".pdf" and "PreviewDetails" the third line ends up as the value PreviewDetails below the key
// kAssociations names.
const QByteArray kPreviewDetails = ".pdf\nPreviewDetails\nprop:System.Title;PDFTessivo.PDF.Producer\n";
const QByteArray kFullDetails = ".pdf\nFullDetails\nprop:System.Author\n";
// Has no root, so that a check can put HKCU or HKLM before it and look at the user's or the
// machine's settings separately.
const QString kAssociations = "Software\\Classes\\SystemFileAssociations\\.pdf";

QByteArray schemaBytes() { return readFileBytes(TESSIVO_PROPSYS_SEEDS "/custom.propdesc"); }

// A small script list (the list format's header and no scripts).
QByteArray emptyScriptList(const Installation& i)
{
    // Built in the case's root, beside the program and list folders, so that the only MyTools.dat
    // the worker can find is the one the case puts there itself.
    const QString file = i.root + "/built.dat";
    const ProcessResult r = runProcess(probePath(), {"scriptlist", "build", file}, 120000,
                                       R"({"scripts":[{"name":"Tool","language":"Merge","code":"x"}]})", i.env());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return readFileBytes(file);
}

// One row of the table. The arguments function runs once the installation exists, so it both
// prepares the input files and names them on the command line. The check runs after the exit value
// was compared and may be null when that value says enough.
struct WorkerCase {
    const char* name;
    bool withLibrary;
    bool desktop; // the all-users mode, which the desktop program runs
    std::function<QStringList(const Installation&)> arguments;
    int exitValue;
    std::function<void(const Installation&, const ProcessResult&)> check;
};

TEST(SettingsWorker, UpdateAndAllUsersModes)
{
    const WorkerCase cases[] = {
        {"preview handler with its types", true, false,
         [](const Installation&) { return QStringList{"-update", "-ruserver", "NNNNNR", "-prevhandlerexts", "PDFTessivo.Probe"}; },
         1,
         [](const Installation& i, const ProcessResult&) {
             // Each letter stands for the handler at its position and N leaves that handler alone.
             // In "NNNNNR" the R is at index 5, so only states[5] may be true. The size is
             // asserted first, since a shorter list would never reach index 5 and the loop would
             // pass without testing it.
             const QList<bool> states = i.registered();
             ASSERT_GT(states.size(), 5);
             for (int k = 0; k < states.size(); ++k)
                 EXPECT_EQ(states[k], k == 5) << k;
         }},
        {"register and unregister", true, false,
         [](const Installation&) { return QStringList{"-update", "-ruserver", "RU"}; }, 1,
         [](const Installation& i, const ProcessResult&) {
             // R registers the first handler and U unregisters the second. The exit value is 1
             // although two letters were handled: it is the switch's bit, not a count of handlers.
             const QList<bool> states = i.registered();
             ASSERT_GT(states.size(), 1);
             EXPECT_TRUE(states[0]);
             EXPECT_FALSE(states[1]);
         }},
        {"library missing", false, false,
         [](const Installation&) { return QStringList{"-update", "-ruserver", "RU"}; }, 0,
         [](const Installation&, const ProcessResult& r) { EXPECT_TRUE(r.err.contains("libPDFTessivo.so")); }},
        {"schema installed, then removed", true, false,
         [](const Installation& i) {
             return QStringList{"-update", "-rupropdesc", i.list("schema.propdesc", schemaBytes())};
         },
         2,
         [](const Installation& i, const ProcessResult&) {
             // Copied beside the program; the user's file stays.
             EXPECT_EQ(readFileBytes(i.program + "/PDFTessivo.propdesc"), schemaBytes());
             // The list file was 0600, so this shows that the installed copy gets its own mode.
             // With the source's mode carried over, other users could not read the schema.
             EXPECT_EQ(modeOf(i.program + "/PDFTessivo.propdesc"), 0644);
             EXPECT_TRUE(QFile::exists(i.lists + "/schema.propdesc"));
             // "U" in place of a path asks for removal. It reports the same bit 2 as an
             // installation, so the caller sees success in one form for both directions.
             EXPECT_EQ(bits(i.run({"-update", "-rupropdesc", "U"})), 2);
             // Nothing recorded any more: removed already, which the
             // manager asks for whenever the property handler stays off.
             EXPECT_EQ(bits(i.run({"-update", "-rupropdesc", "U"})), 2);
         }},
        {"a file that is not a schema", true, false,
         [](const Installation& i) {
             return QStringList{"-update", "-rupropdesc", i.list("schema.propdesc", "<schema>not ours</schema>")};
         },
         0,
         [](const Installation& i, const ProcessResult& r) {
             EXPECT_FALSE(QFile::exists(i.program + "/PDFTessivo.propdesc"));
             EXPECT_TRUE(r.err.contains("refused")) << r.err.toStdString();
         }},
        {"two sources for three targets", true, false,
         [](const Installation& i) {
             // The two sides of the install list are paired by position, so unequal counts make
             // the whole list invalid. It is refused before the first file is handled: a.txt has a
             // matching target, yet it must stay where it is.
             i.list("a.txt", "A");
             i.list("b.txt", "B");
             return QStringList{"-update", "-iupdates",
                                i.list("UPDList.dat", (i.lists + "/a.txt;" + i.lists + "/b.txt\r\na.txt;b.txt;c.txt").toUtf8())};
         },
         0,
         [](const Installation& i, const ProcessResult&) {
             EXPECT_TRUE(QDir(i.program).entryList({"*.txt"}).isEmpty());
             EXPECT_TRUE(QFile::exists(i.lists + "/a.txt"));
         }},
        {"data files installed", true, false,
         [](const Installation& i) {
             // The blank in "b c.html" is why the items are quoted, as an unquoted blank separates
             // items. The targets cover a relative name, taken from the program's folder, and an
             // absolute path inside it. They also cover an existing file that is replaced and a
             // subfolder that does not exist yet.
             i.list("a.txt", "A");
             i.list("b c.html", "<p>B</p>");
             writeFileBytes(i.program + "/help.html", "old");
             return QStringList{
                 "-update", "-iupdates",
                 i.list("UPDList.dat", ("'" + i.lists + "/a.txt';'" + i.lists + "/b c.html'\r\nhelp.html;'" + i.program
                                        + "/help/sub/b c.html'")
                                           .toUtf8())};
         },
         2,
         [](const Installation& i, const ProcessResult&) {
             EXPECT_EQ(readFileBytes(i.program + "/help.html"), "A");
             EXPECT_EQ(readFileBytes(i.program + "/help/sub/b c.html"), "<p>B</p>");
             EXPECT_EQ(modeOf(i.program + "/help/sub/b c.html"), 0644);
             // Each installed source is moved away.
             EXPECT_FALSE(QFile::exists(i.lists + "/a.txt"));
             EXPECT_FALSE(QFile::exists(i.lists + "/b c.html"));
         }},
        {"more files than an exit code holds", true, false,
         [](const Installation& i) {
             // With -iupdates the exit value counts installed files, so the two files of the case
             // before gave 2. A process can return only one byte: 300 would arrive as 300 - 256 =
             // 44, so the count stops at 255.
             QStringList sources, targets;
             for (int n = 0; n < 300; ++n) {
                 sources << i.list(QStringLiteral("f%1.txt").arg(n), QByteArray::number(n));
                 targets << QStringLiteral("data/f%1.txt").arg(n);
             }
             return QStringList{"-update", "-iupdates",
                                i.list("UPDList.dat", (sources.join(';') + "\r\n" + targets.join(';')).toUtf8())};
         },
         255,
         [](const Installation& i, const ProcessResult&) {
             // Only the reported number is capped, not the work. File n holds the text n, so
             // reading f299.txt also shows that sources and targets were still paired correctly at
             // the end of the list.
             EXPECT_EQ(QDir(i.program + "/data").entryList(QDir::Files).size(), 300);
             EXPECT_EQ(readFileBytes(i.program + "/data/f299.txt"), "299");
         }},
        {"a sub-switch last", true, false,
         [](const Installation& i) {
             // The trailing -ruserver has no value after it. It is passed over without spoiling
             // the switch before it, so just the preview details bit, 4, is reported and no
             // handler is registered.
             return QStringList{"-update", "-rpreviewdetails", i.list("d.txt", kPreviewDetails), "-ruserver"};
         },
         4,
         [](const Installation& i, const ProcessResult&) {
             EXPECT_TRUE(i.dump("HKCU\\" + kAssociations).contains("PreviewDetails\t1\tprop:System.Title;PDFTessivo.PDF.Producer"))
                 << i.dump("HKCU\\" + kAssociations).toStdString();
             EXPECT_FALSE(i.registered().contains(true));
             EXPECT_FALSE(QFile::exists(i.lists + "/d.txt"));
         }},
        {"both details lists", true, false,
         [](const Installation& i) {
             // Each list has its own bit, 8 for the full details and 4 for the preview details,
             // which gives 8 + 4 = 12.
             return QStringList{"-update", "-rfulldetails", i.list("f.txt", kFullDetails), "-rpreviewdetails",
                                i.list("p.txt", kPreviewDetails)};
         },
         12,
         [](const Installation& i, const ProcessResult&) {
             EXPECT_TRUE(i.dump("HKCU\\" + kAssociations).contains("FullDetails\t1\tprop:System.Author"));
         }},
        {"a details list of two lines", true, false,
         [](const Installation& i) {
             // The third line, the value's data, is missing. The list is refused but still
             // deleted, since the worker consumes a details list once it has begun on it, whether
             // or not it can be applied.
             return QStringList{"-update", "-rpreviewdetails", i.list("d.txt", ".pdf\nPreviewDetails\n")};
         },
         0,
         [](const Installation& i, const ProcessResult&) {
             EXPECT_FALSE(QFile::exists(i.lists + "/d.txt"));
             EXPECT_FALSE(i.dump("HKCU\\" + kAssociations).contains("PreviewDetails"));
         }},
        {"a details list naming another key", true, false,
         [](const Installation& i) {
             // The first line becomes part of a key's path. Backslashes and ".." in it would lead
             // from the file associations to other settings, so it has to be refused and not
             // merely fail to match.
             return QStringList{"-update", "-rpreviewdetails",
                                i.list("d.txt", "..\\..\\PDFTessivo\\Options\nPreviewDetails\nprop:System.Title\n")};
         },
         0, [](const Installation&, const ProcessResult& r) { EXPECT_FALSE(r.err.isEmpty()); }},
        {"the preview handler's own file type", true, false,
         [](const Installation&) { return QStringList{"-update", "-prevhandleruext", "PDFTessivo.Probe"}; }, 16,
         nullptr},
        {"an unknown switch", true, false,
         [](const Installation& i) {
             // Two valid switches come before the unknown one. That neither takes effect shows
             // that the whole command line is checked before any part of it is carried out.
             return QStringList{"-update", "-rpreviewdetails", i.list("d.txt", kPreviewDetails), "-ruserver", "R",
                                "--bogus"};
         },
         0,
         [](const Installation& i, const ProcessResult& r) {
             EXPECT_TRUE(r.err.contains("--bogus")) << r.err.toStdString();
             // Nothing was done: the list is still there, no value, no handler.
             EXPECT_TRUE(QFile::exists(i.lists + "/d.txt"));
             EXPECT_FALSE(i.dump("HKCU\\" + kAssociations).contains("PreviewDetails"));
             EXPECT_FALSE(i.registered().contains(true));
         }},
        {"all users' defaults with two details lists", true, true,
         [](const Installation& i) {
             i.list("MyTools.dat", emptyScriptList(i));
             // This mode has its own bits: 1 for the script list and 2 for the details lists
             // together, hence 3 here. The next case, whose folder is missing, still applies the
             // details and returns 2.
             return QStringList{"-SetAllUsersDefauls", i.lists + '/', "-rfulldetails", i.list("f.txt", kFullDetails),
                                "-rpreviewdetails", i.list("p.txt", kPreviewDetails)};
         },
         3,
         [](const Installation& i, const ProcessResult&) {
             EXPECT_EQ(readFileBytes(i.program + "/MyTools.dat"), readFileBytes(i.lists + "/MyTools.dat"));
             // The same details lists that -update stores under HKCU go to HKLM in this mode. The
             // user's own settings must stay untouched, or they would hide later changes to the
             // machine's defaults.
             const QByteArray machine = i.dump("HKLM\\" + kAssociations);
             EXPECT_TRUE(machine.contains("FullDetails\t1\tprop:System.Author")) << machine.toStdString();
             EXPECT_TRUE(machine.contains("PreviewDetails")) << machine.toStdString();
             EXPECT_FALSE(i.dump("HKCU\\" + kAssociations).contains("Details"));
         }},
        {"all users' defaults from a missing folder", true, true,
         [](const Installation& i) {
             return QStringList{"-SetAllUsersDefauls", i.root + "/missing/", "-rfulldetails",
                                i.list("f.txt", kFullDetails), "-rpreviewdetails", i.list("p.txt", kPreviewDetails)};
         },
         2, nullptr},
        {"all users' defaults that are no script list", true, true,
         [](const Installation& i) {
             // The name is the expected one and only the content is wrong, so this shows that the
             // bytes are examined before the file is copied beside the program.
             i.list("MyTools.dat", "#!/bin/sh\nnot a list\n");
             return QStringList{"-SetAllUsersDefauls", i.lists};
         },
         0, [](const Installation& i, const ProcessResult&) { EXPECT_FALSE(QFile::exists(i.program + "/MyTools.dat")); }},
    };
    int n = 0;
    for (const WorkerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: the installation has to exist before the arguments function writes
        // into it, and the worker has to finish before the check reads its results. The counter
        // gives each row a folder of its own.
        const Installation i = makeInstallation(QStringLiteral("case%1").arg(++n), c.withLibrary, c.desktop);
        const ProcessResult r = i.run(c.arguments(i), c.desktop ? "PDF-Tessivo-desktop" : "PDF-Tessivo");
        EXPECT_EQ(bits(r), c.exitValue) << r.err.toStdString();
        if (c.check)
            c.check(i, r);
    }
}

// What the worker must refuse, each with one line and nothing written
// outside the program's folder.
TEST(SettingsWorker, ConfinedToItsFolderAndItsLists)
{
    // The text in said must occur in the worker's error output. Since the exit value is 0 for each
    // refusal, it is what tells the intended reason from another one.
    struct Case {
        const char* name;
        std::function<QString(const Installation&)> list; // prepares the case, returns the install list's path
        const char* said;
    };
    // Quotes both items, so blanks in the paths do not split them, and returns the path of the
    // written list. The table's functions hold it by reference, so it has to be declared before
    // them and outlive the loop.
    auto oneItem = [](const Installation& i, const QString& source, const QString& target) {
        return i.list("UPDList.dat", ("'" + source + "'\r\n'" + target + "'").toUtf8());
    };
    const Case cases[] = {
        {"a target above the folder",
         [&](const Installation& i) { return oneItem(i, i.list("x.txt", "X"), "../outside/x.txt"); }, "\"..\""},
        {"an absolute target elsewhere",
         [&](const Installation& i) { return oneItem(i, i.list("x.txt", "X"), i.outside + "/x.txt"); }, "outside"},
        {"a link in the target's path",
         [&](const Installation& i) {
             EXPECT_EQ(::symlink(QFile::encodeName(i.outside).constData(),
                                 QFile::encodeName(i.program + "/help").constData()),
                       0);
             return oneItem(i, i.list("x.txt", "X"), "help/x.txt");
         },
         "link"},
        {"a link as the target",
         [&](const Installation& i) {
             // The link points to a file that does not exist. Opening the target for writing in
             // the usual way would follow it and create x.txt in the outside folder.
             EXPECT_EQ(::symlink(QFile::encodeName(i.outside + "/x.txt").constData(),
                                 QFile::encodeName(i.program + "/x.txt").constData()),
                       0);
             return oneItem(i, i.list("x.txt", "X"), "x.txt");
         },
         "link"},
        {"a program as the target",
         [&](const Installation& i) { return oneItem(i, i.list("x.txt", "X"), "PDF-Tessivo"); }, "program"},
        {"an ELF source",
         [&](const Installation& i) { return oneItem(i, i.list("x.dat", QByteArray("\x7f" "ELF\x02\x01\x01", 7)), "x.dat"); },
         "program or library"},
        {"a script source", [&](const Installation& i) { return oneItem(i, i.list("x.txt", "#!/bin/sh\nid\n"), "x.txt"); },
         "script"},
        {"an executable source",
         [&](const Installation& i) {
             // The mode is changed afterwards because list always leaves 0600. The content is an
             // ordinary letter, so the execute bit alone has to cause the refusal.
             const QString source = i.list("x.txt", "X");
             setMode(source, 0700);
             return oneItem(i, source, "x.txt");
         },
         "executable"},
        {"a library by its name",
         [&](const Installation& i) { return oneItem(i, i.list("x.txt", "X"), "libextra.so.1"); }, "library"},
        {"a desktop entry by its name",
         [&](const Installation& i) { return oneItem(i, i.list("x.txt", "X"), "run.desktop"); }, "desktop"},
        {"a source outside the list's folder",
         [&](const Installation& i) {
             writeFileBytes(i.outside + "/x.txt", "O");
             return oneItem(i, i.outside + "/x.txt", "x.txt");
         },
         "does not lie"},
        {"a group-writable list",
         [&](const Installation& i) {
             const QString list = oneItem(i, i.list("x.txt", "X"), "x.txt");
             setMode(list, 0620);
             return list;
         },
         "writable by others"},
        {"a link for a list",
         [&](const Installation& i) {
             // The real list would be accepted under its own name. Only the last part of the path
             // is a link, which separates this case from the next one, where the link is the
             // folder.
             const QString real = oneItem(i, i.list("x.txt", "X"), "x.txt");
             const QString link = i.lists + "/link.dat";
             EXPECT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(link).constData()), 0);
             return link;
         },
         "link"},
        {"the folder swapped for a link",
         [&](const Installation& i) {
             oneItem(i, i.list("x.txt", "X"), "x.txt");
             const QString link = i.root + "/swapped";
             EXPECT_EQ(::symlink(QFile::encodeName(i.lists).constData(), QFile::encodeName(link).constData()), 0);
             return link + "/UPDList.dat";
         },
         "not a folder"},
        {"a folder writable by others",
         [&](const Installation& i) {
             // The list itself keeps 0600. That does not help in a folder others can write to,
             // because replacing a file needs rights on its folder and not on the file.
             const QString list = oneItem(i, i.list("x.txt", "X"), "x.txt");
             setMode(i.lists, 0777);
             return list;
         },
         "writable by others"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Installation i = makeInstallation(QStringLiteral("confined%1").arg(++n));
        const QString list = c.list(i);
        const auto entries = [](const QString& folder) {
            return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        };
        // Taken after the case was prepared, because some cases put links into the program's
        // folder themselves. QDir::System makes the listing include links whose target does not
        // exist.
        const QStringList program = entries(i.program), outside = entries(i.outside);
        const ProcessResult r = i.run({"-update", "-iupdates", list});
        EXPECT_EQ(bits(r), 0);
        EXPECT_TRUE(r.err.contains(c.said)) << r.err.toStdString();
        // Nothing new outside or beside the program, and the source kept.
        EXPECT_EQ(entries(i.outside), outside);
        EXPECT_EQ(entries(i.program), program);
        // The name and place of the source depend on the case, so one of the three must still
        // exist. A source that was moved before its target was refused would fail here.
        EXPECT_TRUE(QFile::exists(i.lists + "/x.txt") || QFile::exists(i.lists + "/x.dat")
                    || QFile::exists(i.outside + "/x.txt"));
    }
}

// Started as the manager starts it: through pkexec (a stand-in first in
// PATH), by a user who is not root. The caller reads the worker's bits after
// its announcement; a prompt dismissed before the worker ran is no result.
TEST(SettingsWorker, ThroughPkexecTheCallerGetsTheAnnouncedBits)
{
    REQUIRE_A_USER_WHO_IS_NOT_ROOT();
    const Installation i = makeInstallation("elevated");
    const QString config = userFolder("elevated-config");
    const QString lists = userFolder("elevated-lists");
    setMode(lists, 0700);
    const QString list = lists + "/details.txt";
    ASSERT_TRUE(writeFileBytes(list, kPreviewDetails));
    // Mode first, owner last: once the file belongs to another user, only that user or root may
    // change its mode.
    setMode(list, 0600);
    giveToProbeUser(list);
    const QStringList worker{"elevation", "run", "--runas", "--", i.program + "/PDF-Tessivo", "-update",
                             "-rpreviewdetails", list};
    // The probe's result is its last JSON line. Without output the empty object answers false, 0
    // and "" for each field, so it is the true value of "cancelled" or "ran" that proves a result
    // was reported.
    auto lastLine = [](const ProcessResult& r) {
        const auto lines = probeJsonLines(r.out);
        return lines.empty() ? QJsonObject() : lines.back();
    };

    const ProcessResult dismissed =
        runProbeAsUser(worker, environmentWithPath(standInPkexec("pkexec-dismissed", "exit 126"), config));
    EXPECT_EQ(dismissed.exitCode, 0) << dismissed.err.toStdString();
    EXPECT_FALSE(lastLine(dismissed)["ran"].toBool());
    EXPECT_TRUE(lastLine(dismissed)["cancelled"].toBool());
    EXPECT_EQ(lastLine(dismissed)["error"].toString(), "");
    EXPECT_TRUE(QFile::exists(list));

    const ProcessResult ran =
        runProbeAsUser(worker, environmentWithPath(standInPkexec("pkexec-passes", "exec \"$@\""), config));
    EXPECT_EQ(ran.exitCode, 0) << ran.err.toStdString();
    EXPECT_TRUE(lastLine(ran)["ran"].toBool()) << ran.out.toStdString() << ran.err.toStdString();
    EXPECT_EQ(lastLine(ran)["exit"].toInt(), 4) << ran.out.toStdString() << ran.err.toStdString();
    EXPECT_FALSE(QFile::exists(list));
}

} // namespace
