/*
 * Two reorderable lists, the scripts (own or sample) and the user tools, are shown beside controls
 * that edit the selected entry, run it or open it in an editor. Row i of a list box stands for
 * entry i of the script list behind it, so moves, deletions and additions are made in both. A
 * change of row ends in a click handler, which renews the current-script or current-tool pointer
 * and fills the controls, while an edit in the controls writes back to the entry and its row.
 * FFilling and signal blockers keep these two directions from feeding each other. LoadScriptLists
 * must have run before the lists respond, and changes stay in memory until SaveLists or a tool run
 * writes them to the per-user folder.
 */
#include "manager/window/ContextMenuLists.h"

#include "core/base/Messages.h"
#include "core/config/ProgramPaths.h"
#include "core/files/SafeOutput.h"
#include "core/graphics/IconUtils.h"
#include "core/params/ToolConfigs.h"
#include "core/text/CommandLineParser.h"
#include "core/ui/AutoScrollTimer.h"
#include "core/ui/Dialogs.h"
#include "core/ui/Prompter.h"
#include "core/ui/Translator.h"
#include "core/ui/WindowDriver.h"
#include "manager/registration/ShellExtBinding.h"
#include "manager/usertools/MyToolsOptionsForm.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/lists/FunctionScripts.h"
#include "scripting/manager/ScriptManagerForm.h"
#include "scripting/ui/ScriptOutputForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tessivo::manager {

namespace {

QString TL(const char* text) { return TranslateText(QString::fromUtf8(text)); }

const char* const ListsPermissionText = "You don't have permissions to execute this operation";
// The distance in pixels from the left of a row's content to its text. It is kept for rows without
// an icon too, so names line up; a 16 pixel icon leaves a gap of 2.
constexpr int TextIndent = 18;

// The enum value is a bit position in the set: a feature numbered 3 is tested with the mask 8.
bool listsHasFeature(TFeatureSet set, Feature f) { return (set >> int(f)) & 1u; }

// Ends each name with CR LF, the last one included: the files a and b give "a\r\nb\r\n", and an
// empty list gives an empty text.
QString fileListText(const QStringList& files)
{
    QString text;
    for (const QString& f : files)
        text += f + QStringLiteral("\r\n");
    return text;
}

// Answers a null pixmap for no script or no icon; set on a label, that leaves the label empty.
QPixmap iconPixmap(const TActiveScript* script)
{
    return script && script->HasIcon() ? QPixmap::fromImage(script->GetIcon()) : QPixmap();
}

} // namespace

// Pairs of a label and its patterns, all separated by "|". The whole text goes through TL as one
// entry, so a translation has to keep the separators and the pairs.
const char* const IconFileFilter =
    "All (*.bmp;*.gif;*.ico;*.jpg;*.jpeg;*.png)|*.jpg;*.jpeg;*.bmp;*.gif;*.png;*.ico|Windows bitmap (*.bmp)|*.bmp|"
    "Graphics Interchange Format (*.gif)|*.gif|Icons (*.ico)|*.ico|JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg|"
    "Portable Network Graphics (*.png)|*.png";

// Loads a picture for use as a list icon. Each failure gives a null image, which callers have to
// test before they store it.
QImage LoadSmallIconFile(const QString& fileName)
{
    // Program files carry no icons here: only pictures are offered.
    static const QStringList kinds{"png", "bmp", "gif", "ico", "jpg", "jpeg"};
    // The suffix is what follows the last dot, compared in lower case: "Photo.PNG" passes, while a
    // name without a dot has an empty suffix and is turned down before the file is read.
    if (!kinds.contains(QFileInfo(fileName).suffix().toLower()))
        return {};
    QImage image;
    if (!LoadSmallIconIntoImage(image, fileName))
        return {};
    return image;
}

// Builds the arguments for a tool run: the quoted "ToolName=" text and, with files, a second
// quoted argument that holds all the names. The tool is handed over by name, not by its code, so
// it must be found under that name by whatever receives the line.
bool UserToolCommandLine(const QString& toolName, const QStringList& files, bool withFiles, QString& commandLine,
                         QString& refused)
{
    refused.clear();
    commandLine = TCommandLineParser::Quote(QStringLiteral("ToolName=") + toolName);
    if (!withFiles)
        return true;
    for (const QString& f : files) {
        // A line end inside a name would split it into two names.
        for (const QChar c : f)
            if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028) || c == QChar(0x2029)) {
                // The first name with a line end stops the work. The command line then holds the
                // tool name alone, so a caller must not use it after a false result.
                refused = f;
                return false;
            }
    }
    // All files travel in one argument, a byte order mark followed by one name per line. With
    // files wanted but none in the list, the argument is the mark alone.
    commandLine += QLatin1Char(' ') + TCommandLineParser::Quote(QChar(0xFEFF) + fileListText(files));
    return true;
}

// Files are left out just when three things hold: the output window is hidden, the code is not
// empty, and the code has no "%1". A hidden tool with the code "calc" asks for none, whereas "calc
// %1", an empty code or a visible output window makes it ask.
bool UserToolAsksForFiles(const TActiveScript& tool)
{
    return !(tool.HideOutputWindow && !tool.code.isEmpty() && !tool.code.contains(QLatin1String("%1")));
}

// Turns the extensions typed by the user into a dialog filter. ".pdf.txt" splits into pdf and txt
// and gives "*.pdf;*.txt", used both in the label and as the pattern; "pdf.txt" gives the same,
// since empty parts are skipped. A text with nothing but dots, or no text, admits all files.
QString ScriptFilesFilter(const QString& extensions)
{
    QStringList patterns;
    for (const QString& e : extensions.split(QLatin1Char('.'), Qt::SkipEmptyParts))
        patterns << QStringLiteral("*.") + e;
    if (patterns.isEmpty())
        return TL("All") + QStringLiteral(" (*.*)|*.*");
    const QString list = patterns.join(QLatin1Char(';'));
    return TL("All") + QStringLiteral(" (") + list + QStringLiteral(")|") + list;
}

// ---- Drawing ----------------------------------------------------------------------------

void TScriptItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The option passed in is const, and initStyleOption has to write the item's text, font and
    // check state into it, so a copy is filled.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    painter->save();
    // The panel with the selection colour comes first because the check box, icon and text are
    // painted over it.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    QRect content = opt.rect;
    if (opt.features & QStyleOptionViewItem::HasCheckIndicator) {
        QStyleOptionViewItem check = opt;
        check.rect = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, widget);
        // The old check bits are cleared first so that exactly one of on and off remains. A partly
        // checked item is drawn as off.
        check.state &= ~(QStyle::State_On | QStyle::State_Off | QStyle::State_NoChange);
        check.state |= opt.checkState == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
        style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, widget);
        // Icon and text move right of the check box. With its right edge at 17 the content starts
        // at 20, the icon is drawn at 20 and the text at 38.
        content.setLeft(check.rect.right() + 3);
    }
    const QImage icon = index.data(ItemIconRole).value<QImage>();
    // Centres the icon in the row: 16 pixels in a row of 18 leave 1 above and 1 below.
    if (!icon.isNull())
        painter->drawImage(QPoint(content.left(), content.top() + (content.height() - icon.height()) / 2), icon);
    QFont font = opt.font;
    // Italic marks a tool merged in from the shipped list that is not yet the user's own. The flag
    // is set both ways, so the role decides and not the font of the view.
    font.setItalic(index.data(ItemMergedRole).toBool());
    painter->setFont(font);
    painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(content.adjusted(TextIndent, 0, 0, 0), Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
}

