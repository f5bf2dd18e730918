/*
 * Defines the calls between a host and its handlers as pure virtual interfaces, along with the
 * plain structs and flags those calls carry. A handler usually receives its item first, as a data
 * object, a path or a stream, and is then asked for menus, tips, pages, columns, properties,
 * pictures, previews or text through the interface for that job. Each interface publishes its
 * identifier as iid and its parent as Base, so that code given one interface type can work up the
 * chain. The protected destructors stop outside code from deleting an object through an interface
 * pointer; lifetime goes by reference counting.
 */
#pragma once
// The shell interfaces the handlers implement and the host drives, declared as
// abstract classes (the vtable is the binary interface) with the Windows
// identifiers and method order. Where Windows passes something this system
// lacks, the shape keeps the call and changes the carrier:
//   - folders and files are UTF-16 paths, not item-id lists;
//   - a class's key is its path below HKEY_CLASSES_ROOT, not a key handle;
//   - windows (HWND) are 64-bit ids of our own, menus (HMENU) ids of the menu
//     model (ShellMenu.h), property-sheet pages opaque handles (ShellPages.h);
//   - a thumbnail is a QImage filled by the provider, not a bitmap handle.

#include "platform/com/Unknown.h"
#include "platform/propsys/PropVariant.h"
#include "platform/shell/ShellTypes.h"

// A declaration is enough because the image is only passed by pointer; a provider that fills one
// needs the full Qt header.
class QImage;

// ---- Data objects -------------------------------------------------------

// Clipboard formats the host offers.
constexpr CLIPFORMAT CF_HDROP = 15;
constexpr DWORD DVASPECT_CONTENT = 1;
// Each carrier is a separate bit, so a request can accept several: TYMED_HGLOBAL | TYMED_ISTREAM
// is 5. A filled STGMEDIUM names just one, since it has room for one pointer.
constexpr DWORD TYMED_NULL = 0;
constexpr DWORD TYMED_HGLOBAL = 1;
constexpr DWORD TYMED_FILE = 2;
constexpr DWORD TYMED_ISTREAM = 4;

// The signatures below use these types only through pointers. IStream has to be named this early
// because STGMEDIUM points to one before the interface is defined.
struct DVTARGETDEVICE;
struct IAdviseSink;
struct IEnumSTATDATA;
struct IStream;

// The defaults ask for the whole content, for no particular device, in global memory, so a request
// for the file list has only to set cfFormat to CF_HDROP. A provider should test tymed with a bit
// mask, not for equality, because a caller may accept more than one carrier.
struct FORMATETC {
    CLIPFORMAT cfFormat = 0;
    DVTARGETDEVICE* ptd = nullptr;
    DWORD dwAspect = DVASPECT_CONTENT;
    LONG lindex = -1;
    DWORD tymed = TYMED_HGLOBAL;
};

// A global memory block: here a plain heap block freed by ReleaseStgMedium.
using HGLOBAL = void*;

// tymed says which union member is valid and must be read first: the members share storage, so
// taking a stream pointer for a block would misuse it. Whoever receives a filled medium passes it
// to ReleaseStgMedium once.
struct STGMEDIUM {
    DWORD tymed = TYMED_NULL;
    union {
        HGLOBAL hGlobal;
        LPOLESTR lpszFileName;
        IStream* pstm;
    };
    // When this is set, the memory belongs to the provider and goes when this object is released;
    // freeing the block directly would then free memory that is still owned elsewhere.
    IUnknown* pUnkForRelease = nullptr;
    // The union has no initialiser of its own, so the constructor sets its pointer to null. A new
    // medium is therefore TYMED_NULL with nothing to free.
    STGMEDIUM() : hGlobal(nullptr) {}
};

