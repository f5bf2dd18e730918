// tessivo-probe digital-id [--sha2 0|1] [--store DIR]: the digital-ID dialog
// as the signing tool shows it, under the window driver (window
// "CreateDigitalID"; TESSIVO_UI_DRIVE fills it in and answers its save
// dialog and questions). With --store the store of digital IDs is DIR. On
// OK prints the new ID's record as `cert show` prints it; exit 1 with one
// line when the dialog ended without an ID.

#include "Probe.h"

#include "core/ui/WindowDriver.h"
#include "pdf/reader/certs/Certificates.h"
#include "tools/signing/ui/CreateDigitalIDForm.h"

#include <QLineEdit>

using namespace tessivo;
using namespace tessivo::signing;

namespace tessivo::probe {

namespace {

int runDigitalId(const Args& args)
{
    const QString sha2 = args.value("sha2").value_or(QStringLiteral("1"));
    if (sha2 != QLatin1String("0") && sha2 != QLatin1String("1"))
        return fail(QStringLiteral("--sha2 takes 0 or 1"));
    if (const auto store = args.value("store"))
        pdf::TCertStore::SetMyStoreFolder(*store);
    TCreateDigitalIDForm form(nullptr);
    form.SHA2Capable = sha2 == QLatin1String("1");
    form.show();
    TWindowDriver::Drive(&form);
    const bool ok = form.exec() == QDialog::Accepted;
    if (!ok || !form.CreatedCertificate)
        return fail(QStringLiteral("no digital ID was created: the dialog was cancelled"));
    const pdf::TCertificate& created = *form.CreatedCertificate;
    // The store lists its IDs without a password; a file needs its own.
    if (created.InStore)
        return ShowCertificate(created.SerialNumber, std::nullopt);
    return ShowCertificate(created.PFXFileName, form.PKCSFilePassword->text());
}

} // namespace

TESSIVO_PROBE_COMMAND({"digital-id", "digital-id [--sha2 0|1] [--store DIR]", runDigitalId, 0, 0,
                       {"sha2", "store"}, false, true});

} // namespace tessivo::probe
