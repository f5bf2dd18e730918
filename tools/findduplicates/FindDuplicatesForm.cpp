/*
 * Groups a list of files by criteria chosen in a bar, shows the groups as a tree beside two
 * viewers, and copies, moves or deletes the checked files. SetFiles stores the names; the first
 * show reads the settings, then CollectFilesInfo expands folders and drops repeats, FindDuplicates
 * fills groups_ and columns_, and rebuildTree draws the model from them. The items belong to
 * files_, while groups_, checked_ and the tree rows hold raw pointers to them, so a removal goes
 * through takeItem and is followed by rebuildTree. syncing_ mutes the handlers of checks and
 * selection while code changes the tree. Move and delete rest on a content comparison recorded in
 * the items.
 */
#include "FindDuplicatesForm.h"

#include "core/base/Messages.h"
#include "core/config/IniCfgHelper.h"
#include "core/files/FileUtils.h"
#include "core/files/SafeOutput.h"
#include "core/files/TempFiles.h"
#include "core/ui/Dialogs.h"
#include "core/ui/Gauge.h"
#include "core/ui/GeneralProgressForm.h"
#include "core/ui/ProgressDialog.h"
#include "core/ui/Prompter.h"
#include "core/ui/Translator.h"
#include "core/ui/UserGuide.h"
#include "core/ui/WindowDriver.h"
#include "core/ui/WindowRoutines.h"
#include "pdf/content/docinfo/PDFInfoObj.h"
#include "pdf/content/metadata/CustomFieldsSettings.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/lists/FunctionScripts.h"
#include "scripting/manager/FunctionScriptsManager.h"
#include "scripting/manager/ScriptManagerForm.h"
#include "scripting/processors/ScriptParams.h"
#include "scripting/processors/ScriptProcessor.h"
#include "scripting/ui/ScriptInputParamsForm.h"
#include "tools/duplicates/DuplicatesCSV.h"
#include "tools/duplicates/FolderScan.h"
#include "reader/panels/QuorReaders.h"
#include "scripting/model/ScriptFiles.h"
#include "tools/renamer/RenamerForm.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QTabBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QSplitter>
#include <QPainter>
#include <QMouseEvent>
#include <QStyleOptionHeader>
#include <QUrl>
#include <QVBoxLayout>

#include <map>
#include <sys/stat.h>

