/*
 * Draws stamp objects as raster previews and places them on the designer canvas. A painter first
 * casts the object to its kind, then RebuildPreview runs the drawing lambda only while Changed is
 * set; the lambda fills a transparent bitmap and leaves it in the object's Preview.
 * PlacePreviewCache then runs on every paint, so a new anchor, offset or opacity needs no rebuild,
 * while a new scale or size shows only once Changed is set. The helpers report trouble by
 * throwing, which RebuildPreview turns into an empty cache and a PreviewProblem, and an empty
 * cache draws nothing. AssignStampPreviewPainters ties it together by hanging the right painter on
 * each object's OnDraw.
 */
#include "stamps/preview/StampPreview.h"
#include "stamps/preview/StampPreviewInternal.h"

#include "core/graphics/BitmapBudget.h"
#include "core/time/DateTimeUtils.h"

#include "core/graphics/GraphicsUtils.h"
#include "stamps/multimedia/StampMultimediaObject.h"
#include "stamps/objects/StampPDFPageObject.h"
#include "stamps/objects/StampShapeObject.h"
#include "stamps/objects/StampImageObject.h"
#include "stamps/text/StampTextObject.h"

#include <QDateTime>
#include <QFileInfo>

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace tessivo::stamps {

namespace {

// Rounded as the stamp designer has always rounded: halves to even.
int64_t roundEven(double v) { return int64_t(std::nearbyint(v)); }

} // namespace

// Works backwards: for each pixel of the turned picture it computes which source pixel lands
// there, so the result has no holes. Pixels are copied as raw bytes, which is why the format must
// have whole-byte pixels. A null source gives a null dest and still returns true.
bool RotateBitmap(const QImage& sourceImage, QImage& dest, QPoint pivot, QPoint& mapped, double angle)
{
    // A handle of its own keeps the pixels alive and the caller's image unchanged, even when dest
    // is the same image as sourceImage.
    QImage source = sourceImage;
    if (source.format() == QImage::Format_Invalid && !source.isNull())
        return false;
    if (source.depth() < 8 && !source.isNull())
        source = source.convertToFormat(QImage::Format_Indexed8);
    if (!source.isNull() && source.depth() % 8 != 0)
        return false;
    const int bytes = source.isNull() ? 0 : source.depth() / 8;
    const int64_t w = source.width(), h = source.height();
    const double s = std::sin(angle), c = std::cos(angle);
    // The sides of the box around the turned picture. A picture of 4 x 2 at a quarter turn gives
    // newW = 2 + 0 and newH = 4 + 0.
    const int64_t newW = std::llabs(roundEven(h * s)) + std::llabs(roundEven(w * c));
    const int64_t newH = std::llabs(roundEven(w * s)) + std::llabs(roundEven(h * c));

    // The copy is the result when the turn is skipped below, and it is also what dest holds if the
    // larger image cannot be allocated.
    dest = source.copy();
    if (!source.isNull() && double(std::max(w, h)) * std::fabs(angle) > 1 && newW > 0 && newH > 0) {
        QImage out(int(newW), int(newH), source.format());
        if (out.isNull())
            return false;
        // The bytes copied below are palette indexes in an 8-bit picture, so they mean the same
        // colours only with the same table.
        out.setColorTable(source.colorTable());
        out.setDotsPerMeterX(source.dotsPerMeterX());
        out.setDotsPerMeterY(source.dotsPerMeterY());
        std::vector<uchar> background(static_cast<size_t>(bytes));
        std::memcpy(background.data(), source.constScanLine(int(h - 1)), size_t(bytes));
        for (int64_t y = 0; y < newH; ++y) {
            uchar* row = out.scanLine(int(y));
            // Coordinates are doubled and measured from the centre, so pixel centres stay whole
            // numbers for even and odd sizes alike. For 4 x 2 at a quarter turn, dest pixel (0, 0)
            // has dx = -1 and dy = -3, which gives sx = (3 + 3) / 2 = 3 and sy = (-1 + 1) / 2 = 0:
            // the source's top right pixel comes to the top left.
            const int64_t dy = 2 * y - newH + 1;
            for (int64_t x = 0; x < newW; ++x) {
                const int64_t dx = 2 * x - newW + 1;
                // Integer division truncates toward zero.
                const int64_t sx = (roundEven(dx * c - dy * s) + w - 1) / 2;
                // On both axes a numerator of -1 becomes 0 and still takes the first row or
                // column, while -2 becomes -1 and takes the background.
                const int64_t sy = (roundEven(dx * s + dy * c) + h - 1) / 2;
                const uchar* from = sx >= 0 && sx < w && sy >= 0 && sy < h
                                        ? source.constScanLine(int(sy)) + sx * bytes
                                        : background.data();
                std::memcpy(row + x * bytes, from, size_t(bytes));
            }
        }
        dest = out;
    }

    // The halves are whole numbers, so a pivot of (width / 2, height / 2) has distance 0 and maps
    // to (newW / 2, newH / 2). The unit vector (1, 0) stands in there to avoid dividing by zero.
    const double cx = double(w / 2), cy = double(h / 2);
    const double ddx = pivot.x() - cx, ddy = cy - pivot.y();
    const double d = std::hypot(ddx, ddy);
    const double ux = d < 1 ? 1 : ddx / d, uy = d < 1 ? 0 : ddy / d;
    mapped = QPoint(int(roundEven((c * ux - s * uy) * d) + newW / 2),
                    int(newH / 2 - roundEven((s * ux + c * uy) * d)));
    return true;
}

// Anchor 5, for example, gives column 2 and row 1, so (100, 50): the middle of the right edge.
QPoint AnchorPercent(int anchor)
{
    if (anchor < 0 || anchor > 8)
        anchor = 0;
    return QPoint((anchor % 3) * 50, (anchor / 3) * 50);
}

// The anchor's percentage is taken of the canvas and of the cache alike, so the same point of both
// coincides before the offsets are added. With anchor 4, offsets (10, 20), scale 2, a 600 x 800
// canvas and a 100 x 50 cache, left is 20 + 1 + 300 - 50 = 271 and top is 1 - 40 + 400 - 25 = 336.
QRect PlacePreview(int anchor, int32_t x, int32_t y, double scaleX, double scaleY, int pageWidth, int pageHeight,
                   int w, int h)
{
    const QPoint a = AnchorPercent(anchor);
    const int left = int(roundEven(x * scaleX + 1 + a.x() * pageWidth / 100.0 - a.x() * w / 100.0));
    const int top = int(roundEven(1 - y * scaleY + a.y() * pageHeight / 100.0 - a.y() * h / 100.0));
    return QRect(left, top, w, h);
}

namespace preview_detail {

int ScaledSide(double points, double scale, int page)
{
    if (points == 0 || !std::isfinite(points))
        return std::clamp(page, 1, kMaxPreviewSide);
    // The limits are applied while the value is still a double, because converting an out-of-range
    // double to int is undefined.
    const double pixels = std::nearbyint(points * scale);
    return int(std::clamp(std::isfinite(pixels) ? pixels : 1.0, 1.0, double(kMaxPreviewSide)));
}

QImage NewPreviewBitmap(int w, int h)
{
    if (!BitmapSizeAllowed(w, h))
        throw std::runtime_error(QStringLiteral("%1 x %2 pixels is larger than a preview may be").arg(w).arg(h).toStdString());
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        throw std::runtime_error(QStringLiteral("no memory for a preview of %1 x %2 pixels").arg(w).arg(h).toStdString());
    // A QImage made from a size starts with uninitialised pixels, so the ground has to be cleared
    // before anything is drawn on it.
    image.fill(Qt::transparent);
    return image;
}

// work is taken by value, so clearing its corner pixel leaves the caller's image as it was. The
// pixel is cleared even when the angle is too small to turn anything.
QImage TurnPicture(QImage work, double degrees)
{
    // What the turn leaves outside the picture takes the first pixel of its
    // last row: a transparent one.
    if (!work.isNull())
        work.setPixel(0, work.height() - 1, 0);
    QImage turned;
    QPoint mapped;
    if (!RotateBitmap(work, turned, QPoint(work.width() / 2, work.height() / 2), mapped, degrees * kPi / 180))
        throw std::runtime_error("the preview could not be turned");
    return turned;
}

// A rotation that is not finite counts as 0, since its sine and cosine would give no usable size.
void SetPreviewCache(TStampObject& object, const QImage& work, double extraDegrees)
{
    object.Preview =
        TurnPicture(work, (std::isfinite(object.Rotation) ? double(object.Rotation) : 0.0) + extraDegrees);
}

void PlacePreviewCache(TStampObject& object, TStampDesignerPainter& painter, bool selected, int grow, int w, int h,
                       bool textOffset)
{
    // Without a cache the object's DesignRect keeps its former value and no selection frame is
    // drawn.
    const QImage& cache = object.Preview;
    if (cache.isNull() || painter.Bitmap.isNull())
        return;
    if (w <= 0 || h <= 0) {
        w = cache.width();
        h = cache.height();
    }
    QRect r = PlacePreview(object.Anchor, object.OffsetX, object.OffsetY, painter.ScaleX, painter.ScaleY,
                           painter.DrawWidth, painter.DrawHeight, w, h);
    // Right and bottom are one past the last pixel, unlike QRect::right() and bottom(). The
    // rectangle is stored before the text offset is applied, so it does not include that shift.
    object.DesignRect = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    if (textOffset)
        r.translate(painter.OffsetX, painter.OffsetY);
    QPainter canvas(&painter.Bitmap);
    canvas.setOpacity(std::clamp(object.Opacity, 0, 100) / 100.0);
    if (r.size() == cache.size()) {
        canvas.drawImage(r.topLeft(), cache);
    } else {
        canvas.setRenderHint(QPainter::SmoothPixmapTransform);
        canvas.drawImage(r, cache);
    }
    if (selected) {
        // The frame stays fully visible however faint the object is.
        canvas.setOpacity(1);
        canvas.setPen(QPen(Qt::red, 1));
        canvas.setBrush(Qt::NoBrush);
        // A one-pixel pen draws a rectangle one pixel wider and higher than its size, hence grow -
        // 1 on the far sides. With grow 0 the frame covers the outermost pixels of r; with grow 2
        // it runs two pixels outside them on each side.
        canvas.drawRect(r.adjusted(-grow, -grow, grow - 1, grow - 1));
    }
}

} // namespace preview_detail

using namespace preview_detail;

void PaintStampShapeObject(TStampObject& object, TStampDesignerPainter& painter, bool selected)
{
    auto* shape = dynamic_cast<TStampShapeObject*>(&object);
    if (!shape)
        return;
    RebuildPreview(*shape, [&] {
        const int w = ScaledSide(shape->Width, painter.ScaleX, painter.DrawWidth);
        const int h = ScaledSide(shape->Height, painter.ScaleY, painter.DrawHeight);
        QImage work = NewPreviewBitmap(w, h);
        {
            // The inner block ends the painter before SetPreviewCache reads the image.
            QPainter p(&work);
            // The output strokes with the line width in points; 0 is the
            // thinnest line there is.
            QPen pen(WindowsColor(shape->LineColor), std::max(1.0, shape->LineWidth * painter.ScaleX));
            pen.setJoinStyle(Qt::MiterJoin);
            p.setPen(pen);
            p.setBrush(shape->Filled ? QBrush(WindowsColor(shape->FillColor)) : QBrush(Qt::NoBrush));
            // Half the pen's width is kept free on each side so the stroke is not cut off at the
            // bitmap's edge: at w = 100 and a pen of 4, the box runs from 2 to 98 and the stroke
            // from 0 to 100.
            const double inset = pen.widthF() / 2;
            const QRectF box(inset, inset, w - 2 * inset, h - 2 * inset);
            if (shape->ShapeKind == sskRectangle && (shape->RadiusX != 0 || shape->RadiusY != 0))
                p.drawRoundedRect(box, std::max(1.0, std::nearbyint(shape->RadiusX * painter.ScaleX)),
                                  std::max(1.0, std::nearbyint(shape->RadiusY * painter.ScaleX)));
            else if (shape->ShapeKind == sskRectangle)
                p.drawRect(box);
            else if (shape->ShapeKind == sskEllipse)
                p.drawEllipse(box);
        }
        SetPreviewCache(*shape, work);
    });
    PlacePreviewCache(*shape, painter, selected, 2);
}

void PaintStampMultimediaObject(TStampObject& object, TStampDesignerPainter& painter, bool selected)
{
    auto* media = dynamic_cast<TStampMultimediaObject*>(&object);
    if (!media)
        return;
    RebuildPreview(*media, [&] {
        const int w = ScaledSide(media->Width, painter.ScaleX, painter.DrawWidth);
        const int h = ScaledSide(media->Height, painter.ScaleY, painter.DrawHeight);
        QImage cache = NewPreviewBitmap(w, h);
        QPainter p(&cache);
        if (!media->PosterGraphic.isNull()) {
            // TurnPicture writes 0 as its transparent pixel, which holds only in a format with an
            // alpha channel.
            QImage poster = media->PosterGraphic.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            // Turning comes before fitting, so it is the turned poster's box that is fitted: a 200
            // x 100 poster at 90 degrees is fitted as 100 x 200.
            if (media->Rotation != 0 && std::isfinite(media->Rotation))
                poster = TurnPicture(poster, media->Rotation);
            const TRect fitted = FitRectProportional(TRect{0, 0, poster.width(), poster.height()}, TRect{0, 0, w, h});
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(fitted.toQRect(), poster);
        }
        // These widths are canvas pixels and do not grow with the painter's scale.
        const int border = media->Border == TStampMultimediaObject::btThin     ? 1
                           : media->Border == TStampMultimediaObject::btMedium ? 3
                           : media->Border == TStampMultimediaObject::btThick  ? 5
                                                                              : 0;
        if (border > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            // A frame of border pixels inside the rectangle's edge.
            p.drawRect(0, 0, w, border);
            p.drawRect(0, h - border, w, border);
            p.drawRect(0, 0, border, h);
            p.drawRect(w - border, 0, border, h);
        }
        p.end();
        // The poster is turned, the rectangle is not.
        media->Preview = cache;
    });
    PlacePreviewCache(*media, painter, selected, 2);
}

void PaintStampPDFPagePlaceholder(TStampObject& object, TStampDesignerPainter& painter, bool selected,
                                  int32_t pageNumber)
{
    auto* page = dynamic_cast<TStampPDFPageObject*>(&object);
    if (!page)
        return;
    RebuildPreview(*page, [&] {
        const int pageWidth = std::max(painter.DrawWidth, 1), pageHeight = std::max(painter.DrawHeight, 1);
        // A missing page box counts as 1 point, which keeps the divisions by boxW and boxH below
        // defined.
        const double boxW = page->PageBoxWidth > 0 ? page->PageBoxWidth : 1;
        const double boxH = page->PageBoxHeight > 0 ? page->PageBoxHeight : 1;
        const auto side = [](double pixels) { return int(std::clamp(std::nearbyint(pixels), 1.0, double(kMaxPreviewSide))); };
        int w = page->WidthPercent != 0 ? side(page->WidthPercent * boxW / 100 * painter.ScaleX) : pageWidth;
        int h = pageHeight;
        if (page->HeightPercent != 0) {
            h = side(page->HeightPercent * boxH / 100 * painter.ScaleY);
        } else if (page->KeepAspectRatio) {
            // The height follows the width, and a sheet that is too high is cut to the canvas.
            // With a 600 x 800 box, a 400 x 400 canvas and both percentages 0, h comes to 533, is
            // held to 400, and w becomes 400 * 600 / 800 = 300. A width set by percentage is kept.
            h = side(boxH * w / boxW);
            if (h > pageHeight) {
                h = pageHeight;
                if (page->WidthPercent == 0)
                    w = side(pageHeight * boxW / boxH);
            }
        }
        // Sides taken straight from the canvas have not passed through side(), so the limit is
        // applied here too.
        w = std::min(w, kMaxPreviewSide);
        h = std::min(h, kMaxPreviewSide);
        // Font, margins and bars are given for a sheet as high as the canvas and shrink with the
        // sheet's height.
        const double f = double(h) / pageHeight;
        const auto scaled = [f](double v) { return int(std::nearbyint(v * f)); };
        QImage sheet = NewPreviewBitmap(w, h);
        QPainter p(&sheet);
        const QColor silver(192, 192, 192);

        // The file's name and the page's number between dashes.
        QFont font = p.font();
        font.setPixelSize(std::max(1, scaled(7)));
        p.setFont(font);
        p.setPen(silver);
        // The clip keeps a long file name two pixels away from the sheet's edges.
        p.setClipRect(QRect(2, 2, std::max(w - 4, 0), std::max(h - 4, 0)));
        const int lineHeight = QFontMetrics(font).height();
        const int top = scaled(10);
        p.drawText(QRect(0, top, w, lineHeight), Qt::AlignHCenter | Qt::AlignTop,
                   QFileInfo(page->SourceFileName).fileName());
        p.drawText(QRect(0, lineHeight + top, w, lineHeight), Qt::AlignHCenter | Qt::AlignTop,
                   QStringLiteral("- %1 -").arg(page->GetSourcePageNumber(std::max(pageNumber - 1, 0))));
        p.setClipping(false);

        // Grey bars for the lines of text, cut by a column gap.
        const int bar = std::max(1, h * 8 / pageHeight);
        // QRect built from two points includes both, hence the - 1 on the right and bottom.
        QRect line(QPoint(scaled(15), scaled(55)), QPoint(w - scaled(15) - 1, scaled(55) + bar - 1));
        // Bars stop scaled(25) pixels above the bottom. On a sheet 800 high at f = 1 the first
        // ends at 63 and each next one 13 lower, so 55 bars fit.
        for (int n = 0; n < 101 && line.bottom() + 1 + scaled(25) <= h; ++n) {
            p.fillRect(line, silver);
            line.translate(0, std::max(1, scaled(5)) + bar);
        }
        // Clear mode erases the bars to transparency; in the normal mode a transparent fill would
        // change nothing.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillRect(QRect((w - bar) / 2, scaled(55), bar, std::max(h - 2 - scaled(55), 0)), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);

        // The sheet with its top-right corner folded.
        const int c = scaled(20);
        p.setPen(QPen(Qt::black, 1));
        const QPoint outline[] = {{0, 0}, {w - c, 0}, {w - c, c}, {w - 1, c}, {w - 1, h - 1}, {0, h - 1}, {0, 0}};
        p.drawPolyline(outline, 7);
        // The diagonal closes the fold: the outline has already drawn its two other sides, down
        // from (w - c, 0) and across to (w - 1, c).
        p.drawLine(QPoint(w - c, 0), QPoint(w - 1, c));
        p.end();
        SetPreviewCache(*page, sheet);
    });
    PlacePreviewCache(*page, painter, selected, 2);
}

void AssignStampPreviewPainter(TStampObject& object, bool renderPages)
{
    if (dynamic_cast<TStampTextObject*>(&object)) {
        // The clock is read inside the callback, so each draw gets the current time and not that
        // of the assignment.
        object.OnDraw = [](TStampObject& o, TStampDesignerPainter& painter, bool selected) {
            TDateTime now = 0;
            SystemTimeToDateTime(SystemTimeFromQDateTime(QDateTime::currentDateTime()), now);
            painter.DynamicVars.StartTime = now;
            PaintStampTextObject(o, painter, selected);
        };
    } else if (dynamic_cast<TStampShapeObject*>(&object)) {
        object.OnDraw = PaintStampShapeObject;
    } else if (dynamic_cast<TStampPDFPageObject*>(&object)) {
        // The lambda carries renderPages with the object until a painter is assigned again.
        // PaintStampImageObject would pass a PDF-page object on with its page always rendered.
        object.OnDraw = [renderPages](TStampObject& o, TStampDesignerPainter& painter, bool selected) {
            PaintStampPDFPageObject(o, painter, selected, renderPages);
        };
    } else if (dynamic_cast<TStampImageObject*>(&object)) {
        object.OnDraw = PaintStampImageObject;
    } else if (dynamic_cast<TStampMultimediaObject*>(&object)) {
        object.OnDraw = PaintStampMultimediaObject;
    } else {
        // An object of another kind loses whatever painter it had.
        object.OnDraw = nullptr;
    }
}

// Each item is dereferenced, so the list must hold no null entries. Objects added later need their
// own call.
void AssignStampPreviewPainters(pdf::engine::TStampObjectList& model, bool renderPages)
{
    for (int i = 0; i < model.Count(); ++i)
        AssignStampPreviewPainter(*model.GetItem(i), renderPages);
}

} // namespace tessivo::stamps
