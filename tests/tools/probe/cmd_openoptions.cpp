// How a viewer opens a file.
//
// tessivo-probe openoptions read FILE [--password P]
//   one JSON line with the fields of the record: HideToolbar, HideMenubar, HideWindowUI, FitWindow, CenterWindow,
//   DisplayDocTitle, NonFullScreenPageMode, DirectionR2L, PageLayout, PageMode, OpenPage, ZoomKind, ZoomText.
// tessivo-probe openoptions write IN OUT --set JSON [--viewer] [--layout] [--mode] [--action] [--backup]
//     [--keep-times] [--password P]
//   writes the chosen groups from the record JSON gives (fields it leaves out are 0, OpenPage 1) as an update;
//   OUT may be IN. Prints one JSON line with the record as written.
// Exit 0 done; 1 failure; 2 not a readable PDF.

#include "Probe.h"

#include "pdf/engine/docsettings/PdfOpenOptions.h"

#include <QFileInfo>
#include <QJsonDocument>

using namespace tessivo;
using namespace tessivo::probe;
using namespace tessivo::pdf::engine;

namespace {

QJsonObject toJson(const TOpenOptions& o)
{
    QJsonObject j;
    j["HideToolbar"] = o.HideToolbar;
    j["HideMenubar"] = o.HideMenubar;
    j["HideWindowUI"] = o.HideWindowUI;
    j["FitWindow"] = o.FitWindow;
    j["CenterWindow"] = o.CenterWindow;
    j["DisplayDocTitle"] = o.DisplayDocTitle;
    j["NonFullScreenPageMode"] = o.NonFullScreenPageMode;
    j["DirectionR2L"] = o.DirectionR2L;
    j["PageLayout"] = o.PageLayout;
    j["PageMode"] = o.PageMode;
    j["OpenPage"] = o.OpenPage;
    j["ZoomKind"] = o.Zoom.ZoomKind;
    j["ZoomText"] = QString::fromLatin1(o.Zoom.ZoomText);
    return j;
}

TOpenOptions fromJson(const QJsonObject& j)
{
    TOpenOptions o;
    o.HideToolbar = j["HideToolbar"].toBool();
    o.HideMenubar = j["HideMenubar"].toBool();
    o.HideWindowUI = j["HideWindowUI"].toBool();
    o.FitWindow = j["FitWindow"].toBool();
    o.CenterWindow = j["CenterWindow"].toBool();
    o.DisplayDocTitle = j["DisplayDocTitle"].toBool();
    o.NonFullScreenPageMode = uint8_t(j["NonFullScreenPageMode"].toInt());
    o.DirectionR2L = j["DirectionR2L"].toBool();
    o.PageLayout = uint8_t(j["PageLayout"].toInt());
    o.PageMode = uint8_t(j["PageMode"].toInt());
    o.OpenPage = j["OpenPage"].toInt(1);
    o.Zoom.ZoomKind = j["ZoomKind"].toInt();
    o.Zoom.ZoomText = j["ZoomText"].toString().toLatin1();
    return o;
}

int runOpenOptions(const Args& args)
{
    const QString verb = args.positional.value(0), in = args.positional.value(1);
    TDocOpenParams params;
    params.NoPrompt = 1;
    TPDFOpenOptions options(params);
    options.Password = args.password().value_or(QString());
    if (verb == QLatin1String("read")) {
        TOpenOptions o;
        if (!options.ReadOptions(in, o))
            return cannotOpen(in, options.LastError);
        printJson(toJson(o));
        return Ok;
    }
    if (verb != QLatin1String("write"))
        return fail(QStringLiteral("openoptions: unknown verb ") + verb);
    const QString out = args.positional.value(2);
    QJsonParseError error;
    const QJsonDocument set = QJsonDocument::fromJson(args.value("set").value_or(QString()).toUtf8(), &error);
    if (out.isEmpty() || !set.isObject())
        return fail(QStringLiteral("openoptions write needs IN, OUT and --set with a JSON object"));
    TOpenOptions o = fromJson(set.object());
    options.ChangeViewerPref = args.has("viewer");
    options.ChangePageLayout = args.has("layout");
    options.ChangePageMode = args.has("mode");
    options.ChangeOpenAction = args.has("action");
    if (!options.WriteOptions(in, out, o, args.has("backup"), args.has("keep-times"))) {
        if (!options.Document() && !QFileInfo::exists(in))
            return cannotOpen(in, options.LastError);
        return fail(in + QStringLiteral(": not written: ") + options.LastError);
    }
    printJson(toJson(o));
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"openoptions",
                       "openoptions read FILE | write IN OUT --set JSON [--viewer] [--layout] [--mode] [--action] "
                       "[--backup] [--keep-times] [--password P]",
                       runOpenOptions, 2, 3, {"set"}});
