// The language's function library at work: rows of string work (Split,
// Join, Replace, InStr, Mid, UCase) and of date work (DateAdd, DateDiff and
// a date written as text), in VBScript (our interpreter and library) and
// the same in JavaScript (Duktape), through the same script site in the
// same run, each side in turn. Each side hands a checksum of its work to
// the host object, and both must agree.
//
//   bench_vbscript_library [--repeat N] [--rows N]

#include "ScriptBench.h"

#include <QCoreApplication>
#include <vector>

using namespace tessivo;

namespace {

std::vector<bench::ScriptPart> parts(int rows)
{
    const QString n = QString::number(rows);
    return {
        {"strings",
         "t = 0\nFor i = 1 To " + n +
             "\n  f = Split(\"alpha,beta,gamma,\" & i & \",delta\", \",\")\n"
             "  s = Join(f, \";\")\n"
             "  s = Replace(s, \"a\", \"A\")\n"
             "  p = InStr(s, \"gAmmA\")\n"
             "  m = Mid(s, p, 5)\n"
             "  t = t + p + Len(UCase(m & f(3)))\n"
             "Next\nResult t",
         "var t = 0; for (var i = 1; i <= " + n +
             "; i++) {"
             " var f = ('alpha,beta,gamma,' + i + ',delta').split(',');"
             " var s = f.join(';');"
             " s = s.replace(/a/g, 'A');"
             " var p = s.indexOf('gAmmA') + 1;"
             " var m = s.substr(p - 1, 5);"
             " t = t + p + (m + f[3]).toUpperCase().length; }"
             " Result(t);"},
        {"dates",
         "t = 0\nd0 = DateSerial(2024, 1, 31)\nFor i = 1 To " + n +
             "\n  d = DateAdd(\"d\", i Mod 400, d0)\n"
             "  e = DateAdd(\"m\", 1, d)\n"
             "  t = t + DateDiff(\"d\", d0, e) + Len(FormatDateTime(e, vbShortDate))\n"
             "Next\nResult t",
         "var t = 0; var d0 = new Date(2024, 0, 31);"
         " for (var i = 1; i <= " + n +
             "; i++) {"
             " var d = new Date(d0.getFullYear(), d0.getMonth(), d0.getDate() + i % 400);"
             " var e = new Date(d.getFullYear(), d.getMonth() + 1, 1);"
             " var last = new Date(e.getFullYear(), e.getMonth() + 1, 0).getDate();"
             " e.setDate(Math.min(d.getDate(), last));"
             " t = t + Math.round((e - d0) / 86400000) +"
             " ((e.getMonth() + 1) + '/' + e.getDate() + '/' + e.getFullYear()).length; }"
             " Result(t);"},
    };
}

} // namespace

int main(int argc, char** argv)
{
    // Dates as the US write them, so that both sides write the same text.
    qputenv("LC_ALL", "C");
    qputenv("TZ", "UTC");
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = bench::takeRepeat(args, 5);
    const int rows = bench::takeIntOption(args, "--rows", 100000);
    return bench::runScriptParts(parts(rows), repeat);
}
