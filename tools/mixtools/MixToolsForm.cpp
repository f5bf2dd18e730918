/*
 * Sets up one PDF operation at a time in a dialog window and starts it: split, merge, insert,
 * attach, open options, security, text extraction, page deletion or package. Control passes from
 * ApplyConfig, which picks the mode and copies the job's files and options into the controls, to
 * FormShow, which finishes the setup at the first show, and then to Button1Click, which checks the
 * input and calls the Run method of the mode. FMode, FJobOptions, FNoWindow and FOutputPath are
 * the state these steps share, so ApplyConfig has to come before the window is shown. The controls
 * of the security page depend on one another, and EncryptLevelSelectorClick works out their state
 * anew after each change.
 */
#include "MixToolsForm.h"
#include "MixToolsControls.h"

#include "MixToolsHints.h"
#include "MixToolsRun.h"

#include "core/base/Messages.h"
#include "core/files/TempFiles.h"
#include "core/shell/FileAssociationIcons.h"
#include "core/text/Encodings.h"
#include "core/ui/Dialogs.h"
#include "core/ui/Gauge.h"
#include "core/ui/PDFOperationsOptionsFrm.h"
#include "core/ui/QuickSettings.h"
#include "core/ui/UserGuide.h"
#include "core/ui/WindowDriver.h"
#include "core/ui/WindowRoutines.h"
#include "pdf/content/docinfo/PDFInfoObj.h"
#include "pdf/engine/commit/PdfCommit.h"
#include "pdf/engine/rules/SplitRules.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QKeyEvent>
#include <QTimer>
#include <QMimeData>
#include <QUrl>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QTabBar>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tessivo::mixtools {

namespace {

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& text)
{
    return named(new QCheckBox(text, parent), name);
}

// The item index a number names, within the control's items.
int clampIndex(const QComboBox* combo, int index)
{
    // An empty list gives -1, which a combo box takes as no selection. The test also keeps
    // std::clamp from being called with an upper bound of -1 below the lower bound 0, which is
    // undefined.
    if (combo->count() == 0)
        return -1;
    // With five items an index of 7 becomes 4 and an index of -3 becomes 0, so a number from a job
    // can't leave the box without a selection.
    return std::clamp(index, 0, combo->count() - 1);
}

// Splits a list of file names into lines and drops the empty ones. Lines aren't trimmed, so one
// that holds only blanks stays. Text such as "a", an empty line, then "b" with a final line break
// gives "a" and "b".
QStringList crlfLines(const QString& text)
{
    // The CR LF pair stands first in the pattern, so it counts as one break; a lone LF or a lone
    // CR is a break as well. Empty text splits into one empty line, which the loop below takes
    // off, so the result is then an empty list.
    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // The loop above took the empty lines off the end; this takes out those in between. A null
    // string equals an empty one here.
    lines.removeAll(QString());
    return lines;
}

// The job's byte strings and the rule bytes of the preview menu are turned into text here, with
// the same code page for all of them.
QString ansi(const QByteArray& bytes) { return CodePageToWideStr(bytes, kAnsiCodePage); }

// The per-file page rules of a merge job: one rule per line, empty lines
// dropped; a last line ending in '*' repeats until every file has one (a
// last line that is only "*" is dropped instead).
QStringList perFileRules(const QString& text, int fileCount)
{
    // A blank line holds no place for a file: the rules after it move up by one.
    QStringList rules;
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")))) {
        const QString t = line.trimmed();
        if (!t.isEmpty())
            rules << t;
    }
    // The line was trimmed before it was stored, so blanks after the star don't hide it. A star at
    // the end of an earlier line has no meaning here and stays part of that rule.
    if (!rules.isEmpty() && rules.last().endsWith(QLatin1Char('*'))) {
        QString last = rules.takeLast();
        last.chop(1);
        last = last.trimmed();
        if (!last.isEmpty()) {
            rules << last;
            // For four files the lines "1-3" and "2*" give "1-3", "2", "2", "2". When there are
            // already as many rules as files or more, nothing is added, and the surplus isn't cut
            // off.
            while (rules.size() < fileCount)
                rules << last;
        }
    }
    return rules;
}

} // namespace

// The modes run from 0 to 9 with 5 left out. ApplyConfig tests this before it changes the window,
// so a job with another number leaves the window as it was.
bool IsValidMode(int mode) { return mode >= 0 && mode <= 9 && mode != 5; }

// The names are returned in English, without going through TranslateText. A number that is none of
// the modes gives a null string.
QString OperationName(int mode)
{
    switch (mode) {
    case mmSplit: return QStringLiteral("Split");
    case mmMerge: return QStringLiteral("Merge");
    case mmInsertAppend: return QStringLiteral("Insert and append");
    case mmAttach: return QStringLiteral("Attach files");
    case mmOpenOptions: return QStringLiteral("Set open options");
    case mmSecurity: return QStringLiteral("Password security");
    case mmExtractText: return QStringLiteral("Extract text");
    case mmDeletePages: return QStringLiteral("Delete pages");
    case mmPackage: return QStringLiteral("Create or edit a PDF package");
    default: return {};
    }
}

// Attach and delete pages have no name here. setupQuickSettings takes the empty result as a sign
// to make no quick settings for them. The other names become part of the key of the stored sets,
// so changing one here points the window at another key.
QString SettingsKeyName(int mode)
{
    switch (mode) {
    case mmSplit: return QStringLiteral("Split");
    case mmMerge: return QStringLiteral("Merge");
    case mmInsertAppend: return QStringLiteral("InsertAppend");
    case mmOpenOptions: return QStringLiteral("SetOpenOptions");
    case mmSecurity: return QStringLiteral("PassSecurity");
    case mmExtractText: return QStringLiteral("TextExtract");
    case mmPackage: return QStringLiteral("CreateEditPDFPackage");
    default: return {};
    }
}

// Apart from page deletion the number is 1004 plus the mode, so mode 2 gives 1006. A mode added or
// renumbered therefore moves its help page too. HelpContext handles some modes itself and doesn't
// get to this for them.
int ModeHelpContext(int mode) { return mode == mmDeletePages ? 1108 : 1004 + mode; }

// Brings a resolution from a job or from the options form into the range 10 to 5000: 0 gives 72, 5
// gives 10, 300 stays and 9000 gives 5000.
std::int32_t FixedResolution(std::int32_t dpi)
{
    // Zero and negative values count as not set and become 72. This has to come before the clamp,
    // which would turn them into 10.
    if (dpi <= 0)
        dpi = 72;
    return std::clamp<std::int32_t>(dpi, 10, 5000);
}

// ---- creation ------------------------------------------------------------------

TMixToolsForm::TMixToolsForm(QWidget* owner)
    : TForm(owner, QStringLiteral("MixToolsForm"), Qt::Window), FPrompter(this)
{
    setWindowTitle(QStringLiteral("PDF-Tessivo"));
    // The value for a window whose job brings no options of its own; applyJobOptions replaces the
    // whole record when it copies the job's.
    FNewDocOptions.DefaultDPI = 72;
    FTempFiles = std::make_unique<TTemporaryFilesList>();
    FIcons = std::make_unique<TFileAssociationIcons>();
    // Messages the prompter logs go to the same log as the window's own lines, so RunLog returns
    // both in the order they came.
    FPrompter.OnRunLog = [this](const QString& line) { AddToRunLog(line); };

    auto* layout = new QVBoxLayout(this);
    PageControl1 = named(new QTabWidget(this), "PageControl1");
    // Pages are switched by code only.
    PageControl1->tabBar()->hide();
    layout->addWidget(PageControl1, 1);
    // The order of these six calls gives the tab indices: PageOfMode returns 0 for the split page
    // up to 5 for the text page. A page put in between needs the numbers there changed as well.
    buildSplitPage();
    buildMergePage();
    buildAttachPage();
    buildOpenOptionsPage();
    buildSecurityPage();
    buildTextPage();
    // Has to come after buildSplitPage, since it also sets up Button3 from that page, and before
    // the layout lines below, which place the controls it makes.
    buildBottom();
    auto* options = new QHBoxLayout;
    options->addWidget(DeleteSrcFilesAfterMerge);
    options->addWidget(CreateBackupOfFile);
    options->addWidget(FileSaveModeLabel);
    options->addWidget(FileSaveMode);
    options->addStretch(1);
    layout->addLayout(options);
    layout->addWidget(Label3);
    layout->addWidget(ProgressBar1);
    layout->addWidget(ProgressBar2);
    layout->addWidget(ProgressBar3);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(AdditionalOptionsBtn);
    buttons->addWidget(PreviewBtn);
    buttons->addWidget(QuickSettingsBtn);
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    layout->addLayout(buttons);

    // The run object is given the window itself, so it is made once the controls exist. The
    // destructor lets it go before the controls are deleted.
    FRun = std::make_unique<TMixToolsRun>(*this);

    // FormCreate: tab-column hints while the window exists, hints shown
    // long enough to read the rule help.
    FHintScope = std::make_unique<THintWindowClassScope>(THintWindowKind::EscapedTabs);
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    SetFormPosition(this, poScreenCenter);
    LoadForm();
}

// Builds the page for splitting and for deleting pages. FormShow hides the output controls and
// changes the captions when the mode is page deletion.
void TMixToolsForm::buildSplitPage()
{
    SplitTabSheet = named(new QWidget, "SplitTabSheet");
    auto* grid = new QGridLayout(SplitTabSheet);
    Label1 = label(SplitTabSheet, "Label1", QStringLiteral("Split/Extract pages"));
    QFont heading = Label1->font();
    heading.setBold(true);
    Label1->setFont(heading);
    SplitRulesLabel = label(SplitTabSheet, "SplitRulesLabel", QStringLiteral("Split rules"));
    SplitRules = comboBox(SplitTabSheet, "SplitRules", {}, true);
    // The box is editable, and Qt would by default add the typed text to the list when Enter is
    // pressed. With NoInsert the list changes by code only.
    SplitRules->setInsertPolicy(QComboBox::NoInsert);
    // This rule stays when a split job brings an empty rule. For deleting pages it must not stay,
    // so FormShow clears it and a job puts its own text in its place.
    SplitRules->setEditText(QStringLiteral("x1"));
    SpeedButton3 = named(new QToolButton(SplitTabSheet), "SpeedButton3");
    SpeedButton3->setText(QStringLiteral("?"));
    // The tool tip also serves as a store: buildRuleHints later reads the full help from it and
    // writes the shortened form back.
    SpeedButton3->setToolTip(DesignedSplitRulesHint());
    OutputFilenameRulesLabel = label(SplitTabSheet, "OutputFilenameRulesLabel", QStringLiteral("Output file name"));
    OutputFilenameRules = comboBox(SplitTabSheet, "OutputFilenameRules", {}, true);
    OutputFilenameRules->setInsertPolicy(QComboBox::NoInsert);
    RenameListItemsMenuBtn = named(new QToolButton(SplitTabSheet), "RenameListItemsMenuBtn");
    RenameListItemsMenuBtn->setText(QStringLiteral("Macros"));
    RenameListItemsMenu = named(new QMenu(RenameListItemsMenuBtn), "RenameListItemsMenu");
    OutputFolderLabel = label(SplitTabSheet, "OutputFolderLabel", QStringLiteral("Output folder"));
    OutputFolder = named(new QLineEdit(SplitTabSheet), "OutputFolder");
    // The folder is changed through Button3Click only, which sets FOutputPath and this text
    // together. Typing here would change the text without changing the path the run uses.
    OutputFolder->setReadOnly(true);
    Button3 = named(new QPushButton(QStringLiteral("Browse..."), SplitTabSheet), "Button3");
    grid->addWidget(Label1, 0, 0, 1, 3);
    grid->addWidget(SplitRulesLabel, 1, 0);
    grid->addWidget(SplitRules, 1, 1);
    grid->addWidget(SpeedButton3, 1, 2);
    grid->addWidget(OutputFilenameRulesLabel, 2, 0);
    grid->addWidget(OutputFilenameRules, 2, 1);
    grid->addWidget(RenameListItemsMenuBtn, 2, 2);
    grid->addWidget(OutputFolderLabel, 3, 0);
    grid->addWidget(OutputFolder, 3, 1);
    grid->addWidget(Button3, 3, 2);
    grid->setRowStretch(4, 1);
    PageControl1->addTab(SplitTabSheet, Label1->text());

    // The keyboard focus of an editable combo box involves both the box and its inner line edit,
    // so the filter watches both. It handles Delete for the two boxes and Enter for the split
    // rules.
    for (QComboBox* c : {SplitRules, OutputFilenameRules}) {
        c->installEventFilter(this);
        c->lineEdit()->installEventFilter(this);
    }
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
    connect(RenameListItemsMenuBtn, &QToolButton::clicked, this,
            [this] { RenameListItemsMenu->popup(QCursor::pos()); });
}

