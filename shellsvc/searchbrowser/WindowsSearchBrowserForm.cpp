/*
 * Shows the files of a search index in a window, with folders, file types and filters at the left,
 * result rows in the middle and a preview at the right. StartQuery turns the chosen types, folder,
 * search text and checked filters into background queries, whose answers reach firstRowsDone and
 * resultsDone; these put a recordset in place and tell the model. Both views share that model,
 * which asks the form for row data, read on demand and kept in RowCache. Generation stamps let the
 * answer of a replaced query be dropped. While fillingTree_ is set, changes made by code start no
 * query.
 */
#include "shellsvc/searchbrowser/WindowsSearchBrowserForm.h"

#include "core/base/Messages.h"
#include "core/ui/Dialogs.h"
#include "core/shell/FileAssociationIcons.h"
#include "core/shell/ShellFunctions.h"
#include "core/ui/Prompter.h"
#include "core/ui/ShadeControlOverlay.h"
#include "core/ui/WindowDriver.h"
#include "platform/propsys/PropertyCatalogue.h"
#include "reader/hosts/HostPreview.h"
#include "shellsvc/searchindex/IndexColumns.h"
#include "shellsvc/thumbpool/ThumbnailPool.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDesktopServices>
#include <QEventLoop>
#include <QMouseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>

#include "platform/com/ComLoader.h"
#include "platform/com/ComPtr.h"
#include "platform/shell/HandlerLookup.h"
#include "platform/shell/ShellData.h"
#include "platform/shell/ShellInterfaces.h"
#include "platform/shell/ShellMenu.h"
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <numeric>

namespace tessivo::searchbrowser {

using namespace tessivo::searchindex;

namespace {

// One number per kind of query for generations_.Stamp, so that starting a new result query does
// not make a running folders or file types query look out of date.
constexpr int kTaskFileTypes = 1, kTaskFolders = 2, kTaskResults = 3, kTaskFirstRows = 4;
// Serves twice: nodeOfPath takes it as another name for the root, and the search cue shows it
// while the tree has no root yet.
const QString kIndexRoot = QStringLiteral("Index");

QString tx(const char* text) { return TranslateText(QString::fromUtf8(text)); }

// The folder path a tree node stands for: "" for the root, "/a/b" otherwise.
QString nodePath(const QTreeWidgetItem* item) { return item ? item->data(0, Qt::UserRole).toString() : QString(); }

// Either sign is enough: "/a/run.SH" counts by its lowered suffix whatever its permissions are,
// "/a/tool" by its execute bit. Folders usually carry that bit too, hence the isFile test before
// it.
bool isExecutableType(const QString& path)
{
    const QFileInfo info(path);
    static const QStringList kTypes = {"desktop", "sh", "bash", "run", "bin", "appimage", "py", "pl", "exe", "bat",
                                       "cmd", "com", "jar"};
    return kTypes.contains(info.suffix().toLower()) || (info.isFile() && info.isExecutable());
}

} // namespace

// Columns the index computes itself get their type from their kind, the others from the property
// catalogue; a property found in neither stays unknown. The file time type matters most to the
// callers: filterCondition turns such a value into a range of a day, and SortByColumn compares it
// as a time.
int PropertyValueType(const QString& property)
{
    if (const TIndexColumn* column = FindIndexColumn(property)) {
        if (column->source != TColumnSource::Prop) {
            switch (column->kind) {
            case TColumnKind::Date: return kValueTypeFileTime;
            case TColumnKind::Integer: return 21; // VT_UI8
            default: return 31;                   // VT_LPWSTR
            }
        }
        if (const auto info = platform::propsys::findByName(column->name))
            return info->type == VT_EMPTY ? kValueTypeUnknown : int(info->type);
    }
    return kValueTypeUnknown;
}

// --- the rows model --------------------------------------------------------------------

TBrowserRowsModel::TBrowserRowsModel(TWindowsSearchBrowserForm* form) : QAbstractTableModel(form), form_(form) {}

// The table is flat, so a valid parent has no rows; without this the views would look for rows
// below each cell.
int TBrowserRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

// One more than the form's columns, because column 0 holds the row number. Model column n
// therefore shows Columns[n - 1], a shift that the sort and filter code makes too.
int TBrowserRowsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(form_->Columns.size()) + 1;
}

// Turns a row as shown into a row of the recordset. An empty order_ means that both are the same,
// and the number then passes through unchecked; GetRowData does the range check. With an order, a
// row outside it gives -1.
int TBrowserRowsModel::SourceRow(int viewRow) const
{
    return order_.empty() ? viewRow : (viewRow >= 0 && viewRow < int(order_.size()) ? order_[viewRow] : -1);
}

// The way back from SourceRow. With order_ {2, 0, 1}, inverse_ is {1, 2, 0}: source row 2 is shown
// in view row 0.
int TBrowserRowsModel::ViewRow(int sourceRow) const
{
    return inverse_.empty() ? sourceRow : (sourceRow >= 0 && sourceRow < int(inverse_.size()) ? inverse_[sourceRow] : -1);
}

// Starts a new list in the query's own order. A model reset makes the views drop selection and
// current row, so this is for rows that have nothing to do with the ones before.
void TBrowserRowsModel::Reset(int rows)
{
    beginResetModel();
    rows_ = rows;
    order_.clear();
    inverse_.clear();
    endResetModel();
}

// Lets a longer list take the place of its own first rows without losing selection or scroll
// position. It relies on the old rows standing at the same places in the new list. With fewer
// rows, or after a sort, that does not hold and the model is reset instead.
void TBrowserRowsModel::Grow(int rows)
{
    if (rows < rows_ || !order_.empty()) {
        Reset(rows);
        return;
    }
    const int before = rows_;
    if (rows > before) {
        // The last row is inclusive: growing from 100 to 5000 rows inserts 100 to 4999. rows_ may
        // change only between the begin and end calls, or the views' own counts go wrong.
        beginInsertRows({}, before, rows - 1);
        rows_ = rows;
        endInsertRows();
    }
    // The old rows keep their places, but their values now come from another recordset, so the
    // views have to ask for them again.
    if (before > 0)
        emit dataChanged(index(0, 0), index(before - 1, columnCount() - 1));
}

// order[i] is the source row to show in view row i. It must be a permutation of the source rows,
// since its values are used as indexes into inverse_.
void TBrowserRowsModel::Reorder(std::vector<int> order)
{
    emit layoutAboutToBeChanged();
    // Selection and current row live in persistent indexes. Their source rows are noted while
    // SourceRow still uses the old order, then each index is moved to the view row where its
    // source row ends up. Done after the new order is set, the selection would stay at its place
    // on the screen and mean other files.
    const QModelIndexList before = persistentIndexList();
    std::vector<int> sources;
    for (const QModelIndex& i : before)
        sources.push_back(SourceRow(i.row()));
    order_ = std::move(order);
    inverse_.assign(order_.size(), -1);
    for (int i = 0; i < int(order_.size()); ++i)
        inverse_[order_[i]] = i;
    QModelIndexList after;
    for (size_t i = 0; i < sources.size(); ++i)
        after << index(ViewRow(sources[i]), before[int(i)].column());
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

// Makes the views ask anew for captions, cells and sizes. Unlike Reset it leaves rows_ and the
// order alone, so a sorted list stays sorted.
void TBrowserRowsModel::ColumnsChanged()
{
    beginResetModel();
    endResetModel();
}

// Takes a source row, since that is what data hands to the thumbnail list as user data; the row
// may have moved through a sort before its thumbnail is ready.
void TBrowserRowsModel::RowChanged(int sourceRow)
{
    const int r = ViewRow(sourceRow);
    if (r >= 0)
        emit dataChanged(index(r, 0), index(r, columnCount() - 1));
}

QVariant TBrowserRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_)
        return {};
    const int row = SourceRow(index.row());
    // The number comes from the view row, so it counts 1, 2, 3 down the screen whatever the sort.
    // Roles not answered here go on below, which is how the number cell gets its file icon.
    if (index.column() == 0) {
        if (role == Qt::DisplayRole)
            return QString::number(index.row() + 1);
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
        if (role == Qt::BackgroundRole)
            return QApplication::palette().button();
    }
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::DecorationRole) {
        const QStringList values = form_->GetRowData(row);
        if (role == Qt::ToolTipRole)
            return values.isEmpty() ? QVariant() : QVariant(values.last());
        if (role == Qt::DecorationRole) {
            // A negative index means that there is no picture yet, and the cell falls through to
            // the file type icon. When the thumbnail arrives, OnThumbnailAdded calls RowChanged
            // and the view asks again.
            if (Thumbnails && index.column() == 1 && form_->thumbnails_ && !values.isEmpty()) {
                const int image = form_->thumbnails_->GetThumbnailIndex(values.last(), row);
                if (image >= 0)
                    return QPixmap::fromImage(form_->thumbnails_->Image(image));
            }
            // The details view carries the icon in the number column, the icon views in the name
            // column they display. The first value gives the suffix, so "report.pdf" is looked up
            // as "*.pdf".
            if ((index.column() == 0 || (Thumbnails && index.column() == 1)) && form_->icons_ && !values.isEmpty()) {
                const QString suffix = QFileInfo(values.value(0)).suffix();
                const int icon = form_->icons_->GetIconIndex(QStringLiteral("*.") + suffix);
                return form_->icons_->SystemImages().Icon(icon);
            }
            return {};
        }
        if (index.column() == 0)
            return {};
        if (Tiles && index.column() == 1) {
            // Name, then sub-items 2 to 6, one line each.
            QStringList lines;
            // The last value is the file path and is left out. Two result columns make three
            // values and so two lines; with eight columns the limit of five applies.
            for (int c = 0; c < std::min<int>(5, int(values.size()) - 1); ++c)
                lines << values.value(c);
            return lines.join(QLatin1Char('\n'));
        }
        return values.value(index.column() - 1);
    }
    if (role == Qt::BackgroundRole) {
        // Odd rows a shade darker than the window colour.
        return index.row() % 2 ? QBrush(QApplication::palette().window().color().darker(115)) : QBrush(Qt::white);
    }
    return {};
}

QVariant TBrowserRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Section 0, the row number, has no caption. Section n describes Columns[n - 1], and its
    // tooltip names the property behind the caption.
    if (orientation != Qt::Horizontal || section <= 0 || section > int(form_->Columns.size()))
        return {};
    const TResultColumn& c = form_->Columns[size_t(section - 1)];
    if (role == Qt::DisplayRole)
        return c.Caption;
    if (role == Qt::ToolTipRole)
        return c.Property;
    return {};
}

Qt::ItemFlags TBrowserRowsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags; // the list takes no drops
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QStringList TBrowserRowsModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

