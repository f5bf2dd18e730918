#pragma once
// Colour filters over bitmaps: QImage in Format_RGB888 (24-bit),
// Format_ARGB32 (32-bit, blue, green, red, alpha in memory) and Format_Mono
// (1-bit, colour table black, white: bit 1 is white). A filter that "sets the
// bitmap to 24 bits" converts it to Format_RGB888 first (alpha dropped).
// Colours are TColor values (red + green x 256 + blue x 65536); system
// colours (0xFF0000nn) resolve through a fixed table of the default system
// colours, so nothing here needs a display.

#include "core/graphics/GraphicsUtils.h"

#include <QImage>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo::imaging {

// A colour to find (or keep), the colour put in its place, and a tolerance
// in percent (0 to 100).
class TReplaceSkipColor {
public:
    TColor Color = 0;
    TColor ReplaceColor = 0;
    int Tolerance = 0;
};

// The rules in the order they were added; the first matching rule wins.
class TReplaceSkipColorList {
public:
    TReplaceSkipColor* AddColor(TColor color, TColor replaceColor, int tolerance);
    // Checked: nullptr for an index outside the list.
    TReplaceSkipColor* GetItem(int index) const;
    int Count() const { return int(items_.size()); }

private:
    std::vector<std::unique_ptr<TReplaceSkipColor>> items_;
};

// A system colour as its RGB value; other colours as they are.
TColor ColorToRGB(TColor color);
// Channel distance test with a tolerance t in channel units (0 to 255).
bool ColorWithinTolerance(int t, TColor color1, TColor color2);
int MaxOf3(int a, int b, int c);
int MinOf3(int a, int b, int c);
// A tolerance in percent as channel units, rounded ties to even.
int ToleranceUnits(int percent);

// A nil or empty rule list counts as no rules.
void ReplaceBitmapColors(QImage& bitmap, const TReplaceSkipColorList* rules);
void ConvertBitmapToGrayscale(QImage& bitmap, const TReplaceSkipColorList* keepColors);
void ConvertBitmapToBW(QImage& bitmap, const TReplaceSkipColorList* keepColors, int threshold);
void ConvertBitmapTo1Bit(QImage& bitmap, int threshold);
// -1 for an empty bitmap (refused).
int ComputeOtsuThreshold(QImage& bitmap);
// False, the bitmap untouched, for a divisor below 1 or an empty bitmap.
bool ConvertBitmapToBWAdaptive(QImage& bitmap, int divisor, int percent);
// False, the bitmap untouched, unless its pixels are 32-bit.
bool PremultiplyAlpha(QImage& bitmap);
// Only 32-bit bitmaps; others are left as they are.
void SetBitmapAlpha(QImage& bitmap, uint8_t alpha);

} // namespace tessivo::imaging
