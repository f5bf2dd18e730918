/*
 * Runs the dialog that edits one user tool, either a command from the help document or an external
 * program, and carries its values to and from the tool list. The order of the selector's items
 * holds the state: the commands, then an optional external program, then, once the window is
 * shown, the entry that opens the file dialog. ToolSelectorChange derives the help text, the
 * parameter menu and the visible controls from the selected position. While changing_ is set,
 * changes the code makes to the selector do not start that handler. FillUserToolDialog fills the
 * controls from a tool and StoreUserToolFromDialog reads them back.
 */
#include "manager/usertools/MyToolsOptionsForm.h"

#include "core/base/Messages.h"
#include "core/ui/Dialogs.h"
#include "core/ui/Translator.h"
#include "core/ui/WindowDriver.h"
#include "pdf/engine/geometry/PdfGeometry.h"
#include "scripting/lists/ActiveScripts.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace tessivo {

namespace {

// How long the help stays up: long enough to read a tool's parameters.
constexpr int HintDurationMs = 16000;

QString selectExternalText() { return TranslateText(QStringLiteral("Select external application...")); }

// Accepts "-name" and "/name" in any case; a lone "-" or "/" is refused by the size test.
bool isFileSwitch(const QString& arg, const char* name)
{
    return arg.size() > 1 && (arg[0] == QLatin1Char('-') || arg[0] == QLatin1Char('/'))
           && arg.mid(1).compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

} // namespace

// QRect's right() and bottom() name the last pixel inside, hence the + 1 for the edge. A hint 300
// wide at x 1800 on a 1920 wide monitor would end at 2100, so its right side moves to the last
// pixel of the work area, 1919 if that is as wide, and it starts at 1620. The width test uses the
// monitor, the height test the work area.
QRect CalcHintRect(const QSize& size, const QPoint& mouse, const QRect& monitor, const QRect& workArea)
{
    QRect rect(mouse, QSize(std::min(size.width(), monitor.width()), size.height()));
    if (mouse.x() + rect.width() > monitor.right() + 1)
        rect.moveRight(workArea.right());
    if (mouse.y() + rect.height() > workArea.bottom() + 1)
        rect.moveBottom(workArea.bottom());
    return rect;
}

// Item 0 is skipped as the program's own name, and a switch in last place has no value to read.
// The first matching switch decides: if its value is not an existing file the result is empty,
// even if the switch comes again later.
QString MyToolsHelpFileArgument(const QStringList& arguments)
{
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i)
        if (isFileSwitch(arguments[i], "MyToolsHelpFile"))
            return QFileInfo(arguments[i + 1]).isFile() ? arguments[i + 1] : QString();
    return {};
}

