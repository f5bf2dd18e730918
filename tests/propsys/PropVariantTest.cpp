// PROPVARIANT life cycle (make, copy, clear) and the conversion tables of
// PropVariantChangeType and PropVariantToString, with their HRESULTs.

#include "platform/com/Unknown.h"
#include "platform/propsys/PropSys.h"
#include "platform/propsys/PropVariantConvert.h"

#include "TestSupport.h"

#include <QString>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace tessivo::platform;
using namespace tessivo::platform::propsys;

namespace {

// Puts PROPVARIANT values through initialising, copying, converting and clearing, and checks the
// HRESULT together with what the value holds afterwards. The life cycle tests build their values
// by hand, some of them damaged on purpose. The conversion tests run over two tables, one starting
// from strings and one from typed values built by make, and turn each result back into text with
// asText to compare it. Values that own memory mostly sit in Owned, which clears them at the end
// of the scope.
std::u16string w(const char* s)
{
    return QString::fromUtf8(s).toStdU16String();
}

// A value described as (type, text): made by converting the text, which the
// table below also pins for every type it names.
PROPVARIANT textValue(const char* text)
{
    // The value is returned with its string, so ownership passes to the caller, who has to clear
    // it or put it into an Owned.
    PROPVARIANT v{};
    const std::u16string t = w(text);
    EXPECT_EQ(InitPropVariantFromString(t.c_str(), &v), S_OK);
    return v;
}

// A failure comes back as the HRESULT in angle brackets, a form that no expected text here has, so
// a failed conversion cannot pass for a result and the message tells what went wrong.
QString asText(const PROPVARIANT& v)
{
    QString s;
    const HRESULT hr = valueToText(v, s);
    return SUCCEEDED(hr) ? s : QStringLiteral("<%1>").arg(hresultText(hr));
}

// Clears its value when the scope ends, also when an ASSERT leaves the test early. The value
// starts as VT_EMPTY, so an Owned that was never filled has nothing to free. Copying an Owned
// would give two owners of the same memory; use PropVariantCopy on the members instead.
struct Owned {
    PROPVARIANT v{};
    ~Owned() { PropVariantClear(&v); }
};

} // namespace

TEST(PropVariantLife, InitialisersSetTypeAndValue)
{
    Owned b;
    EXPECT_EQ(InitPropVariantFromBoolean(TRUE, &b.v), S_OK);
    EXPECT_EQ(b.v.vt, VT_BOOL);
    // True is stored as VARIANT_TRUE, which is -1 with all bits set, although the TRUE passed in
    // is 1.
    EXPECT_EQ(b.v.boolVal, -1);
    // Initialising again without a clear is fine for a boolean, which owns no memory; a string
    // would leak.
    EXPECT_EQ(InitPropVariantFromBoolean(FALSE, &b.v), S_OK);
    EXPECT_EQ(b.v.boolVal, 0);

    Owned s;
    EXPECT_EQ(InitPropVariantFromString(u"Grüße", &s.v), S_OK);
    EXPECT_EQ(s.v.vt, VT_LPWSTR);
    EXPECT_EQ(fromWide(s.v.pwszVal), QStringLiteral("Grüße"));
}

TEST(PropVariantLife, StringThatCannotBeCopiedLeavesEmptyValue)
{
    PROPVARIANT v{};
    // An old value of another type, so the checks below show that both the type and the union were
    // reset. Had only the type changed, the 7 would still show in the pointer.
    v.vt = VT_I4;
    v.lVal = 7;
    EXPECT_EQ(InitPropVariantFromString(nullptr, &v), E_INVALIDARG);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(v.pwszVal, nullptr);
}

