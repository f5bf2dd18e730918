#pragma once
// TWindowsSearchBrowserForm: what the user's search index holds. On the left
// the indexed folders (a tree and a combo box of every folder), the indexed
// file types with check boxes and filters by the values of the shown
// properties; in the middle the files of a folder, of the whole index or of
// a search, as a report list read row by row on demand or as thumbnails and
// tiles; on the right a preview of the selected file.
//
// Every folder, file type, filter value and search text reaches the index
// as a bound value of a TIndexQuery (never pasted into query text); a typed
// extension with "%", "_" or "[" stays a LIKE pattern. Queries run on the
// task threads; the window reads their results on its own thread.
//
// Under the window driver the window tells, besides its controls:
//   "rows":{"FilesListView":[[values of each column but the row number]…]}
//   "folders":[paths of FoldersTree, "Index" first], "fileTypes":[checked],
//   "filters":{caption:{"property","values":[…],"checked":[…]}},
//   "status":[panel texts], "query":the result query's text
// and takes the steps {"select":{"list":"FoldersTree","path":P}} (the root
// is "Index", a folder its path) and {"set":{"FiltersTree":{caption:[…]}}}.
// Files it would open are reported as {"event":"open","path"}, previews as
// {"event":"preview","path","note"}.

#include "shellsvc/searchindex/tasks/QueryTasks.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class QMenu;
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QToolButton;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace tessivo {
class TFileAssociationIcons;
namespace reader {
class THostPreviewHandler;
}
namespace shellsvc {
class TShellFileThumbnailImageList;
}
} // namespace tessivo

namespace tessivo::searchbrowser {

// Value types of the columns, as the property system gives them.
inline constexpr int kValueTypeFileTime = 64;   // VT_FILETIME
inline constexpr int kValueTypeUnknown = 1;     // VT_NULL: the property is unknown
// The text of the filter value that stands for items without one.
inline constexpr const char* kUnspecified = "<Unspecified>";
// The text the preview panel shows for a file it cannot find.
inline constexpr const char* kNoLongerExists = "%1 no longer exists.";

struct TResultColumn {
    QString Caption;
    QString Property;
    int ValueType = kValueTypeUnknown;
    int Width = 200;
};

// The value type of a property: its type in the property catalogue, the
// index's own kind for the item's facts, 1 when unknown.
int PropertyValueType(const QString& property);

class TWindowsSearchBrowserForm;

// The result rows for both views: column 0 the row number, then one column
// per result column. Values are read only when a view asks for them.
class TBrowserRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TBrowserRowsModel(TWindowsSearchBrowserForm* form);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::LinkAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::IgnoreAction; }

    // The recordset row shown at view row r (after a sort).
    int SourceRow(int viewRow) const;
    int ViewRow(int sourceRow) const;
    void Reset(int rows);
    // The whole list after its first rows: rows past them are added, and
    // the first ones read again (the selection stays).
    void Grow(int rows);
    void Reorder(std::vector<int> order);
    void ColumnsChanged();
    void RowChanged(int sourceRow);
    // Tile texts for the icons view (sub-items one per line).
    bool Tiles = false;
    bool Thumbnails = false;

private:
    TWindowsSearchBrowserForm* form_;
    int rows_ = 0;
    std::vector<int> order_, inverse_; // empty: the recordset's order
};

class TWindowsSearchBrowserForm : public QWidget {
    Q_OBJECT
public:
    // A window of its own (main window when mainWindow), or a child of
    // parent embedded without border.
    explicit TWindowsSearchBrowserForm(QWidget* parent = nullptr, bool mainWindow = false);
    ~TWindowsSearchBrowserForm() override;

    // The index read (the user's when empty); tests give their own.
    QString DatabasePath;

    // --- the operations ---
    // Caption=property pairs; column 1 (the first pair) is the name column.
    void SetResultColumns(const QStringList& captionEqualsProperty);
    void StartQuery(const QString& folder, const QString& userQuery, bool resetFilters);
    void OpenFiles(const QStringList& files);
    // Set by an opener that opens the files itself; it may empty the list to
    // stop the window's own opening.
    std::function<void(QObject* sender, QStringList& files)> OnOpenFiles;
    // A file or folder to show first (the command line's second argument).
    QString StartPath;

