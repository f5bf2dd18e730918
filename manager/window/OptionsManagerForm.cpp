/*
 * Edits the manager's settings in one window and applies them in two ways: handler registration
 * and the property schema go to a worker process, the rest is written from here. FBase holds the
 * values last read or applied. CheckChanges compares the controls with it and switches Apply,
 * whose enabled state also tells FormCloseQuery that edits are pending. RunOptionsManager makes
 * the window. Its constructor builds and fills the controls, and the first show event completes
 * the language and page state. ApplyBTNClick runs the worker first and stores settings only when
 * no part of it failed.
 */
#include "manager/window/OptionsManagerForm.h"

#include "core/base/Messages.h"
#include "core/base/Registry.h"
#include "core/base/SystemRoutines.h"
#include "core/config/ConfigSignal.h"
#include "core/config/ProgramPaths.h"
#include "core/entry/ProgramEntry.h"
#include "core/files/TempFiles.h"
#include "core/ui/LanguageSelection.h"
#include "core/ui/Prompter.h"
#include "core/ui/Translator.h"
#include "core/ui/UserGuide.h"
#include "core/ui/WindowDriver.h"
#include "core/ui/WindowRoutines.h"
#include "imaging/pictures/WICImage.h"
#include "manager/propdesc/PropDesc.h"
#include "manager/window/AboutPage.h"
#include "manager/window/ContextMenuLists.h"
#include "manager/registration/ShellExtBinding.h"
#include "manager/updatewindow/CheckForUpdatesForm.h"
#include "manager/worker/SettingsWorker.h"
#include "pdf/content/metadata/CustomFieldsSettings.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "platform/propsys/PropertyCatalogue.h"
#include "platform/settings/SettingsStore.h"
#include "platform/system/Elevation.h"
#include "shellsvc/searchindex/SearchCatalogManager.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGridLayout>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo::manager {

namespace {

// The lookup happens at the call, so static tables such as WorkerParts hold the source text and
// are translated when they are shown.
QString T(const char* text) { return TranslateText(QString::fromUtf8(text)); }

// Opened below the current user's root by FormCreate and FormDestroy, which read and write the
// last selected handler there.
constexpr const char* OptionsKey = "\\Software\\PDFTessivo\\Options";
constexpr const char* HistoryListsKey = "Software\\PDFTessivo\\CBLists";
constexpr const char* TypeLibraryKey = "TypeLib\\{09F49633-15EB-4189-A666-E8FF680D0713}";
constexpr const char* ServerKey = "CLSID\\{88DA40FC-2C8B-4840-B4D6-3545D1ED1A70}\\LocalServer32";
// Stands in when the stored selection is absent, has another type or lies outside the handler
// list.
constexpr int DefaultSelectedHandler = mhContextMenu;
// These limits bound the spin box and are applied again to the stored number, so a stored 0 is
// shown as 1 and a stored 500 as 100.
constexpr int HistorySizeMin = 1;
constexpr int HistorySizeMax = 100;
// The window's own help context; the handlers' contexts come from the guide.
constexpr int ManagerHelpContext = 100;
// Items of the infotip list: what a check box stands for.
enum : int { InfoRowRole = Qt::UserRole + 1 };
// Must stay outside the numbers of real rows: the built-in fields use 0 to 22 and the custom
// fields start at CustomRowBase.
enum TInfoRow : int { irHeader = -1 };
constexpr int CustomRowBase = 1000; // custom field i: CustomRowBase + i

// Ties a worker switch to its bit in the worker's exit code. A set bit means that part succeeded,
// so the code is a set of successes and 0 is not a general success. A new switch needs a row here,
// or its failure is not noticed.
const TWorkerPart WorkerParts[] = {
    {"-ruserver", worker::wbRegistration, "Registering the handlers failed."},
    {"-rupropdesc", worker::wbPropertySchema, "Installing or removing the property schema failed."},
    {"-prevhandleruext", worker::wbPreviewUserExt, "Removing the preview handler's file types failed."},
};

const char* const PermissionText = "You don't have permissions to execute this operation";

// A Feature is a bit position, not a mask: a feature with the value 3 tests bit 3 of the set.
bool hasFeature(TFeatureSet set, Feature f) { return (set >> int(f)) & 1u; }

} // namespace

// Judges just the parts whose switch was really sent. With "-ruserver" and "-rupropdesc" in the
// arguments and an exit code of 0, two messages come back; with "-ruserver" alone, the clear
// schema bit is ignored. An empty list means that whatever was asked for succeeded.
QStringList WorkerFailures(const QStringList& arguments, int exitCode)
{
    QStringList failures;
    for (const TWorkerPart& part : WorkerParts)
        if (arguments.contains(QLatin1String(part.Switch)) && !(exitCode & part.Bit))
            failures << T(part.Failure);
    return failures;
}

// Accepts exactly four arguments, the third being "TabIdx" and the fourth the page number. Text
// that is no number, a negative number, or a number from mpPageCount upwards gives page 0, so the
// result can be used as a tab index without a further test.
int RequestedPage(const QStringList& args)
{
    if (args.size() != 4 || args[2] != QLatin1String("TabIdx"))
        return 0;
    bool ok = false;
    const int page = args[3].toInt(&ok);
    return ok && page >= 0 && page < mpPageCount ? page : 0;
}

// The order matters: FormCreate fills widgets that buildControls makes, and it loads custom fields
// into the list created in the initialisers. The drive steps come last, when the controls they act
// on exist.
TOptionsManagerForm::TOptionsManagerForm(QWidget* owner, const QStringList& args)
    : TForm(owner, QStringLiteral("OptionsManagerForm")), FArgs(args),
      FCustomFields(std::make_unique<TPDFMetadataFieldsList>())
{
    setWindowTitle(QStringLiteral("PDF-Tessivo Manager"));
    buildControls();
    LoadForm();
    FormCreate();
    installDriveSteps();
}

// The clean-up runs here because the child widgets are still alive: Qt deletes them later, in the
// base destructor, and FormDestroy still reads the handler list's current row.
TOptionsManagerForm::~TOptionsManagerForm() { FormDestroy(); }

// The page is made without a parent. The tab or stacked widget it is added to takes ownership.
QWidget* TOptionsManagerForm::notAvailablePage(const QString& what)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel(what + T(" is not available in this build."), page);
    label->setWordWrap(true);
    layout->addWidget(label);
    layout->addStretch(1);
    return page;
}

void TOptionsManagerForm::notAvailable(const QString& what)
{
    TPrompter(this).Tell(TPromptKind::Info, T("Information"), what + T(" is not available in this build."));
}

