// The add-to-favourites dialog as a person uses it: keys, buttons, an empty
// name, the destination text, a click elsewhere; and its folders view.

#include "TestSupport.h"
#include "ui/UiTestSupport.h"
#include "reader/favourites/FavouritesDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <QMimeData>

using namespace tessivo;
using namespace tessivo::reader;

namespace {

// Gives each test a tree of its own with the folders Work and Home and one favourite, Existing, in
// Work. The tests open the dialog through open(), wait for its end with closes(), then read the
// tree and the two result fields.
class ReaderFavouritesDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureApplication();
        Work = Tree.AddFolder(nullptr, "Work");
        Home = Tree.AddFolder(nullptr, "Home");
        // The key joins the file and the page index, "/w.pdf" and 4, and the tests look the
        // favourite up by it. The file name and the open action are set separately and have to
        // name the same file and page.
        Existing = Tree.NewItem(Work, "/w.pdf?4", true);
        Existing->SetFileName("/w.pdf");
        Existing->SetOpenAction("4 /XYZ 0 0 null");
        Existing->SetName("Old name");
    }

    // Opens the dialog on a favourite and returns it shown.
    TAddToFavoritesForm* open(TFavoriteItem* item, bool isNew)
    {
        // The form has no parent and no test deletes it. Callers keep it in a QPointer, which
        // turns null when the form is destroyed, and that is what closes() waits for.
        auto* form = new TAddToFavoritesForm;
        // Connected before the favourite is handed over and the form shown, so an early finish is
        // recorded too. The handler writes to the fixture, which therefore has to outlive the
        // form.
        QObject::connect(form, &TAddToFavoritesForm::Finished, [this](bool removed) {
            ++Finishes;
            Removed = removed;
        });
        form->EditFavorite(&Tree, item, isNew);
        form->show();
        QApplication::processEvents();
        return form;
    }

    // Runs the posted work until the dialog has gone.
    static bool closes(QPointer<TAddToFavoritesForm> form)
    {
        // The limit of 100 rounds makes a dialog that stays open fail the test instead of hanging
        // it.
        for (int i = 0; i < 100 && form; ++i) {
            QApplication::processEvents();
            // processEvents() alone does not carry out a deleteLater() posted at this loop level,
            // so the deferred deletions are sent explicitly. Without this the QPointer could stay
            // set after the form has closed.
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return !form;
    }

    // Owns the folders and favourites that the pointers below refer to.
    TFavoritesTree Tree;
    TPathFolder* Work = nullptr;
    TPathFolder* Home = nullptr;
    TFavoriteItem* Existing = nullptr;
    // Counts over all dialogs a test opens, while Removed holds only the answer of the last one to
    // finish.
    int Finishes = 0;
    bool Removed = false;
};

} // namespace

TEST_F(ReaderFavouritesDialog, EscapeRemovesANewFavouriteAndKeepsTheChangesToAnExistingOne)
{
    TFavoriteItem* fresh = Tree.NewItem(Home, "/n.pdf?0", true);
    fresh->SetFileName("/n.pdf");
    QPointer<TAddToFavoritesForm> form = open(fresh, true);
    EXPECT_EQ(form->windowTitle(), "Favorite added");
    EXPECT_EQ(Home->ItemCount(), 0); // out of its folder while edited
    QTest::keyClick(form->FavoriteItemName, Qt::Key_Escape);
    ASSERT_TRUE(closes(form));
    EXPECT_EQ(Finishes, 1);
    EXPECT_TRUE(Removed);
    EXPECT_EQ(Tree.FindItem("/n.pdf?0"), nullptr);
    EXPECT_EQ(Home->ItemCount(), 0);

    // The same key now meets a favourite opened with isNew false: Escape stores the name and the
    // chosen folder, and Finished reports false.
    form = open(Existing, false);
    EXPECT_EQ(form->windowTitle(), "Edit favorite");
    EXPECT_EQ(form->FavoriteItemName->text(), "Old name");
    EXPECT_EQ(Work->ItemCount(), 0);
    form->FavoriteItemName->setText("New name");
    // Row 0 of the model is the top folder, and its children follow the order in which SetUp added
    // the folders: child 0 is Work, child 1 is Home.
    auto* model = static_cast<QStandardItemModel*>(form->FavoritesFoldersTree->model());
    form->FavoritesFoldersTree->setCurrentIndex(model->item(0)->child(1)->index()); // Home
    QTest::keyClick(form->FavoriteItemName, Qt::Key_Escape);
    ASSERT_TRUE(closes(form));
    EXPECT_FALSE(Removed);
    EXPECT_EQ(Existing->GetName(), "New name");
    EXPECT_EQ(Existing->Folder, Home);
    // Work was emptied when the dialog opened, and stays empty because the favourite went to Home.
    EXPECT_EQ(Work->ItemCount(), 0);
}

