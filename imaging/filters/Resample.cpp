/*
 * Resizes a bitmap in two passes, along the rows and then down the columns. For each axis a table
 * is built once that gives every output position its first source index and its fixed-point
 * weights. The row pass writes every source row at the new width into a byte buffer, and the
 * column pass blends rows of that buffer into the output. Both passes round and clamp through the
 * same helper, and the mode matters only while the tables are built.
 */
#include "imaging/filters/Resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tessivo::imaging {

namespace {

// One output position's taps: the first source index and its weights in
// 1/16384ths, summing to 16384.
struct TTaps {
    // The weights apply to consecutive source samples from here on; makeTaps keeps first and first
    // + weights.size() - 1 inside the source, so the passes read without bounds checks.
    int first = 0;
    std::vector<int32_t> weights;
};

constexpr int kWeightBits = 14;

double triangle(double x)
{
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

// Keys' cubic with a = -0.5 (Catmull-Rom): interpolates, keeps edges sharp.
double cubic(double x)
{
    // At distance 0.5 the curve gives 0.5625 and at 1.5 it gives -0.0625, so a point midway
    // between samples gets weights that sum to 1. The negative lobe can push a result outside
    // 0..255, hence the clamp in clampByte.
    constexpr double a = -0.5;
    x = std::fabs(x);
    if (x < 1.0)
        return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
    if (x < 2.0)
        return ((a * x - 5.0 * a) * x + 8.0 * a) * x - 4.0 * a;
    return 0.0;
}

// Expects from and to of at least 1, which ResampleBitmap checks first.
std::vector<TTaps> makeTaps(int from, int to, int mode)
{
    std::vector<TTaps> taps(static_cast<size_t>(to));
    const double scale = double(to) / from;
    if (mode == rmNearest) {
        for (int i = 0; i < to; ++i) {
            // Pixel centres are mapped, not left edges: going from 4 to 2, positions 0 and 1 pick
            // sources 1 and 3.
            const int src = std::clamp(int(std::floor((i + 0.5) / scale)), 0, from - 1);
            taps[size_t(i)].first = src;
            taps[size_t(i)].weights = {1 << kWeightBits};
        }
        return taps;
    }
    const bool isCubic = mode == rmBicubic || mode == rmHighQualityBicubic;
    const bool widen = (mode == rmHighQualityBilinear || mode == rmHighQualityBicubic) && scale < 1.0;
    // Half the kernel's width in source pixels. A bilinear reduction from 4 to 2 with widening
    // reaches 2 pixels each way instead of 1, and step halves the kernel argument to match.
    const double support = (isCubic ? 2.0 : 1.0) * (widen ? 1.0 / scale : 1.0);
    const double step = widen ? scale : 1.0; // kernel argument per source pixel
    std::vector<double> w;
    for (int i = 0; i < to; ++i) {
        // The -0.5 turns a position measured from pixel edges into an index of pixel centres; from
        // 4 to 2, output 0 is centred at 0.5, midway between sources 0 and 1.
        const double center = (i + 0.5) / scale - 0.5;
        int lo = int(std::ceil(center - support));
        int hi = int(std::floor(center + support));
        // Taps beyond the border are dropped, not mirrored; dividing by sum below spreads their
        // share over the ones that remain.
        lo = std::max(lo, 0);
        hi = std::min(hi, from - 1);
        if (hi < lo)
            lo = hi = std::clamp(int(std::lround(center)), 0, from - 1);
        w.assign(size_t(hi - lo + 1), 0.0);
        double sum = 0;
        for (int s = lo; s <= hi; ++s) {
            const double x = (s - center) * step;
            const double v = isCubic ? cubic(x) : triangle(x);
            w[size_t(s - lo)] = v;
            sum += v;
        }
        TTaps& t = taps[size_t(i)];
        t.first = lo;
        t.weights.resize(w.size());
        // A zero sum cannot be divided by, so the sample nearest the centre takes the full weight.
        if (sum == 0) {
            std::fill(t.weights.begin(), t.weights.end(), 0);
            t.weights[size_t(std::clamp(int(std::lround(center)) - lo, 0, hi - lo))] = 1 << kWeightBits;
            continue;
        }
        int32_t total = 0;
        for (size_t k = 0; k < w.size(); ++k) {
            // For 4 to 2 with widened bilinear, output 0 has raw weights 0.75, 0.75 and 0.25,
            // which round to 7022, 7022 and 2341. That totals 16385, so the correction below takes
            // 1 off a largest weight.
            t.weights[k] = int32_t(std::lround(w[k] / sum * (1 << kWeightBits)));
            total += t.weights[k];
        }
        // The rounding rest goes to the largest weight, so flat areas stay flat.
        const auto biggest = std::max_element(t.weights.begin(), t.weights.end());
        *biggest += (1 << kWeightBits) - total;
    }
    return taps;
}

inline uint8_t clampByte(int64_t v)
{
    // Adding half a unit (8192) before the shift rounds to nearest instead of down.
    v = (v + (int64_t(1) << (kWeightBits - 1))) >> kWeightBits;
    return uint8_t(std::clamp<int64_t>(v, 0, 255));
}

} // namespace

QImage ResampleBitmap(const QImage& image, int width, int height, int mode)
{
    if (image.isNull() || width < 1 || height < 1)
        return {};
    if (mode < rmBilinear || mode > rmHighQualityBicubic)
        mode = rmBilinear;
    QImage src = image;
    switch (src.format()) {
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB888:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        break;
    default:
        src = src.convertToFormat(src.isGrayscale() ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
        break;
    }
    // Also the byte step between neighbouring pixels in both passes. The fourth byte of a 32-bit
    // pixel is filtered like the other three.
    const int channels = src.format() == QImage::Format_Grayscale8 ? 1 : src.format() == QImage::Format_RGB888 ? 3 : 4;
    QImage out(width, height, src.format());
    if (out.isNull())
        return {};
    const int sw = src.width(), sh = src.height();
    const std::vector<TTaps> xt = makeTaps(sw, width, mode);
    const std::vector<TTaps> yt = makeTaps(sh, height, mode);

    // Rows first (each source row once), then columns over the kept rows.
    std::vector<uint8_t> horizontal(size_t(width) * channels * sh);
    for (int y = 0; y < sh; ++y) {
        const uint8_t* in = src.constScanLine(y);
        uint8_t* dst = horizontal.data() + size_t(y) * width * channels;
        for (int x = 0; x < width; ++x) {
            const TTaps& t = xt[size_t(x)];
            for (int c = 0; c < channels; ++c) {
                int64_t acc = 0;
                // Starts at channel c of the first tap and steps a whole pixel at a time, so
                // channels never mix.
                const uint8_t* p = in + size_t(t.first) * channels + c;
                for (size_t k = 0; k < t.weights.size(); ++k, p += channels)
                    acc += int64_t(t.weights[k]) * *p;
                dst[size_t(x) * channels + c] = clampByte(acc);
            }
        }
    }
    const size_t rowBytes = size_t(width) * channels;
    // One running sum per output byte, so the column pass walks whole rows in memory order; it
    // must be zeroed for each output row.
    std::vector<int64_t> acc(rowBytes);
    for (int y = 0; y < height; ++y) {
        const TTaps& t = yt[size_t(y)];
        std::fill(acc.begin(), acc.end(), 0);
        for (size_t k = 0; k < t.weights.size(); ++k) {
            const uint8_t* row = horizontal.data() + (size_t(t.first) + k) * rowBytes;
            const int64_t weight = t.weights[k];
            for (size_t i = 0; i < rowBytes; ++i)
                acc[i] += weight * row[i];
        }
        uint8_t* dst = out.scanLine(y);
        for (size_t i = 0; i < rowBytes; ++i)
            dst[i] = clampByte(acc[i]);
    }
    return out;
}

} // namespace tessivo::imaging
