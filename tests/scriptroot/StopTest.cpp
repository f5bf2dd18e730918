// Stopping a run thread in-process: in a loop, in a send that the window
// never answers, after the end, and a window that goes away while a send
// waits. The receiver runs on this thread's event loop.

#include "scripting/lists/ActiveScripts.h"
#include "scripting/run/ScriptExecThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <functional>

using namespace tessivo;
using namespace tessivo::scripting;

namespace {

void ensureApplication()
{
    if (!QCoreApplication::instance()) {
        // QCoreApplication refers to argc and argv for as long as it lives, so they are static.
        // The object itself is left allocated, and later calls find it through instance().
        static int argc = 1;
        static char name[] = "tessivo_tests_scriptroot";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

class Recorder final : public TScriptRunReceiver {
public:
    // Message codes in order of arrival, smEnd included. Each is added before hold and onMessage
    // are looked at, so a handler already sees its own message here.
    QList<int> codes;
    bool hold = false;
    std::function<void(TScriptMessage&)> onMessage;

    void ScriptMessage(TScriptMessage& m) override
    {
        codes << m.Code;
        // Leaves a send unanswered, so the run thread stays in its wait. smEnd is exempt, so the
        // end of a held run is still answered.
        if (hold && IsSendCode(m.Code) && m.Code != smEnd)
            HoldAnswer();
        if (onMessage)
            onMessage(m);
    }
    // Processes events until the condition holds (the messages arrive as events).
    void waitFor(const std::function<bool()>& condition)
    {
        // Blocks until an event comes and has no time limit. The condition must therefore become
        // true through something delivered to this thread, or the test hangs here.
        while (!condition())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
};

struct ListRun {
    // libraries comes first so that it is destroyed last: list keeps a pointer to it.
    TActiveScriptsList libraries, list;
    TActiveScript* script;
    explicit ListRun(const char* code)
    {
        libraries.Libraries = &libraries;
        list.Libraries = &libraries;
        script = list.GetScript(list.AddScript("main", "JScript", QString::fromUtf8(code)));
    }
};

} // namespace

TEST(RunStop, InALoop)
{
    ensureApplication();
    ListRun run("Echo('start'); while (true) {}");
    Recorder window;
    TActiveScriptExecThread thread(&window, false, false, false, false);
    window.onMessage = [&](TScriptMessage& m) {
        // The echo reaches this thread while the script goes on into its endless loop, so Stop()
        // has to break running code, not a wait.
        if (m.Code == smEcho)
            thread.Stop();
    };
    thread.Start(run.script, {}, true);
    window.waitFor([&] { return window.codes.contains(smEnd); });
    EXPECT_EQ(QList<int>({smEcho, smEnd}), window.codes);
    EXPECT_TRUE(thread.wait(30000));
}

TEST(RunStop, InASendThatIsNeverAnswered)
{
    ensureApplication();
    ListRun run("var r = MessageBox('t', 'c', 0); Echo('after ' + r); while (true) {}");
    Recorder window;
    window.hold = true;
    TActiveScriptExecThread thread(&window, false, false, false, false);
    window.onMessage = [&](TScriptMessage& m) {
        if (m.Code == smMessageBox)
            thread.Stop();
    };
    thread.Start(run.script, {}, true);
    window.waitFor([&] { return window.codes.contains(smEnd); });
    // Only the two ends of the list are checked; what comes between them is left open.
    EXPECT_EQ(smMessageBox, window.codes.first());
    EXPECT_EQ(smEnd, window.codes.last());
    EXPECT_TRUE(thread.wait(30000));
}

TEST(RunStop, AfterTheEndOnlyMarksTheThread)
{
    ensureApplication();
    ListRun run("Echo('done')");
    Recorder window;
    TActiveScriptExecThread thread(&window, false, false, false, false);
    thread.Start(run.script, {}, true);
    window.waitFor([&] { return window.codes.contains(smEnd); });
    // The thread is joined first, so the Stop() below surely comes after the run.
    ASSERT_TRUE(thread.wait(30000));
    thread.Stop();
    EXPECT_TRUE(thread.Terminated());
    // Delivers anything Stop() may have posted; a further message would show up as a third code.
    QCoreApplication::processEvents();
    EXPECT_EQ(QList<int>({smEcho, smEnd}), window.codes);

    // A run in the calling thread: every message is a call, in order.
    Recorder direct;
    TActiveScriptExecThread inCaller(&direct, false, false, false, false);
    inCaller.Start(run.script, {}, false);
    EXPECT_EQ(QList<int>({smEcho, smEnd}), direct.codes);
    EXPECT_TRUE(inCaller.Terminated());
}

TEST(RunStop, AWindowThatGoesAwayEndsTheWaitAtOnce)
{
    ensureApplication();
    ListRun run("var r = MessageBox('t', 'c', 0); Echo(r);");
    auto window = std::make_unique<Recorder>();
    window->hold = true;
    // Lives outside the recorder, because the recorder is destroyed while the run is still
    // waiting.
    bool asked = false;
    window->onMessage = [&](TScriptMessage& m) { asked = asked || m.Code == smMessageBox; };
    TActiveScriptExecThread thread(window.get(), false, false, false, false);
    thread.Start(run.script, {}, true);
    window->waitFor([&] { return asked; });
    // Done here and not in onMessage, where the recorder would be destroyed inside its own
    // ScriptMessage call.
    window.reset();
    // Nothing answers and nothing stops the run: it ends because the window went.
    EXPECT_TRUE(thread.wait(30000));
    // Tells this end from a stopped one: the wait was given up without Stop() having marked the
    // thread.
    EXPECT_FALSE(thread.Terminated());
}

TEST(RunStop, FunctionArgumentsAndTheResult)
{
    ensureApplication();
    TActiveScriptsList list; // a list without libraries
    TActiveScript* script = list.GetScript(list.AddScript("Sum", "JScript", "function Sum(a, b) { return a + b; }"));
    Recorder window;
    QString result;
    window.onMessage = [&](TScriptMessage& m) {
        if (m.Code == smFunctionResult)
            result = m.Text;
    };
    TActiveScriptExecThread thread(&window, false, false, false, true);
    // A string and a number, so the script's + joins them: "a" and 1 give "a1". This shows that
    // each argument keeps its type on the way in.
    thread.FunctionArgs = {Variant::fromString("a"), Variant::fromInt(1)};
    thread.Start(script, {}, true);
    window.waitFor([&] { return window.codes.contains(smEnd); });
    EXPECT_EQ(QList<int>({smFunctionResult, smEnd}), window.codes);
    EXPECT_EQ("a1", result);
    EXPECT_EQ(0, script->SourceCookie); // its run index
}
