// tessivo-probe-all filterext register|unregister|status LIB
// The filter extender's registration for the library at LIB in the 32-bit
// view, as the registration API runs it (as the persistent handler of
// ".pdf"), or its removal, or neither; then what the registry holds, as one
// JSON line. Exit 1 when the registration or removal fails.

#include "Probe.h"

#include "platform/settings/SettingsStore.h"
#include "shellext32/FilterHandler.h"
#include "shellext32/LibraryEntry.h"

#include <QFileInfo>
#include <QJsonObject>

namespace {

using namespace tessivo::probe;

int runFilterExt(const Args& args)
{
    const QString mode = args.positional[0];
    if (mode != QLatin1String("register") && mode != QLatin1String("unregister") && mode != QLatin1String("status"))
        return fail(QStringLiteral("filterext: register, unregister or status, not ") + mode);
    const QString library = QFileInfo(args.positional[1]).absoluteFilePath();
    // As the 32-bit library sees its classes.
    tessivo::platform::setDefaultRegistryView(tessivo::LibraryRegistryView);
    HRESULT hr = S_OK;
    if (mode == QLatin1String("register"))
        hr = tessivo::RegisterFilterExtender(library, true);
    else if (mode == QLatin1String("unregister"))
        hr = tessivo::UnregisterFilterExtender(library);
    const tessivo::TFilterExtenderState s = tessivo::FilterExtenderState();
    printJson(QJsonObject{{QStringLiteral("persistentHandler"), s.PersistentHandler},
                          {QStringLiteral("oldPersistentHandler"), s.OldPersistentHandler},
                          {QStringLiteral("thirdPartyFilter32"), s.ThirdPartyFilter32},
                          {QStringLiteral("registered"), s.Registered}});
    if (FAILED(hr))
        return fail(QStringLiteral("filterext %1 failed: 0x%2").arg(mode).arg(quint32(hr), 8, 16, QLatin1Char('0')));
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"filterext", "filterext register|unregister|status LIB", runFilterExt, 2, 2, {}});