struct IEnumFORMATETC : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{00000103-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    // Fewer items than asked for gives S_FALSE, which still counts as success, so callers go by
    // fetched: asking for 4 with 1 left gives S_FALSE and 1.
    virtual HRESULT Next(ULONG count, FORMATETC* items, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    // The copy starts at the current position, not at the beginning, and then moves independently.
    virtual HRESULT Clone(IEnumFORMATETC** copy) = 0;

protected:
    ~IEnumFORMATETC() = default;
};

constexpr DWORD DATADIR_GET = 1;

struct IDataObject : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{0000010E-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    // The provider allocates the medium here and the caller releases it, whereas GetDataHere
    // writes into a medium the caller has already allocated.
    virtual HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT GetDataHere(const FORMATETC* format, STGMEDIUM* medium) = 0;
    // Answers whether GetData could serve the format without producing the data, so it is the
    // cheap test to make first.
    virtual HRESULT QueryGetData(const FORMATETC* format) = 0;
    virtual HRESULT GetCanonicalFormatEtc(const FORMATETC* in, FORMATETC* out) = 0;
    // With release true, a successful call hands the medium to the object, and the caller must not
    // free it afterwards. With false it stays the caller's.
    virtual HRESULT SetData(const FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
    virtual HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) = 0;
    // The number returned in connection is what DUnadvise later takes to end the notification.
    virtual HRESULT DAdvise(const FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) = 0;
    virtual HRESULT DUnadvise(DWORD connection) = 0;
    virtual HRESULT EnumDAdvise(IEnumSTATDATA** advises) = 0;

protected:
    ~IDataObject() = default;
};

// ---- Streams -----------------------------------------------------------

constexpr DWORD STREAM_SEEK_SET = 0;
// From here or from STREAM_SEEK_END the signed move may be negative: -4 from the end of a 10-byte
// stream gives position 6.
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;
constexpr DWORD STATFLAG_DEFAULT = 0;
// Leaves pwcsName null, which saves an allocation the caller would otherwise have to free.
constexpr DWORD STATFLAG_NONAME = 1;
constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STGC_DEFAULT = 0;

struct STATSTG {
    LPOLESTR pwcsName = nullptr; // CoTaskMemFree by the caller
    DWORD type = 0;
    ULARGE_INTEGER cbSize{0};
    FILETIME mtime{};
    FILETIME ctime{};
    FILETIME atime{};
    DWORD grfMode = 0;
    DWORD grfLocksSupported = 0;
    CLSID clsid{};
    DWORD grfStateBits = 0;
    DWORD reserved = 0;
};

// Read and Write sit in this base so that they come before Seek in the method table of IStream;
// moving them would shift every later slot.
struct ISequentialStream : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");
    using Base = IUnknown;
    // A short read at the end of the data need not be a failure code, so loops must stop on the
    // count in read and not on the result alone.
    virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;

protected:
    ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
    static constexpr IID iid = tessivo::platform::guidLiteral("{0000000C-0000-0000-C000-000000000046}");
    using Base = ISequentialStream;
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
    // Copies from the current position of this stream to that of target and advances both. The two
    // counts are separate because bytes may be read and then not written.
    virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
    // The copy sees the same bytes but has its own seek position, so reading one does not disturb
    // the other.
    virtual HRESULT Clone(IStream** copy) = 0;

protected:
    ~IStream() = default;
};

// ---- Initialisation ----------------------------------------------------

struct IShellExtInit : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{000214E8-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    // folder: the drop folder for drag-and-drop handlers, else null; data:
    // the selection (CF_HDROP); classKey: the class key below
    // HKEY_CLASSES_ROOT the handler was found under, or null.
    virtual HRESULT Initialize(LPCWSTR folder, IDataObject* data, LPCWSTR classKey) = 0;

protected:
    ~IShellExtInit() = default;
};

// Inheritance here is not virtual, so a class that implements both IPersistFile and IPersistStream
// contains this base twice. Converting such an object to IPersist or IUnknown needs a cast through
// one chosen branch.
struct IPersist : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{0000010C-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    virtual HRESULT GetClassID(CLSID* clsid) = 0;

protected:
    ~IPersist() = default;
};

