// Fuzz entry of the settings worker's install list: whatever the bytes, the
// two lists parse, and each list written back with every item quoted parses
// to the same items again.

#include "manager/worker/InstallList.h"

#include <QByteArray>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tessivo::worker;

namespace {

QString quoted(const QStringList& items)
{
    QStringList parts;
    for (QString item : items)
        parts << QLatin1Char('\'') + item.replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
    return parts.join(QLatin1Char(';'));
}

void roundTrip(const QStringList& items)
{
    if (ParseDelimitedList(quoted(items)) != items)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TInstallList list = ParseInstallList(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    roundTrip(list.Sources);
    roundTrip(list.Targets);
    return 0;
}
