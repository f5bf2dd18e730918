// The extract-images batch: its naming, run through the probe on generated
// files and judged by pdfimages, pdftoppm and ImageMagick.

#include "ExtractImagesFixtures.h"

#include "tools/extractimages/ExtractImagesBatch.h"
#include "core/files/SafeOutput.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <cerrno>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::test::extractimages;
using namespace tessivo::extractimages;

namespace {

// ---- fixtures ---------------------------------------------------------------------

// A bilevel picture (0 black, 1 white) of w x h, packed rows.
QImage bilevel(int w, int h, int seed)
{
    // In this format setPixel takes an index into the color table, not a color. Index 0 is black
    // and 1 white, the same sense as one-bit DeviceGray in a PDF, so the rows can be stored
    // without inverting them.
    QImage image(w, h, QImage::Format_Mono);
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // Blocks 4 pixels wide and 3 high, every third one black, which gives slanted stripes that
    // show a shifted or mirrored row. With seed 1 the corner block gives 1 % 3 and is white; at x
    // = 8 the sum is 3 and the block is black.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, ((x / 4 + y / 3 + seed) % 3) == 0 ? 0 : 1);
    return image;
}

// QImage pads each row to a multiple of four bytes, but PDF samples are padded only to the next
// full byte. So just (width + 7) / 8 bytes of each row are taken: 64 pixels give 8 bytes.
QByteArray packedRows(const QImage& mono)
{
    QByteArray rows;
    for (int y = 0; y < mono.height(); ++y)
        rows.append(reinterpret_cast<const char*>(mono.constScanLine(y)), (mono.width() + 7) / 8);
    return rows;
}

// A PDF whose pages hold a JPEG image (on pages 1 and 2), deflated RGB
// samples, a 1-bit image, a fax image inside a form (the form names itself
// too) and a JPEG 2000 image. Object numbers: JPX 11, JPEG 14, RGB 15,
// 1-bit 16, fax 17; form 5. pdfimages lists 14, 15, 14, 16, 17, 11.
QByteArray mixedPdf(const QString& work)
{
    const QImage rgb = patternImage(40, 20, 1);
    QByteArray jpeg;
    {
        // The buffer lives in its own block so that it is closed before jpeg is put into the file.
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        patternImage(40, 20, 2).save(&buffer, "JPEG", 90);
    }
    QByteArray samples;
    // Copied row by row at three bytes a pixel, which leaves out any padding at the row ends.
    for (int y = 0; y < rgb.height(); ++y)
        samples.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    const QImage fax = bilevel(64, 32, 1);
    fax.save(work + "/fax.pbm");
    // The "group4:" prefix asks for bare fax data with no TIFF around it, which is what a
    // /CCITTFaxDecode stream holds; /K -1 in its dictionary says the same.
    runProcess("convert", {work + "/fax.pbm", "-compress", "Group4", "group4:" + work + "/fax.g4"});
    patternImage(24, 24, 3, true).save(work + "/jpx.png");
    runProcess("convert", {work + "/jpx.png", work + "/jpx.jp2"});
    const QByteArray g4 = readFileBytes(work + "/fax.g4");
    const QByteArray jp2 = readFileBytes(work + "/jpx.jp2");
    // An empty result tells the caller that the outside tool delivered no data, so the test can
    // stop with a clear message.
    if (g4.isEmpty() || jp2.isEmpty())
        return {};
    const QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] ";
    // The place in this list is the object number, starting at 1, and the references are written
    // by hand to match. A new entry in the middle would shift all that follow; the filler holds
    // place 13 so that the JPEG stays 14. The form at 5 lists itself among its resources, so a
    // search for images inside forms must not follow it forever.
    return BuildPdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 6 0 R 9 0 R 12 0 R] /Count 4 >>",
        page + "/Resources << /XObject << /A 14 0 R /B 15 0 R >> >> /Contents 4 0 R >>",
        StreamObject("q 40 0 0 20 0 0 cm /A Do Q q 40 0 0 20 0 40 cm /B Do Q"),
        StreamObject("q 64 0 0 32 0 0 cm /D Do Q",
                     "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /D 17 0 R /S 5 0 R "
                     ">> >>"),
        page + "/Resources << /XObject << /A 14 0 R /C 16 0 R >> >> /Contents 7 0 R >>",
        StreamObject("q 40 0 0 20 0 0 cm /A Do Q q 64 0 0 16 0 40 cm /C Do Q"),
        StreamObject("q /F Do Q"),
        page + "/Resources << /XObject << /F 5 0 R >> >> /Contents 8 0 R >>",
        StreamObject("q 24 0 0 24 0 0 cm /E Do Q"),
        StreamObject(jp2, "/Type /XObject /Subtype /Image /Width 24 /Height 24 /Filter /JPXDecode"),
        page + "/Resources << /XObject << /E 11 0 R >> >> /Contents 10 0 R >>",
        "<< /Type /Filler >>",
        StreamObject(jpeg, "/Type /XObject /Subtype /Image /Width 40 /Height 20 /ColorSpace /DeviceRGB "
                           "/BitsPerComponent 8 /Filter /DCTDecode"),
        StreamObject(deflate(samples), "/Type /XObject /Subtype /Image /Width 40 /Height 20 /ColorSpace /DeviceRGB "
                                       "/BitsPerComponent 8 /Filter /FlateDecode"),
        StreamObject(deflate(packedRows(bilevel(64, 16, 2))),
                     "/Type /XObject /Subtype /Image /Width 64 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                     "/Filter /FlateDecode"),
        StreamObject(g4, "/Type /XObject /Subtype /Image /Width 64 /Height 32 /ColorSpace /DeviceGray "
                         "/BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 64 /Rows 32 >>"),
    });
}

