/*
 * Reduces a picture to a palette and one index per pixel, then writes that as a GIF of a single
 * image. QuantiseForGif counts the picture's own colours first and turns to the median cut and the
 * dithering only when they do not fit beside a possible transparent entry. Its result, a
 * TGifIndexedPicture, is all that WriteGif needs, so palette, transparent index and indices have
 * to agree. In both cases the transparent entry comes last in the palette, after the real colours.
 */
#include "tools/imagesources/GifEncoder.h"

#include <QHash>
#include <algorithm>
#include <array>
#include <gif_lib.h>
#include <vector>

namespace tessivo::imaging {

namespace {

// A GIF stores its width and height in 16 bits each.
constexpr int MaxGifSide = 65535;
constexpr int MaxColours = 256;

// Alpha 127 is transparent and 128 opaque. Counting, histogram and mapping all ask this one test,
// so they agree on which pixels need a colour.
bool transparentPixel(QRgb pixel) { return qAlpha(pixel) < 128; }

// ---- Median cut over a histogram of 5 bits per channel ----------------------------------

constexpr int HistogramBits = 5;
constexpr int Side = 1 << HistogramBits;
// Drops the lower three bits of a channel: the value 200 falls into bin 25 of 0 to 31.
constexpr int Shift = 8 - HistogramBits;

// Each argument must be below Side. Red takes the highest bits: (1, 2, 3) gives 1024 + 64 + 3 =
// 1091.
inline int binOf(int r, int g, int b) { return (r << (2 * HistogramBits)) | (g << HistogramBits) | b; }

// Sums are kept instead of averages because they can be added over bins: the mean and the error of
// a box then follow without reading the pixels again.
struct TBin {
    uint64_t Count = 0;
    uint64_t Red = 0, Green = 0, Blue = 0; // sums of the 8-bit values
    double Squares = 0;                    // sum of r² + g² + b²
};

// The bounds are bin numbers and both ends belong to the box. The sums and Error are valid only
// after measure() has run on the current bounds.
struct TBox {
    std::array<int, 3> Low{0, 0, 0}, High{Side - 1, Side - 1, Side - 1};
    uint64_t Count = 0;
    uint64_t Red = 0, Green = 0, Blue = 0;
    double Error = 0; // squared distance of the members from their mean
};

// Sums the box's bins and shrinks it to the bins that hold pixels.
void measure(const std::vector<TBin>& bins, TBox& box)
{
    // The bounds start inverted, so the first bin with pixels sets both ends.
    std::array<int, 3> low{Side, Side, Side}, high{-1, -1, -1};
    box.Count = box.Red = box.Green = box.Blue = 0;
    double squares = 0;
    for (int r = box.Low[0]; r <= box.High[0]; ++r)
        for (int g = box.Low[1]; g <= box.High[1]; ++g)
            for (int b = box.Low[2]; b <= box.High[2]; ++b) {
                const TBin& bin = bins[size_t(binOf(r, g, b))];
                // Empty bins must not take part, or the box would not shrink to its pixels.
                if (bin.Count == 0)
                    continue;
                box.Count += bin.Count;
                box.Red += bin.Red;
                box.Green += bin.Green;
                box.Blue += bin.Blue;
                squares += bin.Squares;
                const int at[3] = {r, g, b};
                for (int k = 0; k < 3; ++k) {
                    low[size_t(k)] = std::min(low[size_t(k)], at[k]);
                    high[size_t(k)] = std::max(high[size_t(k)], at[k]);
                }
            }
    // An empty box keeps its old bounds and leaves before the division by its count.
    if (box.Count == 0) {
        box.Error = 0;
        return;
    }
    box.Low = low;
    box.High = high;
    const double n = double(box.Count);
    // The squared distances from the mean equal the sum of squares less the squared sum divided by
    // n. Two pixels of red 10 and 20, otherwise black, give 500 - 900 / 2 = 50, which is 5² + 5².
    box.Error = squares - (double(box.Red) * double(box.Red) + double(box.Green) * double(box.Green) +
                           double(box.Blue) * double(box.Blue)) / n;
}

// The comparison is strict, so on equal lengths red goes before green and green before blue.
int longestAxis(const TBox& box)
{
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (box.High[size_t(k)] - box.Low[size_t(k)] > box.High[size_t(axis)] - box.Low[size_t(axis)])
            axis = k;
    return axis;
}

// A box of a single bin cannot be cut even when its pixels differ in their lower bits, because
// cuts run between bins only.
bool splittable(const TBox& box)
{
    const int axis = longestAxis(box);
    return box.High[size_t(axis)] > box.Low[size_t(axis)] && box.Error > 0;
}

// Cuts the box across its longest side where half its pixels lie below.
void split(const std::vector<TBin>& bins, TBox& box, TBox& other)
{
    const int axis = longestAxis(box);
    const int low = box.Low[size_t(axis)], high = box.High[size_t(axis)];
    // One pixel count for each bin position along the cut axis.
    std::vector<uint64_t> slices(size_t(high - low + 1), 0);
    for (int r = box.Low[0]; r <= box.High[0]; ++r)
        for (int g = box.Low[1]; g <= box.High[1]; ++g)
            for (int b = box.Low[2]; b <= box.High[2]; ++b) {
                const int at[3] = {r, g, b};
                slices[size_t(at[axis] - low)] += bins[size_t(binOf(r, g, b))].Count;
            }
    uint64_t below = 0;
    int cut = low;
    // The loop ends before the last slice, so the other box keeps at least one. Slices of 5, 1 and
    // 4 pixels cut after the first (5 * 2 >= 10); slices of 1, 1 and 8 never reach half and cut
    // after the second.
    for (int i = low; i < high; ++i) {
        below += slices[size_t(i - low)];
        cut = i;
        if (below * 2 >= box.Count)
            break;
    }
    // The copy is taken before the bounds change, so both parts keep the limits of the other two
    // axes. Both are then measured again, since their sums and errors still describe the uncut
    // box.
    other = box;
    box.High[size_t(axis)] = cut;
    other.Low[size_t(axis)] = cut + 1;
    measure(bins, box);
    measure(bins, other);
}

// Returns three bytes per colour and at most the number of colours asked for; fewer when no box is
// left to cut. Transparent pixels have no influence on it.
QByteArray medianCutPalette(const QImage& argb, int colours)
{
    std::vector<TBin> bins(size_t(Side) * Side * Side);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (transparentPixel(line[x]))
                continue;
            const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
            // The upper five bits choose the bin, but the sums take the full 8-bit values, so a
            // box's mean is not coarsened to the bins.
            TBin& bin = bins[size_t(binOf(r >> Shift, g >> Shift, b >> Shift))];
            ++bin.Count;
            bin.Red += uint64_t(r);
            bin.Green += uint64_t(g);
            bin.Blue += uint64_t(b);
            bin.Squares += double(r * r + g * g + b * b);
        }
    }
    std::vector<TBox> boxes(1);
    measure(bins, boxes[0]);
    // Without opaque pixels there is no mean to take; a single black entry keeps the palette from
    // being empty.
    if (boxes[0].Count == 0)
        return QByteArray(3, '\0');
    while (int(boxes.size()) < colours) {
        // The box whose pixels lie farthest from their mean is cut next.
        int worst = -1;
        for (int i = 0; i < int(boxes.size()); ++i)
            if (splittable(boxes[size_t(i)]) && (worst < 0 || boxes[size_t(i)].Error > boxes[size_t(worst)].Error))
                worst = i;
        if (worst < 0)
            break;
        TBox other;
        split(bins, boxes[size_t(worst)], other);
        // Only boxes that hold pixels may stay in the list, because the palette below divides by
        // their counts. Appending first leaves the index of the cut box valid for the erase.
        if (other.Count > 0)
            boxes.push_back(other);
        if (boxes[size_t(worst)].Count == 0)
            boxes.erase(boxes.begin() + worst);
    }
    QByteArray palette;
    for (const TBox& box : boxes) {
        const double n = double(box.Count);
        // Adding 0.5 before the truncation rounds to the nearest value: a mean of 127.6 becomes
        // 128.
        palette += char(int(double(box.Red) / n + 0.5));
        palette += char(int(double(box.Green) / n + 0.5));
        palette += char(int(double(box.Blue) / n + 0.5));
    }
    return palette;
}

