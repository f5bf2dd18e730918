// Script functions called under a time-out: loads, default names, runaway
// and hostile functions, abandoned workers, and the queued-task thread.
// Time-outs are short and only their outcome is checked, never a duration.

#include "scripting/dispatch/DispatchObject.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/model/QuorObject.h"
#include "scripting/processors/ScriptProcessor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <condition_variable>
#include <mutex>

using namespace tessivo;
using namespace tessivo::scripting;
using platform::com::ComPtr;

namespace {

// Long enough that a sound call on a fresh worker ends in time on a loaded
// machine under the sanitizers; the stuck calls wait it out.
constexpr int TestTimeOut = 3000;

const char* const MainCode = R"(
this.loads = (this.loads || 0) + 1;
function S() { return "ok"; }
function A() { return "A" + loads; }
function B() { return "B" + loads; }
function Loop() { for (;;) {} }
function Alloc() { var a = [], s = "xy"; for (;;) { a.push(s); s = s + s; } }
function Deep() { return Deep() + 1; }
function Huge() { var s = "x"; while (s.length < 50 * 1024 * 1024) s += s; return s; }
function Boom() { throw new Error("Boom here"); }
// A year, in the longest pauses Sleep takes.
function Nap() { for (var i = 0; i < 15; ++i) quor.Sleep(2147483647); return "woke"; }
function Hang() { Gate.Wait(); return "released"; }
function Pair(a, b) { return a + "|" + b; }
)";

// A wait that no interrupt ends: only Open releases it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void Open()
    {
        std::lock_guard<std::mutex> l(m);
        open = true;
        cv.notify_all();
    }
};

ComPtr<IDispatch> makeGate(const std::shared_ptr<Gate>& gate)
{
    std::vector<DispatchMember> m;
    m.push_back({"Wait", {}, {}, [gate](MemberCall&) {
                     std::unique_lock<std::mutex> l(gate->m);
                     gate->cv.wait(l, [&] { return gate->open; });
                     return S_OK;
                 }});
    return DispatchObject::create("Gate", std::move(m));
}

// The root object follows the processor's site, as a tool's processor does.
class RootProcessor : public TCustomScriptProcessor {
public:
    RootProcessor(bool ownThread, int timeOut)
        : TCustomScriptProcessor(ownThread, timeOut), root(ComPtr<TQuorObject>::adopt(new TQuorObject({})))
    {
        root->Interactive = false;
        AddNamedObject(QStringLiteral("quor"), root.get());
    }
    void CreateSite() override
    {
        TCustomScriptProcessor::CreateSite();
        root->Site = Site.get();
    }
    ComPtr<TQuorObject> root;
};

struct Fixture {
    TActiveScriptsList list;
    TActiveScript* main = nullptr;
    std::unique_ptr<QCoreApplication> app;
    int argc = 1;
    char arg0[5] = "test";
    char* argv[2] = {arg0, nullptr};

    explicit Fixture(bool eventLoop = true)
    {
        if (eventLoop)
            app = std::make_unique<QCoreApplication>(argc, argv);
        main = list.GetScript(list.AddScript(QStringLiteral("Main"), QStringLiteral("JScript"), QString::fromUtf8(MainCode)));
    }
};

QString call(TCustomScriptProcessor& p, const TActiveScript* s, const QString& function, bool* ok = nullptr,
             std::vector<Variant> args = {})
{
    ComPtr<IDispatch> cache;
    Variant result;
    const bool r = p.CallScriptFunction(s, args, cache, result, function);
    if (ok)
        *ok = r;
    QString text;
    ScriptResultToText(result, text);
    return r ? text : QStringLiteral("failed: ") + p.LastError;
}

class BothModes : public testing::TestWithParam<bool> {};

