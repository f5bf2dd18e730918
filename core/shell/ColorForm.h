#pragma once
// The pop-up of the colour button: a grid of 20 fixed colours, a swatch for
// a colour outside the grid, and "&Other..." for the colour dialog.

#include "core/graphics/GraphicsUtils.h"

#include <QPoint>
#include <QRect>
#include <QWidget>
#include <array>
#include <functional>

namespace tessivo {

constexpr TColor GridRGB(int red, int green, int blue) { return red + green * 256 + blue * 65536; }

// The grid's colours, row by row (5 rows of 4).
inline constexpr std::array<TColor, 20> ColorGridPalette = {
    GridRGB(255, 255, 255), GridRGB(0, 0, 0),       GridRGB(192, 192, 192), GridRGB(128, 128, 128),
    GridRGB(255, 0, 0),     GridRGB(128, 0, 0),     GridRGB(255, 255, 0),   GridRGB(128, 128, 0),
    GridRGB(0, 255, 0),     GridRGB(0, 128, 0),     GridRGB(0, 255, 255),   GridRGB(0, 128, 128),
    GridRGB(0, 0, 255),     GridRGB(0, 0, 128),     GridRGB(255, 0, 255),   GridRGB(128, 0, 128),
    GridRGB(192, 220, 192), GridRGB(166, 202, 240), GridRGB(255, 251, 240), GridRGB(160, 160, 164),
};

// TColor (red + green x 256 + blue x 65536) and QColor.
QColor ColorFromTColor(TColor color);
TColor TColorFromColor(const QColor& color);

class TColorGridForm : public QWidget {
public:
    static constexpr int FormWidth = 78;
    static constexpr int FormHeight = 122;
    // The hot cell: (0, 0) none; columns 1..4 and rows 1..5 a grid cell;
    // column 4, row 6 the custom swatch.
    static constexpr QPoint NoCell{0, 0};
    static constexpr QPoint CustomSwatchCell{4, 6};

    // A borderless pop-up that stays on top; owner is the control it drops
    // from (its window owns the pop-up).
    explicit TColorGridForm(QWidget* owner = nullptr);

    // The colour the form opens with (the button's colour).
    TColor CurrentColor = 0;
    // Fired with the chosen colour.
    std::function<void(QObject* sender, TColor newColor)> OnSelectColor;

    // Geometry: rectangles as the platform's RECT, right and bottom
    // exclusive (QRect built from them).
    static QRect CellRect(int column, int row);
    QRect CustomSwatchRect() const;
    QRect OtherButtonRect() const;
    // The custom swatch is shown when the current colour is none of the 20.
    bool CustomSwatchShown() const;
    QPoint HotCell() const { return hotCell_; }
    // The cell a mouse point makes hot: the first in row order whose
    // rectangle, 2 pixels larger on every side, holds the point strictly
    // inside; else the custom swatch when shown and holding it strictly
    // inside; else none.
    QPoint HotCellAt(const QPoint& point) const;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void setHotCell(const QPoint& cell);
    void chooseOtherColor();

    QPoint hotCell_ = NoCell;
};

} // namespace tessivo
