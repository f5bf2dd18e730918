/*
 * Runs the update window: it checks for updates, lists them as rows and downloads, verifies and
 * installs the checked ones. A one-shot timer started on first show drives CheckForUpdates, which
 * fills FRows and the tree. DownloadAndInstallClick then runs downloadRows and installRows in turn
 * under an install lock. Each Row's Image carries its outcome from the first pass to the second,
 * and later to ExitCode and FormDestroy. FDownloading, FStop and FAbort let the Stop button or a
 * close request break into a download. Choices such as hidden updates and proxy settings are
 * written when the form is destroyed.
 */
#include "manager/updatewindow/CheckForUpdatesForm.h"

#include "core/base/Messages.h"
#include "core/config/ProgramPaths.h"
#include "core/files/SafeLeafName.h"
#include "core/files/SafeOutput.h"
#include "core/files/TempFiles.h"
#include "core/help/HelpBinding.h"
#include "core/net/HttpClient.h"
#include "core/ui/Dialogs.h"
#include "core/ui/Prompter.h"
#include "core/ui/Translator.h"
#include "core/ui/WindowDriver.h"
#include "core/ui/WindowRoutines.h"
#include "manager/updatewindow/AddOnInstall.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace tessivo::manager {

namespace {

// The order must match the header labels and the columnNames property set in buildControls,
// because clicks, driver steps and sorting pass plain column numbers between them.
enum { ColName, ColDate, ColSize, ColDescription };
// Holds a row's index in FRows on its tree item. sortRows rewrites it after each reordering, and
// rowOf reads it back.
constexpr int RowIndexRole = Qt::UserRole + 1;
// Named in the note for a program update when the item itself carries no package name.
const char* const DefaultProgramPackage = "pdf-tessivo";

QString T(const char* text) { return TranslateText(QString::fromUtf8(text)); }

// Watchdog ticks: every request start arms it; five ticks without data end
// the request. The tick may be shortened for outside checks.
int watchdogTickMs()
{
    // An unset, unparsable, zero or negative value falls back to 5000 ms. downloadRows multiplies
    // the tick by five, so the default allowance is 25000 ms.
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("TESSIVO_UPDATE_WATCHDOG_TICK_MS", &ok);
    return ok && ms > 0 ? ms : 5000;
}

// The value a size text sorts by: the integer part of its leading number,
// in MiB when it says "M", else KiB when it says "K".
qint64 sizeValue(const QString& text)
{
    // Digits are read up to the first other character, so a fraction is dropped: "12.5 MB" gives
    // 12 * 1048576 = 12582912 and "850 KB" gives 850 * 1024 = 870400. Text without a leading
    // number sorts as 0.
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    qint64 v = 0;
    while (i < text.size() && text[i].isDigit() && v < (qint64(1) << 40))
        v = v * 10 + text[i++].digitValue();
    // M is tested before K and both tests are case-sensitive, so a text with neither capital
    // letter counts as plain bytes.
    if (text.contains(QLatin1Char('M')))
        return v * 1048576;
    if (text.contains(QLatin1Char('K')))
        return v * 1024;
    return v;
}

// Turns the item's rellink tag into a bare file name. Backslashes become slashes and the query is
// cut before SafeLeafName sees the link, so "addons\help.zip?x=1" is passed on as
// "addons/help.zip". The result may be empty: downloadRows then uses a fixed name, while
// keepLocalCopy makes no copy.
QString rellinkLeaf(const TUpdateItem& item)
{
    QString link = item.Tag(QStringLiteral("rellink"));
    link.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype q = link.indexOf(QLatin1Char('?'));
    if (q >= 0)
        link.truncate(q);
    return SafeLeafName(link);
}

void message(QWidget* window, const QString& caption, const QString& text, TPromptKind kind)
{
    TPrompter(window).Tell(kind, caption, text);
}

} // namespace

TCheckForUpdatesForm::TCheckForUpdatesForm(QWidget* owner, const QString& moduleName, bool autoStart, int moduleKind)
    : TForm(owner, QStringLiteral("CheckForUpdatesForm"))
{
    // The controls must exist first, since FormCreate loads the proxy settings into them.
    buildControls();
    SetModuleRequest(moduleName, autoStart, moduleKind);
    FProgramFolder = QFileInfo(GetMainProgramPath()).absolutePath();
    FormCreate();
    LoadForm();
    // A person sorts by clicking a column's header: {"sort":COLUMN} with the
    // list's column names.
    TWindowDriver::SetStepHandler([](QWidget* window, const QJsonObject& step, QString& error, bool& handled) {
        // The handler captures nothing and finds the form through the window it is given, so it
        // holds no pointer that could outlive this form. Steps for other windows, or without
        // "sort", are left with handled false. An unknown column counts as handled but returns
        // false with an error text.
        auto* form = dynamic_cast<TCheckForUpdatesForm*>(window);
        handled = form && step.contains(QStringLiteral("sort"));
        if (!handled)
            return false;
        const int column = form->UpdatesListView->property("columnNames").toStringList().indexOf(
            step.value(QStringLiteral("sort")).toString());
        if (column < 0) {
            error = QStringLiteral("UpdatesListView has no column %1").arg(step.value(QStringLiteral("sort")).toString());
            return false;
        }
        form->UpdatesListViewColumnClick(column);
        return true;
    });
}

// FormDestroy reads check boxes, edits and tree items. It has to run here, while the child widgets
// still exist; QWidget's own destructor deletes them afterwards.
TCheckForUpdatesForm::~TCheckForUpdatesForm() { FormDestroy(); }

// A non-empty module name is what switches on module mode. That mode changes the titles and
// messages, allows the automatic start and lets the window close itself after a clean install.
void TCheckForUpdatesForm::SetModuleRequest(const QString& moduleName, bool autoStart, int moduleKind)
{
    FModuleName = moduleName;
    FAutoStart = autoStart;
    FModuleKind = moduleKind;
    FModuleMode = !moduleName.isEmpty();
    setWindowTitle(!FModuleMode ? T("Check for updates")
                                : moduleKind == mkModule ? T("Download module") : T("Download module addons"));
}

// Changing the window flags hides a widget in Qt, so a host has to show the form after this call.
// The Close button is hidden when embedded because the host window does the closing.
void TCheckForUpdatesForm::SetEmbedded(bool embedded)
{
    FEmbedded = embedded;
    if (embedded)
        setWindowFlags(Qt::Widget);
    Button1->setVisible(!embedded);
}

