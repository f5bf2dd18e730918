#include "MixToolsJob.h"

#include "MixToolsForm.h"

#include "core/ui/WindowDriver.h"

#include <QApplication>

#include <cstdio>

namespace tessivo::mixtools {

int RunMixToolsJob(TMixToolsCfg& cfg, int icon)
{
    auto form = std::make_unique<TMixToolsForm>();
    if (!form->ApplyConfig(cfg)) {
        std::fprintf(stderr, "PDF-Tessivo: the MixTools job (operation %d) has no file to work on\n",
                     int(cfg.Options3.Operation));
        return 1;
    }
    form->setProperty("IconNumber", icon);
    // The window is the run: closing it ends the program.
    QObject::connect(form.get(), &QDialog::finished, qApp, [] { QCoreApplication::quit(); },
                     Qt::QueuedConnection);
    form->show();
    TWindowDriver::Drive(form.get());
    const int code = QApplication::exec();
    form.reset();
    return code;
}

} // namespace tessivo::mixtools
