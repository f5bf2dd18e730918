/*
 * Evaluates VBScript's binary and unary operators on Variant values and maps operator spellings to
 * their codes. VbsBinary and VbsUnary look through references, settle Null, then hand the operands
 * to helpers for arithmetic, dates, joining, logic or comparison. Arithmetic ranks both operand
 * types, works in the widest form the ranks call for, and lets the result helpers pick the final
 * type, so small types widen instead of failing. Helpers report through VbsError, where an empty
 * one means success, and an error from converting the left operand is returned before the right
 * one is converted. The code keeps no state between calls; the locale and the string limit come in
 * through the context.
 */
#include "scripting/vbscript/VbsOps.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace tessivo::scripting::vbs {

// The unary flag picks the table, since "-" and "+" stand in both: "-" gives Negate when unary and
// Subtract otherwise. Case is ignored, so "MOD" and "mod" match alike. When nothing matches, the
// result is false and *out is left untouched.
bool VbsOperatorOf(const QString& text, bool unary, VbsOperator* out)
{
    struct Entry {
        const char* text;
        VbsOperator op;
    };
    static const Entry binary[] = {
        {"+", VbsOperator::Add},       {"-", VbsOperator::Subtract},      {"*", VbsOperator::Multiply},
        {"/", VbsOperator::Divide},    {"\\", VbsOperator::IntDivide},    {"mod", VbsOperator::Mod},
        {"^", VbsOperator::Power},     {"&", VbsOperator::Concat},        {"=", VbsOperator::Equal},
        {"<>", VbsOperator::NotEqual}, {"<", VbsOperator::Less},          {">", VbsOperator::Greater},
        {"<=", VbsOperator::LessEqual}, {">=", VbsOperator::GreaterEqual}, {"is", VbsOperator::Is},
        {"and", VbsOperator::And},     {"or", VbsOperator::Or},           {"xor", VbsOperator::Xor},
        {"eqv", VbsOperator::Eqv},     {"imp", VbsOperator::Imp}};
    static const Entry unaries[] = {{"-", VbsOperator::Negate}, {"+", VbsOperator::Plus}, {"not", VbsOperator::Not}};
    if (unary) {
        for (const Entry& e : unaries)
            if (text.compare(QLatin1String(e.text), Qt::CaseInsensitive) == 0)
                return *out = e.op, true;
        return false;
    }
    for (const Entry& e : binary)
        if (text.compare(QLatin1String(e.text), Qt::CaseInsensitive) == 0)
            return *out = e.op, true;
    return false;
}

