/*
 * Geometry, colour values and pixel loops for drawing and converting pictures. The fitting
 * functions compute a scale in floating point and round back to integer rectangles. The pixel
 * loops address three bytes per pixel directly, so they refuse other formats or convert first, and
 * they go through scanLine because QImage pads its rows to four bytes. Red and blue swap places
 * between the two 24-bit formats, which the code settles by an offset or by converting to one
 * common format. Functions that paint through a caller's QPainter save its state and restore it
 * afterwards.
 */
#include "core/graphics/GraphicsUtils.h"

#include <QFontMetrics>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tessivo {

namespace {

// Round to nearest, halves to even (the default rounding mode).
int roundEvenF(float v) { return int(std::nearbyintf(v)); }

// Also false for a null image, whose format is Format_Invalid.
bool is24Bit(const QImage& image)
{
    return image.format() == QImage::Format_RGB888 || image.format() == QImage::Format_BGR888;
}

// Offsets of red and blue within a 24-bit pixel of the image's format.
int redAt(const QImage& image) { return image.format() == QImage::Format_RGB888 ? 0 : 2; }

} // namespace

int RectWidth(const TRect& r) { return r.Right - r.Left; }
int RectHeight(const TRect& r) { return r.Bottom - r.Top; }

TRect NormalizeRect(const TRect& r)
{
    return {std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right),
            std::max(r.Top, r.Bottom)};
}

TRect FitRectProportional(const TRect& source, const TRect& target)
{
    const float sw = float(RectWidth(source)), sh = float(RectHeight(source));
    const float tw = float(RectWidth(target)), th = float(RectHeight(target));
    // The tighter side sets the scale: 200 x 100 into 100 x 100 gives min(1, 0.5) = 0.5, so a 100
    // x 50 result with Top 25 and Bottom 75. The source's sides are divisors and must not be zero.
    const float factor = std::min(th / sh, tw / sw);
    const float fw = sw * factor, fh = sh * factor;
    TRect r;
    r.Left = roundEvenF((tw - fw) / 2) + target.Left;
    r.Top = roundEvenF((th - fh) / 2) + target.Top;
    // Right and Bottom are measured from the already rounded Left and Top, so that rounding the
    // position does not change the size by more than the final rounding.
    r.Right = roundEvenF(fw + float(r.Left));
    r.Bottom = roundEvenF(fh + float(r.Top));
    return r;
}

TRect FitSizeInRect(const TRect& bounds, int width, int height)
{
    const long double bw = RectWidth(bounds), bh = RectHeight(bounds);
    // The factor stays 1 when the picture fits both ways, which is what prevents enlarging.
    long double factor = 1;
    if (bw < width || bh < height)
        factor = std::min(bh / height, bw / width);
    const int fw = int(std::nearbyintl(width * factor));
    const int fh = int(std::nearbyintl(height * factor));
    // The same whole-pixel inset is taken from both sides, so an odd remainder widens the result
    // by one: a width of 51 in bounds of 100 gives dx = 49 / 2 = 24 and a rectangle 52 wide.
    const int dx = (RectWidth(bounds) - fw) / 2, dy = (RectHeight(bounds) - fh) / 2;
    return {bounds.Left + dx, bounds.Top + dy, bounds.Right - dx, bounds.Bottom - dy};
}

int MMToDots(double millimetres, double dotsPerInch)
{
    // For example, 210 mm at 300 dpi is about 2480.3 and gives 2480 dots.
    return roundEvenF(float(dotsPerInch) / 25.4f * float(millimetres));
}

TColor MakeRGBColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return TColor(red) + TColor(green) * 256 + TColor(blue) * 65536;
}

TColor SwapRedBlue(TColor color)
{
    const std::uint32_t c = std::uint32_t(color);
    // Green and the top byte stay in place while the outer colour bytes trade: 0x0080FF becomes
    // 0xFF8000. The work is done unsigned so that the right shift brings in no sign bits.
    return TColor((c & 0xFF00FF00u) | ((c & 0xFFu) << 16) | ((c >> 16) & 0xFFu));
}

QSize GetTextExtentW(const QFont& font, const QString& text)
{
    return QFontMetrics(font).size(Qt::TextSingleLine, text);
}

static QColor toQColor(TColor c, int alpha = 255)
{
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, alpha);
}

void DrawTranslucentRect(QPainter& canvas, const TRect& rect, TColor color, int alpha)
{
    // Corners given in reverse order are put right first, since QRect would call such a rectangle
    // empty.
    const QRect r = NormalizeRect(rect).toQRect();
    if (r.isEmpty())
        return;
    canvas.save();
    canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
    canvas.fillRect(r, toQColor(color, std::clamp(alpha, 0, 255)));
    // The outline lies on the rectangle's outermost pixels.
    canvas.setPen(QPen(toQColor(color), 0));
    canvas.setBrush(Qt::NoBrush);
    // With a one-pixel pen, drawRect covers one pixel more than the given width and height, so a
    // 10 x 10 area needs a 9 x 9 rectangle to keep its outline inside.
    canvas.drawRect(r.adjusted(0, 0, -1, -1));
    canvas.restore();
}

