#pragma once
// Scripts written in VBScript (our interpreter) and in JavaScript (Duktape),
// each run through a fresh script site in the same process, each side in
// turn. A script hands its result to the host object's Result, and both
// sides must agree.

#include "BenchSupport.h"
#include "scripting/dispatch/DispatchObject.h"
#include "scripting/host/ActiveScriptSite.h"

#include <QElapsedTimer>
#include <QString>
#include <cstdio>
#include <vector>

namespace tessivo::bench {

struct ScriptPart {
    const char* name;
    QString vbs;
    QString js;
};

// Runs one script in a fresh site; its milliseconds, and the text of its result.
inline double runScriptOnce(const QString& language, const QString& code, QString* result)
{
    using namespace tessivo::scripting;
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

// Prints the table of medians, a part a row and the total; 1 when the two
// sides of a part disagree.
inline int runScriptParts(const std::vector<ScriptPart>& parts, int repeat)
{
    double totalVbs = 0, totalJs = 0;
    std::printf("| part | VBScript (ours) | JavaScript (Duktape) | ratio |\n|---|---|---|---|\n");
    for (const ScriptPart& p : parts) {
        std::vector<double> ours, duk;
        QString vbsResult, jsResult;
        for (int run = 0; run < repeat; ++run) {
            ours.push_back(runScriptOnce("VBScript", p.vbs, &vbsResult));
            duk.push_back(runScriptOnce("JScript", p.js, &jsResult));
        }
        if (vbsResult != jsResult || vbsResult.isEmpty()) {
            std::fprintf(stderr, "%s: results differ: %s / %s\n", p.name, qPrintable(vbsResult), qPrintable(jsResult));
            return 1;
        }
        const double a = median(ours), b = median(duk);
        totalVbs += a;
        totalJs += b;
        std::printf("| %s | %.1f ms | %.1f ms | %.2f |\n", p.name, a, b, a / b);
    }
    std::printf("| total | %.1f ms | %.1f ms | %.2f |\n", totalVbs, totalJs, totalVbs / totalJs);
    return 0;
}

} // namespace tessivo::bench
