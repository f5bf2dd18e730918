// Variants, safe-arrays, member-table classes, the enumerator and the class
// registry, driven as native callers use them.

#include "scripting/dispatch/DispatchObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tessivo::scripting;
using tessivo::platform::com::ComPtr;

TEST(Variant, CopiesAreDeepForArraysAndCountReferences)
{
    // The 5 is the lower bound, so the two elements have the indexes 5 and 6.
    auto array = SafeArray::fromValues({Variant::fromInt(1), Variant::fromString("x")}, 5);
    Variant a = Variant::fromArray(array);
    Variant b = a;
    // Writes through the copy; the read from the original below must still give 1.
    ASSERT_EQ(S_OK, b.arrayValue()->putElement({5}, Variant::fromInt(9)));
    Variant first;
    ASSERT_EQ(S_OK, a.arrayValue()->getElement({5}, &first));
    EXPECT_EQ(1, first.intValue()) << "a copy must not share its elements";
    // 0x2000 marks an array and 0x0C says that its elements are Variants.
    EXPECT_EQ(0x200C, a.vt());

    ComPtr<IDispatch> object = DispatchObject::create("T", {});
    {
        Variant d = Variant::fromDispatch(object.get());
        Variant e = d;
        // Three holders: the ComPtr, d and its copy e. When the inner block ends both Variants let
        // go, and the count is back at 1.
        EXPECT_EQ(3u, static_cast<DispatchObject*>(object.get())->referenceCount());
    }
    EXPECT_EQ(1u, static_cast<DispatchObject*>(object.get())->referenceCount());
}

TEST(Variant, ByReferenceReadsAndWritesTheTarget)
{
    Variant target = Variant::fromInt(4);
    // Holds the address of target, which therefore has to outlive it.
    Variant ref = Variant::byRef(&target);
    EXPECT_TRUE(ref.isByRef());
    // 0x4000 is the by-reference flag, added to 3, the type of the 32-bit integer it refers to.
    EXPECT_EQ(0x4003, ref.vt());
    // Assigning through deref replaces the whole target, its type included: the integer becomes a
    // string.
    ref.deref() = Variant::fromString("changed");
    EXPECT_EQ("changed", target.stringValue());
}

TEST(SafeArray, BoundsOfEachDimensionAreChecked)
{
    // Each pair is a lower bound and a count, so the first dimension runs from 1 to 2 and the
    // second from -1 to 1. Dimensions are numbered from 1 in the queries below.
    SafeArray a({{1, 2}, {-1, 3}});
    LONG lb = 0, ub = 0;
    ASSERT_EQ(S_OK, a.lowerBound(2, &lb));
    ASSERT_EQ(S_OK, a.upperBound(2, &ub));
    EXPECT_EQ(-1, lb);
    EXPECT_EQ(1, ub);
    EXPECT_EQ(DISP_E_BADINDEX, a.lowerBound(3, &lb));
    EXPECT_EQ(S_OK, a.putElement({2, 1}, Variant::fromInt(7)));
    // One index above the first dimension, then one below the second. The wrong number of indexes
    // in the third call has an error code of its own.
    EXPECT_EQ(DISP_E_BADINDEX, a.putElement({3, 0}, Variant::fromInt(7)));
    EXPECT_EQ(DISP_E_BADINDEX, a.putElement({1, -2}, Variant::fromInt(7)));
    EXPECT_EQ(DISP_E_BADPARAMCOUNT, a.putElement({1}, Variant::fromInt(7)));
    // The first dimension varies fastest: (2, 1) is the last element.
    EXPECT_EQ(7, a.elements().back().intValue());
}

// An automation date is a count of days from 1899-12-30 whose fraction is the time of day even
// when the number is negative: -1.25 is 06:00 on 1899-12-29, six hours after -1.0 although it is
// the smaller number.
TEST(Variant, DatesRoundTripThroughMilliseconds)
{
    const std::int64_t ms = 1614834367000; // an instant
    const double oa = oaDateFromMSecs(ms);
    // Exact equality needs rounding to whole milliseconds on the way back, as a fraction of a day
    // is seldom exact in a double.
    EXPECT_EQ(ms, msecsFromOaDate(oa));
    // Before 1899-12-30 the fraction still counts forward from the day.
    EXPECT_EQ(msecsFromOaDate(-1.25) - msecsFromOaDate(-1.0), 6 * 3600 * 1000);
    // Two days after 1899-12-30 is 1900-01-01, and the half day is noon.
    EXPECT_EQ("1900-01-01T12:00:00", Variant::fromDate(2.5).toText());
}

