// bench_settingsworker [--repeat N] WORK
//   The settings worker as the update window and the manager start it, on a
//   copy of the program and its library in WORK with a settings root of its
//   own: "-update -iupdates" of 2,000 small data files from a private folder
//   beside `install -m 0644` of the same files into the same folder, in
//   turn; then "-update -ruserver" registering every handler, timed alone.

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessivo::bench;

namespace {

constexpr int kFiles = 2000;

bool place(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to) && QFile::setPermissions(to, QFileDevice::Permissions(0x7755));
}

// A private folder of kFiles small files and, for the worker, the install
// list naming them with their targets below "data/" of the program.
QStringList makeSources(const QString& folder, const QString& program, bool withList)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    QStringList sources, targets;
    for (int i = 0; i < kFiles; ++i) {
        const QString name = QStringLiteral("page%1.html").arg(i, 4, 10, QLatin1Char('0'));
        QFile f(folder + '/' + name);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(QByteArray("<p>") + QByteArray::number(i) + QByteArray(200, 'x') + "</p>\n");
        f.close();
        ::chmod(QFile::encodeName(f.fileName()).constData(), 0600);
        sources << f.fileName();
        targets << program + "/data/" + name;
    }
    if (withList) {
        QFile list(folder + "/UPDList.dat");
        if (!list.open(QIODevice::WriteOnly))
            return {};
        list.write((sources.join(';') + "\r\n" + targets.join(';')).toUtf8());
        list.close();
        ::chmod(QFile::encodeName(list.fileName()).constData(), 0600);
    }
    return sources;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = takeRepeat(args, 5);
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_settingsworker [--repeat N] WORK\n");
        return 2;
    }
    const QString work = QFileInfo(args[0]).absoluteFilePath();
    const QString program = work + "/program";
    const QString config = work + "/config";
    QDir().mkpath(program);
    QDir().mkpath(config);
    if (!place(TESSIVO_PROGRAM_PATH, program + "/PDF-Tessivo") || !place(TESSIVO_LIBRARY_PATH, program + "/libPDFTessivo.so")
        || !place(TESSIVO_LIBRARY64_PATH, program + "/libPDFTessivo64.so")) {
        std::fprintf(stderr, "the program cannot be copied into %s\n", qPrintable(program));
        return 1;
    }
    qputenv("TESSIVO_CONFIG_ROOT", QFile::encodeName(config));

    // The worker's exit code is its count (held to 255), so the runs are
    // judged by the files, not by exit code 0.
    std::vector<double> ours, theirs, ratios;
    bool ok = true;
    for (int run = 0; run < repeat; ++run) {
        double ms[2] = {0, 0};
        for (int side = 0; side < 2; ++side) {
            const bool worker = side == 0;
            const QString folder = work + QStringLiteral("/lists%1%2").arg(worker ? "w" : "i").arg(run);
            QDir(program + "/data").removeRecursively();
            QDir().mkpath(program + "/data");
            const QStringList sources = makeSources(folder, program, worker);
            const QStringList command =
                worker ? QStringList{program + "/PDF-Tessivo", "-update", "-iupdates", folder + "/UPDList.dat"}
                       : QStringList{"install", "-m", "0644", "-t", program + "/data"} + sources;
            ::sync();
            ms[side] = runProcess(command).ms;
            if (QDir(program + "/data").entryList(QDir::Files).size() != kFiles) {
                std::fprintf(stderr, "%s did not install every file\n", worker ? "the worker" : "install");
                ok = false;
            }
        }
        ours.push_back(ms[0]);
        theirs.push_back(ms[1]);
        ratios.push_back(ms[1] > 0 ? ms[0] / ms[1] : 0);
    }
    std::printf("| 2,000 files of 212 bytes | median of %d | ratio |\n|---|---|---|\n", repeat);
    std::printf("| -update -iupdates | %.0f ms | %.2f |\n| install -m 0644 | %.0f ms | |\n", median(ours),
                median(ratios), median(theirs));

    // One letter per handler of the library (eight).
    std::vector<double> registration;
    for (int run = 0; run < repeat; ++run) {
        const TimedRun r = runTimed({program + "/PDF-Tessivo", "-update", "-ruserver", QStringLiteral("RRRRRRRR")});
        runTimed({program + "/PDF-Tessivo", "-update", "-ruserver", QStringLiteral("UUUUUUUU")});
        registration.push_back(r.wallMs);
    }
    std::printf("\n| registration of every handler (-ruserver) | %.0f ms |\n", median(registration));
    return ok ? 0 : 1;
}
