/*
 * Picks the picture for a reader tool button. ReaderToolIcon tries the tool's theme names in turn
 * and tests each icon it finds by rendering it and looking for a visible pixel; when none passes,
 * it falls back to an icon whose engine paints the tool itself. That engine keeps nothing but the
 * tool: size, mode and palette colours are taken afresh at each paint, so one engine serves any
 * size and colour scheme.
 */
#include "reader/form/ReaderToolIcons.h"

#include "core/shell/FileAssociationIcons.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QPolygonF>
#include <QStringList>
#include <cmath>

namespace tessivo::reader {

namespace {

// The theme names tried for a tool, the plain name first.
QStringList toolIconNames(TReaderTool tool)
{
    const char* name = "";
    switch (tool) {
    case TReaderTool::SidePanel: name = "sidebar-show"; break;
    case TReaderTool::Open: name = "document-open"; break;
    case TReaderTool::SaveAs: name = "document-save-as"; break;
    case TReaderTool::Favourites: name = "bookmark-new"; break;
    case TReaderTool::FitPage: name = "zoom-fit-best"; break;
    case TReaderTool::TwoPages: name = "view-dual"; break;
    case TReaderTool::Tiles: name = "view-grid"; break;
    case TReaderTool::RotateCCW: name = "object-rotate-left"; break;
    case TReaderTool::RotateCW: name = "object-rotate-right"; break;
    case TReaderTool::PreviousResult: name = "go-up"; break;
    case TReaderTool::NextResult: name = "go-down"; break;
    }
    const QString plain = QString::fromLatin1(name);
    // For Open this gives "document-open", then "document-open-symbolic"; the caller takes the
    // first that draws.
    return {plain, plain + QStringLiteral("-symbolic")};
}

// The tools drawn on a grid of 16 x 16 units: lines in the palette's text
// colour, surfaces in its base colour, so a dark palette gets light lines.
class TToolIconEngine final : public QIconEngine {
public:
    explicit TToolIconEngine(TReaderTool tool) : m_tool(tool) {}

    // QIcon clones its engine when a shared icon is about to be changed; the tool is the whole
    // state, so a new engine for the same tool is a full copy.
    QIconEngine* clone() const override { return new TToolIconEngine(m_tool); }
    QString key() const override { return QStringLiteral("TToolIconEngine"); }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so without this fill the parts the drawing leaves
        // free would show garbage instead of transparency.
        image.fill(Qt::transparent);
        {
            // The inner block ends the painter before the image is converted: the drawing must be
            // finished by then.
            QPainter painter(&image);
            paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        }
        return QPixmap::fromImage(image);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        const QPalette palette = QGuiApplication::palette();
        // Active and Selected fall in with Normal here; only Disabled looks different.
        const QPalette::ColorGroup group = mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Normal;
        const QColor line = palette.color(group, QPalette::WindowText);
        QColor surface = palette.color(group, QPalette::Base);
        // The accent fills the star of Favourites. It is a fixed colour, so it needs its own
        // disabled form, the palette's Mid, while the other two follow the colour group.
        QColor accent = mode == QIcon::Disabled ? palette.color(group, QPalette::Mid) : QColor(0xe0, 0xa8, 0x20);

