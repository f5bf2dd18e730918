#pragma once
// Script-list files and script collections. One file ("QuorWSF", version
// "1.0.1") holds an ordered collection of scripts with code, language,
// includes, breakpoints, menu icon and flags, written as a tagged property
// list. The same reading code serves the program and the extension
// libraries, so it stays free of widgets.
//
// Reading never throws: damage keeps the scripts read so far and records why
// and where reading stopped; the next save then keeps a ".bak" copy of the
// damaged file, because the list holds only what came before the damage.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tessivo {

class TValueReader;
class TValueWriter;
struct TStreamValue;
struct TStreamProperty;
class TActiveScriptsList;

inline constexpr const char* ScriptsAllFolders = "#all#";
inline constexpr const char* ScriptListSignature = "QuorWSF";
inline constexpr const char* ScriptFileSignature = "MyScrip";
inline constexpr const char* ScriptListVersion = "1.0.1";

class TBreakPoint {
public:
    QString Condition;
    bool Enabled = false;
    int32_t Line = 0;
    // Written to files but never taken from them: always 0 in memory.
    int32_t PassCount() const { return 0; }
    void SetPassCount(int32_t) {}
    void AssignTo(TBreakPoint& dest) const;
};

class TBreakPointList {
public:
    int Count() const { return int(FItems.size()); }
    TBreakPoint* GetItem(int index) const;
    TBreakPoint* Add();
    void Clear() { FItems.clear(); }
    // The first breakpoint on the line; nullptr when none.
    TBreakPoint* FindByLine(int32_t line) const;
    // Frees every breakpoint on the line; false when there was none.
    bool RemoveByLine(int32_t line);
    void AssignTo(TBreakPointList& dest) const;

private:
    std::vector<std::unique_ptr<TBreakPoint>> FItems;
};

class TActiveScript {
public:
    explicit TActiveScript(TActiveScriptsList* owner = nullptr) : FOwner(owner) {}

    QString name;
    QString language;
    QString code;
    bool ShowInToolbar = false;
    bool ShowInToolsMenu = false;
    uint16_t ShortCut = 0;
    bool HideOutputWindow = false;
    QString AvailableToFileExtenssions;
    bool RefreshGrid = false;
    // Merged in from the program folder's copy (user-tool list); not written.
    bool IsMergedDefault = false;
    // Set by a run to its run index before the code reaches the engine.
    int32_t SourceCookie = 0;
    QString SavedSignature;

    TActiveScriptsList* Owner() const { return FOwner; }
    void SetOwner(TActiveScriptsList* owner) { FOwner = owner; }

    QStringList& GetIncludes() { return FIncludes; }
    const QStringList& Includes() const { return FIncludes; }
    TBreakPointList& GetBreakPoints() { return FBreakPoints; }
    const TBreakPointList& BreakPoints() const { return FBreakPoints; }

    // The icon's ICO bytes exactly as read or as SetIcon made them.
    const QByteArray& IconData() const { return FIconData; }
    void SetIconData(const QByteArray& data);
    // The icon at 16 x 16, decoded on first use; null without an icon.
    QImage GetIcon() const;
    // Stores a copy of the picture as a new ICO; a null image removes the icon.
    void SetIcon(const QImage& image);
    bool HasIcon() const { return !FIconData.isEmpty(); }

    // Folder of the owning list's file, with a trailing separator.
    QString GetPath() const;

    // Everything but SavedSignature and SourceCookie.
    void AssignTo(TActiveScript& dest) const;

    QString ContentSignature() const;
    bool IsModified() const { return ContentSignature() != SavedSignature; }
    void ClearModified() { SavedSignature = ContentSignature(); }

    // Index in the owning list, plus 1000 in a library list; -1 without owner.
    int GetRunIndex() const;
    int FindRunIndexByCode(const QString& text) const;
    int FindRunIndexByCookie(int32_t cookie) const;
    int32_t GetCookieByRunIndex(int runIndex) const;

    // The single-script file. Load returns false when the file cannot be read
    // or does not start with the signature; properties read before damage stay.
    bool LoadFromScriptFile(const QString& fileName);
    // Written through a temporary file renamed over the target.
    bool SaveToScriptFile(const QString& fileName, QString* error = nullptr) const;

    // The script's properties as a property list (no list markers).
    void WriteProperties(TValueWriter& writer, const QString& storedName) const;
    // Applies one property read from a stream; throws EReadError when a
    // known property holds a value of the wrong kind.
    void ApplyProperty(const TStreamProperty& property, const TValueReader& reader);

private:
    // Scripts of the library list that the includes name, in include order.
    std::vector<TActiveScript*> includedScripts() const;

    TActiveScriptsList* FOwner = nullptr;
    QStringList FIncludes;
    TBreakPointList FBreakPoints;
    QByteArray FIconData;
    mutable QImage FIcon;
    mutable bool FIconDecoded = false;
};

