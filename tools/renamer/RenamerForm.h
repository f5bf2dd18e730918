#pragma once
// The renamer: the files of a batch with their new names computed live from
// a rename expression, renamed on request with progress, Stop and an offer
// to take the renames back; the last run can also be undone later. The same
// window is the expression composer of other tools (mode 1: the stamp
// tool's output names; mode 2: bookmark titles and metadata values, with a
// result column), which renames nothing and returns the expression.

#include "core/params/ToolConfigs.h"
#include "core/ui/FormBase.h"
#include "tools/rename/RenameExpression.h"

#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QTimer;
class QToolButton;
class QTreeView;
class QWidget;

namespace tessivo {

class TActiveScriptsListsEx;
class TFileAssociationIcons;
class TReplaceWithMetadata;
class TQuickSettings;
class TPrompter;

// Adds the function scripts of lists to menu: an item with the (translated)
// management caption that runs onManage, a separator, and one item per
// script (caption its name, translated when the script shows in the
// toolbar; tool tip its name) that runs onScript with the script's combined
// index. With asSubmenu it all goes into a "Scripts" submenu inserted at
// position insertAt (followed by a separator), else into the menu itself.
// Returns the submenu, or menu.
QMenu* AddScriptsToPopupMenu(QMenu* menu, int insertAt, const TActiveScriptsListsEx* lists,
                             const QString& managementCaption, bool asSubmenu,
                             const std::function<void(int scriptIndex)>& onScript,
                             const std::function<void()>& onManage);

namespace renamer {

enum TRenamerMode : uint8_t { rmRenamer = 0, rmComposer = 1, rmComposerWithResult = 2 };

// The colour of an element kind in the expression.
QColor ElementColour(int kind);
// The option pages' tag texts.
QString CounterTag(int start, int step, int width, int representation);
QString DateTag(const QString& prefix, const QString& datePicture, const QString& timePicture);
QString CaseTag(int caseIndex, const QString& selected);
QString ReplacePositionsTag(int firstN, int lastN, int from, int to, const QString& insert, const QString& selected);
QString ReplaceSearchTag(const QString& search, const QString& replace, bool caseSensitive, bool wholeWords,
                         const QString& selected);
QString SubstringTag(int start, int length, const QString& selected);
QString SplitTag(const QString& separator, int index, const QString& selected);

// The new name of oldName for an evaluation result: in mode 2 the result as
// it is; else a valid name in oldName's folder (or where the expression's
// own text puts it) with a leaf of at most 255 bytes and no blank at either
// end of it.
QString RenameTargetName(const QString& oldName, const QString& result, int mode, const QString& expression);
// What the preview shows of it: the leaf alone when it stays in the old
// file's folder and the expression does not name that folder itself.
QString ShownTargetName(const QString& oldName, const QString& newName, int mode, const QString& expression);

class TRenamePreview;
class TRenameFilesModel;

class TRenamerForm : public TForm {
public:
    explicit TRenamerForm(QWidget* owner = nullptr, int mode = rmRenamer);
    ~TRenamerForm() override;

    // The job of the "Ren" verb: the files, the expression ("[Title]" when
    // empty), quiet without ShowErrors; a direct job keeps the last-used
    // settings untouched.
    bool ApplyConfig(const TRenamerCfg& cfg, const TBatchFileArray& files);
    void SetFiles(const TBatchFileArray& files);
    const TBatchFileArray& BatchFiles() const { return batchFiles_; }

    QString Expression() const;
    void SetExpression(const QString& text);
    int Mode() const { return mode_; }
    // Mode 2: the files may be sorted and dragged.
    bool ReorderAllowed = false;
    bool OrderChanged = false;
    // "name=value" lines (values UTF-8 text) for tags naming a value.
    QStringList NamedValues;
    bool Silent = false;
    bool FromCommandLine = false;

    // The parsed expression of the window thread (colouring, double click).
    const TRenameExpElements& Elements() const { return elements_; }
    // The element whose source holds the character before index, or -1.
    int ElementAt(int index) const;
    // Selects that element's source in the expression.
    void SelectElementAt(int index);