namespace {

// The numeric types in the order of their precision: an operation's result
// takes the most precise of its operands. Empty is a 0 of no type: beside a
// number the result keeps that number's type, two Empties give an Integer.
enum Rank : int { rEmpty = -1, rByte, rInteger, rLong, rSingle, rDouble, rCurrency, rNone };

// This test and the four after it answer false for an array whatever its type() says, so array
// operands end up as rNone in rankOf instead of passing for a scalar.
bool isNull(const Variant& v) { return v.type() == VarType::Null && !v.isArray(); }
bool isText(const Variant& v) { return v.type() == VarType::String && !v.isArray(); }
bool isEmptyValue(const Variant& v) { return v.type() == VarType::Empty && !v.isArray(); }
bool isDate(const Variant& v) { return v.type() == VarType::Date && !v.isArray(); }
bool isObject(const Variant& v)
{
    return !v.isArray() && (v.type() == VarType::Dispatch || v.type() == VarType::Unknown);
}

// The left operand is converted first, so its error wins when both are bad. If only the right one
// fails, *x has already been written.
VbsError twoNumbers(const Variant& a, const Variant& b, const VbsLocale& locale, double* x, double* y)
{
    if (VbsError e = VbsToNumber(a, locale, x))
        return e;
    return VbsToNumber(b, locale, y);
}

// Sorts a value into the arithmetic ladder. A Boolean counts as an Integer; text, dates, unsigned
// 32-bit and 64-bit numbers go by way of Double. Arrays, Null, objects and unlisted types give
// rNone, which callers must turn away before resultRank, because as the highest rank it would win
// every maximum.
Rank rankOf(const Variant& v)
{
    if (v.isArray())
        return rNone;
    switch (v.type()) {
    case VarType::Empty: return rEmpty;
    case VarType::UI1: return rByte;
    case VarType::Bool:
    case VarType::I2: return rInteger;
    case VarType::I1:
    case VarType::UI2:
    case VarType::I4:
    case VarType::Int: return rLong;
    case VarType::R4: return rSingle;
    case VarType::R8:
    case VarType::Date:
    case VarType::String:
    case VarType::UI4:
    case VarType::UInt:
    case VarType::I8:
    case VarType::UI8: return rDouble;
    case VarType::Currency: return rCurrency;
    default: return rNone;
    }
}

Rank resultRank(Rank a, Rank b)
{
    // Including rByte lifts a lone Empty out of rEmpty without outranking the other side: Empty
    // with a Byte gives rByte, Empty with a Long gives rLong.
    const Rank r = std::max({a, b, rByte});
    if (a == rEmpty && b == rEmpty)
        return rInteger;
    // A Single cannot hold every Long.
    if (r == rSingle && std::min(a, b) == rLong)
        return rDouble;
    return r;
}

// A whole number in the narrowest of Byte, Integer, Long at or above the
// rank that holds it; a Double past a Long.
Variant wholeResult(std::int64_t r, Rank rank)
{
    // The rank is a floor, not a fixed type. Byte 200 + Byte 100 is 300 and comes back as an
    // Integer, as does Byte 3 - Byte 5 = -2, while a Long operation giving 2 stays a Long.
    if (rank == rByte && r >= 0 && r <= 255)
        return Variant::fromUI1(std::uint8_t(r));
    if (rank <= rInteger && r >= -32768 && r <= 32767)
        return Variant::fromI2(std::int16_t(r));
    // Integer 32767 + Integer 1 lands here as the Long 32768. Long 2147483647 + 1 passes even this
    // range and becomes a Double, so whole arithmetic through this function never reports an
    // overflow.
    if (r >= INT32_MIN && r <= INT32_MAX)
        return Variant::fromInt(std::int32_t(r));
    return Variant::fromDouble(double(r));
}

VbsError doubleResult(double r, Variant* out)
{
    // An infinity or a NaN must not reach a script value, so both end as an overflow error.
    if (!std::isfinite(r))
        return VbsError::of(vbsOverflow);
    *out = Variant::fromDouble(r);
    return {};
}

VbsError singleResult(double r, Variant* out)
{
    // A result too large for a Single is kept as a Double instead of failing. Only a non-finite
    // one becomes an error, through doubleResult.
    if (std::isfinite(r) && std::fabs(r) <= FLT_MAX) {
        *out = Variant::fromR4(float(r));
        return {};
    }
    return doubleResult(r, out);
}

// True is -1 here, which both the arithmetic and the bitwise logic rely on: True + True is -2.
// Meant for ranks up to rLong, where intValue() holds the whole value.
std::int64_t wholeOf(const Variant& v) { return v.type() == VarType::Bool ? (v.boolValue() ? -1 : 0) : v.intValue(); }

// Banker's rounding of a ten-thousandths quotient held in 128 bits.
VbsError currencyOf(__int128 scaledTwice, Variant* out)
{
    // The product of two amounts, each in ten-thousandths, carries the scale twice, so one factor
    // of 10000 is divided out. 0.0003 * 0.5 is 3 * 5000 = 15000, giving q = 1 and r = 5000; the
    // half goes to the even neighbour, 2, that is 0.0002.
    __int128 q = scaledTwice / 10000, r = scaledTwice % 10000;
    // Division truncates toward zero and the remainder takes the dividend's sign, so negative
    // products need their own branch that steps q downward.
    if (r > 5000 || (r == 5000 && (q & 1)))
        ++q;
    else if (r < -5000 || (r == -5000 && (q & 1)))
        --q;
    // The range is tested after rounding, since the rounding step can itself push q past the
    // limit.
    if (q > INT64_MAX || q < INT64_MIN)
        return VbsError::of(vbsOverflow);
    *out = Variant::fromCurrency(std::int64_t(q));
    return {};
}

// Reached only when resultRank gave rCurrency, so at least one operand is a Currency. The amounts
// are whole counts of ten-thousandths, which keeps addition and subtraction exact.
VbsError currencyArithmetic(VbsOperator op, const Variant& a, const Variant& b, const VbsLocale& locale,
                            Variant* out)
{
    const Rank ra = rankOf(a), rb = rankOf(b);
    // A whole number multiplies exactly; a Single or Double by its value.
    if (op == VbsOperator::Multiply && (ra != rCurrency || rb != rCurrency)) {
        const Variant& cy = ra == rCurrency ? a : b;
        const Variant& other = ra == rCurrency ? b : a;
        // The whole number is left unscaled, so the product already has the right scale and needs
        // no rounding: 1.5 * 3 is 15000 * 3 = 45000, or 4.5. The 128-bit product lets the range
        // test see the true value.
        if (rankOf(other) <= rLong) {
            __int128 product = __int128(cy.currencyValue()) * wholeOf(other);
            if (product > INT64_MAX || product < INT64_MIN)
                return VbsError::of(vbsOverflow);
            *out = Variant::fromCurrency(std::int64_t(product));
            return {};
        }
        double d = 0;
        if (VbsError e = VbsToNumber(other, locale, &d))
            return e;
        // The factor is used at its full value rather than first being cut to four decimals, so
        // only the final product is rounded.
        const long double product = (long double)cy.currencyValue() * d;
        // Taking the floor leaves a rest from 0 up to 1 for either sign, so one test rounds halves
        // to even: 2.5 stays at 2, and -2.5 floors to -3, which is odd, and moves up to -2.
        long double q = std::floor(product);
        const long double rest = product - q;
        if (rest > 0.5L || (rest == 0.5L && std::fmod(q, 2.0L) != 0))
            q += 1;
        // The negated form also catches NaN, for which both comparisons are false. The upper bound
        // is exclusive because 2^63 itself does not fit, while -2^63 does.
        if (!(q >= -9223372036854775808.0L && q < 9223372036854775808.0L))
            return VbsError::of(vbsOverflow);
        *out = Variant::fromCurrency(std::int64_t(q));
        return {};
    }
    // From here on both sides are Currency amounts: either the operation is + or -, with the other
    // operand converted, or both operands of * were Currency already.
    std::int64_t x = 0, y = 0;
    if (VbsError e = VbsToCurrency(a, locale, &x))
        return e;
    if (VbsError e = VbsToCurrency(b, locale, &y))
        return e;
    std::int64_t r = 0;
    switch (op) {
    case VbsOperator::Add:
        if (__builtin_add_overflow(x, y, &r))
            return VbsError::of(vbsOverflow);
        break;
    case VbsOperator::Subtract:
        if (__builtin_sub_overflow(x, y, &r))
            return VbsError::of(vbsOverflow);
        break;
    // Only Multiply gets here, with two scaled amounts whose product currencyOf brings back to a
    // single scale.
    default: return currencyOf(__int128(x) * y, out);
    }
    *out = Variant::fromCurrency(r);
    return {};
}

// + - * over numbers (no Null, no Date for + and -).
VbsError arithmetic(VbsOperator op, const Variant& a, const Variant& b, const VbsLocale& locale, Variant* out)
{
    const Rank ra = rankOf(a), rb = rankOf(b);
    if (ra == rNone || rb == rNone)
        return VbsError::of(vbsTypeMismatch);
    const Rank rank = resultRank(ra, rb);
    if (rank == rCurrency)
        return currencyArithmetic(op, a, b, locale, out);
    if (rank <= rLong) {
        // Operands up to rLong have at most 32 bits, so even the product fits in 64 bits and
        // cannot overflow before wholeResult picks its type.
        const std::int64_t x = wholeOf(a), y = wholeOf(b);
        const std::int64_t r = op == VbsOperator::Add ? x + y : op == VbsOperator::Subtract ? x - y : x * y;
        *out = wholeResult(r, rank);
        return {};
    }
    double x = 0, y = 0;
    if (VbsError e = twoNumbers(a, b, locale, &x, &y))
        return e;
    const double r = op == VbsOperator::Add ? x + y : op == VbsOperator::Subtract ? x - y : x * y;
    if (std::isnan(r) && !std::isnan(x) && !std::isnan(y))
        return VbsError::of(vbsOverflow);
    // Singles are combined in double precision and narrowed at the end, so 3E38 + 3E38 survives as
    // a Double of 6E38.
    return rank == rSingle ? singleResult(r, out) : doubleResult(r, out);
}

VbsError dateResult(double time, Variant* out)
{
    // Takes a true time, not a serial, and turns it back into a serial before the range test.
    // Callers must have converted their dates with VbsDateToTime.
    const double serial = VbsTimeToDate(time);
    if (!std::isfinite(time) || !VbsDateInRange(serial))
        return VbsError::of(vbsOverflow);
    *out = Variant::fromDate(serial);
    return {};
}

// + and - with a Date: the true times (the day number's fraction counts
// forward even before day 0), a Date back, or a Double between two Dates.
VbsError dateArithmetic(VbsOperator op, const Variant& a, const Variant& b, const VbsLocale& locale, Variant* out)
{
    double x = 0, y = 0;
    if (VbsError e = twoNumbers(a, b, locale, &x, &y))
        return e;
    // Serials cannot be added directly before day 0. Serial -1.25 is 6:00 on day -1, a true time
    // of -0.75; adding 0.5 gives -0.25, which is 18:00 on that day, serial -1.75. An operand that
    // is not a Date is taken as a plain number of days.
    if (isDate(a))
        x = VbsDateToTime(x);
    if (isDate(b))
        y = VbsDateToTime(y);
    if (op == VbsOperator::Add)
        return dateResult(x + y, out);
    // Two dates differ by a span of days, a Double with no date range to keep. A number minus a
    // Date still goes on to become a Date.
    if (isDate(a) && isDate(b))
        return doubleResult(x - y, out);
    return dateResult(x - y, out);
}

// Null joins as an empty text when the other side has a value, and only two Nulls give Null.
// VbsBinary therefore sends & here before its general Null rule.
VbsError concat(const Variant& a, const Variant& b, const VbsOpContext& context, Variant* out)
{
    if (isNull(a) && isNull(b)) {
        *out = Variant::null();
        return {};
    }
    QString x, y;
    if (!isNull(a))
        if (VbsError e = VbsToString(a, *context.locale, &x))
            return e;
    if (!isNull(b))
        if (VbsError e = VbsToString(b, *context.locale, &y))
            return e;
    // The length is tested before the joined text is built, so an oversized result is never
    // allocated. A text of exactly maxStringLength passes.
    if (std::size_t(x.size()) + std::size_t(y.size()) > context.maxStringLength)
        return VbsError::of(vbsOutOfStringSpace);
    *out = Variant::fromString(x + y);
    return {};
}

// \ and Mod: both rounded to a whole number (Byte, Integer or Long) first.
VbsIntegerKind integerKindOf(const Variant& v)
{
    // Byte, Integer, Boolean and Empty keep a narrow kind; everything else, text and fractions
    // included, is converted as a Long.
    if (!v.isArray() && v.type() == VarType::UI1)
        return VbsIntegerKind::Byte;
    if (!v.isArray() && (v.type() == VarType::I2 || v.type() == VarType::Bool || v.type() == VarType::Empty))
        return VbsIntegerKind::Integer;
    return VbsIntegerKind::Long;
}

Rank rankOfKind(VbsIntegerKind kind)
{
    return kind == VbsIntegerKind::Byte ? rByte : kind == VbsIntegerKind::Integer ? rInteger : rLong;
}

// *kind is set even when the conversion fails, but *out only on success.
VbsError wholeOperand(const Variant& v, const VbsLocale& locale, std::int64_t* out, VbsIntegerKind* kind)
{
    *kind = integerKindOf(v);
    Variant whole;
    if (VbsError e = VbsToInteger(v, *kind, locale, &whole))
        return e;
    *out = whole.intValue();
    return {};
}

VbsError integerDivide(VbsOperator op, const Variant& a, const Variant& b, const VbsLocale& locale, Variant* out)
{
    std::int64_t x = 0, y = 0;
    VbsIntegerKind ka, kb;
    if (VbsError e = wholeOperand(a, locale, &x, &ka))
        return e;
    if (VbsError e = wholeOperand(b, locale, &y, &kb))
        return e;
    if (y == 0)
        return VbsError::of(vbsDivisionByZero);
    const Rank rank = std::max(rankOfKind(ka), rankOfKind(kb));
    const std::int64_t r = op == VbsOperator::IntDivide ? x / y : x % y;
    if (rank == rLong && (r > INT32_MAX || r < INT32_MIN))
        return VbsError::of(vbsOverflow);
    *out = wholeResult(r, rank);
    return {};
}

VbsError divide(const Variant& a, const Variant& b, const VbsLocale& locale, Variant* out)
{
    double x = 0, y = 0;
    if (VbsError e = twoNumbers(a, b, locale, &x, &y))
        return e;
    // 0 / 0 reports an overflow, and any other number over zero a division by zero. Otherwise the
    // quotient is a Double even for whole operands, so 4 / 2 is the Double 2.
    if (y == 0)
        return VbsError::of(x == 0 ? vbsOverflow : vbsDivisionByZero);
    return doubleResult(x / y, out);
}

VbsError power(const Variant& a, const Variant& b, const VbsLocale& locale, Variant* out)
{
    double x = 0, y = 0;
    if (VbsError e = twoNumbers(a, b, locale, &x, &y))
        return e;
    const double r = std::pow(x, y);
    // A negative base with a fractional exponent, or zero to a negative power.
    if (std::isnan(r) || (x == 0 && y < 0))
        return VbsError::of(vbsInvalidCall);
    // Results too large for a Double, such as 10 ^ 400, are left to doubleResult, which reports
    // the overflow.
    return doubleResult(r, out);
}

// ---- comparison

bool isWholeOrCurrency(const Variant& v)
{
    const Rank r = rankOf(v);
    return (r <= rLong || r == rCurrency) && !isText(v);
}

// Puts whole numbers on Currency's scale, so that 3 becomes 30000 beside 3.5 as 35000. 128 bits
// leave room for the multiplication.
__int128 scaled(const Variant& v)
{
    return v.type() == VarType::Currency ? __int128(v.currencyValue()) : __int128(wholeOf(v)) * 10000;
}

// -1, 0 or 1 of two values that compare as numbers.
VbsError compareNumbers(const Variant& a, const Variant& b, const VbsLocale& locale, int* out)
{
    // Comparing in whole units keeps neighbouring large amounts apart: 922337203685477.5807 and
    // 922337203685477.5806 would become the same Double.
    if (isWholeOrCurrency(a) && isWholeOrCurrency(b)) {
        const __int128 x = scaled(a), y = scaled(b);
        *out = x < y ? -1 : x > y ? 1 : 0;
        return {};
    }
    double x = 0, y = 0;
    if (VbsError e = twoNumbers(a, b, locale, &x, &y))
        return e;
    // Before day 0 serials do not sort by time: -1.75 (18:00) is later than -1.25 (6:00) although
    // it is the smaller number. Converted to true times, -0.25 and -0.75 sort correctly.
    if (isDate(a) && isDate(b)) {
        x = VbsDateToTime(x);
        y = VbsDateToTime(y);
    }
    *out = x < y ? -1 : x > y ? 1 : 0;
    return {};
}

// Sets *out to -1, 0 or 1 for a below, equal to or above b. Null must be dealt with by the caller,
// since here it ranks as rNone and is a type mismatch.
VbsError compare(const Variant& a, const Variant& b, const VbsLocale& locale, unsigned literals, int* out)
{
    if (isObject(a) || isObject(b) || rankOf(a) == rNone || rankOf(b) == rNone)
        return VbsError::of(vbsTypeMismatch);
    const bool ta = isText(a), tb = isText(b);
    if (ta && tb) {
        // Text compares case-sensitively by character code, without the locale, so "B" comes
        // before "a".
        const int c = QStringView(a.stringValue()).compare(QStringView(b.stringValue()), Qt::CaseSensitive);
        *out = c < 0 ? -1 : c > 0 ? 1 : 0;
        return {};
    }
    if (ta || tb) {
        const Variant& other = ta ? b : a;
        // Empty acts as an empty text beside a text: equal to "", below anything else. This comes
        // before the literal rule, so Empty is never treated as a number here.
        if (isEmptyValue(other)) {
            const bool aEmpty = !ta;
            const bool textEmpty = (ta ? a : b).stringValue().isEmpty();
            *out = textEmpty ? 0 : aEmpty ? -1 : 1;
            return {};
        }
        // A number written as a literal reads the text as a number; a
        // number held in a variable is below any text.
        const bool numberLiteral = ta ? (literals & vbsLiteralRight) : (literals & vbsLiteralLeft);
        // With n holding 10, "10" = n is False and "10" > n is True, because any text is above the
        // number. Against the literal, "10" = 10 parses the text and is True; a text that does not
        // parse then returns the conversion error.
        if (!numberLiteral) {
            *out = ta ? 1 : -1;
            return {};
        }
        double d = 0;
        if (VbsError e = VbsToNumber(ta ? a : b, locale, &d))
            return e;
        const Variant number = Variant::fromDouble(d);
        // The operands keep their sides, so the sign of the result still describes a against b.
        return ta ? compareNumbers(number, b, locale, out) : compareNumbers(a, number, locale, out);
    }
    return compareNumbers(a, b, locale, out);
}

// ---- logic

// A logical operand: a Boolean, or a whole number of its kind.
struct Logical {
    // A Null operand leaves the other fields at their defaults, so its bits read as 0 and must not
    // be used without checking this flag.
    bool null = false;
    bool boolean = false;
    std::int64_t bits = 0;
    Rank rank = rInteger;
};

VbsError logicalOperand(const Variant& v, const VbsLocale& locale, Logical* out)
{
    if (isNull(v)) {
        out->null = true;
        return {};
    }
    if (!v.isArray() && v.type() == VarType::Bool) {
        out->boolean = true;
        out->bits = v.boolValue() ? -1 : 0;
        return {};
    }
    if (isText(v)) {
        // Text that parses as a number joins in as a Boolean, so its bits are -1 or 0 rather than
        // the bits of the number. Other text goes on to the whole-number conversion below, along
        // with its possible error.
        double d = 0;
        if (VbsTextToNumber(v.stringValue(), locale, &d)) {
            bool b = false;
            if (VbsError e = VbsToBoolean(v, locale, &b))
                return e;
            out->boolean = true;
            out->bits = b ? -1 : 0;
            return {};
        }
    }
    VbsIntegerKind kind;
    if (VbsError e = wholeOperand(v, locale, &out->bits, &kind))
        return e;
    out->rank = rankOfKind(kind);
    return {};
}

// Narrows the working bits to the result type. A Boolean needs only "not zero"; a Byte keeps its
// low eight bits.
Variant logicalResult(std::int64_t bits, Rank rank, bool boolean)
{
    if (boolean)
        return Variant::fromBool(bits != 0);
    if (rank == rByte)
        return Variant::fromUI1(std::uint8_t(bits & 0xFF));
    if (rank == rInteger)
        return Variant::fromI2(std::int16_t(bits));
    return Variant::fromInt(std::int32_t(bits));
}

// The "all true" pattern of a rank. A Byte's bits are held as 0 to 255, so its full pattern is 255
// and not -1.
std::int64_t allOnes(Rank rank) { return rank == rByte ? 0xFF : -1; }

VbsError logical(VbsOperator op, const Variant& a, const Variant& b, const VbsLocale& locale, Variant* out)
{
    Logical x, y;
    if (VbsError e = logicalOperand(a, locale, &x))
        return e;
    if (VbsError e = logicalOperand(b, locale, &y))
        return e;
    // The result is a Boolean only when neither side brings a number. True And 5 is -1 & 5 = 5, an
    // Integer, and False And Null can still be the Boolean False.
    const bool boolean = (x.boolean || x.null) && (y.boolean || y.null);
    const Rank rank = std::max(x.boolean ? rInteger : x.rank, y.boolean ? rInteger : y.rank);
    const std::int64_t ones = allOnes(rank);
    if (x.null || y.null) {
        // Null is unknown: the result is known only where the other operand
        // decides it alone.
        const Logical& known = x.null ? y : x;
        // Two Nulls are kept out of the tests below: their default bits of 0 would look like a
        // deciding False, and Null And Null would give 0.
        const bool bothNull = x.null && y.null;
        const Rank knownRank = known.boolean ? rInteger : known.rank;
        if (!bothNull) {
            // A zero decides And, and full ones decide Or, in the known operand's own type: False
            // And Null is False, and a Byte 255 Or Null is the Byte 255. A partial pattern such as
            // 5 Or Null stays Null.
            if (op == VbsOperator::And && known.bits == 0) {
                *out = logicalResult(0, knownRank, known.boolean);
                return {};
            }
            if (op == VbsOperator::Or && known.bits == allOnes(knownRank)) {
                *out = logicalResult(known.bits, knownRank, known.boolean);
                return {};
            }
            // Null Imp b: b all true; a Imp Null: a all false.
            if (op == VbsOperator::Imp && ((y.null && x.bits == 0) || (x.null && y.bits == allOnes(knownRank)))) {
                *out = logicalResult(allOnes(knownRank), knownRank, known.boolean);
                return {};
            }
        }
        *out = Variant::null();
        return {};
    }
    std::int64_t r = 0;
    switch (op) {
    case VbsOperator::And: r = x.bits & y.bits; break;
    case VbsOperator::Or: r = x.bits | y.bits; break;
    case VbsOperator::Xor: r = x.bits ^ y.bits; break;
    // Inverting sets the bits above a Byte as well, and the mask drops them: for Bytes 5 and 3, 5
    // ^ 3 is 6, and its inverse cut to eight bits is 249.
    case VbsOperator::Eqv: r = ~(x.bits ^ y.bits) & (boolean ? -1 : ones); break;
    default: r = (~x.bits | y.bits) & (boolean ? -1 : ones); break;
    }
    *out = logicalResult(r, rank, boolean);
    return {};
}

} // namespace