// How the last load went.
enum class TScriptListLoad {
    NoFile,   // missing or unreadable file: empty, not modified
    Empty,    // wrong signature or version, or under 12 bytes
    Ok,
    Damaged   // scripts before the damage kept; in version 101 no folder view
};

class TActiveScriptsList {
public:
    explicit TActiveScriptsList(const QString& folderPrefix = QString());
    ~TActiveScriptsList();
    TActiveScriptsList(const TActiveScriptsList&) = delete;
    TActiveScriptsList& operator=(const TActiveScriptsList&) = delete;

    QString FileName;
    QString SavedNamesSignature;
    int IconWidth = 16;
    int IconHeight = 16;
    QString FolderPrefix;
    // Not owned; a library list's own Libraries is itself.
    TActiveScriptsList* Libraries = nullptr;

    int Count() const { return int(FItems.size()); }
    TActiveScript* GetScript(int index) const;
    int IndexOf(const TActiveScript* script) const;
    void Clear();
    void Delete(int index);
    // Takes the script at from out and puts it back at to (both inside the
    // list); the changed order counts as a change.
    bool Move(int from, int to);

    void LoadFromFile(const QString& fileName);
    // Reads a whole file image; the file name is only remembered.
    void LoadFromBytes(const QByteArray& bytes);
    // False with *error set when the file could not be written; the old file
    // is then unchanged.
    bool SaveToFile(const QString& fileName, bool dropMergedDefaults = false, QString* error = nullptr);
    // The bytes SaveToFile writes.
    QByteArray SaveToBytes(bool dropMergedDefaults = false) const;

    int AddScript(const QString& name, const QString& language, const QString& code);
    int IndexOfName(const QString& name) const;
    QString GetNamesText() const;
    QString NamesSignature() const;

    bool IsModified() const;
    void ClearModified() { SavedNamesSignature = NamesSignature(); }
    void MarkModified();

    std::vector<std::unique_ptr<TActiveScript>>& GetOtherFolderItems() { return FOtherFolderItems; }

    TScriptListLoad LoadResult() const { return FLoadResult; }
    // 100 or 101 after a load that reached the body; 0 otherwise.
    int LoadedVersion() const { return FLoadedVersion; }
    bool IsDamaged() const { return FLoadResult == TScriptListLoad::Damaged; }
    QString DamageReason() const { return FDamageReason; }
    // Byte of the file at which reading stopped.
    qint64 DamageOffset() const { return FDamageOffset; }

private:
    void readVersion100(TValueReader& reader, qint64 size);
    void readVersion101(TValueReader& reader);
    void applyFolderView();

    std::vector<std::unique_ptr<TActiveScript>> FItems;
    std::vector<std::unique_ptr<TActiveScript>> FOtherFolderItems;
    TScriptListLoad FLoadResult = TScriptListLoad::NoFile;
    int FLoadedVersion = 0;
    QString FDamageReason;
    qint64 FDamageOffset = -1;
    // The loaded file's name while its damage has not been saved over.
    QString FDamagedFile;
};

// Longest chain of libraries including libraries.
inline constexpr int MaxIncludeDepth = 64;

// A library included deeper than MaxIncludeDepth, and the script that includes it.
struct TIncludeTooDeep {
    TActiveScript* includer = nullptr;
    TActiveScript* library = nullptr;
};

// The libraries a script includes, in the order a run adds them: depth first
// (a library's own includes before it), each name once (added holds the
// names already added, compared without case, and receives the new ones),
// names the owning list's Libraries does not know skipped. add is called for
// each library and may stop the walk by answering false. False when the
// walk stopped, by add or at a library too deep (then *tooDeep says which).
bool WalkIncludedLibraries(const TActiveScript* script, QStringList& added,
                           const std::function<bool(TActiveScript* library)>& add, TIncludeTooDeep* tooDeep = nullptr);

// Two lists seen as one, for the tools' script-function pickers.
class TActiveScriptsListsEx {
public:
    TActiveScriptsListsEx(const QString& firstFile, const QString& firstLibFile, const QString& secondFile,
                          const QString& secondLibFile, const QString& folderPrefix);
    ~TActiveScriptsListsEx();

    void Reload();
    int GetCount() const;
    TActiveScript* GetScript(int index) const;
    int IndexOfName(const QString& name) const;
    QString GetNamesText() const;

    TActiveScriptsList* First() const { return FFirst.get(); }
    TActiveScriptsList* Second() const { return FSecond.get(); }
    bool ToolbarFilter = false;

    QString FirstFile, FirstLibFile, SecondFile, SecondLibFile, FolderPrefix;

private:
    void reloadOne(std::unique_ptr<TActiveScriptsList>& list, std::unique_ptr<TActiveScriptsList>& lib,
                   const QString& file, const QString& libFile);
    int toolbarCount() const;

    std::unique_ptr<TActiveScriptsList> FFirst, FFirstLib, FSecond, FSecondLib;
};

} // namespace tessivo
