#pragma once
// The favourites folders bound to a tree view, and the add-to-favourites
// dialog that names a favourite and chooses its folder.

#include "reader/favourites/Favourites.h"

#include <QJsonObject>
#include <QMimeData>
#include <QPointer>
#include <QTreeView>
#include <QWidget>

class QDrag;
class QLabel;
class QMimeData;
class QLineEdit;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTreeView;

namespace tessivo::reader {

// What a favourite or a folder carries while it is dragged inside the
// program; its drag image is a picture of the control it came from.
class TFavortiteItemDragDropObject : public QMimeData {
    Q_OBJECT
public:
    static QString Format() { return QStringLiteral("application/x-tessivo-favourite"); }
    explicit TFavortiteItemDragDropObject(TFavoriteItem* item, TPathFolder* folder = nullptr);
    // A drag of a favourite from a control (the start page's buttons), the
    // control's picture under the cursor at the hot spot.
    static QDrag* Create(QWidget* control, int hotSpotX, int hotSpotY, TFavoriteItem* item);
    TFavoriteItem* Item;
    TPathFolder* Folder; // a folder dragged inside its tree
};

// Shows the folders of a favourites tree in a QTreeView: names that can be
// edited (all but the top folder's), folder icons of the icon theme, Delete
// and a context menu with "New folder" and "Delete", and the list of the
// selected folder's favourites.
class TFavoritesTreeViewHelper : public QObject {
    Q_OBJECT
public:
    TFavoritesTreeViewHelper(QObject* owner, TFavoritesTree* tree);
    ~TFavoritesTreeViewHelper() override;

    void SetView(QTreeView* view);
    QTreeView* View() const { return view_; }
    TPathFolder* SelectedFolder() const;
    void SelectFolder(TPathFolder* folder);
    // A new folder in the selected one, selected and opened for its name.
    void NewFolderCommand();
    void DeleteFolderCommand();
    // The selected folder's favourites, refilled when the selection or the folder's items change.
    TFileReferenceItemList& ItemList();
    // Whether dragged data may fall on the folder and how: a favourite on
    // another folder than its own (copied with Ctrl, else moved); a folder on
    // one neither inside it nor its present parent (moved).
    bool CanDrop(const QMimeData* data, TPathFolder* target, Qt::KeyboardModifiers keys, Qt::DropAction& action) const;
    // Drops the data: a copied favourite leaves the dragged one in place.
    bool Drop(const QMimeData* data, TPathFolder* target, Qt::KeyboardModifiers keys);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void folderChanged(TPathFolder* folder, TFolderChangeType change);
    void fill(QStandardItem* node, TPathFolder* folder);
    QStandardItem* nodeOf(TPathFolder* folder) const;
    void refillItems();
    void showMenu(const QPoint& at);
    TPathFolder* folderAt(const QPoint& viewportPos) const;
    QPoint pressAt_;
    TPathFolder* pressed_ = nullptr;

    TFavoritesTree* tree_;
    int viewIndex_ = -1;
    QPointer<QTreeView> view_;
    QStandardItemModel* model_ = nullptr;
    std::unique_ptr<TFileReferenceItemList> items_;
    bool renaming_ = false;
};

class TAddToFavoritesForm : public QWidget {
    Q_OBJECT
public:
    // What closing does with the favourite (RemoveButton's tag).
    enum TDecision { Keep = 0, Remove = 1, KeepOnEscape = 2 };

    explicit TAddToFavoritesForm(QWidget* owner = nullptr);
    ~TAddToFavoritesForm() override;

    // Shows the favourite for editing; it leaves its folder until the dialog closes.
    void EditFavorite(TFavoritesTree* tree, TFavoriteItem* item, bool isNew);
    void ShowDestination();
    // Hidden while the reader asks for a destination; hiding closes the dialog otherwise.
    void SetSuspended(bool value);
    bool Suspended() const { return suspended_; }
    TDecision Decision() const { return decision_; }
    TFavoriteItem* Item() const { return item_; }
    // What the window driver reports: name, destination, selected folder.
    QJsonObject StateJson() const;

    QLabel* Label1;
    QLabel* BmNameLabel;
    QLineEdit* FavoriteItemName;
    QTreeView* FavoritesFoldersTree;
    QPushButton* NewFolderButton;
    QPushButton* SetDestBtn;
    QLabel* DestinationDescriptionLabel;
    QPushButton* DoneButton;
    QPushButton* RemoveButton;

signals:
    // The favourite was stored (or removed); the dialog is about to go.
    void Finished(bool removed);
    // The reader's destination picker: SetDestBtn was clicked.
    void DestinationRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void finish();

    TFavoritesTree* tree_ = nullptr;
    TFavoriteItem* item_ = nullptr;
    TPathFolder* formerFolder_ = nullptr;
    TFavoritesTreeViewHelper* helper_ = nullptr;
    bool isNew_ = false;
    bool suspended_ = false;
    bool finished_ = false;
    TDecision decision_ = Keep;
};

} // namespace tessivo::reader
