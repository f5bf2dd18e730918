// A handler of each kind for ".pdf" that answers from its input, so that a
// host's call sequences can be checked from the outside. Invoke, Commit and
// Drop append a line to the file named by $TESSIVO_SAMPLE_LOG; with
// $TESSIVO_SAMPLE_KEEP_ALIVE set, the first object made is never released
// (a host must then find the library unable to unload).

#include "SampleClasses.h"

#include "platform/com/ComPtr.h"
#include "platform/com/Module.h"
#include "platform/com/Registration.h"
#include "platform/propsys/PropSys.h"
#include "platform/propsys/PropVariant.h"
#include "platform/shell/ShellData.h"
#include "platform/shell/ShellInterfaces.h"
#include "platform/shell/ShellMenu.h"
#include "platform/shell/ShellPages.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <array>
#include <cstring>

using namespace tessivo::platform;
using namespace tessivo::platform::com;
using namespace tessivo::platform::shell;
using namespace tessivo::sample;

namespace {

// The title and size keys are the system's own, so SamplePropertyHandler answers under names a
// host already knows. SampleFilter reuses the title key for its value chunk. The third key pairs
// the column's private property set with id 2, as ids 0 and 1 are reserved in a property set.
constexpr PROPERTYKEY PKEY_Title{guidLiteral("{F29F85E0-4FF9-1068-AB91-08002B27B3D9}"), 2};
constexpr PROPERTYKEY PKEY_Size{guidLiteral("{B725F130-47EF-101A-A5F1-02608C9EEBAC}"), 12};
constexpr PROPERTYKEY PKEY_SampleSize{FMTID_SampleColumn, 2};

// Two keys name the same property only if both halves agree. PKEY_Title and PKEY_SampleSize share
// pid 2, so comparing the pid alone would mix them up.
bool sameKey(const PROPERTYKEY& a, const PROPERTYKEY& b)
{
    return a.fmtid == b.fmtid && a.pid == b.pid;
}

// The variable is read and the file opened anew on each call, so a test may change the path
// between calls. The line has been handed to the system by the time this returns, because closing
// the local QFile flushes it. With no path set, or a file that can't be opened, the line is
// dropped and the caller's result is unaffected.
void appendLog(const QString& line)
{
    const QByteArray path = qgetenv("TESSIVO_SAMPLE_LOG");
    if (path.isEmpty())
        return;
    // The environment gives raw bytes, so the path is decoded with the file system's encoding,
    // while the line itself is written as UTF-8.
    QFile f(QFile::decodeName(path));
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(line.toUtf8() + '\n');
}

// The object kept alive on request; reachable, so it is no leak, only a
// reason not to unload.
IUnknown* g_keptAlive = nullptr;

// Takes one extra reference on the first object offered and keeps the pointer, so later objects
// fall through the g_keptAlive test. A variable that is set but empty counts as off. The caller
// must pass a live object, since there is no null check.
void maybeKeepAlive(IUnknown* object)
{
    if (!g_keptAlive && !qEnvironmentVariableIsEmpty("TESSIVO_SAMPLE_KEEP_ALIVE")) {
        object->AddRef();
        g_keptAlive = object;
    }
}

// Every sample class is made through this, so the switch reaches each kind.
template <class T>
class SampleFactory final : public ComObject<IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        // Cleared before the aggregation test, so a caller that gets CLASS_E_NOAGGREGATION doesn't
        // read a stale pointer.
        if (object)
            *object = nullptr;
        // The sample objects have no support for an outer unknown, so a request to aggregate is
        // refused before anything is made.
        if (outer)
            return CLASS_E_NOAGGREGATION;
        HRESULT hr = createInstance<T>(riid, object);
        // Only after success does *object hold an interface pointer. The extra reference is taken
        // on the same pointer the caller receives, so the caller still releases its own reference
        // as usual.
        if (SUCCEEDED(hr))
            maybeKeepAlive(static_cast<IUnknown*>(*object));
        return hr;
    }
    // The lock is a count for the whole module, not for this factory, so it outlives the factory
    // and each TRUE needs a matching FALSE.
    HRESULT LockServer(BOOL lock) override
    {
        lock ? ModuleCount::lock() : ModuleCount::unlock();
        return S_OK;
    }
};

// The creation function that kClasses stores for each class. The factory itself is made without
// maybeKeepAlive, so the object held back by the switch is a handler and not a factory.
template <class T>
HRESULT makeSampleFactory(REFIID riid, void** object)
{
    return createInstance<SampleFactory<T>>(riid, object);
}

// Gives the last component of a path. Methods with a parameter called fileName hide this function
// in their own body; GetInfoTip has no such parameter and can call it.
QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// ---- Context menu --------------------------------------------------------

class SampleContextMenu final : public ComObject<IShellExtInit, IContextMenu> {
public:
    // The selection comes from the data object alone; the folder and the registry key are ignored.
    // The list fixes the numbering used by the other methods: item i, verb "samplei" and
    // m_files[i] belong together.
    HRESULT Initialize(LPCWSTR, IDataObject* data, LPCWSTR) override
    {
        if (!data)
            return E_INVALIDARG;
        m_files = filesFromDataObject(data);
        return m_files.isEmpty() ? E_FAIL : S_OK;
    }

