/*
 * Runs the window in which script lists are edited, tested and debugged. The user's scripts and
 * libraries and the samples of both are four lists, and each has a list box whose rows follow the
 * list's order; ActiveList, ActiveListBox and ActiveScript name what the one shared editor shows.
 * A change of tab, page or row ends in ScriptsListBoxClick, which loads the next script once the
 * old one has its text back. The list files are read on the first show and written by SaveChanges.
 * Runs are left to Runner, whose debug session feeds the locals and watches.
 */
#include "scripting/manager/ScriptManagerForm.h"

#include "core/base/Messages.h"
#include "core/base/Registry.h"
#include "core/config/ConfigSignal.h"
#include "core/config/ProgramPaths.h"
#include "core/files/SafeLeafName.h"
#include "core/text/StrUtils.h"
#include "core/ui/Prompter.h"
#include "core/ui/WindowDriver.h"
#include "core/ui/WindowRoutines.h"
#include "scripting/editor/ScriptEditor.h"
#include "scripting/debug/ScriptDebug.h"
#include "scripting/host/ActiveScriptSite.h"
#include "scripting/manager/DebugInfoWorker.h"
#include "scripting/manager/ScriptRunner.h"
#include "scripting/manager/StdOutPipe.h"
#include "scripting/ui/ScriptIncludesForm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tessivo::scripting {

// Holds the window opened last by OpenFunctionScriptsManager. The destructor clears it only when
// it still names the window being destroyed, so closing an older window does not lose a newer one.
QPointer<TScriptManagerForm> ScriptManagerForm;

namespace {

// The path ends in a slash, so file names are appended to it directly.
QString programFolder() { return QFileInfo(GetMainProgramPath()).absolutePath() + QLatin1Char('/'); }

// The in-place editor of a list box: what is typed goes to FinishRename,
// which decides the name; the item is never written by the view itself.
class TRenameDelegate : public QStyledItemDelegate {
public:
    TRenameDelegate(TScriptManagerForm* form, QObject* parent) : QStyledItemDelegate(parent), m_form(form) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        auto* edit = qobject_cast<QLineEdit*>(QStyledItemDelegate::createEditor(parent, option, index));
        if (edit)
            edit->setFrame(false);
        return edit;
    }
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex&) const override
    {
        if (auto* edit = qobject_cast<QLineEdit*>(editor))
            m_form->FinishRename(edit->text());
    }

private:
    TScriptManagerForm* m_form;
};

} // namespace

// ---- The list box ----------------------------------------------------------------------

TScriptListBox::TScriptListBox(TScriptManagerForm* form, const QString& name) : QListWidget(form), m_form(form)
{
    setObjectName(name);
    setProperty("columnNames", QStringList{QStringLiteral("Name")});
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    // A double click opens the in-place editor here; F2, Return and Enter are caught earlier by
    // keyPressEvent and go through StartRename, which also opens a collapsed side panel.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    setItemDelegate(new TRenameDelegate(form, this));
}

QJsonObject TScriptListBox::driverState() const
{
    QJsonArray rows, selected;
    for (int i = 0; i < count(); ++i) {
        rows.append(item(i)->text());
        if (item(i)->isSelected())
            selected.append(i);
    }
    return QJsonObject{{QStringLiteral("rows"), rows}, {QStringLiteral("selected"), selected}};
}

void TScriptListBox::dragEnterEvent(QDragEnterEvent* event)
{
    // Only this list's own items are ordered here.
    if (event->source() != this) {
        event->ignore();
        return;
    }
    QListWidget::dragEnterEvent(event);
}

void TScriptListBox::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->source() != this) {
        event->ignore();
        return;
    }
    QListWidget::dragMoveEvent(event);
}

void TScriptListBox::dropEvent(QDropEvent* event)
{
    if (event->source() != this) {
        event->ignore();
        return;
    }
    // The view moves nothing itself: MoveItem has to change the script list and the rows together.
    // With IgnoreAction as the result, the view's drag code does not remove the dragged row
    // afterwards, as it would for MoveAction. A drop below the last row gives no valid index and
    // is passed as -1, which MoveItem takes as the end of the list.
    const QModelIndex target = indexAt(event->position().toPoint());
    const int from = currentRow();
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    m_form->MoveItem(this, from, target.isValid() ? target.row() : -1);
}

void TScriptListBox::keyPressEvent(QKeyEvent* event)
{
    // While a name is being edited the keys belong to the editor. Otherwise these keys act on the
    // script as well as on the row, so the base class does not see them.
    if (state() != QAbstractItemView::EditingState) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_F2) {
            m_form->StartRename();
            return;
        }
        if (event->key() == Qt::Key_Delete) {
            m_form->actDeleteScriptExecute();
            return;
        }
    }
    QListWidget::keyPressEvent(event);
}

// ---- The window ------------------------------------------------------------------------

TScriptManagerForm::TScriptManagerForm(QWidget* owner)
    // Not a child of its opener: the opener is disabled while the window is
    // open, and a child would be disabled with it.
    : TForm(nullptr, QStringLiteral("ScriptManagerForm"), Qt::Window), m_owner(owner),
      m_prompter(std::make_unique<TPrompter>(this))
{
    // The window has no Qt parent, so the owner's end is watched by hand; deleteLater lets the
    // signal finish before the window goes.
    if (owner)
        connect(owner, &QObject::destroyed, this, [this] { deleteLater(); });
    setWindowTitle(QStringLiteral("My Scripts"));
    // The process's standard output becomes console lines while the window
    // lives; lines come posted, so they land after the console exists.
    m_stdOut = TStdOutRedirect::Install(this, [this](const QString& line) { ConsoleEcho(line, 0, 0); });
    PendingSelection = -1;
    UserScripts = std::make_unique<TActiveScriptsList>();
    UserLibraries = std::make_unique<TActiveScriptsList>();
    SampleScripts = std::make_unique<TActiveScriptsList>();
    SampleLibraries = std::make_unique<TActiveScriptsList>();
    // Each list gets the libraries of its own side: the user's two lists point at UserLibraries,
    // both sample lists at SampleLibraries. A library can have includes too, which is why the
    // library lists point at themselves. The pointers are plain, so the lists have to live and go
    // together.
    UserScripts->Libraries = UserLibraries.get();
    UserLibraries->Libraries = UserLibraries.get();
    SampleScripts->Libraries = SampleLibraries.get();
    SampleLibraries->Libraries = SampleLibraries.get();
    buildControls();
    QApplication::setApplicationDisplayName(QStringLiteral("PDF-Tessivo- My Scripts"));
    LoadForm();
}

TScriptManagerForm::~TScriptManagerForm()
{
    // A run still going ends before the scripts it runs go.
    Runner.reset();
    CloseStdOutPipe();
    if (m_includes)
        delete m_includes.data();
    // The editor keeps a document per script: let it go before the lists.
    TScriptEditor* editor = Editor;
    // With Editor null, CommitEditorText returns at once, so events raised while the editor is
    // destroyed cannot write to a script. The filter is removed for the same reason.
    Editor = nullptr;
    editor->removeEventFilter(this);
    delete editor;
    // The owner was disabled by OpenFunctionScriptsManager. It is enabled again here, in the
    // destructor, so it comes back however the window ends.
    if (QWidget* owner = m_owner.data()) {
        owner->setEnabled(true);
        owner->raise();
        owner->activateWindow();
    }
    if (ScriptManagerForm == this)
        ScriptManagerForm = nullptr;
}

