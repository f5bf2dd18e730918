#pragma once
// Rectangle arithmetic, fitting a picture into a box, millimetres to dots,
// colours, and a few operations on 24-bit bitmaps (QImage::Format_RGB888 or
// Format_BGR888) with QPainter.

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>

namespace tessivo {

// A rectangle as the platform's RECT: Right and Bottom are exclusive.
struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    friend bool operator==(const TRect&, const TRect&) = default;
    QRect toQRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
    static TRect fromQRect(const QRect& r) { return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }
};

// A colour value: red + green x 256 + blue x 65536.
using TColor = std::int32_t;

int RectWidth(const TRect& r);
int RectHeight(const TRect& r);
TRect NormalizeRect(const TRect& r);
// Source scaled up or down to fit target, proportions kept, centred.
TRect FitRectProportional(const TRect& source, const TRect& target);
// A width x height picture fitted into bounds, shrunk but never enlarged, centred.
TRect FitSizeInRect(const TRect& bounds, int width, int height);
int MMToDots(double millimetres, double dotsPerInch);
TColor MakeRGBColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// Exchanges the red and the blue byte of a colour value.
TColor SwapRedBlue(TColor color);
// The size of the text in the font, on one line.
QSize GetTextExtentW(const QFont& font, const QString& text);
// The colour blended over the rectangle with constant alpha (0-255), then the
// rectangle outlined in the opaque colour.
void DrawTranslucentRect(QPainter& canvas, const TRect& rect, TColor color, int alpha);
// The source's clip rectangle, taken from its origin, stretched into rect.
void StretchCanvasToCanvas(const QImage& source, const QRect& sourceClip, QPainter& target,
                           const TRect& rect, bool smooth);
// Turns a 24-bit bitmap a quarter turn counter-clockwise.
void RotateBitmap90(QImage& bitmap);
// A colour that no pixel of the bitmap has, blue values tried from 255 down;
// white for an empty bitmap, -1 when every colour is used.
TColor FindUnusedColor(const QImage& bitmap);
// Blends source (24-bit) into target (24-bit) at (x, y) with opacity 0-100;
// source pixels of the key colour (the first pixel of the bottom row) are
// left out. False, drawing nothing, unless both are 24-bit.
bool DrawBitmapBlended(int x, int y, QImage& target, const QImage& source, int opacity);
// The image as a page shows it: drawn over white, without alpha (RGB32);
// the image itself when it has no alpha channel. For files that keep no
// alpha (BMP, JPEG): their writers keep the colour under a transparent
// pixel, black in most pictures. A null image when out of memory.
QImage FlattenOnWhite(const QImage& image);
// True for Qt's writer names of formats without an alpha channel that
// FlattenOnWhite serves ("bmp", "jpeg", "jpg"; any case).
bool ImageFormatDropsAlpha(const QByteArray& format);

} // namespace tessivo
