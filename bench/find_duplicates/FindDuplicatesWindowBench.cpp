// The duplicate finder's window in this process, offscreen:
//
//   bench_find_duplicates_window --export DIR [--repeat N]
//       the window searches DIR (the tree of bench_find_duplicates --make)
//       by its default criteria, the content comparison splits the groups
//       into copies, and the export writes every group as "Export to CSV"
//       does (the rows taken from the tree, the bytes, the safe output; the
//       save dialog aside), N times
//   bench_find_duplicates_window --viewer [--files N] [FOLDER|FILE]...
//       two copies of each of N clean corpus PDFs (default 20) searched in
//       the window; each file focused in turn, and from the moment the
//       viewer's timer fires until the reader reports every page in sight
//       drawn from its own rendering; beside each, `mutool draw` of page 1
//       at the panel's width in the same run

#include "../support/BenchSupport.h"

#include "core/ui/WindowDriver.h"
#include "tools/findduplicates/FindDuplicatesForm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QItemSelectionModel>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace tessivo;
using namespace tessivo::findduplicates;

namespace {

// Serves the window thread until done; false after limitMs.
template <typename Done>
bool serveUntil(const Done& done, qint64 limitMs)
{
    QElapsedTimer guard;
    guard.start();
    while (!done()) {
        if (guard.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 2);
    }
    return true;
}

// The window of a job over names, shown and searched.
std::unique_ptr<TFindDuplicatesForm> openWindow(const QStringList& names, int viewerWidth)
{
    auto form = std::make_unique<TFindDuplicatesForm>();
    TBatchFileArray files;
    for (const QString& n : names)
        files.push_back({n, nullptr});
    if (!form->SetFiles(files))
        return nullptr;
    form->resize(1400, 900);
    form->show();
    if (!serveUntil([&] { return !form->property("busy").toBool(); }, 600000))
        return nullptr;
    if (viewerWidth > 0)
        form->SetViewerPanelWidth(viewerWidth);
    return form;
}

int exportRun(const QString& dir, int repeat)
{
    QElapsedTimer clock;
    clock.start();
    auto form = openWindow({dir}, 0);
    if (!form) {
        std::fprintf(stderr, "the window did not finish its search\n");
        return 1;
    }
    const double searchMs = clock.nsecsElapsed() / 1e6;
    const size_t byCriteria = form->Groups().size();
    // Nothing focused or selected: the comparison takes every group.
    form->DuplicatesVirtualTreeView->selectionModel()->clear();
    clock.restart();
    form->CRCCompareActExecute();
    const double refineMs = clock.nsecsElapsed() / 1e6;
    size_t rowCount = 0;
    for (const TFileGroup& g : form->Groups())
        rowCount += g.size();
    std::printf("window: %zu groups by \"%s\" (%.0f ms with the folder scan and every file's information), "
                "%zu groups of %zu files after the content comparison (%.0f ms)\n",
                byCriteria, qPrintable(form->CurrentCriteriaText()), searchMs, form->Groups().size(), rowCount,
                refineMs);
    QTemporaryDir out;
    const QString csv = out.filePath(QStringLiteral("duplicates.csv"));
    std::vector<double> times;
    for (int r = 0; r < repeat; ++r) {
        QString error;
        clock.restart();
        const bool ok = form->WriteCSV(csv, error);
        times.push_back(clock.nsecsElapsed() / 1e6);
        if (!ok) {
            std::fprintf(stderr, "export failed: %s\n", qPrintable(error));
            return 1;
        }
    }
    std::printf("window export to CSV (%lld bytes), median of %d: %.1f ms (min %.1f, max %.1f; target 1,000 ms)\n",
                static_cast<long long>(QFileInfo(csv).size()), repeat, bench::median(times),
                *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()));
    form->close();
    return 0;
}

// Lines of the report file from offset on: true once one is a "rendered"
// report of file (or an open of it that failed).
bool renderedSince(const QString& report, qint64& offset, const QString& file)
{
    QFile f(report);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    f.seek(offset);
    const QByteArray text = f.readAll();
    const qsizetype end = text.lastIndexOf('\n');
    if (end < 0)
        return false;
    offset += end + 1;
    for (const QByteArray& line : text.left(end).split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QString event = o.value(QStringLiteral("event")).toString();
        if (o.value(QStringLiteral("file")).toString() != file)
            continue;
        if (event == QLatin1String("rendered") || (event == QLatin1String("opened") && !o.value("ok").toBool()))
            return true;
    }
    return false;
}

