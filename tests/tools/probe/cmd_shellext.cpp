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
//   "indexerHost", "monitor": "running", "suppressed" or "none"}.
// tessivo-probe shellext feature BIT
//   "1", or "0 MESSAGE" for a switched-off feature.
// tessivo-probe shellext monitor LIB [--count N] [--timeout MS]
//   Loads the shell library LIB and calls `e`; prints the library's lines:
//   {"monitor": "running", "suppressed" or "none"} from the data module,
//   then {"generation", "features"} for each reload, until N reloads
//   (default 1) came or MS milliseconds (default 30000) passed without a
//   line; exit 1 then.
// tessivo-probe shellext icon FILE SIZE OUT.png
//   LoadIconScaled and IconToBitmapPARGB32: writes the bitmap and prints
//   {"width", "height", "origin": "exact"|"scaled down"|"padded", "source"}
//   (the width of the image it was made from); exit 1 when there is no icon.

#include "Probe.h"
#include "ProbeLibrary.h"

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

#include <poll.h>
#include <unistd.h>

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
               {"monitor", module->Monitor() == TMonitorState::SuppressedByManager ? "suppressed"
                          : module->Monitor() == TMonitorState::Running ? "running" : "none"}});
    FreeShellExtDataModule();
    return Ok;
}

// The library reports its reloads on a pipe named by TESSIVO_MONITOR_REPORT;
// whether its thread runs shows as the lines that come or not.
int monitor(const Args& a)
{
    if (a.positional.size() < 2)
        return fail("usage: tessivo-probe shellext monitor LIB [--count N] [--timeout MS]");
    int fds[2];
    if (::pipe(fds) != 0)
        return fail("no pipe");
    qputenv("TESSIVO_MONITOR_REPORT", QByteArray::number(fds[1]));
    TProbeLibrary library(a.positional[1]);
    if (!library.loaded() || !library.initialize(false))
        return fail(QStringLiteral("cannot load %1: %2").arg(a.positional[1], TProbeLibrary::error()));
    const int count = a.value("count").value_or(QStringLiteral("1")).toInt();
    const int timeout = a.value("timeout").value_or(QStringLiteral("30000")).toInt();
    QByteArray pending;
    int seen = -1; // the first line is the data module's
    while (seen < count) {
        pollfd pfd{fds[0], POLLIN, 0};
        if (::poll(&pfd, 1, timeout) <= 0)
            return Failure;
        char chunk[512];
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n <= 0)
            return Failure;
        pending.append(chunk, n);
        for (int nl = pending.indexOf('\n'); nl >= 0; nl = pending.indexOf('\n')) {
            writeOut(QString::fromUtf8(pending.left(nl + 1)));
            std::fflush(stdout);
            pending.remove(0, nl + 1);
            ++seen;
        }
    }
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
    if (a.positional[0] == "monitor")
        return monitor(a);
    return fail("usage: tessivo-probe shellext handlers|selection|config|feature|icon|monitor ...");
}

} // namespace

TESSIVO_PROBE_COMMAND({"shellext",
                       "shellext handlers | selection [--filter F] [--folders] PATH... | config | feature BIT"
                       " | icon FILE SIZE OUT.png | monitor LIB [--count N] [--timeout MS]",
                       runShellExt, 1, -1, {"filter", "count", "timeout"}});
