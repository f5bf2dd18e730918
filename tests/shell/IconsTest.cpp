// File-type icons: the MIME database and the icon theme decide, GIO (the
// desktop's own file-information tool) is the oracle for the names.

#include "core/shell/FileAssociationIcons.h"

#include "TestSupport.h"
#include "../ui/UiTestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMimeDatabase>
#include <gtest/gtest.h>

using namespace tessivo;
using tessivo::test::ProcessResult;

namespace {

// Checks the icon names, image indexes and cache hits that TFileAssociationIcons and
// TSystemImageList give against GIO, the icon theme and fixed expectations. typedFiles supplies
// names with matching contents; the GIO comparison writes them to a temporary folder, reads GIO's
// answer through gioIconNames and looks up the same names in the cache. Caches share one image
// list and the MIME query counter is static, so the tests compare indexes with each other and
// counts with an earlier reading, not with fixed numbers. The probe test at the end runs a
// separate process and parses its output instead of calling the classes.
class IconsTest : public ::testing::Test {
protected:
    void SetUp() override { tessivo::test::ensureApplication(); }
};

// The result of save is not looked at here: a format that Qt cannot write leaves the array empty,
// and the check for empty data in TypeIconNamesAgreeWithGio then stops the test.
QByteArray imageBytes(const char* format)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray data;
    // The buffer writes straight into data, so data has to be declared first and outlive it.
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return data;
}

// Counts every pixel with an alpha above 0, so half-transparent edges count too. A fully
// transparent 16 x 16 image gives 0 of 256.
int opaquePixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0;
    return count;
}

// Files whose contents agree with their names, so that GIO, which also looks
// inside, names the same type as the name alone does. byExtension: the
// extension alone names the same type (else a literal name or a longer
// pattern decides).
struct TypedFile {
    const char* name;
    QByteArray data;
    bool byExtension = true;
};

std::vector<TypedFile> typedFiles()
{
    // The archives are built in memory and written to sys.stdout.buffer, since the text layer of
    // stdout does not take bytes. A script that fails before writing leaves out empty, which the
    // caller's check for empty data catches.
    const ProcessResult zip = tessivo::test::runProcess(
        "python3", {"-c", "import io,sys,zipfile;b=io.BytesIO();z=zipfile.ZipFile(b,'w');"
                          "z.writestr('a.txt','x');z.close();sys.stdout.buffer.write(b.getvalue())"});
    // The member's size has to be set by hand: tarfile copies just that many bytes, and a new
    // TarInfo starts at 0, which would store an empty a.txt.
    const ProcessResult tar = tessivo::test::runProcess(
        "python3", {"-c", "import io,sys,tarfile;b=io.BytesIO();t=tarfile.open(fileobj=b,mode='w');"
                          "i=tarfile.TarInfo('a.txt');i.size=1;t.addfile(i,io.BytesIO(b'x'));t.close();"
                          "sys.stdout.buffer.write(b.getvalue())"});
    const ProcessResult gzip = tessivo::test::runProcess(
        "python3", {"-c", "import gzip,sys;sys.stdout.buffer.write(gzip.compress(b'plain text'))"});
    // A whole tar is compressed here, not plain text as for text.gz, so that the contents also fit
    // the longer pattern of archive.tar.gz.
    const ProcessResult tarGz = tessivo::test::runProcess(
        "python3", {"-c", "import gzip,io,sys,tarfile;b=io.BytesIO();t=tarfile.open(fileobj=b,mode='w');"
                          "i=tarfile.TarInfo('a.txt');i.size=1;t.addfile(i,io.BytesIO(b'x'));t.close();"
                          "sys.stdout.buffer.write(gzip.compress(b.getvalue()))"});
    // The start of a core dump's ELF header.
    const QByteArray elfCore("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x04\0", 18);
    // Data with zero bytes inside is given with its length, because a QByteArray made from a bare
    // literal ends at the first zero. "Core" starts with one and would come out empty.
    return {
        {"doc.pdf", "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n"},
        {"notes.txt", "plain text\n"},
        {"table.csv", "a,b\n1,2\n"},
        {"page.html", "<!DOCTYPE html>\n<html><body>x</body></html>\n"},
        {"data.xml", "<?xml version=\"1.0\"?>\n<a/>\n"},
        {"data.json", "{\"a\": 1}\n"},
        {"picture.png", imageBytes("PNG")},
        {"photo.jpg", imageBytes("JPEG")},
        {"drawing.svg", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n"},
        {"archive.zip", zip.out},
        {"archive.tar", tar.out},
        {"text.gz", gzip.out},
        // Whole names: literal names, case-insensitive unless the database
        // says otherwise, and patterns longer than an extension.
        {"CMakeLists.txt", "cmake_minimum_required(VERSION 3.16)\nproject(x)\n", false},
        {"Makefile", "all:\n\ttrue\n", false},
        {"README", "Read me first.\n", false},
        {"core", elfCore, false},
        {"archive.tar.gz", tarGz.out, false},
        // The heavier "*.txt" wins over "README*".
        {"README.txt", "Read me first.\n"},
        // "core" is a case-sensitive literal: "Core" has no type.
        {"Core", QByteArray("\0\x01\x02\x03binary\xff\xfe", 12), false},
    };
}

// GIO's icon names of a file, symbolic ones left out.
QStringList gioIconNames(const QString& file)
{
    // A failure here cannot end the test, as ASSERT needs a function returning void. The caller
    // stops instead when it gets fewer than two names.
    const ProcessResult r = tessivo::test::runProcess("gio", {"info", "-a", "standard::icon", file});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const QByteArray& line : r.out.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith("standard::icon:"))
            continue;
        // "standard::icon:" is 15 characters long, so mid(15) leaves the bare list. From
        // "standard::icon: a, a-symbolic, b" the result is a and b, with GIO's order kept, because
        // the order is the order of preference.
        QStringList names;
        for (const QByteArray& n : trimmed.mid(15).split(','))
            if (!n.trimmed().endsWith("-symbolic"))
                names << QString::fromUtf8(n.trimmed());
        return names;
    }
    return {};
}

