/*
 * Carries out the changes named by the command line's switches and turns the outcome into an exit
 * value. ProcessElevatedHelperSwitches first refuses a command line with a foreign parameter, then
 * works through its sub-switches in a fixed order and sets a result bit for each step that
 * succeeded; -iupdates comes last and puts a file count in place of the bits. Files named as
 * values are read through TPrivateFolder or ReadPrivateList, and their content is checked before
 * use. Steps that need the shell extension library call InitShellExtensionLibrary first. Problems
 * go to standard error through Say.
 */
#include "manager/worker/SettingsWorker.h"

#include "core/config/ConfigSignal.h"
#include "core/files/SafeOutput.h"
#include "manager/registration/ShellExtBinding.h"
#include "manager/worker/InstallList.h"
#include "manager/worker/PrivateFolder.h"
#include "manager/worker/WorkerHelpers.h"
#include "platform/propsys/PropertyCatalogue.h"
#include "platform/system/SystemPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo::worker {

namespace {

// Each of these takes a value: onlyOwnSwitches skips the parameter after it, so a new switch
// without a value does not fit in this list.
const QStringList kUpdateSwitches{"-ruserver", "-prevhandlerexts", "-rupropdesc", "-rpreviewdetails",
                                  "-rfulldetails", "-prevhandleruext", "-iupdates"};

// A data file installed by an update may be large (a user's guide), never
// unbounded.
constexpr qint64 MaxInstalledFileBytes = qint64(256) * 1024 * 1024;

// Set once the library's e has returned without throwing; it keeps e from running twice and tells
// the end of the run whether f is due.
bool g_libraryInitialised = false;

constexpr int MaxExitCount = 255;

// Every parameter is the mode's switch, one of its sub-switches or a
// sub-switch's value; anything else refuses the run.
bool onlyOwnSwitches(const QStringList& args, const char* mode, const QStringList& subSwitches)
{
    // A sub-switch's value is stepped over unread, so it may look like anything. A sub-switch at
    // the very end passes here too; valueOf then finds no value and its step is skipped.
    for (int i = 1; i < args.size(); ++i) {
        if (IsSwitch(args[i], mode))
            continue;
        if (subSwitches.contains(args[i])) {
            ++i;
            continue;
        }
        Say(QStringLiteral("the settings worker does not take \"%1\"; nothing was done").arg(args[i]));
        return false;
    }
    return true;
}

// The value after the first sub-switch, when it is not the last parameter.
std::optional<QString> valueOf(const QStringList& args, const QString& subSwitch)
{
    const int at = FindParamIndex(args, subSwitch);
    if (at < 0 || at + 1 >= args.size())
        return std::nullopt;
    return args[at + 1];
}

// A details list: ".ext", the value name, "prop:..." — nothing else may
// reach the machine's keys.
bool readDetailsList(const QString& path, QStringList& lines)
{
    QByteArray data;
    QString why;
    if (!ReadPrivateList(path, data, why)) {
        Say(QStringLiteral("the details list is refused: %1").arg(why));
        return false;
    }
    lines = QString::fromUtf8(data).split(QLatin1Char('\n'));
    // One CR is taken off each line, so lists with LF and with CR LF line ends read the same.
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    if (lines.size() < 3) {
        Say(QStringLiteral("the details list %1 has fewer than three lines").arg(path));
        return false;
    }
    // .pdf and .7z pass; pdf, a lone dot and an extension with a slash do not.
    static const QRegularExpression extension(QStringLiteral("^\\.[A-Za-z0-9_+-]{1,32}$"));
    static const QRegularExpression list(QStringLiteral("^prop:[A-Za-z0-9_.;~*-]*$"));
    if (!extension.match(lines[0]).hasMatch()
        || (lines[1] != QLatin1String("PreviewDetails") && lines[1] != QLatin1String("FullDetails"))
        || !list.match(lines[2]).hasMatch()) {
        Say(QStringLiteral("the details list %1 is not a file type, a details value and a property list").arg(path));
        return false;
    }
    return true;
}

// The target's path below the program folder, its folders made (0755) and
// none of them a link; empty with why set when it may not be written.
QString prepareTarget(const QString& programFolder, const QString& target, QString& why)
{
    // The target is made relative, its parts are checked, each folder on the way is opened or
    // made, and the final name is looked at. Folders made on the way stay even if the target is
    // refused at the end.
    QString relative = target;
    if (relative.startsWith(QLatin1Char('/'))) {
        // The added slash matters: without it /opt/app2/x would count as lying in /opt/app.
        if (!relative.startsWith(programFolder + QLatin1Char('/'))) {
            why = QStringLiteral("lies outside the program's folder");
            return {};
        }
        relative = relative.mid(programFolder.size() + 1);
    }
    // Empty parts are dropped and the path is put together again from the rest, so help//a.txt and
    // help/a.txt come back as one path, which the caller's check for doubles relies on.
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        why = QStringLiteral("names no file");
        return {};
    }
    for (const QString& part : parts)
        if (part == QLatin1String(".") || part == QLatin1String("..")) {
            why = QStringLiteral("has \"%1\" in its path").arg(part);
            return {};
        }
    int fd = ::open(QFile::encodeName(programFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        why = QStringLiteral("the program's folder cannot be opened");
        return {};
    }
    // Each folder is opened relative to the one before, with O_NOFOLLOW at every step; a single
    // open of the whole path would apply it to the last part only. For help/en/a.txt this opens or
    // makes help, then en, and leaves a.txt to the check below.
    for (int i = 0; i + 1 < parts.size(); ++i) {
        const QByteArray name = QFile::encodeName(parts[i]);
        int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && ::mkdirat(fd, name.constData(), 0755) == 0)
            next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // errno is turned into text before close, which may change it.
            why = errno == ELOOP || errno == ENOTDIR ? QStringLiteral("has a link or a file in its path")
                                                     : QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return {};
        }
        ::close(fd);
        fd = next;
    }
    struct stat st {};
    const bool exists = ::fstatat(fd, QFile::encodeName(parts.last()).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(fd);
    if (exists && !S_ISREG(st.st_mode)) {
        why = S_ISLNK(st.st_mode) ? QStringLiteral("is a link") : QStringLiteral("is not a regular file");
        return {};
    }
    // One execute bit is enough: an existing file with 0755 is kept, one with 0644 may be
    // replaced. A target that does not exist yet passes.
    if (exists && (st.st_mode & 0111)) {
        why = QStringLiteral("is a program and is not replaced by data");
        return {};
    }
    return programFolder + QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

// "-iupdates": returns the number installed, or -1 when the list was not
// used (it cannot be read, or its two lists do not pair up).
int installUpdates(const QString& listPath)
{
    // The list and its sources are read through one open folder, so a source must lie beside the
    // list. A pair that fails is reported and the others go on.
    QString folderPath, listLeaf;
    TPrivateFolder folder;
    QByteArray bytes;
    if (!SplitListPath(listPath, folderPath, listLeaf) || !folder.Open(folderPath, InvokingUser())
        || !folder.Read(listLeaf, bytes)) {
        Say(QStringLiteral("the install list is refused: %1")
                .arg(folder.Error().isEmpty() ? QStringLiteral("it names no file") : folder.Error()));
        return -1;
    }
    const TInstallList list = ParseInstallList(bytes);
    if (list.Sources.isEmpty() || list.Sources.size() != list.Targets.size()) {
        Say(QStringLiteral("the install list has %1 sources for %2 targets; nothing was installed")
                .arg(list.Sources.size())
                .arg(list.Targets.size()));
        return -2;
    }
    const QString programFolder = ProgramFolder();
    // The files land together: one flush per file system, not two per file.
    TSafeOutputBatch batch;
    // An update is a few thousand files at most: they land once, at the end.
    batch.LandAfterMs = 10 * 60 * 1000;
    TSafeOutputOptions options = InstalledFileOptions();
    options.batch = &batch;
    std::map<QString, QString> sourceOf; // target path -> source leaf
    for (qsizetype i = 0; i < list.Sources.size(); ++i) {
        const QString& source = list.Sources[i];
        const QString& target = list.Targets[i];
        QString leaf, why;
        QByteArray data;
        mode_t mode = 0;
        // The order matters: Holds supplies the leaf that Read opens, and Read supplies the bytes
        // and the mode for the tests after it. Both names go through IsDataFile, since either
        // could carry a refused ending; why, not the return value, holds the verdict.
        if (!folder.Holds(source, leaf))
            why = QStringLiteral("the source does not lie in the install list's folder");
        else if (!folder.Read(leaf, data, MaxInstalledFileBytes, &mode))
            why = folder.Error();
        else if (mode & 0111)
            why = QStringLiteral("the source is executable");
        else if (IsDataFile(target, data, why))
            IsDataFile(source, data, why);
        QString path;
        if (why.isEmpty())
            path = prepareTarget(programFolder, target, why);
        if (why.isEmpty() && (sourceOf.count(path) || batch.IsPending(path)))
            why = QStringLiteral("the target is named twice");
        if (why.isEmpty()) {
            TSafeOutputFile out(path, options);
            if (out.Open() && out.Write(data) && out.Commit()) {
                sourceOf[path] = leaf;
                continue;
            }
            why = out.ErrorString();
        }
        Say(QStringLiteral("%1 was not installed as %2: %3").arg(source, target, why));
    }
    // Sources are deleted only after Land, and only for the paths reported as landed, so a file
    // that did not arrive keeps its source.
    batch.Land();
    int count = 0;
    for (const QString& path : batch.Landed()) {
        folder.Remove(sourceOf[path]);
        ++count;
    }
    for (const QString& path : batch.Failed())
        Say(QStringLiteral("%1 was not installed: %2").arg(path, SystemErrorText(batch.Error())));
    return count;
}

} // namespace