// Gives the dragged rows as file URLs. Rows whose file is gone are left out, and a file that may
// run a program is asked about first, so a prompt can open while the drag is starting.
QMimeData* TBrowserRowsModel::mimeData(const QModelIndexList& indexes) const
{
    QList<QUrl> urls;
    QList<int> seen;
    for (const QModelIndex& i : indexes) {
        // A selected row brings one index per column, and without this its file would be added,
        // and asked about, several times.
        if (seen.contains(i.row()))
            continue;
        seen << i.row();
        const QString path = form_->RowFilePath(SourceRow(i.row()));
        if (!path.isEmpty() && QFileInfo::exists(path) && form_->confirmExecutable(path))
            urls << QUrl::fromLocalFile(path);
    }
    // Without data the view starts no drag at all, which is right when no row is left.
    if (urls.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// --- the window ------------------------------------------------------------------------------

TWindowsSearchBrowserForm::TWindowsSearchBrowserForm(QWidget* parent, bool mainWindow) : QWidget(parent)
{
    setObjectName(QStringLiteral("WindowsSearchBrowser"));
    // Three shapes: embedded in a parent, a window of its own with title buttons, or the program's
    // main window, which keeps Qt's default flags.
    if (parent && !mainWindow)
        setWindowFlags(Qt::Widget);
    else if (!mainWindow)
        setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint
                       | Qt::WindowCloseButtonHint);
    setWindowTitle(TranslateText(QStringLiteral("PDF-Tessivo Search Index Browser")));
    icons_ = std::make_unique<TFileAssociationIcons>();
    // The "Computer" icon of the index's root, from the icon theme.
    icons_->AddIconIndex(QStringLiteral("DBIndex"), icons_->SystemImages().IndexOfIcon(QStringLiteral("computer")));
    // The thumbnails and the model have to exist before createControls, which attaches the views
    // to the model, and before SetResultColumns, which resizes the header sections the model
    // provides.
    thumbnails_ = new shellsvc::TShellFileThumbnailImageList(256, 256, this);
    model_ = new TBrowserRowsModel(this);
    connect(thumbnails_, &shellsvc::TShellFileThumbnailImageList::OnThumbnailAdded, this,
            [this](int, const QVariant& userData) { model_->RowChanged(userData.toInt()); });
    createControls();
    SetResultColumns({TranslateText(QStringLiteral("Filename")) + QStringLiteral("=System.ItemNameDisplay"),
                      TranslateText(QStringLiteral("Gather Date")) + QStringLiteral("=System.Search.GatherTime")});
    // 99% of the screen's width, 80% of its height.
    if (!parent) {
        const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            // With an available area of 1920 by 1080 the window becomes 1900 by 864 and is placed
            // at 10, 108 within it. The division is done last, in whole numbers.
            const QRect area = screen->availableGeometry();
            resize(area.width() * 99 / 100, area.height() * 80 / 100);
            move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
        }
    }
}

TWindowsSearchBrowserForm::~TWindowsSearchBrowserForm()
{
    // Comes first, because the callbacks and overlays of running tasks reach into the form.
    stopTasks();
    // The views ask for rows and captions while they hide: before the
    // window's own state goes.
    hide();
    // The model is a child object and outlives the form's own members, which it reads through
    // form_. Without a model the views cannot ask it for anything during the rest of the
    // destruction.
    FilesListIconsView->setModel(nullptr);
    FilesListView->setModel(nullptr);
    thumbnails_->Clear();
    recordset_.reset();
}

// Builds the widgets first and connects them last, so that setting up initial states, such as the
// checked view buttons, runs no handler. The preview itself is not made here but when its panel is
// wide enough and something asks for it.
void TWindowsSearchBrowserForm::createControls()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    outer->addWidget(Splitter1, 1);

    // Left: folders, file types, filters.
    leftPanel_ = new QWidget(Splitter1);
    leftPanel_->setObjectName(QStringLiteral("LeftPanel"));
    auto* leftLayout = new QVBoxLayout(leftPanel_);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    LeftPageControl = new QTabWidget(leftPanel_);
    LeftPageControl->setObjectName(QStringLiteral("LeftPageControl"));
    leftLayout->addWidget(LeftPageControl);

    auto* foldersPage = new QWidget;
    foldersPage->setObjectName(QStringLiteral("FoldersTabSheet"));
    auto* fl = new QVBoxLayout(foldersPage);
    fl->setContentsMargins(2, 2, 2, 2);
    FoldersListSelector = new QComboBox(foldersPage);
    FoldersListSelector->setObjectName(QStringLiteral("FoldersListSelector"));
    FoldersTree = new QTreeWidget(foldersPage);
    FoldersTree->setObjectName(QStringLiteral("FoldersTree"));
    FoldersTree->setHeaderHidden(true);
    FoldersTree->setIndentation(18);
    fl->addWidget(FoldersListSelector);
    fl->addWidget(FoldersTree, 1);
    LeftPageControl->addTab(foldersPage, TranslateText(QStringLiteral("Folders")));

    FileTypesPanel = new QWidget;
    FileTypesPanel->setObjectName(QStringLiteral("FileTypesPanel"));
    auto* tl = new QVBoxLayout(FileTypesPanel);
    tl->setContentsMargins(2, 2, 2, 2);
    auto* typesRow = new QHBoxLayout;
    FileTypesExtsEdit = new QLineEdit(FileTypesPanel);
    FileTypesExtsEdit->setObjectName(QStringLiteral("FileTypesExtsEdit"));
    ApplyFileTypesButton = new QPushButton(TranslateText(QStringLiteral("Apply")), FileTypesPanel);
    ApplyFileTypesButton->setObjectName(QStringLiteral("ApplyFileTypesButton"));
    ApplyFileTypesButton->setEnabled(false);
    typesRow->addWidget(FileTypesExtsEdit, 1);
    typesRow->addWidget(ApplyFileTypesButton);
    FileTypesCheckList = new QListWidget(FileTypesPanel);
    FileTypesCheckList->setObjectName(QStringLiteral("FileTypesCheckList"));
    tl->addLayout(typesRow);
    tl->addWidget(FileTypesCheckList, 1);
    LeftPageControl->addTab(FileTypesPanel, TranslateText(QStringLiteral("File types")));

    FiltersTree = new QTreeWidget;
    FiltersTree->setObjectName(QStringLiteral("FiltersTree"));
    FiltersTree->setHeaderHidden(true);
    LeftPageControl->addTab(FiltersTree, TranslateText(QStringLiteral("Filters")));

    // On the tab row, beside the tabs, only while the folders page shows.
    SubFolders = new QCheckBox(TranslateText(QStringLiteral("Subfolders")), LeftPageControl);
    SubFolders->setObjectName(QStringLiteral("SubFolders"));
    LeftPageControl->setCornerWidget(SubFolders, Qt::TopRightCorner);

    // Middle: toolbar, search box, the two views.
    auto* middle = new QWidget(Splitter1);
    middle->setObjectName(QStringLiteral("MiddlePanel"));
    auto* ml = new QVBoxLayout(middle);
    ml->setContentsMargins(0, 0, 0, 0);
    ml->setSpacing(2);
    ToolbarPanel = new QWidget(middle);
    ToolbarPanel->setObjectName(QStringLiteral("ToolbarPanel"));
    auto* tbl = new QHBoxLayout(ToolbarPanel);
    tbl->setContentsMargins(2, 2, 2, 2);
    ToolBar1 = new QWidget(ToolbarPanel);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    auto* bl = new QHBoxLayout(ToolBar1);
    bl->setContentsMargins(0, 0, 0, 0);
    auto makeButton = [&](const char* name, const QString& hint, const char* icon) {
        auto* b = new QToolButton(ToolBar1);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(hint);
        b->setIcon(QIcon::fromTheme(QString::fromLatin1(icon)));
        b->setAutoRaise(true);
        bl->addWidget(b);
        return b;
    };
    ExpandCollapseBtn = makeButton("ExpandCollapseBtn", tx("Collapse"), "go-previous");
    ReportViewToolButton = makeButton("ReportViewToolButton", tx("Details"), "view-list-details");
    // Both view buttons start checked. switchViews looks at this one first, so the list opens with
    // details, and unchecking it leads to large icons because the other is still checked.
    ReportViewToolButton->setCheckable(true);
    ReportViewToolButton->setChecked(true);
    IconViewToolButton = makeButton("IconViewToolButton", tx("Large icons"), "view-list-icons");
    IconViewToolButton->setCheckable(true);
    IconViewToolButton->setChecked(true);
    SearchEditBox = new QLineEdit(ToolbarPanel);
    SearchEditBox->setObjectName(QStringLiteral("SearchEditBox"));
    SearchEditBox->setContextMenuPolicy(Qt::CustomContextMenu);
    tbl->addWidget(ToolBar1);
    tbl->addWidget(SearchEditBox, 1);
    ml->addWidget(ToolbarPanel);

    FilesListView = new QTreeView(middle);
    FilesListView->setObjectName(QStringLiteral("FilesListView"));
    FilesListView->setRootIsDecorated(false);
    FilesListView->setUniformRowHeights(true);
    FilesListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FilesListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    FilesListView->setDragEnabled(true);
    FilesListView->setAcceptDrops(false);
    FilesListView->setDragDropMode(QAbstractItemView::DragOnly);
    FilesListView->setContextMenuPolicy(Qt::CustomContextMenu);
    FilesListView->setModel(model_);
    FilesListView->header()->setSectionsClickable(true);
    FilesListView->header()->setSortIndicatorShown(true);
    // No column is marked until StartQuery has settled the order.
    FilesListView->header()->setSortIndicator(-1, Qt::AscendingOrder);
    FilesListView->header()->setStretchLastSection(false);
    ml->addWidget(FilesListView, 1);

    FilesListIconsView = new QListView(middle);
    FilesListIconsView->setObjectName(QStringLiteral("FilesListIconsView"));
    FilesListIconsView->setViewMode(QListView::IconMode);
    FilesListIconsView->setResizeMode(QListView::Adjust);
    FilesListIconsView->setMovement(QListView::Static);
    FilesListIconsView->setUniformItemSizes(true);
    FilesListIconsView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FilesListIconsView->setDragEnabled(true);
    FilesListIconsView->setAcceptDrops(false);
    FilesListIconsView->setDragDropMode(QAbstractItemView::DragOnly);
    FilesListIconsView->setContextMenuPolicy(Qt::CustomContextMenu);
    FilesListIconsView->setModel(model_);
    // The icon view shows a single column, and column 0 is just the row number.
    FilesListIconsView->setModelColumn(1);
    // With one selection for both views, the code can read FilesListView's selection whichever
    // view is visible, and a choice survives in both. It has to follow setModel, which gives a
    // view a new selection model of its own.
    FilesListIconsView->setSelectionModel(FilesListView->selectionModel());
    FilesListIconsView->hide();
    ml->addWidget(FilesListIconsView, 1);

    RightPreviewPanel = new QWidget(Splitter1);
    RightPreviewPanel->setObjectName(QStringLiteral("RightPreviewPanel"));
    auto* pl = new QVBoxLayout(RightPreviewPanel);
    pl->setContentsMargins(0, 0, 0, 0);
    previewNote_ = new QLabel(RightPreviewPanel);
    previewNote_->setObjectName(QStringLiteral("PreviewNote"));
    previewNote_->setAlignment(Qt::AlignCenter);
    previewNote_->setWordWrap(true);
    previewNote_->hide();
    pl->addWidget(previewNote_);

    // The left panel keeps its width when the window grows; the gain goes to the list and the
    // preview at 3 to 2.
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 3);
    Splitter1->setStretchFactor(2, 2);
    Splitter1->setSizes({leftWidth_, 700, 400});

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel1 = new QLabel(StatusBar1);
    StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
    StatusPanel2 = new QLabel(StatusBar1);
    StatusPanel2->setObjectName(QStringLiteral("StatusPanel2"));
    StatusBar1->addWidget(StatusPanel1, 1);
    StatusBar1->addPermanentWidget(StatusPanel2);
    outer->addWidget(StatusBar1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Single shot and restarted by each selection change, so it fires once the selection has
    // rested for the interval.
    Timer1->setSingleShot(true);
    Timer1->setInterval(kPreviewDelayMs);
    AutoHidePanelsTimer = new QTimer(this);
    AutoHidePanelsTimer->setObjectName(QStringLiteral("AutoHidePanelsTimer"));
    AutoHidePanelsTimer->setInterval(kAutoHideMs);

    // Wiring.
    connect(FoldersTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item, QTreeWidgetItem*) { folderNodeChosen(item); });
    // The root keeps its own icon, so it is passed over here and in the handler for collapsing;
    // the folders below it switch between open and closed.
    connect(FoldersTree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (item != FoldersTree->topLevelItem(0))
            item->setIcon(0, icons_->SystemImages().Icon(icons_->OpenFolderIcon));
    });
    connect(FoldersTree, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        if (item != FoldersTree->topLevelItem(0))
            item->setIcon(0, icons_->SystemImages().Icon(icons_->ClosedFolderIcon));
    });
    connect(FoldersListSelector, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index) { folderEntryChosen(index); });
    connect(SubFolders, &QCheckBox::toggled, this, [this] { StartQuery(CurrentFolder, QString(), true); });
    connect(LeftPageControl, &QTabWidget::currentChanged, this,
            [this](int page) { SubFolders->setVisible(page == 0); });
    connect(FileTypesCheckList, &QListWidget::itemChanged, this, [this] { fileTypeChecked(); });
    // textEdited comes with typing and not with setText, so fillFileTypesList can write into the
    // box without ending up here.
    connect(FileTypesExtsEdit, &QLineEdit::textEdited, this, [this] { fileTypesTyped(); });
    connect(FileTypesExtsEdit, &QLineEdit::editingFinished, this, [this] { takeTypedTypes(); });
    // The typed text must become SelectedFileTypes before ApplyFileTypes reads them. Return also
    // raises editingFinished, which takes the text a second time with the same result, as it is
    // normalised by then.
    connect(FileTypesExtsEdit, &QLineEdit::returnPressed, this, [this] {
        takeTypedTypes();
        ApplyFileTypes();
    });
    connect(ApplyFileTypesButton, &QPushButton::clicked, this, [this] { ApplyFileTypes(); });
    // A top node stands for a column and loads its values when first opened; value nodes have
    // nothing to load.
    connect(FiltersTree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (!item->parent())
            expandFilter(item);
    });
    // Only a value's check mark changes the query, and only when a person sets it. The search text
    // goes along if a search is showing, so that filtering narrows that search and not the whole
    // folder.
    connect(FiltersTree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        if (item->parent() && !fillingTree_)
            StartQuery(CurrentFolder, UserQuery ? SearchEditBox->text() : QString(), false);
    });
    connect(FilesListView->header(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (section > 0)
            SortByColumn(section);
    });
    connect(FilesListView, &QAbstractItemView::doubleClicked, this, [this] { openSelection(); });
    connect(FilesListIconsView, &QAbstractItemView::doubleClicked, this, [this] { openSelection(); });
    connect(FilesListView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });
    connect(FilesListView->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { selectionChanged(); });
    connect(FilesListView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { showContextMenu(at, FilesListView); });
    connect(FilesListIconsView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { showContextMenu(at, FilesListIconsView); });
    connect(SearchEditBox, &QWidget::customContextMenuRequested, this,
            [this] { ShowEditContextMenu(SearchEditBox, false); });
    connect(ReportViewToolButton, &QToolButton::toggled, this, [this] { switchViews(); });
    connect(IconViewToolButton, &QToolButton::toggled, this, [this] { switchViews(); });
    connect(ExpandCollapseBtn, &QToolButton::clicked, this, [this] { toggleLeftPanel(); });
    connect(Timer1, &QTimer::timeout, this, [this] { showPreview(); });
    connect(AutoHidePanelsTimer, &QTimer::timeout, this, [this] { autoHideTick(); });
    // Dragging the splitter can close the preview panel or open it again, and the preview is
    // deleted or made to match.
    connect(Splitter1, &QSplitter::splitterMoved, this, [this] { ensurePreview(); });
    SearchEditBox->installEventFilter(this);
    FilesListView->installEventFilter(this);
    FilesListIconsView->installEventFilter(this);
    FileTypesCheckList->installEventFilter(this);
    FoldersTree->viewport()->installEventFilter(this);
}

