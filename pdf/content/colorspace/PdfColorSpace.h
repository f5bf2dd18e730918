#pragma once
// What the colours of a PDF image mean: its /ColorSpace value read into a
// space that turns component values into RGB, and the map that turns the
// image's samples (with its bits per component and /Decode array) into
// pixels through that space.
//
// Values are read as text with the open file's reader state at hand, so
// references are followed, streams read and strings decrypted with the
// document's authenticated handler. Nested spaces and references are
// bounded; anything the parsers do not understand gives no space.

#include "pdf/content/colorspace/PdfFunctions.h"
#include "pdf/reader/parser/PdfTypes.h"

#include <QByteArray>
#include <QImage>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo::pdf {

inline constexpr int kMaxColorComponents = 32;
using TColorComponents = std::array<float, kMaxColorComponents>;

enum TColorSpaceKind : uint8_t {
    cskNone = 0,
    cskDeviceGray = 1,
    cskDeviceRGB = 3,
    cskDeviceCMYK = 5,
    cskLab = 6,
    cskIndexed = 8,
    // Separation, and DeviceN (one component per colorant).
    cskSeparation = 9,
};

class TColorSpace {
public:
    virtual ~TColorSpace() = default;
    // rgb from 0 to 1.
    virtual void GetRGB(const TColorComponents& color, float rgb[3]) const {}
    // Bytes in the order blue, green, red: GetRGB's values as bytes unless
    // a kind has a faster way.
    virtual void GetRGBBytes(const TColorComponents& color, uint8_t bgr[3]) const;
    virtual int32_t GetNComps() const { return 0; }
    // low[i] and range[i] of component i for an image whose largest sample
    // is maxImgPixel.
    virtual void GetDefaultRanges(float* low, float* range, int32_t maxImgPixel) const;

    uint8_t Kind = cskNone;
    // Made from the name Pattern: an Indexed space refuses it as its base.
    bool FromPattern = false;
};

class TDeviceGrayColorSpace : public TColorSpace {
public:
    TDeviceGrayColorSpace() { Kind = cskDeviceGray; }
    void GetRGB(const TColorComponents& color, float rgb[3]) const override;
    void GetRGBBytes(const TColorComponents& color, uint8_t bgr[3]) const override;
    int32_t GetNComps() const override { return 1; }
};

class TDeviceRGBColorSpace : public TColorSpace {
public:
    TDeviceRGBColorSpace() { Kind = cskDeviceRGB; }
    void GetRGB(const TColorComponents& color, float rgb[3]) const override;
    void GetRGBBytes(const TColorComponents& color, uint8_t bgr[3]) const override;
    int32_t GetNComps() const override { return 3; }
};

class TDeviceCMYKColorSpace : public TColorSpace {
public:
    TDeviceCMYKColorSpace() { Kind = cskDeviceCMYK; }
    void GetRGB(const TColorComponents& color, float rgb[3]) const override;
    int32_t GetNComps() const override { return 4; }
};

class TLabColorSpace : public TColorSpace {
public:
    TLabColorSpace() { Kind = cskLab; }
    void GetRGB(const TColorComponents& color, float rgb[3]) const override;
    int32_t GetNComps() const override { return 3; }
    void GetDefaultRanges(float* low, float* range, int32_t maxImgPixel) const override;
    // KR, KG, KB from the white point.
    void ComputeScale();

    float WhiteX = 1, WhiteY = 1, WhiteZ = 1;
    float BlackX = 0, BlackY = 0, BlackZ = 0;
    float AMin = -100, AMax = 100, BMin = -100, BMax = 100;
    float KR = 1, KG = 1, KB = 1;
};

// Converts through its alternate; the profile itself is never read.
class TICCBasedColorSpace : public TColorSpace {
public:
    TICCBasedColorSpace(int32_t nComps, std::unique_ptr<TColorSpace> alternate);
    void GetRGB(const TColorComponents& color, float rgb[3]) const override;
    void GetRGBBytes(const TColorComponents& color, uint8_t bgr[3]) const override;
    int32_t GetNComps() const override { return NComps; }
    void GetDefaultRanges(float* low, float* range, int32_t maxImgPixel) const override;

    int32_t NComps = 0;
    std::unique_ptr<TColorSpace> Alternate;
    TPDFObjectRef Profile; // 0, 0 when the value was direct
    std::array<float, 4> RangeMin{0, 0, 0, 0};
    std::array<float, 4> RangeMax{1, 1, 1, 1};
};

class TIndexedColorSpace : public TColorSpace {
public:
    TIndexedColorSpace(std::unique_ptr<TColorSpace> base, int32_t hiVal);
    void GetRGB(const TColorComponents& color, float rgb[3]) const override;
    int32_t GetNComps() const override { return 1; }
    void GetDefaultRanges(float* low, float* range, int32_t maxImgPixel) const override;
    // The base colour of entry index (clipped to 0..HiVal).
    void EntryColor(int32_t index, TColorComponents& color) const;