// What one run of the probe reported. The lists leaves, sources, indexes and paths grow together,
// so the same position in each describes the same output. The -1 values mean that nothing was
// reported, which keeps a missing total apart from a total of 0.
struct Outcome {
    int exitCode = -1;
    QString err;
    // Leaf names written, in order; the source of each; skipped sources.
    QStringList leaves;
    QStringList sources;
    QList<int> indexes;
    QStringList paths;
    QStringList skipped;
    int written = -1;
};

// Runs the probe's extract-images command and sorts its JSON lines by the keys they have. A line
// with "path" is an output; one with "skipped" and "source" is a refused file, kept as "name:
// reason"; one with "written" is the total. The order of the checks matters, since a line is taken
// by the first that fits.
Outcome extract(const QStringList& args)
{
    const ProcessResult r = runProbe(QStringList{"extract-images"} + args);
    Outcome o;
    o.exitCode = r.exitCode;
    o.err = QString::fromUtf8(r.err);
    for (const QJsonObject& line : probeJsonLines(r.out)) {
        if (line.contains("path")) {
            o.paths << line.value("path").toString();
            o.leaves << QFileInfo(line.value("path").toString()).fileName();
            o.sources << QFileInfo(line.value("source").toString()).fileName();
            o.indexes << line.value("index").toInt();
        } else if (line.contains("skipped") && line.contains("source")) {
            o.skipped << QFileInfo(line.value("source").toString()).fileName() + ": "
                             + line.value("skipped").toString();
        } else if (line.contains("written")) {
            o.written = line.value("written").toInt();
        }
    }
    return o;
}

