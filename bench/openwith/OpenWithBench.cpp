// bench_openwith [--rounds N] [--files N] [FOLDER|FILE]...: two parts, in
// this process, offscreen.
//
// "Open with" menu: 50 file types, each with three applications of its own
// (desktop entries in a private data folder, their mimeinfo.cache written by
// update-desktop-database) besides whatever the machine has. For each type,
// in turn: the menu filled for "x.EXT" as its popup fills it (the
// recommended applications, their icons, "Choose another application…"),
// then `gio mime TYPE` as a process, which answers the same question. The
// first filling (the desktop's application list read) is stated apart.
//
// Previewer switch: the preview pane, 640 x 480, offered the built-in reader
// and the outside viewer (a stand-in program that exits at once, first in
// PATH). For each PDF: a fresh DoPreview in the reused pane to the reader's
// "rendered" report; then a switch to the outside viewer (the menu's click;
// the call's time); then a switch back to the built-in reader to "rendered"
// again (the reader made anew and the file opened in it).

#include "bench/support/BenchSupport.h"
#include "core/shell/openwith/ShellOpenWith.h"
#include "platform/desktop/DesktopApps.h"
#include "shellsvc/previewpane/PreviewPaneForm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QTemporaryDir>
#include <QToolButton>

#include <algorithm>
#include <cstdio>

using namespace tessivo;
using namespace tessivo::shellsvc;

namespace {

// Extensions of 50 distinct, common file types.
const char* const kExtensions[] = {
    "pdf", "txt",  "png", "jpg", "gif",  "tif",  "bmp",  "svg", "html", "xml", "json", "csv", "doc",
    "docx", "xls", "xlsx", "ppt", "pptx", "odt",  "ods",  "odp", "rtf",  "zip", "tar",  "gz",  "bz2",
    "xz",  "7z",   "mp3", "wav", "ogg",  "flac", "mp4",  "mkv", "avi",  "webm", "c",   "cpp", "h",
    "py",  "sh",   "js",  "css", "md",   "ps",   "djvu", "epub", "ico", "webp", "dvi"};
constexpr int kTypes = int(sizeof(kExtensions) / sizeof(kExtensions[0]));

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The applications gio recommends for type (the lines under its
// "Recommended applications:" heading).
int gioRecommendedCount(const QString& type)
{
    const QByteArray out = bench::toolOutput({QStringLiteral("gio"), QStringLiteral("mime"), type});
    bool in = false;
    int count = 0;
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith("Recommended applications")) {
            in = true;
            continue;
        }
        if (in && line.startsWith('\t'))
            ++count;
        else if (in)
            in = false;
    }
    return count;
}

// Lines of the report file from offset on that end the wait for file: its
// "rendered" report, or an "opened" report that failed.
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
        if (o.value(QStringLiteral("file")).toString() != file)
            continue;
        const QString event = o.value(QStringLiteral("event")).toString();
        if (event == QLatin1String("rendered"))
            return true;
        if (event == QLatin1String("opened") && !o.value(QStringLiteral("ok")).toBool())
            return true;
    }
    return false;
}

// Runs the event loop until file's rendering is reported (30 s at most);
// the time since timer started, or -1.
double waitRendered(QApplication& app, const QString& report, qint64& offset, const QString& file,
                    const QElapsedTimer& timer)
{
    while (timer.elapsed() < 30000) {
        app.processEvents(QEventLoop::AllEvents, 5);
        if (renderedSince(report, offset, file))
            return timer.nsecsElapsed() / 1e6;
    }
    return -1;
}

