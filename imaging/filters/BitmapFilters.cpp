/*
 * Recolours, thresholds and alpha-adjusts QImage bitmaps in place. The colour filters first bring
 * the image to packed RGB888, then walk it three bytes at a time. Rule lists are flattened into a
 * plain table before the pixel loop, so system colours and percentages are resolved once rather
 * than per pixel. The threshold that ComputeOtsuThreshold returns fits the two fixed-threshold
 * black-and-white filters, since all three use the same lightness measure. The alpha functions
 * stand apart: they work on 32-bit formats and leave other images untouched.
 */
#include "imaging/filters/BitmapFilters.h"

#include <algorithm>
#include <array>

namespace tessivo::imaging {

namespace {

// The default system colours as RGB, by index (COLOR_SCROLLBAR = 0 ...
// COLOR_MENUBAR = 30); indices without a colour answer black.
constexpr std::array<TColor, 31> kSystemColors = {
    0xC8C8C8, // scroll bar
    0x000000, // background (desktop)
    0xD1B499, // active caption
    0xDBCDBF, // inactive caption
    0xF0F0F0, // menu
    0xFFFFFF, // window
    0x646464, // window frame
    0x000000, // menu text
    0x000000, // window text
    0x000000, // caption text
    0xB4B4B4, // active border
    0xFCF7F4, // inactive border
    0xABABAB, // application workspace
    0xD77800, // highlight
    0xFFFFFF, // highlight text
    0xF0F0F0, // button face
    0xA0A0A0, // button shadow
    0x6D6D6D, // grey text
    0x000000, // button text
    0x000000, // inactive caption text
    0xFFFFFF, // button highlight
    0x696969, // 3D dark shadow
    0xE3E3E3, // 3D light
    0x000000, // info text
    0xE1FFFF, // info background
    0x000000, // (none)
    0xCC6600, // hot light
    0xEAD1B9, // gradient active caption
    0xF2E4D7, // gradient inactive caption
    0xD77800, // menu highlight
    0xF0F0F0, // menu bar
};

// TColor holds red in the low byte and blue in the third, the reverse of QRgb: 0xD77800 is red 0,
// green 120, blue 215.
inline int red(TColor c) { return c & 0xFF; }
inline int green(TColor c) { return (c >> 8) & 0xFF; }
inline int blue(TColor c) { return (c >> 16) & 0xFF; }

struct TRule {
    int r, g, b;    // the colour to find or keep
    int nr, ng, nb; // its replacement
    int t;          // tolerance in channel units
};

// Keeps the list order, which matters where the first match wins. A null list gives an empty
// table, the same as a list without rules.
std::vector<TRule> workingTable(const TReplaceSkipColorList* rules)
{
    std::vector<TRule> out;
    if (!rules)
        return out;
    for (int i = 0; i < rules->Count(); ++i) {
        const TReplaceSkipColor* c = rules->GetItem(i);
        const TColor a = ColorToRGB(c->Color), b = ColorToRGB(c->ReplaceColor);
        out.push_back({red(a), green(a), blue(a), red(b), green(b), blue(b), ToleranceUnits(c->Tolerance)});
    }
    return out;
}

// Any alpha channel is lost here. Callers rely on the resulting R, G, B byte order when they index
// p[0] to p[2].
void to24(QImage& bitmap)
{
    if (bitmap.format() != QImage::Format_RGB888)
        bitmap = bitmap.convertToFormat(QImage::Format_RGB888);
}

// Midpoint of the strongest and weakest channel, 0 to 255; pure red gives (255 + 0) / 2 = 127.
inline int lightness(const uchar* p) { return (MaxOf3(p[0], p[1], p[2]) + MinOf3(p[0], p[1], p[2])) / 2; }

// The keep test of the grey and black-and-white filters: strictly within the
// tolerance in every channel.
inline bool kept(const std::vector<TRule>& rules, const uchar* p)
{
    // Because the test is strict, a tolerance of 0 keeps nothing, not even an exact match; 3 units
    // allow differences up to 2.
    for (const TRule& r : rules)
        if (std::abs(p[0] - r.r) < r.t && std::abs(p[1] - r.g) < r.t && std::abs(p[2] - r.b) < r.t)
            return true;
    return false;
}

QImage newMono(int w, int h)
{
    QImage out(w, h, QImage::Format_Mono);
    out.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // Index 0 is black, so callers only have to set the bits of white pixels.
    out.fill(0);
    return out;
}

bool empty(const QImage& b) { return b.isNull() || b.width() <= 0 || b.height() <= 0; }

} // namespace

TReplaceSkipColor* TReplaceSkipColorList::AddColor(TColor color, TColor replaceColor, int tolerance)
{
    auto c = std::make_unique<TReplaceSkipColor>();
    c->Color = color;
    c->ReplaceColor = replaceColor;
    c->Tolerance = tolerance;
    items_.push_back(std::move(c));
    // The list keeps ownership. The pointer stays valid while the list grows, because the vector
    // moves the owning pointers and not the objects.
    return items_.back().get();
}

TReplaceSkipColor* TReplaceSkipColorList::GetItem(int index) const
{
    return index >= 0 && index < Count() ? items_[size_t(index)].get() : nullptr;
}

TColor ColorToRGB(TColor color)
{
    // A negative value marks a system colour, with its index in the low byte: 0xFF00000F selects
    // entry 15, 0xF0F0F0. Indices past the table give black.
    if (color < 0) {
        const int index = color & 0xFF;
        return index < int(kSystemColors.size()) ? kSystemColors[size_t(index)] : 0;
    }
    return color;
}

int ToleranceUnits(int percent)
{
    // Maps a percentage to 0..255 in integers, rounding halves to even: 10 gives 2550, so q = 25,
    // r = 50 and the odd q goes up to 26; 30 gives 7650 and stays at 76.
    const int x = std::clamp(percent, 0, 100) * 255;
    const int q = x / 100, r = x % 100;
    return q + (r > 50 || (r == 50 && (q & 1)) ? 1 : 0);
}

bool ColorWithinTolerance(int t, TColor color1, TColor color2)
{
    const TColor a = ColorToRGB(color1), b = ColorToRGB(color2);
    int64_t sum = 0;
    for (const int d : {red(b) - red(a), green(b) - green(a), blue(b) - blue(a)})
        sum += ((int64_t(d) * d + 1) * 255) / 256;
    // Compares squared distances, so the radius is about 2t over the three channels together. With
    // t = 26 the limit is 2704: a single channel off by 52 sums to 2694 and matches, 53 gives 2799
    // and does not. With t = 0 only an exact match passes.
    return sum <= 4 * int64_t(t) * t;
}

int MaxOf3(int a, int b, int c) { return std::max(a, std::max(b, c)); }
int MinOf3(int a, int b, int c) { return std::min(a, std::min(b, c)); }

void ReplaceBitmapColors(QImage& bitmap, const TReplaceSkipColorList* rules)
{
    const std::vector<TRule> table = workingTable(rules);
    // Without rules the bitmap keeps its original format as well as its pixels.
    if (table.empty())
        return;
    to24(bitmap);
    for (int y = 0; y < bitmap.height(); ++y) {
        uchar* p = bitmap.scanLine(y);
        for (int x = 0; x < bitmap.width(); ++x, p += 3) {
            const TColor pixel = p[0] | (p[1] << 8) | (p[2] << 16);
            for (const TRule& r : table)
                if (ColorWithinTolerance(r.t, r.r | (r.g << 8) | (r.b << 16), pixel)) {
                    p[0] = uchar(r.nr);
                    p[1] = uchar(r.ng);
                    p[2] = uchar(r.nb);
                    // The first matching rule wins, and the new colour is not tested against later
                    // rules, so replacements never chain.
                    break;
                }
        }
    }
}

void ConvertBitmapToGrayscale(QImage& bitmap, const TReplaceSkipColorList* keepColors)
{
    to24(bitmap);
    const std::vector<TRule> table = workingTable(keepColors);
    for (int y = 0; y < bitmap.height(); ++y) {
        uchar* p = bitmap.scanLine(y);
        for (int x = 0; x < bitmap.width(); ++x, p += 3) {
            if (kept(table, p))
                continue;
            // Plain channel mean, not the lightness used for thresholds: (200, 100, 30) becomes
            // 110 here, while its lightness is 115.
            const uchar g = uchar((p[0] + p[1] + p[2]) / 3);
            p[0] = p[1] = p[2] = g;
        }
    }
}

void ConvertBitmapTo1Bit(QImage& bitmap, int threshold)
{
    to24(bitmap);
    QImage out = newMono(bitmap.width(), bitmap.height());
    for (int y = 0; y < bitmap.height(); ++y) {
        const uchar* p = bitmap.constScanLine(y);
        uchar* o = out.scanLine(y);
        for (int x = 0; x < bitmap.width(); ++x, p += 3)
            if (lightness(p) > threshold)
                o[x >> 3] |= uchar(0x80 >> (x & 7));
    }
    bitmap = out;
}

// The result is 1-bit when no pixel matches a keep colour, otherwise RGB888 with black, white and
// the kept colours.
void ConvertBitmapToBW(QImage& bitmap, const TReplaceSkipColorList* keepColors, int threshold)
{
    to24(bitmap);
    const std::vector<TRule> table = workingTable(keepColors);
    if (table.empty()) {
        ConvertBitmapTo1Bit(bitmap, threshold);
        return;
    }
    bool anyKept = false;
    for (int y = 0; y < bitmap.height(); ++y) {
        uchar* p = bitmap.scanLine(y);
        for (int x = 0; x < bitmap.width(); ++x, p += 3) {
            if (kept(table, p)) {
                anyKept = true;
                continue;
            }
            const uchar v = lightness(p) > threshold ? 255 : 0;
            p[0] = p[1] = p[2] = v;
        }
    }
    // Kept colours survive only in 24 bits.
    if (!anyKept)
        ConvertBitmapTo1Bit(bitmap, threshold);
}

// Otsu's method: picks the lightness that maximises the variance between the dark and light
// classes. An empty image gives -1. The bitmap is left in RGB888.
int ComputeOtsuThreshold(QImage& bitmap)
{
    if (empty(bitmap))
        return -1;
    to24(bitmap);
    std::array<int64_t, 256> hist{};
    for (int y = 0; y < bitmap.height(); ++y) {
        const uchar* p = bitmap.constScanLine(y);
        for (int x = 0; x < bitmap.width(); ++x, p += 3)
            ++hist[size_t(lightness(p))];
    }
    const double n = double(int64_t(bitmap.width()) * bitmap.height());
    // omega[i] is the share of pixels with lightness up to i, and mu[i] their lightness sum
    // divided by all pixels.
    std::array<double, 256> omega{}, mu{};
    omega[0] = double(hist[0]) / n;
    mu[0] = 0;
    for (int i = 1; i < 256; ++i) {
        const double p = double(hist[size_t(i)]) / n;
        omega[size_t(i)] = omega[size_t(i - 1)] + p;
        mu[size_t(i)] = mu[size_t(i - 1)] + i * p;
    }
    const double muT = mu[255];
    double best = 0;
    int threshold = 0;
    for (int i = 0; i < 256; ++i) {
        const double w = omega[size_t(i)];
        // One class is empty here, and the division below would be by zero. A single-tone image
        // therefore ends with threshold 0.
        if (w == 0.0 || w == 1.0)
            continue;
        const double d = muT * w - mu[size_t(i)];
        const double sigma = d * d / (w * (1.0 - w));
        // Ties keep the lowest level: half the pixels at 50 and half at 200 score 5625 for every i
        // from 50 to 199, and 50 is returned. Level i itself belongs to the dark class, matching
        // the strict comparison in the filters.
        if (sigma > best) {
            best = sigma;
            threshold = i;
        }
    }
    return threshold;
}

// Compares each pixel with the mean of a window around it, so uneven lighting matters less than
// with one global threshold. On false the bitmap is unchanged.
bool ConvertBitmapToBWAdaptive(QImage& bitmap, int divisor, int percent)
{
    if (divisor < 1 || empty(bitmap))
        return false;
    to24(bitmap);
    const int w = bitmap.width(), h = bitmap.height();
    // Half the window side: width 800 with divisor 8 gives s = 50.
    const int s = (w / divisor) / 2;
    // percent is taken out of 255: 51 gives a factor of about 0.8, so a pixel turns black below
    // some 80% of its window mean.
    const double f = 1.0 - double(percent) / 255.0;
    // Sums of lightness over [0, x] x [0, y]: 64-bit, as a page at 300 dpi
    // sums past 2^31.
    std::vector<int64_t> integral(size_t(w) * size_t(h));
    std::vector<uint8_t> light(size_t(w) * size_t(h));
    std::vector<int64_t> column(size_t(w), 0);
    for (int y = 0; y < h; ++y) {
        const uchar* p = bitmap.constScanLine(y);
        int64_t* row = integral.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x, p += 3) {
            const int l = lightness(p);
            light[size_t(y) * size_t(w) + size_t(x)] = uint8_t(l);
            column[size_t(x)] += l;
            // column[x] holds the sum of column x down to row y, so one pass builds the whole
            // table.
            row[x] = (x == 0 ? 0 : row[x - 1]) + column[size_t(x)];
        }
    }
    auto I = [&](int y, int x) { return integral[size_t(y) * size_t(w) + size_t(x)]; };
    QImage out = newMono(w, h);
    for (int y = 0; y < h; ++y) {
        const int y1 = std::max(y - s, 0), y2 = std::min(y + s, h - 1);
        uchar* o = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const int x1 = std::max(x - s, 0), x2 = std::min(x + s, w - 1);
            // The corner difference below covers columns x1 + 1 to x2 and rows y1 + 1 to y2, so
            // the count has no + 1. Clamping at the edges shrinks both alike.
            const int64_t count = int64_t(x2 - x1) * (y2 - y1);
            const int64_t sum = I(y2, x2) - I(y1, x2) - I(y2, x1) + I(y1, x1);
            const int64_t l = light[size_t(y) * size_t(w) + size_t(x)];
            // Multiplying by count instead of dividing the sum avoids a division by zero; an empty
            // window compares 0 with 0 and gives white.
            if (!(double(l * count) < double(sum) * f))
                o[x >> 3] |= uchar(0x80 >> (x & 7)); // white
        }
    }
    bitmap = out;
    return true;
}

