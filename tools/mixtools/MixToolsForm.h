#pragma once
// The MixTools window: one window for nine document operations (split,
// merge, insert and append, attach, open options, password security, text
// extraction, delete pages, PDF packages). One instance serves one
// operation, its mode, fixed when the job is applied; only that mode's
// page is shown. The window applies the job, checks rules and folders,
// remembers each mode's settings (quick settings) and the split rules'
// history, and runs the operation with the run protocol of TMixToolsRun.
// Every message and question goes through its prompter.

#include "core/params/ToolConfigs.h"
#include "core/ui/FormBase.h"
#include "core/ui/HintWindows.h"
#include "core/ui/Prompter.h"
#include "pdf/engine/update/PdfUpdateDoc.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QIcon;
class QTreeWidgetItem;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QSplitter;
class QTabBar;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QWidget;

namespace tessivo {

namespace pdf::textextract {
class TGetTextContent;
}

namespace pdf::engine {
class TSplitMergeAppend;
class TPDFAttachments;
class TPDFAttachment;
class TAttachmentsTree;
class TAttachmentsTreeNode;
struct TPortfolioSettings;
struct TFileErrorPrompt;
struct TFileErrorAnswer;
class TFileErrorPromptScope;
}

class TGauge;
class TTemporaryFilesList;
class TFileAssociationIcons;
class TQuickSettings;
class TOperationsOptionsForm;
class TProgressDialog;

namespace mixtools {

// The modes; 5 is not used.
// The columns of the source list.
enum TSourceColumn : int {
    SourceFileColumn = 0,
    SourceRuleColumn = 1,
    SourcePagesColumn = 2,
    SourceFolderColumn = 3,
    SourceCopiesColumn = 4,
};

// The columns of the target list.
enum TTargetColumn : int {
    TargetFileColumn = 0,
    TargetPositionColumn = 1,
    TargetPagesColumn = 2,
    TargetFolderColumn = 3,
};

enum TMixToolsMode : int {
    mmSplit = 0,
    mmMerge = 1,
    mmInsertAppend = 2,
    mmAttach = 3,
    mmOpenOptions = 4,
    mmSecurity = 6,
    mmExtractText = 7,
    mmDeletePages = 8,
    mmPackage = 9,
};

bool IsValidMode(int mode);
// "Split", "Merge", ...: the operation's name in messages.
QString OperationName(int mode);
// The quick-settings key name under "PDFTools\"; empty for modes 3 and 8.
QString SettingsKeyName(int mode);
// The bookmark-title expression of merged files (option bytes 9-264).
QString BookmarkNameExpression(const TMixToolsOptions& options);
// 1004 + mode, 1108 for delete pages.
int ModeHelpContext(int mode);

// The resolution of the operation options as every reader of it fixes it:
// 72 for a value that is not positive, then within 10..5000.
std::int32_t FixedResolution(std::int32_t dpi);

// The permission choices of the security page and the /P value they make,
// one table for both ways: compatibility 0 (the 40-bit handlers' bits,
// where copying allowed allows everything) and above it.
struct TPermissionChoices {
    int Print = 0;
    int Change = -1; // -1: no change bit set (the choice stays as it is)
    bool Copy = false;
    bool Access = false;
};
std::int32_t SecurityPermissions(int compatibility, int print, int change, bool copy, bool access);
TPermissionChoices PermissionChoicesOf(int compatibility, std::int32_t permissions);
// Compatibility 0..4 as the version (x 10) the writer states: 11, 14, 15, 16, 17.
int CompatibilityVersion(int compatibility);
int CompatibilityOfVersion(int version);
// Compatibility 0 with copying allowed writes -4: true when that drops a
// print or change restriction chosen.
bool PermissionsDropped(int compatibility, int print, int change, bool copy);
// The text of a page as written: UTF-8, UTF-16 little-endian or
// Windows-1252 (encoding 1, 2, 0); unmapped counts the characters
// Windows-1252 has no byte for (written as '?').
QByteArray EncodeText(const QString& text, int encoding, int& unmapped);
// CR LF, the pattern with "[p]" and "[P]" replaced, and CR LF again when
// the pattern is not empty.
QString PageBreakText(const QString& pattern, int page, int pageCount);

class TMixToolsRun;

class TMixToolsForm : public TForm {
public:
    explicit TMixToolsForm(QWidget* owner = nullptr);
    // FormDestroy.
    ~TMixToolsForm() override;

