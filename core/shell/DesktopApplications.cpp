/*
 * Finds which installed applications can open a file and builds the command line for one of them.
 * ApplicationsForFile works out the file's MIME types, gathers entry ids from the association
 * lists in order of preference, and turns each id into a record through readEntry.
 * ApplicationArguments then expands the Exec line of such a record for a given file. Nothing is
 * cached: each call reads the key files again.
 */
#include "core/shell/DesktopApplications.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>

namespace tessivo {

namespace {

// The lines of one group of a desktop-style key file.
QList<QPair<QString, QString>> readGroup(const QString& path, const QString& group)
{
    // A file that cannot be opened gives an empty list, so callers can name files that may not
    // exist. Pairs keep the file's order, and a group that appears twice contributes both parts.
    QList<QPair<QString, QString>> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entries;
    QTextStream in(&file);
    bool inGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(u'[')) {
            inGroup = line == u'[' + group + u']';
            continue;
        }
        // Only the first equals sign splits, so an Exec value may contain more of them. An eq of 0
        // would mean an empty key and is skipped.
        const qsizetype eq = line.indexOf(u'=');
        if (inGroup && eq > 0 && !line.startsWith(u'#'))
            entries.append({line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
    }
    return entries;
}

QStringList applicationFolders()
{
    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    folders.removeDuplicates();
    return folders;
}

// The first folder that holds the id decides. A hidden entry there, or one without Exec, returns
// false at once, so a user's file can mask a system one of the same name.
bool readEntry(const QString& id, TDesktopApplication& application)
{
    for (const QString& folder : applicationFolders()) {
        const QString path = QDir(folder).filePath(id);
        if (!QFileInfo::exists(path))
            continue;
        application = TDesktopApplication{id, {}, {}};
        bool hidden = false;
        for (const auto& [key, value] : readGroup(path, QStringLiteral("Desktop Entry"))) {
            if (key == QLatin1String("Name"))
                application.Name = value;
            else if (key == QLatin1String("Exec"))
                application.Exec = value;
            else if (key == QLatin1String("Hidden") && value == QLatin1String("true"))
                hidden = true;
        }
        return !hidden && !application.Exec.isEmpty();
    }
    return false;
}

} // namespace

std::vector<TDesktopApplication> ApplicationsForFile(const QString& fileName)
{
    const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(fileName);
    // The inherited types count too, so an application that declares only text/plain is also found
    // for a C source file.
    QStringList types{type.name()};
    types += type.allAncestors();

    QStringList ids;
    // Defaults first, the user's lists before the system's.
    QStringList lists;
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        lists << QDir(folder).filePath(QStringLiteral("mimeapps.list"));
    for (const QString& folder : applicationFolders())
        lists << QDir(folder).filePath(QStringLiteral("mimeapps.list"))
              << QDir(folder).filePath(QStringLiteral("defaults.list"));
    // The group is the outer loop, so the defaults of all lists come before the added associations
    // of any list.
    for (const QString& group : {QStringLiteral("Default Applications"), QStringLiteral("Added Associations")})
        for (const QString& list : lists)
            for (const auto& [key, value] : readGroup(list, group))
                if (types.contains(key))
                    ids += value.split(u';', Qt::SkipEmptyParts);
    // The caches come last: they add the applications that declare the type without being
    // preferred for it.
    for (const QString& folder : applicationFolders())
        for (const auto& [key, value] :
             readGroup(QDir(folder).filePath(QStringLiteral("mimeinfo.cache")), QStringLiteral("MIME Cache")))
            if (types.contains(key))
                ids += value.split(u';', Qt::SkipEmptyParts);

    std::vector<TDesktopApplication> applications;
    QSet<QString> seen;
    for (const QString& id : ids) {
        if (seen.contains(id))
            continue;
        // Only the first place of an id counts, which keeps the order of preference. It is marked
        // before the entry is read, so an id without a usable entry is not tried again.
        seen.insert(id);
        TDesktopApplication application;
        if (readEntry(id, application))
            applications.push_back(application);
    }
    return applications;
}

QStringList ApplicationArguments(const TDesktopApplication& application, const QString& fileName)
{
    QStringList args;
    bool placed = false;
    for (const QString& part : QProcess::splitCommand(application.Exec)) {
        // Only a code that stands as an argument of its own is replaced, and the file name goes in
        // unchanged for all four. "viewer --new %U" becomes viewer, --new and the file.
        if (part == QLatin1String("%f") || part == QLatin1String("%F") || part == QLatin1String("%u") ||
            part == QLatin1String("%U")) {
            args << fileName;
            // The other codes are dropped without setting placed, so "viewer %i" still gets the
            // file as its last argument.
            placed = true;
        } else if (part.size() == 2 && part.startsWith(u'%')) {
            continue;
        } else {
            QString text = part;
            args << text.replace(QLatin1String("%%"), QLatin1String("%"));
        }
    }
    // An entry that names no place for the file still opens it.
    if (!args.isEmpty() && !placed)
        args << fileName;
    return args;
}

} // namespace tessivo
