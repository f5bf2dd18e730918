// The reader form in its window at 1000 x 800, fit to the page: the time
// from OpenFile to the first page drawn sharp (the window driver's
// "rendered" event, measured inside the process from the open request),
// beside the whole run of `mutool draw -r 96` of the same page, for the
// first 20 clean PDFs of the corpus (or the files given).
//
//   bench_reader_form [--repeat N] [FILES or FOLDERS]
//
// Figures per file are medians of the passes (3 by default); the summary is
// the median of the ratios and the largest peak resident memory of ours.

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

using namespace tessivo;

namespace {

// Ours: the probe's reader form, driven to close once the page is drawn;
// the "rendered" line's ms, and the process's peak memory.
bool oursOnce(const QString& probe, const QString& drive, const QString& file, double& ms, long& peakKb)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TESSIVO_NONINTERACTIVE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("TESSIVO_UI_DRIVE"), drive);
    process.setProcessEnvironment(environment);
    process.start(probe, {QStringLiteral("reader-form"), QStringLiteral("--mode"), QStringLiteral("main"),
                          QStringLiteral("--size"), QStringLiteral("1000x800"), QStringLiteral("--open"), file});
    if (!process.waitForFinished(120000))
        return false;
    bool found = false;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QLatin1String("event")).toString() == QLatin1String("rendered") && !found) {
            ms = event.value(QLatin1String("ms")).toDouble();
            found = true;
        }
    }
    peakKb = std::max(peakKb, bench::childrenPeakKiB());
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = bench::takeRepeat(args, 3);
    QStringList files;
    for (const QString& file : bench::corpusPdfFiles(args)) {
        if (files.size() == 20)
            break;
        if (bench::isCleanPdf(file))
            files << file;
    }
    if (files.isEmpty())
        return 1;
    const QString probe = QDir(QCoreApplication::applicationDirPath())
                              .filePath(QStringLiteral("../../tests/tools/probe/tessivo-probe-all"));
    QTemporaryDir dir;
    const QString drive = dir.filePath(QStringLiteral("drive.json"));
    QFile driveFile(drive);
    driveFile.open(QIODevice::WriteOnly);
    driveFile.write(R"([{"wait":"rendered","count":1,"ms":60000},{"close":true}])");
    driveFile.close();
    std::vector<double> ratios;
    long peakKb = 0;
    std::printf("%-40s %10s %10s %7s\n", "file", "ours ms", "mutool ms", "ratio");
    for (const QString& file : files) {
        std::vector<double> ours, theirs;
        for (int run = 0; run < repeat; ++run) {
            double ms = 0;
            if (oursOnce(probe, drive, file, ms, peakKb))
                ours.push_back(ms);
            const bench::TimedRun mutool = bench::runTimed(
                {QStringLiteral("mutool"), QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                 QStringLiteral("96"), QStringLiteral("-o"), dir.filePath(QStringLiteral("page.png")), file,
                 QStringLiteral("1")});
            if (mutool.ok)
                theirs.push_back(mutool.wallMs);
        }
        if (ours.empty() || theirs.empty()) {
            std::printf("%-40s %10s\n", qPrintable(QFileInfo(file).fileName().left(40)), "failed");
            continue;
        }
        const double o = bench::median(ours), t = bench::median(theirs);
        ratios.push_back(o / t);
        std::printf("%-40s %10.1f %10.1f %7.2f\n", qPrintable(QFileInfo(file).fileName().left(40)), o, t, o / t);
    }
    std::printf("median ratio %.2f over %zu files; peak resident memory of ours %ld KiB\n", bench::median(ratios),
                ratios.size(), peakKb);
    return 0;
}