void TScriptManagerForm::buildControls()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    root->addWidget(ToolBar1);

    // The action is also added to the window, so that its shortcut works whether or not a menu or
    // toolbar shows it. An empty fn leaves the action unconnected, which the external debugger
    // item uses.
    auto makeAction = [this](const char* name, const QString& text, std::function<void()> fn) {
        auto* a = new QAction(text, this);
        a->setObjectName(QLatin1String(name));
        if (fn)
            connect(a, &QAction::triggered, this, [fn] { fn(); });
        addAction(a);
        return a;
    };
    actNewScript = makeAction("actNewScript", QStringLiteral("New script"), [this] { NewScriptBtnClick(0); });
    actCloneScript = makeAction("actCloneScript", QStringLiteral("Clone script"), [this] { actCloneScriptExecute(); });
    actDeleteScript = makeAction("actDeleteScript", QStringLiteral("Delete script"), [this] { actDeleteScriptExecute(); });
    actRenameScript = makeAction("actRenameScript", QStringLiteral("Rename script"), [this] { StartRename(); });
    actExportScript = makeAction("actExportScript", QStringLiteral("Export script..."), [this] { actExportScriptExecute(); });
    actImportScript = makeAction("actImportScript", QStringLiteral("Import script..."), [this] { actImportScriptExecute(); });
    actSaveChanges = makeAction("actSaveChanges", QStringLiteral("Save changes"), [this] { SaveChanges(); });
    actSaveChanges->setShortcut(QKeySequence::Save);

    Editor = new TScriptEditor(this);
    Editor->setObjectName(QStringLiteral("Editor"));
    Editor->HasScripts = [this] { return ActiveScript != nullptr; };
    Editor->NewScript = [this] { NewScriptBtnClick(0); };
    Editor->installEventFilter(this);

    Runner = std::make_unique<TScriptRunner>(this);
    Editor->LineFlags = [this](int line) { return Runner->LineFlags(line); };
    Editor->OnToggleBreakpoint = [this](int line) { ToggleBreakpoint(line); };
    Editor->Evaluator = Runner.get();
    connect(Editor->actDebugRun, &QAction::triggered, this, [this] { actRunExecute(Editor->actDebugRun); });
    connect(Editor->actRun, &QAction::triggered, this, [this] { actRunExecute(Editor->actRun); });
    connect(Editor->actDebugResume, &QAction::triggered, this, [this] { Runner->Resume(draContinue); });
    // A step on an idle script starts a debug run stopped at its first statement.
    const std::pair<QAction*, int> steps[] = {{Editor->actDebugStepOver, draStepOver},
                                              {Editor->actDebugStepInto, draStepInto},
                                              {Editor->actDebugStepOut, draStepOut}};
    // The init-captures make copies because C++17 does not allow a structured binding to be
    // captured directly. A step while a script runs or is stopped goes to Resume with the matching
    // code.
    for (const auto& [action, resume] : steps)
        connect(action, &QAction::triggered, this, [this, action = action, resume = resume] {
            if (Runner->State == rsIdle)
                actRunExecute(action);
            else
                Runner->Resume(resume);
        });
    connect(Editor->actDebugPause, &QAction::triggered, this, [this] { Runner->Pause(); });
    connect(Editor->actStop, &QAction::triggered, this, [this] { Runner->Stop(); });
    connect(Editor->actToggleBreakpoint, &QAction::triggered, this, [this] {
        int line = 0, index = 0;
        Editor->getCursorPosition(&line, &index);
        ToggleBreakpoint(line + 1);
    });
    connect(Editor->actClearAllBreakpoints, &QAction::triggered, this, [this] { actClearAllBreakpointsExecute(); });

    RunBtn = new QToolButton(this);
    RunBtn->setObjectName(QStringLiteral("RunBtn"));
    RunBtnPopupMenu = new QMenu(RunBtn);
    RunBtnPopupMenu->setObjectName(QStringLiteral("RunBtnPopupMenu"));
    SetBtnAsRun = makeAction("SetBtnAsRun", QStringLiteral("Run without debugging"),
                             [this] { SetRunButton(Editor->actRun, true); });
    SetBtnAsDebug = makeAction("SetBtnAsDebug", QStringLiteral("Run with debugging"),
                               [this] { SetRunButton(Editor->actDebugRun, true); });
    RunBtnPopupMenu->addAction(SetBtnAsRun);
    RunBtnPopupMenu->addAction(SetBtnAsDebug);
    ToolBar1->addWidget(RunBtn);
    SetRunButton(Editor->actDebugRun, true);
    for (QAction* a : {Editor->actDebugPause, Editor->actStop, Editor->actDebugStepOver, Editor->actDebugStepInto,
                       Editor->actDebugStepOut, Editor->actToggleBreakpoint})
        ToolBar1->addAction(a);
    ToolBar1->addSeparator();
    for (QAction* a : {actNewScript, actCloneScript, actDeleteScript, actSaveChanges})
        ToolBar1->addAction(a);

    LanguageSelector = new QComboBox(this);
    LanguageSelector->setObjectName(QStringLiteral("LanguageSelector"));
    QStringList engines;
    GetScriptEngines(engines);
    std::sort(engines.begin(), engines.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    engines.removeDuplicates();
    LanguageSelector->addItems(engines);
    LanguageSelector->setCurrentIndex(engines.isEmpty() ? -1 : 0);
    // activated is raised by the person's choice and not by setCurrentIndex, so showing a script
    // in ScriptsListBoxClick does not pass through here as an edit.
    connect(LanguageSelector, &QComboBox::activated, this, [this] { LanguageSelectorChange(true); });
    ToolBar1->addWidget(LanguageSelector);

    IncludesBtn = new QToolButton(this);
    IncludesBtn->setObjectName(QStringLiteral("IncludesBtn"));
    IncludesBtn->setText(QStringLiteral("Includes"));
    connect(IncludesBtn, &QToolButton::clicked, this, [this] { IncludesBtnClick(); });
    ToolBar1->addWidget(IncludesBtn);

    OptionsBtn = new QToolButton(this);
    OptionsBtn->setObjectName(QStringLiteral("OptionsBtn"));
    OptionsBtn->setText(QStringLiteral("Options"));
    OptionsBtn->setPopupMode(QToolButton::InstantPopup);
    OptionsMenu = new QMenu(OptionsBtn);
    OptionsMenu->setObjectName(QStringLiteral("OptionsMenu"));
    Savechanges1 = makeAction("Savechanges1", QStringLiteral("Save changes"), [this] { SaveChanges(); });
    Saveandexit1 = makeAction("Saveandexit1", QStringLiteral("Save and exit"), [this] { Saveandexit1Click(); });
    Exit1 = makeAction("Exit1", QStringLiteral("Exit"), [this] { Exit1Click(); });
    OptionsMenu->addAction(actImportScript);
    OptionsMenu->addAction(actExportScript);
    OptionsMenu->addSeparator();
    // No outside script debugger exists here.
    UseexternaldebuggerMnuItem = makeAction("UseexternaldebuggerMnuItem", QStringLiteral("Use external debugger"), {});
    UseexternaldebuggerMnuItem->setCheckable(true);
    UseexternaldebuggerMnuItem->setEnabled(false);
    UseexternaldebuggerMnuItem->setToolTip(QString::fromLatin1(ScriptManagerNotBuiltHint));
    UseexternaldebuggerMnuItem->setStatusTip(QString::fromLatin1(ScriptManagerNotBuiltHint));
    OptionsMenu->addAction(UseexternaldebuggerMnuItem);
    OptionsMenu->addAction(Editor->actClearAllBreakpoints);
    QMenu* view = OptionsMenu->addMenu(QStringLiteral("View"));
    for (QAction* a : {Editor->actViewConsole, Editor->actViewLocals, Editor->actViewWatchList, Editor->actViewCallStack})
        view->addAction(a);
    OptionsMenu->addSeparator();
    OptionsMenu->addAction(Savechanges1);
    OptionsMenu->addAction(Saveandexit1);
    OptionsMenu->addAction(Exit1);
    // The text still in the editor is committed first, since IsModified looks at the lists and
    // would miss it.
    connect(OptionsMenu, &QMenu::aboutToShow, this, [this] {
        CommitEditorText();
        Savechanges1->setEnabled(IsModified());
    });
    OptionsBtn->setMenu(OptionsMenu);
    ToolBar1->addWidget(OptionsBtn);

    Splitter3 = new QSplitter(Qt::Horizontal, this);
    Splitter3->setObjectName(QStringLiteral("Splitter3"));
    root->addWidget(Splitter3, 1);

    LeftPanel = new QWidget(Splitter3);
    LeftPanel->setObjectName(QStringLiteral("LeftDockSitePanel"));
    // Collapsed, the panel keeps only the page control's tab strip.
    LeftPanel->setMinimumWidth(1);
    auto* left = new QVBoxLayout(LeftPanel);
    left->setContentsMargins(0, 0, 0, 0);
    ScriptsListsTabControl = new QTabBar(LeftPanel);
    ScriptsListsTabControl->setObjectName(QStringLiteral("ScriptsListsTabControl"));
    ScriptsListsTabControl->addTab(QStringLiteral("My scripts"));
    ScriptsListsTabControl->addTab(QStringLiteral("Samples"));
    ScriptsListsTabControl->setUsesScrollButtons(true);
    left->addWidget(ScriptsListsTabControl);
    ScriptsPageControl = new QTabWidget(LeftPanel);
    ScriptsPageControl->setObjectName(QStringLiteral("ScriptsPageControl"));
    ScriptsPageControl->setTabPosition(QTabWidget::West);
    left->addWidget(ScriptsPageControl, 1);
    ScriptsListBox = new TScriptListBox(this, QStringLiteral("ScriptsListBox"));
    ScriptsLibListBox = new TScriptListBox(this, QStringLiteral("ScriptsLibListBox"));
    SamplesScriptsListBox = new TScriptListBox(this, QStringLiteral("SamplesScriptsListBox"));
    SamplesScriptsLibListBox = new TScriptListBox(this, QStringLiteral("SamplesScriptsLibListBox"));
    // Both pages carry two list boxes, the user's and the samples', and the tab strip above
    // decides which is visible. Page 0 gets ScriptsListBox and SamplesScriptsListBox, page 1 the
    // two library boxes. The boxes must exist before this loop, because ListBoxOf just returns the
    // pointers.
    for (int page = 0; page < 2; ++page) {
        auto* sheet = new QWidget(ScriptsPageControl);
        sheet->setObjectName(page == 0 ? QStringLiteral("ScriptsTabSheet") : QStringLiteral("LibrariesTabSheet"));
        auto* l = new QVBoxLayout(sheet);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(ListBoxOf(0, page));
        l->addWidget(ListBoxOf(1, page));
        ScriptsPageControl->addTab(sheet, page == 0 ? QStringLiteral("Scripts") : QStringLiteral("Libraries"));
    }
    for (TScriptListBox* box : {ScriptsListBox, ScriptsLibListBox, SamplesScriptsListBox, SamplesScriptsLibListBox}) {
        // The active box alone decides what the editor shows, so changes in the others are
        // ignored, and m_renaming holds the handler off while FinishRename writes a name.
        connect(box, &QListWidget::itemSelectionChanged, this, [this, box] {
            if (box == ActiveListBox && !m_renaming)
                ScriptsListBoxClick();
        });
        box->installEventFilter(this);
    }
    ScriptsPageControl->tabBar()->installEventFilter(this);
    // Before the first show the lists are not loaded yet; showEvent then calls the same method
    // itself.
    connect(ScriptsListsTabControl, &QTabBar::currentChanged, this, [this] {
        if (m_shown)
            ScriptsListsTabControlChange(true);
    });
    // The tag tells eventFilter, at the mouse release that follows, that the click changed the
    // page, so an open side panel stays open. A click on the page already shown sets no tag and
    // toggles the panel.
    connect(ScriptsPageControl, &QTabWidget::currentChanged, this, [this] {
        if (m_shown) {
            ScriptsPageControlChange();
            m_pageControlTag = 1;
        }
    });
    Splitter3->addWidget(LeftPanel);
    EditorSplitter = new QSplitter(Qt::Vertical, Splitter3);
    EditorSplitter->setObjectName(QStringLiteral("EditorSplitter"));
    EditorSplitter->addWidget(Editor);
    buildDebugPanel();
    EditorSplitter->addWidget(DebugPanel);
    EditorSplitter->setStretchFactor(0, 1);
    Splitter3->addWidget(EditorSplitter);
    Splitter3->setStretchFactor(1, 1);

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto* p2 = new QHBoxLayout(Panel2);
    TestItBtn = new QPushButton(QStringLiteral("Test it"), Panel2);
    TestItBtn->setObjectName(QStringLiteral("TestItBtn"));
    connect(TestItBtn, &QPushButton::clicked, this, [this] { actRunExecute(Editor->actRun); });
    Button2 = new QPushButton(QStringLiteral("OK"), Panel2);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button3 = new QPushButton(QStringLiteral("Cancel"), Panel2);
    Button3->setObjectName(QStringLiteral("Button3"));
    p2->addWidget(TestItBtn);
    p2->addStretch(1);
    p2->addWidget(Button2);
    p2->addWidget(Button3);
    connect(Button2, &QPushButton::clicked, this, [this] {
        ModalResult = mrOk;
        close();
    });
    connect(Button3, &QPushButton::clicked, this, [this] {
        ModalResult = mrCancel;
        close();
    });
    Panel2->hide();
    root->addWidget(Panel2);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    ProgressBar1 = new QProgressBar(StatusBar1);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(false);
    StatusBar1->addPermanentWidget(ProgressBar1);
    root->addWidget(StatusBar1);

    // m_closing is set while a script is loaded as well as during a close, so neither the load's
    // text change nor the teardown counts as an edit.
    connect(Editor, &QsciScintilla::textChanged, this, [this] {
        if (!m_closing)
            UpdateModifiedMark();
    });
    ActiveList = UserScripts.get();
    ActiveListBox = ScriptsListBox;
    SamplesScriptsListBox->hide();
    SamplesScriptsLibListBox->hide();
    updateCommandStates();
}

// Tab 0 is the user's side and 1 the samples; page 0 holds scripts and 1 libraries. ListOf uses
// the same numbers, so the box for a pair shows the list for that pair: (1, 1) gives
// SamplesScriptsLibListBox here and SampleLibraries there. The two must stay in step.
TScriptListBox* TScriptManagerForm::ListBoxOf(int tab, int page) const
{
    if (tab == 0)
        return page == 0 ? ScriptsListBox : ScriptsLibListBox;
    return page == 0 ? SamplesScriptsListBox : SamplesScriptsLibListBox;
}

TActiveScriptsList* TScriptManagerForm::ListOf(int tab, int page) const
{
    if (tab == 0)
        return page == 0 ? UserScripts.get() : UserLibraries.get();
    return page == 0 ? SampleScripts.get() : SampleLibraries.get();
}