// Records when the viewer's timer fires: its timer event reaches this
// filter just before the timeout that shows the file.
class TimerWatch : public QObject {
public:
    QElapsedTimer Fired;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer)
            Fired.start();
        return false;
    }
};

int viewerRun(const QStringList& args, const QString& report, int count)
{
    QStringList files;
    for (const QString& f : bench::corpusPdfFiles(args))
        if (files.size() < count && bench::isCleanPdf(f))
            files << f;
    if (files.isEmpty()) {
        std::fprintf(stderr, "no PDF files\n");
        return 1;
    }
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("a")));
    QDir().mkpath(dir.filePath(QStringLiteral("b")));
    const QStringList left = bench::freshCopies(files, dir.filePath(QStringLiteral("a")));
    bench::freshCopies(files, dir.filePath(QStringLiteral("b")));
    const int viewerWidth = 560;
    auto form = openWindow({dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("b"))}, viewerWidth);
    if (!form) {
        std::fprintf(stderr, "the window did not finish its search\n");
        return 1;
    }
    TimerWatch watch;
    for (QTimer* t : form->findChildren<QTimer*>())
        if (t->isSingleShot() && t->interval() == 1000)
            t->installEventFilter(&watch);
    std::vector<double> shown, peer;
    double first = -1;
    qint64 offset = QFileInfo(report).size();
    for (int i = 0; i < left.size(); ++i) {
        const QString& file = left[i];
        QString error;
        watch.Fired.invalidate();
        if (!TWindowDriver::RunStep(form.get(), {{QStringLiteral("focus"), file}}, error)) {
            std::printf("%-40s not in a group (%s)\n", qPrintable(QFileInfo(files[i]).fileName()), qPrintable(error));
            continue;
        }
        if (!serveUntil([&] { return renderedSince(report, offset, file); }, 30000) || !watch.Fired.isValid()) {
            std::printf("%-40s not shown\n", qPrintable(QFileInfo(files[i]).fileName()));
            continue;
        }
        const double ms = watch.Fired.nsecsElapsed() / 1e6;
        if (first < 0)
            first = ms;
        else
            shown.push_back(ms);
        const int width = form->LeftViewPanel->width();
        const bench::ProcessRun p = bench::runProcess(
            {QStringLiteral("mutool"), QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-w"),
             QString::number(width), QStringLiteral("-o"), dir.filePath(QStringLiteral("m.png")), file,
             QStringLiteral("1")},
            30000);
        peer.push_back(p.ms);
        std::printf("%-40s timer to drawn %7.1f ms  mutool draw -w %d %7.1f ms\n",
                    qPrintable(QFileInfo(files[i]).fileName()), ms, width, p.ms);
    }
    form->close();
    form.reset();
    if (first < 0) {
        std::fprintf(stderr, "no file was shown\n");
        return 1;
    }
    std::printf("\nfiles shown: %zu of %lld\n", shown.size() + 1, static_cast<long long>(files.size()));
    std::printf("first file (the viewer made on first use): %.1f ms\n", first);
    if (!shown.empty())
        std::printf("timer to drawn, median of the others: %.1f ms, slowest %.1f ms (target 300 ms)\n",
                    bench::median(shown), *std::max_element(shown.begin(), shown.end()));
    std::printf("mutool draw page 1, median: %.1f ms\n", bench::median(peer));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    QTemporaryDir state;
    const QString report = state.filePath(QStringLiteral("report.jsonl"));
    qputenv("TESSIVO_UI_REPORT", QFile::encodeName(report));
    qputenv("TESSIVO_CONFIG_ROOT", QFile::encodeName(state.filePath(QStringLiteral("config"))));
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--export") && args.size() >= 2) {
        QStringList rest = args.mid(2);
        return exportRun(args[1], bench::takeRepeat(rest, 3));
    }
    if (args.value(0) == QLatin1String("--viewer")) {
        QStringList rest = args.mid(1);
        const int count = bench::takeIntOption(rest, "--files", 20);
        return viewerRun(rest, report, count);
    }
    std::fprintf(stderr, "usage: bench_find_duplicates_window --export DIR [--repeat N] | --viewer [--files N] "
                         "[FOLDER|FILE]...\n");
    return 2;
}