// A loop stopped at the time-out; the next call loads the script again.
TEST_P(BothModes, RunawayLoopStopsAndNextCallReloads)
{
    Fixture f;
    TCustomScriptProcessor p(GetParam(), TestTimeOut);
    EXPECT_EQ(call(p, f.main, "S"), "ok");
    bool ok = true;
    const QString loop = call(p, f.main, "Loop", &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(loop.contains("did not end")) << qPrintable(loop);
    EXPECT_EQ(p.AbandonedCount(), 0) << "an interrupted loop ends within the grace time";
    EXPECT_EQ(call(p, f.main, "S"), "ok");
    EXPECT_EQ(p.ScriptLoads(), 2);
}

// One site per processor: a script's global code runs once for many
// functions and calls, and arguments arrive in order.
TEST_P(BothModes, GlobalCodeRunsOnceAcrossFunctions)
{
    Fixture f;
    TCustomScriptProcessor p(GetParam(), TestTimeOut);
    ComPtr<IDispatch> cache;
    Variant result;
    ASSERT_TRUE(p.CallScriptFunction(f.main, {}, cache, result, "A"));
    EXPECT_EQ(result.toText(), "A1");
    ASSERT_TRUE(cache) << "the serving dispatch is handed back";
    ASSERT_TRUE(p.CallScriptFunction(f.main, {}, cache, result, "B"));
    EXPECT_EQ(result.toText(), "B1");
    // Without a cached dispatch the loaded script is found in its engine.
    EXPECT_EQ(call(p, f.main, "A"), "A1");
    EXPECT_EQ(call(p, f.main, "Pair", nullptr, {Variant::fromString("x"), Variant::fromInt(2)}), "x|2");
    EXPECT_EQ(p.ScriptLoads(), 1);
}

// An empty name calls the function named like the script, folders cut.
TEST_P(BothModes, DefaultFunctionIsTheScriptsName)
{
    Fixture f;
    const int i = f.list.AddScript(QStringLiteral("Texts\\Upper"), QStringLiteral("JScript"),
                                   QStringLiteral("function Upper() { return 'U'; }"));
    const int j = f.list.AddScript(QStringLiteral("Lib:Lower"), QStringLiteral("JScript"),
                                   QStringLiteral("function Lower() { return 'l'; }"));
    TCustomScriptProcessor p(GetParam(), TestTimeOut);
    EXPECT_EQ(call(p, f.list.GetScript(i), QString()), "U");
    EXPECT_EQ(call(p, f.list.GetScript(j), QString()), "l");
    EXPECT_EQ(DefaultScriptFunctionName("a\\b:c\\Name"), "Name");
}

// Hostile functions each fail their call, and the processor answers the
// next call as before.
TEST_P(BothModes, HostileFunctionsFailAndTheNextCallWorks)
{
    Fixture f;
    struct Case {
        const char* function;
        const char* why; // part of LastError
        std::size_t heapLimit = DefaultScriptHeapLimit;
        int timeOut = TestTimeOut;
    } cases[] = {
        {"Alloc", "", std::size_t(32) << 20},
        {"Deep", ""},
        // Making 50 MB takes a while under the sanitizers: time enough.
        {"Huge", "longer than", DefaultScriptHeapLimit, 60000},
        {"Boom", "Boom here"},
        {"Nap", "did not end"},
        {"Missing", "no function"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        RootProcessor p(GetParam(), c.timeOut);
        p.HeapLimit = c.heapLimit;
        QStringList log;
        p.OnRunLog = [&log](const QString& line) { log.append(line); };
        bool ok = true;
        const QString text = call(p, f.main, c.function, &ok);
        EXPECT_FALSE(ok) << qPrintable(text);
        EXPECT_TRUE(text.contains(c.why)) << qPrintable(text);
        EXPECT_EQ(call(p, f.main, "S"), "ok");
        EXPECT_EQ(p.AbandonedCount(), 0);
        if (std::string(c.function) == "Boom") {
            // The script error went to the run log once, with the function's name.
            ASSERT_EQ(log.filter("Boom here").size(), 1) << qPrintable(log.join('\n'));
            EXPECT_TRUE(log.filter("Boom here").value(0).contains("function Boom"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, BothModes, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "OwnThread" : "Watching"; });

// A native wait that ignores interrupts: the worker is abandoned after the
// grace time (never killed), the next call works on a new worker; after
// four such workers the processor refuses; the process ends cleanly while
// they are still blocked. Run in a child process, which exits with them.
TEST(Abandon, StuckWorkersAreDetachedCountedAndBounded)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Fixture f;
            auto gate = std::make_shared<Gate>();
            auto p = std::make_unique<TCustomScriptProcessor>(true, TestTimeOut);
            p->GraceMs = 100;
            p->AddNamedObject("Gate", makeGate(gate).get());
            const auto check = [](bool good, const char* what) {
                if (!good) {
                    std::fprintf(stderr, "FAILED: %s\n", what);
                    std::_Exit(3);
                }
            };
            bool ok = true;
            call(*p, f.main, "Hang", &ok);
            check(!ok && p->AbandonedCount() == 1, "first stuck call abandoned");
            check(call(*p, f.main, "S") == "ok", "next call answers");
            for (int i = 0; i < 3; ++i)
                call(*p, f.main, "Hang", &ok);
            check(p->AbandonedCount() == MaxAbandonedWorkers, "four abandoned");
            const QString refused = call(*p, f.main, "S", &ok);
            check(!ok && refused.contains(ProcessorStoppedText), "fifth call refused");
            p.reset();
            std::fprintf(stderr, "clean end\n");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "clean end");
}

// A worker that is abandoned and later released ends by itself and never
// answers a later call.
TEST(Abandon, ReleasedWorkerNeverSignalsALaterCall)
{
    Fixture f;
    auto gate = std::make_shared<Gate>();
    TCustomScriptProcessor p(true, TestTimeOut);
    p.GraceMs = 50;
    p.AddNamedObject("Gate", makeGate(gate).get());
    bool ok = true;
    call(p, f.main, "Hang", &ok);
    ASSERT_FALSE(ok);
    ASSERT_EQ(p.AbandonedCount(), 1);
    gate->Open();
    // The released call returns "released" into nothing; every later call
    // gets its own answer.
    for (const char* fn : {"A", "B", "S", "Hang"})
        EXPECT_EQ(call(p, f.main, fn), fn == std::string("S") ? QString("ok")
                                       : fn == std::string("Hang") ? QString("released")
                                                                   : QString(fn) + "1");
}

// The library a script includes is added to the site once.
TEST(Includes, LibraryAddedOncePerSite)
{
    Fixture f;
    TActiveScriptsList libs;
    f.list.Libraries = &libs;
    libs.AddScript("Lib", "JScript", "this.libLoads = (this.libLoads || 0) + 1; function Twice(x) { return x + x; }");
    const int i = f.list.AddScript("User", "JScript", "function User() { return Twice('ab') + libLoads; }");
    f.list.GetScript(i)->GetIncludes().append("Lib");
    f.main->GetIncludes().append("lib");
    TCustomScriptProcessor p(true, TestTimeOut);
    EXPECT_EQ(call(p, f.list.GetScript(i), QString()), "abab1");
    EXPECT_EQ(call(p, f.main, "S"), "ok");
    EXPECT_EQ(call(p, f.list.GetScript(i), QString()), "abab1");
    ASSERT_TRUE(p.Included);
    EXPECT_EQ(p.Included->size(), 1);
    f.list.Libraries = nullptr;
}

// The walk a run and a processor share: depth first, each name once (a
// cycle ends), unknown names skipped, and a chain too deep stops it.
TEST(Includes, WalkOrderCyclesAndDepth)
{
    TActiveScriptsList list, libs;
    list.Libraries = &libs;
    libs.Libraries = &libs;
    libs.AddScript("A", "JScript", "");
    libs.AddScript("B", "JScript", "");
    libs.AddScript("C", "JScript", "");
    libs.GetScript(0)->GetIncludes() << "B" << "missing";
    libs.GetScript(1)->GetIncludes() << "C" << "a";
    const int user = list.AddScript("User", "JScript", "");
    list.GetScript(user)->GetIncludes() << "A" << "C" << "B";
    QStringList added, order;
    TIncludeTooDeep tooDeep;
    EXPECT_TRUE(WalkIncludedLibraries(
        list.GetScript(user), added, [&](TActiveScript* l) { return order.append(l->name), true; }, &tooDeep));
    EXPECT_EQ(order, (QStringList{"C", "B", "A"}));
    EXPECT_EQ(added, (QStringList{"A", "B", "C"}));

    TActiveScriptsList chain;
    chain.Libraries = &chain;
    for (int i = 0; i <= MaxIncludeDepth + 1; ++i) {
        chain.AddScript(QString("L%1").arg(i), "JScript", "");
        if (i > 0)
            chain.GetScript(i - 1)->GetIncludes() << QString("L%1").arg(i);
    }
    added.clear();
    int calls = 0;
    EXPECT_FALSE(WalkIncludedLibraries(chain.GetScript(0), added, [&](TActiveScript*) { return ++calls, true; },
                                       &tooDeep));
    EXPECT_EQ(calls, 0) << "nothing runs from a chain that is too deep";
    ASSERT_TRUE(tooDeep.library);
    EXPECT_EQ(tooDeep.library->name, QString("L%1").arg(MaxIncludeDepth + 1));
    EXPECT_EQ(tooDeep.includer->name, QString("L%1").arg(MaxIncludeDepth));
    list.Libraries = nullptr;
}

// ---- Queued tasks

struct RecordingTask : TCustomScriptProcessorTask {
    explicit RecordingTask(int n) : number(n) {}
    ~RecordingTask() override { ++*freed; }
    int number;
    std::shared_ptr<int> freed = std::make_shared<int>(0);
};

// Processes tasks in order; the first task can hold the thread until the
// test lets it go, so that the queue can be changed meanwhile.
class HoldingProcessor : public TCustomScriptProcessor {
public:
    HoldingProcessor() : TCustomScriptProcessor(true, TestTimeOut) {}
    bool ExecuteTask(TCustomScriptProcessorTask* task) override
    {
        auto* t = static_cast<RecordingTask*>(task);
        std::unique_lock<std::mutex> l(state->m);
        state->started.push_back(t->number);
        state->cv.notify_all();
        if (t->number == 1)
            state->cv.wait(l, [&] { return state->release; });
        return true;
    }
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::vector<int> started;
        bool release = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

void waitStarted(HoldingProcessor::State& s, std::size_t n)
{
    std::unique_lock<std::mutex> l(s.m);
    s.cv.wait(l, [&] { return s.started.size() >= n; });
}

void releaseFirst(HoldingProcessor::State& s)
{
    std::lock_guard<std::mutex> l(s.m);
    s.release = true;
    s.cv.notify_all();
}

// Waits, processing events, until done answers true.
void pump(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

TEST(Tasks, PrioritizeMovesOnlyAQueuedLaterTask)
{
    Fixture f;
    auto processor = std::make_unique<HoldingProcessor>();
    auto state = processor->state;
    TRunScriptProcessorThread thread(std::move(processor));
    std::vector<int> done;
    std::vector<std::shared_ptr<RecordingTask>> tasks;
    for (int n = 1; n <= 4; ++n) {
        tasks.push_back(std::make_shared<RecordingTask>(n));
        tasks.back()->OnDone = [&done](TCustomScriptProcessorTask* t) { done.push_back(static_cast<RecordingTask*>(t)->number); };
    }
    thread.AddTask(tasks[0]);
    waitStarted(*state, 1);
    for (int n = 1; n < 4; ++n)
        thread.AddTask(tasks[n]);
    thread.PrioritizeTask(tasks[1].get()); // already first: nothing
    thread.PrioritizeTask(tasks[0].get()); // in progress, not queued: nothing
    RecordingTask stranger(9);
    thread.PrioritizeTask(&stranger);
    thread.PrioritizeTask(tasks[3].get());
    releaseFirst(*state);
    pump([&] { return done.size() == 4; });
    EXPECT_EQ(done, (std::vector<int>{1, 4, 2, 3}));
    std::lock_guard<std::mutex> l(state->m);
    EXPECT_EQ(state->started, (std::vector<int>{1, 4, 2, 3}));
}

// ClearTasks while a task runs: the queue is freed at once (a task queued
// twice freed once), the running task finishes without its completion,
// and tasks added afterwards complete as usual.
TEST(Tasks, ClearDuringATaskSkipsOnlyItsCompletion)
{
    Fixture f;
    auto processor = std::make_unique<HoldingProcessor>();
    auto state = processor->state;
    TRunScriptProcessorThread thread(std::move(processor));
    std::vector<int> done;
    const auto onDone = [&done](TCustomScriptProcessorTask* t) { done.push_back(static_cast<RecordingTask*>(t)->number); };
    auto first = std::make_shared<RecordingTask>(1);
    auto twice = std::make_shared<RecordingTask>(2);
    first->OnDone = onDone;
    twice->OnDone = onDone;
    const std::shared_ptr<int> firstFreed = first->freed, twiceFreed = twice->freed;
    thread.AddTask(first);
    thread.AddTask(twice);
    thread.AddTask(twice);
    waitStarted(*state, 1);
    first.reset();
    twice.reset();
    thread.ClearTasks();
    EXPECT_EQ(thread.QueuedCount(), 0);
    EXPECT_EQ(*twiceFreed, 1) << "the twice-queued task is freed once, at once";
    auto later = std::make_shared<RecordingTask>(3);
    later->OnDone = onDone;
    thread.AddTask(later);
    releaseFirst(*state);
    pump([&] { return !done.empty(); });
    QCoreApplication::processEvents();
    EXPECT_EQ(done, (std::vector<int>{3}));
    EXPECT_EQ(*firstFreed, 1);
}

} // namespace
