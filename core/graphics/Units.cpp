/*
 * Converts measurements between units by way of points and keeps no state; a unit outside the
 * listed cases is treated as points on either side.
 */
#include "core/graphics/Units.h"

#include <cmath>

namespace tessivo {

double UnitsToPoints(Tunits unit, double value)
{
    switch (unit) {
    case uInches:
        return value * 72.0;
    case uCM:
        return value * 72.0 / 2.54;
    case uMM:
        return value * 72.0 / 25.4;
    case uPicas:
        return value * 12.0;
    case uPoints:
    default:
        return value;
    }
}

// With exponent 2, 5184 square points become 5184 / 72^2 = 1 square inch.
double ConvertUnits(Tunits from, Tunits to, double value, double exponent)
{
    const double points = UnitsToPoints(from, value);
    switch (to) {
    case uInches:
        return points / std::pow(72.0, exponent);
    case uCM:
        return points * std::pow(2.54 / 72.0, exponent);
    case uMM:
        return points * std::pow(25.4 / 72.0, exponent);
    case uPicas:
        return points / std::pow(12.0, exponent);
    case uPoints:
    default:
        return points;
    }
}

} // namespace tessivo
