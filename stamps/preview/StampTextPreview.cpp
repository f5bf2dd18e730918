// Text stamps in the preview: the line drawn from the outlines of the font
// files whose metrics the output uses, glyph by glyph at the advance widths
// the output writes, so that a preview line is exactly as wide as the
// stamped one whatever fonts the desktop has.

#include "stamps/preview/StampPreview.h"
#include "stamps/preview/StampPreviewInternal.h"

#include "core/base/Messages.h"
#include "core/graphics/BitmapBudget.h"
#include "core/text/Encodings.h"
#include "pdf/content/textextract/FontTables.h"
#include "stamps/barcode/StampBarcode.h"
#include "stamps/dyntext/DynTextProcessor.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace tessivo::stamps {

using namespace preview_detail;

namespace {

// The font files of the metric rows 1 to 14, metric-compatible with the
// fourteen standard fonts.
constexpr std::array<const char*, 14> kFontFiles = {
    "NimbusSans-Regular",  "NimbusSans-Bold",      "NimbusSans-BoldItalic",   "NimbusSans-Italic",
    "NimbusMonoPS-Regular", "NimbusMonoPS-Bold",    "NimbusMonoPS-BoldItalic", "NimbusMonoPS-Italic",
    "NimbusRoman-Regular", "NimbusRoman-Bold",     "NimbusRoman-BoldItalic",  "NimbusRoman-Italic",
    "StandardSymbolsPS",   "D050000L"};

// FreeType hands this back to the four callbacks through their void pointer. The path is borrowed
// and has to live until FT_Outline_Decompose returns.
struct TOutlineSink {
    QPainterPath* path;
    double k; // thousandths of the size per font unit
};

// Font outlines count y upwards and Qt's painter downwards, so y changes sign: with k = 0.5 the
// font point (400, 1400) becomes (200, -700). What stands above the baseline therefore has a
// negative y.
QPointF at(const FT_Vector* v, const TOutlineSink* s) { return {v->x * s->k, -v->y * s->k}; }

// FreeType starts a new contour without closing the one before, so the move closes it first; the
// last contour has no move after it and is closed in Glyph. The callbacks return 0 because another
// value would stop the decomposition.
int moveTo(const FT_Vector* to, void* user)
{
    auto* s = static_cast<TOutlineSink*>(user);
    s->path->closeSubpath();
    s->path->moveTo(at(to, s));
    return 0;
}
int lineTo(const FT_Vector* to, void* user)
{
    auto* s = static_cast<TOutlineSink*>(user);
    s->path->lineTo(at(to, s));
    return 0;
}
int conicTo(const FT_Vector* control, const FT_Vector* to, void* user)
{
    auto* s = static_cast<TOutlineSink*>(user);
    s->path->quadTo(at(control, s), at(to, s));
    return 0;
}
int cubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
{
    auto* s = static_cast<TOutlineSink*>(user);
    s->path->cubicTo(at(c1, s), at(c2, s), at(to, s));
    return 0;
}

// The fonts' glyph outlines, read once per process and kept; previews may
// be painted on several threads at once.
class TOutlineFonts {
public:
    static TOutlineFonts& Instance()
    {
        static TOutlineFonts fonts;
        return fonts;
    }