struct IPersistFile : IPersist {
    static constexpr IID iid = tessivo::platform::guidLiteral("{0000010B-0000-0000-C000-000000000046}");
    using Base = IPersist;
    // S_OK means changed and S_FALSE unchanged. Both are success codes, so the result must be
    // compared with S_OK.
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(LPCOLESTR fileName, DWORD mode) = 0;
    // remember true makes fileName the current file; false writes a copy and leaves the current
    // file as it was.
    virtual HRESULT Save(LPCOLESTR fileName, BOOL remember) = 0;
    virtual HRESULT SaveCompleted(LPCOLESTR fileName) = 0;
    // The name is allocated for the caller, who frees it with CoTaskMemFree.
    virtual HRESULT GetCurFile(LPOLESTR* fileName) = 0;

protected:
    ~IPersistFile() = default;
};

struct IPersistStream : IPersist {
    static constexpr IID iid = tessivo::platform::guidLiteral("{00000109-0000-0000-C000-000000000046}");
    using Base = IPersist;
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
    virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
    // Gives an upper bound for what Save will write, so that a caller can reserve room beforehand.
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;

protected:
    ~IPersistStream() = default;
};

struct IInitializeWithFile : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{B7D14566-0509-4CCE-A71F-0A554233BD9B}");
    using Base = IUnknown;
    virtual HRESULT Initialize(LPCWSTR filePath, DWORD mode) = 0;

protected:
    ~IInitializeWithFile() = default;
};

// One object may implement this beside IInitializeWithFile and IShellExtInit, as the differing
// parameters make the Initialize methods separate overloads. A bare nullptr as first argument
// would be ambiguous on the class itself.
struct IInitializeWithStream : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{B824B49D-22AC-4161-AC8A-9916E8FA3F7F}");
    using Base = IUnknown;
    virtual HRESULT Initialize(IStream* stream, DWORD mode) = 0;

protected:
    ~IInitializeWithStream() = default;
};

// ---- Context menus -----------------------------------------------------

constexpr UINT CMF_NORMAL = 0x00000000;
// The flags are bits to be tested singly. CMF_NORMAL is zero, so it cannot be found with a mask
// and shows only as the absence of the others.
constexpr UINT CMF_DEFAULTONLY = 0x00000001;
constexpr UINT CMF_VERBSONLY = 0x00000002;
constexpr UINT CMF_EXPLORE = 0x00000004;
constexpr UINT CMF_EXTENDEDVERBS = 0x00000100;

constexpr UINT GCS_VERBA = 0x00000000;
constexpr UINT GCS_HELPTEXTA = 0x00000001;
constexpr UINT GCS_VALIDATEA = 0x00000002;
// This bit selects the wide form of a request: 0 becomes 4 for the verb, 1 becomes 5 for the help
// text and 2 becomes 6 for validation. Since GCS_VERBA is zero, a handler must compare the whole
// value to recognise it.
constexpr UINT GCS_UNICODE = 0x00000004;
constexpr UINT GCS_VERBW = GCS_VERBA | GCS_UNICODE;
constexpr UINT GCS_HELPTEXTW = GCS_HELPTEXTA | GCS_UNICODE;
constexpr UINT GCS_VALIDATEW = GCS_VALIDATEA | GCS_UNICODE;

// Tells the handler to read the wide fields of CMINVOKECOMMANDINFOEX. It is meaningful only when
// cbSize shows that those fields exist.
constexpr DWORD CMIC_MASK_UNICODE = 0x00004000;
constexpr DWORD CMIC_MASK_PTINVOKE = 0x20000000;
constexpr DWORD CMIC_MASK_FLAG_NO_UI = 0x00000400;
constexpr DWORD CMIC_MASK_SHIFT_DOWN = 0x10000000;
constexpr DWORD CMIC_MASK_CONTROL_DOWN = 0x40000000;
constexpr int SW_SHOWNORMAL = 1;

// A verb pointer whose value is below 0x10000 is a command offset, not text.
inline bool IS_INTRESOURCE(const void* p)
{
    // 0xFFFF shifts to 0 and counts as an offset, 0x10000 shifts to 1 and counts as text. A null
    // pointer also passes, as offset 0.
    return (reinterpret_cast<std::uintptr_t>(p) >> 16) == 0;
}
inline LPCSTR MAKEINTRESOURCEA(UINT id)
{
    // The mask keeps the result within what IS_INTRESOURCE accepts, so 0x10005 becomes 5. The
    // pointer only carries a number and must not be dereferenced.
    return reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(id & 0xFFFF));
}
inline UINT LOWORD_OF(const void* p)
{
    // Reverses MAKEINTRESOURCEA. Use it only after IS_INTRESOURCE has returned true, because for
    // real text it would yield the low bits of an address.
    return static_cast<UINT>(reinterpret_cast<std::uintptr_t>(p) & 0xFFFF);
}