// Builds the page that merge and insert share. Both file lists are made here; SetMode shows the
// target list and the two position buttons for an insert, and the interleave box for a merge.
void TMixToolsForm::buildMergePage()
{
    MergeTabSheet = named(new QWidget, "MergeTabSheet");
    auto* box = new QVBoxLayout(MergeTabSheet);
    Label2 = label(MergeTabSheet, "Label2", QStringLiteral("Merge documents"));
    Label4 = label(MergeTabSheet, "Label4", QStringLiteral("Insert/Append pages"));
    InsertAppendHint = label(MergeTabSheet, "InsertAppendHint", DesignedInsertAppendHint());
    // The label is never shown by this code. It holds the rule help for an insert, which
    // buildRuleHints reads from it and puts on SpeedButton4.
    InsertAppendHint->setVisible(false);
    Splitter1 = named(new QSplitter(Qt::Vertical, MergeTabSheet), "Splitter1");
    InsertAppendFilesList = named(new QTreeWidget(Splitter1), "InsertAppendFilesList");
    InsertAppendFilesList->setHeaderLabels({QStringLiteral("Target document"), QStringLiteral("Position"),
                                            QStringLiteral("Count"), QStringLiteral("Folder")});
    InsertAppendFilesList->setRootIsDecorated(false);
    FilesListView = named(new QTreeWidget(Splitter1), "FilesListView");
    FilesListView->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Pages"), QStringLiteral("Count"),
                                    QStringLiteral("Folder"), QStringLiteral("Copies")});
    FilesListView->setRootIsDecorated(false);
    Bevel1 = named(new QFrame(MergeTabSheet), "Bevel1");
    Bevel1->setFrameShape(QFrame::HLine);
    SpeedButton4 = named(new QToolButton(MergeTabSheet), "SpeedButton4");
    SpeedButton4->setText(QStringLiteral("?"));
    SpeedButton4->setToolTip(DesignedPageRulesHint());
    MergeSequencing = checkBox(MergeTabSheet, "MergeSequencing", QStringLiteral("Interleave the pages of the documents"));
    MergeSequencing->setEnabled(false);
    InsertBefore = named(new QRadioButton(QStringLiteral("Insert before the page"), MergeTabSheet), "InsertBefore");
    InsertAfter = named(new QRadioButton(QStringLiteral("Insert after the page"), MergeTabSheet), "InsertAfter");
    // Radio buttons with the same parent exclude each other, so checking one clears the other.
    // applyJobOptions still sets both, as unchecking one of them doesn't check its partner.
    InsertAfter->setChecked(true);
    auto* head = new QHBoxLayout;
    head->addWidget(Label2);
    head->addWidget(Label4);
    head->addStretch(1);
    head->addWidget(SpeedButton4);
    box->addLayout(head);
    box->addWidget(Splitter1, 1);
    box->addWidget(Bevel1);
    // The row commands act on the list that last reported a selection change.
    CloneBtn = named(new QToolButton(MergeTabSheet), "CloneBtn");
    CloneBtn->setText(QStringLiteral("Clone"));
    SpeedButton1 = named(new QToolButton(MergeTabSheet), "SpeedButton1");
    SpeedButton1->setText(QStringLiteral("Up"));
    SpeedButton2 = named(new QToolButton(MergeTabSheet), "SpeedButton2");
    SpeedButton2->setText(QStringLiteral("Down"));
    Button6 = named(new QPushButton(QStringLiteral("Remove"), MergeTabSheet), "Button6");
    // There are no rows yet for these commands to act on. FilesListViewChange runs at every change
    // of selection, after the list concerned has been noted in FActiveList.
    for (QWidget* w : std::initializer_list<QWidget*>{CloneBtn, SpeedButton1, SpeedButton2, Button6})
        w->setEnabled(false);
    for (QTreeWidget* list : {FilesListView, InsertAppendFilesList}) {
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // FActiveList has to be set before the call, because the handler takes no argument that
        // names the list. eventFilter keeps the same order for the Delete key.
        connect(list, &QTreeWidget::itemSelectionChanged, this, [this, list] {
            FActiveList = list;
            FilesListViewChange();
        });
    }
    connect(CloneBtn, &QToolButton::clicked, this, [this] { CloneBtnClick(); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { moveSelectedRows(-1); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { moveSelectedRows(1); });
    connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
    AddFilesBtn = named(new QToolButton(MergeTabSheet), "AddFilesBtn");
    AddFilesBtn->setText(QStringLiteral("Add files..."));
    // The button and the menu entry pass themselves to Timer1Timer, while fillFileLists and
    // showEvent pass null. The argument tells a request of the user from a start by the window.
    connect(AddFilesBtn, &QToolButton::clicked, this, [this] { Timer1Timer(AddFilesBtn); });
    InsertAppendPopupMenu = named(new QMenu(this), "InsertAppendPopupMenu");
    Insertbeforefirstpage1 = InsertAppendPopupMenu->addAction(QStringLiteral("Insert before the first page"));
    Insertbeforefirstpage1->setObjectName(QStringLiteral("Insertbeforefirstpage1"));
    Appendtodocument1 = InsertAppendPopupMenu->addAction(QStringLiteral("Append to the document"));
    Appendtodocument1->setObjectName(QStringLiteral("Appendtodocument1"));
    Firstpage1 = InsertAppendPopupMenu->addAction(QStringLiteral("First page of every file"));
    Firstpage1->setObjectName(QStringLiteral("Firstpage1"));
    InsertAppendPopupMenu->addSeparator();
    Addfiles1 = InsertAppendPopupMenu->addAction(QStringLiteral("Add files..."));
    Addfiles1->setObjectName(QStringLiteral("Addfiles1"));
    connect(Insertbeforefirstpage1, &QAction::triggered, this, [this] { Insertbeforefirstpage1Click(); });
    connect(Appendtodocument1, &QAction::triggered, this, [this] { Appendtodocument1Click(); });
    connect(Firstpage1, &QAction::triggered, this, [this] { Firstpage1Click(); });
    connect(Addfiles1, &QAction::triggered, this, [this] { Timer1Timer(Addfiles1); });
    connect(InsertAppendPopupMenu, &QMenu::aboutToShow, this, [this] { InsertAppendPopupMenuPopup(); });
    FilesListView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FilesListView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // An item view reports the position of a context menu in the coordinates of its viewport,
        // not of the whole widget. Mapping from the list itself would be off by the height of the
        // header.
        InsertAppendPopupMenu->popup(FilesListView->viewport()->mapToGlobal(at));
    });
    for (QTreeWidget* list : {FilesListView, InsertAppendFilesList}) {
        // One drop target serves both lists; rows open on a double click.
        list->viewport()->setAcceptDrops(true);
        // Drag and drop events arrive at the viewport, while key presses arrive at the list, so
        // the window filters both. Without the first, drops are not seen; without the second, the
        // Delete key does nothing.
        list->viewport()->installEventFilter(this);
        list->installEventFilter(this);
        connect(list, &QTreeWidget::itemDoubleClicked, this,
                [this, list](QTreeWidgetItem* row, int) { FilesListViewDblClick(list, row); });
    }
    auto* commands = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{AddFilesBtn, CloneBtn, SpeedButton1, SpeedButton2, Button6})
        commands->addWidget(w);
    commands->addStretch(1);
    box->addLayout(commands);
    auto* row = new QHBoxLayout;
    row->addWidget(MergeSequencing);
    row->addWidget(InsertBefore);
    row->addWidget(InsertAfter);
    row->addStretch(1);
    box->addLayout(row);
    PageControl1->addTab(MergeTabSheet, Label2->text());
    connect(SpeedButton4, &QToolButton::clicked, this,
            [this] { QToolTip::showText(QCursor::pos(), SpeedButton4->toolTip(), SpeedButton4); });
}

// Builds the page of viewer settings. Each "change" box switches its own part of the page on or
// off, so that a run over several files can leave a part as it is.
void TMixToolsForm::buildOpenOptionsPage()
{
    OpenOptionsTabSheet = named(new QWidget, "OpenOptionsTabSheet");
    auto* box = new QVBoxLayout(OpenOptionsTabSheet);
    TweakNameLabel = label(OpenOptionsTabSheet, "TweakNameLabel", QStringLiteral("Set open options"));
    ChangeViewerPref = checkBox(OpenOptionsTabSheet, "ChangeViewerPref", QStringLiteral("Change the viewer preferences"));
    ChangePageLayout = checkBox(OpenOptionsTabSheet, "ChangePageLayout", QStringLiteral("Change the page layout"));
    ChangeOpenAction = checkBox(OpenOptionsTabSheet, "ChangeOpenAction", QStringLiteral("Change the open action"));
    ChangePageMode = checkBox(OpenOptionsTabSheet, "ChangePageMode", QStringLiteral("Change the page mode"));
    // All four boxes start checked and hidden. FormShow shows them when the job has more than one
    // file; for a single file they stay hidden. They are checked before the signals are connected,
    // and the parts they govern are enabled to begin with, so both agree.
    for (QCheckBox* c : {ChangeViewerPref, ChangePageLayout, ChangeOpenAction, ChangePageMode}) {
        c->setChecked(true);
        c->setVisible(false);
    }
    ViewerPrefGroup = named(new QGroupBox(QStringLiteral("Viewer preferences"), OpenOptionsTabSheet), "ViewerPrefGroup");
    auto* vp = new QGridLayout(ViewerPrefGroup);
    HideToolbar = checkBox(ViewerPrefGroup, "HideToolbar", QStringLiteral("Hide the toolbar"));
    HideMenubar = checkBox(ViewerPrefGroup, "HideMenubar", QStringLiteral("Hide the menu bar"));
    HideWindowUI = checkBox(ViewerPrefGroup, "HideWindowUI", QStringLiteral("Hide the window controls"));
    FitWindow = checkBox(ViewerPrefGroup, "FitWindow", QStringLiteral("Fit the window to the first page"));
    CenterWindow = checkBox(ViewerPrefGroup, "CenterWindow", QStringLiteral("Centre the window on the screen"));
    DisplayDocTitle = checkBox(ViewerPrefGroup, "DisplayDocTitle", QStringLiteral("Show the document title"));
    NuonFullScreenPageMode = comboBox(ViewerPrefGroup, "NuonFullScreenPageMode",
                                      {QStringLiteral("Page only"), QStringLiteral("Bookmarks panel"),
                                       QStringLiteral("Pages panel"), QStringLiteral("Layers panel")});
    ReadDirection = comboBox(ViewerPrefGroup, "ReadDirection", {QStringLiteral("Left to right"), QStringLiteral("Right to left")});
    // Counts the controls: number 5 goes to row 2, column 1, and the eight controls fill rows 0 to
    // 3.
    int r = 0;
    for (QWidget* w : std::initializer_list<QWidget*>{HideToolbar, HideMenubar, HideWindowUI, FitWindow, CenterWindow,
                                                      DisplayDocTitle, NuonFullScreenPageMode, ReadDirection}) {
        vp->addWidget(w, r / 2, r % 2); // two to a row
        ++r;
    }
    // Jobs name the entries of this box and of the two below by index, and applyJobOptions sets
    // that index directly. Moving or inserting an entry would change what existing numbers mean.
    PageLayout = comboBox(OpenOptionsTabSheet, "PageLayout",
                          {QStringLiteral("Default"), QStringLiteral("Single page"), QStringLiteral("One column"),
                           QStringLiteral("Two columns, odd pages left"), QStringLiteral("Two columns, odd pages right"),
                           QStringLiteral("Two pages, odd pages left"), QStringLiteral("Two pages, odd pages right")});
    PageMode = comboBox(OpenOptionsTabSheet, "PageMode",
                        {QStringLiteral("Page only"), QStringLiteral("Bookmarks panel"), QStringLiteral("Pages panel"),
                         QStringLiteral("Full screen"), QStringLiteral("Layers panel"), QStringLiteral("Attachments panel")});
    Magnification = comboBox(OpenOptionsTabSheet, "Magnification",
                             {QStringLiteral("Default"), QStringLiteral("Fit page"), QStringLiteral("Fit visible width"),
                              QStringLiteral("Fit width"), QStringLiteral("Fit height")},
                             true);
    OpenAtPage = named(new QLineEdit(QStringLiteral("1"), OpenOptionsTabSheet), "OpenAtPage");
    auto* form = new QFormLayout;
    form->addRow(ChangePageLayout);
    form->addRow(QStringLiteral("Page layout"), PageLayout);
    form->addRow(ChangePageMode);
    form->addRow(QStringLiteral("Page mode"), PageMode);
    form->addRow(ChangeOpenAction);
    form->addRow(QStringLiteral("Magnification"), Magnification);
    form->addRow(QStringLiteral("Open at page"), OpenAtPage);
    box->addWidget(TweakNameLabel);
    box->addWidget(ChangeViewerPref);
    box->addWidget(ViewerPrefGroup);
    box->addLayout(form);
    box->addStretch(1);
    PageControl1->addTab(OpenOptionsTabSheet, TweakNameLabel->text());
    // The toggled signal also comes when code changes a box, so the enabled state follows when a
    // job, a file or a stored set changes it. The security page uses clicked for its boxes
    // instead.
    connect(ChangeViewerPref, &QCheckBox::toggled, this, [this] { ChangeViewerPrefClick(); });
    connect(ChangePageLayout, &QCheckBox::toggled, this, [this] { ChangePageLayoutClick(); });
    connect(ChangePageMode, &QCheckBox::toggled, this, [this] { ChangePageModeClick(); });
    connect(ChangeOpenAction, &QCheckBox::toggled, this, [this] { ChangeOpenActionClick(); });
    // Entering remembers the text; leaving makes it a percentage or an item.
    Magnification->installEventFilter(this);
    Magnification->lineEdit()->installEventFilter(this);
}