// ---- Mapping with Floyd-Steinberg dithering -------------------------------------------

class TNearestColour {
public:
    // The cache has 64 x 64 x 64 places, and -1 marks one not searched yet.
    explicit TNearestColour(const QByteArray& palette) : palette_(palette), cache_(size_t(1) << 18, -1) {}

    // The entry nearest to the colour. Colours that share their upper six
    // bits per channel share the answer found for the first of them; the
    // dithering carries the small difference on to the next pixels.
    int operator()(int r, int g, int b)
    {
        // The channels must lie within 0 to 255 or the index leaves the cache; ditherOnto clamps
        // them before it asks.
        int16_t& cached = cache_[size_t(((r >> 2) << 12) | ((g >> 2) << 6) | (b >> 2))];
        if (cached < 0)
            cached = int16_t(search(r, g, b));
        return cached;
    }

private:
    // Compares squared distances over the whole palette. On a tie the lower index wins.
    int search(int r, int g, int b) const
    {
        const auto* p = reinterpret_cast<const uint8_t*>(palette_.constData());
        int best = 0;
        int bestDistance = INT32_MAX;
        for (int i = 0; i < palette_.size() / 3; ++i) {
            const int dr = r - p[3 * i], dg = g - p[3 * i + 1], db = b - p[3 * i + 2];
            const int d = dr * dr + dg * dg + db * db;
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        return best;
    }

    QByteArray palette_;
    std::vector<int16_t> cache_;
};

// The palette passed in must hold the opaque colours only, or an opaque pixel could be mapped to
// the transparent entry. The indices must already have width x height bytes, as they are written
// through a raw pointer.
void ditherOnto(const QImage& argb, const QByteArray& palette, int transparent, QByteArray& indices)
{
    const int w = argb.width(), h = argb.height();
    const auto* p = reinterpret_cast<const uint8_t*>(palette.constData());
    TNearestColour nearest(palette);
    // Errors in sixteenths, three channels, one guard column each side.
    std::vector<int> current(size_t(w + 2) * 3, 0), next(size_t(w + 2) * 3, 0);
    for (int y = 0; y < h; ++y) {
        // After the swap this row still holds the errors of an earlier line, which must not be
        // added a second time.
        std::fill(next.begin(), next.end(), 0);
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        auto* out = reinterpret_cast<uint8_t*>(indices.data()) + qsizetype(y) * w;
        for (int x = 0; x < w; ++x) {
            // A transparent pixel passes no error on, and what its neighbours carried to it is
            // dropped.
            if (transparentPixel(line[x])) {
                out[x] = uint8_t(transparent);
                continue;
            }
            // The guard column shifts pixel x to place x + 1, so the neighbours left of the first
            // and right of the last pixel need no test.
            int* e = &current[size_t(x + 1) * 3];
            const int c[3] = {std::clamp(qRed(line[x]) + e[0] / 16, 0, 255),
                              std::clamp(qGreen(line[x]) + e[1] / 16, 0, 255),
                              std::clamp(qBlue(line[x]) + e[2] / 16, 0, 255)};
            const int index = nearest(c[0], c[1], c[2]);
            out[x] = uint8_t(index);
            for (int k = 0; k < 3; ++k) {
                // The weights 7, 3, 5 and 1 add up to 16, so the whole error is handed on. An
                // error of 8 gives the right neighbour 56 sixteenths, which the division above
                // turns into 3.
                const int error = c[k] - p[3 * index + k];
                current[size_t(x + 2) * 3 + size_t(k)] += error * 7;
                next[size_t(x) * 3 + size_t(k)] += error * 3;
                next[size_t(x + 1) * 3 + size_t(k)] += error * 5;
                next[size_t(x + 2) * 3 + size_t(k)] += error;
            }
        }
        std::swap(current, next);
    }
}

// ---- Writing ----------------------------------------------------------------------------

int writeDevice(GifFileType* gif, const GifByteType* data, int size)
{
    auto* device = static_cast<QIODevice*>(gif->UserData);
    // A partial write is reported as 0, so it cannot pass for a complete one.
    return device->write(reinterpret_cast<const char*>(data), size) == size ? size : 0;
}

} // namespace

