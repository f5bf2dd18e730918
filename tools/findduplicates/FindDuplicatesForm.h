#pragma once
// The duplicate finder's window: the job's PDF files (folders searched for
// them) grouped by the criteria of the criteria bar, the groups refined by
// content, and the checked extra copies copied, moved or sent to the trash.
// Nothing is moved or deleted unless its bytes equal a copy that stays, the
// files are unchanged since they were compared, and a person said yes.

#include "core/params/ToolConfigs.h"
#include "core/ui/FormBase.h"
#include "tools/duplicates/DuplicateCriteria.h"

#include <QJsonObject>
#include <QPushButton>
#include <QStringList>
#include <functional>
#include <memory>
#include <set>
#include <sys/types.h>
#include <utility>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QToolButton;
class QStandardItem;
class QStandardItemModel;
class QTabBar;
class QTimer;
class QTreeView;

namespace tessivo {
class TActiveScriptsListsEx;
class TBatchFilesList;
class TGeneralProgressForm;
namespace reader {
class TQuorReadersManager;
}
} // namespace tessivo

namespace tessivo::findduplicates {

// One section of the criteria bar: a button that carries its criterion.
class TButtonsHeaderSection : public QPushButton {
public:
    explicit TButtonsHeaderSection(const QString& caption, QWidget* parent = nullptr);
    int32_t Criterion = 0;
    // A script criterion's element text.
    QString Element;
};

// The criteria bar: a row of sections that cannot be dragged.
class TButtonsHeaderControl : public QWidget {
public:
    explicit TButtonsHeaderControl(QWidget* parent = nullptr);
    int Count() const { return int(sections_.size()); }
    TButtonsHeaderSection* Section(int index) const { return sections_[size_t(index)]; }
    int IndexOf(const QWidget* section) const;
    TButtonsHeaderSection* Insert(int index, const QString& caption);
    void Remove(int index);
    // index of the clicked section
    std::function<void(int index)> OnSectionClick;

private:
    void relayout();
    std::vector<TButtonsHeaderSection*> sections_;
};

// The viewers' header: one section over each viewer panel, each naming the
// file its panel shows; the section of the panel that receives the next
// file is drawn highlighted.
class THeaderControl1 : public QWidget {
public:
    explicit THeaderControl1(QWidget* parent = nullptr);
    // The section's left edge and width (they follow the panels).
    std::function<std::pair<int, int>(int section)> SectionRect;
    std::function<QString(int section)> SectionFile;
    std::function<int()> Receiver;
    std::function<void(int section)> OnSectionClick;
    // The text a section shows at its width: the file's path shortened in
    // the middle to the width less 20 pixels.
    QString SectionText(int section) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

// A file of the finder's list with the identity of what it names.
class TFinderItem : public TFileItem {
public:
    using TFileItem::TFileItem;
    dev_t Device = 0;
    ino_t Inode = 0;
    // A member of a compressed archive (never made by the folder scan here).
    bool InArchive = false;
    // The file as it was when its bytes were last compared; Compared says
    // there was such a comparison.
    bool Compared = false;
    int64_t ComparedSize = -1;
    int64_t ComparedMTimeNs = 0;
    ino_t ComparedInode = 0;
};

class TFindDuplicatesForm : public TForm {
public:
    explicit TFindDuplicatesForm(QWidget* owner = nullptr);
    ~TFindDuplicatesForm() override;

    // The job's files and folders; false without any.
    bool SetFiles(const TBatchFileArray& files);
    void PrepareScripts();
    void BuildScriptsMenu();
    void ManageCriteriaScripts();
    void ScriptsManagerClosed(bool changed);

    void LoadSettings();
    void SaveSettings();
    // Reads every entry's information; folders become their PDF files.
    void CollectFilesInfo();
    // The PDF files of a folder, inserted into the list at position.
    int ScanFolder(const QString& folder, size_t position);

    // Criteria bar and history.
    void SetCriterion(QAction* item, bool fromApply = false);
    void Remove1Click();
    int AddCriteriaToMRU(const QString& criteriaText, bool toTop);
    void ApplyCriteria(QAction* item);
    // As the history item of the text would.
    void ApplyCriteriaText(const QString& criteriaText);
    QString CurrentCriteriaText() const;
    std::vector<TCriteriaEntry> Criteria() const;

    void FindDuplicates();
    void CRCCompareActExecute();
    // tag 1 copy, 2 move, 3 delete; shift: delete permanently.
    void MoveCopyDeleteFilesActExecute(int tag, bool shift);
    void ExpandAllGroupsActExecute();
    void CollapseAllGroupsActExecute();
    void SelectAllInLevel();
    void FormHelp();

    // Checks exactly the files named (others unchecked); false when a name
    // is in no group.
    bool CheckFiles(const QStringList& paths);

    const std::vector<TFileGroup>& Groups() const { return groups_; }
    QStringList FileNames() const;
    QStringList CheckedFiles() const;
    QStringList ColumnCaptions() const;
    QStringList History() const;
    bool NotFound() const { return notFound_; }
    int UnreadCount() const { return unread_; }
    QJsonObject DriverDetails() const;