// Takes entries such as "Title=System.Title", split at the first equals sign; an entry without one
// is skipped. It starts no query, so values for the new columns come with the next StartQuery.
// Setting sortColumn_ to 0 makes that query go back to ordering by name.
void TWindowsSearchBrowserForm::SetResultColumns(const QStringList& captionEqualsProperty)
{
    Columns.clear();
    ResultColumns.clear();
    const QFontMetrics metrics(font());
    for (const QString& pair : captionEqualsProperty) {
        const int eq = int(pair.indexOf(QLatin1Char('=')));
        if (eq < 0)
            continue;
        TResultColumn c;
        c.Caption = pair.left(eq);
        c.Property = pair.mid(eq + 1).trimmed();
        c.ValueType = PropertyValueType(c.Property);
        // Room for the caption and the sort mark, but at least 200: a caption 100 wide gets 200,
        // one 180 wide gets 230.
        c.Width = std::max(200, metrics.horizontalAdvance(c.Caption) + 50);
        Columns.push_back(c);
        ResultColumns << c.Property;
    }
    sortColumn_ = 0;
    // The header takes its sections from the model, so the model must announce the new columns
    // before their widths can be set.
    model_->ColumnsChanged();
    FilesListView->header()->setSectionResizeMode(0, QHeaderView::Fixed);
    FilesListView->header()->resizeSection(0, 60);
    for (size_t i = 0; i < Columns.size(); ++i)
        FilesListView->header()->resizeSection(int(i) + 1, Columns[i].Width);
}

void TWindowsSearchBrowserForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!firstShown_) {
        // Set before the call is queued, so that hiding and showing the window again does not load
        // everything a second time.
        firstShown_ = true;
        // After the window is on the screen.
        QMetaObject::invokeMethod(this, [this] { firstShow(); }, Qt::QueuedConnection);
    }
}

void TWindowsSearchBrowserForm::firstShow()
{
    // A filled tree means that something else has loaded the window already.
    if (FoldersTree->topLevelItemCount() > 0)
        return;
    // A relative start path is dropped. A folder gets a closing slash because foldersDone takes
    // the folder part of the path: "/docs/" gives "/docs", while "/docs" would give "/".
    if (!StartPath.isEmpty()) {
        const QFileInfo info(StartPath);
        if (!info.isAbsolute())
            StartPath.clear();
        else if (info.isDir() && !StartPath.endsWith(QLatin1Char('/')))
            StartPath += QLatin1Char('/');
    }
    startFileTypesTask();
    FilesListView->setFocus();
    // PDF files are preselected. fileTypesDone takes this back if the index turns out to hold none
    // and nothing else was chosen.
    if (!SelectedFileTypes.contains(QStringLiteral(".pdf")))
        SelectedFileTypes << QStringLiteral(".pdf");
    SelectedFileTypes.sort();
    FileTypesExtsEdit->setText(SelectedFileTypes.join(QStringLiteral(", ")));
    startFoldersTask();
    // With a start path the query waits for foldersDone, which knows whether that folder is in the
    // index. Starting one here as well would read the whole index for nothing.
    if (StartPath.isEmpty())
        StartQuery(QString(), QString(), true);
}

// --- tasks -------------------------------------------------------------------------------------

void TWindowsSearchBrowserForm::startFileTypesTask()
{
    // The running query is replaced, not joined. Should its answer still arrive, the generation
    // check in fileTypesDone drops it.
    if (FileTypesTask)
        CancelQueryTask(FileTypesTask);
    IndexedFileTypes.clear();
    auto task = NewFileTypesTask();
    task->DatabasePath = DatabasePath;
    generations_.Stamp(*task, kTaskFileTypes);
    task->Overlay = new TShadeControlOverlay(FileTypesPanel, FileTypesCheckList, nullptr, QString());
    FileTypesTask = task;
    // Called when the task is completely set up and not yet running; the other tasks that offer
    // this hook do it at the same point.
    if (TaskHook)
        TaskHook(*task);
    StartQueryTask(task, this, [this](const TQueryTaskPtr& t) { fileTypesDone(t); });
}

void TWindowsSearchBrowserForm::fileTypesDone(const TQueryTaskPtr& t)
{
    // The member is cleared only if it still holds this task, so a late answer does not forget the
    // newer query. The overlay belongs to the task itself and goes in either case, before the test
    // for an outdated answer.
    auto task = std::static_pointer_cast<TGetIndexedFileTypesListTask>(t);
    if (task == FileTypesTask)
        FileTypesTask.reset();
    if (task->Overlay)
        task->Overlay->deleteLater();
    if (task->Cancelled || !generations_.IsCurrent(*task))
        return;
    IndexedFileTypes = task->FileTypes;
    // Only the untouched preselection is withdrawn; a selection with other types in it stays as
    // chosen even if the index lacks them.
    if (!IndexedFileTypes.contains(QStringLiteral(".pdf"), Qt::CaseInsensitive)
        && SelectedFileTypes == QStringList{QStringLiteral(".pdf")})
        SelectedFileTypes.clear();
    fillFileTypesList();
    emit FileTypesReady();
}

// Rebuilds the check list with the selected types first and the others sorted after them: with
// .doc, .pdf and .txt in the index and .pdf selected, the order is .pdf, .doc, .txt. fillingTree_
// is needed because setCheckState raises itemChanged, and fileTypeChecked would then rebuild the
// selection from a half-filled list.
void TWindowsSearchBrowserForm::fillFileTypesList()
{
    fillingTree_ = true;
    FileTypesCheckList->clear();
    QStringList others;
    for (const QString& t : IndexedFileTypes)
        if (!SelectedFileTypes.contains(t, Qt::CaseInsensitive))
            others << t;
    others.sort(Qt::CaseInsensitive);
    for (const QString& t : SelectedFileTypes + others) {
        auto* item = new QListWidgetItem(t, FileTypesCheckList);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(SelectedFileTypes.contains(t, Qt::CaseInsensitive) ? Qt::Checked : Qt::Unchecked);
    }
    fillingTree_ = false;
    FileTypesExtsEdit->setText(SelectedFileTypes.join(QStringLiteral(", ")));
}

// Builds the selection anew from the check marks. A type that was just unchecked is found in the
// list and so drops out, which tells it apart from a typed type that has no entry.
void TWindowsSearchBrowserForm::fileTypeChecked()
{
    if (fillingTree_)
        return;
    QStringList selected;
    for (int i = 0; i < FileTypesCheckList->count(); ++i)
        if (FileTypesCheckList->item(i)->checkState() == Qt::Checked)
            selected << FileTypesCheckList->item(i)->text();
    // Typed types the index does not hold stay selected.
    for (const QString& t : SelectedFileTypes)
        if (FileTypesCheckList->findItems(t, Qt::MatchFixedString).isEmpty())
            selected << t;
    // Sorted and without doubles, so the comparison with appliedFileTypes_ does not depend on the
    // order in which types were checked.
    selected.sort();
    selected.removeDuplicates();
    FileTypesExtsEdit->setText(selected.join(QStringLiteral(", ")));
    SelectedFileTypes = selected;
    ApplyFileTypesButton->setEnabled(selected != appliedFileTypes_);
}

// Only decides whether the button is enabled. The text is not taken over or corrected while
// someone types; that would add dots and rebuild the list under the cursor. takeTypedTypes does it
// when the editing ends.
void TWindowsSearchBrowserForm::fileTypesTyped()
{
    QStringList typed;
    for (const QString& t : FileTypesExtsEdit->text().split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!t.trimmed().isEmpty())
            typed << t.trimmed();
    typed.sort();
    ApplyFileTypesButton->setEnabled(typed != SelectedFileTypes || typed != appliedFileTypes_);
}

// Makes the typed text the selection: "txt, .pdf, txt" becomes ".pdf, .txt". Entries that start
// with "%" or "_" get no dot and stay as typed. The box is rewritten with the result through
// fillFileTypesList.
void TWindowsSearchBrowserForm::takeTypedTypes()
{
    QStringList typed;
    for (QString t : FileTypesExtsEdit->text().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        t = t.trimmed();
        if (t.isEmpty())
            continue;
        if (!t.startsWith(QLatin1Char('.')) && !t.startsWith(QLatin1Char('%')) && !t.startsWith(QLatin1Char('_')))
            t.prepend(QLatin1Char('.'));
        typed << t;
    }
    typed.sort();
    typed.removeDuplicates();
    SelectedFileTypes = typed;
    fillFileTypesList();
}

// Goes back to the whole index, without folder, search text or filters, since the folder tree is
// read again for the new types and the old folder may not be in it. The query is started here, and
// foldersDone then marks the matching node without starting another.
void TWindowsSearchBrowserForm::ApplyFileTypes()
{
    ApplyFileTypesButton->setEnabled(false);
    fillFileTypesList();
    startFoldersTask();
    StartQuery(QString(), QString(), true);
}