TEST_F(IconsTest, TypeIconNamesAgreeWithGio)
{
    TESSIVO_REQUIRE_TOOL("gio");
    TESSIVO_REQUIRE_TOOL("python3");
    const QString folder = tessivo::test::testTempDir() + "/types";
    ASSERT_TRUE(QDir().mkpath(folder));
    TFileAssociationIcons icons;
    // A reference to the shared list, in which the indexes returned by icons are looked up.
    TSystemImageList& list = icons.SystemImages();
    for (const TypedFile& f : typedFiles()) {
        SCOPED_TRACE(f.name);
        ASSERT_FALSE(f.data.isEmpty());
        const QString file = folder + '/' + f.name;
        // The contents matter to GIO alone; our side is asked by name in both lookups below.
        ASSERT_TRUE(tessivo::test::writeFileBytes(file, f.data));
        const QStringList gio = gioIconNames(file);
        // Besides expecting a type name and a generic one, this keeps an empty list from reaching
        // expected.last() below.
        ASSERT_GE(gio.size(), 2);

        // MatchExtension decides by name without opening anything, so the bare name need not exist
        // in the working directory.
        const QStringList ours = IconNamesOfType(
            QMimeDatabase().mimeTypeForFile(QString(f.name), QMimeDatabase::MatchExtension));
        // Both end with the media type's generic icon.
        const QStringList& expected = gio;
        EXPECT_EQ(ours, expected);

        // The icon taken is the first of them that the theme has.
        QString first;
        // first stays empty when the theme has none of the names; the checks below then expect the
        // last, generic name and skip the look at the pixels.
        for (const QString& n : expected)
            if (ThemeHasIcon(n)) {
                first = n;
                break;
            }
        // Looked up by the whole name, as a list of files does.
        const TIconLookup lookup = icons.LookUpIcon(f.name);
        // A miss is certain because the cache is new in this test and no name in the table
        // repeats; "core" and "Core" are separate keys.
        EXPECT_FALSE(lookup.hit);
        EXPECT_EQ(lookup.iconName, first.isEmpty() ? expected.last() : first);
        EXPECT_EQ(list.IconName(lookup.index), lookup.iconName);
        // The search stops at the name it takes. With names a, b, c and only b and c in the theme,
        // indexOf gives 1 and the names tried are a and b; with none in the theme, all three.
        EXPECT_EQ(lookup.namesTried, expected.mid(0, first.isEmpty() ? expected.size()
                                                                      : expected.indexOf(first) + 1));
        EXPECT_EQ(icons.GetIconIndex(file), lookup.index) << "a path counts by its file name";
        // suffix() is the part after the last dot: "gz" for archive.tar.gz and empty for Makefile,
        // which therefore has no extension to compare.
        const QString ext = QFileInfo(file).suffix();
        // For CMakeLists.txt, for instance, the whole name leads to text-x-cmake first, while
        // "*.txt" leads to text-plain.
        if (f.byExtension) {
            // Every spelling of the type names the same icon.
            EXPECT_EQ(icons.GetIconIndex("." + ext), lookup.index);
            EXPECT_EQ(icons.GetIconIndex("*." + ext), lookup.index);
        } else if (!ext.isEmpty()) {
            // The extension alone names another type.
            EXPECT_NE(icons.LookUpIcon("*." + ext).namesTried.first(), lookup.namesTried.first());
        }
        if (!first.isEmpty()) {
            const QPixmap pixmap = list.Pixmap(lookup.index);
            EXPECT_EQ(pixmap.size(), QSize(16, 16));
            EXPECT_GT(opaquePixels(pixmap.toImage()), 16) << "blank icon";
        }
    }
}

