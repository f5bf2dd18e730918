/*
 * Offers the applications registered for a file through a submenu, a tool button and a dialog, and
 * starts the one chosen. TShellOpenWithHandler gets the file name from the OnGetFileName callback,
 * fills its menus only when they are about to show, and launches through OpenWith, which asks for
 * the name again. The name last taken up stays in m_fileName, which ChooseAnother hands to
 * DynSHOpenWithDialog. UpdateDefaultAppButton ties the button to the first recommended application
 * and does nothing until AttachToToolButton has bound a button.
 */
#include "core/shell/openwith/ShellOpenWith.h"

#include "core/base/Messages.h"
#include "core/ui/WindowDriver.h"
#include "platform/desktop/DesktopApps.h"

#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSet>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tessivo {

namespace {

// The extension with its dot, from the last dot of the leaf name: "a.tar.GZ" gives ".gz",
// ".profile" gives ".profile". Taking the leaf first keeps a dot in a folder name out of it, so
// "/a.b/README" gives an empty string.
QString lowerExtension(const QString& fileName)
{
    const QString leaf = QFileInfo(fileName).fileName();
    const qsizetype dot = leaf.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : leaf.mid(dot).toLower();
}

int menuIconSize()
{
    return QApplication::style() ? QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize) : 16;
}

void reportLaunch(const QString& app, const QString& path, const QString& result)
{
    if (TWindowDriver::Active())
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("openwith")},
                               {QStringLiteral("app"), app},
                               {QStringLiteral("path"), path},
                               {QStringLiteral("result"), result}});
}

// The desktop portal's chooser: true when it took the file.
bool openThroughPortal(const QString& fileName)
{
    // Each early return of false sends the caller on to its own dialog, as does an error reply or
    // a timeout of the call.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    if (!bus.interface()->isServiceRegistered(service).value())
        return false;
    QFile file(fileName);
    // The portal gets an open descriptor, not a path, so a file that cannot be opened for reading
    // is left to the dialog, which needs only the name.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("org.freedesktop.portal.OpenURI"),
                                                       QStringLiteral("OpenFile"));
    // QDBusUnixFileDescriptor duplicates the handle, so closing the local QFile on return does not
    // affect the message. The "ask" option requests the chooser even if a default application
    // exists.
    call << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(file.handle()))
         << QVariantMap{{QStringLiteral("ask"), true}};
    // Blocks the calling thread for at most 10 seconds. A normal reply means that the portal
    // accepted the request; the user's choice is not waited for.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

TOpenWithMenuItem::TOpenWithMenuItem(std::shared_ptr<IAssocHandler> handler, QObject* parent)
    : QAction(parent), Handler(std::move(handler))
{
}

TShellOpenWithHandler::TShellOpenWithHandler(QObject* owner) : QObject(owner) {}

TShellOpenWithHandler::~TShellOpenWithHandler()
{
    // The menu's parent is the tool button, so it would not be destroyed along with this handler.
    delete m_dropDownMenu.data();
}

QString TShellOpenWithHandler::ChooseAnotherCaption()
{
    return TranslateText(QStringLiteral("Choose another application…"));
}

QWidget* TShellOpenWithHandler::ownerWindow() const
{
    auto* widget = qobject_cast<QWidget*>(parent());
    return widget ? widget->window() : nullptr;
}

QString TShellOpenWithHandler::askFileName(bool executing)
{
    // Stays empty when no callback is set, and the callers treat an empty name as having no file.
    // The executing flag tells the callback whether a launch follows (true) or only a display is
    // being prepared (false).
    QString name;
    if (OnGetFileName)
        OnGetFileName(this, name, executing);
    return name;
}

