// Picture files of every kind written as PDF images through the probe
// (images2pdf) and judged by real readers: qpdf --check and its JSON for the
// image dictionaries, pdfimages -all for the bytes of JPEG and JPEG 2000
// files passed through, pdfimages -png for the pixels and soft masks of
// every lossless kind against ImageMagick's reading of the same file; the
// same encrypted for a target. Also the probe's image-doc and mobi
// subcommands (books against exiftool), and picture headers too large for
// the pixel budget.

#include "ImagesTestUtil.h"
#include "pdfreader/PdfBuilder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cctype>
#include <fcntl.h>
#include <map>
#include <zlib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace tessivo::test;
using namespace tessivo::test::images;

// Drives the probe as a child process and lets outside programs decide whether its output is
// right. The fixture class builds sample pictures with command-line tools, each paired with a
// recipe of what the PDF should hold. Its tests pass the paths to images2pdf, parse the lines the
// probe prints and give them to judge, which ties printed pages, pdfimages' numbers and qpdf's
// dictionaries together by position and object number. Pictures have to be made before they are
// judged, and several are derived from files made earlier in the same function. The remaining
// tests write their own input and compare exit codes, printed text and memory use.
extern char** environ;

namespace {

// Selects the comparison in judge: the two Through kinds compare file bytes and skip the pixels,
// Lossless goes on to pixels and masks. It describes the expected writing, not the source format,
// so jp2-rgba.jp2 is Lossless because its alpha has to end up in a soft mask.
enum Kind { Lossless, JpegThrough, JpxThrough };

// How far decoded pixels may stray from the reference: exact, 1 for 16-bit
// sources brought to 8 bits, or the rounding of a reader that premultiplies
// alpha (libtiff's RGBA interface).
enum Tolerance { Exact = 0, SixteenBits = 1, Premultiplied = -1 };

struct Recipe {
    // Also steers the checks: the prefix "tiff-g4-" adds the strip comparison in judge, and ".gif"
    // with several frames makes reference() coalesce. Renaming a fixture can therefore drop a
    // check.
    QString name;
    // Pages the file must give; the sum over all fixtures is compared with the number of lines the
    // probe prints.
    int frames = 1;
    Kind kind = Lossless;
    Tolerance tolerance = Exact;
    // Entries of frame 0's image dictionary: "key=compact JSON", "key" for
    // present, "!key" for absent.
    QStringList expect;
};

// The path is handed to the probe and later looked up by the text the probe prints back, so both
// have to be the same string.
struct Fixture : Recipe {
    QString path;
};

// One missing program is enough to skip every Images2Pdf test, as the fixtures are built together.
bool tools()
{
    for (const char* t : {"convert", "cjpeg", "opj_compress", "tiffcp", "tiffset", "qpdf", "pdfimages"})
        if (!haveTool(t))
            return false;
    return true;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper. The do/while makes it a single statement.
#define REQUIRE_FIXTURE_TOOLS()                                                                              \
    do {                                                                                                     \
        if (!tools())                                                                                        \
            GTEST_SKIP() << "ImageMagick, cjpeg, opj_compress, tiffcp, tiffset, qpdf or pdfimages is missing"; \
    } while (0)

// Runs every command of a fixture in the fixture folder.
struct Maker {
    QString dir;
    // Failures are collected instead of ending the work, so one run names every command that went
    // wrong; SetUp asserts that the list is empty.
    QStringList errors;
    void run(const QString& program, QStringList args)
    {
        // Only a leading '@' stands for the folder: "@base.ppm" becomes dir/base.ppm. Names behind
        // a format prefix such as "PNG24:" don't start with it and are spelled with at().
        for (QString& a : args)
            if (a.startsWith('@'))
                a = dir + '/' + a.mid(1);
        QByteArray err;
        if (!make(program, args, &err))
            errors << program + ' ' + args.join(' ') + ": " + QString::fromLocal8Bit(err);
    }
    QString at(const QString& name) const { return dir + '/' + name; }
};

// The order of the commands matters, since later pictures are converted from earlier ones. The
// list comes back complete even when commands failed, so callers have to look at errors first.
std::vector<Fixture> makeFixtures(const QString& dir, QStringList& errors)
{
    Maker m{dir, {}};
    QDir().mkpath(dir);
    // The fixed seed repeats the same noise on each run. Nearly all colour fixtures derive from
    // this 48x32 picture.
    m.run("convert", {"-seed", "7", "-size", "48x32", "gradient:yellow-navy", "-attenuate", "0.6", "+noise",
                      "Uniform", "-depth", "8", "@base.ppm"});
    m.run("convert", {"@base.ppm", "-colorspace", "Gray", "-depth", "8", "@grey.pgm"});
    m.run("convert", {"-size", "60x40", "xc:white", "-fill", "black", "-draw", "rectangle 5,5 30,20", "-draw",
                      "line 0,39 59,0", "-draw", "circle 45,28 52,34", "-monochrome", "@bilevel.pbm"});
    // Split at spaces into separate arguments, as no shell is involved, so no single argument here
    // may contain a space. The rotation makes the vertical gradient run sideways at 32x48, and "!"
    // forces it back to 48x32 whatever the proportions.
    const QString alphaMask = "( -size 48x32 gradient:white-black -rotate 90 -resize 48x32! )";

    std::vector<Fixture> all;
    // The assignment fills only the Recipe part of the fixture. The name must match the file the
    // command before it wrote, as nothing here checks that the file exists.
    auto add = [&](const Recipe& recipe) {
        Fixture f;
        static_cast<Recipe&>(f) = recipe;
        f.path = m.at(f.name);
        all.push_back(f);
    };
    m.run("convert", {"@base.ppm", "-quality", "90", "@jpeg-rgb.jpg"});
    add({"jpeg-rgb.jpg", 1, JpegThrough, Exact, {"/Filter=\"/DCTDecode\"", "/ColorSpace=\"/DeviceRGB\"", "!/Decode"}});
    m.run("cjpeg", {"-quality", "85", "-outfile", "@jpeg-grey.jpg", "@grey.pgm"});
    add({"jpeg-grey.jpg", 1, JpegThrough, Exact, {"/ColorSpace=\"/DeviceGray\""}});
    // CMYK JPEGs of this kind store their inks inverted. As the bytes are passed through
    // unchanged, the dictionary has to undo that with /Decode, one [1,0] pair for each of the four
    // inks.
    m.run("convert", {"@base.ppm", "-colorspace", "CMYK", "-quality", "90", "@jpeg-cmyk.jpg"});
    add({"jpeg-cmyk.jpg", 1, JpegThrough, Exact,
         {"/ColorSpace=\"/DeviceCMYK\"", "/Decode=[1,0,1,0,1,0,1,0]"}});
    // DCTDecode reads progressive files too, so this one must pass through like a baseline JPEG
    // instead of being decoded and written anew.
    m.run("cjpeg", {"-progressive", "-quality", "80", "-outfile", "@jpeg-progressive.jpg", "@base.ppm"});
    add({"jpeg-progressive.jpg", 1, JpegThrough, Exact, {"/ColorSpace=\"/DeviceRGB\""}});

    m.run("convert", {"@base.ppm", "PNG24:" + m.at("png-rgb.png")});
    add({"png-rgb.png", 1, Lossless, Exact, {"/Filter=\"/FlateDecode\"", "/ColorSpace=\"/DeviceRGB\"", "!/SMask"}});
    m.run("convert", QStringList{"@base.ppm"} + alphaMask.split(' ') +
                         QStringList{"-alpha", "off", "-compose", "CopyOpacity", "-composite", "PNG32:" + m.at("png-rgba.png")});
    add({"png-rgba.png", 1, Lossless, Exact, {"/SMask"}});
    m.run("convert", QStringList{"@grey.pgm", "(", "-size", "48x32", "radial-gradient:white-black", ")", "-alpha",
                                 "off", "-compose", "CopyOpacity", "-composite", "-depth", "8", "-define",
                                 "png:color-type=4", "@png-greyalpha.png"});
    add({"png-greyalpha.png", 1, Lossless, Exact, {"/SMask"}});
    // Adding 77 makes the low byte differ from the high one, so the way down to 8 bits shows. With
    // 16-bit quanta a sample of 200 is 51400, and 51477 after the addition: its high byte is 201,
    // but divided by 257 it rounds to 200. Hence the tolerance of one step.
    m.run("convert", {"@base.ppm", "-depth", "16", "-evaluate", "add", "77", "PNG48:" + m.at("png-16.png")});
    add({"png-16.png", 1, Lossless, SixteenBits, {"/BitsPerComponent=8"}});
    m.run("convert", {"-size", "40x20", "xc:red", "-fill", "blue", "-draw", "rectangle 5,5 30,15", "-transparent",
                      "red", "PNG8:" + m.at("png-palette-one.png")});
    // One fully transparent palette entry can be written as a colour key, so /Mask is expected and
    // a soft mask is not.
    add({"png-palette-one.png", 1, Lossless, Exact, {"/Mask", "!/SMask"}});
    {
        // Several transparent entries and one half transparent: Qt writes them.
        QImage indexed(24, 10, QImage::Format_Indexed8);
        // A colour key can only hide or show a pixel. The entry with alpha 128 needs a value in
        // between, which is why /SMask is expected for this picture.
        indexed.setColorTable({qRgba(0, 0, 0, 0), qRgb(250, 20, 20), qRgba(10, 10, 10, 0), qRgba(20, 200, 20, 128),
                               qRgb(0, 0, 255)});
        // setPixel takes a table index in an indexed image. At x=7, y=4 it is (2 + 4) % 5 = 1; the
        // bands are three pixels wide, move with each row and use all five entries.
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 24; ++x)
                indexed.setPixel(x, y, uint((x / 3 + y) % 5));
        if (!QImageWriter(m.at("png-palette-several.png")).write(indexed))
            m.errors << "png-palette-several.png cannot be written";
        add({"png-palette-several.png", 1, Lossless, Exact, {"/SMask", "!/Mask"}});
    }

    m.run("convert", {"-size", "30x20", "xc:white", "-fill", "red", "-draw", "circle 15,10 15,3", "-transparent",
                      "white", "@gif-transparent.gif"});
    add({"gif-transparent.gif", 1, Lossless, Exact, {"/Mask", "!/SMask"}});
    // Frames two and three are small patches at an offset, 12x10 and 10x10, and "-dispose none"
    // leaves earlier frames standing. A page matches the reference only when it shows the whole
    // composed 40x30 canvas.
    m.run("convert", {"-dispose", "none", "-delay", "10", "-size", "40x30", "xc:skyblue", "(", "-size", "12x10",
                      "xc:red", "-repage", "+4+6", ")", "(", "-size", "10x10", "xc:green", "-fill", "white", "-draw",
                      "rectangle 2,2 5,5", "-transparent", "white", "-repage", "+22+12", ")", "(", "-size", "40x30",
                      "xc:orange", "-fill", "black", "-draw", "rectangle 3,3 9,9", ")", "-loop", "0",
                      "@gif-anim.gif"});
    add({"gif-anim.gif", 4, Lossless, Exact, {"/ColorSpace"}});

    // 57 is 7 * 8 + 1, so the last used byte of each row carries one pixel and seven padding bits,
    // which must not show up in the output.
    const QImage bw = pattern(57, 33, 3);
    const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
    // The variants swap the palette or the row order while showing black and white pictures of one
    // pattern, so mistakes in either turn up as inverted or upside-down pixels.
    for (const auto& [name, c0, c1, topDown] :
         {std::tuple{QString("bmp1-black-first.bmp"), black, white, false},
          std::tuple{QString("bmp1-white-first.bmp"), white, black, false},
          std::tuple{QString("bmp1-top-down.bmp"), black, white, true}}) {
        if (!writeFileBytes(m.at(name), bmp1(bw, c0, c1, topDown)))
            m.errors << name + " cannot be written";
        // Two filters in a chain: a reader undoes Flate first and CCITT second. /DecodeParms runs
        // parallel to the list, so null belongs to Flate and the size to CCITT.
        add({name, 1, Lossless, Exact,
             {"/Filter=[\"/FlateDecode\",\"/CCITTFaxDecode\"]", "/DecodeParms=[null,{\"/Columns\":57,\"/K\":-1,\"/Rows\":33}]"}});
    }
    m.run("convert", {"-size", "40x30", "gradient:red-blue", "-colors", "16", "-compress", "RLE",
                      "BMP3:" + m.at("bmp-rle8.bmp")});
    add({"bmp-rle8.bmp", 1, Lossless, Exact, {"/ColorSpace"}});
    m.run("convert", {"@base.ppm", "-type", "TrueColor", "BMP3:" + m.at("bmp-24.bmp")});
    add({"bmp-24.bmp", 1, Lossless, Exact, {"/ColorSpace=\"/DeviceRGB\""}});

    // Group 4 strips kept as the TIFF stores them.
    const QString ccittG4 = "/Filter=\"/CCITTFaxDecode\"";
    m.run("convert", {"@bilevel.pbm", "-compress", "Group4", "@tiff-g4-wiz.tif"});
    // The whole /DecodeParms text is compared, so an additional /BlackIs1 would fail here, while
    // the next Group 4 file requires it.
    add({"tiff-g4-wiz.tif", 1, Lossless, Exact,
         {ccittG4, "/DecodeParms={\"/Columns\":60,\"/K\":-1,\"/Rows\":40}"}});
    // Goes through an uncompressed file so that tiffcp does the Group 4 coding; its strip needs
    // /BlackIs1 to be read with the right colours.
    m.run("convert", {"@bilevel.pbm", "-compress", "none", "@bw-biz.tif"});
    m.run("tiffcp", {"-c", "g4", "@bw-biz.tif", "@tiff-g4-biz.tif"});
    add({"tiff-g4-biz.tif", 1, Lossless, Exact,
         {ccittG4, "/DecodeParms={\"/BlackIs1\":true,\"/Columns\":60,\"/K\":-1,\"/Rows\":40}"}});
    // Stores the bits of each byte in reverse order. The PDF filter reads the high bit first, so
    // these bytes have to be turned round before they are written.
    m.run("tiffcp", {"-f", "lsb2msb", "-c", "g4", "@tiff-g4-wiz.tif", "@tiff-g4-fill2.tif"});
    add({"tiff-g4-fill2.tif", 1, Lossless, Exact, {ccittG4}});
    // The large rows-per-strip value puts all 40 rows into one strip. /Decode=[1,0] is then
    // expected to invert the stored bits instead of the writer changing them.
    m.run("tiffcp", {"-c", "none", "-r", "100000", "@tiff-g4-wiz.tif", "@tiff-raw1-wiz.tif"});
    add({"tiff-raw1-wiz.tif", 1, Lossless, Exact, {"/BitsPerComponent=1", "/Decode=[1,0]", "/Filter=\"/FlateDecode\""}});
    // Negating the samples and then setting tag 262, the photometric interpretation, to 0 (white
    // is zero) leaves the visible picture as it was. A grey of 200 is stored as 55, and
    // /Decode=[1,0] brings 55 back to 200.
    m.run("convert", {"@grey.pgm", "-negate", "-compress", "none", "@tiff-raw8-wiz.tif"});
    m.run("tiffset", {"-s", "262", "0", "@tiff-raw8-wiz.tif"});
    add({"tiff-raw8-wiz.tif", 1, Lossless, Exact, {"/BitsPerComponent=8", "/Decode=[1,0]", "/ColorSpace=\"/DeviceGray\""}});
    m.run("convert", {"@base.ppm", "-compress", "none", "@plain.tif"});
    m.run("tiffcp", {"-c", "lzw", "@plain.tif", "@tiff-lzw.tif"});
    add({"tiff-lzw.tif", 1, Lossless, Exact, {"/ColorSpace=\"/DeviceRGB\""}});
    // Three pages of different kinds in one file: RGB, 1-bit and 8-bit grey. Each has to be
    // handled by its own page's properties; only sizes and pixels are judged, as the expect list
    // is empty.
    m.run("tiffcp", {"@tiff-lzw.tif", "@tiff-g4-wiz.tif", "@tiff-raw8-wiz.tif", "@tiff-pages.tif"});
    add({"tiff-pages.tif", 3, Lossless, Exact, {}});
    // The one fixture with the Premultiplied tolerance: its colours may stray more the more
    // transparent a pixel is, see worstPixel.
    m.run("convert", {"@png-rgba.png", "@tiff-alpha.tif"});
    add({"tiff-alpha.tif", 1, Lossless, Premultiplied, {"/SMask"}});

    m.run("opj_compress", {"-i", "@base.ppm", "-o", "@jp2-rgb.jp2"});
    // /BitsPerComponent must be absent because a JPXDecode image carries its depth in the JPEG
    // 2000 data itself.
    add({"jp2-rgb.jp2", 1, JpxThrough, Exact, {"/Filter=\"/JPXDecode\"", "/ColorSpace=\"/DeviceRGB\"", "!/BitsPerComponent"}});
    m.run("opj_compress", {"-i", "@grey.pgm", "-o", "@jp2-grey.jp2"});
    add({"jp2-grey.jp2", 1, JpxThrough, Exact, {"/ColorSpace=\"/DeviceGray\""}});
    m.run("opj_compress", {"-i", "@png-rgba.png", "-o", "@jp2-rgba.jp2"});
    add({"jp2-rgba.jp2", 1, Lossless, Exact, {"/Filter=\"/FlateDecode\"", "/SMask"}});
    // Stays 16 bits deep because the file is passed through; the tolerance plays no part, as judge
    // compares bytes for this kind.
    m.run("opj_compress", {"-i", "@png-16.png", "-o", "@jp2-16.jp2"});
    add({"jp2-16.jp2", 1, JpxThrough, Exact, {"/Filter=\"/JPXDecode\""}});

    m.run("convert", {"@png-rgba.png", "-define", "webp:lossless=true", "@webp-alpha.webp"});
    add({"webp-alpha.webp", 1, Lossless, Exact, {"/SMask"}});
    errors = m.errors;
    return all;
}

// One line of the probe's output: a written page, the file and frame it came from, and the size it
// was given.
struct Page {
    QString file;
    int frame = 0;
    // Number of the image's object in the PDF, the key for streamDict.
    int object = 0;
    int width = 0, height = 0;
};

// Keeps only lines with exactly five fields, which skips the empty rest after the last newline. A
// path containing a space would give more fields and its line would vanish, to be noticed by the
// page counts compared later.
std::vector<Page> pagesOf(const QByteArray& listing)
{
    std::vector<Page> pages;
    for (const QByteArray& line : listing.split('\n')) {
        const QList<QByteArray> p = line.split(' ');
        if (p.size() == 5)
            pages.push_back({QFile::decodeName(p[0]), p[1].toInt(), p[2].toInt(), p[3].toInt(), p[4].toInt()});
    }
    return pages;
}

QStringList passwordArgs(const QString& password)
{
    return password.isEmpty() ? QStringList() : QStringList{"--password=" + password};
}

// In qpdf's JSON version 2 the "qpdf" entry is an array of two, a header and the map of objects. A
// failed run or unreadable JSON gives an empty object, so callers check for that instead of an
// exit code.
QJsonObject qpdfObjects(const QString& pdf, const QString& password)
{
    const ProcessResult r = runProcess("qpdf", QStringList{"--json=2", "--json-key=qpdf"} + passwordArgs(password) + QStringList{pdf});
    const QJsonArray qpdf = QJsonDocument::fromJson(r.out).object().value("qpdf").toArray();
    return qpdf.size() == 2 ? qpdf.at(1).toObject() : QJsonObject{};
}

// Assumes generation 0. A missing object, or one that is not a stream, falls through the chain as
// an empty dictionary rather than an error.
QJsonObject streamDict(const QJsonObject& objects, int number)
{
    return objects.value(QString("obj:%1 0 R").arg(number)).toObject().value("stream").toObject().value("dict").toObject();
}

// The text form used by the expect lists. Object keys come out sorted, so expectations must list
// them in that order.
QString compact(const QJsonValue& v)
{
    if (v.isObject())
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    if (v.isArray())
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    // QJsonDocument holds only arrays and objects, so a single value is wrapped in an array and
    // the brackets are cut off again. The string /DeviceRGB becomes ["/DeviceRGB"] and then
    // "/DeviceRGB" with its quotes, which is why expectations carry them.
    return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// The reference of a frame as ImageMagick reads the file: 8-bit RGBA.
QImage reference(const Fixture& f, int frame, const QString& dir)
{
    const QString out = dir + QString("/ref-%1-%2.png").arg(f.name).arg(frame);
    // The file doubles as a cache: whatever already stands there is used as it is, so a fixture
    // altered under the same name needs its old reference gone.
    if (!QFile::exists(out)) {
        // Frames of an animated GIF build on one another, so all are composed in one run and
        // numbered through %d; later frames then find their file ready. TIFF pages stand alone and
        // are picked with [frame].
        if (f.frames > 1 && f.name.endsWith(".gif"))
            make("convert", {f.path, "-coalesce", "-depth", "8", "PNG32:" + dir + "/ref-" + f.name + "-%d.png"});
        else
            make("convert", {f.path + QString("[%1]").arg(frame), "-depth", "8", "PNG32:" + out});
    }
    return QImage(out).convertToFormat(QImage::Format_ARGB32);
}

// Pixels of the image (and its soft mask) against the reference: colour
// where the reference is not fully transparent, alpha everywhere.
int worstPixel(const QImage& image, const QImage& softMask, const QImage& ref, Tolerance tolerance, bool& within)
{
    within = true;
    // A PDF soft mask may differ in size from its image, but the loop reads both at the same
    // coordinates, so equal sizes are demanded. The -1 tells a size mismatch from a measured
    // difference.
    if (image.size() != ref.size() || (!softMask.isNull() && softMask.size() != ref.size()))
        return within = false, -1;
    int worst = 0;
    for (int y = 0; y < ref.height(); ++y)
        for (int x = 0; x < ref.width(); ++x) {
            const QRgb r = ref.pixel(x, y), p = image.pixel(x, y);
            // The grey value of the mask is the alpha; without a mask each pixel counts as opaque.
            const int alpha = softMask.isNull() ? 255 : qGray(softMask.pixel(x, y));
            const int da = std::abs(alpha - qAlpha(r));
            int dc = 0;
            // Colour under full transparency is invisible, and writers are free to change it.
            if (qAlpha(r) > 0)
                dc = std::max({std::abs(qRed(p) - qRed(r)), std::abs(qGreen(p) - qGreen(r)), std::abs(qBlue(p) - qBlue(r))});
            // Premultiplying rounds colour * alpha / 255 to a whole number, and dividing again
            // enlarges that error as alpha falls. The allowance follows: 1 at alpha 255, 1 +
            // 128/128 = 2 at 128, 3 at 64. The max() keeps alpha 0 from dividing by zero.
            const int allowed = tolerance == Premultiplied ? 1 + 128 / std::max(1, qAlpha(r)) : int(tolerance);
            // Alpha itself is not changed by premultiplying, so it has to be exact in that mode.
            if (da > (tolerance == Premultiplied ? 0 : int(tolerance)) || dc > allowed)
                within = false;
            // Recorded even for pixels within the tolerance; it only feeds the failure message.
            worst = std::max({worst, da, dc});
        }
    return worst;
}

bool anyTransparent(const QImage& ref)
{
    for (int y = 0; y < ref.height(); ++y)
        for (int x = 0; x < ref.width(); ++x)
            if (qAlpha(ref.pixel(x, y)) != 255)
                return true;
    return false;
}

// Everything a reader says of the written file, page by page.
void judge(const QString& pdf, const std::vector<Page>& pages, const std::vector<Fixture>& fixtures,
           const QString& dir, const QString& password)
{
    const ProcessResult check = runProcess("qpdf", QStringList{"--check"} + passwordArgs(password) + QStringList{pdf});
    // qpdf also ends with a non-zero code for mere warnings, so these fail as well. A failed
    // ASSERT leaves only this function; the calling test goes on after it.
    ASSERT_EQ(check.exitCode, 0) << check.out.constData() << check.err.constData();
    const QJsonObject objects = qpdfObjects(pdf, password);
    ASSERT_FALSE(objects.isEmpty());

    const QStringList pw = password.isEmpty() ? QStringList() : QStringList{"-upw", password};
    const ProcessResult list = runProcess("pdfimages", pw + QStringList{"-list", pdf});
    ASSERT_EQ(list.exitCode, 0) << list.err.constData();
    const QString allDir = dir + "/all", pngDir = dir + "/png";
    // Files left by an earlier run carry the same numbered names and could be taken for this run's
    // output.
    QDir(allDir).removeRecursively();
    QDir(pngDir).removeRecursively();
    QDir().mkpath(allDir);
    QDir().mkpath(pngDir);
    ASSERT_EQ(runProcess("pdfimages", pw + QStringList{"-all", pdf, allDir + "/i"}).exitCode, 0);
    ASSERT_EQ(runProcess("pdfimages", pw + QStringList{"-png", pdf, pngDir + "/i"}).exitCode, 0);

    // pdfimages' numbers of each page's image and of its soft mask.
    std::vector<std::pair<int, int>> numbers; // image, soft mask (-1)
    for (const QByteArray& line : list.out.split('\n')) {
        // An empty line yields a single empty field and is dropped by the size test before at(0)
        // is reached; the heading and the ruler don't start with a digit.
        const QList<QByteArray> cols = line.simplified().split(' ');
        if (cols.size() < 3 || !std::isdigit(uchar(cols[0].at(0))))
            continue;
        // The number is read from its column because masks are numbered too. Rows 0 image, 1
        // image, 2 smask, 3 image give {0,-1}, {1,2}, {3,-1}: a soft mask belongs to the image
        // listed just before it.
        if (cols[2] == "image")
            numbers.push_back({cols[1].toInt(), -1});
        else if (cols[2] == "smask" && !numbers.empty())
            numbers.back().second = cols[1].toInt();
    }
    // From here on entry i of both lists is taken as the same page. That holds with one image per
    // page, listed in the order the probe printed them.
    ASSERT_EQ(numbers.size(), pages.size());

    // Holds pointers into the caller's vector, which outlives the map. at() throws for a path that
    // was not among the fixtures.
    std::map<QString, const Fixture*> byPath;
    for (const Fixture& f : fixtures)
        byPath[f.path] = &f;
    for (size_t i = 0; i < pages.size(); ++i) {
        const Page& page = pages[i];
        const Fixture& f = *byPath.at(page.file);
        SCOPED_TRACE(f.name.toStdString() + " frame " + std::to_string(page.frame));
        const QJsonObject dict = streamDict(objects, page.object);
        ASSERT_FALSE(dict.isEmpty());
        EXPECT_EQ(dict.value("/Width").toInt(), page.width);
        EXPECT_EQ(dict.value("/Height").toInt(), page.height);
        // The expect list describes the first frame only; later frames may be written in another
        // way.
        if (page.frame == 0) {
            for (const QString& e : f.expect) {
                if (e.startsWith('!'))
                    EXPECT_FALSE(dict.contains(e.mid(1))) << e.toStdString();
                else if (e.contains('='))
                    EXPECT_EQ(compact(dict.value(e.section('=', 0, 0))).toStdString(), e.section('=', 1).toStdString());
                else
                    EXPECT_TRUE(dict.contains(e)) << e.toStdString();
            }
        }
        // pdfimages pads its numbers to three digits, so image 7 is looked up as i-007.
        const QString number = QString("%1").arg(numbers[i].first, 3, 10, QChar('0'));
        if (f.kind != Lossless) {
            const QString ext = f.kind == JpegThrough ? ".jpg" : ".jp2";
            const QByteArray written = readFileBytes(allDir + "/i-" + number + ext);
            EXPECT_FALSE(written.isEmpty()) << "no " << ext.toStdString() << " from pdfimages -all";
            EXPECT_TRUE(written == readFileBytes(f.path)) << "the file's bytes did not pass through";
            continue;
        }
        // An extra check on top of the pixels below: the coded data must be the same bytes, not
        // merely decode to the same picture.
        if (f.name.startsWith("tiff-g4-")) {
            // The page's strip as the TIFF stores it (bits in order).
            const QString raw = dir + "/" + f.name + ".strip";
            ASSERT_EQ(runProbe({"tiff", f.path, "--raw", raw}).exitCode, 0);
            EXPECT_TRUE(readFileBytes(allDir + "/i-" + number + ".ccitt") == readFileBytes(raw))
                << "the Group 4 strip did not pass through";
        }
        const QImage image(pngDir + "/i-" + number + ".png");
        QImage softMask;
        if (numbers[i].second >= 0)
            softMask = QImage(pngDir + QString("/i-%1.png").arg(numbers[i].second, 3, 10, QChar('0')));
        const QImage ref = reference(f, page.frame, dir);
        ASSERT_FALSE(image.isNull());
        ASSERT_FALSE(ref.isNull());
        // Works in both directions: transparency must survive in some form, and an opaque picture
        // must not gain a mask.
        if (anyTransparent(ref))
            EXPECT_TRUE(!softMask.isNull() || dict.contains("/Mask")) << "transparency was lost";
        else
            EXPECT_TRUE(softMask.isNull() && !dict.contains("/Mask")) << "a mask on an opaque frame";
        // /Mask alone leaves no alpha image to compare with. After making sure that the reference
        // has no alpha between 0 and 255, its transparent pixels are blanked in the extracted
        // picture, and the rest has to match exactly.
        if (softMask.isNull() && dict.contains("/Mask")) {
            // A colour key: the reference is opaque or fully transparent.
            bool binary = true;
            for (int y = 0; y < ref.height(); ++y)
                for (int x = 0; x < ref.width(); ++x)
                    binary = binary && (qAlpha(ref.pixel(x, y)) == 0 || qAlpha(ref.pixel(x, y)) == 255);
            EXPECT_TRUE(binary);
            QImage opaque = image.convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < ref.height(); ++y)
                for (int x = 0; x < ref.width(); ++x)
                    if (qAlpha(ref.pixel(x, y)) == 0)
                        opaque.setPixel(x, y, qRgba(0, 0, 0, 0));
            EXPECT_EQ(maxDifference(opaque, ref, true), 0);
            continue;
        }
        bool within = false;
        const int worst = worstPixel(image, softMask, ref, f.tolerance, within);
        EXPECT_TRUE(within) << "largest difference " << worst;
    }
}

class Images2Pdf : public ::testing::Test {
protected:
    // Runs before each test of the class, so the fixtures are made anew every time. A skip or a
    // failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        REQUIRE_FIXTURE_TOOLS();
        dir_ = work("fixtures");
        QStringList errors;
        fixtures_ = makeFixtures(dir_, errors);
        ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    }

