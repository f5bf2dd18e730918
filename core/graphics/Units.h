#pragma once
// Length units and their conversion through points (1/72 inch).

namespace tessivo {

enum Tunits { uInches, uCM, uMM, uPicas, uPoints };

// The value in points: inches x 72, cm x 72 / 2.54, mm x 72 / 25.4,
// picas x 12, points (and anything else) unchanged.
double UnitsToPoints(Tunits unit, double value);

// value in `from` converted to `to`, through points; the exponent applies to
// the target side only (1 for lengths, 2 for areas).
double ConvertUnits(Tunits from, Tunits to, double value, double exponent);

} // namespace tessivo
