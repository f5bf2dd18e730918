#pragma once
// The shape stamp: a rectangle (square or rounded corners) or an ellipse,
// stroked with a line colour and width and, when filled, filled with a fill
// colour. Stamp kind 2.

#include "pdf/engine/stamp/StampObject.h"

#include <QString>
#include <cstdint>

namespace tessivo::stamps {

using pdf::engine::TPDFRectRec;
using pdf::engine::TStampObject;
using pdf::engine::TStampObjectList;

enum TStampShapeKind : uint8_t { sskRectangle = 0, sskEllipse = 1 };

class TStampShapeObject : public TStampObject {
public:
    TStampShapeObject(TStampObjectList* owner, int32_t version);

    void Assign(const TStampObject& source) override;
    void WriteContent(const pdf::engine::TDynamicStampVars* page, const TPDFRectRec& box, QIODevice* content) override;
    void SaveToStream(QIODevice& stream, bool embed) override;
    void LoadFromStream(QIODevice& stream) override;
    QString GetDisplayName() const override;

    // The width and height drawn in box: the stored ones, or for 0 the box's
    // less the line's half width on each side.
    double DrawnWidth(const TPDFRectRec& box) const;
    double DrawnHeight(const TPDFRectRec& box) const;

    uint8_t ShapeKind = sskRectangle;
    int32_t Width = 100;  // points; 0: the box's width
    int32_t Height = 100; // points; 0: the box's height
    int32_t RadiusX = 0;
    int32_t RadiusY = 0;
    int32_t LineColor = 0;        // 0x00BBGGRR
    int32_t LineWidth = 0;        // points
    int32_t FillColor = 0xFFFFFF; // 0x00BBGGRR
    uint8_t Filled = 1;
};

// "Rectangle", "Ellipse" (translated), empty for another kind.
QString GetShapeKindName(uint8_t kind);

} // namespace tessivo::stamps