    // ---- controls (objectName = member name) -------------------------------
    QTabWidget* PageControl1;
    // Split page (page 0), also delete pages.
    QWidget* SplitTabSheet;
    QLabel* Label1;
    QLabel* SplitRulesLabel;
    QComboBox* SplitRules;
    QToolButton* SpeedButton3;
    QLabel* OutputFilenameRulesLabel;
    QComboBox* OutputFilenameRules;
    QToolButton* RenameListItemsMenuBtn;
    QMenu* RenameListItemsMenu;
    QLabel* OutputFolderLabel;
    QLineEdit* OutputFolder;
    QPushButton* Button3;
    // Merge and insert page (page 1).
    QWidget* MergeTabSheet;
    QLabel* Label2;
    QLabel* Label4;
    QLabel* InsertAppendHint;
    QSplitter* Splitter1;
    QTreeWidget* InsertAppendFilesList;
    QTreeWidget* FilesListView;
    QFrame* Bevel1;
    QToolButton* SpeedButton4;
    QCheckBox* MergeSequencing;
    QToolButton* CloneBtn;
    QToolButton* SpeedButton1; // up
    QToolButton* SpeedButton2; // down
    QPushButton* Button6;      // remove
    QToolButton* AddFilesBtn;
    // The source list's popup menu.
    QMenu* InsertAppendPopupMenu;
    QAction* Insertbeforefirstpage1;
    QAction* Appendtodocument1;
    QAction* Firstpage1;
    QAction* Addfiles1;
    QRadioButton* InsertBefore;
    QRadioButton* InsertAfter;
    // Attachments and package page (page 2).
    QWidget* AttachTabSheet;
    QLabel* Label8;
    QFrame* AttachmentsToolbarPanel;
    QLabel* SelectFilesToAttachMsg;
    QToolButton* AddFilesToAttachBtn;
    QToolButton* ExtractAndSaveAttachmentBtn;
    QToolButton* AttachmentsCreateFolderBtn;
    QToolButton* AttachmentsRemoveFolderBtn;
    QToolButton* AttachmentsAddFolder;
    QTabBar* AttachementsListTypeTabControl;
    QTreeWidget* AttachmentsTreeView;
    QTreeWidget* FilesToAttachListView;
    QFrame* CreateEditPDFPackageOptPanel;
    QRadioButton* PackageDefaultCoverSheetOpt;
    QRadioButton* PackageCustomCoverSheetOpt;
    QLineEdit* PackageCustomCoverSheetFile;
    QToolButton* SelectPackageCustomCoverSheetFile;
    QComboBox* InitialViewRadioGroup;
    QComboBox* InitialDocumentRadioGroup;
    QRadioButton* NotSplit;
    QRadioButton* SplitHor;
    QRadioButton* SplitVert;
    QLineEdit* SplitAreaEdit;
    // Open options page (page 3).
    QWidget* OpenOptionsTabSheet;
    QLabel* TweakNameLabel;
    QCheckBox* ChangeViewerPref;
    QCheckBox* ChangePageLayout;
    QCheckBox* ChangeOpenAction;
    QCheckBox* ChangePageMode;
    QGroupBox* ViewerPrefGroup;
    QCheckBox* HideToolbar;
    QCheckBox* HideMenubar;
    QCheckBox* HideWindowUI;
    QCheckBox* FitWindow;
    QCheckBox* CenterWindow;
    QCheckBox* DisplayDocTitle;
    QComboBox* NuonFullScreenPageMode;
    QComboBox* ReadDirection;
    QComboBox* PageLayout;
    QComboBox* PageMode;
    QComboBox* Magnification;
    QLineEdit* OpenAtPage;
    // Security page (page 4).
    QWidget* SecurityTabSheet;
    QComboBox* Compatibility;
    QComboBox* EncryptLevelSelector;
    QComboBox* DocumentComponentstoEncrypt;
    QCheckBox* NeedPassToOpen;
    QLabel* UserPasswordLabel;
    QLineEdit* UserPassword;
    QCheckBox* RestrictPrintAndEdits;
    QLabel* OwnerPasswordLabel;
    QLineEdit* OwnerPassword;
    QLabel* PrintRestrictionsLabel;
    QComboBox* PrintRestrictions;
    QLabel* ChangesRestrictionsLabel;
    QComboBox* ChangesRestrictions;
    QCheckBox* CopyAllowed;
    QCheckBox* TextAccess;
    // The passwords go to the password store only when this is ticked.
    QCheckBox* RememberPasswords;
    // Text page (page 5).
    QWidget* TextTabSheet;
    QLineEdit* PageRange;
    QLineEdit* PageBreakString;
    QComboBox* Encoding;
    QComboBox* ExtractTextOutputFolder;
    // Shared below the pages.
    QCheckBox* DeleteSrcFilesAfterMerge;
    QCheckBox* CreateBackupOfFile;
    QLabel* FileSaveModeLabel;
    QComboBox* FileSaveMode;
    QLabel* Label3;
    TGauge* ProgressBar1;
    TGauge* ProgressBar2;
    TGauge* ProgressBar3;
    QToolButton* AdditionalOptionsBtn;
    QToolButton* QuickSettingsBtn;
    QPushButton* PreviewBtn;
    QPushButton* Button1;
    QPushButton* Button2;
    // The split preview's rule menu (built when a preview has several rules).
    QMenu* PreviewRulesMenu = nullptr;

