#pragma once
// The shell, window-manager and desktop-composition functions that the
// program binds late, with what each answers here.
//
// Where Linux has a counterpart, the function is built on it: the shared
// small image list, the local path of a file URL, window opacity, the
// logical comparison of names, the applications of a file type and the
// open-with dialog. Where it has none (shell items and their handlers, the
// system's cached icon indexes and stock icons, indirect resource strings,
// the window manager's colorisation)
// the function answers as it does on a system that lacks it, so every caller
// takes the path it has for that case.

#include "core/shell/FileAssociationIcons.h"
#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

#include <QIcon>
#include <QString>
#include <cstdint>
#include <memory>

class QWidget;
struct IStream;

namespace tessivo {

// An application the desktop offers for a file type.
struct IAssocHandler {
    virtual ~IAssocHandler() = default;
    virtual QString GetName() const = 0;   // the desktop file's id
    virtual QString GetUIName() const = 0; // its shown name
    // A theme icon name or an icon file; "" without an icon.
    virtual QString GetIconLocation() const = 0;
    virtual QIcon GetIcon(int size) const = 0;
    // Starts the application with the file (one argument, no shell). False
    // with the reason.
    virtual bool Invoke(const QString& fileName, QString* error) const = 0;
};

// The applications of one enumeration, one at a time.
struct IEnumAssocHandlers {
    virtual ~IEnumAssocHandlers() = default;
    // S_OK and the next application; S_FALSE at the end.
    virtual HRESULT Next(std::shared_ptr<IAssocHandler>& handler) = 0;
};

inline constexpr int ASSOC_FILTER_NONE = 0;
inline constexpr int ASSOC_FILTER_RECOMMENDED = 1;

// ---- Shell items and handlers: no shell namespace here ---------------------------------

// E_NOTIMPL; the out interface is cleared.
HRESULT DynSHCreateItemFromParsingName(const QString& path, void* bindContext, REFIID riid, void** item);
// Flags of a property store asked for a file.
inline constexpr int GPS_DEFAULT = 0;
inline constexpr int GPS_HANDLERPROPERTIESONLY = 1;
inline constexpr int GPS_READWRITE = 2;
inline constexpr int GPS_TEMPORARY = 4;

// Makes the property store of a file; E_NOTIMPL for a file it does not read.
using TFilePropertyStoreFactory = HRESULT (*)(const QString& path, int flags, REFIID riid, void** store);
// The factory of the program's own property stores (set once by whoever
// links them); without one every file answers E_NOTIMPL.
void SetFilePropertyStoreFactory(TFilePropertyStoreFactory factory);

// The property store of a file through the installed factory: GPS_DEFAULT
// reads, GPS_READWRITE reads and commits, GPS_TEMPORARY holds only the values
// set into it. E_NOTIMPL for a file no store reads; the out store is cleared.
HRESULT DynSHGetPropertyStoreFromParsingName(const QString& path, void* bindContext, int flags,
                                             REFIID riid, void** store);

// The file operations of MoveOrRenameFile.
inline constexpr int FO_MOVE = 1;
inline constexpr int FO_RENAME = 4;
inline constexpr unsigned FOF_NOCONFIRMMKDIR = 0x0200;
// Renames or moves one file: an existing target is never replaced; a
// missing target folder is made only with FOF_NOCONFIRMMKDIR (the caller has
// asked); across file systems the file is copied and the source removed once
// the copy is complete. False with the reason for people.
bool MoveOrRenameFile(QWidget* owner, int operation, const QString& source, const QString& target, unsigned flags,
                      QString* error);

// The applications of a file's type (the content type guessed from the name
// or ".ext"): with ASSOC_FILTER_RECOMMENDED those the desktop recommends, the
// default first, else every one that declares the type. S_OK, also for an
// empty list; E_INVALIDARG for an empty name.
HRESULT DynSHAssocEnumHandlers(const QString& fileName, int filter, std::unique_ptr<IEnumAssocHandlers>& handlers);

// A stream over a file (STGM mode). With create, a missing file is made and
// an existing one refused with HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) unless
// the mode has STGM_CREATE, which makes or empties it in any case. A template
// stream is not supported (E_INVALIDARG). The out stream is cleared first.
// Other failures: STG_E_FILENOTFOUND, STG_E_ACCESSDENIED, STG_E_INVALIDFLAG.
HRESULT DynSHCreateStreamOnFileEx(const QString& file, std::uint32_t mode, std::uint32_t attributes,
                                  bool create, IStream* templateStream, IStream** stream);

// ---- System image indexes and icons ------------------------------------------------------

// -1: the system keeps no image list of icon locations here.
int DynShell_GetCachedImageIndexW(const QString& iconPath, int iconIndex, unsigned flags);
// -1, the out icons null: icons are not extracted from icon locations.
HRESULT DynSHDefExtractIconW(const QString& iconFile, int index, unsigned flags, QIcon* largeIcon,
                             QIcon* smallIcon, unsigned iconSize);
// E_NOTIMPL: there are no stock shell icons; info is left alone.
HRESULT DynSHGetStockIconInfo(int stockIconId, unsigned flags, void* info);

// The image list kinds of SHGetImageList.
inline constexpr int SHIL_LARGE = 0;
inline constexpr int SHIL_SMALL = 1;
inline constexpr int SHIL_EXTRALARGE = 2;
inline constexpr int SHIL_SYSSMALL = 3;
inline constexpr int SHIL_JUMBO = 4;
// The shared list of small theme icons (TSystemImageList) for SHIL_SMALL and
// SHIL_SYSSMALL: S_OK. No list of another size exists: E_INVALIDARG, list
// null.
HRESULT DynSHGetImageList(int imageList, TSystemImageList** list);

// ---- Strings and URLs ----------------------------------------------------------------------

// E_NOTIMPL, output emptied: indirect resource strings ("@file,-id") name
// resources of Windows modules.
HRESULT DynSHLoadIndirectString(const QString& source, QString& output);
// The local path of a "file:" URL (no host, or "localhost"), percent-escapes
// decoded: S_OK. Anything else, and a name with an escaped '/': E_INVALIDARG,
// path emptied.
HRESULT DynPathCreateFromUrlAlloc(const QString& url, QString& path, unsigned flags = 0);
// Compares two names as a person reads them: digit runs by their numeric
// value, letters without regard to case, in the user's collation. <0, 0, >0.
int StrCmpLogicalW(const QString& a, const QString& b);

// ---- Windows ---------------------------------------------------------------------------------

inline constexpr unsigned LWA_COLORKEY = 0x1;
inline constexpr unsigned LWA_ALPHA = 0x2;
// LWA_ALPHA: the window is drawn with opacity alpha / 255; a top-level window
// through the window system, a child widget through an opacity effect. True
// on success. A colour key cannot be had here: False, nothing changed.
bool DynSetLayeredWindowAttributes(QWidget* window, std::uint32_t colorKey, std::uint8_t alpha,
                                   unsigned flags);

// DWM_COLORIZATION_PARAMS: the window manager's colorisation.
struct TDwmColorizationParams {
    std::uint32_t ColorizationColor = 0;
    std::uint32_t ColorizationAfterglow = 0;
    std::uint32_t ColorizationColorBalance = 0;
    std::uint32_t ColorizationAfterglowBalance = 0;
    std::uint32_t ColorizationBlurBalance = 0;
    std::uint32_t ColorizationGlassReflectionIntensity = 0;
    std::uint32_t ColorizationOpaqueBlend = 0;
};
// False, params untouched: no desktop window manager offers a colorisation
// colour here, so callers use their fixed colour.
bool DynDwmGetColorizationParameters(TDwmColorizationParams& params);

// The open-with dialog's options.
inline constexpr unsigned OAIF_ALLOW_REGISTRATION = 0x1;
inline constexpr unsigned OAIF_EXEC = 0x4;
// Lets the user choose an application for the file: the desktop portal's
// chooser when one answers on the session bus, else a dialog of the type's
// applications and all others with "Always use for this type". S_OK when an
// application was started, S_FALSE when the user cancelled, E_FAIL with
// error when the chosen one could not start.
HRESULT DynSHOpenWithDialog(QWidget* owner, const QString& fileName, unsigned flags, QString* error = nullptr);

} // namespace tessivo