    // Adds one "Sample" entry with a submenu holding an item per file. With idFirst 100 and three
    // files the items get ids 100, 101 and 102, and the result carries 3, the number of ids used,
    // which tells the host where the next handler may start. The "Sample" entry takes no id of its
    // own.
    HRESULT QueryContextMenu(HMENU menu, UINT index, UINT idFirst, UINT idLast, UINT flags) override
    {
        // A host that wants only the default item gets a success with zero ids used and an
        // untouched menu. This comes before the check for files, so it also holds on an object
        // that was not initialised.
        if (flags & CMF_DEFAULTONLY)
            return MAKE_HRESULT_SUCCESS(0);
        if (m_files.isEmpty())
            return E_UNEXPECTED;
        if (idLast < idFirst || idLast - idFirst + 1 < static_cast<UINT>(m_files.size()))
            return E_FAIL; // not enough ids for an item per file
        const HMENU sub = CreatePopupMenu();
        if (!sub)
            return E_OUTOFMEMORY;
        for (int i = 0; i < m_files.size(); ++i) {
            const QString text = fileName(m_files[i]);
            MENUITEMINFOW item;
            item.fMask = MIIM_ID | MIIM_STRING | MIIM_FTYPE;
            item.wID = idFirst + static_cast<UINT>(i);
            item.dwTypeData = const_cast<LPWSTR>(reinterpret_cast<LPCWSTR>(text.utf16()));
            InsertMenuItemW(sub, static_cast<UINT>(i), TRUE, &item);
        }
        MENUITEMINFOW top;
        top.fMask = MIIM_SUBMENU | MIIM_STRING | MIIM_FTYPE;
        top.hSubMenu = sub;
        top.dwTypeData = const_cast<LPWSTR>(u"Sample");
        // Until this insertion succeeds the submenu belongs to this method, so the failure path
        // must destroy it. Afterwards it belongs to the host's menu and goes away with it.
        if (!InsertMenuItemW(menu, index, TRUE, &top)) {
            DestroyMenu(sub);
            return E_FAIL;
        }
        return MAKE_HRESULT_SUCCESS(static_cast<UINT>(m_files.size()));
    }

    // The command arrives either as a number, the item's offset from idFirst, or as a verb string.
    // Both are turned into an index into m_files, and one range check then covers the two ways.
    // The action is only a log line, such as "invoke sample1 /tmp/b.pdf" for the second file.
    HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override
    {
        if (!info)
            return E_INVALIDARG;
        int index = -1;
        // The wide verb exists only in the longer structure, so both the size and the flag must
        // agree before ex->lpVerbW is read. Reading it on the short structure would run past its
        // end.
        const bool wide = info->cbSize >= sizeof(CMINVOKECOMMANDINFOEX) && (info->fMask & CMIC_MASK_UNICODE);
        const auto* ex = reinterpret_cast<CMINVOKECOMMANDINFOEX*>(info);
        // A verb pointer whose value fits in 16 bits is a number in disguise and must not be read
        // as a string. The numeric branch needs both verbs to be numeric when a wide one is
        // present, so a wide string wins over a numeric lpVerb.
        if (IS_INTRESOURCE(info->lpVerb) && (!wide || IS_INTRESOURCE(ex->lpVerbW))) {
            index = static_cast<int>(LOWORD_OF(info->lpVerb));
        } else {
            // Reached with at least one real string. If the wide verb is numeric or absent, lpVerb
            // must be that string, so it can be read here.
            const QString verb = wide && !IS_INTRESOURCE(ex->lpVerbW) ? fromWide(ex->lpVerbW)
                                                                      : QString::fromLatin1(info->lpVerb);
            index = verbIndex(verb);
        }
        if (index < 0 || index >= m_files.size())
            return E_INVALIDARG;
        appendLog(QStringLiteral("invoke sample%1 %2").arg(index).arg(m_files[index]));
        return S_OK;
    }

    HRESULT GetCommandString(UINT_PTR idCommand, UINT type, UINT*, LPSTR name, UINT size) override
    {
        // idCommand is the offset from idFirst, as in InvokeCommand, and not the menu id. The
        // check also protects the m_files lookup for the help text below.
        if (idCommand >= static_cast<UINT_PTR>(m_files.size()))
            return E_INVALIDARG;
        QString text;
        // The Unicode bit is masked off so that one case serves both the narrow and the wide
        // request; the bit is looked at again when the text is copied. Validation needs no buffer,
        // and the range check above has already answered it.
        switch (type & ~GCS_UNICODE) {
        case GCS_VERBA: text = QStringLiteral("sample%1").arg(idCommand); break;
        case GCS_HELPTEXTA: text = QStringLiteral("Sample action on %1").arg(fileName(m_files[int(idCommand)])); break;
        case GCS_VALIDATEA: return S_OK;
        default: return E_INVALIDARG;
        }
        if (!name || size == 0)
            return E_INVALIDARG;
        // For a wide request the name pointer really addresses WCHARs, and size counts characters.
        // In the narrow branch strncpy may leave the text without an end, so the last place is set
        // to zero: with size 4, "sample0" becomes "sam".
        if (type & GCS_UNICODE)
            copyToWide(text, reinterpret_cast<WCHAR*>(name), size);
        else
            std::strncpy(name, text.toLatin1().constData(), size - 1), name[size - 1] = 0;
        return S_OK;
    }

private:
    // Turns a verb given out by GetCommandString back into its index, or -1 if it isn't one.
    int verbIndex(const QString& verb) const
    {
        if (!verb.startsWith(QLatin1String("sample")))
            return -1;
        bool ok = false;
        const int i = verb.mid(6).toInt(&ok);
        // Rebuilding the verb and comparing rejects other spellings of the same number: "sample02"
        // parses as 2 but rebuilds as "sample2", so the result is -1. "sample2" itself gives 2.
        // The upper bound is left to InvokeCommand.
        return ok && QStringLiteral("sample%1").arg(i) == verb ? i : -1;
    }

    QStringList m_files;
};

// ---- Info tip --------------------------------------------------------

