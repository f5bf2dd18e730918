/*
 * Connects a favourites tree to a QTreeView and runs the small window in which a favourite gets
 * its name and folder. The helper mirrors the folders in a QStandardItemModel whose nodes hold
 * folder addresses; commands, drops and name edits change the tree, and folderChanged() brings the
 * resulting notifications back into the model. The renaming_ flag keeps those two directions from
 * answering each other. The form builds its helper on the first EditFavorite(), which also takes
 * the favourite out of its folder. Done, Enter, Escape, Remove and loss of activation all hide the
 * form; hiding leads to close() and then to finish(), which stores or deletes the favourite.
 */
#include "reader/favourites/FavouritesDialogs.h"

#include "core/base/Messages.h"
#include "core/ui/Dialogs.h"
#include "core/ui/WindowDriver.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMouseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QShowEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace tessivo::reader {

namespace {

// Model role holding the folder's address as a quintptr, so that a folder can be searched for by
// number with match() without touching the object.
constexpr int FolderRole = Qt::UserRole + 1;

QString tr(const char* text)
{
    return TranslateText(QString::fromLatin1(text));
}

// Gives null for a null node and also for a node whose role is not set yet, since the missing
// value converts to 0. The node does not own the folder.
TPathFolder* folderOf(const QStandardItem* node)
{
    return node ? reinterpret_cast<TPathFolder*>(node->data(FolderRole).value<quintptr>()) : nullptr;
}

} // namespace

// --- dragging -------------------------------------------------------------------

TFavortiteItemDragDropObject::TFavortiteItemDragDropObject(TFavoriteItem* item, TPathFolder* folder)
    : Item(item), Folder(folder)
{
    // Receivers recognise the drag with qobject_cast and read the Item and Folder pointers, not
    // the bytes under this format, so a drop works only inside this process.
    setData(Format(), QByteArray());
}

// Prepares the drag but does not start it: the caller still has to call exec(). The QDrag owns the
// mime data, and the hot spot is counted from the top left corner of the grabbed picture.
QDrag* TFavortiteItemDragDropObject::Create(QWidget* control, int hotSpotX, int hotSpotY, TFavoriteItem* item)
{
    auto* drag = new QDrag(control);
    drag->setMimeData(new TFavortiteItemDragDropObject(item));
    drag->setPixmap(control->grab());
    drag->setHotSpot(QPoint(hotSpotX, hotSpotY));
    return drag;
}

// --- the folders view -------------------------------------------------------

TFavoritesTreeViewHelper::TFavoritesTreeViewHelper(QObject* owner, TFavoritesTree* tree)
    : QObject(owner), tree_(tree)
{
    // The handler captures this, so the returned index is kept for the destructor to take it off
    // again. The tree therefore has to outlive the helper.
    viewIndex_ = tree_->AddFolderChangeHandler(
        [this](TPathFolder* folder, TFolderChangeType change) { folderChanged(folder, change); });
}

TFavoritesTreeViewHelper::~TFavoritesTreeViewHelper()
{
    tree_->RemoveFolderChangeHandler(viewIndex_);
}

// Made on first use and then kept, so the reference holds as long as the helper does. The cast in
// OnMove relies on refillItems() being the one that fills the list, with favourites alone.
TFileReferenceItemList& TFavoritesTreeViewHelper::ItemList()
{
    if (!items_) {
        items_ = std::make_unique<TFileReferenceItemList>();
        items_->OnMove = [this](TCustomFileReferenceItem* item, int index) {
            tree_->MoveItemInFolder(static_cast<TFavoriteItem*>(item), index);
        };
    }
    return *items_;
}

// Rebuilds the node and everything below it from the folder. Child nodes are appended in the order
// of Folders(i), so row numbers equal folder indexes, which nodeOf() depends on. Old child nodes
// are deleted here, so pointers to them must not be kept across a call.
void TFavoritesTreeViewHelper::fill(QStandardItem* node, TPathFolder* folder)
{
    node->setText(folder->GetFolderName());
    node->setData(QVariant::fromValue(quintptr(folder)), FolderRole);
    node->setEditable(folder != tree_);
    node->setIcon(QIcon::fromTheme(QStringLiteral("folder")));
    node->removeRows(0, node->rowCount());
    for (int i = 0; i < folder->FolderCount(); ++i) {
        auto* child = new QStandardItem;
        node->appendRow(child);
        fill(child, folder->Folders(i));
    }
}