    // The order of this list is the order of the pages in the PDF.
    QStringList files() const
    {
        QStringList all;
        for (const Fixture& f : fixtures_)
            all << f.path;
        return all;
    }

    QString dir_;
    std::vector<Fixture> fixtures_;
};

} // namespace

TEST_F(Images2Pdf, EveryKindJudgedByReaders)
{
    const QString pdf = work("all.pdf");
    const ProcessResult r = runProbe(QStringList{"images2pdf", pdf} + files());
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const std::vector<Page> pages = pagesOf(r.out);
    // Counted before judging, because one page too few would make judge compare pictures with the
    // wrong neighbours.
    int frames = 0;
    for (const Fixture& f : fixtures_)
        frames += f.frames;
    ASSERT_EQ(int(pages.size()), frames);
    judge(pdf, pages, fixtures_, work("judge-plain"), "");
}

TEST_F(Images2Pdf, EncryptedForATarget)
{
    TESSIVO_REQUIRE_CORPUS();
    const QString target = QDir(qpdfCorpusDir()).filePath("c-r6-in.pdf");
    const QString pdf = work("encrypted.pdf");
    // The target is a PDF from the qpdf corpus; with it and its password the new file must come
    // out encrypted in a way the same password opens.
    const ProcessResult r =
        runProbe(QStringList{"images2pdf", pdf} + files() + QStringList{"--target", target, "--target-password", "user4"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const ProcessResult encryption = runProcess("qpdf", {"--show-encryption", "--password=user4", pdf});
    // Encryption revision 6 shows that the output follows the target's scheme rather than some
    // default.
    EXPECT_TRUE(encryption.out.contains("R = 6")) << encryption.out.constData();
    // Without the password nothing opens.
    EXPECT_NE(runProcess("pdfimages", {"-list", pdf}).exitCode, 0);
    judge(pdf, pagesOf(r.out), fixtures_, work("judge-encrypted"), "user4");
}

// Numbers written under a decimal-comma locale are still read.
TEST_F(Images2Pdf, DecimalCommaLocale)
{
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE(); // the probe inherits it
    const QString pdf = work("comma.pdf");
    // Three ways of writing are enough here: a picture with a soft mask, a Group 4 strip and a
    // JPEG passed through.
    std::vector<Fixture> some;
    for (const Fixture& f : fixtures_)
        if (f.name == "png-rgba.png" || f.name == "tiff-g4-wiz.tif" || f.name == "jpeg-rgb.jpg")
            some.push_back(f);
    QStringList args{"images2pdf", pdf};
    for (const Fixture& f : some)
        args << f.path;
    const ProcessResult r = runProbe(args);
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const ProcessResult boxes = runProcess("qpdf", {"--show-pages", pdf});
    EXPECT_EQ(boxes.exitCode, 0);
    const QJsonObject objects = qpdfObjects(pdf, "");
    for (const Page& p : pagesOf(r.out)) {
        // Relies on the page's object being numbered two after its image: image 5 means page
        // "obj:7 0 R". If the writer hands out numbers differently, the lookup comes back empty
        // and the comparison below fails.
        const QJsonObject page = objects.value(QString("obj:%1 0 R").arg(p.object + 2)).toObject().value("value").toObject();
        // One unit per pixel, so a 48x32 picture gives [0,0,48,32]. A comma inside a number would
        // split it in two and change the array.
        EXPECT_EQ(compact(page.value("/MediaBox")), QString("[0,0,%1,%2]").arg(p.width).arg(p.height));
    }
    judge(pdf, pagesOf(r.out), some, work("judge-comma"), "");
}

// A frame that does not decode fails the run, names the file and frame and
// leaves no output.
TEST_F(Images2Pdf, FailuresLeaveNoOutput)
{
    // A PNG whose chunks are whole and whose image data is not: the picture
    // opens, its frame does not decode.
    QByteArray png = readFileBytes(dir_ + "/png-rgb.png");
    const qsizetype idat = png.indexOf("IDAT");
    ASSERT_GT(idat, 0);
    // Skips the four letters of the type and overwrites the next 20 bytes, the start of the
    // compressed data. The length in front of IDAT is untouched, so the chunk limits still hold.
    for (qsizetype i = idat + 4; i < idat + 24 && i < png.size(); ++i)
        png[i] = char(0xA5);
    const QString broken = work("broken.png");
    writeFileBytes(broken, png);
    const QString pdf = work("none.pdf");
    // The good picture comes first, so the failure strikes when a page has already been handled,
    // and still no PDF may remain.
    ProcessResult r = runProbe({"images2pdf", pdf, dir_ + "/png-rgb.png", broken});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("broken.png: frame 0 cannot be written")) << r.err.constData();
    EXPECT_FALSE(QFile::exists(pdf));
    const QString notes = work("notes.txt");
    writeFileBytes(notes, "text");
    r = runProbe({"images2pdf", pdf, notes});
    // 2 stands for a file that is not a picture at all, against 1 above for a picture whose frame
    // fails.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(QFile::exists(pdf));
}

// A comic book's pages are written as the picture files it holds: its JPEG
// pages pass through byte for byte and a PNG page stays lossless, in
// whatever order the book gives its pages.
TEST_F(Images2Pdf, ComicBookPagesAreThePictureFilesInside)
{
    if (!haveTool("zip"))
        GTEST_SKIP() << "zip is missing";
    const QString pagesDir = work("book");
    // QFile::copy refuses to overwrite, so pages left from an earlier run would make the copies
    // fail.
    QDir(pagesDir).removeRecursively();
    QDir().mkpath(pagesDir);
    ASSERT_TRUE(QFile::copy(dir_ + "/jpeg-rgb.jpg", pagesDir + "/1.jpg"));
    ASSERT_TRUE(QFile::copy(dir_ + "/png-rgb.png", pagesDir + "/2.png"));
    ASSERT_TRUE(QFile::copy(dir_ + "/jpeg-grey.jpg", pagesDir + "/3.jpg"));
    const QString book = work("book.cbz");
    // zip adds to an archive that already exists, so an old book would keep its entries.
    QFile::remove(book);
    // Stored as 3, 1, 2, so the order in the archive differs from the order of the names. -j
    // leaves the folder out of the entry names.
    ASSERT_TRUE(make("zip", {"-j", "-q", book, pagesDir + "/3.jpg", pagesDir + "/1.jpg", pagesDir + "/2.png"}));
    const QString pdf = work("book.pdf");
    const ProcessResult r = runProbe({"images2pdf", pdf, book});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    ASSERT_EQ(pagesOf(r.out).size(), 3u) << r.out.constData();
    ASSERT_EQ(runProcess("qpdf", {"--check", pdf}).exitCode, 0);

    const QString allDir = work("book-all");
    QDir(allDir).removeRecursively();
    QDir().mkpath(allDir);
    ASSERT_EQ(runProcess("pdfimages", {"-all", pdf, allDir + "/i"}).exitCode, 0);
    const QStringList written = QDir(allDir).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(written.size(), 3) << written.join(' ').toStdString();
    // Collected by source name and sorted at the end, because the order of the pages is left open.
    // Each extracted JPEG is held against both sources, and one equal to neither is missing from
    // the list.
    QStringList jpegsFound;
    int pngs = 0;
    for (const QString& name : written) {
        SCOPED_TRACE(name.toStdString());
        const QString path = allDir + '/' + name;
        if (name.endsWith(".jpg")) {
            const QByteArray bytes = readFileBytes(path);
            for (const char* source : {"jpeg-rgb.jpg", "jpeg-grey.jpg"})
                if (bytes == readFileBytes(dir_ + '/' + source))
                    jpegsFound << source;
        } else {
            ASSERT_TRUE(name.endsWith(".png"));
            ++pngs;
            const QImage image = QImage(path).convertToFormat(QImage::Format_ARGB32);
            const QImage ref = QImage(dir_ + "/png-rgb.png").convertToFormat(QImage::Format_ARGB32);
            ASSERT_FALSE(image.isNull());
            ASSERT_EQ(image.size(), ref.size());
            // Pixels only: the source's gamma chunk gives it a colour space.
            int differing = 0;
            for (int y = 0; y < ref.height(); ++y)
                for (int x = 0; x < ref.width(); ++x)
                    differing += image.pixel(x, y) != ref.pixel(x, y);
            EXPECT_EQ(differing, 0);
        }
    }
    jpegsFound.sort();
    EXPECT_EQ(jpegsFound, (QStringList{"jpeg-grey.jpg", "jpeg-rgb.jpg"})) << "JPEG pages did not pass through";
    EXPECT_EQ(pngs, 1);
}

// Compares the printed text in full: a first line with the document class, the picture class and
// the page count, then for picture documents one line per page with index, width and height.
TEST(ImageDocProbe, DocumentsOfFileNames)
{
    TESSIVO_REQUIRE_TOOL("convert");
    const QString gif = work("three.gif");
    // The second frame is only 3x2 at offset 1,1, yet 8 6 is expected for all three pages: the
    // size of the canvas, not of the patch.
    ASSERT_TRUE(make("convert", {"-size", "8x6", "xc:red", "(", "-size", "3x2", "xc:green", "-repage", "+1+1", ")",
                                 "-size", "8x6", "xc:blue", gif}));
    tessivo::test::PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 10 10]>>");
    // Three objects, but /Size is 4 because object 0, the head of the free list, is counted.
    b.classic(b.allInUse(4), "/Size 4/Root 1 0 R");
    // With its suffix in capitals the file must still come out as a TPDFDocument.
    const QString report = work("report.PDF");
    writeFileBytes(report, b.bytes());
    const QString notes = work("notes.txt");
    writeFileBytes(notes, "text");
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    QImage page(11, 7, QImage::Format_RGB32);
    page.fill(Qt::darkCyan);
    page.save(&png, "png");
    Record0 r0;
    // An index into the records below: 0 is the header, 1 and 3 are pictures, 2 is not. Two pages
    // are expected, so the record in between must be passed over without ending the search.
    r0.FirstImage = 1;
    const QString mobi = work("book.mobi");
    writeFileBytes(mobi, palmDatabase({record0(r0), png.data(), "FCIS", png.data()}));

    struct Case {
        QString file;
        int exit;
        QByteArray out;
    };
    const std::vector<Case> cases = {
        {report, 0, "TPDFDocument 1\n"},
        {notes, 2, ""},
        {"", 0, "TImageDocument - 1\n0 0 0\n"},
        {gif, 0, "TImageDocument TWICImage 3\n0 8 6\n1 8 6\n2 8 6\n"},
        {mobi, 0, "TImageDocument TPalmDocImages 2\n0 11 7\n1 11 7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const ProcessResult r = runProbe({"image-doc", c.file});
        EXPECT_EQ(r.exitCode, c.exit) << r.err.constData();
        EXPECT_EQ(r.out, c.out);
    }
}

// Books made by the test's writer, read by the probe and by exiftool.
TEST(MobiProbe, FieldsAgainstExiftool)
{
    TESSIVO_REQUIRE_TOOL("exiftool");
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    QImage page(4, 4, QImage::Format_RGB32);
    page.fill(Qt::darkRed);
    page.save(&png, "png");
    struct Case {
        uint32_t encoding;
        QByteArray title, author;
    };
    // The same kind of text in UTF-8 (65001) and Windows-1252, so the header's encoding has to be
    // honoured. The literals are broken before "e" because a hex escape would otherwise swallow
    // that letter as another digit.
    const std::vector<Case> cases = {
        {65001, "Gr\xC3\xBC\xC3\x9F" "e &amp; mehr", "Ren\xC3\xA9 \xE2\x82\xAC"},
        {1252, "Gr\xFC\xDF" "e", "Ren\xE9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        Record0 r0;
        r0.Encoding = c.encoding;
        r0.FirstImage = 2;
        r0.FullName = c.title;
        // Pairs of record type and data. Type 201 gives the cover counted from the first image, so
        // 1 with FirstImage 2 means record 3, the value checked for "cover" below.
        r0.Exth = {{100, c.author}, {105, "Fiction"}, {106, "2019-05-06"}, {108, "Someone"}, {201, be32(1)},
                   {204, be32(201)}, {205, be32(2)}, {206, be32(9)}};
        const QString file = work("exif.mobi");
        // Records 2 and 3 are the pictures; text before them and other records after them must
        // stay out of the "images" list.
        writeFileBytes(file, palmDatabase({record0(r0), "text", png.data(), png.data(), "FLIS",
                                           QByteArray("\xE9\x8E\x0D\x0A", 4)}));
        const ProcessResult mine = runProbe({"mobi", file});
        ASSERT_EQ(mine.exitCode, 0) << mine.err.constData();
        const QJsonObject m = QJsonDocument::fromJson(mine.out).object();
        // -n asks for raw values instead of readable ones, so the creator fields can be compared
        // as numbers.
        const ProcessResult exif = runProcess("exiftool", {"-j", "-n", "-charset", "utf8", file});
        ASSERT_EQ(exif.exitCode, 0) << exif.err.constData();
        const QJsonObject e = QJsonDocument::fromJson(exif.out).array().at(0).toObject();
        // exiftool hands the title back with its character reference, the probe decodes it; the
        // replacement brings both to the same form.
        EXPECT_EQ(m.value("title").toString(),
                  e.value("BookName").toString().replace("&amp;", "&")); // character references decoded
        EXPECT_EQ(m.value("author").toString(), e.value("Author").toString());
        EXPECT_EQ(m.value("subject").toString(), e.value("Subject").toString());
        // exiftool's JSON may carry a date as a number or as a string; the variant turns either
        // into text.
        EXPECT_EQ(m.value("published").toString(), e.value("PublishDate").toVariant().toString());
        EXPECT_EQ(m.value("contributor").toString(), e.value("Contributor").toString());
        EXPECT_EQ(m.value("creator").toArray(),
                  (QJsonArray{e.value("CreatorSoftware").toInt(), e.value("CreatorMajorVersion").toInt(),
                              e.value("CreatorMinorVersion").toInt()}));
        EXPECT_EQ(m.value("encoding").toInt(), int(c.encoding));
        EXPECT_EQ(m.value("type").toString(), "BOOKMOBI");
        EXPECT_EQ(m.value("first_image").toInt(), 2);
        EXPECT_EQ(m.value("cover").toInt(), 3);
        EXPECT_EQ(m.value("images").toArray(), (QJsonArray{2, 3}));
    }
    const QString refused = work("refused.mobi");
    Record0 drm;
    // A book with this field set has to be refused with code 2 and a message, not read in part.
    drm.Drm = 7;
    writeFileBytes(refused, palmDatabase({record0(drm), "text"}));
    const ProcessResult r = runProbe({"mobi", refused});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("Invalid file format")) << r.err.constData();
}

namespace {

struct Peak {
    // Stays -1 when the probe could not be started or was ended by a signal, which no regular exit
    // code can equal.
    int exit = -1;
    // Taken from ru_maxrss, which Linux reports in kilobytes.
    long kilobytes = 0;
};

// Runs the probe and waits for it, with the largest resident size it
// reached.
Peak runMeasured(const QStringList& args)
{
    // Owns the bytes that argv points into, so it has to be complete before the pointers are taken
    // and stay alive until the spawn is done.
    std::vector<QByteArray> raw{QFile::encodeName(probePath())};
    for (const QString& a : args)
        raw.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& a : raw)
        argv.push_back(a.data());
    // The argument array has to end with a null pointer, or the spawn would read past it.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to /dev/null, so the child can't stall on a full pipe that nobody empties.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    Peak peak;
    // Unlike posix_spawnp this makes no search through PATH, so probePath() has to name the file
    // itself. Success is a return value of 0.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        // wait4 reports the usage of this one child. getrusage for children would give the maximum
        // over all those waited for so far, including the tools run by earlier tests.
        if (wait4(pid, &status, 0, &usage) == pid) {
            peak.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            peak.kilobytes = usage.ru_maxrss;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return peak;
}

// Builds one PNG chunk: the length counts the data alone, while the checksum covers type and data.
// Empty data, as for IEND, gives a length of 0.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    QByteArray crcInput = type + data;
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(crcInput.constData()), uInt(crcInput.size())));
    return be32(uint32_t(data.size())) + type + data + be32(crc);
}

} // namespace