class SampleInfoTip final : public ComObject<IPersistFile, IQueryInfo> {
public:
    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_SampleInfoTip;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    // Must succeed before GetInfoTip. The path and size are taken together here, so the tip
    // reports the size at load time even if the file changes later. A failed load leaves the
    // earlier file in place.
    HRESULT Load(LPCOLESTR fileName, DWORD) override
    {
        const QFileInfo fi(fromWide(fileName));
        if (!fi.isFile())
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        m_file = fi.absoluteFilePath();
        m_size = fi.size();
        return S_OK;
    }
    HRESULT Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    HRESULT SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
    // The caller owns the returned string and frees it with CoTaskMemFree. S_FALSE tells it that
    // no file has been loaded.
    HRESULT GetCurFile(LPOLESTR* fileName) override
    {
        if (!fileName)
            return E_POINTER;
        *fileName = coTaskStrDup(m_file);
        return m_file.isEmpty() ? S_FALSE : S_OK;
    }
    HRESULT GetInfoTip(DWORD, LPWSTR* tip) override
    {
        if (!tip)
            return E_POINTER;
        *tip = nullptr;
        // An empty path doubles as the sign that Load has not succeeded yet.
        if (m_file.isEmpty())
            return E_UNEXPECTED;
        *tip = coTaskStrDup(QStringLiteral("Sample: %1, %2 bytes").arg(fileName(m_file)).arg(m_size));
        return *tip ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetInfoFlags(DWORD* flags) override
    {
        if (!flags)
            return E_POINTER;
        *flags = 0;
        return E_NOTIMPL;
    }

private:
    QString m_file;
    qint64 m_size = 0;
};

// ---- Thumbnail -------------------------------------------------------

class SampleThumbnail final : public ComObject<IInitializeWithStream, IThumbnailProvider> {
public:
    // Takes the first three bytes as red, green and blue, which makes the thumbnail depend on the
    // stream it was given. A file that starts with "%PDF" yields 0x25, 0x50, 0x44, the colour (37,
    // 80, 68).
    HRESULT Initialize(IStream* stream, DWORD) override
    {
        if (!stream)
            return E_INVALIDARG;
        // One stream per object: a second call is refused once the first has succeeded, and the
        // colour stays as it was.
        if (m_initialized)
            return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
        ULONG got = 0;
        const HRESULT hr = stream->Read(m_head.data(), 3, &got);
        if (FAILED(hr))
            return hr;
        // Read may succeed with fewer bytes than asked for, so the count has to be tested apart
        // from the result. m_initialized stays false on this path, which keeps GetThumbnail from
        // painting with a partial colour.
        if (got < 3)
            return E_FAIL; // too short to colour
        m_initialized = true;
        return S_OK;
    }
    HRESULT GetThumbnail(UINT size, QImage* image, WTS_ALPHATYPE* alpha) override
    {
        if (!image || !alpha)
            return E_POINTER;
        if (!m_initialized)
            return E_UNEXPECTED;
        // The upper bound keeps the allocation within reason: at 4096 a 32-bit square image
        // already takes 64 MiB.
        if (size == 0 || size > 4096)
            return E_INVALIDARG;
        QImage img(static_cast<int>(size), static_cast<int>(size), QImage::Format_RGB32);
        img.fill(QColor(m_head[0], m_head[1], m_head[2]));
        *image = img;
        *alpha = WTSAT_RGB;
        return S_OK;
    }

private:
    std::array<unsigned char, 3> m_head{};
    bool m_initialized = false;
};

// ---- Property handler -------------------------------------------------

class SamplePropertyHandler final
    : public ComObject<IInitializeWithFile, IPropertyStore, IPropertyStoreCapabilities> {
public:
    // Binds the store to one file for the object's life; a non-empty m_file marks it as
    // initialised. The title starts as the file's name, not as anything read from the document,
    // and the mode is kept for the later write checks.
    HRESULT Initialize(LPCWSTR filePath, DWORD mode) override
    {
        if (!m_file.isEmpty())
            return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
        const QFileInfo fi(fromWide(filePath));
        if (!fi.isFile())
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        m_file = fi.absoluteFilePath();
        m_title = fi.fileName();
        m_size = static_cast<ULONGLONG>(fi.size());
        m_mode = mode;
        return S_OK;
    }
    // The count of 2 must match the indexes GetAt accepts, 0 for the title and 1 for the size.
    HRESULT GetCount(DWORD* count) override
    {
        if (!count)
            return E_POINTER;
        *count = m_file.isEmpty() ? 0 : 2;
        return m_file.isEmpty() ? E_UNEXPECTED : S_OK;
    }
    HRESULT GetAt(DWORD index, PROPERTYKEY* key) override
    {
        if (!key)
            return E_POINTER;
        if (m_file.isEmpty())
            return E_UNEXPECTED;
        if (index > 1)
            return E_INVALIDARG;
        *key = index == 0 ? PKEY_Title : PKEY_Size;
        return S_OK;
    }
    HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override
    {
        if (!value)
            return E_POINTER;
        // Done before the first state check, so the caller can clear the value after a failure
        // too.
        PropVariantInit(value);
        if (m_file.isEmpty())
            return E_UNEXPECTED;
        if (sameKey(key, PKEY_Title))
            return InitPropVariantFromString(reinterpret_cast<LPCWSTR>(m_title.utf16()), value);
        if (sameKey(key, PKEY_Size))
            return InitPropVariantFromUInt64(m_size, value);
        return S_OK; // a key the store does not hold reads as empty
    }
    // Changes the title in memory only; Commit is what makes the change visible outside. The size
    // is derived from the file and can't be set.
    HRESULT SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override
    {
        if (m_file.isEmpty())
            return E_UNEXPECTED;
        // The low two bits of the mode hold the access: 0 is read, 1 write and 2 read and write.
        // Masking them out keeps sharing flags in the higher bits from hiding a read-only open.
        if ((m_mode & 3) == STGM_READ)
            return STG_E_ACCESSDENIED;
        if (!sameKey(key, PKEY_Title))
            return STG_E_ACCESSDENIED;
        LPWSTR text = nullptr;
        const HRESULT hr = PropVariantToStringAlloc(value, &text);
        if (FAILED(hr))
            return hr;
        // The text was allocated for this method, so it is turned into a QString first and freed
        // right after. Freeing it earlier would leave fromWide reading released memory.
        m_title = fromWide(text);
        CoTaskMemFree(text);
        m_dirty = true;
        return S_OK;
    }
    // Reports a pending title through the log and leaves the file untouched. m_dirty makes a
    // repeated Commit succeed without a second line, while two SetValue calls before one Commit
    // give a single line with the last title.
    HRESULT Commit() override
    {
        if (m_file.isEmpty())
            return E_UNEXPECTED;
        if ((m_mode & 3) == STGM_READ)
            return STG_E_ACCESSDENIED;
        if (m_dirty)
            appendLog(QStringLiteral("commit System.Title=%1").arg(m_title));
        m_dirty = false;
        return S_OK;
    }
    // Answers for the key alone: the title is writable in principle even when the store was opened
    // for reading, where SetValue still refuses it.
    HRESULT IsPropertyWritable(REFPROPERTYKEY key) override { return sameKey(key, PKEY_Title) ? S_OK : S_FALSE; }

private:
    QString m_file;
    QString m_title;
    ULONGLONG m_size = 0;
    DWORD m_mode = 0;
    bool m_dirty = false;
};

// ---- Property sheet --------------------------------------------------

class SamplePropertySheet final : public ComObject<IShellExtInit, IShellPropSheetExt> {
public:
    HRESULT Initialize(LPCWSTR, IDataObject* data, LPCWSTR) override
    {
        m_files = filesFromDataObject(data);
        return m_files.isEmpty() ? E_FAIL : S_OK;
    }
    // Offers one page whose title shows the number of selected files, so a test can tell that the
    // selection arrived: three files give "Sample (3)".
    HRESULT AddPages(LPFNADDPROPSHEETPAGE addPage, LPARAM param) override
    {
        if (!addPage)
            return E_INVALIDARG;
        if (m_files.isEmpty())
            return E_UNEXPECTED;
        const QString title = QStringLiteral("Sample (%1)").arg(m_files.size());
        PROPSHEETPAGEW page;
        page.dwFlags = PSP_USETITLE | PSP_USECALLBACK;
        page.pszTitle = reinterpret_cast<LPCWSTR>(title.utf16());
        page.pfnCallback = &SamplePropertySheet::pageCallback;
        // The page holds the handler: its release comes with PSPCB_RELEASE.
        page.lParam = reinterpret_cast<LPARAM>(static_cast<IShellPropSheetExt*>(this));
        HPROPSHEETPAGE h = CreatePropertySheetPageW(&page);
        if (!h)
            return E_OUTOFMEMORY;
        // If the host's callback refuses the page, ownership stays here and the page has to be
        // destroyed. Once accepted, it belongs to the host.
        if (!addPage(h, param)) {
            DestroyPropertySheetPage(h);
            return E_FAIL;
        }
        return S_OK;
    }
    HRESULT ReplacePage(UINT, LPFNADDPROPSHEETPAGE, LPARAM) override { return E_NOTIMPL; }

private:
    static UINT pageCallback(HWND, UINT message, PROPSHEETPAGEW* page)
    {
        // lParam must be read back as exactly the interface type that AddPages stored. The class
        // has several interface bases with different addresses, so a cast to another type would
        // call through the wrong table.
        auto* self = reinterpret_cast<IShellPropSheetExt*>(page->lParam);
        if (message == PSPCB_ADDREF)
            self->AddRef();
        else if (message == PSPCB_RELEASE)
            self->Release();
        // For the creation message a non-zero result allows the page to be made; returning 0 would
        // suppress it.
        return 1;
    }

