/*
 * Runs programs as child processes and measures them, and builds or picks the PDF inputs they work
 * on. Two paths measure a child, both started by spawnQuiet: runProcess sleeps until the child
 * ends and gives the exact times, while runTimed looks in every millisecond to read the child's
 * own memory peak. The paired runs build on both, times from the first and peaks from the second,
 * and printPairRow turns them into a table row. The file helpers select clean PDFs through qpdf,
 * copy them or write new ones with PdfWriter, whose finish must come last.
 */
#include "BenchSupport.h"
#include "platform/system/Process.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

// Passed on by spawnQuiet, so variables a benchmark sets with qputenv reach the programs it
// starts.
extern char** environ;

namespace tessivo::bench {

namespace {

// Linux gives ru_maxrss in KiB. It is a high-water mark, so it never falls during the life of this
// process.
long peakKiB(int who)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_maxrss;
}

} // namespace

// The caller owns the process id and must wait for it, or the ended child stays behind as a
// zombie. Standard input is inherited.
pid_t spawnQuiet(const QStringList& args)
{
    tessivo::platform::ArgumentVector argv(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The p variant looks the program up in PATH. The error comes back as the return value, and
    // pid means something only when that is 0.
    const int rc = posix_spawnp(&pid, argv.data()[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

QByteArray toolOutput(const QStringList& args)
{
    QProcess p;
    p.start(args.front(), args.mid(1));
    p.waitForFinished(600000);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

namespace {

// User and system time of a finished child, in milliseconds.
double processorMs(const rusage& u)
{
    // Seconds and microseconds are summed apart: 1 s and 250000 us give 1000 + 250 = 1250 ms.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

} // namespace

ProcessRun runProcess(const QStringList& args, qint64 limitMs)
{
    ProcessRun r;
    QElapsedTimer t;
    t.start();
    const pid_t pid = spawnQuiet(args);
    // When the start failed, the defaults stay: times 0 and status -1.
    if (pid > 0) {
        bool stopped = false;
        if (limitMs >= 0) {
            // Woken by the child's end itself, so the time measured is not
            // rounded up to a polling step.
            const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
            pollfd p{fd, POLLIN, 0};
            // poll answers 0 only when the limit ran out; a child that ended makes the descriptor
            // readable and gives 1.
            if (fd >= 0 && ::poll(&p, 1, int(limitMs)) == 0) {
                ::kill(pid, SIGKILL);
                stopped = true;
            }
            if (fd >= 0)
                ::close(fd);
        }
        int status = 0;
        rusage u{};
        // Reaps the child and takes its resource usage in one call. With no limit given, this is
        // where the whole run is waited out.
        wait4(pid, &status, 0, &u);
        r.ms = double(t.nsecsElapsed()) / 1e6;
        r.maxKiB = u.ru_maxrss;
        r.cpuMs = processorMs(u);
        // A stopped run counts as -1 even if the child managed to exit between the end of the
        // limit and the signal.
        r.status = WIFEXITED(status) && !stopped ? WEXITSTATUS(status) : -1;
    }
    return r;
}

// Takes a copy, since sorting would reorder the caller's runs. Figures 4, 1, 9 give 4; 4, 1, 9, 2
// give (2 + 4) / 2 = 3.
double median(std::vector<double> figures)
{
    std::sort(figures.begin(), figures.end());
    const size_t n = figures.size();
    return n == 0 ? 0 : n % 2 ? figures[n / 2] : (figures[n / 2 - 1] + figures[n / 2]) / 2;
}

PairedRuns runInTurn(const std::function<QStringList(bool ours, int run)>& command, int repeat)
{
    PairedRuns p;
    for (int k = 0; k < repeat; ++k) {
        double ms[2] = {0, 0};
        for (const bool ours : {true, false}) {
            // Asked for before the sync, so that whatever command writes while preparing the run
            // is flushed outside the measured time.
            const QStringList args = command(ours, k);
            ::sync();
            const ProcessRun r = runProcess(args);
            ms[ours ? 0 : 1] = r.ms;
            (ours ? p.oursMs : p.theirsMs).push_back(r.ms);
            // Our failures are counted, while the peer keeps its largest code: exits 0, 3, 2 leave
            // 3. A peer that did not start or was killed has -1, which becomes 255 so that it
            // outranks every real code.
            if (ours)
                p.oursFailed += r.status != 0;
            else
                p.theirsExit = r.status < 0 ? 255 : std::max(p.theirsExit, r.status);
        }
        // A peer that did not start has 0 ms; the ratio is then 0, which keeps one entry per pair.
        p.ratios.push_back(ms[1] > 0 ? ms[0] / ms[1] : 0);
    }
    return p;
}

// Run numbers begin at 0 again here, so after runInTurn the command is asked for the same runs a
// second time and must allow that.
PairedPeaks peaksInTurn(const std::function<QStringList(bool ours, int run)>& command, int runs)
{
    PairedPeaks p;
    for (int k = 0; k < runs; ++k) {
        p.oursKiB = std::max(p.oursKiB, runTimed(command(true, k), 600000).peakKb);
        p.theirsKiB = std::max(p.theirsKiB, runTimed(command(false, k), 600000).peakKb);
    }
    return p;
}

void printPairHeader(const char* theirs)
{
    // The joined heading strings are temporaries that live until the call ends, so their pointers
    // hold. The widths match those in printPairRow.
    std::printf("%-14s %12s %12s %8s %14s %14s\n", "input", "tessivo ms", (QByteArray(theirs) + " ms").constData(),
                "ratio", "tessivo KiB", (QByteArray(theirs) + " KiB").constData());
}

bool printPairRow(const char* label, const std::function<QStringList(bool ours, int run)>& command, int repeat)
{
    const PairedRuns runs = runInTurn(command, repeat);
    // Checked before the peaks are taken: a failed run would make both the times and the memory
    // meaningless.
    if (runs.oursFailed || runs.theirsExit) {
        std::fprintf(stderr, "%s: a run failed\n", label);
        return false;
    }
    const PairedPeaks peaks = peaksInTurn(command);
    std::printf("%-14s %12.1f %12.1f %8.2f %14ld %14ld\n", label, median(runs.oursMs), median(runs.theirsMs),
                median(runs.ratios), peaks.oursKiB, peaks.theirsKiB);
    std::fflush(stdout);
    return true;
}

// Looks only at the front of args, so options must come in the order the caller takes them. From
// "--repeat 7 DIR" it returns 7 and leaves DIR; a value that is no number reads as 0.
int takeIntOption(QStringList& args, const char* name, int otherwise)
{
    if (args.size() < 2 || args[0] != QLatin1String(name))
        return otherwise;
    const int value = args[1].toInt();
    args = args.mid(2);
    return value;
}

int takeRepeat(QStringList& args, int otherwise) { return std::max(1, takeIntOption(args, "--repeat", otherwise)); }

int folderBenchMain(int argc, char** argv, const FolderBench& bench)
{
    // The words of the usage text set the count: "DIR IN OUT" is 3, so argc must be 5 with the
    // program and the ONCE word. Any other count falls through to the usage line.
    const int onceArgs = int(QByteArray(bench.onceArgs).split(' ').size());
    if (argc == onceArgs + 2 && qstrcmp(argv[1], bench.once) == 0) {
        QStringList args;
        for (int i = 2; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        return bench.runOnce(args);
    }
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == "--make")
        return bench.make(args[1]);
    const int repeat = takeRepeat(args, 5);
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: %s --make DIR | [--repeat N] DIR | %s %s\n", bench.name, bench.once,
                     bench.onceArgs);
        return 2;
    }
    return bench.compare(args[0], repeat);
}

QStringList corpusPdfFiles(const QStringList& args)
{
    const QStringList paths = args.isEmpty() ? QStringList{QStringLiteral("../shared/corpus/qpdf")} : args;
    const QStringList files = pdfFilesIn(paths);
    if (files.isEmpty())
        std::fprintf(stderr, "no PDF files in %s\n", qPrintable(paths.join(' ')));
    return files;
}

// toolOutput is empty unless qpdf exits with 0, so a file that it reports errors or warnings for
// fails the first test, and the page count is then not asked for.
bool isCleanPdf(const QString& path)
{
    return toolOutput({"qpdf", "--check", path}).contains("File is not encrypted") &&
           toolOutput({"qpdf", "--show-npages", path}).trimmed().toInt() > 0;
}

QStringList cleanPdfsIn(const QString& folder)
{
    QStringList files;
    for (const QString& name : QDir(folder).entryList({"*.pdf"}, QDir::Files, QDir::Name))
        if (isCleanPdf(folder + "/" + name))
            files << folder + "/" + name;
    return files;
}

QStringList cycled(const QStringList& files, int count)
{
    QStringList out;
    // The empty check also keeps the remainder below from dividing by zero. Two files a, b and
    // count 5 give a, b, a, b, a.
    for (int i = 0; i < count && !files.isEmpty(); ++i)
        out << files[i % files.size()];
    return out;
}

// Deletes dir with all it holds, so it must be a folder of the benchmark's own and none of the
// sources may lie in it.
QStringList freshCopies(const QStringList& files, const QString& dir)
{
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    QStringList out;
    int i = 0;
    for (const QString& f : files) {
        // Named by position, so a file listed twice, as cycled does, gets two separate copies.
        const QString to = dir + "/" + QString::number(i++) + ".pdf";
        QFile::copy(f, to);
        // QFile::copy carries the source's permissions over, and a read-only source would leave a
        // copy that cannot be changed in place.
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
        out << to;
    }
    return out;
}

// A file named outright is taken whatever its extension; a path that does not exist is passed
// over.
QStringList pdfFilesIn(const QStringList& paths)
{
    QStringList files;
    for (const QString& a : paths) {
        const QFileInfo fi(a);
        if (fi.isDir()) {
            for (const QString& n : QDir(a).entryList({"*.pdf"}, QDir::Files, QDir::Name))
                files << QDir(a).filePath(n);
        } else if (fi.isFile()) {
            files << a;
        }
    }
    return files;
}

long selfPeakKiB() { return peakKiB(RUSAGE_SELF); }

long childrenPeakKiB() { return peakKiB(RUSAGE_CHILDREN); }

QByteArray escapePdfText(const QByteArray& s)
{
    QByteArray out;
    for (char c : s) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        // The cast matters where char is signed: bytes from 128 up would otherwise be negative.
        // Each byte becomes one blank, so a two-byte UTF-8 letter becomes two.
        out += (uchar(c) < 32 || uchar(c) > 126) ? ' ' : c;
    }
    return out;
}

int PdfWriter::add(const QByteArray& body)
{
    // The offset is noted before the body is appended, so it points at the object's number. The
    // opening lines take 15 bytes, so a first object added starts at 15.
    offsets_.push_back(int(out_.size()));
    const int n = int(offsets_.size());
    out_ += QByteArray::number(n) + " 0 obj\n" + body + "\nendobj\n";
    return n;
}

// Length counts data alone; the line break before endstream is not part of it.
int PdfWriter::addStream(const QByteArray& dictInside, const QByteArray& data)
{
    return add("<<" + dictInside + " /Length " + QByteArray::number(data.size()) + ">>\nstream\n" + data +
               "\nendstream");
}

int PdfWriter::reserve()
{
    // The -1 only holds the place. set must replace it before finish writes the table.
    offsets_.push_back(-1);
    return int(offsets_.size());
}

void PdfWriter::set(int n, const QByteArray& body)
{
    offsets_[size_t(n - 1)] = int(out_.size());
    out_ += QByteArray::number(n) + " 0 obj\n" + body + "\nendobj\n";
}

// Each table entry is exactly 20 bytes, as the format demands: offset 15 becomes "0000000015 00000
// n" and a two-byte line end. The counts are one above the number of objects because entry 0 heads
// the free list.
QByteArray PdfWriter::finish(int root)
{
    const int at = int(out_.size());
    out_ += "xref\n0 " + QByteArray::number(offsets_.size() + 1) + "\n0000000000 65535 f\r\n";
    for (int o : offsets_)
        out_ += QByteArray::number(o).rightJustified(10, '0') + " 00000 n\r\n";
    out_ += "trailer\n<< /Size " + QByteArray::number(offsets_.size() + 1) + " /Root " + QByteArray::number(root) +
            " 0 R >>\nstartxref\n" + QByteArray::number(at) + "\n%%EOF\n";
    return out_;
}

QByteArray textPdf(const QString& textFile, int pages)
{
    QFile f(textFile);
    QList<QByteArray> lines;
    if (f.open(QIODevice::ReadOnly))
        lines = f.readAll().split('\n');
    if (lines.isEmpty())
        lines << "The quick brown fox jumps over the lazy dog. 0123456789";
    PdfWriter w;
    // Each page names its parent, but the parent's list of pages is known only at the end. So the
    // parent takes number 1 now, the font 2, and the pages 4, 6, 8 and so on, each after its
    // content.
    const int pagesObj = w.reserve();
    const int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    QByteArray kids;
    int line = 0;
    for (int p = 0; p < pages; ++p) {
        QByteArray content = "BT /F1 9 Tf 11 TL 54 750 Td\n";
        // The ' operator moves down before it shows text: with 11 points a line from 750, the
        // first line sits at 739 and the 64th at 46, still on the page.
        for (int l = 0; l < 64; ++l) {
            QByteArray text = lines[line++ % lines.size()];
            if (text.trimmed().isEmpty())
                text = lines[line++ % lines.size()];
            // Cut before escaping, so a backslash is never parted from the character it escapes.
            content += "(" + escapePdfText(text.left(110)) + ") '\n";
        }
        content += "ET\n";
        const int c = w.addStream("", content);
        const int page = w.add("<< /Type /Page /Parent " + QByteArray::number(pagesObj) +
                               " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + QByteArray::number(font) +
                               " 0 R >> >> /Contents " + QByteArray::number(c) + " 0 R >>");
        kids += QByteArray::number(page) + " 0 R ";
    }
    w.set(pagesObj, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    const int root = w.add("<< /Type /Catalog /Pages " + QByteArray::number(pagesObj) + " 0 R >>");
    return w.finish(root);
}

bool renderMonoPage(const QString& pdf, int page, const QString& base, MonoPage& out)
{
    if (QProcess::execute("pdftoppm", {"-mono", "-r", "600", "-f", QString::number(page), "-l", QString::number(page),
                                       "-singlefile", pdf, base}) != 0)
        return false;
    QFile f(base + ".pbm");
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray d = f.readAll();
    f.remove();
    const QList<QByteArray> head = d.left(64).simplified().split(' ');
    if (head.size() < 3 || head[0] != "P4")
        return false;
    out.width = head[1].toInt();
    out.height = head[2].toInt();
    // Rows are padded to whole bytes: a Letter page at 600 dpi is 5100 by 6600 dots, so 638 bytes
    // a row and 4210800 in all.
    const qsizetype size = qsizetype((out.width + 7) / 8) * out.height;
    // The pixels are taken from the end, so the header's length need not be known. The size test
    // below refuses a file too short to hold both.
    out.bits = d.right(size);
    return out.width > 0 && out.height > 0 && d.size() > size;
}

// Runs a program without a shell; its output goes nowhere.
TimedRun runTimed(const QStringList& command, qint64 limitMs)
{
    TimedRun run;
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = spawnQuiet(command);
    if (pid < 0)
        return run;
    // A tool that spins on a damaged file is stopped (after 20 seconds for
    // one page).
    int status = 0;
    struct rusage usage {};
    for (;;) {
        // The child's own peak, read while it runs (after exec: the
        // resource usage that wait4 reports counts the parent's pages too).
        QFile statusFile(QStringLiteral("/proc/%1/status").arg(pid));
        // Read before wait4, because the entry in /proc is gone once the child is reaped. A line
        // such as "VmHWM: 1234 kB" gives 1234.
        if (statusFile.open(QIODevice::ReadOnly))
            for (const QByteArray& line : statusFile.readAll().split('\n'))
                if (line.startsWith("VmHWM:"))
                    run.peakKb = std::max(run.peakKb, line.mid(6).trimmed().split(' ').value(0).toLong());
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0)
            return run;
        if (clock.elapsed() > limitMs) {
            kill(pid, SIGKILL);
            // Waits for the killed child so that no zombie is left. The result keeps ok false and
            // cpuMs 0, with the peak seen so far.
            wait4(pid, &status, 0, &usage);
            std::fprintf(stderr, "stopped after %lld s: %s\n", limitMs / 1000, qPrintable(command.join(' ')));
            run.wallMs = clock.nsecsElapsed() / 1e6;
            return run;
        }
        usleep(1000);
    }
    run.wallMs = clock.nsecsElapsed() / 1e6;
    run.cpuMs = processorMs(usage);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// maxRssKb is only ever raised, also by a failed run, so one variable can collect the peak over
// several calls if the caller sets it first.
bool spawnAndWait(const QStringList& command, long& maxRssKb, qint64 limitMs)
{
    const TimedRun run = runTimed(command, limitMs);
    maxRssKb = std::max(maxRssKb, run.peakKb);
    return run.ok;
}

} // namespace tessivo::bench
