// The site: language selection, engX routing between engines, error
// positions and the results the Part keeps on failure.

#include "ScriptTestObjects.h"

#include <gtest/gtest.h>

using namespace tessivo::scripting;
using namespace tessivo::scripting::test;
using tessivo::platform::com::ComPtr;

struct LanguageCase {
    const char* language;
    bool hasEngine;
};

class LanguageSelection : public testing::TestWithParam<LanguageCase> {};

// Runs the same one-line script under each language name. A name with an engine must echo once and
// report nothing; a name without one must echo nothing and report exactly one error.
TEST_P(LanguageSelection, EngineOrErrorNamingTheLanguage)
{
    const LanguageCase& c = GetParam();
    SiteFixture f;
    int created = 0;
    f.site->OnCreateScriptEngine = [&](TvrtActiveScriptSite*) { ++created; };
    f.site->ScriptLanguage = c.language;
    // The cookie 7 is an arbitrary mark that has to come back in the error, which shows that the
    // event belongs to this block.
    f.site->Execute("Echo('ran')", 7);
    if (c.hasEngine) {
        EXPECT_TRUE(f.errors.empty());
        EXPECT_EQ(QStringList{"ran"}, f.recorder.echoed);
        EXPECT_EQ(1, created);
        // Another case of the same name reuses the engine and fires again.
        EXPECT_TRUE(f.site->PrepareEngine(QString(c.language).toUpper()));
        EXPECT_EQ(2, created);
        // The event has fired twice by now but there is still one engine, so the event count is no
        // measure of how many engines exist.
        EXPECT_EQ(1, f.site->Engines().Count());
    } else {
        EXPECT_TRUE(f.recorder.echoed.isEmpty());
        // ASSERT rather than EXPECT, because the lines below index the first error and must not
        // run on an empty list.
        ASSERT_EQ(1u, f.errors.size());
        EXPECT_EQ(QString("No script engine for language '%1'").arg(c.language), f.errors[0].description);
        EXPECT_EQ(7u, f.errors[0].cookie);
        EXPECT_EQ(0, f.errors[0].line);
        EXPECT_EQ(0, created);
        // PrepareEngine itself answers false without an event.
        EXPECT_FALSE(f.site->PrepareEngine(c.language));
        EXPECT_EQ(1u, f.errors.size());
        // A library in that language fails the same way, with its cookie.
        f.site->AddCodeBlock("lib", c.language, 1003, {}, "x = 1");
        ASSERT_EQ(2u, f.errors.size());
        EXPECT_EQ(1003u, f.errors[1].cookie);
    }
}

// The refused names are near misses: VBScript.Encode begins with a known name, and plain chakra is
// refused although MyChakraJS is accepted, so a partial match is not enough in either case.
INSTANTIATE_TEST_SUITE_P(Site, LanguageSelection,
                         testing::Values(LanguageCase{"JScript", true}, LanguageCase{"jscript", true},
                                         LanguageCase{"JScript9", true}, LanguageCase{"MyChakraJS", true},
                                         LanguageCase{"chakra", false}, LanguageCase{"VBScript.Encode", false},
                                         LanguageCase{"Python", false}));

