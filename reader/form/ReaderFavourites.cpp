// The reader form's favourites: the view (or an outline item) added to the
// favourites library and edited, its place picked again through the
// set-destination window, the favourites as a menu of folders under the
// star button, and a favourite opened at its place.

#include "reader/form/ReaderForm.h"

#include "core/base/Messages.h"
#include "core/ui/FormBase.h"
#include "core/ui/WindowDriver.h"
#include "reader/controls/ReaderControls.h"
#include "reader/favourites/FavouritesDialogs.h"
#include "reader/favourites/ReaderLists.h"
#include "reader/pdf/PdfDestination.h"
#include "reader/pdf/PdfDocumentHandler.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QJsonArray>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>

namespace tessivo::reader {

namespace {

// A menu carries the address of the folder it lists under this property, and an action the address
// of its favourite under the next one. Both are plain integers, so they keep nothing alive and
// hold good no longer than the tree does.
constexpr const char* kFolderProperty = "favouritesFolder";
constexpr const char* kItemProperty = "favouriteItem";

// Builds the key a favourite is found by: page index 4 of C:\a.pdf gives C:\a.pdf?4. Windows
// allows no question mark in a file name, so the page part cannot be taken for part of the name.
// Two places on one page share a key, which is why adding that page again edits the favourite it
// has.
QString favouriteKey(const QString& fileName, int pageIndex)
{
    return fileName + QLatin1Char('?') + QString::number(pageIndex);
}

// The set-destination window: a tool window whose layout follows its size
// and which tells when it closes.
class TSetDestinationWindow : public QWidget {
public:
    using QWidget::QWidget;
    // Lays out the controls. It is empty until CreateSetDestinationWindow has made them, so both
    // event handlers test it first.
    std::function<void()> Place;
    std::function<void()> OnClose;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (Place)
            Place();
    }
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        if (Place)
            Place();
    }
    void closeEvent(QCloseEvent* event) override
    {
        // The exchange empties the member before the call, so a second close event, even one
        // caused by the callback itself, does not run it again.
        if (OnClose)
            std::exchange(OnClose, nullptr)();
        QWidget::closeEvent(event);
    }
};

} // namespace

// ---- The set-destination window ---------------------------------------------------------------------

