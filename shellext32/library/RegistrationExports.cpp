// The registration API of libPDFTessivo.so, which the settings manager loads
// by name after `e`: one handler at a time by its index in the handler list,
// file-type values, the property schema and the program's own keys.
//
// The binding: texts in are zero-terminated UTF-8 (char) or UTF-16
// (char16_t); texts out go into the caller's buffer of the given size in
// bytes, zero-terminated and never cut (a buffer too small is a failure);
// roots are the HKEY values (0x80000000 classes, 0x80000001 current user,
// 0x80000002 local machine). Results are 1 for success and 0 for failure.
// One lock serialises every call; the handler calls before `e` fail and
// touch nothing.

#include "core/base/SystemRoutines.h"
#include "platform/com/Module.h"
#include "platform/com/Registration.h"
#include "platform/propsys/PropSys.h"
#include "platform/settings/SettingsStore.h"
#include "shellext32/EasyPreviewHandler.h"
#include "shellext32/FilterHandler.h"
#include "shellext32/LibraryEntry.h"
#include "shellext32/MenuIcons.h"
#include "shellext32/ShellHandlers.h"
#include "shellext32/ThumbnailHandler.h"
#include "shellext64/ClassTable.h"

#include <QFileInfo>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>

using namespace tessivo;
using namespace tessivo::platform;
using namespace tessivo::platform::com;