// VBScript ("VBScript", "VBS", any case) is our own engine: a block that
// does not parse is refused with its line, column, source line and cookie;
// blocks that parse run, libraries before the main script, and their public
// names are found by the site. Expressions evaluate over the script's names
// and their errors carry the place of the failing part.
TEST(Site, VBScriptBlocksParseAndRun)
{
    for (const char* language : {"VBScript", "vbs", "VBSCRIPT"}) {
        SCOPED_TRACE(language);
        SiteFixture f;
        f.site->ScriptLanguage = language;
        // The stray y is on the second line at column 7, both counted from 0 and with the two
        // leading spaces included. That column and the cookie 7 are equal by chance.
        f.site->Execute("x = 1\r\n  If x y\r\n", 7);
        ASSERT_EQ(1u, f.errors.size());
        EXPECT_EQ("Expected 'Then'", f.errors[0].description);
        EXPECT_EQ(1, f.errors[0].line);
        EXPECT_EQ(7, f.errors[0].pos);
        // The source line keeps its indentation but not the CR LF that ends it.
        EXPECT_EQ("  If x y", f.errors[0].source);
        EXPECT_EQ(7u, f.errors[0].cookie);
    }
    {
        SiteFixture f;
        f.site->ScriptLanguage = "VBScript";
        f.site->AddCodeBlock("lib", "VBScript", 1000, {}, "Function Twice(x)\n  Twice = 2 * x\nEnd Function");
        EXPECT_TRUE(f.errors.empty());
        // Leaves y at 4, which the later expression y + 1 relies on to reach 5.
        f.site->Execute("y = Twice(2)\nPrivate hidden\nhidden = 1", 3);
        EXPECT_TRUE(f.errors.empty());
        ComPtr<IDispatch> d;
        // Looked up and called in other letter cases than the declaration, as VBScript names
        // ignore case.
        ASSERT_TRUE(FindScriptFunction(f.site.get(), "twice", "VBScript", &d));
        Variant result;
        ASSERT_TRUE(InvokeScriptFunction("TWICE", d.get(), {Variant::fromInt(21)}, &result));
        // Read through deref, so the check holds whether the result is a plain value or a
        // reference to one.
        EXPECT_EQ(42, result.deref().intValue());
        EXPECT_TRUE(FindScriptFunction(f.site.get(), "y", "VBScript", &d)) << "public globals are found";
        EXPECT_FALSE(FindScriptFunction(f.site.get(), "hidden", "VBScript", &d)) << "private ones are not";
        // The old text makes the next check meaningful: a failed evaluation has to clear the
        // result, not leave the previous value in it.
        Variant v = Variant::fromString("stale");
        f.site->EvaluateExpression("1 +", 0, v);
        EXPECT_TRUE(v.isEmpty());
        ASSERT_EQ(1u, f.errors.size());
        EXPECT_EQ("Expected expression", f.errors[0].description);
        f.site->EvaluateExpression("y + 1", 0, v);
        // Still one error, the one from "1 +": a successful evaluation reports nothing.
        EXPECT_EQ(1u, f.errors.size());
        EXPECT_EQ(5, v.deref().intValue());
        // The underscore continues the expression on a second line. The division sign there is at
        // column 5 after "  (3 ", so the error points at the operator, not at the start of the
        // expression.
        f.site->EvaluateExpression("(1 + 2) * _\r\n  (3 / 0)", 5, v);
        EXPECT_TRUE(v.isEmpty());
        ASSERT_EQ(2u, f.errors.size());
        EXPECT_EQ("Division by zero", f.errors[1].description);
        EXPECT_EQ(1, f.errors[1].line);
        EXPECT_EQ(5, f.errors[1].pos);
        EXPECT_EQ("  (3 / 0)", f.errors[1].source);
        EXPECT_EQ(5u, f.errors[1].cookie);
        f.site->EvaluateExpression("1 & Nope(2)", 0, v);
        ASSERT_EQ(3u, f.errors.size());
        EXPECT_EQ("Type mismatch: 'Nope'", f.errors[2].description);
        // Column 4 is where Nope begins in "1 & Nope(2)", past the operator and its spaces.
        EXPECT_EQ(4, f.errors[2].pos);
    }
    {
        // A JScript main with a VBScript library: the library runs first and
        // the main script calls its function through the global names.
        SiteFixture f;
        // No ScriptLanguage is set in this block, so the main script runs in the site's default
        // language while the library names its own.
        f.site->AddCodeBlock("lib", "VBScript", 1000, {}, "Function Greet(n)\n  Greet = \"hi \" & n\nEnd Function");
        f.site->Execute("Echo(Greet('js'))", 0);
        EXPECT_TRUE(f.errors.empty());
        EXPECT_EQ(QStringList{"hi js"}, f.recorder.echoed);
    }
}

TEST(Site, EnginesListedAndDebuggerAvailable)
{
    QStringList engines;
    GetScriptEngines(engines);
    // List equality also fixes the order of the names.
    EXPECT_EQ((QStringList{"JScript", "VBScript"}), engines);
    EXPECT_TRUE(IsScriptDebuggerAvailable());
}

TEST(Site, EngXCallsALibraryOfAnotherEngine)
{
    SiteFixture f;
    // The library asks for JScript9 while the main script keeps the default language, which puts
    // them in two separate engines, as the count at the end confirms.
    f.site->AddCodeBlock("lib", "JScript9", 1000, {}, "function fromLib(a, b) { return 'lib:' + (a + b); }");
    // The function is reached both as a bare global name and through engX, with different sums so
    // that each route shows in its own entry.
    f.site->Execute("Echo(fromLib(2, 3)); Echo(engX.fromLib(1, 1));");
    // The streamed text is evaluated only when the check fails, and then the list has an entry, so
    // errors[0] is not read from an empty list.
    EXPECT_TRUE(f.errors.empty()) << f.errors[0].description.toStdString();
    EXPECT_EQ((QStringList{"lib:5", "lib:2"}), f.recorder.echoed);
    EXPECT_EQ(2, f.site->Engines().Count());
}

