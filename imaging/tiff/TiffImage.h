#pragma once
// TTiffImage: TIFF files as a multi-page picture, read through libtiff. The
// pages are the file's image directories minus reduced-resolution subfiles
// and masks, in file order; this list is the one every TIFF page count of
// the program uses. One page at a time is decoded (32-bit, or 1-bit for
// one-sample 1-bit pages). A one-strip bilevel or grey page can be handed
// out raw for embedding in a PDF without re-encoding.
//
// SaveCCITTStripAsTiff wraps CCITT fax data taken from a PDF image into a
// one-strip TIFF without decoding it, when a TIFF reader would read that
// data as the PDF reader does.

#include "imaging/pictures/Graphic.h"
#include "pdf/reader/ccitt/CCITTStream.h"

#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

struct tiff; // libtiff's TIFF

namespace tessivo::imaging {

inline constexpr const char* TiffImageExtensions[] = {"tif", "tiff"};
inline constexpr const char* TiffImageDescription = "Tagged Image File Format";
// TIFFNumberOfDirectories is read as a 16-bit count.
inline constexpr int MaxTiffDirectories = 65535;

// libtiff's messages of one open handle, kept instead of being printed.
struct TTiffMessages {
    QStringList Errors;
    QStringList Warnings;
    QString Text() const; // the errors, else the warnings, joined by "; "
};

class TTiffImage : public TGraphic {
public:
    static const TGraphicClass Class;
    static std::unique_ptr<TGraphic> New();

    struct TPage {
        uint16_t Directory = 0;
        uint32_t Tiles = 0; // 0 for a stripped page
    };

    TTiffImage();
    ~TTiffImage() override;

    const TGraphicClass& GraphicClass() const override { return Class; }
    // No exception when the file is missing or unreadable: false, the
    // picture empty, FileName() the name in every case.
    bool LoadFromFile(const QString& fileName) override;
    bool LoadFromFileW(const QString& fileName) { return LoadFromFile(fileName); }
    // The device stays the caller's (shared); it must be readable and
    // seekable. False with LastError() "Unable to read stream" (and
    // libtiff's messages) when libtiff cannot open it.
    bool LoadFromStream(const std::shared_ptr<QIODevice>& stream) override;

    // True until the selected page has been decoded.
    bool GetEmpty() override { return m_needsDecode; }
    // The selected page's ImageWidth and ImageLength (no decoding).
    int GetWidth() override;
    int GetHeight() override;
    // Decodes when needed and stretches the page into rect; nothing when the
    // page cannot be decoded.
    void Draw(QPainter& canvas, const QRect& rect) override;
    // The decoded page: Format_Mono for 1-bit one-sample pages (of a
    // palette only when its two colours are black and white), else
    // Format_ARGB32. CMYK pages of 8 and 16 bits per sample are decoded,
    // those of other depths raise a message that names their depth. Raises
    // EInvalidGraphic with libtiff's explanation when the page cannot be
    // decoded; null when nothing is loaded.
    QImage CurrentImage() override;
    // nullptr empties the picture. Another TTiffImage is read again from its
    // file, or from a copy of its stream's bytes, and decoded at once.
    void Assign(const TGraphic* source) override;

    int PageCount() override { return int(m_pages.size()); }
    int ImageIndex() const override { return m_pageIndex; }
    // "Invalid image index" outside 0 .. PageCount() - 1; "Unable to open
    // tiff directory" when the page's directory cannot be read again.
    void SetImageIndex(int index) override;

    // The reduced-resolution image stored after page index (a directory of
    // NewSubfileType bit 0 before the next page), decoded when neither side
    // passes maxSide; null when there is none. The selected page stays.
    QImage ReducedResolutionImage(int index, int maxSide = 1024);
    // Decodes when needed and writes the page as a BMP file's bytes.
    bool SaveToStream(QIODevice& stream);

    // True only for a page of one strip, no tiles, 1 or 8 bits of one
    // sample, Photometric 0 or 1 and no compression or CCITT Group 4: data is
    // then the strip as stored, bit-reversed when FillOrder is 2.
    bool GetRawStripData(QByteArray& data);

    const std::vector<TPage>& Pages() const { return m_pages; }
    QString FileName() const { return m_fileName; }
    QString LastError() const { return m_lastError; }
    uint16_t BitsPerSample() const { return m_bitsPerSample; }
    uint16_t SamplesPerPixel() const { return m_samplesPerPixel; }
    uint16_t Photometric() const { return m_photometric; }
    uint16_t Compression() const { return m_compression; }
    uint16_t FillOrder() const { return m_fillOrder; }
    uint32_t ImageWidth() const { return m_width; }
    uint32_t ImageLength() const { return m_height; }

private:
    struct THandle;

    void close();
    bool open(std::shared_ptr<QIODevice> device);
    void readPageList();
    void readPageInfo();
    void decodePage();

    std::unique_ptr<THandle> m_tiff;
    std::shared_ptr<QIODevice> m_stream;
    bool m_ownsStream = false;
    QString m_fileName;
    QString m_lastError;
    std::vector<TPage> m_pages;
    int m_pageIndex = 0;
    QImage m_bitmap;
    bool m_needsDecode = true;
    uint32_t m_width = 0, m_height = 0;
    uint16_t m_bitsPerSample = 1, m_samplesPerPixel = 1, m_photometric = 0, m_compression = 1, m_fillOrder = 1;
};

// How SaveCCITTStripAsTiff stores data with the given parameters.
struct TCCITTTiffForm {
    bool Exists = false;
    uint16_t Compression = 0; // 2, 3 or 4
    uint32_t T4Options = 0;   // with Compression 3
};
// The TIFF form of fax data with params, from the parameters and whether the
// data starts with an end-of-line code. K < 0 gives Group 4 (none with
// EncodedByteAlign or end-of-line codes, which T.6 strips do not hold).
// K >= 0 with end-of-line codes gives Group 3 (T4Options 1 for K > 0, plus 4
// with EncodedByteAlign); K = 0 without them and byte-aligned gives 2; the
// rest has none, as TIFF's Group 3 readers search every row's end-of-line code.
TCCITTTiffForm CCITTTiffForm(const uint8_t* data, int64_t size, const pdf::TCCITTParams& params);
// True when the data's first code, after zero fill bits, is an end-of-line code.
bool CCITTDataStartsWithEOL(const uint8_t* data, int64_t size);

// Writes data as the one strip of a width x height TIFF through a temporary
// file that replaces fileName when complete. False when the data has no
// TIFF form (the caller then saves the decoded image), for sizes outside 1
// .. 2^32 - 1 or beyond the pixel budget, or when the file cannot be written.
bool SaveCCITTStripAsTiff(const QString& fileName, const uint8_t* data, int64_t size, int64_t width, int64_t height,
                          const pdf::TCCITTParams& params);

} // namespace tessivo::imaging