void menuPart(const QString& root, int rounds)
{
    // Three applications of our own for each type: application j declares
    // the types 2j .. 2j+5 (mod 50).
    QStringList types;
    for (const char* ext : kExtensions)
        types << platform::ContentTypeOfName(QStringLiteral("x.") + QLatin1String(ext));
    const QString apps = root + QStringLiteral("/data/applications");
    QDir().mkpath(apps);
    const char* const icons[] = {"document-viewer", "text-x-generic", "image-x-generic", ""};
    for (int j = 0; j < kTypes / 2; ++j) {
        QByteArray mime;
        for (int k = 0; k < 6; ++k)
            mime += types[(2 * j + k) % kTypes].toUtf8() + ';';
        QByteArray text = "[Desktop Entry]\nType=Application\nName=Application " + QByteArray::number(j)
                          + "\nExec=/bin/true %f\nMimeType=" + mime + "\n";
        if (*icons[j % 4])
            text += "Icon=" + QByteArray(icons[j % 4]) + "\n";
        writeFile(apps + QStringLiteral("/bench-app-%1.desktop").arg(j), text);
    }
    if (bench::runProcess({QStringLiteral("update-desktop-database"), apps}, 60000).status != 0)
        std::printf("update-desktop-database failed: gio reads the entries without its cache\n");

    QToolButton button;
    TShellOpenWithHandler handler(&button);
    QString current;
    handler.OnGetFileName = [&current](QObject*, QString& fileName, bool) { fileName = current; };
    handler.AttachToToolButton(&button);
    QMenu* menu = handler.DropDownMenu();

    // The first filling reads the desktop's application list.
    current = root + QStringLiteral("/x.") + QLatin1String(kExtensions[0]);
    QElapsedTimer first;
    first.start();
    handler.FillMenu(menu);
    const double firstMs = first.nsecsElapsed() / 1e6;

    std::vector<double> oursPerType, gioPerType, ratios;
    int mismatched = 0;
    std::printf("%-34s %6s %5s %10s %10s\n", "type", "ext", "apps", "menu ms", "gio ms");
    for (int i = 0; i < kTypes; ++i) {
        current = root + QStringLiteral("/x.") + QLatin1String(kExtensions[i]);
        std::vector<double> ours, theirs;
        int entries = 0;
        for (int r = 0; r < rounds; ++r) {
            QElapsedTimer t;
            t.start();
            handler.FillMenu(menu);
            ours.push_back(t.nsecsElapsed() / 1e6);
            entries = 0;
            for (QAction* a : menu->actions())
                if (qobject_cast<TOpenWithMenuItem*>(a))
                    ++entries;
            theirs.push_back(bench::runProcess({QStringLiteral("gio"), QStringLiteral("mime"), types[i]}, 30000).ms);
        }
        const int gioCount = gioRecommendedCount(types[i]);
        if (gioCount != entries)
            ++mismatched;
        const double o = bench::median(ours), g = bench::median(theirs);
        oursPerType.push_back(o);
        gioPerType.push_back(g);
        ratios.push_back(o / g);
        std::printf("%-34s %6s %2d/%-2d %10.3f %10.1f\n", qPrintable(types[i]), kExtensions[i], entries, gioCount, o,
                    g);
    }
    int faster = 0;
    for (double r : ratios)
        faster += r < 1.0;
    std::printf("\nmenu, first filling (application list read): %.1f ms\n", firstMs);
    std::printf("menu per type, median of %d types: %.3f ms (max %.3f ms)\n", kTypes, bench::median(oursPerType),
                *std::max_element(oursPerType.begin(), oursPerType.end()));
    std::printf("gio mime per type, median: %.1f ms\n", bench::median(gioPerType));
    std::printf("ratio menu / gio mime, median: %.4f; types where the menu is faster: %d of %d\n",
                bench::median(ratios), faster, kTypes);
    std::printf("types whose menu entries differ in number from gio's recommended list: %d\n\n", mismatched);
}

