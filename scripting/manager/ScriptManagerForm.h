#pragma once
// "My Scripts": the window in which the user creates, renames, orders,
// deletes, clones, imports, exports and edits the scripts of the script-list
// files, and saves them. One window serves the user's scripts and the tools'
// script functions (FunctionScriptsMode). A side panel holds a two-tab control
// (the user's lists, the samples) over a page control with vertical tabs
// (scripts, libraries); each page holds two list boxes of which the tab
// control shows one. The script editor fills the rest.
//
// Runs and debugging go through the window's TScriptRunner; the console,
// locals, watches and call stack are tabs of a bottom panel. An outside
// script debugger is not part of this build: its menu item is present and
// disabled with the hint "not available in this build".

#include "core/params/ToolConfigs.h"
#include "core/ui/FormBase.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/run/ScriptExecThread.h"
#include "scripting/ui/ScriptIncludesForm.h"

#include <QJsonObject>
#include <QListWidget>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTabBar;
class QTreeWidget;
class QTreeWidgetItem;
class QTabWidget;
class QToolBar;
class QToolButton;

namespace tessivo {
class TPrompter;
} // namespace tessivo

namespace tessivo::scripting {

class TScriptEditor;
class TScriptManagerForm;
class TScriptRunner;
class TStdOutRedirect;
class TStoReadPipeThread;
struct TInitDebugPropertyNodeData;

// The settings key of the window's layout.
inline constexpr const char* ScriptManagerLayoutKey = "\\Software\\PDFTessivo\\MyScripts\\";
// The only layout version read back.
inline constexpr const char* ScriptManagerLayoutVersion = "0.1";
// What the hint of a command this build does not have says.
inline constexpr const char* ScriptManagerNotBuiltHint = "not available in this build";

// One of the four list boxes: accepts drags only from itself, tells the
// window driver its rows and selection, and hands a finished in-place rename
// to the window.
class TScriptListBox : public QListWidget {
    Q_OBJECT
public:
    TScriptListBox(TScriptManagerForm* form, const QString& name);
    Q_INVOKABLE QJsonObject driverState() const;
    // Item index whose script the editor shows; -1 forces a reload.
    int Tag = -1;

protected:
    void dropEvent(QDropEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TScriptManagerForm* m_form;
};

class TScriptManagerForm : public TForm {
public:
    explicit TScriptManagerForm(QWidget* owner = nullptr);
    ~TScriptManagerForm() override;

    // ---- Controls (objectNames as named)
    QWidget* LeftPanel = nullptr;
    QTabBar* ScriptsListsTabControl = nullptr;
    QTabWidget* ScriptsPageControl = nullptr;
    TScriptListBox* ScriptsListBox = nullptr;
    TScriptListBox* ScriptsLibListBox = nullptr;
    TScriptListBox* SamplesScriptsListBox = nullptr;
    TScriptListBox* SamplesScriptsLibListBox = nullptr;
    TScriptEditor* Editor = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QComboBox* LanguageSelector = nullptr;
    QToolButton* IncludesBtn = nullptr;
    QToolButton* OptionsBtn = nullptr;
    QMenu* OptionsMenu = nullptr;
    QWidget* Panel2 = nullptr;
    QPushButton* TestItBtn = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QSplitter* Splitter3 = nullptr;
    QSplitter* EditorSplitter = nullptr;
    // The run button: its action is actDebugRun, actRun or actDebugResume.
    QToolButton* RunBtn = nullptr;
    QMenu* RunBtnPopupMenu = nullptr;
    QAction* SetBtnAsRun = nullptr;
    QAction* SetBtnAsDebug = nullptr;
    QAction* UseexternaldebuggerMnuItem = nullptr;
    // The bottom panel's views.
    QTabWidget* DebugPanel = nullptr;
    QPlainTextEdit* ConsoleOutput = nullptr;
    QComboBox* ConsoleInputEditor = nullptr; // the input and its history, newest first
    QAction* Clearconsole1 = nullptr;
    QListWidget* CallStackList = nullptr;
    QTreeWidget* LocalsVirtualTree = nullptr;
    QMenu* LocalsPopupMenu = nullptr;
    QAction* AddtoWatchlist1 = nullptr;
    // The watches; the last row is the "Click to add..." placeholder.
    QTreeWidget* WatchesVirtualTree = nullptr;
    QLineEdit* WatchEditor = nullptr;
    QAction* FromEditorAddWatchMnu = nullptr;