TMyToolsOptionsForm::TMyToolsOptionsForm(QWidget* owner, const QString& helpFile, const QString& mergeFile)
    : TForm(owner, QStringLiteral("MyToolsOptionsForm"))
{
    setWindowTitle(QStringLiteral("My tool"));
    auto* layout = new QVBoxLayout(this);
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    layout->addWidget(GroupBox1);
    auto* grid = new QGridLayout(GroupBox1);
    Label1 = new QLabel(QStringLiteral("Name:"), GroupBox1);
    Label1->setObjectName(QStringLiteral("Label1"));
    ToolName = new QLineEdit(GroupBox1);
    ToolName->setObjectName(QStringLiteral("ToolName"));
    Label1->setBuddy(ToolName);
    ToolSelector = new QComboBox(GroupBox1);
    ToolSelector->setObjectName(QStringLiteral("ToolSelector"));
    ToolSelector->setInsertPolicy(QComboBox::NoInsert);
    ToolParameters = new QLineEdit(GroupBox1);
    ToolParameters->setObjectName(QStringLiteral("ToolParameters"));
    ToolParametersHint = new QToolButton(GroupBox1);
    ToolParametersHint->setObjectName(QStringLiteral("ToolParametersHint"));
    ToolParametersHint->setText(QStringLiteral("?"));
    ToolParametersHint->setToolTipDuration(HintDurationMs);
    // Without tracking, a widget gets mouse moves only while a button is held, and eventFilter
    // could not show the help on hovering.
    ToolParametersHint->setMouseTracking(true);
    ToolParametersHint->installEventFilter(this);
    ListParamsMenuBtn = new QToolButton(GroupBox1);
    ListParamsMenuBtn->setObjectName(QStringLiteral("ListParamsMenuBtn"));
    ListParamsMenuBtn->setText(QStringLiteral("..."));
    ParamsItemsPopupMenu = new QMenu(this);
    ParamsItemsPopupMenu->setObjectName(QStringLiteral("ParamsItemsPopupMenu"));
    ParamsItemsPopupMenu->setToolTipsVisible(true);
    ShowOutputWindow = new QCheckBox(QStringLiteral("Show output window"), GroupBox1);
    ShowOutputWindow->setObjectName(QStringLiteral("ShowOutputWindow"));
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(ToolName, 0, 1, 1, 3);
    grid->addWidget(ToolSelector, 1, 0, 1, 4);
    grid->addWidget(ToolParameters, 2, 0, 1, 2);
    grid->addWidget(ListParamsMenuBtn, 2, 2);
    grid->addWidget(ToolParametersHint, 2, 3);
    grid->addWidget(ShowOutputWindow, 3, 0, 1, 4);
    auto* buttons = new QHBoxLayout;
    RunButton = new QPushButton(QStringLiteral("Run"), this);
    RunButton->setObjectName(QStringLiteral("RunButton"));
    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    buttons->addWidget(RunButton);
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);

    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // Filling the selector or switching its edit mode can move the current index too; changing_
    // tells those moves from the user's choice.
    connect(ToolSelector, &QComboBox::currentIndexChanged, this, [this] {
        if (!changing_)
            ToolSelectorChange();
    });
    connect(ListParamsMenuBtn, &QToolButton::clicked, this,
            [this] { ParamsItemsPopupMenu->popup(QCursor::pos()); });
    LoadForm();
    // Comes last because it fills the selector and reads the size of the parameter field, which
    // must exist by then.
    FormCreate(helpFile, mergeFile);
}

TMyToolsOptionsForm::~TMyToolsOptionsForm() { FormDestroy(); }

void TMyToolsOptionsForm::FormCreate(const QString& helpFile, const QString& mergeFile)
{
    // The help is laid out in columns: the hints use a fixed-pitch font
    // while the editor exists.
    savedHintFont_ = QToolTip::font();
    QToolTip::setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    QString error;
    // A main help file that is absent or does not load brings no message; only a failed merge is
    // reported. In both cases the editor opens with whatever commands it has.
    if (QFileInfo(helpFile).isFile())
        help_.Load(helpFile, error);
    if (!mergeFile.isEmpty() && !help_.Merge(mergeFile, error)) {
        MessageRequest m;
        m.caption = TranslateText(QStringLiteral("Error"));
        m.text = error.isEmpty() ? QStringLiteral("Bad XML ") + mergeFile : error;
        m.type = MsgDlgType::Error;
        m.buttons = mbOK;
        m.defaultAnswer = mrOk;
        ShowMessage(m);
    }
    // These point into the tree help_ owns, so they are fetched after Load and Merge, either of
    // which may replace nodes.
    defaultCommands_ = help_.DefaultCommands();
    languageCommands_ = help_.LanguageCommands(Translator().GetLanguageName());
    changing_ = true;
    const QStringList names = help_.CommandNames();
    // Without commands the blank entry takes index 0, which equals commandCount_. Once the window
    // is shown it counts as the external program's item, and a path can be typed there.
    if (names.isEmpty())
        ToolSelector->addItem(QString());
    else
        ToolSelector->addItems(names);
    commandCount_ = int(names.size());
    tag_ = commandCount_;
    ToolSelector->setCurrentIndex(0);
    changing_ = false;
    ToolSelectorChange();
    ListParamsMenuBtn->setFixedHeight(ToolParameters->sizeHint().height());
}