namespace tessivo::findduplicates {

using platform::com::ComPtr;
using scripting::DefaultScriptFunctionName;
using scripting::TBatchFilesList;
using scripting::TVeskAutomationFileSelectable;

namespace {

// One help topic serves F1, the title bar's help button and both script managers.
constexpr int kHelpContext = 1015;
const QString kSettingsKey = QStringLiteral("\\Software\\PDFTessivo\\PDFTools\\FindDuplicates");
// Upper bound of LastUsedCriteriaMenu. Once ten entries exist, AddCriteriaToMRU rewrites the entry
// at index 9 instead of adding an eleventh.
constexpr int kHistoryLength = 10;
// The smallest width Splitter2 gives a side; Panel2 never goes below its own.
constexpr int kSplitterMinSize = 30;
// Used twice, and both uses must agree: as the widget's own minimum width and as the room
// SetViewerPanelWidth leaves to the tree when it clamps the viewers' width.
constexpr int kPanel2MinWidth = 150;

// Roles of the tree's items.
constexpr int RoleItem = Qt::UserRole + 1;  // a file row's TFileItem*
// Set on the first cell of a group row and on the cells of its file rows. The number is an index
// into groups_, so it holds just until groups_ changes; rebuildTree writes it anew.
constexpr int RoleGroup = Qt::UserRole + 2; // the row's group index
// What sortChildren compares, filled by sortKey. Numeric columns carry numbers here, so 9 sorts
// before 10, where the displayed text would put "10" first.
constexpr int RoleSort = Qt::UserRole + 3;

// Returns its argument so that creation and naming fit in one expression. The names are more than
// labels: DriveStep finds menus and actions by them through findChild, so renaming one changes
// what a driven step can reach.
template <class T>
T* named(T* object, const char* name)
{
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

// What the comparison saw of a file; a changed file is never acted on.
struct Stamp {
    // Stays false when the name cannot be examined or is no regular file; the other fields then
    // keep their defaults, with size -1.
    bool ok = false;
    int64_t size = -1;
    int64_t mtimeNs = 0;
    // Tells a file from another one put in its place under the same name, even when size and time
    // happen to be equal.
    ino_t inode = 0;
};

// Describes the file as it is on disk now, without opening it. recordComparison stores the result
// and unchanged() later takes a second one to compare with it.
Stamp stampOf(const QString& name)
{
    // lstat does not follow links, so a symbolic link reports itself, fails the S_ISREG test and
    // gives a stamp that is not ok, whatever it points to.
    struct stat st;
    Stamp s;
    if (::lstat(QFile::encodeName(name).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return s;
    s.ok = true;
    s.size = st.st_size;
    // Seconds and nanoseconds become one number, so two writes within the same second still
    // differ: 2 s and 5 ns give 2000000005. The widening to int64_t comes before the
    // multiplication, so the product is formed in 64 bits.
    s.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.inode = st.st_ino;
    return s;
}

// True when the item was compared and its size, time and inode still equal those recorded then. A
// file that is gone gives a stamp that is not ok and so counts as changed, as does an item that
// was not compared.
bool unchanged(const TFinderItem& item)
{
    const Stamp now = stampOf(item.Entry.FileName);
    return item.Compared && now.ok && now.size == item.ComparedSize && now.mtimeNs == item.ComparedMTimeNs
           && now.inode == item.ComparedInode;
}

// The downcast holds because SetFiles and ScanFolder fill files_ with TFinderItem objects, and the
// pointers in groups_ and checked_ come from there.
TFinderItem* finder(TFileItem* item) { return static_cast<TFinderItem*>(item); }

// The ids from ciCreationDate to ciSecurity are taken as one unbroken range. An id accepted here
// needs its own case in sortKey, or its rows get an empty key. Function criteria have negative ids
// and custom fields lie above ciSecurity, so both sort as text.
bool isNumericColumn(int32_t id)
{
    return id == ciDiskSerial || id == ciSize || id == ciDate || (id >= ciCreationDate && id <= ciSecurity);
}

// Gives the value for RoleSort. Text columns are lowered, so that "b.pdf" and "B.pdf" sort
// together; numeric ones return qlonglong throughout, as the model has to compare values of one
// type within a column.
QVariant sortKey(TFileItem& item, int32_t id, int criterionIndex)
{
    if (!isNumericColumn(id))
        return GetCriterionText(item, id, criterionIndex).toLower();
    switch (id) {
    case ciDiskSerial: return qlonglong(finder(&item)->VolumeSerial);
    case ciSize: return qlonglong(item.Info().GetFileSize());
    // The step through uint32_t keeps a date with its top bit set positive. Taken as a signed
    // number it would turn negative and sort before the older dates.
    case ciDate: return qlonglong(uint32_t(item.Info().GetFileDate()));
    case ciCreationDate: return qlonglong(item.Info().GetCreationDate());
    case ciModificationDate: return qlonglong(item.Info().GetModDate());
    case ciPages: return qlonglong(item.Info().GetPageCount());
    case ciVersion: return qlonglong(item.Info().GetPDFVersion());
    // Bit 7 is masked out before sorting, so a level of 0x83 is placed with 0x03.
    case ciSecurity: return qlonglong(item.Info().GetEncryptLevel() & 0x7F);
    default: return {};
    }
}

// The C locale writes plain digits without group separators, whatever the user's locale: 1234567
// becomes "1234567 bytes".
QString sizeText(int64_t bytes) { return QLocale::c().toString(qlonglong(bytes)) + QStringLiteral(" bytes"); }

} // namespace

// ---- criteria bar ----------------------------------------------------------------------

TButtonsHeaderSection::TButtonsHeaderSection(const QString& caption, QWidget* parent) : QPushButton(caption, parent)
{
    setFlat(false);
    // A click on the bar leaves the keyboard focus where it was, for instance in the tree.
    setFocusPolicy(Qt::NoFocus);
}

TButtonsHeaderControl::TButtonsHeaderControl(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The trailing stretch takes up the free width, so the sections stay packed at the left.
    // relayout puts it back after each rebuild.
    layout->addStretch(1);
}

// Searches by pointer, since positions shift with each Insert and Remove. Gives -1 for a section
// that has left the bar.
int TButtonsHeaderControl::IndexOf(const QWidget* section) const
{
    for (size_t i = 0; i < sections_.size(); ++i)
        if (sections_[i] == section)
            return int(i);
    return -1;
}

// index must lie between 0 and the present count; the section now at that place and those after it
// move one to the right. The caller sets Criterion and Element on the returned section.
TButtonsHeaderSection* TButtonsHeaderControl::Insert(int index, const QString& caption)
{
    auto* section = new TButtonsHeaderSection(caption, this);
    section->setFixedWidth(section->fontMetrics().horizontalAdvance(caption) + 50);
    sections_.insert(sections_.begin() + index, section);
    // The lambda keeps the section and asks for its index at the click. An index captured here
    // would go stale: inserting a criterion at 1 moves the "+" section from 1 to 2.
    connect(section, &QPushButton::clicked, this, [this, section] {
        if (OnSectionClick)
            OnSectionClick(IndexOf(section));
    });
    relayout();
    return section;
}

// index must name an existing section, as it is used unchecked. The section leaves sections_
// first, so that relayout no longer puts it into the layout.
void TButtonsHeaderControl::Remove(int index)
{
    TButtonsHeaderSection* section = sections_[size_t(index)];
    sections_.erase(sections_.begin() + index);
    // The widget lives on until control is back in the event loop, so a removal begun from one of
    // its own signals does not destroy the sender. hide() takes it off the screen in the meantime.
    section->deleteLater();
    section->hide();
    relayout();
}

void TButtonsHeaderControl::relayout()
{
    // QHBoxLayout cannot move its entries, so the layout is emptied and filled again in the order
    // of sections_. takeAt hands over the layout item, which has to be deleted here; the widget it
    // stood for is not deleted with it.
    auto* box = static_cast<QHBoxLayout*>(layout());
    while (box->count() > 0)
        delete box->takeAt(0);
    for (TButtonsHeaderSection* s : sections_)
        box->addWidget(s);
    box->addStretch(1);
}

// ---- the window ----------------------------------------------------------------------

TFindDuplicatesForm::TFindDuplicatesForm(QWidget* owner) : TForm(owner, QStringLiteral("FindDuplicatesForm"))
{
    // Builds widgets and connections alone. Settings are read and files collected at the first
    // show, so a window that is created and dropped unseen does neither.
    setWindowTitle(QStringLiteral("Find duplicates"));
    auto* layout = new QVBoxLayout(this);
    MatchCriteriaHeaderControl = named(new TButtonsHeaderControl(this), "MatchCriteriaHeaderControl");
    layout->addWidget(MatchCriteriaHeaderControl);

    auto* toolBar = named(new QToolBar(this), "ToolBar1");
    ExpandAllGroupsAct = named(toolBar->addAction(QStringLiteral("Expand all")), "ExpandAllGroupsAct");
    CollapseAllGroupsAct = named(toolBar->addAction(QStringLiteral("Collapse all")), "CollapseAllGroupsAct");
    toolBar->addSeparator();
    CRCCompareAct = named(toolBar->addAction(QStringLiteral("Compare contents")), "CRCCompareAct");
    toolBar->addSeparator();
    CopyFilesAct = named(toolBar->addAction(QStringLiteral("Copy to...")), "CopyFilesAct");
    MoveFilesAct = named(toolBar->addAction(QStringLiteral("Move to...")), "MoveFilesAct");
    DeleteFilesAct = named(toolBar->addAction(QStringLiteral("Delete")), "DeleteFilesAct");
    // The number is the tag that MoveCopyDeleteFilesActExecute works by: 1 copy, 2 move, 3 delete.
    // DriveStep reads it too, to recognise these three actions.
    CopyFilesAct->setData(1);
    MoveFilesAct->setData(2);
    DeleteFilesAct->setData(3);
    toolBar->addSeparator();
    ExportToCSVAct = named(toolBar->addAction(QStringLiteral("Export to CSV")), "ExportToCSVAct");
    toolBar->addSeparator();
    MatchSelectBtn = named(new QToolButton(toolBar), "MatchSelectBtn");
    MatchSelectBtn->setText(QStringLiteral("Select by script"));
    toolBar->addWidget(MatchSelectBtn);
    layout->addWidget(toolBar);

    // The tree (Panel2) left of Splitter2, the two viewers right of it.
    Splitter2 = named(new QSplitter(Qt::Horizontal, this), "Splitter2");
    Panel2 = named(new QWidget(Splitter2), "Panel2");
    auto* panel2Layout = new QVBoxLayout(Panel2);
    panel2Layout->setContentsMargins(0, 0, 0, 0);
    ViewTypeTabControl = named(new QTabBar(Panel2), "ViewTypeTabControl");
    ViewTypeTabControl->addTab(QStringLiteral("All groups"));
    panel2Layout->addWidget(ViewTypeTabControl);

    DuplicatesVirtualTreeView = named(new QTreeView(Panel2), "DuplicatesVirtualTreeView");
    model_ = new QStandardItemModel(this);
    // sortChildren compares this role in place of the shown text; sortKey supplies it.
    model_->setSortRole(RoleSort);
    DuplicatesVirtualTreeView->setModel(model_);
    DuplicatesVirtualTreeView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    DuplicatesVirtualTreeView->setSelectionBehavior(QAbstractItemView::SelectRows);
    DuplicatesVirtualTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DuplicatesVirtualTreeView->header()->setSectionsClickable(true);
    DuplicatesVirtualTreeView->header()->setSectionsMovable(false);
    // Lets eventFilter see Ctrl+A before the tree does, whose own handling would select across
    // groups.
    DuplicatesVirtualTreeView->installEventFilter(this);
    panel2Layout->addWidget(DuplicatesVirtualTreeView, 1);
    // A child of the viewport lies over the rows and takes no room in a layout. setNotFound
    // therefore has to give it its geometry by hand.
    notFoundLabel_ = named(new QLabel(DuplicatesVirtualTreeView->viewport()), "NotFoundLabel");
    notFoundLabel_->setAlignment(Qt::AlignCenter);
    notFoundLabel_->hide();
    Panel2->setMinimumWidth(kPanel2MinWidth);

    ViewerPanel = named(new QWidget(Splitter2), "ViewerPanel");
    auto* viewerLayout = new QVBoxLayout(ViewerPanel);
    viewerLayout->setContentsMargins(0, 0, 0, 0);
    viewerLayout->setSpacing(0);
    HeaderControl1 = named(new THeaderControl1(ViewerPanel), "HeaderControl1");
    viewerLayout->addWidget(HeaderControl1);
    Splitter1 = named(new QSplitter(Qt::Horizontal, ViewerPanel), "Splitter1");
    LeftViewPanel = named(new QWidget(Splitter1), "LeftViewPanel");
    RightViewPanel = named(new QWidget(Splitter1), "RightViewPanel");
    for (QWidget* panel : {LeftViewPanel, RightViewPanel}) {
        auto* box = new QVBoxLayout(panel);
        box->setContentsMargins(0, 0, 0, 0);
        panel->installEventFilter(this);
    }
    // The right viewer may be dragged down to nothing, which is how it starts. Splitter2 below
    // lets the viewers collapse but not the tree.
    Splitter1->setChildrenCollapsible(true);
    ViewerPanel->installEventFilter(this);
    viewerLayout->addWidget(Splitter1, 1);
    Splitter2->setCollapsible(0, false);
    Splitter2->setCollapsible(1, true);
    Splitter2->setStretchFactor(0, 1);
    layout->addWidget(Splitter2, 1);
    // Gives the left edge and width of a viewer in ViewerPanel's coordinates. They serve as the
    // header's own x values because the header fills the same panel, whose layout has no margins.
    // A hidden panel reports width 0, so its section is not drawn.
    HeaderControl1->SectionRect = [this](int section) {
        QWidget* panel = section == 0 ? LeftViewPanel : RightViewPanel;
        const int left = panel->mapTo(ViewerPanel, QPoint(0, 0)).x();
        return std::make_pair(left, panel->isVisible() ? panel->width() : 0);
    };
    HeaderControl1->SectionFile = [this](int section) { return ViewerFile(section); };
    HeaderControl1->Receiver = [this] { return receiver_; };
    HeaderControl1->OnSectionClick = [this](int section) { HeaderControl1SectionClick(section); };
    // focusChanged restarts this timer on each move of the focus. Stepping through ten rows with
    // the arrow keys thus loads just the row rested on for a second, and currentFile_ is read when
    // the timer fires, not when it starts.
    viewerTimer_ = new QTimer(this);
    viewerTimer_->setSingleShot(true);
    viewerTimer_->setInterval(1000);
    connect(viewerTimer_, &QTimer::timeout, this, [this] { ShowFileInViewer(currentFile_); });
    connect(Splitter2, &QSplitter::splitterMoved, this, [this] { splitterMoved(); });
    connect(Splitter1, &QSplitter::splitterMoved, this, [this] { HeaderControl1->update(); });

    StatusLabel = named(new QLabel(this), "StatusLabel");
    layout->addWidget(StatusLabel);

    FieldsPopupMenu = named(new QMenu(this), "FieldsPopupMenu");
    LastUsedCriteriaMenu = named(new QMenu(this), "LastUsedCriteriaMenu");
    SelectByScripttPopupMenu = named(new QMenu(this), "SelectByScripttPopupMenu");
    // Takes the "Duplicates not found" label away three seconds after setNotFound(true) started
    // it.
    notFoundTimer_ = new QTimer(this);
    notFoundTimer_->setSingleShot(true);
    notFoundTimer_->setInterval(3000);
    connect(notFoundTimer_, &QTimer::timeout, this, [this] { setNotFound(false); });

    connect(ExpandAllGroupsAct, &QAction::triggered, this, [this] { ExpandAllGroupsActExecute(); });
    connect(CollapseAllGroupsAct, &QAction::triggered, this, [this] { CollapseAllGroupsActExecute(); });
    connect(CRCCompareAct, &QAction::triggered, this, [this] { CRCCompareActExecute(); });
    // The three actions share one handler. Shift is read at the moment of the trigger and turns a
    // move to the trash into a permanent deletion.
    for (QAction* a : {CopyFilesAct, MoveFilesAct, DeleteFilesAct})
        connect(a, &QAction::triggered, this, [this, a] {
            MoveCopyDeleteFilesActExecute(a->data().toInt(),
                                          QApplication::keyboardModifiers().testFlag(Qt::ShiftModifier));
        });
    connect(ExportToCSVAct, &QAction::triggered, this, [this] { ExportToCSVActExecute(); });
    connect(MatchSelectBtn, &QToolButton::clicked, this, [this] { MatchSelectBtnClick(); });
    connect(DuplicatesVirtualTreeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { focusChanged(); });
    // The model sends itemChanged for colours and other data too, not just for checks. The handler
    // depends on syncing_ and on the checkable flag to tell them apart.
    connect(model_, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) { itemChanged(item); });
    connect(DuplicatesVirtualTreeView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { syncCheckFromSelection(); });
    connect(DuplicatesVirtualTreeView->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { headerClicked(column); });
    connect(DuplicatesVirtualTreeView, &QTreeView::doubleClicked, this, [this] { openCurrent(); });
    connect(ViewTypeTabControl, &QTabBar::currentChanged, this, [this](int index) { tabChanged(index); });
    MatchCriteriaHeaderControl->OnSectionClick = [this](int index) { sectionClicked(index); };
    // These two come last, as FormCreate fills the bar and the menus and updates the actions,
    // which must exist by then.
    LoadForm();
    FormCreate();
}

TFindDuplicatesForm::~TFindDuplicatesForm()
{
    // Goes first, while the widgets whose sizes it stores are still there.
    SaveSettings();
    // The caller was built on the raw pointer scripts_.get(), so it is dropped while the script
    // lists still exist.
    scriptCaller_.reset();
    // The viewers go before the panels that hold them.
    for (auto& manager : managers_)
        manager.reset();
}

void TFindDuplicatesForm::FormCreate()
{
    UseSegoeUIFont(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    LoadMetadataFieldsFromSettings();
    // The bar: history, then the criteria, then the add and search sections.
    MatchCriteriaHeaderControl->Insert(0, TranslateText(QStringLiteral("Criteria")));
    // These three sections stay for good and set the arithmetic used throughout: index 0 is the
    // history, Count() - 2 the "+", Count() - 1 the search, and the criteria lie between. With two
    // criteria Count() is 5 and they sit at 1 and 2; Count() > 3 means that at least one is
    // present.
    MatchCriteriaHeaderControl->Insert(1, QStringLiteral("+"));
    MatchCriteriaHeaderControl->Insert(2, TranslateText(QStringLiteral("Search")));
    Remove1 = named(FieldsPopupMenu->addAction(TranslateText(QStringLiteral("Remove"))), "Remove1");
    connect(Remove1, &QAction::triggered, this, [this] { Remove1Click(); });
    FieldsPopupMenu->addSeparator();
    FieldsPopupMenu->addSeparator();
    std::vector<int32_t> ids{ciFilename, ciFilePath};
    // Custom fields are numbered straight after ciSecurity, so with two of them the loop also
    // takes ciSecurity + 1 and ciSecurity + 2. fillColumns walks the same range, and the two
    // should stay in step.
    for (int32_t id = ciSize; id <= ciSecurity + CustomCriteriaCount(); ++id)
        ids.push_back(id);
    for (int32_t id : ids) {
        QAction* a = FieldsPopupMenu->addAction(GetCriterionCaption(id));
        a->setData(id);
        connect(a, &QAction::triggered, this, [this, a] { SetCriterion(a); });
    }
    for (QAction* a : findChildren<QAction*>())
        if (a->toolTip().isEmpty())
            a->setToolTip(a->text());
    updateActions();
}

// Keeps the name alone and leaves InfoObj null, so nothing the caller read about a file is carried
// over. Empty names are skipped. False means that no name was left, and RunFindDuplicatesJob then
// shows no window.
bool TFindDuplicatesForm::SetFiles(const TBatchFileArray& files)
{
    files_.clear();
    for (const TBatchFile& f : files)
        if (!f.FileName.isEmpty())
            files_.push_back(std::make_unique<TFinderItem>(TBatchFile{f.FileName, nullptr}));
    // Done before the window is shown, because LoadSettings turns stored criteria texts into
    // sections and needs the script lists to resolve the functions named in them.
    PrepareScripts();
    return !files_.empty();
}

void TFindDuplicatesForm::PrepareScripts()
{
    scripts_ = LoadFunctionScriptsLists(QString());
    BuildScriptsMenu();
}

void TFindDuplicatesForm::BuildScriptsMenu()
{
    // An earlier "Scripts" submenu and its separator go; the criteria stay.
    if (scriptsMenu_) {
        // The separator is recognised by its place right behind the submenu, so it is looked up
        // and removed before the submenu's own entry goes. The test at + 1 < size covers a submenu
        // at the very end.
        const QList<QAction*> actions = FieldsPopupMenu->actions();
        const qsizetype at = actions.indexOf(scriptsMenu_->menuAction());
        if (at >= 0 && at + 1 < actions.size() && actions[at + 1]->isSeparator())
            FieldsPopupMenu->removeAction(actions[at + 1]);
        FieldsPopupMenu->removeAction(scriptsMenu_->menuAction());
        // A rebuild can follow from the manager opened by this submenu's own entry, so the submenu
        // is deleted later and not on the spot.
        scriptsMenu_->deleteLater();
        scriptsMenu_ = nullptr;
    }
    if (!scripts_)
        return;
    scriptsMenu_ = AddScriptsToPopupMenu(
        FieldsPopupMenu, 2, scripts_.get(), TranslateText(QStringLiteral("Manage scripts...")), true,
        [this](int k) {
            // SetCriterion takes its input from an action, so a temporary one carries the id and
            // the name of function k. It is read during the call and not kept.
            QAction item;
            item.setData(ScriptCriterionId(k));
            item.setText(scripts_->GetScript(k) ? scripts_->GetScript(k)->name : QString());
            SetCriterion(&item);
        },
        [this] { ManageCriteriaScripts(); });
    if (scriptsMenu_)
        scriptsMenu_->setObjectName(QStringLiteral("ScriptsMenu"));
}

// The manager works on the window's own lists, not on a copy. Both saved changes and a close with
// OK count as a change and make ScriptsManagerClosed reload them.
void TFindDuplicatesForm::ManageCriteriaScripts()
{
    if (!scripts_)
        return;
    scripting::OpenFunctionScriptsManager(
        this, kHelpContext, scripts_.get(),
        [this](scripting::TScriptManagerForm* m) { ScriptsManagerClosed(m->ChangesSaved || m->ModalResult == mrOk); },
        nullptr, nullptr, nullptr);
}

void TFindDuplicatesForm::ScriptsManagerClosed(bool changed)
{
    if (changed && scripts_) {
        // The sections name their functions: the text by names survives the
        // new numbering.
        const QString text = CurrentCriteriaText();
        // The order matters: the text is taken while the old ids still match the lists, then the
        // lists are read again, the menu is rebuilt from them, and the caller made for the old
        // functions is dropped. The next search with a function criterion makes a new caller.
        scripts_->Reload();
        BuildScriptsMenu();
        scriptCaller_.reset();
        // The text is resolved against the reloaded lists. A result of -1 means that none of its
        // criteria exists any more, and the bar is then emptied down to its three fixed sections.
        if (AddCriteriaToMRU(text, true) >= 0)
            ApplyCriteriaText(text);
        else
            while (MatchCriteriaHeaderControl->Count() > 3)
                MatchCriteriaHeaderControl->Remove(1);
    }
    raise();
    activateWindow();
}

// ---- settings ----------------------------------------------------------------------------

void TFindDuplicatesForm::LoadSettings()
{
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect monitor = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    const QRect work = screen ? screen->availableGeometry() : monitor;
    // Defaults and upper limits in one: stored sizes are cut to them. A monitor of 1920 x 1080
    // gives 1900 x 864, and the viewers then get 30 % of 1900, which is 570, if the work area is
    // at least that wide.
    const QSize defaults(int(monitor.width() * 0.99), int(monitor.height() * 0.80));
    QStringList history;
    // 2 is maximised, 1 minimised, 0 normal, as SaveSettings writes them. Without settings the
    // window opens maximised.
    int state = 2;
    QSize size = defaults;
    // Without settings the tree takes 70 % of the window, the viewers the rest.
    int viewerWidth = int(std::min(defaults.width(), work.width()) * 0.30);
    try {
        auto store = TINIRegistry::CreateDefault();
        if (store && store->OpenKey && store->OpenKey(kSettingsKey, false)) {
            state = store->ReadInteger(QStringLiteral("FormState"), 2);
            // A window closed while minimised opens in normal size, so that it does not start out
            // of sight.
            if (state == 1)
                state = 0;
            size = QSize(std::min(defaults.width(), int(store->ReadInteger(QStringLiteral("FormWidth"), defaults.width()))),
                         std::min(defaults.height(), int(store->ReadInteger(QStringLiteral("FormHeight"), defaults.height()))));
            hadViewerPanelWidth_ = true;
            viewerWidth = store->ReadInteger(QStringLiteral("ViewerPanelWidth"), viewerWidth);
            // A viewer area that was closed when the settings were saved comes back one pixel
            // wide, not with width 0.
            if (viewerWidth <= 0)
                viewerWidth = 1;
            history << store->ReadString(QStringLiteral("LastUsedCriteria"), QLatin1String(DefaultCriteriaText), true);
            // Reads CriteriaMRU1, CriteriaMRU2 and so on up to the first missing number; entries
            // behind a gap are not reached.
            for (int n = 1; store->ValueExists && store->ValueExists(QStringLiteral("CriteriaMRU%1").arg(n)); ++n)
                history << store->ReadString(QStringLiteral("CriteriaMRU%1").arg(n), QString());
        }
    } catch (...) {
        // Unreadable settings leave the defaults.
    }
    if (history.isEmpty())
        history << QLatin1String(DefaultCriteriaText);
    // Set before the loop, because AddCriteriaToMRU compares against it to decide whether a new
    // entry goes to the top. The false in the loop leaves repeated entries where they are, which
    // keeps the stored order.
    lastUsedCriteria_ = history.first();
    for (const QString& text : history)
        AddCriteriaToMRU(text, false);
    size = size.boundedTo(work.size());
    resize(size);
    // The window is centred in the work area, whatever place it was closed at.
    move(work.left() + (work.width() - size.width()) / 2, work.top() + (work.height() - size.height()) / 2);
    if (state == 2)
        setWindowState(windowState() | Qt::WindowMaximized);
    // Placed once the window has its size (the splitter shares out any
    // other total in proportion); the right viewer starts closed.
    lastViewerWidth_ = viewerWidth;
    // The zero timer runs after the pending show and layout work. Before that Splitter2 has no
    // real width, and SetViewerPanelWidth computes from exactly that width.
    QTimer::singleShot(0, this, [this, viewerWidth] {
        SetViewerPanelWidth(viewerWidth);
        Splitter1->setSizes({std::max(1, viewerWidth), 0});
    });
    // Puts the newest remembered criteria into the bar, so the search that FormShow starts
    // afterwards has something to search by.
    if (!LastUsedCriteriaMenu->actions().isEmpty())
        ApplyCriteria(LastUsedCriteriaMenu->actions().first());
}

void TFindDuplicatesForm::SaveSettings()
{
    // A window never shown read no settings and has none to keep.
    if (firstShow_)
        return;
    try {
        auto store = TINIRegistry::CreateDefault();
        if (!store || !store->OpenKey || !store->OpenKey(kSettingsKey, true))
            return;
        // The size is that of the window as it stands, the maximised one included; LoadSettings
        // cuts it to its limits on reading.
        store->WriteInteger(QStringLiteral("FormState"), isMaximized() ? 2 : isMinimized() ? 1 : 0);
        store->WriteInteger(QStringLiteral("FormWidth"), width());
        store->WriteInteger(QStringLiteral("FormHeight"), height());
        store->WriteInteger(QStringLiteral("FormLeft"), x());
        store->WriteInteger(QStringLiteral("FormTop"), y());
        store->WriteInteger(QStringLiteral("ViewerPanelWidth"), ViewerPanel->width());
        if (!lastUsedCriteria_.isEmpty())
            store->WriteString(QStringLiteral("LastUsedCriteria"), lastUsedCriteria_);
        const QStringList history = History();
        // The keys count from 1, the way LoadSettings reads them back. The last used criteria have
        // a key of their own and are written above.
        for (qsizetype i = 1; i < history.size(); ++i)
            store->WriteString(QStringLiteral("CriteriaMRU%1").arg(i), history[i]);
    } catch (...) {
    }
}

// ---- collecting the files ---------------------------------------------------------------------

bool TFindDuplicatesForm::identify(TFinderItem& item) const
{
    // Device and inode together name a file on this machine, so two paths to the same file give
    // the same pair. On failure the item keeps its old values and the caller drops it.
    TFileIdentity id;
    if (!RegularFileIdentity(item.Entry.FileName, id))
        return false;
    item.Device = id.first;
    item.Inode = id.second;
    return true;
}

// Puts the files found under folder into files_ at position and returns their number, so the new
// items fill position up to position + count - 1. CollectFilesInfo relies on that block to
// recognise them.
int TFindDuplicatesForm::ScanFolder(const QString& folder, size_t position)
{
    TProgressDialog dialog(this);
    dialog.NoProgressBar = true;
    dialog.SetTitle(TranslateText(QStringLiteral("Scanning folder")));
    // This lock nests inside the one CollectFilesInfo holds: the depth goes from 1 to 2 and back
    // to 1, so the controls stay disabled in between.
    lockControls(true);
    dialog.Execute();
    std::set<TFileIdentity> seen;
    // Tells the scan which files the list already has. An inode of 0 marks an entry that has not
    // been identified yet; such entries come later in the list and are checked there against the
    // identities seen.
    for (const auto& f : files_)
        if (f->Inode != 0)
            seen.insert({f->Device, f->Inode});
    QStringList found;
    QString shown;
    ScanFolderFiles(folder, seen, found, [&](const QString& current) {
        // The callback reports the same name repeatedly, so the dialog's text is touched just when
        // it changes. Its result carries the user's cancel back to the scan.
        if (current != shown) {
            shown = current;
            dialog.SetTextLine2(current);
        }
        return dialog.HasUserCancelled();
    });
    lockControls(false);
    std::vector<std::unique_ptr<TFinderItem>> inserted;
    for (const QString& name : found) {
        auto item = std::make_unique<TFinderItem>(TBatchFile{name, nullptr});
        // A file can vanish or change its kind between the scan and this call; it is then passed
        // over and not counted.
        if (!identify(*item))
            continue;
        inserted.push_back(std::move(item));
    }
    const int count = int(inserted.size());
    files_.insert(files_.begin() + qsizetype(position), std::make_move_iterator(inserted.begin()),
                  std::make_move_iterator(inserted.end()));
    return count;
}

void TFindDuplicatesForm::CollectFilesInfo()
{
    auto progress = std::make_unique<TGeneralProgressForm>(this, true,
                                                           TranslateText(QStringLiteral("Collecting files information...")));
    progress->Stop->setText(TranslateText(QStringLiteral("Stop")));
    progress->setWindowModality(Qt::NonModal);
    // The index of the last entry, not the number of entries, hence the max + 1 where a total is
    // reported.
    int max = std::max(0, int(files_.size()) - 1);
    progress->ProgressBar->SetMaxValue(max);
    progress->show();
    lockControls(true);
    unread_ = 0;
    std::set<TFileIdentity> seen;
    size_t i = 0;
    // Items that came from a folder scan have their identity already and skip both the folder test
    // and identify(). The set holds pointers because positions in files_ shift, while the objects
    // behind the unique_ptrs stay where they are.
    std::set<TFinderItem*> scanned;
    while (i < files_.size()) {
        TWindowDriver::ReportProgress(progress.get(), QStringLiteral("ProgressBar"), int(i) + 1, max + 1);
        if (!progress->UpdateProgress(int(i) + 1, false))
            break;
        TFinderItem* item = files_[i].get();
        if (scanned.count(item) == 0) {
            if (IsFolderName(item->Entry.FileName)) {
                // A copy, as the erase on the next line destroys the item that owns the name.
                const QString folder = item->Entry.FileName;
                files_.erase(files_.begin() + qsizetype(i));
                const int count = ScanFolder(folder, i);
                for (int k = 0; k < count; ++k)
                    scanned.insert(files_[i + size_t(k)].get());
                // The folder's own entry goes and count files come. With three entries max is 2; a
                // folder among them holding five files makes it 2 + 5 - 1 = 6, the last index of
                // seven entries. An empty folder lowers it by one.
                max += count - 1;
                progress->ProgressBar->SetMaxValue(std::max(0, max));
                // i is not advanced after a removal, as the next entry has moved into this place.
                // The same holds for the two branches below.
                continue;
            }
            // A file reached twice (a link, a name given twice) is one item.
            if (!identify(*item) || !seen.insert({item->Device, item->Inode}).second) {
                files_.erase(files_.begin() + qsizetype(i));
                --max;
                continue;
            }
        } else if (!seen.insert({item->Device, item->Inode}).second) {
            files_.erase(files_.begin() + qsizetype(i));
            --max;
            continue;
        }
        // A file whose information cannot be read stays in the list and is grouped like the
        // others; it is just counted for the status line.
        if (!item->Info().ReadOK)
            ++unread_;
        ++i;
    }
    // After Stop the entries not reached are dropped.
    files_.erase(files_.begin() + qsizetype(i), files_.end());
    progress.reset();
    lockControls(false);
    raise();
    activateWindow();
    StatusLabel->setText(unread_ > 0 ? TranslateText(QStringLiteral("Files whose information could not be read: %1"))
                                           .arg(unread_)
                                     : QString());
}

// ---- criteria bar and history ---------------------------------------------------------------------

void TFindDuplicatesForm::sectionClicked(int index)
{
    const int count = MatchCriteriaHeaderControl->Count();
    // popup() returns at once and the choice arrives later through a menu action, so the section
    // clicked is remembered here for SetCriterion and Remove1Click.
    clickedSection_ = index;
    TButtonsHeaderSection* section = MatchCriteriaHeaderControl->Section(index);
    const QPoint below = section->mapToGlobal(QPoint(0, section->height()));
    if (index == 0) {
        LastUsedCriteriaMenu->popup(below);
    } else if (index == count - 1) {
        FindDuplicates();
    } else {
        // The same menu serves the criteria and the "+". On the "+", at count - 2, removing means
        // the whole set of criteria, and Remove1Click makes the same distinction.
        Remove1->setText(TranslateText(index == count - 2 ? QStringLiteral("Remove all") : QStringLiteral("Remove")));
        FieldsPopupMenu->popup(below);
    }
}

// Turns an action into a section of the bar. A positive id is a built-in or custom criterion;
// otherwise the action names a function, taken from the tooltip when a stored text is applied, or
// from the menu text when the user picks it.
void TFindDuplicatesForm::SetCriterion(QAction* item, bool fromApply)
{
    const int32_t id = item->data().toInt();
    QString caption;
    if (id > 0) {
        caption = GetCriterionCaption(id);
    } else if (fromApply) {
        // The stored element already includes the parameter values, so nothing is asked again. It
        // travels in the tooltip.
        caption = item->toolTip();
    } else {
        caption = item->text();
        // A function with input parameters asks for them; its element is
        // the name with the values entered.
        std::unique_ptr<scripting::TScriptExecuteHelper> helper;
        QString description;
        if (scripting::GetScriptFunctionParams(caption, scripts_.get(), helper, description)) {
            scripting::TScriptInputParamsForm dialog(caption, this, description);
            // Cancelling the parameters leaves the bar as it was. clickedSection_ keeps its value
            // too.
            if (dialog.exec() != QDialog::Accepted)
                return;
            caption = dialog.GetChangedValues();
        }
    }
    if (caption.isEmpty())
        return;
    const int count = MatchCriteriaHeaderControl->Count();
    // Anything but the place of a criterion means "append". With one criterion count is 4: at = 1
    // replaces that criterion, while at = 2, the "+" itself, inserts in front of it. A
    // clickedSection_ of -1, 0 or the search section is turned into the second case.
    int at = clickedSection_;
    if (at <= 0 || at >= count - 1)
        at = count - 2;
    TButtonsHeaderSection* section = nullptr;
    if (at == count - 2) {
        section = MatchCriteriaHeaderControl->Insert(at, caption);
    } else {
        section = MatchCriteriaHeaderControl->Section(at);
        section->setText(caption);
        section->setFixedWidth(section->fontMetrics().horizontalAdvance(caption) + 50);
    }
    section->Criterion = id;
    // The element is what tells two uses of one function with different values apart. For other
    // criteria the id says everything, so it stays empty.
    section->Element = id < 0 ? caption : QString();
    // The click is used up. A later choice that no click preceded is then appended instead of
    // replacing the section clicked last.
    clickedSection_ = -1;
}

void TFindDuplicatesForm::Remove1Click()
{
    const int count = MatchCriteriaHeaderControl->Count();
    if (clickedSection_ == count - 2) {
        // Removing at index 1 until three sections are left takes the criteria away one by one and
        // spares the fixed sections.
        while (MatchCriteriaHeaderControl->Count() > 3)
            MatchCriteriaHeaderControl->Remove(1);
    } else if (clickedSection_ > 0 && clickedSection_ < count - 2) {
        MatchCriteriaHeaderControl->Remove(clickedSection_);
    }
    clickedSection_ = -1;
}

// Reads the bar from left to right, leaving out the history at 0 and the last two sections. The
// order matters, since fillColumns and the column captions refer to a criterion by its position in
// this list.
std::vector<TCriteriaEntry> TFindDuplicatesForm::Criteria() const
{
    std::vector<TCriteriaEntry> out;
    for (int i = 1; i < MatchCriteriaHeaderControl->Count() - 2; ++i) {
        const TButtonsHeaderSection* s = MatchCriteriaHeaderControl->Section(i);
        if (s->Criterion < 0 && !(scripts_ && scripts_->GetScript(ScriptIndexOfCriterion(s->Criterion))))
            continue; // a function no longer in the lists
        out.push_back({s->Criterion, s->Element});
    }
    return out;
}

QString TFindDuplicatesForm::CurrentCriteriaText() const { return CriteriaToText(Criteria()); }

// Returns the entry's index in the menu, or -1 when nothing in the text can be resolved. toTop
// moves an entry that is already there; a new one reaches the top when its text equals
// lastUsedCriteria_.
int TFindDuplicatesForm::AddCriteriaToMRU(const QString& criteriaText, bool toTop)
{
    QStringList parts;
    // Entries are compared by the caption shown, such as "Size>Pages", not by the stored text, so
    // two texts that read the same to the user make one entry.
    for (const TCriteriaEntry& c : CriteriaFromText(criteriaText, scripts_.get()))
        parts << (c.Id > 0 ? GetCriterionCaption(c.Id) : c.Element);
    const QString caption = parts.join(QLatin1Char('>'));
    if (caption.isEmpty())
        return -1;
    QList<QAction*> items = LastUsedCriteriaMenu->actions();
    for (qsizetype i = 0; i < items.size(); ++i)
        if (items[i]->text() == caption) {
            if (toTop && i > 0) {
                LastUsedCriteriaMenu->removeAction(items[i]);
                LastUsedCriteriaMenu->insertAction(LastUsedCriteriaMenu->actions().value(0), items[i]);
                return 0;
            }
            return int(i);
        }
    if (items.size() >= kHistoryLength) {
        // The last action is given a new text and tooltip. Its connection still works, because the
        // slot reads the tooltip when it is triggered. The entry keeps its place at index 9.
        QAction* reused = items[kHistoryLength - 1];
        reused->setText(caption);
        reused->setToolTip(criteriaText);
        return kHistoryLength - 1;
    }
    QAction* item = LastUsedCriteriaMenu->addAction(caption);
    item->setToolTip(criteriaText);
    connect(item, &QAction::triggered, this, [this, item] { ApplyCriteria(item); });
    // FindDuplicates stores its text in lastUsedCriteria_ before it calls this, so a search with
    // new criteria puts them first while the menu has room. An empty menu needs no move.
    if (criteriaText == lastUsedCriteria_ && !items.isEmpty()) {
        LastUsedCriteriaMenu->removeAction(item);
        LastUsedCriteriaMenu->insertAction(items.first(), item);
        return 0;
    }
    return int(items.size());
}

void TFindDuplicatesForm::ApplyCriteria(QAction* item) { ApplyCriteriaText(item->toolTip()); }

void TFindDuplicatesForm::ApplyCriteriaText(const QString& criteriaText)
{
    while (MatchCriteriaHeaderControl->Count() > 3)
        MatchCriteriaHeaderControl->Remove(1);
    for (const TCriteriaEntry& c : CriteriaFromText(criteriaText, scripts_.get())) {
        // The temporary action carries id and element in the form SetCriterion expects. With
        // fromApply set, no parameter dialog opens, however many functions the text names.
        QAction item;
        item.setData(c.Id);
        item.setToolTip(c.Element);
        // Points at the "+" anew for each criterion, as the index grows with each one added and
        // SetCriterion resets the value. The criteria thus end up in the order of the text.
        clickedSection_ = MatchCriteriaHeaderControl->Count() - 2;
        SetCriterion(&item, true);
    }
}

// The tooltips hold the stored form of the criteria; the visible text is a translated caption and
// could not be read back.
QStringList TFindDuplicatesForm::History() const
{
    QStringList out;
    for (const QAction* a : LastUsedCriteriaMenu->actions())
        out << a->toolTip();
    return out;
}

// ---- the search -------------------------------------------------------------------------------

void TFindDuplicatesForm::FindDuplicates()
{
    if (files_.empty())
        return;
    // Undone at the end of the function. A return added in between would have to restore the
    // cursor as well.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    groups_.clear();
    checked_.clear();
    columns_.clear();
    refined_ = false;
    // The coming groups put other files together, so an earlier content comparison says nothing
    // about them. Move and delete will compare again.
    for (auto& f : files_)
        f->Compared = false;
    const std::vector<TCriteriaEntry> criteria = Criteria();
    std::vector<TFileItem*> items;
    for (auto& f : files_)
        items.push_back(f.get());
    if (!criteria.empty()) {
        lastUsedCriteria_ = CriteriaToText(criteria);
        AddCriteriaToMRU(lastUsedCriteria_, true);
        // Values of function criteria, worked out beforehand and keyed by file and "id:element".
        // The element belongs in the key because one function may stand in the bar twice with
        // different parameters, and both uses then have the same id.
        std::map<std::pair<TFileItem*, QString>, QString> values;
        const bool scripted =
            std::any_of(criteria.begin(), criteria.end(), [](const TCriteriaEntry& c) { return c.Id < 0; });
        if (scripted) {
            // Kept from one search to the next; ScriptsManagerClosed drops it when the functions
            // change.
            if (!scriptCaller_)
                scriptCaller_ = std::make_unique<TScriptCriterionCaller>(scripts_.get());
            TProgressDialog dialog(this);
            dialog.SetTitle(TranslateText(QStringLiteral("Finding duplicates")));
            dialog.AutoCalcFooter = true;
            dialog.SetMax(int(items.size()) - 1);
            dialog.Execute();
            for (size_t i = 0; i < items.size(); ++i) {
                dialog.SetPosition(int(i));
                dialog.SetTextLine1(items[i]->Entry.FileName);
                if (dialog.HasUserCancelled()) {
                    // The file at i has no value yet, so the list is cut before it. Stopping at i
                    // = 40 groups the files 0 to 39.
                    items.resize(i); // the files taken so far are grouped
                    break;
                }
                for (const TCriteriaEntry& c : criteria)
                    if (c.Id < 0)
                        values[{items[i], QString::number(c.Id) + QLatin1Char(':') + c.Element}] =
                            scriptCaller_->Value(*items[i], c.Id, c.Element);
            }
        }
        // The grouping asks back for the values of functions through this lambda, which looks them
        // up in the map and runs no script. A key that is not there gives an empty string.
        groups_ = FindDuplicateGroups(items, criteria, [&values](TFileItem& item, int32_t id, const QString& e) {
            return values[{&item, QString::number(id) + QLatin1Char(':') + e}];
        });
    }
    // Done with no result as well, so the empty tree still shows the right columns.
    fillColumns(criteria);
    ++searches_;
    if (groups_.empty()) {
        rebuildTree();
        setNotFound(true);
        if (ViewTypeTabControl->count() > 1)
            ViewTypeTabControl->removeTab(1);
    } else {
        setNotFound(false);
        // The second tab exists just while there are groups. It is added without a text, which
        // tabChanged fills in when the tab is chosen.
        if (ViewTypeTabControl->count() < 2)
            ViewTypeTabControl->addTab(QString());
        currentGroup_ = 0;
        rebuildTree();
        ViewTypeTabControl->setCurrentIndex(0);
        // Selects the first group and puts the focus on it without touching the checks; unmuted,
        // syncCheckFromSelection would take the new selection as the user's.
        syncing_ = true;
        DuplicatesVirtualTreeView->selectionModel()->select(
            model_->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        DuplicatesVirtualTreeView->setCurrentIndex(model_->index(0, 0));
        syncing_ = false;
        DuplicatesVirtualTreeView->setFocus();
    }
    updateActions();
    QApplication::restoreOverrideCursor();
}

void TFindDuplicatesForm::fillColumns(const std::vector<TCriteriaEntry>& criteria)
{
    // Builds the columns as pairs of id and position among the criteria, with -1 for a column that
    // no criterion stands for. Searching by size and then pages gives file name, size (0), pages
    // (1), the path, and then the remaining ids in order.
    columns_.clear();
    columns_.push_back({ciFilename, -1});
    std::set<int32_t> used;
    for (size_t i = 0; i < criteria.size(); ++i) {
        used.insert(criteria[i].Id);
        // The file name is already the first column. The disk label and disk serial can group
        // files but get no column from a criterion.
        if (criteria[i].Id != ciFilename && criteria[i].Id != ciDiskLabel && criteria[i].Id != ciDiskSerial)
            columns_.push_back({criteria[i].Id, int(i)});
    }
    std::vector<int32_t> rest{ciFilePath};
    for (int32_t id = ciSize; id <= ciSecurity + CustomCriteriaCount(); ++id)
        rest.push_back(id);
    for (int32_t id : rest)
        if (!used.count(id))
            columns_.push_back({id, -1});
}

QStringList TFindDuplicatesForm::ColumnCaptions() const
{
    QStringList out;
    for (int c = 0; c < model_->columnCount(); ++c)
        out << model_->headerData(c, Qt::Horizontal).toString();
    return out;
}

// Rebuilds the model from groups_, columns_ and checked_, which are the truth; the tree is a view
// of them. Call it after changing any of the three. The old rows, and the item pointers they
// carry, are gone after clear().
void TFindDuplicatesForm::rebuildTree()
{
    syncing_ = true;
    model_->clear();
    // Needed for the captions of function columns. The bar may have been edited since the search,
    // so an index from columns_ can lie beyond the present criteria; the size test below catches
    // that.
    const std::vector<TCriteriaEntry> criteria = Criteria();
    QStringList captions;
    for (const auto& [id, index] : columns_) {
        QString caption = id < 0 && index >= 0 && size_t(index) < criteria.size() ? criteria[size_t(index)].Element
                                                                                  : GetCriterionCaption(id);
        captions << caption;
    }
    model_->setHorizontalHeaderLabels(captions);
    for (size_t g = 0; g < groups_.size(); ++g) {
        QList<QStandardItem*> row;
        // Groups are numbered from 0, in the order of groups_, so the row, the number shown and
        // the value under RoleGroup agree.
        auto* group = new QStandardItem(TranslateText(QStringLiteral("Group")) + QLatin1Char(' ') + QString::number(g));
        group->setData(int(g), RoleGroup);
        row << group;
        // The group row is filled up with empty cells so that applyBands can colour it across the
        // whole width.
        for (size_t c = 1; c < columns_.size(); ++c)
            row << new QStandardItem();
        for (TFileItem* item : groups_[g]) {
            QList<QStandardItem*> fileRow;
            for (const auto& [id, index] : columns_) {
                auto* cell = new QStandardItem(GetCriterionText(*item, id, index));
                cell->setData(sortKey(*item, id, index), RoleSort);
                cell->setData(int(g), RoleGroup);
                // The pointer travels as a plain number. Rows without it, such as group rows, read
                // back as 0, and the handlers take that as "no file".
                cell->setData(QVariant::fromValue(quintptr(item)), RoleItem);
                cell->setToolTip(item->Entry.FileName);
                fileRow << cell;
            }
            // Just the first cell of a file row is checkable, and itemChanged uses this to pass
            // over changes of other cells.
            fileRow[0]->setCheckable(true);
            fileRow[0]->setCheckState(checked_.count(item) ? Qt::Checked : Qt::Unchecked);
            group->appendRow(fileRow);
        }
        model_->appendRow(row);
    }
    for (int c = 0; c < int(captions.size()); ++c)
        DuplicatesVirtualTreeView->setColumnWidth(
            c, DuplicatesVirtualTreeView->fontMetrics().horizontalAdvance(captions[c]) + 50);
    // Brings back the order chosen by a header click. The column number can be too high after a
    // search with other criteria, hence the upper bound.
    if (sortColumn_ >= 0 && sortColumn_ < int(columns_.size()))
        for (int g = 0; g < model_->rowCount(); ++g)
            model_->item(g)->sortChildren(sortColumn_, sortAscending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
    DuplicatesVirtualTreeView->expandAll();
    // Rows of checked files are selected.
    QItemSelection selection;
    for (int g = 0; g < model_->rowCount(); ++g)
        for (int r = 0; r < model_->item(g)->rowCount(); ++r)
            if (model_->item(g)->child(r)->checkState() == Qt::Checked)
                selection.select(model_->item(g)->child(r)->index(), model_->item(g)->child(r, int(columns_.size()) - 1)->index());
    // Replaces the selection as a whole, so rows that are not checked end up deselected. syncing_
    // is still set, which keeps this from feeding back into checked_.
    DuplicatesVirtualTreeView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    syncing_ = false;
    applyBands();
    tabChanged(ViewTypeTabControl->currentIndex());
    updateActions();
}

// Shades every second group while the groups are shown together; in the view of a single group the
// shading would carry no meaning. Colours are set on group and file cells alike.
void TFindDuplicatesForm::applyBands()
{
    const QColor window = palette().color(QPalette::Base);
    const QColor dark = window.darker(110);
    const bool bands = ViewTypeTabControl->currentIndex() == 0;
    // Setting a background makes the model send itemChanged. The flag is cleared at the end and
    // not restored to its former value, so call this outside of other muted stretches, as
    // rebuildTree does.
    syncing_ = true;
    for (int g = 0; g < model_->rowCount(); ++g) {
        const QBrush brush(bands && g % 2 == 1 ? dark : window);
        QStandardItem* group = model_->item(g);
        for (int c = 0; c < model_->columnCount(); ++c) {
            if (QStandardItem* cell = model_->item(g, c))
                cell->setBackground(brush);
            for (int r = 0; r < group->rowCount(); ++r)
                if (QStandardItem* cell = group->child(r, c))
                    cell->setBackground(brush);
        }
    }
    syncing_ = false;
}

// Index 1 is the tab of the current group: the other group rows are hidden, not removed, so row
// numbers still match groups_. Any other index shows them all again.
void TFindDuplicatesForm::tabChanged(int index)
{
    if (index == 1 && (currentGroup_ < 0 || currentGroup_ >= model_->rowCount()))
        currentGroup_ = 0;
    for (int g = 0; g < model_->rowCount(); ++g)
        DuplicatesVirtualTreeView->setRowHidden(g, QModelIndex(), index == 1 && g != currentGroup_);
    if (index == 1 && currentGroup_ >= 0 && currentGroup_ < model_->rowCount()) {
        ViewTypeTabControl->setTabText(1, model_->item(currentGroup_)->text());
        DuplicatesVirtualTreeView->expand(model_->index(currentGroup_, 0));
    }
    applyBands();
}

void TFindDuplicatesForm::headerClicked(int column)
{
    // A second click on the same column turns the order round; another column starts ascending.
    if (column == sortColumn_)
        sortAscending_ = !sortAscending_;
    else {
        sortColumn_ = column;
        sortAscending_ = true;
    }
    // The files of every group are sorted; the groups keep their order.
    for (int g = 0; g < model_->rowCount(); ++g)
        model_->item(g)->sortChildren(column, sortAscending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
    DuplicatesVirtualTreeView->header()->setSortIndicator(column, sortAscending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
    DuplicatesVirtualTreeView->header()->setSortIndicatorShown(true);
}

void TFindDuplicatesForm::setNotFound(bool on)
{
    // The timer switches this off again, and with it the value that DriverDetails reports as
    // "notfound".
    notFound_ = on;
    notFoundLabel_->setText(TranslateText(QStringLiteral("Duplicates not found")));
    QFont f = notFoundLabel_->font();
    // The text grows with the tree: a viewport 1000 pixels wide gives 20 points, and below 700
    // pixels the minimum of 14 applies.
    f.setPointSize(std::max(14, int(DuplicatesVirtualTreeView->viewport()->width() * 0.02)));
    notFoundLabel_->setFont(f);
    notFoundLabel_->setGeometry(DuplicatesVirtualTreeView->viewport()->rect());
    notFoundLabel_->setVisible(on);
    if (on)
        notFoundTimer_->start();
}

// ---- checks and selection ---------------------------------------------------------------

void TFindDuplicatesForm::itemChanged(QStandardItem* item)
{
    // Runs for each data change in the model. Changes made by code are filtered by the flag;
    // changes of group rows and of other columns by not being checkable.
    if (syncing_ || !item->isCheckable())
        return;
    auto* file = reinterpret_cast<TFileItem*>(item->data(RoleItem).value<quintptr>());
    if (!file)
        return;
    const bool on = item->checkState() == Qt::Checked;
    if (on)
        checked_.insert(file);
    else
        checked_.erase(file);
    // Checking selects, unchecking deselects.
    syncing_ = true;
    DuplicatesVirtualTreeView->selectionModel()->select(
        item->index(), (on ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
    syncing_ = false;
    currentGroup_ = item->data(RoleGroup).toInt();
    updateActions();
}

// Makes the selection the source of the checks: selected file rows are checked and the rest
// unchecked. A plain click on one row therefore clears the checks in the other groups. Selecting a
// group row makes that group current but checks none of its files.
void TFindDuplicatesForm::syncCheckFromSelection()
{
    if (syncing_)
        return;
    syncing_ = true;
    const QItemSelectionModel* sel = DuplicatesVirtualTreeView->selectionModel();
    for (int g = 0; g < model_->rowCount(); ++g) {
        QStandardItem* group = model_->item(g);
        if (sel->isRowSelected(g, QModelIndex()))
            currentGroup_ = g;
        for (int r = 0; r < group->rowCount(); ++r) {
            QStandardItem* cell = group->child(r);
            auto* file = reinterpret_cast<TFileItem*>(cell->data(RoleItem).value<quintptr>());
            const bool on = sel->isRowSelected(r, group->index());
            cell->setCheckState(on ? Qt::Checked : Qt::Unchecked);
            if (on) {
                checked_.insert(file);
                // Runs down the tree, so with files selected in several groups the last such group
                // becomes the current one.
                currentGroup_ = g;
            } else {
                checked_.erase(file);
            }
        }
    }
    syncing_ = false;
    updateActions();
}

// All or nothing: a path that is unknown or in no group returns false before checked_ is touched.
// The rebuild then selects the rows to match.
bool TFindDuplicatesForm::CheckFiles(const QStringList& paths)
{
    std::set<TFileItem*> wanted;
    for (const QString& p : paths) {
        TFinderItem* item = itemOf(p);
        bool inGroup = false;
        for (const TFileGroup& g : groups_)
            inGroup = inGroup || std::find(g.begin(), g.end(), item) != g.end();
        if (!item || !inGroup)
            return false;
        wanted.insert(item);
    }
    checked_ = wanted;
    rebuildTree();
    return true;
}

void TFindDuplicatesForm::SelectAllInLevel()
{
    // The level is made up of the rows that share the focused row's parent: the files of one group
    // when a file has the focus, the group rows when a group has it or nothing does. Selecting
    // files this way checks them through syncCheckFromSelection.
    const QModelIndex focus = DuplicatesVirtualTreeView->currentIndex();
    const QModelIndex parent = focus.isValid() ? focus.parent() : QModelIndex();
    QItemSelection selection;
    const int rows = model_->rowCount(parent);
    if (rows > 0)
        selection.select(model_->index(0, 0, parent), model_->index(rows - 1, model_->columnCount() - 1, parent));
    DuplicatesVirtualTreeView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

QStringList TFindDuplicatesForm::CheckedFiles() const
{
    QStringList out;
    // Walks the groups and not checked_, whose order follows pointer values and would differ from
    // run to run.
    for (const TFileGroup& g : groups_)
        for (TFileItem* item : g)
            if (checked_.count(item))
                out << item->Entry.FileName;
    return out;
}

QStringList TFindDuplicatesForm::FileNames() const
{
    QStringList out;
    for (const auto& f : files_)
        out << f->Entry.FileName;
    return out;
}

// Compares the whole name exactly as stored, case included, and gives null for a name not in the
// list. The pointer holds until the item is removed.
TFinderItem* TFindDuplicatesForm::itemOf(const QString& path) const
{
    for (const auto& f : files_)
        if (f->Entry.FileName == path)
            return f.get();
    return nullptr;
}

void TFindDuplicatesForm::updateActions()
{
    // The three file actions depend on the checks, the others on having groups. Code that changes
    // checked_ or groups_ has to end with this call or with rebuildTree, which makes it.
    const bool any = !checked_.empty();
    CopyFilesAct->setEnabled(any);
    MoveFilesAct->setEnabled(any);
    DeleteFilesAct->setEnabled(any);
    CRCCompareAct->setEnabled(!groups_.empty());
    ExpandAllGroupsAct->setEnabled(!groups_.empty());
    CollapseAllGroupsAct->setEnabled(!groups_.empty());
    ExportToCSVActUpdate();
}

void TFindDuplicatesForm::ExpandAllGroupsActExecute() { DuplicatesVirtualTreeView->expandAll(); }

void TFindDuplicatesForm::CollapseAllGroupsActExecute()
{
    DuplicatesVirtualTreeView->collapseAll();
    // On the tab of a single group, a collapsed group would leave one bare line, so that group is
    // opened again.
    if (ViewTypeTabControl->currentIndex() == 1 && currentGroup_ >= 0)
        DuplicatesVirtualTreeView->expand(model_->index(currentGroup_, 0));
}

void TFindDuplicatesForm::openCurrent()
{
    const QModelIndex index = DuplicatesVirtualTreeView->currentIndex();
    // Works from whichever column has the focus by going to column 0 of the row. A group row, or
    // no focus at all, gives a null pointer and nothing is opened.
    auto* file = reinterpret_cast<TFileItem*>(index.sibling(index.row(), 0).data(RoleItem).value<quintptr>());
    if (!file)
        return;
    // The driver is asked first; the desktop opens the file just when the driver did not take the
    // request.
    if (!TWindowDriver::ReportOpen(file->Entry.FileName))
        QDesktopServices::openUrl(QUrl::fromLocalFile(file->Entry.FileName));
}

// ---- content comparison ---------------------------------------------------------------------

void TFindDuplicatesForm::recordComparison(const std::vector<TFileGroup>& groups)
{
    // Marks the files as compared and notes their stamps. refineGroups calls this before it reads
    // any contents and afterwards takes the mark back from files that were not in fact compared.
    for (const TFileGroup& g : groups)
        for (TFileItem* item : g) {
            TFinderItem* f = finder(item);
            const Stamp s = stampOf(f->Entry.FileName);
            f->Compared = s.ok;
            f->ComparedSize = s.size;
            f->ComparedMTimeNs = s.mtimeNs;
            f->ComparedInode = s.inode;
        }
}

// Splits each group into sets of files with equal contents and puts the result into groups.
// Returns false when the user stopped; the groups done until then are refined, and the interrupted
// one and those after it stay as they were.
bool TFindDuplicatesForm::refineGroups(std::vector<TFileGroup>& groups, bool showProgress)
{
    // What a file was before its bytes were read: a change while they are
    // compared makes it differ at the action.
    recordComparison(groups);
    // The files that went in, remembered because some may be in no group afterwards and still need
    // their Compared mark corrected.
    std::set<TFileItem*> input;
    for (const TFileGroup& g : groups)
        input.insert(g.begin(), g.end());
    std::set<TFileItem*> compared;
    std::unique_ptr<TGeneralProgressForm> progress;
    if (showProgress) {
        progress = std::make_unique<TGeneralProgressForm>(this, true, TranslateText(QStringLiteral("Comparing file CRCs...")));
        progress->Stop->setText(TranslateText(QStringLiteral("Stop")));
        progress->show();
    }
    lockControls(true);
    std::vector<TFileGroup> out;
    bool finished = true;
    for (size_t g = 0; g < groups.size(); ++g) {
        if (!finished) {
            out.push_back(std::move(groups[g]));
            continue;
        }
        int done = 0;
        if (progress) {
            progress->ProgressBar->SetMaxValue(int(groups[g].size()));
            progress->UpdateProgress(0, false);
            TWindowDriver::ReportProgress(progress.get(), QStringLiteral("ProgressBar"), int(g) + 1, int(groups.size()));
        }
        // A copy is refined, so that after a Stop in the middle of the group the untouched
        // original can go to the result.
        std::vector<TFileGroup> one{groups[g]};
        // Asked between blocks of long files too.
        finished = RefineGroupsByCRC(one, [&] {
            if (!progress)
                return false;
            // The callback runs more often than there are files, since long files are read in
            // blocks; the minimum keeps the position from passing the end of the bar.
            progress->UpdateProgress(std::min(done++, int(groups[g].size())), true);
            return progress->StopRequested();
        });
        if (finished) {
            for (TFileGroup& sub : one) {
                compared.insert(sub.begin(), sub.end());
                out.push_back(std::move(sub));
            }
        } else {
            out.push_back(std::move(groups[g]));
        }
    }
    progress.reset();
    lockControls(false);
    groups = std::move(out);
    // Only a file of a refined group was compared: a group left as it was
    // by Stop holds files of other bytes still.
    for (TFileItem* item : input)
        if (!compared.count(item))
            finder(item)->Compared = false;
    return finished;
}

void TFindDuplicatesForm::CRCCompareActExecute()
{
    if (groups_.empty())
        return;
    // Picks what to compare, in falling order: the group of the focused file alone, else the
    // selected group rows, else all groups. Row numbers serve as indices into groups_, as the tree
    // keeps that order.
    std::set<int> chosen;
    const QModelIndex focus = DuplicatesVirtualTreeView->currentIndex();
    if (focus.isValid() && focus.parent().isValid())
        chosen.insert(focus.parent().row());
    else
        for (int g = 0; g < model_->rowCount(); ++g)
            if (DuplicatesVirtualTreeView->selectionModel()->isRowSelected(g, QModelIndex()))
                chosen.insert(g);
    if (chosen.empty())
        for (int g = 0; g < int(groups_.size()); ++g)
            chosen.insert(g);
    std::vector<TFileGroup> picked;
    for (int g : chosen)
        picked.push_back(groups_[size_t(g)]);
    const bool finished = refineGroups(picked, true);
    // The refined groups take the place of the first one chosen.
    std::vector<TFileGroup> result;
    // With groups A, B, C, D and a choice of B and D, where B splits into B1 and B2 and D stays
    // whole, the result is A, B1, B2, D, C. The later chosen places are skipped, as their groups
    // have already been put in.
    bool placed = false;
    for (int g = 0; g < int(groups_.size()); ++g) {
        if (!chosen.count(g)) {
            result.push_back(groups_[size_t(g)]);
        } else if (!placed) {
            placed = true;
            result.insert(result.end(), picked.begin(), picked.end());
        }
    }
    groups_ = std::move(result);
    // The model still shows the groups from before the comparison, so its row count tells whether
    // they were all chosen. This line has to come before rebuildTree.
    refined_ = finished && chosen.size() == size_t(model_->rowCount());
    std::set<TFileItem*> inGroups;
    for (const TFileGroup& g : groups_)
        inGroups.insert(g.begin(), g.end());
    // Files with no equal left have dropped out of the groups, and their checks go too; otherwise
    // the file actions would stay enabled for files the user cannot see.
    for (auto it = checked_.begin(); it != checked_.end();)
        it = inGroups.count(*it) ? std::next(it) : checked_.erase(it);
    if (groups_.empty()) {
        setNotFound(true);
        if (ViewTypeTabControl->count() > 1)
            ViewTypeTabControl->removeTab(1);
    }
    currentGroup_ = groups_.empty() ? -1 : std::min(currentGroup_, int(groups_.size()) - 1);
    rebuildTree();
}

// ---- copy, move and delete ---------------------------------------------------------------------

bool TFindDuplicatesForm::takeItem(TFileItem* item)
{
    // Takes the pointer out of checked_ and groups_ before the erase from files_ destroys the
    // item. After this the pointer is dead, and the tree rows still holding it must be rebuilt
    // before they are used.
    checked_.erase(item);
    for (TFileGroup& g : groups_)
        g.erase(std::remove(g.begin(), g.end(), item), g.end());
    for (auto it = files_.begin(); it != files_.end(); ++it)
        if (it->get() == item) {
            files_.erase(it);
            return true;
        }
    return false;
}

// tag is 1 for copy, 2 for move, 3 for delete; shift matters for deletion alone. Copying takes the
// checked files as they are, while move and delete first have to show that an equal, unchanged
// copy stays. Files left out, renamed or failed are listed in one message at the end.
void TFindDuplicatesForm::MoveCopyDeleteFilesActExecute(int tag, bool shift)
{
    if (checked_.empty() || tag < 1 || tag > 3)
        return;
    TPrompter prompter(this);
    QString folder;
    if (tag != 3) {
        folder = prompter.AskFolder(TranslateText(QStringLiteral("Select destination folder")), QDir::currentPath());
        if (folder.isEmpty() || !DirectoryExistsW(folder))
            return;
        // The target is made by plain joining of folder and file name, so the folder has to end
        // with its separator.
        folder = IncludeTrailingBackslashW(folder);
    }
    QStringList leftOut;
    QStringList archived;
    std::vector<TFinderItem*> acting;
    if (tag == 1) {
        for (const TFileGroup& g : groups_)
            for (TFileItem* item : g)
                if (checked_.count(item)) {
                    if (finder(item)->InArchive)
                        archived << item->Entry.FileName;
                    else if (FileExistsW(item->Entry.FileName))
                        acting.push_back(finder(item));
                }
    } else {
        // Only an extra copy may go: its bytes must equal a copy that stays.
        bool needCompare = false;
        // One file not yet compared in a group with a checked file is enough to start the
        // comparison. Groups without checks do not cause one.
        for (const TFileGroup& g : groups_) {
            const bool involved = std::any_of(g.begin(), g.end(), [&](TFileItem* i) { return checked_.count(i) > 0; });
            if (involved)
                for (TFileItem* item : g)
                    needCompare = needCompare || !finder(item)->Compared;
        }
        if (needCompare) {
            // A copy to walk through, since the loop below erases from checked_. It also keeps the
            // files that the comparison removes from their groups, so they can be named to the
            // user.
            const std::set<TFileItem*> wasChecked = checked_;
            refineGroups(groups_, true);
            std::set<TFileItem*> inGroups;
            for (const TFileGroup& g : groups_)
                inGroups.insert(g.begin(), g.end());
            for (TFileItem* item : wasChecked)
                if (!inGroups.count(item)) {
                    checked_.erase(item);
                    leftOut << item->Entry.FileName + QStringLiteral(" - ")
                                   + TranslateText(QStringLiteral("its contents equal no other file of its group"));
                }
            rebuildTree();
        }
        for (const TFileGroup& g : groups_) {
            // The group is split into files that stay and files to go. With three equal files of
            // which two are checked, the third is the copy that justifies the action. With all
            // three checked, kept is empty and none of them is touched.
            std::vector<TFinderItem*> kept;
            std::vector<TFinderItem*> marked;
            for (TFileItem* item : g)
                (checked_.count(item) ? marked : kept).push_back(finder(item));
            if (marked.empty())
                continue;
            // The copy that stays must exist and still be the file that was compared. If it was
            // rewritten since, the checked files might be the last with those contents.
            const bool keptCopy = std::any_of(kept.begin(), kept.end(), [](TFinderItem* k) {
                return FileExistsW(k->Entry.FileName) && unchanged(*k);
            });
            for (TFinderItem* item : marked) {
                if (item->InArchive)
                    archived << item->Entry.FileName;
                else if (!item->Compared)
                    leftOut << item->Entry.FileName + QStringLiteral(" - ")
                                   + TranslateText(QStringLiteral("its contents were not compared"));
                else if (!keptCopy)
                    leftOut << item->Entry.FileName + QStringLiteral(" - ")
                                   + TranslateText(kept.empty() ? QStringLiteral("every copy of its group is checked")
                                                                : QStringLiteral("no unchanged copy of it stays"));
                else if (!unchanged(*item))
                    leftOut << item->Entry.FileName + QStringLiteral(" - ")
                                   + TranslateText(QStringLiteral("it changed after the comparison"));
                else
                    acting.push_back(item);
            }
        }
    }
    QStringList renamed;
    QStringList failed;
    if (!acting.empty()) {
        int64_t total = 0;
        // A file that has vanished has size -1 and counts as 0 here, so it cannot lower the sum
        // shown in the question.
        for (TFinderItem* item : acting)
            total += std::max<int64_t>(0, stampOf(item->Entry.FileName).size);
        // Copying destroys nothing and goes ahead without a question. For move and delete the
        // answer No is both the default and the result of closing the question.
        int answer = mrYes;
        if (tag != 1) {
            const QString what = tag == 2 ? TranslateText(QStringLiteral("Move %1 files (%2) to %3?"))
                                                .arg(acting.size())
                                                .arg(sizeText(total), folder)
                                 : shift ? TranslateText(QStringLiteral("Delete %1 files (%2) permanently? They cannot be restored."))
                                               .arg(acting.size())
                                               .arg(sizeText(total))
                                         : TranslateText(QStringLiteral("Move %1 files (%2) to the trash?"))
                                               .arg(acting.size())
                                               .arg(sizeText(total));
            answer = prompter.Ask(TPromptKind::Confirm, TranslateText(QStringLiteral("Please confirm")), what,
                                  mbYes | mbNo, mrNo, {}, mrNo);
        }
        if (answer == mrYes) {
            // No viewer keeps a file open that is about to go.
            if (tag != 1)
                ReleaseViewerFiles();
            // Negative until the question has been asked. It is put at the first file the trash
            // refuses, and the answer then holds for the rest of the run; after a No, such files
            // are listed as failed.
            int trashless = -1; // the answer for files that have no trash
            for (TFinderItem* item : acting) {
                // Copied, because takeItem destroys the item while the name is still needed for
                // reports and messages.
                const QString source = item->Entry.FileName;
                if (tag == 3) {
                    bool gone = false;
                    if (!shift) {
                        gone = QFile::moveToTrash(source);
                        if (!gone && trashless < 0)
                            trashless = prompter.Ask(
                                TPromptKind::Confirm, TranslateText(QStringLiteral("Please confirm")),
                                TranslateText(QStringLiteral("The files cannot be moved to a trash. Delete them permanently?")),
                                mbYes | mbNo, mrNo, {}, mrNo);
                    }
                    // Reached when the trash refused the file or Shift asked for no trash.
                    // QFile::remove deletes for good, so it runs just on Shift or after an
                    // explicit Yes.
                    if (!gone && (shift || trashless == mrYes))
                        gone = QFile::remove(source);
                    if (gone) {
                        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("deleted")},
                                               {QStringLiteral("path"), source}});
                        takeItem(item);
                    } else {
                        failed << source;
                    }
                    continue;
                }
                QString target = folder + ExtractFileNameW(source);
                if (NameExistsW(target)) {
                    // Never replaced: the next free "[n]" name.
                    target = MakeUniqueFileName(target);
                    if (!target.isEmpty())
                        renamed << source + QStringLiteral(" -> ") + target;
                }
                int error = 0;
                // An empty target means that no free name was found, and the file counts as failed
                // without an attempt. A failure does not end the loop; the next file is still
                // tried.
                const bool ok = !target.isEmpty()
                                && (tag == 1 ? CopyFileWide(source, target, true) : RenameNoReplace(source, target, error));
                if (!ok) {
                    failed << source;
                    continue;
                }
                TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("output")}, {QStringLiteral("path"), target}});
                // A copied file stays in the list and in its group, as nothing changed for the
                // original.
                if (tag == 2)
                    takeItem(item);
            }
        }
        // takeItem can leave groups with one file or none. They are removed here, after the loop,
        // and the current group is pulled back into range before the tree is drawn again.
        if (tag != 1) {
            // Groups left with one file are no groups.
            groups_.erase(std::remove_if(groups_.begin(), groups_.end(), [](const TFileGroup& g) { return g.size() < 2; }),
                          groups_.end());
            if (currentGroup_ >= int(groups_.size()))
                currentGroup_ = int(groups_.size()) - 1;
            if (groups_.empty() && ViewTypeTabControl->count() > 1)
                ViewTypeTabControl->removeTab(1);
            rebuildTree();
        }
    }
    if (!archived.isEmpty())
        prompter.Tell(TPromptKind::Error, TranslateText(QStringLiteral("Error")),
                      TranslateText(QStringLiteral("Move or delete not supported if file is in a compressed archive")));
    QStringList lines;
    if (!leftOut.isEmpty())
        lines << TranslateText(QStringLiteral("Left out:")) << leftOut;
    if (!renamed.isEmpty())
        lines << TranslateText(QStringLiteral("Written under a new name, as the name was taken:")) << renamed;
    if (!failed.isEmpty())
        lines << TranslateText(QStringLiteral("Failed:")) << failed;
    if (!lines.isEmpty())
        prompter.Tell(leftOut.isEmpty() && failed.isEmpty() ? TPromptKind::Info : TPromptKind::Warning,
                      TranslateText(QStringLiteral("Find duplicates")), lines.join(QLatin1Char('\n')));
    updateActions();
    if (tag != 1) {
        // The focus after the rebuilt tree names the file to show again.
        focusChanged();
        viewerTimer_->stop();
        if (!currentFile_.isEmpty() && FileExistsW(currentFile_) && ViewerPanel->width() > kSplitterMinSize)
            ShowFileInViewer(currentFile_);
    }
}

// ---- window events and the driver ---------------------------------------------------------------

void TFindDuplicatesForm::busy(bool on) { setProperty("busy", on); }

void TFindDuplicatesForm::lockControls(bool on)
{
    // The window's own controls, not the window: its progress windows are
    // its children and must stay usable.
    lockDepth_ += on ? 1 : -1;
    // Covers the direct children alone; what lies deeper is disabled together with its parent. The
    // depth count lets callers nest, so each call with true needs one with false, or the window
    // stays disabled.
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!w->isWindow())
            w->setEnabled(lockDepth_ == 0);
}

void TFindDuplicatesForm::FormShow()
{
    LoadSettings();
    busy(true);
    // The delay lets the window paint before the long work begins. busy is set before it, so the
    // window cannot be closed while the collecting is still waiting or running, as done() refuses
    // then.
    QTimer::singleShot(100, this, [this] {
        CollectFilesInfo();
        FindDuplicates();
        busy(false);
    });
}

void TFindDuplicatesForm::FormClose()
{
    // Lets go of the information objects at closing, without waiting for the window itself to be
    // destroyed.
    for (auto& f : files_)
        f->Entry.InfoObj.reset();
}

void TFindDuplicatesForm::FormHelp() { ShowUserGuide(this, kHelpContext); }

void TFindDuplicatesForm::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimised window is restored.
    // They must not read the settings and collect the files again.
    if (event->spontaneous() || !firstShow_)
        return;
    // Also lets SaveSettings write from now on.
    firstShow_ = false;
    FormShow();
    TWindowDriver::SetStepHandler(&TFindDuplicatesForm::DriveStep);
    ToolWindowShown(this, QStringLiteral("FindDuplicates"), [this] { return DriverDetails(); });
}

bool TFindDuplicatesForm::event(QEvent* event)
{
    if (OpensGuideOnHelpButton(this, event, [this] { FormHelp(); }))
        return true;
    return TForm::event(event);
}

void TFindDuplicatesForm::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    // Ends up in done(), so Escape is refused as well while the window is busy.
    case Qt::Key_Escape: reject(); return;
    case Qt::Key_F1: FormHelp(); return;
    case Qt::Key_A:
        if (event->modifiers().testFlag(Qt::ControlModifier)) {
            SelectAllInLevel();
            return;
        }
        break;
    default: break;
    }
    TForm::keyPressEvent(event);
}

bool TFindDuplicatesForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == RightViewPanel && event->type() == QEvent::MouseButtonPress)
        RightViewPanelClick();
    if ((watched == LeftViewPanel || watched == RightViewPanel) && event->type() == QEvent::Resize)
        HeaderControl1->update();
    if (watched == ViewerPanel && event->type() == QEvent::Resize)
        ViewerPanelResize();
    // Ctrl+A selects the nodes of the focused node's level, not the whole tree.
    if (watched == DuplicatesVirtualTreeView && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_A && key->modifiers().testFlag(Qt::ControlModifier)) {
            SelectAllInLevel();
            // The event is swallowed, or the tree would go on to select everything. keyPressEvent
            // treats the same keys for the case that another widget has the focus.
            return true;
        }
    }
    return TForm::eventFilter(watched, event);
}

