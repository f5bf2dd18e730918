#pragma once
// Helpers shared by the benchmarks.

#include <QByteArray>
#include <QStringList>
#include <functional>
#include <sys/types.h>
#include <vector>

namespace tessivo::bench {

// Starts a program from an argument vector (no shell), its output to
// /dev/null; its process id, or -1 when it did not start.
pid_t spawnQuiet(const QStringList& args);

struct ProcessRun {
    double ms = 0;
    double cpuMs = 0; // user and system time
    long maxKiB = 0;
    int status = -1;
};

// Runs a program from an argument vector (no shell), its output to
// /dev/null: the wall time, the exit code (-1 when it did not start, did not
// exit, or was stopped after limitMs when one is given: a tool that spins on
// a damaged file), and the processor time and peak resident memory wait4
// reports for it.
ProcessRun runProcess(const QStringList& args, qint64 limitMs = -1);

// A run of runTimed: whether the program ended with exit code 0 within its
// limit, its wall and processor (user + system) time, and its own peak
// resident memory, read from /proc while it runs.
struct TimedRun {
    bool ok = false;
    double wallMs = 0;
    double cpuMs = 0;
    long peakKb = 0;
};

// Runs a program without a shell, its output to /dev/null, stopping it
// after limitMs (a tool that spins on a damaged file).
TimedRun runTimed(const QStringList& command, qint64 limitMs = 20000);

// runTimed's answer; maxRssKb takes the child's peak when it is larger.
bool spawnAndWait(const QStringList& command, long& maxRssKb, qint64 limitMs = 20000);

// A tool's standard output, empty when it did not end with exit code 0
// within ten minutes.
QByteArray toolOutput(const QStringList& args);

// The median of the figures (0 for none): a figure of runs on a shared
// machine, which one slow or lucky run does not move.
double median(std::vector<double> figures);

// Two commands timed as processes in turn, ours first, for repeat pairs:
// command(ours, run) gives the argument vector of each run (and may prepare
// its output folder). Before every run the file systems are synced, untimed,
// so that no run flushes what the one before it left.
struct PairedRuns {
    std::vector<double> oursMs, theirsMs, ratios; // per run, ratios ours / theirs
    int oursFailed = 0;                           // our runs without exit code 0
    int theirsExit = 0;                           // the peer's largest exit code
};
PairedRuns runInTurn(const std::function<QStringList(bool ours, int run)>& command, int repeat);

// The peak resident memory of each program's own process, the largest of
// runs runs in turn (runTimed's figure: wait4's would also count the pages
// of this process, which the child holds until it starts the program).
struct PairedPeaks {
    long oursKiB = 0, theirsKiB = 0;
};
PairedPeaks peaksInTurn(const std::function<QStringList(bool ours, int run)>& command, int runs = 3);

// A table of two programs timed in turn as processes, a row per input: the
// header names the peer; a row runs command as runInTurn does and then as
// peaksInTurn does, and prints the medians, the median of the per-pair
// ratios and each peak. False, with a line on standard error, when a run
// failed.
void printPairHeader(const char* theirs);
bool printPairRow(const char* label, const std::function<QStringList(bool ours, int run)>& command, int repeat);

// Takes a leading "--repeat N" off args: N (at least 1), else otherwise.
int takeRepeat(QStringList& args, int otherwise = 1);

// A benchmark that writes its inputs into a folder, then times one
// operation of its own, run as a process of this program, beside a peer
// tool. Its command line:
//   NAME --make DIR | [--repeat N] DIR | ONCE ARG...
// ONCE runs the operation once, before any application object: as a
// program that does only that would run it.
struct FolderBench {
    const char* name;
    const char* once;     // "--sign"
    const char* onceArgs; // its arguments, for the usage line: "DIR IN OUT"
    std::function<int(const QStringList& args)> runOnce;
    std::function<int(const QString& dir)> make;
    std::function<int(const QString& dir, int repeat)> compare; // repeat pairs, 5 unless given
};
int folderBenchMain(int argc, char** argv, const FolderBench& bench);

// Takes a leading "NAME N" off args: N, else otherwise.
int takeIntOption(QStringList& args, const char* name, int otherwise);

// The PDF files of the folders and files left in args, the corpus folder when
// none is given; prints a line and answers empty when there is none.
QStringList corpusPdfFiles(const QStringList& args);

// The PDF files of the folders (by name, not below them) and the files
// given, in that order.
QStringList pdfFilesIn(const QStringList& paths);

// True when qpdf --check passes the file unencrypted and it has pages: the
// files the benchmarks join into large inputs.
bool isCleanPdf(const QString& path);
// The clean PDF files of a folder, by name.
QStringList cleanPdfsIn(const QString& folder);

// Fresh copies of files in dir (emptied first) named 0.pdf, 1.pdf, ... in
// the same order, writable by their owner: inputs of a tool that writes its
// files in place.
QStringList freshCopies(const QStringList& files, const QString& dir);
// count names taken from files in turn, starting again at the first.
QStringList cycled(const QStringList& files, int count);


// The peak resident memory of this process, in KiB.
long selfPeakKiB();
// The peak resident memory of the largest child waited for, in KiB.
long childrenPeakKiB();

// Text for a PDF string: parentheses and backslashes escaped, bytes outside
// printable ASCII made blanks.
QByteArray escapePdfText(const QByteArray& s);

// Objects written in order from 1, then a classic table.
class PdfWriter {
public:
    int add(const QByteArray& body);
    int addStream(const QByteArray& dictInside, const QByteArray& data);
    // Reserves number n's place for an object written later by set().
    int reserve();
    void set(int n, const QByteArray& body);
    QByteArray finish(int root);

private:
    QByteArray out_ = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<int> offsets_;
};

// Letter pages of dense text (Helvetica 9 pt, 64 lines a page) taken line
// by line from textFile, or one line over and over when it cannot be read.
QByteArray textPdf(const QString& textFile, int pages);

// A black and white page as pdftoppm -mono writes it (PBM, P4): rows of
// whole bytes, 1 is black.
struct MonoPage {
    int width = 0, height = 0;
    QByteArray bits;
};

// Page (from 1) of pdf rendered at 600 dpi by pdftoppm -mono into base.pbm,
// which is read and removed; false when pdftoppm fails or writes no P4 file.
bool renderMonoPage(const QString& pdf, int page, const QString& base, MonoPage& out);

} // namespace tessivo::bench
