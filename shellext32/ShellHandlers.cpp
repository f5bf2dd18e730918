/*
 * Keeps the process's shared handler data module and builds the configuration snapshots it hands
 * out. buildConfig reads the settings into a new TShellExtConfig, ReloadConfiguration swaps it in,
 * and readers work on the shared pointer that Config() gave them. The constructor and the monitor
 * thread's callback both reload. g_moduleMutex guards the module pointer, reloadMutex_ puts
 * reloads in a row, configMutex_ covers only the swap and the copy of the snapshot pointer, and
 * LibraryTranslatorLock() is held exclusively while the translator reloads.
 */
#include "shellext32/ShellHandlers.h"

#include "core/config/ConfigSignal.h"
#include "shellext32/ConfigMonitor.h"

#include "shellext32/ContextMenu.h"

#include "core/config/ConfigurationMan.h"
#include "core/base/Messages.h"
#include "shell/props/MetadataPropertyStore.h"
#include "core/files/FileUtils.h"
#include "core/ui/Dialogs.h"
#include "core/ui/Translator.h"
#include "pdf/content/metadata/CustomFieldsSettings.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "platform/propsys/PropSys.h"
#include "platform/system/IndexerHost.h"

#include <type_traits>

namespace tessivo {

namespace {

std::atomic<int> g_created{0};

// Plain data with no destructor of its own: the library frees the module
// itself when it unloads, which at the process's exit comes after the static
// objects are gone.
std::mutex g_moduleMutex;
std::shared_ptr<TShellExtDataModule>* g_module = nullptr;
static_assert(std::is_trivially_destructible_v<std::mutex>);

// The library's texts go through the process's translator, under the lock
// that a reload takes while it may load another language.
void installTranslation()
{
    // The handler takes the shared lock itself, so a thread holding LibraryTranslatorLock()
    // exclusively must not translate through it: std::shared_mutex is not recursive.
    static std::once_flag once;
    std::call_once(once, [] {
        SetTranslateHandler([](const QString& text) {
            std::shared_lock lock(LibraryTranslatorLock());
            return Translator().Lookup(text, QString(), QString());
        });
    });
}

// The extension of an entry (a folder too, by its name), lower case with its dot.
QString entryExtension(const QString& entry)
{
    // A trailing slash would hide a folder's extension: "Old.PDF/" gives ".pdf". The size check
    // keeps a lone "/" from becoming empty.
    QString name = entry;
    while (name.size() > 1 && name.endsWith(QLatin1Char('/')))
        name.chop(1);
    return ExtractFileExtW(name).toLower();
}

uint8_t kindsOf(const QString& ext, const QString& imageExtensions)
{
    if (ext == QLatin1String(".pdf"))
        return skPDF;
    uint8_t kinds = 0;
    // The two lists may overlap, so the bits add up: a ".tif" that is also in the image list gives
    // 4 | 8 = 12.
    if (MatchesExtensionList(ext, imageExtensions))
        kinds |= skImage;
    if (MatchesExtensionList(ext, QLatin1String(ConvertibleExtensions)))
        kinds |= skConvertible;
    return kinds;
}

std::shared_ptr<const TShellExtConfig> buildConfig()
{
    auto config = std::make_shared<TShellExtConfig>();
    TContextMenuOpt menu;
    LoadContextMenuSettings(menu);
    config->ShowScriptsInMainMenu = menu.ShowScriptsInMainMenu;
    TPropertyHandlerOpt props;
    LoadPropertyHandlerSettings(props);
    config->KeepModifiedDate = props.KeepModifiedDate;
    config->CacheMetadata = props.CacheMetadata;
    {
        std::unique_lock lock(LibraryTranslatorLock());
        TTranslator& t = Translator();
        t.SetDPIScaling(true);
        t.ReloadFromRegistry(QLatin1String(TranslatorKey));
    }
    config->Features = LoadFeaturesState();
    {
        std::unique_ptr<TEasyContextMenuItem> menu = CreateMenuTemplateTree();
        RebuildScriptItems(*menu, config->Features, config->ShowScriptsInMainMenu);
        UpdateMenuItems(*menu, config->Features);
        config->Menu = std::move(menu);
    }
    // In the indexer's host only the machine-wide definitions count.
    const bool machineOnly = platform::IsIndexerHost();
    config->Fields = CreateMetadataFieldsList(machineOnly);
    config->CustomCount = std::max(0, config->Fields->Count() - config->Fields->StandardFieldCount());
    QStringList map;
    LoadPropertiesMap(map, *config->Fields, config->Fields->StandardFieldCount(), machineOnly);
    // One slot per column, empty at first: 2 custom fields make 2 + 11 = 13. A name that cannot be
    // resolved leaves its slot empty instead of moving the later ones, so positions keep matching
    // the columns.
    config->PropertyKeys.assign(size_t(config->CustomCount + StandardPropertyKeyCount), std::nullopt);
    for (int i = 0; i < map.size() && size_t(i) < config->PropertyKeys.size(); ++i) {
        // The name follows the first '='; without one, indexOf gives -1 and mid(0) takes the whole
        // entry.
        const QString name = map[i].mid(map[i].indexOf(QLatin1Char('=')) + 1);
        PROPERTYKEY key;
        if (SUCCEEDED(PSGetPropertyKeyFromName(reinterpret_cast<LPCWSTR>(name.utf16()), &key)))
            config->PropertyKeys[size_t(i)] = key;
    }
    return config;
}

} // namespace

std::shared_mutex& LibraryTranslatorLock()
{
    static std::shared_mutex m;
    return m;
}

// Defined here, where TPDFMetadataFieldsList is a complete type: the header only declares it, and
// the unique_ptr member must be able to destroy it.
TShellExtConfig::TShellExtConfig() = default;
TShellExtConfig::~TShellExtConfig() = default;

const TInfoTipOpt& TShellExtConfig::InfoTipOptions() const
{
    // Concurrent first callers wait for one load. It needs CustomCount, which buildConfig sets
    // before the snapshot is shared; if the load throws, the flag stays unset and the next call
    // tries again.
    std::call_once(infoTipOnce_, [this] {
        LoadInfoTipSettings(infoTip_, CustomCount);
        infoTipLoaded_.store(true);
    });
    return infoTip_;
}

TShellExtDataModule::TShellExtDataModule()
{
    ++g_created;
    installTranslation();
    // The first snapshot must be in place before the monitor thread starts, as its callback reads
    // Config() without a null check.
    ReloadConfiguration();
    // While the manager initialises the library it holds its lock, and such a
    // module watches no settings changes.
    if (TManagerInitLock::IsHeld()) {
        monitor_ = TMonitorState::SuppressedByManager;
        ReportMonitor(R"({"monitor":"suppressed"})");
        return;
    }
    monitorThread_ = std::make_unique<TCfgChangeMonitorThread>([this] {
        ReloadConfiguration();
        return quint32(Config()->Features);
    });
    monitor_ = monitorThread_->Running() ? TMonitorState::Running : TMonitorState::None;
    ReportMonitor(monitor_ == TMonitorState::Running ? R"({"monitor":"running"})" : R"({"monitor":"none"})");
}

TShellExtDataModule::~TShellExtDataModule()
{
    // No reload may run on a module that is going.
    monitorThread_.reset();
}

int TShellExtDataModule::CreatedCount() { return g_created.load(); }

std::shared_ptr<const TShellExtConfig> TShellExtDataModule::Config() const
{
    std::lock_guard lock(configMutex_);
    return config_;
}

void TShellExtDataModule::ReloadConfiguration()
{
    // One reload at a time, so that the last one started is the one in force.
    std::lock_guard reload(reloadMutex_);
    // The build runs outside configMutex_, so readers are not held up by it. After the swap, fresh
    // holds the old snapshot and lets go of it after configMutex_ is released, since lock is
    // destroyed first.
    std::shared_ptr<const TShellExtConfig> fresh = buildConfig();
    std::lock_guard lock(configMutex_);
    config_.swap(fresh);
}

// With the filter ".pdf.", the list "a.pdf", "b.docx" becomes "a.pdf" with Kinds 2, SelClass 1 and
// result 1. Kinds gathers every kept entry, while SelClass and FirstExt look at the first one
// only, so the order of the list matters.
int TShellExtDataModule::FilterSelection(QStringList& list, const QString& filter, bool keepFolders,
                                         TSelectionFacts& facts)
{
    facts = TSelectionFacts();
    const QString images = GetWICImageExtensions();
    QStringList kept;
    for (const QString& entry : std::as_const(list)) {
        const QString ext = entryExtension(entry);
        bool keep;
        if (IsFolderW(entry)) {
            keep = keepFolders;
            if (keep)
                facts.FolderFound = true;
        } else {
            keep = filter.isEmpty() || MatchesExtensionList(ext, filter);
        }
        if (!keep)
            continue;
        kept << entry;
        facts.Kinds |= kindsOf(ext, images);
    }
    list = kept;
    if (list.isEmpty())
        return 0;
    facts.FirstExt = entryExtension(list.first());
    if (facts.FirstExt == QLatin1String(".pdf"))
        facts.SelClass = 1;
    else if (MatchesExtensionList(facts.FirstExt, images))
        facts.SelClass = 2;
    return int(list.size());
}

int TShellExtDataModule::IndexOfPropertyKey(const PROPERTYKEY& key) const
{
    const auto config = Config();
    if (!config)
        return -1;
    // Slots 0 to 10 are the standard columns and 11 is the first custom field; empty slots are
    // passed over.
    for (size_t i = 0; i < config->PropertyKeys.size(); ++i)
        if (config->PropertyKeys[i] && *config->PropertyKeys[i] == key)
            return int(i);
    return -1;
}

bool TShellExtDataModule::CheckFeature(int bit, bool fresh, bool showBox, QString* message)
{
    TFeatureSet features;
    const auto module = ShellExtDataModule();
    if (fresh || !module)
        features = LoadFeaturesState();
    else
        features = module->Config()->Features;
    // A bit outside 0..31 counts as off; the range test also keeps negative and too large counts
    // out of the shift.
    if (bit >= 0 && bit < 32 && (features & (TFeatureSet(1) << bit)))
        return true;
    installTranslation();
    const QString text = TranslateText(QLatin1String(FeatureRefusedText));
    // The box takes precedence: message is filled only when showBox is false.
    if (showBox)
        TaskMessageDlg(TranslateText(QStringLiteral("Error")), QString(), text, mtError, mbOK,
                       {TranslateText(QStringLiteral("OK"))});
    else if (message)
        *message = text;
    return false;
}

void CreateShellExtDataModule()
{
    std::lock_guard lock(g_moduleMutex);
    // The constructor runs under g_moduleMutex, so nothing it calls on this thread may use
    // ShellExtDataModule(), which takes the same lock.
    if (!g_module)
        g_module = new std::shared_ptr<TShellExtDataModule>(std::make_shared<TShellExtDataModule>());
}

void FreeShellExtDataModule()
{
    // Declared outside the locked block, so that if this is the last reference the module is
    // destroyed after the mutex is released; its destructor has to wait for the monitor thread to
    // stop.
    std::shared_ptr<TShellExtDataModule> gone;
    {
        std::lock_guard lock(g_moduleMutex);
        if (!g_module)
            return;
        gone = std::move(*g_module);
        delete g_module;
        g_module = nullptr;
    }
}

std::shared_ptr<TShellExtDataModule> ShellExtDataModule()
{
    // The copy keeps the module alive for the caller even when it is freed meanwhile.
    std::lock_guard lock(g_moduleMutex);
    return g_module ? *g_module : nullptr;
}

} // namespace tessivo
