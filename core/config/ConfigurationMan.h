#pragma once
// Options of the shell features kept in the settings store, shared by the
// program and the extension libraries; the installation check; locating data
// files in the per-user folder or beside the program.

#include <QString>
#include <array>
#include <cstdint>
#include <vector>

namespace tessivo {

inline constexpr const char* RegistryRoot = "\\Software\\PDFTessivo\\";

// Between the root and the "Options" keys while a backup is being restored
// ("Backup\"); empty otherwise. Writers never use it.
QString& SettingsKeyInfix();

inline constexpr int FeatureCount = 23;
extern const std::array<const char*, FeatureCount> FeatureNames;
enum Feature : int {
    ftAnonymize, ftInsert, ftAttachments, ftAttachmentsEdit, ftChangeSettings,
    ftCreateEditPDFPackage, ftDeletePages, ftEditMetadata, ftExtractText, ftMerge, ftRename,
    ftRotate, ftSetOpenOptions, ftSetResetSecurity, ftSplit, ftStamp, ftAddSignature,
    ftFindDuplicates, ftMyScripts, ftExtractImages, ftCheckForUpdates, ftDocumentJS,
    ftOptimizeImages,
};
using TFeatureSet = uint32_t; // bit n: feature n switched on

extern const std::array<const char*, 12> StandardInfoFieldCaptions;
extern const std::array<const char*, 8> SummaryInfoFieldNames;
extern const std::array<const char*, 3> FilePropertyNames;
struct TPropsRec {
    const char* Caption;
    const char16_t* CanonicalName;
};
extern const std::array<TPropsRec, 11> StandardPropertyMap;

inline constexpr int InfoTipFieldCount = 23;
struct TInfoTipOpt {
    std::array<bool, InfoTipFieldCount> Fields{};
    std::vector<bool> CustomFields;
    bool ShowUpperCased = false;
};

struct TContextMenuOpt {
    bool Enabled = true; // always set, never stored
    bool ShowScriptsInMainMenu = false;
};

struct TInfoEditOpt {
    bool KeepModifiedDate = false;
    int32_t MaxNumOfEntries = 10;
};

struct TPropertyHandlerOpt {
    bool KeepModifiedDate = false;
    bool CacheMetadata = false;
};

// True when extension (with its dot) followed by "." occurs in list (a run
// of extensions, each with its leading dot and a closing one: ".pdf.tif."),
// without regard to case; an empty extension only matches a list with two
// dots in a row. The list is taken as given. Both shell libraries filter
// selections and script items with it.
bool MatchesExtensionList(const QString& extension, const QString& list);

QString GetWICImageExtensions();
void SaveWICImageExtensions(const QString& extensions);
// Forgets the cached extension list (tests; a new settings root).
void ResetWICImageExtensionsCache();

// False when the per-user data folder or the installation stamp cannot be
// had; freshInstallation tells whether the installer's data file changed
// since the last start.
bool CheckInstallation(bool& freshInstallation);

bool LoadInfoTipSettings(TInfoTipOpt& opt, int customFieldCount);
void SaveInfoTipSettings(const TInfoTipOpt& opt);
void LoadContextMenuSettings(TContextMenuOpt& opt);
void SaveContextMenuSettings(const TContextMenuOpt& opt);
void LoadInfoEditSettings(TInfoEditOpt& opt);
void SaveInfoEditSettings(const TInfoEditOpt& opt);
void LoadPropertyHandlerSettings(TPropertyHandlerOpt& opt);
void SavePropertyHandlerSettings(const TPropertyHandlerOpt& opt);
TFeatureSet LoadFeaturesState();

QString LocateDataFile(const QString& fileName);
QString GetModuleFolderFile(const QString& fileName);
// The same path whether or not the file exists.
QString GetModuleFolderFileName(const QString& fileName);
QString GetModuleFileNameString();

// Packed local date and time of a file's modification as the class library's
// file age gives it; -1 when the file is missing.
int32_t FileAgeStamp(const QString& fileName);

} // namespace tessivo