void TCheckForUpdatesForm::buildControls()
{
    auto* layout = new QVBoxLayout(this);

    UpdatesListView = new QTreeWidget(this);
    UpdatesListView->setObjectName(QStringLiteral("UpdatesListView"));
    UpdatesListView->setRootIsDecorated(false);
    UpdatesListView->setHeaderLabels({T("Name"), T("Release date"), T("Size"), T("Description")});
    // These names stay untranslated, so a driver step can name a column whatever the interface
    // language is. The position of a name in this list is the column number.
    UpdatesListView->setProperty("columnNames", QStringList{QStringLiteral("name"), QStringLiteral("releasedate"),
                                                              QStringLiteral("size"), QStringLiteral("description")});
    UpdatesListView->header()->setSectionsClickable(true);
    UpdatesListView->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(UpdatesListView, 1);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Selectall1 = PopupMenu1->addAction(T("Select all"));
    Selectall1->setObjectName(QStringLiteral("Selectall1"));
    Invertselection1 = PopupMenu1->addAction(T("Invert selection"));
    Invertselection1->setObjectName(QStringLiteral("Invertselection1"));

    OptionsPanel = new QWidget(this);
    OptionsPanel->setObjectName(QStringLiteral("OptionsPanel"));
    auto* options = new QHBoxLayout(OptionsPanel);
    options->setContentsMargins(0, 0, 0, 0);
    CreateLocalCopy = new QCheckBox(T("Keep a local copy of the downloaded files"), OptionsPanel);
    CreateLocalCopy->setObjectName(QStringLiteral("CreateLocalCopy"));
    HideUnselected = new QCheckBox(T("Hide unselected updates"), OptionsPanel);
    HideUnselected->setObjectName(QStringLiteral("HideUnselected"));
    options->addWidget(CreateLocalCopy);
    options->addWidget(HideUnselected);
    options->addStretch(1);
    layout->addWidget(OptionsPanel);

    ProxyCfgPanel = new QWidget(this);
    ProxyCfgPanel->setObjectName(QStringLiteral("ProxyCfgPanel"));
    auto* proxy = new QVBoxLayout(ProxyCfgPanel);
    proxy->setContentsMargins(0, 0, 0, 0);
    SettingsBtn = new QPushButton(T("Connection settings"), ProxyCfgPanel);
    SettingsBtn->setObjectName(QStringLiteral("SettingsBtn"));
    proxy->addWidget(SettingsBtn, 0, Qt::AlignLeft);
    ConnectionSettingsGroupBox = new QGroupBox(T("Connection settings"), ProxyCfgPanel);
    ConnectionSettingsGroupBox->setObjectName(QStringLiteral("ConnectionSettingsGroupBox"));
    auto* group = new QVBoxLayout(ConnectionSettingsGroupBox);
    // The buttons share one parent, which makes Qt treat them as mutually exclusive: checking one
    // unchecks the others. The lambda takes the member pointer by reference so that it can fill it
    // in.
    const auto radio = [&](QRadioButton*& r, const char* name, const char* text) {
        r = new QRadioButton(T(text), ConnectionSettingsGroupBox);
        r->setObjectName(QLatin1String(name));
        group->addWidget(r);
    };
    radio(NoProxy, "NoProxy", "No proxy");
    radio(UseSystemProxySettings, "UseSystemProxySettings", "Use system proxy settings");
    radio(UseManualProxyConfiguration, "UseManualProxyConfiguration", "Manual proxy configuration");
    auto* fields = new QHBoxLayout;
    const auto edit = [&](QLineEdit*& e, const char* name, const char* hint) {
        e = new QLineEdit(ConnectionSettingsGroupBox);
        e->setObjectName(QLatin1String(name));
        e->setPlaceholderText(T(hint));
        fields->addWidget(e);
    };
    edit(ProxyAddress, "ProxyAddress", "Proxy address");
    edit(ProxyPort, "ProxyPort", "Port");
    edit(ProxyUserName, "ProxyUserName", "User name");
    edit(ProxyPassword, "ProxyPassword", "Password");
    ProxyPassword->setEchoMode(QLineEdit::Password);
    group->addLayout(fields);
    proxy->addWidget(ConnectionSettingsGroupBox);
    layout->addWidget(ProxyCfgPanel);

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto* bottom = new QVBoxLayout(Panel2);
    bottom->setContentsMargins(0, 0, 0, 0);
    MainProgressBar = new QProgressBar(Panel2);
    MainProgressBar->setObjectName(QStringLiteral("MainProgressBar"));
    SecProgressBar = new QProgressBar(Panel2);
    SecProgressBar->setObjectName(QStringLiteral("SecProgressBar"));
    Infolabel = new QLabel(Panel2);
    Infolabel->setObjectName(QStringLiteral("Infolabel"));
    Infolabel->setWordWrap(true);
    bottom->addWidget(MainProgressBar);
    bottom->addWidget(SecProgressBar);
    bottom->addWidget(Infolabel);
    auto* buttons = new QHBoxLayout;
    CheckAgain = new QPushButton(T("Check again"), Panel2);
    CheckAgain->setObjectName(QStringLiteral("CheckAgain"));
    DownloadAndInstall = new QPushButton(T("Install"), Panel2);
    DownloadAndInstall->setObjectName(QStringLiteral("DownloadAndInstall"));
    Button1 = new QPushButton(T("Close"), Panel2);
    Button1->setObjectName(QStringLiteral("Button1"));
    buttons->addWidget(CheckAgain);
    buttons->addStretch(1);
    buttons->addWidget(DownloadAndInstall);
    buttons->addWidget(Button1);
    bottom->addLayout(buttons);
    layout->addWidget(Panel2);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // One shot per start: FormShow starts it and Timer1Timer runs the first check, after the
    // window has had a second to appear.
    Timer1->setSingleShot(true);

    // itemChanged also fires for icon and text changes, not just for check boxes, so setRowImage
    // ends up here as well. Re-checking a mandatory row raises the signal again, and that nested
    // call refreshes the buttons, which is why the outer call just returns. Rows that are not
    // offered are left out, as they must stay unchecked.
    connect(UpdatesListView, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        // A mandatory row is checked again at once.
        if (Row* row = rowOf(item); row && row->Item.Mandatory && column == ColName &&
                                    item->checkState(ColName) != Qt::Checked && row->Offered) {
            item->setCheckState(ColName, Qt::Checked);
            return;
        }
        UpdatesListViewChange();
    });
    connect(UpdatesListView->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { UpdatesListViewColumnClick(column); });
    connect(UpdatesListView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(UpdatesListView->viewport()->mapToGlobal(at)); });
    connect(Selectall1, &QAction::triggered, this, [this] { Selectall1Click(); });
    connect(Invertselection1, &QAction::triggered, this, [this] { Invertselection1Click(); });
    connect(SettingsBtn, &QPushButton::clicked, this, [this] { UseProxyServerClick(); });
    // toggled fires for the button switched off as well as for the one switched on. Passing on
    // just the latter gives one change per click.
    for (QRadioButton* r : {NoProxy, UseSystemProxySettings, UseManualProxyConfiguration})
        connect(r, &QRadioButton::toggled, this, [this, r](bool on) {
            if (on)
                ProxySettingsChange(r);
        });
    // textEdited reports typing but not setText, so loading the stored values into these fields
    // does not count as a change.
    for (QLineEdit* e : {ProxyAddress, ProxyPort, ProxyUserName, ProxyPassword})
        connect(e, &QLineEdit::textEdited, this, [this, e] { ProxySettingsChange(e); });
    // The same button is "Check again" when idle and "Stop" while downloading. FDownloading
    // decides which action a click means, and the caption follows it.
    connect(CheckAgain, &QPushButton::clicked, this, [this] {
        if (FDownloading)
            askStop();
        else
            CheckAgainClick();
    });
    connect(DownloadAndInstall, &QPushButton::clicked, this, [this] { DownloadAndInstallClick(); });
    connect(Button1, &QPushButton::clicked, this, [this] {
        if (FAbort && !FDownloading)
            FAbort();
        close();
    });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

