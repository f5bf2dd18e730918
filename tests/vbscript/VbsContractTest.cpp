// The script site's contract with a VBScript engine: engX routes names to
// the engine that defines them, both ways between JScript and VBScript; a
// second PrepareEngine of the language reuses the engine and fires the
// event again; a stop answers the engines' polls with S_FALSE and reports
// nothing; GetItemInfo of an unknown name is S_OK with no object;
// CallScriptFunctionAsText of a missing function is empty; an expression
// that does not parse clears the result.

#include "tests/scripting/ScriptTestObjects.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tessivo::scripting;
using namespace tessivo::scripting::test;
using tessivo::platform::com::ComPtr;

TEST(VbsConformanceContract, EngXRoutesBothWaysThroughTheDefiningEngine)
{
    SiteFixture f;
    f.site->AddCodeBlock("vbs", "VBScript", 1000, {}, "Function Twice(x)\n  Twice = 2 * x\nEnd Function");
    f.site->AddCodeBlock("js", "JScript", 1001, {}, "function plus1(x) { return x + 1; }");
    // A VBScript main reaches the JScript function and a JScript evaluation
    // the VBScript one, by name and through engX.
    f.site->ScriptLanguage = "VBScript";
    f.site->Execute("Echo engX.plus1(Twice(3))\nEcho plus1(1)", 0);
    ASSERT_TRUE(f.errors.empty()) << f.errors[0].description.toStdString();
    EXPECT_EQ((QStringList{"7", "2"}), f.recorder.echoed);
    f.site->ScriptLanguage = "JScript";
    Variant v;
    f.site->EvaluateExpression("engX.Twice(engX.plus1(4))", 0, v);
    EXPECT_EQ(10, v.deref().intValue());

    // engX's identifier of a name reaches the engine that defines it: the
    // same identifier twice, different ones for names of different engines,
    // and an unknown name none.
    ComPtr<IDispatch> engX;
    ASSERT_EQ(S_OK, f.site->GetItemInfo("engX", SCRIPTINFO_IUNKNOWN, reinterpret_cast<IUnknown**>(&engX)));
    ASSERT_TRUE(engX);
    const DISPID twice = dispIdOf(engX.get(), "twice");
    const DISPID plus = dispIdOf(engX.get(), "plus1");
    ASSERT_NE(DISPID_UNKNOWN, twice);
    ASSERT_NE(DISPID_UNKNOWN, plus);
    EXPECT_NE(twice, plus);
    EXPECT_EQ(twice, dispIdOf(engX.get(), "TWICE"));
    EXPECT_EQ(DISPID_UNKNOWN, dispIdOf(engX.get(), "nowhere"));
    Variant r;
    ASSERT_EQ(S_OK, invokeDispatch(engX.get(), twice, DISPATCH_METHOD, {Variant::fromInt(21)}, &r));
    EXPECT_EQ(42, r.deref().intValue());
    ASSERT_EQ(S_OK, invokeDispatch(engX.get(), plus, DISPATCH_METHOD, {Variant::fromInt(41)}, &r));
    EXPECT_EQ(42, r.deref().intValue());
}

TEST(VbsConformanceContract, SecondPrepareReusesTheEngine)
{
    SiteFixture f;
    int created = 0;
    f.site->OnCreateScriptEngine = [&](TvrtActiveScriptSite*) { ++created; };
    f.site->ScriptLanguage = "VBScript";
    f.site->Execute("Dim kept\nkept = 5", 0);
    ASSERT_TRUE(f.site->PrepareEngine("vbscript"));
    EXPECT_EQ(2, created);
    EXPECT_EQ(1, f.site->Engines().Count());
    f.site->ScriptLanguage = "VBSCRIPT";
    Variant v;
    f.site->EvaluateExpression("kept", 0, v);
    EXPECT_EQ(5, v.deref().intValue()) << "the same engine, with its state";
}

TEST(VbsConformanceContract, AbortAnswersStopAndReportsNothing)
{
    SiteFixture f;
    f.site->ScriptLanguage = "VBScript";
    EXPECT_EQ(S_OK, f.site->QueryContinue());
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        f.site->AbortScript();
    });
    f.site->Execute("Do\n  x = x + 1\nLoop", 0);
    stopper.join();
    EXPECT_EQ(S_FALSE, f.site->QueryContinue());
    EXPECT_TRUE(f.errors.empty()) << "a stopped run raises no error event";
    f.site->Execute("y = 1 / 0", 0);
    EXPECT_TRUE(f.errors.empty()) << "the site runs nothing more";
}

TEST(VbsConformanceContract, UnknownItemMissingFunctionAndFailedExpression)
{
    SiteFixture f;
    f.site->ScriptLanguage = "VBScript";
    f.site->Execute("Function Answer\n  Answer = 42\nEnd Function", 0);
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(S_OK, f.site->GetItemInfo("nobody", SCRIPTINFO_IUNKNOWN, &object));
    EXPECT_EQ(nullptr, object);

    ComPtr<IDispatch> d;
    ASSERT_TRUE(FindScriptFunction(f.site.get(), "answer", "VBScript", &d));
    EXPECT_EQ("42", CallScriptFunctionAsText("Answer", d.get()));
    EXPECT_EQ("", CallScriptFunctionAsText("Missing", d.get()));
    EXPECT_FALSE(FindScriptFunction(f.site.get(), "Missing", "VBScript", &d));

    Variant v = Variant::fromString("stale");
    f.site->EvaluateExpression("Answer +", 0, v);
    EXPECT_TRUE(v.isEmpty());
    ASSERT_EQ(1u, f.errors.size());
    EXPECT_EQ(1023, f.site->LastScriptError.number);
    EXPECT_EQ("VBScript compilation error", f.site->LastScriptError.source);
    f.site->EvaluateExpression("Answer + 1", 0, v);
    EXPECT_EQ(43, v.deref().intValue());
}