TEST(PropVariantLife, CopyIsDeepAndClearFreesEveryKind)
{
    // Run under the address sanitizer: a shallow copy would free twice, a
    // missing free would leak.
    const LPCWSTR items[] = {u"alpha", u"beta"};
    Owned vec, copy;
    ASSERT_EQ(InitPropVariantFromStringVector(items, 2, &vec.v), S_OK);
    ASSERT_EQ(PropVariantCopy(&copy.v, &vec.v), S_OK);
    // Both levels must differ: the array of pointers here, and the strings it points to on the
    // next line.
    ASSERT_NE(copy.v.calpwstr.pElems, vec.v.calpwstr.pElems);
    ASSERT_NE(copy.v.calpwstr.pElems[0], vec.v.calpwstr.pElems[0]);
    EXPECT_EQ(asText(copy.v), QStringLiteral("alpha; beta"));

    Owned id, idCopy;
    const CLSID g = guidLiteral("{E09F9154-B6DC-4880-933B-C965A848B489}");
    ASSERT_EQ(InitPropVariantFromCLSID(g, &id.v), S_OK);
    ASSERT_EQ(PropVariantCopy(&idCopy.v, &id.v), S_OK);
    // A VT_CLSID value holds a pointer to its GUID, so the copy needs a GUID of its own with equal
    // contents.
    EXPECT_NE(idCopy.v.puuid, id.v.puuid);
    EXPECT_EQ(*idCopy.v.puuid, g);

    Owned bstr, bstrCopy;
    bstr.v.vt = VT_BSTR;
    // The text has a null character in the middle. Its length is 3, but a copy that stopped at the
    // first null would give 1 and lose the "b".
    bstr.v.bstrVal = SysAllocStringLen(u"a\0b", 3);
    ASSERT_EQ(SysStringLen(bstr.v.bstrVal), 3u);
    ASSERT_EQ(PropVariantCopy(&bstrCopy.v, &bstr.v), S_OK);
    EXPECT_EQ(SysStringLen(bstrCopy.v.bstrVal), 3u);
    EXPECT_EQ(bstrCopy.v.bstrVal[2], u'b');

    Owned blob, blobCopy;
    blob.v.vt = VT_BLOB;
    blob.v.blob.cbSize = 3;
    // Taken from the COM task allocator because PropVariantClear frees the bytes with its
    // counterpart.
    blob.v.blob.pBlobData = static_cast<BYTE*>(CoTaskMemAlloc(3));
    std::memcpy(blob.v.blob.pBlobData, "xyz", 3);
    ASSERT_EQ(PropVariantCopy(&blobCopy.v, &blob.v), S_OK);
    EXPECT_EQ(std::memcmp(blobCopy.v.blob.pBlobData, "xyz", 3), 0);

    // Owned clears this value a second time at the end of the scope, which works because the first
    // clear leaves it VT_EMPTY.
    EXPECT_EQ(PropVariantClear(&vec.v), S_OK);
    EXPECT_EQ(vec.v.vt, VT_EMPTY);
}

namespace {

// Adds nothing to its base; it exists so that a test can watch the reference count of a real COM
// object.
class Counted final : public tessivo::platform::com::ComObject<IUnknown> {
};

} // namespace

TEST(PropVariantLife, InterfacesAreReferencedByCopyAndReleasedByClear)
{
    auto* obj = new Counted;
    PROPVARIANT v{};
    v.vt = VT_UNKNOWN;
    // The value takes over the reference the object was created with, without adding one. That is
    // why the count below is 2 after one copy, and why clearing v ends the object.
    v.punkVal = obj;
    PROPVARIANT copy{};
    ASSERT_EQ(PropVariantCopy(&copy, &v), S_OK);
    EXPECT_EQ(obj->referenceCount(), 2u);
    EXPECT_EQ(PropVariantClear(&copy), S_OK);
    EXPECT_EQ(obj->referenceCount(), 1u);
    EXPECT_EQ(PropVariantClear(&v), S_OK); // the last reference: the object ends
}