// Operators with their own treatment of Null (& and the logical ones), and Is, which demands
// objects, return from the first switch. The general Null rule comes after it and must stay there.
// literalSides matters only to comparisons.
VbsError VbsBinary(VbsOperator op, const Variant& leftValue, const Variant& rightValue, const VbsOpContext& context,
                   Variant* out, unsigned literalSides)
{
    const Variant& a = leftValue.deref();
    const Variant& b = rightValue.deref();
    const VbsLocale& locale = *context.locale;
    switch (op) {
    case VbsOperator::Concat: return concat(a, b, context, out);
    case VbsOperator::Is:
        // Identity is decided by comparing the two interface pointers. Anything not typed as an
        // object, Null included, is an error rather than False.
        if (!isObject(a) || !isObject(b))
            return VbsError::of(vbsObjectRequired);
        *out = Variant::fromBool(a.unknownValue() == b.unknownValue());
        return {};
    case VbsOperator::And:
    case VbsOperator::Or:
    case VbsOperator::Xor:
    case VbsOperator::Eqv:
    case VbsOperator::Imp: return logical(op, a, b, locale, out);
    default: break;
    }
    if (isNull(a) || isNull(b)) {
        // An object or array beside Null is a mismatch; with any other partner, Null makes the
        // whole result Null, comparisons included, so Null = Null is Null and not True.
        if (isObject(a) || isObject(b) || a.isArray() || b.isArray())
            return VbsError::of(vbsTypeMismatch);
        *out = Variant::null();
        return {};
    }
    switch (op) {
    case VbsOperator::Add:
        // Two texts (or a text and Empty) join.
        if ((isText(a) || isText(b)) && (isText(a) || isEmptyValue(a)) && (isText(b) || isEmptyValue(b)))
            return concat(a, b, context, out);
        [[fallthrough]];
    case VbsOperator::Subtract:
        // Dates are taken out before arithmetic, whose ranks would treat them as plain Doubles and
        // lose both the Date type and the true-time conversion.
        if (isDate(a) || isDate(b)) {
            if (rankOf(a) == rNone || rankOf(b) == rNone)
                return VbsError::of(vbsTypeMismatch);
            return dateArithmetic(op, a, b, locale, out);
        }
        return arithmetic(op, a, b, locale, out);
    case VbsOperator::Multiply: return arithmetic(op, a, b, locale, out);
    case VbsOperator::Divide: return divide(a, b, locale, out);
    case VbsOperator::IntDivide:
    case VbsOperator::Mod: return integerDivide(op, a, b, locale, out);
    case VbsOperator::Power: return power(a, b, locale, out);
    default: break;
    }
    // What remains should be a comparison. A unary operator passed in by mistake also gets this
    // far and ends as an error, in the last switch if compare itself succeeds.
    int c = 0;
    if (VbsError e = compare(a, b, locale, literalSides, &c))
        return e;
    bool r = false;
    switch (op) {
    case VbsOperator::Equal: r = c == 0; break;
    case VbsOperator::NotEqual: r = c != 0; break;
    case VbsOperator::Less: r = c < 0; break;
    case VbsOperator::Greater: r = c > 0; break;
    case VbsOperator::LessEqual: r = c <= 0; break;
    case VbsOperator::GreaterEqual: r = c >= 0; break;
    default: return VbsError::of(vbsTypeMismatch);
    }
    *out = Variant::fromBool(r);
    return {};
}