    QStringList m_files;
};

// ---- Drop handler ----------------------------------------------------

class SampleDrop final : public ComObject<IPersistFile, IDropTarget> {
public:
    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_SampleDrop;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    // The file dropped upon, which must be loaded before a drag can be accepted. The test is for
    // existence, so a folder is taken as well.
    HRESULT Load(LPCOLESTR fileName, DWORD) override
    {
        const QFileInfo fi(fromWide(fileName));
        if (!fi.exists())
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        m_target = fi.absoluteFilePath();
        return S_OK;
    }
    HRESULT Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    HRESULT SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT GetCurFile(LPOLESTR* fileName) override
    {
        if (!fileName)
            return E_POINTER;
        *fileName = coTaskStrDup(m_target);
        return m_target.isEmpty() ? S_FALSE : S_OK;
    }

    // On entry *effect holds the effects the source allows, on return the one chosen. The file
    // list is kept so that DragOver, which gets no data object, can decide from it. A refusal is
    // told through DROPEFFECT_NONE, and the call still succeeds.
    HRESULT DragEnter(IDataObject* data, DWORD keyState, POINTL, DWORD* effect) override
    {
        if (!effect)
            return E_INVALIDARG;
        m_files = filesFromDataObject(data);
        *effect = m_target.isEmpty() || m_files.isEmpty() ? DROPEFFECT_NONE : choose(keyState, *effect);
        return S_OK;
    }
    HRESULT DragOver(DWORD keyState, POINTL, DWORD* effect) override
    {
        if (!effect)
            return E_INVALIDARG;
        *effect = m_target.isEmpty() || m_files.isEmpty() ? DROPEFFECT_NONE : choose(keyState, *effect);
        return S_OK;
    }
    // Forgets the dragged files, so a DragOver without a new DragEnter answers DROPEFFECT_NONE.
    // The target stays loaded for the next drag.
    HRESULT DragLeave() override
    {
        m_files.clear();
        return S_OK;
    }
    HRESULT Drop(IDataObject* data, DWORD keyState, POINTL, DWORD* effect) override
    {
        if (!effect)
            return E_INVALIDARG;
        // The list is read again from the object being dropped, so the result does not rest on
        // what an earlier DragEnter saw.
        m_files = filesFromDataObject(data);
        if (m_target.isEmpty() || m_files.isEmpty()) {
            *effect = DROPEFFECT_NONE;
            return E_UNEXPECTED;
        }
        *effect = choose(keyState, *effect);
        // A drop whose wanted effect is not allowed is a normal outcome: it succeeds, does nothing
        // and leaves no log line.
        if (*effect == DROPEFFECT_NONE)
            return S_OK;
        appendLog(QStringLiteral("drop %1 %2").arg(m_target, m_files.join(QLatin1Char(' '))));
        return S_OK;
    }

private:
    // Control asks for a copy, otherwise a move is wanted, and there is no falling back to the
    // other. With copy and move allowed (1 | 2 = 3), Control gives 1 and no key gives 2; with only
    // copy allowed, no key gives 0, none.
    static DWORD choose(DWORD keyState, DWORD allowed)
    {
        const DWORD wanted = (keyState & MK_CONTROL) ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
        return (allowed & wanted) ? wanted : DROPEFFECT_NONE;
    }

