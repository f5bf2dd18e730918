#pragma once
// The context-menu panel's two list tabs: the user's scripts and the
// samples, and the user tools. A person ticks what the file manager's menu
// offers, gives each item its file types and a small icon, reorders by
// dragging, runs an item on chosen files, and opens the script manager or
// the user tool editor from here. Nothing is written while the user edits,
// except the tool list, which a tool run needs on disk; Apply writes the
// lists that changed.

#include "core/config/ConfigurationMan.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QListWidget>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QStringList>
#include <functional>
#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabBar;
class QTabWidget;

namespace tessivo {
class TActiveScript;
class TActiveScriptsList;
class TMyToolsOptionsForm;
struct TBatchFile;
namespace scripting {
class TScriptManagerForm;
}
} // namespace tessivo

namespace tessivo::manager {

class TContextMenuLists;

// Item data of both lists.
enum : int { ItemIconRole = Qt::UserRole + 10, ItemMergedRole };

// The icon filter of the icon button.
extern const char* const IconFileFilter;

// A picture file (PNG, BMP, GIF, ICO, JPEG) as a 16 x 16 icon; null when it
// does not load.
QImage LoadSmallIconFile(const QString& fileName);

// The library's command line for a tool run: the tool's name as one item,
// then (withFiles) the byte-order mark and the names, one per line, as one
// quoted item, so that every name reaches the tool whole. False with the
// refused name when one holds a line break, which the list cannot carry.
bool UserToolCommandLine(const QString& toolName, const QStringList& files, bool withFiles, QString& commandLine,
                         QString& refused);

// Whether a tool asks for files before it runs: an external program whose
// parameters are not empty and name no "%1" runs without.
bool UserToolAsksForFiles(const TActiveScript& tool);

// The open dialog's filter for a script's extensions: "All (*.a;*.b)|*.a;*.b",
// or "All (*.*)|*.*" without extensions.
QString ScriptFilesFilter(const QString& extensions);

// The owner drawing of both lists: the check mark, the icon at its own size
// at the left, centred vertically, a merged default in italics, the text 18
// pixels right of the left edge, bottom-aligned.
class TScriptItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// One of the two lists: owner-drawn rows, reordering by dragging an item
// onto another, with the auto-scroll timer while a drag is over it.
class TScriptsListBox : public QListWidget {
public:
    TScriptsListBox(TContextMenuLists* lists, const QString& name);
    // The rows as the window driver reports them.
    QJsonArray DriverRows() const;
    // The row being dragged; -1 none.
    int DragIndex = -1;

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    TContextMenuLists* FLists;
};

class TContextMenuLists : public QObject {
public:
    // pages: ContextMenuOptionsPageControl, whose scripts and tools tabs
    // this builds; form: the manager window (disabled while an editor is
    // open); checkChanges: the window's CheckChanges.
    TContextMenuLists(QWidget* form, QTabWidget* pages, std::function<void()> checkChanges);
    ~TContextMenuLists() override;

    // ---- Controls
    QWidget* TabSheet4 = nullptr;
    QTabBar* ScriptsListsTabControl = nullptr;
    TScriptsListBox* ScriptsListBox = nullptr;
    QPushButton* RunBtn = nullptr;
    QPushButton* EditBtn = nullptr;
    QPushButton* NewBtn = nullptr;
    QPushButton* ImportScriptBtn = nullptr;
    QGroupBox* ExtraSettingsGroupBox = nullptr;
    QCheckBox* ShowInToolMnuChkB = nullptr;
    QCheckBox* MyScriptsHideOutputWindow = nullptr;
    QLineEdit* MyScriptsFileExtenssionsEdit = nullptr;
    QLabel* MyScriptsIconImage = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Clear1 = nullptr;

    QWidget* MyToolsTabSheet = nullptr;
    TScriptsListBox* MyToolsListBox = nullptr;
    QPushButton* MyToolsNewBtn = nullptr;
    QPushButton* MyToolsEditBtn = nullptr;
    QPushButton* MyToolsRunBtn = nullptr;
    QPushButton* MyToolsDeleteBtn = nullptr;
    QCheckBox* MyToolsShowInToolMnuChkB = nullptr;
    QLineEdit* MyToolsFileExtenssionsEdit = nullptr;
    QLabel* MyToolsIconImage = nullptr;
    QPushButton* MyToolGetIcon = nullptr;
    QPushButton* MyToolClearIcon = nullptr;

    // ---- Lists
    std::unique_ptr<TActiveScriptsList> UserScripts, UserLibraries, SampleScripts, SampleLibraries, UserTools;
    bool Loaded() const { return FLoaded; }
    // The features set: editing needs "ChangeSettings".
    TFeatureSet Features = 0;

    // Loads the lists on the panel's first showing (and after a restore).
    void LoadScriptLists();
    // The list the scripts tab shows (the samples on tab 1).
    TActiveScriptsList* GetCurrentScriptList() const;
    // Whether any loaded list differs from its file.
    bool Modified() const;
    // Writes each list that reports modified into the per-user data folder;
    // the names of the files that could not be written, with why.
    QStringList SaveLists();

    // ---- Handlers
    void ScriptsListsTabControlChange();
    void ScriptsListBoxClick();
    void ScriptsListBoxDblClick();
    void ScriptOptionsChange();
    // A drop of the dragged row onto the selected one (the last when none).
    void ScriptsListBoxDragDrop(TScriptsListBox* box, int from, int to);
    void Button1Click(bool tools);
    void Clear1Click(bool tools);
    void RunBtnClick();
    void EditBtnClick(QPushButton* sender);
    void OpenScriptManager(int index, bool samples);
    void ScriptManagerClosed();
    void ScriptManagerNeedsFiles(TActiveScript* script, std::vector<TBatchFile>& batch);
    bool SelectFilesForScript(const TActiveScript& script, const QString& title, QStringList& files);
    void SelectBatchFiles(const TActiveScript& script, std::vector<TBatchFile>& batch);

    void MyToolsListBoxClick();
    void MyToolsOptionsChange();
    void MyToolsRunBtnClick();
    void MyToolsDeleteBtnClick();
    void MyToolsListBoxDblClick();
    void ContextMenuOptionsPageControlChange();
    void EditUserTool(int index);
    void TestUserTool(TMyToolsOptionsForm& editor);
    // False when the tool did not run (no files chosen, a name refused, the
    // library or its export missing, or the export's answer 0).
    bool RunUserTool(TActiveScript* tool);
    // A check mark changed in a list.
    void ItemCheckChanged(TScriptsListBox* box, QListWidgetItem* item);

    // The driver's "move" step on either list.
    bool DriveMove(const QString& list, int from, int to, QString& error);
    // The window driver's fields: rows of both lists.
    void AddDriverDetails(QJsonObject& rows) const;

private:
    void buildScriptsTab();
    void buildToolsTab();
    void fillItem(QListWidgetItem* item, const TActiveScript& script, const QString& text);
    void showIcon(QLabel* image, const TActiveScript* script);
    // "MyTools.dat" in the per-user data folder, without merged defaults
    // not shown in the menu; false with why.
    bool writeUserTools(QString* why);
    bool allowed();
    void setEditorsEnabled(bool on);

    QWidget* FForm;
    QTabWidget* FPages;
    std::function<void()> FCheckChanges;
    bool FLoaded = false;
    bool FFilling = false;
    TActiveScript* FCurrentScript = nullptr;
    TActiveScript* FCurrentTool = nullptr;
    int FLastIndex[2] = {0, 0};
    QPointer<scripting::TScriptManagerForm> FScriptManager;
};

} // namespace tessivo::manager