void Say(const QString& line)
{
    std::fprintf(stderr, "PDF-Tessivo: %s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

bool IsSwitch(const QString& arg, const char* name)
{
    return arg.size() > 1 && (arg[0] == QLatin1Char('-') || arg[0] == QLatin1Char('/'))
           && arg.mid(1).compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

TSafeOutputOptions InstalledFileOptions()
{
    TSafeOutputOptions options;
    options.replaceLink = true;
    TFileAttributes attributes;
    attributes.mode = 0644;
    attributes.owner = ::geteuid();
    attributes.group = ::getegid();
    options.attributes = attributes;
    return options;
}

bool InstallData(const QString& target, const QByteArray& data, QString& why)
{
    int error = 0;
    if (WriteFileSafely(target, data, InstalledFileOptions(), &error))
        return true;
    why = SystemErrorText(error);
    return false;
}

QString ProgramFolder() { return QFileInfo(platform::executablePath()).absolutePath(); }

int FindParamIndex(const QStringList& args, const QString& text)
{
    for (int i = 1; i < args.size(); ++i)
        if (args[i] == text)
            return i;
    return -1;
}

bool IsDataFile(const QString& name, const QByteArray& bytes, QString& why)
{
    const QString leaf = QFileInfo(name).fileName().toLower();
    // libx.so and libx.so.1.2 match, notes.so.txt does not. The name was put in lower case first,
    // so LIBX.SO matches as well.
    static const QRegularExpression library(QStringLiteral("\\.so(\\.[0-9.]*)?$"));
    if (library.match(leaf).hasMatch() || leaf.endsWith(QLatin1String(".desktop"))
        || leaf.endsWith(QLatin1String(".sh"))) {
        why = QStringLiteral("a library, a desktop entry or a shell script is not installed");
        return false;
    }
    // The bytes are tested as well, since a program can carry any name. The literal is split in
    // two because E is a hex digit and would be read as part of the \x7f escape.
    if (bytes.startsWith("\x7f" "ELF")) {
        why = QStringLiteral("a program or library is not installed");
        return false;
    }
    if (bytes.startsWith("#!")) {
        why = QStringLiteral("a script is not installed");
        return false;
    }
    return true;
}

bool InitShellExtensionLibrary()
{
    if (g_libraryInitialised)
        return true;
    // An exception means failure and leaves the flag unset, so a later call tries again. The lock
    // is held until e has returned.
    try {
        TManagerInitLock lock;
        ShellExt::e();
    } catch (...) {
        return false;
    }
    g_libraryInitialised = true;
    return true;
}

int ApplyDetailsListFile(const QString& path)
{
    // The library comes first: if it cannot be initialised, the list is neither read nor deleted.
    if (!InitShellExtensionLibrary())
        return 0;
    QStringList lines;
    if (!readDetailsList(path, lines))
        return 0;
    return ShellExt::h(lines[0], lines[1], lines[2]);
}

int SetAllUsersDetailsFromFile(const QString& path)
{
    QStringList lines;
    if (!readDetailsList(path, lines))
        return 0;
    return ShellExt::k(lines[0], ShellExt::HKEY_LOCAL_MACHINE, lines[1], lines[2]);
}

int ProcessElevatedHelperSwitches(const QStringList& args)
{
    if (!onlyOwnSwitches(args, "Update", kUpdateSwitches))
        return 0;
    int result = 0;

    // The value has one letter for each handler index: R registers, U unregisters, anything else
    // leaves that handler alone. RNU registers handler 0, skips 1 and unregisters 2.
    if (const auto actions = valueOf(args, QStringLiteral("-ruserver"))) {
        if (!InitShellExtensionLibrary())
            return 0;
        QString letters = *actions;
        bool allDone = ShellExt::IsShellExtensionLibraryLoaded();
        if (!allDone)
            Say(QStringLiteral("the library %1 cannot be loaded; no handler was registered")
                    .arg(ShellExt::ShellExtensionLibraryPath()));
        const QString library = ShellExt::ShellExtensionLibraryPath();
        // One failure withholds the bit for the whole step, but the loop below still goes on to
        // the remaining handlers.
        auto note = [&](int done, QChar letter, int index) {
            if (done)
                return;
            allDone = false;
            Say(QStringLiteral("handler %1 was not %2").arg(index).arg(
                letter == QLatin1Char('R') ? QStringLiteral("registered") : QStringLiteral("unregistered")));
        };
        const auto types = valueOf(args, QStringLiteral("-prevhandlerexts"));
        // The preview handler is done first because it alone takes the list of types. Its letter
        // then becomes N, so that the loop does not handle it again without them: RRRRRR becomes
        // RRRRRN.
        if (types && letters.size() > PreviewHandlerIndex && allDone) {
            const QChar letter = letters[PreviewHandlerIndex];
            if (letter == QLatin1Char('R'))
                note(ShellExt::c(PreviewHandlerIndex, library, *types), letter, PreviewHandlerIndex);
            else if (letter == QLatin1Char('U'))
                note(ShellExt::d(PreviewHandlerIndex, *types), letter, PreviewHandlerIndex);
            letters[PreviewHandlerIndex] = QLatin1Char('N');
        }
        for (int index = 0; index < letters.size() && ShellExt::IsShellExtensionLibraryLoaded(); ++index) {
            const QChar letter = letters[index];
            if (letter == QLatin1Char('R'))
                note(ShellExt::c(index, library, std::nullopt), letter, index);
            else if (letter == QLatin1Char('U'))
                note(ShellExt::d(index, std::nullopt), letter, index);
        }
        if (allDone)
            result |= wbRegistration;
    }

    if (const auto schema = valueOf(args, QStringLiteral("-rupropdesc"))) {
        if (!InitShellExtensionLibrary())
            return 0;
        if (*schema == QLatin1String("U")) {
            // A schema that was never registered is removed already: the
            // manager asks for the removal whenever the property handler
            // is left off.
            const int removed = ShellExt::UninstallPropertySchema();
            if (removed == 0 || removed == int(TYPE_E_ELEMENTNOTFOUND))
                result |= wbPropertySchema;
            else
                Say(QStringLiteral("the property schema was not removed"));
        } else {
            QByteArray data;
            QString why;
            // The user's file stays theirs: it is copied, not moved.
            if (ReadPrivateList(*schema, data, why, false)) {
                const platform::propsys::SchemaFile parsed = platform::propsys::parseSchema(data);
                if (parsed.result != S_OK)
                    why = QStringLiteral("it is not a property schema: %1").arg(parsed.error);
                else if (parsed.properties.empty())
                    why = QStringLiteral("it describes no property");
                // The first reason found is kept, so a parse error is not overwritten. One foreign
                // property refuses the whole file, and this is settled before anything is written
                // to the program's folder.
                for (const auto& p : parsed.properties)
                    if (!p.name.startsWith(QLatin1String("PDFTessivo.PDF.")) && why.isEmpty())
                        why = QStringLiteral("it describes %1, which is not ours").arg(p.name);
            }
            // InstallPropertySchema is given no path, so the copy in the program's folder is made
            // first, and the call follows only if the copy succeeded.
            if (why.isEmpty())
                InstallData(ProgramFolder() + QLatin1Char('/') + QLatin1String(PropertySchemaFileName), data, why);
            if (!why.isEmpty())
                Say(QStringLiteral("the property schema %1 is refused: %2").arg(*schema, why));
            else if (ShellExt::InstallPropertySchema() == 0)
                result |= wbPropertySchema;
            else
                Say(QStringLiteral("the property schema was not installed"));
        }
    }

    // Both details switches run the same function: the list's second line says which value is set,
    // the switch only which bit reports it.
    if (const auto list = valueOf(args, QStringLiteral("-rpreviewdetails")); list && ApplyDetailsListFile(*list))
        result |= wbPreviewDetails;
    if (const auto list = valueOf(args, QStringLiteral("-rfulldetails")); list && ApplyDetailsListFile(*list))
        result |= wbFullDetails;

    if (const auto type = valueOf(args, QStringLiteral("-prevhandleruext"))) {
        if (!InitShellExtensionLibrary())
            return 0;
        if (ShellExt::l(*type))
            result |= wbPreviewUserExt;
        else
            Say(QStringLiteral("the preview handler's file type %1 was not set").arg(*type));
    }

    if (const auto list = valueOf(args, QStringLiteral("-iupdates"))) {
        // An exit code holds 0 to 255: a larger count would wrap, 256 files
        // reading as none. The caller sees each installed file by its source
        // being gone.
        const int installed = installUpdates(*list);
        // The count replaces the bits set so far: 3 files give 3, 300 give 255. If the list was
        // not used, the earlier bits stay.
        if (installed >= 0)
            result = std::min(installed, MaxExitCount);
    }

    // The early returns above come before e has run or after it failed, so f is due only here.
    if (g_libraryInitialised)
        ShellExt::f();
    return result;
}

} // namespace tessivo::worker