QWidget* TDocumentReaderForm::CreateSetDestinationWindow(QWidget* owner, bool forNewAction, bool external,
                                                         std::function<void()> onClose,
                                                         std::function<void()> onDestroy,
                                                         std::function<void(int tag)> onButton)
{
    // The owner becomes the Qt parent, so the window goes when its owner goes. Without an owner
    // the form takes that place.
    auto* window =
        new TSetDestinationWindow(owner ? owner : this, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setObjectName(QStringLiteral("SetDestination"));
    // Closing deletes the window, so the returned pointer must not be used after a close.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(TranslateText(QStringLiteral("Set bookmark destination")));
    window->setFont(font());
    // The window belongs to the document it was opened for.
    window->setProperty("documentHandler",
                        QVariant::fromValue(reinterpret_cast<quintptr>(m_documents->CurrentHandler())));
    window->setContentsMargins(10, 10, 10, 10);
    // The size follows the scale factor but does not drop below 200 by 120.
    const int width = std::max(ScaleByFactor(200, true, m_rescaleFactor), 200);
    const int height = std::max(ScaleByFactor(120, true, m_rescaleFactor), 120);
    window->resize(width, height);

    auto* label = new TOnResizeLabel(window);
    label->setObjectName(QStringLiteral("DestinationLabel"));
    label->setWordWrap(true);
    QString text = TranslateText(QStringLiteral(
                       "Go to the page and set the desired page view, then press the OK button to set it as the target "
                       "destination")) +
                   QLatin1Char('.');
    if (external)
        text += QLatin1Char('\n') +
                TranslateText(QStringLiteral("Define the destination in another document, to make it external."));
    label->setText(text);
    auto* ok = new QPushButton(TranslateText(QStringLiteral("OK")), window);
    ok->setObjectName(QStringLiteral("OKButton"));
    ok->setDefault(true);
    // The tag is the answer onButton gets: 1 for OK on a new action, 0 for OK otherwise, -1 for
    // Cancel. The title bar's close button gives no answer and runs just onClose.
    ok->setProperty("Tag", forNewAction ? 1 : 0);
    auto* cancel = new QPushButton(TranslateText(QStringLiteral("Cancel")), window);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    cancel->setProperty("Tag", -1);
    label->SetControlBelow(ok);

    // Label across the top; OK at the bottom left, Cancel at the bottom
    // right, 3 pixels from the edges; the window grows when the text needs it.
    const auto place = [window, label, ok, cancel] {
        const QRect area = window->contentsRect();
        label->setGeometry(area.left(), area.top(), area.width(), label->heightForWidth(area.width()));
        const QSize button = ok->sizeHint().expandedTo(cancel->sizeHint());
        ok->setGeometry(3, window->height() - 3 - button.height(), button.width(), button.height());
        cancel->setGeometry(window->width() - 3 - button.width(), window->height() - 3 - button.height(),
                            button.width(), button.height());
        // With a top of 10, a label 48 high and buttons 24 high this is 10 + 48 + 6 + 24 + 3 = 91,
        // which fits in 120. A label of 96 needs 139 and the window grows. Growing sends a resize
        // event that comes back here, and that pass ends because the height now suffices.
        const int needed = area.top() + label->height() + 6 + button.height() + 3;
        if (needed > window->height())
            window->resize(window->width(), needed);
    };
    window->Place = place;
    // The answer is given before the close. Closing runs OnClose, which may switch back to another
    // tab, and a view captured after that would be the wrong one.
    const auto clicked = [window, onButton](QPushButton* button) {
        if (onButton)
            onButton(button->property("Tag").toInt());
        window->close();
    };
    connect(ok, &QPushButton::clicked, window, [clicked, ok] { clicked(ok); });
    connect(cancel, &QPushButton::clicked, window, [clicked, cancel] { clicked(cancel); });
    window->OnClose = std::move(onClose);
    connect(window, &QObject::destroyed, this, [onDestroy] {
        if (onDestroy)
            onDestroy();
    });
    TWindowDriver::Shown(window, QStringLiteral("SetDestination"), [label, ok, cancel] {
        return QJsonObject{{QStringLiteral("label"), label->text()},
                           {QStringLiteral("buttons"), QJsonArray{ok->text(), cancel->text()}},
                           {QStringLiteral("okTag"), ok->property("Tag").toInt()}};
    });
    return window;
}

void TDocumentReaderForm::placeSetDestinationWindow(QWidget* window, QWidget* over)
{
    // At the corner of the window it stands in for when it fits inside the
    // reader there, else just right of the side panel's edge.
    const QRect reader(mapToGlobal(QPoint(0, 0)), size());
    QPoint at = over ? over->frameGeometry().topLeft() : reader.topLeft();
    // The whole window has to fit. With a reader spanning 100 to 1099 across, a window 200 wide at
    // 950 would reach 1149, so it goes beside the side panel instead.
    if (!reader.contains(QRect(at, window->size())))
        at = LeftSplitter->mapToGlobal(QPoint(LeftSplitter->width() + ScaleByFactor(5, false, m_rescaleFactor),
                                              ScaleByFactor(5, false, m_rescaleFactor)));
    window->move(at);
}

// Looks the tab up by its handler, since tabs may have moved or closed while the place was being
// picked. The pointer is just compared, so a handler that is gone gives -1 and nothing happens.
void TDocumentReaderForm::returnToTabOf(TDocumentRenderHandler* handler)
{
    const int index = tabOfHandler(handler);
    if (index >= 0 && index != DocumentTabs->ActiveIndex())
        DocumentTabs->SetActiveIndex(index);
}

// ---- Favourites -------------------------------------------------------------------------------------

TFavoritesTree& TDocumentReaderForm::FavoritesTree()
{
    return TReaderLists::Shared().Favorites();
}

// Gathers a place and a title from the view, or from the current outline item, then looks the page
// up in the tree. A page not found gets a new item at once, before the dialog opens; either way
// the dialog edits an item already in the tree. Returns null when there is nothing to add.
TAddToFavoritesForm* TDocumentReaderForm::AddToFavoritesActionExecute(bool fromOutlineItem)
{
    TDocumentRenderHandler* handler = m_documents ? m_documents->CurrentHandler() : nullptr;
    // A preview pane has no star button, and the dialog is placed under that button further down.
    if (m_previewMode || !handler || ReaderOrLoaderPageControl->currentWidget() != ReaderTabSheet)
        return nullptr;
    TPDFLink link;
    CaptureViewDestination(link);
    QString title;
    handler->GetSelectedText(128, 0, title);
    // A selection over several lines becomes a single line, since simplified() turns line breaks
    // into spaces.
    title = title.simplified().left(128);
    if (title.isEmpty())
        title = QFileInfo(handler->FileName).fileName();
    if (fromOutlineItem) {
        // An outline item's own place and title, when it goes to one here.
        auto* bookmark = dynamic_cast<TPDFiumBookmark*>(OutlineNodeBookmark(BookmarksTree->currentItem()));
        TPDFiumAction* action = bookmark ? bookmark->GetAction() : nullptr;
        TPDFLink itemLink;
        if (action && action->Type == 1 && action->ReadLink(itemLink) && itemLink.Kind == 1) {
            // Place and title change together; an item without a usable link leaves both as the
            // view gave them.
            link = itemLink;
            title = bookmark->GetTitle();
        }
    }
    TFavoritesTree& tree = FavoritesTree();
    // Built after the outline item had its say, so the key names the item's page and not the page
    // in view.
    const QString key = favouriteKey(handler->FileName, link.PageIndex);
    TFavoriteItem* item = tree.FindItem(key);
    const bool isNew = item == nullptr;
    if (isNew) {
        // A favourite already there keeps its name, place and date; what was gathered above serves
        // a new one alone.
        item = tree.NewItem(&tree, key);
        item->SetName(title);
        item->SetFileName(handler->FileName);
        item->SetOpenAction(DestinationToText(link));
        item->SetDate(FavoriteDateText(QDateTime::currentDateTime()));
    }
    auto* form = new TAddToFavoritesForm(this);
    m_favouritesForm = form;
    form->EditFavorite(&tree, item, isNew);
    connect(form, &TAddToFavoritesForm::DestinationRequested, this, [this, form] { favouriteDestinationRequested(form); });
    connect(form, &TAddToFavoritesForm::Finished, this, [this](bool) { ViewChanged(ckPage); });
    if (TWindowDriver::Active())
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("favourite")},
                               {QStringLiteral("key"), tree.ItemKey(item)},
                               {QStringLiteral("action"), isNew ? QStringLiteral("added") : QStringLiteral("edited")}});
    // Below the star button, kept inside the reader's right edge.
    form->adjustSize();
    const QPoint button = FavoritesToolButton->mapToGlobal(QPoint(0, 0));
    const int right = mapToGlobal(QPoint(width(), 0)).x();
    // A button at 900, a right edge at 1000 and a form 300 wide give min(900, 700) = 700. The
    // outer limit keeps the form from starting left of 0.
    const int left = std::max(0, std::min(button.x(), right - form->width()));
    form->move(left, button.y() + ToolBar1->height());
    form->show();
    form->activateWindow();
    ViewChanged(ckPage);
    return form;
}

