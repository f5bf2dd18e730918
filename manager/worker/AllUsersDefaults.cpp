// The "SetAllUsersDefauls" mode: a user's script lists and tools become the
// defaults beside the program. Its own file, because checking a script list
// needs the list reader, which the windowless program does not carry.

#include "manager/worker/PrivateFolder.h"
#include "manager/worker/SettingsWorker.h"
#include "manager/worker/WorkerHelpers.h"

#include "core/files/SafeOutput.h"
#include "scripting/lists/ActiveScripts.h"

#include <cstdio>
#include <unistd.h>

namespace tessivo::worker {

namespace {

// Script lists hold icons and code; larger than any a person writes.
constexpr qint64 MaxScriptListBytes = qint64(64) * 1024 * 1024;

// Copies one list that reads whole as a script list; false with a line said.
bool copyList(TPrivateFolder& folder, const QString& leaf)
{
    QByteArray data;
    if (!folder.Read(leaf, data, MaxScriptListBytes)) {
        Say(QStringLiteral("%1 is refused: %2").arg(leaf, folder.Error()));
        return false;
    }
    TActiveScriptsList list;
    list.LoadFromBytes(data);
    if (list.LoadResult() != TScriptListLoad::Ok) {
        Say(QStringLiteral("%1 in %2 is not a script list; it was not copied").arg(leaf, folder.Path()));
        return false;
    }
    QString why;
    if (!InstallData(ProgramFolder() + QLatin1Char('/') + leaf, data, why)) {
        Say(QStringLiteral("%1 was not copied: %2").arg(leaf, why));
        return false;
    }
    return true;
}

bool copyDefaults(const QString& folderPath)
{
    TPrivateFolder folder;
    if (!folder.Open(folderPath, InvokingUser())) {
        Say(QStringLiteral("the defaults are not copied: %1").arg(folder.Error()));
        return false;
    }
    static const char* const pairs[][2] = {
        {"MyScriptsSamples.dat", "MyScriptsLibsSamples.dat"},
        {"FunctScriptsSamples.dat", "FunctScriptsLibSamples.dat"},
        {"MyScripts.dat", "MyScriptsLibs.dat"},
        {"FunctScripts.dat", "FunctScriptsLib.dat"},
    };
    bool ok = true;
    for (const auto& pair : pairs) {
        if (!folder.Exists(QLatin1String(pair[0])))
            continue;
        for (const char* leaf : pair)
            if (folder.Exists(QLatin1String(leaf)))
                ok = copyList(folder, QLatin1String(leaf)) && ok;
    }
    if (folder.Exists(QStringLiteral("MyTools.dat")))
        ok = copyList(folder, QStringLiteral("MyTools.dat")) && ok;
    return ok;
}

} // namespace

int ProcessAllUsersDefaultsSwitches(const QStringList& args)
{
    // The run is checked whole before anything is done.
    for (int i = 1; i < args.size(); ++i) {
        if (IsSwitch(args[i], "SetAllUsersDefauls") || args[i] == QLatin1String("-rfulldetails")
            || args[i] == QLatin1String("-rpreviewdetails")) {
            ++i;
            continue;
        }
        Say(QStringLiteral("the settings worker does not take \"%1\"; nothing was done").arg(args[i]));
        return 0;
    }
    int count = 0;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& value = args[i + 1];
        if (IsSwitch(args[i], "SetAllUsersDefauls")) {
            if (copyDefaults(value))
                ++count;
        } else if (SetAllUsersDetailsFromFile(value)) {
            ++count;
        }
    }
    return count;
}

} // namespace tessivo::worker
