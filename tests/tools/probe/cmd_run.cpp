// tessivo-probe run PROGRAM ARGS...: runs PROGRAM with the arguments through
// the console-capture routine (standard input from /dev/null) and writes what
// it printed on standard output, as it printed it. Exit 0 when it ran and
// ended within the capture bounds (its own exit code on the "exit" line of
// standard error), 1 when it could not start or a bound was hit.

#include "Probe.h"

#include "core/exec/ExternalPrograms.h"

#include <cstdio>

using namespace tessivo::probe;

static int runProgram(const Args& a)
{
    QStringList args = a.positional;
    const QString program = args.takeFirst();
    const tessivo::TCaptureResult r = tessivo::RunConsoleCapture(program, args, QString());
    if (!r.started)
        return fail("cannot start " + program);
    writeOut(r.output);
    if (r.limitHit)
        return fail(QStringLiteral("capture bound reached: the program was ended"));
    std::fprintf(stderr, "exit %d\n", r.exitCode);
    return Ok;
}

TESSIVO_PROBE_COMMAND({"run", "run PROGRAM ARGS... (use -- before arguments that begin with --)", runProgram, 1, -1});
