#pragma once
// TDocumentReaderForm: the tabbed document reader that any window docks as
// a child. Main mode has tabs, a start sheet and keeps its pinned tabs
// between runs; preview mode (a preview pane) has no tabs, no open or save
// commands and writes no settings; the second view of a split view has
// tabs but keeps no settings of its own.
//
// Documents load and render in their handlers' threads; the form reaches
// them only through the handlers' done lists and notifications, which is
// why re-parenting re-targets those notifications, and why teardown ends
// every handler before the page view goes.

#include "core/shell/FileAssociationIcons.h"
#include "reader/favourites/FavouritesDialogs.h"
#include "reader/favourites/ReaderSmallForms.h"
#include "reader/form/DocumentTabStrip.h"
#include "reader/framework/ReaderDocuments.h"
#include "reader/pdf/PdfOutline.h"
#include "reader/view/DocReader.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include "core/shell/openwith/ShellOpenWith.h"
#include <QStringList>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QContextMenuEvent;
class QDragMoveEvent;
class QDropEvent;
class QHBoxLayout;
class QComboBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QToolBar;
class QToolButton;

namespace tessivo {
class TGauge;
}

namespace tessivo::searchbrowser {
class TWindowsSearchBrowserForm;
}

namespace tessivo::reader {

class TPDFDocumentHandler;
class TReaderNewTabHandler;

// A pinned tab as stored: the file name and, when there is one, the
// destination text ("2 /Fit").
struct TPinnedTab {
    QString FileName;
    QString Destination;
    bool operator==(const TPinnedTab&) const = default;
};

// The reader's settings under "Software\PDFTessivo\Options\TheReader".
class TReaderSettings {
public:
    static QString PinnedKey();
    // The pinned tabs in tab order; from the older key "Options" when the
    // reader's own key does not exist.
    static std::vector<TPinnedTab> ReadPinned();
    // Writes them in order and deletes the values after the last.
    static void WritePinned(const std::vector<TPinnedTab>& tabs);
    // An old stored text held "name|destination": split at its last "|"
    // only when the whole text names no existing file and the part before
    // it does ("|" is legal in file names).
    static TPinnedTab SplitOldValue(const QString& text);
};

// The dragged edge between the side panel and the page view.
class TSideSplitter : public QWidget {
    Q_OBJECT
public:
    explicit TSideSplitter(QWidget* parent = nullptr);
    // Told the panel's new width while dragging, then once more at release.
    std::function<void(int width)> OnMoving;
    std::function<void()> OnMoved;
    QWidget* Panel = nullptr;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int m_pressX = -1, m_pressWidth = 0;
};

// The in-place password prompt of a document whose open waits for one.
class TPasswordPrompt : public QFrame {
    Q_OBJECT
public:
    explicit TPasswordPrompt(QWidget* parent);
    QLabel* FileLabel;
    QLabel* MessageLabel;
    QLineEdit* PasswordEdit;
    QPushButton* OKButton;
    QPushButton* CancelButton;
};

// The outline tree's nodes: each holds its item (TBookmark*) and whether
// its children were made.
inline constexpr int OutlineBookmarkRole = Qt::UserRole;
inline constexpr int OutlineFilledRole = Qt::UserRole + 1;
inline TBookmark* OutlineNodeBookmark(const QTreeWidgetItem* node)
{
    return node ? reinterpret_cast<TBookmark*>(node->data(0, OutlineBookmarkRole).value<quintptr>()) : nullptr;
}

// The outline tree of the side panel. A left-button press on an item's
// label or icon, or Enter on the focused item, activates it.
class TBookmarksTree : public QTreeWidget {
    Q_OBJECT
public:
    using QTreeWidget::QTreeWidget;
    std::function<void(QTreeWidgetItem*)> OnActivate;
    // Delete pressed on the focused item.
    std::function<void()> OnDeleteKey;
    // Whether source may be dropped on target (null: the empty space).
    std::function<bool(QTreeWidgetItem* source, QTreeWidgetItem* target)> OnDragOver;
    // A drop: mode 0 above target, 1 on it (its last child), 2 below it.
    std::function<void(QTreeWidgetItem* source, QTreeWidgetItem* target, int mode)> OnDragDrop;
    // The context menu asked for (none while a title is edited in place).
    std::function<void(const QPoint& global)> OnContextPopup;
    bool Renaming() const { return state() == QAbstractItemView::EditingState; }
    // The visible nodes for the window driver: "items":[{"title","level",
    // "open"}...] in the order shown.
    Q_INVOKABLE QJsonObject driverState() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

// The panel of the outline item being edited; its state for the window
// driver comes from the form.
class TBookmarkEditPanel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    std::function<QJsonObject()> State;
    Q_INVOKABLE QJsonObject driverState() const { return State ? State() : QJsonObject(); }
};

class TDocumentReaderForm : public QWidget {
    Q_OBJECT
public:
    TDocumentReaderForm(QWidget* owner, bool previewMode, bool splitView);
    ~TDocumentReaderForm() override;

    bool PreviewMode() const { return m_previewMode; }
    bool SplitView() const { return m_splitView; }