// Builds the whole widget tree and connects the signals at the end, so adding pages and setting
// ranges does not run the handlers on a half-built window. The object names are more than labels:
// DriveStep looks controls up by them, so renaming one changes what a driver script can reach.
void TOptionsManagerForm::buildControls()
{
    auto* outer = new QVBoxLayout(this);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    outer->addWidget(PageControl1, 1);

    // Settings page: the handlers on the left, the selected one's options.
    SettingsTabSheet = new QWidget;
    SettingsTabSheet->setObjectName(QStringLiteral("SettingsTabSheet"));
    auto* settings = new QHBoxLayout(SettingsTabSheet);
    auto* GroupBox1 = new QGroupBox(T("Shell extensions"), SettingsTabSheet);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* handlers = new QVBoxLayout(GroupBox1);
    ServersCheckListBox = new QListWidget(GroupBox1);
    ServersCheckListBox->setObjectName(QStringLiteral("ServersCheckListBox"));
    handlers->addWidget(ServersCheckListBox, 1);
    auto* langRow = new QHBoxLayout;
    // One widget under two names: the language's name is set through CurrentLanguageLabel, its
    // flag through LanguageLabel.
    CurrentLanguageLabel = LanguageLabel = new TLanguageLabel(GroupBox1);
    CurrentLanguageLabel->setObjectName(QStringLiteral("CurrentLanguageLabel"));
    ChangeLangBtn = new QPushButton(T("Language..."), GroupBox1);
    ChangeLangBtn->setObjectName(QStringLiteral("ChangeLangBtn"));
    langRow->addWidget(CurrentLanguageLabel, 1);
    langRow->addWidget(ChangeLangBtn);
    handlers->addLayout(langRow);
    RegisterUnregisterCOMServerBtn = new QPushButton(GroupBox1);
    RegisterUnregisterCOMServerBtn->setObjectName(QStringLiteral("RegisterUnregisterCOMServerBtn"));
    handlers->addWidget(RegisterUnregisterCOMServerBtn);
    settings->addWidget(GroupBox1, 2);

    // Shows one options panel at a time. ServersCheckListBoxClick picks it from the handler list's
    // current row.
    ScrollBox1 = new QStackedWidget(SettingsTabSheet);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    settings->addWidget(ScrollBox1, 3);

    NoOptionsLabel = new QLabel(T("This shell extension has no options."));
    NoOptionsLabel->setObjectName(QStringLiteral("NoOptionsLabel"));
    NoOptionsLabel->setAlignment(Qt::AlignCenter);
    ScrollBox1->addWidget(NoOptionsLabel);

    InfoEditOpt = new QWidget;
    InfoEditOpt->setObjectName(QStringLiteral("InfoEditOpt"));
    {
        auto* l = new QVBoxLayout(InfoEditOpt);
        InfoEditKeepDate = new QCheckBox(T("Keep the file's modified date"), InfoEditOpt);
        InfoEditKeepDate->setObjectName(QStringLiteral("InfoEditKeepDate"));
        l->addWidget(InfoEditKeepDate);
        auto* row = new QHBoxLayout;
        auto* label = new QLabel(T("Entries kept in the value history:"), InfoEditOpt);
        InfoEditHistoryMaxNumEntries = new QSpinBox(InfoEditOpt);
        InfoEditHistoryMaxNumEntries->setObjectName(QStringLiteral("InfoEditHistoryMaxNumEntries"));
        InfoEditHistoryMaxNumEntries->setRange(HistorySizeMin, HistorySizeMax);
        label->setBuddy(InfoEditHistoryMaxNumEntries);
        row->addWidget(label);
        row->addWidget(InfoEditHistoryMaxNumEntries);
        row->addStretch(1);
        l->addLayout(row);
        ClearInfoEditHistoryBtn = new QPushButton(T("Clear history"), InfoEditOpt);
        ClearInfoEditHistoryBtn->setObjectName(QStringLiteral("ClearInfoEditHistoryBtn"));
        l->addWidget(ClearInfoEditHistoryBtn, 0, Qt::AlignLeft);
        l->addStretch(1);
    }
    ScrollBox1->addWidget(InfoEditOpt);

    PDFInfoTipOpt = new QWidget;
    PDFInfoTipOpt->setObjectName(QStringLiteral("PDFInfoTipOpt"));
    {
        auto* l = new QVBoxLayout(PDFInfoTipOpt);
        InfoTipFieldsList = new QListWidget(PDFInfoTipOpt);
        InfoTipFieldsList->setObjectName(QStringLiteral("InfoTipFieldsList"));
        l->addWidget(InfoTipFieldsList, 1);
        ShowUpperCased = new QCheckBox(T("Show field names in upper case"), PDFInfoTipOpt);
        ShowUpperCased->setObjectName(QStringLiteral("ShowUpperCased"));
        l->addWidget(ShowUpperCased);
    }
    ScrollBox1->addWidget(PDFInfoTipOpt);

    ContextMenuOpt = new QWidget;
    ContextMenuOpt->setObjectName(QStringLiteral("ContextMenuOpt"));
    {
        auto* l = new QVBoxLayout(ContextMenuOpt);
        UseSmallIcon = new QCheckBox(T("Show small icons"), ContextMenuOpt);
        UseSmallIcon->setObjectName(QStringLiteral("UseSmallIcon"));
        l->addWidget(UseSmallIcon);
        ShowScriptsInMainMenu = new QCheckBox(T("Show my scripts in the main menu"), ContextMenuOpt);
        ShowScriptsInMainMenu->setObjectName(QStringLiteral("ShowScriptsInMainMenu"));
        l->addWidget(ShowScriptsInMainMenu);
        ContextMenuOptionsPageControl = new QTabWidget(ContextMenuOpt);
        ContextMenuOptionsPageControl->setObjectName(QStringLiteral("ContextMenuOptionsPageControl"));
        // Edits in the lists come back through this callback, so that Apply also follows changes
        // kept outside FBase.
        Lists = new TContextMenuLists(this, ContextMenuOptionsPageControl, [this] { CheckChanges(); });
        l->addWidget(ContextMenuOptionsPageControl, 1);
    }
    ScrollBox1->addWidget(ContextMenuOpt);

    ColumnHandlerOpt = new QWidget;
    ColumnHandlerOpt->setObjectName(QStringLiteral("ColumnHandlerOpt"));
    {
        auto* l = new QVBoxLayout(ColumnHandlerOpt);
        ColumnHandlerOptPageControl = new QTabWidget(ColumnHandlerOpt);
        ColumnHandlerOptPageControl->setObjectName(QStringLiteral("ColumnHandlerOptPageControl"));
        const struct {
            const char* name;
            const char* caption;
            const char* what;
        } pages[] = {
            {"TabSheet1", "Custom fields", "Editing custom fields"},
            {"PropertiesMaptTabSheet", "Properties map", "The properties map"},
            {"PropertyHandlerPreviewDetailsOptTabSheet", "Preview details", "The preview and full details lists"},
        };
        for (const auto& p : pages) {
            QWidget* page = notAvailablePage(T(p.what));
            page->setObjectName(QLatin1String(p.name));
            ColumnHandlerOptPageControl->addTab(page, T(p.caption));
        }
        auto* general = new QWidget;
        general->setObjectName(QStringLiteral("PropertyHandlerPreviewGeneralOptTabSheet"));
        auto* g = new QVBoxLayout(general);
        PropertyHandlerKeepDate = new QCheckBox(T("Keep the file's modified date"), general);
        PropertyHandlerKeepDate->setObjectName(QStringLiteral("PropertyHandlerKeepDate"));
        PropertyHandlerKeepDate->setToolTip(
            T("When editing the files metadata, don't change the file modified date attribute."));
        UseCacheDB = new QCheckBox(T("Keep the metadata in a cache"), general);
        UseCacheDB->setObjectName(QStringLiteral("UseCacheDB"));
        g->addWidget(PropertyHandlerKeepDate);
        g->addWidget(UseCacheDB);
        g->addStretch(1);
        ColumnHandlerOptPageControl->addTab(general, T("General"));
        QWidget* search = notAvailablePage(T("The search page"));
        search->setObjectName(QStringLiteral("WindowsSearchTabSheet"));
        ColumnHandlerOptPageControl->addTab(search, T("Search"));
        l->addWidget(ColumnHandlerOptPageControl, 1);
    }
    ScrollBox1->addWidget(ColumnHandlerOpt);

    PreviewHandlerToolsOpt = notAvailablePage(T("Choosing the preview handler's file types"));
    PreviewHandlerToolsOpt->setObjectName(QStringLiteral("PreviewHandlerToolsOpt"));
    ScrollBox1->addWidget(PreviewHandlerToolsOpt);

    InfoEditKeepDate->setToolTip(T("When editing the files metadata, don't change the file modified date attribute."));
    PageControl1->addTab(SettingsTabSheet, T("Settings"));

    CheckForUpdatestTabSheet = new QWidget;
    CheckForUpdatestTabSheet->setObjectName(QStringLiteral("CheckForUpdatestTabSheet"));
    auto* updates = new QVBoxLayout(CheckForUpdatestTabSheet);
    // The update form placed here by PageControl1Change then reaches the edges of the page.
    updates->setContentsMargins(0, 0, 0, 0);
    PageControl1->addTab(CheckForUpdatestTabSheet, T("Updates"));

    buildAboutPage();

    auto* buttons = new QHBoxLayout;
    Version = new QLabel(this);
    Version->setObjectName(QStringLiteral("Version"));
    buttons->addWidget(Version, 1);
    ManageSettingsBtn = new QPushButton(T("Manage settings"), this);
    ManageSettingsBtn->setObjectName(QStringLiteral("ManageSettingsBtn"));
    SettingsPopupMenu = new QMenu(this);
    SettingsPopupMenu->setObjectName(QStringLiteral("SettingsPopupMenu"));
    const struct {
        QAction** action;
        const char* name;
        const char* caption;
        const char* what;
    } menu[] = {
        {&SaveAsAllUsersDefaultMnu, "SaveAsAllUsersDefaultMnu", "Save as default for all users",
         "Saving the defaults of all users"},
        {&ResetToDefaultSettingsMnu, "ResetToDefaultSettingsMnu", "Reset to default settings", "Resetting the settings"},
        {&RestoreSettingsMnu, "RestoreSettingsMnu", "Restore settings...", "Restoring settings"},
        {&BackupSettingsMnu, "BackupSettingsMnu", "Backup settings...", "Backing the settings up"},
    };
    for (const auto& m : menu) {
        *m.action = SettingsPopupMenu->addAction(T(m.caption));
        (*m.action)->setObjectName(QLatin1String(m.name));
        // The lambda outlives the loop and its table, so it captures the translated text by value.
        const QString what = T(m.what);
        connect(*m.action, &QAction::triggered, this, [this, what] { notAvailable(what); });
    }
    buttons->addWidget(ManageSettingsBtn);
    HelpBtn = new QPushButton(T("Help"), this);
    HelpBtn->setObjectName(QStringLiteral("HelpBtn"));
    ApplyBtn = new QPushButton(T("Apply"), this);
    ApplyBtn->setObjectName(QStringLiteral("ApplyBtn"));
    ExitBTN = new QPushButton(T("Close"), this);
    ExitBTN->setObjectName(QStringLiteral("ExitBTN"));
    buttons->addWidget(HelpBtn);
    buttons->addWidget(ApplyBtn);
    buttons->addWidget(ExitBTN);
    outer->addLayout(buttons);
    // In a dialog an auto-default button can be pressed by Enter typed in another control. With
    // this off, Apply and Close do not react to Enter in the history field.
    ApplyBtn->setAutoDefault(false);
    ExitBTN->setAutoDefault(false);

    // Follows the current row rather than mouse clicks, so moving through the list with the
    // keyboard switches the panel too.
    connect(ServersCheckListBox, &QListWidget::currentRowChanged, this, [this] { ServersCheckListBoxClick(); });
    // itemChanged fires for any change to an item, including those made by code. That is why the
    // methods that fill or refresh these lists block the signals first.
    connect(ServersCheckListBox, &QListWidget::itemChanged, this, [this] { CheckChanges(ServersCheckListBox); });
    connect(InfoTipFieldsList, &QListWidget::itemChanged, this, [this] { CheckChanges(InfoTipFieldsList); });
    // A new check box has to be added here and also in LoadManagerSettings, resetChanges,
    // CheckChanges and SaveManagerSettings. If one of them is left out, the box does not enable
    // Apply, is not stored, or keeps counting as changed.
    for (QCheckBox* box : {InfoEditKeepDate, ShowUpperCased, UseSmallIcon, ShowScriptsInMainMenu,
                           PropertyHandlerKeepDate, UseCacheDB})
        connect(box, &QCheckBox::toggled, this, [this, box] { CheckChanges(box); });
    // valueChanged keeps Apply current during editing, while editingFinished settles the text once
    // the field is left or Enter is pressed.
    connect(InfoEditHistoryMaxNumEntries, &QSpinBox::valueChanged, this,
            [this] { CheckChanges(InfoEditHistoryMaxNumEntries); });
    connect(InfoEditHistoryMaxNumEntries, &QSpinBox::editingFinished, this,
            [this] { InfoEditHistoryMaxNumEntriesExit(); });
    connect(ClearInfoEditHistoryBtn, &QPushButton::clicked, this, [this] { ClearInfoEditHistoryBtnClick(); });
    connect(ChangeLangBtn, &QPushButton::clicked, this, [this] { ChangeLangBtnClick(); });
    connect(RegisterUnregisterCOMServerBtn, &QPushButton::clicked, this,
            [this] { RegisterUnregisterCOMServerBtnClick(); });
    connect(ManageSettingsBtn, &QPushButton::clicked, this, [this] {
        SettingsPopupMenu->popup(ManageSettingsBtn->mapToGlobal(QPoint(0, ManageSettingsBtn->height())));
    });
    connect(ApplyBtn, &QPushButton::clicked, this, [this] { ApplyBTNClick(); });
    // Goes through the overridden done, so this button asks about pending edits just as the other
    // ways of closing do.
    connect(ExitBTN, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    connect(HelpBtn, &QPushButton::clicked, this, [this] { HelpBtnClick(); });
    // FormCreate may select a page before the window is visible. The flag holds the page's work
    // back until FormShow, which runs it once itself.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] {
        if (FShown)
            PageControl1Change();
    });
}

