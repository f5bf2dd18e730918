// `cmake --install` into a temporary prefix, then the installed program used
// as the desktop uses it: the desktop entry passes desktop-file-validate, the
// thumbnailer runs as a file manager runs it (its entry's Exec line) and
// draws what pdftoppm draws, and the bus starts the installed services from
// their activation files.

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QUrl>

#include <gtest/gtest.h>

using namespace tessivo::test;

namespace {

// A file that cannot be opened gives an empty string. The callers then find no key in it, and the
// comparison with the expected value fails instead of the helper.
QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The value of key in an entry file's text.
QString entryValue(const QString& text, const QString& key)
{
    // The '=' belongs to the match, so the key Exec is not found in a line that starts with
    // TryExec or ExecStart. The first matching line wins whatever group it stands in: for
    // "Exec=/x/run %u" the key has 4 characters and mid(5) gives "/x/run %u".
    for (const QString& line : text.split('\n'))
        if (line.startsWith(key + '='))
            return line.mid(key.size() + 1);
    // A missing key and a key with an empty value look alike to the caller.
    return {};
}

// Mean difference per channel (0-255) of two pictures drawn on white at one size.
double meanDifference(QImage a, QImage b)
{
    // Transparent pixels are laid on white first, so a picture with an alpha channel compares with
    // one without. Both are then squeezed to 64 by 64, which lets pictures whose sides differ by a
    // pixel be compared point by point and evens out differences in edge smoothing.
    auto onWhite = [](const QImage& image) {
        QImage out(image.size(), QImage::Format_RGB32);
        out.fill(Qt::white);
        // The unnamed painter is destroyed at the end of this statement, so painting has ended
        // before the image is scaled.
        QPainter(&out).drawImage(0, 0, image);
        return out.scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    a = onWhite(a);
    b = onWhite(b);
    double sum = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    // The sum runs over 64 * 64 pixels with 3 channels each. Equal pictures give 0, and black
    // against white gives 255.
    return sum / (64.0 * 64.0 * 3.0);
}

// The install runs once for the whole suite and the tests share its result, so a test must not
// change anything below the prefix.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Set before the install is run, so prefix() has something to return even when the
        // assertion below fails.
        prefix_ = new QString(testTempDir() + "/prefix");
        // --prefix given here takes the place of the prefix the build tree was configured with, so
        // nothing is installed outside the temporary directory by way of that prefix.
        const ProcessResult r = runProcess(QStringLiteral(TESSIVO_CMAKE_COMMAND),
                                           {"--install", QStringLiteral(TESSIVO_BUILD_DIR), "--prefix", *prefix_}, 600000);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    static void TearDownTestSuite() { delete prefix_; }
    // Valid between SetUpTestSuite and TearDownTestSuite, as it dereferences the pointer without a
    // check.
    static QString prefix() { return *prefix_; }

private:
    static QString* prefix_;
};
QString* Installed::prefix_ = nullptr;

TEST_F(Installed, LayoutAndDesktopEntry)
{
    const QString dir = prefix() + "/lib/pdf-tessivo/";
    for (const char* name : {"PDF-Tessivo", "PDF-Tessivo-desktop", "TVo64", "pdftessivo-tool", "pdftessivo-thumbnailer",
                             "libPDFTessivo.so", "libPDFTessivo64.so", "libtessivo_pdfengine.so", "help/index.html"})
        EXPECT_TRUE(QFileInfo::exists(dir + name)) << name;
    for (const char* name : {"PDF-Tessivo", "pdftessivo-thumbnailer"}) {
        const QFileInfo link(prefix() + "/bin/" + name);
        EXPECT_TRUE(link.isSymLink()) << name;
        // Both sides are resolved to their canonical paths, so a relative link, or a temporary
        // directory that is itself reached through a link, still compares equal.
        EXPECT_EQ(link.canonicalFilePath(), QFileInfo(dir + name).canonicalFilePath());
    }
    EXPECT_FALSE(QFileInfo::exists(prefix() + "/etc"));

    const QString desktop = prefix() + "/share/applications/pdf-tessivo.desktop";
    // Asked for after the layout checks, which need no outside tool and have run by now.
    TESSIVO_REQUIRE_TOOL("desktop-file-validate");
    const ProcessResult valid = runProcess("desktop-file-validate", {desktop});
    EXPECT_EQ(valid.exitCode, 0) << valid.out.toStdString() << valid.err.toStdString();
    const QString text = readText(desktop);
    // The value is a list with semicolons. It is split so that a whole entry must match, not a
    // part of a longer type name.
    EXPECT_TRUE(entryValue(text, "MimeType").split(';').contains("application/pdf"));
    EXPECT_TRUE(entryValue(text, "MimeType").split(';').contains("image/png"));
    // %F stands for a list of files. The path before it carries the prefix given to the install
    // command, so the entry must follow that prefix.
    EXPECT_EQ(entryValue(text, "Exec"), prefix() + "/bin/PDF-Tessivo %F");
    EXPECT_TRUE(text.contains("[Desktop Action Manager]"));
    // The entry's icon is found by its name in the hicolor theme.
    const QString icon = prefix() + "/share/icons/hicolor/scalable/apps/" + entryValue(text, "Icon") + ".svg";
    ASSERT_TRUE(QFileInfo::exists(icon)) << icon.toStdString();
    TESSIVO_REQUIRE_TOOL("xmllint");
    EXPECT_EQ(runProcess("xmllint", {"--noout", icon}).exitCode, 0);
    EXPECT_TRUE(readText(icon).contains("<svg"));
}

// The thumbnailer as a file manager runs it: %s, %u and %o of its Exec line.
TEST_F(Installed, ThumbnailerDrawsWhatPdftoppmDraws)
{
    TESSIVO_REQUIRE_TOOL("pdftoppm");
    const QString corpus = corpusDir() + "/qpdf";
    if (!QFileInfo::exists(corpus + "/11-pages.pdf"))
        GTEST_SKIP() << "corpus not present: " << corpus.toStdString();
    const QString entry = readText(prefix() + "/share/thumbnailers/pdf-tessivo.thumbnailer");
    EXPECT_EQ(entryValue(entry, "MimeType"), "application/pdf;");
    // Split at plain spaces, without any quoting, so this holds while the installed path has no
    // space in it. Five words are the program and four arguments.
    QStringList exec = entryValue(entry, "Exec").split(' ');
    ASSERT_EQ(exec.size(), 5) << entry.toStdString();
    ASSERT_TRUE(QFileInfo(exec[0]).isExecutable());
    // The placeholders are replaced in this order on purpose of the text: a fully encoded URL has
    // '%' only before two hex digits, so putting it in for %u cannot create a new %o for the last
    // step.
    auto run = [&](const QString& input, const QString& out) {
        QStringList args = exec.mid(1);
        args.replaceInStrings("%s", "256");
        args.replaceInStrings("%u", QUrl::fromLocalFile(input).toString(QUrl::FullyEncoded));
        args.replaceInStrings("%o", out);
        return runProcess(exec[0], args);
    };
    for (const char* name : {"11-pages.pdf", "annotations-rotated-90.pdf", "appearances-a.pdf"}) {
        SCOPED_TRACE(name);
        const QString out = testTempDir() + "/" + name + ".png";
        const ProcessResult r = run(corpus + "/" + name, out);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QImage ours(out);
        ASSERT_FALSE(ours.isNull());
        // The size asked for is that of the longer side; the shorter one follows from the page's
        // shape.
        EXPECT_EQ(std::max(ours.width(), ours.height()), 256);
        const QString oracleBase = testTempDir() + "/" + name + "-oracle";
        // With -singlefile the page number is left out of the output name, so the picture is found
        // at oracleBase plus ".png".
        ASSERT_EQ(runProcess("pdftoppm", {"-singlefile", "-scale-to", "256", "-png", corpus + "/" + name, oracleBase})
                      .exitCode,
                  0);
        const QImage oracle(oracleBase + ".png");
        ASSERT_FALSE(oracle.isNull());
        // The shorter side is a rounded number, and two programs may round it differently by a
        // pixel.
        EXPECT_NEAR(ours.width(), oracle.width(), 1);
        EXPECT_NEAR(ours.height(), oracle.height(), 1);
        // 12 of 255 is a little under 5 percent, which leaves room for different font and edge
        // rendering.
        EXPECT_LT(meanDifference(ours, oracle), 12.0);
        // A blank page would be far from it.
        QImage blank(oracle.size(), QImage::Format_RGB32);
        blank.fill(Qt::white);
        // The limit of 12 alone is weak for a page that is mostly white: if a blank picture were
        // only 8 away from the oracle, it would pass too. The thumbnail must therefore also be
        // nearer than blank.
        EXPECT_GT(meanDifference(blank, oracle), meanDifference(ours, oracle));
    }
    // A file it cannot draw: exit 1 and nothing written.
    const QString junk = testTempDir() + "/junk.pdf";
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a document");
    // Closed before the thumbnailer runs, so the buffered bytes are on disk when the other process
    // reads them.
    f.close();
    const ProcessResult bad = run(junk, testTempDir() + "/junk.png");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_FALSE(QFileInfo::exists(testTempDir() + "/junk.png"));
}

// The session bus finds the installed activation files through XDG_DATA_DIRS
// and starts the installed program.
TEST_F(Installed, TheBusStartsTheInstalledServices)
{
    TESSIVO_REQUIRE_TOOL("dbus-run-session");
    TESSIVO_REQUIRE_TOOL("gdbus");
    for (const char* service : {"org.pdftessivo.ThumbnailProvider", "org.pdftessivo.PreviewHandler"}) {
        SCOPED_TRACE(service);
        const QString file = prefix() + "/share/dbus-1/services/" + service + ".service";
        EXPECT_EQ(entryValue(readText(file), "Exec"), prefix() + "/lib/pdf-tessivo/PDF-Tessivo -EMBEDDING");
        // An empty directory as XDG_DATA_HOME keeps the user's own service files out of the
        // search, so an activation can come from the installed ones.
        const QString empty = testTempDir() + "/nodata";
        QDir().mkpath(empty);
        // dbus-run-session starts a bus of its own for this one command and passes the environment
        // on to it. Calling a name that nobody owns makes the bus start the service, and Ping
        // needs no method of the service's own.
        const ProcessResult r = runProcess(
            "dbus-run-session",
            {"--", "gdbus", "call", "--session", "--dest", service, "--object-path", "/", "--method",
             "org.freedesktop.DBus.Peer.Ping"},
            120000, {}, {"XDG_DATA_DIRS=" + prefix() + "/share", "XDG_DATA_HOME=" + empty});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // The bus daemon reports this itself, which shows that the name was reached by activation.
        EXPECT_TRUE(r.err.contains("Successfully activated service '" + QByteArray(service) + "'"))
            << r.err.toStdString();
    }
}

} // namespace
