// The installer's ZIP routines and the writer's deflate with progress.

#include "ArchiveTestSupport.h"
#include "SafeOutputFaults.h"
#include "TestSupport.h"
#include "core/archive/ZipRoutines.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

using namespace tessivo;
using namespace tessivo::test;

namespace {

class ZipRoutines : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testTempDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        QDir().mkpath(dir);
    }
    QString file(const QString& name) const { return dir + "/" + name; }
    QString dir;
};

} // namespace

// Names as Python's zipfile reads them (UTF-8 when flagged, else CP437),
// files only, in archive order.
TEST_F(ZipRoutines, ListZipEntriesAgreesWithPythonsZipfile)
{
    TESSIVO_REQUIRE_TOOL("python3");
    const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "for n in ['z-last.txt', 'dir/', 'dir/caf\\u00e9.png', '\\u65e5\\u672c/\\u9801.jpg', 'A/b/c.bin', 'x.png']:\n"
        "    z.writestr(n, b'' if n.endswith('/') else n.encode('utf-8'))\n"
        "z.close()\n"
        "z = zipfile.ZipFile(sys.argv[1], 'a')\n"
        "z.writestr('QQQ.txt', b'cp437')\n"
        "z.close()\n"
        "# zipfile flags every non-ASCII name as UTF-8; this one becomes CP437 bytes, unflagged\n"
        "b = open(sys.argv[1], 'rb').read().replace(b'QQQ.txt', b'\\x80\\x81\\x82.txt')\n"
        "open(sys.argv[1], 'wb').write(b)\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "    print(('D ' if i.is_dir() else 'F ') + ('U ' if i.flag_bits & 0x800 else 'C ') + i.filename)\n");
    ASSERT_TRUE(writeFileBytes(file("make.py"), script.toUtf8()));
    const ProcessResult py = runProcess("python3", {file("make.py"), file("names.zip")});
    ASSERT_EQ(py.exitCode, 0) << py.err.toStdString();
    QStringList expected;
    bool sawFlagged = false, sawCp437 = false;
    for (const QString& line : QString::fromUtf8(py.out).split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith("F "))
            expected << line.mid(4);
        sawFlagged = sawFlagged || line.mid(2, 1) == "U";
        sawCp437 = sawCp437 || (line.mid(2, 1) == "C" && line.mid(4).contains(QChar(0xE9)));
    }
    ASSERT_TRUE(sawFlagged && sawCp437) << py.out.toStdString();
    QStringList names{"kept"};
    EXPECT_EQ(ListZipEntries(file("names.zip"), names), expected.size());
    EXPECT_EQ(names, QStringList{"kept"} + expected);

    // Not a ZIP archive, a missing file, a cut one: 0 and nothing added.
    ASSERT_TRUE(writeFileBytes(file("no.zip"), "PK but not really"));
    const QByteArray whole = readFileBytes(file("names.zip"));
    // Cut inside the first entry's data. (Cut only in its central directory
    // an archive still reads through its local headers.)
    ASSERT_TRUE(writeFileBytes(file("cut.zip"), whole.left(45)));
    for (const QString& bad : {file("no.zip"), file("missing.zip"), file("cut.zip")}) {
        QStringList none;
        EXPECT_EQ(ListZipEntries(bad, none), 0) << bad.toStdString();
        EXPECT_TRUE(none.isEmpty());
    }
}

