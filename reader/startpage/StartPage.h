#pragma once
// The start page of the reader's empty tabs: the recent documents, the
// favourites (beside their folder tree) or the files an index search found,
// as a grid of large thumbnail buttons, with an Open button, a button to
// the index browser, the index search box and a size slider.
//
// Thumbnails are drawn by the thumbnail pool's workers and cached on disk;
// the index query runs on a query thread of its own. Both hand their
// results back on the window thread, where a stale answer (a cancelled
// thumbnail, an older query) is dropped without touching what is shown.

#include "reader/controls/ReaderControls.h"
#include "reader/favourites/Favourites.h"
#include "shellsvc/searchindex/tasks/QueryTasks.h"
#include "shellsvc/thumbpool/ThumbnailPool.h"

#include <QAction>
#include <QFrame>
#include <QIcon>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QTreeView>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace tessivo::reader {

class TFavoritesTreeViewHelper;

// The page's sizes at a resolution: at 120 pixels per inch or less as
// given, above that scaled by PPI / 120.
struct TStartPageMetrics {
    int Gap = 5, ToggleSide = 30, ButtonSide = 40, MinItem = 128, BevelWidth = 4;
    int SliderWidth = 147, SliderHeight = 18, DotsWidth = 24, DotsHeight = 22;
    int TreeIndent = 18;
    static TStartPageMetrics At(int pixelsPerInch);
};

// The grid of count entries: the item size tried from sliderSize down
// until at least min(4, what the monitor holds) entries or all of them fit
// in the room, or the minimum item size is reached; centred when there is
// more than one row, else at the left margin, never left of gridStart.
struct TStartPageGrid {
    int Left = 0;
    int Size = 0;
    int Columns = 0;
};
TStartPageGrid LayoutStartPageGrid(int count, int sliderSize, int monitorWidth, int clientWidth, int clientHeight,
                                   int gridStart, int gridTop, int leftMargin, const TStartPageMetrics& m);

// The cache key of an entry's picture: the MD5 digest (lower-case hex) of
// the UTF-8 file name, its case kept, and the decimal action number, then
// "-" + the file's size + "-" + its modification time (ns), so that a
// changed file gets a picture of its own. A missing file has no stamp part.
QString StartPageThumbnailKey(const QString& fileName, int actionNumber);
// Deletes every picture of the name and action number, in every size
// class, and its failure record.
void DeleteStartPageThumbnails(const shellsvc::TThumbnailCache& cache, const QString& fileName, int actionNumber);

// The index search of the start page: the typed text as the index's user
// query, PDF files that are no folders, at most 20; each row's path kept
// when the file exists.
class TNewTabWSearchTask : public searchindex::TCustomExecuteQueryTask {
public:
    static constexpr int MaxResults = 20;
    explicit TNewTabWSearchTask(const QString& text);
    QString Text;
    // The files found, in the index's order (read on the window thread after
    // the completion).
    QStringList Files;
    // The type condition, as the index's query text shows it.
    QString ExtraCondition;
};
void RunNewTabWSearch(searchindex::TExecuteQueryThread& thread, searchindex::TCustomExecuteQueryTask& task);

class TReaderNewTabHandler;

// An item of the grid: the entry it shows and how it was made.
class TStartPageItemButton : public TNewTabItemButton {
public:
    TStartPageItemButton(TReaderNewTabHandler* handler, QWidget* parent);
    ~TStartPageItemButton() override;

    int Index = -1;
    int ActionNumber = 0;
    QString OpenAction;
    QString FileName;
    int SliderSize = 0;
    TCustomFileReferenceItem* Entry = nullptr;
    QPoint DragStart;
    bool ItemDragging = false;
    shellsvc::TThumbnailTaskPtr Task;  // the pending thumbnail
    bool ShowsTypeIcon = false;

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QPointer<TReaderNewTabHandler> m_handler;
    bool m_pressed = false;
    bool m_hintComplete = false;
};

