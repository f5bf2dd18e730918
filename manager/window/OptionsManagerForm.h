#pragma once
// The manager: the library's shell handlers with their registration check
// boxes, the options of the selected handler, the interface language, the
// scripting service and the update page. Nothing is written while the user
// edits; Apply writes the user's own settings itself and hands every
// registration change to the settings worker (through pkexec only when this
// process cannot write the machine's settings), and names what failed.

#include "core/config/ConfigurationMan.h"
#include "core/ui/FormBase.h"

#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;

namespace tessivo {
class TPDFMetadataFieldsList;
}

namespace tessivo::manager {

class TCheckForUpdatesForm;
class TContextMenuLists;
class TCreditsBox;
class TLanguageLabel;

// Pages of PageControl1.
enum TManagerPage : int { mpSettings = 0, mpUpdates = 1, mpAbout = 2, mpPageCount = 3 };

// Handler positions the window attaches options to.
enum TManagerHandler : int {
    mhMetadataPage = 0,
    mhInfoTip = 1,
    mhContextMenu = 2,
    mhNoOptions = 3,
    mhPropertyHandler = 4,
    mhPreviewHandler = 5,
};

// The worker's sub-switches the manager sends, with the exit bit that says
// each succeeded and the sentence that names its failure.
struct TWorkerPart {
    const char* Switch;
    int Bit;
    const char* Failure;
};

// What a finished worker run says: the failure sentences of the parts sent
// whose bits are missing from exitCode, in the order sent.
QStringList WorkerFailures(const QStringList& arguments, int exitCode);

// The page TabIdx asks for: exactly "-Manager TabIdx N" (TabIdx as written)
// with N a page number below the page count; every other case 0.
int RequestedPage(const QStringList& args);

class TOptionsManagerForm : public TForm {
public:
    // args: the program's arguments (args[0] the program).
    TOptionsManagerForm(QWidget* owner, const QStringList& args);
    ~TOptionsManagerForm() override;

    void ServersCheckListBoxClick();
    // Compares every control with its baseline; with a sender it may stop
    // at the first group changed. Enables Apply when anything differs.
    void CheckChanges(QObject* sender = nullptr);
    void resetChanges();
    void LoadManagerSettings(bool firstLoad);
    void SaveManagerSettings();
    void ApplyBTNClick();
    void ChangeLangBtnClick();
    void SetCurrentLanguage(const QString& language);
    void InfoEditHistoryMaxNumEntriesExit();
    void ClearInfoEditHistoryBtnClick();
    void UpdateCOMServerButton();
    void RegisterUnregisterCOMServerBtnClick();
    void HelpBtnClick();
    // The guide at a context; the window's own context on the settings page
    // goes to the selected handler's.
    void FormHelp(int context);
    void PageControl1Change();
    bool FormCloseQuery();
    QJsonObject DriverDetails() const;
    // The about page.
    void TabSheet2Show();
    // The link a control stands for: the update and forum addresses, a
    // mailto for the bug address and the mailing list, the credits line
    // under the mouse when it holds "http"; empty for anything else.
    QString GetLinkTarget(QObject* control, const QPoint& at = QPoint()) const;
    void LabelUpdates2Click(QObject* control, const QPoint& at = QPoint());
    // The labels' context menu: the link goes to the clipboard.
    void PopupMenu1Popup(QObject* control);
    void LoadLanguageFlag();
    // The driver's own steps: {"move":{"list","from","to"}} drags a row of
    // a script or tool list onto another; {"link":NAME} clicks a link;
    // {"wheel":"up|down"} turns the wheel over the credits.
    bool DriveStep(const QJsonObject& step, QString& error, bool& handled);
    // A file made during Apply, deleted when Apply ends.
    void AddTemporaryFile(const QString& name);

