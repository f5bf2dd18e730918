// tessivo-probe-all: every command of the probe, under the application
// object each one asks for.

#include "Probe.h"

#include "pdf/engine/mobi/PalmDocImages.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>

namespace tessivo::probe {

std::unique_ptr<QCoreApplication> MakeProbeApplication(const Command& command, int& argc, char** argv)
{
    std::unique_ptr<QCoreApplication> app;
    if (command.needsWidgets)
        app = std::make_unique<QApplication>(argc, argv);
    else if (command.needsGui)
        app = std::make_unique<QGuiApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    // Books are pictures to every subcommand that looks pictures up.
    tessivo::pdf::engine::RegisterPalmDocImages();
    return app;
}

int HandToFullProbe(char**) { return -1; }

} // namespace tessivo::probe
