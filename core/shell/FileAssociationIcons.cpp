/*
 * Maps file names, extensions and paths to small integers that stand for themed icons.
 * TFileAssociationIcons turns a text into candidate icon names through the MIME database, takes
 * the first one the theme has, and remembers the answer per text. TSystemImageList, shared by the
 * whole process, gives each icon name its index and later turns the index back into a picture. The
 * theme must be chosen before it is asked for icons, so both the list's creation and ThemeHasIcon
 * go through ChooseIconTheme. One mutex guards the list, another the calls into Qt's icon theme.
 */
#include "core/shell/FileAssociationIcons.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMutexLocker>
#include <QStorageInfo>
#include <atomic>

namespace tessivo {

namespace {

// Qt's icon loader keeps process-wide state that is not safe to change or
// query from two threads at once.
QMutex& themeMutex()
{
    static QMutex mutex;
    return mutex;
}

std::atomic<int> mimeQueries{0};

// Lists the user's folder first, then the system's. A relative XDG_DATA_HOME is replaced by the
// default, and relative parts of XDG_DATA_DIRS are skipped: "/opt/share:data" adds only
// "/opt/share/icons".
QStringList iconThemeFolders()
{
    QStringList folders;
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    folders << dataHome + QStringLiteral("/icons");
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dataDirs.split(':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir))
            folders << QDir::cleanPath(dir) + QStringLiteral("/icons");
    folders << QDir::homePath() + QStringLiteral("/.icons") << QStringLiteral("/usr/share/pixmaps");
    return folders;
}

// A theme counts as installed only when its folder holds an index.theme file; a folder of loose
// icons is not enough.
bool themeInstalled(const QStringList& searchPaths, const QString& theme)
{
    if (theme.isEmpty())
        return false;
    for (const QString& path : searchPaths)
        if (QFileInfo::exists(path + '/' + theme + QStringLiteral("/index.theme")))
            return true;
    return false;
}

// The caller must hold themeMutex(). Missing folders are appended behind the search paths Qt
// already has, so those keep their precedence. The platform's theme is kept when it is installed
// and is not the bare "hicolor" fallback; otherwise Adwaita is set, or hicolor if that is missing
// too.
QString chooseThemeLocked()
{
    QStringList paths = QIcon::themeSearchPaths();
    bool added = false;
    for (const QString& folder : iconThemeFolders())
        if (!paths.contains(folder)) {
            paths << folder;
            added = true;
        }
    if (added)
        QIcon::setThemeSearchPaths(paths);

    const QString platform = QIcon::themeName();
    if (platform != QLatin1String("hicolor") && themeInstalled(paths, platform))
        return platform;
    const QString theme = themeInstalled(paths, QStringLiteral("Adwaita")) ? QStringLiteral("Adwaita")
                                                                           : QStringLiteral("hicolor");
    QIcon::setThemeName(theme);
    return theme;
}

// The name the database is asked with: a bare extension becomes a pattern
// ("*.pdf") because a name of only an extension is no file name of that type;
// of a path only the file name counts. A file name is matched whole: literal
// names ("Makefile", "CMakeLists.txt") before patterns, then the heaviest and
// longest pattern ("*.tar.gz" over "*.gz", "*.txt" over "README*").
QString databaseQueryName(const QString& text)
{
    if (text.isEmpty())
        return UnknownTypeProbe;
    // Without a slash lastIndexOf gives -1, so the whole text is kept. "/home/a/x.tar.gz" gives
    // "x.tar.gz", and ".pdf" gives "*.pdf".
    const QString name = text.mid(text.lastIndexOf('/') + 1);
    if (name.startsWith('.'))
        return '*' + name;
    return name;
}

// True for "/" and for a directory where a volume is mounted. Cleaning the path first lets
// "/mnt/disk/" match the root path "/mnt/disk"; text that does not begin with a slash, such as an
// extension, never touches the disk.
bool isFileSystemRoot(const QString& text)
{
    if (!text.startsWith('/'))
        return false;
    const QString clean = QDir::cleanPath(text);
    if (clean == QLatin1String("/"))
        return true;
    if (!QFileInfo(clean).isDir())
        return false;
    const QStorageInfo storage(clean);
    return storage.isValid() && storage.rootPath() == clean;
}

} // namespace

// ---- TSystemImageList -----------------------------------------------------------------

TSystemImageList& TSystemImageList::Instance()
{
    // Built once on first use and not deleted, so the reference stays valid until the process
    // ends.
    static TSystemImageList* list = [] {
        ChooseIconTheme();
        return new TSystemImageList;
    }();
    return *list;
}

int TSystemImageList::Count() const
{
    QMutexLocker lock(&mutex_);
    return int(names_.size());
}

// Returns the existing index or appends the name. Names are never removed or moved, so an index
// once handed out keeps its meaning; lookup and append share one lock, so two threads cannot give
// one name two indexes.
int TSystemImageList::IndexOfIcon(const QString& iconName)
{
    QMutexLocker lock(&mutex_);
    const auto it = indexes_.constFind(iconName);
    if (it != indexes_.constEnd())
        return *it;
    const int index = int(names_.size());
    names_ << iconName;
    indexes_.insert(iconName, index);
    return index;
}

QString TSystemImageList::IconName(int index) const
{
    QMutexLocker lock(&mutex_);
    return index >= 0 && index < names_.size() ? names_[index] : QString();
}

QIcon TSystemImageList::Icon(int index) const
{
    // IconName has released its own lock by the time the theme mutex is taken, so the two are not
    // held together. An unknown index gives an empty name and so a null icon.
    const QString name = IconName(index);
    if (name.isEmpty())
        return QIcon();
    QMutexLocker lock(&themeMutex());
    return QIcon::fromTheme(name);
}

QPixmap TSystemImageList::Pixmap(int index) const
{
    // Icon() must return before the lock below is taken: it locks the same mutex, which is not
    // recursive, and calling it under the lock would deadlock.
    const QIcon icon = Icon(index);
    if (icon.isNull())
        return QPixmap();
    QMutexLocker lock(&themeMutex());
    return icon.pixmap(IconSize, IconSize);
}

// ---- Theme --------------------------------------------------------------------------------

QString ChooseIconTheme()
{
    // The static runs the choice once; later calls return the stored name even if the platform's
    // theme has changed since.
    static const QString theme = [] {
        QMutexLocker lock(&themeMutex());
        return chooseThemeLocked();
    }();
    return theme;
}

bool ThemeHasIcon(const QString& iconName)
{
    ChooseIconTheme();
    QMutexLocker lock(&themeMutex());
    return QIcon::hasThemeIcon(iconName);
}

// Goes from the most specific name to the most general and leaves out repeats: text/plain gives
// "text-plain" once, then "text-x-generic". The result is never empty, which resolve relies on
// when it takes the last name.
QStringList IconNamesOfType(const QMimeType& type)
{
    QStringList names;
    const auto add = [&names](const QString& name) {
        if (!name.isEmpty() && !names.contains(name))
            names << name;
    };
    add(type.iconName());
    add(QString(type.name()).replace('/', '-'));
    // The database's generic icon of the type, else "<media type>-x-generic":
    // the list ends with the media type's own, as the desktop's lists do.
    add(type.genericIconName());
    if (names.isEmpty())
        names << GenericFileIconName;
    return names;
}

// ---- TFileAssociationIcons --------------------------------------------------------------

TFileAssociationIcons::TFileAssociationIcons() : systemImages_(&TSystemImageList::Instance())
{
    OpenFolderIcon = systemImages_->IndexOfIcon(OpenFolderIconName);
    ClosedFolderIcon = systemImages_->IndexOfIcon(ClosedFolderIconName);
}

int TFileAssociationIcons::MimeDatabaseQueries() { return mimeQueries.load(); }

TFileAssociationIcons::TCacheEntry TFileAssociationIcons::resolve(const QString& text) const
{
    TCacheEntry entry;
    QStringList candidates;
    if (isFileSystemRoot(text)) {
        candidates << DriveIconName;
    } else {
        ++mimeQueries;
        // MatchExtension judges by the name alone, so the file need not exist and is not opened.
        const QMimeType type =
            QMimeDatabase().mimeTypeForFile(databaseQueryName(text), QMimeDatabase::MatchExtension);
        candidates = IconNamesOfType(type);
    }
    for (const QString& name : candidates) {
        entry.namesTried << name;
        if (ThemeHasIcon(name)) {
            entry.iconName = name;
            break;
        }
    }
    // A theme without any of them still gets one index per type; the row
    // then simply shows no picture.
    if (entry.iconName.isEmpty())
        entry.iconName = candidates.last();
    entry.index = systemImages_->IndexOfIcon(entry.iconName);
    return entry;
}

TIconLookup TFileAssociationIcons::LookUpIcon(const QString& text)
{
    TIconLookup result;
    // The key is the text exactly as given, so the same file name in two folders makes two entries
    // that share one icon index.
    auto it = iconCache_.constFind(text);
    if (it != iconCache_.constEnd()) {
        result.hit = true;
    } else {
        it = iconCache_.insert(text, resolve(text));
    }
    result.index = it->index;
    result.iconName = it->iconName;
    result.namesTried = it->namesTried;
    return result;
}

int TFileAssociationIcons::GetIconIndex(const QString& text) { return LookUpIcon(text).index; }

int TFileAssociationIcons::GetPIDLIconIndex(const QString& path)
{
    // A mounted volume's root is also a directory, so it is tested first to get the drive icon.
    // Other paths go to resolve directly and leave the cache alone, so indexes set with
    // AddIconIndex do not apply here.
    if (!isFileSystemRoot(path) && QFileInfo(path).isDir())
        return ClosedFolderIcon;
    return resolve(path).index;
}

// Sets or replaces the cached answer for a name, so the next LookUpIcon with that text is a hit.
// An index outside the list is stored as it is, with an empty icon name.
void TFileAssociationIcons::AddIconIndex(const QString& name, int index)
{
    TCacheEntry entry;
    entry.index = index;
    entry.iconName = systemImages_->IconName(index);
    iconCache_.insert(name, entry);
}

} // namespace tessivo