// The steps build on each other: the custom fields must be known before the infotip rows are made,
// and the rows must exist before LoadManagerSettings ticks them and takes the first baseline. The
// handler list must be filled before a row of it can be selected.
void TOptionsManagerForm::FormCreate()
{
    FFeatures = LoadFeaturesState();
    Lists->Features = FFeatures;
    // The library's configuration watcher stays out of this process: the
    // manager tells the libraries itself.
    worker::InitShellExtensionLibrary();
    fillHandlers();

    QString libraryVersion;
    ShellExt::g(true, libraryVersion);
    Version->setText(QStringLiteral("PDF-Tessivo ") + libraryVersion);

    LoadCustomFieldsDef(*FCustomFields, true, false);
    // Kept as a number because the infotip rows and the stored infotip flags are both sized by it,
    // and the two must agree.
    FCustomFieldCount = FCustomFields->Count();
    fillInfoTipFields();
    LoadManagerSettings(true);
    UpdateCOMServerButton();

    // FShown is still false here, so this only selects the page; its timers and forms start in
    // FormShow.
    PageControl1->setCurrentIndex(RequestedPage(FArgs));

    int selected = DefaultSelectedHandler;
    // A store that cannot be read, or a value that is not a DWORD, leaves the default in force and
    // does not stop the window from opening.
    try {
        TRegistry reg(false);
        reg.SetRootKey(RootKey::CurrentUser);
        if (reg.OpenKeyReadOnly(QLatin1String(OptionsKey)) && reg.GetDataType("SelectedHandler") == RegType::DWord)
            selected = reg.ReadInteger("SelectedHandler");
    } catch (const std::exception&) {
    }
    // Also catches the -1 that FormDestroy writes when no row was current, and a row number stored
    // while the list was longer.
    if (selected < 0 || selected >= ServersCheckListBox->count())
        selected = DefaultSelectedHandler;
    // With exactly three arguments this request overrides the stored selection. RequestedPage
    // wants four, so the window is then on page 0 with the context-menu panel in front.
    if (FArgs.size() == 3 && FArgs[2] == QLatin1String("MyScripsManage") && ServersCheckListBox->count() >= 3)
        selected = mhContextMenu;
    selectHandler(selected);
    ColumnHandlerOptPageControl->setCurrentIndex(0);

    // The update window on the update page compares against the library.
    SetVersionStrOverride([] {
        QString version;
        ShellExt::g(true, version);
        return version;
    });
}

// The list rows, FHandlerNames and FBase.Handlers grow together, one entry for each handler that
// was reported, so a row number indexes all three. Signals are blocked because ticking the boxes
// would otherwise run CheckChanges against a baseline that is still being built.
void TOptionsManagerForm::fillHandlers()
{
    const QSignalBlocker block(ServersCheckListBox);
    ServersCheckListBox->clear();
    FHandlerNames.clear();
    FBase.Handlers.clear();
    const int count = ShellExt::a();
    for (int i = 0; i < count; ++i) {
        QString description;
        bool registered = false;
        if (!ShellExt::b(i, description, registered))
            continue;
        // The prefix is 14 characters long, so "PDF-Tessivo - Sample" becomes "Sample". A
        // description without it stays whole.
        if (description.startsWith(QLatin1String("PDF-Tessivo - ")))
            description = description.mid(14);
        // The untranslated text is kept here; the row itself shows the translation.
        FHandlerNames << description;
        auto* item = new QListWidgetItem(TranslateText(description), ServersCheckListBox);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(registered ? Qt::Checked : Qt::Unchecked);
        FBase.Handlers.push_back(registered);
    }
}

// Sets both the box and its baseline from the reported state. If the user ticked a handler and the
// worker could not register it, the box goes back to unticked and handlerChanged answers false for
// it. A row whose state cannot be read keeps its box and its baseline.
void TOptionsManagerForm::readHandlerStates()
{
    const QSignalBlocker block(ServersCheckListBox);
    for (int i = 0; i < ServersCheckListBox->count() && size_t(i) < FBase.Handlers.size(); ++i) {
        QString description;
        bool registered = false;
        if (!ShellExt::b(i, description, registered))
            continue;
        ServersCheckListBox->item(i)->setCheckState(registered ? Qt::Checked : Qt::Unchecked);
        FBase.Handlers[size_t(i)] = registered;
    }
}

// A heading is enabled but has no check box, and its row number is irHeader. The loops that load,
// save and compare the fields test that number to pass over it.
void TOptionsManagerForm::addInfoTipHeader(const QString& caption)
{
    auto* item = new QListWidgetItem(caption, InfoTipFieldsList);
    item->setFlags(Qt::ItemIsEnabled);
    QFont bold = item->font();
    bold.setBold(true);
    item->setFont(bold);
    item->setData(InfoRowRole, int(irHeader));
}

