// Fuzz target of the picture decoders: any bytes as a picture through Qt's
// readers (format from the content), its frames, pixel export, the shown
// form and the helpers, under a pixel budget of its own; and the same bytes
// through the byte-order stream.

#include "imaging/pictures/StreamBinaryReadWrite.h"
#include "imaging/pictures/WICImage.h"

#include <QBuffer>
#include <QGuiApplication>
#include <cstddef>
#include <cstdint>

using namespace tessivo::imaging;

namespace {

// A budget of the fuzzer's own: pictures inside the program's budget can
// still take hundreds of megabytes and seconds each, which ends a run (or
// makes it crawl) without finding anything.
constexpr std::int64_t FuzzPixelBudget = std::int64_t(1) << 22;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool limited = [] {
        // Formats whose size is known only by decoding are bounded by Qt's
        // allocation limit, here the same budget at four bytes a pixel.
        ApplyPictureBudget();
        QImageReader::setAllocationLimit(int((FuzzPixelBudget * 4) >> 20));
        return true;
    }();
    (void)limited;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    TWICImage picture;
    picture.SetPixelBudget(FuzzPixelBudget);
    if (picture.LoadFromBytes(bytes)) {
        const int frames = std::min(picture.GetFrameCount(), 8);
        for (int k = 0; k < frames; ++k) {
            try {
                picture.SetImageIndex(k);
                (void)picture.GetFramePixelFormat();
                QBuffer out;
                out.open(QIODevice::WriteOnly);
                picture.SavePixelsToStream(out, QImage::Format_BGR888);
                const QImage bitmap = picture.Bitmap();
                if (!bitmap.isNull())
                    (void)WICResizeHBitmap(bitmap, 3, 3, true);
                (void)ShownPictureImage(picture, QSize(5, 4));
            } catch (const EInvalidGraphic&) {
            }
        }
    }
    QBuffer stream;
    stream.setData(bytes);
    stream.open(QIODevice::ReadOnly);
    QImage image;
    (void)WICLoadHBitmapFromStream(stream, image, FuzzPixelBudget);
    stream.seek(0);
    TStreamBinaryReadWrite reader(&stream, false, true);
    std::uint64_t v = 0;
    while (reader.TryReadUInt64(v))
        (void)reader.GetUInt16();
    return 0;
}
