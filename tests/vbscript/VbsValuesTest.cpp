// VBScript values through the C++ interface: the types literals cannot
// make (Byte, Single, Currency), conversions with banker's rounding and
// their errors, text and dates in a locale and back, arrays as values.

#include "scripting/vbscript/VbsArray.h"
#include "scripting/vbscript/VbsOps.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace tessivo::scripting;
using namespace tessivo::scripting::vbs;

namespace {

const VbsLocale& english()
{
    static const VbsLocale l(QStringLiteral("en_US.UTF-8"));
    return l;
}

struct Result {
    int error = 0;
    QString text;
    QString type;
};

Result op(VbsOperator o, const Variant& a, const Variant& b, std::size_t maxString = std::size_t(1) << 29)
{
    VbsOpContext context;
    context.locale = &english();
    context.maxStringLength = maxString;
    Variant out;
    if (const VbsError e = VbsBinary(o, a, b, context, &out))
        return {e.number, {}, {}};
    QString text;
    if (out.type() != VarType::Null)
        VbsToString(out, english(), &text);
    return {0, text, VbsTypeName(out)};
}

std::ostream& operator<<(std::ostream& s, const Result& r)
{
    return s << "{" << r.error << ", " << r.text.toStdString() << ", " << r.type.toStdString() << "}";
}

bool operator==(const Result& a, const Result& b)
{
    return a.error == b.error && a.text == b.text && a.type == b.type;
}

} // namespace

// Byte, Integer and Single operands take the most precise type and move up
// one type when the result does not fit.
TEST(VbsValues, NarrowTypesPromote)
{
    const Variant b200 = Variant::fromUI1(200), b100 = Variant::fromUI1(100), b5 = Variant::fromUI1(5);
    EXPECT_EQ(op(VbsOperator::Add, b100, b5), (Result{0, "105", "Byte"}));
    EXPECT_EQ(op(VbsOperator::Add, b200, b100), (Result{0, "300", "Integer"}));
    EXPECT_EQ(op(VbsOperator::Subtract, b5, b100), (Result{0, "-95", "Integer"}));
    EXPECT_EQ(op(VbsOperator::Multiply, b200, b200), (Result{0, "40000", "Long"}));
    EXPECT_EQ(op(VbsOperator::Add, b5, Variant::fromBool(true)), (Result{0, "4", "Integer"}));
    EXPECT_EQ(op(VbsOperator::Add, b5, Variant::fromI2(1)), (Result{0, "6", "Integer"}));
    EXPECT_EQ(op(VbsOperator::IntDivide, b200, b5), (Result{0, "40", "Byte"}));
    EXPECT_EQ(op(VbsOperator::And, b200, Variant::fromUI1(0x0F)), (Result{0, "8", "Byte"}));
    VbsOpContext context;
    context.locale = &english();
    Variant negated;
    ASSERT_FALSE(VbsUnary(VbsOperator::Not, b5, context, &negated));
    EXPECT_EQ(negated.type(), VarType::UI1);
    EXPECT_EQ(negated.intValue(), 250);
    ASSERT_FALSE(VbsUnary(VbsOperator::Negate, b5, context, &negated));
    EXPECT_EQ(negated.type(), VarType::I2);

    const Variant half = Variant::fromR4(0.5f);
    EXPECT_EQ(op(VbsOperator::Add, half, Variant::fromI2(1)), (Result{0, "1.5", "Single"}));
    EXPECT_EQ(op(VbsOperator::Add, half, Variant::fromInt(1)), (Result{0, "1.5", "Double"}));
    EXPECT_EQ(op(VbsOperator::Add, half, Variant::fromDouble(1)), (Result{0, "1.5", "Double"}));
    EXPECT_EQ(op(VbsOperator::Multiply, Variant::fromR4(3e38f), Variant::fromI2(10)),
              (Result{0, "3.00000000549776E+39", "Double"}));
    EXPECT_EQ(op(VbsOperator::Divide, Variant::fromR4(1), Variant::fromI2(3)), (Result{0, "0.333333333333333", "Double"}));
    // A Single shows seven significant digits.
    QString text;
    VbsToString(Variant::fromR4(1.0f / 3), english(), &text);
    EXPECT_EQ(text, "0.3333333");
    VbsToString(Variant::fromR4(1e20f), english(), &text);
    EXPECT_EQ(text, "1E+20");
}