// Leaves the row number unset, and an unset number reads as 0, the first built-in field. The
// caller must therefore set InfoRowRole straight after the call, as fillInfoTipFields does.
void TOptionsManagerForm::addInfoTipItem(const QString& caption, bool checked)
{
    // Constructing the item with the list as its parent appends it, so the caller finds it as the
    // last row.
    auto* item = new QListWidgetItem(QStringLiteral("  ") + caption, InfoTipFieldsList);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// Each item carries a field number apart from its place in the list, since headings and custom
// fields lie between the built-in ones. The numbers are 0 to 11 for PDF fields, 12 to 19 for the
// summary, 20 to 22 for file properties, and 1000 plus the index for custom fields. With two
// custom fields, the first summary field is at list row 17 but has number 12.
void TOptionsManagerForm::fillInfoTipFields()
{
    const QSignalBlocker block(InfoTipFieldsList);
    InfoTipFieldsList->clear();
    auto add = [this](const char* caption, int row) {
        addInfoTipItem(TranslateStr(QString::fromLatin1(caption), QString()), true);
        InfoTipFieldsList->item(InfoTipFieldsList->count() - 1)->setData(InfoRowRole, row);
    };
    addInfoTipHeader(T("PDF Info Fields"));
    for (int i = 0; i < 12; ++i)
        add(StandardInfoFieldCaptions[size_t(i)], i);
    addInfoTipHeader(T("Custom fields"));
    // Custom captions are shown as they are defined and are not sent through the translator,
    // unlike the built-in ones.
    for (int i = 0; i < FCustomFieldCount; ++i) {
        addInfoTipItem(QString::fromUtf8(FCustomFields->GetField(i)->Caption), true);
        InfoTipFieldsList->item(InfoTipFieldsList->count() - 1)->setData(InfoRowRole, CustomRowBase + i);
    }
    addInfoTipHeader(T("System File Summary"));
    for (int i = 0; i < 8; ++i)
        add(SummaryInfoFieldNames[size_t(i)], 12 + i);
    addInfoTipHeader(T("System File"));
    for (int i = 0; i < 3; ++i)
        add(FilePropertyNames[size_t(i)], 20 + i);
}

// Reads the four settings groups and shows them with signals blocked, so loading does not count as
// editing. With firstLoad the shown state becomes the baseline. Without it FBase stays as it was,
// and the next CheckChanges treats differences between the loaded values and the old baseline as
// pending changes.
void TOptionsManagerForm::LoadManagerSettings(bool firstLoad)
{
    TInfoTipOpt infoTip;
    LoadInfoTipSettings(infoTip, FCustomFieldCount);
    {
        const QSignalBlocker block(InfoTipFieldsList);
        for (int r = 0; r < InfoTipFieldsList->count(); ++r) {
            QListWidgetItem* item = InfoTipFieldsList->item(r);
            const int row = item->data(InfoRowRole).toInt();
            if (row == irHeader)
                continue;
            // The size is tested first: a custom field for which no flag was loaded shows as
            // unticked. Row 1002, for example, reads CustomFields[2] and needs at least three
            // flags. Numbers below CustomRowBase index the built-in flags directly.
            const bool on = row >= CustomRowBase ? size_t(row - CustomRowBase) < infoTip.CustomFields.size()
                                                       && infoTip.CustomFields[size_t(row - CustomRowBase)]
                                                 : infoTip.Fields[size_t(row)];
            item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        }
    }
    TContextMenuOpt menu;
    LoadContextMenuSettings(menu);
    TInfoEditOpt infoEdit;
    LoadInfoEditSettings(infoEdit);
    TPropertyHandlerOpt property;
    LoadPropertyHandlerSettings(property);
    // Each blocker needs a name of its own, since an unnamed one would end at once and unblock its
    // control. These last to the end of the method, past the baseline step.
    const QSignalBlocker b1(ShowUpperCased), b2(UseSmallIcon), b3(ShowScriptsInMainMenu), b4(InfoEditKeepDate),
        b5(InfoEditHistoryMaxNumEntries), b6(PropertyHandlerKeepDate), b7(UseCacheDB);
    ShowUpperCased->setChecked(infoTip.ShowUpperCased);
    // This box is stored in the member called Enabled. SaveManagerSettings writes it back to the
    // same member, so the two places must change together.
    UseSmallIcon->setChecked(menu.Enabled);
    ShowScriptsInMainMenu->setChecked(menu.ShowScriptsInMainMenu);
    InfoEditKeepDate->setChecked(infoEdit.KeepModifiedDate);
    InfoEditHistoryMaxNumEntries->setValue(std::clamp(int(infoEdit.MaxNumOfEntries), HistorySizeMin, HistorySizeMax));
    PropertyHandlerKeepDate->setChecked(property.KeepModifiedDate);
    UseCacheDB->setChecked(property.CacheMetadata);
    // There is something to clear only while the history key exists.
    ClearInfoEditHistoryBtn->setEnabled(ShellExt::ExistsKey(QLatin1String(HistoryListsKey), ShellExt::HKEY_CURRENT_USER));
    if (firstLoad)
        resetChanges();
}

// Takes the controls' present state as the new baseline, so it belongs after a load or a completed
// save. Called earlier, it would make pending edits look stored and SaveManagerSettings would skip
// them. The script and tool lists are not covered, because they report their own modified state.
void TOptionsManagerForm::resetChanges()
{
    for (int i = 0; i < ServersCheckListBox->count() && size_t(i) < FBase.Handlers.size(); ++i)
        FBase.Handlers[size_t(i)] = ServersCheckListBox->item(i)->checkState() == Qt::Checked;
    // One entry per list row, headings included, so that infoTipChanged can use the same row
    // number in the list and in the baseline. A heading has no check state and is recorded as
    // false.
    FBase.InfoTip.assign(size_t(InfoTipFieldsList->count()), false);
    for (int r = 0; r < InfoTipFieldsList->count(); ++r)
        FBase.InfoTip[size_t(r)] = InfoTipFieldsList->item(r)->checkState() == Qt::Checked;
    FBase.ShowUpperCased = ShowUpperCased->isChecked();
    FBase.UseSmallIcon = UseSmallIcon->isChecked();
    FBase.ShowScriptsInMainMenu = ShowScriptsInMainMenu->isChecked();
    FBase.InfoEditKeepDate = InfoEditKeepDate->isChecked();
    FBase.HistorySize = InfoEditHistoryMaxNumEntries->value();
    FBase.PropertyHandlerKeepDate = PropertyHandlerKeepDate->isChecked();
    FBase.UseCacheDB = UseCacheDB->isChecked();
    // FormShow sets this again, and empties it when no language has been chosen yet.
    FBase.Language = Translator().LanguageName();
    FHandlersChanged = false;
    FInfoTipChanged = false;
}

// An index beyond the baseline counts as unchanged, and the item is then not touched at all.
// Ticking a box and unticking it again also gives false, because states are compared and clicks
// are not counted.
bool TOptionsManagerForm::handlerChanged(int index) const
{
    return size_t(index) < FBase.Handlers.size()
           && (ServersCheckListBox->item(index)->checkState() == Qt::Checked) != FBase.Handlers[size_t(index)];
}

bool TOptionsManagerForm::infoTipChanged() const
{
    for (int r = 0; r < InfoTipFieldsList->count() && size_t(r) < FBase.InfoTip.size(); ++r)
        if (InfoTipFieldsList->item(r)->data(InfoRowRole).toInt() != irHeader
            && (InfoTipFieldsList->item(r)->checkState() == Qt::Checked) != FBase.InfoTip[size_t(r)])
            return true;
    return false;
}

// A picked language takes effect in the translator at once. The difference from the baseline is
// what marks it as still to be stored.
bool TOptionsManagerForm::languageChanged() const { return Translator().LanguageName() != FBase.Language; }

// The sender is not used: everything is compared afresh on each call, so taking an edit back turns
// Apply off again. It also refreshes FHandlersChanged and FInfoTipChanged, which ApplyBTNClick and
// SaveManagerSettings rely on.
void TOptionsManagerForm::CheckChanges(QObject*)
{
    // Every group is evaluated: the flags Apply reads must all be current.
    FHandlersChanged = false;
    for (int i = 0; i < ServersCheckListBox->count(); ++i)
        FHandlersChanged = FHandlersChanged || handlerChanged(i);
    FInfoTipChanged = infoTipChanged();
    const bool changed = FHandlersChanged || FInfoTipChanged || (Lists && Lists->Modified()) || ShowUpperCased->isChecked() != FBase.ShowUpperCased
                         || languageChanged() || UseSmallIcon->isChecked() != FBase.UseSmallIcon
                         || ShowScriptsInMainMenu->isChecked() != FBase.ShowScriptsInMainMenu
                         || InfoEditKeepDate->isChecked() != FBase.InfoEditKeepDate
                         || InfoEditHistoryMaxNumEntries->value() != FBase.HistorySize
                         || PropertyHandlerKeepDate->isChecked() != FBase.PropertyHandlerKeepDate
                         || UseCacheDB->isChecked() != FBase.UseCacheDB;
    ApplyBtn->setEnabled(changed);
}

// Setting a row that is already current sends no signal, so the panel is chosen explicitly as
// well. If the row did change, the second pass picks the same panel.
void TOptionsManagerForm::selectHandler(int index)
{
    ServersCheckListBox->setCurrentRow(index);
    ServersCheckListBoxClick();
}

// The row number is compared with the mh constants, so the list's order must match them. A row
// without options, or no current row at all, shows the label that says so.
void TOptionsManagerForm::ServersCheckListBoxClick()
{
    QWidget* panel = NoOptionsLabel;
    switch (ServersCheckListBox->currentRow()) {
    case mhMetadataPage:
        panel = InfoEditOpt;
        break;
    case mhInfoTip:
        panel = PDFInfoTipOpt;
        break;
    case mhContextMenu:
        panel = ContextMenuOpt;
        // The lists are read on the panel's first showing rather than at start, so a visit to
        // another handler does not load them.
        if (!Lists->Loaded())
            Lists->LoadScriptLists();
        break;
    case mhPropertyHandler:
        panel = ColumnHandlerOpt;
        break;
    case mhPreviewHandler:
        panel = PreviewHandlerToolsOpt;
        break;
    default:
        break;
    }
    ScrollBox1->setCurrentWidget(panel);
}

// Writes a group only when one of its members differs from FBase, and then writes the group as a
// whole. It must run after CheckChanges, which sets FInfoTipChanged, and before resetChanges,
// which would remove the differences it looks for.
void TOptionsManagerForm::SaveManagerSettings()
{
    // 1. Infotip fields and their case.
    if (ShowUpperCased->isChecked() != FBase.ShowUpperCased || FInfoTipChanged) {
        TInfoTipOpt opt;
        // The vector gets its full size first because the loop writes by index; the rows of the
        // custom fields then overwrite these starting values.
        opt.CustomFields.assign(size_t(FCustomFieldCount), true);
        for (int r = 0; r < InfoTipFieldsList->count(); ++r) {
            const int row = InfoTipFieldsList->item(r)->data(InfoRowRole).toInt();
            const bool on = InfoTipFieldsList->item(r)->checkState() == Qt::Checked;
            if (row == irHeader)
                continue;
            if (row >= CustomRowBase)
                opt.CustomFields[size_t(row - CustomRowBase)] = on;
            else
                opt.Fields[size_t(row)] = on;
        }
        opt.ShowUpperCased = ShowUpperCased->isChecked();
        SaveInfoTipSettings(opt);
    }
    // 2. Context menu.
    if (UseSmallIcon->isChecked() != FBase.UseSmallIcon
        || ShowScriptsInMainMenu->isChecked() != FBase.ShowScriptsInMainMenu) {
        TContextMenuOpt opt;
        opt.Enabled = UseSmallIcon->isChecked();
        opt.ShowScriptsInMainMenu = ShowScriptsInMainMenu->isChecked();
        SaveContextMenuSettings(opt);
    }
    // 3. Metadata property page.
    if (InfoEditKeepDate->isChecked() != FBase.InfoEditKeepDate
        || InfoEditHistoryMaxNumEntries->value() != FBase.HistorySize) {
        TInfoEditOpt opt;
        opt.KeepModifiedDate = InfoEditKeepDate->isChecked();
        opt.MaxNumOfEntries = InfoEditHistoryMaxNumEntries->value();
        SaveInfoEditSettings(opt);
    }
    // 4. Property handler.
    if (PropertyHandlerKeepDate->isChecked() != FBase.PropertyHandlerKeepDate
        || UseCacheDB->isChecked() != FBase.UseCacheDB) {
        TPropertyHandlerOpt opt;
        opt.KeepModifiedDate = PropertyHandlerKeepDate->isChecked();
        opt.CacheMetadata = UseCacheDB->isChecked();
        SavePropertyHandlerSettings(opt);
    }
    // 5. Language.
    if (languageChanged()) {
        try {
            TRegistry reg(true);
            reg.SetRootKey(RootKey::CurrentUser);
            if (reg.OpenKey(QLatin1String(TranslatorKey), true)) {
                reg.WriteString("LangFile", Translator().LanguageName());
                reg.WriteBool("V", true);
            }
        } catch (const std::exception&) {
        }
        // FormShow asks for this mark to decide whether the language chooser has to open.
        Translator().SetLanguageChosen(true);
    }
    // 8. Script lists and user tools, through the safe-output helper; the
    // menus read them once the libraries are told below.
    const QStringList failed = Lists->SaveLists();
    // A list that fails does not undo what was saved before it. The message is one entry of
    // several lines, a heading and then one line per file, and ApplyBTNClick shows it at its end.
    if (!failed.isEmpty())
        FLastFailures << T("These lists could not be written:") + QLatin1Char('\n') + failed.join(QLatin1Char('\n'));
}

// Gives the main program when it can be executed, else the program that is running now. The
// worker, the server registration and the schema's program folder all use this one answer.
QString TOptionsManagerForm::programPath() const
{
    // The worker and the server branches are the program users start; the
    // desktop program this window runs in hands them on, not the reverse.
    const QString main = GetMainProgramPath();
    return QFileInfo(main).isExecutable() ? main : QCoreApplication::applicationFilePath();
}

// Runs the program with "-update" in front of the given switches and waits for it. True means it
// ran, and then exitCode holds the success bits, which the caller still has to judge. False covers
// a refusal, which is passed over without a message, and a failed start, which is told to the user
// here.
bool TOptionsManagerForm::runWorker(const QStringList& arguments, int& exitCode)
{
    const QStringList full = QStringList{QStringLiteral("-update")} + arguments;
    QJsonObject event{{QStringLiteral("event"), QStringLiteral("worker")},
                      {QStringLiteral("arguments"), QJsonArray::fromStringList(full)}};
    QString failure;
    bool ran = false;
    exitCode = 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        // Elevation is asked for only where it is needed. Otherwise the same command runs with the
        // user's own rights, and both ways fill exitCode alike.
        ran = platform::IsElevationNeeded(false)
                  ? platform::RunElevatedAndWait(programPath(), full, exitCode)
                  : platform::ShellExecuteAndWait(programPath(), full, exitCode, QStringLiteral("open"));
    } catch (const platform::EAbort&) {
        event[QStringLiteral("refused")] = true;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // Reached after both kinds of exception as well, so the wait cursor does not outlast the
    // worker and is gone before a message opens.
    QApplication::restoreOverrideCursor();
    event[QStringLiteral("exit")] = exitCode;
    // Collects the bits of the parts that were asked for. The report is masked with them, so a bit
    // belonging to a part that was not sent does not appear as a result.
    int sent = 0;
    for (const TWorkerPart& part : WorkerParts)
        if (arguments.contains(QLatin1String(part.Switch)))
            sent |= part.Bit;
    event[QStringLiteral("bits")] = ran ? exitCode & sent : 0;
    TWindowDriver::Report(event);
    if (!failure.isEmpty()) {
        FLastFailures = {T("The settings worker could not be started:") + QLatin1Char(' ') + failure};
        TPrompter(this).Tell(TPromptKind::Error, T("Error"), FLastFailures.join(QLatin1Char('\n')));
    }
    return ran;
}

// Takes charge of a file made for the worker until deleteTemporaryFiles removes it. Empty names
// are dropped, and a name given twice is kept once.
void TOptionsManagerForm::AddTemporaryFile(const QString& name)
{
    if (!name.isEmpty() && !FTemporaryFiles.contains(name))
        FTemporaryFiles << name;
}

// The list is emptied even when a file could not be removed, so a removal is tried once per
// registered name.
void TOptionsManagerForm::deleteTemporaryFiles()
{
    for (const QString& name : std::as_const(FTemporaryFiles))
        QFile::remove(name);
    FTemporaryFiles.clear();
}

// The folder is made on first use and kept for later Apply runs. If it has vanished in the
// meantime a new one is made. An empty result means that none could be made, and callers must not
// write then.
QString TOptionsManagerForm::temporaryFolder()
{
    if (!FTemporaryFolder.isEmpty() && QFileInfo(FTemporaryFolder).isDir())
        return FTemporaryFolder;
    const QString base = GetTempFolder();
    if (base.isEmpty())
        return {};
    // mkdtemp makes the folder 0700 under a name nobody can foresee.
    QByteArray pattern = QFile::encodeName(base + QStringLiteral("manager-XXXXXX"));
    // mkdtemp replaces the six X in the buffer itself, so pattern holds the folder's final name
    // afterwards.
    if (!::mkdtemp(pattern.data()))
        return {};
    FTemporaryFolder = QFile::decodeName(pattern);
    return FTemporaryFolder;
}

// Describes the custom fields and the properties map in a file inside the private temporary
// folder. On success it appends "-rupropdesc" and the path to the arguments. On failure it tells
// the user and leaves the arguments as they were, and the caller has to stop.
bool TOptionsManagerForm::writePropertySchema(QStringList& arguments)
{
    manager::TPropDescContext context;
    context.ProgramFolder = QFileInfo(programPath()).absolutePath();
    context.TemporaryFolder = temporaryFolder();
    for (int i = 0; i < FCustomFields->Count(); ++i)
        context.Fields.push_back(FCustomFields->GetField(i));
    LoadPropertiesMap(context.PropertiesMap, *FCustomFields, 0, false);
    // The files the writer names here stay until ApplyBTNClick deletes them, which must not happen
    // before the worker has finished.
    context.AddTemporaryFile = [this](const QString& name) { AddTemporaryFile(name); };
    QString path, why;
    // Without a temporary folder the writer is not called at all, so the reason is filled in
    // below.
    const bool written = !context.TemporaryFolder.isEmpty()
                         && manager::WritePropertyDescriptionFile(context, false, path, &why);
    // Reported before the outcome is examined, so the driver sees a failed attempt as well as a
    // good one.
    TWindowDriver::Report(QJsonObject{{QStringLiteral("event"), QStringLiteral("schema")},
                                      {QStringLiteral("path"), path},
                                      {QStringLiteral("error"), why}});
    if (!written) {
        // An empty schema is never handed on: the worker would install
        // nothing and Apply would look done.
        if (context.TemporaryFolder.isEmpty())
            why = T("no private temporary folder could be made");
        FLastFailures = {T("The property schema could not be written:") + QLatin1Char(' ') + why};
        TPrompter(this).Tell(TPromptKind::Error, T("Error"), FLastFailures.join(QLatin1Char('\n')));
        return false;
    }
    arguments << QStringLiteral("-rupropdesc") << path;
    return true;
}

// Works in stages: collect the worker's arguments, run it, take over the handler states it left,
// then save the settings and take a new baseline. A failure in the worker stages returns before
// SaveManagerSettings, so the user's other edits stay pending and Apply stays on. A list that
// cannot be written is reported after the rest has been saved.
void TOptionsManagerForm::ApplyBTNClick()
{
    // Stops a second Apply from starting while the worker of the first is being waited for; done
    // looks at the same flag.
    if (FApplying)
        return;
    if (!hasFeature(FFeatures, ftChangeSettings)) {
        TPrompter(this).Tell(TPromptKind::Error, T("Error"), T(PermissionText));
        return;
    }
    // The change flags decide which arguments are built below, so they are brought up to date
    // first.
    CheckChanges();
    FLastFailures.clear();
    QStringList arguments;
    if (FHandlersChanged) {
        QString letters;
        // One letter per row, in list order: R to register, U to unregister, N to leave alone.
        // With eight handlers, the first newly ticked and the third newly unticked, the string is
        // "RNUNNNNN". Unchanged rows need their N, since the position is what identifies the
        // handler.
        for (int i = 0; i < ServersCheckListBox->count(); ++i)
            letters += !handlerChanged(i) ? QLatin1Char('N')
                       : ServersCheckListBox->item(i)->checkState() == Qt::Checked ? QLatin1Char('R')
                                                                                   : QLatin1Char('U');
        arguments << QStringLiteral("-ruserver") << letters;
        // Removes the property schema when the property handler is unticked. The branch further
        // down that sends a new schema requires it to be ticked, so "-rupropdesc" is sent at most
        // once per run.
        if (ServersCheckListBox->count() > mhPropertyHandler
            && ServersCheckListBox->item(mhPropertyHandler)->checkState() != Qt::Checked)
            arguments << QStringLiteral("-rupropdesc") << QStringLiteral("U");
    }
    // The schema holds translated labels: a new language or a newly added
    // property handler needs a fresh one.
    const bool propertyHandlerOn = ServersCheckListBox->count() > mhPropertyHandler
                                   && ServersCheckListBox->item(mhPropertyHandler)->checkState() == Qt::Checked;
    // Added means ticked now and not ticked in the baseline. A handler that was on before gets a
    // new schema only for a change of language.
    const bool propertyHandlerAdded = propertyHandlerOn && handlerChanged(mhPropertyHandler);
    bool schemaSent = false;
    if (propertyHandlerOn && (propertyHandlerAdded || languageChanged())) {
        // Without a schema nothing is sent, not even the handler letters already collected. Files
        // registered up to that point are removed and the user can try again.
        if (!writePropertySchema(arguments)) {
            deleteTemporaryFiles();
            ApplyBtn->setEnabled(true);
            return;
        }
        schemaSent = true;
    }
    if (!arguments.isEmpty()) {
        // Set around the worker call alone, so the early returns below cannot leave the window
        // locked.
        FApplying = true;
        int exitCode = 0;
        const bool ran = runWorker(arguments, exitCode);
        FApplying = false;
        // The worker has taken its copy of every file made for it.
        deleteTemporaryFiles();
        if (!ran) {
            // Refused or not started: nothing is saved, Apply stays on.
            ApplyBtn->setEnabled(true);
            return;
        }
        // Asks for both the request and the success bit: the bit alone could belong to a removal,
        // and a schema that was not installed needs no new index.
        if (schemaSent && (exitCode & worker::wbPropertySchema)) {
            // Every process sees the new descriptions at its next look-up;
            // this one builds them now, and the index reads the PDF files'
            // properties again under their new names.
            platform::propsys::currentCatalogue();
            QString why;
            // A failed re-index is reported to the driver only. The schema is installed by then,
            // so Apply carries on.
            const bool reindexed = searchindex::ReindexSearchURLs(QStringLiteral("*.pdf"), &why);
            TWindowDriver::Report(QJsonObject{{QStringLiteral("event"), QStringLiteral("reindex")},
                                              {QStringLiteral("pattern"), QStringLiteral("*.pdf")},
                                              {QStringLiteral("done"), reindexed},
                                              {QStringLiteral("error"), why}});
        }
        // The boxes show what the library now has, never what was wished.
        readHandlerStates();
        FLastFailures = WorkerFailures(arguments, exitCode);
        if (!FLastFailures.isEmpty()) {
            CheckChanges();
            // The handler boxes may equal their baseline again after being read back, so Apply is
            // switched on regardless of the comparison: the remaining settings have not been saved
            // yet.
            ApplyBtn->setEnabled(true);
            TPrompter(this).Tell(TPromptKind::Error, T("Error"), FLastFailures.join(QLatin1Char('\n')));
            return;
        }
    }
    SaveManagerSettings();
    ApplyBtn->setEnabled(false);
    // Comes after saving, which needed the old baseline to see what had changed, and before the
    // signal, which is sent once the new values are stored.
    resetChanges();
    SignalConfigurationChanged();
    if (!FLastFailures.isEmpty()) {
        // A list that could not be written is still a change to apply.
        CheckChanges();
        TPrompter(this).Tell(TPromptKind::Error, T("Error"), FLastFailures.join(QLatin1Char('\n')));
    }
}

// The chooser works on the translator itself, so the name is compared before and after. Choosing
// the language already shown changes nothing.
void TOptionsManagerForm::ChangeLangBtnClick()
{
    const QString shown = Translator().LanguageName();
    TLanguageSelectionForm chooser(this, shown);
    if (chooser.exec() == QDialog::Accepted && Translator().LanguageName() != shown)
        SetCurrentLanguage(Translator().LanguageName());
}

// Brings the window in line with a language the translator already uses: the parameter only fills
// the label, while the flag is looked up from the translator. Open windows are repainted, and the
// final check enables Apply, where the language is stored.
void TOptionsManagerForm::SetCurrentLanguage(const QString& language)
{
    CurrentLanguageLabel->setText(language);
    LoadLanguageFlag();
    // The credits hold translated headings.
    PaintBox1->Restart();
    for (QWidget* form : OpenForms())
        form->update();
    CheckChanges(CurrentLanguageLabel);
}

// Text that is not a number brings back the last applied size. The spin box keeps the value set
// here within 1 to 100.
void TOptionsManagerForm::InfoEditHistoryMaxNumEntriesExit()
{
    bool ok = false;
    const int typed = InfoEditHistoryMaxNumEntries->cleanText().toInt(&ok);
    InfoEditHistoryMaxNumEntries->setValue(ok ? typed : FBase.HistorySize);
    CheckChanges(InfoEditHistoryMaxNumEntries);
}

// Takes effect at once and is not part of Apply. The key is looked up again afterwards, so the
// button stays enabled if the history is still there.
void TOptionsManagerForm::ClearInfoEditHistoryBtnClick()
{
    ShellExt::DeleteRegKey(QLatin1String(HistoryListsKey), ShellExt::HKEY_CURRENT_USER);
    ClearInfoEditHistoryBtn->setEnabled(ShellExt::ExistsKey(QLatin1String(HistoryListsKey), ShellExt::HKEY_CURRENT_USER));
}

// Decides between Register and Unregister. Registered means that the type library key exists and
// that the server entry names this very program; an entry for another program counts as not
// registered, so the button offers to register this one.
void TOptionsManagerForm::UpdateCOMServerButton()
{
    using platform::RegKey;
    using platform::RootKey;
    // The keys are written by a separate process that the button starts, so the connections are
    // reset before anything is read.
    platform::resetSettingsStoreConnections();
    bool registered = RegKey::exists(RootKey::ClassesRoot, QLatin1String(TypeLibraryKey));
    if (registered) {
        const auto server = RegKey::open(RootKey::ClassesRoot, QLatin1String(ServerKey), false, false);
        // A missing key and a missing value both end as an empty path, which the test below takes
        // as not registered.
        const QString path = server ? server->readString(QString()).value_or(QString()) : QString();
        const QString own = QFileInfo(programPath()).canonicalFilePath();
        // The path is compared as written and again with links resolved, so an entry that reaches
        // the program through a symbolic link still matches.
        registered = !path.isEmpty()
                     && (path.compare(programPath(), Qt::CaseInsensitive) == 0
                         || QFileInfo(path).canonicalFilePath().compare(own, Qt::CaseInsensitive) == 0);
    }
    // RegisterUnregisterCOMServerBtnClick reads this property to choose its switch, so it must be
    // set together with the caption.
    RegisterUnregisterCOMServerBtn->setProperty("registered", registered);
    if (registered) {
        RegisterUnregisterCOMServerBtn->setText(T("Unregister"));
        RegisterUnregisterCOMServerBtn->setToolTip(T("Unregister the MyScripts API objects from the list of COM "
                                                     "Automation objects registered in the system"));
    } else {
        RegisterUnregisterCOMServerBtn->setText(T("Register"));
        // The text being translated holds its breaks as the two characters backslash and n. They
        // become real line feeds only after the lookup, because changing them earlier would change
        // the text that is looked up.
        RegisterUnregisterCOMServerBtn->setToolTip(
            T("Register the MyScripts API objects as COM Automation objects, in order to be able to use the API\\n"
              "from an external client such as the Windows Script Host.\\n"
              "The servername.typename of the Quor object will be MyScripts.QuorObject, so it can be instantiated\\n"
              "by the usual, e.g. jscript, code:\\n"
              "   var quor = new ActiveXObject(\"MyScripts.QuorObject\");")
                .replace(QLatin1String("\\n"), QLatin1String("\n")));
    }
}

void TOptionsManagerForm::RegisterUnregisterCOMServerBtnClick()
{
    // The bus activation files are the user's own: never elevated.
    const bool registered = RegisterUnregisterCOMServerBtn->property("registered").toBool();
    const QString sw = registered ? QStringLiteral("-UNREGSERVER") : QStringLiteral("-REGSERVER");
    QApplication::setOverrideCursor(Qt::WaitCursor);
    int exitCode = 0;
    QString failure;
    try {
        platform::ShellExecuteAndWait(programPath(), {sw}, exitCode, QStringLiteral("open"));
    } catch (const platform::EAbort&) {
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    QApplication::restoreOverrideCursor();
    // The button follows what the store says now, not the exit code, so a refused or failed run
    // leaves it offering the same action again.
    UpdateCOMServerButton();
    if (!failure.isEmpty())
        TPrompter(this).Tell(TPromptKind::Error, T("Error"), failure);
}

int TOptionsManagerForm::helpContextForSettings() const
{
    // Indexed by the handler's row; 0 means that the row has no context of its own. Row 0 gives
    // 1001, row 2 falls back to 100, and so do row 8 and -1, which lie outside the table. A change
    // in the handler order has to be made here too.
    static const int contexts[] = {1001, 1000, 0, 4100, 0, 4000, 4300, 4200};
    const int item = ServersCheckListBox->currentRow();
    if (item < 0 || item >= int(std::size(contexts)))
        return ManagerHelpContext;
    // The context menu's and the column panel's tabs carry no context of
    // their own here: the window's.
    return contexts[item] != 0 ? contexts[item] : ManagerHelpContext;
}

void TOptionsManagerForm::HelpBtnClick() { FormHelp(ManagerHelpContext); }

// Only the window's general context is refined, and only on the settings page, where the selected
// handler decides. Any other context is passed on as given.
void TOptionsManagerForm::FormHelp(int context)
{
    if (context == ManagerHelpContext && PageControl1->currentIndex() == mpSettings)
        context = helpContextForSettings();
    ShowUserGuide(this, context);
}

// Does the work of the page now in front: it runs the credits timer on the about page and makes
// the update form on the first visit to the updates page. FormShow calls it directly for the page
// the window opens with.
void TOptionsManagerForm::PageControl1Change()
{
    // The credits move only while they can be seen.
    if (PageControl1->currentIndex() == mpAbout) {
        TabSheet2Show();
        PaintBox1->Timer1->start();
    } else {
        PaintBox1->Timer1->stop();
    }
    if (PageControl1->currentIndex() != mpUpdates)
        return;
    // A finished check is thrown away, so returning to the page starts a new one, while a check
    // still under way is kept. Deleting the form clears the guarded pointer, so the next test goes
    // on to make a new form.
    if (FUpdateForm && FUpdateForm->Finished())
        delete FUpdateForm.data();
    if (FUpdateForm)
        return;
    auto* form = new TCheckForUpdatesForm(CheckForUpdatestTabSheet, QString(), false, mkModule);
    FUpdateForm = form;
    ++FUpdateFormsMade;
    form->SetEmbedded(true);
    // Makes the form an ordinary child widget instead of a window of its own.
    form->setWindowFlags(Qt::Widget);
    const double f = ScaleFactor();
    form->CheckAgain->setFixedWidth(form->DownloadAndInstall->sizeHint().width());
    form->Panel2->setFixedHeight(ScaleByFactor(50, false, f));
    form->Infolabel->setFixedHeight(ScaleByFactor(50, false, f) - ScaleByFactor(4, false, f));
    // Lifts the form's own size limits so that the page's layout can size it freely;
    // QWIDGETSIZE_MAX is Qt's value for no maximum.
    form->setMinimumSize(0, 0);
    form->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The callback reads this window's features, so the form must not outlive the window;
    // FormDestroy deletes it.
    form->MayDownload = [this] {
        if (hasFeature(FFeatures, ftCheckForUpdates))
            return true;
        TPrompter(this).Tell(TPromptKind::Error, T("Error"), T(PermissionText));
        return false;
    };
    CheckForUpdatestTabSheet->layout()->addWidget(form);
    form->show();
    // The update window took the driver's steps for itself; embedded, they
    // are this window's again.
    installDriveSteps();
}

// Finishes what needs a visible window. If a language was chosen earlier, it becomes the baseline.
// If not, the chooser opens unless the window runs unattended, and whatever language the
// translator then holds is shown but still counts as unsaved.
void TOptionsManagerForm::FormShow()
{
    TTranslator& translator = Translator();
    if (translator.LanguageChosen()) {
        FBase.Language = translator.LanguageName();
        CurrentLanguageLabel->setText(FBase.Language);
    } else {
        // The chooser's pick is stored at Apply, like every other edit. With
        // nobody to choose, the language in force stands, still to be stored.
        if (!TWindowDriver::Unattended()) {
            TLanguageSelectionForm chooser(this, translator.LanguageName());
            chooser.exec();
        }
        CurrentLanguageLabel->setText(translator.LanguageName());
        // An empty baseline differs from any named language, so languageChanged answers true and
        // Apply is enabled until the language has been stored.
        FBase.Language.clear();
    }
    if (!hasFeature(FFeatures, ftMyScripts)) {
        ShowScriptsInMainMenu->hide();
        // The two script tabs are hidden rather than removed, so the index numbers of the tabs
        // after them stay the same.
        ContextMenuOptionsPageControl->setCurrentIndex(0);
        ContextMenuOptionsPageControl->setTabVisible(0, false);
        ContextMenuOptionsPageControl->setTabVisible(1, false);
    }
    LoadLanguageFlag();
    // From here on page changes are handled by the signal. The page selected in FormCreate was
    // not, so it is handled by the direct call.
    FShown = true;
    PageControl1Change();
    CheckChanges(this);
}

// Spontaneous show events come from the window system, for example when a minimised window is
// restored, and FShown covers repeated showing by the program. The driver is told last, when the
// details it may ask for are filled in.
void TOptionsManagerForm::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    if (event->spontaneous() || FShown)
        return;
    FormShow();
    ToolWindowShown(this, QStringLiteral("OptionsManagerForm"), [this] { return DriverDetails(); });
}

// Catches F1 before the base class sees it and asks for the general context, which FormHelp
// narrows to the selected handler on the settings page.
bool TOptionsManagerForm::event(QEvent* e)
{
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_F1) {
        FormHelp(ManagerHelpContext);
        return true;
    }
    return TForm::event(e);
}

