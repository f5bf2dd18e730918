// reader-form --mode main|preview|second [--size WxH] [--open FILE]... [--stream] [--hold MS]:
// the reader form docked in a plain window, as its owners dock it, with the
// window driver active; the driver's records also go to standard output.
// It ends when the drive closes the window, or after MS ms.
// reader-extensions: {"extensions":TEXT}, the types the reader opens.

#include "Probe.h"
#include "ReaderSession.h"

#include "core/shell/ShellFunctions.h"
#include "core/ui/WindowDriver.h"
#include "reader/form/ReaderForm.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QVBoxLayout>

namespace tessivo {
namespace {

using namespace tessivo::reader;

// Shows one form in a frameless window, opens the given files in order, then serves events until
// the form is closed or hidden, or the hold time runs out.
int runReaderForm(const probe::Args& args)
{
    const QString mode = args.value("mode").value_or(QStringLiteral("main"));
    if (mode != QLatin1String("main") && mode != QLatin1String("preview") && mode != QLatin1String("second"))
        return probe::fail(QStringLiteral("--mode is main, preview or second"));
    QSize size(1000, 800);
    if (const auto text = args.value("size")) {
        // The split is on a lower-case x, and toInt gives 0 for text that is no number, so
        // "800xabc" is refused by the same test as "800x0".
        const QStringList parts = text->split(u'x');
        if (parts.size() != 2 || parts[0].toInt() <= 0 || parts[1].toInt() <= 0)
            return probe::fail(QStringLiteral("--size is WxH"));
        size = QSize(parts[0].toInt(), parts[1].toInt());
    }
    probe::RegisterReaderKinds();
    TWindowDriver::EchoToStdout(true);
    TWindowDriver::SetStepHandler(&TDocumentReaderForm::DriveStep);
    QWidget window;
    window.setObjectName(QStringLiteral("ReaderFormProbe"));
    window.setWindowFlag(Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Main mode is both flags false: preview gives (true, false) and second gives (false, true).
    auto* form = new TDocumentReaderForm(nullptr, mode == QLatin1String("preview"), mode == QLatin1String("second"));
    form->SetParent(&window);
    layout->addWidget(form);
    window.resize(size);
    window.move(0, 0);
    window.show();
    TWindowDriver::Shown(form, QStringLiteral("ReaderForm"), [form, mode] {
        return QJsonObject{{QStringLiteral("mode"), mode}, {QStringLiteral("file"), form->GetDocumentFileName()}};
    });
    for (const QString& file : args.values("open")) {
        if (args.has("stream")) {
            platform::com::ComPtr<IStream> stream;
            if (FAILED(DynSHCreateStreamOnFileEx(file, STGM_READ, 0, false, nullptr, stream.put())) || !stream)
                return probe::fail(QStringLiteral("Cannot read ") + file);
            form->OpenStream(stream, true);
        } else {
            form->OpenFile(file, true, true, false);
        }
    }
    // The form may be deleted while events are served. This flag is how the code below learns of
    // it, so it must be tested before form is used again.
    bool closed = false;
    QObject::connect(form, &QObject::destroyed, [&closed] { closed = true; });
    const bool driven = !qEnvironmentVariable("TESSIVO_UI_DRIVE").isEmpty();
    if (driven)
        TWindowDriver::Drive(form);
    const int hold = args.value("hold").value_or(QStringLiteral("-1")).toInt();
    QDeadlineTimer deadline(hold < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(hold));
    // With neither a drive nor a hold the condition is true at once, so the command ends after
    // opening the files. With --hold 500 the deadline passes at 500 ms, before the outer limit of
    // 1500. A drive without a hold has a day at most. The closed test comes first because
    // isVisible on a deleted form would be invalid.
    probe::TReaderSession::ServeUntil(
        [&] { return closed || !form->isVisible() || (!driven && hold < 0) || deadline.hasExpired(); },
        hold < 0 ? 24 * 3600 * 1000 : hold + 1000);
    TWindowDriver::ReportClosed(true);
    TWindowDriver::SetStepHandler(nullptr);
    TWindowDriver::EchoToStdout(false);
    // Deleted here rather than by its parent window: closed is declared after window and so dies
    // before it, and the destroyed handler would then write to a dead variable.
    if (!closed)
        delete form;
    return probe::Ok;
}

// Asks the form class directly, so no window or document is needed.
int runReaderExtensions(const probe::Args&)
{
    probe::printJson({{"extensions", TDocumentReaderForm::GetReaderFileExtensions()}});
    return probe::Ok;
}

} // namespace
} // namespace tessivo

// The list names the options that take a value; --stream is a bare flag and stays out of it.
TESSIVO_PROBE_COMMAND({"reader-form", "reader-form --mode main|preview|second [--size WxH] [--open FILE]... [--stream] [--hold MS]",
                       tessivo::runReaderForm, 0, 0, {"mode", "size", "open", "hold"}, false, true});
TESSIVO_PROBE_COMMAND({"reader-extensions", "reader-extensions", tessivo::runReaderExtensions, 0, 0, {}, false, true});
