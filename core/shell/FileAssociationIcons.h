#pragma once
// File-type icons of the file lists: one process-wide list of small icons
// from the icon theme, and per window a cache from the text a list asks with
// (an extension, "*" + extension, a file name, a drive root) to an index in
// that list.
//
// A file's type is found by its whole name alone in the shared MIME database
// (literal names such as "Makefile" or "CMakeLists.txt" first, then the
// heaviest, longest pattern, so "a.tar.gz" is a compressed tar); its icon is
// the type's icon name, else its generic icon name, whichever the theme has
// first. The theme is the platform's, else "Adwaita" when installed, else
// "hicolor".

#include <QIcon>
#include <QHash>
#include <QMimeType>
#include <QMutex>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace tessivo {

// The icon names every list knows.
inline const QString UnknownTypeProbe = QStringLiteral("*.zyxwv");
inline const QString GenericFileIconName = QStringLiteral("application-x-generic");
inline const QString DriveIconName = QStringLiteral("drive-harddisk");
inline const QString OpenFolderIconName = QStringLiteral("folder-open");
inline const QString ClosedFolderIconName = QStringLiteral("folder");

// The system image list: small theme icons, one entry per icon name, shared
// by the whole process. Safe to use from any thread.
class TSystemImageList {
public:
    static constexpr int IconSize = 16;

    // The one list; the first call chooses the icon theme (ChooseIconTheme).
    static TSystemImageList& Instance();

    int Count() const;
    // The index of an icon name, the entry added on its first use.
    int IndexOfIcon(const QString& iconName);
    // Empty, or a null icon or pixmap, outside 0..Count()-1. A pixmap is
    // IconSize x IconSize, null when the theme lacks the icon.
    QString IconName(int index) const;
    QIcon Icon(int index) const;
    QPixmap Pixmap(int index) const;

private:
    TSystemImageList() = default;

    mutable QMutex mutex_;
    QStringList names_;
    QHash<QString, int> indexes_;
};

// Makes the theme icons reachable and chooses the theme once per process:
// the platform's theme when it names an installed theme other than the
// "hicolor" fallback, else "Adwaita" when installed, else "hicolor". The
// folders of the icon theme rules ($XDG_DATA_HOME/icons, $XDG_DATA_DIRS/icons,
// ~/.icons, /usr/share/pixmaps) are added to Qt's search path when missing.
// Returns the theme in use.
QString ChooseIconTheme();

// True when the icon theme in use (or one it inherits) has the name.
bool ThemeHasIcon(const QString& iconName);

// The theme icon names of a MIME type in the order they are tried: the
// database's icon for it, the type's name with '/' as '-', and last the
// media type's generic icon (the database's generic icon for the type, else
// "<media type>-x-generic", as "text-x-generic" for text/html); each once.
QStringList IconNamesOfType(const QMimeType& type);

// One lookup as GetIconIndex does it, with what it did.
struct TIconLookup {
    int index = -1;
    bool hit = false;         // answered from the cache
    QString iconName;         // the icon taken
    QStringList namesTried;   // icon names asked of the theme, in order, up to the one taken
};

class TFileAssociationIcons {
public:
    TFileAssociationIcons();

    // The shared system image list.
    TSystemImageList& SystemImages() const { return *systemImages_; }
    int OpenFolderIcon = -1;
    int ClosedFolderIcon = -1;

    // The image index for a text, cached under the text exactly as given.
    // An extension (".pdf", "*.pdf") is looked up as a pattern, a file name
    // (or a path's) whole, in the MIME database: "CMakeLists.txt" has the
    // icon of its own type, not that of ".txt". The empty text is looked up
    // as "*.zyxwv" (no type: the icon of unknown files); "/" or the root
    // folder of a mounted file system gives "drive-harddisk".
    int GetIconIndex(const QString& text);
    TIconLookup LookUpIcon(const QString& text);
    // The image index for an existing path, not cached: a file system root
    // as above, a folder "folder", anything else by its name.
    int GetPIDLIconIndex(const QString& path);
    // Caches an index under any name; GetIconIndex then answers it.
    void AddIconIndex(const QString& name, int index);

    // How many questions the MIME database has been asked through this
    // class, process-wide.
    static int MimeDatabaseQueries();

private:
    struct TCacheEntry {
        int index = -1;
        QString iconName;
        QStringList namesTried;
    };
    TCacheEntry resolve(const QString& text) const;

    TSystemImageList* systemImages_;
    QHash<QString, TCacheEntry> iconCache_;
};

} // namespace tessivo