// The one way out for closing, accepting and rejecting. Refusing while busy keeps the window alive
// under the collecting and searching that run in nested event handling.
void TFindDuplicatesForm::done(int r)
{
    if (property("busy").toBool())
        return;
    FormClose();
    // The end is reported once, even if done() is called again.
    if (!closedReported_) {
        closedReported_ = true;
        TWindowDriver::ReportClosed(r == QDialog::Accepted);
    }
    TForm::done(r);
}

// A snapshot of the window's state for the driver. Groups and checked files are listed in the
// order of groups_, which a sort by header does not change.
QJsonObject TFindDuplicatesForm::DriverDetails() const
{
    QJsonArray groups;
    for (const TFileGroup& g : groups_) {
        QStringList names;
        for (TFileItem* item : g)
            names << item->Entry.FileName;
        groups.append(QJsonArray::fromStringList(names));
    }
    QJsonArray viewers;
    for (int panel = 0; panel < 2; ++panel) {
        const auto& manager = managers_[panel];
        // 0 stands for "no viewer", so an entry of ReadersList is read for positive kinds alone.
        const int kind = manager ? manager->CurrentKind() : 0;
        viewers.append(QJsonObject{
            {QStringLiteral("file"), ViewerFile(panel)},
            {QStringLiteral("kind"), kind > 0 ? QString::fromLatin1(reader::ReadersList[kind].Name) : QString()},
            {QStringLiteral("width"), (panel == 0 ? LeftViewPanel : RightViewPanel)->width()},
            {QStringLiteral("header"), HeaderControl1->SectionText(panel)},
            {QStringLiteral("notice"), manager && manager->CurrentPanel() ? manager->CurrentPanel()->Notice() : QString()},
            {QStringLiteral("receiver"), receiver_ == panel}});
    }
    return {{QStringLiteral("files"), QJsonArray::fromStringList(FileNames())},
            {QStringLiteral("groups"), groups},
            {QStringLiteral("checked"), QJsonArray::fromStringList(CheckedFiles())},
            {QStringLiteral("columns"), QJsonArray::fromStringList(ColumnCaptions())},
            {QStringLiteral("criteria"), CurrentCriteriaText()},
            {QStringLiteral("history"), QJsonArray::fromStringList(History())},
            {QStringLiteral("notfound"), notFound_},
            {QStringLiteral("unread"), unread_},
            {QStringLiteral("viewers"), viewers}};
}