namespace {

std::mutex g_apiMutex;

// The 64-bit library beside this one, as its own registration names it.
constexpr const char* Library64FileName = "libPDFTessivo64.so";
// The infotip handler another program had on ".pdf", given back by `d`.
const QString kRememberedInfoTipKey = QStringLiteral("Software\\PDFTessivo\\Options\\InfoTip");
const QString kPdf = QStringLiteral(".pdf");

std::optional<RootKey> rootOf(std::uintptr_t hkey)
{
    switch (hkey) {
    case 0x80000000u: return RootKey::ClassesRoot;
    case 0x80000001u: return RootKey::CurrentUser;
    case 0x80000002u: return RootKey::LocalMachine;
    default: return std::nullopt;
    }
}

QString textIn(const char* s) { return s ? QString::fromUtf8(s) : QString(); }

bool textOut(const QString& text, char* out, int size)
{
    const QByteArray bytes = text.toUtf8();
    if (!out || size <= bytes.size())
        return false;
    std::memcpy(out, bytes.constData(), size_t(bytes.size()));
    out[bytes.size()] = '\0';
    return true;
}

bool moduleReady() { return ShellExtDataModule() != nullptr; }

const THandlerSlot* slotAt(int index)
{
    if (index < 0 || index >= HandlerCount)
        return nullptr;
    return &HandlerSlots()[size_t(index)];
}

// The library file a slot's class key names in this library's view; empty when none.
QString registeredLibrary(const THandlerSlot& slot)
{
    if (auto k = RegKey::open(RootKey::ClassesRoot, clsidKey(slot.Clsid) + QStringLiteral("\\InprocServer32"), false,
                              false, LibraryRegistryView))
        return k->readString(QString()).value_or(QString());
    return {};
}

bool isRegistered(const THandlerSlot& slot)
{
    if (slot.Index == hiPreviewHandler)
        return IsPreviewHandlerRegistered();
    const QString library = registeredLibrary(slot);
    return !library.isEmpty() && QFileInfo::exists(library);
}

QString library64Beside(const QString& libraryPath)
{
    return QFileInfo(libraryPath).absolutePath() + QLatin1Char('/') + QLatin1String(Library64FileName);
}

QString infoTipKey() { return kPdf + QStringLiteral("\\ShellEx\\") + shellExSubKey(ShellHandlerKind::InfoTip); }

// An infotip handler of another program on ".pdf" is remembered before ours
// replaces it.
void rememberForeignInfoTip()
{
    auto k = RegKey::open(RootKey::ClassesRoot, infoTipKey(), false, false, LibraryRegistryView);
    const QString current = k ? k->readString(QString()).value_or(QString()) : QString();
    if (current.isEmpty() || current.compare(guidToString(CLSID_PDFTessivoInfoTip), Qt::CaseInsensitive) == 0)
        return;
    k.reset();
    if (auto r = RegKey::open(RootKey::LocalMachine, kRememberedInfoTipKey, true, true, LibraryRegistryView))
        r->writeString(kPdf, current);
    RegKey::remove(RootKey::ClassesRoot, infoTipKey(), true, LibraryRegistryView);
}

void giveBackForeignInfoTip()
{
    auto r = RegKey::open(RootKey::LocalMachine, kRememberedInfoTipKey, false, true, LibraryRegistryView);
    const QString remembered = r ? r->readString(kPdf).value_or(QString()) : QString();
    if (remembered.isEmpty())
        return;
    if (auto k = RegKey::open(RootKey::ClassesRoot, infoTipKey(), true, true, LibraryRegistryView);
        k && k->writeString(QString(), remembered))
        r->deleteValue(kPdf);
    r.reset();
    removeEmptyKeys(RootKey::LocalMachine, kRememberedInfoTipKey, LibraryRegistryView);
}

QStringList fileClassesOf(const char16_t* fileClass)
{
    return fileClass ? QStringList{QString::fromUtf16(fileClass)} : PreviewHandlerFileClasses();
}

HRESULT registerSlot(const THandlerSlot& slot, const QString& libraryPath, const char16_t* fileClass)
{
    switch (slot.Index) {
    case hiPreviewHandler: return RegisterPreviewHandler(fileClassesOf(fileClass));
    case hiFilter: return RegisterFilterExtender(libraryPath, true);
    default: return RegisterHandlerClass(slot, libraryPath);
    }
}

HRESULT unregisterSlot(const THandlerSlot& slot, const QString& libraryPath, const char16_t* fileClass)
{
    switch (slot.Index) {
    case hiPreviewHandler: return UnregisterPreviewHandler(fileClassesOf(fileClass));
    case hiFilter: return UnregisterFilterExtender(libraryPath);
    default: return UnregisterHandlerClass(slot, libraryPath);
    }
}

// The 64-bit view's keys, as the 64-bit library's own registration writes them.
HRESULT register64(const THandlerSlot& slot, const QString& libraryPath)
{
    const TClassTableRow* row = FindClass64(slot.Clsid);
    if (slot.Index == hiPreviewHandler || !row)
        return S_OK;
    return RegisterClass64(*row, library64Beside(libraryPath));
}

HRESULT unregister64(const THandlerSlot& slot, const QString& libraryPath)
{
    const TClassTableRow* row = FindClass64(slot.Clsid);
    if (slot.Index == hiPreviewHandler || !row)
        return S_OK;
    return UnregisterClass64(*row, library64Beside(libraryPath));
}

int registerOne(int index, const QString& libraryPath, const char16_t* fileClass)
{
    const THandlerSlot* slot = slotAt(index);
    if (!slot || !moduleReady() || libraryPath.isEmpty())
        return 0;
    if (slot->Index == hiInfoTip)
        rememberForeignInfoTip();
    if (SUCCEEDED(registerSlot(*slot, libraryPath, fileClass)) && SUCCEEDED(register64(*slot, libraryPath)))
        return 1;
    // Half a registration is taken back.
    unregister64(*slot, libraryPath);
    unregisterSlot(*slot, libraryPath, fileClass);
    if (slot->Index == hiInfoTip)
        giveBackForeignInfoTip();
    return 0;
}

int unregisterOne(int index, const char16_t* fileClass)
{
    const THandlerSlot* slot = slotAt(index);
    if (!slot || !moduleReady())
        return 0;
    // The registration names the library that `c` was given.
    QString libraryPath = registeredLibrary(*slot);
    if (libraryPath.isEmpty())
        libraryPath = modulePath();
    // The 64-bit view first: what both views share (".pdf" entries, the
    // provider's activation files) goes with the last class that needs it.
    bool ok = SUCCEEDED(unregister64(*slot, libraryPath));
    ok = SUCCEEDED(unregisterSlot(*slot, libraryPath, fileClass)) && ok;
    if (slot->Index == hiInfoTip && !classKeyInAnyView(slot->Clsid))
        giveBackForeignInfoTip();
    return ok ? 1 : 0;
}

// The user-choice class of an extension (ProgID followed through "CurVer").
bool writeClassValue(RootKey root, const QString& className, const QString& name, const char* value)
{
    const QString path = QStringLiteral("Software\\Classes\\") + className;
    if (!value) {
        if (auto k = RegKey::open(root, path, false, true, LibraryRegistryView))
            k->deleteValue(name);
        return true;
    }
    auto k = RegKey::open(root, path, true, true, LibraryRegistryView);
    return k && k->writeString(name, QString::fromUtf8(value));
}

int systemAssociationValue(const char* extension, std::uintptr_t hkey, const char* valueName, const char* value)
{
    const auto root = rootOf(hkey);
    const QString ext = textIn(extension);
    if (!root || ext.isEmpty())
        return 0;
    const QString path = QStringLiteral("Software\\Classes\\SystemFileAssociations\\") + ext;
    const QString name = textIn(valueName);
    if (!value) {
        if (auto k = RegKey::open(*root, path, false, true, LibraryRegistryView))
            k->deleteValue(name);
        return 1;
    }
    auto k = RegKey::open(*root, path, true, true, LibraryRegistryView);
    return k && k->writeString(name, QString::fromUtf8(value)) ? 1 : 0;
}

int classValue(const char* extension, std::uintptr_t hkey, const char* valueName, const char* value)
{
    const auto root = rootOf(hkey);
    if (!root)
        return 0;
    const QString ext = textIn(extension);
    const QString name = textIn(valueName);
    const QString className = ext.isEmpty() ? QString() : progIdOf(ext, LibraryRegistryView);
    const QString chosen = UserChoiceClass(ext);
    bool kept = false;
    if (!className.isEmpty())
        kept = writeClassValue(*root, className, name, value);
    if (!chosen.isEmpty())
        writeClassValue(*root, chosen, name, value);
    if (!value)
        kept = true;
    const int associations = systemAssociationValue(extension, hkey, valueName, value);
    return kept || associations ? 1 : 0;
}

// The keys DeleteRegKey may delete: the program's own settings, our class
// keys and the handler keys that name our classes.
bool isOurKey(RootKey root, const QString& path, RegistryView view)
{
    const QString p = path.toLower();
    const QString own = QStringLiteral("software\\pdftessivo");
    if (p == own || p.startsWith(own + QLatin1Char('\\')))
        return true;
    QStringList ids;
    for (const THandlerSlot& s : HandlerSlots())
        ids << guidToString(s.Clsid).toLower();
    ids << guidToString(CLSID_ThumbnailProviderServer).toLower();
    const QStringList parts = p.split(QLatin1Char('\\'));
    for (int i = 0; i + 1 < parts.size(); ++i)
        if (parts[i] == QLatin1String("clsid") && ids.contains(parts[i + 1]))
            return true;
    if (p.endsWith(QStringLiteral("\\shellex\\contextmenuhandlers\\") + QString::fromLatin1(ContextMenuHandlerName).toLower()))
        return true;
    // A single handler key (infotip, thumbnail, preview, drop) of ours.
    if (parts.size() >= 3 && parts[parts.size() - 2] == QLatin1String("shellex"))
        if (auto k = RegKey::open(root, path, false, false, view))
            return ids.contains(k->readString(QString()).value_or(QString()).toLower());
    return false;
}

HRESULT setPropertySchemaRegistration(bool install)
{
    const QString schema = QFileInfo(modulePath()).absolutePath() + QStringLiteral("/PDFTessivo.propdesc");
    const std::u16string path = schema.toStdU16String();
    return install ? PSRegisterPropertySchema(path.c_str()) : PSUnregisterPropertySchema(path.c_str());
}

// One call of the API: under the lock, an exception a failure.
template <typename F>
int serialised(F call)
{
    std::lock_guard lock(g_apiMutex);
    try {
        return call();
    } catch (...) {
        return 0;
    }
}

} // namespace

