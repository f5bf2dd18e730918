#include "shellext32/CommandLine.h"

#include "shellext32/ShellHandlers.h"

#include "core/config/ConfigurationMan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fnmatch.h>
#include <sys/stat.h>

#include <set>
#include <utility>

namespace tessivo {

namespace {

// The identity of a file, so that a chain of parameter files that comes back
// to one already read is noticed whatever name it is given.
bool fileId(const QString& path, std::pair<dev_t, ino_t>& id)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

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
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

bool passesFilter(const QString& name, const QString& filter)
{
    if (filter.isEmpty())
        return true;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    return MatchesExtensionList(name.mid(dot).toLower(), filter);
}

} // namespace

QStringList TCommandLineParser::Split(const QString& text)
{
    QStringList items;
    QString item;
    bool inItem = false;
    bool quoted = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\')) {
            qsizetype count = 0;
            while (i + count < n && text[i + count] == QLatin1Char('\\'))
                ++count;
            inItem = true;
            if (i + count < n && text[i + count] == QLatin1Char('"')) {
                item += QString(count / 2, QLatin1Char('\\'));
                if (count % 2)
                    item += QLatin1Char('"');
                else
                    quoted = !quoted;
                i += count + 1;
            } else {
                item += QString(count, QLatin1Char('\\'));
                i += count;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            inItem = true;
        } else if (c.unicode() < 0x21 && !quoted) {
            if (inItem)
                items << item;
            item.clear();
            inItem = false;
        } else {
            item += c;
            inItem = true;
        }
        ++i;
    }
    if (inItem)
        items << item;
    return items;
}

QString TCommandLineParser::Quote(const QString& text)
{
    QString out = QStringLiteral("\"");
    qsizetype slashes = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\')) {
            ++slashes;
            continue;
        }
        if (c == QLatin1Char('"'))
            out += QString(2 * slashes + 1, QLatin1Char('\\'));
        else
            out += QString(slashes, QLatin1Char('\\'));
        slashes = 0;
        out += c;
    }
    out += QString(2 * slashes, QLatin1Char('\\'));
    out += QLatin1Char('"');
    return out;
}

TCommandLineParser::TCommandLineParser(const QString& commandLine)
    : QStringList(Split(commandLine))
{
    std::set<std::pair<dev_t, ino_t>> read;
    for (;;) {
        const QString paramFile = ValueOf(QStringLiteral("ParamFile"));
        if (paramFile.isEmpty() || !QFileInfo(paramFile).isFile())
            return;
        std::pair<dev_t, ino_t> id;
        if (!fileId(paramFile, id) || read.count(id) || int(read.size()) >= MaxParamFiles)
            return;
        read.insert(id);
        QFile f(paramFile);
        const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        clear();
        if (bytes.isEmpty())
            return;
        static_cast<QStringList&>(*this) = Split(QString::fromUtf8(bytes));
    }
}

QString TCommandLineParser::ValueOf(const QString& key) const
{
    for (const QString& item : *this) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq >= 0 && item.left(eq).compare(key, Qt::CaseInsensitive) == 0)
            return item.mid(eq + 1);
    }
    return {};
}

bool TCommandLineParser::HasSwitch(const QString& name) const
{
    for (const QString& item : *this)
        if (item.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

int TCommandLineParser::IntegerOf(const QString& key, int minimum, int defaultValue, int maximum) const
{
    const QString text = ValueOf(key).trimmed();
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok, 10);
    if (!ok)
        return defaultValue;
    if (v < minimum)
        return minimum;
    if (v > maximum)
        return maximum;
    return int(v);
}

QString DecodeFileListArgument(const QString& item)
{
    if (item.startsWith(QChar(0xFEFF)))
        return item.mid(1);
    QString text = item;
    text.replace(QLatin1Char(';'), QStringLiteral("\r\n"));
    return text;
}

void ExpandFileArguments(const QString& text, QStringList& list, const QString& filter, bool keepFolders)
{
    list = textLines(text);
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
        result << taken.first();
        appended << taken.mid(1);
    }
    list = result + appended;
}

} // namespace tessivo