// Finds the node by position: the Parent links give the path from the top, and each step down uses
// the folder's index in its parent. For a folder at index 2 of a folder at index 0 of the top one,
// it takes model row 0, then child 0, then child 2. The result is null when the model has no such
// row.
QStandardItem* TFavoritesTreeViewHelper::nodeOf(TPathFolder* folder) const
{
    if (!model_ || !folder)
        return nullptr;
    std::vector<TPathFolder*> chain;
    for (TPathFolder* f = folder; f; f = f->Parent)
        chain.insert(chain.begin(), f);
    QStandardItem* node = model_->item(0);
    for (size_t i = 1; i < chain.size() && node; ++i)
        node = node->child(chain[i - 1]->IndexOfFolder(chain[i]));
    return node;
}

// The order matters. The model is filled before itemChanged is connected, so the first fill is not
// taken for renames, and setModel() comes before selectionModel() is asked for, because it gives
// the view a new selection model. Selecting the top folder last fires currentChanged, which fills
// the item list.
void TFavoritesTreeViewHelper::SetView(QTreeView* view)
{
    view_ = view;
    model_ = new QStandardItemModel(this);
    auto* root = new QStandardItem;
    model_->appendRow(root);
    fill(root, tree_);
    view->setModel(model_);
    view->setHeaderHidden(true);
    view->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // Key presses reach the view itself, while mouse and drag events reach its viewport, so the
    // filter is needed on both.
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    view->viewport()->setAcceptDrops(true);
    connect(view, &QTreeView::customContextMenuRequested, this, &TFavoritesTreeViewHelper::showMenu);
    // Open folders show the open-folder icon.
    connect(view, &QTreeView::expanded, this, [this](const QModelIndex& i) {
        if (QStandardItem* n = model_->itemFromIndex(i))
            n->setIcon(QIcon::fromTheme(QStringLiteral("folder-open"), QIcon::fromTheme(QStringLiteral("folder"))));
    });
    connect(view, &QTreeView::collapsed, this, [this](const QModelIndex& i) {
        if (QStandardItem* n = model_->itemFromIndex(i))
            n->setIcon(QIcon::fromTheme(QStringLiteral("folder")));
    });
    // Icon changes arrive here as well as edited names; comparing the text with the folder's name
    // lets them pass without a rename.
    connect(model_, &QStandardItemModel::itemChanged, this, [this](QStandardItem* node) {
        TPathFolder* folder = folderOf(node);
        if (renaming_ || !folder || folder == tree_ || node->text() == folder->GetFolderName())
            return;
        // Set around the call so that an fcFolder notice raised by the rename does not write to
        // the node being edited.
        renaming_ = true;
        tree_->RenameFolder(folder, node->text());
        renaming_ = false;
    });
    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { refillItems(); });
    view->expand(root->index());
    SelectFolder(tree_);
}

// Null before SetView(), after the view is gone, or when there is no current row.
TPathFolder* TFavoritesTreeViewHelper::SelectedFolder() const
{
    if (!view_ || !model_)
        return nullptr;
    return folderOf(model_->itemFromIndex(view_->currentIndex()));
}

// Does nothing for a folder without a node. Otherwise the change of current row refills the item
// list through currentChanged.
void TFavoritesTreeViewHelper::SelectFolder(TPathFolder* folder)
{
    QStandardItem* node = nodeOf(folder);
    if (!node || !view_)
        return;
    view_->setCurrentIndex(node->index());
    view_->scrollTo(node->index());
}

// The list is emptied even when no folder is selected, so it does not go on showing the favourites
// of an earlier one.
void TFavoritesTreeViewHelper::refillItems()
{
    TFileReferenceItemList& list = ItemList();
    list.BeginUpdate();
    list.Clear();
    if (TPathFolder* folder = SelectedFolder())
        for (int i = 0; i < folder->ItemCount(); ++i)
            list.AddFavorite(folder->Items(i));
    list.EndUpdate();
}

