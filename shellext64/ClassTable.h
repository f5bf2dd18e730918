#pragma once
// The classes of the 64-bit shell library: the class table, the class
// factory every class id gets, and the library's own registration of the
// class keys in the 64-bit registry view (the 32-bit library registers the
// same ids in the 32-bit view).

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"
#include "platform/com/Unknown.h"
#include "shellext32/HandlerList.h"

#include <QString>
#include <array>

namespace tessivo {

inline constexpr CLSID CLSID_PDFTessivo64Column = platform::guidLiteral("{E5876A86-6905-4F4E-8024-C5E5EFAE6E6F}");

// Which systems a class is registered on. This system counts as "Vista and
// later"; the column class is registered all the same (its row says Always).
enum class TClassRegistered { Always, VistaAndLater, BeforeVista };
inline constexpr bool IsVistaOrLater = true;

struct TClassTableRow {
    CLSID Clsid;
    const char* Description; // the class key's default value
    TClassRegistered Registered;
    const char* ThreadingModel;
    bool Approved;          // gets an entry in the approved list
    const char* ClassName;  // the class the factory makes
    // Makes an object of the class for this id and asks it for riid; null
    // while the class is not part of this build.
    HRESULT (*Create)(REFCLSID clsid, REFIID riid, void** object);
};

inline constexpr int ClassTable64Count = 8;
// In registration order: context menu, drop, infotip, property sheet, filter
// extender, thumbnail, property handler, column handler.
const std::array<TClassTableRow, ClassTable64Count>& ClassTable64();
const TClassTableRow* FindClass64(REFCLSID clsid);
bool IsRegisteredHere(const TClassTableRow& row);

// The factory of one class id. CreateInstance: a null out pointer
// E_POINTER; an outer object CLASS_E_NOAGGREGATION; a class not in this
// build E_NOINTERFACE. LockServer keeps the library loaded.
class TContextMenuFactory final : public platform::com::ComObject<IClassFactory> {
public:
    explicit TContextMenuFactory(REFCLSID clsid) : m_clsid(clsid) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
    HRESULT LockServer(BOOL lock) override;
    const CLSID& Clsid() const { return m_clsid; }

private:
    CLSID m_clsid;
};

// DllGetClassObject: a null out pointer E_POINTER; otherwise the out pointer
// is cleared; an id not in the table CLASS_E_CLASSNOTAVAILABLE; else a new
// factory for the id asked for riid (IUnknown or IClassFactory; any other
// interface E_NOINTERFACE).
HRESULT GetClassObject64(REFCLSID clsid, REFIID riid, void** object);

// One class's keys in the 64-bit view: "CLSID\{…}" (description),
// InprocServer32 (libraryPath, "ThreadingModel"), the approved entry when the
// row says so; for the property handler also "ManualSafeSave" = 1 and the
// ".pdf" property-handler entry; the ".pdf" infotip and property-sheet
// entries; the folder's column-handler entry. A class not registered here writes nothing.
// E_FAIL when something could not be written.
HRESULT RegisterClass64(const TClassTableRow& row, const QString& libraryPath);
// Takes back what RegisterClass64 wrote, only while the class key's
// InprocServer32 names libraryPath: another library's (or copy's) keys stay.
HRESULT UnregisterClass64(const TClassTableRow& row, const QString& libraryPath);

} // namespace tessivo
