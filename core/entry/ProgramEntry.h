#pragma once
// The one place that decides what a run of the program is: it prepares the
// process (title, installation check, formats), decides the branch from the
// command line and runs it. Windows and routines of the higher layers plug
// into the branch table; a branch whose window is not built in this program
// says so on standard error and ends with ExitNotAvailable.

#include "core/entry/CommandLine.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <map>

namespace tessivo {

enum EntryExitCode : int {
    ExitOk = 0,
    ExitFailure = 1,           // a tool job whose block could not be read, and other failures
    ExitNotInstalled = 2,      // the installation check failed
    ExitNotAvailable = 3,      // this branch's window or routine is not part of this build
};

// A branch runs and returns the process's exit code (after its message loop
// when it shows a window).
using BranchRunner = std::function<int(const DispatchDecision&)>;

struct EntryBranches {
    BranchRunner comRegistration;
    BranchRunner comServer;       // sets up the served classes; the loop runs later
    BranchRunner reIndex;
    BranchRunner allUsersDefaults;
    BranchRunner elevatedUpdate;
    BranchRunner getHelpModule;
    BranchRunner getModule;       // GetModule and GetModuleAddOns
    BranchRunner manager;
    BranchRunner wsBrowser;
    BranchRunner reader;
    BranchRunner messageLoop;     // COM server mode without another window
    // Runs instead of the message of a failed installation check when set
    // (a program that cannot show it hands the run on); returns the exit code.
    BranchRunner notInstalled;
    // Tool verbs: each reads its block and hands it to its window.
    std::map<QString, BranchRunner> toolVerbs;
};

// The process-wide table; later layers add their runners before RunProgram.
EntryBranches& ProgramBranches();

// Start-up and dispatch. args[0] is the program.
int RunProgram(const QStringList& args);

// Says that a branch is not available in this build ("The Manager is not
// available in this build."), through the teller when one is set, else as
// one line on standard error; returns ExitNotAvailable. what names the
// branch or tool as a person knows it.
int ReportNotAvailable(const QString& what);
// How the program that can show windows tells it: a message box the person
// sees (a file manager shows no terminal), one line on standard error with
// nobody present. It receives the whole sentence.
using NotAvailableTeller = std::function<void(const QString& sentence)>;
void SetNotAvailableTeller(NotAvailableTeller teller);

// Process-wide number and date formats fixed at start-up.
struct TProcessFormats {
    QChar DecimalSeparator = '.';
    QChar DateSeparator = '-';
    QString ShortDateFormat = QStringLiteral("dd-mm-yyyy");
    QChar TimeSeparator = ':';
    QString LongTimeFormat = QStringLiteral("hh:nn:ss");
};
const TProcessFormats& ProcessFormats();

// Puts the process formats in force. The application object switches the C
// library to the user's locale; its number category goes back to "C" so that
// printf- and strtod-style conversions use '.' and no grouping. Dates, names
// and sorting stay in the user's locale. Call it after the application object
// exists; RunProgram does.
void SetProcessFormats();

} // namespace tessivo
