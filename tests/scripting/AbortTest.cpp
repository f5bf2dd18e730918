// Stopping a run from another thread: in script code, in a pause and in a
// native member; no error event, and a new site runs afterwards.

#include "ScriptTestObjects.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <thread>

using namespace tessivo::scripting;
using namespace tessivo::scripting::test;

// Stops a running script from a second thread and checks what is left behind. The parameterised
// test runs each script of an AbortCase on the test's own thread while a helper thread sleeps and
// then calls AbortScript. Two further tests stop a native member known to be running and a script
// function called from native code. The helper is joined before results are read, because it uses
// a plain pointer to the site.
struct AbortCase {
    const char* name;
    const char* script;
    bool eventLoop; // a QCoreApplication on the site's thread
};

class Abort : public testing::TestWithParam<AbortCase> {};

TEST_P(Abort, StopsWithoutErrorAndANewSiteRuns)
{
    std::unique_ptr<QCoreApplication> app;
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    // Without an application object the pause has to be stoppable with no Qt event loop, so both
    // kinds of case are run.
    if (GetParam().eventLoop)
        app = std::make_unique<QCoreApplication>(argc, argv);
    QElapsedTimer timer;
    timer.start();
    {
        SiteFixture f;
        TvrtActiveScriptSite* site = f.site.get();
        std::thread stopper([site] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            site->AbortScript();
        });
        // The extra Echo shows whether the script went on past the stop: a loop or pause that
        // merely ended would record 'after'.
        f.site->Execute(QString::fromUtf8(GetParam().script) + "\nEcho('after')");
        stopper.join();
        // The streamed text is evaluated only when the check fails, so errors[0] is not touched
        // while the list is empty.
        EXPECT_TRUE(f.errors.empty()) << f.errors[0].description.toStdString();
        EXPECT_TRUE(f.recorder.echoed.isEmpty());
        EXPECT_TRUE(f.site->Aborted());
        EXPECT_EQ(0, f.site->Engines().Count()) << "the engines close once the call has unwound";
        // The site runs nothing more.
        f.site->Execute("Echo('again')");
        EXPECT_TRUE(f.recorder.echoed.isEmpty());
        // Starts as 1 so that an empty result proves the call cleared it; an untouched variable
        // would still hold 1.
        Variant v = Variant::fromInt(1);
        f.site->EvaluateExpression("1 + 1", 0, v);
        EXPECT_TRUE(v.isEmpty());
    }
    // Far below the 60 seconds of Sleep(60000), so a pause that ran to its end fails here.
    EXPECT_LT(timer.elapsed(), 20000);
    // The stop belongs to one site: a second one in the same process must still run scripts.
    SiteFixture next;
    next.site->Execute("Echo('new site')");
    EXPECT_EQ(QStringList{"new site"}, next.recorder.echoed);
}

// In EndlessLoopCaught a stop that arrived as an ordinary exception would be swallowed by the
// inner catch, and the outer loop would go on for ever. InCallback makes the stop pass from the
// inner function through the native Call member to the outer script.
INSTANTIATE_TEST_SUITE_P(Site, Abort,
                         testing::Values(AbortCase{"EndlessLoop", "while (true) {}", false},
                                         AbortCase{"EndlessLoopCaught", "while (true) { try { while (true) {} } catch (e) {} }", false},
                                         AbortCase{"PauseWithoutEventLoop", "Sleep(60000)", false},
                                         AbortCase{"PauseWithEventLoop", "Sleep(60000)", true},
                                         AbortCase{"NativeMember", "Spin()", false},
                                         AbortCase{"InCallback", "Call(function () { while (true) {} }, 0)", false}),
                         [](const testing::TestParamInfo<AbortCase>& i) { return std::string(i.param.name); });

TEST(Abort, NativeMemberSeesTheFlag)
{
    SiteFixture f;
    TvrtActiveScriptSite* site = f.site.get();
    std::atomic<bool>& spinning = f.recorder.spinning;
    std::thread stopper([site, &spinning] {
        // Only a stop that comes while the member runs shows it polling; a
        // slow start (sanitizers, a loaded machine) must not stop it first.
        for (int i = 0; i < 2000 && !spinning; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Reached once spinning is set, or after 2000 waits of 10 ms, about 20 seconds, so the
        // stop is requested even if the flag never appears.
        site->AbortScript();
    });
    f.site->Execute("Spin()");
    stopper.join();
    EXPECT_TRUE(f.recorder.spunUntilStopped);
    EXPECT_TRUE(f.errors.empty());
}

TEST(Abort, CallFromOutsideStopsAndEnginesCloseAfterwards)
{
    SiteFixture f;
    f.site->Execute("function loop() { while (true) {} }");
    tessivo::platform::com::ComPtr<IDispatch> d;
    // Must come before the thread starts: a fatal assertion returns from the test, and destroying
    // a thread that is still joinable ends the process.
    ASSERT_TRUE(FindScriptFunction(f.site.get(), "loop", "JScript", &d));
    TvrtActiveScriptSite* site = f.site.get();
    std::thread stopper([site] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        site->AbortScript();
    });
    bool ok = true;
    {
        // The inner block ends this scope before the engine count is read, since the engines are
        // expected to be closed only after the call has unwound.
        TvrtActiveScriptSite::CallScope scope(f.site.get());
        ok = InvokeScriptFunction("loop", d.get(), {}, nullptr);
    }
    stopper.join();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(f.errors.empty());
    EXPECT_EQ(0, f.site->Engines().Count());
    EXPECT_EQ("", CallScriptFunctionAsText("loop", d.get())) << "a closed engine answers nothing";
}
