// Running scripts through one script site: loops, string building,
// procedure calls, class properties and array sums, each written in
// VBScript (our interpreter) and in JavaScript (Duktape), in the same run
// and the same process, each side in turn. The site's Echo item takes each
// part's result so that both sides are seen to compute the same thing.
//
//   bench_vbscript_run [--repeat N] [--scale S]

#include "ScriptBench.h"

#include <QCoreApplication>
#include <vector>

using namespace tessivo;

namespace {

std::vector<bench::ScriptPart> parts(int scale)
{
    const QString n = QString::number(scale);
    return {
        {"loops", "t = 0\nFor i = 1 To " + n + "0\n  t = t + i Mod 7\nNext\nResult t",
         "var t = 0; for (var i = 1; i <= " + n + "0; i++) { t = t + i % 7; } Result(t);"},
        {"strings", "s = \"\"\nFor i = 1 To " + n + "\n  s = s & \"ab\"\nNext\nResult s = s",
         "var s = ''; for (var i = 1; i <= " + n + "; i++) { s = s + 'ab'; } Result(s == s);"},
        {"calls",
         "Function Add(a, b)\n  Add = a + b\nEnd Function\nt = 0\nFor i = 1 To " + n +
             "\n  t = Add(t, i)\nNext\nResult t",
         "function Add(a, b) { return a + b; } var t = 0; for (var i = 1; i <= " + n +
             "; i++) { t = Add(t, i); } Result(t);"},
        {"properties",
         "Class P\n  Private m\n  Property Get V\n    V = m\n  End Property\n  Property Let V(x)\n    m = x\n  End "
         "Property\nEnd Class\nSet o = New P\no.V = 0\nFor i = 1 To " +
             n + "\n  o.V = o.V + 1\nNext\nResult o.V",
         "function P() { var m; this.getV = function () { return m; }; this.setV = function (x) { m = x; }; }"
         "var o = new P(); o.setV(0); for (var i = 1; i <= " +
             n + "; i++) { o.setV(o.getV() + 1); } Result(o.getV());"},
        {"arrays",
         "Dim a(" + n + ")\nFor i = 0 To " + n + "\n  a(i) = i\nNext\nt = 0\nFor i = 0 To " + n +
             "\n  t = t + a(i)\nNext\nResult t",
         "var a = []; for (var i = 0; i <= " + n + "; i++) { a[i] = i; } var t = 0; for (var i = 0; i <= " + n +
             "; i++) { t = t + a[i]; } Result(t);"},
    };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = bench::takeRepeat(args, 5);
    const int scale = bench::takeIntOption(args, "--scale", 100000);
    return bench::runScriptParts(parts(scale), repeat);
}