void TDocumentReaderForm::AddThisBookmarkToFavoritesClick()
{
    AddToFavoritesActionExecute(true);
}

// Suspends the dialog while the person goes to another place, even in another document. OK writes
// the place shown into the item, and closing the window resumes the dialog. The dialog is held by
// a QPointer, since it may be gone before an answer comes.
void TDocumentReaderForm::favouriteDestinationRequested(TAddToFavoritesForm* form)
{
    TDocumentRenderHandler* openedFor = m_documents->CurrentHandler();
    QPointer<TAddToFavoritesForm> guarded(form);
    QWidget* window = CreateSetDestinationWindow(
        form, false, false,
        [this, guarded, openedFor] {
            returnToTabOf(openedFor);
            if (guarded)
                guarded->SetSuspended(false);
        },
        nullptr,
        [this, guarded](int tag) {
            // Read at the click and not taken from openedFor: the person may have chosen a page in
            // another tab.
            TDocumentRenderHandler* handler = m_documents->CurrentHandler();
            if (tag != 1 && tag != 0)
                return;
            if (!guarded || !guarded->Item() || !handler)
                return;
            TPDFLink link;
            CaptureViewDestination(link);
            TFavoriteItem* item = guarded->Item();
            item->SetOpenAction(DestinationToText(link));
            item->SetFileName(handler->FileName);
            TFavoritesTree& tree = FavoritesTree();
            // The key follows the new file and page, so a later look-up from that page finds this
            // item: a.pdf?2 moved to page index 7 becomes a.pdf?7.
            tree.SetItemKey(item, favouriteKey(handler->FileName, link.PageIndex));
            guarded->ShowDestination();
            if (TWindowDriver::Active())
                TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("favourite")},
                                       {QStringLiteral("key"), tree.ItemKey(item)},
                                       {QStringLiteral("action"), QStringLiteral("rekeyed")}});
        });
    // Placed before the dialog is suspended, from the frame it has while still in use.
    placeSetDestinationWindow(window, form);
    form->SetSuspended(true);
    window->show();
}

