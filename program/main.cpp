// PDF-Tessivo: the program. Every run goes through the entry code, which
// decides from the command line what this run is.
//
// The file manager starts the program once per job, so what a job pays
// before it works is what users wait for. This executable therefore holds
// only Qt Core and the branches that need no window, no dialog, no picture
// and no session bus: the end of an elevated child, the settings worker's
// "Update" mode and the tool jobs' parameter blocks. Every other branch runs in PDF-Tessivo-desktop beside
// it, which this process becomes (the same process and arguments) before
// anything else is done, so the libraries of windows and services are
// loaded only by the runs that use them.

#include "core/base/Messages.h"
#include "core/config/ProgramPaths.h"
#include "core/entry/ProgramEntry.h"
#include "core/entry/ToolJobs.h"
#include "core/params/SharedMemoryStream.h"
#include "manager/worker/SettingsWorker.h"
#include "pdf/content/docinfo/PDFInfoObj.h"
#include "pdf/reader/security/StandardSecurity.h"
#include "program/ProgramStart.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// The tool verbs whose windows this build has: the desktop program runs them.
// "InfoEdit" is there too: its value editor is a window, and its batch update
// evaluates the renamer's expressions.
bool toolHasWindow(const QString& verb)
{
    for (const char* withWindow :
         {"InfoEdit", "MixTools", "DocJS", "MyScripts", "Ren", "Rot", "Anon", "ExtImgs", "Stamp", "FindDpl", "AddSgn", "PDFTweaks"})
        if (verb.compare(QLatin1String(withWindow), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Whether a person may see what the run shows, or the window driver reports
// it: then a tool this build lacks says so in a message box, which only the
// desktop program can show. The driver's variables are those of
// core/ui/WindowDriver.h, which this program does not link.
bool someoneSeesMessages()
{
    return !tessivo::IsNonInteractive() || !qEnvironmentVariableIsEmpty("TESSIVO_UI_REPORT")
           || !qEnvironmentVariableIsEmpty("TESSIVO_UI_DRIVE");
}

// The branches this executable runs itself. A tool's window, once it
// exists, is the desktop program's: its verb then goes there before its
// block is read. So does a tool without one whose message someone sees,
// once its block is there to read; a job whose block cannot be read fails
// here.
bool runsHere(const tessivo::DispatchDecision& d)
{
    if (d.comServerMode)
        return false;
    if (d.branch == tessivo::DispatchBranch::ToolVerb) {
        if (toolHasWindow(d.verb))
            return false;
        return !someoneSeesMessages() || !tessivo::TSharedMemoryStream::OpenExisting(d.mappingName, d.blockSize);
    }
    return d.branch == tessivo::DispatchBranch::ElevatedChildEnd || d.branch == tessivo::DispatchBranch::ElevatedUpdate;
}

// Becomes the desktop program with the same arguments; returns only when
// that fails, with the exit code of a broken installation.
int becomeDesktopProgram(char** argv)
{
    const QByteArray path = QFile::encodeName(tessivo::GetDesktopProgramPath());
    ::execv(path.constData(), argv);
    std::fprintf(stderr, "PDF-Tessivo: Program not installed correctly. Please install again (%s: %s)\n",
                 path.constData(), std::strerror(errno));
    return tessivo::ExitNotInstalled;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // Before the branch is chosen: without a display nobody sees a message.
    tessivo::UseNoDisplayWhenThereIsNone();
    if (!runsHere(tessivo::DecideDispatch(args)))
        return becomeDesktopProgram(argv);

    tessivo::EnsureRuntimeFolder();
    QCoreApplication app(argc, argv);
    tessivo::pdf::security::InstallStandardSecurityHandler();
    tessivo::InstallToolVerbRunners();
    tessivo::ToolWindows().AttachInfoObjects = tessivo::AttachInfoObjects;
    tessivo::ProgramBranches().elevatedUpdate = [&args](const tessivo::DispatchDecision&) {
        return tessivo::worker::ProcessElevatedHelperSwitches(args);
    };
    // A failed installation check is told in the user's language, in a
    // message box where someone can answer it: the desktop program says it.
    tessivo::ProgramBranches().notInstalled = [argv](const tessivo::DispatchDecision& d) {
        // The settings worker has no one to show a box to and has announced
        // itself already: one line, and the code of a broken installation.
        if (d.branch == tessivo::DispatchBranch::ElevatedUpdate) {
            std::fprintf(stderr, "PDF-Tessivo: Program not installed correctly. Please install again\n");
            return int(tessivo::ExitNotInstalled);
        }
        return becomeDesktopProgram(argv);
    };
    return tessivo::RunProgram(args);
}