// Hidden files are listed too, so a temporary file left behind under a dot name would break the
// exact comparisons.
QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Pixels that differ (ImageMagick's count; fuzz in percent).
double differing(const QString& a, const QString& b, const QString& fuzz = "0%")
{
    // ImageMagick prints the metric to the error stream, and its exit code is also nonzero for
    // pictures that merely differ, so only the text is read. "null:" keeps it from writing a
    // difference picture.
    const ProcessResult r = runProcess("compare", {"-metric", "AE", "-fuzz", fuzz, a, b, "null:"});
    bool ok = false;
    // Some versions add a second figure in parentheses, so only the first word is parsed. Text
    // that is no number, such as an error message, gives -1, which can pass neither as equal nor
    // as a small difference.
    const double n = QString::fromUtf8(r.err).trimmed().split(' ').value(0).toDouble(&ok);
    return ok ? n : -1;
}

QString identify(const QString& file, const QString& format)
{
    return QString::fromUtf8(runProcess("identify", {"-format", format, file}).out).trimmed();
}

// ---- naming -------------------------------------------------------------------------

TEST(ExtractImagesNaming, LettersAndCountStep)
{
    // The letters count like spreadsheet columns, with no zero: Z is followed by AA, AZ by BA and
    // ZZ by AAA. The empty text comes before A, so the first 10000 names have no letter.
    const struct {
        const char* from;
        const char* to;
    } steps[] = {{"", "A"}, {"A", "B"}, {"Y", "Z"}, {"Z", "AA"}, {"AA", "AB"}, {"AZ", "BA"}, {"ZZ", "AAA"}};
    for (const auto& s : steps)
        EXPECT_EQ(NextLetters(s.from), QByteArray(s.to)) << s.from;
    // The fields are the count, the letters and the base; the name joins base, letters and the
    // count in four digits. The step from 9999 sets the count back to 0 and moves the letters on,
    // here from Z to AA.
    TExtractImagesGlobalVars vars{9998, "Z", "/out/Image_"};
    EXPECT_EQ(NumberedName(vars), "/out/Image_Z9998");
    StepCount(vars);
    EXPECT_EQ(NumberedName(vars), "/out/Image_Z9999");
    StepCount(vars);
    EXPECT_EQ(NumberedName(vars), "/out/Image_AA0000") << "never a character past Z";
    // Refused are folder separators, control characters and the bare names of the folder and its
    // parent. Dots at the start are fine if more follows, as in "..x". The literal with \x01 is
    // split because the b after it would be read as another hex digit.
    for (const char* bad : {"../x", "a/b", ".", "..", "a\x01" "b", "tab\t"})
        EXPECT_FALSE(PrefixRefusal(QString::fromLatin1(bad)).isEmpty()) << bad;
    for (const char* good : {"Image_", "[F]_", "", "..x", "a b"})
        EXPECT_TRUE(PrefixRefusal(QString::fromLatin1(good)).isEmpty()) << good;
    // "[F]" in any case, the numbering restarting for the file.
    TExtractImagesGlobalVars named{12, "B", {}};
    // Only the last extension is cut, so report.v2.pdf gives report.v2, and both spellings of the
    // mark are replaced.
    MakeNameBase(named, "/o", "[f]-[F]_", "/src/report.v2.pdf");
    EXPECT_EQ(named.Base, "/o/report.v2-report.v2_");
    EXPECT_EQ(named.Count, 0);
    EXPECT_TRUE(named.Letters.isEmpty());
    TExtractImagesGlobalVars going{12, "B", {}};
    // The folder may end in a slash or not; the base gets exactly one.
    MakeNameBase(going, "/o/", "Image_", "/src/a.pdf");
    EXPECT_EQ(NumberedName(going), "/o/Image_B0012") << "numbering goes on without [F]";
}

// Gives each test a folder for sources and reference files, and the output folder below it, so
// that a listing of the output never shows the inputs.
class ExtractImagesBatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        TESSIVO_REQUIRE_TOOL("pdfimages");
        TESSIVO_REQUIRE_TOOL("convert");
        TESSIVO_REQUIRE_TOOL("compare");
        TESSIVO_REQUIRE_TOOL("identify");
        dir = testTempDir();
        out = dir + "/out";
        ASSERT_TRUE(QDir().mkpath(out));
    }
    // Empties the output folder between cases; names depend on what is already there, so files
    // left from one case would change the numbers of the next. The removal takes the folder itself
    // as well, so it is made again.
    void freshOut()
    {
        QDir(out).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(out));
    }
    QString dir, out;
};