// The tooltip font is shared by the whole application, so the saved one has to be put back when
// the editor goes.
void TMyToolsOptionsForm::FormDestroy() { QToolTip::setFont(savedHintFont_); }

void TMyToolsOptionsForm::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimized window
    // returns. They and later shows must not add the chooser entry again.
    if (event->spontaneous() || shown_)
        return;
    // Set before FormShow, because ToolSelectorChange recognizes the chooser entry only when
    // shown_ is true.
    shown_ = true;
    FormShow();
    if (TWindowDriver::Active() || TWindowDriver::Unattended())
        TWindowDriver::Shown(this, QStringLiteral("MyToolsOptionsForm"), [this] { return StateJson(); });
}

void TMyToolsOptionsForm::FormShow()
{
    changing_ = true;
    ToolSelector->addItem(selectExternalText());
    changing_ = false;
    // A second evaluation is needed because the added entry changes what externalItemIndex
    // returns: a program inserted before the show is recognized as external only now.
    ToolSelectorChange();
}

// With 3 commands and the chooser there are 4 items, and 4 > 4 fails, so the result is -1. With a
// program inserted there are 5 items and its index is 3. Before the chooser is added the count is
// one lower, so a program inserted beside commands is not reported yet.
int TMyToolsOptionsForm::externalItemIndex() const
{
    // Between the commands and the last item ("Select external application...").
    return ToolSelector->count() > commandCount_ + 1 ? commandCount_ : -1;
}

// The selector's edit mode doubles as the record of the tool's kind; ToolSelectorChange switches
// it.
bool TMyToolsOptionsForm::IsExternalApplication() const { return ToolSelector->isEditable(); }

// Handles four cases by position: the chooser entry, a command, the external program or no
// selection, and an item that fits none of these. The first opens the file dialog, settles on
// another item and calls this method again to set up the controls for it.
void TMyToolsOptionsForm::ToolSelectorChange()
{
    ToolParametersHint->setToolTip(QString());
    const int i = ToolSelector->currentIndex();
    const int n = commandCount_;
    // Before the show the last item is a command, a program or the blank entry, so both the flag
    // and the text are tested.
    const bool lastIsChooser = shown_ && ToolSelector->count() > 0
                               && ToolSelector->itemText(ToolSelector->count() - 1) == selectExternalText();
    if (lastIsChooser && i == ToolSelector->count() - 1) {
        TFileDialogSetup setup;
        setup.Title = TranslateText(QStringLiteral("Select external application"));
        setup.Filter = TranslateText(QStringLiteral("Programs")) + QStringLiteral("|*|")
                       + TranslateText(QStringLiteral("All")) + QStringLiteral("|*");
        setup.Options = ofPathMustExist | ofFileMustExist;
        setup.Owner = this;
        const int current = externalItemIndex();
        if (current >= 0)
            setup.InitialDir = QFileInfo(ToolSelector->itemText(current)).absolutePath();
        const bool chosen = ExecuteOpenDialogW(setup);
        const QFileInfo file(setup.FileName);
        // "Programs" are the files a person may run.
        const bool program = file.isFile() && (setup.FilterIndex != 1 || file.isExecutable());
        changing_ = true;
        if (chosen && program) {
            // An existing program item gets the new path, so choosing again does not add a second
            // one. Otherwise the path goes in before the chooser, which has to stay last.
            int at = current;
            if (at >= 0) {
                ToolSelector->setItemText(at, file.absoluteFilePath());
            } else {
                at = ToolSelector->count() - 1;
                ToolSelector->insertItem(at, file.absoluteFilePath());
            }
            ToolSelector->setCurrentIndex(at);
        } else {
            // tag_ holds the selection from before the chooser was picked, so cancelling returns
            // there.
            ToolSelector->setCurrentIndex(std::min(tag_, ToolSelector->count() - 1));
        }
        changing_ = false;
        ToolSelectorChange();
        return;
    }
    if (i >= 0 && i < n) {
        ShowOutputWindow->setVisible(true);
        QString text;
        FormatCommandHelp(defaultCommands_, languageCommands_, ToolSelector->itemText(i), text, false, 80);
        ToolParametersHint->setToolTip(text.trimmed());
        RunButton->setEnabled(true);
        // Clearing also deletes the actions the menu created for the previous command, and their
        // connections with them.
        ParamsItemsPopupMenu->clear();
        QStringList names;
        // The names come from the default commands, as the parameters in the help text do, so menu
        // and help agree in any language.
        GetCommandParameterNames(defaultCommands_, ToolSelector->itemText(i), names);
        for (const QString& name : names) {
            QAction* item = ParamsItemsPopupMenu->addAction(name);
            item->setToolTip(name);
            connect(item, &QAction::triggered, this, [this, name] { InsertParameterName(name); });
        }
        ListParamsMenuBtn->setVisible(!names.isEmpty());
        if (ToolSelector->isEditable()) {
            changing_ = true;
            ToolSelector->setEditable(false);
            changing_ = false;
        }
        ToolSelector->setToolTip(QString());
        tag_ = i;
    } else if ((i == n && externalItemIndex() == n) || i < 0) {
        // Turning on the edit mode creates a new line edit. NoInsert keeps Enter from adding typed
        // text to the list, which would upset the item positions this method relies on.
        if (!ToolSelector->isEditable()) {
            changing_ = true;
            ToolSelector->setEditable(true);
            ToolSelector->setInsertPolicy(QComboBox::NoInsert);
            changing_ = false;
        }
        ToolSelector->setToolTip(ToolSelector->currentText());
        // The text holds a backslash followed by "n", not a line break, so that the lookup uses
        // this exact key; the breaks are put in after translation.
        ToolParametersHint->setToolTip(
            TranslateText(QStringLiteral("Leave empty, to have the selected file name as the unique parameter.\\n"
                                         "Type %1, where to insert the selected file name, if passing more "
                                         "parameters."))
                .replace(QLatin1String("\\n"), QLatin1String("\n")));
        ShowOutputWindow->setVisible(false);
        ListParamsMenuBtn->setVisible(false);
        RunButton->setEnabled(true);
        tag_ = i;
    } else {
        // Reached, for example, before the show, when the blank entry or an inserted program is
        // selected but not yet seen as external. The call in FormShow then enables the button.
        RunButton->setEnabled(false);
        tag_ = i;
    }
}

