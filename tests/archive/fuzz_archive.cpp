// Any bytes as every kind of archive the helper opens (ZIP, RAR, 7z, the
// tar family with a lone compressed file): listing with nested archives
// followed, and extraction of what was listed, under small limits.

#include "core/files/FileUtils.h"
#include "imaging/archive/QuorZipUnZip.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

using namespace tessivo;
using namespace tessivo::imaging;

namespace {

struct Workspace {
    QString dir;
    QString input;
    QStringList names;
    Workspace()
    {
        QByteArray templ = QFile::encodeName(QDir::tempPath() + "/fuzz-archive-XXXXXX");
        if (::mkdtemp(templ.data()))
            dir = QFile::decodeName(templ);
        // The helpers' private folders go below the workspace too.
        qputenv("TMPDIR", QFile::encodeName(dir));
        input = dir + "/input.bin";
        for (const char* ext : {"zip", "rar", "7z", "tar"}) {
            const QString name = dir + "/input." + ext;
            ::symlink("input.bin", QFile::encodeName(name).constData());
            names << name;
        }
    }
    ~Workspace() { QDir(dir).removeRecursively(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Workspace ws;
    if (ws.dir.isEmpty())
        return 0;
    QFile f(ws.input);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    f.write(reinterpret_cast<const char*>(data), qint64(size));
    f.close();
    TArchiveLimits limits;
    limits.MaxEntryBytes = 1 << 20;
    limits.MaxTotalBytes = 8 << 20;
    limits.MaxEntries = 2000;
    for (const QString& name : ws.names) {
        TQuorZipUnZip helper(false, 3);
        helper.SetLimits(limits);
        QStringList entries;
        helper.ListArchive(name, entries, QString(), 0, QStringLiteral(".png.jpg.txt.bin."), 0);
        QString out;
        for (qsizetype i = 0; i < entries.size() && i < 8; ++i)
            helper.ExtractEntry(name, entries[i], out);
    }
    return 0;
}