// Each function returns its own number, so a call routed to the wrong one shows in the output.
// Probed are the first, the last and the pair on either side of 1000.
TEST(Site, EngXReachesTheLastOf1500Functions)
{
    SiteFixture f;
    QString lib;
    for (int i = 0; i < 1500; ++i)
        lib += QString("function f%1() { return %1; }\n").arg(i);
    f.site->AddCodeBlock("lib", "JScript9", 1000, {}, lib);
    f.site->Execute("Echo(f1499(), f0(), f999(), f1000());");
    ASSERT_TRUE(f.errors.empty()) << f.errors[0].description.toStdString();
    // One entry, since a single Echo call joins its four arguments with spaces.
    EXPECT_EQ(QStringList{"1499 0 999 1000"}, f.recorder.echoed);
}

// An engine whose script dispatch hands out identifiers of any size, to show
// that engX routes by its own table.
class OddIdDispatch : public tessivo::platform::com::ComObject<IDispatch> {
public:
    OddIdDispatch(QString name, DISPID id) : m_name(std::move(name)), m_id(id) {}
    // Looks at the first name alone and compares it with case. The identifier is written on
    // failure too, as DISPID_UNKNOWN.
    HRESULT GetIDsOfNames(const QString* names, UINT, LCID, DISPID* ids) override
    {
        *ids = names[0] == m_name ? m_id : DISPID_UNKNOWN;
        return *ids == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
    }
    // Ignores the call flags and answers with its own name, which lets the caller tell which
    // object the call ended up at. It writes to result unchecked, so callers must pass one.
    HRESULT Invoke(DISPID id, LCID, WORD, DISPPARAMS*, Variant* result, EXCEPINFO*, UINT*) override
    {
        if (id != m_id)
            return DISP_E_MEMBERNOTFOUND;
        *result = Variant::fromString(m_name);
        return S_OK;
    }

private:
    QString m_name;
    DISPID m_id;
};

// An engine that runs nothing: its methods report success, and all it contributes is the dispatch
// it was given. That lets a list of engines be filled without any script.
class FixedEngine : public ScriptEngine {
public:
    explicit FixedEngine(ComPtr<IDispatch> d) : m_d(std::move(d)) {}
    HRESULT setSite(ScriptEngineSite*) override { return S_OK; }
    HRESULT addNamedItem(const QString&, DWORD) override { return S_OK; }
    HRESULT parseScriptText(const QString&, DWORD, DWORD, Variant*) override { return S_OK; }
    HRESULT start() override { return S_OK; }
    ComPtr<IDispatch> scriptDispatch() override { return m_d; }
    void interrupt() override {}
    void close() override {}

private:
    ComPtr<IDispatch> m_d;
};

TEST(EngineGlobals, RoutesAnyIdentifierOfAnyEngine)
{
    TEnginesList engines;
    // The identifiers are a small one, large ones and a negative one, so a scheme that packs an
    // engine number and the engine's own identifier into a fixed range would fail on some of them.
    const std::vector<std::pair<QString, DISPID>> names{{"big", 1000}, {"huge", 5001}, {"negative", -7}, {"one", 1}};
    // Each name gets its own engine, labelled L0 to L3, so a call must find the right engine as
    // well as the right member.
    for (std::size_t i = 0; i < names.size(); ++i)
        engines.Add(QString("L%1").arg(i), std::make_unique<FixedEngine>(ComPtr<IDispatch>::adopt(
                                              new OddIdDispatch(names[i].first, names[i].second))));
    auto engX = ComPtr<TEngineGlobals>::adopt(new TEngineGlobals(&engines));
    for (const auto& [name, id] : names) {
        // This is the identifier engX hands out, not the engine's own. It is used for the call
        // below, and the name that comes back shows where the call arrived.
        const DISPID ours = dispIdOf(engX.get(), name);
        ASSERT_NE(DISPID_UNKNOWN, ours) << name.toStdString();
        Variant r;
        ASSERT_EQ(S_OK, invokeDispatch(engX.get(), ours, DISPATCH_METHOD, {}, &r)) << name.toStdString();
        EXPECT_EQ(name, r.stringValue());
    }
    EXPECT_EQ(DISPID_UNKNOWN, dispIdOf(engX.get(), "missing"));
    Variant r;
    // Neither 4242 nor -3 came from a lookup in this test, and both must be refused instead of
    // being passed on to an engine.
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, invokeDispatch(engX.get(), 4242, DISPATCH_METHOD, {}, &r));
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, invokeDispatch(engX.get(), -3, DISPATCH_METHOD, {}, &r));
    // engX was given the bare address of the list, so it is detached while the list still exists.
    engX->Detach();
}