// handled tells whether the step was meant for this window, the return value whether it succeeded.
// A step for another window or with an unknown key returns true with handled false. The keys are
// tested in turn and the first one found decides, so a step should carry one.
bool TFindDuplicatesForm::DriveStep(QWidget* window, const QJsonObject& step, QString& error, bool& handled)
{
    auto* form = dynamic_cast<TFindDuplicatesForm*>(window);
    handled = false;
    if (!form)
        return true;
    if (step.contains(QStringLiteral("criteria"))) {
        handled = true;
        form->ApplyCriteriaText(step.value(QStringLiteral("criteria")).toString());
        return true;
    }
    if (step.contains(QStringLiteral("search"))) {
        handled = true;
        form->FindDuplicates();
        return true;
    }
    if (step.contains(QStringLiteral("check"))) {
        handled = true;
        QStringList paths;
        for (const QJsonValue& v : step.value(QStringLiteral("check")).toArray())
            paths << v.toString();
        if (!form->CheckFiles(paths)) {
            error = QStringLiteral("a file to check is in no group");
            return false;
        }
        return true;
    }
    if (step.contains(QStringLiteral("focus"))) {
        // The focus alone moves: checks and selection stay.
        handled = true;
        const QString path = step.value(QStringLiteral("focus")).toString();
        // An empty path puts the focus on the first group row. NoUpdate moves the current index
        // and leaves the selection alone, which would otherwise set the checks.
        for (int g = 0; g < form->model_->rowCount(); ++g) {
            QStandardItem* group = form->model_->item(g);
            if (path.isEmpty() && g == 0) {
                form->DuplicatesVirtualTreeView->selectionModel()->setCurrentIndex(group->index(),
                                                                                   QItemSelectionModel::NoUpdate);
                return true;
            }
            for (int r = 0; r < group->rowCount(); ++r) {
                auto* file = reinterpret_cast<TFileItem*>(group->child(r)->data(RoleItem).value<quintptr>());
                if (file && file->Entry.FileName == path) {
                    form->DuplicatesVirtualTreeView->selectionModel()->setCurrentIndex(group->child(r)->index(),
                                                                                       QItemSelectionModel::NoUpdate);
                    return true;
                }
            }
        }
        error = QStringLiteral("no node of \"%1\"").arg(path);
        return false;
    }
    if (step.contains(QStringLiteral("section"))) {
        handled = true;
        form->HeaderControl1SectionClick(step.value(QStringLiteral("section")).toInt());
        return true;
    }
    if (step.contains(QStringLiteral("split"))) {
        handled = true;
        const QJsonObject split = step.value(QStringLiteral("split")).toObject();
        if (split.contains(QStringLiteral("ViewerPanel"))) {
            form->SetViewerPanelWidth(std::max(0, split.value(QStringLiteral("ViewerPanel")).toInt()));
            form->splitterMoved();
        }
        if (split.contains(QStringLiteral("RightViewPanel"))) {
            // The total is kept and shifted: sizes of 600 and 0 with 200 asked for become 400 and
            // 200. QSplitter would rescale sizes that did not add up to its width.
            const int w = std::max(0, split.value(QStringLiteral("RightViewPanel")).toInt());
            const QList<int> sizes = form->Splitter1->sizes();
            const int total = sizes.value(0) + sizes.value(1);
            form->Splitter1->setSizes({std::max(0, total - w), w});
            form->HeaderControl1->update();
        }
        return true;
    }
    if (step.contains(QStringLiteral("pick"))) {
        handled = true;
        const QJsonObject pick = step.value(QStringLiteral("pick")).toObject();
        const QString menuName = pick.value(QStringLiteral("menu")).toString();
        const QString text = pick.value(QStringLiteral("item")).toString();
        // This menu is filled when its button is clicked, and a driven pick has no such click.
        if (menuName == QLatin1String("SelectByScripttPopupMenu"))
            form->FillSelectionScriptsMenu();
        QMenu* menu = form->findChild<QMenu*>(menuName);
        if (!menu) {
            error = QStringLiteral("no menu \"%1\"").arg(menuName);
            return false;
        }
        // Menu texts may hold "&" as the mark of a shortcut key; it is removed so that the step
        // can name the text as the user reads it.
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && QString(a->text()).remove(QLatin1Char('&')) == text) {
                if (!a->isEnabled()) {
                    error = QStringLiteral("the item \"%1\" is disabled").arg(text);
                    return false;
                }
                a->trigger();
                return true;
            }
        error = QStringLiteral("no item \"%1\" in \"%2\"").arg(text, menuName);
        return false;
    }
    if (step.contains(QStringLiteral("action"))) {
        handled = true;
        const QString name = step.value(QStringLiteral("action")).toString();
        QAction* action = form->findChild<QAction*>(name);
        if (!action || !action->isEnabled()) {
            error = QStringLiteral("no enabled action \"%1\"").arg(name);
            return false;
        }
        // Called directly, because trigger() would take Shift from the real keyboard, while here
        // it has to come from the step.
        if (action->data().toInt() >= 1 && action->data().toInt() <= 3)
            form->MoveCopyDeleteFilesActExecute(action->data().toInt(), step.value(QStringLiteral("shift")).toBool());
        else
            action->trigger();
        return true;
    }
    return true;
}