    // ---- the job ------------------------------------------------------------
    bool ApplyConfig(const TMixToolsCfg& cfg);
    void SetMode(int mode);
    int Mode() const { return FMode; }
    bool NoWindow() const { return FNoWindow; }
    bool JobOptions() const { return FJobOptions; }
    bool AttachAllowed() const { return FAttachAllowed; }
    const QString& OutputPath() const { return FOutputPath; }
    const TMixToolsOptions& NewDocOptions() const { return FNewDocOptions; }
    TMixToolsOptions& NewDocOptions() { return FNewDocOptions; }
    const TBatchFileArray& BatchFiles() const { return FBatchFiles; }
    const QStringList& TargetFiles() const { return FTargetFiles; }
    const QStringList& JobAttachFiles() const { return FJobAttachFiles; }
    // Merge and insert: the files the source list loads when shown.
    const QStringList& OpenDialogFiles() const { return FJobSources; }
    // Merge: the job's page rule per file.
    const QStringList& FileRules() const { return FFileRules; }
    // The files the window works on, as the job named them.
    QStringList JobFileNames() const;
    // Mode 2: the insertion page for every target (0: none given).
    std::int32_t InsertPoint() const { return FInsertPoint; }

    // ---- handlers -------------------------------------------------------------
    void FormShow();
    bool FormCloseQuery();
    // True when the key was handled (and swallowed).
    bool FormKeyPress(int key);
    void FormHelp();
    void Button1Click(QObject* sender);
    void Button2Click();
    void Button3Click();
    void FinishRun();
    // Whether the last run was asked to stop (Cancel, or an answer that stops).
    bool CancelRequested() const { return FButton1Tag == 1; }
    // How the last press of Run ended, as the program's exit code says it:
    // 0 done (or stopped by the person), 1 refused or a file not done (said
    // in a box and in the run log), 3 the operation is not part of this build.
    int RunFailure() const { return FRunFailure; }
    // A file error of an output being put in place, while a run goes: asked
    // through the window's prompter (reported, answered by a drive file or,
    // without a person, with the answer that skips or stops, never Retry).
    pdf::engine::TFileErrorAnswer AskFileError(const pdf::engine::TFileErrorPrompt& prompt);
    // The runs on the page assembler.
    // A preview writes a temporary file and opens it; the window stays.
    void RunSplit(bool preview, const QString& ruleText);
    void RunDeletePages(bool preview, const QString& ruleText);
    void RunMerge(bool preview = false);
    void RunInterleavedMerge(bool preview = false);
    void RunInsertAppend(bool preview = false);
    // Adds a target row (index into the target files) for a PDF whose page
    // count can be read.
    bool AddTargetRow(const QString& fileName, int index);
    // The end of editing a cell: the value to store, or a null text when
    // the cell keeps its value (a rule that does not parse reopens the
    // editor at the error).
    QString EditedCell(bool target, int row, int column, const QString& text);
    // The row commands: their states, a copy of the selected source row
    // before it, and removing the selected rows of the active list.
    void FilesListViewChange();
    // A header click: sorts the list by that column.
    void FilesListViewColumnClick(QTreeWidget* list, int column);
    void CloneBtnClick();
    void Button6Click();
    // Loads the files of the open dialog's list (the job's or dropped
    // files), or those the open dialog gives, into the source list behind
    // a "Loading files" dialog whose Cancel stops the loading. The first
    // loading lays out the columns; an open dialog cancelled then closes
    // the window. Addfiles1 and AddFilesBtn as sender always ask.
    void Timer1Timer(QObject* sender);
    // The popup: targets before their first page or after their last,
    // every source row's rule "1", files added through the open dialog.
    void InsertAppendPopupMenuPopup();
    void Insertbeforefirstpage1Click();
    void Appendtodocument1Click();
    void Firstpage1Click();
    // Dropped files: whether the list takes them (judged by the first
    // file's extension), and the drop itself.
    bool CanDropFiles(const QTreeWidget* list, const QStringList& files) const;
    void DropFiles(QTreeWidget* list, const QStringList& files);
    // A double-clicked row's file opens with the desktop's handler.
    void FilesListViewDblClick(QTreeWidget* list, QTreeWidgetItem* row);
    // The full name of a row's file, in either list.
    QString RowFileName(const QTreeWidget* list, const QTreeWidgetItem* row) const;
    // The file-type icon of a row, looked up once by its extension.
    QIcon RowIcon(const QTreeWidget* list, QTreeWidgetItem* row);
    // A file's page count without prompts when the window runs hidden;
    // false for a file that cannot be read or has no pages.
    bool GetPageCount(const QString& fileName, std::int32_t& count);
    // Adds a source row for the file (with the rule, else every page) when
    // its page count can be read.
    bool TryAddSourceRow(const QString& fileName, const QString& rule = QString());
    // The assembler's progress and name-conflict questions.
    void HandleAssemblerEvent(std::int32_t kind, std::int32_t count, std::int32_t number, std::int32_t total,
                              std::int32_t current, const QString& fileName, std::uint8_t& answer);
    // A file an update could not commit (the insert's targets, and the
    // update runs of attachments and security): the person's answer, or a
    // log line while the window is not visible; Abort stops the run.
    void HandleFileError(std::uint8_t kind, const QString& message, bool renameAllowed, std::uint8_t& action,
                         QString& fileName);
    void AddToRunLog(const QString& text);
    QStringList RunLog() const;
    void SpeedButton3Click();
    void AdditionalOptionsBtnClick();
    void EncryptLevelSelectorClick();
    void NeedPassToOpenClick();
    void RestrictPrintAndEditsClick();
    void CopyAllowedClick();
    // ---- security, open options and text (modes 6, 4 and 7) ----------------
    // A single file's protection or open options into the controls; false
    // when the file cannot be read.
    bool ReadSecurity(const QString& fileName);
    void RunSecurity(bool preview);
    bool ReadOpenOptions(const QString& fileName);
    void RunOpenOptions(bool preview);
    void ChangeViewerPrefClick();
    void ChangePageLayoutClick();
    void ChangePageModeClick();
    void ChangeOpenActionClick();
    void MagnificationEnter();
    void MagnificationExit();
    void RunTextExtract(bool preview);
    // The name of a source's text file (a free one when the person or a
    // hidden run keeps a file already there); false when none is to be written.
    bool OpenTextOutput(const QString& source, bool preview, QString& outputName);
    // One page's text and page break appended to output; false for a page
    // outside the document.
    bool WritePageText(pdf::textextract::TGetTextContent& extractor, const QString& source, int page, int pageCount,
                       QByteArray& output, int& unmapped);
    // The job names one file that takes the text of every source.
    bool TextOutputIsOneFile() const;
    void ExtractTextOutputFolderChange();
    // A folder of the user's becomes the output of text extraction: item 0
    // of the folder list, selected.
    void SetTextOutputFolder(const QString& folder);
    // A drop-down as wide as its widest item (a folder path).
    void SetDropDownWidth(QComboBox* combo);