TEST_F(ExtractImagesBatch, NamesFollowThePrefixTheCountAndTheCollisionMode)
{
    // Three images each: deflated, JPEG, deflated.
    const QList<ImageSpec> three{{40, 20, false}, {30, 30, true}, {20, 40, false}};
    ASSERT_TRUE(writeFileBytes(dir + "/a.pdf", imagesPdf(three)));
    ASSERT_TRUE(writeFileBytes(dir + "/b.pdf", imagesPdf(three)));
    const QStringList both{dir + "/a.pdf", dir + "/b.pdf"};
    // For the next free number, the planted I_0001.jpg blocks only the second image, which moves
    // on to 0002; the count then continues from there, so the six outputs end at 0006. When
    // starting at 9998, two names are left before the letters begin with A0000.
    const struct {
        const char* name;
        QStringList args;
        QStringList planted;
        QStringList leaves;
    } cases[] = {
        {"numbering goes on across files", {"--out", out},
         {},
         {"Image_0000.png", "Image_0001.jpg", "Image_0002.png", "Image_0003.png", "Image_0004.jpg", "Image_0005.png"}},
        {"[F] restarts per file", {"--out", out, "--prefix", "[F]_"},
         {},
         {"a_0000.png", "a_0001.jpg", "a_0002.png", "b_0000.png", "b_0001.jpg", "b_0002.png"}},
        {"next free number", {"--out", out, "--prefix", "I_", "--next-free"},
         {"I_0001.jpg"},
         {"I_0000.png", "I_0002.jpg", "I_0003.png", "I_0004.png", "I_0005.jpg", "I_0006.png"}},
        {"letters after 9999", {"--out", out, "--start-count", "9998"},
         {},
         {"Image_9998.png", "Image_9999.jpg", "Image_A0000.png", "Image_A0001.png", "Image_A0002.jpg",
          "Image_A0003.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshOut();
        for (const QString& p : c.planted)
            ASSERT_TRUE(writeFileBytes(out + "/" + p, "planted"));
        const Outcome o = extract(both + c.args);
        ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
        EXPECT_EQ(o.leaves, c.leaves);
        // The total counts what this run wrote, not the planted files.
        EXPECT_EQ(o.written, int(c.leaves.size()));
        for (const QString& p : c.planted)
            EXPECT_EQ(readFileBytes(out + "/" + p), "planted") << "next-free leaves a file alone";
        // The folder listing is sorted by name, so the expected names must be sorted as well.
        // Comparing the whole list also finds files that the run wrote but did not report.
        QStringList expected = c.leaves + c.planted;
        expected.sort();
        EXPECT_EQ(filesIn(out), expected);
    }

    // Overwrite replaces a file that was there before the run...
    freshOut();
    ASSERT_TRUE(writeFileBytes(out + "/Image_0001.jpg", "planted"));
    // No collision option is given, so this is the default mode.
    Outcome o = extract({dir + "/a.pdf", "--out", out});
    ASSERT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.leaves, (QStringList{"Image_0000.png", "Image_0001.jpg", "Image_0002.png"}));
    // The planted text is no picture, so a JPEG of the second image's size proves the replacement.
    EXPECT_EQ(identify(out + "/Image_0001.jpg", "%m %wx%h"), "JPEG 30x30");
    // ...but never one the same run wrote: two sources of one name in two
    // folders, both into one folder.
    ASSERT_TRUE(QDir().mkpath(dir + "/other"));
    ASSERT_TRUE(QFile::copy(dir + "/a.pdf", dir + "/other/a.pdf"));
    freshOut();
    // [F] sets the count back to 0 for the second file too. Its first image finds a_0000.png taken
    // and gets a_0001.png, which is free because only the .jpg of that number exists. The count
    // goes on from there: a_0002.jpg, then a_0003.png.
    o = extract({dir + "/a.pdf", dir + "/other/a.pdf", "--out", out, "--prefix", "[F]_"});
    ASSERT_EQ(o.exitCode, 0);
    // The second file's names that the first took go on to the next free
    // number of their own extension.
    EXPECT_EQ(o.leaves, (QStringList{"a_0000.png", "a_0001.jpg", "a_0002.png", "a_0001.png", "a_0002.jpg",
                                     "a_0003.png"}));
    EXPECT_EQ(filesIn(out).size(), 6);

    // A prefix that leaves the folder is refused; nothing is written.
    for (const char* bad : {"../x", "sub/x", ".."}) {
        SCOPED_TRACE(bad);
        freshOut();
        o = extract({dir + "/a.pdf", "--out", out, "--prefix", bad});
        // Exit code 2 means the options were refused before any file was handled, unlike a skipped
        // file, which leaves the code at 0.
        EXPECT_EQ(o.exitCode, 2);
        EXPECT_TRUE(o.paths.isEmpty());
        EXPECT_TRUE(filesIn(out).isEmpty());
        EXPECT_TRUE(filesIn(dir).contains("a.pdf"));
        // This is where "../x" would have put the first image: one folder above the output, with
        // the count and extension added.
        EXPECT_FALSE(QFileInfo::exists(dir + "/x0000.png"));
    }
    // Beside each source.
    o = extract({dir + "/a.pdf", "--same", "--prefix", "s_"});
    ASSERT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.paths.value(0), dir + "/s_0000.png");
}