TEST_F(ZipRoutines, ExtractFromZipMatchesWildcardsFlatAndOverwrites)
{
    TESSIVO_REQUIRE_TOOL("zip");
    ASSERT_TRUE(writeArchive(file("mods.zip"), "zip",
                             {{"lang/", {}, TTestEntry::Folder},
                              {"lang/German.lng", "de"},
                              {"lang/French.LNG", "fr"},
                              {"help/guide.chm", "guide"},
                              {"../../evil.lng", "evil"},
                              {"readme.txt", "read me"},
                              {"link.lng", "/etc/hostname", TTestEntry::Symlink}}));
    const QString out = file("out");
    QDir().mkpath(out);
    struct Case {
        const char* spec;
        QStringList written;
    } cases[] = {
        {"*.lng", {"German.lng", "French.LNG", "evil.lng"}},
        {"lang/*", {"German.lng", "French.LNG"}},
        {"GERMAN.LNG", {"German.lng"}},
        {"help/guide.chm", {"guide.chm"}},
        {"????.lng", {"evil.lng"}},
        {"readme.tx?", {"readme.txt"}},
        {"*", {"German.lng", "French.LNG", "guide.chm", "evil.lng", "readme.txt"}},
    };
    for (const Case& c : cases) {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        QStringList written;
        EXPECT_TRUE(ExtractFromZip(file("mods.zip"), c.spec, out, {}, &written)) << c.spec;
        QStringList leaves;
        for (const QString& w : written)
            leaves << QFileInfo(w).fileName();
        EXPECT_EQ(leaves, c.written) << c.spec;
        EXPECT_EQ(treeOf(out).size(), QSet<QString>(c.written.begin(), c.written.end()).size()) << c.spec;
    }
    EXPECT_FALSE(QFile::exists(dir + "/evil.lng"));
    QStringList written;
    EXPECT_FALSE(ExtractFromZip(file("mods.zip"), "nothing.*", out, {}, &written));
    EXPECT_FALSE(ExtractFromZip(file("mods.zip"), "link.lng", out));

    // Overwriting: a file and a link of the name are replaced.
    ASSERT_TRUE(writeFileBytes(out + "/German.lng", "old"));
    ASSERT_TRUE(writeFileBytes(file("outside.txt"), "outside"));
    QFile::remove(out + "/French.LNG");
    ASSERT_EQ(::symlink(QFile::encodeName(file("outside.txt")).constData(), QFile::encodeName(out + "/French.LNG").constData()), 0);
    int64_t last = 0;
    int calls = 0;
    ASSERT_TRUE(ExtractFromZip(file("mods.zip"), "lang/*", out, [&](int64_t bytes) {
        EXPECT_GT(bytes, last);
        last = bytes;
        ++calls;
    }));
    EXPECT_EQ(last, 4);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(readFileBytes(out + "/German.lng"), "de");
    EXPECT_EQ(readFileBytes(out + "/French.LNG"), "fr");
    EXPECT_FALSE(QFileInfo(out + "/French.LNG").isSymLink());
    EXPECT_EQ(readFileBytes(file("outside.txt")), "outside");

    // Encrypted entries fail: no password is ever asked.
    ASSERT_TRUE(writeFileBytes(file("secret.lng"), "secret"));
    ASSERT_EQ(runProcess("zip", {"-j", "-P", "pw", file("enc.zip"), file("secret.lng")}).exitCode, 0);
    EXPECT_FALSE(ExtractFromZip(file("enc.zip"), "secret.lng", out));
    EXPECT_FALSE(QFile::exists(out + "/secret.lng"));
    QStringList none;
    EXPECT_EQ(ListZipEntries(file("enc.zip"), none), 0);
    EXPECT_FALSE(ExtractFromZip(file("missing.zip"), "*", out));
}

TEST_F(ZipRoutines, DeflateReportsEveryReadAndCancels)
{
    TESSIVO_REQUIRE_TOOL("zlib-flate");
    auto deflate = [](const QByteArray& input, QByteArray& output, std::vector<int64_t>& calls, int cancelAt) {
        QBuffer in;
        in.setData(input);
        in.open(QIODevice::ReadOnly);
        in.seek(input.size()); // the routine starts from the beginning itself
        QBuffer out(&output);
        out.open(QIODevice::WriteOnly);
        int64_t total = 0;
        return DeflateStreamWithProgress(in, out, total, [&](int64_t running, bool& cancel) {
            calls.push_back(running);
            cancel = int(calls.size()) == cancelAt;
        });
    };
    // Empty input: one callback, a valid zlib stream of nothing.
    QByteArray output;
    std::vector<int64_t> calls;
    ASSERT_TRUE(deflate({}, output, calls, 0));
    EXPECT_EQ(calls, std::vector<int64_t>{0});
    ProcessResult r = runProcess("zlib-flate", {"-uncompress"}, 60000, output);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_EQ(output.left(1), QByteArray("\x78", 1));

    // 200,000 bytes: a callback after every 64 KiB read and the last, empty one.
    QByteArray input;
    for (int i = 0; i < 200000; ++i)
        input.append(char((i * 7919) >> 5));
    output.clear();
    calls.clear();
    ASSERT_TRUE(deflate(input, output, calls, 0));
    EXPECT_EQ(calls, (std::vector<int64_t>{65536, 131072, 196608, 200000, 200000}));
    r = runProcess("zlib-flate", {"-uncompress"}, 60000, output);
    EXPECT_EQ(r.out, input);

    // Cancelled at the first callback: false, nothing deflated, target as it was.
    output = "kept";
    calls.clear();
    QBuffer in;
    in.setData(input);
    in.open(QIODevice::ReadOnly);
    QBuffer out(&output);
    out.open(QIODevice::Append);
    int64_t total = 0;
    EXPECT_FALSE(DeflateStreamWithProgress(in, out, total, [&](int64_t running, bool& cancel) {
        calls.push_back(running);
        cancel = true;
    }));
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(output, "kept");
    // Cancelled later: the target is cut back as well.
    output = "kept";
    calls.clear();
    EXPECT_FALSE(deflate(input, output, calls, 3));
    EXPECT_TRUE(output.isEmpty());

    // The probe: one line per callback, exit 5 and no OUT when cancelled.
    ASSERT_TRUE(writeFileBytes(file("in.bin"), input));
    r = runProbe({"deflate", file("in.bin"), file("out.z")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "65536\n131072\n196608\n200000\n200000\n");
    EXPECT_EQ(runProcess("zlib-flate", {"-uncompress"}, 60000, readFileBytes(file("out.z"))).out, input);
    r = runProbe({"deflate", file("in.bin"), file("cancelled.z"), "--cancel-at", "2"});
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.out, "65536\n131072\n");
    EXPECT_FALSE(QFile::exists(file("cancelled.z")));
}