// Headers that claim 100000 x 100000 pixels (a GIF's largest, 65535) are
// refused before anything that size is made.
TEST(PictureBudget, HugeHeadersAreRefused)
{
    TESSIVO_REQUIRE_TOOL("opj_compress");
    const QByteArray zeros = QByteArray(4096, '\0');
    const QString png = work("huge.png");
    // The checksums are right, so the header itself is well formed and the refusal has to come
    // from the size. The explicit length 5 keeps the zero bytes that would otherwise end the
    // literal.
    writeFileBytes(png, "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", be32(100000) + be32(100000) + QByteArray("\x08\x02\0\0\0", 5)) +
                            pngChunk("IDAT", QByteArray::fromHex("789c") + zeros) + pngChunk("IEND", {}));
    const QString gif = work("huge.gif");
    // GIF sizes are 16-bit fields, hence 65535. The size stands in both the screen and the frame
    // header; together that claims about 4.3 billion pixels.
    writeFileBytes(gif, "GIF89a" + le16(65535) + le16(65535) + QByteArray("\x80\0\0", 3) + QByteArray(6, '\0') +
                            "\x2C" + le16(0) + le16(0) + le16(65535) + le16(65535) + QByteArray(1, '\0') + "\x02" +
                            zeros + ";");
    const QString bmp = work("huge.bmp");
    // The pixel data starts at byte 54, after a file header of 14 bytes and an info header of 40.
    writeFileBytes(bmp, "BM" + le32(0) + le32(0) + le32(54) + le32(40) + le32(100000) + le32(100000) + le16(1) +
                            le16(24) + le32(0) + le32(0) + le32(2835) + le32(2835) + le32(0) + le32(0) + zeros);
    // A real JPEG 2000 file whose header and codestream both say 100000.
    const QString small = work("small.ppm"), jp2 = work("huge.jp2");
    writeFileBytes(small, "P6\n64 64\n255\n" + QByteArray(64 * 64 * 3, '\x40'));
    ASSERT_TRUE(make("opj_compress", {"-i", small, "-o", jp2}));
    QByteArray j = readFileBytes(jp2);
    // The size stands twice in a JP2 file: in the ihdr box and in the codestream's SIZ segment,
    // which begins with the marker FF51.
    const qsizetype ihdr = j.indexOf("ihdr"), siz = j.indexOf(QByteArray::fromHex("ff51"));
    ASSERT_GT(ihdr, 0);
    ASSERT_GT(siz, 0);
    // In the box, height and width follow the four letters of the type. In SIZ they come after
    // marker, length and capabilities, two bytes each, so at offset 6. Both are changed, so the
    // two sizes agree and a mismatch can't be the cause of the refusal.
    j.replace(ihdr + 4, 8, be32(100000) + be32(100000));
    j.replace(siz + 6, 8, be32(100000) + be32(100000));
    writeFileBytes(jp2, j);

    for (const QString& file : {png, gif, bmp, jp2}) {
        SCOPED_TRACE(file.toStdString());
        const QString pdf = work("huge.pdf");
        const Peak p = runMeasured({"images2pdf", pdf, file});
        EXPECT_EQ(p.exit, 1);
        EXPECT_FALSE(QFile::exists(pdf));
        // Shows that the measurement worked; a 0 from a failed spawn would slip under the limit
        // below.
        EXPECT_GT(p.kilobytes, 0);
        // 600 MB leaves room for the program itself but not for the picture: 100000 x 100000
        // pixels take 10 GB at one byte each, and the GIF still more than 4 GB.
        EXPECT_LT(p.kilobytes, 600 * 1024) << "the probe grew to " << p.kilobytes / 1024 << " MB";
    }
}