    // Viewers.
    void HeaderControl1SectionClick(int section);
    void RightViewPanelClick() { HeaderControl1SectionClick(1); }
    void ShowFileInViewer(const QString& fileName);
    void ViewerPanelResize();
    void SetViewerPanelWidth(int width);
    // Both viewers let go of their files (before files are moved or deleted).
    void ReleaseViewerFiles();
    QString ViewerFile(int panel) const;
    int ViewerReceiver() const { return receiver_; }
    reader::TQuorReadersManager* ViewerManager(int panel) const { return managers_[panel & 1].get(); }
    QString CurrentFile() const { return currentFile_; }

    // CSV export.
    void ExportToCSVActExecute();
    void ExportToCSVActUpdate();
    // The lines of the export: the header, then one row per file node.
    void CSVRows(QStringList& header, std::vector<QStringList>& rows) const;
    bool WriteCSV(const QString& fileName, QString& error) const;

    // Selection scripts.
    void MatchSelectBtnClick();
    void FillSelectionScriptsMenu();
    void ManageSelectionScripts();
    // Runs the selection function named; false when it is not in the lists.
    bool RunSelectionScript(const QString& functionName);
    // The focused file's group, else the first selected group (-1: none).
    int GetCurrentGroup(bool& fromFocus) const;
    static QString SelectionScriptTemplate(const QString& name);
    static bool DriveStep(QWidget* window, const QJsonObject& step, QString& error, bool& handled);

    TButtonsHeaderControl* MatchCriteriaHeaderControl = nullptr;
    QMenu* FieldsPopupMenu = nullptr;
    QAction* Remove1 = nullptr;
    QMenu* LastUsedCriteriaMenu = nullptr;
    QTreeView* DuplicatesVirtualTreeView = nullptr;
    QTabBar* ViewTypeTabControl = nullptr;
    QLabel* StatusLabel = nullptr;
    QAction* ExpandAllGroupsAct = nullptr;
    QAction* CollapseAllGroupsAct = nullptr;
    QAction* CRCCompareAct = nullptr;
    QAction* CopyFilesAct = nullptr;
    QAction* MoveFilesAct = nullptr;
    QAction* DeleteFilesAct = nullptr;
    QAction* ExportToCSVAct = nullptr;
    QToolButton* MatchSelectBtn = nullptr;
    QMenu* SelectByScripttPopupMenu = nullptr;
    QSplitter* Splitter2 = nullptr;
    QWidget* Panel2 = nullptr;
    QWidget* ViewerPanel = nullptr;
    THeaderControl1* HeaderControl1 = nullptr;
    QSplitter* Splitter1 = nullptr;
    QWidget* LeftViewPanel = nullptr;
    QWidget* RightViewPanel = nullptr;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int r) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose();
    void sectionClicked(int index);
    void rebuildTree();
    void fillColumns(const std::vector<TCriteriaEntry>& criteria);
    QStandardItem* fileRow(int group, int index);
    void syncCheckFromSelection();
    void itemChanged(QStandardItem* item);
    void headerClicked(int column);
    void applyBands();
    void tabChanged(int index);
    void openCurrent();
    void setNotFound(bool on);
    void updateActions();
    bool refineGroups(std::vector<TFileGroup>& groups, bool showProgress);
    void recordComparison(const std::vector<TFileGroup>& groups);
    bool takeItem(TFileItem* item);
    TFinderItem* itemOf(const QString& path) const;
    bool identify(TFinderItem& item) const;
    void busy(bool on);
    void lockControls(bool on);
    void focusChanged();
    void splitterMoved();

    std::vector<std::unique_ptr<TFinderItem>> files_;
    std::vector<TFileGroup> groups_;
    std::set<TFileItem*> checked_;
    std::unique_ptr<TActiveScriptsListsEx> scripts_;
    std::unique_ptr<TScriptCriterionCaller> scriptCaller_;
    QMenu* scriptsMenu_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    QTimer* notFoundTimer_ = nullptr;
    QLabel* notFoundLabel_ = nullptr;
    int clickedSection_ = -1;
    int currentGroup_ = -1;
    int sortColumn_ = -1;
    bool sortAscending_ = true;
    bool notFound_ = false;
    bool syncing_ = false;
    bool refined_ = false; // every shown group holds equal bytes
    int unread_ = 0;
    int lockDepth_ = 0;
    int searches_ = 0;
    QString lastUsedCriteria_;
    bool hadViewerPanelWidth_ = false;
    std::unique_ptr<reader::TQuorReadersManager> managers_[2];
    int receiver_ = 0;
    QString currentFile_;
    QTimer* viewerTimer_ = nullptr;
    int lastViewerWidth_ = 0;
    QString lastCsvName_;
    // Column ids and the criterion index of script columns.
    std::vector<std::pair<int32_t, int>> columns_;
    bool firstShow_ = true;
    bool closedReported_ = false;
};

// The program's side of a "FindDpl" job.
int RunFindDuplicatesJob(TBatchFileArray& files, int icon);

} // namespace tessivo::findduplicates
