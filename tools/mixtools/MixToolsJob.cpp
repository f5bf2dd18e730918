#include "MixToolsJob.h"

#include "MixToolsForm.h"

#include "core/ui/WindowDriver.h"

#include <QApplication>
#include <QPushButton>

#include <cstdio>

namespace tessivo::mixtools {

bool RunWithoutWindow(TMixToolsForm& form)
{
    // Laid out as the window's showing would: besides the lists of merge and
    // insert, this is where a job's output folder becomes the save mode, and
    // without it a delete would write over its source.
    form.FormShow();
    form.Button1Click(form.Button1);
    return !form.CancelRequested() && form.result() == QDialog::Accepted && form.RunLog().isEmpty();
}

int RunMixToolsJob(TMixToolsCfg& cfg, int icon)
{
    auto form = std::make_unique<TMixToolsForm>();
    if (!form->ApplyConfig(cfg)) {
        std::fprintf(stderr, "PDF-Tessivo: the MixTools job (operation %d) has no file to work on\n",
                     int(cfg.Options3.Operation));
        return 1;
    }
    if (cfg.ShowErrors == 0 && cfg.RunDirectly != 0) {
        const bool ok = RunWithoutWindow(*form);
        // The console is the only place a silent run can say what failed.
        for (const QString& line : form->RunLog())
            std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        return ok ? 0 : 1;
    }
    form->setProperty("IconNumber", icon);
    // The window is the run: closing it ends the program.
    QObject::connect(form.get(), &QDialog::finished, qApp, [] { QCoreApplication::quit(); },
                     Qt::QueuedConnection);
    form->show();
    TWindowDriver::Drive(form.get());
    int code = QApplication::exec();
    // A run that failed says so in the exit code too, not only in the window.
    if (code == 0)
        code = form->RunFailure();
    form.reset();
    return code;
}

} // namespace tessivo::mixtools