// Buttons only grow: a width that already suffices stays, so scaling down or a shorter caption
// does not narrow them. The embedded update form is rescaled only while its page is in front.
void TOptionsManagerForm::RescaleForm(double factor)
{
    for (QPushButton* b : {ApplyBtn, ManageSettingsBtn}) {
        const int wanted = b->fontMetrics().horizontalAdvance(b->text()) + ScaleByFactor(40, false, factor);
        if (b->minimumWidth() < wanted)
            b->setMinimumWidth(wanted);
    }
    if (FUpdateForm && PageControl1->currentIndex() == mpUpdates)
        SendRescale(FUpdateForm, 0, factor);
}

// The embedded update form is asked first and can keep the window open. After that an enabled
// Apply button stands for unsaved edits, and OK means to discard them.
bool TOptionsManagerForm::FormCloseQuery()
{
    if (FUpdateForm && !FUpdateForm->FormCloseQuery())
        return false;
    if (!ApplyBtn->isEnabled())
        return true;
    return TPrompter(this).Ask(TPromptKind::Confirm, T("Warning"), T("Discard changes?"), mbOK | mbCancel) == mrOk;
}

// Closing is refused while the worker is being waited for, because ApplyBTNClick goes on using the
// window when the worker returns. True is reported for the Close button, which passes Accepted.
void TOptionsManagerForm::done(int result)
{
    // Every way out (the close box, Escape, Close) asks here once.
    if (FApplying || !FormCloseQuery())
        return;
    TWindowDriver::ReportClosed(result == QDialog::Accepted);
    TForm::done(result);
}