struct CMINVOKECOMMANDINFO {
    DWORD cbSize = sizeof(CMINVOKECOMMANDINFO);
    DWORD fMask = 0;
    HWND hwnd = 0;
    LPCSTR lpVerb = nullptr;
    LPCSTR lpParameters = nullptr;
    LPCSTR lpDirectory = nullptr;
    int nShow = SW_SHOWNORMAL;
    DWORD dwHotKey = 0;
    void* hIcon = nullptr;
};

// The fields up to hIcon repeat CMINVOKECOMMANDINFO in the same order and types, which lets one
// pointer type serve for both. A change to either struct must be made in both, and a handler
// checks cbSize before it reads past hIcon.
struct CMINVOKECOMMANDINFOEX {
    DWORD cbSize = sizeof(CMINVOKECOMMANDINFOEX);
    DWORD fMask = 0;
    HWND hwnd = 0;
    LPCSTR lpVerb = nullptr;
    LPCSTR lpParameters = nullptr;
    LPCSTR lpDirectory = nullptr;
    int nShow = SW_SHOWNORMAL;
    DWORD dwHotKey = 0;
    void* hIcon = nullptr;
    LPCSTR lpTitle = nullptr;
    // Like lpVerb, this may hold a command offset instead of text, so it needs the same
    // IS_INTRESOURCE test before it is read as a string.
    LPCWSTR lpVerbW = nullptr;
    LPCWSTR lpParametersW = nullptr;
    LPCWSTR lpDirectoryW = nullptr;
    LPCWSTR lpTitleW = nullptr;
    // The screen position of the command, to be used only when fMask contains CMIC_MASK_PTINVOKE.
    POINT ptInvoke;
};

// Command result of QueryContextMenu: the number of ids used, as a success code.
constexpr HRESULT MAKE_HRESULT_SUCCESS(UINT code)
{
    // Keeping 16 bits leaves the failure bit clear. A handler whose highest offset is 4 returns 5,
    // and the next one can start at idFirst + 5; a count of 0x10000 would wrap to 0.
    return static_cast<HRESULT>(code & 0xFFFF);
}

struct IContextMenu : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{000214E4-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    // Adds items to menu at position index with ids from idFirst to idLast;
    // returns a success code whose value is the highest offset used plus one.
    virtual HRESULT QueryContextMenu(HMENU menu, UINT index, UINT idFirst, UINT idLast, UINT flags) = 0;
    // info points to a CMINVOKECOMMANDINFO or, by its cbSize, a CMINVOKECOMMANDINFOEX.
    virtual HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) = 0;
    // idCommand is an offset from idFirst, not the menu id: the item added as idFirst + 2 is asked
    // for as 2. For the wide types, name really points to WCHARs and must be cast, with size
    // counting characters, not bytes.
    virtual HRESULT GetCommandString(UINT_PTR idCommand, UINT type, UINT* reserved, LPSTR name, UINT size) = 0;

protected:
    ~IContextMenu() = default;
};

// ---- Info tips ---------------------------------------------------------

constexpr DWORD QITIPF_DEFAULT = 0;

struct IQueryInfo : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{00021500-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    virtual HRESULT GetInfoTip(DWORD flags, LPWSTR* tip) = 0; // CoTaskMemFree by the caller
    virtual HRESULT GetInfoFlags(DWORD* flags) = 0;

protected:
    ~IQueryInfo() = default;
};

// ---- Property sheets ---------------------------------------------------

struct PropSheetPage;
using HPROPSHEETPAGE = PropSheetPage*;
using LPFNADDPROPSHEETPAGE = BOOL (*)(HPROPSHEETPAGE page, LPARAM param);