    // Documents and tabs. OpenFile opens in the active tab unless that tab
    // is pinned, or inNewTab is asked while the tab holds a document; then
    // the file goes into the trailing empty tab or a new one, which loads
    // it when activated. False when no handler takes the file.
    bool OpenFile(const QString& fileName, bool inBackground, bool inNewTab, bool deleteOnClose);
    // Opens several files: the first in the active tab when that is empty
    // and not pinned, else in a new active tab; the others in inactive tabs
    // that load when shown. With asPinned each tab is pinned and a line may
    // carry "|destination". On return files holds the lines not opened; the
    // answer names each with its reason ("FILE: reason"), and one message
    // tells them all.
    QStringList OpenFiles(QStringList& files, bool asPinned);
    // Why a file cannot be opened ("file not found", "no viewer for files of
    // type .xyz"), or empty when a handler takes it.
    static QString OpenRefusal(const QString& fileName);
    void OpenStream(const platform::com::ComPtr<IStream>& stream, bool inBackground);
    bool OpenDocument(const QString& fileName, const platform::com::ComPtr<IStream>& stream, bool deleteOnClose,
                      const TPDFLink* destination, bool inBackground, std::uint32_t streamSizeLow,
                      std::uint32_t streamSizeHigh);
    void CloseDocument(bool closeInThread);
    // Puts a document to load into the trailing empty tab or a new one,
    // pinned or not; destination is the stored destination text.
    void AddDocumentTab(const QString& fileName, const QString& destination, bool activate, bool asPinned);
    // The handler of the first tab whose file is fileName (exactly), pinned
    // or not; index -1 when no tab has it. A tab whose document waits to
    // load answers its index and no handler.
    TDocumentRenderHandler* FindDocumentTab(const QString& fileName, int& index) const;
    // The file of a tab's document, loaded or waiting; empty for an empty tab.
    QString GetTabFileName(int index) const;
    // A tab's document is let go (its file is about to be replaced): the
    // active tab is emptied, another tab keeps the file to load again when
    // shown. Nothing without a handler.
    void ReleaseTabDocument(TDocumentRenderHandler* handler, int index, const QString& fileName);
    // Outside a preview pane, the file goes on the recent documents.
    void AddToRecentDocuments(const QString& fileName);
    // The active tab's document is loaded (a to-load record) or shown with
    // the view it had; an empty tab shows the start sheet.
    void DocumentTabsTabChange();
    void DocumentTabsAddClick();
    // The last tab stays, emptied to "New tab"; any other tab's document
    // is released.
    void DocumentTabsCloseTab(int index, bool& canClose);
    // The image of a tab: the file-type icon of its extension, or the
    // program's own (ProgramImageIndex) for a tab without one.
    static constexpr int ProgramImageIndex = -1;
    int DocumentTabsGetImageIndex(int index);
    QIcon TabImage(int imageIndex) const;
    // Moves to the next (data +1) or previous (-1) tab, round the ends.
    void NextPrevTabActionExecute(QAction* action);

    QString GetDocumentFileName() const;
    // The extensions the reader opens, dotted and lower case, run together.
    static QString GetReaderFileExtensions();
    // Why the last open failed (empty when it opened or is still loading).
    QString LastOpenError() const { return m_lastOpenError; }

