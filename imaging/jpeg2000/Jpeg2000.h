#pragma once
// TJpeg2KBitmap: JPEG 2000 files (JP2 boxes or a raw codestream) as a
// picture. The size comes from the 'ihdr' box or the SIZ marker without
// decoding; the picture is decoded by libopenjp2 on first need into an image
// of 8 bits per sample (grey, grey and alpha, RGB, or RGB and alpha; CMYK
// and sYCC are turned into RGB). ICC profiles are not applied.
//
// libopenjp2 is called directly: it needs neither the PDF engine nor its
// lock, so JPEG 2000 pictures decode even where the engine is missing.

#include "imaging/pictures/Graphic.h"

#include "core/graphics/BitmapBudget.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>

namespace tessivo::imaging {

// The one list of JPEG 2000 extensions (lower case, no dot); the picture
// registry enters each with this description, single page.
inline constexpr const char* Jpeg2000Extensions[] = {"jp2", "j2k", "jpc", "jpf", "jpx"};
inline constexpr const char* Jpeg2000Description = "JPEG 2000 Image";
// The same list dotted, one after the other (".jp2.j2k.jpc.jpf.jpx").
QByteArray Jpeg2000DottedExtensions();

class TJpeg2KBitmap : public TGraphic {
public:
    enum Codec : int { CodecUnknown = -1, CodecJ2K = 0, CodecJP2 = 2 };

    static const TGraphicClass Class;
    static std::unique_ptr<TGraphic> New();

    TJpeg2KBitmap();
    ~TJpeg2KBitmap() override;

    const TGraphicClass& GraphicClass() const override { return Class; }

    // Opens the file and reads its header; decoding waits for first need and
    // the file stays open until the picture is cleared. False (the picture
    // empty) when the file cannot be opened; raises EInvalidGraphic("Invalid
    // Format") when it is neither a JP2 file nor a codestream.
    bool LoadFromFile(const QString& fileName) override;
    // Reads the header at the stream's position and decodes at once, so the
    // caller may drop the stream afterwards; the position is restored.
    // Raises "Invalid Format" as LoadFromFile does.
    bool LoadFromStream(const std::shared_ptr<QIODevice>& stream) override;
    // The bytes through a buffer of their own, decoded at once; true when the
    // picture is not empty.
    bool LoadFromBuffer(const QByteArray& data);

    // Decodes when not yet decoded; whether a decoded image exists.
    bool EnsureDecoded();

    bool GetEmpty() override { return m_cleared; }
    int GetWidth() override { return int(m_width); }
    int GetHeight() override { return int(m_height); }
    // The decoded image stretched into rect; nothing when decoding fails.
    void Draw(QPainter& canvas, const QRect& rect) override;
    // The decoded image (decoding on first need); null when it cannot be.
    QImage CurrentImage() override;
    // Another TJpeg2KBitmap: this one is cleared, takes over the source's own
    // stream (the source loses it) and copies its header and decoded image.
    // Raises EInvalidGraphic for any other class.
    void Assign(const TGraphic* source) override;

    int PageCount() override { return m_cleared ? 0 : 1; }
    int ImageIndex() const override { return 0; }
    void SetImageIndex(int index) override;

    // Components of the image: the 'ihdr' box's count, or the SIZ marker's.
    int Components() const { return m_components; }
    int CodecFormat() const { return m_codec; }
    // From a JP2 header: the enumerated colour space of its first 'colr'
    // box (0 without one or for a profile), and whether a 'pclr' box maps
    // the samples through a palette or a 'cdef' box names an opacity
    // channel.
    uint32_t EnumeratedColourSpace() const { return m_enumeratedColourSpace; }
    bool HasPalette() const { return m_hasPalette; }
    bool HasOpacity() const { return m_hasOpacity; }
    bool Decoded() const { return m_decoded; }

    // Pictures of more pixels than this are not decoded (default: the
    // project's bitmap budget).
    void SetPixelBudget(int64_t pixels) { m_pixelBudget = pixels; }

private:
    void clear();
    void readHeader(QIODevice& stream);
    bool decode(QIODevice& stream);

    std::shared_ptr<QIODevice> m_stream; // the data to decode; set only when owned
    uint32_t m_width = 0, m_height = 0;
    uint16_t m_components = 0;
    uint32_t m_enumeratedColourSpace = 0;
    bool m_hasPalette = false;
    bool m_hasOpacity = false;
    bool m_decoded = false;
    bool m_cleared = true;
    int m_codec = CodecUnknown;
    QImage m_image;
    int64_t m_pixelBudget = MaxBitmapPixels;
};

} // namespace tessivo::imaging
