#pragma once
// The property store the program gets for a file by its path (the shell's
// "property store from parsing name"): for the files TMetadataPropertyStore
// reads, with the item's own properties beside the document's (its file name
// and the details list its type shows in a preview pane). A read store, a
// read-write store that commits into the file, or a temporary store that
// only holds what is set into it.

#include "platform/com/Unknown.h"
#include "platform/propsys/PropVariant.h"
#include "platform/shell/ShellInterfaces.h"

#include <QString>

namespace tessivo {

// Why the store's last operation failed, for people; "" after success.
struct IPropertyStoreFailure : IUnknown {
    static constexpr IID iid = platform::guidLiteral("{6C1D8F0E-2B7A-4E53-9D41-5A0C3E7B9F12}");
    using Base = IUnknown;
    virtual QString FailureText() = 0;

protected:
    ~IPropertyStoreFailure() = default;
};

// A writer's store that another writer keeps from the file (the storage
// lock violation).
inline constexpr HRESULT kPropertyStoreLocked = hresultFromBits(0x80030021u);

// The list of properties a preview pane shows for files without a list of
// their own type.
extern const char* const kDefaultPreviewDetails;

// The "PreviewDetails" value of the file's type: its ProgID's, else the
// extension key's, else the type's system association; the default list when
// none names one.
QString PreviewDetailsOf(const QString& fileName);

// The factory DynSHGetPropertyStoreFromParsingName calls (GPS_* flags).
// E_NOTIMPL for a file the store does not read; ERROR_FILE_NOT_FOUND as an
// HRESULT for a missing file; for GPS_READWRITE, STG_E_ACCESSDENIED when the
// file cannot be written and E_ACCESSDENIED when its folder cannot; kPropertyStoreLocked while another writer has it.
HRESULT CreateFilePropertyStore(const QString& path, int flags, REFIID riid, void** store);

// Installs CreateFilePropertyStore as the process's factory.
void InstallFilePropertyStores();

} // namespace tessivo