void TCheckForUpdatesForm::FormCreate()
{
    // Busy until the first check has listed what is offered.
    setProperty("busy", true);
    // A form without a parent takes 60 percent of the usable screen and is centred: an area of
    // 1920 x 1040 gives 1152 x 624. With a parent, size and position are left alone here.
    if (!parentWidget()) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            resize(area.width() * 60 / 100, area.height() * 60 / 100);
            move(area.center() - rect().center());
        }
    }
    loadProxyControls();
    // Checking a radio button in loadProxyControls raises toggled and so sets this flag. It is
    // cleared afterwards, otherwise FormDestroy would save settings the user did not touch.
    FProxySettingsChanged = false;
}

void TCheckForUpdatesForm::loadProxyControls()
{
    const TProxySettings s = LoadProxySettings();
    (s.UseProxy == pmManual ? UseManualProxyConfiguration : s.UseProxy == pmSystem ? UseSystemProxySettings : NoProxy)
        ->setChecked(true);
    ProxyAddress->setText(s.ProxyAddr);
    ProxyPort->setText(s.ProxyPort);
    ProxyUserName->setText(s.ProxyUserName);
    ProxyPassword->setText(s.ProxyPassword);
}

// Starts from the stored settings, so members without a control here keep their saved values when
// the result is saved. Address and port are trimmed; user name and password are taken exactly as
// typed, because spaces in them can matter.
TProxySettings TCheckForUpdatesForm::proxyFromControls() const
{
    TProxySettings s = LoadProxySettings();
    s.UseProxy = UseManualProxyConfiguration->isChecked() ? pmManual
                 : UseSystemProxySettings->isChecked()     ? pmSystem
                                                           : pmNoProxy;
    s.ProxyAddr = ProxyAddress->text().trimmed();
    s.ProxyPort = ProxyPort->text().trimmed();
    s.ProxyUserName = ProxyUserName->text();
    s.ProxyPassword = ProxyPassword->text();
    return s;
}

// Reads the controls, not the saved settings, so an edit applies to the next download before it
// has been stored. The local client sends nothing here; it just receives the proxy that
// ConfigureProxy works out, which is then handed to the download requests.
std::optional<QNetworkProxy> TCheckForUpdatesForm::proxyForRequests()
{
    const TProxySettings s = proxyFromControls();
    if (s.UseProxy == pmSystem)
        Infolabel->setText(T("Detecting system proxy settings..."));
    net::TMyHTTPCli client;
    ConfigureProxy(client, s);
    return client.Proxy;
}

void TCheckForUpdatesForm::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimized window is
    // restored. They must not start the timer or report the window a second time.
    if (event->spontaneous())
        return;
    FormShow();
    // Embedded, it is part of its host's window, which reports itself.
    if (!FEmbedded)
        ToolWindowShown(this, QStringLiteral("CheckForUpdatesForm"), [this] { return DriverDetails(); });
}

void TCheckForUpdatesForm::FormShow()
{
    // FPanelHeight is 0 until the proxy panel has been measured, so this collapses it on the first
    // show and leaves the user's choice alone on later ones.
    if (FPanelHeight == 0)
        UseProxyServerClick(); // collapsed
    CheckAgain->setText(T("Check again"));
    if (CheckAgain->isEnabled() && FFirstTick)
        Timer1->start(1000);
}

void TCheckForUpdatesForm::Timer1Timer()
{
    if (!FFirstTick)
        return;
    // Cleared before the check runs, so that showing the window again during or after it does not
    // schedule another automatic check.
    FFirstTick = false;
    CheckForUpdates();
    // The Install button is enabled only when at least one offered row is checked, so testing it
    // here keeps an automatic start from running on an empty list, on package notes alone or after
    // a failed check.
    if (FModuleMode && FAutoStart && DownloadAndInstall->isEnabled())
        DownloadAndInstallClick();
}

// Marks the start and end of a run. Ending one sets FFinished, reports the rows to an active
// driver and calls OnRunFinished last, so both see the final state. Starting one does not reset
// FFinished; the callers do that themselves.
void TCheckForUpdatesForm::setBusy(bool busy)
{
    setProperty("busy", busy);
    if (!busy) {
        FFinished = true;
        // Outside checks see the rows as every run leaves them, also when
        // the window then closes by itself.
        if (TWindowDriver::Active()) {
            QJsonObject state = DriverDetails();
            state[QStringLiteral("event")] = QStringLiteral("state");
            state[QStringLiteral("window")] = QStringLiteral("CheckForUpdatesForm");
            state[QStringLiteral("info")] = Infolabel->text();
            TWindowDriver::Report(state);
        }
        if (OnRunFinished)
            OnRunFinished();
    }
}

// Clearing the tree deletes its items and leaves the View pointers in FRows dangling, so both are
// emptied together. Code that holds a Row pointer must not use it after this.
void TCheckForUpdatesForm::clearRows()
{
    const QSignalBlocker block(UpdatesListView);
    UpdatesListView->clear();
    FRows.clear();
}

TCheckForUpdatesForm::Row* TCheckForUpdatesForm::rowOf(QTreeWidgetItem* item)
{
    if (!item)
        return nullptr;
    const int i = item->data(ColName, RowIndexRole).toInt();
    // An item without index data reads as 0, which would match the first row by mistake. Comparing
    // View with the item rejects that case as well as a stale index.
    return i >= 0 && size_t(i) < FRows.size() && FRows[size_t(i)]->View == item ? FRows[size_t(i)].get() : nullptr;
}

