// The designer canvas: background, the objects under and over the page
// picture, the margin guides and the page frame, drawn pixel by pixel where
// the canvas decides the pixels itself, so that they are the same on every
// display.

#include "pdf/engine/stamp/StampObject.h"

#include <QPainter>
#include <cmath>

namespace tessivo::pdf::engine {

namespace {

void setPixel(QImage& image, int x, int y, QRgb color)
{
    if (x >= 0 && y >= 0 && x < image.width() && y < image.height())
        image.setPixel(x, y, color);
}

QImage makeCheckerboard()
{
    QImage tile(32, 32, QImage::Format_RGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            tile.setPixel(x, y, (x < 16) == (y < 16) ? kCheckerboardLight : kCheckerboardDark);
    return tile;
}

// A dashed line across the whole bitmap.
void dashedLine(QImage& image, bool vertical, int at)
{
    const int length = vertical ? image.height() : image.width();
    for (int i = 0; i < length; ++i)
        if (i % (kGuideDash + kGuideGap) < kGuideDash) {
            if (vertical)
                setPixel(image, at, i, kMarginGuideColor);
            else
                setPixel(image, i, at, kMarginGuideColor);
        }
}

int roundedPixels(double value)
{
    if (!std::isfinite(value))
        return -1;
    return int(std::lround(std::clamp(value, -1e9, 1e9)));
}

} // namespace

void TStampObjectList::PaintDesigner(int selectedIndex, TStampDesignerPainter& painter)
{
    if (OnBeforePaint)
        OnBeforePaint(painter);
    QImage& image = painter.Bitmap;
    if (image.isNull())
        return;
    if (UseCheckerboard) {
        if (Checkerboard.isNull())
            Checkerboard = makeCheckerboard();
        // The tiles start at the canvas's corner.
        QPainter tiles(&image);
        tiles.fillRect(image.rect(), QBrush(Checkerboard));
    } else {
        image.fill(Qt::white);
    }
    for (int layer = 0; layer <= 1; ++layer) {
        for (int i = 0; i < Count(); ++i) {
            TStampObject* object = GetItem(i);
            if (object->Layer == layer)
                CallStampObjectDrawEvent(*object, painter, i == selectedIndex);
        }
        if (layer == 0 && OnPaintPage)
            OnPaintPage(painter);
    }

    const Tunits unit = MarginUnit <= uPoints ? Tunits(MarginUnit) : uPoints;
    const int left = roundedPixels(UnitsToPoints(unit, Margins[0]) * painter.ScaleX);
    const int top = roundedPixels(UnitsToPoints(unit, Margins[1]) * painter.ScaleY);
    const int right = roundedPixels(UnitsToPoints(unit, Margins[2]) * painter.ScaleX);
    const int bottom = roundedPixels(UnitsToPoints(unit, Margins[3]) * painter.ScaleY);
    dashedLine(image, true, left);
    dashedLine(image, true, image.width() - 1 - right);
    dashedLine(image, false, top);
    dashedLine(image, false, image.height() - 1 - bottom);

    // The frame's far edges stand one pixel inside the given corner.
    const int x1 = painter.Left, y1 = painter.Top;
    const int x2 = painter.Left + painter.DrawWidth + 1, y2 = painter.Top + painter.DrawHeight + 1;
    const QRgb black = 0xFF000000;
    for (int x = x1; x <= x2; ++x) {
        setPixel(image, x, y1, black);
        setPixel(image, x, y2, black);
    }
    for (int y = y1; y <= y2; ++y) {
        setPixel(image, x1, y, black);
        setPixel(image, x2, y, black);
    }
}

} // namespace tessivo::pdf::engine