VbsError VbsUnary(VbsOperator op, const Variant& operand, const VbsOpContext& context, Variant* out)
{
    const Variant& v = operand.deref();
    const VbsLocale& locale = *context.locale;
    if (isNull(v)) {
        *out = Variant::null();
        return {};
    }
    switch (op) {
    case VbsOperator::Plus:
        // Unary plus hands the value back as it is, without converting it: +"5" is still the text
        // "5".
        if (v.isArray() || isObject(v))
            return VbsError::of(vbsTypeMismatch);
        *out = v;
        return {};
    case VbsOperator::Not: {
        Logical x;
        if (VbsError e = logicalOperand(v, locale, &x))
            return e;
        *out = logicalResult(~x.bits & (x.boolean ? -1 : allOnes(x.rank)), x.rank, x.boolean);
        return {};
    }
    case VbsOperator::Negate: {
        const Rank rank = rankOf(v);
        if (rank == rNone)
            return VbsError::of(vbsTypeMismatch);
        // The serial itself changes sign, so 1.25 becomes -1.25. It is then turned into a true
        // time because that is what dateResult takes.
        if (isDate(v))
            return dateResult(VbsDateToTime(-v.doubleValue()), out);
        if (rank == rCurrency) {
            // The lowest amount has no positive counterpart in 64 bits, and negating it would be
            // undefined behaviour.
            if (v.currencyValue() == INT64_MIN)
                return VbsError::of(vbsOverflow);
            *out = Variant::fromCurrency(-v.currencyValue());
            return {};
        }
        if (rank <= rLong && !isText(v)) {
            // A negated Byte is an Integer; the lowest of a type moves up one.
            *out = wholeResult(-wholeOf(v), std::max(rank, rInteger));
            return {};
        }
        // Left for Single, Double, text and the wide integers. Only a Single keeps its type; -"5"
        // is the Double -5.
        double d = 0;
        if (VbsError e = VbsToNumber(v, locale, &d))
            return e;
        return rank == rSingle ? singleResult(-d, out) : doubleResult(-d, out);
    }
    default: return VbsError::of(vbsTypeMismatch);
    }
}

} // namespace tessivo::scripting::vbs