    QAction* actNewScript = nullptr;
    QAction* actCloneScript = nullptr;
    QAction* actDeleteScript = nullptr;
    QAction* actSaveChanges = nullptr;
    QAction* actExportScript = nullptr;
    QAction* actImportScript = nullptr;
    QAction* actRenameScript = nullptr;
    QAction* Savechanges1 = nullptr;
    QAction* Saveandexit1 = nullptr;
    QAction* Exit1 = nullptr;

    // ---- Lists
    std::unique_ptr<TActiveScriptsList> UserScripts, UserLibraries, SampleScripts, SampleLibraries;
    TActiveScriptsList* ActiveList = nullptr;
    TScriptListBox* ActiveListBox = nullptr;
    TActiveScript* ActiveScript = nullptr;
    QString ScriptsFileName, LibrariesFileName, SamplesFileName, SampleLibrariesFileName;
    QString FolderPrefix;

    // ---- Public fields that openers set
    bool FunctionScriptsMode = false;
    TBatchFileArray TestBatchFiles;
    // The caller's named automation objects, handed to every run; empty
    // when the caller gave none.
    TNamedObjects NamedObjects;
    // Asked before each run (script, files in out): may fill the run's files.
    std::function<void(TActiveScript* script, TBatchFileArray& files)> OnGetBatchFiles;
    // The arguments of the function a run calls (first argument first).
    std::function<void(int reserved, std::vector<Variant>& args)> OnGetCallParams;
    // (name, language in out, code in out): the first code of a script whose
    // code is still empty when it gets its name.
    std::function<void(const QString& name, QString& language, QString& code)> OnNewScriptCode;
    // The opener's close event: runs after the window decided to close.
    std::function<void(TScriptManagerForm*)> OnClose;
    int PendingSelection = -1;
    bool ChangesSaved = false;
    bool ToolsMenuChanged = false;
    int ModalResult = 0;
    QString BaseCaption, ShownCaption;

    // The lists' files and the folder prefix. An empty samples name becomes
    // the program folder's function-script samples. Named objects (entries
    // without an object are skipped) are kept for every run; none keeps the
    // ones given before.
    void SetScriptLists(const QString& scriptsFile, const QString& librariesFile, const QString& samplesFile,
                        const QString& sampleLibrariesFile, const TNamedObjects* namedObjects,
                        const QString& folderPrefix);
    // The run's files and call arguments, from the opener's events.
    TBatchFileArray GetBatchFiles(TActiveScript* script);
    std::vector<Variant> GetCallParams();
    // Selects a script of the scripts page of a tab, or remembers the index
    // until the lists are loaded.
    void SelectScript(int index, bool samples);

    std::unique_ptr<TScriptRunner> Runner;

    // ---- Runs and debugging
    // sender: the action that asked (actRun: a plain run; actDebugRun: a
    // debug run; anything else: a debug run stopped at its first statement).
    void actRunExecute(QAction* sender);
    // Toggles the loaded script's breakpoint of a 1-based line, in the
    // running engine too.
    void ToggleBreakpoint(int line);
    void actClearAllBreakpointsExecute();
    // line and column 0-based; item of the shown list.
    void ShowScriptError(int line, int item, const QString& text, int column);
    QAction* RunButtonAction() const;
    void SetRunButton(QAction* action, bool withMenu);
    void ConsoleClear();
    // option: 0 a new line, 1 appended to the last, 2 replaces the last, 3
    // clears; color 0xRRGGBB.
    void ConsoleEcho(const QString& text, int option, std::uint32_t color = 0);
    // The console's evaluation in the current frame.
    void ConsoleEvaluate(const QString& text);
    void ShowCallStack(const QStringList& lines);
    // Locals of the current frame (cleared without one); children are
    // fetched as a node is expanded.
    void ShowLocals();
    // Queues the fetch of an expandable node's children on the info worker;
    // "(...)" stands in until they arrive.
    void ExpandNode(QTreeWidgetItem* item);
    // The worker's children of a node (message code 9).
    void DebugNodeFetched(const TInitDebugPropertyNodeData& data);
    // Whether the node's children are still being fetched.
    bool NodePending(const QTreeWidget* tree, quint64 node) const;
    QTreeWidgetItem* FindNode(const QTreeWidget* tree, quint64 node) const;
    // The reader of the process's standard output while this window lives
    // (none when another window holds it or no pipe could be made).
    TStoReadPipeThread* StdOutReader() const;
    // Gives standard output back to the descriptor it had before the window.
    void CloseStdOutPipe();
    // A new watch before the placeholder, evaluated when stopped.
    void AddWatch(const QString& expression);
    // Every watch again (reset: only the expressions, as after a run).
    void RefreshWatches(bool reset);
    void AddtoWatchlist1Click();
    void FrameShown();
    // The driver's state line and its break and finished events.
    void ReportState();
    void ReportDebugEvent(const QString& event, int reason);
    QJsonObject DriverDetails() const;
    void selectAndLoad(TScriptListBox* box, int row);

