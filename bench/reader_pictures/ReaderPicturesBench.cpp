// The reader's picture documents rendered page by page at a given width, as
// the page view asks for them, beside `mutool draw -w W -o /dev/null` of the
// same files in the same run.
//
//   bench_reader_pictures --make DIR
//     Makes the inputs in DIR with ImageMagick's convert, libtiff's tiffcp and
//     zip: photo.jpg (6000 x 4000), pages.tif (20 pages of 2480 x 3508, LZW)
//     and book.cbz (100 JPEG pages of 1600 x 2400).
//   bench_reader_pictures [--repeat N] [--width W] FILE...
//     Each file opened and rendered whole, our reader and mutool taking turns
//     in processes of their own; medians of N passes (3) of wall time,
//     processor time and peak resident memory.
//   bench_reader_pictures --all W FILE
//     Our side: the file opened through the reader's handler factory and
//     every page rendered at W pixels wide on the handler's worker, one page
//     at a time, each rendering released once it arrived (the view's budget
//     keeps none beyond the visible pages).

#include "BenchSupport.h"
#include "reader/framework/DocPage.h"
#include "reader/framework/ReaderDocuments.h"
#include "reader/pictures/PictureDocuments.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>
#include <cmath>
#include <cstdio>

using namespace tessivo;
using namespace tessivo::reader;

namespace {

bool serveUntil(const std::function<bool()>& done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::yieldCurrentThread();
    }
    return true;
}

int renderAll(int width, const QString& file)
{
    RegisterPictureDocumentHandlers();
    TReaderDocuments documents(nullptr);
    bool settled = false;
    documents.OnOpenSettled = [&] { settled = true; };
    QString error;
    if (!documents.OpenDocument(file, {}, false, nullptr, true, 0, 0, &error)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(file), qPrintable(error));
        return 2;
    }
    TDocumentRenderHandler* handler = documents.CurrentHandler();
    serveUntil([&] { return settled || (handler->WorkSettled() && !documents.PendingOpenTask()); });
    if (!handler->Loaded) {
        std::fprintf(stderr, "%s: cannot be opened\n", qPrintable(file));
        return 2;
    }
    TDocPage* waiting = nullptr;
    int failed = 0;
    auto process = handler->OnTasksDone;
    handler->OnTasksDone = [&](TTaskList& done) {
        const TTaskList tasks = done;
        process(done);
        for (const TWorkTaskPtr& task : tasks)
            if (task->Kind == tkRender && task->Page == waiting && task->Page->PendingTask != task) {
                failed += task->Failed;
                waiting = nullptr;
            }
    };
    for (int i = 0; i < handler->GetPageCount(); ++i) {
        IGenericPage* page = handler->GetPage(i);
        const int height = std::max(1, int(std::lround(double(width) * page->GetHeight() / page->GetWidth())));
        waiting = page->GetObject();
        if (!waiting->RequestRendering(QRect(0, 0, width, height)))
            return 1;
        serveUntil([&] { return waiting == nullptr; });
        page->ReleaseRendering();
    }
    std::printf("%d pages, %d failed\n", handler->GetPageCount(), failed);
    return failed ? 1 : 0;
}

bool run(const QStringList& command)
{
    QProcess p;
    p.start(command.first(), command.mid(1));
    const bool ok = p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        std::fprintf(stderr, "failed: %s\n%s", qPrintable(command.join(u' ')), p.readAllStandardError().constData());
    return ok;
}

int make(const QString& folder)
{
    QDir().mkpath(folder);
    const QDir d(folder);
    const QString photo = d.filePath("photo.jpg"), tiff = d.filePath("pages.tif"), book = d.filePath("book.cbz");
    const QString pages = d.filePath("pages");
    QDir().mkpath(pages);
    bool ok = run({"convert", "-size", "6000x4000", "-seed", "1", "plasma:", "-quality", "90", photo});
    // Page by page, then joined: ImageMagick's pixel cache holds no 20 such
    // pages at once.
    QStringList tiffArgs{"tiffcp"};
    for (int i = 0; ok && i < 20; ++i) {
        const QString page = QDir(pages).filePath(QStringLiteral("%1.tif").arg(i, 2, 10, QLatin1Char('0')));
        const QString colour = QStringLiteral("gradient:#%1-white").arg(0x102030 * (i + 1) % 0xFFFFFF, 6, 16, QLatin1Char('0'));
        ok = run({"convert", "-size", "2480x3508", colour, "-compress", "lzw", page});
        tiffArgs << page;
    }
    tiffArgs << tiff;
    QFile::remove(tiff);
    ok = ok && run(tiffArgs);
    ok = ok && run({"convert", "-size", "1600x2400", "-seed", "2", "plasma:", "-quality", "85", d.filePath("page.jpg")});
    QStringList zipArgs{"zip", "-q", "-0", "-j", book};
    for (int i = 0; ok && i < 100; ++i) {
        const QString name = QDir(pages).filePath(QStringLiteral("%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        ok = QFile::copy(d.filePath("page.jpg"), name);
        zipArgs << name;
    }
    QFile::remove(book);
    ok = ok && run(zipArgs);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("--make"))
        return make(args[1]);
    if (args.size() == 3 && args[0] == QLatin1String("--all"))
        return renderAll(args[1].toInt(), args[2]);
    int repeat = 3, width = 1000;
    QStringList files;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--repeat") && i + 1 < args.size())
            repeat = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--width") && i + 1 < args.size())
            width = std::max(1, args[++i].toInt());
        else
            files << args[i];
    }
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: bench_reader_pictures [--repeat N] [--width W] FILE... | --make DIR\n");
        return 1;
    }
    const QString self = QCoreApplication::applicationFilePath();
    std::printf("%-12s %10s %10s %10s | %10s %10s %10s | %6s\n", "file", "ours ms", "cpu ms", "peak MiB",
                "mutool ms", "cpu ms", "peak MiB", "ratio");
    for (const QString& file : files) {
        std::vector<double> ours, oursCpu, theirs, theirsCpu, ratios;
        long oursPeak = 0, theirsPeak = 0;
        for (int pass = 0; pass < repeat; ++pass) {
            const bench::ProcessRun a = bench::runProcess({self, "--all", QString::number(width), file});
            const bench::ProcessRun b =
                bench::runProcess({"mutool", "draw", "-w", QString::number(width), "-o", "/dev/null", file});
            if (a.status != 0 || b.status != 0) {
                std::fprintf(stderr, "%s: a run failed (ours %d, mutool %d)\n", qPrintable(file), a.status, b.status);
                return 1;
            }
            ours.push_back(a.ms);
            oursCpu.push_back(a.cpuMs);
            theirs.push_back(b.ms);
            theirsCpu.push_back(b.cpuMs);
            ratios.push_back(a.ms / b.ms);
            oursPeak = std::max(oursPeak, a.maxKiB);
            theirsPeak = std::max(theirsPeak, b.maxKiB);
        }
        std::printf("%-12s %10.0f %10.0f %10.1f | %10.0f %10.0f %10.1f | %6.2f\n",
                    qPrintable(QFileInfo(file).fileName()), bench::median(ours), bench::median(oursCpu),
                    oursPeak / 1024.0, bench::median(theirs), bench::median(theirsCpu), theirsPeak / 1024.0,
                    bench::median(ratios));
    }
    return 0;
}
