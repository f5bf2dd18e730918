// tessivo-probe shellext handlers
//   One line per handler of the 32-bit shell library's handler list:
//   INDEX<TAB>{CLSID}<TAB>KIND<TAB>SERVER<TAB>DESCRIPTION (KIND as tessivo-host
//   names kinds, SERVER "library" or "program").
// tessivo-probe shellext selection [--filter F] [--folders] PATH...
//   The data module's selection filter on the paths, as JSON: {"kept":
//   [paths], "count", "kinds", "class", "firstExt", "folderFound"}.
// tessivo-probe shellext config
//   The data module's configuration as JSON: {"features": {name: bool},
//   "showScriptsInMainMenu", "keepModifiedDate", "cacheMetadata", "fields":
//   [captions], "customCount", "propertyKeys": ["{FMTID} PID" or null],
//   "indexerHost", "monitor": "none" or "suppressed"}.
// tessivo-probe shellext feature BIT
//   "1", or "0 MESSAGE" for a switched-off feature.
// tessivo-probe shellext icon FILE SIZE OUT.png
//   LoadIconScaled and IconToBitmapPARGB32: writes the bitmap and prints
//   {"width", "height", "origin": "exact"|"scaled down"|"padded", "source"}
//   (the width of the image it was made from); exit 1 when there is no icon.

#include "Probe.h"

#include "core/config/ConfigurationMan.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "platform/com/Guid.h"
#include "platform/system/IndexerHost.h"
#include "shellext32/HandlerList.h"
#include "shellext32/MenuIcons.h"
#include "shellext32/ShellHandlers.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tessivo;
using namespace tessivo::probe;

namespace {

int handlers()
{
    QString out;
    for (const THandlerSlot& s : HandlerSlots())
        out += QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
                   .arg(s.Index)
                   .arg(platform::guidToString(s.Clsid), QLatin1String(s.Kind),
                        s.Server == THandlerServer::Library ? QStringLiteral("library") : QStringLiteral("program"),
                        QString::fromUtf8(s.Description));
    writeOut(out);
    return Ok;
}

int selection(const Args& a)
{
    CreateShellExtDataModule();
    QStringList list = a.positional.mid(1);
    for (QString& p : list)
        p = QFileInfo(p).absoluteFilePath();
    TSelectionFacts facts;
    const int count = ShellExtDataModule()->FilterSelection(list, a.value("filter").value_or(QString()),
                                                            a.has("folders"), facts);
    FreeShellExtDataModule();
    printJson({{"kept", QJsonArray::fromStringList(list)},
               {"count", count},
               {"kinds", int(facts.Kinds)},
               {"class", int(facts.SelClass)},
               {"firstExt", facts.FirstExt},
               {"folderFound", facts.FolderFound}});
    return Ok;
}

int config()
{
    CreateShellExtDataModule();
    const auto module = ShellExtDataModule();
    const auto c = module->Config();
    QJsonObject features;
    for (int i = 0; i < FeatureCount; ++i)
        features[QLatin1String(FeatureNames[size_t(i)])] = bool(c->Features & (TFeatureSet(1) << i));
    QJsonArray fields;
    for (int i = 0; i < c->Fields->Count(); ++i)
        fields.append(QString::fromUtf8(c->Fields->GetField(i)->Caption));
    QJsonArray keys;
    for (const auto& k : c->PropertyKeys)
        keys.append(k ? QJsonValue(platform::guidToString(k->fmtid) + ' ' + QString::number(k->pid)) : QJsonValue());
    printJson({{"features", features},
               {"showScriptsInMainMenu", c->ShowScriptsInMainMenu},
               {"keepModifiedDate", c->KeepModifiedDate},
               {"cacheMetadata", c->CacheMetadata},
               {"fields", fields},
               {"customCount", c->CustomCount},
               {"propertyKeys", keys},
               {"indexerHost", platform::IsIndexerHost()},
               {"monitor", module->Monitor() == TMonitorState::SuppressedByManager ? "suppressed" : "none"}});
    FreeShellExtDataModule();
    return Ok;
}

int feature(const Args& a)
{
    bool ok = false;
    const int bit = a.positional.value(1).toInt(&ok);
    if (a.positional.size() != 2 || !ok || bit < 0 || bit >= FeatureCount)
        return fail("usage: tessivo-probe shellext feature BIT (0-22)");
    CreateShellExtDataModule();
    QString message;
    const bool on = TShellExtDataModule::CheckFeature(bit, false, false, &message);
    FreeShellExtDataModule();
    writeOut(on ? QStringLiteral("1\n") : QStringLiteral("0 ") + message + '\n');
    return Ok;
}

int icon(const Args& a)
{
    bool ok = false;
    const QString file = a.positional.value(1);
    const int size = a.positional.value(2).toInt(&ok);
    if (a.positional.size() != 4 || !ok || size < 1)
        return fail("usage: tessivo-probe shellext icon FILE SIZE OUT.png");
    if (!QFileInfo(file).isReadable())
        return cannotOpen(file);
    TIconOrigin origin;
    int source = 0;
    const TIcon ic = LoadIconScaled(file, size, &origin, &source);
    if (ic.isNull())
        return fail("no icon of size " + QString::number(size) + " in " + file);
    const QImage bitmap = IconToBitmapPARGB32(ic);
    if (!bitmap.save(a.positional[3], "PNG"))
        return fail("cannot write " + a.positional[3]);
    const char* how = origin == TIconOrigin::Exact ? "exact" : origin == TIconOrigin::ScaledDown ? "scaled down" : "padded";
    printJson({{"width", bitmap.width()}, {"height", bitmap.height()}, {"origin", how}, {"source", source}});
    return Ok;
}

int runShellExt(const Args& a)
{
    const QString sub = a.positional[0];
    if (sub == QLatin1String("handlers") && a.positional.size() == 1)
        return handlers();
    if (sub == QLatin1String("selection") && a.positional.size() >= 2)
        return selection(a);
    if (sub == QLatin1String("config") && a.positional.size() == 1)
        return config();
    if (sub == QLatin1String("feature"))
        return feature(a);
    if (sub == QLatin1String("icon"))
        return icon(a);
    return fail("usage: tessivo-probe shellext handlers|selection|config|feature|icon ...");
}

} // namespace

TESSIVO_PROBE_COMMAND({"shellext",
                       "shellext handlers | selection [--filter F] [--folders] PATH... | config | feature BIT"
                       " | icon FILE SIZE OUT.png",
                       runShellExt, 1, -1, {"filter"}});