TEST_F(ReaderFavouritesDialog, AnEmptyNameKeepsTheOldOneAndRemoveDeletes)
{
    QPointer<TAddToFavoritesForm> form = open(Existing, false);
    EXPECT_EQ(form->DestinationDescriptionLabel->text(), "Go to Page 5"); // page index 4
    form->FavoriteItemName->clear();
    // The name field is empty here and the folder selection untouched, so Done has to put the
    // favourite back into Work under its old name.
    QTest::mouseClick(form->DoneButton, Qt::LeftButton);
    ASSERT_TRUE(closes(form));
    EXPECT_EQ(Existing->GetName(), "Old name");
    EXPECT_EQ(Existing->Folder, Work);

    // Registered after the first dialog has gone, so only the second one is counted. The
    // comparison adds 1 for an item change in Work and 0 for any other notice.
    int noticesForWork = 0;
    Tree.AddFolderChangeHandler([&](TPathFolder* f, TFolderChangeType k) {
        noticesForWork += f == Work && k == TFolderChangeType::fcFolderItems;
    });
    form = open(Existing, false);
    QTest::mouseClick(form->RemoveButton, Qt::LeftButton);
    ASSERT_TRUE(closes(form));
    EXPECT_TRUE(Removed);
    EXPECT_EQ(Tree.FindItem("/w.pdf?4"), nullptr);
    // A lower bound, because the number of notices sent between opening and removing is not part
    // of what is tested.
    EXPECT_GE(noticesForWork, 1);
}

TEST_F(ReaderFavouritesDialog, LosingTheActivationStoresAsDone)
{
    // A second top-level window, there only to take the activation away from the dialog.
    QWidget other;
    other.resize(100, 100);
    other.show();
    QPointer<TAddToFavoritesForm> form = open(Existing, false);
    form->activateWindow();
    QApplication::processEvents();
    // Set before the activation moves, since losing it stores whatever the field holds at that
    // moment.
    form->FavoriteItemName->setText("Clicked away");
    other.activateWindow();
    QApplication::processEvents();
    // The form may already be gone or inactive after the events above, and then the notice must
    // not be sent a second time.
    if (form && form->isActiveWindow()) {
        // A platform that does not move the activation gets the notice it would send.
        QEvent deactivate(QEvent::WindowDeactivate);
        QApplication::sendEvent(form, &deactivate);
    }
    ASSERT_TRUE(closes(form));
    EXPECT_FALSE(Removed);
    EXPECT_EQ(Existing->GetName(), "Clicked away");
    EXPECT_EQ(Existing->Folder, Work);
}

TEST_F(ReaderFavouritesDialog, TheFoldersViewMakesRenamesAndDeletesFolders)
{
    QPointer<TAddToFavoritesForm> form = open(Existing, false);
    auto* model = static_cast<QStandardItemModel*>(form->FavoritesFoldersTree->model());
    ASSERT_EQ(model->item(0)->rowCount(), 2);
    EXPECT_FALSE(model->item(0)->isEditable()); // the top folder keeps its name
    // The new folder is made inside the selected one, so selecting Home decides where it lands.
    form->FavoritesFoldersTree->setCurrentIndex(model->item(0)->child(1)->index());
    QTest::mouseClick(form->NewFolderButton, Qt::LeftButton);
    ASSERT_EQ(Home->FolderCount(), 1);
    QStandardItem* created = model->item(0)->child(1)->child(0);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->text(), "New folder");
    // Changing the row's text stands for an edit in place; the change has to reach the folder in
    // the tree, which the next check reads.
    created->setText("Renamed");
    EXPECT_EQ(Home->Folders(0)->GetFolderName(), "Renamed");
    // Delete removes the selected folder, never the top one.
    form->FavoritesFoldersTree->setFocus();
    form->FavoritesFoldersTree->setCurrentIndex(created->index());
    // The row behind "created" goes with its folder, so the pointer is not used after this key.
    QTest::keyClick(form->FavoritesFoldersTree, Qt::Key_Delete);
    EXPECT_EQ(Home->FolderCount(), 0);
    form->FavoritesFoldersTree->setCurrentIndex(model->item(0)->index());
    QTest::keyClick(form->FavoritesFoldersTree, Qt::Key_Delete);
    EXPECT_EQ(Tree.FolderCount(), 2);
    // The favourite goes back where it came from with Done.
    form->FavoritesFoldersTree->setCurrentIndex(model->item(0)->child(0)->index());
    QTest::mouseClick(form->DoneButton, Qt::LeftButton);
    ASSERT_TRUE(closes(form));
    EXPECT_EQ(Existing->Folder, Work);
}