    void ShowSidePanel(bool show);
    void ApplicationSideContractExpandToolButtonClick();
    void LeftPanelPageControlResize();
    void LeftSplitterMoved();
    void FillOutlineTree();
    // Reloads the outline: the tree and the document's loaded items are
    // dropped and read again.
    void Button1Click();
    // Follows the action chain of the node's outline item.
    void ActivateOutlineNode(QTreeWidgetItem* node);
    // The node at a path of child indexes ("0/2"), its parents opened on
    // the way; null when there is none.
    QTreeWidgetItem* OutlineNodeAt(const QString& path);
    // The view shown as a place (kind 1): the page, with an earlier page
    // still at the view's top taken instead; a fixed zoom as XYZ (left,
    // top, zoom), fit width as FitH at the view's top, a fitted page at the
    // top as Fit, anything else as XYZ. Other documents give the page
    // alone. False without a loaded document.
    bool CaptureViewDestination(TPDFLink& link) const;
    // A new outline item for the view under parentNode (null: top level),
    // titled, or "Untitled" and opened for renaming; selected. Null with
    // the reason when the document did not take it (nothing half made
    // stays).
    QTreeWidgetItem* AddBookmarkAtView(QTreeWidgetItem* parentNode, const QString& title, QString& error);
    // The add button and the page menu's item: titled by the selected text
    // (at most 128 characters), beside the focused item; with Ctrl under
    // it, with Shift beside its parent. A collapsed side panel opens.
    void AddNewBookmarkClick(Qt::KeyboardModifiers keys);
    // F2: the focused item's title edited in place; only while the tree
    // has the focus and a focused item.
    void EditActionExecute();
    void EditActionUpdate();
    QAction* EditAction = nullptr;
    // The set-destination window ("Set bookmark destination"): a tool
    // window of owner with its text (and, when external, the line about
    // another document), OK (tag 1 for a new action, else 0) and Cancel
    // (tag -1); a button calls onButton with its tag, then the window
    // closes (onClose) and goes (onDestroy). Not shown yet.
    QWidget* CreateSetDestinationWindow(QWidget* owner, bool forNewAction, bool external,
                                        std::function<void()> onClose, std::function<void()> onDestroy,
                                        std::function<void(int tag)> onButton);
    // The favourites library the reader shares.
    static TFavoritesTree& FavoritesTree();
    // The view (fromOutlineItem: the focused outline item's place and
    // title) added to the favourites under "FILE?PAGE", or the favourite
    // of that key edited; the dialog shown below the star button. Null when
    // no document is shown.
    TAddToFavoritesForm* AddToFavoritesActionExecute(bool fromOutlineItem = false);
    void AddThisBookmarkToFavoritesClick();
    // The star button's menu: the add (or "Edit bookmark in favorites")
    // command, then the favourites' folders and favourites.
    void FavoritesToolButtonClick();
    QMenu* FavoritesMenu() const { return m_favouritesMenu; }
    // Fills a menu with a folder: subfolders that hold something (filled
    // when they open), a separator, the favourites with their files' icons.
    void FillFavoritesMenu(QMenu* menu, TPathFolder* folder);
    // Opens a file chosen on the start page or in the favourites menu.
    // Without a stored place the file opens (with newTab in a new tab);
    // with one, the shown document's own file jumps there (with newTab in a
    // new tab), another file opens at that place in this tab, or with
    // newTab in a new one.
    void OpenFromStartPage(const QString& fileName, const QString& openAction, bool newTab);
    // The start page of an empty tab: sheet LoaderMRUTabSheet (the default)
    // shows the recent documents, favourites and search results;
    // LoaderWSExplorerTabSheet the index browser, whose opened files come
    // here. Not in a preview pane.
    void ShowStartPage(QWidget* sheet = nullptr);
    void ShowRecents();
    void WSExplorerClick();
    // While the recent documents are shown on the start page, its search box
    // takes the focus; false otherwise.
    bool FocusStartPageSearch();
    // Whether the active tab shows the start page (either sheet).
    bool StartPageShown() const;
    TReaderNewTabHandler* StartPageHandler() const { return m_newTabHandler; }
    searchbrowser::TWindowsSearchBrowserForm* StartPageBrowser() const { return m_wsBrowser; }
    // The outline commands' state bits.
    enum : std::uint8_t { FillingPanel = 1, FillingActionFields = 2, PickingDestination = 4 };
    std::uint8_t OutlineState() const { return m_outlineState; }
    // The set-destination window for the focused outline item (external:
    // the place may be picked in another document); its OK makes a GoTo
    // here, a GoToR to another PDF, a Launch of another file. Null without
    // a focused item.
    QWidget* ShowSetDestinationWindow(bool forNewAction);
    // An item of the add-action menu: 1 a place through the set-destination
    // window, 5 a file to launch (file chooser), 7 a URI (input box), 15 a
    // script (the JavaScript editor); the action goes at the end of the
    // focused item's chain in the document at once.
    void AddActionMenuClick(int type);
    // Appends an action of the type to the node's item and writes it into
    // the document; false with the reason when the document refused it.
    bool AppendOutlineAction(QTreeWidgetItem* node, int type, const TPDFLink& link, QString& error);
    // The JavaScript editor, modal, with the script; OK gives its text.
    bool EditJavaScript(QString& script);

