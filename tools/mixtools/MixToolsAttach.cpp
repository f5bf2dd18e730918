// Attachments (mode 3) and PDF packages (mode 9): the entries live in a
// TAttachmentsTree, shown as a folder tree (packages only) and the list of
// the selected folder's entries; the document is read and written by
// TPDFAttachments. Additions and edits go out as an update of each batch
// file, or as a new package built on a cover sheet; removals rewrite the
// document.

#include "MixToolsControls.h"
#include "MixToolsForm.h"
#include "MixToolsRun.h"

#include "core/config/ProgramPaths.h"
#include "core/exec/ExternalPrograms.h"
#include "core/files/TempFiles.h"
#include "core/ui/Dialogs.h"
#include "core/ui/Gauge.h"
#include "core/ui/ProgressDialog.h"
#include "core/ui/Translator.h"
#include "core/ui/WindowDriver.h"
#include "pdf/engine/attachments/PdfAttachments.h"
#include "pdf/content/docinfo/PDFInfoObj.h"
#include "pdf/engine/commit/PdfCommit.h"
#include "pdf/reader/passwords/ResolvePassword.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>
#include <set>
#include <utility>

#include <stdlib.h>
#include <sys/stat.h>

namespace tessivo::mixtools {

using namespace pdf::engine;

namespace {

// The page keeps one tree of entries, a list of removed entries and a few change flags, and shows
// them through two widgets whose items carry bare pointers into that tree. LoadAttachments swaps
// in a freshly read tree and merges in files added before; the click, edit and drop handlers then
// change the tree, refill the list from it and recheck whether a run is worth offering. RunAttach
// hands the tree and the removed entries to the document object, deleting first and saving second.
// After an entry is freed or a tree replaced, the widgets must be refilled before a row is used
// again.
constexpr int NameColumn = 0;
constexpr int DescriptionColumn = 1;
// Both roles lie above Qt::UserRole, so they cannot collide with the roles Qt uses for text, icons
// and the like. EntryRole sits on list rows and NodeRole on folder items; each holds a pointer
// stored as an integer.
constexpr int EntryRole = Qt::UserRole + 40;
constexpr int NodeRole = Qt::UserRole + 41;
// A folder walk never goes deeper than this.
constexpr int MaxFolderDepth = 64;

// A null item, or one without data under the role, gives null, because an empty QVariant converts
// to 0. The pointer is borrowed: nothing here can tell whether the entry still exists.
TPDFAttachment* entryOf(const QTreeWidgetItem* item)
{
    return item ? reinterpret_cast<TPDFAttachment*>(item->data(NameColumn, EntryRole).value<quintptr>()) : nullptr;
}

TAttachmentsTreeNode* nodeOf(const QTreeWidgetItem* item)
{
    return item ? reinterpret_cast<TAttachmentsTreeNode*>(item->data(0, NodeRole).value<quintptr>()) : nullptr;
}

// Folders give false, and so does null, which lets callers pass the result of a row lookup without
// testing it first.
bool isFileKind(const TPDFAttachment* e) { return e && (e->Kind == akStored || e->Kind == akNewFile); }

// A file a double-click would run rather than show: a desktop entry, a
// shell script, an executable bit, or a script or program start.
bool LooksExecutable(const QString& file)
{
    // The suffix is tested in lower case and before the disk is touched, so "Setup.SH" is
    // recognised by its name alone.
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix == QLatin1String("desktop") || suffix == QLatin1String("sh"))
        return true;
    // One executable bit out of the three is enough: a file with mode 0744 is caught here, while
    // one with 0644 goes on to the check of its first bytes.
    if (QFileInfo(file).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther))
        return true;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(4);
    // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
    // and the "E" of "ELF" is one. The length is given so that exactly four bytes are compared; a
    // shorter file yields a shorter head and does not match.
    return head.startsWith("#!") || head == QByteArray("\x7f" "ELF", 4);
}

// The list's and the folder tree's cell editors: a value the window refuses
// beeps and the editor opens again on the typed text.
class TAttachCellDelegate : public QStyledItemDelegate {
public:
    // The folders flag decides which of the form's two edit handlers judges the typed text. The
    // form is held by reference, so the delegate must not outlive it; its parent is the view it
    // serves.
    TAttachCellDelegate(TMixToolsForm& form, bool folders, QObject* parent)
        : QStyledItemDelegate(parent), form_(form), folders_(folders)
    {
    }
    // The form is asked first and writes the text into its entry; the cell is set afterwards and
    // only when the form agreed. Neither handler rebuilds the view being edited, so the index
    // still fits when setData runs. A handler that did rebuild it would break this.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (!line)
            return;
        const QString text = line->text();
        bool accepted = false;
        if (folders_) {
            accepted = form_.AttachmentsTreeViewEdited(form_.AttachmentsTreeView->itemFromIndex(index), text);
        } else {
            accepted = form_.FilesToAttachListViewEdited(index.row(), index.column(), text);
        }
        if (accepted) {
            model->setData(index, text);
            return;
        }
        QApplication::beep();
        if (folders_)
            return; // the old name stays
        auto* view = form_.FilesToAttachListView;
        // Opening the editor again waits for the event loop, because the refused editor is still
        // being closed while this method runs. The text is captured by value since the old line
        // edit is gone by then.
        QTimer::singleShot(0, view, [view, index, text] {
            view->edit(index);
            if (auto* again = qobject_cast<QLineEdit*>(view->indexWidget(index)))
                again->setText(text);
        });
    }

private:
    TMixToolsForm& form_;
    bool folders_;
};

// The Delete key on the list removes the selected rows.
class TDeleteKeyFilter : public QObject {
public:
    TDeleteKeyFilter(TMixToolsForm& form, QObject* parent) : QObject(parent), form_(form) {}
    // One instance watches both the list and the folder tree, so the watched object decides
    // whether rows or a folder are removed. Returning true ends the key's journey, so the view
    // does not handle it as well.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
            if (watched == form_.FilesToAttachListView)
                form_.Button6Click();
            else
                form_.AttachmentsRemoveFolderBtnClick();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TMixToolsForm& form_;
};

// Rows dragged inside the list, or onto a folder of the tree: the window
// moves the entries (and so the tree), never the view on its own.
class TRowDropFilter : public QObject {
public:
    TRowDropFilter(TMixToolsForm& form, QObject* parent) : QObject(parent), form_(form) {}
    // The filter is installed on the two viewports, because that is where Qt delivers drag events
    // of a scrolling view. It handles entering, moving and dropping, and leaves every other event
    // to the view.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const auto type = event->type();
        if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
            return QObject::eventFilter(watched, event);
        auto* drop = static_cast<QDropEvent*>(event);
        // A drag from another program has no source widget here, and one from another widget has a
        // different source; both keep the view's own handling.
        if (drop->source() != form_.FilesToAttachListView)
            return QObject::eventFilter(watched, event);
        const QPoint at = drop->position().toPoint();
        const bool onTree = watched == form_.AttachmentsTreeView->viewport();
        if (type != QEvent::Drop) {
            // Qt delivers the drop only where the moves before it were accepted, so both early
            // stages are accepted without yet asking whether the target suits.
            drop->acceptProposedAction();
            return true;
        }
        // Rows are collected from top to bottom instead of in the order they were selected, so a
        // moved block keeps its shown order.
        std::vector<int> rows;
        for (int r = 0; r < form_.FilesToAttachListView->topLevelItemCount(); ++r)
            if (form_.FilesToAttachListView->topLevelItem(r)->isSelected())
                rows.push_back(r);
        if (onTree) {
            form_.MoveRowsToFolder(rows, nodeOf(form_.AttachmentsTreeView->itemAt(at)));
        } else {
            // A drop below the last row finds no item and passes -1, which MoveAttachmentRows
            // reads as the end of the list.
            QTreeWidgetItem* item = form_.FilesToAttachListView->itemAt(at);
            form_.MoveAttachmentRows(rows, item ? form_.FilesToAttachListView->indexOfTopLevelItem(item) : -1);
        }
        // A view that sees its drag end as a move deletes the dragged rows itself. The entries
        // have already been moved and the list refilled, so the action is set to ignore to keep
        // the new rows in place.
        drop->setDropAction(Qt::IgnoreAction);
        drop->accept();
        return true;
    }

private:
    TMixToolsForm& form_;
};

} // namespace

// ---- the page -------------------------------------------------------------------------