    // Preview: the shown new name of a row ("..." until computed), and
    // whether its new name is taken by a file or by an earlier row.
    QString PreviewText(int row);
    QString PreviewName(int row) const;
    bool PreviewClash(int row) const;
    // The new name holds nothing but separators and blanks; the list marks it.
    bool PreviewSeparatorsOnly(int row) const;
    // Every row is computed (or nothing is asked).
    bool PreviewSettled() const;
    // Asks for every row, as the window driver and the probe do.
    void RequestAllRows();

    // Sorts by file name, ascending and descending in turn.
    void SortByName();
    // The drop rule: the selected rows move to dropRow (before it when
    // moving up, after it when moving down); dropRow -1 is index 0 when
    // above is set, else the end.
    void DropRows(const QList<int>& rows, int dropRow, bool above);
    bool CanReorder() const;
    // Rows may be dragged: mode 0, or with ReorderAllowed.
    bool canDrag() const;

    // The run (mode 0): true when files were renamed. Stop is asked by
    // Button2 while it runs.
    bool RunBatch();
    void RequestStop() { stopRequested_ = true; }
    // The last run's journal: undo it after asking; false when asked and
    // declined, or nothing to undo.
    bool UndoLastRun(bool ask = true);
    // Files renamed, unchanged and failed in the last run, and those it
    // left alone because their new names held nothing but separators and
    // blanks (asked once per run; with nobody to answer they are skipped,
    // each with a line in the run log).
    int RenamedCount() const { return renamedTotal_; }
    int UnchangedCount() const { return unchanged_; }
    int FailedCount() const { return failed_; }
    int SkippedCount() const { return skipped_; }
    QString ErrorLog() const { return errorLog_; }

    // Opens an option page (0 counter ... 6 script parameters) as its menu
    // item does; prefix picks the date tag ("Date:", "CD:", "MD:").
    void OpenOptionPage(int page, const QString& datePrefix = QStringLiteral("Date:"));
    void AddOptionTag();
    void CancelOptionTag();
    bool OptionPagePending() const { return savedSelLength_ >= 0; }
    // Inserts a tag at the selection (ends a pending option page).
    void InsertTag(const QString& tag);

    QJsonObject DriverDetails();
    QJsonArray PreviewRows();

    // Controls named as the behaviour and the window driver refer to them.
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* UndoLastRunBtn = nullptr;
    QLabel* Label3 = nullptr;
    QToolButton* QuickSettingsBtn = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QWidget* RenamerMainPanel = nullptr;
    QWidget* Panel4 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* RenameLabel = nullptr;
    QToolButton* RenameHintButton2 = nullptr;
    QToolButton* DatesFormatInfoTip = nullptr;
    QToolButton* RenameListItemsMenuBtn = nullptr;
    QMenu* RenameItemsPopupMenu = nullptr;
    QPlainTextEdit* RenameFormula = nullptr;
    QWidget* RenameOptionsPanel = nullptr;
    QStackedWidget* RenameOptionsNotebook = nullptr;
    QPushButton* RenameAddItemWithOptionsBtn = nullptr;
    QPushButton* RenameCanceltemOptionsBtn = nullptr;
    QTreeView* RenameFilesListView = nullptr;
    QTimer* RefreshListTimer = nullptr;
    QGroupBox* ScritpOptGroupBox = nullptr;
    QScrollArea* ScritpOptScrollBox = nullptr;
    QSpinBox* RenameCounterStart = nullptr;
    QSpinBox* RenameCounterStep = nullptr;
    QSpinBox* RenameCounterPad = nullptr;
    QComboBox* RenameCounterRepresentation = nullptr;
    QComboBox* RenameDateFormat = nullptr;
    QComboBox* RenameTimeFormat = nullptr;
    QLabel* DateSampleStrLabel = nullptr;
    QComboBox* RenameSetCase = nullptr;
    QTabWidget* RenameReplacePageControl = nullptr;
    QLineEdit* RenameSearchFor = nullptr;
    QLineEdit* RenameReplaceBy = nullptr;
    QCheckBox* RenameCaseSensitive = nullptr;
    QCheckBox* RenameWholeWordsOnly = nullptr;
    QSpinBox* RenameReplaceFirstn = nullptr;
    QSpinBox* RenameReplaceLastn = nullptr;
    QSpinBox* RenameReplaceFrom = nullptr;
    QSpinBox* RenameReplaceTo = nullptr;
    QSpinBox* RenameSubStrStart = nullptr;
    QSpinBox* RenameSubStrLen = nullptr;
    QComboBox* RenameSplitSeparator = nullptr;
    QSpinBox* RenameSplitUseIndex = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int r) override;
    void RescaleForm(double factor) override;

private:
    friend class TRenameFilesModel;
    void buildControls();
    void buildOptionPages();
    void buildTagMenu();
    void formulaChanged();
    void reparse();
    void colourElements();
    void optionChanged();
    void setPendingTag(const QString& tag);
    QString currentOptionTag() const;
    void scriptItem(int index);
    void manageScripts();
    void setupQuickSettings();
    void button1Click();
    void button2Click();
    void rowCompleted(int generation, int row, const QString& result);
    void updateBusy();
    void updateUndoButton();
    void offerKilledRunUndo();
    int askFileError(int kind, const QString& detail, const QString& fileText, int position);
    // A file the run could not do: counted and put in the run log.
    void fileFailed(int kind, const QString& detail, const QString& fileText);
    void offerUndo(int last, std::vector<QString>& logged);
    bool takeSeparatorsOnlyName(const QString& oldName, const QString& newName, int& answer);
    void refreshRows();
    void fillDatePictures();
    void updateDateSample();