// Undoes what the window set up outside itself. The temporary files go before their folder, since
// rmdir removes only an empty one, and the update form goes while the members its callback uses
// still exist.
void TOptionsManagerForm::FormDestroy()
{
    deleteTemporaryFiles();
    if (!FTemporaryFolder.isEmpty())
        ::rmdir(QFile::encodeName(FTemporaryFolder).constData());
    // Stores the row for the next start. If that fails only the selection is lost, so the rest of
    // the clean-up goes on.
    try {
        TRegistry reg(true);
        reg.SetRootKey(RootKey::CurrentUser);
        if (reg.OpenKey(QLatin1String(OptionsKey), true))
            reg.WriteInteger("SelectedHandler", ServersCheckListBox->currentRow());
    } catch (const std::exception&) {
    }
    SaveWICImageExtensions(QString::fromLatin1(imaging::GetWICDecoderExtensions()));
    delete FUpdateForm.data();
    // Withdraws the version callback installed by FormCreate, so that later questions for the
    // version do not go through it once the window is gone.
    SetVersionStrOverride({});
    ShellExt::f();
}

// A snapshot of the window for the driver. For a handler, "checked" is the box and "registered"
// the baseline, so a pending change shows as the two being different. FLastFailures is included,
// so a script can read the messages a person would have seen.
QJsonObject TOptionsManagerForm::DriverDetails() const
{
    QJsonArray handlers;
    for (int i = 0; i < ServersCheckListBox->count(); ++i)
        handlers.append(QJsonObject{{QStringLiteral("text"), ServersCheckListBox->item(i)->text()},
                                    {QStringLiteral("checked"), ServersCheckListBox->item(i)->checkState() == Qt::Checked},
                                    {QStringLiteral("registered"), size_t(i) < FBase.Handlers.size() && FBase.Handlers[size_t(i)]}});
    QJsonArray fields;
    for (int r = 0; r < InfoTipFieldsList->count(); ++r) {
        const QListWidgetItem* item = InfoTipFieldsList->item(r);
        fields.append(QJsonObject{{QStringLiteral("text"), item->text()},
                                  {QStringLiteral("checked"), item->checkState() == Qt::Checked},
                                  {QStringLiteral("header"), item->data(InfoRowRole).toInt() == irHeader}});
    }
    QJsonObject rows{{QStringLiteral("ServersCheckListBox"), handlers}, {QStringLiteral("InfoTipFieldsList"), fields}};
    Lists->AddDriverDetails(rows);
    return {{QStringLiteral("rows"), rows},
            {QStringLiteral("credits"), PaintBox1->DriverState()},
            {QStringLiteral("languageFlag"), LanguageLabel->FlagFile()},
            {QStringLiteral("scriptsTab"), Lists->ScriptsListsTabControl->currentIndex()},
            {QStringLiteral("caption"), windowTitle()},
            {QStringLiteral("page"), PageControl1->currentIndex()},
            {QStringLiteral("updateWindows"), FUpdateFormsMade},
            {QStringLiteral("updateWindowFinished"), FUpdateForm && FUpdateForm->Finished()},
            {QStringLiteral("failures"), QJsonArray::fromStringList(FLastFailures)}};
}

