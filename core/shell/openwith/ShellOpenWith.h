#pragma once
// "Open with": a submenu (or a toolbar button's drop-down menu) of the
// applications the desktop recommends for the current file's type, each
// with its icon, then "Choose another application…"; and a toolbar button
// that opens the file with the type's first recommended application. The
// owner tells the handler the current file through OnGetFileName.

#include "core/shell/ShellFunctions.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QToolButton>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>


namespace tessivo {

// An entry of the menu with its application.
class TOpenWithMenuItem : public QAction {
    Q_OBJECT
public:
    TOpenWithMenuItem(std::shared_ptr<IAssocHandler> handler, QObject* parent);
    std::shared_ptr<IAssocHandler> Handler;
};

class TShellOpenWithHandler : public QObject {
    Q_OBJECT
public:
    explicit TShellOpenWithHandler(QObject* owner);
    ~TShellOpenWithHandler() override;

    // Asks the owner for the current file; executing is true just before an
    // application is started with it (the owner may answer another name).
    std::function<void(QObject* sender, QString& fileName, bool executing)> OnGetFileName;

    // Binds the item: it gets a submenu (with one placeholder entry) that is
    // filled whenever it opens.
    void AttachToMenuItem(QAction* item);
    // Binds the button: its drop-down menu is filled whenever it opens; its
    // click opens the file with DefaultHandler.
    void AttachToToolButton(QToolButton* button);
    // Refreshes the bound button for the owner's current file: shown with
    // "Open with NAME" and the application's icon, or hidden when the type
    // has no recommended application. Unchanged for a file of the type it
    // shows already.
    void UpdateDefaultAppButton();
    // Fills menu for the owner's current file.
    void FillMenu(QMenu* menu);
    // Opens the owner's file with handler (the owner asked again, with
    // executing). A failure is said in a message naming the application and
    // the reason. True when the application started.
    bool OpenWith(const std::shared_ptr<IAssocHandler>& handler);
    // The "Choose another application…" entry.
    void ChooseAnother();

    QMenu* DropDownMenu() const { return m_dropDownMenu; }
    QAction* BoundMenuItem() const { return m_boundMenuItem; }
    QToolButton* BoundButton() const { return m_boundButton; }
    const QString& FileName() const { return m_fileName; }
    const std::shared_ptr<IAssocHandler>& DefaultHandler() const { return m_defaultHandler; }
    // How many times the button was built anew (a file of another type).
    int ButtonBuilds() const { return m_buttonBuilds; }
    // The reason of the last launch that failed ("" after a success).
    const QString& LastError() const { return m_lastError; }

    static QString ChooseAnotherCaption();

private:
    QString askFileName(bool executing);
    void setButtonShown(bool shown);
    void buttonClick();
    QWidget* ownerWindow() const;

    QPointer<QMenu> m_dropDownMenu;
    QPointer<QAction> m_boundMenuItem;
    QPointer<QMenu> m_boundSubMenu;
    QPointer<QToolButton> m_boundButton;
    QString m_fileName;
    QString m_buttonExtension;
    bool m_buttonBuilt = false;
    std::shared_ptr<IAssocHandler> m_defaultHandler;
    int m_buttonBuilds = 0;
    QString m_lastError;
};

} // namespace tessivo
