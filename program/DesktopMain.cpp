// PDF-Tessivo-desktop: the program with its windows, dialogs, pictures and
// session-bus services. PDF-Tessivo becomes this program (same process, same
// arguments) for every branch it does not run itself; started directly, it
// runs every branch. Every run goes through the entry code, which decides
// from the command line what this run is.

#include "core/config/ProgramPaths.h"
#include "core/entry/ProgramEntry.h"
#include "core/entry/ToolJobs.h"
#include "core/ui/Dialogs.h"
#include "core/ui/EnterPassForm.h"
#include "core/ui/Prompter.h"
#include "core/ui/Translator.h"
#include "core/ui/UserInterface.h"
#include "manager/updatewindow/CheckForUpdatesForm.h"
#include "manager/window/OptionsManagerForm.h"
#include "manager/worker/SettingsWorker.h"
#include "pdf/content/docinfo/PDFInfoObj.h"
#include "pdf/engine/commit/PdfCommit.h"
#include "pdf/engine/mobi/PalmDocImages.h"
#include "pdf/reader/passwords/ResolvePassword.h"
#include "pdf/reader/security/StandardSecurity.h"
#include "program/ProgramStart.h"
#include "program/ReaderBranch.h"
#include "reader/window/ReaderMainForm.h"
#include "scripting/ui/QuorDesktop.h"
#include "scripting/manager/FunctionScriptsManager.h"
#include "scripting/ui/ScriptRunJob.h"
#include "shellsvc/automation/AutomationService.h"
#include "shellsvc/preview/PreviewServer.h"
#include "shellsvc/preview/PreviewService.h"
#include "shellsvc/previewpane/PreviewPaneForm.h"
#include "shellsvc/searchbrowser/WindowsSearchBrowserForm.h"
#include "shellsvc/searchindex/SearchCatalogManager.h"
#include "shellsvc/thumbnail/ThumbnailService.h"
#include "tools/anonymize/AnonymizeForm.h"
#include "tools/docjs/DocumentJSEditorForm.h"
#include "tools/findduplicates/FindDuplicatesForm.h"
#include "tools/infoedit/InfoEditRun.h"
#include "tools/mixtools/MixToolsJob.h"
#include "tools/renamer/RenamerForm.h"
#include "tools/reduceimages/ReduceImagesSizeForm.h"
#include "tools/rotate/RotatePagesForm.h"
#include "tools/extractimages/ExtractImagesForm.h"
#include "stamps/window/StampWatermarkForm.h"
#include "tools/signing/ui/AddSignatureForm.h"

#include <QDBusConnection>

#include <QApplication>
#include <QFileInfo>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <vector>
#include <cstdio>

