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

class IconsTest : public ::testing::Test {
protected:
    void SetUp() override { tessivo::test::ensureApplication(); }
};

QByteArray imageBytes(const char* format)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return data;
}

int opaquePixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0;
    return count;
}

// Files whose contents agree with their names, so that GIO, which also looks
// inside, names the same type as the name alone does.
struct TypedFile {
    const char* name;
    QByteArray data;
};

std::vector<TypedFile> typedFiles()
{
    const ProcessResult zip = tessivo::test::runProcess(
        "python3", {"-c", "import io,sys,zipfile;b=io.BytesIO();z=zipfile.ZipFile(b,'w');"
                          "z.writestr('a.txt','x');z.close();sys.stdout.buffer.write(b.getvalue())"});
    const ProcessResult tar = tessivo::test::runProcess(
        "python3", {"-c", "import io,sys,tarfile;b=io.BytesIO();t=tarfile.open(fileobj=b,mode='w');"
                          "i=tarfile.TarInfo('a.txt');i.size=1;t.addfile(i,io.BytesIO(b'x'));t.close();"
                          "sys.stdout.buffer.write(b.getvalue())"});
    const ProcessResult gzip = tessivo::test::runProcess(
        "python3", {"-c", "import gzip,sys;sys.stdout.buffer.write(gzip.compress(b'plain text'))"});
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
    };
}

// GIO's icon names of a file, symbolic ones left out.
QStringList gioIconNames(const QString& file)
{
    const ProcessResult r = tessivo::test::runProcess("gio", {"info", "-a", "standard::icon", file});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const QByteArray& line : r.out.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith("standard::icon:"))
            continue;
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
    TSystemImageList& list = icons.SystemImages();
    for (const TypedFile& f : typedFiles()) {
        SCOPED_TRACE(f.name);
        ASSERT_FALSE(f.data.isEmpty());
        const QString file = folder + '/' + f.name;
        ASSERT_TRUE(tessivo::test::writeFileBytes(file, f.data));
        const QStringList gio = gioIconNames(file);
        ASSERT_GE(gio.size(), 2);

        const QStringList ours = IconNamesOfType(
            QMimeDatabase().mimeTypeForFile(QString(f.name), QMimeDatabase::MatchExtension));
        // Ours end in the generic file icon when GIO's do not.
        QStringList expected = gio;
        if (!expected.contains(GenericFileIconName))
            expected << GenericFileIconName;
        EXPECT_EQ(ours, expected);

        // The icon taken is the first of them that the theme has.
        QString first;
        for (const QString& n : expected)
            if (ThemeHasIcon(n)) {
                first = n;
                break;
            }
        const QString ext = QFileInfo(file).suffix();
        const TIconLookup lookup = icons.LookUpIcon("*." + ext);
        EXPECT_FALSE(lookup.hit);
        EXPECT_EQ(lookup.iconName, first.isEmpty() ? GenericFileIconName : first);
        EXPECT_EQ(list.IconName(lookup.index), lookup.iconName);
        EXPECT_EQ(lookup.namesTried, expected.mid(0, first.isEmpty() ? expected.size()
                                                                      : expected.indexOf(first) + 1));
        // Every spelling of the type names the same icon.
        EXPECT_EQ(icons.GetIconIndex("." + ext), lookup.index);
        EXPECT_EQ(icons.GetIconIndex(f.name), lookup.index);
        EXPECT_EQ(icons.GetIconIndex(file), lookup.index);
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
    EXPECT_FALSE(ThemeHasIcon("no-such-icon-name-zyxwv"));
}

TEST_F(IconsTest, SecondLookupOfAKeyAsksTheDatabaseNoMore)
{
    TFileAssociationIcons icons;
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
    EXPECT_EQ(TFileAssociationIcons::MimeDatabaseQueries(), before + 3);

    // Another cache shares the image list but not the cache.
    TFileAssociationIcons other;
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
    EXPECT_EQ(empty.namesTried.last(), empty.iconName);
    EXPECT_EQ(empty.index, icons.GetIconIndex(UnknownTypeProbe));
    EXPECT_EQ(empty.index, icons.GetIconIndex("*.zyxwv-not-a-type"));
    EXPECT_NE(empty.index, icons.GetIconIndex(".pdf"));
    const int before = TFileAssociationIcons::MimeDatabaseQueries();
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
    const int before = TFileAssociationIcons::MimeDatabaseQueries();
    EXPECT_EQ(icons.GetPIDLIconIndex(file), icons.GetIconIndex("*.pdf"));
    EXPECT_EQ(icons.GetPIDLIconIndex(file), icons.GetIconIndex("*.pdf"));
    EXPECT_EQ(TFileAssociationIcons::MimeDatabaseQueries(), before + 3);

    // Any name can carry an index of the caller's choice.
    icons.AddIconIndex("DBIndex", drive);
    icons.AddIconIndex("_OpenFile_", icons.OpenFolderIcon);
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
    const ProcessResult r = tessivo::test::runProbe({"icon", "a.pdf", "b.PDF", "c.pdf", "README", "x.tar.gz"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 5) << r.out.toStdString();
    QList<QList<QByteArray>> fields;
    for (const QByteArray& line : lines) {
        fields << line.split('\t');
        ASSERT_EQ(fields.last().size(), 4) << line.toStdString();
    }
    EXPECT_EQ(fields[0][0], ".pdf");
    EXPECT_EQ(fields[0][2], "miss");
    EXPECT_TRUE(fields[0][3].startsWith("application-pdf")) << fields[0][3].toStdString();
    EXPECT_EQ(fields[1][0], ".PDF");
    EXPECT_EQ(fields[1][2], "miss");
    EXPECT_EQ(fields[1][1], fields[0][1]);
    EXPECT_EQ(fields[2][0], ".pdf");
    EXPECT_EQ(fields[2][2], "hit");
    EXPECT_EQ(fields[2][1], fields[0][1]);
    EXPECT_EQ(fields[2][3], fields[0][3]);
    EXPECT_EQ(fields[3][0], "");
    EXPECT_EQ(fields[3][2], "miss");
    EXPECT_TRUE(fields[3][3].startsWith("application-octet-stream")) << fields[3][3].toStdString();
    EXPECT_EQ(fields[4][0], ".gz");
    EXPECT_TRUE(fields[4][3].startsWith("application-gzip")) << fields[4][3].toStdString();
    bool ok = false;
    for (const auto& f : fields) {
        f[1].toInt(&ok);
        EXPECT_TRUE(ok) << f[1].toStdString();
    }
}

} // namespace