    QString m_target;
    QStringList m_files;
};

// ---- Preview handler -------------------------------------------------

class SamplePreview final : public ComObject<IInitializeWithFile, IObjectWithSite, IOleWindow, IPreviewHandler,
                                             IPreviewHandlerVisuals> {
public:
    // The site is held as a counted raw pointer, so the reference taken in SetSite is given back
    // here if the host never cleared it.
    ~SamplePreview() override
    {
        if (m_site)
            m_site->Release();
    }
    HRESULT Initialize(LPCWSTR filePath, DWORD) override
    {
        const QFileInfo fi(fromWide(filePath));
        if (!fi.isFile())
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        m_file = fi.absoluteFilePath();
        return S_OK;
    }
    HRESULT SetSite(IUnknown* site) override
    {
        // The new site is referenced before the old one is released. If both are the same object
        // and this held its last reference, the other order would destroy it before it could be
        // stored. Passing null just drops the old site.
        if (site)
            site->AddRef();
        if (m_site)
            m_site->Release();
        m_site = site;
        return S_OK;
    }
    HRESULT GetSite(REFIID riid, void** site) override
    {
        if (!site)
            return E_POINTER;
        *site = nullptr;
        // QueryInterface hands the caller a reference of its own, so the result stays valid after
        // the site is changed here.
        return m_site ? m_site->QueryInterface(riid, site) : E_FAIL;
    }
    HRESULT GetWindow(HWND* window) override
    {
        if (!window)
            return E_INVALIDARG;
        *window = m_parent;
        return m_windowSet ? S_OK : E_FAIL;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT SetWindow(HWND parent, const RECT* rect) override
    {
        if (!rect)
            return E_INVALIDARG;
        m_parent = parent;
        m_rect = *rect;
        // A flag of its own, because the parent's handle value alone doesn't show whether
        // SetWindow has been called. GetWindow and DoPreview both depend on it.
        m_windowSet = true;
        return S_OK;
    }
    HRESULT SetRect(const RECT* rect) override
    {
        if (!rect)
            return E_INVALIDARG;
        m_rect = *rect;
        return S_OK;
    }
    HRESULT DoPreview() override
    {
        // The order a host must keep: the file, then the window, then the preview.
        if (m_file.isEmpty() || !m_windowSet)
            return E_UNEXPECTED;
        m_previewing = true;
        return S_OK;
    }
    // Ends the preview and forgets the file but keeps the window. The next preview therefore needs
    // a new Initialize before DoPreview, while SetWindow need not be repeated.
    HRESULT Unload() override
    {
        m_previewing = false;
        m_file.clear();
        return S_OK;
    }
    HRESULT SetFocus() override { return m_previewing ? S_OK : S_FALSE; }
    HRESULT QueryFocus(HWND* window) override
    {
        if (!window)
            return E_INVALIDARG;
        *window = 0;
        return S_FALSE;
    }
    HRESULT TranslateAccelerator(MSG* message) override
    {
        if (!message)
            return E_INVALIDARG;
        // Tab is the frame's: hand it on when there is a frame.
        if (message->message == WM_KEYDOWN && message->wParam == VK_TAB && m_site) {
            // The ComPtr releases the queried frame on leaving the block. A site that doesn't
            // offer this interface, or a key other than Tab, ends in S_FALSE: not handled here.
            ComPtr<IPreviewHandlerFrame> frame;
            if (SUCCEEDED(m_site->QueryInterface(IPreviewHandlerFrame::iid, frame.putVoid())))
                return frame->TranslateAccelerator(message);
        }
        return S_FALSE;
    }
    HRESULT SetBackgroundColor(COLORREF color) override
    {
        m_background = color;
        return S_OK;
    }
    HRESULT SetFont(const LOGFONTW* font) override { return font ? S_OK : E_INVALIDARG; }
    HRESULT SetTextColor(COLORREF color) override
    {
        m_text = color;
        return S_OK;
    }

private:
    QString m_file;
    IUnknown* m_site = nullptr;
    HWND m_parent = 0;
    RECT m_rect;
    bool m_windowSet = false;
    bool m_previewing = false;
    COLORREF m_background = 0xFFFFFF;
    COLORREF m_text = 0;
};

// ---- Filter ----------------------------------------------------------

class SampleFilter final : public ComObject<IPersistFile, IFilter> {
public:
    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_SampleFilter;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    // Reads what the filter will ever emit, the first line and the file's name, so the later calls
    // don't touch the file. Init starts the walk over these and must follow.
    HRESULT Load(LPCOLESTR fileName, DWORD) override
    {
        QFile f(fromWide(fileName));
        // Two failures are told apart: a file that is there but can't be opened reports an access
        // error, a missing one reports not found.
        if (!f.open(QIODevice::ReadOnly))
            return f.exists() ? FILTER_E_ACCESS : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        // The first line, cut at 4096 bytes: enough to show the chunk protocol.
        QByteArray line = f.readLine(4096);
        // Loops because a line may end in both characters: "abc\r\n" loses the line feed first,
        // then the carriage return. An empty file or a blank first line leaves an empty text.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        m_firstLine = QString::fromUtf8(line);
        m_name = QFileInfo(f.fileName()).fileName();
        m_loaded = true;
        return S_OK;
    }
    HRESULT Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    HRESULT SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT GetCurFile(LPOLESTR* fileName) override
    {
        if (!fileName)
            return E_POINTER;
        *fileName = nullptr;
        return E_NOTIMPL;
    }

    // Puts the walk back to the start, so one loaded file can be read again from its first chunk.
    // The requested flags and attributes are ignored: both chunks are produced in any case.
    HRESULT Init(ULONG, ULONG, const FULLPROPSPEC*, ULONG* resultFlags) override
    {
        if (!resultFlags)
            return E_INVALIDARG;
        if (!m_loaded)
            return E_UNEXPECTED;
        *resultFlags = 0;
        m_chunk = 0;
        m_textPos = 0;
        m_valueTaken = false;
        return S_OK;
    }
    // Moves on to the next of two chunks: 1 is the first line as text, 2 the file's name as a
    // title value. m_chunk is 0 before the first call, and its value decides which of GetText and
    // GetValue may answer. It stops at 2, so further calls keep reporting the end.
    HRESULT GetChunk(STAT_CHUNK* chunk) override
    {
        if (!chunk)
            return E_INVALIDARG;
        if (!m_loaded)
            return E_UNEXPECTED;
        if (m_chunk >= 2)
            return FILTER_E_END_OF_CHUNKS;
        ++m_chunk;
        *chunk = STAT_CHUNK{};
        chunk->idChunk = m_chunk;
        chunk->idChunkSource = m_chunk;
        chunk->breakType = m_chunk == 1 ? CHUNK_NO_BREAK : CHUNK_EOP;
        if (m_chunk == 1) {
            chunk->flags = CHUNK_TEXT;
            chunk->attribute.guidPropSet = FMTID_Storage;
            chunk->attribute.psProperty.ulKind = PRSPEC_PROPID;
            chunk->attribute.psProperty.propid = PID_STG_CONTENTS;
            chunk->cwcLenSource = static_cast<ULONG>(m_firstLine.size());
        } else {
            chunk->flags = CHUNK_VALUE;
            chunk->attribute.guidPropSet = PKEY_Title.fmtid;
            chunk->attribute.psProperty.ulKind = PRSPEC_PROPID;
            chunk->attribute.psProperty.propid = PKEY_Title.pid;
        }
        return S_OK;
    }
    // Copies the text in pieces of the caller's size, counted in UTF-16 units and without a
    // closing zero. For an 11-unit line and a buffer of 8, the first call gives 8 with S_OK, the
    // second 3 with FILTER_S_LAST_TEXT, and the third FILTER_E_NO_MORE_TEXT.
    HRESULT GetText(ULONG* count, WCHAR* buffer) override
    {
        if (!count || !buffer)
            return E_INVALIDARG;
        if (m_chunk != 1) {
            *count = 0;
            return FILTER_E_NO_TEXT;
        }
        const ULONG left = static_cast<ULONG>(m_firstLine.size()) - m_textPos;
        // Also taken on the first call when the line is empty, so a caller must not expect text
        // just because there is a text chunk.
        if (left == 0) {
            *count = 0;
            return FILTER_E_NO_MORE_TEXT;
        }
        const ULONG n = std::min(left, *count);
        std::memcpy(buffer, m_firstLine.utf16() + m_textPos, n * sizeof(WCHAR));
        m_textPos += n;
        *count = n;
        return m_textPos == static_cast<ULONG>(m_firstLine.size()) ? FILTER_S_LAST_TEXT : S_OK;
    }
    // Gives the name once per pass. The caller owns both the structure and the string inside it:
    // it clears the value and then frees the structure.
    HRESULT GetValue(PROPVARIANT** value) override
    {
        if (!value)
            return E_INVALIDARG;
        *value = nullptr;
        if (m_chunk != 2)
            return FILTER_E_NO_VALUES;
        if (m_valueTaken)
            return FILTER_E_NO_MORE_VALUES;
        auto* v = static_cast<PROPVARIANT*>(CoTaskMemAlloc(sizeof(PROPVARIANT)));
        if (!v)
            return E_OUTOFMEMORY;
        const HRESULT hr = InitPropVariantFromString(reinterpret_cast<LPCWSTR>(m_name.utf16()), v);
        if (FAILED(hr)) {
            CoTaskMemFree(v);
            return hr;
        }
        // Set only once the value is complete, so a call that ran out of memory can be tried
        // again.
        m_valueTaken = true;
        *value = v;
        return S_OK;
    }
    HRESULT BindRegion(FILTERREGION, REFIID, void** object) override
    {
        if (object)
            *object = nullptr;
        return E_NOTIMPL;
    }

private:
    QString m_firstLine;
    QString m_name;
    bool m_loaded = false;
    ULONG m_chunk = 0;
    ULONG m_textPos = 0;
    bool m_valueTaken = false;
};

// ---- Column ----------------------------------------------------------

class SampleColumn final : public ComObject<IColumnProvider> {
public:
    HRESULT Initialize(const SHCOLUMNINIT* init) override { return init ? S_OK : E_INVALIDARG; }
    // The host asks for index 0, 1 and so on until it gets S_FALSE; here that ends the list after
    // one column. The type declared, VT_UI8, has to match what GetItemData puts in the value.
    HRESULT GetColumnInfo(DWORD index, SHCOLUMNINFO* info) override
    {
        if (!info)
            return E_INVALIDARG;
        if (index > 0)
            return S_FALSE;
        *info = SHCOLUMNINFO{};
        info->scid = PKEY_SampleSize;
        info->vt = VT_UI8;
        info->fmt = LVCFMT_RIGHT;
        info->cChars = 12;
        info->csFlags = SHCOLSTATE_TYPE_INT;
        copyToWide(QStringLiteral("Sample size"), info->wszTitle, MAX_COLUMN_NAME_LEN);
        copyToWide(QStringLiteral("Size of the file in bytes"), info->wszDescription, MAX_COLUMN_DESC_LEN);
        return S_OK;
    }
    // S_FALSE means that the column has nothing for this item, which isn't an error: a different
    // column, another extension or something that isn't a plain file. The value is emptied first,
    // so it can be read in those cases too.
    HRESULT GetItemData(LPCSHCOLUMNID column, const SHCOLUMNDATA* data, PROPVARIANT* value) override
    {
        if (!column || !data || !value)
            return E_INVALIDARG;
        PropVariantInit(value);
        if (!sameKey(*column, PKEY_SampleSize))
            return S_FALSE;
        // A column provider is registered for files in general, not for one extension, so it has
        // to filter for itself. The comparison ignores case, so ".PDF" is accepted.
        if (fromWide(data->pwszExt).compare(QLatin1String(".pdf"), Qt::CaseInsensitive) != 0)
            return S_FALSE;
        const QFileInfo fi(fromWide(data->pwszFile));
        if (!fi.isFile())
            return S_FALSE;
        return InitPropVariantFromUInt64(static_cast<ULONGLONG>(fi.size()), value);
    }
};

// ---- Registration ----------------------------------------------------

const QString kExt = QStringLiteral(".pdf");
// The doubled backslash is one separator, giving a key below SystemFileAssociations. Handlers
// there apply to the extension whichever program is associated with it.
const QString kSfa = QStringLiteral("SystemFileAssociations\\.pdf");
// Used by the context menu and the property sheet, where several handlers can be listed side by
// side. The other shell handler kinds are registered with an empty name.
const QString kName = QString::fromUtf16(kSampleHandlerName);

// Returns the first failure in the list. The arguments are calls in a braced list, so they have
// run from left to right before this body starts: a failed step does not stop the later ones, and
// removal gets as far as it can.
HRESULT all(std::initializer_list<HRESULT> results)
{
    for (HRESULT hr : results)
        if (FAILED(hr))
            return hr;
    return S_OK;
}

// The steps shared by the handlers that the shell loads: the class entry with the library's path,
// then the approval. The filter doesn't go through here.
HRESULT inproc(REFCLSID clsid, const QString& description, const QString& path)
{
    return all({registerInprocServer(clsid, description, path), approveShellExtension(clsid, description)});
}

// Undoes inproc in reverse order, approval first and the class entry last.
HRESULT uninproc(REFCLSID clsid)
{
    return all({unapproveShellExtension(clsid), unregisterClass(clsid)});
}

// Each registration writes the class first and then the link from ".pdf" to it, so the link
// doesn't point to a class that isn't there yet. The matching removal goes the other way round.
HRESULT regContextMenu(const QString& path)
{
    return all({inproc(CLSID_SampleContextMenu, QStringLiteral("Sample context menu"), path),
                registerShellHandler(kSfa, ShellHandlerKind::ContextMenu, kName, CLSID_SampleContextMenu)});
}
HRESULT unregContextMenu()
{
    return all({unregisterShellHandler(kSfa, ShellHandlerKind::ContextMenu, kName, CLSID_SampleContextMenu),
                uninproc(CLSID_SampleContextMenu)});
}
HRESULT regInfoTip(const QString& path)
{
    return all({inproc(CLSID_SampleInfoTip, QStringLiteral("Sample info tip"), path),
                registerShellHandler(kExt, ShellHandlerKind::InfoTip, {}, CLSID_SampleInfoTip)});
}
HRESULT unregInfoTip()
{
    return all({unregisterShellHandler(kExt, ShellHandlerKind::InfoTip, {}, CLSID_SampleInfoTip),
                uninproc(CLSID_SampleInfoTip)});
}
HRESULT regThumbnail(const QString& path)
{
    return all({inproc(CLSID_SampleThumbnail, QStringLiteral("Sample thumbnail"), path),
                registerShellHandler(kSfa, ShellHandlerKind::Thumbnail, {}, CLSID_SampleThumbnail)});
}
HRESULT unregThumbnail()
{
    return all({unregisterShellHandler(kSfa, ShellHandlerKind::Thumbnail, {}, CLSID_SampleThumbnail),
                uninproc(CLSID_SampleThumbnail)});
}
HRESULT regPropertyHandler(const QString& path)
{
    return all({inproc(CLSID_SamplePropertyHandler, QStringLiteral("Sample property handler"), path),
                registerPropertyHandler(kExt, CLSID_SamplePropertyHandler)});
}
HRESULT unregPropertyHandler()
{
    return all({unregisterPropertyHandler(kExt, CLSID_SamplePropertyHandler), uninproc(CLSID_SamplePropertyHandler)});
}
HRESULT regPropertySheet(const QString& path)
{
    return all({inproc(CLSID_SamplePropertySheet, QStringLiteral("Sample property sheet"), path),
                registerShellHandler(kExt, ShellHandlerKind::PropertySheet, kName, CLSID_SamplePropertySheet)});
}
HRESULT unregPropertySheet()
{
    return all({unregisterShellHandler(kExt, ShellHandlerKind::PropertySheet, kName, CLSID_SamplePropertySheet),
                uninproc(CLSID_SamplePropertySheet)});
}
HRESULT regDrop(const QString& path)
{
    return all({inproc(CLSID_SampleDrop, QStringLiteral("Sample drop target"), path),
                registerShellHandler(kExt, ShellHandlerKind::Drop, {}, CLSID_SampleDrop)});
}
HRESULT unregDrop()
{
    return all({unregisterShellHandler(kExt, ShellHandlerKind::Drop, {}, CLSID_SampleDrop), uninproc(CLSID_SampleDrop)});
}
// A preview handler needs a third step, an entry in the list of preview handlers, which
// unregPreview takes out first.
HRESULT regPreview(const QString& path)
{
    return all({inproc(CLSID_SamplePreview, QStringLiteral("Sample preview"), path),
                registerShellHandler(kExt, ShellHandlerKind::Preview, {}, CLSID_SamplePreview),
                registerPreviewHandlerListEntry(CLSID_SamplePreview, QStringLiteral("Sample preview"))});
}
HRESULT unregPreview()
{
    return all({unregisterPreviewHandlerListEntry(CLSID_SamplePreview),
                unregisterShellHandler(kExt, ShellHandlerKind::Preview, {}, CLSID_SamplePreview),
                uninproc(CLSID_SamplePreview)});
}
// Registers the class directly with the "Both" threading model, so it can be created in either
// kind of apartment, and without a shell approval. The extension leads to the filter through the
// persistent handler's id.
HRESULT regFilter(const QString& path)
{
    return all({registerInprocServer(CLSID_SampleFilter, QStringLiteral("Sample filter"), path, QStringLiteral("Both")),
                registerFilter(kExt, CLSID_SamplePersistentHandler, CLSID_SampleFilter,
                               QStringLiteral("Sample persistent handler"))});
}
// Mirrors regFilter: as no approval was made, it calls unregisterClass and not uninproc.
HRESULT unregFilter()
{
    return all({unregisterFilter(kExt, CLSID_SamplePersistentHandler, CLSID_SampleFilter),
                unregisterClass(CLSID_SampleFilter)});
}
HRESULT regColumn(const QString& path)
{
    return all({inproc(CLSID_SampleColumn, QStringLiteral("Sample column"), path),
                registerColumnHandler(CLSID_SampleColumn, QStringLiteral("Sample column"))});
}
HRESULT unregColumn()
{
    return all({unregisterColumnHandler(CLSID_SampleColumn), uninproc(CLSID_SampleColumn)});
}

// Registration and lookups run in the view of the host that loaded the
// sample, as a library of that bitness would.
__attribute__((constructor)) void sampleLoaded()
{
    // Runs when the library is loaded, before a host can ask for registration. Any value other
    // than "32", or none, leaves the default view.
    if (qgetenv("TESSIVO_HOST_VIEW") == "32")
        setDefaultRegistryView(RegistryView::View32);
}

// Ties each class id to its factory and its two registration functions, so a new handler needs a
// row here to be reachable. CLSID_SamplePersistentHandler has no row, because it is only a link in
// the registry and no object is made for it.
const ModuleClass kClasses[] = {
    {CLSID_SampleContextMenu, &makeSampleFactory<SampleContextMenu>, &regContextMenu, &unregContextMenu},
    {CLSID_SampleInfoTip, &makeSampleFactory<SampleInfoTip>, &regInfoTip, &unregInfoTip},
    {CLSID_SampleThumbnail, &makeSampleFactory<SampleThumbnail>, &regThumbnail, &unregThumbnail},
    {CLSID_SamplePropertyHandler, &makeSampleFactory<SamplePropertyHandler>, &regPropertyHandler,
     &unregPropertyHandler},
    {CLSID_SamplePropertySheet, &makeSampleFactory<SamplePropertySheet>, &regPropertySheet, &unregPropertySheet},
    {CLSID_SampleDrop, &makeSampleFactory<SampleDrop>, &regDrop, &unregDrop},
    {CLSID_SamplePreview, &makeSampleFactory<SamplePreview>, &regPreview, &unregPreview},
    {CLSID_SampleFilter, &makeSampleFactory<SampleFilter>, &regFilter, &unregFilter},
    {CLSID_SampleColumn, &makeSampleFactory<SampleColumn>, &regColumn, &unregColumn},
};

} // namespace

namespace tessivo::platform::com {
// Hands the table to the module code. The span only points at kClasses, which has static storage
// and so stays valid while the library is loaded.
std::span<const ModuleClass> moduleClasses()
{
    return kClasses;
}
} // namespace tessivo::platform::com

// A plain export in the rundll32 shape: (window, instance, command line, show).
extern "C" __attribute__((visibility("default"))) int SampleExport(HWND, void*, LPCSTR commandLine, int)
{
    appendLog(QStringLiteral("export %1").arg(QString::fromUtf8(commandLine ? commandLine : "")));
    return 7;
}

// The live objects of this copy of the library (tests of separate counts).
extern "C" __attribute__((visibility("default"))) long SampleLiveObjects()
{
    return ModuleCount::liveObjects();
}