    // ---- attachments and packages (modes 3 and 9) ----------------------------
    // Reads a document's attachments (and with readSettings its package
    // settings) into the tree and the controls; false when it cannot be read.
    bool LoadAttachments(const QString& fileName, bool readSettings);
    void AddJobAttachments();
    pdf::engine::TPDFAttachment* AddAttachmentFile(const QString& path, pdf::engine::TAttachmentsTreeNode* folder);
    // A folder from disk with its files and sub-folders; null when the walk
    // was cancelled or a file cannot be read (unreadable names it).
    pdf::engine::TPDFAttachment* AddFolderTree(const QString& path, pdf::engine::TAttachmentsTreeNode* parent,
                                               TProgressDialog* progress, QString* unreadable = nullptr);
    pdf::engine::TAttachmentsTreeNode* AddAttachmentFolder(const QString& name, pdf::engine::TAttachmentsTreeNode* parent);
    void RunAttach(bool preview);
    void HandleUpdateProgress(std::int32_t maximum, std::int32_t position, bool& cancel,
                              const pdf::engine::TUpdateProgressInfo& info);
    void AddFilesToAttachBtnClick();
    void ExtractAndSaveAttachmentBtnClick();
    void FilesToAttachListViewDblClick(int row);
    // The end of editing a row's cell; false when the name clashes (the
    // editor opens again).
    bool FilesToAttachListViewEdited(int row, int column, const QString& text);
    void FilesListViewAttachColumnClick(int column);
    void AttachmentsTreeViewChange();
    bool AttachmentsTreeViewEdited(QTreeWidgetItem* node, const QString& text);
    // Rows dropped onto a folder; false when none of them may go there.
    bool MoveRowsToFolder(const std::vector<int>& rows, pdf::engine::TAttachmentsTreeNode* target);
    // Rows dragged inside the list to before row (-1: the end).
    void MoveAttachmentRows(const std::vector<int>& rows, int before);
    void AttachmentsCreateFolderBtnClick();
    void AttachmentsRemoveFolderBtnClick();
    void AttachmentsAddFolderClick();
    void AttachementsListTypeTabControlChange();
    void PackageDefaultCoverSheetOptClick();
    void SelectPackageCustomCoverSheetFileClick();
    void OnSplitViewChange();
    void SplitAreaEditExit();
    void CheckForAttachOrCreateEditPDFPackageOptChanges();
    pdf::engine::TAttachmentsTree* AttachmentsTreeData() const { return FAttachmentsTree.get(); }
    pdf::engine::TAttachmentsTreeNode* SelectedFolder() const;
    // Selects the folder of that path ("/", "/A/B") in the folder tree.
    bool SelectFolderPath(const QString& path);
    // The folder where entries are extracted for viewing (empty until the first).
    const QString& ViewFolder() const { return FViewFolder; }
    // The cover sheet a new package is built around, empty when none is found.
    QString CoverSheetFile() const;
    // The window driver's steps of this page.
    static bool DriveStep(QWidget* window, const QJsonObject& step, QString& error, bool& handled);

