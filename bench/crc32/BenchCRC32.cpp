// The duplicate finder's file CRC-32 (GetFileCRCText: 102400-byte blocks,
// eight bytes per table step) over one large file made at run time, beside
// `cksum` over the same file in the same run. The file is read once before
// either is timed, so both find it in the page cache.
//
//   bench_crc32 [--size MIB] [--repeat N] [FOLDER]

#include "tools/duplicates/StreamCRC.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tessivo;

namespace {

double seconds(QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e9; }

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    qint64 mib = 1024;
    int repeat = 3;
    QString folder = QDir::tempPath();
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--size" && i + 1 < args.size())
            mib = std::max<qint64>(1, args[++i].toLongLong());
        else if (args[i] == "--repeat" && i + 1 < args.size())
            repeat = std::max(1, args[++i].toInt());
        else
            folder = args[i];
    }

    QTemporaryFile file(folder + "/bench_crc32-XXXXXX.bin");
    if (!file.open()) {
        std::fprintf(stderr, "cannot create a file in %s\n", qPrintable(folder));
        return 1;
    }
    std::vector<char> block(1 << 20);
    uint32_t seed = 12345;
    for (qint64 m = 0; m < mib; ++m) {
        for (char& c : block) {
            seed = seed * 1103515245u + 12345u;
            c = char(seed >> 16);
        }
        if (file.write(block.data(), qint64(block.size())) != qint64(block.size())) {
            std::fprintf(stderr, "cannot write %lld MiB to %s\n", mib, qPrintable(file.fileName()));
            return 1;
        }
    }
    file.flush();
    const QString name = file.fileName();
    {
        QFile warm(name);
        warm.open(QIODevice::ReadOnly);
        while (warm.read(block.data(), qint64(block.size())) > 0) {
        }
    }

    QString crc;
    double ours = 1e30, peer = 1e30;
    QByteArray cksumOut;
    for (int r = 0; r < repeat; ++r) {
        QElapsedTimer t;
        t.start();
        crc = GetFileCRCText(name);
        ours = std::min(ours, seconds(t));

        t.restart();
        QProcess p;
        p.start("cksum", {name});
        p.waitForFinished(-1);
        peer = std::min(peer, seconds(t));
        cksumOut = p.readAllStandardOutput().trimmed();
    }
    std::printf("file %lld MiB, best of %d\n", mib, repeat);
    std::printf("tessivo GetFileCRCText  %8.3f s  %7.0f MiB/s  %s\n", ours, double(mib) / ours, qPrintable(crc));
    std::printf("cksum                   %8.3f s  %7.0f MiB/s  %s\n", peer, double(mib) / peer,
                cksumOut.split(' ').value(0).constData());
    std::printf("ratio (tessivo / cksum) %8.2f\n", ours / peer);
    return 0;
}
