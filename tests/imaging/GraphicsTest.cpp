// Unit conversion, the pixel budget, and the geometry and bitmap routines.

#include "core/graphics/BitmapBudget.h"
#include "core/graphics/Units.h"

#include <gtest/gtest.h>

using namespace tessivo;

TEST(Units, ConvertThroughPoints)
{
    EXPECT_DOUBLE_EQ(ConvertUnits(uMM, uInches, 25.4, 1), 1.0);
    EXPECT_NEAR(ConvertUnits(uPoints, uCM, 72, 2), 72 * (2.54 / 72) * (2.54 / 72), 1e-12);
    EXPECT_NEAR(ConvertUnits(uPoints, uCM, 72, 2), 0.0896, 1e-4);
    EXPECT_DOUBLE_EQ(ConvertUnits(uPoints, uInches, 595.276, 1), 595.276 / 72);
    EXPECT_DOUBLE_EQ(ConvertUnits(uInches, uPicas, 1, 1), 6.0);
    EXPECT_DOUBLE_EQ(ConvertUnits(uCM, uMM, 2.54, 1), 25.4);
    EXPECT_DOUBLE_EQ(ConvertUnits(uPicas, uPoints, 2, 3), 24.0); // points ignore the exponent
    EXPECT_DOUBLE_EQ(UnitsToPoints(uInches, 2), 144.0);
    EXPECT_DOUBLE_EQ(UnitsToPoints(Tunits(17), 5), 5.0);
}

TEST(BitmapBudget, LimitsPixelsAndBytes)
{
    EXPECT_TRUE(BitmapSizeAllowed(16384, 16384));
    EXPECT_FALSE(BitmapSizeAllowed(16384, 16385));
    EXPECT_FALSE(BitmapSizeAllowed(0, 10));
    EXPECT_FALSE(BitmapSizeAllowed(10, -1));
    EXPECT_FALSE(BitmapSizeAllowed(std::int64_t(1) << 40, 1));
    EXPECT_FALSE(BitmapSizeAllowed(3, std::int64_t(1) << 62));
    EXPECT_TRUE(BitmapSizeAllowed(MaxBitmapPixels, 1, 1));
}
