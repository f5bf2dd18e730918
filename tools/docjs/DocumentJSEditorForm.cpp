/*
 * Lists the JavaScripts of a PDF by category, lets them be edited, added and deleted, and writes
 * them into one file or a batch. events_ holds the scripts; tabs and tree are views built from it,
 * and current_ is the event whose text the editor shows. An edit lives only in the editor until
 * commitEditor moves it into events_, so steps that switch, save or write call it first. loading_
 * silences selection handling while views are rebuilt; running_ and stopRequested_ steer a run.
 * EditScript uses the same window as a plain editor for a single script.
 */
#include "DocumentJSEditorForm.h"

#include "core/base/Messages.h"
#include "core/base/SystemRoutines.h"
#include "core/exec/ExternalPrograms.h"
#include "core/files/TempFiles.h"
#include "core/ui/Dialogs.h"
#include "core/ui/Gauge.h"
#include "core/ui/PDFOperationsOptionsFrm.h"
#include "core/ui/ProgressDialog.h"
#include "core/ui/Prompter.h"
#include "core/ui/RecentFiles.h"
#include "core/ui/UserGuide.h"
#include "core/ui/WindowDriver.h"
#include "core/ui/WindowRoutines.h"
#include "pdf/engine/commit/PdfCommit.h"
#include "pdf/engine/javascript/PdfJavascriptEdit.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/ui/ScriptFormatter.h"

#include <QAction>
#include <QApplication>
#include <QScopeGuard>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QIcon>
#include <QScreen>
#include <QSpacerItem>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

namespace tessivo::docjs {

using namespace pdf::engine;

namespace {

// Category tabs that share the control's width between them, renewed as it
// is resized, so that every category stays in sight; a caption that does
// not fit is shortened and whole in its hint.
class TWidthTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;

protected:
    // Each tab gets an equal share of the parent's width: five tabs in a control 600 pixels wide
    // are 120 each. The share never falls below one pixel, and the tab's own height is kept.
    QSize tabSizeHint(int index) const override
    {
        QSize size = QTabBar::tabSizeHint(index);
        const QWidget* control = parentWidget();
        if (count() > 0 && control)
            size.setWidth(std::max(1, control->width() / count()));
        return size;
    }
    // The minimum equals the normal hint, so the bar cannot insist on the full caption width and
    // push tabs out of sight.
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }
};

class TWidthTabWidget : public QTabWidget {
public:
    explicit TWidthTabWidget(QWidget* parent) : QTabWidget(parent)
    {
        auto* bar = new TWidthTabBar(this);
        bar->setElideMode(Qt::ElideRight);
        bar->setUsesScrollButtons(false);
        bar->setExpanding(true);
        // The bar has to be set before the first tab is added, as QTabWidget requires; the
        // constructor is the one place where that is certain.
        setTabBar(bar);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // The tab sizes depend on this width: setting the icon size marks
        // the bar's layout stale, so that it is made again for the new width.
        tabBar()->setIconSize(tabBar()->iconSize());
        QTabWidget::resizeEvent(event);
    }
};

// Rows carry the event's Id under this role and not a pointer; FindEvent turns the Id back into
// the event.
constexpr int kEventRole = Qt::UserRole;
constexpr int kHelpContext = 3000;
// Recent templates are read and saved under this one key, so both sides must keep using it.
const QString kRecentKey = QStringLiteral("\\Software\\PDFTessivo\\PDFTools\\PDFDocJSEditor\\RecentItems");

// Indexed by the event category, so the order has to follow the category constants.
const char* const kCategoryCaptions[kJSCategoryCount] = {"Document level scripts", "Document JS actions",
                                                         "Page JS actions", "Annotations JS actions",
                                                         "Form fields JS actions"};
// Indexed by the event kind. The first entry is empty because JSEventKindName treats kind 0 as
// having no name. openAddPanel walks through ranges of these kinds, so the order must follow the
// constants.
const char* const kKindNames[kJSEventKindCount] = {
    "",                      "Document opened",      "Document will close",     "Document will save",
    "Document saved",        "Document will print",  "Document printed",        "Page opened",
    "Page closed",           "onKeyStroke",          "onFormat",                "onValidate",
    "onCalculate",           "onMouseClick",         "onMouseUp",               "onMouseDown",
    "onMouseEnter",          "onMouseExit",          "onFocus",                 "onBlur",
    "onContainingPageOpened", "onContainingPageClosed", "onContainingPageShow", "onContainingPageHide"};

// The headings must stay in step with the cells that cellsOf gives for the same category. Form
// fields put the name before the event, annotations the event before the name.
QStringList columnsOf(int category)
{
    switch (category) {
    case jecDocLevel: return {TranslateText(QStringLiteral("Script name"))};
    case jecDocument: return {TranslateText(QStringLiteral("Event"))};
    case jecPage: return {TranslateText(QStringLiteral("Event")), TranslateText(QStringLiteral("Page"))};
    case jecAnnotation: return {TranslateText(QStringLiteral("Event")), TranslateText(QStringLiteral("Name"))};
    default: return {TranslateText(QStringLiteral("Name")), TranslateText(QStringLiteral("Event"))};
    }
}

QStringList cellsOf(const TJSActionEvent* e)
{
    const QString kind = JSEventKindName(e->Kind);
    switch (e->Category) {
    case jecDocLevel: return {e->Name};
    case jecDocument: return {kind};
    case jecPage: return {kind, QString::number(e->Index)};
    case jecAnnotation: return {kind, e->Name};
    default: return {e->Name, kind};
    }
}

// A question with buttons of its own captions: through the prompter (the
// driven answer, else unanswered, reported) when nobody is there to see them.
int askWithCaptions(QWidget* window, const QString& caption, const QString& title, const QString& text, int buttons,
                    const QStringList& captions, int unanswered)
{
    if (TWindowDriver::Unattended())
        return TPrompter(window).Ask(TPromptKind::Warning, caption, title + QLatin1Char('\n') + text, buttons,
                                     unanswered, captions);
    const int answer = TaskMessageDlg(caption, title, text, mtWarning, buttons, captions);
    TWindowDriver::ReportMessage(TPrompter::KindName(TPromptKind::Warning), caption, title + QLatin1Char('\n') + text,
                                 answer);
    return answer;
}

void tell(QWidget* window, TPromptKind kind, const QString& title, const QString& text)
{
    TPrompter(window).Tell(kind, title, text);
}

} // namespace

QString JSCategoryCaption(int category)
{
    return category >= 0 && category < kJSCategoryCount ? TranslateText(QLatin1String(kCategoryCaptions[category]))
                                                        : QString();
}

QString JSEventKindName(int kind)
{
    return kind > 0 && kind < kJSEventKindCount ? TranslateText(QLatin1String(kKindNames[kind])) : QString();
}

// Gives a name that is not in the taken list by adding a number, starting at 1. With "Script" and
// "Script1" taken, an empty wish gives "Script2". A wish that is free is returned unchanged.
QString UniqueScriptName(const QString& wanted, const QStringList& taken)
{
    const QString base = wanted.isEmpty() ? QStringLiteral("Script") : wanted;
    QString name = base;
    for (int n = 1; taken.contains(name); ++n)
        name = base + QString::number(n);
    return name;
}

// Reads a page number counted from 1, spaces around it allowed. " 12 " gives 12, while an empty
// text, "abc", "0" and "-3" all give 1. There is no upper limit here, since the page count is not
// known to this function.
int PageNumberOf(const QString& text)
{
    bool ok = false;
    const int page = text.trimmed().toInt(&ok);
    return ok && page >= 1 ? page : 1;
}

