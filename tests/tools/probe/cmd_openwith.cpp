// openwith FILE [--launch ID]: the applications the desktop recommends for
// the file's type, as the "Open with" menu lists them, and the one its
// button shows; with --launch, starts that application with the file.
// {"type","apps":[{"id","name","icon"}],"default"} or {"launched","error"}.

#include "Probe.h"

#include "core/shell/ShellFunctions.h"
#include "platform/desktop/DesktopApps.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tessivo {
namespace {

int runOpenWith(const probe::Args& args)
{
    const QString file = args.positional[0];
    std::unique_ptr<IEnumAssocHandlers> handlers;
    if (FAILED(DynSHAssocEnumHandlers(file, ASSOC_FILTER_RECOMMENDED, handlers)) || !handlers)
        return probe::fail(QStringLiteral("No applications for ") + file);
    QJsonArray apps;
    QString first;
    std::shared_ptr<IAssocHandler> launchWith;
    const QString wanted = args.value("launch").value_or(QString());
    std::shared_ptr<IAssocHandler> handler;
    while (handlers->Next(handler) == S_OK) {
        if (first.isEmpty())
            first = handler->GetName();
        if (handler->GetName() == wanted)
            launchWith = handler;
        apps.append(QJsonObject{{"id", handler->GetName()}, {"name", handler->GetUIName()},
                                {"icon", handler->GetIconLocation()}});
    }
    if (args.has("launch")) {
        QString error;
        bool ok = false;
        if (!launchWith)
            error = QStringLiteral("No recommended application \"%1\"").arg(wanted);
        else
            ok = launchWith->Invoke(file, &error);
        probe::printJson({{"launched", ok}, {"error", error}});
        return ok ? probe::Ok : probe::Failure;
    }
    probe::printJson({{"type", platform::ContentTypeOfName(file)}, {"apps", apps}, {"default", first}});
    return probe::Ok;
}

} // namespace
} // namespace tessivo

TESSIVO_PROBE_COMMAND({"openwith", "openwith FILE [--launch ID]", tessivo::runOpenWith, 1, 1, {"launch"}, true, false});