// The probe's encoder: T.6 the same bytes as libtiff's Group 4 strip, the
// other modes data of their own, and pictures of more than 1 bit refused.
TEST(CcittEncodeProbe, OneBitPicturesOnly)
{
    TESSIVO_REQUIRE_TOOL("convert");
    TESSIVO_REQUIRE_TOOL("tiffcp");
    const QString pbm = work("page.pbm"), g4 = work("page-g4.tif"), plain = work("page.tif"), rgb = work("page.png");
    ASSERT_TRUE(make("convert", {"-size", "90x70", "xc:white", "-fill", "black", "-draw", "circle 45,35 60,50", "-draw",
                                 "line 0,0 89,69", "-monochrome", pbm}));
    ASSERT_TRUE(make("convert", {pbm, "-compress", "Group4", g4}));
    // Unpacked from the Group 4 file, so the encoder's input and the strip it is compared with
    // hold the same bits.
    ASSERT_TRUE(make("tiffcp", {"-c", "none", g4, plain}));
    // The same black and white picture stored with 24 bits, so the refusal at the end depends on
    // the depth and not on the colours used.
    ASSERT_TRUE(make("convert", {pbm, "-type", "TrueColor", "PNG24:" + rgb}));
    const QString raw = work("page.raw");
    ASSERT_EQ(runProbe({"tiff", g4, "--raw", raw}).exitCode, 0);
    QByteArray coded[3];
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        const QString out = work(QString("page-%1.fax").arg(mode));
        const ProcessResult r = runProbe({"ccitt-encode", plain, out, QString::number(mode)});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_EQ(r.out, "90 70\n");
        coded[mode] = readFileBytes(out);
        EXPECT_FALSE(coded[mode].isEmpty());
    }
    // Mode 2 is the T.6 coding and must equal the strip byte for byte. Modes 0 and 1 are only
    // required to differ from it, not from each other.
    EXPECT_EQ(coded[2], readFileBytes(raw));
    EXPECT_NE(coded[0], coded[2]);
    EXPECT_NE(coded[1], coded[2]);
    const ProcessResult refused = runProbe({"ccitt-encode", rgb, work("rgb.fax"), "2"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err.trimmed(), "Not b/w image.");
    EXPECT_FALSE(QFile::exists(work("rgb.fax")));
}