// Builds the controls and connects them, but reads no document: that waits for showEvent, so that
// the window is on screen first. Button1, ScriptName and Editor serve both the document window and
// the plain script editor, which SetEditorOnly sets up afterwards.
TDocumentJSEditorForm::TDocumentJSEditorForm(QWidget* owner) : TForm(owner, QStringLiteral("DocumentJSEditorForm"))
{
    setWindowTitle(TranslateText(QStringLiteral("Document JavaScripts")));
    auto* root = new QVBoxLayout(this);
    auto* splitter = new QSplitter(this);
    splitter->setObjectName(QStringLiteral("Splitter1"));
    root->addWidget(splitter, 1);

    // The event list with its tabs, its toolbar and the add panel.
    auto* options = new QWidget(splitter);
    options->setObjectName(QStringLiteral("OptionsPanel"));
    auto* left = new QVBoxLayout(options);
    left->setContentsMargins(0, 0, 0, 0);
    JSObjectsTypeTabControl = new TWidthTabWidget(options);
    JSObjectsTypeTabControl->setObjectName(QStringLiteral("JSObjectsTypeTabControl"));
    JSObjectsTypeTabControl->setDocumentMode(true);
    // The tab widget is only as high as its bar plus 4 pixels. Its pages are empty; the one tree
    // below it shows the rows of whichever category is chosen.
    JSObjectsTypeTabControl->setMaximumHeight(JSObjectsTypeTabControl->tabBar()->sizeHint().height() + 4);
    left->addWidget(JSObjectsTypeTabControl);
    // The actions of the window, the edit actions among them.
    auto* actlMain = new QObject(this);
    actlMain->setObjectName(QStringLiteral("actlMain"));
    auto* scriptsListToolBar = new QWidget(options);
    scriptsListToolBar->setObjectName(QStringLiteral("ScriptsListToolBar"));
    auto* listBar = new QHBoxLayout(scriptsListToolBar);
    listBar->setContentsMargins(0, 0, 0, 0);
    AddScriptAct = new QAction(TranslateText(QStringLiteral("Add script")), actlMain);
    AddScriptAct->setObjectName(QStringLiteral("AddScriptAct"));
    DeleteSelectedScriptAct = new QAction(TranslateText(QStringLiteral("Delete script")), actlMain);
    DeleteSelectedScriptAct->setObjectName(QStringLiteral("DeleteSelectedScriptAct"));
    NewScriptToolButton = new QToolButton(scriptsListToolBar);
    NewScriptToolButton->setObjectName(QStringLiteral("NewScriptToolButton"));
    NewScriptToolButton->setDefaultAction(AddScriptAct);
    DeleteToolButton = new QToolButton(scriptsListToolBar);
    DeleteToolButton->setObjectName(QStringLiteral("DeleteToolButton"));
    DeleteToolButton->setDefaultAction(DeleteSelectedScriptAct);
    listBar->addWidget(NewScriptToolButton);
    listBar->addWidget(DeleteToolButton);
    listBar->addStretch();
    left->addWidget(scriptsListToolBar);
    JSObjectsTreeView = new QTreeWidget(options);
    JSObjectsTreeView->setObjectName(QStringLiteral("JSObjectsTreeView"));
    JSObjectsTreeView->setRootIsDecorated(false);
    // Names are changed in the ScriptName field, not in the rows, so that commitEditor is the
    // single way for a new name into an event.
    JSObjectsTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    left->addWidget(JSObjectsTreeView, 1);

    AddNewScriptOptionGroupBox = new QGroupBox(TranslateText(QStringLiteral("New script")), options);
    AddNewScriptOptionGroupBox->setObjectName(QStringLiteral("AddNewScriptOptionGroupBox"));
    auto* addLayout = new QVBoxLayout(AddNewScriptOptionGroupBox);
    TriggerTypeLabel = new QLabel(TranslateText(QStringLiteral("Trigger")), AddNewScriptOptionGroupBox);
    TriggerTypeLabel->setObjectName(QStringLiteral("TriggerTypeLabel"));
    MouseTriggerTypeCB = new QComboBox(AddNewScriptOptionGroupBox);
    MouseTriggerTypeCB->setObjectName(QStringLiteral("MouseTriggerTypeCB"));
    NewScriptNameLabel = new QLabel(AddNewScriptOptionGroupBox);
    NewScriptNameLabel->setObjectName(QStringLiteral("NewScriptNameLabel"));
    NewScriptName = new QLineEdit(AddNewScriptOptionGroupBox);
    NewScriptName->setObjectName(QStringLiteral("NewScriptName"));
    AddScriptBtn = new QPushButton(TranslateText(QStringLiteral("Add")), AddNewScriptOptionGroupBox);
    AddScriptBtn->setObjectName(QStringLiteral("AddScriptBtn"));
    CancelAddNewScriptBtn = new QPushButton(TranslateText(QStringLiteral("Cancel")), AddNewScriptOptionGroupBox);
    CancelAddNewScriptBtn->setObjectName(QStringLiteral("CancelAddNewScriptBtn"));
    for (QWidget* w : std::initializer_list<QWidget*>{TriggerTypeLabel, MouseTriggerTypeCB, NewScriptNameLabel,
                                                      NewScriptName})
        addLayout->addWidget(w);
    auto* addButtons = new QHBoxLayout;
    addButtons->addWidget(AddScriptBtn);
    addButtons->addWidget(CancelAddNewScriptBtn);
    addLayout->addLayout(addButtons);
    left->addWidget(AddNewScriptOptionGroupBox);
    AddNewScriptOptionGroupBox->hide();

    OptionsGroupBox = new QGroupBox(TranslateText(QStringLiteral("Options")), options);
    OptionsGroupBox->setObjectName(QStringLiteral("OptionsGroupBox"));
    auto* optLayout = new QVBoxLayout(OptionsGroupBox);
    FileSaveMode = new QComboBox(OptionsGroupBox);
    FileSaveMode->setObjectName(QStringLiteral("FileSaveMode"));
    // The position of each item is its meaning: Run and ApplyConfig go by index 0 for the same
    // file, 1 for a backup and 2 for a folder. A new mode must not shift these.
    FileSaveMode->addItems({TranslateText(QStringLiteral("Save in the same file")),
                            TranslateText(QStringLiteral("Save in the same file, keep a backup")),
                            TranslateText(QStringLiteral("Save into a folder"))});
    auto* modeRow = new QHBoxLayout;
    modeRow->addWidget(FileSaveMode, 1);
    AdditionalOptionsBtn = new QToolButton(OptionsGroupBox);
    AdditionalOptionsBtn->setObjectName(QStringLiteral("AdditionalOptionsBtn"));
    AdditionalOptionsBtn->setText(TranslateText(QStringLiteral("Options")));
    AdditionalOptionsBtn->setToolTip(TranslateText(QStringLiteral("Additional options")));
    modeRow->addWidget(AdditionalOptionsBtn);
    optLayout->addLayout(modeRow);
    auto* templates = new QHBoxLayout;
    TemplateOpen = new QPushButton(TranslateText(QStringLiteral("Load template...")), OptionsGroupBox);
    TemplateOpen->setObjectName(QStringLiteral("TemplateOpen"));
    SaveTemplate = new QPushButton(TranslateText(QStringLiteral("Save template...")), OptionsGroupBox);
    SaveTemplate->setObjectName(QStringLiteral("SaveTemplate"));
    RecentTemplatesBtn = new QToolButton(OptionsGroupBox);
    RecentTemplatesBtn->setObjectName(QStringLiteral("RecentTemplatesBtn"));
    RecentTemplatesBtn->setToolTip(TranslateText(QStringLiteral("Recent templates")));
    RecentTemplatesBtn->setArrowType(Qt::DownArrow);
    RecentTemplatesPopupMenu = new QMenu(RecentTemplatesBtn);
    RecentTemplatesPopupMenu->setObjectName(QStringLiteral("RecentTemplatesPopupMenu"));
    RecentTemplatesBtn->setMenu(RecentTemplatesPopupMenu);
    RecentTemplatesBtn->setPopupMode(QToolButton::InstantPopup);
    templates->addWidget(TemplateOpen);
    templates->addWidget(RecentTemplatesBtn);
    templates->addWidget(SaveTemplate);
    optLayout->addLayout(templates);
    left->addWidget(OptionsGroupBox);

    // The code editor with the script's name.
    auto* editorPanel = new QWidget(splitter);
    editorPanel->setObjectName(QStringLiteral("EditorPanel"));
    auto* right = new QVBoxLayout(editorPanel);
    right->setContentsMargins(0, 0, 0, 0);
    ScriptName = new QLineEdit(editorPanel);
    ScriptName->setObjectName(QStringLiteral("ScriptName"));
    ScriptName->setPlaceholderText(TranslateText(QStringLiteral("Script name")));
    ScriptNameLabel = new QLabel(TranslateText(QStringLiteral("Script name")), editorPanel);
    ScriptNameLabel->setObjectName(QStringLiteral("ScriptNameLabel"));
    ScriptNameLabel->setBuddy(ScriptName);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(ScriptNameLabel);
    nameRow->addWidget(ScriptName, 1);
    right->addLayout(nameRow);
    ToolBar1 = new QWidget(editorPanel);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    auto* toolBar = new QHBoxLayout(ToolBar1);
    toolBar->setContentsMargins(0, 0, 0, 0);
    toolBar->setSpacing(1);
    right->addWidget(ToolBar1);
    FormatcodeBtn = new QPushButton(TranslateText(QStringLiteral("Format code")), ToolBar1);
    FormatcodeBtn->setObjectName(QStringLiteral("FormatcodeBtn"));
    FormatCodeAct = new QAction(FormatcodeBtn->text(), actlMain);
    FormatCodeAct->setObjectName(QStringLiteral("FormatCodeAct"));
    // Without a beautifier file both the action and its button are switched off, and the hint
    // names the package that would bring it.
    if (scripting::TScriptFormatter::BeautifierFile().isEmpty()) {
        FormatCodeAct->setEnabled(false);
        FormatcodeBtn->setEnabled(false);
        FormatcodeBtn->setToolTip(TranslateText(QStringLiteral("Code formatting needs the package %1"))
                                      .arg(scripting::TScriptFormatter::BeautifierPackage()));
    }
    // The button goes through the action, so there is one path to FormatCode, and a disabled
    // action blocks it.
    connect(FormatcodeBtn, &QPushButton::clicked, FormatCodeAct, &QAction::trigger);
    connect(FormatCodeAct, &QAction::triggered, this, [this] { FormatCode(); });
    AddToRepositoryBtn = new QPushButton(TranslateText(QStringLiteral("Add to repository")), ToolBar1);
    AddToRepositoryBtn->setObjectName(QStringLiteral("AddToRepositoryBtn"));
    // The repository controls stay hidden until SetRepository is given a list.
    AddToRepositoryBtn->hide();
    RepositoryBtn = new QToolButton(ToolBar1);
    RepositoryBtn->setObjectName(QStringLiteral("RepositoryBtn"));
    RepositoryBtn->setText(TranslateText(QStringLiteral("Repository")));
    RepositoryBtn->setToolTip(TranslateText(QStringLiteral("Scripts of the repository")));
    RepositoryBtn->setArrowType(Qt::DownArrow);
    RepositoryBtn->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    RepositoryBtn->hide();
    // The repository's scripts in a borderless list that pops up under its
    // button and goes when it loses the focus.
    RepositoryPopup = new QFrame(this, Qt::Popup);
    RepositoryPopup->setObjectName(QStringLiteral("RepositoryPopup"));
    RepositoryPopup->setFrameShape(QFrame::NoFrame);
    auto* popupLayout = new QVBoxLayout(RepositoryPopup);
    popupLayout->setContentsMargins(0, 0, 0, 0);
    JSMRUListListBox = new QListWidget(RepositoryPopup);
    JSMRUListListBox->setObjectName(QStringLiteral("JSMRUListListBox"));
    popupLayout->addWidget(JSMRUListListBox);
    RepositoryPopup->resize(272, 200);
    connect(RepositoryBtn, &QToolButton::clicked, this, [this] { ShowRepositoryList(); });
    connect(AddToRepositoryBtn, &QPushButton::clicked, this, [this] { AddToRepository(); });
    // A row's number is also the script's index in the repository, because fillRepositoryList adds
    // the names in that order. The range is checked again here, as the repository can be absent or
    // shorter than the list. The chosen index is remembered for the caller of EditScript.
    connect(JSMRUListListBox, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        const int index = JSMRUListListBox->row(item);
        if (!repository_ || index < 0 || index >= repository_->Count())
            return;
        const TActiveScript* script = repository_->GetScript(index);
        Editor->SetDrivenText(script->code);
        ScriptName->setText(script->name);
        repositoryIndex_ = index;
        RepositoryPopup->hide();
        Editor->setFocus();
    });
    // The filter lets the Delete key remove a script from the repository while this list has the
    // focus.
    JSMRUListListBox->installEventFilter(this);
    IncompleteLabel = new QLabel(editorPanel);
    IncompleteLabel->setObjectName(QStringLiteral("IncompleteLabel"));
    IncompleteLabel->setWordWrap(true);
    IncompleteLabel->hide();
    right->addWidget(IncompleteLabel);
    Editor = new scripting::TCodeEditor(editorPanel);
    Editor->setObjectName(QStringLiteral("Editor"));
    Editor->UseJavaScript();
    // There is nothing to type into until loadEvent or SetEditorOnly brings a script.
    Editor->setEnabled(false);
    right->addWidget(Editor, 1);
    auto* popup = new QMenu(this);
    popup->setObjectName(QStringLiteral("EditorPopMnu"));
    // Makes one action that serves three places: the editor's shortcut, its context menu and,
    // further down, a toolbar button. Its enabled state therefore has to be set once only, in
    // updateEditActions.
    auto editAction = [&](QAction*& slot, const char* name, const char* caption, QKeySequence::StandardKey key,
                          auto run) {
        slot = new QAction(TranslateText(QLatin1String(caption)), actlMain);
        slot->setObjectName(QLatin1String(name));
        slot->setShortcut(key);
        // The shortcut works only while the editor has the focus. Otherwise Delete or Ctrl+C
        // pressed in the script list or in a name field would act on the code.
        slot->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(slot, &QAction::triggered, this, run);
        popup->addAction(slot);
        Editor->addAction(slot);
    };
    editAction(lmiEditUndo, "lmiEditUndo", "Undo", QKeySequence::Undo, [this] { Editor->undo(); });
    editAction(lmiEditRedo, "lmiEditRedo", "Redo", QKeySequence::Redo, [this] { Editor->redo(); });
    editAction(lmiEditCut, "lmiEditCut", "Cut", QKeySequence::Cut, [this] { Editor->cut(); });
    editAction(lmiEditCopy, "lmiEditCopy", "Copy", QKeySequence::Copy, [this] { Editor->copy(); });
    editAction(lmiEditPaste, "lmiEditPaste", "Paste", QKeySequence::Paste, [this] { Editor->paste(); });
    editAction(lmiEditDelete, "lmiEditDelete", "Delete", QKeySequence::Delete,
               [this] { Editor->removeSelectedText(); });
    editAction(lmiEditSelectAll, "lmiEditSelectAll", "Select all", QKeySequence::SelectAll,
               [this] { Editor->selectAll(); });
    // The toolbar: the edit actions, then formatting and the repository.
    const std::pair<QAction*, const char*> editButtons[] = {
        {lmiEditUndo, "edit-undo"},   {lmiEditRedo, "edit-redo"},   {nullptr, nullptr},
        {lmiEditCut, "edit-cut"},     {lmiEditCopy, "edit-copy"},   {lmiEditPaste, "edit-paste"},
        {lmiEditDelete, "edit-delete"}, {lmiEditSelectAll, "edit-select-all"}, {nullptr, nullptr}};
    for (const auto& [action, icon] : editButtons) {
        // An empty entry in the table stands for a gap between groups of buttons.
        if (!action) {
            toolBar->addSpacing(6);
            continue;
        }
        // A hint for every button: its caption where it has none of its own.
        if (action->toolTip().isEmpty())
            action->setToolTip(action->text());
        action->setIcon(QIcon::fromTheme(QLatin1String(icon)));
        auto* button = new QToolButton(ToolBar1);
        button->setObjectName(QStringLiteral("ToolButton_") + action->objectName());
        button->setDefaultAction(action);
        // A desktop theme may lack one of these icons; the button then shows its caption and is
        // not left blank.
        button->setToolButtonStyle(action->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
        button->setAutoRaise(true);
        toolBar->addWidget(button);
    }
    toolBar->addWidget(FormatcodeBtn);
    toolBar->addWidget(AddToRepositoryBtn);
    toolBar->addWidget(RepositoryBtn);
    toolBar->addStretch(1);
    Editor->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Editor, &QWidget::customContextMenuRequested, this,
            [this, popup](const QPoint& at) { popup->popup(Editor->mapToGlobal(at)); });
    // Undo and redo change with the text; cut and copy with the selection.
    connect(Editor, &QsciScintilla::copyAvailable, this, [this] { updateEditActions(); });
    connect(Editor, &QsciScintilla::textChanged, this, [this] { updateEditActions(); });
    connect(Editor, &QsciScintilla::selectionChanged, this, [this] { updateEditActions(); });
    // Whether Paste is possible can change without any edit here, when another program fills the
    // clipboard.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { updateEditActions(); });
    splitter->setStretchFactor(1, 1);

    // The run row.
    auto* bottom = new QHBoxLayout;
    Label3 = new QLabel(this);
    Label3->setObjectName(QStringLiteral("Label3"));
    ProgressBar1 = new TGauge(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->hide();
    Button1 = new QPushButton(TranslateText(QStringLiteral("Run")), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    // Push buttons in a dialog are auto-default, so Enter in a line edit could press them. These
    // three are taken out of that, so that Enter in a name field does not start a run.
    Button1->setAutoDefault(false);
    PreviewBtn = new QPushButton(TranslateText(QStringLiteral("Preview")), this);
    PreviewBtn->setObjectName(QStringLiteral("PreviewBtn"));
    PreviewBtn->setAutoDefault(false);
    CancelBtn = new QPushButton(TranslateText(QStringLiteral("Close")), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setAutoDefault(false);
    // The progress and the file's name end 3 pixels left of the buttons
    // (of CancelBtn while a run hides the others); the buttons stand 5
    // pixels apart and 5 from the right edge.
    bottom->setSpacing(0);
    bottom->addWidget(Label3, 1);
    bottom->addWidget(ProgressBar1, 1);
    // Kept as a member because RescaleForm changes its width with the monitor's scale.
    bottomGap_ = new QSpacerItem(3, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    bottom->addSpacerItem(bottomGap_);
    buttonRow_ = new QHBoxLayout;
    buttonRow_->setSpacing(5);
    buttonRow_->addWidget(PreviewBtn);
    buttonRow_->addWidget(Button1);
    buttonRow_->addWidget(CancelBtn);
    bottom->addLayout(buttonRow_);
    bottom->setContentsMargins(0, 0, 5, 0);
    root->addLayout(bottom);

    // Switching tabs commits the open script and refills the tree. While buildTabs adds and
    // removes tabs this signal fires as well, and loading_ makes showCategory ignore it.
    connect(JSObjectsTypeTabControl, &QTabWidget::currentChanged, this, [this] { showCategory(); });
    // Clearing and refilling the tree moves the current item too, so the handler stays quiet while
    // loading_ is set. When no item is left the row is -1, which empties the editor.
    connect(JSObjectsTreeView, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (!loading_)
            SelectRow(item ? JSObjectsTreeView->indexOfTopLevelItem(item) : -1);
    });
    connect(AddScriptAct, &QAction::triggered, this, [this] { openAddPanel(); });
    connect(DeleteSelectedScriptAct, &QAction::triggered, this, [this] { DeleteSelected(); });
    connect(AddScriptBtn, &QPushButton::clicked, this, [this] { AddScript(); });
    connect(NewScriptName, &QLineEdit::returnPressed, this, [this] { AddScript(); });
    connect(CancelAddNewScriptBtn, &QPushButton::clicked, this, [this] { closeAddPanel(); });
    // Every keystroke is compared with the stored script, so Run becomes available with the first
    // change and goes away again when the text is typed back to what it was.
    connect(Editor, &QsciScintilla::textChanged, this, [this] { updateRunButtons(); });
    connect(ScriptName, &QLineEdit::textChanged, this, [this] { updateRunButtons(); });
    connect(TemplateOpen, &QPushButton::clicked, this, [this] { openTemplate(); });
    connect(SaveTemplate, &QPushButton::clicked, this, [this] { saveTemplate(); });
    // In the plain editor this is the OK button and closes the window; otherwise it starts
    // writing.
    connect(Button1, &QPushButton::clicked, this, [this] {
        if (editorOnly_)
            accept();
        else
            Run(false);
    });
    connect(PreviewBtn, &QPushButton::clicked, this, [this] { Run(true); });
    connect(AdditionalOptionsBtn, &QToolButton::clicked, this, [this] { ShowAdditionalOptions(); });
    // During a run the button only asks for a stop. Closing at once would take the window away
    // from under the loop in Run.
    connect(CancelBtn, &QPushButton::clicked, this, [this] {
        if (running_)
            stopRequested_ = true;
        else
            reject();
    });
    helpContext_ = kHelpContext;
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    // 90 % of the monitor's width and 80 % of its height.
    if (const QScreen* monitor = screen())
        resize(monitor->availableGeometry().width() * 9 / 10, monitor->availableGeometry().height() * 8 / 10);
    else
        resize(900, 600);
    LoadForm();
}

TDocumentJSEditorForm::~TDocumentJSEditorForm() = default;

// Called before the window is shown, since changing a window flag hides a window already on
// screen. EditScript does not call it: its window belongs to an owner.
void TDocumentJSEditorForm::PrepareToolWindow()
{
    // The program's own window: centred on the screen, minimisable, and
    // named after it in the task bar.
    SetFormPosition(this, poScreenCenter);
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("PDF-Tessivo - ") + windowTitle());
}

QString TDocumentJSEditorForm::editorText() const
{
    // Every character the script holds, line separators (U+2028) and
    // no-break spaces as they are.
    return Editor->text();
}

void TDocumentJSEditorForm::LogLine(const QString& line)
{
    // A job from the command line says it where it was started; the run's
    // log keeps every line for the report of the window's close.
    if (consoleAttached_) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    }
    // Lines end in CR LF here, and done() splits the log at the same mark.
    errorLog_ += line + QStringLiteral("\r\n");
}