// A package note does not count as checked whatever its box shows, so download and install pass
// over it.
bool TCheckForUpdatesForm::rowChecked(const Row& row) const
{
    return row.Offered && row.View->checkState(ColName) == Qt::Checked;
}

// Lists the updates anew. The old rows go first, then the check runs with the proxy from the
// controls, and its result picks one of three outcomes: 0 is a failure, 1 means nothing new, and
// other values bring items to list. Each path ends in setBusy(false), so observers hear about
// failures too.
void TCheckForUpdatesForm::CheckForUpdates()
{
    setBusy(true);
    FFinished = false;
    clearRows();
    FPackageNotes.clear();
    FCheckFailed = false;
    DownloadAndInstall->setEnabled(false);
    SettingsBtn->setEnabled(false);
    HideUnselected->setVisible(false);
    CreateLocalCopy->setVisible(false);
    MainProgressBar->setVisible(false);
    SecProgressBar->setVisible(false);
    QString stateError;
    // If the store cannot be opened, the check is skipped and result stays 0. The store's error is
    // then shown as the reason in the same message as a connection failure.
    FUpdateState = OpenUpdateStateStore(&stateError);
    Infolabel->setText(FModuleMode ? T("Please wait, checking for file availability...")
                                   : T("Please wait, checking for updates..."));
    // Qt keeps override cursors on a stack, so this needs exactly one matching restore below. A
    // return added between the two would leave the wait cursor on.
    QApplication::setOverrideCursor(Qt::WaitCursor);

    int result = 0;
    bool oldVersion = false;
    std::vector<TUpdateItem> items;
    TUpdateCheckContext ctx = ProgramUpdateContext();
    ctx.SelfContained = IsSelfContainedInstallation(FProgramFolder);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        ctx.ScreenWidth = screen->size().width();
        ctx.ScreenHeight = screen->size().height();
    }
    // The callback captures a copy taken now, so the settings used for this check do not depend on
    // later edits in the controls.
    const TProxySettings proxy = proxyFromControls();
    ctx.ProxyCallback = [this, proxy](net::TMyHTTPCli& client) {
        if (proxy.UseProxy == pmSystem)
            Infolabel->setText(T("Detecting system proxy settings..."));
        ConfigureProxy(client, proxy);
    };
    if (FUpdateState) {
        net::TMyHTTPCli client;
        FBaseUrl.clear();
        result = RunUpdateCheck(client, *FUpdateState, FModuleName, FModuleInstaller, oldVersion, FBaseUrl,
                                FModuleKind, items, ctx);
    } else {
        ctx.Reason = stateError;
    }
    QApplication::restoreOverrideCursor();

    if (result == 0) {
        FCheckFailed = true;
        QString text = T("Unable to connect to update server which means it might be offline at the moment. Try "
                          "again later.") +
                       QStringLiteral("\r\n") + T("Check also your Internet and firewall settings");
        if (!ctx.Reason.isEmpty())
            text += QStringLiteral("\r\n(") + ctx.Reason + QLatin1Char(')');
        Infolabel->setText(text);
    } else if (result == 1) {
        Infolabel->setText(T("No new updates found"));
        if (oldVersion)
            message(this, T("Warning"),
                    T("Your current program version is old, there are no updates for it.") + QLatin1Char('\r') +
                        T("Check online for a new version."),
                    TPromptKind::Warning);
    } else {
        const QSignalBlocker block(UpdatesListView);
        for (TUpdateItem& item : items) {
            auto row = std::make_unique<Row>();
            // The item is moved into the row, so from here on it must be read through row->Item
            // and not through items.
            row->Item = std::move(item);
            const TUpdateItem& it = row->Item;
            auto* view = new QTreeWidgetItem;
            view->setText(ColName, it.Tag(QStringLiteral("name")));
            view->setText(ColDate, it.Tag(QStringLiteral("releasedate")));
            view->setText(ColSize, it.Tag(QStringLiteral("size")));
            view->setText(ColDescription, it.Tag(QStringLiteral("description")));
            view->setData(ColName, RowIndexRole, int(FRows.size()));
            view->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            // A missing "checked" tag means checked; just the value "0" clears the box, and a
            // mandatory item ignores even that.
            view->setCheckState(ColName, it.Tag(QStringLiteral("checked")) == QLatin1String("0") && !it.Mandatory
                                             ? Qt::Unchecked
                                             : Qt::Checked);
            // A program or patch becomes a note when it is package-managed or when the target
            // folder is not a self-contained installation, since replacing files there would
            // bypass the package manager. Any other item becomes a note when it carries
            // PackageNote.
            const bool programKind = it.Kind == ukProgram || it.Kind == ukPatch;
            if (programKind && (it.PackageManaged || !IsSelfContainedInstallation(FProgramFolder))) {
                const QString package = it.Package.isEmpty() ? QLatin1String(DefaultProgramPackage) : it.Package;
                row->Reason = T("Upgrade it with your package manager:") + QLatin1Char(' ') + package;
                row->Item.Package = package;
            } else if (it.PackageNote) {
                const QString module = FModuleName.isEmpty() ? it.Section : FModuleName;
                row->Reason = QStringLiteral("%1 %2 %3").arg(module, T("comes with the Debian package"), it.Package);
            }
            if (!row->Reason.isEmpty()) {
                // A note, never downloaded: the package manager installs it.
                row->Offered = false;
                view->setCheckState(ColName, Qt::Unchecked);
                // Leaving out ItemIsEnabled greys the row and keeps the user from checking it. Its
                // description is replaced by the reason, so the list itself explains why it cannot
                // be installed.
                view->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
                view->setText(ColDescription, row->Reason);
                FPackageNotes << row->Reason;
            }
            row->View = view;
            UpdatesListView->addTopLevelItem(view);
            FRows.push_back(std::move(row));
        }
        if (FRows.empty()) {
            Infolabel->setText(T("No new updates found"));
        } else {
            // The kind of the first item, taken before sorting, decides for the whole list whether
            // a local copy is offered. Hiding unselected updates is offered just for the general
            // check, not in module mode.
            const int firstKind = FRows.front()->Item.Kind;
            const bool setups = firstKind == ukProgram || firstKind == ukPatch;
            CreateLocalCopy->setVisible(setups);
            HideUnselected->setVisible(!FModuleMode);
            Infolabel->setText(T("New updates found. Click the Install button to download"));
            // Each successful check starts again with the newest dates on top, whatever column was
            // chosen before.
            FSortColumn = ColDate;
            FSortReversed = false;
            sortRows();
        }
    }
    if (!ctx.Warnings.isEmpty())
        std::fprintf(stderr, "PDF-Tessivo: %s\n", qPrintable(ctx.Warnings.join(QLatin1String("; "))));
    // Called explicitly because it also has to settle the buttons when the list stayed empty or
    // signals were blocked.
    UpdatesListViewChange();
    SettingsBtn->setEnabled(true);
    setBusy(false);
}

