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

#include "imaging/archive/QuorZipUnZip.h"
#include "imaging/pictures/ImageFileExtensions.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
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
        std::fprintf(stderr, "usage: bench_archive --make DIR [--pages N] | bench_archive [--repeat N] DIR\n");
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