// ---- viewers ---------------------------------------------------------------------------

THeaderControl1::THeaderControl1(QWidget* parent) : QWidget(parent)
{
    // The height is fixed to the hint, so the viewers below get the height that is left.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize THeaderControl1::sizeHint() const
{
    QFont bold = font();
    bold.setBold(true);
    return {100, QFontMetrics(bold).height() + 8};
}

QString THeaderControl1::SectionText(int section) const
{
    if (!SectionFile || !SectionRect)
        return {};
    QFont bold = font();
    bold.setBold(true);
    // The 20 pixels taken off are the margins of 10 on both sides that paintEvent leaves around
    // the text; change the two together. The middle of the path is cut, which keeps its start and
    // the file name visible.
    return QFontMetrics(bold).elidedText(SectionFile(section), Qt::ElideMiddle,
                                         std::max(0, SectionRect(section).second - 20));
}

void THeaderControl1::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QFont bold = font();
    bold.setBold(true);
    for (int section = 0; section < 2; ++section) {
        const auto [left, width] = SectionRect ? SectionRect(section) : std::make_pair(0, 0);
        // A closed viewer has one pixel or less and gets no section; a frame drawn there would
        // show as a stray line.
        if (width <= 1)
            continue;
        QStyleOptionHeader option;
        option.initFrom(this);
        option.rect = QRect(left, 0, width, height());
        option.section = section;
        const bool receiving = Receiver && Receiver() == section;
        if (receiving) {
            option.state |= QStyle::State_MouseOver | QStyle::State_Sunken;
            option.palette.setColor(QPalette::Button, QColor(0x87, 0xCE, 0xEB)); // sky blue
            option.palette.setColor(QPalette::Window, QColor(0x87, 0xCE, 0xEB));
        }
        style()->drawControl(QStyle::CE_HeaderSection, &option, &painter, this);
        // Painted over the section as well, since a style is free to ignore the palette colours
        // set above. One pixel is left at the edges for the frame.
        if (receiving)
            painter.fillRect(option.rect.adjusted(1, 1, -1, -1), QColor(0x87, 0xCE, 0xEB));
        painter.setFont(bold);
        painter.setPen(palette().color(QPalette::ButtonText));
        painter.drawText(option.rect.adjusted(10, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft, SectionText(section));
    }
}

void THeaderControl1::mousePressEvent(QMouseEvent* event)
{
    if (!SectionRect || !OnSectionClick)
        return;
    const int x = int(event->position().x());
    // A click counts for the right viewer if that is open and the click lies at or beyond its left
    // edge. Everything else, the handle between the two included, goes to the left one.
    const auto [left, width] = SectionRect(1);
    OnSectionClick(width > 1 && x >= left ? 1 : 0);
}

void TFindDuplicatesForm::HeaderControl1SectionClick(int section)
{
    // A closed right panel (one pixel or less) never receives.
    receiver_ = section == 1 && RightViewPanel->isVisible() && RightViewPanel->width() > 1 ? 1 : 0;
    HeaderControl1->update();
}

QString TFindDuplicatesForm::ViewerFile(int panel) const
{
    const auto& manager = managers_[panel & 1];
    if (!manager)
        return {};
    // For a file inside an archive the name is taken from the reader, where ShowFileInViewer
    // marked it with this property; for others the manager is asked.
    if (reader::TCustomQuorReader* reader = manager->CurrentPanel(); reader && reader->property("archiveMember").toBool())
        return reader->FileName;
    return manager->GetCurrentFileName();
}

void TFindDuplicatesForm::ShowFileInViewer(const QString& fileName)
{
    // A group node has no file: the viewers keep what they show.
    if (fileName.isEmpty())
        return;
    QWidget* panel = receiver_ == 1 ? RightViewPanel : LeftViewPanel;
    auto& manager = managers_[receiver_ & 1];
    // A viewer is created when the first file is sent to it, so the right one costs nothing until
    // it is used.
    if (!manager) {
        manager = std::make_unique<reader::TQuorReadersManager>(this);
        manager->SetHidePDFNavigation(true);
        manager->SetPreviewMode(true);
        manager->LoadSettings();
    }
    // Opening the file anew would lose the place the user has reached in it.
    if (manager->GetCurrentFileName() == fileName)
        return;
    if (manager->parentWidget() != panel)
        manager->SetParent(panel);
    TFinderItem* item = itemOf(fileName);
    if (item && item->InArchive) {
        // Nothing outside the archive holds its bytes: the panel says so.
        manager->OpenFile(QString(), 0, -1);
        manager->OpenFile(fileName, 0, int(manager->Settings().size()) + 1);
        // The mark and the notice are set after the opening, as they belong to the reader that
        // became current through it.
        if (reader::TCustomQuorReader* reader = manager->CurrentPanel()) {
            reader->setProperty("archiveMember", true);
            reader->SetNotice(TranslateText(QStringLiteral("%1 is inside a compressed archive and cannot be shown"))
                                  .arg(fileName));
        }
    } else {
        manager->OpenFile(fileName, 0, -1);
    }
    HeaderControl1->update();
    TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("viewer")},
                           {QStringLiteral("panel"), receiver_},
                           {QStringLiteral("path"), fileName}});
}

