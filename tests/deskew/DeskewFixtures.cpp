/*
 * Builds small PDF files byte by byte, with text pages or with scanned pictures as pages, and
 * reads back what external programs say about a file. A text page is drawn by mutool and turned by
 * ImageMagick to give a scan with a known angle, which can then be wrapped into a PDF with the
 * page boxes and content form a test asks for. The reading half runs the Poppler tools and a skew
 * meter built with the tests, and parses their output into boxes, angles and words. Both PDF
 * builders end in the same routine, which numbers the objects and writes the cross-reference
 * table.
 */
#include "DeskewFixtures.h"

#include "pdf/engine/newdoc/PdfStreamWriter.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

namespace tessivo::test::deskew {

namespace {

// Three fixed decimals, so 612 becomes 612.000. The 'f' form never yields an exponent, which PDF
// number syntax does not allow.
QByteArray num(double v)
{
    // Written in the C form whatever the locale: QByteArray::number is.
    return QByteArray::number(v, 'f', 3);
}

// The answer is empty when compression fails, so a caller cannot tell the reason from the result.
QByteArray deflated(const QByteArray& data)
{
    QByteArray out;
    return tessivo::pdf::engine::DeflateBytes(data, out, 6) ? out : QByteArray();
}

// The dictionary entries come without their angle brackets. Length counts the data alone, not the
// line break before endstream, so the data may hold any bytes.
QByteArray streamObject(const QByteArray& dict, const QByteArray& data)
{
    return "<<" + dict + "/Length " + QByteArray::number(data.size()) + ">>stream\n" + data + "\nendstream";
}

// Lines of words as a scanned letter has them; none of them is a word the
// text search tests look for.
QByteArray fillerLines()
{
    static const char* const words[] = {"quick", "brown", "fox", "jumps", "over", "the", "lazy", "dog", "while",
                                        "letters", "and", "figures", "are", "counted", "again", "by", "hand"};
    QByteArray lines;
    // A fixed seed makes the text the same in each run, so that angles measured on it can be
    // repeated. The unsigned arithmetic wraps by definition, and the picks use the bits from 16 up
    // because the low bits of such a generator repeat quickly.
    unsigned seed = 7;
    for (int line = 0; line < 48; ++line) {
        seed = seed * 1103515245u + 12345u;
        // The remainder is 0 to 6, so a line has 6 to 12 words and the right edge is ragged.
        const int count = 6 + int((seed >> 16) % 7);
        QByteArray text;
        for (int w = 0; w < count; ++w) {
            seed = seed * 1103515245u + 12345u;
            if (w)
                text += ' ';
            text += words[(seed >> 16) % (sizeof words / sizeof *words)];
        }
        // The ' operator moves down by the leading and then shows the string, so the content
        // around these lines must set TL first. The words hold no parentheses or backslashes and
        // need no escaping.
        lines += "(" + text + ") '\n";
    }
    return lines;
}

} // namespace

// The object at index i gets number i + 1, and references inside the objects must be written with
// that in mind. The first must be the catalog, since the trailer names object 1 as the root.
QByteArray pdfOfObjects(const std::vector<QByteArray>& objects)
{
    QByteArray pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    QByteArray xref = "xref\n0 " + QByteArray::number(qsizetype(objects.size()) + 1) + "\n0000000000 65535 f \n";
    for (size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, so it points at the object's number.
        // An entry must be exactly 20 bytes, which the padding to ten digits and the space before
        // the line break ensure.
        xref += QByteArray::number(pdf.size()).rightJustified(10, '0') + " 00000 n \n";
        pdf += QByteArray::number(qsizetype(i) + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype at = pdf.size();
    return pdf + xref + "trailer\n<</Size " + QByteArray::number(qsizetype(objects.size()) + 1) +
           "/Root 1 0 R>>\nstartxref\n" + QByteArray::number(at) + "\n%%EOF\n";
}

QByteArray textPagePdf(double x0, double y0, double width, double height)
{
    // The cm moves the origin to the page's lower left corner, so the text sits alike for any x0
    // and y0. The first ' already steps down 14: at a height of 792 the baselines run from 736
    // down to 78 over the 48 lines.
    const QByteArray content = "1 0 0 1 " + num(x0) + ' ' + num(y0) + " cm BT /F1 11 Tf 14 TL 60 " +
                               num(height - 42) + " Td\n" + fillerLines() + "ET\n";
    return pdfOfObjects({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                         "<</Type/Page/Parent 2 0 R/MediaBox[" + num(x0) + ' ' + num(y0) + ' ' + num(x0 + width) +
                             ' ' + num(y0 + height) + "]/Resources<</Font<</F1 5 0 R>>>>/Contents 4 0 R>>",
                         streamObject({}, content), "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"});
}

bool readPgm(const QString& path, GreyImage& image)
{
    QImage picture;
    if (!picture.load(path, "PGM") || picture.format() != QImage::Format_Grayscale8)
        return false;
    image.width = picture.width();
    image.height = picture.height();
    image.pixels.clear();
    image.pixels.reserve(qsizetype(image.width) * image.height);
    // Rows are copied one at a time to drop the padding: a row of 1275 pixels takes 1276 bytes in
    // the QImage, but the pixels here must lie without gaps.
    for (int y = 0; y < image.height; ++y)
        image.pixels.append(reinterpret_cast<const char*>(picture.constScanLine(y)), image.width);
    return true;
}

bool turnedScan(double degrees, GreyImage& image, QString& why)
{
    // Scans are kept by angle for the life of the process. The lock is held through the external
    // programs too, so two threads never write the same picture file at once.
    static std::mutex lock;
    static std::map<double, GreyImage> made;
    std::lock_guard<std::mutex> guard(lock);
    if (const auto found = made.find(degrees); found != made.end()) {
        image = found->second;
        return true;
    }
    const QString folder = testTempDir() + "/scans";
    QDir().mkpath(folder);
    const QString drawn = folder + "/page.pgm";
    // The upright page is drawn once and serves as the source for each angle, so that the scans
    // differ only in their rotation.
    if (!QFile::exists(drawn)) {
        const QString pdf = folder + "/text.pdf";
        writeFileBytes(pdf, textPagePdf());
        const ProcessResult r = runProcess("mutool", {"draw", "-q", "-c", "gray", "-r", "150", "-o", drawn, pdf, "1"});
        if (r.exitCode != 0) {
            why = "mutool draw failed: " + QString::fromUtf8(r.err);
            return false;
        }
    }
    QString source = drawn;
    if (degrees != 0) {
        source = folder + "/turned" + QString::number(degrees) + ".pgm";
        // ImageMagick turns clockwise for positive degrees and enlarges the picture to hold the
        // turned page; the white background fills the new corners like paper.
        const ProcessResult r = runProcess(
            "convert", {drawn, "-background", "white", "-rotate", QString::number(degrees), source});
        if (r.exitCode != 0) {
            why = "convert -rotate failed: " + QString::fromUtf8(r.err);
            return false;
        }
    }
    if (!readPgm(source, image)) {
        why = source + " is no 8-bit PGM picture";
        return false;
    }
    // Only a success is remembered, so a failed angle is tried again at the next call.
    made[degrees] = image;
    return true;
}

GreyImage blankScan()
{
    GreyImage image;
    // A US Letter page at 150 pixels per inch: 8.5 by 11 inches.
    image.width = 1275;
    image.height = 1650;
    image.pixels = QByteArray(qsizetype(image.width) * image.height, char(0xFF));
    return image;
}

QByteArray scanPdf(const std::vector<GreyImage>& pages, const ScanPdfOptions& options)
{
    // 1 catalog, 2 pages, 3 the shared content array; then per page: page,
    // picture, content.
    std::vector<QByteArray> objects(3);
    QByteArray kids;
    QByteArray firstBox;
    const int count = int(pages.size());
    // Without four numbers in the options, the box follows from the picture at 150 pixels per
    // inch: 1275 by 1650 pixels become 612 by 792 points.
    const auto boxOf = [&](const GreyImage& image) {
        if (options.Box.size() == 4)
            return options.Box;
        return QList<double>{0, 0, image.width * 72.0 / 150, image.height * 72.0 / 150};
    };
    for (int i = 0; i < count; ++i) {
        const GreyImage& image = pages[size_t(i)];
        const QList<double> b = boxOf(image);
        const QByteArray box = "[" + num(b[0]) + ' ' + num(b[1]) + ' ' + num(b[2]) + ' ' + num(b[3]) + "]";
        if (i == 0)
            firstBox = box;
        // Page objects are numbered 4, 7, 10 and so on. The three push_back calls below must keep
        // the order page, picture, content, or the references page + 1 and page + 2 point at the
        // wrong objects.
        const int page = 4 + 3 * i;
        // An image fills the unit square, so the matrix scales it to the box's width and height
        // and moves it to the box's lower left corner, which need not be 0 0.
        const QByteArray content = "q " + num(b[2] - b[0]) + " 0 0 " + num(b[3] - b[1]) + ' ' + num(b[0]) + ' ' +
                                   num(b[1]) + " cm /Im0 Do Q";
        QByteArray contents;
        switch (options.Contents) {
        case ContentsForm::Stream: contents = QByteArray::number(page + 2) + " 0 R"; break;
        case ContentsForm::DirectArray: contents = "[" + QByteArray::number(page + 2) + " 0 R]"; break;
        case ContentsForm::SharedArray: contents = "3 0 R"; break;
        }
        objects.push_back("<</Type/Page/Parent 2 0 R" +
                          (options.InheritBoxes ? QByteArray() : "/MediaBox" + box) +
                          "/Resources<</XObject<</Im0 " + QByteArray::number(page + 1) +
                          " 0 R>>>>/Contents " + contents + ">>");
        objects.push_back(streamObject("/Type/XObject/Subtype/Image/Width " + QByteArray::number(image.width) +
                                           "/Height " + QByteArray::number(image.height) +
                                           "/ColorSpace/DeviceGray/BitsPerComponent 8/Filter/FlateDecode",
                                       deflated(image.pixels)));
        objects.push_back(streamObject({}, content));
        kids += QByteArray::number(page) + " 0 R ";
    }
    objects[0] = "<</Type/Catalog/Pages 2 0 R>>";
    // With inherited boxes the pages carry none of their own, and the first page's box holds for
    // all, whatever the size of the later pictures.
    objects[1] = "<</Type/Pages/Kids[" + kids.trimmed() + "]/Count " + QByteArray::number(count) +
                 (options.InheritBoxes ? "/MediaBox" + firstBox + "/CropBox" + firstBox : QByteArray()) + ">>";
    // Pages sharing one array draw the same content, each with its own
    // picture under the same name: the first page's content serves all.
    objects[2] = "[6 0 R]";
    return pdfOfObjects(objects);
}

std::vector<QList<double>> pageBoxes(const QString& file, const QString& box, const QString& password)
{
    // pdfinfo prints boxes page by page only when given a range; the high last page covers the
    // whole document.
    QStringList args{"-box", "-f", "1", "-l", "100000"};
    if (!password.isEmpty())
        args << "-upw" << password;
    const ProcessResult r = runProcess("pdfinfo", args << file);
    std::vector<QList<double>> boxes;
    const QRegularExpression line("^Page +(\\d+) " + QRegularExpression::escape(box) +
                                  ": +(\\S+) +(\\S+) +(\\S+) +(\\S+)$",
                                  QRegularExpression::MultilineOption);
    for (auto m = line.globalMatch(QString::fromUtf8(r.out)); m.hasNext();) {
        const auto hit = m.next();
        boxes.push_back({hit.captured(2).toDouble(), hit.captured(3).toDouble(), hit.captured(4).toDouble(),
                         hit.captured(5).toDouble()});
    }
    return boxes;
}

bool measuredByOracle(const QString& file, std::vector<double>& angles, QString& why, const QString& password)
{
    angles.clear();
    static int runs = 0;
    // Each call gets a folder of its own, so pictures left by an earlier call are not listed among
    // this file's pages.
    const QString folder = testTempDir() + "/oracle" + QString::number(++runs);
    QDir().mkpath(folder);
    QStringList args{"-gray", "-r", "150"};
    if (!password.isEmpty())
        args << "-upw" << password;
    const ProcessResult r = runProcess("pdftoppm", args << file << folder + "/p");
    if (r.exitCode != 0) {
        why = "pdftoppm failed: " + QString::fromUtf8(r.err);
        return false;
    }
    // pdftoppm pads page numbers with zeros to one width, so the order by name is the page order
    // and angles[i] belongs to page i + 1.
    const QStringList pictures = QDir(folder).entryList({"p-*.pgm"}, QDir::Files, QDir::Name);
    if (pictures.isEmpty()) {
        why = "pdftoppm drew no page";
        return false;
    }
    for (const QString& picture : pictures) {
        const ProcessResult m = runProcess(builtProgram("tests/deskew/tessivo-skewmeter"), {folder + "/" + picture});
        if (m.exitCode == 1) {
            // Exit code 1 stands for a page without an angle, not for a failure. The NaN keeps the
            // later angles at their page's index; callers must test it with isnan, as it compares
            // equal to nothing.
            angles.push_back(std::numeric_limits<double>::quiet_NaN());
            continue;
        }
        const QRegularExpression value("\"angle\":(-?[0-9.]+)");
        const auto hit = value.match(QString::fromUtf8(m.out));
        if (m.exitCode != 0 || !hit.hasMatch()) {
            why = "the skew meter failed on " + picture + ": " + QString::fromUtf8(m.err);
            return false;
        }
        angles.push_back(hit.captured(1).toDouble());
    }
    return true;
}

std::vector<OraclePage> oracleWords(const QString& file)
{
    std::vector<OraclePage> pages;
    const ProcessResult r = runProcess("pdftotext", {"-bbox", file, "-"});
    const QString text = QString::fromUtf8(r.out);
    const QRegularExpression pageTag("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\">");
    const QRegularExpression wordTag(
        "<word xMin=\"(-?[0-9.]+)\" yMin=\"(-?[0-9.]+)\" xMax=\"(-?[0-9.]+)\" yMax=\"(-?[0-9.]+)\">([^<]*)</word>");
    for (auto p = pageTag.globalMatch(text); p.hasNext();) {
        const auto page = p.next();
        const qsizetype end = text.indexOf("</page>", page.capturedEnd());
        OraclePage out;
        out.width = page.captured(1).toDouble();
        out.height = page.captured(2).toDouble();
        // Words are searched only up to this page's end tag, so they are not credited to another
        // page; without an end tag the rest of the text is taken.
        const QString body = text.mid(page.capturedEnd(), end < 0 ? -1 : end - page.capturedEnd());
        for (auto w = wordTag.globalMatch(body); w.hasNext();) {
            const auto word = w.next();
            QString t = word.captured(5);
            // The ampersand comes last: the text &amp;lt; must become &lt;, and replacing &amp;
            // first would turn it into a bare < instead.
            t.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&amp;", "&");
            out.words.push_back({t, word.captured(1).toDouble(), word.captured(2).toDouble(),
                                 word.captured(3).toDouble(), word.captured(4).toDouble()});
        }
        pages.push_back(out);
    }
    return pages;
}

} // namespace tessivo::test::deskew