// Takes the settings of a job over into the window. It gives false only for a template file that
// does not exist, and then returns before the folder, the save mode and the files are set.
bool TDocumentJSEditorForm::ApplyConfig(const TDocumentJSCfg& cfg)
{
    consoleAttached_ = AttachParentConsole();
    if (!cfg.TemplateFile.isEmpty()) {
        if (!QFileInfo(cfg.TemplateFile).isFile()) {
            LogLine(TranslateText(QStringLiteral("Template file not found")));
            return false;
        }
        templateFile_ = cfg.TemplateFile;
        // Only noted here; initialLoad reads the template, in place of the scripts of the file.
        loadTemplate_ = true;
        TemplateOpen->setText(QFileInfo(cfg.TemplateFile).fileName());
    }
    if (!cfg.OutputFolder.isEmpty()) {
        // Run joins folder and file name directly, so the folder must end in a slash: "/out"
        // becomes "/out/", and "a.pdf" then goes to "/out/a.pdf".
        outputFolder_ = cfg.OutputFolder.endsWith('/') ? cfg.OutputFolder : cfg.OutputFolder + '/';
        // An output folder takes precedence over the wish for a backup, which is looked at only
        // when no folder is given.
        FileSaveMode->setCurrentIndex(2);
    } else {
        FileSaveMode->setCurrentIndex(cfg.CreateBackup ? 1 : 0);
    }
    keepFileTimes_ = cfg.KeepTimestamps != 0;
    files_ = cfg.Files;
    return true;
}