    // ---- settings (quick settings events) ---------------------------------
    QString GetSettingsText() const;
    void ApplySettingsText(const QString& text);
    TQuickSettings* QuickSettings() const { return FQuickSettings.get(); }
    void LoadHistoryLists();
    void SaveHistoryLists();
    // The Delete key on a history drop-down; true when it removed an item.
    bool CBKeyDownDeleteItem(QComboBox* combo);

    // ---- outside views --------------------------------------------------------
    TPrompter& Prompter() { return FPrompter; }
    TMixToolsRun* Run() const { return FRun.get(); }
    // The caller's fields of the driver's "shown" line.
    QJsonObject DriverDetails() const;
    int HelpContext() const;
    // The page that a mode shows.
    static int PageOfMode(int mode);

    // The reader's hooks: a merge preview and the assembler's progress.
    // A merged preview goes to FOnMergedFileReady, when set, in place of
    // being opened. FOnRunProgress, when set, takes the assembler's
    // progress in place of the gauges: in merge mode the file gauge's
    // position and maximum and the current file's label, else the rule
    // number, rule count and file name; then the page total and current
    // page. True asks the run to stop.
    std::function<void(const QString&)> FOnMergedFileReady;
    std::function<bool(std::int32_t position, std::int32_t maximum, const QString& text, std::int32_t total,
                       std::int32_t current)>
        FOnRunProgress;
    // The previews kept until the next preview or the window's end.
    QStringList PreviewFiles() const;