    // ---- The outline editor ----
    // Deletes the focused item with its subtree; the tree changes only when
    // the document let it go.
    bool DeleteBookmarkClick();
    // Floats the properties panel and loads the focused item into it.
    void BookmarkPropertiesClick();
    // Puts panel onto the floating form (made when missing), runs
    // afterFloat, and shows the form at the page view's top left.
    void FloatPanel(QWidget* panel, const std::function<void()>& afterFloat);
    void DockPanel();
    TFloatingPanelForm* FloatingPanelForm() const { return m_floatingForm; }
    // The buttons follow the focused item; no focused item closes the panel.
    void BookmarksTreeChange();
    void BookmarksPopupMenuPopup();
    // Whether source may go onto target: not inside its own subtree.
    bool BookmarksTreeDragOver(QTreeWidgetItem* source, QTreeWidgetItem* target) const;
    // Moves source above (0), onto (1, as last child) or below (2) target
    // in the document and the tree; false when refused. Dropped on itself
    // nothing happens and the answer is true.
    bool BookmarksTreeDragDrop(QTreeWidgetItem* source, QTreeWidgetItem* target, int mode, QString& error);
    // Apply: the panel's title, style, colour and actions go into the item.
    // A failed engine call is told and keeps Apply shown; false then.
    bool BMApplyChangesBtnClick(bool fromButton = true);
    void BMCancelChangesBtnClick();
    // Called after every edit in the panel: Apply and Cancel show exactly
    // while the panel differs from the item.
    void OnBookmarkEdited();
    void BmEdited();
    void PDFActionsListTreeAddToSelection(int row);
    void BMAddActionButtonClick();
    // An action made by the add menu goes into the edit, chained last.
    void AddEditAction(int type, const TPDFLink& link);
    void BMSelectFileBtnClick();
    void BMLauchActionTextEditChange();
    void BMSetDestinationBtnClick();
    void PDFActionGotoRSetDestBtnClick();
    void BMJSEditBtnClick();
    void BMDeleteActionBtnClick();
    void BMMoveActionUpDownButtonClick(QToolButton* button);
    // The last action of the edit's list; null when it has none.
    TPDFiumAction* GetLastEditAction() const;
    // The file chooser's result as stored: a file inside the document's
    // folder relative to it ("sub/file.pdf"), any other with its full path.
    static QString StoredLaunchPath(const QString& documentFile, const QString& chosen);
    // A stored text as a file to start the chooser from: "\\" read as "/",
    // a relative text taken against the document's folder.
    static QString ResolvedLaunchPath(const QString& documentFile, const QString& text);
    // The panel for the window driver: {"title","style","color","rows",
    // "row","page","apply","newWindowVisible","buttons"}.
    QJsonObject BookmarkEditPanelState() const;
    // The node the panel edits; null when none.
    QTreeWidgetItem* EditedOutlineNode() const;
    // Whether the document has outline changes not yet saved; asked on
    // close: Save As, Discard or Cancel (false).
    bool AskOutlineChanges(TDocumentRenderHandler* handler);
    // The same for every tab of both views (the window closes); false when
    // one answer was Cancel.
    bool AskAllOutlineChanges();
    // The last outline edit the document refused, as told; empty after
    // one that succeeded.
    QString LastOutlineError;
    QWidget* BookmarkOptionsPanel = nullptr;
    TBookmarkEditPanel* BookmarkEditPanel = nullptr;
    QLineEdit* BmTitleEdit = nullptr;
    QTreeWidget* PDFActionsListTree = nullptr;
    QToolButton* BMAddActionButton = nullptr;
    QToolButton* BMDeleteActionBtn = nullptr;
    QToolButton* BMMoveActionUpButton = nullptr;
    QToolButton* BMMoveActionDownButton = nullptr;
    QPushButton* BMApplyChangesBtn = nullptr;
    QPushButton* BMCancelChangesBtn = nullptr;
    QStackedWidget* BMActionOptionsNotebook = nullptr;
    QPushButton* BMSetDestinationBtn = nullptr;
    QLabel* BMEditFieldLabel = nullptr;
    QToolButton* BMSelectFileBtn = nullptr;
    QCheckBox* PDFActionOpenInNewWindowChk = nullptr;
    QPushButton* PDFActionGotoRSetDestBtn = nullptr;
    QPushButton* BMJSEditBtn = nullptr;
    QWidget* PDFActionsGotoRURILauchGroupBox = nullptr;
    QMenu* AddActionPopupMenu = nullptr;
    QToolButton* DeleteBookmarkButton = nullptr;
    QToolButton* BookmarkPropertiesButton = nullptr;
    QAction* DeleteBookmarkAction = nullptr;
    QAction* EditBookmarkPropertiesAction = nullptr;
    QAction* AddNewBookmarkAction = nullptr;
    QMenu* BookmarksPopupMenu = nullptr;
    QAction* AddThisBookmarkToFavorites = nullptr;
    // Back and forward through the views visited in the document.
    void PreviewsViewActionExecute();
    void NextViewActionExecute();
    void UpdateHistoryActions();
    // The current view as a new history entry (the view before a jump).
    void PushHistory();
    // Follows a link: a place in the document (the view before it goes on
    // the history unless noHistory), another document (with NewWindow in
    // its own tab; without, in this tab, the history carried over), an
    // address or another file after a question (Allow, Block, Cancel), or a
    // named action. With collectOnly a document to open in this tab is only
    // found; a document loaded in another tab is found unless activate.
    // Cancel at a question sets cancelled.
    void FollowLink(const TPDFLink& link, bool activate, bool collectOnly, bool& found, bool& cancelled,
                    bool noHistory);
    // The same, activating, answering whether the page shown changed.
    bool FollowLink(const TPDFLink& link, bool noHistory);
    // Follows a chain of actions in order: places, questions and named
    // actions as they come, another document at the end (the last one
    // noted); Ctrl turns a place in this document into the same place in a
    // new tab. Cancel at a question ends the chain; a chain that loops or
    // runs too deep ends with a warning.
    void FollowAction(const TLinkChain& chain, bool& followed);
    // A notice of a document or of the form itself: 0 a link to follow
    // (its document's tab is brought forward; a closed document's link is
    // dropped), 4 the same without history, 3 a clicked link's chain.
    void ReaderNotice(int code, const QVariant& payload, TDocumentRenderHandler* from);
    // Each effect of following links, as it happens: {"do":"jump","page"}
    // (from 0), {"do":"ask","text","answer"}, {"do":"open","file"|"uri",
    // "newTab"}, {"do":"refused","why"}, {"do":"saveas"}. While it is set
    // nothing is started outside the program and no notice is shown.
    std::function<void(const QJsonObject& effect)> OnLinkEffect;
    // Answers a link's question in place of the prompter (a ModalResult:
    // mrYes allow, mrNo block, mrCancel cancel).
    std::function<int(const QString& text)> OnLinkQuestion;
    // Whether Ctrl is held while a chain is followed; the keyboard's state
    // when not set.
    std::function<bool()> CtrlDown;
    void FormResize();
    void ToolBar1Enter();
    // The rescale event's work, with the parent form's and the form's own
    // pixels per inch (the screen's unless given).
    void Rescale(double factor, int parentPixelsPerInch = 0, int ownPixelsPerInch = 0);
    void SetParent(QWidget* parent);

    // The window driver's steps of the reader: {"open":[FILES]},
    // {"tab":I}, {"password":P} (answers the prompt in the view),
    // {"rescale":DPI}, {"pin":I} / {"unpin":I} (as the tab menu pins) and
    // {"bookmark":PATH} (activates the outline item at a path of child
    // indexes, "0/2"), {"mouse":{"on":"DocReader","press":[X,Y],
    // "moves":[[X,Y]...],"release":[X,Y],"clicks":N,"shift":b}} (the left
    // button over the page view, view coordinates; "ctrl":b holds Ctrl),
    // {"menu":{"on":"DocReader","at":[X,Y],"choose":TEXT}} (the page view's
    // menu at a point, reported as {"event":"menu","items"}; the item of that
    // text is chosen; "on":"FavoritesToolButton" opens the favourites menu
    // and chooses "Folder/Name", with "ctrl":b in a new tab), {"rotate":"cw"|"ccw","ctrl":b}, on the reader form
    // inside window. Copying reports {"event":"copied","chars"}, each hit
    // shown {"event":"searchresult","index","page","rect","pagerect"} (in the
    // view) and the search's end {"event":"searchdone","count","ms"}. Each jump, Back
    // and Forward reports {"event":"navigated","page"}.
    static bool DriveStep(QWidget* window, const QJsonObject& step, QString& error, bool& handled);
    // The form's shortcut handling for the window that hosts it: the
    // enabled action of this form (not of a form inside it) whose shortcut
    // is the key runs; false when none has it.
    bool IsShortCut(const QKeyEvent& event);