// Turns the window into an editor for one script. There are no files and no current event in this
// mode, so commitEditor does nothing and the caller reads the text from the editor after the
// window closes.
void TDocumentJSEditorForm::SetEditorOnly(const QString& script, const QString& name)
{
    editorOnly_ = true;
    files_.clear();
    findChild<QWidget*>(QStringLiteral("OptionsPanel"))->hide();
    PreviewBtn->hide();
    Button1->setText(TranslateText(QStringLiteral("OK")));
    // Has to be enabled by hand: updateRunButtons leaves the buttons alone in this mode.
    Button1->setEnabled(true);
    CancelBtn->setText(TranslateText(QStringLiteral("Cancel")));
    Editor->LoadText(script);
    Editor->setEnabled(true);
    ScriptName->setText(name);
    ScriptName->setEnabled(true);
    updateEditActions();
}

// Connects the window with a repository, or disconnects it when given null, which also hides both
// buttons. The list is edited in place and not copied. An index outside it counts as no script,
// -1.
void TDocumentJSEditorForm::SetRepository(TActiveScriptsList* repository, int index)
{
    repository_ = repository;
    repositoryIndex_ = repository && index >= 0 && index < repository->Count() ? index : -1;
    AddToRepositoryBtn->setVisible(repository != nullptr);
    RepositoryBtn->setVisible(repository != nullptr);
    fillRepositoryList();
}

void TDocumentJSEditorForm::fillRepositoryList()
{
    JSMRUListListBox->clear();
    if (!repository_)
        return;
    for (int i = 0; i < repository_->Count(); ++i)
        JSMRUListListBox->addItem(repository_->GetScript(i)->name);
    // An index of -1 leaves no row selected.
    JSMRUListListBox->setCurrentRow(repositoryIndex_);
}

// Asks for a name until one is free or the replacement of an existing script is agreed to. An
// empty name ends it with nothing added. A refused replacement asks again with the refused name
// proposed, so that it can be altered.
void TDocumentJSEditorForm::AddToRepository()
{
    if (!repository_)
        return;
    TPrompter prompter(this);
    QString proposed = ScriptName->text();
    for (;;) {
        const QString name = prompter.AskText(TranslateText(QStringLiteral("Add script to repository")),
                                              TranslateText(QStringLiteral("Name for this script")), proposed);
        if (name.isEmpty())
            return;
        const int existing = repository_->IndexOfName(name);
        if (existing < 0) {
            repositoryIndex_ = repository_->AddScript(name, QStringLiteral("PDFScript"), editorText());
            break;
        }
        if (prompter.Ask(TPromptKind::Warning, TranslateText(QStringLiteral("Warning")),
                         TranslateText(QStringLiteral("A script named \"%1\" already exists. Do you want to replace it?"))
                             .arg(name),
                         mbYes | mbNo)
            == mrYes) {
            // The code is changed directly in the script, which the list cannot notice, so
            // MarkModified has to follow.
            repository_->GetScript(existing)->code = editorText();
            repository_->MarkModified();
            repositoryIndex_ = existing;
            break;
        }
        proposed = name;
    }
    fillRepositoryList();
}

// Deletes the selected script after a question and keeps repositoryIndex_ pointing at the same
// script as before, or at none if that one was deleted.
void TDocumentJSEditorForm::DeleteFromRepository()
{
    const int index = JSMRUListListBox->currentRow();
    if (!repository_ || index < 0 || index >= repository_->Count())
        return;
    // The question takes the focus the pop-up list would close on; the list
    // comes back once it is answered.
    const bool popped = RepositoryPopup->isVisible();
    RepositoryPopup->hide();
    // The guard runs on every way out from here, so the list returns after a No as well as after a
    // deletion.
    const auto showAgain = qScopeGuard([&] {
        if (popped)
            ShowRepositoryList();
    });
    if (TPrompter(this).Ask(TPromptKind::Confirm, TranslateText(QStringLiteral("Delete script")),
                            TranslateText(QStringLiteral("Are you sure you want to permanently delete this script?")),
                            mbYes | mbNo)
        != mrYes)
        return;
    repository_->Delete(index);
    // Scripts behind the deleted one move up by one: with index 5 remembered, deleting 2 leaves it
    // at 4.
    if (repositoryIndex_ == index)
        repositoryIndex_ = -1;
    else if (repositoryIndex_ > index)
        --repositoryIndex_;
    // fillRepositoryList selects the row in repositoryIndex_, so the member is lent for a moment
    // to the row near the deletion and then restored. Deleting the last of three selects min(2, 1)
    // = 1; deleting the only script gives -1, no row.
    const int keep = repositoryIndex_;
    repositoryIndex_ = std::min(index, repository_->Count() - 1);
    fillRepositoryList();
    repositoryIndex_ = keep;
}

// Takes the Delete key from the repository list and reports it as handled, so the list does not
// see it; everything else goes on as usual.
bool TDocumentJSEditorForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == JSMRUListListBox && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        DeleteFromRepository();
        return true;
    }
    return TForm::eventFilter(watched, event);
}

bool TDocumentJSEditorForm::event(QEvent* event)
{
    if (OpensGuideOnHelpButton(this, event, [this] { ShowUserGuide(this, helpContext_); }))
        return true;
    return TForm::event(event);
}

// The list is filled again at each opening, so it shows what was added or deleted since. It is
// placed under the button, moved into the work area if needed, then shown, and given the focus so
// that the keyboard works in it at once.
void TDocumentJSEditorForm::ShowRepositoryList()
{
    if (!repository_)
        return;
    fillRepositoryList();
    RepositoryPopup->move(RepositoryBtn->mapToGlobal(QPoint(0, RepositoryBtn->height())));
    KeepControlOnWorkArea(RepositoryPopup);
    RepositoryPopup->show();
    JSMRUListListBox->setFocus();
}

void TDocumentJSEditorForm::ShowAdditionalOptions()
{
    // The operation options drop-down with only what this window has of
    // them: keeping the files' times.
    ShowFileDatesOptions(this, AdditionalOptionsBtn, keepFileTimes_, helpContext_,
                         [this](bool keep) { keepFileTimes_ = keep; });
}

// Sets the sizes that depend on the monitor's scale; factor is applied to each pixel value through
// ScaleByFactor. showEvent triggers it through SendRescale.
void TDocumentJSEditorForm::RescaleForm(double factor)
{
    // Toolbar buttons large enough to hit.
    const QSize least(ScaleByFactor(31, true, factor), ScaleByFactor(25, true, factor));
    for (QToolButton* b : ToolBar1->findChildren<QToolButton*>())
        b->setMinimumSize(least);
    NewScriptToolButton->setMinimumSize(least);
    DeleteToolButton->setMinimumSize(least);
    // The run buttons share one width: the widest caption they show, and
    // never less than the style needs to draw a caption whole.
    const QFontMetrics metrics(Button1->font());
    int width = 0;
    // Both "Close" and "Cancel" are measured, because CancelBtn changes between them when a run
    // starts and ends. The shared width is fixed, so a caption left out here could be cut off
    // later.
    for (const QString& caption : {Button1->text(), PreviewBtn->text(), TranslateText(QStringLiteral("Close")),
                                   TranslateText(QStringLiteral("Cancel"))})
        width = std::max(width, metrics.horizontalAdvance(caption));
    width += ScaleByFactor(10, true, factor);
    for (QPushButton* b : {Button1, PreviewBtn, CancelBtn})
        width = std::max(width, b->minimumSizeHint().width());
    for (QPushButton* b : {Button1, PreviewBtn, CancelBtn})
        b->setFixedWidth(width);
    buttonRow_->setSpacing(ScaleByFactor(5, true, factor));
    // The button row is nested in the bottom row, which is its parent in the layout tree and holds
    // the margin to the window's edge.
    if (auto* row = qobject_cast<QHBoxLayout*>(buttonRow_->parent()))
        row->setContentsMargins(0, 0, ScaleByFactor(5, true, factor), 0);
    bottomGap_->changeSize(ScaleByFactor(3, true, factor), 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    RepositoryPopup->resize(ScaleByFactor(272, true, factor), ScaleByFactor(200, true, factor));
    // A spacer that changes its size inside a layout does not announce it; the layout has to be
    // told to measure again.
    if (QLayout* l = layout())
        l->invalidate();
}

void TDocumentJSEditorForm::SetFiles(const QStringList& files) { files_ = files; }

// Starts the loading when the program shows the window. A spontaneous show, such as a restore from
// the task bar, must not read the document again, as that would replace the edits.
void TDocumentJSEditorForm::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    if (event->spontaneous())
        return;
    // The layout for the monitor's scale, once the window is on it.
    SendRescale(this, 0, ScaleFactor());
    // The plain editor already has its script, so it is ready at once and reads no file.
    if (editorOnly_) {
        Editor->setFocus();
        if (TWindowDriver::Active() || TWindowDriver::Unattended())
            TWindowDriver::Shown(this, QStringLiteral("JSEditor"), [this] { return DriverDetails(); });
        return;
    }
    // The event list beside the editor sets the least width through the
    // layout: it is only there with files.
    setEnabled(false);
    setProperty("busy", true);
    // Stays set until initialLoad is through, so that signals of tabs and tree do not act on a
    // half-filled list.
    loading_ = true;
    if (!files_.isEmpty())
        loadRecentTemplates();
    // The window shows first; the read runs from the event loop.
    QTimer::singleShot(0, this, [this] {
        initialLoad();
        if (TWindowDriver::Active() || TWindowDriver::Unattended())
            TWindowDriver::Shown(this, QStringLiteral("DocJS"), [this] { return DriverDetails(); });
    });
}

