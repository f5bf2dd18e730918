// Script-list files against Free Pascal's binary object writer (golden files
// written by tests/tools/fpcscripts, rebuilt here and compared byte for byte),
// against the independent decoder in tests/tools, and through the probe.

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tessivo::test;

namespace {

// Files that read back and write again byte for byte.
const QStringList kGolden = {"names.dat", "flags.dat", "folders.dat", "empty.dat"};

// The path is built from a compile-time constant, so the tests find the golden files from whatever
// folder they are run in.
QString goldenDir()
{
    return QStringLiteral(TESSIVO_SOURCE_DIR) + "/tests/scriptlists/golden";
}

QString fpcProgram()
{
    // The static makes the compiler run once per test process. A failed build is remembered too:
    // it is reported here once, and later callers just get the empty string. -FE and -FU send the
    // program and its units to the temporary folder, which keeps the source tree unchanged.
    static QString built = [] {
        const QString dir = testTempDir() + "/fpc";
        QDir().mkpath(dir);
        const ProcessResult r = runProcess("fpc", {"-O1", "-FE" + dir, "-FU" + dir,
                                                   QStringLiteral(TESSIVO_SOURCE_DIR)
                                                       + "/tests/tools/fpcscripts/fpcscriptlist.pas"});
        if (r.exitCode != 0) {
            ADD_FAILURE() << "fpc failed: " << r.out.toStdString() << r.err.toStdString();
            return QString();
        }
        return dir + "/fpcscriptlist";
    }();
    return built;
}

// A macro and not a function, because ASSERT_FALSE has to return from the test body itself. The
// do/while makes it a single statement that takes a semicolon.
#define REQUIRE_FPC()                                                                  \
    do {                                                                               \
        TESSIVO_REQUIRE_TOOL("fpc");                                                   \
        ASSERT_FALSE(fpcProgram().isEmpty());                                          \
    } while (0)

// Since this returns a value it can't use ASSERT. Bad JSON is recorded as a failure and the caller
// goes on with an empty object, whose fields read as empty strings and zeros.
QJsonObject parse(const QByteArray& json)
{
    QJsonParseError e;
    const QJsonDocument d = QJsonDocument::fromJson(json, &e);
    EXPECT_TRUE(d.isObject()) << e.errorString().toStdString() << ": " << json.left(200).toStdString();
    return d.object();
}

// The probe must exit with 0 even for a damaged file; the damage shows in the "status" field. The
// default prefix shows the scripts of all folders under their full names.
QJsonObject probeDump(const QString& file, const QString& prefix = "#all#")
{
    const ProcessResult r = runProbe({"scriptlist", "dump", file, "--prefix", prefix});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return parse(r.out);
}

// Gives the same JSON layout as probeDump for the same file and prefix, so that a test can compare
// the two objects whole.
QJsonObject pythonDecode(const QString& file, const QString& prefix = "#all#")
{
    const ProcessResult r = runProcess(
        "python3", {QStringLiteral(TESSIVO_SOURCE_DIR) + "/tests/tools/scriptlist_decode.py", "decode", file,
                    "--prefix", prefix});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return parse(r.out);
}

// Hex of the UTF-8 bytes keeps line breaks and equals signs in a script's text from upsetting the
// key=value lines.
QString hex(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toHex());
}