    // Whether the quick settings' tag is set (the job's options or a single
    // file's state are shown, so "Last used" is not applied).
    int QuickSettingsTag() const { return FQuickSettingsTag; }

protected:
    void RescaleForm(double factor) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int r) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TMixToolsRun;

    void buildSplitPage();
    void buildMergePage();
    void buildAttachPage();
    void buildOpenOptionsPage();
    void buildSecurityPage();
    void buildTextPage();
    void buildBottom();
    void buildMacroMenu();
    void buildRuleHints();
    void resetPageOptions(bool keep);
    void setupQuickSettings();
    void fillFileLists();
    void applyJobOptions(const TMixToolsCfg& cfg);
    void resetSettings();
    void applyOpenOptionsChangeBoxes(bool viewer, bool layout, bool action, bool mode);
    void rebuildRestrictionLists(int compatibility);
    void focusRuleError(QLineEdit* edit, int caret);
    std::unique_ptr<pdf::engine::TSplitMergeAppend> newAssembler();
    // A file the run could not handle, by name and reason: a run-log line
    // without window, else a box (Cancel or Ignore before the last file).
    // False when the run stops.
    // stopWithoutWindow: a hidden run stops at the first failure (merges).
    bool reportFileFailure(const QString& fileName, const QString& reason, int index, int count,
                           bool stopWithoutWindow = false);
    // An output that could not be put in place (the file error was asked, or
    // logged by a hidden run): the run failed, and its log names the file.
    void outputNotPlaced(const QString& target);
    // Puts a finished temporary file in place of target (mode of
    // ReplaceOutputFile), answering its file errors: true once in place
    // (target renamed when the person chose another name); false with stop
    // set when the run must end.
    bool placeOutput(const QString& temp, QString& target, int mode, int count, int index, bool& stop);
    void loadSourceFiles(const QStringList& files, bool first);
    void loadTargetFiles();
    void setupListEditing();
    // Moves the selected rows of the active list one place (-1 up, 1 down).
    void moveSelectedRows(int step);
    // Files that could not be listed: the run log, and a warning naming up to five.
    void reportUnadded(int failures, const QStringList& failed);
    QString targetName(int row) const;
    QString newTempPDF();
    // A finished preview: earlier previews are deleted, this one is kept
    // and opened with the desktop's handler.
    void showPreview(const QString& file);
    void openWithShell(const QString& file);
    // Previews and an insert run that leaves the window open hand their
    // settings back as "Last used".
    void markQuickSettingsUsed();
    // A merged preview: to the reader's hook when set, else shown.
    void handMergedPreview(const QString& temp);
    // Merges the source list's rows into temp; the number merged (0: none,
    // or a failure ended it), the files used in mergedFiles.
    int mergeRows(const QString& temp, QStringList& mergedFiles);
    QJsonObject listRows() const;
    // Puts the merged temporary file in place: the job's file, else the one
    // the save dialog gives (always with ask). 1 in place (target), 0 kept
    // elsewhere and logged, -1 not saved.
    int placeMergedFile(const QString& temp, const QString& lastMerged, bool ask, QString& target);
    void finishMerge(int merged, bool cancelled, bool placed, const QString& target, const QStringList& mergedFiles,
                     int rows);
    // The folder of file-save choice 2: the job's, else the person's; empty
    // when none was chosen.
    QString destinationFolder(const QString& startFolder);
    void showError(const QString& text);
    void insertMacro(const QString& macro);
    void showPreviewRulesMenu(const QByteArray& rules);
    void placeStoredWindow(int width, int height, int left, int top, bool hasPlace);