void StretchCanvasToCanvas(const QImage& source, const QRect& sourceClip, QPainter& target,
                           const TRect& rect, bool smooth)
{
    // Only the size of the clip counts; its x and y are ignored, and the source is read from (0,
    // 0).
    const QRect from(0, 0, sourceClip.width(), sourceClip.height());
    target.save();
    target.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    target.drawImage(rect.toQRect(), source, from);
    target.restore();
}

void RotateBitmap90(QImage& bitmap)
{
    // Bitmaps in other formats are left as they are, without any report to the caller.
    if (!is24Bit(bitmap) || bitmap.isNull())
        return;
    const int w = bitmap.width(), h = bitmap.height();
    QImage turned(h, w, bitmap.format());
    for (int ny = 0; ny < w; ++ny) {
        uchar* dst = turned.scanLine(ny);
        // In a bitmap 4 wide and 2 high, the top right pixel (3, 0) has ny = 0 and nx = 0 and so
        // lands at the top left.
        const int sx = w - 1 - ny; // the new row ny is the old column w - 1 - ny
        for (int nx = 0; nx < h; ++nx)
            std::memcpy(dst + 3 * nx, bitmap.constScanLine(nx) + 3 * sx, 3);
    }
    bitmap = std::move(turned);
}

TColor FindUnusedColor(const QImage& bitmap)
{
    if (bitmap.height() == 0 || bitmap.isNull())
        return MakeRGBColor(255, 255, 255);
    const QImage image = is24Bit(bitmap) ? bitmap : bitmap.convertToFormat(QImage::Format_RGB888);
    const int ri = redAt(image), bi = 2 - ri;
    // One bit for each red and green pair, 8 KiB in all, cleared and refilled for each blue value.
    // This trades one pass over the image per blue value tried for a table of all 2^24 colours.
    std::vector<std::uint8_t> used(65536 / 8);
    for (int blue = 255; blue >= 0; --blue) {
        std::fill(used.begin(), used.end(), 0);
        for (int y = 0; y < image.height(); ++y) {
            const uchar* p = image.constScanLine(y);
            for (int x = 0; x < image.width(); ++x, p += 3)
                if (p[bi] == blue) {
                    // Green 1 and red 5 give pair 261, which is bit 5 of byte 32.
                    const int pair = p[1] * 256 + p[ri];
                    used[pair >> 3] |= std::uint8_t(1u << (pair & 7));
                }
        }
        // The lowest free pair wins, so an image without any pixel of blue 255 returns pure blue,
        // 0xFF0000, after a single pass.
        for (int pair = 0; pair < 65536; ++pair)
            if (!(used[pair >> 3] & (1u << (pair & 7))))
                return TColor(pair & 0xFF) + TColor(pair >> 8) * 256 + TColor(blue) * 65536;
    }
    return -1;
}

bool DrawBitmapBlended(int x, int y, QImage& target, const QImage& source, int opacity)
{
    if (!is24Bit(target) || !is24Bit(source) || source.isNull())
        return false;
    // With both images in one byte order, the blend below can mix byte k with byte k without
    // knowing which colour it is.
    const QImage src = source.format() == target.format() ? source : source.convertToFormat(target.format());
    // Taken from the converted image, so that its bytes compare directly with those of each row.
    // Every pixel of this colour is skipped, wherever it lies.
    const uchar* keyPixel = src.constScanLine(src.height() - 1);
    const float a = float(opacity) / 100.0f, b = float(100 - opacity) / 100.0f;
    for (int r = 0; r < src.height(); ++r) {
        const int ty = y + r;
        if (ty < 0 || ty >= target.height())
            continue;
        const uchar* s = src.constScanLine(r);
        uchar* t = target.scanLine(ty);
        for (int c = 0; c < src.width(); ++c, s += 3) {
            const int tx = x + c;
            // Pixels outside the target are skipped one by one, so x and y may be negative or
            // place the source partly or wholly outside.
            if (tx < 0 || tx >= target.width() || std::memcmp(s, keyPixel, 3) == 0)
                continue;
            // At opacity 30, a source value of 200 over 100 gives 60 + 70 = 130. The clamp keeps
            // an opacity outside 0 to 100 from wrapping the byte.
            for (int k = 0; k < 3; ++k)
                t[3 * tx + k] = uchar(std::clamp(roundEvenF(a * s[k] + b * t[3 * tx + k]), 0, 255));
        }
    }
    return true;
}

QImage FlattenOnWhite(const QImage& image)
{
    if (image.isNull() || !image.hasAlphaChannel())
        return image;
    QImage flat(image.size(), QImage::Format_RGB32);
    // QImage reports a failed allocation as a null image, on which a QPainter could not begin.
    if (flat.isNull())
        return flat;
    // A new QImage does not take over the resolution, and a writer that stores it would record the
    // default instead.
    flat.setDotsPerMeterX(image.dotsPerMeterX());
    flat.setDotsPerMeterY(image.dotsPerMeterY());
    // The constructor leaves the pixels uninitialised, and the image is blended over what this
    // fill puts there.
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    return flat;
}

bool ImageFormatDropsAlpha(const QByteArray& format)
{
    const QByteArray f = format.toLower();
    return f == "bmp" || f == "jpeg" || f == "jpg";
}

} // namespace tessivo