// Brings one change of the tree into the model. A folder without a node is skipped, which also
// covers notices that come before SetView().
void TFavoritesTreeViewHelper::folderChanged(TPathFolder* folder, TFolderChangeType change)
{
    QStandardItem* node = nodeOf(folder);
    if (!node)
        return;
    switch (change) {
    case TFolderChangeType::fcFolder:
        if (!renaming_) {
            renaming_ = true;
            node->setText(folder->GetFolderName());
            renaming_ = false;
        }
        break;
    // Rebuilding deletes the child nodes and the current row may go with them, so the selection is
    // noted first and looked up again afterwards.
    case TFolderChangeType::fcSubFolders: {
        // The selected folder may be gone: it is looked for by address only.
        const QVariant selected = view_ ? view_->currentIndex().data(FolderRole) : QVariant();
        renaming_ = true;
        fill(node, folder);
        renaming_ = false;
        if (!view_)
            break;
        // The rebuilt subfolders are new rows and come back collapsed; the changed folder itself
        // is opened.
        view_->expand(node->index());
        // Searches the whole model from its first row for the noted address. If that folder was
        // deleted, the folder that changed becomes the selected one.
        const QModelIndexList found = model_->match(model_->index(0, 0), FolderRole, selected, 1,
                                                    Qt::MatchExactly | Qt::MatchRecursive);
        view_->setCurrentIndex(found.isEmpty() ? node->index() : found.first());
        break;
    }
    // The list shows the selected folder alone, so changes in other folders need no refill.
    case TFolderChangeType::fcFolderItems:
        if (folder == SelectedFolder())
            refillItems();
        break;
    }
}

// Relies on AddFolder() notifying folderChanged() before it returns: without the rebuilt nodes,
// SelectFolder() and the name editor would find no row for the new folder. The name typed there
// comes back through itemChanged.
void TFavoritesTreeViewHelper::NewFolderCommand()
{
    TPathFolder* parent = SelectedFolder();
    if (!parent)
        parent = tree_;
    TPathFolder* folder = tree_->AddFolder(parent, tr("New folder"));
    SelectFolder(folder);
    if (QStandardItem* node = nodeOf(folder); node && view_)
        view_->edit(node->index());
}

void TFavoritesTreeViewHelper::DeleteFolderCommand()
{
    TPathFolder* folder = SelectedFolder();
    if (!folder || folder == tree_)
        return;
    // Read before the deletion, because the folder must not be touched after it. The parent is
    // then selected in its place.
    TPathFolder* parent = folder->Parent;
    tree_->DeleteFolder(folder);
    SelectFolder(parent);
}

// The position is in viewport coordinates and serves to place the menu; both commands act on the
// current folder.
void TFavoritesTreeViewHelper::showMenu(const QPoint& at)
{
    if (!view_)
        return;
    QMenu menu(view_);
    menu.addAction(tr("New folder"), this, &TFavoritesTreeViewHelper::NewFolderCommand);
    QAction* remove = menu.addAction(tr("Delete"), this, &TFavoritesTreeViewHelper::DeleteFolderCommand);
    remove->setEnabled(SelectedFolder() && SelectedFolder() != tree_);
    menu.exec(view_->viewport()->mapToGlobal(at));
}

// Empty space below the rows has no index and gives null, which CanDrop() refuses.
TPathFolder* TFavoritesTreeViewHelper::folderAt(const QPoint& viewportPos) const
{
    return view_ ? folderOf(model_->itemFromIndex(view_->indexAt(viewportPos))) : nullptr;
}