    int mode_;
    TBatchFileArray batchFiles_;
    std::unique_ptr<TActiveScriptsListsEx> functionScripts_;
    std::unique_ptr<TReplaceWithMetadata> processor_;
    std::unique_ptr<TRenamePreview> preview_;
    TRenameFilesModel* model_ = nullptr;
    std::unique_ptr<TQuickSettings> quickSettings_;
    bool quickSettingsTagged_ = false;
    TRenameExpElements elements_;
    bool needsMetadata_ = false;
    bool shownOnce_ = false;
    bool closedReported_ = false;
    // Option page in progress.
    QString savedFormula_;
    QString selectedText_;
    int savedSelLength_ = -1;
    int insertStart_ = 0;
    int insertLength_ = 0;
    int currentPage_ = -1;
    QString datePrefix_ = QStringLiteral("Date:");
    QString scriptParamsName_;
    bool settingOptions_ = false;
    int caretCharIndex_ = 0;
    bool sortDescending_ = false;
    // The run.
    bool running_ = false;
    bool stopRequested_ = false;
    int renamedTotal_ = 0;
    int unchanged_ = 0;
    int failed_ = 0;
    int skipped_ = 0;
    QString errorLog_;
    std::unique_ptr<TPrompter> prompter_;
    // Icons of the rows by extension, made when the list first draws.
    std::unique_ptr<TFileAssociationIcons> fileIcons_;
};

// The window as the expression composer: files is the sample batch (mode 2
// with reorderAllowed may reorder it, and then orderChanged is set).
struct TComposeResult {
    bool Accepted = false;
    QString Expression;
    bool OrderChanged = false;
};
// ownRun: the composer is the run's only window (the program's value
// editor), which the window driver then runs as it runs a tool window.
TComposeResult ComposeExpression(QWidget* owner, int mode, const QString& expression, TBatchFileArray& files,
                                 const QStringList& namedValues = {}, bool reorderAllowed = false,
                                 bool ownRun = false);

// Makes the window the bookmark-title composer of the operation options'
// drop-down (mode 2 over the drop-down's files).
void InstallExpressionComposer();

// The program's side of a "Ren" job: a direct job without ShowErrors runs at
// once without a window (exit 0 only when no file failed or was skipped),
// else the window (exit 1 when its last run left a file not renamed).
int RunRenamerJob(TRenamerCfg& cfg, TBatchFileArray& files, int icon);

} // namespace renamer
} // namespace tessivo