    // ---- Handlers
    void CommitEditorText();
    void SaveEditorState();
    void ScriptsListsTabControlChange(bool withSender);
    void ScriptsPageControlChanging();
    void ScriptsPageControlChange();
    void ScriptsListBoxClick();
    void LanguageSelectorChange(bool withSender);
    // sender: 0 a person or a tool, 1 the import.
    void NewScriptBtnClick(int sender = 0);
    QString UniqueScriptName(const QString& base, const QListWidget* listBox) const;
    void actCloneScriptExecute();
    void actDeleteScriptExecute();
    // Starts renaming the selected item in place.
    void StartRename();
    void FinishRename(const QString& text);
    // Moves the item at from to the place of the item at to (the end when
    // to is outside the list), as a drop does.
    bool MoveItem(TScriptListBox* box, int from, int to);
    void IncludesBtnClick();
    void IncludesClosed();
    TScriptIncludesForm* IncludesPopup() const { return m_includes; }
    void actExportScriptExecute();
    void actImportScriptExecute();
    void ToggleSidePanel();
    bool SidePanelCollapsed() const;
    void UpdateModifiedMark();
    void SetCaptionText(const QString& text);
    bool IsModified() const;
    // Saves every modified list; false when a list could not be written
    // (the person is told which and why).
    bool SaveChanges();
    void Saveandexit1Click();
    void Exit1Click();
    void LoadLayout();
    void SaveLayout();
    // The list box of a tab and page.
    TScriptListBox* ListBoxOf(int tab, int page) const;
    TActiveScriptsList* ListOf(int tab, int page) const;

    TPrompter& Prompter() const { return *m_prompter; }
    QWidget* Owner() const { return m_owner; }
    // The window driver's own steps: "move" and "page".
    static bool DriveStep(QWidget* window, const QJsonObject& step, QString& error, bool& handled);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void RescaleForm(double factor) override;

private:
    void buildControls();
    void fillListBox(TScriptListBox* box, TActiveScriptsList* list);
    void buildDebugPanel();
    void updateCommandStates();
    bool formCloseQuery();
    void doClose();

    QPointer<QWidget> m_owner;
    std::unique_ptr<TPrompter> m_prompter;
    std::unique_ptr<TStdOutRedirect> m_stdOut;
    quint64 m_nextNode = 1;
    QPointer<TScriptIncludesForm> m_includes;
    QString m_exportFolder;
    bool m_shown = false;
    bool m_reported = false;
    bool m_closing = false;
    bool m_renaming = false;
    int m_panelTag = 0;
    int m_pageControlTag = 0;
};

// At most this many characters of a name, value or type show in the trees.
inline constexpr int DebugTextMaxChars = 1500;
// The watch expression of a local: its names from the root down; an
// integer name indexes its parent ("arr[3]"), any other is a member ("obj.len").
QString WatchExpressionOf(const QStringList& names);

// The manager window that openers created; cleared when it is destroyed.
extern QPointer<TScriptManagerForm> ScriptManagerForm;

} // namespace tessivo::scripting