// Writes action only when it returns true. With a folder A that contains B, A cannot go onto B,
// because B lies within A, and B cannot go onto A, its present parent; B may go onto the top
// folder. The check against tree_ keeps out folders that belong to another tree. Keys matter for
// favourites alone.
bool TFavoritesTreeViewHelper::CanDrop(const QMimeData* data, TPathFolder* target, Qt::KeyboardModifiers keys,
                                       Qt::DropAction& action) const
{
    const auto* dragged = qobject_cast<const TFavortiteItemDragDropObject*>(data);
    if (!dragged || !target)
        return false;
    if (dragged->Item) {
        if (dragged->Item->Folder == target)
            return false;
        action = keys & Qt::ControlModifier ? Qt::CopyAction : Qt::MoveAction;
        return true;
    }
    TPathFolder* folder = dragged->Folder;
    if (!folder || folder == tree_ || !folder->IsWithin(tree_) || target->IsWithin(folder) || folder->Parent == target)
        return false;
    action = Qt::MoveAction;
    return true;
}

// Checks again with CanDrop(), which also settles between copy and move, so it can be called
// without an earlier check.
bool TFavoritesTreeViewHelper::Drop(const QMimeData* data, TPathFolder* target, Qt::KeyboardModifiers keys)
{
    Qt::DropAction action = Qt::IgnoreAction;
    if (!CanDrop(data, target, keys, action))
        return false;
    const auto* dragged = qobject_cast<const TFavortiteItemDragDropObject*>(data);
    // For a copy this local pointer is switched to the duplicate, and that one is moved to the
    // target while the dragged favourite stays where it was.
    if (TFavoriteItem* item = dragged->Item) {
        if (action == Qt::CopyAction)
            item = tree_->DuplicateItem(item);
        if (!item)
            return false;
        tree_->MoveItemToFolder(item, target);
        return true;
    }
    TPathFolder* folder = dragged->Folder;
    if (!tree_->MoveFolder(folder, target))
        return false;
    // Comes after the move, since nodeOf() follows the folder's new Parent links.
    SelectFolder(folder);
    return true;
}

