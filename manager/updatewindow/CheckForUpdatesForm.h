#pragma once
// The update window: runs the update check, lists what the signed index
// offers with check boxes, downloads the chosen archives over verified https
// with progress, Stop and retries, checks each against the index's SHA-256
// before anything opens it, and installs add-ons per user. Program updates
// of a packaged installation and modules that bring code are listed with the
// package to install and never downloaded. It runs as the program's window
// for the module downloads, modally for a tool that needs a module, or
// embedded in another window.

#include "core/ui/FormBase.h"
#include "manager/updates/ProxySettings.h"
#include "manager/updates/UpdateCheck.h"

#include <QJsonArray>
#include <QJsonObject>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace tessivo::manager {

class TInstallLock;

// Row images.
enum TRowImage { riNone = -1, riDownloaded = 0, riFailed = 1, riInstalled = 2 };

class TCheckForUpdatesForm : public TForm {
public:
    TCheckForUpdatesForm(QWidget* owner, const QString& moduleName, bool autoStart, int moduleKind);
    ~TCheckForUpdatesForm() override;

    void SetModuleRequest(const QString& moduleName, bool autoStart, int moduleKind);
    // The installation a program update would replace (default: the
    // running program's folder).
    void SetProgramFolder(const QString& folder) { FProgramFolder = folder; }
    // Shown inside another window: no close button, no own caption.
    void SetEmbedded(bool embedded);

    void CheckForUpdates();
    void DownloadAndInstallClick();
    void CheckAgainClick();
    void Selectall1Click();
    void Invertselection1Click();
    void UpdatesListViewChange();
    void UpdatesListViewColumnClick(int column);
    void UseProxyServerClick();
    void ProxySettingsChange(QObject* sender);
    bool FormCloseQuery();

    // How the run went: 0 every chosen row installed or nothing offered,
    // 1 a row or the check failed, 2 a module comes from the package manager.
    int ExitCode() const;
    // The package notes shown ("<module> comes with the Debian package x").
    const QStringList& PackageNotes() const { return FPackageNotes; }
    bool Finished() const { return FFinished; }
    QJsonObject DriverDetails() const;

    QTreeWidget* UpdatesListView = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Selectall1 = nullptr;
    QAction* Invertselection1 = nullptr;
    QWidget* OptionsPanel = nullptr;
    QCheckBox* CreateLocalCopy = nullptr;
    QCheckBox* HideUnselected = nullptr;
    QWidget* ProxyCfgPanel = nullptr;
    QPushButton* SettingsBtn = nullptr;
    QGroupBox* ConnectionSettingsGroupBox = nullptr;
    QRadioButton* NoProxy = nullptr;
    QRadioButton* UseSystemProxySettings = nullptr;
    QRadioButton* UseManualProxyConfiguration = nullptr;
    QLineEdit* ProxyAddress = nullptr;
    QLineEdit* ProxyPort = nullptr;
    QLineEdit* ProxyUserName = nullptr;
    QLineEdit* ProxyPassword = nullptr;
    QWidget* Panel2 = nullptr;
    QProgressBar* MainProgressBar = nullptr;
    QProgressBar* SecProgressBar = nullptr;
    QLabel* Infolabel = nullptr;
    QPushButton* CheckAgain = nullptr;
    QPushButton* DownloadAndInstall = nullptr;
    QPushButton* Button1 = nullptr;
    QTimer* Timer1 = nullptr;

    // Called when a run (the check, or downloads and installation) ended:
    // the window that embeds this one takes its results.
    std::function<void()> OnRunFinished;
    // Asked before downloading; false ends the click (the host said why).
    std::function<bool()> MayDownload;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int r) override;

private:
    struct Row {
        TUpdateItem Item;
        QTreeWidgetItem* View = nullptr;
        int Image = riNone;
        QString Reason;
        bool Offered = true; // false: a note only, never downloaded
        qint64 Length = -1;
    };

    void FormCreate();
    void FormShow();
    void FormDestroy();
    void Timer1Timer();
    void buildControls();
    void clearRows();
    void setBusy(bool busy);
    void returnToListState();
    void setRowImage(Row& row, int image, const QString& reason, const char* event);
    bool rowChecked(const Row& row) const;
    Row* rowOf(QTreeWidgetItem* item);
    void downloadRows(const QString& localCopyFolder);
    void installRows(const QString& localCopyFolder);
    bool installRow(Row& row);
    void keepLocalCopy(const Row& row, const QString& folder);
    void stopRequested();
    bool askStop();
    TProxySettings proxyFromControls() const;
    void loadProxyControls();
    std::optional<QNetworkProxy> proxyForRequests();
    void reportItem(const Row& row, const char* state);
    void sortRows();

    QString FModuleName;
    int FModuleKind = mkModule;
    bool FModuleMode = false;
    bool FAutoStart = false;
    bool FModuleInstaller = false;
    QString FBaseUrl;
    QString FProgramFolder;
    bool FEmbedded = false;
    std::vector<std::unique_ptr<Row>> FRows;
    std::optional<TUpdateState> FUpdateState;
    bool FDownloading = false;
    bool FStop = false;
    bool FProxySettingsChanged = false;
    bool FFirstTick = true;
    bool FCheckFailed = false;
    bool FAnyFailed = false;
    bool FFinished = false;
    int FSortColumn = -1;
    bool FSortReversed = false;
    int FPanelHeight = 0;
    QStringList FPackageNotes;
    QStringList FStateErrors;
    std::function<void()> FAbort;
    std::unique_ptr<TInstallLock> FLock;
    bool FRestartOffered = false;
};

// The window as the program's run (the entry's module downloads): shown,
// driven when asked, until it closes. Returns its exit code; package notes
// are named on standard error.
int RunCheckForUpdatesWindow(const QString& moduleName, bool autoStart, int moduleKind,
                             const QString& programFolder = QString());

} // namespace tessivo::manager
