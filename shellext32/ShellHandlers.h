#pragma once
// The handler data module of the 32-bit shell library: the configuration
// every handler shares (feature switches, menu and property-handler options,
// the metadata fields and their property keys), the feature check, the
// selection filter and the configuration reload.
//
// The configuration is an immutable snapshot: ReloadConfiguration builds a
// new one aside and swaps it in, and a reader keeps the snapshot it took for
// as long as it needs it, so a reload on another thread never changes what a
// handler is reading. The facts about a selection belong to the request that
// filtered it and are returned to it.

#include "core/config/ConfigurationMan.h"
#include "platform/propsys/PropVariant.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace tessivo {

class TPDFMetadataFieldsList;
class TEasyContextMenuItem;

// Number of the standard property columns ahead of the custom fields.
inline constexpr int StandardPropertyKeyCount = 11;

// The kinds of files a selection holds (bit set).
enum TSelectionKind : uint8_t {
    skPDF = 2,          // a PDF file
    skImage = 4,        // an extension of the image list (GetWICImageExtensions)
    skConvertible = 8,  // an extension of ConvertibleExtensions
};
// Files the program can turn into PDF beside the decoded pictures.
inline constexpr const char* ConvertibleExtensions = ".gif.tiff.tif.cbz.cbr.epub.mobi.xps.oxps.docx.pptx.xlsx.";
// The PDF filter: keeps PDF files only.
inline constexpr const char* PDFFilter = ".pdf.";

// What FilterSelection found out about one selection.
struct TSelectionFacts {
    uint8_t Kinds = 0;     // TSelectionKind bits
    uint8_t SelClass = 0;  // 1: the first kept entry is a PDF; 2: an image; 0: other or none
    QString FirstExt;      // lower case with its dot; empty when nothing was kept
    bool FolderFound = false;
};

// The configuration monitor thread: running, not started while the manager
// holds its lock, or none (the settings folder cannot be watched).
enum class TMonitorState { None, SuppressedByManager, Running };

// One configuration, as read by one reload.
class TShellExtConfig {
public:
    TShellExtConfig();
    ~TShellExtConfig();
    TShellExtConfig(const TShellExtConfig&) = delete;
    TShellExtConfig& operator=(const TShellExtConfig&) = delete;

    TFeatureSet Features = ~TFeatureSet(0);   // bit n: feature n on
    bool ShowScriptsInMainMenu = false;
    bool KeepModifiedDate = false;
    bool CacheMetadata = false;
    std::unique_ptr<TPDFMetadataFieldsList> Fields; // 9 standard fields, then the custom ones
    int CustomCount = 0;
    // One per column: the 11 standard properties, then one per custom field;
    // empty where the property catalogue lacks the mapped name.
    std::vector<std::optional<PROPERTYKEY>> PropertyKeys;
    // The menu template of this configuration (root: the handler's root
    // item); each request works on a copy.
    std::shared_ptr<const TEasyContextMenuItem> Menu;

    // The infotip options, read on first use from this configuration on.
    const TInfoTipOpt& InfoTipOptions() const;
    bool InfoTipOptionsLoaded() const { return infoTipLoaded_.load(); }

private:
    mutable std::once_flag infoTipOnce_;
    mutable std::atomic<bool> infoTipLoaded_{false};
    mutable TInfoTipOpt infoTip_;
};

class TCfgChangeMonitorThread;

class TShellExtDataModule {
public:
    // DataModuleCreate: reloads, then starts the monitor thread unless the
    // manager holds its lock. The destructor stops and joins the thread.
    TShellExtDataModule();
    ~TShellExtDataModule();
    TShellExtDataModule(const TShellExtDataModule&) = delete;
    TShellExtDataModule& operator=(const TShellExtDataModule&) = delete;

    // The configuration in force; hold it while reading.
    std::shared_ptr<const TShellExtConfig> Config() const;
    // Builds the configuration anew from the settings and puts it in force.
    void ReloadConfiguration();
    TMonitorState Monitor() const { return monitor_; }

    // Prunes list in place to the entries kept (files whose extension is in
    // filter, or every file when filter is empty; folders only when
    // keepFolders) and returns their number; facts describes what was kept.
    // It uses no state of the data module: the job writers call it without one.
    static int FilterSelection(QStringList& list, const QString& filter, bool keepFolders, TSelectionFacts& facts);
    // The position of key among the property keys of the configuration; -1
    // when it is not there.
    int IndexOfPropertyKey(const PROPERTYKEY& key) const;

    // True when feature bit is switched on: from the settings anew when fresh
    // is set or no data module exists, else from the configuration in force.
    // When it is off, message (when given) receives the translated refusal,
    // and with showBox it is shown as an error box.
    static bool CheckFeature(int bit, bool fresh, bool showBox, QString* message = nullptr);

    // Data modules made so far in this process (tests).
    static int CreatedCount();

private:
    mutable std::mutex configMutex_;
    std::shared_ptr<const TShellExtConfig> config_;
    std::mutex reloadMutex_;
    TMonitorState monitor_ = TMonitorState::None;
    std::unique_ptr<TCfgChangeMonitorThread> monitorThread_;
};

// The refusal of a switched-off feature, untranslated.
inline constexpr const char* FeatureRefusedText = "You don't have permissions to execute this operation";

// `e`: makes the data module unless one exists. `f`: frees it.
void CreateShellExtDataModule();
void FreeShellExtDataModule();
// The data module, or null before `e` and after `f`.
std::shared_ptr<TShellExtDataModule> ShellExtDataModule();

// Guards the process's translator between the configuration reload (which
// may load another language) and the texts translated on other threads.
std::shared_mutex& LibraryTranslatorLock();

} // namespace tessivo