    // Attachments and packages.
    void buildAttachToolbar();
    void showAttachPage();
    void removeAttachmentRows(const std::vector<int>& rows);
    void refillAttachmentList();
    void addFolderNode(pdf::engine::TAttachmentsTreeNode* node, QTreeWidgetItem* parent);
    void rebuildFolderTree();
    QTreeWidgetItem* folderItem(const pdf::engine::TAttachmentsTreeNode* node) const;
    pdf::engine::TPDFAttachment* rowEntry(int row) const;
    std::unique_ptr<pdf::engine::TPDFAttachments> newAttachments();
    bool resolveEmbeddedPassword();
    void fillPackageSettings(pdf::engine::TPortfolioSettings& settings);
    void takeOptionSnapshot();
    pdf::engine::TPDFAttachment* initialDocumentCandidate() const;
    bool extractForViewing(const pdf::engine::TPDFAttachment& entry, QString& file);
    QJsonObject attachmentRows() const;
    QJsonArray attachmentFolders() const;
    void reopenAfterRun(const QString& previous);

    int FMode = mmSplit;
    bool FNoWindow = false;
    bool FJobOptions = false;
    bool FAttachAllowed = false;
    bool FShown = false;
    bool FClosedReported = false;
    bool FFileStateShown = false;
    QString FOutputPath;
    QString FInitialOutputPath;
    TBatchFileArray FBatchFiles;
    QStringList FTargetFiles;
    QStringList FJobAttachFiles;
    QStringList FOpenDialogFiles; // to be loaded into the source list
    QStringList FJobSources;
    QStringList FFileRules;
    std::int32_t FInsertPoint = 0;
    TMixToolsOptions FNewDocOptions{};
    QString FRunLog;
    int FQuickSettingsTag = 0;
    int FButton1Tag = 0; // the cancel request of a running operation
    int FRunFailure = 0;
    QString FLastFileError; // the log line of the last file error asked
    std::unique_ptr<pdf::engine::TFileErrorPromptScope> FFilePrompts; // while a run goes
    QTreeWidget* FActiveList = nullptr; // the list that last reported a selection change
    bool FErrorShown = false;
    QList<bool> FSourceSortDescending, FTargetSortDescending; // per column // a file error was already put to the person
    int FButton2Tag = 0; // 1: the window may close while a run goes
    int FExtractFolderSelected = 0;
    QString FMagnificationText; // the text when the field was entered
    TPrompter FPrompter;
    std::unique_ptr<TQuickSettings> FQuickSettings;
    std::unique_ptr<TTemporaryFilesList> FTempFiles;
    std::unique_ptr<TFileAssociationIcons> FIcons;
    // Files the lists were asked to take and could not: no source is
    // deleted after a run while there are any.
    int FUnlisted = 0;
    bool FAskSourcesWhenShown = false;
    std::unique_ptr<TMixToolsRun> FRun;
    std::unique_ptr<THintWindowClassScope> FHintScope;
    // Attachments and packages.
    std::unique_ptr<pdf::engine::TPDFAttachments> FAttachments;
    std::unique_ptr<pdf::engine::TAttachmentsTree> FAttachmentsTree;
    std::vector<std::unique_ptr<pdf::engine::TPDFAttachment>> FRemovedAttachments;
    int FAddedAttachments = 0;
    pdf::engine::TPDFAttachment* FInitialDocument = nullptr;
    QString FInitialDocumentName; // named by the job
    QString FLoadedDocument;
    QTreeWidget* FEditedList = nullptr;
    TProgressDialog* FProgressDialog = nullptr;
    bool FEmbeddedScanned = false;
    bool FPackageNavigator = false;
    int FLastClickedColumn = 0;
    bool FSortDescending = false;
    QString FViewFolder;
    QStringList FExtractedFiles;
    struct TAttachOptionSnapshot {
        bool DefaultCover = true;
        QString CoverFile;
        int View = 1, InitialDocument = 1, Split = 1;
        QString SplitArea;
        const pdf::engine::TPDFAttachment* InitialEntry = nullptr;
    } FAttachSnapshot;
    bool FAttachPageShowing = false;
    bool FEntriesEdited = false; // renamed, described, moved or sorted
    bool FChangeBoxesFixed = false; // mode 4 with the tag kept: the four boxes stay as shown
};

} // namespace mixtools
} // namespace tessivo