namespace {

// The file-error prompt of the engine as a message dialog; "Rename" sits on
// the dialog's first (Yes) button and opens the save dialog when asked to.
tessivo::pdf::engine::TFileErrorAnswer fileErrorDialog(const tessivo::pdf::engine::TFileErrorPrompt& p)
{
    using tessivo::pdf::engine::TFileErrorButton;
    struct Slot {
        TFileErrorButton button;
        int flag;
        int result;
        const char* caption;
    };
    // In the dialog's own button order.
    static const Slot kButtons[] = {
        {TFileErrorButton::Rename, tessivo::mbYes, tessivo::mrYes, "Rename"},
        {TFileErrorButton::OK, tessivo::mbOK, tessivo::mrOk, "OK"},
        {TFileErrorButton::Cancel, tessivo::mbCancel, tessivo::mrCancel, "Cancel"},
        {TFileErrorButton::Abort, tessivo::mbAbort, tessivo::mrAbort, "Abort"},
        {TFileErrorButton::Retry, tessivo::mbRetry, tessivo::mrRetry, "Retry"},
        {TFileErrorButton::Ignore, tessivo::mbIgnore, tessivo::mrIgnore, "Ignore"},
    };
    int buttons = 0;
    QStringList captions;
    for (const Slot& s : kButtons)
        if (std::find(p.Buttons.begin(), p.Buttons.end(), s.button) != p.Buttons.end()) {
            buttons |= s.flag;
            captions << tessivo::TranslateText(QString::fromLatin1(s.caption));
        }
    const int result = tessivo::TaskMessageDlg(tessivo::TranslateText(QStringLiteral("Error")), p.Title(), p.FileName,
                                               tessivo::mtError, buttons, captions);
    tessivo::pdf::engine::TFileErrorAnswer answer{TFileErrorButton::Ignore, {}};
    for (const Slot& s : kButtons)
        if (s.result == result && (buttons & s.flag))
            answer.Button = s.button;
    if (answer.Button == TFileErrorButton::Rename && p.AskNewName) {
        tessivo::TFileDialogSetup setup;
        setup.Filter = p.DialogFilter;
        QString name = p.FileName;
        if (tessivo::ExecuteSaveDialogW(setup, name))
            answer.NewName = name;
    }
    return answer;
}

// The served classes and their activation files: failures are one line on
// standard error and exit code 1.
void installServerBranches()
{
    tessivo::EntryBranches& b = tessivo::ProgramBranches();
    b.comRegistration = [](const tessivo::DispatchDecision& d) {
        QString error;
        // Clients start the program users start, which hands the server
        // branch to this one; without it beside us, this program itself.
        QString program = tessivo::GetMainProgramPath();
        if (!QFileInfo(program).isExecutable())
            program = QCoreApplication::applicationFilePath();
        const bool ok = d.unregister
                            ? tessivo::shellsvc::UnregisterServices(&error)
                                  && tessivo::shellsvc::UnregisterAutomationClass(&error)
                                  && tessivo::shellsvc::UnregisterReaderLauncher(&error)
                            : tessivo::shellsvc::RegisterServices(program, &error)
                                  && tessivo::shellsvc::RegisterAutomationClass(program, &error)
                                  && tessivo::shellsvc::RegisterReaderLauncher(
                                      program, tessivo::TranslateText(QStringLiteral("Manager")), &error);
        if (ok)
            return 0;
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    };
    // One process serves every class; it ends when none has anything left
    // to serve. A name that another process owns leaves that class to it.
    // The user's own index: no window, a summary line on standard error.
    b.reIndex = [](const tessivo::DispatchDecision&) {
        QString error;
        tessivo::searchindex::TSearchCatalogManager::CrawlCounts counts;
        if (!tessivo::searchindex::RebuildSearchIndex(&error, &counts)) {
            std::fprintf(stderr, "PDF-Tessivo: the search index was not rebuilt: %s\n", qPrintable(error));
            return 1;
        }
        std::fprintf(stderr, "PDF-Tessivo: search index rebuilt: %lld items, %lld read, %lld failed, %lld skipped\n",
                     static_cast<long long>(counts.Items), static_cast<long long>(counts.Read),
                     static_cast<long long>(counts.Failed), static_cast<long long>(counts.Skipped));
        return 0;
    };
    b.comServer = [](const tessivo::DispatchDecision&) {
        QObject* app = QCoreApplication::instance();
        // Every preview-handler object served here drives a preview pane.
        tessivo::shellsvc::InstallPreviewPane();
        auto* automation = new tessivo::shellsvc::QuorAutomationService(QDBusConnection::sessionBus(), app);
        static tessivo::scripting::TQuorDesktopServices desktop;
        automation->setUiServices(&desktop);
        const std::vector<tessivo::shellsvc::BusClassService*> services = {
            new tessivo::shellsvc::ThumbnailProviderService(QDBusConnection::sessionBus(), app),
            new tessivo::shellsvc::PreviewHandlerService(QDBusConnection::sessionBus(), app),
            automation,
            new tessivo::shellsvc::ReaderDropTargetService(QDBusConnection::sessionBus(), tessivo::ReaderWindowHost(),
                                                           app),
        };
        // A class nobody uses lets the process go after 10 s; the bus tests,
        // whose clients use one class, shorten that wait for the others.
        bool idleGiven = false;
        const int idleMs = qEnvironmentVariableIntValue("TESSIVO_SERVICE_IDLE_MS", &idleGiven);
        auto running = std::make_shared<int>(0);
        QString firstError;
        for (tessivo::shellsvc::BusClassService* service : services) {
            if (idleGiven && idleMs > 0)
                service->setIdleTimeout(idleMs);
            QString error;
            if (!service->start(&error)) {
                if (firstError.isEmpty())
                    firstError = error;
                continue;
            }
            ++*running;
            QObject::connect(
                service, &tessivo::shellsvc::BusClassService::finished, app,
                [running] {
                    if (--*running == 0)
                        QCoreApplication::quit();
                },
                Qt::ConnectionType(Qt::SingleShotConnection | Qt::QueuedConnection));
        }
        if (*running == 0) {
            std::fprintf(stderr, "%s\n", qPrintable(firstError));
            return 1;
        }
        // A reader window a drop made here closes on SIGTERM as the
        // Reader's own does, what it keeps saved. The watch goes with the
        // application, whose object its notifier is a child of.
        static std::unique_ptr<tessivo::platform::TSignalWatch> endSignals;
        endSignals = tessivo::WatchReaderEndSignals(nullptr, false);
        qAddPostRoutine([] { endSignals.reset(); });
        return 0;
    };
    b.messageLoop = [](const tessivo::DispatchDecision&) {
        const int code = QCoreApplication::exec();
        tessivo::FinishReaderWindow();
        return code;
    };
    b.reader = [](const tessivo::DispatchDecision&) {
        return tessivo::RunReaderBranch(QCoreApplication::arguments().mid(1));
    };
}

} // namespace

