// bench_reader_window [--repeat N] [--files N] PROGRAM [FOLDER|FILE...]
//
// For each file: the program started on it (PDF-Tessivo FILE, the window
// driver's report on) until its window is shown and until the first page is
// drawn sharp (the "rendered" event; both seen by polling the report every
// half millisecond), beside `mutool draw -r 96` of that
// page as a whole process, in turn. Then a blank page and three heavy pages
// made here (100,000, 200,000 and 300,000 filled paths). Medians of N runs. Every run
// keeps its settings in a folder of the benchmark's own, so the window has
// the size a first start gives it (70 % by 80 % of the screen), whatever an
// earlier run elsewhere left; the process's peak resident memory is read when
// the page is drawn, beside that of the window started without a document.

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <algorithm>
#include <cstdio>

using namespace tessivo::bench;

namespace {

struct WindowRun {
    bool ok = false;
    double shownMs = 0, renderedMs = 0;
    long peakKiB = 0;
};

// The settings of every run of the program.
QString configRoot(const QString& folder) { return folder + QStringLiteral("/config"); }

long processPeakKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

WindowRun runWindow(const QString& program, const QString& file, const QString& folder)
{
    WindowRun run;
    const QString report = folder + QStringLiteral("/report.jsonl");
    QFile::remove(report);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSIVO_CONFIG_ROOT"), configRoot(folder));
    env.insert(QStringLiteral("TESSIVO_UI_REPORT"), report);
    env.remove(QStringLiteral("TESSIVO_NONINTERACTIVE"));
    // Its own window: no running reader takes the file over the bus.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    if (!env.contains(QStringLiteral("DISPLAY")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    p.start(program, {file});
    if (!p.waitForStarted())
        return run;
    while (p.state() == QProcess::Running && QDateTime::currentMSecsSinceEpoch() - start < 60000) {
        QFile f(report);
        if (f.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : f.readAll().split('\n')) {
                const QJsonObject e = QJsonDocument::fromJson(line).object();
                const QString kind = e.value(QLatin1String("event")).toString();
                if (kind == QLatin1String("shown") && run.shownMs == 0)
                    run.shownMs = double(QDateTime::currentMSecsSinceEpoch() - start);
                if (kind == QLatin1String("rendered")) {
                    run.renderedMs = double(QDateTime::currentMSecsSinceEpoch() - start);
                    run.ok = true;
                }
            }
        }
        if (run.ok)
            break;
        QThread::usleep(500);
    }
    run.peakKiB = processPeakKiB(p.processId());
    ::kill(pid_t(p.processId()), SIGTERM);
    p.waitForFinished(30000);
    return run;
}

QByteArray heavyPage(int paths)
{
    QByteArray content;
    content.reserve(paths * 24);
    for (int i = 0; i < paths; ++i) {
        const int x = (i * 7) % 590, y = (i * 13) % 830;
        content += QByteArray::number(i % 3 ? 0.2 : 0.7) + " g " + QByteArray::number(x) + ' ' + QByteArray::number(y)
                   + " 3 3 re f\n";
    }
    PdfWriter pdf;
    const int root = pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>");
    pdf.addStream(QByteArray(), content);
    return pdf.finish(root);
}

// A tab closed while its heavy page renders: the program opens the file,
// the drive file waits until it is loaded (the rendering starts then) and
// closes the tab; the "tabclosed" event's time, -1 when none came.
double closeDuringRender(const QString& program, const QString& file, const QString& folder)
{
    const QString report = folder + QStringLiteral("/close.jsonl");
    const QString drive = folder + QStringLiteral("/close.json");
    QFile::remove(report);
    QFile d(drive);
    if (!d.open(QIODevice::WriteOnly))
        return -1;
    d.write(R"([{"wait":"idle"},{"closetab":0},{"close":true}])");
    d.close();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSIVO_CONFIG_ROOT"), configRoot(folder));
    env.insert(QStringLiteral("TESSIVO_UI_REPORT"), report);
    env.insert(QStringLiteral("TESSIVO_UI_DRIVE"), drive);
    if (!env.contains(QStringLiteral("DISPLAY")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, {file});
    p.waitForFinished(60000);
    QFile f(report);
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QJsonObject e = QJsonDocument::fromJson(line).object();
            if (e.value(QLatin1String("event")).toString() == QLatin1String("tabclosed"))
                return e.value(QLatin1String("ms")).toDouble();
        }
    return -1;
}