TEST(PropVariantLife, DamagedValuesAreRefusedOrFreedWithoutCrashing)
{
    // A vector that claims elements but has no array, and a blob without
    // bytes, as a careless handler might hand them over.
    PROPVARIANT vec{};
    vec.vt = VT_VECTOR | VT_LPWSTR;
    // Claims three strings while the array pointer stays null from the initialisation, so a copy
    // or a clear that trusted the count would read through a null pointer.
    vec.calpwstr.cElems = 3;
    PROPVARIANT copy{};
    // Only a marker: the refused copy must reset the destination to VT_EMPTY instead of leaving
    // the old type in place.
    copy.vt = VT_I4;
    EXPECT_EQ(PropVariantCopy(&copy, &vec), E_INVALIDARG);
    EXPECT_EQ(copy.vt, VT_EMPTY);
    // Clearing, unlike copying, accepts the damaged vector: there is nothing to free, and the
    // value ends up empty.
    EXPECT_EQ(PropVariantClear(&vec), S_OK);
    EXPECT_EQ(vec.vt, VT_EMPTY);

    PROPVARIANT blob{};
    blob.vt = VT_BLOB;
    // Ten bytes announced and a null data pointer: the same kind of damage as in the vector above.
    blob.blob.cbSize = 10;
    copy.vt = VT_I4;
    EXPECT_EQ(PropVariantCopy(&copy, &blob), E_INVALIDARG);
    EXPECT_EQ(copy.vt, VT_EMPTY);
}

TEST(PropVariantLife, UnknownTypesAreRefusedAndLeftAlone)
{
    PROPVARIANT v{};
    v.vt = 0x0FFE;
    v.lVal = 5;
    // For a type it does not know, the function cannot tell what the union owns, so it frees
    // nothing and keeps the type as it was.
    EXPECT_EQ(PropVariantClear(&v), DISP_E_BADVARTYPE);
    EXPECT_EQ(v.vt, 0x0FFE);
    PROPVARIANT copy{};
    copy.vt = VT_I4;
    EXPECT_EQ(PropVariantCopy(&copy, &v), DISP_E_BADVARTYPE);
    // The source is left alone, but the destination of the failed copy is still emptied.
    EXPECT_EQ(copy.vt, VT_EMPTY);
}

// --- conversions ------------------------------------------------------------

struct TextCase {
    const char* text;
    VARTYPE to;
    HRESULT hr;
    const char* shown; // the result as text when hr is S_OK
};

// Holds no state of its own; it only ties the TextCase rows to the test body below.
class FromText : public ::testing::TestWithParam<TextCase> {};

TEST_P(FromText, ConvertsOrFailsWithItsHresult)
{
    const TextCase& c = GetParam();
    Owned src, dst;
    src.v = textValue(c.text);
    // A recognisable old value that owns no memory. It lets the failure branch tell "left as it
    // was" from "cleared", which an empty destination could not.
    dst.v.vt = VT_I2;
    dst.v.iVal = 99;
    const HRESULT hr = PropVariantChangeType(&dst.v, src.v, PVCHF_DEFAULT, c.to);
    // Compared as text so that a failing row prints the two results by name, along with the input
    // and the target type.
    EXPECT_EQ(hresultText(hr), hresultText(c.hr)) << c.text << " -> " << varTypeName(c.to).toStdString();
    if (hr == S_OK) {
        EXPECT_EQ(dst.v.vt, c.to);
        EXPECT_EQ(asText(dst.v), QString::fromUtf8(c.shown)) << c.text;
    } else {
        // A failed conversion leaves the destination as it was.
        EXPECT_EQ(dst.v.vt, VT_I2);
        EXPECT_EQ(dst.v.iVal, 99);
    }
}