// Script numbers become integers only when they are whole and in range:
// checked before any cast, as automation converts arguments.
TEST(Variant, WholeNumbersAreCheckedBeforeTheCast)
{
    const double inf = std::numeric_limits<double>::infinity();
    const HRESULT mismatch = DISP_E_TYPEMISMATCH, overflow = DISP_E_OVERFLOW;
    // The expected numbers count only where the matching code is success. NaN and fractions are a
    // type mismatch, while infinities and whole numbers out of range overflow. The 64-bit limits
    // are not symmetric: -2^63 fits, 2^63 does not. Texts follow the same rules once read as
    // numbers, true is -1, and null is refused where empty gives 0.
    struct Case {
        const char* name;
        Variant value;
        HRESULT as32;
        std::int32_t int32;
        HRESULT as64;
        std::int64_t int64;
    } cases[] = {
        {"NaN", Variant::fromDouble(std::nan("")), mismatch, 0, mismatch, 0},
        {"+Inf", Variant::fromDouble(inf), overflow, 0, overflow, 0},
        {"-Inf", Variant::fromDouble(-inf), overflow, 0, overflow, 0},
        {"fraction", Variant::fromDouble(1.5), mismatch, 0, mismatch, 0},
        {"small fraction", Variant::fromDouble(-0.25), mismatch, 0, mismatch, 0},
        {"-0", Variant::fromDouble(-0.0), S_OK, 0, S_OK, 0},
        {"2^31 - 1", Variant::fromDouble(2147483647.0), S_OK, INT32_MAX, S_OK, INT32_MAX},
        {"-2^31", Variant::fromDouble(-2147483648.0), S_OK, INT32_MIN, S_OK, INT32_MIN},
        {"2^31", Variant::fromDouble(2147483648.0), overflow, 0, S_OK, 2147483648LL},
        {"-2^31 - 1", Variant::fromDouble(-2147483649.0), overflow, 0, S_OK, -2147483649LL},
        {"2^63", Variant::fromDouble(9223372036854775808.0), overflow, 0, overflow, 0},
        {"-2^63", Variant::fromDouble(-9223372036854775808.0), overflow, 0, S_OK, INT64_MIN},
        {"1e300", Variant::fromDouble(1e300), overflow, 0, overflow, 0},
        {"int64 beyond int32", Variant::fromInt64(INT64_MAX), overflow, 0, S_OK, INT64_MAX},
        {"int32", Variant::fromInt(-7), S_OK, -7, S_OK, -7},
        {"true", Variant::fromBool(true), S_OK, -1, S_OK, -1},
        {"text of a number", Variant::fromString(" 12 "), S_OK, 12, S_OK, 12},
        {"text of a fraction", Variant::fromString("1.5"), mismatch, 0, mismatch, 0},
        {"text of no number", Variant::fromString("abc"), mismatch, 0, mismatch, 0},
        {"text of NaN", Variant::fromString("nan"), mismatch, 0, mismatch, 0},
        {"text of infinity", Variant::fromString("inf"), overflow, 0, overflow, 0},
        {"null", Variant::null(), mismatch, 0, mismatch, 0},
        {"empty", Variant(), S_OK, 0, S_OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 99 is not the result of any row, so finding it afterwards proves that a failed
        // conversion wrote nothing.
        std::int32_t i32 = 99;
        std::int64_t i64 = 99;
        EXPECT_EQ(c.value.toInt32(&i32), c.as32);
        EXPECT_EQ(i32, SUCCEEDED(c.as32) ? c.int32 : 99); // untouched on failure
        EXPECT_EQ(c.value.toInt64(&i64), c.as64);
        EXPECT_EQ(i64, SUCCEEDED(c.as64) ? c.int64 : 99);
        // By reference, the same.
        Variant target = c.value;
        EXPECT_EQ(Variant::byRef(&target).toInt32(&i32), c.as32);
    }
}

TEST(DispatchObject, InvokeKindsDefaultMemberAndEnumeration)
{
    // The lambdas below capture this by reference, so it has to outlive the object built from
    // them.
    Variant stored = Variant::fromInt(1);
    std::vector<DispatchMember> members;
    members.push_back({"Prop", [&](MemberCall& c) { *c.result = stored; return S_OK; },
                       [&](MemberCall& c) { stored = c.value; return S_OK; }});
    DispatchMember twice{"Twice", {}, {}, [](MemberCall& c) {
                             double d = 0;
                             c.arg(0).toDouble(&d);
                             *c.result = Variant::fromDouble(2 * d);
                             return S_OK;
                         }};
    // Makes this member answer DISPID_VALUE, used further down to double 21 to 42.
    twice.isDefault = true;
    members.push_back(twice);
    DispatchMember e{"_NewEnum", [](MemberCall& c) {
                         *c.result = VariantEnumerator::create({Variant::fromInt(1), Variant::fromInt(2)});
                         return S_OK;
                     }};
    e.isNewEnum = true;
    members.push_back(e);
    members.push_back({"Raise", {}, {}, [](MemberCall& c) { return c.raise("went wrong"); }});
    ComPtr<IDispatch> d = DispatchObject::create("Sample", std::move(members));

    // Identifiers follow the order of the table from 1: Prop is 1, Twice 2 and Raise 4, which the
    // calls below use as plain numbers.
    EXPECT_EQ(1, dispIdOf(d.get(), "prop")) << "names ignore case";
    EXPECT_EQ(DISPID_UNKNOWN, dispIdOf(d.get(), "Nope"));
    Variant r;
    // For a put the new value travels as the argument, and there is no result to receive.
    ASSERT_EQ(S_OK, invokeDispatch(d.get(), 1, DISPATCH_PROPERTYPUT, {Variant::fromString("v")}, nullptr));
    ASSERT_EQ(S_OK, invokeDispatch(d.get(), 1, DISPATCH_PROPERTYGET, {}, &r));
    EXPECT_EQ("v", r.stringValue());
    ASSERT_EQ(S_OK, invokeDispatch(d.get(), DISPID_VALUE, DISPATCH_METHOD, {Variant::fromInt(21)}, &r));
    EXPECT_EQ(42.0, r.doubleValue());
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, invokeDispatch(d.get(), 2, DISPATCH_PROPERTYGET, {}, &r))
        << "a method is no property";
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, invokeDispatch(d.get(), 99, DISPATCH_METHOD, {}, &r));

    QString error;
    // raise comes out as DISP_E_EXCEPTION, with its text in the separate error string.
    EXPECT_EQ(DISP_E_EXCEPTION, invokeDispatch(d.get(), 4, DISPATCH_METHOD, {}, &r, &error));
    EXPECT_EQ("went wrong", error);

    ASSERT_EQ(S_OK, invokeDispatch(d.get(), DISPID_NEWENUM, DISPATCH_PROPERTYGET, {}, &r));
    ComPtr<IEnumVARIANT> en;
    // The enumerator arrives as a plain IUnknown and has to be asked for its enumeration
    // interface; en then owns the reference gained.
    ASSERT_EQ(S_OK, r.unknownValue()->QueryInterface(IEnumVARIANT::iid, reinterpret_cast<void**>(en.put())));
    Variant items[3];
    ULONG fetched = 0;
    // Three asked for and two available: S_FALSE means fewer than requested, and fetched says how
    // many of the items are valid.
    EXPECT_EQ(S_FALSE, en->Next(3, items, &fetched));
    EXPECT_EQ(2u, fetched);
    EXPECT_EQ(2, items[1].intValue());
    EXPECT_EQ(S_OK, en->Reset());
    // After Reset the first value comes again, and a request that is met in full returns S_OK.
    EXPECT_EQ(S_OK, en->Next(1, items, &fetched));
    EXPECT_EQ(1, items[0].intValue());
}

TEST(ClassRegistry, MakesOnlyRegisteredClassesAndNamesTheOthers)
{
    // The registry outlasts this test, so the class is taken out again at the end. The factory
    // makes a new object on each call.
    registerScriptClass("Tessivo.Test", [] { return DispatchObject::create("T", {}); });
    ComPtr<IDispatch> object;
    QString error;
    EXPECT_EQ(S_OK, createScriptObject("tessivo.TEST", &object, &error));
    EXPECT_TRUE(object);
    // object still holds the instance made above, so the check after this shows that a failed
    // creation clears it.
    EXPECT_EQ(REGDB_E_CLASSNOTREG, createScriptObject("Scripting.Spreadsheet", &object, &error));
    EXPECT_FALSE(object);
    EXPECT_TRUE(error.contains("'Scripting.Spreadsheet'")) << error.toStdString();
    unregisterScriptClass("Tessivo.Test");
    EXPECT_EQ(REGDB_E_CLASSNOTREG, createScriptObject("Tessivo.Test", &object, &error));
}
