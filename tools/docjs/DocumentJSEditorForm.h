#pragma once
// The document JavaScript editor: the scripts of one PDF document (or of a
// template) listed by category, edited, added and deleted, and written
// into the job's files as an incremental update.

#include "core/params/ToolConfigs.h"
#include "core/ui/FormBase.h"
#include "pdf/engine/javascript/PdfJSActions.h"
#include "scripting/editor/CodeEditor.h"

#include "core/files/TempFiles.h"

#include <QJsonObject>
#include <QStringList>

class QComboBox;
class QFrame;
class QHBoxLayout;
class QSpacerItem;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QAction;
class QMenu;
class QListWidget;

namespace tessivo {
class TActiveScriptsList;
class TGauge;
class TProgressDialog;
}

namespace tessivo::docjs {

// The category captions, by category number.
QString JSCategoryCaption(int category);
// The display name of an event kind (0-based as the model stores it).
QString JSEventKindName(int kind);
// The name a new document-level script gets: wanted (or "Script"), with the
// smallest number 1, 2, ... appended while taken holds it.
QString UniqueScriptName(const QString& wanted, const QStringList& taken);
// The page number typed for a new page event: at least 1, 1 when not a number.
int PageNumberOf(const QString& text);

class TDocumentJSEditorForm : public TForm {
public:
    explicit TDocumentJSEditorForm(QWidget* owner = nullptr);
    ~TDocumentJSEditorForm() override;

    // A line of a run nobody sees, or of the command line's check: on the
    // console the job came from, else in the run's log.
    void LogLine(const QString& line);
    bool ConsoleAttached() const { return consoleAttached_; }
    // The files the last run could not write.
    int FailedFiles() const { return failedFiles_; }
    // Makes the window the program's main tool window.
    void PrepareToolWindow();
    // Applies a command-line job; false (and "Template file not found" on
    // standard error) when its template does not exist.
    bool ApplyConfig(const TDocumentJSCfg& cfg);
    // The modal single-script use: no events, no run.
    void SetEditorOnly(const QString& script, const QString& name);
    void SetRepository(TActiveScriptsList* repository, int index);
    int RepositoryIndex() const { return repositoryIndex_; }
    // The add-to-repository button: asks a name until one is taken or the
    // question is cancelled.
    void AddToRepository();
    void DeleteFromRepository();
    bool EditorOnly() const { return editorOnly_; }
    // Only the files of a job from the file manager.
    void SetFiles(const QStringList& files);

    pdf::engine::TPDFJSEventActionsList& Events() { return events_; }
    // The tab of category, or -1 when it has none.
    int TabOfCategory(int category) const;
    int CurrentCategory() const;
    // Commits the editor into the current event (with the shared-script
    // question) and loads the selected row's event.
    void SelectRow(int row);
    // The add panel's confirm: the index of the new event in the list, -1
    // when nothing was added.
    int AddScript();
    void DeleteSelected();
    // Writes the events into the job's files; preview writes the first
    // file to a temporary name and opens it. True when a file was written.
    bool Run(bool preview);

    // The repository's list under its button.
    void ShowRepositoryList();
    // The additional options under their button: the file times.
    void ShowAdditionalOptions();
    bool KeepFileTimes() const { return keepFileTimes_; }
    // The guide's page for F1 and the title bar's help button.
    void SetHelpContext(int context) { helpContext_ = context; }
    int HelpContext() const { return helpContext_; }

    QJsonObject DriverDetails() const;
    // Formats the editor's code (one undoable edit); false with a message
    // when no beautifier runs, the text then as it was.
    bool FormatCode();
    // The editor's text as the script it is.
    QString editorText() const;