TEST(EngineGlobals, ManyNamesInOneEngineKeepTheirOwnIdentifiers)
{
    // More than 999 names of one engine must not run into the next engine.
    SiteFixture f;
    QString lib;
    for (int i = 0; i < 1200; ++i)
        lib += QString("function g%1() { return 'g%1'; }\n").arg(i);
    f.site->AddCodeBlock("lib", "JScript9", 1000, {}, lib);
    // A second engine after the large one: if the identifiers of the first spilled over, other()
    // or g1199() would return the wrong name.
    f.site->AddCodeBlock("lib2", "MyChakra", 1001, {}, "function other() { return 'other'; }");
    f.site->Execute("Echo(g1199(), g0(), other())");
    ASSERT_TRUE(f.errors.empty()) << f.errors[0].description.toStdString();
    EXPECT_EQ(QStringList{"g1199 g0 other"}, f.recorder.echoed);
}

// One script failure and the place it must be reported at. Line counts from 0, the description is
// compared by its beginning, and the cookie tells the library (1000) from the main script (0).
struct ErrorCase {
    const char* name;
    const char* main;
    const char* lib;      // nullptr: none
    int line;
    const char* source;
    const char* descriptionStart;
    DWORD cookie;
};

class ErrorPositions : public testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorPositions, LineSourceDescriptionAndCookie)
{
    // The expected values are the same for both line endings, so CR LF must count as one break and
    // the CR must not show up in the reported source line.
    for (const bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CR LF" : "LF");
        auto text = [crlf](const char* s) {
            QString t = QString::fromUtf8(s);
            return crlf ? t.replace("\n", "\r\n") : t;
        };
        const ErrorCase& c = GetParam();
        SiteFixture f;
        // Added before the main script runs, since one of the cases calls into it.
        if (c.lib)
            f.site->AddCodeBlock("lib", "JScript", 1000, {}, text(c.lib));
        f.site->Execute(text(c.main), 0);
        // Exactly one error: a library that does not compile must not cause a second report when
        // the harmless main script runs after it.
        ASSERT_EQ(1u, f.errors.size());
        const auto& e = f.errors[0];
        EXPECT_EQ(c.line, e.line);
        // These JavaScript errors carry no column, unlike the VBScript ones, where pos is that of
        // the failing part.
        EXPECT_EQ(0, e.pos);
        EXPECT_EQ(QString::fromUtf8(c.source), e.source);
        EXPECT_TRUE(e.description.startsWith(c.descriptionStart)) << e.description.toStdString();
        EXPECT_EQ(c.cookie, e.cookie);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Site, ErrorPositions,
    testing::Values(
        ErrorCase{"SyntaxFirstLine", "var = 1;\nvar b = 2;", nullptr, 0, "var = 1;", "SyntaxError", 0},
        ErrorCase{"SyntaxLastLine", "var a = 1;\nvar b = 2;\nvar c = (;", nullptr, 2, "var c = (;", "SyntaxError", 0},
        ErrorCase{"RuntimeFirstLine", "null.x;\nvar b = 2;", nullptr, 0, "null.x;", "TypeError", 0},
        ErrorCase{"RuntimeLastLine", "var a = 1;\n\nthrow new Error('last');", nullptr, 2,
                  "throw new Error('last');", "Error: last", 0},
        ErrorCase{"SyntaxInLibrary", "var a = 1;", "function f() {\n  return (;\n}", 1, "  return (;",
                  "SyntaxError", 1000},
        ErrorCase{"RuntimeInLibraryCalledFromMain", "var a = 1;\nf();", "function f() {\n  undefinedName();\n}", 1,
                  "  undefinedName();", "ReferenceError", 1000},
        ErrorCase{"ThrownValue", "throw 'plain text';", nullptr, 0, "throw 'plain text';", "plain text", 0}),
    [](const testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

TEST(Site, KeptResultsOnFailure)
{
    SiteFixture f;
    f.site->Execute("function answer() { return 42; }");
    Variant v = Variant::fromString("stale");
    f.site->EvaluateExpression("answer() +", 0, v);
    EXPECT_TRUE(v.isEmpty());
    // The function defined by Execute is still there after the failed expression: 42 + 1 gives 43.
    f.site->EvaluateExpression("answer() + 1", 0, v);
    EXPECT_EQ(43, v.intValue());

    ComPtr<IDispatch> d;
    ASSERT_TRUE(FindScriptFunction(f.site.get(), "answer", "JScript", &d));
    EXPECT_EQ("42", CallScriptFunctionAsText("answer", d.get()));
    // A missing function and a null dispatch both give empty text, not a failure the caller would
    // have to handle.
    EXPECT_EQ("", CallScriptFunctionAsText("missing", d.get()));
    EXPECT_EQ("", CallScriptFunctionAsText("answer", nullptr));
    EXPECT_FALSE(FindScriptFunction(f.site.get(), "missing", "JScript", &d));
    // The failed lookups are handed the same pointer as the good one, so the function is looked up
    // anew before d is used again.
    EXPECT_FALSE(FindScriptFunction(f.site.get(), "answer", "VBScript", &d));
    // The script dispatch answers only the script's own names.
    ASSERT_TRUE(FindScriptFunction(f.site.get(), "answer", "JScript", &d));
    EXPECT_EQ(DISPID_UNKNOWN, dispIdOf(d.get(), "Echo"));
    EXPECT_EQ(DISPID_UNKNOWN, dispIdOf(d.get(), "Math"));

    // A made-up non-null value that is not dereferenced. It shows that an unknown name sets the
    // pointer to null while still returning S_OK, so callers have to test the pointer and not the
    // result code.
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(S_OK, f.site->GetItemInfo("nobody", SCRIPTINFO_IUNKNOWN, &object));
    EXPECT_EQ(nullptr, object);
    // Item names ignore case: the object was added as "host".
    EXPECT_EQ(S_OK, f.site->GetItemInfo("HOST", SCRIPTINFO_IUNKNOWN, &object));
    ASSERT_NE(nullptr, object);
    // The caller owns the reference it was given and has to release it.
    object->Release();
}

TEST(Site, InvokeScriptFunctionPassesArgumentsInOrder)
{
    SiteFixture f;
    f.site->Execute("function join(a, b, c) { return [a, b, c].join('|'); }");
    ComPtr<IDispatch> d;
    ASSERT_TRUE(FindScriptFunction(f.site.get(), "join", "jscript", &d));
    Variant r;
    // Three different types make a swap visible. DISPPARAMS stores arguments last first, so a
    // missing reversal would give "true|b|1".
    ASSERT_TRUE(InvokeScriptFunction("join", d.get(), {Variant::fromInt(1), Variant::fromString("b"), Variant::fromBool(true)}, &r));
    EXPECT_EQ("1|b|true", r.stringValue());
    f.site->Execute("function boom() { throw new Error('bad'); }");
    QString error;
    // boom was defined after d was fetched, so the same dispatch must also find names that later
    // scripts add.
    EXPECT_FALSE(InvokeScriptFunction("boom", d.get(), {}, &r, &error));
    EXPECT_EQ("Error: bad", error);
}

TEST(Site, VisibleOnlyItemKeepsItsMembersOffTheGlobals)
{
    SiteFixture f(true);
    // typeof gives "undefined" for a missing name where a plain call would throw, and host.Echo
    // carries the answer out.
    f.site->Execute("host.Echo(typeof Echo)");
    EXPECT_TRUE(f.errors.empty());
    EXPECT_EQ(QStringList{"undefined"}, f.recorder.echoed);
}

TEST(Window, HandleOrNone)
{
    TvrtActiveScriptWindow w;
    // Starts non-zero to show that a window without a handle overwrites it with 0 and returns
    // S_FALSE.
    HWND h = 5;
    EXPECT_EQ(S_FALSE, w.GetWindow(&h));
    EXPECT_EQ(0u, h);
    w.WindowHandle = 77;
    EXPECT_EQ(S_OK, w.GetWindow(&h));
    EXPECT_EQ(77u, h);
}

// The narrower automation types reach JavaScript as the numbers they hold:
// Currency as its value, not its count of ten-thousandths.
TEST(Site, NarrowVariantTypesReachJavaScriptAsNumbers)
{
    struct Case {
        Variant value;
        const char* shown;
    };
    // Currency is held as a count of ten-thousandths: 12345 must arrive as 1.2345 and -50000000 as
    // -5000.
    const Case cases[] = {{Variant::fromI2(-5), "number -5"},
                          {Variant::fromUI1(200), "number 200"},
                          {Variant::fromR4(0.5f), "number 0.5"},
                          {Variant::fromCurrency(12345), "number 1.2345"},
                          {Variant::fromCurrency(-50000000), "number -5000"}};
    for (const Case& c : cases) {
        SiteFixture f;
        // The value goes in natively and the script reads it through the Value getter, so nothing
        // but the conversion to JavaScript is exercised.
        f.recorder.stored = c.value;
        f.site->Execute("Echo(typeof Value + ' ' + Value)");
        EXPECT_TRUE(f.errors.empty());
        EXPECT_EQ(QStringList{c.shown}, f.recorder.echoed);
    }
}
