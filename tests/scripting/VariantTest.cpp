// Variants, safe-arrays, member-table classes, the enumerator and the class
// registry, driven as native callers use them.

#include "scripting/dispatch/DispatchObject.h"

#include <gtest/gtest.h>

using namespace tessivo::scripting;
using tessivo::platform::com::ComPtr;

TEST(Variant, CopiesAreDeepForArraysAndCountReferences)
{
    auto array = SafeArray::fromValues({Variant::fromInt(1), Variant::fromString("x")}, 5);
    Variant a = Variant::fromArray(array);
    Variant b = a;
    ASSERT_EQ(S_OK, b.arrayValue()->putElement({5}, Variant::fromInt(9)));
    Variant first;
    ASSERT_EQ(S_OK, a.arrayValue()->getElement({5}, &first));
    EXPECT_EQ(1, first.intValue()) << "a copy must not share its elements";
    EXPECT_EQ(0x200C, a.vt());

    ComPtr<IDispatch> object = DispatchObject::create("T", {});
    {
        Variant d = Variant::fromDispatch(object.get());
        Variant e = d;
        EXPECT_EQ(3u, static_cast<DispatchObject*>(object.get())->referenceCount());
    }
    EXPECT_EQ(1u, static_cast<DispatchObject*>(object.get())->referenceCount());
}

TEST(Variant, ByReferenceReadsAndWritesTheTarget)
{
    Variant target = Variant::fromInt(4);
    Variant ref = Variant::byRef(&target);
    EXPECT_TRUE(ref.isByRef());
    EXPECT_EQ(0x4003, ref.vt());
    ref.deref() = Variant::fromString("changed");
    EXPECT_EQ("changed", target.stringValue());
}

TEST(SafeArray, BoundsOfEachDimensionAreChecked)
{
    SafeArray a({{1, 2}, {-1, 3}});
    LONG lb = 0, ub = 0;
    ASSERT_EQ(S_OK, a.lowerBound(2, &lb));
    ASSERT_EQ(S_OK, a.upperBound(2, &ub));
    EXPECT_EQ(-1, lb);
    EXPECT_EQ(1, ub);
    EXPECT_EQ(DISP_E_BADINDEX, a.lowerBound(3, &lb));
    EXPECT_EQ(S_OK, a.putElement({2, 1}, Variant::fromInt(7)));
    EXPECT_EQ(DISP_E_BADINDEX, a.putElement({3, 0}, Variant::fromInt(7)));
    EXPECT_EQ(DISP_E_BADINDEX, a.putElement({1, -2}, Variant::fromInt(7)));
    EXPECT_EQ(DISP_E_BADPARAMCOUNT, a.putElement({1}, Variant::fromInt(7)));
    // The first dimension varies fastest: (2, 1) is the last element.
    EXPECT_EQ(7, a.elements().back().intValue());
}

TEST(Variant, DatesRoundTripThroughMilliseconds)
{
    const std::int64_t ms = 1614834367000; // an instant
    const double oa = oaDateFromMSecs(ms);
    EXPECT_EQ(ms, msecsFromOaDate(oa));
    // Before 1899-12-30 the fraction still counts forward from the day.
    EXPECT_EQ(msecsFromOaDate(-1.25) - msecsFromOaDate(-1.0), 6 * 3600 * 1000);
    EXPECT_EQ("1900-01-01T12:00:00", Variant::fromDate(2.5).toText());
}

TEST(DispatchObject, InvokeKindsDefaultMemberAndEnumeration)
{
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

    EXPECT_EQ(1, dispIdOf(d.get(), "prop")) << "names ignore case";
    EXPECT_EQ(DISPID_UNKNOWN, dispIdOf(d.get(), "Nope"));
    Variant r;
    ASSERT_EQ(S_OK, invokeDispatch(d.get(), 1, DISPATCH_PROPERTYPUT, {Variant::fromString("v")}, nullptr));
    ASSERT_EQ(S_OK, invokeDispatch(d.get(), 1, DISPATCH_PROPERTYGET, {}, &r));
    EXPECT_EQ("v", r.stringValue());
    ASSERT_EQ(S_OK, invokeDispatch(d.get(), DISPID_VALUE, DISPATCH_METHOD, {Variant::fromInt(21)}, &r));
    EXPECT_EQ(42.0, r.doubleValue());
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, invokeDispatch(d.get(), 2, DISPATCH_PROPERTYGET, {}, &r))
        << "a method is no property";
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, invokeDispatch(d.get(), 99, DISPATCH_METHOD, {}, &r));

    QString error;
    EXPECT_EQ(DISP_E_EXCEPTION, invokeDispatch(d.get(), 4, DISPATCH_METHOD, {}, &r, &error));
    EXPECT_EQ("went wrong", error);

    ASSERT_EQ(S_OK, invokeDispatch(d.get(), DISPID_NEWENUM, DISPATCH_PROPERTYGET, {}, &r));
    ComPtr<IEnumVARIANT> en;
    ASSERT_EQ(S_OK, r.unknownValue()->QueryInterface(IEnumVARIANT::iid, reinterpret_cast<void**>(en.put())));
    Variant items[3];
    ULONG fetched = 0;
    EXPECT_EQ(S_FALSE, en->Next(3, items, &fetched));
    EXPECT_EQ(2u, fetched);
    EXPECT_EQ(2, items[1].intValue());
    EXPECT_EQ(S_OK, en->Reset());
    EXPECT_EQ(S_OK, en->Next(1, items, &fetched));
    EXPECT_EQ(1, items[0].intValue());
}

TEST(ClassRegistry, MakesOnlyRegisteredClassesAndNamesTheOthers)
{
    registerScriptClass("Tessivo.Test", [] { return DispatchObject::create("T", {}); });
    ComPtr<IDispatch> object;
    QString error;
    EXPECT_EQ(S_OK, createScriptObject("tessivo.TEST", &object, &error));
    EXPECT_TRUE(object);
    EXPECT_EQ(REGDB_E_CLASSNOTREG, createScriptObject("Scripting.FileSystemObject", &object, &error));
    EXPECT_FALSE(object);
    EXPECT_TRUE(error.contains("'Scripting.FileSystemObject'")) << error.toStdString();
    unregisterScriptClass("Tessivo.Test");
    EXPECT_EQ(REGDB_E_CLASSNOTREG, createScriptObject("Tessivo.Test", &object, &error));
}