void TWindowsSearchBrowserForm::startFoldersTask()
{
    if (FoldersTask)
        CancelQueryTask(FoldersTask);
    // Clearing the tree changes its current item, which would reach folderNodeChosen and start a
    // query for a node that is going away.
    fillingTree_ = true;
    FoldersTree->clear();
    FoldersListSelector->clear();
    fillingTree_ = false;
    folderEntryInserted_ = false;
    FoldersTree->setEnabled(false);
    FoldersListSelector->setEnabled(false);
    SubFolders->setEnabled(false);
    // Recorded where the types are really used. The Apply button compares against this list, and
    // the first loading of the window counts as well as a press of the button.
    appliedFileTypes_ = SelectedFileTypes;
    auto task = NewFoldersTask(SelectedFileTypes);
    task->DatabasePath = DatabasePath;
    generations_.Stamp(*task, kTaskFolders);
    // The Cancel button of the overlay must not hold the task itself, or the task would live as
    // long as its overlay. If the task is gone already, the button does nothing.
    std::weak_ptr<TGetIndexedFoldersTreeTask> weak = task;
    auto* overlay = new TShadeControlOverlay(FoldersTree, FoldersTree, [weak] {
        if (auto t = weak.lock())
            CancelQueryTask(t);
    }, tx("Cancel"));
    task->Overlay = overlay;
    FoldersTask = task;
    updateBusy();
    if (TaskHook)
        TaskHook(*task);
    StartQueryTask(task, this, [this](const TQueryTaskPtr& t) { foldersDone(t); });
}

// Fills the tree and the folder box from the folders found, then settles which folder is current.
// An outdated answer leaves before the controls are enabled, because by then they wait for the
// newer query.
void TWindowsSearchBrowserForm::foldersDone(const TQueryTaskPtr& t)
{
    auto task = std::static_pointer_cast<TGetIndexedFoldersTreeTask>(t);
    if (task == FoldersTask)
        FoldersTask.reset();
    updateBusy();
    if (task->Overlay)
        task->Overlay->deleteLater();
    if (!generations_.IsCurrent(*task))
        return;
    FoldersTree->setEnabled(true);
    if (task->Cancelled) {
        setStatus(tx("Cancelled"));
        return;
    }
    fillingTree_ = true;
    TFolderTree tree;
    BuildFoldersTree(task->FolderItems, tree);
    const int folderIcon = icons_->ClosedFolderIcon >= 0 ? icons_->ClosedFolderIcon
                                                         : icons_->SystemImages().IndexOfIcon(ClosedFolderIconName);
    const int driveIcon = icons_->SystemImages().IndexOfIcon(DriveIconName);
    // Adds a node and then its children. Paths are stored without the closing slash, "/a/b/" as
    // "/a/b", with "/" itself kept; nodeOfPath and the folder box compare against exactly this
    // form.
    std::function<void(const TFolderTreeNode&, QTreeWidgetItem*)> add = [&](const TFolderTreeNode& node,
                                                                            QTreeWidgetItem* parent) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(FoldersTree);
        item->setText(0, node.Text);
        QString path = node.Path;
        if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        item->setData(0, Qt::UserRole, path);
        if (!parent)
            item->setIcon(0, icons_->SystemImages().Icon(icons_->GetIconIndex(QStringLiteral("DBIndex"))));
        else if (node.Path == QLatin1String("/"))
            item->setIcon(0, icons_->SystemImages().Icon(driveIcon));
        else
            item->setIcon(0, icons_->SystemImages().Icon(folderIcon));
        for (const auto& child : node.Children)
            add(*child, item);
        // The root is opened whatever the tree says, so that the first level of folders can be
        // seen.
        item->setExpanded(node.Expanded || !parent);
    };
    if (tree.Root)
        add(*tree.Root, nullptr);
    for (const QString& folder : task->FolderItems)
        FoldersListSelector->addItem(folder.size() > 1 && folder.endsWith(QLatin1Char('/')) ? folder.chopped(1) : folder);
    fillingTree_ = false;
    SubFolders->setEnabled(true);
    FoldersListSelector->setEnabled(true);
    // Three cases follow. A start path whose folder is listed selects that folder, one that is not
    // falls back to the root, and both start the query that firstShow left out. Without a start
    // path the query has been started elsewhere and only the tree has to follow.
    if (FoldersListSelector->count() > 0 && !StartPath.isEmpty()) {
        const QString folder = QFileInfo(StartPath).absolutePath();
        const int index = FoldersListSelector->findText(folder, Qt::MatchFixedString | Qt::MatchCaseSensitive);
        if (index >= 0) {
            FoldersListSelector->setCurrentIndex(index);
            folderEntryChosen(index);
        } else {
            // fillingTree_ is off here on purpose: the change of the current item goes to
            // folderNodeChosen, which starts the query for the whole index.
            FoldersTree->setCurrentItem(FoldersTree->topLevelItem(0));
        }
    } else if (FoldersTree->topLevelItemCount() > 0 && !StartPath.isEmpty()) {
        FoldersTree->setCurrentItem(FoldersTree->topLevelItem(0));
    } else if (FoldersTree->topLevelItemCount() > 0) {
        // Marks the node of the folder already being shown. The flag keeps this from starting the
        // same query again.
        fillingTree_ = true;
        FoldersTree->setCurrentItem(nodeOfPath(CurrentFolder));
        fillingTree_ = false;
    }
    emit FoldersReady();
}

// Runs for a click and for code that sets the current item while fillingTree_ is off. It brings
// the folder box in line and starts a query for the folder, without search text and with fresh
// filters.
void TWindowsSearchBrowserForm::folderNodeChosen(QTreeWidgetItem* item)
{
    if (fillingTree_ || !item)
        return;
    // The selected node is drawn bold.
    std::function<void(QTreeWidgetItem*)> unbold = [&](QTreeWidgetItem* i) {
        QFont f = i->font(0);
        f.setBold(i == item);
        i->setFont(0, f);
        for (int c = 0; c < i->childCount(); ++c)
            unbold(i->child(c));
    };
    for (int i = 0; i < FoldersTree->topLevelItemCount(); ++i)
        unbold(FoldersTree->topLevelItem(i));
    const QString path = nodePath(item);
    if (!path.isEmpty()) {
        int index = FoldersListSelector->findText(path, Qt::MatchFixedString | Qt::MatchCaseSensitive);
        // Nodes between the indexed folders are not in the box, so such a path gets a temporary
        // entry at the top. There is one at most: the next one replaces it, and
        // folderEntryInserted_ tells whether entry 0 may be removed.
        if (index < 0) {
            if (folderEntryInserted_)
                FoldersListSelector->removeItem(0);
            FoldersListSelector->insertItem(0, path);
            folderEntryInserted_ = true;
            index = 0;
        }
        // Set by code, the box raises no activated signal, so folderEntryChosen does not start a
        // second query.
        FoldersListSelector->setCurrentIndex(index);
    }
    StartQuery(path, QString(), true);
}

// Finds the node of a folder, or null if the tree has none. An empty path or the name of the index
// means the root, and a closing slash makes no difference.
QTreeWidgetItem* TWindowsSearchBrowserForm::nodeOfPath(const QString& path) const
{
    QTreeWidgetItem* root = FoldersTree->topLevelItem(0);
    if (!root || path.isEmpty() || path == kIndexRoot)
        return root;
    QString wanted = path;
    if (wanted.size() > 1 && wanted.endsWith(QLatin1Char('/')))
        wanted.chop(1);
    std::function<QTreeWidgetItem*(QTreeWidgetItem*)> find = [&](QTreeWidgetItem* i) -> QTreeWidgetItem* {
        if (nodePath(i) == wanted)
            return i;
        for (int c = 0; c < i->childCount(); ++c) {
            const QString childPath = nodePath(i->child(c));
            // Goes down only where the child's path leads to the wanted one. The added slash keeps
            // "/doc" from counting as a parent of "/docs/a"; "/" already ends in one and gets no
            // second.
            if (childPath == wanted || wanted.startsWith(childPath == QLatin1String("/") ? childPath : childPath + '/'))
                if (QTreeWidgetItem* hit = find(i->child(c)))
                    return hit;
        }
        return nullptr;
    };
    return find(root);
}

// The opposite direction of folderNodeChosen: the tree follows the box with signals held back, and
// the query is started here once. A folder without a node is queried all the same.
void TWindowsSearchBrowserForm::folderEntryChosen(int index)
{
    const QString folder = FoldersListSelector->itemText(index);
    QTreeWidgetItem* node = nodeOfPath(folder);
    fillingTree_ = true;
    if (node) {
        FoldersTree->setCurrentItem(node);
        FoldersTree->scrollToItem(node);
    }
    fillingTree_ = false;
    StartQuery(folder, QString(), true);
}

bool TWindowsSearchBrowserForm::SelectFolder(const QString& path)
{
    QTreeWidgetItem* node = nodeOfPath(path);
    if (!node)
        return false;
    // Setting the item that is already current raises no signal, so the handler is called
    // directly; otherwise choosing the same folder again would start no query.
    if (FoldersTree->currentItem() == node)
        folderNodeChosen(node);
    else
        FoldersTree->setCurrentItem(node);
    FoldersTree->scrollToItem(node);
    return true;
}

// --- the result query --------------------------------------------------------------------

TResultsScope TWindowsSearchBrowserForm::scope(const QString& folder, const QString& userQuery) const
{
    TResultsScope s;
    s.Exts = SelectedFileTypes;
    s.Folder = folder;
    s.SubFolders = SubFolders->isChecked();
    s.UserQuery = userQuery;
    return s;
}

// Collects the checked values of all filters into one either-or group: an author checked in one
// filter and a title in another find the files that match at least one of them. The group is empty
// when nothing is checked. A top node carries its model column in UserRole, and a value node its
// mark for "no value" in UserRole + 1.
TIndexConditionGroup TWindowsSearchBrowserForm::filterCondition() const
{
    TIndexConditionGroup any;
    any.Any = true;
    for (int i = 0; i < FiltersTree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* node = FiltersTree->topLevelItem(i);
        const int column = node->data(0, Qt::UserRole).toInt();
        if (column < 1 || column > int(Columns.size()))
            continue;
        const TResultColumn& c = Columns[size_t(column - 1)];
        for (int k = 0; k < node->childCount(); ++k) {
            const QTreeWidgetItem* value = node->child(k);
            if (value->checkState(0) != Qt::Checked)
                continue;
            if (value->data(0, Qt::UserRole + 1).toBool()) {
                any.Terms.push_back({c.Property, TIndexOp::IsNull, {}});
            } else if (c.ValueType == kValueTypeFileTime) {
                // The value's day: from its time to one day later.
                const QDateTime t = ParseIndexDate(value->text(0));
                // Both bounds must hold together, so they form a group of their own inside the
                // either-or group. The upper bound is exclusive, which leaves the first moment of
                // the next day out.
                TIndexConditionGroup day;
                day.Terms.push_back({c.Property, TIndexOp::GreaterOrEqual, t});
                day.Terms.push_back({c.Property, TIndexOp::Less, t.addDays(1)});
                any.Groups.push_back(day);
            } else {
                any.Terms.push_back({c.Property, TIndexOp::Equal, value->text(0)});
            }
        }
    }
    return any;
}

