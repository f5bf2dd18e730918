#pragma once
// What the kinds' preview painters share: the stored colour, the sides of a
// cache, the turn into the cache, the rebuild guard and the placement.

#include "stamps/preview/StampPreview.h"

#include <QColor>
#include <QString>
#include <exception>

namespace tessivo::stamps::preview_detail {

using pdf::engine::TStampDesignerPainter;
using pdf::engine::TStampObject;

inline constexpr double kPi = 3.14159265358979323846;

// A stored colour, 0x00BBGGRR, as the output reads it.
inline QColor WindowsColor(int32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// points x scale pixels, 1 to kMaxPreviewSide; 0 points: the page's pixels.
int ScaledSide(double points, double scale, int page);

// work turned by degrees about its centre, grown to hold it, what lies
// outside it transparent; throws when the picture cannot be turned.
QImage TurnPicture(QImage work, double degrees);

// work, drawn unturned on a transparent ground, becomes the object's cache
// turned about its centre by the object's angle plus extraDegrees.
void SetPreviewCache(TStampObject& object, const QImage& work, double extraDegrees = 0);

// Runs build when the object is marked changed and clears the mark. A build
// that throws leaves no cache and the reason in PreviewProblem: the object's
// own account of why it cannot be written when it has one, else what was
// thrown.
template <typename Build>
void RebuildPreview(TStampObject& object, Build&& build)
{
    if (!object.Changed)
        return;
    object.PreviewProblem.clear();
    QString failure;
    try {
        build();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("the preview could not be drawn");
    }
    if (!failure.isEmpty()) {
        object.Preview = QImage();
        QString reason;
        try {
            reason = object.OutputProblem();
        } catch (...) {
        }
        object.PreviewProblem = reason.isEmpty() ? failure : reason;
    }
    object.Changed = 0;
}

// A new transparent cache of w x h pixels; throws when it cannot be had.
QImage NewPreviewBitmap(int w, int h);

// Draws the object's cache where its anchor and offsets put it, at w x h
// pixels (the cache's own size when 0), opaque or blended; selected adds a
// red frame grown by grow pixels; textOffset moves it by the painter's
// offsets. The rectangle becomes DesignRect.
void PlacePreviewCache(TStampObject& object, TStampDesignerPainter& painter, bool selected, int grow, int w = 0,
                       int h = 0, bool textOffset = false);

} // namespace tessivo::stamps::preview_detail