void TOptionsManagerForm::buildAboutPage()
{
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    auto* about = new QVBoxLayout(TabSheet2);
    AboutLabel = new QLabel(T("PDF-Tessivo: PDF tools in the file manager's context menu, property pages, "
                              "columns and previews."),
                            TabSheet2);
    AboutLabel->setObjectName(QStringLiteral("AboutLabel"));
    AboutLabel->setWordWrap(true);
    about->addWidget(AboutLabel);
    // Captions on the left, links 2 pixels right of the widest caption.
    auto* links = new QGridLayout;
    links->setHorizontalSpacing(2);
    PopupMenu1 = new QMenu(TabSheet2);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addAction(T("Copy the link"))->setObjectName(QStringLiteral("CopyLink1"));
    // Each row gives the members that receive the caption and the link label, so a new link needs
    // a row here, a case in GetLinkTarget and an entry in eventFilter.
    const struct {
        QLabel** caption;
        const char* captionName;
        const char* captionText;
        QLabel** link;
        const char* linkName;
        const char* linkText;
    } rows[] = {
        {&LabelUpdates1, "LabelUpdates1", "Updates:", &LabelUpdates2, "LabelUpdates2", "https://www.pdftessivo.org/"},
        {&ForumLabel1, "ForumLabel1", "Forum:", &ForumLabel2, "ForumLabel2", "https://www.pdftessivo.org/forum/"},
        {&MailingListLabel1, "MailingListLabel1", "Mailing list:", &MailingListLabel2, "MailingListLabel2",
         "Join the mailing list"},
        {&LabelBug1, "LabelBug1", "Report a bug:", &LabelBug2, "LabelBug2", "bugs@pdftessivo.org"},
    };
    int r = 0;
    for (const auto& row : rows) {
        *row.caption = new QLabel(T(row.captionText), TabSheet2);
        (*row.caption)->setObjectName(QLatin1String(row.captionName));
        // Addresses are the system's own and never translated.
        const bool address = QByteArray(row.linkName) != "MailingListLabel2";
        *row.link = new QLabel(address ? QString::fromLatin1(row.linkText) : T(row.linkText), TabSheet2);
        QLabel* link = *row.link;
        link->setObjectName(QLatin1String(row.linkName));
        QFont f = link->font();
        f.setUnderline(true);
        link->setFont(f);
        QPalette pal = link->palette();
        // The labels hold plain text, so the underline and the palette's link colour are what make
        // them look like links.
        pal.setColor(QPalette::WindowText, pal.color(QPalette::Link));
        link->setPalette(pal);
        link->setCursor(Qt::PointingHandCursor);
        link->setContextMenuPolicy(Qt::CustomContextMenu);
        // A QLabel has no clicked signal; eventFilter turns the release of the left button into a
        // click.
        link->installEventFilter(this);
        connect(link, &QWidget::customContextMenuRequested, this, [this, link](const QPoint& pos) {
            PopupMenu1Popup(link);
            PopupMenu1->popup(link->mapToGlobal(pos));
        });
        links->addWidget(*row.caption, r, 0, Qt::AlignLeft | Qt::AlignVCenter);
        links->addWidget(link, r, 1, Qt::AlignLeft | Qt::AlignVCenter);
        ++r;
    }
    links->setColumnStretch(1, 1);
    about->addLayout(links);
    PaintBox1 = new TCreditsBox(TabSheet2);
    PaintBox1->setMinimumHeight(120);
    about->addWidget(PaintBox1, 1);
    PageControl1->addTab(TabSheet2, T("About"));
}