void TDocumentReaderForm::FavoritesToolButtonClick()
{
    TDocumentRenderHandler* handler = m_documents ? m_documents->CurrentHandler() : nullptr;
    if (!handler || !m_reader->Document())
        return;
    if (!m_favouritesMenu) {
        m_favouritesMenu = new QMenu(FavoritesToolButton);
        m_favouritesMenu->setObjectName(QStringLiteral("FavoritesPopupMenu"));
    }
    // Must come before the fill, which leaves a menu with more than one action alone. The add
    // command belongs to the form, so clearing does not delete it.
    m_favouritesMenu->clear();
    TFavoritesTree& tree = FavoritesTree();
    m_favouritesMenu->setProperty(kFolderProperty, QVariant::fromValue(reinterpret_cast<quintptr>(&tree)));
    FillFavoritesMenu(m_favouritesMenu, &tree);
    TPDFLink link;
    CaptureViewDestination(link);
    // Put in from below upwards: the separator before the first action, then the add command
    // before the separator. The fill leaves at least its own separator, so there is an action to
    // insert before.
    QAction* first = m_favouritesMenu->actions().value(0);
    QAction* separator = new QAction(m_favouritesMenu);
    separator->setSeparator(true);
    m_favouritesMenu->insertAction(first, separator);
    m_favouritesMenu->insertAction(separator, AddToFavoritesAction);
    // Uses the same key as the add command, so the caption tells what a click will do.
    AddToFavoritesAction->setText(tree.FindItem(favouriteKey(handler->FileName, link.PageIndex))
                                      ? TranslateText(QStringLiteral("Edit bookmark in favorites"))
                                      : TranslateText(QStringLiteral("Add to favourites")));
    // Below the button; moved up by its height when the menu would run
    // past the bottom of the monitor.
    QPoint at = FavoritesToolButton->mapToGlobal(
        layoutDirection() == Qt::RightToLeft ? QPoint(FavoritesToolButton->width(), FavoritesToolButton->height())
                                             : QPoint(0, FavoritesToolButton->height()));
    QScreen* screen = QGuiApplication::screenAt(at);
    if (!screen)
        screen = FavoritesToolButton->screen();
    const int itemHeight = QFontMetrics(m_favouritesMenu->font()).height() + 6;
    // An estimate that counts separators as full rows. At 900 on a monitor ending at 1079, ten
    // rows of 22 would reach 1120, so the menu moves up.
    if (screen && at.y() + int(m_favouritesMenu->actions().size()) * itemHeight > screen->geometry().bottom())
        at.ry() -= FavoritesToolButton->height();
    m_favouritesMenu->popup(at);
}

