// The archive kind by name, the plain leaf of outside names, and the output
// helper replacing a link instead of writing through it.

#include "core/files/SafeLeafName.h"
#include "core/files/SafeOutput.h"
#include "imaging/archive/QuorZipUnZip.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tessivo;
using namespace tessivo::imaging;

TEST(ArchiveKind, ByExtensionAndVolumeRule)
{
    const QString defaults = QString::fromLatin1(DefaultArchiveExtensions);
    const QString comics = QString::fromLatin1(ComicBookArchiveExtensions);
    // list is a reference to one of the two strings above, so those must outlive the table. The
    // volume rows show that the number is read as a value: part1, part01 and part001 open a set,
    // part2 and part10 do not. Without digits, as in party or part, the name is an ordinary RAR.
    struct Case {
        const char* name;
        const QString& list;
        int kind;
    } cases[] = {
        {"book.part2.rar", defaults, akNone},
        {"book.part1.rar", defaults, akRar},
        {"book.part01.rar", defaults, akRar},
        {"book.part001.rar", defaults, akRar},
        {"book.PART1.RAR", defaults, akRar},
        {"book.part10.rar", defaults, akNone},
        {"book.party.rar", defaults, akRar},
        {"book.part.rar", defaults, akRar},
        {"book.rar", defaults, akRar},
        {"x.tar.gz", defaults, akTar},
        {"x.tgz", defaults, akNone},
        {"PICS.ZIP", defaults, akZip},
        {"data.Z", defaults, akTar},
        {"data.z", defaults, akTar},
        {"a.bz2", defaults, akTar},
        {"a.cpio", defaults, akTar},
        {"a.rpm", defaults, akTar},
        {"a.deb", defaults, akTar},
        {"a.gzip", defaults, akTar},
        {"a.7z", defaults, akSevenZip},
        {"a.pdz", defaults, akSevenZip},
        {"a.ace", defaults, akAce},
        {"noext", defaults, akNone},
        {"dir.zip/file", defaults, akNone},
        {"book.cbz", defaults, akNone}, // the default list has no comic books
        {"book.cbz", comics, akZip},
        {"book.CBR", comics, akRar},
        {"book.part2.cbr", comics, akRar}, // only ".partN.rar" names are volumes
        {"book.cb7", comics, akSevenZip},
        {"book.cbt", comics, akTar},
        {"book.cba", comics, akAce},
        {"doc.epub", comics, akZip},
        {"doc.xps", comics, akZip},
        {"doc.oxps", comics, akZip},
        {"doc.docx", comics, akZip},
        {"doc.pptx", comics, akZip},
        {"doc.xlsx", comics, akZip},
        {"x.zip", comics, akNone},
        {"x.rar", comics, akNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ArchiveKindOf(QString::fromUtf8(c.name), c.list), c.kind) << c.name;

    TQuorZipUnZip helper(false, 0);
    EXPECT_EQ(helper.GetArchiveKind("x.part1.rar"), akRar);
    EXPECT_EQ(helper.GetArchiveKind("x.cbz"), akNone);
    // The new list replaces the old one instead of adding to it, which is why x.zip is no archive
    // afterwards.
    helper.SetSupportedExtensions(comics);
    EXPECT_EQ(helper.GetArchiveKind("x.cbz"), akZip);
    EXPECT_EQ(helper.GetArchiveKind("x.zip"), akNone);
}

TEST(ArchiveKind, SafeLeafNames)
{
    // Both kinds of slash separate folders, and each leading dash turns into an underscore while
    // later ones stay. Control characters go before the dots are judged: ".\x01." becomes ".." and
    // so ends up empty, the result for a name without a usable leaf.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"page.png", "page.png"},
        {"../x", "x"},
        {"/abs", "abs"},
        {"a\\..\\b", "b"},
        {"dir/sub/p.jpg", "p.jpg"},
        {"dir\\p.jpg", "p.jpg"},
        {"..", ""},
        {".", ""},
        {"dir/", ""},
        {"", ""},
        {"-rf", "_rf"},
        {"--x.png", "__x.png"},
        {"a-b", "a-b"},
        {"c\x01" "d\x7f.png", "cd.png"},
        {".\x01.", ""},
        {"it's \"q\".png", "it's \"q\".png"},
        {".hidden", ".hidden"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeLeafName(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    // Built from QChar values because a C string would end at the zero character. 0x85 is a
    // control character above the ASCII range and is dropped too.
    EXPECT_EQ(SafeLeafName(QString(QChar(0)) + "x" + QChar(0x85)), "x");
    EXPECT_EQ(SafeLeafName(QStringLiteral("ordner/café.png")), QStringLiteral("café.png"));
}

TEST(ArchiveKind, OutputReplacesALinkItselfWhenAsked)
{
    const QString dir = test::testTempDir();
    const QString outside = dir + "/outside.txt";
    ASSERT_TRUE(test::writeFileBytes(outside, "keep"));
    const QString link = dir + "/page.png";
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(link).constData()), 0);

    TSafeOutputOptions options;
    // With this option the link itself gives way to a new file, and the file it pointed to keeps
    // its content.
    options.replaceLink = true;
    int error = 0;
    ASSERT_TRUE(WriteFileSafely(link, "new data", options, &error)) << error;
    EXPECT_EQ(test::readFileBytes(outside), "keep");
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(test::readFileBytes(link), "new data");

    // A dangling link is replaced too, and nothing appears where it pointed.
    const QString dangling = dir + "/dangling.png";
    ASSERT_EQ(::symlink(QFile::encodeName(dir + "/nowhere").constData(), QFile::encodeName(dangling).constData()), 0);
    ASSERT_TRUE(WriteFileSafely(dangling, "x", options));
    // Writing through the dangling link would have created its target, so the target must still be
    // absent.
    EXPECT_FALSE(QFile::exists(dir + "/nowhere"));
    EXPECT_FALSE(QFileInfo(dangling).isSymLink());

    // Without the option the link is written through, as before.
    const QString link2 = dir + "/through.png";
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(link2).constData()), 0);
    // This step comes last because it changes outside.txt, which the first check expects to hold
    // "keep".
    ASSERT_TRUE(WriteFileSafely(link2, "changed"));
    EXPECT_EQ(test::readFileBytes(outside), "changed");
    EXPECT_TRUE(QFileInfo(link2).isSymLink());
}
