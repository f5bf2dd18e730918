// tessivo-probe deflate IN OUT [--cancel-at K]
// Deflates IN into OUT as one zlib stream (DeflateStreamWithProgress),
// printing the running byte total of every progress callback on a line of
// its own. With --cancel-at K the K-th callback (from 1) cancels: exit 5
// and OUT is not written.

#include "Probe.h"

#include "core/archive/ZipRoutines.h"
#include "core/files/SafeOutput.h"

#include <QFile>

using namespace tessivo;
using namespace tessivo::probe;

namespace {

constexpr int Cancelled = 5;

int runDeflate(const Args& args)
{
    int cancelAt = 0;
    if (const auto k = args.value("cancel-at")) {
        bool ok = false;
        cancelAt = k->toInt(&ok);
        if (!ok || cancelAt < 1)
            return fail(QStringLiteral("--cancel-at takes a whole number from 1"));
    }
    QFile in(args.positional[0]);
    if (!in.open(QIODevice::ReadOnly))
        return cannotOpen(args.positional[0]);
    TSafeOutputFile out(args.positional[1]);
    if (!out.Open())
        return fail(QStringLiteral("cannot write %1: %2").arg(args.positional[1], out.ErrorString()));
    int calls = 0;
    int64_t total = 0;
    bool done = false;
    try {
        done = DeflateStreamWithProgress(in, *out.Device(), total, [&](int64_t running, bool& cancel) {
            writeOut(QByteArray::number(qlonglong(running)) + '\n');
            cancel = ++calls == cancelAt;
        });
    } catch (const EZlibError& e) {
        return fail(QString::fromUtf8(e.what()));
    }
    if (!done) {
        out.Discard();
        return fail(QStringLiteral("cancelled"), Cancelled);
    }
    if (!out.Commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(args.positional[1], out.ErrorString()));
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"deflate", "deflate IN OUT [--cancel-at K]", runDeflate, 2, 2, {"cancel-at"}});