// Two failures are kept apart: a number outside the target's range overflows, and text that is no
// number mismatches. 2147483647 fits VT_I4 and one more overflows, but "1.5" mismatches. Numbers
// too small for a double, such as 1e-400, give 0. Times without an offset count as UTC, and an
// offset is subtracted: 10:30 at +02:30 is 08:00. Fractions are shown cut to milliseconds, not
// rounded, so .1239 gives .123. An impossible day such as 30 February mismatches, while a real day
// before 1601 overflows.
INSTANTIATE_TEST_SUITE_P(
    Table, FromText,
    ::testing::Values(
        TextCase{"true", VT_BOOL, S_OK, "True"}, TextCase{"FALSE", VT_BOOL, S_OK, "False"},
        TextCase{" True ", VT_BOOL, S_OK, "True"}, TextCase{"0", VT_BOOL, S_OK, "False"},
        TextCase{"-3", VT_BOOL, S_OK, "True"}, TextCase{"yes", VT_BOOL, DISP_E_TYPEMISMATCH, ""},
        TextCase{"", VT_BOOL, DISP_E_TYPEMISMATCH, ""},
        TextCase{"42", VT_I4, S_OK, "42"}, TextCase{" -7 ", VT_I4, S_OK, "-7"},
        TextCase{"+8", VT_I4, S_OK, "8"}, TextCase{"2147483647", VT_I4, S_OK, "2147483647"},
        TextCase{"2147483648", VT_I4, DISP_E_OVERFLOW, ""}, TextCase{"-2147483648", VT_I4, S_OK, "-2147483648"},
        TextCase{"-2147483649", VT_I4, DISP_E_OVERFLOW, ""}, TextCase{"4294967295", VT_UI4, S_OK, "4294967295"},
        TextCase{"-1", VT_UI4, DISP_E_OVERFLOW, ""}, TextCase{"-0", VT_UI4, S_OK, "0"},
        TextCase{"255", VT_UI1, S_OK, "255"}, TextCase{"256", VT_UI1, DISP_E_OVERFLOW, ""},
        TextCase{"-32768", VT_I2, S_OK, "-32768"}, TextCase{"65536", VT_UI2, DISP_E_OVERFLOW, ""},
        TextCase{"18446744073709551615", VT_UI8, S_OK, "18446744073709551615"},
        TextCase{"18446744073709551616", VT_UI8, DISP_E_OVERFLOW, ""},
        TextCase{"-9223372036854775808", VT_I8, S_OK, "-9223372036854775808"},
        TextCase{"99999999999999999999", VT_I8, DISP_E_OVERFLOW, ""},
        TextCase{"1.5", VT_I4, DISP_E_TYPEMISMATCH, ""}, TextCase{"12abc", VT_I4, DISP_E_TYPEMISMATCH, ""},
        TextCase{"0x10", VT_I4, DISP_E_TYPEMISMATCH, ""}, TextCase{"", VT_I4, DISP_E_TYPEMISMATCH, ""},
        TextCase{"1.5", VT_R8, S_OK, "1.5"}, TextCase{"-2e3", VT_R8, S_OK, "-2000"},
        TextCase{"+.25", VT_R8, S_OK, "0.25"}, TextCase{"0.1", VT_R8, S_OK, "0.1"},
        TextCase{"1e400", VT_R8, DISP_E_OVERFLOW, ""}, TextCase{"-1.5e309", VT_R8, DISP_E_OVERFLOW, ""},
        TextCase{"1e-400", VT_R8, S_OK, "0"}, TextCase{"1,5", VT_R8, DISP_E_TYPEMISMATCH, ""},
        TextCase{"inf", VT_R8, DISP_E_TYPEMISMATCH, ""}, TextCase{"nan", VT_R8, DISP_E_TYPEMISMATCH, ""},
        TextCase{"1 000", VT_R8, DISP_E_TYPEMISMATCH, ""}, TextCase{"+-5", VT_R8, DISP_E_TYPEMISMATCH, ""},
        TextCase{"+-5", VT_I4, DISP_E_TYPEMISMATCH, ""},
        TextCase{"2024-01-31T08:00:00Z", VT_FILETIME, S_OK, "2024/01/31:08:00:00.000"},
        TextCase{"2024-01-31T08:00:00", VT_FILETIME, S_OK, "2024/01/31:08:00:00.000"},
        TextCase{"2024-01-31 08:00", VT_FILETIME, S_OK, "2024/01/31:08:00:00.000"},
        TextCase{"2024-01-31T10:30:00+02:30", VT_FILETIME, S_OK, "2024/01/31:08:00:00.000"},
        TextCase{"2024-01-31T03:00:00-0500", VT_FILETIME, S_OK, "2024/01/31:08:00:00.000"},
        TextCase{"2024-01-31", VT_FILETIME, S_OK, "2024/01/31:00:00:00.000"},
        TextCase{"2024-01-31T08:00:00.1239", VT_FILETIME, S_OK, "2024/01/31:08:00:00.123"},
        TextCase{"2024/01/31:08:00:00.250", VT_FILETIME, S_OK, "2024/01/31:08:00:00.250"},
        TextCase{"1601-01-01T00:00:00Z", VT_FILETIME, S_OK, "1601/01/01:00:00:00.000"},
        TextCase{"1600-12-31", VT_FILETIME, DISP_E_OVERFLOW, ""},
        TextCase{"2024-02-30", VT_FILETIME, DISP_E_TYPEMISMATCH, ""},
        TextCase{"2024-01-31T24:00:00", VT_FILETIME, DISP_E_TYPEMISMATCH, ""},
        TextCase{"31/01/2024", VT_FILETIME, DISP_E_TYPEMISMATCH, ""},
        TextCase{"yesterday", VT_FILETIME, DISP_E_TYPEMISMATCH, ""},
        TextCase{"2024-01-31T06:00:00.5Z", VT_DATE, S_OK, "2024/01/31:06:00:00.500"},
        TextCase{"31 Jan 2024", VT_DATE, DISP_E_TYPEMISMATCH, ""},
        TextCase{"a; b;;c ", VT_VECTOR | VT_LPWSTR, S_OK, "a; b; c"},
        TextCase{"{e09f9154-b6dc-4880-933b-c965a848b489}", VT_CLSID, S_OK, "{E09F9154-B6DC-4880-933B-C965A848B489}"},
        TextCase{"E09F9154-B6DC-4880-933B-C965A848B489", VT_CLSID, DISP_E_TYPEMISMATCH, ""},
        TextCase{"text", VT_UNKNOWN, DISP_E_TYPEMISMATCH, ""}, TextCase{"text", VT_BLOB, DISP_E_TYPEMISMATCH, ""},
        TextCase{"text", VT_LPSTR, DISP_E_TYPEMISMATCH, ""}));