// Fills events_ from the template if the job named one, otherwise from the file if there is
// exactly one. With several files nothing is read: the list starts empty, and what is added goes
// into each of them. Afterwards it builds the tabs and unlocks the window.
void TDocumentJSEditorForm::initialLoad()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (loadTemplate_) {
        TJSTemplateError error;
        if (!events_.LoadFromFile(templateFile_, &error))
            tell(this, TPromptKind::Error, TranslateText(QStringLiteral("Error")), error.Message);
    } else if (files_.size() == 1) {
        // The read shows its stage in a progress window whose Cancel ends
        // it; what was read by then is listed, and never written back.
        TProgressDialog progress(this);
        progress.SetTitle(TranslateText(QStringLiteral("Getting document JavaScripts")));
        progress.SetTextLine1(files_.first());
        progress.Execute();
        // Points at a dialog on the stack, so it is cleared again below before the dialog goes;
        // the callback checks it for that reason.
        readProgress_ = &progress;
        TDocOpenParams params;
        params.Owner = this;
        params.Scope = 3;
        params.KeepSecondButton = 1;
        TPDFJavascriptEdit edit(params);
        edit.OnProgress = [this](int32_t max, int32_t pos, bool& cancel, const TUpdateProgressInfo& info) {
            if (!readProgress_)
                return;
            if (const QString* phase = std::get_if<QString>(&info))
                readProgress_->SetTextLine2(TranslateText(*phase));
            // The maximum is kept at 1 or more and the position within it: a report of max 0 and
            // position 3 shows as 1 of 1.
            readProgress_->SetMax(std::max(max, 1));
            readProgress_->SetPosition(std::min(pos, std::max(max, 1)));
            TWindowDriver::ReportProgress(this, QStringLiteral("ProgressDialog"), pos, max);
            cancel = readProgress_->HasUserCancelled();
        };
        // A result of 0 alone is no failure, since a document may have no scripts; only an error
        // text with it is reported.
        if (edit.ReadScripts(files_.first(), events_) == 0 && !edit.LastError.isEmpty())
            tell(this, TPromptKind::Error, TranslateText(QStringLiteral("Error")),
                 QFileInfo(files_.first()).fileName() + QStringLiteral(": ") + edit.LastError);
        // A password typed for the read serves the write of the same file;
        // it stays in memory and goes with the window.
        readPassword_ = edit.OpenedWithPassword;
        readProgress_ = nullptr;
    }
    if (!events_.Complete) {
        // A list that lacks events of the document must not be written back
        // over it.
        IncompleteLabel->setText(TranslateText(QStringLiteral("Not every script of the document could be read: %1"))
                                     .arg(events_.Incomplete));
        IncompleteLabel->show();
    }
    QApplication::restoreOverrideCursor();
    // Must be off before buildTabs ends, as showCategory returns at once while it is set.
    // buildTabs sets and clears it again for its own work.
    loading_ = false;
    buildTabs();
    setEnabled(true);
    setProperty("busy", false);
    // A password question or a long read may have put another window on top.
    raise();
    activateWindow();
    CancelBtn->setFocus();
    updateRunButtons();
}

// Gives the events of a category in stored order, which is also the order of the tree's rows;
// AddScript relies on that to find the row of a new event. A category out of range, such as -1 for
// no tab, gives an empty list. The pointers still belong to events_.
QList<TJSActionEvent*> TDocumentJSEditorForm::rowsOf(int category) const
{
    QList<TJSActionEvent*> rows;
    if (category >= 0 && category < kJSCategoryCount)
        for (TJSActionEvent* e : events_.Categories[size_t(category)].Items)
            rows << e;
    return rows;
}

// A tab's position says nothing about its category, as some categories may have no tab. The
// category is kept as a property of the page, and -1 means that it has no tab now.
int TDocumentJSEditorForm::TabOfCategory(int category) const
{
    for (int i = 0; i < JSObjectsTypeTabControl->count(); ++i)
        if (JSObjectsTypeTabControl->widget(i)->property("category").toInt() == category)
            return i;
    return -1;
}

int TDocumentJSEditorForm::CurrentCategory() const
{
    const QWidget* page = JSObjectsTypeTabControl->currentWidget();
    return page ? page->property("category").toInt() : -1;
}

// Makes the tabs anew from events_. The caller must have committed the editor, because current_ is
// dropped here without saving its text.
void TDocumentJSEditorForm::buildTabs()
{
    loading_ = true;
    current_ = nullptr;
    while (JSObjectsTypeTabControl->count() > 0) {
        QWidget* page = JSObjectsTypeTabControl->widget(0);
        // removeTab takes the page out but leaves the widget alive, hence the delete.
        JSObjectsTypeTabControl->removeTab(0);
        delete page;
    }
    int select = -1;
    // Runs from the last category to the first, so document level scripts end up as the last tab.
    // Annotations and form fields get a tab only when they have events, as nothing can be added to
    // them here. Each category with events overwrites select, so the lowest one wins: with page
    // and form field events the tabs are fields, page, document, document level, and page at index
    // 1 is chosen.
    for (int c = kJSCategoryCount - 1; c >= 0; --c) {
        const int count = int(events_.Categories[size_t(c)].Items.size());
        if (count == 0 && c >= jecAnnotation)
            continue;
        auto* page = new QWidget;
        page->setProperty("category", c);
        const int tab = JSObjectsTypeTabControl->addTab(
            page, count ? JSCategoryCaption(c) + QStringLiteral(" (%1)").arg(count) : JSCategoryCaption(c));
        JSObjectsTypeTabControl->setTabToolTip(tab, JSObjectsTypeTabControl->tabText(tab));
        if (count)
            select = tab;
    }
    loading_ = false;
    const int tab = select >= 0 ? select : JSObjectsTypeTabControl->count() - 1;
    // QTabWidget sends no signal when the index stays the same, so the category is shown by hand
    // in that case; otherwise the change of tab does it.
    if (JSObjectsTypeTabControl->currentIndex() == tab)
        showCategory();
    else
        JSObjectsTypeTabControl->setCurrentIndex(tab);
}

// Changes the count in the caption only. The tab itself stays even when its last event is deleted,
// until buildTabs runs again.
void TDocumentJSEditorForm::renewTabCaption()
{
    const int c = CurrentCategory();
    if (c < 0)
        return;
    const int count = int(events_.Categories[size_t(c)].Items.size());
    const int tab = JSObjectsTypeTabControl->currentIndex();
    JSObjectsTypeTabControl->setTabText(tab, count ? JSCategoryCaption(c) + QStringLiteral(" (%1)").arg(count)
                                                   : JSCategoryCaption(c));
    JSObjectsTypeTabControl->setTabToolTip(tab, JSObjectsTypeTabControl->tabText(tab));
}

void TDocumentJSEditorForm::showCategory()
{
    if (loading_)
        return;
    // Has to come before the tree is cleared: the editor still holds a script of the category
    // being left, and a changed name is also written into its row.
    commitEditor();
    current_ = nullptr;
    const int c = CurrentCategory();
    loading_ = true;
    JSObjectsTreeView->clear();
    const QStringList columns = columnsOf(c);
    JSObjectsTreeView->setColumnCount(int(columns.size()));
    JSObjectsTreeView->setHeaderLabels(columns);
    JSObjectsTreeView->setProperty("columnNames", columns);
    JSObjectsTreeView->header()->resizeSection(0, 150);
    for (TJSActionEvent* e : rowsOf(c)) {
        auto* item = new QTreeWidgetItem(JSObjectsTreeView, cellsOf(e));
        item->setData(0, kEventRole, e->Id);
    }
    loading_ = false;
    closeAddPanel();
    // New scripts can be made for the document level, the document and its pages; events of
    // annotations and fields can be edited and deleted but not added.
    AddScriptAct->setEnabled(c >= jecDocLevel && c <= jecPage);
    // loading_ is off again, so choosing the first row runs SelectRow through the signal and loads
    // its script. A category without rows sends no such signal, so the editor is emptied directly.
    if (JSObjectsTreeView->topLevelItemCount() > 0)
        JSObjectsTreeView->setCurrentItem(JSObjectsTreeView->topLevelItem(0));
    else
        loadEvent(nullptr);
    DeleteSelectedScriptAct->setEnabled(JSObjectsTreeView->topLevelItemCount() > 0);
    updateRunButtons();
}

TJSActionEvent* TDocumentJSEditorForm::selectedEvent() const
{
    const QTreeWidgetItem* item = JSObjectsTreeView->currentItem();
    return item ? events_.FindEvent(item->data(0, kEventRole).toInt()) : nullptr;
}

// Moves the editor's text and name into current_. It does nothing without a current event, and
// text that was not changed is not stored, so merely looking at scripts raises no question about
// shared ones.
void TDocumentJSEditorForm::commitEditor()
{
    TJSActionEvent* e = current_;
    if (!e)
        return;
    const bool nameChanged = e->Category == jecDocLevel && ScriptName->text() != e->Name;
    if (editorText() != e->GetScript()) {
        // A script can be shared in two ways: several events use the same action, or the action's
        // script object has more than one reference. Either way a change would show in other
        // places too.
        const bool shared = events_.SharedCount(e->Action) > 1
                            || (e->Action && e->Action->JSObject && e->Action->JSObject->RefCount > 1);
        if (shared) {
            const int answer = askWithCaptions(
                this, TranslateText(QStringLiteral("Warning")),
                TranslateText(QStringLiteral("This script is used multiple times in the document")),
                TranslateText(QStringLiteral("Apply changes to all or make it independent")), mbYes | mbNo,
                {TranslateText(QStringLiteral("To all")), TranslateText(QStringLiteral("Make it independent"))},
                // Without a person the edit goes where the document shares
                // the script: its places stay as the document has them.
                mrYes);
            // The event is given its own copy before the new text is set, so the other places keep
            // the old one. With any other answer SetScript below changes the shared script.
            if (answer == mrNo)
                events_.UnshareScript(e);
        }
        e->SetScript(editorText());
    }
    // An emptied name is not taken over; the event keeps the one it had.
    if (nameChanged && !ScriptName->text().isEmpty()) {
        e->Name = ScriptName->text();
        // The row is looked up by Id, because the tree's current row may already be the next one
        // when a click brought us here.
        for (int i = 0; i < JSObjectsTreeView->topLevelItemCount(); ++i)
            if (QTreeWidgetItem* item = JSObjectsTreeView->topLevelItem(i); item->data(0, kEventRole).toInt() == e->Id)
                item->setText(0, e->Name);
    }
}