TEST_F(ExtractImagesBatch, ImagesEqualPdfimagesAndConvertOnRequest)
{
    const QByteArray pdf = mixedPdf(dir);
    ASSERT_FALSE(pdf.isEmpty()) << "ImageMagick wrote no fax or JPEG 2000 data";
    ASSERT_TRUE(writeFileBytes(dir + "/m.pdf", pdf));
    ASSERT_TRUE(QDir().mkpath(dir + "/pi"));
    // These options keep JPEG and JPEG 2000 data as stored and turn all the rest into PNG, so the
    // fax image is compared with a PNG. The tool writes object 14 twice, once for each page that
    // uses it, which is why i-002 is absent from the map below.
    ASSERT_EQ(runProcess("pdfimages", {"-j", "-jp2", "-png", dir + "/m.pdf", dir + "/pi/i"}).exitCode, 0);
    // pdfimages' files by image: 14, 15, 14 again, 16, 17, 11.
    const QMap<int, QString> peer{{14, "i-000.jpg"}, {15, "i-001.png"}, {16, "i-003.png"},
                                  {17, "i-004.png"}, {11, "i-005.jp2"}};
    Outcome o = extract({dir + "/m.pdf", "--out", out});
    ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
    // Without a range the images come in order of object number, each once, although two pages use
    // 14. The numbers in the file names follow that order too.
    EXPECT_EQ(o.indexes, (QList<int>{11, 14, 15, 16, 17}));
    EXPECT_EQ(o.leaves, (QStringList{"Image_0000.jp2", "Image_0001.jpg", "Image_0002.png", "Image_0003.png",
                                     "Image_0004.tif"}));
    ASSERT_EQ(o.paths.size(), 5);
    // Stored data as the file keeps it.
    EXPECT_EQ(runProcess("cmp", {o.paths[0], dir + "/pi/" + peer[11]}).exitCode, 0);
    EXPECT_EQ(runProcess("cmp", {o.paths[1], dir + "/pi/" + peer[14]}).exitCode, 0);
    // Decoded pixels, and the fax data decoding to the same pixels.
    for (int i : {2, 3, 4}) {
        SCOPED_TRACE(o.leaves[i].toStdString());
        EXPECT_EQ(differing(o.paths[i], dir + "/pi/" + peer[o.indexes[i]]), 0);
    }
    // The fax data stays in a TIFF instead of being turned into PNG like the other one-bit image.
    EXPECT_EQ(identify(o.paths[4], "%m %wx%h"), "TIFF 64x32");

    // Converted: every image in the chosen format.
    const struct {
        int format;
        const char* magick;
        const char* ext;
    } kinds[] = {{1, "BMP", ".bmp"}, {2, "JPEG", ".jpg"}, {3, "PNG", ".png"}, {4, "GIF", ".gif"}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.magick);
        freshOut();
        // The quality is passed for every format, though only the JPEG case checks it.
        o = extract({dir + "/m.pdf", "--out", out, "--format", QString::number(k.format), "--quality", "70"});
        ASSERT_EQ(o.exitCode, 0);
        ASSERT_EQ(o.paths.size(), 5);
        for (const QString& p : o.paths) {
            EXPECT_TRUE(p.endsWith(k.ext)) << p.toStdString();
            EXPECT_TRUE(identify(p, "%m").startsWith(k.magick)) << p.toStdString();
        }
        // Output 2 is object 15, which was not a JPEG before, so its quality must come from the
        // option. The tool estimates the figure from the file, hence the tolerance of 2.
        if (k.format == 2)
            EXPECT_NEAR(identify(o.paths[2], "%Q").toInt(), 70, 2);
        // PNG loses nothing, so the converted picture must still match the reference in each
        // pixel.
        if (k.format == 3)
            EXPECT_EQ(differing(o.paths[2], dir + "/pi/" + peer[15]), 0);
    }

    // A range takes the images of its pages, those inside forms too, each
    // once, in the order of the rules.
    freshOut();
    // Page 3 comes first and gives 17 from inside the form; pages 1 and 2 then give 14, 15 and 16,
    // with 14 not repeated for page 2. Image 11 is on page 4 and stays out.
    o = extract({dir + "/m.pdf", "--out", out, "--range", "3;1-2"});
    ASSERT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.indexes, (QList<int>{17, 14, 15, 16}));
    freshOut();
    // The file has four pages, so the range matches none. The file must then be named as skipped,
    // and the total must be a reported 0, not the -1 of a missing line.
    o = extract({dir + "/m.pdf", "--out", out, "--range", "9"});
    EXPECT_EQ(o.written, 0);
    ASSERT_EQ(o.skipped.size(), 1);
    EXPECT_TRUE(o.skipped[0].startsWith("m.pdf: ")) << o.skipped[0].toStdString();
}