TEST_F(IconsTest, ThemeIsThePlatformsElseAdwaita)
{
    // The offscreen platform names no theme.
    if (!QFileInfo::exists("/usr/share/icons/Adwaita/index.theme"))
        GTEST_SKIP() << "adwaita-icon-theme is not installed; test skipped";
    EXPECT_EQ(ChooseIconTheme(), "Adwaita");
    EXPECT_EQ(QIcon::themeName(), "Adwaita");
    EXPECT_TRUE(QIcon::themeSearchPaths().contains("/usr/share/icons"));
    EXPECT_TRUE(ThemeHasIcon("folder"));
    // The expected names in the other tests rest on ThemeHasIcon, so it also has to answer no for
    // a name that does not exist.
    EXPECT_FALSE(ThemeHasIcon("no-such-icon-name-zyxwv"));
}

TEST_F(IconsTest, SecondLookupOfAKeyAsksTheDatabaseNoMore)
{
    TFileAssociationIcons icons;
    // Read after the cache is made, so that queries made by its constructor or by earlier tests do
    // not count.
    const int before = TFileAssociationIcons::MimeDatabaseQueries();
    const TIconLookup first = icons.LookUpIcon(".txt");
    EXPECT_FALSE(first.hit);
    EXPECT_EQ(TFileAssociationIcons::MimeDatabaseQueries(), before + 1);
    const TIconLookup second = icons.LookUpIcon(".txt");
    EXPECT_TRUE(second.hit);
    EXPECT_EQ(second.index, first.index);
    EXPECT_EQ(second.namesTried, first.namesTried);
    EXPECT_EQ(TFileAssociationIcons::MimeDatabaseQueries(), before + 1);

    // Cached per text as given: another spelling is its own key, same icon.
    const TIconLookup star = icons.LookUpIcon("*.txt");
    EXPECT_FALSE(star.hit);
    EXPECT_EQ(star.index, first.index);
    const TIconLookup upper = icons.LookUpIcon(".TXT");
    EXPECT_FALSE(upper.hit);
    EXPECT_EQ(upper.index, first.index);
    // Three keys, three misses, one query each: ".txt", "*.txt" and ".TXT". The repeated ".txt"
    // added none.
    EXPECT_EQ(TFileAssociationIcons::MimeDatabaseQueries(), before + 3);

    // Another cache shares the image list but not the cache.
    TFileAssociationIcons other;
    // The addresses are compared: it must be the same list object, or an index from one cache
    // would mean nothing to the other.
    EXPECT_EQ(&other.SystemImages(), &icons.SystemImages());
    EXPECT_FALSE(other.LookUpIcon(".txt").hit);
    EXPECT_EQ(other.GetIconIndex(".txt"), first.index);
}