// What the Free Pascal reader prints for the scripts of a dump.
QByteArray fpcLines(const QJsonObject& dump)
{
    // The result is compared as bytes, so the order of the lines and the choice of which to leave
    // out must match what the Pascal program prints.
    QByteArray out;
    auto line = [&](const QString& k, const QString& v) { out += (k + "=" + v + "\n").toUtf8(); };
    auto boolText = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    for (const QJsonValue& v : dump["scripts"].toArray()) {
        const QJsonObject s = v.toObject();
        out += "script\n";
        // Empty texts get no line at all.
        for (const char* k : {"name", "language", "code"})
            if (!s[k].toString().isEmpty())
                line(k, hex(s[k].toString()));
        if (!s["includes"].toArray().isEmpty()) {
            QString inc;
            // Each item ends with a comma, the last one too: "lib" alone gives "6c6962,".
            for (const QJsonValue& i : s["includes"].toArray())
                inc += hex(i.toString()) + ",";
            line("Includes.Strings", inc);
        }
        // Condition is left out when empty; the other three lines are printed for each break
        // point.
        for (const QJsonValue& b : s["breakpoints"].toArray()) {
            const QJsonObject bp = b.toObject();
            if (!bp["condition"].toString().isEmpty())
                line("bp.Condition", hex(bp["condition"].toString()));
            line("bp.Enabled", boolText(bp["enabled"].toBool()));
            line("bp.Line", QString::number(bp["line"].toInt()));
            line("bp.PassCount", QString::number(bp["passCount"].toInt()));
        }
        // A script without an icon has no string here and gets no line. The icon text is passed on
        // as it stands in the dump, without hex().
        if (s["icon"].isString())
            line("Icon.Data", s["icon"].toString());
        // ShowInToolbar, ShortCut and RefreshGrid have a line whatever their value, while
        // ShowInToolsMenu and HideOutputWindow appear only when true. This mirrors which flags a
        // saved list holds.
        line("ShowInToolbar", boolText(s["showInToolbar"].toBool()));
        if (s["showInToolsMenu"].toBool())
            line("ShowInToolsMenu", "true");
        line("ShortCut", QString::number(s["shortCut"].toInt()));
        if (s["hideOutputWindow"].toBool())
            line("HideOutputWindow", "true");
        if (!s["availableToFileExtenssions"].toString().isEmpty())
            line("AvailableToFileExtenssions", hex(s["availableToFileExtenssions"].toString()));
        line("RefreshGrid", boolText(s["refreshGrid"].toBool()));
    }
    return out;
}

} // namespace

