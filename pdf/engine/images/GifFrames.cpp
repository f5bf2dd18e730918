/*
 * Reads one GIF frame as palette and colour indices, straight from giflib's decoder. giflib pulls
 * its bytes from the device through a callback, while a loop walks the records in file order,
 * passes over the images before the wanted one and remembers the transparent index for the image
 * that follows. The wanted frame is then checked, its palette copied and its rows decoded. The
 * device is only read forwards, so a record has to be consumed to its end before the next record
 * type is asked for.
 */
#include "pdf/engine/images/GifFrames.h"

#include "core/graphics/BitmapBudget.h"

#include <gif_lib.h>

#include <memory>

namespace tessivo::pdf::engine {

namespace {

// giflib's input callback. A device error becomes 0 bytes, which giflib takes as a short read and
// reports as GIF_ERROR, so the code below needs no device check of its own.
int readDevice(GifFileType* gif, GifByteType* buffer, int size)
{
    auto* device = static_cast<QIODevice*>(gif->UserData);
    const qint64 n = device->read(reinterpret_cast<char*>(buffer), size);
    return n < 0 ? 0 : int(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// Skips an image's data without decoding it.
bool skipImage(GifFileType* gif)
{
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR)
        return false;
    // The data is a chain of sub-blocks, and giflib gives a null block at its end. Stopping sooner
    // would have the next record type read from picture data.
    while (block) {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR)
            return false;
    }
    return true;
}

bool readIndices(GifFileType* gif, TGifIndexedFrame& frame)
{
    const int32_t w = frame.Width, h = frame.Height;
    frame.Indices = QByteArray(qsizetype(w) * h, '\0');
    auto row = [&](int y) { return reinterpret_cast<GifPixelType*>(frame.Indices.data() + qsizetype(y) * w); };
    if (gif->Image.Interlace) {
        // Interlaced rows arrive in four passes and are stored at their final place. With h = 10
        // the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        static constexpr int start[4] = {0, 4, 2, 1};
        static constexpr int step[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = start[pass]; y < h; y += step[pass])
                if (DGifGetLine(gif, row(y), w) == GIF_ERROR)
                    return false;
    } else {
        for (int y = 0; y < h; ++y)
            if (DGifGetLine(gif, row(y), w) == GIF_ERROR)
                return false;
    }
    return true;
}

} // namespace

bool ReadGifIndexedFrame(QIODevice& device, int32_t index, TGifIndexedFrame& frame)
{
    frame = TGifIndexedFrame();
    if (index < 0)
        return false;
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&device, readDevice, &error));
    if (!gif)
        return false;
    const int32_t screenWidth = gif->SWidth, screenHeight = gif->SHeight;
    if (!BitmapSizeAllowed(screenWidth, screenHeight))
        return false;
    int32_t transparent = -1;
    int32_t seen = 0;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR)
            return false;
        if (type == TERMINATE_RECORD_TYPE)
            return false;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* data = nullptr;
            if (DGifGetExtension(gif.get(), &code, &data) == GIF_ERROR)
                return false;
            // giflib puts the sub-block's length in data[0] and its bytes from data[1] on. A
            // control block without transparency gives -1, which is also the value for none here.
            if (code == GRAPHICS_EXT_FUNC_CODE && data && data[0] >= 4) {
                GraphicsControlBlock control;
                if (DGifExtensionToGCB(data[0], data + 1, &control) == GIF_OK)
                    transparent = control.TransparentColor;
            }
            while (data) {
                if (DGifGetExtensionNext(gif.get(), &data) == GIF_ERROR)
                    return false;
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            return false;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
            return false;
        const GifImageDesc& d = gif->Image;
        if (seen < index) {
            if (!skipImage(gif.get()))
                return false;
            ++seen;
            transparent = -1; // a control block applies to the next image only
            continue;
        }
        const bool coversScreen = d.Left == 0 && d.Top == 0 && d.Width == screenWidth && d.Height == screenHeight;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (!coversScreen || (index > 0 && transparent >= 0) || !map || map->ColorCount < 1 ||
            map->ColorCount > 256 || !BitmapSizeAllowed(d.Width, d.Height, 1))
            return false;
        frame.Width = d.Width;
        frame.Height = d.Height;
        // With 16 colours, an index of 20 becomes -1. This concerns the first frame alone: a later
        // one with a transparent index was refused above, in range or not.
        frame.Transparent = transparent < map->ColorCount ? transparent : -1;
        for (int i = 0; i < map->ColorCount; ++i) {
            frame.Palette.append(char(map->Colors[i].Red));
            frame.Palette.append(char(map->Colors[i].Green));
            frame.Palette.append(char(map->Colors[i].Blue));
        }
        if (!readIndices(gif.get(), frame)) {
            // The caller gets an empty frame, not one with some rows decoded.
            frame = TGifIndexedFrame();
            return false;
        }
        return true;
    }
}

} // namespace tessivo::pdf::engine