TEST_F(IconsTest, EmptyTextGivesTheUnknownTypeIcon)
{
    TFileAssociationIcons icons;
    const TIconLookup empty = icons.LookUpIcon("");
    EXPECT_FALSE(empty.hit);
    EXPECT_EQ(empty.namesTried.first(), "application-octet-stream");
    // The name taken is the last one tried, whether the search found it in the theme or fell back
    // to it.
    EXPECT_EQ(empty.namesTried.last(), empty.iconName);
    EXPECT_EQ(empty.index, icons.GetIconIndex(UnknownTypeProbe));
    EXPECT_EQ(empty.index, icons.GetIconIndex("*.zyxwv-not-a-type"));
    EXPECT_NE(empty.index, icons.GetIconIndex(".pdf"));
    const int before = TFileAssociationIcons::MimeDatabaseQueries();
    // The empty text is a cache key like any other, so asking again costs no query.
    EXPECT_TRUE(icons.LookUpIcon("").hit);
    EXPECT_EQ(TFileAssociationIcons::MimeDatabaseQueries(), before);
    if (ThemeHasIcon(GenericFileIconName)) {
        EXPECT_EQ(empty.iconName, GenericFileIconName);
    }
}

TEST_F(IconsTest, FoldersDrivesAndAddedNames)
{
    TFileAssociationIcons icons;
    TSystemImageList& list = icons.SystemImages();
    EXPECT_EQ(list.IconName(icons.OpenFolderIcon), "folder-open");
    EXPECT_EQ(list.IconName(icons.ClosedFolderIcon), "folder");
    EXPECT_NE(icons.OpenFolderIcon, icons.ClosedFolderIcon);
    if (ThemeHasIcon("folder")) {
        EXPECT_EQ(list.Pixmap(icons.ClosedFolderIcon).size(), QSize(16, 16));
    }

    // The name ends in .pdf on purpose: an existing folder must get the folder icon, not that of
    // the type its name suggests.
    const QString folder = tessivo::test::testTempDir() + "/a folder.pdf";
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(icons.GetPIDLIconIndex(folder), icons.ClosedFolderIcon);
    const int drive = icons.GetPIDLIconIndex("/");
    EXPECT_EQ(list.IconName(drive), "drive-harddisk");
    EXPECT_EQ(icons.GetIconIndex("/"), drive);
    EXPECT_EQ(icons.GetIconIndex("//"), drive);

    // A file path is named by its type and never cached.
    const QString file = tessivo::test::testTempDir() + "/report.pdf";
    ASSERT_TRUE(tessivo::test::writeFileBytes(file, "%PDF-1.4\n"));
    // The two path lookups cost one query each, as they are not cached. "*.pdf" costs one the
    // first time and none the second, which makes 3.
    const int before = TFileAssociationIcons::MimeDatabaseQueries();
    EXPECT_EQ(icons.GetPIDLIconIndex(file), icons.GetIconIndex("*.pdf"));
    EXPECT_EQ(icons.GetPIDLIconIndex(file), icons.GetIconIndex("*.pdf"));
    EXPECT_EQ(TFileAssociationIcons::MimeDatabaseQueries(), before + 3);

    // Any name can carry an index of the caller's choice.
    icons.AddIconIndex("DBIndex", drive);
    icons.AddIconIndex("_OpenFile_", icons.OpenFolderIcon);
    // Read after the names are added, so the unchanged count shows that added names are answered
    // without the MIME database.
    const int queries = TFileAssociationIcons::MimeDatabaseQueries();
    const TIconLookup added = icons.LookUpIcon("DBIndex");
    EXPECT_TRUE(added.hit);
    EXPECT_EQ(added.index, drive);
    EXPECT_EQ(icons.GetIconIndex("_OpenFile_"), icons.OpenFolderIcon);
    EXPECT_EQ(TFileAssociationIcons::MimeDatabaseQueries(), queries);
    // It replaces what was cached.
    icons.AddIconIndex(".pdf", icons.ClosedFolderIcon);
    EXPECT_EQ(icons.GetIconIndex(".pdf"), icons.ClosedFolderIcon);
}