// Builds the security page. The state of most controls is left to EncryptLevelSelectorClick, which
// the signals below call and which also fills the two restriction lists.
void TMixToolsForm::buildSecurityPage()
{
    SecurityTabSheet = named(new QWidget, "SecurityTabSheet");
    auto* grid = new QGridLayout(SecurityTabSheet);
    // The positions of the entries are used as numbers elsewhere: 0 is PDF 1.1, 1 is PDF 1.4, 2 is
    // PDF 1.5, 3 is PDF 1.6 and 4 is PDF 1.7. EncryptLevelSelectorClick compares them to decide
    // which levels and parts can be chosen.
    Compatibility = comboBox(SecurityTabSheet, "Compatibility",
                             {QStringLiteral("PDF 1.1 (Acrobat 2 and later)"), QStringLiteral("PDF 1.4 (Acrobat 5 and later)"),
                              QStringLiteral("PDF 1.5 (Acrobat 6 and later)"), QStringLiteral("PDF 1.6 (Acrobat 7 and later)"),
                              QStringLiteral("PDF 1.7 (Acrobat X and later)")});
    // Here too the position counts: 0 means no security, 2 is RC4 128-bit, 3 is AES 128-bit and 4
    // is AES 256-bit. The job's EncLevel is used as this index.
    EncryptLevelSelector = comboBox(SecurityTabSheet, "EncryptLevelSelector",
                                    {QStringLiteral("No security"), QStringLiteral("RC4 40-bit"), QStringLiteral("RC4 128-bit"),
                                     QStringLiteral("AES 128-bit"), QStringLiteral("AES 256-bit")});
    DocumentComponentstoEncrypt = comboBox(SecurityTabSheet, "DocumentComponentstoEncrypt",
                                           {QStringLiteral("Encrypt all document contents"),
                                            QStringLiteral("Encrypt all document contents except metadata"),
                                            QStringLiteral("Encrypt only file attachments")});
    NeedPassToOpen = checkBox(SecurityTabSheet, "NeedPassToOpen", QStringLiteral("Require password to open document"));
    UserPasswordLabel = label(SecurityTabSheet, "UserPasswordLabel", QStringLiteral("Document Open Password"));
    UserPassword = named(new QLineEdit(SecurityTabSheet), "UserPassword");
    UserPassword->setEchoMode(QLineEdit::Password);
    RestrictPrintAndEdits = checkBox(SecurityTabSheet, "RestrictPrintAndEdits",
                                     QStringLiteral("Restrict editing and printing of the document"));
    OwnerPasswordLabel = label(SecurityTabSheet, "OwnerPasswordLabel", QStringLiteral("Change Permissions Password"));
    OwnerPassword = named(new QLineEdit(SecurityTabSheet), "OwnerPassword");
    OwnerPassword->setEchoMode(QLineEdit::Password);
    PrintRestrictionsLabel = label(SecurityTabSheet, "PrintRestrictionsLabel", QStringLiteral("Printing Allowed"));
    // Both restriction lists start empty, as their entries depend on the compatibility and on
    // whether restrictions are switched on.
    PrintRestrictions = comboBox(SecurityTabSheet, "PrintRestrictions", {});
    ChangesRestrictionsLabel = label(SecurityTabSheet, "ChangesRestrictionsLabel", QStringLiteral("Changes Allowed"));
    ChangesRestrictions = comboBox(SecurityTabSheet, "ChangesRestrictions", {});
    CopyAllowed = checkBox(SecurityTabSheet, "CopyAllowed", QStringLiteral("Enable copying of text, images, and other content"));
    TextAccess = checkBox(SecurityTabSheet, "TextAccess", QStringLiteral("Enable text access for screen reader devices for the visually impaired"));
    TextAccess->setChecked(true);
    RememberPasswords = checkBox(SecurityTabSheet, "RememberPasswords", QStringLiteral("Remember the passwords"));
    for (QLineEdit* e : {UserPassword, OwnerPassword})
        e->setContextMenuPolicy(Qt::DefaultContextMenu); // the standard edit menu, also on the menu key
    // The row number goes up after the last control of a row, so a caption and its field share one
    // number.
    int row = 0;
    grid->addWidget(new QLabel(QStringLiteral("Compatibility"), SecurityTabSheet), row, 0);
    grid->addWidget(Compatibility, row++, 1);
    grid->addWidget(new QLabel(QStringLiteral("Encryption level"), SecurityTabSheet), row, 0);
    grid->addWidget(EncryptLevelSelector, row++, 1);
    grid->addWidget(DocumentComponentstoEncrypt, row++, 0, 1, 2);
    grid->addWidget(NeedPassToOpen, row++, 0, 1, 2);
    grid->addWidget(UserPasswordLabel, row, 0);
    grid->addWidget(UserPassword, row++, 1);
    grid->addWidget(RestrictPrintAndEdits, row++, 0, 1, 2);
    grid->addWidget(OwnerPasswordLabel, row, 0);
    grid->addWidget(OwnerPassword, row++, 1);
    grid->addWidget(PrintRestrictionsLabel, row, 0);
    grid->addWidget(PrintRestrictions, row++, 1);
    grid->addWidget(ChangesRestrictionsLabel, row, 0);
    grid->addWidget(ChangesRestrictions, row++, 1);
    grid->addWidget(CopyAllowed, row++, 0, 1, 2);
    grid->addWidget(TextAccess, row++, 0, 1, 2);
    grid->addWidget(RememberPasswords, row++, 0, 1, 2);
    grid->setRowStretch(row, 1);
    PageControl1->addTab(SecurityTabSheet, QStringLiteral("Password security"));
    // The property tells for which compatibility a list was filled. The values -2 for never filled
    // and -1 for a single fixed entry match none of the indices 0 to 4, so the first request for a
    // real list builds it.
    PrintRestrictions->setProperty("Tag", -2);
    ChangesRestrictions->setProperty("Tag", -2);
    connect(Compatibility, &QComboBox::currentIndexChanged, this, [this] { EncryptLevelSelectorClick(); });
    connect(EncryptLevelSelector, &QComboBox::currentIndexChanged, this, [this] { EncryptLevelSelectorClick(); });
    connect(DocumentComponentstoEncrypt, &QComboBox::currentIndexChanged, this, [this] { EncryptLevelSelectorClick(); });
    // The clicked signal comes from the user and not from setChecked. EncryptLevelSelectorClick
    // checks and clears these boxes itself, and with toggled it would be called again from within
    // its own work.
    connect(NeedPassToOpen, &QCheckBox::clicked, this, [this] { NeedPassToOpenClick(); });
    connect(RestrictPrintAndEdits, &QCheckBox::clicked, this, [this] { RestrictPrintAndEditsClick(); });
    connect(CopyAllowed, &QCheckBox::clicked, this, [this] { CopyAllowedClick(); });
}

void TMixToolsForm::buildTextPage()
{
    TextTabSheet = named(new QWidget, "TextTabSheet");
    auto* form = new QFormLayout(TextTabSheet);
    PageRange = named(new QLineEdit(TextTabSheet), "PageRange");
    PageBreakString = named(new QLineEdit(TextTabSheet), "PageBreakString");
    Encoding = comboBox(TextTabSheet, "Encoding", {QStringLiteral("ANSI"), QStringLiteral("UTF-8"), QStringLiteral("UTF-16")});
    Encoding->setCurrentIndex(1);
    // The last entry has to stay the browse command, since ExtractTextOutputFolderChange knows it
    // by its position. A chosen folder is therefore put in at the top.
    ExtractTextOutputFolder = comboBox(TextTabSheet, "ExtractTextOutputFolder",
                                       {QStringLiteral("Source file's folder"), QStringLiteral("Browse...")});
    form->addRow(QStringLiteral("Pages"), PageRange);
    form->addRow(QStringLiteral("Page break"), PageBreakString);
    form->addRow(QStringLiteral("Encoding"), Encoding);
    form->addRow(QStringLiteral("Output folder"), ExtractTextOutputFolder);
    PageControl1->addTab(TextTabSheet, QStringLiteral("Extract Text"));
    // The activated signal comes when the user picks an entry, not from setCurrentIndex.
    // SetTextOutputFolder can thus select the new folder without calling the handler again.
    connect(ExtractTextOutputFolder, &QComboBox::activated, this, [this] { ExtractTextOutputFolderChange(); });
}

