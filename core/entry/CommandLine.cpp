/*
 * Turns the argument list into one dispatch decision, without touching anything outside it. The
 * tests run in a fixed order and the first match returns, so moving one changes which branch wins
 * when several switches are present. Arguments that match nothing lead to the reader.
 */
#include "core/entry/CommandLine.h"

namespace tessivo {

bool HasSwitch(const QStringList& args, const QString& name)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a.size() > 1 && (a[0] == '-' || a[0] == '/')
            && a.mid(1).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

int CommandLineNumber(const QString& text)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok ? n : 0;
}

const QStringList& ToolVerbs()
{
    static const QStringList verbs = {"InfoEdit", "MyScripts", "MixTools", "FindDpl", "AddSgn", "Anon",
                                      "Rot",      "DocJS",     "Ren",      "ExtImgs", "Stamp",  "PDFTweaks"};
    return verbs;
}

// Verbs match in exact case. MixTools adds its operation, so operation 2 gives 12; the others
// ignore it, and a verb not in the table, such as InfoEdit, gives 0.
int ToolVerbIcon(const QString& verb, int operation)
{
    static const QList<QPair<QString, int>> icons = {
        {"MyScripts", 4}, {"FindDpl", 3}, {"AddSgn", 5}, {"Anon", 8},     {"Rot", 20},
        {"DocJS", 9},     {"Ren", 15},    {"ExtImgs", 6}, {"Stamp", 7},   {"PDFTweaks", 21},
        {"MixTools", 10}};
    for (const auto& p : icons)
        if (p.first == verb)
            return p.second + (verb == QLatin1String("MixTools") ? operation : 0);
    return 0;
}

DispatchDecision DecideDispatch(const QStringList& args)
{
    DispatchDecision d;
    const int argc = int(args.size()) - 1; // the program itself is not counted
    d.skipInstallationCheck = HasSwitch(args, "r");
    // Set before any branch is chosen, so it can accompany every one of them.
    d.comServerMode = HasSwitch(args, "AUTOMATION") || HasSwitch(args, "EMBEDDING");

    if (HasSwitch(args, "REGSERVER") || HasSwitch(args, "UNREGSERVER")) {
        d.branch = DispatchBranch::ComRegistration;
        // When both switches are given, unregistering wins.
        d.unregister = HasSwitch(args, "UNREGSERVER");
        return d;
    }
    if (d.skipInstallationCheck) {
        d.branch = DispatchBranch::ElevatedChildEnd;
        return d;
    }
    if (HasSwitch(args, "reIndex")) {
        d.branch = DispatchBranch::ReIndex;
        return d;
    }
    if (HasSwitch(args, "SetAllUsersDefauls")) {
        d.branch = DispatchBranch::AllUsersDefaults;
        return d;
    }
    if (HasSwitch(args, "Update")) {
        d.branch = DispatchBranch::ElevatedUpdate;
        return d;
    }
    if (argc >= 1) {
        const QString& first = args[1];
        for (const QString& verb : ToolVerbs()) {
            // Counts the verb itself: verb, block size and mapping name make 3, and MyScripts puts
            // an edit flag before the last two. With any other count the verb is passed over and
            // the later tests go on.
            const int wanted = verb == QLatin1String("MyScripts") ? 4 : 3;
            if (first != verb || argc != wanted)
                continue;
            d.branch = DispatchBranch::ToolVerb;
            d.verb = verb;
            if (wanted == 4) {
                d.editFlag = CommandLineNumber(args[2]);
                // Higher bits do not count: 256 gives false, 257 gives true.
                d.scriptManagerMode = (d.editFlag & 0xFF) != 0;
            }
            // The last two arguments are taken from the end, so the same lines serve both lengths.
            d.blockSize = CommandLineNumber(args[argc - 1]);
            d.mappingName = args[argc];
            return d;
        }
    }
    if (HasSwitch(args, "Gethelpmodule")) {
        d.branch = DispatchBranch::GetHelpModule;
        return d;
    }
    // Unlike HasSwitch, this needs the first position, a '-' and exact case, and the name must be
    // the sole other argument.
    if (argc == 2 && args[1] == QLatin1String("-GetModule")) {
        d.branch = DispatchBranch::GetModule;
        d.moduleName = args[2];
        return d;
    }
    if (argc == 2 && args[1] == QLatin1String("-GetModuleADDOns")) {
        d.branch = DispatchBranch::GetModuleAddOns;
        d.moduleName = args[2];
        return d;
    }
    // Must come first on the line, but further arguments may follow.
    if (argc >= 1 && args[1].compare(QLatin1String("-Manager"), Qt::CaseInsensitive) == 0) {
        d.branch = DispatchBranch::Manager;
        return d;
    }
    if (argc >= 1 && args[1] == QLatin1String("-WSBrowser")) {
        d.branch = DispatchBranch::WSBrowser;
        return d;
    }
    d.branch = DispatchBranch::Reader;
    return d;
}

} // namespace tessivo