#define TESSIVO_EXPORT extern "C" __attribute__((visibility("default")))

TESSIVO_EXPORT int a()
{
    std::lock_guard lock(g_apiMutex);
    return moduleReady() ? HandlerCount : 0;
}

TESSIVO_EXPORT int b(int index, char* description, int descriptionSize, int* registered)
{
    std::lock_guard lock(g_apiMutex);
    try {
        const THandlerSlot* slot = slotAt(index);
        if (!slot || !moduleReady() || !registered)
            return 0;
        const QString text = QString::fromUtf8(slot->Description);
        if (QByteArray(slot->Description).size() >= descriptionSize || !description)
            return 0;
        const bool state = isRegistered(*slot);
        textOut(text, description, descriptionSize);
        *registered = state ? 1 : 0;
        return 1;
    } catch (...) {
        return 0;
    }
}

TESSIVO_EXPORT int c(int index, const char* libraryPath, const char16_t* fileClass)
{
    return serialised([&] { return registerOne(index, textIn(libraryPath), fileClass); });
}

TESSIVO_EXPORT int d(int index, const char16_t* fileClass)
{
    return serialised([&] { return unregisterOne(index, fileClass); });
}

TESSIVO_EXPORT int g(int, char* version, int versionSize)
{
    std::lock_guard lock(g_apiMutex);
    return textOut(GetFileVersionStr(QString()), version, versionSize) ? 1 : 0;
}

