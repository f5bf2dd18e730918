// tessivo-probe crc32 FILE... [--progress] [--cancel-at BYTES]
// Prints "HHHHHHHH<TAB>FILE" per file (GetFileCRCText: an empty CRC when the
// file cannot be read, is no regular file, or the computation was cancelled).
// --progress prints "progress POSITION" after each full block; --cancel-at
// cancels at the first block that ends at or after BYTES.

#include "Probe.h"

#include "tools/duplicates/StreamCRC.h"

using namespace tessivo;
using namespace tessivo::probe;

namespace {

int runCRC32(const Args& args)
{
    const bool printProgress = args.has("progress");
    int64_t cancelAt = -1;
    if (auto v = args.value("cancel-at")) {
        bool ok = false;
        cancelAt = v->toLongLong(&ok);
        if (!ok || cancelAt < 0)
            return fail("--cancel-at needs a byte count");
    }
    const TCRCProgress progress = [&](void*, bool& cancel, int64_t position) {
        if (printProgress)
            writeOut("progress " + QByteArray::number(qint64(position)) + "\n");
        cancel = cancelAt >= 0 && position >= cancelAt;
    };
    for (const QString& file : args.positional) {
        const QString crc = GetFileCRCText(file, nullptr, printProgress || cancelAt >= 0 ? progress : TCRCProgress());
        writeOut(crc + "\t" + file + "\n");
    }
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"crc32", "crc32 FILE... [--progress] [--cancel-at BYTES]", runCRC32, 1, -1, {"cancel-at"}});