void TMixToolsForm::buildBottom()
{
    DeleteSrcFilesAfterMerge = checkBox(this, "DeleteSrcFilesAfterMerge", QStringLiteral("Delete the source files afterwards"));
    CreateBackupOfFile = checkBox(this, "CreateBackupOfFile", QStringLiteral("Keep a backup copy of the original file"));
    CreateBackupOfFile->setChecked(true);
    FileSaveModeLabel = label(this, "FileSaveModeLabel", QStringLiteral("Save"));
    // The positions stand for the way of saving: 0 overwrites, 1 overwrites with a backup and 2
    // writes to the output folder. applyJobOptions, FormShow and the overwrite question in
    // Button1Click rely on these numbers.
    FileSaveMode = comboBox(this, "FileSaveMode",
                            {QStringLiteral("Replace the source files"), QStringLiteral("Replace them, keeping a backup copy"),
                             QStringLiteral("Save into the output folder")});
    Label3 = label(this, "Label3", QString());
    ProgressBar1 = named(new TGauge(this), "ProgressBar1");
    ProgressBar2 = named(new TGauge(this), "ProgressBar2");
    ProgressBar3 = named(new TGauge(this), "ProgressBar3");
    for (TGauge* g : {ProgressBar1, ProgressBar2, ProgressBar3}) {
        g->setMinimumHeight(16);
        g->setVisible(false);
    }
    AdditionalOptionsBtn = named(new QToolButton(this), "AdditionalOptionsBtn");
    AdditionalOptionsBtn->setText(QStringLiteral("Options"));
    QuickSettingsBtn = named(new QToolButton(this), "QuickSettingsBtn");
    QuickSettingsBtn->setText(QStringLiteral("Quick settings"));
    QuickSettingsBtn->setVisible(false);
    PreviewBtn = named(new QPushButton(QStringLiteral("Preview"), this), "PreviewBtn");
    // FormShow makes the button visible. RescaleForm skips it while it is hidden.
    PreviewBtn->setVisible(false);
    Button1 = named(new QPushButton(QStringLiteral("Run"), this), "Button1");
    Button2 = named(new QPushButton(QStringLiteral("Close"), this), "Button2");
    // Enter and Esc are the window's own (FormKeyPress), never a default button's.
    for (QPushButton* b : {PreviewBtn, Button1, Button2, Button3}) {
        // Push buttons in a QDialog are auto-default unless told otherwise, so Enter could press
        // whichever has the focus. That would bypass the tests FormKeyPress makes before it clicks
        // Run.
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    // Run and Preview share one handler and pass themselves, which is how Button1Click tells a
    // real run from a preview.
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    connect(PreviewBtn, &QPushButton::clicked, this, [this] { Button1Click(PreviewBtn); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(AdditionalOptionsBtn, &QToolButton::clicked, this, [this] { AdditionalOptionsBtnClick(); });
}

TMixToolsForm::~TMixToolsForm()
{
    // An open cell editor commits as the window hides: while the tree is there.
    hide();
    // FormDestroy: "Last used" goes back unless the job's options or a
    // single file's state were shown.
    if (FQuickSettings && FQuickSettingsTag == 0)
        FQuickSettings->StoreLastUsed();
    // Its callbacks read and write the controls of this window, so it goes while they still exist;
    // Qt deletes the child controls only after this destructor has ended.
    FQuickSettings.reset();
    // The run object was given a reference to this window, so it is ended here, before the lists
    // and files below are released.
    FRun.reset();
    // What was extracted for viewing goes with the window.
    if (!FViewFolder.isEmpty())
        QDir(FViewFolder).removeRecursively();
    FAttachments.reset();
    FRemovedAttachments.clear();
    FAttachmentsTree.reset();
    FreeBatchFiles(FBatchFiles);
    FHintScope.reset();
}

// ---- the job ---------------------------------------------------------------------

int TMixToolsForm::PageOfMode(int mode)
{
    // Nine modes share six pages. A number that is none of them would show the split page, but
    // ApplyConfig turns such numbers away before it gets here.
    switch (mode) {
    case mmSplit:
    case mmDeletePages: return 0;
    case mmMerge:
    case mmInsertAppend: return 1;
    case mmAttach:
    case mmPackage: return 2;
    case mmOpenOptions: return 3;
    case mmSecurity: return 4;
    case mmExtractText: return 5;
    default: return 0;
    }
}

// Switches the window to a mode: page, size and the controls that several modes share. It loads no
// files and no options; ApplyConfig does that afterwards.
void TMixToolsForm::SetMode(int mode)
{
    FMode = mode;
    PageControl1->setCurrentIndex(PageOfMode(mode));
    const bool sizeable = mode == mmMerge || mode == mmInsertAppend || mode == mmAttach || mode == mmPackage;
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (sizeable) {
        // The other branch sets a fixed size, which limits both the minimum and the maximum. The
        // limits have to be lifted first, or the new size would be cut to them.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        // Takes 60 percent of the screen in each direction: a screen of 1920 by 1080 gives a
        // window of 1152 by 648.
        if (screen)
            resize(int(screen->geometry().width() * 0.6), int(screen->geometry().height() * 0.6));
    } else {
        adjustSize();
        // The page of a mode without lists has nothing to gain from more room, so the size is
        // fixed at what the layout asks for, but at least 520 wide.
        setFixedSize(sizeHint().expandedTo(QSize(520, 0)));
    }
    // Which shared controls the mode uses.
    DeleteSrcFilesAfterMerge->setVisible(mode == mmSplit || mode == mmMerge || mode == mmInsertAppend);
    // A mode shows either this backup box or the save list below, never both. Insert and delete
    // pages use the list, where keeping a backup is one of the entries.
    CreateBackupOfFile->setVisible(mode == mmAttach || mode == mmOpenOptions || mode == mmSecurity || mode == mmPackage);
    FileSaveModeLabel->setVisible(mode == mmInsertAppend || mode == mmDeletePages);
    FileSaveMode->setVisible(mode == mmInsertAppend || mode == mmDeletePages);
    Label2->setVisible(mode == mmMerge);
    Label4->setVisible(mode == mmInsertAppend);
    InsertAppendFilesList->setVisible(mode == mmInsertAppend);
    InsertBefore->setVisible(mode == mmInsertAppend);
    InsertAfter->setVisible(mode == mmInsertAppend);
    MergeSequencing->setVisible(mode == mmMerge);
    CreateEditPDFPackageOptPanel->setVisible(mode == mmPackage);
    AttachmentsTreeView->setVisible(mode == mmPackage);
    if (mode == mmAttach || mode == mmPackage)
        buildAttachToolbar();
}

// Gathers the names of the job's files for the window driver. For an insert these are the inserted
// files; the target documents are kept in FTargetFiles, and DriverDetails reports them separately.
QStringList TMixToolsForm::JobFileNames() const
{
    if (FMode == mmMerge || FMode == mmInsertAppend)
        return FJobSources;
    // A package made from scratch has no file of its own yet, so the files to be put into it stand
    // for the job.
    if (FMode == mmPackage && FBatchFiles.empty())
        return FJobAttachFiles;
    QStringList names;
    for (const TBatchFile& f : FBatchFiles)
        names << f.FileName;
    return names;
}

// Takes over a job before the window is shown. The result is false for an unknown mode, and also
// when the job names no files, unless a new package is to be made, which can start empty. In the
// second case the mode and options have already been applied.
bool TMixToolsForm::ApplyConfig(const TMixToolsCfg& cfg)
{
    const int mode = cfg.Options3.Operation;
    if (!IsValidMode(mode))
        return false;
    SetMode(mode);
    // A nonzero RunDirectly means here that the job brings its own options. The test below may
    // still take that back for merge and insert.
    FJobOptions = cfg.RunDirectly != 0;
    FNoWindow = cfg.ShowErrors == 0;
    FAttachAllowed = cfg.Permitted != 0;
    FOutputPath = cfg.Text3;
    // The prompter keeps its own copy of the flag, so it has to be given the value again whenever
    // FNoWindow changes.
    FPrompter.NoWindow = FNoWindow;

    // The options are trusted as far as their source allows: merge and
    // insert behave as if the job carried none when they are not.
    if (FJobOptions) {
        if (mode == mmMerge && cfg.OptionsKind != 2)
            FJobOptions = false;
        else if (mode == mmInsertAppend && !(cfg.OptionsKind == 2 || (cfg.OptionsKind == 1 && FNoWindow)))
            FJobOptions = false;
    }

    // The same field means different things by mode: targets for an insert, contents for a new
    // package with options, sources for a merge, and otherwise the files to work on. The files to
    // insert come from another field, which applyJobOptions reads; without the job's options they
    // stay empty and the window asks for them.
    const QStringList files = crlfLines(cfg.Files);
    const bool newPackage = mode == mmPackage && cfg.Options3.Package.PackageFromList == 0;
    if (mode == mmInsertAppend)
        FTargetFiles = files;
    else if (newPackage && FJobOptions)
        FJobAttachFiles = files;
    else if (mode == mmMerge)
        FOpenDialogFiles = FJobSources = files;
    else
        FileListToBatchFiles(files, false, FBatchFiles);

    // Comes after the files have been sorted into their lists, because the page rules of a merge
    // are filled up to the number of files.
    if (FJobOptions)
        applyJobOptions(cfg);
    return !files.isEmpty() || newPackage;
}

// Copies the job's options into the controls and fields of the current mode. Numbers that choose
// an entry go through clampIndex, so one out of range picks the nearest entry.
void TMixToolsForm::applyJobOptions(const TMixToolsCfg& cfg)
{
    TMixToolsOptions options = cfg.Options;
    // Done on a copy before it is taken over, so FNewDocOptions holds a resolution between 10 and
    // 5000 after this as well.
    options.DefaultDPI = FixedResolution(options.DefaultDPI);
    const auto& b = cfg.Options3;
    bool copyOptions = true;
    // Extracting text leaves the page options alone, and attaching files and setting open options
    // take them only from options of kind 2. The rest of the job is applied either way.
    switch (FMode) {
    case mmAttach:
    case mmOpenOptions: copyOptions = cfg.OptionsKind == 2; break;
    case mmExtractText: copyOptions = false; break;
    default: break;
    }
    if (copyOptions)
        FNewDocOptions = options;

    switch (FMode) {
    case mmSplit:
        // An empty rule keeps the one the box starts with. The output name below is set even when
        // it is empty.
        if (!cfg.Strings1.isEmpty())
            SplitRules->setEditText(ansi(cfg.Strings1));
        OutputFilenameRules->setEditText(ansi(cfg.Strings2));
        DeleteSrcFilesAfterMerge->setChecked(b.DeleteSrcFiles != 0);
        break;
    case mmMerge:
        DeleteSrcFilesAfterMerge->setChecked(b.DeleteSrcFiles != 0);
        // The number of files decides how often a last rule ending in a star is repeated, so
        // FOpenDialogFiles has to be filled by now; ApplyConfig does that for a merge.
        FFileRules = perFileRules(ansi(cfg.Strings1), int(FOpenDialogFiles.size()));
        break;
    case mmInsertAppend:
        // For an insert ApplyConfig put the job's main list into FTargetFiles. The files to insert
        // come from this second list.
        FOpenDialogFiles = FJobSources = crlfLines(cfg.Text2);
        // A zero or negative position is stored as 0; a positive one is kept as it is.
        FInsertPoint = b.Insert.InsertPoint > 0 ? std::int32_t(b.Insert.InsertPoint) : 0;
        InsertBefore->setChecked(b.Insert.InsertBefore != 0);
        InsertAfter->setChecked(b.Insert.InsertBefore == 0);
        // A backup wins over an output folder: with CreateBackup set the index is 1 even if a
        // folder is given. Without it the index is 2 when there is a folder and 0, overwriting the
        // source, when there is none.
        FileSaveMode->setCurrentIndex(b.Insert.CreateBackup != 0 ? 1 : (cfg.Text3.isEmpty() ? 0 : 2));
        DeleteSrcFilesAfterMerge->setChecked(b.DeleteSrcFiles != 0);
        break;
    case mmAttach:
        FJobAttachFiles = crlfLines(cfg.Text2);
        CreateBackupOfFile->setChecked(b.Backup.CreateBackup != 0);
        break;
    case mmOpenOptions: {
        const auto& o = b.OpenOptions;
        HideToolbar->setChecked(o.VPHTB != 0);
        HideMenubar->setChecked(o.VPHMB != 0);
        HideWindowUI->setChecked(o.VPHWC != 0);
        FitWindow->setChecked(o.VPRWIP != 0);
        CenterWindow->setChecked(o.VPCW != 0);
        DisplayDocTitle->setChecked(o.VPDT != 0);
        PageLayout->setCurrentIndex(clampIndex(PageLayout, o.PageLayout));
        PageMode->setCurrentIndex(clampIndex(PageMode, o.PageMode));
        NuonFullScreenPageMode->setCurrentIndex(clampIndex(NuonFullScreenPageMode, o.NonFullScreenPMode));
        Magnification->setCurrentIndex(clampIndex(Magnification, o.Magnification));
        // Pages count from 1, so 0 or a negative number opens the document at page 1.
        OpenAtPage->setText(QString::number(o.OpenAtPage > 0 ? std::int32_t(o.OpenAtPage) : 1));
        CreateBackupOfFile->setChecked(o.CreateBackup != 0);
        break;
    }
    case mmSecurity: {
        const auto& s = b.Security;
        // Picks the lowest compatibility that offers both the level and the parts, starting from
        // PDF 1.4. Level 2 with EncObjects 1 gives index 2, PDF 1.5; level 3 gives 3 and level 4
        // gives 4 whatever the parts are.
        int compatibility = 1;
        if (s.EncLevel == 4)
            compatibility = 4;
        else if (s.EncObjects == 2 || s.EncLevel == 3)
            compatibility = 3;
        else if (s.EncObjects == 1)
            compatibility = 2;
        Compatibility->setCurrentIndex(compatibility);
        // The entries that can be chosen depend on the compatibility, so they are enabled before
        // the level is set. An entry still disabled would be lowered to the next enabled one below
        // it.
        EncryptLevelSelectorClick();
        EncryptLevelSelector->setCurrentIndex(clampIndex(EncryptLevelSelector, s.EncLevel));
        CreateBackupOfFile->setChecked(s.CreateBackup != 0);
        if (s.EncLevel > 0) {
            // Has to follow the level: the second and third entries are enabled only once a level
            // above 0 is chosen. Set earlier, the choice would fall back to the first entry.
            DocumentComponentstoEncrypt->setCurrentIndex(clampIndex(DocumentComponentstoEncrypt, s.EncObjects));
            const QString open = ansi(cfg.Strings4);
            NeedPassToOpen->setChecked(!open.isEmpty());
            UserPassword->setText(open);
            const QString perms = ansi(cfg.Strings5);
            RestrictPrintAndEdits->setChecked(!perms.isEmpty());
            // With the restriction box checked this fills the two lists for the chosen
            // compatibility. The indices below need those entries; before that each list holds
            // one, and clampIndex would make every value 0. Filling the changes list also clears
            // CopyAllowed, so that box has to be set afterwards.
            EncryptLevelSelectorClick();
            OwnerPassword->setText(perms);
            PrintRestrictions->setCurrentIndex(clampIndex(PrintRestrictions, s.PermPrint));
            ChangesRestrictions->setCurrentIndex(clampIndex(ChangesRestrictions, s.PermChanges));
            CopyAllowed->setChecked(s.PermCopy != 0);
            CopyAllowedClick();
            // Permission to copy includes text access, the same rule CopyAllowedClick keeps when
            // the user checks the box.
            TextAccess->setChecked(s.PermTextAccess != 0 || s.PermCopy != 0);
        }
        // Brings all enabled states in line once more. If the job has no permissions password, the
        // restriction box is clear, and this puts the lists back to their single entries and
        // checks both access boxes, whatever the job's permission numbers say.
        EncryptLevelSelectorClick();
        break;
    }
    case mmExtractText:
        Encoding->setCurrentIndex(clampIndex(Encoding, b.Text.encoding));
        PageRange->setText(ansi(cfg.Strings6));
        if (!cfg.Text3.isEmpty()) {
            // Inserting at the top makes three entries and keeps the browse command last.
            // SetTextOutputFolder later sees the three and replaces this folder rather than adding
            // another.
            ExtractTextOutputFolder->insertItem(0, cfg.Text3);
            ExtractTextOutputFolder->setCurrentIndex(0);
        }
        PageBreakString->setText(ansi(cfg.Strings7));
        break;
    case mmDeletePages:
        // Set even when the job's rule is empty, so the rule the split page starts with can't be
        // taken as pages to delete.
        SplitRules->setEditText(ansi(cfg.Strings3));
        if (b.Backup.CreateBackup != 0)
            FileSaveMode->setCurrentIndex(1);
        break;
    case mmPackage: {
        const auto& p = b.Package;
        // Adds to the list instead of replacing it, since ApplyConfig may already have put the
        // job's main files there for a new package.
        FJobAttachFiles += crlfLines(cfg.Text2);
        const QString cover = ansi(cfg.Strings8);
        PackageCustomCoverSheetFile->setText(cover);
        if (!cover.isEmpty())
            PackageCustomCoverSheetOpt->setChecked(true);
        // A job that names its initial document chooses it by name.
        FInitialDocumentName = ansi(cfg.Strings9);
        if (!FInitialDocumentName.isEmpty())
            InitialDocumentRadioGroup->setCurrentIndex(2);
        InitialViewRadioGroup->setCurrentIndex(clampIndex(InitialViewRadioGroup, p.InitialView));
        // The values 0 and 2 choose a button here; any other value leaves the choice as it was.
        if (p.SplitView == 0)
            NotSplit->setChecked(true);
        else if (p.SplitView == 2)
            SplitHor->setChecked(true);
        // A negative share keeps what the field shows. Larger values stop at 100, so 250 is shown
        // as 100.
        if (p.SplitArea >= 0)
            SplitAreaEdit->setText(QString::number(std::min<std::int32_t>(p.SplitArea, 100)));
        OnSplitViewChange();
        break;
    }
    default: break;
    }
}

// The layer and bookmark options a split (keep) or a merge (group) starts with.
void TMixToolsForm::resetPageOptions(bool keep)
{
    // Keeping and grouping are opposites here: a split starts with the source's layers and
    // bookmarks kept, a merge with them grouped. FormShow calls this only when the job brought no
    // options, so it can't wipe the job's.
    FNewDocOptions.IncludeLayers = keep;
    FNewDocOptions.GroupLayers = !keep;
    FNewDocOptions.IncludeBookmarks = keep;
    FNewDocOptions.GroupBookmarks = !keep;
    FNewDocOptions.BookmarkAll = 0;
    FNewDocOptions.AddBlankPage = 0;
    if (!keep) {
        // A merge also starts with the resolution settings put back. A split leaves them as they
        // are.
        FNewDocOptions.UseSourceDPI = 1;
        FNewDocOptions.DefaultDPI = 72;
    }
}

// The merge and insert lists show the job's files by name; reading each
// file's pages belongs to the loading of the lists.
void TMixToolsForm::fillFileLists()
{
    // Both lists are emptied first, so the rows always stem from the current FTargetFiles and
    // FOpenDialogFiles.
    FilesListView->clear();
    InsertAppendFilesList->clear();
    setupListEditing();
    if (FMode == mmInsertAppend)
        loadTargetFiles();
    if (!FOpenDialogFiles.isEmpty())
        Timer1Timer(nullptr);
    else if (FMode == mmInsertAppend)
        // Nothing to insert yet: the open dialog asks once the window is up
        // and its event loop runs (showEvent starts it).
        FAskSourcesWhenShown = true;
    // Choosing the first row gives the row commands something to act on. The target list comes
    // second, so the selection change it reports makes it the active list in an insert.
    if (FilesListView->topLevelItemCount() > 0)
        FilesListView->setCurrentItem(FilesListView->topLevelItem(0));
    if (InsertAppendFilesList->topLevelItemCount() > 0)
        InsertAppendFilesList->setCurrentItem(InsertAppendFilesList->topLevelItem(0));
}

void TMixToolsForm::buildMacroMenu()
{
    RenameListItemsMenu->clear();
    // Each entry holds the object name, the caption and the macro. Only the caption is translated;
    // the macro goes into the file name pattern exactly as written.
    static const struct {
        const char* name;
        const char* caption;
        const char* macro;
    } kMacros[] = {
        {"SourceFileNameItem", "Source file name", "[F]"},     {"StartPageNumberItem", "Start page number", "[1SP4]"},
        {"EndPageNumberItem", "End page number", "[1EP4]"},    {"StartPageLabelItem", "Start page label", "[1SPL4]"},
        {"EndPageLabelItem", "End page label", "[1EPL4]"},     {"SplitGroupIndexItem", "Split group index", "[GI]"},
        {"OutputFilesCounterItem", "Output files counter", "[1FC4]"}, {"BookmarkNameItem", "Bookmark name", "[BN]"},
    };
    for (const auto& m : kMacros) {
        QAction* a = RenameListItemsMenu->addAction(TranslateText(QString::fromLatin1(m.caption)));
        a->setObjectName(QLatin1String(m.name));
        const QString macro = QString::fromLatin1(m.macro);
        // The macro is captured by value, since the loop variable is gone by the time an entry is
        // chosen.
        connect(a, &QAction::triggered, this, [this, macro] { insertMacro(macro); });
    }
}

void TMixToolsForm::insertMacro(const QString& macro)
{
    QLineEdit* edit = OutputFilenameRules->lineEdit();
    // Without the focus the field's caret may stand anywhere, so it is moved to the end and the
    // macro is appended: "[F]" becomes "[F][GI]". This also drops a selection, which insert would
    // overwrite. With the focus, the macro goes in at the caret the user set.
    if (!edit->hasFocus()) {
        edit->setFocus();
        edit->setCursorPosition(edit->text().size());
    }
    edit->insert(macro);
}

void TMixToolsForm::buildRuleHints()
{
    auto shortHint = [](QString hint) {
        // Keeps the part before the last bar, so "abc|def" gives "abc". A text without a bar is
        // kept whole.
        const qsizetype bar = hint.lastIndexOf(QLatin1Char('|'));
        return bar < 0 ? hint : hint.left(bar);
    };
    switch (FMode) {
    // Reads the full help from the tool tip and writes the short form over it. A second call would
    // start from the shortened text; FormShow runs this once.
    case mmSplit: SpeedButton3->setToolTip(shortHint(RuleHintText(FMode, SpeedButton3->toolTip()))); break;
    case mmDeletePages: SpeedButton3->setToolTip(shortHint(RuleHintText(FMode, TranslateText(DeletePagesHint())))); break;
    case mmMerge: SpeedButton4->setToolTip(shortHint(RuleHintText(FMode, SpeedButton4->toolTip()))); break;
    // An insert uses the same button as a merge but takes its help from the hidden label, so the
    // button's own text is replaced.
    case mmInsertAppend: SpeedButton4->setToolTip(shortHint(RuleHintText(FMode, InsertAppendHint->text()))); break;
    default: break;
    }
}

void TMixToolsForm::FormShow()
{
    // A window can be hidden and shown again, and each time showEvent calls this. The flag keeps
    // later shows from resetting options and lists the user has changed.
    if (FShown)
        return;
    FShown = true;
    switch (FMode) {
    case mmSplit:
        // Options from the job are already in FNewDocOptions and must not be replaced by the
        // defaults.
        if (!FJobOptions)
            resetPageOptions(true);
        OutputFolder->setText(FOutputPath);
        FInitialOutputPath = FOutputPath;
        SplitRules->lineEdit()->selectAll();
        buildRuleHints();
        // Without a window nobody picks from the lists of earlier entries, so they aren't loaded.
        if (!FNoWindow)
            LoadHistoryLists();
        buildMacroMenu();
        setWindowTitle(Label1->text());
        break;
    case mmMerge:
    case mmInsertAppend:
        setMinimumSize(675, 485);
        if (!FJobOptions)
            resetPageOptions(false);
        buildRuleHints();
        fillFileLists();
        setWindowTitle(FMode == mmMerge ? Label2->text() : Label4->text());
        break;
    case mmAttach:
    case mmPackage:
        setMinimumSize(675, 485);
        showAttachPage();
        break;
    case mmOpenOptions:
        setWindowTitle(TweakNameLabel->text());
        // One file without options of the job shows its own.
        if (FBatchFiles.size() == 1 && !FJobOptions && ReadOpenOptions(FBatchFiles.front().FileName))
            FFileStateShown = true;
        // With several files the user needs to say which parts to change, as one setting would
        // otherwise be written to all of them.
        if (FBatchFiles.size() > 1)
            for (QCheckBox* c : {ChangeViewerPref, ChangeOpenAction, ChangePageLayout, ChangePageMode})
                c->setVisible(true);
        // A value other than 0 lets the window close while Run is hidden or disabled:
        // FormCloseQuery and Button2Click both test it.
        FButton2Tag = 1;
        break;
    case mmSecurity:
        setWindowTitle(TranslateText(QStringLiteral("Password security")));
        // Sets the enabled states and fills the restriction lists before the file's own settings
        // are read into them.
        EncryptLevelSelectorClick();
        // Reads the settings of a single file if the job brought none. Success is noted in
        // FFileStateShown, so that setupQuickSettings doesn't put the last used settings over
        // them.
        if (FBatchFiles.size() == 1 && !FJobOptions && ReadSecurity(FBatchFiles.front().FileName))
            FFileStateShown = true;
        break;
    case mmExtractText:
        setWindowTitle(TranslateText(QStringLiteral("Extract Text")));
        PageRange->setFocus();
        break;
    case mmDeletePages:
        // Deleting pages borrows the split page but writes no new set of files, so the controls
        // for output folder and file names go away.
        OutputFolderLabel->setVisible(false);
        OutputFolder->setVisible(false);
        Button3->setVisible(false);
        OutputFilenameRulesLabel->setVisible(false);
        OutputFilenameRules->setVisible(false);
        RenameListItemsMenuBtn->setVisible(false);
        Label1->setText(TranslateText(QStringLiteral("Delete pages")));
        setWindowTitle(Label1->text());
        SplitRulesLabel->setText(TranslateText(QStringLiteral("Pages to delete")));
        // A job with an existing output folder saves there, unless it already chose another way of
        // saving; an entry of 1, keeping a backup, stays.
        if (FJobOptions && !FOutputPath.isEmpty() && QFileInfo(FOutputPath).isDir() && FileSaveMode->currentIndex() == 0)
            FileSaveMode->setCurrentIndex(2);
        if (!FJobOptions)
            SplitRules->setEditText(QString());
        buildRuleHints();
        break;
    default: break;
    }
    PreviewBtn->setVisible(true);
    // A job that brings its options and runs without a window needs no stored settings, neither to
    // apply nor to save. If one of the two conditions fails, they are set up.
    if (!(FNoWindow && FJobOptions))
        setupQuickSettings();
    SendRescale(this, 0, 0);
}

void TMixToolsForm::setupQuickSettings()
{
    const QString key = SettingsKeyName(FMode);
    // Attach and delete pages have no key. FQuickSettings then stays null, which the destructor
    // tests for.
    if (key.isEmpty())
        return;
    // The passwords of the security page never reach a stored set.
    FQuickSettings = std::make_unique<TQuickSettings>(QStringLiteral("PDFTools\\") + key, QuickSettingsBtn,
                                                      QStringList{QStringLiteral("up"), QStringLiteral("pp")});
    // The text form of the settings is made and read by the window; the quick settings object gets
    // at the controls through these two calls only.
    FQuickSettings->OnGetSettings = [this](QObject*, QString& text) { text = GetSettingsText(); };
    FQuickSettings->OnApplySettings = [this](QObject*, const QString& text) { ApplySettingsText(text); };
    // The tag is 1 when the controls show what a job or a file said, and 0 when they show the
    // defaults.
    FQuickSettingsTag = (FJobOptions || FFileStateShown) ? 1 : 0;
    if (FQuickSettingsTag == 0) {
        // Runs with the tag at 0 only, so stored values can't replace what a job or a file has put
        // into the controls.
        FQuickSettings->ApplyLastUsed();
    } else if (FMode != mmOpenOptions) {
        FQuickSettingsTag = 0;
    } else {
        // The four "change" boxes keep what the job or the file said.
        FChangeBoxesFixed = true;
    }
    // Merge and insert have a settings key, but no button: their last used set is handled without
    // the user being offered stored sets to choose from.
    QuickSettingsBtn->setVisible(FMode == mmSplit || FMode == mmOpenOptions || FMode == mmSecurity
                                 || FMode == mmExtractText || FMode == mmPackage);
}

// ---- layout -----------------------------------------------------------------------

void TMixToolsForm::RescaleForm(double factor)
{
    const QFontMetrics fm(font());
    // isHidden tells whether the button itself was hidden. isVisible would also be false while the
    // window isn't on the screen yet, and the width would then never be set on the first call.
    if (!PreviewBtn->isHidden())
        PreviewBtn->setMinimumWidth(fm.horizontalAdvance(PreviewBtn->text()) + ScaleByFactor(10, false, factor));
    // The text is measured in the current font and only the margin is scaled, so a longer
    // translation widens the button instead of being cut off.
    Button1->setMinimumWidth(fm.horizontalAdvance(Button1->text()) + ScaleByFactor(30, false, factor));
    if (FMode == mmSecurity) {
        const int gap = ScaleByFactor(3, false, factor);
        for (QLabel* l : {OwnerPasswordLabel, PrintRestrictionsLabel, ChangesRestrictionsLabel})
            l->setContentsMargins(0, 0, gap, 0);
    }
}

void TMixToolsForm::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored. Setup and reports to the driver belong to shows the program asked for.
    if (event->spontaneous())
        return;
    // Has to come first: it sets the window title that goes into the display name below, and it
    // may set FAskSourcesWhenShown.
    FormShow();
    if (!FNoWindow) {
        QGuiApplication::setApplicationDisplayName(QStringLiteral("PDF-Tessivo - ") + windowTitle());
        ForceForegroundWindow(this);
        KeepControlOnWorkArea(this);
    }
    if (TWindowDriver::Active() || TWindowDriver::Unattended())
        TWindowDriver::Shown(this, QStringLiteral("MixTools"), [this] { return DriverDetails(); });
    TWindowDriver::SetStepHandler(&TMixToolsForm::DriveStep);
    if (FAskSourcesWhenShown) {
        // Cleared before the dialog is queued, so showing the window again doesn't ask a second
        // time.
        FAskSourcesWhenShown = false;
        // The zero delay lets this event handler return first. A dialog opened from inside it
        // would hold up the show until the user answers. The row count is tested again when the
        // timer fires, as files may have been added by then.
        QTimer::singleShot(0, this, [this] {
            if (FilesListView->topLevelItemCount() == 0)
                Timer1Timer(nullptr);
        });
    }
}

QJsonObject TMixToolsForm::DriverDetails() const
{
    QStringList targets = FTargetFiles;
    // Describes the window to the driver. The rows come from the attachment tree for attach and
    // package and from the file lists otherwise; the folder is empty except for a package with a
    // folder selected.
    return {{QStringLiteral("mode"), FMode},
            {QStringLiteral("caption"), windowTitle()},
            {QStringLiteral("jobFiles"), QJsonArray::fromStringList(JobFileNames())},
            {QStringLiteral("targets"), QJsonArray::fromStringList(targets)},
            {QStringLiteral("rows"), FMode == mmAttach || FMode == mmPackage ? attachmentRows() : listRows()},
            {QStringLiteral("folders"), attachmentFolders()},
            {QStringLiteral("folder"), FMode == mmPackage && SelectedFolder() ? SelectedFolder()->Path() : QString()}};
}

// ---- closing and keys -----------------------------------------------------------

bool TMixToolsForm::FormCloseQuery()
{
    // Run hidden or disabled means a run goes.
    return (!Button1->isHidden() && Button1->isEnabled()) || FButton2Tag != 0;
}

void TMixToolsForm::closeEvent(QCloseEvent* event)
{
    // Ignoring the event leaves the window open while a run goes. Close and Esc arrive at
    // Button2Click instead, which makes the same test and notes the request.
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    TForm::closeEvent(event);
}

void TMixToolsForm::done(int r)
{
    // Every way the window ends passes here (Close, Esc, the title bar, a
    // finished run).
    if (!FClosedReported) {
        // Set before anything is reported, so a second call of done for the same window can't
        // report the end twice.
        FClosedReported = true;
        // The log goes out before the notice that the window has closed, and an empty log isn't
        // reported.
        if (!FRunLog.isEmpty())
            TWindowDriver::ReportRunLog(RunLog());
        TWindowDriver::ReportClosed(r == QDialog::Accepted);
    }
    TForm::done(r);
}

// True means the key has been dealt with. Enter and Esc return true even when the button can't be
// pressed; otherwise the dialog's own handling would get them, and Esc would close the window
// during a run.
bool TMixToolsForm::FormKeyPress(int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (Button1->isVisible() && Button1->isEnabled())
            Button1->click();
        return true;
    }
    if (key == Qt::Key_Escape) {
        if (Button2->isEnabled())
            Button2->click();
        return true;
    }
    if (key == Qt::Key_F1) {
        FormHelp();
        return true;
    }
    return false;
}

void TMixToolsForm::keyPressEvent(QKeyEvent* event)
{
    if (FormKeyPress(event->key())) {
        event->accept();
        return;
    }
    TForm::keyPressEvent(event);
}

int TMixToolsForm::HelpContext() const
{
    // Some pages carry their own context while shown.
    if (FMode == mmDeletePages)
        return 650;
    // This mode and the two beside it have help numbers of their own, which go before the general
    // rule in ModeHelpContext.
    if (FMode == mmInsertAppend)
        return 1450;
    if (FMode == mmPackage)
        return 2950;
    return ModeHelpContext(FMode);
}

void TMixToolsForm::FormHelp() { ShowUserGuide(this, HelpContext()); }

// Sees the events of the controls the window installed itself on: both lists and their viewports,
// the two rule boxes and the magnification box. True ends the event here; otherwise it goes on to
// the base class and the control.
bool TMixToolsForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Delete on a list (its cell editor takes its own keys) removes the
        // selected rows.
        if (key == Qt::Key_Delete && (watched == FilesListView || watched == InsertAppendFilesList)) {
            // The key may arrive at a list that wasn't the last to report a selection. Making it
            // the active one and refreshing the buttons first ensures that the rows removed are
            // those of the list with the focus. The cast holds because the pointer was just
            // compared with the two lists.
            FActiveList = static_cast<QTreeWidget*>(watched);
            FilesListViewChange();
            if (Button6->isEnabled())
                Button6Click();
            return true;
        }
        for (QComboBox* combo : {SplitRules, OutputFilenameRules}) {
            if (watched != combo && watched != combo->lineEdit())
                continue;
            // If the call doesn't take the key, Delete goes on and edits the text as usual.
            if (key == Qt::Key_Delete && CBKeyDownDeleteItem(combo))
                return true;
            // SplitRulesKeyDown: Enter runs.
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && combo == SplitRules) {
                // The key is used up here even if Run can't be pressed, so it doesn't travel on to
                // FormKeyPress and press the button a second time.
                if (Button1->isVisible() && Button1->isEnabled())
                    Button1->click();
                return true;
            }
        }
    }
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove || event->type() == QEvent::Drop) {
        QTreeWidget* list = watched == FilesListView->viewport()         ? FilesListView
            : watched == InsertAppendFilesList->viewport() ? InsertAppendFilesList
                                                           : nullptr;
        if (list) {
            // Qt's drag enter and drag move events derive from QDropEvent, so one cast serves all
            // three types. They share the tests below, and what the pointer shows while dragging
            // agrees with what a drop does.
            auto* drop = static_cast<QDropEvent*>(event);
            QStringList files;
            for (const QUrl& url : drop->mimeData()->urls())
                if (url.isLocalFile())
                    files << url.toLocalFile();
            // Copy only, and only what the list can take.
            if (!CanDropFiles(list, files) || !(drop->possibleActions() & Qt::CopyAction)) {
                // Returning true after the refusal keeps the tree's own drag handling from
                // accepting the event after all.
                drop->ignore();
                return true;
            }
            // A file manager may propose a move. Naming copy as the action tells it to leave its
            // files where they are.
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            if (event->type() == QEvent::Drop)
                DropFiles(list, files);
            return true;
        }
    }
    if (watched == Magnification || watched == Magnification->lineEdit()) {
        // The focus can pass between the box and its inner line edit. Losing it counts as leaving
        // only when the box no longer has it; otherwise a half-typed percentage would be converted
        // too early. The event isn't used up, so the box still handles it.
        if (event->type() == QEvent::FocusIn)
            MagnificationEnter();
        else if (event->type() == QEvent::FocusOut && !Magnification->hasFocus())
            MagnificationExit();
    }
    if (event->type() == QEvent::EnterWhatsThisMode) {
        FormHelp();
        return true;
    }
    return TForm::eventFilter(watched, event);
}