void TMixToolsForm::buildAttachPage()
{
    AttachTabSheet = named(new QWidget, "AttachTabSheet");
    auto* box = new QVBoxLayout(AttachTabSheet);
    Label8 = label(AttachTabSheet, "Label8", QStringLiteral("Attach files"));
    SelectFilesToAttachMsg = label(AttachTabSheet, "SelectFilesToAttachMsg", QStringLiteral("Select the files to attach"));
    // The label stays hidden, but its text is used: AddFilesToAttachBtnClick takes it as the file
    // dialog's title in attach mode.
    SelectFilesToAttachMsg->setVisible(false);
    AttachmentsToolbarPanel = named(new QFrame(AttachTabSheet), "AttachmentsToolbarPanel");
    auto* toolbar = new QHBoxLayout(AttachmentsToolbarPanel);
    toolbar->setContentsMargins(0, 0, 0, 0);
    auto tool = [&](const char* name, const char* text) {
        auto* b = named(new QToolButton(AttachmentsToolbarPanel), name);
        b->setText(QString::fromLatin1(text));
        toolbar->addWidget(b);
        return b;
    };
    AddFilesToAttachBtn = tool("AddFilesToAttachBtn", "Add files...");
    AttachmentsAddFolder = tool("AttachmentsAddFolder", "Add folder...");
    AttachmentsCreateFolderBtn = tool("AttachmentsCreateFolderBtn", "New folder");
    AttachmentsRemoveFolderBtn = tool("AttachmentsRemoveFolderBtn", "Remove folder");
    ExtractAndSaveAttachmentBtn = tool("ExtractAndSaveAttachmentBtn", "Extract...");
    // The stretch must remain the last item of the toolbar, since buildAttachToolbar puts its
    // buttons directly in front of it.
    toolbar->addStretch(1);
    AttachementsListTypeTabControl = named(new QTabBar(AttachTabSheet), "AttachementsListTypeTabControl");
    // Without tabs the bar answers -1 as its current index, so the tests for index 1 across the
    // page fail and the ordinary list is shown. showAttachPage adds the two tabs when attach mode
    // has a document open.
    AttachementsListTypeTabControl->setVisible(false);
    auto* trees = new QHBoxLayout;
    AttachmentsTreeView = named(new QTreeWidget(AttachTabSheet), "AttachmentsTreeView");
    AttachmentsTreeView->setHeaderLabels({QStringLiteral("Folders")});
    AttachmentsTreeView->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    AttachmentsTreeView->setItemDelegate(new TAttachCellDelegate(*this, true, AttachmentsTreeView));
    AttachmentsTreeView->setDragDropMode(QAbstractItemView::NoDragDrop);
    FilesToAttachListView = named(new QTreeWidget(AttachTabSheet), "FilesToAttachListView");
    FilesToAttachListView->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Description")});
    FilesToAttachListView->setRootIsDecorated(false);
    FilesToAttachListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FilesToAttachListView->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    FilesToAttachListView->setItemDelegate(new TAttachCellDelegate(*this, false, FilesToAttachListView));
    FilesToAttachListView->setProperty("columnNames", QStringList{"name", "description"});
    auto* keys = new TDeleteKeyFilter(*this, this);
    FilesToAttachListView->installEventFilter(keys);
    AttachmentsTreeView->installEventFilter(keys);
    auto* drops = new TRowDropFilter(*this, this);
    // Key presses go to the view that has the focus, drag events to its viewport, hence the
    // different targets of the two filters.
    FilesToAttachListView->viewport()->installEventFilter(drops);
    AttachmentsTreeView->viewport()->installEventFilter(drops);
    // NoDragDrop, set above, also switched off accepting drops. It is switched on again here, so
    // folders can receive rows while no drag can start from the tree.
    AttachmentsTreeView->setAcceptDrops(true);
    AttachmentsTreeView->viewport()->setAcceptDrops(true);
    trees->addWidget(AttachmentsTreeView);
    trees->addWidget(FilesToAttachListView, 1);

    CreateEditPDFPackageOptPanel = named(new QFrame(AttachTabSheet), "CreateEditPDFPackageOptPanel");
    auto* opts = new QGridLayout(CreateEditPDFPackageOptPanel);
    PackageDefaultCoverSheetOpt = named(new QRadioButton(QStringLiteral("Default cover sheet"), CreateEditPDFPackageOptPanel),
                                        "PackageDefaultCoverSheetOpt");
    PackageDefaultCoverSheetOpt->setChecked(true);
    PackageCustomCoverSheetOpt = named(new QRadioButton(QStringLiteral("Custom cover sheet"), CreateEditPDFPackageOptPanel),
                                       "PackageCustomCoverSheetOpt");
    PackageCustomCoverSheetFile = named(new QLineEdit(CreateEditPDFPackageOptPanel), "PackageCustomCoverSheetFile");
    SelectPackageCustomCoverSheetFile = named(new QToolButton(CreateEditPDFPackageOptPanel), "SelectPackageCustomCoverSheetFile");
    SelectPackageCustomCoverSheetFile->setText(QStringLiteral("..."));
    InitialViewRadioGroup = comboBox(CreateEditPDFPackageOptPanel, "InitialViewRadioGroup",
                                     {QStringLiteral("Details"), QStringLiteral("Tiles"), QStringLiteral("Hidden"),
                                      QStringLiteral("Custom")});
    InitialViewRadioGroup->setCurrentIndex(1);
    InitialDocumentRadioGroup = comboBox(CreateEditPDFPackageOptPanel, "InitialDocumentRadioGroup",
                                         {QStringLiteral("No initial document"), QStringLiteral("First listed document"),
                                          QStringLiteral("Selected document")});
    InitialDocumentRadioGroup->setCurrentIndex(1);
    NotSplit = named(new QRadioButton(QStringLiteral("Not split"), CreateEditPDFPackageOptPanel), "NotSplit");
    SplitHor = named(new QRadioButton(QStringLiteral("Split horizontally"), CreateEditPDFPackageOptPanel), "SplitHor");
    SplitVert = named(new QRadioButton(QStringLiteral("Split vertically"), CreateEditPDFPackageOptPanel), "SplitVert");
    SplitVert->setChecked(true);
    // Qt treats ungrouped radio buttons under one parent as a single exclusive set. With separate
    // groups, a click on a split direction leaves the cover sheet choice alone.
    auto* coverGroup = new QButtonGroup(CreateEditPDFPackageOptPanel);
    coverGroup->addButton(PackageDefaultCoverSheetOpt);
    coverGroup->addButton(PackageCustomCoverSheetOpt);
    auto* splitGroup = new QButtonGroup(CreateEditPDFPackageOptPanel);
    for (QRadioButton* b : {NotSplit, SplitHor, SplitVert})
        splitGroup->addButton(b);
    // Only digits can be typed; leaving the edit clamps the value.
    SplitAreaEdit = named(new QLineEdit(CreateEditPDFPackageOptPanel), "SplitAreaEdit");
    SplitAreaEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), SplitAreaEdit));
    opts->addWidget(PackageDefaultCoverSheetOpt, 0, 0);
    opts->addWidget(PackageCustomCoverSheetOpt, 0, 1);
    opts->addWidget(PackageCustomCoverSheetFile, 0, 2);
    opts->addWidget(SelectPackageCustomCoverSheetFile, 0, 3);
    opts->addWidget(InitialViewRadioGroup, 1, 0);
    opts->addWidget(InitialDocumentRadioGroup, 1, 1);
    opts->addWidget(NotSplit, 2, 0);
    opts->addWidget(SplitHor, 2, 1);
    opts->addWidget(SplitVert, 2, 2);
    opts->addWidget(SplitAreaEdit, 2, 3);
    box->addWidget(Label8);
    box->addWidget(SelectFilesToAttachMsg);
    box->addWidget(AttachmentsToolbarPanel);
    box->addWidget(AttachementsListTypeTabControl);
    box->addLayout(trees, 1);
    box->addWidget(CreateEditPDFPackageOptPanel);
    PageControl1->addTab(AttachTabSheet, Label8->text());

    connect(AddFilesToAttachBtn, &QToolButton::clicked, this, [this] { AddFilesToAttachBtnClick(); });
    connect(AttachmentsAddFolder, &QToolButton::clicked, this, [this] { AttachmentsAddFolderClick(); });
    connect(AttachmentsCreateFolderBtn, &QToolButton::clicked, this, [this] { AttachmentsCreateFolderBtnClick(); });
    connect(AttachmentsRemoveFolderBtn, &QToolButton::clicked, this, [this] { AttachmentsRemoveFolderBtnClick(); });
    connect(ExtractAndSaveAttachmentBtn, &QToolButton::clicked, this, [this] { ExtractAndSaveAttachmentBtnClick(); });
    connect(AttachementsListTypeTabControl, &QTabBar::currentChanged, this, [this] { AttachementsListTypeTabControlChange(); });
    connect(AttachmentsTreeView, &QTreeWidget::currentItemChanged, this, [this] { AttachmentsTreeViewChange(); });
    connect(FilesToAttachListView, &QTreeWidget::itemSelectionChanged, this, [this] { FEditedList = FilesToAttachListView; });
    connect(FilesToAttachListView, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem*, int column) { FLastClickedColumn = column; });
    connect(FilesToAttachListView, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { FilesToAttachListViewDblClick(index.row()); });
    FilesToAttachListView->header()->setSectionsClickable(true);
    connect(FilesToAttachListView->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { FilesListViewAttachColumnClick(column); });
    // Either choice checked: the one a person clicked, whichever the group unchecks.
    connect(PackageCustomCoverSheetOpt, &QRadioButton::toggled, this, [this](bool) { PackageDefaultCoverSheetOptClick(); });
    connect(PackageCustomCoverSheetFile, &QLineEdit::editingFinished, this, [this] {
        if (PackageCustomCoverSheetOpt->isChecked())
            PackageDefaultCoverSheetOptClick();
    });
    connect(SelectPackageCustomCoverSheetFile, &QToolButton::clicked, this, [this] { SelectPackageCustomCoverSheetFileClick(); });
    for (QRadioButton* b : {NotSplit, SplitHor, SplitVert})
        connect(b, &QRadioButton::toggled, this, [this](bool) { OnSplitViewChange(); });
    connect(SplitAreaEdit, &QLineEdit::editingFinished, this, [this] { SplitAreaEditExit(); });
    // textChanged also fires when code sets the text, as LoadAttachments does. While the page is
    // being set up the check returns at once, so those early signals have no effect.
    connect(SplitAreaEdit, &QLineEdit::textChanged, this, [this] { CheckForAttachOrCreateEditPDFPackageOptChanges(); });
    for (QComboBox* c : {InitialViewRadioGroup, InitialDocumentRadioGroup})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { CheckForAttachOrCreateEditPDFPackageOptChanges(); });
    OnSplitViewChange();
}

void TMixToolsForm::buildAttachToolbar()
{
    // The row commands of the merge page serve this page too.
    auto* toolbar = static_cast<QHBoxLayout*>(AttachmentsToolbarPanel->layout());
    // Inserting at count() - 1 puts each button before the stretch and after the one inserted
    // before it. With five tool buttons and the stretch there are 6 items, so the three go in at
    // 5, 6 and 7 and keep the order written here.
    for (QWidget* w : std::initializer_list<QWidget*>{SpeedButton1, SpeedButton2, Button6}) {
        toolbar->insertWidget(toolbar->count() - 1, w);
        w->setEnabled(true);
    }
}

