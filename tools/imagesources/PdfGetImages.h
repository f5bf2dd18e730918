#pragma once
// The image sources of PDF files. TPDFGetImages takes every object number of
// a file as a candidate: an image XObject is read straight from the file
// (no page tree, no content streams), decrypted, run through its filters
// (the standard ones, CCITT fax, DCT, JPEG 2000 and JBIG2) and turned into a
// picture through its colour space; JPEG, JPEG 2000 and fax data can also be
// saved as the file stores them. TPDFGetPagesImages takes every page as a
// candidate and renders it through the PDF picture class.
//
// Nothing is sized from the file alone: the pixel count is checked against
// Limits.MaxFramePixels and /Length against the file before anything is read
// or allocated. An image that cannot be handled is 0 with the reason kept,
// and DecodeToBitmap draws that reason into the bitmap.

#include "tools/imagesources/ImagesDecoder.h"

#include "pdf/content/colorspace/PdfColorSpace.h"
#include "pdf/reader/ccitt/CCITTStream.h"
#include "pdf/reader/parser/PdfTypes.h"

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>

namespace tessivo::imaging {

class TDCTDecode;
class TPDFImage;

// How an image's data is kept after selection.
enum TPDFImageKind : uint8_t { ikJPEG = 0, ikJPEG2000 = 1, ikSamples = 2, ikCCITT = 3 };

class TPDFGetImages : public TImagesDecoder {
public:
    TPDFGetImages(const QString& fileName, const QString& ansiName, bool brief);
    // A source over a file's bytes held in memory (for callers that have no
    // file; FileName stays empty).
    explicit TPDFGetImages(const QByteArray& bytes, bool brief = true);
    ~TPDFGetImages() override;

    // The trailer's /Size (or the table's, when larger): candidates are
    // object numbers.
    int GetCount() override;
    void Release() override;
    void Acquire() override;
    // "(" Width "x" Height ") ", and when not Brief the /Filter text as the
    // file writes it, " objNum:" and the object number.
    QString GetDescription() override;
    // True when the file is not encrypted or can now be read; otherwise the
    // password is tried. unsupported: no password can open the file.
    bool CanExtract(const QString& password, bool& unsupported) override;
    // 1 an image ready to decode, 0 an image that cannot be handled (Reason
    // says why), -1 not an image object or not a plain object of the file.
    // asStored keeps fax data encoded (ImageKind 3).
    int Select(int index, bool asStored) override;
    int DecodeToBitmap(QImage& bitmap, int index, bool selected, QString& description) override;
    // With asStored a JPEG is written as ".jpg", a JPEG 2000 image as
    // ".jp2" and fax data as a one-strip ".tif"; anything else (and without
    // asStored) decoded in format.
    bool SaveImage(QString& fileName, int index, int format, bool asStored, int quality, int dpi, bool selected,
                   const TImageNameCallback& rename) override;

    // The reader's state of the open file.
    pdf::TPDFStruct Reader;
    int32_t Width = 0, Height = 0;
    // The /Filter value as the file writes it ("/Name" or "[...]").
    QByteArray FilterText;
    uint8_t BitsPerComponent = 0;
    uint8_t ImageKind = ikSamples;
    // The fax parameters of a CCITTFaxDecode filter.
    pdf::TCCITTParams CCITT;
    // /ColorTransform of a DCTDecode filter; -1 when absent.
    int32_t ColorTransform = -1;
    // The colour space's kind (1 grey, 3 RGB, 5 CMYK, 6 Lab, 8 Indexed, 9
    // Separation or DeviceN; 0 none).
    uint8_t ColorKind = 0;
    std::unique_ptr<pdf::TImageColorMap> ColorMap;
    // A 1-bit image whose /Decode starts with 1 (for image masks and fax
    // data kept encoded).
    bool Inverted = false;
    bool ImageMask = false;
    // The stream data after decryption and the filters run so far.
    pdf::TBigByteArray Data;
    // Why the last selection or decode gave 0 (the text drawn); empty
    // otherwise.
    QString Reason;
    // The last decode gave 1 from data that ends before the image does: the
    // missing part is blank, not the image's.
    bool Partial = false;
    // Why the file cannot be read without a password (after CanExtract).
    bool NeedsPassword() const;

protected:
    void Open() override;

private:
    int parseImage(int index, bool asStored);
    int refuse(const QString& reason);
    // Reason becomes reason, drawn into bitmap; 0.
    int drawFailure(QImage& bitmap, const QString& reason);
    int decodeSamples(QImage& bitmap);
    int decodeJPEG(QImage& bitmap);
    int decodeJPEG2000(QImage& bitmap);
    bool saveStored(QString& fileName, const TImageNameCallback& rename);

    QByteArray bytes_;
    std::unique_ptr<QIODevice> device_;
    int32_t objectNumber_ = 0;
    int lastSelect_ = -1;
    std::unique_ptr<TDCTDecode> dctDecoder_;
};

class TPDFGetPagesImages : public TImagesDecoder {
public:
    TPDFGetPagesImages(const QString& fileName, const QString& ansiName, bool brief);
    ~TPDFGetPagesImages() override;

    int GetCount() override;
    void Release() override;
    void Acquire() override;
    QString GetDescription() override { return {}; }
    // True when the file opens with the password (or needs none); the pages
    // are then rendered with it.
    bool CanExtract(const QString& password, bool& unsupported) override;
    // 1 for a page of the document, -1 for any other index.
    int Select(int index, bool asStored) override;
    // The picture's cached rendering of the page (longest side MaxSize).
    int DecodeToBitmap(QImage& bitmap, int index, bool selected, QString& description) override;
    // The page rendered at dpi into bitmap; 0 (the reason drawn) when
    // rendering fails, -1 for an index outside the document.
    int RenderPageBitmap(QImage& bitmap, int index, int dpi, bool selected, QString& description);
    // The page rendered at dpi and written as fileName + ".png"; format,
    // quality and asStored are not used.
    bool SaveImage(QString& fileName, int index, int format, bool asStored, int quality, int dpi, bool selected,
                   const TImageNameCallback& rename) override;

protected:
    void Open() override;

private:
    std::unique_ptr<TPDFImage> picture_;
    QString password_;
};

} // namespace tessivo::imaging