int main(int argc, char** argv)
{
    tessivo::UseNoDisplayWhenThereIsNone();
    tessivo::EnsureRuntimeFolder();
    QApplication app(argc, argv);
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    tessivo::InstallUserInterface();
    // What this build lacks is said where the person sees it: the program is
    // started from a file manager's menu, which shows no terminal.
    tessivo::SetNotAvailableTeller([](const QString& sentence) {
        tessivo::TPrompter().Tell(tessivo::TPromptKind::Error, QStringLiteral("PDF-Tessivo"), sentence);
    });
    tessivo::pdf::security::InstallStandardSecurityHandler();
    tessivo::pdf::SetPasswordPrompt([](const tessivo::pdf::TPasswordPromptRequest& r) {
        const auto a = tessivo::RunPasswordPrompt(qobject_cast<QWidget*>(r.owner), r.fileName, r.allowIgnore);
        return tessivo::pdf::TPasswordPromptAnswer{a.ok, a.password, a.remember};
    });
    tessivo::pdf::engine::SetFileErrorPromptHandler(fileErrorDialog);
    tessivo::pdf::engine::RegisterPalmDocImages();
    tessivo::InstallToolVerbRunners();
    tessivo::ToolWindows().AttachInfoObjects = tessivo::AttachInfoObjects;
    tessivo::ToolWindows().MixTools = tessivo::mixtools::RunMixToolsJob;
    tessivo::ToolWindows().InfoEdit = tessivo::infoedit::RunInfoEdit;
    tessivo::ToolWindows().Anonymize = tessivo::anonymize::RunAnonymizeJob;
    tessivo::ToolWindows().FindDuplicates = tessivo::findduplicates::RunFindDuplicatesJob;
    tessivo::ToolWindows().DocumentJS = tessivo::docjs::RunDocumentJSJob;
    tessivo::ToolWindows().MyScripts = [](tessivo::TMyScriptsCfg& cfg, tessivo::TBatchFileArray& files,
                                          bool managerMode) {
        return managerMode ? tessivo::scripting::RunScriptManagerJob(cfg, files)
                           : tessivo::scripting::RunMyScriptsJob(cfg, files);
    };
    tessivo::ToolWindows().Renamer = tessivo::renamer::RunRenamerJob;
    tessivo::ToolWindows().Rotate = tessivo::rotate::RunRotatePagesJob;
    tessivo::ToolWindows().ExtractImages = tessivo::extractimages::RunExtractImagesJob;
    tessivo::ToolWindows().PDFTweaks = tessivo::reduceimages::RunReduceImagesJob;
    tessivo::ToolWindows().Stamp = tessivo::stamps::RunStampJob;
    tessivo::ToolWindows().AddSignature = tessivo::signing::RunAddSignatureJob;
    tessivo::renamer::InstallExpressionComposer();
    tessivo::ReaderWindowHost().Drop = [](const QStringList& files, QPoint pointer, bool dropped,
                                          tessivo::shellsvc::TDropAnswer answer) {
        tessivo::reader::OpenInReaderWindow(files, pointer, dropped, std::move(answer));
    };
    tessivo::ReaderWindowHost().Window = []() -> QObject* { return tessivo::reader::TReaderMainForm::Instance(); };
    installServerBranches();
    // The module and guide downloads: the update window as the program's run.
    tessivo::ProgramBranches().getModule = [](const tessivo::DispatchDecision& d) {
        return tessivo::manager::RunCheckForUpdatesWindow(
            d.moduleName, false,
            d.branch == tessivo::DispatchBranch::GetModule ? tessivo::manager::mkModule : tessivo::manager::mkModuleAddOns);
    };
    tessivo::ProgramBranches().getHelpModule = [](const tessivo::DispatchDecision&) {
        return tessivo::manager::RunCheckForUpdatesWindow(tessivo::Translator().GetLanguageName(), true,
                                                          tessivo::manager::mkHelpFile);
    };
    tessivo::ProgramBranches().manager = [&args](const tessivo::DispatchDecision&) {
        return tessivo::manager::RunOptionsManager(args);
    };
    tessivo::ProgramBranches().wsBrowser = [&args](const tessivo::DispatchDecision&) {
        return tessivo::searchbrowser::RunSearchBrowser(args);
    };
    tessivo::ProgramBranches().allUsersDefaults = [&args](const tessivo::DispatchDecision&) {
        return tessivo::worker::ProcessAllUsersDefaultsSwitches(args);
    };
    tessivo::ProgramBranches().elevatedUpdate = [&args](const tessivo::DispatchDecision&) {
        return tessivo::worker::ProcessElevatedHelperSwitches(args);
    };
    return tessivo::RunProgram(args);
}
