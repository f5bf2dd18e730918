// tessivo-probe: the commands that need Qt Core alone; every other command
// runs in tessivo-probe-all, which this process becomes.

#include "Probe.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace tessivo::probe {

std::unique_ptr<QCoreApplication> MakeProbeApplication(const Command& command, int& argc, char** argv)
{
    // A command that needs more than Qt Core belongs to the full probe.
    if (command.needsGui || command.needsWidgets)
        std::exit(HandToFullProbe(argv));
    return std::make_unique<QCoreApplication>(argc, argv);
}

int HandToFullProbe(char** argv)
{
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QByteArray full = QFile::encodeName(QFileInfo(self).absolutePath() + QStringLiteral("/tessivo-probe-all"));
    ::execv(full.constData(), argv);
    std::fprintf(stderr, "tessivo-probe: cannot run %s: %s\n", full.constData(), std::strerror(errno));
    return Failure;
}

} // namespace tessivo::probe