// The one way to new result rows. It drops the rows of the previous query at once, starts the full
// query and usually a short one beside it, and returns without waiting. With resetFilters false
// the checked filters stay and narrow the new query. The order comes from sortColumn_ and
// sortDescending_, which a caller sets beforehand.
void TWindowsSearchBrowserForm::StartQuery(const QString& folder, const QString& userQuery, bool resetFilters)
{
    if (ResultsTask)
        CancelQueryTask(ResultsTask);
    if (FirstRowsTask)
        CancelQueryTask(FirstRowsTask);
    FirstRowsTask.reset();
    firstRowsOnly_ = false;
    // Thumbnails are asked for by source row, and those numbers will soon mean other files.
    thumbnails_->Clear();
    CurrentFolder = folder;
    // Set before the model is reset, because GetRowData gives nothing while this is on and the
    // views may ask at once.
    busy_ = true;
    updateBusy();
    rowCount_ = 0;
    model_->Reset(0);
    RowCache.clear();
    recordset_.reset();
    // The new query gets its own single chance to be read again in GetRowData.
    requeried_ = false;
    lastError_.clear();

    std::vector<TIndexSort> sort;
    // No valid sort column, as after SetResultColumns, means by name and ascending, with the mark
    // on the first column.
    if (sortColumn_ <= 0 || sortColumn_ > int(Columns.size())) {
        sortColumn_ = Columns.empty() ? 0 : 1;
        sortDescending_ = false;
        sort.push_back({QStringLiteral("System.ItemNameDisplay"), false});
    } else {
        sort.push_back({Columns[size_t(sortColumn_ - 1)].Property, sortDescending_});
    }
    FilesListView->header()->setSortIndicator(sortColumn_, sortDescending_ ? Qt::DescendingOrder : Qt::AscendingOrder);
    UserQuery = !userQuery.trimmed().isEmpty();
    // resultsDone looks at this to decide whether to build the filter nodes anew. Kept filters
    // hold on to their loaded values and check marks.
    keepFilters_ = !resetFilters;
    if (resetFilters)
        FiltersTree->clear();
    auto task = NewDumpFolderTask(scope(folder, userQuery), ResultColumns, sort);
    if (!resetFilters) {
        const TIndexConditionGroup filters = filterCondition();
        if (!filters.Empty()) {
            // The folder and search conditions and the filters must both hold. Adding the filter
            // terms straight to the existing condition would mix their either-or with it, so each
            // side stays a group of its own.
            TIndexConditionGroup all;
            all.Groups.push_back(task->Query.Where);
            all.Groups.push_back(filters);
            task->Query.Where = all;
        }
    }
    task->DatabasePath = DatabasePath;
    // Kept with filters and order included, because GetRowData repeats exactly this query if a row
    // cannot be read.
    currentQuery_ = task->Query;
    generations_.Stamp(*task, kTaskResults);
    if (!UserQuery)
        updateSearchCue();
    std::weak_ptr<TDumpFolderTask> weak = task;
    // The shade covers the view that is showing at the moment.
    task->Overlay = new TShadeControlOverlay(FilesListView->isVisible() ? static_cast<QWidget*>(FilesListView)
                                                                        : FilesListIconsView,
                                             FoldersListSelector, [weak] {
                                                 if (auto t = weak.lock())
                                                     CancelQueryTask(t);
                                             }, tx("Cancel"));
    ResultsTask = task;
    if (TaskHook)
        TaskHook(*task);
    StartQueryTask(task, this, [this](const TQueryTaskPtr& t) { resultsDone(t); });

    // The whole list is read before it shows (its count, its order); a
    // large folder takes a while, so its first rows are read apart, in the
    // same order, and shown meanwhile. A search's first rows in name order
    // still rank every match, and a second read only slows the first.
    if (UserQuery && !FirstRowsForSearches)
        return;
    // Shares conditions, order and run function with the full query and differs in its row limit.
    // The same order is what allows the model to grow from these rows to the whole list. It has a
    // stamp and a member of its own, so either answer can arrive first.
    auto first = std::make_shared<TDumpFolderTask>();
    first->Query = task->Query;
    first->Query.MaxResults = FirstRows;
    first->Run = task->Run;
    first->DatabasePath = DatabasePath;
    generations_.Stamp(*first, kTaskFirstRows);
    FirstRowsTask = first;
    StartQueryTask(first, this, [this](const TQueryTaskPtr& t) { firstRowsDone(t); });
}

// Shows the short query's rows if the full query is still running. After an empty or failed answer
// nothing changes, and the window goes on waiting for resultsDone.
void TWindowsSearchBrowserForm::firstRowsDone(const TQueryTaskPtr& t)
{
    auto task = std::static_pointer_cast<TDumpFolderTask>(t);
    if (task == FirstRowsTask)
        FirstRowsTask.reset();
    // Too late when the whole list is in already, or for an older query.
    if (!generations_.IsCurrent(*task) || !busy_ || !ResultsTask || task->Cancelled || !task->Succeeded
        || !task->Recordset || task->Recordset->RowCount() == 0)
        return;
    recordset_ = std::move(task->Recordset);
    rowCount_ = int(recordset_->RowCount());
    recordset_->MoveFirst();
    lastRow_ = 0;
    // Rows can now be read, while firstRowsOnly_ still marks the list as incomplete: SortByColumn
    // refuses to work, the window still reports itself busy, and resultsDone grows the list
    // instead of replacing it.
    busy_ = false;
    firstRowsOnly_ = true;
    updateBusy();
    // The rows are usable now; the shade goes, the rest comes in behind.
    if (ResultsTask->Overlay)
        ResultsTask->Overlay->deleteLater();
    model_->Reset(rowCount_);
    FilesListIconsView->scrollToTop();
    emit FirstRowsReady();
}

// Puts the complete result in place of whatever is showing. An answer that is out of date leaves
// early and touches neither busy_ nor the rows, which belong to the newer query by then.
void TWindowsSearchBrowserForm::resultsDone(const TQueryTaskPtr& t)
{
    auto task = std::static_pointer_cast<TDumpFolderTask>(t);
    if (task == ResultsTask)
        ResultsTask.reset();
    if (task->Overlay)
        task->Overlay->deleteLater();
    if (!generations_.IsCurrent(*task))
        return;
    busy_ = false;
    // Remembered before the flag is cleared, since it decides further down between growing the
    // list and resetting it.
    const bool grow = firstRowsOnly_;
    firstRowsOnly_ = false;
    // The first rows are of no use any more. Taken in after this point they would put a short list
    // in place of the full one.
    if (FirstRowsTask) {
        CancelQueryTask(FirstRowsTask);
        FirstRowsTask.reset();
    }
    updateBusy();
    // First rows that are already showing stay usable after a cancel; without them the list is
    // empty.
    if (task->Cancelled) {
        setStatus(QString());
        StatusPanel2->setText(tx("Cancelled"));
        emit ResultsReady();
        return;
    }
    lastError_ = task->Error;
    if (task->Succeeded && task->Recordset) {
        recordset_ = std::move(task->Recordset);
        // Qt models count rows in int, so a longer result is cut at the largest int.
        rowCount_ = int(std::min<int64_t>(recordset_->RowCount(), std::numeric_limits<int>::max()));
        recordset_->MoveFirst();
        lastRow_ = 0;
        // The first rows were read by their own query; they are read again
        // from the whole list's.
        RowCache.clear();
        if (grow) {
            model_->Grow(rowCount_);
        } else {
            model_->Reset(rowCount_);
            FilesListIconsView->scrollToTop();
        }
        if (!keepFilters_)
            rebuildFilterRoots();
        const QFontMetrics metrics(FilesListView->font());
        // Makes the number column wide enough for the highest row number, measured in the list's
        // own font.
        FilesListView->header()->resizeSection(0, metrics.horizontalAdvance(QString::number(rowCount_)) + 40);
    }
    // A failed query tells why; no rows leaves the panel empty.
    StatusPanel2->setText(rowCount_ > 0 ? QString::number(rowCount_)
                                         : (lastError_.isEmpty() ? QString() : tx("The query failed: ") + lastError_));
    // The start path is used once. A file path selects its row, a folder path needs nothing more.
    // It must be empty before ResultsReady goes out, because RunSearchBrowser takes an empty start
    // path as the sign that the window is complete.
    if (!StartPath.isEmpty()) {
        if (!QFileInfo(StartPath).isDir())
            SelectFile(QFileInfo(StartPath).fileName());
        StartPath.clear();
    }
    emit ResultsReady();
}

// Gives the statement for the current query, or the generator's error text when the query cannot
// be put into words.
QString TWindowsSearchBrowserForm::CurrentQueryText() const
{
    TIndexStatement st;
    QString error;
    return GenerateIndexSQL(currentQuery_, st, error) ? st.Text : error;
}

// Names the place a search would look in by its last folder: "/a/docs/" gives "docs", "/" stays
// "/", and no folder gives the root's caption.
void TWindowsSearchBrowserForm::updateSearchCue()
{
    QString last;
    if (CurrentFolder.size() <= 1) {
        last = CurrentFolder == QLatin1String("/") ? CurrentFolder
               : FoldersTree->topLevelItem(0)      ? FoldersTree->topLevelItem(0)->text(0)
                                                   : kIndexRoot;
    } else {
        QString f = CurrentFolder;
        if (f.endsWith(QLatin1Char('/')))
            f.chop(1);
        last = f.mid(f.lastIndexOf(QLatin1Char('/')) + 1);
    }
    SearchCue = tx("Search") + QLatin1Char(' ') + last;
    // The cue is grey text shown while the box is empty and unfocused.
    SearchEditBox->setPlaceholderText(SearchCue);
    // Text is not cleared under someone who is typing.
    if (!SearchEditBox->hasFocus())
        SearchEditBox->clear();
}

// --- rows ------------------------------------------------------------------------------------

bool TWindowsSearchBrowserForm::readRow(int row, QStringList& values)
{
    if (!recordset_ || row < 0 || row >= rowCount_)
        return false;
    // Past its end the recordset has no row to count from, so it starts over at the first one.
    if (recordset_->Eof()) {
        recordset_->MoveFirst();
        lastRow_ = 0;
    }
    // Moves are relative: from row 10 to row 7 it goes back 3. lastRow_ must therefore always
    // match the recordset's position, which is why each MoveFirst in this code is followed by
    // setting it to 0.
    recordset_->Move(int64_t(row) - lastRow_);
    lastRow_ = row;
    // The row number is checked after the move, so that a recordset that ended up elsewhere does
    // not deliver another file's values.
    if (recordset_->Eof() || recordset_->Row() != row)
        return false;
    const int n = recordset_->FieldCount();
    if (n <= 0)
        return false;
    for (int i = 0; i + 1 < n; ++i)
        values << VariantToText(recordset_->Fields(i));
    // The last field is the item's URL. It becomes a file path and, as the last value, is what the
    // other methods take for the path; a URL that is no file stays as it is.
    const QString url = recordset_->Fields(n - 1).toString();
    QString path;
    values << (DynPathCreateFromUrlAlloc(url, path) == S_OK && !path.isEmpty() ? path : url);
    return true;
}

// Returns the texts of one source row with the path at the end, or an empty list while a query
// runs, for a row out of range or if reading fails. Rows are read on first demand and cached, so
// only what is shown or sorted is fetched.
QStringList TWindowsSearchBrowserForm::GetRowData(int row)
{
    if (busy_ || row < 0 || row >= rowCount_)
        return {};
    if (const auto it = RowCache.constFind(row); it != RowCache.constEnd())
        return *it;
    QStringList values;
    // The flag is set before the attempt, so a list with many unreadable rows does not run the
    // query once for each. The repeated query runs right here, and the caller waits for it.
    if (!readRow(row, values) && !requeried_) {
        // Once per query: the rows are read again from a new query.
        requeried_ = true;
        values.clear();
        try {
            TSearchCatalogManager manager(DatabasePath);
            std::unique_ptr<TIndexRecordset> again;
            if (manager.ExecuteUserQuery(currentQuery_, again) && again) {
                recordset_ = std::move(again);
                recordset_->MoveFirst();
                lastRow_ = 0;
                if (!readRow(row, values))
                    values.clear();
            }
        } catch (const std::exception&) {
            values.clear();
        }
    }
    // An empty result is stored as well, which keeps a row that cannot be read from being tried
    // again at each repaint.
    RowCache.insert(row, values);
    return values;
}

QString TWindowsSearchBrowserForm::RowFilePath(int row)
{
    const QStringList values = GetRowData(row);
    return values.isEmpty() ? QString() : values.last();
}