// Closes what both viewers show, before files are moved or deleted. The names are collected before
// each closing, because the manager is asked for its current file and would no longer give it.
void TFindDuplicatesForm::ReleaseViewerFiles()
{
    QStringList released;
    for (auto& manager : managers_)
        if (manager && !manager->GetCurrentFileName().isEmpty()) {
            released << manager->GetCurrentFileName();
            manager->OpenFile(QString(), 0, -1);
        }
    HeaderControl1->update();
    if (!released.isEmpty())
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("viewers-released")},
                               {QStringLiteral("paths"), QJsonArray::fromStringList(released)}});
}

void TFindDuplicatesForm::focusChanged()
{
    const QModelIndex index = DuplicatesVirtualTreeView->currentIndex();
    auto* file = index.isValid()
                     ? reinterpret_cast<TFileItem*>(index.sibling(index.row(), 0).data(RoleItem).value<quintptr>())
                     : nullptr;
    currentFile_ = file ? file->Entry.FileName : QString();
    // Nothing is loaded for a viewer area too narrow to show it. splitterMoved catches up with
    // currentFile_ when the area is opened.
    if (ViewerPanel->width() > kSplitterMinSize)
        viewerTimer_->start();
}

void TFindDuplicatesForm::SetViewerPanelWidth(int width)
{
    // The sizes must add up to the room beside the handle to be taken as given.
    const int total = Splitter2->width() - Splitter2->handleWidth();
    // With 1000 pixels beside the handle, a wish for 900 is cut to 850, so that the tree keeps its
    // 150. If the window is narrower than that minimum, the inner max gives 0 and keeps the
    // clamp's limits in order.
    const int w = std::clamp(width, 0, std::max(0, total - kPanel2MinWidth));
    Splitter2->setSizes({total - w, w});
}