void TCheckForUpdatesForm::CheckAgainClick()
{
    CheckAgain->setEnabled(false);
    // The check can open a message box and call OnRunFinished, and the form may be gone when it
    // returns. The button is touched again only if the form still exists.
    QPointer<TCheckForUpdatesForm> self(this);
    CheckForUpdates();
    if (self)
        CheckAgain->setEnabled(true);
}

void TCheckForUpdatesForm::UpdatesListViewColumnClick(int column)
{
    if (FSortColumn == column)
        FSortReversed = !FSortReversed;
    else {
        FSortColumn = column;
        FSortReversed = false;
    }
    sortRows();
}

// Reorders FRows and the tree together, so that index, row and item keep matching. Rows are moved
// by pointer, so existing Row and View pointers stay valid through a sort.
void TCheckForUpdatesForm::sortRows()
{
    const int column = FSortColumn;
    if (column < 0)
        return;
    // The first click sorts names and descriptions ascending, dates and
    // sizes descending (newest, largest first).
    const auto before = [column](const Row& a, const Row& b) {
        const QString x = a.View->text(column), y = b.View->text(column);
        switch (column) {
        case ColName:
            return x.compare(y, Qt::CaseInsensitive) < 0;
        case ColDate:
            // Dates are compared as text, which puts the newest first for year-first forms:
            // "2024-05-01" sorts above "2023-12-31".
            return x > y;
        case ColSize:
            return sizeValue(x) > sizeValue(y);
        default:
            return x < y;
        }
    };
    std::vector<Row*> order;
    for (const auto& r : FRows)
        order.push_back(r.get());
    // Reversing swaps the arguments instead of negating the result. Negation would call equal rows
    // "before" each other and break the strict ordering that stable_sort requires. Equal rows keep
    // their present order in both directions.
    std::stable_sort(order.begin(), order.end(), [&](const Row* a, const Row* b) {
        return FSortReversed ? before(*b, *a) : before(*a, *b);
    });
    const QSignalBlocker block(UpdatesListView);
    // takeTopLevelItem detaches an item without deleting it, whereas clear() would destroy the
    // items that View points to. They are put back below.
    while (UpdatesListView->topLevelItemCount() > 0)
        UpdatesListView->takeTopLevelItem(0);
    std::vector<std::unique_ptr<Row>> sorted;
    for (Row* r : order) {
        // Moving a pointer out leaves null in FRows, and null matches none of the remaining rows,
        // so each row is moved exactly once.
        auto it = std::find_if(FRows.begin(), FRows.end(), [r](const auto& p) { return p.get() == r; });
        sorted.push_back(std::move(*it));
    }
    FRows = std::move(sorted);
    for (size_t i = 0; i < FRows.size(); ++i) {
        FRows[i]->View->setData(ColName, RowIndexRole, int(i));
        UpdatesListView->addTopLevelItem(FRows[i]->View);
    }
}

// Derives both buttons from the offered rows. With three offered and two checked, Install and Hide
// unselected are both enabled; with none offered, any stays false and all stays true, so both are
// disabled. The FDownloading test keeps Install off while icon changes during a download trigger
// this method.
void TCheckForUpdatesForm::UpdatesListViewChange()
{
    bool any = false, all = true;
    for (const auto& r : FRows) {
        if (!r->Offered)
            continue;
        if (rowChecked(*r))
            any = true;
        else
            all = false;
    }
    DownloadAndInstall->setEnabled(any && !FDownloading);
    HideUnselected->setEnabled(!all);
}

void TCheckForUpdatesForm::Selectall1Click()
{
    for (const auto& r : FRows)
        if (r->Offered)
            r->View->setCheckState(ColName, Qt::Checked);
}

// Mandatory rows are unchecked here too, but the itemChanged handler checks them again at once, so
// they come through an inversion unchanged.
void TCheckForUpdatesForm::Invertselection1Click()
{
    for (const auto& r : FRows)
        if (r->Offered)
            r->View->setCheckState(ColName, rowChecked(*r) ? Qt::Unchecked : Qt::Checked);
}

void TCheckForUpdatesForm::UseProxyServerClick()
{
    // The first call always collapses, because FPanelHeight is still 0. It is then set to at least
    // 1, so later calls simply toggle on the group box's visibility.
    const bool collapse = ConnectionSettingsGroupBox->isVisible() || FPanelHeight == 0;
    if (FPanelHeight == 0)
        FPanelHeight = std::max(ProxyCfgPanel->sizeHint().height(), 1);
    ConnectionSettingsGroupBox->setVisible(!collapse);
    if (collapse) {
        // Leaves room for the button plus its top offset above and below: 24 high at y 6 gives 36.
        // setFixedHeight sets both minimum and maximum, so expanding has to undo both.
        ProxyCfgPanel->setFixedHeight(SettingsBtn->sizeHint().height() + 2 * SettingsBtn->y());
    } else {
        ProxyCfgPanel->setMinimumHeight(0);
        ProxyCfgPanel->setMaximumHeight(QWIDGETSIZE_MAX);
    }
}

// Just notes that there is something to save. The values are read from the controls when a request
// is prepared and again in FormDestroy.
void TCheckForUpdatesForm::ProxySettingsChange(QObject* sender)
{
    FProxySettingsChanged = true;
    Q_UNUSED(sender); // a radio button asks for a new detection: the environment is read per request
}

void TCheckForUpdatesForm::reportItem(const Row& row, const char* state)
{
    TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("item")},
                           {QStringLiteral("key"), row.Item.Key},
                           {QStringLiteral("state"), QLatin1String(state)},
                           {QStringLiteral("reason"), row.Reason}});
}

// Records a row's outcome, shows its icon and, if event is not null, reports it. A non-negative
// image indexes the icon table, so the image constants must keep the table's order; a negative one
// clears the icon. A failure also sets FAnyFailed, which stays set until the next download run.
void TCheckForUpdatesForm::setRowImage(Row& row, int image, const QString& reason, const char* event)
{
    row.Image = image;
    row.Reason = reason;
    static const QStyle::StandardPixmap icons[] = {QStyle::SP_ArrowDown, QStyle::SP_MessageBoxCritical,
                                                   QStyle::SP_DialogApplyButton};
    row.View->setIcon(ColName, image < 0 ? QIcon() : style()->standardIcon(icons[image]));
    if (image == riFailed)
        FAnyFailed = true;
    if (event)
        reportItem(row, event);
}

