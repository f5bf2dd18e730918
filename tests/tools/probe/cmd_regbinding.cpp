// tessivo-probe regbinding count|list|register I|unregister I|version [--library PATH]
//   The registration API as the program reaches it: through its binding,
//   which loads the library (beside the program, or PATH) by its full path
//   and resolves each export on its first call. `e` is called first under
//   the manager's lock, `f` at the end. Prints {"result": ...}; list prints
//   {"handlers": [{"index", "description", "registered"}]}, version
//   {"version"}. Exit 1 with one line when the library cannot be loaded.

#include "Probe.h"

#include "core/config/ConfigSignal.h"
#include "manager/registration/ShellExtBinding.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace tessivo;
using namespace tessivo::probe;

namespace {

int runRegBinding(const Args& a)
{
    if (auto library = a.value("library"))
        ShellExt::SetShellExtensionLibraryPath(*library);
    if (!ShellExt::LoadShellExtensionLibrary())
        return fail(QStringLiteral("the library %1 cannot be loaded").arg(ShellExt::ShellExtensionLibraryPath()));
    {
        TManagerInitLock lock;
        ShellExt::e();
    }
    const QStringList& p = a.positional;
    const QString call = p[0];
    QJsonObject result;
    if (call == QLatin1String("count") && p.size() == 1) {
        result = {{"result", ShellExt::a()}};
    } else if (call == QLatin1String("list") && p.size() == 1) {
        QJsonArray handlers;
        for (int index = 0, n = ShellExt::a(); index < n; ++index) {
            QString description;
            bool registered = false;
            if (!ShellExt::b(index, description, registered))
                return fail(QStringLiteral("b refused handler %1").arg(index));
            handlers.append(QJsonObject{{"index", index}, {"description", description}, {"registered", registered}});
        }
        result = {{"handlers", handlers}};
    } else if (call == QLatin1String("register") && p.size() == 2) {
        result = {{"result", ShellExt::c(p[1].toInt(), ShellExt::ShellExtensionLibraryPath(), std::nullopt)}};
    } else if (call == QLatin1String("unregister") && p.size() == 2) {
        result = {{"result", ShellExt::d(p[1].toInt(), std::nullopt)}};
    } else if (call == QLatin1String("version") && p.size() == 1) {
        QString version;
        ShellExt::g(false, version);
        result = {{"version", version}};
    } else {
        ShellExt::f();
        return fail(QStringLiteral("usage: tessivo-probe regbinding count|list|register I|unregister I|version"));
    }
    ShellExt::f();
    printJson(result);
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"regbinding", "regbinding count|list|register I|unregister I|version [--library PATH]",
                       runRegBinding, 1, 2, {"library"}});