bool QuantiseForGif(const QImage& picture, TGifIndexedPicture& indexed)
{
    // A refused picture thus leaves nothing of an earlier result behind.
    indexed = TGifIndexedPicture();
    if (picture.isNull() || picture.width() > MaxGifSide || picture.height() > MaxGifSide)
        return false;
    // The scan lines are read as QRgb from here on, which needs this 32-bit format without
    // premultiplied alpha.
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    if (argb.isNull())
        return false;
    const int w = argb.width(), h = argb.height();
    indexed.Width = w;
    indexed.Height = h;
    indexed.Indices = QByteArray(qsizetype(w) * h, '\0');

    // The picture's own colours while there are few enough of them.
    QHash<QRgb, int> colours;
    bool anyTransparent = false;
    bool exact = true;
    for (int y = 0; y < h && exact; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            if (transparentPixel(line[x])) {
                anyTransparent = true;
            } else if (!colours.contains(line[x] | 0xFF000000u)) {
                // A transparent pixel seen so far takes one place of the 256: with it the 256th
                // new colour ends the count, without it the 257th.
                if (colours.size() + (anyTransparent ? 1 : 0) >= MaxColours) {
                    exact = false;
                    break;
                }
                colours.insert(line[x] | 0xFF000000u, int(colours.size()));
            }
        }
    }
    // Transparency can first appear after 256 colours were accepted; the entry for it would be the
    // 257th.
    if (exact && colours.size() + (anyTransparent ? 1 : 0) > MaxColours)
        exact = false;
    if (exact) {
        indexed.Palette = QByteArray(qsizetype(colours.size()) * 3, '\0');
        for (auto it = colours.cbegin(); it != colours.cend(); ++it) {
            // The hash has no fixed order, so the stored number, not the loop, decides an entry's
            // place.
            indexed.Palette[3 * it.value()] = char(qRed(it.key()));
            indexed.Palette[3 * it.value() + 1] = char(qGreen(it.key()));
            indexed.Palette[3 * it.value() + 2] = char(qBlue(it.key()));
        }
        if (anyTransparent) {
            // With 10 colours the transparent index is 10 and the palette grows to 33 bytes.
            indexed.Transparent = int(colours.size());
            indexed.Palette += QByteArray(3, '\0');
        }
        for (int y = 0; y < h; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            auto* out = reinterpret_cast<uint8_t*>(indexed.Indices.data()) + qsizetype(y) * w;
            for (int x = 0; x < w; ++x)
                out[x] = uint8_t(transparentPixel(line[x]) ? indexed.Transparent
                                                           : colours.value(line[x] | 0xFF000000u));
        }
        indexed.Exact = true;
        return true;
    }

    // Look again for transparency in the part the count did not reach.
    for (int y = 0; y < h && !anyTransparent; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < w && !anyTransparent; ++x)
            anyTransparent = transparentPixel(line[x]);
    }
    // One entry stays free for transparency, so the index appended below is at most 255 and fits a
    // byte.
    indexed.Palette = medianCutPalette(argb, anyTransparent ? MaxColours - 1 : MaxColours);
    if (anyTransparent) {
        indexed.Transparent = int(indexed.Palette.size() / 3);
        indexed.Palette += QByteArray(3, '\0');
    }
    // The dithering gets the palette without the transparent entry, so no opaque pixel can land on
    // it.
    const QByteArray opaque = anyTransparent ? indexed.Palette.left(indexed.Palette.size() - 3) : indexed.Palette;
    ditherOnto(argb, opaque, indexed.Transparent, indexed.Indices);
    return true;
}