// Currency is a count of ten-thousandths: sums never drift, products round
// to even, and past its range is error 6.
TEST(VbsValues, CurrencyIsExact)
{
    Variant sum = Variant::fromCurrency(0);
    double drifting = 0;
    VbsOpContext context;
    context.locale = &english();
    for (int i = 0; i < 10000; ++i) {
        Variant next;
        ASSERT_FALSE(VbsBinary(VbsOperator::Add, sum, Variant::fromCurrency(100), context, &next));
        sum = next;
        drifting += 0.01;
    }
    EXPECT_EQ(sum.type(), VarType::Currency);
    EXPECT_EQ(sum.currencyValue(), 1000000);
    EXPECT_NE(drifting, 100.0) << "the same sum in doubles drifts";
    QString text;
    VbsToString(sum, english(), &text);
    EXPECT_EQ(text, "100");

    const Variant cy = Variant::fromCurrency(12345); // 1.2345
    EXPECT_EQ(op(VbsOperator::Add, cy, Variant::fromDouble(0.5)), (Result{0, "1.7345", "Currency"}));
    EXPECT_EQ(op(VbsOperator::Multiply, cy, cy), (Result{0, "1.524", "Currency"})); // 1.52399025
    EXPECT_EQ(op(VbsOperator::Multiply, cy, Variant::fromInt(3)), (Result{0, "3.7035", "Currency"}));
    EXPECT_EQ(op(VbsOperator::Subtract, Variant::fromI2(1), cy), (Result{0, "-0.2345", "Currency"}));
    EXPECT_EQ(op(VbsOperator::Divide, cy, Variant::fromI2(5)), (Result{0, "0.2469", "Double"}));
    const Variant top = Variant::fromCurrency(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(op(VbsOperator::Add, top, Variant::fromCurrency(1)).error, vbsOverflow);
    EXPECT_EQ(op(VbsOperator::Multiply, top, Variant::fromI2(2)).error, vbsOverflow);
    EXPECT_EQ(op(VbsOperator::Add, cy, Variant::fromDouble(1e16)).error, vbsOverflow);
    EXPECT_EQ(op(VbsOperator::Less, cy, Variant::fromDouble(1.2345)), (Result{0, "False", "Boolean"}));
    VbsToString(Variant::fromCurrency(-5000), VbsLocale(QStringLiteral("de_DE.UTF-8")), &text);
    EXPECT_EQ(text, "-0,5");
    // The Variant itself reads Currency as its value.
    EXPECT_DOUBLE_EQ(cy.doubleValue(), 1.2345);
    EXPECT_EQ(cy.toText(), "1.2345");
}

// Whole numbers round to even; each kind has its range; NaN and the
// infinities from objects are text but never a whole number.
TEST(VbsValues, ConversionsAndTheirErrors)
{
    struct IntCase {
        Variant value;
        VbsIntegerKind kind;
        int error;
        std::int64_t expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const IntCase cases[] = {
        {Variant::fromDouble(2.5), VbsIntegerKind::Long, 0, 2},
        {Variant::fromDouble(3.5), VbsIntegerKind::Long, 0, 4},
        {Variant::fromDouble(-2.5), VbsIntegerKind::Integer, 0, -2},
        {Variant::fromDouble(-3.5), VbsIntegerKind::Integer, 0, -4},
        {Variant::fromDouble(255.4), VbsIntegerKind::Byte, 0, 255},
        {Variant::fromDouble(255.5), VbsIntegerKind::Byte, vbsOverflow, 0},
        {Variant::fromDouble(-0.5), VbsIntegerKind::Byte, 0, 0},
        {Variant::fromDouble(-0.6), VbsIntegerKind::Byte, vbsOverflow, 0},
        {Variant::fromDouble(32767.5), VbsIntegerKind::Integer, vbsOverflow, 0},
        {Variant::fromDouble(2147483647.4), VbsIntegerKind::Long, 0, 2147483647},
        {Variant::fromDouble(-2147483648.5), VbsIntegerKind::Long, 0, -2147483648LL},
        {Variant::fromCurrency(25000), VbsIntegerKind::Long, 0, 2},
        {Variant::fromCurrency(35000), VbsIntegerKind::Long, 0, 4},
        {Variant::fromString("&H8000"), VbsIntegerKind::Long, 0, -32768},
        {Variant::fromString(" 1e3 "), VbsIntegerKind::Integer, 0, 1000},
        {Variant::fromString("x"), VbsIntegerKind::Long, vbsTypeMismatch, 0},
        {Variant::fromBool(true), VbsIntegerKind::Integer, 0, -1},
        {Variant(), VbsIntegerKind::Byte, 0, 0},
        {Variant::null(), VbsIntegerKind::Long, vbsInvalidUseOfNull, 0},
        {Variant::fromDouble(nan), VbsIntegerKind::Long, vbsOverflow, 0},
        {Variant::fromDouble(inf), VbsIntegerKind::Long, vbsOverflow, 0},
        {Variant::fromInt64(std::int64_t(1) << 40), VbsIntegerKind::Long, vbsOverflow, 0},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.value.toText().toStdString());
        Variant out;
        const VbsError e = VbsToInteger(c.value, c.kind, english(), &out);
        EXPECT_EQ(e.number, c.error);
        if (!e)
            EXPECT_EQ(out.intValue(), c.expected);
    }
    QString text;
    for (const auto& [d, expected] : {std::pair{nan, "NaN"}, {inf, "Infinity"}, {-inf, "-Infinity"}}) {
        ASSERT_FALSE(VbsToString(Variant::fromDouble(d), english(), &text));
        EXPECT_EQ(text, expected);
    }
    EXPECT_EQ(VbsToString(Variant::null(), english(), &text).number, vbsInvalidUseOfNull);
    EXPECT_EQ(VbsError::of(vbsInvalidUseOfNull).description, "Invalid use of Null");

    struct BoolCase {
        const char* text;
        int error;
        bool expected;
    };
    for (const BoolCase& c : {BoolCase{"TRUE", 0, true}, BoolCase{" false ", 0, false}, BoolCase{"0", 0, false},
                              BoolCase{"-2.5", 0, true}, BoolCase{"yes", vbsTypeMismatch, false},
                              BoolCase{"", vbsTypeMismatch, false}}) {
        bool b = !c.expected;
        const VbsError e = VbsToBoolean(Variant::fromString(c.text), english(), &b);
        EXPECT_EQ(e.number, c.error) << c.text;
        if (!e)
            EXPECT_EQ(b, c.expected) << c.text;
    }
    double d = 0;
    EXPECT_EQ(VbsToNumber(Variant::fromString("1E400"), english(), &d).number, vbsOverflow);
    ASSERT_FALSE(VbsToNumber(Variant::fromString("1E-400"), english(), &d));
    EXPECT_EQ(d, 0);
    const VbsLocale french(QStringLiteral("fr_FR.UTF-8"));
    ASSERT_FALSE(VbsTextToNumber(QString::fromUtf8("1\u202f234,5"), french, &d));
    EXPECT_EQ(d, 1234.5);

    // A concatenation past the string bound is "Out of string space".
    EXPECT_EQ(op(VbsOperator::Concat, Variant::fromString("abcdef"), Variant::fromString("ghij"), 9).error,
              vbsOutOfStringSpace);
    EXPECT_EQ(op(VbsOperator::Add, Variant::fromString("abcdef"), Variant::fromString("ghi"), 9),
              (Result{0, "abcdefghi", "String"}));
}

// Text to date in each locale's order and month names, and every date
// shown as text reads back as the same date.
TEST(VbsValues, DatesAsTextAndBack)
{
    const VbsLocale german(QStringLiteral("de_DE.UTF-8")), french(QStringLiteral("fr_FR.UTF-8"));
    struct DateCase {
        const VbsLocale* locale;
        const char* text;
        int error;
        double serial;
    };
    const DateCase cases[] = {
        {&english(), "12/31/2000", 0, 36891},
        {&english(), "12/31/2000 6:00 PM", 0, 36891.75},
        {&english(), "31/12/2000", 0, 36891}, // no month 31: the other order
        {&english(), "December 31, 2000", 0, 36891},
        {&english(), "2000-12-31", 0, 36891},
        {&english(), "1/1/29", 0, 47119},
        {&english(), "1/1/30", 0, 10959},
        {&english(), "12:00:00 AM", 0, 0},
        {&english(), "2/30/2000", vbsTypeMismatch, 0},
        {&english(), "1/1/10000", vbsOverflow, 0},
        {&english(), "1/1/99 25:00", vbsTypeMismatch, 0},
        {&english(), "hello", vbsTypeMismatch, 0},
        {&german, "31.12.2000", 0, 36891},
        {&german, "31. Dezember 2000 18:00:00", 0, 36891.75},
        {&german, "1.2.2000", 0, 36557},
        {&french, "31/12/2000", 0, 36891},
        {&french, "1 f\xc3\xa9vrier 2000", 0, 36557},
        {&french, "12/31/2000", 0, 36891},
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(c.text);
        double serial = -1;
        const VbsError e = VbsParseDate(QString::fromUtf8(c.text), *c.locale, &serial);
        EXPECT_EQ(e.number, c.error);
        if (!e)
            EXPECT_NEAR(serial, c.serial, 1e-9);
    }
    // A spread of dates from the year 100 to 9999, before and after day 0.
    for (const VbsLocale* locale : {&english(), &german, &french}) {
        for (double t = -657434.0; t < 2958465.0; t += 7919.123456) {
            const double serial = VbsTimeToDate(std::round(t * 86400) / 86400);
            const QString text = VbsDateText(serial, *locale);
            double back = 0;
            ASSERT_FALSE(VbsParseDate(text, *locale, &back)) << text.toStdString();
            EXPECT_NEAR(VbsDateToTime(back), VbsDateToTime(serial), 1e-6) << text.toStdString();
        }
    }
    EXPECT_EQ(VbsDateText(36891.75, german), "31.12.2000 18:00:00");
    EXPECT_EQ(VbsDateText(36891, english()), "12/31/2000");
    EXPECT_EQ(VbsDateText(0.25, french), "06:00:00");
}

// Arrays are values: assignment copies, bounds and indices are checked
// (9), a value that is no array is 13, ReDim Preserve keeps what still fits.
TEST(VbsValues, ArraysAsValues)
{
    Variant a = VbsNewArray({{0, 3}, {1, 2}}); // Dim a(2, 1 To 2)
    LONG bound = 0;
    ASSERT_FALSE(VbsArrayBound(a, 1, true, &bound));
    EXPECT_EQ(bound, 2);
    ASSERT_FALSE(VbsArrayBound(a, 2, false, &bound));
    EXPECT_EQ(bound, 1);
    EXPECT_EQ(VbsArrayBound(a, 3, true, &bound).number, vbsSubscriptOutOfRange);
    EXPECT_EQ(VbsArrayBound(a, 0, true, &bound).number, vbsSubscriptOutOfRange);
    EXPECT_EQ(VbsArrayBound(Variant::fromInt(1), 1, true, &bound).number, vbsTypeMismatch);
    for (LONG i = 0; i <= 2; ++i)
        for (LONG j = 1; j <= 2; ++j)
            ASSERT_FALSE(VbsArrayStore(a, {i, j}, Variant::fromInt(10 * i + j)));
    EXPECT_EQ(VbsArrayStore(a, {3, 1}, Variant()).number, vbsSubscriptOutOfRange);
    EXPECT_EQ(VbsArrayStore(a, {0}, Variant()).number, vbsSubscriptOutOfRange);
    Variant e;
    EXPECT_EQ(VbsArrayElement(Variant::fromString("x"), {0}, &e).number, vbsTypeMismatch);

    Variant copy = a;
    ASSERT_FALSE(VbsArrayStore(copy, {0, 1}, Variant::fromString("changed")));
    ASSERT_FALSE(VbsArrayElement(a, {0, 1}, &e));
    EXPECT_EQ(e.intValue(), 1) << "the copy is its own";
    EXPECT_EQ(VbsTypeName(a), "Variant()");

    // Only the last dimension may change with Preserve.
    EXPECT_EQ(VbsReDim(a, {{0, 4}, {1, 2}}, true).number, vbsSubscriptOutOfRange);
    EXPECT_EQ(VbsReDim(a, {{0, 3}}, true).number, vbsSubscriptOutOfRange);
    ASSERT_FALSE(VbsReDim(a, {{0, 3}, {1, 3}}, true));
    ASSERT_FALSE(VbsArrayElement(a, {2, 2}, &e));
    EXPECT_EQ(e.intValue(), 22);
    ASSERT_FALSE(VbsArrayElement(a, {2, 3}, &e));
    EXPECT_TRUE(e.isEmpty());
    ASSERT_FALSE(VbsReDim(a, {{0, 3}, {1, 1}}, true));
    EXPECT_EQ(VbsArrayElement(a, {0, 2}, &e).number, vbsSubscriptOutOfRange);
    ASSERT_FALSE(VbsArrayElement(a, {1, 1}, &e));
    EXPECT_EQ(e.intValue(), 11);
    ASSERT_FALSE(VbsReDim(a, {{0, 2}}, false));
    ASSERT_FALSE(VbsArrayElement(a, {1}, &e));
    EXPECT_TRUE(e.isEmpty()) << "without Preserve the values go";

    // Erase: a fixed array keeps its bounds with Empty values; a dynamic
    // one has none left.
    ASSERT_FALSE(VbsArrayStore(a, {1}, Variant::fromInt(5)));
    Variant fixed = a;
    ASSERT_FALSE(VbsErase(fixed, true));
    ASSERT_FALSE(VbsArrayElement(fixed, {1}, &e));
    EXPECT_TRUE(e.isEmpty());
    ASSERT_FALSE(VbsErase(a, false));
    EXPECT_EQ(VbsArrayBound(a, 1, true, &bound).number, vbsSubscriptOutOfRange);
    EXPECT_EQ(VbsErase(copy = Variant::fromInt(1), false).number, vbsTypeMismatch);
}

namespace {

// One operand of each type the language makes, by its TypeName; "2" and
// "x" are a text that reads as a number and one that does not.
enum Kind { kEmpty, kNull, kBool, kByte, kInt, kLong, kSingle, kDouble, kCy, kDate, kNumText, kText, kindCount };

Variant sample(Kind k)
{
    switch (k) {
    case kEmpty: return Variant();
    case kNull: return Variant::null();
    case kBool: return Variant::fromBool(true); // -1
    case kByte: return Variant::fromUI1(3);
    case kInt: return Variant::fromI2(2);
    case kLong: return Variant::fromInt(5);
    case kSingle: return Variant::fromR4(1.5f);
    case kDouble: return Variant::fromDouble(2.5);
    case kCy: return Variant::fromCurrency(12500); // 1.25
    case kDate: return Variant::fromDate(2); // 1 January 1900
    case kNumText: return Variant::fromString(QStringLiteral("2"));
    default: return Variant::fromString(QStringLiteral("x"));
    }
}

const char* const numericNames[] = {"Byte", "Integer", "Long", "Single", "Double", "Currency"};

// The precision rank of an operand in + - *: a Boolean counts as an Integer,
// a Date and a number text as a Double; Empty (-1) has none of its own.
int precision(Kind k)
{
    switch (k) {
    case kEmpty: return -1;
    case kByte: return 0;
    case kBool:
    case kInt: return 1;
    case kLong: return 2;
    case kSingle: return 3;
    case kCy: return 5;
    default: return 4;
    }
}

// The most precise of the two; Single with Long is Double; two Empties are
// an Integer and one Empty leaves the other's type.
std::string numericType(Kind a, Kind b)
{
    const int pa = precision(a), pb = precision(b);
    if (pa < 0 && pb < 0)
        return "Integer";
    if (std::min(pa, pb) == 2 && std::max(pa, pb) == 3)
        return "Double";
    return numericNames[std::max(pa, pb)];
}

// \ and Mod round both to a whole number first: Byte, Integer (also Empty
// and Boolean) or Long (everything wider, Dates and texts).
int wholeRank(Kind k) { return k == kByte ? 0 : (k == kEmpty || k == kBool || k == kInt) ? 1 : 2; }

double valueOf(Kind k)
{
    const double values[] = {0, 0, -1, 3, 2, 5, 1.5, 2.5, 1.25, 2, 2, 0};
    return values[k];
}

std::string error(int number) { return "error " + std::to_string(number); }

// The logical operand's kind: a Boolean, or a whole number of Byte, Integer
// or Long (a number text is rounded like a Double).
enum LogicKind { lBoolean, lByte, lInteger, lLong };

LogicKind logicKind(Kind k)
{
    switch (k) {
    case kBool: return lBoolean;
    case kByte: return lByte;
    case kEmpty:
    case kInt: return lInteger;
    default: return lLong;
    }
}

const char* logicTypeName(LogicKind k)
{
    return k == lBoolean ? "Boolean" : k == lByte ? "Byte" : k == lInteger ? "Integer" : "Long";
}

// The result of one operator over two operand types, from the documented
// rules: a TypeName, or "error N".
std::string expected(VbsOperator op, Kind a, Kind b)
{
    const bool null = a == kNull || b == kNull;
    const bool text = a == kText || b == kText;
    switch (op) {
    case VbsOperator::Concat: return a == kNull && b == kNull ? "Null" : "String";
    case VbsOperator::Equal:
    case VbsOperator::NotEqual:
    case VbsOperator::Less:
    case VbsOperator::Greater:
    case VbsOperator::LessEqual:
    case VbsOperator::GreaterEqual: return null ? "Null" : "Boolean";
    case VbsOperator::And:
    case VbsOperator::Or:
    case VbsOperator::Xor:
    case VbsOperator::Eqv:
    case VbsOperator::Imp: {
        // A text that is no number fails its conversion even beside Null.
        if (text)
            return error(vbsTypeMismatch);
        if (null) {
            if (a == kNull && b == kNull)
                return "Null";
            const Kind known = a == kNull ? b : a;
            const bool isZero = valueOf(known) == 0;
            const bool allOnes = known == kBool; // True; no number here has all its bits set
            const LogicKind kind = logicKind(known);
            // Null is unknown: the result is known only where the other
            // operand decides it alone.
            if (op == VbsOperator::And && isZero)
                return logicTypeName(kind);
            if (op == VbsOperator::Or && allOnes)
                return logicTypeName(kind);
            if (op == VbsOperator::Imp && ((b == kNull && isZero) || (a == kNull && allOnes)))
                return logicTypeName(kind);
            return "Null";
        }
        const LogicKind ka = logicKind(a), kb = logicKind(b);
        if (ka == lBoolean && kb == lBoolean)
            return "Boolean";
        return logicTypeName(std::max({ka == lBoolean ? lInteger : ka, kb == lBoolean ? lInteger : kb}));
    }
    default: break;
    }
    // Arithmetic: Null propagates before anything else is looked at.
    if (null)
        return "Null";
    const bool texts = (a == kText || a == kNumText || a == kEmpty) && (b == kText || b == kNumText || b == kEmpty);
    if (op == VbsOperator::Add && texts && (a != kEmpty || b != kEmpty))
        return "String";
    if (text)
        return error(vbsTypeMismatch);
    switch (op) {
    case VbsOperator::Add:
    case VbsOperator::Subtract:
        if (a == kDate && b == kDate)
            return op == VbsOperator::Add ? "Date" : "Double";
        if (a == kDate || b == kDate)
            return "Date";
        // Empty - 3 is -3, past a Byte: an Integer.
        if (op == VbsOperator::Subtract && a == kEmpty && b == kByte)
            return "Integer";
        return numericType(a, b);
    case VbsOperator::Multiply: return numericType(a, b);
    case VbsOperator::Divide:
        if (valueOf(b) == 0)
            return error(valueOf(a) == 0 ? vbsOverflow : vbsDivisionByZero);
        return "Double";
    case VbsOperator::IntDivide:
    case VbsOperator::Mod:
        if (valueOf(b) == 0)
            return error(vbsDivisionByZero);
        return numericNames[std::max(wholeRank(a), wholeRank(b))];
    default: // Power
        // A negative number has only whole powers, and zero no negative ones.
        if (valueOf(a) < 0 && valueOf(b) != std::floor(valueOf(b)))
            return error(vbsInvalidCall);
        if (valueOf(a) == 0 && valueOf(b) < 0)
            return error(vbsInvalidCall);
        return "Double";
    }
}

} // namespace

// Every binary operator over every ordered pair of operand types, judged by
// the result's TypeName or the error number.
TEST(VbsValues, EveryOperatorOverEveryTypePair)
{
    struct Named {
        VbsOperator op;
        const char* text;
    };
    const Named ops[] = {
        {VbsOperator::Add, "+"},       {VbsOperator::Subtract, "-"},  {VbsOperator::Multiply, "*"},
        {VbsOperator::Divide, "/"},    {VbsOperator::IntDivide, "\\"}, {VbsOperator::Mod, "Mod"},
        {VbsOperator::Power, "^"},     {VbsOperator::Concat, "&"},    {VbsOperator::Equal, "="},
        {VbsOperator::NotEqual, "<>"}, {VbsOperator::Less, "<"},      {VbsOperator::Greater, ">"},
        {VbsOperator::LessEqual, "<="}, {VbsOperator::GreaterEqual, ">="}, {VbsOperator::And, "And"},
        {VbsOperator::Or, "Or"},       {VbsOperator::Xor, "Xor"},     {VbsOperator::Eqv, "Eqv"},
        {VbsOperator::Imp, "Imp"}};
    const char* const kindNames[] = {"Empty",  "Null",   "Boolean",  "Byte", "Integer", "Long",
                                     "Single", "Double", "Currency", "Date", "\"2\"",   "\"x\""};
    int cases = 0;
    std::string wrong;
    for (const Named& o : ops)
        for (int a = 0; a < kindCount; ++a)
            for (int b = 0; b < kindCount; ++b) {
                const Result r = op(o.op, sample(Kind(a)), sample(Kind(b)));
                const std::string got = r.error ? error(r.error) : r.type.toStdString();
                const std::string want = expected(o.op, Kind(a), Kind(b));
                ++cases;
                if (got != want)
                    wrong += std::string(kindNames[a]) + " " + o.text + " " + kindNames[b] + ": " + got + ", expected " +
                             want + "\n";
            }
    EXPECT_EQ(cases, 19 * 12 * 12);
    EXPECT_TRUE(wrong.empty()) << wrong;
}