    QTabWidget* PageControl1 = nullptr;
    QWidget* SettingsTabSheet = nullptr;
    QWidget* CheckForUpdatestTabSheet = nullptr;
    QWidget* TabSheet2 = nullptr;
    QListWidget* ServersCheckListBox = nullptr;
    QStackedWidget* ScrollBox1 = nullptr;
    QLabel* NoOptionsLabel = nullptr;
    QWidget* InfoEditOpt = nullptr;
    QCheckBox* InfoEditKeepDate = nullptr;
    QSpinBox* InfoEditHistoryMaxNumEntries = nullptr;
    QPushButton* ClearInfoEditHistoryBtn = nullptr;
    QWidget* PDFInfoTipOpt = nullptr;
    QListWidget* InfoTipFieldsList = nullptr;
    QCheckBox* ShowUpperCased = nullptr;
    QWidget* ContextMenuOpt = nullptr;
    QCheckBox* UseSmallIcon = nullptr;
    QCheckBox* ShowScriptsInMainMenu = nullptr;
    QTabWidget* ContextMenuOptionsPageControl = nullptr;
    QWidget* ColumnHandlerOpt = nullptr;
    QCheckBox* PropertyHandlerKeepDate = nullptr;
    QCheckBox* UseCacheDB = nullptr;
    QTabWidget* ColumnHandlerOptPageControl = nullptr;
    QWidget* PreviewHandlerToolsOpt = nullptr;
    QLabel* CurrentLanguageLabel = nullptr;
    QPushButton* ChangeLangBtn = nullptr;
    QPushButton* RegisterUnregisterCOMServerBtn = nullptr;
    QPushButton* ManageSettingsBtn = nullptr;
    QMenu* SettingsPopupMenu = nullptr;
    QAction* SaveAsAllUsersDefaultMnu = nullptr;
    QAction* ResetToDefaultSettingsMnu = nullptr;
    QAction* RestoreSettingsMnu = nullptr;
    QAction* BackupSettingsMnu = nullptr;
    QLabel* Version = nullptr;
    QLabel* AboutLabel = nullptr;
    QLabel* LabelUpdates1 = nullptr;
    QLabel* LabelUpdates2 = nullptr;
    QLabel* ForumLabel1 = nullptr;
    QLabel* ForumLabel2 = nullptr;
    QLabel* MailingListLabel1 = nullptr;
    QLabel* MailingListLabel2 = nullptr;
    QLabel* LabelBug1 = nullptr;
    QLabel* LabelBug2 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    TCreditsBox* PaintBox1 = nullptr;
    TLanguageLabel* LanguageLabel = nullptr;
    TContextMenuLists* Lists = nullptr;
    QPushButton* ApplyBtn = nullptr;
    QPushButton* ExitBTN = nullptr;
    QPushButton* HelpBtn = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    void RescaleForm(double factor) override;
    bool event(QEvent* e) override;

private:
    struct Baselines {
        std::vector<bool> Handlers;
        std::vector<bool> InfoTip; // per row; header rows false
        bool ShowUpperCased = false;
        bool UseSmallIcon = true;
        bool ShowScriptsInMainMenu = false;
        bool InfoEditKeepDate = false;
        int HistorySize = 10;
        bool PropertyHandlerKeepDate = false;
        bool UseCacheDB = false;
        QString Language;
    };

    void FormCreate();
    void FormShow();
    void FormDestroy();
    void buildControls();
    void buildAboutPage();
    void installDriveSteps();
    QWidget* notAvailablePage(const QString& what);
    void notAvailable(const QString& what);
    void fillHandlers();
    void readHandlerStates();
    void fillInfoTipFields();
    void addInfoTipHeader(const QString& caption);
    void addInfoTipItem(const QString& caption, bool checked);
    bool handlerChanged(int index) const;
    bool infoTipChanged() const;
    bool languageChanged() const;
    void selectHandler(int index);
    int helpContextForSettings() const;
    // Starts the worker; false when it did not run to its end (refused,
    // not started), with the exit code otherwise.
    bool runWorker(const QStringList& arguments, int& exitCode);
    QString programPath() const;
    // The window's private folder (0700) for the files Apply hands the
    // worker; made on first use, empty when it cannot be made.
    QString temporaryFolder();
    void deleteTemporaryFiles();
    // The schema step of Apply: appends the worker's arguments; false with
    // the failure told when the schema could not be written.
    bool writePropertySchema(QStringList& arguments);

    QStringList FArgs;
    TFeatureSet FFeatures = 0;
    QStringList FHandlerNames;
    std::unique_ptr<TPDFMetadataFieldsList> FCustomFields;
    int FCustomFieldCount = 0;
    Baselines FBase;
    bool FHandlersChanged = false;
    bool FInfoTipChanged = false;
    bool FShown = false;
    bool FApplying = false;
    QPointer<TCheckForUpdatesForm> FUpdateForm;
    int FUpdateFormsMade = 0;
    QStringList FLastFailures;
    QString FTemporaryFolder;
    QStringList FTemporaryFiles;
};

// "-Manager /propdesc": the custom fields (machine-wide first) read their
// installed descriptions, and the schema is written beside the program.
// 0 when written; 1 after one line naming the folder otherwise.
int WritePropertySchemaBesideProgram();

// The "-Manager" branch: the property schema switch, the library's
// initialisation, then the window as the program's main window until it
// closes. Returns the exit code.
int RunOptionsManager(const QStringList& args);

} // namespace tessivo::manager