void TScriptManagerForm::SetScriptLists(const QString& scriptsFile, const QString& librariesFile,
                                        const QString& samplesFile, const QString& sampleLibrariesFile,
                                        const TNamedObjects* namedObjects, const QString& folderPrefix)
{
    // Null means keep the objects from an earlier call, so the file names can be changed later
    // without losing them. Entries without an object are left out.
    if (namedObjects) {
        // Each kept object holds its own reference until the window goes.
        NamedObjects.clear();
        for (const auto& entry : *namedObjects)
            if (entry.second)
                NamedObjects.push_back(entry);
    }
    ScriptsFileName = scriptsFile;
    LibrariesFileName = librariesFile;
    // An empty sample name falls back to the program folder here; empty names of the user's files
    // are filled in later, by the first showEvent. Nothing is loaded by this method: a call before
    // the first show names the files to read, a later call only the files SaveChanges writes.
    SamplesFileName = samplesFile.isEmpty() ? programFolder() + QStringLiteral("FunctScriptsSamples.dat") : samplesFile;
    SampleLibrariesFileName = sampleLibrariesFile.isEmpty()
        ? programFolder() + QStringLiteral("FunctScriptsLibSamples.dat") : sampleLibrariesFile;
    FolderPrefix = folderPrefix;
}

TBatchFileArray TScriptManagerForm::GetBatchFiles(TActiveScript* script)
{
    if (OnGetBatchFiles)
        OnGetBatchFiles(script, TestBatchFiles);
    return TestBatchFiles;
}

std::vector<Variant> TScriptManagerForm::GetCallParams()
{
    std::vector<Variant> args;
    if (OnGetCallParams)
        OnGetCallParams(0, args);
    return args;
}

TStoReadPipeThread* TScriptManagerForm::StdOutReader() const
{
    return m_stdOut ? m_stdOut->Reader() : nullptr;
}

void TScriptManagerForm::CloseStdOutPipe()
{
    m_stdOut.reset();
}

void TScriptManagerForm::SelectScript(int index, bool samples)
{
    // Selecting a sample first turns to the samples tab, with signals blocked so that the change
    // is handled once, by the direct call. A call with samples false stays on the tab shown.
    if (samples && ScriptsListsTabControl->currentIndex() != 1) {
        const QSignalBlocker block(ScriptsListsTabControl);
        ScriptsListsTabControl->setCurrentIndex(1);
        ScriptsListsTabControlChange(false);
    }
    // Before the first show the boxes are empty, so the row waits in PendingSelection until
    // showEvent has loaded the lists. An index that is out of range is put there too; -1 leaves
    // the row that fillListBox chose.
    if (m_shown && index >= 0 && index < ActiveListBox->count()) {
        ActiveListBox->setCurrentRow(index);
        ScriptsPageControlChange();
    } else {
        PendingSelection = index;
    }
}

void TScriptManagerForm::fillListBox(TScriptListBox* box, TActiveScriptsList* list)
{
    // Rows are added in list order, so row i stands for script i; the other methods rely on this
    // when they pass a row to GetScript. Signals are blocked because a half-filled box must not
    // load scripts into the editor.
    const QSignalBlocker block(box);
    box->clear();
    for (int i = 0; i < list->Count(); ++i) {
        auto* item = new QListWidgetItem(list->GetScript(i)->name, box);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        // Samples offered on the tools' toolbars are drawn in blue.
        if (box == SamplesScriptsListBox && list->GetScript(i)->ShowInToolbar)
            item->setForeground(QBrush(Qt::blue));
    }
    if (box->count() > 0)
        box->setCurrentRow(0);
}

void TScriptManagerForm::showEvent(QShowEvent* event)
{
    // All of this happens once. The file names are settled first, then the four lists are read and
    // their boxes filled, and m_shown is set before the tab change so that later handlers act on
    // loaded lists. A name changed after this point affects saving alone.
    if (!m_shown) {
        const QString folder = programFolder();
        if (ScriptsFileName.isEmpty())
            ScriptsFileName = folder + QStringLiteral("FunctScripts.dat");
        if (LibrariesFileName.isEmpty())
            LibrariesFileName = folder + QStringLiteral("FunctScriptsLib.dat");
        if (SamplesFileName.isEmpty())
            SamplesFileName = folder + QStringLiteral("FunctScriptsSamples.dat");
        if (SampleLibrariesFileName.isEmpty())
            SampleLibrariesFileName = folder + QStringLiteral("FunctScriptsLibSamples.dat");
        UserScripts->FolderPrefix = FolderPrefix;
        UserScripts->LoadFromFile(ScriptsFileName);
        UserLibraries->LoadFromFile(LibrariesFileName);
        SampleScripts->FolderPrefix = FolderPrefix;
        SampleScripts->LoadFromFile(SamplesFileName);
        SampleLibraries->LoadFromFile(SampleLibrariesFileName);
        for (int tab = 0; tab < 2; ++tab)
            for (int page = 0; page < 2; ++page)
                fillListBox(ListBoxOf(tab, page), ListOf(tab, page));
        m_shown = true;
        ScriptsListsTabControlChange(false);
        // The row is checked here because SelectScript may have stored it before any list was
        // loaded. A row past the end is dropped and the row chosen by fillListBox stays shown.
        if (PendingSelection >= 0 && PendingSelection < ActiveListBox->count()) {
            const QSignalBlocker block(ActiveListBox);
            ActiveListBox->setCurrentRow(PendingSelection);
            ScriptsPageControlChange();
        }
        PendingSelection = -1;
        if (FunctionScriptsMode)
            Panel2->show();
        LoadLayout();
        BaseCaption = windowTitle();
        ShownCaption = BaseCaption;
        UpdateModifiedMark();
        Runner->SetState(rsIdle);
    }
    TForm::showEvent(event);
    if (!m_reported) {
        m_reported = true;
        TWindowDriver::SetStepHandler(&TScriptManagerForm::DriveStep);
        TWindowDriver::Shown(this, QStringLiteral("ScriptManager"), [this] { return DriverDetails(); });
        if (!qEnvironmentVariable("TESSIVO_UI_DRIVE").isEmpty())
            TWindowDriver::Drive(this);
    }
}

void TScriptManagerForm::RescaleForm(double factor)
{
    // A caption 52 pixels wide gives max(100, 82) = 100, one of 90 gives 120, each before scaling.
    const int tabWidth = std::max(100, ScriptsPageControl->fontMetrics().horizontalAdvance(QStringLiteral("Libraries")) + 30);
    // The vertical tabs are at least 100 pixels long, or as long as the
    // longest caption and 30 more.
    ScriptsPageControl->tabBar()->setStyleSheet(
        QStringLiteral("QTabBar::tab { min-height: %1px; }").arg(ScaleByFactor(tabWidth, true, factor)));
    QFont f = Editor->font();
    f.setPointSizeF(font().pointSizeF() + 1);
    Editor->setFont(f);
}

// Writes the editor's text back to the shown script. Methods that read, copy, save or replace a
// script call it first, because until then ActiveScript->code can be older than what is on screen.
// Nothing is written when the two agree. Editor is null while the window is being destroyed.
void TScriptManagerForm::CommitEditorText()
{
    if (!ActiveScript || !Editor)
        return;
    const QString text = Editor->text();
    if (text != ActiveScript->code) {
        ActiveScript->code = text;
        UpdateModifiedMark();
    }
}

void TScriptManagerForm::SaveEditorState()
{
    // The editor keeps each script's document (text, undo history, selection,
    // scroll position) itself; showing a script again restores it.
}

// Runs before the lists change sides. Setting Tag to -1 tells the following ScriptsListBoxClick
// that the text is already committed and that the row has to be loaded again even if its number is
// the same.
void TScriptManagerForm::ScriptsPageControlChanging()
{
    CommitEditorText();
    SaveEditorState();
    ActiveListBox->Tag = -1;
}

// With withSender true the old text is committed first, also when the active box stays the same,
// as in NewScriptBtnClick on the user's tab. With false, ScriptsPageControlChange commits when the
// box changes.
void TScriptManagerForm::ScriptsListsTabControlChange(bool withSender)
{
    if (withSender)
        ScriptsPageControlChanging();
    const bool samples = ScriptsListsTabControl->currentIndex() == 1;
    ScriptsListBox->setVisible(!samples);
    ScriptsLibListBox->setVisible(!samples);
    SamplesScriptsListBox->setVisible(samples);
    SamplesScriptsLibListBox->setVisible(samples);
    ScriptsPageControlChange();
}

// Makes the box and list of the current tab and page active. If the box changes, the old script's
// text is committed while ActiveScript still names it. If it stays the same nothing is committed
// here, and with Tag at -1 ScriptsListBoxClick does not commit either, so the caller must have
// done it.
void TScriptManagerForm::ScriptsPageControlChange()
{
    const int tab = std::max(0, ScriptsListsTabControl->currentIndex());
    const int page = std::max(0, ScriptsPageControl->currentIndex());
    if (ActiveListBox && ActiveListBox != ListBoxOf(tab, page)) {
        CommitEditorText();
        ActiveListBox->Tag = -1;
    }
    ActiveList = ListOf(tab, page);
    ActiveListBox = ListBoxOf(tab, page);
    ActiveListBox->Tag = -1;
    ScriptsListBoxClick();
}

// Shows the selected row's script. The box's Tag holds the row the editor now shows, or -1 when
// there is nothing to commit: with Tag 2 and row 5 selected, script 2 gets its text back, script 5
// is loaded and Tag becomes 5. When the row equals Tag the editor is left alone, so a repeated
// selection does not disturb it.
void TScriptManagerForm::ScriptsListBoxClick()
{
    TScriptListBox* box = ActiveListBox;
    const int row = box->currentItem() && box->currentItem()->isSelected() ? box->currentRow() : -1;
    // A Tag of -1 follows a commit already made (or code given to the
    // script on purpose): the editor's text is no longer the script's.
    if (row != box->Tag && box->Tag >= 0)
        CommitEditorText();
    // Without a row ActiveScript is cleared first, so the text change that empties the editor
    // cannot reach a script.
    if (row < 0) {
        ActiveScript = nullptr;
        Editor->LoadScript(nullptr);
        Editor->setText(QString());
    } else if (row != box->Tag) {
        ActiveScript = ActiveList->GetScript(row);
        const bool wasClosing = m_closing;
        m_closing = true; // the load is no edit
        Editor->LoadScript(ActiveScript);
        m_closing = wasClosing;
        // MatchFixedString ignores case, so a script with "jscript" finds "JScript". An unknown
        // language shows entry 0 in the selector, but the script keeps its own.
        const int language = ActiveScript ? LanguageSelector->findText(ActiveScript->language, Qt::MatchFixedString) : -1;
        LanguageSelector->setCurrentIndex(language >= 0 ? language : (LanguageSelector->count() > 0 ? 0 : -1));
        LanguageSelectorChange(false);
        if (ActiveScript) {
            // Breakpoints outside the text are dropped.
            TBreakPointList& bps = ActiveScript->GetBreakPoints();
            TBreakPointList kept;
            for (int i = 0; i < bps.Count(); ++i)
                if (bps.GetItem(i)->Line > 0 && bps.GetItem(i)->Line <= Editor->lines())
                    bps.GetItem(i)->AssignTo(*kept.Add());
            if (kept.Count() != bps.Count()) {
                bps.Clear();
                kept.AssignTo(bps);
            }
        }
    }
    box->Tag = row;
    updateCommandStates();
}

void TScriptManagerForm::updateCommandStates()
{
    const bool selected = ActiveScript != nullptr;
    actCloneScript->setEnabled(selected);
    actDeleteScript->setEnabled(selected);
    actExportScript->setEnabled(selected);
    actRenameScript->setEnabled(selected);
    IncludesBtn->setEnabled(selected);
    LanguageSelector->setEnabled(selected);
    Editor->setReadOnly(false);
    if (Runner)
        Runner->UpdateActions();
}

