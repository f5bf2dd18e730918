#pragma once
// Files of the deskew tests, made by the tests: a text page, scans of it
// drawn at 150 dpi and turned by ImageMagick, and image-only PDF files of
// such scans in the forms the deskew must handle.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace tessivo::test::deskew {

// A PDF file of the objects given (object n is objects[n - 1], its text
// between "obj" and "endobj"), object 1 the catalog, with a classic
// cross-reference table.
QByteArray pdfOfObjects(const std::vector<QByteArray>& objects);

// A text page in Helvetica: many lines of words, on a box of width x height
// points from (x0, y0).
QByteArray textPagePdf(double x0 = 0, double y0 = 0, double width = 612, double height = 792);

struct GreyImage {
    int width = 0;
    int height = 0;
    QByteArray pixels; // one byte per pixel, rows top down
};
bool readPgm(const QString& path, GreyImage& image);

// The text page drawn at 150 dpi in grey levels (by mutool, whose own fonts
// draw it whatever fonts are installed) and turned clockwise by degrees by
// ImageMagick's convert, white filling the corners; 0 leaves it as drawn.
// Made once per process. False, with why, when a tool failed.
bool turnedScan(double degrees, GreyImage& image, QString& why);
// A white page of the text page's size.
GreyImage blankScan();

enum class ContentsForm {
    Stream,      // /Contents 5 0 R
    DirectArray, // /Contents [5 0 R]
    SharedArray, // one array object that every page names
};

struct ScanPdfOptions {
    ContentsForm Contents = ContentsForm::Stream;
    // The first page's MediaBox and CropBox stand on the page tree's root
    // alone, for every page.
    bool InheritBoxes = false;
    // The MediaBox; empty: the picture's size at 150 dpi from 0 0. The
    // picture fills it.
    QList<double> Box;
};

// One page per picture, the picture filling the page.
QByteArray scanPdf(const std::vector<GreyImage>& pages, const ScanPdfOptions& options = {});

// pdfinfo -box: the MediaBox (or another box) of each page, as
// [left, bottom, right, top].
std::vector<QList<double>> pageBoxes(const QString& file, const QString& box = QStringLiteral("MediaBox"),
                                     const QString& password = {});

// A rendering of every page by pdftoppm -gray -r 150 measured by the skew
// meter: the angle of each page (NaN where none was found). False, with why,
// when a tool failed.
bool measuredByOracle(const QString& file, std::vector<double>& angles, QString& why,
                      const QString& password = {});

// pdftotext -bbox: each word with its box in the page's display space (y
// downwards from the top), and each page's size.
struct OracleWord {
    QString text;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};
struct OraclePage {
    double width = 0, height = 0;
    std::vector<OracleWord> words;
};
std::vector<OraclePage> oracleWords(const QString& file);

} // namespace tessivo::test::deskew