void TMyToolsOptionsForm::InsertParameterName(const QString& name)
{
    if (name.isEmpty())
        return;
    QString text = name;
    // Inserting replaces a selection, so the new text begins where the selection starts and not at
    // the cursor.
    const int cursor = ToolParameters->hasSelectedText() ? ToolParameters->selectionStart()
                                                         : ToolParameters->cursorPosition();
    // From position 2 on, a blank separates the name from what stands before it. With "-a" and the
    // cursor at 2, inserting "-b" gives "-a -b" and leaves the cursor at 2 + 3 = 5.
    if (cursor >= 2 && ToolParameters->text().at(cursor - 1) != QLatin1Char(' '))
        text.prepend(QLatin1Char(' '));
    ToolParameters->insert(text);
    ToolParameters->setFocus();
    ToolParameters->setCursorPosition(cursor + int(text.size()));
}

void TMyToolsOptionsForm::ToolParametersHintMouseMove(const QPoint& globalPos)
{
    const QString text = ToolParametersHint->toolTip();
    if (text.isEmpty())
        return;
    QScreen* screen = this->screen();
    const QFontMetrics metrics(QToolTip::font());
    // The text is measured in the tooltip font, in a box as wide as the screen and tall enough not
    // to limit it, so that CalcHintRect gets the real size of the hint.
    const QSize size = metrics.boundingRect(QRect(0, 0, screen->geometry().width(), 100000), Qt::AlignLeft, text)
                           .size();
    const QRect rect = CalcHintRect(size, globalPos, screen->geometry(), screen->availableGeometry());
    QToolTip::showText(rect.topLeft(), text, ToolParametersHint, {}, HintDurationMs);
}