    // Called after every change of the active document.
    std::function<void()> OnActiveDocumentChange;
    // How an open ended, told as soon as it is known and before a message
    // about it waits for a person: the document opened, failed (with the
    // reason), or waits for its password.
    enum class TOpenOutcome { Opened, Failed, AsksPassword };
    std::function<void(const QString& fileName, TOpenOutcome outcome, const QString& reason)> OnOpenOutcome;
    // The search and outline routines the timers run; the search panel and
    // the outline fill them in.
    std::function<void()> OnSearchPoll;
    std::function<void()> OnSearchStart;

    // The find bar. The find command shows it with the selected text; the
    // search starts from the next-result command when nothing was found yet,
    // polls every 250 ms while it runs, and walks the results.
    void SearchFindActionExecute();
    void SearchFindEditChange();
    void CloseSearchPanelClick();
    // step +1 next, -1 previous.
    void NextPrevSearchResultActionExecute(int step);
    void SearchResultsInfoButtonClick();
    void SearchOptionsChangeClick();
    void SearchForSelectedTextMnuClick();
    void CloseSearch(bool hidePanel, bool clearResults);
    // With a text the label shows it alone; without, the counter and "of N
    // matches".
    void ShowSearchInfo(const QString& text);
    // The results drop-down: every hit in its line, the term in bold.
    void ShowSearchResultsList();
    void SearchPollTick();
    void SearchStartTick();
    // Escape in the search box: stops a running search, else closes the bar.
    void SearchEscape();
    // Selection commands of the page view.
    void EditSelectAllExecute();
    void EditCopyExecute();
    void EditCopyUpdate();
    // View modes: the first checked of the fit and layout actions sets the
    // page view's mode, none clears the fit. fromMenu is the item of the
    // drop-down menu it was chosen from, which then takes the tool button's
    // action (the button shows the last chosen multi-page mode).
    void ChangeViewModeActionExecute(QAction* sender, QAction* fromMenu = nullptr);
    void MultiPagesViewPopupMenuPopup();
    void ShowCoverPageSeparatelyMnuClick();
    // The page view's change notice: checked actions follow the view (ckView),
    // the page number box the page (ckPage), the tool actions their modes
    // (ckTools).
    void ViewChanged(TChangeKind kind);
    // The page number box: the label shows "page / total"; a click opens the
    // hidden box over it.
    void PageTotalsLabelClick();
    void PageEditEnter();
    void PageEditExit();
    // Enter goes to the typed page (a text that is no number keeps the page);
    // Esc leaves. True when the key was taken.
    bool PageEditKeyDown(int key);
    int CurrentPageNumber() const;
    void SetCurrentPageNumber(int number);
    // Turns all pages, or with currentOnly the current page, by the sender's
    // step (RotateCWAction +90, RotateCCWAction -90).
    void RotateCWAndCCWActionExecute(QAction* sender, bool currentOnly, QAction* fromMenu = nullptr);
    void RotatePopupMenuPopup();
    void ShowMagnifierActionExecute();
    void TakeSnapshotActionExecute();
    // The snapshot's picture goes to the clipboard.
    void OnTakeSnapshot(const QImage& bitmap);
    // Prepares the page view's menu for a click at a point of the view; false
    // when no menu is shown (the document is no PDF).
    bool ReaderPopupMenuPopup(const QPoint& at);
    void ReaderViewImageMnuClick();
    void SaveAsActionUpdate();
    void SaveAsActionExecute();
    // Save As to a chosen name: the document's copy written (a picture
    // document through the page assembler), a target open in a tab of either
    // view replaced only by a complete file and reopened where it was active.
    // False with the reason when nothing was saved; the target is then as it
    // was.
    bool SaveAs(const QString& target, QString& error);
    // The second view of a split ("OtherViewDocumentReaderFrame"), made by
    // the first move or clone to it, beside this view at half its width;
    // Save As also checks its tabs. Null in the second view itself.
    QPointer<TDocumentReaderForm> SecondView;
    // The first view, in the second view.
    TDocumentReaderForm* FirstView() const { return m_firstView; }