// ---- buttons ------------------------------------------------------------------

void TMixToolsForm::AddToRunLog(const QString& text) { FRunLog += text + QStringLiteral("\r\n"); }

QStringList TMixToolsForm::RunLog() const
{
    // Every logged line ends in CR LF, so splitting leaves an empty piece at the end: two lines
    // give three pieces, and the last is dropped. An empty log gives an empty list. Empty lines in
    // the middle stay.
    QStringList lines = FRunLog.split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Goes straight to done without asking FormCloseQuery, since Run may still be disabled at the end
// of a run.
void TMixToolsForm::FinishRun()
{
    // The modal result OK; a window shown modeless closes with it.
    done(QDialog::Accepted);
}

// Shows a refusal and marks the run as failed. It doesn't stop the caller, which has to return by
// itself. The log gets the translated text, while the prompter is handed the original.
void TMixToolsForm::showError(const QString& text)
{
    // A run refused is a run that failed: its log says why (a hidden
    // window's prompter logs the message itself).
    FRunFailure = 1;
    if (!FNoWindow)
        AddToRunLog(TranslateText(text));
    FPrompter.Tell(TPromptKind::Error, QStringLiteral("Error"), text);
}

void TMixToolsForm::focusRuleError(QLineEdit* edit, int caret)
{
    edit->setFocus();
    // A position outside the text moves to the nearer end: -1 becomes 0, and 12 in a text of five
    // characters becomes 5.
    edit->setCursorPosition(std::clamp(caret, 0, int(edit->text().size())));
}

// Checks the input for the mode and starts the run. The sender decides what kind: Run does the
// work, Preview shows it, and an action of the rules menu previews the one rule it carries.
void TMixToolsForm::Button1Click(QObject* sender)
{
    // Clears what an earlier run left behind: the request to stop that Button2Click notes, and the
    // failure that showError sets.
    FButton1Tag = 0;
    FRunFailure = 0;
    const bool preview = sender == PreviewBtn || qobject_cast<QAction*>(sender) != nullptr;
    // Asks before source files are overwritten. The answer is yes without asking for a preview,
    // for a run without a window, while Ctrl is held down, or when the way of saving isn't the
    // plain replacement at index 0.
    auto confirmOverwrite = [&] {
        if (preview || FNoWindow || (QGuiApplication::keyboardModifiers() & Qt::ControlModifier))
            return true;
        if (FileSaveMode->currentIndex() != 0)
            return true;
        return FPrompter.Ask(TPromptKind::Confirm, QStringLiteral("Please confirm"),
                             QStringLiteral("Are you sure you want to overwrite source files?"), mbOK | mbCancel)
            == mrOk;
    };
    switch (FMode) {
    case mmSplit:
    case mmDeletePages: {
        if ((FMode == mmSplit && !FOutputPath.isEmpty() && !IsDirectoryWritableW(FOutputPath))
            || (FOutputPath.isEmpty() && !FJobOptions)) {
            if (!FNoWindow)
                show();
            showError(QStringLiteral("Output folder does not exist or is write protected"));
            OutputFolder->setFocus();
            return;
        }
        // Gives the folder a closing slash so that a file name can be added directly: "/out"
        // becomes "/out/". An empty path stays empty, as a slash alone would mean the root folder.
        if (!FOutputPath.isEmpty() && !FOutputPath.endsWith(QLatin1Char('/')))
            FOutputPath += QLatin1Char('/');
        // An action of the preview menu has its rule in the tool tip, where showPreviewRulesMenu
        // put it. The other senders use the text in the box.
        const QString ruleText = qobject_cast<QAction*>(sender) ? static_cast<QAction*>(sender)->toolTip()
                                                                 : SplitRules->currentText();
        pdf::engine::TSplitRuleParser parser;
        if (!parser.Parse(WideToAnsiStr(ruleText))) {
            const bool emptyDelete = FMode == mmDeletePages && ruleText.trimmed().isEmpty();
            showError(emptyDelete ? QStringLiteral("Please specify pages to delete")
                                  : QStringLiteral("Malformed rule. First error position indicated by current cursor position"));
            focusRuleError(SplitRules->lineEdit(), parser.ErrorPos - 1);
            return;
        }
        if (FMode == mmDeletePages) {
            // Asked after the rule has been parsed, so the user doesn't confirm a run that a
            // malformed rule then stops.
            if (!confirmOverwrite())
                return;
            RunDeletePages(preview, ruleText);
            return;
        }
        // A preview shows one rule at a time, so several rules lead to a menu. The chosen entry
        // calls this method again with itself as sender; this test then fails and the single rule
        // goes on to RunSplit.
        if (sender == PreviewBtn && parser.RuleCount() > 1) {
            showPreviewRulesMenu(WideToAnsiStr(ruleText));
            return;
        }
        RunSplit(preview, ruleText);
        return;
    }
    case mmMerge:
        if (MergeSequencing->isChecked())
            RunInterleavedMerge(preview);
        else
            RunMerge(preview);
        return;
    case mmInsertAppend:
        if (!confirmOverwrite())
            return;
        RunInsertAppend(preview);
        return;
    case mmAttach:
    case mmPackage:
        // The job says through its Permitted field whether attachments may be changed. The flag is
        // tested before previews as well.
        if (!FAttachAllowed) {
            showError(QStringLiteral("You don't have permissions to execute this operation"));
            return;
        }
        RunAttach(preview);
        return;
    case mmOpenOptions: RunOpenOptions(preview); return;
    case mmSecurity: RunSecurity(preview); return;
    case mmExtractText: {
        const QString range = PageRange->text().trimmed();
        // An empty range is valid and skips the parser; blanks alone count as empty.
        if (!range.isEmpty()) {
            pdf::engine::TSplitRuleParser parser;
            if (!parser.Parse(WideToAnsiStr(PageRange->text()))) {
                focusRuleError(PageRange, parser.ErrorPos);
                showError(QStringLiteral("Malformed rule. First error position indicated by current cursor position"));
                return;
            }
        }
        RunTextExtract(preview);
        return;
    }
    default: return;
    }
}

void TMixToolsForm::showPreviewRulesMenu(const QByteArray& rules)
{
    // popup returns at once, so the menu has to outlive this method and is deleted when the next
    // one is made. Its own entries never lead back here, because only the Preview button does, so
    // it isn't deleted while one of its actions is running.
    delete PreviewRulesMenu;
    PreviewRulesMenu = named(new QMenu(this), "PreviewRulesMenu");
    int n = 0;
    // Each rule between semicolons becomes one entry: "1-3;5" gives "1-3" and "5", named
    // PreviewRule0 and PreviewRule1.
    for (const QByteArray& part : rules.split(';')) {
        const QString text = ansi(part);
        QAction* item = PreviewRulesMenu->addAction(text);
        item->setToolTip(text);
        item->setObjectName(QStringLiteral("PreviewRule%1").arg(n++));
        connect(item, &QAction::triggered, this, [this, item] { Button1Click(item); });
    }
    PreviewRulesMenu->popup(PreviewBtn->mapToGlobal(QPoint(PreviewBtn->width(), 0)));
}

void TMixToolsForm::Button2Click()
{
    // While Run is hidden or disabled a run is going, and Close then only notes a request in
    // FButton1Tag and leaves the window open. Button1Click clears the note at the next start. A
    // nonzero FButton2Tag closes at any time.
    if ((Button1->isHidden() || !Button1->isEnabled()) && FButton2Tag == 0) {
        FButton1Tag = 1;
        return;
    }
    reject();
}

void TMixToolsForm::Button3Click()
{
    QString folder = FOutputPath;
    // When the dialog is cancelled, both the path and the text shown keep their old values.
    if (!BrowseForFolderW(TranslateText(QStringLiteral("Select destination folder")), FOutputPath, folder))
        return;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    FOutputPath = folder;
    OutputFolder->setText(folder);
}

void TMixToolsForm::SpeedButton3Click() { QToolTip::showText(QCursor::pos(), SpeedButton3->toolTip(), SpeedButton3); }

// Opens the options form beside the button, filled from FNewDocOptions. The form isn't modal, so
// this method returns at once and the values come back later through OnHide.
void TMixToolsForm::AdditionalOptionsBtnClick()
{
    auto* drop = new TOperationsOptionsForm(this);
    // The form deletes itself when it closes, so no pointer to it is kept here.
    drop->setAttribute(Qt::WA_DeleteOnClose);
    drop->HelpContext = HelpContext();
    drop->Files = FBatchFiles;
    const TMixToolsOptions& o = FNewDocOptions;
    drop->KeepLayersCheckBox->setChecked(o.IncludeLayers != 0);
    drop->KeepBookmarksCheckBox->setChecked(o.IncludeBookmarks != 0);
    drop->GroupLayersByDocumentCheckBox->setChecked(o.GroupLayers != 0);
    drop->GroupBookmarksByDocumentCheckBox->setChecked(o.GroupBookmarks != 0);
    drop->AlwaysAddBookmarksCheckBox->setChecked(o.BookmarkAll != 0);
    // The name is stored with its length in front: byte 0 holds the number of bytes and the text
    // starts at byte 1. A length of 3 means bytes 1 to 3; there is no closing zero to rely on.
    drop->BookmarkName->setText(ansi(QByteArray(reinterpret_cast<const char*>(o.BookmarkName + 1), o.BookmarkName[0])));
    drop->AddBlankPageToOddNPagesPDFs->setChecked(o.AddBlankPage != 0);
    drop->ScalePageWithImagesDPI->setChecked(o.UseSourceDPI != 0);
    drop->DefaultImagesDPI->setText(QString::number(std::int32_t(o.DefaultDPI)));
    drop->DontChangeFileDateAttributesCheckBox->setChecked(o.KeepTimestamps != 0);
    // Hides what has no use in the mode. The hidden boxes were filled above all the same, so
    // OnHide writes back the values they came with instead of clearing them.
    switch (FMode) {
    case mmSplit:
        drop->HidePageTabs();
        for (QWidget* w : std::initializer_list<QWidget*>{
                 drop->GroupLayersByDocumentCheckBox, drop->GroupBookmarksByDocumentCheckBox, drop->AlwaysAddBookmarksCheckBox,
                 drop->BookmarkName, drop->BookmarkNameLabel, drop->BookmarkNameEditBtn, drop->AddBlankPageToOddNPagesPDFs,
                 drop->DontChangeFileDateAttributesCheckBox})
            w->setVisible(false);
        break;
    case mmMerge:
    case mmExtractText: drop->DontChangeFileDateAttributesCheckBox->setVisible(false); break;
    case mmInsertAppend: drop->DontChangeFileDateAttributesCheckBox->setVisible(true); break;
    default:
        drop->HidePageTabs();
        drop->KeepLayersCheckBox->setVisible(false);
        drop->GroupLayersByDocumentCheckBox->setVisible(false);
        drop->DontChangeFileDateAttributesCheckBox->setVisible(true);
        break;
    }
    // Runs when the form is hidden; until then FNewDocOptions keeps its old values. The lambda
    // uses the form it is handed and captures only the window, since the local variables of this
    // method are long gone by then.
    drop->OnHide = [this](TOperationsOptionsForm* f) {
        TMixToolsOptions& o = FNewDocOptions;
        o.IncludeLayers = f->KeepLayersCheckBox->isChecked();
        o.IncludeBookmarks = f->KeepBookmarksCheckBox->isChecked();
        o.GroupLayers = f->GroupLayersByDocumentCheckBox->isChecked();
        o.GroupBookmarks = f->GroupBookmarksByDocumentCheckBox->isChecked();
        o.BookmarkAll = f->AlwaysAddBookmarksCheckBox->isChecked();
        // The length has to fit into one byte, so at most 255 bytes are kept. The cut comes after
        // the conversion because it is bytes that count, not characters.
        const QByteArray name = WideToAnsiStr(f->BookmarkName->text()).left(255);
        o.BookmarkName[0] = std::uint8_t(name.size());
        std::copy(name.begin(), name.end(), o.BookmarkName + 1);
        o.AddBlankPage = f->AddBlankPageToOddNPagesPDFs->isChecked();
        o.UseSourceDPI = f->ScalePageWithImagesDPI->isChecked();
        bool ok = false;
        const int dpi = f->DefaultImagesDPI->text().trimmed().toInt(&ok);
        // Text that isn't a number gives 72, and numbers are brought into range: 5 becomes 10.
        o.DefaultDPI = FixedResolution(ok ? dpi : 72);
        o.KeepTimestamps = f->DontChangeFileDateAttributesCheckBox->isChecked();
    };
    const QPoint at = AdditionalOptionsBtn->mapToGlobal(QPoint(AdditionalOptionsBtn->width(), 0));
    drop->move(at);
    KeepControlOnWorkArea(drop);
    drop->show();
}

// ---- security page dependencies -----------------------------------------------------

namespace {

void setItemEnabled(QComboBox* combo, int index, bool enabled)
{
    // The entries of a plain combo box are held in a QStandardItemModel, which can switch off
    // single entries. With another model or an index without an item nothing happens.
    if (auto* model = qobject_cast<QStandardItemModel*>(combo->model()))
        if (QStandardItem* item = model->item(index))
            item->setEnabled(enabled);
}

bool itemEnabled(const QComboBox* combo, int index)
{
    if (auto* model = qobject_cast<const QStandardItemModel*>(combo->model()))
        if (const QStandardItem* item = model->item(index))
            return item->isEnabled();
    // Without an item to ask, the entry counts as enabled, in line with setItemEnabled, which
    // couldn't have disabled it.
    return true;
}

// The nearest enabled item at or below the index (at least 0).
int enabledAtOrBelow(const QComboBox* combo, int index)
{
    // From index 4 with entries 3 and 4 disabled the result is 2. Entry 0 is the last resort and
    // isn't tested, and an index of -1, no selection, becomes 0.
    while (index > 0 && !itemEnabled(combo, index))
        --index;
    return std::max(index, 0);
}

} // namespace

void TMixToolsForm::rebuildRestrictionLists(int compatibility)
{
    auto rebuild = [&](QComboBox* combo, const QStringList& items) {
        // The choice is kept by its text, because positions differ between the lists: "High
        // resolution" is entry 1 for compatibility 0 and entry 2 above it. A text the new list
        // lacks gives the first entry.
        const QString shown = combo->currentText();
        // Clearing and filling change the current index several times; no signal should go out for
        // these steps.
        const QSignalBlocker block(combo);
        combo->clear();
        combo->addItems(items);
        const int keep = combo->findText(shown);
        combo->setCurrentIndex(keep >= 0 ? keep : 0);
        combo->setProperty("Tag", compatibility);
    };
    QStringList print{TranslateText(QStringLiteral("None"))};
    if (compatibility > 0)
        print << TranslateText(QStringLiteral("Low resolution (150 dpi)"));
    print << TranslateText(QStringLiteral("High resolution"));
    // The oldest compatibility offers four kinds of changes, the later ones five, and the same
    // position means different things in the two lists.
    const QStringList changes0{
        TranslateText(QStringLiteral("None")),
        TranslateText(QStringLiteral("Commenting, filling in form fields, and signing existing signature fields")),
        TranslateText(QStringLiteral("Page layout, filling in form fields, and signing existing signature fields")),
        TranslateText(QStringLiteral("Any except extracting pages"))};
    const QStringList changes{
        TranslateText(QStringLiteral("None")), TranslateText(QStringLiteral("Insert, deleting, and rotating pages")),
        TranslateText(QStringLiteral("Filling in form fields and signing existing signature fields")),
        TranslateText(QStringLiteral("Commenting, filling in form fields, and signing existing signature fields")),
        TranslateText(QStringLiteral("Any except extracting pages"))};
    // The property shows whether the list already fits. EncryptLevelSelectorClick runs after
    // nearly every click on the page, and without this test each call would build the lists again
    // and clear CopyAllowed.
    if (PrintRestrictions->property("Tag").toInt() != compatibility)
        rebuild(PrintRestrictions, print);
    if (ChangesRestrictions->property("Tag").toInt() != compatibility) {
        rebuild(ChangesRestrictions, compatibility == 0 ? changes0 : changes);
        CopyAllowed->setChecked(false);
    }
}

// Works out the whole security page from five choices: compatibility, level, parts, and the two
// check boxes. It can be called at any time; a combination that isn't offered is lowered to one
// that is.
void TMixToolsForm::EncryptLevelSelectorClick()
{
    // The three boxes have this method connected to their index changes, and it sets the indices
    // of two of them. Without the blockers it would call itself halfway through.
    const QSignalBlocker b1(EncryptLevelSelector), b2(DocumentComponentstoEncrypt), b3(Compatibility);
    const int c = Compatibility->currentIndex();
    DocumentComponentstoEncrypt->setEnabled(true);
    // Read before the level is lowered below. It stays right, because entry 1 is never disabled
    // and a level above 0 therefore can't fall to 0.
    const bool levelChosen = EncryptLevelSelector->currentIndex() > 0;
    // RC4 128-bit needs PDF 1.4, AES 128-bit needs PDF 1.6 and AES 256-bit needs PDF 1.7. With PDF
    // 1.4, index 1, a choice of AES 256-bit is lowered to entry 2.
    setItemEnabled(EncryptLevelSelector, 2, c >= 1);
    setItemEnabled(EncryptLevelSelector, 3, c >= 3);
    setItemEnabled(EncryptLevelSelector, 4, c >= 4);
    setItemEnabled(DocumentComponentstoEncrypt, 1, c >= 2 && levelChosen);
    setItemEnabled(DocumentComponentstoEncrypt, 2, c >= 3 && levelChosen);
    EncryptLevelSelector->setCurrentIndex(enabledAtOrBelow(EncryptLevelSelector, EncryptLevelSelector->currentIndex()));
    DocumentComponentstoEncrypt->setCurrentIndex(
        enabledAtOrBelow(DocumentComponentstoEncrypt, DocumentComponentstoEncrypt->currentIndex()));
    CopyAllowed->setText(c == 0 ? TranslateText(QStringLiteral("Enable copying of text, images, and other content")) + ' '
                                      + TranslateText(QStringLiteral("and access for the visually impaired"))
                                : TranslateText(QStringLiteral("Enable copying of text, images, and other content")));
    TextAccess->setVisible(c > 0);
    // Level and parts are read only now, after both have been lowered to what the compatibility
    // allows.
    const int level = EncryptLevelSelector->currentIndex();
    const int parts = DocumentComponentstoEncrypt->currentIndex();
    // The real lists are needed only when permissions can be restricted. With no security, with
    // attachments alone encrypted or with the box clear, each list shows one entry that says
    // everything is allowed.
    if (level > 0 && parts != 2 && RestrictPrintAndEdits->isChecked()) {
        rebuildRestrictionLists(c);
    } else {
        for (auto [combo, text] : {std::pair{PrintRestrictions, QStringLiteral("High resolution")},
                                   std::pair{ChangesRestrictions, QStringLiteral("Any")}}) {
            const QSignalBlocker block(combo);
            combo->clear();
            combo->addItem(TranslateText(text));
            combo->setCurrentIndex(0);
            // Marks the list as filled with its single entry, so the next restriction builds the
            // full list even if the compatibility is the same as before.
            combo->setProperty("Tag", -1);
        }
        CopyAllowed->setChecked(true);
        TextAccess->setChecked(true);
    }
    const bool permissionsOn = level > 0 && parts != 2;
    const bool restrict = RestrictPrintAndEdits->isChecked();
    if (level == 0) {
        // Without security everything is switched off, but the password box keeps its check and
        // the field its text, so they are there again when a level is chosen.
        DocumentComponentstoEncrypt->setEnabled(false);
        RestrictPrintAndEdits->setEnabled(false);
        NeedPassToOpen->setEnabled(false);
        UserPassword->setEnabled(false);
        UserPasswordLabel->setEnabled(false);
    } else if (parts == 2) {
        RestrictPrintAndEdits->setEnabled(false);
        // Encrypting attachments alone makes no sense without a password to open them, so the box
        // is checked and locked. The permissions don't apply and are switched off as well.
        NeedPassToOpen->setChecked(true);
        NeedPassToOpen->setEnabled(false);
        UserPassword->setEnabled(true);
        UserPasswordLabel->setEnabled(true);
        NeedPassToOpen->setText(TranslateText(QStringLiteral("Require password to open attachments")));
        UserPasswordLabel->setText(TranslateText(QStringLiteral("Attachments Open Password")));
    } else {
        RestrictPrintAndEdits->setEnabled(true);
        NeedPassToOpen->setEnabled(true);
        // The caption serves as memory: if it still speaks of attachments, the page has just left
        // that choice. The forced check is then cleared and the texts are put back, once. On other
        // calls the user's own check is left alone.
        if (UserPasswordLabel->text() != TranslateText(QStringLiteral("Document Open Password"))) {
            NeedPassToOpen->setChecked(false);
            NeedPassToOpen->setText(TranslateText(QStringLiteral("Require password to open document")));
            UserPasswordLabel->setText(TranslateText(QStringLiteral("Document Open Password")));
        }
        UserPassword->setEnabled(NeedPassToOpen->isChecked());
        UserPasswordLabel->setEnabled(NeedPassToOpen->isChecked());
    }
    for (QWidget* w : std::initializer_list<QWidget*>{OwnerPassword, OwnerPasswordLabel, PrintRestrictions,
                                                      PrintRestrictionsLabel, ChangesRestrictions, ChangesRestrictionsLabel,
                                                      CopyAllowed, TextAccess})
        w->setEnabled(permissionsOn && restrict);
    // Text access is part of copying, so it can be chosen by itself only while copying isn't
    // allowed.
    if (permissionsOn && restrict)
        TextAccess->setEnabled(!CopyAllowed->isChecked());
}

void TMixToolsForm::NeedPassToOpenClick()
{
    EncryptLevelSelectorClick();
    // The field may be disabled, and before the window is shown the focus belongs to no control
    // yet.
    if (UserPassword->isEnabled() && isVisible())
        UserPassword->setFocus();
}

void TMixToolsForm::RestrictPrintAndEditsClick()
{
    EncryptLevelSelectorClick();
    if (!RestrictPrintAndEdits->isChecked())
        return;
    if (isVisible())
        OwnerPassword->setFocus();
    // Switching restrictions on starts from the strictest choice. The call above rebuilt the lists
    // but kept "High resolution" by its text, so the entries are set to the first, "None",
    // explicitly. Copying is cleared for the same reason, and CopyAllowedClick then frees the text
    // access box.
    PrintRestrictions->setCurrentIndex(0);
    ChangesRestrictions->setCurrentIndex(0);
    CopyAllowed->setChecked(false);
    CopyAllowedClick();
}

void TMixToolsForm::ChangeViewerPrefClick() { ViewerPrefGroup->setEnabled(ChangeViewerPref->isChecked()); }
void TMixToolsForm::ChangePageLayoutClick() { PageLayout->setEnabled(ChangePageLayout->isChecked()); }
void TMixToolsForm::ChangePageModeClick() { PageMode->setEnabled(ChangePageMode->isChecked()); }

void TMixToolsForm::ChangeOpenActionClick()
{
    Magnification->setEnabled(ChangeOpenAction->isChecked());
    OpenAtPage->setEnabled(ChangeOpenAction->isChecked());
}

void TMixToolsForm::CopyAllowedClick()
{
    // Copying includes text access, so while it is allowed the other box is locked and, below,
    // checked. Clearing the copy box leaves text access checked but lets the user change it.
    TextAccess->setEnabled(CopyAllowed->isEnabled() && !CopyAllowed->isChecked());
    if (CopyAllowed->isChecked())
        TextAccess->setChecked(true);
}

void TMixToolsForm::SetTextOutputFolder(const QString& folder)
{
    FOutputPath = folder;
    // The list begins with two entries, and the first chosen folder makes a third at the top.
    // Later folders replace that one, so the list doesn't grow and the browse command stays last.
    if (ExtractTextOutputFolder->count() < 3)
        ExtractTextOutputFolder->insertItem(0, folder);
    else
        ExtractTextOutputFolder->setItemText(0, folder);
    ExtractTextOutputFolder->setCurrentIndex(0);
    // setCurrentIndex doesn't raise the activated signal, so ExtractTextOutputFolderChange isn't
    // called and the remembered position has to be set here.
    FExtractFolderSelected = 0;
    SetDropDownWidth(ExtractTextOutputFolder);
}

void TMixToolsForm::SetDropDownWidth(QComboBox* combo) { FitComboDropDownWidth(combo); }

void TMixToolsForm::ExtractTextOutputFolderChange()
{
    // The browse command is known by being last, since its index moves from 1 to 2 once a folder
    // has been added. Any other entry is simply remembered as the one to return to.
    const int last = ExtractTextOutputFolder->count() - 1;
    if (ExtractTextOutputFolder->currentIndex() != last) {
        FExtractFolderSelected = ExtractTextOutputFolder->currentIndex();
        return;
    }
    QString folder = FOutputPath;
    if (BrowseForFolderW(TranslateText(QStringLiteral("Select destination folder")), FOutputPath, folder)
        && !folder.isEmpty()) {
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        SetTextOutputFolder(folder);
        return;
    }
    // The user cancelled, but the box already shows the browse command. Going back to the
    // remembered entry keeps it from looking like a chosen folder.
    ExtractTextOutputFolder->setCurrentIndex(FExtractFolderSelected);
}

} // namespace tessivo::mixtools