bool WriteGif(QIODevice& device, const TGifIndexedPicture& indexed)
{
    const int entries = int(indexed.Palette.size() / 3);
    if (indexed.Width <= 0 || indexed.Height <= 0 || indexed.Width > MaxGifSide || indexed.Height > MaxGifSide ||
        entries < 1 || entries > MaxColours || indexed.Indices.size() != qsizetype(indexed.Width) * indexed.Height)
        return false;
    // A colour table holds a power of two of entries, two at least.
    int bits = 1;
    while ((1 << bits) < entries)
        ++bits;
    // Five colours need 3 bits and a table of 8; the unused places stay black.
    std::vector<GifColorType> table(size_t(1) << bits, GifColorType{0, 0, 0});
    const auto* p = reinterpret_cast<const uint8_t*>(indexed.Palette.constData());
    for (int i = 0; i < entries; ++i)
        table[size_t(i)] = GifColorType{p[3 * i], p[3 * i + 1], p[3 * i + 2]};
    ColorMapObject* map = GifMakeMapObject(1 << bits, table.data());
    if (!map)
        return false;

    int error = 0;
    GifFileType* gif = EGifOpen(&device, writeDevice, &error);
    if (!gif) {
        GifFreeMapObject(map);
        return false;
    }
    bool ok = true;
    // The graphic control block belongs to GIF89a, and the version must be set before the screen
    // descriptor, which writes the file's header.
    if (indexed.Transparent >= 0)
        EGifSetGifVersion(gif, true);
    ok = EGifPutScreenDesc(gif, indexed.Width, indexed.Height, 8, 0, map) == GIF_OK;
    if (ok && indexed.Transparent >= 0) {
        // Graphic control: transparency on, no delay, the index.
        const uint8_t control[4] = {1, 0, 0, uint8_t(indexed.Transparent)};
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK;
    }
    // Without a colour map of its own the image uses the global one; the rows are not interlaced.
    ok = ok && EGifPutImageDesc(gif, 0, 0, indexed.Width, indexed.Height, false, nullptr) == GIF_OK;
    // EGifPutLine takes a writable line, so each row is copied and the caller's indices stay
    // untouched.
    std::vector<GifPixelType> line(size_t(indexed.Width));
    for (int y = 0; ok && y < indexed.Height; ++y) {
        const auto* row = reinterpret_cast<const GifPixelType*>(indexed.Indices.constData()) + qsizetype(y) * indexed.Width;
        std::copy(row, row + indexed.Width, line.begin());
        ok = EGifPutLine(gif, line.data(), indexed.Width) == GIF_OK;
    }
    // Closing writes the trailer and frees the handle in every case.
    if (EGifCloseFile(gif, &error) != GIF_OK)
        ok = false;
    GifFreeMapObject(map);
    return ok;
}

} // namespace tessivo::imaging