    // The tab menu of a tab: Move to other view (not for the only tab of
    // the first view), Clone to other view, Merge left (not for the first
    // tab, a pinned tab or one right of a pinned tab), Merge right (not for
    // the last tab or a pinned one), Open file location, Open with (the
    // applications the desktop recommends for the file's type, then
    // "Choose another application…"), then Pin or Unpin tab.
    // Only the last for an empty tab.
    QMenu* BuildTabMenu(int index);
    // An item of the menu on its tab: 0 open file location, 1 move to other
    // view, 2 clone to other view, 3 merge left, 4 merge right.
    void TabMenuCommand(int tag);
    // A document arrives in this view: a new active tab when one is shown,
    // else the active tab; with a state it shows that view once loaded.
    void AddDocumentToView(std::unique_ptr<TDocumentToLoadInfoObj> document, std::unique_ptr<TDocReaderState> state);
    // The files a merge takes: from the tab leftwards up to a pinned tab,
    // or from the tab to the last.
    QStringList MergeFileList(bool left, int index) const;
    // Merges the files of the menu's tab (fewer than two: nothing) into a
    // temporary document opened in a new tab, deleted when it closes. With
    // Ctrl the merge window opens to adjust it; else it runs here with a
    // progress panel and Cancel, the form disabled meanwhile. A merge that
    // fails or is cancelled says so and leaves no file.
    void MergeTabs(bool left);
    void ProgressDialogCancelButtonClick();
    // Each view's tabs (their files), active tab, page and zoom, this view
    // first.
    QJsonArray ViewsState() const;
    // Told when a merge ended: the merged file (empty when none) and whether
    // it is complete.
    std::function<void(const QString& path, bool ok)> OnMerged;
    // Called at each progress step of a merge run here.
    std::function<void()> OnMergeProgress;
    QFrame* GenericProgressPanel = nullptr;
    QString GenericProgressTabSheetCaption;
    TGauge* ProgressBar1 = nullptr;
    TGauge* ProgressBar2 = nullptr;
    QLabel* ProgressMessageLabel = nullptr;
    QPushButton* ProgressDialogCancelButton = nullptr;
    // The image the page menu last found under the pointer (page, object).
    int ViewImagePage() const { return m_viewImage[0]; }
    int ViewImageObject() const { return m_viewImage[1]; }
    // The last snapshot's size, for checks.
    QSize LastSnapshotSize() const { return m_lastSnapshot; }
    int SearchResultIndex() const { return m_searchIndex; }
    bool SearchPolling() const { return m_searchPolling; }
    TSearchResultsListForm* SearchResultsList() const { return m_resultsList; }

    // Controls, by their object names.
    QToolBar* ToolBar1 = nullptr;
    TDocumentTabStrip* DocumentTabs = nullptr;
    QStackedWidget* ReaderOrLoaderPageControl = nullptr;
    QWidget* ReaderTabSheet = nullptr;
    QWidget* LoaderMRUTabSheet = nullptr;
    QWidget* LoaderWSExplorerTabSheet = nullptr;
    QWidget* GenericProgressTabSheet = nullptr;
    QWidget* LeftPanelsPanel = nullptr;
    QWidget* LeftPanelSelector = nullptr;
    QTabWidget* LeftPanelPageControl = nullptr;
    QWidget* BookmarksTabSheet = nullptr;
    TBookmarksTree* BookmarksTree = nullptr;
    QToolButton* Button1 = nullptr;
    QWidget* BookmarksToolbarPanel = nullptr;
    QToolButton* AddBookmarkButton = nullptr;
    QLineEdit* BMLauchActionTextEdit = nullptr;
    QComboBox* BMColorBox = nullptr;
    QComboBox* BMTextStyleCB = nullptr;
    TSideSplitter* LeftSplitter = nullptr;
    QWidget* ViewerPanel = nullptr;
    QWidget* SearchPanel = nullptr;
    QLineEdit* SearchFindEdit = nullptr;
    QToolButton* CloseSearchPanelButton = nullptr;
    QToolButton* SearchOptionsBitBtn = nullptr;
    QMenu* SearchOptionsPopupMenu = nullptr;
    QAction* SearchOptions_CaseSensitive = nullptr;
    QAction* SearchOptions_WholeWordsOnly = nullptr;
    QToolButton* SearchResultsInfoButton = nullptr;
    QLabel* SearchResulsInfoLabel = nullptr;
    TGauge* SearchInfoGauge = nullptr;
    QAction* SearchFindAction = nullptr;
    QAction* EditSelectAll = nullptr;
    QAction* EditCopy = nullptr;
    QAction* SearchForSelectedTextMnu = nullptr;
    QWidget* PageNumbersPanel = nullptr;
    QLineEdit* PageEdit = nullptr;
    QLabel* PageTotalsLabel = nullptr;
    QToolButton* ApplicationSideContractExpandToolButton = nullptr;
    QWidget* FileToolButtonsSeparator = nullptr;
    QToolButton* FavoritesToolButton = nullptr;
    QWidget* SepToolButton2 = nullptr;
    QLabel* OpenErrorLabel = nullptr;
    QMenu* ReaderPopupMenu = nullptr;
    QAction* CreateBookmarkFromSelectedTextMnu = nullptr;
    QAction* AddBookmarkToFavoritesMnu = nullptr;
    QAction* OpenFileAction = nullptr;
    QAction* SaveAsAction = nullptr;
    QAction* NewTabAction = nullptr;
    QAction* AddToFavoritesAction = nullptr;
    QAction* NextTabAction = nullptr;
    QAction* PrevTabAction = nullptr;
    QAction* NextSearchResultAction = nullptr;
    QAction* PrevSearchResultAction = nullptr;
    QAction* ViewTwoPagesAction = nullptr;
    QAction* ViewTileModeAction = nullptr;
    QAction* RotateCWAction = nullptr;
    QAction* RotateCCWAction = nullptr;
    QAction* FitFullPageAction = nullptr;
    QAction* FitToWindowAction = nullptr;
    QAction* FitHeightScrollHorizontallyAction = nullptr;
    QAction* TakeSnapshotAction = nullptr;
    QAction* ShowMagnifierAction = nullptr;
    QAction* ReadOutLoudAction = nullptr;
    QToolButton* ViewMultipleModeToolButton = nullptr;
    QMenu* MultiPagesViewPopupMenu = nullptr;
    QAction* ViewMultipleModeMnu = nullptr;
    QAction* ShowCoverPageSeparatelyMnu = nullptr;
    QToolButton* RotateToolButton = nullptr;
    QMenu* RotatePopupMenu = nullptr;
    QAction* RotateMnu = nullptr;
    QAction* ReaderViewImageMnu = nullptr;
    QAction* PreviewsViewAction = nullptr;
    QAction* NextViewAction = nullptr;

