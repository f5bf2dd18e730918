// Lists and extracts every page of a comic book through the archive helper
// beside bsdtar on the same files in the same run.
//
//   bench_archive --make DIR [--pages N]
//       writes N (default 300) synthetic JPEG pages of 1000 x 1500 and packs
//       them, in name order, into DIR/book.cbz (deflate) and DIR/book.cb7
//       (7z, LZMA, one solid block) with bsdtar.
//   bench_archive [--repeat N] DIR
//       for each book N times (default 3): ours lists the pages
//       (ListArchive with the image extensions) and extracts every one
//       (ExtractEntry into the helper's folder, deleted after each page, as
//       the reader does); bsdtar lists with -tf and writes every page to
//       standard output with -xOf (read by this program and dropped). Prints
//       the mean times.
//   bench_archive --make-zip DIR [--entries N]
//       writes N (default 1000) text files of 1 to 64 KB into DIR/entries
//       and packs them with bsdtar into DIR/entries.zip (deflate).
//   bench_archive [--repeat N] --zip FILE.zip
//       every entry extracted into a fresh folder, N pairs in turn (default
//       5) after a sync each: ours is ExtractFromZip (as `tessivo-probe zip
//       extract FILE "*" DIR`, every file through the safe output and its
//       flush) in a process of its own (this program again), bsdtar is
//       `bsdtar -xf FILE -C DIR`; medians of the wall times and of the pair
//       ratios.

#include "BenchSupport.h"
#include "core/archive/ZipRoutines.h"
#include "imaging/archive/QuorZipUnZip.h"
#include "imaging/pictures/ImageFileExtensions.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace tessivo::imaging;

namespace {

QImage page(int n)
{
    QImage image(1000, 1500, QImage::Format_RGB32);
    uint32_t seed = 7u + uint32_t(n);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 29);
            const bool ink = ((x / 40 + y / 60 + n) % 7) == 0;
            const int v = ink ? 30 + noise : int(200 + 40 * std::sin((x + n * 13) / 50.0) * std::cos(y / 70.0)) + noise;
            row[x] = qRgb(std::clamp(v, 0, 255), std::clamp(v - 10, 0, 255), std::clamp(v + 10, 0, 255));
        }
    }
    return image;
}