    // Gives one character's outline in thousandths of the font size. False means that the font
    // file could not be opened; a code without a drawable glyph succeeds with an empty path. The
    // lock is held throughout because threads share the faces, their glyph slots and the cache.
    bool Glyph(int row, uint8_t code, QPainterPath& path, QString& error)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Codes stay below 256, so a row and a code make a unique key: row 2 with code 65 gives
        // 577.
        const int key = row * 256 + code;
        const auto found = m_glyphs.constFind(key);
        if (found != m_glyphs.constEnd()) {
            path = *found;
            return true;
        }
        FT_Face face = this->face(row, error);
        if (!face)
            return false;
        path = QPainterPath();
        path.setFillRule(Qt::WindingFill);
        const int encoding = row == 12   ? pdf::textextract::eiSymbol
                             : row == 13 ? pdf::textextract::eiZapfDingbats
                                         : pdf::textextract::eiWinAnsi;
        QByteArray name = pdf::textextract::EncodingGlyphName(encoding, code);
        // Index 0 is FreeType's answer for an unknown name and also the .notdef glyph. It is left
        // out, so such a character stays blank while StandardTextPath still counts its width.
        const FT_UInt glyph = name.isEmpty() ? 0 : FT_Get_Name_Index(face, name.data());
        if (glyph != 0 &&
            FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
            face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
            FT_Outline_Funcs funcs{};
            funcs.move_to = moveTo;
            funcs.line_to = lineTo;
            funcs.conic_to = conicTo;
            funcs.cubic_to = cubicTo;
            // A font of 2048 units per em gets k = 0.488 and one of 1000 gets 1, which puts
            // outlines and width tables in the same unit. The lower bound of 1 rules out a
            // division by zero.
            TOutlineSink sink{&path, 1000.0 / std::max<int>(face->units_per_EM, 1)};
            FT_Outline_Decompose(&face->glyph->outline, &funcs, &sink);
            path.closeSubpath();
        }
        m_glyphs.insert(key, path);
        return true;
    }

private:
    TOutlineFonts() = default;
    // Faces go before their library: FT_Done_FreeType releases the remaining faces itself, and
    // closing one after that would touch freed memory.
    ~TOutlineFonts()
    {
        for (FT_Face f : m_faces)
            if (f)
                FT_Done_Face(f);
        if (m_library)
            FT_Done_FreeType(m_library);
    }

    // Opens a row's font on first use; the caller must hold m_lock. A row is tried once per
    // process and a failure is remembered with its message, so a font installed meanwhile is found
    // after a restart.
    FT_Face face(int row, QString& error)
    {
        if (m_faces[size_t(row)])
            return m_faces[size_t(row)];
        if (!m_tried[size_t(row)]) {
            m_tried[size_t(row)] = true;
            if (!m_library && FT_Init_FreeType(&m_library) != 0)
                m_library = nullptr;
            const QString leaf = QString::fromLatin1(kFontFiles[size_t(row)]);
            const QString files[] = {QStringLiteral("/usr/share/fonts/type1/urw-base35/") + leaf + ".t1",
                                     QStringLiteral("/usr/share/fonts/opentype/urw-base35/") + leaf + ".otf"};
            for (const QString& file : files) {
                FT_Face f = nullptr;
                if (m_library && QFile::exists(file) &&
                    FT_New_Face(m_library, QFile::encodeName(file).constData(), 0, &f) == 0) {
                    m_faces[size_t(row)] = f;
                    break;
                }
            }
            if (!m_faces[size_t(row)])
                m_errors[size_t(row)] = QStringLiteral("the font %1 is not installed (fonts-urw-base35)").arg(leaf);
        }
        error = m_errors[size_t(row)];
        return m_faces[size_t(row)];
    }

    std::mutex m_lock;
    FT_Library m_library = nullptr;
    std::array<FT_Face, 14> m_faces{};
    std::array<bool, 14> m_tried{};
    std::array<QString, 14> m_errors;
    QHash<int, QPainterPath> m_glyphs;
};

// Turns the 1-based metrics index into a table row: 1 gives 0, 14 gives 13, and a value outside,
// such as 0 or 15, also gives 13. StandardTextPath and TStampTextObject::metricsRow apply the same
// rule and have to stay in step, or preview and output measure with different widths.
int metricRow(const TStampTextObject& text)
{
    return text.Font.MetricsIndex >= 1 && text.Font.MetricsIndex <= 14 ? text.Font.MetricsIndex - 1 : 13;
}