struct IShellPropSheetExt : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{000214E9-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    // The handler calls addPage once per page and passes param through unchanged, since the plain
    // function pointer can hold no state of its own. A FALSE answer means the page was not taken
    // and remains the handler's to destroy.
    virtual HRESULT AddPages(LPFNADDPROPSHEETPAGE addPage, LPARAM param) = 0;
    virtual HRESULT ReplacePage(UINT pageId, LPFNADDPROPSHEETPAGE replaceWith, LPARAM param) = 0;

protected:
    ~IShellPropSheetExt() = default;
};

// ---- Drop targets ------------------------------------------------------

struct IDropTarget : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{00000122-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    // effect carries the permitted effects in and the chosen one out. DragOver receives no data
    // object, so a target must keep what it needs from this call.
    virtual HRESULT DragEnter(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) = 0;
    virtual HRESULT DragOver(DWORD keyState, POINTL pt, DWORD* effect) = 0;
    // Ends a drag that leaves without dropping. Drop ends the other kind and is not followed by
    // this call, so both have to let go of what DragEnter kept.
    virtual HRESULT DragLeave() = 0;
    virtual HRESULT Drop(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) = 0;

protected:
    ~IDropTarget() = default;
};

// ---- Column handlers ---------------------------------------------------

using SHCOLUMNID = PROPERTYKEY;
using LPCSHCOLUMNID = const SHCOLUMNID*;

constexpr DWORD LVCFMT_LEFT = 0;
constexpr DWORD LVCFMT_RIGHT = 1;

struct SHCOLUMNINIT {
    ULONG dwFlags = 0;
    ULONG dwReserved = 0;
    LPCWSTR pwszFolder = nullptr; // a path of any length, not a fixed buffer
};

// The array sizes include the terminator, so a title holds at most 79 characters and a description
// 127.
constexpr int MAX_COLUMN_NAME_LEN = 80;
constexpr int MAX_COLUMN_DESC_LEN = 128;

// scid identifies the column from here on: the host passes it back to GetItemData, so it must be
// unique and stable, unlike the index.
struct SHCOLUMNINFO {
    SHCOLUMNID scid{};
    VARTYPE vt = 0;
    DWORD fmt = LVCFMT_LEFT;
    UINT cChars = 0;
    DWORD csFlags = 0; // SHCOLSTATE flags (PropSys.h)
    WCHAR wszTitle[MAX_COLUMN_NAME_LEN] = {};
    WCHAR wszDescription[MAX_COLUMN_DESC_LEN] = {};
};

// SHCOLUMNDATA.dwFlags: the item changed; read it again, whatever is cached.
constexpr ULONG SHCDF_UPDATEITEM = 0x00000001;

struct SHCOLUMNDATA {
    ULONG dwFlags = 0;
    DWORD dwFileAttributes = 0;
    ULONG dwReserved = 0;
    LPCWSTR pwszExt = nullptr;
    LPCWSTR pwszFile = nullptr; // a path of any length, not a fixed buffer
};

// Initialize comes first with the folder, then GetColumnInfo is called with rising indexes until
// S_FALSE, then GetItemData for a file and column. S_FALSE passes a plain success test, so callers
// must tell it from S_OK before using the output.
struct IColumnProvider : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{E8025004-1C42-11D2-BE2C-00A0C9A83DA1}");
    using Base = IUnknown;
    virtual HRESULT Initialize(const SHCOLUMNINIT* init) = 0;
    // S_FALSE past the last column.
    virtual HRESULT GetColumnInfo(DWORD index, SHCOLUMNINFO* info) = 0;
    // S_FALSE when the column has no value for the file.
    virtual HRESULT GetItemData(LPCSHCOLUMNID column, const SHCOLUMNDATA* data, PROPVARIANT* value) = 0;

protected:
    ~IColumnProvider() = default;
};

// ---- Property stores ---------------------------------------------------

