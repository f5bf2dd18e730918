/*
 * Takes a command line to an exit code: RunProgram fixes the number format, has the arguments
 * turned into a dispatch decision, checks the installation unless the decision skips that, and
 * calls the runner that the shared table holds for the chosen branch. The table and the teller are
 * function-local statics that other code fills before the run starts. An empty slot ends in
 * ReportNotAvailable, so a branch without a runner still gives a message and its own exit code.
 */
#include "core/entry/ProgramEntry.h"

#include "core/entry/ToolJobs.h"

#include "core/base/Messages.h"
#include "core/config/ConfigurationMan.h"
#include "core/config/ProgramPaths.h"
#include "platform/system/Elevation.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <clocale>
#include <cstdio>

namespace tessivo {

EntryBranches& ProgramBranches()
{
    // Built on the first call, so runners can be registered from static initialisers without
    // depending on the order in which source files are initialised.
    static EntryBranches branches;
    return branches;
}

const TProcessFormats& ProcessFormats()
{
    static const TProcessFormats formats;
    return formats;
}

void SetProcessFormats()
{
    std::setlocale(LC_NUMERIC, "C");
}

namespace {

NotAvailableTeller& notAvailableTeller()
{
    static NotAvailableTeller teller;
    return teller;
}

} // namespace

void SetNotAvailableTeller(NotAvailableTeller teller) { notAvailableTeller() = std::move(teller); }

int ReportNotAvailable(const QString& what)
{
    QString sentence = what + QStringLiteral(" is not available in this build.");
    // The fixed tail guarantees a first character, so the index is valid even when what is empty.
    // "the Manager" becomes "The Manager is not available in this build."
    sentence[0] = sentence[0].toUpper();
    if (const NotAvailableTeller& teller = notAvailableTeller()) {
        teller(sentence);
    } else {
        std::fprintf(stderr, "PDF-Tessivo: %s\n", sentence.toUtf8().constData());
        std::fflush(stderr);
    }
    return ExitNotAvailable;
}

namespace {

int runOrReport(const BranchRunner& runner, const DispatchDecision& d, const QString& what)
{
    // Calling an empty std::function throws std::bad_function_call, so the slot is tested first.
    return runner ? runner(d) : ReportNotAvailable(what);
}

} // namespace

int RunProgram(const QStringList& args)
{
    QCoreApplication::setApplicationName(QStringLiteral("PDF-Tessivo"));
    // Before the installation check, which may already write settings.
    SetProcessFormats();
    const DispatchDecision d = DecideDispatch(args);
    // The starter reads this line to tell the program's own exit code from
    // pkexec's; nothing may be written before it.
    if (d.branch == DispatchBranch::ReIndex || d.branch == DispatchBranch::AllUsersDefaults
        || d.branch == DispatchBranch::ElevatedUpdate)
        platform::AnnounceElevatedRun();

    if (!d.skipInstallationCheck) {
        // Starts as false, so the sample lists below are deleted only when the check reports a
        // fresh state.
        bool fresh = false;
        if (!CheckInstallation(fresh)) {
            if (ProgramBranches().notInstalled)
                return ProgramBranches().notInstalled(d);
            MessageRequest m;
            m.caption = QStringLiteral("PDF-Tessivo - ") + TranslateText(QStringLiteral("Error"));
            m.text = TranslateText(QStringLiteral("Program not installed correctly. Please install again"));
            m.type = MsgDlgType::Error;
            m.buttons = mbOK;
            m.defaultAnswer = mrOk;
            ShowMessage(m);
            return ExitNotInstalled;
        }
        if (fresh && !args.isEmpty()) {
            // "/opt/t/prog" gives "/opt/t/" and a bare "prog" gives "./"; a program in the root
            // folder already yields "/" and gets no second slash.
            QString folder = QFileInfo(args[0]).path();
            if (!folder.endsWith('/'))
                folder += '/';
            DeleteUserSampleLists(folder);
        }
    }

    EntryBranches& b = ProgramBranches();
    // Decided before comServerMode is looked at, so a registration run does not start the server
    // even when both are set.
    if (d.branch == DispatchBranch::ComRegistration)
        return runOrReport(b.comRegistration, d, d.unregister ? "unregistration" : "registration");
    if (d.comServerMode) {
        // ExitOk means go on to the branch below in the same process. Any other code, including
        // ExitNotAvailable from an empty slot, ends the run here.
        const int rc = runOrReport(b.comServer, d, "the automation server");
        if (rc != ExitOk)
            return rc;
    }
    switch (d.branch) {
    case DispatchBranch::ComRegistration:
    case DispatchBranch::ElevatedChildEnd:
        return ExitOk;
    case DispatchBranch::ReIndex:
        // A failed rebuild ends with ExitFailure, so that a caller waiting
        // for it can tell.
        return runOrReport(b.reIndex, d, "rebuilding the search index");
    case DispatchBranch::AllUsersDefaults:
        return runOrReport(b.allUsersDefaults, d, "setting the defaults of all users");
    case DispatchBranch::ElevatedUpdate:
        return runOrReport(b.elevatedUpdate, d, "the settings worker");
    case DispatchBranch::ToolVerb: {
        // Uses find because operator[] would insert an empty runner for an unknown verb. A verb
        // stored with an empty runner is reported like one that is absent.
        auto it = b.toolVerbs.find(d.verb);
        return it == b.toolVerbs.end() || !it->second ? ReportNotAvailable(ToolVerbTitle(d.verb))
                                                      : it->second(d);
    }
    case DispatchBranch::GetHelpModule:
        return runOrReport(b.getHelpModule, d, "downloading the user's guide");
    case DispatchBranch::GetModule:
    case DispatchBranch::GetModuleAddOns:
        return runOrReport(b.getModule, d, "downloading modules");
    case DispatchBranch::Manager:
        // The menu's "My Scripts/Manage..." opens the Manager at its scripts.
        return runOrReport(b.manager, d,
                           args.contains(QStringLiteral("MyScripsManage"), Qt::CaseInsensitive) ? "the script manager"
                                                                                               : "the Manager");
    case DispatchBranch::WSBrowser:
        return runOrReport(b.wsBrowser, d, "the search index browser");
    case DispatchBranch::Reader:
        // The served classes were set up above, so this case only has to keep the process running
        // for them.
        if (d.comServerMode)
            return runOrReport(b.messageLoop, d, "the automation server");
        return runOrReport(b.reader, d, "the Reader");
    }
    return ExitOk;
}

} // namespace tessivo
