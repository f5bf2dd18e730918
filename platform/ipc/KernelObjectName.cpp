#include "platform/ipc/KernelObjectName.h"

#include <unistd.h>

namespace tessivo::platform {

QByteArray kernelObjectName(const QString& name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return {};
    QByteArray full = "/pdftessivo-" + QByteArray::number(static_cast<qulonglong>(getuid())) + '-'
                      + name.toUtf8();
    // Semaphores get a "sem." prefix in /dev/shm; stay well within NAME_MAX
    // for both kinds.
    if (full.size() > 240)
        return {};
    return full;
}

} // namespace tessivo::platform
