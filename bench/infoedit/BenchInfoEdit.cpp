// The metadata batch update of the program ("InfoEdit", mode 1) setting
// Title to "[Title] (rev)" and Author to "X" on COUNT copies of the clean
// corpus files (cycled), beside exiftool doing the same to other copies of
// the same files in the same run; then the metadata page's Activate for 20
// selected files. Copying is not timed.
//
//   bench_infoedit [--repeat N] [--count N] WORK [FOLDER|FILE...]

#include "BenchSupport.h"
#include "core/params/InfoEditHandOff.h"
#include "shell/pages/InfoEditPropertySheet.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>
#include <map>

using namespace tessivo;

int main(int argc, char** argv)
{
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = bench::takeRepeat(args);
    const int count = bench::takeIntOption(args, "--count", 1000);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: bench_infoedit [--repeat N] [--count N] WORK [FOLDER|FILE...]\n");
        return 1;
    }
    const QString work = args.takeFirst();
    QStringList clean;
    for (const QString& f : bench::corpusPdfFiles(args))
        if (bench::isCleanPdf(f))
            clean << f;
    const QStringList files = bench::cycled(clean, count);
    if (files.isEmpty())
        return 1;

    std::vector<double> ours, theirs, activate;
    int failedOurs = 0, failedTheirs = 0;
    for (int r = 0; r < repeat; ++r) {
        const QStringList mine = bench::freshCopies(files, work + "/tessivo");
        QElapsedTimer timer;
        timer.start();
        QString failures;
        const bool ok = RequestInfoEditBatchUpdate(TESSIVO_PROGRAM_PATH, 0, mine, false,
                                                   {{1, QStringLiteral("[Title] (rev)")}, {3, QStringLiteral("X")}},
                                                   failures);
        ours.push_back(double(timer.nsecsElapsed()) / 1e6);
        failedOurs = ok ? 0 : int(failures.count(QLatin1Char('\n')));

        const QStringList peer = bench::freshCopies(files, work + "/exiftool");
        QStringList command {"exiftool", "-q", "-q", "-overwrite_original", "-Title<$Title (rev)", "-Author=X"};
        command += peer;
        const auto run = bench::runProcess(command);
        theirs.push_back(run.ms);
        failedTheirs = run.status == 0 ? 0 : 1;

        const QStringList twenty = mine.mid(0, 20);
        timer.restart();
        {
            shell::TInfoEditPropertySheet page(nullptr, twenty, 0);
            page.PropSheetActivate();
        }
        activate.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    QDir(work).removeRecursively();
    const double o = bench::median(ours), t = bench::median(theirs);
    std::printf("| | ours | exiftool | ratio |\n|---|---|---|---|\n");
    std::printf("| %d files: Title \"[Title] (rev)\", Author X | %.1f ms | %.1f ms | %.2f |\n", int(files.size()), o, t,
                t > 0 ? o / t : 0.0);
    std::printf("| page Activate, 20 files | %.1f ms | | |\n", bench::median(activate));
    if (failedOurs || failedTheirs)
        std::printf("(not written: ours %d lines, exiftool status %d)\n", failedOurs, failedTheirs);
    return 0;
}