void TMixToolsForm::showAttachPage()
{
    // While this flag is set, the change check and the cover sheet handler return early, so
    // signals raised by filling the widgets neither load a document nor enable the buttons.
    FAttachPageShowing = true;
    const bool hiddenJob = FNoWindow && FJobOptions;
    // One file to pack (not a PDF) is no package to edit.
    const bool packOnly = FMode == mmPackage && FBatchFiles.size() == 1
        && QFileInfo(FBatchFiles[0].FileName).suffix().toLower() != QLatin1String("pdf");
    if (FBatchFiles.size() == 1 && !packOnly) {
        LoadAttachments(FBatchFiles[0].FileName, !FJobOptions);
    } else if (FJobOptions && PackageCustomCoverSheetOpt->isChecked()
               && !PackageCustomCoverSheetFile->text().isEmpty()) {
        LoadAttachments(PackageCustomCoverSheetFile->text(), false);
    }
    if (FAttachments) {
        FQuickSettingsTag = 1;
        CreateBackupOfFile->setVisible(FBatchFiles.size() == 1);
    } else if (!FJobOptions) {
        // With no document loaded, the batch files turn into the files to pack. Emptying
        // FBatchFiles is what tells RunAttach later to build a new package instead of updating
        // files, so the names must be copied out before the list is freed.
        if (FMode == mmPackage && !FBatchFiles.empty()) {
            for (const TBatchFile& f : FBatchFiles)
                FJobAttachFiles << f.FileName;
            FreeBatchFiles(FBatchFiles);
            FBatchFiles.clear();
        }
        CreateBackupOfFile->setVisible(FMode == mmAttach);
    }
    if (FMode == mmPackage && FBatchFiles.empty() && FJobOptions)
        CreateBackupOfFile->setVisible(false);
    // The cover sheet matters only to a package built from nothing. In attach mode, or with one
    // loaded document to edit, the four widgets are switched off.
    const bool coverOptions = !(FMode == mmAttach || (FAttachments && FBatchFiles.size() == 1));
    for (QWidget* w : std::initializer_list<QWidget*>{PackageDefaultCoverSheetOpt, PackageCustomCoverSheetOpt,
                                                      PackageCustomCoverSheetFile, SelectPackageCustomCoverSheetFile})
        w->setEnabled(coverOptions);
    if (coverOptions) {
        PackageCustomCoverSheetFile->setEnabled(PackageCustomCoverSheetOpt->isChecked());
        SelectPackageCustomCoverSheetFile->setEnabled(PackageCustomCoverSheetOpt->isChecked());
    }
    // When no load took place there is no tree yet, and the methods that add files need a root to
    // put them in. It gets folder number 0, as LoadAttachments gives to the roots it makes.
    if (!FAttachmentsTree) {
        FAttachmentsTree = std::make_unique<TAttachmentsTree>();
        TAttachmentsTreeNode* root = FAttachmentsTree->CreateRoot();
        root->SetName(TranslateText(QStringLiteral("Root")));
        root->Entry->Kind = akNewFolder;
        root->FolderID = 0;
        rebuildFolderTree();
    }
    // A hidden job adds its files at once, so the tree is complete when this method returns. With
    // a window the work waits for the event loop; the option snapshot is then taken again and the
    // buttons are checked against the counted additions.
    if (hiddenJob)
        AddJobAttachments();
    else
        QTimer::singleShot(0, this, [this] {
            AddJobAttachments();
            takeOptionSnapshot();
            CheckForAttachOrCreateEditPDFPackageOptChanges();
        });
    PageControl1->setCurrentWidget(AttachTabSheet);
    FilesToAttachListView->setFocus();
    if (FMode == mmPackage) {
        setWindowTitle(TranslateText(QStringLiteral("Create/Edit PDF Package")));
        Label8->setText(TranslateText(QStringLiteral("Packaged files list")));
        FilesToAttachListView->setDragDropMode(QAbstractItemView::InternalMove);
        AttachmentsTreeView->setVisible(true);
    } else {
        setWindowTitle(Label8->text());
        AttachmentsTreeView->setVisible(false);
        for (QWidget* w : std::initializer_list<QWidget*>{AttachmentsCreateFolderBtn, AttachmentsRemoveFolderBtn,
                                                          AttachmentsAddFolder, SpeedButton1, SpeedButton2})
            w->setVisible(false);
        // Adding the first tab to an empty bar makes it current and so runs the tab handler. At
        // index 0 that only refills the list; the scan for embedded files waits until the second
        // tab is chosen.
        if (FAttachments) {
            AttachementsListTypeTabControl->addTab(TranslateText(QStringLiteral("Attached")));
            AttachementsListTypeTabControl->addTab(TranslateText(QStringLiteral("Embedded")));
            AttachementsListTypeTabControl->setVisible(true);
        }
    }
    if (FMode == mmAttach)
        AttachmentsCreateFolderBtn->setVisible(false);
    // The order matters: the snapshot records the options as shown, then the flag is lowered, and
    // then the check runs. With the flag still raised the check would return without setting the
    // buttons.
    takeOptionSnapshot();
    FAttachPageShowing = false;
    CheckForAttachOrCreateEditPDFPackageOptChanges();
}

// ---- loading ----------------------------------------------------------------------------

std::unique_ptr<TPDFAttachments> TMixToolsForm::newAttachments()
{
    TDocOpenParams params;
    params.Owner = this;
    params.Scope = 7;
    params.NoPrompt = FNoWindow ? 1 : 0;
    auto doc = std::make_unique<TPDFAttachments>(params);
    doc->OnProgress = [this](std::int32_t max, std::int32_t pos, bool& cancel, const TUpdateProgressInfo& info) {
        HandleUpdateProgress(max, pos, cancel, info);
    };
    doc->OnFileError = [this](std::uint8_t kind, const QString& message, bool renameAllowed, std::uint8_t& action,
                              QString& fileName) { HandleFileError(kind, message, renameAllowed, action, fileName); };
    // A signed file is rewritten only when the person agrees.
    doc->ConfirmSignedRewrite = [this] {
        return FPrompter.Ask(TPromptKind::Confirm, QStringLiteral("Please confirm"),
                             QStringLiteral("The document is signed. Removing attachments rewrites it and breaks "
                                            "its signatures. Rewrite it?"),
                             mbYes | mbNo)
            == mrYes;
    };
    return doc;
}

// Reads the document into a local tree and installs it only if reading succeeded. Files added
// earlier are set aside meanwhile: they are merged into the new tree on success and become the
// page's tree again on failure. The answer tells whether the document could be read, not whether
// it held files.
bool TMixToolsForm::LoadAttachments(const QString& fileName, bool readSettings)
{
    if (!FAttachmentsTree)
        FAttachmentsTree = std::make_unique<TAttachmentsTree>();
    AttachmentsTreeView->clear();
    TPortfolioSettings settings;
    std::unique_ptr<TAttachmentsTree> additions;
    if (FAttachments) {
        if (FLoadedDocument == fileName)
            return true;
        // Another document was open, so what belongs to it is dropped: the pending removals, the
        // object itself and the initial document, which points at an entry of the old tree. The
        // package options return to their defaults, so nothing of the old file shows through if
        // the new one fails.
        FAttachmentsTree->KeepNewItems();
        FRemovedAttachments.clear();
        FAttachments.reset();
        FLoadedDocument.clear();
        InitialDocumentRadioGroup->setCurrentIndex(1);
        FInitialDocument = nullptr;
        InitialViewRadioGroup->setCurrentIndex(1);
        SplitVert->setChecked(true);
        SplitAreaEdit->clear();
    }
    // The old tree is worth keeping only if it counts at least one file. Otherwise additions stays
    // null and the branches below start from the new tree or an empty one.
    if (FAttachmentsTree->Root && FAttachmentsTree->FileCount() > 0)
        additions = std::move(FAttachmentsTree);
    auto tree = std::make_unique<TAttachmentsTree>();
    FAttachments = newAttachments();
    bool read = false;
    int files = 0;
    QString problem;
    if (QFileInfo(fileName).suffix().toLower() == QLatin1String("pdf")) {
        std::unique_ptr<TProgressDialog> progress;
        if (!(FNoWindow && FJobOptions) && isVisible()) {
            progress = std::make_unique<TProgressDialog>(this);
            progress->SetTitle(TranslateText(QStringLiteral("Finding attachments")));
            progress->Execute();
            FProgressDialog = progress.get();
        }
        read = FAttachments->LoadPortfolio(fileName, *tree, settings, true);
        // The dialog is destroyed at the end of this block, so the pointer is cleared first;
        // otherwise the next progress report would write to a dead dialog.
        FProgressDialog = nullptr;
        // A document that opens and holds nothing is read; one that does
        // not open is a failure with its reason.
        if (!read && FAttachments->Document())
            read = true;
        if (!read)
            problem = FAttachments->LastError.isEmpty() ? TranslateText(QStringLiteral("not a PDF document"))
                                                        : FAttachments->LastError;
    } else {
        problem = TranslateText(QStringLiteral("not a PDF document"));
    }
    if (read) {
        if (!tree->Root) {
            TAttachmentsTreeNode* root = tree->CreateRoot();
            root->FolderID = 0;
        }
        tree->Root->SetName(TranslateText(QStringLiteral("Root")));
        // Counted before the merge, so this is the document's own number of files. A plain PDF
        // with three files merged in still counts 0, and its settings are not taken for those of a
        // package below.
        files = tree->FileCount();
        if (additions) {
            tree->MergeTree(*additions);
            additions.reset();
        }
        FAttachmentsTree = std::move(tree);
        FLoadedDocument = fileName;
    } else {
        // The document is given up but the person's additions are not. Later code expects a tree
        // with a root, so an empty one is made when nothing was set aside.
        FAttachments.reset();
        FAttachmentsTree = additions ? std::move(additions) : std::make_unique<TAttachmentsTree>();
        if (!FAttachmentsTree->Root) {
            TAttachmentsTreeNode* root = FAttachmentsTree->CreateRoot();
            root->SetName(TranslateText(QStringLiteral("Root")));
            root->Entry->Kind = akNewFolder;
            root->FolderID = 0;
        }
        // Named with its reason, never shown as an empty list.
        const QString line = QDir::toNativeSeparators(fileName) + QStringLiteral(": ") + problem;
        AddToRunLog(line);
        FRunFailure = 1;
        if (!(FNoWindow && FJobOptions))
            FPrompter.Tell(TPromptKind::Error, QStringLiteral("Error"), line);
    }
    // Only a package that already held files has settings worth showing. readSettings governs the
    // view and the initial document; the navigator and the split are taken from the document
    // either way.
    if (read && files > 0 && FMode == mmPackage) {
        if (readSettings) {
            // The box has four entries, so a stored view of 7 is shown as the last one, index 3.
            InitialViewRadioGroup->setCurrentIndex(std::clamp<int>(settings.View, 0, 3));
            if (settings.InitialDocument) {
                InitialDocumentRadioGroup->setCurrentIndex(2);
                FInitialDocument = settings.InitialDocument;
            } else {
                InitialDocumentRadioGroup->setCurrentIndex(0);
            }
        }
        FPackageNavigator = settings.Navigator != 0;
        switch (settings.SplitDirection) {
        case psHorizontal: SplitHor->setChecked(true); break;
        case psNone: NotSplit->setChecked(true); break;
        default: SplitVert->setChecked(true); break;
        }
        // A negative position means that none is set and is shown as an empty edit.
        // fillPackageSettings turns the empty edit back into -1, so the value survives loading and
        // saving.
        SplitAreaEdit->setText(settings.SplitPosition < 0 ? QString() : QString::number(settings.SplitPosition));
    }
    rebuildFolderTree();
    // The rebuild has just made the root current. Moving to the initial document's folder brings
    // its row into the list, where initialDocumentCandidate looks for it.
    if (FInitialDocument && FInitialDocument->Folder)
        SelectFolderPath(FInitialDocument->Folder->Path());
    return read;
}

// Signals are blocked during the rebuild, so the change handler does not refill the list from a
// half-built tree. The list is therefore refilled by hand at the end, with the root as current
// folder.
void TMixToolsForm::rebuildFolderTree()
{
    const QSignalBlocker quiet(AttachmentsTreeView);
    AttachmentsTreeView->clear();
    if (!FAttachmentsTree || !FAttachmentsTree->Root)
        return;
    addFolderNode(FAttachmentsTree->Root.get(), nullptr);
    QTreeWidgetItem* root = AttachmentsTreeView->topLevelItem(0);
    root->setText(0, TranslateText(QStringLiteral("Root")));
    root->setExpanded(true);
    AttachmentsTreeView->setCurrentItem(root);
    refillAttachmentList();
}

// The recursion follows the Files order, not SubFolders, so the folders appear as the list shows
// them. The test on Parent passes over a folder entry whose node hangs elsewhere. In attach mode
// the root is the only item made.
void TMixToolsForm::addFolderNode(TAttachmentsTreeNode* node, QTreeWidgetItem* parent)
{
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(AttachmentsTreeView);
    item->setText(0, node->GetName());
    item->setData(0, NodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(node)));
    // A new tree item is not editable by default. The root is left that way, matching
    // AttachmentsTreeViewEdited, which refuses a node without a parent.
    if (parent)
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    // Folders in their list order.
    if (FMode == mmPackage)
        for (TPDFAttachment* e : node->Files)
            if (e->IsFolder() && e->Folder && e->Folder->Parent == node)
                addFolderNode(e->Folder, item);
}

