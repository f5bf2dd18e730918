// tessivo-probe archive kind FILE...
//     One line "KIND<TAB>FILE" per file: 0 none, 1 ZIP family, 2 RAR, 3 ACE,
//     4 7-Zip, 5 tar family, by the default and the comic-book extensions.
// tessivo-probe archive list FILE [--wanted EXTS] [--depth N]
//     The wanted entries (default: the image page extensions) in listing
//     order, one per line, nested archives followed N deep (default: the
//     comic-book picture's depth). Exit 4 with one line when the archive
//     cannot be listed (a damaged archive, a limit, ACE).
// tessivo-probe archive extract FILE ENTRY OUT
//     Extracts ENTRY ("outer|inner" for nested ones) through the helper and
//     writes its bytes to OUT. Exit 1 with one line on failure.

#include "Probe.h"

#include "core/files/SafeOutput.h"
#include "imaging/archive/QuorZipUnZip.h"
#include "imaging/comicbook/CBRCBZImage.h"
#include "imaging/pictures/ImageFileExtensions.h"

#include <QFile>

using namespace tessivo;
using namespace tessivo::probe;
using namespace tessivo::imaging;

namespace {

constexpr int CannotList = 4;

std::unique_ptr<TQuorZipUnZip> makeHelper(int depth)
{
    auto helper = std::make_unique<TQuorZipUnZip>(false, depth);
    helper->SetSupportedExtensions(QString::fromLatin1(DefaultArchiveExtensions) +
                                   QString::fromLatin1(ComicBookArchiveExtensions));
    return helper;
}

int runKind(const Args& args)
{
    const auto helper = makeHelper(0);
    for (qsizetype i = 1; i < args.positional.size(); ++i)
        writeOut(QStringLiteral("%1\t%2\n").arg(helper->GetArchiveKind(args.positional[i])).arg(args.positional[i]));
    return Ok;
}

int runList(const Args& args)
{
    if (args.positional.size() != 2)
        return fail(QStringLiteral("usage: tessivo-probe archive list FILE [--wanted EXTS] [--depth N]"));
    int depth = TCBRCBZImage::MaxNestingDepth;
    if (const auto d = args.value("depth")) {
        bool ok = false;
        depth = d->toInt(&ok);
        if (!ok || depth < 0)
            return fail(QStringLiteral("--depth takes a whole number from 0"));
    }
    const QString wanted = args.value("wanted").value_or(GetImageFileExtensions());
    const QString file = args.positional[1];
    const auto helper = makeHelper(depth);
    if (helper->GetArchiveKind(file) == akNone)
        return fail(QStringLiteral("%1: not a supported archive").arg(file), CannotList);
    QStringList names;
    const int n = helper->ListArchive(file, names, QString(), -1, wanted, 0);
    if (n == 0 && !helper->LastError().isEmpty())
        return fail(QStringLiteral("%1: %2").arg(file, helper->LastError()), CannotList);
    for (const QString& name : names)
        writeOut(name + QLatin1Char('\n'));
    return Ok;
}

int runExtract(const Args& args)
{
    if (args.positional.size() != 4)
        return fail(QStringLiteral("usage: tessivo-probe archive extract FILE ENTRY OUT"));
    const QString file = args.positional[1], entry = args.positional[2], out = args.positional[3];
    const auto helper = makeHelper(TCBRCBZImage::MaxNestingDepth);
    QString extracted;
    if (!helper->ExtractEntry(file, entry, extracted))
        return fail(QStringLiteral("%1: %2").arg(file, helper->LastError()));
    QFile in(extracted);
    TSafeOutputFile target(out);
    if (!in.open(QIODevice::ReadOnly) || !target.Open())
        return fail(QStringLiteral("cannot write %1").arg(out));
    QByteArray block;
    while (!(block = in.read(1 << 16)).isEmpty())
        if (!target.Write(block))
            return fail(QStringLiteral("cannot write %1: %2").arg(out, target.ErrorString()));
    if (!target.Commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(out, target.ErrorString()));
    return Ok;
}

int runArchive(const Args& args)
{
    const QString verb = args.positional[0];
    if (verb == QLatin1String("kind"))
        return args.positional.size() >= 2 ? runKind(args) : fail(QStringLiteral("usage: tessivo-probe archive kind FILE..."));
    if (verb == QLatin1String("list"))
        return runList(args);
    if (verb == QLatin1String("extract"))
        return runExtract(args);
    return fail(QStringLiteral("archive: unknown verb %1 (kind, list, extract)").arg(verb));
}

} // namespace

TESSIVO_PROBE_COMMAND({"archive",
                       "archive kind FILE... | archive list FILE [--wanted EXTS] [--depth N] | "
                       "archive extract FILE ENTRY OUT",
                       runArchive, 2, -1, {"wanted", "depth"}});