void TShellOpenWithHandler::AttachToMenuItem(QAction* item)
{
    if (!item)
        return;
    m_boundMenuItem = item;
    QMenu* menu = item->menu();
    if (!menu) {
        // The submenu lives with its item (a menu rebuilt each time it opens
        // leaves none behind).
        auto* holder = qobject_cast<QWidget*>(item->parent());
        // The parent is the widget that owns the item, or else the handler's own parent if that is
        // a widget.
        menu = new QMenu(holder ? holder : qobject_cast<QWidget*>(parent()));
        item->setMenu(menu);
        // QAction::setMenu does not take ownership, so the menu's lifetime is tied to the item
        // here. deleteLater defers the deletion until control is back in the event loop.
        connect(item, &QObject::destroyed, menu, &QObject::deleteLater);
    }
    m_boundSubMenu = menu;
    menu->clear();
    // Only so that the item shows a submenu; the first filling removes it.
    menu->addAction(QString())->setEnabled(false);
    // Filling on opening puts off the callback and the enumeration until they are needed and lets
    // the list follow the current file. Having this object as context ends the connection when the
    // handler is destroyed.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { FillMenu(menu); });
    item->setEnabled(true);
    item->setToolTip(QString());
    item->setStatusTip(QString());
}

void TShellOpenWithHandler::AttachToToolButton(QToolButton* button)
{
    if (!button)
        return;
    m_boundButton = button;
    // The menu is made once and reused by later calls, so its aboutToShow connection exists only
    // once.
    if (!m_dropDownMenu) {
        m_dropDownMenu = new QMenu(button);
        m_dropDownMenu->setObjectName(QStringLiteral("OpenWithDropDownMenu"));
        m_dropDownMenu->addAction(QString())->setEnabled(false);
        connect(m_dropDownMenu, &QMenu::aboutToShow, this, [this] { FillMenu(m_dropDownMenu); });
    }
    button->setMenu(m_dropDownMenu);
    // In this mode the arrow opens the menu while the main part emits clicked, which
    // UpdateDefaultAppButton connects to the default application.
    button->setPopupMode(QToolButton::MenuButtonPopup);
    button->setEnabled(true);
}

void TShellOpenWithHandler::FillMenu(QMenu* menu)
{
    // 1.
    const QList<QAction*> old = menu->actions();
    // Starts at 1: the first old action stays until the new ones are in and is deleted on the last
    // line, so the menu is never without an action. If no file name is available, the function
    // returns with that one action left.
    for (int i = 1; i < old.size(); ++i)
        delete old[i];
    m_fileName = askFileName(false);
    if (m_fileName.isEmpty())
        return;
    // 3. The recommended applications, sorted by their names.
    std::vector<TOpenWithMenuItem*> entries;
    std::unique_ptr<IEnumAssocHandlers> handlers;
    if (SUCCEEDED(DynSHAssocEnumHandlers(m_fileName, ASSOC_FILTER_RECOMMENDED, handlers)) && handlers) {
        std::shared_ptr<IAssocHandler> handler;
        // An application without a shown name ends the enumeration; the entries gathered before it
        // are kept.
        while (handlers->Next(handler) == S_OK) {
            const QString name = handler->GetUIName();
            if (name.isEmpty())
                break;
            // The menu as parent owns the item but does not list it; that takes addAction. So the
            // entries can be sorted first, and the deletion loop above finds them at the next
            // filling.
            auto* item = new TOpenWithMenuItem(handler, menu);
            item->setText(name);
            item->setObjectName(handler->GetName());
            // 4.
            item->setIcon(handler->GetIcon(menuIconSize()));
            connect(item, &QAction::triggered, this, [this, item] { OpenWith(item->Handler); });
            entries.push_back(item);
        }
    }
    // Names are compared by the user's locale, and the stable sort leaves applications with equal
    // names in the order they were enumerated.
    std::stable_sort(entries.begin(), entries.end(), [](const TOpenWithMenuItem* a, const TOpenWithMenuItem* b) {
        return a->text().localeAwareCompare(b->text()) < 0;
    });
    // 5.
    for (TOpenWithMenuItem* item : entries)
        menu->addAction(item);
    menu->addSeparator();
    QAction* another = menu->addAction(ChooseAnotherCaption());
    another->setObjectName(QStringLiteral("ChooseAnotherApp"));
    connect(another, &QAction::triggered, this, [this] { ChooseAnother(); });
    // This is the action kept back at the top: the disabled placeholder on the first filling, the
    // previous first entry on later ones.
    delete menu->actions().constFirst();
}

