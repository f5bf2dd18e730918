// tessivo-probe update-window [--module NAME --module-kind 0|1|2] [--auto]
//     [--ca-file PEM] [--program-folder DIR]
//     The update window (window "CheckForUpdatesForm", driven by the window
//     driver) as the module downloads open it, or the general check without
//     --module. --program-folder names the installation a program update
//     would replace. Prints {"exitCode","language","helpFile","dataFile"}:
//     the exit code the program's run would end with, the language file in
//     force, the user's guide and where "FunctScriptsSamples.dat" is found
//     after the run.
// tessivo-probe update addons (cmd_update.cpp hands it here)
//     The user's installed add-on files, one JSON line each:
//     {"path","sha256","section","key"} (the entry of the update state that
//     installed it; "" when none claims it).

#include "Probe.h"

#include "core/config/ConfigurationMan.h"
#include "core/config/ProgramPaths.h"
#include "core/ui/Translator.h"
#include "manager/updates/UpdateState.h"
#include "manager/updatewindow/AddOnInstall.h"
#include "manager/updatewindow/CheckForUpdatesForm.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>

#include <sys/stat.h>

using namespace tessivo;
using namespace tessivo::probe;

namespace {

int fileMode(const QString& file)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

int runUpdateWindow(const Args& a)
{
    UseCaFileOption(a);
    bool ok = true;
    const int kind = a.value("module-kind").value_or(QStringLiteral("0")).toInt(&ok);
    if (!ok || kind < 0 || kind > 2)
        return fail("--module-kind takes 0, 1 or 2");
    const int code = manager::RunCheckForUpdatesWindow(a.value("module").value_or(QString()), a.has("auto"), kind,
                                                       a.value("program-folder").value_or(QString()));
    // What the run changed for the rest of the program: the language in
    // force, the guide, where a data file is found.
    printJson({{"exitCode", code},
               {"language", Translator().LoadedFile()},
               {"helpFile", Translator().HelpFile()},
               {"dataFile", LocateDataFile(QStringLiteral("FunctScriptsSamples.dat"))}});
    return Ok;
}

// The entry of the state whose files f is one of: an entry names its folder
// ("instrelpath") and, unless it is a pack, its one file.
std::pair<QString, QString> claimOf(const QString& file, manager::TUpdateState& state, const QString& addOns)
{
    std::pair<QString, QString> best;
    int bestLength = -1;
    for (const QString& section : state.Sections()) {
        if (section == QLatin1String("CONFIG") || section == QLatin1String("Hidden") || section == QLatin1String("Modules"))
            continue;
        for (const QString& key : state.ReadSection(section)) {
            manager::TUpdateItem item;
            item.Key = key;
            item.Value = state.ReadString(section, key);
            QString why;
            const QString folder = manager::AddOnTargetFolder(item, addOns, why);
            if (folder.isEmpty())
                continue;
            const bool pack = item.Tag(QStringLiteral("pack")) == QLatin1String("1");
            const QString claimed = pack ? folder : folder + item.Tag(QStringLiteral("name"));
            const bool match = pack ? file.startsWith(claimed) : file == claimed;
            if (match && claimed.size() > bestLength) {
                best = {section, key};
                bestLength = int(claimed.size());
            }
        }
    }
    return best;
}

} // namespace

int tessivo::probe::ListUpdateAddOns(const Args& a)
{
    if (a.positional.size() != 1)
        return fail("usage: update addons");
    QString error;
    auto state = manager::OpenUpdateStateStore(&error);
    if (!state)
        return fail(error);
    const QString addOns = GetAddOnFolder();
    QStringList files;
    QDirIterator it(addOns, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    for (const QString& file : files) {
        if (QFileInfo(file).fileName() == QLatin1String("AddOns.lock"))
            continue;
        QFile f(file);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f))
            return fail(file + QStringLiteral(" could not be read"));
        const auto [section, key] = claimOf(file, *state, addOns);
        printJson({{"path", file},
                   {"sha256", QString::fromLatin1(hash.result().toHex())},
                   {"section", section},
                   {"key", key},
                   {"mode", QString::number(fileMode(file), 8)}});
    }
    return Ok;
}

TESSIVO_PROBE_COMMAND({"update-window",
                       "update-window [--module NAME --module-kind 0|1|2] [--auto] [--ca-file PEM] "
                       "[--program-folder DIR]",
                       runUpdateWindow, 0, 0, {"module", "module-kind", "ca-file", "program-folder"}, false, true});