bool TMyToolsOptionsForm::eventFilter(QObject* watched, QEvent* event)
{
    // The help shows at once where the mouse is, not after the usual pause.
    if (watched == ToolParametersHint && event->type() == QEvent::MouseMove)
        ToolParametersHintMouseMove(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
    // The move is passed on, not consumed, so the button still handles it as usual.
    return TForm::eventFilter(watched, event);
}

// The button's tooltip is the only place the help text is kept, which is why ToolSelectorChange
// empties it first.
QString TMyToolsOptionsForm::HelpText() const { return ToolParametersHint->toolTip(); }

// Describes the controls as they stand: "selector" includes the chooser entry once the window is
// shown, and "selected" is -1 without a selection.
QJsonObject TMyToolsOptionsForm::StateJson() const
{
    QJsonArray items;
    for (int i = 0; i < ToolSelector->count(); ++i)
        items.append(ToolSelector->itemText(i));
    QJsonArray names;
    for (const QAction* a : ParamsItemsPopupMenu->actions())
        names.append(a->text());
    return {{"toolName", ToolName->text()},
            {"selector", items},
            {"selected", ToolSelector->currentIndex()},
            {"external", IsExternalApplication()},
            {"parameters", ToolParameters->text()},
            {"showOutput", ShowOutputWindow->isChecked()},
            {"help", HelpText()},
            {"parameterNames", names}};
}

// Numbering starts at 2: if "My tool" and "My tool 2" are taken, the result is "My tool 3".
QString NewUserToolName(const TActiveScriptsList& tools)
{
    const QString base = TranslateText(QStringLiteral("My tool"));
    if (tools.IndexOfName(base) < 0)
        return base;
    for (int n = 2;; ++n) {
        const QString name = base + QLatin1Char(' ') + QString::number(n);
        if (tools.IndexOfName(name) < 0)
            return name;
    }
}

// With a null tool a new one is added to the list and returned; otherwise the given one is changed
// in place. The language field receives the command name, or the program path as it stands in the
// editable selector.
TActiveScript* StoreUserToolFromDialog(TActiveScriptsList& tools, TActiveScript* tool,
                                       const TMyToolsOptionsForm& form)
{
    const QString name = form.ToolName->text();
    const QString code = form.ToolParameters->text();
    const QString language = form.ToolSelector->currentText();
    if (tool) {
        tool->name = name;
        tool->code = code;
        tool->language = language;
    } else {
        tool = tools.GetScript(tools.AddScript(name, language, code));
    }
    // Two fields carry other meanings than their names suggest: HideOutputWindow marks an external
    // program, and RefreshGrid holds the "Show output window" box. FillUserToolDialog reads them
    // the same way.
    tool->HideOutputWindow = form.IsExternalApplication();
    tool->RefreshGrid = form.ShowOutputWindow->isChecked();
    // Only a command gets its file extensions set here; an external program keeps those the tool
    // already had.
    if (!tool->HideOutputWindow)
        tool->AvailableToFileExtenssions =
            language == QLatin1String("Merge") ? QStringLiteral(".pdf") + pdf::engine::GetImageFileExtensions()
                                               : QStringLiteral(".pdf");
    return tool;
}

// A null tool stands for a new one: it gets a free name, and the other controls keep their initial
// state.
void FillUserToolDialog(TMyToolsOptionsForm& form, const TActiveScriptsList& tools, const TActiveScript* tool)
{
    if (!tool) {
        form.ToolName->setText(NewUserToolName(tools));
        return;
    }
    form.ToolName->setText(tool->name);
    form.ToolParameters->setText(tool->code);
    form.ShowOutputWindow->setChecked(tool->RefreshGrid);
    // The program is not among the commands, so it needs an item of its own before findText can
    // select it. CommandCount() places it where externalItemIndex expects it.
    if (tool->HideOutputWindow)
        form.ToolSelector->insertItem(form.CommandCount(), tool->language);
    const int at = form.ToolSelector->findText(tool->language);
    // A command the help no longer lists is not found, and the selection then stays where it was.
    if (at >= 0)
        form.ToolSelector->setCurrentIndex(at);
}

} // namespace tessivo