void TDocumentReaderForm::FillFavoritesMenu(QMenu* menu, TPathFolder* folder)
{
    // An unread menu holds nothing or its placeholder. A filled one has its separator and an entry
    // besides, so opening it again does not read the folder twice.
    if (!folder || menu->actions().size() > 1)
        return;
    menu->clear();
    for (int i = 0; i < folder->FolderCount(); ++i) {
        TPathFolder* sub = folder->Folders(i);
        if (!sub->HasContent())
            continue;
        QMenu* submenu = menu->addMenu(QIcon::fromTheme(QStringLiteral("folder")), sub->GetFolderName());
        submenu->setProperty(kFolderProperty, QVariant::fromValue(reinterpret_cast<quintptr>(sub)));
        // A hidden placeholder makes it a submenu; its content is read
        // when it opens.
        submenu->addAction(QString())->setVisible(false);
        connect(submenu, &QMenu::aboutToShow, this, [this, submenu, sub] { FillFavoritesMenu(submenu, sub); });
    }
    menu->addSeparator();
    for (int i = 0; i < folder->ItemCount(); ++i) {
        TFavoriteItem* item = folder->Items(i);
        const QString extension = QFileInfo(item->GetFileName()).suffix();
        const int image = m_fileTypeIcons ? m_fileTypeIcons->GetIconIndex(QStringLiteral("*.") + extension)
                                          : ProgramImageIndex;
        QAction* action = menu->addAction(TabImage(image), item->GetName());
        action->setProperty(kItemProperty, QVariant::fromValue(reinterpret_cast<quintptr>(item)));
        // File and place are copied into the action, so choosing it does not go through the item's
        // pointer.
        const QString file = item->GetFileName();
        const QString open = item->GetOpenAction();
        action->setProperty("fileName", file);
        action->setProperty("openAction", open);
        connect(action, &QAction::triggered, this, [this, file, open] {
            OpenFromStartPage(file, open, (QApplication::keyboardModifiers() & Qt::ControlModifier) != 0);
        });
    }
}

// Does what a click on the star button does, reports the entries shown, then follows the path in
// "choose" if there is one. The menu is hidden again on each way out once it has opened.
bool TDocumentReaderForm::driveFavouritesMenu(const QJsonObject& step, QString& error)
{
    if (!FavoritesToolButton || !FavoritesToolButton->isVisible() || !FavoritesToolButton->isEnabled()) {
        error = QStringLiteral("the favourites button is not shown");
        return false;
    }
    FavoritesToolButtonClick();
    if (!m_favouritesMenu) {
        error = QStringLiteral("the favourites menu did not open");
        return false;
    }
    QJsonArray items;
    for (QAction* item : m_favouritesMenu->actions())
        if (item->isVisible() && !item->isSeparator())
            items.append(item->menu() ? item->text() + QLatin1Char('/') : item->text());
    TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("menu")}, {QStringLiteral("items"), items}});
    const QString choose = step.value(QStringLiteral("choose")).toString();
    if (choose.isEmpty()) {
        m_favouritesMenu->hide();
        return true;
    }
    // "Folder/Sub/Name": folders by name, the favourite by its name's end.
    QStringList path = choose.split(QLatin1Char('/'));
    const QString name = path.takeLast();
    QMenu* menu = m_favouritesMenu;
    for (const QString& folder : path) {
        QMenu* next = nullptr;
        for (QAction* item : menu->actions())
            if (item->menu() && item->text() == folder)
                next = item->menu();
        if (!next) {
            m_favouritesMenu->hide();
            error = QStringLiteral("the favourites menu has no folder \"%1\"").arg(folder);
            return false;
        }
        // Sent by hand because the submenu is not really shown; without it the submenu would hold
        // just its hidden placeholder.
        emit next->aboutToShow();
        menu = next;
    }
    const bool ctrl = step.value(QStringLiteral("ctrl")).toBool();
    // The first entry whose name ends as asked wins, so "port.pdf" finds "Report.pdf".
    for (QAction* item : menu->actions())
        if (item->isVisible() && !item->isSeparator() && !item->menu() && item->text().endsWith(name)) {
            m_favouritesMenu->hide();
            // A favourite is opened directly and not triggered, because its own handler would read
            // Ctrl from the keyboard and not from the step.
            if (item == AddToFavoritesAction)
                item->trigger();
            else
                OpenFromStartPage(item->property("fileName").toString(), item->property("openAction").toString(), ctrl);
            return true;
        }
    m_favouritesMenu->hide();
    error = QStringLiteral("the favourites menu has no item \"%1\"").arg(choose);
    return false;
}

} // namespace tessivo::reader