void TOptionsManagerForm::TabSheet2Show()
{
    // The grid keeps the link column 2 pixels right of the widest caption
    // and each link centred on its caption's line.
    PaintBox1->update();
}

// For two of the labels the text is itself the address. The bug label's text needs "mailto:" in
// front, and the mailing list's caption is translated text, so its target comes from elsewhere.
// The position matters only for the credits, where it decides which link is meant. An empty result
// means that there is no link, and callers test for it.
QString TOptionsManagerForm::GetLinkTarget(QObject* control, const QPoint& at) const
{
    if (control == LabelUpdates2 || control == ForumLabel2)
        return static_cast<QLabel*>(control)->text();
    if (control == LabelBug2)
        return QStringLiteral("mailto:") + LabelBug2->text();
    if (control == MailingListLabel2)
        return MailingListLink();
    if (control == PaintBox1)
        return PaintBox1->LinkAt(at);
    return {};
}

// Serves the link labels and the driver's "link" step alike, not just the label it is named after.
void TOptionsManagerForm::LabelUpdates2Click(QObject* control, const QPoint& at)
{
    const QString link = GetLinkTarget(control, at);
    if (link.isEmpty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    OpenLink(link);
    QApplication::restoreOverrideCursor();
}

void TOptionsManagerForm::PopupMenu1Popup(QObject* control)
{
    const QString link = GetLinkTarget(control);
    if (!link.isEmpty())
        QGuiApplication::clipboard()->setText(link);
}

void TOptionsManagerForm::LoadLanguageFlag()
{
    LanguageLabel->LoadLanguageFlag(Translator().GetLanguageName());
}

// Acts on the release of the left button over a link label and ends the event there. Other events
// go on to the base class.
bool TOptionsManagerForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton
        && (watched == LabelUpdates2 || watched == ForumLabel2 || watched == MailingListLabel2 || watched == LabelBug2)) {
        LabelUpdates2Click(watched);
        return true;
    }
    return TForm::eventFilter(watched, event);
}

// On the about page one wheel event moves the credits by one step, whatever the size of the turn;
// a negative delta means down. Purely horizontal movement, and the wheel on other pages, goes to
// the base class.
void TOptionsManagerForm::wheelEvent(QWheelEvent* event)
{
    if (PageControl1->currentIndex() == mpAbout && event->angleDelta().y() != 0) {
        PaintBox1->Wheel(event->angleDelta().y() < 0);
        event->accept();
        return;
    }
    TForm::wheelEvent(event);
}

// The return value and handled say different things: handled tells whether the step is one of this
// window's, the result whether it worked. An unknown step gives true with handled false, so the
// caller can treat it elsewhere. A "move" without from or to passes -1.
bool TOptionsManagerForm::DriveStep(const QJsonObject& step, QString& error, bool& handled)
{
    handled = false;
    if (step.contains(QStringLiteral("move"))) {
        handled = true;
        const QJsonObject m = step.value(QStringLiteral("move")).toObject();
        return Lists->DriveMove(m.value(QStringLiteral("list")).toString(), m.value(QStringLiteral("from")).toInt(-1),
                                m.value(QStringLiteral("to")).toInt(-1), error);
    }
    if (step.contains(QStringLiteral("link"))) {
        handled = true;
        const QString name = step.value(QStringLiteral("link")).toString();
        QWidget* control = findChild<QWidget*>(name);
        // A control that is hidden or has no target is an error, so a script cannot follow a link
        // that a person could not click.
        if (!control || !control->isVisible() || GetLinkTarget(control).isEmpty()) {
            error = QStringLiteral("no visible link \"%1\"").arg(name);
            return false;
        }
        LabelUpdates2Click(control);
        return true;
    }
    if (step.contains(QStringLiteral("wheel"))) {
        handled = true;
        if (!PaintBox1->isVisible()) {
            error = QStringLiteral("the credits are not shown");
            return false;
        }
        PaintBox1->Wheel(step.value(QStringLiteral("wheel")).toString() == QLatin1String("down"));
        return true;
    }
    return true;
}

// The handler captures nothing and finds the form from the window it is given, so it holds no
// pointer that could go stale. For a window of another type it reports the step as not handled.
// PageControl1Change installs it again after the embedded update form has replaced it.
void TOptionsManagerForm::installDriveSteps()
{
    TWindowDriver::SetStepHandler([](QWidget* window, const QJsonObject& step, QString& error, bool& handled) {
        auto* form = dynamic_cast<TOptionsManagerForm*>(window);
        handled = false;
        return form ? form->DriveStep(step, error, handled) : true;
    });
}

// Writes the schema from the stored custom fields and properties map without opening the window,
// and returns a process exit code. No temporary folder is set in the context: the file belongs in
// the program's folder, and a failure goes to the error output.
int WritePropertySchemaBesideProgram()
{
    TPDFMetadataFieldsList fields;
    LoadCustomFieldsDef(fields, true, false);
    manager::TPropDescContext context;
    context.ProgramFolder = worker::ProgramFolder();
    for (int i = 0; i < fields.Count(); ++i)
        context.Fields.push_back(fields.GetField(i));
    LoadPropertiesMap(context.PropertiesMap, fields, 0, false);
    // Works on the fields collected above, so it has to come after the loop and before the file is
    // written.
    manager::ReadPropertyDescriptions(context.Fields, context.installedPath());
    QString path, why;
    if (manager::WritePropertyDescriptionFile(context, true, path, &why))
        return ExitOk;
    // The folder is printed in the file system's encoding, so the name appears with the same bytes
    // it has on disk; the reason is printed as UTF-8.
    std::fprintf(stderr, "PDF-Tessivo: The property schema could not be written into %s: %s\n",
                 QFile::encodeName(QDir::toNativeSeparators(context.ProgramFolder)).constData(),
                 why.toUtf8().constData());
    std::fflush(stderr);
    return ExitFailure;
}

// Returns the process exit code. The schema request is looked for first, so that run needs neither
// the shell extension library nor the window.
int RunOptionsManager(const QStringList& args)
{
    QGuiApplication::setApplicationDisplayName(QStringLiteral("PDF-Tessivo Manager"));
    // Starts at 1 to pass over the program's name. The switch may stand anywhere, with "-" or "/"
    // and in any case, so "/PropDesc" works like "-propdesc". The size test keeps an empty
    // argument from being indexed.
    for (qsizetype i = 1; i < args.size(); ++i)
        if (args[i].size() > 1 && (args[i][0] == QLatin1Char('-') || args[i][0] == QLatin1Char('/'))
            && args[i].mid(1).compare(QLatin1String("propdesc"), Qt::CaseInsensitive) == 0)
            return WritePropertySchemaBesideProgram();
    // The form's constructor already calls into the library, so it must be loaded and initialised
    // before the form is made. On failure a message is shown and no window opens.
    if (!ShellExt::LoadShellExtensionLibrary() || !worker::InitShellExtensionLibrary()) {
        TPrompter().Tell(TPromptKind::Error, T("Error"), T("Error initializing library"));
        return ExitFailure;
    }
    auto form = std::make_unique<TOptionsManagerForm>(nullptr, args);
    SetMainForm(form.get());
    const int code = ExecToolWindow(form.get(), [] { return false; });
    // Destroys the form here, and with it runs FormDestroy, before the exit code is handed back.
    form.reset();
    return code;
}

} // namespace tessivo::manager