    std::unique_ptr<TColorSpace> Base;
    int32_t HiVal = 0;
    // (HiVal + 1) x Base's components bytes; missing entries stay 0.
    QByteArray Lookup;
};

// A space of colorants whose colours its tint transform gives in an
// alternate space: Separation (one colorant) and DeviceN.
class TTintedColorSpace : public TColorSpace {
public:
    TTintedColorSpace(std::unique_ptr<TColorSpace> alternate, std::unique_ptr<TPDFFunction> func);
    void GetRGB(const TColorComponents& color, float rgb[3]) const override;
    // The alternate's colour of a tint.
    void TintColor(const TColorComponents& color, TColorComponents& alternate) const;

    std::unique_ptr<TColorSpace> Alternate;
    std::unique_ptr<TPDFFunction> Func;
};

class TSeparationColorSpace : public TTintedColorSpace {
public:
    TSeparationColorSpace(QByteArray name, std::unique_ptr<TColorSpace> alternate, std::unique_ptr<TPDFFunction> func)
        : TTintedColorSpace(std::move(alternate), std::move(func)), Name(std::move(name))
    {
    }
    int32_t GetNComps() const override { return 1; }

    QByteArray Name;
};

class TDeviceNColorSpace : public TTintedColorSpace {
public:
    TDeviceNColorSpace(std::vector<QByteArray> names, std::unique_ptr<TColorSpace> alternate,
                       std::unique_ptr<TPDFFunction> func)
        : TTintedColorSpace(std::move(alternate), std::move(func)), Names(std::move(names))
    {
    }
    int32_t GetNComps() const override { return int32_t(Names.size()); }

    std::vector<QByteArray> Names;
};

// The space of the value at a 1-based position of text. holder is the
// object whose text it is (number 0: none), whose key decrypts a string
// written directly in the value. Null when the value is no supported space.
std::unique_ptr<TColorSpace> CreateColorSpace(const QByteArray& text, TPDFStruct& pdf, int32_t& position,
                                              TPDFObjectRef holder = {});

// A component value (0 to 1 after clipping) as a byte.
inline uint8_t ColorByte(float v)
{
    if (!(v > 0))
        return 0;
    if (v >= 1)
        return 255;
    return uint8_t(int(v * 255 + 0.5f));
}

class TImageColorMap {
public:
    // Takes the space over. decode is the text of the image's /Decode array
    // with its bracket, or empty. Not Ok for bits other than 1, 2, 4, 8 and
    // 16, a space of more than 32 components, or a malformed decode.
    TImageColorMap(int32_t bits, std::unique_ptr<TColorSpace> colorSpace, const QByteArray& decode);

    // Indexed only: 2^Bits entries of red, green, blue (other kinds leave
    // palette untouched).
    void GetPalette(uint8_t* palette) const;
    // One pixel given as one value a component, each below 2^Bits.
    void GetPixelRGB(const uint16_t* samples, float rgb[3]) const;
    void GetPixelRGB(const uint8_t* samples, float rgb[3]) const;
    // A 24-bit picture whose red, green and blue bytes hold components 0,
    // 1 and 2, converted in place. False (nothing changed) for a space of
    // more than three components, a map that is not Ok, bits above 8 or a
    // picture of another format. Separation pixels come out grey.
    bool ConvertBitmap(QImage& bitmap) const;
    // A row of width pixels of packed samples (Bits each, components in
    // order, the row starting on a byte) into width red, green, blue bytes.
    void ConvertSamples(const uint8_t* samples, int32_t width, uint8_t* rgb) const;

    bool Ok = false;
    std::unique_ptr<TColorSpace> ColorSpace;
    int32_t NComps = 0;
    int32_t Bits = 0;
    std::array<float, kMaxColorComponents> DecodeLow{};
    std::array<float, kMaxColorComponents> DecodeRange{};
    // 2^Bits entries of LookupNComps (with a lookup space) or NComps values.
    std::vector<float> Lookup;
    // The Indexed space's base or the Separation space's alternate, owned
    // by ColorSpace; null otherwise.
    const TColorSpace* LookupSpace = nullptr;
    int32_t LookupNComps = 0;

private:
    void entryColor(uint32_t sample, TColorComponents& color) const;
    void pixelColor(const uint32_t* samples, TColorComponents& color, const TColorSpace*& space) const;
    // With one component a pixel, the bytes of every sample value, made once.
    std::vector<uint8_t> rgbOfSample_;
    // 8-bit DeviceRGB whose /Decode maps every byte to itself: rows are copied.
    bool copiesRGB_ = false;
};

} // namespace tessivo::pdf