    TDocReader* Reader() const { return m_reader; }
    TReaderDocuments& Documents() { return *m_documents; }
    TPasswordPrompt* PasswordPrompt() const { return m_prompt; }
    int RememberedSidePanelWidth() const { return m_sidePanelWidth; }
    double RescaleFactor() const { return m_rescaleFactor; }
    // The four timers: outline fill (100 ms once), search poll (250 ms),
    // search start (1 ms once), first tab (1 ms once).
    QTimer OutlineTimer, SearchPollTimer, SearchStartTimer, FirstTabTimer;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The outline tree's nodes: each holds its item (TBookmark*) and
    // whether its children were made.
    void initOutlineNode(QTreeWidgetItem* node, TBookmark* bookmark);
    void fillOutlineChildren(QTreeWidgetItem* node);
    void outlineNodeExpanded(QTreeWidgetItem* node, bool expanded);
    void placeSetDestinationWindow(QWidget* window, QWidget* over);
    void returnToTabOf(TDocumentRenderHandler* handler);
    void favouriteDestinationRequested(TAddToFavoritesForm* form);
    // The driver's menu step on "FavoritesToolButton": the menu's items
    // reported, "Folder/Name" chosen (the name's end suffices; "ctrl":b
    // opens it in a new tab).
    bool driveFavouritesMenu(const QJsonObject& step, QString& error);
    QMenu* m_favouritesMenu = nullptr;
    std::uint8_t m_outlineState = 0;
    // The outline editor.
    void createOutlineEditor();
    TPDFDocumentHandler* outlineHandler() const;
    // Step of loading the panel from the focused node.
    void loadBookmarkPanel();
    void fillActionRows();
    void showActionRow(int row);
    // The node shows its item's title, colour and style, or the panel's
    // while it is edited.
    void paintOutlineNode(QTreeWidgetItem* node);
    QTreeWidgetItem* nodeOfBookmark(const TBookmark* bookmark) const;
    void floatingFormClosed();
    // The outline editor's panel closed and its edit dropped (the tree is
    // about to be cleared).
    void closeOutlineEditor();
    void outlineChanged();
    int panelStyle() const;
    std::uint32_t panelColor() const;
    void setPanelColor(std::uint32_t color);
    TPDFiumAction* selectedEditAction() const;
    // The view picked in the set-destination window replaces the action.
    void pickDestinationFor(const std::shared_ptr<TPDFiumAction>& action);
    QPointer<TFloatingPanelForm> m_floatingForm;
    TPDFiumBookmark* m_editBookmark = nullptr;
    TPDFDocumentHandler* m_editHandler = nullptr;
    bool m_treeCleared = false;
    // The action the set-destination window's OK made, added once it went.
    struct TPendingAction {
        int Type = 0;
        TPDFLink Link;
        TBookmark* Bookmark = nullptr;
        TDocumentRenderHandler* Handler = nullptr;
    };
    bool appendOutlineAction(TPDFDocumentHandler* handler, TPDFiumBookmark* bookmark, int type, const TPDFLink& link,
                             QString& error);
    TPendingAction m_pendingAction;
    QPointer<TAddToFavoritesForm> m_favouritesForm;
    // A title edited in place goes into the document.
    void outlineNodeRenamed(QTreeWidgetItem* node);
    // Shows the history entry at the handler's position; a view in another
    // document opens that document in this tab first.
    void restoreHistoryEntry(TDocumentRenderHandler& handler);
    // The entry at the handler's position takes the view shown now.
    void refreshHistoryEntry(TDocumentRenderHandler& handler);
    std::unique_ptr<TDocumentHistoryItem> currentHistoryItem() const;
    void adoptHistory(std::vector<std::unique_ptr<TDocumentHistoryItem>> history, int position);
    void pushHistoryEntry(TDocumentRenderHandler& handler, std::unique_ptr<TDocumentHistoryItem> entry);
    void linkEffect(const QJsonObject& effect);
    // The file a link's relative names start from: its document's, else
    // the current one's.
    QString linkBase(const TPDFLink& link) const;
    int askLink(const QString& text);
    // An effect refused, with a notice when tell.
    void refuseLink(const QString& why, bool tell);
    // An address (program empty) or a file with the argument vector that
    // opens it; reported instead under the window driver.
    void openOutside(const QString& target, const QStringList& program);
    void openLinkedDocument(const TPDFLink& link, const QString& file, bool newWindow, bool activate,
                            bool collectOnly, bool& found, bool noHistory);
    void postReaderNotice(int code, const TPDFLink& link);
    // The split view.
    TDocumentReaderForm* otherView();
    void releaseSecondView();
    void moveOrClone(int index, bool move);
    // A loaded document moved: its handler goes to the other view, which
    // shows it at once; false when it cannot go (then it is opened there).
    bool handOver(int index);
    // Frees a closing tab's document (lastTab: the view's only tab).
    void releaseTabHandler(TDocumentTab& tab, bool lastTab);
    // A new tab (or the active empty one) of this view takes a document.
    void showIncoming(const QString& file, const std::function<void(TDocumentTab&)>& fill);
    bool driveTabMenu(const QJsonObject& step, QString& error);
    QMenu* m_tabMenu = nullptr;
    int m_tabMenuIndex = -1;
    QPointer<TShellOpenWithHandler> m_openWithHandler; // the tab menu's "Open with"
    TDocumentReaderForm* m_firstView = nullptr;
    // Merging.
    void createProgressPanel();
    bool mergeProgress(int position1, int maximum1, int position2, int maximum2, const QString& message);
    void finishMerge(const QString& output, bool ok, bool cancelled, const QString& why = QString());
    bool m_mergeCancel = false;
    void reportNavigated();
    bool m_fillingOutline = false;