// The text a preview shows: placeholders evaluated for the painter's file,
// page and time, programs and scripts left as written; the object's Bates
// counter is not moved.
QByteArray previewText(TStampTextObject& text, const pdf::engine::TStampDesignerPainter& painter)
{
    if (!text.Dynamic)
        return text.Text.left(kMaxStampTextBytes);
    if (text.Build == TStampTextBuild::ShellLibrary)
        return {};
    text.ParseDynText();
    // The values are adjusted in a copy, leaving the painter's own alone. A page number of 0
    // becomes 1 and the count is raised to the page number, so page 3 with a count of 0 reads as 3
    // of 3.
    pdf::engine::TDynamicStampVars vars = painter.DynamicVars;
    vars.PageNumber = std::max(painter.PageNumber, 1);
    vars.PageCount = std::max(vars.PageCount, vars.PageNumber);
    TDynTextEvalContext context;
    context.CustomTexts = text.CustomTexts ? text.CustomTexts : text.Owner ? &text.Owner->CustomTexts : nullptr;
    if (text.Owner)
        context.BatesStartText = text.Owner->BatesStartText;
    context.ExternalApps = text.DynTextCfg.ExtApps.get();
    context.SourceText = &text.Text;
    // The evaluation gets the live configuration and may advance its counter. Without putting the
    // old value back, repainting could use up numbers meant for the output.
    const int32_t counter = text.DynTextCfg.BatesCounter;
    const QString shown = EvaluateDynTextElements(text.GetElements(), 0, int(text.GetElements().size()), vars,
                                                  text.DynTextCfg, context);
    text.DynTextCfg.BatesCounter = counter;
    return WideToAnsiStr(shown).left(kMaxStampTextBytes);
}

} // namespace

// Lays the line out at size 1000, baseline on y = 0, pen starting at x = 0; callers scale by size
// / 1000. With two characters 667 wide the second starts at 667 and advance ends at 1334. On false
// the path may hold part of the line.
bool StandardTextPath(int metricsIndex, const QByteArray& ansiText, QPainterPath& path, double& advance,
                      QString& error)
{
    const int row = metricsIndex >= 1 && metricsIndex <= 14 ? metricsIndex - 1 : 13;
    path = QPainterPath();
    path.setFillRule(Qt::WindingFill);
    advance = 0;
    const uint16_t* widths = StandardFontWidths[row];
    for (char c : ansiText) {
        QPainterPath glyph;
        if (!TOutlineFonts::Instance().Glyph(row, uint8_t(c), glyph, error))
            return false;
        if (!glyph.isEmpty())
            path.addPath(glyph.translated(advance, 0));
        // The width comes from the metric table, not the font file, and counts for blank glyphs
        // too, which is how a space moves the pen. The cast matters where char is signed: codes
        // above 127 would become negative indexes.
        advance += widths[uint8_t(c)];
    }
    return true;
}

