// The tests' own way of running another program: what goes in and comes out,
// and the time bound, which also holds for a child that closed its output.

#include "TestSupport.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace tessivo::test;

TEST(RunProcess, PassesInputEnvironmentOutputAndExitCode)
{
    const ProcessResult r = runProcess("sh", {"-c", "cat; echo \"$TESSIVO_RUN_X\"; echo warned >&2; exit 7"}, 60000,
                                       "given\n", {"TESSIVO_RUN_X=set"});
    EXPECT_FALSE(r.timedOut);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.out, "given\nset\n");
    EXPECT_EQ(r.err, "warned\n");
}

TEST(RunProcess, MissingProgramsAndSignalsAreReported)
{
    const ProcessResult missing = runProcess("tessivo-no-such-program", {});
    EXPECT_TRUE(missing.err.startsWith("could not start")) << missing.err.toStdString();
    const ProcessResult killed = runProcess("sh", {"-c", "kill -KILL $$"});
    EXPECT_TRUE(killed.crashed);
    EXPECT_FALSE(killed.timedOut);
}

TEST(RunProcess, AChildThatClosedItsOutputIsStillHeldToTheBound)
{
    QElapsedTimer clock;
    clock.start();
    const ProcessResult r = runProcess("sh", {"-c", "exec >/dev/null 2>&1; exec sleep 300"}, 1000);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.crashed);
    // Far below the child's own 300 s, far above the bound: no timing to race.
    EXPECT_LT(clock.elapsed(), 120000);
}