// Called with true for a choice in the selector and with false when ScriptsListBoxClick shows a
// script. With false the script is not written; only the highlighter follows the script's own
// language, which may differ from the text the selector shows.
void TScriptManagerForm::LanguageSelectorChange(bool withSender)
{
    if (!ActiveScript)
        return;
    const QString text = LanguageSelector->currentText();
    if (withSender && ActiveScript->language == text)
        return;
    // Showing a script never changes it: a language the selector does not
    // offer stays the script's until the person picks another.
    if (withSender && !text.isEmpty())
        ActiveScript->language = text;
    if (withSender)
        UpdateModifiedMark();
    Editor->ApplyHighlighter(ActiveScript->language);
}

// Returns base if it is free, else base with the lowest free number from 1, compared without case.
// With "Script" and "script1" in the box, "Script" becomes "Script2". The names are taken from the
// rows, not from the list, so both have to agree.
QString TScriptManagerForm::UniqueScriptName(const QString& base, const QListWidget* listBox) const
{
    auto taken = [listBox](const QString& name) {
        for (int i = 0; i < listBox->count(); ++i)
            if (QString::compare(listBox->item(i)->text(), name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    if (!taken(base))
        return base;
    for (int n = 1;; ++n)
        if (const QString name = base + QString::number(n); !taken(name))
            return name;
}

// Selects a row without raising the selection signal and loads it through ScriptsListBoxClick. Tag
// is set to -1 so that the load takes place even for the same row number and so that nothing is
// committed; the caller must have committed or dropped the editor's text. A row outside the box,
// such as -1, leaves nothing selected.
void TScriptManagerForm::selectAndLoad(TScriptListBox* box, int row)
{
    {
        const QSignalBlocker block(box);
        box->clearSelection();
        if (row >= 0 && row < box->count()) {
            box->setCurrentRow(row);
        } else {
            box->setCurrentItem(nullptr);
        }
    }
    box->Tag = -1;
    ScriptsListBoxClick();
}

// New scripts go to the user's side, so the samples tab is left first. The call that follows runs
// on either tab, because it also commits the text of the script shown so far. Sender 0 opens the
// name for editing; the import passes 1, because it gives the script its name itself.
void TScriptManagerForm::NewScriptBtnClick(int sender)
{
    if (ScriptsListsTabControl->currentIndex() == 1) {
        const QSignalBlocker block(ScriptsListsTabControl);
        ScriptsListsTabControl->setCurrentIndex(0);
    }
    ScriptsListsTabControlChange(true);
    const QString base = ScriptsPageControl->currentIndex() == 0 ? QStringLiteral("Script") : QStringLiteral("ScriptLib");
    const QString name = UniqueScriptName(base, ActiveListBox);
    const int index = ActiveList->AddScript(name, LanguageSelector->currentText(), QString());
    ActiveList->GetScript(index)->AvailableToFileExtenssions = QStringLiteral(".pdf");
    auto* item = new QListWidgetItem(name);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    {
        const QSignalBlocker block(ActiveListBox);
        ActiveListBox->insertItem(index, item);
    }
    selectAndLoad(ActiveListBox, index);
    if (sender == 0)
        StartRename();
    UpdateModifiedMark();
}

void TScriptManagerForm::actCloneScriptExecute()
{
    // The source is kept before the tab changes, because ScriptsListsTabControlChange makes
    // another script active. The commit below comes before the copy so that the clone has the text
    // as typed.
    TActiveScript* source = ActiveScript;
    if (!source)
        return;
    CommitEditorText();
    if (ScriptsListsTabControl->currentIndex() == 1) {
        {
            const QSignalBlocker block(ScriptsListsTabControl);
            ScriptsListsTabControl->setCurrentIndex(0);
        }
        ScriptsListsTabControlChange(true);
    }
    const QString name = UniqueScriptName(source->name, ActiveListBox);
    const int index = ActiveList->AddScript(name, QString(), QString());
    TActiveScript* copy = ActiveList->GetScript(index);
    source->AssignTo(*copy);
    copy->name = name;
    auto* item = new QListWidgetItem(name);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    {
        const QSignalBlocker block(ActiveListBox);
        ActiveListBox->insertItem(index, item);
    }
    selectAndLoad(ActiveListBox, index);
    StartRename();
    UpdateModifiedMark();
}

void TScriptManagerForm::actDeleteScriptExecute()
{
    TScriptListBox* box = ActiveListBox;
    const int row = box->currentRow();
    if (!ActiveScript || row < 0)
        return;
    // The text is committed first, so a script whose text was typed but not yet committed is not
    // taken for an empty one. Empty scripts go without a question.
    CommitEditorText();
    if (!ActiveScript->code.isEmpty()) {
        const int answer = m_prompter->Ask(TPromptKind::Confirm, QStringLiteral("Delete script"),
                                           QStringLiteral("Are you sure you want to permanently delete this script?"),
                                           mbYes | mbNo, mrNo, {QStringLiteral("Yes"), QStringLiteral("No")}, mrNo);
        if (answer != mrYes)
            return;
    }
    if (ActiveScript->ShowInToolsMenu)
        ToolsMenuChanged = true;
    // The order matters: ActiveScript is cleared so that no commit can reach the script, the
    // editor drops its document, and only then does the list delete the object both referred to.
    TActiveScript* gone = ActiveScript;
    ActiveScript = nullptr;
    Editor->ForgetScript(gone);
    ActiveList->Delete(row);
    {
        const QSignalBlocker block(box);
        delete box->takeItem(row);
    }
    // Deleting row 3 shows row 2. Deleting row 0 gives -1, which leaves no script shown.
    selectAndLoad(box, row - 1);
    UpdateModifiedMark();
}

void TScriptManagerForm::StartRename()
{
    QListWidgetItem* item = ActiveListBox->currentItem();
    if (!item)
        return;
    // The in-place editor needs a visible list, so a collapsed side panel is opened first.
    if (SidePanelCollapsed())
        ToggleSidePanel();
    ActiveListBox->setFocus();
    ActiveListBox->editItem(item);
}

// Receives the text of the in-place editor. An empty or unchanged name keeps the old one. In
// function mode spaces in script names, but not in library names, become underscores: "my sum" is
// stored as "my_sum".
void TScriptManagerForm::FinishRename(const QString& text)
{
    TScriptListBox* box = ActiveListBox;
    QListWidgetItem* item = box->currentItem();
    TActiveScript* script = item ? ActiveList->GetScript(box->row(item)) : nullptr;
    if (!script)
        return;
    QString name = text;
    if (FunctionScriptsMode && ScriptsPageControl->currentIndex() == 0)
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
    m_renaming = true;
    if (!name.isEmpty() && name != item->text()) {
        script->name = name;
        item->setText(name);
        if (script->ShowInToolsMenu)
            ToolsMenuChanged = true;
    }
    m_renaming = false;
    // A script that still has no code gets its first text from the handler at this point, since
    // the handler is given the name. The editor holds the old empty document, so that is
    // forgotten, and Tag is set to -1, or ScriptsListBoxClick would find the row unchanged and not
    // load the new code.
    if (OnNewScriptCode && script->code.isEmpty()) {
        QString language = script->language, code = script->code;
        OnNewScriptCode(script->name, language, code);
        script->language = language;
        script->code = code;
        Editor->ForgetScript(script);
        box->Tag = -1;
        ScriptsListBoxClick();
    }
    UpdateModifiedMark();
}

// Moves a script in its list and its row in the box alike. The target is the row the script ends
// up on: moving row 0 to 2 in A, B, C gives B, C, A. A target outside the box means the last row;
// a bad source row returns false and changes nothing.
bool TScriptManagerForm::MoveItem(TScriptListBox* box, int from, int to)
{
    TActiveScriptsList* list = nullptr;
    for (int tab = 0; tab < 2; ++tab)
        for (int page = 0; page < 2; ++page)
            if (ListBoxOf(tab, page) == box)
                list = ListOf(tab, page);
    if (!list || from < 0 || from >= box->count())
        return false;
    if (to < 0 || to >= box->count())
        to = box->count() - 1;
    if (box == ActiveListBox)
        CommitEditorText();
    list->Move(from, to);
    {
        const QSignalBlocker block(box);
        QListWidgetItem* item = box->takeItem(from);
        box->insertItem(to, item);
    }
    // After the move the row numbers no longer fit, so the editor lets go of the script and
    // selectAndLoad shows it again at its new row.
    if (box == ActiveListBox) {
        ActiveScript = nullptr;
        Editor->LoadScript(nullptr);
    }
    selectAndLoad(box, to);
    box->Tag = to;
    UpdateModifiedMark();
    return true;
}

// Offers the libraries of the side shown and ticks those the script already includes, compared
// without case. A library is not offered to itself. The popup is made anew on a click, since the
// libraries and the script may have changed since the last one.
void TScriptManagerForm::IncludesBtnClick()
{
    if (!ActiveScript)
        return;
    if (m_includes)
        delete m_includes.data();
    const int tab = std::max(0, ScriptsListsTabControl->currentIndex());
    QListWidget* libs = ListBoxOf(tab, 1);
    const bool isLibrary = ActiveListBox == libs;
    m_includes = new TScriptIncludesForm(this);
    for (int i = 0; i < libs->count(); ++i) {
        if (isLibrary && i == libs->currentRow())
            continue;
        const QString name = libs->item(i)->text();
        bool checked = false;
        for (const QString& inc : ActiveScript->Includes())
            if (QString::compare(inc, name, Qt::CaseInsensitive) == 0)
                checked = true;
        m_includes->AddItem(name, checked);
    }
    // The popup is taken apart after its hide event has returned, which is why the call is put off
    // by a timer.
    m_includes->OnHide = [this] { QTimer::singleShot(0, this, [this] { IncludesClosed(); }); };
    m_includes->move(IncludesBtn->mapToGlobal(QPoint(0, IncludesBtn->height())));
    m_includes->show();
}

// The includes are replaced if the ticked names differ from them, order included. The pointer is
// cleared at once, though the popup goes later, so a second call finds nothing to do.
void TScriptManagerForm::IncludesClosed()
{
    if (!m_includes)
        return;
    if (ActiveScript) {
        const QStringList checked = m_includes->CheckedItems();
        if (checked != ActiveScript->Includes())
            ActiveScript->GetIncludes() = checked;
    }
    m_includes->deleteLater();
    m_includes = nullptr;
    UpdateModifiedMark();
}

void TScriptManagerForm::actExportScriptExecute()
{
    if (!ActiveScript)
        return;
    CommitEditorText();
    // Characters that Windows file names cannot hold become spaces: "in/out:1" is offered as "in
    // out 1.qws".
    const QString leaf = WideReplaceChars(ActiveScript->name, QStringLiteral("/*?\"<>|:\\"), QStringLiteral(" "));
    const QString folder = m_exportFolder.isEmpty() ? QDir::homePath() : m_exportFolder;
    const QString chosen = m_prompter->AskSaveFile(QStringLiteral("Export script"),
                                                   QDir(folder).filePath(leaf + QStringLiteral(".qws")));
    if (chosen.isEmpty())
        return;
    // Only a plain file name inside the chosen folder is written.
    const QFileInfo info(chosen);
    QString name = SafeLeafName(chosen);
    if (name.isEmpty())
        name = SafeLeafName(leaf + QStringLiteral(".qws"));
    const QString target = QDir(info.absolutePath()).filePath(name);
    m_exportFolder = info.absolutePath();
    QString error;
    if (!ActiveScript->SaveToScriptFile(target, &error))
        m_prompter->Tell(TPromptKind::Error, QStringLiteral("Export script"),
                         QStringLiteral("The script could not be written to %1: %2").arg(QDir::toNativeSeparators(target), error));
}

void TScriptManagerForm::actImportScriptExecute()
{
    const QStringList files = m_prompter->AskOpenFiles(QStringLiteral("Import script"),
                                                       QStringLiteral("Scripts (*.qws);;All files (*)"),
                                                       m_exportFolder.isEmpty() ? QDir::homePath() : m_exportFolder);
    if (files.isEmpty())
        return;
    // Read first: a file that is no script adds nothing.
    TActiveScript loaded;
    if (!loaded.LoadFromScriptFile(files.first())) {
        m_prompter->Tell(TPromptKind::Error, QStringLiteral("Import script"),
                         QStringLiteral("%1 is no script file that can be read.").arg(QDir::toNativeSeparators(files.first())));
        return;
    }
    NewScriptBtnClick(1);
    if (!ActiveScript)
        return;
    TActiveScript* script = ActiveScript;
    loaded.AssignTo(*script);
    if (script->ShowInToolsMenu)
        ToolsMenuChanged = true;
    {
        // The new item itself does not count against its own name.
        QListWidgetItem* item = ActiveListBox->currentItem();
        // With "Report" already in the list, an imported "Report" becomes "Report1". A script
        // without a name keeps the one NewScriptBtnClick gave it.
        const QString placeholder = item->text();
        item->setText(QString());
        const QString name = UniqueScriptName(loaded.name.isEmpty() ? placeholder : loaded.name, ActiveListBox);
        script->name = name;
        item->setText(name);
    }
    Editor->ForgetScript(script);
    ActiveListBox->Tag = -1;
    ScriptsListBoxClick();
    UpdateModifiedMark();
}

bool TScriptManagerForm::SidePanelCollapsed() const
{
    return LeftPanel->width() <= ScriptsPageControl->tabBar()->sizeHint().width() + ScaleByFactor(4, false, ScaleFactor());
}

// Collapses the left panel to its tabs or opens it again; what the panel loses the editor's side
// gains. With tabs 30 wide and scaled margins of 4 and 34, a panel of 250 becomes 34, the editor
// gains 216 and m_panelTag keeps 250. Opening goes back to that width, or to the scaled 240 if the
// kept one is smaller.
void TScriptManagerForm::ToggleSidePanel()
{
    QList<int> sizes = Splitter3->sizes();
    const int tabSize = ScriptsPageControl->tabBar()->sizeHint().width();
    const int open = ScaleByFactor(240, false, ScaleFactor());
    if (sizes[0] > tabSize + ScaleByFactor(34, false, ScaleFactor())) {
        m_panelTag = sizes[0];
        sizes[1] += sizes[0] - (tabSize + ScaleByFactor(4, false, ScaleFactor()));
        sizes[0] = tabSize + ScaleByFactor(4, false, ScaleFactor());
    } else {
        const int to = m_panelTag < open ? open : m_panelTag;
        sizes[1] = std::max(0, sizes[1] - (to - sizes[0]));
        sizes[0] = to;
    }
    Splitter3->setSizes(sizes);
}

bool TScriptManagerForm::IsModified() const
{
    return UserScripts->IsModified() || UserLibraries->IsModified() || SampleScripts->IsModified()
        || SampleLibraries->IsModified();
}

void TScriptManagerForm::UpdateModifiedMark()
{
    // Text typed but not yet committed counts as a change too.
    const bool editorChanged = ActiveScript && Editor && Editor->text() != ActiveScript->code;
    const bool mark = IsModified() || editorChanged;
    // The mark is kept as a property, which SetCaptionText reads to add the star. ShownCaption
    // itself stays free of it, so stars do not pile up.
    setProperty("modifiedMark", mark);
    SetCaptionText(ShownCaption.isEmpty() ? windowTitle() : ShownCaption);
}

void TScriptManagerForm::SetCaptionText(const QString& text)
{
    ShownCaption = text;
    setWindowTitle(property("modifiedMark").toBool() ? text + QStringLiteral("*") : text);
}

// Saves the lists that changed, each to its own file. The first failure is told and returns false;
// lists saved before it stay saved and the rest are not tried. With nothing to save it returns
// true and leaves ChangesSaved as it was, so OnClose does not take an empty save for a real one.
bool TScriptManagerForm::SaveChanges()
{
    // What the editor holds is part of what is saved.
    CommitEditorText();
    if (!IsModified()) {
        UpdateModifiedMark();
        return true;
    }
    struct Target {
        TActiveScriptsList* list;
        const QString* file;
    };
    const Target targets[] = {{UserScripts.get(), &ScriptsFileName}, {UserLibraries.get(), &LibrariesFileName},
                              {SampleScripts.get(), &SamplesFileName}, {SampleLibraries.get(), &SampleLibrariesFileName}};
    for (const Target& t : targets) {
        if (!t.list->IsModified())
            continue;
        QString error;
        if (!t.list->SaveToFile(*t.file, false, &error)) {
            m_prompter->Tell(TPromptKind::Error, QStringLiteral("Save changes"),
                             QStringLiteral("The list %1 could not be saved: %2")
                                 .arg(QDir::toNativeSeparators(*t.file), error.isEmpty() ? QStringLiteral("unknown error") : error));
            UpdateModifiedMark();
            return false;
        }
    }
    if (ToolsMenuChanged) {
        // The file manager's menus rebuild when the settings signal is
        // raised; it is raised only where a watcher has made its folder.
        if (QDir(UserConfigSignalFolder()).exists())
            SignalConfigurationChanged();
        ToolsMenuChanged = false;
    }
    ChangesSaved = true;
    UpdateModifiedMark();
    return true;
}

void TScriptManagerForm::Saveandexit1Click()
{
    // mrOk makes formCloseQuery skip its question and doClose save the lists; with mrCancel, as in
    // Exit1Click, the question is still asked if there are changes.
    ModalResult = mrOk;
    close();
}

void TScriptManagerForm::Exit1Click()
{
    ModalResult = mrCancel;
    close();
}

// Decides whether the window may close. With changes and no OK given it asks: Yes turns the result
// into mrOk, which makes doClose save; No closes without saving; Cancel keeps the window open. The
// layout is stored only when the close goes ahead.
bool TScriptManagerForm::formCloseQuery()
{
    CommitEditorText();
    // Nobody to answer: No, which closes and leaves every file as it was
    // (Cancel would keep a window open that nobody can close).
    if (IsModified() && (ModalResult == mrNone || ModalResult == mrCancel)) {
        const int answer = m_prompter->Ask(TPromptKind::Confirm, QStringLiteral("Please confirm"),
                                           QStringLiteral("Save changes?"), mbYes | mbNo | mbCancel, mrNo,
                                           {QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Cancel")});
        if (answer == mrYes)
            ModalResult = mrOk;
        else if (answer != mrNo)
            return false;
    }
    SaveLayout();
    return true;
}

// Saves before OnClose is called, because the handler set by OpenFunctionScriptsManager reads
// ChangesSaved and the file names.
void TScriptManagerForm::doClose()
{
    if (ModalResult == mrOk && IsModified())
        SaveChanges();
    if (OnClose)
        OnClose(this);
}

// The order counts: the question first, as it may keep the window, then the end of a run with its
// fetches, then the output pipe, and after that the saving and OnClose. A second close while this
// one is under way is accepted at once.
void TScriptManagerForm::closeEvent(QCloseEvent* event)
{
    if (m_closing) {
        event->accept();
        return;
    }
    if (!formCloseQuery()) {
        event->ignore();
        return;
    }
    m_closing = true;
    // A run ends with its window; the standard output and the lists it
    // uses stay until it has.
    if (Runner->Thread) {
        // The worker's requests use the run's debug session, so they end before the thread is
        // stopped.
        Runner->FlushInfoWorker();
        Runner->Thread->Stop();
        Runner->Thread.reset();
    }
    CloseStdOutPipe();
    doClose();
    TWindowDriver::ReportClosed(ModalResult == mrOk);
    // Set this late so that a refused close does not delete the window.
    setAttribute(Qt::WA_DeleteOnClose, true);
    event->accept();
}

void TScriptManagerForm::keyPressEvent(QKeyEvent* event)
{
    // In a line edit Escape ends the editing, for example of a script's name, and must not close
    // the window.
    if (qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
        TForm::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    // Ctrl+Shift+F12 on a sample switches whether the tools' toolbars offer it and colours the row
    // as fillListBox does.
    if (event->key() == Qt::Key_F12 && event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier)
        && SamplesScriptsListBox->hasFocus() && ActiveScript && SamplesScriptsListBox->currentRow() >= 0) {
        ActiveScript->ShowInToolbar = !ActiveScript->ShowInToolbar;
        if (QListWidgetItem* item = SamplesScriptsListBox->currentItem())
            item->setForeground(ActiveScript->ShowInToolbar ? QBrush(Qt::blue) : QBrush());
        UpdateModifiedMark();
        return;
    }
    TForm::keyPressEvent(event);
}

bool TScriptManagerForm::eventFilter(QObject* watched, QEvent* event)
{
    if (!ScriptsPageControl || !SamplesScriptsLibListBox) // still being built
        return TForm::eventFilter(watched, event);
    if (watched == Editor && event->type() == QEvent::FocusOut)
        CommitEditorText();
    // Delete removes a watch, that is a top-level row other than the last one, which is the place
    // to add new ones. The key is used up even when nothing is removed, as on a child row.
    if (watched == WatchesVirtualTree && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        // The placeholder row stays.
        QTreeWidgetItem* item = WatchesVirtualTree->currentItem();
        if (item && !item->parent()
            && WatchesVirtualTree->indexOfTopLevelItem(item) < WatchesVirtualTree->topLevelItemCount() - 1)
            delete item;
        return true;
    }
    if (watched == ConsoleOutput && event->type() == QEvent::KeyPress) {
        // Typing in the console's output goes on in its input.
        auto* ke = static_cast<QKeyEvent*>(event);
        // The first printable character typed here is inserted in the input line and the focus
        // moves with it, so the rest follows by itself. Shortcuts with Ctrl or Alt, such as copy,
        // stay with the output.
        const QString text = ke->text();
        if (!text.isEmpty() && text.at(0).isPrint() && !(ke->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            ConsoleInputEditor->setFocus();
            ConsoleInputEditor->lineEdit()->insert(text);
            return true;
        }
    }
    if (watched == WatchEditor) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            WatchEditor->hide();
            WatchesVirtualTree->setFocus();
            return true;
        }
        if (event->type() == QEvent::FocusOut)
            WatchEditor->hide();
    }
    if (watched == ScriptsPageControl->tabBar() && event->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (ScriptsPageControl->tabBar()->tabAt(me->position().toPoint()) >= 0) {
            // A click on another page's tab has just changed the page (tag 1), so an open panel
            // stays. A click on the shown page's tab collapses an open panel, and a click on
            // either tab opens a collapsed one. The tag is cleared for the next click.
            if (!(m_pageControlTag == 1 && !SidePanelCollapsed()))
                ToggleSidePanel();
        }
        m_pageControlTag = 0;
    }
    if (event->type() == QEvent::KeyPress && (watched == ScriptsListBox || watched == ScriptsLibListBox
                                              || watched == SamplesScriptsListBox || watched == SamplesScriptsLibListBox)) {
        auto* ke = static_cast<QKeyEvent*>(event);
        if (ke->key() == Qt::Key_Escape || (ke->key() == Qt::Key_F12 && ke->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier))) {
            keyPressEvent(ke);
            return true;
        }
    }
    return TForm::eventFilter(watched, event);
}

// ---- Layout ------------------------------------------------------------------------------

void TScriptManagerForm::LoadLayout()
{
    // Reads the stored bounds or works out default ones, then sets the window and the side panel.
    // Stored values count only when CfgVer matches ScriptManagerLayoutVersion, so values written
    // under another version are not misread.
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QRect full = screen ? screen->geometry() : work;
    bool stored = false;
    int state = 2;
    QRect r = geometry();
    int panel = -1;
    {
        TRegistry reg(false);
        try {
            if (reg.OpenKeyReadOnly(QString::fromLatin1(ScriptManagerLayoutKey))
                && reg.ValueExists(QStringLiteral("CfgVer"))
                && reg.ReadString(QStringLiteral("CfgVer")) == QLatin1String(ScriptManagerLayoutVersion)) {
                stored = true;
                // A value that is missing or is no DWord gives the default, so one bad entry does
                // not spoil the others.
                auto read = [&](const char* name, int def) {
                    const QString n = QString::fromLatin1(name);
                    return reg.ValueExists(n) && reg.GetDataType(n) == RegType::DWord ? reg.ReadInteger(n) : def;
                };
                state = read("FormState", 2);
                if (state == 1)
                    state = 0;
                r = QRect(read("FormLeft", r.left()), read("FormTop", r.top()), read("FormWidth", r.width()),
                          read("FormHeight", r.height()));
                panel = read("LeftDockSitePanelWidth", -1);
            }
        } catch (const std::exception&) {
            stored = false;
        }
    }
    if (!stored) {
        int w = work.width(), h = work.height();
        // On a screen of 1920 by 1080 the default is 1901 by 864, centred in the work area; a
        // screen no wider than 1024 or no higher than 768 gets the full work area.
        if (full.width() > 1024 && full.height() > 768) {
            w = int(std::lround(full.width() * 0.99));
            h = int(std::lround(full.height() * 0.8));
        }
        r = QRect(work.left() + (work.width() - w) / 2, work.top() + (work.height() - h) / 2, w, h);
        state = 0;
    }
    if (state != 2) {
        // Bounds no screen shows come back onto the work area.
        r.setSize(r.size().boundedTo(work.size()).expandedTo(QSize(200, 200)));
        if (!work.intersects(r))
            r.moveTopLeft(QPoint(work.left() + (work.width() - r.width()) / 2, work.top() + (work.height() - r.height()) / 2));
        setGeometry(r);
        setWindowState(Qt::WindowNoState);
    } else {
        setGeometry(r);
        setWindowState(Qt::WindowMaximized);
    }
    if (panel > 0) {
        QList<int> sizes = Splitter3->sizes();
        // The total width is kept: sizes 240 and 760 with a stored 300 give 300 and 700. If the
        // splitter has no sizes yet, the window's width stands in for the total.
        const int total = sizes.value(0) + sizes.value(1);
        Splitter3->setSizes({panel, std::max(0, (total > 0 ? total : r.width()) - panel)});
    }
}

void TScriptManagerForm::SaveLayout()
{
    TRegistry reg(true);
    try {
        if (!reg.OpenKey(QString::fromLatin1(ScriptManagerLayoutKey), true))
            return;
        const bool maximized = windowState() & Qt::WindowMaximized;
        // A maximized window stores its normal bounds, so that it can go back to them after the
        // next start.
        const QRect r = maximized ? normalGeometry() : geometry();
        reg.WriteString(QStringLiteral("CfgVer"), QString::fromLatin1(ScriptManagerLayoutVersion));
        reg.WriteInteger(QStringLiteral("FormState"), maximized ? 2 : 0);
        reg.WriteInteger(QStringLiteral("FormLeft"), r.left());
        reg.WriteInteger(QStringLiteral("FormTop"), r.top());
        reg.WriteInteger(QStringLiteral("FormWidth"), r.width());
        reg.WriteInteger(QStringLiteral("FormHeight"), r.height());
        reg.WriteInteger(QStringLiteral("LeftDockSitePanelWidth"), Splitter3->sizes().value(0));
        // The dock sites' values belong to the debugger windows: those read
        // are left as they are.
    } catch (const std::exception&) {
        // A settings store that cannot be written loses the layout only.
    }
}

// ---- Runs and debugging ---------------------------------------------------------------------

void TScriptManagerForm::buildDebugPanel()
{
    DebugPanel = new QTabWidget(this);
    DebugPanel->setObjectName(QStringLiteral("DebugPanel"));
    auto* console = new QWidget(DebugPanel);
    console->setObjectName(QStringLiteral("Console"));
    auto* l = new QVBoxLayout(console);
    l->setContentsMargins(0, 0, 0, 0);
    ConsoleOutput = new QPlainTextEdit(console);
    ConsoleOutput->setObjectName(QStringLiteral("ConsoleOutput"));
    ConsoleOutput->setReadOnly(true);
    ConsoleOutput->installEventFilter(this);
    ConsoleInputEditor = new QComboBox(console);
    ConsoleInputEditor->setObjectName(QStringLiteral("ConsoleInputEditor"));
    ConsoleInputEditor->setEditable(true);
    ConsoleInputEditor->setInsertPolicy(QComboBox::NoInsert);
    connect(ConsoleInputEditor->lineEdit(), &QLineEdit::returnPressed, this,
            [this] { ConsoleEvaluate(ConsoleInputEditor->currentText()); });
    ConsoleOutput->setContextMenuPolicy(Qt::ActionsContextMenu);
    Clearconsole1 = new QAction(QStringLiteral("Clear console"), ConsoleOutput);
    Clearconsole1->setObjectName(QStringLiteral("Clearconsole1"));
    connect(Clearconsole1, &QAction::triggered, this, [this] { ConsoleClear(); });
    ConsoleOutput->addAction(Clearconsole1);
    l->addWidget(ConsoleOutput, 1);
    l->addWidget(ConsoleInputEditor);
    DebugPanel->addTab(console, QStringLiteral("Console"));

    auto makeTree = [this](const char* name) {
        auto* tree = new QTreeWidget(DebugPanel);
        tree->setObjectName(QLatin1String(name));
        tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value"), QStringLiteral("Type")});
        connect(tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { ExpandNode(item); });
        return tree;
    };
    LocalsVirtualTree = makeTree("LocalsVirtualTree");
    LocalsPopupMenu = new QMenu(LocalsVirtualTree);
    LocalsPopupMenu->setObjectName(QStringLiteral("LocalsPopupMenu"));
    AddtoWatchlist1 = LocalsPopupMenu->addAction(QStringLiteral("Add to watch list"), this, [this] { AddtoWatchlist1Click(); });
    AddtoWatchlist1->setObjectName(QStringLiteral("AddtoWatchlist1"));
    LocalsVirtualTree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(LocalsVirtualTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (LocalsVirtualTree->itemAt(at))
            LocalsPopupMenu->popup(LocalsVirtualTree->viewport()->mapToGlobal(at));
    });
    DebugPanel->addTab(LocalsVirtualTree, QStringLiteral("Locals"));

    WatchesVirtualTree = makeTree("WatchesVirtualTree");
    // The last row is the place to add a watch and holds no expression: AddWatch inserts above it,
    // RefreshWatches and the driver's report leave it out, and Delete does not remove it. It must
    // stay the last top-level row.
    auto* placeholder = new QTreeWidgetItem(WatchesVirtualTree, {QStringLiteral("Click to add...")});
    placeholder->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    WatchEditor = new QLineEdit(WatchesVirtualTree->viewport());
    WatchEditor->setObjectName(QStringLiteral("WatchEditor"));
    WatchEditor->hide();
    WatchEditor->installEventFilter(this);
    connect(WatchEditor, &QLineEdit::returnPressed, this, [this] {
        const QString text = WatchEditor->text();
        WatchEditor->hide();
        WatchesVirtualTree->setFocus();
        if (!text.trimmed().isEmpty())
            AddWatch(text);
    });
    connect(WatchesVirtualTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        if (item != WatchesVirtualTree->topLevelItem(WatchesVirtualTree->topLevelItemCount() - 1))
            return;
        const QRect r = WatchesVirtualTree->visualItemRect(item);
        WatchEditor->setGeometry(r.left(), r.top(), WatchesVirtualTree->viewport()->width(), r.height());
        WatchEditor->clear();
        WatchEditor->show();
        WatchEditor->setFocus();
    });
    connect(WatchesVirtualTree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        // Column 0 keeps the last accepted expression under Qt::UserRole + 1. A change that leaves
        // the text and the stored value equal is no edit, which also ends the signal that the
        // setData below raises itself. Child rows and the other columns are results, not
        // expressions.
        if (column != 0 || item->parent() || item->data(0, Qt::UserRole + 1).toString() == item->text(0))
            return;
        // A new expression in column 0 takes effect; an empty one deletes the watch.
        if (item->text(0).trimmed().isEmpty()) {
            delete item;
            return;
        }
        item->setData(0, Qt::UserRole + 1, item->text(0));
        RefreshWatches(false);
    });
    WatchesVirtualTree->installEventFilter(this);
    DebugPanel->addTab(WatchesVirtualTree, QStringLiteral("Watch List"));

    CallStackList = new QListWidget(DebugPanel);
    CallStackList->setObjectName(QStringLiteral("CallStackList"));
    // ShowCallStack adds the lines in the order given, and the row number is taken as the frame
    // number.
    connect(CallStackList, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { Runner->ShowFrame(CallStackList->row(item)); });
    DebugPanel->addTab(CallStackList, QStringLiteral("Call Stack"));
    // The numbers are the order in which the tabs are added: console 0, locals 1, watch list 2,
    // call stack 3.
    connect(Editor->actViewLocals, &QAction::triggered, this, [this] { DebugPanel->setCurrentIndex(1); });
    connect(Editor->actViewWatchList, &QAction::triggered, this, [this] { DebugPanel->setCurrentIndex(2); });
    FromEditorAddWatchMnu = new QAction(QStringLiteral("Add watch"), this);
    FromEditorAddWatchMnu->setObjectName(QStringLiteral("FromEditorAddWatchMnu"));
    auto caretWord = [this] {
        int line = 0, index = 0;
        Editor->getCursorPosition(&line, &index);
        return Editor->hasSelectedText() ? Editor->selectedText() : Editor->wordAtLineIndex(line, index);
    };
    connect(FromEditorAddWatchMnu, &QAction::triggered, this, [this, caretWord] {
        const QString text = caretWord();
        if (!text.trimmed().isEmpty())
            AddWatch(text);
    });
    if (QMenu* popup = Editor->EditorPopMnu()) {
        popup->addAction(FromEditorAddWatchMnu);
        connect(popup, &QMenu::aboutToShow, this,
                [this, caretWord] { FromEditorAddWatchMnu->setEnabled(!caretWord().trimmed().isEmpty()); });
    }
    connect(Editor->actViewConsole, &QAction::triggered, this, [this] { DebugPanel->setCurrentIndex(0); });
    connect(Editor->actViewCallStack, &QAction::triggered, this, [this] { DebugPanel->setCurrentIndex(3); });
}

