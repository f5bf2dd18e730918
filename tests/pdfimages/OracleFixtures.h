#pragma once
// Image objects of every filter chain, colour space, bit depth and /Decode,
// written by the tests' own encoders (and libtiff, libjpeg, opj_compress and
// the tests' JBIG2 encoder), one PDF per row of a table and all rows in one
// file, with the oracle that judges each row's pixels. The benchmark builds
// its 200-image file from the same rows.

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <vector>

namespace tessivo::test::pdfimages {

// How a row's decoded pixels are judged.
enum class Judge {
    Poppler,      // pdfimages -png, within Tolerance levels a channel
    PopplerPsnr,  // pdfimages -png, at least 40 dB
    Stencil,      // pdfimages -png of an image mask: its raw bits, 1 black
    Inks,         // MuPDF's ink values (mutool draw -c cmyk), the program's ink rule, within Tolerance
    InksDctPsnr,  // MuPDF's ink values, the JPEG decoder's CMYK rule, at least 40 dB
    MuPdfRgb,     // MuPDF's rendering in RGB, within Tolerance (where pdfimages writes no colour)
};

struct ImageRow {
    QByteArray Name;
    QByteArray Filter; // the /Filter value as written; empty for none
    QByteArray Parms;  // the /DecodeParms value; empty for none
    QByteArray Space;  // the /ColorSpace value; empty for an image mask (or JPX)
    int Bits = 8;      // 0: no /BitsPerComponent (JPX)
    int Width = 0, Height = 0;
    QByteArray Decode; // the /Decode array; empty for none
    bool Mask = false; // /ImageMask true
    bool SMask = false;
    QByteArray Data;   // the stream as stored
    Judge How = Judge::Poppler;
    int Tolerance = 0;
    // What pdfimages -list says of it: its color column, and the kind of
    // our list (0 JPEG, 1 JPEG 2000, 2 samples).
    QByteArray PopplerColor;
    int Kind = 2;
    // The image as pdfimages -all stores it: "jpg", "jp2", "ccitt" or empty.
    QByteArray StoredAs;
    int CcittK = 0;
};

// The rows; empty with why set when an encoder is missing (opj_compress).
// Made once per process.
const std::vector<ImageRow>& imageRows(QString* why = nullptr);

// Object numbers of a row's file: the image, its soft mask (when the row
// has one).
inline constexpr int kRowImage = 5, kRowSMask = 6;

// One row as a one-page PDF that draws the image one point a sample.
QByteArray rowPdf(const ImageRow& row);

// Every row given, one page each, in one PDF whose colour spaces are
// indirect objects: images[i] (and smasks[i], 0 for none) get the object
// numbers of row i.
QByteArray combinedPdf(const std::vector<ImageRow>& rows, std::vector<int>* images = nullptr,
                       std::vector<int>* smasks = nullptr);

// The strip of a one-strip TIFF file (empty when it has more or none) and
// its compression.
QByteArray tiffStrip(const QString& path, uint16_t& compression);

// The samples of a row's soft mask (8-bit grey, the row's size).
QByteArray softMaskSamples(int width, int height);

} // namespace tessivo::test::pdfimages