TESSIVO_EXPORT int k(const char* extension, std::uintptr_t root, const char* valueName, const char* value)
{
    return serialised([&] { return classValue(extension, root, valueName, value); });
}

TESSIVO_EXPORT int h(const char* extension, const char* valueName, const char* value)
{
    return k(extension, 0x80000001u, valueName, value);
}

TESSIVO_EXPORT int i(const char* extension, char* className, int classNameSize)
{
    std::lock_guard lock(g_apiMutex);
    const QString ext = textIn(extension);
    return textOut(ext.isEmpty() ? QString() : progIdOf(ext, LibraryRegistryView), className, classNameSize) ? 1 : 0;
}

TESSIVO_EXPORT int j(const char* extension, std::uintptr_t root, const char* valueName, const char* value)
{
    return serialised([&] { return systemAssociationValue(extension, root, valueName, value); });
}

TESSIVO_EXPORT int l(const char16_t* fileClass)
{
    std::lock_guard lock(g_apiMutex);
    if (!fileClass || !moduleReady() || HandlerCount <= hiPreviewHandler)
        return 0;
    try {
        RemovePreviewHandlerFromFileClass(QString::fromUtf16(fileClass));
        return 1;
    } catch (...) {
        return 0;
    }
}

TESSIVO_EXPORT int DeleteRegKey(const char* keyPath, std::uintptr_t hkey, int flags)
{
    std::lock_guard lock(g_apiMutex);
    const auto root = rootOf(hkey);
    const QString path = textIn(keyPath);
    const RegistryView view = (flags & 256) ? RegistryView::View64 : LibraryRegistryView;
    if (!root || path.isEmpty() || !isOurKey(*root, path, view) || !RegKey::exists(*root, path, view))
        return 0;
    return RegKey::remove(*root, path, true, view) ? 1 : 0;
}

TESSIVO_EXPORT int ExistsKey(const char* keyPath, std::uintptr_t hkey)
{
    std::lock_guard lock(g_apiMutex);
    const auto root = rootOf(hkey);
    return root && RegKey::exists(*root, textIn(keyPath), LibraryRegistryView) ? 1 : 0;
}

// rundll32's signature; the arguments are not used. 0 when the schema was
// registered, 1 when not.
TESSIVO_EXPORT int InstallPropertySchema(void*, void*, const char*, int)
{
    std::lock_guard lock(g_apiMutex);
    return SUCCEEDED(setPropertySchemaRegistration(true)) ? 0 : 1;
}

// The property system's result: 0 when the schema was unregistered.
TESSIVO_EXPORT int UninstallPropertySchema(void*, void*, const char*, int)
{
    std::lock_guard lock(g_apiMutex);
    return int(setPropertySchemaRegistration(false));
}

TESSIVO_EXPORT int InstallProSch(void*, void*)
{
    std::lock_guard lock(g_apiMutex);
    return SUCCEEDED(setPropertySchemaRegistration(true)) ? 1 : 0;
}

// LoadMenuIcon(group, size, pixels, pixelCount, width, height): the menu icon
// resource group (100-123) at size x size pixels as LoadIconScaled makes it,
// a premultiplied 32-bit bitmap row by row into pixels (pixelCount entries).
// 0 and nothing written when the group has no such image or the buffer is
// too small.
TESSIVO_EXPORT int LoadMenuIcon(int group, int size, std::uint32_t* pixels, int pixelCount, int* width, int* height)
{
    try {
        if (size < 1 || size > 256 || !pixels || !width || !height)
            return 0;
        const QImage bitmap = IconToBitmapPARGB32(
            LoadIconScaled(QStringLiteral(":/shellext32/icons/%1.ico").arg(group), size))
                                  .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (bitmap.isNull() || qint64(bitmap.width()) * bitmap.height() > pixelCount)
            return 0;
        for (int y = 0; y < bitmap.height(); ++y)
            std::memcpy(pixels + qint64(y) * bitmap.width(), bitmap.constScanLine(y), size_t(bitmap.width()) * 4);
        *width = bitmap.width();
        *height = bitmap.height();
        return 1;
    } catch (...) {
        return 0;
    }
}