// The plain run action runs without the debugger, the others with it if it is available. A sender
// that is neither of the two run actions is a step, so the last argument asks for a stop at the
// first statement: step over gives Start(true, false, true), the plain run Start(false, false,
// false).
void TScriptManagerForm::actRunExecute(QAction* sender)
{
    // Debugging is always at hand here: no components to ask for.
    const bool debug = sender != Editor->actRun && IsScriptDebuggerAvailable();
    Runner->Start(debug, false, sender != Editor->actRun && sender != Editor->actDebugRun);
}

// The line counts from 1. RemoveByLine tells whether there was a breakpoint: if so it is gone now
// and the runner is told false, otherwise one is added and the runner is told true. The text is
// committed first so that the script and its breakpoints speak of the same lines.
void TScriptManagerForm::ToggleBreakpoint(int line)
{
    if (!ActiveScript)
        return;
    CommitEditorText();
    TBreakPointList& list = ActiveScript->GetBreakPoints();
    const bool enable = !list.RemoveByLine(line);
    if (enable) {
        TBreakPoint* b = list.Add();
        b->Line = line;
        b->Enabled = true;
    }
    Runner->SetBreakpoint(enable, ActiveScript->GetRunIndex(), line);
    UpdateModifiedMark();
    Editor->RefreshLineMarks();
}

