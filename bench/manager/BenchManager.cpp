// bench_manager [--repeat N] WORK
//   The manager on a copy of the program and its library in WORK with a
//   settings root of its own (offscreen): the time from its start to its
//   window shown, and the time an Apply of eight handler changes adds to a
//   run (the settings worker registering every handler), beside
//   `tessivo-host --register` of the same library.

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cstdio>
#include <sys/wait.h>

using namespace tessivo::bench;

namespace {

// QFile::copy refuses to overwrite, so the copy left by an earlier run is removed first. In Qt's
// hexadecimal permission flags 0x7755 means read, write and execute for the owner and the current
// user, read and execute for group and others; the copies must be executable to be started.
bool place(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to) && QFile::setPermissions(to, QFileDevice::Permissions(0x7755));
}

// Truncates, so empty bytes leave an empty file rather than the old content. A short write counts
// as a failure.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Takes the first "shown" event of the line-by-line JSON report. A line that does not parse
// becomes an empty object and is passed over. With no report or no such event the result is empty
// too, and lookups chained onto it yield an empty array instead of failing.
QJsonObject shownIn(const QString& report)
{
    QFile f(report);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : f.readAll().split('\n'))
        if (const QJsonObject o = QJsonDocument::fromJson(line).object(); o["event"].toString() == "shown")
            return o;
    return {};
}

// Start to the "shown" line in the report, polled; -1 when none came.
double startToShown(const QString& program, const QString& report)
{
    // A "shown" line left from the previous run would end the poll at once with a far too short
    // time.
    writeFile(report, "");
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = spawnQuiet({program, "-Manager"});
    if (pid < 0)
        return -1;
    double ms = -1;
    while (clock.elapsed() < 60000) {
        QFile f(report);
        // Searches the raw text instead of parsing it, so a half-written last line does no harm.
        // The match depends on the report being compact JSON, with no space after the colon.
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains("\"event\":\"shown\"")) {
            ms = double(clock.nsecsElapsed()) / 1e6;
            break;
        }
        // Half a millisecond between looks keeps the polling error small beside the times
        // measured.
        QThread::usleep(500);
    }
    // The time is already taken, so closing is not counted. Waiting for the end keeps runs from
    // overlapping, and leaves the report complete for shownIn.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = takeRepeat(args, 5);
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_manager [--repeat N] WORK\n");
        return 2;
    }
    const QString work = QFileInfo(args[0]).absoluteFilePath();
    const QString folder = work + "/program";
    const QString config = work + "/config";
    // Only the settings are wiped; the program folder may stay, because place replaces what it
    // copies.
    QDir(config).removeRecursively();
    QDir().mkpath(folder);
    QDir().mkpath(config);
    const QString program = folder + "/PDF-Tessivo";
    const QString library = folder + "/libPDFTessivo.so";
    if (!place(TESSIVO_PROGRAM_PATH, program) || !place(TESSIVO_DESKTOP_PATH, folder + "/PDF-Tessivo-desktop")
        || !place(TESSIVO_LIBRARY_PATH, library)) {
        std::fprintf(stderr, "the program cannot be copied into %s\n", qPrintable(folder));
        return 1;
    }
    const QString report = work + "/report.jsonl";
    const QString drive = work + "/drive.json";
    // These go into this process's own environment, from which the children started below inherit
    // them, so they must be set before the first start.
    qputenv("TESSIVO_CONFIG_ROOT", QFile::encodeName(config));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TESSIVO_UI_REPORT", QFile::encodeName(report));
    qputenv("TESSIVO_UI_DRIVE", QFile::encodeName(drive));
    // No language was chosen in this root: closing asks, and is answered.
    const QJsonObject discard{{"answer", "ok"}};
    writeFile(drive, QJsonDocument(QJsonArray{discard}).toJson());

    std::vector<double> shown;
    for (int run = 0; run < repeat + 1; ++run) {
        const double ms = startToShown(program, report);
        if (ms < 0) {
            std::fprintf(stderr, "the manager did not show its window\n");
            return 1;
        }
        if (run > 0) // the first run fills the caches
            shown.push_back(ms);
    }
    // Reads the report of the last timed start, which has ended by now. The texts name the
    // handlers that the Apply run below sets.
    QJsonArray texts;
    for (const QJsonValue& row : shownIn(report)["rows"].toObject()["ServersCheckListBox"].toArray())
        texts.append(row.toObject()["text"]);
    if (texts.size() != 8) {
        std::fprintf(stderr, "the library lists %d handlers, not 8\n", int(texts.size()));
        return 1;
    }

    // Both scripts end with the same answer and differ only in the set and the click, so
    // subtracting one run's time from the other's leaves the cost of the Apply.
    const QJsonArray plain{discard};
    const QJsonArray apply{QJsonObject{{"set", QJsonObject{{"ServersCheckListBox", texts}}}},
                           QJsonObject{{"click", "ApplyBtn"}}, discard};
    std::vector<double> applyMs, hostMs, ratios;
    bool ok = true;
    for (int run = 0; run < repeat; ++run) {
        writeFile(drive, QJsonDocument(plain).toJson());
        const TimedRun without = runTimed({program, "-Manager"});
        writeFile(drive, QJsonDocument(apply).toJson());
        const TimedRun with = runTimed({program, "-Manager"});
        // The Apply run has just registered the handlers. Unregistering first makes the host do
        // the full work in its timed run, and unregistering again afterwards gives the next round
        // the same start.
        runTimed({TESSIVO_HOST_PATH, "--unregister", library});
        const TimedRun host = runTimed({TESSIVO_HOST_PATH, "--register", library});
        runTimed({TESSIVO_HOST_PATH, "--unregister", library});
        ok = ok && without.ok && with.ok && host.ok;
        // For example, 900 ms with the Apply and 400 ms without give 500 ms; against 250 ms for
        // the host the ratio is 2.00.
        applyMs.push_back(with.wallMs - without.wallMs);
        hostMs.push_back(host.wallMs);
        ratios.push_back(host.wallMs > 0 ? (with.wallMs - without.wallMs) / host.wallMs : 0);
    }
    std::printf("| | median of %d | ratio to the host |\n|---|---|---|\n", repeat);
    std::printf("| -Manager: start to window shown | %.0f ms | |\n", median(shown));
    // The ratio is the median of the ratios of single runs, so it need not equal the quotient of
    // the two medians printed.
    std::printf("| Apply of eight handler changes (worker) | %.0f ms | %.2f |\n", median(applyMs), median(ratios));
    std::printf("| tessivo-host --register | %.0f ms | |\n", median(hostMs));
    if (!ok)
        std::fprintf(stderr, "a run did not end with exit code 0\n");
    return ok ? 0 : 1;
}
