#pragma once
// The raster preview of stamp objects on the designer canvas: each kind
// painted into its object's preview cache, turned by the object's angle,
// then placed by its anchor and offsets where the stamped page shows it.

#include "pdf/engine/stamp/StampObject.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <cstdint>

namespace tessivo::stamps {

// Turns source by angle radians (counter-clockwise as shown) into dest,
// which grows to hold it: W' = |round(h sin)| + |round(w cos)|, H' likewise.
// Nearest-neighbour inverse mapping, no smoothing; what falls outside the
// source takes the first pixel of its last row. An angle too small to move
// a corner by a pixel (max(w, h) x |angle| <= 1) leaves dest a copy. Pictures
// of fewer than 8 bits per pixel become 8-bit first. mapped is where pivot
// lands in dest (its distance and direction from the source's centre, y
// upwards, turned). False, dest untouched, for a format whose pixels are
// not whole bytes after that.
bool RotateBitmap(const QImage& source, QImage& dest, QPoint pivot, QPoint& mapped, double angle);

// An anchor's place as percentages of width and height from the top left
// (anchors 0 to 8, three a row); anchor 0 for any other value.
QPoint AnchorPercent(int anchor);

// Where a cache of w x h pixels is drawn on a canvas of pageWidth x
// pageHeight pixels for offsets (x, y) points (y upwards) at scaleX, scaleY
// pixels a point.
QRect PlacePreview(int anchor, int32_t x, int32_t y, double scaleX, double scaleY, int pageWidth, int pageHeight,
                   int w, int h);

// The largest side of a preview cache, in pixels: a larger object is drawn
// scaled down to it.
inline constexpr int kMaxPreviewSide = 5000;

// Draws object's cache (rebuilt first when the object is marked changed) on
// the painter's canvas where its anchor and offsets put it, opaque or
// blended by its opacity; selected adds a red frame grown by grow pixels.
// The rectangle drawn becomes the object's DesignRect. Caches carry an alpha
// channel: nothing of a drawing is taken for transparent because of its
// colour.
void PaintStampShapeObject(pdf::engine::TStampObject& object, pdf::engine::TStampDesignerPainter& painter,
                           bool selected);

// A multimedia object's poster fitted into its rectangle (turned first by
// the object's angle; the rectangle itself is not turned), framed as its
// border says; at most kMaxPreviewSide pixels a side.
void PaintStampMultimediaObject(pdf::engine::TStampObject& object, pdf::engine::TStampDesignerPainter& painter,
                                bool selected);

// A PDF-page object shown as a placeholder sheet: a sheet with a folded
// corner of the size the page will be stamped at, the source's name and page
// number, and grey bars for its lines, turned by the object's angle.
void PaintStampPDFPagePlaceholder(pdf::engine::TStampObject& object, pdf::engine::TStampDesignerPainter& painter,
                                  bool selected, int32_t pageNumber);

} // namespace tessivo::stamps