void TScriptManagerForm::actClearAllBreakpointsExecute()
{
    if (!ActiveScript)
        return;
    TBreakPointList& list = ActiveScript->GetBreakPoints();
    for (int i = 0; i < list.Count(); ++i)
        Runner->SetBreakpoint(false, ActiveScript->GetRunIndex(), list.GetItem(i)->Line);
    list.Clear();
    UpdateModifiedMark();
    Editor->RefreshLineMarks();
}

// The line counts from 0, as in the editor, while ShowErrorLine takes it from 1. The item is a row
// of the active box.
void TScriptManagerForm::ShowScriptError(int line, int item, const QString& text, int column)
{
    // The run is over but its thread still ends: the window goes idle with
    // the run's code 2, so no new run starts before.
    if (!Runner->Thread)
        Runner->SetState(rsIdle);
    // Another script, or a box whose Tag does not confirm the row, is loaded first, so the caret
    // lands in the text that failed.
    if (item != ActiveListBox->currentRow() || ActiveListBox->Tag != item)
        selectAndLoad(ActiveListBox, item);
    Editor->setCursorPosition(line, column);
    Editor->setFocus();
    Editor->ShowErrorLine(line + 1);
    raise();
    activateWindow();
    m_prompter->Tell(TPromptKind::Error, QStringLiteral("Error"), text);
}