QStringList TWindowsSearchBrowserForm::SelectedFiles() const
{
    QList<int> rows;
    for (const QModelIndex& i : FilesListView->selectionModel()->selectedRows())
        rows << i.row();
    // The selection lists rows in the order they were chosen. Sorted by view row, the first file
    // is the topmost one, and that is the file OpenFiles opens and the context menu looks up its
    // handlers for.
    std::sort(rows.begin(), rows.end());
    QStringList files;
    // Reading a row moves the recordset and fills the cache, so it is not const although the
    // answer does not change the selection.
    auto* self = const_cast<TWindowsSearchBrowserForm*>(this);
    for (int r : rows) {
        const QString path = self->RowFilePath(model_->SourceRow(r));
        if (!path.isEmpty())
            files << path;
    }
    return files;
}

// Sorts by a model column from 1 up; the same column again turns the direction, another starts
// ascending. While a query runs or just the first rows are there it does nothing, since an order
// made from part of the list would not hold for the whole.
void TWindowsSearchBrowserForm::SortByColumn(int column)
{
    if (column < 1 || column > int(Columns.size()) || busy_ || firstRowsOnly_)
        return;
    sortDescending_ = column == sortColumn_ ? !sortDescending_ : false;
    sortColumn_ = column;
    FilesListView->header()->setSortIndicator(column, sortDescending_ ? Qt::DescendingOrder : Qt::AscendingOrder);
    const bool dates = Columns[size_t(column - 1)].ValueType == kValueTypeFileTime;
    // The index orders its rows by time itself, and a list too long to read
    // row by row in a moment is ordered by the index as well; a search's rows
    // come in the order of their match, so they are sorted here.
    if (!UserQuery && (dates || rowCount_ > kLogicalSortRows)) {
        // Direction and column are set already and StartQuery builds the order from them. The
        // filters stay as they are.
        StartQuery(CurrentFolder, QString(), false);
        return;
    }
    struct Key {
        QString text;
        qint64 time = 0;
        bool none = true;
    };
    // The keys are taken out once before sorting, because a comparison that read rows and parsed
    // dates would do so many times for each row.
    std::vector<Key> keys(static_cast<size_t>(rowCount_));
    for (int r = 0; r < rowCount_; ++r) {
        const QString v = GetRowData(r).value(column - 1);
        keys[size_t(r)].text = v;
        keys[size_t(r)].none = v.isEmpty();
        if (dates && !v.isEmpty())
            keys[size_t(r)].time = ParseIndexDate(v).toMSecsSinceEpoch();
    }
    std::vector<int> order(static_cast<size_t>(rowCount_));
    std::iota(order.begin(), order.end(), 0);
    const bool desc = sortDescending_;
    // Indexes are sorted, not rows, and always from the query's own order, so rows with equal keys
    // keep that order. Names compare with their numbers as numbers, "a2" before "a10". For
    // descending order the test is turned to c > 0 and not negated, so equal rows still count as
    // neither before the other.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const Key& x = keys[size_t(a)];
        const Key& y = keys[size_t(b)];
        // Rows without a value go last either way.
        if (x.none || y.none)
            return !x.none && y.none;
        const int c = dates ? (x.time < y.time ? -1 : (x.time > y.time ? 1 : 0)) : StrCmpLogicalW(x.text, y.text);
        return desc ? c > 0 : c < 0;
    });
    model_->Reorder(std::move(order));
}

// Compares the bare file name, case included, and takes the first match in the query's order, so
// of two files with the same name in different folders the earlier one wins. It reads row after
// row until it finds one.
bool TWindowsSearchBrowserForm::SelectFile(const QString& fileName)
{
    for (int r = 0; r < rowCount_; ++r) {
        const QStringList values = GetRowData(r);
        if (!values.isEmpty() && QFileInfo(values.last()).fileName() == fileName) {
            // The loop counts source rows, while the model index needs the row as shown.
            const QModelIndex index = model_->index(model_->ViewRow(r), 0);
            FilesListView->selectionModel()->setCurrentIndex(
                index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            FilesListView->scrollTo(index);
            return true;
        }
    }
    return false;
}

// --- filters ---------------------------------------------------------------------------------

void TWindowsSearchBrowserForm::rebuildFilterRoots()
{
    fillingTree_ = true;
    // Value queries still running belong to nodes that are about to go. Taken out of filterTasks_,
    // their answers are ignored in filterValuesDone.
    for (auto& t : filterTasks_)
        CancelQueryTask(t);
    filterTasks_.clear();
    FiltersTree->clear();
    // Every column but the row number and the name.
    for (size_t i = 1; i < Columns.size(); ++i) {
        auto* node = new QTreeWidgetItem(FiltersTree);
        node->setText(0, Columns[i].Caption);
        node->setToolTip(0, Columns[i].Property);
        // Stores the model column, one more than the index into Columns; each reader subtracts 1
        // again after a range check.
        node->setData(0, Qt::UserRole, int(i) + 1);
        // The node has no children yet. Without a forced indicator nobody could open it, and
        // opening it is what loads the values.
        node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    fillingTree_ = false;
}

// Loads a filter's values the first time it is opened. UserRole + 2 marks a load in progress, so
// opening the node again meanwhile starts no second query. The values come from the current
// folder, types and search; checks in other filters do not narrow them.
void TWindowsSearchBrowserForm::expandFilter(QTreeWidgetItem* node)
{
    if (node->childCount() > 0 || node->data(0, Qt::UserRole + 2).toBool())
        return;
    const int column = node->data(0, Qt::UserRole).toInt();
    if (column < 1 || column > int(Columns.size()))
        return;
    node->setData(0, Qt::UserRole + 2, true); // loading
    node->setIcon(0, QIcon::fromTheme(QStringLiteral("content-loading-symbolic"),
                                      QIcon::fromTheme(QStringLiteral("process-working"))));
    auto task = NewFilterItemsTask(scope(CurrentFolder, UserQuery ? SearchEditBox->text() : QString()),
                                   Columns[size_t(column - 1)].Property);
    task->DatabasePath = DatabasePath;
    filterTasks_.push_back(task);
    if (TaskHook)
        TaskHook(*task);
    StartQueryTask(task, this, [this](const TQueryTaskPtr& t) { filterValuesDone(t); });
}

QTreeWidgetItem* TWindowsSearchBrowserForm::filterRootOf(const QString& caption) const
{
    for (int i = 0; i < FiltersTree->topLevelItemCount(); ++i)
        if (FiltersTree->topLevelItem(i)->text(0) == caption)
            return FiltersTree->topLevelItem(i);
    return nullptr;
}

// Adds the loaded values as unchecked entries below their filter and announces them once the node
// is complete.
void TWindowsSearchBrowserForm::filterValuesDone(const TQueryTaskPtr& t)
{
    auto task = std::static_pointer_cast<TGetFilterItemsTask>(t);
    const auto it = std::find(filterTasks_.begin(), filterTasks_.end(), task);
    if (it == filterTasks_.end())
        return; // the tree was cleared meanwhile
    filterTasks_.erase(it);
    if (task->Cancelled)
        return;
    // The node is looked up again by its property and loading mark. A pointer kept since the start
    // of the query could belong to a tree that has been cleared.
    QTreeWidgetItem* node = nullptr;
    for (int i = 0; i < FiltersTree->topLevelItemCount() && !node; ++i) {
        QTreeWidgetItem* n = FiltersTree->topLevelItem(i);
        const int column = n->data(0, Qt::UserRole).toInt();
        if (column >= 1 && column <= int(Columns.size()) && Columns[size_t(column - 1)].Property == task->Property
            && n->data(0, Qt::UserRole + 2).toBool())
            node = n;
    }
    if (!node)
        return;
    fillingTree_ = true;
    node->setData(0, Qt::UserRole + 2, false);
    node->setIcon(0, QIcon());
    // The entry for files without a value shows a translated caption, so a flag and not its text
    // tells filterCondition to ask for missing values.
    auto addValue = [&](const QString& text, bool isNull) {
        auto* item = new QTreeWidgetItem(node);
        item->setText(0, text);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
        item->setData(0, Qt::UserRole + 1, isNull);
    };
    if (task->HasNull)
        addValue(tx(kUnspecified), true);
    for (const QString& v : task->Values)
        addValue(v, false);
    if (node->childCount() == 0)
        node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    // Opening the node can bring up expandFilter again; it returns at once because the node has
    // children now, or has its loading mark cleared only after they were read.
    node->setExpanded(true);
    fillingTree_ = false;
    emit FilterValuesReady(task->Property);
}

// Makes the checks of one filter equal to values: what is not listed is unchecked. If a listed
// value does not exist, the error names the first such value and no query starts, though the
// checks that could be set are changed.
bool TWindowsSearchBrowserForm::SetFilterValues(const QString& caption, const QStringList& values, QString& error)
{
    QTreeWidgetItem* node = filterRootOf(caption);
    if (!node) {
        error = QStringLiteral("FiltersTree has no filter \"%1\"").arg(caption);
        return false;
    }
    if (node->childCount() == 0) {
        // Its values first, as a person's expanding loads them.
        QEventLoop loop;
        connect(this, &TWindowsSearchBrowserForm::FilterValuesReady, &loop, &QEventLoop::quit);
        // Expanding the node normally starts the load through the signal. The direct call after it
        // covers a node that was open already, and does nothing if the load is running. The loop
        // is entered only while the loading mark is set.
        node->setExpanded(true);
        expandFilter(node);
        if (node->data(0, Qt::UserRole + 2).toBool())
            loop.exec();
    }
    // Holds back the signal of each check mark, so that one query follows at the end and not one
    // per value.
    fillingTree_ = true;
    QStringList missing = values;
    for (int k = 0; k < node->childCount(); ++k) {
        QTreeWidgetItem* item = node->child(k);
        const bool on = values.contains(item->text(0));
        missing.removeAll(item->text(0));
        item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }
    fillingTree_ = false;
    if (!missing.isEmpty()) {
        error = QStringLiteral("the filter \"%1\" has no value \"%2\"").arg(caption, missing.first());
        return false;
    }
    StartQuery(CurrentFolder, UserQuery ? SearchEditBox->text() : QString(), false);
    return true;
}

// --- selection, preview, opening ------------------------------------------------------------

void TWindowsSearchBrowserForm::selectionChanged()
{
    // Restarting the timer puts the preview off: someone who runs through twenty rows with the
    // arrow keys loads the last one, not all twenty. The two signals of a single click also end in
    // one preview.
    Timer1->start();
}

// A panel pushed shut, 1 pixel or less, gives up its preview and with it the open file. When it is
// opened again a new preview is made and filled with the current row.
void TWindowsSearchBrowserForm::ensurePreview()
{
    const int width = Splitter1->sizes().value(2);
    if (width <= 1) {
        delete preview_.data();
        return;
    }
    if (!preview_) {
        preview_ = new reader::THostPreviewHandler(RightPreviewPanel);
        preview_->setObjectName(QStringLiteral("Preview"));
        RightPreviewPanel->layout()->addWidget(preview_);
        showPreview();
    }
}

void TWindowsSearchBrowserForm::showPreview()
{
    // The path is read through the current row's source row, since the list may be sorted. No
    // current row gives an empty path, which clears the preview below.
    const QModelIndex current = FilesListView->selectionModel()->currentIndex();
    const QString path = current.isValid() ? RowFilePath(model_->SourceRow(current.row())) : QString();
    if (Splitter1->sizes().value(2) <= 1)
        return;
    if (!preview_) {
        preview_ = new reader::THostPreviewHandler(RightPreviewPanel);
        preview_->setObjectName(QStringLiteral("Preview"));
        RightPreviewPanel->layout()->addWidget(preview_);
    }
    QString note;
    previewPath_.clear();
    // Only an absolute local path can be shown. This also covers an empty path and an item whose
    // URL could not be turned into a file path.
    if (!path.startsWith(QLatin1Char('/'))) {
        preview_->ShowFile(QString());
        preview_->hide();
        previewNote_->hide();
    } else if (!QFileInfo::exists(path)) {
        // Never another file in its place.
        preview_->ShowFile(QString());
        preview_->hide();
        note = tx(kNoLongerExists).arg(path);
        previewNote_->setText(note);
        previewNote_->show();
    } else {
        previewNote_->hide();
        preview_->show();
        preview_->ShowFile(path);
        // Set in this branch alone, so PreviewFile stays empty when the file is missing or there
        // is none.
        previewPath_ = path;
        note = preview_->Previewing() ? QString() : preview_->NoteText();
    }
    if (TWindowDriver::Active())
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("preview")},
                               {QStringLiteral("path"), path},
                               {QStringLiteral("note"), note}});
    emit PreviewShown(path);
}

