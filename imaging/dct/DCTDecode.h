#pragma once
// TDCTDecode: the JPEG data of a PDF image stream (filter DCTDecode) decoded
// into 24-bit RGB for the image extraction.
//
// The program's own part lives here: the marker walk up to the first scan
// (which frames, tables and application segments are accepted), the choice
// of colour transform from /ColorTransform and the JFIF and Adobe markers,
// the colour conversions, the size limits and the result contract. The
// entropy decoding, the accurate integer inverse DCT and the upsampling by
// replication are libjpeg's.
//
// Result contract: False for anything structural (no frame, a frame this
// decoder does not take, arithmetic coding, 12-bit samples, 16-bit
// quantisation tables, a size past the budget). Damage inside the
// entropy-coded data answers True with Partial() set: a single-scan image
// keeps its rows above the damaged MCU row and is white from there down; a
// damaged scan of a multi-scan (progressive) image ends that scan only.

#include "pdf/reader/parser/PdfTypes.h"

#include "core/graphics/BitmapBudget.h"

#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <vector>

namespace tessivo::imaging {

using pdf::TBigByteArray;

// What the marker walk learnt of the data, for callers and tests.
struct TDCTHeader {
    int Width = 0;
    int Height = 0;
    int Components = 0;
    bool Progressive = false;
    bool JFIF = false;         // an APP0 "JFIF" segment was seen
    bool Adobe = false;        // an APP14 "Adobe" segment was seen
    int AdobeTransform = -1;   // its transform byte as written
    uint8_t ComponentIds[4] = {0, 0, 0, 0};
    uint8_t HSampling[4] = {0, 0, 0, 0};
    uint8_t VSampling[4] = {0, 0, 0, 0};
};

// The decoded samples before conversion to RGB: 1 component (grey), 3 (RGB,
// after any YCbCr transform) or 4 (CMYK as stored; a YCCK image already
// turned into CMYK), interleaved, rows without padding.
struct TDCTSamples {
    int Width = 0;
    int Height = 0;
    int Components = 0;
    std::vector<uint8_t> Data;
};

// CMYK to RGB, pixel by pixel: red = max(0, 255 - C - K), and so on. Kept
// apart from the decoder so that a caller can apply /Decode to the CMYK
// samples first.
void DCTCMYKToRGB(const uint8_t* cmyk, uint8_t* rgb, int64_t pixels);

class TDCTDecode {
public:
    TDCTDecode();

    // Decodes data into bitmap (Format_RGB888, the image's size) with the
    // stream's /ColorTransform (-1 when absent); a bitmap of that size and
    // format that shares its data with no other image is written over in
    // place. False leaves bitmap null.
    bool Decode(const TBigByteArray& data, QImage& bitmap, int colorTransform = -1);
    // The same, stopping short of the RGB conversion.
    bool DecodeSamples(const TBigByteArray& data, TDCTSamples& samples, int colorTransform = -1);

    // Whether the last decode met damaged entropy-coded data.
    bool Partial() const { return m_partial; }
    // The header of the last decode (valid once its marker walk succeeded).
    const TDCTHeader& Header() const { return m_header; }
    // The transform the last decode used: 0 none, 1 YCbCr (or YCCK).
    int ColorTransform() const { return m_transform; }

    // Images of more pixels than this are refused before anything is
    // allocated (default: the project's bitmap budget).
    void SetPixelBudget(int64_t pixels) { m_pixelBudget = pixels; }
    int64_t PixelBudget() const { return m_pixelBudget; }

    // The marker walk alone: true when the header up to the first scan is
    // one this decoder takes.
    static bool ReadHeader(const TBigByteArray& data, TDCTHeader& header);

private:
    enum class Output { RGB, Samples };
    bool run(const TBigByteArray& data, int colorTransform, Output output, QImage* bitmap,
             TDCTSamples* samples);

    TDCTHeader m_header;
    int m_transform = 0;
    bool m_partial = false;
    int64_t m_pixelBudget = MaxBitmapPixels;
};

} // namespace tessivo::imaging