// Keeps the height the style asks for but raises it to at least 18, so a 16 pixel icon fits with a
// pixel to spare on each side.
QSize TScriptItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(std::max(s.height(), 18));
    return s;
}

// ---- The list boxes ---------------------------------------------------------------------

TScriptsListBox::TScriptsListBox(TContextMenuLists* lists, const QString& name) : FLists(lists)
{
    // The object name is more than a label: DriveMove finds the list by it.
    setObjectName(name);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    // Internal moves give the view its drag handling and drop indicator, but dropEvent replaces
    // the actual move so that the script list can be reordered together with the rows.
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    setItemDelegate(new TScriptItemDelegate(this));
}

// Describes the rows as the items hold them, not as the scripts do, so a row that was not updated
// after a change shows up here.
QJsonArray TScriptsListBox::DriverRows() const
{
    QJsonArray rows;
    for (int i = 0; i < count(); ++i) {
        const QListWidgetItem* it = item(i);
        rows.append(QJsonObject{{QStringLiteral("text"), it->text()},
                                {QStringLiteral("checked"), it->checkState() == Qt::Checked},
                                {QStringLiteral("italic"), it->data(ItemMergedRole).toBool()},
                                {QStringLiteral("icon"), !it->data(ItemIconRole).value<QImage>().isNull()}});
    }
    return rows;
}

// The base call returns when the drag is over, so DragIndex is set just for its duration. The
// starting row has to be kept apart because dragMoveEvent changes the current row on the way.
void TScriptsListBox::startDrag(Qt::DropActions supportedActions)
{
    DragIndex = currentRow();
    new TAutoScrollTimer(this);
    QListWidget::startDrag(supportedActions);
    DragIndex = -1;
}

// A drag from the other list or from another program has a different source and is turned down;
// DragIndex adds that a drag started by startDrag must be under way.
void TScriptsListBox::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->source() != this || DragIndex < 0) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void TScriptsListBox::dragMoveEvent(QDragMoveEvent* event)
{
    // Accepted over an item of this list, which becomes the selection.
    QListWidgetItem* over = itemAt(event->position().toPoint());
    // The empty space below the last row has no item and refuses the drop, so a drop has a row as
    // its target.
    if (event->source() != this || DragIndex < 0 || !over) {
        event->ignore();
        return;
    }
    // The current row is what dropEvent takes as the target. Changing it also runs the click
    // handler, so the controls follow the mouse through the list during a drag.
    setCurrentItem(over);
    event->acceptProposedAction();
}

void TScriptsListBox::dropEvent(QDropEvent* event)
{
    if (event->source() != this || DragIndex < 0) {
        event->ignore();
        return;
    }
    // The list is reordered here, never by the view's own move.
    event->setDropAction(Qt::IgnoreAction);
    // With the ignore action set, the view does not take the drag for a finished move and so does
    // not remove the dragged row when startDrag returns.
    event->accept();
    // This runs while startDrag is still waiting, so DragIndex still holds the row the drag began
    // at.
    FLists->ScriptsListBoxDragDrop(this, DragIndex, currentRow());
}

// ---- The panel ---------------------------------------------------------------------------

TContextMenuLists::TContextMenuLists(QWidget* form, QTabWidget* pages, std::function<void()> checkChanges)
    : QObject(form), FForm(form), FPages(pages), FCheckChanges(std::move(checkChanges))
{
    // Both sheets have to exist before they are added below. The callback passed in must hold a
    // function, since it is called without a test and an empty std::function throws.
    buildScriptsTab();
    buildToolsTab();
    FPages->addTab(TabSheet4, TL("My scripts"));
    FPages->addTab(MyToolsTabSheet, TL("My tools"));
    // Before LoadScriptLists there are no script lists to show, so page changes are ignored until
    // FLoaded is set.
    connect(FPages, &QTabWidget::currentChanged, this, [this] {
        if (FLoaded)
            ContextMenuOptionsPageControlChange();
    });
}

// The script manager's callbacks capture this panel, so a manager that is still open is deleted
// before the panel goes. Deleting null does nothing.
TContextMenuLists::~TContextMenuLists()
{
    delete FScriptManager.data();
}