// The lines of the foundation's services that the manager relies on:
// ExtractFromZip true when at least one matching entry was extracted,
// existing files overwritten, no password prompts, entries written without
// their folder names; ListZipEntries adds the names with their folder parts
// and returns their number, 0 when the archive cannot be read.
TEST_F(ZipRoutines, ContractOfTheFoundationServices)
{
    ASSERT_TRUE(writeArchive(file("addon.zip"), "zip",
                             {{"OCR/tessdata/eng.traineddata", "eng"}, {"OCR/libtess.so", "lib"}}));
    QStringList names;
    ASSERT_EQ(ListZipEntries(file("addon.zip"), names), 2);
    EXPECT_EQ(names, (QStringList{"OCR/tessdata/eng.traineddata", "OCR/libtess.so"}));
    // The installer extracts each listed entry in turn and stops at the first failure.
    const QString temp = file("temp");
    QDir().mkpath(temp);
    ASSERT_TRUE(writeFileBytes(temp + "/eng.traineddata", "older"));
    for (const QString& entry : names)
        ASSERT_TRUE(ExtractFromZip(file("addon.zip"), entry, temp)) << entry.toStdString();
    EXPECT_EQ(treeOf(temp), (QStringList{"eng.traineddata", "libtess.so"}));
    EXPECT_EQ(readFileBytes(temp + "/eng.traineddata"), "eng");
    QStringList none;
    EXPECT_EQ(ListZipEntries(file("nothing.zip"), none), 0);
}

// The entries of one extraction land together. A damaged entry ends the run:
// the entries before it are there whole, the damaged one and those after it
// are not, and files of their names keep what they held; a failed flush lands
// nothing. No temporary file is left either way.
TEST_F(ZipRoutines, ExtractedEntriesAppearWholeOrNotAtAll)
{
    TESSIVO_REQUIRE_TOOL("python3");
    // Ten stored entries; in bad.zip one byte of the sixth entry's data is changed.
    const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1] + '/good.zip', 'w', zipfile.ZIP_STORED)\n"
        "for i in range(1, 11):\n"
        "    z.writestr('d/e%d.txt' % i, ('new e%d ' % i) * 50)\n"
        "z.close()\n"
        "b = bytearray(open(sys.argv[1] + '/good.zip', 'rb').read())\n"
        "b[b.find(b'new e6 ') + 100] ^= 0x20\n"
        "open(sys.argv[1] + '/bad.zip', 'wb').write(b)\n");
    ASSERT_TRUE(writeFileBytes(file("make.py"), script.toUtf8()));
    const ProcessResult py = runProcess("python3", {file("make.py"), dir});
    ASSERT_EQ(py.exitCode, 0) << py.err.toStdString();
    struct Case {
        const char* archive;
        bool failFlush;
        int landed; // entries e1 .. eN
    } cases[] = {{"good.zip", false, 10}, {"bad.zip", false, 5}, {"good.zip", true, 0}};
    const QList<int> old{2, 6, 9};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + (c.failFlush ? " failed flush" : ""));
        const QString out = file("out");
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        for (int i : old)
            ASSERT_TRUE(writeFileBytes(out + QStringLiteral("/e%1.txt").arg(i), "old"));
        std::optional<TFailedLanding> failure;
        if (c.failFlush)
            failure.emplace();
        QStringList written;
        const bool ok = ExtractFromZip(file(c.archive), "*", out, {}, &written);
        failure.reset();
        EXPECT_EQ(ok, c.landed > 0);
        EXPECT_EQ(written.size(), c.landed);
        int files = 0;
        for (int i = 1; i <= 10; ++i) {
            const QString name = out + QStringLiteral("/e%1.txt").arg(i);
            if (i <= c.landed)
                EXPECT_EQ(readFileBytes(name), QStringLiteral("new e%1 ").arg(i).repeated(50).toUtf8()) << i;
            else if (old.contains(i))
                EXPECT_EQ(readFileBytes(name), "old") << i;
            else
                EXPECT_FALSE(QFile::exists(name)) << i;
            files += QFile::exists(name) ? 1 : 0;
        }
        EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), files);
    }
}