        const int side = std::min(rect.width(), rect.height());
        if (side <= 0)
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Centres the largest square that fits: a rectangle of 24 x 16 gives side 16 and a shift
        // of 4 to the right and 0 down. The shift comes before the scale, so it is not multiplied
        // by it.
        painter->translate(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
        // From here on a unit is a sixteenth of the side: at side 32 the scale is 2 and the pen of
        // 1.25 units becomes 2.5 wide.
        painter->scale(side / 16.0, side / 16.0);
        QPen pen(line, 1.25);
        pen.setJoinStyle(Qt::RoundJoin);
        pen.setCapStyle(Qt::RoundCap);
        painter->setPen(pen);
        painter->setBrush(surface);
        draw(*painter, line, surface, accent);
        painter->restore();
    }

private:
    // Expects the 16-unit grid, the line pen and the surface brush to be set by paint. The cases
    // may change pen, brush and transform freely, because paint saves the painter before and
    // restores it after.
    void draw(QPainter& p, const QColor& line, const QColor& surface, const QColor& accent) const
    {
        switch (m_tool) {
        case TReaderTool::SidePanel:
            p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 1.2, 1.2);
            p.setBrush(line);
            p.drawRect(QRectF(1.5, 2.5, 4.5, 11));
            break;
        case TReaderTool::Open: {
            QPainterPath folder;
            folder.moveTo(1.5, 3.5);
            folder.lineTo(6, 3.5);
            folder.lineTo(7.5, 5);
            folder.lineTo(14.5, 5);
            folder.lineTo(14.5, 13);
            folder.lineTo(1.5, 13);
            folder.closeSubpath();
            p.drawPath(folder);
            p.drawLine(QPointF(1.5, 7), QPointF(14.5, 7));
            break;
        }
        case TReaderTool::SaveAs:
            p.drawRoundedRect(QRectF(2, 2, 12, 12), 1, 1);
            p.setBrush(line);
            p.drawRect(QRectF(4.5, 2, 6, 4));
            p.setBrush(surface);
            p.drawRect(QRectF(4, 9, 8, 5));
            break;
        case TReaderTool::Favourites: {
            QPolygonF star;
            for (int k = 0; k < 10; ++k) {
                // Even points lie on the outer circle, odd ones on the inner, which makes five
                // tips and five notches, 36 degrees apart.
                const double radius = k % 2 == 0 ? 6.8 : 2.8;
                const double angle = -M_PI / 2 + k * M_PI / 5;
                // With y growing downwards, k = 0 is the top tip at (8, 1.8). The two lowest tips
                // only reach about 14.1, so a centre at 8.6 instead of 8 balances the star in the
                // square.
                star << QPointF(8 + radius * std::cos(angle), 8.6 + radius * std::sin(angle));
            }
            p.setBrush(accent);
            p.drawPolygon(star);
            break;
        }
        case TReaderTool::FitPage: {
            p.drawRect(QRectF(5, 4, 6, 8));
            p.setBrush(Qt::NoBrush);
            // Corners of the view the page is fitted to.
            const double a = 1.5, b = 14.5, arm = 3;
            for (const QPointF corner : {QPointF(a, a), QPointF(b, a), QPointF(a, b), QPointF(b, b)}) {
                // The arms point inwards from each corner: (14.5, 1.5) gets dx -3 and dy 3, hence
                // a line from (11.5, 1.5) over the corner to (14.5, 4.5).
                const double dx = corner.x() < 8 ? arm : -arm;
                const double dy = corner.y() < 8 ? arm : -arm;
                p.drawPolyline(QPolygonF{corner + QPointF(dx, 0), corner, corner + QPointF(0, dy)});
            }
            break;
        }
        case TReaderTool::TwoPages:
            p.drawRect(QRectF(1.5, 3, 5.75, 10));
            p.drawRect(QRectF(8.75, 3, 5.75, 10));
            break;
        case TReaderTool::Tiles:
            for (const double x : {2.0, 9.0})
                for (const double y : {2.0, 9.0})
                    p.drawRect(QRectF(x, y, 5, 5));
            break;
        case TReaderTool::RotateCCW:
        case TReaderTool::RotateCW: {
            if (m_tool == TReaderTool::RotateCW) {
                // Mirrors the grid, x becoming 16 - x, so that one arc and arrow serve both
                // directions.
                p.translate(16, 0);
                p.scale(-1, 1);
            }
            // Three quarters of a turn, its arrow at the upper left.
            p.setBrush(Qt::NoBrush);
            QPainterPath arc;
            const QRectF circle(3, 3.5, 10, 10);
            arc.arcMoveTo(circle, 135);
            // Qt counts these angles counter-clockwise from three o'clock: the arc starts at 135,
            // upper left, runs down and round, and ends at 405, that is 45, leaving the gap at the
            // top.
            arc.arcTo(circle, 135, 270);
            p.drawPath(arc);
            const QPointF tip = arc.pointAtPercent(0);
            p.setBrush(line);
            p.drawPolygon(QPolygonF{tip + QPointF(-3, -0.5), tip + QPointF(1.2, -2.6), tip + QPointF(0.6, 2)});
            break;
        }
        case TReaderTool::PreviousResult:
        case TReaderTool::NextResult: {
            QPen thick = p.pen();
            thick.setWidthF(2);
            p.setPen(thick);
            p.setBrush(Qt::NoBrush);
            // The outer ends lie at from, the middle point at to: 10.5 and 5 make an arrow
            // pointing up, 5.5 and 11 one pointing down, both 5.5 units high.
            const double from = m_tool == TReaderTool::PreviousResult ? 10.5 : 5.5;
            const double to = m_tool == TReaderTool::PreviousResult ? 5 : 11;
            p.drawPolyline(QPolygonF{QPointF(3, from), QPointF(8, to), QPointF(13, from)});
            break;
        }
        }
    }

    TReaderTool m_tool;
};

} // namespace

bool IconDrawsAt(const QIcon& icon, const QSize& size)
{
    if (icon.isNull() || size.isEmpty())
        return false;
    // The conversion guarantees 32 bits a pixel, which the cast of each row to QRgb relies on. An
    // icon that yields a null pixmap gives an image of height 0, so the answer is false.
    const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(row[x]) > 0)
                return true;
    }
    return false;
}

// QIcon takes ownership of the engine.
QIcon DrawnReaderToolIcon(TReaderTool tool) { return QIcon(new TToolIconEngine(tool)); }

QIcon ReaderToolIcon(TReaderTool tool, const QSize& size)
{
    ChooseIconTheme();
    for (const QString& name : toolIconNames(tool)) {
        if (!ThemeHasIcon(name))
            continue;
        // A theme entry the installed image readers cannot draw (a vector
        // file without the reader for it) would leave the button blank.
        const QIcon icon = QIcon::fromTheme(name);
        if (IconDrawsAt(icon, size))
            return icon;
    }
    return DrawnReaderToolIcon(tool);
}

} // namespace tessivo::reader