    // The values of a result row (every SELECT value, the last one the file's
    // path); empty while the list is busy or for a row that cannot be read.
    QStringList GetRowData(int row);
    QString RowFilePath(int row);
    int RowCount() const { return rowCount_; }
    // The selected rows' files, in view order.
    QStringList SelectedFiles() const;
    // Sorts by a column (1-based result column; the same again reverses the
    // order): dates, and lists of more than kLogicalSortRows rows, by a new
    // query that the index orders (rows come with ResultsReady); other text
    // at once by StrCmpLogicalW over the loaded rows.
    void SortByColumn(int column);
    // Selects a file's row when listed.
    bool SelectFile(const QString& fileName);
    // Selects the folder (its path, "" or "Index" for the whole index) in the
    // tree, which lists it.
    bool SelectFolder(const QString& path);
    // Checks the filter values of a column (by caption); re-runs the query.
    bool SetFilterValues(const QString& caption, const QStringList& values, QString& error);
    // Applies the extensions typed or checked.
    void ApplyFileTypes();

    // --- state ---
    QString CurrentFolder;
    bool UserQuery = false;
    QString SearchCue;
    QStringList ResultColumns;
    std::vector<TResultColumn> Columns;
    QStringList IndexedFileTypes;
    QStringList SelectedFileTypes;
    QHash<int, QStringList> RowCache;
    bool Busy() const { return busy_ || firstRowsOnly_; }
    // The index query of the current result list and its index-SQL text.
    const searchindex::TIndexQuery& CurrentQuery() const { return currentQuery_; }
    QString CurrentQueryText() const;
    // What the status bar's panels say.
    QStringList StatusPanels() const;
    // The preview host's file and note.
    QString PreviewFile() const;
    QString PreviewNote() const;
    QJsonObject DriverState();

    // --- controls, by their names ---
    QTabWidget* LeftPageControl = nullptr;
    QComboBox* FoldersListSelector = nullptr;
    QTreeWidget* FoldersTree = nullptr;
    QCheckBox* SubFolders = nullptr;
    QWidget* FileTypesPanel = nullptr;
    QLineEdit* FileTypesExtsEdit = nullptr;
    QListWidget* FileTypesCheckList = nullptr;
    QPushButton* ApplyFileTypesButton = nullptr;
    QTreeWidget* FiltersTree = nullptr;
    QTreeView* FilesListView = nullptr;
    QListView* FilesListIconsView = nullptr;
    QWidget* ToolbarPanel = nullptr;
    QWidget* ToolBar1 = nullptr;
    QToolButton* ReportViewToolButton = nullptr;
    QToolButton* IconViewToolButton = nullptr;
    QToolButton* ExpandCollapseBtn = nullptr;
    QLineEdit* SearchEditBox = nullptr;
    QSplitter* Splitter1 = nullptr;
    QWidget* RightPreviewPanel = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusPanel1 = nullptr;
    QLabel* StatusPanel2 = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* AutoHidePanelsTimer = nullptr;

    // Tasks (for tests: one of each kind at most).
    std::shared_ptr<searchindex::TGetIndexedFoldersTreeTask> FoldersTask;
    std::shared_ptr<searchindex::TGetIndexedFileTypesListTask> FileTypesTask;
    std::shared_ptr<searchindex::TDumpFolderTask> ResultsTask;
    // The same query's first rows, read apart so that they show before the
    // whole list is in.
    std::shared_ptr<searchindex::TDumpFolderTask> FirstRowsTask;
    // Held before their threads start by tests (a cancel in mid-flight).
    std::function<void(searchindex::TCustomExecuteQueryTask&)> TaskHook;

    // The files' context menu: "Open", then the items of the handlers
    // registered for the first file's type, as the file manager shows them.
    // The menu holds the handlers until it goes; choosing an item invokes it
    // on all the files.
    std::unique_ptr<QMenu> FilesContextMenu(const QStringList& files);