TEST_F(ExtractImagesBatch, PagesAreRenderedAtTheResolutionWithinTheRange)
{
    TESSIVO_REQUIRE_TOOL("pdftoppm");
    // Five pages of five sizes.
    QList<ImageSpec> pages;
    // The widths run from 60 to 100, so the size of an output alone tells which page it came from.
    for (int i = 0; i < 5; ++i)
        pages << ImageSpec{60 + 10 * i, 40, false, true};
    ASSERT_TRUE(writeFileBytes(dir + "/p.pdf", imagesPdf(pages)));
    // The reference pages use the same resolution as the run, so the pictures can be compared
    // pixel by pixel.
    ASSERT_EQ(runProcess("pdftoppm", {"-r", "144", "-png", dir + "/p.pdf", dir + "/ppm"}).exitCode, 0);
    const struct {
        const char* name;
        QStringList args;
        QList<int> pages;
    } cases[] = {
        {"a range of two rules", {"--range", "2-3;5"}, {2, 3, 5}},
        {"an empty range is every page", {"--range", ""}, {1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshOut();
        // The value 0 for --type asks for rendered pages in place of the stored images.
        const Outcome o = extract(QStringList{dir + "/p.pdf", "--out", out, "--type", "0", "--dpi", "144"} + c.args);
        ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
        ASSERT_EQ(o.paths.size(), c.pages.size());
        for (int i = 0; i < c.pages.size(); ++i) {
            const int page = c.pages[i];
            SCOPED_TRACE(page);
            // The number counts outputs, not pages: in the first case page 5 is the third output
            // and is named Image_0002.png.
            EXPECT_EQ(o.leaves[i], QStringLiteral("Image_%1.png").arg(i, 4, 10, QChar('0')));
            // At 144 dpi one point becomes two pixels, so page 5, 100 points wide and 40 high,
            // must be 200x80.
            EXPECT_EQ(identify(o.paths[i], "%wx%h"), QStringLiteral("%1x80").arg((60 + 10 * (page - 1)) * 2));
            // Two renderers smooth edges differently, so differences within 5 percent are not
            // counted.
            const double diff = differing(o.paths[i], dir + QStringLiteral("/ppm-%1.png").arg(page), "5%");
            // Rules out the -1 of a failed comparison, which the upper limit alone would let
            // through.
            EXPECT_GE(diff, 0);
            EXPECT_LE(diff, 40.0) << "a few edge pixels at most";
        }
    }
    // Rendered pages take the next free number as images do.
    freshOut();
    ASSERT_TRUE(writeFileBytes(out + "/Image_0000.png", "planted"));
    Outcome o = extract({dir + "/p.pdf", "--out", out, "--type", "0", "--dpi", "72", "--range", "1", "--next-free"});
    EXPECT_EQ(o.leaves, QStringList{"Image_0001.png"});
    EXPECT_EQ(readFileBytes(out + "/Image_0000.png"), "planted");
    // An invalid range writes nothing.
    freshOut();
    // A range that cannot be parsed is an error of the whole call, so the run ends with code 2
    // before it writes anything.
    o = extract({dir + "/p.pdf", "--out", out, "--type", "0", "--range", "3-x"});
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_TRUE(o.err.contains("Invalid page range")) << o.err.toStdString();
    EXPECT_TRUE(filesIn(out).isEmpty());
}

TEST_F(ExtractImagesBatch, EncryptedFilesAndPictureFiles)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    // The two images are on separate pages and differ in size and kind, so the result shows that
    // range 2 chose the second one.
    ASSERT_TRUE(writeFileBytes(dir + "/plain.pdf", imagesPdf({{40, 20, false}, {30, 30, true}})));
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "user-pw", "owner-pw", "256", "--", dir + "/plain.pdf",
                                  dir + "/locked.pdf"}).exitCode, 0);
    const QString tiff = dir + "/t.tif";
    // Three pictures of different sizes go into one TIFF as its pages, so the size of an output
    // tells its page.
    ASSERT_EQ(runProcess("convert", {"-size", "64x32", "gradient:red-blue", "-size", "32x64", "gradient:green-white",
                                     "-size", "20x20", "xc:orange", tiff}).exitCode, 0);
    // The range of the encrypted file is read with the password given.
    Outcome o = extract({dir + "/locked.pdf", tiff, "--out", out, "--range", "2", "--password", "user-pw"});
    ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
    EXPECT_EQ(o.sources, (QStringList{"locked.pdf", "t.tif"}));
    EXPECT_EQ(o.leaves, (QStringList{"Image_0000.jpg", "Image_0001.png"}));
    EXPECT_EQ(identify(o.paths.value(0), "%wx%h"), "30x30");
    EXPECT_EQ(identify(o.paths.value(1), "%wx%h"), "32x64") << "the TIFF's second page";
    // Refused: the file is skipped and named; the picture file still runs,
    // its images taken though pages were asked for.
    freshOut();
    // A wrong password costs only that one file: the exit code stays 0 and the TIFF gives all
    // three pages, numbered from 0, because the refused file used up no number.
    o = extract({dir + "/locked.pdf", tiff, "--out", out, "--type", "0", "--password", "wrong"});
    ASSERT_EQ(o.exitCode, 0);
    ASSERT_EQ(o.skipped.size(), 1);
    EXPECT_TRUE(o.skipped[0].startsWith("locked.pdf: ")) << o.skipped[0].toStdString();
    EXPECT_EQ(o.leaves, (QStringList{"Image_0000.png", "Image_0001.png", "Image_0002.png"}));
    EXPECT_EQ(identify(o.paths.value(2), "%wx%h"), "20x20");
    // A file no decoder reads is named too.
    ASSERT_TRUE(writeFileBytes(dir + "/notes.xyz", "text"));
    freshOut();
    // Being the only source, the unreadable file leaves a run that writes nothing yet still
    // reports its total and the reason.
    o = extract({dir + "/notes.xyz", "--out", out});
    EXPECT_EQ(o.written, 0);
    ASSERT_EQ(o.skipped.size(), 1);
    EXPECT_TRUE(o.skipped[0].startsWith("notes.xyz: "));
}

} // namespace

