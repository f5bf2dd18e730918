// tessivo-probe dyntext-dialog [--shot OUT.png] [--page N] [--time-format P]
// [--date-format P] [--bates-start N] [--bates-digits N] [--bates-pattern P]
// [--external-app ENTRY]...: the dynamic-text settings dialog filled from
// the options, shown on page N (3, the outside programs, by default). Prints
// the dialog's state as the window driver reports it ({"page","timeExample",
// "dateExample","batesExample","batesCut","setAsDefault","externalApps"})
// and with --shot saves a grab of the dialog.

#include "Probe.h"

#include "stamps/ui/DynamicTextSettingsForm.h"
#include "stamps/ui/ExternalApplicationsForm.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QStackedWidget>

using namespace tessivo::stamps;

namespace tessivo::probe {

namespace {

int runDialog(const Args& args)
{
    TDynamicTextSettingsForm form(nullptr);
    form.TimeFormat->setText(args.value("time-format").value_or(QStringLiteral("HH:mm:ss")));
    form.DateFormat->setText(args.value("date-format").value_or(QStringLiteral("yyyy-MM-dd")));
    form.BatesStartNumber->setText(args.value("bates-start").value_or(QStringLiteral("1")));
    form.BatesNumberOfDigits->setText(args.value("bates-digits").value_or(QStringLiteral("6")));
    form.BatesExpression->setText(args.value("bates-pattern").value_or(QStringLiteral("Prefix-%1-Suffix")));
    form.SetExternalAppsText(args.values("external-app").join(QStringLiteral("\r\n")));
    bool ok = false;
    const int page = args.value("page").value_or(QStringLiteral("3")).toInt(&ok);
    if (!ok || page < 0 || page >= form.ListBox1->count())
        return fail(QStringLiteral("--page must be 0 to 4"));
    form.ListBox1->setCurrentRow(page);
    form.show();
    QApplication::processEvents();
    printJson(form.StateJson());
    if (auto shot = args.value("shot"); shot && !form.grab().save(*shot, "PNG"))
        return fail(*shot + QStringLiteral(": the picture cannot be written"));
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"dyntext-dialog",
                       "dyntext-dialog [--shot OUT.png] [--page N] [--time-format P] [--date-format P] "
                       "[--bates-start N] [--bates-digits N] [--bates-pattern P] [--external-app ENTRY]...",
                       runDialog, 0, 0,
                       {"shot", "page", "time-format", "date-format", "bates-start", "bates-digits", "bates-pattern",
                        "external-app"},
                       false, true});

} // namespace tessivo::probe