// Shows an event in the editor, or empties and disables it for null. It does not save what was
// there before, so commitEditor has to run first.
void TDocumentJSEditorForm::loadEvent(TJSActionEvent* event)
{
    // Set before any field is filled: setting ScriptName runs updateRunButtons, which compares the
    // fields with current_.
    current_ = event;
    // Without the block, loading a text would look like typing and run the button updates in the
    // middle of the switch. The edit actions are therefore renewed by hand at the end.
    const QSignalBlocker block(Editor);
    if (!event) {
        Editor->LoadText(QString());
        ScriptName->clear();
        Editor->setEnabled(false);
        ScriptName->setEnabled(false);
        updateEditActions();
        return;
    }
    Editor->LoadText(event->GetScript());
    ScriptName->setText(event->Name);
    Editor->setEnabled(true);
    // Only document level scripts have a name that can be changed here; for other events the field
    // just shows it.
    ScriptName->setEnabled(event->Category == jecDocLevel);
    updateEditActions();
}

// Saves the open script, then shows the one in the given row. It is called by the tree's signal
// and directly by code. A row that does not exist, such as -1, empties the editor.
void TDocumentJSEditorForm::SelectRow(int row)
{
    commitEditor();
    QTreeWidgetItem* item = JSObjectsTreeView->topLevelItem(row);
    // When code chose the row the tree has to follow; loading_ keeps the resulting signal from
    // calling this method a second time.
    if (item && JSObjectsTreeView->currentItem() != item) {
        loading_ = true;
        JSObjectsTreeView->setCurrentItem(item);
        loading_ = false;
    }
    loadEvent(item ? events_.FindEvent(item->data(0, kEventRole).toInt()) : nullptr);
    updateRunButtons();
}

void TDocumentJSEditorForm::updateRunButtons()
{
    if (editorOnly_)
        return;
    // A change counts whether it is already in events_ or still only in the editor, so Run is
    // available before the text has been committed.
    bool changed = events_.IsModified();
    if (current_)
        changed = changed || editorText() != current_->GetScript()
                  || (current_->Category == jecDocLevel && ScriptName->text() != current_->Name);
    // An incomplete list is never written: the update would drop what it lacks.
    const bool writable = changed && events_.Complete && !files_.isEmpty() && !running_;
    Button1->setEnabled(writable);
    PreviewBtn->setEnabled(writable);
    // isHidden() asks for the panel's own state. isVisible() would also say no while the whole
    // window is not shown yet.
    DeleteSelectedScriptAct->setEnabled(JSObjectsTreeView->topLevelItemCount() > 0
                                        && AddNewScriptOptionGroupBox->isHidden());
}

// Prepares the add panel for the current category. The same line edit takes a script name at
// document level and a page number for page events, and is disabled for document events, which are
// told apart by their trigger alone.
void TDocumentJSEditorForm::openAddPanel()
{
    const int c = CurrentCategory();
    if (c < jecDocLevel || c > jecPage)
        return;
    NewScriptName->clear();
    MouseTriggerTypeCB->clear();
    if (c == jecDocLevel) {
        // Document level scripts have no trigger; the disabled box holds one empty entry.
        MouseTriggerTypeCB->addItem(QString());
        MouseTriggerTypeCB->setEnabled(false);
        NewScriptNameLabel->setText(TranslateText(QStringLiteral("Name")));
        NewScriptName->setEnabled(true);
    } else if (c == jecDocument) {
        // The kind is stored as the entry's data, where AddScript reads it, so the translated
        // caption can be anything. The loop needs the kinds in this range to be consecutive.
        for (int k = jekOpenAction; k <= jekDidPrint; ++k)
            MouseTriggerTypeCB->addItem(JSEventKindName(k), k);
        MouseTriggerTypeCB->setEnabled(true);
        NewScriptNameLabel->setText(TranslateText(QStringLiteral("Name")));
        NewScriptName->setEnabled(false);
    } else {
        for (int k = jekPageOpen; k <= jekPageClose; ++k)
            MouseTriggerTypeCB->addItem(JSEventKindName(k), k);
        MouseTriggerTypeCB->setEnabled(true);
        NewScriptNameLabel->setText(TranslateText(QStringLiteral("Page number")));
        NewScriptName->setEnabled(true);
    }
    AddNewScriptOptionGroupBox->show();
    (NewScriptName->isEnabled() ? static_cast<QWidget*>(NewScriptName) : MouseTriggerTypeCB)->setFocus();
    updateRunButtons();
}

void TDocumentJSEditorForm::closeAddPanel()
{
    AddNewScriptOptionGroupBox->hide();
    updateRunButtons();
}

// Creates an empty event from the add panel, puts it into the list, and opens it in the editor.
// Returns the index that AddEvent gave, or -1 if the category takes no new scripts, the panel is
// closed or the list refuses the event.
int TDocumentJSEditorForm::AddScript()
{
    const int c = CurrentCategory();
    if (c < jecDocLevel || c > jecPage || AddNewScriptOptionGroupBox->isHidden())
        return -1;
    commitEditor();
    QString name;
    int page = 0;
    int kind = jekDocLevel;
    if (c == jecDocLevel) {
        QStringList taken;
        for (const TJSActionEvent* e : rowsOf(c))
            taken << e->Name;
        // An empty name or one already in use gets a number, so pressing Add twice without a name
        // gives "Script" and "Script1".
        name = UniqueScriptName(NewScriptName->text(), taken);
    } else {
        kind = MouseTriggerTypeCB->currentData().toInt();
        if (c == jecPage)
            page = PageNumberOf(NewScriptName->text());
    }
    int index = events_.AddEvent(name, QString(), false, -1, -1, uint8_t(kind), uint8_t(c), {}, {}, {}, page);
    if (index < 0)
        return -1;
    TJSActionEvent* added = events_.GetEvent(index);
    added->IsNew = true;
    if (c == jecPage) {
        // Page events stay in page order.
        auto& items = events_.Categories[size_t(c)].Items;
        // The event is taken from where AddEvent put it and set before the first one of a higher
        // page. Adding page 3 to pages 1, 3, 3, 5 places it after the second 3, so events of the
        // same page keep the order in which they were added.
        items.erase(std::find(items.begin(), items.end(), added));
        auto at = std::find_if(items.begin(), items.end(), [&](const TJSActionEvent* e) { return e->Index > page; });
        items.insert(at, added);
    }
    AddNewScriptOptionGroupBox->hide();
    // The old event was committed above, so showCategory has nothing left to save.
    current_ = nullptr;
    renewTabCaption();
    showCategory();
    const auto rows = rowsOf(c);
    // showCategory has selected the first row; the new event's place among the category's events
    // is its row number.
    SelectRow(int(rows.indexOf(added)));
    Editor->setFocus();
    return index;
}

void TDocumentJSEditorForm::DeleteSelected()
{
    // The Delete key can come here while the add panel is open and the delete action is off.
    if (!AddNewScriptOptionGroupBox->isHidden())
        return;
    TJSActionEvent* e = selectedEvent();
    if (!e)
        return;
    const int row = JSObjectsTreeView->indexOfTopLevelItem(JSObjectsTreeView->currentItem());
    // Cleared before the event goes. showCategory commits the current event first, and that must
    // not be one that has just been deleted.
    current_ = nullptr;
    events_.DeleteEvent(e, true);
    renewTabCaption();
    showCategory();
    const int rows = JSObjectsTreeView->topLevelItemCount();
    // The row that moved up is selected next, or the new last one: after deleting row 3 of four
    // rows, that is min(3, 2) = 2.
    if (rows > 0)
        SelectRow(std::min(row, rows - 1));
    updateRunButtons();
}

void TDocumentJSEditorForm::openTemplate()
{
    const QStringList chosen = TPrompter(this).AskOpenFiles(
        TranslateText(QStringLiteral("Select the template to open")),
        TranslateText(QStringLiteral("PDF JavaScritps template (*.jst)")),
        templateFile_.isEmpty() ? QString() : QFileInfo(templateFile_).absolutePath());
    if (chosen.isEmpty())
        return;
    TFileDialogSetup setup;
    setup.FileName = chosen.first();
    loadTemplate(chosen.first());
}

bool TDocumentJSEditorForm::loadTemplate(const QString& fileName)
{
    // A template that cannot be read leaves the events as they were.
    TPDFJSEventActionsList probe;
    TJSTemplateError error;
    // The file is read into a list of its own first, and only if that works is it read again into
    // events_.
    if (!probe.LoadFromFile(fileName, &error)) {
        tell(this, TPromptKind::Error, TranslateText(QStringLiteral("Error")), error.Message);
        return false;
    }
    commitEditor();
    // The load replaces the events, so the old pointer must not be used when buildTabs shows a
    // category again.
    current_ = nullptr;
    events_.LoadFromFile(fileName, &error);
    templateFile_ = fileName;
    TemplateOpen->setText(QFileInfo(fileName).fileName());
    addRecentTemplate(fileName);
    buildTabs();
    return true;
}

// Puts a template into the recent menu with a click handler that takes the path from the item's
// caption. The file is checked at the moment of the click, as it may have been moved since the
// menu was filled.
void TDocumentJSEditorForm::addRecentTemplate(const QString& fileName)
{
    AddRecentFileMenuItem(fileName, RecentTemplatesPopupMenu, false, [this](QAction* item) {
        const QString name = item->text();
        if (!QFileInfo(name).isFile()) {
            // A template that is gone leaves the menu.
            tell(this, TPromptKind::Error, TranslateText(QStringLiteral("Error")),
                 TranslateText(QStringLiteral("The template \"%1\" no longer exists")).arg(name));
            RecentTemplatesPopupMenu->removeAction(item);
            // The handler runs inside the item's own signal, so the item may be destroyed only
            // after that has returned.
            item->deleteLater();
            // Marks the menu so that closing the window saves it without the lost entry.
            SetMenuChanged(RecentTemplatesPopupMenu, true);
            return;
        }
        loadTemplate(name);
    });
}

