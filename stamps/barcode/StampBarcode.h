#pragma once
// Barcode stamps drawn by libzint: the symbology table, the symbol's set-up
// from a text stamp's barcode block, the layout of libzint's vector symbol
// in points, and the render target that writes it as PDF page operators.
// InstallBarcodeRenderer hands all of it to the text stamp.

#include "stamps/text/StampTextObject.h"

#include <QRectF>
#include <QString>
#include <memory>
#include <vector>

struct zint_symbol;

namespace tessivo::stamps {

struct TBarcodeSymbology {
    int Number = 0;     // libzint's
    QString Name;       // English
    bool HasText = false; // lays out human-readable text
};
// Every symbology of libzint, by number.
const std::vector<TBarcodeSymbology>& BarcodeSymbologies();
// Empty for a number libzint lacks.
QString BarcodeSymbologyName(int number);
bool BarcodeSymbologyHasText(int number);

struct TZintSymbolDeleter {
    void operator()(zint_symbol* s) const;
};
using TZintSymbolPtr = std::unique_ptr<zint_symbol, TZintSymbolDeleter>;

// libzint's symbol of the block's symbology, UTF-8 input, options 1-3.
TZintSymbolPtr CreateZintSymbol(const TStampBarcodeSettings& settings);
// "[pri]...[/pri]data": the part between is the primary message (at most
// 127 bytes), the rest the data; otherwise the whole text is the data.
// False with error for a primary that does not fit.
bool EncodeBarcodeText(zint_symbol& symbol, const QString& text, QByteArray& data, QString& error);

struct TZintTargetBox {
    float Top = 0, Left = 0, Bottom = 0, Right = 0;
    bool Modules = false; // else points
};
// What a render target draws with: the block's sizes, colours and boxes.
struct TZintRenderTarget {
    bool ShowText = false;
    float DesiredHeight = 50;
    float MinModuleWidth = 1;
    int RenderAdjustMode = 1;
    int HAlign = 1, VAlign = 1;
    bool Transparent = true;
    int32_t ForegroundColor = 0, BackgroundColor = 0xFFFFFF;
    TZintTargetBox Margin, Padding, Border, TextSpacing, Whitespace;
};
void ConfigureZintTarget(const TStampBarcodeSettings& settings, TZintRenderTarget& target);
// Top, left, bottom, right, in modules when Unit is 1, else in points.
void ApplyZintBox(const TZintBox& box, TZintTargetBox& target);

// A symbol laid out in points, y down from its top left.
struct TBarcodeShapes {
    double Width = 0, Height = 0;
    bool Transparent = true;
    int32_t ForegroundColor = 0, BackgroundColor = 0xFFFFFF;
    QRectF Background; // inside the margin
    std::vector<QRectF> Rects; // bars, modules and border, in the foreground colour
    struct Hexagon {
        double X, Y, Diameter;
        int Rotation;
    };
    struct Circle {
        double X, Y, Diameter, Width; // Width 0: a disc
        bool Back;
    };
    std::vector<Hexagon> Hexagons;
    std::vector<Circle> Circles;
    std::vector<TZintDrawTextParams> Texts;
    QStringList Warnings;
};
// False with libzint's reason (or the damaged field) in error.
bool LayoutBarcode(const TStampTextObject& object, const QString& text, TBarcodeShapes& out, QString& error);

// Writes a laid-out symbol as page operators into a byte stream; the
// symbol's y axis points down, PDF's up, so every y is taken from the
// symbol's height.
class TZintRenderTargetPDFContent {
public:
    void SetContentStream(QByteArray* stream) { stream_ = stream; }
    // 0 foreground, 1 background.
    void SetColor(int which, int32_t colour);
    void RenderStart();
    void ClearBackground(const QRectF& rect);
    void DrawRect(double x, double y, double w, double h);
    void DrawHexagon(double x, double y, double diameter, int rotation);
    // Outer and inner radius.
    void DrawRing(double x, double y, double outer, double inner);
    void DrawDisc(double x, double y, double radius, bool back);
    void DrawText(const TZintDrawTextParams& params) { DrawTextParams.push_back(params); }
    void Render(const TBarcodeShapes& shapes);

    int32_t ForegroundColor = 0;
    int32_t BackgroundColor = 0xFFFFFF;
    bool Transparent = true;
    double RenderedHeight = 0;
    std::vector<TZintDrawTextParams> DrawTextParams;

private:
    QByteArray* stream_ = nullptr;
    bool strokeSet_ = false;
};

// Makes the program's text stamps draw barcodes.
void InstallBarcodeRenderer();

} // namespace tessivo::stamps
