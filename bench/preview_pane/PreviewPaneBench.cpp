// bench_preview_pane [--files N] [FOLDER|FILE]...: the preview pane in this
// process, 640 x 480, offscreen. For each file, from DoPreview to the
// reader's "rendered" report (every page in sight drawn from its own
// rendering), the first file in a new pane and every other one in the same
// pane after Unload, as the preview service reuses it; beside each, pdftoppm
// -r 96 -f 1 -l 1 of the same file in the same run. The pane's creation (the
// service's own start aside) is stated apart.

#include "bench/support/BenchSupport.h"
#include "core/ui/WindowDriver.h"
#include "shellsvc/previewpane/PreviewPaneForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

using namespace tessivo;
using namespace tessivo::shellsvc;

namespace {

// Lines of the report file from offset on that are "rendered" reports of file.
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
        if (o.value(QStringLiteral("event")).toString() == QLatin1String("rendered")
            && o.value(QStringLiteral("file")).toString() == file)
            return true;
        if (o.value(QStringLiteral("event")).toString() == QLatin1String("opened") && !o.value("ok").toBool()
            && o.value(QStringLiteral("file")).toString() == file)
            return true; // a file that does not open ends its wait too
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report.jsonl"));
    qputenv("TESSIVO_UI_REPORT", QFile::encodeName(report));
    qputenv("TESSIVO_CONFIG_ROOT", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int count = 20;
    if (const qsizetype i = args.indexOf(QStringLiteral("--files")); i >= 0 && i + 1 < args.size()) {
        count = args[i + 1].toInt();
        args.remove(i, 2);
    }
    QStringList files = bench::corpusPdfFiles(args);
    if (files.size() > count)
        files = files.mid(0, count);
    if (files.isEmpty()) {
        std::fprintf(stderr, "no PDF files\n");
        return 1;
    }

    QElapsedTimer made;
    made.start();
    auto* pane = new TPreviewPaneForm;
    platform::com::ComPtr<IPreviewHandlerContainer> container(static_cast<IPreviewHandlerContainer*>(pane));
    const double makeMs = made.nsecsElapsed() / 1e6;
    const RECT rect{0, 0, 640, 480};
    container->SetRect(&rect);

    std::vector<double> first, reused, peer;
    qint64 offset = 0;
    int shown = 0;
    for (int i = 0; i < files.size(); ++i) {
        const QString& file = files[i];
        if (i > 0)
            container->Unload();
        if (FAILED(container->InitializeWithFile(reinterpret_cast<LPCWSTR>(file.utf16()), STGM_READ)))
            continue;
        QElapsedTimer t;
        t.start();
        container->DoPreview();
        bool done = false;
        while (!done && t.elapsed() < 30000) {
            app.processEvents(QEventLoop::AllEvents, 5);
            done = renderedSince(report, offset, file);
        }
        const double ms = t.nsecsElapsed() / 1e6;
        if (!done)
            continue;
        ++shown;
        (i == 0 ? first : reused).push_back(ms);
        const bench::ProcessRun p = bench::runProcess(
            {QStringLiteral("pdftoppm"), QStringLiteral("-r"), QStringLiteral("96"), QStringLiteral("-f"),
             QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-png"), file,
             dir.filePath(QStringLiteral("peer"))},
            30000);
        peer.push_back(p.ms);
        std::printf("%-50s pane %8.1f ms  pdftoppm %8.1f ms\n", qPrintable(QFileInfo(file).fileName()), ms, p.ms);
    }
    container->Unload();
    container.reset();
    std::vector<double> all = first;
    all.insert(all.end(), reused.begin(), reused.end());
    std::printf("\npane made: %.1f ms\nfiles shown: %d of %lld\n", makeMs, shown, static_cast<long long>(files.size()));
    std::printf("DoPreview to rendered, median: %.1f ms (first file %.1f ms, reused pane %.1f ms)\n",
                bench::median(all), bench::median(first), bench::median(reused));
    std::printf("pdftoppm -r 96 page 1, median: %.1f ms\n", bench::median(peer));
    return 0;
}