bool run(const QStringList& args, qint64* outBytes = nullptr)
{
    QProcess p;
    p.setProgram("bsdtar");
    p.setArguments(args);
    p.start();
    if (!p.waitForStarted())
        return false;
    qint64 total = 0;
    while (p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(-1);
        total += p.readAllStandardOutput().size();
    }
    total += p.readAllStandardOutput().size();
    if (outBytes)
        *outBytes = total;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

int make(const QString& dir, int pages)
{
    QDir().mkpath(dir + "/pages");
    QStringList names;
    for (int i = 1; i <= pages; ++i) {
        const QString name = QStringLiteral("page%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
        if (!page(i).save(dir + "/pages/" + name, "jpg", 85))
            return 1;
        names << name;
    }
    QFile::remove(dir + "/book.cbz");
    QFile::remove(dir + "/book.cb7");
    if (!run(QStringList{"-cf", dir + "/book.cbz", "--format", "zip", "-C", dir + "/pages"} + names) ||
        !run(QStringList{"-cf", dir + "/book.cb7", "--format", "7zip", "-C", dir + "/pages"} + names))
        return 1;
    std::printf("made %d pages: book.cbz %lld bytes, book.cb7 %lld bytes\n", pages,
                qlonglong(QFileInfo(dir + "/book.cbz").size()), qlonglong(QFileInfo(dir + "/book.cb7").size()));
    return 0;
}

// count text files of 1 to 64 KB (words from a fixed pseudo-random series)
// in DIR/entries, packed into DIR/entries.zip.
int makeZip(const QString& dir, int count)
{
    const QString folder = dir + "/entries";
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + "/docs");
    static const char* const words[] = {"page", "file", "tessivo", "archive", "entry", "text", "zip", "folder",
                                        "output", "safe", "name", "data", "flush", "rename", "disk", "run"};
    uint32_t seed = 12345;
    QStringList names;
    for (int i = 1; i <= count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const int size = 1024 + int(seed % (63 * 1024));
        QByteArray text;
        while (text.size() < size) {
            seed = seed * 1664525u + 1013904223u;
            text += words[seed >> 28];
            text += (seed & 0xF00) == 0 ? '\n' : ' ';
        }
        const QString name = QStringLiteral("docs/file%1.txt").arg(i, 4, 10, QLatin1Char('0'));
        QFile f(folder + "/" + name);
        if (!f.open(QIODevice::WriteOnly) || f.write(text.left(size)) != size)
            return 1;
        names << name;
    }
    const QString zip = dir + "/entries.zip";
    QFile::remove(zip);
    if (!run(QStringList{"-cf", zip, "--format", "zip", "-C", folder} + names))
        return 1;
    std::printf("made %s: %d entries, %lld bytes\n", qPrintable(zip), count, qlonglong(QFileInfo(zip).size()));
    return 0;
}

int zipBench(const QString& zip, int repeat)
{
    QTemporaryDir tmp;
    const QString ours = tmp.path() + "/ours", theirs = tmp.path() + "/bsdtar";
    const tessivo::bench::PairedRuns p = tessivo::bench::runInTurn(
        [&](bool mine, int) {
            const QString folder = mine ? ours : theirs;
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
            return mine ? QStringList{QCoreApplication::applicationFilePath(), "--zip-once", zip, folder}
                        : QStringList{"bsdtar", "-xf", zip, "-C", folder};
        },
        repeat);
    const qsizetype extracted = QDir(ours).entryList(QDir::Files | QDir::Hidden).size();
    const auto [low, high] = std::minmax_element(p.ratios.begin(), p.ratios.end());
    std::printf("%s: %lld entries extracted by ours, %d failed runs of ours, bsdtar exit %d\n",
                qPrintable(QFileInfo(zip).fileName()), qlonglong(extracted), p.oursFailed, p.theirsExit);
    std::printf("  ours ExtractFromZip \"*\"  %8.0f ms (median of %d)\n", tessivo::bench::median(p.oursMs), repeat);
    std::printf("  bsdtar -xf FILE -C DIR   %8.0f ms (median of %d)\n", tessivo::bench::median(p.theirsMs), repeat);
    std::printf("  ratio ours / bsdtar      %8.2f (median of the pairs; %.2f to %.2f)\n",
                tessivo::bench::median(p.ratios), *low, *high);
    return p.oursFailed || p.theirsExit ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == "--zip-once")
        return tessivo::ExtractFromZip(args[1], "*", args[2]) ? 0 : 1;
    if (args.size() >= 2 && args[0] == "--make-zip")
        return makeZip(args[1], args.size() == 4 && args[2] == "--entries" ? args[3].toInt() : 1000);
    if (args.size() >= 2 && args[args.size() - 2] == "--zip") {
        QStringList rest = args.mid(0, args.size() - 2);
        return zipBench(args.back(), tessivo::bench::takeRepeat(rest, 5));
    }
    int repeat = 3, pages = 300;
    QString makeDir, dir;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--repeat" && i + 1 < args.size())
            repeat = args[++i].toInt();
        else if (args[i] == "--pages" && i + 1 < args.size())
            pages = args[++i].toInt();
        else if (args[i] == "--make" && i + 1 < args.size())
            makeDir = args[++i];
        else
            dir = args[i];
    }
    if (!makeDir.isEmpty())
        return make(makeDir, pages);
    if (dir.isEmpty() || repeat < 1) {
        std::fprintf(stderr, "usage: bench_archive --make DIR [--pages N] | bench_archive [--repeat N] DIR | "
                             "bench_archive --make-zip DIR [--entries N] | bench_archive [--repeat N] --zip FILE\n");
        return 2;
    }
    std::printf("%-8s %6s %12s %12s %12s %12s\n", "book", "pages", "ours list", "ours all", "bsdtar -tf", "bsdtar -xOf");
    for (const char* name : {"book.cbz", "book.cb7"}) {
        const QString book = dir + "/" + name;
        double oursList = 0, oursAll = 0, tarList = 0, tarAll = 0;
        int count = 0;
        for (int r = 0; r < repeat; ++r) {
            QElapsedTimer t;
            t.start();
            TQuorZipUnZip helper(false, 3);
            helper.SetSupportedExtensions(QString::fromLatin1(ComicBookArchiveExtensions));
            QStringList entries;
            count = helper.ListArchive(book, entries, QString(), -1, GetImageFileExtensions(), 0);
            oursList += t.nsecsElapsed() / 1e6;
            for (const QString& entry : entries) {
                QString out;
                if (!helper.ExtractEntry(book, entry, out)) {
                    std::fprintf(stderr, "%s: %s\n", qPrintable(entry), qPrintable(helper.LastError()));
                    return 1;
                }
                helper.DeleteTemporaryFile(out);
            }
            oursAll += t.nsecsElapsed() / 1e6;
            t.restart();
            if (!run({"-tf", book}))
                return 1;
            tarList += t.nsecsElapsed() / 1e6;
            t.restart();
            qint64 bytes = 0;
            if (!run({"-xOf", book}, &bytes))
                return 1;
            tarAll += t.nsecsElapsed() / 1e6;
        }
        std::printf("%-8s %6d %9.0f ms %9.0f ms %9.0f ms %9.0f ms\n", name, count, oursList / repeat,
                    oursAll / repeat, tarList / repeat, tarAll / repeat);
    }
    return 0;
}