bool TFavoritesTreeViewHelper::eventFilter(QObject* watched, QEvent* event)
{
    if (view_ && watched == view_->viewport()) {
        switch (event->type()) {
        // Noted but not consumed, so the view still selects the row. Another button clears
        // pressed_ and cannot begin a drag.
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            pressAt_ = e->position().toPoint();
            pressed_ = e->button() == Qt::LeftButton ? folderAt(pressAt_) : nullptr;
            break;
        }
        // The distance is the sum of both axes: with a start distance of 10, going from (10, 10)
        // to (14, 17) gives 4 + 7 = 11 and starts the drag. The release is not watched, so the
        // test of the held button keeps an old press from starting one.
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (pressed_ && pressed_ != tree_ && (e->buttons() & Qt::LeftButton)
                && (e->position().toPoint() - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
                TPathFolder* folder = pressed_;
                // Cleared before exec(), which runs its own event loop, so further moves do not
                // start a second drag.
                pressed_ = nullptr;
                auto* drag = new QDrag(view_);
                drag->setMimeData(new TFavortiteItemDragDropObject(nullptr, folder));
                drag->exec(Qt::MoveAction);
                return true;
            }
            break;
        }
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both. An ignored enter
        // would stop the later moves from arriving, which is why it is judged more loosely than a
        // move.
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* e = static_cast<QDragMoveEvent*>(event);
            Qt::DropAction action = Qt::IgnoreAction;
            if (CanDrop(e->mimeData(), folderAt(e->position().toPoint()), e->modifiers(), action)) {
                // Followed by accept() and not acceptProposedAction(), which would put the
                // proposed action back in place of the chosen one.
                e->setDropAction(action);
                e->accept();
            } else if (event->type() == QEvent::DragEnter
                       && qobject_cast<const TFavortiteItemDragDropObject*>(e->mimeData())) {
                e->accept(); // moves over other folders may still be taken
            } else {
                e->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            if (Drop(e->mimeData(), folderAt(e->position().toPoint()), e->modifiers()))
                e->acceptProposedAction();
            else
                e->ignore();
            return true;
        }
        default:
            break;
        }
    }
    // The name editor is a child of the view and takes its own keys.
    if (watched == view_ && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        DeleteFolderCommand();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// --- the add-to-favourites dialog ---------------------------------------------

TAddToFavoritesForm::TAddToFavoritesForm(QWidget* owner) : QWidget(owner, Qt::Tool)
{
    setObjectName(QStringLiteral("AddToFavorites"));
    // close() also deletes the form, so it has to be created with new, and pointers to it end with
    // the closing.
    setAttribute(Qt::WA_DeleteOnClose);
    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    Label1 = static_cast<QLabel*>(named(new QLabel(tr("Folder:"), this), "Label1"));
    BmNameLabel = static_cast<QLabel*>(named(new QLabel(tr("Name:"), this), "BmNameLabel"));
    FavoriteItemName = static_cast<QLineEdit*>(named(new QLineEdit(this), "FavoriteItemName"));
    FavoritesFoldersTree = static_cast<QTreeView*>(named(new QTreeView(this), "FavoritesFoldersTree"));
    NewFolderButton = static_cast<QPushButton*>(named(new QPushButton(tr("New folder"), this), "NewFolderButton"));
    SetDestBtn = static_cast<QPushButton*>(named(new QPushButton(tr("Set destination"), this), "SetDestBtn"));
    DestinationDescriptionLabel =
        static_cast<QLabel*>(named(new QLabel(this), "DestinationDescriptionLabel"));
    DoneButton = static_cast<QPushButton*>(named(new QPushButton(tr("Done"), this), "DoneButton"));
    RemoveButton = static_cast<QPushButton*>(named(new QPushButton(tr("Remove"), this), "RemoveButton"));
    DoneButton->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(BmNameLabel);
    layout->addWidget(FavoriteItemName);
    auto* destination = new QHBoxLayout;
    destination->addWidget(DestinationDescriptionLabel, 1);
    destination->addWidget(SetDestBtn);
    layout->addLayout(destination);
    layout->addWidget(Label1);
    layout->addWidget(FavoritesFoldersTree, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(NewFolderButton);
    buttons->addStretch(1);
    buttons->addWidget(DoneButton);
    buttons->addWidget(RemoveButton);
    layout->addLayout(buttons);

    connect(DoneButton, &QPushButton::clicked, this, [this] { hide(); });
    // The decision is set before hiding, because finish() reads it later on the way out.
    connect(RemoveButton, &QPushButton::clicked, this, [this] {
        decision_ = Remove;
        hide();
    });
    connect(NewFolderButton, &QPushButton::clicked, this, [this] {
        if (helper_)
            helper_->NewFolderCommand();
    });
    connect(SetDestBtn, &QPushButton::clicked, this, &TAddToFavoritesForm::DestinationRequested);
    connect(FavoriteItemName, &QLineEdit::returnPressed, this, [this] { hide(); });
    FavoriteItemName->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FavoriteItemName, &QLineEdit::customContextMenuRequested, this,
            [this] { ShowEditContextMenu(FavoriteItemName, false); });
}

// Covers a form destroyed without being closed, for example together with its owner. The child
// widgets and the helper still exist at this point, so name and folder can be read; after a normal
// close finished_ makes this a no-op.
TAddToFavoritesForm::~TAddToFavoritesForm()
{
    finish();
}

// The favourite is in no folder from here until finish(), so the form must end through finish()
// for it to be stored again.
void TAddToFavoritesForm::EditFavorite(TFavoritesTree* tree, TFavoriteItem* item, bool isNew)
{
    isNew_ = isNew;
    if (!helper_) {
        tree_ = tree;
        helper_ = new TFavoritesTreeViewHelper(this, tree);
        helper_->SetView(FavoritesFoldersTree);
    }
    item_ = item;
    FavoriteItemName->setText(item->GetName());
    ShowDestination();
    // Kept because finish() needs it after the favourite has been detached, as a fallback target
    // and as the folder to notify on removal.
    formerFolder_ = item->Folder;
    if (formerFolder_) {
        helper_->SelectFolder(formerFolder_);
        // Out of its folder while it is being edited, so lists show it nowhere twice.
        formerFolder_->DetachItem(item);
    }
    setWindowTitle(isNew ? tr("Favorite added") : tr("Edit favorite"));
}

// Action numbers count from 0 and pages from 1, so 4 is shown as page 5. Call it again when the
// destination has changed, as the label does not follow by itself.
void TAddToFavoritesForm::ShowDestination()
{
    if (item_)
        DestinationDescriptionLabel->setText(tr("Go to") + ' '
                                             + tr("Page %1").arg(item_->GetActionNumber() + 1));
}

void TAddToFavoritesForm::SetSuspended(bool value)
{
    if (suspended_ == value)
        return;
    // Set before setVisible(), which runs hideEvent() at once: with the old value the form would
    // close instead of waiting.
    suspended_ = value;
    setVisible(!value);
}

void TAddToFavoritesForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape drops a favourite that was just added but keeps an existing one. finish() treats
        // KeepOnEscape like Keep, so the name and folder chosen so far are stored; the difference
        // shows in Decision().
        decision_ = isNew_ ? Remove : KeepOnEscape;
        hide();
        return;
    }
    // With the focus in the folder tree, Enter is left to the base class and does not close the
    // form.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !FavoritesFoldersTree->hasFocus()) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TAddToFavoritesForm::event(QEvent* event)
{
    // Put off until the event loop runs again, so that focus and selection are set once showing is
    // done.
    if (event->type() == QEvent::Show)
        QTimer::singleShot(0, FavoriteItemName, [edit = FavoriteItemName] {
            edit->setFocus();
            edit->selectAll();
        });
    // A click elsewhere takes the activation: the favourite is kept as with Done.
    if (event->type() == QEvent::WindowDeactivate && isVisible() && !suspended_)
        QTimer::singleShot(0, this, [this] {
            // Asked again after the event loop has run, since the activation may have come back or
            // the form may have been suspended in the meantime.
            if (!isActiveWindow() && !suspended_)
                hide();
        });
    return QWidget::event(event);
}