void switchPart(QApplication& app, const QString& root, const QString& report, const QStringList& files)
{
    // The outside viewer's stand-in, found first in PATH.
    const QString bin = root + QStringLiteral("/bin");
    QDir().mkpath(bin);
    writeFile(bin + QStringLiteral("/zathura"), "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(bin + QStringLiteral("/zathura"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));

    auto* pane = new TPreviewPaneForm;
    platform::com::ComPtr<IPreviewHandlerContainer> container(static_cast<IPreviewHandlerContainer*>(pane));
    const RECT rect{0, 0, 640, 480};
    container->SetRect(&rect);
    QStringList names;
    for (const TPDFReaderInfo& p : pane->Previewers())
        names << p.Name;
    std::printf("previewers: %s\n", qPrintable(names.join(QStringLiteral(", "))));
    if (pane->SumatraIndex() < 0) {
        std::printf("the outside viewer is not offered: no switch to time\n");
        return;
    }
    const QString builtin = pane->Previewers()[0].Name;
    const QString outside = pane->Previewers()[size_t(pane->SumatraIndex())].Name;

    std::vector<double> fresh, out, back, ratios;
    qint64 offset = 0;
    bool firstFile = true;
    std::printf("%-44s %10s %10s %10s\n", "file", "fresh ms", "out ms", "back ms");
    for (const QString& file : files) {
        if (!firstFile)
            container->Unload();
        if (FAILED(container->InitializeWithFile(reinterpret_cast<LPCWSTR>(file.utf16()), STGM_READ)))
            continue;
        QElapsedTimer t;
        t.start();
        container->DoPreview();
        const double f = waitRendered(app, report, offset, file, t);
        const bool wasFirst = firstFile;
        firstFile = false;
        if (f < 0 || pane->CurrentPreviewerIndex() != 0)
            continue;
        QElapsedTimer s;
        s.start();
        if (!pane->ChoosePreviewerByName(outside))
            continue;
        const double o = s.nsecsElapsed() / 1e6;
        app.processEvents();
        QElapsedTimer b;
        b.start();
        if (!pane->ChoosePreviewerByName(builtin))
            continue;
        const double k = waitRendered(app, report, offset, file, b);
        if (k < 0)
            continue;
        std::printf("%-44s %10.1f %10.1f %10.1f%s\n", qPrintable(QFileInfo(file).fileName().left(44)), f, o, k,
                    wasFirst ? "  (new pane: not counted)" : "");
        if (wasFirst)
            continue;
        fresh.push_back(f);
        out.push_back(o);
        back.push_back(k);
        ratios.push_back(k / f);
    }
    container->Unload();
    container.reset();
    std::printf("\nfiles counted: %zu of %lld\n", fresh.size(), static_cast<long long>(files.size()));
    std::printf("fresh DoPreview to rendered, median: %.1f ms\n", bench::median(fresh));
    std::printf("switch to the outside viewer, median: %.1f ms\n", bench::median(out));
    std::printf("switch back to the built-in reader to rendered, median: %.1f ms\n", bench::median(back));
    std::printf("ratio switch back / fresh DoPreview, median per file: %.2f (max %.2f)\n", bench::median(ratios),
                ratios.empty() ? 0.0 : *std::max_element(ratios.begin(), ratios.end()));
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    const QString root = dir.path();
    const QString report = dir.filePath(QStringLiteral("report.jsonl"));
    qputenv("TESSIVO_UI_REPORT", QFile::encodeName(report));
    qputenv("TESSIVO_CONFIG_ROOT", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    // Our applications in a data folder of their own; the machine's remain.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cfg"))));
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int rounds = 5, count = 21;
    for (const char* option : {"--rounds", "--files"})
        if (const qsizetype i = args.indexOf(QLatin1String(option)); i >= 0 && i + 1 < args.size()) {
            (option[2] == 'r' ? rounds : count) = args[i + 1].toInt();
            args.remove(i, 2);
        }
    QStringList files = bench::corpusPdfFiles(args);
    if (files.size() > count)
        files = files.mid(0, count);

    menuPart(root, std::max(1, rounds));
    if (files.isEmpty()) {
        std::fprintf(stderr, "no PDF files: the previewer switch is not timed\n");
        return 1;
    }
    switchPart(app, root, report, files);
    return 0;
}