bool TShellOpenWithHandler::OpenWith(const std::shared_ptr<IAssocHandler>& handler)
{
    // The file name is asked for again below because the selection may have changed since the menu
    // was filled. A missing file or a folder gives false without a message; only a failed start is
    // shown to the user.
    if (!handler)
        return false;
    // 1.
    m_fileName = askFileName(true);
    // 2. Only an existing file is handed over.
    if (m_fileName.isEmpty() || !QFileInfo(m_fileName).isFile())
        return false;
    // 3.
    QString error;
    const bool ok = handler->Invoke(m_fileName, &error);
    // Holds the reason of the latest start attempt only; a success clears it.
    m_lastError = ok ? QString() : error;
    reportLaunch(handler->GetUIName(), m_fileName, ok ? QStringLiteral("ok") : error);
    if (!ok)
        ShowMessage({TranslateText(QStringLiteral("Open with")),
                     TranslateText(QStringLiteral("%1 could not be started with \"%2\":\n%3"))
                         .arg(handler->GetUIName(), QFileInfo(m_fileName).fileName(), error),
                     MsgDlgType::Error, mbOK, mrOk});
    return ok;
}

void TShellOpenWithHandler::ChooseAnother()
{
    // Uses the name already stored and does not ask again, so the dialog opens for the file the
    // menu was filled for.
    if (m_fileName.isEmpty())
        return;
    QString error;
    const HRESULT hr = DynSHOpenWithDialog(ownerWindow(), m_fileName, OAIF_ALLOW_REGISTRATION | OAIF_EXEC, &error);
    // A cancelled dialog returns S_FALSE and passes silently; only a failure with a reason is
    // shown.
    if (hr == E_FAIL && !error.isEmpty())
        ShowMessage({TranslateText(QStringLiteral("Open with")), error, MsgDlgType::Error, mbOK, mrOk});
}

void TShellOpenWithHandler::setButtonShown(bool shown)
{
    if (!m_boundButton)
        return;
    // A button on a toolbar is shown and hidden through its action there.
    if (auto* bar = qobject_cast<QToolBar*>(m_boundButton->parentWidget()))
        for (QAction* action : bar->actions())
            if (bar->widgetForAction(action) == m_boundButton) {
                // The toolbar's layout follows the action's visibility, so hiding only the widget
                // would not be reliable there.
                action->setVisible(shown);
                return;
            }
    m_boundButton->setVisible(shown);
}

void TShellOpenWithHandler::buttonClick()
{
    OpenWith(m_defaultHandler);
}

void TShellOpenWithHandler::UpdateDefaultAppButton()
{
    if (!m_boundButton)
        return;
    // 1.
    const QString name = askFileName(false);
    // Going from "a.TXT" to "b.txt" keeps the button as it is, without a new enumeration. The
    // built flag is needed for the very first call: a name without an extension would otherwise
    // equal the initially empty m_buttonExtension and the button would never be set up.
    if (m_buttonBuilt && lowerExtension(name) == m_buttonExtension)
        return;
    // 2.
    m_fileName = name;
    m_buttonExtension = lowerExtension(name);
    m_buttonBuilt = true;
    ++m_buttonBuilds;
    // Drops the connection of the previous build. Without this each rebuild would add another one,
    // and a single click would start the application several times.
    disconnect(m_boundButton, &QToolButton::clicked, this, nullptr);
    std::shared_ptr<IAssocHandler> first;
    std::unique_ptr<IEnumAssocHandlers> handlers;
    // Only the first application is taken, which is the default one in a recommended enumeration.
    // No name, a failed enumeration, an empty list or an application without a shown name all lead
    // to the hidden button below.
    if (!name.isEmpty() && SUCCEEDED(DynSHAssocEnumHandlers(name, ASSOC_FILTER_RECOMMENDED, handlers)) && handlers
        && handlers->Next(first) == S_OK && first && !first->GetUIName().isEmpty()) {
        m_defaultHandler = first;
        connect(m_boundButton, &QToolButton::clicked, this, &TShellOpenWithHandler::buttonClick);
        const QString hint = TranslateText(QStringLiteral("Open with %1")).arg(first->GetUIName());
        m_boundButton->setToolTip(hint);
        m_boundButton->setText(hint);
        // The button keeps its own copy of the icon: no list shared with
        // other buttons changes.
        const QSize size = m_boundButton->iconSize();
        // Follows the button's icon height but never asks for less than 16 pixels.
        m_boundButton->setIcon(first->GetIcon(std::max(16, size.height())));
        setButtonShown(true);
        m_boundButton->update();
        return;
    }
    // 3.
    m_defaultHandler.reset();
    setButtonShown(false);
}

