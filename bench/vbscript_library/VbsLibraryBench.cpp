// The language's function library at work: rows of string work (Split,
// Join, Replace, InStr, Mid, UCase) and of date work (DateAdd, DateDiff and
// a date written as text), in VBScript (our interpreter and library) and
// the same in JavaScript (Duktape), through the same script site in the
// same run, each side in turn. Each side hands a checksum of its work to
// the host object, and both must agree.
//
//   bench_vbscript_library [--repeat N] [--rows N]

#include "BenchSupport.h"
#include "scripting/dispatch/DispatchObject.h"
#include "scripting/host/ActiveScriptSite.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <vector>

using namespace tessivo;
using namespace tessivo::scripting;

namespace {

struct Part {
    const char* name;
    QString vbs;
    QString js;
};

std::vector<Part> parts(int rows)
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

// Runs one script in a fresh site; the text of its result.
double runOnce(const QString& language, const QString& code, QString* result)
{
    std::vector<DispatchMember> members;
    members.push_back({"Result", {}, {}, [result](MemberCall& c) {
                           *result = c.arg(0).toText();
                           return S_OK;
                       }});
    auto host = DispatchObject::create("BenchHost", std::move(members));
    TvrtActiveScriptSite site;
    site.ScriptLanguage = language;
    site.OnError = [](TvrtActiveScriptSite*, int line, int, const QString&, const QString& d, DWORD) {
        std::fprintf(stderr, "script error at line %d: %s\n", line + 1, qPrintable(d));
    };
    site.AddNamedObject("host", host.get(), false);
    QElapsedTimer t;
    t.start();
    site.Execute(code, 0);
    return double(t.nsecsElapsed()) / 1e6;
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
    double totalVbs = 0, totalJs = 0;
    std::printf("| part | VBScript (ours) | JavaScript (Duktape) | ratio |\n|---|---|---|---|\n");
    for (const Part& p : parts(rows)) {
        std::vector<double> ours, duk;
        QString vbsResult, jsResult;
        for (int run = 0; run < repeat; ++run) {
            ours.push_back(runOnce("VBScript", p.vbs, &vbsResult));
            duk.push_back(runOnce("JScript", p.js, &jsResult));
        }
        if (vbsResult != jsResult || vbsResult.isEmpty()) {
            std::fprintf(stderr, "%s: results differ: %s / %s\n", p.name, qPrintable(vbsResult), qPrintable(jsResult));
            return 1;
        }
        const double a = bench::median(ours), b = bench::median(duk);
        totalVbs += a;
        totalJs += b;
        std::printf("| %s | %.1f ms | %.1f ms | %.2f |\n", p.name, a, b, a / b);
    }
    std::printf("| total | %.1f ms | %.1f ms | %.2f |\n", totalVbs, totalJs, totalVbs / totalJs);
    return 0;
}