namespace {

// A barcode that cannot be drawn shows why, in red, 35 pixels high.
QImage barcodeErrorBitmap(const QString& reason)
{
    const QString message = TranslateText(reason);
    const int helvetica = 1;
    const int32_t* m = StandardFontMetrics[helvetica - 1];
    // 35 pixels from the font's lowest to its highest point.
    const double em = 35.0 * 1000 / (std::abs(m[1]) + m[3]);
    QPainterPath path;
    double advance = 0;
    QString error;
    if (!StandardTextPath(helvetica, WideToAnsiStr(message), path, advance, error))
        throw std::runtime_error(error.toStdString());
    const int w = int(std::lround(advance * em / 1000)) + 10, h = 35 + 10;
    QImage bitmap(w, h, QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull())
        throw std::runtime_error("no memory for the barcode's preview");
    bitmap.fill(Qt::transparent);
    QPainter p(&bitmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Puts the origin on the baseline. With m[1] = -200 and m[3] = 800 the em is 35, so the
    // baseline lies at 5 + 28 = 33, with 7 pixels of descent and 5 of margin under it: 45 in all.
    p.translate(5, 5 + m[3] * em / 1000);
    p.scale(em / 1000, em / 1000);
    p.fillPath(path, Qt::red);
    return bitmap;
}

QColor windowsColour(int32_t c)
{
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

} // namespace

QImage PaintBarcodeBitmap(const TStampTextObject& object, const QString& text)
{
    TBarcodeShapes shapes;
    QString error;
    if (!LayoutBarcode(object, text, shapes, error))
        return barcodeErrorBitmap(error);
    // Drawn finer than a pixel per point, so that thin modules stay apart
    // when the designer zooms; the image says its own scale.
    const TStampBarcodeSettings settings = object.BarcodeSettings();
    // The ratio aims at two pixels for the narrowest module, within 1 to 8 pixels a point: a
    // module of 0.5 gives 4, one of 3 gives 1, and one of 0.1 would give 20 but gets 8. It drops
    // again where the longer side would pass kMaxPreviewSide.
    const double module = std::max(double(settings.MinModuleWidth), 0.01);
    double ratio = std::clamp(2.0 / module, 1.0, 8.0);
    ratio = std::min(ratio, kMaxPreviewSide / std::max({shapes.Width, shapes.Height, 1.0}));
    ratio = std::max(ratio, 1e-3);
    const int w = std::max(1, int(std::ceil(shapes.Width * ratio)));
    const int h = std::max(1, int(std::ceil(shapes.Height * ratio)));
    QImage bitmap(w, h, QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull())
        throw std::runtime_error("no memory for the barcode's preview");
    // From here the painter works in the layout's own units, so the shapes need no scaling.
    // PaintStampTextObject gets the size in points back through deviceIndependentSize.
    bitmap.setDevicePixelRatio(ratio);
    bitmap.fill(Qt::transparent);
    QPainter p(&bitmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fore = windowsColour(shapes.ForegroundColor), back = windowsColour(shapes.BackgroundColor);
    if (!shapes.Transparent)
        p.fillRect(shapes.Background, back);
    for (const QRectF& r : shapes.Rects)
        p.fillRect(r, fore);
    for (const TBarcodeShapes::Hexagon& x : shapes.Hexagons) {
        // r reaches a corner and s the middle of a side: a diameter of 2 gives r = 1 and s =
        // 0.866. At 90 or 270 degrees x and y change places, which points two corners sideways
        // instead of up and down.
        const double r = x.Diameter / 2, s = r * std::sqrt(3.0) / 2;
        const bool side = x.Rotation == 90 || x.Rotation == 270;
        const double pts[6][2] = {{0, r}, {s, r / 2}, {s, -r / 2}, {0, -r}, {-s, -r / 2}, {-s, r / 2}};
        QPolygonF poly;
        for (const auto& q : pts)
            poly << QPointF(x.X + (side ? q[1] : q[0]), x.Y + (side ? q[0] : q[1]));
        QPainterPath path;
        path.addPolygon(poly);
        path.closeSubpath();
        p.fillPath(path, fore);
    }
    for (const TBarcodeShapes::Circle& c : shapes.Circles) {
        const double radius = c.Diameter / 2;
        // A width makes a ring with its line centred on the radius; zero makes a filled disc.
        // Circles are painted in list order, so a disc in the background colour has to follow what
        // it cuts into.
        if (c.Width > 0) {
            p.setPen(QPen(fore, c.Width));
            p.setBrush(Qt::NoBrush);
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(c.Back ? back : fore);
        }
        p.drawEllipse(QPointF(c.X, c.Y), radius, radius);
    }
    // The text in the object's font and colour, as the output writes it:
    // the group's box bottom one descent under the baseline.
    const int32_t* m = StandardFontMetrics[metricRow(object)];
    const double size = object.Font.Size;
    for (const TZintDrawTextParams& t : shapes.Texts) {
        QPainterPath path;
        double advance = 0;
        if (!StandardTextPath(object.Font.MetricsIndex, t.Text, path, advance, error))
            throw std::runtime_error(error.toStdString());
        p.save();
        p.translate(t.X, t.Y + t.Height - std::abs(m[1]) * size / 1000);
        p.scale(size / 1000, size / 1000);
        p.fillPath(path, windowsColour(object.Font.Color));
        p.restore();
    }
    return bitmap;
}

// Text whose size rounds below 2 is drawn at the em of size 2, and the returned factor is applied
// when it is placed: a rounded size of 1 gives 1 and 0 gives 0.5. From 2 upwards the em is the
// real one and the factor 1.
double TextPreviewScale(const TStampTextObject& text, const pdf::engine::TStampDesignerPainter& painter,
                        double* drawnEm)
{
    const double size = std::nearbyint(double(text.Font.Size) * painter.PointsPerPixel * painter.ScaleX);
    const bool small = !(size >= 2);
    if (drawnEm)
        *drawnEm = small ? 2 / std::max(painter.PointsPerPixel, 1e-9) : double(text.Font.Size) * painter.ScaleX;
    return small ? std::max(size, 0.0) / 2 + 0.5 : 1.0;
}

void PaintStampTextObject(pdf::engine::TStampObject& object, pdf::engine::TStampDesignerPainter& painter,
                          bool selected)
{
    auto* text = dynamic_cast<TStampTextObject*>(&object);
    if (!text || !(painter.ScaleX > 0) || !(painter.ScaleY > 0))
        return;
    double em = 0;
    const double scale = TextPreviewScale(*text, painter, &em);
    RebuildPreview(*text, [&] {
        text->Preview = QImage();
        text->PreviewWidth = text->PreviewHeight = 0;
        QImage work;
        if (text->TextKind == 1) {
            const QImage bars = PaintBarcodeBitmap(*text, previewText(*text, painter));
            // The bars' size in points, whatever pixels they were drawn at.
            const QSizeF points = bars.deviceIndependentSize();
            // One factor for both sides keeps the proportions: bars that would be twice
            // kMaxPreviewSide wide get 0.5 in both directions. It does not exceed 1, so nothing is
            // enlarged.
            const double k = std::min({1.0, kMaxPreviewSide / std::max(1.0, points.width() * painter.ScaleX),
                                       kMaxPreviewSide / std::max(1.0, points.height() * painter.ScaleY)});
            work = NewPreviewBitmap(std::max(1, int(std::lround(points.width() * painter.ScaleX * k))),
                                    std::max(1, int(std::lround(points.height() * painter.ScaleY * k))));
            QPainter p(&work);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(work.rect(), bars);
        } else {
            const QByteArray line = previewText(*text, painter);
            if (line.isEmpty())
                return; // nothing to show, and nothing wrong
            QPainterPath path;
            double advance = 0;
            QString error;
            if (!StandardTextPath(text->Font.MetricsIndex, line, path, advance, error))
                throw std::runtime_error(error.toStdString());
            const int32_t* m = StandardFontMetrics[metricRow(*text)];
            // The box the output lays the line out in, in thousandths of
            // the size: the advance plus the font's left overhang, and the
            // font's full height; the output turns a line about that box
            // and then starts it one overhang in.
            const double boxW = advance + std::abs(m[0]), boxH = std::abs(m[1]) + m[3];
            const double theta = std::isfinite(text->Rotation) ? double(text->Rotation) * kPi / 180 : 0.0;
            // Turned means that the far end moves by more than a point: a box 100 points long
            // counts from about 0.57 degrees. writeTextLine makes the same test and adds the left
            // overhang only in that case, so the two have to decide alike.
            const bool turned =
                std::abs(theta) * std::max(boxW, boxH) * double(text->Font.Size) / 1000 > 1;
            double ex = em / 1000, ey = em / 1000 * painter.ScaleY / painter.ScaleX;
            const double k = std::min({1.0, kMaxPreviewSide / std::max(1e-9, boxW * ex),
                                       kMaxPreviewSide / std::max(1e-9, boxH * ey)});
            ex *= k;
            ey *= k;
            work = NewPreviewBitmap(std::max(1, int(std::lround(boxW * ex))), std::max(1, int(std::lround(boxH * ey))));
            QTransform place;
            place.translate(turned ? std::abs(m[0]) * ex : 0, m[3] * ey);
            place.scale(ex, ey);
            // The path is mapped instead of the painter, so that the pen keeps its width in pixels
            // and is not stretched where the two scales differ.
            const QPainterPath drawn = place.map(path);
            QPainter p(&work);
            p.setRenderHint(QPainter::Antialiasing);
            const QColor colour = WindowsColor(text->Font.Color);
            if (text->Outlined) {
                // The output strokes with its default line width of a point.
                QPen pen(colour, std::max(1.0, painter.ScaleX * k));
                pen.setJoinStyle(Qt::MiterJoin);
                p.strokePath(drawn, pen);
            } else {
                p.fillPath(drawn, colour);
            }
        }
        text->PreviewWidth = work.width();
        text->PreviewHeight = work.height();
        SetPreviewCache(*text, work);
    });
    if (text->Preview.isNull())
        return;
    const int w = std::max(1, int(std::lround(text->Preview.width() * scale)));
    const int h = std::max(1, int(std::lround(text->Preview.height() * scale)));
    PlacePreviewCache(*text, painter, selected, 2, w, h, true);
}

} // namespace tessivo::stamps