void TFindDuplicatesForm::ViewerPanelResize()
{
    // An open right panel takes half of the viewers' width.
    const QList<int> sizes = Splitter1->sizes();
    // A right panel the user has closed stays closed. For an open one an odd total leaves the
    // spare pixel at the left: 601 becomes 301 and 300.
    if (sizes.size() == 2 && sizes[1] > 1) {
        const int total = sizes[0] + sizes[1];
        Splitter1->setSizes({total - total / 2, total / 2});
    }
    HeaderControl1->update();
}

void TFindDuplicatesForm::splitterMoved()
{
    // The viewers opened from nothing show the current file.
    const int width = ViewerPanel->width();
    // Compares the width before and after the move, so the file is shown at the moment the limit
    // of 30 is crossed and not on each further step of the drag.
    if (lastViewerWidth_ <= kSplitterMinSize && width > kSplitterMinSize)
        ShowFileInViewer(currentFile_);
    lastViewerWidth_ = width;
    HeaderControl1->update();
}

// ---- CSV export ----------------------------------------------------------------------------

void TFindDuplicatesForm::ExportToCSVActUpdate() { ExportToCSVAct->setEnabled(!groups_.empty()); }

void TFindDuplicatesForm::CSVRows(QStringList& header, std::vector<QStringList>& rows) const
{
    // The rows come from the model, so the export has the column order, the sorting and the texts
    // of the tree. Groups hidden by the second tab are in the model as well and are exported too.
    header = QStringList{TranslateText(QStringLiteral("Duplicates group"))} + ColumnCaptions();
    rows.clear();
    const int columns = model_->columnCount();
    for (int g = 0; g < model_->rowCount(); ++g) {
        QStandardItem* group = model_->item(g);
        for (int r = 0; r < group->rowCount(); ++r) {
            QStringList row{group->text()};
            for (int c = 0; c < columns; ++c) {
                const QStandardItem* cell = group->child(r, c);
                row << (cell ? cell->text() : QString());
            }
            rows.push_back(row);
        }
    }
}