QAction* TScriptManagerForm::RunButtonAction() const
{
    return RunBtn->defaultAction();
}

// A null action keeps the present one. The menu offers the other way to run: while the button
// debugs, only SetBtnAsRun is visible, and the reverse.
void TScriptManagerForm::SetRunButton(QAction* action, bool withMenu)
{
    if (action)
        RunBtn->setDefaultAction(action);
    RunBtn->setMenu(withMenu ? RunBtnPopupMenu : nullptr);
    RunBtn->setPopupMode(withMenu ? QToolButton::MenuButtonPopup : QToolButton::DelayedPopup);
    SetBtnAsRun->setVisible(RunBtn->defaultAction() == Editor->actDebugRun);
    SetBtnAsDebug->setVisible(RunBtn->defaultAction() == Editor->actRun);
}

void TScriptManagerForm::ConsoleClear()
{
    ConsoleOutput->clear();
}

// Option 0 starts a new line, 1 continues the last one and 2 replaces it. With 2, lines "a" and
// "b" and the text "c" become "a" and "c": the last block is emptied, its line break removed, and
// a new block started. The color is read as 0xRRGGBB, so 0xFF0000 is red; higher bits are cut off.
void TScriptManagerForm::ConsoleEcho(const QString& text, int option, std::uint32_t color)
{
    QTextDocument* doc = ConsoleOutput->document();
    const bool empty = doc->isEmpty();
    if (option == 3 && !empty) {
        ConsoleOutput->clear();
    } else {
        QTextCharFormat format;
        format.setForeground(QColor(QRgb(color & 0xFFFFFFu)));
        QTextCursor end(doc);
        end.movePosition(QTextCursor::End);
        if (option == 2 && !empty) {
            end.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
            end.removeSelectedText();
            if (end.position() > 0)
                end.deletePreviousChar(); // the line break before the last line
        }
        // A new line starts a block; the other modes continue the last one.
        if ((option == 0 || option == 2) && !doc->isEmpty())
            end.insertBlock();
        end.insertText(text, format);
        ConsoleOutput->ensureCursorVisible();
    }
    TWindowDriver::Report(QJsonObject{{QStringLiteral("event"), QStringLiteral("echo")}, {QStringLiteral("text"), text}});
}

// Evaluates a line typed in the console and adds it to the history whether it worked or not; a
// failed one prints just its own text.
void TScriptManagerForm::ConsoleEvaluate(const QString& text)
{
    if (text.isEmpty())
        return;
    ConsoleOutput->appendPlainText(QStringLiteral(">> ") + text);
    DebugPropertyInfo info;
    const bool ok = Runner->Evaluate(text, info, DEBUG_TEXT_ISEXPRESSION | DEBUG_TEXT_RETURNVALUE);
    if (ok && !info.value.isEmpty())
        ConsoleOutput->appendPlainText(QStringLiteral("   ") + info.value);
    if (ok)
        Runner->ShowFrame(Runner->CurrentFrame); // locals and watches after side effects
    // The history: newest first, no repeats, at most 19.
    const int known = ConsoleInputEditor->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // An entry typed again moves to the top. With 19 entries and a new one, the insert makes 20
    // and the oldest goes.
    if (known >= 0)
        ConsoleInputEditor->removeItem(known);
    ConsoleInputEditor->insertItem(0, text);
    while (ConsoleInputEditor->count() > 19)
        ConsoleInputEditor->removeItem(ConsoleInputEditor->count() - 1);
    ConsoleInputEditor->setCurrentIndex(-1);
    ConsoleInputEditor->clearEditText();
    ConsoleInputEditor->setFocus();
    TWindowDriver::Report(QJsonObject{{QStringLiteral("event"), QStringLiteral("eval")},
                                      {QStringLiteral("value"), info.value},
                                      {QStringLiteral("type"), info.type},
                                      {QStringLiteral("failed"), !ok}});
}

namespace {

QString cutDebugText(const QString& text)
{
    return text.left(DebugTextMaxChars);
}

// Fills a tree row from the debugger's record; an expandable value gets
// its children fetched when it is expanded.
void fillDebugRow(QTreeWidgetItem* item, const DebugPropertyInfo& info, bool keepName)
{
    if (!keepName)
        item->setText(0, cutDebugText(info.name));
    item->setText(1, cutDebugText(info.value));
    item->setText(2, cutDebugText(info.type));
    // A row carries hidden data: column 0 the full name that the session is asked for, uncut
    // unlike the shown text; column 1 the node id, given by ExpandNode; column 2 the state of the
    // children. Watch rows also keep their expression in column 0 under the next role.
    item->setData(0, Qt::UserRole, info.fullName.isEmpty() ? info.name : info.fullName);
    // A refilled row loses its children and goes back to state 0, so the next expansion fetches
    // them anew and an answer still on its way is dropped by DebugNodeFetched.
    qDeleteAll(item->takeChildren());
    item->setData(2, Qt::UserRole, 0); // children not fetched yet
    item->setChildIndicatorPolicy(info.expandable ? QTreeWidgetItem::ShowIndicator
                                                  : QTreeWidgetItem::DontShowIndicator);
}

QJsonArray treeRows(const QTreeWidget* tree, bool skipLast)
{
    QJsonArray rows;
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
        rows.append(QJsonObject{{QStringLiteral("name"), item->text(0)},
                                {QStringLiteral("value"), item->text(1)},
                                {QStringLiteral("type"), item->text(2)},
                                {QStringLiteral("depth"), depth}});
        if (item->isExpanded())
            for (int i = 0; i < item->childCount(); ++i)
                walk(item->child(i), depth + 1);
    };
    const int count = tree->topLevelItemCount() - (skipLast ? 1 : 0);
    for (int i = 0; i < count; ++i)
        walk(tree->topLevelItem(i), 0);
    return rows;
}

} // namespace

// Joins the names from the top row down to an expression. "obj", "name" gives "obj.name"; "obj",
// "items", "3" gives "obj.items[3]", as the last name is a whole number and the dot before it is
// cut off. A single name stays as it is, even "3".
QString WatchExpressionOf(const QStringList& names)
{
    if (names.isEmpty())
        return {};
    QString path;
    for (int i = 0; i + 1 < names.size(); ++i)
        path += names[i] + QLatin1Char('.');
    bool integer = false;
    names.back().toLongLong(&integer);
    if (names.size() > 1 && integer)
        return path.chopped(1) + QLatin1Char('[') + names.back() + QLatin1Char(']');
    return path + names.back();
}

void TScriptManagerForm::ShowLocals()
{
    // Fetches for the rows that go now are dropped with them.
    Runner->FlushInfoWorker();
    // The tree is emptied even when nothing can be shown, so no values of an earlier break stay on
    // screen.
    LocalsVirtualTree->clear();
    const std::shared_ptr<ScriptDebugSession> session = Runner->GetSite();
    if (!session || !Runner->Stopped() || Runner->CurrentFrame < 0)
        return;
    for (const DebugPropertyInfo& info : session->members(Runner->CurrentFrame, QString(), 0, -1))
        fillDebugRow(new QTreeWidgetItem(LocalsVirtualTree), info, false);
}

// Searches the whole tree, depth first, for a row with this id. Ids are used in place of pointers
// because a row may be deleted while its children are being fetched. 0 means a row without an id
// and finds nothing.
QTreeWidgetItem* TScriptManagerForm::FindNode(const QTreeWidget* tree, quint64 node) const
{
    std::function<QTreeWidgetItem*(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) -> QTreeWidgetItem* {
        if (item->data(1, Qt::UserRole).toULongLong() == node)
            return item;
        for (int i = 0; i < item->childCount(); ++i)
            if (QTreeWidgetItem* found = walk(item->child(i)))
                return found;
        return nullptr;
    };
    for (int i = 0; tree && node && i < tree->topLevelItemCount(); ++i)
        if (QTreeWidgetItem* found = walk(tree->topLevelItem(i)))
            return found;
    return nullptr;
}

bool TScriptManagerForm::NodePending(const QTreeWidget* tree, quint64 node) const
{
    const QTreeWidgetItem* item = FindNode(tree, node);
    return item && item->data(2, Qt::UserRole).toInt() == 1;
}

// Fetches a row's children when it is first opened during a break. Without a worker they are read
// on the spot; with one, a request is queued, the row shows "(...)" and DebugNodeFetched fills it
// later. The state in column 2 keeps a row from being asked for twice.
void TScriptManagerForm::ExpandNode(QTreeWidgetItem* item)
{
    // 0 children not asked for, 1 being fetched, 2 there.
    const std::shared_ptr<ScriptDebugSession> session = Runner->GetSite();
    if (item->data(2, Qt::UserRole).toInt() != 0 || !session || !Runner->Stopped())
        return;
    if (!Runner->InfoWorker) {
        item->setData(2, Qt::UserRole, 2);
        for (const DebugPropertyInfo& info :
             session->members(Runner->CurrentFrame, item->data(0, Qt::UserRole).toString(), 0, -1))
            fillDebugRow(new QTreeWidgetItem(item), info, false);
        if (item->childCount() == 0)
            item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
        return;
    }
    QTreeWidget* tree = item->treeWidget();
    quint64 node = item->data(1, Qt::UserRole).toULongLong();
    if (!node) {
        node = m_nextNode++;
        item->setData(1, Qt::UserRole, node);
    }
    auto request = std::make_shared<TInitDebugPropertyNodeData>();
    request->Session = session;
    request->Frame = Runner->CurrentFrame;
    request->Property = item->data(0, Qt::UserRole).toString();
    request->Tree = tree;
    request->Node = node;
    // Add refuses a request for a node that is queued or in work, or after the worker has been
    // ended; the row then stays in state 0 and can be opened again.
    if (!Runner->InfoWorker->Add(request))
        return;
    // Setting the state after Add is early enough: the worker posts its answer, so it is handled
    // only when this thread is back in its event loop.
    item->setData(2, Qt::UserRole, 1);
    // A row whose data has not arrived yet.
    qDeleteAll(item->takeChildren());
    new QTreeWidgetItem(item, {QStringLiteral("(...)"), QStringLiteral("(...)"), QStringLiteral("(...)")});
}