QString TWindowsSearchBrowserForm::PreviewFile() const { return previewPath_; }

// The form's own note, for a missing file, comes before the preview's. Visibility is asked
// relative to the panel, so the answer does not depend on the window being on the screen.
QString TWindowsSearchBrowserForm::PreviewNote() const
{
    if (previewNote_->isVisibleTo(RightPreviewPanel))
        return previewNote_->text();
    return preview_ && !preview_->Previewing() ? preview_->NoteText() : QString();
}

// Ordinary files pass without a question. For one that may run a program, any answer but OK means
// no.
bool TWindowsSearchBrowserForm::confirmExecutable(const QString& path)
{
    if (!isExecutableType(path))
        return true;
    TPrompter prompter(this);
    return prompter.Ask(TPromptKind::Confirm, tx("Please confirm"),
                        tx("This file may run a program:") + QLatin1Char('\n') + path + QLatin1Char('\n')
                            + tx("Continue?"),
                        mbOK | mbCancel, mrCancel, {}, mrCancel)
        == mrOk;
}

// A handler in OnOpenFiles sees the whole list first and can take the files over by emptying it.
// Of what is left just the first file is opened, with the program the desktop has for it.
void TWindowsSearchBrowserForm::OpenFiles(const QStringList& files)
{
    QStringList list = files;
    if (OnOpenFiles) {
        OnOpenFiles(this, list);
        if (list.isEmpty())
            return;
    }
    if (list.isEmpty())
        return;
    const QString file = list.first();
    TPrompter prompter(this);
    if (!QFileInfo::exists(file)) {
        prompter.Tell(TPromptKind::Error, tx("Error"), tx(kNoLongerExists).arg(file));
        return;
    }
    if (!confirmExecutable(file))
        return;
    // When the window driver takes the report, no program is started.
    if (TWindowDriver::ReportOpen(file))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = QDesktopServices::openUrl(QUrl::fromLocalFile(file));
    QApplication::restoreOverrideCursor();
    if (!ok)
        prompter.Tell(TPromptKind::Error, tx("Error"), tx("No program opens this file:") + QLatin1Char('\n') + file);
}

void TWindowsSearchBrowserForm::openSelection() { OpenFiles(SelectedFiles()); }

