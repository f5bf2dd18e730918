/*
 * Loads and saves the program's options in the registry and finds the data files that belong to
 * it. The option loaders set defaults first and then lay the stored values over them, so a missing
 * key, a missing value or a registry exception still leaves every option set. They read through a
 * key path that can carry an infix, while the savers write through one without it. The image
 * extension list is cached behind a mutex, and the installation check compares a file's time stamp
 * with a stored number.
 */
#include "core/config/ConfigurationMan.h"

#include "core/base/Registry.h"
#include "core/base/SystemRoutines.h"
#include "core/config/ProgramPaths.h"

#include <QDateTime>
#include <QFileInfo>
#include <mutex>

namespace tessivo {

// The position of a name is its bit number in a TFeatureSet, and the name is also the registry
// value that LoadFeaturesState reads. Reordering the list would tie stored switches to other bits:
// "ChangeSettings" at index 4 is bit 0x10.
const std::array<const char*, FeatureCount> FeatureNames = {
    "Anonymize", "Insert", "Attachments", "AttachmentsEdit", "ChangeSettings",
    "CreateEditPDFPackage", "DeletePages", "EditMetadata", "ExtractText", "Merge", "Rename",
    "Rotate", "SetOpenOptions", "SetResetSecurity", "Split", "Stamp", "AddSignature",
    "FindDuplicates", "MyScripts", "ExtractImages", "CheckForUpdates", "DocumentJS",
    "OptimizeImages"};

const std::array<const char*, 12> StandardInfoFieldCaptions = {
    "Title", "Subject", "Author", "Keywords", "Creator", "Producer", "Creation Date",
    "Modification Date", "Pages", "Attachments list", "Security restrictions summary", "Version"};

const std::array<const char*, 8> SummaryInfoFieldNames = {
    "Title", "Subject", "Category", "Keywords", "Comments", "Source", "Author", "Revision Number"};

const std::array<const char*, 3> FilePropertyNames = {"Size", "Creation Date", "Modification Date"};

// Captions and order differ from StandardInfoFieldCaptions ("PDF Creator" against "Creator",
// "Pages" at index 9 against 8), so an index into one list does not fit the other.
const std::array<TPropsRec, 11> StandardPropertyMap = {{
    {"Title", u"System.Title"},
    {"Subject", u"System.Subject"},
    {"Author", u"System.Author"},
    {"Keywords", u"System.Keywords"},
    {"PDF Creator", u"PDFTessivo.PDF.Creator"},
    {"PDF Producer", u"PDFTessivo.PDF.Producer"},
    {"PDF Creation Date", u"PDFTessivo.PDF.CreationDate"},
    {"PDF Modification Date", u"PDFTessivo.PDF.ModDate"},
    {"PDF Security", u"PDFTessivo.PDF.Security"},
    {"Pages", u"System.Document.PageCount"},
    {"Version", u"System.FileVersion"},
}};

// Returns a reference, so callers set the infix by assigning to it. While it is not empty, the
// option loaders read a different key from the one the savers write.
QString& SettingsKeyInfix()
{
    static QString infix;
    return infix;
}

namespace {

const char* kInfoTipKey = "Options\\PDFInfoTip";
const char* kContextMenuKey = "Options\\PDFContextMenu";
const char* kInfoEditKey = "Options\\InfoEdit";
const char* kPropertyHandlerKey = "Options\\PropertyHandler";

// Nothing puts a separator between the pieces, and the sub keys begin without one, so a non-empty
// infix has to end with a backslash.
QString readerKey(const char* sub) { return QLatin1String(RegistryRoot) + SettingsKeyInfix() + sub; }
QString writerKey(const char* sub) { return QLatin1String(RegistryRoot) + sub; }

// Guards wicCache, which may be touched only while this is held.
std::mutex g_wicMutex;
QString& wicCache()
{
    static QString c;
    return c;
}

// Each extension stands between two dots, the last one included, because MatchesExtensionList
// looks for the extension with a dot on both sides.
const char* kBuiltInWicExtensions = ".bmp.gif.jpg.jpeg.png.tif.tiff.cbr.cbz.cb7.cbt.jp2.jpf.jpc.j2k.jpx.";

// Reads a Boolean as the registry class does: only an integer value counts.
bool readBoolIfPresent(TRegistry& reg, const QString& name, bool& out)
{
    // An absent value leaves out as it was, which is how the callers' defaults survive.
    if (!reg.ValueExists(name))
        return false;
    out = reg.ReadBool(name);
    return true;
}

} // namespace

// The extension comes with its leading dot. The added closing dot forces a whole match: ".tif" is
// looked up as ".tif." and so does not match ".tiff.". An empty extension matches only a list that
// holds two dots in a row.
bool MatchesExtensionList(const QString& extension, const QString& list)
{
    if (extension.isEmpty())
        return list.contains(QLatin1String(".."));
    return list.contains(extension + QLatin1Char('.'), Qt::CaseInsensitive);
}

QString GetWICImageExtensions()
{
    std::lock_guard<std::mutex> lock(g_wicMutex);
    QString& cache = wicCache();
    // An empty cache means not loaded yet. The built-in list makes the filled cache non-empty, so
    // the registry is read once until a reset, even when nothing was stored.
    if (!cache.isEmpty())
        return cache;
    QString stored;
    try {
        TRegistry reg(false);
        if (reg.OpenKeyReadOnly(QLatin1String(RegistryRoot) + "PDFTools\\Merge"))
            stored = reg.ReadString("WICImgFileExts");
    } catch (const ERegistryException&) {
    }
    // The built-in list opens with a dot, which closes the last stored extension: ".webp" becomes
    // ".webp.bmp.gif" and so on, and ".webp." is found.
    cache = stored + QLatin1String(kBuiltInWicExtensions);
    return cache;
}

// An empty text is ignored, so a stored list cannot be blanked this way. The cache is not touched:
// a new list shows up after ResetWICImageExtensionsCache.
void SaveWICImageExtensions(const QString& extensions)
{
    if (extensions.isEmpty())
        return;
    try {
        TRegistry reg;
        if (reg.OpenKey(QLatin1String(RegistryRoot) + "PDFTools\\Merge", true))
            reg.WriteString("WICImgFileExts", extensions);
    } catch (const ERegistryException&) {
    }
}

void ResetWICImageExtensionsCache()
{
    std::lock_guard<std::mutex> lock(g_wicMutex);
    wicCache().clear();
}

// Packs the local modification time as a DOS date and time, in steps of two seconds. 2024-03-15
// 14:30:20 gives date 44<<9|3<<5|15 = 0x586F and time 14<<11|30<<5|10 = 0x73CA, together
// 0x586F73CA. Returns -1 for anything that is not a file.
int32_t FileAgeStamp(const QString& fileName)
{
    const QFileInfo fi(fileName);
    if (!fi.isFile())
        return -1;
    const QDateTime t = fi.lastModified().toLocalTime();
    const QDate d = t.date();
    const QTime tm = t.time();
    // The year has seven bits, 0 to 127 counted from 1980. Years from 2044 on set the sign bit, so
    // callers must test for -1 and not for a negative result.
    if (d.year() < 1980 || d.year() > 2107)
        return -1;
    const uint32_t date = uint32_t((d.year() - 1980) << 9 | d.month() << 5 | d.day());
    const uint32_t time = uint32_t(tm.hour() << 11 | tm.minute() << 5 | tm.second() / 2);
    return int32_t(date << 16 | time);
}

// The installation counts as fresh when the stored insDate is missing or differs from the stamp of
// the file beside the module. The new stamp is then stored, so the next call reports false. A
// missing file has the stamp -1, which is stored and compared like any other. The result is false
// when there is no user data folder or the registry fails.
bool CheckInstallation(bool& freshInstallation)
{
    if (GetUserDataFolder().isEmpty())
        return false;
    freshInstallation = true;
    const int32_t age = FileAgeStamp(GetModuleFolderFileName("unins000.dat"));
    try {
        TRegistry reg;
        if (reg.OpenKey(QLatin1String(RegistryRoot), false) && reg.ValueExists("insDate"))
            freshInstallation = reg.ReadInteger("insDate") != age;
        reg.CloseKey();
        if (freshInstallation) {
            if (!reg.OpenKey(QLatin1String(RegistryRoot), true))
                return false;
            reg.WriteInteger("insDate", age);
        }
    } catch (const ERegistryException&) {
        return false;
    }
    return true;
}

// Returns false only when the key opens in neither root. A registry exception still returns true,
// with the defaults for whatever had not been read by then.
bool LoadInfoTipSettings(TInfoTipOpt& opt, int customFieldCount)
{
    opt.Fields.fill(true);
    opt.CustomFields.assign(size_t(std::max(0, customFieldCount)), true);
    opt.ShowUpperCased = false;
    try {
        TRegistry reg(false);
        const QString key = readerKey(kInfoTipKey);
        bool opened = reg.OpenKeyReadOnly(key);
        // The machine's key is a fallback for the whole key: once the first root's key opens,
        // values missing there are not looked up in the machine root.
        if (!opened) {
            reg.SetRootKey(RootKey::LocalMachine);
            opened = reg.OpenKeyReadOnly(key);
        }
        if (!opened)
            return false;
        if (reg.ValueExists("InfoFields")) {
            const QByteArray b = reg.ReadBinaryData("InfoFields");
            if (b.size() != InfoTipFieldCount)
                return true; // the rest stays unread
            for (int i = 0; i < InfoTipFieldCount; ++i)
                opt.Fields[size_t(i)] = b[i] != 0;
        }
        readBoolIfPresent(reg, "ShowUpperCased", opt.ShowUpperCased);
        if (reg.ValueExists("CustomInfoFields")) {
            const QByteArray b = reg.ReadBinaryData("CustomInfoFields");
            // Stored and current counts may differ. With three custom fields, two stored bytes
            // leave the third field true, and bytes beyond the third are ignored.
            for (int i = 0; i < b.size() && i < customFieldCount; ++i)
                opt.CustomFields[size_t(i)] = b[i] != 0;
        }
        return true;
    } catch (const ERegistryException&) {
        return true;
    }
}

// Stores one byte, 0 or 1, for each field in order, the form LoadInfoTipSettings reads. Like the
// other option savers it swallows registry exceptions and reports nothing, so the caller cannot
// tell that a save failed.
void SaveInfoTipSettings(const TInfoTipOpt& opt)
{
    try {
        TRegistry reg;
        if (!reg.OpenKey(writerKey(kInfoTipKey), true))
            return;
        QByteArray fields;
        for (bool f : opt.Fields)
            fields += char(f ? 1 : 0);
        reg.WriteBinaryData("InfoFields", fields);
        reg.WriteBool("ShowUpperCased", opt.ShowUpperCased);
        QByteArray custom;
        for (bool f : opt.CustomFields)
            custom += char(f ? 1 : 0);
        reg.WriteBinaryData("CustomInfoFields", custom);
    } catch (const ERegistryException&) {
    }
}

void LoadContextMenuSettings(TContextMenuOpt& opt)
{
    // Enabled is not read from the registry; it is true after each load.
    opt.Enabled = true;
    opt.ShowScriptsInMainMenu = false;
    try {
        TRegistry reg(false);
        if (reg.OpenKeyReadOnly(readerKey(kContextMenuKey)))
            readBoolIfPresent(reg, "ShowScriptsInMainMenu", opt.ShowScriptsInMainMenu);
    } catch (const ERegistryException&) {
    }
}

void SaveContextMenuSettings(const TContextMenuOpt& opt)
{
    try {
        TRegistry reg;
        if (reg.OpenKey(writerKey(kContextMenuKey), true))
            reg.WriteBool("ShowScriptsInMainMenu", opt.ShowScriptsInMainMenu);
    } catch (const ERegistryException&) {
    }
}

void LoadInfoEditSettings(TInfoEditOpt& opt)
{
    opt.KeepModifiedDate = false;
    opt.MaxNumOfEntries = 10;
    try {
        TRegistry reg(false);
        if (reg.OpenKeyReadOnly(readerKey(kInfoEditKey))) {
            readBoolIfPresent(reg, "KeepModifiedDate", opt.KeepModifiedDate);
            if (reg.ValueExists("MaxNumOfEntries"))
                opt.MaxNumOfEntries = reg.ReadInteger("MaxNumOfEntries");
        }
    } catch (const ERegistryException&) {
    }
    // Stands after the catch so that it covers each way through: a stored 0 becomes 1 and a stored
    // 500 becomes 100.
    opt.MaxNumOfEntries = std::clamp(opt.MaxNumOfEntries, 1, 100);
}

void SaveInfoEditSettings(const TInfoEditOpt& opt)
{
    try {
        TRegistry reg;
        if (!reg.OpenKey(writerKey(kInfoEditKey), true))
            return;
        reg.WriteBool("KeepModifiedDate", opt.KeepModifiedDate);
        reg.WriteInteger("MaxNumOfEntries", opt.MaxNumOfEntries);
    } catch (const ERegistryException&) {
    }
}

void LoadPropertyHandlerSettings(TPropertyHandlerOpt& opt)
{
    opt.KeepModifiedDate = false;
    opt.CacheMetadata = false;
    try {
        TRegistry reg(false);
        if (reg.OpenKeyReadOnly(readerKey(kPropertyHandlerKey))) {
            readBoolIfPresent(reg, "KeepModifiedDate", opt.KeepModifiedDate);
            readBoolIfPresent(reg, "CacheMetadata", opt.CacheMetadata);
        }
    } catch (const ERegistryException&) {
    }
}

void SavePropertyHandlerSettings(const TPropertyHandlerOpt& opt)
{
    try {
        TRegistry reg;
        // CacheMetadata is not written, so a value already in the key stays as it was.
        if (reg.OpenKey(writerKey(kPropertyHandlerKey), true))
            reg.WriteBool("KeepModifiedDate", opt.KeepModifiedDate);
    } catch (const ERegistryException&) {
    }
}

// Starts with all features on and clears a bit for each one switched off in the machine root; the
// user's own root has no say. A stored 0 for "Merge", index 9, clears 0x200.
TFeatureSet LoadFeaturesState()
{
    TFeatureSet set = (1u << FeatureCount) - 1;
    try {
        TRegistry reg(false);
        reg.SetRootKey(RootKey::LocalMachine);
        if (reg.OpenKeyReadOnly(readerKey("Options\\FeaturesState"))) {
            for (int i = 0; i < FeatureCount; ++i) {
                const QString name = QLatin1String(FeatureNames[size_t(i)]);
                // The type is tested first, so ReadInteger sees nothing but a DWORD. A missing
                // value, another type or a nonzero number leaves the feature on.
                if (reg.GetDataType(name) == RegType::DWord && reg.ReadInteger(name) == 0)
                    set &= ~(1u << i);
            }
        }
    } catch (const ERegistryException&) {
    }
    return set;
}

QString GetModuleFileNameString() { return GetModulePath(); }

// Builds the path from the module's own folder, not the working directory, and does not check that
// the file exists.
QString GetModuleFolderFileName(const QString& fileName)
{
    return QFileInfo(GetModulePath()).absolutePath() + '/' + fileName;
}

QString GetModuleFolderFile(const QString& fileName)
{
    const QString p = GetModuleFolderFileName(fileName);
    return QFileInfo::exists(p) ? p : QString();
}

// A user's copy hides one from an add-on, which in turn hides the one beside the module. When none
// exists the user path comes back, so a result that is not empty does not prove that the file is
// there.
QString LocateDataFile(const QString& fileName)
{
    const QString user = GetUserDataFolder() + fileName;
    if (QFileInfo::exists(user))
        return user;
    // Data add-ons the user installed come next, then the program's own.
    if (const QString addOns = GetAddOnFolder(); !addOns.isEmpty() && QFileInfo::exists(addOns + fileName))
        return addOns + fileName;
    const QString beside = GetModuleFolderFile(fileName);
    return beside.isEmpty() ? user : beside;
}

} // namespace tessivo