TEST(ScriptListGolden, FreePascalRebuildsTheGoldenFiles)
{
    REQUIRE_FPC();
    const QString out = testTempDir() + "/fpcout";
    QDir().mkpath(out);
    const ProcessResult r = runProcess(fpcProgram(), {"write", out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // passcount.dat is added here only. It can't be in kGolden, because its pass counts are lost
    // on loading and it would not save to the same bytes.
    for (const QString& name : kGolden + QStringList{"passcount.dat"}) {
        const QByteArray golden = readFileBytes(goldenDir() + "/" + name);
        // Two empty results would compare equal, so an empty golden file is refused before the
        // comparison.
        ASSERT_FALSE(golden.isEmpty()) << name.toStdString();
        EXPECT_EQ(readFileBytes(out + "/" + name), golden) << name.toStdString();
    }
}

TEST(ScriptListGolden, GoldenFilesUseTheExpectedTags)
{
    const QByteArray names = readFileBytes(goldenDir() + "/names.dat");
    // 255 characters is the most a one-byte length can hold, so the short form, tag 6, is still
    // used. Sizes are given explicitly because a literal with zero bytes would otherwise end at
    // the first one.
    const QByteArray n255 = QByteArray("\x04name\x06\xFF", 7) + QByteArray(255, 'a');
    // One character more needs tag 0x0C with a four-byte length, low byte first: 00 01 00 00 is
    // 256.
    const QByteArray n256 = QByteArray("\x04name\x0C\x00\x01\x00\x00", 10) + QByteArray(256, 'b');
    EXPECT_TRUE(names.contains(n255));
    EXPECT_TRUE(names.contains(n256));
    // Tag 0x14 is UTF-8 and its length counts bytes: "Café" has four characters but five bytes.
    EXPECT_TRUE(names.contains(QByteArray("\x04name\x14\x05\x00\x00\x00", 10) + "Caf\xC3\xA9"));
    // Tag 0x12 is UTF-16 and its length counts 16-bit units, so this 3 stands for six bytes of
    // text.
    EXPECT_TRUE(names.contains(QByteArray("\x04name\x12\x03\x00\x00\x00", 10)));
    // Six bytes for "Smile " and four for the emoji make 0x0A.
    EXPECT_TRUE(names.contains(QByteArray("\x04name\x14\x0A\x00\x00\x00", 10) + "Smile \xF0\x9F\x98\x80"));
    const QByteArray flags = readFileBytes(goldenDir() + "/flags.dat");
    // Integers take the smallest signed size that fits. 0x41 fits one byte (tag 2) and 0x2041 two
    // (tag 3). 0xC041 is 49217, above the 16-bit limit of 32767, so it needs four bytes (tag 4).
    EXPECT_TRUE(flags.contains(QByteArray("\x08ShortCut\x02\x41", 11)));
    EXPECT_TRUE(flags.contains(QByteArray("\x08ShortCut\x03\x41\x20", 12)));
    EXPECT_TRUE(flags.contains(QByteArray("\x08ShortCut\x04\x41\xC0\x00\x00", 14)));
}

TEST(ScriptListGolden, ProbeDumpEqualsIndependentDecoder)
{
    // Each file is compared under four views, so the decoder checks the folder split as well as
    // the format.
    for (const QString& name : kGolden)
        for (const QString& prefix : {QString("#all#"), QString(), QString("A"), QString("A\\B")}) {
            const QString file = goldenDir() + "/" + name;
            const QJsonObject ours = probeDump(file, prefix);
            EXPECT_EQ(ours["status"].toString(), "ok");
            EXPECT_EQ(ours["version"].toInt(), 101);
            EXPECT_EQ(ours, pythonDecode(file, prefix)) << name.toStdString() << " " << prefix.toStdString();
        }
    const QJsonObject all = probeDump(goldenDir() + "/names.dat");
    ASSERT_EQ(all["scripts"].toArray().size(), 8);
    EXPECT_EQ(all["scripts"][2]["name"].toString(), QStringLiteral("Caf\u00e9"));
    EXPECT_EQ(all["scripts"][4]["name"].toString(), QStringLiteral("Smile \U0001F600"));
    const QJsonObject a = probeDump(goldenDir() + "/folders.dat", "A");
    // Only scripts directly in A are shown. A\B\x lies in a subfolder, so it is set aside with the
    // others, under its full name and in file order.
    EXPECT_EQ(a["scripts"].toArray().size(), 1);
    EXPECT_EQ(a["otherFolderItems"].toArray(), (QJsonArray{"x", "B\\y", "A\\B\\x"}));
}

TEST(ScriptListGolden, PassCountsAreReadButNotKept)
{
    const QString file = goldenDir() + "/passcount.dat";
    // The golden file really holds a count of 5; without this check the zero below would prove
    // nothing.
    EXPECT_TRUE(readFileBytes(file).contains(QByteArray("\x09PassCount\x02\x05", 12)));
    const QJsonObject d = probeDump(file);
    EXPECT_EQ(d["status"].toString(), "ok");
    EXPECT_EQ(d["scripts"][0]["breakpoints"][0]["line"].toInt(), 7);
    EXPECT_EQ(d["scripts"][0]["breakpoints"][0]["passCount"].toInt(), 0);
    const QString out = testTempDir() + "/pass.dat";
    ASSERT_EQ(runProbe({"scriptlist", "resave", file, out}).exitCode, 0);
    // The property is still written on saving, with the value 0, so the file keeps its usual set
    // of break-point properties.
    EXPECT_TRUE(readFileBytes(out).contains(QByteArray("\x09PassCount\x02\x00", 12)));
}

TEST(ScriptListGolden, ResaveAndBuildGiveTheSameBytes)
{
    for (const QString& name : kGolden) {
        const QString file = goldenDir() + "/" + name;
        const QByteArray golden = readFileBytes(file);
        const QString out = testTempDir() + "/resaved-" + name;
        // First way: load and save directly.
        ProcessResult r = runProbe({"scriptlist", "resave", file, out});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(readFileBytes(out), golden) << name.toStdString();

        // Second way: dump to JSON and build a new list from it. Equal bytes show that the JSON
        // carries everything the file holds.
        r = runProbe({"scriptlist", "dump", file});
        ASSERT_EQ(r.exitCode, 0);
        const QString built = testTempDir() + "/built-" + name;
        r = runProcess(probePath(), {"scriptlist", "build", built}, 120000, r.out);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(readFileBytes(built), golden) << name.toStdString();
    }
    // A folder view writes its own folder first, then the set-aside scripts.
    const QString out = testTempDir() + "/folderA.dat";
    // The golden order is A\x first and then the scripts of other folders, so putting folder A
    // back in front gives the original order and the bytes can be equal.
    ASSERT_EQ(runProbe({"scriptlist", "resave", goldenDir() + "/folders.dat", out, "--prefix", "A"}).exitCode, 0);
    EXPECT_EQ(readFileBytes(out), readFileBytes(goldenDir() + "/folders.dat"));
}

TEST(ScriptListGolden, FreePascalReadsOurOutput)
{
    REQUIRE_FPC();
    // Our own list with every feature changed from the golden one.
    QJsonObject dump = probeDump(goldenDir() + "/flags.dat");
    QJsonArray scripts = dump["scripts"].toArray();
    for (int i = 0; i < scripts.size(); ++i) {
        QJsonObject s = scripts[i].toObject();
        // Turning each flag over also changes which optional properties are written: one that was
        // left out as false now appears, and the other way round.
        for (const char* k : {"showInToolbar", "showInToolsMenu", "hideOutputWindow", "refreshGrid"})
            s[k] = !s[k].toBool();
        // The added text has a letter that Windows-1252 lacks, so the name can't be stored in a
        // single-byte form.
        s["name"] = s["name"].toString() + QStringLiteral(" \u0416\u00e9");
        s["includes"] = QJsonArray{QStringLiteral("lib \u20ac"), "plain"};
        // toObject() gave a copy, so the changed script has to be put back in the array, and the
        // array back in the dump below.
        scripts[i] = s;
    }
    dump["scripts"] = scripts;
    const QString built = testTempDir() + "/ours.dat";
    ProcessResult r = runProcess(probePath(), {"scriptlist", "build", built}, 120000,
                                 QJsonDocument(dump).toJson());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const QString& file : QStringList{built, goldenDir() + "/names.dat", goldenDir() + "/flags.dat"}) {
        r = runProcess(fpcProgram(), {"read", file});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // The expected text comes from the probe's dump of the same file, so this compares two
        // readers, the Pascal one and ours.
        EXPECT_EQ(r.out, fpcLines(probeDump(file))) << file.toStdString();
    }
}

TEST(ScriptListGolden, Version100FromTheIndependentEncoder)
{
    QJsonObject dump = probeDump(goldenDir() + "/flags.dat");
    QJsonArray scripts;
    for (const QJsonValue& v : dump["scripts"].toArray()) {
        QJsonObject s = v.toObject();
        // Each script gets a plain include and an accented one, so the version 100 include text is
        // tried with both.
        s["includes"] = QJsonArray{"lib", QStringLiteral("Biblioth\u00e8que")};
        scripts.append(s);
    }
    dump["scripts"] = scripts;
    const QString json = testTempDir() + "/v100.json";
    ASSERT_TRUE(writeFileBytes(json, QJsonDocument(dump).toJson()));
    const QString v100 = testTempDir() + "/v100.dat";
    // The file comes from the Python encoder, so a mistake shared by our own reader and writer
    // can't hide here.
    ProcessResult r = runProcess("python3", {QStringLiteral(TESSIVO_SOURCE_DIR) + "/tests/tools/scriptlist_decode.py",
                                             "encode100", json, v100});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject ours = probeDump(v100);
    EXPECT_EQ(ours["version"].toInt(), 100);
    EXPECT_EQ(ours["status"].toString(), "ok");
    EXPECT_EQ(ours, pythonDecode(v100));
    const QJsonArray read = ours["scripts"].toArray();
    ASSERT_EQ(read.size(), scripts.size());
    for (int i = 0; i < read.size(); ++i) {
        // Only these five fields are compared with the source, as they are what a version 100
        // script stores; flags, shortcut and icon are not in that layout.
        for (const char* k : {"name", "language", "code", "includes", "breakpoints"})
            EXPECT_EQ(read[i].toObject()[k], scripts[i].toObject()[k]) << i << " " << k;
    }
    // Cut short, both readers keep the whole scripts before the cut.
    const QString cut = testTempDir() + "/v100cut.dat";
    const QByteArray whole = readFileBytes(v100);
    // Two thirds of the bytes leaves at least one whole script and cuts into a later one. The
    // comparison below then needs both readers to stop at the same place.
    ASSERT_TRUE(writeFileBytes(cut, whole.left(whole.size() * 2 / 3)));
    for (const QString& prefix : {QString("#all#"), QString()}) {
        const QJsonObject d = probeDump(cut, prefix);
        EXPECT_EQ(d["status"].toString(), "damaged");
        EXPECT_GT(d["scripts"].toArray().size(), 0);
        EXPECT_EQ(d, pythonDecode(cut, prefix)) << prefix.toStdString();
    }
    const QString out = testTempDir() + "/v101.dat";
    // Saving brings the file to version 1.0.1, and the scripts must come through the change of
    // layout unaltered.
    ASSERT_EQ(runProbe({"scriptlist", "resave", v100, out}).exitCode, 0);
    EXPECT_TRUE(readFileBytes(out).startsWith("QuorWSF1.0.1"));
    const QJsonObject again = probeDump(out);
    EXPECT_EQ(again["version"].toInt(), 101);
    EXPECT_EQ(again["scripts"], ours["scripts"]);
}

TEST(ScriptListProbe, StatusAndExitCodes)
{
    EXPECT_EQ(runProbe({"scriptlist", "dump", testTempDir() + "/missing.dat"}).exitCode, 2);
    const QByteArray golden = readFileBytes(goldenDir() + "/flags.dat");
    // The header is 12 bytes, 7 of signature and 5 of version, so 11 bytes or a changed seventh
    // letter gives "empty" and not "damaged". Half a file has a good header and broken contents:
    // that is damage, and it marks the list as modified.
    struct Case {
        QByteArray bytes;
        const char* status;
        bool modified;
    } cases[] = {
        {golden.left(11), "empty", false},
        {"QuorWSX" + golden.mid(7), "empty", false},
        {golden.left(golden.size() / 2), "damaged", true},
        {golden, "ok", false},
    };
    const QString file = testTempDir() + "/status.dat";
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFileBytes(file, c.bytes));
        const QJsonObject d = probeDump(file);
        EXPECT_EQ(d["status"].toString(), c.status);
        EXPECT_EQ(d["modified"].toBool(), c.modified) << c.status;
        // All five keys must be there whatever the status, so that a reader of the JSON need not
        // test for them.
        for (const char* k : {"status", "version", "modified", "scripts", "otherFolderItems"})
            EXPECT_TRUE(d.contains(k)) << k;
    }
}

TEST(ScriptListProbe, ExportAndImportOneScript)
{
    const QString file = goldenDir() + "/flags.dat";
    const QString scr = testTempDir() + "/one.scr";
    // The index counts from 0: the exported script is compared with scripts[1] below.
    ASSERT_EQ(runProbe({"scriptlist", "export", file, "1", scr}).exitCode, 0);
    EXPECT_TRUE(readFileBytes(scr).startsWith("MyScrip1.0.1\x01"));
    const ProcessResult r = runProbe({"scriptlist", "import", scr});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(parse(r.out), probeDump(file)["scripts"][1].toObject());
    // An index beyond the list gives exit code 1, while a file that can't be read gives 2.
    EXPECT_EQ(runProbe({"scriptlist", "export", file, "4", scr}).exitCode, 1);
    EXPECT_EQ(runProbe({"scriptlist", "import", testTempDir() + "/none.scr"}).exitCode, 2);
}