void TDocumentJSEditorForm::loadRecentTemplates()
{
    RecentTemplatesPopupMenu->clear();
    try {
        auto store = TINIRegistry::CreateDefault();
        if (store && store->OpenKey && store->OpenKey(kRecentKey, true)) {
            QStringList names;
            // Filled without a click handler first, only to learn the paths; the items are then
            // replaced by ones that addRecentTemplate makes.
            LoadRecentFilesMenu(*store, RecentTemplatesPopupMenu, nullptr);
            for (QAction* a : RecentTemplatesPopupMenu->actions())
                names << a->text();
            // Each item with the loading click.
            RecentTemplatesPopupMenu->clear();
            for (const QString& n : names)
                addRecentTemplate(n);
        }
    } catch (...) {
        // The list is a convenience; an unreadable store leaves it empty.
    }
    // Filling the menu is no change by the user; with the mark cleared, closing the window writes
    // nothing unless an entry is added or removed later.
    SetMenuChanged(RecentTemplatesPopupMenu, false);
    RecentTemplatesBtn->setEnabled(!RecentTemplatesPopupMenu->isEmpty());
}

void TDocumentJSEditorForm::saveRecentTemplates()
{
    // An untouched menu is not written. If the store cannot be opened or written, the window still
    // closes normally and the list is just not saved.
    if (!MenuChanged(RecentTemplatesPopupMenu))
        return;
    try {
        auto store = TINIRegistry::CreateDefault();
        if (store && store->OpenKey && store->OpenKey(kRecentKey, true))
            SaveRecentFilesMenu(*store, RecentTemplatesPopupMenu);
    } catch (...) {
    }
    SetMenuChanged(RecentTemplatesPopupMenu, false);
}

// Sets the edit actions from the state of the editor. Signals call it on typing, selecting and
// clipboard changes; loadEvent, SetEditorOnly and Run call it directly, because enabling or
// disabling the editor sends none of those signals.
void TDocumentJSEditorForm::updateEditActions()
{
    const bool on = Editor->isEnabled();
    const bool selected = on && Editor->hasSelectedText();
    lmiEditUndo->setEnabled(on && Editor->isUndoAvailable());
    lmiEditRedo->setEnabled(on && Editor->isRedoAvailable());
    lmiEditCut->setEnabled(selected && !Editor->isReadOnly());
    lmiEditCopy->setEnabled(lmiEditCut->isEnabled());
    lmiEditDelete->setEnabled(lmiEditCut->isEnabled());
    lmiEditPaste->setEnabled(on && Editor->SendScintilla(QsciScintillaBase::SCI_CANPASTE) != 0);
    lmiEditSelectAll->setEnabled(on && Editor->length() > 0);
}

// Writes the present events as a template. The editor is committed first, so that the script being
// typed is in the file. If saving fails, the earlier template stays the current one.
void TDocumentJSEditorForm::saveTemplate()
{
    commitEditor();
    const QString name = TPrompter(this).AskSaveFile(TranslateText(QStringLiteral("Save current configuration as")),
                                                     templateFile_.isEmpty() ? QStringLiteral("Scripts.jst") : templateFile_);
    if (name.isEmpty())
        return;
    TJSTemplateError error;
    if (!events_.SaveToFile(name, &error)) {
        tell(this, TPromptKind::Error, TranslateText(QStringLiteral("Error")), error.Message);
        return;
    }
    templateFile_ = name;
    TemplateOpen->setText(QFileInfo(name).fileName());
    addRecentTemplate(name);
    RecentTemplatesBtn->setEnabled(true);
}

// Writes the events into one file and deals with whatever goes wrong. Returns whether the target
// was written; stop tells Run to end the batch. A target equal to the source means that the file
// is replaced. failedFiles_ is raised here, so Run needs no count of its own.
bool TDocumentJSEditorForm::writeFile(const QString& source, const QString& target, bool backup, bool& stop)
{
    TDocOpenParams params;
    params.Owner = this;
    params.Scope = 3;
    params.NoPrompt = 1;
    TPDFJavascriptEdit edit(params);
    // The password typed for reading belongs to one document, so it is used only when that very
    // file is written back.
    if (!readPassword_.isEmpty() && files_.size() == 1 && source == files_.first())
        edit.Password = readPassword_;
    // Reset for each file. It records that OnFileError has already asked about a problem, so that
    // the failure is not put to the person a second time below.
    errorReported_ = false;
    edit.OnFileError = [this](uint8_t kind, const QString& message, bool renameAllowed, uint8_t& action,
                              QString& fileName) {
        errorReported_ = true;
        QString log;
        // Asked in this window, through its prompter: reported, driven, and
        // answered for nobody without ever retrying for ever.
        TPrompter prompter(this);
        // Redirects the file error question to this window's prompter for as long as this object
        // lives, which covers the call below.
        const TFileErrorPromptScope scope([&prompter](const TFileErrorPrompt& p) {
            return AskFileErrorAsQuestion(
                p,
                [&prompter](const QString& text, int buttons, int unanswered, const QStringList& captions) {
                    return prompter.Ask(TPromptKind::Error, TranslateText(QStringLiteral("Error")), text, buttons,
                                        unanswered, captions);
                },
                [&prompter](const QString& proposed) {
                    return prompter.AskSaveFile(TranslateText(QStringLiteral("Save as")), proposed);
                });
        });
        // With a visible window the question is asked and no log is collected; without one the
        // text goes to log. The gauge moves on only after a file is done, so the file in hand is
        // Progress() + 1: for the first of three, 1 of 3.
        action = AskFileErrorAction(kind, message, fileName, renameAllowed, isVisible() ? nullptr : &log,
                                    TranslateText(QStringLiteral("PDF files (*.pdf)")), ProgressBar1->MaxValue(),
                                    ProgressBar1->Progress() + 1);
        for (const QString& line : log.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            LogLine(line);
        // Retry and Rename lead to another attempt, so the failure is not final and gets no line
        // yet.
        if (isVisible() && action != faRetry && action != faRename)
            LogLine(FileErrorMessage(kind) + QStringLiteral(" - ") + message + QLatin1Char(' ') + fileName);
        if (action == faAbort)
            stopRequested_ = true;
    };
    // Handling events while a file is being written lets a click on Cancel through; the stop wish
    // is then passed on to the writer.
    edit.OnProgress = [this](int32_t, int32_t, bool& cancel, const TUpdateProgressInfo&) {
        QCoreApplication::processEvents();
        cancel = stopRequested_;
    };
    // Read before writing, because replacing the file gives it a new time.
    const QDateTime modified = QFileInfo(source).lastModified();
    const bool ok = edit.WriteScripts(source, target == source ? QString() : target, events_, backup);
    // A write that left some scripts out but reported no error still counts as written; what was
    // left out is shown below.
    const bool written = ok || (edit.LastError.isEmpty() && !edit.Skipped.empty());
    // A file the person stopped is no failure; one whose error stopped the run is.
    if (!written && (errorReported_ || !stopRequested_))
        ++failedFiles_;
    // The file has to be open for its time to be set. The time is that of the source, also when
    // the target is another file.
    if (written && keepFileTimes_) {
        QFile out(target);
        if (out.open(QIODevice::ReadWrite))
            out.setFileTime(modified, QFileDevice::FileModificationTime);
    }
    if (!edit.Skipped.empty()) {
        QStringList lines;
        for (const auto& s : edit.Skipped) {
            const TJSActionEvent* e = events_.FindEvent(s.EventId);
            // Each line names the script, or the kind of event if it has no name, followed by the
            // reason. If the event can no longer be found, the reason stands alone.
            lines << (e ? (e->Name.isEmpty() ? JSEventKindName(e->Kind) : e->Name) + QStringLiteral(": ") : QString())
                         + s.Reason;
        }
        tell(this, TPromptKind::Warning, TranslateText(QStringLiteral("Warning")),
             TranslateText(QStringLiteral("Some scripts had no place in %1:")).arg(QFileInfo(target).fileName())
                 + QLatin1Char('\n') + lines.join(QLatin1Char('\n')));
    }
    if (!written && !errorReported_ && !stopRequested_) {
        // Name the file and the reason, never an empty failure; a file with
        // more after it may be skipped or end the batch.
        const QString text = TranslateText(QStringLiteral("Operation failed")) + QStringLiteral(" - ")
                             + QFileInfo(source).fileName() + QStringLiteral(": ")
                             + (edit.LastError.isEmpty() ? TranslateText(QStringLiteral("Unknown error")) : edit.LastError);
        // Progress counts finished files: at the third of three it is 2, and 2 + 1 reaches the
        // maximum. After the last file there is nothing to skip or cancel, so it gets only an OK.
        const bool last = ProgressBar1->Progress() + 1 >= ProgressBar1->MaxValue();
        TPrompter prompter(this);
        // Without a window the prompter passes its text to the run log itself, which is why the
        // direct LogLine below is for the visible case only.
        prompter.NoWindow = !isVisible();
        prompter.OnRunLog = [this](const QString& line) { LogLine(line); };
        if (isVisible())
            LogLine(text); // the run log names every file not written, shown or not
        if (last)
            prompter.Ask(TPromptKind::Error, TranslateText(QStringLiteral("Error")), text, mbOK);
        else if (prompter.Ask(TPromptKind::Error, TranslateText(QStringLiteral("Error")), text, mbCancel | mbIgnore)
                 == mrCancel)
            stopRequested_ = true;
    }
    stop = stopRequested_;
    // A preview was put into previewFiles_ before writing, and Run reports it itself with its own
    // mark.
    if (written && previewFiles_.IndexOf(target) < 0)
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("output")},
                               {QStringLiteral("path"), target},
                               {QStringLiteral("preview"), false}});
    return written;
}