struct IPropertyStore : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}");
    using Base = IUnknown;
    virtual HRESULT GetCount(DWORD* count) = 0;
    virtual HRESULT GetAt(DWORD index, PROPERTYKEY* key) = 0;
    // A property the store lacks is normally reported as success with an empty value, so check the
    // type in value as well as the result. The caller clears the value afterwards.
    virtual HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) = 0;
    // Changes stay pending in the store until Commit writes them out; releasing the store without
    // it loses them.
    virtual HRESULT SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) = 0;
    virtual HRESULT Commit() = 0;

protected:
    ~IPropertyStore() = default;
};

// An optional companion of IPropertyStore, found by QueryInterface on the store. Both answers are
// success codes, so compare with S_OK.
struct IPropertyStoreCapabilities : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{C8E2D566-186E-4D49-BF41-6909EAD56ACC}");
    using Base = IUnknown;
    // S_OK writable, S_FALSE not.
    virtual HRESULT IsPropertyWritable(REFPROPERTYKEY key) = 0;

protected:
    ~IPropertyStoreCapabilities() = default;
};

// ---- Thumbnails --------------------------------------------------------

enum WTS_ALPHATYPE : DWORD { WTSAT_UNKNOWN = 0, WTSAT_RGB = 1, WTSAT_ARGB = 2 };

struct IThumbnailProvider : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{E357FCCD-A995-4576-B01F-234630154E96}");
    using Base = IUnknown;
    // Fills image with a picture whose longer side is at most size.
    virtual HRESULT GetThumbnail(UINT size, QImage* image, WTS_ALPHATYPE* alpha) = 0;

protected:
    ~IThumbnailProvider() = default;
};

// ---- Windows, sites and previews ---------------------------------------

struct IOleWindow : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{00000114-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    virtual HRESULT GetWindow(HWND* window) = 0;
    virtual HRESULT ContextSensitiveHelp(BOOL enterMode) = 0;

protected:
    ~IOleWindow() = default;
};

struct IObjectWithSite : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{FC4801A3-2BA9-11CF-A229-00AA003D7352}");
    using Base = IUnknown;
    // The object holds a reference to the site until another replaces it; null makes it let go,
    // which breaks a reference cycle between the two.
    virtual HRESULT SetSite(IUnknown* site) = 0;
    virtual HRESULT GetSite(REFIID riid, void** site) = 0;

protected:
    ~IObjectWithSite() = default;
};

// After initialisation the host calls SetWindow and then DoPreview, which does the actual loading
// and drawing. SetRect may follow at each resize.
struct IPreviewHandler : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{8895B1C6-B41F-4C1C-A562-0D564250836F}");
    using Base = IUnknown;
    virtual HRESULT SetWindow(HWND parent, const RECT* rect) = 0;
    virtual HRESULT SetRect(const RECT* rect) = 0;
    virtual HRESULT DoPreview() = 0;
    // Must release the file or stream as well as the window contents, or the file stays in use
    // after the preview closes.
    virtual HRESULT Unload() = 0;
    virtual HRESULT SetFocus() = 0;
    virtual HRESULT QueryFocus(HWND* window) = 0;
    // Keys the preview does not use itself go on to the method of the same name in
    // IPreviewHandlerFrame, which the handler gets from its site.
    virtual HRESULT TranslateAccelerator(MSG* message) = 0;

protected:
    ~IPreviewHandler() = default;
};

struct IPreviewHandlerVisuals : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{196BF9A5-B346-4EF0-AA1E-5DCDB76768B1}");
    using Base = IUnknown;
    virtual HRESULT SetBackgroundColor(COLORREF color) = 0;
    virtual HRESULT SetFont(const LOGFONTW* font) = 0;
    virtual HRESULT SetTextColor(COLORREF color) = 0;

protected:
    ~IPreviewHandlerVisuals() = default;
};

struct PREVIEWHANDLERFRAMEINFO {
    HACCEL haccel = 0;
    UINT cAccelEntries = 0;
};

struct IPreviewHandlerFrame : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{FEC87AAF-35F9-447A-ADB7-20234491401A}");
    using Base = IUnknown;
    virtual HRESULT GetWindowContext(PREVIEWHANDLERFRAMEINFO* info) = 0;
    virtual HRESULT TranslateAccelerator(MSG* message) = 0;