bool PremultiplyAlpha(QImage& bitmap)
{
    const QImage::Format f = bitmap.format();
    if (f != QImage::Format_ARGB32 && f != QImage::Format_RGB32 && f != QImage::Format_ARGB32_Premultiplied)
        return false;
    for (int y = bitmap.height() - 1; y >= 0; --y) {
        QRgb* p = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
        for (int x = 0; x < bitmap.width(); ++x) {
            const int a = qAlpha(p[x]);
            // Adding 127 rounds to the nearest value: 200 at alpha 128 gives 25727 / 255 = 100.
            // Alpha 255 leaves the colour as it is.
            auto mul = [a](int v) { return (v * a + 127) / 255; };
            p[x] = qRgba(mul(qRed(p[x])), mul(qGreen(p[x])), mul(qBlue(p[x])), a);
        }
    }
    // The format tag is not changed, and a second call would scale the colours again.
    return true;
}

// Sets one alpha for the whole image without rescaling the colour bytes. Formats other than the
// three below are silently left alone.
void SetBitmapAlpha(QImage& bitmap, uint8_t alpha)
{
    const QImage::Format f = bitmap.format();
    if (f != QImage::Format_ARGB32 && f != QImage::Format_RGB32 && f != QImage::Format_ARGB32_Premultiplied)
        return;
    if (f == QImage::Format_RGB32)
        bitmap.reinterpretAsFormat(QImage::Format_ARGB32); // the alpha byte now counts
    for (int y = 0; y < bitmap.height(); ++y) {
        QRgb* p = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
        for (int x = 0; x < bitmap.width(); ++x)
            p[x] = (p[x] & 0x00FFFFFFu) | (QRgb(alpha) << 24);
    }
}

} // namespace tessivo::imaging
