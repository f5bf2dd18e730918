/*
 * Turns the file argument of a command line into a list of paths. The argument is first decoded
 * into text with one name per line, then expanded: the text is cut into lines, and either the
 * lines are checked against the disk as they stand or, once a wildcard occurs anywhere in the
 * text, each is matched against the entries of its folder. The functions keep no state, but their
 * results depend on the current folder of the process, which stands in for a missing folder part.
 */
#include "shellext32/CommandLine.h"

#include "shellext32/ShellHandlers.h"

#include "core/config/ConfigurationMan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fnmatch.h>


namespace tessivo {

namespace {


bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0x2028 || c.unicode() == 0x2029;
}

QStringList textLines(const QString& text)
{
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!isLineBreak(c)) {
            line += c;
            continue;
        }
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i;
        lines << line;
        line.clear();
    }
    if (!line.isEmpty())
        lines << line;
    // An empty line names nothing (it would otherwise become the current folder).
    lines.removeAll(QString());
    return lines;
}

QString currentFolder()
{
    QString cwd = QDir::currentPath();
    if (!cwd.endsWith(QLatin1Char('/')))
        cwd += QLatin1Char('/');
    return cwd;
}

// The folder part of a line with its trailing "/", empty when there is none.
QString folderPart(const QString& line)
{
    const qsizetype slash = line.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : line.left(slash + 1);
}

QString withoutTrailingSlash(QString path)
{
    // The size test keeps "/" itself from becoming empty.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

bool passesFilter(const QString& name, const QString& filter)
{
    if (filter.isEmpty())
        return true;
    // With a filter set, a name without a dot has no extension to compare and is refused.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    return MatchesExtensionList(name.mid(dot).toLower(), filter);
}

} // namespace

QString DecodeFileListArgument(const QString& item)
{
    // The mark chooses the form: with it a ";" may be part of a file name, without it
    // "a.pdf;b.pdf" becomes two lines.
    if (item.startsWith(QChar(0xFEFF)))
        return item.mid(1);
    QString text = item;
    text.replace(QLatin1Char(';'), QStringLiteral("\r\n"));
    return text;
}

void ExpandFileArguments(const QString& text, QStringList& list, const QString& filter, bool keepFolders)
{
    list = textLines(text);
    // One wildcard anywhere switches the mode for the other lines too: a plain name is then
    // matched as a pattern, and filter, which the plain mode does not use, applies to it.
    const bool wildcards = text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?'));
    if (!wildcards) {
        QStringList kept;
        for (QString line : std::as_const(list)) {
            if (folderPart(line).isEmpty())
                line.prepend(currentFolder());
            if (line.size() > 1 && line.endsWith(QLatin1Char('/')))
                line = withoutTrailingSlash(line);
            const QFileInfo fi(line);
            if (fi.isDir() ? keepFolders : fi.exists())
                kept << line;
        }
        list = kept;
        return;
    }
    const qsizetype original = list.size();
    QStringList appended;
    QStringList result;
    for (qsizetype i = 0; i < original; ++i) {
        const QString line = list[i];
        QString folder = folderPart(line);
        if (folder.isEmpty())
            folder = currentFolder();
        const QString pattern = line.mid(line.lastIndexOf(QLatin1Char('/')) + 1);
        // A line ending in "/" has no pattern and names the folder itself.
        if (pattern.isEmpty()) {
            if (keepFolders && QFileInfo(folder).isDir())
                result << withoutTrailingSlash(folder);
            continue;
        }
        QDir dir(folder);
        QStringList names
            = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        QStringList taken;
        // Only "*" and "?" are wildcards here: "[" stands for itself.
        QString literalBrackets = pattern;
        literalBrackets.replace(QLatin1Char('['), QStringLiteral("[[]"));
        const QByteArray pat = QFile::encodeName(literalBrackets);
        for (const QString& name : std::as_const(names)) {
            // FNM_NOESCAPE leaves a backslash as an ordinary character of the name.
            if (::fnmatch(pat.constData(), QFile::encodeName(name).constData(), FNM_CASEFOLD | FNM_NOESCAPE) != 0)
                continue;
            const QFileInfo fi(dir.filePath(name));
            const bool take = fi.isDir() ? keepFolders && !name.startsWith(QLatin1Char('.'))
                                         : fi.exists() && passesFilter(name, filter);
            if (take)
                taken << folder + name;
        }
        if (taken.isEmpty())
            continue;
        // The first match takes the line's place, the others go behind the first matches of the
        // later lines: "a*" and "b*" over a1, a2, b1, b2 give a1, b1, a2, b2.
        result << taken.first();
        appended << taken.mid(1);
    }
    list = result + appended;
}

} // namespace tessivo
