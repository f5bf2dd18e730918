/*
 * Lays out a text stamp's barcode and writes it as PDF content. The stamp's settings are checked
 * and handed to libzint with the text; its vector drawing is then measured, scaled to points and
 * framed by the margin, border, padding and whitespace boxes. The resulting shapes have their
 * origin at the top left with y running down; the render target flips y while appending operators
 * to the content stream. Layout has to succeed before rendering starts, because the colours, the
 * total height and the transparency come from the shapes. The stamp code reaches this through a
 * renderer object registered once by pointer.
 */
#include "StampBarcode.h"

#include "core/text/Encodings.h"
#include "pdf/engine/geometry/PdfGeometry.h"

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace tessivo::stamps {

using pdf::engine::EllipsePath;
using pdf::engine::FormatPDFReal;
using pdf::engine::WindowsColorOperands;

namespace {

struct TNamedSymbology {
    int Number;
    const char* Name;
};
const TNamedSymbology kSymbologyNames[] = {
#include "SymbologyNames.inc"
};

// libzint's vector output draws a module two units wide at scale 1.
constexpr double kZintUnitsPerModule = 2.0;
// libzint's bounds on the height it is asked for, in modules.
constexpr float kZintMaxHeight = 2000.0f;

// A box value in points: 3 with a module of 1.5 points gives 4.5 when the box counts modules, and
// stays 3 otherwise.
double boxPoints(float v, bool modules, double module)
{
    return modules ? double(v) * module : double(v);
}

} // namespace

// Built on the first call and kept for the life of the program. Numbers that the linked libzint
// does not support are left out, so LayoutBarcode refuses them as unknown.
const std::vector<TBarcodeSymbology>& BarcodeSymbologies()
{
    static const std::vector<TBarcodeSymbology> table = [] {
        std::vector<TBarcodeSymbology> t;
        for (const TNamedSymbology& n : kSymbologyNames) {
            if (!ZBarcode_ValidID(n.Number))
                continue;
            t.push_back({n.Number, QString::fromUtf8(n.Name), ZBarcode_Cap(n.Number, ZINT_CAP_HRT) != 0});
        }
        return t;
    }();
    return table;
}

// Empty for a number outside the table; LayoutBarcode relies on that to recognise a symbology it
// cannot draw.
QString BarcodeSymbologyName(int number)
{
    for (const TBarcodeSymbology& s : BarcodeSymbologies())
        if (s.Number == number)
            return s.Name;
    return {};
}

bool BarcodeSymbologyHasText(int number)
{
    for (const TBarcodeSymbology& s : BarcodeSymbologies())
        if (s.Number == number)
            return s.HasText;
    return false;
}

// The symbol comes from ZBarcode_Create and has to go back to libzint, which frees the vector
// drawing along with it.
void TZintSymbolDeleter::operator()(zint_symbol* s) const
{
    ZBarcode_Delete(s);
}

// Takes just the low byte of Symbology, so the "unknown" mark is lost here: check SymbologyUnknown
// before calling. Throws std::bad_alloc when libzint returns no symbol.
TZintSymbolPtr CreateZintSymbol(const TStampBarcodeSettings& settings)
{
    TZintSymbolPtr symbol(ZBarcode_Create());
    if (!symbol)
        throw std::bad_alloc();
    symbol->symbology = settings.SymbologyNumber();
    // Declares the input to be UTF-8, which is what EncodeBarcodeText produces for the data.
    symbol->input_mode = UNICODE_MODE;
    symbol->option_1 = settings.Option1;
    symbol->option_2 = settings.Option2;
    symbol->option_3 = settings.Option3;
    return symbol;
}

// Splits an optional primary message from the data: "[pri]999[/pri]ABC" puts "999" into
// symbol.primary and "ABC" into data. Without the leading tag or the closing one, the whole text
// is data and the primary message is emptied. On failure neither symbol.primary nor data has been
// changed.
bool EncodeBarcodeText(zint_symbol& symbol, const QString& text, QByteArray& data, QString& error)
{
    const QString open = QStringLiteral("[pri]"), close = QStringLiteral("[/pri]");
    const qsizetype end = text.indexOf(close);
    if (text.size() > 5 && text.startsWith(open) && end >= 5) {
        // The primary message is a system code page string in libzint's
        // fixed field.
        const QByteArray primary = WideToAnsiStr(text.mid(5, end - 5));
        // A length equal to the field's size is refused too, since the last byte is needed for the
        // terminating zero. A message that is too long is an error and is not cut.
        if (primary.size() >= qsizetype(sizeof(symbol.primary))) {
            error = QStringLiteral("the primary message is %1 bytes long, at most %2 fit")
                        .arg(primary.size())
                        .arg(sizeof(symbol.primary) - 1);
            return false;
        }
        std::memset(symbol.primary, 0, sizeof(symbol.primary));
        std::memcpy(symbol.primary, primary.constData(), size_t(primary.size()));
        data = text.mid(end + close.size()).toUtf8();
    } else {
        symbol.primary[0] = 0;
        data = text.toUtf8();
    }
    return true;
}

// The four sides are copied one by one whatever AllEqual says; any Unit other than 1 means points.
void ApplyZintBox(const TZintBox& box, TZintTargetBox& target)
{
    target.Modules = box.Unit == 1;
    target.Top = box.Top;
    target.Left = box.Left;
    target.Bottom = box.Bottom;
    target.Right = box.Right;
}

void ConfigureZintTarget(const TStampBarcodeSettings& s, TZintRenderTarget& t)
{
    t.ShowText = s.ShowText != 0;
    t.DesiredHeight = s.BarHeight;
    t.MinModuleWidth = s.MinModuleWidth;
    t.RenderAdjustMode = 1;
    t.HAlign = 1;
    t.VAlign = 1;
    t.Transparent = s.Transparent != 0;
    t.ForegroundColor = s.ForeColor;
    t.BackgroundColor = s.BackColor;
    ApplyZintBox(s.Margin, t.Margin);
    ApplyZintBox(s.Padding, t.Padding);
    ApplyZintBox(s.Border, t.Border);
    ApplyZintBox(s.TextSpacing, t.TextSpacing);
    ApplyZintBox(s.Whitespace, t.Whitespace);
}

// Fills out with shapes in points, or returns false with error set. The order matters: the bar
// height has to be requested before encoding, the scales need the encoded body's size, the text
// needs the scales, and the frame needs the extent of bars and text together.
bool LayoutBarcode(const TStampTextObject& object, const QString& text, TBarcodeShapes& out, QString& error)
{
    out = TBarcodeShapes();
    const TStampBarcodeSettings s = object.BarcodeSettings();
    // Has to come before any arithmetic: it guarantees finite sizes and a module width of at least
    // 0.01, by which the height is divided below.
    if (const QString field = s.Problem(); !field.isEmpty()) {
        error = QStringLiteral("the barcode settings are damaged (%1)").arg(field);
        return false;
    }
    const int number = s.SymbologyNumber();
    // The mark is tested as well as the name because a foreign number can coincide with one of
    // libzint's. An old 20 is stored as 276, whose low byte alone would be drawn as Code 128.
    if (s.SymbologyUnknown() || BarcodeSymbologyName(number).isEmpty()) {
        error = QStringLiteral("symbology unknown (%1)").arg(number);
        return false;
    }
    TZintSymbolPtr symbol = CreateZintSymbol(s);
    TZintRenderTarget t;
    ConfigureZintTarget(s, t);
    QByteArray data;
    if (!EncodeBarcodeText(*symbol, text, data, error))
        return false;
    const bool showText = t.ShowText && ZBarcode_Cap(number, ZINT_CAP_HRT);
    const bool fixed = ZBarcode_Cap(number, ZINT_CAP_FIXED_RATIO) != 0;
    const double m = t.MinModuleWidth;
    // The text height is needed before libzint has produced a line of text, so it is measured
    // without one.
    const double textH = showText ? object.CalcBarcodeTextHeight(QByteArray()) : 0.0;
    symbol->show_hrt = showText ? 1 : 0;
    if (!fixed) {
        // Bars and text share the desired height; the bars get what the
        // text and its spacing leave.
        const double band =
            showText ? textH + boxPoints(t.TextSpacing.Top, t.TextSpacing.Modules, m) +
                           boxPoints(t.TextSpacing.Bottom, t.TextSpacing.Modules, m)
                     : 0.0;
        // For example, a height of 50 with 10 points of text, 2 of spacing and a 1-point module
        // leaves 38 modules for the bars.
        double modules = (double(t.DesiredHeight) - band) / m;
        // Guard bars reach below the others by this amount, which libzint adds to the height asked
        // for.
        if (ZBarcode_Cap(number, ZINT_CAP_EXTENDABLE))
            modules -= symbol->guard_descent;
        // A text band taller than the desired height makes the value negative, and one module is
        // then requested. At the other end, 14400 points with a 0.01 module would be 1,440,000
        // modules; 2000 are requested and the vertical scale below makes up the rest.
        symbol->height = float(std::clamp(modules, 1.0, double(kZintMaxHeight)));
    }
    const int rc = ZBarcode_Encode_and_Buffer_Vector(symbol.get(), reinterpret_cast<const unsigned char*>(data.constData()),
                                                     int(data.size()), 0);
    // Codes below ZINT_ERROR are warnings: the symbol is still drawn and the message is kept in
    // out.Warnings.
    if (rc >= ZINT_ERROR || !symbol->vector) {
        error = QString::fromUtf8(symbol->errtxt);
        if (error.isEmpty())
            error = QStringLiteral("libzint error %1").arg(rc);
        return false;
    }
    if (rc != 0 && symbol->errtxt[0])
        out.Warnings.append(QString::fromUtf8(symbol->errtxt));

    // Owned by symbol, so whatever is needed from it is copied into out before returning.
    const zint_vector& v = *symbol->vector;
    const double u = kZintUnitsPerModule;
    // Starts inverted, so that ymin stays above ymax when there is no shape at all. Strings are
    // not measured here, as they are placed separately.
    double ymin = std::numeric_limits<double>::max(), ymax = std::numeric_limits<double>::lowest();
    auto span = [&](double top, double bottom) {
        ymin = std::min(ymin, top);
        ymax = std::max(ymax, bottom);
    };
    for (const zint_vector_rect* r = v.rectangles; r; r = r->next)
        span(r->y / u, (r->y + r->height) / u);
    for (const zint_vector_hexagon* h = v.hexagons; h; h = h->next)
        span((h->y - h->diameter / 2) / u, (h->y + h->diameter / 2) / u);
    // The line of a ring is centred on its diameter, so half the line width lies outside it.
    for (const zint_vector_circle* c = v.circles; c; c = c->next)
        span((c->y - (c->diameter + c->width) / 2) / u, (c->y + (c->diameter + c->width) / 2) / u);
    if (ymin > ymax) {
        error = QStringLiteral("libzint drew nothing");
        return false;
    }
    const double bodyW = v.width / u;
    const double bodyH = ymax - ymin;
    // Points per module across and down. They may differ for bars, which can be stretched in
    // height, but not for a fixed-ratio symbol.
    double kx = m, ky = m;
    if (fixed) {
        // Square modules, as large as the height asks and never below the
        // smallest module width.
        const double rows = symbol->rows > 0 ? symbol->rows : std::max(1.0, bodyH);
        // With 21 rows and a height of 50, a module becomes about 2.38 points. With a height of 10
        // it would be 0.48, so a smallest width of 1 wins and the symbol grows to 21 points.
        kx = ky = std::max(m, double(t.DesiredHeight) / rows);
    } else if (bodyH > 0) {
        // The body may not have the height requested, because of the clamp or libzint's own rules,
        // so the scale is taken from the measured body. With 38 points left, 38 modules give a
        // scale of 1; 76 would give 0.5, which is raised to a 1-point module and makes the barcode
        // taller than asked.
        const double band = showText ? textH + boxPoints(t.TextSpacing.Top, t.TextSpacing.Modules, m) +
                                           boxPoints(t.TextSpacing.Bottom, t.TextSpacing.Modules, m)
                                     : 0.0;
        // Filling the height, but never lower than libzint made the bars.
        ky = std::max((double(t.DesiredHeight) - band) / bodyH, m);
    }
    const double barsH = bodyH * ky;

    // Text groups where libzint centres them, in the object's font.
    std::vector<TZintDrawTextParams> texts;
    std::vector<bool> above;
    // Converted with kx, the final module width, which for a fixed-ratio symbol can be larger than
    // the smallest one.
    const double tsTop = boxPoints(t.TextSpacing.Top, t.TextSpacing.Modules, kx);
    const double tsBottom = boxPoints(t.TextSpacing.Bottom, t.TextSpacing.Modules, kx);
    if (showText) {
        for (const zint_vector_string* str = v.strings; str; str = str->next) {
            const QByteArray line = WideToAnsiStr(
                QString::fromUtf8(reinterpret_cast<const char*>(str->text), str->length > 0 ? str->length : -1));
            if (line.isEmpty())
                continue;
            TZintDrawTextParams p;
            p.Text = line;
            p.Width = float(object.CalcBarcodeTextWidth(line));
            p.Height = float(textH);
            const double xc = str->x / u * kx;
            p.X = float(str->halign == 1 ? xc : str->halign == 2 ? xc - p.Width : xc - p.Width / 2);
            // Text in the upper half of the body goes above its bars, other text below the whole
            // body.
            const bool up = str->y / u < (ymin + ymax) / 2;
            if (!up) {
                p.Y = float(barsH + tsTop);
            } else {
                // Over the bars it names (an add-on's digits).
                const double from = (str->x - str->width / 2) / u, to = (str->x + str->width / 2) / u;
                // Looks for the highest edge among the bars that overlap the text horizontally. If
                // the value is still ymax afterwards, no bar was found and the top of the body is
                // used.
                double top = ymax;
                for (const zint_vector_rect* r = v.rectangles; r; r = r->next)
                    if (r->x / u < to && (r->x + r->width) / u > from)
                        top = std::min(top, double(r->y) / u);
                if (top >= ymax)
                    top = ymin;
                // Can be negative: over bars at the very top, 2 points of spacing and 10 of text
                // give -12. The extent below takes that in.
                p.Y = float((top - ymin) * ky - tsBottom - textH);
            }
            texts.push_back(p);
            above.push_back(up);
        }
    }
    // Begins with the bars alone and widens for text, which in the object's font may stick out
    // beyond them.
    double minX = 0, maxX = bodyW * kx, minY = 0, maxY = barsH;
    for (size_t i = 0; i < texts.size(); ++i) {
        minX = std::min(minX, double(texts[i].X));
        maxX = std::max(maxX, double(texts[i].X + texts[i].Width));
        if (above[i]) {
            minY = std::min(minY, double(texts[i].Y) - tsTop);
        } else {
            maxY = std::max(maxY, double(texts[i].Y + texts[i].Height) + tsBottom);
        }
    }
    // kx serves the vertical sides as well, so a box given in modules is equally thick all round
    // even when the bars are stretched.
    auto side = [kx](const TZintTargetBox& b, float TZintTargetBox::*f) { return boxPoints(b.*f, b.Modules, kx); };
    const double ml = side(t.Margin, &TZintTargetBox::Left), mr = side(t.Margin, &TZintTargetBox::Right);
    const double mt = side(t.Margin, &TZintTargetBox::Top), mb = side(t.Margin, &TZintTargetBox::Bottom);
    const double bl = side(t.Border, &TZintTargetBox::Left), br = side(t.Border, &TZintTargetBox::Right);
    const double bt = side(t.Border, &TZintTargetBox::Top), bb = side(t.Border, &TZintTargetBox::Bottom);
    const double left = ml + bl + side(t.Padding, &TZintTargetBox::Left) + side(t.Whitespace, &TZintTargetBox::Left);
    const double right =
        mr + br + side(t.Padding, &TZintTargetBox::Right) + side(t.Whitespace, &TZintTargetBox::Right);
    const double top = mt + bt + side(t.Padding, &TZintTargetBox::Top) + side(t.Whitespace, &TZintTargetBox::Top);
    const double bottom =
        mb + bb + side(t.Padding, &TZintTargetBox::Bottom) + side(t.Whitespace, &TZintTargetBox::Bottom);
    out.Width = left + (maxX - minX) + right;
    out.Height = top + (maxY - minY) + bottom;
    // Written as a negated comparison so that NaN is caught too.
    if (!(out.Width > 0) || !(out.Height > 0) || !std::isfinite(out.Width) || !std::isfinite(out.Height)) {
        error = QStringLiteral("the barcode has no size");
        return false;
    }
    // Moves the extent's top left corner to the inside of the frame: with a left frame of 10 and
    // minX of -5, everything shifts by 15.
    const double sx = left - minX, sy = top - minY;
    out.Transparent = t.Transparent;
    out.ForegroundColor = t.ForegroundColor;
    out.BackgroundColor = t.BackgroundColor;
    // Covers the border, padding and whitespace, but leaves the margin unpainted.
    out.Background = QRectF(ml, mt, out.Width - ml - mr, out.Height - mt - mb);
    for (const zint_vector_rect* r = v.rectangles; r; r = r->next)
        out.Rects.emplace_back(sx + r->x / u * kx, sy + (r->y / u - ymin) * ky, r->width / u * kx,
                               r->height / u * ky);
    // The diameter follows kx alone, so hexagons and circles keep their form.
    for (const zint_vector_hexagon* h = v.hexagons; h; h = h->next)
        out.Hexagons.push_back({sx + h->x / u * kx, sy + (h->y / u - ymin) * ky, h->diameter / u * kx, h->rotation});
    for (const zint_vector_circle* c = v.circles; c; c = c->next)
        out.Circles.push_back({sx + c->x / u * kx, sy + (c->y / u - ymin) * ky, c->diameter / u * kx,
                               c->width / u * kx, c->colour != 0});
    // The border frames the padding in the foreground colour.
    const double fw = out.Width - ml - mr, fh = out.Height - mt - mb;
    // The top and bottom strips span the full width and the side strips fit between them, so the
    // corners are not covered twice.
    if (bt > 0)
        out.Rects.emplace_back(ml, mt, fw, bt);
    if (bb > 0)
        out.Rects.emplace_back(ml, out.Height - mb - bb, fw, bb);
    if (bl > 0)
        out.Rects.emplace_back(ml, mt + bt, bl, fh - bt - bb);
    if (br > 0)
        out.Rects.emplace_back(out.Width - mr - br, mt + bt, br, fh - bt - bb);
    for (TZintDrawTextParams& p : texts) {
        p.X = float(p.X + sx);
        p.Y = float(p.Y + sy);
        out.Texts.push_back(p);
    }
    return true;
}

namespace {

QByteArray colourOperands(int32_t colour)
{
    return WindowsColorOperands(colour);
}

} // namespace

void TZintRenderTargetPDFContent::SetColor(int which, int32_t colour)
{
    (which == 0 ? ForegroundColor : BackgroundColor) = colour;
}

// An opaque barcode gets its foreground fill from ClearBackground instead, after the background
// has been painted.
void TZintRenderTargetPDFContent::RenderStart()
{
    if (Transparent)
        stream_->append(colourOperands(ForegroundColor) + " rg ");
}

// Leaves the foreground as the fill colour, on which the shapes drawn afterwards depend.
void TZintRenderTargetPDFContent::ClearBackground(const QRectF& rect)
{
    stream_->append(colourOperands(BackgroundColor) + " rg ");
    DrawRect(rect.x(), rect.y(), rect.width(), rect.height());
    stream_->append(colourOperands(ForegroundColor) + " rg ");
}

// PDF's y runs up, so the rectangle starts at its top edge and takes a negative height. With a
// rendered height of 60, y 10 and h 40 it runs from 50 down to 10.
void TZintRenderTargetPDFContent::DrawRect(double x, double y, double w, double h)
{
    stream_->append(FormatPDFReal(x) + ' ' + FormatPDFReal(RenderedHeight - y) + ' ' + FormatPDFReal(w) + ' ' +
                    FormatPDFReal(-h) + " re f ");
}

void TZintRenderTargetPDFContent::DrawHexagon(double x, double y, double diameter, int rotation)
{
    // libzint's hexagon: pointed top and bottom, or on its side when turned.
    const double r = diameter / 2, s = r * std::sqrt(3.0) / 2;
    // Swapping x and y turns the hexagon by a quarter; half a turn would leave it unchanged.
    const bool side = rotation == 90 || rotation == 270;
    const double pts[6][2] = {{0, r}, {s, r / 2}, {s, -r / 2}, {0, -r}, {-s, -r / 2}, {-s, r / 2}};
    for (int i = 0; i < 6; ++i) {
        const double dx = side ? pts[i][1] : pts[i][0], dy = side ? pts[i][0] : pts[i][1];
        stream_->append(FormatPDFReal(x + dx) + ' ' + FormatPDFReal(RenderedHeight - (y + dy)) +
                        (i == 0 ? " m " : " l "));
    }
    stream_->append("f ");
}

void TZintRenderTargetPDFContent::DrawRing(double x, double y, double outer, double inner)
{
    // The ring is stroked in the barcode's colour, not whatever stroke
    // colour the page left in force.
    if (!strokeSet_) {
        stream_->append(colourOperands(ForegroundColor) + " RG ");
        strokeSet_ = true;
    }
    const double radius = (outer + inner) / 2, cy = RenderedHeight - y;
    stream_->append(pdf::engine::FormatFixed(outer - inner, 2) + " w " +
                    EllipsePath(x - radius, cy - radius, x + radius, cy + radius) + "s ");
}

// A back disc is a hole painted in the background colour; the foreground is restored afterwards
// for the next shape.
void TZintRenderTargetPDFContent::DrawDisc(double x, double y, double radius, bool back)
{
    const double cy = RenderedHeight - y;
    if (back)
        stream_->append(colourOperands(BackgroundColor) + " rg ");
    stream_->append(EllipsePath(x - radius, cy - radius, x + radius, cy + radius) + "f ");
    if (back)
        stream_->append(colourOperands(ForegroundColor) + " rg ");
}

// Colours must already be set through SetColor, since just the height and transparency are taken
// from shapes. The height comes first because every y is flipped with it, and the background is
// painted before the bars so that it does not cover them.
void TZintRenderTargetPDFContent::Render(const TBarcodeShapes& shapes)
{
    RenderedHeight = shapes.Height;
    Transparent = shapes.Transparent;
    strokeSet_ = false;
    RenderStart();
    if (!Transparent)
        ClearBackground(shapes.Background);
    for (const QRectF& r : shapes.Rects)
        DrawRect(r.x(), r.y(), r.width(), r.height());
    for (const TBarcodeShapes::Hexagon& h : shapes.Hexagons)
        DrawHexagon(h.X, h.Y, h.Diameter, h.Rotation);
    for (const TBarcodeShapes::Circle& c : shapes.Circles) {
        if (c.Width > 0)
            DrawRing(c.X, c.Y, (c.Diameter + c.Width) / 2, (c.Diameter - c.Width) / 2);
        else
            DrawDisc(c.X, c.Y, c.Diameter / 2, c.Back);
    }
    for (const TZintDrawTextParams& p : shapes.Texts)
        DrawText(p);
}

namespace {

// On failure only out.Error is filled and no content has been written. The colours are set before
// Render, whose first operators already use them.
bool renderForPage(const TStampTextObject& object, const QString& data, TBarcodeRendering& out)
{
    TBarcodeShapes shapes;
    if (!LayoutBarcode(object, data, shapes, out.Error))
        return false;
    TZintRenderTargetPDFContent target;
    target.SetContentStream(&out.Content);
    target.SetColor(0, shapes.ForegroundColor);
    target.SetColor(1, shapes.BackgroundColor);
    target.Render(shapes);
    out.Width = shapes.Width;
    out.Height = shapes.Height;
    out.DrawTextParams = std::move(target.DrawTextParams);
    out.Warnings = shapes.Warnings;
    return true;
}

} // namespace

// The renderer is static because its address is handed over and has to stay valid after this call.
void InstallBarcodeRenderer()
{
    static const TBarcodeRenderer renderer{renderForPage, [](int n) { return BarcodeSymbologyName(n); }};
    SetBarcodeRenderer(&renderer);
}

} // namespace tessivo::stamps