struct ValueCase {
    // Also becomes part of the test's name, after the generator at the end of the table has
    // replaced the characters gtest does not accept.
    const char* name;
    // Not cleared after use, so rows must hold only values that own no memory, as those built by
    // make do.
    PROPVARIANT source;
    VARTYPE to;
    HRESULT hr;
    const char* shown;
};

namespace {

// Builds a value without allocating. VT_R8 and VT_DATE take their content from d, the other types
// from i, so a row for a floating type has to pass a dummy 0 for i first.
PROPVARIANT make(VARTYPE vt, long long i = 0, double d = 0)
{
    PROPVARIANT v{};
    v.vt = vt;
    switch (vt) {
    case VT_R8: v.dblVal = d; break;
    case VT_DATE: v.date = d; break;
    case VT_BOOL: v.boolVal = i ? VARIANT_TRUE : VARIANT_FALSE; break;
    // Passing -1 wraps to 18446744073709551615, the largest VT_UI8; the row "ui8 max to i4" relies
    // on it.
    case VT_UI8: v.uhVal = static_cast<unsigned long long>(i); break;
    // Sets the low half only and leaves the high half zero. The rows pass 0, which is the start of
    // 1601.
    case VT_FILETIME: v.filetime.dwLowDateTime = DWORD(i); break;
    // This relies on little-endian storage: make(VT_I4, -5) writes eight bytes, and the low four
    // read back as -5. With i left at 0, VT_UNKNOWN gets a null pointer and VT_BLOB a size of
    // zero.
    default: v.hVal = i; // the union's low bytes carry the smaller types
    }
    return v;
}

} // namespace

class BetweenValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(BetweenValues, ConvertsOrFailsWithItsHresult)
{
    const ValueCase& c = GetParam();
    // Starts as VT_EMPTY, so the failure branch can check that nothing was written to it.
    Owned dst;
    const HRESULT hr = PropVariantChangeType(&dst.v, c.source, PVCHF_DEFAULT, c.to);
    EXPECT_EQ(hresultText(hr), hresultText(c.hr)) << c.name;
    if (hr == S_OK) {
        EXPECT_EQ(dst.v.vt, c.to) << c.name;
        EXPECT_EQ(asText(dst.v), QString::fromUtf8(c.shown)) << c.name;
    } else {
        EXPECT_EQ(dst.v.vt, VT_EMPTY) << c.name;
    }
}

