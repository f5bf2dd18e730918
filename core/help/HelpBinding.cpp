/*
 * Locates pages of the HTML guide, confines them to their folder and hands them to a viewer. A
 * context number is looked up in the map beside the guide's start page, and the path found there
 * goes back to the caller, who passes it on to be opened. Opening tries the replaceable opener
 * first, then the non-interactive output, then the desktop. That opener is shared state, guarded
 * by a mutex.
 */
#include "core/help/HelpBinding.h"

#include "core/base/Messages.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cstdio>
#include <mutex>

namespace tessivo {

namespace {
std::mutex g_mutex;
std::function<bool(const QString&)>& opener()
{
    static std::function<bool(const QString&)> f;
    return f;
}

QString withSlash(const QString& folder)
{
    return folder.isEmpty() || folder.endsWith('/') ? folder : folder + '/';
}

// The real location of a path: links resolved when it exists, else its text
// with "." and ".." taken out.
QString realPath(const QString& path)
{
    const QFileInfo fi(path);
    const QString canonical = fi.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(fi.absoluteFilePath()) : canonical;
}

// Both sides are resolved and the folder gets its trailing slash before the prefix test; otherwise
// "/a/help2/x.html" would count as inside "/a/help".
bool isInside(const QString& folder, const QString& path)
{
    QString base = QFileInfo(folder).canonicalFilePath();
    if (base.isEmpty())
        base = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    return realPath(path).startsWith(withSlash(base));
}

bool isHtml(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("html") || suffix == QLatin1String("htm");
}
} // namespace

QString HelpFolder(const QString& programFolder) { return withSlash(programFolder) + "help/"; }

QString DefaultHelpFile(const QString& programFolder) { return HelpFolder(programFolder) + "index.html"; }

bool IsHelpPageAllowed(const QString& programFolder, const QString& path)
{
    return !path.isEmpty() && isHtml(path) && isInside(HelpFolder(programFolder), path);
}

QString HelpPageForContext(const QString& helpFile, int context)
{
    if (context == 0)
        return {};
    const QString folder = QFileInfo(helpFile).absolutePath() + '/';
    QFile map(folder + "topics.map");
    if (!map.open(QIODevice::ReadOnly))
        return {};
    while (!map.atEnd()) {
        const QString line = QString::fromUtf8(map.readLine()).trimmed();
        const qsizetype eq = line.indexOf('=');
        // Skips comment lines, lines without "=" and lines with nothing before it.
        if (line.startsWith(';') || eq <= 0)
            continue;
        bool ok = false;
        if (line.left(eq).trimmed().toInt(&ok) != context || !ok)
            continue;
        const QString page = folder + line.mid(eq + 1).trimmed();
        if (isHtml(page) && isInside(folder, page) && QFileInfo(page).isFile())
            return QFileInfo(page).absoluteFilePath();
        // The first line with the number decides: when its page fails the checks, a later line for
        // the same number is not tried.
        return {};
    }
    return {};
}

bool OpenHelpPage(const QString& path)
{
    std::function<bool(const QString&)> f;
    {
        // The opener is copied under the lock and called after its release, so an opener that
        // calls SetHelpPageOpener does not deadlock.
        std::lock_guard<std::mutex> lock(g_mutex);
        f = opener();
    }
    if (f)
        return f(path);
    if (IsNonInteractive()) {
        std::fprintf(stderr, "help: %s\n", QFile::encodeName(path).constData());
        std::fflush(stderr);
        return true;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void SetHelpPageOpener(std::function<bool(const QString&)> f)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    opener() = std::move(f);
}

} // namespace tessivo
