#pragma once
// The raster preview of stamp objects on the designer canvas: each kind
// painted into its object's preview cache, turned by the object's angle,
// then placed by its anchor and offsets where the stamped page shows it.

#include "pdf/engine/stamp/StampObject.h"
#include "stamps/text/StampTextObject.h"

#include <QByteArray>
#include <QImage>
#include <QPainterPath>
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

// A PDF-page object: with renderPage its source page for the painter's page
// (the object's page rule decides which) drawn as PaintStampImageObject
// draws pictures, else the placeholder sheet.
void PaintStampPDFPageObject(pdf::engine::TStampObject& object, pdf::engine::TStampDesignerPainter& painter,
                             bool selected, bool renderPage);

// An image object's frame of its picture (or a PDF-page object's page),
// loaded once and kept with the object, sized as the output sizes it and
// drawn with the picture's own transparency. A picture that cannot be read
// draws nothing, not even the selection frame, and says why in
// PreviewProblem.
void PaintStampImageObject(pdf::engine::TStampObject& object, pdf::engine::TStampDesignerPainter& painter,
                           bool selected);

// A text object's line (a barcode's: the barcode or why it cannot be drawn)
// in the colour and font the output uses, glyphs at the output's advance
// widths, outlined or filled, turned and placed where the stamped page shows
// it (moved by the painter's OffsetX and OffsetY). Placeholders take the
// painter's DynamicVars and PageNumber; programs and scripts are shown as
// written and never started.
void PaintStampTextObject(pdf::engine::TStampObject& object, pdf::engine::TStampDesignerPainter& painter,
                          bool selected);

// The factor a text's cache is drawn at: 1, or for a line smaller than two
// of the screen's points, that size / 2 + 0.5 (it is drawn at two);
// drawnEm: the pixels of the size it is drawn at.
double TextPreviewScale(const TStampTextObject& text, const pdf::engine::TStampDesignerPainter& painter,
                        double* drawnEm = nullptr);

// The line of Windows-1252 text in the font of metric row metricsIndex (1 to
// 14) as one outline, in thousandths of the size, its baseline at y 0 and y
// downwards; advance: the line's width by the output's widths. False (error
// says why) when the font file cannot be read.
bool StandardTextPath(int metricsIndex, const QByteArray& ansiText, QPainterPath& path, double& advance,
                      QString& error);

// What a barcode object shows for text: its bars, boxes and text laid out
// as the output lays them out, drawn at a device pixel ratio of its own (the
// image's device-independent size is the symbol's in points); a symbol that
// cannot be made shows libzint's reason in red, 35 pixels high, five pixels
// in from each side, on a transparent ground.
QImage PaintBarcodeBitmap(const TStampTextObject& object, const QString& text);

// Sets each object's OnDraw to its kind's painter (PDF pages rendered or as
// placeholders by renderPages); a text object's fills the painter's time
// before it paints.
void AssignStampPreviewPainters(pdf::engine::TStampObjectList& model, bool renderPages);
void AssignStampPreviewPainter(pdf::engine::TStampObject& object, bool renderPages);

} // namespace tessivo::stamps
