// tessivo-probe extract-images FILE... --out DIR|--same [--type 0|1]
//     [--prefix P] [--next-free] [--range R] [--dpi D] [--format 0-4]
//     [--quality Q] [--password P] [--start-count N]
//     The extract-images batch without its window: --type 0 renders pages,
//     1 (the default) takes the embedded images; --format is the image type
//     (0 the stored form where possible, k the save format k - 1); --same
//     writes beside each source. One JSON line per file written
//     {"source","index","path"}, per file skipped {"source","skipped":WHY},
//     then {"written":N,"skipped":N}.
// Exit 2 for a refused prefix, an invalid range or a missing folder
// (nothing written).

#include "Probe.h"

#include "tools/extractimages/ExtractImagesBatch.h"

#include <QFileInfo>

using namespace tessivo::extractimages;
using namespace tessivo::probe;

namespace {

int runExtractImages(const Args& args)
{
    TExtractImagesRun run;
    TExtractImagesOptions& o = run.Options;
    const bool same = args.has("same");
    o.OutputFolder = args.value("out").value_or(QString());
    if (same == !o.OutputFolder.isEmpty())
        return fail(QStringLiteral("give one of --out DIR and --same"));
    if (!same && !QFileInfo(o.OutputFolder).isDir())
        return fail(QStringLiteral("Output folder not found!"), 2);
    o.Pages = args.value("type").value_or(QStringLiteral("1")).toInt() == 0;
    o.Prefix = args.value("prefix").value_or(QStringLiteral("Image_"));
    const QString refusal = PrefixRefusal(o.Prefix);
    if (!refusal.isEmpty())
        return fail(refusal, 2);
    o.NextFree = args.has("next-free");
    if (const auto range = args.value("range")) {
        o.HasRange = true;
        o.Range = RangeText(*range);
        int errorPos = 0;
        if (!CheckPageRange(o.Range, errorPos))
            return fail(QStringLiteral("%1 (at %2)").arg(InvalidRangeText()).arg(errorPos), 2);
    }
    o.Dpi = args.value("dpi").value_or(QStringLiteral("150")).toInt();
    o.ImageType = std::clamp(args.value("format").value_or(QStringLiteral("0")).toInt(), 0, 4);
    o.Quality = std::clamp(args.value("quality").value_or(QStringLiteral("90")).toInt(), 0, 100);
    run.Vars.Count = std::clamp(args.value("start-count").value_or(QStringLiteral("0")).toInt(), 0, 9999);
    const QString password = args.value("password").value_or(QString());
    run.ResolvePassword = [&](const QString&, tessivo::imaging::TImagesDecoder& source, QString& used) {
        bool unsupported = false;
        used = password;
        return source.CanExtract(password, unsupported);
    };
    run.OnWritten = [](const QString& source, int index, const QString& path) {
        printJson({{"source", source}, {"index", index}, {"path", path}});
    };
    run.OnSkipped = [](const QString& source, const QString& why) {
        printJson({{"source", source}, {"skipped", why}});
    };
    run.Run(args.positional);
    printJson({{"written", run.Written}, {"skipped", int(run.Skipped.size())}});
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"extract-images",
                       "extract-images FILE... --out DIR|--same [--type 0|1] [--prefix P] [--next-free] [--range R] "
                       "[--dpi D] [--format 0-4] [--quality Q] [--password P] [--start-count N]",
                       runExtractImages, 1, -1,
                       {"out", "type", "prefix", "range", "dpi", "format", "quality", "start-count"}, true});