void TWindowsSearchBrowserForm::showContextMenu(const QPoint& at, QWidget* view)
{
    auto* list = qobject_cast<QAbstractItemView*>(view);
    const QModelIndex index = list->indexAt(at);
    // A click on a row outside the selection selects that row, so the menu works on what is under
    // the pointer. A click inside the selection leaves it alone, and the menu then applies to all
    // the selected files.
    if (index.isValid() && !list->selectionModel()->isRowSelected(index.row(), {}))
        list->selectionModel()->setCurrentIndex(model_->index(index.row(), 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QStringList files;
    for (const QString& f : SelectedFiles())
        if (QFileInfo::exists(f))
            files << f;
    if (files.isEmpty())
        return;
    std::unique_ptr<QMenu> menu = FilesContextMenu(files);
    menu->exec(list->viewport()->mapToGlobal(at));
    // The handlers go with the menu; a library busy with the command it
    // started stays until it agrees to go.
    menu.reset();
    CoFreeUnusedLibrariesEx(0, 0);
}

namespace {

// The range of command ids offered to handlers. Handlers are called with the offset from the first
// id, so an item with id 5 runs command 4.
constexpr UINT kFirstMenuId = 1;
constexpr UINT kLastMenuId = 0x7FFF;

// One registered handler's share of the menu: its object and the menu it
// filled, alive while the menu is.
class TRegisteredMenuPart : public QObject {
public:
    // Takes over the menu handle and shares the handler. As a child of the QMenu it goes when that
    // goes, and its destructor frees the handle.
    TRegisteredMenuPart(QObject* parent, platform::com::ComPtr<IContextMenu> handler, HMENU menu)
        : QObject(parent), Handler(std::move(handler)), Menu(menu)
    {
    }
    ~TRegisteredMenuPart() override { DestroyMenu(Menu); }

    // The command is named by its number, packed into the verb pointers, not by a verb text. The
    // wide and the narrow fields are both filled. directoryA has to stay alive until InvokeCommand
    // returns, because info only points into it.
    void Invoke(UINT offset, const QString& directory) const
    {
        using namespace platform::shell;
        CMINVOKECOMMANDINFOEX info;
        info.fMask = CMIC_MASK_UNICODE | CMIC_MASK_FLAG_NO_UI;
        const QByteArray directoryA = directory.toUtf8();
        info.lpDirectory = directoryA.constData();
        info.lpDirectoryW = reinterpret_cast<LPCWSTR>(directory.utf16());
        info.lpVerb = MAKEINTRESOURCEA(offset);
        info.lpVerbW = reinterpret_cast<LPCWSTR>(MAKEINTRESOURCEA(offset));
        Handler->InvokeCommand(reinterpret_cast<CMINVOKECOMMANDINFO*>(&info));
    }

    platform::com::ComPtr<IContextMenu> Handler;
    HMENU Menu;
};

// Copies a handler's menu into menu; depth bounds a menu that holds itself.
void addHandlerItems(QMenu* menu, TRegisteredMenuPart* part, HMENU from, const QString& directory, int depth = 0)
{
    using namespace platform::shell;
    if (depth > 16)
        return;
    for (const MenuItemView& item : menuItems(from)) {
        if (item.separator) {
            menu->addSeparator();
        } else if (item.submenu) {
            QMenu* sub = menu->addMenu(QString(item.text).replace(QLatin1Char('&'), QStringLiteral("&&")));
            sub->setEnabled(!(item.state & MFS_GRAYED));
            // Items of a submenu run through the same part, since one handler answers for its
            // whole tree.
            addHandlerItems(sub, part, item.submenu, directory, depth + 1);
        } else {
            // Captions are shown as the handler wrote them, "&" included.
            QAction* a = menu->addAction(QString(item.text).replace(QLatin1Char('&'), QStringLiteral("&&")));
            // An id outside the range given to the handler is shown but cannot be chosen; its
            // offset would mean nothing to the handler.
            a->setEnabled(!(item.state & MFS_GRAYED) && item.id >= kFirstMenuId && item.id <= kLastMenuId);
            if (item.state & MFS_CHECKED) {
                a->setCheckable(true);
                a->setChecked(true);
            }
            const UINT offset = item.id - kFirstMenuId;
            QObject::connect(a, &QAction::triggered, part, [part, offset, directory] { part->Invoke(offset, directory); });
        }
    }
}

} // namespace

// Builds "Open" and, below it, the items of the registered handlers. Handlers are looked up for
// the first file but receive all the files. One that fails at a step is left out, and the others
// still appear.
std::unique_ptr<QMenu> TWindowsSearchBrowserForm::FilesContextMenu(const QStringList& files)
{
    using namespace platform::shell;
    using platform::com::ComPtr;
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("FilesContextMenu"));
    QAction* open = menu->addAction(tx("Open"));
    connect(open, &QAction::triggered, this, [this, files] { OpenFiles(files); });
    if (files.isEmpty())
        return menu;
    // The selection's own folder is the commands' working folder.
    const QString directory = QFileInfo(files.first()).absolutePath();
    bool first = true;
    for (const FoundHandler& h : findHandlersOf(QStringLiteral("ContextMenu"), files.first())) {
        ComPtr<IDataObject> data;
        if (FAILED(createFileDataObject(files, data.put())))
            continue;
        ComPtr<IShellExtInit> init;
        if (FAILED(::CreateComObject(h.clsid, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                                  IShellExtInit::iid, init.putVoid()))
            || !init)
            continue;
        if (FAILED(init->Initialize(nullptr, data.get(), reinterpret_cast<LPCWSTR>(h.classKey.utf16()))))
            continue;
        ComPtr<IContextMenu> cm = init.as<IContextMenu>();
        if (!cm)
            continue;
        const HMENU hmenu = CreatePopupMenu();
        if (FAILED(cm->QueryContextMenu(hmenu, 0, kFirstMenuId, kLastMenuId, CMF_NORMAL))) {
            // No part owns the handle yet, so it is freed here.
            DestroyMenu(hmenu);
            continue;
        }
        // From here the part owns the handler and the handle, which is why the empty menu below
        // can be skipped without freeing anything.
        auto* part = new TRegisteredMenuPart(menu.get(), std::move(cm), hmenu);
        if (menuItems(hmenu).empty())
            continue;
        // One separator sets the handlers' items off from "Open", and it is added only when a
        // handler has something to show.
        if (first)
            menu->addSeparator();
        first = false;
        addHandlerItems(menu.get(), part, hmenu, directory);
    }
    return menu;
}

// --- views, panels, keys ----------------------------------------------------------------------

void TWindowsSearchBrowserForm::switchViews()
{
    // Two buttons give three views: the first one checked means details; otherwise the second one
    // checked means large icons, and neither checked means tiles. The two flags of the model
    // decide what its name column returns, a picture for both icon views and several lines of text
    // for tiles.
    const bool report = ReportViewToolButton->isChecked();
    FilesListView->setVisible(report);
    FilesListIconsView->setVisible(!report);
    model_->Thumbnails = !report;
    model_->Tiles = !report && !IconViewToolButton->isChecked();
    if (!report) {
        if (model_->Tiles) {
            FilesListIconsView->setViewMode(QListView::ListMode);
            FilesListIconsView->setFlow(QListView::LeftToRight);
            FilesListIconsView->setWrapping(true);
            FilesListIconsView->setIconSize(QSize(256, 256));
            FilesListIconsView->setGridSize(QSize(512, 266));
        } else {
            FilesListIconsView->setViewMode(QListView::IconMode);
            FilesListIconsView->setIconSize(QSize(256, 256));
            FilesListIconsView->setGridSize(QSize(276, 300));
        }
    }
    // The same cells now give other texts and pictures, so the views must forget what they have
    // measured.
    model_->ColumnsChanged();
}

void TWindowsSearchBrowserForm::toggleLeftPanel()
{
    QList<int> sizes = Splitter1->sizes();
    if (leftPanel_->isVisible()) {
        // The width is noted before hiding, because a hidden panel has none in the splitter; it is
        // used again when the panel comes back.
        leftWidth_ = sizes.value(0);
        leftPanel_->hide();
        ExpandCollapseBtn->setToolTip(tx("Expand"));
        ExpandCollapseBtn->setIcon(QIcon::fromTheme(QStringLiteral("go-next")));
        // From now on the panel slides in at the left edge.
        AutoHidePanelsTimer->start();
    } else {
        AutoHidePanelsTimer->stop();
        leftPanel_->show();
        // At least 225 wide, so a panel that was dragged almost shut comes back usable.
        sizes[0] = std::max(225, leftWidth_);
        Splitter1->setSizes(sizes);
        ExpandCollapseBtn->setToolTip(tx("Collapse"));
        ExpandCollapseBtn->setIcon(QIcon::fromTheme(QStringLiteral("go-previous")));
    }
}

void TWindowsSearchBrowserForm::autoHideTick()
{
    // A held button may be dragging the splitter or a file, and the panel should not move under
    // it.
    if (QApplication::mouseButtons() & Qt::LeftButton)
        return;
    const QPoint p = mapFromGlobal(QCursor::pos());
    if (!leftPanel_->isVisible()) {
        // A strip of 10 pixels at the left edge brings the hidden panel in.
        if (p.x() >= 0 && p.x() < 10 && p.y() >= 0 && p.y() < height()) {
            leftPanel_->show();
            QList<int> sizes = Splitter1->sizes();
            sizes[0] = std::max(225, leftWidth_);
            Splitter1->setSizes(sizes);
        }
    } else {
        // The panel hides once the pointer is more than 10 pixels past it: at a width of 225 it
        // stays for x 230 and goes at 240. Both sides are in window coordinates, since the
        // splitter starts at the window's corner.
        const QRect area = leftPanel_->geometry().adjusted(0, 0, 10, 0);
        if (!area.contains(p))
            leftPanel_->hide();
    }
}

void TWindowsSearchBrowserForm::keyPressEvent(QKeyEvent* event)
{
    // The search box handles Escape itself in eventFilter and passes the focus to the list, so
    // from there the first press does not close the window.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TWindowsSearchBrowserForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == SearchEditBox) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                const QString text = SearchEditBox->text();
                // Searches in the current folder with fresh filters. An empty text leaves
                // UserQuery off and so brings the folder's plain list back.
                StartQuery(CurrentFolder, text, true);
                return true;
            }
            if (key->key() == Qt::Key_Escape) {
                FilesListView->isVisible() ? FilesListView->setFocus() : FilesListIconsView->setFocus();
                return true;
            }
            if (key->key() == Qt::Key_Menu) {
                ShowEditContextMenu(SearchEditBox, true);
                return true;
            }
        } else if (event->type() == QEvent::FocusIn) {
            // The text of a search that is showing stays, so that it can be changed; otherwise the
            // box starts empty.
            if (!UserQuery)
                SearchEditBox->clear();
            SearchEditBox->setPalette(QApplication::palette());
        } else if (event->type() == QEvent::FocusOut) {
            QPalette p = SearchEditBox->palette();
            p.setColor(QPalette::PlaceholderText, p.color(QPalette::Disabled, QPalette::WindowText));
            SearchEditBox->setPalette(p);
            if (!UserQuery) {
                SearchEditBox->clear();
                SearchEditBox->setPlaceholderText(SearchCue);
            }
        }
    } else if ((watched == FilesListView || watched == FilesListIconsView) && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            openSelection();
            return true;
        }
    } else if (watched == FileTypesCheckList && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // Return is swallowed even when there is nothing to apply.
            if (ApplyFileTypesButton->isEnabled())
                ApplyFileTypes();
            return true;
        }
    } else if (watched == FoldersTree->viewport() && event->type() == QEvent::MouseButtonPress) {
        // A click to the right of a node's text selects the node.
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint p = mouse->position().toPoint();
        if (!FoldersTree->itemAt(p)) {
            // Looks up the row at the height of the click but further left, at two indentations,
            // which is 36 with the 18 set in createControls.
            const QModelIndex index = FoldersTree->indexAt(QPoint(FoldersTree->indentation() * 2, p.y()));
            if (QTreeWidgetItem* item = FoldersTree->itemFromIndex(index)) {
                FoldersTree->setCurrentItem(item);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The property is a copy and does not follow its sources by itself, so this has to be called after
// each change of busy_, firstRowsOnly_ or FoldersTask. It stays on through the first rows, until
// the list is complete.
void TWindowsSearchBrowserForm::updateBusy()
{
    // The driver's "wait idle" waits for the folders and the rows.
    setProperty("busy", busy_ || firstRowsOnly_ || FoldersTask != nullptr);
}

void TWindowsSearchBrowserForm::setStatus(const QString& text) { StatusPanel1->setText(text); }

QStringList TWindowsSearchBrowserForm::StatusPanels() const { return {StatusPanel1->text(), StatusPanel2->text()}; }

// Each member is emptied before its task is freed, so a callback that comes in meanwhile finds
// nothing to act on; the local copy keeps the task alive for the call. The filter tasks are moved
// out as a whole for the same reason.
void TWindowsSearchBrowserForm::stopTasks()
{
    TQueryTaskPtr t = FileTypesTask;
    FileTypesTask.reset();
    FreeQueryTask(t);
    t = FoldersTask;
    FoldersTask.reset();
    FreeQueryTask(t);
    t = ResultsTask;
    ResultsTask.reset();
    FreeQueryTask(t);
    t = FirstRowsTask;
    FirstRowsTask.reset();
    FreeQueryTask(t);
    auto filters = std::move(filterTasks_);
    filterTasks_.clear();
    for (auto& f : filters) {
        TQueryTaskPtr p = f;
        f.reset();
        FreeQueryTask(p);
    }
}

// Lets go of the index while the window object may live on. rowCount_ is kept, so a row asked for
// afterwards finds no recordset and can use the one repeated query in GetRowData.
void TWindowsSearchBrowserForm::closeEvent(QCloseEvent* event)
{
    thumbnails_->Clear();
    stopTasks();
    recordset_.reset();
    RowCache.clear();
    QWidget::closeEvent(event);
}

// Describes the window for the driver, with rows in the order shown. It reads each row through
// GetRowData, so on a long list it fetches the whole of it.
QJsonObject TWindowsSearchBrowserForm::DriverState()
{
    QJsonObject s;
    QJsonArray rows;
    for (int r = 0; r < model_->rowCount(); ++r) {
        QStringList values = GetRowData(model_->SourceRow(r));
        if (!values.isEmpty())
            values.removeLast(); // the path is the hint, not a column
        rows.append(QJsonArray::fromStringList(values));
    }
    s[QStringLiteral("rows")] = QJsonObject{{QStringLiteral("FilesListView"), rows}};
    QJsonArray folders;
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* i) {
        // The root has an empty path and is given by its caption; the other nodes are listed by
        // path, parents before their children.
        folders.append(i->parent() ? nodePath(i) : i->text(0));
        for (int c = 0; c < i->childCount(); ++c)
            walk(i->child(c));
    };
    for (int i = 0; i < FoldersTree->topLevelItemCount(); ++i)
        walk(FoldersTree->topLevelItem(i));
    s[QStringLiteral("folders")] = folders;
    s[QStringLiteral("fileTypes")] = QJsonArray::fromStringList(SelectedFileTypes);
    QJsonObject filters;
    for (int i = 0; i < FiltersTree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* node = FiltersTree->topLevelItem(i);
        QStringList values, checked;
        for (int k = 0; k < node->childCount(); ++k) {
            values << node->child(k)->text(0);
            if (node->child(k)->checkState(0) == Qt::Checked)
                checked << node->child(k)->text(0);
        }
        filters[node->text(0)] = QJsonObject{{QStringLiteral("property"), node->toolTip(0)},
                                             {QStringLiteral("values"), QJsonArray::fromStringList(values)},
                                             {QStringLiteral("checked"), QJsonArray::fromStringList(checked)}};
    }
    s[QStringLiteral("filters")] = filters;
    s[QStringLiteral("status")] = QJsonArray::fromStringList(StatusPanels());
    s[QStringLiteral("query")] = CurrentQueryText();
    s[QStringLiteral("currentFolder")] = CurrentFolder;
    s[QStringLiteral("searchCue")] = SearchCue;
    s[QStringLiteral("preview")] = QJsonObject{{QStringLiteral("file"), PreviewFile()}, {QStringLiteral("note"), PreviewNote()}};
    return s;
}

// --- columns and the program's run ------------------------------------------------------------

void ConfigureWSBrowserColumns(TWindowsSearchBrowserForm* window, const QHash<QString, QString>* map)
{
    if (!window)
        return;
    // The name must stay the first column: the icon views display it, and rebuildFilterRoots makes
    // no filter for it.
    QStringList columns = {TranslateText(QStringLiteral("Filename")) + QStringLiteral("=System.ItemNameDisplay"),
                           TranslateText(QStringLiteral("Gather Date")) + QStringLiteral("=System.Search.GatherTime")};
    static const struct {
        const char* caption;
        const char* property;
    } kStandard[] = {{"Title", "System.Title"}, {"Author", "System.Author"}, {"Subject", "System.Subject"},
                     {"Keywords", "System.Keywords"}};
    for (const auto& f : kStandard) {
        QString property = QString::fromLatin1(f.property);
        // The map can put another property behind one of these captions; a caption it does not
        // hold keeps its standard property.
        if (map && map->contains(QString::fromLatin1(f.caption)))
            property = map->value(QString::fromLatin1(f.caption));
        // Only what the index can show as a column.
        if (FindIndexColumn(property))
            columns << TranslateText(QString::fromLatin1(f.caption)) + QLatin1Char('=') + property;
    }
    window->SetResultColumns(columns);
}

namespace {

// Handles the driver steps that need this form. A step for something else returns true with
// handled untouched; false means that a step was ours and failed, with the reason in error.
bool browserSteps(QWidget* window, const QJsonObject& step, QString& error, bool& handled)
{
    auto* form = qobject_cast<TWindowsSearchBrowserForm*>(window);
    if (!form)
        return true;
    if (step.contains(QStringLiteral("select"))) {
        const QJsonObject s = step.value(QStringLiteral("select")).toObject();
        if (s.value(QStringLiteral("list")).toString() != QLatin1String("FoldersTree") || !s.contains(QStringLiteral("path")))
            return true;
        handled = true;
        // The tree is disabled while folders load. A step is refused in the same states in which a
        // person could not click a folder.
        if (!form->FoldersTree->isVisible() || !form->FoldersTree->isEnabled()) {
            error = QStringLiteral("the control FoldersTree is %1").arg(form->FoldersTree->isVisible() ? "disabled" : "hidden");
            return false;
        }
        if (!form->SelectFolder(s.value(QStringLiteral("path")).toString())) {
            error = QStringLiteral("FoldersTree has no folder \"%1\"").arg(s.value(QStringLiteral("path")).toString());
            return false;
        }
        return true;
    }
    if (step.contains(QStringLiteral("set"))) {
        const QJsonObject values = step.value(QStringLiteral("set")).toObject();
        if (!values.contains(QStringLiteral("FiltersTree")))
            return true;
        handled = true;
        if (values.size() != 1) {
            error = QStringLiteral("FiltersTree is set in a step of its own");
            return false;
        }
        const QJsonObject filters = values.value(QStringLiteral("FiltersTree")).toObject();
        // The filters are set one after the other, each with its own wait for values and its own
        // query. The first that fails ends the step, and those set before it stay.
        for (auto it = filters.begin(); it != filters.end(); ++it) {
            QStringList checked;
            for (const QJsonValue& v : it.value().toArray())
                checked << v.toString();
            if (!form->SetFilterValues(it.key(), checked, error))
                return false;
        }
        return true;
    }
    return true;
}

} // namespace

// Opens the browser as the main window and runs the event loop. The third argument, if given, is
// the file or folder to start with; it is made absolute here because firstShow drops relative
// paths.
int RunSearchBrowser(const QStringList& args)
{
    QGuiApplication::setApplicationDisplayName(TranslateText(QStringLiteral("PDF-Tessivo Search Index Browser")));
    auto* form = new TWindowsSearchBrowserForm(nullptr, true);
    form->setAttribute(Qt::WA_DeleteOnClose);
    ConfigureWSBrowserColumns(form);
    if (args.size() > 2)
        form->StartPath = QFileInfo(args[2]).absoluteFilePath();
    TWindowDriver::SetStepHandler(browserSteps);
    // The window deletes itself when closed, and its end is what ends the program.
    QObject::connect(form, &QObject::destroyed, qApp, [] { QCoreApplication::quit(); });
    form->show();
    if (TWindowDriver::Active()) {
        // The window is reported once its first rows are there.
        QPointer<TWindowsSearchBrowserForm> guard(form);
        // ResultsReady comes after each query, but the window is reported to the driver once. The
        // flag is shared because the handler is copied into the connection.
        auto reported = std::make_shared<bool>(false);
        QObject::connect(form, &TWindowsSearchBrowserForm::ResultsReady, form, [guard, reported] {
            if (*reported || !guard || !guard->StartPath.isEmpty())
                return;
            *reported = true;
            // The state is asked for later as well, perhaps after the window has closed; the
            // guarded pointer is null then and an empty object is returned.
            TWindowDriver::Shown(guard, guard->objectName(), [guard] { return guard ? guard->DriverState() : QJsonObject(); });
            TWindowDriver::Drive(guard);
        });
    }
    return QApplication::exec();
}

} // namespace tessivo::searchbrowser