    // The view, rotation and snapshot commands and the page number box.
    void createActionControls();
    // A drop-down item that stands for another action: it runs that one,
    // then the item and the button exchange actions.
    void swapMenuAction(QToolButton* button, QAction* item);
    // Writes the document's copy to name; a picture document goes through
    // the page assembler.
    bool writeCopy(TDocumentRenderHandler* handler, const QString& name, QString& error);
    void reportSaved(const QString& path, bool ok, const QString& error);
    int m_viewImage[2] = {-1, -1};
    QSize m_lastSnapshot;
    bool m_changingChecks = false;
    void createControls();
    // The find bar's controls into its row, before the close button, and
    // the selection and search commands.
    void createSearchControls(QHBoxLayout* row);
    // The current document when it can be searched.
    TPDFDocumentHandler* searchDocument() const;
    // Tab change: the document left keeps whether its search was polled;
    // polling restarts for one entered that searches or has results.
    void searchLeaving(TDocumentRenderHandler* handler);
    void searchEntered(TDocumentRenderHandler* handler);
    void reportSearchResult(TPDFDocumentHandler& handler);
    // The driver's mouse step on the page view: press (clicks times, the
    // second a double click), moves with the button held, release.
    bool driveMouse(const QJsonObject& mouse, QString& error);
    // The driver's page-view menu step: the menu as it would pop up at a
    // point of the view, its shown items reported, one chosen by its text.
    bool driveMenu(const QJsonObject& menu, QString& error);
    void FormCreate();
    int screenPixelsPerInch() const;
    // The toolbar's and the tab strip's height at these resolutions.
    static int barHeight(int parentPixelsPerInch, int ownPixelsPerInch, double factor);
    void setBarHeights(int height);
    void FormShow();
    void firstTabTick();
    void openFileAction();
    void showReaderSheet();
    void passwordNeeded(const TWorkTaskPtr& task);
    void passwordAnswered(bool ok);
    void freePrompt();
    void openSettled();
    void showOpenError(const QString& fileName, const QString& reason);
    void hideOpenError();
    // The message naming the file and why it did not open (none in preview
    // mode, whose host has nobody to ask).
    void tellOpenFailure(const QString& fileName, const QString& reason);
    // The open's outcome: told to OnOpenOutcome and, under the window
    // driver, reported.
    void reportOpened(bool ok, const QString& fileName, const QString& error);
    void watchRendered();
    // Reports "rendered" when every page in sight shows its own rendering at
    // the size it is drawn at; true once reported.
    bool reportIfRendered();
    void restorePinnedTabs();
    void savePinnedTabs() const;
    int trailingEmptyTab() const;
    // Whether the active tab holds a document: shown, loading or waiting.
    bool activeTabInUse() const;
    // The tab holding the handler, or -1.
    int tabOfHandler(const TDocumentRenderHandler* handler) const;
    // A handler's open that waits for a password becomes its tab's
    // to-load record again, and the handler goes. The task is held by
    // value: the form's own reference to it is dropped on the way.
    void requeueAsToLoad(TDocumentRenderHandler* handler, TWorkTaskPtr task);
    // A handler's notice: the destination given with an open (kind 4) is
    // shown on its document, at once or when its tab comes back.
    void handlerNotified(int kind, const QVariant& payload);

    QAction* m_sideButtonAction = nullptr;
    QAction* m_fileSeparatorAction = nullptr;
    QAction* m_favoritesAction = nullptr;
    QAction* m_sep2Action = nullptr;
    bool m_previewMode;
    bool m_splitView = false;
    TDocReader* m_reader = nullptr;
    std::unique_ptr<QObject> m_notifyWindow;
    std::unique_ptr<TReaderDocuments> m_documents;
    std::unique_ptr<TFileAssociationIcons> m_fileTypeIcons;
    int m_sidePanelWidth = 0;
    TPasswordPrompt* m_prompt = nullptr;
    TWorkTaskPtr m_openTask;  // the form's copy of the open being loaded
    QString m_lastOpenError;
    double m_rescaleFactor = 1.0;
    bool m_documentClosed = false;
    bool m_toolBarEnterOn = true;
    // Since the last open request; for the driver's "opened" and
    // "rendered" events.
    QElapsedTimer m_openClock;
    QString m_openFile;
    QTimer m_renderedWatch;
    bool m_searchPolling = false;
    int m_searchIndex = -1;
    QString m_lastSearchText;
    QPointer<TSearchResultsListForm> m_resultsList;
    QElapsedTimer m_searchClock;
    TReaderNewTabHandler* m_newTabHandler = nullptr;
    searchbrowser::TWindowsSearchBrowserForm* m_wsBrowser = nullptr;
};

} // namespace tessivo::reader