TEST(ReaderFavouritesDialogProbe, TheDrivenDialogRenamesAndEscapeDropsANewFavourite)
{
    const QString dir = test::testTempDir();
    const QString library = dir + "/Library.dat";
    // Builds the library in a process of its own: folder Work, then page index 4 of /w.pdf under
    // the name Old. The dialog run below finds it by the key "/w.pdf?4".
    test::ProcessResult r = test::runProcess(
        test::probePath(), {"favourites", "--file", library, "add-folder", "", "Work", "add", "Work", "/w.pdf", "4", "Old", "save"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Writes the steps, one JSON object per line, and returns the path. The file is closed when
    // the lambda returns, so the text is on disk before the probe starts.
    const auto drive = [&](const QString& name, const QByteArray& steps) {
        QFile f(dir + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(steps);
        return f.fileName();
    };
    const QString report = dir + "/report";
    r = test::runProcess(test::probePath(), {"favourite-dialog", "--file", library, "/w.pdf?4"}, 120000, {},
                         {"TESSIVO_UI_REPORT=" + report,
                          "TESSIVO_UI_DRIVE=" + drive("rename", "{\"set\":{\"FavoriteItemName\":\"Driven\"}}\n{\"click\":\"DoneButton\"}\n")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The name has changed while the file, the folder and the open action "4" are as they were
    // added.
    EXPECT_TRUE(r.out.contains(R"({"tree":{"items":[],"subfolders":[{"items":[{"name":"Driven","filename":"/w.pdf","open_action":"4")"))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(R"("saved":true)"));
    QFile rep(report);
    ASSERT_TRUE(rep.open(QIODevice::ReadOnly));
    const QByteArray events = rep.readAll();
    EXPECT_TRUE(events.contains(R"("destination":"Go to Page 5")")) << events.toStdString();
    EXPECT_TRUE(events.contains(R"("folder":"Work")"));
    EXPECT_TRUE(events.contains(R"({"event":"closed","result":"ok"})"));

    // Esc on a new favourite: nothing was added, so nothing is written.
    r = test::runProcess(test::probePath(), {"favourite-dialog", "--file", library, "--new", "/n.pdf", "2"}, 120000, {},
                         {"TESSIVO_UI_DRIVE=" + drive("escape", "{\"key\":\"Escape\",\"on\":\"FavoriteItemName\"}\n")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("/n.pdf")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(R"("saved":false)"));
    // A key that is not in the library, given without --new, ends the probe with code 2.
    r = test::runProcess(test::probePath(), {"favourite-dialog", "--file", library, "/none.pdf?0"});
    EXPECT_EQ(r.exitCode, 2);
}

namespace {

// Sends a drag over and a drop onto the folder's row, as the platform would.
bool dropOn(QTreeView& view, QStandardItem* node, const QMimeData& data, Qt::KeyboardModifiers keys,
            Qt::DropAction* offered = nullptr)
{
    // visualRect() is empty for a row under a collapsed parent, so callers expand the view first;
    // otherwise the point would not lie on the folder.
    const QPointF at = view.visualRect(node->index()).center();
    // Item views receive drags on their viewport, so the events go there and not to the view
    // itself.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(view.viewport(), &enter);
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(view.viewport(), &move);
    // Filled in before the early return, so a refused drag reports IgnoreAction.
    if (offered)
        *offered = move.isAccepted() ? move.dropAction() : Qt::IgnoreAction;
    // A platform sends no drop after a refused move, so none is sent here either.
    if (!move.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(view.viewport(), &drop);
    return drop.isAccepted();
}

} // namespace

TEST_F(ReaderFavouritesDialog, DraggingFavouritesAndFoldersOntoTheView)
{
    QTreeView view;
    view.resize(300, 300);
    TFavoritesTreeViewHelper helper(nullptr, &Tree);
    helper.SetView(&view);
    // Added after the view was set, so its row, used below as work->child(0), appears only if the
    // view follows the tree.
    TPathFolder* inner = Tree.AddFolder(Work, "Inner");
    view.expandAll();
    view.show();
    QApplication::processEvents();
    auto* model = static_cast<QStandardItemModel*>(view.model());
    QStandardItem* top = model->item(0);
    QStandardItem* work = top->child(0);
    QStandardItem* home = top->child(1);

    // With Ctrl a copy goes to the target and the dragged favourite stays.
    TFavortiteItemDragDropObject favourite(Existing);
    Qt::DropAction offered = Qt::IgnoreAction;
    ASSERT_TRUE(dropOn(view, home, favourite, Qt::ControlModifier, &offered));
    EXPECT_EQ(offered, Qt::CopyAction);
    EXPECT_EQ(Existing->Folder, Work);
    ASSERT_EQ(Home->ItemCount(), 1);
    // The copy is a separate object with the same open action.
    EXPECT_NE(Home->Items(0), Existing);
    EXPECT_EQ(Home->Items(0)->GetOpenAction(), Existing->GetOpenAction());
    // Without it the favourite moves; its own folder takes nothing.
    EXPECT_FALSE(dropOn(view, work, favourite, Qt::NoModifier));
    ASSERT_TRUE(dropOn(view, top, favourite, Qt::NoModifier, &offered));
    EXPECT_EQ(offered, Qt::MoveAction);
    // The tree is itself the top folder, so a favourite dropped on the top row has the tree as its
    // folder.
    EXPECT_EQ(Existing->Folder, &Tree);
    EXPECT_EQ(Work->ItemCount(), 0);

    // A folder never falls into itself, below itself or on its own parent.
    TFavortiteItemDragDropObject folder(nullptr, Work);
    // Work's child row has to be visible before dropOn() can aim at it.
    view.expandAll();
    QApplication::processEvents();
    // Refused in turn: Inner, which lies below Work; Work itself; and the top folder, which is
    // already its parent.
    EXPECT_FALSE(dropOn(view, work->child(0), folder, Qt::NoModifier));
    EXPECT_FALSE(dropOn(view, work, folder, Qt::NoModifier));
    EXPECT_FALSE(dropOn(view, top, folder, Qt::NoModifier));
    EXPECT_EQ(inner->Parent, Work);
    ASSERT_TRUE(dropOn(view, home, folder, Qt::NoModifier));
    // Inner moves along with Work, and both remain the same objects under their new paths.
    EXPECT_EQ(Tree.FolderByPath("Home/Work"), Work);
    EXPECT_EQ(Tree.FolderByPath("Home/Work/Inner"), inner);
    EXPECT_EQ(helper.SelectedFolder(), Work);
    // Only Home is left directly under the top. The row is read from the model again, as the move
    // may have replaced the earlier ones.
    EXPECT_EQ(model->item(0)->rowCount(), 1);
}

TEST_F(ReaderFavouritesDialog, TheItemListFollowsTheSelectedFolderAndReordersIt)
{
    TFavoriteItem* second = Tree.NewItem(Work, "/w2.pdf?0", true);
    second->SetFileName("/w2.pdf");
    QTreeView view;
    TFavoritesTreeViewHelper helper(nullptr, &Tree);
    helper.SetView(&view);
    int changes = 0;
    helper.ItemList().ChangeHandlers.push_back([&] { ++changes; });
    EXPECT_EQ(helper.ItemList().Count(), 0); // the top folder holds none
    helper.SelectFolder(Work);
    ASSERT_EQ(helper.ItemList().Count(), 2);
    // Two favourites were put in, yet the handler ran once, not once per favourite.
    EXPECT_EQ(changes, 1); // one refill, one notice
    EXPECT_EQ(helper.ItemList().FileName(0), "/w.pdf");
    // Moving in the list moves the favourite in its folder and file.
    helper.ItemList().Move(1, 0);
    EXPECT_EQ(Work->Items(0), second);
    EXPECT_EQ(Work->Object->Get("items")->Array.front(), second->Object);
    // A favourite arriving in the shown folder refills the list.
    TFavoriteItem* third = Tree.NewItem(Home, "/h.pdf?0", true);
    // The move is made on the tree and not through the helper, so the list can only learn of it
    // from the tree's notice: 2 favourites become 3.
    Tree.MoveItemToFolder(third, Work);
    EXPECT_EQ(helper.ItemList().Count(), 3);
}
