/*
 * Answers questions about the running module, the system and the command line, and keeps string
 * lists as numbered registry values. Version texts come from a stamp in the module's own bytes: a
 * lookup searches the file for it, unless an override answers for the running program. Versions
 * are compared by turning each text into one number. The string list functions share one saver and
 * one loader, and both work on the key that the caller has already opened.
 */
#include "core/base/SystemRoutines.h"

#include "core/base/SplitLists.h"
#include "core/text/Encodings.h"
#include "platform/system/SystemPaths.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

// The version stamp of every module built from this code; the marker lets
// GetFileVersionFormatted find it in any of our files.
extern "C" __attribute__((used)) const char tessivo_file_version_stamp[] =
    "\x01TessivoFileVersion:" TESSIVO_FILE_VERSION "\x01";

namespace tessivo {

QString GetModulePath() { return platform::currentModulePath(); }
QString GetModulePathW() { return platform::currentModulePath(); }

// Maps the file and scans its raw bytes for the marker, so the file's format does not matter. The
// format text receives four ints and must ask for no more than that. A file that cannot be opened
// or mapped, or is empty, gives an empty result.
QString GetFileVersionFormatted(const QString& fileName, const char* format)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly) || f.size() <= 0)
        return {};
    const qint64 size = f.size();
    uchar* map = f.map(0, size);
    if (!map)
        return {};
    // Assembled at run time so that this search text is not itself a stamp.
    const QByteArray marker = QByteArray("\x01Tessivo") + "FileVersion:";
    const char* const begin = reinterpret_cast<const char*>(map);
    const char* const end = begin + size;
    QString result;
    // A marker followed by something other than four numbers does not end the search: it resumes
    // right after that marker, and the first well-formed stamp wins.
    for (const char* from = begin; result.isEmpty() && from < end;) {
        const void* hit = ::memmem(from, size_t(end - from), marker.constData(), size_t(marker.size()));
        if (!hit)
            break;
        const char* p = static_cast<const char*>(hit) + marker.size();
        from = p;
        QByteArray text;
        // The mapped bytes have no terminating zero to rely on, so the text ends at the closing
        // \x01, at the end of the file or after 64 bytes.
        while (p < end && *p != '\x01' && text.size() < 64)
            text += *p++;
        const QList<QByteArray> parts = text.split('.');
        if (parts.size() != 4)
            continue;
        int n[4];
        bool ok = true;
        for (int i = 0; i < 4 && ok; ++i) {
            n[i] = parts[i].toInt(&ok);
            ok = ok && n[i] >= 0;
        }
        if (ok)
            result = QString::asprintf(format, n[0], n[1], n[2], n[3]);
    }
    f.unmap(map);
    return result;
}

QString GetFileVersionStr(const QString& fileName)
{
    return GetFileVersionFormatted(fileName.isEmpty() ? GetModulePath() : fileName, "%d.%d.%d.%d");
}

namespace {
std::function<QString()>& versionOverride()
{
    static std::function<QString()> version;
    return version;
}
} // namespace

QString GetVersionStr(const QString& fileName)
{
    if (fileName.isEmpty() && versionOverride())
        return versionOverride()();
    return GetFileVersionStr(fileName);
}

// An empty function takes the override away again, since GetVersionStr tests it before calling it.
void SetVersionStrOverride(std::function<QString()> version) { versionOverride() = std::move(version); }

quint64 VersionToNumber(const QString& version)
{
    QString v = version;
    // One leading character that is not a digit is dropped, so "v1.2" reads as "1.2". Only one
    // goes: "ver1.2" leaves "er1" as its first part, which counts as 0.
    if (!v.isEmpty() && !(v[0] >= '0' && v[0] <= '9'))
        v.remove(0, 1);
    ISplitListPtr parts;
    TSplitList::Split(v.toLatin1(), ".", parts, false);
    quint64 sum = 0;
    for (int i = 0; i < parts->Count() && i < 4; ++i) {
        const QByteArray part = parts->Get(i);
        quint64 n = 0;
        // Digits count up to the first other character, so "3rc1" gives 3 and "beta" gives 0.
        for (char c : part) {
            if (c < '0' || c > '9')
                break;
            n = n * 10 + quint64(c - '0');
            // Ends the loop once n passes 32 bits, so n itself cannot wrap on a long run of
            // digits.
            if (n > 0xFFFFFFFFull)
                break;
        }
        sum += n * quint64(std::llround(std::pow(1000.0, 3 - i)));
    }
    return sum;
}

