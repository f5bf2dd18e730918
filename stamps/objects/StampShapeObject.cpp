/*
 * Draws a rectangle or an ellipse straight into the page content as path operators, with no
 * XObject of its own. WriteContent works out the drawn size, lets WritePlacement set the position,
 * and then writes colours, path and paint operator in one piece. SaveToStream and LoadFromStream
 * have to agree on the field order and on which shapes carry radii.
 */
#include "StampShapeObject.h"

#include "core/base/Messages.h"
#include "pdf/engine/geometry/PdfGeometry.h"
#include "pdf/engine/stamp/StampStream.h"

namespace tessivo::stamps {

using namespace tessivo::pdf::engine;

QString GetShapeKindName(uint8_t kind)
{
    switch (kind) {
    case sskRectangle: return TranslateText(QStringLiteral("Rectangle"));
    case sskEllipse: return TranslateText(QStringLiteral("Ellipse"));
    default: return {};
    }
}

TStampShapeObject::TStampShapeObject(TStampObjectList* owner, int32_t version) : TStampObject(owner, version)
{
    Kind = skShape;
    Anchor = recPCenter;
    Changed = 1;
}

void TStampShapeObject::Assign(const TStampObject& source)
{
    TStampObject::Assign(source);
    const auto* s = dynamic_cast<const TStampShapeObject*>(&source);
    // Another kind of stamp shares only the base fields, so the shape keeps its own here.
    if (!s)
        return;
    ShapeKind = s->ShapeKind;
    Width = s->Width;
    Height = s->Height;
    RadiusX = s->RadiusX;
    RadiusY = s->RadiusY;
    LineColor = s->LineColor;
    LineWidth = s->LineWidth;
    FillColor = s->FillColor;
    Filled = s->Filled;
}

QString TStampShapeObject::GetDisplayName() const { return GetShapeKindName(ShapeKind); }

// The box the engine hands over is the page as shown (a turned page's width
// is its shown width), so a stretched shape spans what the reader sees.
double TStampShapeObject::DrawnWidth(const TPDFRectRec& box) const
{
    return Width != 0 ? double(Width) : PDFRectWidth(box) - 2.0 * (LineWidth / 2);
}

double TStampShapeObject::DrawnHeight(const TPDFRectRec& box) const
{
    return Height != 0 ? double(Height) : PDFRectHeight(box) - 2.0 * (LineWidth / 2);
}

void TStampShapeObject::WriteContent(const TDynamicStampVars*, const TPDFRectRec& box, QIODevice* content)
{
    const double w = DrawnWidth(box);
    const double h = DrawnHeight(box);
    // The path below is built at its final size, so the scales are 1.
    const bool placed = WritePlacement(box, content, w, h, 1, 1);
    if (!content)
        return;
    // Nothing is drawn after a failed placement, as the path would have no position to rely on.
    if (!placed) {
        Failed = true;
        return;
    }
    // A LineWidth of 0 still strokes: PDF takes it as the thinnest line the device can draw.
    QByteArray out = WindowsColorOperands(LineColor) + " RG " + QByteArray::number(LineWidth) + " w ";
    if (Filled)
        out += WindowsColorOperands(FillColor) + " rg ";
    // One non-zero radius is enough for the rounded path. A radius longer than its side is cut to
    // it: RadiusX 150 on a width of 100 gives 100.
    if (ShapeKind == sskRectangle && (RadiusX != 0 || RadiusY != 0)) {
        out += RoundedRectPath(0, 0, w, h, std::min<double>(RadiusX, w), std::min<double>(RadiusY, h)) + ' ';
    } else if (ShapeKind == sskRectangle) {
        out += "0.0 0.0 " + FormatPDFReal(w) + ' ' + FormatPDFReal(h) + " re ";
    } else if (ShapeKind == sskEllipse) {
        out += EllipsePath(0, 0, w, h) + ' ';
    }
    // B fills and strokes, while s closes the path and only strokes it. The Q needs a q opened
    // earlier, which is left to WritePlacement.
    out += Filled ? "B Q " : "s Q ";
    if (content->write(out) != out.size())
        Failed = true;
}

void TStampShapeObject::SaveToStream(QIODevice& stream, bool embed)
{
    TStampObject::SaveToStream(stream, embed);
    StampWriteByte(stream, ShapeKind);
    StampWriteInt32(stream, Width);
    StampWriteInt32(stream, Height);
    StampWriteInt32(stream, LineColor);
    StampWriteInt32(stream, FillColor);
    StampWriteByte(stream, Filled);
    // The reader has to test for the same kind, else it would take radius bytes for the LineWidth
    // that follows.
    if (ShapeKind == sskRectangle) {
        StampWriteInt32(stream, RadiusX);
        StampWriteInt32(stream, RadiusY);
    }
    StampWriteInt32(stream, LineWidth);
}

void TStampShapeObject::LoadFromStream(QIODevice& stream)
{
    TStampObject::LoadFromStream(stream);
    ShapeKind = StampReadByte(stream, "ShapeKind");
    Width = StampReadInt32(stream, "Width");
    Height = StampReadInt32(stream, "Height");
    LineColor = StampReadInt32(stream, "LineColor");
    FillColor = StampReadInt32(stream, "FillColor");
    Filled = StampReadByte(stream, "Filled");
    // Radii came with version 1 and the line width with version 2; for older records these fields
    // keep the values they already have.
    if (ShapeKind == sskRectangle && ModelVersion >= 1) {
        RadiusX = StampReadInt32(stream, "RadiusX");
        RadiusY = StampReadInt32(stream, "RadiusY");
    }
    if (ModelVersion >= 2)
        LineWidth = StampReadInt32(stream, "LineWidth");
    Changed = 1;
}

} // namespace tessivo::stamps