// Writes the events into each file, or into one temporary file for a preview, and returns whether
// anything was written. The window stays alive during the loop, so the controls that could change
// the events are locked first and restored at the end.
bool TDocumentJSEditorForm::Run(bool preview)
{
    if (files_.isEmpty() || running_ || !events_.Complete)
        return false;
    // Comes before the window is locked, since it may ask about a shared script.
    commitEditor();
    const int mode = FileSaveMode->currentIndex();
    QString folder = outputFolder_;
    // Asked only when a batch is to go into a folder and the one given is not there. A single file
    // is asked for its own name inside the loop.
    if (!preview && mode == 2 && files_.size() > 1 && !QFileInfo(folder).isDir()) {
        // A batch into a folder without one: asked once for all files.
        folder = TPrompter(this).AskFolder(TranslateText(QStringLiteral("Select destination folder")),
                                           QFileInfo(files_.first()).absolutePath());
        if (folder.isEmpty()) {
            QApplication::beep();
            return false;
        }
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
    }
    stopRequested_ = false;
    closeAfterRun_ = false;
    failedFiles_ = 0;
    // From here closeEvent and CancelBtn only ask for a stop, and the run buttons stay disabled.
    running_ = true;
    setProperty("busy", true);
    int written = 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Nothing to change while the files are written; Cancel stops.
    QWidget* optionsPanel = findChild<QWidget*>(QStringLiteral("OptionsPanel"));
    // The parts are disabled one by one and not the window as a whole, because CancelBtn has to
    // stay usable.
    for (QWidget* w : {optionsPanel, static_cast<QWidget*>(Editor), static_cast<QWidget*>(ScriptName), ToolBar1})
        w->setEnabled(false);
    Button1->hide();
    PreviewBtn->hide();
    CancelBtn->setText(TranslateText(QStringLiteral("Cancel")));
    ProgressBar1->SetMaxValue(int(files_.size()));
    ProgressBar1->SetProgress(0);
    ProgressBar1->setVisible(files_.size() > 1);
    // A batch's progress shows on the task bar too.
    ProgressBar1->SetTaskbarProgress(this, files_.size() > 1);
    for (int i = 0; i < files_.size() && !stopRequested_; ++i) {
        const QString source = files_[i];
        QString target = source;
        bool backup = mode == 1;
        Label3->setText(QFileInfo(source).fileName());
        if (preview) {
            // One preview is kept at a time: the earlier one goes when the next is made.
            previewFiles_.Clear();
            try {
                target = GetUniqueTempFileName(GetTempFolder(), QStringLiteral(".pdf"));
            } catch (...) {
                target.clear();
            }
            if (target.isEmpty()) {
                tell(this, TPromptKind::Error, TranslateText(QStringLiteral("Error")),
                     TranslateText(QStringLiteral("No temporary file could be made for the preview")));
                break;
            }
            // Entered before the writing starts, as writeFile looks here to tell a preview from a
            // real result.
            previewFiles_.Add(target);
            backup = false;
        } else if (mode == 2) {
            if (files_.size() == 1) {
                const QString name = TPrompter(this).AskSaveFile(TranslateText(QStringLiteral("Save as")), source);
                if (name.isEmpty())
                    break;
                target = name;
                // The source chosen again is written as a backed-up replacement.
                backup = QFileInfo(name).absoluteFilePath() == QFileInfo(source).absoluteFilePath();
            } else {
                // Files keep their names in the folder. If the folder is the source's own, the
                // target is the source, and it is then replaced with a backup.
                target = folder + QFileInfo(source).fileName();
                backup = QFileInfo(target).absoluteFilePath() == QFileInfo(source).absoluteFilePath();
            }
        }
        // Events of one document go into others as new ones.
        if (i > 0)
            events_.MarkNew();
        bool stop = false;
        if (writeFile(source, target, backup, stop)) {
            ++written;
            if (preview) {
                TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("output")},
                                       {QStringLiteral("path"), target},
                                       {QStringLiteral("preview"), true}});
                // The driver gets the chance to take the opening over; otherwise the system's
                // program for PDF files shows the preview.
                if (!TWindowDriver::ReportOpen(target))
                    ShellOpenFileW(target, QString());
                break;
            }
        } else if (preview) {
            previewFiles_.Clear();
        }
        ProgressBar1->SetProgress(i + 1);
        TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar1"), i + 1, int(files_.size()));
        QCoreApplication::processEvents();
        // A preview takes the first file only. The stop wish is looked at after the progress has
        // been updated, so the file just handled is counted.
        if (stop || preview)
            break;
    }
    // Cleared before the buttons are renewed and the window is closed, since both depend on it.
    running_ = false;
    QApplication::restoreOverrideCursor();
    setProperty("busy", false);
    ProgressBar1->SetTaskbarProgress(this, false);
    ProgressBar1->hide();
    Label3->clear();
    CancelBtn->setText(TranslateText(QStringLiteral("Close")));
    for (QWidget* w : {optionsPanel, static_cast<QWidget*>(Editor), ToolBar1})
        w->setEnabled(true);
    Button1->show();
    PreviewBtn->setVisible(!editorOnly_);
    // The lock above was lifted for all, so the editor and the name are set again from the current
    // event: without one there is nothing to edit, and only a document level script can be
    // renamed.
    Editor->setEnabled(current_ != nullptr);
    ScriptName->setEnabled(current_ && current_->Category == jecDocLevel);
    updateEditActions();
    updateRunButtons();
    // One written file is enough to close the window as accepted; files that failed are in the log
    // and in the count. A preview, or a run in which nothing was written, leaves the window open
    // unless it was closed meanwhile.
    if (!preview && written > 0)
        accept();
    else if (closeAfterRun_)
        // Closed during the run: once the current file was done.
        reject();
    return written > 0;
}

void TDocumentJSEditorForm::closeEvent(QCloseEvent* event)
{
    if (running_) {
        // The current file is finished (or left as it was) first; the run
        // closes the window as it ends.
        stopRequested_ = true;
        closeAfterRun_ = true;
        event->ignore();
        return;
    }
    TForm::closeEvent(event);
}

// Escape first closes the add panel and only then acts as the Close button, which during a run
// means a stop.
void TDocumentJSEditorForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (!AddNewScriptOptionGroupBox->isHidden())
            closeAddPanel();
        else if (CancelBtn->isEnabled())
            CancelBtn->click();
        return;
    }
    if (event->key() == Qt::Key_F1) {
        ShowUserGuide(this, helpContext_);
        return;
    }
    // Asks for the focus, so that Delete pressed elsewhere in the window does not remove a script.
    if (event->key() == Qt::Key_Delete && JSObjectsTreeView->hasFocus()) {
        DeleteSelected();
        return;
    }
    TForm::keyPressEvent(event);
}

void TDocumentJSEditorForm::done(int r)
{
    // The log, the recent templates and the result go out once, even if closing is asked for
    // again.
    if (!closedReported_) {
        closedReported_ = true;
        if (!OptionsGroupBox->isHidden())
            saveRecentTemplates();
        if (!errorLog_.isEmpty())
            TWindowDriver::ReportRunLog(errorLog_.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts));
        TWindowDriver::ReportClosed(r == QDialog::Accepted);
    }
    TForm::done(r);
}

// Describes what the window shows at this moment. The editor's text is taken as typed, so it may
// be ahead of what events_ holds.
QJsonObject TDocumentJSEditorForm::DriverDetails() const
{
    QJsonArray tabs;
    for (int i = 0; i < JSObjectsTypeTabControl->count(); ++i)
        tabs.append(JSObjectsTypeTabControl->tabText(i));
    QJsonArray rows;
    for (int i = 0; i < JSObjectsTreeView->topLevelItemCount(); ++i) {
        QJsonArray cells;
        for (int c = 0; c < JSObjectsTreeView->columnCount(); ++c)
            cells.append(JSObjectsTreeView->topLevelItem(i)->text(c));
        rows.append(cells);
    }
    return {{QStringLiteral("caption"), windowTitle()},
            {QStringLiteral("jobFiles"), QJsonArray::fromStringList(files_)},
            {QStringLiteral("tabs"), tabs},
            {QStringLiteral("tab"), JSObjectsTypeTabControl->currentIndex()},
            {QStringLiteral("rows"), QJsonObject{{QStringLiteral("JSObjectsTreeView"), rows}}},
            {QStringLiteral("editor"), QJsonObject{{QStringLiteral("text"), editorText()},
                                                   {QStringLiteral("enabled"), Editor->isEnabled()}}}};
}

// Formats the script in the editor. Returns true also when the text was in that form already, and
// then makes no edit, so there is nothing to undo. On failure the message is shown and the text
// stays as it was.
bool TDocumentJSEditorForm::FormatCode()
{
    if (!Editor->isEnabled())
        return false;
    // One beautifier for the program's run: it is loaded once.
    static scripting::TScriptFormatter formatter;
    QString formatted, error;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = formatter.Format(editorText(), formatted, error);
    QApplication::restoreOverrideCursor();
    if (!ok) {
        tell(this, TPromptKind::Error, TranslateText(QStringLiteral("Format code")), error);
        return false;
    }
    if (formatted == editorText())
        return true;
    const long position = Editor->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
    // One edit that undo takes back; the caret stays where it was, as far
    // as the new text reaches.
    Editor->SetDrivenText(formatted);
    // A caret at 500 in a script that shrinks to 420 goes to 420, the end of the new text.
    Editor->SendScintilla(QsciScintillaBase::SCI_GOTOPOS,
                          std::min(position, Editor->SendScintilla(QsciScintillaBase::SCI_GETLENGTH)));
    return true;
}

// Opens the window as a modal editor for one script. Text and Name are filled only when it was
// accepted.
TEditScriptResult EditScript(QWidget* owner, const QString& script, const QString& name,
                             TActiveScriptsList* repository, int repositoryIndex, const TEditScriptOptions& options)
{
    TDocumentJSEditorForm form(owner);
    // Must come before exec(): showEvent looks at this mode to decide whether to load a document.
    form.SetEditorOnly(script, name);
    form.SetHelpContext(options.HelpContext);
    form.ScriptName->setVisible(options.ShowName);
    form.ScriptNameLabel->setVisible(options.ShowName);
    form.SetRepository(repository, repositoryIndex);
    TEditScriptResult result;
    result.Accepted = form.exec() == QDialog::Accepted;
    if (result.Accepted) {
        result.Text = form.editorText();
        result.Name = form.ScriptName->text();
    }
    // Returned after Cancel as well, because scripts added to or deleted from the repository in
    // the window stay that way and may have moved the index.
    result.RepositoryIndex = form.RepositoryIndex();
    return result;
}

// Opens the window for a job. With RunDirectly the whole configuration is applied, and a missing
// template ends the job with 1 before a window appears; otherwise just the files are taken and the
// options keep their defaults. The window is shown either way.
int RunDocumentJSJob(TDocumentJSCfg& cfg, int icon)
{
    auto form = std::make_unique<TDocumentJSEditorForm>();
    form->PrepareToolWindow();
    if (cfg.RunDirectly) {
        if (!form->ApplyConfig(cfg))
            return 1;
    } else {
        form->SetFiles(cfg.Files);
    }
    form->setProperty("IconNumber", icon);
    return ExecToolWindow(form.get(), [&form] { return form->FailedFiles() > 0; });
}

} // namespace tessivo::docjs
