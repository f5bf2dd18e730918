#pragma once
// TShellExtInitGetFilenames: the selection base of the 64-bit library's
// handlers that Explorer starts with a data object (the context menu and
// drop handler, the property page). It keeps the selected files, what the
// selection filter found out about them, and the file named through
// IPersistFile or IInitializeWithFile (the PDF that files are dropped on).

#include "platform/shell/ShellInterfaces.h"
#include "platform/shell/SingleHandler.h"
#include "shellext32/ShellHandlers.h"

#include <QString>
#include <QStringList>

namespace tessivo {

// A private copy of a data object's CF_HDROP block and the names read from
// it once (either width, always within the block's size).
class TFilesHDrop {
public:
    // Copies the data object's block; false when it offers none.
    bool Load(IDataObject* data);
    // Takes a block as it came (tests and the fuzz target hand one in).
    void LoadBlock(const QByteArray& block);

    int Count() const { return int(m_names.size()); }
    // Name i; empty outside 0..Count()-1.
    QString Name(int i) const { return m_names.value(i); }
    void AppendTo(QStringList& list) const { list += m_names; }
    const QByteArray& Block() const { return m_block; }

private:
    QByteArray m_block;
    QStringList m_names;
};

// The files of data, pruned by filter (every file when empty) and, unless
// keepFolders, without folders; facts describes what was kept. True when
// at least one entry was kept. The list is made anew from the data object
// each time, so a second call never doubles it.
bool CollectSelection(IDataObject* data, const QString& filter, bool keepFolders, QStringList& files,
                      TSelectionFacts& facts);

// IPersistFile and IInitializeWithFile come from the single-file base: the
// file they name is the drop target.
template <class... Extra>
class TShellExtInitGetFilenames : public TSingleHandler<IShellExtInit, Extra...> {
public:
    explicit TShellExtInitGetFilenames(REFCLSID clsid) : TSingleHandler<IShellExtInit, Extra...>(clsid) {}

    // IShellExtInit: S_OK when the selection kept a file, S_FALSE otherwise.
    HRESULT Initialize(LPCWSTR, IDataObject* data, LPCWSTR) override
    {
        if (!data)
            return E_INVALIDARG;
        try {
            return CollectSelection(data) ? S_OK : S_FALSE;
        } catch (...) {
            FileNames.clear();
            Facts = TSelectionFacts();
            return E_FAIL;
        }
    }
    using TSingleHandler<IShellExtInit, Extra...>::Initialize;

protected:
    ~TShellExtInitGetFilenames() override = default;

    bool CollectSelection(IDataObject* data)
    {
        return tessivo::CollectSelection(data, ExtensionFilter, !NoFolders, FileNames, Facts);
    }
    const QString& DropTargetName() const { return this->FileName(); }

    QStringList FileNames;   // the kept files, in Explorer's order
    QString ExtensionFilter; // ".pdf." and the like; empty keeps every file
    TSelectionFacts Facts;   // kinds, first extension, folder found
    bool NoFolders = false;  // folders are dropped from the selection
};

} // namespace tessivo