// Common end of a finished and a stopped run. FDownloading has to be false before
// UpdatesListViewChange, or Install would stay disabled. Releasing the lock last lets another
// installation start only when this one is through.
void TCheckForUpdatesForm::returnToListState()
{
    FDownloading = false;
    FAbort = {};
    MainProgressBar->setVisible(false);
    SecProgressBar->setVisible(false);
    UpdatesListView->setEnabled(true);
    ProxyCfgPanel->setEnabled(true);
    CheckAgain->setText(T("Check again"));
    UpdatesListViewChange();
    FLock.reset();
}

// Returns true once the user has confirmed. It does not end the run itself: it sets the flag and
// aborts the request, and DownloadAndInstallClick cleans up when downloadRows returns. No is the
// default answer.
bool TCheckForUpdatesForm::askStop()
{
    if (TPrompter(this).Ask(TPromptKind::Warning, T("Warning"), T("Stop task?"), mbYes | mbNo, mrNo, {}, mrNo) != mrYes)
        return false;
    stopRequested();
    return true;
}

void TCheckForUpdatesForm::stopRequested()
{
    Infolabel->setText(T("Stopping..."));
    // Set before the abort, so that code resuming from the broken request already sees a stop and
    // neither retries nor reports a failure.
    FStop = true;
    if (FAbort)
        FAbort();
}

void TCheckForUpdatesForm::DownloadAndInstallClick()
{
    // MayDownload, when set, can veto the run before anything has changed.
    if (FDownloading || (MayDownload && !MayDownload()))
        return;
    QString localCopy;
    if (CreateLocalCopy->isVisible() && CreateLocalCopy->isChecked()) {
        // Asks again until a writable folder is chosen. Cancelling gives an empty name and gives
        // up the whole install, not just the copy; neither the lock nor the busy state has been
        // touched by then.
        for (;;) {
            const QString folder = TPrompter(this).AskFolder(T("Select folder to save a local copy"), QString());
            if (folder.isEmpty())
                return;
            if (QFileInfo(folder).isDir() && IsDirectoryWritable(folder + QStringLiteral("/x"))) {
                localCopy = folder;
                break;
            }
            message(this, T("Error"), T("Selected folder is not write-enabled"), TPromptKind::Error);
        }
    }
    // The lock is taken before the window changes to its downloading state, so a refusal just
    // shows the reason and leaves the list usable.
    FLock = std::make_unique<TInstallLock>();
    QString why;
    if (!FLock->Acquire(why)) {
        FLock.reset();
        Infolabel->setText(why);
        FAnyFailed = true;
        return;
    }
    setBusy(true);
    FFinished = false;
    FStop = false;
    FAnyFailed = false;
    FDownloading = true;
    DownloadAndInstall->setEnabled(false);
    // The list and the proxy panel stay disabled during the run, so the user cannot change checks,
    // order or proxy while the loops walk over FRows.
    UpdatesListView->setEnabled(false);
    ProxyCfgPanel->setEnabled(false);
    CheckAgain->setText(T("Stop"));
    Infolabel->setText(T("Getting selected updates information..."));
    // The form may be closed and destroyed while downloadRows or installRows is running. After
    // each of them, members are touched only if the form still exists.
    QPointer<TCheckForUpdatesForm> self(this);
    downloadRows(localCopy);
    if (!self)
        return;
    // A stop discards the whole run, including archives already downloaded: files are deleted, and
    // icons and reasons are cleared without a report. Package notes have no image, so their
    // reasons survive. The list is restored before setBusy(false) so that the reported state is
    // the final one.
    if (FStop) {
        for (const auto& r : FRows) {
            if (!r->Item.LocalFile.isEmpty())
                QFile::remove(r->Item.LocalFile);
            r->Item.LocalFile.clear();
            if (r->Image >= 0)
                setRowImage(*r, riNone, QString(), nullptr);
        }
        Infolabel->setText(T("New updates found. Click the Install button to download"));
        returnToListState();
        setBusy(false);
        return;
    }
    installRows(localCopy);
    if (!self)
        return;
    setBusy(false);
    // The window closes by itself after a clean module install. If a restart was offered,
    // installRows has already dealt with closing.
    if (FModuleMode && !FAnyFailed && !FEmbedded && !FRestartOffered)
        close();
}