// Compares by number, not by text: "1.10" gives 1010000000 and "1.9" gives 1009000000, so the
// result is 1. "1.2" and "1.2.0" are equal.
int CompareVersionStrings(const QString& a, const QString& b)
{
    const quint64 x = VersionToNumber(a);
    const quint64 y = VersionToNumber(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

QString GetSpecialFolderPath(int csidl)
{
    using platform::SpecialFolder;
    switch (csidl) {
    case CSIDL_APPDATA:
        return platform::specialFolderPath(SpecialFolder::AppData);
    case CSIDL_LOCAL_APPDATA:
        return platform::specialFolderPath(SpecialFolder::LocalAppData);
    case CSIDL_COMMON_APPDATA:
        return platform::specialFolderPath(SpecialFolder::CommonAppData);
    case CSIDL_PERSONAL:
        return platform::specialFolderPath(SpecialFolder::Documents);
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
        return platform::specialFolderPath(SpecialFolder::Desktop);
    default:
        return {};
    }
}

QString GetDesktopPath() { return GetSpecialFolderPath(CSIDL_DESKTOPDIRECTORY); }
QString GetWindowsUserName() { return platform::currentUserName(); }
bool IsWow64() { return false; }

bool AttachParentConsole()
{
    // A regular file passes because lseek succeeds on it, a pipe or socket because lseek fails
    // with ESPIPE. A closed descriptor fails with EBADF and gives false. errno is read last, right
    // after the lseek that set it.
    return ::isatty(STDOUT_FILENO) || ::lseek(STDOUT_FILENO, 0, SEEK_CUR) >= 0 || errno == ESPIPE;
}

// Both passes compare just the first characters of a parameter, so "-mergeall" also matches
// "merge". A switch beats an earlier plain match: with switchChars "-", the parameters "merge.pdf"
// and "-merge" give 2 for "merge", not 1.
int FindCmdLineParam(const QStringList& args, const QString& text, const QString& switchChars,
                     bool ignoreCase)
{
    const Qt::CaseSensitivity cs = ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const qsizetype n = text.size();
    for (int i = 1; i < args.size(); ++i) {
        const QString& p = args[i];
        if (p.isEmpty())
            continue;
        if (switchChars.isEmpty() || switchChars.contains(p[0]))
            if (p.mid(1, n).compare(text, cs) == 0)
                return i;
    }
    for (int i = 1; i < args.size(); ++i)
        if (args[i].left(n).compare(text, cs) == 0)
            return i;
    return 0;
}

int FindCmdLineParam(const QString& text, const QString& switchChars, bool ignoreCase)
{
    // The argument list comes from the application object; before one exists the list is empty and
    // the result is 0.
    return FindCmdLineParam(QCoreApplication::arguments(), text, switchChars, ignoreCase);
}

namespace {
void saveStrings(TRegistry& reg, const QStringList& lines, bool deleteFollowing, bool binary)
{
    reg.SetWriteAccess(true);
    for (int i = 0; i < lines.size(); ++i) {
        const QString name = QStringLiteral("str%1").arg(i);
        if (binary)
            reg.WriteBinaryData(name, WideToAnsiStr(lines[i]));
        else
            reg.WriteString(name, lines[i]);
    }
    // Removes what a longer earlier list left behind: two lines saved over five delete str2, str3
    // and str4. The walk stops at the first missing number, so values beyond a gap stay.
    if (deleteFollowing)
        for (int i = int(lines.size()); reg.ValueExists(QStringLiteral("str%1").arg(i)); ++i)
            reg.DeleteValue(QStringLiteral("str%1").arg(i));
}

// Names carry their number from the fourth character on; the first three
// are not looked at.
bool indexFromName(const QString& name, int& index)
{
    const QString digits = name.mid(3);
    if (digits.isEmpty())
        return false;
    // isDigit accepts digits of other scripts too, hence the limit to ASCII. The loop also keeps
    // out a sign, which toInt would take; a number too large for int fails in toInt.
    for (QChar c : digits)
        if (!c.isDigit() || c.unicode() > 127)
            return false;
    bool ok = false;
    index = digits.toInt(&ok);
    return ok;
}

// Binary values hold the 8-bit bytes of their line (the ANSI code page), as
// every program of the suite writes them; only the plain list reads them.
template <class Add>
void loadStrings(TRegistry& reg, bool withBinary, Add add)
{
    for (const QString& name : reg.GetValueNames()) {
        int index = 0;
        if (!indexFromName(name, index))
            continue;
        auto v = reg.ReadValue(name);
        if (!v)
            continue;
        // An empty binary value fits neither branch and adds no line.
        if (withBinary && v->type == RegType::Binary && !v->bytes.isEmpty())
            add(CodePageToWideStr(v->bytes, kAnsiCodePage), index);
        else if (v->type == RegType::String || v->type == RegType::ExpandString)
            add(v->text, index);
    }
}
} // namespace

void SaveStringsToRegistry(TRegistry& reg, const QStringList& lines, bool deleteFollowing)
{
    saveStrings(reg, lines, deleteFollowing, false);
}

void SaveStringsToRegistryBinary(TRegistry& reg, const QStringList& lines, bool deleteFollowing)
{
    saveStrings(reg, lines, deleteFollowing, true);
}

// Appends to lines without clearing them first. The numbers in the names pick the values but do
// not sort them or leave room for missing ones.
void LoadStringsFromRegistry(TRegistry& reg, QStringList& lines)
{
    loadStrings(reg, true, [&](const QString& s, int) { lines << s; });
}

// Also appends. The caller gets each number and can restore the order or see gaps; binary values
// are passed over here.
void LoadIndexedStringsFromRegistry(TRegistry& reg, std::vector<std::pair<QString, int>>& lines)
{
    loadStrings(reg, false, [&](const QString& s, int i) { lines.emplace_back(s, i); });
}

} // namespace tessivo