// Walks the whole view and gives null for a folder that is not shown, such as a subfolder in
// attach mode. Callers test the result or delete it, and deleting null does nothing.
QTreeWidgetItem* TMixToolsForm::folderItem(const TAttachmentsTreeNode* node) const
{
    for (QTreeWidgetItemIterator it(AttachmentsTreeView); *it; ++it)
        if (nodeOf(*it) == node)
            return *it;
    return nullptr;
}

// Null comes back only when there is no tree or no root. Attach mode ignores the hidden folder
// view and works on the root; package mode falls back to the root when no folder is current.
TAttachmentsTreeNode* TMixToolsForm::SelectedFolder() const
{
    if (!FAttachmentsTree || !FAttachmentsTree->Root)
        return nullptr;
    if (FMode == mmAttach)
        return FAttachmentsTree->Root.get();
    TAttachmentsTreeNode* node = nodeOf(AttachmentsTreeView->currentItem());
    return node ? node : FAttachmentsTree->Root.get();
}

bool TMixToolsForm::SelectFolderPath(const QString& path)
{
    for (QTreeWidgetItemIterator it(AttachmentsTreeView); *it; ++it)
        if (nodeOf(*it) && nodeOf(*it)->Path() == path) {
            // Making the item current also runs the change handler, which fills the list with that
            // folder's entries.
            AttachmentsTreeView->setCurrentItem(*it);
            return true;
        }
    return false;
}

// A row out of range, -1 included, gives null, because topLevelItem does so for an index it does
// not have.
TPDFAttachment* TMixToolsForm::rowEntry(int row) const
{
    return entryOf(FilesToAttachListView->topLevelItem(row));
}

void TMixToolsForm::refillAttachmentList()
{
    const QSignalBlocker quiet(FilesToAttachListView);
    FilesToAttachListView->clear();
    // A refill forgets the sort direction, so the next header click sorts upwards. That is why
    // FilesListViewAttachColumnClick sets the flag after its own refill and not before.
    FSortDescending = false;
    if (!FAttachmentsTree || !FAttachmentsTree->Root)
        return;
    std::vector<TPDFAttachment*> rows;
    if (AttachementsListTypeTabControl->currentIndex() == 1) {
        // Every embedded file once: those of the list, then what the scan
        // found beside them.
        std::set<std::int32_t> specs;
        // insert answers true only for a number not seen before. A file with spec number 12 that
        // is listed and found again beside the list therefore gives one row, and the entry from
        // the list wins since it is visited first.
        for (TPDFAttachment* e : FAttachmentsTree->FlatFiles)
            if (e->Kind == akStored && specs.insert(e->FileSpecNumber).second)
                rows.push_back(e);
        for (const auto& e : FAttachmentsTree->AnnotationFiles)
            if (specs.insert(e->FileSpecNumber).second)
                rows.push_back(e.get());
        // A number of 0 cannot identify a file, so such entries are shown without comparing;
        // otherwise all but the first would vanish as duplicates.
        for (const auto& e : FAttachmentsTree->ScannedFiles)
            if (e->FileSpecNumber == 0 || specs.insert(e->FileSpecNumber).second)
                rows.push_back(e.get());
    } else if (FMode == mmAttach) {
        // Every file of the whole tree, folder by folder, depth first.
        std::function<void(TAttachmentsTreeNode*)> walk = [&](TAttachmentsTreeNode* node) {
            for (TPDFAttachment* e : node->Files)
                if (isFileKind(e))
                    rows.push_back(e);
            for (TAttachmentsTreeNode* sub : node->SubFolders)
                walk(sub);
        };
        walk(FAttachmentsTree->Root.get());
        for (const auto& e : FAttachmentsTree->AnnotationFiles)
            rows.push_back(e.get());
    } else {
        // One folder is shown with its subfolders as rows, in the order of Files. Row numbers and
        // places in the folder therefore agree, which sorting and moving build on.
        TAttachmentsTreeNode* folder = SelectedFolder();
        rows.assign(folder->Files.begin(), folder->Files.end());
    }
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(rows.size()));
    for (TPDFAttachment* e : rows) {
        // An entry without a name is shown under a substitute, but its Name stays empty: the
        // substitute is display text and is not stored here.
        auto* item = new QTreeWidgetItem({e->Name.isEmpty() ? GetAttachmentTreeName(*e) : e->Name, e->Description});
        item->setData(NameColumn, EntryRole, QVariant::fromValue(reinterpret_cast<quintptr>(e)));
        // Files attached to pages belong to their annotations.
        if (AttachementsListTypeTabControl->currentIndex() != 1 && e->AnnotationPage == 0)
            item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled);
        else
            item->setFlags(item->flags() & ~(Qt::ItemIsEditable | Qt::ItemIsDragEnabled));
        items << item;
    }
    FilesToAttachListView->addTopLevelItems(items);
}

void TMixToolsForm::AttachmentsTreeViewChange()
{
    // An item without a parent is the root, which cannot be removed, so the button is off for it
    // and when no folder is current.
    AttachmentsRemoveFolderBtn->setEnabled(AttachmentsTreeView->currentItem()
                                           && AttachmentsTreeView->currentItem()->parent() != nullptr);
    refillAttachmentList();
}

// ---- adding -------------------------------------------------------------------------------

TPDFAttachment* TMixToolsForm::AddAttachmentFile(const QString& path, TAttachmentsTreeNode* folder)
{
    // The entry is allocated here and handed to the folder. Its name is settled before it joins,
    // and the caller raises FAddedAttachments, which the change check depends on.
    auto* e = new TPDFAttachment;
    e->Kind = akNewFile;
    e->SourceFileName = path;
    e->Name = QFileInfo(path).fileName();
    MakeUniqueAttachmentName(*FAttachmentsTree, *e, *folder);
    folder->AddFile(e);
    return e;
}