// Works in two passes. The first asks for each checked archive's length and picks its local file
// name; the second downloads them with up to three attempts each and checks the hash. Outcomes are
// left in Row::Image: installRows takes up only the rows marked riDownloaded.
void TCheckForUpdatesForm::downloadRows(const QString& localCopyFolder)
{
    Q_UNUSED(localCopyFolder);
    const QString folder = UpdateDownloadFolder();
    qint64 total = 0;
    const std::optional<QNetworkProxy> proxy = proxyForRequests();
    const QByteArray agent = UpdateUserAgent(ProgramUpdateContext().FileVersion).toUtf8();
    std::vector<Row*> chosen;
    for (const auto& r : FRows) {
        if (FStop)
            return;
        if (!rowChecked(*r))
            continue;
        Row& row = *r;
        // Without a folder each checked row is marked failed, so the user sees the reason per row
        // and ExitCode reports it.
        if (folder.isEmpty()) {
            setRowImage(row, riFailed, T("No private download folder could be made"), "failed");
            continue;
        }
        // The length of each archive, for the main progress bar.
        net::THttpRequest head;
        head.Method = "HEAD";
        head.Url = QUrl(row.Item.Url);
        head.UserAgent = agent;
        head.Proxy = proxy;
        // The request hands over its abort function, which stopRequested calls to break off a
        // transfer in progress.
        head.OnAbortable = [this](std::function<void()> abort) { FAbort = std::move(abort); };
        const net::THttpResponse r2 = net::THttpClient::Instance().Send(head);
        // Just status 200 counts. If a stop caused the error, the row is marked without a report,
        // and the stop branch of DownloadAndInstallClick clears the mark again.
        if (!r2.Ok() || r2.Status != 200) {
            setRowImage(row, riFailed,
                        r2.Error.isEmpty() ? QStringLiteral("HTTP status %1 %2").arg(r2.Status).arg(r2.Reason).trimmed()
                                           : r2.Error,
                        FStop ? nullptr : "failed");
            continue;
        }
        row.Length = r2.ContentLength;
        // An unknown length can be negative; it counts as 0 so that it does not shrink the total.
        total += std::max<qint64>(r2.ContentLength, 0);
        // The number of rows chosen so far goes in front of the name: two archives called help.zip
        // become 0-help.zip and 1-help.zip. The folder is joined without a separator, so it has to
        // end in one.
        QString leaf = rellinkLeaf(row.Item);
        if (leaf.isEmpty())
            leaf = QStringLiteral("update.zip");
        // Rows may name archives alike: each gets a name of its own.
        row.Item.LocalFile = MakeUniqueFileName(folder + QString::number(chosen.size()) + QLatin1Char('-') + leaf);
        chosen.push_back(&row);
    }
    if (FStop || total <= 0 || chosen.empty())
        return;
    // The added 1 keeps the range above zero, since a bar with minimum and maximum both 0 shows a
    // busy animation. 5,000,000 bytes give 4882 + 1 = 4883.
    MainProgressBar->setVisible(true);
    SecProgressBar->setVisible(true);
    // Bars count KiB: a bar holds an int.
    MainProgressBar->setRange(0, int(std::min<qint64>(total / 1024 + 1, INT_MAX)));
    MainProgressBar->setValue(0);
    Infolabel->setText(T("Downloading..."));
    qint64 mainDone = 0;
    for (Row* row : chosen) {
        for (int attempt = 0; attempt < 3 && !FStop; ++attempt) {
            SecProgressBar->setRange(0, int(std::min<qint64>(std::max<qint64>(row->Length, 0) / 1024 + 1, INT_MAX)));
            SecProgressBar->setValue(0);
            qint64 secDone = 0;
            int lastPercent = -1;
            // Remembered so that a broken attempt can be taken back from the main bar. With 3 MiB
            // done before and 2 MiB of this archive received, a failure returns the count to 3 MiB
            // before the next try.
            const qint64 mainStart = mainDone;
            const TArchiveDownload d = DownloadArchive(
                row->Item.Url, row->Item.LocalFile, proxy, QString::fromUtf8(agent), 5 * watchdogTickMs(),
                [&](qint64 n) {
                    secDone += n;
                    mainDone += n;
                    SecProgressBar->setValue(int(std::min<qint64>(secDone / 1024, SecProgressBar->maximum())));
                    MainProgressBar->setValue(int(std::min<qint64>(mainDone / 1024, MainProgressBar->maximum())));
                    // Told to outside checks once per percent, not per block.
                    const int percent = int(secDone * 100 / std::max<qint64>(row->Length, 1));
                    // With a length of 2,000,000 and 500,000 bytes received, percent is 25. Blocks
                    // that leave it at 25 are not reported. lastPercent starts at -1 so that 0 is
                    // reported once.
                    if (percent != lastPercent) {
                        lastPercent = percent;
                        TWindowDriver::ReportProgress(this, QStringLiteral("SecProgressBar"), SecProgressBar->value(),
                                                      SecProgressBar->maximum());
                    }
                },
                [this](std::function<void()> abort) { FAbort = std::move(abort); });
            // The transfer is over, so its abort function must not be called any more.
            FAbort = {};
            if (FStop)
                break;
            if (!d.Complete) {
                mainDone = mainStart;
                // Earlier failures are silent and lead to another attempt; the third one marks the
                // row with its error.
                if (attempt == 2)
                    setRowImage(*row, riFailed, d.Error, "failed");
                continue;
            }
            // A complete file with the wrong hash is not tried again. It is deleted, and the row
            // is marked failed instead of riDownloaded, so installRows passes it by.
            if (d.Sha256 != row->Item.Sha256) {
                // Nothing opens it: the index is what was signed.
                QFile::remove(row->Item.LocalFile);
                setRowImage(*row, riFailed, T("The download does not match the signed update index"), "failed");
                break;
            }
            setRowImage(*row, riDownloaded, QString(), "downloaded");
            break;
        }
        if (FStop)
            return;
    }
}

// Copies the archive under its name from the link, without the number used in the download folder.
// It has to run before installRows removes the downloaded file. A failure is added to the text
// shown at the end and does not stop the installation.
void TCheckForUpdatesForm::keepLocalCopy(const Row& row, const QString& folder)
{
    const QString leaf = rellinkLeaf(row.Item);
    if (folder.isEmpty() || leaf.isEmpty())
        return;
    QFile in(row.Item.LocalFile);
    const QString target = MakeUniqueFileName(folder + QLatin1Char('/') + leaf);
    TSafeOutputOptions options;
    // Together with the unique name, this keeps the copy from replacing a file that is already in
    // the user's folder.
    options.mustNotExist = true;
    TSafeOutputFile out(target, options);
    bool ok = in.open(QIODevice::ReadOnly) && out.Open();
    while (ok && !in.atEnd()) {
        const QByteArray block = in.read(1 << 20);
        ok = out.Write(block);
    }
    // Commit is reached only if opening and every write succeeded, so a partial copy is not
    // committed.
    if (!ok || !out.Commit())
        FStateErrors << T("The local copy could not be written:") + QLatin1Char(' ') + target;
}

// Installs one downloaded archive: programs and patches replace the program folder, other kinds go
// to the add-on folder. Returns false with the reason on the row if that is refused.
bool TCheckForUpdatesForm::installRow(Row& row)
{
    const TUpdateItem& item = row.Item;
    TAddOnInstall done;
    if (item.Kind == ukProgram || item.Kind == ukPatch) {
        done = ReplaceProgramInstallation(item.LocalFile, FProgramFolder);
        if (done.Ok)
            FRestartOffered = true;
    } else {
        done = InstallAddOnArchive(item, item.LocalFile, GetAddOnFolder());
    }
    if (!done.Ok) {
        setRowImage(row, riFailed, done.Reason, "refused");
        return false;
    }
    if (item.Kind != ukProgram && item.Kind != ukPatch) {
        // The item's value is recorded only after its files are in place, so a refused add-on is
        // not noted as installed. If the write fails, the row still counts as installed and the
        // message is shown at the end.
        if (!FUpdateState || !FUpdateState->WriteString(item.Section, item.Key, item.Value))
            FStateErrors << T("The update state could not be written:") + QLatin1Char(' ') + item.Key;
        TTranslator& t = Translator();
        // Lets the running program pick up new files without a restart: language files that are
        // loaded are read again, and a help file that matches the current localized one is put to
        // use at once.
        for (const QString& file : done.Files) {
            if (file.endsWith(QLatin1String(".lng"), Qt::CaseInsensitive))
                t.ReloadIfLoaded(file);
            if (item.Kind == ukHelp && t.HelpPageAllowed(file) && file == t.LocalizedHelpFile()) {
                t.SetHelpFile(file);
                t.SetLocalizedHelpMissing(false);
            }
        }
    }
    setRowImage(row, riInstalled, done.Reason, "installed");
    return true;
}