bool TFindDuplicatesForm::WriteCSV(const QString& fileName, QString& error) const
{
    QStringList header;
    std::vector<QStringList> rows;
    // Header and rows are complete in memory before the file is touched. On failure error holds
    // the system's text for the code, ready for the message.
    CSVRows(header, rows);
    int code = 0;
    if (WriteFileSafely(fileName, DuplicatesCSVBytes(header, rows, CSVListSeparator()), {}, &code))
        return true;
    error = SystemErrorText(code);
    return false;
}

namespace {

// The save dialog of the export (the prompter's save dialog offers PDF
// files): a driven answer when the window is driven, reported as the
// prompter reports its dialogs.
QString askCSVName(QWidget* window, const QString& title, const QString& proposed)
{
    // Stays empty on a cancel, on an unattended run without a prepared answer, and on an answer
    // other than OK. The caller takes an empty name as "do nothing".
    QString chosen;
    if (TWindowDriver::Unattended()) {
        const std::optional<TDrivenAnswer> driven = TWindowDriver::TakeAnswer();
        if (driven && driven->answer == mrOk && !driven->paths.isEmpty())
            chosen = driven->paths.front();
    } else {
        chosen = QFileDialog::getSaveFileName(window, title, proposed, TranslateText(QStringLiteral("CSV files (*.csv)")));
    }
    TWindowDriver::ReportMessage(QStringLiteral("save"), title, chosen, chosen.isEmpty() ? mrCancel : mrOk);
    return chosen;
}

} // namespace

void TFindDuplicatesForm::ExportToCSVActExecute()
{
    if (groups_.empty())
        return;
    TPrompter prompter(this);
    const QString proposed = lastCsvName_.isEmpty()
                                 ? QDir::current().filePath(TranslateText(QStringLiteral("duplicates")) + ".csv")
                                 : lastCsvName_;
    QString name = askCSVName(this, TranslateText(QStringLiteral("Export to CSV")), proposed);
    if (name.isEmpty())
        return;
    // Comes before the test for an existing file, so that the question is about the name that will
    // really be written: "list" is checked as "list.csv".
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".csv");
    if (QFileInfo::exists(name)
        && prompter.Ask(TPromptKind::Confirm, TranslateText(QStringLiteral("Please confirm")),
                        TranslateText(QStringLiteral("%1 already exists. Replace it?")).arg(name), mbYes | mbNo, mrNo,
                        {}, mrNo)
               != mrYes)
        return;
    // Proposed at the next export, even if the writing below fails, so the user need not enter the
    // name again.
    lastCsvName_ = name;
    QString error;
    if (!WriteCSV(name, error)) {
        prompter.Tell(TPromptKind::Error, TranslateText(QStringLiteral("Error")),
                      TranslateText(QStringLiteral("Cannot write %1: %2")).arg(name, error));
        return;
    }
    TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("output")}, {QStringLiteral("path"), name}});
}

// ---- selection scripts -----------------------------------------------------------------------

QString TFindDuplicatesForm::SelectionScriptTemplate(const QString& name)
{
    // Both values are given in one arg call, which fills the places in a single pass; a "%2"
    // inside the name would stay as it is.
    return QStringLiteral("function %1(%2) {\r\n\r\n}\r\n").arg(name, QStringLiteral("duplicates, options"));
}

void TFindDuplicatesForm::MatchSelectBtnClick()
{
    FillSelectionScriptsMenu();
    SelectByScripttPopupMenu->popup(MatchSelectBtn->mapToGlobal(QPoint(0, MatchSelectBtn->height())));
}

void TFindDuplicatesForm::FillSelectionScriptsMenu()
{
    // Filled at the first use and then kept. The callback in ManageSelectionScripts clears the
    // menu, which makes this function load the lists again.
    if (!SelectByScripttPopupMenu->actions().isEmpty())
        return;
    auto lists = LoadFunctionScriptsLists(QString::fromLatin1(FDSelecScriptsPrefix));
    AddScriptsToPopupMenu(
        SelectByScripttPopupMenu, -1, lists.get(), TranslateText(QStringLiteral("Manage dynamic selection scripts...")),
        false,
        [this](int k) {
            // The lists are local and gone when an item is chosen, so the slot does not use them.
            // It finds the item by its object name, such as "ScriptItem3", and passes on the name
            // kept in its tooltip.
            const QList<QAction*> items = SelectByScripttPopupMenu->actions();
            for (QAction* a : items)
                if (a->objectName() == QStringLiteral("ScriptItem%1").arg(k)) {
                    RunSelectionScript(a->toolTip());
                    return;
                }
        },
        [this] { ManageSelectionScripts(); });
}

namespace {

// The group's files as the script sees them: each file's Selected is its
// node's selection.
ComPtr<TBatchFilesList> MakeGroupFiles(const TFileGroup& group, const std::set<TFileItem*>& checked)
{
    TBatchFileArray batch;
    for (TFileItem* item : group) {
        TPDFInfoObj& info = item->Info();
        // The selection is written into the information objects that the window itself uses, and
        // the script changes it there. RunSelectionScript reads the flag back after the call and
        // then clears it.
        info.FileFlags = checked.count(item) ? uint8_t(info.FileFlags | TVeskAutomationFileSelectable::SelectedFlag)
                                             : uint8_t(info.FileFlags & ~TVeskAutomationFileSelectable::SelectedFlag);
        batch.push_back(item->Entry);
    }
    return ComPtr<TBatchFilesList>::adopt(new TBatchFilesList(batch, TBatchFilesList::TItemClass::Selectable));
}

} // namespace

void TFindDuplicatesForm::ManageSelectionScripts()
{
    // Shared with the closing callback below, which keeps the lists alive as long as the manager
    // may use them.
    auto lists = std::shared_ptr<TActiveScriptsListsEx>(LoadFunctionScriptsLists(QString::fromLatin1(FDSelecScriptsPrefix)));
    // The arguments refer to the file list after the callback has returned, so something has to
    // own it. Each new call replaces the one held here.
    auto keep = std::make_shared<ComPtr<TBatchFilesList>>();
    scripting::OpenFunctionScriptsManager(
        this, kHelpContext, lists.get(),
        [this, lists](scripting::TScriptManagerForm*) {
            // Rebuilt from the saved lists on next use.
            SelectByScripttPopupMenu->clear();
        },
        nullptr,
        [this, keep](int, std::vector<scripting::Variant>& args) {
            bool fromFocus = false;
            const int g = GetCurrentGroup(fromFocus);
            *keep = MakeGroupFiles(g >= 0 ? groups_[size_t(g)] : TFileGroup{}, checked_);
            args = {scripting::Variant::fromDispatch(keep->get()), scripting::Variant::fromString(QString())};
        },
        [](const QString& name, QString& language, QString& code) {
            language = QStringLiteral("JScript");
            code = SelectionScriptTemplate(name);
        });
}

// The group of the focused file if a file has the focus, else the first selected group row, else
// -1. fromFocus tells the two apart, because RunSelectionScript goes on to further selected groups
// in the second case alone.
int TFindDuplicatesForm::GetCurrentGroup(bool& fromFocus) const
{
    fromFocus = false;
    const QModelIndex focus = DuplicatesVirtualTreeView->currentIndex();
    if (focus.isValid() && focus.parent().isValid()) {
        fromFocus = true;
        return focus.parent().data(RoleGroup).toInt();
    }
    for (int g = 0; g < model_->rowCount(); ++g)
        if (DuplicatesVirtualTreeView->selectionModel()->isRowSelected(g, QModelIndex()))
            return model_->item(g)->data(RoleGroup).toInt();
    return -1;
}

// False means just that no function of this name exists. No current group, a cancelled parameter
// dialog and failures of the script return true; failures are shown to the user here.
bool TFindDuplicatesForm::RunSelectionScript(const QString& functionName)
{
    bool fromFocus = false;
    const int current = GetCurrentGroup(fromFocus);
    if (current < 0 || groups_.empty())
        return true;
    const auto lists = LoadFunctionScriptsLists(QString::fromLatin1(FDSelecScriptsPrefix));
    const int index = lists ? lists->IndexOfName(functionName) : -1;
    if (index < 0)
        return false;
    TPrompter prompter(this);
    QString options;
    {
        std::unique_ptr<scripting::TScriptExecuteHelper> paramsHelper;
        QString description;
        const QString function = DefaultScriptFunctionName(functionName);
        if (scripting::GetScriptFunctionParams(function, lists.get(), paramsHelper, description)) {
            scripting::TScriptInputParamsForm dialog(function, this, description);
            if (dialog.exec() != QDialog::Accepted)
                return true;
            const QString values = dialog.GetChangedValues();
            // The dialog gives the name and the values in one text. The script gets what follows
            // the first colon: "Pick:1,2" becomes "1,2", and later colons belong to the values.
            const qsizetype colon = values.indexOf(QLatin1Char(':'));
            options = colon < 0 ? QString() : values.mid(colon + 1);
        }
    }
    scripting::TScriptExecuteHelper helper(lists.get(), false, scripting::DefaultScriptCallTimeOut);
    // Groups in tree order: the current one, then (unless it came from the
    // focus) every later selected group.
    std::vector<int> order;
    for (int g = 0; g < model_->rowCount(); ++g)
        order.push_back(model_->item(g)->data(RoleGroup).toInt());
    const auto at = std::find(order.begin(), order.end(), current);
    std::vector<int> visit;
    // With groups 1 and 3 selected and no file in focus, current is 1 and both are visited. With a
    // file of group 2 in focus, group 2 is visited alone, whatever else is selected.
    for (auto it = at; it != order.end(); ++it) {
        const int row = int(it - order.begin());
        if (fromFocus ? *it == current
                      : DuplicatesVirtualTreeView->selectionModel()->isRowSelected(row, QModelIndex()))
            visit.push_back(*it);
        if (fromFocus)
            break;
    }
    lockControls(true);
    DuplicatesVirtualTreeView->setUpdatesEnabled(false);
    TProgressDialog dialog(this);
    dialog.SetTitle(TranslateText(QStringLiteral("Running dynamic select script")));
    dialog.SetMax(int(visit.size()));
    dialog.Execute();
    QStringList failed;
    // The results gather in this copy, and checked_ is replaced at the end. After a cancel the
    // groups already done keep their new checks and the rest keep the old ones.
    std::set<TFileItem*> checked = checked_;
    int done = 0;
    for (int g : visit) {
        if (dialog.HasUserCancelled())
            break;
        dialog.SetPosition(done++);
        dialog.SetTextLine1(TranslateText(QStringLiteral("Group")) + QLatin1Char(' ') + QString::number(g));
        TWindowDriver::ReportProgress(this, QStringLiteral("Running dynamic select script"), done, int(visit.size()));
        const TFileGroup& group = groups_[size_t(g)];
        ComPtr<TBatchFilesList> files = MakeGroupFiles(group, checked);
        scripting::Variant result;
        const bool ok = helper.CallFunction(
            index, {scripting::Variant::fromDispatch(files.get()), scripting::Variant::fromString(options)}, result);
        // Just a Boolean true makes the script's selection count. A script that returns nothing, a
        // number or false leaves the checks of its group as they were.
        const scripting::Variant& value = result.deref();
        if (!ok) {
            // A failure, an exception or the time-out: the group stays as it was.
            failed << QStringLiteral("%1 %2: %3")
                          .arg(TranslateText(QStringLiteral("Group")))
                          .arg(g)
                          .arg(helper.LastError.isEmpty() ? TranslateText(QStringLiteral("the script failed"))
                                                          : helper.LastError);
        } else if (value.type() == scripting::VarType::Bool && value.boolValue()) {
            for (TFileItem* item : group) {
                TPDFInfoObj& info = item->Info();
                if (info.FileFlags & TVeskAutomationFileSelectable::SelectedFlag)
                    checked.insert(item);
                else
                    checked.erase(item);
            }
        }
        // Done after failures as well, so the flag does not linger in the information objects.
        for (TFileItem* item : group)
            item->Info().FileFlags &= uint8_t(~TVeskAutomationFileSelectable::SelectedFlag);
    }
    DuplicatesVirtualTreeView->setUpdatesEnabled(true);
    lockControls(false);
    // After the rebuild this index points into a model that no longer exists, so it is asked just
    // whether there was a focus. The file name is copied because the rebuild moves the focus and
    // can change currentFile_.
    const QModelIndex focus = DuplicatesVirtualTreeView->currentIndex();
    const QString focusFile = currentFile_;
    checked_ = checked;
    rebuildTree();
    // The focus stays where the person left it.
    if (TFinderItem* item = itemOf(focusFile); item && focus.isValid())
        for (int g = 0; g < model_->rowCount(); ++g)
            for (int r = 0; r < model_->item(g)->rowCount(); ++r)
                if (reinterpret_cast<TFileItem*>(model_->item(g)->child(r)->data(RoleItem).value<quintptr>()) == item)
                    DuplicatesVirtualTreeView->selectionModel()->setCurrentIndex(model_->item(g)->child(r)->index(),
                                                                                 QItemSelectionModel::NoUpdate);
    if (!failed.isEmpty())
        prompter.Tell(TPromptKind::Warning, TranslateText(QStringLiteral("Find duplicates")),
                      TranslateText(QStringLiteral("The selection script %1 failed; these groups were left as they were:"))
                              .arg(functionName)
                          + QLatin1Char('\n') + failed.join(QLatin1Char('\n')));
    updateActions();
    return true;
}

int RunFindDuplicatesJob(TBatchFileArray& files, int icon)
{
    auto form = std::make_unique<TFindDuplicatesForm>();
    form->setProperty("IconNumber", icon);
    // With no usable name the window is not shown and the job ends with 1; otherwise the result is
    // that of the tool window.
    if (!form->SetFiles(files))
        return 1;
    return ExecToolWindow(form.get(), [] { return false; });
}

} // namespace tessivo::findduplicates