TEST_F(IconsTest, ImageListIsSharedAndIndexedByName)
{
    TSystemImageList& list = TSystemImageList::Instance();
    const int a = list.IndexOfIcon("text-x-generic");
    EXPECT_EQ(list.IndexOfIcon("text-x-generic"), a);
    const int b = list.IndexOfIcon("image-x-generic");
    EXPECT_NE(a, b);
    // Indexes are positions from 0, so Count() itself is the first one out of range. Out-of-range
    // indexes, negative ones included, give empty values below instead of failing.
    EXPECT_GT(list.Count(), qMax(a, b));
    EXPECT_EQ(list.IconName(-1), QString());
    EXPECT_EQ(list.IconName(list.Count()), QString());
    EXPECT_TRUE(list.Pixmap(list.Count()).isNull());
    EXPECT_TRUE(list.Icon(-1).isNull());
    EXPECT_EQ(TSystemImageList::IconSize, 16);
}

// tessivo-probe icon NAME...
TEST(IconProbe, PrintsKeyIndexHitAndNamesTried)
{
    // One run shares one cache among its arguments. "/docs/a.pdf" is keyed by its file name, so
    // the later "a.pdf" is a hit, while "b.PDF" and ".pdf" are keys of their own and miss.
    const ProcessResult r = tessivo::test::runProbe({"icon", "/docs/a.pdf", "b.PDF", "a.pdf", "README",
                                                     "x.tar.gz", "CMakeLists.txt", "notes.txt", ".pdf",
                                                     "no-such-type"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    // One line for each of the nine arguments. The loop below indexes want by line number, so the
    // arguments, this count and want have to change together.
    ASSERT_EQ(lines.size(), 9) << r.out.toStdString();
    QList<QList<QByteArray>> fields;
    for (const QByteArray& line : lines) {
        fields << line.split('\t');
        // The fields are key, index, hit or miss, and the comma-separated names tried. An
        // assertion is needed because they are read by position below.
        ASSERT_EQ(fields.last().size(), 4) << line.toStdString();
    }
    // key, hit, the first icon name tried (the type's own)
    const struct {
        const char* key;
        const char* hit;
        const char* firstName;
    } want[] = {
        {"a.pdf", "miss", "application-pdf"},
        {"b.PDF", "miss", "application-pdf"},
        {"a.pdf", "hit", "application-pdf"},
        {"README", "miss", "text-x-readme"},
        {"x.tar.gz", "miss", "application-x-compressed-tar"},
        {"CMakeLists.txt", "miss", "text-x-cmake"},
        {"notes.txt", "miss", "text-plain"},
        {".pdf", "miss", "application-pdf"},
        {"no-such-type", "miss", "application-octet-stream"},
    };
    for (qsizetype i = 0; i < fields.size(); ++i) {
        SCOPED_TRACE(lines[i].toStdString());
        EXPECT_EQ(fields[i][0], want[i].key);
        EXPECT_EQ(fields[i][2], want[i].hit);
        EXPECT_EQ(fields[i][3].split(',').first(), want[i].firstName);
        bool ok = false;
        // The index depends on the order in which images enter the list, so it only has to be a
        // number here; the comparisons after the loop check which lines share one.
        fields[i][1].toInt(&ok);
        EXPECT_TRUE(ok) << fields[i][1].toStdString();
    }
    // One type, one image: the spellings of PDF share it; a hit repeats the miss.
    EXPECT_EQ(fields[1][1], fields[0][1]);
    EXPECT_EQ(fields[2][1], fields[0][1]);
    EXPECT_EQ(fields[2][3], fields[0][3]);
    EXPECT_EQ(fields[7][1], fields[0][1]);
}

} // namespace