// The node joins the parent before its name is chosen, so the search for a free name has to skip
// the node itself. It then gets a new folder number and is written into the parent's Files as
// well, since lists and folder view are built from there.
TAttachmentsTreeNode* TMixToolsForm::AddAttachmentFolder(const QString& name, TAttachmentsTreeNode* parent)
{
    TAttachmentsTreeNode* node = FAttachmentsTree->AddFolder(parent);
    node->FolderID = FAttachmentsTree->AllocateFolderID();
    QString unique = name;
    auto taken = [&](const QString& candidate) {
        for (TAttachmentsTreeNode* sub : parent->SubFolders)
            if (sub != node && sub->GetName().compare(candidate, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    // The number is appended to the original name on each round, not to the last attempt. With
    // "New folder" and "new folder 1" present, the result is "New folder 2", because case is
    // ignored.
    for (int n = 1; taken(unique); ++n)
        unique = name + QLatin1Char(' ') + QString::number(n);
    node->SetName(unique);
    node->Entry->Kind = akNewFolder;
    parent->Files.push_back(node->Entry.get());
    // The folder view is extended in place when the parent has an item in it. Without one nothing
    // is drawn now, and a later rebuild shows the folder.
    if (QTreeWidgetItem* parentItem = folderItem(parent)) {
        auto* item = new QTreeWidgetItem(parentItem, {unique});
        item->setData(0, NodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(node)));
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    return node;
}

// Works in two passes: the first walks the disk and fills a list, the second builds nodes and
// entries from it. Null means nothing was added; a filled unreadable tells the caller that a file
// was to blame, and an empty one that the walk was cancelled or the folder could not be examined.
TPDFAttachment* TMixToolsForm::AddFolderTree(const QString& path, TAttachmentsTreeNode* parent,
                                             TProgressDialog* progress, QString* unreadable)
{
    QString clean = path;
    // A path ending in a slash has an empty file name, so "/data/photos//" is cut to
    // "/data/photos" and the folder is called "photos". The size test keeps "/" whole, and the
    // next line uses it as its own name.
    while (clean.size() > 1 && clean.endsWith(QLatin1Char('/')))
        clean.chop(1);
    const QString name = clean == QLatin1String("/") ? clean : QFileInfo(clean).fileName();
    // Every file is checked before the tree changes: a file that cannot be
    // read is named and nothing is added.
    struct TWalkFolder {
        QString path;
        int parent; // index into the list, -1 for the top
        QStringList files;
    };
    std::vector<TWalkFolder> walk;
    // Holds the device and inode of the folders between the top and the current one. A key is
    // erased when its folder is left, so two links to one folder are both followed, while a link
    // back to a parent stops.
    std::set<std::pair<dev_t, ino_t>> onPath;
    bool stopped = false;
    // The top folder has depth 0, so folders down to depth 64 are taken and deeper ones are left
    // out without a message. After a stop each pending call returns at once.
    std::function<void(const QString&, int, int)> visit = [&](const QString& folder, int parentIndex, int depth) {
        if (stopped || depth > MaxFolderDepth)
            return;
        struct stat st {};
        // stat follows links, so a linked folder gets the identity of its target and the loop test
        // works. A folder that cannot be examined is skipped; if it is the top one, the list stays
        // empty and null is returned.
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
            return;
        const auto key = std::make_pair(st.st_dev, st.st_ino);
        if (onPath.count(key))
            return; // a link back to a folder above
        onPath.insert(key);
        if (progress) {
            progress->SetTextLine2(folder);
            if (progress->HasUserCancelled()) {
                stopped = true;
                onPath.erase(key);
                return;
            }
        }
        // The folder is addressed by index because the recursive calls below grow the vector,
        // which would leave a reference dangling.
        const int index = int(walk.size());
        walk.push_back({folder, parentIndex, {}});
        const QDir dir(folder);
        for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
            // Opening the file is the test for readability. The first failure stores its path and
            // ends the walk; as the tree has not been touched yet, nothing needs undoing.
            QFile probe(f.absoluteFilePath());
            if (!probe.open(QIODevice::ReadOnly)) {
                if (unreadable && unreadable->isEmpty())
                    *unreadable = f.absoluteFilePath();
                stopped = true;
                break;
            }
            walk[size_t(index)].files << f.fileName();
        }
        for (const QFileInfo& sub : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
            if (stopped)
                break;
            // Folders whose name starts with a dot are left out, although hidden files inside the
            // visited folders are taken.
            if (sub.fileName().startsWith(QLatin1Char('.')))
                continue;
            visit(sub.absoluteFilePath(), index, depth + 1);
        }
        onPath.erase(key);
    };
    visit(clean, -1, 0);
    if (stopped || walk.empty())
        return nullptr;
    std::vector<TAttachmentsTreeNode*> nodes(walk.size(), nullptr);
    for (size_t i = 0; i < walk.size(); ++i) {
        // A folder is listed before its subfolders, so the node of its parent already exists. With
        // a top folder, its child and a grandchild, the parent values are -1, 0 and 1, and the
        // grandchild goes into nodes[1].
        TAttachmentsTreeNode* into = walk[i].parent < 0 ? parent : nodes[size_t(walk[i].parent)];
        nodes[i] = AddAttachmentFolder(i == 0 ? name : QFileInfo(walk[i].path).fileName(), into);
        nodes[i]->Entry->SourceFileName = walk[i].path + QLatin1Char('/');
        for (const QString& file : walk[i].files) {
            AddAttachmentFile(walk[i].path + QLatin1Char('/') + file, nodes[i]);
            ++FAddedAttachments;
        }
    }
    return nodes[0]->Entry.get();
}

void TMixToolsForm::AddJobAttachments()
{
    if (!FAttachmentsTree || !FAttachmentsTree->Root)
        return;
    setEnabled(false);
    TAttachmentsTreeNode* root = FAttachmentsTree->Root.get();
    // The list is emptied before the loop starts, so a second call finds nothing and cannot add
    // the same files twice.
    for (const QString& name : std::exchange(FJobAttachFiles, {})) {
        const QFileInfo info(name);
        if (!info.exists())
            continue;
        if (FMode == mmPackage && info.isDir()) {
            std::unique_ptr<TProgressDialog> progress;
            if (!(FNoWindow && FJobOptions)) {
                progress = std::make_unique<TProgressDialog>(this);
                progress->SetTitle(TranslateText(QStringLiteral("Adding folder")));
                progress->NoProgressBar = true;
                progress->Execute();
            }
            QString unreadable;
            // Three outcomes: a folder added goes on to the next name; an unreadable file is
            // logged, marks the run as failed and also goes on; null without a file name ends the
            // loop and leaves the remaining names out.
            if (!AddFolderTree(name, root, progress.get(), &unreadable)) {
                if (!unreadable.isEmpty()) {
                    const QString line = TranslateText(QStringLiteral("Cannot read the file")) + QStringLiteral(": ")
                        + QDir::toNativeSeparators(unreadable);
                    AddToRunLog(line);
                    FRunFailure = 1;
                    if (!(FNoWindow && FJobOptions))
                        FPrompter.Tell(TPromptKind::Error, QStringLiteral("Error"), line);
                    continue;
                }
                break; // cancelled
            }
            continue;
        }
        if (info.isDir())
            continue; // a folder is attached only to a package
        // The absolute path is stored, so a later change of the working folder cannot make the
        // entry point to another file.
        AddAttachmentFile(info.absoluteFilePath(), root);
        ++FAddedAttachments;
    }
    rebuildFolderTree();
    setEnabled(true);
    FilesToAttachListView->header()->resizeSection(0, std::max(100, FilesToAttachListView->width() / 2));
}

void TMixToolsForm::AddFilesToAttachBtnClick()
{
    // The embedded list shows stored files, so a file added there would not appear. Switching to
    // the first tab makes the new rows visible.
    if (FMode == mmAttach && AttachementsListTypeTabControl->currentIndex() == 1)
        AttachementsListTypeTabControl->setCurrentIndex(0);
    const QString title = FMode == mmPackage ? QStringLiteral("Select the files to add") : SelectFilesToAttachMsg->text();
    const QStringList files = FPrompter.AskOpenFiles(title, TranslateText(QStringLiteral("All Files")) + QStringLiteral("|*"),
                                                     QFileInfo(FLoadedDocument).absolutePath());
    if (files.isEmpty())
        return;
    TAttachmentsTreeNode* folder = SelectedFolder();
    for (const QString& f : files)
        AddAttachmentFile(f, folder);
    FAddedAttachments += int(files.size());
    refillAttachmentList();
    if (int n = FilesToAttachListView->topLevelItemCount())
        FilesToAttachListView->setCurrentItem(FilesToAttachListView->topLevelItem(n - 1));
    CheckForAttachOrCreateEditPDFPackageOptChanges();
}

void TMixToolsForm::AttachmentsAddFolderClick()
{
    const QString folder = FPrompter.AskFolder(QStringLiteral("Select the folder to add"), QString());
    if (folder.isEmpty())
        return;
    // The dialog must stand before the window is disabled and the walk begins, as the walk reads
    // the cancel state from it. The target folder may be kept as a pointer across the call, since
    // adding does not remove nodes.
    TProgressDialog progress(this);
    progress.SetTitle(TranslateText(QStringLiteral("Adding folder")));
    progress.NoProgressBar = true;
    progress.Execute();
    setEnabled(false);
    QString unreadable;
    TAttachmentsTreeNode* into = SelectedFolder();
    TPDFAttachment* added = AddFolderTree(folder, into, &progress, &unreadable);
    setEnabled(true);
    if (!added && !unreadable.isEmpty())
        FPrompter.Tell(TPromptKind::Error, QStringLiteral("Error"),
                       TranslateText(QStringLiteral("Cannot read the file")) + QStringLiteral(": ")
                           + QDir::toNativeSeparators(unreadable));
    if (QTreeWidgetItem* item = folderItem(into))
        item->setExpanded(true);
    refillAttachmentList();
    CheckForAttachOrCreateEditPDFPackageOptChanges();
}

void TMixToolsForm::AttachmentsCreateFolderBtnClick()
{
    FilesToAttachListView->clear();
    TAttachmentsTreeNode* node = AddAttachmentFolder(TranslateText(QStringLiteral("New folder")), SelectedFolder());
    if (QTreeWidgetItem* item = folderItem(node)) {
        // Making the new folder current runs the change handler, which fills the cleared list with
        // its still empty contents. The name editor opens only on a visible window.
        AttachmentsTreeView->setCurrentItem(item);
        if (isVisible())
            AttachmentsTreeView->editItem(item, 0);
    }
    CheckForAttachOrCreateEditPDFPackageOptChanges();
}

// ---- removing ---------------------------------------------------------------------------

void TMixToolsForm::removeAttachmentRows(const std::vector<int>& rows)
{
    // The rows are turned into entries before the first removal, because removing a folder can
    // refill the list and change what a row number stands for.
    std::vector<TPDFAttachment*> entries;
    for (int r : rows)
        if (TPDFAttachment* e = rowEntry(r))
            entries.push_back(e);
    for (TPDFAttachment* e : entries) {
        if (e->AnnotationPage != 0)
            continue; // belongs to its annotation
        std::vector<TPDFAttachment*> removed;
        // A stored file still sits in the document, so its entry is kept in FRemovedAttachments,
        // which owns it from now on, and RunAttach passes it on for deletion.
        if (e->Kind == akStored) {
            FAttachmentsTree->Remove(e, removed);
            FRemovedAttachments.emplace_back(e);
        } else if (e->Kind == akNewFile) {
            // A file added in this session was never written, so it needs no deletion in the
            // document. Its count is taken back and its entry freed: adding a file and removing it
            // again leaves nothing to save.
            --FAddedAttachments;
            FAttachmentsTree->Remove(e, removed);
            delete e;
        } else {
            // The view item goes first, since it is found through the node pointer. What Remove
            // hands back in the list is taken over by FRemovedAttachments below.
            delete folderItem(e->Folder);
            FAttachmentsTree->Remove(e, removed);
        }
        for (TPDFAttachment* r : removed)
            FRemovedAttachments.emplace_back(r);
    }
    refillAttachmentList();
    CheckForAttachOrCreateEditPDFPackageOptChanges();
}

void TMixToolsForm::AttachmentsRemoveFolderBtnClick()
{
    TAttachmentsTreeNode* node = nodeOf(AttachmentsTreeView->currentItem());
    if (!node || !node->Parent)
        return; // never the root
    // The parent's item is looked up while the node still knows its parent; after the removal
    // there would be no way to find it.
    QTreeWidgetItem* parentItem = folderItem(node->Parent);
    std::vector<TPDFAttachment*> removed;
    // Deleting the current item makes the view pick another one, and the change handler then reads
    // nodes from the tree. The node is therefore taken out of the tree only after its item is
    // gone.
    delete folderItem(node);
    FAttachmentsTree->Remove(node->Entry.get(), removed);
    for (TPDFAttachment* r : removed)
        FRemovedAttachments.emplace_back(r);
    if (parentItem)
        AttachmentsTreeView->setCurrentItem(parentItem);
    refillAttachmentList();
    CheckForAttachOrCreateEditPDFPackageOptChanges();
}

// ---- editing, sorting, moving -------------------------------------------------------

bool TMixToolsForm::FilesToAttachListViewEdited(int row, int column, const QString& text)
{
    // Embedded rows and files that belong to a page annotation are refused, as
    // refillAttachmentList marks them not editable. The false makes the cell delegate beep.
    TPDFAttachment* e = rowEntry(row);
    if (!e || AttachementsListTypeTabControl->currentIndex() == 1 || e->AnnotationPage != 0)
        return false;
    if (column == DescriptionColumn) {
        e->Description = text;
        FEntriesEdited = true;
        CheckForAttachOrCreateEditPDFPackageOptChanges();
        return true;
    }
    if (text.isEmpty())
        return false;
    // For a file, Folder is the folder that holds it; for a folder entry it is the folder itself,
    // so its holder is one step up. Names are compared exactly within the holder: "a.txt" and
    // "A.txt" may stand side by side, two equal names may not.
    TAttachmentsTreeNode* holder = e->IsFolder() ? e->Folder->Parent : e->Folder;
    if (holder)
        for (TPDFAttachment* other : holder->Files)
            if (other != e && other->Name == text)
                return false;
    e->Name = text;
    FEntriesEdited = true;
    CheckForAttachOrCreateEditPDFPackageOptChanges();
    if (e->IsFolder())
        if (QTreeWidgetItem* item = folderItem(e->Folder))
            item->setText(0, text);
    return true;
}

bool TMixToolsForm::AttachmentsTreeViewEdited(QTreeWidgetItem* item, const QString& text)
{
    TAttachmentsTreeNode* node = nodeOf(item);
    if (!node || !node->Parent || text.isEmpty())
        return false;
    // Sibling folders are compared without regard to case, the same rule AddAttachmentFolder uses
    // when it looks for a free name.
    for (TAttachmentsTreeNode* sub : node->Parent->SubFolders)
        if (sub != node && sub->GetName().compare(text, Qt::CaseInsensitive) == 0)
            return false;
    node->SetName(text);
    FEntriesEdited = true;
    // The list may be showing the renamed folder as a row. The item in the folder view is not set
    // here; the delegate does that once true is returned.
    refillAttachmentList();
    CheckForAttachOrCreateEditPDFPackageOptChanges();
    return true;
}

void TMixToolsForm::FilesListViewAttachColumnClick(int column)
{
    FLastClickedColumn = column;
    if (FMode != mmPackage)
        return;
    TAttachmentsTreeNode* folder = SelectedFolder();
    // The direction is copied because the refill below resets the flag. The first click on a
    // header sorts upwards and leaves the flag set, the second sorts downwards and clears it.
    const bool descending = FSortDescending;
    // A copy is sorted, since MoveItem reorders Files while the loop is still reading from the
    // order.
    std::vector<TPDFAttachment*> order(folder->Files.begin(), folder->Files.end());
    std::stable_sort(order.begin(), order.end(), [&](const TPDFAttachment* a, const TPDFAttachment* b) {
        const QString& x = column == DescriptionColumn ? a->Description : a->Name;
        const QString& y = column == DescriptionColumn ? b->Description : b->Name;
        const int c = x.compare(y, Qt::CaseInsensitive);
        // Equal texts must compare as false in both directions, as the sort requires. Being
        // stable, it then leaves them in their previous order.
        return descending ? c > 0 : c < 0;
    });
    // The tree follows the list, so the written order is the shown order.
    for (size_t i = 0; i < order.size(); ++i)
        FAttachmentsTree->MoveItem(order[i], std::int32_t(i));
    FEntriesEdited = true;
    refillAttachmentList();
    CheckForAttachOrCreateEditPDFPackageOptChanges();
    FSortDescending = !descending;
}

// Builds the wanted order from the shown rows and then gives each entry its place. Moving rows 0
// and 1 of A, B, C, D before row 3 copies C, meets the anchor D, inserts A and B and then D,
// giving C, A, B, D.
void TMixToolsForm::MoveAttachmentRows(const std::vector<int>& rows, int before)
{
    if (AttachementsListTypeTabControl->currentIndex() == 1 || FilesToAttachListView->topLevelItemCount() < 2)
        return;
    std::vector<TPDFAttachment*> shown;
    for (int r = 0; r < FilesToAttachListView->topLevelItemCount(); ++r)
        shown.push_back(rowEntry(r));
    std::vector<TPDFAttachment*> moving;
    for (int r : rows)
        if (r >= 0 && r < int(shown.size()))
            moving.push_back(shown[size_t(r)]);
    if (moving.empty())
        return;
    TPDFAttachment* anchor = before >= 0 && before < int(shown.size()) ? shown[size_t(before)] : nullptr;
    // The loop below skips the moving entries, so an anchor among them would never be reached and
    // the moved rows would be missing from the new order.
    if (anchor && std::find(moving.begin(), moving.end(), anchor) != moving.end())
        return; // dropped onto a selected row
    std::vector<TPDFAttachment*> order;
    for (TPDFAttachment* e : shown)
        if (std::find(moving.begin(), moving.end(), e) == moving.end()) {
            if (e == anchor)
                order.insert(order.end(), moving.begin(), moving.end());
            order.push_back(e);
        }
    if (!anchor)
        order.insert(order.end(), moving.begin(), moving.end());
    // Each entry's place in its folder follows its row.
    std::map<TAttachmentsTreeNode*, std::int32_t> next;
    // The list can mix entries of several folders, so each folder has its own counter, starting at
    // 0. Rows from folders X, Y, X get the places 0, 0 and 1. Entries without a holder keep their
    // place.
    for (TPDFAttachment* e : order) {
        TAttachmentsTreeNode* holder = e->IsFolder() ? e->Folder->Parent : e->Folder;
        if (holder)
            FAttachmentsTree->MoveItem(e, next[holder]++);
    }
    FEntriesEdited = true;
    refillAttachmentList();
    CheckForAttachOrCreateEditPDFPackageOptChanges();
    // The refill made new items, so the selection is restored by comparing entries, not rows.
    for (int r = 0; r < FilesToAttachListView->topLevelItemCount(); ++r)
        if (std::find(moving.begin(), moving.end(), rowEntry(r)) != moving.end())
            FilesToAttachListView->topLevelItem(r)->setSelected(true);
}

bool TMixToolsForm::MoveRowsToFolder(const std::vector<int>& rows, TAttachmentsTreeNode* target)
{
    if (!target || FMode != mmPackage)
        return false;
    std::vector<TPDFAttachment*> allowed;
    for (int r : rows) {
        TPDFAttachment* e = rowEntry(r);
        if (!e || e == target->Entry.get())
            continue;
        const TAttachmentsTreeNode* holder = e->IsFolder() ? e->Folder->Parent : e->Folder;
        // An entry already in the target needs no move. A folder cannot go into one of its own
        // descendants, because that would cut the whole branch off from the root.
        if (holder == target || (e->IsFolder() && target->IsDescendantOf(e->Folder)))
            continue;
        allowed.push_back(e);
    }
    // Refused rows are passed over and the others still move; false means that not one of them
    // could.
    if (allowed.empty())
        return false;
    for (TPDFAttachment* e : allowed)
        FAttachmentsTree->MoveToFolder(e, target);
    FEntriesEdited = true;
    // The path is read after the move and before the rebuild: a current folder that was itself
    // moved is found again under its new path, and the node pointers in the items are not needed
    // once they are cleared.
    const QString selected = SelectedFolder() ? SelectedFolder()->Path() : QStringLiteral("/");
    rebuildFolderTree();
    SelectFolderPath(selected);
    CheckForAttachOrCreateEditPDFPackageOptChanges();
    return true;
}

void TMixToolsForm::AttachementsListTypeTabControlChange()
{
    // The scan runs once, on the first visit to the second tab, and leaves its finds in the tree,
    // where refillAttachmentList reads them. The flag is set before the scan, so a repeated signal
    // does not start another.
    if (AttachementsListTypeTabControl->currentIndex() == 1 && !FEmbeddedScanned && FAttachments) {
        FEmbeddedScanned = true;
        setEnabled(false);
        TProgressDialog progress(this);
        progress.SetTitle(TranslateText(QStringLiteral("Finding embedded files")));
        FProgressDialog = &progress;
        progress.Execute();
        FAttachments->ScanFileSpecs(nullptr, *FAttachmentsTree, true);
        // The dialog is a local object, so the pointer is cleared before it goes out of scope.
        FProgressDialog = nullptr;
        setEnabled(true);
    }
    const bool embedded = AttachementsListTypeTabControl->currentIndex() == 1;
    FilesToAttachListView->setDragDropMode(embedded ? QAbstractItemView::NoDragDrop
                                                    : FMode == mmPackage ? QAbstractItemView::InternalMove
                                                                         : QAbstractItemView::NoDragDrop);
    Button6->setEnabled(!embedded);
    refillAttachmentList();
}

// ---- viewing and extracting -----------------------------------------------------------

bool TMixToolsForm::resolveEmbeddedPassword()
{
    // True means the caller may go on. With no document open there is nothing to unlock, so no
    // question is asked.
    if (!FAttachments || !FAttachments->Document())
        return true;
    pdf::engine::TPDFAttachments* doc = FAttachments.get();
    return pdf::ResolveDocumentPassword(
        this, FLoadedDocument, FNoWindow,
        [doc](const QString& password, bool& unsupported) {
            bool cancel = false;
            const bool ok = doc->CheckEmbeddedFilesPassword(password, cancel);
            unsupported = cancel;
            return ok;
        },
        false, QString());
}

bool TMixToolsForm::extractForViewing(const TPDFAttachment& entry, QString& file)
{
    // The folder is made on the first view and remembered in FViewFolder, so later views share it.
    if (FViewFolder.isEmpty()) {
        // A folder of this window only, made with a name nobody can guess.
        const QString temp = GetTempFolder();
        if (temp.isEmpty())
            return false;
        QByteArray pattern = QFile::encodeName(QDir(temp).filePath(QStringLiteral("view-XXXXXX")));
        // mkdtemp replaces the six X characters inside the buffer, so the array must be writable
        // and afterwards holds the real folder name, which is decoded below.
        if (!::mkdtemp(pattern.data()))
            return false;
        ::chmod(pattern.constData(), 0700);
        FViewFolder = QFile::decodeName(pattern);
    }
    if (!resolveEmbeddedPassword())
        return false;
    const QString target = QDir(FViewFolder).filePath(ExtractedLeafName(entry.Name));
    // Viewing the same entry twice writes over the first copy, so the question whether to
    // overwrite is answered with yes.
    FAttachments->OnOverwrite = [](const QString&) { return true; };
    QString written;
    if (FAttachments->ExtractFile(entry, target, written) != TExtractResult::Written)
        return false;
    // The path actually written is recorded and returned, not the one asked for, as the two need
    // not be equal.
    FExtractedFiles << written;
    file = written;
    return true;
}

void TMixToolsForm::FilesToAttachListViewDblClick(int row)
{
    TPDFAttachment* e = rowEntry(row);
    if (!e)
        return;
    if (e->IsFolder()) {
        if (QTreeWidgetItem* item = folderItem(e->Folder))
            AttachmentsTreeView->setCurrentItem(item);
        return;
    }
    // A newly added file is opened where it lies on disk. A stored one is extracted first, and its
    // path replaces this value.
    QString file = e->SourceFileName;
    if (e->Kind == akStored && (!FAttachments || !extractForViewing(*e, file))) {
        FPrompter.Tell(TPromptKind::Error, QStringLiteral("Error"),
                       FAttachments && !FAttachments->LastError.isEmpty() ? FAttachments->LastError
                                                                          : TranslateText(QStringLiteral("Operation failed")));
        return;
    }
    if (file.isEmpty())
        return;
    // Something that would run rather than show is opened only when asked.
    if (LooksExecutable(file)
        && FPrompter.Ask(TPromptKind::Confirm, QStringLiteral("Please confirm"),
                         TranslateText(QStringLiteral("This file can run as a program:")) + QLatin1Char('\n')
                             + QFileInfo(file).fileName() + QLatin1Char('\n')
                             + TranslateText(QStringLiteral("Open it?")),
                         mbYes | mbNo, mrNo, {}, mrNo)
            != mrYes)
        return;
    openWithShell(file);
}

void TMixToolsForm::ExtractAndSaveAttachmentBtnClick()
{
    const QList<QTreeWidgetItem*> selected = FilesToAttachListView->selectedItems();
    if (selected.isEmpty())
        return;
    TPDFAttachment* e = entryOf(selected.first());
    if (!e)
        return;
    // The password is settled before a folder or file name is asked for, so giving up here costs
    // no further dialogs.
    if (FAttachments && !resolveEmbeddedPassword())
        return; // cancelled: nothing extracted
    if (e->IsFolder()) {
        const QString folder = FPrompter.AskFolder(QStringLiteral("Select destination folder"), QString());
        if (folder.isEmpty() || !FAttachments)
            return;
        if (!FAttachments->ExtractItem(*e, folder))
            FPrompter.Tell(TPromptKind::Error, QStringLiteral("Error"), FAttachments->LastError);
        return;
    }
    const QString leaf = e->Kind == akStored ? ExtractedLeafName(e->Name) : QFileInfo(e->SourceFileName).fileName();
    const QString proposed = QDir(QFileInfo(FLoadedDocument).absolutePath()).filePath(leaf);
    const QString target = FPrompter.AskSaveFile(QStringLiteral("Save as"), proposed);
    if (target.isEmpty())
        return;
    if (e->Kind == akStored) {
        FAttachments->OnOverwrite = [](const QString&) { return true; };
        QString written;
        if (FAttachments->ExtractFile(*e, target, written) != TExtractResult::Written)
            FPrompter.Tell(TPromptKind::Error, QStringLiteral("Error"), FAttachments->LastError);
    } else if (QFileInfo(target).absoluteFilePath() != QFileInfo(e->SourceFileName).absoluteFilePath()) {
        // QFile::copy refuses to write over an existing file, so the target is removed first. The
        // path comparison above is essential: saving a file onto itself would otherwise delete it
        // before it was copied.
        QFile::remove(target);
        QFile::copy(e->SourceFileName, target);
    }
}

// ---- package options ---------------------------------------------------------------------

void TMixToolsForm::PackageDefaultCoverSheetOptClick()
{
    const bool custom = PackageCustomCoverSheetOpt->isChecked();
    PackageCustomCoverSheetFile->setEnabled(custom);
    SelectPackageCustomCoverSheetFile->setEnabled(custom);
    // During set-up and before the window is shown, only the two widgets are enabled or disabled.
    // showAttachPage does the loading for that phase.
    if (FAttachPageShowing || !FShown)
        return;
    if (custom && !PackageCustomCoverSheetFile->text().isEmpty()) {
        LoadAttachments(PackageCustomCoverSheetFile->text(), true);
    } else if (!custom && FAttachments && FBatchFiles.empty()) {
        // Back to the default cover while building a new package: the custom sheet's document and
        // its removals are dropped, and the tree is told to keep the new items. A batch file being
        // edited is not affected, since FBatchFiles is not empty then.
        FAttachmentsTree->KeepNewItems();
        FRemovedAttachments.clear();
        FAttachments.reset();
        FLoadedDocument.clear();
        rebuildFolderTree();
    }
    CheckForAttachOrCreateEditPDFPackageOptChanges();
}

void TMixToolsForm::SelectPackageCustomCoverSheetFileClick()
{
    const QStringList files = FPrompter.AskOpenFiles(
        QStringLiteral("Open"), TranslateText(QStringLiteral("PDF files")) + QStringLiteral("|*.pdf"),
        QFileInfo(PackageCustomCoverSheetFile->text()).absolutePath());
    if (files.isEmpty())
        return;
    PackageCustomCoverSheetFile->setText(files.first());
    // Setting the text from code does not raise editingFinished, so the handler is called directly
    // to load the chosen sheet.
    PackageDefaultCoverSheetOptClick();
}

void TMixToolsForm::OnSplitViewChange()
{
    // A position has no meaning without a split. Changing the split reaches this method twice, for
    // the button going off and the one going on, and the second call settles the state.
    SplitAreaEdit->setEnabled(!NotSplit->isChecked());
    CheckForAttachOrCreateEditPDFPackageOptChanges();
}

void TMixToolsForm::SplitAreaEditExit()
{
    const QString text = SplitAreaEdit->text().trimmed();
    if (text.isEmpty())
        return;
    bool number = false;
    // "250" becomes "100" and "007" becomes "7". A row of digits too long for the type fails to
    // convert and clears the edit, which counts as no position.
    const qlonglong value = text.toLongLong(&number);
    SplitAreaEdit->setText(number ? QString::number(std::clamp<qlonglong>(value, 0, 100)) : QString());
}

TPDFAttachment* TMixToolsForm::initialDocumentCandidate() const
{
    if (InitialDocumentRadioGroup->currentIndex() != 2)
        return nullptr;
    const QList<QTreeWidgetItem*> selected = FilesToAttachListView->selectedItems();
    // With nothing selected the first row stands in. A folder, or an empty list, gives null.
    TPDFAttachment* e = selected.isEmpty() ? rowEntry(0) : entryOf(selected.first());
    return isFileKind(e) ? e : nullptr;
}

void TMixToolsForm::takeOptionSnapshot()
{
    FAttachSnapshot.DefaultCover = PackageDefaultCoverSheetOpt->isChecked();
    FAttachSnapshot.CoverFile = PackageCustomCoverSheetFile->text();
    FAttachSnapshot.View = InitialViewRadioGroup->currentIndex();
    FAttachSnapshot.InitialDocument = InitialDocumentRadioGroup->currentIndex();
    // The split is coded as 2 for none, 0 for horizontal and 1 for vertical. The change check
    // computes the same code, so the two expressions must stay alike.
    FAttachSnapshot.Split = NotSplit->isChecked() ? 2 : SplitHor->isChecked() ? 0 : 1;
    FAttachSnapshot.SplitArea = SplitAreaEdit->text();
    FAttachSnapshot.InitialEntry = FInitialDocument;
}

void TMixToolsForm::CheckForAttachOrCreateEditPDFPackageOptChanges()
{
    if (FAttachPageShowing || !(FMode == mmAttach || FMode == mmPackage))
        return;
    // Removed or added entries settle the matter in both modes. The options are compared only for
    // a package, and an empty batch list counts as a change, so a new package can be written with
    // its options untouched.
    bool changed = !FRemovedAttachments.empty() || FAddedAttachments > 0;
    if (FMode == mmPackage && !changed) {
        const TAttachOptionSnapshot& s = FAttachSnapshot;
        const int split = NotSplit->isChecked() ? 2 : SplitHor->isChecked() ? 0 : 1;
        changed = s.DefaultCover != PackageDefaultCoverSheetOpt->isChecked()
            || s.CoverFile.compare(PackageCustomCoverSheetFile->text(), Qt::CaseInsensitive) != 0
            || s.View != InitialViewRadioGroup->currentIndex()
            || s.InitialDocument != InitialDocumentRadioGroup->currentIndex() || s.Split != split
            || s.SplitArea != SplitAreaEdit->text()
            || (InitialDocumentRadioGroup->currentIndex() == 2 && initialDocumentCandidate() != s.InitialEntry)
            || FBatchFiles.empty();
    }
    // Renamed, described, moved and sorted entries count as changes too.
    changed = changed || FEntriesEdited;
    // Running and previewing are offered together. In attach mode the backup choice also appears
    // only with changes, and RunAttach ignores that choice while it is hidden.
    Button1->setEnabled(changed);
    PreviewBtn->setEnabled(changed);
    if (FMode == mmAttach)
        CreateBackupOfFile->setVisible(changed);
}

void TMixToolsForm::fillPackageSettings(TPortfolioSettings& settings)
{
    // A box without a selection answers -1, which the clamp turns into 0.
    settings.View = std::uint8_t(std::clamp(InitialViewRadioGroup->currentIndex(), 0, 3));
    settings.Navigator = FPackageNavigator ? 1 : 0;
    settings.SplitDirection = SplitHor->isChecked() ? psHorizontal : NotSplit->isChecked() ? psNone : psVertical;
    bool number = false;
    const int position = SplitAreaEdit->text().toInt(&number);
    // An empty edit does not convert and gives -1, meaning no position; "250" gives 100.
    settings.SplitPosition = number ? std::clamp(position, 0, 100) : -1;
    settings.InitialDocument = nullptr;
    // Index 0 falls through to the default and leaves the initial document null. Index 1 takes the
    // first file of the root folder, or, if the root holds only folders, the first file of the
    // flat list.
    switch (InitialDocumentRadioGroup->currentIndex()) {
    case 1: {
        // The first file as the list shows the root folder.
        for (TPDFAttachment* e : FAttachmentsTree->Root->Files)
            if (isFileKind(e)) {
                settings.InitialDocument = e;
                break;
            }
        if (!settings.InitialDocument)
            for (TPDFAttachment* e : FAttachmentsTree->FlatFiles)
                if (isFileKind(e)) {
                    settings.InitialDocument = e;
                    break;
                }
        break;
    }
    case 2:
        if (!FInitialDocumentName.isEmpty()) {
            // Named by the job: a name, or "/folder/name".
            for (TPDFAttachment* e : FAttachmentsTree->FlatFiles) {
                if (!isFileKind(e) || !e->Folder)
                    continue;
                // The root's path is "/" already, so adding another slash would give "//a.pdf". A
                // file in the root is compared as "/a.pdf", one in a folder as "/docs/a.pdf".
                const QString path = e->Folder->Path() == QLatin1String("/") ? QLatin1Char('/') + e->Name
                                                                              : e->Folder->Path() + QLatin1Char('/') + e->Name;
                if (e->Name == FInitialDocumentName || path == FInitialDocumentName) {
                    settings.InitialDocument = e;
                    break;
                }
            }
        } else {
            // The selection comes first. If it is a folder or the list is empty, the initial
            // document read from the package is kept.
            settings.InitialDocument = initialDocumentCandidate();
            if (!settings.InitialDocument && FInitialDocument)
                settings.InitialDocument = FInitialDocument;
        }
        break;
    default: break;
    }
}

QString TMixToolsForm::CoverSheetFile() const
{
    // The places are tried in order: the chosen sheet, the user's folder, then the program's
    // folder. A chosen sheet that does not exist is passed over, and an empty result makes
    // RunAttach report that no cover sheet was found.
    const QString custom = PackageCustomCoverSheetFile->text();
    if (PackageCustomCoverSheetOpt->isChecked() && !custom.isEmpty() && QFileInfo(custom).isFile())
        return custom;
    const QString user = GetUserDataFolder();
    // The name is joined without a separator, so the folder string has to end with one.
    if (!user.isEmpty() && QFileInfo(user + QStringLiteral("coversheet.pdf")).isFile())
        return user + QStringLiteral("coversheet.pdf");
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/coversheet.pdf");
    return QFileInfo(program).isFile() ? program : QString();
}

// ---- the run ---------------------------------------------------------------------------

void TMixToolsForm::HandleUpdateProgress(std::int32_t maximum, std::int32_t position, bool& cancel,
                                         const TUpdateProgressInfo& info)
{
    // While a dialog is open it takes the whole report and supplies the cancel answer; the bar and
    // label of the window stay as they are.
    if (FProgressDialog) {
        if (const QString* phase = std::get_if<QString>(&info))
            FProgressDialog->SetTextLine1(TranslateText(*phase));
        FProgressDialog->SetMax(maximum);
        FProgressDialog->SetPosition(position);
        cancel = FProgressDialog->HasUserCancelled();
        return;
    }
    if (maximum > 1) {
        ProgressBar2->SetMaxValue(maximum);
        ProgressBar2->SetProgress(position);
        TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar2"), position, maximum);
    }
    // The last report, where position equals maximum, leaves the label alone. A new file is shown
    // by its path on disk and a stored one by its name, shortened in the middle to fit.
    if ((FMode == mmAttach || FMode == mmPackage) && position < maximum) {
        if (const auto* entry = std::get_if<const TPDFAttachment*>(&info); entry && *entry) {
            const QString text = (*entry)->Kind == akNewFile ? (*entry)->SourceFileName : (*entry)->Name;
            Label3->setText(Label3->fontMetrics().elidedText(text, Qt::ElideMiddle, std::max(50, Label3->width())));
        }
    }
    QCoreApplication::processEvents();
    // Read after the events were processed, so a click made during this very step already counts.
    cancel = FButton1Tag == 1;
}

// Puts a fresh document object on the file that was loaded before the run. It only opens the file
// and does not read its entries again, so the tree with its edits stays as it is. If opening
// fails, the page goes on without a document.
void TMixToolsForm::reopenAfterRun(const QString& previous)
{
    if (previous.isEmpty()) {
        FAttachments.reset();
        return;
    }
    FAttachments = newAttachments();
    if (!FAttachments->OpenDocument(previous))
        FAttachments.reset();
}

void TMixToolsForm::RunAttach(bool preview)
{
    // A run can start while the edit still has the focus, so the value is brought into range
    // before the settings are read from it.
    SplitAreaEditExit();
    TPortfolioSettings settings;
    const bool package = FMode == mmPackage;
    if (package)
        fillPackageSettings(settings);
    const TPortfolioSettings* packageSettings = package ? &settings : nullptr;
    const bool newPackage = package && FBatchFiles.empty();
    QString source;
    if (newPackage) {
        source = CoverSheetFile();
        if (source.isEmpty()) {
            showError(QStringLiteral("Cover sheet not found: coversheet.pdf"));
            return;
        }
    } else if (!FBatchFiles.empty()) {
        source = FBatchFiles[0].FileName;
    } else {
        return;
    }
    const int count = newPackage || preview ? 1 : int(FBatchFiles.size());
    // From here on the run is open: each way out has to give the document back, end the run and
    // set FButton2Tag to 1 again.
    FRun->Begin(count, preview, !package);
    FButton2Tag = 0;
    const QString previous = FAttachments ? FLoadedDocument : QString();
    // The document is moved out of the member for the length of the run, so the member is null
    // until one of the exits below puts it back.
    std::unique_ptr<TPDFAttachments> doc = FAttachments ? std::move(FAttachments) : newAttachments();
    ProgressBar2->SetMaxValue(std::max(1, FAttachmentsTree->FileCount()));
    // These pointers are borrowed from FRemovedAttachments, so that list must not be cleared while
    // the document still needs them.
    std::vector<TPDFAttachment*> removed;
    for (const auto& e : FRemovedAttachments)
        removed.push_back(e.get());
    const bool backup = CreateBackupOfFile->isVisible() && CreateBackupOfFile->isChecked();
    const bool keepTimes = FNewDocOptions.KeepTimestamps != 0;

    if (preview) {
        const QString temp = newTempPDF();
        bool ok = !temp.isEmpty();
        // With removals the preview takes two steps: the deletion writes the temporary file, and
        // saving with an empty target then updates that file in place. Without removals a single
        // save reads the source and writes the temporary file.
        if (ok && !removed.empty()) {
            // Removals go to the copy, never to the source; no backup.
            ok = doc->DeleteAttachments(removed, false, temp);
            if (ok)
                ok = doc->SaveChanges(temp, *FAttachmentsTree, false, false, QString(), packageSettings);
        } else if (ok) {
            ok = doc->SaveChanges(source, *FAttachmentsTree, false, false, temp, packageSettings);
        }
        // A cancelled preview deletes its temporary file without a message; a failed one deletes
        // it and says why.
        if (ok && FButton1Tag != 1) {
            showPreview(temp);
        } else {
            if (!temp.isEmpty())
                QFile::remove(temp);
            if (!ok && FButton1Tag != 1)
                showError(doc->LastError.isEmpty() ? QStringLiteral("Operation failed") : doc->LastError);
        }
        // FRemovedAttachments is left filled, because the preview changed only a copy and the real
        // run must still delete those entries. The document object is then replaced by a fresh one
        // on the original file.
        FAttachments = std::move(doc);
        reopenAfterRun(previous);
        FRun->End(false);
        FButton2Tag = 1;
        return;
    }

    // A new package never changes its cover sheet: its removals go to the
    // package written below.
    if (!removed.empty() && !newPackage) {
        // An empty target means the document itself is rewritten. This happens before the batch
        // loop, so a failure here leaves the files below unwritten.
        if (!doc->DeleteAttachments(removed, backup, QString())) {
            // The window stays with every edit; the reason is said.
            showError(source + QStringLiteral(": ")
                      + (doc->LastError.isEmpty() ? TranslateText(QStringLiteral("Operation failed")) : doc->LastError));
            FAttachments = std::move(doc);
            reopenAfterRun(previous);
            FRun->End(false);
            FButton2Tag = 1;
            return;
        }
        // The deletion is done, so a second run must not ask for it again. The borrowed pointers
        // in removed are dead from here on; only the branch for a new package reads them, and that
        // branch does not come this way.
        FRemovedAttachments.clear();
    }
    bool finish = true;
    if (!newPackage) {
        for (int i = 0; i < count; ++i) {
            const QString file = FBatchFiles[size_t(i)].FileName;
            FRun->StartFile(i, file);
            TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar1"), i + 1, count);
            // A file other than the one read is opened first: one that
            // cannot be read is named with the reason, never written.
            if (file != previous) {
                auto probe = newAttachments();
                if (QFileInfo(file).suffix().toLower() != QLatin1String("pdf") || !probe->OpenDocument(file)) {
                    const QString why = probe->LastError.isEmpty() ? TranslateText(QStringLiteral("not a PDF document"))
                                                                   : probe->LastError;
                    AddToRunLog(QDir::toNativeSeparators(file) + QStringLiteral(": ") + why);
                    FRunFailure = 1;
                    continue;
                }
            }
            // Lowered for each file, so an error already shown for this one is not logged a second
            // time, while the next file starts afresh.
            FErrorShown = false;
            if (doc->SaveChanges(file, *FAttachmentsTree, backup, keepTimes, QString(), packageSettings)) {
                ReportRunOutput(file, false);
            } else {
                FRunFailure = 1;
                if (!FErrorShown)
                    AddToRunLog(QDir::toNativeSeparators(file) + QStringLiteral(": ") + doc->LastError);
            }
            // Cancelling takes effect between files: those already written stay written.
            if (FRun->CancelRequested())
                break;
        }
    } else {
        QString target;
        const bool hiddenJob = FNoWindow && FJobOptions;
        // An output path ending in a slash names a folder, not a file. A hidden job needs a file
        // name, since it has nobody to ask; without one the run is logged as failed.
        if (hiddenJob && !FOutputPath.isEmpty() && !FOutputPath.endsWith(QLatin1Char('/'))) {
            target = FOutputPath;
        } else if (!FNoWindow) {
            // The added "x" makes a folder path look like a file inside it: "/out/" becomes
            // "/out/x", whose folder is then proposed with "package.pdf". An empty path proposes
            // the folder of the cover sheet.
            const bool named = !FOutputPath.isEmpty() && !FOutputPath.endsWith(QLatin1Char('/'));
            target = FPrompter.AskSaveFile(QStringLiteral("Save as"),
                                           named ? FOutputPath : FolderOfFile(FOutputPath.isEmpty() ? source : FOutputPath + QStringLiteral("x"))
                                                   + QStringLiteral("package.pdf"));
        } else {
            AddToRunLog(TranslateText(QStringLiteral("Output filename not specified")));
            FRunFailure = 1;
        }
        bool saved = false;
        // An empty target, as after a cancelled save dialog, writes nothing and leaves saved
        // false.
        if (!target.isEmpty()) {
            FRun->StartFile(0, target);
            if (removed.empty())
                saved = doc->SaveChanges(source, *FAttachmentsTree, false, false, target, packageSettings);
            else
                saved = doc->DeleteAttachments(removed, false, target)
                    && doc->SaveChanges(target, *FAttachmentsTree, false, false, QString(), packageSettings);
            if (saved)
                FRemovedAttachments.clear();
            if (saved) {
                ReportRunOutput(target, false);
            } else {
                FRunFailure = 1;
                AddToRunLog(QDir::toNativeSeparators(target) + QStringLiteral(": ") + doc->LastError);
                if (!hiddenJob && !FButton1Tag)
                    FPrompter.Tell(TPromptKind::Error, QStringLiteral("Error"), doc->LastError);
            }
        }
        // A failed or cancelled save keeps the window open for another try. A hidden job ends in
        // either case and reports through FRunFailure.
        finish = saved || hiddenJob;
    }
    FAttachments = std::move(doc);
    // A window that stays open needs a document to work on, so a fresh one is opened; a finished
    // run does not.
    if (!finish)
        reopenAfterRun(previous);
    FButton2Tag = 1;
    FRun->End(finish);
}

// ---- the window driver -------------------------------------------------------------------

QJsonObject TMixToolsForm::attachmentRows() const
{
    // Reports the texts as the list shows them, substitute names included, and the entry's kind as
    // a number, with -1 for a row that has no entry.
    QJsonArray rows;
    for (int r = 0; r < FilesToAttachListView->topLevelItemCount(); ++r) {
        const TPDFAttachment* e = rowEntry(r);
        const QTreeWidgetItem* item = FilesToAttachListView->topLevelItem(r);
        rows.append(QJsonArray{item->text(NameColumn), item->text(DescriptionColumn), e ? int(e->Kind) : -1});
    }
    return {{QStringLiteral("FilesToAttachListView"), rows}};
}

QJsonArray TMixToolsForm::attachmentFolders() const
{
    // The paths come in the order of the folder view. Attach mode answers an empty array, as its
    // folder view is hidden.
    QJsonArray folders;
    if (FMode == mmPackage)
        for (QTreeWidgetItemIterator it(AttachmentsTreeView); *it; ++it)
            if (const TAttachmentsTreeNode* node = nodeOf(*it))
                folders.append(node->Path());
    return folders;
}

// Two answers leave this method: handled tells whether the step was meant for this page, and the
// return value is false only when such a step failed, with the reason in error. A window or step
// of another sort passes through as true and not handled.
bool TMixToolsForm::DriveStep(QWidget* window, const QJsonObject& step, QString& error, bool& handled)
{
    auto* form = dynamic_cast<TMixToolsForm*>(window);
    handled = false;
    if (!form || !(form->FMode == mmAttach || form->FMode == mmPackage))
        return true;
    if (step.contains(QStringLiteral("activate"))) {
        handled = true;
        const QJsonObject a = step.value(QStringLiteral("activate")).toObject();
        const int row = a.value(QStringLiteral("row")).toInt(-1);
        // A step without a row number reads as -1 and is refused along with rows beyond the end,
        // so the activation below works on an existing row.
        if (a.value(QStringLiteral("list")).toString() != QLatin1String("FilesToAttachListView")
            || row < 0 || row >= form->FilesToAttachListView->topLevelItemCount()) {
            error = QStringLiteral("no row %1 in \"%2\"").arg(row).arg(a.value(QStringLiteral("list")).toString());
            return false;
        }
        form->FilesToAttachListView->setCurrentItem(form->FilesToAttachListView->topLevelItem(row));
        form->FilesToAttachListViewDblClick(row);
        return true;
    }
    if (step.contains(QStringLiteral("treefolder"))) {
        handled = true;
        if (!form->AttachmentsTreeView->isVisible()
            || !form->SelectFolderPath(step.value(QStringLiteral("treefolder")).toString())) {
            error = QStringLiteral("no folder \"%1\"").arg(step.value(QStringLiteral("treefolder")).toString());
            return false;
        }
        return true;
    }
    if (step.contains(QStringLiteral("movefolder"))) {
        handled = true;
        const QJsonObject m = step.value(QStringLiteral("movefolder")).toObject();
        std::vector<int> rows;
        for (const QJsonValue& v : m.value(QStringLiteral("rows")).toArray())
            rows.push_back(v.toInt(-1));
        // A path that matches no folder leaves the target null, which MoveRowsToFolder refuses.
        // The step itself still succeeds and reports that the drop was not accepted.
        TAttachmentsTreeNode* target = nullptr;
        if (form->FAttachmentsTree)
            for (TAttachmentsTreeNode* n : form->FAttachmentsTree->FolderNodes)
                if (n->Path() == m.value(QStringLiteral("to")).toString())
                    target = n;
        // A refused drop is what a person sees too: nothing moves.
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("drop")},
                               {QStringLiteral("on"), QStringLiteral("AttachmentsTreeView")},
                               {QStringLiteral("accepted"), form->MoveRowsToFolder(rows, target)}});
        return true;
    }
    return true;
}

} // namespace tessivo::mixtools