    // The delay between a selection and its preview, ms.
    static constexpr int kPreviewDelayMs = 300;
    static constexpr int kAutoHideMs = 100;
    static constexpr int kLogicalSortRows = 5000;
    // How many rows the first read of a query gives.
    int FirstRows = 100;
    bool FirstRowsForSearches = false;
    // Whether the rows shown are the first ones only, the rest still coming.
    bool ShowingFirstRows() const { return firstRowsOnly_; }

signals:
    void ResultsReady();
    // The first rows of a query are shown (before the whole list when that
    // takes longer; ResultsReady follows).
    void FirstRowsReady();
    void FoldersReady();
    void FileTypesReady();
    void FilterValuesReady(const QString& property);
    void PreviewShown(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void firstShow();
    void startFileTypesTask();
    void startFoldersTask();
    void fileTypesDone(const searchindex::TQueryTaskPtr& task);
    void foldersDone(const searchindex::TQueryTaskPtr& task);
    void resultsDone(const searchindex::TQueryTaskPtr& task);
    void firstRowsDone(const searchindex::TQueryTaskPtr& task);
    void filterValuesDone(const searchindex::TQueryTaskPtr& task);
    void fillFileTypesList();
    void fileTypeChecked();
    void fileTypesTyped();
    void takeTypedTypes();
    void folderNodeChosen(QTreeWidgetItem* item);
    void folderEntryChosen(int index);
    QTreeWidgetItem* nodeOfPath(const QString& path) const;
    void rebuildFilterRoots();
    void expandFilter(QTreeWidgetItem* node);
    searchindex::TIndexConditionGroup filterCondition() const;
    searchindex::TResultsScope scope(const QString& folder, const QString& userQuery) const;
    void selectionChanged();
    void showPreview();
    void ensurePreview();
    void openSelection();
    void showContextMenu(const QPoint& at, QWidget* view);
    void switchViews();
    void toggleLeftPanel();
    void autoHideTick();
    void updateSearchCue();
    void stopTasks();
    void setStatus(const QString& text);
    void updateBusy();
    bool confirmExecutable(const QString& path);
    bool readRow(int row, QStringList& values);
    QTreeWidgetItem* filterRootOf(const QString& caption) const;

    TBrowserRowsModel* model_ = nullptr;
    std::unique_ptr<searchindex::TIndexRecordset> recordset_;
    int lastRow_ = 0;
    int rowCount_ = 0;
    bool busy_ = false;
    bool firstRowsOnly_ = false;
    bool firstShown_ = false;
    bool fillingTree_ = false;
    bool requeried_ = false;
    bool keepFilters_ = false;
    int sortColumn_ = 0;
    bool sortDescending_ = false;
    int rootWidth_ = 0;
    bool folderEntryInserted_ = false;
    QString lastError_;
    QStringList appliedFileTypes_;
    searchindex::TIndexQuery currentQuery_;
    searchindex::TQueryGenerations generations_;
    std::vector<std::shared_ptr<searchindex::TGetFilterItemsTask>> filterTasks_;
    std::unique_ptr<TFileAssociationIcons> icons_;
    shellsvc::TShellFileThumbnailImageList* thumbnails_ = nullptr;
    QPointer<reader::THostPreviewHandler> preview_;
    QLabel* previewNote_ = nullptr;
    QString previewPath_;
    QWidget* leftPanel_ = nullptr;
    int leftWidth_ = 260;
    std::vector<std::pair<QString, QString>> pendingColumns_;

    friend class TBrowserRowsModel;
};

// Builds and applies the browser's result columns: "Filename" =
// System.ItemNameDisplay, "Gather Date" = System.Search.GatherTime, then one
// per standard metadata field whose mapped property the index can show.
// map: field -> property (the standard one when a field is missing).
// Nothing without a window.
void ConfigureWSBrowserColumns(TWindowsSearchBrowserForm* window, const QHash<QString, QString>* map = nullptr);

// The "-WSBrowser" run: the window as the program's main window, with the
// second argument as its start path. Returns the exit code.
int RunSearchBrowser(const QStringList& args);

} // namespace tessivo::searchbrowser
