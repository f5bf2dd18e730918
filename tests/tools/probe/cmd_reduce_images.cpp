// tessivo-probe reduce-images IN OUT [--settings TEXT] [--keep RRGGBB:TOL]...
//     [--replace RRGGBB:RRGGBB:TOL]... [--backup] [--password P]
//     [--cancel-after K] [--confirm-signed]
//     The image re-encoding of one file without its window, with the
//     window's settings text (default: nothing changes). One JSON line per
//     image {"object","class","from":[w,h,filter],"to":[w,h,filter]|null,
//     "why"}, then {"result":b,"converted":N,"kept":N} (and "error", and
//     "backup" after a run with a backup). OUT equal to IN rewrites in place.

#include "Probe.h"

#include "imaging/filters/BitmapFilters.h"
#include "tools/reduceimages/PDFTweaks.h"

#include <QJsonArray>

using namespace tessivo::probe;
using namespace tessivo::tweaks;

namespace {

// "RRGGBB" as a TColor (red in the low byte); false when malformed.
bool colorOf(const QString& text, tessivo::TColor& color)
{
    bool ok = false;
    const uint v = text.toUInt(&ok, 16);
    if (!ok || text.size() != 6)
        return false;
    color = tessivo::TColor(((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16));
    return true;
}

int runReduceImages(const Args& args)
{
    const TPDFTweaksSettings settings =
        ParsePDFTweaksSettingsText(args.value("settings").value_or(QString()).toLatin1());
    tessivo::imaging::TReplaceSkipColorList keep, replace;
    for (const QString& k : args.values("keep")) {
        const QStringList p = k.split(':');
        tessivo::TColor c = 0;
        if (p.size() != 2 || !colorOf(p[0], c))
            return fail(QStringLiteral("--keep RRGGBB:TOL"));
        keep.AddColor(c, 0x1FFFFFFF, std::clamp(p[1].toInt(), 0, 100));
    }
    for (const QString& r : args.values("replace")) {
        const QStringList p = r.split(':');
        tessivo::TColor from = 0, to = 0;
        if (p.size() != 3 || !colorOf(p[0], from) || !colorOf(p[1], to))
            return fail(QStringLiteral("--replace RRGGBB:RRGGBB:TOL"));
        replace.AddColor(from, to, std::clamp(p[2].toInt(), 0, 100));
    }
    tessivo::pdf::engine::TDocOpenParams params;
    params.Scope = 3;
    params.NoPrompt = 1;
    TPDFTweaks tweaks(params);
    if (const auto password = args.value("password"))
        tweaks.Password = *password;
    tweaks.CancelAfterObjects = args.value("cancel-after").value_or(QStringLiteral("0")).toInt();
    const bool confirm = args.has("confirm-signed");
    tweaks.ConfirmSignedRewrite = [confirm] { return confirm; };
    const bool result = tweaks.OptimizeFile(args.positional[0], args.positional[1], args.has("backup"),
                                            OptionsFromSettings(settings, &keep, &replace));
    for (const TTweaksImageReport& r : tweaks.Report) {
        QJsonObject line{{"object", r.Object},
                         {"class", r.Class},
                         {"from", QJsonArray{r.FromWidth, r.FromHeight, QString::fromLatin1(r.FromFilter)}},
                         {"why", r.Why}};
        line.insert("to", r.Converted ? QJsonValue(QJsonArray{r.ToWidth, r.ToHeight, QString::fromLatin1(r.ToFilter)})
                                      : QJsonValue(QJsonValue::Null));
        printJson(line);
    }
    QJsonObject end{{"result", result}, {"converted", tweaks.ConvertedCount}, {"kept", tweaks.KeptCount}};
    if (!result)
        end.insert("error", tweaks.LastError);
    if (!tweaks.BackupName.isEmpty())
        end.insert("backup", tweaks.BackupName);
    printJson(end);
    return result ? Ok : Failure;
}

} // namespace

TESSIVO_PROBE_COMMAND({"reduce-images",
                       "reduce-images IN OUT [--settings TEXT] [--keep RRGGBB:TOL]... "
                       "[--replace RRGGBB:RRGGBB:TOL]... [--backup] [--password P] [--cancel-after K] "
                       "[--confirm-signed]",
                       runReduceImages, 2, 2, {"settings", "keep", "replace", "cancel-after"}, true});