// Halves round to the even neighbour: 2.5 gives 2 and 3.5 gives 4. A true boolean becomes 1, not
// the stored -1. A VT_DATE counts days from 1899-12-30, and its fraction runs forward even when
// the day is negative: -1.25 is one day back, 29 December, at a quarter of the day, 06:00. Day
// -200000 falls before 1601, where FILETIME starts, and day 3000000 falls after the year 9999.
INSTANTIATE_TEST_SUITE_P(
    Table, BetweenValues,
    ::testing::Values(
        // A custom boolean field set from a VT_I4 0 stores "False".
        ValueCase{"i4 0 to bool", make(VT_I4, 0), VT_BOOL, S_OK, "False"},
        ValueCase{"i4 5 to bool", make(VT_I4, 5), VT_BOOL, S_OK, "True"},
        ValueCase{"bool to i4", make(VT_BOOL, 1), VT_I4, S_OK, "1"},
        ValueCase{"bool to ui1", make(VT_BOOL, 1), VT_UI1, S_OK, "1"},
        ValueCase{"r8 2.5 to i4 rounds to even", make(VT_R8, 0, 2.5), VT_I4, S_OK, "2"},
        ValueCase{"r8 3.5 to i4 rounds to even", make(VT_R8, 0, 3.5), VT_I4, S_OK, "4"},
        ValueCase{"r8 -0.4 to ui4", make(VT_R8, 0, -0.4), VT_UI4, S_OK, "0"},
        ValueCase{"r8 1e10 to i4", make(VT_R8, 0, 1e10), VT_I4, DISP_E_OVERFLOW, ""},
        ValueCase{"r8 0.5 to bool", make(VT_R8, 0, 0.5), VT_BOOL, S_OK, "True"},
        ValueCase{"ui8 max to i4", make(VT_UI8, -1), VT_I4, DISP_E_OVERFLOW, ""},
        ValueCase{"i4 -1 to ui4", make(VT_I4, -1), VT_UI4, DISP_E_OVERFLOW, ""},
        ValueCase{"i4 -1 to i8", make(VT_I4, -1), VT_I8, S_OK, "-1"},
        ValueCase{"ui4 7 to r8", make(VT_UI4, 7), VT_R8, S_OK, "7"},
        ValueCase{"i4 to text", make(VT_I4, -5), VT_LPWSTR, S_OK, "-5"},
        ValueCase{"r8 to text", make(VT_R8, 0, 0.1), VT_LPWSTR, S_OK, "0.1"},
        ValueCase{"bool to text", make(VT_BOOL, 1), VT_LPWSTR, S_OK, "True"},
        ValueCase{"bool to bstr", make(VT_BOOL, 0), VT_BSTR, S_OK, "False"},
        ValueCase{"empty to text", make(VT_EMPTY), VT_LPWSTR, S_OK, ""},
        ValueCase{"filetime to text", make(VT_FILETIME, 0), VT_LPWSTR, S_OK, "1601/01/01:00:00:00.000"},
        ValueCase{"filetime to i4", make(VT_FILETIME, 0), VT_I4, DISP_E_TYPEMISMATCH, ""},
        ValueCase{"i4 to filetime", make(VT_I4, 1), VT_FILETIME, DISP_E_TYPEMISMATCH, ""},
        ValueCase{"bool to filetime", make(VT_BOOL, 1), VT_FILETIME, DISP_E_TYPEMISMATCH, ""},
        ValueCase{"empty to i4", make(VT_EMPTY), VT_I4, DISP_E_TYPEMISMATCH, ""},
        // Automation dates (the column handler's VT_DATE) and FILETIMEs.
        ValueCase{"date to text", make(VT_DATE, 0, 45322.25), VT_LPWSTR, S_OK, "2024/01/31:06:00:00.000"},
        ValueCase{"date to filetime", make(VT_DATE, 0, 45322.25), VT_FILETIME, S_OK, "2024/01/31:06:00:00.000"},
        ValueCase{"date before 1899 to text", make(VT_DATE, 0, -1.25), VT_LPWSTR, S_OK, "1899/12/29:06:00:00.000"},
        ValueCase{"date before 1899 to filetime", make(VT_DATE, 0, -1.25), VT_FILETIME, S_OK,
                  "1899/12/29:06:00:00.000"},
        ValueCase{"date before 1601 to filetime", make(VT_DATE, 0, -200000), VT_FILETIME, DISP_E_OVERFLOW, ""},
        ValueCase{"date past 9999 to text", make(VT_DATE, 0, 3e6), VT_LPWSTR, DISP_E_OVERFLOW, ""},
        ValueCase{"filetime to date", make(VT_FILETIME, 0), VT_DATE, S_OK, "1601/01/01:00:00:00.000"},
        ValueCase{"date to i4", make(VT_DATE, 0, 1), VT_I4, DISP_E_TYPEMISMATCH, ""},
        ValueCase{"unknown to text", make(VT_UNKNOWN), VT_LPWSTR, DISP_E_TYPEMISMATCH, ""},
        ValueCase{"blob to text", make(VT_BLOB), VT_LPWSTR, DISP_E_TYPEMISMATCH, ""}),
    [](const ::testing::TestParamInfo<ValueCase>& info) {
        // Test names may hold only letters, digits and underscores, so "r8 2.5 to i4 rounds to
        // even" becomes "r8_2_5_to_i4_rounds_to_even". Names must still differ after this step, as
        // gtest refuses duplicates.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(PropVariantConvert, ChangesAValueInPlace)
{
    PROPVARIANT v = textValue("2024-01-31T08:00:00Z");
    // Source and destination are the same object, so the conversion has to finish reading the old
    // string before it frees and replaces it.
    ASSERT_EQ(PropVariantChangeType(&v, v, PVCHF_DEFAULT, VT_FILETIME), S_OK);
    EXPECT_EQ(v.vt, VT_FILETIME);
    ASSERT_EQ(PropVariantChangeType(&v, v, PVCHF_DEFAULT, VT_LPWSTR), S_OK);
    EXPECT_EQ(fromWide(v.pwszVal), QStringLiteral("2024/01/31:08:00:00.000"));
    PropVariantClear(&v);
}

TEST(PropVariantConvert, NarrowTextReadsAsTheAnsiCodePage)
{
    // In Windows-1252 byte 80 is the euro sign and E9 is the accented e. Read as UTF-8 or Latin-1,
    // the first byte would not give the euro sign.
    char narrow[] = "\x80 5 \xe9";
    PROPVARIANT v{};
    v.vt = VT_LPSTR;
    // Points into the local array, so v is neither cleared nor held in an Owned: a clear would try
    // to free stack memory.
    v.pszVal = narrow;
    EXPECT_EQ(asText(v), QStringLiteral(u"\u20AC 5 \u00E9"));
}

TEST(PropVariantConvert, NumbersIgnoreADecimalCommaLocale)
{
    // The checks below only prove something while the decimal mark of the locale is a comma, since
    // a parser that followed the locale would then stop at the point in "1.25".
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    Owned src, dst;
    src.v = textValue("1.25");
    ASSERT_EQ(PropVariantChangeType(&dst.v, src.v, PVCHF_DEFAULT, VT_R8), S_OK);
    EXPECT_EQ(dst.v.dblVal, 1.25);
    EXPECT_EQ(asText(dst.v), QStringLiteral("1.25"));
    Owned comma;
    comma.v = textValue("1,25");
    // The comma is refused even where the locale would allow it. The destination still holds the
    // number from the first conversion, which owns no memory.
    EXPECT_EQ(PropVariantChangeType(&dst.v, comma.v, PVCHF_DEFAULT, VT_R8), DISP_E_TYPEMISMATCH);
    Owned big;
    big.v = textValue("1.5e400");
    // Out of range must stay distinct from unreadable in this locale as well: the point has to be
    // accepted before the exponent can overflow.
    EXPECT_EQ(PropVariantChangeType(&dst.v, big.v, PVCHF_DEFAULT, VT_R8), DISP_E_OVERFLOW);
}

// --- to text ----------------------------------------------------------------

TEST(PropVariantText, BufferSizesAndResults)
{
    Owned hello;
    hello.v = textValue("Hello");
    WCHAR buf[8];
    // A short buffer gets the cut text, terminated.
    std::fill(std::begin(buf), std::end(buf), u'#');
    // The size counts the terminator, so 3 leaves room for "He" and the null.
    EXPECT_EQ(PropVariantToString(hello.v, buf, 3), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(fromWide(buf), QStringLiteral("He"));
    // The first position past the size that was given; the filler must survive, although the array
    // itself is longer.
    EXPECT_EQ(buf[3], u'#');
    // Exactly enough room for the text and its terminator.
    EXPECT_EQ(PropVariantToString(hello.v, buf, 6), S_OK);
    EXPECT_EQ(fromWide(buf), QStringLiteral("Hello"));
    // One short of the six that "Hello" needs, so four letters remain.
    EXPECT_EQ(PropVariantToString(hello.v, buf, 5), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(fromWide(buf), QStringLiteral("Hell"));
    // With no room even for a terminator, the call is a bad argument and not a short buffer.
    EXPECT_EQ(PropVariantToString(hello.v, buf, 0), E_INVALIDARG);
    EXPECT_EQ(PropVariantToString(hello.v, nullptr, 8), E_INVALIDARG);

    // A value without a text form fails with an empty buffer.
    PROPVARIANT unk{};
    unk.vt = VT_UNKNOWN;
    // Makes the first character something other than null, so the check below shows that the
    // failed call emptied the buffer.
    buf[0] = u'x';
    EXPECT_EQ(PropVariantToString(unk, buf, 8), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(buf[0], 0);

    const LPCWSTR items[] = {u"one", u"two", u"three"};
    Owned vec;
    ASSERT_EQ(InitPropVariantFromStringVector(items, 3, &vec.v), S_OK);
    LPWSTR all = nullptr;
    EXPECT_EQ(PropVariantToStringAlloc(vec.v, &all), S_OK);
    EXPECT_EQ(fromWide(all), QStringLiteral("one; two; three"));
    CoTaskMemFree(all);
    EXPECT_EQ(PropVariantToStringAlloc(unk, &all), DISP_E_TYPEMISMATCH);
    // The variable still held the address freed above; the failed call must replace it with null,
    // or a caller that frees on every path would free it twice.
    EXPECT_EQ(all, nullptr);

    FILETIME ft;
    // 2024-01-31 08:00:00.007 UTC.
    const unsigned long long ticks = 133511616000070000ull;
    // The count ends in 70000 ticks of 100 nanoseconds, which is 7 milliseconds and must be shown
    // padded as .007.
    ft.dwLowDateTime = DWORD(ticks);
    ft.dwHighDateTime = DWORD(ticks >> 32);
    Owned date;
    ASSERT_EQ(InitPropVariantFromFileTime(&ft, &date.v), S_OK);
    EXPECT_EQ(asText(date.v), QStringLiteral("2024/01/31:08:00:00.007"));
}

TEST(PropVariantText, StringWithDefaultGivesOnlyStringsOwnText)
{
    Owned s;
    s.v = textValue("");
    // Compares pointers, not text: the function returns the value's own buffer, so the result must
    // not be freed and lasts only as long as the value. An empty string is still a string and does
    // not give way to the default.
    EXPECT_EQ(PropVariantToStringWithDefault(s.v, u"dflt"), s.v.pwszVal);
    PROPVARIANT nullString{};
    // A string type with a null pointer counts as having no text, so the default is returned.
    nullString.vt = VT_LPWSTR;
    EXPECT_EQ(fromWide(PropVariantToStringWithDefault(nullString, u"dflt")), QStringLiteral("dflt"));
    // Numbers are not converted here, unlike in PropVariantToString, which would give "3".
    PROPVARIANT number = make(VT_I4, 3);
    EXPECT_EQ(fromWide(PropVariantToStringWithDefault(number, u"dflt")), QStringLiteral("dflt"));
    Owned b;
    b.v.vt = VT_BSTR;
    b.v.bstrVal = SysAllocString(u"automation");
    EXPECT_EQ(fromWide(PropVariantToStringWithDefault(b.v, u"dflt")), QStringLiteral("automation"));
}