    // The controls the behaviour and the window driver refer to.
    QTabWidget* JSObjectsTypeTabControl = nullptr;
    QTreeWidget* JSObjectsTreeView = nullptr;
    scripting::TCodeEditor* Editor = nullptr;
    QLineEdit* ScriptName = nullptr;
    QToolButton* NewScriptToolButton = nullptr;
    QToolButton* DeleteToolButton = nullptr;
    QAction* AddScriptAct = nullptr;
    QAction* DeleteSelectedScriptAct = nullptr;
    QGroupBox* AddNewScriptOptionGroupBox = nullptr;
    QLabel* TriggerTypeLabel = nullptr;
    QComboBox* MouseTriggerTypeCB = nullptr;
    QLabel* NewScriptNameLabel = nullptr;
    QLineEdit* NewScriptName = nullptr;
    QPushButton* AddScriptBtn = nullptr;
    QPushButton* CancelAddNewScriptBtn = nullptr;
    QGroupBox* OptionsGroupBox = nullptr;
    QComboBox* FileSaveMode = nullptr;
    QPushButton* TemplateOpen = nullptr;
    QToolButton* RecentTemplatesBtn = nullptr;
    QMenu* RecentTemplatesPopupMenu = nullptr;
    // The edit actions on the code editor (toolbar, pop-up menu, keys).
    QAction* lmiEditUndo = nullptr;
    QAction* lmiEditRedo = nullptr;
    QAction* lmiEditCut = nullptr;
    QAction* lmiEditCopy = nullptr;
    QAction* lmiEditPaste = nullptr;
    QAction* lmiEditDelete = nullptr;
    QAction* lmiEditSelectAll = nullptr;
    QPushButton* SaveTemplate = nullptr;
    QToolButton* AdditionalOptionsBtn = nullptr;
    QWidget* ToolBar1 = nullptr;
    QLabel* ScriptNameLabel = nullptr;
    QAction* FormatCodeAct = nullptr;
    QFrame* RepositoryPopup = nullptr;
    QPushButton* FormatcodeBtn = nullptr;
    QPushButton* AddToRepositoryBtn = nullptr;
    QToolButton* RepositoryBtn = nullptr;
    QListWidget* JSMRUListListBox = nullptr;
    QLabel* IncompleteLabel = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* PreviewBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    TGauge* ProgressBar1 = nullptr;
    QLabel* Label3 = nullptr;

protected:
    void RescaleForm(double factor) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int r) override;

private:
    void initialLoad();
    void buildTabs();
    void renewTabCaption();
    void showCategory();
    void commitEditor();
    void loadEvent(pdf::engine::TJSActionEvent* event);
    void updateRunButtons();
    void openAddPanel();
    void closeAddPanel();
    void openTemplate();
public:
    // Sets the edit actions' enabled states from the editor (run on every
    // change of the editor, its selection and the clipboard).
    void UpdateEditActions() { updateEditActions(); }

private:
    // Loads a template file into the events; false (the events as they
    // were) when it cannot be read.
    bool loadTemplate(const QString& fileName);
    void saveTemplate();
    void addRecentTemplate(const QString& fileName);
    void loadRecentTemplates();
    void saveRecentTemplates();
    void updateEditActions();
    QList<pdf::engine::TJSActionEvent*> rowsOf(int category) const;
    pdf::engine::TJSActionEvent* selectedEvent() const;
    bool writeFile(const QString& source, const QString& target, bool backup, bool& stop);

    pdf::engine::TPDFJSEventActionsList events_;
    pdf::engine::TJSActionEvent* current_ = nullptr;
    QStringList files_;
    QString outputFolder_;
    QString templateFile_;
    bool loadTemplate_ = false;
    bool keepFileTimes_ = false;
    bool running_ = false;
    bool stopRequested_ = false;
    bool closeAfterRun_ = false;
    bool loading_ = false;
    bool editorOnly_ = false;
    TActiveScriptsList* repository_ = nullptr;
    int repositoryIndex_ = -1;
    void fillRepositoryList();
    bool closedReported_ = false;
    bool errorReported_ = false;
    int failedFiles_ = 0; // of the last run
    QString errorLog_;
    // The previews written so far: the earlier ones go with each new one,
    // all of them with the window.
    TTemporaryFilesList previewFiles_;
    QSpacerItem* bottomGap_ = nullptr;
    // The read's progress window while a document is read.
    TProgressDialog* readProgress_ = nullptr;
    QString readPassword_;
    bool consoleAttached_ = false;
    int helpContext_ = 0;
    QHBoxLayout* buttonRow_ = nullptr;
};

// The window as a plain modal editor of one script for other windows (the
// stamp tool's click actions, the multimedia dialog, the reader): the event
// list, options and run controls are hidden, OK keeps the text and name.
// With a repository its scripts are offered (double click loads one), the
// editor's text can be added to it or replace one of it, and Delete removes
// the selected one.
struct TEditScriptResult {
    bool Accepted = false;
    QString Text;
    QString Name;
    int RepositoryIndex = -1;
};
// What the calling window sets of the editor: the guide's page for F1 and
// the help button (the caller's own; 0 the guide's start), and whether the
// script has a name to edit (the reader's actions have none).
struct TEditScriptOptions {
    int HelpContext = 3000;
    bool ShowName = true;
};
TEditScriptResult EditScript(QWidget* owner, const QString& script, const QString& name,
                             TActiveScriptsList* repository = nullptr, int repositoryIndex = -1,
                             const TEditScriptOptions& options = {});

// The program's side of a "DocJS" job: icon as the entry chose it; exit 1
// with the reason on standard error when the job cannot be applied.
int RunDocumentJSJob(TDocumentJSCfg& cfg, int icon);

} // namespace tessivo::docjs
