// What debugging costs a run: the same loop of N statements in VBScript
// (our interpreter) and JavaScript (Duktape), run plain and under the
// debugger without breakpoints, beside Python running the same loop plain
// and under its own debugger's tracing (bdb), in the same run. Then the
// time from a break to its frames and variables being in hand.
//
//   bench_script_debug [--repeat N] [--scale STATEMENTS]

#include "BenchSupport.h"
#include "scripting/host/ActiveScriptSite.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace tessivo;
using namespace tessivo::scripting;

namespace {

// Any name but VBScript gets the JavaScript text, so main can pass "JScript". Both loops run n
// turns with the same sum: for n = 4, t ends at 10.
QString loopCode(const QString& language, qint64 n)
{
    // One statement a turn, the loop's own test and step aside.
    if (language == QLatin1String("VBScript"))
        return QStringLiteral("t = 0\nFor i = 1 To %1\n  t = t + i\nNext").arg(n);
    return QStringLiteral("var t = 0;\nfor (var i = 1; i <= %1; i++) {\n  t = t + i;\n}").arg(n);
}

// Returns the milliseconds that Execute takes from source text to the end of the script. A script
// error is only printed, and the time up to it still counts as a result.
double runOnce(const QString& language, const QString& code, bool debug)
{
    std::unique_ptr<TvrtActiveScriptSite> site;
    // The debugged run gets a hub of its own with no breakpoint set, so what it adds to the plain
    // run is the cost of being debuggable, not of stopping.
    if (debug)
        site = std::make_unique<TvrtActiveScriptDebug>(std::make_shared<TScriptDebugHub>());
    else
        site = std::make_unique<TvrtActiveScriptSite>();
    site->ScriptLanguage = language;
    site->OnError = [](TvrtActiveScriptSite*, int line, int, const QString&, const QString& d, DWORD) {
        std::fprintf(stderr, "script error at line %d: %s\n", line + 1, qPrintable(d));
    };
    // Started after the site is built, which keeps its construction out of both figures.
    QElapsedTimer t;
    t.start();
    site->Execute(code, 0);
    return double(t.nsecsElapsed()) / 1e6;
}

// From the break event to the frames and the frame's variables fetched.
double breakShown(const QString& language)
{
    const QString code = language == QLatin1String("VBScript")
        ? QStringLiteral("a = 1\nb = Array(1, 2, 3)\nc = a + 1")
        : QStringLiteral("var a = 1;\nvar b = [1, 2, 3];\nvar c = a + 1;");
    auto hub = std::make_shared<TScriptDebugHub>();
    // Guards broke and the start of clock, which the break callback writes and this thread reads.
    std::mutex m;
    std::condition_variable cv;
    bool broke = false;
    QElapsedTimer clock;
    // The clock starts before broke is set, so the time includes waking the waiting thread. The
    // callback holds references to locals here, which stay alive because run is joined before the
    // return.
    hub->setOnBreak([&](int) {
        std::lock_guard<std::mutex> lock(m);
        clock.start();
        broke = true;
        cv.notify_all();
    });
    // Set before the thread starts, so the script cannot run past it. The wait below has no time
    // limit, so the line must be one that executes; by the third line a and b are assigned.
    hub->setBreakpoint(0, 3, true);
    // The script needs a thread of its own, as this one has to question the hub while the script
    // is stopped.
    std::thread run([&] {
        TvrtActiveScriptDebug site(hub);
        site.ScriptLanguage = language;
        site.Execute(code, 0);
    });
    double ms = -1;
    {
        std::unique_lock<std::mutex> lock(m);
        // The condition covers a break that came before this wait began, as well as a spurious
        // wake-up.
        cv.wait(lock, [&] { return broke; });
    }
    const auto frames = hub->frames();
    const auto locals = hub->members(0, QString(), 0, -1);
    // Read before the check and the resume, so neither the message nor the rest of the script is
    // counted.
    ms = double(clock.nsecsElapsed()) / 1e6;
    if (frames.empty() || locals.size() < 2)
        std::fprintf(stderr, "%s: break without frames or variables\n", qPrintable(language));
    // Must come before the join, which would otherwise wait for a script still held at its
    // breakpoint.
    hub->resume(draContinue);
    run.join();
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = bench::takeRepeat(args, 3);
    const qint64 n = bench::takeIntOption(args, "--scale", 10000000);

    std::printf("| %lld statements | plain | debugged | ratio |\n|---|---|---|---|\n", static_cast<long long>(n));
    for (const QString& language : {QStringLiteral("VBScript"), QStringLiteral("JScript")}) {
        std::vector<double> plain, debugged;
        const QString code = loopCode(language, n);
        // Plain and debugged runs alternate, so a drift in the machine's speed weighs on both
        // alike.
        for (int r = 0; r < repeat; ++r) {
            plain.push_back(runOnce(language, code, false));
            debugged.push_back(runOnce(language, code, true));
        }
        const double a = bench::median(plain), b = bench::median(debugged);
        std::printf("| %s | %.0f ms | %.0f ms | %.2f |\n", qPrintable(language), a, b, b / a);
    }
    // Python times itself, so that its start is not counted.
    const QString python = QStringLiteral(
                               "import bdb, time, sys\n"
                               "n = %1\n"
                               "src = 't = 0\\nfor i in range(1, n + 1):\\n    t = t + i\\n'\n"
                               "code = compile(src, 'loop', 'exec')\n"
                               "def plain():\n"
                               "    s = time.perf_counter(); exec(code, {'n': n}); return time.perf_counter() - s\n"
                               "def traced():\n"
                               "    d = bdb.Bdb(); s = time.perf_counter(); d.run(code, {'n': n}); return time.perf_counter() - s\n"
                               "p = sorted(plain() for _ in range(%2))[%2 // 2]\n"
                               "q = sorted(traced() for _ in range(%2))[%2 // 2]\n"
                               "print('%.0f %.0f' % (p * 1000, q * 1000))\n")
                               .arg(n)
                               .arg(repeat);
    QProcess py;
    py.start(QStringLiteral("python3"), {QStringLiteral("-c"), python});
    // No time limit, since tracing a long loop is slow. A python3 that cannot be started makes the
    // wait return false, and the table then says so.
    if (py.waitForFinished(-1) && py.exitCode() == 0) {
        const QStringList f = QString::fromUtf8(py.readAllStandardOutput()).split(QLatin1Char(' '));
        const double a = f.value(0).toDouble(), b = f.value(1).toDouble();
        std::printf("| Python (bdb) | %.0f ms | %.0f ms | %.2f |\n", a, b, a > 0 ? b / a : 0.0);
    } else {
        std::printf("| Python (bdb) | not run | | |\n");
    }

    std::printf("\n| break shown (frames and variables) | median |\n|---|---|\n");
    for (const QString& language : {QStringLiteral("VBScript"), QStringLiteral("JScript")}) {
        std::vector<double> shown;
        for (int r = 0; r < repeat; ++r)
            shown.push_back(breakShown(language));
        std::printf("| %s | %.2f ms |\n", qPrintable(language), bench::median(shown));
    }
    return 0;
}