// Second pass over the checked rows. A failure in one row does not stop the others. The summary,
// warning and restart question follow after the list is usable again.
void TCheckForUpdatesForm::installRows(const QString& localCopyFolder)
{
    Infolabel->setText(T("Installing..."));
    FStateErrors.clear();
    for (const auto& r : FRows) {
        Row& row = *r;
        if (!rowChecked(row))
            continue;
        if (row.Image != riDownloaded) {
            // A checked row with no image was not downloaded at all, for instance because no
            // archive length was known. It is marked failed so that it does not pass for success.
            // Rows that already failed keep their own reason.
            if (row.Image < 0)
                setRowImage(row, riFailed, row.Reason, nullptr);
            continue;
        }
        if (!localCopyFolder.isEmpty())
            keepLocalCopy(row, localCopyFolder);
        installRow(row);
        // Removed whether or not the installation succeeded; another try downloads the archive
        // again.
        QFile::remove(row.Item.LocalFile);
    }
    MainProgressBar->setVisible(false);
    SecProgressBar->setVisible(false);
    QString info = T("Done");
    if (!FStateErrors.isEmpty())
        info += QStringLiteral("\r\n") + FStateErrors.join(QStringLiteral("\r\n"));
    Infolabel->setText(info);
    // Runs before the prompts below, so the lock is free and FDownloading is false. Otherwise the
    // close() after a restart would ask whether to stop the task.
    returnToListState();
    CheckAgain->setText(T("Check again"));
    if (FAnyFailed)
        message(this, T("Warning"), T("Some updates failed to download or install. Try again latter."),
                TPromptKind::Warning);
    if (FRestartOffered) {
        if (TPrompter(this).Ask(TPromptKind::Confirm, T("Information"), T("The program was updated. Restart it now?"),
                                mbYes | mbNo, mrNo) == mrYes) {
            // The new process is started detached from the replaced folder, so it keeps running
            // when this window closes.
            QProcess::startDetached(FProgramFolder + QLatin1Char('/') + QLatin1String(MainProgramFileName), {});
            close();
        }
    }
}

bool TCheckForUpdatesForm::FormCloseQuery()
{
    if (!FDownloading)
        return true;
    return askStop();
}

void TCheckForUpdatesForm::closeEvent(QCloseEvent* event)
{
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    TForm::closeEvent(event);
}

// Covers ways of ending the dialog that do not pass through closeEvent. When closeEvent has
// already got a yes, FStop is set and the question is not asked twice.
void TCheckForUpdatesForm::done(int r)
{
    if (FDownloading && !FStop && !askStop())
        return;
    TForm::done(r);
}

void TCheckForUpdatesForm::FormDestroy()
{
    if (FUpdateState) {
        // isHidden tells whether the box itself was hidden, whereas isVisible would be false here
        // simply because the window is no longer shown. Unchecked offered rows are then stored
        // under section plus key with their value.
        if (!HideUnselected->isHidden() && HideUnselected->isEnabled() && HideUnselected->isChecked())
            for (const auto& r : FRows)
                if (r->Offered && !rowChecked(*r))
                    FUpdateState->WriteString(QStringLiteral("Hidden"), r->Item.Section + r->Item.Key,
                                              r->Item.Value);
        // Outside the installer case, a module is registered once its row was really installed in
        // this window.
        if (FModuleMode && !FModuleInstaller)
            for (const auto& r : FRows)
                if (r->Item.Kind == ukModule && r->Image == riInstalled)
                    FUpdateState->WriteString(QStringLiteral("Modules"), FModuleName, QStringLiteral("1"));
    }
    if (FProxySettingsChanged)
        SaveProxySettings(proxyFromControls());
}

// A failed check or row gives 1 and outranks package notes, which give 2; otherwise 0. One failed
// row plus one note therefore gives 1.
int TCheckForUpdatesForm::ExitCode() const
{
    bool failed = FCheckFailed;
    for (const auto& r : FRows)
        if (r->Image == riFailed)
            failed = true;
    if (failed)
        return 1;
    return FPackageNotes.isEmpty() ? 0 : 2;
}

// Takes names, checks and dates from the tree items, so outside checks see what the window shows,
// in the current sort order.
QJsonObject TCheckForUpdatesForm::DriverDetails() const
{
    QJsonArray rows;
    for (const auto& r : FRows) {
        rows.append(QJsonObject{{QStringLiteral("name"), r->View->text(ColName)},
                                {QStringLiteral("key"), r->Item.Key},
                                {QStringLiteral("section"), r->Item.Section},
                                {QStringLiteral("kind"), r->Item.Kind},
                                {QStringLiteral("checked"), r->View->checkState(ColName) == Qt::Checked},
                                {QStringLiteral("enabled"), bool(r->View->flags() & Qt::ItemIsEnabled)},
                                {QStringLiteral("image"), r->Image},
                                {QStringLiteral("package"), r->Item.Package},
                                {QStringLiteral("reason"), r->Reason},
                                {QStringLiteral("date"), r->View->text(ColDate)},
                                {QStringLiteral("size"), r->View->text(ColSize)}});
    }
    return {{QStringLiteral("caption"), windowTitle()},
            {QStringLiteral("rows"), QJsonObject{{QStringLiteral("UpdatesListView"), rows}}},
            {QStringLiteral("finished"), FFinished}};
}

int RunCheckForUpdatesWindow(const QString& moduleName, bool autoStart, int moduleKind, const QString& programFolder)
{
    RemoveAbandonedDownloadFolders();
    auto form = std::make_unique<TCheckForUpdatesForm>(nullptr, moduleName, autoStart, moduleKind);
    // Must come before the window runs, because both the check and the installation use the
    // program folder.
    if (!programFolder.isEmpty())
        form->SetProgramFolder(programFolder);
    const int code = ExecToolWindow(form.get(), [] { return false; });
    // A non-zero code from running the window wins over the form's own result. Exit code and notes
    // are read while the form still exists.
    int result = code != 0 ? code : form->ExitCode();
    for (const QString& note : form->PackageNotes())
        std::fprintf(stderr, "PDF-Tessivo: %s\n", qPrintable(note));
    // Destroys the form before returning, so hidden updates, module entries and proxy settings are
    // written by the time the caller has the result.
    form.reset();
    return result;
}

} // namespace tessivo::manager