QJsonObject TAddToFavoritesForm::StateJson() const
{
    TPathFolder* folder = helper_ ? helper_->SelectedFolder() : nullptr;
    return QJsonObject{{"name", FavoriteItemName->text()},
                       {"destination", DestinationDescriptionLabel->text()},
                       {"folder", folder && tree_ ? tree_->FolderPath(folder) : QString()}};
}

void TAddToFavoritesForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system and are not reported; coming back from
    // suspension is reported like a first showing.
    if (!event->spontaneous() && (TWindowDriver::Active() || TWindowDriver::Unattended()))
        TWindowDriver::Shown(this, QStringLiteral("AddToFavorites"), [this] { return StateJson(); });
}

void TAddToFavoritesForm::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Closing is queued so that the hide finishes first. close() hides the form too and may queue
    // another close; finished_ keeps that from storing twice.
    if (!suspended_)
        QTimer::singleShot(0, this, [this] { close(); });
}

void TAddToFavoritesForm::closeEvent(QCloseEvent* event)
{
    finish();
    QWidget::closeEvent(event);
}

// Runs its work once, however many of the closing paths reach it, and does nothing if no favourite
// was ever set.
void TAddToFavoritesForm::finish()
{
    if (finished_ || !tree_ || !item_)
        return;
    // Set before the tree calls and signals below, which may lead back here.
    finished_ = true;
    if (decision_ == Remove) {
        // The favourite is out of its folder while edited: its old folder is told.
        tree_->DeleteItem(item_);
        if (!isNew_ && formerFolder_)
            tree_->NotifyFolderChange(formerFolder_, TFolderChangeType::fcFolderItems);
        // Cleared before the signal, so receivers that ask Item() get null and not the deleted
        // favourite.
        item_ = nullptr;
        emit Finished(true);
        return;
    }
    // An emptied name field leaves the old name in place.
    if (!FavoriteItemName->text().isEmpty())
        item_->SetName(FavoriteItemName->text());
    // The selected folder wins, then the folder the favourite came from, then the top folder, so
    // there is always a target.
    TPathFolder* target = helper_ ? helper_->SelectedFolder() : nullptr;
    if (!target)
        target = formerFolder_ ? formerFolder_ : tree_;
    tree_->MoveItemToFolder(item_, target);
    emit Finished(false);
}

} // namespace tessivo::reader