protected:
    ~IPreviewHandlerFrame() = default;
};

// ---- Filters (full-text chunks) ---------------------------------------

constexpr ULONG PRSPEC_LPWSTR = 0;
constexpr ULONG PRSPEC_PROPID = 1;

// ulKind decides which union member is valid: a number for PRSPEC_PROPID, a name for
// PRSPEC_LPWSTR.
struct PROPSPEC {
    ULONG ulKind = PRSPEC_PROPID;
    union {
        PROPID propid;
        LPOLESTR lpwstr;
    };
    // Sets the member that matches the default ulKind, so a new value is consistent as property
    // number 0.
    PROPSPEC() : propid(0) {}
};

struct FULLPROPSPEC {
    GUID guidPropSet{};
    PROPSPEC psProperty;
};

// The value describes the break between a chunk and the one before it, so CHUNK_NO_BREAK lets a
// word run on across two chunks.
enum CHUNK_BREAKTYPE : DWORD { CHUNK_NO_BREAK = 0, CHUNK_EOW = 1, CHUNK_EOS = 2, CHUNK_EOP = 3, CHUNK_EOC = 4 };
enum CHUNKSTATE : DWORD { CHUNK_TEXT = 0x1, CHUNK_VALUE = 0x2, CHUNK_FILTER_OWNED_VALUE = 0x4 };

// flags tells the caller how to fetch the content: CHUNK_TEXT through GetText, CHUNK_VALUE through
// GetValue. The source fields link a derived chunk to the text it came from.
struct STAT_CHUNK {
    ULONG idChunk = 0;
    CHUNK_BREAKTYPE breakType = CHUNK_NO_BREAK;
    CHUNKSTATE flags = CHUNK_TEXT;
    LCID locale = 0;
    FULLPROPSPEC attribute;
    ULONG idChunkSource = 0;
    ULONG cwcStartSource = 0;
    ULONG cwcLenSource = 0;
};

struct FILTERREGION {
    ULONG idChunk = 0;
    ULONG cwcStart = 0;
    ULONG cwcExtent = 0;
};

constexpr ULONG IFILTER_INIT_CANON_PARAGRAPHS = 0x1;
constexpr ULONG IFILTER_INIT_APPLY_INDEX_ATTRIBUTES = 0x10;
constexpr ULONG IFILTER_INIT_APPLY_OTHER_ATTRIBUTES = 0x20;
// A flag that Init returns in resultFlags, not one passed to it. It has the same value as
// IFILTER_INIT_CANON_PARAGRAPHS, so the two sets must not be mixed.
constexpr ULONG IFILTER_FLAGS_OLE_PROPERTIES = 0x1;

// The property set of a document's contents (the text chunks).
inline constexpr GUID FMTID_Storage = tessivo::platform::guidLiteral("{B725F130-47EF-101A-A5F1-02608C9EEBAC}");
// Only together with FMTID_Storage does this number mean the contents; property numbers are
// counted separately in each set.
constexpr PROPID PID_STG_CONTENTS = 0x13;

struct IFilter : IUnknown {
    static constexpr IID iid = tessivo::platform::guidLiteral("{89BCB740-6119-101A-BCB7-00DD010655AF}");
    using Base = IUnknown;
    // Must come before the first GetChunk, and calling it again restarts the chunks from the
    // beginning.
    virtual HRESULT Init(ULONG flags, ULONG attributeCount, const FULLPROPSPEC* attributes, ULONG* resultFlags) = 0;
    // Moves on to the next chunk, after which GetText is called repeatedly until it reports no
    // more text, since one buffer may not hold the whole chunk. Text left unread is skipped by the
    // next call.
    virtual HRESULT GetChunk(STAT_CHUNK* chunk) = 0;
    // count: in, the buffer's size; out, the characters written.
    virtual HRESULT GetText(ULONG* count, WCHAR* buffer) = 0;
    virtual HRESULT GetValue(PROPVARIANT** value) = 0; // CoTaskMem block, cleared and freed by the caller
    virtual HRESULT BindRegion(FILTERREGION region, REFIID riid, void** object) = 0;

protected:
    ~IFilter() = default;
};