namespace {

// Fails the landing of one output.
int failSecondImage(TSafeOutputStep step, const QString& name)
{
    // A nonzero return makes the step fail with that error, and 0 lets it go on. Only the rename
    // to the final name is hit. The slash in front makes the whole file name match, not just the
    // end of a longer one.
    return step == TSafeOutputStep::Rename && name.endsWith(QLatin1String("/Image_0001.jpg")) ? EIO : 0;
}

} // namespace

TEST(ExtractImagesLanding, AFilesImagesLandTogetherAndOneThatDoesNotIsNamed)
{
    const QString dir = testTempDir() + "/land";
    const QString out = dir + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
    ASSERT_TRUE(writeFileBytes(dir + "/a.pdf", imagesPdf({{40, 20, false}, {30, 30, true}, {20, 40, false}})));
    // The run is called directly here, in the process where the fault hook gets set, and not
    // through the probe.
    TExtractImagesRun run;
    run.Options.OutputFolder = out;
    run.Options.Prefix = "Image_";
    QStringList reported;
    // Collects the paths in a local list by reference, so the list must live as long as the run
    // may call back.
    run.OnWritten = [&](const QString&, int, const QString& path) { reported << path; };
    // The hook is shared state, so the old one is kept and put back right after the run, before
    // any check can leave the test early and pass the fault on to later tests.
    const TSafeOutputFaultHook old = SetSafeOutputFaultHook(&failSecondImage);
    run.Run({dir + "/a.pdf"});
    SetSafeOutputFaultHook(old);
    // The callback comes for all three images, the one that fails included, so its calls do not
    // tell how many files landed. Written does: 2.
    EXPECT_EQ(reported.size(), 3);
    EXPECT_EQ(run.Written, 2);
    // The failed name stays taken: the next image does not reuse it.
    EXPECT_EQ(QDir(out).entryList(QDir::Files), (QStringList{"Image_0000.png", "Image_0002.png"}));
    // The entry starts with the source and ends with the path that could not be written, so the
    // user learns which image is missing.
    ASSERT_EQ(run.Skipped.size(), 1);
    EXPECT_TRUE(run.Skipped[0].startsWith(dir + "/a.pdf: ")) << run.Skipped[0].toStdString();
    EXPECT_TRUE(run.Skipped[0].endsWith(out + "/Image_0001.jpg")) << run.Skipped[0].toStdString();
    // What landed is complete: the same pixels again.
    EXPECT_EQ(QImage(out + "/Image_0002.png").size(), QSize(20, 40));
}
