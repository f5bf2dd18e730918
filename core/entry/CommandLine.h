#pragma once
// What a run of the program is, decided from its command line alone, in the
// fixed order in which the branches are tested.

#include <QString>
#include <QStringList>

namespace tessivo {

enum class DispatchBranch {
    ComRegistration,   // "REGSERVER" / "UNREGSERVER"
    ElevatedChildEnd,  // "r" (after the COM branches)
    ReIndex,           // "reIndex"
    AllUsersDefaults,  // "SetAllUsersDefauls"
    ElevatedUpdate,    // "Update"
    ToolVerb,          // one of the tool verbs with its exact argument count
    GetHelpModule,     // "Gethelpmodule"
    GetModule,         // "-GetModule" NAME
    GetModuleAddOns,   // "-GetModuleADDOns" NAME
    Manager,           // "-Manager" (any case)
    WSBrowser,         // "-WSBrowser" (exact case)
    Reader,            // anything else
};

struct DispatchDecision {
    DispatchBranch branch = DispatchBranch::Reader;
    bool comServerMode = false;    // "AUTOMATION" / "EMBEDDING": the hidden script window is the main form
    bool unregister = false;       // with ComRegistration
    bool skipInstallationCheck = false; // "r"
    QString verb;                  // with ToolVerb
    int editFlag = 0;              // "MyScripts" only
    bool scriptManagerMode = false; // "MyScripts": the low byte of the edit flag is not 0
    int blockSize = 0;
    QString mappingName;
    QString moduleName;            // GetModule, GetModuleAddOns
};

// A switch is introduced by '-' or '/' anywhere on the line and matched whole
// without regard to case. args[0] is the program.
bool HasSwitch(const QStringList& args, const QString& name);

// Command-line number: the integer, or 0 when it is not one.
int CommandLineNumber(const QString& text);

// The tool verbs in their dispatch order.
const QStringList& ToolVerbs();

DispatchDecision DecideDispatch(const QStringList& args);

// Icon resource number of a verb's window (MixTools: 10 + its operation byte).
int ToolVerbIcon(const QString& verb, int operation = 0);

} // namespace tessivo