// The surface the page's controls lie on; it fills its host sheet, moves
// the folder splitter and tells the window driver the page's state.
class TStartPageSurface : public QWidget {
    Q_OBJECT
public:
    TStartPageSurface(TReaderNewTabHandler* handler, QWidget* parent);
    Q_INVOKABLE QJsonObject driverState() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<TReaderNewTabHandler> m_handler;
};

class TReaderNewTabHandler : public QObject {
    Q_OBJECT
public:
    enum TView { Recents = 0, Favorites = 1, SearchResults = 2 };

    explicit TReaderNewTabHandler(QObject* owner);
    ~TReaderNewTabHandler() override;

    // The sheet the page is built on; the page fills it and lays out when
    // it is resized.
    void SetHostSheet(QWidget* sheet);
    QWidget* HostSheet() const { return m_sheet; }
    TStartPageSurface* Page() const { return m_page; }
    // A new list becomes the recent list and the list shown.
    void SetRecentList(TMRUDocumentsList* list);
    TMRUDocumentsList* RecentList() const { return m_recent; }
    // The list shown; its changes ask for a layout.
    void SetDisplayedList(TFileReferenceItemList* list);
    TFileReferenceItemList* DisplayedList() const { return m_displayed; }
    TFileReferenceItemList* SearchResultsList() const { return m_results.get(); }

    // Set by the form.
    std::function<void()> OnOpenClick;
    std::function<void()> OnWindowsSearchClick;
    // A file chosen on the page, with its stored place; ctrl: Ctrl was held.
    std::function<void(const QString& fileName, const QString& openAction, bool ctrl)> OnOpenDocument;
    std::function<TFavoritesTree*()> OnGetFavoritesTree;
    // The icon of a file's type (a missing file's button shows it).
    std::function<QIcon(const QString& fileName)> FileTypeIcon;
    double ScaleFactor = 1.0;
    // The resolution and the monitor's width the layout uses; 0: the
    // screen's.
    int PixelsPerInch = 0;
    int MonitorWidth = 0;
    // The thumbnail cache's folder; empty: "Thumbnails/" in the per-user
    // data folder.
    QString CacheFolder;
    // The index searched; empty: the user's.
    QString DatabasePath;
    // Tests: runs with each search task before it starts.
    std::function<void(TNewTabWSearchTask&)> SearchTaskHook;

    // Starts (again) the 100 ms layout timer.
    void RequestLayout();
    bool LayoutPending() const { return m_layoutTimer.isActive(); }
    void LayoutItems();
    void SearchIndexed(const QString& text);
    void CancelSearch();
    bool Searching() const { return bool(m_task); }
    // Why the last search failed; empty when it did not.
    QString SearchError() const { return m_searchError; }
    // A toggle's view (acting as its click when it becomes checked).
    void ShowView(TView view);
    TView View() const;
    // The search box takes the focus while the recent documents are shown.
    bool FocusStartPageSearch();
    bool ShowLabels() const;
    void SetShowLabels(bool show);
    // Reads "ShowLabels" (only an integer) / writes it.
    void LoadSettings();
    void SaveSettings() const;

    // The grid's buttons in grid order.
    const std::vector<TStartPageItemButton*>& Buttons() const { return m_buttons; }
    int ThumbnailRequests() const { return m_requests; }
    int PendingThumbnails() const;
    int LayoutCount() const { return m_layouts; }
    // The cache, opened on first use (null when it could not be).
    shellsvc::TThumbnailCache* Cache();
    bool CacheFailed() const { return m_cacheFailed; }
    int FolderTreeWidth() const;

