#include "scripting/ui/ScriptRunJob.h"

#include "core/ui/FormBase.h"
#include "scripting/ui/ScriptOutputForm.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tessivo::scripting {

namespace {

int g_signalPipe[2] = {-1, -1};

extern "C" void onStopSignal(int signal)
{
    const unsigned char byte = static_cast<unsigned char>(signal);
    // Nothing but the write is safe here; the window thread reads it.
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

// SIGINT, SIGTERM and SIGHUP stop a console run as Stop does, for as long
// as the object lives; the old handlers come back afterwards.
class StopSignals {
public:
    explicit StopSignals(TScriptOutputForm* form)
    {
        if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        m_notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, form);
        QObject::connect(m_notifier, &QSocketNotifier::activated, form, [form] {
            unsigned char byte = 0;
            while (::read(g_signalPipe[0], &byte, 1) == 1)
                form->StopForSignal(byte);
        });
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int i = 0; i < 3; ++i)
            ::sigaction(kSignals[i], &action, &m_old[i]);
        m_installed = true;
    }
    ~StopSignals()
    {
        if (m_installed)
            for (int i = 0; i < 3; ++i)
                ::sigaction(kSignals[i], &m_old[i], nullptr);
        delete m_notifier;
        for (int& fd : g_signalPipe) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_old[3] {};
    QSocketNotifier* m_notifier = nullptr;
    bool m_installed = false;
};

} // namespace

int RunMyScriptsJob(const TMyScriptsCfg& cfg, const TBatchFileArray& files)
{
    TScriptOutputForm form;
    if (!form.PrepareScript(cfg, files)) {
        if (cfg.FindByName)
            std::fprintf(stderr, "PDF-Tessivo: the script \"%s\" was not found\n", cfg.ScriptName.constData());
        else
            std::fprintf(stderr, "PDF-Tessivo: there is no script %d in the %s\n", int(cfg.ScriptIndex),
                         cfg.ScriptIndex >= 1000 ? "sample scripts" : "user's scripts");
        return ExitScriptNotFound;
    }
    SetMainForm(&form);
    // The run decides when the program ends, not the last window.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setQuitOnLastWindowClosed(false);
    std::unique_ptr<StopSignals> stopSignals;
    if (form.ConsoleMode)
        stopSignals = std::make_unique<StopSignals>(&form);
    int code = 0;
    QTimer::singleShot(0, &form, [&form, &code] {
        form.Timer1Timer();
        code = form.ExitCode();
        QCoreApplication::exit(code);
    });
    QCoreApplication::exec();
    stopSignals.reset();
    SetMainForm(nullptr);
    return code;
}

} // namespace tessivo::scripting