void TContextMenuLists::buildScriptsTab()
{
    // Made without a parent; the tab widget takes it over when the constructor adds it as a page.
    TabSheet4 = new QWidget;
    TabSheet4->setObjectName(QStringLiteral("TabSheet4"));
    auto* l = new QVBoxLayout(TabSheet4);
    ScriptsListsTabControl = new QTabBar(TabSheet4);
    ScriptsListsTabControl->setObjectName(QStringLiteral("ScriptsListsTabControl"));
    ScriptsListsTabControl->addTab(TL("My scripts"));
    ScriptsListsTabControl->addTab(TL("Samples"));
    l->addWidget(ScriptsListsTabControl);
    auto* row = new QHBoxLayout;
    ScriptsListBox = new TScriptsListBox(this, QStringLiteral("ScriptsListBox"));
    row->addWidget(ScriptsListBox, 1);
    auto* buttons = new QVBoxLayout;
    auto button = [&](QPushButton*& b, const char* name, const char* caption) {
        b = new QPushButton(TL(caption), TabSheet4);
        b->setObjectName(QLatin1String(name));
        // In a dialog an auto-default button can be pressed by Enter in another field. Turning it
        // off keeps Enter in the file types field from starting a script.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    };
    button(RunBtn, "RunBtn", "Run...");
    button(EditBtn, "EditBtn", "Edit...");
    button(NewBtn, "NewBtn", "New...");
    button(ImportScriptBtn, "ImportScriptBtn", "Import...");
    buttons->addStretch(1);
    row->addLayout(buttons);
    l->addLayout(row, 1);

    ExtraSettingsGroupBox = new QGroupBox(TL("Context menu"), TabSheet4);
    ExtraSettingsGroupBox->setObjectName(QStringLiteral("ExtraSettingsGroupBox"));
    auto* g = new QVBoxLayout(ExtraSettingsGroupBox);
    ShowInToolMnuChkB = new QCheckBox(TL("Show in the context menu"), ExtraSettingsGroupBox);
    ShowInToolMnuChkB->setObjectName(QStringLiteral("ShowInToolMnuChkB"));
    MyScriptsHideOutputWindow = new QCheckBox(TL("Hide the output window"), ExtraSettingsGroupBox);
    MyScriptsHideOutputWindow->setObjectName(QStringLiteral("MyScriptsHideOutputWindow"));
    g->addWidget(ShowInToolMnuChkB);
    g->addWidget(MyScriptsHideOutputWindow);
    auto* ext = new QHBoxLayout;
    auto* extLabel = new QLabel(TL("File types (.pdf.txt):"), ExtraSettingsGroupBox);
    MyScriptsFileExtenssionsEdit = new QLineEdit(ExtraSettingsGroupBox);
    MyScriptsFileExtenssionsEdit->setObjectName(QStringLiteral("MyScriptsFileExtenssionsEdit"));
    extLabel->setBuddy(MyScriptsFileExtenssionsEdit);
    ext->addWidget(extLabel);
    ext->addWidget(MyScriptsFileExtenssionsEdit, 1);
    g->addLayout(ext);
    auto* icon = new QHBoxLayout;
    icon->addWidget(new QLabel(TL("Icon:"), ExtraSettingsGroupBox));
    MyScriptsIconImage = new QLabel(ExtraSettingsGroupBox);
    MyScriptsIconImage->setObjectName(QStringLiteral("MyScriptsIconImage"));
    // A fixed size keeps the buttons beside it in place when the icon is cleared.
    MyScriptsIconImage->setFixedSize(20, 20);
    Button1 = new QPushButton(TL("Choose..."), ExtraSettingsGroupBox);
    Button1->setObjectName(QStringLiteral("Button1"));
    Clear1 = new QPushButton(TL("Clear"), ExtraSettingsGroupBox);
    Clear1->setObjectName(QStringLiteral("Clear1"));
    for (QPushButton* b : {Button1, Clear1})
        b->setAutoDefault(false);
    icon->addWidget(MyScriptsIconImage);
    icon->addWidget(Button1);
    icon->addWidget(Clear1);
    icon->addStretch(1);
    g->addLayout(icon);
    l->addWidget(ExtraSettingsGroupBox);

    connect(ScriptsListsTabControl, &QTabBar::currentChanged, this, [this] {
        if (FLoaded)
            ScriptsListsTabControlChange();
    });
    // This signal comes from mouse, keyboard and code alike. Code that rebuilds or reorders rows
    // sets FFilling and calls the click handler itself once list and rows match again.
    connect(ScriptsListBox, &QListWidget::currentRowChanged, this, [this] {
        if (!FFilling)
            ScriptsListBoxClick();
    });
    // itemChanged reports a change of text, icon or italic mark as well as of the tick. Code that
    // writes to an item therefore blocks the box's signals or must be content with the tick being
    // stored again.
    connect(ScriptsListBox, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { ItemCheckChanged(ScriptsListBox, item); });
    connect(ScriptsListBox, &QListWidget::itemDoubleClicked, this, [this] { ScriptsListBoxDblClick(); });
    // The two check boxes and the text field share one handler, which stores all three values
    // whichever of them changed.
    for (QCheckBox* b : {ShowInToolMnuChkB, MyScriptsHideOutputWindow})
        connect(b, &QCheckBox::toggled, this, [this] { ScriptOptionsChange(); });
    connect(MyScriptsFileExtenssionsEdit, &QLineEdit::textChanged, this, [this] { ScriptOptionsChange(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(false); });
    connect(Clear1, &QPushButton::clicked, this, [this] { Clear1Click(false); });
    connect(RunBtn, &QPushButton::clicked, this, [this] { RunBtnClick(); });
    // One handler serves these buttons and tells them apart by pointer, so the button is captured
    // by value.
    for (QPushButton* b : {EditBtn, NewBtn, ImportScriptBtn})
        connect(b, &QPushButton::clicked, this, [this, b] { EditBtnClick(b); });
}

void TContextMenuLists::buildToolsTab()
{
    // Laid out like the scripts page, but the group box is kept in no member, which is why
    // MyToolsListBoxClick enables its controls one by one.
    MyToolsTabSheet = new QWidget;
    MyToolsTabSheet->setObjectName(QStringLiteral("MyToolsTabSheet"));
    auto* l = new QVBoxLayout(MyToolsTabSheet);
    auto* row = new QHBoxLayout;
    MyToolsListBox = new TScriptsListBox(this, QStringLiteral("MyToolsListBox"));
    row->addWidget(MyToolsListBox, 1);
    auto* buttons = new QVBoxLayout;
    auto button = [&](QPushButton*& b, const char* name, const char* caption) {
        b = new QPushButton(TL(caption), MyToolsTabSheet);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        buttons->addWidget(b);
    };
    button(MyToolsRunBtn, "MyToolsRunBtn", "Run...");
    button(MyToolsEditBtn, "MyToolsEditBtn", "Edit...");
    button(MyToolsNewBtn, "MyToolsNewBtn", "New...");
    button(MyToolsDeleteBtn, "MyToolsDeleteBtn", "Delete");
    buttons->addStretch(1);
    row->addLayout(buttons);
    l->addLayout(row, 1);
    auto* group = new QGroupBox(TL("Context menu"), MyToolsTabSheet);
    auto* g = new QVBoxLayout(group);
    MyToolsShowInToolMnuChkB = new QCheckBox(TL("Show in the context menu"), group);
    MyToolsShowInToolMnuChkB->setObjectName(QStringLiteral("MyToolsShowInToolMnuChkB"));
    g->addWidget(MyToolsShowInToolMnuChkB);
    auto* ext = new QHBoxLayout;
    auto* extLabel = new QLabel(TL("File types (.pdf.txt):"), group);
    MyToolsFileExtenssionsEdit = new QLineEdit(group);
    MyToolsFileExtenssionsEdit->setObjectName(QStringLiteral("MyToolsFileExtenssionsEdit"));
    extLabel->setBuddy(MyToolsFileExtenssionsEdit);
    ext->addWidget(extLabel);
    ext->addWidget(MyToolsFileExtenssionsEdit, 1);
    g->addLayout(ext);
    auto* icon = new QHBoxLayout;
    icon->addWidget(new QLabel(TL("Icon:"), group));
    MyToolsIconImage = new QLabel(group);
    MyToolsIconImage->setObjectName(QStringLiteral("MyToolsIconImage"));
    MyToolsIconImage->setFixedSize(20, 20);
    MyToolGetIcon = new QPushButton(TL("Choose..."), group);
    MyToolGetIcon->setObjectName(QStringLiteral("MyToolGetIcon"));
    MyToolClearIcon = new QPushButton(TL("Clear"), group);
    MyToolClearIcon->setObjectName(QStringLiteral("MyToolClearIcon"));
    for (QPushButton* b : {MyToolGetIcon, MyToolClearIcon})
        b->setAutoDefault(false);
    icon->addWidget(MyToolsIconImage);
    icon->addWidget(MyToolGetIcon);
    icon->addWidget(MyToolClearIcon);
    icon->addStretch(1);
    g->addLayout(icon);
    l->addWidget(group);

    connect(MyToolsListBox, &QListWidget::currentRowChanged, this, [this] {
        if (!FFilling)
            MyToolsListBoxClick();
    });
    connect(MyToolsListBox, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { ItemCheckChanged(MyToolsListBox, item); });
    connect(MyToolsListBox, &QListWidget::itemDoubleClicked, this, [this] { MyToolsListBoxDblClick(); });
    connect(MyToolsShowInToolMnuChkB, &QCheckBox::toggled, this, [this] { MyToolsOptionsChange(); });
    connect(MyToolsFileExtenssionsEdit, &QLineEdit::textChanged, this, [this] { MyToolsOptionsChange(); });
    connect(MyToolGetIcon, &QPushButton::clicked, this, [this] { Button1Click(true); });
    connect(MyToolClearIcon, &QPushButton::clicked, this, [this] { Clear1Click(true); });
    connect(MyToolsRunBtn, &QPushButton::clicked, this, [this] { MyToolsRunBtnClick(); });
    connect(MyToolsDeleteBtn, &QPushButton::clicked, this, [this] { MyToolsDeleteBtnClick(); });
    for (QPushButton* b : {MyToolsEditBtn, MyToolsNewBtn})
        connect(b, &QPushButton::clicked, this, [this, b] { EditBtnClick(b); });
}

// Reads all lists anew and resets the panel. The current-script and current-tool pointers are
// cleared on the way because they point into lists that are being replaced.
void TContextMenuLists::LoadScriptLists()
{
    FPages->setCurrentWidget(TabSheet4);
    auto load = [](std::unique_ptr<TActiveScriptsList>& list, std::unique_ptr<TActiveScriptsList>& libs,
                   const char* file, const char* libFile) {
        // The script list is replaced before the library list, so on a second load no old script
        // list is left pointing at libraries that have been destroyed.
        list = std::make_unique<TActiveScriptsList>(QString::fromLatin1(ScriptsAllFolders));
        libs = std::make_unique<TActiveScriptsList>(QString::fromLatin1(ScriptsAllFolders));
        libs->LoadFromFile(LocateDataFile(QString::fromLatin1(libFile)));
        // Libraries is a plain pointer: the library list refers to itself and the script list
        // refers to it, so the library list has to live as long as both use it.
        libs->Libraries = libs.get();
        list->LoadFromFile(LocateDataFile(QString::fromLatin1(file)));
        list->Libraries = libs.get();
    };
    load(UserScripts, UserLibraries, MyScriptsFile, MyScriptsLibsFile);
    load(SampleScripts, SampleLibraries, MyScriptsSamplesFile, MyScriptsLibsSamplesFile);
    FCurrentScript = nullptr;
    FCurrentTool = nullptr;
    // Set before the first fill, since GetCurrentScriptList answers null until then. UserTools is
    // still null at this point of a first load, which Modified allows for.
    FLoaded = true;
    {
        const QSignalBlocker block(ScriptsListsTabControl);
        // The samples come up first when the user has no scripts and there are samples. The signal
        // is blocked because the fill is called directly below, which also works when the index
        // does not change.
        ScriptsListsTabControl->setCurrentIndex(UserScripts->Count() == 0 && SampleScripts->Count() > 0 ? 1 : 0);
    }
    ScriptsListsTabControlChange();

    UserTools = std::make_unique<TActiveScriptsList>(QString::fromLatin1(ScriptsAllFolders));
    const QString toolsFile = LocateDataFile(QString::fromLatin1(MyToolsFile));
    UserTools->LoadFromFile(toolsFile);
    const QString shipped = GetModuleFolderFile(QString::fromLatin1(MyToolsFile));
    // Shipped tools are merged when their file exists and is not the very file just loaded;
    // otherwise the list would be compared with itself.
    if (!shipped.isEmpty() && !IsSameFile(shipped, toolsFile)) {
        TActiveScriptsList defaults(QString::fromLatin1(ScriptsAllFolders));
        defaults.LoadFromFile(shipped);
        // From the last entry to the first, each one the user lacks goes to
        // the end, so the shipped order is kept among them.
        std::vector<const TActiveScript*> missing;
        // Tools are matched by name alone, so a user's tool hides the shipped one of the same name
        // even where their code differs.
        for (int i = defaults.Count() - 1; i >= 0; --i)
            if (UserTools->IndexOfName(defaults.GetScript(i)->name) < 0)
                missing.push_back(defaults.GetScript(i));
        // These pointers lead into the local list of defaults and hold until the end of this
        // block, so their content is copied over here.
        for (const TActiveScript* d : missing) {
            TActiveScript* added = UserTools->GetScript(UserTools->AddScript(d->name, d->language, d->code));
            d->AssignTo(*added);
            // Set after the copy, so nothing AssignTo writes can replace the mark. The delegate
            // shows it in italics.
            added->IsMergedDefault = true;
            added->ClearModified();
        }
        // Merging is no change by the user: without this, Modified would report unsaved work right
        // after loading.
        UserTools->ClearModified();
    }
    {
        // The tool rows are just emptied here. Their count then differs from that of a filled
        // list, and this makes ContextMenuOptionsPageControlChange fill them when the page is
        // shown.
        const QSignalBlocker block(MyToolsListBox);
        FFilling = true;
        MyToolsListBox->clear();
        FFilling = false;
    }
    MyToolsListBoxClick();
    ContextMenuOptionsPageControlChange();
}

// Answers null until the lists are loaded, then the list of the selected tab, where index 1 stands
// for the samples. The panel keeps ownership.
TActiveScriptsList* TContextMenuLists::GetCurrentScriptList() const
{
    if (!FLoaded)
        return nullptr;
    return ScriptsListsTabControl->currentIndex() == 1 ? SampleScripts.get() : UserScripts.get();
}

// Copies a script's state into its row. The text comes separately because samples show a
// translated name. The setters raise itemChanged, so callers block the box's signals around the
// call.
void TContextMenuLists::fillItem(QListWidgetItem* item, const TActiveScript& script, const QString& text)
{
    item->setText(text);
    // Without the editable flag a double click starts no rename and is free to run the entry.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
    item->setCheckState(script.ShowInToolsMenu ? Qt::Checked : Qt::Unchecked);
    item->setData(ItemIconRole, script.HasIcon() ? script.GetIcon() : QImage());
    item->setData(ItemMergedRole, script.IsMergedDefault);
}

void TContextMenuLists::showIcon(QLabel* image, const TActiveScript* script)
{
    image->setPixmap(iconPixmap(script));
}

// Rebuilds the rows from the list of the selected tab and brings back the row last used there.
void TContextMenuLists::ScriptsListsTabControlChange()
{
    TActiveScriptsList* list = GetCurrentScriptList();
    if (!list)
        return;
    const bool samples = list == SampleScripts.get();
    {
        const QSignalBlocker block(ScriptsListBox);
        FFilling = true;
        ScriptsListBox->clear();
        for (int i = 0; i < list->Count(); ++i) {
            const TActiveScript* s = list->GetScript(i);
            auto* item = new QListWidgetItem(ScriptsListBox);
            // A translated text stands in the row alone while the script keeps its name, so rows
            // are matched to scripts by index and not by text.
            fillItem(item, *s, samples ? TranslateControlText(s->name, ScriptsListBox) : s->name);
        }
        int index = FLastIndex[samples ? 1 : 0];
        // Brings the remembered row into range: with 5 rows a remembered 7 becomes 4. With no
        // rows, 0 becomes -1, which selects nothing.
        if (index < 0)
            index = 0;
        if (index >= ScriptsListBox->count())
            index = ScriptsListBox->count() - 1;
        ScriptsListBox->setCurrentRow(index);
        FFilling = false;
    }
    // Setting the row above was silent, so the pointer and the controls are brought up to date
    // here.
    ScriptsListBoxClick();
}

// Makes the selected row the current script and shows its settings. It must run after each change
// of the list or its rows, because FCurrentScript is a plain pointer into the list.
void TContextMenuLists::ScriptsListBoxClick()
{
    TActiveScriptsList* list = GetCurrentScriptList();
    const int row = ScriptsListBox->currentRow();
    const bool selected = list && row >= 0 && row < list->Count();
    RunBtn->setEnabled(selected);
    EditBtn->setEnabled(selected);
    // The row is remembered per tab, and just when it is valid, so an emptied list does not wipe
    // the memory.
    if (selected)
        FLastIndex[ScriptsListsTabControl->currentIndex() == 1 ? 1 : 0] = row;
    FCurrentScript = selected ? list->GetScript(row) : nullptr;
    // Without this guard the first setter below would run ScriptOptionsChange, which stores all
    // three controls, and the previous script's file types would land in the newly selected one.
    FFilling = true;
    const QSignalBlocker b1(ShowInToolMnuChkB), b2(MyScriptsHideOutputWindow), b3(MyScriptsFileExtenssionsEdit);
    if (FCurrentScript) {
        const bool checked = ScriptsListBox->item(row)->checkState() == Qt::Checked;
        ShowInToolMnuChkB->setChecked(checked);
        // The tick in the row is taken as the truth for both the check box and the script.
        FCurrentScript->ShowInToolsMenu = checked;
        MyScriptsHideOutputWindow->setChecked(FCurrentScript->HideOutputWindow);
        MyScriptsFileExtenssionsEdit->setText(FCurrentScript->AvailableToFileExtenssions);
        showIcon(MyScriptsIconImage, FCurrentScript);
    } else {
        ShowInToolMnuChkB->setChecked(false);
        MyScriptsHideOutputWindow->setChecked(false);
        MyScriptsFileExtenssionsEdit->clear();
        MyScriptsIconImage->clear();
    }
    ExtraSettingsGroupBox->setEnabled(FCurrentScript != nullptr);
    FFilling = false;
    FCheckChanges();
}

// Carries an edit in the controls to the script and its row. The row's signal is blocked so the
// tick does not come back through ItemCheckChanged.
void TContextMenuLists::ScriptOptionsChange()
{
    if (FFilling || !FCurrentScript)
        return;
    FCurrentScript->ShowInToolsMenu = ShowInToolMnuChkB->isChecked();
    FCurrentScript->HideOutputWindow = MyScriptsHideOutputWindow->isChecked();
    FCurrentScript->AvailableToFileExtenssions = MyScriptsFileExtenssionsEdit->text();
    if (QListWidgetItem* item = ScriptsListBox->currentItem()) {
        const QSignalBlocker block(ScriptsListBox);
        item->setCheckState(ShowInToolMnuChkB->isChecked() ? Qt::Checked : Qt::Unchecked);
    }
    FCheckChanges();
}

// Stores a tick set in a row of either list.
void TContextMenuLists::ItemCheckChanged(TScriptsListBox* box, QListWidgetItem* item)
{
    if (FFilling)
        return;
    const bool tools = box == MyToolsListBox;
    TActiveScriptsList* list = tools ? UserTools.get() : GetCurrentScriptList();
    // The row is taken from the item, since a check box can be clicked in a row that is not the
    // current one.
    const int row = box->row(item);
    if (!list || row < 0 || row >= list->Count())
        return;
    TActiveScript* script = list->GetScript(row);
    script->ShowInToolsMenu = item->checkState() == Qt::Checked;
    // The controls show the current entry alone, so their check box follows just when that entry
    // is the one changed. It is blocked so it does not trigger the options handler in turn.
    if (script == (tools ? FCurrentTool : FCurrentScript)) {
        QCheckBox* check = tools ? MyToolsShowInToolMnuChkB : ShowInToolMnuChkB;
        const QSignalBlocker block(check);
        check->setChecked(script->ShowInToolsMenu);
    }
    FCheckChanges();
}

// Moves an entry in the script list and its row alike. A target out of range means the last place,
// and a drop on the starting row changes nothing and leaves the list unmodified.
void TContextMenuLists::ScriptsListBoxDragDrop(TScriptsListBox* box, int from, int to)
{
    const bool tools = box == MyToolsListBox;
    TActiveScriptsList* list = tools ? UserTools.get() : GetCurrentScriptList();
    if (!list || from < 0 || from >= list->Count())
        return;
    if (to < 0 || to >= list->Count())
        to = list->Count() - 1;
    if (from == to)
        return;
    // The entry has to end at index "to" in the list just as the row does below. With A B C D,
    // from 0 and to 2, taking A out leaves B C D and inserting at 2 gives B C A D.
    list->Move(from, to);
    FFilling = true;
    {
        // Between taking the item and inserting it the box is one row shorter than the list, so a
        // click handler running then would pair a row with the wrong script.
        const QSignalBlocker block(box);
        QListWidgetItem* item = box->takeItem(from);
        box->insertItem(to, item);
        box->setCurrentRow(to);
    }
    FFilling = false;
    if (tools)
        MyToolsListBoxClick();
    else
        ScriptsListBoxClick();
}

// Lets the window driver reorder a list by the same path as the mouse. False comes with a reason
// in error; a move onto its own row counts as done.
bool TContextMenuLists::DriveMove(const QString& list, int from, int to, QString& error)
{
    TScriptsListBox* box = list == ScriptsListBox->objectName()   ? ScriptsListBox
                           : list == MyToolsListBox->objectName() ? MyToolsListBox
                                                                   : nullptr;
    // A list on a page that is not in front is refused, as it could not be dragged there by hand
    // either.
    if (!box || !box->isVisible()) {
        error = QStringLiteral("no visible list \"%1\"").arg(list);
        return false;
    }
    if (from < 0 || from >= box->count()) {
        error = QStringLiteral("%1 has no row %2").arg(list).arg(from);
        return false;
    }
    // As a drag does: the item under the mouse is selected, then dropped on.
    if (to >= 0 && to < box->count())
        box->setCurrentRow(to);
    // The target is read back from the box. When "to" was out of range the selection did not move,
    // so the entry goes to the row that was already current.
    ScriptsListBoxDragDrop(box, from, box->currentRow());
    return true;
}

void TContextMenuLists::ScriptsListBoxDblClick()
{
    if (ScriptsListBox->currentRow() >= 0)
        RunBtnClick();
}

// Gives the current script or tool an icon from a file. A cancelled dialog or a picture that does
// not load leaves the old icon in place without a message.
void TContextMenuLists::Button1Click(bool tools)
{
    TActiveScript* script = tools ? FCurrentTool : FCurrentScript;
    if (!script)
        return;
    TFileDialogSetup dialog;
    dialog.Name = QStringLiteral("IconOpenDialog");
    dialog.Title = TL("Select an image file (16x16 preferred)");
    dialog.Filter = TL(IconFileFilter);
    dialog.Options = ofFileMustExist | ofPathMustExist;
    dialog.Owner = FForm;
    if (!ExecuteOpenDialogW(dialog))
        return;
    const QImage icon = LoadSmallIconFile(dialog.FileName);
    if (icon.isNull())
        return;
    script->SetIcon(icon);
    showIcon(tools ? MyToolsIconImage : MyScriptsIconImage, script);
    TScriptsListBox* box = tools ? MyToolsListBox : ScriptsListBox;
    if (QListWidgetItem* item = box->currentItem()) {
        const QSignalBlocker block(box);
        // Read back from the script, so the row shows the icon as the script holds it and not as
        // the file did.
        item->setData(ItemIconRole, script->GetIcon());
    }
    box->viewport()->update();
    FCheckChanges();
}

void TContextMenuLists::Clear1Click(bool tools)
{
    TActiveScript* script = tools ? FCurrentTool : FCurrentScript;
    if (!script)
        return;
    // A null image is how a script is told to have no icon.
    script->SetIcon(QImage());
    (tools ? MyToolsIconImage : MyScriptsIconImage)->clear();
    TScriptsListBox* box = tools ? MyToolsListBox : ScriptsListBox;
    if (QListWidgetItem* item = box->currentItem()) {
        const QSignalBlocker block(box);
        item->setData(ItemIconRole, QImage());
    }
    box->viewport()->update();
    FCheckChanges();
}

// True means at least one file was chosen; on a cancelled dialog the caller's list is left as it
// was.
bool TContextMenuLists::SelectFilesForScript(const TActiveScript& script, const QString& title, QStringList& files)
{
    TFileDialogSetup dialog;
    dialog.Name = QStringLiteral("ScriptFilesOpenDialog");
    dialog.Title = title;
    dialog.Filter = ScriptFilesFilter(script.AvailableToFileExtenssions);
    dialog.Options = ofAllowMultiSelect | ofFileMustExist | ofPathMustExist;
    dialog.Owner = FForm;
    if (!ExecuteOpenDialogW(dialog))
        return false;
    files = dialog.Files;
    // Covers a dialog that filled in the single name but not the list.
    if (files.isEmpty() && !dialog.FileName.isEmpty())
        files << dialog.FileName;
    return !files.isEmpty();
}

void TContextMenuLists::SelectBatchFiles(const TActiveScript& script, std::vector<TBatchFile>& batch)
{
    // Emptied before the dialog, so a cancel leaves no files of an earlier run in the batch.
    batch.clear();
    QStringList files;
    if (!SelectFilesForScript(script, TL("Select the files to process with the script"), files))
        return;
    for (const QString& f : std::as_const(files))
        batch.push_back(TBatchFile{f, nullptr});
}

// Runs the current script on chosen files. A cancelled file dialog does not stop the run: the
// script is then started with an empty batch.
void TContextMenuLists::RunBtnClick()
{
    if (!FCurrentScript)
        return;
    scripting::TScriptOutputForm output(FForm);
    TBatchFileArray batch;
    SelectBatchFiles(*FCurrentScript, batch);
    QJsonArray names;
    for (const TBatchFile& f : batch)
        names.append(f.FileName);
    // Reported before the script starts, so the driver learns of the run even while it is still
    // going on.
    TWindowDriver::Report(QJsonObject{{QStringLiteral("event"), QStringLiteral("script")},
                                      {QStringLiteral("name"), FCurrentScript->name},
                                      {QStringLiteral("files"), names}});
    output.RunScript(FCurrentScript, batch);
}

// Besides answering, this tells the user about a refusal, so callers simply return.
bool TContextMenuLists::allowed()
{
    if (listsHasFeature(Features, ftChangeSettings))
        return true;
    TPrompter(FForm).Tell(TPromptKind::Error, TL("Error"), TL(ListsPermissionText));
    return false;
}

// Serves the edit, new and import buttons of both pages. The form is disabled throughout, and who
// enables it again depends on the path: this method for the tools, ScriptManagerClosed for a
// script manager that stays open.
void TContextMenuLists::EditBtnClick(QPushButton* sender)
{
    if (!allowed())
        return;
    FForm->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The manager comes back when the script manager closes, or at once.
    bool scriptManager = false;
    try {
        if (sender == EditBtn) {
            scriptManager = true;
            OpenScriptManager(ScriptsListBox->currentRow(), ScriptsListsTabControl->currentIndex() == 1);
        } else if (sender == NewBtn || sender == ImportScriptBtn) {
            // New and imported scripts belong to the user's own list, so its tab is brought
            // forward first.
            ScriptsListsTabControl->setCurrentIndex(0);
            scriptManager = true;
            OpenScriptManager(sender == NewBtn ? -1 : -2, false);
        } else if (sender == MyToolsNewBtn) {
            // The tool editor is modal and would otherwise sit under the wait cursor. The cursor
            // is set again afterwards so the single restore at the end still balances.
            QApplication::restoreOverrideCursor();
            EditUserTool(-1);
            QApplication::setOverrideCursor(Qt::WaitCursor);
        } else if (sender == MyToolsEditBtn) {
            QApplication::restoreOverrideCursor();
            EditUserTool(MyToolsListBox->currentRow());
            QApplication::setOverrideCursor(Qt::WaitCursor);
        }
    } catch (...) {
        FForm->setEnabled(true);
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
    // The script manager is shown without waiting, so the form stays disabled while it is open. If
    // it is gone already, nobody else would enable the form.
    if (!scriptManager || !FScriptManager)
        FForm->setEnabled(true);
}

// Opens the script manager on a script: an index from 0 selects it, -1 starts a new one and
// anything lower starts an import. The edit button is disabled without a selection, so its row
// does not arrive as -1 and get taken for a new script.
void TContextMenuLists::OpenScriptManager(int index, bool samples)
{
    auto* form = new scripting::TScriptManagerForm(FForm);
    form->setWindowFlag(Qt::Window);
    form->setAttribute(Qt::WA_DeleteOnClose);
    FScriptManager = form;
    // Before show the form gets the files as LocateDataFile finds them. The second call, after
    // show, puts the user folder's paths in their place, so the order of the two must stay.
    form->SetScriptLists(LocateDataFile(QString::fromLatin1(MyScriptsFile)),
                         LocateDataFile(QString::fromLatin1(MyScriptsLibsFile)),
                         LocateDataFile(QString::fromLatin1(MyScriptsSamplesFile)),
                         LocateDataFile(QString::fromLatin1(MyScriptsLibsSamplesFile)), nullptr, QString());
    form->OnClose = [this](scripting::TScriptManagerForm*) { ScriptManagerClosed(); };
    form->OnGetBatchFiles = [this](TActiveScript* script, TBatchFileArray& batch) {
        ScriptManagerNeedsFiles(script, batch);
    };
    form->show();
    // Saving writes the user's own copies, never the program folder's.
    const QString folder = GetUserDataFolder();
    auto user = [&folder](const char* name) { return folder + QString::fromLatin1(name); };
    form->SetScriptLists(user(MyScriptsFile), user(MyScriptsLibsFile), user(MyScriptsSamplesFile),
                         user(MyScriptsLibsSamplesFile), nullptr, QString());
    if (index >= 0)
        form->SelectScript(index, samples);
    else if (index == -1)
        form->NewScriptBtnClick();
    else
        form->actImportScriptExecute();
}

// Files the script manager already has are kept. Asking regardless would lose them, because
// SelectBatchFiles empties the batch first.
void TContextMenuLists::ScriptManagerNeedsFiles(TActiveScript* script, std::vector<TBatchFile>& batch)
{
    if (batch.empty() && script)
        SelectBatchFiles(*script, batch);
}

// Takes over what the script manager left on disk. The user tools are not part of it, so their
// unsaved changes stay.
void TContextMenuLists::ScriptManagerClosed()
{
    FForm->setEnabled(true);
    // The list objects are loaded again in place and not replaced, so the script lists' Libraries
    // pointers stay valid. Each file is located anew because a copy in the user folder may have
    // appeared meanwhile.
    auto reload = [](TActiveScriptsList& list, const char* file) {
        list.LoadFromFile(LocateDataFile(QString::fromLatin1(file)));
    };
    reload(*UserLibraries, MyScriptsLibsFile);
    reload(*UserScripts, MyScriptsFile);
    reload(*SampleLibraries, MyScriptsLibsSamplesFile);
    reload(*SampleScripts, MyScriptsSamplesFile);
    // Loading replaced the scripts this pointed to; the next call selects one again.
    FCurrentScript = nullptr;
    ScriptsListsTabControlChange();
    FCheckChanges();
}

// ---- User tools -----------------------------------------------------------------------------

void TContextMenuLists::MyToolsListBoxClick()
{
    // Does for the tools what ScriptsListBoxClick does for the scripts. While the box is still
    // waiting to be filled it has no current row, so there is no current tool either.
    const int row = MyToolsListBox->currentRow();
    const bool selected = UserTools && row >= 0 && row < UserTools->Count();
    MyToolsRunBtn->setEnabled(selected);
    MyToolsEditBtn->setEnabled(selected);
    MyToolsDeleteBtn->setEnabled(selected);
    FCurrentTool = selected ? UserTools->GetScript(row) : nullptr;
    FFilling = true;
    const QSignalBlocker b1(MyToolsShowInToolMnuChkB), b2(MyToolsFileExtenssionsEdit);
    if (FCurrentTool) {
        const bool checked = MyToolsListBox->item(row)->checkState() == Qt::Checked;
        MyToolsShowInToolMnuChkB->setChecked(checked);
        FCurrentTool->ShowInToolsMenu = checked;
        MyToolsFileExtenssionsEdit->setText(FCurrentTool->AvailableToFileExtenssions);
        showIcon(MyToolsIconImage, FCurrentTool);
    } else {
        MyToolsShowInToolMnuChkB->setChecked(false);
        MyToolsFileExtenssionsEdit->clear();
        MyToolsIconImage->clear();
    }
    for (QWidget* w : std::initializer_list<QWidget*>{MyToolsShowInToolMnuChkB, MyToolsFileExtenssionsEdit,
                                                       MyToolGetIcon, MyToolClearIcon})
        w->setEnabled(FCurrentTool != nullptr);
    FFilling = false;
    FCheckChanges();
}

// The counterpart of ScriptOptionsChange; the output window setting is missing here because the
// tools page has no control for it.
void TContextMenuLists::MyToolsOptionsChange()
{
    if (FFilling || !FCurrentTool)
        return;
    FCurrentTool->ShowInToolsMenu = MyToolsShowInToolMnuChkB->isChecked();
    FCurrentTool->AvailableToFileExtenssions = MyToolsFileExtenssionsEdit->text();
    if (QListWidgetItem* item = MyToolsListBox->currentItem()) {
        const QSignalBlocker block(MyToolsListBox);
        item->setCheckState(MyToolsShowInToolMnuChkB->isChecked() ? Qt::Checked : Qt::Unchecked);
    }
    FCheckChanges();
}

// Removes the selected tool from memory and from the box. The file is not written here.
void TContextMenuLists::MyToolsDeleteBtnClick()
{
    const int row = MyToolsListBox->currentRow();
    if (!UserTools || row < 0 || row >= UserTools->Count())
        return;
    // Cleared before the script it points to is deleted.
    FCurrentTool = nullptr;
    UserTools->Delete(row);
    FFilling = true;
    {
        const QSignalBlocker block(MyToolsListBox);
        // takeItem hands the item over to the caller, so it has to be deleted here.
        delete MyToolsListBox->takeItem(row);
        // The next tool moves up into the selection, or the last one when the end was deleted: row
        // 4 of 5 gives min(4, 3), so 3. Deleting the single row gives -1.
        MyToolsListBox->setCurrentRow(std::min(row, MyToolsListBox->count() - 1));
    }
    FFilling = false;
    MyToolsListBoxClick();
}

// Writes the tools to the user folder and settles their state. On failure the reason goes into
// why, when given, and the list stays modified so that it can be tried again.
bool TContextMenuLists::writeUserTools(QString* why)
{
    const QString folder = GetUserDataFolder();
    if (folder.isEmpty()) {
        if (why)
            *why = TL("the per-user data folder could not be made");
        return false;
    }
    if (!UserTools->SaveToFile(folder + QString::fromLatin1(MyToolsFile), true, why))
        return false;
    // What is on disk now is the user's own.
    for (int i = 0; i < UserTools->Count(); ++i) {
        TActiveScript* t = UserTools->GetScript(i);
        // A merged default becomes the user's own once it is ticked for the menu and saved; an
        // unticked one keeps its mark and its italics.
        if (t->IsMergedDefault && t->ShowInToolsMenu) {
            t->IsMergedDefault = false;
            if (QListWidgetItem* item = MyToolsListBox->item(i))
                item->setData(ItemMergedRole, false);
        }
    }
    UserTools->ClearModified();
    return true;
}

// A changed list is written before the run because the command line carries just the tool's name:
// what runs depends on what is on disk. If writing fails, nothing is started.
void TContextMenuLists::MyToolsRunBtnClick()
{
    if (!FCurrentTool)
        return;
    if (UserTools->IsModified()) {
        QString why;
        if (!writeUserTools(&why)) {
            TPrompter(FForm).Tell(TPromptKind::Error, TL("Error"),
                                  TL("The user tools could not be written:") + QLatin1Char(' ') + why);
            return;
        }
        FCheckChanges();
    }
    RunUserTool(FCurrentTool);
}

void TContextMenuLists::MyToolsListBoxDblClick()
{
    if (MyToolsRunBtn->isEnabled())
        MyToolsRunBtnClick();
}

void TContextMenuLists::ContextMenuOptionsPageControlChange()
{
    if (!FLoaded)
        return;
    if (FPages->currentWidget() == MyToolsTabSheet) {
        // Equal counts are taken to mean that the rows are up to date. Code that renames, reorders
        // or edits tools without changing their number must therefore update the rows itself.
        if (MyToolsListBox->count() != UserTools->Count()) {
            FFilling = true;
            {
                const QSignalBlocker block(MyToolsListBox);
                MyToolsListBox->clear();
                for (int i = 0; i < UserTools->Count(); ++i) {
                    const TActiveScript* t = UserTools->GetScript(i);
                    fillItem(new QListWidgetItem(MyToolsListBox), *t, t->name);
                }
                MyToolsListBox->setCurrentRow(MyToolsListBox->count() > 0 ? 0 : -1);
            }
            FFilling = false;
        }
        // Runs even when nothing was filled, so the controls match the selection each time the
        // page comes forward.
        MyToolsListBoxClick();
    } else if (FPages->currentWidget() == TabSheet4) {
        ScriptsListsTabControlChange();
    }
}

// Edits the tool at an index, or makes a new one for a negative index. A cancelled editor stores
// nothing.
void TContextMenuLists::EditUserTool(int index)
{
    if (!UserTools || index >= UserTools->Count())
        return;
    TActiveScript* tool = index >= 0 ? UserTools->GetScript(index) : nullptr;
    // Enables the form on each way out, exceptions included. Declared before the editor, it is
    // destroyed after it, so the form comes back once the editor is gone.
    struct Enable {
        QWidget* form;
        ~Enable() { form->setEnabled(true); }
    } enable{FForm};
    TMyToolsOptionsForm editor(FForm);
    // With the editor as context object the connection ends with it, so the captured reference
    // cannot outlive the editor.
    connect(editor.RunButton, &QPushButton::clicked, &editor, [this, &editor] { TestUserTool(editor); });
    FillUserToolDialog(editor, *UserTools, tool);
    if (editor.exec() != QDialog::Accepted)
        return;
    // The editor may have run a test: the list is the one it left.
    if (index >= UserTools->Count())
        return;
    if (!tool) {
        // A null tool makes the dialog's content a new entry; its row is appended to match.
        TActiveScript* added = StoreUserToolFromDialog(*UserTools, nullptr, editor);
        FFilling = true;
        {
            const QSignalBlocker block(MyToolsListBox);
            fillItem(new QListWidgetItem(MyToolsListBox), *added, added->name);
            MyToolsListBox->setCurrentRow(MyToolsListBox->count() - 1);
        }
        FFilling = false;
        // Has to come before the tick is set: that tick is not blocked and reaches the script
        // through MyToolsOptionsChange, which stores it in the current tool.
        MyToolsListBoxClick();
        // A new tool goes into the menu.
        MyToolsShowInToolMnuChkB->setChecked(true);
    } else {
        StoreUserToolFromDialog(*UserTools, tool, editor);
        if (QListWidgetItem* item = MyToolsListBox->item(index)) {
            const QSignalBlocker block(MyToolsListBox);
            fillItem(item, *tool, tool->name);
        }
        // The editor may have changed settings that are also shown on the page, so the controls
        // are filled again.
        MyToolsListBoxClick();
    }
}

// Tries out the tool as it stands in the dialog. It is added to the list under a name ending in
// "_test" and written, so the run can find it by name, then removed and the list written again.
// The box gets no row for it.
void TContextMenuLists::TestUserTool(TMyToolsOptionsForm& editor)
{
    TActiveScript* test = StoreUserToolFromDialog(*UserTools, nullptr, editor);
    test->name += QStringLiteral("_test");
    QStringList failures;
    QString why;
    // The test tool is taken out again whatever the run did: found by
    // identity, since a run may have changed the list's order.
    auto removeTest = [&] {
        for (int i = 0; i < UserTools->Count(); ++i)
            if (UserTools->GetScript(i) == test) {
                UserTools->Delete(i);
                break;
            }
        // Deletion ended the script's life, so the pointer is dropped with it.
        test = nullptr;
        // The second write takes the test entry off the disk again. Its failure is collected and
        // shown after the run with any earlier one.
        if (!writeUserTools(&why))
            failures << TL("The user tools could not be written:") + QLatin1Char(' ') + why;
    };
    try {
        if (!writeUserTools(&why))
            failures << TL("The user tools could not be written:") + QLatin1Char(' ') + why;
        else
            RunUserTool(test);
    } catch (...) {
        // An exception from the run must not leave the test entry behind, so it is removed before
        // the exception goes on.
        removeTest();
        throw;
    }
    removeTest();
    if (!failures.isEmpty())
        TPrompter(&editor).Tell(TPromptKind::Error, TL("Error"), failures.join(QLatin1Char('\n')));
    // A successful write stores the whole list and clears its modified state, so the form has to
    // look again.
    FCheckChanges();
}

// Starts a tool and answers true when it was started and gave a result other than 0. A cancelled
// file dialog gives false without a message or a report.
bool TContextMenuLists::RunUserTool(TActiveScript* tool)
{
    if (!tool)
        return false;
    QStringList files;
    const bool withFiles = UserToolAsksForFiles(*tool);
    if (withFiles && !SelectFilesForScript(*tool, QString(), files))
        return false;
    QString commandLine, refused;
    // Holds what is common to the outcomes; the result is added later as "refused", "not started"
    // or the number the run answered.
    QJsonObject event{{QStringLiteral("event"), QStringLiteral("tool")},
                      {QStringLiteral("name"), tool->name},
                      {QStringLiteral("files"), QJsonArray::fromStringList(files)}};
    if (!UserToolCommandLine(tool->name, files, withFiles, commandLine, refused)) {
        event[QStringLiteral("result")] = QStringLiteral("refused");
        TWindowDriver::Report(event);
        TPrompter(FForm).Tell(TPromptKind::Error, TL("Error"),
                              TL("A file name holds a line break and cannot be handed to the tool:") + QLatin1Char(' ')
                                  + refused);
        return false;
    }
    // The window handle goes along for the tool run, or 0 without a form. No value means the tool
    // was not started, which differs from a started tool that answers 0.
    const std::optional<int> answer = ShellExt::RunTool(FForm ? quint64(FForm->winId()) : 0, commandLine);
    event[QStringLiteral("result")] = answer ? QJsonValue(*answer) : QJsonValue(QStringLiteral("not started"));
    TWindowDriver::Report(event);
    if (!answer) {
        TPrompter(FForm).Tell(TPromptKind::Error, TL("Error"), TL("The tool could not be started."));
        return false;
    }
    if (*answer == 0) {
        TPrompter(FForm).Tell(TPromptKind::Error, TL("Error"), TL("The tool did not run:") + QLatin1Char(' ') + tool->name);
        return false;
    }
    return true;
}

// ---- Apply ----------------------------------------------------------------------------------

bool TContextMenuLists::Modified() const
{
    if (!FLoaded)
        return false;
    // A list can still be null during the first load, when the change callback may already ask.
    for (const TActiveScriptsList* l :
         {UserScripts.get(), UserLibraries.get(), SampleScripts.get(), SampleLibraries.get(), UserTools.get()})
        if (l && l->IsModified())
            return true;
    return false;
}

// Writes the changed lists and answers one line per failure, so an empty answer means success. A
// list that fails stays modified and does not keep the others from being tried.
QStringList TContextMenuLists::SaveLists()
{
    QStringList failures;
    if (!FLoaded)
        return failures;
    const QString folder = GetUserDataFolder();
    const struct {
        TActiveScriptsList* list;
        const char* file;
    } lists[] = {
        {UserScripts.get(), MyScriptsFile},
        {UserLibraries.get(), MyScriptsLibsFile},
        {SampleScripts.get(), MyScriptsSamplesFile},
        {SampleLibraries.get(), MyScriptsLibsSamplesFile},
    };
    for (const auto& l : lists) {
        // An unchanged list is skipped, so no user copy of it is made.
        if (!l.list->IsModified())
            continue;
        QString why;
        if (folder.isEmpty())
            why = TL("the per-user data folder could not be made");
        else if (l.list->SaveToFile(folder + QString::fromLatin1(l.file), false, &why)) {
            l.list->ClearModified();
            // Skips the failure line below, which both an empty folder and a failed save reach.
            continue;
        }
        failures << QString::fromLatin1(l.file) + QStringLiteral(": ") + why;
    }
    // The tools have their own writer because saving them also settles the marks of merged
    // defaults.
    if (UserTools->IsModified()) {
        QString why;
        if (!writeUserTools(&why))
            failures << QString::fromLatin1(MyToolsFile) + QStringLiteral(": ") + why;
    }
    return failures;
}

// Adds the rows of both lists under their object names, whichever page is in front; tool rows not
// yet filled appear as an empty array.
void TContextMenuLists::AddDriverDetails(QJsonObject& rows) const
{
    rows[QStringLiteral("ScriptsListBox")] = ScriptsListBox->DriverRows();
    rows[QStringLiteral("MyToolsListBox")] = MyToolsListBox->DriverRows();
}

} // namespace tessivo::manager