// Puts the fetched children in place of the "(...)" row. The answer is dropped if the row is gone
// or is no longer in state 1, which happens when the row was refilled in the meantime.
void TScriptManagerForm::DebugNodeFetched(const TInitDebugPropertyNodeData& data)
{
    QTreeWidgetItem* item = FindNode(data.Tree.data(), data.Node);
    if (!item || item->data(2, Qt::UserRole).toInt() != 1)
        return;
    const QSignalBlocker block(item->treeWidget());
    qDeleteAll(item->takeChildren());
    item->setData(2, Qt::UserRole, 2);
    for (const DebugPropertyInfo& info : data.Children)
        fillDebugRow(new QTreeWidgetItem(item), info, false);
    if (item->childCount() == 0)
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

// Adds the expression above the last row and evaluates it at once. The expression is stored next
// to the text so that the itemChanged handler can tell a real edit later. The same expression can
// be added more than once.
void TScriptManagerForm::AddWatch(const QString& expression)
{
    auto* item = new QTreeWidgetItem(QStringList{expression});
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    item->setData(0, Qt::UserRole + 1, expression);
    {
        const QSignalBlocker block(WatchesVirtualTree);
        WatchesVirtualTree->insertTopLevelItem(WatchesVirtualTree->topLevelItemCount() - 1, item);
    }
    WatchesVirtualTree->setCurrentItem(item);
    WatchesVirtualTree->scrollToItem(item);
    RefreshWatches(false);
}

// Evaluates the watches again. With reset true, or when an evaluation fails, the value, type and
// children are emptied and the expression stays. Signals are blocked so that the rows written here
// do not go through the itemChanged handler.
void TScriptManagerForm::RefreshWatches(bool reset)
{
    const QSignalBlocker block(WatchesVirtualTree);
    for (int i = 0; i + 1 < WatchesVirtualTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = WatchesVirtualTree->topLevelItem(i);
        const QString expression = item->data(0, Qt::UserRole + 1).toString();
        DebugPropertyInfo info;
        // Not stopped: the expression alone, evaluated at the next break.
        if (reset || !Runner->Evaluate(expression, info, DEBUG_TEXT_ISEXPRESSION | DEBUG_TEXT_RETURNVALUE))
            info = DebugPropertyInfo{};
        fillDebugRow(item, info, true);
        item->setText(0, expression);
    }
}

void TScriptManagerForm::AddtoWatchlist1Click()
{
    QTreeWidgetItem* item = LocalsVirtualTree->currentItem();
    if (!item)
        return;
    QStringList names;
    // The names are gathered from the row up to the top and put in front, which gives them from
    // the top down; WatchExpressionOf turns them into a path.
    for (QTreeWidgetItem* i = item; i; i = i->parent())
        names.prepend(i->text(0));
    AddWatch(WatchExpressionOf(names));
}

void TScriptManagerForm::ShowCallStack(const QStringList& lines)
{
    CallStackList->clear();
    CallStackList->addItems(lines);
}

void TScriptManagerForm::FrameShown()
{
    Editor->setFocus();
    raise();
    activateWindow();
}

// The break line in the report counts from 1, and 0 stands for not being stopped; the run index is
// then -1. Watches are reported without the row for adding.
QJsonObject TScriptManagerForm::DriverDetails() const
{
    QJsonArray history;
    for (int i = 0; i < ConsoleInputEditor->count(); ++i)
        history.append(ConsoleInputEditor->itemText(i));
    QJsonArray console;
    for (const QString& line : ConsoleOutput->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        console.append(line);
    return QJsonObject{{QStringLiteral("caption"), windowTitle()},
                       {QStringLiteral("tab"), ScriptsListsTabControl->currentIndex()},
                       {QStringLiteral("page"), ScriptsPageControl->currentIndex()},
                       {QStringLiteral("modified"), IsModified()},
                       {QStringLiteral("changesSaved"), ChangesSaved},
                       {QStringLiteral("runState"), Runner->State},
                       {QStringLiteral("breakRunIndex"), Runner->State == rsStopped ? Runner->BreakRunIndex : -1},
                       {QStringLiteral("breakLine"), Runner->State == rsStopped ? Runner->BreakLine + 1 : 0},
                       {QStringLiteral("callStack"), QJsonArray::fromStringList(Runner->CallStack)},
                       {QStringLiteral("console"), console},
                       {QStringLiteral("locals"), treeRows(LocalsVirtualTree, false)},
                       {QStringLiteral("watches"), treeRows(WatchesVirtualTree, true)},
                       {QStringLiteral("consoleHistory"), history}};
}

void TScriptManagerForm::ReportState()
{
    // A run keeps the window busy for the driver's "wait idle"; a break
    // waits for a person.
    setProperty("busy", Runner->State == rsRunning);
}

void TScriptManagerForm::ReportDebugEvent(const QString& event, int reason)
{
    QJsonObject line = DriverDetails();
    line.insert(QStringLiteral("event"), event);
    if (event == QLatin1String("break")) {
        line.insert(QStringLiteral("runIndex"), Runner->BreakRunIndex);
        line.insert(QStringLiteral("line"), Runner->BreakLine + 1);
        line.insert(QStringLiteral("reason"), reason);
        line.insert(QStringLiteral("stack"), QJsonArray::fromStringList(Runner->CallStack));
    }
    TWindowDriver::Report(line);
}

// ---- Window driver -------------------------------------------------------------------------

bool TScriptManagerForm::DriveStep(QWidget* window, const QJsonObject& step, QString& error, bool& handled)
{
    // Carries out one step of the window driver. A window of another class or an unknown step
    // leaves handled false and returns true, so the step is left to the driver. A step known here
    // sets handled; a return of false with a text in error means that it failed.
    auto* form = dynamic_cast<TScriptManagerForm*>(window);
    handled = false;
    if (!form)
        return true;
    if (step.contains(QStringLiteral("move"))) {
        handled = true;
        const QJsonObject m = step.value(QStringLiteral("move")).toObject();
        auto* box = form->findChild<TScriptListBox*>(m.value(QStringLiteral("list")).toString());
        if (!box || !box->isVisible()) {
            error = QStringLiteral("no visible list \"%1\"").arg(m.value(QStringLiteral("list")).toString());
            return false;
        }
        if (!form->MoveItem(box, m.value(QStringLiteral("from")).toInt(-1), m.value(QStringLiteral("to")).toInt(-1))) {
            error = QStringLiteral("%1 has no row %2").arg(box->objectName()).arg(m.value(QStringLiteral("from")).toInt(-1));
            return false;
        }
        return true;
    }
    if (step.contains(QStringLiteral("gutter"))) {
        handled = true;
        const int line = step.value(QStringLiteral("gutter")).toInt();
        if (!form->ActiveScript || line < 1 || line > form->Editor->lines()) {
            error = QStringLiteral("no line %1 in the editor").arg(line);
            return false;
        }
        form->ToggleBreakpoint(line);
        return true;
    }
    if (step.contains(QStringLiteral("console"))) {
        handled = true;
        form->ConsoleInputEditor->setEditText(step.value(QStringLiteral("console")).toString());
        emit form->ConsoleInputEditor->lineEdit()->returnPressed();
        return true;
    }
    if (step.contains(QStringLiteral("watch"))) {
        handled = true;
        const QString text = step.value(QStringLiteral("watch")).toString();
        if (text.trimmed().isEmpty()) {
            error = QStringLiteral("an empty watch");
            return false;
        }
        form->AddWatch(text);
        return true;
    }
    if (step.contains(QStringLiteral("expand"))) {
        handled = true;
        const QJsonObject e = step.value(QStringLiteral("expand")).toObject();
        auto* tree = form->findChild<QTreeWidget*>(e.value(QStringLiteral("tree")).toString());
        if (!tree) {
            error = QStringLiteral("no tree \"%1\"").arg(e.value(QStringLiteral("tree")).toString());
            return false;
        }
        // The path names the rows from the top, by their first column.
        QTreeWidgetItem* item = nullptr;
        for (const QJsonValue& name : e.value(QStringLiteral("path")).toArray()) {
            // Each name is looked for among the children of the row found before, or among the top
            // rows for the first name. A row is matched by the text shown in column 0, so a long
            // name has to be given as it was cut.
            QTreeWidgetItem* found = nullptr;
            const int count = item ? item->childCount() : tree->topLevelItemCount();
            for (int i = 0; i < count && !found; ++i) {
                QTreeWidgetItem* c = item ? item->child(i) : tree->topLevelItem(i);
                if (c->text(0) == name.toString())
                    found = c;
            }
            if (!found) {
                error = QStringLiteral("no row \"%1\" in %2").arg(name.toString(), tree->objectName());
                return false;
            }
            item = found;
            item->setExpanded(true);
            // The next name is among the children the worker fetches.
            const quint64 node = item->data(1, Qt::UserRole).toULongLong();
            QElapsedTimer waited;
            waited.start();
            // The answer is delivered by this thread's event loop, so events have to be handled
            // while waiting. The wait is given up after about 30 seconds.
            while (form->NodePending(tree, node) && waited.elapsed() < 30000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            // Events handled in the loop may have deleted rows, so the row is looked up again by
            // its id.
            item = form->FindNode(tree, node);
            if (!item || form->NodePending(tree, node)) {
                error = QStringLiteral("the children of \"%1\" did not arrive").arg(name.toString());
                return false;
            }
        }
        if (item)
            tree->setCurrentItem(item);
        return true;
    }
    if (step.contains(QStringLiteral("frame"))) {
        handled = true;
        const int frame = step.value(QStringLiteral("frame")).toInt(-1);
        if (!form->Runner->Stopped() || frame < 0 || frame >= form->CallStackList->count()) {
            error = QStringLiteral("no frame %1").arg(frame);
            return false;
        }
        form->Runner->ShowFrame(frame);
        return true;
    }
    if (step.contains(QStringLiteral("page"))) {
        handled = true;
        const QJsonObject p = step.value(QStringLiteral("page")).toObject();
        const QString on = p.value(QStringLiteral("on")).toString();
        const int index = p.value(QStringLiteral("index")).toInt(-1);
        if (on == QLatin1String("ScriptsListsTabControl") && index >= 0 && index < 2) {
            form->ScriptsListsTabControl->setCurrentIndex(index);
            return true;
        }
        if (on == QLatin1String("ScriptsPageControl") && index >= 0 && index < 2) {
            form->ScriptsPageControl->setCurrentIndex(index);
            return true;
        }
        error = QStringLiteral("no page %1 on \"%2\"").arg(index).arg(on);
        return false;
    }
    return true;
}

} // namespace tessivo::scripting
