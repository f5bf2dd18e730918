// The Dispatch bridge of the JavaScript engine, one script per behaviour.

#include "ScriptTestObjects.h"

#include <gtest/gtest.h>

using namespace tessivo::scripting;
using namespace tessivo::scripting::test;

// Runs short scripts against the native test objects and compares what they echo with the expected
// text. Values cross in both directions: scripts read, set and call native members, and native
// code calls script functions back. Errors that reach the site fail a parameterised case, so
// scripts that provoke one catch it themselves. Two separate tests look at the native side, for a
// date received and for an uncaught exception.
struct BridgeCase {
    // Becomes part of the test's name, so it must be unique in the list and made of letters and
    // digits.
    const char* name;
    const char* script;
    const char* echoed; // lines joined by '\n'
};

class Bridge : public testing::TestWithParam<BridgeCase> {};

TEST_P(Bridge, ScriptSeesNativeObjects)
{
    // Needed before Execute because the ActiveXObject case creates this class by name. That script
    // spells it in lower case, so the lookup has to ignore case.
    registerScriptClass("Tessivo.BridgeTest", [] { return makeCollection({"x", "y"}); });
    SiteFixture f;
    f.site->Execute(GetParam().script);
    unregisterScriptClass("Tessivo.BridgeTest");
    // Adds a failure without leaving the test, so the echoed lines are still compared and both
    // differences show.
    for (const auto& e : f.errors)
        ADD_FAILURE() << "error at line " << e.line << ": " << e.description.toStdString();
    EXPECT_EQ(QString::fromUtf8(GetParam().echoed), f.recorder.echoed.join('\n'));
}

// In the VBArray case the bounds are 1 to 2 and 0 to 2. The first index runs fastest in toArray,
// giving 10,20,11,21,12,22, and getItem(2, 1) is 21. Row 3 lies above the upper bound 2, hence the
// RangeError. In the Put case 2 + 1 echoes 3, which shows that the number came back as a number
// and not as text, which would give 21. DateToScript adds 1 to getMonth because script months
// count from 0.
INSTANTIATE_TEST_SUITE_P(
    Site, Bridge,
    testing::Values(
        BridgeCase{"Get", "Echo(Value); Echo(host.Value)", "initial\ninitial"},
        BridgeCase{"Put", "Value = 'one'; Echo(Value); host.Value = 2; Echo(host.Value + 1)", "one\n3"},
        BridgeCase{"Method", "Echo(Add(2, 3), host.Add(0.5, 1))", "5 1.5"},
        BridgeCase{"MethodAsValue", "var add = host.Add; Echo(add(1, 1))", "2"},
        BridgeCase{"DefaultMember", "var c = Items; Echo(c(0), c(2), c.Item(1), c.Count)", "a c b 3"},
        BridgeCase{"ObjectAsText", "Echo('' + Items.Count)", "3"},
        BridgeCase{"Enumerator",
                   "var s = ''; for (var e = new Enumerator(Items); !e.atEnd(); e.moveNext()) s += e.item();"
                   "var e2 = new Enumerator(Items); e2.moveNext(); e2.moveFirst(); Echo(s, e2.item());"
                   "var n = 0; for (var e3 = new Enumerator([4, 5]); !e3.atEnd(); e3.moveNext()) n += e3.item(); Echo(n)",
                   "abc a\n9"},
        BridgeCase{"VBArray",
                   "var a = new VBArray(Grid); Echo(a.dimensions(), a.lbound(1), a.ubound(1), a.lbound(2), a.ubound(2));"
                   "Echo(a.getItem(2, 1), a.toArray().join(','));"
                   "try { a.getItem(3, 0); } catch (e) { Echo(e.name); }",
                   "2 1 2 0 2\n21 10,20,11,21,12,22\nRangeError"},
        BridgeCase{"VBArrayBackToNative", "Echo(ArrayInfo(Grid))", "2,10,20,11,21,12,22"},
        BridgeCase{"DateToScript",
                   "var d = When; Echo(d instanceof Date, d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(),"
                   " d.getMinutes(), d.getSeconds())",
                   "True 2021 3 4 5 6 7"},
        BridgeCase{"Callback", "Echo(Call(function (x) { return x * 2; }, 21))", "42"},
        BridgeCase{"CallbackSeesObjectsAgain", "var o = {k: 'v'}; Echo(Call(function (x) { return x === o; }, o))",
                   "True"},
        BridgeCase{"NativeExceptionInScript", "try { Fail(); } catch (e) { Echo(e.message); }", "native failure text"},
        BridgeCase{"ScriptExceptionInNative",
                   "try { Call(function () { throw new Error('boom'); }, 0); } catch (e) { Echo(e.message); }",
                   "callback failed: Error: boom"},
        BridgeCase{"UnknownMember", "try { host.Nope(); } catch (e) { Echo(e instanceof TypeError || e instanceof Error); }",
                   "True"},
        BridgeCase{"ActiveXObject", "var c = new ActiveXObject('tessivo.bridgetest'); Echo(c.Count, c(1))", "2 y"},
        BridgeCase{"ActiveXObjectUnknown",
                   "try { new ActiveXObject('Scripting.Spreadsheet'); } catch (e) { Echo(e.message); }",
                   "Cannot create object 'Scripting.Spreadsheet': no such class"}),
    [](const testing::TestParamInfo<BridgeCase>& i) { return std::string(i.param.name); });

TEST(BridgeDates, ScriptDateReachesNativeAsDate)
{
    SiteFixture f;
    // Month 0 is January, so the expected text has 01. The script builds the date in local time,
    // and the same clock time must arrive, with no shift to UTC.
    f.site->Execute("When = new Date(2020, 0, 2, 3, 4, 5)");
    ASSERT_TRUE(f.errors.empty());
    // The type is checked apart from the text, since a string could read the same as the date.
    EXPECT_EQ(VarType::Date, f.recorder.lastDate.type());
    EXPECT_EQ("2020-01-02T03:04:05", f.recorder.lastDate.toText());
}

TEST(BridgeErrors, UncaughtNativeExceptionReachesOnErrorWithItsText)
{
    SiteFixture f;
    f.site->Execute("var a = 1;\nFail();");
    // Fatal on purpose: the next lines index errors[0], which must exist.
    ASSERT_EQ(1u, f.errors.size());
    EXPECT_TRUE(f.errors[0].description.contains("native failure text")) << f.errors[0].description.toStdString();
    // Lines count from 0, so Fail() on the second line of the script is reported as 1.
    EXPECT_EQ(1, f.errors[0].line);
}