    // What a person does with an item (the buttons, the window driver).
    void OpenItem(TStartPageItemButton* button, bool ctrl);
    QString ItemMenuText() const;
    void ItemMenuCommand(TStartPageItemButton* button);
    void BeginItemDrag(TStartPageItemButton* button);
    // The dragged button takes the place of the one under the cursor.
    void DragOverItem(TStartPageItemButton* dragged, TStartPageItemButton* over);
    // onItself: dropped on its own button; elsewhere: taken by another target.
    void EndItemDrag(TStartPageItemButton* button, bool onItself, bool elsewhere);
    TStartPageItemButton* DraggedButton() const { return m_dragged; }
    // The folder splitter: x limited to [tree left + 120, a third of the width].
    int LimitSplitter(int x) const;
    void SetFolderTreeWidth(int width);
    bool OverBevel(const QPoint& pos) const;

    // The window driver: the page's state, and its "startpage" steps.
    QJsonObject DriverState() const;
    bool DriveStep(const QJsonObject& step, QString& error);

    // Controls, by their object names.
    TIconButton* OpenButton = nullptr;
    TMyScrollBox* ItemsScrollBox = nullptr;
    QTreeView* FolderTree = nullptr;
    TIconButton* DotsButton = nullptr;
    QAction* ShowLabelsItem = nullptr;
    TToggleButton* RecentsToggle = nullptr;
    TToggleButton* FavoritesToggle = nullptr;
    TToggleButton* SearchResultsToggle = nullptr;
    QFrame* SplitterBevel = nullptr;
    TTrackBarEx* SizeSlider = nullptr;
    TIconButton* WSExplorerButton = nullptr;
    TUnicodeComboBoxEx* SearchBox = nullptr;
    TIconButton* SearchButton = nullptr;
    QLabel* MessageLabel = nullptr;
    QMenu* ItemPopupMenu = nullptr;
    QAction* ItemMenuAction = nullptr;
    QTimer SearchDelayTimer;

    // Splitter drag state (the surface's mouse).
    bool SplitterDragging = false;
    int SplitterX = 0;

private:
    void createControls();
    void hookList(TFileReferenceItemList* list);
    void toggleClicked(TToggleButton* toggle, TView view);
    void requestThumbnail(TStartPageItemButton* button, int size);
    void thumbnailDone(const shellsvc::TThumbnailTaskPtr& task);
    void showTypeIcon(TStartPageItemButton* button);
    void reportThumbsIfDone();
    void searchDone(const searchindex::TQueryTaskPtr& task);
    void setSearchButton(bool searching);
    void searchBoxKey(QKeyEvent* event, bool& handled);
    void favouriteDeleted(TFavoriteItem* item);
    void dropButton(TStartPageItemButton* button);
    void freeResults();
    int pixelsPerInch() const;
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<QWidget> m_sheet;
    QPointer<TStartPageSurface> m_page;
    bool m_placed = false;
    TMRUDocumentsList* m_recent = nullptr;
    std::unique_ptr<TMRUDocumentsList> m_results;
    TFileReferenceItemList* m_displayed = nullptr;
    std::set<const TFileReferenceItemList*> m_hooked;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::vector<TStartPageItemButton*> m_buttons;
    std::deque<TStartPageItemButton*> m_spare;  // hidden, oldest first
    QTimer m_layoutTimer;
    std::unique_ptr<shellsvc::TGetShellFileThumbnailTaskExecuteThreadPool> m_pool;
    std::shared_ptr<shellsvc::TThumbnailCache> m_cache;
    bool m_cacheFailed = false;
    TFavoritesTreeViewHelper* m_favHelper = nullptr;
    TFavoritesTree* m_favTree = nullptr;
    std::shared_ptr<TNewTabWSearchTask> m_task;
    searchindex::TQueryGenerations m_generations;
    QString m_searchError;
    QString m_lastQuery;
    TStartPageItemButton* m_dragged = nullptr;
    std::vector<TStartPageItemButton*> m_orderBeforeDrag;
    int m_requests = 0;
    int m_layouts = 0;
    bool m_thumbsReported = false;
    int m_treeTag = 0;  // the folder tree's remembered width
};

} // namespace tessivo::reader
