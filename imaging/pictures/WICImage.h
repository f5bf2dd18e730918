#pragma once
// TWICImage: a picture of one or more frames in any format that Qt's image
// readers decode (PNG, JPEG, BMP, ICO, GIF and WebP frames, ...), and the
// helpers that encode, decode and resize images through Qt's readers and
// writers. Container formats are Qt's format names ("png", "jpeg", "bmp").

#include "core/graphics/BitmapBudget.h"
#include "core/graphics/PngChunks.h"
#include "imaging/pictures/Graphic.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

namespace tessivo::imaging {

struct TWICOwnFormat {
    const char* Extension;
    const char* Description;
};
// The formats the class library itself knows, served by TWICImage.
inline constexpr TWICOwnFormat WICImageOwnFormats[] = {
    {"bmp", "Bitmaps"},          {"ico", "Icons"},
    {"gif", "GIF Image"},        {"jpg", "JPEG Image File"},
    {"jpeg", "JPEG Image File"}, {"png", "Portable Network Graphics"},
};
// Formats whose files may hold several frames or images.
inline constexpr const char* WICMultiFrameFormats[] = {"gif", "ico", "cur", "webp", "tif", "tiff",
                                                       "mng", "icns"};
bool IsWICMultiFrameFormat(const QString& extension);

// Sets Qt's image-reader allocation limit from the pixel budget (once).
void ApplyPictureBudget();

class TWICImage : public TGraphic {
public:
    static const TGraphicClass Class;
    static std::unique_ptr<TGraphic> New();

    TWICImage();
    ~TWICImage() override;

    const TGraphicClass& GraphicClass() const override { return Class; }
    bool LoadFromFile(const QString& fileName) override;
    // The stream's bytes are copied; the caller keeps its device.
    bool LoadFromStream(const std::shared_ptr<QIODevice>& stream) override;
    bool LoadFromBytes(const QByteArray& bytes);

    bool GetEmpty() override { return !m_reader; }
    int GetWidth() override { return m_width; }
    int GetHeight() override { return m_height; }
    // The 24-bit frame stretched into rect; nothing without a frame. A frame
    // past the shown-picture budget is drawn as ShownPictureImage gives it
    // (and raises as it does).
    void Draw(QPainter& canvas, const QRect& rect) override;
    // The current frame as decoded (alpha kept); raises "Invalid image".
    QImage CurrentImage() override;
    // Another TWICImage: the same file or bytes, read through a reader of
    // this picture's own, at the source's frame.
    void Assign(const TGraphic* source) override;

    int PageCount() override { return GetFrameCount(); }
    int ImageIndex() const override { return m_frameIndex; }
    // "Invalid image index" outside 0 .. count - 1.
    void SetImageIndex(int index) override;

    int GetFrameCount() const { return m_reader ? m_frameCount : 0; }
    // Selects and loads the frame; "Invalid image" when the reader refuses it.
    void SetFrameIndex(int index);
    // The current frame converted to 24 bits (blue, green, red), made on
    // first need; raises "Invalid image" when the frame cannot be decoded,
    // and PictureTooLargeToShow, before decoding, past the shown-picture
    // budget.
    QImage Bitmap();
    // The pixel format the current frame is stored in; Format_Invalid
    // without a frame.
    QImage::Format GetFramePixelFormat();
    // The whole frame converted to format, rows top-down padded to 4 bytes,
    // written in one piece. False without a frame or on any failure.
    bool SavePixelsToStream(QIODevice& stream, QImage::Format format);

    // Frames of more pixels than this are not decoded (default: the
    // project's bitmap budget).
    void SetPixelBudget(std::int64_t pixels) { m_pixelBudget = pixels; }
    // True when the reader decodes the frame straight at a smaller size
    // (JPEG's one frame), never holding it whole.
    bool DecodesReduced() const;
    // The current frame decoded at size (32-bit ARGB), through a reader of
    // its own when DecodesReduced, else scaled from the whole frame. Raises
    // "Invalid image" when the frame cannot be decoded.
    QImage ReducedImage(const QSize& size);
    // Where the picture was read from: the file of a file load, else the
    // bytes of a stream or byte load.
    QString FileName() const { return m_fileName; }
    const QByteArray& Bytes() const { return m_bytes; }

private:
    bool sizeAllowed(const QSize& size) const;
    void clear();
    bool startReader();
    // Takes the device the file or bytes are read from and measures frame 0.
    bool openDevice(std::unique_ptr<QIODevice> device);
    void loadFrame(int index);

    QString m_fileName;        // file loads
    QByteArray m_bytes;        // stream loads
    std::unique_ptr<QIODevice> m_device;
    std::unique_ptr<QImageReader> m_reader;
    QImage m_frame;            // the decoded current frame, on first need
    QImage m_bitmap;           // its 24-bit form, on first need
    int m_width = 0, m_height = 0;
    int m_frameIndex = 0, m_frameCount = 0;
    int m_readerNext = -1;     // the frame the reader reads next; -1 unknown
    QByteArray m_withoutKey;   // a 16-bit PNG's bytes without its transparent colour
    TPngColourKey m_colourKey; // that colour, put back on the decoded pixels
    std::int64_t m_pixelBudget = MaxBitmapPixels;
};

// Pictures shown whole (the reader's picture pages, thumbnails) and the
// shown-picture budget (ShownPictureSizeAllowed):
// "The picture is too large to show (W x H pixels)".
QString PictureTooLargeToShow(const QSize& size);
// True when the selected frame or page of picture can be shown: within the
// budget, or within the bitmap budget of a reader that reduces it as it
// decodes (TWICImage::DecodesReduced).
bool PictureCanBeShown(TGraphic& picture);
// The selected frame or page of picture at size (32-bit ARGB; the aspect
// ratio is the caller's), decoded reduced where PictureCanBeShown allows it
// only so. Raises EInvalidGraphic(PictureTooLargeToShow) before decoding a
// picture that cannot be shown, and as the picture's class raises.
QImage ShownPictureImage(TGraphic& picture, const QSize& size);

// Encodes image into stream in Qt's format containerFormat. Formats without
// alpha (BMP, JPEG) take the image as shown on white.
bool WICSaveHBitmapToStream(QIODevice& stream, const QImage& image, const QByteArray& containerFormat);
// The same into a file, through a temporary file that replaces it when complete.
bool WICSaveBitmapSourceToFile(const QString& fileName, const QImage& source,
                               const QByteArray& containerFormat);
// Frame 0 of the image in the stream as 32-bit ARGB, when it has at most
// pixelBudget pixels.
bool WICLoadHBitmapFromStream(QIODevice& stream, QImage& bitmap, std::int64_t pixelBudget = MaxBitmapPixels);
// A new 32-bit image of width x height, scaled smoothly (area averaging
// when shrinking); with frame, its outermost ring of pixels black at alpha
// 128. A null image on failure.
QImage WICResizeHBitmap(const QImage& bitmap, int width, int height, bool frame);
// Every extension Qt's image readers decode, dotted, lower case, one after
// the other (".bmp.cur.gif...").
QByteArray GetWICDecoderExtensions();

} // namespace tessivo::imaging
