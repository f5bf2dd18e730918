// The VBScript conformance corpus on one core (tessivo-probe vbs corpus
// --jobs 1), and four classic programs written in VBScript (our
// interpreter), in Python (python3, timed inside the interpreter, its start
// left out) and in JavaScript through our host (Duktape), in the same run:
// recursive fib(27), 1 MB of string building, sorting 100,000 numbers in an
// array and 100,000 Dictionary adds and lookups. Each side's result must
// agree with the others'.
//
//   bench_vbscript_corpus [--repeat N] PROBE CORPUS

#include "ScriptBench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>
#include <vector>

using namespace tessivo;

namespace {

struct Program {
    const char* name;
    QString vbs;
    QString js;
    QString python; // prints "ms result"
};

// A shuffled sequence the three sides compute alike: x -> x * 7919 mod 100003.
std::vector<Program> programs()
{
    return {
        {"fib(27)",
         "Function Fib(n)\n  If n < 2 Then\n    Fib = n\n  Else\n    Fib = Fib(n - 1) + Fib(n - 2)\n  End If\nEnd "
         "Function\nResult Fib(27)",
         "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); } Result(fib(27));",
         "def fib(n):\n    return n if n < 2 else fib(n - 1) + fib(n - 2)\nr = fib(27)"},
        {"1 MB string",
         "s = \"\"\nFor i = 1 To 131072\n  s = s & \"abcdefgh\"\nNext\nResult Len(s)",
         "var s = ''; for (var i = 1; i <= 131072; i++) { s = s + 'abcdefgh'; } Result(s.length);",
         "s = ''\nfor i in range(131072):\n    s = s + 'abcdefgh'\nr = len(s)"},
        {"sort 100,000",
         "Dim a(99999)\nx = 1\nFor i = 0 To 99999\n  x = (x * 7919) Mod 100003\n  a(i) = x\nNext\n"
         "Sub Sort(lo, hi)\n  Dim i, j, p, t\n  i = lo: j = hi: p = a((lo + hi) \\ 2)\n  Do While i <= j\n"
         "    Do While a(i) < p: i = i + 1: Loop\n    Do While a(j) > p: j = j - 1: Loop\n"
         "    If i <= j Then\n      t = a(i): a(i) = a(j): a(j) = t\n      i = i + 1: j = j - 1\n    End If\n  Loop\n"
         "  If lo < j Then Sort lo, j\n  If i < hi Then Sort i, hi\nEnd Sub\nSort 0, 99999\nResult a(0) & \" \" & a(50000) & \" \" & a(99999)",
         "var a = []; var x = 1; for (var i = 0; i < 100000; i++) { x = (x * 7919) % 100003; a[i] = x; }"
         "function sort(lo, hi) { var i = lo, j = hi, p = a[Math.floor((lo + hi) / 2)], t;"
         "  while (i <= j) { while (a[i] < p) i++; while (a[j] > p) j--;"
         "    if (i <= j) { t = a[i]; a[i] = a[j]; a[j] = t; i++; j--; } }"
         "  if (lo < j) sort(lo, j); if (i < hi) sort(i, hi); }"
         "sort(0, 99999); Result(a[0] + ' ' + a[50000] + ' ' + a[99999]);",
         "a = [0] * 100000\nx = 1\nfor i in range(100000):\n    x = (x * 7919) % 100003\n    a[i] = x\n"
         "def sort(lo, hi):\n    i, j, p = lo, hi, a[(lo + hi) // 2]\n    while i <= j:\n"
         "        while a[i] < p: i += 1\n        while a[j] > p: j -= 1\n"
         "        if i <= j:\n            a[i], a[j] = a[j], a[i]\n            i += 1; j -= 1\n"
         "    if lo < j: sort(lo, j)\n    if i < hi: sort(i, hi)\n"
         "sort(0, 99999)\nr = '%d %d %d' % (a[0], a[50000], a[99999])"},
        {"Dictionary 100,000",
         "Set d = CreateObject(\"Scripting.Dictionary\")\nFor i = 1 To 100000\n  d.Add \"k\" & i, i\nNext\nt = 0\n"
         "For i = 1 To 100000\n  t = t + d(\"k\" & i)\nNext\nResult t",
         "var d = new ActiveXObject('Scripting.Dictionary'); for (var i = 1; i <= 100000; i++) d.Add('k' + i, i);"
         "var t = 0; for (var i = 1; i <= 100000; i++) t += d.Item('k' + i); Result(t);",
         "d = {}\nfor i in range(1, 100001):\n    d['k' + str(i)] = i\nt = 0\nfor i in range(1, 100001):\n    t += d['k' + str(i)]\nr = t"},
    };
}

// Python's own time of the program, started after the interpreter is up.
double runPython(const QString& code, QString* result)
{
    // The program as a function's body, as Python is written: its names
    // are locals (module globals would make string building quadratic).
    QString body;
    for (const QString& line : code.split('\n'))
        body += "    " + line + "\n";
    const QString wrapped = "import sys, time\nsys.setrecursionlimit(100000)\ndef main():\n" + body +
                            "    return r\nt0 = time.perf_counter()\nr = main()\n"
                            "print('%.3f %s' % ((time.perf_counter() - t0) * 1000, r))";
    QProcess p;
    p.start("python3", {"-c", wrapped});
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        return -1;
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    const int space = out.indexOf(' ');
    *result = out.mid(space + 1);
    return out.left(space).toDouble();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = bench::takeRepeat(args, 3);
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: bench_vbscript_corpus [--repeat N] PROBE CORPUS\n");
        return 2;
    }
    // The corpus on one core.
    std::vector<double> corpus;
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer t;
        t.start();
        QProcess p;
        p.start(args[0], {"vbs", "corpus", args[1], "--jobs", "1"});
        if (!p.waitForFinished(1800000) || p.exitCode() != 0) {
            std::fprintf(stderr, "the corpus run failed:\n%s\n", p.readAllStandardOutput().right(2000).constData());
            return 1;
        }
        corpus.push_back(double(t.elapsed()));
    }
    std::printf("| corpus, one core | %.1f s |\n\n", bench::median(corpus) / 1000);

    std::printf("| program | VBScript (ours) | Python | JavaScript (Duktape) | VBScript / Python |\n|---|---|---|---|---|\n");
    for (const Program& p : programs()) {
        std::vector<double> vbs, py, js;
        QString rv, rp, rj;
        for (int i = 0; i < repeat; ++i) {
            vbs.push_back(bench::runScriptOnce("VBScript", p.vbs, &rv));
            py.push_back(runPython(p.python, &rp));
            js.push_back(bench::runScriptOnce("JScript", p.js, &rj));
        }
        if (rv != rp || rv != rj || rv.isEmpty()) {
            std::fprintf(stderr, "%s: results differ: %s / %s / %s\n", p.name, qPrintable(rv), qPrintable(rp),
                         qPrintable(rj));
            return 1;
        }
        const double a = bench::median(vbs), b = bench::median(py), c = bench::median(js);
        std::printf("| %s | %.1f ms | %.1f ms | %.1f ms | %.2f |\n", p.name, a, b, c, a / b);
    }
    return 0;
}