// The peak resident memory of the window started without a document, in
// KiB: it waits until idle and closes.
long emptyWindowPeakKiB(const QString& program, const QString& folder)
{
    const QString drive = folder + QStringLiteral("/empty.json");
    QFile d(drive);
    if (!d.open(QIODevice::WriteOnly))
        return 0;
    d.write(R"([{"wait":"idle"},{"close":true}])");
    d.close();
    QStringList command{QStringLiteral("env"), QStringLiteral("TESSIVO_CONFIG_ROOT=") + configRoot(folder),
                        QStringLiteral("TESSIVO_UI_DRIVE=") + drive,
                        QStringLiteral("TESSIVO_UI_REPORT=") + folder + QStringLiteral("/empty.jsonl"),
                        QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus")};
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        command << QStringLiteral("QT_QPA_PLATFORM=offscreen");
    command << program;
    return runTimed(command, 60000).peakKb;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = takeRepeat(args, 3);
    const int count = takeIntOption(args, "--files", 20);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: bench_reader_window [--repeat N] [--files N] PROGRAM [FOLDER|FILE...]\n");
        return 2;
    }
    const QString program = args.takeFirst();
    QStringList files;
    for (const QString& f : args.isEmpty() ? corpusPdfFiles({}) : pdfFilesIn(args))
        if (files.size() < count && isCleanPdf(f))
            files << f;
    const qsizetype corpusFiles = files.size();
    QTemporaryDir dir;
    // A blank page first: what showing any page costs beyond the window's
    // start, with nothing to draw.
    for (int paths : {0, 100000, 200000, 300000}) {
        const QString name = dir.filePath(paths ? QStringLiteral("paths%1.pdf").arg(paths) : QStringLiteral("blank.pdf"));
        QFile out(name);
        if (out.open(QIODevice::WriteOnly))
            out.write(heavyPage(paths));
        files << name;
    }
    const long emptyKiB = emptyWindowPeakKiB(program, dir.path());
    std::printf("window without a document: peak %.1f MiB\n", emptyKiB / 1024.0);
    std::printf("file\tshown ms\trendered ms\tmutool ms\trendered / mutool\t(rendered - shown) / mutool\t"
                "file MiB\tpeak MiB\n");
    std::vector<double> ratios, pageRatios;
    for (qsizetype index = 0; index < files.size(); ++index) {
        const QString& file = files[index];
        std::vector<double> shown, rendered, mutool, peaks;
        bool ok = true;
        for (int r = 0; r < repeat && ok; ++r) {
            const bool oursFirst = r % 2 == 0;
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == oursFirst) {
                    const WindowRun w = runWindow(program, file, dir.path());
                    ok = ok && w.ok;
                    shown.push_back(w.shownMs);
                    rendered.push_back(w.renderedMs);
                    peaks.push_back(double(w.peakKiB));
                } else {
                    const ProcessRun m = runProcess({QStringLiteral("mutool"), QStringLiteral("draw"), QStringLiteral("-q"),
                                                     QStringLiteral("-r"), QStringLiteral("96"), QStringLiteral("-o"),
                                                     dir.filePath(QStringLiteral("m.png")), file, QStringLiteral("1")});
                    mutool.push_back(m.ms);
                }
            }
        }
        if (!ok) {
            std::printf("%s\tnot rendered\n", qPrintable(QFileInfo(file).fileName()));
            continue;
        }
        const double s = median(shown), rd = median(rendered), m = median(mutool);
        if (index < corpusFiles) {
            ratios.push_back(rd / m);
            pageRatios.push_back((rd - s) / m);
        }
        std::printf("%s\t%.1f\t%.1f\t%.1f\t%.2f\t%.2f\t%.2f\t%.1f\n", qPrintable(QFileInfo(file).fileName()), s, rd,
                    m, rd / m, (rd - s) / m, QFileInfo(file).size() / 1048576.0, median(peaks) / 1024.0);
    }
    std::printf("median over %zu corpus files: rendered / mutool %.2f, (rendered - shown) / mutool %.2f\n", ratios.size(),
                median(ratios), median(pageRatios));
    for (int paths : {200000, 300000}) {
        std::vector<double> closes;
        for (int r = 0; r < repeat; ++r)
            closes.push_back(closeDuringRender(program, dir.filePath(QStringLiteral("paths%1.pdf").arg(paths)), dir.path()));
        std::printf("tab closed during the rendering of %d paths: median %.1f ms, largest %.1f ms\n", paths,
                    median(closes), *std::max_element(closes.begin(), closes.end()));
    }
    return 0;
}