// ---------------------------------------------------------------- the dialog

HRESULT DynSHOpenWithDialog(QWidget* owner, const QString& fileName, unsigned flags, QString* error)
{
    if (error)
        error->clear();
    if (fileName.isEmpty())
        return E_INVALIDARG;
    if (openThroughPortal(fileName))
        return S_OK;
    // Without a user to ask, the answer is the same as for a cancelled dialog. The portal has
    // already been tried by this point.
    if (IsNonInteractive())
        return S_FALSE;

    QDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("OpenWithDialog"));
    dialog.setWindowTitle(TranslateText(QStringLiteral("Open with")));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(
        TranslateText(QStringLiteral("Choose the application to open \"%1\" with:")).arg(QFileInfo(fileName).fileName()),
        &dialog));
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("Applications"));
    layout->addWidget(list);
    const QString type = platform::ContentTypeOfName(fileName);
    QSet<QString> listed;
    // Ids already listed are skipped, so the second pass adds only what the first did not. With A
    // and B for the type and A, B and C in all, the list reads A, B, the heading, C.
    auto add = [&](const platform::TDesktopAppEntry& app) {
        if (listed.contains(app.Id))
            return;
        listed.insert(app.Id);
        auto* item = new QListWidgetItem(app.Name, list);
        // The id travels with the row, since shown names need not be unique. The heading row gets
        // no id, which is how it is recognised after the dialog closes.
        item->setData(Qt::UserRole, app.Id);
        if (!app.IconFile.isEmpty())
            item->setIcon(QIcon(app.IconFile));
        else if (!app.IconName.isEmpty())
            item->setIcon(QIcon::fromTheme(app.IconName));
    };
    for (const auto& app : platform::ApplicationsForType(type))
        add(app);
    // The heading is only needed to set the two groups apart; with no application for the type,
    // the list starts directly with all the others.
    if (list->count() > 0) {
        auto* rule = new QListWidgetItem(TranslateText(QStringLiteral("Other applications")), list);
        rule->setFlags(Qt::NoItemFlags);
    }
    for (const auto& app : platform::AllApplications())
        add(app);
    auto* always = new QCheckBox(TranslateText(QStringLiteral("Always use for this type")), &dialog);
    always->setObjectName(QStringLiteral("AlwaysUse"));
    always->setChecked(false);
    always->setVisible(flags & OAIF_ALLOW_REGISTRATION);
    layout->addWidget(always);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    // OK with no current row, or with the heading as the current row, counts as a cancel.
    if (dialog.exec() != QDialog::Accepted || !list->currentItem()
        || list->currentItem()->data(Qt::UserRole).toString().isEmpty())
        return S_FALSE;
    const QString id = list->currentItem()->data(Qt::UserRole).toString();
    QString why;
    // The default is set before the start. If that fails, nothing is launched and the reason is
    // returned; if only the start fails afterwards, the new default remains.
    if (always->isChecked() && (flags & OAIF_ALLOW_REGISTRATION) && !platform::SetDefaultApplication(id, type, &why)) {
        if (error)
            *error = why;
        return E_FAIL;
    }
    // Without OAIF_EXEC the choice, and the default if it was ticked, is all the caller wanted, so
    // S_OK does not mean here that an application is running.
    if (!(flags & OAIF_EXEC))
        return S_OK;
    if (!platform::LaunchApplication(id, fileName, &why)) {
        reportLaunch(list->currentItem()->text(), fileName, why);
        if (error)
            *error = TranslateText(QStringLiteral("%1 could not be started with \"%2\":\n%3"))
                         .arg(list->currentItem()->text(), QFileInfo(fileName).fileName(), why);
        return E_FAIL;
    }
    reportLaunch(list->currentItem()->text(), fileName, QStringLiteral("ok"));
    return S_OK;
}

} // namespace tessivo
