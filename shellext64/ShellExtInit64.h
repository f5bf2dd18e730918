#pragma once
// TShellExtInitGetFilenames: the selection base of the 64-bit library's
// handlers that Explorer starts with a data object (the context menu and
// drop handler, the property page). It keeps the selected files, what the
// selection filter found out about them, and the file named through
// IPersistFile or IInitializeWithFile (the PDF that files are dropped on).

#include "platform/com/Unknown.h"
#include "platform/propsys/PropVariant.h"
#include "platform/shell/ShellInterfaces.h"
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

template <class... Extra>
class TShellExtInitGetFilenames
    : public platform::com::ComObject<IShellExtInit, IPersistFile, IInitializeWithFile, Extra...> {
public:
    explicit TShellExtInitGetFilenames(REFCLSID clsid) : m_clsid(clsid) {}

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

    // IPersist / IPersistFile and IInitializeWithFile: the file named is the
    // drop target.
    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = m_clsid;
        return S_OK;
    }
    HRESULT IsDirty() override { return E_NOTIMPL; }
    HRESULT Load(LPCOLESTR fileName, DWORD) override { return storeTarget(fileName); }
    HRESULT Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    HRESULT SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT GetCurFile(LPOLESTR*) override { return E_NOTIMPL; }
    HRESULT Initialize(LPCWSTR filePath, DWORD) override { return storeTarget(filePath); }

protected:
    ~TShellExtInitGetFilenames() override = default;

    bool CollectSelection(IDataObject* data)
    {
        return tessivo::CollectSelection(data, ExtensionFilter, !NoFolders, FileNames, Facts);
    }

    QStringList FileNames;     // the kept files, in Explorer's order
    QString ExtensionFilter;   // ".pdf." and the like; empty keeps every file
    TSelectionFacts Facts;     // kinds, first extension, folder found
    bool NoFolders = false;    // folders are dropped from the selection
    QString DropTargetName;

private:
    HRESULT storeTarget(LPCWSTR name)
    {
        if (!name)
            return E_INVALIDARG;
        DropTargetName = platform::fromWide(name);
        return S_OK;
    }

    CLSID m_clsid;
};

} // namespace tessivo
