#pragma once
// Shared helpers of the test programs: where the corpus, the probe and the
// program are, and how to run a process and take its output.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>
#include <gtest/gtest.h>

namespace tessivo::test {

// ../shared/corpus beside the project root, or empty when absent.
QString corpusDir();
// The qpdf subfolder of the corpus, or empty when absent.
QString qpdfCorpusDir();

// Skips the current test with a clear message when the corpus is absent.
#define TESSIVO_REQUIRE_CORPUS()                                                      \
    do {                                                                              \
        if (::tessivo::test::qpdfCorpusDir().isEmpty())                               \
            GTEST_SKIP() << "corpus folder ../shared/corpus is absent; test skipped"; \
    } while (0)

// Skips the current test when a tool that serves as oracle is not on PATH.
#define TESSIVO_REQUIRE_TOOL(tool)                                                    \
    do {                                                                              \
        if (!::tessivo::test::haveTool(tool))                                         \
            GTEST_SKIP() << "tool " << tool << " is not installed; test skipped";     \
    } while (0)

bool haveTool(const QString& name);

// Switches this process's C library to a decimal-comma locale (de_DE.UTF-8,
// compiled once with localedef into a private LOCPATH in the build folder) by
// the environment, as a user's session would, and checks that printf now
// writes "1,5". Returns an empty text when it is in force, else why not.
QString useDecimalCommaLocale();

// Skips the current test with the reason when no decimal-comma locale can be
// made here (localedef or the locale sources missing).
#define TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE()                                        \
    do {                                                                              \
        const QString why_ = ::tessivo::test::useDecimalCommaLocale();               \
        if (!why_.isEmpty())                                                          \
            GTEST_SKIP() << why_.toStdString() << "; test skipped";                   \
    } while (0)

// Path of a built executable of the project (probe, program, helpers).
QString builtProgram(const QString& relativePath);
// The probe with every command, tessivo-probe-all. tessivo-probe becomes it
// for every command but its own few; the tests run it directly, which
// spares each run a second start of a program under the sanitizers.
QString probePath();
// tessivo-probe itself, for the tests of what it runs and hands on.
QString smallProbePath();
QString programPath();

// A fresh folder for the running test, removed when the process ends.
QString testTempDir();

// A Unix-domain socket bound at path, so that the name stands for a socket:
// its descriptor for the caller to close, or -1.
int bindUnixSocket(const QString& path);

struct ProcessResult {
    int exitCode = -1;
    bool crashed = false;
    bool timedOut = false;
    QByteArray out;
    QByteArray err;
};

// Runs a program from an argument vector (no shell) and collects its output.
ProcessResult runProcess(const QString& program, const QStringList& args,
                         int timeoutMs = 120000, const QByteArray& stdinData = {},
                         const QStringList& extraEnv = {});

// Runs a program as runProcess does, recording what the dynamic loader
// loads (LD_DEBUG=files, into a file of the test's folder): loads gets the
// record of the process and of the programs it became, which names every
// shared object it loaded.
ProcessResult runProcessRecordingLoads(const QString& program, const QStringList& args, QByteArray& loads,
                                       const QStringList& extraEnv = {});

// An outside tool's answer about an input file that does not change (a
// corpus file), asked once: kept under the build tree (tests/oracle-answers),
// keyed by the tool's program file (path, size, time), the arguments and the
// input's bytes, and read back by every later test that asks the same, in
// this run and later ones. Sweeps that each ask the same question of the
// same files ask it through here. An answer that crashed or ran out of
// time is not kept.
ProcessResult oracleAnswer(const QString& program, const QStringList& args, const QString& input,
                           int timeoutMs = 120000);

// Runs the developer probe.
ProcessResult runProbe(const QStringList& args, int timeoutMs = 120000);

// Runs the developer probe as a child of one probe process kept for the
// test program: for sweeps that run it many times with this process's
// environment and folder as they were at the first call. Each run still
// starts from the probe's state before any command, and the sanitizers'
// checks at exit run for each.
ProcessResult runProbeServed(const QStringList& args, int timeoutMs = 120000);

// The largest single allocation (malloc and its kin, operator new) made
// while body runs, in bytes, as the sanitizers' allocation hooks see it; -1
// in a build without AddressSanitizer or ThreadSanitizer.
std::int64_t largestAllocationDuring(const std::function<void()>& body);

// Skips the current test when largestAllocationDuring cannot measure.
#define TESSIVO_REQUIRE_ALLOCATION_HOOKS()                                            \
    do {                                                                              \
        if (::tessivo::test::largestAllocationDuring([] {}) < 0)                      \
            GTEST_SKIP() << "allocations are seen only under the sanitizers; test skipped"; \
    } while (0)

// The environment under which the bus tests run the program and its
// clients: the data folder that holds the activation files, and how long the
// program's bus server keeps a class nobody uses before it may end
// (TESSIVO_SERVICE_IDLE_MS, 10 s otherwise). A test's client uses one of the
// server's classes: the wait is long enough for a client's first call on a
// loaded machine, without every such test sitting out the full 10 s.
QStringList busServerEnvironment(const QString& dataHome);

// How many words two lists share in the same order (their longest common
// subsequence): the measure of word lists compared with a text oracle.
size_t commonWordCount(const QStringList& a, const QStringList& b);

// The JSON objects of a probe's output, one a line; blank lines passed over.
std::vector<QJsonObject> probeJsonLines(const QByteArray& out);

QByteArray readFileBytes(const QString& path);
bool writeFileBytes(const QString& path, const QByteArray& data);
// A PDF of one page (width x height points) drawn by content, with a
// classic cross-reference table.
QByteArray onePagePdf(const QByteArray& content, int width = 612, int height = 792);

} // namespace tessivo::test
